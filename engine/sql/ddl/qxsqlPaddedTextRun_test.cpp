// A blank-padded text column (CHAR) through SQL text: its values compare
// without their trailing blanks, and an index on it answers as a scan does,
// whether its rows came by INSERT (which stores them without those blanks)
// or were written with them by an earlier build of the engine; a UNIQUE
// index refuses 'b  ' beside 'b'.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlPaddedTextRun_test {

using namespace qxsqlQueryRunTest;

class PaddedTextRun : public SqlQueryRun {
protected:
    void SetBuilders() override { qxTestSetDdlBuilders(); }

    // The rows sorted, each its values without trailing blanks joined by
    // " | " (a padded value reads padded or not by the way it was read).
    std::vector<std::string> Answer(const std::string& aQuery, bool aSorted = true) {
        std::vector<std::string> rows;
        for (const Row& row : Query(qxUtf8ToUtf16(aQuery))) {
            std::string line;
            for (size_t i = 0; i < row.size(); ++i) {
                std::string value = row[i];
                while (!value.empty() && value.back() == ' ')
                    value.pop_back();
                line += (i ? " | " : "") + value;
            }
            rows.push_back(line);
        }
        if (aSorted)
            std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// Every query over a table without an index (p), with an ascending index
// on v (q) and with a descending index on (v, k) (r), over rows stored by
// INSERT and over the same rows written with their trailing blanks.
TEST_F(PaddedTextRun, IndexAndScanGiveTheRowsOfTheComparison) {
    const char* const tables[] = {"p", "q", "r"};
    Ok(u"CREATE TABLE p (v CHAR(3), k INTEGER, s VARCHAR(5))");
    Ok(u"CREATE TABLE q (v CHAR(3), k INTEGER, s VARCHAR(5))");
    Ok(u"CREATE INDEX qv ON q (v)");
    Ok(u"CREATE TABLE r (v CHAR(3), k INTEGER, s VARCHAR(5))");
    Ok(u"CREATE INDEX rvk ON r (v DESC, k)");
    // s = v holds where s is 'b' and v any of the three b's; s 'b ' keeps
    // its blank (a text of variable width) and equals no v.
    const struct {
        const char* query; // T stands for the table
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT k FROM T WHERE v = 'b'", {"1", "2", "3"}},
        {"SELECT k FROM T WHERE v = 'b  '", {"1", "2", "3"}},
        {"SELECT k FROM T WHERE v = 'b     '", {"1", "2", "3"}},
        {"SELECT k FROM T WHERE v <> 'b'", {"4", "5"}},
        {"SELECT k FROM T WHERE v > 'b'", {"5"}},
        {"SELECT k FROM T WHERE v >= 'b '", {"1", "2", "3", "5"}},
        {"SELECT k FROM T WHERE v < 'b  '", {"4"}},
        {"SELECT k FROM T WHERE v <= 'b'", {"1", "2", "3", "4"}},
        {"SELECT k FROM T WHERE v BETWEEN 'a ' AND 'b'", {"1", "2", "3", "4"}},
        {"SELECT k FROM T WHERE v = 'b' AND k = 2", {"2"}},
        {"SELECT k FROM T WHERE v IN ('b  ', 'c')", {"1", "2", "3", "5"}},
        {"SELECT k FROM T WHERE v IN (SELECT s FROM T)", {"1", "2", "3", "4"}},
        {"SELECT k FROM T WHERE v IN (SELECT v FROM T WHERE k = 3)", {"1", "2", "3"}},
        {"SELECT DISTINCT v FROM T", {"NULL", "a", "b", "c"}},
        {"SELECT v, COUNT(*) FROM T GROUP BY v", {"NULL | 1", "a | 1", "b | 3", "c | 1"}},
        {"SELECT COUNT(*) FROM T WHERE s = v", {"3"}},
        {"SELECT COUNT(*) FROM T AS x JOIN T AS y ON x.v = y.v", {"11"}},
        {"SELECT COUNT(*) FROM T AS x JOIN T AS y ON x.s = y.v", {"10"}},
        {"SELECT x.k FROM T AS x LEFT JOIN T AS y ON x.v = y.v AND y.k = 3 "
         "WHERE y.k IS NOT NULL",
         {"1", "2", "3"}},
        {"SELECT COUNT(*) FROM T AS x WHERE EXISTS (SELECT * FROM T AS y WHERE y.v = x.s)",
         {"4"}},
    };
    const char* const rows[] = {"('b', 1, 'b')", "('b ', 2, 'b')", "('b  ', 3, 'b ')",
                                "('a', 4, 'a')", "('c', 5, 'b')",  "(NULL, 6, NULL)"};
    for (bool inserted : {true, false}) {
        SCOPED_TRACE(inserted ? "stored by INSERT" : "written with trailing blanks");
        for (const char* table : tables) {
            Ok(u"DELETE FROM " + qxUtf8ToUtf16(table));
            if (inserted) {
                for (const char* row : rows)
                    Ok(u"INSERT INTO " + qxUtf8ToUtf16(table) + u" VALUES " + qxUtf8ToUtf16(row));
            } else {
                Fill(qxUtf8ToUtf16(table), {{u"b", 1, u"b"},
                                            {u"b ", 2, u"b"},
                                            {u"b  ", 3, u"b "},
                                            {u"a", 4, u"a"},
                                            {u"c", 5, u"b"},
                                            {{}, 6, {}}});
            }
        }
        for (const auto& c : cases)
            for (const char* table : tables) {
                std::string query = c.query;
                for (size_t at = query.find(" T"); at != std::string::npos;
                     at = query.find(" T", at + 1))
                    query[at + 1] = table[0];
                SCOPED_TRACE(query);
                EXPECT_EQ(Answer(query), c.rows);
            }
        // The order of the three b's is k's.
        for (const char* table : tables) {
            const std::string query =
                std::string("SELECT k FROM ") + table + " WHERE v IS NOT NULL ORDER BY v, k DESC";
            SCOPED_TRACE(query);
            EXPECT_EQ(Answer(query, false), (std::vector<std::string>{"4", "3", "2", "1", "5"}));
        }
    }
}

// INSERT, INSERT ... SELECT and UPDATE store a padded text without its
// trailing blanks: a UNIQUE index holds 'b' once whatever blanks follow it.
TEST_F(PaddedTextRun, AUniqueIndexRefusesATextDifferingOnlyInTrailingBlanks) {
    Ok(u"CREATE TABLE u (v CHAR(3), k INTEGER)");
    Ok(u"CREATE UNIQUE INDEX uv ON u (v)");
    Ok(u"CREATE TABLE w (s VARCHAR(5))");
    Ok(u"INSERT INTO w VALUES ('c  ')");
    Ok(u"INSERT INTO u VALUES ('b', 1)");
    const char* const refused[] = {
        "INSERT INTO u VALUES ('b  ', 2)",
        "INSERT INTO u VALUES ('b ', 2)",
        "INSERT INTO u SELECT 'b  ', 2 FROM w",
    };
    for (const char* statement : refused) {
        SCOPED_TRACE(statement);
        EXPECT_NE(Run(qxUtf8ToUtf16(statement)), "");
    }
    Ok(u"INSERT INTO u SELECT s, 3 FROM w");
    EXPECT_NE(Run(u"UPDATE u SET v = 'c ' WHERE k = 1"), "");
    Ok(u"UPDATE u SET v = 'd  ' WHERE k = 1");
    EXPECT_EQ(Answer("SELECT '[' || v || ']', k FROM u"),
              (std::vector<std::string>{"[c  ] | 3", "[d  ] | 1"}));
    EXPECT_EQ(Answer("SELECT k FROM u WHERE v = 'd'"), std::vector<std::string>{"1"});
    EXPECT_EQ(Answer("SELECT k FROM u WHERE v = 'c   '"), std::vector<std::string>{"3"});
}

} // namespace qxsqlPaddedTextRun_test

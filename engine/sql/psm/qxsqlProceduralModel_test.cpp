// A model test of the procedural statements: random loops and IF chains
// written as procedural scripts leave the rows that the same loops written
// in C++ leave in SQLite, where each INSERT and each count of the IF chains
// is an SQLite statement.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace qxsqlProceduralModel_test {

std::u16string w(const std::string& aText) {
    return qxUtf8ToUtf16(aText);
}

// The peer: an in-memory SQLite database with the same table.
class TPeer {
public:
    // The in-memory database lives only as long as its connection, so each new peer starts with an
    // empty table and nothing has to be cleared between rounds.
    TPeer() {
        sqlite3_open(":memory:", &db_);
        Exec("CREATE TABLE r (n INTEGER, s TEXT)");
    }
    ~TPeer() { sqlite3_close(db_); }
    // ASSERT_EQ needs a function returning void and leaves only this one, so after a failed
    // statement the test is marked as failed but the caller runs on.
    void Exec(const std::string& aSql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, aSql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }
    void Insert(int64_t aN, const std::string& aS) {
        // The text goes between the quotes unescaped, so it must not hold a single quote; the
        // callers pass plain literals.
        Exec("INSERT INTO r (n, s) VALUES (" + std::to_string(aN) + ", '" + aS + "')");
    }
    // aWhere is appended right after the table name, so it must begin with a blank; an empty one
    // counts every row.
    int64_t Count(const std::string& aWhere) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, ("SELECT COUNT(*) FROM r" + aWhere).c_str(), -1, &statement,
                           nullptr);
        sqlite3_step(statement);
        const int64_t count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return count;
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "SELECT n, s FROM r", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            rows.push_back(std::to_string(sqlite3_column_int64(statement, 0)) + "|" +
                           reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        sqlite3_finalize(statement);
        // The query has no ORDER BY, so the rows are sorted as text to compare without regard to
        // insertion order. Duplicates stay, so a row inserted once too often still shows.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

class ProceduralModel : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    std::vector<std::string> Rows() {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", u"r", u"", somReadOnly, true, u""));
        std::vector<std::string> rows;
        // Without a table the loop never starts and the result is empty. The "n|s" form and the
        // text sort must match the peer's Rows, as the two vectors are compared element by
        // element.
        for (bool more = table && table->First(); more && !table->Eof(); more = table->Next())
            rows.push_back(qxUtf16ToUtf8(table->FieldByNameEx(u"n")
                                             ->GetValue(nullptr, false, qxtBoolean, false)
                                             .AsString()) +
                           "|" +
                           qxUtf16ToUtf8(table->FieldByNameEx(u"s")
                                             ->GetValue(nullptr, false, qxtBoolean, false)
                                             .AsString()));
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST_F(ProceduralModel, LoopsAndBranchesLeaveTheRowsTheSameLoopsLeaveInSQLite) {
    // The fixed seed repeats the same draws on every run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(20261214);
    const auto pick = [&](int aLow, int aHigh) {
        return std::uniform_int_distribution<int>(aLow, aHigh)(random);
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The result is not checked, since the first round has no table to drop.
        Run(u"DROP TABLE r");
        ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER, s VARCHAR(10))"), "");
        TPeer peer;

        // WHILE with a counter and an IF / ELSEIF chain.
        const int k = pick(0, 25), m = pick(1, 5), t = pick(0, 20);
        // With k = 5, m = 2 and t = 3, c reaches 2 at i = 2 and i = 4, giving 2|a and 4|a; at i =
        // 5 c is 1 and i exceeds t, giving 10|b. With k = 0 the body never runs.
        const std::string whileScript =
            "DECLARE i INTEGER DEFAULT 0; DECLARE c INTEGER DEFAULT 0; WHILE i < " +
            std::to_string(k) + " DO SET i = i + 1; SET c = c + 1; IF c = " + std::to_string(m) +
            " THEN SET c = 0; INSERT INTO r (n, s) VALUES (i, 'a'); ELSEIF i > " +
            std::to_string(t) + " THEN INSERT INTO r (n, s) VALUES (i * 2, 'b'); END IF; END WHILE";
        ASSERT_EQ(Run(w(whileScript)), "") << whileScript;
        // i starts at 1 because the script raises it before using it.
        for (int i = 1, c = 0; i <= k; ++i) {
            if (++c == m) {
                c = 0;
                peer.Insert(i, "a");
            } else if (i > t) {
                peer.Insert(2 * i, "b");
            }
        }

        // REPEAT with ITERATE and LEAVE.
        const int s = pick(1, 10), l = pick(0, 15), u = pick(1, 20);
        // The increment comes before ITERATE, so a skipped pass still moves towards UNTIL. With s
        // = 3, l = 15 and u = 3 the rows are 1|r and 2|r: the third pass skips its INSERT, and
        // UNTIL then ends the loop.
        const std::string repeatScript =
            "DECLARE i INTEGER DEFAULT 0; REPEAT SET i = i + 1; IF i = " + std::to_string(s) +
            " THEN ITERATE; END IF; IF i > " + std::to_string(l) +
            " THEN LEAVE; END IF; INSERT INTO r (n, s) VALUES (i, 'r'); UNTIL i >= " +
            std::to_string(u) + " END REPEAT";
        ASSERT_EQ(Run(w(repeatScript)), "") << repeatScript;
        int i = 0;
        do {
            ++i;
            // As in the script, this test precedes the one against l, so when both hold the pass
            // is skipped and the loop is left on the next one. In a do loop, continue jumps to the
            // condition, as ITERATE must reach UNTIL.
            if (i == s)
                continue;
            if (i > l)
                break;
            peer.Insert(i, "r");
        } while (!(i >= u));

        // An IF chain over the table's rows.
        const int x = pick(0, 30), y = pick(0, 6);
        // The counts see what both loops left. The ELSEIF branch needs an empty table, as with k =
        // 0 and l = 0.
        const std::string ifScript =
            "IF (SELECT COUNT(*) FROM r WHERE n > " + std::to_string(x) + ") > " +
            std::to_string(y) +
            " THEN INSERT INTO r (n, s) VALUES (-1, 'many'); ELSEIF (SELECT COUNT(*) FROM r) = 0 "
            "THEN INSERT INTO r (n, s) VALUES (-2, 'none'); ELSE INSERT INTO r (n, s) VALUES "
            "(-3, 'few'); END IF";
        ASSERT_EQ(Run(w(ifScript)), "") << ifScript;
        if (peer.Count(" WHERE n > " + std::to_string(x)) > y)
            peer.Insert(-1, "many");
        else if (peer.Count("") == 0)
            peer.Insert(-2, "none");
        else
            peer.Insert(-3, "few");

        // EXPECT_EQ lets the remaining rounds run after a mismatch, and the scripts are printed
        // because their numbers are drawn at random.
        EXPECT_EQ(Rows(), peer.Rows()) << whileScript << "\n" << repeatScript << "\n" << ifScript;
    }
}

} // namespace qxsqlProceduralModel_test

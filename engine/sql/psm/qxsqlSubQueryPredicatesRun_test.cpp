// Whole statements over the sub-query predicates and the grouping answers
// that had no end-to-end test: UNIQUE over any query expression in WHERE,
// HAVING, CHECK and the select list; an IN over a sub-query with a WHERE in
// a CHECK; HAVING on a grouping column's NULL group; LASTAUTOINC() after
// every INSERT form; NOT over arithmetic; a too-wide SET to a local.
// Answers as SQLite and PostgreSQL give them where they have the form, else
// as the SQL standard says (UNIQUE: a row with a NULL equals no other).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace qxsqlSubQueryPredicatesRun_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

class SubQueryPredicates : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        Ok(u"CREATE TABLE t (a INTEGER)");
        Ok(u"INSERT INTO t (a) VALUES (1), (2), (2), (NULL), (NULL)");
        Ok(u"CREATE TABLE u (b INTEGER)");
        Ok(u"INSERT INTO u (b) VALUES (1), (2), (3)");
    }
    // The rows of a query, "a|b" per row joined by ";" in the cursor's
    // order; the failure's text when it fails.
    std::string Query(std::u16string_view aText) {
        if (std::string failure = Prepare(aText); !failure.empty())
            return failure;
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        if (std::string failure = Exec(reply, &cursor); !failure.empty())
            return failure;
        if (!cursor)
            return "no cursor";
        TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        std::string rows;
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0) {
            std::string row;
            for (int32_t i = 0; i < fields.FieldCount(); ++i) {
                row += (row.empty() ? "" : "|") +
                       (fields.IsRecordFieldNull(i, record.data())
                            ? std::string("NULL")
                            : u8(fields.fsdGetFieldByIndexAsVariant(record.data(), i).AsString()));
            }
            rows += (rows.empty() ? "" : ";") + row;
        }
        cursor->Free();
        return rows;
    }
    struct Case {
        const char16_t* sql;
        const char* answer; // the rows
    };
    void Check(const std::vector<Case>& aCases) {
        for (const Case& c : aCases) {
            SCOPED_TRACE(u8(c.sql));
            EXPECT_EQ(Query(c.sql), c.answer);
        }
    }
};

TEST_F(SubQueryPredicates, UniqueAsksWhetherTheQueryHasTwoEqualRows) {
    Check({
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT a FROM t)", "0"},
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT b FROM u)", "3"},
        {u"SELECT COUNT(*) FROM u WHERE NOT UNIQUE (SELECT a FROM t)", "3"},
        // Rows with a NULL equal no other; an empty result is unique.
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT a FROM t WHERE a IS NULL)", "3"},
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT a FROM t WHERE a > 100)", "3"},
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT a, a FROM t WHERE a < 2)", "3"},
        // Correlated with the outer row.
        {u"SELECT b FROM u WHERE UNIQUE (SELECT a FROM t WHERE t.a = u.b) ORDER BY b", "1;3"},
        {u"SELECT b FROM u WHERE NOT UNIQUE (SELECT a FROM t WHERE t.a = u.b) ORDER BY b", "2"},
        // Any query expression, set operations included.
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT b FROM u UNION SELECT a FROM t)", "3"},
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT b FROM u UNION ALL SELECT 3 FROM u)", "0"},
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE (SELECT b FROM u EXCEPT SELECT a FROM t)", "3"},
        {u"SELECT COUNT(*) FROM u WHERE UNIQUE ((SELECT a FROM t WHERE a = 2))", "0"},
        {u"SELECT b FROM u WHERE UNIQUE (SELECT a FROM t WHERE a >= u.b UNION ALL SELECT b "
         u"FROM u AS x WHERE x.b = 3) ORDER BY b",
         "3"},
        // In the select list and in HAVING.
        {u"SELECT b, UNIQUE (SELECT a FROM t WHERE t.a = u.b) FROM u ORDER BY b",
         "1|True;2|False;3|True"},
        {u"SELECT b, COUNT(*) FROM u GROUP BY b HAVING NOT UNIQUE (SELECT a FROM t WHERE a >= 2) "
         u"AND b > 1 ORDER BY b",
         "2|1;3|1"},
        {u"SELECT b FROM u GROUP BY b HAVING UNIQUE (SELECT a FROM t WHERE a >= 2) ORDER BY b", ""},
    });
}

TEST_F(SubQueryPredicates, UniqueAndInSubQueriesWithAWhereServeAsChecks) {
    Ok(u"CREATE TABLE c (x INTEGER CHECK (UNIQUE (SELECT a FROM t WHERE a < 2)))");
    Ok(u"INSERT INTO c (x) VALUES (1)");
    Ok(u"CREATE TABLE d (x INTEGER CHECK (UNIQUE (SELECT a FROM t WHERE a > 1)))");
    EXPECT_TRUE(Fails(u"INSERT INTO d (x) VALUES (1)", "")) << "the check is false";
    Ok(u"CREATE TABLE s (x INTEGER CHECK (x IN (SELECT a FROM t WHERE a > 1)))");
    Ok(u"INSERT INTO s (x) VALUES (2)");
    Ok(u"INSERT INTO s (x) VALUES (NULL)");
    EXPECT_FALSE(Run(u"INSERT INTO s (x) VALUES (1)").empty());
    EXPECT_TRUE(Fails(u"CREATE TABLE w (x INTEGER CHECK (x IN (SELECT a FROM t WHERE a > 'z')))",
                      "is invalid"));
    Check({
        {u"SELECT x FROM c", "1"},
        {u"SELECT COUNT(*) FROM d", "0"},
        {u"SELECT x FROM s ORDER BY x", "NULL;2"},
    });
}

// A grouping column's NULL group answers IS NULL, IS NOT NULL and
// comparisons with three-valued logic, as SQLite and PostgreSQL do.
TEST_F(SubQueryPredicates, TheNullGroupAnswersWithThreeValuedLogic) {
    Ok(u"CREATE TABLE g (k INTEGER, v INTEGER)");
    Ok(u"INSERT INTO g (k, v) VALUES (-2, 1), (NULL, 2), (5, 3)");
    const std::vector<Case> cases = {
        {u"SELECT k, COUNT(*) FROM g GROUP BY k HAVING k IS NULL", "NULL|1"},
        {u"SELECT k, COUNT(*) FROM g GROUP BY k HAVING k IS NOT NULL ORDER BY k", "-2|1;5|1"},
        {u"SELECT k, COUNT(*) FROM g GROUP BY k HAVING NOT (k IS NULL) ORDER BY k", "-2|1;5|1"},
        {u"SELECT k FROM g GROUP BY k HAVING k > 0", "5"},
        {u"SELECT k FROM g GROUP BY k HAVING NOT (k > 0)", "-2"},
        {u"SELECT k FROM g GROUP BY k HAVING k < 0 OR k IS NULL ORDER BY k", "NULL;-2"},
        {u"SELECT k FROM g GROUP BY k HAVING k IS NULL AND COUNT(*) = 1", "NULL"},
        {u"SELECT k, SUM(v) FROM g WHERE v > 0 GROUP BY k HAVING k IS NULL", "NULL|2"},
    };
    Check(cases);
    // The same with an index on the grouping column.
    Ok(u"CREATE INDEX gk ON g (k)");
    Check(cases);
}

TEST_F(SubQueryPredicates, LastAutoIncAnswersAfterEveryInsertForm) {
    Ok(u"CREATE TABLE ai (id AUTOINC, n INTEGER)");
    Check({
        {u"INSERT INTO ai (n) VALUES (10); SELECT LASTAUTOINC(), IDENTITY() FROM u WHERE b = 1",
         "1|1"},
        {u"INSERT INTO ai (n) VALUES (11), (12); SELECT LASTAUTOINC() FROM u WHERE b = 1", "3"},
        {u"INSERT INTO ai VALUES (DEFAULT, 13); SELECT LASTAUTOINC() FROM u WHERE b = 1", "4"},
        {u"INSERT INTO ai DEFAULT VALUES; SELECT IDENTITY() FROM u WHERE b = 1", "5"},
        {u"INSERT INTO ai (n) SELECT b FROM u; SELECT LASTAUTOINC() FROM u WHERE b = 1", "8"},
        {u"SELECT id, n FROM ai WHERE id > 6 ORDER BY id", "7|2;8|3"},
    });
}

TEST_F(SubQueryPredicates, NotOverArithmeticAndATooWideSetAnswerTheirOwnErrors) {
    Ok(u"CREATE TABLE r (s VARCHAR(40))");
    Ok(u"CREATE TABLE rb (b BOOLEAN)");
    const auto keep = [](std::u16string_view aValue) {
        return u"DECLARE m BOOLEAN; SET m = " + std::u16string(aValue) +
               u"; INSERT INTO rb (b) VALUES (m)";
    };
    // NOT over arithmetic keeps the meaning written: NOT applied to the
    // whole operand, as the parenthesised form, never a comparison with a
    // FALSE nobody wrote.
    for (const auto& [bare, paren] :
         {std::pair{u"NOT NULL - 1", u"NOT (NULL - 1)"}, std::pair{u"NOT NULL + 1", u"NOT (NULL + 1)"},
          std::pair{u"NOT NULL * 2", u"NOT (NULL * 2)"},
          std::pair{u"NOT NULL || 'b'", u"NOT (NULL || 'b')"}, std::pair{u"NOT 5 - 1", u"NOT (5 - 1)"},
          std::pair{u"NOT 0 * 2", u"NOT (0 * 2)"}}) {
        SCOPED_TRACE(u8(bare));
        Ok(u"DELETE FROM rb");
        const std::string first = Run(keep(bare));
        const std::string rows = Query(u"SELECT b FROM rb");
        Ok(u"DELETE FROM rb");
        EXPECT_EQ(Run(keep(paren)), first);
        EXPECT_EQ(Query(u"SELECT b FROM rb"), rows);
        EXPECT_EQ(first.find("FALSE"), std::string::npos) << first;
    }
    // NOT over a truth value is its negation.
    Ok(u"DELETE FROM rb");
    Ok(keep(u"NOT (1 > 2)"));
    Ok(keep(u"NOT TRUE"));
    EXPECT_EQ(Query(u"SELECT b FROM rb"), "True;False");
    // A value too wide for the local is its own error, not an unexpected one.
    const std::string wide =
        Run(u"DECLARE v VARCHAR(3); SET v = 'abcdef'; INSERT INTO r (s) VALUES (v)");
    EXPECT_NE(wide, "");
    EXPECT_EQ(wide.find("Unexpected exception"), std::string::npos) << wide;
}

} // namespace qxsqlSubQueryPredicatesRun_test

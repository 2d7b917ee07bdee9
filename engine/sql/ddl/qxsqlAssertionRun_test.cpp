// ASSERT TABLE compares two tables through SQL text: equal tables pass;
// the first difference of columns, values or row counts fails with its
// text; IGNORE ORDER compares the rows sorted.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"

namespace qxsqlAssertionRun_test {

class AssertionRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetDdlBuilders(); }
};

TEST_F(AssertionRun, TablesCompareColumnByColumnAndRowByRow) {
    struct Case {
        const char16_t* tableB; // CREATE TABLE b ... and its rows
        const char16_t* assertion;
        const char* error; // "" when the tables are equal
    };
    const Case cases[] = {
        {u"CREATE TABLE b (n INTEGER, s VARCHAR(5)); INSERT INTO b VALUES (1, 'x'), (2, NULL), "
         u"(3, 'z')",
         u"ASSERT TABLE a = TABLE b", ""},
        // The same rows in another order: the first differing row; IGNORE
        // ORDER passes.
        {u"CREATE TABLE b (n INTEGER, s VARCHAR(5)); INSERT INTO b VALUES (2, NULL), (1, 'x'), "
         u"(3, 'z')",
         u"ASSERT TABLE a = TABLE b", "Value of field 0 (n) differs in row 1 (1 vs 2)"},
        {u"CREATE TABLE b (n INTEGER, s VARCHAR(5)); INSERT INTO b VALUES (2, NULL), (1, 'x'), "
         u"(3, 'z')",
         u"ASSERT TABLE a = TABLE b IGNORE ORDER", ""},
        // One row more: the counts, a's first.
        {u"CREATE TABLE b (n INTEGER, s VARCHAR(5)); INSERT INTO b VALUES (1, 'x'), (2, NULL), "
         u"(3, 'z'), (4, 'w')",
         u"ASSERT TABLE a = TABLE b",
         "Number of rows differ. Table a has 3 rows whereas table b has 4 rows"},
        // NULL against a value.
        {u"CREATE TABLE b (n INTEGER, s VARCHAR(5)); INSERT INTO b VALUES (1, 'x'), (2, 'y'), "
         u"(3, 'z')",
         u"ASSERT TABLE a = TABLE b", "Value of field 1 (s) differs in row 2 (<null> vs y)"},
        // The columns: count, name, type, size.
        {u"CREATE TABLE b (n INTEGER)", u"ASSERT TABLE a = TABLE b", "Column counts differ"},
        {u"CREATE TABLE b (m INTEGER, s VARCHAR(5))", u"ASSERT TABLE a = TABLE b",
         "The names of column #0 differs (n <> m)"},
        {u"CREATE TABLE b (n BIGINT, s VARCHAR(5))", u"ASSERT TABLE a = TABLE b",
         "The type of column #0 (n) differs"},
        {u"CREATE TABLE b (n INTEGER, s VARCHAR(6))", u"ASSERT TABLE a = TABLE b",
         "The size of column #1 (s) differs"},
        {u"CREATE TABLE b (n INTEGER, s VARCHAR(5))", u"ASSERT TABLE a = TABLE nosuch",
         "Unable to open table: \"nosuch\""},
    };
    ASSERT_EQ(Run(u"CREATE TABLE a (n INTEGER, s VARCHAR(5))"), "");
    ASSERT_EQ(Run(u"INSERT INTO a VALUES (1, 'x'), (2, NULL), (3, 'z')"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.assertion));
        SCOPED_TRACE(qxUtf16ToUtf8(c.tableB));
        Run(u"DROP TABLE b");
        ASSERT_EQ(Run(c.tableB), "");
        const std::string failure = Run(c.assertion);
        if (*c.error == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
    }
}

} // namespace qxsqlAssertionRun_test

// Aggregate-only queries run through Prepare and Exec: SQLite's rows where
// the meaning is the same, by hand otherwise (AVG of integers truncates).
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlSelectAggregate_test {

using namespace qxsqlQueryRunTest;

constexpr const char* kLite = "CREATE TABLE t(a INTEGER, b TEXT);"
                              "INSERT INTO t VALUES (1,'x'),(2,NULL),(NULL,'y'),(2,'x'),(3,'x');"
                              "CREATE TABLE e(v INTEGER, w TEXT);";

class SqlSelectAggregate : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        Table(u"e", {{u"v", qxtInt32}, {u"w", qxtWideString}});
    }
};

TEST_F(SqlSelectAggregate, OneRowOfTheAggregatesGivesSQLitesValues) {
    const char* const queries[] = {
        "SELECT COUNT(*), COUNT(a), COUNT(b), SUM(a), MIN(a), MAX(a), MIN(b), MAX(b) FROM t",
        "SELECT COUNT(*), SUM(a), MAX(b) FROM t WHERE b = 'x'",
        "SELECT COUNT(*) FROM t WHERE a > 1",
        "SELECT COUNT(*), COUNT(v), MAX(v), MIN(w), SUM(v) FROM e",
        "SELECT COUNT(*) FROM e",
        "SELECT MAX(a) - MIN(a), COUNT(*) * 2 FROM t",
        "SELECT MAX(a) + COUNT(*), 5, SUM(a) FROM t",
        "SELECT COUNT(*) FROM t WHERE 1 = 0",
        "SELECT COUNT(*), MAX(a) FROM t HAVING COUNT(*) > 4",
        "SELECT COUNT(*) FROM t HAVING COUNT(*) > 5",
        "SELECT MAX(a) FROM t HAVING MAX(a) < 3",
        "SELECT COUNT(*) + 1 FROM e HAVING MIN(v) IS NULL",
    };
    for (const char* query : queries) {
        const std::u16string text = qxUtf8ToUtf16(query);
        EXPECT_EQ(Query(text), Lite(kLite, query)) << query;
    }
}

TEST_F(SqlSelectAggregate, ByHandAveragesTopAndNames) {
    struct Case {
        const char16_t* query;
        Rows rows;
    };
    const Case cases[] = {
        // AVG of integers truncates.
        {u"SELECT AVG(a) FROM t WHERE a < 3", {{"1"}}},
        // The same through the intermediate table (a column that is no
        // aggregate).
        {u"SELECT AVG(a), 5 FROM t WHERE a < 3", {{"1", "5"}}},
        // TOP applies to the one row.
        {u"SELECT TOP 0 COUNT(*) FROM t", {}},
        {u"SELECT TOP 0 MAX(a) FROM t", {}},
        {u"SELECT TOP 0 COUNT(*) + 1 FROM t", {}},
        {u"SELECT TOP 1, 2 SUM(a) FROM t", {}},
        {u"SELECT TOP 1 SUM(a) FROM t", {{"8"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Query(c.query), c.rows) << qxUtf16ToUtf8(c.query);

    // The record count answers COUNT(*) alone without reading a row, under
    // the name "COUNT()" unless the item has its own.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t"), (Rows{{"5"}}));
    EXPECT_EQ(columns_, std::vector<std::string>{"COUNT()"});
    EXPECT_EQ(Query(u"SELECT COUNT(*) AS n FROM t"), (Rows{{"5"}}));
    EXPECT_EQ(columns_, std::vector<std::string>{"n"});
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t WHERE 1 = 1"), (Rows{{"5"}}));
    EXPECT_EQ(RecordsRead(), 5);
    // A second run reuses its result table.
    EXPECT_EQ(Exec(), "");
    EXPECT_EQ(rows_, (Rows{{"5"}}));
}

TEST_F(SqlSelectAggregate, MinAndMaxOverAnIndexReadOneRecordAndPassOverNulls) {
    Table(u"ids", {{u"id", qxtInt32}}, {0});
    EXPECT_EQ(Query(u"SELECT MAX(id) FROM ids"), (Rows{{"NULL"}}));
    Fill(u"ids", {{7}, {3}, {9}, {5}});
    EXPECT_EQ(Query(u"SELECT MAX(id) FROM ids"), (Rows{{"9"}}));
    EXPECT_EQ(RecordsRead(), 1);
    EXPECT_EQ(Query(u"SELECT MIN(id) FROM ids"), (Rows{{"3"}}));
    EXPECT_EQ(RecordsRead(), 1);
    // A NULL id leads the index in both directions.
    Fill(u"ids", {{{}}});
    EXPECT_EQ(Query(u"SELECT MAX(id) FROM ids"), (Rows{{"9"}}));
    EXPECT_EQ(Query(u"SELECT MIN(id) FROM ids"), (Rows{{"3"}}));
    EXPECT_EQ(Query(u"SELECT MAX(id) FROM ids WHERE id < 8"), (Rows{{"7"}}));
    EXPECT_EQ(Query(u"SELECT MAX(a) FROM t"), (Rows{{"3"}}));
}

TEST_F(SqlSelectAggregate, RefusesColumnsOutsideAggregatesAndTextSums) {
    EXPECT_TRUE(Fails(u"SELECT b, COUNT(*) FROM t",
                      "Column references must either be in aggregate functions or grouped on: "));
    EXPECT_TRUE(Fails(u"SELECT SUM(b) FROM t",
                      "The SUM aggregate function requires a numeric expression as its argument."));
    EXPECT_TRUE(Fails(u"SELECT AVG(b) + 1 FROM t",
                      "The AVG aggregate function requires a numeric expression as its argument."));
    EXPECT_TRUE(Fails(u"SELECT COUNT(*) FROM t HAVING a > 1",
                      "The column reference \"a\" must either appear in the grouping list or in an "
                      "aggregate expression"));
}

} // namespace qxsqlSelectAggregate_test

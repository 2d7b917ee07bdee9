// A SELECT as the sub-query of EXISTS, ALL/ANY and scalar factors, run
// through Prepare and Exec.
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlSelectSubquery_test {

using namespace qxsqlQueryRunTest;

constexpr const char* kLite = "CREATE TABLE t(a INTEGER, b TEXT);"
                              "INSERT INTO t VALUES (1,'x'),(2,NULL),(NULL,'y'),(2,'x'),(3,'x');"
                              "CREATE TABLE e(v INTEGER);";

class SqlSelectSubquery : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        Table(u"e", {{u"v", qxtInt32}});
        Table(u"one", {{u"k", qxtInt32}});
        Fill(u"one", {{3}});
        Table(u"v3", {{u"x", qxtInt32}});
        Fill(u"v3", {{3}, {{}}, {4}});
        Table(u"v12", {{u"x", qxtInt32}});
        Fill(u"v12", {{1}, {{}}, {2}});
    }
    // "TRUE", "FALSE" or "NULL": the condition over the one row k = 3.
    std::string Truth(const std::u16string& aCondition) {
        const bool holds = !Query(u"SELECT k FROM one WHERE " + aCondition).empty();
        const bool fails = !Query(u"SELECT k FROM one WHERE NOT (" + aCondition + u")").empty();
        return holds ? (fails ? "BOTH" : "TRUE") : (fails ? "FALSE" : "NULL");
    }
};

TEST_F(SqlSelectSubquery, ExistsAndScalarSubQueriesGiveSQLitesRows) {
    const char* const queries[] = {
        "SELECT a FROM t WHERE EXISTS (SELECT a FROM t WHERE a > 2)",
        "SELECT a FROM t WHERE EXISTS (SELECT v FROM e)",
        "SELECT a FROM t WHERE a = (SELECT MAX(a) FROM t)",
        "SELECT a FROM t WHERE a = (SELECT v FROM e)",
        // Correlated: run again for every outer row.
        "SELECT o.a, o.b FROM t AS o WHERE EXISTS (SELECT i.a FROM t AS i WHERE i.a > o.a)",
    };
    for (const char* query : queries) {
        Rows ours = Query(qxUtf8ToUtf16(query));
        Rows lite = Lite(kLite, query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << query;
    }
}

TEST_F(SqlSelectSubquery, AllAndAnyAnswerByEveryRowWhateverTheirOrder) {
    struct Case {
        const char16_t* condition;
        const char* truth;
    };
    const Case cases[] = {
        {u"k = ALL (SELECT x FROM v3)", "FALSE"},
        {u"k <= ALL (SELECT x FROM v3)", "NULL"},
        {u"k > ALL (SELECT v FROM e)", "TRUE"},
        {u"k < ALL (SELECT x FROM v3 WHERE x > 3)", "TRUE"},
        {u"k > ANY (SELECT v FROM e)", "FALSE"},
        {u"k = ANY (SELECT x FROM v12)", "NULL"},
        {u"k > ANY (SELECT x FROM v12)", "TRUE"},
        {u"k = ANY (SELECT x FROM v3)", "TRUE"},
        {u"k < ANY (SELECT x FROM v12 WHERE x IS NOT NULL)", "FALSE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Truth(c.condition), c.truth) << qxUtf16ToUtf8(c.condition);
}

TEST_F(SqlSelectSubquery, RefusesTwoRowsOfAScalar) {
    EXPECT_TRUE(Fails(u"SELECT b FROM t WHERE b = (SELECT b FROM t WHERE a = 2)",
                      "Scalar sub-query expected:"));
    EXPECT_TRUE(Fails(u"SELECT b FROM t WHERE b = (SELECT b FROM t WHERE a = 2)",
                      "First two row values in sub-query result were: (<null>),(x)"));
}

} // namespace qxsqlSelectSubquery_test

// The program's own queries and filters compile into query trees that print
// as SQL building the same tree again, and that are written to the
// compiled-node stream and read back the same.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ll/text/qxllTestTextLines.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace qxsqlQueryRoundTrip_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

std::vector<std::string> programStatements() {
    return qxReadTestTextLines(QX_TESTDATA_DIR "/sql/program_queries.sql");
}

class SqlQueryRoundTrip : public ::testing::Test {
protected:
    SqlQueryRoundTrip() { qxTestSetQueryBuilders(); }

    // Prints the query of aText, builds the print, compares; writes the
    // tree, reads it back, compares.
    void roundTrip(const std::u16string& aText) {
        TqxQueryScript first = qxTestCompileQuery(aText);
        ASSERT_EQ(first.error, "");
        TqxSqlTableExp* tree = first.query();
        ASSERT_NE(tree, nullptr);
        const std::u16string printed = tree->ToString();
        TqxQueryScript second = qxTestCompileQuery(printed);
        ASSERT_EQ(second.error, "") << u8(printed);
        EXPECT_TRUE(tree->Equals(second.query())) << u8(printed);
        EXPECT_TRUE(second.query()->Equals(tree)) << u8(printed);
        EXPECT_EQ(u8(second.query()->ToString()), u8(printed));

        const std::vector<uint8_t> bytes = qxTestNodeBytes(*tree);
        std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
        EXPECT_TRUE(tree->Equals(back.get())) << u8(printed);
        EXPECT_TRUE(back->Equals(tree)) << u8(printed);
        EXPECT_EQ(u8(back->ToString()), u8(printed));
        EXPECT_EQ(qxTestNodeBytes(*back), bytes);
    }
};

TEST_F(SqlQueryRoundTrip, EveryQueryOfTheProgramPrintsStreamsAndReadsBackEqual) {
    int queries = 0;
    for (const std::string& statement : programStatements()) {
        SCOPED_TRACE(statement);
        // Only the queries: the data changes have their builders in the
        // engine's library, and their round trip is tested there.
        if (statement.size() < 6 || strncasecmp(statement.c_str(), "select", 6) != 0)
            continue;
        const std::u16string text = qxUtf8ToUtf16(statement);
        TqxQueryScript s = qxTestCompileQuery(text);
        ASSERT_EQ(s.error, "");
        if (s.query() == nullptr)
            continue;
        ++queries;
        roundTrip(text);
    }
    EXPECT_GE(queries, 45);
}

// Hand-written queries of every form print and stream back equal.
TEST_F(SqlQueryRoundTrip, EveryQueryFormPrintsStreamsAndReadsBackEqual) {
    const std::vector<const char16_t*> queries = {
        u"SELECT * FROM t",
        u"SELECT t.*, \"x y\".* FROM t, \"x y\"",
        u"SELECT a AS x, b y, (a) z, -a, a + 1 FROM \"s_kraje.dat\" AS k",
        u"SELECT DISTINCT TOP 10 PERCENT a FROM t",
        u"SELECT TOP 10, 5 a FROM t",
        u"SELECT a INTO db.t2 FROM t",
        u"SELECT a FROM t1, t2 x, (SELECT b FROM t3) y",
        u"SELECT a FROM d.t AS x (c1, c2)",
        u"SELECT a FROM t1 LEFT JOIN t2 USING (k, l) RIGHT OUTER JOIN t3 ON t3.k = t2.k",
        u"SELECT a FROM t1 NATURAL FULL JOIN t2 j, t3 CROSS JOIN t4",
        u"SELECT a FROM (t1 JOIN t2 ON t1.a = t2.a) x",
        u"SELECT a FROM t1 JOIN (t2 JOIN t3 ON t2.b = t3.b) ON t1.a = t2.a",
        u"SELECT a FROM t1 JOIN (SELECT b FROM t2) q ON t1.a = q.b",
        u"SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT SELECT a FROM v",
        u"SELECT a FROM t INTERSECT SELECT a FROM u UNION SELECT a FROM v",
        u"SELECT a FROM t INTERSECT ALL (SELECT a FROM u INTERSECT SELECT a FROM w)",
        u"SELECT a FROM TABLE(p(1, 'x')) x",
        u"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = 1) AND b > 2",
        u"SELECT a FROM t WHERE a MATCH (SELECT b FROM u)",
        u"SELECT rola, COUNT(*) AS n FROM t GROUP BY t.rola, x HAVING COUNT(*) > 1",
        u"SELECT a FROM t ORDER BY 2 DESC NULLS LAST, a COLLATE 'pl' IGNORE CASE NO NULLS,"
        u" t.b LOCALE 1045 NULLS ONLY",
        u"(SELECT a FROM t)",
    };
    for (const char16_t* query : queries) {
        SCOPED_TRACE(u8(query));
        roundTrip(query);
    }
}

// A stored tree (a view or a routine) comes from outside: a list of the
// query refuses an item of another class than its own items' as damaged,
// before the node is made, instead of handing it on as one of them.
TEST_F(SqlQueryRoundTrip, AListItemOfAForeignClassIsRefusedAsDamaged) {
    const struct {
        const char16_t* query;
        std::string itemClass;
    } cases[] = {
        {u"SELECT a FROM t", "TqxSqlTableRef"},
        {u"SELECT a FROM t", "TqxSqlSelection"},
        {u"SELECT a FROM t GROUP BY a", "TqxSqlGroupColumn"},
        {u"SELECT a FROM t ORDER BY a", "TqxSqlOrderItem"},
        {u"SELECT a FROM t1 JOIN t2 USING (k)", "TqxSqlUsingItem"},
    };
    const std::string foreign = "TqxSqlSimpleExpression";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.itemClass);
        TqxQueryScript script = qxTestCompileQuery(c.query);
        ASSERT_EQ(script.error, "");
        std::vector<uint8_t> bytes = qxTestNodeBytes(*script.query());
        const std::string name = char(c.itemClass.size()) + c.itemClass;
        auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
        ASSERT_NE(at, bytes.end());
        const std::string record = char(foreign.size()) + foreign;
        const auto pos = at - bytes.begin();
        bytes.erase(at, at + std::ptrdiff_t(name.size()));
        bytes.insert(bytes.begin() + pos, record.begin(), record.end());
        try {
            qxTestReadNode(bytes);
            ADD_FAILURE() << "read";
        } catch (const EqxSqlPSMStreamException& e) {
            EXPECT_NE(u8(e.GetErrorString()).find("where a " + c.itemClass + " is expected"),
                      std::string::npos)
                << u8(e.GetErrorString());
        }
    }
}

} // namespace qxsqlQueryRoundTrip_test

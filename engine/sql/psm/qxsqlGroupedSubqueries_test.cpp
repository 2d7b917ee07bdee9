// A correlated sub-query of a grouped query's HAVING or select list reads
// the group's values of the columns it names, not the last row the grouping
// read: SQLite's rows for EXISTS, IN, NOT IN, a scalar comparison, ANY and
// ALL, over one and two group columns, joins, derived tables and nested
// sub-queries, with and without indices, with and without planning and
// rewrites, and again when the prepared statement runs a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlGroupedSubqueries_test {

using namespace qxsqlQueryRunTest;

constexpr const char* kTables[] = {
    "CREATE TABLE o (k VARCHAR(8), m INTEGER, v INTEGER)",
    "INSERT INTO o VALUES ('a', 1, 10), ('a', 1, 20), ('a', 2, NULL), ('b', 1, 5), ('b', 3, 7), "
    "('c', NULL, 1), (NULL, 1, 2), (NULL, NULL, 3), ('d', 2, 4), ('a', NULL, 6)",
    "CREATE TABLE w (k VARCHAR(8), m INTEGER)",
    "INSERT INTO w VALUES ('a', 1), ('a', 2), ('b', 2), ('c', 3), (NULL, 1), ('e', NULL)",
};

// The indices of the indexed variant: the sub-queries' tables read through
// a range on the outer value, the grouped table in its groups' order.
constexpr const char* kIndices[] = {
    "CREATE INDEX w_k ON w (k)",
    "CREATE INDEX w_m ON w (m)",
    "CREATE INDEX o_k ON o (k)",
    "CREATE INDEX o_m ON o (m)",
};

// What chooses the path: the prefix of the script.
constexpr const char16_t* kPaths[] = {
    u"",     // planned, rewritten
    u"#I- ", // no index, no planning
    u"#S- ", // no rewrite
};

struct Case {
    const char16_t* query;
    const char* lite = nullptr; // SQLite's text where it differs
};

const Case kCases[] = {
    {u"SELECT k, COUNT(*) FROM o GROUP BY k HAVING EXISTS (SELECT * FROM w WHERE w.k = o.k)"},
    {u"SELECT k, SUM(v) FROM o GROUP BY k HAVING NOT EXISTS (SELECT * FROM w WHERE w.k = o.k)"},
    {u"SELECT k, COUNT(*) FROM o GROUP BY k HAVING k IN (SELECT w.k FROM w WHERE w.k = o.k)"},
    {u"SELECT m, COUNT(*) FROM o WHERE m IS NOT NULL GROUP BY m "
     u"HAVING m NOT IN (SELECT w.m FROM w WHERE w.m = o.m)"},
    {u"SELECT k, SUM(v) FROM o GROUP BY k HAVING (SELECT COUNT(*) FROM w WHERE w.k = o.k) = 0"},
    {u"SELECT k, MAX(v) FROM o GROUP BY k HAVING (SELECT COUNT(*) FROM w WHERE w.k = o.k) > 1"},
    {u"SELECT m, COUNT(*) FROM o GROUP BY m HAVING m = ANY (SELECT w.m FROM w WHERE w.m <= o.m)",
     "SELECT m, COUNT(*) FROM o GROUP BY m HAVING m IN (SELECT w.m FROM w WHERE w.m <= o.m)"},
    {u"SELECT m, COUNT(*) FROM o WHERE m IS NOT NULL GROUP BY m "
     u"HAVING m > ALL (SELECT w.m FROM w WHERE w.k = 'a' AND w.m <> o.m)",
     "SELECT m, COUNT(*) FROM o WHERE m IS NOT NULL GROUP BY m HAVING NOT EXISTS "
     "(SELECT * FROM w WHERE w.k = 'a' AND w.m <> o.m AND NOT (o.m > w.m))"},
    // Two group columns, both named by the sub-query.
    {u"SELECT m, k, COUNT(*) FROM o GROUP BY m, k "
     u"HAVING EXISTS (SELECT * FROM w WHERE w.k = o.k AND w.m = o.m)"},
    {u"SELECT k, m, SUM(v) FROM o GROUP BY k, m "
     u"HAVING (SELECT COUNT(*) FROM w WHERE w.k = o.k OR w.m = o.m) >= 2"},
    // In the select list (a sub-query alone there is refused).
    {u"SELECT k, 0 + (SELECT COUNT(*) FROM w WHERE w.k = o.k) FROM o GROUP BY k"},
    {u"SELECT k, COUNT(*), CASE WHEN EXISTS (SELECT * FROM w WHERE w.k = o.k) THEN 'y' ELSE 'n' "
     u"END FROM o GROUP BY k"},
    {u"SELECT m, k, SUM(v) + (SELECT COUNT(*) FROM w WHERE w.m = o.m) FROM o GROUP BY m, k"},
    // The group column through an alias, unqualified in GROUP BY or in the
    // sub-query.
    {u"SELECT q.m, COUNT(*) FROM o AS q GROUP BY m HAVING EXISTS (SELECT * FROM w WHERE w.m = q.m)"},
    {u"SELECT v FROM o GROUP BY v HAVING EXISTS (SELECT * FROM w WHERE w.m * 5 = v)"},
    // Two levels down, and the grouped table read again by the sub-query.
    {u"SELECT k, COUNT(*) FROM o GROUP BY k HAVING EXISTS (SELECT * FROM w WHERE w.m = 2 AND "
     u"EXISTS (SELECT * FROM w AS z WHERE z.k = o.k AND z.m < w.m))"},
    {u"SELECT k, COUNT(*) FROM o GROUP BY k "
     u"HAVING (SELECT COUNT(*) FROM o AS p WHERE p.k = o.k AND p.v > 5) >= 2"},
    // Groups of a join and of a derived table.
    {u"SELECT o.k, w.m, COUNT(*) FROM o, w WHERE o.m = w.m GROUP BY o.k, w.m "
     u"HAVING EXISTS (SELECT * FROM o AS p WHERE p.k = o.k AND p.m > w.m)"},
    {u"SELECT o.k, COUNT(*) FROM o JOIN w ON o.m = w.m GROUP BY o.k "
     u"HAVING (SELECT COUNT(*) FROM w AS z WHERE z.k = o.k) > 1"},
    {u"SELECT w.k, COUNT(*) FROM o LEFT JOIN w ON o.m = w.m GROUP BY w.k "
     u"HAVING EXISTS (SELECT * FROM o AS z WHERE z.k = w.k)"},
    {u"SELECT o.k, w.k, COUNT(*) FROM o FULL JOIN w ON o.k = w.k GROUP BY o.k, w.k "
     u"HAVING (SELECT COUNT(*) FROM w AS z WHERE z.k = w.k OR z.k = o.k) >= 1"},
    {u"SELECT d.k, COUNT(*) FROM (SELECT k, v FROM o WHERE v > 1) AS d GROUP BY d.k "
     u"HAVING EXISTS (SELECT * FROM w WHERE w.k = d.k)"},
    // The grouped query is itself a sub-query.
    {u"SELECT k FROM w WHERE k IN (SELECT o.k FROM o GROUP BY o.k "
     u"HAVING EXISTS (SELECT * FROM w AS z WHERE z.k = o.k AND z.m > 1))"},
};

class SqlGroupedSubqueries : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        qxTestSetPsmBuilders();
        for (const char* statement : kTables) {
            ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
        }
    }
    static std::string LiteSetup(bool aIndexed) {
        std::string setup;
        for (const char* statement : kTables)
            setup += std::string(statement) + ";";
        if (aIndexed)
            for (const char* statement : kIndices)
                setup += std::string(statement) + ";";
        return setup;
    }
    static Rows Sorted(Rows aRows) {
        std::sort(aRows.begin(), aRows.end());
        return aRows;
    }
};

TEST_F(SqlGroupedSubqueries, EachGroupsValuesOnEveryPath) {
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with indices" : "without indices");
        if (indexed) {
            for (const char* statement : kIndices) {
                ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
            }
        }
        const std::string setup = LiteSetup(indexed);
        for (const Case& c : kCases) {
            const Rows expected = Sorted(Lite(setup.c_str(), c.lite ? c.lite : u8(c.query)));
            for (const char16_t* path : kPaths) {
                const std::u16string text = std::u16string(path) + c.query;
                SCOPED_TRACE(u8(text));
                EXPECT_EQ(Sorted(Query(text)), expected);
                // The prepared statement again: the bindings the pass
                // changed are back, and the groups read their values anew.
                EXPECT_EQ(Exec(), "");
                EXPECT_EQ(Sorted(rows_), expected);
            }
        }
    }
}

// A sub-query of HAVING may name only the group columns of the query it is
// correlated with (the refusal reaches the sub-query's reference as a name
// nothing answers to).
TEST_F(SqlGroupedSubqueries, AColumnNotGroupedStaysRefused) {
    for (const char16_t* query :
         {u"SELECT k FROM o GROUP BY k HAVING EXISTS (SELECT * FROM w WHERE w.m = o.m)",
          u"SELECT k, COUNT(*) FROM o GROUP BY k HAVING (SELECT COUNT(*) FROM w WHERE w.m = o.v) > 0"}) {
        SCOPED_TRACE(u8(query));
        EXPECT_NE(Run(query), "");
    }
}

} // namespace qxsqlGroupedSubqueries_test

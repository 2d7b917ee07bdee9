// Explicit joins give SQLite's rows on every path the planner may take: the
// hash join, the merge join, the standard join over an index and without
// one, the unoptimised nested loop (indices switched off) and the tree as
// written (no rewrites), each over tables with and without indices; chains
// of outer joins with a WHERE above, empty tables and parenthesised joins
// that once crashed or answered made-up rows. And a failed statement
// outside an explicit transaction leaves the session as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlJoinPaths_test {

using namespace qxsqlQueryRunTest;

// The tables of the cases, in SQL both engines read. FLOAT holds only
// values a 4-byte real keeps exactly.
constexpr const char* kTables[] = {
    "CREATE TABLE a (id INTEGER, v VARCHAR(10))",
    "INSERT INTO a VALUES (1, 'a1'), (2, 'a2'), (NULL, 'a3')",
    "CREATE TABLE b (id INTEGER PRIMARY KEY, w VARCHAR(10))",
    "INSERT INTO b VALUES (2, 'b2'), (3, 'b3'), (4, 'b4'), (5, 'b5'), (6, 'b6'), (7, 'b7'), "
    "(8, 'b8'), (9, 'b9'), (10, 'b10'), (11, 'b11'), (12, 'b12'), (13, 'b13'), (14, 'b14'), "
    "(15, 'b15')",
    "CREATE TABLE t1 (a INTEGER, b INTEGER, s VARCHAR(5))",
    "INSERT INTO t1 VALUES (-2, -1, 'ba'), (4, 9, 'b')",
    "CREATE TABLE t2 (k INTEGER, a INTEGER)",
    "INSERT INTO t2 VALUES (4, -1)",
    "CREATE TABLE t3 (b INTEGER, f FLOAT)",
    "INSERT INTO t3 VALUES (-1, NULL), (9, 2.5)",
    "CREATE TABLE e (k INTEGER, b INTEGER)",
    "CREATE TABLE p (k INTEGER, b INTEGER)",
    "INSERT INTO p VALUES (6, 8), (9, -3)",
    "CREATE TABLE u2 (k INTEGER, s VARCHAR(5))",
    "INSERT INTO u2 VALUES (5, 'b'), (6, 'c'), (NULL, NULL)",
    "CREATE TABLE u3 (a INTEGER, s VARCHAR(5))",
    "INSERT INTO u3 VALUES (1, 'b'), (NULL, 'c'), (2, NULL)",
};

// The indices of the indexed variant.
constexpr const char* kIndices[] = {
    "CREATE INDEX e_k ON e (k)",       "CREATE INDEX t2_k ON t2 (k)", "CREATE INDEX t3_b ON t3 (b)",
    "CREATE INDEX t3_f ON t3 (f)",     "CREATE INDEX u3_s ON u3 (s)", "CREATE INDEX a_id ON a (id)",
    "CREATE INDEX t1_a ON t1 (a)",
};

// What chooses the path: the prefix of the script.
constexpr const char16_t* kPaths[] = {
    u"",                                                            // hash join where it can
    u"SET $SQL$NO_HASH_JOIN = 1; ",                                 // merge join where it can
    u"SET $SQL$NO_HASH_JOIN = 1; SET $SQL$NO_MERGE_JOIN = 1; ",     // standard join
    u"#I- ",                                                        // no index, no planning
    u"#S- ",                                                        // no rewrite
};

class SqlJoinPaths : public SqlQueryRun {
protected:
    // SET and the definitions need every statement builder, and views the
    // stored-code dictionary the database gets when it opens with them.
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    void Make(bool aIndexed) {
        for (const char* statement : kTables) {
            ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
        }
        if (aIndexed) {
            for (const char* statement : kIndices) {
                ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
            }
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
    // Every query on every path against SQLite's rows; aDefinitions (views
    // the test made here) are made in SQLite's tables too.
    void ExpectEverywhere(const std::vector<const char16_t*>& aQueries,
                          const std::vector<const char*>& aDefinitions = {}) {
        for (const bool indexed : {false, true}) {
            SCOPED_TRACE(indexed ? "with indices" : "without indices");
            if (indexed) {
                for (const char* statement : kIndices) {
                    ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
                }
            }
            std::string setup = LiteSetup(indexed);
            for (const char* definition : aDefinitions)
                setup += std::string(definition) + ";";
            for (const char16_t* query : aQueries) {
                const Rows expected = Sorted(Lite(setup.c_str(), u8(query)));
                for (const char16_t* path : kPaths) {
                    const std::u16string text = std::u16string(path) + query;
                    SCOPED_TRACE(u8(text));
                    EXPECT_EQ(Sorted(Query(text)), expected);
                    // The session goes on.
                    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM p"), (Rows{{"2"}}));
                }
            }
        }
    }
};

TEST_F(SqlJoinPaths, TheIssuesExamplesAnswerAsSqlite) {
    Make(false);
    ExpectEverywhere({
        // The anti-join: the WHERE on the null-supplying side is not the ON's.
        u"SELECT a.id, a.v, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE b.w IS NULL",
        u"SELECT a.id, a.v, b.w FROM b RIGHT JOIN a ON a.id = b.id WHERE b.w IS NULL",
        u"SELECT a.id, a.v, b.w FROM b RIGHT JOIN a ON a.id = b.id WHERE a.id IS NULL",
        u"SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.id WHERE b.id IS NULL OR a.id IS NULL",
        // Chains of outer joins under a WHERE.
        u"SELECT x163.a, x165.a, x166.b FROM t1 AS x163 JOIN t3 AS x164 ON x163.b = x164.b "
        u"LEFT OUTER JOIN t2 AS x165 ON x163.a = x165.k FULL JOIN t3 AS x166 ON x164.f = x166.f "
        u"WHERE x165.a = -1",
        u"SELECT x.a, y.k, z.b FROM t1 AS x LEFT JOIN t2 AS y ON x.a = y.k RIGHT JOIN t3 AS z "
        u"ON x.b = z.b WHERE y.a = -1",
        u"SELECT x.a, y.k, z.b FROM t1 AS x LEFT JOIN t2 AS y ON x.a = y.k LEFT JOIN t3 AS z "
        u"ON y.a = z.b WHERE z.b IS NULL",
        // The crash: an empty indexed table fully joined to a parenthesised
        // outer join, with a WHERE over both.
        u"SELECT x192.k FROM e AS x191 FULL OUTER JOIN (p AS x192 LEFT JOIN e AS x193 "
        u"ON x192.b = x193.k AND x192.b <> 2) ON x191.k = x193.k WHERE x191.k >= x192.b",
        u"SELECT x192.k, x193.b FROM p AS x192 LEFT JOIN (e AS x191 RIGHT JOIN e AS x193 "
        u"ON x191.k = x193.k) ON x192.b = x193.k WHERE x192.k > 0",
        // USING and NATURAL with a WHERE on the right table.
        u"SELECT x.k FROM u2 AS x INNER JOIN u3 AS y USING (s) WHERE y.a IS NOT NULL",
        u"SELECT x.k FROM u2 AS x NATURAL JOIN u3 AS y WHERE y.a IS NOT NULL",
        u"SELECT x.k, y.a FROM u2 AS x LEFT JOIN u3 AS y USING (s) WHERE y.a IS NULL",
        u"SELECT s, x.k FROM u2 AS x RIGHT JOIN u3 AS y USING (s) WHERE x.k IS NULL",
        // Comma joins beside an outer join, a derived table as its operand.
        u"SELECT a.v, b.w, p.k FROM a LEFT JOIN b ON a.id = b.id, p WHERE p.k > a.id",
        u"SELECT a.v, b.w, p.k FROM p, a LEFT JOIN b ON a.id = b.id WHERE b.id IS NULL AND p.k > 6",
        u"SELECT a.v, d.w FROM a LEFT JOIN (SELECT id, w FROM b WHERE id > 2) AS d "
        u"ON a.id = d.id WHERE d.w IS NULL",
        u"SELECT a.v, b.w FROM a FULL JOIN b ON a.id = b.id AND a.id > 1 "
        u"WHERE a.v IS NULL OR b.w IS NULL",
        // Grouping, DISTINCT and TOP above an outer join.
        u"SELECT a.v, COUNT(b.id) FROM a LEFT JOIN b ON a.id = b.id GROUP BY a.v",
        u"SELECT DISTINCT b.w FROM a LEFT JOIN b ON a.id = b.id WHERE a.id IS NOT NULL",
    });
}

// A set operation as a join operand is built again with the join: its
// DISTINCT operand's last table was a copy, and the rows were written into
// the fields of the table the copy replaced (wrong rows or a crash).
TEST_F(SqlJoinPaths, ASetOperationAsAnOperandIsBuiltAgainWithTheJoin) {
    Make(false);
    ExpectEverywhere({
        u"SELECT d.c, p.k FROM (SELECT DISTINCT b AS c FROM t1 EXCEPT SELECT k AS c FROM e) "
        u"AS d RIGHT JOIN p ON d.c < p.k",
        u"SELECT d.c, p.k FROM p LEFT JOIN (SELECT DISTINCT b AS c FROM t1 EXCEPT "
        u"SELECT k AS c FROM e) AS d ON d.c < p.k",
        u"SELECT d.c, p.k FROM (SELECT DISTINCT b AS c FROM p UNION SELECT id AS c FROM a) AS d "
        u"FULL JOIN p ON d.c = p.b",
        u"SELECT d.c, a.v FROM (SELECT DISTINCT b AS c FROM t1 INTERSECT SELECT b AS c FROM t3) "
        u"AS d RIGHT JOIN a ON d.c > a.id",
        u"SELECT d.c, a.v FROM (SELECT DISTINCT b AS c FROM t1 EXCEPT SELECT k AS c FROM e) AS d "
        u"JOIN a ON d.c > a.id",
    });
}

// A set operation as a join operand whose column is bound while the join
// reads its rows (a LIKE under OR, a sub-query naming the operand, the ON
// of an enclosing join naming it inside a parenthesised join): the binding
// computed the set operation again and freed the cursor being read.
TEST_F(SqlJoinPaths, ASetOperationOperandIsNotComputedAgainWhileTheJoinReadsIt) {
    Make(false);
    ExpectEverywhere({
        u"SELECT d.c, x.k FROM u2 AS x RIGHT JOIN (SELECT DISTINCT s AS c FROM u3 EXCEPT "
        u"SELECT s AS c FROM u2 WHERE k = 5 UNION SELECT v AS c FROM a) AS d "
        u"ON (d.c = x.s OR d.c NOT LIKE '%a%'), p WHERE p.k > 6",
        u"SELECT d.c, x.k FROM u2 AS x JOIN (SELECT DISTINCT s AS c, a AS n FROM u3 UNION "
        u"SELECT v AS c, id AS n FROM a) AS d ON COALESCE(d.n, 9) NOT IN (SELECT COALESCE(d.n, "
        u"k) FROM p WHERE COALESCE(d.n, k) IS NOT NULL)",
        u"SELECT x.k, d.c FROM u2 AS x JOIN (t2 AS y JOIN (SELECT DISTINCT b AS c, s AS n "
        u"FROM t1 EXCEPT SELECT k AS c, s AS n FROM u2 UNION SELECT a AS c, 'bz' AS n FROM t2) "
        u"AS d ON y.k < d.c) ON 9 = d.c",
    });
}

// A sub-query over a USING or NATURAL join names unqualified a column of one
// of its tables that an enclosing query's table has too: the column is the
// sub-query's own (the join's rows were built while the sub-query was still
// opening its FROM, and the WHERE's column, bound then, took the enclosing
// table's).
TEST_F(SqlJoinPaths, AnUnqualifiedColumnOfAJoinInASubqueryIsItsOwn) {
    Make(false);
    ExpectEverywhere({
        u"SELECT x.k, (SELECT COUNT(*) FROM u2 AS y NATURAL JOIN u3 AS z WHERE k = 5) "
        u"FROM u2 AS x",
        u"SELECT x.k, (SELECT COUNT(*) FROM u2 AS y JOIN u3 AS z USING (s) WHERE k = 5) "
        u"FROM u2 AS x",
    });
}

// A statement run again reads its derived set operations as their tables
// are then: a set operation keeps its rows between requests, and the run
// marks them stale.
TEST_F(SqlJoinPaths, ASetOperationIsReadAgainWhenItsStatementRunsAgain) {
    Make(false);
    const char16_t* const queries[] = {
        u"SELECT d.c, x.k FROM u2 AS x JOIN (SELECT s AS c FROM u3 UNION SELECT s AS c FROM u2) "
        u"AS d ON d.c = x.s",
        u"SELECT d.c, x.k FROM u2 AS x RIGHT JOIN (SELECT s AS c FROM u3 EXCEPT SELECT v AS c "
        u"FROM a) AS d ON d.c = x.s",
        u"SELECT d.c FROM (SELECT s AS c FROM u3 INTERSECT SELECT s AS c FROM u2) AS d",
    };
    const std::string added = "INSERT INTO u2 VALUES (8, 'q');INSERT INTO u3 VALUES (7, 'q');";
    for (const char16_t* query : queries) {
        SCOPED_TRACE(u8(query));
        ASSERT_EQ(Run(u"DELETE FROM u2 WHERE k = 8"), "");
        ASSERT_EQ(Run(u"DELETE FROM u3 WHERE a = 7"), "");
        ASSERT_EQ(Prepare(query), "");
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(Sorted(rows_), Sorted(Lite(LiteSetup(false).c_str(), u8(query))));
        Fill(u"u2", {{8, u"q"}});
        Fill(u"u3", {{7, u"q"}});
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(Sorted(rows_), Sorted(Lite((LiteSetup(false) + added).c_str(), u8(query))));
    }
}

// Inner joins only: a chain with a parenthesised join, OR in the ONs and a
// scalar sub-query in the WHERE (the random test's long run stopped on this
// form once).
TEST_F(SqlJoinPaths, AnInnerChainWithAScalarSubqueryInTheWhere) {
    Make(false);
    ExpectEverywhere({
        u"SELECT COALESCE(x2.b, 0), x3.b, x2.s FROM t3 AS x1 INNER JOIN t1 AS x2 ON x1.b = x2.b "
        u"AND x2.s NOT LIKE 'abc' INNER JOIN (t3 AS x3 INNER JOIN t3 AS x4 ON x3.b = x4.b OR "
        u"x4.b = 9) ON x1.f = x4.f OR x2.s = x2.s WHERE x2.s = (SELECT MAX(CAST(y.k AS "
        u"VARCHAR(8))) FROM t3 AS z, t2 AS y WHERE y.a = -1)",
        u"SELECT COALESCE(x2.b, 0), x3.b, x2.s FROM t3 AS x1 INNER JOIN t1 AS x2 ON x1.b = x2.b "
        u"INNER JOIN (t3 AS x3 INNER JOIN t3 AS x4 ON x3.b = x4.b OR x4.b = 9) ON x1.f = x4.f "
        u"OR x2.s = x2.s WHERE x2.s = (SELECT MIN(x5.s) FROM t1 AS x5, t2 AS y WHERE y.a = -1)",
    });
}

// A failed statement in autocommit leaves the session as it was: the next
// query and the next change of an unrelated table run.
TEST_F(SqlJoinPaths, AFailedStatementLeavesTheSessionAsItWas) {
    Make(true);
    for (const char16_t* failing : {
             u"SELECT * FROM nope",
             u"SELECT a.id FROM a LEFT JOIN b ON a.id = b.nope",
             u"SELECT a.id FROM a LEFT JOIN b ON a.id = b.id WHERE CAST(a.v AS INTEGER) = 1",
             u"SELECT x.k FROM e AS x FULL JOIN (p AS y LEFT JOIN e AS z ON y.b = z.k) "
             u"ON x.k = CAST(y.b AS INTEGER) WHERE (SELECT k FROM p) = 1",
             u"INSERT INTO b VALUES (2, 'twice')",
             u"UPDATE b SET id = 3 WHERE id = 2",
             u"INSERT INTO t2 SELECT CAST(v AS INTEGER), 1 FROM a",
         }) {
        SCOPED_TRACE(u8(failing));
        EXPECT_NE(Run(failing), "");
        EXPECT_EQ(Query(u"SELECT a.id, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE b.w IS NULL")
                      .size(),
                  2u);
        EXPECT_EQ(Run(u"INSERT INTO t2 VALUES (7, 7)"), "");
        EXPECT_EQ(Run(u"DELETE FROM t2 WHERE k = 7"), "");
    }
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t2"), (Rows{{"1"}}));
    // Inside an explicit transaction the statement after ROLLBACK runs.
    ASSERT_EQ(Run(u"START TRANSACTION"), "");
    EXPECT_EQ(Run(u"INSERT INTO t2 VALUES (8, 8)"), "");
    EXPECT_NE(Run(u"INSERT INTO b VALUES (2, 'twice')"), "");
    EXPECT_EQ(Run(u"ROLLBACK"), "");
    EXPECT_EQ(Query(u"SELECT a.id, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE b.w IS NULL").size(),
              2u);
    EXPECT_EQ(Run(u"INSERT INTO t2 VALUES (9, 9)"), "");
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t2"), (Rows{{"2"}}));
}

// A derived table inside a sub-query reads a column of the enclosing query:
// it is filled again for each of that query's rows (it was refused, or kept
// the rows of the row it was first filled for), as a plain FROM item, as
// an operand of an inner or outer join, under DISTINCT, grouped, as a set
// operation, two levels down, and reading a table that sits inside an outer
// join of the enclosing query.
TEST_F(SqlJoinPaths, ADerivedTableReadsTheEnclosingQuerysRow) {
    Make(false);
    ExpectEverywhere({
        u"SELECT a.v FROM a WHERE EXISTS (SELECT * FROM (SELECT b.w FROM b WHERE b.id = a.id) "
        u"AS d)",
        u"SELECT a.v FROM a WHERE NOT EXISTS (SELECT * FROM (SELECT DISTINCT a.id AS c FROM t3) "
        u"AS d WHERE d.c = 2)",
        u"SELECT a.v FROM a WHERE NOT EXISTS (SELECT * FROM b AS y JOIN (SELECT DISTINCT a.id "
        u"AS c FROM t3) AS d ON y.id = d.c)",
        u"SELECT a.v, (SELECT COUNT(*) FROM t3 LEFT JOIN (SELECT b.id FROM b WHERE b.id <= "
        u"a.id + 2) AS d ON t3.b < d.id) FROM a",
        u"SELECT p.k, (SELECT MAX(d.c) FROM (SELECT t3.b AS c FROM t3 WHERE t3.b < p.k) AS d "
        u"RIGHT JOIN t2 ON d.c <> t2.k) FROM p",
        u"SELECT p.k FROM p WHERE p.b > (SELECT MIN(d.c) FROM (SELECT t3.b AS c FROM t3 WHERE "
        u"t3.b < p.k) AS d JOIN t2 ON d.c <> t2.k)",
        u"SELECT p.k FROM p WHERE EXISTS (SELECT * FROM (SELECT t1.s, COUNT(*) AS n FROM t1 "
        u"WHERE t1.b < p.k GROUP BY t1.s) AS d WHERE d.n > 0)",
        u"SELECT a.v FROM a WHERE a.id IN (SELECT d.c FROM (SELECT b.id AS c FROM b WHERE b.id "
        u"= a.id + 1 UNION SELECT t2.k AS c FROM t2 WHERE t2.k = a.id + 2) AS d)",
        u"SELECT a.v FROM a WHERE EXISTS (SELECT * FROM (SELECT d1.w FROM (SELECT b.w FROM b "
        u"WHERE b.id = a.id) AS d1) AS d2)",
        u"SELECT a.v, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE EXISTS (SELECT * FROM (SELECT "
        u"t2.k FROM t2 WHERE t2.k > a.id) AS d)",
        u"SELECT u2.k FROM u2 JOIN u3 ON u2.s = u3.s OR u3.a = 2 WHERE EXISTS (SELECT * FROM "
        u"t1 LEFT JOIN (SELECT t3.b FROM t3 WHERE t3.b > u2.k) AS d ON 0 = 1)",
        u"SELECT a.v, p.k FROM a, p WHERE EXISTS (SELECT * FROM (SELECT t3.b FROM t3 WHERE "
        u"t3.b < a.id) AS d LEFT JOIN t2 ON 1 = 1)",
    });
}

// An ON that pairs the same two columns twice joins on every path (the
// merge join's copy of a side was refused "Duplicate column name").
TEST_F(SqlJoinPaths, AnOnPairingTheSameColumnsTwice) {
    Make(false);
    ExpectEverywhere({
        u"SELECT t1.s, t3.b FROM t1 JOIN t3 ON t1.b = t3.b AND t3.b = t1.b",
        u"SELECT d.c1, e.c1 FROM (SELECT b AS c1 FROM t1 WHERE a > -5) AS d JOIN (SELECT 'x' AS "
        u"c1, b AS c3 FROM t3 WHERE b > -5) AS e ON d.c1 = e.c3 AND c3 = d.c1",
        u"SELECT t1.s, t3.b FROM t1 LEFT JOIN t3 ON t1.b = t3.b AND t3.b = t1.b AND t1.a > 0",
    });
}

// A WHERE factor over a USING or NATURAL join's merged column or over one
// operand's columns, applied while the join builds its rows: as the left
// column of an inner or left join, never as one side's of a right or full
// join (the merged column is the right one's there, or either one's), and
// over one operand alone only where every row written from its record keeps
// its values (not the NULL side of an outer join).
TEST_F(SqlJoinPaths, WhereFactorsOverAJoinsMergedAndOwnColumns) {
    Make(false);
    ExpectEverywhere({
        u"SELECT s, u2.k, u3.a FROM u2 LEFT JOIN u3 USING (s) WHERE s > 'b'",
        u"SELECT s, u2.k, u3.a FROM u2 RIGHT JOIN u3 USING (s) WHERE s IS NULL",
        u"SELECT s, u2.k, u3.a FROM u2 RIGHT JOIN u3 USING (s) WHERE s = 'c'",
        u"SELECT s, u2.k, u3.a FROM u2 FULL JOIN u3 USING (s) WHERE s IS NULL",
        u"SELECT k, a, b FROM p NATURAL LEFT JOIN t2 WHERE k > 5 AND b < 0",
        u"SELECT k, a, b FROM t2 NATURAL RIGHT JOIN p WHERE k = 9",
        u"SELECT k, t2.a, p.b FROM t2 RIGHT JOIN p USING (k) WHERE k = 9",
        u"SELECT k, t2.a, p.b FROM t2 FULL JOIN p USING (k) WHERE k > 5",
        u"SELECT k, a, b FROM t2 NATURAL JOIN p WHERE k <> 9",
        u"SELECT u2.k, s, u3.a FROM u2 LEFT JOIN u3 USING (s) WHERE u2.k = 5",
        u"SELECT u2.k, s, u3.a FROM u2 LEFT JOIN u3 USING (s) WHERE u3.a IS NULL",
        u"SELECT u2.k, s, u3.a FROM u2 RIGHT JOIN u3 USING (s) WHERE u3.a > 1",
        u"SELECT u2.k, s, u3.a FROM u2 RIGHT JOIN u3 USING (s) WHERE u2.k IS NULL",
        u"SELECT s, u2.k, u3.a FROM u2 JOIN u3 USING (s) WHERE u2.k > 5 AND u3.a IS NULL",
        // The merged column of a full join as the left operand's column of
        // a left join over it, and a column an enclosing join merges.
        u"SELECT COALESCE(s, 'z'), k FROM u2 AS x NATURAL FULL JOIN u2 AS y LEFT JOIN u2 AS z "
        u"USING (k, s) WHERE k = (-k) OR k > 5",
        u"SELECT COALESCE(s, 'z'), k FROM u2 AS x NATURAL FULL JOIN u2 AS y LEFT JOIN u2 AS z "
        u"USING (k, s) WHERE k IS NULL",
        u"SELECT k, x.s, p.b FROM (u2 AS x JOIN u3 AS y ON x.s = y.s) LEFT JOIN p USING (k) "
        u"WHERE k > 5",
        u"SELECT k, x.s, p.b FROM (u2 AS x JOIN u3 AS y ON x.s = y.s) RIGHT JOIN p USING (k) "
        u"WHERE k > 5",
    });
}

// A derived table sees the enclosing queries, not the FROM items beside it
// (this dialect has no LATERAL): both peers refuse these too.
TEST_F(SqlJoinPaths, ADerivedTableDoesNotSeeTheItemsBesideIt) {
    Make(false);
    for (const char16_t* query : {
             u"SELECT * FROM a, (SELECT a.id FROM t3) AS d",
             u"SELECT * FROM a JOIN (SELECT a.id AS c FROM t3) AS d ON d.c = a.id",
             u"SELECT p.k FROM p WHERE EXISTS (SELECT * FROM t2, (SELECT t2.k FROM t3) AS d)",
         }) {
        SCOPED_TRACE(u8(query));
        EXPECT_NE(Run(query), "");
        EXPECT_EQ(Query(u"SELECT COUNT(*) FROM p"), (Rows{{"2"}}));
    }
}

// A view over a join reads as its query does on every path its join may
// take, over tables with and without indices: outer joins of every kind, a
// chain, a parenthesised join, USING, derived tables, a view over views, and
// views joined outer to tables and to each other. An outer join in a view
// wrote its first column alone.
TEST_F(SqlJoinPaths, ViewsOverJoinsAnswerAsTheirQueries) {
    Make(false);
    const std::vector<const char*> views = {
        "CREATE VIEW vl AS SELECT a.id, a.v, b.w FROM a LEFT JOIN b ON a.id = b.id",
        "CREATE VIEW vr AS SELECT a.v, b.id, b.w FROM a RIGHT JOIN b ON a.id = b.id",
        "CREATE VIEW vf AS SELECT t1.a, t1.s, t3.b FROM t1 FULL JOIN t3 ON t1.b = t3.b AND t3.f > 1",
        "CREATE VIEW vc AS SELECT x.a, y.k, z.b FROM t1 AS x LEFT JOIN t2 AS y ON x.a = y.k "
        "RIGHT JOIN t3 AS z ON x.b = z.b",
        "CREATE VIEW vu AS SELECT k, s, a FROM u2 LEFT JOIN u3 USING (s)",
        "CREATE VIEW vp AS SELECT x192.k, x193.b FROM p AS x192 LEFT JOIN (e AS x191 RIGHT JOIN "
        "e AS x193 ON x191.k = x193.k) ON x192.b = x193.k",
        "CREATE VIEW vd AS SELECT d.k, g.c FROM (SELECT k, b FROM p) AS d LEFT JOIN (SELECT b, "
        "COUNT(*) AS c FROM t1 GROUP BY b) AS g ON d.k = g.b + 10",
        "CREATE VIEW vv AS SELECT vl.id, vl.w, vr.v FROM vl FULL JOIN vr ON vl.w = vr.w",
    };
    for (const char* view : views) {
        ASSERT_EQ(Run(qxUtf8ToUtf16(view)), "") << view;
    }
    ExpectEverywhere(
        {
            u"SELECT * FROM vl",
            u"SELECT w FROM vl WHERE id IS NOT NULL",
            u"SELECT v, COUNT(w) FROM vl GROUP BY v",
            u"SELECT * FROM vr",
            u"SELECT v FROM vr WHERE id > 3 ORDER BY v",
            u"SELECT * FROM vf",
            u"SELECT s FROM vf",
            u"SELECT * FROM vc",
            u"SELECT k FROM vc WHERE a IS NULL",
            u"SELECT * FROM vu",
            u"SELECT * FROM vp",
            u"SELECT * FROM vd",
            u"SELECT * FROM vv",
            u"SELECT b.id, vl.v FROM b LEFT JOIN vl ON b.id = vl.id",
            u"SELECT vf.a, u3.s FROM vf FULL JOIN u3 ON vf.a = u3.a",
            u"SELECT vl.v, vr.w FROM vl RIGHT JOIN vr ON vl.id = vr.id",
        },
        views);
}

// Grouped and DISTINCT derived tables as operands of chains of three or
// more items with an outer join, their columns read by the WHERE and by a
// later ON, nested and parenthesised, over empty tables and with rows, with
// indices and without: SQLite's rows on every path. Binding a column of such
// a table had its query run again (the enclosing join's refresh marks it
// stale), and a grouped or DISTINCT run made a new table and freed the one
// the join already held: a crash, or the column refused.
TEST_F(SqlJoinPaths, GroupedAndDistinctDerivedTablesInOuterChains) {
    const char* const tables[] = {
        "CREATE TABLE g0 (k INTEGER, b INTEGER, s VARCHAR(20), a INTEGER)",
        "CREATE TABLE g1 (k INTEGER, g FLOAT, f FLOAT, a INTEGER, s VARCHAR(20))",
        "CREATE TABLE g2 (k INTEGER, b INTEGER)",
    };
    const char* const rows[] = {
        "INSERT INTO g0 VALUES (1, 1, 'a', 1), (2, 2, 'b', 2), (3, NULL, 'a', NULL), "
        "(NULL, 2, NULL, 3), (2, 1, 'c', 1)",
        "INSERT INTO g1 VALUES (1, 0.5, 1, 1, 'a'), (2, 1, 2.5, 2, 'b'), (2, NULL, 2.5, NULL, 'a'), "
        "(NULL, 1, NULL, 1, NULL), (4, 3, 1, 2, 'c')",
        "INSERT INTO g2 VALUES (1, 2), (2, 1), (3, 3), (NULL, 1)",
    };
    const char* const indices[] = {"CREATE INDEX g0_b ON g0 (b)", "CREATE INDEX g1_k ON g1 (k)",
                                   "CREATE INDEX g2_k ON g2 (k)"};
    const char16_t* const queries[] = {
        // The two crashes as they were found, and the form refused.
        u"SELECT x21.a FROM g1 AS x21 RIGHT JOIN (g0 AS x22 CROSS JOIN g1 AS x23 CROSS JOIN "
        u"(SELECT x24.s AS c1, COUNT(*) AS c2 FROM g1 AS x24 GROUP BY x24.s) AS d25) ON x21.a = "
        u"x22.b WHERE COALESCE(d25.c2, x23.a) <> 1",
        u"SELECT x198.s FROM g0 AS x197 LEFT JOIN g0 AS x198 ON x197.k = x198.k LEFT OUTER JOIN "
        u"(SELECT x199.f AS c1, COUNT(*) AS c2 FROM g1 AS x199 GROUP BY x199.f) AS d200 ON "
        u"x198.b = d200.c2 LEFT OUTER JOIN g1 AS x201 ON x198.b = x201.k AND d200.c1 > x201.f "
        u"WHERE d200.c2 IS NULL",
        u"SELECT x.k, d.c1, d.c2, e.c2 FROM g0 AS x JOIN g1 AS y ON x.k = y.k LEFT JOIN (SELECT "
        u"DISTINCT z.b AS c1, z.k AS c2 FROM g0 AS z) AS d ON x.b = d.c1 LEFT JOIN (SELECT w.k "
        u"AS c1, COUNT(*) AS c2 FROM g1 AS w GROUP BY w.k) AS e ON d.c2 = e.c1 WHERE d.c2 IS NULL",
        u"SELECT x.k, d.c2 FROM g0 AS x LEFT JOIN g2 AS y ON x.k = y.k LEFT JOIN (SELECT DISTINCT "
        u"z.b AS c1, z.k AS c2 FROM g0 AS z) AS d ON y.b = d.c1 LEFT JOIN (SELECT w.k AS c1, "
        u"COUNT(*) AS c2 FROM g1 AS w GROUP BY w.k) AS e ON x.k = e.c1 WHERE d.c2 > 1",
        // Each outer kind, the derived table last or first.
        u"SELECT x.k, d.c2 FROM g0 AS x JOIN g2 AS y ON x.k = y.k LEFT JOIN (SELECT w.k AS c1, "
        u"SUM(w.a) AS c2 FROM g1 AS w GROUP BY w.k) AS d ON y.b = d.c1 WHERE d.c2 IS NOT NULL",
        u"SELECT x.k, d.c2 FROM g0 AS x JOIN g2 AS y ON x.k = y.k RIGHT JOIN (SELECT w.k AS c1, "
        u"SUM(w.a) AS c2 FROM g1 AS w GROUP BY w.k) AS d ON y.b = d.c1 WHERE d.c2 > 1 OR x.k IS "
        u"NULL",
        u"SELECT x.k, d.c2 FROM g0 AS x LEFT JOIN g2 AS y ON x.k = y.k FULL JOIN (SELECT w.k AS "
        u"c1, COUNT(*) AS c2 FROM g1 AS w GROUP BY w.k) AS d ON y.b = d.c1 WHERE COALESCE(d.c2, "
        u"0) <> 1",
        u"SELECT x.k, d.c1 FROM g0 AS x FULL JOIN g2 AS y ON x.k = y.k FULL JOIN (SELECT DISTINCT "
        u"w.s AS c1 FROM g1 AS w) AS d ON x.s = d.c1 WHERE d.c1 IS NULL OR d.c1 <> 'b'",
        u"SELECT d.c1, x.k FROM (SELECT DISTINCT w.k AS c1 FROM g1 AS w) AS d LEFT JOIN g0 AS x "
        u"ON d.c1 = x.k LEFT JOIN g2 AS y ON x.b = y.k WHERE d.c1 > 1",
        u"SELECT d.c1, d.c2, x.k FROM (SELECT w.s AS c1, MAX(w.k) AS c2 FROM g1 AS w GROUP BY "
        u"w.s) AS d RIGHT JOIN g0 AS x ON d.c1 = x.s LEFT JOIN g2 AS y ON d.c2 = y.k WHERE y.b IS "
        u"NULL",
        // Its columns in the ON of a later join.
        u"SELECT x.k, y.b FROM g0 AS x LEFT JOIN (SELECT w.k AS c1, COUNT(*) AS c2 FROM g1 AS w "
        u"GROUP BY w.k) AS d ON x.k = d.c1 LEFT JOIN g2 AS y ON y.k = d.c2 AND d.c1 > 0",
        u"SELECT x.k, y.b FROM g0 AS x LEFT JOIN (SELECT DISTINCT w.k AS c1, w.a AS c2 FROM g1 "
        u"AS w) AS d ON x.k = d.c1 FULL JOIN g2 AS y ON y.k = d.c2 WHERE d.c2 IS NULL",
        // Parenthesised joins holding it.
        u"SELECT x.k, d.c2 FROM g0 AS x LEFT JOIN (g2 AS y JOIN (SELECT w.k AS c1, COUNT(*) AS "
        u"c2 FROM g1 AS w GROUP BY w.k) AS d ON y.k = d.c1) ON x.b = y.b WHERE d.c2 IS NULL OR "
        u"d.c2 > 1",
        u"SELECT x.k, d.c1 FROM g0 AS x RIGHT JOIN (g2 AS y LEFT JOIN (SELECT DISTINCT w.s AS c1, "
        u"w.k AS c2 FROM g1 AS w) AS d ON y.k = d.c2) ON x.k = y.b WHERE d.c1 <> 'a'",
        u"SELECT x.k, d.c2, e.c1 FROM g0 AS x FULL JOIN ((SELECT w.k AS c1, COUNT(*) AS c2 FROM "
        u"g1 AS w GROUP BY w.k) AS d CROSS JOIN (SELECT DISTINCT v.b AS c1 FROM g2 AS v) AS e) ON "
        u"x.k = d.c1 AND x.b = e.c1 WHERE d.c2 IS NOT NULL",
        // Two grouped ones; an aggregate without GROUP BY; a HAVING.
        u"SELECT d.c1, e.c2 FROM (SELECT w.k AS c1, COUNT(*) AS c2 FROM g1 AS w GROUP BY w.k) AS "
        u"d LEFT JOIN (SELECT v.b AS c1, COUNT(*) AS c2 FROM g2 AS v GROUP BY v.b) AS e ON d.c1 = "
        u"e.c1 LEFT JOIN g0 AS x ON x.k = e.c2 WHERE e.c2 IS NULL OR d.c2 = 2",
        u"SELECT x.k, d.c1 FROM g0 AS x LEFT JOIN g2 AS y ON x.k = y.k LEFT JOIN (SELECT COUNT(*) "
        u"AS c1 FROM g1 AS w) AS d ON y.b < d.c1 WHERE d.c1 IS NOT NULL",
        u"SELECT x.k, d.c2 FROM g0 AS x LEFT JOIN g2 AS y ON x.k = y.k LEFT JOIN (SELECT w.k AS "
        u"c1, COUNT(*) AS c2 FROM g1 AS w GROUP BY w.k HAVING COUNT(*) > 1) AS d ON y.k = d.c1 "
        u"WHERE d.c2 IS NULL",
    };
    for (const bool filled : {false, true}) {
        std::string setup;
        for (const char* statement : tables) {
            ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
            setup += std::string(statement) + ";";
        }
        if (filled)
            for (const char* statement : rows) {
                ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
                setup += std::string(statement) + ";";
            }
        for (const bool indexed : {false, true}) {
            SCOPED_TRACE(std::string(filled ? "with rows" : "empty") +
                         (indexed ? ", with indices" : ", without indices"));
            if (indexed)
                for (const char* statement : indices) {
                    ASSERT_EQ(Run(qxUtf8ToUtf16(statement)), "") << statement;
                    setup += std::string(statement) + ";";
                }
            for (const char16_t* query : queries) {
                const Rows expected = Sorted(Lite(setup.c_str(), u8(query)));
                for (const char16_t* path : kPaths) {
                    const std::u16string text = std::u16string(path) + query;
                    SCOPED_TRACE(u8(text));
                    EXPECT_EQ(Sorted(Query(text)), expected);
                }
            }
        }
        for (const char* table : {"g0", "g1", "g2"}) {
            ASSERT_EQ(Run(qxUtf8ToUtf16(std::string("DROP TABLE ") + table)), "");
        }
    }
}

// A long chain of tables joined by equalities (more tables than are placed
// by their relations, fewer than SQLite joins): every table holds 1 and 2,
// a few a value of their own; every path gives the values all share, with
// and without indices on every other table. Planning such a chain once took
// time growing with the fourth power of its length.
TEST_F(SqlJoinPaths, ALongChainOfEqualitiesGivesTheValuesEveryTableHolds) {
    constexpr int kTables = 24;
    const auto name = [](int aTable) { return u"c" + qxUtf8ToUtf16(std::to_string(aTable)); };
    std::u16string from, where;
    for (int t = 0; t < kTables; ++t) {
        ASSERT_EQ(Run(u"CREATE TABLE " + name(t) + u" (a INTEGER, n INTEGER)"), "");
        ASSERT_EQ(Run(u"INSERT INTO " + name(t) + u" VALUES (1, " +
                      qxUtf8ToUtf16(std::to_string(t)) + u"), (2, 0)" +
                      (t % 5 == 0 ? u", (" + qxUtf8ToUtf16(std::to_string(t + 3)) + u", 1)"
                                  : u"")),
                  "");
        from += (t ? u", " : u"") + name(t);
        if (t)
            where += (t > 1 ? u" AND " : u"") + name(t - 1) + u".a = " + name(t) + u".a";
    }
    const std::u16string last = name(kTables - 1);
    struct Case {
        std::u16string query;
        Rows rows;
    };
    const Case cases[] = {
        {u"SELECT c0.a, " + last + u".a FROM " + from + u" WHERE " + where,
         {{"1", "1"}, {"2", "2"}}},
        {u"SELECT c0.a, c7.n FROM " + from + u" WHERE " + where + u" AND c9.a > 1", {{"2", "0"}}},
        {u"SELECT COUNT(*), SUM(" + last + u".n) FROM " + from + u" WHERE " + where,
         {{"2", std::to_string(kTables - 1)}}},
        // A constant for the last table, read first where its equality places it.
        {u"SELECT c5.n FROM " + from + u" WHERE " + where + u" AND " + last + u".a = 1",
         {{"5"}}},
    };
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with indices" : "without indices");
        for (int t = 1; indexed && t < kTables; t += 2) {
            ASSERT_EQ(Run(u"CREATE INDEX " + name(t) + u"_a ON " + name(t) + u" (a)"), "");
        }
        for (const Case& c : cases)
            for (const char16_t* path : kPaths) {
                const std::u16string text = std::u16string(path) + c.query;
                SCOPED_TRACE(u8(text));
                EXPECT_EQ(Sorted(Query(text)), c.rows);
            }
    }
}

} // namespace qxsqlJoinPaths_test

// A SELECT as the sub-query of EXISTS, IN, MATCH, ALL/ANY and scalar factors, run
// through Prepare and Exec.
#include <atomic>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllTimeout.h"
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
        "SELECT DISTINCT a FROM t WHERE EXISTS (SELECT DISTINCT b FROM t ORDER BY b)",
        // IN: a key search in the sorted copy; NULL rows and duplicates.
        "SELECT a, b FROM t WHERE a IN (SELECT a FROM t WHERE b = 'x')",
        "SELECT a, b FROM t WHERE b IN (SELECT b FROM t WHERE a >= 2)",
        "SELECT a FROM t WHERE a IN (SELECT v FROM e)",
        "SELECT a FROM t WHERE a NOT IN (SELECT a FROM t WHERE a > 1 AND a IS NOT NULL)",
        // A NULL a: NOT IN over no rows holds, IN over no rows fails.
        "SELECT a, b FROM t WHERE a NOT IN (SELECT v FROM e)",
        "SELECT a, b FROM t WHERE NOT (a IN (SELECT v FROM e))",
        "SELECT o.a, o.b FROM t AS o WHERE o.a NOT IN "
        "(SELECT i.a FROM t AS i WHERE i.b = o.b AND i.a IS NOT NULL AND i.a > 1)",
        "SELECT a FROM t WHERE a IN (SELECT DISTINCT a FROM t ORDER BY a)",
        "SELECT a FROM t WHERE a IN (SELECT a + 1 FROM t)",
        "SELECT a, b FROM t WHERE a IN (SELECT a FROM t WHERE (b IS NOT NULL))",
        // Correlated IN: scanned again for every outer row.
        "SELECT o.a, o.b FROM t AS o WHERE o.b IN (SELECT i.b FROM t AS i WHERE i.a > o.a)",
    };
    for (const char* query : queries) {
        Rows ours = Query(qxUtf8ToUtf16(query));
        Rows lite = Lite(kLite, query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << query;
    }
    // TOP picks the sub-query's rows in its order before IN searches them.
    Rows rows = Query(u"SELECT a, b FROM t WHERE a IN (SELECT TOP 2 a FROM t ORDER BY a)");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, Lite(kLite, "SELECT a, b FROM t WHERE a IN "
                                "(SELECT a FROM t ORDER BY a LIMIT 2) ORDER BY a, b"));
    // By hand: NULL comes first in either direction, so TOP 2 ... DESC
    // picks NULL and 3.
    EXPECT_EQ(Query(u"SELECT a, b FROM t WHERE a IN (SELECT TOP 2 a FROM t ORDER BY a DESC)"),
              (Rows{{"3", "x"}}));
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
        // A NULL value: ALL over no rows holds and ANY over no rows fails,
        // whatever the value; over some rows the answer is unknown.
        {u"NULLIF(k, 3) > ALL (SELECT v FROM e)", "TRUE"},
        {u"NULLIF(k, 3) = ALL (SELECT x FROM v3 WHERE x > 9)", "TRUE"},
        {u"NULLIF(k, 3) > ALL (SELECT x FROM v3)", "NULL"},
        {u"NULLIF(k, 3) > ANY (SELECT v FROM e)", "FALSE"},
        {u"NULLIF(k, 3) = ANY (SELECT x FROM v12)", "NULL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Truth(c.condition), c.truth) << qxUtf16ToUtf8(c.condition);
}

TEST_F(SqlSelectSubquery, InAndMatchAnswerByTheValueAndTheColumn) {
    struct Case {
        const char16_t* condition;
        const char* truth;
    };
    const Case cases[] = {
        {u"k IN (SELECT x FROM v3)", "TRUE"},
        {u"k IN (SELECT x FROM v12)", "FALSE"},
        // The sub-query answers false; the predicate makes a NULL x unknown,
        // but over no rows, where no value is in the set: IN is FALSE and
        // NOT IN TRUE, as ALL and ANY answer over no rows.
        {u"NULL IN (SELECT x FROM v3)", "NULL"},
        {u"NULL NOT IN (SELECT x FROM v3)", "NULL"},
        {u"NULLIF(k, 3) NOT IN (SELECT x FROM v3 WHERE x IS NOT NULL)", "NULL"},
        {u"NULLIF(k, 3) IN (SELECT v FROM e)", "FALSE"},
        {u"NULLIF(k, 3) NOT IN (SELECT v FROM e)", "TRUE"},
        {u"NULL NOT IN (SELECT x FROM v3 WHERE x > 9)", "TRUE"},
        {u"NOT (NULLIF(k, 3) IN (SELECT x FROM v12 WHERE x > 5))", "TRUE"},
        {u"k IN (SELECT v FROM e)", "FALSE"},
        // The column cannot hold 3.5 exactly: no key search finds 3.
        {u"3.5 IN (SELECT x FROM v3)", "FALSE"},
        {u"k IN (SELECT 3.0 FROM v3)", "TRUE"},
        {u"k IN (SELECT x + 0.5 FROM v3)", "FALSE"},
        // MATCH: a NULL value matches; UNIQUE asks for exactly one row.
        {u"k MATCH (SELECT x FROM v3)", "TRUE"},
        {u"k MATCH UNIQUE (SELECT x FROM v3)", "TRUE"},
        {u"2 MATCH (SELECT a FROM t)", "TRUE"},
        {u"2 MATCH UNIQUE (SELECT a FROM t)", "FALSE"},
        {u"5 MATCH (SELECT a FROM t)", "FALSE"},
        {u"NULL MATCH UNIQUE (SELECT a FROM t)", "TRUE"},
        {u"3.5 MATCH (SELECT x FROM v3)", "FALSE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Truth(c.condition), c.truth) << qxUtf16ToUtf8(c.condition);
    EXPECT_TRUE(Fails(u"SELECT k FROM one WHERE k IN (SELECT x, x FROM v3)",
                      "Error in IN clause: Single-column query expected"));
}

// Hostile sizes: an IN list of 50,000 literals and an IN sub-query of
// 50,000 rows over tables of 10,000 rows, with and without an index.
TEST_F(SqlSelectSubquery, LongInListsAndSubQueries) {
    constexpr int kRows = 10000;
    Table(u"keyed", {{u"id", qxtInt32}}, {0});
    Table(u"plain", {{u"id", qxtInt32}});
    Table(u"many", {{u"k", qxtInt32}});
    std::vector<std::vector<TqxVariant>> rows;
    for (int i = 0; i < kRows; ++i)
        rows.push_back({TqxVariant(int32_t(i))});
    Fill(u"keyed", rows);
    Fill(u"plain", rows);
    rows.clear();
    for (int i = 0; i < 50000; ++i)
        rows.push_back({TqxVariant(int32_t(i * 3))});
    Fill(u"many", rows);
    std::u16string list;
    for (int i = 0; i < 50000; ++i)
        list += (i ? u"," : u"") + qxIntToStr(i * 3);
    // Every third id below 10,000 matches.
    const std::string matching = std::to_string((kRows + 2) / 3);
    EXPECT_EQ(Query(u"SELECT COUNT(id) FROM keyed WHERE id IN (" + list + u")"),
              Rows{{matching}});
    // Over the index only the matching records are read.
    EXPECT_EQ(RecordsRead(), (kRows + 2) / 3);
    EXPECT_EQ(Query(u"SELECT COUNT(id) FROM plain WHERE id NOT IN (" + list + u")"),
              Rows{{std::to_string(kRows - (kRows + 2) / 3)}});
    EXPECT_EQ(Query(u"SELECT COUNT(id) FROM plain WHERE id IN (SELECT k FROM many)"),
              Rows{{matching}});
    EXPECT_EQ(Query(u"SELECT COUNT(id) FROM keyed WHERE id IN (SELECT k FROM many)"),
              Rows{{matching}});
}

// Hostile: an IN list of 50,000 literals over 100,000 rows without an index
// ends, and a run leaves the engine allocator's use where it was (the list
// and the rows read are not kept).
TEST_F(SqlSelectSubquery, ALongInListOverManyRowsEndsWithBoundedMemory) {
    Table(u"d10", {{u"d", qxtInt32}});
    Fill(u"d10", {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}});
    Table(u"big", {{u"id", qxtInt32}});
    ASSERT_EQ(Run(u"INSERT INTO big SELECT p.d + 10 * q.d + 100 * r.d + 1000 * s.d + 10000 * u.d "
                  u"FROM d10 AS p, d10 AS q, d10 AS r, d10 AS s, d10 AS u"),
              "");
    std::u16string list;
    for (int i = 0; i < 50000; ++i)
        list += (i ? u"," : u"") + qxIntToStr(i * 3);
    const std::u16string query = u"SELECT COUNT(id) FROM big WHERE id IN (" + list + u")";
    ASSERT_EQ(Prepare(query), "");
    const auto used = [] {
        qxMemoryCleanupNow();
        TqxMemoryStatus status{};
        qxGetMemoryStatus(status);
        return status.msUsed;
    };
    ASSERT_EQ(Exec(), "");
    EXPECT_EQ(rows_, Rows{{"33334"}});
    EXPECT_EQ(RecordsRead(), 100000);
    const uint64_t before = used();
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(rows_, Rows{{"33334"}});
    }
    const uint64_t after = used();
    EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;
}

// The program's IN sub-queries as it writes them, over its tables (named
// without their files' extension): an institution in a role twice, one
// without id, a role of no institution, an empty role.
TEST_F(SqlSelectSubquery, TheProgramsInSubQueriesGiveSQLitesRows) {
    Table(u"instytucje", {{u"id", qxtInt32}, {u"nazwa_1", qxtWideString}});
    Fill(u"instytucje", {{1, u"Politechnika Łódzka"}, {2, u"Wydział Chemiczny"}, {3, u"Żak"},
                         {{}, u"bez id"}});
    Table(u"rola_instytucji", {{u"instytucje_id", qxtInt32}, {u"rola", qxtWideString}});
    Fill(u"rola_instytucji", {{1, u"nadająca stopień"}, {2, u"wykonująca"}, {2, u"wykonująca"},
                              {3, u""}, {9, u"wykonująca"}, {{}, u"nadająca stopień"}});
    const char* setup =
        "CREATE TABLE \"instytucje\"(id INTEGER, nazwa_1 TEXT);"
        "INSERT INTO \"instytucje\" VALUES (1,'Politechnika Łódzka'),"
        "(2,'Wydział Chemiczny'),(3,'Żak'),(NULL,'bez id');"
        "CREATE TABLE \"rola_instytucji\"(instytucje_id INTEGER, rola TEXT);"
        "INSERT INTO \"rola_instytucji\" VALUES (1,'nadająca stopień'),(2,'wykonująca'),"
        "(2,'wykonująca'),(3,''),(9,'wykonująca'),(NULL,'nadająca stopień');";
    const char* const queries[] = {
        "select * from \"instytucje\" where id in (select instytucje_id from "
        "\"rola_instytucji\" where rola='nadająca stopień')",
        "select * from \"instytucje\" where id in (select instytucje_id from "
        "\"rola_instytucji\" where rola='')",
        "select * from  \"instytucje\" where id in (select instytucje_id from "
        "\"rola_instytucji\" where rola='wykonująca')",
    };
    for (const char* query : queries) {
        Rows ours = Query(qxUtf8ToUtf16(query));
        Rows lite = Lite(setup, query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << query;
    }
}

// A sub-query that depends on no row is built once per run of the statement,
// however deep it lies: a correlated query around it, run again for every
// outer row and planned again each time, keeps its result. Each build of a
// SELECT with a fresh row builder writes its text after "Processing row
// build on behalf of" in the statement log.
TEST_F(SqlSelectSubquery, AnIndependentSubQueryIsBuiltOncePerRunHoweverDeep) {
    const char* const queries[] = {
        "SELECT o.a FROM t AS o WHERE o.a IN (SELECT i.a FROM t AS i WHERE i.a >= o.a AND "
        "i.a IN (SELECT x FROM v3 WHERE x IN (SELECT x FROM v12 WHERE x > 0 OR x < 3)))",
        "SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE a IN (SELECT x FROM v3 WHERE x IN "
        "(SELECT x + 1 FROM v12)))",
    };
    const char* setup = "CREATE TABLE t(a INTEGER, b TEXT);"
                        "INSERT INTO t VALUES (1,'x'),(2,NULL),(NULL,'y'),(2,'x'),(3,'x');"
                        "CREATE TABLE v3(x INTEGER); INSERT INTO v3 VALUES (3),(NULL),(4);"
                        "CREATE TABLE v12(x INTEGER); INSERT INTO v12 VALUES (1),(NULL),(2);";
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        Rows ours = Query(u"#L+ " + qxUtf8ToUtf16(query));
        Rows lite = Lite(setup, query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite);
        // The statement log follows the records read in the reply.
        RecordsRead();
        int32_t count = 0;
        reply_->ReadBuffer(&count, 4);
        std::vector<std::u16string> log;
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            reply_->ReadBuffer(&length, 4);
            std::string bytes(size_t(length), '\0');
            reply_->ReadBuffer(bytes.data(), length);
            log.push_back(qxStringToWideString(bytes));
        }
        int builds3 = 0, builds12 = 0;
        for (size_t i = 1; i < log.size(); ++i)
            if (log[i - 1].find(u"Processing row build on behalf of") != std::u16string::npos) {
                // The enclosing queries' texts hold the nested ones.
                const bool outer = log[i].find(u"FROM t") != std::u16string::npos;
                builds3 += !outer && log[i].find(u"FROM v3") != std::u16string::npos;
                builds12 += !outer && log[i].find(u"FROM v3") == std::u16string::npos &&
                            log[i].find(u"FROM v12") != std::u16string::npos;
            }
        EXPECT_EQ(builds3, 1);
        EXPECT_EQ(builds12, 1);
    }
}

// A correlated sub-query that reads one table of a cross product runs once
// for each row of that table, wherever the table stands in FROM: the
// nested loop reads the tables it depends on outermost (it ran once for
// every row of the whole product when that table was read innermost).
// It keeps its binding and plan from one outer row to the next: the plan
// log shows its build once, its build serials one run per row of t.
TEST_F(SqlSelectSubquery, ACorrelatedSubQueryOfOneTableOfAProductRunsOncePerRowOfIt) {
    const char* const queries[] = {
        "SELECT o.a, x.x, y.x FROM t AS o, v3 AS x, v12 AS y WHERE "
        "NOT EXISTS (SELECT * FROM one WHERE one.k < o.a)",
        "SELECT o.a, x.x, y.x FROM v3 AS x, t AS o, v12 AS y WHERE "
        "NOT EXISTS (SELECT * FROM one WHERE one.k < o.a) AND x.x > 3",
        "SELECT o.a, x.x, y.x FROM v3 AS x, v12 AS y, t AS o WHERE y.x = 2 AND "
        "NOT EXISTS (SELECT * FROM one WHERE one.k < o.a)",
        "SELECT o.a, COUNT(*) FROM v3 AS x, v12 AS y, t AS o WHERE "
        "NOT EXISTS (SELECT * FROM one WHERE one.k < o.a) AND x.x = y.x + 2 GROUP BY o.a",
    };
    const char* setup = "CREATE TABLE t(a INTEGER, b TEXT);"
                        "INSERT INTO t VALUES (1,'x'),(2,NULL),(NULL,'y'),(2,'x'),(3,'x');"
                        "CREATE TABLE one(k INTEGER); INSERT INTO one VALUES (3);"
                        "CREATE TABLE v3(x INTEGER); INSERT INTO v3 VALUES (3),(NULL),(4);"
                        "CREATE TABLE v12(x INTEGER); INSERT INTO v12 VALUES (1),(NULL),(2);";
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        Rows ours = Query(u"#L+ " + qxUtf8ToUtf16(query));
        Rows lite = Lite(setup, query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite);
        RecordsRead();
        int32_t count = 0;
        reply_->ReadBuffer(&count, 4);
        std::vector<std::u16string> log;
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            reply_->ReadBuffer(&length, 4);
            std::string bytes(size_t(length), '\0');
            reply_->ReadBuffer(bytes.data(), length);
            log.push_back(qxStringToWideString(bytes));
        }
        int planned = 0;
        for (size_t i = 1; i < log.size(); ++i)
            planned += log[i - 1].find(u"Processing row build on behalf of") !=
                           std::u16string::npos &&
                       log[i].find(u"SELECT one.k FROM one") != std::u16string::npos;
        EXPECT_EQ(planned, 1);
        // Every build takes the next serial: the outer query's comes first,
        // then the sub-query's runs, the last one's serial kept. It runs
        // once for each value of o.a (1, 2, NULL, 3): the second row of 2,
        // not next to the first, is answered as the first was.
        const std::vector<TqxSqlSELECT*> selects = Selects();
        ASSERT_EQ(selects.size(), 2u);
        EXPECT_EQ(selects[1]->fBuildSerial - selects[0]->fBuildSerial, 4u);
    }
}

// An IN sub-query over a table with an index on its column and one on the
// column its WHERE ranges: the WHERE reads the rows in the other index's
// order, and each outer row is still given once (twice when the DISTINCT of
// the sub-query took them for its column's order).
TEST_F(SqlSelectSubquery, AnInSubQueryRangedThroughAnotherIndexGivesEachRowOnce) {
    Table(u"u", {{u"pk", qxtInt32}, {u"a", qxtInt32}, {u"b", qxtInt32}, {u"c", qxtInt32}}, {},
          {{1}, {2}, {3}});
    Fill(u"u", {{1, 5, 5, 1}, {2, 5, 7, 2}, {3, 7, 5, 3}, {4, 6, 5, 9}, {5, 5, 6, 1}, {6, 8, {}, 2}});
    const char* setup = "CREATE TABLE u(pk INTEGER, a INTEGER, b INTEGER, c INTEGER);"
                        "INSERT INTO u VALUES (1,5,5,1),(2,5,7,2),(3,7,5,3),(4,6,5,9),(5,5,6,1),"
                        "(6,8,NULL,2);";
    const char* const queries[] = {
        "SELECT pk FROM u WHERE a IN (SELECT b FROM u WHERE c < 5)",
        "SELECT pk FROM u WHERE a IN (SELECT b FROM u WHERE c BETWEEN 1 AND 3)",
        "SELECT pk FROM u WHERE a IN (SELECT b FROM u WHERE c + 0 < 5)",
        "SELECT pk FROM u WHERE a IN (SELECT b FROM u WHERE c < 5 AND b IN (SELECT a FROM u))",
        "SELECT pk FROM u WHERE a NOT IN (SELECT b FROM u WHERE c < 5 AND b IS NOT NULL)",
    };
    for (const char* query : queries) {
        Rows ours = Query(qxUtf8ToUtf16(query));
        Rows lite = Lite(setup, query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << query;
    }
}

// An IN sub-query whose rows come unsorted, with repeats and NULLs, looked up
// value by value through an index of the outer table: each row once, and in
// the index's order where ORDER BY takes it from there.
TEST_F(SqlSelectSubquery, AnInSubQuerysUnsortedValuesRangeTheIndexInOrderEachOnce) {
    Table(u"w", {{u"pk", qxtInt32}, {u"a", qxtInt32}, {u"s", qxtWideString}}, {}, {{1}, {2}});
    Fill(u"w", {{1, 5, u"b"},
                {2, 3, u"B"},
                {3, 9, u"a"},
                {4, 1, {}},
                {5, 7, u"c"},
                {6, 5, u"ab"},
                {7, {}, u"b"},
                {8, 3, u"a"}});
    Table(u"v", {{u"x", qxtInt32}, {u"t", qxtWideString}});
    Fill(u"v", {{9, u"c"},
                {3, u"b"},
                {{}, {}},
                {5, u"a"},
                {3, u"B"},
                {9, u"b"},
                {{}, u"c"},
                {5, u"zz"},
                {2, u"a"}});
    const char* setup = "CREATE TABLE w(pk INTEGER, a INTEGER, s TEXT);"
                        "INSERT INTO w VALUES (1,5,'b'),(2,3,'B'),(3,9,'a'),(4,1,NULL),(5,7,'c'),"
                        "(6,5,'ab'),(7,NULL,'b'),(8,3,'a');"
                        "CREATE TABLE v(x INTEGER, t TEXT);"
                        "INSERT INTO v VALUES (9,'c'),(3,'b'),(NULL,NULL),(5,'a'),(3,'B'),(9,'b'),"
                        "(NULL,'c'),(5,'zz'),(2,'a');";
    const char* const queries[] = {
        "SELECT pk, a FROM w WHERE a IN (SELECT x FROM v) ORDER BY a, pk",
        "SELECT pk, a FROM w WHERE a IN (SELECT x FROM v) ORDER BY a DESC, pk DESC",
        "SELECT a FROM w WHERE a IN (SELECT x FROM v) ORDER BY a",
        "SELECT a FROM w WHERE a IN (SELECT x FROM v) ORDER BY a DESC",
        "SELECT pk, s FROM w WHERE s IN (SELECT t FROM v) ORDER BY s, pk",
        "SELECT s FROM w WHERE s IN (SELECT t FROM v) ORDER BY s DESC",
        "SELECT pk FROM w WHERE a IN (SELECT x FROM v WHERE t IN (SELECT s FROM w WHERE pk > 2)) "
        "ORDER BY pk",
        "SELECT pk FROM w WHERE a IN (SELECT DISTINCT x FROM v WHERE x > 2) ORDER BY pk",
    };
    for (const char* query : queries)
        EXPECT_EQ(Query(qxUtf8ToUtf16(query)), Lite(setup, query)) << query;
}

// A correlated sub-query keeps its rows while the outer columns it reads
// hold the values of its last build, answers a scalar or EXISTS question as
// it did for an earlier outer row alike in them, and builds again otherwise:
// the outer rows' k run 1, 1, 2, 1, NULL, NULL, their s 'a', 'a', 'A', 'a ',
// NULL, 'a' (values a lossy comparison would take for one). Each form is
// asked over the inner table with and without an index on k, and over the
// outer table with and without one (the planner may read either by it).
TEST_F(SqlSelectSubquery, ACorrelatedSubQueryAnswersForTheOuterValuesOfEachRow) {
    for (const char16_t* name : {u"o", u"ox"}) {
        Table(name, {{u"n", qxtInt32}, {u"k", qxtInt32}, {u"s", qxtWideString}}, {},
              name[1] ? std::vector<std::vector<int32_t>>{{1}}
                      : std::vector<std::vector<int32_t>>{});
        Fill(name,
             {{1, 1, u"a"}, {2, 1, u"a"}, {3, 2, u"A"}, {4, 1, u"a "}, {5, {}, {}}, {6, {}, u"a"}});
    }
    for (const char16_t* name : {u"i", u"ix"}) {
        Table(name, {{u"k", qxtInt32}, {u"v", qxtInt32}}, {},
              name[1] ? std::vector<std::vector<int32_t>>{{0}}
                      : std::vector<std::vector<int32_t>>{});
        Fill(name, {{1, 10}, {1, 11}, {2, 20}, {3, 30}, {{}, 40}});
    }
    Table(u"p", {{u"k", qxtInt32}});
    Fill(u"p", {{1}, {2}, {3}, {{}}});
    std::string setup;
    for (const char* name : {"o", "ox"})
        setup += std::string("CREATE TABLE ") + name +
                 "(n INTEGER, k INTEGER, s TEXT); INSERT INTO " + name +
                 " VALUES (1,1,'a'),(2,1,'a'),(3,2,'A'),(4,1,'a '),(5,NULL,NULL),(6,NULL,'a');";
    for (const char* name : {"i", "ix"})
        setup += std::string("CREATE TABLE ") + name + "(k INTEGER, v INTEGER); INSERT INTO " +
                 name + " VALUES (1,10),(1,11),(2,20),(3,30),(NULL,40);";
    setup += "CREATE TABLE p(k INTEGER); INSERT INTO p VALUES (1),(2),(3),(NULL);";
    const char* const forms[] = {
        // Scalar in the select list and in WHERE.
        "SELECT o.n, (SELECT COUNT(*) FROM I AS i WHERE i.k = o.k) FROM O AS o",
        "SELECT o.n, (SELECT o.s || '|' FROM I AS i WHERE i.v = 10) FROM O AS o",
        "SELECT o.n FROM O AS o WHERE (SELECT SUM(i.v) FROM I AS i WHERE i.k = o.k) > 15",
        // IN, NOT IN, EXISTS, NOT EXISTS.
        "SELECT o.n FROM O AS o WHERE 11 IN (SELECT i.v FROM I AS i WHERE i.k = o.k)",
        "SELECT o.n FROM O AS o WHERE 11 NOT IN (SELECT i.v FROM I AS i WHERE i.k >= o.k)",
        "SELECT o.n FROM O AS o WHERE o.k + 9 IN (SELECT i.v FROM I AS i WHERE i.k = o.k)",
        "SELECT o.n FROM O AS o WHERE NOT EXISTS (SELECT * FROM I AS i WHERE i.k = o.k AND "
        "i.v > 10)",
        "SELECT o.n FROM O AS o WHERE EXISTS (SELECT * FROM I AS i WHERE i.v > o.k * 15)",
        // In the ON of outer joins, either side outer.
        "SELECT o.n, p.k FROM O AS o LEFT JOIN p ON p.k IN (SELECT i.k FROM I AS i WHERE "
        "i.v > o.k * 10)",
        "SELECT o.n, p.k FROM p RIGHT JOIN O AS o ON p.k = (SELECT MIN(i.k) FROM I AS i WHERE "
        "i.k >= o.k)",
        "SELECT o.n, p.k FROM O AS o FULL JOIN p ON p.k = o.k AND p.k < (SELECT COUNT(*) FROM "
        "I AS i WHERE i.k <= o.k)",
        // Over a product, where the outer values repeat for the rows of the
        // other table; two levels deep; through a derived table; grouped.
        "SELECT o.n, q.n FROM O AS o, O AS q WHERE q.k = (SELECT MAX(i.k) FROM I AS i WHERE "
        "i.k <= o.k)",
        "SELECT o.n FROM O AS o WHERE EXISTS (SELECT * FROM p WHERE p.k IN (SELECT i.k FROM I "
        "AS i WHERE i.v > o.k * 10 AND i.k = p.k))",
        "SELECT o.n, (SELECT COUNT(*) FROM (SELECT i.v FROM I AS i WHERE i.k = o.k) AS d) "
        "FROM O AS o",
        "SELECT o.k, COUNT(*) FROM O AS o WHERE EXISTS (SELECT * FROM I AS i WHERE i.k = o.k) "
        "GROUP BY o.k",
        // A later INTERSECT operand of a derived table reads the outer
        // column (in its WHERE, in a join's ON): the sub-query is no
        // constant bound of a range over the outer table's index.
        "SELECT o.n FROM O AS o WHERE o.k = (SELECT COUNT(*) FROM (SELECT i.k FROM I AS i "
        "INTERSECT SELECT p.k FROM p WHERE p.k >= o.k) AS d)",
        "SELECT o.n FROM O AS o WHERE o.k = (SELECT COUNT(*) FROM (SELECT i.k FROM I AS i "
        "INTERSECT SELECT q.k FROM p JOIN p AS q ON q.k >= o.k AND p.k = q.k) AS d)",
        "SELECT o.n FROM O AS o WHERE o.k = (SELECT COUNT(*) FROM (SELECT i.k FROM I AS i "
        "INTERSECT SELECT i.k FROM I AS i INTERSECT SELECT q.k FROM p AS q LEFT JOIN p ON "
        "q.k < o.k + 1) AS d)",
        // Outer values met again after others: of two tables of a product,
        // and one level further out than the sub-query's own enclosing
        // query (whose every build starts afresh).
        "SELECT o.n, p.k, (SELECT MAX(i.v) FROM I AS i WHERE i.k = o.k OR i.k = p.k) FROM "
        "O AS o, p",
        "SELECT o.n, p.k FROM p, O AS o WHERE NOT EXISTS (SELECT * FROM I AS i WHERE i.k = p.k "
        "AND i.v < o.k * 15)",
        "SELECT o.n, (SELECT COUNT(*) FROM p WHERE EXISTS (SELECT * FROM I AS i WHERE i.k = "
        "p.k AND i.v > o.k * 10)) FROM O AS o",
        "SELECT o.n, (SELECT COUNT(*) FROM p WHERE (SELECT MAX(i.v) FROM I AS i WHERE i.k = "
        "p.k AND i.v > o.k * 10) IS NOT NULL) FROM O AS o",
        // A WHERE false without reading a row: the build reaches no outer
        // column (it is bound later, when the kept result is asked about).
        "SELECT p.k FROM p WHERE 3 > (SELECT MIN(o.k) FROM O AS o WHERE o.s IN (SELECT CASE "
        "WHEN o.s NOT LIKE 'b_' THEN 'a' ELSE 'b' END FROM I AS i FULL JOIN I AS j USING (k) "
        "WHERE 'ab' = 'bb'))",
        "SELECT o.n FROM O AS o WHERE o.s IN (SELECT CASE WHEN o.s NOT LIKE 'b_' THEN 'a' ELSE "
        "'b' END FROM I AS i WHERE 'ab' = 'bb')",
    };
    for (const char* outer : {"o", "ox"})
        for (const char* inner : {"i", "ix"})
            for (const char* form : forms) {
                std::string query = form;
                for (size_t at; (at = query.find(" O AS")) != std::string::npos;)
                    query.replace(at + 1, 1, outer);
                for (size_t at; (at = query.find(" I AS")) != std::string::npos;)
                    query.replace(at + 1, 1, inner);
                SCOPED_TRACE(query);
                Rows ours = Query(qxUtf8ToUtf16(query));
                Rows lite = Lite(setup.c_str(), query);
                std::sort(ours.begin(), ours.end());
                std::sort(lite.begin(), lite.end());
                EXPECT_EQ(ours, lite);
            }
    // A prepared statement run again reads the rows as they are then, though
    // the outer values are those of the last run.
    const char* query = "SELECT o.n, (SELECT COUNT(*) FROM i WHERE i.k = o.k) FROM o";
    ASSERT_EQ(Prepare(qxUtf8ToUtf16(query)), "");
    ASSERT_EQ(Exec(), "");
    Fill(u"i", {{1, 12}, {{}, 41}});
    setup += "INSERT INTO i VALUES (1,12),(NULL,41);";
    ASSERT_EQ(Exec(), "");
    Rows lite = Lite(setup.c_str(), query);
    std::sort(rows_.begin(), rows_.end());
    std::sort(lite.begin(), lite.end());
    EXPECT_EQ(rows_, lite);
}

// EXISTS stops its sub-query after the second row: five rows in the table,
// two in the sub-query's result.
TEST_F(SqlSelectSubquery, ExistsMakesTwoRowsAtMost) {
    ASSERT_EQ(Run(u"SELECT a FROM t WHERE EXISTS (SELECT b FROM t WHERE a IS NULL OR a > 0)"),
              "");
    EXPECT_EQ(rows_.size(), 5u);
    const std::vector<TqxSqlSELECT*> selects = Selects();
    ASSERT_EQ(selects.size(), 2u);
    auto* result = static_cast<TqxSqlServerTableProxy*>(selects[1]->FResultTable);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetRecordCount(), 2u);
}

TEST_F(SqlSelectSubquery, RefusesTwoRowsOfAScalar) {
    EXPECT_TRUE(Fails(u"SELECT b FROM t WHERE b = (SELECT b FROM t WHERE a = 2)",
                      "Scalar sub-query expected:"));
    EXPECT_TRUE(Fails(u"SELECT b FROM t WHERE b = (SELECT b FROM t WHERE a = 2)",
                      "First two row values in sub-query result were: (<null>),(x)"));
}

// An aggregate in the WHERE of its own query, a sub-query's included, has
// no group to be counted over: refused with the statement error, as SQLite
// and PostgreSQL refuse it, and nothing changes. Aggregates in a
// sub-query's select list or HAVING are taken, and so is one of the
// enclosing query's columns alone in a sub-query's WHERE (that query's).
TEST_F(SqlSelectSubquery, AnAggregateOfItsOwnQueryInAWhereIsRefused) {
    for (const char16_t* refused : {
             u"SELECT a FROM t WHERE COUNT(*) > 1",
             u"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM v3 WHERE COUNT(*) > 1)",
             u"SELECT a FROM t WHERE a = (SELECT x FROM v3 WHERE SUM(v3.x) > 0)",
             u"SELECT a FROM t WHERE a IN (SELECT x FROM v3 WHERE MAX(x) > 0)",
             u"SELECT a, (SELECT COUNT(*) FROM v3 WHERE SUM(x) > 1) FROM t",
             u"SELECT x FROM v3 WHERE AVG(x) > 0 GROUP BY x",
             u"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM v3 WHERE x IN "
             u"(SELECT k FROM one WHERE MIN(k) > 0))",
             u"SELECT o.a FROM t AS o WHERE EXISTS (SELECT 1 FROM v3 WHERE x > o.a AND "
             u"COUNT(x) > 1)",
             u"DELETE FROM t WHERE EXISTS (SELECT 1 FROM v3 WHERE COUNT(x) > 1)",
             u"UPDATE t SET a = 0 WHERE a IN (SELECT x FROM v3 WHERE SUM(x) > 0)",
         }) {
        SCOPED_TRACE(u8(refused));
        EXPECT_TRUE(Fails(refused, "Aggregate functions may not be used in WHERE"));
        EXPECT_EQ(Query(u"SELECT COUNT(*), SUM(a) FROM t"), (Rows{{"5", "8"}}));
    }
    struct Case {
        const char16_t* query;
        Rows rows;
    };
    const Case taken[] = {
        {u"SELECT a FROM t WHERE a = (SELECT MAX(x) FROM v12)", {{"2"}, {"2"}}},
        {u"SELECT b FROM t WHERE a IN (SELECT COUNT(*) FROM v12 GROUP BY x HAVING COUNT(*) = 1)",
         {{"x"}}},
        {u"SELECT a FROM t WHERE 3 = (SELECT COUNT(*) FROM v12) AND a > 2", {{"3"}}},
    };
    for (const Case& c : taken) {
        SCOPED_TRACE(u8(c.query));
        EXPECT_EQ(Query(c.query), c.rows);
    }
    // Of the enclosing query's column alone: that query's aggregate, not
    // refused as a WHERE's own (what the engine answers for it is left).
    for (const char16_t* outer : {
             u"SELECT b FROM t GROUP BY b HAVING EXISTS (SELECT 1 FROM v12 WHERE v12.x = "
             u"MAX(t.a))",
             u"SELECT (SELECT COUNT(*) FROM v12 WHERE v12.x < MAX(t.a)) FROM t",
         }) {
        SCOPED_TRACE(u8(outer));
        EXPECT_EQ(Run(outer).find("Aggregate functions may not be used"), std::string::npos);
        EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t"), (Rows{{"5"}}));
    }
}

// The clock of the deadline test: a millisecond passes at every reading.
std::atomic<TqxTick> gReadings{1000};
TqxTick oneMillisecondPerReading() {
    return gReadings.fetch_add(1);
}

// A statement whose deadline passes at any point of its IN sub-queries' runs
// (the clock moves a millisecond at each reading; each run has one more
// than the last, until one finishes in time) fails with the deadline's own
// code, and the session runs the next statement and the same one again to
// SQLite's rows. The sorted copy an IN sub-query searches, cut off by the
// deadline, was refused as an "Assertion failure" without a code.
TEST_F(SqlSelectSubquery, AStatementPastItsDeadlineInAnInSubQueryFailsWithTheDeadlinesCode) {
    const char* const queries[] = {
        "SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE b = 'x')",
        // Correlated: a sorted copy for each outer row.
        "SELECT o.a, o.b FROM t AS o WHERE o.b IN (SELECT i.b FROM t AS i WHERE i.a > o.a)",
        // Through a derived table that reads the outer row, in a join.
        "SELECT o.x FROM v3 AS o WHERE o.x IN (SELECT j.a FROM (SELECT o.x AS x FROM one) AS d "
        "LEFT JOIN t AS j ON d.x = j.a)",
    };
    struct TClock {
        TClock() { qxSetTickSource(&oneMillisecondPerReading); }
        ~TClock() { qxSetTickSource(nullptr); }
    };
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        const std::u16string text = qxUtf8ToUtf16(query);
        bool finished = false;
        {
            const TClock clock;
            for (uint32_t deadline = 1; deadline < 4000 && !finished; ++deadline) {
                TqxAbstractStatement* timed = nullptr;
                ASSERT_EQ(database->StatementAlloc(timed, deadline), 0u);
                TqxMemoryStream reply;
                TqxAbstractCursor* cursor = nullptr;
                uint32_t code = timed->Prepare(stQuery, text, &reply);
                if (code == 0)
                    code = timed->Exec(cursor, omReadOnly, &reply);
                if (cursor)
                    cursor->Free();
                EXPECT_EQ(timed->Close(), 0u);
                finished = code == 0;
                if (!finished) {
                    EXPECT_EQ(code, uint32_t(qxeTimedOut)) << deadline << " ms: " << Text(reply);
                }
                EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t"), (Rows{{"5"}})) << deadline << " ms";
            }
        }
        EXPECT_TRUE(finished);
        Rows ours = Query(text);
        Rows lite = Lite((std::string(kLite) + "CREATE TABLE v3(x INTEGER); INSERT INTO v3 VALUES "
                                               "(3),(NULL),(4); CREATE TABLE one(k INTEGER); "
                                               "INSERT INTO one VALUES (3);")
                             .c_str(),
                         query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite);
    }
}

} // namespace qxsqlSelectSubquery_test

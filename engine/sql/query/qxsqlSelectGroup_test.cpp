// Grouped queries run through Prepare and Exec: SQLite's rows where the
// meaning is the same, by hand otherwise.
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlSelectGroup_test {

using namespace qxsqlQueryRunTest;

// Runs grouped queries against small tables and checks rows, order and error texts. SetUp builds
// two tables: g, small enough to work out results by hand, and r, 300 generated rows written at
// the same time as SQL text, so that SQLite can load identical data. Tests without an ORDER BY
// sort both row sets before comparing them. The later tests add tables of their own, and one of
// them also changes the bound on in-memory groups and compares the runs under each bound.
class SqlSelectGroup : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        Table(u"g", {{u"g", qxtWideString}, {u"x", qxtInt32}});
        // An empty variant stands for NULL. The NULL key has two rows, so a wrong grouping would
        // show as two groups; b has only a NULL x, which separates COUNT(*) from COUNT(x).
        Fill(u"g", {{u"a", 1}, {u"a", {}}, {{}, 2}, {{}, 3}, {u"b", {}}});
        // Pseudo-random rows with NULLs in every column.
        Table(u"r", {{u"k", qxtWideString}, {u"m", qxtInt32}, {u"v", qxtInt32}});
        // A fixed seed gives the same rows on each run. The HAVING bounds in the tests below
        // depend on these rows, so another seed can leave a query without any.
        uint32_t seed = 12345;
        const auto next = [&seed](uint32_t aRange) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the upper 16 are
            // used.
            return (seed >> 16) % aRange;
        };
        std::vector<std::vector<TqxVariant>> rows;
        liteR_ = "CREATE TABLE r(k TEXT, m INTEGER, v INTEGER);";
        for (int i = 0; i < 300; ++i) {
            // The three draws come from one sequence, in this order; adding or swapping one
            // changes all later rows. The last value of k and of m becomes NULL, as does v below
            // 5, so the keys are p to t or NULL and the values 5 to 49 or NULL.
            const uint32_t k = next(6), m = next(4), v = next(50);
            const std::u16string key = std::u16string(1, char16_t(u'p' + k));
            rows.push_back({k == 5 ? TqxVariant() : TqxVariant(key),
                            m == 3 ? TqxVariant() : TqxVariant(int32_t(m)),
                            v < 5 ? TqxVariant() : TqxVariant(int32_t(v))});
            // Has to apply the same NULL rules as the row pushed above, or the two engines would
            // hold different data.
            liteR_ += "INSERT INTO r VALUES (" +
                      (k == 5 ? std::string("NULL") : "'" + qxUtf16ToUtf8(key) + "'") + "," +
                      (m == 3 ? std::string("NULL") : std::to_string(m)) + "," +
                      (v < 5 ? std::string("NULL") : std::to_string(v)) + ");";
        }
        Fill(u"r", rows);
    }
    std::string liteR_;
};

// The expected rows put NULL first both ascending and descending. In the AVG query the NULL group
// gives (2 + 3) / 2 = 2, and b is missing because WHERE removes its only row before grouping.
TEST_F(SqlSelectGroup, NullsFormOneGroupAndCountsReadTheirRows) {
    EXPECT_EQ(Query(u"SELECT g, COUNT(*), COUNT(x), MAX(x) FROM g GROUP BY g ORDER BY g"),
              (Rows{{"NULL", "2", "2", "3"}, {"a", "2", "1", "1"}, {"b", "1", "0", "NULL"}}));
    EXPECT_EQ(Query(u"SELECT g, COUNT(g) FROM g GROUP BY g ORDER BY g DESC"),
              (Rows{{"NULL", "0"}, {"b", "1"}, {"a", "2"}}));
    // AVG of integers truncates.
    EXPECT_EQ(Query(u"SELECT g, AVG(x) FROM g WHERE x IS NOT NULL GROUP BY g ORDER BY g"),
              (Rows{{"NULL", "2"}, {"a", "1"}}));
    // TOP cuts after the ordering: the one row kept is the NULL group, which leads the descending
    // order.
    EXPECT_EQ(Query(u"SELECT TOP 1 g FROM g GROUP BY g ORDER BY g DESC"), (Rows{{"NULL"}}));
    // With no input rows there are no groups, so no row comes out, unlike an aggregate without
    // GROUP BY, which gives one.
    EXPECT_EQ(Query(u"SELECT g FROM g WHERE 1 = 0 GROUP BY g"), Rows{});
}

TEST_F(SqlSelectGroup, OneAndTwoColumnsWithHavingGiveSQLitesRows) {
    // SQLite's text when it differs from ours.
    const std::pair<const char*, const char*> queries[] = {
        {"SELECT k, COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v) FROM r GROUP BY k", nullptr},
        {"SELECT m, k, COUNT(*), SUM(v) FROM r GROUP BY m, k", nullptr},
        {"SELECT k, COUNT(*) FROM r WHERE v > 20 GROUP BY k", nullptr},
        {"SELECT k, SUM(v) FROM r GROUP BY k HAVING COUNT(*) > 50", nullptr},
        {"SELECT k, m, MAX(v) FROM r GROUP BY k, m HAVING MIN(v) < 10", nullptr},
        {"SELECT COUNT(*), k FROM r GROUP BY k HAVING SUM(v) IS NULL OR SUM(v) > 1500", nullptr},
        {"SELECT k, MAX(v) - MIN(v) FROM r GROUP BY k", nullptr},
        // Group items named through an alias, in another order than the
        // select list, or selected under another name.
        {"SELECT k AS kk, m, COUNT(*), SUM(v) FROM r AS q GROUP BY m, q.k", nullptr},
        {"SELECT q.k, COUNT(v) FROM r AS q GROUP BY k", nullptr},
        // AVG of integers truncates on the grouped road too (the values are
        // positive): SQLite's average cut to an integer.
        {"SELECT k, AVG(v) FROM r GROUP BY k",
         "SELECT k, CAST(AVG(v) AS INTEGER) FROM r GROUP BY k"},
        {"SELECT m, k, AVG(v), COUNT(v) FROM r GROUP BY m, k HAVING AVG(v) > 20",
         "SELECT m, k, CAST(AVG(v) AS INTEGER), COUNT(v) FROM r GROUP BY m, k "
         "HAVING CAST(AVG(v) AS INTEGER) > 20"},
    };
    for (const auto& [query, theirs] : queries) {
        Rows ours = Query(qxUtf8ToUtf16(query));
        // A null second text means that SQLite gets the very query the engine ran.
        Rows lite = Lite(liteR_.c_str(), theirs ? theirs : query);
        // None of these queries has an ORDER BY, so the rows are compared as multisets; sorting
        // keeps duplicates, which a set would lose.
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << query;
        // Two empty results would be equal and prove nothing.
        EXPECT_FALSE(ours.empty()) << query;
    }
}

TEST_F(SqlSelectGroup, RefusesUngroupedColumnsTextSumsAndDuplicateItems) {
    struct Case {
        const char16_t* query;
        const char* message;
    };
    // The same fault gives different messages by place: a bare x in the select list gets the
    // general text, while x inside an expression or in HAVING is named. SUM(g) is refused because
    // g is a text column.
    const Case cases[] = {
        {u"SELECT g, x FROM g GROUP BY g",
         "Column references must either be in aggregate functions or grouped on: "},
        {u"SELECT g, x + 1 FROM g GROUP BY g",
         "The column reference \"x\" must either appear in the grouping list or in an aggregate "
         "expression"},
        {u"SELECT g, COUNT(*) FROM g GROUP BY g HAVING x > 1",
         "The column reference \"x\" must either appear in the grouping list or in an aggregate "
         "expression"},
        {u"SELECT g, SUM(g) FROM g GROUP BY g",
         "The SUM aggregate function requires a numeric expression as its argument."},
        {u"SELECT g FROM g GROUP BY g, g", "Duplicate Group by item: g"},
        {u"SELECT g, (SELECT COUNT(*) FROM t WHERE t.b = g.g) FROM g GROUP BY g",
         "The selection must be either a columnd reference or an aggregate: "},
        {u"SELECT g FROM g GROUP BY zz.g",
         "references a table that is not valid in this context."},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Fails(c.query, c.message));
}

// Groups of integer columns are kept in memory while the rows are made
// (more of them than the bound set here: the rows made again and sorted):
// the same rows in the same order as the sorted pass gives, the
// floating sums added in the same order, each run of a prepared statement
// alike.
TEST_F(SqlSelectGroup, IntegerGroupsInMemoryGiveTheSortedPassesRows) {
    // The keys are a 16-bit and a 64-bit integer, alone and together; s gives a text key for
    // contrast.
    Table(u"n", {{u"a", qxtInt16}, {u"b", qxtInt64}, {u"x", qxtDouble}, {u"s", qxtWideString}});
    std::string lite = "CREATE TABLE n(a INTEGER, b INTEGER, x REAL, s TEXT);";
    std::vector<std::vector<TqxVariant>> rows;
    uint32_t seed = 777;
    const auto next = [&seed](uint32_t aRange) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % aRange;
    };
    // x: large and small values whose sum depends on the order of adding.
    const double xs[] = {1e16, 1.0, -1e16, 0.5, 3.25, -7.0};
    for (int i = 0; i < 200; ++i) {
        // a runs from -4 to 4, with 4 turned into NULL. x is an index into xs, where 6, one past
        // its end, stands for NULL and is never used to read the array.
        const int32_t a = int32_t(next(9)) - 4, x = int32_t(next(7));
        // Five values from -10000000000 to 10000000000, most too large for 32 bits, so a key or
        // sum cut to 32 bits would show.
        const int64_t b = (int64_t(next(5)) - 2) * 5000000000LL;
        const bool nullA = a == 4, nullB = next(6) == 0;
        const std::u16string text(1, char16_t(u'p' + next(4)));
        rows.push_back({nullA ? TqxVariant() : TqxVariant(int16_t(a)),
                        nullB ? TqxVariant() : TqxVariant(b),
                        x == 6 ? TqxVariant() : TqxVariant(xs[x]), TqxVariant(text)});
        lite += "INSERT INTO n VALUES (" + (nullA ? std::string("NULL") : std::to_string(a)) +
                "," + (nullB ? std::string("NULL") : std::to_string(b)) + "," +
                (x == 6 ? std::string("NULL") : std::to_string(xs[x])) + ",'" +
                qxUtf16ToUtf8(text) + "');";
    }
    Fill(u"n", rows);
    struct Case {
        const char* query;
        bool lite; // SQLite's rows as a multiset (no floating sum)
    };
    // In doubles 1e16 + 1.0 is 1e16 again, so adding -1e16 next gives 0, while 1e16 - 1e16 + 1.0
    // gives 1: a changed order of adding shows in SUM(x). The subquery's g can be negative, as for
    // a = -3 and b = -10000000000: -5 / 2, which SQLite cuts to -2.
    const Case cases[] = {
        {"SELECT a, COUNT(*), COUNT(b), SUM(b), MIN(b), MAX(b) FROM n GROUP BY a", true},
        {"SELECT a, b, COUNT(*), MIN(s), MAX(s) FROM n GROUP BY a, b", true},
        {"SELECT b, a, COUNT(*) FROM n GROUP BY b, a HAVING COUNT(*) > 3", true},
        {"SELECT g, COUNT(*), SUM(a) FROM (SELECT (a + b / 5000000000) / 2 AS g, a FROM n) AS d "
         "GROUP BY g",
         true},
        {"SELECT a, COUNT(*) FROM n WHERE s > 'p' GROUP BY a", true},
        {"SELECT a, SUM(x), AVG(x), STD(x), MED(b), LIST(s) FROM n GROUP BY a", false},
        {"SELECT a, COUNT(DISTINCT b), SUM(x) FROM n GROUP BY a", false},
        {"SELECT s, a, SUM(x) FROM n GROUP BY s, a", false},
        {"SELECT a FROM n WHERE 1 = 0 GROUP BY a", true},
    };
    for (const Case& c : cases) {
        Rows sorted;
        int32_t sortedRead = -1;
        // Bound 0 has to come first, as its run is the reference for the others. Bound 3 is below
        // the nine groups a can form, NULL included; 65536 is far above the 54 that a and b can
        // form together.
        for (const size_t limit : {size_t(0), size_t(3), size_t(1) << 16}) {
            // The call hands back the former bound, which is set again after the two runs.
            const size_t before = qxSqlSetGroupHashLimit(limit);
            ASSERT_EQ(Run(qxUtf8ToUtf16(c.query)), "") << c.query;
            // A copy, because the second run below fills rows_ again.
            const Rows ours = rows_;
            // Taken before Exec, so that it belongs to the first run alone.
            const int32_t read = RecordsRead();
            ASSERT_EQ(Exec(), "") << c.query;
            EXPECT_EQ(rows_, ours) << c.query << " run again, bound " << limit;
            qxSqlSetGroupHashLimit(before);
            if (limit == 0) {
                sorted = ours;
                sortedRead = read;
                continue;
            }
            // Compared unsorted: the order of the rows must match the reference too, not just
            // their values.
            EXPECT_EQ(ours, sorted) << c.query << ", bound " << limit;
            // Making the rows again after passing the bound must not show in the count of records
            // read.
            EXPECT_EQ(read, sortedRead) << c.query << ", bound " << limit;
        }
        if (c.lite) {
            Rows theirs = Lite(lite.c_str(), c.query);
            // Sorting in place is harmless only here, once every bound has been compared with the
            // reference in its own order.
            std::sort(sorted.begin(), sorted.end());
            std::sort(theirs.begin(), theirs.end());
            EXPECT_EQ(sorted, theirs) << c.query;
        }
    }
    // A sum leaving 64 bits fails while the groups are counted; the
    // statement runs again, to the same error.
    Table(u"o", {{u"k", qxtInt32}, {u"b", qxtInt64}});
    // Each value fits in 64 bits, but 9000000000000000000 twice is 18000000000000000000, above the
    // largest signed value of about 9.22e18. The row of group 2 lies between them, so the overflow
    // comes when group 1 is met again.
    Fill(u"o", {{1, int64_t(9000000000000000000LL)}, {2, int64_t(1)},
                {1, int64_t(9000000000000000000LL)}});
    for (const size_t limit : {size_t(0), size_t(1) << 16}) {
        const size_t before = qxSqlSetGroupHashLimit(limit);
        const std::string failure = Run(u"SELECT k, SUM(b) FROM o GROUP BY k");
        EXPECT_NE(failure, "");
        EXPECT_EQ(Exec(), failure);
        // A query without the sum still works on the same table after the two failures, under the
        // same bound.
        EXPECT_EQ(Query(u"SELECT k, COUNT(*) FROM o GROUP BY k"), (Rows{{"1", "2"}, {"2", "1"}}));
        qxSqlSetGroupHashLimit(before);
    }
}

// The program's counting queries, as it writes them, over its card tables
// (named without their files' extension).
TEST_F(SqlSelectGroup, TheProgramsCountsGiveSQLitesRows) {
    Table(u"osoby", {{u"id", qxtInt32}, {u"rola", qxtWideString}});
    Fill(u"osoby", {{1, u"promotor"}, {2, u"autor"}, {3, u"promotor"}, {4, {}}, {5, u"recenzent"},
                    {{}, u"autor"}, {7, u"promotor"}});
    Table(u"instytucje", {{u"id", qxtInt32}, {u"nazwa", qxtWideString}});
    Fill(u"instytucje", {{1, u"Uczelnia"}, {2, u"Instytut"}, {3, u"Fundacja"}});
    Table(u"rola_instytucji", {{u"instytucje_id", qxtInt32}, {u"rola", qxtWideString}});
    // Institution 9 does not exist in instytucje, so the join drops that row and leaves two for
    // wykonująca. The NULL rola of institution 1 passes the join and forms a group of its own.
    Fill(u"rola_instytucji", {{1, u"wykonująca"}, {2, u"wykonująca"}, {2, u"finansująca"},
                              {3, u"finansująca"}, {9, u"wykonująca"}, {1, {}}});
    // Repeats the three tables filled above; a row changed in one place has to be changed in the
    // other.
    const char* setup =
        "CREATE TABLE \"osoby\"(id INTEGER, rola TEXT);"
        "INSERT INTO \"osoby\" VALUES (1,'promotor'),(2,'autor'),(3,'promotor'),(4,NULL),"
        "(5,'recenzent'),(NULL,'autor'),(7,'promotor');"
        "CREATE TABLE \"instytucje\"(id INTEGER, nazwa TEXT);"
        "INSERT INTO \"instytucje\" VALUES (1,'Uczelnia'),(2,'Instytut'),(3,'Fundacja');"
        "CREATE TABLE \"rola_instytucji\"(instytucje_id INTEGER, rola TEXT);"
        "INSERT INTO \"rola_instytucji\" VALUES (1,'wykonująca'),(2,'wykonująca'),"
        "(2,'finansująca'),(3,'finansująca'),(9,'wykonująca'),(1,NULL);";
    const char* const queries[] = {
        "select rola,count(*) as n from \"osoby\" group by rola order by rola",
        "select rola,count(*) as n from \"instytucje\" as i,\"rola_instytucji\" as r "
        "where i.id=r.instytucje_id group by rola order by rola",
        "select count(*) from \"osoby\" where rola='promotor'",
        "select count(*) from \"instytucje\" as i,\"rola_instytucji\" as r "
        "where i.id=r.instytucje_id and r.rola='wykonująca'",
        "select max(id) from \"osoby\"",
    };
    // No sorting here: the grouped queries have their own ORDER BY, whose order must match
    // SQLite's with NULL first, and the others give a single row.
    for (const char* query : queries)
        EXPECT_EQ(Query(qxUtf8ToUtf16(query)), Lite(setup, query)) << query;
}

} // namespace qxsqlSelectGroup_test

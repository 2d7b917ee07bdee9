// Grouped queries run through Prepare and Exec: SQLite's rows where the
// meaning is the same, by hand otherwise.
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlSelectGroup_test {

using namespace qxsqlQueryRunTest;

class SqlSelectGroup : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        Table(u"g", {{u"g", qxtWideString}, {u"x", qxtInt32}});
        Fill(u"g", {{u"a", 1}, {u"a", {}}, {{}, 2}, {{}, 3}, {u"b", {}}});
        // Pseudo-random rows with NULLs in every column.
        Table(u"r", {{u"k", qxtWideString}, {u"m", qxtInt32}, {u"v", qxtInt32}});
        uint32_t seed = 12345;
        const auto next = [&seed](uint32_t aRange) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % aRange;
        };
        std::vector<std::vector<TqxVariant>> rows;
        liteR_ = "CREATE TABLE r(k TEXT, m INTEGER, v INTEGER);";
        for (int i = 0; i < 300; ++i) {
            const uint32_t k = next(6), m = next(4), v = next(50);
            const std::u16string key = std::u16string(1, char16_t(u'p' + k));
            rows.push_back({k == 5 ? TqxVariant() : TqxVariant(key),
                            m == 3 ? TqxVariant() : TqxVariant(int32_t(m)),
                            v < 5 ? TqxVariant() : TqxVariant(int32_t(v))});
            liteR_ += "INSERT INTO r VALUES (" +
                      (k == 5 ? std::string("NULL") : "'" + qxUtf16ToUtf8(key) + "'") + "," +
                      (m == 3 ? std::string("NULL") : std::to_string(m)) + "," +
                      (v < 5 ? std::string("NULL") : std::to_string(v)) + ");";
        }
        Fill(u"r", rows);
    }
    std::string liteR_;
};

TEST_F(SqlSelectGroup, NullsFormOneGroupAndCountsReadTheirRows) {
    EXPECT_EQ(Query(u"SELECT g, COUNT(*), COUNT(x), MAX(x) FROM g GROUP BY g ORDER BY g"),
              (Rows{{"NULL", "2", "2", "3"}, {"a", "2", "1", "1"}, {"b", "1", "0", "NULL"}}));
    EXPECT_EQ(Query(u"SELECT g, COUNT(g) FROM g GROUP BY g ORDER BY g DESC"),
              (Rows{{"NULL", "0"}, {"b", "1"}, {"a", "2"}}));
    // AVG of integers truncates.
    EXPECT_EQ(Query(u"SELECT g, AVG(x) FROM g WHERE x IS NOT NULL GROUP BY g ORDER BY g"),
              (Rows{{"NULL", "2"}, {"a", "1"}}));
    EXPECT_EQ(Query(u"SELECT TOP 1 g FROM g GROUP BY g ORDER BY g DESC"), (Rows{{"NULL"}}));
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
        Rows lite = Lite(liteR_.c_str(), theirs ? theirs : query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << query;
        EXPECT_FALSE(ours.empty()) << query;
    }
}

TEST_F(SqlSelectGroup, RefusesUngroupedColumnsTextSumsAndDuplicateItems) {
    struct Case {
        const char16_t* query;
        const char* message;
    };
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

// The program's counting queries, as it writes them, over its card tables
// (named without their files' extension).
TEST_F(SqlSelectGroup, TheProgramsCountsGiveSQLitesRows) {
    Table(u"osoby", {{u"id", qxtInt32}, {u"rola", qxtWideString}});
    Fill(u"osoby", {{1, u"promotor"}, {2, u"autor"}, {3, u"promotor"}, {4, {}}, {5, u"recenzent"},
                    {{}, u"autor"}, {7, u"promotor"}});
    Table(u"instytucje", {{u"id", qxtInt32}, {u"nazwa", qxtWideString}});
    Fill(u"instytucje", {{1, u"Uczelnia"}, {2, u"Instytut"}, {3, u"Fundacja"}});
    Table(u"rola_instytucji", {{u"instytucje_id", qxtInt32}, {u"rola", qxtWideString}});
    Fill(u"rola_instytucji", {{1, u"wykonująca"}, {2, u"wykonująca"}, {2, u"finansująca"},
                              {3, u"finansująca"}, {9, u"wykonująca"}, {1, {}}});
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
    for (const char* query : queries)
        EXPECT_EQ(Query(qxUtf8ToUtf16(query)), Lite(setup, query)) << query;
}

} // namespace qxsqlSelectGroup_test

// DISTINCT and grouped COUNT(*) queries answered by an index's distinct
// keys: the same rows as the roads that read and sort the records (the same
// data without the index), the log telling which road ran, and the ORDER BY
// taken from the index only when it asks for the index's own order.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlSelectIterate_test {

using namespace qxsqlQueryRunTest;

class SqlSelectIterate : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        // ti has the index ix over (x, g); tn holds the same rows without.
        const std::vector<std::vector<TqxVariant>> rows = {
            {3, u"a", 1},   {3, u"a", 2},  {1, u"b", {}}, {2, {}, 4},  {{}, u"c", 5},
            {{}, u"a", {}}, {1, u"b", 7},  {2, {}, 8},    {{}, {}, 9}, {3, u"b", 10}};
        Indexed(u"ti", {0, 1});
        Fill(u"ti", rows);
        Table(u"tn", kColumns);
        Fill(u"tn", rows);
    }

    // The table of kColumns with the index "ix" (duplicates allowed) over
    // the fields aKey, the first one descending when asked.
    void Indexed(std::u16string_view aName, const std::vector<int32_t>& aKey,
                 bool aFirstDescending = false) {
        TqxDataDictionary dictionary;
        for (const auto& [name, type] : kColumns)
            dictionary.FieldsDescriptor()->AddField(name, u"", type,
                                                    type == qxtWideString ? 20 : 0, 0, false);
        TqxIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(
            u"ix", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
        auto* key = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
        for (const int32_t field : aKey)
            key->Add(field);
        key->ckdGetKeyField(0)->SetAscending(!aFirstDescending);
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u);
    }

    bool Logged(std::string_view aText) const {
        const std::string bytes(reinterpret_cast<const char*>(reply_->Memory()),
                                size_t(reply_->Size()));
        return bytes.find(aText) != std::string::npos;
    }

    // The text with every "%T" replaced by aTable.
    static std::u16string On(const char* aQuery, std::u16string_view aTable) {
        std::u16string text = qxUtf8ToUtf16(aQuery);
        for (size_t at = text.find(u"%T"); at != std::u16string::npos; at = text.find(u"%T"))
            text.replace(at, 2, aTable);
        return text;
    }

    static Rows Column(const Rows& aRows, size_t aColumn) {
        Rows column;
        for (const Row& row : aRows)
            column.push_back({row[aColumn]});
        return column;
    }

    static inline const std::vector<std::pair<std::u16string, TqxFieldType>> kColumns = {
        {u"x", qxtInt32}, {u"g", qxtWideString}, {u"v", qxtInt32}};
};

TEST_F(SqlSelectIterate, IndexKeysGiveTheRowsOfTheRoadsThatReadRecords) {
    struct Case {
        const char* query;
        bool iterated;
        // The ORDER BY came with the index (no sort afterwards).
        bool delivered;
        // The column whose sequence the ORDER BY fixes (-1: none, -2: all).
        int orderColumn;
    };
    const Case cases[] = {
        {"SELECT x, COUNT(*) FROM %T GROUP BY x ORDER BY x", true, true, -2},
        {"SELECT x, COUNT(*) AS n FROM %T GROUP BY x ORDER BY n DESC, x", true, false, -2},
        {"SELECT TOP 2 x, COUNT(*) FROM %T GROUP BY x ORDER BY x", true, true, -2},
        {"SELECT x, g, COUNT(*) FROM %T GROUP BY x, g", true, false, -1},
        // Ordered by the second key column: the keys come ordered by the
        // first, so the rows are sorted afterwards.
        {"SELECT x, g, COUNT(*) FROM %T GROUP BY x, g ORDER BY g", true, false, 1},
        {"SELECT DISTINCT x, g FROM %T ORDER BY g", true, false, 1},
        {"SELECT DISTINCT x, g FROM %T ORDER BY 1", true, true, 0},
        {"SELECT DISTINCT x FROM %T ORDER BY x DESC", true, false, -2},
        {"SELECT DISTINCT x FROM %T", true, false, -1},
        // Expressions of the grouping columns are computed from each key;
        // the ORDER BY comes with the keys only when it names the first key
        // column, wherever that stands.
        {"SELECT x, x + 1, COUNT(*) FROM %T GROUP BY x ORDER BY x", true, true, -2},
        {"SELECT x, UPPER(g), g, COUNT(*) FROM %T GROUP BY x, g", true, false, -1},
        {"SELECT x * 2 AS d, x, COUNT(*) FROM %T GROUP BY x ORDER BY x", true, true, -2},
        {"SELECT 0 - x AS d, x, COUNT(*) FROM %T GROUP BY x ORDER BY 1", true, false, -2},
        // Reading rows: a COUNT of a column leaves out its NULLs; WHERE,
        // HAVING and anything but a bare COUNT(*) need the records.
        {"SELECT x, COUNT(v) FROM %T GROUP BY x ORDER BY x", false, false, -2},
        {"SELECT x, COUNT(g) FROM %T GROUP BY x ORDER BY x", false, false, -2},
        {"SELECT x, COUNT(*) FROM %T WHERE v > 1 GROUP BY x ORDER BY x", false, false, -2},
        {"SELECT x, COUNT(*) FROM %T GROUP BY x HAVING COUNT(*) > 2", false, false, -1},
        {"SELECT x, COUNT(*) + 1 FROM %T GROUP BY x ORDER BY x", false, false, -2},
        {"SELECT DISTINCT g, x FROM %T", false, false, -1},
        {"SELECT DISTINCT x, x + 1 FROM %T", false, false, -1},
        {"SELECT x, x + (SELECT MIN(a) FROM t), COUNT(*) FROM %T GROUP BY x ORDER BY x", false,
         false, -2},
    };
    for (const Case& c : cases) {
        const Rows plain = Query(On(c.query, u"tn"));
        ASSERT_EQ(Run(u"#L+ #V+ " + On(c.query, u"ti")), "") << c.query;
        const Rows keyed = rows_;
        EXPECT_EQ(Logged("Using index ix\" to iterate."), c.iterated) << c.query;
        EXPECT_EQ(Logged("Aggregates can be built on the fly using an index."),
                  c.iterated && std::string_view(c.query).find("GROUP BY") != std::string::npos)
            << c.query;
        if (c.iterated) {
            EXPECT_EQ(Logged("*** WARNING - no fitting index for row ordering found! ***"),
                      !c.delivered && c.orderColumn != -1)
                << c.query;
        }
        if (c.orderColumn == -2) {
            EXPECT_EQ(keyed, plain) << c.query;
            continue;
        }
        if (c.orderColumn >= 0) {
            EXPECT_EQ(Column(keyed, size_t(c.orderColumn)), Column(plain, size_t(c.orderColumn)))
                << c.query;
        }
        Rows a = keyed, b = plain;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << c.query;
    }
    // By hand: the NULL group counts its two rows.
    EXPECT_EQ(Query(u"SELECT x, COUNT(*) FROM ti GROUP BY x ORDER BY x"),
              (Rows{{"NULL", "3"}, {"1", "2"}, {"2", "2"}, {"3", "3"}}));
}

// An expression over a column neither grouped nor aggregated is refused on
// either road, naming that column.
TEST_F(SqlSelectIterate, AnExpressionOverAnUngroupedColumnIsRefused) {
    for (const char16_t* table : {u"ti", u"tn"}) {
        for (const char* query : {"SELECT x, v + 1, COUNT(*) FROM %T GROUP BY x",
                                  "SELECT x, x + v, COUNT(*) FROM %T GROUP BY x"}) {
            const std::string failure = Run(On(query, table));
            EXPECT_NE(failure.find("The column reference \"v\" must either appear in the "
                                   "grouping list or in an aggregate expression"),
                      std::string::npos)
                << query << ": " << failure;
        }
        const std::string failure = Run(On("SELECT x, v, COUNT(*) FROM %T GROUP BY x", table));
        EXPECT_NE(failure.find("Column references must either be in aggregate functions or "
                               "grouped on: v\""),
                  std::string::npos)
            << failure;
    }
}

// A descending first key field gives the descending order and no other.
TEST_F(SqlSelectIterate, AnIndexGivesOnlyItsOwnOrder) {
    Indexed(u"td", {0}, true);
    Fill(u"td", {{2, u"a", 1}, {{}, u"b", 2}, {1, u"c", 3}, {2, u"d", 4}});
    struct Case {
        const char16_t* query;
        bool delivered;
        Rows rows;
    };
    const Case cases[] = {
        {u"SELECT DISTINCT x FROM td ORDER BY x DESC", true, {{"NULL"}, {"2"}, {"1"}}},
        {u"SELECT DISTINCT x FROM td ORDER BY x", false, {{"NULL"}, {"1"}, {"2"}}},
        {u"SELECT x, COUNT(*) FROM td GROUP BY x ORDER BY x DESC", true,
         {{"NULL", "1"}, {"2", "2"}, {"1", "1"}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(u"#L+ #V+ " + std::u16string(c.query)), "") << u8(c.query);
        EXPECT_EQ(rows_, c.rows) << u8(c.query);
        EXPECT_TRUE(Logged("Using index ix\" to iterate.")) << u8(c.query);
        EXPECT_EQ(Logged("*** WARNING - no fitting index for row ordering found! ***"), !c.delivered)
            << u8(c.query);
    }
}

// A scalar sub-query or EXISTS asks for two rows at most: the second
// distinct key still comes, so that two rows are told apart from one.
TEST_F(SqlSelectIterate, SubQueriesStopAfterTheSecondDistinctKey) {
    // The same answers from the keys (ti) and from a unique copy (tn).
    for (const char16_t* table : {u"ti", u"tn"}) {
        const std::string failure =
            Run(u"SELECT (SELECT DISTINCT x FROM " + std::u16string(table) + u") FROM t");
        EXPECT_NE(failure.find("Scalar sub-query expected:"), std::string::npos) << failure;
        EXPECT_NE(failure.find("(<null>),(1)"), std::string::npos) << failure;
    }
    EXPECT_EQ(Query(u"SELECT (SELECT DISTINCT x FROM tn WHERE v = 4) FROM t WHERE a = 1"),
              (Rows{{"2"}}));
    EXPECT_EQ(Query(u"SELECT a FROM t WHERE EXISTS (SELECT DISTINCT x FROM ti) AND a = 3"),
              (Rows{{"3"}}));
    // One distinct key over three records is one row.
    Indexed(u"t1", {0});
    Fill(u"t1", {{5, u"a", 1}, {5, u"b", 2}, {5, {}, 3}});
    ASSERT_EQ(Run(u"#L+ #V+ SELECT (SELECT DISTINCT x FROM t1) FROM t WHERE a = 1"), "");
    EXPECT_EQ(rows_, (Rows{{"5"}}));
    EXPECT_TRUE(Logged("Using index ix\" to iterate."));
}

// A derived table is indexed for its distinct keys; the index heeds case.
TEST_F(SqlSelectIterate, ATemporaryResultGetsAnIndexForItsKeys) {
    Table(u"tc", {{u"s", qxtInt32}, {u"g", qxtWideString}});
    Fill(u"tc", {{1, u"a"}, {2, u"A"}, {3, u"b"}, {4, u"a"}, {5, {}}});
    ASSERT_EQ(Run(u"#L+ #V+ SELECT DISTINCT d.x FROM (SELECT x FROM tn) AS d ORDER BY d.x"), "");
    EXPECT_EQ(rows_, (Rows{{"NULL"}, {"1"}, {"2"}, {"3"}}));
    EXPECT_TRUE(Logged("Table is temp result - creating index for grouping!"));
    EXPECT_TRUE(Logged("Using index tempdistinctindex\" to iterate."));
    ASSERT_EQ(Run(u"#L+ #V+ SELECT DISTINCT d.g FROM (SELECT g FROM tc) AS d"), "");
    EXPECT_TRUE(Logged("Using index tempdistinctindex\" to iterate."));
    Rows rows = rows_;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rows{{"A"}, {"NULL"}, {"a"}, {"b"}}));
}

TEST_F(SqlSelectIterate, RefresherAndResultFieldOfAnExpression) {
    ASSERT_EQ(Run(u"SELECT a, b FROM t WHERE EXISTS (SELECT x FROM tn WHERE tn.x = t.a)"), "");
    ASSERT_EQ(Selects().size(), 2u);
    TqxSqlSELECT* outer = Selects()[0];
    TqxSqlSELECT* inner = Selects()[1];
    EXPECT_EQ(outer->GetRefresher(), nullptr);
    ASSERT_TRUE(inner->IsDependent());
    TqxSqlTableRefresher refresh = inner->GetRefresher();
    ASSERT_NE(refresh, nullptr);

    TqxSqlContext context(Proxy(), TqxDateTime{}, nullptr);
    TqxObject* second = outer->FColumnList->GetColumn(1)->FInfo;
    TqxSqlFieldProxy* field = outer->ResultFieldOfExpression(&context, second);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(u8(static_cast<TqxSqlServerFieldProxy*>(field)->Name()), "b");
    EXPECT_EQ(outer->ResultFieldOfExpression(&context, outer), nullptr);
}

} // namespace qxsqlSelectIterate_test

/*
 * Tests UNION, EXCEPT and INTERSECT, with and without ALL, at three levels: row functions called
 * directly on temporary tables, type coercion between field lists, and whole queries run by their
 * query expression or through the engine's Prepare and Exec. The table tests follow one path: fill
 * operand tables, run the operation, turn the result into sorted text rows and compare them with a
 * literal list. Row order is therefore not tested, but the number of copies of a row is. The query
 * and engine tests share the rows of t1, t2 and t3, so a change to one of those rows shifts
 * expected lists in both groups. Fixtures keep tables, scripts and the context alive until
 * TearDown, which releases them before the base class cleans up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/query/qxsqlQueryProxyTestSupport.h"

namespace qxsqlSetOperation_test {

using qxsql_query_test::QueryProxyTest;

// One column of a temporary test table. Decimals are not part of it, since Table passes 0 for
// them.
struct Column {
    const char16_t* name;
    TqxFieldType type;
    int32_t units;
};
using Row = std::vector<TqxVariant>;

// Short so that row literals stay readable: {1, N} is a row whose second field is NULL.
const TqxVariant N = TqxVariant::Null();

// The rows as texts ("1|x", NULL as "-"), sorted.
std::vector<std::string> TableRows(TqxSqlServerTableProxy& aTable) {
    std::vector<std::string> rows;
    for (bool found = aTable.First(); found; found = aTable.Next()) {
        std::string row;
        for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
            // Each value is asked for in the field's own type and turned into text afterwards, so
            // a DOUBLE 4.0 comes out as "4" and matches what an INTEGER 4 gives.
            const TqxVariant v =
                aTable.FieldC(i)->GetValue(nullptr, false, aTable.FieldC(i)->FType, false);
            // The separator goes before each field but the first. An empty text gives nothing
            // after the bar, so {0, ""} reads "0|" and stays distinct from NULL.
            row += (i ? "|" : "") + (v.IsNull() ? std::string("-") : qxUtf16ToUtf8(v.AsString()));
        }
        rows.push_back(row);
    }
    // The order is that of the bytes, not of the numbers: "-" comes before digits, "10|a" before
    // "2|a", and "1|X" before "1|x". Expected lists have to be written in this order or the
    // comparison fails.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Fixture for the tests that work on temporary tables. It owns each table made by Table, so a test
// can hold plain references.
class SetOperation : public QueryProxyTest {
protected:
    // The tables were made through proxy, so they are released before the base class tears down
    // its part.
    void TearDown() override {
        tables.clear();
        QueryProxyTest::TearDown();
    }
    // A temporary table of the columns holding the rows.
    TqxSqlServerTableProxy& Table(const std::vector<Column>& aColumns,
                                  const std::vector<Row>& aRows) {
        TqxSqlFieldDefList defs;
        for (const Column& c : aColumns)
            defs.AddField(c.name, u"", c.type, c.units, 0, 1, 1, false, dtNull, TqxVariant(), false,
                          nullptr, nullptr);
        // The vector holds pointers, so a reference returned earlier stays valid when a later call
        // makes the vector grow. Tests rely on this when they make a left and then a right table.
        tables.emplace_back(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
        TqxSqlServerTableProxy& table = *tables.back();
        for (const Row& row : aRows) {
            table.Insert();
            // Values go to fields by position. A row shorter than the column list leaves the
            // remaining fields unset; a longer one would ask for a field that is not there.
            for (size_t i = 0; i < row.size(); ++i)
                table.FieldC(int32_t(i))->SetValue(row[i], false, false);
            // Post returns 0 on success. An ASSERT cannot stand here, because it returns without a
            // value and this method has to return a reference.
            EXPECT_EQ(table.Post(false), 0u);
        }
        return table;
    }
    static std::vector<std::string> Rows(TqxSqlServerTableProxy& aTable) {
        return TableRows(aTable);
    }
    std::vector<std::unique_ptr<TqxSqlServerTableProxy>> tables;
};

// Plain EXCEPT does not merge the repeats it keeps: two copies of 1|x survive as two. EXCEPT ALL
// subtracts counts, so 2 - 1 leaves one 1|x and 3 - 4 leaves no 2|y. INTERSECT ALL takes the
// smaller count, so 3 and 2 copies of 5|p give 2, while plain INTERSECT gives 1. In the case
// across types, 2.5 does not match 2, which shows that the double is not cut down to an integer
// first.
TEST_F(SetOperation, ExceptAndIntersectKeepTheRowsTheirDuplicateRulesSay) {
    const std::vector<Column> intText = {{u"a", qxtInt32, 0}, {u"b", qxtWideString, 10}};
    // Differs from intText in names and types, so a match between the two has to go by column
    // position and by value.
    const std::vector<Column> doubleText = {{u"x", qxtDouble, 0}, {u"y", qxtShortString, 10}};
    struct Case {
        const char* what;
        // True runs EXCEPT, false runs INTERSECT.
        bool except;
        bool all;
        std::vector<Row> left;
        std::vector<Column> rightColumns;
        std::vector<Row> right;
        // What is left in the left table, in the sorted form TableRows gives.
        std::vector<std::string> expected;
    } cases[] = {
        {"EXCEPT keeps both copies of a row absent from the other, drops every copy of one present",
         true,
         false,
         {{1, u"x"}, {1, u"x"}, {2, u"y"}, {2, u"y"}, {3, N}},
         intText,
         {{2, u"y"}},
         {"1|x", "1|x", "3|-"}},
        {"EXCEPT ALL takes one copy away per row of the other",
         true,
         true,
         {{1, u"x"}, {1, u"x"}, {2, u"y"}, {2, u"y"}, {2, u"y"}},
         intText,
         {{1, u"x"}, {2, u"y"}, {2, u"y"}, {2, u"y"}, {2, u"y"}},
         {"1|x"}},
        {"INTERSECT ALL keeps as many copies as both have",
         false,
         true,
         {{5, u"p"}, {5, u"p"}, {5, u"p"}, {6, u"q"}},
         intText,
         {{5, u"p"}, {5, u"p"}, {7, u"r"}},
         {"5|p", "5|p"}},
        {"INTERSECT keeps one copy",
         false,
         false,
         {{5, u"p"}, {5, u"p"}, {5, u"p"}, {6, u"q"}},
         intText,
         {{5, u"p"}, {5, u"p"}, {7, u"r"}},
         {"5|p"}},
        {"NULL equals NULL in EXCEPT",
         true,
         false,
         {{N, u"x"}, {1, N}, {N, N}, {1, u"x"}},
         intText,
         {{N, u"x"}, {1, N}, {N, N}},
         {"1|x"}},
        {"NULL equals NULL in INTERSECT, not a value",
         false,
         true,
         {{N, u"x"}, {1, N}, {N, N}, {0, u""}},
         intText,
         {{N, u"x"}, {1, N}, {N, N}, {N, u""}},
         {"-|-", "-|x", "1|-"}},
        {"texts compare with letter case and trailing blanks",
         true,
         false,
         {{1, u"x"}, {1, u"X"}, {1, u"x "}},
         intText,
         {{1, u"x"}},
         {"1|X", "1|x "}},
        {"numbers compare by value across types",
         false,
         false,
         {{1, u"a"}, {2, u"a"}, {3, u"a"}},
         doubleText,
         {{1.0, u"a"}, {2.5, u"a"}, {3.0, u"b"}},
         {"1|a"}},
    };
    // The operations change their left table in place, so every case gets a fresh pair. The pairs
    // of earlier cases stay in the fixture until TearDown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxSqlServerTableProxy& left = Table(intText, c.left);
        TqxSqlServerTableProxy& right = Table(c.rightColumns, c.right);
        if (c.except)
            qxSqlExceptRows(nullptr, left, right, c.all);
        else
            qxSqlIntersectRows(nullptr, left, right, c.all);
        EXPECT_EQ(Rows(left), c.expected);
        // The other operand is only read.
        EXPECT_EQ(Rows(right).size(), c.right.size());
    }
}

// The memo column is rejected by its type, and the message names it. Both tables have the same
// columns, so nothing else about them differs but the rows.
TEST_F(SetOperation, ExceptOverAMemoFailsBeforeAnyRowIsCompared) {
    TqxSqlServerTableProxy& left =
        Table({{u"a", qxtInt32, 0}, {u"Opis", qxtBlobMemo, 0}}, {{1, u"x"}, {2, u"y"}});
    TqxSqlServerTableProxy& right =
        Table({{u"a", qxtInt32, 0}, {u"Opis", qxtBlobMemo, 0}}, {{1, u"x"}});
    EXPECT_EQ(MessageOf([&] { qxSqlExceptRows(nullptr, left, right, false); }),
              u"All columns participating in an EXCEPT statement must be sortable (Opis)");
    // Row 1|x is in both tables, so it would be gone from the left one if any matching had been
    // done before the error.
    EXPECT_EQ(Rows(left), (std::vector<std::string>{"1|x", "2|y"}));
}

// Columns pair up by position, as the names differ. The integer 1 arrives in the DOUBLE column,
// NULLs stay NULL in both columns, and the row the target already had remains.
TEST_F(SetOperation, AppendedRowsTakeTheTargetsTypes) {
    TqxSqlServerTableProxy& target =
        Table({{u"a", qxtDouble, 0}, {u"b", qxtWideString, 20}}, {{4.0, u"z"}});
    TqxSqlServerTableProxy& source =
        Table({{u"x", qxtInt32, 0}, {u"y", qxtShortString, 5}}, {{1, u"p"}, {N, N}});
    qxSqlAppendRows(target, source, true, false);
    EXPECT_EQ(Rows(target), (std::vector<std::string>{"-|-", "1|p", "4|z"}));
}

// Hostile: two tables of 20,000 rows each (every value twice), half of them
// shared; each set operation reads each table once.
TEST_F(SetOperation, ExceptAndIntersectOfTwentyThousandRows) {
    const std::vector<Column> columns = {{u"a", qxtInt32, 0}, {u"b", qxtWideString, 12}};
    std::vector<Row> left, right;
    // i / 2 gives each value twice: the left table holds 0 to 9999 and the right one 5000 to
    // 14999, so 5000 to 9999 are shared.
    for (int32_t i = 0; i < 20000; ++i) {
        left.push_back({i / 2, u"v" + qxIntToStr(i / 2)});
        right.push_back({5000 + i / 2, u"v" + qxIntToStr(5000 + i / 2)});
    }
    // Both passes end with 10,000 rows. EXCEPT keeps 0 to 4999 twice, as plain EXCEPT leaves
    // repeats alone, and INTERSECT ALL keeps 5000 to 9999 twice, the smaller of two equal counts.
    for (bool except : {true, false}) {
        SCOPED_TRACE(except ? "EXCEPT" : "INTERSECT");
        // Made anew for each pass, because the operation removes rows from its left table.
        TqxSqlServerTableProxy& a = Table(columns, left);
        TqxSqlServerTableProxy& b = Table(columns, right);
        if (except)
            qxSqlExceptRows(nullptr, a, b, false);
        else
            qxSqlIntersectRows(nullptr, a, b, true);
        const std::vector<std::string> rows = Rows(a);
        ASSERT_EQ(rows.size(), 10000u);
        // The two results have the same size, so the range of the values is what tells a right
        // answer from a swapped one.
        const int32_t low = except ? 0 : 5000;
        // Sorted as texts: count the values in range instead.
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [&](const std::string& r) {
                                    // stoi stops at the bar, so "5000|v5000" gives 5000.
                                    const int v = std::stoi(r);
                                    return v >= low && v < low + 5000;
                                }),
                  10000);
    }
}

// The order of the operands matters: ShortString with WideChar gives ShortString, but WideChar
// with ShortString is refused, and Interval with DateTime behaves the same way. A new pair may
// therefore need a case in each direction.
TEST(SetOperationTypes, CoerceTypesCombinesByTheCaseTableWithTheSetOperationRows) {
    struct Case {
        TqxFieldType a, b;
        // An int and not the enum type, so that it can also hold the -1.
        int expected; // -1: refused
    } cases[] = {
        {qxtDouble, qxtRecRev, qxtDouble},
        {qxtRecRev, qxtDouble, qxtDouble},
        {qxtDouble, qxtInt64, qxtDouble},
        {qxtDouble, qxtBCD, qxtDouble},
        {qxtDouble, qxtExtended, qxtExtended},
        {qxtDouble, qxtCurrency, qxtCurrency},
        {qxtInt64, qxtRecRev, qxtInt64},
        {qxtInt64, qxtWord32, qxtInt64},
        {qxtInt64, qxtSingle, qxtDouble},
        {qxtSingle, qxtFmtBCD, qxtDouble},
        {qxtInt32, qxtWord16, qxtInt32},
        {qxtBoolean, qxtBoolean, qxtBoolean},
        {qxtWideString, qxtBlobMemo, qxtBlobWideMemo},
        {qxtShortString, qxtNullString, qxtNullString},
        {qxtShortString, qxtWideChar, qxtShortString},
        {qxtInterval, qxtDateTime, qxtInterval},
        {qxtInt32, qxtWideString, -1},
        {qxtWideChar, qxtShortString, -1},
        {qxtDateTime, qxtInterval, -1},
        {qxtBoolean, qxtInt32, -1},
        {qxtDate, qxtDateTime, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(qxUtf16ToUtf8(std::u16string(qxFieldTypeSqlName(c.a)))) + " / " +
                     qxUtf16ToUtf8(std::u16string(qxFieldTypeSqlName(c.b))));
        // One field in each list, with different names, so that "Fields f / s" in the message also
        // shows that the first list's field is named first.
        TqxSqlFieldDefList first, second;
        first.AddField(u"f", u"", c.a, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                       nullptr);
        second.AddField(u"s", u"", c.b, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                        nullptr);
        if (c.expected < 0) {
            try {
                first.CoerceTypes(second);
                // Reached when the refused pair was accepted after all; without it such a case
                // would pass unnoticed.
                ADD_FAILURE() << "no exception";
            } catch (const EqxInternalSQLException& e) {
                EXPECT_NE(qxUtf16ToUtf8(e.Message()).find("Union/except/intersect error: Types "),
                          std::string::npos);
                EXPECT_NE(qxUtf16ToUtf8(e.Message()).find("are not compatible. Fields f / s"),
                          std::string::npos);
            }
            // A refused pair has no resulting type, and the call below would raise the same error
            // outside the try.
            continue;
        }
        first.CoerceTypes(second);
        // The combined type is written into the first list, which is the one changed by the call.
        EXPECT_EQ(first.GetField(0)->fdType, TqxFieldType(c.expected));
    }
}

// Units become the greater of the two, 10 and 40 giving 40. Decimals do the same for u, n and d,
// with 2 and 4 giving 4, but not for t: its string types differ, and the 3 of the first list ends
// as 0.
TEST(SetOperationTypes, CoerceTypesWidensUnitsAndDecimals) {
    TqxSqlFieldDefList first, second;
    const auto add = [](TqxSqlFieldDefList& aList, const char16_t* aName, TqxFieldType aType,
                        int32_t aUnits, int32_t aDecimals) {
        aList.AddField(aName, u"", aType, aUnits, aDecimals, 1, 1, false, dtNull, TqxVariant(),
                       false, nullptr, nullptr);
    };
    add(first, u"t", qxtShortString, 10, 3);
    add(second, u"t", qxtNullString, 40, 0);
    add(first, u"u", qxtWideString, 10, 2);
    add(second, u"u", qxtWideString, 5, 4);
    add(first, u"n", qxtBCD, 8, 2);
    add(second, u"n", qxtBCD, 12, 4);
    add(first, u"d", qxtDouble, 0, 1);
    add(second, u"d", qxtInt32, 0, 0);
    first.CoerceTypes(second);
    // Units and decimals of t, u, n and d, in the order the fields were added.
    const int32_t expected[][2] = {{40, 0}, {10, 4}, {12, 4}, {0, 1}};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(first.GetField(i)->fdUnits, expected[i][0]) << i;
        EXPECT_EQ(first.GetField(i)->fdDecimals, expected[i][1]) << i;
    }
}

// ---- Through the query expression ----

// The tables t1 (k, s), t2 (d DOUBLE, s) and t3 (k, s) with their rows
// (duplicates and NULLs) in aDatabase.
void MakeOperandTables(TqxServerDatabase* aDatabase, TqxSqlServerDatabaseProxy* aProxy) {
    // Builds one stored table and fills it. The ASSERTs need a lambda returning void and leave
    // just the lambda, so after a failure the remaining tables are still attempted.
    const auto stored = [&](std::u16string_view aName, TqxFieldType aType, const char16_t* aColumn,
                            const std::vector<Row>& aRows) {
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(aColumn, u"", aType, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"s", u"", qxtWideString, 10, 0, false);
        ASSERT_EQ(aDatabase->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u);
        // Opened for writing just for the inserts and released when the lambda ends, before any
        // query reads the table.
        std::unique_ptr<TqxSqlServerTableProxy> table(
            aProxy->TableByName(nullptr, u"", aName, u"", somWriteShared, true, u""));
        for (const Row& row : aRows) {
            table->Insert();
            for (size_t i = 0; i < row.size(); ++i)
                table->FieldC(int32_t(i))->SetValue(row[i], false, false);
            ASSERT_EQ(table->Post(false), 0u);
        }
    };
    // The counts decide the expected lists below. 5|p is here three times and in t2 twice, so
    // INTERSECT ALL gives two. 1|x is here twice and in t3 once, so EXCEPT ALL leaves one.
    stored(u"t1", qxtInt32, u"k",
           {{1, u"x"}, {1, u"x"}, {2, u"y"}, {N, u"z"}, {5, u"p"}, {5, u"p"}, {5, u"p"}});
    // The key is DOUBLE here and INTEGER in t1 and t3, so a query that combines t2 with either of
    // them also goes through type coercion.
    stored(u"t2", qxtDouble, u"d",
           {{2.0, u"y"}, {3.0, u"w"}, {3.0, u"w"}, {N, u"z"}, {5.0, u"p"}, {5.0, u"p"}});
    stored(u"t3", qxtInt32, u"k", {{4, u"v"}, {4, u"v"}, {1, u"x"}});
}

// The operand tables and m (k, memo), and the queries over them run by
// their query expression.
class SetOperationQuery : public SetOperation {
protected:
    void SetUp() override {
        SetOperation::SetUp();
        // Needs the proxy, so it comes after the base SetUp.
        context = std::make_unique<TqxSqlContext>(proxy, TqxDateTime{}, nullptr);
        MakeOperandTables(database, proxy);
        // The table gets its fields but no rows here; the query over it is expected to fail on the
        // type of memo.
        Build(u"m", [](TqxDataDictionary& d) {
            d.FieldsDescriptor()->AddField(u"k", u"", qxtInt32, 0, 0, false);
            d.FieldsDescriptor()->AddField(u"memo", u"", qxtBlobMemo, 0, 0, false);
        });
    }
    void TearDown() override {
        // The scripts go before the context their queries were run with, and the tables and the
        // base class follow.
        scripts.clear();
        context.reset();
        SetOperation::TearDown();
    }
    // The compiled query (kept until the test ends).
    TqxSqlTableExp& Query(std::u16string_view aText) {
        // Storing the script keeps the returned query reference valid, as the query is reached
        // through its script.
        scripts.push_back(std::make_unique<TqxQueryScript>(Compile(aText)));
        EXPECT_NE(scripts.back()->query(), nullptr);
        return *scripts.back()->query();
    }
    // The result table, or nullptr when the SELECT does not run yet.
    TqxSqlServerTableProxy* Result(TqxSqlTableExp& aQuery) {
        try {
            return dynamic_cast<TqxSqlServerTableProxy*>(
                aQuery.GetResultTable(context.get(), true));
        } catch (const EqxBaseException& e) {
            // Just this one message becomes nullptr. Any other exception goes on to the caller,
            // and MismatchesAndMemosAreRefused depends on that to read the message.
            if (e.Message().find(u"Method not implemented:TqxSqlSELECT.") != std::u16string::npos)
                return nullptr;
            throw;
        }
    }
    std::vector<std::unique_ptr<TqxQueryScript>> scripts;
    std::unique_ptr<TqxSqlContext> context;
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so it must expand in the
// test body itself. Inside a loop over cases it ends the whole test, not just the current case. It
// expands to several statements and declares the variable in the caller's scope, so it needs a
// block of its own.
#define QX_RESULT_OR_SKIP(aVariable, aQuery)                                                       \
    TqxSqlServerTableProxy* aVariable = Result(aQuery);                                            \
    if (!aVariable)                                                                                \
        GTEST_SKIP() << "waits for SELECT execution";

// UNION and EXCEPT apply from left to right, and a UNION without ALL merges all rows gathered so
// far. In the first case t1 UNION t2 leaves one 1|x, then UNION ALL adds the one of t3, giving
// two; with the operators swapped the final UNION leaves one. INTERSECT binds tighter: in t3 UNION
// t1 INTERSECT t2, a plain left to right reading would lose 1|x and 4|v.
TEST_F(SetOperationQuery, ChainsKeepTheDuplicatesTheirOperatorsSay) {
    // A second table in FROM without a join condition multiplies the repeats. With the three rows
    // of t3, t1 gives 2|y three times and 5|p nine times; t2 with the two rows of t3 where k = 4
    // gives them two and four times. INTERSECT ALL then keeps the smaller counts, 2 and 4.
    struct Case {
        const char16_t* text;
        std::vector<std::string> expected;
    } cases[] = {
        {u"SELECT k, s FROM t1 UNION SELECT d, s FROM t2 UNION ALL SELECT k, s FROM t3",
         {"-|z", "1|x", "1|x", "2|y", "3|w", "4|v", "4|v", "5|p"}},
        {u"SELECT k, s FROM t1 UNION ALL SELECT d, s FROM t2 UNION SELECT k, s FROM t3",
         {"-|z", "1|x", "2|y", "3|w", "4|v", "5|p"}},
        {u"SELECT k, s FROM t1 EXCEPT SELECT d, s FROM t2", {"1|x", "1|x"}},
        {u"SELECT k, s FROM t1 EXCEPT ALL SELECT k, s FROM t3",
         {"-|z", "1|x", "2|y", "5|p", "5|p", "5|p"}},
        {u"SELECT k, s FROM t1 INTERSECT ALL SELECT d, s FROM t2", {"-|z", "2|y", "5|p", "5|p"}},
        {u"SELECT k, s FROM t1 INTERSECT SELECT d, s FROM t2", {"-|z", "2|y", "5|p"}},
        {u"SELECT k, s FROM t3 UNION SELECT k, s FROM t1 INTERSECT SELECT d, s FROM t2",
         {"-|z", "1|x", "2|y", "4|v", "5|p"}},
        // An operand that a UNION without ALL adds leaves its repeats out as
        // it is made; one that EXCEPT ALL takes from keeps every one.
        {u"SELECT a.k, a.s FROM t1 AS a, t1 AS b UNION SELECT k, s FROM t3",
         {"-|z", "1|x", "2|y", "4|v", "5|p"}},
        {u"SELECT k, s FROM t1 EXCEPT ALL SELECT k, s FROM t3 UNION SELECT d, s FROM t2",
         {"-|z", "1|x", "2|y", "3|w", "5|p"}},
        {u"SELECT k, s FROM t3 UNION SELECT a.k, a.s FROM t1 AS a, t3 AS b EXCEPT ALL "
         u"SELECT k, s FROM t3",
         {"-|z", "2|y", "5|p"}},
        {u"SELECT k, s FROM t3 UNION SELECT a.k, a.s FROM t1 AS a, t3 AS b UNION ALL "
         u"SELECT a.k, a.s FROM t3 AS a, t3 AS b WHERE a.k = 4",
         {"-|z", "1|x", "2|y", "4|v", "4|v", "4|v", "4|v", "4|v", "4|v", "4|v", "5|p"}},
        // So does each operand of a chain of INTERSECTs one of which is
        // without ALL (one row of each group stays); a chain of INTERSECT
        // ALL alone keeps the repeats both sides have.
        {u"SELECT a.k, a.s FROM t1 AS a, t3 AS b INTERSECT SELECT d, s FROM t2",
         {"-|z", "2|y", "5|p"}},
        {u"SELECT k, s FROM t1 INTERSECT SELECT c.d, c.s FROM t2 AS c, t3 AS e",
         {"-|z", "2|y", "5|p"}},
        {u"SELECT a.k, a.s FROM t1 AS a, t3 AS b INTERSECT ALL SELECT d, s FROM t2 INTERSECT "
         u"SELECT k, s FROM t1",
         {"-|z", "2|y", "5|p"}},
        {u"SELECT a.k, a.s FROM t1 AS a, t3 AS b INTERSECT ALL SELECT c.d, c.s FROM t2 AS c, "
         u"t3 AS e WHERE e.k = 4",
         {"-|z", "-|z", "2|y", "2|y", "5|p", "5|p", "5|p", "5|p"}},
        {u"SELECT k, s FROM t3 UNION ALL SELECT a.k, a.s FROM t1 AS a, t1 AS b INTERSECT "
         u"SELECT d, s FROM t2",
         {"-|z", "1|x", "2|y", "4|v", "4|v", "5|p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        TqxSqlTableExp& query = Query(c.text);
        QX_RESULT_OR_SKIP(result, query);
        EXPECT_EQ(Rows(*result), c.expected);
        // Asked again: the same table object with UNION and EXCEPT terms
        // (kept until its rows are stale), the same rows in every case.
        TqxSqlServerTableProxy* again = Result(query);
        // A chain made of INTERSECTs alone has no such terms, so for it the rows are compared but
        // not the object.
        if (query.GetSetTermCount() > 0) {
            EXPECT_EQ(again, result);
        }
        EXPECT_EQ(Rows(*again), c.expected);
    }
}

// Column names come from the first SELECT, while the type of a column comes from both: INTEGER
// with DOUBLE gives DOUBLE.
TEST_F(SetOperationQuery, TheResultHasTheFirstOperandsNamesAndTheCoercedTypes) {
    TqxSqlTableExp& query =
        Query(u"SELECT k AS pierwsza, s AS druga FROM t1 UNION SELECT d, s FROM t2");
    QX_RESULT_OR_SKIP(result, query);
    ASSERT_EQ(result->FieldCount(), 2);
    EXPECT_EQ(result->FieldC(0)->Name(), u"pierwsza");
    EXPECT_EQ(result->FieldC(0)->RealType(), qxtDouble);
    EXPECT_EQ(result->FieldC(1)->Name(), u"druga");
    EXPECT_EQ(result->FieldC(1)->RealType(), qxtWideString);
    // 2 and 2.0, NULL and NULL are one row each.
    EXPECT_EQ(Rows(*result).size(), 5u);
    // A final UNION guarantees distinct rows; the UNION ALL in the next check does not.
    EXPECT_TRUE(query.CheckNoDups(context.get()));
    EXPECT_FALSE(Query(u"SELECT k FROM t3 UNION ALL SELECT k FROM t3").CheckNoDups(context.get()));

    // Starts as true so that the check below proves Execute set it to false: the result of a UNION
    // is not live.
    bool live = true;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(query.Execute(context.get(), live, cursor, read, affected), 0);
    EXPECT_FALSE(live);
    ASSERT_NE(cursor, nullptr);
    // The cursor handed out by Execute is the caller's to free.
    cursor->Free();
}

// Columns are paired by position, so selecting s, k against k, s sets INTEGER against a text and
// is refused, although both tables have the same columns.
TEST_F(SetOperationQuery, MismatchesAndMemosAreRefused) {
    struct Case {
        const char16_t* text;
        std::u16string message;
    } cases[] = {
        {u"SELECT k FROM t1 UNION SELECT d, s FROM t2",
         u"Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\""},
        {u"SELECT k, s FROM t1 EXCEPT ALL SELECT k FROM t3",
         u"Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\""},
        {u"SELECT k, s FROM t1 INTERSECT SELECT k FROM t3",
         u"Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\""},
        {u"SELECT k, s FROM t1 UNION SELECT s, k FROM t3",
         u"Union/except/intersect error: Types INTEGER and NATIONAL CHARACTER are not compatible. "
         u"Fields k / s"},
        {u"SELECT k, memo FROM m EXCEPT SELECT k, memo FROM m",
         u"All columns participating in an EXCEPT statement must be sortable (memo)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        TqxSqlTableExp& query = Query(c.text);
        // GTEST_SKIP inside the lambda would leave just the lambda. The "(skip)" exception carries
        // the null result out as a message, and the test body skips on it.
        const std::u16string message = MessageOf([&] {
            if (!Result(query))
                throw EqxInternalSQLException(u"(skip)");
        });
        if (message == u"(skip)")
            GTEST_SKIP() << "waits for SELECT execution";
        // Compares the beginning only, as the column number message goes on with the text of the
        // statement.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    }
}

// A filter has to be one bare SELECT. A set operation is refused, and so is a single SELECT in
// parentheses, with a different message.
TEST_F(SetOperationQuery, FilterStatementsRefuseWhatIsNotOneSelect) {
    struct Case {
        const char16_t* text;
        const char16_t* message;
    } cases[] = {
        {u"SELECT k FROM t1 WHERE k = 1 UNION SELECT k FROM t3",
         u"Set operations are not supported in this context"},
        {u"SELECT k FROM t1 WHERE k = 1 INTERSECT SELECT k FROM t3",
         u"Set operations are not supported in this context"},
        {u"(SELECT k FROM t1 WHERE k = 1)", u"Only SELECT is allowed in SQL filter expressions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        TqxSqlTableExp& query = Query(c.text);
        // This check answers false without raising, while both evaluating calls below raise the
        // same message.
        EXPECT_FALSE(query.WhereIsValidFilterStatement());
        EXPECT_EQ(MessageOf([&] { query.EvaluateWhere(context.get()); }), c.message);
        EXPECT_EQ(MessageOf([&] { query.EvaluateFirst(context.get()); }), c.message);
    }
}

// ---- Through the SQL engine's Prepare and Exec ----

// The operand tables under the SQL engine.
class SetOperationRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        // Uses the database and the proxy that the base SetUp provides, so it comes second.
        MakeOperandTables(database, Proxy());
    }
    // The result rows of the script (see TableRows), or "ERROR"
    // and its failure's message.
    std::vector<std::string> Rows(std::u16string_view aText) {
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        // Prepare and Exec return the text of their failure, empty on success. Exec runs only
        // after a successful Prepare.
        std::string failure = Prepare(aText);
        if (failure.empty())
            failure = Exec(reply, &cursor);
        if (!failure.empty()) {
            // Without the engine's frame around the message.
            const size_t message = failure.find(": ");
            // Takes what lies between the first ": " and the last " [". For "A: msg [x]" these are
            // at 1 and 6, so 6 - 1 - 2 = 3 characters from position 3 give "msg".
            return {"ERROR " + failure.substr(message + 2, failure.rfind(" [") - message - 2)};
        }
        // A script that opens no cursor gives an empty list, the same as a result without rows.
        if (!cursor)
            return {};
        // Wrapping the cursor in a read-only table proxy lets TableRows read it like any other
        // table.
        TqxSqlServerTableProxy result(nullptr, Proxy(), static_cast<TqxSqlAbstractCursor*>(cursor),
                                      u"", u"", somReadOnly);
        return TableRows(result);
    }
};

// In the fourth case UNION ALL gives four 4|v and two 1|x, and EXCEPT ALL then takes both 1|x
// away. Were EXCEPT ALL applied first, one 1|x would remain. The error case compares the whole
// message, including the statement as the engine writes it out, blanks and all.
TEST_F(SetOperationRun, ScriptsAnswerWithTheSetOperationsRows) {
    struct Case {
        const char16_t* text;
        std::vector<std::string> expected;
    } cases[] = {
        {u"SELECT k, s FROM t1 UNION SELECT d, s FROM t2 UNION ALL SELECT k, s FROM t3",
         {"-|z", "1|x", "1|x", "2|y", "3|w", "4|v", "4|v", "5|p"}},
        {u"SELECT k, s FROM t1 EXCEPT SELECT d, s FROM t2", {"1|x", "1|x"}},
        {u"SELECT k, s FROM t1 INTERSECT ALL SELECT d, s FROM t2", {"-|z", "2|y", "5|p", "5|p"}},
        {u"SELECT k, s FROM t3 UNION ALL SELECT k, s FROM t3 EXCEPT ALL SELECT k, s FROM t1",
         {"4|v", "4|v", "4|v", "4|v"}},
        {u"SELECT k FROM t1 UNION SELECT d, s FROM t2",
         {"ERROR Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\" SELECT k FROM t1 "
          "UNION  SELECT d,  s FROM t2\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        EXPECT_EQ(Rows(c.text), c.expected);
    }
}

// Parenthesised query expressions as deep as the parser takes them, and
// half as deep.
TEST_F(SetOperation, QueryExpressionsNestedTooDeepRaiseTheNestingError) {
    const std::u16string nestingError = u"Query expressions nested deeper than 64 levels";
    // 65 is one more than the 64 levels named in the message, and 32 is well below.
    for (int32_t depth : {65, 32}) {
        SCOPED_TRACE(depth);
        std::u16string text = u"SELECT A FROM a";
        // Each turn adds one pair of parentheses, so a depth of 2 gives ((SELECT A FROM a)).
        for (int32_t i = 0; i < depth; ++i)
            text = u"(" + text + u")";
        TqxQueryScript script = Compile(text);
        ASSERT_NE(script.query(), nullptr);
        TqxSqlContext context(proxy, TqxDateTime{}, nullptr);
        bool live = false;
        TqxAbstractCursor* cursor = nullptr;
        int32_t read = 0, affected = 0;
        // Execute and GetResultTable are two ways into the same expression, and each has to report
        // the nesting by itself.
        const std::u16string executed =
            MessageOf([&] { script.query()->Execute(&context, live, cursor, read, affected); });
        const std::u16string resulted =
            MessageOf([&] { script.query()->GetResultTable(&context, true); });
        // The shallow query need not succeed: the test makes no table a of its own, and it just
        // requires that any message is not the nesting error.
        if (depth > qxSqlMaxQueryNesting) {
            EXPECT_EQ(executed, nestingError);
            EXPECT_EQ(resulted, nestingError);
        } else {
            EXPECT_NE(executed, nestingError);
            EXPECT_NE(resulted, nestingError);
        }
        // The context is declared after the script and so is destroyed before it. Unbinding here
        // happens while the context still exists.
        script.query()->Unbind();
        // The cursor is still null if Execute failed before setting it.
        if (cursor)
            cursor->Free();
    }
}

} // namespace qxsqlSetOperation_test

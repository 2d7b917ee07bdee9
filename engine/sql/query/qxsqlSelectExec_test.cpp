// SELECT statements run through the SQL engine's Prepare and Exec on a
// server database in a temporary folder; the rows come back through the
// result cursor the statement hands out.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace qxsqlSelectExec_test {

using namespace qxsqlQueryRunTest;

constexpr const char* kLiteT = "CREATE TABLE t(a INTEGER, b TEXT);"
                               "INSERT INTO t VALUES (1,'x'),(2,NULL),(NULL,'y'),(2,'x'),(3,'x');";

// The table t(a, b) of five rows with a duplicate and NULLs, as kLiteT
// makes it for SQLite.
class SqlSelectExec : public SqlQueryRun {};

TEST_F(SqlSelectExec, ByHandOrderDistinctAndTop) {
    EXPECT_EQ(Query(u"SELECT b, a FROM t ORDER BY b DESC, a"),
              (Rows{{"NULL", "2"}, {"y", "NULL"}, {"x", "1"}, {"x", "2"}, {"x", "3"}}));
    EXPECT_EQ(Query(u"SELECT DISTINCT b FROM t ORDER BY b"), (Rows{{"NULL"}, {"x"}, {"y"}}));
    EXPECT_EQ(Query(u"SELECT TOP 2, 2 a FROM t ORDER BY a"), (Rows{{"1"}, {"2"}}));
}

TEST_F(SqlSelectExec, DerivedTablesAreNamedInOrderAndNeedAnAliasInAScript) {
    EXPECT_EQ(Query(u"SELECT d.a, e.b FROM (SELECT a FROM t WHERE a = 1) AS d, "
                    u"(SELECT b FROM t WHERE b = 'y') AS e"),
              (Rows{{"1", "y"}}));
    ASSERT_EQ(Selects().size(), 3u);
    TqxSqlSELECT* outer = Selects()[0];
    ASSERT_EQ(outer->TablesReferencedByOrder->Count(), 2);
    EXPECT_EQ(u8(outer->TablesReferencedByOrder->GetItem(0)->FName), "$$UNNAMED");
    EXPECT_EQ(u8(outer->TablesReferencedByOrder->GetItem(1)->FName), "$$UNNAMED_2");

    const std::string failure = Run(u"SELECT a FROM (SELECT a FROM t)");
    EXPECT_NE(failure.find("Correlation name for subquery expected:\r"), std::string::npos) << failure;
    EXPECT_NE(failure.find("SELECT a FROM t"), std::string::npos) << failure;
}

// The same query text as SQLite's where the meaning is the same (NULLs
// first in both directions here: SQLite is told so).
TEST_F(SqlSelectExec, WhereDistinctAndOrderGiveSQLitesRows) {
    struct Case {
        const char16_t* ours;
        const char* lite;
        bool ordered;
    };
    const Case cases[] = {
        {u"SELECT a, b FROM t WHERE a >= 2", "SELECT a, b FROM t WHERE a >= 2", false},
        {u"SELECT a FROM t ORDER BY a", "SELECT a FROM t ORDER BY a NULLS FIRST", true},
        {u"SELECT a FROM t ORDER BY a DESC", "SELECT a FROM t ORDER BY a DESC NULLS FIRST", true},
        {u"SELECT a, b FROM t WHERE b = 'x' ORDER BY a DESC",
         "SELECT a, b FROM t WHERE b = 'x' ORDER BY a DESC", true},
        {u"SELECT b, a FROM t ORDER BY b, a DESC",
         "SELECT b, a FROM t ORDER BY b NULLS FIRST, a DESC NULLS FIRST", true},
        {u"SELECT DISTINCT a FROM t ORDER BY a DESC",
         "SELECT DISTINCT a FROM t ORDER BY a DESC NULLS FIRST", true},
        {u"SELECT DISTINCT a, b FROM t ORDER BY b DESC, a",
         "SELECT DISTINCT a, b FROM t ORDER BY b DESC NULLS FIRST, a NULLS FIRST", true},
        {u"SELECT DISTINCT b FROM t WHERE a < 3", "SELECT DISTINCT b FROM t WHERE a < 3", false},
        {u"SELECT a FROM t WHERE a = 2 OR b = 'y' ORDER BY a",
         "SELECT a FROM t WHERE a = 2 OR b = 'y' ORDER BY a NULLS FIRST", true},
        {u"SELECT x.a, y.b FROM t AS x, t AS y WHERE x.a = y.a ORDER BY x.a, y.b DESC",
         "SELECT x.a, y.b FROM t AS x, t AS y WHERE x.a = y.a ORDER BY x.a, y.b DESC NULLS FIRST",
         true},
        {u"SELECT b, a FROM t ORDER BY 2 DESC, 1",
         "SELECT b, a FROM t ORDER BY 2 DESC NULLS FIRST, 1 NULLS FIRST", true},
        {u"SELECT DISTINCT y.b FROM t AS x, t AS y WHERE x.b = y.b AND x.a < y.a",
         "SELECT DISTINCT y.b FROM t AS x, t AS y WHERE x.b = y.b AND x.a < y.a", false},
    };
    for (const Case& c : cases) {
        Rows lite = Lite(kLiteT, c.lite);
        if (!c.ordered)
            std::sort(lite.begin(), lite.end());
        // A second run of the prepared query (binding again after a join
        // made its own indices) gives the same rows.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(run == 0 ? Run(c.ours) : Exec(), "") << c.lite;
            Rows ours = rows_;
            if (!c.ordered)
                std::sort(ours.begin(), ours.end());
            EXPECT_EQ(ours, lite) << c.lite << " run " << run;
        }
    }
}

TEST_F(SqlSelectExec, OrderByAColumnNotSelectedOrdersWithoutShowingIt) {
    EXPECT_EQ(Query(u"SELECT a FROM t ORDER BY b DESC, a"),
              (Rows{{"2"}, {"NULL"}, {"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(columns_, std::vector<std::string>{"a"});
    EXPECT_EQ(Query(u"SELECT x.a FROM t AS x ORDER BY x.b, x.a DESC"),
              (Rows{{"2"}, {"3"}, {"2"}, {"1"}, {"NULL"}}));
    EXPECT_TRUE(Fails(u"SELECT DISTINCT a FROM t ORDER BY b",
                      "For DISTINCT queries, ORDER BY can list only items present in the "
                      "selection list"));
}

TEST_F(SqlSelectExec, TopCountsStartsAndPercentages) {
    struct Case {
        const char16_t* query;
        Rows rows;
    };
    Table(u"dup", {{u"v", qxtInt32}});
    Fill(u"dup", {{1}, {1}, {1}, {2}, {3}});
    // An index that gives the order: the row builder stops at the count.
    Table(u"u", {{u"k", qxtInt32}}, {0});
    Fill(u"u", {{2}, {5}, {1}, {4}, {3}});
    const Case cases[] = {
        {u"SELECT TOP 0 a FROM t ORDER BY a", {}},
        {u"SELECT TOP 2, 3 a FROM t WHERE a IS NOT NULL ORDER BY a", {{"2"}, {"3"}}},
        {u"SELECT TOP 2, 3 a FROM t ORDER BY a", {{"2"}, {"2"}}},
        {u"SELECT TOP 2, 6 a FROM t ORDER BY a", {}},
        {u"SELECT TOP 50 PERCENT a FROM t ORDER BY a DESC", {{"NULL"}, {"3"}}},
        {u"SELECT TOP 9 a FROM t WHERE a = 2", {{"2"}, {"2"}}},
        // TOP counts the distinct rows, with and without ORDER BY.
        {u"SELECT DISTINCT TOP 2 v FROM dup", {{"1"}, {"2"}}},
        {u"SELECT DISTINCT TOP 2 v FROM dup ORDER BY v DESC", {{"3"}, {"2"}}},
        {u"SELECT DISTINCT TOP 1, 2 v FROM dup", {{"2"}}},
        {u"SELECT TOP 2 k FROM u ORDER BY k", {{"1"}, {"2"}}},
        {u"SELECT TOP 2, 2 k FROM u ORDER BY k DESC", {{"4"}, {"3"}}},
        {u"SELECT TOP 40 PERCENT k FROM u ORDER BY k DESC", {{"5"}, {"4"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Query(c.query), c.rows) << u8(c.query);
}

// ORDER BY with TOP keeps the first rows while the rows are written: each
// count and start gives the full sort's rows from that start on, equal keys
// in the full sort's order and NULLs where it puts them; over more rows than
// one written batch, on a column not selected, through a join, and with
// PERCENT (which keeps every row until it knows the count).
TEST_F(SqlSelectExec, TopWithOrderGivesTheFullSortsRowsFromItsStart) {
    TqxDataDictionary dictionary;
    dictionary.AddLocaleDescriptor()->SetLocale(1045);
    dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"g", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"s", u"", qxtWideString, 20, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"d", u"", qxtDouble, 0, 0, false);
    ASSERT_EQ(database->TableBuild(false, u"big", u"", dictionary, tsPersistent, false), 0u);
    const char16_t* words[] = {u"żaba", u"Żaba", u"zebra", u"łąka", u"Łąka",
                               u"ćma",  u"cma",  u"abc",   u"ABC"};
    std::vector<std::vector<TqxVariant>> rows;
    for (int32_t id = 1; id <= 1500; ++id)
        rows.push_back({id, id % 11 == 0 ? TqxVariant() : TqxVariant(id * 7 % 13),
                        id % 17 == 0 ? TqxVariant() : TqxVariant(std::u16string(words[id * 5 % 9])),
                        id % 23 == 0 ? TqxVariant() : TqxVariant(double(id * 31 % 101) / 4)});
    Fill(u"big", rows);
    const auto slice = [](const Rows& aAll, size_t aFrom, size_t aCount) {
        aFrom = std::min(aFrom, aAll.size());
        return Rows(aAll.begin() + ptrdiff_t(aFrom),
                    aAll.begin() + ptrdiff_t(std::min(aAll.size(), aFrom + aCount)));
    };
    const std::u16string queries[] = {
        u"id, g, s, d FROM big ORDER BY g",        u"id, g, s, d FROM big ORDER BY g DESC",
        u"id, g, s, d FROM big ORDER BY s, g",     u"id, g, s, d FROM big ORDER BY s DESC, d",
        u"id FROM big ORDER BY d DESC",
        u"b.id, t.a FROM big AS b, t WHERE b.g = t.a ORDER BY b.s, t.a",
    };
    const struct {
        size_t count, start;
    } tops[] = {{1, 0}, {5, 0}, {100, 0}, {7, 3}, {50, 1400}, {20, 1495}, {2000, 0}, {10, 1501}};
    for (const std::u16string& query : queries) {
        const Rows all = Query(u"SELECT " + query);
        ASSERT_GT(all.size(), 100u) << u8(query);
        for (const auto& top : tops) {
            std::u16string text = u"SELECT TOP " + qxUtf8ToUtf16(std::to_string(top.count));
            if (top.start > 0)
                text += u", " + qxUtf8ToUtf16(std::to_string(top.start));
            text += u" " + query;
            EXPECT_EQ(Query(text), slice(all, top.start > 0 ? top.start - 1 : 0, top.count))
                << u8(text);
        }
        EXPECT_EQ(Query(u"SELECT TOP 10 PERCENT " + query), slice(all, 0, all.size() / 10))
            << u8(query);
    }
    // Run again, the statement reuses its emptied result table.
    const Rows all = Query(u"SELECT id, s FROM big ORDER BY s DESC");
    ASSERT_EQ(Prepare(u"SELECT TOP 30, 1000 id, s FROM big ORDER BY s DESC"), "");
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(rows_, slice(all, 999, 30)) << run;
    }
}

// The reply of a real SELECT: the cursor's handle, its dictionary, the
// live flag and the records read.
TEST_F(SqlSelectExec, TheReplyCarriesTheCursorDictionaryAndRecordsRead) {
    struct Case {
        const char16_t* query;
        int32_t columns;
        int32_t read;
        size_t rows;
    };
    const Case cases[] = {
        {u"SELECT a, b FROM t WHERE a > 1", 2, 5, 3},
        // A WHERE that is never true reads nothing and keeps the columns.
        {u"SELECT b FROM t WHERE 1 = 0", 1, 0, 0},
        // TOP over an index in the order asked stops reading at the count;
        // read backwards the index gives its NULLs last.
        {u"SELECT TOP 2 k FROM u ORDER BY k DESC NULLS LAST", 1, 2, 2},
        // NULLs first in descending order: the rows are sorted.
        {u"SELECT TOP 2 k FROM u ORDER BY k DESC", 1, 5, 2},
    };
    Table(u"u", {{u"k", qxtInt32}}, {0});
    Fill(u"u", {{2}, {5}, {1}, {4}, {3}});
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.query));
        ASSERT_EQ(Run(c.query), "");
        EXPECT_EQ(rows_.size(), c.rows);
        EXPECT_EQ(int32_t(columns_.size()), c.columns);
        reply_->SetPosition(0);
        int32_t handle = 0;
        reply_->ReadBuffer(&handle, 4);
        EXPECT_NE(handle, 0);
        TqxDataDictionary dictionary;
        dictionary.ReadFromStream(*reply_, u"result");
        EXPECT_EQ(dictionary.FieldsDescriptor()->FieldCount(), c.columns);
        uint8_t live = 1;
        reply_->ReadBuffer(&live, 1);
        EXPECT_EQ(live, 0);
        int32_t indexId = 0, read = -1;
        reply_->ReadBuffer(&indexId, 4);
        reply_->ReadBuffer(&read, 4);
        EXPECT_EQ(read, c.read);
    }
    // A client that asks for a live result gets none.
    TqxMemoryStream reply;
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(statement->Exec(cursor, omReadWrite, &reply), 0u);
    ASSERT_NE(cursor, nullptr);
    cursor->Free();
    reply.SetPosition(4);
    TqxDataDictionary dictionary;
    dictionary.ReadFromStream(reply, u"result");
    uint8_t live = 1;
    reply.ReadBuffer(&live, 1);
    EXPECT_EQ(live, 0);
}

TEST_F(SqlSelectExec, ARunAgainReusesItsBindingAndSeesNewRows) {
    ASSERT_EQ(Run(u"SELECT a FROM t WHERE b = 'x' ORDER BY a"), "");
    EXPECT_EQ(rows_, (Rows{{"1"}, {"2"}, {"3"}}));
    ASSERT_EQ(Selects().size(), 1u);
    TqxSqlSELECT* select = Selects()[0];
    ASSERT_TRUE(select->Bound);
    TqxSqlServerTableProxy* table = select->TablesReferencedByOrder->GetItem(0)->Table();
    TqxSqlRowBuilder* builder = select->FRowBuilder;
    Fill(u"t", {{0, u"x"}});
    ASSERT_EQ(Exec(), "");
    EXPECT_EQ(rows_, (Rows{{"0"}, {"1"}, {"2"}, {"3"}}));
    EXPECT_TRUE(select->Bound);
    EXPECT_EQ(select->TablesReferencedByOrder->GetItem(0)->Table(), table);
    EXPECT_EQ(select->FRowBuilder, builder);
}

// A prepared SELECT run again writes its row into the result table of its
// last run, emptied, once the client's cursor on that table has gone; a
// table the client still reads is left to it and the run makes another.
// Every run, with its parameters changed, with the previous run's cursor
// still open, after a failed run, gives what the same text gives a new
// statement; a cursor left open keeps its rows.
TEST_F(SqlSelectExec, APreparedSelectRunAgainGivesANewStatementsRows) {
    Table(u"p", {{u"id", qxtInt32}, {u"name", qxtWideString}, {u"x", qxtInt32}}, {0});
    std::vector<std::vector<TqxVariant>> rows;
    for (int32_t id = 1; id <= 300; ++id)
        rows.push_back({id,
                        id % 7 == 0 ? TqxVariant()
                                    : TqxVariant(u"n" + std::u16string(size_t(id % 5), u'ą')),
                        id % 11 == 0 ? TqxVariant() : TqxVariant(id * 3)});
    Fill(u"p", rows);
    using Values = std::vector<TqxVariant>;
    // Integers as Int32, texts as wide text, an empty variant as NULL.
    const auto params = [](const Values& aValues) {
        TqxSqlParamList list(aValues.size());
        for (size_t i = 0; i < aValues.size(); ++i) {
            list[i].piParamType = qxptInput;
            list[i].piDataType = aValues[i].IsString() ? qxtWideString : qxtInt32;
            if (aValues[i].IsString()) {
                const std::u16string text = aValues[i].AsString();
                list[i].piData = TqxByteArray(text.size() * 2);
                std::memcpy(list[i].piData.data(), text.data(), text.size() * 2);
            } else if (!aValues[i].IsEmpty()) {
                const int32_t value = int32_t(aValues[i].AsInt64());
                list[i].piData = TqxByteArray(4);
                std::memcpy(list[i].piData.data(), &value, 4);
            }
        }
        return list;
    };
    const auto setParams = [&](const Values& aValues) {
        TqxSqlParamList list = params(aValues);
        return statement->SetParams(list, nullptr);
    };
    TqxAbstractStatement* other = nullptr;
    ASSERT_EQ(database->StatementAlloc(other, 0), 0u);
    // The failure ("" for none) and the rows of the text in a new statement.
    const auto anew = [&](std::u16string_view aText, const Values& aValues) {
        std::swap(statement, other);
        std::string failure = Prepare(aText);
        if (failure.empty()) {
            EXPECT_EQ(setParams(aValues), 0u);
            failure = Exec();
        }
        std::swap(statement, other);
        return std::make_pair(failure, failure.empty() ? rows_ : Rows());
    };
    const auto walk = [&](TqxAbstractCursor* aCursor) {
        TqxSqlServerTableProxy result(nullptr, Proxy(), static_cast<TqxSqlAbstractCursor*>(aCursor),
                                      u"", u"", somReadOnly);
        return Walk(result);
    };
    struct Case {
        const char16_t* text;
        std::vector<Values> runs;
    };
    const Case cases[] = {
        {u"SELECT * FROM p WHERE id = ?", {{7}, {8}, {1000}, {TqxVariant()}, {299}, {299}, {14}}},
        // The first column's type and size follow the parameter's value.
        {u"SELECT ?, name FROM p WHERE id = ?",
         {{u"a", 5}, {u"a longer text", 6}, {42, 7}, {u"b", 8}, {u"b", 9}}},
        // A NULL pattern fails at the first row read.
        {u"SELECT id, name FROM p WHERE id = ? AND name LIKE ?",
         {{5, u"n%"}, {5, TqxVariant()}, {6, u"%ą"}, {6, u"%ą"}, {14, u"%"}, {15, u"n%"}}},
        {u"SELECT id, x FROM p WHERE id BETWEEN ? AND ?",
         {{10, 20}, {20, 10}, {30, 30}, {31, 31}, {1, 300}, {2, 2}, {44, 45}}},
        // Hundreds of rows over several blocks of the result, in the order
        // of a new table's, after fewer and after more rows.
        {u"SELECT * FROM p WHERE id BETWEEN ? AND ? OR id = ?",
         {{1, 300, 0}, {1, 300, 0}, {40, 260, 0}, {1, 300, 0}, {295, 300, 1}, {2, 250, 299},
          {100, 300, 3}, {60, 61, 0}, {1, 299, 300}}},
        {u"SELECT x / 3, name FROM p WHERE x > ? ORDER BY name, x",
         {{880}, {890}, {0}, {897}, {2000}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Prepare(c.text), "") << u8(c.text);
        TqxAbstractCursor* held = nullptr;
        Rows heldRows;
        for (size_t run = 0; run < c.runs.size(); ++run) {
            const auto expected = anew(c.text, c.runs[run]);
            ASSERT_EQ(setParams(c.runs[run]), 0u);
            if (run % 3 == 1) {
                // The client reads this result while the next run runs.
                TqxMemoryStream reply;
                EXPECT_EQ(SqlEngineSessionTest::Exec(reply, &held), expected.first)
                    << u8(c.text) << " run " << run;
                if (held)
                    heldRows = expected.second;
                continue;
            }
            TqxMemoryStream reply;
            TqxAbstractCursor* cursor = nullptr;
            EXPECT_EQ(SqlEngineSessionTest::Exec(reply, &cursor), expected.first)
                << u8(c.text) << " run " << run;
            if (cursor) {
                // The reply carries the dictionary the result has now.
                TqxMemoryStream fresh;
                cursor->_Dictionary()->WriteToStream(fresh, database->Session()->ClientVersion());
                EXPECT_TRUE(reply.Size() > 4 + fresh.Size() &&
                            std::memcmp(reply.Memory() + 4, fresh.Memory(), fresh.Size()) == 0)
                    << u8(c.text) << " run " << run;
            }
            EXPECT_EQ(cursor ? walk(cursor) : Rows(), expected.second) << u8(c.text) << " run " << run;
            if (held) {
                EXPECT_EQ(walk(held), heldRows) << u8(c.text) << " run " << run;
                held = nullptr;
            }
        }
        if (held) {
            EXPECT_EQ(walk(held), heldRows) << u8(c.text);
        }
    }
    other->Free();

    // The table taken again, and when it is not.
    ASSERT_EQ(Prepare(u"SELECT * FROM p WHERE id = ?"), "");
    TqxSqlSELECT* select = Selects().at(0);
    const auto run = [&](const Values& aValues) {
        EXPECT_EQ(setParams(aValues), 0u);
        EXPECT_EQ(Exec(), "");
        return select->fRunResult;
    };
    TqxSqlTableProxy* kept = run({3});
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(run({4}), kept);
    EXPECT_EQ(rows_, (Rows{{"4", "nąąąą", "12"}}));
    EXPECT_EQ(run({1000}), kept);
    EXPECT_EQ(rows_, Rows());
    {
        ASSERT_EQ(Prepare(u"SELECT id FROM p WHERE id <= ?"), "");
        TqxSqlSELECT* many = Selects().at(0);
        ASSERT_EQ(setParams({250}), 0u);
        ASSERT_EQ(Exec(), "");
        TqxSqlTableProxy* table = many->fRunResult;
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(setParams({200}), 0u);
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(many->fRunResult, table);
        ASSERT_EQ(rows_.size(), 200u);
        EXPECT_EQ(rows_.back(), Rows::value_type{"200"});
    }
    ASSERT_EQ(Prepare(u"SELECT * FROM p WHERE id = ?"), "");
    select = Selects().at(0);
    ASSERT_EQ(setParams({5}), 0u);
    TqxMemoryStream reply;
    TqxAbstractCursor* client = nullptr;
    ASSERT_EQ(SqlEngineSessionTest::Exec(reply, &client), "");
    ASSERT_EQ(select->fRunResult, kept);
    // The client still reads that table: the run makes another.
    run({6});
    EXPECT_EQ(rows_, (Rows{{"6", "ną", "18"}}));
    EXPECT_EQ(walk(client), (Rows{{"5", "n", "15"}}));
}

TEST_F(SqlSelectExec, SystemRowNumbersTheFinalRows) {
    EXPECT_EQ(Query(u"SELECT SYSTEM_ROW#, a FROM t WHERE a IS NOT NULL ORDER BY a DESC"),
              (Rows{{"1", "3"}, {"2", "2"}, {"3", "2"}, {"4", "1"}}));
    EXPECT_EQ(Query(u"SELECT DISTINCT TOP 2 SYSTEM_ROW#, b FROM t ORDER BY b DESC"),
              (Rows{{"1", "NULL"}, {"2", "y"}}));
}

TEST_F(SqlSelectExec, IntoWritesANewTableAndRefusesAnExistingOne) {
    ASSERT_EQ(Run(u"SELECT a, b INTO kopia FROM t WHERE b = 'x' ORDER BY a"), "");
    EXPECT_EQ(Query(u"SELECT a, b FROM kopia ORDER BY a"),
              (Rows{{"1", "x"}, {"2", "x"}, {"3", "x"}}));
    const std::string failure = Run(u"SELECT a INTO kopia FROM t");
    EXPECT_NE(failure, "");
    EXPECT_EQ(Query(u"SELECT a FROM kopia").size(), 3u);
}

TEST_F(SqlSelectExec, RefusalsOfThePlainRoad) {
    EXPECT_TRUE(Fails(u"SELECT NULL FROM t",
                      "NULL must be cast to a specific type in this context"));
    // Grouped queries take their own road.
    EXPECT_EQ(Query(u"SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a"),
              (Rows{{"NULL", "1"}, {"1", "1"}, {"2", "2"}, {"3", "1"}}));
    // A row that fails while the rows are written ends the run (its batch
    // and transaction dropped), and the next query of the statement runs.
    EXPECT_NE(Run(u"SELECT CAST(b AS INTEGER) FROM t WHERE b IS NOT NULL"), "");
    EXPECT_EQ(Query(u"SELECT a FROM t WHERE b = 'y'"), (Rows{{"NULL"}}));
}

// A statement's result tables are its own, outside the client's
// transaction: sorting one, or indexing the unique copy a DISTINCT makes,
// works inside START TRANSACTION and gives the rows it gives outside.
TEST_F(SqlSelectExec, OrderAndDistinctRunInsideATransaction) {
    Table(u"u", {{u"a", qxtInt32}, {u"b", qxtWideString}});
    const char16_t* const queries[] = {
        u"SELECT a FROM t ORDER BY b DESC, a",
        u"SELECT DISTINCT b FROM t",
        u"SELECT DISTINCT a FROM t ORDER BY a DESC",
        u"SELECT DISTINCT b, a FROM t WHERE a > 1 ORDER BY a, b",
        u"SELECT d.a FROM (SELECT DISTINCT a FROM t) AS d ORDER BY d.a",
    };
    for (const char16_t* query : queries) {
        const Rows outside = Query(query);
        ASSERT_FALSE(outside.empty()) << u8(query);
        ASSERT_EQ(Run(u"START TRANSACTION"), "");
        EXPECT_EQ(Query(query), outside) << u8(query);
        ASSERT_EQ(Run(u"COMMIT"), "") << u8(query);
    }
    // INSERT ... SELECT ... ORDER BY: kept by COMMIT, undone by ROLLBACK.
    const std::u16string insert = u"INSERT INTO u SELECT a, b FROM t ORDER BY b, a";
    const Rows all = {{"NULL", "y"}, {"1", "x"}, {"2", "NULL"}, {"2", "x"}, {"3", "x"}};
    ASSERT_EQ(Run(u"START TRANSACTION; " + insert + u"; ROLLBACK"), "");
    EXPECT_EQ(Query(u"SELECT a, b FROM u"), Rows{});
    ASSERT_EQ(Run(u"START TRANSACTION; " + insert), "");
    EXPECT_EQ(Query(u"SELECT a, b FROM u ORDER BY a, b"), all);
    ASSERT_EQ(Run(u"COMMIT"), "");
    EXPECT_EQ(Query(u"SELECT a, b FROM u ORDER BY a, b"), all);
}

// A result set, once built, is its cursor's: the client's transaction
// ending after the cursor was opened, by COMMIT or ROLLBACK, takes none of
// its rows away and leaves its file whole, whichever step wrote the result
// table (sorted, made distinct, grouped, the copy of a derived table, a
// join). The row the transaction inserted before the query stays in the
// result set after a ROLLBACK has taken it out of t.
TEST_F(SqlSelectExec, AResultSetOutlivesTheTransactionItWasBuiltIn) {
    struct Case {
        const char16_t* query;
        Rows rows;
    };
    const Case cases[] = {
        {u"SELECT a FROM t WHERE a IS NOT NULL ORDER BY a", {{"1"}, {"2"}, {"2"}, {"3"}, {"4"}}},
        {u"SELECT b, a FROM t ORDER BY b DESC, a",
         {{"NULL", "2"}, {"y", "NULL"}, {"x", "1"}, {"x", "2"}, {"x", "3"}, {"x", "4"}}},
        {u"SELECT DISTINCT a FROM t WHERE a IS NOT NULL ORDER BY a",
         {{"1"}, {"2"}, {"3"}, {"4"}}},
        {u"SELECT DISTINCT b FROM t ORDER BY b", {{"NULL"}, {"x"}, {"y"}}},
        {u"SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a",
         {{"NULL", "1"}, {"1", "1"}, {"2", "2"}, {"3", "1"}, {"4", "1"}}},
        {u"SELECT b, SUM(a) FROM t GROUP BY b ORDER BY b",
         {{"NULL", "2"}, {"x", "10"}, {"y", "NULL"}}},
        {u"SELECT d.a FROM (SELECT DISTINCT a FROM t WHERE a > 1) AS d ORDER BY d.a",
         {{"2"}, {"3"}, {"4"}}},
        {u"SELECT x.a, y.b FROM t x, t y WHERE x.a = y.a AND x.a > 2 ORDER BY x.a",
         {{"3", "x"}, {"4", "x"}}},
        {u"SELECT a FROM t WHERE a = 1 UNION SELECT a FROM t WHERE a = 4",
         {{"1"}, {"4"}}},
    };
    const Rows before = Query(u"SELECT a, b FROM t ORDER BY a, b");
    for (const char16_t* start : {u"START TRANSACTION", u"START TRANSACTION SNAPSHOT"})
        for (const char16_t* end : {u"ROLLBACK", u"COMMIT"})
            for (const Case& c : cases) {
                SCOPED_TRACE(u8(start) + " ... " + u8(end) + ": " + u8(c.query));
                const bool snapshot = std::u16string_view(start).ends_with(u"SNAPSHOT");
                // A snapshot writes nothing: the row is added before it.
                if (snapshot)
                    Fill(u"t", {{4, u"x"}});
                ASSERT_EQ(Run(snapshot ? std::u16string(start)
                                       : std::u16string(start) + u"; INSERT INTO t VALUES (4, 'x')"),
                          "");
                ASSERT_EQ(Prepare(c.query), "");
                TqxMemoryStream reply;
                TqxAbstractCursor* cursor = nullptr;
                ASSERT_EQ(SqlEngineSessionTest::Exec(reply, &cursor), "");
                ASSERT_NE(cursor, nullptr);
                ASSERT_EQ(Run(end), "");
                // Read twice: the second walk meets what the first one left.
                // (The table proxy frees the cursor.)
                TqxSqlServerTableProxy result(nullptr, Proxy(),
                                              static_cast<TqxSqlAbstractCursor*>(cursor), u"", u"",
                                              somReadOnly);
                for (int walk = 0; walk < 2; ++walk) {
                    try {
                        EXPECT_EQ(Walk(result), c.rows) << "walk " << walk;
                    } catch (const EqxBaseException& e) {
                        ADD_FAILURE() << "walk " << walk << ": " << u8(e.Message());
                        break;
                    }
                }
                ASSERT_EQ(Run(u"DELETE FROM t WHERE a = 4"), "");
                EXPECT_EQ(Query(u"SELECT a, b FROM t ORDER BY a, b"), before);
            }
}

// A result set built outside any transaction (in its statement's own)
// keeps its rows through a later transaction of the client that changes
// the source table and ends; the result of a query run inside that
// transaction, handed out after the script's own ROLLBACK or COMMIT, keeps
// what it read too.
TEST_F(SqlSelectExec, AResultSetBuiltInAutocommitOutlivesALaterTransaction) {
    const char16_t* const queries[] = {
        u"SELECT a FROM t WHERE a IS NOT NULL ORDER BY a DESC",
        u"SELECT DISTINCT b FROM t",
        u"SELECT a, COUNT(*) FROM t GROUP BY a",
    };
    for (const char16_t* end : {u"ROLLBACK", u"COMMIT"})
        for (const char16_t* query : queries) {
            SCOPED_TRACE(u8(end) + ": " + u8(query));
            const Rows expected = Query(query);
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(Prepare(query), "");
            TqxMemoryStream reply;
            TqxAbstractCursor* cursor = nullptr;
            ASSERT_EQ(SqlEngineSessionTest::Exec(reply, &cursor), "");
            ASSERT_NE(cursor, nullptr);
            std::string script;
            try {
                script = Run(u"START TRANSACTION; DELETE FROM t WHERE a = 2; "
                             u"SELECT a FROM t ORDER BY a; " + std::u16string(end));
            } catch (const EqxBaseException& e) {
                script = u8(e.Message());
            }
            EXPECT_EQ(script, "");
            EXPECT_EQ(rows_, (Rows{{"NULL"}, {"1"}, {"3"}}));
            // (The table proxy frees the cursor.)
            TqxSqlServerTableProxy result(nullptr, Proxy(),
                                          static_cast<TqxSqlAbstractCursor*>(cursor), u"", u"",
                                          somReadOnly);
            try {
                EXPECT_EQ(Walk(result), expected);
            } catch (const EqxBaseException& e) {
                ADD_FAILURE() << u8(e.Message());
            }
            if (std::u16string_view(end) == u"COMMIT")
                Fill(u"t", {{2, {}}, {2, u"x"}});
        }
}

// Without a copy the distinct rows are the row builder's own table; with
// duplicates possible they are a unique copy of it.
TEST_F(SqlSelectExec, DistinctOverAUniqueKeyMakesNoCopy) {
    Table(u"u", {{u"k", qxtInt32}, {u"v", qxtInt32}}, {0});
    Fill(u"u", {{1, 7}, {2, 7}, {3, 8}});
    struct Case {
        const char16_t* query;
        bool copied;
        Rows rows;
    };
    const Case cases[] = {
        {u"SELECT d.k FROM (SELECT DISTINCT k FROM u) AS d ORDER BY d.k", false,
         {{"1"}, {"2"}, {"3"}}},
        {u"SELECT d.v FROM (SELECT DISTINCT v FROM u) AS d ORDER BY d.v", true, {{"7"}, {"8"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Query(c.query), c.rows) << u8(c.query);
        ASSERT_EQ(Selects().size(), 2u);
        TqxSqlSELECT* inner = Selects()[1];
        ASSERT_TRUE(inner->FDistinct);
        ASSERT_NE(inner->FRowBuilder, nullptr);
        EXPECT_EQ(inner->FResultTable != inner->FRowBuilder->FTargetTable, c.copied) << u8(c.query);
    }
}

TEST_F(SqlSelectExec, ADerivedTableIsReadAfreshOnEveryRun) {
    struct Case {
        const char16_t* query;
        Rows before, after;
    };
    const Case cases[] = {
        {u"SELECT d.a FROM (SELECT a FROM t WHERE b = 'y' OR a = 1) AS d ORDER BY d.a",
         {{"NULL"}, {"1"}},
         {{"NULL"}, {"1"}, {"1"}}},
        {u"SELECT a FROM (SELECT a FROM t WHERE a = 1 UNION SELECT a FROM t WHERE a = 3) AS d "
         u"ORDER BY a DESC",
         {{"3"}, {"1"}},
         {{"3"}, {"1"}}},
        // (Each case adds a row 1 to t.)
        {u"SELECT a FROM (SELECT a FROM t WHERE a = 3 UNION ALL SELECT a FROM t WHERE a = 1) AS d "
         u"ORDER BY a",
         {{"1"}, {"1"}, {"1"}, {"3"}},
         {{"1"}, {"1"}, {"1"}, {"1"}, {"3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.query));
        ASSERT_EQ(Run(c.query), "");
        EXPECT_EQ(rows_, c.before);
        Fill(u"t", {{1, u"z"}});
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(rows_, c.after);
    }
}

// Hostile: derived tables nested deeper than the engine allows are refused
// with the depth before any runs, up to it they run. SQL text cannot nest
// them that deep (the parser's stack refuses some thirty levels with a
// syntax error), a statement read back from its compiled form can: the
// deeper queries here are grafted onto a parsed one.
TEST_F(SqlSelectExec, DeeplyNestedDerivedTablesRunOrAreRefused) {
    const std::string refused = Run(u"SELECT a FROM " + std::u16string(300, u'(') +
                                    u"SELECT a FROM t" + std::u16string(300, u')'));
    EXPECT_NE(refused, "");

    for (const int depth : {40, qxSqlMaxQueryNesting + 1, 300}) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(Run(u"SELECT a FROM (SELECT a FROM t) AS d ORDER BY a"), "");
        TqxSqlBlock* block = static_cast<TqxSqlStatement*>(statement)->RootNode();
        auto* top = dynamic_cast<TqxSqlTableExp*>(block->GetStatement(0));
        ASSERT_NE(top, nullptr);
        std::unique_ptr<TqxSqlNode> level(top->Clone(nullptr));
        // The innermost FROM item over a query takes a copy of the whole
        // query: one level more each time.
        for (int d = 1; d < depth; ++d) {
            TqxSqlTableRef* innermost = nullptr;
            top->Traverse(
                [&](TqxSqlNode* aNode, TqxObject*) {
                    if (auto* item = dynamic_cast<TqxSqlTableRef*>(aNode); item && item->FTableExp)
                        innermost = item;
                },
                nullptr, true);
            ASSERT_NE(innermost, nullptr);
            innermost->SetTableExp(static_cast<TqxSqlTableExp*>(level->Clone(innermost)));
        }
        const std::string failure = Exec();
        if (depth < qxSqlMaxQueryNesting) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(rows_, (Rows{{"NULL"}, {"1"}, {"2"}, {"2"}, {"3"}}));
        } else {
            EXPECT_NE(failure.find("Query expressions nested deeper than 64 levels"),
                      std::string::npos)
                << failure;
        }
    }
}
// The program's dictionary lists (its queries, the tables named without
// their files' extension) in the order SQLite gives under ICU's Polish
// collation.
int plCollate(void* aCollator, int aLength1, const void* aText1, int aLength2, const void* aText2) {
    UErrorCode status = U_ZERO_ERROR;
    return ucol_strcollUTF8(static_cast<UCollator*>(aCollator), static_cast<const char*>(aText1),
                            aLength1, static_cast<const char*>(aText2), aLength2, &status);
}

TEST_F(SqlSelectExec, TheProgramsDictionaryQueriesGiveSQLitesRowsInPolishOrder) {
    const std::vector<std::u16string> countries = {
        u"Polska", u"Łotwa", u"Litwa", u"Austria", u"Czechy", u"Ćwierćkraj", u"Żuławy",
        u"Zambia", u"Źródłowo", u"Szwecja", u"Śląsk", u"Słowacja", u"Estonia", u"Ekwador"};
    const std::vector<std::u16string> languages = {u"polski", u"angielski", u"niemiecki",
                                                   u"łaciński", u"francuski", u"śląski",
                                                   u"żmudzki", u"rosyjski"};
    std::string setup;
    for (const auto& [table, names] :
         {std::pair{u"s_kraje", &countries}, std::pair{u"s_jezyki", &languages}}) {
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(1045);
        dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"nazwa", u"", qxtWideString, 60, 0, false);
        ASSERT_EQ(database->TableBuild(false, table, u"", dictionary, tsPersistent, false), 0u);
        std::vector<std::vector<TqxVariant>> rows;
        setup += "CREATE TABLE \"" + u8(table) + ".dat\"(id INTEGER, nazwa TEXT);";
        for (size_t i = 0; i < names->size(); ++i) {
            rows.push_back({int32_t(i + 1), (*names)[i]});
            setup += "INSERT INTO \"" + u8(table) + ".dat\" VALUES (" + std::to_string(i + 1) +
                     ",'" + u8((*names)[i]) + "');";
        }
        Fill(table, rows);
    }
    const auto withPolish = [](sqlite3* aDb) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* collator = ucol_open("pl", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        sqlite3_create_collation_v2(aDb, "pl", SQLITE_UTF8, collator, plCollate,
                                    [](void* aCollator) { ucol_close(static_cast<UCollator*>(aCollator)); });
    };
    struct Case {
        const char16_t* ours;
        const char* lite;
    };
    const Case cases[] = {
        {u"select id,nazwa from s_kraje order by nazwa",
         "select id,nazwa from \"s_kraje.dat\" order by nazwa collate pl"},
        {u"select id,nazwa from s_jezyki where (nazwa='angielski') or (nazwa='polski') "
         u"order by nazwa desc",
         "select id,nazwa from \"s_jezyki.dat\" where (nazwa='angielski') or (nazwa='polski') "
         "order by nazwa collate pl desc"},
        {u"select id,nazwa from s_jezyki where (nazwa<>'angielski') and "
         u"(nazwa<>'polski') order by nazwa",
         "select id,nazwa from \"s_jezyki.dat\" where (nazwa<>'angielski') and "
         "(nazwa<>'polski') order by nazwa collate pl"},
    };
    for (const Case& c : cases) {
        const Rows lite = Lite(setup.c_str(), c.lite, +withPolish);
        EXPECT_GE(lite.size(), 2u);
        EXPECT_EQ(Query(c.ours), lite) << c.lite;
    }
}

// Groupings and sorts of a few thousand rows (the work tables' indices
// built once, by one walk of the records, their entries compared byte-wise
// before the key's own comparison): SQLite's rows, groups of NULL, Polish
// words differing in case and letters, DESC, and rows of equal keys in the
// order they were written (SQLite's order made total by id, which rises
// with it).
TEST_F(SqlSelectExec, GroupsAndSortsOfThousandsOfRowsGiveSQLitesRows) {
    TqxDataDictionary dictionary;
    dictionary.AddLocaleDescriptor()->SetLocale(1045);
    dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"k", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"s", u"", qxtWideString, 20, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"x", u"", qxtDouble, 0, 0, false);
    ASSERT_EQ(database->TableBuild(false, u"w", u"", dictionary, tsPersistent, false), 0u);
    const char16_t* words[] = {u"żaba", u"Żaba", u"zebra", u"łąka", u"Łąka",
                               u"ćma",  u"cma",  u"abc",   u"ABC"};
    std::vector<std::vector<TqxVariant>> rows;
    std::string setup = "CREATE TABLE w(id INTEGER, k INTEGER, s TEXT, x REAL);";
    for (int32_t id = 1; id <= 3000; ++id) {
        const bool nullK = id % 9 == 0, nullS = id % 13 == 0, nullX = id % 11 == 0;
        const int32_t k = id * 37 % 500 + 1;
        const std::u16string word = words[id * 7 % 9];
        const double x = double(id * 31 % 40) / 4;
        rows.push_back({id, nullK ? TqxVariant() : TqxVariant(k),
                        nullS ? TqxVariant() : TqxVariant(word),
                        nullX ? TqxVariant() : TqxVariant(x)});
        setup += "INSERT INTO w VALUES (" + std::to_string(id) + "," +
                 (nullK ? "NULL" : std::to_string(k)) + "," +
                 (nullS ? "NULL" : "'" + u8(word) + "'") + "," +
                 (nullX ? "NULL" : std::to_string(x)) + ");";
    }
    Fill(u"w", rows);
    const auto withPolish = [](sqlite3* aDb) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* collator = ucol_open("pl", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        sqlite3_create_collation_v2(aDb, "pl", SQLITE_UTF8, collator, plCollate,
                                    [](void* aCollator) { ucol_close(static_cast<UCollator*>(aCollator)); });
    };
    struct Case {
        const char16_t* ours;
        const char* lite; // nullptr: the same text
        bool ordered;
    };
    const Case cases[] = {
        {u"SELECT g, COUNT(*), SUM(id) FROM (SELECT (k - 1) / 20 AS g, id FROM w) AS d GROUP BY g",
         nullptr, false},
        {u"SELECT s, COUNT(*), SUM(id), MAX(k) FROM w GROUP BY s", nullptr, false},
        {u"SELECT k, s, COUNT(*), MIN(id) FROM w GROUP BY k, s", nullptr, false},
        {u"SELECT s, COUNT(*) FROM w GROUP BY s ORDER BY s DESC",
         "SELECT s, COUNT(*) FROM w GROUP BY s ORDER BY s COLLATE pl DESC NULLS FIRST", true},
        {u"SELECT id, s FROM w ORDER BY s",
         "SELECT id, s FROM w ORDER BY s COLLATE pl NULLS FIRST, id", true},
        {u"SELECT id, k FROM w ORDER BY x DESC",
         "SELECT id, k FROM w ORDER BY x DESC NULLS FIRST, id", true},
        {u"SELECT id FROM w ORDER BY k, x", "SELECT id FROM w ORDER BY k, x, id", true},
        {u"SELECT TOP 50 id, s FROM w ORDER BY s DESC",
         "SELECT id, s FROM w ORDER BY s COLLATE pl DESC NULLS FIRST, id LIMIT 50", true},
        // TOP over many equal keys, NULLs and mixed directions: the rows
        // after the kept last one are dropped by their records' order.
        {u"SELECT TOP 30 id, s FROM w ORDER BY s",
         "SELECT id, s FROM w ORDER BY s COLLATE pl NULLS FIRST, id LIMIT 30", true},
        {u"SELECT TOP 70 id, k, x FROM w ORDER BY x DESC, k",
         "SELECT id, k, x FROM w ORDER BY x DESC NULLS FIRST, k NULLS FIRST, id LIMIT 70", true},
        {u"SELECT TOP 25 id, s, k FROM w ORDER BY s DESC, k DESC",
         "SELECT id, s, k FROM w ORDER BY s COLLATE pl DESC NULLS FIRST, k DESC NULLS FIRST, id "
         "LIMIT 25",
         true},
    };
    for (const Case& c : cases) {
        const std::string theirs = c.lite ? c.lite : u8(c.ours);
        Rows ours = Query(c.ours);
        Rows lite = Lite(setup.c_str(), theirs, +withPolish);
        if (!c.ordered) {
            std::sort(ours.begin(), ours.end());
            std::sort(lite.begin(), lite.end());
        }
        EXPECT_GE(lite.size(), 10u) << theirs;
        EXPECT_EQ(ours, lite) << theirs;
    }
}

// Computed select-list entries, plain and within parentheses, signs and
// operators, give SQLite's values, NULLs included.
TEST_F(SqlSelectExec, ComputedEntriesGiveSQLitesValues) {
    const char* const queries[] = {
        "SELECT a + 1, -a, (a), b FROM t",
        "SELECT -(a + 1), ((a + 1)) * 2, (a * 2) - 1 FROM t",
        "SELECT (a - 1) / 2, a * a, (b) FROM t WHERE a IS NOT NULL",
        "SELECT a, (a + 10) / 3 FROM (SELECT a + 1 AS a FROM t) AS d",
    };
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        Rows ours = Query(qxUtf8ToUtf16(query));
        Rows lite = Lite(kLiteT, query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_FALSE(lite.empty());
        EXPECT_EQ(ours, lite);
    }
}

// Only the last query of a script keeps its tables between runs; each
// earlier one lets them go and binds again on the next run.
TEST_F(SqlSelectExec, AScriptOfQueriesAnswersWithItsLastQuery) {
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(run == 0 ? Run(u"SELECT a FROM t WHERE a = 1; SELECT b FROM t WHERE a = 3") : Exec(),
                  "");
        EXPECT_EQ(columns_, std::vector<std::string>{"b"});
        EXPECT_EQ(rows_, (Rows{{"x"}}));
    }
    const std::vector<TqxSqlSELECT*> selects = Selects();
    ASSERT_EQ(selects.size(), 2u);
    EXPECT_FALSE(selects[0]->Bound);
    EXPECT_TRUE(selects[1]->Bound);
}

// A pattern that changes from row to row is compiled again only when it
// changes: every row still gets the answer of its own pattern (SQLite's,
// with its LIKE made case-sensitive as ours is).
TEST_F(SqlSelectExec, LikeWithAPatternPerRowAnswersEachRowByItsPattern) {
    Table(u"w", {{u"k", qxtInt32}, {u"s", qxtWideString}, {u"p", qxtWideString}});
    const struct {
        int32_t k;
        const char16_t* s;
        const char16_t* p;
        const char* lite;
    } rows[] = {
        {1, u"abc", u"a%", "(1,'abc','a%')"},
        {2, u"abd", u"a%", "(2,'abd','a%')"},
        {3, u"xbc", u"a%", "(3,'xbc','a%')"},
        {4, u"Abc", u"a%", "(4,'Abc','a%')"},
        {5, u"abc", u"_b_", "(5,'abc','_b_')"},
        {6, u"ab", u"_b_", "(6,'ab','_b_')"},
        {7, u"a%c", u"a!%c", "(7,'a%c','a!%c')"},
        {8, u"abc", u"a!%c", "(8,'abc','a!%c')"},
        {9, u"żółw", u"ż%w", "(9,'żółw','ż%w')"},
        {10, u"Żółw", u"ż%w", "(10,'Żółw','ż%w')"},
        {11, u"abc", u"%", "(11,'abc','%')"},
        {12, u"", u"%", "(12,'','%')"},
        {13, u"abc", u"a%", "(13,'abc','a%')"},
    };
    std::string setup = "PRAGMA case_sensitive_like = ON; CREATE TABLE w(k INTEGER, s TEXT, "
                        "p TEXT); INSERT INTO w VALUES ";
    std::vector<std::vector<TqxVariant>> values;
    for (const auto& row : rows) {
        values.push_back({row.k, std::u16string(row.s), std::u16string(row.p)});
        setup += std::string(row.k > 1 ? "," : "") + row.lite;
    }
    Fill(u"w", values);
    for (const char* query : {"SELECT k FROM w WHERE s LIKE p ORDER BY k",
                              "SELECT k FROM w WHERE s NOT LIKE p ORDER BY k",
                              "SELECT k FROM w WHERE s LIKE p ESCAPE '!' ORDER BY k"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(Query(qxUtf8ToUtf16(query)), Lite(setup.c_str(), query));
    }
}

// LIKE with a parameter: a pattern with a fixed prefix ranges the name
// index (Polish, ignoring case) by the value given to each run; every
// pattern in turn through one prepared statement gives the rows of the same
// statement over a copy of the table without index, which scans.
TEST_F(SqlSelectExec, LikeByAParameterGivesTheScansRowsWithAndWithoutTheIndex) {
    const char16_t* words[] = {u"abc",  u"Abc",  u"ABC",   u"abd",    u"ab",   u"a%c",
                               u"a_c",  u"abc%", u"żaba",  u"Żaba",   u"żółw", u"ŻÓŁW",
                               u"łąka", u"Łąka", u"łódź",  u"zebra",  u"źdźbło", u"cma",
                               u"ćma",  u"bc",   u"xbc",   u"a!c"};
    for (const char16_t* table : {u"nm", u"nm_scan"}) {
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(1045);
        dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"name", u"", qxtWideString, 20, 0, false);
        if (std::u16string_view(table) == u"nm") {
            TqxIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(
                u"by_name", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
            auto* key = static_cast<TqxTextKeyFieldDescriptor*>(
                static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())
                    ->Add(1, &TqxTextKeyFieldDescriptor::StaticClass()));
            key->SetIgnoreCase(true);
        }
        ASSERT_EQ(database->TableBuild(false, table, u"", dictionary, tsPersistent, false), 0u);
        std::vector<std::vector<TqxVariant>> rows;
        for (int32_t id = 1; id <= 200; ++id)
            rows.push_back({id, id % 23 == 0 ? TqxVariant()
                                             : TqxVariant(std::u16string(words[id % 22]))});
        Fill(table, rows);
    }
    const char16_t* patterns[] = {u"ab%",  u"Ab%",  u"AB%",  u"a_c%", u"_bc%", u"%bc", u"abc",
                                  u"ab",   u"ż%",   u"Ż%",   u"żó%",  u"ŻÓ%",  u"ł%",  u"Ł%",
                                  u"łą_a", u"ź%",   u"z%",   u"%",    u"zz%", u"a!%c",
                                  u"a!_c", u"a!!c", u"ab%"};
    const auto run = [&](std::u16string_view aPattern) {
        TqxSqlParamList params(1);
        params[0].piParamType = qxptInput;
        params[0].piDataType = qxtWideString;
        params[0].piData = TqxByteArray(aPattern.size() * 2);
        std::memcpy(params[0].piData.data(), aPattern.data(), aPattern.size() * 2);
        EXPECT_EQ(statement->SetParams(params, nullptr), 0u);
        EXPECT_EQ(Exec(), "");
        return rows_;
    };
    for (const char16_t* escape : {u"", u" ESCAPE '!'"}) {
        std::vector<Rows> scanned;
        ASSERT_EQ(Prepare(u"SELECT id, name FROM nm_scan WHERE name LIKE ?" +
                          std::u16string(escape) + u" ORDER BY id"),
                  "");
        for (const char16_t* pattern : patterns)
            scanned.push_back(run(pattern));
        ASSERT_EQ(Prepare(u"SELECT id, name FROM nm WHERE name LIKE ?" + std::u16string(escape) +
                          u" ORDER BY id"),
                  "");
        for (size_t i = 0; i < std::size(patterns); ++i) {
            EXPECT_EQ(run(patterns[i]), scanned[i]) << u8(patterns[i]) << u8(escape);
            // A prefix of a few rows reads a few rows.
            if (std::u16string_view(patterns[i]) == u"żó%") {
                EXPECT_LT(RecordsRead(), 50) << u8(escape);
            }
        }
    }
}

// Ranges of indices and LIKE prefixes (ranges of a Polish name index that
// ignores case; the pattern keeps its case) give SQLite's rows: ranges open
// and closed at either end, of one value, empty, reversed and beyond the
// keys, over duplicates and NULLs, of up to 1,200 rows whose result fills
// many blocks; prefixes with escaped wildcards, Polish letters, of no row
// and of every row.
TEST_F(SqlSelectExec, RangesAndLikePrefixesOverIndicesGiveSQLitesRows) {
    TqxDataDictionary dictionary;
    dictionary.AddLocaleDescriptor()->SetLocale(1045);
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"id", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"k", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"name", u"", qxtWideString, 20, 0, false);
    TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
    for (const auto& [index, field, dups] :
         {std::tuple{u"by_id", 0, idNone}, std::tuple{u"by_k", 1, idAll},
          std::tuple{u"by_name", 2, idAll}}) {
        auto* key = static_cast<TqxCompKeyDescriptor*>(
            indices.AddIndex(index, 0, dups, u"", &TqxCompKeyDescriptor::StaticClass())
                ->KeyDescriptor());
        if (field == 2)
            static_cast<TqxTextKeyFieldDescriptor*>(
                key->Add(field, &TqxTextKeyFieldDescriptor::StaticClass()))
                ->SetIgnoreCase(true);
        else
            key->Add(field);
    }
    ASSERT_EQ(database->TableBuild(false, u"w", u"", dictionary, tsPersistent, false), 0u);
    const char16_t* words[] = {u"ab",   u"Ab",    u"ABC",  u"abażur", u"a%b", u"a_b",
                               u"a!b",  u"żaba",  u"Żaba", u"łódź",   u"zebra", u"ćma",
                               u"cma",  u"absyda"};
    std::vector<std::vector<TqxVariant>> rows;
    std::string setup = "PRAGMA case_sensitive_like = ON;"
                        "CREATE TABLE w(id INTEGER, k INTEGER, name TEXT);";
    for (int32_t id = 1; id <= 2000; ++id) {
        const bool nullK = id % 9 == 0, nullName = id % 13 == 0;
        const int32_t k = id * 37 % 500;
        const std::u16string name =
            words[id * 7 % std::size(words)] + qxUtf8ToUtf16(std::to_string(id % 10));
        rows.push_back({id, nullK ? TqxVariant() : TqxVariant(k),
                        nullName ? TqxVariant() : TqxVariant(name)});
        setup += "INSERT INTO w VALUES (" + std::to_string(id) + "," +
                 (nullK ? "NULL" : std::to_string(k)) + "," +
                 (nullName ? "NULL" : "'" + u8(name) + "'") + ");";
    }
    Fill(u"w", rows);
    const char* const conditions[] = {
        "id BETWEEN 200 AND 1399", "id > 1990", "id < 5", "id >= 1000 AND id < 1001",
        "id BETWEEN 50 AND 40", "id BETWEEN 2500 AND 3000", "id > 10 AND id <= 10",
        "id >= 1 AND id <= 2000", "k BETWEEN 100 AND 120", "k < 3", "k > 497", "k IS NULL",
        "k >= 250 AND k < 250", "k = 7", "name LIKE 'ab%'", "name LIKE 'Ab%'",
        "name LIKE 'ABC%'", "name LIKE 'a!%%' ESCAPE '!'", "name LIKE 'a!_%' ESCAPE '!'",
        "name LIKE 'a!!%' ESCAPE '!'", "name LIKE 'a%b%'", "name LIKE 'ab_'", "name LIKE 'ż%'",
        "name LIKE 'Ż%'", "name LIKE 'łó%'", "name LIKE 'zz%'", "name LIKE '%'",
        "name LIKE 'abażur3'", "name NOT LIKE 'ab%'", "name LIKE 'ab%' AND id < 700"};
    for (const char* condition : conditions) {
        const std::string query = std::string("SELECT id, k, name FROM w WHERE ") + condition;
        SCOPED_TRACE(query);
        Rows ours = Query(qxUtf8ToUtf16(query));
        Rows lite = Lite(setup.c_str(), query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite);
    }
}

// LIKE over 8-bit Polish names (in the Polish code page) in a table whose
// name index ignores case, and in the same table without the index: every
// pattern gives the same rows, written in and as a parameter, with the
// index's range and without. The cases: the lead's case and Polish
// letters (a key of "Ab" or "ŻABA" is in the range of 'ab%' or 'ża%'), "_"
// in the lead, escaped wildcards, a trail and middle parts after the lead, a
// lead longer than the column, a pattern without wildcards, NULL names, NOT
// LIKE and IGNORE CASE. A range reports every record of the range as read.
TEST_F(SqlSelectExec, LikeOver8BitNamesGivesTheSameRowsWithAndWithoutTheIndex) {
    for (const char16_t* table : {u"n8", u"n8_scan"}) {
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(1045);
        dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"name", u"", qxtNullString, 12, 0, false);
        if (std::u16string_view(table) == u"n8")
            static_cast<TqxTextKeyFieldDescriptor*>(
                static_cast<TqxCompKeyDescriptor*>(
                    dictionary.EnsureIndicesDescriptor()
                        ->AddIndex(u"by_name", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                        ->KeyDescriptor())
                    ->Add(1, &TqxTextKeyFieldDescriptor::StaticClass()))
                ->SetIgnoreCase(true);
        ASSERT_EQ(database->TableBuild(false, table, u"", dictionary, tsPersistent, false), 0u);
    }
    const char16_t* words[] = {u"ab",    u"Ab",     u"ABC",  u"abażur", u"aBażur", u"a%b",
                               u"a_b",   u"a!b",    u"żaba", u"Żaba",   u"ŻABA",   u"łódź",
                               u"ŁÓDŹ",  u"ćma",    u"Ćma",  u"cma",    u"absyda", u"abc",
                               u"abcdefghijk"};
    std::vector<std::vector<TqxVariant>> rows;
    for (int32_t id = 1; id <= 300; ++id)
        rows.push_back({id, id % 17 == 0 ? TqxVariant()
                                         : TqxVariant(words[id % std::size(words)] +
                                                      qxUtf8ToUtf16(std::to_string(id % 7)))});
    Fill(u"n8", rows);
    Fill(u"n8_scan", rows);
    struct Case {
        const char16_t* pattern;
        const char16_t* after; // ESCAPE, IGNORE CASE
    };
    const Case cases[] = {
        {u"ab%", u""},         {u"Ab%", u""},           {u"AB%", u""},
        {u"abaż%", u""},       {u"aBa%", u""},          {u"a_a%", u""},
        {u"_b%", u""},         {u"a!%%", u" ESCAPE '!'"}, {u"a!_b%", u" ESCAPE '!'"},
        {u"a!!%", u" ESCAPE '!'"}, {u"ab%3", u""},      {u"ab%y%", u""},
        {u"ab_", u""},         {u"ab1", u""},           {u"ż%", u""},
        {u"Ża%", u""},         {u"ŻAB%", u""},          {u"łó%", u""},
        {u"ŁÓ%", u""},         {u"ćm%", u""},           {u"abcdefghijklm%", u""},
        {u"abcdefghijk2", u""}, {u"zz%", u""},          {u"%", u""},
        {u"ab%", u" IGNORE CASE"}, {u"ża%", u" IGNORE CASE"},
    };
    const auto byParameter = [&](std::u16string_view aText, std::u16string_view aPattern) {
        EXPECT_EQ(Prepare(aText), "") << u8(aText);
        TqxSqlParamList params(1);
        params[0].piParamType = qxptInput;
        params[0].piDataType = qxtWideString;
        params[0].piData = TqxByteArray(aPattern.size() * 2);
        std::memcpy(params[0].piData.data(), aPattern.data(), aPattern.size() * 2);
        EXPECT_EQ(statement->SetParams(params, nullptr), 0u);
        EXPECT_EQ(Exec(), "") << u8(aText);
        return rows_;
    };
    for (const Case& c : cases) {
        for (const char16_t* like : {u" LIKE ", u" NOT LIKE "}) {
            const std::u16string condition = u"name" + std::u16string(like);
            const std::u16string tail = std::u16string(c.after) + u" ORDER BY id";
            SCOPED_TRACE(u8(condition + c.pattern + tail));
            const Rows scanned = Query(u"SELECT id, name FROM n8_scan WHERE " + condition + u"'" +
                                       c.pattern + u"'" + tail);
            EXPECT_EQ(Query(u"SELECT id, name FROM n8 WHERE " + condition + u"'" + c.pattern +
                            u"'" + tail),
                      scanned);
            EXPECT_EQ(byParameter(u"SELECT id, name FROM n8 WHERE " + condition + u"?" + tail,
                                  c.pattern),
                      scanned);
        }
    }
    // The range of 'ab%' holds every name beginning with "ab" in any case;
    // each of its records counts as read, the ones its key rules out too.
    const Rows range = Query(u"SELECT id FROM n8_scan WHERE name LIKE 'ab%' IGNORE CASE");
    const Rows found = Query(u"SELECT id FROM n8 WHERE name LIKE 'ab%'");
    EXPECT_LT(found.size(), range.size());
    EXPECT_EQ(RecordsRead(), int32_t(range.size()));
}

// One prepared statement run with one parameter value after another gives
// each time the rows the same statement gives with the value written in,
// where the parameter stands in a nested statement: a subquery of the WHERE
// (its rows may be kept from run to run), a derived table, a subquery of the
// select list, an EXISTS; values repeat and go back and forth.
TEST_F(SqlSelectExec, ParametersOfNestedStatementsReachEveryRun) {
    const char16_t* texts[] = {
        u"SELECT a, b FROM t WHERE a IN (SELECT a FROM t WHERE a >= ?) ORDER BY a, b",
        u"SELECT d.a FROM (SELECT a FROM t WHERE a < ?) d ORDER BY d.a",
        u"SELECT a, (SELECT COUNT(*) FROM t u WHERE u.a <= ?) FROM t ORDER BY a",
        u"SELECT a FROM t WHERE EXISTS (SELECT * FROM t u WHERE u.a = ?) ORDER BY a",
    };
    const int32_t values[] = {1, 3, 3, 2, 0, 1, 2};
    for (const char16_t* text : texts) {
        const std::u16string marked(text);
        const size_t marker = marked.find(u'?');
        std::vector<Rows> expected;
        for (const int32_t value : values)
            expected.push_back(Query(marked.substr(0, marker) +
                                     qxUtf8ToUtf16(std::to_string(value)) +
                                     marked.substr(marker + 1)));
        ASSERT_EQ(Prepare(marked), "") << u8(marked);
        for (size_t i = 0; i < std::size(values); ++i) {
            TqxSqlParamList params(1);
            params[0].piParamType = qxptInput;
            params[0].piDataType = qxtInt32;
            params[0].piData = TqxByteArray(4);
            std::memcpy(params[0].piData.data(), &values[i], 4);
            ASSERT_EQ(statement->SetParams(params, nullptr), 0u);
            ASSERT_EQ(Exec(), "") << u8(marked);
            EXPECT_EQ(rows_, expected[i]) << u8(marked) << " with " << values[i];
        }
    }
}

} // namespace qxsqlSelectExec_test

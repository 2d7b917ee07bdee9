// The table proxy's indices on server tables and temporary result tables:
// index numbers and names, the current index, the planner's questions,
// indices built on the open table, external indices, the size estimate and
// sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlServerTableProxyIndices_test {

using namespace qxsql_proxy_test;

// "T": Id auto-increment, A, B, C integers, Nazwa text; beside the
// sequential access index the default index "AB" on A and B and the unique
// index "UN" on Nazwa.
class ProxyIndices : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        Build(u"T", [](TqxDataDictionary& d) {
            AddIdABCNazwa(d);
            AddIndex(d, u"AB", {1, 2});
            AddIndex(d, u"UN", {4}, idNone);
            d.IndicesDescriptor()->SetDefaultIndex(d.IndicesDescriptor()->GetIndexFromName(u"AB"));
        });
    }
    // Inserts rows (A, B, C); Nazwa is "n" and the row's number.
    void Fill(TqxSqlServerTableProxy& aTable, const std::vector<std::array<TqxVariant, 3>>& aRows) {
        for (const auto& row : aRows) {
            aTable.Insert();
            for (int i = 0; i < 3; ++i)
                aTable.FieldC(1 + i)->SetValue(row[size_t(i)], false, false);
            aTable.FieldC(4)->SetValue(TqxVariant(u"n" + qxIntToStr(++rows)), false, false);
            ASSERT_EQ(aTable.Post(false), 0u);
        }
    }
    static int32_t Int(TqxSqlServerFieldProxy* aField) {
        return aField->IsNull() ? -1 : aField->GetValue(nullptr, false, qxtInt32, false).AsInteger();
    }
    // A temporary result table of integer columns.
    TqxSqlServerTableProxy* Temp(std::initializer_list<std::u16string_view> aNames) {
        TqxSqlFieldDefList defs;
        for (std::u16string_view name : aNames)
            defs.AddField(name, u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(), false,
                          nullptr, nullptr);
        return proxy->CreateTemporaryTableWithoutIndex(nullptr, defs);
    }
    int rows = 0;
};

// A table cursor that counts the index switches the proxy asks for.
class TCountingCursor : public TqxServerTableCursor {
    QX_CLASS(TCountingCursor, TqxServerTableCursor)
public:
    using TqxServerTableCursor::TqxServerTableCursor;
    uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                              bool aPosnOnRec) override {
        ++switches;
        return TqxServerTableCursor::sbcSwitchToIndex(aIndexName, aIndexID, aPosnOnRec);
    }
    int switches = 0;
};

TEST_F(ProxyIndices, SetIndexReachesTheServerOnlyForAnotherName) {
    std::unique_ptr<TqxSqlServerTableProxy> plain(Open(u"T", somReadOnly));
    auto& table = static_cast<TqxServerTableCursor*>(plain->GetCursor())->Table();
    auto* cursor = TqxAbstractServerObject::Create<TCountingCursor>(database, &table, 0u,
                                                                    omReadOnly, smShared, false);
    TqxSqlServerTableProxy t(nullptr, proxy, cursor, u"T", u"", somReadOnly);
    EXPECT_EQ(t.CurIndex, u"$$$UnKnOwN$$$");
    t.SetIndex(u"AB");
    t.SetIndex(u"AB");
    EXPECT_EQ(cursor->switches, 1);
    EXPECT_EQ(t.GetCurrentIndexIndex(), t.GetIndexIndex(u"AB"));
    // The name is compared exactly: another letter case asks again.
    t.SetIndex(u"ab");
    EXPECT_EQ(cursor->switches, 2);
    EXPECT_EQ(t.CurIndex, u"ab");
    const std::u16string message = MessageOf([&] { t.SetIndex(u"Brak"); });
    EXPECT_NE(message.find(u"Unable to set active index to \"Brak\" on table \"T\". Reason: "),
              std::u16string::npos)
        << qxUtf16ToUtf8(message);
    EXPECT_EQ(t.CurIndex, u"ab");
}

TEST_F(ProxyIndices, IndexNumbersNamesAndProperties) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Fill(*t, {{int32_t(2), int32_t(1), int32_t(9)}, {int32_t(1), int32_t(1), int32_t(8)}});
    ASSERT_EQ(t->GetIndexCount(), 3);
    EXPECT_EQ(t->IndexName(0), u"Sequential Access Index");
    EXPECT_EQ(t->GetIndexIndex(u"un"), 2);
    EXPECT_EQ(t->GetIndexIndex(u"Brak"), -1);
    ASSERT_TRUE(t->AddExternalIndex(u"EXC", {u"C"}));
    EXPECT_EQ(t->GetIndexCount(), 4);
    EXPECT_TRUE(t->HasExternalIndices());
    // Own indices, then external ones, then the unknown name.
    EXPECT_EQ(t->IndexName(1), u"AB");
    EXPECT_EQ(t->IndexName(2), u"UN");
    EXPECT_EQ(t->IndexName(3), u"EXC");
    for (int32_t beyond : {4, 5, -1})
        EXPECT_EQ(t->IndexName(beyond), u"$$$UnKnOwN$$$") << beyond;
    EXPECT_TRUE(t->IndexExists(u"exc"));
    EXPECT_TRUE(t->IndexExists(u"ab"));
    EXPECT_FALSE(t->IndexExists(u"Brak"));

    TqxIndexDups dups = idAll;
    bool filtered = true;
    int32_t count = 0;
    TqxSqlIndexSegmentInfoArray segments;
    std::u16string constraint = u"x";
    t->GetIndexProperties(u"UN", dups, filtered, count, segments, constraint);
    EXPECT_EQ(dups, idNone);
    EXPECT_FALSE(filtered);
    EXPECT_EQ(constraint, u"");
    ASSERT_EQ(count, 1);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].FieldNo, 4);
    EXPECT_FALSE(segments[0].IsTextKey) << "a plain key field";
    EXPECT_TRUE(segments[0].Ascending);
    // An external index reports this table's field numbers.
    t->GetIndexProperties(u"EXC", dups, filtered, count, segments, constraint);
    EXPECT_EQ(dups, idAll);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].FieldNo, 3);
    EXPECT_FALSE(segments[0].IsTextKey);
    EXPECT_THROW(t->GetIndexProperties(u"Brak", dups, filtered, count, segments, constraint),
                 EqxSqlTableProxyException);

    EXPECT_TRUE(t->HasUniqueKeyOn({u"nazwa", u"A"}, false));
    EXPECT_FALSE(t->HasUniqueKeyOn({u"A", u"B"}, true));
    EXPECT_TRUE(t->HasKeyOn({u"a", u"b"}, 2));
    EXPECT_TRUE(t->HasKeyOn({u"A"}, 5));
    EXPECT_FALSE(t->HasKeyOn({u"B", u"A"}, 2));
    EXPECT_TRUE(t->HasKeyOn({u"C"}, 1)) << "the external index counts";
    std::u16string refKey;
    EXPECT_TRUE(t->AnyKeyRefersTo(u"a", refKey));
    EXPECT_EQ(refKey, u"Index: AB - Constraint: ");
    EXPECT_FALSE(t->AnyKeyRefersTo(u"C", refKey));
    EXPECT_EQ(MessageOf([&] { t->AnyKeyRefersTo(u"Brak", refKey); }), u"Unknown column:Brak");
    EXPECT_FALSE(t->IsSqlKey(1));
    EXPECT_FALSE(t->CurrentIndexIsFulltext());
    EXPECT_EQ(t->DefaultIndex(), u"AB");
    EXPECT_TRUE(t->HasDefaultIndex());
    t->RemoveExternalIndices();
    EXPECT_EQ(t->GetIndexCount(), 3);
    EXPECT_EQ(t->IndexName(3), u"$$$UnKnOwN$$$");
}

// Whether an index exists is answered alike where the cursor stands on an
// index of the very name asked (a point SELECT's question at every run) and
// where the names are searched (another letter case, another index, a name
// of none); an index dropped under the cursor exists no more.
TEST_F(ProxyIndices, IndexExistsOnTheCurrentIndexAsBySearch) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    t->AddIndex(u"XC", {u"C"}, idAll, false, false);
    struct Case {
        const char16_t* current;
        const char16_t* asked;
        bool exists;
    };
    const Case cases[] = {
        {u"XC", u"XC", true},  {u"XC", u"xc", true},    {u"XC", u"AB", true},
        {u"AB", u"XC", true},  {u"XC", u"Brak", false}, {u"", u"XC", true},
        {u"UN", u"un", true},  {u"UN", u"XCX", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.current) + " / " + qxUtf16ToUtf8(c.asked));
        t->SetIndex(c.current);
        EXPECT_EQ(t->IndexExists(c.asked), c.exists);
    }
    t->SetIndex(u"XC");
    ASSERT_TRUE(t->IndexExists(u"XC"));
    t->DeleteIndex(u"XC");
    EXPECT_FALSE(t->IndexExists(u"XC"));
    EXPECT_TRUE(t->IndexExists(u"AB"));
}

TEST_F(ProxyIndices, UniqueKeyNameCountsPastTheTakenNumbers) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    EXPECT_EQ(t->UniqueKeyName(u"$SQL$INDEX#"), u"$SQL$INDEX#0");
    t->AddIndex(u"$SQL$INDEX#0", {u"A"}, idAll, false, false);
    t->AddIndex(u"$SQL$INDEX#1", {u"B"}, idAll, false, false);
    EXPECT_EQ(t->UniqueKeyName(u"$SQL$INDEX#"), u"$SQL$INDEX#2");
    EXPECT_TRUE(t->IsSqlKey(t->GetIndexIndex(u"$SQL$INDEX#1")));
}

// An index the engine makes for itself whose build is cancelled (or runs
// past the statement's deadline) is not left out quietly as a refused one
// is: the build's failure is raised, and no index is left behind.
TEST_F(ProxyIndices, AnOwnIndexWhoseBuildIsCancelledRaisesTheCancel) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Fill(*t, {{int32_t(1), int32_t(2), int32_t(3)}, {int32_t(4), int32_t(5), int32_t(6)}});
    *TimeoutCancelFlag() = true;
    uint32_t code = 0;
    try {
        t->AddIndex(u"XC", {u"C"}, idAll, false, false);
    } catch (const EqxBaseException& e) {
        code = e.GetErrorCode();
    }
    *TimeoutCancelFlag() = false;
    EXPECT_EQ(code, uint32_t(qxeTimedOut));
    EXPECT_FALSE(t->IndexExists(u"XC"));
    t->AddIndex(u"XC", {u"C"}, idAll, false, false);
    EXPECT_TRUE(t->IndexExists(u"XC"));
}

TEST_F(ProxyIndices, IndexesOnFieldAndIndexOnFields) {
    Build(u"N", [](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"A", u"", qxtInt32, 0, 0, false);
        f.AddField(u"B", u"", qxtInt32, 0, 0, false);
        AddIndex(d, u"I1", {0, 1});
        AddIndex(d, u"I2", {0, 1});
        AddIndex(d, u"I3", {0});
        auto* second = static_cast<TqxCompKeyDescriptor*>(
            d.IndicesDescriptor()->Index(d.IndicesDescriptor()->GetIndexFromName(u"I2"))->KeyDescriptor());
        second->ckdGetKeyField(1)->SetNullBehaviour(nbFilterNull);
    });
    std::unique_ptr<TqxSqlServerTableProxy> n(Open(u"N"));
    TqxSqlStringArray refs;
    // NULLs not asked for: the search ends at I2, whose B leaves NULLs out.
    EXPECT_EQ(n->IndexesOnField(n->FieldC(0), false, false, false, refs), 1);
    EXPECT_EQ(refs, (TqxSqlStringArray{u"I1"}));
    EXPECT_EQ(n->IndexesOnField(n->FieldC(0), false, true, false, refs), 3);
    EXPECT_EQ(refs, (TqxSqlStringArray{u"I1", u"I2", u"I3"}));
    EXPECT_EQ(n->IndexesOnField(n->FieldC(1), false, true, false, refs), 0);
    // Case-insensitive indices need a text key.
    EXPECT_EQ(n->IndexesOnField(n->FieldC(0), true, true, false, refs), 0);

    EXPECT_EQ(n->IndexOnFields({n->FieldC(0), n->FieldC(1)}, false, true, false, refs, false), u"I1");
    EXPECT_EQ(n->IndexOnFields({n->FieldC(0)}, false, true, false, refs, false), u"I1");
    EXPECT_EQ(n->IndexOnFields({n->FieldC(1)}, false, true, false, refs, false), u"");
    EXPECT_EQ(n->IndexOnFields({n->FieldC(0), n->FieldC(1), n->FieldC(0)}, false, true, false, refs,
                               false),
              u"");

    // Texts: a key that ignores case, on a column with a locale.
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    t->AddIndex(u"CI", {u"Nazwa"}, idAll, false, true);
    const std::u16string firstCi =
        t->IndexesOnField(t->FieldC(4), true, true, false, refs) == 1 ? refs[0] : u"";
    if (t->FieldC(4)->GetLocaleDesc()) {
        EXPECT_EQ(firstCi, u"CI");
    }
    EXPECT_EQ(t->IndexOnFields({t->FieldC(4)}, false, true, false, refs, true), u"UN");
    EXPECT_EQ(t->IndexOnFields({t->FieldC(4)}, true, true, false, refs, false), u"CI");
}

TEST_F(ProxyIndices, ExternalIndexIsRefusedWhereTheTableHasAKey) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Fill(*t, {{int32_t(1), int32_t(2), int32_t(3)}});
    // A key on the first two of the three columns, a unique key on the first
    // one alone, four columns: nothing is made.
    EXPECT_FALSE(t->AddExternalIndex(u"X1", {u"A", u"B", u"C"}));
    EXPECT_FALSE(t->AddExternalIndex(u"X2", {u"Nazwa", u"C"}));
    EXPECT_FALSE(t->AddExternalIndex(u"X3", {u"C", u"B", u"A", u"Id"}));
    EXPECT_EQ(t->GetIndexCount(), 3);
    EXPECT_FALSE(t->HasExternalIndices());
    EXPECT_EQ(MessageOf([&] { t->AddExternalIndex(u"ab", {u"C"}); }),
              u"An index named ab already exists on this table");
}

TEST_F(ProxyIndices, ExternalIndexIteratesTheBaseRecordsInKeyOrder) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Fill(*t, {{int32_t(1), int32_t(5), int32_t(30)},
              {int32_t(2), int32_t(4), int32_t(10)},
              {int32_t(3), TqxVariant::Null(), int32_t(20)},
              {int32_t(4), int32_t(4), int32_t(5)}});
    std::vector<int64_t> ids;
    for (bool ok = t->First(); ok; ok = t->Next())
        ids.push_back(t->GetCurrentRecordID());
    ASSERT_TRUE(t->AddExternalIndex(u"EX", {u"B", u"C"}));
    t->SetIndex(u"ex");
    EXPECT_EQ(t->CurIndex, u"ex");
    std::vector<std::pair<int32_t, int64_t>> seen;
    t->Iterate(
        [&](void*) {
            seen.emplace_back(Int(t->FieldC(1)), t->GetCurrentRecordID());
            return true;
        },
        nullptr, false, false);
    // Key order (B, C) with NULLs first; each visit stands on its base record.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int64_t>>{
                        {3, ids[2]}, {4, ids[3]}, {2, ids[1]}, {1, ids[0]}}));
    EXPECT_EQ(t->ExternalIndexIterationID, 0);
    // A range through the index table.
    t->SetRange1(int32_t(4));
    std::vector<int32_t> ranged;
    t->Iterate([&](void*) { ranged.push_back(Int(t->FieldC(1))); return true; }, nullptr, false,
               false);
    EXPECT_EQ(ranged, (std::vector<int32_t>{4, 2}));
    t->ClearRange();
    // Backward, stopping early.
    ranged.clear();
    t->Iterate([&](void*) { ranged.push_back(Int(t->FieldC(1))); return ranged.size() < 2; },
               nullptr, true, false);
    EXPECT_EQ(ranged, (std::vector<int32_t>{1, 2}));
    TqxSqlStringArray refs;
    EXPECT_EQ(t->IndexesOnField(t->FieldC(2), false, true, false, refs), 1);
    EXPECT_EQ(refs, (TqxSqlStringArray{u"EX"}));
    // Back to an own index.
    t->SetIndex(u"AB");
    ranged.clear();
    t->Iterate([&](void*) { ranged.push_back(Int(t->FieldC(1))); return true; }, nullptr, false,
               false);
    EXPECT_EQ(ranged, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(ProxyIndices, IndexSizeEstimateAndTheTooWideIndex) {
    // Hand-computed: a 33-byte key counts as 36; with duplicates
    // max(4*36 + 32 + 60, 3*(36 + 8) + 40) = 236, without max(204, 172).
    EXPECT_EQ(qxSqlIndexSizeEstimate(33, true, false), 236);
    EXPECT_EQ(qxSqlIndexSizeEstimate(33, false, false), 204);
    EXPECT_EQ(qxSqlIndexSizeEstimate(32, false, false), 188);
    EXPECT_EQ(qxSqlIndexSizeEstimate(8, false, true), 92);
    EXPECT_EQ(qxSqlIndexSizeEstimate(2000, false, false), 8060);

    Build(u"K", [](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        for (const char16_t* name : {u"A", u"B", u"C", u"D"})
            f.AddField(name, u"", qxtInt64, 0, 0, false);
        f.AddField(u"W", u"", qxtWideString, 4000, 0, false);
    });
    std::unique_ptr<TqxSqlServerTableProxy> k(Open(u"K"));
    // Four 8-byte fields and one byte of null flags.
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        0, u"K33", 0, &TqxCompKeyDescriptor::StaticClass());
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    for (int32_t field = 0; field < 4; ++field)
        key.Add(field);
    index->SetDups(idAll);
    EXPECT_EQ(k->IndexSizeEstimate(*index), 236);
    index->SetDups(idNone);
    EXPECT_EQ(k->IndexSizeEstimate(*index), 204);
    EXPECT_TRUE(k->IndexFitsBlockSize(*index));
    EXPECT_EQ(index->GetOwner(), nullptr) << "the descriptor stays standalone";

    // The wide text does not fit a page.
    const std::vector<TqxIndexFieldDef> wide = {
        TqxIndexFieldDef(4, false, false, false, false, false, false, 0, false, nbTop)};
    EXPECT_EQ(MessageOf([&] { k->AddIndex(u"W", idAll, false, wide, u""); }),
              u"Failed to add index \"W\" to table \"K\". The key definition is too wide to fit in "
              u"the current table page size");
    EXPECT_FALSE(k->IndexExists(u"W"));
    // The engine's own indices leave it out silently.
    k->AddIndex(u"W", {u"W"}, idAll, false, false);
    EXPECT_FALSE(k->IndexExists(u"W"));
}

TEST_F(ProxyIndices, CreateIndexFormChecksAndBuilds) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Fill(*t, {{int32_t(3), int32_t(1), int32_t(7)},
              {int32_t(1), int32_t(1), int32_t(7)},
              {int32_t(2), int32_t(1), int32_t(8)}});
    const auto column = [](int32_t aField, bool aDescending = false) {
        return TqxIndexFieldDef(aField, aDescending, false, false, false, false, false, 0, false,
                                nbTop);
    };
    // A descending index with a constraint name, built from the rows there.
    t->AddIndex(u"ADesc", idNull, false, {column(1, true)}, u"UQ_A");
    ASSERT_TRUE(t->IndexExists(u"ADesc"));
    EXPECT_EQ(t->IndexNameByProperty(u"uq_a", false), u"ADesc");
    EXPECT_EQ(t->IndexNameByProperty(u"Brak", true), u"");
    EXPECT_EQ(MessageOf([&] { t->IndexNameByProperty(u"Brak", false); }),
              u"No such constraint found:\"Brak\"");
    t->SetIndex(u"ADesc");
    std::vector<int32_t> order;
    for (bool ok = t->First(); ok; ok = t->Next())
        order.push_back(Int(t->FieldC(1)));
    EXPECT_EQ(order, (std::vector<int32_t>{3, 2, 1}));
    TqxIndexDups dups = idAll;
    bool filtered = false;
    int32_t count = 0;
    TqxSqlIndexSegmentInfoArray segments;
    std::u16string constraint;
    t->GetIndexProperties(u"ADesc", dups, filtered, count, segments, constraint);
    EXPECT_EQ(dups, idNull);
    EXPECT_EQ(constraint, u"UQ_A");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FALSE(segments[0].Ascending);

    EXPECT_EQ(MessageOf([&] { t->CheckThatUniqueKeyDoesNotExist({column(1)}); }),
              u"Table T already has a unique constraint with this set of columns");
    t->CheckThatUniqueKeyDoesNotExist({column(2)});
    EXPECT_EQ(MessageOf([&] { t->AddIndex(u"X", idAll, false, {column(2)}, u"uq_a"); }),
              u"Constraint name already in use: \"uq_a\"");
    EXPECT_EQ(MessageOf([&] { t->AddIndex(u"X", idNone, true, {column(2)}, u""); }),
              u"Table T already has a primary key");
    // A unique index over duplicate values fails and leaves nothing behind.
    EXPECT_THROW(t->AddIndex(u"UC", idNone, false, {column(3)}, u""), EqxSqlTableProxyException);
    EXPECT_FALSE(t->IndexExists(u"UC"));
    // A read-only table takes no index.
    std::unique_ptr<TqxSqlServerTableProxy> r(Open(u"T", somReadOnly));
    try {
        r->AddIndex(u"RO", idAll, false, {column(2)}, u"");
        FAIL() << "no exception";
    } catch (const EqxSqlTableProxyException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeTableReadOnly);
    }
    // The engine's own form replaces an index of the same name.
    t->SetIndex(u"AB");
    t->AddIndex(u"ADesc", {u"C", u"A"}, idAll, false, false);
    t->GetIndexProperties(u"ADesc", dups, filtered, count, segments, constraint);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].FieldNo, 3);
    EXPECT_EQ(MessageOf([&] { t->AddIndex(u"Y", {u"Brak"}, idAll, false, false); }),
              u"Error in AddIndex list. Unknown column:Brak");
    t->DeleteIndex(u"ADesc");
    EXPECT_FALSE(t->IndexExists(u"ADesc"));
    EXPECT_THROW(t->DeleteIndex(u"ADesc"), EqxSqlTableProxyException);
}

TEST_F(ProxyIndices, SortRefusesStoredTablesAndSortsWideRowsInPlace) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    EXPECT_EQ(MessageOf([&] { t->Sort(nullptr, t->AllFieldsBuilder(), nullptr, true, false); }),
              u"Error setting sorting index");

    // A temporary table: sorted through an index made the current one.
    std::unique_ptr<TqxSqlServerTableProxy> n(Temp({u"A", u"B"}));
    for (auto [a, b] : std::vector<std::pair<int, int>>{{3, 1}, {1, 2}, {2, 0}, {1, 1}}) {
        n->Insert();
        n->FieldC(0)->SetValue(int32_t(a), false, false);
        n->FieldC(1)->SetValue(int32_t(b), false, false);
        n->Post(false);
    }
    ASSERT_EQ(n->Sort(nullptr, n->AllFieldsBuilder(), nullptr, true, false), 0u);
    EXPECT_EQ(n->CurIndex, u"IndexOnAllFields");
    std::vector<std::pair<int32_t, int32_t>> order;
    for (bool ok = n->First(); ok; ok = n->Next())
        order.emplace_back(Int(n->FieldC(0)), Int(n->FieldC(1)));
    EXPECT_EQ(order, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 2}, {2, 0}, {3, 1}}));
    // Sorting again reuses the index.
    ASSERT_EQ(n->Sort(nullptr, n->AllFieldsBuilder(), nullptr, true, false), 0u);
    EXPECT_EQ(n->GetIndexCount(), 1);

    // Rows wider than a page: the records themselves are put in order.
    TqxSqlFieldDefList defs;
    defs.AddField(u"K", u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    defs.AddField(u"W", u"", qxtWideString, 4000, 0, 1, 1, false, dtNull, TqxVariant(), false,
                  nullptr, nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> w(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    for (int k : {5, 3, 9, 1, 4}) {
        w->Insert();
        w->FieldC(0)->SetValue(int32_t(k), false, false);
        std::u16string text(3000, u'a');
        text[0] = char16_t(u'a' + k);
        const TqxVariant value(text);
        w->FieldC(1)->SetValue(value, false, false);
        w->Post(false);
    }
    ASSERT_EQ(w->Sort(nullptr, w->AllFieldsBuilder(), nullptr, true, false), 0u);
    EXPECT_EQ(w->CurIndex, u"$$$UnKnOwN$$$");
    EXPECT_EQ(w->GetIndexCount(), 0);
    std::vector<int32_t> keys;
    for (bool ok = w->First(); ok; ok = w->Next())
        keys.push_back(Int(w->FieldC(0)));
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 4, 5, 9}));

    // Large objects cannot be ordered unless they are left out.
    TqxSqlFieldDefList blobs;
    blobs.AddField(u"M", u"", qxtBlobMemo, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                   nullptr);
    blobs.AddField(u"I", u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                   nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> m(proxy->CreateTemporaryTableWithoutIndex(nullptr, blobs));
    EXPECT_EQ(MessageOf([&] { m->Sort(nullptr, m->AllFieldsBuilder(), nullptr, true, false); }),
              u"Columns of large object type are not allowed in contexts where ordering is "
              u"required: M.");
    EXPECT_EQ(m->Sort(nullptr, m->AllFieldsBuilder(), nullptr, true, true), 0u);
}

TEST_F(ProxyIndices, HasDuplicatesTreatsNullAsDifferent) {
    struct Case {
        std::vector<std::pair<TqxVariant, TqxVariant>> rows;
        bool duplicates;
    };
    const TqxVariant null = TqxVariant::Null();
    const std::vector<Case> cases = {
        {{{int32_t(1), null}, {int32_t(1), null}}, false},
        {{{null, null}, {null, null}}, false},
        {{{int32_t(1), int32_t(2)}, {int32_t(1), null}}, false},
        {{{int32_t(1), int32_t(2)}, {int32_t(2), int32_t(2)}, {int32_t(1), int32_t(2)}}, true},
        {{}, false},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        std::unique_ptr<TqxSqlServerTableProxy> n(Temp({u"A", u"B"}));
        for (const auto& row : cases[c].rows) {
            n->Insert();
            n->FieldC(0)->SetValue(row.first, false, false);
            n->FieldC(1)->SetValue(row.second, false, false);
            n->Post(false);
        }
        EXPECT_EQ(n->HasDuplicates(nullptr, true), cases[c].duplicates) << c;
    }
    // Letter case as asked.
    TqxSqlFieldDefList defs;
    defs.AddField(u"S", u"", qxtWideString, 10, 0, 1, 1, false, dtNull, TqxVariant(), false,
                  nullptr, nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> s(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    for (const char16_t* text : {u"ab", u"AB"}) {
        s->Insert();
        s->FieldC(0)->SetValue(TqxVariant(std::u16string(text)), false, false);
        s->Post(false);
    }
    EXPECT_FALSE(s->HasDuplicates(nullptr, true));
    EXPECT_TRUE(s->HasDuplicates(nullptr, false));
}

TEST_F(ProxyIndices, AddAndSetIndexReusesOnlyTheSameKey) {
    std::unique_ptr<TqxSqlServerTableProxy> n(Temp({u"A", u"B"}));
    for (auto [a, b] : std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}) {
        n->Insert();
        n->FieldC(0)->SetValue(int32_t(a), false, false);
        n->FieldC(1)->SetValue(int32_t(b), false, false);
        n->Post(false);
    }
    const auto make = [](int32_t aField) {
        std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
            0, u"S", 0, &TqxCompKeyDescriptor::StaticClass());
        static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->Add(aField);
        index->SetDups(idAll);
        return index;
    };
    ASSERT_TRUE(n->AddAndSetIndex(*make(1)));
    ASSERT_TRUE(n->First());
    EXPECT_EQ(Int(n->FieldC(0)), 2);
    ASSERT_TRUE(n->AddAndSetIndex(*make(1)));
    EXPECT_EQ(n->GetIndexCount(), 1);
    // The same name over another key orders by the new key.
    ASSERT_TRUE(n->AddAndSetIndex(*make(0)));
    EXPECT_EQ(n->GetIndexCount(), 1);
    ASSERT_TRUE(n->First());
    EXPECT_EQ(Int(n->FieldC(0)), 1);
}

} // namespace qxsqlServerTableProxyIndices_test

#include "engine/server/cursors/qxsrServerTableCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;

namespace qxsrServerTableCursor_test {

// Index numbers of the test table: 0 is the table's order by reference.
constexpr int32_t kById = 1;
constexpr int32_t kByName = 2;

struct TRow {
    int32_t id;
    const char16_t* name;
};

// Ids in tens; names that sort differently in Polish than by code.
const TRow kRows[] = {
    {10, u"Żaneta"}, {20, u"Zenon"},  {30, u"Łukasz"}, {40, u"Lucyna"},
    {50, u"Ćma"},    {60, u"Cezary"}, {70, u"Adam"},   {80, u"Ewa"},
};

// A root table "T" (Id, Name; indices ById unique and ByName with
// duplicates, Polish) holding kRows, and table cursors on it.
class ServerTableCursor : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        Start();
        database = Open(Dir());
        table = MakeTable(u"T", true);
        AddRows(*table, kRows);
    }
    void TearDown() override {
        for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
            (*it)->Free();
        for (TqxServerRootTable* each : tables)
            each->Free();
        ServerSessionTest::TearDown();
    }
    TqxServerRootTable* MakeTable(const char16_t* aName, bool aIndexed) {
        auto* made = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, aName, omReadWrite, smShared, tsPersistent);
        tables.push_back(made);
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, true);
        dictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 30, 0, false);
        if (aIndexed) {
            TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
            static_cast<TqxCompKeyDescriptor&>(
                *indices->AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                     ->KeyDescriptor())
                .Add(0);
            static_cast<TqxCompKeyDescriptor&>(
                *indices->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                     ->KeyDescriptor())
                .Add(1);
        }
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        EXPECT_EQ(made->srtCreateFiles(&trans, {}, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
        return made;
    }
    template <size_t N>
    void AddRows(TqxServerRootTable& aTable, const TRow (&aRows)[N]) {
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        for (const TRow& row : aRows) {
            std::vector<uint8_t> record = Record(aTable, row.id, row.name);
            TqxRefNr refNr = 0;
            aTable.sbtRecordEngine->AddRecord(&trans, refNr, record.data());
            if (aTable.sbtIndicesEngine) {
                ASSERT_EQ(
                    aTable.sbtIndicesEngine->InsertKeys(&trans, refNr, record.data(), nullptr), 0u);
            }
        }
        trans.Commit();
    }
    static std::vector<uint8_t> Record(TqxServerRootTable& aTable, int32_t aId,
                                       const char16_t* aName) {
        TqxFieldsDescriptor& fields = *aTable.sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(aId));
        if (aName)
            fields.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(std::u16string(aName)));
        return record;
    }
    // A key search record: the Id, or the Name (for ByName).
    std::vector<uint8_t> IdKey(int32_t aId) { return Record(*table, aId, nullptr); }
    std::vector<uint8_t> NameKey(const char16_t* aName) { return Record(*table, 0, aName); }

    TqxServerTableCursor& Cursor(int32_t aIndex, TqxServerRootTable* aTable = nullptr) {
        auto* cursor = TqxAbstractServerObject::Create<TqxServerTableCursor>(
            database, aTable ? aTable : table, 0u, omReadWrite, smShared, false);
        cursors.push_back(cursor);
        EXPECT_EQ(cursor->SwitchToIndex({}, aIndex, false), 0u);
        return *cursor;
    }
    int32_t Id(const std::vector<uint8_t>& aRecord) {
        return table->sbtFieldsDescriptor->fsdGetFieldByIndexAsVariant(aRecord.data(), 0)
            .AsInteger();
    }
    // The ids a walk reads from where the cursor stands, to its end.
    std::vector<int32_t> Walk(TqxServerTableCursor& aCursor, bool aForward) {
        std::vector<int32_t> ids;
        std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
        uint32_t code;
        while ((code = aForward ? aCursor.RecordGetNext(qxltNoLock, record.data())
                                : aCursor.RecordGetPrior(qxltNoLock, record.data())) == 0)
            ids.push_back(Id(record));
        EXPECT_EQ(code, aForward ? qxeAtEndOfTable : qxeAtBeginningOfTable);
        return ids;
    }
    // The id the next (prior) read returns; -code when it fails.
    int32_t Read(TqxServerTableCursor& aCursor, bool aForward) {
        std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
        const uint32_t code = aForward ? aCursor.RecordGetNext(qxltNoLock, record.data())
                                       : aCursor.RecordGetPrior(qxltNoLock, record.data());
        return code == 0 ? Id(record) : -int32_t(code);
    }

    TTestServerDatabase* database = nullptr;
    TqxServerRootTable* table = nullptr;
    std::vector<TqxServerRootTable*> tables;
    std::vector<TqxServerTableCursor*> cursors;
};

TEST_F(ServerTableCursor, BackwardWalkMirrorsTheForwardOne) {
    const struct {
        const char* name;
        int32_t index;
        std::vector<int32_t> forward;
    } cases[] = {
        {"storage order", -1, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"by reference", 0, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"by id", kById, {10, 20, 30, 40, 50, 60, 70, 80}},
        // Adam, Cezary, Ćma, Ewa, Lucyna, Łukasz, Zenon, Żaneta.
        {"by Polish name", kByName, {70, 60, 50, 80, 40, 30, 20, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxServerTableCursor& cursor = Cursor(c.index);
        EXPECT_EQ(Walk(cursor, true), c.forward);
        // From the end, and again from the beginning once the walk has run out.
        EXPECT_EQ(Read(cursor, true), -int32_t(qxeAtEndOfTable));
        std::vector<int32_t> backward = Walk(cursor, false);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, c.forward);
        EXPECT_EQ(Walk(cursor, true), c.forward);
    }
}

TEST_F(ServerTableCursor, RangeEndsAreIncludedOrNot) {
    const struct {
        const char* name;
        bool startIncluded, endIncluded;
        std::vector<int32_t> ids;
    } cases[] = {
        {"both included", true, true, {30, 40, 50, 60}},
        {"exclusive start skips the equal key", false, true, {40, 50, 60}},
        {"exclusive end", true, false, {30, 40, 50}},
        {"both excluded", false, false, {40, 50}},
    };
    const std::vector<uint8_t> from = IdKey(30), to = IdKey(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxServerTableCursor& cursor = Cursor(kById);
        ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), c.startIncluded, 0, 0, false, to.data(),
                                  c.endIncluded),
                  0u);
        EXPECT_EQ(Walk(cursor, true), c.ids);
        std::vector<int32_t> backward = Walk(cursor, false);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, c.ids);
        uint32_t count = 0;
        EXPECT_EQ(cursor.GetRecordCountEx(rcoRangedKeyCount, count, false), 0u);
        EXPECT_EQ(count, c.ids.size());
        EXPECT_EQ(cursor.GetRecordCountEx(rcoTotalKeyCount, count, false), 0u);
        EXPECT_EQ(count, 8u);
        // Within one leaf the estimate is exact.
        EXPECT_EQ(cursor.GetRecordCountEx(rcoRangedKeyCount, count, true), 0u);
        EXPECT_EQ(count, c.ids.size());
    }
    // Without an index there is no range.
    EXPECT_EQ(Cursor(-1).RangeSet(0, 0, false, from.data(), true, 0, 0, false, to.data(), true),
              qxeNoAssociatedIndex);
}

TEST_F(ServerTableCursor, KeySearchesExactNearestAndPartial) {
    const struct {
        const char* name;
        int32_t index;
        TqxSearchKeyAction action;
        std::vector<uint8_t> key;
        int32_t fieldCount, partialLen;
        uint32_t code;
        // What the read in the search's direction returns (-code on failure).
        int32_t next;
    } cases[] = {
        {"equal first", kById, skaEqualFirst, IdKey(50), 0, 0, 0, 50},
        {"missing key", kById, skaEqualFirst, IdKey(55), 0, 0, qxeRecordNotFound,
         -int32_t(qxeAtEndOfTable)},
        {"missing key, backward", kById, skaEqualLast, IdKey(55), 0, 0, qxeRecordNotFound,
         -int32_t(qxeAtBeginningOfTable)},
        {"greater or equal", kById, skaGreaterEqual, IdKey(35), 0, 0, 0, 40},
        {"greater than present key", kById, skaGreater, IdKey(40), 0, 0, 0, 50},
        {"smaller or equal", kById, skaSmallerEqual, IdKey(35), 0, 0, 0, 30},
        {"smaller than present key", kById, skaSmaller, IdKey(30), 0, 0, 0, 20},
        {"equal last", kById, skaEqualLast, IdKey(50), 0, 0, 0, 50},
        {"beyond the last", kById, skaGreaterEqual, IdKey(90), 0, 0, 0, -int32_t(qxeAtEndOfTable)},
        {"Polish letter exact", kByName, skaEqualFirst, NameKey(u"Ćma"), 0, 0, 0, 50},
        {"Polish letter nearest", kByName, skaGreaterEqual, NameKey(u"Ł"), 0, 0, 0, 30},
        {"L before Ł", kByName, skaGreaterEqual, NameKey(u"Lz"), 0, 0, 0, 30},
        {"partial prefix", kByName, skaEqualFirst, NameKey(u"Zen"), 0, 3, 0, 20},
        {"partial Polish prefix", kByName, skaEqualFirst, NameKey(u"Ża"), 0, 2, 0, 10},
        {"partial missing", kByName, skaEqualFirst, NameKey(u"Zy"), 0, 2, qxeRecordNotFound,
         -int32_t(qxeAtEndOfTable)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxServerTableCursor& cursor = Cursor(c.index);
        EXPECT_EQ(cursor.SetToKey(c.action, c.fieldCount, c.partialLen, false, c.key.data()),
                  c.code);
        const bool forward =
            c.action != skaEqualLast && c.action != skaSmallerEqual && c.action != skaSmaller;
        EXPECT_EQ(Read(cursor, forward), c.next);
    }
    EXPECT_EQ(Cursor(-1).SetToKey(skaEqualFirst, 0, 0, false, IdKey(10).data()),
              qxeNoAssociatedIndex);
}

// Passes ids that are multiples of 20.
bool byTwenty(void* aCookie, const uint8_t* aRecord) {
    auto* fields = static_cast<TqxFieldsDescriptor*>(aCookie);
    return fields->fsdGetFieldByIndexAsVariant(aRecord, 0).AsInteger() % 20 == 0;
}

TEST_F(ServerTableCursor, RecordNumbersAndCountsFollowAModel) {
    const std::vector<uint8_t> from = IdKey(20), to = IdKey(70);
    const struct {
        const char* name;
        int32_t index;
        bool ranged, filtered;
    } cases[] = {
        {"storage order", -1, false, false},
        {"storage order, filtered", -1, false, true},
        {"by id", kById, false, false},
        {"by id, ranged", kById, true, false},
        {"by id, ranged and filtered", kById, true, true},
        {"by name, filtered", kByName, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxServerTableCursor& cursor = Cursor(c.index);
        if (c.ranged) {
            ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), true, 0, 0, false, to.data(), true),
                      0u);
        }
        if (c.filtered) {
            TqxFilterID id = 0;
            ASSERT_EQ(cursor.FilterAddCallback(table->sbtFieldsDescriptor, &byTwenty, id), 0u);
            ASSERT_EQ(cursor.FilterActivate(id), 0u);
        }
        // The model: what the walk sees, in order.
        const std::vector<int32_t> model = Walk(cursor, true);
        cursor.SetToBegin();
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(Read(cursor, true), model[i]);
            int32_t recNo = 0;
            EXPECT_EQ(cursor.RecNoGet(recNo, false), 0u);
            EXPECT_EQ(recNo, int32_t(i + 1));
            EXPECT_EQ(cursor.RecNoGet(recNo, true), 0u);
            EXPECT_EQ(recNo, int32_t(model.size() - i));
        }
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(cursor.RecNoSet(int32_t(i + 1), false), 0u);
            std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
            ASSERT_EQ(cursor.RecordGet(qxltNoLock, record.data()), 0u);
            EXPECT_EQ(Id(record), model[i]);
        }
        uint32_t count = 0;
        EXPECT_EQ(cursor.GetRecordCount(count, false), 0u);
        EXPECT_EQ(count, model.size());
        EXPECT_EQ(cursor.GetRecordCountEx(rcoTotalRecordCount, count, false), 0u);
        EXPECT_EQ(count, 8u);
        // A ranged count ignores the filter.
        if (c.index >= 0) {
            EXPECT_EQ(cursor.GetRecordCountEx(rcoRangedKeyCount, count, false), 0u);
            EXPECT_EQ(count, c.ranged ? 6u : 8u);
        }
        // A ranged count runs as a task of its own; the others are answered
        // at once.
        TqxAbstractTaskInfo* task = nullptr;
        ASSERT_EQ(cursor.GetRecordCountAsync(task), 0u);
        bool completed = false;
        TqxTaskStatus status;
        do
            EXPECT_EQ(task->GetStatus(completed, status), 0u);
        while (!completed);
        EXPECT_EQ(status.tsErrorCode, 0u);
        EXPECT_EQ(status.tsRecsRead, model.size());
        task->Free();
    }
}

// Passes ids 40 and 60.
bool fortyOrSixty(void* aCookie, const uint8_t* aRecord) {
    auto* fields = static_cast<TqxFieldsDescriptor*>(aCookie);
    const int64_t id = fields->fsdGetFieldByIndexAsVariant(aRecord, 0).AsInteger();
    return id == 40 || id == 60;
}

TEST_F(ServerTableCursor, SetToFilterFindsTheFirstOrLastMatch) {
    TqxCallbackFilterDescriptor filter(&fortyOrSixty, table->sbtFieldsDescriptor);
    const struct {
        const char* name;
        int32_t index;
        bool forward;
        int32_t id;
    } cases[] = {
        {"storage order, forward", -1, true, 40}, {"storage order, backward", -1, false, 60},
        {"by id, forward", kById, true, 40},      {"by id, backward", kById, false, 60},
        {"by name, forward", kByName, true, 60},  {"by name, backward", kByName, false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxServerTableCursor& cursor = Cursor(c.index);
        ASSERT_EQ(cursor.SetToFilter(&filter, nullptr, c.forward), 0u);
        std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
        ASSERT_EQ(cursor.RecordGet(qxltNoLock, record.data()), 0u);
        EXPECT_EQ(Id(record), c.id);
    }
}

TEST_F(ServerTableCursor, DuplicateKeepsItsOwnPosition) {
    TqxServerTableCursor& cursor = Cursor(kByName);
    const std::vector<uint8_t> from = NameKey(u"C"), to = NameKey(u"Zenon");
    ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), true, 0, 0, false, to.data(), true), 0u);
    ASSERT_EQ(Read(cursor, true), 60);
    TqxAbstractCursor* copy = nullptr;
    ASSERT_EQ(cursor.Duplicate(omReadOnly, copy), 0u);
    auto* duplicate = dynamic_cast<TqxServerTableCursor*>(copy);
    ASSERT_NE(duplicate, nullptr);
    cursors.push_back(duplicate);
    EXPECT_TRUE(duplicate->IsReadOnly());
    TqxServerTableStats stats;
    duplicate->sbcGetStats(stats);
    EXPECT_EQ(stats.stsOpenCursors, 2u);
    EXPECT_EQ(duplicate->FulltextEngine(), nullptr);
    EXPECT_EQ(duplicate->RefIntEngine(), nullptr);
    int32_t index = -2;
    EXPECT_EQ(duplicate->GetIndexID(index), 0u);
    EXPECT_EQ(index, kByName);
    // Each goes on from the same place on its own.
    EXPECT_EQ(Read(cursor, true), 50);
    EXPECT_EQ(Read(cursor, true), 80);
    EXPECT_EQ(Read(*duplicate, true), 50);
    // With the range: it ends at Zenon.
    EXPECT_EQ(Walk(*duplicate, true), (std::vector<int32_t>{80, 40, 30, 20}));
    EXPECT_EQ(Read(cursor, false), 50);
}

TEST_F(ServerTableCursor, IndexSwitchOnATableWithoutIndices) {
    TqxServerRootTable* plain = MakeTable(u"Plain", false);
    AddRows(*plain, {{1, u"a"}, {2, u"b"}});
    TqxServerTableCursor& cursor = Cursor(-1, plain);
    const struct {
        const char16_t* name;
        int32_t id;
        uint32_t code;
    } cases[] = {{u"", 0, 0},
                 {u"", -1, 0},
                 {u"", 1, qxeIndexDoesNotExist},
                 {u"ById", -1, qxeIndexDoesNotExist}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(cursor.SwitchToIndex(c.name, c.id, false), c.code);
    }
    int32_t index = 5;
    EXPECT_EQ(cursor.GetIndexID(index), 0u);
    EXPECT_EQ(index, -1);
    // On an indexed table: by name, with the position kept.
    TqxServerTableCursor& indexed = Cursor(kById);
    ASSERT_EQ(indexed.SetToKey(skaEqualFirst, 0, 0, false, IdKey(40).data()), 0u);
    ASSERT_EQ(Read(indexed, true), 40);
    ASSERT_EQ(indexed.SwitchToIndex(u"byname", 0, true), 0u);
    EXPECT_EQ(Read(indexed, true), 30); // after Lucyna comes Łukasz
    EXPECT_EQ(indexed.SwitchToIndex(u"Missing", 0, false), qxeIndexDoesNotExist);
    EXPECT_EQ(indexed.SwitchToIndex({}, 3, false), qxeIndexDoesNotExist);
}

TEST_F(ServerTableCursor, FailedIndexSwitchKeepsIndexPositionAndRange) {
    TqxServerTableCursor& cursor = Cursor(kById);
    const std::vector<uint8_t> from = IdKey(30), to = IdKey(50);
    ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), true, 0, 0, false, to.data(), true), 0u);
    // Before the first record there is no record to stay on.
    EXPECT_EQ(cursor.SwitchToIndex({}, kByName, true), qxeNoCurrentRecord);
    ASSERT_EQ(Read(cursor, true), 30);
    EXPECT_EQ(cursor.SwitchToIndex(u"Missing", 0, true), qxeIndexDoesNotExist);
    int32_t index = -2;
    EXPECT_EQ(cursor.GetIndexID(index), 0u);
    EXPECT_EQ(index, kById);
    EXPECT_TRUE(cursor.RangeStart().riValid);
    EXPECT_EQ(Walk(cursor, true), (std::vector<int32_t>{40, 50}));
    // A switch that works drops the range.
    ASSERT_EQ(cursor.SwitchToIndex({}, kByName, false), 0u);
    EXPECT_FALSE(cursor.RangeStart().riValid);
    EXPECT_FALSE(cursor.RangeEnd().riValid);
}

TEST_F(ServerTableCursor, TableLocksAndSetToCursor) {
    TqxServerTableCursor& one = Cursor(kById);
    TqxServerTableCursor& two = Cursor(kByName);
    EXPECT_EQ(one.TableLockAcquire(qxltNoLock), qxeFileLocked);
    ASSERT_EQ(one.TableLockAcquire(qxltReadLock), 0u);
    TqxLockPresent present = lpNotAtAll;
    EXPECT_EQ(one.TableIsLocked(qxltReadLock, present), 0u);
    EXPECT_EQ(present, lpYesByUs);
    EXPECT_EQ(two.TableIsLocked(qxltReadLock, present), 0u);
    EXPECT_EQ(present, lpYesByAnother);
    EXPECT_EQ(one.TableLockRelease(qxltReadLock, false), 0u);
    EXPECT_EQ(two.TableIsLocked(qxltReadLock, present), 0u);
    EXPECT_EQ(present, lpNotAtAll);

    // Another index: the other cursor's record is found in this one.
    ASSERT_EQ(one.SetToKey(skaEqualFirst, 0, 0, false, IdKey(80).data()), 0u);
    ASSERT_EQ(Read(one, true), 80);
    ASSERT_EQ(two.SetToCursor(&one), 0u);
    EXPECT_EQ(Read(two, true), 40); // after Ewa comes Lucyna
    TqxServerRootTable* plain = MakeTable(u"Plain", false);
    EXPECT_EQ(two.SetToCursor(&Cursor(-1, plain)), qxeCursorOfAnotherTable);
}

// A cursor's transaction context is its database's as it is now: the
// shared context the database was opened with, then, once that is closed,
// the one the database made for itself in its place, whose transaction is
// the cursor's.
TEST_F(ServerTableCursor, TheTransactionContextIsTheDatabasesAsItIsNow) {
    TqxAbstractTransContext* shared = nullptr;
    ASSERT_EQ(session->TransContextCreate(shared, 0), 0u);
    TqxAbstractDatabase* opened = nullptr;
    ASSERT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), shared, omReadWrite, smShared, 0), 0u);
    auto* cursor = TqxAbstractServerObject::Create<TqxServerTableCursor>(
        opened, table, 0u, omReadWrite, smShared, false);
    cursors.push_back(cursor);
    EXPECT_EQ(cursor->sbcTransContext(), shared);
    EXPECT_EQ(cursor->sbcTrans(), nullptr);
    // The database's own context is made while the shared one still stands.
    EXPECT_EQ(shared->Close(), 0u);
    TqxAbstractTransContext* own = opened->TransContext();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(cursor->sbcTransContext(), own);
    ASSERT_EQ(opened->TransactionStart(false, false), 0u);
    ASSERT_NE(cursor->sbcTrans(), nullptr);
    EXPECT_EQ(cursor->sbcTrans(), static_cast<TqxServerTransContext*>(own)->Transaction());
    ASSERT_EQ(opened->TransactionRollback(), 0u);
    EXPECT_EQ(cursor->sbcTrans(), nullptr);
}

TEST_F(ServerTableCursor, RefusedRecordLockLeavesTheReadToBeRepeated) {
    TqxServerTableCursor& holder = Cursor(kById);
    TqxServerTableCursor& reader = Cursor(kById);
    std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
    ASSERT_EQ(holder.SetToKey(skaEqualFirst, 0, 0, false, IdKey(20).data()), 0u);
    ASSERT_EQ(holder.RecordGetNext(qxltWriteLock, record.data()), 0u);
    ASSERT_EQ(Read(reader, true), 10);
    // Both cursors are of one session: waiting would never end the conflict.
    EXPECT_EQ(reader.RecordGetNext(qxltWriteLock, record.data()), qxeConflictingLock);
    TqxLockPresent present = lpNotAtAll;
    EXPECT_EQ(holder.RecordIsLocked(qxltWriteLock, present), 0u);
    EXPECT_EQ(present, lpYesByUs);
    EXPECT_EQ(holder.RecordLockRelease(false), 0u);
    ASSERT_EQ(reader.RecordGetNext(qxltWriteLock, record.data()), 0u);
    EXPECT_EQ(Id(record), 20);
    EXPECT_EQ(reader.RecordIsLocked(qxltWriteLock, present), 0u);
    EXPECT_EQ(present, lpYesByUs);
    EXPECT_EQ(holder.RecordLockRelease(true), 0u);
}

TEST_F(ServerTableCursor, ReadsInATransactionTakeTheTableLinkOnce) {
    TqxServerTableCursor& cursor = Cursor(kById);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    auto* context = dynamic_cast<TqxServerTransContext*>(database->TransContext());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Read(cursor, true), 10);
    TqxServerTransLink* link = context->Transaction()->stFindLink(table->LinkKey());
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->stlIsExclusiveGranted());
    EXPECT_EQ(Read(cursor, true), 20);
    EXPECT_EQ(context->Transaction()->stFindLink(table->LinkKey()), link);
    // A write lock of the content needs the transaction; without one: 10257.
    ASSERT_EQ(database->TransactionCommit(), 0u);
    EXPECT_EQ(cursor.sbcBeginContentLock(true, false), qxeNoTransactionInProgress);
    EXPECT_EQ(Read(cursor, true), 30);
}

// Passes keys whose first field is above 40; the cookie is the cursor's key
// fields source.
bool keyAboveForty(void* aCookie, const uint8_t* aKey) {
    auto* keys = static_cast<IqxFieldsSource*>(aCookie);
    return keys->GetFieldByIndexAsVariant(aKey, 0).AsInteger() > 40;
}

TEST_F(ServerTableCursor, KeyFilterSkipsKeysUntilTheIndexChanges) {
    TqxServerTableCursor& cursor = Cursor(kById);
    TqxKeyFilterID id = 0;
    ASSERT_EQ(cursor.KeyFilterAddCallback(cursor.sbcGetKeyFieldsSource(), &keyAboveForty, id), 0u);
    EXPECT_EQ(Walk(cursor, true), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80}));
    ASSERT_EQ(cursor.KeyFilterActivate(id), 0u);
    cursor.SetToBegin();
    EXPECT_EQ(Walk(cursor, true), (std::vector<int32_t>{50, 60, 70, 80}));
    uint32_t count = 0;
    EXPECT_EQ(cursor.GetRecordCountEx(rcoServerFilteredKeyCount, count, false), 0u);
    EXPECT_EQ(count, 4u);
    // A key filter belongs to its index's key layout: a switch turns it off.
    ASSERT_EQ(cursor.SwitchToIndex({}, kById, false), 0u);
    EXPECT_FALSE(cursor.KeyFilter()->Active());
    EXPECT_EQ(Walk(cursor, true).size(), 8u);
}

TEST_F(ServerTableCursor, BookmarksAndKeysKeepToTheRange) {
    TqxServerTableCursor& cursor = Cursor(kById);
    int32_t size = 0;
    ASSERT_EQ(cursor.sbcGetBookmarkSize(size), 0u);
    std::vector<uint8_t> low(static_cast<size_t>(size)), high(static_cast<size_t>(size));
    ASSERT_EQ(Read(cursor, true), 10);
    ASSERT_EQ(cursor.GetBookmark(low.data(), size), 0u);
    ASSERT_EQ(cursor.SetToKey(skaEqualFirst, 0, 0, false, IdKey(80).data()), 0u);
    ASSERT_EQ(Read(cursor, true), 80);
    ASSERT_EQ(cursor.GetBookmark(high.data(), size), 0u);
    int32_t comp = 0;
    EXPECT_EQ(cursor.CompareBookmarks(low.data(), high.data(), size, comp), 0u);
    EXPECT_EQ(comp, -1);

    const std::vector<uint8_t> from = IdKey(20), to = IdKey(50);
    ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), true, 0, 0, false, to.data(), true), 0u);
    // A bookmark beyond the range end puts the cursor at the end, one
    // before its start at the beginning.
    ASSERT_EQ(cursor.SetToBookmark(high.data(), size), 0u);
    EXPECT_EQ(Read(cursor, true), -int32_t(qxeAtEndOfTable));
    ASSERT_EQ(cursor.SetToBookmark(low.data(), size), 0u);
    EXPECT_EQ(Read(cursor, true), 20);

    // Records for a key: the first equal one, then no further one.
    std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
    ASSERT_EQ(cursor.RecordGetForKey(0, 0, false, IdKey(30).data(), record.data(), true, true), 0u);
    EXPECT_EQ(Id(record), 30);
    EXPECT_EQ(cursor.RecordGetForKey(0, 0, false, IdKey(30).data(), record.data(), true, false),
              qxeRecordNotFound);
    // Outside the range counts as not found.
    EXPECT_EQ(cursor.RecordGetForKey(0, 0, false, IdKey(70).data(), record.data(), true, true),
              qxeRecordNotFound);
    const struct {
        int32_t left, right, result;
    } comparisons[] = {{20, 30, -1}, {30, 30, 0}, {40, 10, 1}};
    for (const auto& c : comparisons) {
        int32_t result = 7;
        EXPECT_EQ(cursor.CompareKeys(0, 0, false, IdKey(c.left).data(), false,
                                     IdKey(c.right).data(), result),
                  0u);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(ServerTableCursor, ExclusiveContentLockUpgradesTheTransactionsLink) {
    TqxServerTableCursor& cursor = Cursor(kById);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    auto* context = dynamic_cast<TqxServerTransContext*>(database->TransContext());
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Read(cursor, true), 10);
    ASSERT_EQ(cursor.sbcBeginContentLock(true, false), 0u);
    TqxServerTransLink* link = context->Transaction()->stFindLink(table->LinkKey());
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->stlIsExclusiveGranted());
    cursor.sbcEndContentLock();
    // Held already: a second request takes nothing new.
    ASSERT_EQ(cursor.sbcBeginContentLock(true, false), 0u);
    cursor.sbcEndContentLock();
    EXPECT_EQ(context->Transaction()->stFindLink(table->LinkKey()), link);
    EXPECT_EQ(Read(cursor, true), 20);
    ASSERT_EQ(database->TransactionCommit(), 0u);
    EXPECT_EQ(Read(cursor, true), 30);
}

TEST_F(ServerTableCursor, IterationCallsBackForEveryKeyAndRecordInTheRange) {
    const std::vector<uint8_t> from = IdKey(30), to = IdKey(60);
    const struct {
        const char* name;
        int32_t index;
        bool ranged, backward;
        std::vector<int32_t> ids;
    } cases[] = {
        {"storage order", -1, false, false, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"storage order, backward", -1, false, true, {80, 70, 60, 50, 40, 30, 20, 10}},
        {"by id, ranged", kById, true, false, {30, 40, 50, 60}},
        {"by id, ranged, backward", kById, true, true, {60, 50, 40, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxServerTableCursor& cursor = Cursor(c.index);
        if (c.ranged) {
            ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), true, 0, 0, false, to.data(), true),
                      0u);
        }
        std::vector<int32_t> ids;
        int keys = 0;
        std::vector<uint8_t> buffer(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
        uint8_t* data = buffer.data();
        cursor.sbcIterate(
            &data,
            [&](void*, int64_t, uint8_t*) {
                ++keys;
                return kirContinue;
            },
            [&](void*, int64_t, uint8_t* aRecord) {
                ids.push_back(table->sbtFieldsDescriptor->fsdGetFieldByIndexAsVariant(aRecord, 0)
                                  .AsInteger());
                return rirContinue;
            },
            c.backward, nullptr);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(keys, c.index < 0 ? 0 : int(c.ids.size()));
        // A finished walk leaves the cursor at its far end.
        EXPECT_EQ(cursor.Position(), c.backward ? ippBof : ippEof);
    }
}

// The filter of the time-out test: passes id 60 only; each record it looks
// at costs the test clock 300 ms.
TqxTestClock* gClock = nullptr;
bool sixtyOnly(void* aCookie, const uint8_t* aRecord) {
    gClock->Advance(300);
    auto* fields = static_cast<TqxFieldsDescriptor*>(aCookie);
    return fields->fsdGetFieldByIndexAsVariant(aRecord, 0).AsInteger() == 60;
}

TEST_F(ServerTableCursor, FilterTimeOutEndsAnIndexWalkThatResumesAfterIt) {
    TqxTestClock clock;
    gClock = &clock;
    TqxServerTableCursor& cursor = Cursor(kById);
    TqxFilterID id = 0;
    ASSERT_EQ(cursor.FilterAddCallback(table->sbtFieldsDescriptor, &sixtyOnly, id), 0u);
    ASSERT_EQ(cursor.FilterActivate(id), 0u);
    // 500 ms: two records a call.
    EXPECT_EQ(Read(cursor, true), -int32_t(qxeFilterTimedOut)); // 10, 20
    EXPECT_EQ(Read(cursor, true), -int32_t(qxeFilterTimedOut)); // 30, 40
    EXPECT_EQ(Read(cursor, true), 60);                          // 50, 60
    EXPECT_EQ(Read(cursor, true), -int32_t(qxeFilterTimedOut)); // 70, 80
    EXPECT_EQ(Read(cursor, true), -int32_t(qxeAtEndOfTable));
    // The count walks without the time-out.
    uint32_t count = 0;
    EXPECT_EQ(cursor.GetRecordCount(count, false), 0u);
    EXPECT_EQ(count, 1u);
    gClock = nullptr;
}

TEST_F(ServerTableCursor, SqlAccessByKeyValueAndReference) {
    TqxServerTableCursor& cursor = Cursor(kById);
    const struct {
        int32_t id;
        bool present;
    } keys[] = {{30, true}, {35, false}, {80, true}, {0, false}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(cursor.sacHasKey(0, TqxVariant(k.id)), k.present);
    }
    EXPECT_FALSE(Cursor(-1).sacHasKey(0, TqxVariant(int32_t(30))));
    ASSERT_EQ(cursor.SetToKey(skaEqualFirst, 0, 0, false, IdKey(60).data()), 0u);
    ASSERT_EQ(Read(cursor, true), 60);
    const int64_t refNr = cursor.sacGetRefNr();
    cursor.SetToBegin();
    std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
    ASSERT_EQ(cursor.sacGetRecordByID(refNr, record.data()), 0u);
    EXPECT_EQ(Id(record), 60);
    EXPECT_EQ(Read(cursor, true), 70);
}

TEST_F(ServerTableCursor, DescribesItsPositionAndRange) {
    TqxServerTableCursor& cursor = Cursor(kById);
    const std::vector<uint8_t> from = IdKey(30);
    ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), false, 0, 0, false, nullptr, true), 0u);
    ASSERT_EQ(Read(cursor, true), 40);
    TqxTestDescription description;
    cursor.DescribeTo(description);
    EXPECT_EQ(description.values["ShareMode"], "smShared");
    EXPECT_EQ(description.values["Valid"], "False"); // the end, written last
    EXPECT_EQ(description.values["Exclusive"], "False");
    EXPECT_EQ(description.values["OpenMode"], "omReadWrite");
}

} // namespace qxsrServerTableCursor_test

namespace qxsrServerTableCursor_test {

// The key of a bookmark as a variant: one value for a one-field key, the
// array of the values for a key of several fields, Null at either end.
TEST_F(ServerTableCursor, BookmarkAsVariantGivesTheWholeKey) {
    auto* made = TqxAbstractServerObject::Create<TqxServerRootTable>(
        database->folder, u"K", omReadWrite, smShared, tsPersistent);
    tables.push_back(made);
    TqxDataDictionary composite;
    composite.AddLocaleDescriptor()->SetLocale(0x0415);
    composite.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, true);
    composite.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 30, 0, false);
    TqxMainIndicesDescriptor* indices = composite.EnsureIndicesDescriptor();
    auto& key = static_cast<TqxCompKeyDescriptor&>(
        *indices->AddIndex(u"ByIdName", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
             ->KeyDescriptor());
    key.Add(0);
    key.Add(1);
    static_cast<TqxCompKeyDescriptor&>(
        *indices->AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
             ->KeyDescriptor())
        .Add(0);
    {
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        ASSERT_EQ(made->srtCreateFiles(&trans, {}, composite, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
    }
    const TRow rows[] = {{7, u"Łucja"}};
    AddRows(*made, rows);

    const struct {
        int32_t index;
        size_t fields;
    } cases[] = {{1, 2}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        TqxServerTableCursor& cursor = Cursor(c.index, made);
        int32_t size = 0;
        ASSERT_EQ(cursor.sbcGetBookmarkSize(size), 0u);
        std::vector<uint8_t> bookmark(size_t(size), 0);
        std::vector<uint8_t> record(size_t(made->sbtFieldsDescriptor->GetRecordLength()));
        ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
        ASSERT_EQ(cursor.GetBookmark(bookmark.data(), size), 0u);
        TqxVariant value;
        ASSERT_EQ(cursor.BookmarkAsVariant(bookmark.data(), size, value), 0u);
        if (c.fields == 1) {
            ASSERT_FALSE(value.IsArray());
            EXPECT_EQ(value.AsInteger(), 7);
        } else {
            ASSERT_TRUE(value.IsArray());
            const auto& items = value.Get<TqxVariant::TArray>();
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(items[0].AsInteger(), 7);
            EXPECT_EQ(items[1].AsString(), u"Łucja");
        }
    }
}

} // namespace qxsrServerTableCursor_test

namespace qxsrServerTableCursor_test {

// A cursor's lookups by key keep the index's root between calls: each one
// still answers as the tree is now, whatever changed the index since (other
// cursors' inserts that split leaves and grow the root, deletes, a client
// transaction's rows seen inside it and gone after its rollback).
TEST_F(ServerTableCursor, LookupsByKeyFollowEveryChangeOfTheIndex) {
    TqxServerTableCursor& reader = Cursor(kById);
    TqxServerTableCursor& writer = Cursor(kById);
    std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
    // The id found for aId, or minus the error code.
    const auto find = [&](int32_t aId) {
        const uint32_t code = reader.RecordGetForKey(0, 0, false, IdKey(aId).data(),
                                                     record.data(), true, true);
        return code == 0 ? Id(record) : -int32_t(code);
    };
    const auto insert = [&](int32_t aFrom, int32_t aTo) {
        for (int32_t id = aFrom; id < aTo; ++id) {
            std::vector<uint8_t> row = Record(*table, id, u"x");
            ASSERT_EQ(writer.RecordInsert(qxltNoLock, row.data()), 0u) << id;
        }
    };
    // The ids of [aFrom, aTo) each found or each missing.
    const auto expectAll = [&](int32_t aFrom, int32_t aTo, bool aPresent) {
        for (int32_t id = aFrom; id < aTo; ++id)
            ASSERT_EQ(find(id), aPresent ? id : -int32_t(qxeRecordNotFound)) << id;
    };
    const int32_t missing = -int32_t(qxeRecordNotFound);
    EXPECT_EQ(find(30), 30);
    EXPECT_EQ(find(35), missing);
    // Enough rows for a root over many leaves, found between every batch.
    for (int32_t batch = 0; batch < 6; ++batch) {
        insert(1000 + batch * 400, 1400 + batch * 400);
        expectAll(1000, 1400 + batch * 400, true);
        expectAll(1400 + batch * 400, 1410 + batch * 400, false);
        EXPECT_EQ(find(80), 80);
    }
    // Deleted through the other cursor: missing at once.
    for (int32_t id = 1000; id < 1800; id += 2) {
        ASSERT_EQ(writer.RecordGetForKey(0, 0, false, IdKey(id).data(), record.data(), true, true),
                  0u);
        ASSERT_EQ(writer.RecordDelete(record.data()), 0u) << id;
    }
    for (int32_t id = 1000; id < 1800; ++id)
        ASSERT_EQ(find(id), id % 2 == 0 ? missing : id) << id;
    // A client transaction's rows, seen in it, gone after its rollback.
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    EXPECT_EQ(find(5000), missing);
    insert(5000, 5600);
    expectAll(5000, 5600, true);
    EXPECT_EQ(find(1001), 1001);
    ASSERT_EQ(database->TransactionRollback(), 0u);
    expectAll(5000, 5600, false);
    EXPECT_EQ(find(1001), 1001);
    EXPECT_EQ(find(3399), 3399);
}

} // namespace qxsrServerTableCursor_test

namespace qxsrServerTableCursor_test {

// A key search keeps the leaf it ends in for the read after it: the read
// answers as the index is when it reads, whatever another cursor changed in
// between (inserts that split that leaf, a delete of the key found, a key
// put into the gap the search stopped at), inside a client transaction and
// outside one.
TEST_F(ServerTableCursor, AReadAfterAKeySearchFollowsChangesMadeInBetween) {
    TqxServerTableCursor& reader = Cursor(kById);
    TqxServerTableCursor& writer = Cursor(kById);
    std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
    const auto insert = [&](int32_t aFrom, int32_t aTo) {
        for (int32_t id = aFrom; id < aTo; ++id) {
            std::vector<uint8_t> row = Record(*table, id, u"x");
            ASSERT_EQ(writer.RecordInsert(qxltNoLock, row.data()), 0u) << id;
        }
    };
    const auto remove = [&](int32_t aId) {
        ASSERT_EQ(writer.RecordGetForKey(0, 0, false, IdKey(aId).data(), record.data(), true, true),
                  0u);
        ASSERT_EQ(writer.RecordDelete(record.data()), 0u) << aId;
    };
    enum TChange { kNone, kSplits, kKeyDeleted, kGapFilled };
    struct Case {
        TqxSearchKeyAction action;
        int32_t key;
        TChange change;
        int32_t next;  // the id the next read gives
        int32_t prior; // the id the prior read gives, 0 none
    };
    // kKeyDeleted deletes the key the search found (10 for the search
    // from 5), kGapFilled adds 35, kSplits adds 1,200 ids after the last.
    const Case cases[] = {
        {skaEqualFirst, 30, kNone, 30, 20},        {skaEqualFirst, 30, kSplits, 30, 20},
        {skaEqualFirst, 30, kKeyDeleted, 40, 20},  {skaGreaterEqual, 33, kNone, 40, 30},
        {skaGreaterEqual, 33, kGapFilled, 40, 35}, {skaGreaterEqual, 33, kSplits, 40, 30},
        {skaEqualFirst, 80, kSplits, 80, 70},      {skaGreaterEqual, 5, kKeyDeleted, 20, 0},
    };
    for (const bool inTransaction : {false, true})
        for (const Case& c : cases)
            for (const bool forward : {true, false}) {
                SCOPED_TRACE(testing::Message() << inTransaction << " " << c.key << " "
                                                << int(c.change) << " " << forward);
                if (inTransaction) {
                    ASSERT_EQ(database->TransactionStart(false, false), 0u);
                }
                ASSERT_EQ(reader.SetToKey(c.action, 0, 0, false, IdKey(c.key).data()), 0u);
                const int32_t deleted = c.action == skaEqualFirst ? c.key : 10;
                if (c.change == kSplits) {
                    insert(5000, 6200);
                } else if (c.change == kKeyDeleted) {
                    remove(deleted);
                } else if (c.change == kGapFilled) {
                    insert(35, 36);
                }
                const int32_t expected = forward ? c.next
                                         : c.prior > 0 ? c.prior
                                                       : -int32_t(qxeAtBeginningOfTable);
                EXPECT_EQ(Read(reader, forward), expected);
                if (inTransaction) {
                    ASSERT_EQ(database->TransactionRollback(), 0u);
                    continue;
                }
                // The table as it was, for the next case.
                if (c.change == kSplits) {
                    for (int32_t id = 5000; id < 6200; ++id)
                        remove(id);
                } else if (c.change == kKeyDeleted) {
                    insert(deleted, deleted + 1);
                } else if (c.change == kGapFilled) {
                    remove(35);
                }
            }
}

} // namespace qxsrServerTableCursor_test

namespace qxsrServerTableCursor_test {

// Lookups by a long key pass inner nodes below the root, which the cursor
// keeps between calls: each lookup still answers as the tree is now,
// whatever another cursor changed in between (inserts among the keys that
// split leaves and inner nodes, deletes that empty and merge them, a client
// transaction's rows seen in it and gone after its rollback).
TEST_F(ServerTableCursor, LookupsThroughInnerNodesFollowEveryChangeOfTheIndex) {
    TqxServerTableCursor& reader = Cursor(kByName);
    TqxServerTableCursor& writer = Cursor(kByName);
    std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
    // Names in the order of the ids: "k020000" ...
    const auto name = [](int32_t aId) {
        char text[16];
        std::snprintf(text, sizeof text, "k%06d", static_cast<int>(aId));
        return std::u16string(text, text + std::strlen(text));
    };
    // A key search and the read after it, as a client looks a row up: the
    // id read, or minus the error code.
    const auto find = [&](int32_t aId) {
        if (const uint32_t code =
                reader.SetToKey(skaEqualFirst, 0, 0, false, NameKey(name(aId).c_str()).data()))
            return -int32_t(code);
        const uint32_t code = reader.RecordGetNext(qxltNoLock, record.data());
        return code == 0 ? Id(record) : -int32_t(code);
    };
    std::set<int32_t> rows;
    const auto insert = [&](int32_t aFrom, int32_t aTo, int32_t aStep) {
        for (int32_t id = aFrom; id < aTo; id += aStep) {
            std::vector<uint8_t> row = Record(*table, id, name(id).c_str());
            ASSERT_EQ(writer.RecordInsert(qxltNoLock, row.data()), 0u) << id;
            rows.insert(id);
        }
    };
    const auto remove = [&](int32_t aFrom, int32_t aTo, int32_t aStep) {
        for (int32_t id = aFrom; id < aTo; id += aStep) {
            ASSERT_EQ(writer.RecordGetForKey(0, 0, false, NameKey(name(id).c_str()).data(),
                                             record.data(), true, true),
                      0u)
                << id;
            ASSERT_EQ(writer.RecordDelete(record.data()), 0u) << id;
            rows.erase(id);
        }
    };
    // Every third id of the whole span, found or missing as the rows say.
    const auto expectRows = [&] {
        for (int32_t id = 19999; id < 44003; id += 3)
            ASSERT_EQ(find(id), rows.count(id) ? id : -int32_t(qxeRecordNotFound)) << id;
    };
    // 12,000 keys of 31 bytes: more leaves than the root can point to.
    insert(20000, 44000, 2);
    expectRows();
    enum TChange { kInsert, kDelete, kRolledBack };
    struct Case {
        const char* what;
        TChange change;
        int32_t from, to, step;
    };
    const Case cases[] = {
        {"inserts among the keys", kInsert, 30001, 36001, 2},
        {"deletes of a run", kDelete, 24000, 32000, 2},
        {"a rolled back transaction's inserts", kRolledBack, 40001, 42001, 2},
        {"deletes among new keys", kDelete, 30001, 36001, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change == kDelete) {
            remove(c.from, c.to, c.step);
        } else if (c.change == kInsert) {
            insert(c.from, c.to, c.step);
        } else {
            const std::set<int32_t> before = rows;
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
            insert(c.from, c.to, c.step);
            expectRows();
            ASSERT_EQ(database->TransactionRollback(), 0u);
            rows = before;
        }
        expectRows();
    }
}

} // namespace qxsrServerTableCursor_test

namespace qxsrServerTableCursor_test {

// Lookups of a unique key one after another, each near the one before,
// search the leaf the last one stood in when the key lies inside it: each
// still answers as the index is now, whatever changed the leaf in between
// (another cursor's insert of the key sought or its delete, a split, a
// change in the reader's own transaction and its rollback), for an exact
// and a nearest search.
TEST_F(ServerTableCursor, LookupsInTheLastLeafFollowEveryChangeOfTheIndex) {
    TqxServerTableCursor& reader = Cursor(kById);
    TqxServerTableCursor& writer = Cursor(kById);
    std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
    std::set<int32_t> rows;
    for (const TRow& row : kRows)
        rows.insert(row.id);
    const auto insert = [&](int32_t aId) {
        std::vector<uint8_t> row = Record(*table, aId, u"x");
        ASSERT_EQ(writer.RecordInsert(qxltNoLock, row.data()), 0u) << aId;
        rows.insert(aId);
    };
    const auto remove = [&](int32_t aId) {
        ASSERT_EQ(writer.RecordGetForKey(0, 0, false, IdKey(aId).data(), record.data(), true, true),
                  0u)
            << aId;
        ASSERT_EQ(writer.RecordDelete(record.data()), 0u) << aId;
        rows.erase(aId);
    };
    // A key search and the read after it: the id read, or minus the code.
    const auto find = [&](TqxSearchKeyAction aAction, int32_t aId) {
        if (const uint32_t code = reader.SetToKey(aAction, 0, 0, false, IdKey(aId).data()))
            return -int32_t(code);
        const uint32_t code = reader.RecordGetNext(qxltNoLock, record.data());
        return code == 0 ? Id(record) : -int32_t(code);
    };
    const auto expected = [&](TqxSearchKeyAction aAction, int32_t aId) {
        if (aAction == skaEqualFirst)
            return rows.count(aId) ? aId : -int32_t(qxeRecordNotFound);
        const auto it = rows.lower_bound(aId);
        return it != rows.end() ? *it : -int32_t(qxeAtEndOfTable);
    };
    // Every id of a span in turn, both searches; aChange(id) changes the
    // index before the lookup of id.
    const auto expectRows = [&](int32_t aFrom, int32_t aTo, const auto& aChange) {
        for (int32_t id = aFrom; id < aTo; ++id) {
            aChange(id);
            for (const TqxSearchKeyAction action : {skaEqualFirst, skaGreaterEqual})
                ASSERT_EQ(find(action, id), expected(action, id)) << id << " " << int(action);
        }
    };
    const auto none = [](int32_t) {};
    // Even ids: several leaves.
    for (int32_t id = 1000; id < 5000; id += 2)
        insert(id);
    expectRows(990, 5010, none);
    struct Case {
        const char* what;
        bool inTransaction;
        bool rollBack;
        int32_t from, to;
        // The change before the lookup of id: 1 inserts id, -1 deletes id
        // + 2, 2 inserts a run of 200 odd ids after it (splitting its leaf).
        int32_t change;
        int32_t every;
    };
    const Case cases[] = {
        {"the key sought put in by another cursor", false, false, 1000, 1400, 1, 7},
        {"the next key deleted by another cursor", false, false, 1400, 1800, -1, 5},
        {"a split of the leaf", false, false, 1800, 2300, 2, 100},
        {"the reader's own transaction's inserts", true, false, 2300, 2700, 1, 3},
        {"a rolled back transaction's inserts and deletes", true, true, 2700, 3500, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<int32_t> before = rows;
        if (c.inTransaction) {
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
        }
        expectRows(c.from, c.to, [&](int32_t aId) {
            if ((aId - c.from) % c.every != 0)
                return;
            if (c.change == 1 && !rows.count(aId))
                insert(aId);
            else if (c.change == -1 && rows.count(aId + 2))
                remove(aId + 2);
            else if (c.change == 2)
                for (int32_t id = aId + 1; id < aId + 400; id += 2)
                    if (!rows.count(id))
                        insert(id);
            if (c.rollBack && aId % 3 == 0 && !rows.count(aId + 1))
                insert(aId + 1);
        });
        if (c.inTransaction) {
            if (c.rollBack) {
                ASSERT_EQ(database->TransactionRollback(), 0u);
                rows = before;
            } else {
                ASSERT_EQ(database->TransactionCommit(), 0u);
            }
        }
        expectRows(c.from - 10, c.to + 10, none);
    }
    // Lookups far apart (the last leaf seldom answers, and is then asked
    // only now and then), another cursor's inserts and deletes among them,
    // then a span looked up in turn again.
    int32_t step = 0;
    for (int32_t i = 0; i < 3000; ++i) {
        const int32_t id = 990 + int32_t((int64_t(i) * 7919) % 4020);
        if (i % 5 == 0) {
            if (!rows.count(id + 1))
                insert(id + 1);
            else if (rows.count(id + 3))
                remove(id + 3);
        }
        for (const TqxSearchKeyAction action : {skaEqualFirst, skaGreaterEqual})
            ASSERT_EQ(find(action, id), expected(action, id)) << id << " " << int(action);
        if (i % 100 == 99)
            expectRows(id - 3 + step++ % 2, id + 40, none);
    }
}

} // namespace qxsrServerTableCursor_test

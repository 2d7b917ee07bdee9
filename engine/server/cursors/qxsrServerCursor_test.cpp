/*
 * Drives the base server cursor through a small test cursor that walks a real table in storage
 * order and refuses most of the slots it does not need. The tests call the public methods, which
 * wrap their locking, time-outs and error handling around the sbc slots; the test cursor records
 * what reaches those slots and fails on request through its public fields. The fixture creates the
 * table in a committed transaction, hands out cursors and frees them before the table. In the
 * time-out tests the filter callback moves a test clock, so a deadline falls on a known record.
 * Batches are checked by parsing the stream they were written to.
 */
#include "engine/server/cursors/qxsrServerCursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/storage/keys/qxsrFilterEngineHub.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;

namespace qxsrServerCursor_test {

// Stands for a whole function body, so a slot is refused within its declaration. It fits slots
// that return a code; those returning bool, void or an object need a body of their own.
#define QX_NOT_HERE                                                                                \
    { return qxeCapabilityNotSupported; }

// A cursor over the records of a real root table in storage order, enough to
// drive the base cursor's frame, filters, batches and options. Its BLOBs
// live in a map, with failures planned per BLOB number.
class TTestCursor : public TqxServerBaseCursor {
    QX_CLASS(TTestCursor, TqxServerBaseCursor)
public:
    // Without aDictionary the cursor uses the table's own; a test passes another to show the base
    // class a different format version. The pointer is stored as it is, and the dictionary is not
    // owned here.
    TTestCursor(TqxAbstractDatabase* aDatabase, TqxServerRootTable* aTable, TqxOpenMode aOpenMode,
                uint32_t aTimeout, TqxDataDictionary* aDictionary)
        : TqxServerBaseCursor(aDatabase, aOpenMode, aTimeout, aTable->sbtFieldsDescriptor),
          table(aTable), dictionary(aDictionary ? aDictionary : aTable->srtDictionary.get()),
          work(aTable->sbtFieldsDescriptor->GetRecordLength()) {}

    TqxDataDictionary* _Dictionary() override { return dictionary; }
    TqxBaseTableDescriptor* TableDescriptor() override { return table->sbtTableDescriptor; }
    std::u16string acGetFullName() const override { return table->FullName(); }
    std::u16string sbcGetRootName() const override { return table->Name(); }
    TqxIndexPathPosition sbcGetPosition() const override { return position; }

    void sbcSetToBegin() override {
        position = ippBof;
        refNr = 0;
    }
    void sbcSetToEnd() override {
        position = ippEof;
        refNr = 0;
    }
    // Reads whatever record the position is on without asking the filter. After a timed-out walk
    // that is the record on which the walk gave up.
    uint32_t sbcRecordGet(TqxLockType, uint8_t* aData) override {
        if (position != ippOnKey)
            return qxeNoCurrentRecord;
        table->sbtRecordEngine->ReadRecord(nullptr, refNr, aData);
        return 0;
    }
    // Storage order with the record filter and its time-out, as the table
    // cursor walks without an index.
    uint32_t Walk(bool aForward, uint8_t* aData) {
        // At the end that lies in the walking direction the answer comes at once. From the
        // opposite end, refNr 0 as the starting point makes the record engine begin with the first
        // or the last record.
        if (position == (aForward ? ippEof : ippBof))
            return aForward ? qxeAtEndOfTable : qxeAtBeginningOfTable;
        const bool filtering = Filter() != nullptr && Filter()->Active();
        // The filter needs the record's bytes even when the caller wants none, so the work buffer
        // steps in. With neither a filter nor a caller's buffer the engine gets nullptr and the
        // walk just moves.
        uint8_t* buffer = aData ? aData : (filtering ? work.data() : nullptr);
        if (filtering)
            sbcFilterBeginTimeout();
        uint32_t result = 0;
        for (;;) {
            // Taken afresh in each round: position and refNr were moved on by the round before, so
            // a rejected record becomes the next starting point.
            const TqxRefNr from = position == ippOnKey ? refNr : 0;
            TqxRefNr next = 0;
            if (aForward)
                table->sbtRecordEngine->ReadNextRecord(nullptr, from, next, buffer);
            else
                table->sbtRecordEngine->ReadPrevRecord(nullptr, from, next, buffer);
            if (next == 0) {
                // Nothing further in this direction: the cursor is parked on that end, so a
                // repeated call answers the same code without touching the record engine.
                aForward ? sbcSetToEnd() : sbcSetToBegin();
                return aForward ? qxeAtEndOfTable : qxeAtBeginningOfTable;
            }
            // The position moves before the filter is asked. When time runs out on a rejected
            // record 2, the next call therefore goes on with record 3 instead of testing 2 again.
            position = ippOnKey;
            refNr = next;
            // The time is checked after a rejected record only, so a passing record is returned
            // with result still 0 however late it is. When the check says stop, it has put its
            // code into result.
            if (qxFilterPasses(Filter(), buffer) || sbcFilterCheckTimeout(result))
                return result;
        }
    }
    uint32_t sbcRecordGetNext(TqxLockType, uint8_t* aData) override { return Walk(true, aData); }
    uint32_t sbcRecordGetPrior(TqxLockType, uint8_t* aData) override { return Walk(false, aData); }
    // Stores no record. It keeps the options it was called with, so that a test can compare them,
    // and tests for read-only itself because the public insert leaves that to this slot.
    uint32_t sbcRecordInsert(TqxLockType, TqxInsertOptions aInsertOptions, uint8_t*) override {
        if (IsReadOnly())
            return sbcGetReadOnlyResult();
        insertOptions.push_back(aInsertOptions);
        return 0;
    }
    // Expects a shared request and counts it. A code planned in failContentLock is answered
    // without counting, since a refused lock has nothing to release.
    uint32_t sbcBeginContentLock(bool aExclusive, bool) override {
        EXPECT_FALSE(aExclusive);
        if (failContentLock != 0)
            return failContentLock;
        ++contentLocks;
        return 0;
    }
    void sbcEndContentLock() override { --contentLocks; }
    // Answers the current number of content locks in place of a record number: 1 proves that the
    // public method holds the lock while it calls this slot.
    uint32_t sbcRecNoGet(int32_t& aRecNo, bool) override {
        aRecNo = contentLocks;
        return 0;
    }
    // Marks the range as set and then fails, so rangeValid stays true unless the caller follows
    // the failure with sbcRangeReset.
    uint32_t sbcRangeSet(int32_t, int32_t, bool, const uint8_t*, bool, int32_t, int32_t, bool,
                         const uint8_t*, bool) override {
        rangeValid = true;
        return qxeNoAssociatedIndex;
    }
    void sbcRangeReset() override { rangeValid = false; }
    uint32_t sbcGetBookmarkSize(int32_t& aSize) override {
        aSize = 8;
        return 0;
    }
    // The bookmark is the record reference as 8 little-endian bytes, matching the size announced
    // above. The planned failure is thrown rather than returned, so the calling frame has to turn
    // it into a code.
    uint32_t sbcGetBookmark(uint8_t* aBookmark, int32_t) override {
        if (failBookmark)
            throw EqxBaseException(qxeNoCurrentRecord);
        qxPutLE64(aBookmark, uint64_t(refNr));
        return 0;
    }
    IqxFieldsSource* sbcGetKeyFieldsSource() override { return this; }

    // A planned failure is answered before the map is searched. A number that is neither planned
    // nor in blobs makes at() throw.
    uint32_t sbcBlobGetLength(int32_t, int64_t aBlobNr, uint32_t& aLength, bool) override {
        if (failLength.count(aBlobNr))
            return qxeInvalidBlobHandle;
        aLength = uint32_t(blobs.at(aBlobNr).size());
        return 0;
    }
    uint32_t sbcBlobRead(int32_t, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                         TStream& aStream, bool) override {
        const std::string& bytes = blobs.at(aBlobNr);
        // A short read: half of what was asked for, and a failure.
        const uint32_t len = failRead.count(aBlobNr) ? aLen / 2 : aLen;
        // A planned failure still leaves bytes behind: for the 6-byte "abcdef" three are written
        // before the error code comes back, so the caller has to deal with a partial BLOB.
        aStream.WriteBuffer(bytes.data() + aOffset, int32_t(len));
        return failRead.count(aBlobNr) ? qxeReadFailure : 0u;
    }

    // ---- what these tests do not reach ----
    uint32_t GetRecordCountExAsync(TqxRecordCountOption,
                                   TqxAbstractTaskInfo*&) override QX_NOT_HERE;
    uint32_t sbcSwitchToIndex(std::u16string_view, int32_t, bool) override QX_NOT_HERE;
    uint32_t sbcGetIndexID(int32_t&) override QX_NOT_HERE;
    uint32_t sbcRecordInsertBatch(TStream&) override QX_NOT_HERE;
    uint32_t sbcCopyRecords(TqxAbstractCursor*, TqxBlobCopyMode, uint32_t,
                            bool) override QX_NOT_HERE;
    uint32_t sbcDeleteRecords() override QX_NOT_HERE;
    uint32_t sbcBlobCreateLink(int32_t, std::u16string_view, int64_t,
                               int64_t&) override QX_NOT_HERE;
    uint32_t sbcBlobDelete(int32_t, int64_t) override QX_NOT_HERE;
    uint32_t sbcBlobTruncate(int32_t, int64_t, uint32_t) override QX_NOT_HERE;
    uint32_t sbcBlobWrite(int32_t, int64_t, uint32_t, uint32_t, const void*) override QX_NOT_HERE;
    bool sbcBlobIsLink(int32_t, int64_t, std::u16string&, int64_t&) override { return false; }
    uint32_t sbcRecordModify(uint8_t*, bool) override QX_NOT_HERE;
    uint32_t sbcRecordDelete(const uint8_t*) override QX_NOT_HERE;
    // Leaves success as the answer, so a failing code from the public AutoIncGet must come from
    // the frame around this slot.
    uint32_t sbcAutoIncGet() override { return 0; }
    uint32_t sbcGetRecordCount(TqxRecordCountOption, uint32_t&, bool) override QX_NOT_HERE;
    uint32_t sbcChangePassword(std::u16string_view) override QX_NOT_HERE;
    uint32_t sbcDuplicate(TqxOpenMode, TqxBaseID&, bool) override QX_NOT_HERE;
    void sbcIterate(uint8_t**, const TqxKeyIterator&, const TqxRecordIterator&, bool,
                    void*) override {}
    bool sacHasKey(int32_t, const TqxVariant&) override { return false; }
    int64_t sacGetRefNr() override { return refNr; }
    void sacSetRefNr(int64_t) override {}
    uint32_t sacGetRecordByID(int64_t, uint8_t*) override QX_NOT_HERE;
    uint32_t sbcSetToCursor(TqxAbstractCursor*) override QX_NOT_HERE;
    uint32_t sbcSetToFilter(TqxBaseFilterEngine*, TqxBaseFilterEngine*, bool) override QX_NOT_HERE;
    uint32_t sbcCompareBookmarks(const uint8_t*, const uint8_t*, int32_t,
                                 int32_t&) override QX_NOT_HERE;
    uint32_t sbcSetToBookmark(const uint8_t*, int32_t) override QX_NOT_HERE;
    uint32_t sbcBookmarkAsVariant(const uint8_t*, int32_t, TqxVariant&) override QX_NOT_HERE;
    uint32_t sbcRecNoSet(int32_t, bool) override QX_NOT_HERE;
    uint32_t sbcRecordIsLocked(TqxLockType, TqxLockPresent&) override QX_NOT_HERE;
    uint32_t sbcRecordLockRelease(bool) override QX_NOT_HERE;
    uint32_t sbcAutoIncSet(uint32_t) override QX_NOT_HERE;
    uint32_t sbcAutoIncSetDirect(uint32_t) override QX_NOT_HERE;
    uint32_t sbcSetToKey(TqxSearchKeyAction, int32_t, int32_t, bool,
                         const uint8_t*) override QX_NOT_HERE;
    uint32_t sbcRecordGetForKey(int32_t, int32_t, bool, const uint8_t*, uint8_t*, bool,
                                bool) override QX_NOT_HERE;
    uint32_t sbcCompareKeys(int32_t, int32_t, bool, const uint8_t*, bool, const uint8_t*,
                            int32_t&) override QX_NOT_HERE;
    uint32_t sbcBlobCreate(int32_t, int64_t&) override QX_NOT_HERE;
    uint32_t sbcBlobCreateFile(int32_t, std::u16string_view, int64_t&) override QX_NOT_HERE;
    uint32_t sbcBlobFree(int32_t, int64_t) override QX_NOT_HERE;
    uint32_t sbcBlobModified(int32_t, int64_t, bool&) override QX_NOT_HERE;
    uint32_t sbcTableStreamGetList(TStringList&, bool) override QX_NOT_HERE;
    uint32_t sbcTableStreamWrite(std::u16string_view, TStream&, bool) override QX_NOT_HERE;
    uint32_t sbcTableStreamRead(std::u16string_view, TStream&, bool) override QX_NOT_HERE;
    uint32_t sbcTableStreamDelete(std::u16string_view, bool) override QX_NOT_HERE;
    TqxLockPresent sbcTableIsLocked(TqxLockType) override { return lpNotAtAll; }
    uint32_t sbcTableLockAcquire(TqxLockType) override QX_NOT_HERE;
    uint32_t sbcTableLockRelease(TqxLockType, bool) override QX_NOT_HERE;
    std::u16string sbcExtractPassword() override { return {}; }

    // Belongs to the fixture, which frees the cursors first.
    TqxServerRootTable* table;
    TqxDataDictionary* dictionary;
    std::vector<uint8_t> work;
    TqxIndexPathPosition position = ippBof;
    TqxRefNr refNr = 0;
    // Goes up with a granted content lock and down with its release, so a value other than 0 after
    // a public call means that the two were not paired.
    int32_t contentLocks = 0;
    // A nonzero value is the code with which the next content lock requests are refused.
    uint32_t failContentLock = 0;
    bool failBookmark = false;
    bool rangeValid = false;
    std::vector<TqxInsertOptions> insertOptions;
    std::map<int64_t, std::string> blobs;
    std::set<int64_t> failLength;
    std::set<int64_t> failRead;
};

// A root table "T" (Id integer, Name text, Memo BLOB memo) with records
// 1..aCount, and cursors on it.
class ServerCursor : public ServerSessionTest {
protected:
    // The steps build on each other: the dictionary classes are registered and the server started
    // before the database is opened, and the table object exists before its files are created. A
    // failed ASSERT leaves SetUp early, with the transaction not committed.
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        Start();
        database = Open(Dir());
        table = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, u"T", omReadWrite, smShared, tsPersistent);
        TqxDataDictionary dictionary;
        // The order of adding gives the field numbers used as plain literals below: Id 0, Name 1,
        // Memo 2 and Kind 3.
        dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, true);
        dictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 20, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
        // Defaults: the client's for Name, the server's for Kind.
        auto* name = static_cast<TqxConstDefaultValueDescriptor*>(
            dictionary.FieldsDescriptor()->Field(1)->AddDefaultValue());
        name->SetDefaultValue(TqxVariant(std::u16string(u"Nowy")));
        // Name is filled on the client side and Kind on the server side, so a test can tell by the
        // field which of the two kinds of defaults was applied.
        name->SetApplyAt({aaClient});
        auto* kind = static_cast<TqxConstDefaultValueDescriptor*>(
            dictionary.FieldsDescriptor()
                ->AddField(u"Kind", u"", qxtInt32, 0, 0, false)
                ->AddDefaultValue());
        kind->SetDefaultValue(TqxVariant(int32_t(7)));
        kind->SetApplyAt({aaServer});
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        ASSERT_EQ(table->srtCreateFiles(&trans, {}, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
    }
    // Undoes SetUp backwards: cursors point at the table, and the table lives in the session's
    // database. The table is tested for null because SetUp may have stopped before creating it.
    void TearDown() override {
        for (TTestCursor* cursor : cursors)
            cursor->Free();
        if (table)
            table->Free();
        ServerSessionTest::TearDown();
    }
    TqxFieldsDescriptor& Fields() { return *table->sbtFieldsDescriptor; }
    // Records with Id 1..aCount; record aBlobAt[i] refers to BLOB number i + 1.
    void AddRecords(int32_t aCount, std::map<int32_t, int64_t> aBlobs = {}) {
        // Writes through the record engine and not through a cursor, so cursor defaults, insert
        // options and filters have no part in the records made here. One transaction covers them
        // all.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        std::vector<uint8_t> record(Fields().GetRecordLength());
        for (int32_t id = 1; id <= aCount; ++id) {
            Fields().InitRecord(record.data());
            Fields().fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(id));
            // A record without an entry keeps the NULL memo that InitRecord gave it. Otherwise the
            // field gets the BLOB's number, which the test cursor later looks up in its map.
            if (const auto blob = aBlobs.find(id); blob != aBlobs.end()) {
                uint8_t number[8];
                qxPutLE64(number, uint64_t(blob->second));
                Fields().SetRecordField(2, record.data(), number);
            }
            TqxRefNr refNr = 0;
            table->sbtRecordEngine->AddRecord(&trans, refNr, record.data());
        }
        trans.Commit();
    }
    // The fixture keeps the pointer and frees the cursor in TearDown, so a test must not free it.
    // The returned reference survives later calls, because the vector holds pointers and not the
    // cursors.
    TTestCursor& Cursor(TqxOpenMode aOpenMode = omReadWrite, uint32_t aTimeout = 0,
                        TqxDataDictionary* aDictionary = nullptr) {
        cursors.push_back(TqxAbstractServerObject::Create<TTestCursor>(database, table, aOpenMode,
                                                                       aTimeout, aDictionary));
        return *cursors.back();
    }
    int32_t Id(const uint8_t* aRecord) {
        return Fields().fsdGetFieldByIndexAsVariant(aRecord, 0).AsInteger();
    }

    TTestServerDatabase* database = nullptr;
    TqxServerRootTable* table = nullptr;
    std::vector<TTestCursor*> cursors;
};

TEST_F(ServerCursor, ReadOnlyCursorRefusesWritesWithoutTheSessionLock) {
    TTestCursor& cursor = Cursor(omReadOnly);
    // Another thread holds the session: anything that asks for the lock is
    // refused at once (8455), so a write answering 10763 never asked.
    TqxTestOneShot holding, release;
    // Locking and unlocking both happen in this thread, and it stays blocked in between until
    // release is set. The main thread goes on only after holding is set, so the lock is certainly
    // taken by then.
    std::thread holder([&] {
        cursor.SessionLock()->Lock();
        holding.Set();
        release.Wait();
        uint32_t ignored = 0;
        cursor.SessionLock()->Unlock(ignored);
    });
    ASSERT_TRUE(holding.Wait());
    TqxMemoryStream stream;
    int64_t blobNr = 0;
    // The calls are kept as functions so that one loop can put the same demand to them. Their
    // arguments hardly matter, as the refusal has to come before they are used.
    const struct {
        const char* name;
        std::function<uint32_t()> call;
    } writes[] = {
        {"BlobWrite", [&] { return cursor.BlobWrite(2, 1, 0, 1, "x"); }},
        {"BlobCreate", [&] { return cursor.BlobCreate(2, blobNr); }},
        {"BlobTruncate", [&] { return cursor.BlobTruncate(2, 1, 0); }},
        {"AutoIncSet", [&] { return cursor.AutoIncSet(5); }},
        {"TableStreamWrite", [&] { return cursor.TableStreamWrite(u"S", stream); }},
        {"TableStreamDelete", [&] { return cursor.TableStreamDelete(u"S"); }},
        {"RecordInsertBatch", [&] { return cursor.RecordInsertBatch(stream); }},
        {"ChangePassword", [&] { return cursor.ChangePassword(u"pw"); }},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        EXPECT_EQ(write.call(), qxeTableReadOnly);
    }
    try {
        // The counter-check: a read does ask for the lock and must be refused. If it got through,
        // the lock would not really be held and the write results above would prove nothing.
        cursor.SetToBegin();
        ADD_FAILURE() << "a read took the held lock";
    } catch (const EqxBaseException& error) {
        EXPECT_EQ(error.GetErrorCode(), qxeIllegalReentry);
    }
    // Has to come before the join, or the holder would wait for the signal without end. After the
    // join the lock is free again for the insert below.
    release.Set();
    holder.join();
    // Insert tests in its slot, under the lock.
    EXPECT_EQ(cursor.RecordInsert(qxltNoLock, cursor.work.data()), qxeTableReadOnly);
    EXPECT_TRUE(cursor.insertOptions.empty());
}

TEST_F(ServerCursor, OutdatedDictionaryMakesTheCursorReadOnlyWithItsText) {
    TqxDataDictionary outdated;
    outdated.SetVersion(1);
    // Opened read-write, so the cursor's being read-only can come from the old dictionary version
    // alone.
    TTestCursor& cursor = Cursor(omReadWrite, 0, &outdated);
    EXPECT_TRUE(cursor.IsReadOnly());
    EXPECT_EQ(cursor.AutoIncSet(1), qxeHigherTableLevelRequired);
    // The exception is built from nothing but the code, so the text found in it must have been
    // left by the refused call.
    EXPECT_NE(qxUtf16ToUtf8(EqxBaseException(qxeHigherTableLevelRequired).Message())
                  .find("Table format outdated. Table must be packed to enable write access"),
              std::string::npos);
    EXPECT_EQ(cursor.RecordInsert(qxltNoLock, cursor.work.data()), qxeHigherTableLevelRequired);
    // A cursor opened read-only keeps the plain code.
    EXPECT_EQ(Cursor(omReadOnly).AutoIncSet(1), qxeTableReadOnly);
}

// Declared ahead because the next test passes it as a callback, while its body needs the clock and
// the set of passing ids defined further down.
bool oddIds(void* aCookie, const uint8_t* aRecord);

TEST_F(ServerCursor, FiltersMakeOneHubAndAnswerTheirOwnHandles) {
    TTestCursor& cursor = Cursor();
    // No filter exists yet, so no number can be a valid handle. That goes for 0 with the key
    // filter too, although 0 has a meaning of its own in FilterRemove further down.
    EXPECT_EQ(cursor.FilterActivate(1), qxeInvalidFilterHandle);
    EXPECT_EQ(cursor.FilterDeactivate(1), qxeInvalidFilterHandle);
    EXPECT_EQ(cursor.KeyFilterDeactivate(0), qxeInvalidFilterHandle);
    EXPECT_EQ(cursor.KeyFilterRemove(0), qxeInvalidFilterHandle);
    TqxFilterID ids[3] = {};
    for (TqxFilterID& id : ids)
        ASSERT_EQ(cursor.FilterAddCallback(&Fields(), &oddIds, id), 0u);
    // One added callback may be the filter itself; with three the cursor's filter has to be a hub
    // that holds them in the order of adding.
    auto* hub = dynamic_cast<TqxFilterEngineHub*>(cursor.Filter());
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->FilterCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // Handles are live-object ids of the engines, not addresses.
        EXPECT_EQ(qxLookupLiveObject(ids[i]), &hub->fehGetFilter(i));
    }
    EXPECT_EQ(cursor.FilterActivate(ids[1]), 0u);
    // Activating goes by handle and reaches the one engine named. Its neighbour is still off, so a
    // newly added filter starts inactive.
    EXPECT_TRUE(hub->fehGetFilter(1).Active());
    EXPECT_FALSE(hub->fehGetFilter(0).Active());
    EXPECT_EQ(cursor.FilterRemove(ids[0]), 0u);
    EXPECT_EQ(hub->FilterCount(), 2);
    // With filters present, handle 0 removes those that are left. The hub goes with them, so hub
    // must not be used from here on, and the handle of a removed engine finds nothing any more.
    EXPECT_EQ(cursor.FilterRemove(0), 0u);
    EXPECT_EQ(cursor.Filter(), nullptr);
    EXPECT_EQ(qxLookupLiveObject(ids[1]), nullptr);

    TqxKeyFilterID keyId = 0;
    ASSERT_EQ(cursor.KeyFilterAddCallback(&Fields(), &oddIds, keyId), 0u);
    EXPECT_EQ(cursor.KeyFilterActivate(keyId), 0u);
    EXPECT_TRUE(cursor.KeyFilter()->Active());
    EXPECT_EQ(cursor.KeyFilterDeactivate(keyId), 0u);
    EXPECT_EQ(cursor.KeyFilterRemove(keyId), 0u);
    EXPECT_EQ(cursor.KeyFilter(), nullptr);
}

// The filter of the time-out tests: passes odd ids; every record it looks at
// costs the test clock kStep ms.
constexpr TqxTick kStep = 300;
// Global because the callback is a plain function whose cookie already carries the field
// descriptor. Null means that looking at a record costs no time.
TqxTestClock* gClock = nullptr;
// Null makes oddIds follow its name; when set, the ids in the set pass instead, odd or even.
std::set<int32_t>* gPassing = nullptr;

bool oddIds(void* aCookie, const uint8_t* aRecord) {
    auto* fields = static_cast<TqxFieldsDescriptor*>(aCookie);
    // The clock moves before the verdict, so a passing record costs its 300 ms just as a failing
    // one does.
    if (gClock)
        gClock->Advance(kStep);
    const int32_t id = int32_t(fields->fsdGetFieldByIndexAsVariant(aRecord, 0).AsInteger());
    return gPassing ? gPassing->count(id) > 0 : (id & 1) != 0;
}

class ServerCursorTimeout : public ServerCursor {
protected:
    void SetUp() override {
        ServerCursor::SetUp();
        gClock = &clock;
        gPassing = &passing;
    }
    void TearDown() override {
        // The globals point to members of this fixture, so they are cleared before it goes;
        // otherwise a later test using oddIds would reach a destroyed clock or set.
        gClock = nullptr;
        gPassing = nullptr;
        ServerCursor::TearDown();
    }
    // aTimeout is the cursor's own time-out, which becomes the thread deadline; the filter's is
    // set apart with FilterSetTimeout. The callback must be activated, as it is added in the
    // inactive state.
    TTestCursor& Filtered(uint32_t aTimeout = 0) {
        TTestCursor& cursor = Cursor(omReadWrite, aTimeout);
        TqxFilterID id = 0;
        EXPECT_EQ(cursor.FilterAddCallback(&Fields(), &oddIds, id), 0u);
        EXPECT_EQ(cursor.FilterActivate(id), 0u);
        return cursor;
    }

    TqxTestClock clock;
    std::set<int32_t> passing;
};

TEST_F(ServerCursorTimeout, FilterTimeOutGives15444AndTheWalkResumesAfterIt) {
    AddRecords(6);
    passing = {5};
    TTestCursor& cursor = Filtered();
    std::vector<uint8_t> record(Fields().GetRecordLength());
    // 500 ms: records 1 and 2 fail (600 ms) and the walk gives up on 2.
    EXPECT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), qxeFilterTimedOut);
    // It goes on after record 2: 3 and 4 fail, and again.
    EXPECT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), qxeFilterTimedOut);
    // Third call: the walk goes on behind record 4 and its first candidate, 5, passes.
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Id(record.data()), 5);
    // Record 6 fails after 300 ms, which is below the limit, and then the data ends, so the answer
    // is the end of the table and not a time-out.
    EXPECT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), qxeAtEndOfTable);
    // Backward mirrors it: 6 fails, then 5 passes within the time.
    cursor.SetToEnd();
    ASSERT_EQ(cursor.RecordGetPrior(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Id(record.data()), 5);
}

TEST_F(ServerCursorTimeout, WithoutFilterTimeOutOnlyTheThreadDeadlineBoundsTheWalk) {
    AddRecords(8);
    passing = {8};
    // Record 8 is the one that passes. Without a deadline the walk spends 7 * 300 = 2100 ms on
    // failures and still gets there. With 1000 ms it stands at 900 after record 3 and gives up on
    // record 4 at 1200; the third case stops at the same place but with the filter's code.
    const struct {
        const char* name;
        uint32_t filterTimeout;
        uint32_t cursorTimeout;
        uint32_t expected;
    } cases[] = {
        {"no deadline at all", 0, 0, 0},
        {"thread deadline of 1000 ms", 0, 1000, qxeTimedOut},
        // The earlier of the two counts, as the filter's own.
        {"thread deadline before the filter's", 5000, 1000, qxeFilterTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cursor for each case, since the position and the time-out setting of the case
        // before would otherwise carry over.
        TTestCursor& cursor = Filtered(c.cursorTimeout);
        EXPECT_EQ(cursor.FilterSetTimeout(c.filterTimeout), 0u);
        EXPECT_EQ(cursor.FilterTimeout(), c.filterTimeout);
        // With nullptr for the record the filter has to work on the cursor's own buffer.
        EXPECT_EQ(cursor.RecordGetNext(qxltNoLock, nullptr), c.expected);
    }
}

// The batch stream: header code, count, entries.
struct TBatch {
    uint32_t code = 0;
    uint32_t count = 0;
    std::vector<std::string> entries;
};

// The count's entries; what may follow is the size word of the entry that
// failed.
TBatch readBatch(TqxMemoryStream& aStream) {
    TBatch batch;
    const uint8_t* bytes = aStream.Memory();
    const size_t size = size_t(aStream.Size());
    // Two 4-byte words, the code at 0 and the count at 4, are there even in a batch without
    // records.
    EXPECT_GE(size, 8u);
    batch.code = qxGetLE32(bytes);
    batch.count = qxGetLE32(bytes + 4);
    size_t at = 8;
    // Each entry is a 4-byte size and that many bytes. The second condition keeps a wrong count
    // from reading a size word beyond the stream; the tests then notice the missing entries.
    for (uint32_t i = 0; i < batch.count && at + 4 <= size; ++i) {
        const uint32_t entry = qxGetLE32(bytes + at);
        EXPECT_LE(at + 4 + entry, size);
        batch.entries.emplace_back(reinterpret_cast<const char*>(bytes) + at + 4, entry);
        at += 4 + entry;
    }
    // A batch stopped by the record limit has code 0 and ends exactly behind its last entry. One
    // stopped by a code had already begun another entry, whose 4-byte size word remains.
    EXPECT_EQ(size - at, batch.code == 0 ? 0u : 4u);
    return batch;
}

TEST_F(ServerCursorTimeout, BatchReadsAcrossTheFilterToTheEnd) {
    AddRecords(7);
    passing = {1, 3, 5, 7};
    gClock = nullptr; // no time passes: the walk is bounded by the data
    TTestCursor& cursor = Filtered();
    TqxMemoryStream stream;
    // The record limit 0 means none here, so the batch runs on until the data ends. The call
    // answers 0 because records were delivered; the end of the table is reported in the stream.
    ASSERT_EQ(cursor.RecordGetBatch(INT32_MAX, {}, stream, 0, true), 0u);
    const TBatch batch = readBatch(stream);
    EXPECT_EQ(batch.code, qxeAtEndOfTable);
    ASSERT_EQ(batch.count, 4u);
    ASSERT_EQ(batch.entries.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(batch.entries[i].size(), size_t(Fields().GetRecordLength()));
        // Entries 0 to 3 hold the ids 1, 3, 5 and 7, so rejected records leave no gaps in the
        // batch.
        EXPECT_EQ(Id(reinterpret_cast<const uint8_t*>(batch.entries[i].data())),
                  int32_t(2 * i + 1));
    }
    // The batch takes the content lock for its work and must have given it back, also when it
    // stops at the end of the table.
    EXPECT_EQ(cursor.contentLocks, 0);

    // Backward with bookmarks and at most two records.
    cursor.SetToEnd();
    // From the end the walk meets 7, then rejects 6 and meets 5. The limit of two stops it there
    // with code 0, and the 8-byte bookmark follows the record within the entry.
    ASSERT_EQ(cursor.RecordGetBatch(INT32_MAX, {gboBookmarks}, stream, 2, false), 0u);
    const TBatch back = readBatch(stream);
    EXPECT_EQ(back.code, 0u);
    ASSERT_EQ(back.count, 2u);
    EXPECT_EQ(back.entries[0].size(), size_t(Fields().GetRecordLength()) + 8);
    EXPECT_EQ(Id(reinterpret_cast<const uint8_t*>(back.entries[1].data())), 5);
}

TEST_F(ServerCursorTimeout, BatchWhoseFirstRecordTimesOutAnswers15444) {
    AddRecords(6);
    passing = {6};
    TTestCursor& cursor = Filtered();
    TqxMemoryStream stream;
    // Records 1 and 2 fail and use up 600 of the 500 ms. As no record was delivered, the call
    // itself returns the time-out, the same code that the stream carries.
    EXPECT_EQ(cursor.RecordGetBatch(INT32_MAX, {}, stream, 0, true), qxeFilterTimedOut);
    TBatch batch = readBatch(stream);
    EXPECT_EQ(batch.code, qxeFilterTimedOut);
    EXPECT_EQ(batch.count, 0u);
    // Once a record is in, a time-out ends the batch without failing it.
    passing = {1, 6};
    cursor.SetToBegin();
    // Record 1 passes; the walk for the next one starts its time anew, and records 2 and 3 use it
    // up. The one record obtained makes the call a success, and the time-out stays in the stream's
    // header.
    EXPECT_EQ(cursor.RecordGetBatch(INT32_MAX, {}, stream, 0, true), 0u);
    batch = readBatch(stream);
    EXPECT_EQ(batch.code, qxeFilterTimedOut);
    EXPECT_EQ(batch.count, 1u);
}

TEST_F(ServerCursor, BatchCarriesBlobsInlineAndEndsWith9217WhenOneCannotBeRead) {
    // Record 1: a 5-byte memo; 2: an empty one; 3: an unreadable length;
    // 4: a memo that reads short; 5: never reached.
    AddRecords(5, {{1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15}});
    TTestCursor& cursor = Cursor();
    cursor.blobs = {{11, "hello"}, {12, ""}, {13, "x"}, {14, "abcdef"}, {15, "z"}};
    cursor.failLength = {13};
    cursor.failRead = {14};
    TqxMemoryStream stream;
    // Three entries are complete before record 4 fails, so the call succeeds and the failure is
    // left for the reader of the stream.
    ASSERT_EQ(cursor.RecordGetBatch(INT32_MAX, {gboBlobs}, stream, 0, true), 0u);
    const TBatch batch = readBatch(stream);
    EXPECT_EQ(batch.code, qxeReadFailure);
    // Record 4 had already written its fixed part and three of six memo bytes. It is not counted,
    // and the batch ends without trying record 5.
    ASSERT_EQ(batch.count, 3u);
    // The failed entry is cut back to just behind its size word.
    ASSERT_EQ(batch.entries.size(), 3u);
    const size_t length = size_t(Fields().GetRecordLength());
    const auto* first = reinterpret_cast<const uint8_t*>(batch.entries[0].data());
    // The fixed record, then the memo as a 4-byte length and its 5 bytes, all counted in the
    // entry's own size.
    ASSERT_EQ(batch.entries[0].size(), length + 4 + 5);
    bool isNull = true;
    uint8_t position[8];
    Fields().GetRecordField(2, first, isNull, position);
    ASSERT_FALSE(isNull);
    // The field holds the stream position of the BLOB's length word.
    const uint64_t at = qxGetLE64(position);
    // Behind the 8-byte header, the entry's 4-byte size word and the fixed record. The position
    // counts from the start of the stream and not from the entry.
    EXPECT_EQ(at, 8 + 4 + length);
    EXPECT_EQ(qxGetLE32(stream.Memory() + at), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()) + at + 4, 5), "hello");
    // An empty BLOB and one whose length cannot be read arrive as null.
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        // Nothing follows the fixed record, not even a length word of 0.
        EXPECT_EQ(batch.entries[i].size(), length);
        EXPECT_TRUE(Fields().IsRecordFieldNull(
            2, reinterpret_cast<const uint8_t*>(batch.entries[i].data())));
    }
}

TEST_F(ServerCursor, BlobLengthThatCannotBeReadGivesNullNotThePreviousValue) {
    AddRecords(2, {{1, 11}, {2, 12}});
    TTestCursor& cursor = Cursor();
    cursor.blobs = {{11, "first"}, {12, "second"}};
    cursor.failLength = {12};
    std::vector<uint8_t> record(Fields().GetRecordLength());
    TqxVariant value;
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    cursor.acGetFieldAsVariant(record.data(), 2, value);
    EXPECT_EQ(qxUtf16ToUtf8(value.AsString()), "first");
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    // value still holds "first" from the record before. A failed length that merely returned would
    // leave it there, so this has to set NULL.
    cursor.acGetFieldAsVariant(record.data(), 2, value);
    EXPECT_TRUE(value.IsNull());
    // A read that fails gives an empty memo.
    cursor.failLength.clear();
    cursor.failRead = {12};
    // The length is known this time, but the read breaks off after "sec". The partial text must
    // not be passed on as the memo.
    cursor.acGetFieldAsVariant(record.data(), 2, value);
    EXPECT_EQ(value.AsString(), u"");
}

TEST_F(ServerCursor, BatchIsTheSameInAMemoryStreamAndInAnyOtherStream) {
    AddRecords(3, {{1, 11}, {2, 12}, {3, 13}});
    TTestCursor& cursor = Cursor();
    cursor.blobs = {{11, "hello"}, {12, ""}, {13, "a longer memo"}};
    // The memory stream is built in place and keeps its memory; a stale,
    // longer content must not survive into the batch.
    TqxMemoryStream memory;
    // Large and filled with a pattern, so that bytes the batch forgets to write, or a size it
    // forgets to cut, differ from the second stream.
    memory.SetSize(100000);
    std::memset(memory.Memory(), 0xAB, 100000);
    ASSERT_EQ(cursor.RecordGetBatch(INT32_MAX, {gboBlobs, gboBookmarks}, memory, 0, true), 0u);
    cursor.SetToBegin();
    // This stream starts with content of its own as well, which the batch has to replace and not
    // append to.
    TqxAnsiStringStream other(std::string(50, 'x'));
    ASSERT_EQ(cursor.RecordGetBatch(INT32_MAX, {gboBlobs, gboBookmarks}, other, 0, true), 0u);
    // In both kinds of stream the position ends up behind the batch.
    EXPECT_EQ(memory.Position(), memory.Size());
    EXPECT_EQ(other.Position(), other.Size());
    // Compared before the bytes, because the memcmp below takes this length for both buffers.
    ASSERT_EQ(other.DataString().size(), size_t(memory.Size()));
    EXPECT_EQ(std::memcmp(other.DataString().data(), memory.Memory(), other.DataString().size()),
              0);
    const TBatch batch = readBatch(memory);
    EXPECT_EQ(batch.code, qxeAtEndOfTable);
    EXPECT_EQ(batch.count, 3u);

    // A smaller batch into the same stream is cut to its own size.
    cursor.SetToBegin();
    ASSERT_EQ(cursor.RecordGetBatch(INT32_MAX, {}, memory, 1, true), 0u);
    // Header, one size word and one fixed record. Blobs and bookmarks were not asked for, and
    // nothing is left of the longer batch before it.
    EXPECT_EQ(memory.Size(), int64_t(8 + 4 + Fields().GetRecordLength()));
    EXPECT_EQ(readBatch(memory).count, 1u);
}

TEST_F(ServerCursor, ClientDefaultsFillANewBufferAndServerDefaultsAnInsert) {
    TTestCursor& cursor = Cursor();
    std::vector<uint8_t> record(Fields().GetRecordLength());
    // Clearing a buffer is the client's side of a new record: Name gets its default while Kind, a
    // server default, stays NULL.
    cursor.RecordBufferClear(record.data());
    EXPECT_EQ(qxUtf16ToUtf8(Fields().fsdGetFieldByIndexAsVariant(record.data(), 1).AsString()),
              "Nowy");
    EXPECT_TRUE(Fields().IsRecordFieldNull(3, record.data()));
    cursor.sacSetDefaultsInsert(record.data());
    EXPECT_EQ(Fields().fsdGetFieldByIndexAsVariant(record.data(), 3).AsInteger(), 7);
    Fields().InitRecord(record.data());
    // On a freshly initialised record this fills the one field it is given. Name is still NULL
    // afterwards, so it did not run through the other fields.
    cursor.sacSetDefault(record.data(), 3);
    EXPECT_EQ(Fields().fsdGetFieldByIndexAsVariant(record.data(), 3).AsInteger(), 7);
    EXPECT_TRUE(Fields().IsRecordFieldNull(1, record.data()));
}

TEST_F(ServerCursor, InsertOptionsFollowTheirOptions) {
    TTestCursor& cursor = Cursor();
    const TqxInsertOptions all{ioSetDefault, ioSetAutoInc, ioValidate};
    EXPECT_EQ(cursor.InsertOptions(), all);
    // The steps build on one another, as an option stays as the earlier step left it. VALIDATE,
    // for example, is off after the first step and back after the third; reordering the rows
    // changes the expected sets.
    const struct {
        const char16_t* name;
        const char16_t* value;
        TqxInsertOptions expected;
    } steps[] = {
        {u"INSERT_OPTIONS_VALIDATE", u"false", TqxInsertOptions{ioSetDefault, ioSetAutoInc}},
        {u"insert_options_setdefault", u"0", TqxInsertOptions{ioSetAutoInc}},
        {u"INSERT_OPTIONS_VALIDATE", u"TRUE", TqxInsertOptions{ioSetAutoInc, ioValidate}},
        {u"INSERT_OPTIONS_SETAUTOINC", u"yes", TqxInsertOptions{ioValidate}},
        {u"OTHER", u"True", TqxInsertOptions{ioValidate}},
        {u"Insert_Options_SetDefault", u"true", TqxInsertOptions{ioSetDefault, ioValidate}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(qxUtf16ToUtf8(step.name));
        // Names and values are matched without regard to case, and a value other than "true", such
        // as "yes" or "0", switches the option off. An unknown name is accepted too and changes no
        // insert option.
        ASSERT_EQ(cursor.OptionSet(step.name, step.value), 0u);
        EXPECT_EQ(cursor.InsertOptions(), step.expected);
        // The record's content does not matter, since the test slot just notes the options handed
        // to it, which must be those in force at this moment.
        ASSERT_EQ(cursor.RecordInsert(qxltNoLock, cursor.work.data()), 0u);
        EXPECT_EQ(cursor.insertOptions.back(), step.expected);
    }
}

TEST_F(ServerCursor, FramesTakeTheContentLockAndResetAFailedRange) {
    TTestCursor& cursor = Cursor();
    int32_t recNo = -1;
    ASSERT_EQ(cursor.RecNoGet(recNo, false), 0u);
    EXPECT_EQ(recNo, 1); // inside the content lock
    EXPECT_EQ(cursor.contentLocks, 0);
    // With the lock refused, its code has to come back from both calls. The slots behind them
    // would have answered 0.
    cursor.failContentLock = qxeLockTimeout;
    EXPECT_EQ(cursor.RecNoGet(recNo, false), qxeLockTimeout);
    uint32_t value = 0;
    EXPECT_EQ(cursor.AutoIncGet(value), qxeLockTimeout);
    // A range that cannot be set leaves none.
    EXPECT_EQ(cursor.RangeSet(1, 0, true, nullptr, true, 1, 0, true, nullptr, true),
              qxeNoAssociatedIndex);
    // The slot set this flag before it failed, so false shows that the frame reset the range on
    // its way out.
    EXPECT_FALSE(cursor.rangeValid);
}

TEST_F(ServerCursor, RecordGetStepAnswersTheReadAndTheBookmarkOfTheRecordReached) {
    AddRecords(3);
    TTestCursor& cursor = Cursor();
    std::vector<uint8_t> record(Fields().GetRecordLength());
    uint8_t bookmark[8], expected[8];
    // Starts at 1 so that the 0 expected after each step must have been written by the call.
    uint32_t bookmarkResult = 1;
    cursor.SetToBegin();
    for (int32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(cursor.RecordGetStep(true, qxltNoLock, record.data(), bookmark, 8,
                                       bookmarkResult),
                  0u);
        EXPECT_EQ(Id(record.data()), id);
        EXPECT_EQ(bookmarkResult, 0u);
        // The step's bookmark has to equal one asked for separately at the same position, so it
        // names the record just read and not the one before.
        ASSERT_EQ(cursor.GetBookmark(expected, 8), 0u);
        EXPECT_EQ(std::memcmp(bookmark, expected, 8), 0);
    }
    // At the end no bookmark is read: the area keeps the last one.
    bookmarkResult = 1;
    EXPECT_EQ(cursor.RecordGetStep(true, qxltNoLock, record.data(), bookmark, 8, bookmarkResult),
              qxeAtEndOfTable);
    EXPECT_EQ(bookmarkResult, 0u);
    EXPECT_EQ(std::memcmp(bookmark, expected, 8), 0);
    // Backwards, and a bookmark that cannot be read keeps its own code
    // beside the read's success.
    cursor.SetToEnd();
    // The slot now throws. The step must neither let the exception out nor spoil the read, so the
    // two results are reported apart.
    cursor.failBookmark = true;
    ASSERT_EQ(cursor.RecordGetStep(false, qxltNoLock, record.data(), bookmark, 8, bookmarkResult),
              0u);
    EXPECT_EQ(Id(record.data()), 3);
    EXPECT_EQ(bookmarkResult, qxeNoCurrentRecord);
    // Without a bookmark area it is a plain read.
    cursor.failBookmark = false;
    bookmarkResult = 1;
    // One step back from 3 gives 2. The bookmark result is still set to 0, although no bookmark
    // was asked for.
    ASSERT_EQ(cursor.RecordGetStep(false, qxltNoLock, record.data(), nullptr, 8, bookmarkResult),
              0u);
    EXPECT_EQ(Id(record.data()), 2);
    EXPECT_EQ(bookmarkResult, 0u);
}

TEST_F(ServerCursor, LockFailureNamesTheReasonsAndTheSameSession) {
    TTestCursor& cursor = Cursor();
    // With no reason collected the code passes through unchanged.
    EXPECT_EQ(cursor.sbcLockFailureResult(qxeRecordLocked), qxeRecordLocked);
    const struct {
        const char* name;
        bool sameSession;
        uint32_t expected;
    } cases[] = {{"another session", false, qxeRecordLocked},
                 {"the same session", true, qxeConflictingLock}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reasons are gathered on the cursor before the failure is reported. SameSession among
        // them is what turns the plain lock code into the conflicting one.
        cursor.LockFailureReason().Add(u"Held by cursor 7");
        cursor.LockFailureReason().SameSession = c.sameSession;
        EXPECT_EQ(cursor.sbcLockFailureResult(qxeRecordLocked), c.expected);
        // Reporting uses the reasons up, so they cannot reappear in the text of a later failure.
        EXPECT_EQ(cursor.LockFailureReason().Count(), 0);
        // Built from the code alone, the exception must still show the reason beside the code's
        // general message, so the text was left behind for that code.
        const std::string text =
            qxUtf16ToUtf8(EqxBaseException(c.expected).GetProcessedErrorString());
        EXPECT_NE(text.find("Held by cursor 7"), std::string::npos) << text;
        EXPECT_NE(text.find(qxUtf16ToUtf8(qxErrorCodeMessage(c.expected))), std::string::npos)
            << text;
    }
}

TEST_F(ServerCursor, UnsupportedRenameNamesTheClass) {
    TTestCursor& cursor = Cursor();
    // TTestCursor does not override this slot, so the base class answers, yet the text names the
    // class of the actual object.
    EXPECT_EQ(cursor.sbcRenameField(0, u"New"), qxeCapabilityNotSupported);
    EXPECT_NE(qxUtf16ToUtf8(EqxBaseException(qxeCapabilityNotSupported).Message())
                  .find("sbcRenameField is not supported by TTestCursor"),
              std::string::npos);
    TqxTestDescription description;
    // The cursor describes itself in names and values; a cursor without a filter says "nil" and
    // does not leave the entry out.
    cursor.DescribeTo(description);
    EXPECT_EQ(description.values["OpenMode"], "omReadWrite");
    EXPECT_EQ(description.values["Filter"], "nil");
}

} // namespace qxsrServerCursor_test

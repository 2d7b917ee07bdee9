#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;

namespace qxsrServerTableCursorChanges_test {

// Fields of "C".
constexpr int32_t kId = 0;   // auto-increment
constexpr int32_t kName = 1; // unique
constexpr int32_t kCode = 2; // duplicates allowed
constexpr int32_t kRev = 3;  // record revision
// Indices of "C": 0 is the order by reference.
constexpr int32_t kById = 1;
constexpr int32_t kByName = 2;
constexpr int32_t kByCode = 3;

class ServerTableCursorChanges : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        Start();
        database = Open(Dir());
        table = MakeTable(u"C", true);
    }
    void TearDown() override {
        for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
            (*it)->Free();
        for (TqxServerRootTable* each : tables)
            each->Free();
        if (other) {
            EXPECT_EQ(other->Close(), 0u);
        }
        ServerSessionTest::TearDown();
    }
    TqxServerRootTable* MakeTable(const char16_t* aName, bool aFull) {
        auto* made = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, aName, omReadWrite, smShared, tsPersistent);
        tables.push_back(made);
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", aFull ? qxtAutoInc : qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 20, 0, false);
        fields.AddField(u"Code", u"", qxtInt32, 0, 0, false);
        if (aFull) {
            fields.AddField(u"Rev", u"", qxtRecRev, 0, 0, false);
            dictionary.EnsureAutoIncDescriptor();
            TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
            const std::pair<const char16_t*, int32_t> keys[] = {
                {u"ById", kId}, {u"ByName", kName}, {u"ByCode", kCode}};
            for (const auto& [name, field] : keys)
                static_cast<TqxCompKeyDescriptor&>(
                    *indices
                         ->AddIndex(name, 0, field == kCode ? idAll : idNone, u"",
                                    &TqxCompKeyDescriptor::StaticClass())
                         ->KeyDescriptor())
                    .Add(field);
        }
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        EXPECT_EQ(made->srtCreateFiles(&trans, {}, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
        return made;
    }
    TqxServerTableCursor& Cursor(int32_t aIndex, TTestServerDatabase* aDatabase = nullptr,
                                 TqxServerRootTable* aTable = nullptr, uint32_t aTimeout = 0) {
        auto* cursor = TqxAbstractServerObject::Create<TqxServerTableCursor>(
            aDatabase ? aDatabase : database, aTable ? aTable : table, aTimeout, omReadWrite,
            smShared, false);
        cursors.push_back(cursor);
        EXPECT_EQ(cursor->SwitchToIndex({}, aIndex, false), 0u);
        return *cursor;
    }
    TTestServerDatabase* OtherDatabase() {
        TqxAbstractSession* opened = nullptr;
        EXPECT_EQ(engine->SessionOpen(opened, u"other", u"pw", u"direct", 0), 0u);
        other = dynamic_cast<TqxServerSession*>(opened);
        TqxAbstractDatabase* made = nullptr;
        EXPECT_EQ(other->DatabaseOpen(made, u"Path", Dir(), nullptr, omReadWrite, smShared, 0), 0u);
        return static_cast<TTestServerDatabase*>(made);
    }
    std::vector<uint8_t> Record(const char16_t* aName, int32_t aCode,
                                TqxServerRootTable* aTable = nullptr) {
        TqxFieldsDescriptor& fields = *(aTable ? aTable : table)->sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), kName, TqxVariant(std::u16string(aName)));
        fields.fsdSetFieldByIndexAsVariant(record.data(), kCode, TqxVariant(aCode));
        return record;
    }
    TqxVariant Field(const std::vector<uint8_t>& aRecord, int32_t aField) {
        return table->sbtFieldsDescriptor->fsdGetFieldByIndexAsVariant(aRecord.data(), aField);
    }
    // The codes a walk from the beginning reads.
    std::vector<int32_t> Codes(TqxServerTableCursor& aCursor) {
        std::vector<int32_t> codes;
        std::vector<uint8_t> record(size_t(table->sbtFieldsDescriptor->GetRecordLength()));
        aCursor.SetToBegin();
        uint32_t code;
        while ((code = aCursor.RecordGetNext(qxltNoLock, record.data())) == 0)
            codes.push_back(Field(record, kCode).AsInteger());
        EXPECT_EQ(code, qxeAtEndOfTable);
        return codes;
    }
    // Committed records and keys of each index.
    std::vector<uint32_t> Stored() {
        std::vector<uint32_t> counts{table->sbtRecordEngine->GetRecordCount(nullptr)};
        for (const int32_t index : {kById, kByName, kByCode})
            counts.push_back(table->sbtIndicesEngine->biseGetIndex(index)->GetKeyCount(nullptr));
        return counts;
    }
    void Fill(TqxServerTableCursor& aCursor, std::initializer_list<int32_t> aCodes) {
        for (const int32_t code : aCodes) {
            // Names are unique, codes need not be.
            const std::u16string name =
                u"n" + qxUtf8ToUtf16(std::to_string(code) + "." + std::to_string(++filled));
            std::vector<uint8_t> record = Record(name.c_str(), code);
            ASSERT_EQ(aCursor.RecordInsert(qxltNoLock, record.data()), 0u);
        }
    }
    TqxServerTransContext& Context(TTestServerDatabase* aDatabase) {
        return *dynamic_cast<TqxServerTransContext*>(aDatabase->TransContext());
    }

    TTestServerDatabase* database = nullptr;
    TqxServerRootTable* table = nullptr;
    TqxServerSession* other = nullptr;
    int filled = 0;
    std::vector<TqxServerRootTable*> tables;
    std::vector<TqxServerTableCursor*> cursors;
};

TEST_F(ServerTableCursorChanges, InsertsCommitAtOnceOrWithTheClientTransaction) {
    TqxServerTableCursor& cursor = Cursor(kById);
    std::vector<uint8_t> record = Record(u"Ann", 10);
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Field(record, kId).AsInteger(), 1);
    EXPECT_EQ(Field(record, kRev).AsInteger(), 0);
    EXPECT_EQ(Stored(), (std::vector<uint32_t>{1, 1, 1, 1}));

    // A given non-zero value stays and consumes none.
    record = Record(u"Bob", 20);
    table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(7));
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
    uint32_t next = 0;
    ASSERT_EQ(cursor.AutoIncGet(next), 0u);
    EXPECT_EQ(next, 1u);

    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    Fill(cursor, {30});
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{10, 30, 20}));
    EXPECT_EQ(Stored()[0], 2u); // not committed yet
    ASSERT_EQ(database->TransactionRollback(), 0u);
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(Stored(), (std::vector<uint32_t>{2, 2, 2, 2}));
}

// Every block a client's commit wrote carries its transaction's LSN on disk:
// the new data block and index leaf as much as block 0 (only a new stream
// block would carry 0).
TEST_F(ServerTableCursorChanges, ACommittedInsertStampsEveryBlockItWroteWithItsLSN) {
    TqxServerRootTable* plain = MakeTable(u"L", false);
    const std::string file = dir + "/L.qx1";
    const std::string before = readFile(file);
    ASSERT_GT(before.size(), 0u);
    const TqxLSN lsn = NextLSN();
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    TqxServerTableCursor& cursor = Cursor(-1, nullptr, plain);
    std::vector<uint8_t> record = Record(u"Ada", 1, plain);
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(database->TransactionCommit(), 0u);
    cursors.pop_back();
    cursor.Free();
    tables.erase(std::find(tables.begin(), tables.end(), plain));
    plain->Free();
    const std::string after = readFile(file);
    const auto* bytes = reinterpret_cast<const uint8_t*>(after.data());
    const TqxFileHeaderFixed header = TqxFileHeaderFixed::Decode(bytes);
    const size_t size = qxBlockSizeBytes(static_cast<TqxBlockSize>(header.blockSizeCode % 5));
    ASSERT_GE(after.size(), size_t{header.usedBlocks} * size);
    const uint32_t usedBefore =
        TqxFileHeaderFixed::Decode(reinterpret_cast<const uint8_t*>(before.data())).usedBlocks;
    ASSERT_GE(before.size(), size_t{usedBefore} * size);
    uint32_t written = 0;
    uint32_t created = 0;
    for (uint32_t n = 0; n < header.usedBlocks; ++n) {
        const size_t at = size_t{n} * size;
        const bool existed = n < usedBefore;
        if (existed && before.compare(at, size, after, at, size) == 0)
            continue;
        const std::string signature = after.substr(at, 4);
        const bool newStream =
            signature == "QXSH" && (!existed || before.compare(at, 4, "QXSH") != 0);
        EXPECT_EQ(TqxBlockCommonHeader::Decode(bytes + at).bchLSN, newStream ? 0 : lsn)
            << "block " << n << " (" << signature << (existed ? ", changed)" : ", new)");
        ++written;
        created += !existed;
    }
    // Block 0, the new data block and the index's first leaf at least.
    EXPECT_GE(written, 3u);
    EXPECT_GE(created, 2u);
}

// A key the second unique index refuses: the first index took its key and
// gave it back; the record itself must go too, and the auto-increment value
// comes back for the next record.
TEST_F(ServerTableCursorChanges, RefusedKeyRemovesTheRecordAndGivesBackTheValue) {
    for (const bool clientTransaction : {true, false}) {
        SCOPED_TRACE(clientTransaction ? "in the client's transaction" : "in a level of its own");
        TqxServerRootTable* fresh = MakeTable(clientTransaction ? u"C1" : u"C2", true);
        filled = 0;
        table = fresh;
        TqxServerTableCursor& cursor = Cursor(kById, nullptr, fresh);
        if (clientTransaction) {
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
        }
        Fill(cursor, {10});
        std::vector<uint8_t> twin = Record(u"n10.1", 20);
        EXPECT_EQ(cursor.RecordInsert(qxltNoLock, twin.data()), qxeKeyViolation);
        EXPECT_TRUE(Field(twin, kId).IsNull());
        uint32_t next = 0;
        ASSERT_EQ(cursor.AutoIncGet(next), 0u);
        EXPECT_EQ(next, 1u);
        std::vector<uint8_t> record = Record(u"Bob", 30);
        ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
        EXPECT_EQ(Field(record, kId).AsInteger(), 2);
        if (clientTransaction) {
            ASSERT_EQ(database->TransactionCommit(), 0u);
        }
        EXPECT_EQ(Stored(), (std::vector<uint32_t>{2, 2, 2, 2}));
        EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{10, 30}));
    }
}

// A refused insert puts the cursor back where the step before it left it,
// not where an earlier insert found it.
TEST_F(ServerTableCursorChanges, ARefusedInsertLeavesTheCursorWhereItWas) {
    table = MakeTable(u"P1", true);
    filled = 0;
    TqxServerTableCursor& cursor = Cursor(kByCode, nullptr, table);
    Fill(cursor, {10, 20});
    std::vector<uint8_t> record = Record(u"n30", 30);
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(Field(record, kCode).AsInteger(), 10);
    std::vector<uint8_t> twin = Record(u"n20.2", 40);
    EXPECT_EQ(cursor.RecordInsert(qxltNoLock, twin.data()), qxeKeyViolation);
    ASSERT_EQ(cursor.RecordGet(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Field(record, kCode).AsInteger(), 10);
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Field(record, kCode).AsInteger(), 20);
}

// A modify the unique name index refuses: the record goes back as stored
// and a client's transaction stays usable.
TEST_F(ServerTableCursorChanges, ARefusedModifyLeavesTheStoredRecord) {
    for (const bool clientTransaction : {true, false}) {
        SCOPED_TRACE(clientTransaction ? "in the client's transaction" : "in a level of its own");
        table = MakeTable(clientTransaction ? u"M1" : u"M2", true);
        TqxServerTableCursor& cursor = Cursor(kByCode, nullptr, table);
        filled = 0;
        Fill(cursor, {10, 20});
        if (clientTransaction) {
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
        }
        std::vector<uint8_t> record(table->sbtFieldsDescriptor->GetRecordLength());
        cursor.SetToEnd();
        ASSERT_EQ(cursor.RecordGetPrior(qxltNoLock, record.data()), 0u);
        table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(record.data(), kCode,
                                                                TqxVariant(5));
        table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(
            record.data(), kName, TqxVariant(std::u16string(u"n10.1")));
        EXPECT_EQ(cursor.RecordModify(record.data(), true), qxeKeyViolation);
        EXPECT_EQ(cursor.RecordGet(qxltNoLock, record.data()), 0u);
        EXPECT_EQ(Field(record, kCode).AsInteger(), 20);
        if (clientTransaction) {
            ASSERT_EQ(database->TransactionCommit(), 0u);
        }
        EXPECT_EQ(Stored(), (std::vector<uint32_t>{2, 2, 2, 2}));
        EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{10, 20}));
        record = Record(u"n10.1", 30);
        EXPECT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), qxeKeyViolation);
    }
}

TEST_F(ServerTableCursorChanges, ARecordKeptLockedMustStayInView) {
    TqxServerTableCursor& cursor = Cursor(kByCode);
    std::vector<uint8_t> low = Record(u"low", 10), high = Record(u"high", 30);
    ASSERT_EQ(cursor.RangeSet(0, 0, false, low.data(), true, 0, 0, false, high.data(), true), 0u);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);

    // Outside the range: refused before anything is written.
    std::vector<uint8_t> outside = Record(u"out", 40);
    EXPECT_EQ(cursor.RecordInsert(qxltWriteLock, outside.data()), qxeRecordLockFailed);
    EXPECT_TRUE(Field(outside, kId).IsNull());
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, outside.data()), 0u);
    EXPECT_EQ(Field(outside, kId).AsInteger(), 1);

    std::vector<uint8_t> inside = Record(u"in", 20);
    ASSERT_EQ(cursor.RecordInsert(qxltWriteLock, inside.data()), 0u);
    std::vector<uint8_t> read(inside.size());
    ASSERT_EQ(cursor.RecordGet(qxltNoLock, read.data()), 0u);
    EXPECT_EQ(Field(read, kCode).AsInteger(), 20);
    TqxLockPresent present = lpNotAtAll;
    EXPECT_EQ(cursor.RecordIsLocked(qxltWriteLock, present), 0u);
    EXPECT_EQ(present, lpYesByUs);

    // A modify that keeps the lock may not move the record out of view.
    read = Record(u"in", 50);
    EXPECT_EQ(cursor.RecordModify(read.data(), false), qxeRecordLockFailed);
    ASSERT_EQ(cursor.RecordModify(read.data(), true), 0u);
    EXPECT_EQ(cursor.RecordGet(qxltNoLock, read.data()), qxeRecordDeleted); // a gap
    ASSERT_EQ(database->TransactionCommit(), 0u);
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{}));
    EXPECT_EQ(Codes(Cursor(kByCode)), (std::vector<int32_t>{40, 50}));
}

TEST_F(ServerTableCursorChanges, ModifyChecksTheRevision) {
    TqxServerTableCursor& cursor = Cursor(kById);
    Fill(cursor, {10});
    std::vector<uint8_t> first(table->sbtFieldsDescriptor->GetRecordLength());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, first.data()), 0u);
    std::vector<uint8_t> stale = first;
    table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(first.data(), kCode, TqxVariant(11));
    ASSERT_EQ(cursor.RecordModify(first.data(), true), 0u);
    EXPECT_EQ(Field(first, kRev).AsInteger(), 1);
    table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(stale.data(), kCode, TqxVariant(12));
    EXPECT_EQ(cursor.RecordModify(stale.data(), true), qxeRecordChangedByOther);
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{11}));
    TqxLockPresent present = lpYesByUs;
    cursor.SetToBegin();
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, first.data()), 0u);
    EXPECT_EQ(Field(first, kRev).AsInteger(), 1);
    EXPECT_EQ(cursor.RecordIsLocked(qxltWriteLock, present), 0u);
    EXPECT_EQ(present, lpNotAtAll);
}

// A walk keeps its leaf and data block from one step to the next: what
// another session commits between the steps, and what its own transaction
// writes and rolls back, is read as it then stands (the writer another
// session, then the reader's own session outside its transaction).
TEST_F(ServerTableCursorChanges, AWalkReadsWhatChangedBetweenItsSteps) {
    for (const int32_t index : {kById, kByCode}) {
        SCOPED_TRACE(index);
        TqxServerTableCursor& writer = Cursor(kById, index == kById ? OtherDatabase() : nullptr);
        Fill(writer, {10, 20, 30, 40});
        TqxServerTableCursor& reader = Cursor(index);
        TqxServerTableCursor& mine = Cursor(kById);
        std::vector<uint8_t> record(table->sbtFieldsDescriptor->GetRecordLength());
        auto next = [&]() -> int32_t {
            const uint32_t code = reader.RecordGetNext(qxltNoLock, record.data());
            return code == 0 ? Field(record, kCode).AsInteger() : -int32_t(code);
        };
        reader.SetToBegin();
        ASSERT_EQ(next(), 10);
        // Committed by the writer while the reader stands on 10: 20 becomes
        // 21, 30 goes.
        writer.SetToBegin();
        for (int n = 0; n < 2; ++n)
            ASSERT_EQ(writer.RecordGetNext(qxltNoLock, record.data()), 0u);
        table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(record.data(), kCode,
                                                                TqxVariant(21));
        ASSERT_EQ(writer.RecordModify(record.data(), true), 0u);
        ASSERT_EQ(writer.RecordGetNext(qxltNoLock, record.data()), 0u);
        ASSERT_EQ(writer.RecordDelete(nullptr), 0u);
        EXPECT_EQ(next(), 21);
        // Written in the reader's own transaction, then rolled back.
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        mine.SetToEnd();
        ASSERT_EQ(mine.RecordGetPrior(qxltNoLock, record.data()), 0u);
        table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(record.data(), kCode,
                                                                TqxVariant(41));
        ASSERT_EQ(mine.RecordModify(record.data(), true), 0u);
        EXPECT_EQ(next(), 41);
        ASSERT_EQ(database->TransactionRollback(), 0u);
        Fill(writer, {50});
        EXPECT_EQ(next(), 50);
        EXPECT_EQ(next(), -int32_t(qxeAtEndOfTable));
        EXPECT_EQ(Codes(reader), (std::vector<int32_t>{10, 21, 40, 50}));
        // The next round on an empty table.
        writer.SetToBegin();
        while (writer.RecordGetNext(qxltNoLock, record.data()) == 0)
            ASSERT_EQ(writer.RecordDelete(nullptr), 0u);
    }
}

// A change in the client's transaction hands its record lock to the
// transaction: another transaction cannot lock the table's records until it
// ends.
TEST_F(ServerTableCursorChanges, ADeleteLeavesTheTableToItsTransaction) {
    TqxServerTableCursor& cursor = Cursor(kByCode);
    Fill(cursor, {10, 20, 30});
    TqxServerTableCursor& stranger = Cursor(kByCode, OtherDatabase());
    std::vector<uint8_t> record(table->sbtFieldsDescriptor->GetRecordLength());
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(cursor.RecordDelete(nullptr), 0u);
    EXPECT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Field(record, kCode).AsInteger(), 20);
    stranger.SetToEnd();
    EXPECT_EQ(stranger.RecordGetPrior(qxltWriteLock, record.data()), qxeRecordLocked);
    ASSERT_EQ(database->TransactionCommit(), 0u);
    EXPECT_EQ(stranger.RecordGetPrior(qxltWriteLock, record.data()), 0u);
    EXPECT_EQ(Field(record, kCode).AsInteger(), 30);
    EXPECT_EQ(Stored(), (std::vector<uint32_t>{2, 2, 2, 2}));
}

TEST_F(ServerTableCursorChanges, DeleteAllTakesWhatTheCursorSees) {
    const struct {
        const char* name;
        int32_t index;
        int32_t from, to; // the range on ByCode; 0: none
        std::vector<int32_t> left;
    } cases[] = {
        {"every record by an index", kByCode, 0, 0, {}},
        {"every record in storage order", -1, 0, 0, {}},
        {"a range", kByCode, 20, 30, {10, 40}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string name = u"D" + qxUtf8ToUtf16(std::to_string(++n));
        table = MakeTable(name.c_str(), true);
        TqxServerTableCursor& cursor = Cursor(c.index, nullptr, table);
        Fill(cursor, {30, 10, 40, 20, 20});
        if (c.from != 0) {
            std::vector<uint8_t> from = Record(u"", c.from), to = Record(u"", c.to);
            ASSERT_EQ(cursor.RangeSet(0, 0, false, from.data(), true, 0, 0, false, to.data(), true),
                      0u);
        }
        ASSERT_EQ(cursor.DeleteRecords(), 0u);
        const uint32_t left = uint32_t(c.left.size());
        EXPECT_EQ(Stored(), (std::vector<uint32_t>{left, left, left, left}));
        EXPECT_EQ(Codes(Cursor(kByCode, nullptr, table)), c.left);
    }
}

// Two transactions read the table; the first to upgrade waits for the
// second, whose own upgrade could then never be granted: it gets 10255 and
// its transaction is rolled back, which lets the first one on.
TEST_F(ServerTableCursorChanges, TheSecondUpgraderIsTheDeadlockVictim) {
    Fill(Cursor(kByCode), {10, 20, 30});
    TTestServerDatabase* otherDatabase = OtherDatabase();
    // The victim writes in its client's transaction, or in a level of its
    // own nested in it: either way the client is left to roll back.
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested level" : "client's level");
        TqxServerTableCursor& first = Cursor(kByCode, nullptr, nullptr, 60000);
        TqxServerTableCursor& second = Cursor(kByCode, otherDatabase, nullptr, 60000);
        if (nested)
            second.RequestNestedTransactions();
        std::vector<uint8_t> one(table->sbtFieldsDescriptor->GetRecordLength()), two = one;
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        ASSERT_EQ(otherDatabase->TransactionStart(false, false), 0u);
        ASSERT_EQ(first.RecordGetNext(qxltNoLock, one.data()), 0u);
        second.SetToEnd();
        ASSERT_EQ(second.RecordGetPrior(qxltNoLock, two.data()), 0u);

        uint32_t firstResult = ~0u;
        std::thread upgrader([&] { firstResult = first.RecordModify(one.data(), true); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!table->UpgradePending() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_TRUE(table->UpgradePending());
        EXPECT_EQ(second.RecordModify(two.data(), true), qxeDeadlock);
        upgrader.join();
        EXPECT_EQ(firstResult, 0u);
        ASSERT_EQ(database->TransactionCommit(), 0u);
        EXPECT_EQ(otherDatabase->TransactionCommit(), qxeDeadlock);
        EXPECT_EQ(otherDatabase->TransactionRollback(), 0u);

        // The victim starts again and gets through.
        ASSERT_EQ(otherDatabase->TransactionStart(false, false), 0u);
        second.SetToEnd();
        ASSERT_EQ(second.RecordGetPrior(qxltNoLock, two.data()), 0u);
        ASSERT_EQ(second.RecordDelete(nullptr), 0u);
        ASSERT_EQ(otherDatabase->TransactionCommit(), 0u);
    }
    EXPECT_EQ(Codes(Cursor(kByCode)), (std::vector<int32_t>{10}));
}

TEST_F(ServerTableCursorChanges, AutoIncSetOwnTransactionAndCapability) {
    TqxServerTableCursor& cursor = Cursor(kById);
    ASSERT_EQ(cursor.AutoIncSet(100), 0u);
    std::vector<uint8_t> record = Record(u"Ann", 10);
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Field(record, kId).AsInteger(), 101);
    TqxServerRootTable* plain = MakeTable(u"Plain", false);
    EXPECT_EQ(Cursor(-1, nullptr, plain).AutoIncSet(5), qxeCapabilityNotSupported);
}

// The batch layout: +4 the count, then per record its size and the record.
// A batch in memory (as a statement writes one) and one in another kind of
// stream are read alike.
TEST_F(ServerTableCursorChanges, BatchInsertReadsItsStreamWithCare) {
    TqxServerTableCursor& cursor = Cursor(kByCode);
    const size_t length = size_t(table->sbtFieldsDescriptor->GetRecordLength());
    auto batch = [&](std::initializer_list<int32_t> aCodes, uint32_t aExtra) {
        std::string bytes(8, '\0');
        qxPutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, uint32_t(aCodes.size()));
        for (const int32_t code : aCodes) {
            const std::u16string name = u"b" + qxUtf8ToUtf16(std::to_string(code));
            std::vector<uint8_t> record = Record(name.c_str(), code);
            uint8_t size[4];
            qxPutLE32(size, uint32_t(length + aExtra));
            bytes.append(reinterpret_cast<const char*>(size), 4);
            bytes.append(reinterpret_cast<const char*>(record.data()), length);
            bytes.append(aExtra, '\xEE');
        }
        return bytes;
    };
    const std::string good = batch({10, 20, 30}, 3);
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"no count", good.substr(0, 6)},
        {"a record cut short", good.substr(0, good.size() - 8)},
        {"a size below the record", batch({10}, 0).replace(8, 1, 1, '\x01')},
        {"a size beyond the stream", batch({10}, 0).replace(11, 1, 1, '\x7F')},
        {"a size cut short", good.substr(0, 10)},
    };
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "in a text stream");
        const auto insert = [&](const std::string& aBytes) {
            if (!inMemory) {
                TqxAnsiStringStream stream(aBytes);
                return cursor.RecordInsertBatch(stream);
            }
            TqxMemoryStream stream;
            stream.Write(aBytes.data(), int32_t(aBytes.size()));
            stream.SetPosition(0);
            return cursor.RecordInsertBatch(stream);
        };
        for (const auto& c : bad) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(insert(c.bytes), qxeIncompatibleStream);
            EXPECT_EQ(Stored()[0], 0u);
        }
    }
    TqxAnsiStringStream stream(good);
    ASSERT_EQ(cursor.RecordInsertBatch(stream), 0u);
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(Stored(), (std::vector<uint32_t>{3, 3, 3, 3}));
    // A batch from memory, one entry longer than its record, one not.
    const std::string more = batch({40}, 5) + batch({50}, 0).substr(8);
    TqxMemoryStream memory;
    memory.Write(more.data(), int32_t(more.size()));
    qxPutLE32(memory.Memory() + 4, 2);
    memory.SetPosition(0);
    ASSERT_EQ(cursor.RecordInsertBatch(memory), 0u);
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{10, 20, 30, 40, 50}));
}

// Refusals before anything is written leave the client's transaction
// usable: its commit keeps what it did before.
TEST_F(ServerTableCursorChanges, RefusalsBeforeAnyWriteLeaveTheTransactionUsable) {
    TqxServerTableCursor& cursor = Cursor(kByCode);
    Fill(cursor, {10, 20});
    TqxServerTableCursor& holder = Cursor(kByCode, OtherDatabase());
    std::vector<uint8_t> record(table->sbtFieldsDescriptor->GetRecordLength());
    ASSERT_EQ(holder.RecordGetNext(qxltWriteLock, record.data()), 0u);

    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    Fill(cursor, {30});
    // Another session holds the record's lock; this cursor has no deadline
    // to wait for.
    cursor.SetToBegin();
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(cursor.RecordModify(record.data(), true), qxeRecordLockFailed);
    EXPECT_NE(qxTestLastError().second, "Record lock failed.");
    EXPECT_EQ(cursor.RecordDelete(nullptr), qxeRecordLocked);
    ASSERT_EQ(holder.RecordLockRelease(true), 0u);
    // The other session's table lock keeps the table from any insert guard.
    ASSERT_EQ(holder.TableLockAcquire(qxltReadLock), 0u);
    std::vector<uint8_t> guarded = Record(u"guarded", 40);
    EXPECT_EQ(cursor.RecordInsert(qxltNoLock, guarded.data()), qxeFileLocked);
    ASSERT_EQ(holder.TableLockRelease(qxltReadLock, true), 0u);
    ASSERT_EQ(database->TransactionCommit(), 0u);
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{10, 20, 30}));

    // A snapshot transaction reads only.
    ASSERT_EQ(database->TransactionStart(false, true), 0u);
    EXPECT_EQ(cursor.RecordInsert(qxltNoLock, guarded.data()), qxeTableReadOnly);
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

// Inserts of a transaction whose table no cursor locks go without the insert
// guard, which would be granted and given back: a table lock taken between
// two of them, by a cursor of this session (a conflicting lock) or of
// another (10245), this inserting cursor's own included, still refuses the
// next insert and nothing of it is written; let go, the inserts go on and commit with the rest.
TEST_F(ServerTableCursorChanges, ATableLockTakenBetweenInsertsOfATransactionRefusesTheNext) {
    TqxServerTableCursor& cursor = Cursor(kByCode);
    TqxServerTableCursor& mine = Cursor(kByCode);
    TqxServerTableCursor& theirs = Cursor(kByCode, OtherDatabase());
    struct TCase {
        const char* name;
        TqxServerTableCursor* holder;
        TqxLockType lock;
        uint32_t refusal;
    };
    const TCase cases[] = {
        {"this session's read lock", &mine, qxltReadLock, qxeConflictingLock},
        {"this session's write lock", &mine, qxltWriteLock, qxeConflictingLock},
        {"the inserting cursor's own read lock", &cursor, qxltReadLock, qxeConflictingLock},
        {"another session's read lock", &theirs, qxltReadLock, qxeFileLocked},
    };
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    int32_t code = 10;
    std::vector<int32_t> written;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(cursor, {code});
        written.push_back(code++);
        ASSERT_EQ(c.holder->TableLockAcquire(c.lock), 0u);
        std::vector<uint8_t> refused = Record(u"refused", 99);
        EXPECT_EQ(cursor.RecordInsert(qxltNoLock, refused.data()), c.refusal);
        ASSERT_EQ(c.holder->TableLockRelease(c.lock, true), 0u);
        Fill(cursor, {code});
        written.push_back(code++);
    }
    ASSERT_EQ(database->TransactionCommit(), 0u);
    EXPECT_EQ(Codes(cursor), written);
}

// A change that follows the cursor's locked read uses the read's lock only
// while it is still held: let go and taken by another session in between, it
// refuses the change; kept, the change goes through and lets it go.
TEST_F(ServerTableCursorChanges, AChangeAfterALockedReadAsksAgainOnceTheLockWasLetGo) {
    TqxServerTableCursor& cursor = Cursor(kByCode);
    Fill(cursor, {10, 20});
    TqxServerTableCursor& holder = Cursor(kByCode, OtherDatabase());
    std::vector<uint8_t> record(table->sbtFieldsDescriptor->GetRecordLength());
    std::vector<uint8_t> held(record.size());
    for (const bool modify : {true, false}) {
        SCOPED_TRACE(modify ? "modify" : "delete");
        cursor.SetToBegin();
        ASSERT_EQ(cursor.RecordGetNext(qxltWriteLock, record.data()), 0u);
        ASSERT_EQ(cursor.RecordLockRelease(false), 0u);
        holder.SetToBegin();
        ASSERT_EQ(holder.RecordGetNext(qxltWriteLock, held.data()), 0u);
        EXPECT_EQ(modify ? cursor.RecordModify(record.data(), true) : cursor.RecordDelete(nullptr),
                  modify ? qxeRecordLockFailed : qxeRecordLocked);
        ASSERT_EQ(holder.RecordLockRelease(true), 0u);
        // The lock of the read kept: the change is made and lets it go.
        cursor.SetToBegin();
        ASSERT_EQ(cursor.RecordGetNext(qxltWriteLock, record.data()), 0u);
        ASSERT_EQ(modify ? cursor.RecordModify(record.data(), true) : cursor.RecordDelete(nullptr),
                  0u);
        holder.SetToBegin();
        EXPECT_EQ(holder.RecordGetNext(qxltWriteLock, held.data()), 0u);
        ASSERT_EQ(holder.RecordLockRelease(true), 0u);
    }
    EXPECT_EQ(Codes(cursor), (std::vector<int32_t>{20}));
}

// A change by number takes the record's lock and reads the record within
// the change: the maker is given the stored record, the new one is written
// with its keys and the lock goes after it. A record another session holds,
// one the maker refuses, one whose new key is taken and one deleted answer
// as the locked read and the modify after it would, the record left as it
// was and no lock of the change left behind.
TEST_F(ServerTableCursorChanges, AChangeByNumberReadsTheRecordUnderItsLockWithinTheChange) {
    struct Case {
        const char* what;
        int32_t code;            // of the record changed
        bool held;               // by another session
        bool deleted;            // before the change
        const char16_t* name;    // the new name, or none
        uint32_t refusal;        // the maker's answer
        uint32_t answer;
        std::vector<int32_t> left;
    };
    const Case cases[] = {
        {"changed", 20, false, false, nullptr, 0, 0, {10, 21, 30}},
        {"held elsewhere", 30, true, false, nullptr, 0, qxeRecordLocked, {10, 21, 30}},
        {"refused by the maker", 30, false, false, nullptr, 77, 77, {10, 21, 30}},
        {"new key taken", 30, false, false, u"n10.1", 0, qxeKeyViolation, {10, 21, 30}},
        {"deleted", 10, false, true, nullptr, 0, qxeRecordDeleted, {21, 30}},
    };
    // In storage order, as an SQL statement's target; the walk by code
    // sees the index.
    TqxServerTableCursor& cursor = Cursor(-1);
    TqxServerTableCursor& walk = Cursor(kByCode);
    Fill(cursor, {10, 20, 30});
    // The records' numbers by their first codes.
    std::map<int32_t, int64_t> numbers;
    std::vector<uint8_t> record(table->sbtFieldsDescriptor->GetRecordLength());
    cursor.SetToBegin();
    while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0)
        numbers[Field(record, kCode).AsInteger()] = cursor.sacGetRefNr();
    TqxServerTableCursor& holder = Cursor(kByCode, OtherDatabase());
    TqxFieldsDescriptor& fields = *table->sbtFieldsDescriptor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t number = numbers.at(c.code);
        if (c.held) {
            holder.sacSetRefNr(number);
            ASSERT_EQ(holder.RecordGet(qxltWriteLock, record.data()), 0u);
        }
        if (c.deleted) {
            TqxServerTableCursor& deleter = Cursor(-1);
            deleter.sacSetRefNr(number);
            ASSERT_EQ(deleter.RecordDelete(nullptr), 0u);
        }
        int made = 0;
        const uint32_t answer =
            cursor.sacModifyByID(number, record.data(), [&](uint8_t* aData) -> uint32_t {
                ++made;
                EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(aData, kCode).AsInteger(), c.code);
                fields.fsdSetFieldByIndexAsVariant(aData, kCode, TqxVariant(c.code + 1));
                if (c.name)
                    fields.fsdSetFieldByIndexAsVariant(aData, kName,
                                                       TqxVariant(std::u16string(c.name)));
                return c.refusal;
            });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(made, c.held || c.deleted ? 0 : 1);
        EXPECT_EQ(Codes(walk), c.left);
        EXPECT_EQ(Stored(), std::vector<uint32_t>(4, uint32_t(c.left.size())));
        if (c.held) {
            ASSERT_EQ(holder.RecordLockRelease(true), 0u);
        }
        // The change kept no lock: another session takes it.
        if (!c.deleted) {
            holder.sacSetRefNr(number);
            EXPECT_EQ(holder.RecordGet(qxltWriteLock, record.data()), 0u);
            ASSERT_EQ(holder.RecordLockRelease(true), 0u);
        }
    }
}

// Codes below 100 pass.
bool smallCodes(void* aCookie, const uint8_t* aRecord) {
    auto* fields = static_cast<TqxFieldsDescriptor*>(aCookie);
    return fields->fsdGetFieldByIndexAsVariant(aRecord, kCode).AsInteger() < 100;
}

// The stored record is what a filtered cursor checks: one changed out of
// its view by another cursor is no longer its current record.
TEST_F(ServerTableCursorChanges, AFilteredCursorChangesOnlyWhatItSees) {
    for (const bool deleting : {true, false}) {
        SCOPED_TRACE(deleting ? "delete" : "modify");
        const std::u16string name = deleting ? u"F1" : u"F2";
        table = MakeTable(name.c_str(), true);
        TqxServerTableCursor& filtered = Cursor(kByCode, nullptr, table);
        Fill(filtered, {10, 20});
        TqxFilterID id = 0;
        ASSERT_EQ(filtered.FilterAddCallback(table->sbtFieldsDescriptor, &smallCodes, id), 0u);
        ASSERT_EQ(filtered.FilterActivate(id), 0u);
        std::vector<uint8_t> record(table->sbtFieldsDescriptor->GetRecordLength());
        filtered.SetToBegin();
        ASSERT_EQ(filtered.RecordGetNext(qxltNoLock, record.data()), 0u);
        // Another cursor moves the record out of the filter's view.
        TqxServerTableCursor& plain = Cursor(kByCode, nullptr, table);
        std::vector<uint8_t> moved(record.size());
        ASSERT_EQ(plain.RecordGetNext(qxltNoLock, moved.data()), 0u);
        table->sbtFieldsDescriptor->fsdSetFieldByIndexAsVariant(moved.data(), kCode,
                                                                TqxVariant(150));
        ASSERT_EQ(plain.RecordModify(moved.data(), true), 0u);
        ASSERT_EQ(filtered.SetToCursor(&plain), 0u);
        EXPECT_EQ(deleting ? filtered.RecordDelete(nullptr)
                           : filtered.RecordModify(record.data(), true),
                  qxeNoCurrentRecord);
        EXPECT_EQ(Codes(plain), (std::vector<int32_t>{20, 150}));
    }
}

// A batch's BLOB field holds where its length and data lie in the stream.
TEST_F(ServerTableCursorChanges, BatchInsertWritesTheBlobsItCarries) {
    constexpr int32_t kMemo = 1;
    auto* blobs = TqxAbstractServerObject::Create<TqxServerRootTable>(
        database->folder, u"B", omReadWrite, smShared, tsPersistent);
    tables.push_back(blobs);
    {
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
        dictionary.AddBlobDescriptor()->SetBlobEngine(u"qx1xSimple");
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        ASSERT_EQ(blobs->srtCreateFiles(&trans, {}, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
    }
    TqxFieldsDescriptor& fields = *blobs->sbtFieldsDescriptor;
    const size_t length = size_t(fields.GetRecordLength());
    // Records with their texts (nullptr: the field null); aShift moves
    // every BLOB position, aClaim replaces every length word.
    auto batch = [&](std::vector<const char*> aTexts, int64_t aShift, int64_t aClaim) {
        std::string bytes(8, '\0');
        qxPutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, uint32_t(aTexts.size()));
        int32_t id = 0;
        for (const char* text : aTexts) {
            std::vector<uint8_t> record(length);
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(++id));
            const std::string data = text ? text : "";
            const size_t entry = bytes.size();
            if (text) {
                uint8_t at[8];
                qxPutLE64(at, uint64_t(int64_t(entry + 4 + length) + aShift));
                fields.SetRecordField(kMemo, record.data(), at);
            }
            uint8_t word[4];
            qxPutLE32(word, uint32_t(length + (text ? 4 + data.size() : 0)));
            bytes.append(reinterpret_cast<const char*>(word), 4);
            bytes.append(reinterpret_cast<const char*>(record.data()), length);
            if (text) {
                qxPutLE32(word, uint32_t(aClaim >= 0 ? aClaim : int64_t(data.size())));
                bytes.append(reinterpret_cast<const char*>(word), 4);
                bytes.append(data);
            }
        }
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"a position beyond the stream", batch({"abc"}, 1000, -1)},
        {"a position before it", batch({"abc"}, -1000, -1)},
        {"a length beyond the stream", batch({"abc"}, 0, 100000)},
    };
    TqxServerTableCursor& cursor = Cursor(-1, nullptr, blobs);
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        TqxAnsiStringStream stream(c.bytes);
        EXPECT_EQ(cursor.RecordInsertBatch(stream), qxeIncompatibleStream);
        EXPECT_EQ(blobs->sbtRecordEngine->GetRecordCount(nullptr), 0u);
    }
    TqxAnsiStringStream stream(batch({"first memo", "", nullptr, "third"}, 0, -1));
    ASSERT_EQ(cursor.RecordInsertBatch(stream), 0u);
    std::vector<std::string> memos;
    std::vector<uint8_t> record(length);
    while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
        if (fields.IsRecordFieldNull(kMemo, record.data())) {
            memos.push_back("(null)");
            continue;
        }
        TqxAnsiStringStream text;
        EXPECT_EQ(blobs->sbtBlobEngine->Read(nullptr, qxRecordBlobNr(fields, kMemo, record.data()),
                                             0, 100, {}, text),
                  0u);
        memos.push_back(text.DataString());
    }
    EXPECT_EQ(memos, (std::vector<std::string>{"first memo", "(null)", "(null)", "third"}));
}

// A cancelled thread stops a long batch at its next check; nothing of it
// stays.
TEST_F(ServerTableCursorChanges, BatchInsertHonoursTheCancelFlag) {
    TqxServerTableCursor& cursor = Cursor(kByCode);
    const size_t length = size_t(table->sbtFieldsDescriptor->GetRecordLength());
    std::string bytes(8, '\0');
    qxPutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, 250);
    for (int i = 0; i < 250; ++i) {
        const std::u16string name = u"c" + qxUtf8ToUtf16(std::to_string(i));
        std::vector<uint8_t> record = Record(name.c_str(), i);
        uint8_t size[4];
        qxPutLE32(size, uint32_t(length));
        bytes.append(reinterpret_cast<const char*>(size), 4);
        bytes.append(reinterpret_cast<const char*>(record.data()), length);
    }
    // The slot itself, as the SQL engine calls it: a public operation's
    // session lock stands in for the thread's own cancel flag.
    TimeoutCancelFlag()->store(true);
    TqxAnsiStringStream cancelled(bytes);
    const uint32_t code = cursor.sbcRecordInsertBatch(cancelled);
    TimeoutCancelFlag()->store(false);
    EXPECT_EQ(code, qxeTimedOut);
    EXPECT_EQ(Stored(), (std::vector<uint32_t>{0, 0, 0, 0}));
    TqxAnsiStringStream stream(bytes);
    ASSERT_EQ(cursor.RecordInsertBatch(stream), 0u);
    EXPECT_EQ(Stored(), (std::vector<uint32_t>{250, 250, 250, 250}));
}

// ---- a killed fail-safe insert ----------------------------------------------------------
//
// A child program of its own (qxsrServerTableCursorChanges_child) inserts a
// group of records through a cursor in a fail-safe transaction and kills
// itself at a fault point ("<operation>:<n>": the n-th write, folder sync or
// removal of its commit). The parent recovers the folder and reads the table
// through cursors on every index and in storage order: the group is wholly
// there or wholly absent, and the indices agree.

constexpr int kGroup = 6; // the child's group

// The table "C" of aFolder, opened through aDatabase's folder.
TqxServerRootTable* openTable(TTestServerDatabase& aDatabase) {
    auto* opened = TqxAbstractServerObject::Create<TqxServerRootTable>(
        aDatabase.folder, u"C", omReadWrite, smShared, tsPersistent);
    bool readOnly = false;
    EXPECT_EQ(opened->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    return opened;
}

// Runs the child on aFolder, its temporary storage in aTemp; true when it
// was killed, false when it ended.
bool runCrashChild(const std::string& aFolder, const std::string& aTemp,
                   const std::string& aFault) {
    std::string program = QX_CHILD_DIR "/qxsrServerTableCursorChanges_child";
    std::string folder = aFolder;
    std::string temp = aTemp;
    std::string fault = aFault;
    char* argv[] = {program.data(), folder.data(), temp.data(), fault.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return false;
}

TEST_F(ServerTableCursorChanges, AKilledFailSafeInsertLeavesTheTableWhole) {
    // Sessions restart below: nothing of the fixture may outlive them.
    for (TqxServerRootTable* each : tables)
        each->Free();
    tables.clear();
    const std::string folder = utf8(temp.Path("crash"));
    std::filesystem::create_directories(folder);
    const std::string childTemp = utf8(temp.Path("crash-temp"));
    std::filesystem::create_directories(childTemp);
    {
        TTestServerDatabase* mine = Open(qxUtf8ToUtf16(folder));
        database = mine;
        TqxServerRootTable* made = MakeTable(u"C", true);
        tables.erase(std::find(tables.begin(), tables.end(), made));
        made->Free();
    }
    // Each fault is reached by a commit of the group; the last one is not.
    const char* faults[] = {"write:1",       "write:3",       "write:6",  "sync-folder:1",
                            "sync-folder:2", "remove:1",      "write:2",  "write:9",
                            "write:4",       "sync-folder:9", "write:999"};
    uint32_t expected = 0;
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Restart();
        const bool killed = runCrashChild(folder, childTemp, fault);
        Restart();
        TTestServerDatabase* mine = Open(qxUtf8ToUtf16(folder));
        table = openTable(*mine);
        tables.push_back(table);
        const uint32_t count = table->sbtRecordEngine->GetRecordCount(nullptr);
        // A commit that returned is durable; one cut short is whole or absent.
        if (killed)
            EXPECT_TRUE(count == expected || count == expected + kGroup) << count;
        else
            EXPECT_EQ(count, expected + kGroup);
        expected = count;
        EXPECT_EQ(Stored(), (std::vector<uint32_t>{count, count, count, count}));
        std::vector<int32_t> byCode;
        for (const int32_t index : {-1, kById, kByName, kByCode}) {
            std::vector<int32_t> codes = Codes(Cursor(index, mine));
            std::sort(codes.begin(), codes.end());
            EXPECT_EQ(codes.size(), count) << "index " << index;
            if (index == -1)
                byCode = codes;
            else
                EXPECT_EQ(codes, byCode) << "index " << index;
        }
        for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
            (*it)->Free();
        cursors.clear();
        tables.pop_back();
        table->Free();
        if (HasFailure())
            return;
    }
    EXPECT_GT(expected, 0u);
}

} // namespace qxsrServerTableCursorChanges_test

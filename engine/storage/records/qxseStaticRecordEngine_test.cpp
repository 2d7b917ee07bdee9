#include "engine/storage/records/qxseStaticRecordEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/records/qxseStreamEngine.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseStaticRecordEngine_test {

TEST(StaticRecordGeometry, FillsTheBlockAsTheFormatPrescribes) {
    struct Case {
        uint32_t usable, length;
        uint16_t recs, bitmap, slot, first;
    };
    const Case cases[] = {
        {4092, 90, 45, 6, 90, 42},   // clearing bit 1 of 90 would go below 90
        {4092, 4, 984, 123, 4, 156}, // the smallest record
        {133, 90, 1, 1, 96, 37},     // a slot of 100 bytes is aligned to 96
        {65532, 8, 8061, 1008, 8, 1044},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.usable << "/" << c.length);
        const TqxStaticRecordGeometry g = TqxStaticRecordGeometry::Compute(c.usable, c.length);
        EXPECT_EQ(g.recsPerBlock, c.recs);
        EXPECT_EQ(g.inUseArraySize, c.bitmap);
        EXPECT_EQ(g.recordLength, c.slot);
        EXPECT_EQ(g.firstRecordOffset, c.first);
        EXPECT_LE(uint32_t{g.firstRecordOffset} + uint32_t{g.recordLength} * g.recsPerBlock,
                  c.usable);
    }
}

TEST(StaticRecordGeometry, RefusesWhatNoBlockCanHold) {
    struct Case {
        uint32_t usable, length;
    };
    // No record, a record beyond 16 bits, no room for one record, slots too
    // small for a free-slot link, a block beyond 16 bits.
    const Case cases[] = {{4092, 0}, {4092, 70000}, {122, 90}, {4092, 3}, {4092, 1}, {70000, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.usable << "/" << c.length);
        EXPECT_EQ(codeOf([&] { TqxStaticRecordGeometry::Compute(c.usable, c.length); }),
                  qxeCorruptHeader);
    }
    EXPECT_NO_THROW(TqxStaticRecordGeometry::Compute(123, 90));
}

bool evenRecords(void*, const uint8_t* aRecord) {
    return qxGetLE32(aRecord) % 2 == 0;
}

class StaticRecordEngine : public testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        table_.Create();
    }
    void TearDown() override {
        engine_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // A new table whose records hold one field of aType and aUnits.
    void create(TqxFieldType aType = qxtInt32, int32_t aUnits = 0) {
        dictionary_.FieldsDescriptor()->AddField(u"F", u"", aType, aUnits, 0, false);
        open(trans());
    }
    void open(TqxBaseTransaction* aTrans) {
        engine_.reset();
        auto engine = TqxBaseRecordEngine::CreateEngine(dictionary_, table_.Files(), aTrans);
        engine_.reset(static_cast<TqxStaticRecordEngine*>(engine.release()));
    }
    void reopen() { reopen(table_.Save()); }
    // The table as aBytes hold it (a saved one, maybe damaged since).
    void reopen(const std::string& aBytes) {
        engine_.reset();
        ASSERT_EQ(table_.Open(aBytes), 0u);
        open(nullptr);
    }
    std::vector<uint8_t> record(uint32_t aValue) {
        std::vector<uint8_t> r(engine_->breRecordLength, uint8_t(aValue * 7));
        qxPutLE32(r.data(), aValue);
        return r;
    }
    TqxRefNr add(uint32_t aValue) {
        TqxRefNr ref = 0;
        engine_->AddRecord(trans(), ref, record(aValue).data());
        return ref;
    }
    uint32_t valueOf(TqxRefNr aRef) {
        std::vector<uint8_t> r(engine_->breRecordLength);
        engine_->ReadRecord(trans(), aRef, r.data());
        return qxGetLE32(r.data());
    }
    // The references in storage order, by ReadNextRecord (backward by
    // ReadPrevRecord).
    std::vector<TqxRefNr> scan(bool aBackward = false) {
        std::vector<TqxRefNr> refs;
        TqxRefNr ref = 0;
        for (;;) {
            if (aBackward)
                engine_->ReadPrevRecord(trans(), ref, ref, nullptr);
            else
                engine_->ReadNextRecord(trans(), ref, ref, nullptr);
            if (ref == 0)
                return refs;
            refs.push_back(ref);
        }
    }
    uint32_t freeSlots() {
        return qxGetLE32(table_.Block(0).data() + engine_->reHeaderSection + 12);
    }
    uint32_t firstWithFreeSlot() {
        return qxGetLE32(table_.Block(0).data() + engine_->reHeaderSection + 16);
    }

    TqxBaseTransaction* trans() { return table_.Trans(); }

    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxServerDataDict dictionary_;
    std::unique_ptr<TqxStaticRecordEngine> engine_;
};

TEST_F(StaticRecordEngine, TheFirstRecordMakesTheFirstDataBlock) {
    create();
    EXPECT_EQ(engine_->breRecordLength, 8);
    EXPECT_EQ(engine_->reRecsPerBlock, 499);
    EXPECT_EQ(engine_->GetRecordCount(trans()), 0u);
    const TqxRefNr ref = add(42);
    EXPECT_EQ(qxRefNrSlot(ref), 1u);
    EXPECT_EQ(qxRefNrBlock(ref), table_.UsedBlocks() - 1);
    EXPECT_EQ(freeSlots(), 498u);
    EXPECT_EQ(engine_->GetRecordCount(trans()), 1u);
    EXPECT_EQ(valueOf(ref), 42u);
    EXPECT_EQ(qxGetLE32(table_.Block(qxRefNrBlock(ref)).data()), qxSignatureValue("QXDH"));
    // The owner ID closes the block.
    EXPECT_EQ(int32_t(qxGetLE32(table_.Block(qxRefNrBlock(ref)).data() + 4092)), engine_->bseID);
}

TEST_F(StaticRecordEngine, ASlotFreedInAFullBlockIsReusedFirstAndLastFreedFirst) {
    create(qxtByteArray, 1000);
    const uint32_t perBlock = engine_->reRecsPerBlock;
    ASSERT_EQ(perBlock, 4u);
    std::vector<TqxRefNr> full;
    for (uint32_t i = 0; i < perBlock; ++i)
        full.push_back(add(i));
    const TqxRefNr inSecond = add(100);
    ASSERT_NE(qxRefNrBlock(inSecond), qxRefNrBlock(full[0]));
    EXPECT_EQ(firstWithFreeSlot(), qxRefNrBlock(inSecond));
    // The full block goes to the head of the free-slot chain.
    engine_->DeleteRecord(trans(), full[1]);
    engine_->DeleteRecord(trans(), full[3]);
    EXPECT_EQ(firstWithFreeSlot(), qxRefNrBlock(full[0]));
    EXPECT_EQ(add(200), full[3]);
    EXPECT_EQ(add(201), full[1]);
    // Full again: the chain goes on with the second block.
    EXPECT_EQ(firstWithFreeSlot(), qxRefNrBlock(inSecond));
    EXPECT_EQ(qxRefNrBlock(add(202)), qxRefNrBlock(inSecond));
    EXPECT_EQ(engine_->GetRecordCount(trans()), 6u);
    EXPECT_EQ(freeSlots(), 2u);
    EXPECT_EQ(valueOf(full[1]), 201u);
    EXPECT_EQ(valueOf(full[0]), 0u);
}

TEST_F(StaticRecordEngine, ARolledBackTransactionTakesItsRecordsAndBlocksBack) {
    create();
    const TqxRefNr kept = add(1);
    table_.Commit();
    const uint32_t used = table_.UsedBlocks();
    for (uint32_t i = 0; i < 600; ++i)
        add(i);
    engine_->DeleteRecord(trans(), kept);
    table_.Rollback();
    EXPECT_EQ(table_.UsedBlocks(), used);
    EXPECT_EQ(engine_->GetRecordCount(nullptr), 1u);
    EXPECT_EQ(scan(), std::vector<TqxRefNr>{kept});
}

TEST_F(StaticRecordEngine, AnEmptiedTableKeepsItsBlocksAndHasNoRecords) {
    create();
    const TqxRefNr a = add(1), b = add(2);
    const uint32_t used = table_.UsedBlocks();
    engine_->DeleteRecord(trans(), b);
    engine_->DeleteRecord(trans(), a);
    EXPECT_EQ(table_.UsedBlocks(), used);
    EXPECT_TRUE(scan().empty());
    TqxRefNr stopped = 5;
    int calls = 0;
    engine_->Iterate(
        trans(), stopped, nullptr, [&](void*, TqxRefNr, uint8_t*) { return ++calls, rirContinue; },
        nullptr, nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(add(3), a);
}

// Emptied at once, a table takes its next records into the slots a new
// file's records would take, in the same order, whatever deletes shuffled
// its free-slot chains before; a rollback gives the records back.
TEST_F(StaticRecordEngine, EmptyingAtOnceLeavesTheSlotsOfANewFile) {
    create(qxtByteArray, 1000);
    const uint32_t perBlock = engine_->reRecsPerBlock;
    ASSERT_EQ(perBlock, 4u);
    std::vector<TqxRefNr> order;
    for (uint32_t i = 0; i < 11; ++i)
        order.push_back(add(i));
    table_.Commit();
    const uint32_t used = table_.UsedBlocks();
    for (const size_t i : {5u, 0u, 10u, 3u})
        engine_->DeleteRecord(trans(), order[i]);
    ASSERT_TRUE(engine_->EmptyAllRecords(trans()));
    EXPECT_EQ(engine_->GetRecordCount(trans()), 0u);
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(freeSlots(), 3 * perBlock);
    EXPECT_EQ(firstWithFreeSlot(), qxRefNrBlock(order[0]));
    table_.Rollback();
    EXPECT_EQ(scan(), order);
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(valueOf(order[i]), uint32_t(i));

    for (const size_t i : {1u, 7u, 4u})
        engine_->DeleteRecord(trans(), order[i]);
    ASSERT_TRUE(engine_->EmptyAllRecords(trans()));
    table_.Commit();
    reopen();
    EXPECT_EQ(table_.UsedBlocks(), used);
    // Block after block, slot after slot, then a new block at the end.
    std::vector<TqxRefNr> again;
    for (uint32_t i = 0; i < 14; ++i)
        again.push_back(add(100 + i));
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(again[i], order[i]) << i;
    EXPECT_EQ(again[11], qxMakeRefNr(qxRefNrBlock(order[8]), 4));
    EXPECT_EQ(qxRefNrSlot(again[12]), 1u);
    EXPECT_EQ(qxRefNrBlock(again[12]), qxRefNrBlock(again[13]));
    EXPECT_EQ(table_.UsedBlocks(), used + 1);
    EXPECT_EQ(scan(), again);
    EXPECT_EQ(engine_->GetRecordCount(trans()), 14u);
    EXPECT_EQ(freeSlots(), 2u);
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(valueOf(again[i]), uint32_t(100 + i));
}

TEST_F(StaticRecordEngine, RecordsSurviveReopeningAndChangeInPlace) {
    create();
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 1200; ++i)
        refs.push_back(add(i));
    reopen();
    EXPECT_EQ(engine_->GetRecordCount(nullptr), 1200u);
    EXPECT_EQ(scan(), refs);
    std::vector<TqxRefNr> backward = scan(true);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, refs);
    std::vector<uint8_t> old(engine_->breRecordLength);
    engine_->UpdateRecord(trans(), refs[700], record(7000).data(), old.data());
    EXPECT_EQ(qxGetLE32(old.data()), 700u);
    EXPECT_EQ(valueOf(refs[700]), 7000u);
    engine_->ReplaceAllRecords(trans(), [](uint8_t* aRecord) {
        qxPutLE32(aRecord, qxGetLE32(aRecord) + 1);
        return 0u;
    });
    EXPECT_EQ(valueOf(refs[0]), 1u);
    EXPECT_EQ(valueOf(refs[700]), 7001u);
    int seen = 0;
    EXPECT_EQ(codeOf([&] {
                  engine_->ReplaceAllRecords(trans(), [&](uint8_t*) {
                      return ++seen == 3 ? uint32_t(qxeKeyViolation) : 0u;
                  });
              }),
              qxeKeyViolation);
    EXPECT_EQ(seen, 3);
}

// A run of changes keeps the data block it writes: the image serves only
// its transaction at the level it was made writable in, and every change
// through it still moves the file's change count for other holders.
TEST_F(StaticRecordEngine, ABlockKeptWritableServesOnlyItsTransactionAndLevel) {
    create();
    const TqxRefNr a = add(1), b = add(2), c = add(3);
    ASSERT_EQ(qxRefNrBlock(a), qxRefNrBlock(c));
    table_.Commit();
    const TqxBaseFile& file = *table_.Files()[0]->baFile;
    TqxBlockPin pin(true);
    std::vector<uint8_t> read(engine_->breRecordLength);
    engine_->UpdateRecordKept(trans(), a, record(10).data(), pin);
    ASSERT_TRUE(pin.HoldsWritable());
    const uint64_t changes = file.fiChanges.load();
    engine_->UpdateRecordKept(trans(), b, record(20).data(), pin);
    EXPECT_GT(file.fiChanges.load(), changes) << "a change through the pin is a change";
    EXPECT_TRUE(pin.HoldsWritable());
    engine_->ReadRecordKept(trans(), b, read.data(), pin);
    EXPECT_EQ(qxGetLE32(read.data()), 20u);
    EXPECT_TRUE(pin.HoldsWritable()) << "read again by its transaction, still writable";
    // A nested level gets an image of its own, which its rollback drops.
    trans()->StartNested(false);
    engine_->UpdateRecordKept(trans(), c, record(30).data(), pin);
    EXPECT_EQ(valueOf(c), 30u);
    trans()->Rollback();
    EXPECT_EQ(valueOf(c), 3u);
    EXPECT_EQ(valueOf(a), 10u);
    engine_->UpdateRecordKept(trans(), c, record(31).data(), pin);
    // Others read the committed image through the same pin.
    engine_->ReadRecordKept(nullptr, c, read.data(), pin);
    EXPECT_EQ(qxGetLE32(read.data()), 3u);
    EXPECT_FALSE(pin.HoldsWritable());
    engine_->UpdateRecordKept(trans(), c, record(32).data(), pin);
    table_.Commit();
    EXPECT_EQ(valueOf(a), 10u);
    EXPECT_EQ(valueOf(b), 20u);
    EXPECT_EQ(valueOf(c), 32u);
    table_.Commit();
    // The image committed is no transaction's to write: the next one's
    // change is its own, and goes with its rollback.
    engine_->UpdateRecordKept(trans(), a, record(40).data(), pin);
    table_.Rollback();
    EXPECT_EQ(valueOf(a), 10u);
    pin.Release();
}

// A snapshot's reads keep no block in a cursor's pin, which outlives the
// call; a pin of one call keeps its block, and what it reads stays the
// snapshot's view while another transaction changes and commits records of
// that block (the changed record and the record read are in one block).
TEST_F(StaticRecordEngine, APinOfOneCallKeepsASnapshotsBlockAndItsViewAcrossACommitBesideIt) {
    create();
    const TqxRefNr a = add(1), b = add(2);
    ASSERT_EQ(qxRefNrBlock(a), qxRefNrBlock(b));
    table_.Commit();
    TqxTestTransaction snapshot(manager_, false, true, nullptr);
    std::vector<uint8_t> read(engine_->breRecordLength);
    TqxBlockPin cursor(true), call(true, true);
    engine_->ReadRecordKept(&snapshot, a, read.data(), cursor);
    EXPECT_FALSE(cursor.Holds());
    engine_->ReadRecordKept(&snapshot, a, read.data(), call);
    EXPECT_EQ(qxGetLE32(read.data()), 1u);
    ASSERT_TRUE(call.Holds());
    for (const uint32_t value : {20u, 21u}) {
        engine_->UpdateRecord(trans(), b, record(value).data(), nullptr);
        engine_->UpdateRecord(trans(), a, record(value + 10).data(), nullptr);
        table_.Commit();
        EXPECT_EQ(valueOf(b), value);
        for (const auto& [ref, seen] : {std::pair{b, 2u}, std::pair{a, 1u}}) {
            engine_->ReadRecordKept(&snapshot, ref, read.data(), call);
            EXPECT_EQ(qxGetLE32(read.data()), seen) << "after the commit of " << value;
            EXPECT_TRUE(call.Holds());
        }
    }
    call.Release();
    snapshot.Commit();
}

// A walk in storage order through a cursor's pin reads on in the block it
// keeps and follows the block links on from it, both ways, over blocks with
// holes and a block emptied; each step keeps the block of the record found.
// Whatever changes the file between two steps (a change of the reader's own
// transaction, another's change before and after its commit, a nested
// level rolled back, records added into the kept block's free slots or
// deleted from it), the next step reads what a step without the pin reads.
// A snapshot's steps keep nothing in such a pin.
TEST_F(StaticRecordEngine, AStepThroughAPinReadsWhatAPlainStepReadsWhateverChangedTheFile) {
    create(qxtByteArray, 1000);
    ASSERT_EQ(engine_->reRecsPerBlock, 4u);
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 14; ++i)
        refs.push_back(add(i));
    // The second block emptied, holes in the first and third.
    for (const size_t i : {4u, 5u, 6u, 7u, 10u, 1u})
        engine_->DeleteRecord(trans(), refs[i]);
    table_.Commit();
    std::vector<uint8_t> read(engine_->breRecordLength), plain(engine_->breRecordLength);
    // One step of each kind from aFrom, compared.
    const auto same = [&](TqxBaseTransaction* aTrans, bool aBackward, TqxRefNr aFrom,
                          TqxBlockPin& aPin) {
        TqxRefNr kept = 0, expected = 0;
        engine_->ReadStepKept(aTrans, aBackward, aFrom, kept, read.data(), aPin);
        aBackward ? engine_->ReadPrevRecord(aTrans, aFrom, expected, plain.data())
                  : engine_->ReadNextRecord(aTrans, aFrom, expected, plain.data());
        EXPECT_EQ(kept, expected);
        if (kept != 0) {
            EXPECT_EQ(qxGetLE32(read.data()), qxGetLE32(plain.data()));
            EXPECT_EQ(aPin.Holds(), aTrans == nullptr || !aTrans->Has(tsSnapshot));
        }
        return kept;
    };
    for (TqxBaseTransaction* reader : {static_cast<TqxBaseTransaction*>(nullptr), trans()})
        for (const bool backward : {false, true}) {
            SCOPED_TRACE(testing::Message() << (reader ? "in the transaction" : "committed")
                                            << (backward ? ", backward" : ", forward"));
            TqxBlockPin pin(true);
            std::vector<TqxRefNr> walked;
            for (TqxRefNr ref = same(reader, backward, 0, pin); ref != 0;
                 ref = same(reader, backward, ref, pin))
                walked.push_back(ref);
            EXPECT_EQ(walked, scan(backward));
            EXPECT_EQ(walked.size(), 8u);
        }
    // The changes, each made while a pin keeps the block of refs[2] (its
    // neighbours refs[0] and the record after it share it; refs[1] is a
    // free slot, the block first in the chain of blocks with one).
    TqxRefNr after = refs[3];
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"the record after changed, uncommitted",
         [&] { engine_->UpdateRecord(trans(), after, record(30).data(), nullptr); }},
        {"... and committed", [&] { table_.Commit(); }},
        {"the record after deleted, uncommitted", [&] { engine_->DeleteRecord(trans(), after); }},
        {"... and committed", [&] { table_.Commit(); }},
        {"its slot taken again", [&] {
             after = add(40);
             EXPECT_EQ(qxRefNrBlock(after), qxRefNrBlock(refs[2]));
         }},
        {"... and committed", [&] { table_.Commit(); }},
        {"a nested level's change", [&] {
             trans()->StartNested(false);
             engine_->UpdateRecord(trans(), refs[0], record(50).data(), nullptr);
         }},
        {"... rolled back", [&] { trans()->Rollback(); }},
        {"the emptied block filled again", [&] {
             for (uint32_t i = 0; i < 6; ++i)
                 add(60 + i);
         }},
        {"... and rolled back", [&] { table_.Rollback(); }},
    };
    // The reader in the transaction reads through the table's transaction of
    // the moment: a commit or rollback among the changes ends the one before
    // (and frees it), so it is asked for again at each read.
    for (const bool inTransaction : {false, true})
        for (const bool backward : {false, true}) {
            const auto reader = [&]() -> TqxBaseTransaction* {
                return inTransaction ? trans() : nullptr;
            };
            TqxBlockPin pin(true);
            for (const Change& change : changes) {
                SCOPED_TRACE(testing::Message()
                             << change.what << (inTransaction ? ", in the transaction" : ", committed")
                             << (backward ? ", backward" : ", forward"));
                engine_->ReadRecordKept(reader(), refs[2], read.data(), pin);
                ASSERT_TRUE(pin.Holds());
                change.make();
                // The reader walks on from refs[2] to the end.
                for (TqxRefNr at = same(reader(), backward, refs[2], pin); at != 0;
                     at = same(reader(), backward, at, pin)) {
                }
            }
        }
    TqxTestTransaction snapshot(manager_, false, true, nullptr);
    TqxBlockPin cursor(true);
    EXPECT_NE(same(&snapshot, false, refs[2], cursor), 0);
    EXPECT_FALSE(cursor.Holds());
    snapshot.Commit();
}

// A commit whose write of the block a reader's pin keeps fails (a full
// disk): the reader's next step reads what a plain read of the file reads
// then, before the failed transaction's rollback and after it, and the pin
// lets the block go (before the file is closed) without touching what the
// cache let go meanwhile.
TEST_F(StaticRecordEngine, AStepAfterAFailedWriteOfTheKeptBlockReadsAsAPlainRead) {
    create();
    const TqxRefNr a = add(1), b = add(2);
    ASSERT_EQ(qxRefNrBlock(a), qxRefNrBlock(b));
    table_.Commit();
    TqxBlockPin pin(true);
    std::vector<uint8_t> read(engine_->breRecordLength), plain(engine_->breRecordLength);
    TqxRefNr next = 0;
    engine_->ReadStepKept(nullptr, false, 0, next, read.data(), pin);
    ASSERT_EQ(next, a);
    ASSERT_TRUE(pin.Holds());
    engine_->UpdateRecord(trans(), b, record(20).data(), nullptr);
    table_.Faults().FailFrom(TqxpFileOp::Write, 1, ENOSPC);
    EXPECT_NE(codeOf([&] { trans()->Commit(); }), 0u);
    for (const bool rolledBack : {false, true}) {
        SCOPED_TRACE(rolledBack ? "rolled back" : "failed");
        if (rolledBack)
            table_.Rollback();
        TqxRefNr kept = 0, expected = 0;
        const uint32_t code =
            codeOf([&] { engine_->ReadNextRecord(nullptr, a, expected, plain.data()); });
        EXPECT_EQ(
            codeOf([&] { engine_->ReadStepKept(nullptr, false, a, kept, read.data(), pin); }),
            code);
        EXPECT_EQ(kept, expected);
        if (code == 0 && kept == b) {
            EXPECT_EQ(qxGetLE32(read.data()), qxGetLE32(plain.data()));
        }
        engine_->ReadRecordKept(nullptr, a, read.data(), pin);
    }
    pin.Release();
    table_.Faults().ClearFailures();
    qxClearEngineFatalError();
}

// Adds of one transaction keep the block they fill held from one add to the
// next: it serves only while it is the image the transaction writes, never
// across a level begun or ended, nor into the next transaction.
TEST_F(StaticRecordEngine, AddsKeepTheirBlockOnlyWhileItIsTheImageTheirTransactionWrites) {
    create();
    std::vector<TqxRefNr> kept;
    for (uint32_t i = 0; i < 3; ++i)
        kept.push_back(add(i));
    // A nested level's adds go to its own image and with its rollback.
    trans()->StartNested(false);
    add(100);
    add(101);
    trans()->Rollback();
    kept.push_back(add(3));
    EXPECT_EQ(qxRefNrSlot(kept.back()), 4u);
    trans()->StartNested(false);
    kept.push_back(add(4));
    trans()->Commit();
    kept.push_back(add(5));
    table_.Commit();
    kept.push_back(add(6));
    table_.Commit();
    // The next transaction's adds are its own, and go with its rollback.
    add(200);
    table_.Rollback();
    kept.push_back(add(7));
    table_.Commit();
    reopen();
    EXPECT_EQ(scan(), kept);
    for (uint32_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(valueOf(kept[i]), i);
    EXPECT_EQ(engine_->GetRecordCount(nullptr), kept.size());
    EXPECT_EQ(freeSlots(), engine_->reRecsPerBlock - kept.size());
}

// Deletes that keep the header and the data block writable leave the file
// as deletes one by one do: counts, slots and the free-slot chain.
TEST_F(StaticRecordEngine, DeletesKeptWritableLeaveWhatDeletesOneByOneLeave) {
    create(qxtByteArray, 1000);
    ASSERT_EQ(engine_->reRecsPerBlock, 4u);
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 8; ++i)
        refs.push_back(add(i));
    table_.Commit();
    TqxBlockPin pin(true);
    for (const size_t i : {0, 1, 4, 5})
        engine_->DeleteRecordKept(trans(), refs[i], pin);
    EXPECT_TRUE(pin.HoldsWritable());
    EXPECT_EQ(engine_->GetRecordCount(trans()), 4u);
    // A nested level's delete is its own: its rollback brings the record back.
    trans()->StartNested(false);
    engine_->DeleteRecordKept(trans(), refs[6], pin);
    EXPECT_EQ(engine_->GetRecordCount(trans()), 3u);
    trans()->Rollback();
    EXPECT_EQ(engine_->GetRecordCount(trans()), 4u);
    EXPECT_EQ(codeOf([&] { engine_->DeleteRecordKept(trans(), refs[5], pin); }),
              qxeRecordDeleted);
    pin.Release();
    table_.Commit();
    EXPECT_EQ(scan(), (std::vector<TqxRefNr>{refs[2], refs[3], refs[6], refs[7]}));
    EXPECT_EQ(freeSlots(), 4u);
    // The second block became free last: its slots come first, last freed
    // first.
    EXPECT_EQ(firstWithFreeSlot(), qxRefNrBlock(refs[4]));
    EXPECT_EQ(add(100), refs[5]);
    EXPECT_EQ(add(101), refs[4]);
    EXPECT_EQ(add(102), refs[1]);
}

// A DELETE of many rows reads each record and deletes it through one pin,
// record after record of the same block: each read sees what the deletes
// before left, a delete or read of a record gone is refused without a
// change, and the file ends as deletes one by one leave it.
TEST_F(StaticRecordEngine, ReadsAndDeletesThroughOnePinSeeEachOthersChanges) {
    create(qxtByteArray, 1000);
    ASSERT_EQ(engine_->reRecsPerBlock, 4u);
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 8; ++i)
        refs.push_back(add(i));
    table_.Commit();
    TqxBlockPin pin(true);
    std::vector<uint8_t> read(engine_->breRecordLength);
    for (const size_t i : {0, 1, 2, 4}) {
        SCOPED_TRACE(i);
        engine_->ReadRecordKept(trans(), refs[i], read.data(), pin);
        EXPECT_EQ(qxGetLE32(read.data()), uint32_t(i));
        engine_->DeleteRecordKept(trans(), refs[i], pin);
        EXPECT_TRUE(pin.HoldsWritable());
        EXPECT_EQ(codeOf([&] { engine_->ReadRecordKept(trans(), refs[i], read.data(), pin); }),
                  qxeRecordDeleted);
    }
    EXPECT_EQ(codeOf([&] { engine_->DeleteRecordKept(trans(), refs[4], pin); }),
              qxeRecordDeleted);
    EXPECT_EQ(engine_->GetRecordCount(trans()), 4u);
    engine_->ReadRecordKept(trans(), refs[3], read.data(), pin);
    EXPECT_EQ(qxGetLE32(read.data()), 3u);
    engine_->DeleteRecordKept(trans(), refs[3], pin);
    pin.Release();
    table_.Commit();
    EXPECT_EQ(scan(), (std::vector<TqxRefNr>{refs[5], refs[6], refs[7]}));
    EXPECT_EQ(engine_->GetRecordCount(nullptr), 3u);
    EXPECT_EQ(freeSlots(), 5u);
    // The second block got its free slot last: it heads the chain; then the
    // first, its last freed slot first.
    EXPECT_EQ(add(100), refs[4]);
    EXPECT_EQ(add(101), refs[3]);
    EXPECT_EQ(add(102), refs[2]);
}

// Records taken one after another through one pin, the later ones from
// the block the one before wrote: each is copied out as stored, and damage
// the first take left unseen, or a record gone, refuses the take that meets
// it with its code and without a change of the record.
TEST_F(StaticRecordEngine, TakesThroughOnePinCopyEachRecordAndRefuseWhatIsWrong) {
    create(qxtByteArray, 1000);
    ASSERT_EQ(engine_->reRecsPerBlock, 4u);
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 6; ++i)
        refs.push_back(add(i));
    const TqxBlockNumber first = qxRefNrBlock(refs[0]);
    ASSERT_EQ(qxRefNrBlock(refs[2]), first);
    const uint32_t section = engine_->reHeaderSection;
    const std::string saved = table_.Save();
    const auto put = [](std::string& b, uint32_t aBlock, uint32_t aOffset, uint32_t aValue,
                        int aWidth) {
        auto* p = reinterpret_cast<uint8_t*>(b.data()) + aBlock * 4096 + aOffset;
        if (aWidth == 4)
            qxPutLE32(p, aValue);
        else
            qxPutLE16(p, uint16_t(aValue));
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        // The records taken, in order; the last one's refusal.
        std::vector<size_t> taken;
        uint32_t code;
    };
    const Case cases[] = {
        {"three of one block", [](std::string&) {}, {0, 1, 2}, 0},
        {"into the next block", [](std::string&) {}, {2, 3, 4, 5}, 0},
        {"a record gone", [](std::string&) {}, {0, 2, 0}, qxeRecordDeleted},
        {"the block counts fewer records than it holds",
         [&](std::string& b) { put(b, first, 30, 1, 2); }, {1, 2}, qxeCorruptFile},
        {"the section counts fewer records than the blocks hold",
         [&](std::string& b) { put(b, 0, section + 0, 1, 4); }, {3, 0}, qxeCorruptHeader},
        {"the section's free-slot count overflows",
         [&](std::string& b) { put(b, 0, section + 12, 0xFFFFFFFEu, 4); }, {1, 0},
         qxeCorruptHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = saved;
        c.damage(damaged);
        ASSERT_NO_FATAL_FAILURE(reopen(damaged));
        TqxBlockPin pin(true);
        std::vector<uint8_t> taken(engine_->breRecordLength);
        for (size_t i = 0; i + 1 < c.taken.size(); ++i) {
            engine_->TakeRecordKept(trans(), refs[c.taken[i]], taken.data(), pin);
            EXPECT_EQ(taken, record(uint32_t(c.taken[i])));
        }
        const TqxRefNr last = refs[c.taken.back()];
        std::fill(taken.begin(), taken.end(), uint8_t(0xEE));
        EXPECT_EQ(codeOf([&] { engine_->TakeRecordKept(trans(), last, taken.data(), pin); }),
                  c.code);
        if (c.code == 0) {
            EXPECT_EQ(taken, record(uint32_t(c.taken.back())));
            EXPECT_TRUE(pin.HoldsWritable());
            EXPECT_EQ(engine_->GetRecordCount(trans()), 6u - c.taken.size());
        } else {
            EXPECT_FALSE(pin.Holds()) << "a refused take lets the pin go";
            if (c.code != qxeRecordDeleted) {
                EXPECT_EQ(valueOf(last), uint32_t(c.taken.back()));
            }
        }
        pin.Release();
        table_.Rollback();
    }
}

TEST_F(StaticRecordEngine, IterationHandsOutCopiesOrPointersAndStops) {
    create();
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 600; ++i)
        refs.push_back(add(i));
    // Pointers into the block images: following records never land on
    // earlier ones.
    std::vector<uint32_t> values;
    uint8_t* pointer = nullptr;
    TqxRefNr at = 0;
    engine_->Iterate(
        trans(), at, &pointer,
        [&](void*, TqxRefNr, uint8_t* aRecord) {
            EXPECT_EQ(pointer, aRecord);
            values.push_back(qxGetLE32(aRecord));
            return rirContinue;
        },
        nullptr, nullptr);
    ASSERT_EQ(values.size(), 600u);
    for (uint32_t i = 0; i < 600; ++i)
        ASSERT_EQ(valueOf(refs[i]), i);
    // Copies, backward, stopping at the 3rd record from the end.
    std::vector<uint8_t> buffer(engine_->breRecordLength);
    uint8_t* target = buffer.data();
    int calls = 0;
    engine_->IterateBackward(
        trans(), at, &target,
        [&](void*, TqxRefNr, uint8_t*) { return ++calls == 3 ? rirStop : rirContinue; }, nullptr,
        nullptr);
    EXPECT_EQ(at, refs[597]);
    EXPECT_EQ(qxGetLE32(buffer.data()), 597u);
    // One record by reference, through a filter.
    TqxCallbackFilterDescriptor even(&evenRecords, nullptr);
    TqxCallbackFilterEngine filter(even, nullptr);
    filter.SetActive(true);
    int hit = 0;
    const TqxRecordIterator count = [&](void*, TqxRefNr, uint8_t*) { return ++hit, rirStop; };
    EXPECT_EQ(engine_->ReadRecordForIterate(trans(), refs[3], nullptr, count, nullptr, &filter),
              rirContinue);
    EXPECT_EQ(engine_->ReadRecordForIterate(trans(), refs[4], nullptr, count, nullptr, &filter),
              rirStop);
    EXPECT_EQ(hit, 1);
}

// RecNoGet and RecNoSet against a model of the table: storage order, the
// records a filter passes, forward and from the end.
TEST_F(StaticRecordEngine, RecordNumbersMatchAModelWithFilterAndFlippedOrder) {
    create();
    std::vector<std::pair<TqxRefNr, uint32_t>> live;
    for (uint32_t i = 0; i < 1500; ++i)
        live.emplace_back(add(i), i);
    std::vector<TqxRefNr> deleted;
    for (size_t i = 0; i < live.size(); i += (i % 7) + 1) {
        engine_->DeleteRecord(trans(), live[i].first);
        deleted.push_back(live[i].first);
        live[i].first = 0;
    }
    std::erase_if(live, [](const auto& aEntry) { return aEntry.first == 0; });
    TqxCallbackFilterDescriptor even(&evenRecords, nullptr);
    TqxCallbackFilterEngine filter(even, nullptr);
    for (const bool filtered : {false, true})
        for (const bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "filtered " << filtered << " flip " << flip);
            filter.SetActive(filtered);
            std::vector<TqxRefNr> model;
            for (const auto& [ref, value] : live)
                if (!filtered || value % 2 == 0)
                    model.push_back(ref);
            if (flip)
                std::reverse(model.begin(), model.end());
            for (uint32_t n = 1; n <= model.size(); n += 37) {
                TqxRefNr ref = 0;
                ASSERT_EQ(engine_->RecNoSet(trans(), n, ref, &filter, flip), 0u);
                EXPECT_EQ(ref, model[n - 1]);
                uint32_t number = 0;
                ASSERT_EQ(engine_->RecNoGet(trans(), model[n - 1], &filter, number, flip), 0u);
                EXPECT_EQ(number, n);
            }
            TqxRefNr ref = 1;
            EXPECT_EQ(engine_->RecNoSet(trans(), uint32_t(model.size() + 1), ref, &filter, flip),
                      qxeAtEndOfTable);
            EXPECT_EQ(ref, 0);
            EXPECT_EQ(engine_->RecNoSet(trans(), 0, ref, &filter, flip), qxeAtEndOfTable);
            uint32_t number = 0;
            if (filtered) {
                const TqxRefNr odd = std::find_if(live.begin(), live.end(), [](const auto& e) {
                                         return e.second % 2 == 1;
                                     })->first;
                EXPECT_EQ(engine_->RecNoGet(trans(), odd, &filter, number, flip),
                          qxeNoCurrentRecord);
            }
            // A free slot: forward it is no record, backward the walk ends.
            EXPECT_EQ(engine_->RecNoGet(trans(), deleted[5], &filter, number, flip),
                      flip ? qxeAtEndOfTable : qxeNoCurrentRecord);
        }
}

TEST_F(StaticRecordEngine, BadReferencesAreRefusedWithTheirCodes) {
    create();
    const TqxRefNr ref = add(1);
    const TqxBlockNumber block = qxRefNrBlock(ref);
    engine_->DeleteRecord(trans(), add(2));
    const TqxRefNr deleted = qxMakeRefNr(block, 2);
    // A stream block of the table: another owner.
    auto streams = TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, trans());
    TqxMemoryStream s;
    uint32_t streamBlock = 0;
    streams->WriteStream(trans(), streamBlock, s, true, qxSignatureValue("TEST"));
    // A block of this owner that is not a data block.
    TqxRefNr foreign = 0;
    {
        auto h = table_.view->HeaderAccess(trans(), true);
        TqxHeldBlock b = qxNewBlock(*h, trans(), engine_->bseID);
        foreign = qxMakeRefNr(TqxBlockCommonHeader::Decode(b.Bytes()).bchThisBlock, 1);
    }
    std::vector<uint8_t> buffer(engine_->breRecordLength);
    struct Case {
        const char* what;
        std::function<void()> run;
        uint32_t code;
    };
    const Case cases[] = {
        {"read a deleted record", [&] { engine_->ReadRecord(trans(), deleted, nullptr); },
         qxeRecordDeleted},
        {"delete a deleted record", [&] { engine_->DeleteRecord(trans(), deleted); },
         qxeRecordDeleted},
        {"update a deleted record",
         [&] { engine_->UpdateRecord(trans(), deleted, buffer.data(), nullptr); },
         qxeRecordDeleted},
        {"iterate a deleted record",
         [&] {
             engine_->ReadRecordForIterate(
                 trans(), deleted, nullptr, [](void*, TqxRefNr, uint8_t*) { return rirContinue; },
                 nullptr, nullptr);
         },
         qxeRecordDeleted},
        {"slot 0", [&] { engine_->ReadRecord(trans(), qxMakeRefNr(block, 0), nullptr); },
         qxeInvalidRecordReference},
        {"slot past the block",
         [&] { engine_->ReadRecord(trans(), qxMakeRefNr(block, 500), nullptr); },
         qxeInvalidRecordReference},
        {"block past the file", [&] { engine_->ReadRecord(trans(), qxMakeRefNr(900, 1), nullptr); },
         qxeInvalidBlockNumber},
        {"block 0", [&] { engine_->ReadRecord(trans(), qxMakeRefNr(0, 1), nullptr); },
         qxeInvalidBlockNumber},
        {"negative reference", [&] { engine_->ReadRecord(trans(), -1, nullptr); },
         qxeInvalidBlockNumber},
        {"block of another owner",
         [&] { engine_->ReadRecord(trans(), qxMakeRefNr(streamBlock, 1), nullptr); },
         qxeCorruptFile},
        {"block of this owner, not a data block",
         [&] { engine_->ReadRecord(trans(), foreign, nullptr); }, qxeNotADataBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf(c.run), c.code);
    }
    EXPECT_EQ(valueOf(ref), 1u);
}

// Damage in a saved table with two data blocks (R = 4); the operation that
// meets it and the code it gives. Nothing is written outside a block.
TEST_F(StaticRecordEngine, DamagedBlocksAndChainsAreRefused) {
    create(qxtByteArray, 1000);
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 6; ++i)
        refs.push_back(add(i));
    engine_->DeleteRecord(trans(), refs[5]);
    const TqxBlockNumber first = qxRefNrBlock(refs[0]), second = qxRefNrBlock(refs[4]);
    const uint32_t section = engine_->reHeaderSection;
    const std::string saved = table_.Save();
    const auto put = [](std::string& b, uint32_t aBlock, uint32_t aOffset, uint32_t aValue,
                        int aWidth = 4) {
        auto* p = reinterpret_cast<uint8_t*>(b.data()) + aBlock * 4096 + aOffset;
        if (aWidth == 4)
            qxPutLE32(p, aValue);
        else
            qxPutLE16(p, uint16_t(aValue));
    };
    const uint32_t slotTwo = engine_->reFirstRecordOffset + engine_->reRecordLength;
    enum Op { addOne, iterate, iterateBack, readNext, recNo };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        Op op;
        uint32_t code;
    };
    const Case cases[] = {
        {"first free slot past the slots", [&](std::string& b) { put(b, second, 28, 5, 2); },
         addOne, qxeCorruptFile},
        {"free-slot link past the slots", [&](std::string& b) { put(b, second, slotTwo, 9); },
         addOne, qxeCorruptFile},
        {"free-slot chain leads to a used slot", [&](std::string& b) { put(b, second, 28, 1, 2); },
         addOne, qxeCorruptFile},
        {"full block in the free-slot chain",
         [&](std::string& b) { put(b, 0, section + 16, first); }, addOne, qxeCorruptFile},
        {"count beyond the used slots", [&](std::string& b) { put(b, second, 30, 2, 2); }, iterate,
         qxeCorruptFile},
        {"count beyond the slots", [&](std::string& b) { put(b, first, 30, 7, 2); }, iterate,
         qxeCorruptFile},
        {"count beyond the used slots, backward", [&](std::string& b) { put(b, second, 30, 3, 2); },
         iterateBack, qxeCorruptFile},
        {"data list runs in a circle", [&](std::string& b) { put(b, second, 16, first); }, iterate,
         qxeCorruptFile},
        {"data list runs in a circle, next record",
         [&](std::string& b) {
             put(b, second, 16, first);
             put(b, second, 30, 0, 2);
             put(b, first, 30, 0, 2);
         },
         readNext, qxeCorruptFile},
        {"data list runs in a circle, record number",
         [&](std::string& b) { put(b, first, 16, first); }, recNo, qxeCorruptFile},
        {"data list leaves the file", [&](std::string& b) { put(b, first, 16, 7000); }, iterate,
         qxeInvalidBlockNumber},
        {"section counts disagree", [&](std::string& b) { put(b, 0, section + 12, 0); }, addOne,
         qxeCorruptHeader},
        {"section counts no records", [&](std::string& b) { put(b, 0, section + 0, 0); }, recNo, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = saved;
        c.damage(damaged);
        ASSERT_NO_FATAL_FAILURE(reopen(damaged));
        const uint32_t code = codeOf([&] {
            TqxRefNr ref = 0;
            uint32_t number = 0;
            const TqxRecordIterator all = [](void*, TqxRefNr, uint8_t*) { return rirContinue; };
            switch (c.op) {
            case addOne:
                add(9);
                break;
            case iterate:
                engine_->Iterate(trans(), ref, nullptr, all, nullptr, nullptr);
                break;
            case iterateBack:
                engine_->IterateBackward(trans(), ref, nullptr, all, nullptr, nullptr);
                break;
            case readNext:
                for (int i = 0; i < 3; ++i)
                    engine_->ReadNextRecord(trans(), ref, ref, nullptr);
                break;
            case recNo:
                engine_->RecNoGet(trans(), refs[4], nullptr, number, false);
                break;
            }
        });
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(StaticRecordEngine, RecoveryReadsRawDataBlocksOnly) {
    create();
    add(5);
    add(6);
    const TqxRefNr last = add(7);
    const TqxBlockNumber block = qxRefNrBlock(last);
    std::string image(reinterpret_cast<const char*>(table_.Block(block).data()), 4096);
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    std::vector<uint32_t> values;
    const TqxRecordIterator collect = [&](void*, TqxRefNr aRef, uint8_t* aRecord) {
        EXPECT_EQ(aRef, 0);
        values.push_back(qxGetLE32(aRecord));
        return values.size() == 2 ? rirStop : rirContinue;
    };
    EXPECT_EQ(engine_->RecoverIterate(bytes, block, nullptr, collect, nullptr), rirStop);
    EXPECT_EQ(values, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(engine_->RecoverIterate(bytes, block + 1, nullptr, collect, nullptr), rirContinue);
    // A count beyond the slots stops at the last slot.
    qxPutLE16(bytes + 30, 60000);
    values.clear();
    EXPECT_EQ(
        engine_->RecoverIterate(
            bytes, block, nullptr, [&](void*, TqxRefNr, uint8_t*) { return rirContinue; }, nullptr),
        rirContinue);
    EXPECT_EQ(engine_->GetRecoverID(), engine_->bseID);
}

TEST_F(StaticRecordEngine, ANestedTableKeepsItsRecordsApartUnderItsOwnSubHeader) {
    create();
    const TqxRefNr outer = add(1);
    TqxNestedTableDescriptor* log = dictionary_.TablesDescriptor()->AddTable(u"Log");
    log->AddRecordDescriptor();
    log->FieldsDescriptor()->AddField(u"Line", u"", qxtInt64, 0, 0, false);
    const auto nestedFiles = [&](TqxBlockAccess& aView) { return TqxBlockAccessList{&aView}; };
    std::vector<TqxRefNr> inner;
    {
        TqxBlockAccess view(*table_.file, log->ID(), u"log", table_.view.get());
        auto engine = TqxBaseRecordEngine::CreateEngine(*log, nestedFiles(view), trans());
        EXPECT_NE(engine->bseID, engine_->bseID);
        std::vector<uint8_t> r(engine->breRecordLength, 0);
        for (uint32_t i = 0; i < 3; ++i) {
            qxPutLE32(r.data(), 100 + i);
            TqxRefNr ref = 0;
            engine->AddRecord(trans(), ref, r.data());
            inner.push_back(ref);
        }
    }
    reopen();
    EXPECT_EQ(scan(), std::vector<TqxRefNr>{outer});
    TqxBlockAccess view(*table_.file, log->ID(), u"log", table_.view.get());
    auto engine = TqxBaseRecordEngine::CreateEngine(*log, nestedFiles(view), nullptr);
    EXPECT_EQ(engine->GetRecordCount(nullptr), 3u);
    std::vector<uint8_t> r(engine->breRecordLength);
    engine->ReadRecord(nullptr, inner[2], r.data());
    EXPECT_EQ(qxGetLE32(r.data()), 102u);
    // The outer table's records are not the nested table's.
    EXPECT_EQ(codeOf([&] { engine->ReadRecord(nullptr, outer, nullptr); }), qxeCorruptFile);
}

TEST_F(StaticRecordEngine, TheGeometryIsCheckedWhenATableOpens) {
    // The dictionary asks for records a 4 KB block cannot hold.
    dictionary_.FieldsDescriptor()->AddField(u"Big", u"", qxtByteArray, 5000, 0, false);
    EXPECT_EQ(codeOf([&] { open(nullptr); }), qxeCorruptHeader);
    EXPECT_EQ(codeOf([&] { open(trans()); }), qxeCorruptHeader);
    // Validation raises the file's block size to one that holds it.
    dictionary_.CheckValid(true);
    EXPECT_EQ(dictionary_.FilesDescriptor()->File(0)->BlockSize(), qxbs8k);
}

TEST_F(StaticRecordEngine, ARecordNoBlockSizeHoldsIsRefusedAtValidation) {
    dictionary_.FieldsDescriptor()->AddField(u"Huge", u"", qxtByteArray, 65510, 0, false);
    EXPECT_EQ(codeOf([&] { dictionary_.CheckValid(true); }), qxeRecordTooLarge);
    dictionary_.RecordDescriptor()->SetRecordEngine(u"Nowhere");
    EXPECT_EQ(qxTestTextOf([&] { dictionary_.CheckValid(true); }),
              "Unknown Record engine: \"Nowhere\"");
    EXPECT_THROW(TqxBaseRecordEngine::CreateEngine(dictionary_, table_.Files(), nullptr),
                 EqxBaseRecordEngineException);
    dictionary_.RecordDescriptor()->SetRecordEngine(u"static");
    EXPECT_EQ(codeOf([&] { dictionary_.CheckValid(true); }), qxeRecordTooLarge);
}

} // namespace qxseStaticRecordEngine_test

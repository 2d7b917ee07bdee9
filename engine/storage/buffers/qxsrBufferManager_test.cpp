#include "engine/storage/buffers/qxsrBufferManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/storage/journals/qxseJournalCrashTestSupport.h"
#include "engine/storage/files/qxsrMemoryStatus.h"
#include "engine/storage/files/qxseTemporaryStorageChunked.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace qxsrBufferManager_test {

using TestTransaction = TqxTestTransaction;

// A journal that only records; its destruction says whether its file stays.
class TestJournal : public TqxBaseJournalEngine {
public:
    explicit TestJournal(int& aBlocks, bool& aKept)
        : TqxBaseJournalEngine(u"/d/1.n$2"), blocks_(aBlocks), kept_(aKept) {}
    ~TestJournal() override { kept_ = IsFileKept(); }
    void PrepareJournal() override {}
    void AddBlock(TqxBaseTransaction*, TqxReadOnlyBlock*) override { ++blocks_; }
    void FinalizeJournal() override {}

private:
    int& blocks_;
    bool& kept_;
};

TqxMemoryStatusEx gStatus;
bool feedStatus(TqxMemoryStatusEx& aStatus) {
    aStatus = gStatus;
    return true;
}

constexpr uint64_t kMB = 1048576;

class BufferManager : public testing::Test {
protected:
    static void SetUpTestSuite() { format_ = new TqxTestFormat; }
    static void TearDownTestSuite() { delete format_; }
    void TearDown() override {
        for (auto& file : files_) {
            manager_.RemoveFile(*file);
            file->CloseFile();
        }
        qxsrSetMemoryStatusSource(nullptr);
        qxClearEngineFatalError();
    }

    // A table of aBlocks blocks of 4 KB on the double, opened into the cache;
    // block n holds the byte n % 251 at offset 100.
    TqxBaseFile& open(const std::string& aName, uint32_t aBlocks) {
        fs_.SetContent(aName, testTableContent(aBlocks));
        auto file = std::make_unique<TqxOverlappedWin32File>(fs_);
        file->fiName = qxUtf8ToUtf16(aName);
        file->fiPath = u"/d/";
        file->OpenFile(omReadWrite, smShared, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        EXPECT_EQ(manager_.AddFile(*file, nullptr, readOnly, image, release, false, {}), 0u);
        release(image);
        files_.push_back(std::move(file));
        return *files_.back();
    }
    // Byte 100 of a block as aTrans sees it.
    uint8_t read(TqxBaseFile& aFile, TqxBlockNumber aBlock, TqxBaseTransaction* aTrans = nullptr) {
        TqxReleaseMethod release;
        void* image = manager_.GetBlock(aFile, aTrans, release, false, aBlock);
        const uint8_t value = static_cast<uint8_t*>(image)[100];
        release(image);
        return value;
    }
    void write(TqxBaseFile& aFile, TqxBlockNumber aBlock, TqxBaseTransaction& aTrans,
               uint8_t aValue) {
        TqxReleaseMethod release;
        void* image = manager_.GetBlock(aFile, &aTrans, release, true, aBlock);
        static_cast<uint8_t*>(image)[100] = aValue;
        release(image);
    }
    uint8_t onDisk(const std::string& aName, TqxBlockNumber aBlock) {
        return static_cast<uint8_t>(fs_.Content(aName)[size_t{aBlock} * 4096 + 100]);
    }

    static TqxTestFormat* format_;
    TqxpFaultFileSystem fs_;
    TqxBufferManager manager_{u"/tmp"};
    std::vector<std::unique_ptr<TqxOverlappedWin32File>> files_;
};

TqxTestFormat* BufferManager::format_ = nullptr;

TEST_F(BufferManager, TheMemoryLimitFollowsPhysicalMemoryAndAddressSpace) {
    struct Case {
        uint64_t physical;
        uint64_t address;
        int32_t asked;
        int32_t stored;
        uint32_t targetMB;
    };
    const Case cases[] = {
        {4096 * kMB, uint64_t{1} << 47, 2000, 1536, 1536},
        {1024 * kMB, uint64_t{1} << 47, 2000, 819, 819},
        {4096 * kMB, 2048 * kMB, 2000, 1536, 1024},
        {4096 * kMB, 1040 * kMB, 2000, 1536, 16},
        {4096 * kMB, uint64_t{1} << 47, 0, 0, 0},
        {4096 * kMB, uint64_t{1} << 47, -1, 0, 0},
        {4096 * kMB, uint64_t{1} << 47, INT32_MIN, 0, 0},
        {4096 * kMB, 512 * kMB, 10, 10, 10},
    };
    qxsrSetMemoryStatusSource(&feedStatus);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address / kMB);
        gStatus = {};
        gStatus.ullTotalPhys = c.physical;
        gStatus.ullAvailPhys = c.physical;
        gStatus.ullTotalVirtual = c.address;
        gStatus.ullAvailVirtual = c.address;
        manager_.SetMaxRAM(c.asked);
        EXPECT_EQ(manager_.bmMaxRAM, c.stored);
        EXPECT_EQ(manager_.MappedTargetPages(), c.targetMB * 256);
    }
    // Available: the smaller of address space less 256 MB and physical less
    // 32 MB, each less the unused part of the targets (16 MB here).
    gStatus.ullAvailPhys = 100 * kMB;
    EXPECT_EQ(manager_.GetAvailableRAM(), int64_t(100 - 32 - 10) * int64_t(kMB));
    // Scratch memory keeps within the engine's own limit, whatever the
    // machine has free.
    gStatus.ullAvailPhys = gStatus.ullTotalPhys;
    manager_.SetMaxRAM(16);
    EXPECT_GT(manager_.GetAvailableRAM(), int64_t(16) * int64_t(kMB));
    EXPECT_EQ(manager_.GetScratchRAM(), int64_t(16) * int64_t(kMB));
    gStatus.ullAvailPhys = 40 * kMB;
    EXPECT_EQ(manager_.GetScratchRAM(), manager_.GetAvailableRAM());
    // With the memory status unreadable only the asked limit counts.
    qxsrSetMemoryStatusSource([](TqxMemoryStatusEx&) { return false; });
    manager_.SetMaxRAM(-1);
    EXPECT_EQ(manager_.MappedTargetPages(), 0u);
}

TEST_F(BufferManager, AScanOfFiftyMegabytesStaysWithinATenMegabyteLimit) {
    TqxBaseFile& file = open("/d/big.dat", 12800);
    for (TqxBlockNumber n = 1; n < 12800; ++n) {
        ASSERT_EQ(read(file, n), n % 251);
        ASSERT_LE(manager_.MappedPages(), manager_.MappedTargetPages()) << n;
    }
    EXPECT_EQ(manager_.MappedTargetPages(), 10u * 256);
    // Block 0 and every block once: all misses; then a re-read of the most
    // recent block counts nothing, of an older cached one a hit.
    EXPECT_EQ(manager_.bmBlockCacheHit[cbsStored][0][0], 12800u);
    const uint64_t hits = manager_.bmBlockCacheHit[cbsMapped][0][0];
    read(file, 12799);
    EXPECT_EQ(manager_.bmBlockCacheHit[cbsMapped][0][0], hits);
    read(file, 12798);
    EXPECT_EQ(manager_.bmBlockCacheHit[cbsMapped][0][0], hits + 1);
    // An evicted block is read again from the file.
    EXPECT_EQ(manager_.FindBlock(file, 1), nullptr);
    EXPECT_EQ(read(file, 1), 1);

    std::vector<std::u16string> captions;
    std::vector<std::u16string> values;
    TqxBufferManager::GetStatsCaptions(captions);
    manager_.GetStatsValues(values);
    ASSERT_EQ(captions.size(), values.size());
    EXPECT_EQ(captions[3], u"Block Cache Miss");
    EXPECT_EQ(values[3], qxFormatCount(12801));
    EXPECT_EQ(values[1], qxFormatCount(10240) + u" kbyte");
}

TEST_F(BufferManager, ANestedCommitWritesNothingUntilTheTopLevelCommits) {
    TqxBaseFile& file = open("/d/a.dat", 8);
    TestTransaction trans(manager_, false, false, nullptr);
    write(file, 3, trans, 0x33);
    trans.StartNested(false);
    write(file, 3, trans, 0x34);
    write(file, 5, trans, 0x55);
    EXPECT_EQ(read(file, 5, &trans), 0x55);
    EXPECT_EQ(read(file, 5), 5) << "others see the committed image";
    trans.Commit();
    EXPECT_EQ(fs_.Count(TqxpFileOp::Write), 0u);
    EXPECT_EQ(read(file, 3, &trans), 0x34);
    EXPECT_EQ(trans.btTransLevelsTail->tlBlockCount, 2);
    trans.Commit();
    EXPECT_EQ(onDisk("/d/a.dat", 3), 0x34);
    EXPECT_EQ(onDisk("/d/a.dat", 5), 0x55);
    EXPECT_EQ(manager_.bmTransNestedCommitCount, 1u);
    // Block 0 carries the commit's LSN.
    const std::string disk = fs_.Content("/d/a.dat");
    EXPECT_EQ(static_cast<TqxLSN>(qxGetLE64(reinterpret_cast<const uint8_t*>(disk.data()) + 8)),
              trans.btLSN);
}

// A block read as it is and then made writable where it is held (as a write
// does after checking what it read) is the transaction's image at its
// level: others keep the committed one, a nested level's rollback gives the
// outer level's back, and the commit writes it.
TEST_F(BufferManager, ABlockHeldAsReadIsMadeWritableAtTheTransactionsLevel) {
    TqxBaseFile& file = open("/d/a.dat", 8);
    TestTransaction trans(manager_, false, false, nullptr);
    const auto writeHeld = [&](uint8_t aValue) {
        TqxReleaseMethod readRelease;
        void* read = manager_.GetBlock(file, &trans, readRelease, false, 3);
        TqxReleaseMethod writeRelease;
        void* writable = manager_.GetHeldBlockDirty(*readRelease.rmBlock, &trans, writeRelease);
        readRelease(read);
        const uint8_t before = static_cast<uint8_t*>(writable)[100];
        static_cast<uint8_t*>(writable)[100] = aValue;
        writeRelease(writable);
        return before;
    };
    EXPECT_EQ(writeHeld(0x33), 3);
    EXPECT_EQ(read(file, 3, &trans), 0x33);
    EXPECT_EQ(read(file, 3), 3) << "others see the committed image";
    EXPECT_EQ(writeHeld(0x34), 0x33) << "writable already: the same image";
    trans.StartNested(false);
    EXPECT_EQ(writeHeld(0x35), 0x34);
    trans.Rollback();
    EXPECT_EQ(read(file, 3, &trans), 0x34);
    trans.Commit();
    EXPECT_EQ(onDisk("/d/a.dat", 3), 0x34);
}

TEST_F(BufferManager, RollbackRestoresEachLevelAndANewBlockDisappears) {
    TqxBaseFile& file = open("/d/a.dat", 8);
    TestTransaction trans(manager_, false, false, nullptr);
    write(file, 2, trans, 0x22);
    trans.StartNested(false);
    write(file, 2, trans, 0x23);
    TqxReleaseMethod release;
    void* fresh = manager_.AddBlock(file, &trans, release, 9);
    EXPECT_EQ(static_cast<uint8_t*>(fresh)[100], 0);
    release(fresh);
    EXPECT_EQ(read(file, 4), 4);
    manager_.DiscardBlock(file, 4, &trans);
    EXPECT_EQ(read(file, 4, &trans), 0) << "a freed block reads as zeros";
    trans.Rollback();
    EXPECT_EQ(read(file, 2, &trans), 0x22);
    EXPECT_EQ(read(file, 4, &trans), 4);
    EXPECT_EQ(manager_.FindBlock(file, 9), nullptr);
    trans.Rollback();
    EXPECT_EQ(read(file, 2), 2);
    EXPECT_EQ(fs_.Count(TqxpFileOp::Write), 0u);
    EXPECT_EQ(file.fiTrans, nullptr);

    // The LSN counter never goes down.
    manager_.SetNextLSN(100);
    manager_.SetNextLSN(50);
    EXPECT_EQ(manager_.GetNextLSN(), 101);
}

// Statement after statement in nested levels, as a transaction of many
// INSERTs runs them: a nested level's images are copies of the outer ones
// made in memory the levels before gave up. Every level sees its own bytes
// and gets the outer level's back when it rolls back, through any pattern of
// commits and rollbacks two levels deep; others see the committed images
// throughout, and the top commit writes the last bytes each block was given.
TEST_F(BufferManager, NestedLevelsOneAfterAnotherKeepEachLevelsImages) {
    TqxBaseFile& file = open("/d/a.dat", 12);
    TestTransaction trans(manager_, false, false, nullptr);
    // What the transaction sees at each open level, per block; levels[0] is
    // the outer one.
    std::vector<std::map<TqxBlockNumber, uint8_t>> levels(1);
    const auto seen = [&](TqxBlockNumber aBlock) {
        for (auto level = levels.rbegin(); level != levels.rend(); ++level)
            if (const auto found = level->find(aBlock); found != level->end())
                return found->second;
        return static_cast<uint8_t>(aBlock % 251);
    };
    const auto writeAt = [&](TqxBlockNumber aBlock, uint8_t aValue) {
        write(file, aBlock, trans, aValue);
        levels.back()[aBlock] = aValue;
    };
    const auto check = [&](int aRound) {
        for (TqxBlockNumber block = 1; block < 12; ++block) {
            ASSERT_EQ(read(file, block, &trans), seen(block)) << "round " << aRound << " block " << block;
            ASSERT_EQ(read(file, block), block % 251) << "round " << aRound << " block " << block;
        }
    };
    const auto start = [&] {
        trans.StartNested(false);
        levels.emplace_back();
    };
    const auto end = [&](bool aCommit) {
        if (aCommit) {
            trans.Commit();
            for (const auto& [block, value] : levels.back())
                levels[levels.size() - 2][block] = value;
        } else {
            trans.Rollback();
        }
        levels.pop_back();
    };
    writeAt(1, 0x10);
    writeAt(2, 0x20);
    for (int round = 0; round < 60; ++round) {
        const auto value = static_cast<uint8_t>(0x40 + round);
        start();
        // Blocks the outer level holds, and one it has not touched yet.
        writeAt(1 + TqxBlockNumber(round % 3), value);
        writeAt(4 + TqxBlockNumber(round % 7), static_cast<uint8_t>(value + 1));
        if (round % 4 == 1) {
            start();
            writeAt(1 + TqxBlockNumber(round % 3), static_cast<uint8_t>(value + 2));
            writeAt(2, static_cast<uint8_t>(value + 3));
            check(round);
            end(round % 8 != 1);
        }
        check(round);
        // Commits mostly, as statements do; every fifth rolls back.
        end(round % 5 != 4);
        check(round);
    }
    trans.Commit();
    for (TqxBlockNumber block = 1; block < 12; ++block)
        EXPECT_EQ(onDisk("/d/a.dat", block), seen(block)) << "block " << block;
}

TEST_F(BufferManager, ASnapshotKeepsItsViewAcrossACommitOfTwoFiles) {
    TqxBaseFile& a = open("/d/a.dat", 8);
    TqxBaseFile& b = open("/d/b.dat", 8);
    TestTransaction snapshot(manager_, false, true, nullptr);
    EXPECT_EQ(read(a, 3, &snapshot), 3);
    TestTransaction writer(manager_, false, false, nullptr);
    write(a, 3, writer, 0xA3);
    write(b, 4, writer, 0xB4);
    writer.Commit();
    EXPECT_EQ(read(a, 3), 0xA3);
    EXPECT_EQ(read(b, 4), 0xB4);
    // The snapshot read only file a, yet keeps its view of b too.
    EXPECT_EQ(read(a, 3, &snapshot), 3);
    EXPECT_EQ(read(b, 4, &snapshot), 4);
    EXPECT_EQ(read(b, 5, &snapshot), 5);
}

TEST_F(BufferManager, AFileRemovedWhileASnapshotRunsTakesTheSnapshotsLinksWithIt) {
    // An unnamed table freed inside a reading transaction: the snapshot that
    // read it ends after the file is gone.
    TqxBaseFile& kept = open("/d/a.dat", 8);
    open("/d/b.dat", 8);
    std::unique_ptr<TqxOverlappedWin32File> gone = std::move(files_.back());
    files_.pop_back();
    {
        TestTransaction snapshot(manager_, false, true, nullptr);
        EXPECT_EQ(read(*gone, 3, &snapshot), 3);
        EXPECT_EQ(read(kept, 2, &snapshot), 2);
        EXPECT_NE(gone->fiSnapShotLinkHead, nullptr);
        manager_.RemoveFile(*gone);
        EXPECT_EQ(gone->fiSnapShotLinkHead, nullptr);
        gone->CloseFile();
        gone.reset();
        TestTransaction writer(manager_, false, false, nullptr);
        write(kept, 2, writer, 0xA2);
        writer.Commit();
        EXPECT_EQ(read(kept, 2, &snapshot), 2);
        EXPECT_NE(snapshot.btFileSnapShotLinksHead, nullptr);
    }
    EXPECT_EQ(kept.fiSnapShotLinkHead, nullptr);
}

TEST_F(BufferManager, AFailSafeCommitSyncsItsFilesAndAPlainOneDoesNot) {
    TqxBaseFile& file = open("/d/a.dat", 8);
    for (bool failSafe : {false, true}) {
        SCOPED_TRACE(failSafe);
        const uint64_t syncs = fs_.Count(TqxpFileOp::DataSync);
        TestTransaction trans(manager_, failSafe, false, nullptr);
        write(file, 6, trans, failSafe ? 0x61 : 0x60);
        trans.Commit();
        EXPECT_EQ(fs_.Count(TqxpFileOp::DataSync) - syncs, failSafe ? 1u : 0u);
        EXPECT_EQ(onDisk("/d/a.dat", 6), failSafe ? 0x61 : 0x60);
    }
}

TEST_F(BufferManager, AFlushThatFailsAfterCommitFailsTheFileKeepsTheJournalAndSetsTheFatalFlag) {
    TqxBaseFile& file = open("/d/a.dat", 8);
    int journaled = 0;
    bool kept = false;
    TestTransaction trans(manager_, false, false, nullptr);
    trans.btJournal = std::make_unique<TestJournal>(journaled, kept);
    write(file, 3, trans, 0x77);
    fs_.FailNth(TqxpFileOp::Write, 1);
    EXPECT_THROW(trans.Commit(), EqxBaseException);
    // Block 3, and block 0 with the commit's LSN.
    EXPECT_EQ(journaled, 2);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(qxEngineFatalError());
    // The unwritten image is gone from the cache, and the file stays failed.
    EXPECT_EQ(manager_.FindBlock(file, 3), nullptr);
    EXPECT_THROW(read(file, 3), EqxBaseException);
    EXPECT_EQ(onDisk("/d/a.dat", 3), 3);
}

TEST_F(BufferManager, CheckStateRefusesACorruptOrDeadlockedTransactionWithItsText) {
    const std::u16string corrupt = u"The transaction was corrupt due to an earlier failure. No "
                                   u"commit took place. You need to rollback this transaction.";
    const std::u16string deadlock =
        u"A deadlock was detected. You need to rollback this transaction.";
    struct Case {
        const char* what;
        std::function<void(TestTransaction&)> mark;
        uint32_t code;
        std::u16string text;
        // Once the nested level is rolled back.
        uint32_t after;
        // Of a new nested level started then (the ended level's object
        // taken again, which keeps none of its marks).
        uint32_t again;
    };
    const Case cases[] = {
        {"nothing", [](TestTransaction&) {}, 0, u"", 0, 0},
        {"failed", [](TestTransaction& t) { t.Failed(); }, qxeCorruptTransaction, corrupt,
         qxeCorruptTransaction, qxeCorruptTransaction},
        {"corrupted", [](TestTransaction& t) { t.MarkCorrupted(); }, qxeCorruptTransaction, corrupt,
         0, 0},
        {"deadlocked", [](TestTransaction& t) { t.MarkDeadlock(); }, qxeDeadlock, deadlock, 0, 0},
        {"both: corruption first",
         [](TestTransaction& t) {
             t.MarkDeadlock();
             t.MarkCorrupted();
         },
         qxeCorruptTransaction, corrupt, 0, 0},
        {"no more nested", [](TestTransaction& t) { t.MarkNoMoreNested(); }, 0, u"", 0, 0},
        // The outer level marks every level nested in it, once in the counts.
        {"outer level, twice",
         [](TestTransaction& t) {
             t.btTransLevelsTail->tlPrev->MarkDeadlock();
             t.btTransLevelsTail->tlPrev->MarkDeadlock();
         },
         qxeDeadlock, deadlock, qxeDeadlock, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t deadlocks = manager_.bmTransDeadlockCount;
        TestTransaction trans(manager_, false, false, nullptr);
        trans.StartNested(false);
        EqxBaseException::qxSetMessage(qxeInvalidFieldName, u"stale");
        c.mark(trans);
        EXPECT_EQ(trans.CheckState(), c.code);
        uint32_t code = 0;
        std::u16string text;
        EqxBaseException::GetLastConvertedException(code, text);
        if (c.code != 0) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(text, c.text);
        }
        EXPECT_LE(manager_.bmTransDeadlockCount - deadlocks, 1u);
        trans.Rollback();
        EXPECT_EQ(trans.CheckState(), c.after);
        trans.StartNested(false);
        const TqxBaseTransactionLevel& level = *trans.btTransLevelsTail;
        EXPECT_EQ(level.tlLevel, 1);
        EXPECT_EQ(level.tlNestingCount, 0);
        EXPECT_FALSE(level.Has(tlsNoMoreNested));
        EXPECT_EQ(trans.CheckState(), c.again);
        trans.StartNested(false);
        EXPECT_EQ(trans.btTransLevelsTail->tlLevel, 2) << "the new level nests another";
        trans.Rollback();
        trans.Rollback();
        EXPECT_EQ(trans.btTransLevelsTail->tlLevel, 0);
    }
}

TEST_F(BufferManager, AWriteThroughFileCommitsItsTransactionWhenItsImagesMustLeaveMemory) {
    TqxBaseFile& file = open("/d/a.dat", 700);
    file.fiAttributes |= qxfaSet(qxfaTransWriteThrough);
    manager_.SetMaxRAM(1);
    const uint32_t target = manager_.MappedTargetPages();

    // At level 0 the transaction commits in write-through mode and goes on.
    TestTransaction trans(manager_, false, false, nullptr);
    write(file, 1, trans, 0xA0);
    EXPECT_EQ(manager_.FindBlock(file, 1)->Image(), nullptr)
        << "the committed image moved into the transaction";
    for (TqxBlockNumber n = 2; n < 400; ++n)
        write(file, n, trans, 0xA0);
    EXPECT_GT(fs_.Count(TqxpFileOp::Write), 0u);
    EXPECT_EQ(onDisk("/d/a.dat", 1), 0xA0) << "written before the transaction's own commit";
    EXPECT_EQ(file.fiTrans, &trans) << "the file stays in its transaction";
    EXPECT_LE(manager_.MappedPages(), target + 1);
    EXPECT_EQ(read(file, 5, &trans), 0xA0);

    // Nested, it may not commit: it is only asked to, and does when the
    // level ends.
    trans.StartNested(false);
    const uint64_t writes = fs_.Count(TqxpFileOp::Write);
    for (TqxBlockNumber n = 400; n < 699; ++n)
        write(file, n, trans, 0xA1);
    EXPECT_TRUE(trans.btWriteThroughCommit);
    EXPECT_EQ(fs_.Count(TqxpFileOp::Write), writes);
    trans.Commit();
    EXPECT_FALSE(trans.btWriteThroughCommit);
    EXPECT_EQ(onDisk("/d/a.dat", 698), 0xA1);
    EXPECT_EQ(file.fiTrans, &trans);
    trans.Commit();
    EXPECT_EQ(file.fiTrans, nullptr);
    for (TqxBlockNumber n : {2u, 399u, 400u, 698u})
        EXPECT_EQ(onDisk("/d/a.dat", n), n < 400 ? 0xA0 : 0xA1) << n;
}

TEST_F(BufferManager, ATransactionLargerThanTheCacheWritesItsSpilledImagesAndGivesThemBack) {
    // Images pushed out to temporary storage are written from there at
    // commit; afterwards the storage holds none of them and the blocks that
    // were out are no longer cached (they are read from the file again).
    manager_.bmTempStore = std::make_unique<TqxChunkedTempStorage>(u"/tmp", fs_);
    TqxBaseFile& file = open("/d/a.dat", 700);
    manager_.SetMaxRAM(1);
    const uint32_t target = manager_.MappedTargetPages();
    TestTransaction trans(manager_, false, false, nullptr);
    for (TqxBlockNumber n = 1; n < 700; ++n)
        write(file, n, trans, static_cast<uint8_t>(n % 7 + 0xB0));
    // The first blocks went out first; changed again, they come back.
    for (TqxBlockNumber n = 1; n < 40; ++n)
        write(file, n, trans, 0xC1);
    ASSERT_GT(manager_.bmTempStore->GetInUse(), 0) << "the transaction outgrew the cache";
    trans.Commit();
    EXPECT_EQ(manager_.bmTempStore->GetInUse(), 0);
    uint32_t cached = 0;
    for (TqxBlockNumber n = 1; n < 700; ++n)
        cached += manager_.FindBlock(file, n) != nullptr;
    EXPECT_LE(cached, target);
    for (TqxBlockNumber n = 1; n < 700; ++n) {
        const uint8_t expected = n < 40 ? 0xC1 : static_cast<uint8_t>(n % 7 + 0xB0);
        ASSERT_EQ(onDisk("/d/a.dat", n), expected) << n;
        ASSERT_EQ(read(file, n), expected) << n;
    }
}

TEST_F(BufferManager, AnotherOpenReusesBlockZeroAndChecksItsPasswords) {
    TqxBaseFile& file = open("/d/a.dat", 4);
    TqxReadOnlyBlock* zero = file.fiBlockZero;
    bool readOnly = true;
    void* image = nullptr;
    TqxReleaseMethod release;
    EXPECT_EQ(manager_.AddFile(file, nullptr, readOnly, image, release, false, {}), 0u);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(file.fiBlockZero, zero);
    release(image);
}

TEST_F(BufferManager, AnotherOpenOfAnEncipheredFileAsksItsCipherForThePasswords) {
    std::string content = testHeader(0, qxbs4k, "Xor");
    qxPutLE32(reinterpret_cast<uint8_t*>(content.data()) + 24, 1);
    content[64] = static_cast<char>('K' ^ 0xFF); // the cipher's key
    fs_.SetContent("/d/x.dat", content);
    auto file = std::make_unique<TqxOverlappedWin32File>(fs_);
    file->fiName = u"/d/x.dat";
    file->fiPath = u"/d/";
    file->OpenFile(omReadWrite, smShared, false, false);
    bool readOnly = true;
    void* image = nullptr;
    TqxReleaseMethod release;
    ASSERT_EQ(manager_.AddFile(*file, nullptr, readOnly, image, release, false, {u"K"}), 0u);
    release(image);
    EXPECT_FALSE(readOnly);
    files_.push_back(std::move(file));
    struct Case {
        TqxPasswordList passwords;
        uint32_t code;
        bool readOnly;
    };
    const Case cases[] = {
        {{u"K"}, 0, false}, {{u"x"}, qxeInvalidPassword, false}, {{u"x", u"!"}, 0, true}};
    for (const Case& c : cases) {
        readOnly = !c.readOnly;
        EXPECT_EQ(
            manager_.AddFile(*files_.back(), nullptr, readOnly, image, release, false, c.passwords),
            c.code);
        if (c.code == 0) {
            EXPECT_EQ(readOnly, c.readOnly);
            release(image);
        }
    }
}

TEST_F(BufferManager, TheStatisticsComeWithTheirCaptionsInOrder) {
    std::vector<std::u16string> captions;
    std::vector<std::u16string> values;
    TqxBufferManager::GetStatsCaptions(captions);
    TqxBufferManager::GetStatsValuesStatic(values);
    const std::vector<std::u16string> own = {u"AWE Edition",
                                             u"Block Cache Available",
                                             u"Block Cache Used",
                                             u"Block Cache Miss",
                                             u"Block Cache Hit ",
                                             u"Block Cache Eviction ",
                                             u"Transactions Commited",
                                             u"Transactions Commited Nested",
                                             u"Transactions Rolledback",
                                             u"Transactions Rolledback Nested",
                                             u"Transactions Deadlocked",
                                             u"Transactions Corrupted",
                                             u"Blocks Read",
                                             u"Blocks Written"};
    ASSERT_GE(captions.size(), own.size());
    EXPECT_EQ(std::vector<std::u16string>(captions.begin(), captions.begin() + 14), own);
    ASSERT_EQ(values.size(), captions.size()) << "the temporary storage's lines follow";
    EXPECT_EQ(values[0], u"No");
    EXPECT_EQ(values[1], u"0 kbyte");
    EXPECT_EQ(values[2], u"0 kbyte");
    for (size_t i = 3; i < 14; ++i)
        EXPECT_EQ(values[i], u"0") << i;

    // Each transaction counter counts its own events.
    TqxBaseFile& file = open("/d/a.dat", 8);
    {
        TestTransaction trans(manager_, false, false, nullptr);
        write(file, 1, trans, 1);
        trans.StartNested(false);
        trans.MarkDeadlock();
        trans.MarkCorrupted();
        trans.Rollback();
        trans.StartNested(false);
        trans.Commit();
        trans.Commit();
        TestTransaction other(manager_, false, false, nullptr);
        other.Rollback();
    }
    values.clear();
    manager_.GetStatsValues(values);
    ASSERT_EQ(values.size(), captions.size());
    for (size_t i = 6; i < 12; ++i)
        EXPECT_EQ(values[i], u"1") << qxUtf16ToUtf8(captions[i]);
    EXPECT_EQ(values[12], u"2") << "block 0 and block 1 read";
    EXPECT_EQ(values[13], u"2") << "block 1 and block 0 written";
}

TEST_F(BufferManager, ScratchBlocksAreFoundByTheirHandles) {
    const TqxScratchBlockHandle handle = manager_.CreateScratchBlock(qxbs8k);
    const TqxScratchBlockHandle other = manager_.CreateScratchBlock(qxbs4k);
    EXPECT_NE(handle.sbhID, other.sbhID);
    void* image = manager_.LockScratchBlock(handle);
    static_cast<uint8_t*>(image)[8191] = 1;
    manager_.UnlockScratchBlock(handle, image);
    manager_.FreeScratchBlock(handle);
    // A freed handle names nothing any more.
    EXPECT_THROW(manager_.LockScratchBlock(handle), std::exception);
    manager_.FreeScratchBlock(other);
}

TEST_F(BufferManager, TwoReadersAndALoaderShareTheCache) {
    TqxBaseFile& file = open("/d/a.dat", 600);
    manager_.SetMaxRAM(1);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    auto reader = [&](uint32_t aSeed) {
        uint32_t n = aSeed;
        while (!done.load()) {
            n = n * 1103515245 + 12345;
            // The loader's blocks are its own, as table locks would make them.
            const TqxBlockNumber block = 1 + (n >> 8) % 299;
            if (read(file, block) != block % 251)
                ++bad;
        }
    };
    std::thread first(reader, 1);
    std::thread second(reader, 2);
    for (TqxBlockNumber block = 300; block < 600; block += 30) {
        TestTransaction trans(manager_, false, false, nullptr);
        write(file, block, trans, 0xEE);
        trans.Commit();
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(onDisk("/d/a.dat", 330), 0xEE);
}

// ---- the LSN of every block a commit writes ----------------------------------------------

// The tables of the crash harness's record workload (fixed-length records
// with simple BLOBs, variable-length records on a heap with segmented
// BLOBs, two B*-tree indices each), on the file double.
class BlockLSN : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        format_ = new TqxTestFormat;
    }
    static void TearDownTestSuite() {
        delete format_;
        qxsrUnregisterClasses();
    }
    static TqxTestFormat* format_;
};

TqxTestFormat* BlockLSN::format_ = nullptr;

std::string signatureText(const uint8_t* aBlock) {
    return std::string(reinterpret_cast<const char*>(aBlock), 4);
}

// Every block a commit changes or creates, data, index, heap, BLOB and
// freed ("DEAD") blocks alike, carries the committing transaction's LSN on
// disk; only a stream block new in the commit carries 0. So do the before
// images in the next commits' journals: each is the block as it was
// committed, with the LSN of the commit that wrote it.
TEST_F(BlockLSN, EveryBlockACommitWritesCarriesItsLSN) {
    using namespace qxse_crash;
    TqxpFaultFileSystem disk;
    // The journals' bytes, as they are when each is removed.
    std::vector<std::string> journals;
    class Keeping final : public TqxpForwardingFileSystem {
    public:
        Keeping(TqxpFaultFileSystem& aDisk, std::vector<std::string>& aJournals)
            : TqxpForwardingFileSystem(aDisk), disk_(aDisk), journals_(aJournals) {}
        void Before(TqxpFileOp aOp, const std::string& aPath) override {
            if (aOp == TqxpFileOp::Remove && aPath.find(".n$2") != std::string::npos)
                journals_.push_back(disk_.Content(aPath));
        }

    private:
        TqxpFaultFileSystem& disk_;
        std::vector<std::string>& journals_;
    } fs(disk, journals);
    for (const auto& [name, content] : RecordWorkload().InitialFiles())
        disk.SetContent("/c/" + name, content);
    Engine engine(fs, "/c");
    RecordWorkload::Tables tables(engine);
    // Each block's bytes as the last commit left them.
    std::map<std::string, std::string> committed;
    for (const char* name : RecordWorkload::kNames)
        committed[name] = disk.Content("/c/" + std::string(name));
    std::set<std::string> kinds;
    uint64_t beforeImages = 0;
    for (uint64_t t = 1; t <= 24; ++t) {
        SCOPED_TRACE(testing::Message() << "transaction " << t);
        const TqxLSN lsn = engine.manager.GetCurrentLSN() + 1;
        journals.clear();
        commit(engine, tables, t, true);
        ASSERT_EQ(engine.manager.GetCurrentLSN(), lsn);
        for (const char* name : RecordWorkload::kNames) {
            SCOPED_TRACE(name);
            const std::string before = committed[name];
            const std::string after = disk.Content("/c/" + std::string(name));
            const FileBlocks blocks(after);
            ASSERT_EQ(blocks.Wrong(), "");
            const size_t bytes = blocks.blockBytes;
            for (uint32_t n = 0; n < blocks.header.usedBlocks; ++n) {
                const size_t at = size_t{n} * bytes;
                const bool existed = at + bytes <= before.size();
                if (existed && before.compare(at, bytes, after, at, bytes) == 0)
                    continue;
                const uint8_t* block = blocks.Block(n);
                const TqxBlockCommonHeader header = TqxBlockCommonHeader::Decode(block);
                const bool newStreamBlock =
                    signatureText(block) == "QXSH" &&
                    (!existed || signatureText(reinterpret_cast<const uint8_t*>(before.data()) +
                                               at) != "QXSH");
                EXPECT_EQ(header.bchLSN, newStreamBlock ? 0 : lsn)
                    << "block " << n << " (" << signatureText(block) << ", "
                    << (existed ? "changed" : "new") << ")";
                kinds.insert(signatureText(block));
            }
            committed[name] = after;
        }
        // A commit's journal holds, of every block it changed that was
        // there before, the image the last commit left, its LSN with it.
        ASSERT_EQ(journals.size(), 1u);
        const std::string& journal = journals[0];
        for (size_t at = qxJournalHeaderSize; at + qxJournalRecordHeaderSize <= journal.size();) {
            const auto* record = reinterpret_cast<const uint8_t*>(journal.data()) + at;
            const uint32_t number = qxGetLE32(record + 4);
            const size_t bytes = qxBlockSizeBytes(static_cast<TqxBlockSize>(record[8]));
            const std::string name(reinterpret_cast<const char*>(record) + 13, record[12]);
            const std::string image = journal.substr(at + qxJournalRecordHeaderSize, bytes);
            at += qxJournalRecordHeaderSize + bytes;
            ASSERT_EQ(record[9], qxJournalBeforeImage);
            const std::string bare = name.substr(name.rfind('/') + 1);
            ASSERT_TRUE(committed.count(bare)) << name;
            // What the earlier commits left, read from the table before this one.
            const TqxLSN kept = static_cast<TqxLSN>(
                qxGetLE64(reinterpret_cast<const uint8_t*>(image.data()) + 8));
            const bool stream = image.compare(0, 4, "QXSH") == 0;
            EXPECT_TRUE(kept > 0 || stream)
                << bare << " block " << number << " (" << image.substr(0, 4)
                << ") has a before image with LSN 0";
            EXPECT_LT(kept, lsn);
            ++beforeImages;
        }
    }
    // The commits made and changed blocks of every kind, and their journals
    // kept before images.
    uint8_t indexSignature[4];
    qxPutLE32(indexSignature, qxIndexBlockSignature);
    const std::string index = signatureText(indexSignature);
    for (const std::string& kind : {std::string("QX!2"), std::string("QXDH"), index,
                                    std::string("QXHD"), std::string("QXBH"), std::string("DEAD")})
        EXPECT_TRUE(kinds.count(kind)) << kind;
    EXPECT_GT(beforeImages, 0u);
}

} // namespace qxsrBufferManager_test

/*
 * Runs views and header accesses against a buffer manager and a table file on a test file system
 * whose stored bytes can be read and replaced. A test typically allocates or frees blocks through
 * a writable header access, lets that access go, and then commits or rolls back. It compares what
 * the transaction sees, what other readers see and what lies on disk. Reopening the file drops the
 * cached state, so later reads show what was really stored.
 */
#include "engine/storage/blocks/qxsrBlockAccess.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/blocks/qxsrFileHeaders.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"

// Views and header accesses on the block cache: block 0, its free lists,
// header sections and sub-headers change inside block transactions, reach the
// disk with the commit and vanish with a rollback.

namespace qxsrBlockAccess_test {

using Fixed = TqxFileHeaderFixed;

// A typed null: a bare nullptr would be ambiguous between the two ValidBlock overloads, one taking
// a transaction and the other a header access.
TqxBaseTransaction* const kNoTrans = nullptr;

// Holds one table file at a time. After create or reopen the file is open and views_[0] is its
// root view, with nested views appended behind it. The helper create expects no file to be open,
// while reopen closes the current one itself.
class TableOnTheCache : public testing::Test {
protected:
    void SetUp() override { qxsrRegisterClasses(); }
    void TearDown() override {
        close();
        qxsrUnregisterClasses();
    }

    // A new "QX!2" table file "/d/t.dat" of aSize blocks, its header
    // committed.
    void create(TqxBlockSize aSize = qxbs4k) {
        file_ = std::make_unique<TqxOverlappedWin32File>(fs_);
        file_->fiName = u"/d/t.dat";
        file_->fiPath = u"/d/";
        // Set by hand, because this path makes no AddFile call as reopen does.
        file_->fiBufMgr = &manager_;
        file_->fiBlockSize = aSize;
        file_->OpenFile(omReadWrite, smExclusive, true, false);
        TqxTestTransaction trans(manager_, false, false, nullptr);
        ASSERT_EQ(file_->AddHeader(&trans, {}, qxHeaderSignature2x), 0u);
        trans.Commit();
        views_.push_back(std::make_unique<TqxBlockAccess>(*file_, 0, u"t", nullptr));
    }
    // The file opened again from the disk into the cache.
    void reopen() {
        close();
        file_ = std::make_unique<TqxOverlappedWin32File>(fs_);
        file_->fiName = u"/d/t.dat";
        file_->fiPath = u"/d/";
        file_->OpenFile(omReadWrite, smExclusive, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        ASSERT_EQ(manager_.AddFile(*file_, nullptr, readOnly, image, release, false, {}), 0u);
        // AddFile hands back an image with a hold on it. The helper needs neither, and ends the
        // hold at once.
        release(image);
        views_.push_back(std::make_unique<TqxBlockAccess>(*file_, 0, u"t", nullptr));
    }
    void close() {
        // The views point to the file, so they go first; then the manager forgets the file, and
        // only then is it closed and freed. With no file open this does nothing, so a second close
        // is harmless.
        views_.clear();
        if (file_) {
            manager_.RemoveFile(*file_);
            file_->CloseFile();
            file_.reset();
        }
    }
    TqxBlockAccess& root() { return *views_[0]; }
    // The view of nested table aID.
    TqxBlockAccess& nested(int32_t aID) {
        // Each call makes a new view whose header block is not resolved yet. The reference stays
        // good when views_ grows, because the vector moves only the owning pointers.
        views_.push_back(std::make_unique<TqxBlockAccess>(*file_, aID, u"n", &root()));
        return *views_.back();
    }
    // A new block of owner aID with aFill at offset 100; answers its number.
    TqxBlockNumber allocate(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction& aTrans,
                            int32_t aID, uint8_t aFill) {
        TqxReleaseMethod release;
        void* image = aHeader.GetNewBlock(&aTrans, aID, release);
        auto* bytes = static_cast<uint8_t*>(image);
        // A new block arrives with zeros in place of a signature, so the user of the block has to
        // write one.
        qxPutLE32(bytes, qxSignatureValue("QXDH"));
        bytes[100] = aFill;
        // The number is known only from the block's own common header, and it must be read before
        // the hold ends.
        const TqxBlockNumber n = TqxBlockCommonHeader::Decode(bytes).bchThisBlock;
        release(image);
        return n;
    }
    // Byte aOffset of block aBlock as aTrans sees it through the root view,
    // checked against owner aID.
    uint8_t read(TqxBlockNumber aBlock, int32_t aID, TqxBaseTransaction* aTrans = nullptr,
                 uint32_t aOffset = 100) {
        TqxReleaseMethod release;
        // When the owner check fails this throws with the hold already ended, so the tests can
        // call read for refused blocks without leaving anything held.
        void* image = root().GetBlock(aTrans, aBlock, release, false, aID);
        const uint8_t value = static_cast<uint8_t*>(image)[aOffset];
        release(image);
        return value;
    }
    std::string disk() const { return fs_.Content("/d/t.dat"); }
    // Bytes of block aBlock on disk, blocks of aBlockBytes.
    const uint8_t* onDisk(const std::string& aDisk, TqxBlockNumber aBlock,
                          uint32_t aBlockBytes = 4096) const {
        // The pointer leads into aDisk, so the caller must keep that string alive. The offset is
        // computed in 64 bits: block 2 of 4096 bytes starts at 8192.
        return reinterpret_cast<const uint8_t*>(aDisk.data()) + uint64_t{aBlock} * aBlockBytes;
    }

    // Members are destroyed in reverse order, so the file system outlives the manager, the file
    // and the views that use it.
    TqxpFaultFileSystem fs_;
    TqxBufferManager manager_{u"/tmp"};
    std::unique_ptr<TqxOverlappedWin32File> file_;
    std::vector<std::unique_ptr<TqxBlockAccess>> views_;
};

TEST_F(TableOnTheCache, AFileWrittenAndReopenedHasEveryBlockAtItsNumberTimesTheBlockSize) {
    for (TqxBlockSize size : {qxbs4k, qxbs16k}) {
        SCOPED_TRACE(size);
        // On the second pass the file of the first size still exists, and create has to start from
        // a new one.
        if (fs_.Exists("/d/t.dat"))
            fs_.Remove("/d/t.dat");
        create(size);
        const uint32_t bytes = qxBlockSizeBytes(size);
        // For 4096-byte blocks U is 4092, for 16384-byte blocks 16380; the last four bytes hold
        // the owner ID.
        EXPECT_EQ(file_->fiBlockSizeBytes, bytes - 4) << "U: the owner ID closes every block";
        {
            TqxTestTransaction trans(manager_, false, false, nullptr);
            auto header = root().HeaderAccess(&trans, true);
            // Only block 0 is in use in a new file and nothing is on the free list, so the numbers
            // come out as 1 to 6 in order.
            for (uint8_t n = 1; n <= 6; ++n)
                EXPECT_EQ(allocate(*header, trans, 1, static_cast<uint8_t>(0x40 + n)), n);
            // The hold on block 0 ends before the commit.
            header.reset();
            trans.Commit();
        }
        const std::string content = disk();
        ASSERT_EQ(content.size() % bytes, 0u);
        // Block 0 and six data blocks make seven, at least 28672 bytes with 4096-byte blocks. The
        // file may be longer, but only by whole blocks.
        ASSERT_GE(content.size(), 7u * bytes);
        for (TqxBlockNumber n = 0; n <= 6; ++n) {
            SCOPED_TRACE(n);
            const uint8_t* block = onDisk(content, n, bytes);
            EXPECT_EQ(TqxBlockCommonHeader::Decode(block).bchThisBlock, n);
            if (n > 0) {
                EXPECT_EQ(block[100], 0x40 + n);
                EXPECT_EQ(qxGetLE32(block + bytes - 4), 1u) << "the owner ID at U";
            }
        }
        reopen();
        // The helper reopen sets no block size on the new file object, so this value must have
        // come from the stored header.
        EXPECT_EQ(file_->fiBlockSize, size);
        EXPECT_EQ(file_->fiBlockSizeBytes, bytes - 4);
        EXPECT_EQ(file_->PhysicalBlockCount(), content.size() / bytes);
        for (TqxBlockNumber n = 1; n <= 6; ++n)
            EXPECT_EQ(read(n, 1), 0x40 + n);
        close();
    }
}

TEST_F(TableOnTheCache, AFreedBlockReachesTheDiskAsADeadImageAndComesBackAsZeros) {
    create();
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        auto header = root().HeaderAccess(&trans, true);
        for (uint8_t n = 1; n <= 3; ++n)
            allocate(*header, trans, 7, n);
        header.reset();
        trans.Commit();
    }
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        // The temporary header access is gone when this statement ends, so block 0 is not held
        // during the reads and the commit below.
        root().HeaderAccess(&trans, true)->DeleteBlock(&trans, 2);
        // A freed block belongs to owner 0, so the transaction has to ask with 0, while a reader
        // without a transaction still passes with the old owner 7.
        EXPECT_EQ(read(2, 0, &trans), 0) << "freed: zeros inside the transaction";
        EXPECT_EQ(read(2, 7), 2) << "others still see the committed image";
        trans.Commit();
    }
    const std::string content = disk();
    const uint8_t* dead = onDisk(content, 2);
    EXPECT_EQ(qxGetLE32(dead), qxDeadBlockSignature);
    EXPECT_EQ(qxGetLE32(dead + 4092), 0u) << "owner ID 0";
    EXPECT_EQ(dead[100], 2) << "the rest of the block is left as it was";
    const Fixed h = Fixed::Decode(onDisk(content, 0));
    EXPECT_EQ(h.freeCount, 1u);
    EXPECT_EQ(h.freeStack[0], 2u);

    // The freed number is handed out again as a zero block, though its
    // "DEAD" image is still cached.
    ASSERT_NE(manager_.FindBlock(*file_, 2), nullptr);
    TqxTestTransaction trans(manager_, false, false, nullptr);
    auto header = root().HeaderAccess(&trans, true);
    TqxReleaseMethod release;
    // Called directly and not through allocate, which would write a signature and a fill byte and
    // hide the zeros being tested.
    void* image = header->GetNewBlock(&trans, 9, release);
    const auto* bytes = static_cast<const uint8_t*>(image);
    EXPECT_EQ(TqxBlockCommonHeader::Decode(bytes).bchThisBlock, 2u);
    EXPECT_EQ(qxGetLE32(bytes), 0u);
    EXPECT_EQ(bytes[100], 0);
    EXPECT_EQ(qxGetLE32(bytes + 4092), 9u);
    release(image);
    header.reset();
    trans.Rollback();
}

// A cached committed image is checked once for an owner, not at every
// visit: what it was checked for must not let another owner, a block damaged
// on disk or an image changed since through.
TEST_F(TableOnTheCache, ABlockCheckedOnceIsStillRefusedToAnotherOwnerAndAfterItChanges) {
    create();
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        auto header = root().HeaderAccess(&trans, true);
        for (uint8_t n = 1; n <= 3; ++n)
            allocate(*header, trans, 7, n);
        header.reset();
        trans.Commit();
    }
    // Block 3 on disk carries the number 2: damaged where nothing reads it yet.
    std::string content = disk();
    // Block 3 starts at byte 12288, and its number is stored four bytes further on, at 12292.
    qxPutLE32(reinterpret_cast<uint8_t*>(content.data()) + 3 * 4096 + 4, 2);
    // The file is closed before its content is replaced, so the cache holds nothing of the old
    // bytes. The close inside reopen then finds no file and does nothing.
    close();
    fs_.SetContent("/d/t.dat", content);
    reopen();
    struct Case {
        const char* what;
        TqxBlockNumber block;
        int32_t owner;
        uint32_t code;
    };
    // The order matters, because the cases share one cache: each repeated read meets an image that
    // an earlier case has already passed or refused. Code 0 stands for a read that succeeds.
    const Case cases[] = {
        {"the owner, read from disk", 1, 7, 0},
        {"the owner again, checked before", 1, 7, 0},
        {"another owner after the owner passed", 1, 8, qxeCorruptFile},
        {"the owner once more", 1, 7, 0},
        {"a block carrying another number", 3, 7, qxeCorruptFile},
        {"the same damaged block again", 3, 7, qxeCorruptFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf([&] { read(c.block, c.owner); }), c.code);
    }
    // Block 2 freed and handed to owner 9: its new committed image answers
    // to 9 only, though the old one had passed for 7.
    EXPECT_EQ(read(2, 7), 2);
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        auto header = root().HeaderAccess(&trans, true);
        header->DeleteBlock(&trans, 2);
        // The number just freed is taken from the free list before the file grows, so the same
        // block 2 changes its owner within one transaction.
        EXPECT_EQ(allocate(*header, trans, 9, 0x22), 2u);
        header.reset();
        EXPECT_EQ(codeOf([&] { read(2, 7, &trans); }), qxeCorruptFile) << "the transaction's image";
        EXPECT_EQ(read(2, 7), 2) << "others still see the committed image";
        trans.Commit();
    }
    EXPECT_EQ(codeOf([&] { read(2, 7); }), qxeCorruptFile);
    EXPECT_EQ(read(2, 9), 0x22);
}

TEST_F(TableOnTheCache, BlockZeroSectionsAndSubHeadersCommitWithTheirTransaction) {
    create();
    auto snapshot = std::make_unique<TqxTestTransaction>(manager_, false, true, nullptr);
    // This read also ties the snapshot to the file while one block is in use. Without it the
    // ValidBlock check after the commit would have no older count to find.
    EXPECT_EQ(read(0, 0, snapshot.get(), 32), 1) << "the snapshot reads block 0: one block used";
    TqxBlockNumber data = 0;
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        auto header = root().HeaderAccess(&trans, true);
        const uint16_t record = header->RegisterHeaderSection("Record", 8, true, false);
        qxPutLE32(header->Header() + record, 0xC0FFEE);
        data = allocate(*header, trans, 1, 0x11);
        // The new block is number 1. The writer's count is now 2, so 1 is below it, while the
        // committed count is still 1 and excludes it.
        EXPECT_TRUE(root().ValidBlock(data, &trans)) << "the writer sees its new block";
        EXPECT_FALSE(root().ValidBlock(data, kNoTrans));
        header.reset();
        // A nested table's sections live in its own sub-header block.
        auto sub = nested(5).HeaderAccess(&trans, true);
        const uint16_t blob = sub->RegisterHeaderSection("Blob", 4, true, false);
        qxPutLE32(sub->Header() + blob, 0xB10B);
        sub.reset();
        trans.Commit();
    }
    EXPECT_TRUE(root().ValidBlock(data, kNoTrans));
    EXPECT_FALSE(root().ValidBlock(data, snapshot.get()))
        << "the snapshot keeps its used-block count";
    EXPECT_FALSE(root().ValidBlock(0, kNoTrans));
    // The snapshot ends before reopen takes the file away from the manager.
    snapshot.reset();

    reopen();
    auto header = root().HeaderAccess(nullptr, false);
    // Added as "Record" and looked up as "record": section names are found regardless of case.
    EXPECT_EQ(
        qxGetLE32(header->Header() + header->RegisterHeaderSection("record", 8, false, false)),
        0xC0FFEEu);
    EXPECT_EQ(header->GetUsedBlocks(), 3u) << "block 0, the data block, the sub-header block";
    header.reset();
    EXPECT_EQ(read(data, 1), 0x11);
    auto sub = nested(5).HeaderAccess(nullptr, false);
    // The view made by nested(5) is the last in views_, and opening its header access has filled
    // in the number of its sub-header block.
    EXPECT_NE(views_.back()->baHeaderBlock, 0u);
    EXPECT_EQ(qxGetLE32(sub->Header() + sub->RegisterHeaderSection("Blob", 4, false, false)),
              0xB10Bu);
    sub.reset();
    EXPECT_EQ(codeOf([&] { nested(6).HeaderAccess(nullptr, false); }), qxeCorruptHeader)
        << "a nested table without its sub-header, no transaction";
}

TEST_F(TableOnTheCache, ARolledBackTransactionLeavesBlockZeroAndTheDiskAsTheyWere) {
    create();
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        auto header = root().HeaderAccess(&trans, true);
        allocate(*header, trans, 1, 1);
        allocate(*header, trans, 1, 2);
        header.reset();
        trans.Commit();
    }
    const std::string before = disk();
    // A copy of block 0 as committed, taken before the transaction below changes its sections,
    // free list and counts.
    std::string committed(4096, '\0');
    {
        auto header = root().HeaderAccess(nullptr, false);
        std::memcpy(committed.data(), header->Header(), 4096);
    }
    // Counted after the setup has committed, so any later write would come from the transaction
    // that is rolled back.
    const uint64_t writes = fs_.Count(TqxpFileOp::Write);

    TqxTestTransaction trans(manager_, false, false, nullptr);
    auto header = root().HeaderAccess(&trans, true);
    header->RegisterHeaderSection("Indices", 16, true, false);
    header->DeleteBlock(&trans, 1);
    const TqxBlockNumber fresh = allocate(*header, trans, 1, 3);
    EXPECT_EQ(fresh, 1u) << "the freed number comes back first";
    const TqxBlockNumber added = allocate(*header, trans, 1, 4);
    EXPECT_EQ(added, 3u);
    header.reset();
    nested(4).HeaderAccess(&trans, true).reset();
    // Blocks 0 to 2 were in use. Number 1 was freed and reused, block 3 was added, and the
    // sub-header of nested table 4 took block 4, which makes five.
    EXPECT_EQ(file_->fiTransUsedBlocks, 5u);
    // A nested level rolled back restores the count its parent saw.
    trans.StartNested(false);
    // The free list is empty again, so the nested level has to add block 5 and the count goes to
    // 6.
    allocate(*root().HeaderAccess(&trans, true), trans, 1, 5);
    EXPECT_EQ(file_->fiTransUsedBlocks, 6u);
    // Ends only the nested level, leaving the outer transaction open with its own changes. The
    // second Rollback ends that one too.
    trans.Rollback();
    EXPECT_EQ(file_->fiTransUsedBlocks, 5u);
    trans.Rollback();

    EXPECT_EQ(file_->fiTrans, nullptr);
    EXPECT_EQ(manager_.FindBlock(*file_, added), nullptr) << "a new block rolled back disappears";
    {
        auto again = root().HeaderAccess(nullptr, false);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->Header()), 4096), committed);
        EXPECT_EQ(codeOf([&] { again->RegisterHeaderSection("Indices", 16, false, false); }),
                  qxeObjectNotFound);
    }
    // Block 1 was freed and refilled with 3 in the transaction, yet its committed image still
    // answers to owner 1 with the first fill.
    EXPECT_EQ(read(1, 1), 1);
    EXPECT_EQ(fs_.Count(TqxpFileOp::Write), writes);
    EXPECT_EQ(disk(), before);
}

} // namespace qxsrBlockAccess_test

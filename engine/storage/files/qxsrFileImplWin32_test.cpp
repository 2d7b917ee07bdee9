/*
 * Checks table files from opening through growth, flushing, damage and sharing to closing. The
 * first fixture runs on a file system double that records each operation and can fail one on
 * demand or lose power; the second uses real files in a temporary folder, where descriptor locks
 * and name lookup are the platform's own. The flush tests share one path: blocks are queued with
 * WriteBlock or a commit, PrepareFlushFile grows the file, FlushFile writes, and the recorded
 * events or the bytes on disk are then compared. Races are made repeatable by hooking pwritev, so
 * that a second commit runs while the first flush is inside its write. Files borrow the buffer
 * manager and the file system, so they have to be closed and gone before those two.
 */
#include "engine/storage/files/qxsrFileImplWin32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/text/qxllText.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpPosixFiles.h"

namespace qxsrFileImplWin32_test {

// The code and text of the engine exception run raises.
std::pair<uint32_t, std::u16string> errorOf(const std::function<void()>& aRun) {
    // Only engine exceptions are turned into a pair; an exception of another type leaves this
    // function and fails the test that called it.
    try {
        aRun();
    } catch (const EqxBaseException& e) {
        // A code raised alone carries its own message.
        const std::u16string text = e.GetErrorString();
        return {e.GetErrorCode(), text.empty() ? qxErrorCodeMessage(e.GetErrorCode()) : text};
    }
    // Code 0 makes a missing failure visible: a test that expected an error sees both halves of
    // the pair differ instead of passing by accident.
    return {0, u"no error"};
}

// Each test gets a fresh fs_ and manager_, so recorded events, file contents and block counts
// start anew; only the test format is shared by the whole suite.
class TableFiles : public testing::Test {
protected:
    // The suite owns this object through a raw pointer: it is made once before the first test and
    // deleted after the last, so no test may delete or replace it.
    static void SetUpTestSuite() { format_ = new TqxTestFormat; }
    static void TearDownTestSuite() { delete format_; }

    // A table file "/d/t.dat" on the double, not open, with the test format's
    // factory over a zero header.
    std::unique_ptr<TqxOverlappedWin32File> newFile(const std::u16string& aName = u"/d/t.dat") {
        auto file = std::make_unique<TqxOverlappedWin32File>(fs_);
        file->fiName = aName;
        file->fiPath = u"/d/";
        // A borrowed pointer: the file must be destroyed before the fixture's manager_, which
        // holds as long as tests keep their files in local variables.
        file->fiBufMgr = &manager_;
        std::string header = testHeader(30000);
        // The factory is installed by hand because most tests never read a header. Tests that do
        // exercise ReadHeader or AddHeader reset it first, so that they see the one made there.
        file->fiHeaderAccessFactory = TqxBaseFileHeaderAccessFactory::CreateFactory(
            kTestSignature, reinterpret_cast<uint8_t*>(header.data()), *file);
        return file;
    }
    // The block numbers written to the file, in order.
    std::vector<uint64_t> writtenBlocks() const {
        // One entry stands for one write call, named by its first block: a gathered write of
        // blocks 1 and 2 starts at offset 4096 and appears only as 1. Failed writes are left out.
        // The division assumes 4 KB blocks.
        std::vector<uint64_t> blocks;
        for (const auto& e : fs_.Events())
            if (e.op == TqxpFileOp::Write && !e.failed)
                blocks.push_back(e.offset / 4096);
        return blocks;
    }

    static TqxTestFormat* format_;
    // Declared before manager_ and therefore destroyed after it, since members go in reverse
    // order.
    TqxpFaultFileSystem fs_;
    TqxBufferManager manager_{u"/tmp"};
};

TqxTestFormat* TableFiles::format_ = nullptr;

TEST(TableFileGrowth, GrowsInStepsOfATenthOnceBeyondItsInitialSizeAndNeverPastTheLimit) {
    struct Case {
        uint64_t highest;
        uint32_t initial;
        uint32_t grow;
        uint32_t maxBlocks;
        uint64_t blocks;
    };
    // The uncapped results are the smallest whole number of steps that holds the highest block.
    // For 5000 the step is 500 and 5001 blocks are needed, so 11 steps give 5500; for 20 the step
    // is max(8, 2) = 8 and three steps give 24. For 524000 the step is 52400, and 11 steps would
    // give 576400, which the limit cuts to 524287.
    const Case cases[] = {
        {3, 1, 1, 0, 4},                         // a new file: never shorter than 4 blocks
        {5000, 1, 1, 0, 5500},                   // 10 % of 5000
        {100, 100, 1, 0, 101},                   // up to the initial size one block at a time
        {20, 1, 8, 0, 24},                       // the grow size beats 10 %
        {4294967293u, 1, 1, 0, qxMaxBlockCount}, // 11 steps of 429496729 would pass 2^32
        {524000, 1, 1, 524287, 524287},          // the volume's limit
        {524287, 1, 1, 524287, 524288}, // beyond it block 524287 still fits; the system refuses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highest);
        EXPECT_EQ(TqxBaseWin32File::GrownBlockCount(c.highest, c.initial, c.grow, c.maxBlocks),
                  c.blocks);
    }
}

TEST_F(TableFiles, ACommitWritesOneSortedPassAfterGrowingAndBlockZeroLast) {
    // Eight blocks, 0 to 7, so that of the blocks queued below only block 9 lies beyond the end
    // and forces the file to grow.
    fs_.SetContent("/d/t.dat", std::string(8 * 4096, '\0'));
    auto file = newFile();
    file->OpenFile(omReadWrite, smShared, false, false);
    std::vector<std::unique_ptr<TqxReadOnlyBlock>> blocks;
    // The order is deliberately unsorted, with block 0 first, so that the order seen on disk can
    // only come from the flush.
    for (TqxBlockNumber n : {0u, 7u, 2u, 5u, 1u, 9u}) {
        blocks.push_back(testBlock(manager_, *file, n, static_cast<uint8_t>(n)));
        file->WriteBlock(*blocks.back());
    }
    // Block 5 again in the same commit.
    file->WriteBlock(*blocks[3]);
    // Drops the events of opening, so that the positions and counts checked below belong to the
    // flush alone.
    fs_.ClearEvents();
    // This call sets the new end of the file, and FlushFile then writes inside it. The growth case
    // of a later test shows that a refused size is raised from here, before a block is written.
    file->PrepareFlushFile();
    file->FlushFile(true, nullptr);

    // New block 9 first, then 5 (once) and 7, then 1 and 2 (neighbours: one
    // write of two blocks), block 0 last.
    EXPECT_EQ(writtenBlocks(), (std::vector<uint64_t>{9, 5, 7, 1, 0}));
    // Size queries are filtered out because how often the flush asks for the size is not part of
    // the promise; the resize before the writes and the sync after them are.
    std::vector<TqxpFileOp> ops;
    for (const auto& e : fs_.Events())
        if (e.op != TqxpFileOp::Size)
            ops.push_back(e.op);
    using Op = TqxpFileOp;
    EXPECT_EQ(ops, (std::vector<Op>{Op::Resize, Op::Write, Op::Write, Op::Write, Op::Write,
                                    Op::Write, Op::DataSync}));
    // The write at offset 4096 carries blocks 1 and 2, hence 8192 bytes; the others carry a single
    // block.
    for (const auto& e : fs_.Events()) {
        if (e.op == TqxpFileOp::Write) {
            EXPECT_EQ(e.size, e.offset == 4096 ? 8192u : 4096u) << e.offset;
        }
    }
    // Event 0 is the size query and event 1 the resize, whose offset is the new end: block 9 needs
    // 10 blocks, or 40960 bytes.
    EXPECT_EQ(fs_.Events().at(1).offset, 10u * 4096) << "grown to 10 blocks";
    EXPECT_TRUE(file->dfiWriteRequest.empty());
    for (const auto& block : blocks)
        EXPECT_FALSE(block->robUnwritten);
    // Seven calls of WriteBlock but six different blocks: block 5, queued twice, is written and
    // counted once.
    EXPECT_EQ(manager_.bmBlocksWritten.load(), 6u);
    const std::string content = fs_.Content("/d/t.dat");
    // Byte 100 is where these tests look for the value handed to testBlock, here the block's own
    // number.
    EXPECT_EQ(static_cast<uint8_t>(content[9 * 4096 + 100]), 9);

    // Without fail-safe the system flushes when it likes.
    auto again = testBlock(manager_, *file, 3, 3);
    file->WriteBlock(*again);
    file->PrepareFlushFile();
    file->FlushFile(false, nullptr);
    // The events were not cleared again, so the single sync counted here is that of the first,
    // fail-safe flush; the second flush added none.
    EXPECT_EQ(fs_.Count(TqxpFileOp::DataSync), 1u);
    file->CloseFile();
}

TEST_F(TableFiles, ALongRunOfBlocksIsWrittenInPiecesOfAtMostTheRunLimit) {
    // Blocks 0-70, queued from the last: the long runs go out in writes of
    // at most kWriteRunBytes each, and every block lands.
    constexpr uint32_t kBlocks = 71;
    // 256 KB in blocks of 4 KB is 64 blocks. Besides block 0, which goes last, 70 consecutive
    // blocks wait, more than one write may take.
    constexpr uint32_t kPerWrite = TqxBaseWin32File::kWriteRunBytes / 4096;
    fs_.SetContent("/d/t.dat", std::string(kBlocks * 4096, '\0'));
    auto file = newFile();
    file->OpenFile(omReadWrite, smShared, false, false);
    std::vector<std::unique_ptr<TqxReadOnlyBlock>> blocks;
    // The test happens before the decrement, so the body sees 70 down to 0 and the unsigned
    // counter never wraps inside it. The fill value n + 1 keeps a written block distinct from the
    // zeros already in the file.
    for (TqxBlockNumber n = kBlocks; n-- > 0;) {
        blocks.push_back(testBlock(manager_, *file, n, static_cast<uint8_t>(n + 1)));
        file->WriteBlock(*blocks.back());
    }
    fs_.ClearEvents();
    file->PrepareFlushFile();
    file->FlushFile(false, nullptr);

    // Each block once, in writes of consecutive blocks that gather up to
    // the limit and no further.
    std::vector<int> times(kBlocks, 0);
    uint64_t largest = 0;
    for (const auto& e : fs_.Events()) {
        if (e.op != TqxpFileOp::Write)
            continue;
        largest = std::max<uint64_t>(largest, e.size / 4096);
        // A write of several blocks counts for each block it covers. The at() call throws if a
        // write should reach past the last block, instead of touching memory outside the vector.
        for (uint64_t n = e.offset / 4096; n < (e.offset + e.size) / 4096; ++n)
            ++times.at(n);
    }
    // Equality checks both directions: a larger write would break the limit, and a smaller maximum
    // would mean that the run was split more than needed.
    EXPECT_EQ(largest, kPerWrite);
    // Exactly one write per block: a 0 would be a lost block, a 2 a block written by two
    // overlapping pieces.
    EXPECT_EQ(times, std::vector<int>(kBlocks, 1));
    EXPECT_EQ(manager_.bmBlocksWritten.load(), kBlocks);
    const std::string content = fs_.Content("/d/t.dat");
    for (uint32_t n = 1; n < kBlocks; ++n)
        EXPECT_EQ(static_cast<uint8_t>(content[n * 4096 + 100]), n + 1) << n;
    for (const auto& block : blocks)
        EXPECT_FALSE(block->robUnwritten);
    file->CloseFile();
}

TEST_F(TableFiles, ANewFileGrowsToFourBlocksAndALargeOneByATenth) {
    struct Case {
        uint32_t blocksBefore;
        TqxBlockNumber written;
        uint64_t blocksAfter;
    };
    // An empty file jumps to four blocks even for block 0. Block 500 needs 501 blocks, and with a
    // step of 500 / 10 = 50 the next multiple is 550. Block 499 is the last one that already fits,
    // so nothing grows.
    const Case cases[] = {{0, 0, 4}, {500, 500, 550}, {500, 499, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocksBefore);
        // The cast makes the product a size_t, so a larger case could not overflow 32 bits.
        fs_.SetContent("/d/t.dat", std::string(size_t{c.blocksBefore} * 4096, '\0'));
        auto file = newFile();
        file->OpenFile(omReadWrite, smExclusive, false, false);
        auto block = testBlock(manager_, *file, c.written, 1);
        file->WriteBlock(*block);
        file->PrepareFlushFile();
        file->FlushFile(false, nullptr);
        EXPECT_EQ(file->FileSize(), static_cast<int64_t>(c.blocksAfter * 4096));
        file->CloseFile();
    }
}

TEST_F(TableFiles, OnlyAFileWrittenThroughKeepsAnUnflushedCommitThroughAPowerLoss) {
    for (bool writeThrough : {false, true}) {
        SCOPED_TRACE(writeThrough);
        // Set anew for each pass, because the loss of power in the pass before also decides what
        // the double's file holds.
        fs_.SetContent("/d/t.dat", std::string(4 * 4096, '\0'));
        auto file = newFile();
        file->OpenFile(omReadWrite, smExclusive, false, writeThrough);
        auto block = testBlock(manager_, *file, 1, 0x77);
        file->WriteBlock(*block);
        file->PrepareFlushFile();
        // Not fail-safe, so no sync follows the write. What survives the loss of power then
        // depends only on how the file was opened.
        file->FlushFile(false, nullptr);
        fs_.PowerLoss();
        EXPECT_EQ(static_cast<uint8_t>(fs_.Content("/d/t.dat")[4096 + 100]),
                  writeThrough ? 0x77 : 0);
        // The descriptor did not survive either.
        EXPECT_EQ(errorOf([&] { file->CloseFile(); }),
                  std::make_pair(qxeFileNotClosed,
                                 std::u16string(u"INTERNAL: File could not be closed [t.dat, "
                                                u"error 5, Input/output error]")));
        // A close that raises still leaves the object closed; its owner must not try to close it a
        // second time.
        EXPECT_FALSE(file->FileIsOpen());
    }
}

TEST_F(TableFiles, InjectedIOErrorsGiveTheirTextsAndAFailedFlushLeavesTheFileFailed) {
    struct Case {
        const char* what;
        TqxpFileOp op;
        int error;
        bool failSafe;
        uint32_t code;
        const char16_t* text;
    };
    // The flush case has to be fail-safe, because only then does a sync happen that can fail. Both
    // of its writes succeed, yet the file ends up as failed as after the refused write.
    const Case cases[] = {
        {"write", TqxpFileOp::Write, ENOSPC, false, qxeWriteFailure,
         u"INTERNAL: Error when writing to file [t.dat, error 28, No space left on device]"},
        {"flush", TqxpFileOp::DataSync, EIO, true, qxeWriteFailure,
         u"INTERNAL: Error when flushing file [t.dat, error 5, Input/output error]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs_.SetContent("/d/t.dat", std::string(4 * 4096, '\0'));
        auto file = newFile();
        file->OpenFile(omReadWrite, smExclusive, false, false);
        auto zero = testBlock(manager_, *file, 0, 1);
        auto one = testBlock(manager_, *file, 1, 1);
        file->WriteBlock(*one);
        file->WriteBlock(*zero);
        file->PrepareFlushFile();
        // Armed after PrepareFlushFile, so that the first matching operation is one that FlushFile
        // itself performs.
        fs_.FailNth(c.op, 1, c.error);
        const auto failure = errorOf([&] { file->FlushFile(c.failSafe, nullptr); });
        EXPECT_EQ(failure, std::make_pair(c.code, std::u16string(c.text)));
        EXPECT_TRUE(file->IsFailed());
        // Every later operation raises the same error until the file is reopened.
        char byte;
        // No read was made to fail, so the disk would serve this one; the error can only be the
        // one kept from the flush. Code and text are compared with the first failure, not merely
        // checked for being some error.
        EXPECT_EQ(errorOf([&] { file->ReadFileExactAt(1, &byte, 0); }), failure);
        EXPECT_EQ(errorOf([&] { file->FlushFile(true, nullptr); }), failure);
        // Closing a failed file drops what waits instead of asserting.
        EXPECT_NO_THROW(file->CloseFile());
        EXPECT_TRUE(file->dfiWriteRequest.empty());
        // Opening again is what clears the kept failure: the same object reads normally
        // afterwards.
        file->OpenFile(omReadWrite, smExclusive, false, false);
        EXPECT_NO_THROW(file->ReadFileExactAt(1, &byte, 0));
        file->CloseFile();
    }
}

TEST_F(TableFiles, ReadsOpensAndGrowthFailWithTheirTexts) {
    fs_.SetContent("/d/t.dat", std::string(4096, '\0'));
    auto file = newFile();
    char buffer[8];
    // A file that was never opened is refused before any operation reaches the file system.
    EXPECT_EQ(errorOf([&] { file->ReadFileAt(1, buffer, 0); }).first, qxeInvalidFileData);
    file->OpenFile(omReadWrite, smExclusive, false, false);
    // Opening twice is refused as well, and the first opening stays usable: the cases below go on
    // working with it.
    EXPECT_EQ(errorOf([&] { file->OpenFile(omReadWrite, smExclusive, false, false); }).first,
              qxeInvalidFileData);

    struct Case {
        const char* what;
        TqxpFileOp op;
        int error;
        std::function<void()> run;
        uint32_t code;
        const char16_t* text;
    };
    // The file holds one block, so block 7 makes PrepareFlushFile ask for a larger size, which the
    // growth case refuses.
    auto block = testBlock(manager_, *file, 7, 1);
    // The lambdas capture file, buffer and block by reference, so those are declared above the
    // table. The short read needs no injected error: 8 bytes from offset 4092 would end at 4100,
    // and the file stops at 4096.
    const Case cases[] = {
        {"read", TqxpFileOp::Read, EIO, [&] { file->ReadFileExactAt(8, buffer, 0); },
         qxeReadFailure,
         u"INTERNAL: Error when reading from file [t.dat, error 5, "
         u"Input/output error]"},
        {"short read", TqxpFileOp::Read, 0, [&] { file->ReadFileExactAt(8, buffer, 4092); },
         qxeReadFailure,
         u"INTERNAL: Could not read exact number of bytes from file "
         u"[t.dat, 8 bytes]"},
        {"size", TqxpFileOp::Size, EIO, [&] { file->FileSize(); }, qxeReadFailure,
         u"INTERNAL: Error when seeking to position in file [t.dat, offset 0, error 5, "
         u"Input/output error]"},
        {"growth", TqxpFileOp::Resize, EFBIG,
         [&] {
             file->WriteBlock(*block);
             file->PrepareFlushFile();
         },
         qxeWriteFailure,
         u"INTERNAL: Error when setting end-of-file [t.dat, error 27, "
         u"File too large]"},
        {"open", TqxpFileOp::Open, EACCES,
         [&] {
             auto other = newFile(u"/d/other.dat");
             other->OpenFile(omReadWrite, smExclusive, true, false);
         },
         qxeCannotAccessFile,
         u"INTERNAL: File could not be opened [other.dat, error 13, "
         u"Permission denied]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Error 0 marks a case that fails by itself. Arming a failure for it would leave a
        // different reason for the error than the one the case is about.
        if (c.error != 0)
            fs_.FailNth(c.op, 1, c.error);
        EXPECT_EQ(errorOf(c.run), std::make_pair(c.code, std::u16string(c.text)));
        // Reads, size queries, growth and opens that fail do not make the file failed; only a
        // flush that breaks off does. The next case can therefore use the same open file.
        EXPECT_FALSE(file->IsFailed());
    }
    // The growth case raised before its block was written, so the block still waits. It has to be
    // given up here, because closing a file that is not failed expects an empty write list.
    file->RollbackUnwritten();
    EXPECT_FALSE(block->robUnwritten);
    file->CloseFile();
}

TEST_F(TableFiles, PositionlessCallsOfATableFileAreNotSupported) {
    fs_.SetContent("/d/t.dat", std::string(4096, '\0'));
    auto file = newFile();
    file->OpenFile(omReadWrite, smShared, false, false);
    char buffer[8] = {};
    const std::u16string read = u"INTERNAL: Error when reading from file [t.dat, error 95, "
                                u"Operation not supported]";
    const std::pair<uint32_t, std::u16string> expected[] = {
        {qxeReadFailure, read},
        {qxeReadFailure, read},
        {qxeWriteFailure, u"INTERNAL: Error when writing to file [t.dat, error 95, "
                          u"Operation not supported]"},
        {qxeWriteFailure, u"INTERNAL: Error when setting end-of-file [t.dat, error 95, "
                          u"Operation not supported]"},
    };
    // Entry i belongs to expected[i]. The two read calls share one text, while PositionFileEOF
    // reports a write failure with the text for setting the end of the file.
    const std::function<void()> calls[] = {
        [&] { file->ReadFile(8, buffer); }, [&] { file->ReadFileExact(8, buffer); },
        [&] { file->WriteFileExact(8, buffer); }, [&] { file->PositionFileEOF(); }};
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errorOf(calls[i]), expected[i]);
    }

    // The base class keeps a position of its own.
    TqxBaseWin32File plain(fs_);
    plain.fiName = u"/d/t.dat";
    plain.OpenFile(omReadWrite, smShared, false, false);
    plain.WriteFileExactAt(4, "abcd", 100);
    // The write at offset 100 left the position at 104, so these two bytes follow directly and the
    // file reads "abcdef" from 100.
    plain.WriteFileExact(2, "ef");
    EXPECT_EQ(plain.ReadFileAt(8, buffer, 100), 8u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    // Answers the size and moves the position there, so the ReadFile that follows finds nothing.
    // It returns 0 bytes rather than raising, unlike the exact reads.
    EXPECT_EQ(plain.PositionFileEOF(), 4096);
    EXPECT_EQ(plain.ReadFile(8, buffer), 0u);
    plain.CloseFile();
    file->CloseFile();
}

TEST_F(TableFiles, AFileNobodyMayWriteOpensForReading) {
    fs_.SetContent("/d/t.dat", std::string(4096, '\0'));
    fs_.SetReadOnly("/d/t.dat");
    auto file = newFile();
    file->OpenFile(omReadWrite, smShared, false, false);
    // Asking for read and write does not fail on such a file; the mode is lowered instead. A
    // caller that means to write has to look at fiOpenMode after opening.
    EXPECT_EQ(file->fiOpenMode, omReadOnly);
    file->CloseFile();
}

TEST_F(TableFiles, ReadHeaderTakesTheIdentityAndRefusesNewerAndUnknownFiles) {
    struct Case {
        const char* what;
        std::string header;
        uint32_t code;
        const char16_t* text;
    };
    // One wrong character in the signature is enough for the file to match no known format.
    std::string unknown = testHeader(30000);
    unknown[0] = 'X';
    // The number in the header appears in the text with a point after its first digit, so 40006
    // reads as 4.0006. 40005 is the newest that is still accepted, which makes the first two cases
    // the two sides of that limit.
    const Case cases[] = {
        {"current", testHeader(40005, qxbs8k), 0, u""},
        {"newer", testHeader(40006), qxeTableFromNewerVersion,
         u"Table \"/d/t.dat\" was created with version 4.0006 of Orbelle, which is newer than "
         u"this server's version (4.0005)."},
        {"unknown", unknown, qxeCannotOpenFile,
         u"\"/d/t.dat\" is not a Orbelle formatted file, or its file header is corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs_.SetContent("/d/t.dat", c.header);
        auto file = newFile();
        // Takes away the factory that newFile installed, so that one present after ReadHeader must
        // have been made by it.
        file->fiHeaderAccessFactory.reset();
        file->OpenFile(omReadWrite, smShared, false, false);
        // Starts as true so that a false afterwards proves that ReadHeader set it, which it does
        // in the failing cases too.
        bool readOnly = true;
        uint32_t code = 0;
        std::u16string text;
        // ReadHeader can report a problem by its return value or by raising. Both ways are brought
        // to one code and one text before the comparison.
        try {
            code = file->ReadHeader({}, readOnly);
            // The text was left for the exception that reports the code.
            if (code != 0)
                text = EqxBaseException(code).GetErrorString();
        } catch (const EqxBaseException& e) {
            code = e.GetErrorCode();
            text = e.GetErrorString();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, c.text);
        EXPECT_FALSE(readOnly);
        // A refused header must leave no factory behind, or later code would take the file for one
        // whose format is known.
        EXPECT_EQ(file->fiHeaderAccessFactory != nullptr, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(file->fiBlockSizeBytes, 8192u);
            EXPECT_EQ(file->fiHeaderSignature, kTestSignature);
        }
        file->CloseFile();
    }
}

TEST_F(TableFiles, TheVolumesLimitBecomesTheMostBlocksAndAnUnknownOneNoLimit) {
    fs_.SetContent("/d/t.dat", testHeader(30000));
    // Size 0 means the limit is unknown and gives 0, no limit. 2147483647 / 4096 is 524287 whole
    // blocks, the remainder being dropped. 2^62 / 4096 would be 2^50 blocks and is cut to the
    // largest count a table file may hold.
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 0}, {2147483647, 524287}, {uint64_t{1} << 62, qxMaxBlockCount}};
    for (auto [maxSize, maxBlocks] : cases) {
        SCOPED_TRACE(maxSize);
        fs_.SetMaxFileSize(maxSize);
        auto file = newFile();
        file->OpenFile(omReadOnly, smShared, false, false);
        bool readOnly;
        ASSERT_EQ(file->ReadHeader({}, readOnly), 0u);
        EXPECT_EQ(file->fiMaxBlocks, maxBlocks);
        file->CloseFile();
    }
    fs_.SetMaxFileSize(0);
}

TEST_F(TableFiles, AnEncipheredFileWritesCipheredBlocksAndReadsThemBack) {
    fs_.SetContent("/d/t.dat", std::string(4 * 4096, '\0'));
    auto file = newFile();
    file->fiEncryptionEngineName = u"Xor";
    file->OpenFile(omReadWrite, smExclusive, false, false);
    // AddHeader has to build the factory for the signature it is given, so the ready-made one goes
    // first.
    file->fiHeaderAccessFactory.reset();
    ASSERT_EQ(file->AddHeader(nullptr, {u"K"}, kTestSignature), 0u);
    ASSERT_NE(file->fiEncryptionEngine, nullptr);
    // The new header as the test format has it: size code 0, engine "Xor".
    uint8_t* header = file->fiBlockZero->Image();
    TqxBlockCommonHeader{kTestSignature, 0, 0}.Encode(header);
    header[28] = 3;
    std::memcpy(header + 29, "Xor", 3);
    auto one = testBlock(manager_, *file, 1, 0x11);
    // Block 0 is queued along with block 1, because the readers below open the file from its
    // content alone and need the header on disk.
    file->WriteBlock(*file->fiBlockZero);
    file->WriteBlock(*one);
    file->PrepareFlushFile();
    file->FlushFile(true, nullptr);
    // The manager lets go of the file's blocks before the file is closed, so that the cache keeps
    // none that belongs to a closed file.
    manager_.RemoveFile(*file);
    file->CloseFile();

    // On disk block 1 is enciphered, block 0 is not.
    const std::string disk = fs_.Content("/d/t.dat");
    // The test engine combines each byte with the password: 0x11 ^ 0x4B, the code of K, gives 0x5A
    // on disk.
    EXPECT_EQ(static_cast<uint8_t>(disk[4096 + 100]), 0x11 ^ 'K');
    // The header has to stay readable without a password, since it names the engine that the rest
    // of the file needs.
    EXPECT_EQ(disk.substr(0, 4), "TST!");

    struct Case {
        TqxPasswordList passwords;
        uint32_t code;
        bool readOnly;
    };
    // The passwords are tried as a list: a wrong one before the right one does no harm, while a
    // list without a match is refused. The third case is admitted for reading only, which is told
    // through readOnly and not through the code.
    const Case cases[] = {
        {{u"x", u"K"}, 0, false}, {{u"x"}, qxeInvalidPassword, false}, {{u"!"}, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto reader = newFile();
        reader->fiHeaderAccessFactory.reset();
        reader->OpenFile(omReadOnly, smShared, false, false);
        bool readOnly = false;
        EXPECT_EQ(reader->ReadHeader(c.passwords, readOnly), c.code);
        EXPECT_EQ(readOnly, c.readOnly);
        // After a refused password no engine may remain, just as a refused header leaves no
        // factory.
        EXPECT_EQ(reader->fiEncryptionEngine != nullptr, c.code == 0);
        if (c.code == 0) {
            // Built directly and given its own image memory, so that ReadBlock has to fetch and
            // decipher the bytes from the file and no cached copy can answer.
            auto back = std::make_unique<TqxReadOnlyBlock>(manager_, *reader, 1, false);
            back->boCacheBlock = std::make_unique<TqxCacheBlock>(nullptr, reader->fiBlockSize);
            reader->ReadBlock(*back);
            EXPECT_EQ(back->Image()[100], 0x11);
            // Raw iteration shows the disk, the plain one the blocks.
            std::vector<uint8_t> raw;
            std::vector<uint8_t> plain;
            reader->IterateBlocksRaw(nullptr, [&](void*, TqxBlockNumber, const uint8_t* b) {
                raw.push_back(b[100]);
                return birContinue;
            });
            reader->IterateBlocks(nullptr, [&](void*, TqxBlockNumber, const uint8_t* b) {
                plain.push_back(b[100]);
                return birContinue;
            });
            // Blocks 2 and 3 were never written and are plain zeros on disk.
            EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0x11 ^ 'K', 0, 0}));
            // Deciphering those zeros gives 0 ^ 'K', hence the two letters K. Block 0 is handed
            // out as it is stored, because it is never enciphered.
            EXPECT_EQ(plain, (std::vector<uint8_t>{0, 0x11, 'K', 'K'}));
        }
        reader->CloseFile();
    }
}

TEST_F(TableFiles, IterationHandsUnreadableBlocksAsNoneAndStopsWhenAsked) {
    struct Case {
        uint32_t blocks;
        uint32_t failedRead; // 0: none
        TqxBlockNumber stopAt;
        std::vector<bool> seen; // one per call: whether the block came
        TqxBlockIteratorResult result;
    };
    // Each block takes one read, so failing the second read hits block 1: it arrives as a null
    // pointer and the iteration goes on to block 2. In the last case the call that asks to stop is
    // itself the second and last one. Block 99 is never reached, so those cases never stop early.
    const Case cases[] = {
        {0, 0, 99, {}, birContinue},
        {3, 2, 99, {true, false, true}, birContinue},
        {3, 0, 1, {true, true}, birStop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        fs_.SetContent("/d/t.dat", std::string(size_t{c.blocks} * 4096, '\0'));
        auto file = newFile();
        file->OpenFile(omReadOnly, smShared, false, false);
        if (c.failedRead != 0)
            fs_.FailNth(TqxpFileOp::Read, c.failedRead);
        std::vector<bool> seen;
        const TqxBlockIteratorResult result =
            file->IterateBlocks(nullptr, [&](void*, TqxBlockNumber n, const uint8_t* b) {
                // A callback must expect nullptr for a block that could not be read and may not
                // use the pointer unchecked.
                seen.push_back(b != nullptr);
                return n == c.stopAt ? birStop : birContinue;
            });
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(result, c.result);
        file->CloseFile();
    }
}

// A table file cut short is damaged, not failing: a block the file ends
// inside of or before is the damaged-header code for block 0 and the
// damaged-file code for any other, naming the file, the block, where the
// block ends and how long the file is.
TEST_F(TableFiles, AFileCutShortIsDamagedAtTheBlockItEndsBefore) {
    struct Case {
        const char* what;
        std::string content;
        TqxBlockNumber block; // read with ReadBlock; 0: the header is read
        uint32_t code;
        const char* text;
    };
    std::string header8k = testHeader(30000, qxbs8k);
    // Block n ends at (n + 1) times the block size: block 3 at 16384, block 5 at 24576. The
    // 6000-byte case still holds the first 4 KB, from which the 8 KB size is learned, so its
    // message names 8192; with only 100 bytes the size is unknown and 4096 is named.
    const Case cases[] = {
        {"empty file", "", 0, qxeCorruptHeader,
         "block 0 ends at byte 4096, but the file holds only 0 bytes"},
        {"inside the first 4 KB", testHeader(30000).substr(0, 100), 0, qxeCorruptHeader,
         "block 0 ends at byte 4096, but the file holds only 100 bytes"},
        {"inside an 8 KB header", header8k.substr(0, 6000), 0, qxeCorruptHeader,
         "block 0 ends at byte 8192, but the file holds only 6000 bytes"},
        {"inside a block", testTableContent(4).substr(0, 3 * 4096 + 100), 3, qxeCorruptFile,
         "block 3 ends at byte 16384, but the file holds only 12388 bytes"},
        {"at a block's start", testTableContent(4).substr(0, 3 * 4096), 3, qxeCorruptFile,
         "block 3 ends at byte 16384, but the file holds only 12288 bytes"},
        {"blocks beyond the end", testTableContent(2), 5, qxeCorruptFile,
         "block 5 ends at byte 24576, but the file holds only 8192 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs_.SetContent("/d/t.dat", c.content);
        auto file = newFile();
        file->OpenFile(omReadOnly, smShared, false, false);
        auto block = testBlock(manager_, *file, c.block, 0);
        const auto error = errorOf([&] {
            if (c.block == 0) {
                // Without this reset the reader would already have a factory, and the header on
                // disk would not be what decides.
                file->fiHeaderAccessFactory.reset();
                bool readOnly = false;
                file->ReadHeader({}, readOnly);
            } else {
                file->ReadBlock(*block);
            }
        });
        EXPECT_EQ(error.first, c.code);
        EXPECT_EQ(error.second,
                  qxUtf8ToUtf16(std::string("File \"/d/t.dat\" is shorter than its header says: ") +
                                c.text));
        // Damage found while reading says nothing about the descriptor, so other blocks of the
        // file can still be read.
        EXPECT_FALSE(file->IsFailed());
        file->CloseFile();
    }
    // Whole blocks read as they are.
    fs_.SetContent("/d/t.dat", testTableContent(4));
    auto file = newFile();
    file->OpenFile(omReadOnly, smShared, false, false);
    auto block = testBlock(manager_, *file, 3, 0);
    file->ReadBlock(*block);
    // The block was made with the value 0, so the 3 can only have come from the file.
    EXPECT_EQ(block->Image()[100], 3);
    file->CloseFile();
}

TEST_F(TableFiles, AFlushedBlockMustCarryItsOwnNumber) {
    fs_.SetContent("/d/t.dat", std::string(4 * 4096, '\0'));
    auto file = newFile();
    file->OpenFile(omReadWrite, smExclusive, false, false);
    auto block = testBlock(manager_, *file, 2, 0);
    // Overwrites the header that testBlock made, so that an image queued as block 2 claims to be
    // block 3.
    TqxBlockCommonHeader{kTestSignature, 3, 0}.Encode(block->Image());
    file->WriteBlock(*block);
    // PrepareFlushFile is left out because block 2 already lies inside the file and nothing has to
    // grow.
    EXPECT_EQ(errorOf([&] { file->FlushFile(false, nullptr); }),
              std::make_pair(qxeCorruptFile,
                             std::u16string(u"Block 2 is identified as block 3 in the block "
                                            u"header in file \"/d/t.dat\"")));
    // The number is checked before the image is written; checked afterwards, the wrong image would
    // already have replaced the good block on disk.
    EXPECT_EQ(writtenBlocks(), std::vector<uint64_t>{});
    file->CloseFile();
}

TEST_F(TableFiles, TheFlushThreadFlushesAQueuedFileAndSkipsOneWrittenThrough) {
    qxsrRegisterClasses();
    TqxFlushThread* thread = qxFlushThread();
    ASSERT_NE(thread, nullptr);
    fs_.SetContent("/d/t.dat", std::string(4096, '\0'));
    fs_.SetContent("/d/w.dat", std::string(4096, '\0'));
    auto file = newFile();
    auto through = newFile(u"/d/w.dat");
    // The flush thread goes by the file's attribute, not by the flag given to OpenFile, which is
    // false for both files here.
    through->fiAttributes = qxfaSet(qxfaTransWriteThrough);
    file->OpenFile(omReadWrite, smShared, false, false);
    through->OpenFile(omReadWrite, smShared, false, false);
    thread->AddFile(*through);
    EXPECT_FALSE(through->dfiFlushRequestAdded);
    // Added twice on purpose: the second call finds the file already queued, and the count at the
    // end must still be one.
    thread->AddFile(*file);
    thread->AddFile(*file);
    // The queue is served within half a second; the minute is only there so that a busy machine
    // does not fail the test.
    ASSERT_TRUE(fs_.WaitForCount(TqxpFileOp::DataSync, 1, 60000));
    file->CloseFile();
    through->CloseFile();
    // Counted after both files are closed, so a second flush of the same file or one of the
    // write-through file would show up here.
    EXPECT_EQ(fs_.Count(TqxpFileOp::DataSync), 1u);
    qxsrUnregisterClasses();
}

TEST_F(TableFiles, FilesComeAndGoWhileTheFlushThreadServesThem) {
    qxsrRegisterClasses();
    TqxFlushThread* thread = qxFlushThread();
    std::vector<std::thread> workers;
    // Each worker has a file name of its own, because the files are opened exclusively and would
    // otherwise refuse one another.
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            const std::string name = "/d/w" + std::to_string(w) + ".dat";
            for (int i = 0; i < 40; ++i) {
                fs_.SetContent(name, std::string(4096, '\0'));
                // The object dies at the end of each round, often with the thread about to flush
                // it. Leaving the queue and waiting for a running flush are what keep the thread
                // from using a destroyed file.
                auto file = newFile(qxUtf8ToUtf16(name));
                file->OpenFile(omReadWrite, smExclusive, false, false);
                thread->AddFile(*file);
                // The thread's own flush, or one asked for at once.
                thread->Signal();
                if (i % 2 == 0)
                    file->FlushOSBuffers();
                file->CloseFile();
            }
        });
    // The workers use the raw pointer to the flush thread, which ends with the unregistration
    // below, so they have to be finished first.
    for (std::thread& worker : workers)
        worker.join();
    qxsrUnregisterClasses();
    // Four workers flush directly in 20 of their 40 rounds, which makes 80. The thread's own
    // flushes come on top in a number that depends on timing, hence only a lower bound.
    EXPECT_GE(fs_.Count(TqxpFileOp::DataSync), 80u);
}

TEST_F(TableFiles, FilesCloseAndGoWhileTheFlushThreadStopsAndStarts) {
    // A file leaving the queue must never reach a flush thread that is being
    // destroyed (the library's unregistration at exit races with files
    // closed on other threads).
    const bool wasRunning = qxFlushThread() != nullptr;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&, w] {
            const std::string name = "/d/s" + std::to_string(w) + ".dat";
            for (int i = 0; i < 60; ++i) {
                fs_.SetContent(name, std::string(4096, '\0'));
                auto file = newFile(qxUtf8ToUtf16(name));
                file->OpenFile(omReadWrite, smExclusive, false, false);
                file->CloseFile();
            }
        });
    // Starts and stops the thread for as long as workers close files, so that a close can meet it
    // at any stage. Each round ends with a stop, so no thread is left running when this loop
    // finishes.
    std::thread toggler([&] {
        while (!done.load()) {
            qxStartFlushThread();
            qxStopFlushThread();
        }
    });
    for (std::thread& worker : workers)
        worker.join();
    // Set only after the workers have been joined, so that the starting and stopping overlaps all
    // of their work.
    done = true;
    toggler.join();
    // A file queued when the thread stops is no longer marked queued.
    qxStartFlushThread();
    fs_.SetContent("/d/q.dat", std::string(4096, '\0'));
    auto file = newFile(u"/d/q.dat");
    file->OpenFile(omReadWrite, smExclusive, false, false);
    // The queue would be served only after 500 ms, so stopping at once normally meets the file
    // while it is still queued.
    qxFlushThread()->AddFile(*file);
    qxStopFlushThread();
    // A mark left set would make a later AddFile take the file for one already queued, and it
    // would never be flushed.
    EXPECT_FALSE(file->dfiFlushRequestAdded);
    file->CloseFile();
    // Puts the thread back as it was found, since it belongs to the process and not to this test.
    if (wasRunning)
        qxStartFlushThread();
}

TEST_F(TableFiles, FilesComeFromTheRegisteredClassesWithTheirFolderAsAFullPath) {
    // Nothing is registered at this point, so asking for a file object is a programming error and
    // asserts. The test relies on no earlier one leaving the classes registered.
    EXPECT_THROW(TqxBaseFile::Alloc(false, u"a.dat", &manager_, &fs_), EAssertionFailed);
    qxsrRegisterClasses();
    auto table = TqxBaseFile::Alloc(true, u"/d/x/../t.dat", &manager_, &fs_);
    auto plain = TqxBaseFile::Alloc(false, u"t.dat", &manager_, &fs_);
    // The two objects outlive the registration: it is needed to pick a class, not to use the
    // object afterwards.
    qxsrUnregisterClasses();
    EXPECT_NE(dynamic_cast<TqxOverlappedWin32File*>(table.get()), nullptr);
    // The table class derives from the plain one, so being a TqxBaseWin32File alone would not tell
    // them apart; this line rules out the table class.
    EXPECT_EQ(dynamic_cast<TqxOverlappedWin32File*>(plain.get()), nullptr);
    EXPECT_NE(dynamic_cast<TqxBaseWin32File*>(plain.get()), nullptr);
    EXPECT_EQ(table->fiPath, u"/d/");
    EXPECT_EQ(table->FileName(), u"/d/t.dat");
    EXPECT_EQ(plain->fiPath, qxUtf8ToUtf16(std::filesystem::current_path().string() + "/"));
    // Blanks around a name are dropped, a relative name is joined to the folder of the table, here
    // "/d/", and an absolute one stays where it points.
    const std::pair<const char16_t*, const char16_t*> names[] = {
        {u"  x.dat ", u"/d/x.dat"}, {u"/e/y.dat", u"/e/y.dat"}, {u"sub/../z.dat", u"/d/z.dat"}};
    for (auto [name, expanded] : names)
        EXPECT_EQ(table->ExpandRelativeFileName(name), expanded);
    // The folder of a name already absolute and normal, and of names that
    // need normalising first.
    const std::pair<const char16_t*, const char16_t*> folders[] = {
        {u"/d/t.dat", u"/d/"},
        {u"/t.dat", u"/"},
        {u"/", u"/"},
        {u"/d/e/", u"/d/e/"},
        {u"/d/t.dat/", u"/d/t.dat/"},
        {u"/d/.hidden/t.dat", u"/d/.hidden/"},
        {u"/d/..t/u.dat", u"/d/..t/"},
        {u"/d/Łódź/t.dat", u"/d/Łódź/"},
        {u"/d//t.dat", u"/d/"},
        {u"//d/t.dat", u"/d/"},
        {u"/d/e//", u"/d/e/"},
        {u"/d/./t.dat", u"/d/"},
        {u"/d/x/..", u"/d/"},
        {u"/d/x/.", u"/d/x/"}};
    // A name that ends in a slash, "." or ".." is taken whole as a folder. Names such as ".hidden"
    // and "..t" merely begin with dots and must not be treated as steps in the path.
    qxsrRegisterClasses();
    for (auto [name, folder] : folders) {
        SCOPED_TRACE(qxUtf16ToUtf8(name));
        EXPECT_EQ(TqxBaseFile::Alloc(true, name, &manager_, &fs_)->fiPath, folder);
    }
    qxsrUnregisterClasses();
    // From here on the object stands for a temporary file. It counts as open without a descriptor,
    // and its size is that of its cached blocks, of which there are none.
    table->fiAttributes = qxfaSet(qxfaTemporary);
    EXPECT_EQ(table->FileName(), u"(memory)");
    table->OpenFile(omReadWrite, smExclusive, true, false);
    EXPECT_TRUE(table->FileIsOpen());
    EXPECT_EQ(table->FileSize(), 0);
    table->CloseFile();
}

// Share modes and names on this machine's files.
class LocalTableFiles : public testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the unique name over the
        // six X letters.
        char pattern[] = "/tmp/qxsrfilesXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The content is no table header, so such a file serves only tests that open it and never read
    // a header or block.
    void make(const std::string& aName) {
        std::ofstream(folder_ + "/" + aName) << std::string(4096, 'x');
    }
    // A table file of the test format with aBlocks blocks; answers its path.
    std::string tableFile(const std::string& aName, uint32_t aBlocks = 8) {
        const std::string path = folder_ + "/" + aName;
        std::string content = testHeader(0);
        // The block count at byte 24 of the header must match the real length, as a file shorter
        // than its header says is reported as damaged.
        qxPutLE32(reinterpret_cast<uint8_t*>(content.data()) + 24, aBlocks);
        content.resize(size_t{aBlocks} * 4096);
        // Each block needs its own number in its header, because a flush refuses an image that
        // carries another one. Block 0 has its header from testHeader already.
        for (uint32_t n = 1; n < aBlocks; ++n)
            TqxBlockCommonHeader{kTestSignature, n, 0}.Encode(
                reinterpret_cast<uint8_t*>(content.data()) + size_t{n} * 4096);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }
    // Opens aFile on aPath for writing alone and gives it to aManager.
    static void attach(TqxBufferManager& aManager, TqxBaseFile& aFile, const std::string& aPath) {
        // Ends early through ASSERT_EQ, which returns only from this function; callers therefore
        // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        aFile.fiName = qxUtf8ToUtf16(aPath);
        aFile.OpenFile(omReadWrite, smExclusive, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        ASSERT_EQ(aManager.AddFile(aFile, nullptr, readOnly, image, release, false, {}), 0u);
        // AddFile hands out the image of block 0 together with the method that gives it back; it
        // is released at once, as the tests do not need it.
        release(image);
    }
    // The returned file is open and the caller has to close it. When the open is refused, the
    // exception passes through and destroys the object.
    std::unique_ptr<TqxOverlappedWin32File> open(const std::string& aName, TqxShareMode aShare) {
        auto file = std::make_unique<TqxOverlappedWin32File>(qxpLocalFileSystem());
        file->fiName = qxUtf8ToUtf16(folder_ + "/" + aName);
        file->OpenFile(omReadWrite, aShare, false, false);
        return file;
    }

    std::string folder_;
};

TEST_F(LocalTableFiles, TwoFileObjectsInOneProcessKeepEachOthersShareModes) {
    make("t.dat");
    struct Case {
        TqxShareMode first;
        TqxShareMode second;
        bool admitted;
    };
    // Each pair is tried in this order: the first opener holds its lock while the second asks.
    // Only two sharing openers are admitted together.
    const Case cases[] = {{smExclusive, smExclusive, false},
                          {smShared, smShared, true},
                          {smShared, smExclusive, false},
                          {smShareRead, smShared, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.first) << " then " << int(c.second));
        auto first = open("t.dat", c.first);
        // Keeps the descriptor, and with it the lock.
        first->ReopenFile();
        if (c.admitted) {
            EXPECT_NO_THROW(open("t.dat", c.second)->CloseFile());
        } else {
            const auto refused = errorOf([&] { open("t.dat", c.second); });
            EXPECT_EQ(refused.first, qxeCannotAccessFile);
            EXPECT_EQ(refused.second,
                      u"INTERNAL: File could not be opened [t.dat, error 11, Resource "
                      u"temporarily unavailable]");
        }
        first->CloseFile();
        // The mode that was refused is admitted as soon as the first file is closed, although its
        // object still exists: the lock belongs to the descriptor, not to the object.
        EXPECT_NO_THROW(open("t.dat", c.second)->CloseFile());
    }
}

// Two files whose names differ only in case are refused whichever of the
// two names is asked for, the exact one too: otherwise the name opened first
// would decide which file both names reach.
TEST_F(LocalTableFiles, ANameIsFoundWithoutCaseAndRefusedWhenTwoFilesDifferOnlyInCase) {
    // The test needs a folder that tells upper from lower case; elsewhere DWA.dat would overwrite
    // dwa.dat and no clash would exist.
    make("s_klasyfikacja_KBN.dat");
    make("dwa.dat");
    make("DWA.dat");
    std::filesystem::create_directory(folder_ + "/Slowniki");
    make("Slowniki/Kraje.dat");
    make("Slowniki/jeden.dat");
    make("Slowniki/Jeden.dat");
    std::filesystem::create_directory(folder_ + "/Podwojny");
    std::filesystem::create_directory(folder_ + "/podwojny");
    make("Podwojny/x.dat");
    struct Case {
        const char* asked;
        const char* opened; // nullptr: refused
    };
    // The second and third cases are found although the file name, or both folder and file name,
    // differ in case. Dwa.dat matches neither existing file exactly and finds two candidates,
    // which is refused like the exact names.
    const Case cases[] = {
        {"s_klasyfikacja_KBN.dat", "s_klasyfikacja_KBN.dat"},
        {"s_klasyfikacja_kbn.dat", "s_klasyfikacja_KBN.dat"},
        {"slowniki/KRAJE.DAT", "Slowniki/Kraje.dat"},
        {"Slowniki/Kraje.dat", "Slowniki/Kraje.dat"},
        {"dwa.dat", nullptr},
        {"DWA.dat", nullptr},
        {"Dwa.dat", nullptr},
        {"Slowniki/jeden.dat", nullptr},
        {"slowniki/JEDEN.dat", nullptr},
        // A folder given exactly is taken as it is; a missing one is not
        // picked from several.
        {"Podwojny/x.dat", "Podwojny/x.dat"},
        {"PODWOJNY/x.dat", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        if (c.opened != nullptr) {
            auto file = open(c.asked, smShared);
            // Opening replaces fiName with the spelling on disk, so later uses of the name reach
            // the same file without another search.
            EXPECT_EQ(file->fiName, qxUtf8ToUtf16(folder_ + "/" + c.opened));
            file->CloseFile();
            continue;
        }
        const auto refused = errorOf([&] { open(c.asked, smShared); });
        EXPECT_EQ(refused.first, qxeNameNotUnique);
        // The text quotes the last part of the name as it was asked for, even where the folder is
        // the ambiguous part, as with PODWOJNY/x.dat.
        EXPECT_EQ(refused.second,
                  qxUtf8ToUtf16("The file \"" +
                                std::filesystem::path(c.asked).filename().string() +
                                "\" cannot be opened: another file in its folder has the same "
                                "name in different letter case"));
    }
}


// A commit of a block while a flush writes it: the flush writes the image it
// took, whatever happens to that memory meanwhile, and the new image waits
// for the next flush.
TEST_F(LocalTableFiles, ACommitWhileAFlushWritesLeavesTheWrittenImageAndQueuesItsOwn) {
    TqxTestFormat format;
    for (bool writeThrough : {false, true}) {
        SCOPED_TRACE(writeThrough);
        const std::string path = tableFile("w.dat");

        std::function<void()> during;
        TqxpPosixCalls calls = TqxpPosixCalls::System();
        // The real write is held back until the second commit has happened. The exchange empties
        // the hook before running it, so that it runs for one write only and cannot start itself
        // again.
        calls.pwritev = [&](int aFd, const iovec* aPieces, int aCount, off_t aOffset) {
            if (during)
                std::exchange(during, nullptr)();
            return ::pwritev(aFd, aPieces, aCount, aOffset);
        };
        TqxpPosixFileSystem fs(calls);
        TqxBufferManager manager(u"/tmp");
        TqxOverlappedWin32File file(fs);
        file.fiName = qxUtf8ToUtf16(path);
        file.OpenFile(omReadWrite, smExclusive, false, false);
        // Set after the open, so the commits see a write-through file while the descriptor itself
        // was opened normally.
        if (writeThrough)
            file.fiAttributes |= qxfaSet(qxfaTransWriteThrough);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        ASSERT_EQ(manager.AddFile(file, nullptr, readOnly, image, release, false, {}), 0u);
        release(image);
        const auto write = [&](TqxBaseTransaction& aTrans, uint8_t aValue) {
            TqxReleaseMethod r;
            void* block = manager.GetBlock(file, &aTrans, r, true, 3);
            static_cast<uint8_t*>(block)[100] = aValue;
            r(block);
        };
        // Reads through a stream of its own, so the answer comes from the file and not from the
        // manager's cache.
        const auto onDisk = [&] {
            std::ifstream in(path, std::ios::binary);
            in.seekg(3 * 4096 + 100);
            return static_cast<uint8_t>(in.get());
        };

        TqxTestTransaction first(manager, false, false, nullptr);
        write(first, 0xA1);
        TqxFlushList firstList;
        // With a flush list the commit only queues its block; the write happens in firstList.Flush
        // below, after the hook has been set.
        manager.CommitTransaction(&first, &firstList, false);
        TqxTestTransaction second(manager, false, false, nullptr);
        TqxFlushList secondList;
        std::vector<TqxScratchBlockHandle> scratch;
        // Assigned only now, so that no write made while the file was being set up can use the
        // hook up.
        during = [&] {
            write(second, 0xB2);
            manager.CommitTransaction(&second, &secondList, false);
            // Memory given back now would be taken again at once.
            for (int i = 0; i < 4; ++i) {
                scratch.push_back(manager.CreateScratchBlock(qxbs4k));
                void* bytes = manager.LockScratchBlock(scratch.back());
                std::memset(bytes, 0xEE, 4096);
                manager.UnlockScratchBlock(scratch.back(), bytes);
            }
        };
        firstList.Flush(false);
        // 0xB2 would mean that the flush read the newer image, and 0xEE that the memory of its own
        // image was given away during the write.
        EXPECT_EQ(onDisk(), 0xA1);
        EXPECT_TRUE(manager.FindBlock(file, 3)->robUnwritten) << "the new image waits";
        // The replaced image was kept only for the running write and must be let go when the flush
        // ends, or each such overlap would cost a block of memory.
        EXPECT_TRUE(manager.bmRetiredImages.empty());
        secondList.Flush(false);
        EXPECT_EQ(onDisk(), 0xB2);
        EXPECT_FALSE(manager.FindBlock(file, 3)->robUnwritten);

        for (const TqxScratchBlockHandle& handle : scratch)
            manager.FreeScratchBlock(handle);
        manager.RemoveFile(file);
        file.CloseFile();
    }
}

// Two changed blocks a few unchanged ones apart go out in one write that
// takes the unchanged blocks' cached images along, as the file holds them.
// A gap wider than kWriteGapBlocks, a block not in the cache, and a block
// whose committed image a given-up write left unlike the file end the write.
TEST_F(LocalTableFiles, AShortGapBetweenChangedBlocksIsClosedWithTheImagesTheFileHolds) {
    TqxTestFormat format;
    constexpr uint32_t kGap = TqxBaseWin32File::kWriteGapBlocks;
    struct Case {
        const char* name;
        std::vector<TqxBlockNumber> changed;
        TqxBlockNumber notCached;   // 0: every block is read first
        TqxBlockNumber givenUp;     // 0: none
        std::vector<std::pair<uint32_t, uint32_t>> writes; // first block, blocks
    };
    // With a limit of three, blocks 5 and 9 have 6, 7 and 8 between them and go out as one write
    // of five blocks, while 20 stays alone. Blocks 5 and 10 have four between them and are written
    // apart. In the last two cases the gap of 6 and 7 is narrow enough, but one of the two cannot
    // be taken along.
    const Case cases[] = {
        {"one block apart", {5, 7}, 0, 0, {{5, 3}}},
        {"the widest gap", {5, 6 + kGap, 20}, 0, 0, {{5, kGap + 2}, {20, 1}}},
        {"one block too wide", {5, 7 + kGap}, 0, 0, {{5, 1}, {7 + kGap, 1}}},
        {"a block not cached", {5, 8}, 6, 0, {{5, 1}, {8, 1}}},
        {"a write given up", {5, 8}, 0, 7, {{5, 1}, {8, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr uint32_t kBlocks = 24;
        const std::string path = tableFile("g.dat", kBlocks);
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        TqxpPosixCalls calls = TqxpPosixCalls::System();
        calls.pwritev = [&](int aFd, const iovec* aPieces, int aCount, off_t aOffset) {
            size_t bytes = 0;
            for (int i = 0; i < aCount; ++i)
                bytes += aPieces[i].iov_len;
            // The commit also writes block 0, which has its own place at the end and is left out
            // of the comparison.
            if (aOffset != 0)
                writes.emplace_back(uint32_t(aOffset / 4096), uint32_t(bytes / 4096));
            return ::pwritev(aFd, aPieces, aCount, aOffset);
        };
        TqxpPosixFileSystem fs(calls);
        TqxBufferManager manager(u"/tmp");
        TqxOverlappedWin32File file(fs);
        ASSERT_NO_FATAL_FAILURE(attach(manager, file, path));
        // Reads the blocks into the cache beforehand, since only a cached image can fill a gap: a
        // flush does not read from the file to join two writes.
        for (TqxBlockNumber n = 1; n < kBlocks; ++n) {
            if (n == c.notCached)
                continue;
            TqxReleaseMethod r;
            void* block = manager.GetBlock(file, nullptr, r, false, n);
            if (n == c.givenUp) {
                // A failed commit's image stays in the cache while held, and
                // its queued write is given up.
                TqxBufferManagerLock lock(manager);
                // The cached image now holds 0x77 while the file still holds 0. Filling the gap
                // with it would bring a change to disk that was given up.
                static_cast<uint8_t*>(block)[100] = 0x77;
                manager.FindBlock(file, n)->RollbackUnwritten();
            }
            r(block);
        }
        TqxTestTransaction trans(manager, false, false, nullptr);
        for (TqxBlockNumber n : c.changed) {
            TqxReleaseMethod r;
            void* block = manager.GetBlock(file, &trans, r, true, n);
            static_cast<uint8_t*>(block)[100] = 0xC0;
            r(block);
        }
        trans.Commit();

        EXPECT_EQ(writes, c.writes);
        std::ifstream in(path, std::ios::binary);
        for (TqxBlockNumber n = 1; n < kBlocks; ++n) {
            in.seekg(std::streamoff{n} * 4096 + 100);
            const bool changed =
                std::find(c.changed.begin(), c.changed.end(), n) != c.changed.end();
            // The block whose write was given up must also still read 0 here, not 0x77.
            EXPECT_EQ(in.get(), changed ? 0xC0 : 0) << n;
        }
        // Unchanged blocks taken along are not counted: in the first case four blocks reach the
        // disk with block 0, but only 5, 7 and block 0 count, which makes 3.
        EXPECT_EQ(manager.bmBlocksWritten.load(), c.changed.size() + 1) << "and block 0";
        manager.RemoveFile(file);
        file.CloseFile();
    }
}

// A table file that tells when its flush waits for another.
class WatchedTableFile : public TqxOverlappedWin32File {
public:
    using TqxOverlappedWin32File::TqxOverlappedWin32File;
    std::function<void()> onWait;

protected:
    // The signal has to come before the wait begins. The first flush is held inside its write
    // until it hears from this session, so a signal after the wait would leave both waiting for
    // each other.
    void WaitForFlush(IqxManualEvent& aRunning) override {
        if (onWait)
            onWait();
        TqxOverlappedWin32File::WaitForFlush(aRunning);
    }
};


// A second session commits block 3 while the first session's flush is inside
// its write of block 3 (or of block 0), and flushes. Were both flushes to
// write at once, the older image could land last while the cache takes the
// newer one as written: the second flush waits for the first. A write-through
// commit of an eviction cannot wait while its caller holds the cache's
// padlock (the running flush needs it): it is left to a later call.
TEST_F(LocalTableFiles, FlushesOfOneFileFollowOneAnotherSoThatTheNewestImageLandsLast) {
    TqxTestFormat format;
    struct Case {
        TqxBlockNumber block;
        bool failSafe;
        // The second session writes 400 blocks of a write-through file,
        // holding the padlock, in 1 MB.
        bool evictUnderPadlock;
    };
    // The hook fires in the write of the named block: in a data block, in block 0 at the end of a
    // fail-safe commit, and in a data block while the second session holds the padlock.
    const Case cases[] = {{3, false, false}, {0, true, false}, {3, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << (c.failSafe ? ", fail-safe" : "")
                                        << (c.evictUnderPadlock ? ", eviction" : ""));
        constexpr uint32_t kBlocks = 404;
        const std::string path = tableFile("s.dat", kBlocks);
        std::mutex opsMutex;
        // The blocks written (as digits, from '0') and 'S' for each sync.
        std::string ops;
        std::function<void()> during;
        TqxpPosixCalls calls = TqxpPosixCalls::System();
        calls.pwritev = [&](int aFd, const iovec* aPieces, int aCount, off_t aOffset) {
            // Only the first write of the chosen block runs the hook. It is emptied before the
            // session thread starts, so that thread's own writes find nothing to run.
            if (aOffset == static_cast<off_t>(c.block) * 4096 && during)
                std::exchange(during, nullptr)();
            const ssize_t written = ::pwritev(aFd, aPieces, aCount, aOffset);
            // The two sessions can write from different threads, so the record needs a lock. It is
            // taken after the write, so the order recorded is that of finished writes.
            std::lock_guard lock(opsMutex);
            ops += static_cast<char>('0' + aOffset / 4096);
            return written;
        };
        calls.fdatasync = [&](int aFd) {
            std::lock_guard lock(opsMutex);
            ops += 'S';
            return ::fdatasync(aFd);
        };
        TqxpPosixFileSystem fs(calls);
        TqxBufferManager manager(u"/tmp");
        WatchedTableFile file(fs);
        ASSERT_NO_FATAL_FAILURE(attach(manager, file, path));
        const auto write = [&](TqxBaseTransaction& aTrans, TqxBlockNumber aBlock, uint8_t aValue) {
            TqxReleaseMethod r;
            void* block = manager.GetBlock(file, &aTrans, r, true, aBlock);
            static_cast<uint8_t*>(block)[100] = aValue;
            r(block);
        };
        const auto onDisk = [&](int64_t aOffset, size_t aSize) {
            std::ifstream in(path, std::ios::binary);
            in.seekg(aOffset);
            std::string bytes(aSize, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(aSize));
            return bytes;
        };

        TqxTestTransaction first(manager, false, false, nullptr);
        write(first, 3, 0xA1);
        TqxFlushList firstList;
        manager.CommitTransaction(&first, &firstList, false);
        // Switched on after the first commit, whose block therefore still waits in firstList. The
        // second session writes blocks 3 to 403, about 1.6 MB, which cannot stay within 1 MB and
        // so forces evictions.
        if (c.evictUnderPadlock) {
            file.fiAttributes |= qxfaSet(qxfaTransWriteThrough);
            manager.SetMaxRAM(1);
        }
        TqxTestTransaction second(manager, c.failSafe, false, nullptr);
        // The second session is through, or waits for the first flush.
        TqxpEvent arrived(true, false);
        file.onWait = [&] { arrived.Set(); };
        std::thread session;
        during = [&] {
            session = std::thread([&] {
                if (c.evictUnderPadlock) {
                    // Held over all the writes, so an eviction here may not wait for the running
                    // flush, which needs the same padlock to finish.
                    TqxBufferManagerLock lock(manager);
                    for (TqxBlockNumber n = 3; n < kBlocks; ++n)
                        write(second, n, 0xB2);
                } else {
                    write(second, 3, 0xB2);
                    second.Commit();
                }
                arrived.Set();
            });
            // Keeps the first flush inside its write until the second session is either waiting
            // for it or through; without this the overlap would depend on luck.
            arrived.Wait(qxpInfinite);
        };
        // A committed image taken as written is what the disk holds.
        const auto diskAgrees = [&](const char* aWhen) {
            for (TqxBlockNumber n : {0u, 3u}) {
                const TqxReadOnlyBlock* block = manager.FindBlock(file, n);
                // An evicted block or one still waiting to be written has nothing to compare: the
                // disk may rightly be behind in that case.
                if (block == nullptr || block->Image() == nullptr || block->robUnwritten)
                    continue;
                const std::string disk = onDisk(int64_t{n} * 4096, 4096);
                const auto* cached = reinterpret_cast<const char*>(block->Image());
                EXPECT_TRUE(disk == std::string(cached, 4096))
                    << "block " << n << " " << aWhen << ": LSN "
                    << qxGetLE64(reinterpret_cast<const uint8_t*>(disk.data()) + 8) << " on disk, "
                    << qxGetLE64(block->Image() + 8) << " cached";
            }
        };
        firstList.Flush(false);
        // The session thread is started from the hook, so it exists only because the flush above
        // wrote the chosen block.
        session.join();
        diskAgrees("once both sessions are through");
        // In the eviction case the session only wrote its blocks, and the commit follows here,
        // when no flush is running and no padlock is held.
        if (c.evictUnderPadlock)
            second.Commit();

        // Block 3 ends with the second value in each case. The last block, 403, is changed only in
        // the eviction case and otherwise still holds 0.
        for (TqxBlockNumber n : {3u, kBlocks - 1})
            EXPECT_EQ(static_cast<uint8_t>(onDisk(int64_t{n} * 4096 + 100, 1)[0]),
                      n == 3 || c.evictUnderPadlock ? 0xB2 : 0)
                << n;
        // The first 16 bytes contain the LSN, which starts at byte 8. That of the second
        // transaction must be there, or the older block 0 landed last.
        const std::string header = onDisk(0, 16);
        EXPECT_EQ(
            TqxBlockCommonHeader::Decode(reinterpret_cast<const uint8_t*>(header.data())).bchLSN,
            second.btLSN)
            << "block 0 of the second commit";
        for (TqxBlockNumber n : {0u, 3u})
            EXPECT_FALSE(manager.FindBlock(file, n)->robUnwritten) << n;
        diskAgrees("at the end");
        EXPECT_TRUE(file.dfiWriteRequest.empty());
        // A sync made before the last write would not cover it, and a fail-safe commit would have
        // promised more than the disk holds.
        if (c.failSafe) {
            EXPECT_EQ(ops.back(), 'S') << "a sync after the last write: " << ops;
        }
        manager.RemoveFile(file);
        file.CloseFile();
    }
}

} // namespace qxsrFileImplWin32_test

/*
 * Checks the chunked storage through its public calls: slot numbers, file size, bytes in use and
 * the contents that come back. Tests on a real folder cover chunk reuse, refused slots and a long
 * random mix of writes and reads. Tests on a fault file system count the reads and make single
 * operations fail, to show what state is left behind. The last tests cover the null storage, the
 * statistics and how the buffer manager chooses between the two storages.
 */
#include "engine/storage/files/qxseTemporaryStorageChunked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllServerOSException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "platform/files/qxpFaultFiles.h"

namespace qxseTemporaryStorageChunked_test {

constexpr int64_t kChunk = 4194304;

// The code and text of the engine exception run raises.
std::pair<uint32_t, std::u16string> errorOf(const std::function<void()>& aRun) {
    // Only engine exceptions are turned into a result; one of another type passes through and
    // fails the test.
    try {
        aRun();
    } catch (const EqxBaseException& e) {
        // A code raised alone carries its own message.
        const std::u16string text = e.GetErrorString();
        return {e.GetErrorCode(), text.empty() ? qxErrorCodeMessage(e.GetErrorCode()) : text};
    }
    // Code 0 makes a missing exception show up as a plain mismatch in the caller's comparison.
    return {0, u"no error"};
}

// Gives each test a new folder under /tmp and removes it with its contents afterwards.
class ChunkedStorage : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a constant string.
        char pattern[] = "/tmp/qxsetempXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // An image of aSize whose bytes are aFill.
    static std::vector<uint8_t> image(TqxBlockSize aSize, uint8_t aFill) {
        return std::vector<uint8_t>(qxBlockSizeBytes(aSize), aFill);
    }

    std::string folder_;
};

TEST_F(ChunkedStorage, ChunksComeAndGoBySizeAndThePunchedHoleOfAMiddleChunkFreesItsSpace) {
    TqxChunkedTempStorage storage(qxUtf8ToUtf16(folder_));
    // Holds while the storage is open, not just after it is closed.
    EXPECT_TRUE(std::filesystem::is_empty(folder_)) << "the file has no name";
    EXPECT_EQ(storage.GetSize(), 0);

    // The first 4 KB image opens chunk 0; the first 8 KB image chunk 1.
    const auto small = image(qxbs4k, 0x44);
    const auto large = image(qxbs8k, 0x88);
    EXPECT_EQ(storage.WriteBlock(small.data(), qxbs4k), 0);
    EXPECT_EQ(storage.GetSize(), kChunk);
    EXPECT_EQ(storage.WriteBlock(large.data(), qxbs8k), 1024);
    // An 8 KB image takes two units, so the second one starts at 1024 + 2.
    EXPECT_EQ(storage.WriteBlock(large.data(), qxbs8k), 1026);
    // Chunk 0 still has room, so the small image goes back there although chunk 1 was opened
    // later.
    EXPECT_EQ(storage.WriteBlock(small.data(), qxbs4k), 1);
    const auto whole = image(qxbs4M, 0x4F);
    // Chunk 2 starts at slot 2 * 1024 = 2048, and this one image fills it.
    EXPECT_EQ(storage.WriteBlock(whole.data(), qxbs4M), 2048);
    EXPECT_EQ(storage.GetSize(), 3 * kChunk);
    EXPECT_EQ(storage.GetInUse(), 2 * 4096 + 2 * 8192 + kChunk);

    // Freeing the only image of the last chunk shrinks the file by 4 MB.
    storage.ReleaseBlock(2048, qxbs4M);
    EXPECT_EQ(storage.GetSize(), 2 * kChunk);
    // The dropped chunk left no trace: the file grows again and the same slot comes back.
    EXPECT_EQ(storage.WriteBlock(whole.data(), qxbs4M), 2048);

    // Emptying a middle chunk keeps the size and gives its space back.
    const uint64_t before = storage.AllocatedBytes();
    std::vector<uint8_t> back(8192);
    // ReadBlock frees slot 1024, which leaves one image in chunk 1. The release of 1026 below then
    // empties the chunk.
    storage.ReadBlock(1024, qxbs8k, back.data());
    EXPECT_EQ(back, large);
    storage.ReleaseBlock(1026, qxbs8k);
    // Chunk 2 still holds its image, so the file cannot be cut at chunk 1.
    EXPECT_EQ(storage.GetSize(), 3 * kChunk);
    if (storage.IsSparse()) {
        // At least the 16384 bytes of the two images must be gone from the disk; the rest of the
        // chunk was never written.
        EXPECT_LE(storage.AllocatedBytes() + 2 * 8192, before);
    }

    // An empty chunk is reused for any size.
    const auto other = image(qxbs16k, 0x16);
    // Slot 1024 shows that chunk 1 changed from 8 KB to 16 KB images instead of the file growing
    // to a fourth chunk.
    EXPECT_EQ(storage.WriteBlock(other.data(), qxbs16k), 1024);
    storage.ReleaseBlock(1024, qxbs16k);
    // Dropping the last chunk drops the empty ones before it too.
    storage.ReleaseBlock(2048, qxbs4M);
    // Chunk 2 goes first, then chunk 1, which was already empty; chunk 0 stops the cut because it
    // holds two images.
    EXPECT_EQ(storage.GetSize(), kChunk);
    storage.ReleaseBlock(0, qxbs4k);
    storage.ReleaseBlock(1, qxbs4k);
    EXPECT_EQ(storage.GetSize(), 0);
    EXPECT_EQ(storage.GetInUse(), 0);
    // The test therefore needs a /tmp whose file system can punch holes.
    EXPECT_TRUE(storage.IsSparse()) << "the file system of " << folder_ << " punches no holes";
}

TEST_F(ChunkedStorage, InvalidSlotsAreRefusedAndChangeNothing) {
    TqxChunkedTempStorage storage(qxUtf8ToUtf16(folder_));
    const auto data = image(qxbs8k, 1);
    ASSERT_EQ(storage.WriteBlock(data.data(), qxbs8k), 0);
    std::vector<uint8_t> back(qxBlockSizeBytes(qxbs64k));
    // Reading the only image drops chunk 0 altogether, so the write below starts a new chunk 0 and
    // gets slot 0 again.
    storage.ReadBlock(0, qxbs8k, back.data());
    ASSERT_EQ(storage.WriteBlock(data.data(), qxbs8k), 0);

    struct Case {
        const char* what;
        TqxBlockTmpNum slot;
        TqxBlockSize size;
    };
    // Only slot 0 is held, as an 8 KB image. Slot 1024 would need a chunk 1, slot 1 is the second
    // half of the held image, and slot 2 is the next place for an image, still free.
    const Case cases[] = {
        {"negative", -1, qxbs8k},  {"no such chunk", 1024, qxbs8k},
        {"wrong size", 0, qxbs4k}, {"not the start of an image", 1, qxbs8k},
        {"free image", 2, qxbs8k},
    };
    // All three calls that take a slot go through the same check, so each case must fail alike in
    // each of them.
    const std::function<void(TqxBlockTmpNum, TqxBlockSize)> uses[] = {
        [&](TqxBlockTmpNum n, TqxBlockSize s) { storage.ReadBlock(n, s, back.data()); },
        [&](TqxBlockTmpNum n, TqxBlockSize s) { storage.PeekBlock(n, s, back.data()); },
        [&](TqxBlockTmpNum n, TqxBlockSize s) { storage.ReleaseBlock(n, s); },
    };
    for (const Case& c : cases)
        for (const auto& use : uses) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(errorOf([&] { use(c.slot, c.size); }),
                      std::make_pair(qxeTempInvalidBlockNumber,
                                     std::u16string(u"Temporary Storage: Invalid block number")));
        }
    // Still the one image: a refused release or read has not lowered the count.
    EXPECT_EQ(storage.GetInUse(), 8192);

    // Peeking keeps the slot, reading frees it: a second read is refused.
    storage.PeekBlock(0, qxbs8k, back.data());
    storage.ReadBlock(0, qxbs8k, back.data());
    EXPECT_EQ(errorOf([&] { storage.ReadBlock(0, qxbs8k, back.data()); }).first,
              qxeTempInvalidBlockNumber);
    // The three are the read at the start, the peek and the last good read. Refused calls add
    // nothing.
    EXPECT_EQ(storage.TotalRead(), 3 * 8192);
    EXPECT_EQ(storage.TotalWritten(), 2 * 8192);
}

TEST_F(ChunkedStorage, ImagesComeBackAsTheyWentInWhateverTheOrder) {
    TqxChunkedTempStorage storage(qxUtf8ToUtf16(folder_));
    // The fixed seed gives the same steps in every run, so a failure can be repeated.
    std::mt19937 random(16);
    // slot -> (size, fill)
    std::map<TqxBlockTmpNum, std::pair<TqxBlockSize, uint8_t>> held;
    std::vector<uint8_t> back(qxBlockSizeBytes(qxbs4M));
    for (int step = 0; step < 600; ++step) {
        // Two steps in three write, so the number of held images tends to grow and many chunks
        // stay partly used.
        if (held.empty() || random() % 3 != 0) {
            const auto size = static_cast<TqxBlockSize>(random() % 5);
            const auto fill = static_cast<uint8_t>(random());
            const auto data = image(size, fill);
            const TqxBlockTmpNum slot = storage.WriteBlock(data.data(), size);
            // A slot given out while it is still held would let one image overwrite another.
            ASSERT_FALSE(held.contains(slot)) << slot;
            held[slot] = {size, fill};
            continue;
        }
        auto it = held.begin();
        std::advance(it, random() % held.size());
        const auto [size, fill] = it->second;
        storage.ReadBlock(it->first, size, back.data());
        // The buffer has room for 4 MB, so only the bytes of this image's size are compared.
        ASSERT_TRUE(std::all_of(back.begin(), back.begin() + qxBlockSizeBytes(size),
                                [fill = fill](uint8_t b) { return b == fill; }))
            << it->first;
        // ReadBlock has freed the slot, so the record must go too, or the check for held slots
        // would fail when it is given out again.
        held.erase(it);
    }
    int64_t inUse = 0;
    for (const auto& [slot, entry] : held)
        inUse += qxBlockSizeBytes(entry.first);
    EXPECT_EQ(storage.GetInUse(), inUse);
}

// Several images peeked in one call come back as peeked one by one, each
// into its own memory, whether their slots and their memory follow each
// other or not; slots that follow each other into memory that does are read
// in one call. A bad slot among them refuses the call before anything is read.
TEST(ChunkedStoragePeeks, ImagesPeekedTogetherComeBackIntoTheirOwnMemory) {
    TqxpFaultFileSystem fs;
    TqxChunkedTempStorage storage(u"/tmp", fs);
    for (int i = 0; i < 8; ++i) {
        const std::vector<uint8_t> data(4096, static_cast<uint8_t>(0xA0 + i));
        // Slot i is filled with 0xA0 + i, so the expected bytes can be worked out from the slot
        // number alone.
        ASSERT_EQ(storage.WriteBlock(data.data(), qxbs4k), i);
    }
    std::vector<uint8_t> memory(8 * 4096);
    const auto at = [&](size_t aIndex) { return memory.data() + aIndex * 4096; };
    struct Case {
        const char* what;
        std::vector<TqxBlockTmpNum> slots;
        std::vector<size_t> places; // in memory, in images
        uint64_t reads;
    };
    // The last number is the reads expected. Slots 0, 1, 5, 6 break once, between 1 and 5, and
    // give 2. Backwards no slot follows the one before, which gives 3. Slots 2 and 3 do follow
    // each other, but their memory does not, which gives 2.
    const Case cases[] = {
        {"a run into a run", {2, 3, 4}, {0, 1, 2}, 1},
        {"two runs", {0, 1, 5, 6}, {0, 1, 2, 3}, 2},
        {"slots backwards", {4, 3, 2}, {0, 1, 2}, 3},
        {"a run into memory with a gap", {2, 3}, {0, 2}, 2},
        {"one image", {7}, {5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No image contains a zero byte, so the zeros counted below show whether anything outside
        // the images was written.
        std::fill(memory.begin(), memory.end(), 0);
        std::vector<uint8_t*> images;
        for (const size_t place : c.places)
            images.push_back(at(place));
        // The counters run on through all cases, so each case compares differences.
        const uint64_t reads = fs.Count(TqxpFileOp::Read);
        const int64_t read = storage.TotalRead();
        storage.PeekBlocks(c.slots.data(), images.data(), c.slots.size(), qxbs4k);
        EXPECT_EQ(fs.Count(TqxpFileOp::Read) - reads, c.reads);
        EXPECT_EQ(storage.TotalRead() - read, int64_t(c.slots.size()) * 4096);
        for (size_t i = 0; i < c.slots.size(); ++i)
            EXPECT_EQ(std::count(images[i], images[i] + 4096, 0xA0 + c.slots[i]), 4096) << i;
        // With three images, 32768 - 12288 = 20480 zeros must be left.
        EXPECT_EQ(std::count(memory.begin(), memory.end(), 0),
                  int64_t(memory.size() - c.slots.size() * 4096))
            << "nothing outside the images";
    }
    // The slots stay theirs; a freed one among them refuses the call.
    EXPECT_EQ(storage.GetInUse(), 8 * 4096);
    storage.ReleaseBlock(3, qxbs4k);
    std::fill(memory.begin(), memory.end(), 0);
    // The good slot 2 comes before the freed slot 3, so checking and reading one by one would
    // already have read an image.
    const TqxBlockTmpNum slots[] = {2, 3, 4};
    uint8_t* const images[] = {at(0), at(1), at(2)};
    const uint64_t reads = fs.Count(TqxpFileOp::Read);
    EXPECT_EQ(errorOf([&] { storage.PeekBlocks(slots, images, 3, qxbs4k); }).first,
              qxeTempInvalidBlockNumber);
    EXPECT_EQ(fs.Count(TqxpFileOp::Read), reads);
    EXPECT_EQ(std::count(memory.begin(), memory.end(), 0), int64_t(memory.size()));
}

TEST(ChunkedStorageFailures, AFailedWriteRaisesTheSystemsErrorAndHoldsNothing) {
    TqxpFaultFileSystem fs;
    TqxChunkedTempStorage storage(u"/tmp", fs);
    const std::vector<uint8_t> data(4096, 7);
    // The chunk has been added by the time this write fails, and it stays in the file, ready for
    // the next try.
    fs.FailNth(TqxpFileOp::Write, 1, ENOSPC);
    const auto failure = errorOf([&] { storage.WriteBlock(data.data(), qxbs4k); });
    EXPECT_EQ(failure.first, qxeOSError);
    // The system's error number stands at the end in hexadecimal and decimal: 28 is $1C.
    EXPECT_EQ(failure.second,
              u"Operating system error in Temporary Storage Manager: No space left on device "
              u"($1C/28)");
    EXPECT_EQ(storage.GetInUse(), 0);
    // The slot it would have taken is still free.
    EXPECT_EQ(storage.WriteBlock(data.data(), qxbs4k), 0);

    // A chunk the file cannot grow for is not added.
    fs.FailNth(TqxpFileOp::Resize, 1, ENOSPC);
    const std::vector<uint8_t> large(8192, 8);
    EXPECT_EQ(errorOf([&] { storage.WriteBlock(large.data(), qxbs8k); }).first, qxeOSError);
    // The size is worked out from the chunk count, so this shows that the new chunk was taken
    // back.
    EXPECT_EQ(storage.GetSize(), kChunk);
    // The retry gets the first slot of chunk 1, the very chunk that failed before.
    EXPECT_EQ(storage.WriteBlock(large.data(), qxbs8k), 1024);

    // Creating the file fails the same way.
    fs.FailNth(TqxpFileOp::Open, 1, EACCES);
    EXPECT_EQ(errorOf([&] { TqxChunkedTempStorage other(u"/tmp", fs); }).second,
              u"Operating system error in Temporary Storage Manager: Permission denied ($D/13)");
}

TEST(ChunkedStorageNames, EachStorageGetsANameOfItsOwnInItsFolder) {
    TqxpFaultFileSystem fs;
    TqxChunkedTempStorage first(u"/t", fs);
    TqxChunkedTempStorage second(u"", fs);
    const std::string pid = std::to_string(getpid());
    // rfind with position 0 finds the text only at the very start, so it tests for a prefix.
    EXPECT_EQ(qxUtf16ToUtf8(first.FileName()).rfind("/t/Orbelle_TemporaryStorage_" + pid + "_", 0),
              0u);
    EXPECT_EQ(qxUtf16ToUtf8(second.FileName()).rfind("Orbelle_TemporaryStorage_" + pid + "_", 0),
              0u);
    // The number after the process id differs.
    EXPECT_NE(first.FileName().substr(first.FileName().rfind(u'_')),
              second.FileName().substr(second.FileName().rfind(u'_')));
    EXPECT_EQ(first.FileName().substr(first.FileName().size() - 4), u".tmp");
}

TEST(TemporaryStorages, TheNullStorageRefusesEveryImageAndStatisticsReadInKilobytes) {
    // The null storage holds nothing, and its four block calls raise an error that names the call
    // and the class.
    TqxNullTempStorage storage;
    uint8_t block[4096] = {};
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"ReadBlock", [&] { storage.ReadBlock(0, qxbs4k, block); }},
        {"PeekBlock", [&] { storage.PeekBlock(0, qxbs4k, block); }},
        {"ReleaseBlock", [&] { storage.ReleaseBlock(0, qxbs4k); }},
        {"WriteBlock", [&] { storage.WriteBlock(block, qxbs4k); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf(call),
                  std::make_pair(qxeCapabilityNotSupported,
                                 qxUtf8ToUtf16(std::string(name) +
                                               " is not supported by TqxNullTempStorage")));
    }
    EXPECT_FALSE(storage.HasSpaceFor(qxbs4k));

    std::vector<std::u16string> captions;
    std::vector<std::u16string> values;
    // Both calls are static and need no storage object. Each must give four entries, so that
    // captions and values pair up.
    TqxChunkedTempStorage::GetStatsCaptions(captions);
    TqxChunkedTempStorage::GetStatsValuesStatic(values);
    EXPECT_EQ(captions, (std::vector<std::u16string>{
                            u"Temporary Storage Total Size", u"Temporary Storage Used Size",
                            u"Temporary Storage Total Written", u"Temporary Storage Total Read"}));
    EXPECT_EQ(values, std::vector<std::u16string>(4, u"0 kbyte"));

    TqxpFaultFileSystem fs;
    TqxChunkedTempStorage chunked(u"/t", fs);
    const std::vector<uint8_t> data(65536, 1);
    chunked.WriteBlock(data.data(), qxbs64k);
    values.clear();
    chunked.GetStatsValues(values);
    // Used and written count the image's 64 KB and not the 4 MB chunk it opened; nothing has been
    // read back.
    EXPECT_EQ(values[1], u"64 kbyte");
    EXPECT_EQ(values[2], u"64 kbyte");
    EXPECT_EQ(values[3], u"0 kbyte");
    // Only the unit of the total size is checked here.
    EXPECT_EQ(values[0].substr(values[0].size() - 6), u" kbyte");
}

TEST(TemporaryStorages, TheBufferManagerTakesTheRegisteredClassOnlyForASizeAboveZero) {
    TqxBufferManager manager(u"");
    EXPECT_EQ(manager.bmTempStore->ClassName(), u"TqxNullTempStorage");
    EXPECT_EQ(manager.bmMaxRAM, 10);
    // With no class registered, a size above zero still leaves the null storage in place.
    qxSetRegisteredTempStorageClass(nullptr);
    manager.SetTempStoreSize(64);
    EXPECT_EQ(manager.bmTempStore->ClassName(), u"TqxNullTempStorage");
    qxSetRegisteredTempStorageClass(&TqxChunkedTempStorage::Class());
    manager.SetTempStoreSize(64);
    EXPECT_EQ(manager.bmTempStore->ClassName(), u"TqxChunkedTempStorage");
    const std::vector<uint8_t> data(4096, 1);
    manager.bmTempStore->WriteBlock(data.data(), qxbs4k);
    // The result is the 4 KB the image uses, neither the 64 asked for nor the 4096 KB of the
    // chunk.
    EXPECT_EQ(manager.GetTempStoreSize(), 4);
    manager.SetTempStoreSize(0);
    EXPECT_EQ(manager.bmTempStore->ClassName(), u"TqxNullTempStorage");
    EXPECT_EQ(manager.GetTempStoreSize(), 0);

    // A folder it cannot create its file in leaves the null storage and raises.
    TqxBufferManager missing(u"/nonexistent/folder");
    EXPECT_THROW(missing.SetTempStoreSize(64), EqxServerOSException);
    // The manager must still have a storage to call after the failure.
    EXPECT_EQ(missing.bmTempStore->ClassName(), u"TqxNullTempStorage");
    // The registration is shared by the whole process, so it is taken back for the tests that
    // follow.
    qxSetRegisteredTempStorageClass(nullptr);
}

} // namespace qxseTemporaryStorageChunked_test

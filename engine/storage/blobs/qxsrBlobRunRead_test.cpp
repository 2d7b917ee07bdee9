// Long BLOB reads take their blocks a run at a time (TqxBlockRun), fetched
// under one hold of the buffer manager's padlock and let go together: reads
// that start, end and cross run boundaries, runs partly in the cache,
// blocks another transaction changed in the middle of a run, and damage
// met in the middle of a run, for both BLOB engines. After every read,
// failed or not, no block of the file is still held.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blobs/qxseSegmentedBlobEngine.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxsrBlobRunRead_test {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kRun = TqxBlockRun::kMax;

// Bytes no 16 of which repeat elsewhere, so that a piece of a BLOB finds
// the block that stores it in the file's bytes.
std::string patternOf(uint32_t aLength, uint32_t aSeed) {
    std::mt19937 random(aSeed);
    std::string bytes(aLength, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

// GetParam(): the simple engine (true) or the segmented one.
class BlobRunRead : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        TimeoutSet(0, true);
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        table_.Create();
        auto* descriptor = static_cast<TqxHeapBlobDescriptor*>(dictionary_.AddBlobDescriptor());
        if (GetParam())
            descriptor->SetBlobEngine(u"qx1xSimple");
        else
            descriptor->AddHeapDescriptor()->AddBlockHeapDescriptor();
        open(trans());
    }
    void TearDown() override {
        engine_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // The engine over the table; a new table's with its transaction, an
    // opened one's without.
    void open(TqxBaseTransaction* aTrans) {
        engine_ = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), aTrans);
        ASSERT_TRUE(engine_);
    }
    TqxBaseTransaction* trans() { return table_.Trans(); }
    // Data bytes of a full block: a chain block's, or a leaf's (which the
    // first test checks).
    uint32_t payload() const { return GetParam() ? 4092 - 27 : 4092 - 20 - 12 - 1; }

    TqxBlobNr add(const std::string& aData) {
        TqxBlobNr nr = 0;
        engine_->AddBlob(trans(), nr);
        engine_->Write(trans(), nr, 0, uint32_t(aData.size()), aData.data());
        return nr;
    }
    std::string read(TqxBlobNr aNr, uint32_t aOffset, uint32_t aLen,
                     TqxBaseTransaction* aTrans = nullptr) {
        TqxMemoryStream stream;
        EXPECT_EQ(engine_->Read(aTrans != nullptr ? aTrans : trans(), aNr, aOffset, aLen, {},
                                stream),
                  0u);
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }
    // Blocks of the file that a reader still holds.
    int heldBlocks() const {
        int held = 0;
        for (TqxReadOnlyBlock* b = table_.file->fiBlockListHead; b != nullptr; b = b->robFileNext)
            held += b->robRefCount.load() != 0;
        return held;
    }
    // The block of the file that stores aPiece (unique bytes of a BLOB).
    static uint32_t blockHolding(const std::string& aFile, const std::string& aPiece) {
        const size_t at = aFile.find(aPiece);
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(aFile.find(aPiece, at + 1), std::string::npos);
        return uint32_t(at / kBlock);
    }
    // Drops a clean block from the cache: the next read takes it from the file.
    void dropFromCache(uint32_t aBlock) {
        TqxBufferManagerLock lock(manager_);
        TqxReadOnlyBlock* block = manager_.FindBlock(*table_.file, aBlock);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->CheckedEvict(false), erThis);
    }

    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxBaseBlobEngine> engine_;
};

TEST_P(BlobRunRead, ReadsThatStartEndAndCrossRunBoundariesGiveTheBlobsBytes) {
    const uint32_t p = payload();
    const uint32_t lengths[] = {p - 1,        p,           p + 1,       2 * p,
                                31 * p,       32 * p - 1,  32 * p,      32 * p + 1,
                                33 * p + 17,  64 * p,      64 * p + 1,  65 * p + 3};
    std::vector<std::pair<TqxBlobNr, std::string>> blobs;
    for (uint32_t length : lengths)
        blobs.emplace_back(add(patternOf(length, length)), patternOf(length, length));
    if (!GetParam()) {
        // A leaf holds payload() bytes: the first leaf of a long BLOB's tree.
        auto& heap = *dynamic_cast<TqxSegmentedBlobEngine&>(*engine_).beHeapEngine;
        TqxHeapRef ref = blobs.back().first;
        for (int depth = 0; depth < 4; ++depth) {
            uint16_t size = 0;
            TqxHeldBlock block;
            const uint8_t* node = heap.GetSegment(trans(), ref, false, size, block);
            if (node[0] != 5) {
                EXPECT_EQ(node[0], 4);
                EXPECT_EQ(size - 1u, p);
                break;
            }
            ref = static_cast<TqxHeapRef>(qxGetLE64(node + 1));
        }
    }
    // Read in the writing transaction (its own images), then from the
    // committed images in the cache.
    for (const bool committed : {false, true}) {
        if (committed)
            table_.Commit();
        for (const auto& [nr, bytes] : blobs) {
            const auto length = uint32_t(bytes.size());
            const std::pair<uint32_t, uint32_t> reads[] = {
                {0, length},          {1, length},       {p - 1, 2},
                {p, p},               {31 * p + 1, 2 * p}, {32 * p - 1, 3},
                {32 * p, 32 * p + 1}, {length - 1, 10},  {length / 2, 0xFFFFFFFF},
                {0, 32 * p},          {p + 5, 64 * p}};
            for (const auto& [offset, count] : reads) {
                if (offset >= length)
                    continue;
                SCOPED_TRACE(testing::Message() << "committed " << committed << " length "
                                                << length << " offset " << offset << " count "
                                                << count);
                EXPECT_EQ(read(nr, offset, count), bytes.substr(offset, count));
                EXPECT_EQ(heldBlocks(), 0);
            }
        }
    }
}

TEST_P(BlobRunRead, BlocksNotInTheCacheAreReadFromTheFileInTheMiddleOfARun) {
    const uint32_t p = payload();
    const std::string bytes = patternOf(3 * kRun * p + 100, 7);
    const TqxBlobNr nr = add(bytes);
    const std::string file = table_.Save();
    // Every third block of the BLOB, and a whole run's stretch from the
    // middle of one run to the middle of the next.
    std::vector<uint32_t> dropped;
    for (uint32_t at = 0; at + 16 <= bytes.size(); at += p) {
        const uint32_t index = at / p;
        if (index % 3 == 1 || (index >= kRun + kRun / 2 && index < 2 * kRun + kRun / 2))
            dropped.push_back(blockHolding(file, bytes.substr(at, 16)));
    }
    for (uint32_t block : dropped)
        dropFromCache(block);
    const uint64_t before = manager_.bmBlocksRead.load();
    EXPECT_EQ(read(nr, 0, 0xFFFFFFFF), bytes);
    EXPECT_EQ(manager_.bmBlocksRead.load() - before, dropped.size());
    EXPECT_EQ(heldBlocks(), 0);
    // Read again, all of it from the cache.
    EXPECT_EQ(read(nr, p / 2, 0xFFFFFFFF), bytes.substr(p / 2));
    EXPECT_EQ(manager_.bmBlocksRead.load() - before, dropped.size());
}

TEST_P(BlobRunRead, BlocksAnotherTransactionChangedReadAsCommittedInTheMiddleOfARun) {
    const uint32_t p = payload();
    const std::string bytes = patternOf(3 * kRun * p + 100, 11);
    const TqxBlobNr nr = add(bytes);
    table_.Commit();
    TqxTestTransaction snapshot(manager_, false, true, nullptr);
    EXPECT_EQ(read(nr, 0, 0xFFFFFFFF, &snapshot), bytes);
    // The writer changes bytes in the middle of the second run and across
    // the boundary of the second and the third.
    std::string changed = bytes;
    for (uint32_t at : {kRun * p + kRun / 2 * p + 9, 2 * kRun * p - 3}) {
        const std::string piece(6, char(0x5A));
        changed.replace(at, piece.size(), piece);
        engine_->Write(trans(), nr, at, uint32_t(piece.size()), piece.data());
    }
    {
        TqxTestTransaction other(manager_, false, false, nullptr);
        EXPECT_EQ(read(nr, 0, 0xFFFFFFFF, &other), bytes);
        EXPECT_EQ(read(nr, kRun * p, 2 * kRun * p, &other), bytes.substr(kRun * p, 2 * kRun * p));
    }
    EXPECT_EQ(read(nr, 0, 0xFFFFFFFF), changed);
    EXPECT_EQ(heldBlocks(), 0);
    table_.Commit();
    // The snapshot reader keeps the images it began with; a new reader
    // sees the commit.
    EXPECT_EQ(read(nr, 0, 0xFFFFFFFF, &snapshot), bytes);
    EXPECT_EQ(read(nr, 0, 0xFFFFFFFF), changed);
    EXPECT_EQ(heldBlocks(), 0);
    snapshot.Commit();
}

// Damage in a block in the middle of the second run: the read answers the
// error of that block, and lets go every block it held.
TEST_P(BlobRunRead, DamageInTheMiddleOfARunAnswersItsErrorAndHoldsNothing) {
    const uint32_t p = payload();
    const std::string bytes = patternOf(3 * kRun * p + 100, 13);
    const TqxBlobNr nr = add(bytes);
    const std::string fixture = table_.Save();
    const uint32_t damaged = blockHolding(fixture, bytes.substr((kRun + kRun / 2) * p + 1, 16));
    engine_.reset();
    struct Case {
        const char* what;
        enum { kEither, kChain, kTree } engine;
        uint32_t offset;
        uint32_t value;
        uint32_t code;
    };
    const bool simple = GetParam();
    // A simple chain block: the next block at 17 and the used count at 25.
    // A segmented data block: its one segment's kind at 22.
    const Case cases[] = {
        {"names another block", Case::kEither, TqxBlockCommonHeader::kThisBlockOffset, 1,
         qxeCorruptFile},
        {"has another signature", Case::kEither, TqxBlockCommonHeader::kSignatureOffset,
         0x44414544, simple ? qxeGeneralBlobError : qxeNotAHeapBlock},
        {"links beyond the file", Case::kChain, 17, 0x00FFFFFF, qxeInvalidBlockNumber},
        {"ends the chain early", Case::kChain, 17, 0xFFFFFFFF, qxeGeneralBlobError},
        {"links back to the BLOB's first block", Case::kChain, 17, uint32_t(nr),
         qxeGeneralBlobError},
        {"is not full", Case::kChain, 25, 100, qxeGeneralBlobError},
        {"holds a segment of no leaf's kind", Case::kTree, 22, 9, qxeCorruptFile},
    };
    for (const Case& c : cases) {
        if (c.engine == (simple ? Case::kTree : Case::kChain))
            continue;
        SCOPED_TRACE(c.what);
        std::string file = fixture;
        auto* image = reinterpret_cast<uint8_t*>(file.data()) + size_t(damaged) * kBlock;
        if (c.offset == 25)
            qxPutLE16(image + c.offset, uint16_t(c.value));
        else if (c.offset == 22)
            image[c.offset] = uint8_t(c.value);
        else
            qxPutLE32(image + c.offset, c.value);
        for (const uint32_t offset : {0u, kRun * p + 5}) {
            ASSERT_EQ(table_.Open(file), 0u);
            open(nullptr);
            TqxMemoryStream stream;
            try {
                engine_->Read(trans(), nr, offset, 0xFFFFFFFF, {}, stream);
                ADD_FAILURE() << "the damage passed unnoticed";
            } catch (const EqxBaseException& e) {
                EXPECT_EQ(e.GetErrorCode(), c.code) << e.what();
            }
            EXPECT_EQ(heldBlocks(), 0);
            // The bytes before the damaged block's run came out whole.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()),
                                  size_t(stream.Size())),
                      bytes.substr(offset, size_t(stream.Size())));
            engine_.reset();
            table_.Close();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BlobRunRead, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& aInfo) {
                             return aInfo.param ? "Simple" : "Segmented";
                         });

} // namespace qxsrBlobRunRead_test

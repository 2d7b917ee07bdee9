/*
 * Tests heap storage at two levels: a block heap working on a plain byte buffer, and the cached
 * heap engine working inside a table file. The first fixture keeps a block in memory and records
 * what the change callback reports, so tests can compare layout, contents and reported totals
 * after each operation. The second fixture creates a table, reserves a header section for the
 * first management block number and opens an engine over both. Its allocations go through the
 * engine, while frees go to the block heap beneath, whose change notification brings the engine's
 * list up to date. Several tests then drop the cached chain or overwrite bytes, so that the next
 * allocation has to load or check again.
 */
#include "engine/storage/blobs/qxseHeapEngine.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blobs/qxseBlockHeapEngine.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseHeapEngine_test {

// ---- the block heap on a bare block ----

class BlockHeap : public testing::Test {
protected:
    static constexpr uint32_t kUsable = 4092;

    // The buffer starts as 0xEE rather than zero, so a write into the 16 bytes reserved for the
    // owner shows up as a changed byte.
    BlockHeap() : heap_(nullptr, kUsable, 16, 30000), block_(kUsable, 0xEE) {
        // The callback must be in place before the first change, because the tests compare its
        // last report with the block's real state.
        heap_.bbheOnChanged = [this](uint8_t*, uint16_t aCount, uint16_t aFree,
                                     uint16_t aRecoverable) {
            lastCount_ = aCount;
            // Space ready for use and space that compaction would win back are added together,
            // since GetFreespace is expected to return that sum.
            lastFree_ = aFree + aRecoverable;
        };
        heap_.InitBlock(block_.data());
    }
    uint8_t* b() { return block_.data(); }
    // Returns the slot number, or 0 when the block refuses. Slots count from 1, so 0 cannot be
    // mistaken for a segment. Each successful allocation is filled with a known byte and the
    // layout verified at once, which catches a payload that overlaps the directory or a neighbour.
    uint32_t alloc(uint32_t aSize, uint8_t aFill) {
        uint32_t segment = 0;
        uint8_t* payload = heap_.AllocSegment(b(), aSize, segment);
        if (payload == nullptr)
            return 0;
        std::memset(payload, aFill, aSize);
        heap_.VerifyBlock(b(), false);
        return segment;
    }
    // The segment holds aSize bytes of aFill.
    void expectSegment(uint32_t aSegment, uint32_t aSize, uint8_t aFill) {
        // The fatal assertions here leave just this helper; the calling test carries on with its
        // next statement.
        uint16_t size = 0;
        const uint8_t* payload = heap_.GetSegment(b(), aSegment, size);
        ASSERT_EQ(size, aSize) << "segment " << aSegment;
        for (uint32_t i = 0; i < size; ++i)
            ASSERT_EQ(payload[i], aFill) << "segment " << aSegment << " byte " << i;
    }
    uint32_t n() { return qxGetLE16(b() + kUsable - 2); }

    TqxNonfragmentingBlockHeapEngine heap_;
    std::vector<uint8_t> block_;
    uint16_t lastCount_ = 0, lastFree_ = 0;
};

TEST_F(BlockHeap, ANewBlockOffersItsWholeAreaToOneSegment) {
    EXPECT_EQ(heap_.bheHeaderSize, 20);
    // 4060 follows from the layout: the area starts at 20, and with one slot the directory starts
    // at 4092 - 10 = 4082, because the counters take 6 bytes, the slot 2 and the free-area entry
    // 2. Of the 4062 bytes between, 2 hold the segment's length.
    EXPECT_EQ(heap_.bbheMaxSegmentSize, 4060);
    EXPECT_EQ(heap_.GetFreespace(b()), 4060);
    EXPECT_EQ(alloc(4061, 1), 0u);
    EXPECT_EQ(alloc(4060, 7), 1u);
    // With one slot in use, the entry after it, at 4092 - 10, locates the free area; 0 means there
    // is none.
    EXPECT_EQ(qxGetLE16(b() + kUsable - 10), 0) << "no free area remains";
    EXPECT_EQ(heap_.GetFreespace(b()), 0);
    EXPECT_EQ(lastCount_, 1);
    expectSegment(1, 4060, 7);
    EXPECT_EQ(alloc(1, 1), 0u);
    // The owner's header is never touched.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(block_[i], 0xEE);
    heap_.FreeSegment(b(), 1);
    EXPECT_EQ(lastCount_, 0);
    // Slot 1 still exists in the directory after the free, so a second free reports a deleted
    // segment and not an invalid number.
    EXPECT_EQ(codeOf([&] { heap_.FreeSegment(b(), 1); }), qxeSegmentDeleted);
    uint16_t size = 0;
    EXPECT_EQ(qxTestTextOf([&] { heap_.GetSegment(b(), 1, size); }), "segment deleted (1)");
}

TEST_F(BlockHeap, ASegmentThatTookTheWholeAreaShrinksAndGrowsByWhatItSpans) {
    // The whole area's last bytes are the directory's: shrinking such a
    // segment frees no more than it spanned, so the layout stays sound.
    for (uint32_t size : {4060u, 4059u, 4058u}) {
        SCOPED_TRACE(size);
        heap_.InitBlock(b());
        // Spans are multiples of 4. For 4060 bytes, 2 + 4060 = 4062 would round up to 4064 and end
        // at 4084, two bytes past the directory's start at 4082; 4059 rounds to the same end. 4058
        // needs exactly 4060 and stays below it, so the three sizes cover both sides of the
        // boundary.
        ASSERT_EQ(alloc(size, 3), 1u);
        ASSERT_NE(heap_.ReAllocSegment(b(), 6, 1), nullptr);
        heap_.VerifyBlock(b(), false);
        expectSegment(1, 6, 3);
        // Growing again into the gap it left takes that space back.
        ASSERT_NE(heap_.ReAllocSegment(b(), size, 1), nullptr);
        heap_.VerifyBlock(b(), false);
        ASSERT_NE(heap_.ReAllocSegment(b(), 6, 1), nullptr);
        heap_.VerifyBlock(b(), false);
        // The large allocation proves that the space given back is usable, and alloc verifies the
        // layout once more with a neighbour in place.
        EXPECT_NE(alloc(3000, 4), 0u);
    }
}

TEST_F(BlockHeap, TheLastSegmentBeforeAnUnalignedDirectoryGrowsOnlyToIt) {
    // Three slots leave the directory 2 bytes short of a 4-byte boundary:
    // the last segment's span reaches past it, its bytes may not.
    ASSERT_EQ(alloc(100, 1), 1u);
    ASSERT_EQ(alloc(100, 2), 2u);
    // The first two segments span 104 bytes each, so this one starts at 20 + 208 = 228. Its 2
    // length bytes and 3848 payload bytes end at 4078, just where a directory of three slots and a
    // free-area entry begins (4092 - 6 - 8). Rounding to 4 would allow 3850 bytes, which is why
    // 3849 and 3850 are the sizes tried.
    ASSERT_EQ(alloc(3848, 3), 3u);
    for (uint32_t size : {3849u, 3850u})
        EXPECT_EQ(heap_.ReAllocSegment(b(), size, 3), nullptr) << size;
    heap_.VerifyBlock(b(), false);
    // A refused resize must leave the segment's old size and bytes as they were.
    expectSegment(3, 3848, 3);
    expectSegment(2, 100, 2);
    heap_.FreeSegment(b(), 2);
    // The 104 bytes of the freed second segment now make room for the two extra ones.
    ASSERT_NE(heap_.ReAllocSegment(b(), 3850, 3), nullptr);
    heap_.VerifyBlock(b(), false);
}

TEST_F(BlockHeap, CompactionReusesTheLowestFreedSlot) {
    const uint32_t sizes[] = {1000, 1000, 1000, 1000};
    // Each segment spans 1004 bytes, so the four end at 20 + 4016 = 4036. The directory then
    // begins at 4076, which leaves 40 bytes: enough for the 20-byte segment below, but not for the
    // 1500-byte one.
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(alloc(sizes[i], uint8_t(i + 1)), i + 1);
    heap_.FreeSegment(b(), 3);
    heap_.FreeSegment(b(), 2);
    // Neither slot nor space comes back before compaction.
    EXPECT_EQ(alloc(20, 9), 5u);
    // This one does not fit the free area: the block is compacted and the
    // lowest freed slot taken.
    EXPECT_EQ(alloc(1500, 10), 2u);
    EXPECT_EQ(alloc(100, 11), 3u);
    EXPECT_EQ(qxGetLE16(b() + kUsable - 6), 0) << "R after compaction";
    expectSegment(1, 1000, 1);
    expectSegment(2, 1500, 10);
    expectSegment(3, 100, 11);
    expectSegment(4, 1000, 4);
    expectSegment(5, 20, 9);
    EXPECT_EQ(lastCount_, 5);
    // Walks skip nothing live and see nothing else.
    std::vector<uint32_t> forward, backward;
    uint16_t size;
    for (uint32_t s = 0; heap_.GetNextSegment(b(), s, size) != nullptr;)
        forward.push_back(s);
    // The walk back starts at 1000, far above the five slots, so a start beyond the last slot has
    // to be accepted. Both walks pass the slot by reference and use it as their cursor.
    for (uint32_t s = 1000; heap_.GetPrevSegment(b(), s, size) != nullptr;)
        backward.insert(backward.begin(), s);
    EXPECT_EQ(forward, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(backward, forward);
    // Valid numbers here are 1 to 5; 6 and 0 are the nearest ones outside. A number outside the
    // directory gives a different error from a slot whose segment was deleted.
    EXPECT_EQ(codeOf([&] { heap_.GetSegment(b(), 6, size); }), qxeInvalidSegmentNumber);
    EXPECT_EQ(codeOf([&] { heap_.GetSegment(b(), 0, size); }), qxeInvalidSegmentNumber);
}

TEST_F(BlockHeap, ResizingKeepsTheBytesWhereverTheSegmentGoes) {
    ASSERT_EQ(alloc(100, 1), 1u);
    ASSERT_EQ(alloc(100, 2), 2u);
    ASSERT_EQ(alloc(100, 3), 3u);
    // Checks the old bytes before overwriting them, up to the smaller of the two sizes, because a
    // resize may move the payload. The refill then gives the next step a full pattern to check.
    const auto grow = [&](uint32_t aSegment, uint32_t aOld, uint32_t aNew, uint8_t aFill) {
        uint8_t* payload = heap_.ReAllocSegment(b(), aNew, aSegment);
        ASSERT_NE(payload, nullptr);
        for (uint32_t i = 0; i < aOld && i < aNew; ++i)
            ASSERT_EQ(payload[i], aFill);
        std::memset(payload, aFill, aNew);
        heap_.VerifyBlock(b(), false);
    };
    // 2 + 100 and 2 + 101 both round up to a span of 104.
    grow(3, 100, 101, 3);  // same span: in place
    grow(3, 101, 600, 3);  // into the free area that follows
    grow(1, 100, 400, 1);  // moved into the free area
    grow(2, 100, 40, 2);   // shrunk in place
    grow(1, 400, 3000, 1); // fits only after compaction
    expectSegment(1, 3000, 1);
    expectSegment(2, 40, 2);
    expectSegment(3, 600, 3);
    // The other two segments need 604 + 3004 bytes, so 3500 more cannot fit even after compaction.
    // The refusal must leave segment 2 intact.
    EXPECT_EQ(heap_.ReAllocSegment(b(), 3500, 2), nullptr);
    expectSegment(2, 40, 2);
}

// Random allocations, frees and resizes against a model; the layout is
// verified after every step.
TEST_F(BlockHeap, RandomChangesKeepEverySegmentAndTheLayout) {
    // The fixed seed makes each run repeat the same sequence, so the step number in a failure
    // message is enough to find it again.
    std::mt19937 random(25);
    // Maps each live slot to its size and fill byte. The heap must agree with it on which slots
    // are live and on what they hold.
    std::map<uint32_t, std::pair<uint32_t, uint8_t>> model;
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t op = random() % 3;
        const uint32_t size = random() % 3 == 0 ? random() % 1200 : random() % 60;
        const uint8_t fill = uint8_t(random());
        if (op == 0 || model.empty()) {
            // Read before the allocation, as this is the promise being tested: a refusal is right
            // only when the size exceeds the free space reported here. A size of 0 must therefore
            // succeed at this level, unlike in the cached heap.
            const uint16_t free = heap_.GetFreespace(b());
            const uint32_t segment = alloc(size, fill);
            if (segment == 0) {
                ASSERT_GT(size, free);
                continue;
            }
            // A slot number still in use must not be handed out again.
            ASSERT_EQ(model.count(segment), 0u);
            model[segment] = {size, fill};
        } else {
            auto it = model.begin();
            std::advance(it, random() % model.size());
            if (op == 1) {
                heap_.FreeSegment(b(), it->first);
                model.erase(it);
            } else if (uint8_t* payload = heap_.ReAllocSegment(b(), size, it->first)) {
                // Reached only when the resize succeeded; after a refusal the model keeps the old
                // size and fill, and the later comparison expects the old bytes.
                std::memset(payload, fill, size);
                it->second = {size, fill};
            }
            heap_.VerifyBlock(b(), false);
        }
        // A refused resize may report nothing, so the last report has to remain true for the
        // unchanged block.
        ASSERT_EQ(lastCount_, model.size());
        ASSERT_EQ(lastFree_, heap_.GetFreespace(b()));
        // Counts, free space and layout are compared as the steps go; the byte-by-byte comparison
        // of the whole block runs on every 97th step.
        if (step % 97 == 0)
            for (const auto& [segment, value] : model)
                expectSegment(segment, value.first, value.second);
    }
}

// Damage to a block's layout; CheckBlock refuses each.
TEST_F(BlockHeap, ABrokenLayoutIsRefused) {
    ASSERT_EQ(alloc(100, 1), 1u);
    ASSERT_EQ(alloc(100, 2), 2u);
    ASSERT_EQ(alloc(100, 3), 3u);
    heap_.FreeSegment(b(), 2);
    // Before compaction the free area is far too small for this span once added to the three
    // others, yet the gap left by slot 2 makes it fit. Slot 4, allocated next and freed, gives the
    // saved block a deleted slot as well as live ones.
    ASSERT_EQ(alloc(3800, 4), 2u); // compacts: slot 2 reused
    ASSERT_EQ(alloc(20, 5), 4u);
    heap_.FreeSegment(b(), 4);
    heap_.VerifyBlock(b(), true);
    const std::vector<uint8_t> good = block_;
    const uint32_t u = kUsable;
    struct Case {
        const char* what;
        uint32_t offset;
        uint16_t value;
    };
    // Offsets count back from the end of the block: slot count at u - 2, free-slot head at u - 4,
    // recoverable space R at u - 6, and slot k at u - 6 - 2k. With four slots, slot 1 is at u - 8,
    // slot 4 at u - 14 and the free-area entry at u - 16. The low two bits of an entry tell its
    // state, so 23 is offset 20 with both bits set.
    const Case cases[] = {
        {"slot count reaching into the segments", u - 2, 2100},
        {"entry with both low bits", u - 8, 23},
        {"entry below H", u - 8, 8},
        {"entry past the directory", u - 8, 4088},
        {"segment length past the directory", 20, 4000},
        {"free area size", qxGetLE16(good.data() + u - 16), 7},
        {"free area not aligned", u - 16, 3810},
        {"live count", 16, 5},
        {"recoverable space beyond the gaps", u - 6, 300},
        {"free-slot head on a live slot", u - 4, 1},
        {"free-slot head past the slots", u - 4, 9},
        {"deleted slot turned free", u - 14, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the sound image, so the refusal can come from this one field
        // alone.
        block_ = good;
        qxPutLE16(b() + c.offset, c.value);
        EXPECT_EQ(codeOf([&] { heap_.CheckBlock(b()); }), qxeCorruptFile);
    }
    // A free slot whose list runs in a circle.
    block_ = good;
    heap_.CompactBlock(b(), 0, 0);
    ASSERT_EQ(alloc(8, 6), 4u);
    ASSERT_EQ(alloc(8, 6), 5u);
    heap_.FreeSegment(b(), 4);
    heap_.FreeSegment(b(), 1);
    heap_.CompactBlock(b(), 0, 0);
    // Compaction turned the deleted slots 1 and 4 into free ones, and the list starts at the
    // lower.
    ASSERT_EQ(qxGetLE16(b() + u - 4), 1);
    // A free slot stores the next free slot times 4, plus 2. Slot 4 sits at u - 14, and 4 * 1 + 2
    // = 6 makes it point back to slot 1, so the list runs 1, 4, 1 without end. CheckBlock must
    // stop and refuse it.
    qxPutLE16(b() + u - 8 - 6, 4 * 1 + 2);
    EXPECT_EQ(codeOf([&] { heap_.CheckBlock(b()); }), qxeCorruptFile);
}

// ---- the cached heap in a table file ----

class TestHeapHandler : public TqxHeapHeaderHandler {
public:
    TestHeapHandler(uint16_t aSection, uint16_t aHeaderSize = 16)
        : section_(aSection), headerSize_(aHeaderSize) {}
    void DataBlockAdded(TqxBaseTransaction*, TqxBaseFileHeaderAccess&, uint8_t*) override {
        ++added;
    }
    void DataBlockRemoved(TqxBaseTransaction*, TqxBaseFileHeaderAccess&, uint8_t*) override {
        ++removed;
    }
    // Bytes reserved for the owner at the start of each data block; a test raises it to leave no
    // room for segments.
    uint16_t HeaderSize() const override { return headerSize_; }
    TqxBlockNumber GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeader) override {
        return qxGetLE32(aHeader.Header() + section_);
    }
    void SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeader, TqxBlockNumber aBlock) override {
        qxPutLE32(aHeader.Header() + section_, aBlock);
    }

    int added = 0, removed = 0;

private:
    uint16_t section_;
    uint16_t headerSize_;
};

class CachedHeap : public testing::Test {
protected:
    void SetUp() override {
        // Classes are registered first because the heap's engines are looked up by the names in
        // the descriptor.
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        table_.Create();
        descriptor_.AddBlockHeapDescriptor();
        auto header = table_.view->HeaderAccess(table_.Trans(), true);
        // Four bytes, the width of the block number the handler stores there.
        section_ = header->RegisterHeaderSection("TestHeap", 4, true, false);
        header.reset();
        open();
    }
    void TearDown() override {
        // The heap works on the table's view, so it has to go before the table is closed.
        heap_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    void open(uint16_t aHeaderSize = 16) {
        heap_.reset();
        auto handler = std::make_unique<TestHeapHandler>(section_, aHeaderSize);
        // A borrowed pointer for reading the counters. The handler itself passes to the engine, so
        // each open starts with both counters at 0, and handler_ must not be used once that heap
        // is gone.
        handler_ = handler.get();
        auto heap = TqxBaseHeapEngine::CreateEngine(&descriptor_, *table_.view, std::move(handler));
        // The cast is unchecked and relies on the descriptor naming the cached engine.
        heap_.reset(static_cast<TqxCachedHeapEngine*>(heap.release()));
    }
    TqxHeapRef alloc(uint32_t aSize, uint8_t aFill = 0x11) {
        std::vector<uint8_t> bytes(aSize, aFill);
        const void* pieces[] = {bytes.data()};
        const uint32_t sizes[] = {aSize};
        return heap_->AllocSegment(trans(), pieces, sizes);
    }
    void free(TqxHeapRef aRef) {
        uint16_t size;
        TqxHeldBlock block;
        // The block is fetched for change and stays held while the block heap alters it. Freeing
        // below the engine is enough, since the change notification updates the list and gives up
        // a block that has become empty.
        heap_->GetSegment(trans(), aRef, true, size, block);
        heap_->bheBlockHeapEngine->FreeSegment(block.Bytes(), qxHeapRefSegment(aRef));
    }
    std::vector<uint8_t> read(TqxHeapRef aRef) {
        uint16_t size;
        TqxHeldBlock block;
        const uint8_t* payload = heap_->GetSegment(trans(), aRef, false, size, block);
        // The bytes are copied out while the block is still held; the payload pointer must not
        // outlive it.
        return {payload, payload + size};
    }
    // Reads the number from the table's header block, not from the engine's memory, so it shows
    // what was really stored.
    TqxBlockNumber firstManagement() { return qxGetLE32(table_.Block(0).data() + section_); }
    TqxBaseTransaction* trans() { return table_.Trans(); }

    // table_ is built on manager_ and heap_ on the table, so this order of declaration matters:
    // members are destroyed in reverse.
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxBaseHeapDescriptor descriptor_{nullptr};
    uint16_t section_ = 0;
    TestHeapHandler* handler_ = nullptr;
    std::unique_ptr<TqxCachedHeapEngine> heap_;
};

TEST_F(CachedHeap, SegmentsShareBlocksUntilTheyAreFull) {
    // (4092 - 22) / 6 = 678, with 2 bytes left over.
    EXPECT_EQ(heap_->heMaxEntries, 678);
    EXPECT_EQ(heap_->bheBlockHeapEngine->bbheMaxSegmentSize, 4060);
    std::vector<TqxHeapRef> refs;
    for (uint32_t i = 0; i < 30; ++i)
        refs.push_back(alloc(500, uint8_t(i)));
    // Eight segments of 500 bytes (need 504, 2 directory bytes) fill a block.
    EXPECT_EQ(qxHeapRefBlock(refs[0]), qxHeapRefBlock(refs[7]));
    EXPECT_NE(qxHeapRefBlock(refs[7]), qxHeapRefBlock(refs[8]));
    EXPECT_EQ(qxHeapRefSegment(refs[8]), 1u);
    // Thirty segments at eight to a block fill three blocks and put six segments in a fourth.
    EXPECT_EQ(handler_->added, 4);
    for (uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(read(refs[i]), std::vector<uint8_t>(500, uint8_t(i)));
    // A full block (less than 40 bytes free) is not listed but keeps its
    // segments.
    EXPECT_EQ(heap_->heByBlockNumber.count(qxHeapRefBlock(refs[0])), 0u);
    EXPECT_EQ(heap_->heByBlockNumber.count(qxHeapRefBlock(refs[29])), 1u);
    EXPECT_EQ(qxGetLE32(table_.Block(firstManagement()).data()), qxSignatureValue("QXHM"));
}

TEST_F(CachedHeap, SizesAddUpWithoutWrapping) {
    // 0xFFFF + 2 would be 1 in a 16-bit sum.
    std::vector<uint8_t> big(0xFFFF, 1);
    const void* pieces[] = {big.data(), big.data()};
    const uint32_t sizes[] = {0xFFFF, 2};
    EXPECT_EQ(heap_->AllocSegment(trans(), pieces, sizes), 0);
    const uint32_t fits[] = {4000, 60};
    const TqxHeapRef ref = heap_->AllocSegment(trans(), pieces, fits);
    EXPECT_NE(ref, 0);
    EXPECT_EQ(read(ref).size(), 4060u);
    const uint32_t none[] = {0};
    // A total of 0 bytes allocates nothing and gives 0.
    EXPECT_EQ(heap_->AllocSegment(trans(), pieces, none), 0);
}

TEST_F(CachedHeap, FreeingTheLastSegmentFreesTheBlockAndItsEntry) {
    const uint32_t used = table_.UsedBlocks();
    const TqxHeapRef a = alloc(100), b = alloc(100);
    EXPECT_NE(firstManagement(), 0u);
    free(a);
    EXPECT_EQ(handler_->removed, 0);
    free(b);
    EXPECT_EQ(handler_->removed, 1);
    EXPECT_EQ(firstManagement(), 0u) << "the emptied management chain goes";
    EXPECT_TRUE(heap_->heByFreeSpace.empty());
    // The block itself is gone, so the error concerns the block and not a deleted segment within
    // it.
    EXPECT_EQ(codeOf([&] { read(a); }), qxeNotAHeapBlock);
    // The freed blocks come back first.
    alloc(100);
    // One data block and one management block.
    EXPECT_EQ(table_.UsedBlocks(), used + 2);
}

TEST_F(CachedHeap, AnUnsplitSegmentTakesWhatTheBestBlockHas) {
    const TqxHeapRef first = alloc(3000);
    // The set is ordered by free space first, so its last element is the block with the most.
    const uint32_t free = heap_->heByFreeSpace.rbegin()->first;
    ASSERT_LT(free, 2000u);
    std::vector<uint8_t> bytes(2000, 7);
    const void* pieces[] = {bytes.data()};
    const uint32_t sizes[] = {2000};
    uint32_t size = 0;
    const TqxHeapRef split =
        heap_->AllocSegmentEx(trans(), pieces, sizes, 16 + 10, size, 16, 10, false);
    EXPECT_EQ(qxHeapRefBlock(split), qxHeapRefBlock(first));
    EXPECT_EQ((size - 16) % 10, 0u);
    EXPECT_LE(size, free);
    // The size is the 16-byte header plus whole 10-byte items, and one more item would not have
    // fitted.
    EXPECT_GT(size + 10, free);
    const TqxHeapRef whole =
        heap_->AllocSegmentEx(trans(), pieces, sizes, 16 + 10, size, 16, 10, true);
    EXPECT_NE(qxHeapRefBlock(whole), qxHeapRefBlock(first));
    // Even an unsplit segment is cut to whole items: (2000 - 16) / 10 gives 198, and 16 + 1980 =
    // 1996.
    EXPECT_EQ(size, 1996u);
    // Growing moves it when its block has no room; nullptr pieces keep the
    // old bytes.
    const TqxHeapRef blocker = alloc(1500);
    ASSERT_EQ(qxHeapRefBlock(blocker), qxHeapRefBlock(whole));
    const void* keep[] = {nullptr, bytes.data()};
    const uint32_t grown[] = {1996, 1000};
    const TqxHeapRef moved =
        heap_->ReAllocSegmentEx(trans(), qxHeapRefBlock(whole), qxHeapRefSegment(whole), keep,
                                grown, 16 + 10, size, 16, 10, true);
    // 1996 + 1000 = 2996 is 16 + 298 * 10, so nothing is cut off.
    EXPECT_EQ(size, 2996u);
    EXPECT_NE(qxHeapRefBlock(moved), qxHeapRefBlock(whole));
    // The blocker keeps the old block alive, so the old reference finds a deleted segment rather
    // than a freed block.
    EXPECT_EQ(codeOf([&] { read(whole); }), qxeSegmentDeleted);
    EXPECT_EQ(read(moved), std::vector<uint8_t>(2996, 7));
}

TEST_F(CachedHeap, ARolledBackChangeReloadsTheManagementChain) {
    alloc(100);
    table_.Commit();
    const uint32_t used = table_.UsedBlocks();
    ASSERT_TRUE(heap_->heManagmentBlocksLoaded);
    // Too large for what the first segment left in its block, so this adds a second data block
    // that the rollback must take away again.
    alloc(4000);
    // The heap is told while the transaction still exists; the table then restores the blocks.
    heap_->Rollback(trans());
    table_.Rollback();
    EXPECT_FALSE(heap_->heManagmentBlocksLoaded);
    alloc(100);
    EXPECT_TRUE(heap_->heManagmentBlocksLoaded);
    EXPECT_EQ(table_.UsedBlocks(), used) << "the committed block takes it";
}

TEST_F(CachedHeap, EnginesAndGeometryAreCheckedWhenTheHeapIsMade) {
    // No room for a segment after the owner's header: refused at open.
    EXPECT_EQ(codeOf([&] { open(4080); }), qxeCorruptHeader);
    descriptor_.BlockHeapDescriptor()->SetBlockHeapEngine(u"Nowhere");
    EXPECT_EQ(qxTestTextOf([&] { open(); }), "Unknown BlockHeap engine: \"Nowhere\"");
    EXPECT_EQ(qxTestTextOf([&] { TqxBaseHeapEngine::CheckValidBaseFromDescriptor(&descriptor_); }),
              "Unknown BlockHeap engine: \"Nowhere\"");
    descriptor_.RemoveBlockHeapDescriptor();
    EXPECT_EQ(codeOf([&] { open(); }), qxeInvalidDescriptor);
    EXPECT_EQ(codeOf([&] { TqxBaseHeapEngine::CheckValidBaseFromDescriptor(&descriptor_); }),
              qxeInvalidDescriptor);
    // The block heap descriptor is still missing here, so the expected message also shows that the
    // heap engine's name is looked up first.
    descriptor_.SetHeapEngine(u"Elsewhere");
    EXPECT_EQ(qxTestTextOf([&] { open(); }), "Unknown Heap engine: \"Elsewhere\"");
}

// The block a transaction appended to last is taken as its change left it;
// after a rollback or in a later transaction (even one at the same address)
// it is checked again before a segment goes there. The damage stands for an
// image the heap did not make: a live count one too high, which the
// allocation itself never looks at, so that the first case shows it goes
// unseen where nothing asks for a check.
TEST_F(CachedHeap, TheBlockLastAppendedToIsCheckedAgainOnceItsTransactionIsLeft) {
    struct Case {
        const char* what;
        bool rollback, commit;
    };
    const Case cases[] = {
        {"the same transaction, nothing else changed", false, false},
        {"after a rollback", true, false},
        {"in the next transaction", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TqxHeapRef a = alloc(100);
        const TqxBlockNumber block = qxHeapRefBlock(a);
        ASSERT_EQ(qxHeapRefBlock(alloc(100)), block);
        if (c.commit)
            table_.Commit();
        {
            // The inner scope lets go of the block before the next allocation. Reading it for
            // change makes the damage part of the transaction, so the table's rollback at the end
            // of the case undoes it.
            TqxHeldBlock held = heap_->ReadBlockHeap(trans(), block, true);
            uint8_t* live = held.Bytes() + 16;
            qxPutLE16(live, uint16_t(qxGetLE16(live) + 1));
        }
        // Only the heap is rolled back here. Rolling back the table too would restore the block
        // and leave no damage to find.
        if (c.rollback)
            heap_->Rollback(trans());
        if (!c.rollback && !c.commit) {
            EXPECT_EQ(qxHeapRefBlock(alloc(100)), block);
        } else {
            EXPECT_EQ(codeOf([&] { alloc(100); }), qxeCorruptFile);
        }
        heap_->Rollback(trans());
        table_.Rollback();
    }
}

// More listed blocks than one management block holds: the chain grows, an
// emptied entry takes the last one of its block, emptied management blocks
// at the end go, and what is on disk always loads to what was in memory.
TEST_F(CachedHeap, TheManagementChainGrowsAndShrinksWithItsBlocks) {
    std::vector<TqxHeapRef> refs;
    for (uint32_t i = 0; i < 700; ++i)
        refs.push_back(alloc(3000, uint8_t(i)));
    // A 3000-byte segment leaves too little room for another, so 700 segments make 700 listed
    // blocks: 678 in the first management block and 22 in the second.
    ASSERT_EQ(heap_->heManagmentBlocks.size(), 2u);
    EXPECT_EQ(heap_->heManagmentBlocks[0].hmpiBlockInfos.size(), 678u);
    EXPECT_EQ(heap_->heFirstNonFullIndex, 1u);
    // Drops the chain, makes the next allocation load it from the blocks, and compares every
    // entry, order included, with the copy taken before.
    const auto reloaded = [&] {
        const auto before = heap_->heManagmentBlocks;
        // The engine drops the chain only for the transaction that last changed the heap. After a
        // commit the current one has changed nothing, so it is named here by hand.
        heap_->heCurrentTrans = trans();
        heap_->Rollback(trans());
        alloc(0); // nothing: the chain is not even loaded
        EXPECT_FALSE(heap_->heManagmentBlocksLoaded);
        // 4060 bytes need a whole new block, so no listed entry changes. The probe leaves its
        // block full and thus unlisted, and freeing it removes the block, which adds one to the
        // handler's removed count.
        const TqxHeapRef probe = alloc(4060);
        free(probe);
        ASSERT_EQ(heap_->heManagmentBlocks.size(), before.size());
        for (size_t m = 0; m < before.size(); ++m) {
            ASSERT_EQ(heap_->heManagmentBlocks[m].hmpiBlockNumber, before[m].hmpiBlockNumber);
            ASSERT_EQ(heap_->heManagmentBlocks[m].hmpiBlockInfos.size(),
                      before[m].hmpiBlockInfos.size());
            for (size_t j = 0; j < before[m].hmpiBlockInfos.size(); ++j) {
                ASSERT_EQ(heap_->heManagmentBlocks[m].hmpiBlockInfos[j].hdbiBlockNumber,
                          before[m].hmpiBlockInfos[j].hdbiBlockNumber);
                ASSERT_EQ(heap_->heManagmentBlocks[m].hmpiBlockInfos[j].hdbiFreeSpace,
                          before[m].hmpiBlockInfos[j].hdbiFreeSpace);
            }
        }
    };
    table_.Commit();
    reloaded();
    // A freed block in the first management block: the first one has room
    // again, and its hole holds what was its last entry.
    const TqxBlockNumber lastOfFirst =
        heap_->heManagmentBlocks[0].hmpiBlockInfos[677].hdbiBlockNumber;
    free(refs[10]);
    // The search for room must go back to an earlier management block once it has a hole, or the
    // chain would grow while entries stand empty.
    EXPECT_EQ(heap_->heFirstNonFullIndex, 0u);
    EXPECT_EQ(heap_->heManagmentBlocks[0].hmpiBlockInfos[10].hdbiBlockNumber, lastOfFirst);
    table_.Commit();
    reloaded();
    // Emptying the second management block frees it.
    for (uint32_t i = 678; i < 700; ++i)
        free(refs[i]);
    // The 22 segments just freed were the whole content of the second management block.
    EXPECT_EQ(heap_->heManagmentBlocks.size(), 1u);
    table_.Commit();
    reloaded();
    for (uint32_t i = 0; i < 678; ++i)
        if (i != 10)
            free(refs[i]);
    EXPECT_TRUE(heap_->heManagmentBlocks.empty());
    EXPECT_EQ(firstManagement(), 0u);
    EXPECT_EQ(handler_->removed, 700 + 3) << "and the three probes";
}

// Damage in the management chain of a saved heap; each is refused as the
// chain loads for the next allocation.
TEST_F(CachedHeap, ADamagedManagementChainIsRefused) {
    const TqxHeapRef a = alloc(100);
    // Does not fit beside the first segment, so it gets its own block, which still has at least 40
    // bytes free and is listed. The management block thus has two entries, as the offsets below
    // assume.
    alloc(4000);
    const TqxBlockNumber management = firstManagement();
    const TqxBlockNumber data = qxHeapRefBlock(a);
    const std::string saved = table_.Save();
    const auto put = [&](std::string& b, uint32_t aBlock, uint32_t aOffset, uint32_t aValue,
                         int aWidth) {
        // The saved image is a plain run of 4096-byte blocks, so a block number times 4096 gives
        // its position.
        auto* p = reinterpret_cast<uint8_t*>(b.data()) + aBlock * 4096 + aOffset;
        aWidth == 4 ? qxPutLE32(p, aValue) : qxPutLE16(p, uint16_t(aValue));
    };
    struct Case {
        const char* what;
        uint32_t block, offset, value;
        int width;
        uint32_t code;
    };
    // In the management block, next is at 16, the entry count at 20, and the first entry at 22
    // with its free space at 26; the second entry starts at 28. For the entry listed twice, the
    // count of 2 is already right, and the loop below makes the damage by writing the first
    // block's number at 28.
    const Case cases[] = {
        {"chain runs in a circle", management, 16, management, 4, qxeCorruptFile},
        {"chain leaves the file", management, 16, 900, 4, qxeInvalidBlockNumber},
        {"chain reaches a data block", management, 16, data, 4, qxeNotAHeapBlock},
        {"more entries than a block holds", management, 20, 679, 2, qxeCorruptFile},
        {"entry past the file", management, 22, 900, 4, qxeInvalidBlockNumber},
        {"entry listed twice", management, 20, 2, 2, qxeCorruptFile},
        {"free space below the cutoff", management, 26, 39, 2, qxeCorruptFile},
        {"free space the block does not have", management, 26, 4000, 2, qxeCorruptFile},
        {"first management block is a data block", 0, section_, data, 4, qxeNotAHeapBlock},
        {"data block signature", data, 0, 0x5A5A5A5A, 4, qxeNotAHeapBlock},
        {"data block number", data, 4, data + 1, 4, qxeCorruptFile},
        {"data block directory", data, 4092 - 2, 3000, 2, qxeCorruptFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = saved;
        put(damaged, c.block, c.offset, c.value, c.width);
        if (std::string(c.what) == "entry listed twice")
            put(damaged, management, 28, data, 4);
        heap_.reset();
        // Opening the table and then the heap must both succeed on the damaged image, because the
        // chain is loaded only when an allocation needs it. That places the expected error in the
        // allocation.
        ASSERT_EQ(table_.Open(damaged), 0u);
        open();
        EXPECT_EQ(codeOf([&] { alloc(200); }), c.code);
        // A change the owner makes afterwards meets the damage again, or
        // none, but no header access of the failed operation.
        codeOf([&] { free(a); });
        heap_->Rollback(trans());
        table_.Rollback();
    }
}

} // namespace qxseHeapEngine_test

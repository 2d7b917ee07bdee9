#include "engine/ll/memory/qxmmItemManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/memory/qxmmChunkManager.h"

namespace qxmmItemManager_test {

TEST(PoolGeometry, SixtyTwoPoolsInSizeOrder) {
    // 4; 8; 16 to 64 by 16; 96 to 1024 by 32; 1280 to 3840 by 256; 15 large.
    std::vector<uint32_t> expected = {4, 8, 16, 32, 48, 64};
    for (uint32_t s = 96; s <= 1024; s += 32)
        expected.push_back(s);
    for (uint32_t s = 1280; s <= 3840; s += 256)
        expected.push_back(s);
    for (uint32_t s : {4064, 4352, 4672, 5024, 5440, 5952, 6528, 7264, 8160, 9344, 10912, 13088,
                       16352, 21824, 32736})
        expected.push_back(s);
    ASSERT_EQ(expected.size(), size_t{qxPoolCount});
    for (int i = 0; i < qxPoolCount; ++i)
        EXPECT_EQ(qxPoolItemSizes[i], expected[i]) << i;
}

TEST(PoolGeometry, HeaderAndItemsPerSegment) {
    struct Case {
        uint32_t requested, item, header, items;
    };
    // header = 32 + ceil((65503 div item) / 8) rounded up to 16;
    // items = (65535 - header) div item.
    const Case cases[] = {
        {4, 4, 2080, 15863},  {8, 8, 1056, 8059},    {13, 16, 544, 4061},
        {32, 32, 288, 2038},  {100, 104, 112, 629},  {1024, 1024, 48, 63},
        {4064, 4064, 48, 16}, {21824, 21824, 48, 3}, {32736, 32736, 48, 2},
    };
    for (const Case& c : cases) {
        const TqxPoolGeometry g = qxPoolGeometry(c.requested);
        EXPECT_EQ(g.itemSize, c.item) << c.requested;
        EXPECT_EQ(g.headerSize, c.header) << c.requested;
        EXPECT_EQ(g.itemsPerBlock, c.items) << c.requested;
    }
    // The 15 large pools hold 16 down to 2 items; no item starts at offset 0
    // and none covers the segment's last byte.
    for (int i = 0; i < qxPoolCount; ++i) {
        const TqxPoolGeometry g = qxPoolGeometry(qxPoolItemSizes[i]);
        EXPECT_GT(g.headerSize, 0u);
        EXPECT_LE(g.headerSize + g.itemsPerBlock * g.itemSize, 65535u) << i;
        if (i >= 47) {
            EXPECT_TRUE(g.itemsPerBlock <= 16 && g.itemsPerBlock >= 2) << i;
        }
    }
    EXPECT_EQ(qxPoolGeometry(4064).itemsPerBlock, 16u);
}

TEST(PoolLookup, TablesHoldThePoolForEachSize) {
    // Entry i of the small table: the pool for 4 (i + 1) bytes.
    const uint32_t small[17] = {4, 8, 16, 16, 32, 32, 32, 32, 48, 48, 48, 48, 64, 64, 64, 64, 96};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(qxPoolItemSizes[qxPoolLookup.small[i]], small[i]) << i;
    // Entry i of the large table: the pool for 32 (i + 1) bytes.
    struct Case {
        int entry;
        uint32_t item;
    };
    const Case large[] = {{0, 32},     {1, 64},      {2, 96},      {31, 1024},   {32, 1280},
                          {39, 1280},  {40, 1536},   {119, 3840},  {120, 4064},  {126, 4064},
                          {127, 4352}, {681, 21824}, {682, 32736}, {1022, 32736}};
    for (const Case& c : large)
        EXPECT_EQ(qxPoolItemSizes[qxPoolLookup.large[c.entry]], c.item) << c.entry;
}

TEST(PoolLookup, RequestIsServedByTheNextPool) {
    struct Case {
        size_t request;
        uint32_t item;
    };
    // Up to 64: the next multiple of 4 strictly above; from 65: the next
    // multiple of 32 at or above.
    const Case cases[] = {{0, 4},       {3, 4},       {4, 8},        {7, 8},       {8, 16},
                          {15, 16},     {16, 32},     {31, 32},      {32, 48},     {63, 64},
                          {64, 96},     {65, 96},     {100, 128},    {1024, 1024}, {1025, 1280},
                          {3840, 3840}, {4096, 4352}, {32735, 32736}};
    for (const Case& c : cases)
        EXPECT_EQ(qxPoolItemSizes[qxPoolForRequest(c.request)], c.item) << c.request;
}

// The pool item size that holds p (0 when p is not a pool item).
uint32_t itemSizeOf(void* p) {
    TqxMemoryPoolImpl* pool = qxmmProcessItemManager()->PoolOfItem(p);
    return pool ? pool->mpItemSize : 0;
}

TEST(ItemManager, GetServesPoolItemsAndLargeBlocks) {
    struct Case {
        size_t request;
        uint32_t item; // 0: a large block
    };
    const Case cases[] = {{1, 4}, {16, 32}, {64, 96}, {65, 96}, {32735, 32736}, {32736, 0}};
    for (const Case& c : cases) {
        void* p = qxAllocMem(c.request);
        std::memset(p, 0xA5, c.request);
        EXPECT_EQ(itemSizeOf(p), c.item) << c.request;
        // Large blocks, and only they, start on a 64 KB boundary.
        EXPECT_EQ((reinterpret_cast<uintptr_t>(p) & 0xFFFF) == 0, c.item == 0) << c.request;
        qxFreeMem(p);
    }
}

TEST(LargeBlock, TrailerFields) {
    struct Case {
        size_t size;
        uint32_t units, pages;
    };
    // units = (size + 32 + 65535) div 65536, pages = (size + 32 + 4095) div 4096
    const Case cases[] = {{32736, 1, 8}, {65504, 1, 16}, {65505, 2, 17}, {100000, 2, 25}};
    for (const Case& c : cases) {
        void* p = qxAllocMem(c.size);
        const TqxLargeBlockTrailer* t = qxmmProcessItemManager()->LargeBlockTrailer(p);
        ASSERT_NE(t, nullptr) << c.size;
        EXPECT_EQ(t->lbSize, c.size);
        EXPECT_EQ(t->lbSection, 0u);
        EXPECT_EQ(t->lbBase, reinterpret_cast<uintptr_t>(p) >> 16);
        EXPECT_EQ(t->lbUnits, c.units) << c.size;
        EXPECT_EQ(t->lbMaxUnits, c.units);
        EXPECT_EQ(t->lbPages, c.pages) << c.size;
        EXPECT_EQ(t->lbCommitted, c.pages);
        EXPECT_EQ(t->lbResizes, 0u);
        // The trailer is the last 32 bytes of the committed pages.
        EXPECT_EQ(reinterpret_cast<const char*>(t + 1), static_cast<char*>(p) + c.pages * 4096);
        std::memset(p, 0xCC, c.size);
        qxFreeMem(p);
        EXPECT_EQ(qxmmProcessItemManager()->LargeBlockTrailer(p), nullptr);
    }
}

TEST(LargeBlock, GrowsInPlaceAsASection) {
    void* p = qxAllocMem(40000);
    for (size_t i = 0; i < 40000; ++i)
        static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(i * 7);
    // Same page count: only the size changes.
    void* same = p;
    qxReallocMem(p, 40100);
    EXPECT_EQ(p, same);
    EXPECT_EQ(qxmmProcessItemManager()->LargeBlockTrailer(p)->lbSize, 40100u);
    // More pages: a section block with one resize and twice the units.
    qxReallocMem(p, 100000);
    const TqxLargeBlockTrailer* t = qxmmProcessItemManager()->LargeBlockTrailer(p);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->lbSection, 0u);
    EXPECT_EQ(t->lbResizes, 1u);
    EXPECT_EQ(t->lbUnits, 2u);
    EXPECT_EQ(t->lbMaxUnits, 4u);
    EXPECT_EQ(t->lbCommitted, 25u);
    // Growing within the section keeps the address and the data.
    void* section = p;
    for (size_t size : {150000u, 200000u, 262000u}) {
        qxReallocMem(p, size);
        EXPECT_EQ(p, section) << size;
        t = qxmmProcessItemManager()->LargeBlockTrailer(p);
        EXPECT_EQ(t->lbSize, size);
        EXPECT_EQ(reinterpret_cast<const char*>(t + 1),
                  static_cast<char*>(p) + size_t{t->lbCommitted} * 4096);
    }
    EXPECT_EQ(qxmmProcessItemManager()->LargeBlockTrailer(p)->lbResizes, 4u);
    for (size_t i = 0; i < 40000; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(p)[i], static_cast<unsigned char>(i * 7)) << i;
    // Beyond the section's units: a new, larger section with the data.
    qxReallocMem(p, 300000);
    t = qxmmProcessItemManager()->LargeBlockTrailer(p);
    EXPECT_EQ(t->lbResizes, 5u);
    EXPECT_EQ(t->lbMaxUnits, 5u * 4u);
    for (size_t i = 0; i < 40000; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(p)[i], static_cast<unsigned char>(i * 7)) << i;
    // Shrinking a little stays; shrinking below an eighth moves the data.
    section = p;
    qxReallocMem(p, 200000);
    EXPECT_EQ(p, section);
    EXPECT_EQ(qxmmProcessItemManager()->LargeBlockTrailer(p)->lbUnits, 4u);
    qxReallocMem(p, 5000);
    EXPECT_NE(p, section);
    EXPECT_EQ(qxmmProcessItemManager()->PoolOfItem(p)->mpItemSize, 5024u);
    for (size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(p)[i], static_cast<unsigned char>(i * 7)) << i;
    qxFreeMem(p);
}

// A resize that cannot have the memory it needs keeps the caller's block as
// it was: same address, same bytes, same trailer, still the caller's to free.
TEST(Resize, FailedTakeLeavesTheBlockUnchanged) {
    struct Case {
        const char* what;
        std::vector<size_t> sizes; // the block's way to its state
        size_t request;
    };
    const Case cases[] = {
        {"item grows into a larger item", {100}, 200},
        {"item shrinks into a smaller item", {100}, 3},
        {"item grows into a large block", {1000}, 50000},
        {"plain large block needs more pages", {40000}, 100000},
        {"plain large block shrinks into an item", {100000}, 1000},
        {"section grows past its units", {40000, 100000}, 300000},
        {"section view grows", {40000, 100000}, 200000},
        {"section commits more pages", {40000, 100000}, 120000},
        {"section shrinks below an eighth", {40000, 100000}, 2000},
    };
    TqxItemManager& manager = *qxmmProcessItemManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* p = nullptr;
        for (size_t size : c.sizes)
            qxReallocMem(p, size);
        const size_t size = c.sizes.back();
        auto* bytes = static_cast<unsigned char*>(p);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i * 13 + 5);
        const TqxLargeBlockTrailer* trailer = manager.LargeBlockTrailer(p);
        const TqxLargeBlockTrailer before = trailer ? *trailer : TqxLargeBlockTrailer{};
        const uint32_t itemSize = itemSizeOf(p);
        void* const address = p;

        manager.imFailResizeTakes = 1;
        EXPECT_THROW(qxReallocMem(p, c.request), EOutOfMemory);
        EXPECT_EQ(manager.imFailResizeTakes.load(), 0) << "the resize needed no memory";
        manager.imFailResizeTakes = 0;
        ASSERT_EQ(p, address);
        EXPECT_EQ(itemSizeOf(p), itemSize);
        if (trailer) {
            const TqxLargeBlockTrailer* now = manager.LargeBlockTrailer(p);
            ASSERT_EQ(now, trailer);
            EXPECT_EQ(std::memcmp(now, &before, sizeof before), 0);
        }
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 13 + 5)) << i;

        // The same resize succeeds once memory is there again.
        qxReallocMem(p, c.request);
        bytes = static_cast<unsigned char*>(p);
        for (size_t i = 0; i < std::min(size, c.request); ++i)
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 13 + 5)) << i;
        qxFreeMem(p);
    }
}

// A segment hands out its items in address order from the first one after
// its header, items given back first (the last one given back first); it
// is taken off the lists when its last item goes, and a release and a new
// segment on the same chunk start the order afresh.
TEST(PoolSegment, ItemsComeOutInAddressOrderAfterTheGivenBackOnes) {
    TqxRegionManager regions{16};
    ASSERT_TRUE(regions.Start());
    TqxChunkManager chunks(regions, false);
    {
        TqxItemManager items(false);
        ASSERT_TRUE(items.Start(chunks));
        for (const uint32_t size : {4u, 32u, 128u, 4064u, 32736u}) {
            const int index = qxPoolForSize(size);
            TqxMemoryPoolImpl& pool = items.Pool(index);
            const TqxPoolGeometry g = qxPoolGeometry(size);
            std::vector<char*> taken;
            for (uint32_t i = 0; i < g.itemsPerBlock; ++i) {
                taken.push_back(static_cast<char*>(pool.Take()));
                ASSERT_NE(taken.back(), nullptr) << size << " " << i;
            }
            const uintptr_t segment = reinterpret_cast<uintptr_t>(taken[0]) & ~uintptr_t{0xFFFF};
            for (uint32_t i = 0; i < g.itemsPerBlock; ++i)
                ASSERT_EQ(reinterpret_cast<uintptr_t>(taken[i]),
                          segment + g.headerSize + uintptr_t{i} * g.itemSize)
                    << size << " " << i;
            // Items are usable as a whole.
            std::memset(taken.back(), 0x5A, g.itemSize);
            ASSERT_TRUE(pool.GiveBack(taken[1]));
            ASSERT_TRUE(pool.GiveBack(taken[0]));
            EXPECT_FALSE(pool.GiveBack(taken[0])) << size;
            EXPECT_EQ(pool.Take(), taken[0]) << size;
            EXPECT_EQ(pool.Take(), taken[1]) << size;
            // The full segment is on no list: the next item is the first of
            // another segment.
            char* other = static_cast<char*>(pool.Take());
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(other) & 0xFFFF, g.headerSize) << size;
            EXPECT_NE(reinterpret_cast<uintptr_t>(other) & ~uintptr_t{0xFFFF}, segment);
            // A batch take (items that hold a pointer) goes on from where the
            // single takes stopped.
            char* chain = nullptr;
            const uint32_t want = size < 16 ? 0 : g.itemsPerBlock < 3 ? g.itemsPerBlock - 1 : 3;
            ASSERT_EQ(pool.TakeMany(want, &chain), want);
            std::vector<char*> batch;
            for (char* p = chain; p; p = *reinterpret_cast<char**>(p))
                batch.push_back(p);
            ASSERT_EQ(batch.size(), size_t{want});
            for (uint32_t i = 0; i < want; ++i)
                EXPECT_EQ(batch[want - 1 - i], other + uintptr_t{i + 1} * g.itemSize) << size;
            for (char* p : taken)
                ASSERT_TRUE(pool.GiveBack(p));
            for (char* p : batch)
                ASSERT_TRUE(pool.GiveBack(p));
            ASSERT_TRUE(pool.GiveBack(other));
            items.CleanupPools();
            // Both segments were released; a new one starts at its first item.
            char* again = static_cast<char*>(pool.Take());
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(again) & 0xFFFF, g.headerSize) << size;
            ASSERT_TRUE(pool.GiveBack(again));
            items.CleanupPools();
        }
        items.Stop();
    }
    regions.Stop();
}

TEST(PoolSegment, TheLastGiveBackIsDoneWithTheSegmentBeforeACleanupReleasesIt) {
    // Once the last item of a segment is back, a cleanup on another thread may
    // release the segment and a take may lay it out anew: the give-back may
    // not touch the segment's header after that. ThreadSanitizer reports a
    // late touch as a race with the new layout.
    TqxRegionManager regions{16};
    ASSERT_TRUE(regions.Start());
    TqxChunkManager chunks(regions, false);
    {
        TqxItemManager items(false);
        ASSERT_TRUE(items.Start(chunks));
        TqxMemoryPoolImpl& pool = items.Pool(qxPoolForSize(4064));
        const uint32_t perSegment = qxPoolGeometry(4064).itemsPerBlock;
        for (int round = 0; round < 200; ++round) {
            std::vector<void*> taken;
            for (uint32_t i = 0; i < perSegment; ++i)
                taken.push_back(pool.Take());
            std::atomic<bool> given{false};
            std::thread giver([&] {
                for (void* p : taken)
                    EXPECT_TRUE(pool.GiveBack(p));
                // Relaxed: the flag must not order the give-backs before
                // what this thread does next, or it would hide a late touch.
                given.store(true, std::memory_order_relaxed);
            });
            while (!given.load(std::memory_order_relaxed))
                items.CleanupPools();
            items.CleanupPools();
            void* again = pool.Take();
            EXPECT_NE(again, nullptr);
            if (again) {
                EXPECT_TRUE(pool.GiveBack(again));
            }
            giver.join();
        }
        items.CleanupPools();
        items.Stop();
    }
    regions.Stop();
}

} // namespace qxmmItemManager_test

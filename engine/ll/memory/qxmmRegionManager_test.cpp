/*
 * Checks the bitmap set, the region manager and the chunk manager built on it, first on one thread
 * and then under contention. The set tests need no arena; the others run on a fixture that starts
 * a 16-region manager, so that running out of regions takes only a few calls. Expected values
 * follow from the layout: member m lies in word m / 32, and 4 MB divided by the chunk size gives
 * the chunks of a region. The threaded tests detect a member or chunk handed out twice by looking
 * at what the threads collected or wrote.
 */
#include "engine/ll/memory/qxmmRegionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/ll/memory/qxmmChunkManager.h"

namespace qxmmRegionManager_test {

// Members are chosen to land in known words: 5 in word 0, 1000 in word 31 (31 * 32 = 992, bit 8),
// 64 to 95 filling word 2 exactly, and 700 in word 21.
TEST(BitmapSet, AddTakeRemoveAndSummaries) {
    TqxBitmapSet set;
    set.Clear();
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(set.TakeHighest(), -1);
    EXPECT_EQ(set.PeekHighest(), -1);
    bool wasEmpty = false;
    EXPECT_FALSE(set.Add(5, &wasEmpty));
    EXPECT_TRUE(wasEmpty);
    // The set already holds 5, so wasEmpty turns false although word 31 itself was empty: the flag
    // speaks of the whole set, not of the word.
    EXPECT_FALSE(set.Add(1000, &wasEmpty));
    EXPECT_FALSE(wasEmpty);
    EXPECT_TRUE(set.Add(5)); // already there
    EXPECT_TRUE(set.Contains(1000));
    EXPECT_EQ(set.NonEmptySummary(), (1u << 0) | (1u << 31));
    EXPECT_EQ(set.PeekHighest(), 1000);
    EXPECT_EQ(set.TakeHighest(), 1000);
    EXPECT_EQ(set.NonEmptySummary(), 1u);
    EXPECT_TRUE(set.Remove(5));
    EXPECT_FALSE(set.Remove(5));
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(set.NonEmptySummary(), 0u);

    // A full word shows in the second summary.
    for (int m = 64; m < 96; ++m)
        set.Add(m);
    // Members 64 to 95 are all 32 bits of word 2, so bit 2 is the one full-word bit. Toggling 70
    // out and in again must clear and restore it.
    EXPECT_EQ(set.FullSummary(), 1u << 2);
    set.Toggle(70);
    EXPECT_EQ(set.FullSummary(), 0u);
    EXPECT_FALSE(set.Contains(70));
    set.Toggle(70);
    EXPECT_EQ(set.FullSummary(), 1u << 2);

    TqxBitmapSet other;
    other.Clear();
    other.Add(3);
    other.Add(700);
    set.MergeFrom(other);
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_TRUE(set.Contains(3));
    EXPECT_TRUE(set.Contains(700));
    EXPECT_EQ(set.TakeHighest(), 700);

    // The set still holds 3 and 64 to 95 here. Fill(2) must drop what lies beyond its two words,
    // leaving members 0 to 63, hence both summaries are 3 and the highest member is 63.
    set.Fill(2);
    EXPECT_EQ(set.FullSummary(), 3u);
    EXPECT_EQ(set.NonEmptySummary(), 3u);
    EXPECT_EQ(set.PeekHighest(), 63);
}

// Eight threads drain a full set of 1,024 members. After sorting, the joined results must be
// exactly 0 to 1,023: a member taken twice or lost would show as a wrong size or a shifted value.
TEST(BitmapSet, ConcurrentTakesTakeEachMemberOnce) {
    TqxBitmapSet set;
    set.Clear();
    for (int m = 0; m < TqxBitmapSet::kMembers; ++m)
        set.Add(m);
    std::vector<std::vector<int>> taken(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int m; (m = set.TakeHighest()) >= 0;)
                taken[t].push_back(m);
        });
    for (auto& t : threads)
        t.join();
    std::vector<int> all;
    for (auto& v : taken)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t{TqxBitmapSet::kMembers});
    for (int m = 0; m < TqxBitmapSet::kMembers; ++m)
        EXPECT_EQ(all[m], m);
    // The summaries are toggled, not recomputed, so a toggle lost or doubled in the race would
    // leave a bit standing here. They may be read exactly because the threads have been joined.
    EXPECT_EQ(set.NonEmptySummary(), 0u);
    EXPECT_EQ(set.FullSummary(), 0u);
}

// A small arena: 16 regions, region 0 unused, 5 held as the reserve.
class SmallArena : public ::testing::Test {
protected:
    // The callback is set before Start and receives the fixture itself, so each test counts its
    // own clean-now calls.
    void SetUp() override {
        regions.SetCleanNow([](void* self) { ++static_cast<SmallArena*>(self)->cleanNowCalls; },
                            this);
        ASSERT_TRUE(regions.Start());
    }
    TqxRegionManager regions{16};
    int cleanNowCalls = 0;
};

TEST_F(SmallArena, ReserveTakesOverWhenRegionsRunOutAndIsRefilled) {
    // 16 regions less the unused region 0 and the five of the reserve leave 10.
    EXPECT_EQ(regions.AvailableRegionCount(), 10);
    EXPECT_FALSE(regions.UnderPressure());
    std::vector<void*> taken;
    for (int i = 0; i < 10; ++i) {
        void* r = regions.GetCommittedRegion();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ((static_cast<char*>(r) - regions.Base()) % qxRegionSize, 0u);
        std::memset(r, 1, 4096);
        taken.push_back(r);
    }
    EXPECT_EQ(cleanNowCalls, 0);
    EXPECT_FALSE(regions.UnderPressure());
    // No slot left: clean-now is asked first, then the reserve serves.
    void* fromReserve = regions.GetCommittedRegion();
    ASSERT_NE(fromReserve, nullptr);
    EXPECT_EQ(cleanNowCalls, 1);
    EXPECT_TRUE(regions.UnderPressure());
    // Writing the whole 4 MB proves that the reserve region was committed to its last page, not
    // merely held as address space.
    std::memset(fromReserve, 2, qxRegionSize);
    taken.push_back(fromReserve);
    for (int i = 0; i < 4; ++i)
        taken.push_back(regions.GetCommittedRegion());
    // Ten ordinary and five reserve regions are now out, which is every region but region 0.
    EXPECT_EQ(regions.GetCommittedRegion(), nullptr);

    // A region given back refills the reserve first; pressure ends when all
    // five reserve regions are back.
    EXPECT_FALSE(regions.GiveBackCommittedRegion(static_cast<char*>(taken[0]) + 4096));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(regions.UnderPressure());
        EXPECT_TRUE(regions.GiveBackCommittedRegion(taken.back()));
        taken.pop_back();
    }
    EXPECT_FALSE(regions.UnderPressure());
    EXPECT_EQ(regions.CachedRegionCount(), 0);
    EXPECT_TRUE(regions.GiveBackCommittedRegion(taken.back()));
    // With the reserve full again, the next region given back goes to the cache. Emptying the
    // cache then makes it the one available region, as nine others are still taken.
    EXPECT_EQ(regions.CachedRegionCount(), 1);
    regions.ReleaseCachedRegions();
    EXPECT_EQ(regions.CachedRegionCount(), 0);
    EXPECT_EQ(regions.AvailableRegionCount(), 1);
}

// Tells a cached region from a released one by its contents: a region kept in the cache still
// holds the bytes written to it, while one that went back to the system reads as zeros.
TEST_F(SmallArena, CachedRegionsKeepTheirPagesUntilAged) {
    const int available = regions.AvailableRegionCount();
    void* r = regions.GetCommittedRegion();
    ASSERT_NE(r, nullptr);
    std::memset(r, 7, qxRegionSize);
    EXPECT_TRUE(regions.GiveBackCommittedRegion(r));
    // Two passes keep it as it is: taken again, it still holds its bytes.
    regions.ReleaseAgedRegions(2);
    regions.ReleaseAgedRegions(2);
    EXPECT_EQ(regions.CachedRegionCount(), 1);
    // The same address must come back, otherwise the byte check below would look at another
    // region's pages.
    ASSERT_EQ(regions.GetCommittedRegion(), r);
    EXPECT_EQ(static_cast<unsigned char*>(r)[qxRegionSize - 1], 7);
    // Given back again, its age starts anew; the third pass after that
    // gives it to the system, from which it comes back as zeros.
    EXPECT_TRUE(regions.GiveBackCommittedRegion(r));
    // The limit of 2 means two passes survived: after the give-back, passes one and two keep the
    // region and pass three releases it.
    regions.ReleaseAgedRegions(2);
    regions.ReleaseAgedRegions(2);
    EXPECT_EQ(regions.CachedRegionCount(), 1);
    regions.ReleaseAgedRegions(2);
    EXPECT_EQ(regions.CachedRegionCount(), 0);
    EXPECT_EQ(regions.AvailableRegionCount(), available);
    ASSERT_EQ(regions.GetCommittedRegion(), r);
    EXPECT_EQ(static_cast<unsigned char*>(r)[0], 0);
    EXPECT_EQ(static_cast<unsigned char*>(r)[qxRegionSize - 1], 0);
    EXPECT_TRUE(regions.GiveBackCommittedRegion(r));
    // A clean-up asked for now gives back what is cached, however young.
    regions.ReleaseCachedRegions();
    EXPECT_EQ(regions.CachedRegionCount(), 0);
}

TEST_F(SmallArena, AddressesOutsideTheArenaAreRefused) {
    int outside = 0;
    // Both ends of the range are tried. Base() + Size() gives an offset equal to Size(), which is
    // not below it, and Base() - 1 wraps to a huge unsigned offset, so one comparison refuses
    // both.
    EXPECT_EQ(regions.RegionIndex(&outside), -1);
    EXPECT_EQ(regions.RegionIndex(regions.Base() + regions.Size()), -1);
    EXPECT_EQ(regions.RegionIndex(regions.Base() - 1), -1);
    EXPECT_FALSE(regions.GiveBackCommittedRegion(&outside));
    EXPECT_FALSE(regions.GiveBackCommittedRegion(regions.Base())); // region 0
    EXPECT_EQ(regions.GetPhysicalRegion(), nullptr);
}

TEST_F(SmallArena, ChunksAreAlignedAndGivenBackOnce) {
    TqxChunkManager chunks(regions, false);
    for (int index = 0; index < qxBlockSizeCount; ++index) {
        TqxChunkClass& c = chunks.Class(static_cast<TqxBlockSizeAll>(index));
        void* a = chunks.Take(c);
        ASSERT_NE(a, nullptr) << index;
        // Chunks are aligned to their own size, which is why an address 2,048 bytes further on can
        // be refused as no chunk start.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % c.ccSize, 0u);
        EXPECT_EQ(chunks.OwnerOf(a), &c);
        std::memset(a, 7, c.ccSize);
        // Misaligned, foreign-class and nil give-backs change nothing.
        EXPECT_FALSE(chunks.GiveBack(c, static_cast<char*>(a) + 2048));
        EXPECT_FALSE(chunks.GiveBack(c, nullptr));
        TqxChunkClass& other = chunks.Class(static_cast<TqxBlockSizeAll>((index + 1) % 6));
        EXPECT_FALSE(chunks.GiveBack(other, a));
        // The refused give-backs must have left the chunk taken. The real one then succeeds once,
        // and a repeat is refused because the chunk is already free.
        EXPECT_TRUE(chunks.InUse(a));
        EXPECT_TRUE(chunks.GiveBack(c, a));
        EXPECT_FALSE(chunks.GiveBack(c, a)) << index;
    }
    // A region holds 1,024 chunks of 4 KB, which fill 32 words. 64 chunks of 64 KB fill two, so
    // the mask is binary 11, and a whole-region chunk needs no bitmap at all.
    EXPECT_EQ(chunks.Class(qxbs4k).ccWords, 32u);
    EXPECT_EQ(chunks.Class(qxbs64k).ccFullWordMask, 0x3u);
    EXPECT_EQ(chunks.Class(qxbs4M).ccWords, 0u);
}

TEST_F(SmallArena, WholeRegionChunkAndCleanup) {
    TqxChunkManager chunks(regions, false);
    TqxChunkClass& big = chunks.Class(qxbs4M);
    void* region = chunks.Take(big);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(regions.Region(regions.RegionIndex(region)).rrOwner.load(), &big);
    EXPECT_TRUE(chunks.GiveBack(big, region));
    EXPECT_EQ(regions.Region(regions.RegionIndex(region)).rrOwner.load(), nullptr);
    EXPECT_EQ(regions.CachedRegionCount(), 1);

    // A region of 64 KB chunks goes back when all its chunks are free.
    TqxChunkClass& c = chunks.Class(qxbs64k);
    std::vector<void*> taken;
    // 4 MB / 64 KB = 64 chunks use up one region, so the next take has to cut another.
    for (int i = 0; i < 64; ++i)
        taken.push_back(chunks.Take(c));
    void* extra = chunks.Take(c); // a second region
    const int cachedBefore = regions.CachedRegionCount();
    for (void* p : taken)
        EXPECT_TRUE(chunks.GiveBack(c, p));
    chunks.Cleanup();
    // Just one region is added to the cache: the first one is wholly free, while the second still
    // has the chunk extra in use and must keep its owner.
    EXPECT_EQ(regions.CachedRegionCount(), cachedBefore + 1);
    EXPECT_EQ(chunks.OwnerOf(taken[0]), nullptr);
    EXPECT_EQ(chunks.OwnerOf(extra), &c);
    EXPECT_TRUE(chunks.GiveBack(c, extra));
    chunks.Cleanup();
    EXPECT_EQ(chunks.OwnerOf(extra), nullptr);
}

// Threads take and give back chunks while a clean-up runs beside them; no
// chunk is ever handed out twice at once.
TEST_F(SmallArena, ConcurrentTakesGiveBacksAndCleanups) {
    TqxChunkManager chunks(regions, false);
    std::atomic<bool> stop{false};
    std::atomic<int> clashes{0};
    std::thread cleaner([&] {
        while (!stop.load())
            chunks.Cleanup();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // t % 3 + 2 spreads the six threads over three chunk classes, two threads to each, so
            // that takes compete within a class as well as for regions.
            TqxChunkClass& c = chunks.Class(static_cast<TqxBlockSizeAll>(t % 3 + 2));
            std::vector<uint32_t*> mine;
            for (int i = 0; i < 3000; ++i) {
                if (auto* p = static_cast<uint32_t*>(chunks.Take(c))) {
                    // A chunk in use carries the marker, and its holder clears it before giving
                    // the chunk back. Finding the marker on a fresh take means that another thread
                    // still holds the chunk.
                    if (*p == 0xC0FFEE)
                        clashes.fetch_add(1);
                    *p = 0xC0FFEE;
                    mine.push_back(p);
                }
                // Gives a chunk back when more than 20 are held and also on every seventh turn, so
                // regions keep becoming free for the cleaner while others are being cut.
                if (mine.size() > 20 || (i % 7 == 0 && !mine.empty())) {
                    uint32_t* p = mine.back();
                    mine.pop_back();
                    *p = 0;
                    if (!chunks.GiveBack(c, p))
                        clashes.fetch_add(1);
                }
            }
            for (uint32_t* p : mine) {
                *p = 0;
                chunks.GiveBack(c, p);
            }
        });
    for (auto& t : threads)
        t.join();
    // The cleaner is stopped after the workers have ended, so that it competes with them for their
    // whole run.
    stop.store(true);
    cleaner.join();
    EXPECT_EQ(clashes.load(), 0);
    // With no thread left and every chunk given back, one more clean-up must leave regions 1 to 15
    // without an owner.
    chunks.Cleanup();
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(regions.Region(i).rrOwner.load(), nullptr) << i;
}

} // namespace qxmmRegionManager_test

// The region layer of the engine allocator: 4 MB regions of one arena.
//
// The allocator's memory lies in one arena of up to 1,024 regions of 4 MB,
// reserved (inaccessible) at start-up and never given back while the process
// runs. A region is named by its index, (address - arena base) >> 22; region 0
// is never used, so no allocator address sits at arena offset 0 and an offset
// of 0 can stand for "none" in offset lists. Regions are committed (made
// readable and writable) when taken and released (their pages discarded and
// made inaccessible again) when the cache is emptied or when they have stayed
// unused in the cache for a while.
//
// Sets of regions and of chunks are bitmap sets: 34 words of 32 bits, word 0
// a summary of the non-empty data words, word 1 a summary of the full ones,
// words 2..33 the members 0..1023. Every change is a compare-exchange of one
// data word followed by a locked toggle of the summary bits it affects, so no
// set operation ever blocks; a summary may lag its data word for an instant.
//
// Five committed regions are kept as an emergency reserve (decommitted: the
// address space is held, no memory): when no region can be had, a reserve
// region is committed and handed out, and memory is "under pressure" until a
// region given back has refilled the reserve.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/ll/threads/qxllInterlocked.h"

inline constexpr unsigned qxRegionShift = 22;
inline constexpr size_t qxRegionSize = size_t{1} << qxRegionShift;
// The most regions a bitmap set holds, and so the most an arena has.
inline constexpr unsigned qxMaxRegionCount = 1024;
// Regions of the emergency reserve.
inline constexpr int qxReserveRegionCount = 5;

class TqxBitmapSet {
public:
    static constexpr int kDataWords = 32;
    static constexpr int kMembers = kDataWords * 32;

    // Empties the set (not thread-safe; for initialisation).
    void Clear();
    // Sets the first `words` data words to all ones, the others to 0, and
    // builds both summaries (not thread-safe; for a region just taken).
    void Fill(int words);

    // Takes out the highest member; -1 when the set is empty.
    int TakeHighest();
    // The highest member, left in the set; -1 when empty.
    int PeekHighest() const;
    // Adds a member. True when it was already there (nothing changes then);
    // wasEmpty (optional) tells whether the set had no member before.
    bool Add(int member, bool* wasEmpty = nullptr);
    // Removes a member; true when it was there.
    bool Remove(int member);
    // Flips a member.
    void Toggle(int member);
    bool Contains(int member) const;
    bool IsEmpty() const;
    // Moves every member of source into this set, emptying source.
    void MergeFrom(TqxBitmapSet& source);

    // Data word i (members 32 i .. 32 i + 31).
    uint32_t Word(int i) const { return bsWords[2 + i].load(std::memory_order_acquire); }
    // Replaces data word i and returns what it held.
    uint32_t ExchangeWord(int i, uint32_t value);
    // Sets bits in data word i and returns what it held.
    uint32_t OrWord(int i, uint32_t bits);
    // Summary of non-empty data words (bit i: word i is not 0).
    uint32_t NonEmptySummary() const { return bsWords[0].load(std::memory_order_acquire); }
    // Summary of full data words (bit i: word i is all ones).
    uint32_t FullSummary() const { return bsWords[1].load(std::memory_order_acquire); }

private:
    // Toggles the summary bits of word i for its change from before to after.
    void Updated(int i, uint32_t before, uint32_t after);

    std::atomic<uint32_t> bsWords[2 + kDataWords];
};
static_assert(sizeof(TqxBitmapSet) == 34 * 4);

class TqxChunkClass;

// One region: who cut it into chunks and which of them are free.
struct TqxRegionRecord {
    std::atomic<TqxChunkClass*> rrOwner; // nullptr while the region is not cut
    uint32_t rrIndex;
    TqxBitmapSet rrChunks; // free chunks
    // The ageing pass (ReleaseAgedRegions) during which the region last
    // entered the cache of committed regions.
    std::atomic<uint32_t> rrCachedPass;
};

// A node of the emergency reserve: one decommitted region.
struct TqxReserveNode {
    TqxListEntry rnLink;
    void* rnRegion;
};

// The reserve record: four list heads, then the nodes.
struct TqxReserveRecord {
    TqxListHead rrFreeCommittedNodes; // nodes whose region is in use
    TqxListHead rrFreePhysicalNodes;
    TqxListHead rrCommittedReserve; // nodes holding a decommitted region
    TqxListHead rrPhysicalReserve;
    TqxReserveNode rrCommittedNodes[qxReserveRegionCount];
    TqxReserveNode rrPhysicalNodes[qxReserveRegionCount];
};

class TqxRegionManager {
public:
    // An arena of regionCount regions (2 to 1,024; region 0 unused).
    explicit TqxRegionManager(unsigned regionCount = qxMaxRegionCount);
    ~TqxRegionManager();
    TqxRegionManager(const TqxRegionManager&) = delete;
    TqxRegionManager& operator=(const TqxRegionManager&) = delete;

    // Reserves the arena, finds the free slots and builds the reserve; false
    // when the arena cannot be reserved. Counts its users: only the first
    // call starts, only the matching last Stop stops.
    bool Start();
    void Stop();

    // Called (with its argument) when no region is left, before the reserve
    // is touched: the allocator's clean-now, which empties the caches.
    void SetCleanNow(void (*cleanNow)(void*), void* argument);

    char* Base() const { return rmBase; }
    size_t Size() const { return size_t{rmRegionCount} << qxRegionShift; }
    unsigned RegionCount() const { return rmRegionCount; }
    // The index of the region holding p; -1 when p is outside the arena.
    int RegionIndex(const void* p) const {
        const uintptr_t offset =
            reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(rmBase);
        return offset < Size() ? static_cast<int>(offset >> qxRegionShift) : -1;
    }
    char* RegionAddress(int index) const { return rmBase + (size_t(index) << qxRegionShift); }
    TqxRegionRecord& Region(int index) { return rmRegions[index]; }
    // The committed chunks of a region given back since the last clean-up.
    TqxBitmapSet& FreedChunks(int index) { return rmFreedChunks[index]; }

    // A committed region; nullptr when none can be had.
    void* GetCommittedRegion();
    // False (and no change) when region is not a region of the arena.
    bool GiveBackCommittedRegion(void* region);
    // Regions of physical memory; this system has none, so the get is
    // always nullptr and nothing is ever given back.
    void* GetPhysicalRegion();
    bool GiveBackPhysicalRegion(void* region);
    // Gives the cached whole regions back to the system.
    void ReleaseCachedRegions();
    // One ageing pass: gives back to the system the cached regions that have
    // stayed unused through aPasses earlier passes, and keeps the others as
    // they are, pages and all. A region freed and wanted again soon (a
    // table emptied and filled again, a cache emptied and refilled) is
    // handed out again without a page fault on every page: on some systems
    // the first write to a page the process was given anew costs tens of
    // microseconds.
    void ReleaseAgedRegions(uint32_t aPasses);

    // True while a reserve region is in use.
    bool UnderPressure() const;
    // The words whose non-zero value means pressure (committed, physical).
    const void* CommittedPressureWord() const { return &rmReserve->rrFreeCommittedNodes; }
    const void* PhysicalPressureWord() const { return &rmReserve->rrFreePhysicalNodes; }

    // Counts for tests and statistics.
    int CachedRegionCount() const;
    int AvailableRegionCount() const;

private:
    bool Commit(void* region);
    bool Release(void* region);

    unsigned rmRegionCount;
    int rmUsers = 0;
    char* rmBase = nullptr;
    TqxReserveRecord* rmReserve = nullptr;
    TqxRegionRecord* rmRegions = nullptr;
    TqxBitmapSet* rmFreedChunks = nullptr;
    TqxBitmapSet rmAvailable;
    TqxBitmapSet rmReleased;
    TqxBitmapSet rmCommittedFree;
    TqxBitmapSet rmPhysicalFree;
    // Ageing passes made so far.
    std::atomic<uint32_t> rmPass{0};
    void (*rmCleanNow)(void*) = nullptr;
    void* rmCleanNowArgument = nullptr;
};

/*
 * Hands out and takes back fixed-size memory regions from one address range reserved with mmap.
 * Lock-free bitmaps track where each free region is: cached and still committed, available as bare
 * address space, or set aside after a failed commit or release. A small reserve list holds regions
 * back for when those sets run dry. Start must succeed before regions can be had, and the last
 * matching Stop unmaps everything. GetCommittedRegion tries the cheapest source first, and
 * GiveBackCommittedRegion refills the reserve before it caches.
 */
#include "engine/ll/memory/qxmmRegionManager.h"

#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <new>

#ifdef QX_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Returns -1 for zero, since countl_zero then gives 32; callers test for zero first. For 0x14
// there are 27 leading zeros, so the result is 4.
int highestBit(uint32_t v) {
    return 31 - std::countl_zero(v);
}

// Memory for the tables of the layer, zero-filled, outside the arena.
void* mapTable(size_t size) {
    // MAP_FAILED is turned into null so that callers can use a plain null test.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

// ---------------------------------------------------------------------------
// TqxBitmapSet

void TqxBitmapSet::Clear() {
    // These are separate plain stores, so a change made by another thread meanwhile could leave
    // data and summaries disagreeing. Run it only while no one else uses the set.
    for (auto& w : bsWords)
        w.store(0, std::memory_order_relaxed);
}

// Makes the members 0 to words * 32 - 1 present and removes the rest. Each data word ends up
// either full or empty, so the non-empty summary and the all-ones summary get the same value: for
// words = 3 both become 7.
void TqxBitmapSet::Fill(int words) {
    for (int i = 0; i < kDataWords; ++i)
        bsWords[2 + i].store(i < words ? kAllOnes : 0, std::memory_order_relaxed);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for 32 words.
    const uint32_t summary = words >= 32 ? kAllOnes : (uint32_t{1} << words) - 1;
    bsWords[0].store(summary, std::memory_order_relaxed);
    bsWords[1].store(summary, std::memory_order_release);
}

// Keeps the two summary words in step with data word i: bit i of bsWords[0] means the word is not
// zero, bit i of bsWords[1] means it is all ones. Every change to a data word must be reported
// here exactly once. Toggling works where setting or clearing would not, because two threads'
// toggles give the same result in whichever order they arrive.
void TqxBitmapSet::Updated(int i, uint32_t before, uint32_t after) {
    const uint32_t bit = uint32_t{1} << i;
    if ((before == 0) != (after == 0))
        bsWords[0].fetch_xor(bit);
    if ((before == kAllOnes) != (after == kAllOnes))
        bsWords[1].fetch_xor(bit);
}

// Removes and returns the highest member, or -1. Bit 5 of data word 2 gives 2 * 32 + 5 = 69.
int TqxBitmapSet::TakeHighest() {
    for (;;) {
        const uint32_t summary = bsWords[0].load(std::memory_order_acquire);
        if (summary == 0)
            return -1;
        // A summary bit may be set for a word that was just emptied (its
        // toggle is on the way); try the next lower non-empty word then.
        uint32_t candidates = summary;
        while (candidates) {
            const int i = highestBit(candidates);
            uint32_t word = bsWords[2 + i].load(std::memory_order_acquire);
            while (word) {
                const uint32_t bit = uint32_t{1} << highestBit(word);
                // A failed exchange reloads word, so the inner loop picks the highest bit again
                // from the current value and ends if others have emptied it.
                if (bsWords[2 + i].compare_exchange_weak(word, word & ~bit)) {
                    Updated(i, word, word & ~bit);
                    return i * 32 + highestBit(bit);
                }
            }
            candidates &= ~(uint32_t{1} << i);
        }
        // Give up only if the summary is still what the scan started from; a change means a member
        // may have been added behind the scan, so start over.
        if (bsWords[0].load(std::memory_order_acquire) == summary)
            return -1;
    }
}

// Makes one pass and takes nothing, so the member may be gone by the time the caller acts on it.
int TqxBitmapSet::PeekHighest() const {
    uint32_t candidates = bsWords[0].load(std::memory_order_acquire);
    while (candidates) {
        const int i = highestBit(candidates);
        const uint32_t word = bsWords[2 + i].load(std::memory_order_acquire);
        if (word)
            return i * 32 + highestBit(word);
        candidates &= ~(uint32_t{1} << i);
    }
    return -1;
}

// Returns true if the member was already there, false if this call added it. wasEmpty is sampled
// before the exchange, so it is not atomic with the addition.
bool TqxBitmapSet::Add(int member, bool* wasEmpty) {
    const int i = member >> 5;
    const uint32_t bit = uint32_t{1} << (member & 31);
    if (wasEmpty)
        *wasEmpty = IsEmpty();
    uint32_t word = bsWords[2 + i].load(std::memory_order_acquire);
    for (;;) {
        if (word & bit)
            return true;
        if (bsWords[2 + i].compare_exchange_weak(word, word | bit)) {
            Updated(i, word, word | bit);
            return false;
        }
    }
}

// Returns true only to the caller whose exchange cleared the bit. Of several threads racing for
// one member a single one wins, which makes this usable as a claim.
bool TqxBitmapSet::Remove(int member) {
    const int i = member >> 5;
    const uint32_t bit = uint32_t{1} << (member & 31);
    uint32_t word = bsWords[2 + i].load(std::memory_order_acquire);
    for (;;) {
        if (!(word & bit))
            return false;
        if (bsWords[2 + i].compare_exchange_weak(word, word & ~bit)) {
            Updated(i, word, word & ~bit);
            return true;
        }
    }
}

void TqxBitmapSet::Toggle(int member) {
    const int i = member >> 5;
    const uint32_t bit = uint32_t{1} << (member & 31);
    const uint32_t before = bsWords[2 + i].fetch_xor(bit);
    Updated(i, before, before ^ bit);
}

bool TqxBitmapSet::Contains(int member) const {
    return (Word(member >> 5) >> (member & 31)) & 1;
}

// A non-zero summary answers at once, so a set emptied a moment ago can still count as non-empty
// until its toggle lands. Only a zero summary is checked against the data words.
bool TqxBitmapSet::IsEmpty() const {
    // The data words decide; the summary may lag them.
    if (bsWords[0].load(std::memory_order_acquire) != 0)
        return false;
    for (int i = 0; i < kDataWords; ++i)
        if (Word(i))
            return false;
    return true;
}

// Swaps 32 members in one step. With value 0 the caller becomes the sole owner of every member in
// the returned word.
uint32_t TqxBitmapSet::ExchangeWord(int i, uint32_t value) {
    const uint32_t before = bsWords[2 + i].exchange(value);
    Updated(i, before, value);
    return before;
}

uint32_t TqxBitmapSet::OrWord(int i, uint32_t bits) {
    const uint32_t before = bsWords[2 + i].fetch_or(bits);
    Updated(i, before, before | bits);
    return before;
}

// Moves the members word by word, leaving the source without them. Between the exchange and the OR
// they are in neither set, so a concurrent reader can miss them.
void TqxBitmapSet::MergeFrom(TqxBitmapSet& source) {
    for (int i = 0; i < kDataWords; ++i) {
        if (!source.Word(i))
            continue;
        const uint32_t taken = source.ExchangeWord(i, 0);
        if (taken)
            OrWord(i, taken);
    }
}

// ---------------------------------------------------------------------------
// TqxRegionManager

TqxRegionManager::TqxRegionManager(unsigned regionCount)
    : rmRegionCount(regionCount < 2                  ? 2
                    : regionCount > qxMaxRegionCount ? qxMaxRegionCount
                                                     : regionCount) {}

TqxRegionManager::~TqxRegionManager() {
    // Stop only drops one user, so it is repeated until the count reaches zero and the mappings
    // are gone.
    while (rmUsers > 0)
        Stop();
}

// GetCommittedRegion calls this hook once per request, after the cached, available and released
// regions have failed and before it touches the reserve. A null function switches it off.
void TqxRegionManager::SetCleanNow(void (*cleanNow)(void*), void* argument) {
    rmCleanNowArgument = argument;
    rmCleanNow = cleanNow;
}

bool TqxRegionManager::Start() {
    if (rmUsers++ > 0)
        return true;
    // Over-reserve by one region and trim, for a 4 MB-aligned arena.
    const size_t size = Size();
    // PROT_NONE and MAP_NORESERVE claim addresses only; a region can be touched only after Commit.
    void* raw = mmap(nullptr, size + qxRegionSize, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
        rmUsers = 0;
        return false;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    // Rounds up to the next region boundary. With 4 MB regions and a start 1 MB past a boundary, 3
    // MB are cut off in front and the remaining 1 MB of the surplus behind.
    const uintptr_t aligned = (start + qxRegionSize - 1) & ~(uintptr_t{qxRegionSize} - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (aligned + size < start + size + qxRegionSize)
        munmap(reinterpret_cast<void*>(aligned + size),
               start + size + qxRegionSize - aligned - size);
    rmBase = reinterpret_cast<char*>(aligned);

    rmReserve = static_cast<TqxReserveRecord*>(mapTable(sizeof(TqxReserveRecord)));
    rmRegions = static_cast<TqxRegionRecord*>(mapTable(sizeof(TqxRegionRecord) * rmRegionCount));
    rmFreedChunks = static_cast<TqxBitmapSet*>(mapTable(sizeof(TqxBitmapSet) * rmRegionCount));
    if (!rmReserve || !rmRegions || !rmFreedChunks) {
        rmUsers = 1;
        Stop();
        return false;
    }
    for (unsigned i = 0; i < rmRegionCount; ++i) {
        new (&rmRegions[i]) TqxRegionRecord();
        rmRegions[i].rrIndex = i;
        rmRegions[i].rrChunks.Clear();
        new (&rmFreedChunks[i]) TqxBitmapSet();
        rmFreedChunks[i].Clear();
    }
#ifdef QX_SANITIZE
    // Engine objects in the arena hold the only references to blocks of the
    // run-time heap: without this the leak checker would report those.
    __lsan_register_root_region(rmBase, size);
#endif

    rmAvailable.Clear();
    rmReleased.Clear();
    rmCommittedFree.Clear();
    rmPhysicalFree.Clear();
    // The arena holds every slot reserved already.
    for (unsigned i = rmRegionCount - 1; i >= 1; --i)
        rmAvailable.Add(static_cast<int>(i));

    qxListHeadInit(rmReserve->rrFreeCommittedNodes);
    qxListHeadInit(rmReserve->rrFreePhysicalNodes);
    qxListHeadInit(rmReserve->rrCommittedReserve);
    qxListHeadInit(rmReserve->rrPhysicalReserve);
    for (int i = 0; i < qxReserveRegionCount; ++i) {
        rmReserve->rrCommittedNodes[i].rnRegion = nullptr;
        rmReserve->rrPhysicalNodes[i].rnRegion = nullptr;
    }
    // Build the committed reserve (a fresh slot is decommitted already). No
    // physical reserve: this system has no physical memory to reserve.
    for (int i = 0; i < qxReserveRegionCount; ++i) {
        // Takes slots from rmAvailable, so they are no longer handed out normally. Region 0 is
        // never added there, so an arena of two regions has only region 1, which goes to the
        // reserve. Nodes left without a region are put on no list.
        const int r = rmAvailable.TakeHighest();
        if (r < 0)
            break;
        TqxReserveNode& node = rmReserve->rrCommittedNodes[i];
        node.rnRegion = RegionAddress(r);
        qxListPush(rmReserve->rrCommittedReserve, &node.rnLink);
    }
    return true;
}

void TqxRegionManager::Stop() {
    // Extra calls do nothing, and only the last user's call goes on to unmap.
    if (rmUsers <= 0 || --rmUsers > 0)
        return;
    if (rmBase) {
        // Must come before the unmapping, since it works on region addresses computed from the
        // arena.
        ReleaseCachedRegions();
#ifdef QX_SANITIZE
        __lsan_unregister_root_region(rmBase, Size());
#endif
        munmap(rmBase, Size());
        rmBase = nullptr;
    }
    if (rmReserve)
        munmap(rmReserve, sizeof(TqxReserveRecord));
    if (rmRegions)
        munmap(rmRegions, sizeof(TqxRegionRecord) * rmRegionCount);
    if (rmFreedChunks)
        munmap(rmFreedChunks, sizeof(TqxBitmapSet) * rmRegionCount);
    rmReserve = nullptr;
    rmRegions = nullptr;
    rmFreedChunks = nullptr;
}

// Only mprotect decides the result; both madvise calls are hints whose failure is ignored.
bool TqxRegionManager::Commit(void* region) {
    if (mprotect(region, qxRegionSize, PROT_READ | PROT_WRITE) != 0)
        return false;
    // A region is committed whole and on its 4 MB boundary, so it may as well
    // lie in pages of 2 MB: the block cache's images, each in a page of its
    // own otherwise, cost a lookup a translation miss apiece. Where the
    // system has no large pages to give, or gives them only when asked
    // like this, it is a hint and changes nothing else.
    madvise(region, qxRegionSize, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // The region's blocks are wanted soon: its pages come in one call instead
    // of a page fault on the first touch of each block. Where the kernel
    // cannot (too old, or short of memory now) they come by faults as before.
    madvise(region, qxRegionSize, MADV_POPULATE_WRITE);
#endif
    return true;
}

bool TqxRegionManager::Release(void* region) {
    // The arena keeps the address range; the pages go back to the system.
    const bool discarded = madvise(region, qxRegionSize, MADV_DONTNEED) == 0;
    // mprotect runs even if the discard failed, so the region is closed to access where possible.
    // True means both steps worked.
    return mprotect(region, qxRegionSize, PROT_NONE) == 0 && discarded;
}

// Returns a readable and writable region, or null when every source is exhausted. A region from
// the cache keeps its old contents, so callers can't count on zeroed memory.
void* TqxRegionManager::GetCommittedRegion() {
    if (!rmBase)
        return nullptr;
    for (int round = 0;;) {
        int r = rmCommittedFree.TakeHighest();
        if (r >= 0)
            return RegionAddress(r);
        // A slot that fails to commit moves to the released set without advancing round. The loop
        // still ends, because released slots are merged back only once, in round 1.
        r = rmAvailable.TakeHighest();
        if (r >= 0) {
            void* region = RegionAddress(r);
            if (Commit(region))
                return region;
            Release(region);
            rmReleased.Add(r);
            continue;
        }
        ++round;
        if (round == 1) {
            rmAvailable.MergeFrom(rmReleased);
            continue;
        }
        if (round == 2) {
            if (rmCleanNow)
                rmCleanNow(rmCleanNowArgument);
            continue;
        }
        // The emergency reserve; a node whose region cannot be committed is
        // skipped (its region waits in the released set).
        while (TqxListEntry* entry = qxListPop(rmReserve->rrCommittedReserve)) {
            auto* node = reinterpret_cast<TqxReserveNode*>(entry);
            void* region = node->rnRegion;
            node->rnRegion = nullptr;
            qxListPush(rmReserve->rrFreeCommittedNodes, &node->rnLink);
            if (Commit(region))
                return region;
            Release(region);
            rmReleased.Add(RegionIndex(region));
        }
        return nullptr;
    }
}

// Accepts only the exact start of a region with an index above 0; anything else returns false and
// changes nothing.
bool TqxRegionManager::GiveBackCommittedRegion(void* region) {
    const int r = RegionIndex(region);
    if (r <= 0 || region != RegionAddress(r))
        return false;
    // A free node means the reserve has lost a region, and refilling it goes before caching. The
    // region is decommitted first, as GetCommittedRegion commits what it takes from the reserve.
    if (TqxListEntry* entry = qxListPop(rmReserve->rrFreeCommittedNodes)) {
        auto* node = reinterpret_cast<TqxReserveNode*>(entry);
        if (Release(region)) {
            node->rnRegion = region;
            qxListPush(rmReserve->rrCommittedReserve, &node->rnLink);
        } else {
            qxListPush(rmReserve->rrFreeCommittedNodes, &node->rnLink);
            rmReleased.Add(r);
        }
        return true;
    }
    // The stamp is written before the region joins the cache; otherwise an aging pass could judge
    // it by the stamp of an earlier stay.
    rmRegions[r].rrCachedPass.store(rmPass.load(std::memory_order_relaxed),
                                    std::memory_order_relaxed);
    rmCommittedFree.Add(r);
    return true;
}

void* TqxRegionManager::GetPhysicalRegion() {
    return nullptr;
}

bool TqxRegionManager::GiveBackPhysicalRegion(void* region) {
    const int r = RegionIndex(region);
    if (r <= 0 || region != RegionAddress(r))
        return false;
    rmPhysicalFree.Add(r);
    return true;
}

void TqxRegionManager::ReleaseCachedRegions() {
    for (TqxBitmapSet* cache : {&rmCommittedFree, &rmPhysicalFree}) {
        for (int i = 0; i < TqxBitmapSet::kDataWords; ++i) {
            if (!cache->Word(i))
                continue;
            uint32_t taken = cache->ExchangeWord(i, 0);
            while (taken) {
                const int b = highestBit(taken);
                taken &= ~(uint32_t{1} << b);
                const int r = i * 32 + b;
                if (Release(RegionAddress(r)))
                    rmAvailable.Add(r);
            }
        }
    }
}

// Releases regions that have stayed cached for more than aPasses calls of this method. With
// aPasses = 1, a region cached at pass 7 stays at pass 8 (8 - 7 = 1) and goes at pass 9. The
// unsigned subtraction stays right when the counter wraps.
void TqxRegionManager::ReleaseAgedRegions(uint32_t aPasses) {
    const uint32_t pass = rmPass.fetch_add(1, std::memory_order_relaxed) + 1;
    for (int i = 0; i < TqxBitmapSet::kDataWords; ++i) {
        // This is a snapshot, so each member must still be claimed through Remove before it is
        // released.
        uint32_t members = rmCommittedFree.Word(i);
        while (members) {
            const int b = highestBit(members);
            members &= ~(uint32_t{1} << b);
            const int r = i * 32 + b;
            if (pass - rmRegions[r].rrCachedPass.load(std::memory_order_relaxed) <= aPasses)
                continue;
            // Taken meanwhile: it is in use again.
            if (!rmCommittedFree.Remove(r))
                continue;
            if (Release(RegionAddress(r)))
                rmAvailable.Add(r);
            else
                rmReleased.Add(r);
        }
    }
}

// A node on a free list stands for a reserve place whose region was used up and not yet replaced.
// The lists are only peeked at, so the answer may be outdated at once.
bool TqxRegionManager::UnderPressure() const {
    if (!rmReserve)
        return false;
    return __atomic_load_n(&rmReserve->rrFreeCommittedNodes.lhFirst, __ATOMIC_ACQUIRE) ||
           __atomic_load_n(&rmReserve->rrFreePhysicalNodes.lhFirst, __ATOMIC_ACQUIRE);
}

// Words are read one after another, so under concurrent use the sum is an estimate.
int TqxRegionManager::CachedRegionCount() const {
    int n = 0;
    for (int i = 0; i < TqxBitmapSet::kDataWords; ++i)
        n += std::popcount(rmCommittedFree.Word(i));
    return n;
}

// Includes the set-aside regions, since they are tried again, but not those held in the reserve.
int TqxRegionManager::AvailableRegionCount() const {
    int n = 0;
    for (int i = 0; i < TqxBitmapSet::kDataWords; ++i)
        n += std::popcount(rmAvailable.Word(i)) + std::popcount(rmReleased.Word(i));
    return n;
}

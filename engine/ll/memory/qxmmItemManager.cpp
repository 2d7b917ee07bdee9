/*
 * Serves memory requests from two sources: small ones from pools of fixed-size items cut from 64
 * KB segments, larger ones from a mapping of their own with a trailer at the end of its committed
 * pages. Gets and frees of small items first try a cache of the calling thread, which trades
 * batches with the pool's shared lists when it runs empty or full. A free finds the pool through a
 * table with one byte per segment, and a large block through a four-level lookup keyed by its
 * address. Start must succeed before anything is requested, and Stop takes the structures down in
 * reverse dependence.
 */
#include "engine/ll/memory/qxmmItemManager.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/memory/qxmmChunkManager.h"

#ifdef QX_SANITIZE
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define QX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QX_POISON(p, n) ((void)(p), (void)(n))
#define QX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t kUnpagedAreaSize = 65536;
// A level of the large-block lookup: 256 pointers, a 2,048-byte pool item.
constexpr size_t kLevelBytes = 256 * sizeof(void*);
// Keys are addresses >> 16 below 2^32 (user addresses stay below 2^48).
constexpr int kLookupLevels = 4;

// Items of at least this size keep their free-item link in their first 8
// bytes and may be poisoned from there on, and only they are cached per
// thread (a cached item also holds its cache mark in bytes 8 to 15).
constexpr uint32_t kMinPoisonedItem = 16;

// How many free items a thread keeps per pool: about 128 KB worth, 8 to 256.
constexpr uint32_t cacheLimit(uint32_t itemSize) {
    if (itemSize < kMinPoisonedItem)
        return 0;
    // For example, 1,024-byte items give 128; 64-byte items give 2,048, cut to 256; items above
    // 16,384 bytes give less than 8 and are raised to 8.
    const uint32_t n = 131072 / itemSize;
    return n < 8 ? 8 : n > 256 ? 256 : n;
}

// The allocation bits of every pool fit in its header.
constexpr bool bitmapsFitHeaders() {
    for (uint32_t size : qxPoolItemSizes) {
        const TqxPoolGeometry g = qxPoolGeometry(size);
        // One bit per item, in 32-bit words beside the header's fields: 1,000 items need 32 words,
        // or 128 bytes. If they did not fit, setting a bit would overwrite the first items, so the
        // build stops instead.
        if (sizeof(TqxSegmentHeader) + 4 * ((g.itemsPerBlock + 31) / 32) > g.headerSize)
            return false;
    }
    return true;
}
static_assert(bitmapsFitHeaders());

void poisonFreeItem(char* item, uint32_t itemSize) {
    if (itemSize >= kMinPoisonedItem)
        QX_POISON(item + 8, itemSize - 8);
    else
        (void)item;
}

void unpoisonItem(char* item, uint32_t itemSize) {
    if (itemSize >= kMinPoisonedItem)
        QX_UNPOISON(item + 8, itemSize - 8);
    else
        (void)item;
}

// A PROT_NONE range of size bytes aligned on 64 KB; nullptr when none.
char* reserveAligned(size_t size) {
    // mmap aligns on pages only, so the 64 KB boundary lies at most 60 KB past the start. A range
    // starting at 0x3000 is aligned to 0x10000; the 0xD000 bytes before it and the 0x2000 bytes
    // left over at the end are unmapped again.
    const size_t extra = qxSegmentSize - qxPageSize;
    void* raw =
        mmap(nullptr, size + extra, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + qxSegmentSize - 1) & ~uintptr_t{qxSegmentSize - 1};
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = start + size + extra;
    if (aligned + size < end)
        munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    return reinterpret_cast<char*>(aligned);
}

// --- Per-thread caches --------------------------------------------------------

struct TqxCacheBin {
    char* cbFirst;                 // linked through the items' first 8 bytes
    std::atomic<uint32_t> cbCount; // read by the statistics of other threads
    uint32_t cbLimit;              // 0 while the thread has no cache
};

// A thread's cache; constant-initialised, so reaching it costs no guard.
struct TqxThreadCache {
    TqxCacheBin tcBins[qxPoolCount];
    uint32_t tcState; // 0 not yet registered, 1 registered, 2 thread ending
    TqxThreadCache* tcNext;
    TqxThreadCache* tcPrev;
};

constinit thread_local TqxThreadCache tCache{};

// The registered caches, for the statistics.
std::mutex gCachesMutex;
TqxThreadCache* gCaches = nullptr;
// Marks an item as lying in a cache: its address xor this secret, in bytes 8
// to 15. A free of an item carrying its mark is a double free.
uint64_t gCacheSecret = 0;
// Set by the Start of a manager with thread caches and cleared by its Stop. The process-wide
// functions and the thread-exit callback work through it.
TqxItemManager* gProcessItemManager = nullptr;
// The process manager's arena and segment table, for its free.
uintptr_t gArenaBase = 0;
// While this is 0, the range check in qxmmProcessFree lets no address into its fast path.
uintptr_t gArenaSize = 0;
const std::atomic<uint8_t>* gSegmentPools = nullptr;
// Gives gClearOnFree a valid target until Start points it at the manager's own counter.
std::atomic<int32_t> gNoClearOnFree{0};
const std::atomic<int32_t>* gClearOnFree = &gNoClearOnFree;

// What a free needs of a pool, at fixed addresses.
struct TqxPoolConstants {
    uint32_t header;
    uint32_t itemSize;
    uint32_t items;
    uint32_t divisor; // ceil(2^32 / itemSize)
};

constexpr TqxPoolConstants poolConstants(uint32_t itemSize) {
    const TqxPoolGeometry g = qxPoolGeometry(itemSize);
    return {g.headerSize, g.itemSize, g.itemsPerBlock,
            static_cast<uint32_t>(((uint64_t{1} << 32) + g.itemSize - 1) / g.itemSize)};
}

template <size_t... I>
constexpr std::array<TqxPoolConstants, qxPoolCount> makePoolConstants(std::index_sequence<I...>) {
    return {poolConstants(qxPoolItemSizes[I])...};
}

constexpr auto kPoolConstants = makePoolConstants(std::make_index_sequence<qxPoolCount>());

// The index of the item at offset (from its segment's start) when one starts
// there; otherwise a value not below c.items.
inline uint32_t itemIndex(const TqxPoolConstants& c, uint32_t offsetInSegment) {
    // Multiplying by the rounded-up reciprocal replaces a division. For 48-byte items the divisor
    // is 89,478,486: relative offset 96 gives index 2, and 2 * 48 matches; offset 100 also gives 2
    // but does not match, so c.items is returned. An offset inside the header wraps to nearly 2^32
    // and gives an index far above the item count.
    const uint32_t relative = offsetInSegment - c.header;
    const uint32_t index = static_cast<uint32_t>((uint64_t{relative} * c.divisor) >> 32);
    return index * c.itemSize == relative ? index : c.items;
}

uint64_t cacheMark(const void* item) {
    return gCacheSecret ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(item));
}

// Registers the thread's cache on its first use; a thread-exit destructor
// (a key, not a C++ thread-local object, so that reaching tCache needs no
// initialisation guard) empties it when the thread ends.
pthread_key_t gCacheKey;
std::once_flag gCacheKeyOnce;

// Runs on the ending thread. The flush comes first because FlushThreadCache does nothing unless
// the state is 1. Other exit callbacks of the thread may still get and free memory afterwards;
// with limits of 0 and state 2 those calls go straight to the pools and leave nothing in a cache
// that is about to vanish.
void endThreadCache(void*) {
    if (gProcessItemManager)
        gProcessItemManager->FlushThreadCache();
    std::lock_guard lock(gCachesMutex);
    for (auto& bin : tCache.tcBins)
        bin.cbLimit = 0;
    // Unlinked under the mutex, since FillStatus walks this list and must not reach the storage of
    // a thread that has gone.
    if (tCache.tcPrev)
        tCache.tcPrev->tcNext = tCache.tcNext;
    else
        gCaches = tCache.tcNext;
    if (tCache.tcNext)
        tCache.tcNext->tcPrev = tCache.tcPrev;
    tCache.tcState = 2;
}

// True when the calling thread's cache may be used.
bool threadCacheReady() {
    if (tCache.tcState == 0) {
        std::call_once(gCacheKeyOnce, [] { pthread_key_create(&gCacheKey, endThreadCache); });
        std::lock_guard lock(gCachesMutex);
        tCache.tcNext = gCaches;
        tCache.tcPrev = nullptr;
        if (gCaches)
            gCaches->tcPrev = &tCache;
        gCaches = &tCache;
        // Until this loop has run the limits are 0, which sends the first free of a thread down
        // the slow path and so brings it here.
        for (int i = 0; i < qxPoolCount; ++i)
            tCache.tcBins[i].cbLimit = cacheLimit(qxPoolItemSizes[i]);
        tCache.tcState = 1;
        // The value must not be null: pthread calls the key's destructor only for threads that
        // have set a non-null value.
        pthread_setspecific(gCacheKey, &tCache);
    }
    return tCache.tcState == 1;
}

} // namespace

// ---------------------------------------------------------------------------
// TqxMemoryPoolImpl

TqxMemoryPoolImpl::TqxMemoryPoolImpl(TqxItemManager& owner, int index, uint32_t requestedSize)
    : mpOwner(owner), mpIndex(index) {
    const TqxPoolGeometry g = qxPoolGeometry(requestedSize);
    qxAssert(g.itemsPerBlock != 0);
    mpBlockHeaderSize = g.headerSize;
    mpItemSize = g.itemSize;
    mpItemsPerBlock = g.itemsPerBlock;
    mpDivisor = static_cast<uint32_t>(((uint64_t{1} << 32) + g.itemSize - 1) / g.itemSize);
    qxOffsetListHeadInit(mpPartialFreeBlockHead1);
    qxOffsetListHeadInit(mpPartialFreeBlockHead2);
    qxOffsetListHeadInit(mpFreeBlockHead);
}

// Segments and items are named by their offset from imBase, and 0 stands for none, in the result
// here as well as in the lists.
uint32_t TqxMemoryPoolImpl::NewSegment() {
    TqxItemManager& m = mpOwner;
    char* segment = static_cast<char*>(m.imChunks->Take(*m.imSegmentClass));
    if (!segment)
        return 0;
    QX_UNPOISON(segment, qxSegmentSize);
    const uint32_t offset = static_cast<uint32_t>(segment - m.imBase);
    auto* header = reinterpret_cast<TqxSegmentHeader*>(segment);
    // Clears the allocation bits too, since they lie within the header size, so every item starts
    // as not taken.
    std::memset(segment, 0, mpBlockHeaderSize);
    header->shOwner.store(static_cast<uint32_t>(mpIndex) + 1, std::memory_order_relaxed);
    // Nobody sees the segment yet: every item is still to be threaded, and
    // lies poisoned as a free one until then.
    qxOffsetListHeadInit(header->shFreeItems);
    // Items are not linked up front. PopItem moves this offset forward one item at a time, so the
    // untouched rest of a new segment is not written.
    header->shUnthreaded.store(offset + mpBlockHeaderSize, std::memory_order_relaxed);
    const uint32_t end = mpBlockHeaderSize + mpItemsPerBlock * mpItemSize;
    if (mpItemSize >= kMinPoisonedItem)
        QX_POISON(segment + mpBlockHeaderSize, qxSegmentSize - mpBlockHeaderSize);
    else
        QX_POISON(segment + end, qxSegmentSize - end);

    m.imReserved.fetch_add(qxSegmentSize);
    m.imCommitted.fetch_add(qxSegmentSize);
    m.imOverhead.fetch_add(mpBlockHeaderSize);
    // Stored last, with release order: a free that reads the pool number with acquire order also
    // sees the finished header.
    m.imSegmentPools[offset >> qxSegmentShift].store(static_cast<uint8_t>(mpIndex + 1),
                                                     std::memory_order_release);
    return offset;
}

// The caller must hold the segment alone, having popped it from a list, because the unthreaded
// offset is moved by a plain load and store. Returned items are reused before new ones are cut.
// With a 128-byte header and 48-byte items the new offsets run 128, 176, 224, and the field
// becomes 0 after the last item.
uint32_t TqxMemoryPoolImpl::PopItem(TqxSegmentHeader* header) {
    if (const uint32_t item = qxOffsetListPop(header->shFreeItems, mpOwner.imBase))
        return item;
    const uint32_t item = header->shUnthreaded.load(std::memory_order_relaxed);
    if (item) {
        const uint32_t segment = item & ~(qxSegmentSize - 1);
        const uint32_t next = item + mpItemSize;
        header->shUnthreaded.store(
            next - segment < mpBlockHeaderSize + mpItemsPerBlock * mpItemSize ? next : 0,
            std::memory_order_relaxed);
        // As a free item: its link word is readable.
        QX_UNPOISON(mpOwner.imBase + item, mpItemSize < 8 ? mpItemSize : 8);
    }
    return item;
}

bool TqxMemoryPoolImpl::HasFreeItem(const TqxSegmentHeader* header) {
    return __atomic_load_n(&header->shFreeItems.lhFirst, __ATOMIC_ACQUIRE) != 0 ||
           header->shUnthreaded.load(std::memory_order_relaxed) != 0;
}

// The table entry is cleared first, so that a later free of an address in here finds no pool. The
// chunk goes back last, because from then on another user may take it and write over the header;
// its poison is lifted before that for the same reason.
void TqxMemoryPoolImpl::ReleaseSegment(uint32_t segment) {
    TqxItemManager& m = mpOwner;
    char* address = m.imBase + segment;
    auto* header = reinterpret_cast<TqxSegmentHeader*>(address);
    m.imSegmentPools[segment >> qxSegmentShift].store(0, std::memory_order_release);
    header->shOwner.store(0);
    m.imOverhead.fetch_sub(mpBlockHeaderSize);
    m.imReserved.fetch_sub(qxSegmentSize);
    m.imCommitted.fetch_sub(qxSegmentSize);
    QX_UNPOISON(address, qxSegmentSize);
    m.imChunks->GiveBack(*m.imSegmentClass, address);
}

uint32_t TqxMemoryPoolImpl::SegmentToTake() {
    char* base = mpOwner.imBase;
    for (;;) {
        // Popping a segment makes it the caller's alone until it is pushed again. Wholly free
        // segments met here move to the free list and are used only when no partly used one is
        // left, which gives Cleanup a chance to release them.
        uint32_t segment = qxOffsetListPop(CurrentPartial(), base);
        if (segment) {
            auto* header = reinterpret_cast<TqxSegmentHeader*>(base + segment);
            if (header->shUsed.load() == 0) {
                qxOffsetListPush(mpFreeBlockHead, base, segment);
                continue;
            }
            return segment;
        }
        segment = qxOffsetListPop(mpFreeBlockHead, base);
        return segment ? segment : NewSegment();
    }
}

void TqxMemoryPoolImpl::SetFull(uint32_t segment) {
    char* base = mpOwner.imBase;
    auto* header = reinterpret_cast<TqxSegmentHeader*>(base + segment);
    uint32_t expected = 0;
    // Setting the flag on a segment that already has it means that the segment was held twice, so
    // this raises.
    if (!header->shFull.compare_exchange_strong(expected, 1))
        qxRaiseInvalidPointer();
    // A free on another thread may have returned an item before the flag was set. It saw the flag
    // at 0 and did not list the segment, so without this second look the item would lie there
    // unseen. The exchange back to 0 lets either this thread or a freeing one list the segment,
    // not both.
    if (__atomic_load_n(&header->shFreeItems.lhFirst, __ATOMIC_ACQUIRE) != 0) {
        expected = 1;
        if (header->shFull.compare_exchange_strong(expected, 0))
            qxOffsetListPush(CurrentPartial(), base, segment);
    }
}

void TqxMemoryPoolImpl::MarkTaken(TqxSegmentHeader* header, uint32_t offsetInSegment) {
    const uint32_t relative = offsetInSegment - mpBlockHeaderSize;
    const uint32_t index = static_cast<uint32_t>((uint64_t{relative} * mpDivisor) >> 32);
    if (index >= mpItemsPerBlock || index * mpItemSize != relative)
        qxRaiseInvalidPointer();
    const uint32_t bit = uint32_t{1} << (index & 31);
    // An item from the free list whose bit is already set would be handed out twice; the lists are
    // damaged, and this raises.
    if (qxSegmentBits(header)[index >> 5].fetch_or(bit) & bit)
        qxRaiseInvalidPointer();
}

void* TqxMemoryPoolImpl::Take() {
    char* base = mpOwner.imBase;
    for (;;) {
        const uint32_t segment = SegmentToTake();
        if (!segment)
            return nullptr;
        auto* header = reinterpret_cast<TqxSegmentHeader*>(base + segment);
        const uint32_t item = PopItem(header);
        if (!item) {
            SetFull(segment);
            continue;
        }
        // Counted before the segment returns to a list: Cleanup releases any listed segment whose
        // count of used items is 0.
        header->shUsed.fetch_add(1);
        if (HasFreeItem(header))
            qxOffsetListPush(CurrentPartial(), base, segment);
        else
            SetFull(segment);
        MarkTaken(header, item - segment);
        unpoisonItem(base + item, mpItemSize);
        mpOwner.imUsed.fetch_add(mpItemSize);
        return base + item;
    }
}

// Collects up to count items, from several segments if need be, into a chain through their first 8
// bytes, the last one taken in front. Fewer come back when memory runs out, and 0 with a null
// chain when there is none. The whole batch counts as used, including items that will only wait in
// a thread's cache.
uint32_t TqxMemoryPoolImpl::TakeMany(uint32_t count, char** first) {
    char* base = mpOwner.imBase;
    uint32_t taken = 0;
    char* chain = nullptr;
    while (taken < count) {
        const uint32_t segment = SegmentToTake();
        if (!segment)
            break;
        auto* header = reinterpret_cast<TqxSegmentHeader*>(base + segment);
        uint32_t fromSegment = 0;
        while (taken + fromSegment < count) {
            const uint32_t item = PopItem(header);
            if (!item)
                break;
            MarkTaken(header, item - segment);
            unpoisonItem(base + item, mpItemSize);
            char* p = base + item;
            *reinterpret_cast<char**>(p) = chain;
            chain = p;
            ++fromSegment;
        }
        if (fromSegment)
            header->shUsed.fetch_add(fromSegment);
        taken += fromSegment;
        if (HasFreeItem(header))
            qxOffsetListPush(CurrentPartial(), base, segment);
        else
            SetFull(segment);
    }
    if (taken)
        mpOwner.imUsed.fetch_add(int64_t{taken} * mpItemSize);
    *first = chain;
    return taken;
}

bool TqxMemoryPoolImpl::GiveBack(void* p) {
    char* base = mpOwner.imBase;
    const uint32_t offset = static_cast<uint32_t>(static_cast<char*>(p) - base);
    const uint32_t segment = offset & ~(qxSegmentSize - 1);
    auto* header = reinterpret_cast<TqxSegmentHeader*>(base + segment);
    if (header->shOwner.load() != static_cast<uint32_t>(mpIndex) + 1)
        return false;
    const uint32_t relative = (offset - segment) - mpBlockHeaderSize;
    const uint32_t index = static_cast<uint32_t>((uint64_t{relative} * mpDivisor) >> 32);
    if (index >= mpItemsPerBlock || index * mpItemSize != relative)
        return false;
    const uint32_t bit = uint32_t{1} << (index & 31);
    // Clearing the bit and testing its old value is one atomic step, so of two threads freeing the
    // same item only one gets past this line.
    if (!(qxSegmentBits(header)[index >> 5].fetch_and(~bit) & bit))
        return false;
    // Before the push, which writes the list link into the item; clearing later would wipe the
    // link.
    if (mpOwner.imClearOnFree.load(std::memory_order_relaxed) > 0)
        std::memset(p, 0, mpItemSize);
    // Also before the push: from then on another thread may take the item and unpoison it, and
    // poison laid down later would cover memory in use.
    poisonFreeItem(static_cast<char*>(p), mpItemSize);
    qxOffsetListPush(header->shFreeItems, base, offset);
    uint32_t expected = 1;
    // The item is in the list before the flag is read. SetFull works in the opposite order, flag
    // first and then list, so at least one side notices a free that meets a segment becoming full.
    if (header->shFull.compare_exchange_strong(expected, 0))
        qxOffsetListPush(CurrentPartial(), base, segment);
    // Last: once the count of used items is 0, a cleanup on another thread
    // may release the segment, and its header is no longer ours to touch.
    if (header->shUsed.fetch_sub(1) == 1)
        mpNeedCleanup.store(1);
    mpOwner.imUsed.fetch_sub(mpItemSize);
    return true;
}

void TqxMemoryPoolImpl::Cleanup() {
    char* base = mpOwner.imBase;
    // The request is cleared before the scan, so a segment that becomes empty during the scan sets
    // it again for the next cleanup.
    if (mpNeedCleanup.exchange(0) != 0) {
        // Segments still in use move to the other list, which becomes the
        // current one; takes go on meanwhile.
        TqxOffsetListHead& old = CurrentPartial();
        // Switching lists lets the loop drain the old one without meeting again the segments it
        // has just kept.
        mpPartialFreeBlockBool.fetch_xor(1);
        TqxOffsetListHead& current = CurrentPartial();
        while (const uint32_t segment = qxOffsetListPop(old, base)) {
            auto* header = reinterpret_cast<TqxSegmentHeader*>(base + segment);
            if (header->shUsed.load() > 0)
                qxOffsetListPush(current, base, segment);
            else
                ReleaseSegment(segment);
        }
    }
    while (const uint32_t segment = qxOffsetListPop(mpFreeBlockHead, base)) {
        auto* header = reinterpret_cast<TqxSegmentHeader*>(base + segment);
        qxAssert(header->shUsed.load() == 0);
        ReleaseSegment(segment);
    }
}

// Releases listed segments without looking at their count, so no item in them may be used
// afterwards. Full segments are in no list and are not reached.
void TqxMemoryPoolImpl::Finalize() {
    char* base = mpOwner.imBase;
    for (TqxOffsetListHead* list :
         {&mpPartialFreeBlockHead1, &mpPartialFreeBlockHead2, &mpFreeBlockHead})
        while (const uint32_t segment = qxOffsetListPop(*list, base))
            ReleaseSegment(segment);
}

// ---------------------------------------------------------------------------
// TqxItemManager

TqxItemManager::TqxItemManager(bool threadCaches) : imThreadCaches(threadCaches) {}

TqxItemManager::~TqxItemManager() {
    Stop();
}

bool TqxItemManager::Start(TqxChunkManager& committed) {
    qxAssert(!imStarted);
    imChunks = &committed;
    imSegmentClass = &committed.Class(qxbs64k);
    imBase = committed.Regions().Base();
    imArenaSize = committed.Regions().Size();
    const size_t units = imArenaSize >> qxSegmentShift;
    // One byte for each 64 KB of the arena, so 4 GB need 65,536 bytes. The mapping starts as
    // zeros, which means that no segment has a pool.
    void* table = mmap(nullptr, units, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* unpaged =
        mmap(nullptr, kUnpagedAreaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED || unpaged == MAP_FAILED) {
        if (table != MAP_FAILED)
            munmap(table, units);
        if (unpaged != MAP_FAILED)
            munmap(unpaged, kUnpagedAreaSize);
        return false;
    }
    imSegmentPools = static_cast<std::atomic<uint8_t>*>(table);
    // The pools stay in memory: a take never waits for a page-in of them.
    mlock(unpaged, kUnpagedAreaSize);
    imUnpaged = static_cast<char*>(unpaged);
    imUnpagedUsed.store(0);
    for (int i = 0; i < qxPoolCount; ++i) {
        // Pool objects are placed one after another in the unpaged area, each size rounded up to a
        // multiple of 16. Being built by placement new, they are destroyed by an explicit call in
        // Stop.
        const uint32_t at = imUnpagedUsed.fetch_add((sizeof(TqxMemoryPoolImpl) + 15) & ~15u);
        imPools[i] = new (imUnpaged + at) TqxMemoryPoolImpl(*this, i, qxPoolItemSizes[i]);
    }
    // Set before the root is taken, since the Stop in the failure branch returns at once while
    // this is false.
    imStarted = true;
    imLevels = kLookupLevels;
    imRoot = static_cast<std::atomic<void*>*>(Get(kLevelBytes));
    if (!imRoot) {
        Stop();
        return false;
    }
    imUsed.fetch_sub(kLevelBytes);
    std::memset(static_cast<void*>(imRoot), 0, kLevelBytes);
    // The thread caches and these globals exist once per process, so at most one running manager
    // may be built with thread caches.
    if (imThreadCaches) {
        if (getrandom(&gCacheSecret, sizeof gCacheSecret, 0) != sizeof gCacheSecret)
            gCacheSecret = reinterpret_cast<uintptr_t>(this) * 0x9E3779B97F4A7C15ull;
        // With bit 0 set, the mark of an item at an even address is odd. It therefore differs from
        // the 0 that a get leaves in that word and from any aligned pointer its user may store
        // there.
        gCacheSecret |= 1; // never 0, never an aligned address
        gArenaBase = reinterpret_cast<uintptr_t>(imBase);
        gArenaSize = imArenaSize;
        gSegmentPools = imSegmentPools;
        gClearOnFree = &imClearOnFree;
        gProcessItemManager = this;
    }
    return true;
}

void TqxItemManager::Stop() {
    if (!imStarted)
        return;
    if (imThreadCaches) {
        // The order follows what each step needs. Cached items return while their pools exist; the
        // lookup levels are pool items, so they are freed before the pools are finalised; and the
        // unpaged area, which holds the pool objects, and the segment table, which ReleaseSegment
        // writes, are unmapped after that.
        FlushThreadCache();
        gProcessItemManager = nullptr;
        gArenaSize = 0;
    }
    if (imRoot) {
        FreeLevels(imRoot, 0);
        imRoot = nullptr;
    }
    for (auto*& pool : imPools) {
        if (!pool)
            continue;
        pool->Finalize();
        pool->~TqxMemoryPoolImpl();
        pool = nullptr;
    }
    munmap(imUnpaged, kUnpagedAreaSize);
    munmap(imSegmentPools, imArenaSize >> qxSegmentShift);
    imUnpaged = nullptr;
    imSegmentPools = nullptr;
    imStarted = false;
}

// --- Get and free -------------------------------------------------------------

void* TqxItemManager::Get(size_t size) {
    // A new large block is taken with 0 resizes, so it gets no spare range to grow into.
    if (size > qxMaxPoolRequest)
        return size > qxMaxRequest ? nullptr : LargeGet(size, 0);
    return PoolGet(qxPoolForRequest(size));
}

inline void* TqxItemManager::PoolGet(int pool) {
    if (imThreadCaches) {
        TqxCacheBin& bin = tCache.tcBins[pool];
        if (char* item = bin.cbFirst) {
            auto* words = reinterpret_cast<uint64_t*>(item);
            bin.cbFirst = reinterpret_cast<char*>(words[0]);
            // Only the owning thread writes the count, so a relaxed load and store are enough; the
            // atomic type is there for the statistics of other threads.
            bin.cbCount.store(bin.cbCount.load(std::memory_order_relaxed) - 1,
                              std::memory_order_relaxed);
            // Erases the cache mark. If it stayed, the next free of this item would be refused as
            // a double free.
            words[1] = 0;
            return item;
        }
    }
    return SlowPoolGet(pool);
}

namespace {
[[gnu::noinline]] void* processSlowPoolGet(int pool) {
    return gProcessItemManager->SlowPoolGet(pool);
}
[[gnu::noinline]] void* processGetLarge(size_t size) {
    return gProcessItemManager->Get(size);
}
} // namespace

// Repeats the cache hit of PoolGet without touching the manager object, so a change to the cache's
// layout or marks must be made in both. An unregistered thread and a pool too small to be cached
// have an empty bin and go to the slow path.
void* qxmmProcessGet(size_t size) {
    if (size <= qxMaxPoolRequest) {
        const int pool = qxPoolForRequest(size);
        TqxCacheBin& bin = tCache.tcBins[pool];
        if (char* item = bin.cbFirst) {
            auto* words = reinterpret_cast<uint64_t*>(item);
            bin.cbFirst = reinterpret_cast<char*>(words[0]);
            bin.cbCount.store(bin.cbCount.load(std::memory_order_relaxed) - 1,
                              std::memory_order_relaxed);
            words[1] = 0;
            return item;
        }
        return processSlowPoolGet(pool);
    }
    return processGetLarge(size);
}

namespace {

// The parts of the process's free that need more than a few registers, kept
// out of line so that the common case stays a leaf.
[[gnu::noinline]] int processFreeOther(void* p) {
    return gProcessItemManager->Free(p);
}

[[gnu::noinline]] int processSlowPoolFree(void* p, int pool) {
    return gProcessItemManager->SlowPoolFree(p, gProcessItemManager->Pool(pool));
}

[[gnu::noinline]] void clearFreedItem(void* p, uint32_t size) {
    std::memset(p, 0, size);
}

} // namespace

// Returns 0 when the item was freed and 1 when p is refused. The steps match those of Free and
// PoolFree and must stay in line with them.
int qxmmProcessFree(void* p) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    // Unsigned arithmetic turns an address below the arena into a huge offset, so one comparison
    // covers both ends.
    const uintptr_t offset = address - gArenaBase;
    // A segment begins with its header, so no pool item starts on a 64 KB boundary; such an
    // address can only be a large block or null.
    if (offset >= gArenaSize || (address & (qxSegmentSize - 1)) == 0) [[unlikely]]
        return processFreeOther(p);
    const uint32_t owner = gSegmentPools[offset >> qxSegmentShift].load(std::memory_order_acquire);
    if (!owner) [[unlikely]]
        return 1;
    const TqxPoolConstants& c = kPoolConstants[owner - 1];
    const uint32_t index = itemIndex(c, static_cast<uint32_t>(offset & (qxSegmentSize - 1)));
    if (index >= c.items) [[unlikely]]
        return 1;
    const auto* header =
        reinterpret_cast<const TqxSegmentHeader*>(address & ~uintptr_t{qxSegmentSize - 1});
    // The bit stays set while an item lies in a cache, because to the pool it is still taken. It
    // catches items that went back to the pool, and the mark further down those still cached.
    if (!((qxSegmentBits(header)[index >> 5].load(std::memory_order_relaxed) >> (index & 31)) & 1))
        [[unlikely]]
        return 1;
    TqxCacheBin& bin = tCache.tcBins[owner - 1];
    const uint32_t count = bin.cbCount.load(std::memory_order_relaxed);
    // A limit of 0 makes this true for an empty bin as well, so the slow path also receives
    // unregistered and ending threads and items under 16 bytes. Past this check the item has room
    // for both the link and the mark.
    if (count >= bin.cbLimit) [[unlikely]]
        return processSlowPoolFree(p, static_cast<int>(owner - 1));
    auto* words = static_cast<uint64_t*>(p);
    const uint64_t mark = cacheMark(p);
    if (words[1] == mark) [[unlikely]]
        return 1;
    // Before the link and the mark are written, since clearing covers the whole item.
    if (gClearOnFree->load(std::memory_order_relaxed) > 0) [[unlikely]]
        clearFreedItem(p, c.itemSize);
    words[0] = reinterpret_cast<uintptr_t>(bin.cbFirst);
    words[1] = mark;
    bin.cbFirst = static_cast<char*>(p);
    bin.cbCount.store(count + 1, std::memory_order_relaxed);
    return 0;
}

void* TqxItemManager::SlowPoolGet(int poolIndex) {
    TqxMemoryPoolImpl& pool = *imPools[poolIndex];
    TqxCacheBin& bin = tCache.tcBins[poolIndex];
    // Three cases take a single item straight from the pool: a manager without caches, an item too
    // small to be cached, and a thread that is already ending.
    if (!imThreadCaches || cacheLimit(pool.mpItemSize) == 0 || !threadCacheReady())
        return pool.Take();
    char* chain = nullptr;
    // Half a cache at a time leaves room for frees that follow. With a limit of 256 this asks for
    // 128 items: one is returned and 127 are cached.
    const uint32_t taken = pool.TakeMany(std::max(1u, bin.cbLimit / 2), &chain);
    if (!taken)
        return nullptr;
    char* item = chain;
    chain = *reinterpret_cast<char**>(item);
    reinterpret_cast<uint64_t*>(item)[1] = 0;
    // The rest go into the cache, marked.
    uint32_t count = bin.cbCount.load(std::memory_order_relaxed);
    while (chain) {
        char* next = *reinterpret_cast<char**>(chain);
        auto* words = reinterpret_cast<uint64_t*>(chain);
        words[0] = reinterpret_cast<uintptr_t>(bin.cbFirst);
        words[1] = cacheMark(chain);
        bin.cbFirst = chain;
        ++count;
        chain = next;
    }
    bin.cbCount.store(count, std::memory_order_relaxed);
    return item;
}

int TqxItemManager::Free(void* p) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if ((address & (qxSegmentSize - 1)) == 0)
        return p ? LargeFree(p) : 1;
    const uintptr_t offset = address - reinterpret_cast<uintptr_t>(imBase);
    if (offset >= imArenaSize)
        return 1;
    const uint32_t owner = imSegmentPools[offset >> qxSegmentShift].load(std::memory_order_acquire);
    if (!owner)
        return 1;
    return PoolFree(p, *imPools[owner - 1]);
}

inline int TqxItemManager::PoolFree(void* p, TqxMemoryPoolImpl& pool) {
    if (imThreadCaches) {
        // The checks of the pool's give-back, without writing the segment.
        const uintptr_t offset =
            reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(imBase);
        const uint32_t relative =
            static_cast<uint32_t>(offset & (qxSegmentSize - 1)) - pool.mpBlockHeaderSize;
        const uint32_t index = static_cast<uint32_t>((uint64_t{relative} * pool.mpDivisor) >> 32);
        if (index >= pool.mpItemsPerBlock || index * pool.mpItemSize != relative)
            return 1;
        const auto* header = reinterpret_cast<const TqxSegmentHeader*>(
            imBase + (offset & ~uintptr_t{qxSegmentSize - 1}));
        if (!((qxSegmentBits(header)[index >> 5].load(std::memory_order_relaxed) >> (index & 31)) &
              1))
            return 1;
        TqxCacheBin& bin = tCache.tcBins[pool.mpIndex];
        const uint32_t count = bin.cbCount.load(std::memory_order_relaxed);
        if (count < bin.cbLimit) {
            auto* words = static_cast<uint64_t*>(p);
            const uint64_t mark = cacheMark(p);
            if (words[1] == mark)
                return 1;
            if (imClearOnFree.load(std::memory_order_relaxed) > 0)
                std::memset(p, 0, pool.mpItemSize);
            words[0] = reinterpret_cast<uintptr_t>(bin.cbFirst);
            words[1] = mark;
            bin.cbFirst = static_cast<char*>(p);
            bin.cbCount.store(count + 1, std::memory_order_relaxed);
            return 0;
        }
    }
    return SlowPoolFree(p, pool);
}

// Reached when the cache is full, not yet registered or not in use for this size. It makes room or
// registers the thread, and then retries through PoolFree.
int TqxItemManager::SlowPoolFree(void* p, TqxMemoryPoolImpl& pool) {
    if (!imThreadCaches || cacheLimit(pool.mpItemSize) == 0)
        return pool.GiveBack(p) ? 0 : 1;
    // Tested before the loop below, which erases the marks of the items it sends back.
    if (static_cast<uint64_t*>(p)[1] == cacheMark(p))
        return 1;
    if (!threadCacheReady())
        return pool.GiveBack(p) ? 0 : 1;
    TqxCacheBin& bin = tCache.tcBins[pool.mpIndex];
    // With a limit of 256 the count drops from 256 to 128, so a thread that only frees visits the
    // pool once in 128 frees. A cache registered just now holds nothing and skips the loop.
    uint32_t count = bin.cbCount.load(std::memory_order_relaxed);
    // Full: half of the cache goes back to the pool.
    while (count > bin.cbLimit / 2) {
        char* item = bin.cbFirst;
        bin.cbFirst = *reinterpret_cast<char**>(item);
        bin.cbCount.store(--count, std::memory_order_relaxed);
        // Pool Take does not reset this word, so a mark left here would make the free of a later
        // owner look like a double free.
        reinterpret_cast<uint64_t*>(item)[1] = 0;
        pool.GiveBack(item);
    }
    // The cache now holds at most half its limit, which is at least 8, so PoolFree stores the item
    // and does not come back here.
    return PoolFree(p, pool);
}

// Empties the calling thread's cache only; those of other threads cannot be reached, as their bins
// are changed without a lock.
void TqxItemManager::FlushThreadCache() {
    if (!imThreadCaches || tCache.tcState != 1)
        return;
    for (int i = 0; i < qxPoolCount; ++i) {
        TqxCacheBin& bin = tCache.tcBins[i];
        while (char* item = bin.cbFirst) {
            bin.cbFirst = *reinterpret_cast<char**>(item);
            bin.cbCount.store(bin.cbCount.load(std::memory_order_relaxed) - 1,
                              std::memory_order_relaxed);
            reinterpret_cast<uint64_t*>(item)[1] = 0;
            imPools[i]->GiveBack(item);
        }
    }
}

// Looks at the segment only: an address in its header or in the middle of an item also yields the
// pool, so callers that need an item start must check that themselves.
TqxMemoryPoolImpl* TqxItemManager::PoolOfItem(const void* p) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(imBase);
    if (!imStarted || offset >= imArenaSize)
        return nullptr;
    const uint32_t owner = imSegmentPools[offset >> qxSegmentShift].load(std::memory_order_acquire);
    return owner ? imPools[owner - 1] : nullptr;
}

bool TqxItemManager::IsSegment(const void* address) {
    return PoolOfItem(address) != nullptr;
}

void TqxItemManager::CleanupPools() {
    for (auto* pool : imPools)
        if (pool)
            pool->Cleanup();
}

void TqxItemManager::FillStatus(TqxMemoryStatus& status) {
    // Cached items still count in imUsed, since the pool handed them out, so their bytes are
    // summed here and subtracted below. Only the counts of other threads are read, never their
    // chains.
    int64_t cached = 0;
    if (imThreadCaches) {
        std::lock_guard lock(gCachesMutex);
        for (TqxThreadCache* c = gCaches; c; c = c->tcNext)
            for (int i = 0; i < qxPoolCount; ++i)
                cached += int64_t{c->tcBins[i].cbCount.load(std::memory_order_relaxed)} *
                          qxPoolItemSizes[i];
    }
    const int64_t reserved = imReserved.load();
    const int64_t committed = imCommitted.load();
    status = TqxMemoryStatus{};
    status.msReserved = static_cast<uint64_t>(reserved);
    status.msUncommitted = reserved > committed ? static_cast<uint64_t>(reserved - committed) : 0;
    status.msCommitted = static_cast<uint64_t>(committed);
    // The caches change while they are summed, so the difference can briefly fall below 0 and is
    // held at 0.
    status.msUsed = static_cast<uint64_t>(std::max<int64_t>(0, imUsed.load() - cached));
    status.msOverhead = static_cast<uint64_t>(imOverhead.load());
}

// --- Large blocks -------------------------------------------------------------

TqxLargeBlockTrailer* TqxItemManager::LookupLarge(uintptr_t key) {
    // A key wider than 32 bits cannot have been inserted, and without this test its upper bits
    // would be dropped and match another block.
    if (!imRoot || (key >> (8 * imLevels)) != 0)
        return nullptr;
    std::atomic<void*>* level = imRoot;
    for (int depth = 0; depth < imLevels - 1; ++depth) {
        // Each level uses 8 bits of the key, the highest first. Address 0x7F120000 has key 0x7F12
        // and goes through slots 0, 0 and 0x7F to slot 0x12 of the last level, which holds the
        // trailer.
        const unsigned slot = (key >> (8 * (imLevels - 1 - depth))) & 0xFF;
        level = static_cast<std::atomic<void*>*>(level[slot].load(std::memory_order_acquire));
        if (!level)
            return nullptr;
    }
    return static_cast<TqxLargeBlockTrailer*>(level[key & 0xFF].load(std::memory_order_acquire));
}

// Builds missing levels on the way down. Levels stay until Stop, so a lookup on another thread can
// follow one without a lock. False means that the key is too wide or that a level could not be
// allocated.
bool TqxItemManager::InsertLarge(uintptr_t key, TqxLargeBlockTrailer* trailer) {
    if ((key >> (8 * imLevels)) != 0)
        return false;
    std::atomic<void*>* level = imRoot;
    for (int depth = 0; depth < imLevels - 1; ++depth) {
        const unsigned slot = (key >> (8 * (imLevels - 1 - depth))) & 0xFF;
        void* next = level[slot].load(std::memory_order_acquire);
        if (!next) {
            void* fresh = Get(kLevelBytes);
            if (!fresh)
                return false;
            // Zeroed before the exchange publishes it, or a lookup could follow leftover bytes as
            // a pointer.
            std::memset(fresh, 0, kLevelBytes);
            // A losing thread gives its fresh level back.
            // The lookup's own levels are not counted as used memory.
            imUsed.fetch_sub(kLevelBytes);
            // On failure the exchange writes the winner's level into next, and the walk goes on
            // with that one.
            if (level[slot].compare_exchange_strong(next, fresh)) {
                next = fresh;
            } else {
                imUsed.fetch_add(kLevelBytes);
                Free(fresh);
            }
        }
        level = static_cast<std::atomic<void*>*>(next);
    }
    level[key & 0xFF].store(trailer, std::memory_order_release);
    return true;
}

void TqxItemManager::ReplaceLarge(uintptr_t key, TqxLargeBlockTrailer* trailer) {
    // The key is in the lookup already, so its levels exist; nothing is allocated and the result
    // needs no check.
    InsertLarge(key, trailer);
}

bool TqxItemManager::RemoveLarge(uintptr_t key, TqxLargeBlockTrailer* trailer) {
    std::atomic<void*>* level = imRoot;
    for (int depth = 0; depth < imLevels - 1; ++depth) {
        const unsigned slot = (key >> (8 * (imLevels - 1 - depth))) & 0xFF;
        level = static_cast<std::atomic<void*>*>(level[slot].load(std::memory_order_acquire));
        if (!level)
            return false;
    }
    void* expected = trailer;
    // Succeeds only while the slot still holds this trailer, so of two threads freeing one block a
    // single one goes on to unmap it.
    return level[key & 0xFF].compare_exchange_strong(expected, nullptr);
}

void TqxItemManager::FreeLevels(std::atomic<void*>* level, int depth) {
    // The slots of the last level hold trailers, not levels, so the descent stops above them;
    // blocks still in use are not unmapped here.
    if (depth < imLevels - 1)
        for (int i = 0; i < 256; ++i)
            if (void* next = level[i].load())
                FreeLevels(static_cast<std::atomic<void*>*>(next), depth + 1);
    // Puts back what was subtracted when the level was made, because the pool subtracts the item
    // size again when it gets the level back.
    imUsed.fetch_add(kLevelBytes);
    Free(level);
}

const TqxLargeBlockTrailer* TqxItemManager::LargeBlockTrailer(const void* p) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if (!p || (address & (qxSegmentSize - 1)))
        return nullptr;
    const TqxLargeBlockTrailer* trailer = LookupLarge(address >> qxSegmentShift);
    return trailer && trailer->lbBase == (address >> qxSegmentShift) ? trailer : nullptr;
}

void* TqxItemManager::LargeGet(size_t size, uint32_t resizes) {
    if (size > qxMaxRequest)
        return nullptr;
    // Sizes are rounded up with the trailer included: 100,000 bytes and a 32-byte trailer take 2
    // units of 64 KB and 25 pages of 4 KB.
    uint64_t units = (size + qxLargeTrailerSize + 65535) >> 16;
    uint64_t pages = (size + qxLargeTrailerSize + 4095) >> 12;
    uint64_t maxUnits = units;
    if (resizes > 0) {
        // A block that has been resized reserves 2, 4 or 8 times its units to grow into, at most
        // 32,767 units but never less than it needs. After more than 16 resizes half as much again
        // is also committed in advance: 20 units and 320 pages become 30 and 480.
        maxUnits = units * (resizes <= 4 ? 2 : resizes <= 16 ? 4 : 8);
        maxUnits = std::max<uint64_t>(units, std::min<uint64_t>(maxUnits, 32767));
        if (resizes > 16) {
            units = std::min(units + units / 2, maxUnits);
            pages = std::min(pages + pages / 2, units * 16);
        }
    }
    const size_t range = static_cast<size_t>(maxUnits) << 16;
    char* base = reserveAligned(range);
    if (!base)
        return nullptr;
    const uintptr_t key = reinterpret_cast<uintptr_t>(base) >> 16;
    // The lookup and the trailer hold 32-bit keys, so a mapping at a higher address is given up.
    if ((key >> 32) != 0 || mprotect(base, pages * qxPageSize, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, range);
        return nullptr;
    }
    // The trailer fills the last bytes of the committed pages, not the bytes right after the data,
    // so it moves whenever the number of committed pages changes. A section of 0 records that the
    // block has no spare range.
    auto* trailer = reinterpret_cast<TqxLargeBlockTrailer*>(base + pages * qxPageSize) - 1;
    *trailer = TqxLargeBlockTrailer{
        static_cast<uint32_t>(size),     resizes > 0 ? static_cast<uint32_t>(key) : 0,
        static_cast<uint32_t>(key),      static_cast<uint32_t>(units),
        static_cast<uint32_t>(maxUnits), static_cast<uint32_t>(pages),
        static_cast<uint32_t>(pages),    resizes};
    if (!InsertLarge(key, trailer)) {
        munmap(base, range);
        return nullptr;
    }
#ifdef QX_SANITIZE
    // LeakSanitizer does not scan plain mappings; without this, heap memory referenced only from a
    // large block would be reported as leaked.
    __lsan_register_root_region(base, range);
#endif
    // Reserved memory counts the units in use, not the larger range held for growth; LargeFree and
    // LargeResize count in the same way.
    imReserved.fetch_add(static_cast<int64_t>(units) << 16);
    imCommitted.fetch_add(static_cast<int64_t>(pages) * qxPageSize);
    imUsed.fetch_add(static_cast<int64_t>(size));
    return base;
}

int TqxItemManager::LargeFree(void* p) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(p) >> 16;
    TqxLargeBlockTrailer* trailer = LookupLarge(key);
    // The entry leaves the lookup before the memory is unmapped, so a second free finds nothing
    // and returns 1.
    if (!trailer || trailer->lbBase != key || !RemoveLarge(key, trailer))
        return 1;
    const TqxLargeBlockTrailer t = *trailer;
    imReserved.fetch_sub(int64_t{t.lbUnits} << 16);
    imCommitted.fetch_sub(int64_t{t.lbCommitted} * qxPageSize);
    imUsed.fetch_sub(t.lbSize);
    if (imClearOnFree.load(std::memory_order_relaxed) > 0)
        std::memset(p, 0, t.lbSize);
    // The whole range is unmapped, including the part that was never committed.
    const size_t range = size_t{t.lbMaxUnits} << 16;
#ifdef QX_SANITIZE
    __lsan_unregister_root_region(p, range);
#endif
    return munmap(p, range) == 0 ? 0 : 1;
}

void TqxItemManager::CheckTrailer(void* p, const TqxLargeBlockTrailer* trailer, size_t size) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(p) >> 16;
    const char* end = static_cast<char*>(p) + size_t{trailer->lbCommitted} * qxPageSize;
    qxAssert(trailer->lbBase == key);
    qxAssert(trailer->lbSize == size);
    qxAssert(reinterpret_cast<const char*>(trailer + 1) == end);
    qxAssert(static_cast<char*>(p) + size <= reinterpret_cast<const char*>(trailer));
}

// Uses up one planned failure per call while the counter is positive: at 3, the next three calls
// return true and later ones false. A failed exchange reloads left, so threads share the count
// exactly.
bool TqxItemManager::ResizeTakeFails() {
    int32_t left = imFailResizeTakes.load(std::memory_order_relaxed);
    while (left > 0 && !imFailResizeTakes.compare_exchange_weak(left, left - 1))
        ;
    return left > 0;
}

void* TqxItemManager::MoveLarge(void* p, TqxLargeBlockTrailer* trailer, size_t newSize,
                                uint32_t resizes, bool exact) {
    if (ResizeTakeFails())
        return nullptr;
    // The new block is taken before the old one is freed, so on nullptr the caller still has p
    // unchanged. An exact move, or one to a pool size, goes through Get and reserves no spare
    // range.
    void* q = exact || newSize <= qxMaxPoolRequest ? Get(newSize) : LargeGet(newSize, resizes);
    if (!q)
        return nullptr;
    std::memcpy(q, p, std::min<size_t>(newSize, trailer->lbSize));
    LargeFree(p);
    return q;
}

// Resizes in place by changing how many pages are committed, and moves the block when its range is
// too small or far too large. Changes are made in the copy t and written back at the end; a
// nullptr return leaves the trailer, the counters and the data as they were.
void* TqxItemManager::LargeResize(void* p, TqxLargeBlockTrailer* trailer, size_t n) {
    char* base = static_cast<char*>(p);
    const uint64_t pages = (n + qxLargeTrailerSize + 4095) >> 12;
    const uint64_t units = (n + qxLargeTrailerSize + 65535) >> 16;
    TqxLargeBlockTrailer t = *trailer;
    const int64_t sizeChange = static_cast<int64_t>(n) - t.lbSize;

    if (t.lbSection == 0) {
        // Without spare range only the page count may stay equal. With a 32-byte trailer, 100,000
        // bytes can grow to 102,000 within 25 pages, but 110,000 need 27 and move to a block that
        // reserves 4 units.
        if (pages != t.lbCommitted)
            return MoveLarge(p, trailer, n, t.lbResizes + 1, false);
        trailer->lbSize = static_cast<uint32_t>(n);
        imUsed.fetch_add(sizeChange);
        CheckTrailer(p, trailer, n);
        return p;
    }
    if (units > t.lbUnits) {
        // The view grows inside the section's range, whose pages stay put.
        const uint32_t resizes = t.lbResizes + 1;
        if (units > t.lbMaxUnits)
            return MoveLarge(p, trailer, n, resizes, false);
        const uint64_t newUnits =
            resizes > 16 ? std::min<uint64_t>(units + units / 2, t.lbMaxUnits) : units;
        uint64_t newPages = resizes > 16 ? std::min(pages + pages / 2, newUnits * 16) : pages;
        // Pages committed in advance earlier may exceed the need; growing must not lower the
        // count, or the trailer would end up inside the committed part.
        newPages = std::max<uint64_t>(newPages, t.lbCommitted);
        if (newPages > t.lbCommitted &&
            (ResizeTakeFails() ||
             mprotect(base + size_t{t.lbCommitted} * qxPageSize,
                      (newPages - t.lbCommitted) * qxPageSize, PROT_READ | PROT_WRITE) != 0))
            return nullptr;
        imReserved.fetch_add(static_cast<int64_t>(newUnits - t.lbUnits) << 16);
        imCommitted.fetch_add(static_cast<int64_t>(newPages - t.lbCommitted) * qxPageSize);
        t.lbUnits = static_cast<uint32_t>(newUnits);
        t.lbCommitted = static_cast<uint32_t>(newPages);
        t.lbResizes = resizes;
    } else if (pages < t.lbCommitted / 8) {
        // Below an eighth of the committed pages copying is preferred: with 800 committed, a need
        // of 99 pages or fewer moves to an exact block, and its resize count starts again at 0.
        return MoveLarge(p, trailer, n, 0, true);
    } else if (units < t.lbUnits && pages < t.lbCommitted) {
        // The view shrinks: pages past the data are discarded, and those past
        // the smaller view are decommitted as well.
        const uint64_t keep = std::min<uint64_t>(t.lbCommitted, units * 16);
        // Shrinking from 1,024 pages in 64 units to 500 pages leaves 32 units, so 512 pages are
        // kept. Pages 512 to 1,023 are discarded and closed; pages 500 to 511 are discarded but
        // stay writable. The old trailer is lost with them, and t still has its values.
        if (keep < t.lbCommitted) {
            char* from = base + keep * qxPageSize;
            const size_t bytes = (t.lbCommitted - keep) * qxPageSize;
            madvise(from, bytes, MADV_DONTNEED);
            mprotect(from, bytes, PROT_NONE);
        }
        if (pages < keep)
            madvise(base + pages * qxPageSize, (keep - pages) * qxPageSize, MADV_DONTNEED);
        imReserved.fetch_sub(static_cast<int64_t>(t.lbUnits - units) << 16);
        imCommitted.fetch_sub(static_cast<int64_t>(t.lbCommitted - keep) * qxPageSize);
        t.lbUnits = static_cast<uint32_t>(units);
        t.lbCommitted = static_cast<uint32_t>(keep);
    } else if (pages > t.lbCommitted) {
        const uint32_t resizes = t.lbResizes + 1;
        const uint64_t newPages =
            resizes > 16 ? std::min<uint64_t>(pages + pages / 2, uint64_t{t.lbUnits} * 16) : pages;
        // The units suffice and only pages are missing, so access is opened on the next pages of
        // the range and the data stays where it is.
        if (ResizeTakeFails() ||
            mprotect(base + size_t{t.lbCommitted} * qxPageSize,
                     (newPages - t.lbCommitted) * qxPageSize, PROT_READ | PROT_WRITE) != 0)
            return nullptr;
        imCommitted.fetch_add(static_cast<int64_t>(newPages - t.lbCommitted) * qxPageSize);
        t.lbCommitted = static_cast<uint32_t>(newPages);
        t.lbResizes = resizes;
    }
    t.lbSize = static_cast<uint32_t>(n);
    t.lbPages = static_cast<uint32_t>(pages);
    imUsed.fetch_add(sizeChange);
    auto* moved =
        reinterpret_cast<TqxLargeBlockTrailer*>(base + size_t{t.lbCommitted} * qxPageSize) - 1;
    *moved = t;
    // The lookup must follow the trailer, or the next free or resize would read the old place,
    // which may now be data or a closed page.
    if (moved != trailer)
        ReplaceLarge(reinterpret_cast<uintptr_t>(p) >> 16, moved);
    CheckTrailer(p, moved, n);
    return p;
}

void* TqxItemManager::ItemResize(void* p, TqxMemoryPoolImpl& pool, size_t n) {
    const uint32_t itemSize = pool.mpItemSize;
    if (n == itemSize)
        return p;
    if (n < itemSize) {
        // A smaller size keeps its item until it needs a thirty-second of it or less: in a
        // 4,096-byte item 129 bytes stay and 128 move.
        if (32 * n > itemSize)
            return p;
        void* q = ResizeTakeFails() ? nullptr : Get(n);
        if (!q)
            return nullptr;
        std::memcpy(q, p, n);
        Free(p);
        return q;
    }
    // Growing items ask for more than needed, to save copies when they grow again: 64 bytes ask
    // for 512, 100 for 400 and 5,000 for 10,000, while above 8,192 the request is exact.
    const size_t slack = n <= 64 ? 8 * n : n <= 1024 ? 4 * n : n <= 8192 ? 2 * n : n;
    void* q = ResizeTakeFails() ? nullptr : Get(slack);
    if (!q)
        return nullptr;
    // The whole old item is copied, as its requested size is not recorded; it fits because the new
    // request is larger than itemSize.
    std::memcpy(q, p, itemSize);
    Free(p);
    return q;
}

void* TqxItemManager::Resize(void* p, size_t size) {
    // A size above the limit returns nullptr and leaves the block valid, whereas a pointer that is
    // no live block raises.
    if (size > qxMaxRequest)
        return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if (address & (qxSegmentSize - 1)) {
        TqxMemoryPoolImpl* pool = PoolOfItem(p);
        if (!pool)
            qxRaiseInvalidPointer();
        // Only a handed-out item (allocation bit set, not in a cache).
        const uint32_t offset = static_cast<uint32_t>(static_cast<char*>(p) - imBase);
        const uint32_t relative = (offset & (qxSegmentSize - 1)) - pool->mpBlockHeaderSize;
        const uint32_t index = static_cast<uint32_t>((uint64_t{relative} * pool->mpDivisor) >> 32);
        const auto* header =
            reinterpret_cast<const TqxSegmentHeader*>(imBase + (offset & ~(qxSegmentSize - 1)));
        // A cached item still has its allocation bit set, so its mark is tested too; resizing it
        // would copy and free memory that the cache already holds.
        if (index >= pool->mpItemsPerBlock || index * pool->mpItemSize != relative ||
            !((qxSegmentBits(header)[index >> 5].load() >> (index & 31)) & 1) ||
            (imThreadCaches && pool->mpItemSize >= kMinPoisonedItem &&
             static_cast<uint64_t*>(p)[1] == cacheMark(p)))
            qxRaiseInvalidPointer();
        return ItemResize(p, *pool, size);
    }
    const uintptr_t key = address >> 16;
    // Null is aligned and so arrives here; it has no trailer and raises like any unknown address.
    TqxLargeBlockTrailer* trailer = p ? LookupLarge(key) : nullptr;
    if (!trailer || trailer->lbBase != key)
        qxRaiseInvalidPointer();
    return LargeResize(p, trailer, size);
}

// The item manager of the engine allocator: 62 item pools in 64 KB segments,
// and large blocks of whole pages.
//
// A segment is a committed 64 KB chunk, 64 KB aligned, that holds items of one
// pool after its header:
//
//     byte 0        4         8                 16     20     24      32
//          +--------+---------+-----------------+------+------+-------+---------- -
//          | next   | owner   | free-item head  | used | full | (0)   | allocation
//          | segment| pool + 1| offset, sequence| count| flag |       | bits ...
//          +--------+---------+-----------------+------+------+-------+---------- -
//     header size (32 + one bit per possible item, rounded up to 16): items
//
// The segment link and the free-item links are 32-bit offsets from the arena
// base (the arena is 4 GB at most, and offset 0 is never an item), so every
// pool, down to the 4-byte one, links its free items through their first four
// bytes. An allocation bit is set while its item is handed out.
//
// A large block (a request above 32,735 bytes) is a 64 KB-aligned range of
// pages whose last 32 committed bytes are its trailer:
//
//     requested size | section (address >> 16; 0 plain) | base (address >> 16)
//     | 64 KB units | maximum units | pages needed | pages committed | resizes
//
// A block that is resized is remade as a section block: the address range of
// its maximum units is reserved once, so it grows and shrinks in place by
// committing and discarding pages, without copying. Large blocks are found by
// a radix table keyed by address >> 16, one level per byte of the key.
//
// In front of the pools each thread keeps a small cache of free items per
// pool (16 bytes and up), so that a get or a free is a few plain instructions;
// the cache takes and gives back items through the pools in batches, and is
// emptied when the thread ends or asks for a clean-up. Sanitizer builds do
// without it, so that every free reaches the pool's checks and poisoning.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/ll/threads/qxllInterlocked.h"

class TqxChunkManager;
class TqxChunkClass;
struct TqxMemoryStatus;

inline constexpr int qxPoolCount = 62;
inline constexpr uint32_t qxSegmentShift = 16;
inline constexpr uint32_t qxSegmentSize = uint32_t{1} << qxSegmentShift;
// The largest request served by a pool; anything above is a large block.
inline constexpr uint32_t qxMaxPoolRequest = 32735;
inline constexpr uint32_t qxLargeTrailerSize = 32;
// The largest request the allocator accepts.
inline constexpr uint64_t qxMaxRequest = 0x7FFFFFFF;
inline constexpr uint32_t qxPageSize = 4096;

// Item sizes of the 62 pools, in pool order.
inline constexpr uint32_t qxPoolItemSizes[qxPoolCount] = {
    4,    8,    16,   32,   48,   64,    96,    128,   160,   192,  224,  256,  288,
    320,  352,  384,  416,  448,  480,   512,   544,   576,   608,  640,  672,  704,
    736,  768,  800,  832,  864,  896,   928,   960,   992,   1024, 1280, 1536, 1792,
    2048, 2304, 2560, 2816, 3072, 3328,  3584,  3840,  4064,  4352, 4672, 5024, 5440,
    5952, 6528, 7264, 8160, 9344, 10912, 13088, 16352, 21824, 32736};

// The geometry of a pool made for a requested item size.
struct TqxPoolGeometry {
    uint32_t itemSize;   // 4, 8, or the request rounded up to 8
    uint32_t headerSize; // bytes of the segment header; items start here
    uint32_t itemsPerBlock;
};

constexpr TqxPoolGeometry qxPoolGeometry(uint32_t requested) {
    const uint32_t item = requested == 4 ? 4 : requested == 8 ? 8 : (requested + 7) & ~7u;
    const uint32_t k = 65503 / item;
    const uint32_t header = (32 + (k + 7) / 8 + 15) & ~15u;
    return {item, header, (65535 - header) / item};
}

// The pool (index) for a size of 1 to 32,736 bytes.
constexpr int qxPoolForSize(uint32_t s) {
    if (s <= 4)
        return 0;
    if (s <= 8)
        return 1;
    if (s <= 64)
        return 2 + static_cast<int>((s + 15) / 16) - 1;
    if (s <= 1024)
        return 6 + static_cast<int>((s + 31) / 32) - 3;
    if (s <= 3840)
        return 36 + static_cast<int>((s + 255) / 256) - 5;
    int pool = 47;
    while (qxPoolItemSizes[pool] < s)
        ++pool;
    return pool;
}

// Lookup tables of pool indices: entry i of the small one is the pool for
// 4 (i + 1) bytes, of the large one the pool for 32 (i + 1) bytes.
struct TqxPoolLookup {
    uint8_t small[17];
    uint8_t large[1023];
};

constexpr TqxPoolLookup qxMakePoolLookup() {
    TqxPoolLookup t{};
    for (uint32_t i = 0; i < 17; ++i)
        t.small[i] = static_cast<uint8_t>(qxPoolForSize(4 * (i + 1)));
    for (uint32_t i = 0; i < 1023; ++i)
        t.large[i] = static_cast<uint8_t>(qxPoolForSize(32 * (i + 1)));
    return t;
}

inline constexpr TqxPoolLookup qxPoolLookup = qxMakePoolLookup();

// The pool that serves a get of s bytes (s at most 32,735): the pool for the
// next multiple of 32 at or above s from 65 bytes, else for the next multiple
// of 4 strictly above s.
constexpr int qxPoolForRequest(size_t s) {
    return s >= 65 ? qxPoolLookup.large[(s - 1) >> 5] : qxPoolLookup.small[s >> 2];
}

struct TqxSegmentHeader {
    uint32_t shNext;               // next segment in a pool list (arena offset)
    std::atomic<uint32_t> shOwner; // pool index + 1; 0 while released
    TqxOffsetListHead shFreeItems; // free items (arena offsets)
    std::atomic<uint32_t> shUsed;  // items handed out
    std::atomic<uint32_t> shFull;  // 1 while on no list for want of a free item
    // The items of a new segment are threaded in address order as they are
    // first taken: this is the next one never handed out (arena offset; 0
    // once all were). Only the thread holding the segment off the lists for
    // a take reads or changes it, and a take pops the free-item list first,
    // so items come out in the same order as from a segment threaded whole,
    // without touching its pages before they are used.
    std::atomic<uint32_t> shUnthreaded;
    uint32_t shUnused;
    // The allocation bits follow, from byte 32 (qxSegmentBits).
};
static_assert(offsetof(TqxSegmentHeader, shFreeItems) == 8);
static_assert(offsetof(TqxSegmentHeader, shUsed) == 16);
static_assert(sizeof(TqxSegmentHeader) == 32);

// The allocation-bit words of a segment (bit i of word n: item 32 n + i).
inline std::atomic<uint32_t>* qxSegmentBits(const TqxSegmentHeader* header) {
    return reinterpret_cast<std::atomic<uint32_t>*>(
        reinterpret_cast<char*>(const_cast<TqxSegmentHeader*>(header)) + sizeof(TqxSegmentHeader));
}

struct TqxLargeBlockTrailer {
    uint32_t lbSize;      // requested size, bytes
    uint32_t lbSection;   // address of the section's range >> 16; 0 for a plain block
    uint32_t lbBase;      // address of the block >> 16
    uint32_t lbUnits;     // 64 KB units mapped
    uint32_t lbMaxUnits;  // 64 KB units of the section (= units for a plain block)
    uint32_t lbPages;     // pages needed for the current size
    uint32_t lbCommitted; // pages committed; the trailer ends there
    uint32_t lbResizes;   // resizes so far
};
static_assert(sizeof(TqxLargeBlockTrailer) == qxLargeTrailerSize);

class TqxItemManager;

// An item pool. Instances live in the unpaged area and are never freed.
class TqxMemoryPoolImpl {
public:
    TqxMemoryPoolImpl(TqxItemManager& owner, int index, uint32_t requestedSize);

    // An item, or nullptr when no segment can be had; raises EInvalidPointer
    // on a corrupted segment.
    void* Take();
    // Takes up to count items, linked through their first 8 bytes (a
    // pointer), into *first; the number taken.
    uint32_t TakeMany(uint32_t count, char** first);
    // Gives an item of this pool back; false when it is not a handed-out
    // item of a segment of this pool.
    bool GiveBack(void* p);
    // Releases the pool's empty segments (clean-up thread).
    void Cleanup();
    // Releases every segment; at shutdown, when no item is in use.
    void Finalize();

    int Index() const { return mpIndex; }

    std::atomic<uint32_t> mpPartialFreeBlockBool{0};
    TqxOffsetListHead mpPartialFreeBlockHead1{};
    TqxOffsetListHead mpPartialFreeBlockHead2{};
    TqxOffsetListHead mpFreeBlockHead{};
    std::atomic<uint32_t> mpNeedCleanup{0};
    uint32_t mpBlockHeaderSize;
    uint32_t mpItemSize;
    uint32_t mpItemsPerBlock;

private:
    friend class TqxItemManager;
    TqxOffsetListHead& CurrentPartial() {
        return mpPartialFreeBlockBool.load() == 0 ? mpPartialFreeBlockHead1
                                                  : mpPartialFreeBlockHead2;
    }
    // A segment to take from (popped from a list, or new); 0 when none.
    uint32_t SegmentToTake();
    // Marks a segment that has no free item full, or puts it back on the
    // partial list when a give-back has meanwhile brought it one.
    void SetFull(uint32_t segment);
    // The next free item of a segment held for a take (from its free-item
    // list, else its next unthreaded item); 0 when it has none.
    uint32_t PopItem(TqxSegmentHeader* header);
    // Whether a segment held for a take has a free item left.
    static bool HasFreeItem(const TqxSegmentHeader* header);
    uint32_t NewSegment();
    void ReleaseSegment(uint32_t segment);
    // Sets an item's allocation bit; raises EInvalidPointer when the item is
    // misplaced or its bit was set.
    void MarkTaken(TqxSegmentHeader* header, uint32_t offsetInSegment);

    TqxItemManager& mpOwner;
    int mpIndex;
    uint32_t mpDivisor; // ceil(2^32 / item size): offset * mpDivisor >> 32 = index
};

// The item manager of the process (or a private one, without thread caches).
class TqxItemManager {
public:
    explicit TqxItemManager(bool threadCaches);
    ~TqxItemManager();
    TqxItemManager(const TqxItemManager&) = delete;
    TqxItemManager& operator=(const TqxItemManager&) = delete;

    // Starts on the committed chunk layer (its region layer started): the
    // unpaged area, the 62 pools and the large-block lookup. False when the
    // memory for them cannot be had.
    bool Start(TqxChunkManager& committed);
    // Releases the pools and the lookup; every block must be given back.
    void Stop();

    // A block of size bytes; nullptr when none can be had or the size is
    // above 2^31 - 1.
    void* Get(size_t size);
    // 0 when p was given back; 1 when p is not a block handed out by this
    // allocator (reading nothing it does not own).
    int Free(void* p);
    // The resized block, or nullptr (p unchanged) when no memory can be had;
    // raises EInvalidPointer when p is not a block of this allocator.
    void* Resize(void* p, size_t size);

    void FillStatus(TqxMemoryStatus& status);
    // Pool clean-up: releases empty segments of all pools, in size order.
    void CleanupPools();
    // Gives the calling thread's cached items back to their pools.
    void FlushThreadCache();

    TqxMemoryPoolImpl& Pool(int index) { return *imPools[index]; }
    // The pool of a handed-out or free item; nullptr when p is not inside a
    // live segment.
    TqxMemoryPoolImpl* PoolOfItem(const void* p);
    // The trailer of a large block; nullptr when p is not one.
    const TqxLargeBlockTrailer* LargeBlockTrailer(const void* p);
    // The paths of a pool get and free that pass by the thread's cache (or
    // refill and empty it).
    void* SlowPoolGet(int pool);
    int SlowPoolFree(void* p, TqxMemoryPoolImpl& pool);
    // True when address is a live segment of some pool.
    bool IsSegment(const void* address);
    char* ArenaBase() const { return imBase; }
    // Zero-fill freed items and large blocks while positive (nothing sets it).
    std::atomic<int32_t> imClearOnFree{0};
    // For tests: while positive, each memory take a resize needs (a new
    // block, or more pages for a section) fails and counts it down, as when
    // the system has no memory left.
    std::atomic<int32_t> imFailResizeTakes{0};

    // Statistics, bytes.
    std::atomic<int64_t> imReserved{0};
    std::atomic<int64_t> imCommitted{0};
    std::atomic<int64_t> imUsed{0}; // excluding items cached by threads
    std::atomic<int64_t> imOverhead{0};

private:
    friend class TqxMemoryPoolImpl;
    friend void* qxmmProcessGet(size_t size);
    friend int qxmmProcessFree(void* p);

    void* LargeGet(size_t size, uint32_t resizes);
    int LargeFree(void* p);
    void* LargeResize(void* p, TqxLargeBlockTrailer* trailer, size_t size);
    void* ItemResize(void* p, TqxMemoryPoolImpl& pool, size_t size);
    // True when a test asked this take of a resize to fail.
    bool ResizeTakeFails();
    // Moves a large block's contents to a new block of newSize (resize count
    // resizes, or a pool item below 32,736 bytes) and frees the old one.
    void* MoveLarge(void* p, TqxLargeBlockTrailer* trailer, size_t newSize, uint32_t resizes,
                    bool exact);
    TqxLargeBlockTrailer* LookupLarge(uintptr_t key);
    bool InsertLarge(uintptr_t key, TqxLargeBlockTrailer* trailer);
    void ReplaceLarge(uintptr_t key, TqxLargeBlockTrailer* trailer);
    bool RemoveLarge(uintptr_t key, TqxLargeBlockTrailer* trailer);
    void FreeLevels(std::atomic<void*>* level, int depth);
    void CheckTrailer(void* p, const TqxLargeBlockTrailer* trailer, size_t size);

    void* PoolGet(int pool);
    int PoolFree(void* p, TqxMemoryPoolImpl& pool);

    bool imThreadCaches;
    bool imStarted = false;
    TqxChunkManager* imChunks = nullptr;
    TqxChunkClass* imSegmentClass = nullptr;
    char* imBase = nullptr;
    size_t imArenaSize = 0;
    char* imUnpaged = nullptr;
    std::atomic<uint32_t> imUnpagedUsed{0};
    TqxMemoryPoolImpl* imPools[qxPoolCount] = {};
    // Per 64 KB unit of the arena: pool index + 1 of the live segment there.
    std::atomic<uint8_t>* imSegmentPools = nullptr;
    // The large-block lookup: imLevels levels of 256 entries.
    int imLevels = 0;
    std::atomic<void*>* imRoot = nullptr;
};

// The item manager of the process (started on first use).
TqxItemManager* qxmmProcessItemManager();
// Get and Free of the process's item manager (the one with thread caches),
// for the entry table.
void* qxmmProcessGet(size_t size);
int qxmmProcessFree(void* p);

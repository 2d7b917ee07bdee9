#include "engine/ll/memory/qxllMemoryManager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManagerImpl.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/memory/qxmmItemManager.h"
#include "engine/ll/memory/qxmmRegionManager.h"

namespace qxllMemoryManager_test {

uint32_t itemSizeOf(void* p) {
    TqxMemoryPoolImpl* pool = qxmmProcessItemManager()->PoolOfItem(p);
    return pool ? pool->mpItemSize : 0;
}

TEST(MemoryManager, ZeroSizeGivesNilAndZeroMemIsZeroed) {
    void* p = reinterpret_cast<void*>(1);
    qxGetMem(p, 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qxAllocMem(0), nullptr);
    for (size_t size : {1u, 100u, 5000u, 70000u}) {
        // Dirty a block of the same pool first, so the zeroing is seen.
        void* dirty = qxAllocMem(size);
        std::memset(dirty, 0xEE, size);
        qxFreeMem(dirty);
        auto* z = static_cast<unsigned char*>(qxGetZeroMem(size));
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(z[i], 0) << size << " at " << i;
        qxFreeMem(z);
    }
    qxFreeMem(nullptr);
    void* none = nullptr;
    qxFreeMemAndNil(none);
}

TEST(MemoryManager, FreeMemAndNilClearsTheVariableFirst) {
    char* p = static_cast<char*>(qxAllocMem(40));
    qxFreeMemAndNil(p);
    EXPECT_EQ(p, nullptr);
}

// Pointers the allocator never handed out, of every kind a free must refuse
// without reading memory it does not own.
TEST(MemoryManager, ForeignAndDoubleFreesRaiseInvalidPointer) {
    int onStack = 0;
    void* fromMalloc = std::malloc(64);
    // A 64 KB-aligned mapping of our own looks like a large block.
    const size_t mapped = 1 << 20;
    char* mapping = static_cast<char*>(
        mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapping) + 0xFFFF) &
                                            ~uintptr_t{0xFFFF});
    char* item = static_cast<char*>(qxAllocMem(100));
    // Inside the arena but in no segment: an inaccessible page.
    char* arenaHole = qxmmProcessItemManager()->ArenaBase() + 3 * 65536 + 64;
    for (void* bad : {static_cast<void*>(&onStack), fromMalloc, static_cast<void*>(aligned),
                      static_cast<void*>(aligned + 16), static_cast<void*>(arenaHole),
                      static_cast<void*>(item + 8), static_cast<void*>(item + 1)})
        EXPECT_THROW(qxFreeMem(bad), EInvalidPointer) << bad;
    qxFreeMem(item);

    for (size_t size : {1u, 8u, 16u, 100u, 4000u, 32735u, 32736u, 200000u}) {
        void* p = qxAllocMem(size);
        qxFreeMem(p);
        EXPECT_THROW(qxFreeMem(p), EInvalidPointer) << size;
    }
    // A double free found after the thread's cache gave the item back.
    void* p = qxAllocMem(48);
    qxFreeMem(p);
    qxMemoryCleanupNow();
    EXPECT_THROW(qxFreeMem(p), EInvalidPointer);

    munmap(mapping, mapped);
    std::free(fromMalloc);
}

TEST(MemoryManager, TakeItemIsNotHandedOutTwice) {
    // Items of one pool are distinct and aligned to 4 (8 from 8 bytes).
    std::vector<void*> items;
    for (int i = 0; i < 5000; ++i) {
        items.push_back(qxAllocMem(24));
        std::memset(items.back(), i & 0xFF, 24);
    }
    std::vector<void*> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(items[i])[23], i & 0xFF);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(items[i]) % 8, 0u);
        qxFreeMem(items[i]);
    }
}

TEST(MemoryManager, MemoryStatusCountsUsedReservedAndOverhead) {
    // The large-block lookup makes its levels (pool items of its own) for the
    // first large block of an address range: make them before counting.
    qxFreeMem(qxAllocMem(100000));
    qxMemoryCleanupNow();
    TqxMemoryStatus before{};
    qxGetMemoryStatus(before);
    void* small = qxAllocMem(100);    // a 128-byte item
    void* large = qxAllocMem(100000); // 2 units, 25 pages
    TqxMemoryStatus during{};
    qxGetMemoryStatus(during);
    EXPECT_EQ(during.msUsed - before.msUsed, 128u + 100000u);
    EXPECT_GE(during.msReserved - before.msReserved, 2u * 65536u);
    EXPECT_GE(during.msCommitted - before.msCommitted, 25u * 4096u);
    EXPECT_GE(during.msOverhead, before.msOverhead);
    EXPECT_EQ(during.msUncommitted, during.msReserved - during.msCommitted);
    for (uint64_t zero : during.msUnused)
        EXPECT_EQ(zero, 0u);
    EXPECT_EQ(during.msUnused2, 0u);
    qxFreeMem(small);
    qxFreeMem(large);
    qxMemoryCleanupNow();
    TqxMemoryStatus after{};
    qxGetMemoryStatus(after);
    EXPECT_EQ(after.msUsed, before.msUsed);
    EXPECT_LE(after.msReserved, before.msReserved);
}

TEST(MemoryManager, EmptySegmentsGoBackAfterCleanup) {
    qxMemoryCleanupNow();
    TqxMemoryStatus before{};
    qxGetMemoryStatus(before);
    std::vector<void*> items;
    for (int i = 0; i < 3000; ++i) // 48 segments of 4352-byte items
        items.push_back(qxAllocMem(4000));
    TqxMemoryStatus full{};
    qxGetMemoryStatus(full);
    EXPECT_GE(full.msReserved - before.msReserved, 180u * 65536u);
    EXPECT_GT(full.msOverhead, before.msOverhead);
    for (void* p : items)
        qxFreeMem(p);
    qxMemoryCleanupNow();
    TqxMemoryStatus after{};
    qxGetMemoryStatus(after);
    EXPECT_LE(after.msReserved, before.msReserved);
    EXPECT_LE(after.msOverhead, before.msOverhead);
}

TEST(MemoryManager, PoolHandlesAreRoundedItemSizes) {
    const TqxMemoryPool pool = qxGetMemoryPool(13);
    EXPECT_EQ(pool.Handle(), 16u);
    EXPECT_EQ(qxGetMemoryPool(16).Handle(), 16u);
    EXPECT_EQ(qxGetMemoryPool(1000).Handle(), 1000u);
    void* item = pool.Alloc();
    // A get of 16 bytes: the 32-byte pool.
    EXPECT_EQ(itemSizeOf(item), 32u);
    void* copy = item;
    pool.Dispose(item);
    EXPECT_EQ(item, nullptr);
    EXPECT_THROW(pool.DisposeDirect(copy), EInvalidPointer);
    pool.DisposeDirect(nullptr);
    pool.Dispose(item);
}

TEST(MemoryManager, BlockPoolsHandOutAlignedBlocks) {
    for (int index = 0; index < qxBlockSizeCount; ++index) {
        const uint32_t size = qxBlockSizeBytes(static_cast<TqxBlockSizeAll>(index));
        void* a = qxBlockPoolAllocByIndex(index);
        void* b = qxBlockPoolAlloc(qxBlockPool(static_cast<TqxBlockSizeAll>(index)));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % size, 0u) << index;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % size, 0u) << index;
        EXPECT_NE(a, b);
        std::memset(a, 1, size);
        std::memset(b, 2, size);
        qxBlockPoolDisposeBlock(a);
        EXPECT_THROW(qxBlockPoolDisposeBlock(a), EInvalidPointer) << index;
        qxBlockPoolDisposeAndNil(qxBlockPool(static_cast<TqxBlockSizeAll>(index)), b);
        EXPECT_EQ(b, nullptr);
    }
    // A live segment of the item pools is not a block to give back.
    void* item = qxAllocMem(100);
    void* segment = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(item) & ~uintptr_t{0xFFFF});
    EXPECT_THROW(qxBlockPoolDisposeBlock(segment), EInvalidPointer);
    qxFreeMem(item);
    EXPECT_THROW(qxBlockPoolAllocByIndex(6), EOutOfMemory);
    EXPECT_FALSE(qxMemoryManagerAWEAvailable());
    EXPECT_FALSE(qxMemoryManagerAWESupported());
    int x;
    EXPECT_EQ(qxBlockMapPhysical(&x), &x);
    EXPECT_TRUE(qxBlockUnmapPhysical(&x, &x));
    // No physical block pools here: a take of the physical entry is refused.
    EXPECT_THROW(qxBlockPhysicalAlloc(qxBlockPool(qxbs4k)), EOutOfMemory);
}

TEST(MemoryManager, AllocManyFillsAllEntries) {
    void* blocks[256];
    qxBlockPoolAllocMany(qxbs8k, blocks);
    std::vector<void*> sorted(blocks, blocks + 256);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (void* b : blocks) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8192, 0u);
        qxBlockPoolDisposeBlock(b);
    }
}

// Runs the arena out of 4 MB regions: AllocMany fails part-way, gives every
// block it took back, and the emergency reserve it touched is refilled.
TEST(MemoryManager, AllocManyRollsBackWhenRegionsRunOut) {
    qxMemoryCleanupNow();
    std::vector<void*> held;
    const int regions = static_cast<int>(qxmmRegions().RegionCount());
    // Leave fewer than 256 regions (plus the reserve) free.
    for (int i = 0; i < regions - 200; ++i)
        held.push_back(qxBlockPoolAllocByIndex(qxbs4M));
    EXPECT_FALSE(qxMemoryUnderPressure());
    const int freeBefore = qxmmRegions().AvailableRegionCount() + qxmmRegions().CachedRegionCount();
    void* blocks[256];
    for (void*& b : blocks)
        b = reinterpret_cast<void*>(1);
    EXPECT_THROW(qxBlockPoolAllocMany(qxbs4M, blocks), EOutOfMemory);
    for (void* b : blocks)
        EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(qxMemoryUnderPressure());
    EXPECT_EQ(qxmmRegions().AvailableRegionCount() + qxmmRegions().CachedRegionCount(), freeBefore);
    for (void* b : held)
        qxBlockPoolDisposeBlock(b);
}

TEST(MemoryManager, ReallocSemantics) {
    void* p = nullptr;
    qxReallocMem(p, 0);
    EXPECT_EQ(p, nullptr);
    qxReallocMem(p, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(itemSizeOf(p), 128u);
    std::memset(p, 0x5A, 100);
    // 32 x 40 is above 128: the same item.
    void* same = p;
    qxReallocMem(p, 40);
    EXPECT_EQ(p, same);
    // 32 x 3 is at most 128: a 4-byte item with the first 3 bytes.
    qxReallocMem(p, 3);
    EXPECT_EQ(itemSizeOf(p), 4u);
    EXPECT_EQ(std::memcmp(p, "\x5A\x5A\x5A", 3), 0);
    qxReallocMem(p, 0);
    EXPECT_EQ(p, nullptr);

    // A 10-byte request lives in a 16-byte item; growing to 20 takes 8 x 20.
    qxReallocMem(p, 10);
    EXPECT_EQ(itemSizeOf(p), 16u);
    std::memcpy(p, "0123456789", 10);
    qxReallocMem(p, 20);
    EXPECT_EQ(itemSizeOf(p), 160u);
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    // Above 8,192 bytes no slack: 9,000 bytes in the 9,344-byte pool.
    qxReallocMem(p, 9000);
    EXPECT_EQ(itemSizeOf(p), 9344u);
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    qxFreeMem(p);
}

TEST(MemoryManager, FailedReallocKeepsTheBlock) {
    for (size_t size : {100u, 50000u}) {
        void* p = qxAllocMem(size);
        std::memset(p, 0x33, size);
        void* before = p;
        EXPECT_THROW(qxReallocMem(p, size_t{0x80000000}), EOutOfMemory);
        EXPECT_EQ(p, before);
        EXPECT_EQ(static_cast<unsigned char*>(p)[size - 1], 0x33);
        qxFreeMem(p);
    }
    EXPECT_THROW(qxAllocMem(size_t{0x80000000}), EOutOfMemory);
    int onStack = 0;
    void* foreign = &onStack;
    EXPECT_THROW(qxReallocMem(foreign, 10), EInvalidPointer);
    EXPECT_EQ(foreign, &onStack);
}

TEST(MemoryManager, ClientVersionDefaultsToTheEngines) {
    EXPECT_EQ(qxCurrentClientVersion(), uint32_t(qxEngineVersion));
    qxSetCurrentClientVersion(qxVersionLocaleFixes);
    EXPECT_EQ(qxCurrentClientVersion(), uint32_t(qxVersionLocaleFixes));
    qxSetCurrentClientVersion(0);
    EXPECT_EQ(qxCurrentClientVersion(), uint32_t(qxEngineVersion));
    EXPECT_EQ(qxMemoryManagerIdle(), 0u);
}

// Items handed from thread to thread: every thread frees blocks another one
// took, and the contents survive; afterwards all memory is back.
TEST(MemoryManager, ThreadsShareThePools) {
    qxMemoryCleanupNow();
    TqxMemoryStatus before{};
    qxGetMemoryStatus(before);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::atomic<void*>> exchange(kThreads * 64);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int i = 0; i < kRounds; ++i) {
                const size_t size = 2 + random() % (i % 100 == 0 ? 40000 : 600);
                auto* p = static_cast<unsigned char*>(qxAllocMem(size));
                p[0] = static_cast<unsigned char>(size);
                p[size - 1] = static_cast<unsigned char>(size >> 3);
                // The size and the block travel in a box, so that whoever
                // frees the block can check it.
                auto* box = static_cast<size_t*>(qxAllocMem(2 * sizeof(size_t)));
                box[0] = size;
                box[1] = reinterpret_cast<uintptr_t>(p);
                void* old = exchange[random() % exchange.size()].exchange(box);
                if (old) {
                    auto* b = static_cast<size_t*>(old);
                    auto* q = reinterpret_cast<unsigned char*>(b[1]);
                    if (q[0] != static_cast<unsigned char>(b[0]) ||
                        q[b[0] - 1] != static_cast<unsigned char>(b[0] >> 3))
                        failures.fetch_add(1);
                    qxFreeMem(q);
                    qxFreeMem(b);
                }
            }
            qxMemoryCleanupNow();
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto& slot : exchange)
        if (void* old = slot.exchange(nullptr)) {
            auto* b = static_cast<size_t*>(old);
            qxFreeMem(reinterpret_cast<void*>(b[1]));
            qxFreeMem(b);
        }
    qxMemoryCleanupNow();
    TqxMemoryStatus after{};
    qxGetMemoryStatus(after);
    // Only the levels of the large-block lookup (2 KB items) may stay.
    EXPECT_GE(after.msUsed, before.msUsed);
    EXPECT_LE(after.msUsed, before.msUsed + 8 * 2048);
    EXPECT_EQ((after.msUsed - before.msUsed) % 2048, 0u);
}

// --- Engine objects --------------------------------------------------------------

struct TqxTestObject : TqxObject {
    int64_t field;
    static inline int destroyed = 0;
    ~TqxTestObject() override { ++destroyed; }
};

TEST(EngineObject, ComesFromTheAllocatorZeroFilled) {
    auto* o = new TqxTestObject();
    EXPECT_EQ(o->field, 0);
    EXPECT_NE(itemSizeOf(o), 0u);
    TqxTestObject::destroyed = 0;
    qxReleaseAndNil(o);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(TqxTestObject::destroyed, 1);
    qxReleaseAndNil(o);
    EXPECT_EQ(TqxTestObject::destroyed, 1);
}

struct TqxTestInterfaced : TqxInterfacedObject {
    explicit TqxTestInterfaced(bool keepAlive = false, bool addRefInConstructor = false)
        : TqxInterfacedObject(keepAlive) {
        // A constructor may hand out a reference and drop it again.
        if (addRefInConstructor) {
            _AddRef();
            _Release();
        }
    }
    ~TqxTestInterfaced() override { ++destroyed; }
    void KeepAliveEnded() override { ++keepAliveEnded; }
    static inline int destroyed = 0;
    int keepAliveEnded = 0;
};

TEST(EngineObject, InterfacedObjectCountsReferences) {
    TqxTestInterfaced::destroyed = 0;
    auto* o = TqxInterfacedObject::Create<TqxTestInterfaced>(false, true);
    EXPECT_EQ(o->RefCount(), 0);
    EXPECT_EQ(o->_AddRef(), 1);
    EXPECT_EQ(o->_AddRef(), 2);
    EXPECT_EQ(o->_Release(), 1);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(o->QueryInterface(nullptr, &out), TqxInterfacedObject::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Destroying while a reference remains is refused.
    TqxTestInterfaced* held = o;
    EXPECT_THROW(qxReleaseAndNil(o), EInvalidPointer);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(TqxTestInterfaced::destroyed, 0);
    EXPECT_EQ(held->_Release(), 0);
    EXPECT_EQ(TqxTestInterfaced::destroyed, 1);
}

TEST(EngineObject, KeptAliveObjectDiesWithItsLastReferenceAfterFree) {
    TqxTestInterfaced::destroyed = 0;
    auto* o = TqxInterfacedObject::Create<TqxTestInterfaced>(true);
    o->_AddRef();
    EXPECT_EQ(o->_Release(), 0);
    EXPECT_EQ(TqxTestInterfaced::destroyed, 0);
    o->_AddRef();
    o->Free();
    EXPECT_EQ(o->keepAliveEnded, 1);
    EXPECT_EQ(TqxTestInterfaced::destroyed, 0);
    o->_Release();
    EXPECT_EQ(TqxTestInterfaced::destroyed, 1);
}

TEST(EngineObject, ReleasedOnceWhenThreadsRace) {
    TqxTestInterfaced::destroyed = 0;
    for (int round = 0; round < 200; ++round) {
        auto* o = TqxInterfacedObject::Create<TqxTestInterfaced>();
        for (int i = 0; i < 4; ++i)
            o->_AddRef();
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([o] { o->_Release(); });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(TqxTestInterfaced::destroyed, 200);
}

#ifdef QX_SANITIZE
// A freed engine object's memory is poisoned: a use after free is caught.
TEST(EngineObjectDeathTest, UseAfterFreeIsCaught) {
    EXPECT_DEATH(
        {
            // The neighbour keeps the segment in use, so that the clean-up
            // thread cannot give it back between the release and the write.
            auto* neighbour = new TqxTestObject();
            auto* o = new TqxTestObject();
            int64_t* field = &o->field;
            qxReleaseAndNil(o);
            *field = 1;
            qxReleaseAndNil(neighbour);
        },
        "use-after-poison");
}
#endif

// --- Hook and module references --------------------------------------------------

TEST(MemoryHook, UsedOnlyWhenAllSixteenEntriesResolve) {
    TqxMemoryHook hook{};
    EXPECT_FALSE(qxmmLoadHookLibrary("/nonexistent/_OrbelleMM5Hook.so", hook));
    EXPECT_FALSE(qxmmLoadHookLibrary("libm.so.6", hook));
    ASSERT_TRUE(qxmmLoadHookLibrary(QX_TEST_HOOK, hook));
    void* library = dlopen(QX_TEST_HOOK, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto calls = reinterpret_cast<int (*)(int)>(dlsym(library, "HookCalls"));
    ASSERT_NE(calls, nullptr);

    const TqxMemoryManagerEntries t = qxmmHookedEntries(qxmmEntries(), &hook);
    // The before-hook may change the request: 100 + 8 bytes, a 128-byte item.
    void* p = t.mmGet(100);
    EXPECT_EQ(itemSizeOf(p), 128u);
    p = t.mmResize(p, 200);
    EXPECT_EQ(t.mmAllocationSize(p), 0u);
    EXPECT_EQ(t.mmFree(p), 0);
    EXPECT_EQ(t.mmPoolHandle(13), 16u);
    void* item = t.mmPoolTake(16);
    EXPECT_EQ(t.mmPoolGiveBack(16, item), 0);
    EXPECT_NE(t.mmPoolGiveBack(16, nullptr), 0);
    void* block = t.mmCommittedTake(t.mmCommittedClasses[qxbs4k]);
    EXPECT_TRUE(t.mmCommittedGiveBack(t.mmCommittedClasses[qxbs4k], block));
    EXPECT_EQ(t.mmPhysicalTake(t.mmPhysicalClasses[qxbs4k]), nullptr);
    const int expected[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(calls(i), expected[i]) << qxmmHookEntryNames[i];
    dlclose(library);
}

TEST(MemoryManager, LastReleaseStopsAndJoinsTheCleanupThread) {
    const TqxMemoryManagerEntries& t = qxmmEntries();
    EXPECT_TRUE(qxmmCleanupThreadRunning());
    // This module holds the one reference.
    EXPECT_EQ(t.mmRelease(), 0);
    EXPECT_FALSE(qxmmCleanupThreadRunning());
    // The allocator stays usable, and a new reference restarts the thread.
    qxFreeMem(qxAllocMem(10));
    EXPECT_EQ(t.mmAddReference(), 1);
    EXPECT_TRUE(qxmmCleanupThreadRunning());
    qxMemoryCleanupNow();
}

// An item in one thread's cache freed again by another thread.
TEST(MemoryManager, DoubleFreeAcrossThreadsRaises) {
    void* p = qxAllocMem(200);
    std::thread([p] { qxFreeMem(p); }).join();
    EXPECT_THROW(qxFreeMem(p), EInvalidPointer);
    void* q = qxAllocMem(200);
    qxFreeMem(q);
    bool raised = false;
    std::thread([&] {
        try {
            qxFreeMem(q);
        } catch (const EInvalidPointer&) {
            raised = true;
        }
    }).join();
    EXPECT_TRUE(raised);
}

// --- The shared instance ----------------------------------------------------------

TEST(MemorySharedInstance, TheNameCarriesTheProcessIdLowestByteFirst) {
    EXPECT_EQ(qxmmSharedInstanceName(4660), "__OrbelleMM6__34120000");
    EXPECT_EQ(qxmmSharedInstanceName(0x0A0B0C0D), "__OrbelleMM6__0D0C0B0A");
}

// The process's instance is published under its name: ready, the table's
// address, and only this user may open it.
TEST(MemorySharedInstance, TheFirstCopyPublishesItsTable) {
    qxmmEntries();
    EXPECT_TRUE(qxmmCreatedSharedInstance());
    const std::string name = "/" + qxmmSharedInstanceName(uint32_t(getpid()));
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << name;
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, 1024);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    void* view = mmap(nullptr, 1024, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(view, MAP_FAILED);
    const auto* bytes = static_cast<const uint8_t*>(view);
    uint32_t ready = 0;
    const TqxMemoryManagerEntries* table = nullptr;
    std::memcpy(&ready, bytes, 4);
    std::memcpy(&table, bytes + 4, sizeof table);
    munmap(view, 1024);
    EXPECT_EQ(ready, 1u);
    EXPECT_EQ(table, qxmmSharedEntries());
}

// A shared library linking a copy of the allocator of its own uses this
// process's instance: one table, one reference more, and blocks go back
// through either copy.
TEST(MemorySharedInstance, ASecondCopyInASharedLibraryJoinsTheFirst) {
    const TqxMemoryManagerEntries& t = qxmmEntries();
    const int32_t before = t.mmAddReference();
    t.mmRelease();
    void* library = dlopen(QX_TEST_SECOND_COPY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto table = reinterpret_cast<const void* (*)()>(dlsym(library, "SecondCopyTable"));
    const auto created = reinterpret_cast<bool (*)()>(dlsym(library, "SecondCopyCreated"));
    const auto alloc = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "SecondCopyAlloc"));
    const auto release = reinterpret_cast<bool (*)(void*)>(dlsym(library, "SecondCopyFree"));
    ASSERT_TRUE(table && created && alloc && release);
    EXPECT_EQ(table(), qxmmSharedEntries());
    EXPECT_FALSE(created());
    // The library's copy counts as a module using the instance.
    EXPECT_EQ(t.mmAddReference(), before + 1);
    t.mmRelease();
    // Items and a large block taken by one copy, given back by the other.
    void* item = alloc(100);
    EXPECT_EQ(itemSizeOf(item), 128u);
    EXPECT_NO_THROW(qxFreeMem(item));
    void* large = qxAllocMem(100000);
    EXPECT_TRUE(release(large));
    // The same checks: a block given back twice is refused by both.
    EXPECT_FALSE(release(large));
    void* twice = alloc(40);
    qxFreeMem(twice);
    EXPECT_FALSE(release(twice));
    dlclose(library);
}

// A process that runs with the optional allocator library on its library
// path uses the library's copy, which starts the instance; a start removes
// the names that processes of this user left when they were killed.
TEST(MemorySharedInstance, TheOptionalLibraryStartsTheInstanceAndDeadProcessesNamesGo) {
    const std::string child = std::string(QX_CHILD_DIR) + "/qxllMemoryManager_child";
    std::string folder = QX_TEST_SECOND_COPY;
    folder.erase(folder.rfind('/'));
    // Runs the child, with the library's folder on its path when asked.
    const auto run = [&](const char* aMode, bool aLibrary) {
        const std::string path = "LD_LIBRARY_PATH=" + folder;
        const pid_t pid = fork();
        if (pid == 0) {
            char* const argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(aMode),
                                  nullptr};
            char* const withLibrary[] = {const_cast<char*>(path.c_str()), nullptr};
            char* const without[] = {nullptr};
            execve(child.c_str(), argv, aLibrary ? withLibrary : without);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    EXPECT_EQ(run("library", true), 0);
    EXPECT_EQ(run("library", false), 2) << "the library was found without its folder";

    // The name of a process that has ended, as a kill leaves it.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string name = "/" + qxmmSharedInstanceName(uint32_t(gone));
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(run("start", false), 0);
    const int left = shm_open(name.c_str(), O_RDONLY, 0);
    EXPECT_LT(left, 0) << "the dead process's name is still there";
    if (left >= 0) {
        close(left);
        shm_unlink(name.c_str());
    }
}

// --- Live objects ----------------------------------------------------------------

TEST(LiveObjects, RegisterLookUpUnregister) {
    int a = 0, b = 0;
    const uint32_t ia = qxRegisterLiveObject(&a);
    const uint32_t ib = qxRegisterLiveObject(&b);
    EXPECT_NE(ia, 0u);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(qxLookupLiveObject(ia), &a);
    EXPECT_EQ(qxLookupLiveObject(ib), &b);
    EXPECT_TRUE(qxUnregisterLiveObject(ia));
    EXPECT_FALSE(qxUnregisterLiveObject(ia));
    EXPECT_EQ(qxLookupLiveObject(ia), nullptr);
    EXPECT_EQ(qxLookupLiveObject(0), nullptr);
    EXPECT_TRUE(qxUnregisterLiveObject(ib));
    // Registrations ended and made in turn, more at a time than the nodes
    // kept for reuse: each id finds its own object, no ended one any.
    std::vector<int> objects(200);
    std::vector<uint32_t> ids;
    for (int round = 0; round < 3; ++round) {
        for (int& object : objects)
            ids.push_back(qxRegisterLiveObject(&object));
        for (size_t i = 0; i < objects.size(); ++i)
            EXPECT_EQ(qxLookupLiveObject(ids[ids.size() - objects.size() + i]), &objects[i]);
        for (size_t i = ids.size() - objects.size(); i < ids.size(); ++i)
            EXPECT_TRUE(qxUnregisterLiveObject(ids[i]));
    }
    for (const uint32_t id : {ia, ib, ids.front(), ids.back()})
        EXPECT_EQ(qxLookupLiveObject(id), nullptr);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(LiveObjects, LongLivedAmongManyShortLivedAreFound) {
    // Registrations that live long among many that end soon: the live ids
    // lie far apart and meet in the table's slots, and ending one must
    // leave every other findable. The first few objects live throughout;
    // which others live at each step is drawn from a fixed seed. Each live
    // id finds its object, each ended one none.
    constexpr size_t kLongLived = 8;
    std::mt19937 random(1605);
    std::vector<int> objects(400);
    std::vector<uint32_t> live(objects.size(), 0);
    std::vector<uint32_t> ended;
    for (int step = 0; step < 60000; ++step) {
        const size_t i = random() % objects.size();
        if (live[i] != 0 && (i < kLongLived || random() % 4 != 0))
            continue;
        if (live[i] != 0) {
            ASSERT_TRUE(qxUnregisterLiveObject(live[i]));
            ended.push_back(live[i]);
            live[i] = 0;
        } else {
            live[i] = qxRegisterLiveObject(&objects[i]);
        }
        if (step % 997 == 0) {
            for (size_t j = 0; j < objects.size(); ++j) {
                if (live[j] != 0) {
                    ASSERT_EQ(qxLookupLiveObject(live[j]), &objects[j]) << "step " << step;
                }
            }
        }
    }
    for (size_t j = 0; j < objects.size(); ++j)
        if (live[j] != 0) {
            EXPECT_EQ(qxLookupLiveObject(live[j]), &objects[j]);
            EXPECT_TRUE(qxUnregisterLiveObject(live[j]));
        }
    for (const uint32_t id : ended)
        ASSERT_EQ(qxLookupLiveObject(id), nullptr);
}

TEST(LiveObjects, IdsAreUniqueAcrossThreads) {
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    int objects[kThreads];
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const uint32_t id = qxRegisterLiveObject(&objects[t]);
                ids[t].push_back(id);
                if (qxLookupLiveObject(id) != &objects[t])
                    ids[t].push_back(0);
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<uint32_t> all;
    for (auto& v : ids)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (uint32_t id : all)
        EXPECT_TRUE(qxUnregisterLiveObject(id));
}

} // namespace qxllMemoryManager_test

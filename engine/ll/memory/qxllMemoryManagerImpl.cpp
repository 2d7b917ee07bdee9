#include "engine/ll/memory/qxllMemoryManagerImpl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/memory/qxllMemoryReservation.h"
#include "engine/ll/memory/qxmmChunkManager.h"
#include "engine/ll/memory/qxmmItemManager.h"
#include "engine/ll/memory/qxmmRegionManager.h"
#include "platform/threads/qxpThreads.h"

const char* const qxmmHookEntryNames[16] = {
    "BeforeGetMem",
    "AfterGetMem",
    "BeforeFreeMem",
    "BeforeReallocMem",
    "AfterReallocMem",
    "BeforeGetAllocSize",
    "AfterGetAllocSize",
    "AfterBlockPoolCommittedAlloc",
    "BeforeBlockPoolCommittedDispose",
    "AfterBlockPoolCommittedLargeAlloc",
    "BeforeBlockPoolCommittedLargeDispose",
    "AfterBlockPoolPhysicalAlloc",
    "BeforeBlockPoolPhysicalDispose",
    "BeforeGetPool",
    "AfterMemoryPoolAlloc",
    "BeforeMemoryPoolDispose",
};

namespace {

#ifdef QX_SANITIZE
// Sanitizer builds send every free to the pools' checks and poisoning.
constexpr bool kThreadCaches = false;
#else
constexpr bool kThreadCaches = true;
#endif

constexpr auto kCleanupPeriod = std::chrono::milliseconds(500);
// Whole free regions stay committed through this many ageing passes (one
// every fifth period, so for 5 to 7.5 s) before their memory goes back to
// the system; a clean-up asked for now gives them back at once.
constexpr uint32_t kRegionKeptPasses = 2;
constexpr auto kCleanNowWait = std::chrono::milliseconds(10000);
constexpr int kCleanupErrorLimit = 10;
constexpr size_t kStatusPageSize = 65536;
// The most of the environment variable's value that is used.
constexpr size_t kHookPathLimit = 261;

uint32_t roundUpTo8(uint32_t size) {
    return (size + 7) & ~7u;
}

struct TqxMemoryManagerImpl {
    explicit TqxMemoryManagerImpl(unsigned aRegions) : regions(aRegions) {}
    TqxRegionManager regions;
    TqxChunkManager committed{regions, false};
    TqxChunkManager physical{regions, true};
    TqxItemManager items{kThreadCaches};
    TqxMemoryManagerEntries plain{};
    TqxMemoryManagerEntries table{};
    TqxMemoryHook hook{};
    void* statusPage = nullptr;
    std::atomic<int32_t> references{0};

    // The clean-up thread.
    std::mutex cuMutex;
    std::condition_variable cuWake;
    std::condition_variable cuDone;
    bool cuStop = false;
    bool cuCleanNow = false;
    bool cuCleanDone = false;
    bool cuEnded = true;
    std::thread cuThread;
    std::atomic<std::thread::id> cuId{};

    bool Initialize();
    void StartCleanupThread();
    void StopCleanupThread();
    void CleanupThread(fenv_t environment);
    uint32_t CleanNow();
    bool KnownClass(const TqxChunkClass* c) const;
};

alignas(TqxMemoryManagerImpl) unsigned char gImplStorage[sizeof(TqxMemoryManagerImpl)];
TqxMemoryManagerImpl* gImpl = nullptr;
std::once_flag gStartOnce;
std::atomic<const TqxMemoryManagerEntries*> gShared{nullptr};

// --- Plain entries --------------------------------------------------------------

void* plainGet(size_t size) {
    return kThreadCaches ? qxmmProcessGet(size) : gImpl->items.Get(size);
}
int plainFree(void* p) {
    return kThreadCaches ? qxmmProcessFree(p) : gImpl->items.Free(p);
}
void* plainResize(void* p, size_t size) {
    return gImpl->items.Resize(p, size);
}
uint32_t plainPoolHandle(uint32_t itemSize) {
    return roundUpTo8(itemSize);
}
uint32_t plainAllocationSize(void*) {
    return 0;
}
void plainMemoryStatus(TqxMemoryStatus& status) {
    gImpl->items.FillStatus(status);
}

// The block entries take class records of their own manager only.
void* chunkTake(TqxChunkManager& manager, TqxChunkClass* c) {
    return gImpl->KnownClass(c) && c->ccManager == &manager ? manager.Take(*c) : nullptr;
}

bool chunkGiveBack(TqxChunkManager& manager, TqxChunkClass* c, void* block) {
    // A live segment of the item pools is never a block of the block pools.
    if (!gImpl->KnownClass(c) || c->ccManager != &manager || gImpl->items.IsSegment(block))
        return false;
    return manager.GiveBack(*c, block);
}

void* plainCommittedTake(TqxChunkClass* c) {
    return chunkTake(gImpl->committed, c);
}
bool plainCommittedGiveBack(TqxChunkClass* c, void* block) {
    return chunkGiveBack(gImpl->committed, c, block);
}
void* plainPhysicalTake(TqxChunkClass* c) {
    return chunkTake(gImpl->physical, c);
}
bool plainPhysicalGiveBack(TqxChunkClass* c, void* block) {
    return chunkGiveBack(gImpl->physical, c, block);
}

void* plainPoolTake(uint32_t handle) {
    return gImpl->items.Get(handle);
}
int plainPoolGiveBack(uint32_t, void* item) {
    return gImpl->items.Free(item);
}
void* plainTakeByIndex(int index) {
    return gImpl->committed.TakeByIndex(index);
}

bool plainGiveBackByAddress(void* block) {
    if (gImpl->items.IsSegment(block))
        return false;
    return gImpl->committed.GiveBackByAddress(block);
}

void* plainMapPhysical(void* block) {
    return block;
}
bool plainUnmapPhysical(void* block, void* mapping) {
    return block == mapping;
}

int32_t plainAddReference() {
    const int32_t count = gImpl->references.fetch_add(1) + 1;
    // A module that comes after the last one left starts the thread again.
    if (count == 1)
        gImpl->StartCleanupThread();
    return count;
}

int32_t plainRelease() {
    const int32_t left = gImpl->references.fetch_sub(1) - 1;
    if (left == 0) {
        gImpl->StopCleanupThread();
        gImpl->regions.ReleaseCachedRegions();
    }
    return left;
}

uint32_t plainCleanNow() {
    return gImpl->CleanNow();
}

// Entries of an allocator that could not start: nothing can be had.
void* failedGet(size_t) {
    return nullptr;
}
int failedFree(void*) {
    return 1;
}
void* failedResize(void*, size_t) {
    return nullptr;
}
void failedMemoryStatus(TqxMemoryStatus& status) {
    status = TqxMemoryStatus{};
}
void* failedChunkTake(TqxChunkClass*) {
    return nullptr;
}
bool failedChunkGiveBack(TqxChunkClass*, void*) {
    return false;
}
void* failedPoolTake(uint32_t) {
    return nullptr;
}
int failedPoolGiveBack(uint32_t, void*) {
    return 1;
}
void* failedTakeByIndex(int) {
    return nullptr;
}
bool failedGiveBackByAddress(void*) {
    return false;
}
int32_t failedReference() {
    return 0;
}
uint32_t failedCleanNow() {
    return 0;
}

// --- Hooked entries -------------------------------------------------------------

TqxMemoryManagerEntries gHookPlain{};
const TqxMemoryHook* gHook = nullptr;

void* hookedGet(size_t size) {
    gHook->BeforeGetMem(&size);
    void* result = gHookPlain.mmGet(size);
    gHook->AfterGetMem(&size, &result);
    return result;
}

int hookedFree(void* p) {
    gHook->BeforeFreeMem(&p);
    return gHookPlain.mmFree(p);
}

void* hookedResize(void* p, size_t size) {
    gHook->BeforeReallocMem(&p, &size);
    void* result = gHookPlain.mmResize(p, size);
    gHook->AfterReallocMem(&p, &size, &result);
    return result;
}

uint32_t hookedAllocationSize(void* p) {
    gHook->BeforeGetAllocSize(&p);
    uint32_t result = 0;
    gHook->AfterGetAllocSize(&p, &result);
    return result;
}

uint32_t hookedPoolHandle(uint32_t itemSize) {
    gHook->BeforeGetPool(&itemSize);
    return roundUpTo8(itemSize);
}

void* hookedPoolTake(uint32_t handle) {
    void* result = gHookPlain.mmGet(handle);
    gHook->AfterMemoryPoolAlloc(&handle, &result);
    return result;
}

int hookedPoolGiveBack(uint32_t handle, void* item) {
    if (item)
        gHook->BeforeMemoryPoolDispose(&handle, &item);
    return gHookPlain.mmFree(item);
}

// Calls a block-pool entry of the hook with the pool as the opaque pointer it
// takes; a pool the hook puts in its place is the one used after it.
void callPoolHook(void (*aEntry)(void**, void**), TqxChunkClass*& aPool, void*& aBlock) {
    void* pool = aPool;
    aEntry(&pool, &aBlock);
    aPool = static_cast<TqxChunkClass*>(pool);
}

void* hookedCommittedTake(TqxChunkClass* c) {
    void* result = gHookPlain.mmCommittedTake(c);
    callPoolHook(gHook->AfterBlockPoolCommittedAlloc, c, result);
    return result;
}

bool hookedCommittedGiveBack(TqxChunkClass* c, void* block) {
    if (block)
        callPoolHook(gHook->BeforeBlockPoolCommittedDispose, c, block);
    return gHookPlain.mmCommittedGiveBack(c, block);
}

void* hookedPhysicalTake(TqxChunkClass* c) {
    void* result = gHookPlain.mmPhysicalTake(c);
    callPoolHook(gHook->AfterBlockPoolPhysicalAlloc, c, result);
    return result;
}

bool hookedPhysicalGiveBack(TqxChunkClass* c, void* block) {
    if (block)
        callPoolHook(gHook->BeforeBlockPoolPhysicalDispose, c, block);
    return gHookPlain.mmPhysicalGiveBack(c, block);
}

// The hook library beside the program: its file name with
// "_OrbelleMM5Hook.so" in place of the extension.
std::string hookPathBeside(const std::string& file) {
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    const size_t stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : file.size();
    return file.substr(0, stem) + "_OrbelleMM5Hook.so";
}

bool findHook(TqxMemoryHook& hook) {
    if (qxmmLoadHookLibrary(nullptr, hook))
        return true;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string mainFile = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    if (!mainFile.empty() && qxmmLoadHookLibrary(hookPathBeside(mainFile).c_str(), hook))
        return true;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&findHook), &info) && info.dli_fname &&
        info.dli_fname != mainFile &&
        qxmmLoadHookLibrary(hookPathBeside(info.dli_fname).c_str(), hook))
        return true;
    if (const char* named = std::getenv("OrbelleMM5Hook")) {
        const std::string path = std::string(named).substr(0, kHookPathLimit);
        if (!path.empty() && qxmmLoadHookLibrary(path.c_str(), hook))
            return true;
    }
    return false;
}

// --- The instance ---------------------------------------------------------------

bool TqxMemoryManagerImpl::KnownClass(const TqxChunkClass* c) const {
    for (int i = 0; i < qxBlockSizeCount; ++i)
        if (c == table.mmCommittedClasses[i] || c == table.mmPhysicalClasses[i])
            return c != nullptr;
    return false;
}

bool TqxMemoryManagerImpl::Initialize() {
    regions.SetCleanNow([](void*) { plainCleanNow(); }, nullptr);
    if (!regions.Start())
        return false;
    if (!items.Start(committed)) {
        regions.Stop();
        return false;
    }
    TqxMemoryManagerEntries& t = plain;
    t.mmGet = kThreadCaches ? qxmmProcessGet : plainGet;
    t.mmFree = kThreadCaches ? qxmmProcessFree : plainFree;
    t.mmResize = plainResize;
    t.mmPoolHandle = plainPoolHandle;
    t.mmAllocationSize = plainAllocationSize;
    t.mmMemoryStatus = plainMemoryStatus;
    for (int i = 0; i < qxBlockSizeCount; ++i) {
        t.mmCommittedClasses[i] = &committed.Class(static_cast<TqxBlockSizeAll>(i));
        t.mmPhysicalClasses[i] = &physical.Class(static_cast<TqxBlockSizeAll>(i));
    }
    t.mmCommittedTake = plainCommittedTake;
    t.mmCommittedGiveBack = plainCommittedGiveBack;
    t.mmPhysicalTake = plainPhysicalTake;
    t.mmPhysicalGiveBack = plainPhysicalGiveBack;
    t.mmPoolTake = plainPoolTake;
    t.mmPoolGiveBack = plainPoolGiveBack;
    t.mmPhysicalAvailable = 0;
    t.mmPhysicalSupported = 0;
    t.mmCommittedTakeByIndex = plainTakeByIndex;
    t.mmCommittedGiveBackByAddress = plainGiveBackByAddress;
    t.mmMapPhysical = plainMapPhysical;
    t.mmUnmapPhysical = plainUnmapPhysical;
    t.mmAddReference = plainAddReference;
    t.mmRelease = plainRelease;
    t.mmCleanNow = plainCleanNow;
    t.mmPressureWords[0] = regions.CommittedPressureWord();
    t.mmPressureWords[1] = regions.PhysicalPressureWord();
    t.mmClearOnFree = &items.imClearOnFree;
    t.mmReservedText = "";
    table = plain;
    if (findHook(hook))
        table = qxmmHookedEntries(plain, &hook);

    void* page =
        mmap(nullptr, kStatusPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
        mprotect(page, kStatusPageSize, PROT_READ);
        statusPage = page;
    }
    table.mmStatusPage = statusPage;
    StartCleanupThread();
    return true;
}

void TqxMemoryManagerImpl::StartCleanupThread() {
    std::lock_guard lock(cuMutex);
    if (cuThread.joinable())
        return;
    cuStop = false;
    cuEnded = false;
    fenv_t environment;
    fegetenv(&environment);
    cuThread = std::thread([this, environment] { CleanupThread(environment); });
}

void TqxMemoryManagerImpl::StopCleanupThread() {
    {
        std::lock_guard lock(cuMutex);
        cuStop = true;
    }
    cuWake.notify_all();
    if (cuThread.joinable() && cuThread.get_id() != std::this_thread::get_id())
        cuThread.join();
}

void TqxMemoryManagerImpl::CleanupThread(fenv_t environment) {
    // The floating-point state of the thread that started the allocator.
    fesetenv(&environment);
    cuId.store(std::this_thread::get_id());
    // Time-critical, where the system allows it.
    qxpSetThreadPriority(15);
    std::unique_lock lock(cuMutex);
    int phase = 0;
    int errors = 0;
    for (;;) {
        cuWake.wait_for(lock, kCleanupPeriod, [this] { return cuStop || cuCleanNow; });
        if (cuStop)
            break;
        const bool now = cuCleanNow;
        cuCleanNow = false;
        lock.unlock();
        bool failed = false;
        try {
            items.CleanupPools();
            if (now) {
                for (int i = 0; i < 2; ++i) {
                    items.CleanupPools();
                    committed.Cleanup();
                    physical.Cleanup();
                    regions.ReleaseCachedRegions();
                }
            } else {
                switch (phase) {
                case 1:
                case 3:
                    committed.Cleanup();
                    break;
                case 2:
                case 4:
                    physical.Cleanup();
                    break;
                case 5:
                    regions.ReleaseAgedRegions(kRegionKeptPasses);
                    phase = 0;
                    break;
                default:
                    break;
                }
                ++phase;
            }
        } catch (...) {
            failed = true;
        }
        lock.lock();
        if (now) {
            phase = 0;
            cuCleanDone = true;
            cuDone.notify_all();
        }
        if (failed && ++errors > kCleanupErrorLimit)
            break;
    }
    cuEnded = true;
    cuDone.notify_all();
}

uint32_t TqxMemoryManagerImpl::CleanNow() {
    items.FlushThreadCache();
    if (cuId.load() == std::this_thread::get_id())
        return 0;
    std::unique_lock lock(cuMutex);
    if (cuEnded)
        return 0;
    cuCleanDone = false;
    cuCleanNow = true;
    cuWake.notify_all();
    cuDone.wait_for(lock, kCleanNowWait, [this] { return cuCleanDone || cuEnded; });
    return 0;
}

// What the process may still map under its address-space limit, in bytes;
// SIZE_MAX without a limit.
size_t mappableBytes(uint64_t& aLimit) {
    rlimit limit{};
    aLimit = 0;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    aLimit = limit.rlim_cur;
    // The pages mapped now: the first figure of /proc/self/statm.
    uint64_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long long mapped = 0;
        if (std::fscanf(statm, "%llu", &mapped) == 1)
            pages = mapped;
        std::fclose(statm);
    }
    const uint64_t mapped = pages * uint64_t(sysconf(_SC_PAGESIZE));
    return mapped >= aLimit ? 0 : size_t(aLimit - mapped);
}

std::string gReservationNote;
std::string gReservationFailure;
unsigned gReservedRegions = 0;

std::string megabytes(uint64_t aBytes) {
    return std::to_string(aBytes >> 20) + " MB";
}

void startProcessAllocator() {
    // The whole arena where the process may map it; else halved until it
    // takes at most half of what the process may still map (the rest is for
    // the run-time heap, thread stacks and libraries), down to the floor.
    uint64_t limit = 0;
    const size_t mappable = mappableBytes(limit);
    bool started = false;
    unsigned count = qxMaxRegionCount;
    for (; count >= kqxMinReservedRegions; count /= 2) {
        const size_t size = size_t{count} << qxRegionShift;
        if (mappable != SIZE_MAX && size > mappable / 2)
            continue;
        gImpl = new (gImplStorage) TqxMemoryManagerImpl(count);
        if (gImpl->Initialize()) {
            started = true;
            break;
        }
        gImpl->~TqxMemoryManagerImpl();
        gImpl = nullptr;
    }
    if (started) {
        gReservedRegions = count;
        if (count < qxMaxRegionCount)
            gReservationNote =
                "The engine's memory manager reserved " + megabytes(size_t{count} << qxRegionShift) +
                " of address space (" + std::to_string(count) + " regions of 4 MB) instead of " +
                megabytes(size_t{qxMaxRegionCount} << qxRegionShift) +
                (limit ? ", as the process may map at most " + megabytes(limit) + " (ulimit -v)."
                       : ", as no more could be reserved.");
    } else {
        const size_t floor = size_t{kqxMinReservedRegions} << qxRegionShift;
        gReservationFailure =
            limit ? "The engine cannot start: the process may map at most " + megabytes(limit) +
                        " (ulimit -v), too little for the " + megabytes(floor) +
                        " of address space its memory manager needs beside the program."
                  : "The engine cannot start: its memory manager could not reserve the " +
                        megabytes(floor) + " of address space it needs.";
        gImpl = new (gImplStorage) TqxMemoryManagerImpl(kqxMinReservedRegions);
    }
    if (!started) {
        TqxMemoryManagerEntries& t = gImpl->table;
        t = TqxMemoryManagerEntries{};
        t.mmGet = failedGet;
        t.mmFree = failedFree;
        t.mmResize = failedResize;
        t.mmPoolHandle = plainPoolHandle;
        t.mmAllocationSize = plainAllocationSize;
        t.mmMemoryStatus = failedMemoryStatus;
        t.mmCommittedTake = failedChunkTake;
        t.mmCommittedGiveBack = failedChunkGiveBack;
        t.mmPhysicalTake = failedChunkTake;
        t.mmPhysicalGiveBack = failedChunkGiveBack;
        t.mmPoolTake = failedPoolTake;
        t.mmPoolGiveBack = failedPoolGiveBack;
        t.mmCommittedTakeByIndex = failedTakeByIndex;
        t.mmCommittedGiveBackByAddress = failedGiveBackByAddress;
        t.mmMapPhysical = plainMapPhysical;
        t.mmUnmapPhysical = plainUnmapPhysical;
        t.mmAddReference = failedReference;
        t.mmRelease = failedReference;
        t.mmCleanNow = failedCleanNow;
        static std::atomic<int32_t> noSwitch{0};
        static const void* const none = nullptr;
        t.mmPressureWords[0] = &none;
        t.mmPressureWords[1] = &none;
        t.mmClearOnFree = &noSwitch;
        t.mmReservedText = "";
    }
    gShared.store(&gImpl->table);
}

} // namespace

bool qxMemoryManagerStart(std::string& aWhy) {
    qxmmEntries();
    aWhy = gReservationFailure;
    return aWhy.empty();
}

unsigned qxMemoryReservedRegions() {
    qxmmEntries();
    return gReservedRegions;
}

std::string qxMemoryReservationNote() {
    qxmmEntries();
    return gReservationNote;
}

const std::string& qxmmReservationFailure() {
    return gReservationFailure;
}

bool qxmmLoadHookLibrary(const char* path, TqxMemoryHook& hook) {
    // A library may change the floating-point state while it loads.
    fenv_t environment;
    fegetenv(&environment);
    void* library = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL)
                         : dlopen("libOrbelleMM5Hook.so", RTLD_NOW | RTLD_NOLOAD);
    fesetenv(&environment);
    if (!library)
        return false;
    void* entries[16];
    for (int i = 0; i < 16; ++i) {
        entries[i] = dlsym(library, qxmmHookEntryNames[i]);
        if (!entries[i]) {
            dlclose(library);
            return false;
        }
    }
    static_assert(sizeof(TqxMemoryHook) == sizeof entries);
    std::memcpy(&hook, entries, sizeof entries);
    return true;
}

TqxMemoryManagerEntries qxmmHookedEntries(const TqxMemoryManagerEntries& plain,
                                          const TqxMemoryHook* hook) {
    gHookPlain = plain;
    gHook = hook;
    TqxMemoryManagerEntries t = plain;
    t.mmGet = hookedGet;
    t.mmFree = hookedFree;
    t.mmResize = hookedResize;
    t.mmPoolHandle = hookedPoolHandle;
    t.mmAllocationSize = hookedAllocationSize;
    t.mmCommittedTake = hookedCommittedTake;
    t.mmCommittedGiveBack = hookedCommittedGiveBack;
    t.mmPhysicalTake = hookedPhysicalTake;
    t.mmPhysicalGiveBack = hookedPhysicalGiveBack;
    t.mmPoolTake = hookedPoolTake;
    t.mmPoolGiveBack = hookedPoolGiveBack;
    return t;
}

std::string qxmmSharedInstanceName(uint32_t aPid) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name = "__OrbelleMM6__";
    for (int byte = 0; byte < 4; ++byte) {
        const uint32_t value = (aPid >> (8 * byte)) & 0xFF;
        name += kHex[value >> 4];
        name += kHex[value & 0xF];
    }
    return name;
}

namespace {

// The shared instance's mapping, as every copy of the allocator in the
// process reads it:
//
//   +0   4  ready word: 1 once the table is published
//   +4   8  address of the creating copy's table (unaligned)
//   +12  8  the process's start time (field 22 of /proc/self/stat)
//   +20     zero, up to 1,024 bytes
//
// The start time tells an object left behind by a killed process of the same
// id (POSIX names outlive their process) from this process's own.
constexpr size_t kSharedSize = 1024;
constexpr size_t kSharedReadyOffset = 0;
constexpr size_t kSharedTableOffset = 4;
constexpr size_t kSharedStartOffset = 12;
static_assert(kSharedStartOffset + 8 <= kSharedSize);
// How long a copy waits for the creator to publish its table, in 10 ms steps.
constexpr int kSharedWaitSteps = 1000;

// The optional allocator library, loaded first so that, when it is there,
// its copy of the allocator starts the shared instance and every module of
// the program uses it.
constexpr const char* kAllocatorLibrary = "libqxmman.so";

// The mapping this copy created and keeps open while it lives (-1: none),
// and the process that created it (a forked child must not remove it).
int gSharedFd = -1;
pid_t gSharedCreator = 0;
// A plain array, not a std::string: a copy in a shared library may start the
// instance from another unit's initialiser before this unit's objects are
// constructed, and a string constructed afterwards would drop the name.
char gSharedName[64] = {};

uint64_t processStartTime(pid_t aPid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(aPid));
    FILE* stat = std::fopen(path, "r");
    if (stat == nullptr)
        return 0;
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[n] = 0;
    // The fields after the command's closing parenthesis: state is field 3,
    // the start time field 22.
    const char* at = std::strrchr(line, ')');
    if (at == nullptr)
        return 0;
    unsigned long long value = 0;
    if (std::sscanf(at + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d "
                    "%*d %llu",
                    &value) != 1)
        return 0;
    return value;
}

void loadAllocatorLibrary() {
    // A library may change the floating-point state while it loads; its
    // absence is the usual case and no error.
    fenv_t environment;
    fegetenv(&environment);
    dlopen(kAllocatorLibrary, RTLD_NOW | RTLD_LOCAL);
    fesetenv(&environment);
}

// Removes the mappings that processes of this user left behind when they
// were killed: their process is gone.
void removeStaleMappings() {
    DIR* folder = opendir("/dev/shm");
    if (folder == nullptr)
        return;
    const std::string prefix = qxmmSharedInstanceName(0).substr(0, 14);
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        uint32_t pid = 0;
        bool digits = true;
        for (int byte = 0; byte < 4 && digits; ++byte) {
            unsigned value = 0;
            digits = std::sscanf(name.c_str() + prefix.size() + 2 * byte, "%2X", &value) == 1;
            pid |= uint32_t(value) << (8 * byte);
        }
        struct stat info {};
        if (!digits || fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_uid != geteuid())
            continue;
        if (pid == 0 || (kill(pid_t(pid), 0) != 0 && errno == ESRCH))
            shm_unlink(("/" + name).c_str());
    }
    closedir(folder);
}

// Publishes this copy's table under the process's name (fd: the new object).
void publishTable(int aFd, const TqxMemoryManagerEntries* aTable) {
    if (ftruncate(aFd, kSharedSize) != 0)
        return;
    void* view = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, aFd, 0);
    if (view == MAP_FAILED)
        return;
    auto* bytes = static_cast<uint8_t*>(view);
    std::memcpy(bytes + kSharedTableOffset, &aTable, sizeof aTable);
    const uint64_t start = processStartTime(getpid());
    std::memcpy(bytes + kSharedStartOffset, &start, sizeof start);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bytes + kSharedReadyOffset))
        .exchange(1, std::memory_order_acq_rel);
    munmap(view, kSharedSize);
}

enum class TqxJoin { Joined, Stale, Failed };

// Reads the table another copy of this process published in the object aFd;
// waits while that copy is still making it.
TqxJoin joinTable(int aFd, const TqxMemoryManagerEntries*& aTable) {
    struct stat info {};
    for (int step = 0;; ++step) {
        if (fstat(aFd, &info) != 0)
            return TqxJoin::Failed;
        // Made by another user, or readable by others: not one of ours.
        if (info.st_uid != geteuid() || (info.st_mode & 077) != 0)
            return TqxJoin::Failed;
        if (info.st_size >= off_t(kSharedSize))
            break;
        if (step == kSharedWaitSteps)
            return TqxJoin::Failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void* view = mmap(nullptr, kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, aFd, 0);
    if (view == MAP_FAILED)
        return TqxJoin::Failed;
    auto* bytes = static_cast<uint8_t*>(view);
    std::atomic_ref<uint32_t> ready(*reinterpret_cast<uint32_t*>(bytes + kSharedReadyOffset));
    // Not published within the wait: no instance this copy can use.
    TqxJoin result = TqxJoin::Failed;
    for (int step = 0; step <= kSharedWaitSteps; ++step) {
        uint32_t expected = 1;
        if (ready.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            uint64_t start = 0;
            std::memcpy(&start, bytes + kSharedStartOffset, sizeof start);
            if (start != processStartTime(getpid())) {
                result = TqxJoin::Stale;
            } else {
                std::memcpy(&aTable, bytes + kSharedTableOffset, sizeof aTable);
                result = aTable != nullptr ? TqxJoin::Joined : TqxJoin::Failed;
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    munmap(view, kSharedSize);
    return result;
}

// The first copy of the allocator in the process starts it and publishes its
// table under the process's name; every later copy (a shared library that
// links its own) finds the name and uses that table. Without shared memory
// this copy starts an instance of its own.
void startModule() {
    loadAllocatorLibrary();
    const std::string name = "/" + qxmmSharedInstanceName(uint32_t(getpid()));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            startProcessAllocator();
            publishTable(fd, gShared.load());
            gSharedFd = fd;
            gSharedCreator = getpid();
            std::snprintf(gSharedName, sizeof gSharedName, "%s", name.c_str());
            removeStaleMappings();
            return;
        }
        if (errno != EEXIST)
            break;
        const int existing = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (existing < 0)
            continue;
        const TqxMemoryManagerEntries* table = nullptr;
        const TqxJoin join = joinTable(existing, table);
        close(existing);
        if (join == TqxJoin::Joined) {
            gShared.store(table);
            return;
        }
        if (join == TqxJoin::Failed)
            break;
        // Left behind by a killed process that had this id.
        shm_unlink(name.c_str());
    }
    startProcessAllocator();
}

} // namespace

const TqxMemoryManagerEntries* qxmmModuleStart() {
    std::call_once(gStartOnce, startModule);
    const TqxMemoryManagerEntries* table = gShared.load();
    table->mmAddReference();
    return table;
}

void qxmmModuleEnd() {
    if (const TqxMemoryManagerEntries* table = gShared.load())
        table->mmRelease();
    // The creating copy takes the name away: a copy that starts later has no
    // instance to join.
    if (gSharedFd >= 0 && gSharedCreator == getpid()) {
        close(gSharedFd);
        gSharedFd = -1;
        shm_unlink(gSharedName);
    }
}

bool qxmmCreatedSharedInstance() {
    return gImpl != nullptr;
}

const TqxMemoryManagerEntries* qxmmSharedEntries() {
    return gShared.load();
}

TqxItemManager* qxmmProcessItemManager() {
    qxmmEntries();
    return &gImpl->items;
}

TqxChunkManager& qxmmCommittedChunks() {
    qxmmEntries();
    return gImpl->committed;
}

TqxRegionManager& qxmmRegions() {
    qxmmEntries();
    return gImpl->regions;
}

bool qxmmCleanupThreadRunning() {
    if (!gImpl)
        return false;
    std::lock_guard lock(gImpl->cuMutex);
    return !gImpl->cuEnded;
}

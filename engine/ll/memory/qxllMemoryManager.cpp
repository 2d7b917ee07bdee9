/*
 * Gives engine code its memory through the process's table of allocator entries and turns refusals
 * into exceptions: a take that yields null raises EOutOfMemory, a refused give-back
 * EInvalidPointer. Calls reach the table through mm(), which uses this module's cached pointer and
 * starts the allocator when there is none yet. The get and free entries are also cached singly,
 * for the inline routines of the header. Engine objects draw zeroed blocks from the same entries,
 * and the reference-counted ones destroy themselves on their last release.
 */
#include "engine/ll/memory/qxllMemoryManager.h"

#include <cstring>
#include <mutex>

#include "engine/ll/memory/qxllMemoryManagerImpl.h"
#include "engine/ll/memory/qxllMemoryReservation.h"
#include "engine/ll/components/qxllPeerVersions.h"

namespace {

// This module's entry points, taken from the process's table at first use.
std::atomic<const TqxMemoryManagerEntries*> gEntries{nullptr};
std::once_flag gModuleOnce;

// Gives the module's reference back when the program ends; the allocator
// itself stays usable for whatever is destroyed later.
struct TqxModuleReference {
    // A null table means this module never started the allocator, so it holds no reference to give
    // back.
    ~TqxModuleReference() {
        if (gEntries.load())
            qxmmModuleEnd();
    }
} gModuleReference;

// The first get may come from another unit's initialiser; qxGetEntry is constant-initialised with
// this function, so even that call starts the allocator and is then passed on.
void* startingGet(size_t size) {
    return qxmmEntries().mmGet(size);
}
int startingFree(void* p) {
    return qxmmEntries().mmFree(p);
}

const TqxMemoryManagerEntries& mm() {
    const TqxMemoryManagerEntries* entries = gEntries.load(std::memory_order_acquire);
    return entries ? *entries : qxmmEntries();
}

thread_local uint32_t tClientVersion = 0;

} // namespace

namespace qx_detail {
std::atomic<void* (*)(size_t)> qxGetEntry{startingGet};
std::atomic<int (*)(void*)> qxFreeEntry{startingFree};
} // namespace qx_detail

// Concurrent first callers wait in call_once until the table and both single entries are stored,
// so the load at the end never finds null. Later gets and frees bypass the starting functions.
[[gnu::noinline]] const TqxMemoryManagerEntries& qxmmEntries() {
    std::call_once(gModuleOnce, [] {
        const TqxMemoryManagerEntries* entries = qxmmModuleStart();
        gEntries.store(entries);
        qx_detail::qxGetEntry.store(entries->mmGet, std::memory_order_release);
        qx_detail::qxFreeEntry.store(entries->mmFree, std::memory_order_release);
    });
    return *gEntries.load();
}

// Declared here only: the reservation's failure text, empty when it started.
const std::string& qxmmReservationFailure();

void qxRaiseOutOfMemory() {
    // A manager that never started says why, not only that memory is short.
    if (const std::string& why = qxmmReservationFailure(); !why.empty())
        throw EMemoryReservationFailed(why);
    throw EOutOfMemory();
}
void qxRaiseInvalidPointer() {
    throw EInvalidPointer(u"Invalid pointer operation");
}

// --- Blocks ---------------------------------------------------------------------

void* qxGetZeroMem(size_t size) {
    // Size 0 yields nullptr, which must not reach memset.
    void* p = qxAllocMem(size);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void qxFreeMemAndNil(void*& p) {
    qxFreeMem(std::atomic_ref<void*>(p).exchange(nullptr));
}

void qxReallocMem(void*& p, size_t size) {
    if (!p) {
        if (size)
            p = qxAllocMem(size);
        return;
    }
    if (size == 0) {
        void* old = p;
        // Cleared before the free, so p holds no stale address if qxFreeMem raises.
        p = nullptr;
        qxFreeMem(old);
        return;
    }
    // A failed resize keeps the block: p changes only on success.
    void* resized = mm().mmResize(p, size);
    if (!resized)
        qxRaiseOutOfMemory();
    p = resized;
}

// --- Pool items -----------------------------------------------------------------

TqxMemoryPool qxGetMemoryPool(uint32_t itemSize) {
    // With the plain entry a size of 13 gives handle 16, and 16 stays 16.
    return TqxMemoryPool(mm().mmPoolHandle(itemSize));
}

void* TqxMemoryPool::Alloc() const {
    void* item = mm().mmPoolTake(mpHandle);
    if (!item)
        qxRaiseOutOfMemory();
    return item;
}

void TqxMemoryPool::Dispose(void*& item) const {
    DisposeDirect(std::atomic_ref<void*>(item).exchange(nullptr));
}

void TqxMemoryPool::DisposeDirect(void* item) const {
    if (item && mm().mmPoolGiveBack(mpHandle, item) != 0)
        qxRaiseInvalidPointer();
}

// --- Block pools ----------------------------------------------------------------

TqxBlockPool qxBlockPool(TqxBlockSizeAll size) {
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails like
    // any index too large. The nullptr returned is no known class, so the plain take entry refuses
    // it.
    return static_cast<unsigned>(size) < qxBlockSizeCount ? mm().mmCommittedClasses[size] : nullptr;
}

void* qxBlockPoolAllocByIndex(int index) {
    void* block = mm().mmCommittedTakeByIndex(index);
    if (!block)
        qxRaiseOutOfMemory();
    return block;
}

void qxBlockPoolAllocMany(int index, void* (&blocks)[256]) {
    int i = 0;
    try {
        // Every entry is nulled before the first take, so the handler can tell taken blocks from
        // untouched entries. If the take for entry 3 fails, it walks from 3 down to 0, skips the
        // null entry 3 and gives back 2, 1 and 0.
        for (; i < 256; ++i)
            blocks[i] = nullptr;
        for (i = 0; i < 256; ++i)
            blocks[i] = qxBlockPoolAllocByIndex(index);
    } catch (...) {
        // Every block taken so far goes back; the entries are left empty.
        for (int j = i < 256 ? i : 255; j >= 0; --j) {
            if (blocks[j])
                mm().mmCommittedGiveBackByAddress(blocks[j]);
            blocks[j] = nullptr;
        }
        throw;
    }
}

void* qxBlockPoolAlloc(TqxBlockPool pool) {
    void* block = mm().mmCommittedTake(pool);
    if (!block)
        qxRaiseOutOfMemory();
    return block;
}

void qxBlockPoolDisposeBlock(void* block) {
    if (block && !mm().mmCommittedGiveBackByAddress(block))
        qxRaiseInvalidPointer();
}

void qxBlockPoolDisposeAndNil(TqxBlockPool pool, void*& block) {
    // The exchange lets only one of two racing callers see the block; the other gets nullptr and
    // does nothing.
    void* old = std::atomic_ref<void*>(block).exchange(nullptr);
    if (old && !mm().mmCommittedGiveBack(pool, old))
        qxRaiseInvalidPointer();
}

bool qxMemoryManagerAWEAvailable() {
    return mm().mmPhysicalAvailable != 0;
}
bool qxMemoryManagerAWESupported() {
    return mm().mmPhysicalSupported != 0;
}
void* qxBlockMapPhysical(void* block) {
    return mm().mmMapPhysical(block);
}
bool qxBlockUnmapPhysical(void* block, void* mapping) {
    return mm().mmUnmapPhysical(block, mapping);
}

void* qxBlockPhysicalAlloc(TqxBlockPool pool) {
    void* block = mm().mmPhysicalTake(pool);
    if (!block)
        qxRaiseOutOfMemory();
    return block;
}

void qxBlockPhysicalDispose(TqxBlockPool pool, void*& block) {
    void* old = std::atomic_ref<void*>(block).exchange(nullptr);
    if (old && !mm().mmPhysicalGiveBack(pool, old))
        qxRaiseInvalidPointer();
}

// --- State ----------------------------------------------------------------------

void qxGetMemoryStatus(TqxMemoryStatus& status) {
    mm().mmMemoryStatus(status);
}

bool qxMemoryUnderPressure() {
    // Each slot holds the address of a word, not its value, so the word is read afresh on every
    // call; non-null in either one means pressure.
    const TqxMemoryManagerEntries& t = mm();
    for (const void* word : t.mmPressureWords)
        if (__atomic_load_n(static_cast<void* const*>(word), __ATOMIC_ACQUIRE))
            return true;
    return false;
}

void qxMemoryCleanupNow() {
    mm().mmCleanNow();
}

uint32_t qxMemoryManagerIdle() {
    const TqxMemoryManagerEntries& t = mm();
    return t.mmIdle ? t.mmIdle() : 0;
}

uint32_t qxCurrentClientVersion() {
    // 0 stands for "not set", so a thread that never set a version reports the engine's own.
    return tClientVersion ? tClientVersion : qxEngineVersion;
}

void qxSetCurrentClientVersion(uint32_t version) {
    tClientVersion = version;
}

// --- Engine objects -------------------------------------------------------------

void* TqxObject::operator new(size_t size) {
    // Fields start at zero, as the original's objects did.
    return qxGetZeroMem(size);
}

// Calls the free entry directly because qxFreeMem may raise, and an exception leaving this
// noexcept function would end the program.
void TqxObject::operator delete(void* p) noexcept {
    // The block came from operator new; a refusal here could only mean a
    // corrupted pool, which the next pool operation reports.
    if (p)
        qx_detail::qxFreeEntry.load(std::memory_order_acquire)(p);
}

TqxInterfacedObject::~TqxInterfacedObject() = default;

// Drops the construction reference without the destroying check of _Release: the count may reach 0
// here, and the new object must survive until its creator takes a reference.
void TqxInterfacedObject::AfterConstruction() {
    ioRefCount.fetch_sub(1);
}

void TqxInterfacedObject::BeforeDestruction() {
    if (ioRefCount.load() != 0)
        qxRaiseInvalidPointer();
}

int32_t TqxInterfacedObject::_AddRef() {
    return ioRefCount.fetch_add(1) + 1;
}

// The object may be gone once this returns, so only the local count is used. ioReleased admits one
// deletion: if the destructor takes and drops a reference, the count reaches 0 again, but the
// exchange fails and no second delete runs.
int32_t TqxInterfacedObject::_Release() {
    const int32_t count = ioRefCount.fetch_sub(1) - 1;
    if (count == 0 && !ioKeepAlive.load()) {
        uint32_t expected = 0;
        if (ioReleased.compare_exchange_strong(expected, 1))
            delete this;
    }
    return count;
}

int32_t TqxInterfacedObject::QueryInterface(const void*, void** result) {
    // Cleared even on failure, so the caller is not left with an old pointer.
    if (result)
        *result = nullptr;
    return E_NOINTERFACE;
}

void TqxInterfacedObject::Free() {
    // This temporary reference holds the object while the keep-alive ends. With a count of 0 it
    // goes to 1, and the closing _Release brings it back to 0 and destroys the object; with other
    // references left, the last of those does.
    _AddRef();
    if (ioKeepAlive.load()) {
        KeepAliveEnded();
        ioKeepAlive.store(false);
    }
    _Release();
}

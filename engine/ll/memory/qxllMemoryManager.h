// The engine allocator: what engine code calls.
//
// Engine objects (TqxObject and its descendants) and engine buffers take their
// memory from the engine allocator, never from the run-time heap: requests up
// to 32,735 bytes come from 62 item pools of fixed sizes, larger ones are
// whole pages of their own, and the buffer manager takes 4 KB to 4 MB blocks
// from the block pools. One allocator serves the whole process.
//
// Failures raise the run time's two heap errors: EOutOfMemory (no memory, or a
// request above 2^31 - 1 bytes) and EInvalidPointer (a block given back that
// the allocator does not own, or given back twice). A failed resize leaves the
// caller's block as it was.
//
// Every variable that holds an object, a block or a pool item is cleared
// before the thing is released: the ...AndNil routines take the value out with
// a locked exchange first, so two threads releasing the same variable release
// the thing once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/values/qxllTypes.h"

// The run time's out-of-memory error (a std::bad_alloc, as a failing
// allocation function must raise).
class EOutOfMemory : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "Out of memory"; }
    // The class name as the original library named it.
    const char* ClassName() const { return "EOutOfMemory"; }
};

// The run time's invalid-pointer error ("Invalid pointer operation").
QX_DECLARE_RTL_EXCEPTION(EInvalidPointer, ErtlException);

[[noreturn]] void qxRaiseOutOfMemory();
[[noreturn]] void qxRaiseInvalidPointer();

namespace qx_detail {
// This module's copies of the get and free entries of the process's
// allocator; until it starts, they start it.
extern std::atomic<void* (*)(size_t)> qxGetEntry;
extern std::atomic<int (*)(void*)> qxFreeEntry;
} // namespace qx_detail

// ---------------------------------------------------------------------------
// Blocks.

// As qxGetMem, returning the block.
inline void* qxAllocMem(size_t size) {
    if (size == 0)
        return nullptr;
    void* p = qx_detail::qxGetEntry.load(std::memory_order_acquire)(size);
    if (!p) [[unlikely]]
        qxRaiseOutOfMemory();
    return p;
}
// p = nullptr for size 0, else a block of size bytes.
inline void qxGetMem(void*& p, size_t size) {
    p = qxAllocMem(size);
}
// As qxAllocMem, the block zero-filled.
void* qxGetZeroMem(size_t size);
// Gives a block back; nullptr is allowed.
inline void qxFreeMem(void* p) {
    if (p && qx_detail::qxFreeEntry.load(std::memory_order_acquire)(p) != 0) [[unlikely]]
        qxRaiseInvalidPointer();
}
// Takes the block out of p (leaving nullptr), then as qxFreeMem.
void qxFreeMemAndNil(void*& p);
template <class T>
void qxFreeMemAndNil(T*& p) {
    void* old = std::atomic_ref<T*>(p).exchange(nullptr);
    qxFreeMem(old);
}
// Resizes the block in p: p nullptr and size 0 does nothing; p nullptr takes
// a block; size 0 gives the block back (p = nullptr); otherwise p receives the
// resized block, whose first min(old, new size) bytes are the old ones. On
// failure p keeps its block unchanged and EOutOfMemory is raised.
void qxReallocMem(void*& p, size_t size);

// ---------------------------------------------------------------------------
// Pool items.

// A public pool: a handle whose value is the item size rounded up to 8;
// taking or giving back an item is a get or free of that size. Needs no
// release.
class TqxMemoryPool {
public:
    constexpr TqxMemoryPool() = default;
    constexpr explicit TqxMemoryPool(uint32_t handle) : mpHandle(handle) {}
    uint32_t Handle() const { return mpHandle; }
    uint32_t ItemSize() const { return mpHandle; }

    // An item; EOutOfMemory when none can be had.
    void* Alloc() const;
    // Takes the item out of the variable (leaving nullptr), then gives it
    // back; EInvalidPointer when the pool refuses it.
    void Dispose(void*& item) const;
    template <class T>
    void Dispose(T*& item) const {
        DisposeDirect(std::atomic_ref<T*>(item).exchange(nullptr));
    }
    // Gives an item back; nullptr is allowed.
    void DisposeDirect(void* item) const;

private:
    uint32_t mpHandle = 0;
};

// The pool for items of itemSize bytes.
TqxMemoryPool qxGetMemoryPool(uint32_t itemSize);

// ---------------------------------------------------------------------------
// Block pools (the buffer manager's blocks: 4 KB, 8 KB, 16 KB, 32 KB, 64 KB,
// 4 MB, each aligned on its size).

class TqxChunkClass;
// A block pool: the committed chunk class of one block size.
using TqxBlockPool = TqxChunkClass*;

// The committed block pool of a size.
TqxBlockPool qxBlockPool(TqxBlockSizeAll size);
// A block of size index 0-5; EOutOfMemory when none can be had.
void* qxBlockPoolAllocByIndex(int index);
// Fills all 256 entries with blocks of size index; when one cannot be had,
// the blocks taken so far are given back and the error passes on.
void qxBlockPoolAllocMany(int index, void* (&blocks)[256]);
// A block of the pool's size; EOutOfMemory when none can be had.
void* qxBlockPoolAlloc(TqxBlockPool pool);
// Gives a block back by its address; EInvalidPointer when refused.
void qxBlockPoolDisposeBlock(void* block);

// A block of the pool of one size, given back when it goes.
class TqxPoolBlock {
public:
    explicit TqxPoolBlock(TqxBlockSizeAll aSize)
        : block_(static_cast<uint8_t*>(qxBlockPoolAllocByIndex(aSize))) {}
    ~TqxPoolBlock() { qxBlockPoolDisposeBlock(block_); }
    TqxPoolBlock(const TqxPoolBlock&) = delete;
    TqxPoolBlock& operator=(const TqxPoolBlock&) = delete;
    uint8_t* Get() const { return block_; }

private:
    uint8_t* block_;
};
// Takes the block out of the variable (leaving nullptr), then gives it back
// to the pool; EInvalidPointer when refused.
void qxBlockPoolDisposeAndNil(TqxBlockPool pool, void*& block);

// Physical memory is never available here: the flags are false, and the
// physical entries behave as for a block that is its own mapping.
bool qxMemoryManagerAWEAvailable();
bool qxMemoryManagerAWESupported();
void* qxBlockMapPhysical(void* block);
bool qxBlockUnmapPhysical(void* block, void* mapping);
void* qxBlockPhysicalAlloc(TqxBlockPool pool);
void qxBlockPhysicalDispose(TqxBlockPool pool, void*& block);

// ---------------------------------------------------------------------------
// State.

// The memory-status record, in this order.
struct TqxMemoryStatus {
    uint64_t msReserved;    // address space reserved, bytes
    uint64_t msUncommitted; // reserved minus committed (0 when committed is larger)
    uint64_t msCommitted;   // committed, bytes
    uint64_t msUsed;        // pool item sizes handed out plus large requested sizes
    uint64_t msUnused[4];   // always 0
    uint64_t msOverhead;    // segment headers, bytes
    uint64_t msUnused2;     // always 0
};

void qxGetMemoryStatus(TqxMemoryStatus& status);
// True while the allocator lives on its emergency reserve.
bool qxMemoryUnderPressure();
// Returns empty segments and cached memory to the system now (the calling
// thread's cached items first) and waits for it, at most 10 s.
void qxMemoryCleanupNow();
// The idle entry is not present: 0.
uint32_t qxMemoryManagerIdle();

// The version of the peer the calling thread serves; 40005 (the engine's own)
// when none is set.
uint32_t qxCurrentClientVersion();
// Sets the calling thread's peer version; 0 clears it.
void qxSetCurrentClientVersion(uint32_t version);

// ---------------------------------------------------------------------------
// Engine objects.

// Base of engine objects: their memory comes from the engine allocator.
class TqxObject {
public:
    TqxObject() = default;
    TqxObject(const TqxObject&) = delete;
    TqxObject& operator=(const TqxObject&) = delete;
    virtual ~TqxObject() = default;

    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;

    // Runs before the object is destroyed through qxReleaseAndNil; may refuse
    // the destruction by raising (destructors never raise).
    virtual void BeforeDestruction() {}
};

// Reference-counted engine object. It starts with one reference that
// AfterConstruction takes away, so a constructor may hand out references
// safely; the release that brings the count to 0 destroys it unless it is
// kept alive.
class TqxInterfacedObject : public TqxObject {
public:
    explicit TqxInterfacedObject(bool keepAlive = false) : ioKeepAlive(keepAlive) {}
    ~TqxInterfacedObject() override;

    // Creates an object of class T and gives back its construction reference.
    template <class T, class... Args>
    static T* Create(Args&&... args) {
        T* object = new T(static_cast<Args&&>(args)...);
        object->AfterConstruction();
        return object;
    }

    // The new count.
    int32_t _AddRef();
    // The new count; at 0 the object is destroyed (unless kept alive).
    int32_t _Release();
    // Interface lookup: E_NOINTERFACE for what the class does not implement.
    virtual int32_t QueryInterface(const void* interfaceId, void** result);
    // Ends the keep-alive: the object dies with its last reference.
    void Free();
    int32_t RefCount() const { return ioRefCount.load(); }
    // EInvalidPointer while references remain.
    void BeforeDestruction() override;

    static constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002);

protected:
    void AfterConstruction();
    // Called by Free when the object was kept alive; nothing in the base.
    virtual void KeepAliveEnded() {}

private:
    std::atomic<int32_t> ioRefCount{1};
    std::atomic<uint32_t> ioReleased{0};
    std::atomic<bool> ioKeepAlive;
};

// Takes the object out of the variable (leaving nullptr) and destroys it.
template <class T>
void qxReleaseAndNil(T*& object) {
    T* old = std::atomic_ref<T*>(object).exchange(nullptr);
    if (old) {
        old->BeforeDestruction();
        delete old;
    }
}

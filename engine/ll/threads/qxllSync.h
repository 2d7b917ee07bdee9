// The engine's basic synchronisation objects: the padlock (a re-entrant
// mutual-exclusion lock), the auto-reset event, the process-wide pool of
// event handles and the lock-free stack it is built on, reference-counted
// manual-reset events with a small process-wide cache, and the per-thread
// idle callback that the time-out check offers a turn.
//
// An event handle is a platform event (platform/threads); the pool keeps
// handles given back so that making an event rarely creates one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/threads/qxllInterlocked.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "platform/threads/qxpThreads.h"

QX_DECLARE_EXCEPTION(EqxSyncException, EqxBaseException);

using TqxEventHandle = TqxpEvent*;

// ---------------------------------------------------------------------------
// Idle callback: a routine and its data word per thread. Offering a turn
// calls the routine with the data word when the data word is not nullptr.

using TqxIdleCallback = void (*)(void* data);
void qxSetThreadIdleCallback(TqxIdleCallback routine, void* data);
void qxThreadIdleTurn();

// ---------------------------------------------------------------------------

// A thread that holds the padlock may lock it again; it unlocks it as often
// as it locked it.
class TqxPadlock : public TqxObject {
public:
    // A fast padlock spins 4000 times before it blocks.
    explicit TqxPadlock(bool aFastLock = false) : fast_(aFastLock) {}
    // Ends the mutex for ThreadSanitizer too (it must not be held).
    ~TqxPadlock() override;
    TqxPadlock(const TqxPadlock&) = delete;
    TqxPadlock& operator=(const TqxPadlock&) = delete;

    void Lock();
    void Unlock() { plCritSect.unlock(); }
    // True when the padlock is now held, without waiting.
    bool TryLock() { return plCritSect.try_lock(); }

    // For shared state guarded by a padlock made on first use: ends with the
    // calling thread holding the one padlock published in aPadlock. When it
    // is nullptr, a new padlock is made, locked and published by a
    // compare-exchange; a thread that loses the race destroys its own and
    // locks the winner's. The variable owns the padlock.
    static void CreateAndLock(std::atomic<TqxPadlock*>& aPadlock, bool aFastLock);

private:
    static constexpr int kSpinCount = 4000;

    std::recursive_mutex plCritSect;
    const bool fast_;
};

// Holds a padlock for a scope.
class TqxPadlockGuard {
public:
    explicit TqxPadlockGuard(TqxPadlock& aPadlock) : padlock_(aPadlock) { padlock_.Lock(); }
    ~TqxPadlockGuard() { padlock_.Unlock(); }
    TqxPadlockGuard(const TqxPadlockGuard&) = delete;
    TqxPadlockGuard& operator=(const TqxPadlockGuard&) = delete;

private:
    TqxPadlock& padlock_;
};

// An auto-reset event that starts non-signalled.
class TqxEvent : public TqxObject {
public:
    // Takes a handle from the event pool (resetting it), or makes one when
    // there is no pool.
    TqxEvent();
    // Gives the handle back to the pool, or closes it.
    ~TqxEvent() override;
    TqxEvent(const TqxEvent&) = delete;
    TqxEvent& operator=(const TqxEvent&) = delete;

    // Waits until signalled; aTimeOut in ms, 0 for no limit. Raises
    // EqxSyncException qxeTimedOut on time-out, qxeOSError when the wait fails.
    void WaitFor(uint32_t aTimeOut);
    // The same wait (0 for no limit), answering the wait's result.
    TqxpWaitResult WaitForQuietly(uint32_t aTimeOut);
    // Releases one waiting thread; the event resets itself.
    void SignalEvent() { qxeEvent->Set(); }

private:
    TqxEventHandle qxeEvent;
};

// A lock-free last-in-first-out stack of pointer values.
//
// A value lies in a node of two words (link, value); nodes come from 8 KB
// node pages whose first 16 bytes link the page into the page list and
// whose other 8176 bytes are 511 nodes; a page is a block of the
// allocator's 8 KB block pool. Popped nodes go to the free list; pages are
// given back only when the stack is destroyed, so a node is never freed
// under a pop that still reads its link.
class alignas(16) TqxThreadSafeStack : public TqxObject {
public:
    static constexpr int kNodesPerPage = 511;
    static constexpr size_t kPageSize = 8192;

    // Empty, with the nodes of one page on the free list.
    TqxThreadSafeStack();
    // Gives every page back; values still on the stack are not looked at.
    ~TqxThreadSafeStack() override;
    TqxThreadSafeStack(const TqxThreadSafeStack&) = delete;
    TqxThreadSafeStack& operator=(const TqxThreadSafeStack&) = delete;

    void Push(void* aValue);
    // nullptr when empty.
    void* Pop();
    // Exact only while no push or pop is under way.
    int32_t Count() const { return tssCount.load(std::memory_order_acquire); }
    // The node pages taken so far.
    int PageCount() const { return pages_.load(std::memory_order_acquire); }

private:
    void AddPage();

    std::atomic<int32_t> tssCount{0};
    TqxListHead tssPagesHead;
    TqxListHead tssFreeHead;
    TqxListHead tssStackHead;
    std::atomic<int> pages_{0};
};

// A pool of auto-reset event handles.
class TqxEventPool : public TqxObject {
public:
    // InitialCount new non-signalled handles; Flush keeps RetainCount.
    TqxEventPool(int32_t InitialCount, int32_t RetainCount);
    // Closes every pooled handle.
    ~TqxEventPool() override;
    TqxEventPool(const TqxEventPool&) = delete;
    TqxEventPool& operator=(const TqxEventPool&) = delete;

    // A pooled handle, or a new non-signalled one when the pool is empty.
    // The caller resets a handle it takes.
    TqxEventHandle Get();
    // Any number of handles are accepted.
    void Put(TqxEventHandle aHandle);
    // Closes pooled handles until no more than the retain count remain.
    void Flush();
    int32_t Count() const { return epList.Count(); }

private:
    TqxThreadSafeStack epList;
    std::atomic<int32_t> epRetainCount;
};

// The process-wide event pool (250 handles, keeping 2500); nullptr after
// the unit has ended.
TqxEventPool* qxEventPool();

// ---------------------------------------------------------------------------
// Manual-reset events.

class IqxManualEvent {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // Sets the event; it stays set until the object is reused.
    virtual void Signal() = 0;
    // Waits without time limit.
    virtual void Wait() = 0;
    virtual TqxEventHandle Handle() = 0;

protected:
    ~IqxManualEvent() = default;
};

// A counted reference to an IqxManualEvent.
class IqxManualEventRef {
public:
    IqxManualEventRef() = default;
    explicit IqxManualEventRef(IqxManualEvent* event) : event_(event) {
        if (event_)
            event_->_AddRef();
    }
    IqxManualEventRef(const IqxManualEventRef& other) : IqxManualEventRef(other.event_) {}
    IqxManualEventRef(IqxManualEventRef&& other) noexcept : event_(other.event_) {
        other.event_ = nullptr;
    }
    IqxManualEventRef& operator=(IqxManualEventRef other) noexcept {
        std::swap(event_, other.event_);
        return *this;
    }
    ~IqxManualEventRef() { Reset(); }

    void Reset() {
        if (IqxManualEvent* e = std::exchange(event_, nullptr))
            e->_Release();
    }
    IqxManualEvent* operator->() const { return event_; }
    IqxManualEvent* Get() const { return event_; }
    explicit operator bool() const { return event_ != nullptr; }

private:
    IqxManualEvent* event_ = nullptr;
};

class TqxManualEvent final : public TqxObject, public IqxManualEvent {
public:
    static constexpr uint32_t kCacheSize = 128;

    int32_t _AddRef() override;
    int32_t _Release() override;
    void Signal() override { meEvent.Set(); }
    void Wait() override;
    TqxEventHandle Handle() override { return &meEvent; }

    // The number of objects in the process-wide cache.
    static uint32_t CacheCount();

private:
    friend IqxManualEventRef qxGetManualEvent();
    friend struct SyncUnitAccess;

    // The cache link, and the object it belongs to.
    struct CacheLink {
        TqxListEntry entry;
        TqxManualEvent* owner;
    };

    TqxManualEvent() { meNext.owner = this; }
    ~TqxManualEvent() override = default;
    // EInvalidPointer while references remain.
    void BeforeDestruction() override;
    static void Destroy(TqxManualEvent* event);
    static TqxManualEvent* OfLink(TqxListEntry* link) {
        return link ? reinterpret_cast<CacheLink*>(link)->owner : nullptr;
    }

    CacheLink meNext{};
    std::atomic<int32_t> meRefCount{0};
    std::atomic<uint32_t> meCached{0}; // 1 while in the cache or on its way there
    TqxpEvent meEvent{true, false};
};

// A manual-reset event, non-signalled: from the cache, or new.
IqxManualEventRef qxGetManualEvent();

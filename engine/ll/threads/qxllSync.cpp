/*
 * Makes threads wait and take turns, and reuses the objects this needs. TqxEvent borrows its
 * handle from the event pool, which keeps idle handles on a TqxThreadSafeStack; a manual event
 * goes to a counted list when its last reference is released and comes back through
 * qxGetManualEvent. Pool and cache live in one static Unit, started by the first call that needs
 * either and reached through atomic pointers. Once the Unit has ended these are nullptr, and
 * events are made and freed directly.
 */
#include "engine/ll/threads/qxllSync.h"

#include <pthread.h>

#include <memory>
#include <new>

#include "engine/ll/errors/qxllAssert.h"

namespace {

// The per-thread idle callback.
struct IdleCallback {
    TqxIdleCallback routine = nullptr;
    void* data = nullptr;
};
thread_local IdleCallback tIdle;

TqxEventHandle newAutoResetEvent() {
    return new TqxpEvent(false, false);
}

void closeEvent(TqxEventHandle handle) {
    delete handle;
}

// An aTimeOut of 0 means no limit, so a caller cannot ask for a mere poll with it.
uint32_t waitTime(uint32_t aTimeOut) {
    return aTimeOut == 0 ? qxpInfinite : aTimeOut;
}

// A node of the thread-safe stack, and a node page.
struct StackNode {
    // The link must stay the first member: the stack's lists hold pointers to it, and Push and Pop
    // cast them back to the node.
    TqxListEntry link;
    void* value;
};
struct alignas(16) NodePage {
    TqxListEntry link;
    StackNode nodes[TqxThreadSafeStack::kNodesPerPage];
};
// AddPage builds a NodePage in a block of the 8 KB pool, so a change to the node size or count has
// to keep both sizes equal.
static_assert(sizeof(NodePage) == TqxThreadSafeStack::kPageSize);
static_assert(qxBlockSizeBytes(qxbs8k) == TqxThreadSafeStack::kPageSize);

} // namespace

// The unit's process-wide objects: made on first use, gone at process exit;
// events made after that close their own handles.
struct SyncUnitAccess {
    static std::atomic<TqxEventPool*> pool;
    static std::atomic<TqxListHead*> cache;
    // Pops of the manual-event cache take turns. An event that leaves the
    // cache may be deleted at once (when the cache is full again by the time
    // it is released), so a pop that lost its race must not read the link of
    // an event another pop took; pushes stay lock-free.
    static std::mutex cachePop;

    struct Unit {
        TqxEventPool eventPool{250, 2500};
        TqxListHead manualEventCache; // counted

        Unit() {
            qxListHeadInit(manualEventCache);
            cache.store(&manualEventCache, std::memory_order_release);
            pool.store(&eventPool, std::memory_order_release);
        }
        // The pointers are cleared first, so that later callers no longer find the pool or the
        // cache. The cached events are then deleted here, and the pool's own destructor closes its
        // handles after this body.
        ~Unit() {
            pool.store(nullptr, std::memory_order_release);
            cache.store(nullptr, std::memory_order_release);
            while (TqxManualEvent* e =
                       TqxManualEvent::OfLink(qxCountedListPop(manualEventCache, 0)))
                delete e;
        }
    };

    // A function-local static is built once, even when several threads arrive together, and is not
    // built again after its destruction; from then on the pointers stay nullptr.
    static void Start() { static Unit unit; }

    static TqxListHead* Cache() {
        Start();
        return cache.load(std::memory_order_acquire);
    }
};
// Constant initialisation makes both pointers readable before any dynamic initialiser has run, and
// they hold nothing to destroy, so code running late at exit can still test them.
constinit std::atomic<TqxEventPool*> SyncUnitAccess::pool{nullptr};
constinit std::atomic<TqxListHead*> SyncUnitAccess::cache{nullptr};
std::mutex SyncUnitAccess::cachePop;

// ---------------------------------------------------------------------------

void qxSetThreadIdleCallback(TqxIdleCallback routine, void* data) {
    tIdle = {routine, data};
}

void qxThreadIdleTurn() {
    // Works on a copy, so the routine may set another callback for its thread while it runs.
    const IdleCallback idle = tIdle;
    if (idle.data && idle.routine)
        idle.routine(idle.data);
}

// ---------------------------------------------------------------------------

TqxPadlock::~TqxPadlock() {
    // std::recursive_mutex ends without destroying its pthread mutex, and
    // the engine allocator gives the memory to the next object without a
    // free: ThreadSanitizer would take a padlock made later at the same
    // address for this one and find lock orders between padlocks that never
    // lived at the same time. Destroying the mutex tells it this one ended.
    pthread_mutex_destroy(plCritSect.native_handle());
}

void TqxPadlock::Lock() {
    if (fast_) {
        // Trying without blocking spares a sleep when the holder leaves soon; after kSpinCount
        // failures the thread blocks in lock() like one with a plain padlock.
        for (int i = 0; i < kSpinCount; ++i) {
            if (plCritSect.try_lock())
                return;
            __builtin_ia32_pause();
        }
    }
    plCritSect.lock();
}

void TqxPadlock::CreateAndLock(std::atomic<TqxPadlock*>& aPadlock, bool aFastLock) {
    if (!aPadlock.load(std::memory_order_acquire)) {
        auto own = std::make_unique<TqxPadlock>(aFastLock);
        // Locked before it is published, so no other thread can get in between the exchange and
        // the return.
        own->Lock();
        TqxPadlock* expected = nullptr;
        if (aPadlock.compare_exchange_strong(expected, own.get())) {
            own.release();
            return;
        }
        // The loser unlocks its own padlock because the end of this block destroys it, and a held
        // mutex must not be destroyed.
        own->Unlock();
    }
    aPadlock.load(std::memory_order_acquire)->Lock();
}

// ---------------------------------------------------------------------------

TqxEvent::TqxEvent() {
    if (TqxEventPool* pool = qxEventPool()) {
        qxeEvent = pool->Get();
        // A handle may have been given back while still signalled; without the reset the first
        // wait could return at once.
        qxeEvent->Reset();
    } else {
        qxeEvent = newAutoResetEvent();
    }
}

TqxEvent::~TqxEvent() {
    if (TqxEventPool* pool = qxEventPool())
        pool->Put(qxeEvent);
    else
        closeEvent(qxeEvent);
}

void TqxEvent::WaitFor(uint32_t aTimeOut) {
    switch (WaitForQuietly(aTimeOut)) {
    case qxpwSignalled:
        return;
    case qxpwTimeout:
        throw EqxSyncException(qxeTimedOut);
    case qxpwFailed:
        break;
    }
    throw qxCreateOSErrorException<EqxSyncException>(qxeOSError, u"calling WaitForSingleObject");
}

TqxpWaitResult TqxEvent::WaitForQuietly(uint32_t aTimeOut) {
    return qxeEvent->Wait(waitTime(aTimeOut));
}

// ---------------------------------------------------------------------------

TqxThreadSafeStack::TqxThreadSafeStack() {
    // The list heads are exchanged 16 bytes at a time.
    qxAssert(reinterpret_cast<uintptr_t>(this) % alignof(TqxListHead) == 0);
    qxListHeadInit(tssPagesHead);
    qxListHeadInit(tssFreeHead);
    qxListHeadInit(tssStackHead);
    // The first 511 pushes find their nodes here and need no further page.
    AddPage();
}

TqxThreadSafeStack::~TqxThreadSafeStack() {
    // Nodes lie inside the pages, so these two lists are only emptied; the page list alone leads
    // to memory to give back.
    qxListDetachAll(tssStackHead);
    qxListDetachAll(tssFreeHead);
    TqxListEntry* page = qxListDetachAll(tssPagesHead);
    while (page) {
        // The link lies in the page itself and must be read before the block is given back.
        TqxListEntry* next = page->leNext;
        qxBlockPoolDisposeBlock(page);
        page = next;
    }
}

void TqxThreadSafeStack::AddPage() {
    auto* page = new (qxBlockPoolAlloc(qxBlockPool(qxbs8k))) NodePage;
    qxListPush(tssPagesHead, &page->link);
    pages_.fetch_add(1, std::memory_order_release);
    // Chains nodes 0 to 510 while no other thread can see them, then puts the whole chain on the
    // free list in one call.
    for (int i = 0; i + 1 < kNodesPerPage; ++i)
        page->nodes[i].link.leNext = &page->nodes[i + 1].link;
    qxListPushLinked(tssFreeHead, &page->nodes[0].link, page->nodes[kNodesPerPage - 1].link.leNext);
}

void TqxThreadSafeStack::Push(void* aValue) {
    TqxListEntry* node;
    // Loops because other threads may take all the nodes of a new page before this one gets its
    // own.
    while (!(node = qxListPop(tssFreeHead)))
        AddPage();
    reinterpret_cast<StackNode*>(node)->value = aValue;
    qxListPush(tssStackHead, node);
    // Counted after the node is linked: if another thread pops it first, the count goes from 0 to
    // -1 and then back to 0.
    tssCount.fetch_add(1);
}

void* TqxThreadSafeStack::Pop() {
    TqxListEntry* node = qxListPop(tssStackHead);
    if (!node)
        return nullptr;
    // The value is read before the node is freed, since a Push may reuse the node at once. A
    // stored nullptr looks the same to the caller as an empty stack.
    void* value = reinterpret_cast<StackNode*>(node)->value;
    qxListPush(tssFreeHead, node);
    tssCount.fetch_sub(1);
    return value;
}

// ---------------------------------------------------------------------------

TqxEventPool::TqxEventPool(int32_t InitialCount, int32_t RetainCount) : epRetainCount(RetainCount) {
    for (int32_t i = 0; i < InitialCount; ++i)
        epList.Push(newAutoResetEvent());
}

TqxEventPool::~TqxEventPool() {
    // With nothing to retain, Flush closes every handle; the stack's destructor would give back
    // its pages without looking at the values.
    epRetainCount.store(0);
    Flush();
}

TqxEventHandle TqxEventPool::Get() {
    if (void* handle = epList.Pop())
        return static_cast<TqxEventHandle>(handle);
    return newAutoResetEvent();
}

void TqxEventPool::Put(TqxEventHandle aHandle) {
    epList.Push(aHandle);
}

void TqxEventPool::Flush() {
    // With 2503 handles and a retain count of 2500, three are closed. The count can run ahead of
    // the stack while others pop, so an empty Pop ends the loop too.
    while (epList.Count() > epRetainCount.load()) {
        void* handle = epList.Pop();
        if (!handle)
            break;
        closeEvent(static_cast<TqxEventHandle>(handle));
    }
}

TqxEventPool* qxEventPool() {
    SyncUnitAccess::Start();
    return SyncUnitAccess::pool.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------

int32_t TqxManualEvent::_AddRef() {
    return meRefCount.fetch_add(1) + 1;
}

int32_t TqxManualEvent::_Release() {
    const int32_t count = meRefCount.fetch_sub(1) - 1;
    if (count != 0)
        return count;
    uint32_t free = 0;
    // Only the release that turns the mark from 0 to 1 goes on to cache or destroy the object.
    if (!meCached.compare_exchange_strong(free, 1))
        return 0;
    TqxListHead* cache = SyncUnitAccess::Cache();
    // A push result of 0 means the cache did not take the event. After a successful push another
    // thread may already own it, so nothing in it is touched again.
    if (!cache || qxCountedListPush(*cache, &meNext.entry, kCacheSize) == 0)
        Destroy(this);
    return 0;
}

void TqxManualEvent::BeforeDestruction() {
    if (meRefCount.load() != 0)
        qxRaiseInvalidPointer();
}

void TqxManualEvent::Destroy(TqxManualEvent* event) {
    event->BeforeDestruction();
    delete event;
}

void TqxManualEvent::Wait() {
    // Holds a reference for the length of the wait, so the event is not cached, reset or deleted
    // under the waiter when others release theirs.
    IqxManualEventRef keep(this);
    meEvent.Wait(qxpInfinite);
}

uint32_t TqxManualEvent::CacheCount() {
    TqxListHead* cache = SyncUnitAccess::Cache();
    return cache ? qxCountedListCount(*cache) : 0;
}

IqxManualEventRef qxGetManualEvent() {
    TqxListHead* cache = SyncUnitAccess::Cache();
    TqxManualEvent* e = nullptr;
    if (cache) {
        std::lock_guard turn(SyncUnitAccess::cachePop);
        e = TqxManualEvent::OfLink(qxCountedListPop(*cache, 0));
    }
    if (e) {
        // Reset before anyone else can hold it, because it may have been cached while set.
        // Clearing the mark lets its next last release cache it again, and the reference made
        // below raises the count from 0 to 1.
        e->meEvent.Reset();
        e->meCached.store(0);
    } else {
        e = new TqxManualEvent;
    }
    return IqxManualEventRef(e);
}

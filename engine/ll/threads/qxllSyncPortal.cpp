#include "engine/ll/threads/qxllSyncPortal.h"

#include <memory>
#include <new>
#include <thread>

#include "engine/ll/errors/qxllAssert.h"

namespace {

constexpr int32_t kFree = TqxInternalReadWritePortal::kFree;

// The pool of thread-state entries, shared by every portal.
const TqxMemoryPool& statePool() {
    static const TqxMemoryPool pool = qxGetMemoryPool(sizeof(TqxThreadState));
    return pool;
}

} // namespace

// ---------------------------------------------------------------------------

TqxThreadStates::~TqxThreadStates() {
    for (auto& bucket : tlcHashTable) {
        TqxThreadState* entry = bucket.exchange(nullptr);
        while (entry) {
            TqxThreadState* next = entry->tsNext.load(std::memory_order_relaxed);
            statePool().DisposeDirect(entry);
            entry = next;
        }
    }
}

int TqxThreadStates::BucketOf(uint32_t threadId) {
    return static_cast<int>((threadId ^ threadId >> 8 ^ threadId >> 16 ^ threadId >> 24) & 0xF);
}

TqxThreadState* TqxThreadStates::Acquire(uint32_t threadId) {
    std::atomic<TqxThreadState*>& bucket = tlcHashTable[BucketOf(threadId)];
    for (TqxThreadState* e = bucket.load(std::memory_order_acquire); e;
         e = e->tsNext.load(std::memory_order_acquire))
        if (e->tsID.load(std::memory_order_acquire) == threadId)
            return e;

    TqxThreadState* entry = nullptr;
    for (TqxThreadState* e = bucket.load(std::memory_order_acquire); e;
         e = e->tsNext.load(std::memory_order_acquire))
        if (e->tsInUse.exchange(-1) != -1) {
            entry = e;
            break;
        }
    if (!entry) {
        entry = new (statePool().Alloc()) TqxThreadState{{nullptr}, {-1}, 0, {0}};
        // A walk that reaches the entry before its link is set keeps reading
        // the same entry until it is.
        entry->tsNext.store(entry, std::memory_order_relaxed);
        TqxThreadState* old = bucket.exchange(entry);
        entry->tsNext.store(old, std::memory_order_release);
    }
    // The claim on tsInUse is exclusive, so nobody else writes tsID now: a
    // free entry must read 0.
    qxAssert(entry->tsID.load(std::memory_order_acquire) == 0);
    entry->tsID.store(threadId, std::memory_order_release);
    return entry;
}

void TqxThreadStates::Release(TqxThreadState* entry) {
    // Release stores: the next thread to claim the entry (an exchange on
    // tsInUse) sees tsID 0 and every write of the owner before.
    entry->tsID.store(0, std::memory_order_release);
    entry->tsInUse.store(0, std::memory_order_release);
}

bool TqxThreadStates::AllFreeBut(uint32_t threadId) const {
    for (const auto& bucket : tlcHashTable)
        for (TqxThreadState* e = bucket.load(std::memory_order_acquire); e;
             e = e->tsNext.load(std::memory_order_acquire))
            if (e->tsInUse.load(std::memory_order_acquire) != 0 &&
                e->tsID.load(std::memory_order_acquire) != threadId)
                return false;
    return true;
}

// ---------------------------------------------------------------------------

void TqxInternalReadWritePortal::Close() {
    BeginWrite();
    closing_ = true;
    // A thread that has just let us in may still be finishing its EndRead or
    // EndWrite (setting the events); it frees its thread-state entry last.
    const uint32_t self = qxpCurrentThreadId();
    while (!rwpThreadStates.AllFreeBut(self))
        std::this_thread::yield();
}

void TqxInternalReadWritePortal::BeforeDestruction() {
    if (!closing_)
        Close();
}

TqxInternalReadWritePortal::~TqxInternalReadWritePortal() {
    // Getting the thread's entry is the only part of Close that can fail (out
    // of memory); a destructor cannot report it, and the portal then goes as
    // it is.
    if (!closing_) {
        try {
            Close();
        } catch (...) {
        }
    }
}

TqxThreadState* TqxInternalReadWritePortal::BeginRead() {
    const uint32_t self = qxpCurrentThreadId();
    TqxThreadState* entry = rwpThreadStates.Acquire(self);
    if (++entry->tsCount >= 2 || rwpWriterID.load(std::memory_order_acquire) == self)
        return entry;
    rwpReadEvent.Wait(qxpInfinite);
    for (;;) {
        if (rwpPortal.fetch_sub(1) - 1 > 0)
            return entry;
        // A writer holds the portal or is trying to get in: step back.
        if (rwpPortal.fetch_add(1) + 1 == kFree)
            rwpWriteEvent.Set();
        std::this_thread::yield();
        rwpReadEvent.Wait(qxpInfinite);
    }
}

void TqxInternalReadWritePortal::EndRead() {
    EndRead(rwpThreadStates.Acquire(qxpCurrentThreadId()));
}

void TqxInternalReadWritePortal::EndRead(TqxThreadState* aEntry) {
    const uint32_t self = qxpCurrentThreadId();
    qxAssert(aEntry->tsID.load(std::memory_order_relaxed) == self);
    if (--aEntry->tsCount != 0)
        return;
    if (rwpWriterID.load(std::memory_order_acquire) != self) {
        const int32_t r = rwpPortal.fetch_add(1) + 1;
        // The last reader left a free portal, or left while writers wait.
        if (r == kFree || (r <= 0 && r % kFree == 0))
            rwpWriteEvent.Set();
    }
    // Last: a writer let in above waits for it before destroying the portal.
    TqxThreadStates::Release(aEntry);
}

bool TqxInternalReadWritePortal::BeginWrite() {
    const uint32_t self = qxpCurrentThreadId();
    if (rwpWriterID.load(std::memory_order_acquire) == self) {
        ++rwpWriterCount;
        return true;
    }
    rwpReadEvent.Reset();
    const uint32_t generation = rwpGeneration.load();
    TqxThreadState* entry = rwpThreadStates.Acquire(self);
    const bool reads = entry->tsCount > 0;
    if (reads)
        rwpPortal.fetch_add(1);
    for (;;) {
        if (rwpPortal.fetch_add(-kFree) == kFree)
            break;
        // Others are inside; unless only our own subtraction was there, wait
        // for a leaving reader or writer.
        if (rwpPortal.fetch_add(kFree) != 0)
            rwpWriteEvent.Wait(qxpInfinite);
    }
    rwpReadEvent.Reset();
    if (reads)
        rwpPortal.fetch_sub(1);
    rwpWriterID.store(self, std::memory_order_release);
    const uint32_t granted = rwpGeneration.fetch_add(1) + 1;
    ++rwpWriterCount;
    return granted == generation + 1;
}

void TqxInternalReadWritePortal::EndWrite() {
    const uint32_t self = qxpCurrentThreadId();
    qxAssert(rwpWriterID.load(std::memory_order_acquire) == self);
    TqxThreadState* entry = rwpThreadStates.Acquire(self);
    if (--rwpWriterCount == 0) {
        rwpWriterID.store(0, std::memory_order_release);
        rwpPortal.fetch_add(kFree);
        rwpWriteEvent.Set();
        rwpReadEvent.Set();
    }
    if (entry->tsCount == 0)
        TqxThreadStates::Release(entry);
}

template <bool Write>
void TqxInternalReadWritePortal::CreateAndEnter(std::atomic<TqxInternalReadWritePortal*>& aPortal) {
    auto enter = [](TqxInternalReadWritePortal* p) {
        if constexpr (Write)
            p->BeginWrite();
        else
            p->BeginRead();
    };
    if (!aPortal.load(std::memory_order_acquire)) {
        auto own = std::make_unique<TqxInternalReadWritePortal>();
        enter(own.get());
        TqxInternalReadWritePortal* expected = nullptr;
        if (aPortal.compare_exchange_strong(expected, own.get())) {
            own.release();
            return;
        }
        if constexpr (Write)
            own->EndWrite();
        else
            own->EndRead();
    }
    enter(aPortal.load(std::memory_order_acquire));
}

void TqxInternalReadWritePortal::CreateAndRead(std::atomic<TqxInternalReadWritePortal*>& aPortal) {
    CreateAndEnter<false>(aPortal);
}

void TqxInternalReadWritePortal::CreateAndWrite(std::atomic<TqxInternalReadWritePortal*>& aPortal) {
    CreateAndEnter<true>(aPortal);
}

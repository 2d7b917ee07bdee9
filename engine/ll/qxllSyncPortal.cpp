/*
 * Lets many threads read or one thread write, and lets a thread nest either or write while it
 * reads. The counter rwpPortal decides: it is kFree when nobody is inside, a reader takes 1 off
 * and a writer takes kFree off. Two events park the threads that cannot get in. A hash table holds
 * an entry per thread that counts its nested reads, so an inner read leaves the counter alone, and
 * rwpWriterID lets the writer pass its own lock.
 */
#include "engine/ll/qxllSyncPortal.h"

#include <memory>
#include <thread>

#include "engine/ll/qxllAssert.h"

namespace {

constexpr int32_t kFree = TqxInternalReadWritePortal::kFree;

} // namespace

// ---------------------------------------------------------------------------

TqxThreadStates::~TqxThreadStates() {
    for (auto& bucket : tlcHashTable) {
        TqxThreadState* entry = bucket.exchange(nullptr);
        while (entry) {
            TqxThreadState* next = entry->tsNext.load(std::memory_order_relaxed);
            delete entry;
            entry = next;
        }
    }
}

int TqxThreadStates::BucketOf(uint32_t threadId) {
    // Folds the four bytes together and keeps the low 4 bits, giving 0 to 15: 0x1234 becomes
    // 0x1226 and lands in bucket 6.
    return static_cast<int>((threadId ^ threadId >> 8 ^ threadId >> 16 ^ threadId >> 24) & 0xF);
}

TqxThreadState* TqxThreadStates::Acquire(uint32_t threadId) {
    std::atomic<TqxThreadState*>& bucket = tlcHashTable[BucketOf(threadId)];
    for (TqxThreadState* e = bucket.load(std::memory_order_acquire); e;
         e = e->tsNext.load(std::memory_order_acquire))
        if (e->tsID.load(std::memory_order_acquire) == threadId)
            return e;

    // No entry carries this id, so take over a released one. The exchange lets a single thread
    // claim it: whoever reads back something other than -1 owns it.
    TqxThreadState* entry = nullptr;
    for (TqxThreadState* e = bucket.load(std::memory_order_acquire); e;
         e = e->tsNext.load(std::memory_order_acquire))
        if (e->tsInUse.exchange(-1) != -1) {
            entry = e;
            break;
        }
    if (!entry) {
        entry = new TqxThreadState{{nullptr}, {-1}, 0, {0}};
        // A walk that reaches the entry before its link is set keeps reading
        // the same entry until it is.
        entry->tsNext.store(entry, std::memory_order_relaxed);
        TqxThreadState* old = bucket.exchange(entry);
        entry->tsNext.store(old, std::memory_order_release);
    }
    uint32_t free = 0;
    entry->tsID.compare_exchange_strong(free, threadId);
    qxAssert(entry->tsID.load() == threadId);
    return entry;
}

void TqxThreadStates::Release(TqxThreadState* entry) {
    // The id must be 0 before the entry is offered again, since the next owner swaps its own id in
    // only over a 0.
    entry->tsID.exchange(0);
    entry->tsInUse.exchange(0);
}

// ---------------------------------------------------------------------------

TqxInternalReadWritePortal::~TqxInternalReadWritePortal() {
    // Waits for everyone inside to leave. Getting the thread's entry is the
    // only thing that can fail (out of memory) and a destructor cannot
    // report it; the portal then goes as it is.
    try {
        BeginWrite();
    } catch (...) {
    }
}

void TqxInternalReadWritePortal::BeginRead() {
    const uint32_t self = qxpCurrentThreadId();
    TqxThreadState* entry = rwpThreadStates.Acquire(self);
    // A nested read, or a read by the thread that is writing, is already covered and must not wait
    // on itself.
    if (++entry->tsCount >= 2 || rwpWriterID.load(std::memory_order_acquire) == self)
        return;
    rwpReadEvent.Wait(qxpInfinite);
    for (;;) {
        if (rwpPortal.fetch_sub(1) - 1 > 0)
            return;
        // A writer holds the portal or is trying to get in: step back.
        if (rwpPortal.fetch_add(1) + 1 == kFree)
            rwpWriteEvent.Set();
        std::this_thread::yield();
        rwpReadEvent.Wait(qxpInfinite);
    }
}

void TqxInternalReadWritePortal::EndRead() {
    const uint32_t self = qxpCurrentThreadId();
    TqxThreadState* entry = rwpThreadStates.Acquire(self);
    if (--entry->tsCount != 0)
        return;
    TqxThreadStates::Release(entry);
    if (rwpWriterID.load(std::memory_order_acquire) == self)
        return;
    // The counter is a multiple of kFree when no reader is counted: 0 means one writer has
    // subtracted from a free portal, -kFree means two have.
    const int32_t r = rwpPortal.fetch_add(1) + 1;
    // The last reader left a free portal, or left while writers wait.
    if (r == kFree || (r <= 0 && r % kFree == 0))
        rwpWriteEvent.Set();
}

bool TqxInternalReadWritePortal::BeginWrite() {
    const uint32_t self = qxpCurrentThreadId();
    if (rwpWriterID.load(std::memory_order_acquire) == self) {
        ++rwpWriterCount;
        return true;
    }
    rwpReadEvent.Reset();
    // Lets the result tell whether another writer came first: starting from 7, true means this
    // grant made it 8, false that it went further.
    const uint32_t generation = rwpGeneration.load();
    TqxThreadState* entry = rwpThreadStates.Acquire(self);
    // A thread that already reads gives its own unit back, or the counter could never reach kFree
    // for it. It takes the unit again once it is in.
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
        // The id is cleared while the portal is still held; later, this could wipe out the id of
        // the next writer. The events come last so that woken threads find the counter already
        // raised.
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
        // Entered before it is published, so no other thread can get in first. The loser of the
        // exchange leaves and deletes its own portal, then enters the winner's.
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

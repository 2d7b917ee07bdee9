#include "engine/sd/abstract/qxsdSimpleLock.h"

#include <chrono>
#include <thread>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/ll/threads/qxllTimeoutHooks.h"

namespace {

constexpr uint32_t kCleanupWait = 60000; // ms Failed(permanent, wait) waits for the clean-up

constexpr char16_t kPermanentlyFailedText[] = u"This session has been marked as permanently failed";
constexpr char16_t qxeTimedOutText[] = u"Processing cancelled";
constexpr char16_t kMaySucceededText[] =
    u"Processing cancelled. Operation may have partially or fully succeeded";

} // namespace

TqxSimpleLock::TqxSimpleLock(TqxFailedCleanup aFailedCleanup)
    : slFailedCleanup(std::move(aFailedCleanup)) {}

TqxSimpleLock::~TqxSimpleLock() {
    qxAssert(slLockingThread.load() == 0);
}

void TqxSimpleLock::RaiseFailed(uint32_t aThread) {
    if (slFailedPermanent.load())
        throw EqxBaseException(qxeInvalidHandle, kPermanentlyFailedText);
    // A failure belongs to the thread inside: another thread is refused with
    // qxeIllegalReentry below and leaves it for the holder's last Unlock to
    // report.
    if (slFailed.load()) {
        const uint32_t holder = slLockingThread.load();
        if ((holder == 0 || holder == aThread) && slFailed.exchange(false))
            throw EqxBaseException(qxeTimedOut, qxeTimedOutText);
    }
}

void TqxSimpleLock::RaiseReentered() {
    // The exception report names the session the thread was refused from.
    qxSetThreadActivity(&slExceptionHookInfo);
    EqxBaseException error(qxeIllegalReentry);
    qxSetThreadActivity(nullptr);
    throw error;
}

void TqxSimpleLock::TakeSpinlock() {
    int32_t expected = 0;
    while (!slFailedSpinlock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TqxSimpleLock::ReleaseSpinlock() {
    // Held by this thread: no other thread changes it until it is released.
    if (slFailedSpinlock.load(std::memory_order_relaxed) != 1)
        throw EqxBaseException(qxeIllegalReentry);
    slFailedSpinlock.store(0, std::memory_order_release);
}

void TqxSimpleLock::RunCleanupOnce() {
    if (slFailedCleanedup)
        return;
    slFailedCleanedup = true;
    try {
        if (slFailedCleanup)
            slFailedCleanup();
    } catch (...) {
    }
}

void TqxSimpleLock::Lock() {
    const uint32_t self = qxpCurrentThreadId();
    for (;;) {
        CheckFailed(self);
        uint32_t holder = 0;
        if (slLockingThread.compare_exchange_strong(holder, self)) {
            qxAssert(slLockCount.load() == 0);
            break;
        }
        if (holder == self) {
            qxAssert(slLockCount.load() > 0);
            break;
        }
        // A borrow is short and takes no lock a thread of the session may
        // hold while it asks for this one: waiting for it cannot close a
        // circle.
        if (slBorrower.load() == holder) {
            slLockingThread.wait(holder);
            continue;
        }
        // The borrow ended between the two reads.
        if (slLockingThread.load() != holder)
            continue;
        RaiseReentered();
    }
    // Only the holder changes the count: a plain store, no locked operation.
    // A failing thread reads it under the spinlock, which the first entry
    // takes after this store.
    const int32_t count = slLockCount.load(std::memory_order_relaxed);
    slLockCount.store(count + 1, std::memory_order_relaxed);
    if (count == 0) {
        std::atomic<bool>* cancelFlag = qxTimeoutHookCancelFlag();
        TakeSpinlock();
        slFailedFlag = cancelFlag;
        // The flag changes hands under the spinlock, which orders it.
        if (cancelFlag) {
            slFailedOrg = cancelFlag->load();
            cancelFlag->store(slFailed.load(), std::memory_order_release);
        }
        ReleaseSpinlock();
        // A failure that came in while the thread entered. The entry is taken
        // back before the refusal is raised, so that the lock does not stay
        // with a thread that was told it did not get it.
        try {
            CheckFailed(self);
        } catch (...) {
            slLockCount.store(0, std::memory_order_relaxed);
            LeaveLast(self, nullptr);
            throw;
        }
    }
    qxSetThreadActivity(&slExceptionHookInfo);
}

void TqxSimpleLock::Unlock(uint32_t& aResult) {
    // Only the holder changes the holder: reading it tells whether this
    // thread holds the lock.
    const uint32_t self = qxpCurrentThreadId();
    if (slLockingThread.load() != self)
        throw EqxBaseException(qxeIllegalReentry);
    const int32_t count = slLockCount.load(std::memory_order_relaxed) - 1;
    slLockCount.store(count, std::memory_order_relaxed);
    if (count > 0)
        return;
    LeaveLast(self, &aResult);
}

void TqxSimpleLock::LeaveLast(uint32_t aThread, uint32_t* aResult) {
    TakeSpinlock();
    if (slFailedFlag) {
        slFailedFlag->store(slFailedOrg, std::memory_order_release);
        slFailedFlag = nullptr;
    }
    // The clean-up may free the objects whose references keep this lock:
    // the lock keeps itself until it is left, so that the operations of
    // those objects need not hold a reference of their own around each call.
    bool keptAlive = false;
    if (slFailedPermanent.load() && !slFailedCleanedup) {
        _AddRef();
        keptAlive = true;
        RunCleanupOnce();
    } else if (slFailed.load() && slFailed.exchange(false)) {
        if (aResult && *aResult == 0)
            *aResult = EqxBaseException::qxSetMessage(qxeTimedOut, kMaySucceededText);
    }
    ReleaseSpinlock();
    // Only the holder changes the holder, and aThread holds the lock.
    qxAssert(slLockingThread.load(std::memory_order_relaxed) == aThread);
    (void)aThread;
    slLockingThread.store(0, std::memory_order_release);
    qxSetThreadActivity(nullptr);
    if (keptAlive)
        _Release();
}

void TqxSimpleLock::Failed(bool aPermanent, bool aWait) {
    if (aPermanent)
        slFailedPermanent.store(true);
    // A permanent failure always goes on: an earlier plain failure must not
    // keep the clean-up of an idle session from running.
    if (!slFailed.load() || aPermanent) {
        TakeSpinlock();
        slFailed.store(true);
        if (slFailedFlag)
            slFailedFlag->store(true);
        if (slFailedPermanent.load() && slLockCount.load() == 0)
            RunCleanupOnce();
        ReleaseSpinlock();
    }
    if (aPermanent && aWait)
        slFailedCleanupDone.Wait(kCleanupWait);
}

bool TqxSimpleLock::TryBorrow() {
    const uint32_t self = qxpCurrentThreadId();
    if (slLockingThread.load() == self) {
        // Only the holder changes the count. At 0 the holder's last leave
        // is running the clean-up of a failed session, under the spinlock:
        // nobody else is inside, and nothing may be entered.
        const int32_t count = slLockCount.load(std::memory_order_relaxed);
        if (count == 0)
            return false;
        slLockCount.store(count + 1, std::memory_order_relaxed);
        return true;
    }
    if (slFailedPermanent.load())
        return false;
    uint32_t none = 0;
    if (!slBorrower.compare_exchange_strong(none, self))
        return false;
    uint32_t holder = 0;
    if (!slLockingThread.compare_exchange_strong(holder, self)) {
        slBorrower.store(0);
        slBorrower.notify_all();
        return false;
    }
    qxAssert(slLockCount.load() == 0);
    slLockCount.store(1, std::memory_order_relaxed);
    // A permanent failure that found the count still 0 ran the clean-up;
    // one that comes in later leaves it to EndBorrow. The spinlock orders
    // this look with Failed's.
    TakeSpinlock();
    const bool failed = slFailedPermanent.load();
    ReleaseSpinlock();
    if (failed) {
        EndBorrow();
        return false;
    }
    return true;
}

bool TqxSimpleLock::BorrowAfterBorrowers() {
    for (;;) {
        if (TryBorrow())
            return true;
        const uint32_t borrower = slBorrower.load();
        if (borrower == 0 || slFailedPermanent.load())
            return false;
        // Taken by another thread's borrow: wait until it ends.
        slBorrower.wait(borrower);
    }
}

void TqxSimpleLock::EndBorrow() {
    const uint32_t self = qxpCurrentThreadId();
    if (slLockingThread.load() != self)
        throw EqxBaseException(qxeIllegalReentry);
    const int32_t count = slLockCount.load(std::memory_order_relaxed) - 1;
    slLockCount.store(count, std::memory_order_relaxed);
    if (count > 0)
        return;
    qxAssert(slBorrower.load() == self);
    TakeSpinlock();
    bool keptAlive = false;
    if (slFailedPermanent.load() && !slFailedCleanedup) {
        _AddRef();
        keptAlive = true;
        RunCleanupOnce();
    }
    ReleaseSpinlock();
    slLockingThread.store(0, std::memory_order_release);
    slLockingThread.notify_all();
    slBorrower.store(0);
    slBorrower.notify_all();
    if (keptAlive)
        _Release();
}

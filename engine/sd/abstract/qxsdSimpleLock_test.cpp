#include "engine/sd/abstract/qxsdSimpleLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/ll/threads/qxllTimeoutHooks.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdSimpleLock_test {

constexpr uint32_t kGenerousWait = 10000; // ms

// An event one thread waits for and another sets.
struct TOneShot {
    TqxpEvent event{true, false};
    void Set() { event.Set(); }
    bool Wait() { return event.Wait(kGenerousWait) == qxpwSignalled; }
};

// Code and text of what aCall raises on a thread of its own.
std::pair<uint32_t, std::string> onOtherThread(const std::function<void()>& aCall) {
    std::pair<uint32_t, std::string> result;
    std::thread([&] { result = engineMessage(aCall); }).join();
    return result;
}

// Whether another thread can take (and leave) the lock.
bool freeForOthers(IqxSimpleLock& aLock) {
    return onOtherThread([&] {
               aLock.Lock();
               uint32_t result = 0;
               aLock.Unlock(result);
           }).first == 0;
}

// A lock whose clean-up counts its runs and reports itself done.
class SessionLock : public ::testing::Test {
protected:
    SessionLock()
        : lock(TqxInterfacedObject::Create<TqxSimpleLock>([this] {
              ++cleanups;
              lock->SetFailedCleanupDone();
          })),
          ref(lock) {}

    TqxSimpleLock* lock;
    IqxSimpleLockRef ref;
    std::atomic<int> cleanups{0};
};

TEST_F(SessionLock, ASecondThreadIsRefusedAtOnceWhileTheHolderReEnters) {
    const std::pair<uint32_t, std::string> refused{qxeIllegalReentry,
                                                   "System has been illegally re-entered."};
    TOneShot entered, reentered, leftOnce, goReenter, goLeaveOnce, goLeaveLast;
    std::thread holder([&] {
        uint32_t result = 0;
        lock->Lock();
        entered.Set();
        ASSERT_TRUE(goReenter.Wait());
        lock->Lock();
        reentered.Set();
        ASSERT_TRUE(goLeaveOnce.Wait());
        lock->Unlock(result);
        leftOnce.Set();
        ASSERT_TRUE(goLeaveLast.Wait());
        lock->Unlock(result);
        EXPECT_EQ(result, 0u);
    });
    const auto tryLock = [&] { return engineMessage([&] { lock->Lock(); }); };

    ASSERT_TRUE(entered.Wait());
    EXPECT_EQ(tryLock(), refused);
    goReenter.Set();
    ASSERT_TRUE(reentered.Wait());
    EXPECT_EQ(lock->LockCount(), 2);
    EXPECT_EQ(tryLock(), refused);
    goLeaveOnce.Set();
    ASSERT_TRUE(leftOnce.Wait());
    EXPECT_EQ(tryLock(), refused) << "only the last leave frees the lock";
    goLeaveLast.Set();
    holder.join();
    EXPECT_TRUE(freeForOthers(*lock));
}

TEST_F(SessionLock, AFailureOfAnIdleSessionIsReportedOnceByTheNextEntry) {
    lock->Failed(false, false);
    EXPECT_EQ(engineMessage([&] { lock->Lock(); }),
              std::make_pair(qxeTimedOut, std::string("Processing cancelled")));
    EXPECT_TRUE(freeForOthers(*lock));
    EXPECT_EQ(cleanups, 0);
}

TEST_F(SessionLock, AFailureFromAnotherThreadCancelsTheHolder) {
    lock->Lock();
    std::atomic<bool>* cancelFlag = TimeoutCancelFlag();
    // Another thread fails the session; when it also tries to enter, it is
    // refused and leaves the failure to the holder.
    EXPECT_EQ(onOtherThread([&] {
                  lock->Failed(false, false);
                  lock->Lock();
              }).first,
              qxeIllegalReentry);
    EXPECT_TRUE(cancelFlag->load());
    EXPECT_EQ(engineMessage([] { TimeoutCheck(); }),
              std::make_pair(qxeTimedOut, std::string("Processing cancelled")));
    uint32_t result = 0;
    lock->Unlock(result);
    EXPECT_EQ(result, qxeTimedOut);
    EXPECT_EQ(engineMessage([] { throw EqxBaseException(qxeTimedOut); }).second,
              "Processing cancelled. Operation may have partially or fully succeeded");
    EXPECT_FALSE(cancelFlag->load()) << "the holder's own flag comes back";
    EXPECT_TRUE(freeForOthers(*lock));
}

TEST_F(SessionLock, APermanentFailureCleansUpOnceNobodyIsInside) {
    const std::pair<uint32_t, std::string> dead{
        qxeInvalidHandle, "This session has been marked as permanently failed"};

    // A busy session is cleaned up by the holder's last leave.
    lock->Lock();
    lock->Lock();
    onOtherThread([&] { lock->Failed(true, false); });
    EXPECT_EQ(cleanups, 0);
    uint32_t result = 0;
    lock->Unlock(result);
    EXPECT_EQ(cleanups, 0);
    lock->Unlock(result);
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(engineMessage([&] { lock->Lock(); }), dead);
    lock->Failed(true, true);
    EXPECT_EQ(cleanups, 1) << "once";
    EXPECT_TRUE(lock->IsFailedPermanent());
}

TEST_F(SessionLock, APermanentFailureOfAnIdleSessionCleansUpAtOnce) {
    struct Case {
        const char* name;
        bool failedBefore; // an earlier plain failure not yet reported
    };
    for (const Case& c : {Case{"fresh", false}, Case{"failed before", true}}) {
        SCOPED_TRACE(c.name);
        cleanups = 0;
        TqxSimpleLock* idle = TqxInterfacedObject::Create<TqxSimpleLock>([&] {
            ++cleanups;
            idle->SetFailedCleanupDone();
        });
        IqxSimpleLockRef idleRef(idle);
        if (c.failedBefore)
            idle->Failed(false, false);
        // Returns once the clean-up reported itself done, not after the
        // 60 s bound.
        idle->Failed(true, true);
        EXPECT_EQ(cleanups, 1);
        EXPECT_EQ(engineMessage([&] { idle->Lock(); }).first, qxeInvalidHandle);
    }
}

// The cancel-flag service, answering the thread's flag, but first failing the
// lock in gFailOnEntry once: a failure that arrives while a thread enters.
std::atomic<TqxSimpleLock*> gFailOnEntry{nullptr};
std::atomic<bool> gFailPermanently{false};
std::atomic<bool>* failWhileEntering() {
    if (TqxSimpleLock* lock = gFailOnEntry.exchange(nullptr))
        lock->Failed(gFailPermanently, false);
    return TimeoutCancelFlag();
}

TEST_F(SessionLock, AnEntryRefusedOnTheWayInLeavesTheLockFree) {
    struct Case {
        bool permanent;
        uint32_t code;
        int cleanups;
    };
    for (const Case& c : {Case{false, qxeTimedOut, 0}, Case{true, qxeInvalidHandle, 1}}) {
        SCOPED_TRACE(c.permanent ? "permanent" : "plain");
        cleanups = 0;
        TqxSimpleLock* entering = TqxInterfacedObject::Create<TqxSimpleLock>([&] {
            ++cleanups;
            entering->SetFailedCleanupDone();
        });
        IqxSimpleLockRef enteringRef(entering);
        gFailPermanently = c.permanent;
        gFailOnEntry = entering;
        qxSetTimeoutHooks(&TimeoutNestEnter, &TimeoutNestLeave, &failWhileEntering);
        const uint32_t code = engineMessage([&] { entering->Lock(); }).first;
        qxTimeoutHandlingStart();

        EXPECT_EQ(code, c.code);
        EXPECT_EQ(entering->LockingThread(), 0u);
        EXPECT_EQ(entering->LockCount(), 0);
        EXPECT_FALSE(TimeoutCancelFlag()->load());
        EXPECT_EQ(cleanups, c.cleanups);
        if (!c.permanent) {
            EXPECT_TRUE(freeForOthers(*entering));
        }
    }
}

// The session's clean-up frees the objects that hold the lock, and with them
// possibly its last reference, while the leaving thread is still inside the
// lock: the lock stays until it is left (the server's read operations use it
// through their object's reference, without one of their own).
TEST(SessionLockLife, ACleanUpThatDropsTheLastReferenceLeavesTheLockFirst) {
    for (const bool onTheWayIn : {false, true}) {
        SCOPED_TRACE(onTheWayIn ? "failed while entering" : "failed while inside");
        int cleanups = 0;
        IqxSimpleLockRef owner;
        TqxSimpleLock* lock = TqxInterfacedObject::Create<TqxSimpleLock>([&] {
            ++cleanups;
            owner.Reset();
        });
        owner = IqxSimpleLockRef(lock);
        if (onTheWayIn) {
            gFailPermanently = true;
            gFailOnEntry = lock;
            qxSetTimeoutHooks(&TimeoutNestEnter, &TimeoutNestLeave, &failWhileEntering);
            const uint32_t code = engineMessage([&] { lock->Lock(); }).first;
            qxTimeoutHandlingStart();
            EXPECT_EQ(code, qxeInvalidHandle);
        } else {
            lock->Lock();
            onOtherThread([&] { lock->Failed(true, false); });
            uint32_t result = 0;
            lock->Unlock(result);
        }
        EXPECT_EQ(cleanups, 1);
        EXPECT_FALSE(owner) << "the clean-up dropped the last reference";
        EXPECT_FALSE(TimeoutCancelFlag()->load());
    }
}

TEST_F(SessionLock, LeavingALockNotHeldIsRefused) {
    uint32_t result = 0;
    EXPECT_EQ(engineMessage([&] { lock->Unlock(result); }).first, qxeIllegalReentry);
    lock->Lock();
    EXPECT_EQ(onOtherThread([&] { lock->Unlock(result); }).first, qxeIllegalReentry);
    lock->Unlock(result);
    EXPECT_EQ(result, 0u);
}

// What another thread's borrow finds: taken only from an idle session (or
// by the thread inside, as one more entry), never from a dead one, and a
// failure waiting for the session stays for the session.
TEST_F(SessionLock, ABorrowIsTakenOnlyFromAnIdleSessionAndLeavesItsFailureThere) {
    // Idle: the borrower is inside until it ends the borrow.
    uint32_t borrower = 0;
    EXPECT_EQ(onOtherThread([&] {
                  ASSERT_TRUE(lock->TryBorrow());
                  borrower = lock->LockingThread();
                  EXPECT_EQ(lock->LockCount(), 1);
                  // Its own entries nest inside the borrow.
                  lock->Lock();
                  uint32_t result = 0;
                  lock->Unlock(result);
                  lock->EndBorrow();
              }).first,
              0u);
    EXPECT_NE(borrower, 0u);
    EXPECT_EQ(lock->LockingThread(), 0u);
    EXPECT_TRUE(freeForOthers(*lock));

    // Held: refused at once, nothing changed; the holder's own borrow is
    // one more entry.
    lock->Lock();
    bool borrowed = true;
    EXPECT_EQ(onOtherThread([&] { borrowed = lock->TryBorrow(); }).first, 0u);
    EXPECT_FALSE(borrowed);
    EXPECT_EQ(lock->LockCount(), 1);
    ASSERT_TRUE(lock->TryBorrow());
    EXPECT_EQ(lock->LockCount(), 2);
    lock->EndBorrow();
    EXPECT_EQ(lock->LockCount(), 1);
    uint32_t result = 0;
    lock->Unlock(result);
    EXPECT_EQ(result, 0u);

    // A failure of the idle session: borrowed and given back, it is still
    // the next entry's to report.
    lock->Failed(false, false);
    EXPECT_EQ(onOtherThread([&] {
                  ASSERT_TRUE(lock->TryBorrow());
                  lock->EndBorrow();
              }).first,
              0u);
    EXPECT_EQ(engineMessage([&] { lock->Lock(); }).first, qxeTimedOut);
    EXPECT_TRUE(freeForOthers(*lock));

    // A permanent failure that comes in during a borrow is cleaned up when
    // the borrow ends; after it no borrow is taken.
    EXPECT_EQ(onOtherThread([&] {
                  ASSERT_TRUE(lock->TryBorrow());
                  lock->Failed(true, false);
                  EXPECT_EQ(cleanups, 0);
                  lock->EndBorrow();
              }).first,
              0u);
    EXPECT_EQ(cleanups, 1);
    EXPECT_FALSE(lock->TryBorrow());
    EXPECT_FALSE(lock->BorrowAfterBorrowers());
    EXPECT_EQ(cleanups, 1);
}

// The session's own thread, asking for the lock while another thread's
// borrow holds it, waits for the borrow to end instead of being refused;
// so does a borrow made after borrowers.
TEST_F(SessionLock, TheSessionsThreadWaitsForABorrowInsteadOfBeingRefused) {
    struct Case {
        const char* name;
        bool asBorrow; // the waiter asks with BorrowAfterBorrowers, not Lock
    };
    for (const Case& c : {Case{"entry", false}, Case{"borrow after borrowers", true}}) {
        SCOPED_TRACE(c.name);
        TOneShot borrowed, asking;
        std::atomic<bool> borrowEnding{false};
        std::thread borrower([&] {
            ASSERT_TRUE(lock->TryBorrow());
            borrowed.Set();
            ASSERT_TRUE(asking.Wait());
            // Gives the waiter a chance to be inside its wait (the answer
            // does not depend on it).
            for (int i = 0; i < 1000; ++i)
                std::this_thread::yield();
            borrowEnding = true;
            lock->EndBorrow();
        });
        ASSERT_TRUE(borrowed.Wait());
        bool enteredAfterTheBorrow = false;
        const std::pair<uint32_t, std::string> answer = onOtherThread([&] {
            asking.Set();
            if (c.asBorrow) {
                ASSERT_TRUE(lock->BorrowAfterBorrowers());
                enteredAfterTheBorrow = borrowEnding.load();
                lock->EndBorrow();
            } else {
                lock->Lock();
                enteredAfterTheBorrow = borrowEnding.load();
                uint32_t result = 0;
                lock->Unlock(result);
            }
        });
        borrower.join();
        EXPECT_EQ(answer.first, 0u) << answer.second;
        EXPECT_TRUE(enteredAfterTheBorrow);
        EXPECT_TRUE(freeForOthers(*lock));
    }
}

} // namespace qxsdSimpleLock_test

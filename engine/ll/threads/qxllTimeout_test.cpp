/*
 * Tests deadlines, cancellation, idle turns, priority lowering and the hooks against a clock that
 * the tests move by hand, so no test has to sleep until a deadline passes. The fixture installs
 * that clock before a test and removes it afterwards. The bodies run on threads of their own,
 * because the state under test is thread-local and would otherwise carry over from one test to the
 * next. The tick source, the hooks and the activity switch belong to the whole process, so a test
 * that changes them puts them back.
 */
#include "engine/ll/threads/qxllTimeout.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/threads/qxllTimeoutHooks.h"
#include "platform/threads/qxpThreads.h"

namespace qxllTimeout_test {

// Time that moves only when a test moves it.
std::atomic<TqxTick> gNow{0};
TqxTick fakeNow() {
    return gNow.load();
}

class Timeout : public ::testing::Test {
protected:
    void SetUp() override {
        // A start well above 1000 means that the first check of a new thread, whose lastYield is
        // 0, already offers an idle turn.
        gNow = 1'000'000;
        qxSetTickSource(&fakeNow);
    }
    void TearDown() override { qxSetTickSource(nullptr); }

    // Runs body on a fresh thread, whose time-out record is new.
    template <class F>
    static void OnNewThread(F body) {
        // Joining before the return keeps the locals that a body captures by reference alive, and
        // lets the next test reset gNow with no thread still reading it. An exception that leaves
        // the body would end the process.
        std::thread(body).join();
    }
};

// The check's failure: qxeTimedOut with "Processing cancelled", or with no text of
// its own (kExpired: the message is the code's).
const std::u16string kExpired = u"(expired)";
std::u16string CheckFailure() {
    try {
        TimeoutCheck();
    } catch (const EqxServerException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeTimedOut);
        // Only the cancel path passes a text of its own, so an empty one means the deadline path.
        if (!e.GetErrorString().empty())
            return e.GetErrorString();
        EXPECT_NE(e.Message().find(u"The operation could not be completed in the allotted time."),
                  std::u16string::npos);
        return kExpired;
    }
    return u"(no failure)";
}

TEST_F(Timeout, NoDeadlineNeverExpiresEvenPastThirtyTwoBits) {
    OnNewThread([] {
        TimeoutSet(0, false);
        EXPECT_EQ(TimeoutDeadline(), qxNoDeadline);
        // The ticks lie on both sides of 2^32 - 1 and far past it, where arithmetic cut to 32 bits
        // would give itself away.
        for (TqxTick t : {TqxTick{1'000'000}, TqxTick{0xFFFFFFFF} - 5, TqxTick{0xFFFFFFFF},
                          TqxTick{0x1'0000'0005}, TqxTick{1} << 50}) {
            gNow = t;
            EXPECT_NO_THROW(TimeoutCheck()) << t;
            EXPECT_EQ(TimeoutRemaining(), 0u) << t;
        }
    });
}

TEST_F(Timeout, DeadlineAcrossThirtyTwoBitWrapKeepsItsTime) {
    OnNewThread([] {
        gNow = TqxTick{0xFFFFFFFF} - 50;
        TimeoutSet(100, false);
        EXPECT_EQ(TimeoutDeadline(), TqxTick{0xFFFFFFFF} + 50);
        gNow = TqxTick{0xFFFFFFFF} + 20; // the low word has wrapped
        EXPECT_EQ(TimeoutRemaining(), 30u);
        EXPECT_NO_THROW(TimeoutCheck());
        // 5 ms are left, under the 10 that a check needs, so it fails before the deadline itself.
        gNow = TqxTick{0xFFFFFFFF} + 45;
        EXPECT_EQ(CheckFailure(), kExpired);
    });
}

TEST_F(Timeout, LessThanTenMillisecondsLeftFailsTheCheck) {
    OnNewThread([] {
        TimeoutSet(5, false);
        EXPECT_EQ(TimeoutRemaining(), 5u);
        EXPECT_EQ(CheckFailure(), kExpired);
        // Exactly 10 ms left still passes; one tick later 9 are left and the check fails.
        TimeoutSet(10, false);
        EXPECT_NO_THROW(TimeoutCheck());
        gNow += 1;
        EXPECT_EQ(CheckFailure(), kExpired);
        gNow += 100;
        EXPECT_EQ(TimeoutRemaining(), 1u); // passed
    });
}

TEST_F(Timeout, ThreadThatNeverSetADeadlineHasNoneButFailsTheCheck) {
    OnNewThread([] {
        // A deadline of 0 reads as none to TimeoutRemaining, but to TimeoutCheck it is a tick that
        // has long passed.
        EXPECT_EQ(TimeoutDeadline(), 0u);
        EXPECT_EQ(TimeoutRemaining(), 0u);
        EXPECT_EQ(CheckFailure(), kExpired);
    });
}

TEST_F(Timeout, NestingKeepsTheOuterDeadlineUnlessForced) {
    OnNewThread([] {
        TimeoutSet(1000, false);
        const TqxTick outer = TimeoutDeadline();
        TimeoutNestEnter();
        TimeoutNestEnter();
        TimeoutSet(100, false);
        EXPECT_EQ(TimeoutDeadline(), outer);
        TimeoutNestLeave();
        // One leave brings the nesting from 2 to 1, which still shields the outer deadline.
        TimeoutSet(100, false);
        EXPECT_EQ(TimeoutDeadline(), outer);
        TimeoutSet(100, true);
        EXPECT_EQ(TimeoutDeadline(), gNow + 100);
        TimeoutNestLeave();
        TimeoutSet(200, false);
        EXPECT_EQ(TimeoutDeadline(), gNow + 200);
    });
}

TEST_F(Timeout, UnmatchedNestLeaveFailsAnAssertionAndStaysAtZero) {
    OnNewThread([] {
        // The assertion throws before the decrement, so the count does not drop to -1.
        EXPECT_THROW(TimeoutNestLeave(), EAssertionFailed);
        // Still at 0: a plain set takes effect.
        TimeoutSet(300, false);
        EXPECT_EQ(TimeoutDeadline(), gNow + 300);
    });
}

TEST_F(Timeout, CancelFlagSetFromAnotherThreadFailsTheNextCheckUntilCleared) {
    std::atomic<std::atomic<bool>*> flag{nullptr};
    TqxpEvent published(true, false), cancelled(true, false);
    std::thread worker([&] {
        TimeoutSet(0, false);
        // The address points into this thread's own storage. The worker waits on cancelled until
        // the main thread has written through it, so the storage still exists at that moment.
        flag = TimeoutCancelFlag();
        published.Set();
        ASSERT_EQ(cancelled.Wait(60000), qxpwSignalled);
        EXPECT_EQ(TimeoutRemaining(), 1u);
        EXPECT_EQ(CheckFailure(), u"Processing cancelled");
        // The second check fails as well because a check reads the flag without clearing it.
        EXPECT_EQ(CheckFailure(), u"Processing cancelled");
        TimeoutCancelFlag()->store(false);
        EXPECT_NO_THROW(TimeoutCheck());
    });
    ASSERT_EQ(published.Wait(60000), qxpwSignalled);
    flag.load()->store(true);
    cancelled.Set();
    worker.join();
}

TEST_F(Timeout, IdleCallbackIsOfferedATurnAboutOnceASecond) {
    OnNewThread([] {
        int turns = 0;
        qxSetThreadIdleCallback([](void* data) { ++*static_cast<int*>(data); }, &turns);
        TimeoutSet(0, false);
        TimeoutCheck(); // the first check offers a turn
        EXPECT_EQ(turns, 1);
        // 1000 ms after the last turn is not enough, since the comparison is strict; the turn
        // comes at 1001.
        gNow += 1000;
        TimeoutCheck();
        EXPECT_EQ(turns, 1);
        gNow += 1;
        TimeoutCheck();
        EXPECT_EQ(turns, 2);
        // Without a data word the routine is not called.
        qxSetThreadIdleCallback([](void*) { FAIL(); }, nullptr);
        gNow += 5000;
        TimeoutCheck();
    });
}

TEST_F(Timeout, LongOperationLowersPriorityAfterItsThresholdAndRestoresIt) {
    OnNewThread([] {
        qxpSetThreadPriority(1); // above normal: recorded even where the system refuses
        TimeoutSet(0, false);
        TimeoutLongOperationBegin(2000);
        TimeoutLongOperationBegin(500); // nested: arms nothing
        // The threshold is 1002000: at 1001999 nothing happens, at 1002001 the priority drops.
        gNow += 1999;
        TimeoutCheck();
        EXPECT_EQ(qxpThreadPriority(), 1);
        gNow += 2;
        TimeoutCheck();
        EXPECT_EQ(qxpThreadPriority(), 0);
        TimeoutLongOperationEnd(); // inner end restores nothing
        EXPECT_EQ(qxpThreadPriority(), 0);
        TimeoutLongOperationEnd();
        EXPECT_EQ(qxpThreadPriority(), 1);

        // Ended before the threshold: nothing was lowered, nothing restored.
        TimeoutLongOperationBegin(2000);
        gNow += 100;
        TimeoutCheck();
        TimeoutLongOperationEnd();
        EXPECT_EQ(qxpThreadPriority(), 1);

        // 0 and 4294967295 never lower.
        for (uint32_t ms : {0u, 0xFFFFFFFFu}) {
            TimeoutLongOperationBegin(ms);
            gNow += 10'000'000;
            TimeoutCheck();
            EXPECT_EQ(qxpThreadPriority(), 1);
            TimeoutLongOperationEnd();
        }

        // TimeoutRemaining lowers too when more than 1 ms is left.
        TimeoutSet(100000, false);
        TimeoutLongOperationBegin(10);
        gNow += 11;
        EXPECT_GT(TimeoutRemaining(), 1u);
        EXPECT_EQ(qxpThreadPriority(), 0);
        TimeoutLongOperationEnd();
        EXPECT_EQ(qxpThreadPriority(), 1);
    });
}

TEST_F(Timeout, HooksReachTheCallingThreadsStateAndFallBackToDefaults) {
    OnNewThread([] {
        EXPECT_EQ(qxTimeoutHookCancelFlag(), TimeoutCancelFlag());
        TimeoutSet(1000, false);
        const TqxTick outer = TimeoutDeadline();
        qxTimeoutHookNestEnter();
        TimeoutSet(5, false);
        EXPECT_EQ(TimeoutDeadline(), outer);
        qxTimeoutHookNestLeave();

        qxTimeoutHandlingEnd();
        EXPECT_EQ(qxTimeoutHookCancelFlag(), nullptr);
        qxTimeoutHookNestEnter(); // does nothing
        TimeoutSet(5, false);
        EXPECT_EQ(TimeoutDeadline(), gNow + 5);
        EXPECT_NO_THROW(qxTimeoutHookNestLeave());
        // The hooks are shared by the process, so they go back in for whatever runs next.
        qxTimeoutHandlingStart();
        EXPECT_EQ(qxTimeoutHookCancelFlag(), TimeoutCancelFlag());
    });
}

TEST_F(Timeout, ActivityRecordIsKeptOnlyWhileTrackingIsOn) {
    OnNewThread([] {
        // The address is only stored and compared, not read through, so it needs no object behind
        // it.
        auto* record = reinterpret_cast<TqxThreadActivity*>(uintptr_t{0x10});
        qxSetThreadActivity(record);
        EXPECT_EQ(qxGetThreadActivity(), nullptr);
        qxSetThreadActivityTracking(true);
        qxSetThreadActivity(record);
        EXPECT_EQ(qxGetThreadActivity(), record);
        qxSetThreadActivityTracking(false);
    });
}

} // namespace qxllTimeout_test

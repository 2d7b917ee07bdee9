/*
 * Exercises the thread classes with small subclasses that write their steps to a shared Journal.
 * Tests wait for a number of entries instead of sleeping, then compare the whole sequence, usually
 * after the thread has been destroyed and so joined. They cover start-up failures, errors in the
 * work, parking, timer signals and delays, the order of destruction, and suspended starts. Each
 * Journal is declared before its thread, so it outlives the thread that writes to it.
 */
#include "engine/ll/threads/qxllThread.h"

#include <gtest/gtest.h>

#include <latch>
#include <vector>

#include "engine/ll/components/qxllClasses.h"

namespace qxllThread_test {

// Upper limit in ms for waits that normally return much sooner; only a failing test uses it up.
constexpr int64_t kGenerousMs = 60000;

// A record of events from several threads, with a wait for a given length.
class Journal {
public:
    void Add(std::string event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        cv_.notify_all();
    }
    // Returns at once when n entries are already there, and false when they have not come within
    // kGenerousMs.
    bool WaitForCount(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                            [&] { return events_.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can compare it while threads go on adding.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

struct StartupError : std::exception {
    const char* what() const noexcept override { return "start-up failed"; }
};
const StartupError* gThrownStartupError = nullptr;

// Fails in its start-up step; the other two overrides would leave an entry if the base class
// wrongly went on to them.
class FailingStartThread : public TqxInitThread {
public:
    FailingStartThread(Journal& j) : TqxInitThread(qxtpNormal), journal_(j) {}

protected:
    void DoBeforeExecute() override {
        journal_.Add("before");
        static StartupError error;
        gThrownStartupError = &error;
        throw error;
    }
    void InnerExecute() override { journal_.Add("inner"); }
    void DoAfterExecute() override { journal_.Add("after"); }

private:
    Journal& journal_;
};

TEST(EngineThread, MainThreadIsTheProcesssInitialThreadOnly) {
    // Relies on the test runner calling the test bodies on the process's initial thread.
    EXPECT_TRUE(qxIsMainThread());
    bool onOther = true;
    std::thread other([&] { onOther = qxIsMainThread(); });
    other.join();
    EXPECT_FALSE(onOther);
}

TEST(EngineThread, StartupFailureIsRaisedInTheCreatorAndTheWorkNeverRuns) {
    Journal journal;
    try {
        qxNewThread<FailingStartThread>(journal);
        ADD_FAILURE() << "the constructor must raise the start-up's exception";
    } catch (const StartupError& e) {
        EXPECT_STREQ(e.what(), "start-up failed");
    }
    // The sequence is final here: unwinding out of qxNewThread destroyed the thread object, which
    // joined its thread.
    EXPECT_EQ(journal.Events(), std::vector<std::string>{"before"});
}

TEST(EngineThread, StartupExceptionIsTheVeryObjectRaised) {
    class Raiser : public TqxInitThread {
    public:
        Raiser() : TqxInitThread(qxtpNormal) {}

    protected:
        // The code and text must survive the trip through the exception pointer that carries them
        // to the creating thread.
        void DoBeforeExecute() override { throw EqxThread(qxeTimedOut, u"Busy"); }
    };
    try {
        qxNewThread<Raiser>();
        ADD_FAILURE();
    } catch (const EqxThread& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeTimedOut);
        EXPECT_EQ(qxUtf16ToUtf8(e.GetErrorString()), "Busy");
    }
}

// Raises from its work after a good start-up, so that the clean-up step and the error's way to
// HandleException can both be seen.
class WorkThread : public TqxInitThread {
public:
    WorkThread(Journal& j) : TqxInitThread(qxtpBelowNormal), journal_(j) {}

protected:
    void DoBeforeExecute() override { journal_.Add("before"); }
    void InnerExecute() override {
        journal_.Add("inner");
        throw EqxThread(u"work failed");
    }
    void DoAfterExecute() override { journal_.Add("after"); }

private:
    Journal& journal_;
};

TEST(EngineThread, InitThreadRunsItsWorkAndHandsErrorsToHandleException) {
    Journal journal;
    auto thread = qxNewThread<WorkThread>(journal);
    EXPECT_TRUE(thread->WaitForEx(kGenerousMs)) << "an init thread is not parked";
    // "after" follows "inner" although the work raised: DoExecute calls DoAfterExecute before it
    // passes the exception on.
    EXPECT_EQ(journal.Events(), (std::vector<std::string>{"before", "inner", "after"}));
    EXPECT_TRUE(qxUtf16ToUtf8(thread->Name()).ends_with("::WorkThread")) << "named by its class";
    ASSERT_TRUE(thread->LastHandledException());
    EXPECT_THROW(std::rethrow_exception(thread->LastHandledException()), EqxThread);
    EXPECT_FALSE(thread->FatalException());
    EXPECT_EQ(thread->Priority(), qxtpBelowNormal);
}

// Journals on both sides of the base class's DoAfterExecute, which blocks until the owner releases
// it.
class ParkedThread : public TqxInternalWaitThread {
public:
    ParkedThread(Journal& j) : TqxInternalWaitThread(qxtpNormal), journal_(j) {}

protected:
    void InnerExecute() override { journal_.Add("work"); }
    void DoAfterExecute() override {
        journal_.Add("parking");
        TqxInternalWaitThread::DoAfterExecute();
        journal_.Add("released");
    }

private:
    Journal& journal_;
};

TEST(EngineThread, WaitThreadStaysParkedUntilItsOwnerDestroysIt) {
    Journal journal;
    auto thread = qxNewThread<ParkedThread>(journal);
    // Two entries mean the work is done and the thread is at, or just before, its block. Either
    // way it cannot end, because nothing has released it yet.
    ASSERT_TRUE(journal.WaitForCount(2));
    EXPECT_FALSE(thread->WaitForEx(0)) << "the parked thread has not ended";
    // Destruction releases the semaphore and joins. The release is counted, so it is not lost even
    // if it comes before the thread starts to wait.
    thread.reset();
    EXPECT_EQ(journal.Events(), (std::vector<std::string>{"work", "parking", "released"}));
}

// A timer whose run can be held open by a latch; a null gate lets it pass straight through. Its
// first run raises after writing "run-end", to show that the timer loop goes on after an error.
class GatedTimer : public TqxTimerThread {
public:
    GatedTimer(int32_t interval, Journal& j, std::latch* gate)
        : TqxTimerThread(interval, qxtpNormal), journal_(j), gate_(gate) {}

    int runs = 0;

protected:
    void DoTimer() override {
        ++runs;
        journal_.Add("run-begin");
        if (gate_)
            gate_->wait();
        journal_.Add("run-end");
        if (runs == 1)
            throw EqxThread(u"first run fails");
    }

private:
    Journal& journal_;
    std::latch* gate_;
};

TEST(EngineTimerThread, IntervalZeroRunsOnlyWhenSignalledAndSurvivesErrors) {
    Journal journal;
    auto timer = qxNewThread<GatedTimer>(0, journal, nullptr);
    for (size_t n = 1; n <= 3; ++n) {
        timer->Signal();
        // Each run writes two entries, so the second round waits for 4. Waiting before the next
        // signal matters because signals set one flag, and two in quick succession could merge
        // into a single run.
        ASSERT_TRUE(journal.WaitForCount(2 * n));
    }
    // The third run has begun by now, so the first run's exception, raised after its "run-end",
    // has certainly been stored.
    ASSERT_TRUE(timer->LastHandledException()) << "the first run's error was handled";
    timer.reset();
    EXPECT_EQ(journal.Events().size(), 6u) << "three signals, three runs, none of its own";
}

TEST(EngineTimerThread, DestroyingStopsInOrderAfterTheRunningWork) {
    Journal journal;
    std::latch gate(1);
    auto timer = qxNewThread<GatedTimer>(0, journal, &gate);
    std::thread::id endingThread;
    // Can be set on a running thread here because the handler is read only after the work loop
    // ends, which happens no earlier than the destruction below.
    timer->SetOnTerminate([&](TqxThread&) {
        endingThread = std::this_thread::get_id();
        journal.Add("terminate");
    });
    timer->Signal();
    // The run is now inside DoTimer and stays there until the gate opens.
    ASSERT_TRUE(journal.WaitForCount(1));

    std::thread destroyer([&] {
        journal.Add("destroy-called");
        timer.reset();
        journal.Add("destroyed");
    });
    // Opening the gate only after "destroy-called" is written fixes its place before "run-end".
    ASSERT_TRUE(journal.WaitForCount(2));
    gate.count_down();
    destroyer.join();
    EXPECT_EQ(journal.Events(), (std::vector<std::string>{"run-begin", "destroy-called", "run-end",
                                                          "terminate", "destroyed"}));
    // Reading the id needs no lock: the destroyer was joined, and it had itself joined the timer
    // thread that wrote it.
    EXPECT_NE(endingThread, std::this_thread::get_id());
    EXPECT_NE(endingThread, std::thread::id());
}

TEST(EngineTimerThread, AOneShotRunsWithinAnHourlyIntervalAndALaterCallReplacesIt) {
    Journal journal;
    auto timer = qxNewThread<TqxSimpleTimerThread>(
        3600000, qxtpNormal, [&](TqxSimpleTimerThread&) { journal.Add("tick"); });
    // Leaves the thread pausing for an hour, so the next call has to wake it and make it work out
    // a shorter pause, the smaller of 3600000 and about 5 ms.
    timer->SignalAfter(3600000);
    // Replaces the hour: the run comes long before the interval or the first delay.
    timer->SignalAfter(5);
    ASSERT_TRUE(journal.WaitForCount(1));
    // A delay of 0 is due at once; the first run cleared its own due time before the tick, so this
    // one is not lost.
    timer->SignalAfter(0);
    ASSERT_TRUE(journal.WaitForCount(2));
    timer.reset();
    EXPECT_EQ(journal.Events(), (std::vector<std::string>{"tick", "tick"}));
}

TEST(EngineTimerThread, DestroyingAPausingTimerDoesNotWaitForTheInterval) {
    Journal journal;
    // An hour: the test would time out if destruction waited for the pause.
    auto timer = qxNewThread<TqxSimpleTimerThread>(
        3600000, qxtpNormal, [&](TqxSimpleTimerThread&) { journal.Add("tick"); });
    timer->Signal();
    ASSERT_TRUE(journal.WaitForCount(1));
    timer.reset();
    // Destruction wakes the pause through the same event as a signal, but the loop checks the
    // terminated flag before running, so no second tick appears.
    EXPECT_EQ(journal.Events(), std::vector<std::string>{"tick"});
}

TEST(EngineTimerThread, RunsRepeatAtTheInterval) {
    Journal journal;
    auto timer = qxNewThread<TqxSimpleTimerThread>(
        1, qxtpNormal, [&](TqxSimpleTimerThread&) { journal.Add("tick"); });
    // No signal is sent, so these ticks come from the 1 ms pause running out.
    ASSERT_TRUE(journal.WaitForCount(3));
}

TEST(EngineThread, SuspendedThreadRunsFromStartAndForeignObjectsAreKept) {
    class Thrower : public TqxThread {
    public:
        Thrower() : TqxThread(true, qxtpNormal) {}

    protected:
        // An int is not a std::exception, so it bypasses HandleException and is kept as the fatal
        // exception.
        void DoExecute() override { throw 42; }
    };
    auto thread = qxNewThread<Thrower>();
    EXPECT_TRUE(thread->WaitForEx(0)) << "a thread never started counts as ended";
    thread->Start();
    thread->WaitFor();
    ASSERT_TRUE(thread->FatalException());
    EXPECT_THROW(std::rethrow_exception(thread->FatalException()), int);
}

TEST(EngineThread, ThreadPriorityNames) {
    qxRegisterThreadPriorityNames();
    const struct {
        const char16_t* name;
        int32_t value;
    } cases[] = {{u"IDLE", -15}, {u"LOWEST", -2},      {u"BELOW_NORMAL", -1},
                 {u"NORMAL", 0}, {u"ABOVE_NORMAL", 1}, {u"HIGHEST", 2}};
    for (const auto& c : cases) {
        // 99 is none of the priorities, so a lookup that leaves the value untouched fails the
        // comparison.
        int32_t value = 99;
        EXPECT_TRUE(qxIdentToInt(u"TqxThreadPriority", c.name, value));
        EXPECT_EQ(value, c.value);
        std::u16string ident;
        EXPECT_TRUE(qxIntToIdent(u"TqxThreadPriority", c.value, ident));
        EXPECT_EQ(ident, c.name);
    }
}

} // namespace qxllThread_test

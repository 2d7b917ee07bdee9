/*
 * Tests the background-thread base with latches instead of sleeps: a worker blocks inside Execute
 * while another thread destroys its object, which shows that destruction waits for running work. A
 * second test ends an idle flush thread that was never signalled.
 */
#include "engine/storage/buffers/qxllBackgroundThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "engine/storage/files/qxsrFileImplWin32.h"

namespace qxllBackgroundThread_test {

class GatedThread : public TqxBackgroundThread {
public:
    GatedThread(std::latch& aStarted, std::latch& aGate)
        : TqxBackgroundThread(0), started_(aStarted), gate_(aGate) {}

    std::thread::id initializedOn;
    std::atomic<int> runs{0};

protected:
    void Initialize() override { initializedOn = std::this_thread::get_id(); }
    void Execute() override {
        ++runs;
        started_.count_down();
        gate_.wait();
    }

private:
    std::latch& started_;
    std::latch& gate_;
};

TEST(BackgroundThread, InitializesFirstAndDestructionWaitsForTheRunningWorkAndJoins) {
    std::latch started(1);
    std::latch gate(1);
    auto thread = qxNewThread<GatedThread>(started, gate);
    EXPECT_EQ(thread->initializedOn, std::this_thread::get_id());
    // The class name, by default.
    EXPECT_TRUE(thread->Name().ends_with(u"GatedThread"));
    thread->Signal();
    // Execute has to be at its gate before destruction starts: a thread told to end before it took
    // the signal would end without running its work, and there would be nothing to wait for.
    started.wait();

    auto destroyed = std::async(std::launch::async, [&] { thread.reset(); });
    // Destruction cannot finish while the work runs.
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.count_down();
    destroyed.get();
    EXPECT_EQ(thread, nullptr);
}

TEST(BackgroundThread, TheFlushThreadIsNamedAndEndsWithoutRunningWhenIdle) {
    auto thread = qxNewThread<TqxFlushThread>();
    EXPECT_EQ(thread->Name(), u"FlushThread");
    EXPECT_EQ(thread->Interval(), 5000);
    thread.reset();
}

} // namespace qxllBackgroundThread_test

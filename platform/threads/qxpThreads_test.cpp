/*
 * Checks the thread helpers and the event class with real threads. The tests join the threads they
 * start before reading the final results, and it is the join that makes plain shared variables
 * readable. The event tests use an unlimited wait where a signal must arrive and a wait of 0 to
 * ask whether an event is still set.
 */
#include "platform/threads/qxpThreads.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qxpThreads_test {

TEST(PlatformThreads, ThreadIdsAreNonZeroAndDistinct) {
    const uint32_t mine = qxpCurrentThreadId();
    uint32_t other = 0;
    std::thread([&] { other = qxpCurrentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
    EXPECT_EQ(qxpCurrentThreadId(), mine);
}

TEST(PlatformThreads, PriorityIsRecordedPerThreadEvenWhenTheSystemRefusesToRaiseIt) {
    // Runs on a thread of its own: the record starts at 0 there, and the lowered scheduling
    // priority ends with that thread.
    std::thread([] {
        EXPECT_EQ(qxpThreadPriority(), 0);
        EXPECT_TRUE(qxpSetThreadPriority(-1)); // lowering is always allowed
        EXPECT_EQ(qxpThreadPriority(), -1);
        qxpSetThreadPriority(2); // may be refused by the system
        EXPECT_EQ(qxpThreadPriority(), 2);
        // A new thread starts from its own record, 0, although its creator last asked for 2.
        std::thread([] { EXPECT_EQ(qxpThreadPriority(), 0); }).join();
    }).join();
    const std::pair<int32_t, int> nice[] = {{-15, 19}, {-2, 10}, {-1, 5},  {0, 0},
                                            {1, -5},   {2, -10}, {15, -20}};
    for (auto [priority, value] : nice)
        EXPECT_EQ(qxpNiceOfPriority(priority), value) << priority;
}

TEST(PlatformEvents, AutoResetReleasesOneWaiterAndResetsItself) {
    TqxpEvent e(false, false);
    EXPECT_EQ(e.Wait(1), qxpwTimeout);
    e.Set();
    EXPECT_EQ(e.Wait(qxpInfinite), qxpwSignalled);
    EXPECT_FALSE(e.IsSignalled());
    EXPECT_EQ(e.Wait(0), qxpwTimeout);

    // Two waiters, two signals: each waiter takes exactly one.
    TqxpEvent done(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            ASSERT_EQ(e.Wait(qxpInfinite), qxpwSignalled);
            ++woken;
            done.Set();
        });
    e.Set();
    // The second Set must wait until one waiter has taken the first signal: setting an event that
    // is still set changes nothing, and one waiter would sleep for ever.
    ASSERT_EQ(done.Wait(60000), qxpwSignalled);
    e.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 2);
}

TEST(PlatformEvents, ManualResetReleasesEveryWaiterAndStaysSet) {
    TqxpEvent e(true, false);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { EXPECT_EQ(e.Wait(qxpInfinite), qxpwSignalled); });
    // Waiters that start only after this Set pass too, as nothing resets the event before the
    // joins.
    e.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_TRUE(e.IsSignalled());
    EXPECT_EQ(e.Wait(0), qxpwSignalled);
    e.Reset();
    EXPECT_EQ(e.Wait(0), qxpwTimeout);
    TqxpEvent initially(true, true);
    EXPECT_EQ(initially.Wait(0), qxpwSignalled);
}

} // namespace qxpThreads_test

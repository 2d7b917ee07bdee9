#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "engine/ll/threads/qxllLeafLock.h"

namespace qxllLeafLock_test {

// Threads changing two plain counters together under the lock, many times
// each: no change is lost and no thread ever sees the two apart.
TEST(LeafLock, ChangesUnderItAreNeitherLostNorSeenHalfDone) {
    constexpr int kThreads = 6, kEach = 20000;
    TqxLeafLock lock;
    long long first = 0, second = 0;
    int torn = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard<TqxLeafLock> hold(lock);
                if (first != second)
                    ++torn;
                ++first;
                ++second;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(first, kThreads * kEach);
    EXPECT_EQ(second, kThreads * kEach);
}

} // namespace qxllLeafLock_test

#include "engine/sql/front/qxsqlLockContainer.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "engine/ll/errors/qxllAssert.h"

TEST(SqlLockContainer, CountsUsesUnderItsPadlock) {
    IqxSqlLockContainerRef container = TqxSqlLockContainer::Create();
    EXPECT_EQ(container->UseCount(), 0);
    container->IncUse();
    container->IncUse();
    EXPECT_EQ(container->UseCount(), 2);
    container->DecUse();
    container->DecUse();
    EXPECT_EQ(container->UseCount(), 0);
    // Below zero is refused and the count stays.
    EXPECT_THROW(container->DecUse(), EAssertionFailed);
    EXPECT_EQ(container->UseCount(), 0);
    // The padlock is re-entrant for its holder.
    container->Lock();
    container->IncUse();
    container->UnLock();
    EXPECT_EQ(container->UseCount(), 1);
}

TEST(SqlLockContainer, DecUseWithoutAPadlockFailsItsAssertion) {
    IqxSqlLockContainerRef container = TqxSqlLockContainer::Create();
    EXPECT_THROW(container->DecUse(), EAssertionFailed);
}

// Many rounds of two threads starting together on a fresh container: one
// padlock is kept (the loser's is freed) and both uses count.
TEST(SqlLockContainer, TwoThreadsOnAFreshContainerShareOnePadlock) {
    for (int round = 0; round < 20; ++round) {
        IqxSqlLockContainerRef container = TqxSqlLockContainer::Create();
        std::barrier start(2);
        auto use = [&] {
            start.arrive_and_wait();
            container->IncUse();
        };
        std::thread a(use), b(use);
        a.join();
        b.join();
        ASSERT_EQ(container->UseCount(), 2);
        // Both uses went through the one padlock: two decrements succeed.
        container->DecUse();
        container->DecUse();
        ASSERT_EQ(container->UseCount(), 0);
    }
}

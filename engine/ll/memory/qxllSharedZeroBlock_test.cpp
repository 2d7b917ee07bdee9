/*
 * Checks that repeated calls give one block of zeros and that a write to it kills the process.
 */
#include "engine/ll/memory/qxllSharedZeroBlock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qxllSharedZeroBlock_test {

TEST(EngineSharedZeroBlock, IsOneBlockOfZerosThatAWriteCannotChange) {
    const uint8_t* block = qxSharedZeroBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qxSharedZeroBlock(), block);
    EXPECT_TRUE(
        std::all_of(block, block + qxSharedZeroBlockSize, [](uint8_t b) { return b == 0; }));
    // This style runs the death test in a freshly executed process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(*const_cast<volatile uint8_t*>(block + 100) = 1, "");
}

} // namespace qxllSharedZeroBlock_test

/*
 * Runs the bit routines over 40 bits, one whole 32-bit word and one byte more, so that both the
 * word and the byte paths are taken.
 */
#include "engine/ll/containers/qxllBits.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllBits, BitArrays) {
    uint32_t bits[2] = {};
    qxBitsSetAll(bits, 40);
    EXPECT_EQ(qxBitsFindFirstClear(bits, 40), -1);
    qxBitClear(bits, 33);
    EXPECT_EQ(qxBitsFindFirstClear(bits, 40), 33);
    EXPECT_FALSE(qxBitIsSet(bits, 33));
    // Clearing bit 33 must leave its neighbour in the same byte alone.
    EXPECT_TRUE(qxBitIsSet(bits, 32));
    qxBitsClearAll(bits, 40);
    EXPECT_EQ(bits[0], 0u);
    qxBitSet(bits, 5);
    EXPECT_EQ(bits[0], 32u);
    uint32_t target[2] = {1, 0};
    qxBitsOr(target, bits, 40);
    // 1 | 32 = 33.
    EXPECT_EQ(target[0], 33u);
}

/*
 * Checks the comparison functions at the edges of their ranges: sign, overflow, zero length, cut
 * lengths and Polish letters.
 */
#include "engine/ll/text/qxllCompare.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllCompare, ThreeWayComparisons) {
    EXPECT_EQ(qxCompareDWord(0xFFFFFFFFu, 1), 1);
    EXPECT_EQ(qxCompareInt(-1, 1), -1);
    // The difference of these limits does not fit in 64 bits, so a subtraction would fail here.
    EXPECT_EQ(qxCompareInt64(INT64_MIN, INT64_MAX), -1);
    const int64_t a = 5, b = 5;
    EXPECT_EQ(qxCompareInt64Ref(&a, &b), 0);
    EXPECT_EQ(qxCompareBytes("\x80", "\x7F", 1), 1);
    // With a count of zero the differing bytes are not looked at.
    EXPECT_EQ(qxCompareBytes("a", "b", 0), 0);
    EXPECT_EQ(qxCompareByteArrays({1, 2}, {1, 2, 0}), -1);
    // Equal in their first max bytes: equal, however long they are.
    const uint8_t s1[] = {5, 'a', 'b', 'c', 'd', 'e'};
    const uint8_t s2[] = {3, 'a', 'b', 'c'};
    EXPECT_EQ(qxCompareShortStr(s1, s2, 3), 0);
    // Cut to four bytes, the first string keeps "abcd" and is longer than "abc".
    EXPECT_EQ(qxCompareShortStr(s1, s2, 4), 1);
    const uint8_t s3[] = {3, 'A', 'B', 'C'};
    EXPECT_EQ(qxCompareShortStrI(s3, s2, 3), 0);
    EXPECT_LT(qxStrLCompW(u"abc", u"abd", 3), 0);
    // The limit of 10 exceeds both strings; the comparison has to stop at their terminating zeros.
    EXPECT_EQ(qxStrLICompW(u"ABC", u"abc", 10), 0);
    EXPECT_EQ(qxCompareStringLocale(u"ćma", u"dom"), -1);
    // Ignoring case must cover Ż as well, which the ASCII folding of qxStrLICompW does not.
    EXPECT_EQ(qxCompareStringLocaleI(u"Żaba", u"żaba"), 0);
    EXPECT_EQ(qxTextContains(u"abc", u"bc"), 0);
    EXPECT_EQ(qxTextContains(u"abc", u""), -1);
    EXPECT_EQ(qxTextContains(u"ab", u"abc"), -1);
}

/*
 * Pins the search functions' answers on short literals, mostly the seven-character "xxabcxx",
 * where each expected position can be counted by hand. The cases move from single positions to
 * comparisons at a fixed start and then to searches built on them, including refused ranges and
 * failed assertions.
 */
#include "engine/sql/expr/qxsqlTextSearch.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllAssert.h"

namespace qxsqlTextSearch_test {

TEST(SqlTextSearch, TextPosFindsTheFirstOccurrence) {
    EXPECT_EQ(qxSqlTextPos(u"", u"hello"), 1);
    EXPECT_EQ(qxSqlTextPos(u"", u""), 1);
    EXPECT_EQ(qxSqlTextPos(u"lo", u"hello"), 4);
    EXPECT_EQ(qxSqlTextPos(u"l", u"hello"), 3);
    EXPECT_EQ(qxSqlTextPos(u"x", u""), 0);
    EXPECT_EQ(qxSqlTextPos(u"hello!", u"hello"), 0);
    EXPECT_EQ(qxSqlTextPos(u"L", u"hello"), 0); // case-sensitive
    // Each of these letters is one code unit, so the first match, at index 3, is answered as 4.
    EXPECT_EQ(qxSqlTextPos(u"ź", u"gęśźź"), 4);
}

TEST(SqlTextSearch, SegmentsMatchExactlyOrWithWildcards) {
    const std::u16string_view text = u"xxabcxx";
    EXPECT_TRUE(qxSqlSegmentMatches(u"abc", 3, text, 2, 5));
    EXPECT_FALSE(qxSqlSegmentMatches(u"abc", 3, text, 1, 6));
    EXPECT_FALSE(qxSqlSegmentMatches(u"abc", 3, text, 2, 2)); // more than available
    EXPECT_FALSE(qxSqlSegmentMatches(u"xx", 2, text, 6, 9));  // past the text's end
    // An empty segment fits even at the very end, where start 7 plus count 0 equals the text's
    // size.
    EXPECT_TRUE(qxSqlSegmentMatches(u"", 0, text, 7, 0));
    EXPECT_TRUE(qxSqlSegmentMatchesWild(u"a?c", u" _ ", 3, 2, 5, text));
    // With no "_" in the mask, the "?" is compared literally with "b" and fails.
    EXPECT_FALSE(qxSqlSegmentMatchesWild(u"a?c", u"   ", 3, 2, 5, text));
    // An escaped "_" is a literal: no wildcard in the mask.
    EXPECT_TRUE(qxSqlSegmentMatchesWild(u"a_", u"  ", 2, 0, 2, u"a_"));
    EXPECT_FALSE(qxSqlSegmentMatchesWild(u"a_", u"  ", 2, 0, 2, u"ab"));
}

TEST(SqlTextSearch, FindSegmentAnswersThePositionAfterTheMatch) {
    const std::u16string_view text = u"xxabcxx";
    EXPECT_EQ(qxSqlFindSegmentWild(u"a?c", u" _ ", 3, text, 7, 0), 5);
    EXPECT_EQ(qxSqlFindSegment(u"abc", 3, text, 7, 0), 5);
    // Starting at 3 skips the match at 2, and only starts 3 and 4 leave room for three characters.
    EXPECT_EQ(qxSqlFindSegment(u"abc", 3, text, 7, 3), -1);
    EXPECT_EQ(qxSqlFindSegment(u"xx", 2, text, 7, 1), 7);
    EXPECT_EQ(qxSqlFindSegment(u"xx", 2, text, 7, 0), 2);
    EXPECT_EQ(qxSqlFindSegment(u"q", 1, text, 7, 0), -1);
    // Start 5 is the only one that fits, and the match ends at the text's end, 7.
    EXPECT_EQ(qxSqlFindSegmentWild(u"??", u"__", 2, text, 7, 5), 7);
    // Only the first aTextLength characters are searched.
    EXPECT_EQ(qxSqlFindSegment(u"cx", 2, text, 5, 0), -1);
    // Fewer characters left than the segment is long: the callers' check.
    EXPECT_THROW(qxSqlFindSegment(u"abc", 3, text, 7, 5), EAssertionFailed);
    // Here 9 - 0 leaves room for the segment, so it is the length beyond the text's 7 characters
    // that trips the assertion.
    EXPECT_THROW(qxSqlFindSegmentWild(u"abc", u"   ", 3, text, 9, 0), EAssertionFailed);
}

} // namespace qxsqlTextSearch_test

/*
 * Pins down the order that TqxCollation gives, mostly through literal expected results of -1, 0 or
 * 1. A locale and flags go to TqxCollation::Get, and the collation it returns then compares UTF-16
 * text, code page bytes or sort keys. Other tests check that equal requests share one object and
 * that several threads can use it at once. Polish is the main locale, with locale 0 as the
 * contrast for letters that Polish treats as separate.
 */
#include "engine/sd/text/qxsdCollation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

namespace qxsdCollation_test {

constexpr uint32_t kPolish = 0x0415;

int cmp(uint32_t aLocale, uint32_t aFlags, std::u16string_view a, std::u16string_view b) {
    return TqxCollation::Get(aLocale, aFlags).Compare(a, b);
}

TEST(Collation, PolishLettersSortAfterTheirBaseLetters) {
    std::vector<std::u16string> words = {u"ż", u"b", u"ł", u"z", u"ą", u"m", u"ź", u"a", u"l"};
    std::sort(words.begin(), words.end(),
              [](const auto& a, const auto& b) { return cmp(kPolish, 0, a, b) < 0; });
    EXPECT_EQ(words,
              (std::vector<std::u16string>{u"a", u"ą", u"b", u"l", u"ł", u"m", u"z", u"ź", u"ż"}));
    // Whole words: the letter decides before anything later in the word.
    EXPECT_LT(cmp(kPolish, 0, u"łza", u"mama"), 0);
    // Here l against ł decides at the first letter. Were ł just an l with an accent, the words
    // would tie up to y against a, and the result would be the opposite.
    EXPECT_LT(cmp(kPolish, 0, u"lzy", u"łza"), 0);
    EXPECT_GT(cmp(kPolish, 0, u"żaba", u"źrebię"), 0);
    // In the root order ź and ż are z with accents: the later letters decide.
    EXPECT_LT(cmp(kPolish, 0, u"źb", u"ża"), 0);
    // Both words start with a plain z at the primary level here, so b against a gives 1, while
    // Polish has already stopped at ź before ż.
    EXPECT_GT(cmp(0, 0, u"źb", u"ża"), 0);
}

TEST(Collation, FlagsOfTheComparison) {
    const struct {
        uint32_t locale, flags;
        const char16_t *a, *b;
        int expected;
    } cases[] = {
        // Case: lower before upper, equal when ignored.
        {kPolish, 0, u"ala", u"Ala", -1},
        {kPolish, qxNORM_IGNORECASE, u"ala", u"Ala", 0},
        {kPolish, qxNORM_IGNORECASE, u"Łódź", u"łódź", 0},
        {kPolish, qxNORM_IGNORECASE, u"ala", u"ąla", -1},
        // Non-space: accents go, case stays; Polish letters stay letters.
        {0, qxNORM_IGNORENONSPACE, u"resume", u"résumé", 0},
        {0, qxNORM_IGNORENONSPACE, u"resume", u"Résumé", -1},
        {0, qxNORM_IGNORENONSPACE | qxNORM_IGNORECASE, u"resume", u"Résumé", 0},
        {kPolish, qxNORM_IGNORENONSPACE, u"a", u"ą", -1},
        // Symbols and spaces.
        {kPolish, 0, u"co-op", u"coop", -1},
        {kPolish, qxNORM_IGNORESYMBOLS, u"co-op", u"coop", 0},
        {kPolish, qxNORM_IGNORESYMBOLS, u"a b.c", u"abc", 0},
        // Width and kana type: ignored together, case kept.
        {0, 0, u"\uFF21", u"A", 1},
        {0, qxNORM_IGNOREWIDTH, u"\uFF21", u"A", 0},
        {0, qxNORM_IGNOREWIDTH, u"\uFF41", u"A", -1},
        {0, qxNORM_IGNOREKANATYPE, u"\u3042", u"\u30A2", 0},
        {0, 0, u"\u3042", u"\u30A2", -1},
        // The string sort is the order ICU has anyway.
        {kPolish, qxSORT_STRINGSORT, u"co-op", u"coop", -1},
        {kPolish, qxSORT_STRINGSORT, u"-b", u"a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.a) + " / " + qxUtf16ToUtf8(c.b) + " flags " +
                     std::to_string(c.flags));
        EXPECT_EQ(cmp(c.locale, c.flags, c.a, c.b), c.expected);
        // The swapped call must give the exact negation, so a row expecting -1 demands 1 here, and
        // a row expecting 0 must be equal both ways.
        EXPECT_EQ(cmp(c.locale, c.flags, c.b, c.a), -c.expected);
    }
}

TEST(Collation, LocalesAndCollationsAreKept) {
    const TqxCollation& polish = TqxCollation::Get(kPolish, qxNORM_IGNORECASE);
    // Addresses are compared, not settings: the extra bit must not lead to a second object.
    // TqxCollationRanks::Get depends on this identity, since it keys its tables by the collation's
    // address.
    EXPECT_EQ(&polish, &TqxCollation::Get(kPolish, qxNORM_IGNORECASE | 0x10000000));
    // The default pseudo-locales are the project's default locale, not root.
    EXPECT_EQ(&TqxCollation::Get(0x0800, 0), &TqxCollation::Get(qxDefaultLocale(), 0));
    EXPECT_NE(&TqxCollation::Get(0, 0), &TqxCollation::Get(qxDefaultLocale(), 0));
    EXPECT_EQ(polish.Locale(), kPolish);
}

TEST(Collation, BytesOfACodePageCompareAsTheirText) {
    const TqxCollation& polish = TqxCollation::Get(kPolish, 0);
    const TqxCodePageInfo& cp1250 = qxCodePageInfo(1250);
    EXPECT_FALSE(qxIsMultiByteCodePage(1250));
    const std::string a = qxWideStringToString(u"łza", 1250),
                      b = qxWideStringToString(u"mama", 1250);
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    EXPECT_EQ(polish.CompareBytes(pa, a.size(), pb, b.size(), cp1250), -1);
    // The iterating comparison must agree with CompareBytes on the same bytes; the swapped pair
    // and a text against itself cover the other two results.
    EXPECT_EQ(polish.CompareBytesIterating(pa, a.size(), pb, b.size(), cp1250), -1);
    EXPECT_EQ(polish.CompareBytesIterating(pb, b.size(), pa, a.size(), cp1250), 1);
    EXPECT_EQ(polish.CompareBytesIterating(pa, a.size(), pa, a.size(), cp1250), 0);
    // Longer than the stack buffers.
    const std::string longA(2000, 'a');
    std::string longB(2000, 'a');
    // The texts differ in the last of 2000 bytes, so a comparison that cut them short would return
    // 0 instead of -1.
    longB.back() = 'b';
    EXPECT_EQ(polish.CompareBytes(reinterpret_cast<const uint8_t*>(longA.data()), longA.size(),
                                  reinterpret_cast<const uint8_t*>(longB.data()), longB.size(),
                                  cp1250),
              -1);

    // A multi-byte code page decodes through its converter.
    EXPECT_TRUE(qxIsMultiByteCodePage(932));
    // Each kana takes two bytes in this code page. The first text is the longer one, yet it sorts
    // first because its first character already decides.
    const std::string ka = qxWideStringToString(u"\u30AB\u30BF", 932);
    const std::string ki = qxWideStringToString(u"\u30AD", 932);
    EXPECT_EQ(TqxCollation::Get(0x0411, 0).CompareBytes(
                  reinterpret_cast<const uint8_t*>(ka.data()), ka.size(),
                  reinterpret_cast<const uint8_t*>(ki.data()), ki.size(), qxCodePageInfo(932)),
              -1);
    EXPECT_THROW(qxCodePageInfo(1), EqxBaseException);
}

TEST(Collation, SortKeysOrderAsComparisons) {
    const TqxCollation& polish = TqxCollation::Get(kPolish, 0);
    const TqxBytes a = polish.SortKey(u"łza"), b = polish.SortKey(u"mama"),
                   c = polish.SortKey(u"lis");
    // Together the two checks give lis, łza, mama: l before ł before m, the same order that
    // Compare gives for these letters.
    EXPECT_LT(a, b);
    EXPECT_LT(c, a);
}

TEST(Collation, ThreadsCompareWithTheirOwnCollators) {
    const TqxCollation& polish = TqxCollation::Get(kPolish, qxNORM_IGNORECASE);
    // The threads only count errors in this shared atomic, and the assertion runs once on the main
    // thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each round checks a case twin that must be equal and a pair that must give -1; a
            // round adds at most one error, even if both fail.
            for (int i = 0; i < 2000; ++i)
                if (polish.Compare(u"Źdźbło", u"źdźbło") != 0 || polish.Compare(u"ł", u"m") != -1)
                    ++wrong;
        });
    // Joining comes before the count is read, and also before polish and wrong, which the threads
    // hold by reference, go out of scope.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace qxsdCollation_test

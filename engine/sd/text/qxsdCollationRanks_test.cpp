#include "engine/sd/text/qxsdCollationRanks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/text/qxsdCollation.h"

namespace qxsdCollationRanks_test {

constexpr uint32_t kPolish = 0x0415;
constexpr uint32_t kCzech = 0x0405;

std::string cp1250(std::u16string_view aText) {
    return qxWideStringToString(aText, 1250);
}

std::string shown(const std::string& aText) {
    return qxUtf16ToUtf8(qxStringToWideString(aText, 1250));
}

const uint8_t* bytes(const std::string& aText) {
    return reinterpret_cast<const uint8_t*>(aText.data());
}

// Polish words made to meet at every level: shared stems, case and accent
// twins, symbols and spaces, controls, the bytes that expand (0x85 "…",
// 0x99 "™", 0xDF "ß"), the middle dot after L and l, Czech "ch", and now and
// then any byte at all.
std::vector<std::string> sampleWords(size_t aCount, uint32_t aSeed) {
    const std::u16string stems[] = {
        u"kot",    u"Kot",    u"kół",     u"koł", u"łza", u"lza", u"Łódź",  u"lodz",  u"żaba",
        u"źrebię", u"zaba",   u"Żaba",    u"ąb",  u"ab",  u"Ab",  u"śnieg", u"snieg", u"ćma",
        u"cma",    u"chata",  u"cha",     u"Ch",  u"ę",   u"e",   u"ń",     u"n",     u"ó",
        u"o",      u"straße", u"strasse", u"l·l", u"L·",  u"l",   u"co-op", u"coop",  u"co op"};
    const std::u16string pieces[] = {u"a", u"ą", u"A",    u"Ą",  u"e",  u"ę",  u"z",  u"ź", u"ż",
                                     u"Ż", u"l", u"ł",    u"Ł",  u"s",  u"ś",  u"o",  u"ó", u"c",
                                     u"h", u"-", u"'",    u" ",  u".",  u"…",  u"™",  u"ß", u"·",
                                     u"1", u"9", u"\x01", u"\t", u"ss", u"TM", u"..."};
    std::mt19937 random(aSeed);
    std::vector<std::string> words;
    while (words.size() < aCount) {
        std::string word;
        if (random() % 16 == 0) {
            // Any bytes of the code page.
            const size_t length = random() % 6;
            for (size_t i = 0; i < length; ++i)
                word += char(random() % 256);
        } else {
            std::u16string text = stems[random() % std::size(stems)];
            const size_t extra = random() % 4;
            for (size_t i = 0; i < extra; ++i)
                text += pieces[random() % std::size(pieces)];
            word = cp1250(text);
        }
        words.push_back(std::move(word));
    }
    return words;
}

TEST(CollationRanks, PolishRanksFollowTheAlphabetAndMarkTheBytesThatExpand) {
    const TqxCollationRanks& ranks =
        TqxCollationRanks::Get(TqxCollation::Get(kPolish, 0), qxCodePageInfo(1250));
    auto rank = [&](char16_t c) { return ranks.Rank(uint8_t(cp1250(std::u16string(1, c))[0])); };
    EXPECT_LT(rank(u'a'), rank(u'ą'));
    EXPECT_LT(rank(u'ą'), rank(u'b'));
    EXPECT_LT(rank(u'l') & TqxCollationRanks::kRankMask, rank(u'ł'));
    EXPECT_LT(rank(u'z'), rank(u'ź'));
    EXPECT_LT(rank(u'ź'), rank(u'ż'));
    // Case and accents of one letter share its primary weight.
    EXPECT_EQ(rank(u'ż'), rank(u'Ż'));
    EXPECT_EQ(rank(u'e'), rank(u'é'));
    EXPECT_EQ(ranks.Rank(0x01), 0);
    for (const uint8_t unsafe : {0x85, 0x99, 0xDF})
        EXPECT_GE(ranks.Rank(unsafe), TqxCollationRanks::kRankUnsafe) << int(unsafe);
    // The middle dot after L or l may contract; nothing else after L does.
    EXPECT_NE(rank(u'L') & TqxCollationRanks::kRankStarter, 0);
    EXPECT_TRUE(ranks.Continues('l', 0xB7));
    EXPECT_FALSE(ranks.Continues('l', 'a'));
    EXPECT_FALSE(ranks.Continues('a', 0xB7));

    const TqxCollationRanks& czech =
        TqxCollationRanks::Get(TqxCollation::Get(kCzech, 0), qxCodePageInfo(1250));
    EXPECT_TRUE(czech.Continues('c', 'h'));
    EXPECT_TRUE(czech.Continues('C', 'H'));
    EXPECT_FALSE(ranks.Continues('c', 'h'));
    // The same collation and code page give the same table.
    EXPECT_EQ(&ranks, &TqxCollationRanks::Get(TqxCollation::Get(kPolish, 0), qxCodePageInfo(1250)));
}

// Every ordered pair of the sample, under every flag the key fields use:
// the fast comparison must answer exactly as ICU does.
TEST(CollationRanks, EveryPairComparesAsTheExactComparison) {
    const struct {
        uint32_t locale;
        size_t words;
    } locales[] = {{kPolish, 700}, {kCzech, 250}, {0, 250}};
    const uint32_t flags[] = {0,
                              qxNORM_IGNORECASE,
                              qxNORM_IGNORENONSPACE,
                              qxNORM_IGNORENONSPACE | qxNORM_IGNORECASE,
                              qxNORM_IGNORESYMBOLS,
                              qxNORM_IGNORESYMBOLS | qxNORM_IGNORECASE,
                              qxNORM_IGNOREWIDTH,
                              qxSORT_STRINGSORT};
    const TqxCodePageInfo& cp = qxCodePageInfo(1250);
    for (const auto& locale : locales) {
        const std::vector<std::string> words = sampleWords(locale.words, locale.locale + 7);
        for (const uint32_t flag : flags) {
            SCOPED_TRACE(testing::Message() << "locale " << locale.locale << " flags " << flag);
            const TqxCollation& collation = TqxCollation::Get(locale.locale, flag);
            const TqxCollationRanks& ranks = TqxCollationRanks::Get(collation, cp);
            size_t mismatches = 0;
            for (const std::string& a : words) {
                for (const std::string& b : words) {
                    const int fast = ranks.Compare(bytes(a), a.size(), bytes(b), b.size());
                    const int exact =
                        collation.CompareBytes(bytes(a), a.size(), bytes(b), b.size(), cp);
                    if (fast != exact && ++mismatches <= 3)
                        ADD_FAILURE() << "\"" << shown(a) << "\" vs \"" << shown(b)
                                      << "\": " << fast << " instead of " << exact;
                }
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

TEST(CollationRanks, EdgesOfTheWalk) {
    const TqxCollation& polish = TqxCollation::Get(kPolish, qxNORM_IGNORESYMBOLS);
    const TqxCodePageInfo& cp = qxCodePageInfo(1250);
    const TqxCollationRanks& ranks = TqxCollationRanks::Get(polish, cp);
    const struct {
        std::u16string a, b;
    } cases[] = {
        {u"", u""},       {u"", u"a"},        {u"-", u""},     {u"a-", u"a"},
        {u"ab", u"a-b"},  {u"a", u"a\u2026"}, {u"L·a", u"La"}, {u"l", u"l·"},
        {u"ss", u"ß"},    {u"ssa", u"ßb"},    {u"TM", u"™"},   {u"straße", u"strasse"},
        {u"Ala", u"ala"}, {u"ala", u"ąla"},   {u"...", u"…"},  {u"zz", u"ź"},
    };
    for (const auto& c : cases) {
        const std::string a = cp1250(c.a), b = cp1250(c.b);
        SCOPED_TRACE(shown(a) + " / " + shown(b));
        EXPECT_EQ(ranks.Compare(bytes(a), a.size(), bytes(b), b.size()),
                  polish.CompareBytes(bytes(a), a.size(), bytes(b), b.size(), cp));
        EXPECT_EQ(ranks.Compare(bytes(b), b.size(), bytes(a), a.size()),
                  polish.CompareBytes(bytes(b), b.size(), bytes(a), a.size(), cp));
    }
}

// Texts whose primaries are equal and whose bytes differ only in case,
// accents or ignorables, under collations that may or may not find them
// equal, and with the contractions that make a byte stand for more than
// itself (the middle dot after L, Czech "ch").
TEST(CollationRanks, TwinsByteForByteCompareAsTheExactComparison) {
    const TqxCodePageInfo& cp = qxCodePageInfo(1250);
    const struct {
        uint32_t locale, flags;
    } collations[] = {
        {kPolish, qxNORM_IGNORECASE},
        {kPolish, 0},
        {kPolish, qxNORM_IGNORENONSPACE | qxNORM_IGNORECASE},
        {kPolish, qxNORM_IGNORESYMBOLS | qxNORM_IGNORECASE},
        {kCzech, qxNORM_IGNORECASE},
    };
    const struct {
        std::u16string a, b;
    } cases[] = {
        {u"Ab", u"ab"},       {u"ABC", u"abc"},     {u"ŻABA", u"żaba"}, {u"Łódź", u"łÓdŹ"},
        {u"Lodz", u"lodz"},   {u"L·a", u"l·a"},     {u"L·a", u"l·A"},   {u"Cha", u"cha"},
        {u"cH", u"ch"},       {u"a-b", u"a'b"},     {u"a-B", u"A b"},   {u"é", u"e"},
        {u"ą", u"a"},         {u"Straße", u"STRASSE"}, {u"a", u"A"}, {u"Ab1", u"aB1"},
    };
    for (const auto& collation : collations) {
        const TqxCollation& c = TqxCollation::Get(collation.locale, collation.flags);
        const TqxCollationRanks& ranks = TqxCollationRanks::Get(c, cp);
        for (const auto& pair : cases) {
            const std::string a = cp1250(pair.a), b = cp1250(pair.b);
            SCOPED_TRACE(testing::Message() << shown(a) << " / " << shown(b) << ", locale "
                                            << collation.locale << " flags " << collation.flags);
            EXPECT_EQ(ranks.Compare(bytes(a), a.size(), bytes(b), b.size()),
                      c.CompareBytes(bytes(a), a.size(), bytes(b), b.size(), cp));
            EXPECT_EQ(ranks.Compare(bytes(b), b.size(), bytes(a), a.size()),
                      c.CompareBytes(bytes(b), b.size(), bytes(a), a.size(), cp));
        }
    }
}

// Threads that meet a table first at the same time share one table and
// answer alike.
TEST(CollationRanks, ThreadsShareOneTable) {
    const TqxCollation& collation =
        TqxCollation::Get(kCzech, qxNORM_IGNORENONSPACE | qxNORM_IGNORESYMBOLS);
    const TqxCodePageInfo& cp = qxCodePageInfo(1250);
    const std::vector<std::string> words = sampleWords(60, 3);
    const TqxCollationRanks* seen[4] = {};
    size_t mismatches[4] = {};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            seen[t] = &TqxCollationRanks::Get(collation, cp);
            for (const std::string& a : words)
                for (const std::string& b : words)
                    if (seen[t]->Compare(bytes(a), a.size(), bytes(b), b.size()) !=
                        collation.CompareBytes(bytes(a), a.size(), bytes(b), b.size(), cp))
                        ++mismatches[t];
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(mismatches[t], 0u);
    }
}

} // namespace qxsdCollationRanks_test

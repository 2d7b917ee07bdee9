/*
 * Tests the category table in three ways: the built-in data is compared with what ICU answers at
 * run time and with fixed rows, the raw resource bytes are walked without the loader, and
 * hand-made records are loaded to probe refusal and replacement. The tests of built-in data use
 * the process-wide table, while those with hand-made records fill local tables, so neither kind
 * disturbs the other. TRecords builds the bytes and load feeds them in; expectedOf and bmpRangesOf
 * produce sets and ranges to compare.
 */
#include "engine/ll/text/qxllWideStringCategories.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"

namespace qxllWideStringCategories_test {

TqxCharacterCategories setOf(std::initializer_list<TqxCharacterCategory> aCategories) {
    TqxCharacterCategories set;
    for (TqxCharacterCategory c : aCategories)
        set.Include(c);
    return set;
}

// Compares the whole bit array, so a category too many counts as a difference just like a missing
// one.
bool sameSet(const TqxCharacterCategories& a, const TqxCharacterCategories& b) {
    return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0;
}

// What ICU answers for a code point, asked independently of the generator:
// the general category, the bidirectional class (B as the paragraph
// separator), a canonical decomposition, and assignment.
TqxCharacterCategories expectedOf(UChar32 c) {
    // Indexed by UCharCategory.
    static const int kGeneral[U_CHAR_CATEGORY_COUNT] = {-1, // U_UNASSIGNED
                                                        ccLetterUppercase,
                                                        ccLetterLowercase,
                                                        ccLetterTitlecase,
                                                        ccLetterModifier,
                                                        ccLetterOther,
                                                        ccMarkNonSpacing,
                                                        ccMarkEnclosing,
                                                        ccMarkSpacingCombining,
                                                        ccNumberDecimalDigit,
                                                        ccNumberLetter,
                                                        ccNumberOther,
                                                        ccSeparatorSpace,
                                                        ccSeparatorLine,
                                                        ccSeparatorParagraph,
                                                        ccOtherControl,
                                                        ccOtherFormat,
                                                        ccOtherPrivate,
                                                        ccOtherSurrogate,
                                                        ccPunctuationDash,
                                                        ccPunctuationOpen,
                                                        ccPunctuationClose,
                                                        ccPunctuationConnector,
                                                        ccPunctuationOther,
                                                        ccSymbolMath,
                                                        ccSymbolCurrency,
                                                        ccSymbolModifier,
                                                        ccSymbolOther,
                                                        ccPunctuationInitialQuote,
                                                        ccPunctuationFinalQuote};
    // Indexed by UCharDirection.
    static const int kBidi[U_CHAR_DIRECTION_COUNT] = {ccLeftToRight,
                                                      ccRightToLeft,
                                                      ccEuropeanNumber,
                                                      ccEuropeanNumberSeparator,
                                                      ccEuropeanNumberTerminator,
                                                      ccArabicNumber,
                                                      ccCommonNumberSeparator,
                                                      ccSeparatorParagraph,
                                                      ccSegmentSeparator,
                                                      ccWhiteSpace,
                                                      ccOtherNeutrals,
                                                      ccLeftToRightEmbedding,
                                                      ccLeftToRightOverride,
                                                      ccRightToLeftArabic,
                                                      ccRightToLeftEmbedding,
                                                      ccRightToLeftoverride,
                                                      ccPopDirectionalFormat,
                                                      -1 /* NSM */,
                                                      ccBoundaryNeutral,
                                                      -1,
                                                      -1,
                                                      -1,
                                                      -1 /* the isolates */};
    TqxCharacterCategories set;
    const int8_t general = u_charType(c);
    // Returns before the lookup because the entry for unassigned is -1, which is no category. It
    // also keeps the set empty although ICU gives unassigned code points a default bidirectional
    // class.
    if (general == U_UNASSIGNED)
        return set;
    set.Include(TqxCharacterCategory(kGeneral[general]));
    const int32_t bidi = u_getIntPropertyValue(c, UCHAR_BIDI_CLASS);
    // Classes marked -1, such as that of nonspacing marks, add nothing. A class may add a category
    // of the same name as a general one: U+000A is a control by general category and becomes a
    // paragraph separator here.
    if (kBidi[bidi] >= 0)
        set.Include(TqxCharacterCategory(kBidi[bidi]));
    // ICU functions do nothing when handed an error code that already holds a failure, so it has
    // to start as zero. The normalizer is a shared instance owned by ICU and must not be deleted.
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    icu::UnicodeString decomposition;
    // The call returns false for a character without a canonical decomposition, so its result
    // alone decides, and the decomposed text is not used.
    if (U_SUCCESS(err) && nfd->getRawDecomposition(c, decomposition))
        set.Include(ccComposed);
    set.Include(ccAssigned);
    return set;
}

// The code points of the Basic Multilingual Plane that have the category.
std::vector<TqxRange> bmpRangesOf(const TqxCharacterCategoryTable& aTable,
                                  TqxCharacterCategory aCategory) {
    // The ranges are rebuilt from the lookup pages, not taken from Ranges(), so a comparison with
    // them tests the pages themselves.
    std::vector<TqxRange> ranges;
    // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the
    // loop.
    for (int32_t c = 0; c <= 0xFFFF; ++c) {
        if (!aTable.CategoriesOf(char16_t(c)).Contains(aCategory))
            continue;
        // A character right after the last range extends it; otherwise it starts a new one. With
        // 0x1C, 0x1D, 0x1E and 0x85 the result is 0x1C-0x1E and 0x85. Ranges that touch therefore
        // come out joined, and expected rows must be written that way.
        if (!ranges.empty() && ranges.back().high == c - 1)
            ranges.back().high = c;
        else
            ranges.push_back({c, c});
    }
    return ranges;
}

// Ranges are compared as text because TqxRange has no equality operator, and a failed comparison
// then prints readable code points.
std::string rangesText(const std::vector<TqxRange>& aRanges) {
    std::string out;
    // The longest text, a space and two eight-digit values with a dash, takes 18 characters and a
    // terminator, so 32 bytes hold any range.
    char buffer[32];
    for (const TqxRange& r : aRanges) {
        if (r.low == r.high)
            std::snprintf(buffer, sizeof buffer, " %04X", unsigned(r.low));
        else
            std::snprintf(buffer, sizeof buffer, " %04X-%04X", unsigned(r.low), unsigned(r.high));
        out += buffer;
    }
    return out;
}

// Record bytes: ordinal, count, ranges.
struct TRecords {
    std::vector<uint8_t> bytes;

    // Writes the header alone. The count is not tied to the number of Range calls that follow,
    // which lets a test announce more ranges than it supplies. The ordinal is cut to one byte, so
    // it must lie within 0..255 to arrive unchanged.
    TRecords& Record(int aOrdinal, int32_t aCount) {
        bytes.push_back(uint8_t(aOrdinal));
        Int(aCount);
        return *this;
    }
    // The ends are written as given, without a check, so that reversed or out-of-range values
    // reach the loader.
    TRecords& Range(int32_t aLow, int32_t aHigh) {
        Int(aLow);
        Int(aHigh);
        return *this;
    }
    void Int(int32_t aValue) {
        // Lowest byte first, whatever the byte order of the machine: 0x41 becomes 41 00 00 00. The
        // cast to unsigned gives negative values a defined pattern, so -1 becomes FF FF FF FF.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(uint32_t(aValue) >> (8 * i)));
    }
};

// The bytes are taken by value because the stream needs a mutable pointer, and the parameter stays
// alive until the load is over. Errors from the loader pass through to the caller.
void load(TqxCharacterCategoryTable& aTable, std::vector<uint8_t> aBytes) {
    TqxStaticMemoryStream stream(aBytes.data(), int64_t(aBytes.size()));
    aTable.LoadFromStream(stream);
}

TEST(WideStringCategories, EdgeCases) {
    EXPECT_TRUE(qxCharInCategories(u'A', setOf({ccLetterUppercase})));
    EXPECT_FALSE(qxCharInCategories(u'A', setOf({ccLetterLowercase})));
    EXPECT_TRUE(qxCharInCategories(u' ', setOf({ccWhiteSpace})));
    // U+0105 is a lowercase letter, so one matching category out of the two asked for is enough.
    EXPECT_TRUE(qxCharInCategories(u'\u0105', setOf({ccLetterUppercase, ccLetterLowercase})));
    EXPECT_FALSE(qxCharInCategories(u'A', TqxCharacterCategories{}));
    // No character has a category of its own page when the page has no entries.
    EXPECT_FALSE(qxCharInCategories(u'\u0378', setOf({ccAssigned}))); // unassigned
}

TEST(WideStringCategories, EveryBmpCodePointAsIcuAnswers) {
    const TqxCharacterCategoryTable& table = qxCharacterCategoryTable();
    // The loop gives up after ten differing sets, so that a wholly wrong table doesn't flood the
    // report with up to 65536 failures.
    int mismatches = 0;
    // Surrogates are included: the table is asked about single code units, and ICU gives each of
    // them a general category of its own.
    for (UChar32 c = 0; c <= 0xFFFF && mismatches < 10; ++c) {
        const TqxCharacterCategories expected = expectedOf(c);
        const TqxCharacterCategories actual = table.CategoriesOf(char16_t(c));
        // Full equality is needed here, since the category test further down is satisfied by a
        // single common bit. Unassigned characters are left out of that second test because their
        // expected set is empty and can match nothing.
        if (!sameSet(expected, actual)) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << c;
        }
        // The category test agrees with the set.
        if (!qxCharInCategories(char16_t(c), expected) && u_charType(c) != U_UNASSIGNED)
            ADD_FAILURE() << "category test of U+" << std::hex << c;
    }
    // Nothing is unassigned by record, and the properties no record carries.
    for (TqxCharacterCategory none : {ccOtherUnassigned, ccNonBreaking, ccSymmetric, ccHexDigit,
                                      ccQuotationMark, ccMirroring, ccSpaceOther})
        EXPECT_TRUE(table.Ranges(none).empty()) << int(none);
}

TEST(WideStringCategories, TellingRows) {
    const TqxCharacterCategoryTable& table = qxCharacterCategoryTable();
    // The rows as the table always showed them, where Unicode 15 still has
    // them so. Unicode 15 changed three: U+200B (ZERO WIDTH SPACE) is a format
    // character now, no longer a space separator, and U+205F (MEDIUM
    // MATHEMATICAL SPACE) is one; U+202F is a common number separator, no
    // longer white space, and U+205F is; U+30FB and U+FF65 (katakana middle
    // dots) are other punctuation, no longer connectors, and U+2054 (INVERTED
    // UNDERTIE) is one.
    struct Row {
        TqxCharacterCategory category;
        std::vector<TqxRange> ranges;
    };
    // Each row lists the complete expected content within the Basic Multilingual Plane, so an
    // additional character fails the comparison as surely as a missing one. Neighbours must be
    // joined and ascending, as bmpRangesOf returns them.
    const Row rows[] = {
        {ccSeparatorSpace,
         {{0x0020, 0x0020},
          {0x00A0, 0x00A0},
          {0x1680, 0x1680},
          {0x2000, 0x200A},
          {0x202F, 0x202F},
          {0x205F, 0x205F},
          {0x3000, 0x3000}}},
        {ccSeparatorLine, {{0x2028, 0x2028}}},
        {ccSeparatorParagraph,
         {{0x000A, 0x000A},
          {0x000D, 0x000D},
          {0x001C, 0x001E},
          {0x0085, 0x0085},
          {0x2029, 0x2029}}},
        {ccOtherControl, {{0x0000, 0x001F}, {0x007F, 0x009F}}},
        {ccWhiteSpace,
         {{0x000C, 0x000C},
          {0x0020, 0x0020},
          {0x1680, 0x1680},
          {0x2000, 0x200A},
          {0x2028, 0x2028},
          {0x205F, 0x205F},
          {0x3000, 0x3000}}},
        {ccSegmentSeparator, {{0x0009, 0x0009}, {0x000B, 0x000B}, {0x001F, 0x001F}}},
        {ccPunctuationConnector,
         {{0x005F, 0x005F},
          {0x203F, 0x2040},
          {0x2054, 0x2054},
          {0xFE33, 0xFE34},
          {0xFE4D, 0xFE4F},
          {0xFF3F, 0xFF3F}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.category));
        EXPECT_EQ(rangesText(bmpRangesOf(table, row.category)), rangesText(row.ranges));
    }
    // The rows show that these characters are absent from their former categories; these lines
    // check that they are present in the new ones.
    EXPECT_TRUE(table.CategoriesOf(0x200B).Contains(ccOtherFormat));
    EXPECT_TRUE(table.CategoriesOf(0x202F).Contains(ccCommonNumberSeparator));
    EXPECT_TRUE(table.CategoriesOf(0x30FB).Contains(ccPunctuationOther));
}

TEST(WideStringCategories, BuiltInRecordsAreInCategoryOrderAndWhole) {
    // The resource read record by record: ascending, every range in order.
    const uint8_t* p = qxCategoriesResourceData;
    const uint8_t* end = p + qxCategoriesResourceSize;
    int previous = -1;
    size_t records = 0;
    while (p < end) {
        // A fatal assertion, because going on with fewer than five bytes would read past the
        // array.
        ASSERT_GE(end - p, 5);
        const int ordinal = p[0];
        // Strictly greater, so a category can't have two records. Starting from -1 lets ordinal 0
        // pass as the first.
        EXPECT_GT(ordinal, previous);
        previous = ordinal;
        int32_t count;
        std::memcpy(&count, p + 1, 4); // the build machine is little-endian, as the data
        p += 5;
        ASSERT_GE(end - p, int64_t(count) * 8);
        // With -2 the first range is checked as low > -1, which admits 0 and rejects negative
        // values.
        int32_t last = -2;
        for (int32_t i = 0; i < count; ++i, p += 8) {
            int32_t low, high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + 4, 4);
            // At least one code point must lie between two ranges: after a range ending at 0x5A,
            // the next may start at 0x5C but not at 0x5B, which would belong to the same range.
            EXPECT_GT(low, last + 1) << "ranges apart and ascending in " << ordinal;
            EXPECT_LE(low, high);
            last = high;
        }
        ++records;
    }
    // There are 55 ordinals, 0 to 54, and the seven categories that the ICU comparison expects to
    // be empty have no record: 55 - 7 = 48.
    EXPECT_EQ(records, 48u);
    // Supplementary planes are in the ranges, though not in the pages.
    const auto& upper = qxCharacterCategoryTable().Ranges(ccLetterUppercase);
    // Must be fatal, as back() on an empty vector is undefined. The ranges ascend, so the last one
    // has the highest code point.
    ASSERT_FALSE(upper.empty());
    EXPECT_GT(upper.back().high, 0xFFFF);
}

TEST(WideStringCategories, HandMadeRecords) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each entry breaks one rule of the loader. A count of 2 followed by one range claims 16 bytes
    // where 8 remain, and a header of three bytes is short of the needed five. The final entry
    // puts a valid record before the bad one, to show that the valid part isn't kept either.
    const Case refused[] = {
        {"ordinal 55", TRecords().Record(55, 1).Range(0x41, 0x41).bytes},
        {"ordinal 255", TRecords().Record(255, 0).bytes},
        {"a count past the end", TRecords().Record(0, 2).Range(0x41, 0x41).bytes},
        {"a huge count", TRecords().Record(0, 0x7FFFFFFF).Range(0x41, 0x41).bytes},
        {"a negative count", TRecords().Record(0, -1).Range(0x41, 0x41).bytes},
        {"low above high", TRecords().Record(0, 1).Range(0x5A, 0x41).bytes},
        {"a negative low", TRecords().Record(0, 1).Range(-1, 0x41).bytes},
        {"high past 0x10FFFF", TRecords().Record(0, 1).Range(0x41, 0x110000).bytes},
        {"a header cut short", {0, 1, 0}},
        {"a range cut short",
         [] {
             // Dropping the last byte leaves 7 of the 8 that one range needs, so the count check
             // refuses it before any range is read.
             auto b = TRecords().Record(0, 1).Range(0x41, 0x42).bytes;
             b.pop_back();
             return b;
         }()},
        {"a good record, then a bad one",
         TRecords().Record(1, 1).Range(0x61, 0x7A).Record(60, 0).bytes},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        TqxCharacterCategoryTable table;
        // Each case starts from a fresh table with A to Z in it, so that there is earlier content
        // which the refusal must preserve.
        load(table, TRecords().Record(ccLetterUppercase, 1).Range(0x41, 0x5A).bytes);
        try {
            load(table, c.bytes);
            // Reached when no exception came. ADD_FAILURE records the failure without throwing, so
            // the checks below still run.
            ADD_FAILURE() << "accepted";
        } catch (const EqxCharacterCategoriesException& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeIncompatibleStream);
        }
        // Nothing of the refused data is in the table.
        EXPECT_TRUE(table.CharInCategories(u'B', setOf({ccLetterUppercase})));
        EXPECT_EQ(table.Ranges(ccLetterUppercase).size(), 1u);
        EXPECT_TRUE(table.Ranges(ccLetterLowercase).empty());
        // A to Z all lie on page 0x00, hence one page.
        EXPECT_EQ(table.PageCount(), 1u);
    }
}

TEST(WideStringCategories, RecordsReplaceAndStopAtThePlane) {
    TqxCharacterCategoryTable table;
    // An empty stream is valid: it holds no records, so nothing is refused and no page is made.
    load(table, {});
    EXPECT_EQ(table.PageCount(), 0u);
    load(table, TRecords()
                    .Record(ccLetterUppercase, 1)
                    .Range(0x41, 0x5A)
                    .Record(ccAssigned, 2)
                    .Range(0xFFF0, 0x10010)
                    .Range(0x20000, 0x2A6DF)
                    .Record(ccLetterUppercase, 1) // replaces the first record
                    .Range(0x0100, 0x0101)
                    .bytes);
    // The letter A was in the first record for this category, and the later record in the same
    // stream replaced that list before the pages were built.
    EXPECT_FALSE(table.CharInCategories(u'A', setOf({ccLetterUppercase})));
    EXPECT_TRUE(table.CharInCategories(u'\u0101', setOf({ccLetterUppercase})));
    // The range 0xFFF0..0x10010 crosses the end of the plane: its part up to 0xFFFF is entered,
    // and 0xFFEF, just below its start, stays out.
    EXPECT_TRUE(table.CharInCategories(u'\uFFFF', setOf({ccAssigned})));
    EXPECT_FALSE(table.CharInCategories(u'\uFFEF', setOf({ccAssigned})));
    // The range that lies wholly above 0xFFFF makes no page but is still kept in the list.
    EXPECT_EQ(table.Ranges(ccAssigned).size(), 2u);
    EXPECT_EQ(table.PageCount(), 2u); // 0x01 and 0xFF
    // Ordinal 54 is the last that loads; an empty record empties a category.
    load(table, TRecords().Record(54, 0).Record(ccLetterUppercase, 0).bytes);
    // A load keeps the lists of categories it doesn't mention, so both filled ones have to be
    // emptied by name before the last page goes.
    EXPECT_EQ(table.PageCount(), 0u);
}

TEST(WideStringCategories, FirstUseFromManyThreads) {
    // Every thread sees the whole table, however the first calls meet.
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates, and each thread writes to
    // its own element without needing a lock.
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &found] {
            // Each hit adds 1, so a thread that sees the whole table counts 26 letters.
            for (char16_t c = u'A'; c <= u'Z'; ++c)
                found[size_t(t)] += qxCharInCategories(c, setOf({ccLetterUppercase}));
        });
    // Joining comes before the comparison: it makes the counts visible here and keeps the captured
    // vector alive while threads use it.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(found, (std::vector<int>{26, 26, 26, 26}));
}

} // namespace qxllWideStringCategories_test

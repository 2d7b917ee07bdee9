// Writes the records of the Unicode category table (the resource
// "QX_UNICODEDATA" / "CATEGORIES") as a C++ source file, from the character
// properties of the ICU it is linked with.
//
//   qx_gen_categories <output.cpp>
//
// Every assigned code point (general category other than Cn), 0 to 0x10FFFF,
// gets:
//   - its general category (categories 0-29);
//   - its bidirectional class (30-46); class B (paragraph separator) is
//     entered as ccSeparatorParagraph, which the table has always held with
//     U+2029 (Zp); NSM and the isolates (LRI, RLI, FSI, PDI) have no category;
//   - ccComposed when it has a canonical decomposition;
//   - ccAssigned.
// Unassigned code points get nothing, so ccOtherUnassigned has no record;
// neither have ccNonBreaking .. ccSpaceOther.
//
// The output is one record per category that has ranges, in ascending
// category order: the ordinal byte, the little-endian 32-bit range count,
// then each range's low and high code point as little-endian 32-bit numbers.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <vector>

#include "engine/ll/text/qxllWideString.h"

namespace {

constexpr int kCategoryCount = ccAssigned + 1;

const char* const kNames[kCategoryCount] = {"ccLetterUppercase",
                                            "ccLetterLowercase",
                                            "ccLetterTitlecase",
                                            "ccMarkNonSpacing",
                                            "ccMarkSpacingCombining",
                                            "ccMarkEnclosing",
                                            "ccNumberDecimalDigit",
                                            "ccNumberLetter",
                                            "ccNumberOther",
                                            "ccSeparatorSpace",
                                            "ccSeparatorLine",
                                            "ccSeparatorParagraph",
                                            "ccOtherControl",
                                            "ccOtherFormat",
                                            "ccOtherSurrogate",
                                            "ccOtherPrivate",
                                            "ccOtherUnassigned",
                                            "ccLetterModifier",
                                            "ccLetterOther",
                                            "ccPunctuationConnector",
                                            "ccPunctuationDash",
                                            "ccPunctuationOpen",
                                            "ccPunctuationClose",
                                            "ccPunctuationInitialQuote",
                                            "ccPunctuationFinalQuote",
                                            "ccPunctuationOther",
                                            "ccSymbolMath",
                                            "ccSymbolCurrency",
                                            "ccSymbolModifier",
                                            "ccSymbolOther",
                                            "ccLeftToRight",
                                            "ccLeftToRightEmbedding",
                                            "ccLeftToRightOverride",
                                            "ccRightToLeft",
                                            "ccRightToLeftArabic",
                                            "ccRightToLeftEmbedding",
                                            "ccRightToLeftoverride",
                                            "ccPopDirectionalFormat",
                                            "ccEuropeanNumber",
                                            "ccEuropeanNumberSeparator",
                                            "ccEuropeanNumberTerminator",
                                            "ccArabicNumber",
                                            "ccCommonNumberSeparator",
                                            "ccBoundaryNeutral",
                                            "ccSegmentSeparator",
                                            "ccWhiteSpace",
                                            "ccOtherNeutrals",
                                            "ccComposed",
                                            "ccNonBreaking",
                                            "ccSymmetric",
                                            "ccHexDigit",
                                            "ccQuotationMark",
                                            "ccMirroring",
                                            "ccSpaceOther",
                                            "ccAssigned"};

int generalCategory(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
        return ccLetterUppercase;
    case U_LOWERCASE_LETTER:
        return ccLetterLowercase;
    case U_TITLECASE_LETTER:
        return ccLetterTitlecase;
    case U_NON_SPACING_MARK:
        return ccMarkNonSpacing;
    case U_COMBINING_SPACING_MARK:
        return ccMarkSpacingCombining;
    case U_ENCLOSING_MARK:
        return ccMarkEnclosing;
    case U_DECIMAL_DIGIT_NUMBER:
        return ccNumberDecimalDigit;
    case U_LETTER_NUMBER:
        return ccNumberLetter;
    case U_OTHER_NUMBER:
        return ccNumberOther;
    case U_SPACE_SEPARATOR:
        return ccSeparatorSpace;
    case U_LINE_SEPARATOR:
        return ccSeparatorLine;
    case U_PARAGRAPH_SEPARATOR:
        return ccSeparatorParagraph;
    case U_CONTROL_CHAR:
        return ccOtherControl;
    case U_FORMAT_CHAR:
        return ccOtherFormat;
    case U_SURROGATE:
        return ccOtherSurrogate;
    case U_PRIVATE_USE_CHAR:
        return ccOtherPrivate;
    case U_MODIFIER_LETTER:
        return ccLetterModifier;
    case U_OTHER_LETTER:
        return ccLetterOther;
    case U_CONNECTOR_PUNCTUATION:
        return ccPunctuationConnector;
    case U_DASH_PUNCTUATION:
        return ccPunctuationDash;
    case U_START_PUNCTUATION:
        return ccPunctuationOpen;
    case U_END_PUNCTUATION:
        return ccPunctuationClose;
    case U_INITIAL_PUNCTUATION:
        return ccPunctuationInitialQuote;
    case U_FINAL_PUNCTUATION:
        return ccPunctuationFinalQuote;
    case U_OTHER_PUNCTUATION:
        return ccPunctuationOther;
    case U_MATH_SYMBOL:
        return ccSymbolMath;
    case U_CURRENCY_SYMBOL:
        return ccSymbolCurrency;
    case U_MODIFIER_SYMBOL:
        return ccSymbolModifier;
    case U_OTHER_SYMBOL:
        return ccSymbolOther;
    default:
        return -1;
    }
}

int bidiClass(UChar32 c) {
    switch (u_charDirection(c)) {
    case U_LEFT_TO_RIGHT:
        return ccLeftToRight;
    case U_LEFT_TO_RIGHT_EMBEDDING:
        return ccLeftToRightEmbedding;
    case U_LEFT_TO_RIGHT_OVERRIDE:
        return ccLeftToRightOverride;
    case U_RIGHT_TO_LEFT:
        return ccRightToLeft;
    case U_RIGHT_TO_LEFT_ARABIC:
        return ccRightToLeftArabic;
    case U_RIGHT_TO_LEFT_EMBEDDING:
        return ccRightToLeftEmbedding;
    case U_RIGHT_TO_LEFT_OVERRIDE:
        return ccRightToLeftoverride;
    case U_POP_DIRECTIONAL_FORMAT:
        return ccPopDirectionalFormat;
    case U_EUROPEAN_NUMBER:
        return ccEuropeanNumber;
    case U_EUROPEAN_NUMBER_SEPARATOR:
        return ccEuropeanNumberSeparator;
    case U_EUROPEAN_NUMBER_TERMINATOR:
        return ccEuropeanNumberTerminator;
    case U_ARABIC_NUMBER:
        return ccArabicNumber;
    case U_COMMON_NUMBER_SEPARATOR:
        return ccCommonNumberSeparator;
    case U_BOUNDARY_NEUTRAL:
        return ccBoundaryNeutral;
    case U_BLOCK_SEPARATOR:
        return ccSeparatorParagraph;
    case U_SEGMENT_SEPARATOR:
        return ccSegmentSeparator;
    case U_WHITE_SPACE_NEUTRAL:
        return ccWhiteSpace;
    case U_OTHER_NEUTRAL:
        return ccOtherNeutrals;
    default:
        return -1;
    }
}

struct Range {
    UChar32 low;
    UChar32 high;
};

void add(std::vector<Range>& ranges, UChar32 c) {
    if (!ranges.empty() && ranges.back().high == c - 1)
        ranges.back().high = c;
    else
        ranges.push_back({c, c});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    std::vector<Range> ranges[kCategoryCount];
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (u_charType(c) == U_UNASSIGNED)
            continue;
        bool in[kCategoryCount] = {};
        if (const int gc = generalCategory(c); gc >= 0)
            in[gc] = true;
        if (const int bidi = bidiClass(c); bidi >= 0)
            in[bidi] = true;
        if (u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_CANONICAL)
            in[ccComposed] = true;
        in[ccAssigned] = true;
        for (int i = 0; i < kCategoryCount; ++i)
            if (in[i])
                add(ranges[i], c);
    }

    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    char unicodeText[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(unicode, unicodeText);
    size_t records = 0, total = 0;
    for (const auto& r : ranges)
        if (!r.empty()) {
            ++records;
            total += r.size();
        }
    std::fprintf(
        out,
        "// Generated by tools/unicodecategories/qxGenCategories.cpp from the character\n"
        "// properties of ICU %s (Unicode %s). Do not edit: run the target\n"
        "// qx_regen_categories instead.\n"
        "//\n"
        "// The resource \"QX_UNICODEDATA\" / \"CATEGORIES\": %zu records, %zu ranges.\n"
        "// Each record: the category's ordinal byte, the range count (little-endian\n"
        "// 32-bit), then each range's low and high code point (little-endian 32-bit).\n"
        "#include \"engine/ll/text/qxllWideStringCategories.h\"\n\n"
        "#define QX_LE32(v)                                                           "
        "          \\\n"
        "    uint8_t((v) & 0xFF), uint8_t(((v) >> 8) & 0xFF), uint8_t(((v) >> 16) & 0xFF), "
        "     \\\n"
        "        uint8_t(((v) >> 24) & 0xFF)\n"
        "#define QX_RECORD(category, count) uint8_t(category), QX_LE32(count)\n"
        "#define QX_RANGE(low, high) QX_LE32(low), QX_LE32(high)\n\n"
        "// clang-format off\n"
        "extern const uint8_t qxCategoriesResourceData[] = {\n",
        U_ICU_VERSION, unicodeText, records, total);
    size_t bytes = 0;
    for (int i = 0; i < kCategoryCount; ++i) {
        if (ranges[i].empty())
            continue;
        std::fprintf(out, "    QX_RECORD(%s, %zu),\n", kNames[i], ranges[i].size());
        bytes += 5;
        for (size_t j = 0; j < ranges[i].size(); ++j) {
            std::fprintf(out, "%sQX_RANGE(0x%04X, 0x%04X),%s", j % 4 == 0 ? "    " : " ",
                         unsigned(ranges[i][j].low), unsigned(ranges[i][j].high),
                         j % 4 == 3 || j + 1 == ranges[i].size() ? "\n" : "");
            bytes += 8;
        }
    }
    std::fprintf(
        out,
        "};\n// clang-format on\n\n"
        "extern const size_t qxCategoriesResourceSize = sizeof(qxCategoriesResourceData);\n"
        "static_assert(sizeof(qxCategoriesResourceData) == %zu);\n",
        bytes);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(stderr, "%zu records, %zu ranges, %zu bytes\n", records, total, bytes);
    return 0;
}

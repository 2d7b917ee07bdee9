// Wide strings and code pages.
//
// The engine stores text either as byte strings in a code page or as UTF-16.
// The single-byte Windows code pages 1250 (Central European, the card files'
// code page) and 1252 (Western) are converted by our own tables; every other
// code page goes through ICU. Code page 0 (and 3, the original's "thread's
// ANSI code page") stands for the project-wide default code page, 1250 unless
// set otherwise; the machine's own locale never decides it, so every machine
// writes the same bytes.
//
// Bytes that 1250 and 1252 leave undefined (1250: 0x81 0x83 0x88 0x90 0x98;
// 1252: 0x81 0x8D 0x8F 0x90 0x9D) map to the C1 control character of the same
// value and back, so every byte string survives a round trip through UTF-16.
//
// Wide text that a code page cannot hold becomes "?" (one per UTF-16 code
// unit) in the plain conversions; qxTryWideStringToString reports it instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A dynamic array of UTF-16 code units, without a terminating zero.
using TqxWideString = std::vector<char16_t>;
// A dynamic array of bytes.
using TqxBytes = std::vector<uint8_t>;

// Code pages with a meaning of their own.
inline constexpr uint16_t qxCP_ACP = 0;        // the default code page
inline constexpr uint16_t qxCP_THREAD_ACP = 3; // the same, in this system
inline constexpr uint16_t qxCP_UTF8 = 65001;

// The project-wide default code page (1250) and locale (0x0415, Polish):
// what the original took from the thread's locale.
uint16_t qxDefaultCodePage();
void qxSetDefaultCodePage(uint16_t codePage);
uint32_t qxDefaultLocale();
void qxSetDefaultLocale(uint32_t locale);

// The code page a conversion uses: 0 and 3 give the default code page.
uint16_t qxResolveCodePage(uint16_t codePage);
// Whether the code page can be converted (our tables or ICU).
bool qxIsValidCodePage(uint16_t codePage);
// Whether the code page is one of our one-byte tables, whose bytes all stand
// for distinct characters (a round trip through UTF-16 gives the same bytes).
bool qxIsSingleByteCodePage(uint16_t codePage);

// Byte string of a code page -> UTF-16.
std::u16string qxStringToWideString(std::string_view text, uint16_t codePage = 0);
void qxStringToWideString(std::string_view text, uint16_t codePage, TqxWideString& out);
// The same into out, whose room serves where it is large enough.
void qxStringToWideString(std::string_view text, uint16_t codePage, std::u16string& out);

// UTF-16 -> byte string of a code page; characters the code page cannot hold
// become "?".
std::string qxWideStringToString(std::u16string_view text, uint16_t codePage = 0);
std::string qxWideStringToString(const TqxWideString& text, uint16_t codePage = 0);
void qxWideStringToString(std::u16string_view text, uint16_t codePage, TqxBytes& out);
void qxWideStringToString(const TqxWideString& text, uint16_t codePage, TqxBytes& out);
TqxBytes qxWideStringBufferToBytes(const char16_t* buffer, int count, uint16_t codePage = 0);
std::string qxWideStringBufferToString(const char16_t* buffer, int count, uint16_t codePage = 0);

// UTF-16 -> byte string of a code page, refusing text the code page cannot
// hold: false (and out unspecified) when any character has no byte form.
bool qxTryWideStringToString(std::u16string_view text, uint16_t codePage, std::string& out);

// Whether the text comes back unchanged from the code page's bytes (0, 3:
// the default): qxStringToWideString(qxWideStringToString(text)) == text.
// Our one-byte tables answer character by character without converting.
bool qxCodePageRoundTrips(std::u16string_view text, uint16_t codePage);

// Conversions into a buffer of a given room, as the field converters need
// them: the result tells a text that did not fit from one that could not be
// converted at all. Nothing is allocated for code pages 1250 and 1252; the
// others go through the calling thread's ICU converter. Characters a code
// page lacks become "?" (encoding) or U+FFFD (decoding), as in the plain
// conversions. aWritten is the count written; after qxcrInsufficientRoom the
// buffer holds a prefix of the result and aWritten is unspecified.
enum TqxCodePageResult : uint8_t {
    qxcrDone,             // the whole text was converted
    qxcrInsufficientRoom, // the text needs more room than given
    qxcrFailed            // the code page cannot be converted
};
// aCount bytes of a code page (0, 3: the default) into at most aRoom code
// units. Zero bytes give zero code units.
TqxCodePageResult qxCodePageToWide(uint16_t aCodePage, const uint8_t* aBytes, size_t aCount,
                                   char16_t* aOut, size_t aRoom, size_t& aWritten);
// aCount code units into at most aRoom bytes of a code page.
TqxCodePageResult qxWideToCodePage(uint16_t aCodePage, const char16_t* aText, size_t aCount,
                                   uint8_t* aOut, size_t aRoom, size_t& aWritten);
// aText into at most aRoom bytes of a one-byte code page (1250, 1252, or
// the default when it is one of them) when every character is one the code
// page holds and none is a NUL, so that the bytes read back as aText: true
// with aWritten set. False, with aOut unspecified, for any other code page
// or text, one that needs more room among them, and while a failure asked
// for below is pending: the general conversion and its checks decide then.
bool qxWideToOneByteExact(uint16_t aCodePage, std::u16string_view aText, uint8_t* aOut,
                          size_t aRoom, size_t& aWritten);
// For tests: after aAfter more conversions of the calling thread through the
// two routines above, the next aCount fail with qxcrFailed, as a refused
// platform conversion would.
void qxFailNextCodePageConversions(int aCount, int aAfter = 0);

// Transfers without conversion.
TqxWideString qxStringToWideArray(std::u16string_view text);
TqxWideString qxWideStringToArray(std::u16string_view text);
std::u16string qxArrayToWideString(const TqxWideString& array);
// Each code unit's low byte; for arrays that hold bytes widened to 0-255.
std::string qxArrayToString(const TqxWideString& array);
TqxWideString qxWideArrayConcat(const TqxWideString& a, const TqxWideString& b);
void qxWideArrayAppendChar(TqxWideString& a, char16_t character);

// The locale's default ANSI code page; the default code page for a locale the
// engine does not know.
uint16_t qxLocaleAnsiCodePage(uint32_t locale);

// Position of the first character in a zero-terminated wide text, nullptr
// when absent; the position of the terminating zero.
const char16_t* qxWideStrScan(const char16_t* text, char16_t character);
const char16_t* qxWideStrEnd(const char16_t* text);

// quote + text + quote, each quote inside doubled.
std::u16string qxWideQuotedText(std::u16string_view text, char16_t quote);

// Mapping flags of qxLCMapString (the original's values).
inline constexpr uint32_t qxLCMAP_LOWERCASE = 0x00000100;
inline constexpr uint32_t qxLCMAP_UPPERCASE = 0x00000200;
inline constexpr uint32_t qxLCMAP_SORTKEY = 0x00000400;
// String folding flags (the original's values).
inline constexpr uint32_t qxMAP_PRECOMPOSED = 0x00000020;
inline constexpr uint32_t qxMAP_COMPOSITE = 0x00000040;
inline constexpr uint32_t qxNORM_IGNORECASE = 0x00000001;
inline constexpr uint32_t qxNORM_IGNORENONSPACE = 0x00000002;
inline constexpr uint32_t qxNORM_IGNORESYMBOLS = 0x00000004;
inline constexpr uint32_t qxNORM_IGNOREKANATYPE = 0x00010000;
inline constexpr uint32_t qxNORM_IGNOREWIDTH = 0x00020000;
inline constexpr uint32_t qxSORT_STRINGSORT = 0x00001000;

// Maps text by locale: upper or lower case, or a sort key. A sort key comes
// back as its bytes, two to a code unit (low byte first), ending with the
// key's own terminating zero byte; sort keys compare as byte strings in the
// order of the locale's collation.
std::u16string qxLCMapString(std::u16string_view text, uint32_t locale, uint32_t flags);
// The same mapping written into aOut (its earlier content replaced).
void qxLCMapString(std::u16string_view text, uint32_t locale, uint32_t flags,
                   std::vector<char16_t>& aOut);
// Compares two texts by the locale's collation with the flags above: -1, 0, 1.
int qxLCCompareString(std::u16string_view a, std::u16string_view b, uint32_t locale,
                      uint32_t flags);
// The sort key of a text as bytes (without padding).
TqxBytes qxLCSortKey(std::u16string_view text, uint32_t locale, uint32_t flags);

// Unicode character categories and properties; the table that assigns them
// belongs to the character-category unit.
enum TqxCharacterCategory : uint8_t {
    ccLetterUppercase,
    ccLetterLowercase,
    ccLetterTitlecase,
    ccMarkNonSpacing,
    ccMarkSpacingCombining,
    ccMarkEnclosing,
    ccNumberDecimalDigit,
    ccNumberLetter,
    ccNumberOther,
    ccSeparatorSpace,
    ccSeparatorLine,
    ccSeparatorParagraph,
    ccOtherControl,
    ccOtherFormat,
    ccOtherSurrogate,
    ccOtherPrivate,
    ccOtherUnassigned,
    ccLetterModifier,
    ccLetterOther,
    ccPunctuationConnector,
    ccPunctuationDash,
    ccPunctuationOpen,
    ccPunctuationClose,
    ccPunctuationInitialQuote,
    ccPunctuationFinalQuote,
    ccPunctuationOther,
    ccSymbolMath,
    ccSymbolCurrency,
    ccSymbolModifier,
    ccSymbolOther,
    ccLeftToRight,
    ccLeftToRightEmbedding,
    ccLeftToRightOverride,
    ccRightToLeft,
    ccRightToLeftArabic,
    ccRightToLeftEmbedding,
    ccRightToLeftoverride,
    ccPopDirectionalFormat,
    ccEuropeanNumber,
    ccEuropeanNumberSeparator,
    ccEuropeanNumberTerminator,
    ccArabicNumber,
    ccCommonNumberSeparator,
    ccBoundaryNeutral,
    ccSegmentSeparator,
    ccWhiteSpace,
    ccOtherNeutrals,
    ccComposed,
    ccNonBreaking,
    ccSymmetric,
    ccHexDigit,
    ccQuotationMark,
    ccMirroring,
    ccSpaceOther,
    ccAssigned
};

// A set of categories: member i is bit (i mod 8) of byte (i div 8).
struct TqxCharacterCategories {
    uint8_t bits[7] = {};

    bool Contains(TqxCharacterCategory c) const { return (bits[c / 8] >> (c % 8)) & 1; }
    void Include(TqxCharacterCategory c) { bits[c / 8] |= uint8_t(1u << (c % 8)); }
    void Exclude(TqxCharacterCategory c) { bits[c / 8] &= uint8_t(~(1u << (c % 8))); }
};
static_assert(sizeof(TqxCharacterCategories) == 7);

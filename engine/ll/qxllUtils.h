// Engine utilities: small routines the whole engine shares.
//
// Three-way comparisons of the scalar types used in keys and sorted lists,
// minimum and maximum, bit arrays, string routines, number, date and GUID
// texts under explicit format settings, the name rule for dictionary names,
// the command-line switches given to the engine at start, per-locale format
// settings and the process-wide lists of locales and code pages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/qxllWideString.h"

// ---- Comparisons: -1, 0 or 1 ------------------------------------------------

int qxCompareByte(uint8_t a, uint8_t b);
int qxCompareWord(uint16_t a, uint16_t b);
int qxCompareDWord(uint32_t a, uint32_t b);
// Two pointers as unsigned addresses (full width).
int qxComparePtr(const void* a, const void* b);
int qxCompareShortInt(int8_t a, int8_t b);
int qxCompareSmallInt(int16_t a, int16_t b);
int qxCompareInt(int32_t a, int32_t b);
int qxCompareInt64(int64_t a, int64_t b);
int8_t qxCompareInt64Ref(const int64_t* a, const int64_t* b);
int qxCompareSingle(float a, float b);
int qxCompareDouble(double a, double b);
// n bytes in memory order, unsigned; 0 for n = 0.
int qxCompareBytes(const void* a, const void* b, size_t n);
// The common prefix bytewise; when equal, the shorter array first.
int qxCompareByteArrays(const TqxBytes& a, const TqxBytes& b);
// Two length-prefixed byte strings (length byte, then the bytes), each cut to
// max bytes; the I form folds ASCII a-z to upper case.
int qxCompareShortStr(const uint8_t* a, const uint8_t* b, uint8_t max);
int qxCompareShortStrI(const uint8_t* a, const uint8_t* b, uint8_t max);
// By the collation of the project's default locale, exact or ignoring case.
int qxCompareStringLocale(std::u16string_view a, std::u16string_view b);
int qxCompareStringLocaleI(std::u16string_view a, std::u16string_view b);
// At most n code units, stopping at a terminating zero; the difference of the
// first differing code units. The I form folds ASCII a-z only.
int qxStrLCompW(const char16_t* a, const char16_t* b, size_t n);
int qxStrLICompW(const char16_t* a, const char16_t* b, size_t n);

// ---- Equality and containment ------------------------------------------------

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};
};

bool qxSameByteArrays(const TqxBytes& a, const TqxBytes& b);
bool qxSameGuid(const TGUID& a, const TGUID& b);
// Case-sensitive prefix test.
bool qxStartsWith(std::u16string_view text, std::u16string_view prefix);
// 0 when part occurs in text, -1 otherwise (also for an empty part or a part
// longer than the text).
int qxTextContains(std::u16string_view text, std::u16string_view part);

// ---- Minimum and maximum -----------------------------------------------------

inline uint16_t qxMaxWord(uint16_t a, uint16_t b) {
    return a > b ? a : b;
}
inline uint32_t qxMinCardinal(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}
inline uint32_t qxMaxCardinal(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}
inline int32_t qxMinInt(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline int32_t qxMaxInt(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int64_t qxMinInt64(int64_t a, int64_t b) {
    return a < b ? a : b;
}
inline int64_t qxMaxInt64(int64_t a, int64_t b) {
    return a > b ? a : b;
}

// ---- Bit arrays ---------------------------------------------------------------
// Bit i is bit i mod 32 of 32-bit word i div 32 (little-endian), that is bit
// i mod 8 of byte i div 8. Routines over n bits touch (n + 7) div 8 bytes.

void qxBitsClearAll(void* bits, int32_t n);
void qxBitsSetAll(void* bits, int32_t n);
void qxBitSet(void* bits, int32_t i);
void qxBitClear(void* bits, int32_t i);
bool qxBitIsSet(const void* bits, int32_t i);
// The first clear bit below n, -1 when all n are set.
int32_t qxBitsFindFirstClear(const void* bits, int32_t n);
// ORs (n + 7) div 32 whole words, then the remaining ((n + 7) div 8) mod 4
// bytes.
void qxBitsOr(void* target, const void* source, int32_t n);

// ---- Strings and characters ---------------------------------------------------

// Writes at most n code units and a terminating zero; nothing for nullptr.
void qxStrToWideBuffer(std::u16string_view text, char16_t* buffer, size_t n);
// A set of the 256 character codes 0-255.
using TqxCharSet = std::array<uint32_t, 8>;
TqxCharSet qxMakeCharSet(std::u16string_view characters);
// Splits at the first character below 256 that is in the set; without one,
// before = text and after is empty. The splitting character is in neither.
void qxSplitAtCharSet(std::u16string_view text, const TqxCharSet& set, std::u16string& before,
                      std::u16string& after);
void qxBytesToWideChars(const uint8_t* bytes, char16_t* chars, size_t n);
void qxSwapWordBytes(void* buffer, size_t n);
// The ELF (PJW) hash.
uint32_t qxElfHash(const void* data, size_t n);
// qxElfHash of the text's UTF-16LE bytes; 0 for an empty text.
uint32_t qxElfHashText(std::u16string_view text);
// True when the text is not empty and holds none of  " * . / : < > ? \ |
bool qxHasNoCharOf(std::u16string_view text);
// The project locale's lower-casing, in place.
void qxLowerCase(std::u16string& text);
// Drops trailing lines that are empty after trimming; two or more remaining
// lines each end in CR LF with one more CR LF after them, a single line is
// trimmed on the right.
std::u16string qxTrimTrailingEmptyLines(std::u16string_view text);

// ---- The engine's command line ------------------------------------------------

// Gives the engine its process arguments (argv[0] is the program); the
// engine's start calls it once before switches are asked.
void qxInitCommandLine(int argc, const char* const* argv);
// True when an argument after the program is the switch name after "-" or
// "/", ignoring case.
bool qxCommandLineSwitch(std::u16string_view name);

// ---- Format settings ------------------------------------------------------------

struct TqxFormatSettings {
    std::u16string CurrencyString;
    uint8_t CurrencyFormat = 0;
    uint8_t NegCurrFormat = 0;
    uint8_t CurrencyDecimals = 2;
    char16_t ThousandSeparator = u',';
    char16_t DecimalSeparator = u'.';
    char16_t DateSeparator = u'/';
    char16_t TimeSeparator = u':';
    char16_t ListSeparator = u',';
    std::u16string ShortDateFormat;
    std::u16string LongDateFormat;
    std::u16string TimeAMString;
    std::u16string TimePMString;
    std::u16string ShortTimeFormat;
    std::u16string LongTimeFormat;
    std::array<std::u16string, 12> ShortMonthNames;
    std::array<std::u16string, 12> LongMonthNames;
    std::array<std::u16string, 7> ShortDayNames; // Sunday first
    std::array<std::u16string, 7> LongDayNames;
    uint16_t TwoDigitYearCenturyWindow = 50;
};

// The settings of a locale, made once per locale and kept until the process
// ends; a locale that is not built in gets the project locale's settings.
const TqxFormatSettings& qxFormatSettingsForLocale(uint32_t locale);
// The settings of the project's default locale.
const TqxFormatSettings& qxDefaultFormatSettings();

// ---- Number, date and GUID texts ------------------------------------------------

std::string qxIntToAnsiStr(int32_t value);
std::string qxInt64ToAnsiStr(int64_t value);
std::u16string qxIntToStr(int32_t value);
std::u16string qxInt64ToStr(int64_t value);
// Decimal (or "$"/"0x" hexadecimal) text to a 32-bit integer; the default for
// anything else.
int32_t qxAnsiStrToIntDef(std::string_view text, int32_t defaultValue);
// General format, 15 significant digits.
std::string qxFloatToAnsiStr(double value, const TqxFormatSettings& settings);
std::u16string qxFloatToStr(double value, const TqxFormatSettings& settings);
// A currency amount (units of 1/10000) with up to four decimals.
std::u16string qxCurrToStr(int64_t units, const TqxFormatSettings& settings);
// Times of day in LongTimeFormat, dates in ShortDateFormat, both as date then
// time (the time left out at midnight). Date-times are days since 1899-12-30.
std::string qxTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings);
std::u16string qxTimeToStr(double dateTime, const TqxFormatSettings& settings);
std::string qxDateToAnsiStr(double dateTime, const TqxFormatSettings& settings);
std::u16string qxDateToStr(double dateTime, const TqxFormatSettings& settings);
std::string qxDateTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings);
std::u16string qxDateTimeToStr(double dateTime, const TqxFormatSettings& settings);
// A date-time in a format of the original's date format letters (d, m, y, h,
// n, s, z, t, c, am/pm, a/p, ampm, / and :, quoted literals).
std::u16string qxFormatDateTime(std::u16string_view format, double dateTime,
                                const TqxFormatSettings& settings);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
std::string qxGuidToAnsiStr(const TGUID& guid);
std::u16string qxGuidToStr(const TGUID& guid);

// Text to a double with the settings' decimal separator; false when the text
// is not a number.
bool qxTryTextToFloat(std::u16string_view text, double& value, const TqxFormatSettings& settings);

// A date as days since 0001-01-01 (day 1) and a time as milliseconds.
struct TqxTimeStamp {
    int32_t Time = 0; // milliseconds since midnight
    int32_t Date = 0; // day 1 is 0001-01-01
};
void qxMakeTimeStamp(int32_t dayNumber, int32_t milliseconds, TqxTimeStamp& stamp);

// ---- The name rule ----------------------------------------------------------------

// Checks a dictionary name: not empty (unless allowed), no leading or trailing
// blank, at most 128 characters, only blank ! # $ % & ( ) + - . 0-9 @ A-Z
// [ ] ^ _ a-z { } ~, and no leading "$" unless reserved names are allowed.
// Returns 0 for a good name; otherwise leaves the reason, to be appended to
// the code's message, in the thread's last-error slot and returns errorCode.
uint32_t qxCheckIdentifier(std::u16string_view name, uint32_t errorCode, bool emptyAllowed,
                           bool reservedAllowed);
// A name that passes: at most the first 128 characters, with leading and
// trailing blanks and every character outside the allowed set replaced by
// "_".
std::u16string qxMakeIdentifier(std::u16string_view text);

// ---- Handles and objects ------------------------------------------------------------

// A handle of the operating system: a file descriptor here; 0 and -1 hold none.
using TqxHandle = intptr_t;
// Takes the handle out of the variable (a locked exchange with 0) and, unless
// it was 0 or -1, closes it; a failed close raises qxRaiseLastOSErrorUnknown.
void qxCloseHandleAndNil(TqxHandle& handle);
// As qxCloseHandleAndNil for an event (an eventfd), signalled before it is
// closed.
void qxSignalAndCloseEvent(TqxHandle& handle);

class TqxObject;
// The engine object registered in the live-object registry under id; false
// (and nullptr) when nothing is registered under it. Memory is never probed.
bool qxIsValidObject(uint32_t id, TqxObject*& object);

// The operating system's memory figures, in bytes.
struct TqxMemoryStatusEx {
    uint32_t dwLength = sizeof(TqxMemoryStatusEx);
    uint32_t dwMemoryLoad = 0; // percent of physical memory in use
    uint64_t ullTotalPhys = 0;
    uint64_t ullAvailPhys = 0;
    uint64_t ullTotalPageFile = 0; // physical memory and swap
    uint64_t ullAvailPageFile = 0;
    uint64_t ullTotalVirtual = 0; // the process's user address space
    uint64_t ullAvailVirtual = 0;
    uint64_t ullAvailExtendedVirtual = 0; // always 0
};
void qxGlobalMemoryStatus(TqxMemoryStatusEx& status);

// The collation version of a locale (32 bytes).
struct TqxNLSVersionInfoEx {
    uint32_t dwNLSVersionInfoSize = 0; // 32
    uint32_t dwNLSVersion = 0;         // ICU's collator version of the locale
    uint32_t dwDefinedVersion = 0;     // ICU's Unicode version
    uint32_t dwEffectiveId = 0;        // the locale; 0 when it is not a known one
    TGUID guidCustomVersion;           // ICU's collation algorithm version in D1
};
static_assert(sizeof(TqxNLSVersionInfoEx) == 32);
// Zero-fills the record and fills it for the locale; false when the locale's
// collation cannot be had.
bool qxGetNLSVersionInfo(uint32_t locale, TqxNLSVersionInfoEx& info);

// The prefixes of names of objects shared across sessions and within one.
std::u16string_view qxGlobalObjectNamePrefix();
std::u16string_view qxLocalObjectNamePrefix();

// ---- Locales and code pages -------------------------------------------------------------

class TStringList;

// Sorted lists of (name, id): every built-in locale, every code page that can
// be converted. Built once, kept until the process ends.
const TStringList& qxLocaleList();
const TStringList& qxCodePageList();
// The id, or -1.
int32_t qxLocaleByName(std::u16string_view name);
int32_t qxCodePageByName(std::u16string_view name);
// The name, or "<Unknown>".
std::u16string qxLocaleName(uint32_t locale);
std::u16string qxCodePageName(uint32_t codePage);
bool qxIsKnownLocale(uint32_t locale);
bool qxIsKnownCodePage(uint32_t codePage);
// The ANSI code page of the thread's locale: the project's default code page.
int32_t qxThreadLocaleCodePage();

// ---- Arrays ---------------------------------------------------------------------------------

using TqxUnicodeStrings = std::vector<std::u16string>;
// Empty for nullptr or an empty list.
TqxUnicodeStrings qxStringsToArray(const TStringList* list);
// One element, or none for an empty text.
void qxUnicodeStringsSetSingle(std::u16string_view text, TqxUnicodeStrings& array);
void qxUnicodeStringsAppend(TqxUnicodeStrings& array, std::u16string_view text);
// The element, removed with the later ones moved down; ERangeError outside.
std::u16string qxUnicodeStringsExtract(TqxUnicodeStrings& array, int32_t index);
// Clears the list and adds every element inside one update bracket.
void qxUnicodeStringsToStrings(const TqxUnicodeStrings& array, TStringList& list);
class TqxVariant;
// The element count of an array variant (a byte array); EVariantError for
// any other variant.
int32_t qxVarArrayLength(const TqxVariant& value);

// ---- Hooks ------------------------------------------------------------------------------------

// A process-wide hook called for databases; nothing in this system sets it.
using TqxDatabaseHook = int32_t (*)(void* database);
void qxSetDatabaseHook(TqxDatabaseHook hook);
// The hook's result, or E_NOTIMPL (0x80004001) when none is set.
int32_t qxCallDatabaseHook(void* database);

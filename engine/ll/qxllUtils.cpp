/*
 * Collects small helpers: three-way comparisons, bit arrays, conversion of texts, numbers and
 * dates, a naming rule, system queries and lookup lists. They share little state: the command line
 * under a lock, a cache of format settings filled per locale, two name lists built on first use,
 * and one atomic hook. Date texts all pass through decodeDateTime and formatInto, with the
 * settings supplying names, separators and nested formats. The command line has to be stored
 * before a switch can be found in it.
 */
#include "engine/ll/qxllUtils.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "engine/ll/qxllException.h"
#include "engine/ll/qxllLiveObjects.h"
#include "engine/ll/qxllLocaleTable.h"
#include "engine/ll/qxllRtlError.h"
#include "engine/ll/qxllStringList.h"
#include "engine/ll/qxllText.h"
#include "engine/ll/qxllVariant.h"

namespace {

// Gives exactly -1, 0 or 1. Comparing instead of subtracting cannot overflow for values far apart.
// Values that are neither less nor greater give 0, which includes any comparison with a NaN.
template <class T>
int cmp3(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

char16_t asciiUpper(char16_t c) {
    // Only a to z change, 32 below in ASCII; a letter such as é stays as it is.
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
}

std::u16string latin1ToWide(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

} // namespace

// ---- Comparisons ---------------------------------------------------------------

int qxCompareByte(uint8_t a, uint8_t b) {
    return cmp3(a, b);
}
int qxCompareWord(uint16_t a, uint16_t b) {
    return cmp3(a, b);
}
int qxCompareDWord(uint32_t a, uint32_t b) {
    return cmp3(a, b);
}
int qxComparePtr(const void* a, const void* b) {
    // Compared as integers, because the order of pointers into different objects is not defined by
    // the language.
    return cmp3(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}
int qxCompareShortInt(int8_t a, int8_t b) {
    return cmp3(a, b);
}
int qxCompareSmallInt(int16_t a, int16_t b) {
    return cmp3(a, b);
}
int qxCompareInt(int32_t a, int32_t b) {
    return cmp3(a, b);
}
int qxCompareInt64(int64_t a, int64_t b) {
    return cmp3(a, b);
}
int8_t qxCompareInt64Ref(const int64_t* a, const int64_t* b) {
    return static_cast<int8_t>(cmp3(*a, *b));
}
int qxCompareSingle(float a, float b) {
    // Every float is exact in long double, so widening changes no result.
    return cmp3<long double>(a, b);
}
int qxCompareDouble(double a, double b) {
    return cmp3<long double>(a, b);
}

int qxCompareBytes(const void* a, const void* b, size_t n) {
    // Returns before the pointers are used, so empty arrays may come with null data.
    if (n == 0)
        return 0;
    // memcmp promises only the sign of its result, so it is brought to -1, 0 or 1.
    const int r = std::memcmp(a, b, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int qxCompareByteArrays(const TqxBytes& a, const TqxBytes& b) {
    // The common part decides first; if it is equal, the shorter array is the lesser, so {1, 2}
    // comes before {1, 2, 0}.
    const size_t n = std::min(a.size(), b.size());
    const int r = qxCompareBytes(a.data(), b.data(), n);
    return r != 0 ? r : cmp3(a.size(), b.size());
}

int qxCompareShortStr(const uint8_t* a, const uint8_t* b, uint8_t max) {
    // The first byte holds the length and the text follows it. Cutting the length to max keeps the
    // comparison inside a field of that size: with max 3, "abcde" and "abcxy" are equal.
    const uint8_t la = std::min(a[0], max), lb = std::min(b[0], max);
    const int r = qxCompareBytes(a + 1, b + 1, std::min(la, lb));
    return r != 0 ? r : cmp3(la, lb);
}

int qxCompareShortStrI(const uint8_t* a, const uint8_t* b, uint8_t max) {
    const uint8_t la = std::min(a[0], max), lb = std::min(b[0], max);
    // Case is folded byte by byte for a to z only; bytes above 127 compare by their value.
    for (uint8_t i = 0, n = std::min(la, lb); i < n; ++i) {
        uint8_t ca = a[1 + i], cb = b[1 + i];
        if (ca >= 'a' && ca <= 'z')
            ca -= 32;
        if (cb >= 'a' && cb <= 'z')
            cb -= 32;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return cmp3(la, lb);
}

int qxCompareStringLocale(std::u16string_view a, std::u16string_view b) {
    return qxLCCompareString(a, b, qxDefaultLocale(), 0);
}

int qxCompareStringLocaleI(std::u16string_view a, std::u16string_view b) {
    return qxLCCompareString(a, b, qxDefaultLocale(), qxNORM_IGNORECASE);
}

int qxStrLCompW(const char16_t* a, const char16_t* b, size_t n) {
    // The result is the difference of the first unequal units, not just its sign: "a" against "c"
    // gives -2. A terminator common to both ends the comparison early, and n = 0 gives 0.
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return int(a[i]) - int(b[i]);
        if (a[i] == 0)
            break;
    }
    return 0;
}

int qxStrLICompW(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Both sides are folded to upper case before the difference is taken, so the sign can
        // differ from the case-sensitive version: "_" sorts after "a" here, as "a" counts as "A".
        const char16_t ca = asciiUpper(a[i]), cb = asciiUpper(b[i]);
        if (ca != cb)
            return int(ca) - int(cb);
        if (ca == 0)
            break;
    }
    return 0;
}

// ---- Equality and containment ---------------------------------------------------

bool qxSameByteArrays(const TqxBytes& a, const TqxBytes& b) {
    return a == b;
}

bool qxSameGuid(const TGUID& a, const TGUID& b) {
    return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
}

bool qxStartsWith(std::u16string_view text, std::u16string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal. An empty prefix matches every text.
    return text.substr(0, prefix.size()) == prefix;
}

int qxTextContains(std::u16string_view text, std::u16string_view part) {
    // The result is a flag and not a position: 0 for found, -1 for not found. An empty part counts
    // as not found, unlike the empty prefix in qxStartsWith.
    if (part.empty() || part.size() > text.size())
        return -1;
    return text.find(part) == std::u16string_view::npos ? -1 : 0;
}

// ---- Bit arrays -------------------------------------------------------------------

void qxBitsClearAll(void* bits, int32_t n) {
    // Works in whole bytes, so the spare bits of the last byte change too: n = 10 gives 17 / 8 = 2
    // bytes and also clears bits 10 to 15.
    if (n > 0)
        std::memset(bits, 0, (size_t(n) + 7) / 8);
}

void qxBitsSetAll(void* bits, int32_t n) {
    // The spare bits of the last byte become 1 as well, so code that reads whole bytes must not
    // count them.
    if (n > 0)
        std::memset(bits, 0xFF, (size_t(n) + 7) / 8);
}

void qxBitSet(void* bits, int32_t i) {
    // Bits are numbered from the lowest bit of each byte: bit 10 is mask 0x04 in byte 1. The index
    // is not checked; the caller keeps it from 0 up to the size of the array.
    static_cast<uint8_t*>(bits)[i / 8] |= uint8_t(1u << (i % 8));
}

void qxBitClear(void* bits, int32_t i) {
    static_cast<uint8_t*>(bits)[i / 8] &= uint8_t(~(1u << (i % 8)));
}

bool qxBitIsSet(const void* bits, int32_t i) {
    return (static_cast<const uint8_t*>(bits)[i / 8] >> (i % 8)) & 1;
}

int32_t qxBitsFindFirstClear(const void* bits, int32_t n) {
    const auto* bytes = static_cast<const uint8_t*>(bits);
    int32_t i = 0;
    // Whole words of all ones are skipped.
    for (; i + 32 <= n; i += 32) {
        // memcpy reads the word without asking for an aligned buffer. The loop stops at the first
        // word with a clear bit, and the bit loop below goes on from there: with n = 40 and bits 0
        // to 34 set, one word is skipped and the result is 35.
        uint32_t word;
        std::memcpy(&word, bytes + i / 8, 4);
        if (word != 0xFFFFFFFFu)
            break;
    }
    for (; i < n; ++i)
        if (!qxBitIsSet(bits, i))
            return i;
    // Also the result for n of 0 or less, since neither loop then runs.
    return -1;
}

void qxBitsOr(void* target, const void* source, int32_t n) {
    if (n <= 0)
        return;
    auto* t = static_cast<uint8_t*>(target);
    const auto* s = static_cast<const uint8_t*>(source);
    // The bytes in use are (n + 7) / 8, so the full words are (n + 7) / 32. For n = 50 that is 7
    // bytes: one word here and three single bytes below.
    const size_t words = (size_t(n) + 7) / 32;
    for (size_t w = 0; w < words; ++w) {
        uint32_t a, b;
        std::memcpy(&a, t + w * 4, 4);
        std::memcpy(&b, s + w * 4, 4);
        a |= b;
        std::memcpy(t + w * 4, &a, 4);
    }
    // The tail goes byte by byte so that nothing past the last used byte is read or written. Spare
    // bits within that byte are merged too.
    const size_t rest = ((size_t(n) + 7) / 8) % 4;
    for (size_t k = 0; k < rest; ++k)
        t[words * 4 + k] |= s[words * 4 + k];
}

// ---- Strings and characters ----------------------------------------------------------

void qxStrToWideBuffer(std::u16string_view text, char16_t* buffer, size_t n) {
    if (!buffer)
        return;
    // n counts characters without the terminator, so the buffer needs room for n + 1 units. Longer
    // text is cut.
    const size_t count = std::min(text.size(), n);
    std::memcpy(buffer, text.data(), count * sizeof(char16_t));
    buffer[count] = 0;
}

TqxCharSet qxMakeCharSet(std::u16string_view characters) {
    // One bit for each character below 256, 32 to a word: "A" (65) is bit 1 of word 2. Characters
    // from 256 up are left out without notice, and qxSplitAtCharSet never treats them as
    // separators.
    TqxCharSet set{};
    for (char16_t c : characters)
        if (c < 256)
            set[c / 32] |= 1u << (c % 32);
    return set;
}

void qxSplitAtCharSet(std::u16string_view text, const TqxCharSet& set, std::u16string& before,
                      std::u16string& after) {
    // Splits at the first separator, which goes into neither part: "key=value" with "=" gives
    // "key" and "value". Since `before` is written first, text must not be a view of it.
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 256 && (set[c / 32] >> (c % 32)) & 1) {
            before.assign(text.substr(0, i));
            after.assign(text.substr(i + 1));
            return;
        }
    }
    // Without a separator the whole text is `before`. An empty `after` therefore also arises from
    // a separator at the very end, and the two cases look alike to the caller.
    before.assign(text);
    after.clear();
}

void qxBytesToWideChars(const uint8_t* bytes, char16_t* chars, size_t n) {
    for (size_t i = 0; i < n; ++i)
        chars[i] = bytes[i];
}

void qxSwapWordBytes(void* buffer, size_t n) {
    auto* b = static_cast<uint8_t*>(buffer);
    // n counts 16-bit words, not bytes, so 2 * n bytes are touched: 12 34 becomes 34 12.
    for (size_t i = 0; i < n; ++i)
        std::swap(b[2 * i], b[2 * i + 1]);
}

uint32_t qxElfHash(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t h = 0;
    for (size_t i = 0; i < n; ++i) {
        h = (h << 4) + p[i];
        // The top four bits are folded back into the lower ones and then cleared, so the hash
        // stays below 2^28 and the next shift by 4 loses nothing. The bytes of "ab" give 0x61,
        // then 0x610 + 0x62 = 0x672.
        const uint32_t top = h & 0xF0000000u;
        if (top) {
            h ^= top >> 24;
            h &= ~top;
        }
    }
    return h;
}

uint32_t qxElfHashText(std::u16string_view text) {
    if (text.empty())
        return 0;
    // The text is laid out low byte first by hand, which makes the hash the same on every host
    // byte order. "A" is hashed as 41 00 and gives 0x410.
    std::string bytes(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return qxElfHash(bytes.data(), bytes.size());
}

bool qxHasNoCharOf(std::u16string_view text) {
    // An empty text fails, so true means that there is a text and that it has none of the
    // characters below.
    if (text.empty())
        return false;
    return text.find_first_of(u"\"*./:<>?\\|") == std::u16string_view::npos;
}

void qxLowerCase(std::u16string& text) {
    text = qxLCMapString(text, 0, qxLCMAP_LOWERCASE);
}

std::u16string qxTrimTrailingEmptyLines(std::u16string_view text) {
    // Blank means any unit up to the space, so tabs and control characters count too.
    auto isBlank = [](char16_t c) { return c <= u' '; };
    auto trimRight = [&](std::u16string_view s) {
        size_t e = s.size();
        while (e > 0 && isBlank(s[e - 1]))
            --e;
        return s.substr(0, e);
    };
    std::vector<std::u16string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // CR LF, a single CR and a single LF each end one line; the extra step over the LF keeps a
        // pair from counting twice.
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // A text that ends in a line break adds no further empty line here.
    if (start < text.size())
        lines.push_back(text.substr(start));
    while (!lines.empty()) {
        const auto last = lines.back();
        size_t b = 0;
        while (b < last.size() && isBlank(last[b]))
            ++b;
        if (b < last.size())
            break;
        lines.pop_back();
    }
    if (lines.empty())
        return {};
    // A single remaining line comes back without a line end and without trailing blanks: "a \n\n"
    // gives "a".
    if (lines.size() == 1)
        return std::u16string(trimRight(lines[0]));
    // With several lines, each keeps its own trailing blanks and gets CR LF, whatever break it
    // had, and one more CR LF closes the text: "a\nb\n\n" gives "a\r\nb\r\n\r\n".
    std::u16string result;
    for (auto line : lines) {
        result += line;
        result += u"\r\n";
    }
    result += u"\r\n";
    return result;
}

// ---- Command line -------------------------------------------------------------------

namespace {

std::mutex gCommandLineLock;
std::vector<std::u16string> gCommandLine;

} // namespace

void qxInitCommandLine(int argc, const char* const* argv) {
    std::lock_guard lock(gCommandLineLock);
    // A repeated call replaces the earlier arguments instead of adding to them.
    gCommandLine.clear();
    for (int i = 0; i < argc; ++i)
        gCommandLine.push_back(qxUtf8ToUtf16(argv[i] ? argv[i] : ""));
}

bool qxCommandLineSwitch(std::u16string_view name) {
    std::lock_guard lock(gCommandLineLock);
    // Starts at 1 because entry 0 is by convention the program's own name.
    for (size_t i = 1; i < gCommandLine.size(); ++i) {
        const std::u16string& arg = gCommandLine[i];
        // The test for empty comes first, since arg[0] and size() - 1 rely on at least one
        // character. The lengths must match in full: "-Debug" and "/DEBUG" match "debug", but
        // "-debug=1" does not.
        if (arg.empty() || (arg[0] != u'-' && arg[0] != u'/') || arg.size() - 1 != name.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = asciiUpper(arg[k + 1]) == asciiUpper(name[k]);
        if (same)
            return true;
    }
    return false;
}

// ---- Format settings ---------------------------------------------------------------------

namespace {

std::u16string fromIcu(const icu::UnicodeString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()),
                          static_cast<size_t>(s.length()));
}

// Fills the month and day names from ICU's data of the locale.
void fillNames(TqxFormatSettings& fs, const char* icuLocale) {
    UErrorCode err = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols{icu::Locale(icuLocale), err};
    // On failure the names stay as the settings were constructed; the caller is not told.
    if (U_FAILURE(err))
        return;
    using Ctx = icu::DateFormatSymbols;
    int32_t count = 0;
    // Standalone names are the forms used outside a date, which in some languages differ from the
    // form next to a day number. The loops stop at 12 because some calendars have a 13th month.
    const icu::UnicodeString* names = symbols.getMonths(count, Ctx::STANDALONE, Ctx::WIDE);
    for (int32_t i = 0; i < count && i < 12; ++i)
        fs.LongMonthNames[size_t(i)] = fromIcu(names[i]);
    names = symbols.getMonths(count, Ctx::STANDALONE, Ctx::ABBREVIATED);
    for (int32_t i = 0; i < count && i < 12; ++i)
        fs.ShortMonthNames[size_t(i)] = fromIcu(names[i]);
    // ICU's weekday arrays start with an unused element at index 0.
    names = symbols.getWeekdays(count, Ctx::STANDALONE, Ctx::WIDE);
    // ICU numbers the days from 1 for Sunday, so slot 0 holds Sunday, in step with dayOfWeek - 1
    // in formatInto.
    for (int32_t i = 1; i < count && i <= 7; ++i)
        fs.LongDayNames[size_t(i - 1)] = fromIcu(names[i]);
    names = symbols.getWeekdays(count, Ctx::STANDALONE, Ctx::ABBREVIATED);
    for (int32_t i = 1; i < count && i <= 7; ++i)
        fs.ShortDayNames[size_t(i - 1)] = fromIcu(names[i]);
}

std::unique_ptr<TqxFormatSettings> makeSettings(const TqxLocaleInfo& info) {
    auto fs = std::make_unique<TqxFormatSettings>();
    fs->CurrencyString = info.currencyString;
    fs->CurrencyFormat = info.currencyFormat;
    fs->NegCurrFormat = info.negCurrFormat;
    fs->CurrencyDecimals = info.currencyDecimals;
    fs->ThousandSeparator = info.thousandSeparator;
    fs->DecimalSeparator = info.decimalSeparator;
    fs->DateSeparator = info.dateSeparator;
    fs->TimeSeparator = info.timeSeparator;
    fs->ListSeparator = info.listSeparator;
    fs->ShortDateFormat = info.shortDateFormat;
    fs->LongDateFormat = info.longDateFormat;
    fs->TimeAMString = info.timeAMString;
    fs->TimePMString = info.timePMString;
    fs->ShortTimeFormat = info.shortTimeFormat;
    fs->LongTimeFormat = info.longTimeFormat;
    fillNames(*fs, info.icuLocale);
    return fs;
}

// Guards the lookup as well as the filling of gFormatSettings.
std::mutex gFormatSettingsLock;
// Keyed by the locale identifier's decimal text, as the original kept them.
std::map<std::u16string, std::unique_ptr<TqxFormatSettings>> gFormatSettings;

} // namespace

const TqxFormatSettings& qxFormatSettingsForLocale(uint32_t locale) {
    locale = qxResolveLocale(locale);
    const TqxLocaleInfo* info = qxFindLocaleInfo(locale);
    if (!info) {
        // An unknown identifier is tried again with its low 16 bits alone, so 0x00010407 is looked
        // up as 0x0407. After that come the default locale and then one fixed entry, which the
        // table has to contain because info is used unchecked below.
        info = qxFindLocaleInfo(locale & 0xFFFF);
        if (!info)
            info = qxFindLocaleInfo(qxDefaultLocale());
        if (!info)
            info = qxFindLocaleInfo(0x0415);
    }
    // The key comes from the entry found, not from the locale asked for, so all identifiers that
    // fall back to one entry share one set of settings.
    const std::u16string key = qxIntToStr(static_cast<int32_t>(info->locale));
    std::lock_guard lock(gFormatSettingsLock);
    // If makeSettings throws, the slot stays empty and the next call tries again. A filled slot is
    // neither replaced nor removed, so the returned reference stays valid after the lock is gone.
    auto& slot = gFormatSettings[key];
    if (!slot)
        slot = makeSettings(*info);
    return *slot;
}

const TqxFormatSettings& qxDefaultFormatSettings() {
    return qxFormatSettingsForLocale(0);
}

// ---- Number texts ---------------------------------------------------------------------------

std::string qxIntToAnsiStr(int32_t value) {
    return std::to_string(value);
}
std::string qxInt64ToAnsiStr(int64_t value) {
    return std::to_string(value);
}
std::u16string qxIntToStr(int32_t value) {
    return latin1ToWide(std::to_string(value));
}
std::u16string qxInt64ToStr(int64_t value) {
    return latin1ToWide(std::to_string(value));
}

int32_t qxAnsiStrToIntDef(std::string_view text, int32_t defaultValue) {
    size_t i = 0;
    // Spaces are skipped in front only; one behind the digits makes the whole text invalid.
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    // The sign comes before the base mark, so "-$10" is -16 while "$-10" gives the default.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or base mark without digits is not a number.
    if (i == text.size())
        return defaultValue;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return defaultValue;
        value = value * unsigned(base) + unsigned(d);
        // Checked after each digit, so the 64-bit value never gets near its own limit, however
        // long the text is.
        if (value > 0xFFFFFFFFull)
            return defaultValue;
    }
    if (base == 10) {
        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
        // Negating in 64 bits makes that lowest value possible.
        if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull))
            return defaultValue;
        return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                        : static_cast<int32_t>(value);
    }
    // Hexadecimal texts give the bit pattern.
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(value));
    return negative ? -bits : bits;
}

std::string qxFloatToAnsiStr(double value, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxFloatToStr(value, settings), 0);
}

std::u16string qxFloatToStr(double value, const TqxFormatSettings& settings) {
    if (std::isnan(value))
        return u"NAN";
    if (std::isinf(value))
        return value < 0 ? u"-INF" : u"INF";
    // Also catches negative zero, which thus gets no sign.
    if (value == 0)
        return u"0";
    // 15 significant digits: d.dddddddddddddde[+-]x
    char buf[40];
    // Traced for 1234.5: the buffer holds 1.23450000000000e+03, the digits shrink to "12345",
    // exp10 is 3 and point is 4, which gives "1234.5". Rounding to 15 digits also turns 0.1 + 0.2
    // into "0.3".
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    std::string digits;
    // buf[1] is the separator that snprintf wrote; it is skipped, and settings.DecimalSeparator is
    // used instead.
    digits += buf[0];
    digits.append(buf + 2, 14);
    const int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The decimal point stands after `point` digits (value = 0.digits x 10^point).
    const int point = exp10 + 1;
    std::u16string out;
    if (value < 0)
        out += u'-';
    // Plain notation is kept for up to 15 whole digits and up to three zeros after the separator:
    // 0.0001 has point -3 and stays "0.0001", 0.00001 becomes "1E-5", and 1e15 with point 16
    // becomes "1E15".
    if (point > 15 || point < -3) {
        out += char16_t(digits[0]);
        if (digits.size() > 1) {
            out += settings.DecimalSeparator;
            for (size_t i = 1; i < digits.size(); ++i)
                out += char16_t(digits[i]);
        }
        out += u'E';
        out += latin1ToWide(std::to_string(point - 1));
        return out;
    }
    if (point <= 0) {
        out += u'0';
        out += settings.DecimalSeparator;
        // A negative point is the number of zeros between the separator and the first digit: 0.05
        // has point -1 and gives "0.05".
        out.append(size_t(-point), u'0');
        for (char c : digits)
            out += char16_t(c);
        return out;
    }
    // Whole places beyond the kept digits are filled with zeros again: 1200 has the digits "12"
    // and point 4.
    for (int i = 0; i < point; ++i)
        out += size_t(i) < digits.size() ? char16_t(digits[size_t(i)]) : u'0';
    if (digits.size() > size_t(point)) {
        out += settings.DecimalSeparator;
        for (size_t i = size_t(point); i < digits.size(); ++i)
            out += char16_t(digits[i]);
    }
    return out;
}

std::u16string qxCurrToStr(int64_t units, const TqxFormatSettings& settings) {
    const bool negative = units < 0;
    // Negating as unsigned also works for the lowest int64_t, whose positive value does not fit
    // the signed type.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : uint64_t(units);
    std::u16string out;
    if (negative)
        out += u'-';
    out += latin1ToWide(std::to_string(magnitude / 10000));
    // Units are ten-thousandths. Adding 10000 and cutting the leading 1 keeps the zeros in front:
    // 5 gives 10005, then "0005", so the text is 0.0005. For -12500 the fraction "2500" is trimmed
    // to "25", giving -1.25.
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty()) {
        out += settings.DecimalSeparator;
        out += latin1ToWide(fraction);
    }
    return out;
}

bool qxTryTextToFloat(std::u16string_view text, double& value, const TqxFormatSettings& settings) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == u' ')
        ++b;
    while (e > b && text[e - 1] == u' ')
        --e;
    text = text.substr(b, e - b);
    // The number is rebuilt in ASCII with a point as separator, because from_chars knows no other
    // and ignores locales. `value` is written only on success.
    std::string ascii;
    size_t i = 0;
    // Copies a run of digits, moves k past it and returns its length, so that the callers can
    // refuse an empty run.
    auto digitsAt = [&](size_t& k) {
        const size_t start = k;
        while (k < text.size() && text[k] >= u'0' && text[k] <= u'9')
            ascii += char(text[k++]);
        return k - start;
    };
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ascii += char(text[i++]);
    // Digits are counted on both sides of the separator together, so ".5" and "5." pass and a lone
    // "." does not.
    size_t mantissa = digitsAt(i);
    if (i < text.size() && text[i] == settings.DecimalSeparator) {
        ascii += '.';
        ++i;
        mantissa += digitsAt(i);
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
            ascii += char(text[i++]);
        if (digitsAt(i) == 0)
            return false;
    }
    // Anything left over makes the text invalid, thousand separators included; "NAN" and "INF"
    // from qxFloatToStr have already failed for want of digits.
    if (i != text.size())
        return false;
    const char* first = ascii.data();
    // from_chars accepts a minus but no plus in front.
    if (*first == '+')
        ++first;
    double v = 0;
    const auto r = std::from_chars(first, ascii.data() + ascii.size(), v);
    // Values outside the range of double, such as 1e999, are refused here.
    if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size())
        return false;
    value = v;
    return true;
}

// ---- Dates -------------------------------------------------------------------------------------

namespace {

struct TDateParts {
    int year, month, day, dayOfWeek; // dayOfWeek: 1 = Sunday
    int hour, minute, second, msec;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    // Moves day 0 to 1 March of year 0. With years that start in March, the leap day is the last
    // day of its year and needs no special case.
    z += 719468;
    // An era is 400 years, or 146097 days. The subtraction rounds down for negative days, so doe
    // always lies between 0 and 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 0 gives era 4, yoe 369, doy 306 and mp 10, which is 1
    // January; the last line adds a year for January and February, so the result is 1970-01-01.
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

TDateParts decodeDateTime(double dateTime) {
    TDateParts p{};
    // The date is the whole part (towards zero), the time the fraction's
    // absolute value, in rounded milliseconds.
    double whole = std::trunc(dateTime);
    int64_t ms = std::llround(std::fabs(dateTime - whole) * 86400000.0);
    // A fraction can round up to a full day; it is carried to the next whole day away from zero,
    // so that the hour never becomes 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += dateTime < 0 ? -1 : 1;
    }
    // Day 0 is 1899-12-30, which lies 25569 days before 1970-01-01. As an example below zero,
    // -1.25 is day -1 with a quarter day counted forwards: 1899-12-29, 06:00.
    const int64_t days = static_cast<int64_t>(whole);
    civilFromDays(days - 25569, p.year, p.month, p.day);
    // 1899-12-30 was a Saturday.
    p.dayOfWeek = int(((days % 7) + 7 + 6) % 7) + 1;
    p.hour = int(ms / 3600000);
    p.minute = int(ms / 60000 % 60);
    p.second = int(ms / 1000 % 60);
    p.msec = int(ms % 1000);
    return p;
}

void appendNumber(std::u16string& out, int value, int width) {
    char buf[16];
    // The width is a minimum: the number is padded with zeros but never cut.
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += latin1ToWide(buf);
}

char16_t upper(char16_t c) {
    return asciiUpper(c);
}

bool startsWithNoCase(std::u16string_view s, size_t at, std::u16string_view what) {
    // `at` must not exceed s.size(), or the unsigned subtraction would wrap.
    if (s.size() - at < what.size())
        return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (upper(s[at + i]) != upper(what[i]))
            return false;
    return true;
}

void formatInto(std::u16string& out, std::u16string_view f, const TDateParts& p,
                const TqxFormatSettings& fs, int depth) {
    // The formats in the settings may themselves hold specifiers that lead back here, even to
    // themselves. Three levels are written, and a deeper one adds nothing.
    if (depth > 2)
        return;
    // Hours run from 1 to 12 when the format holds an AM/PM specifier.
    bool twelveHour = false;
    for (size_t i = 0; i < f.size(); ++i)
        if (startsWithNoCase(f, i, u"am/pm") || startsWithNoCase(f, i, u"a/p") ||
            startsWithNoCase(f, i, u"ampm"))
            twelveHour = true;
    // Holds the last letter specifier, so that M straight after H means minutes. Separators and
    // quoted text do not change it: "hh:mm" shows minutes, while the M in "hh:nn mm" is a month.
    char16_t lastToken = 0;
    size_t i = 0;
    while (i < f.size()) {
        const char16_t c = f[i];
        const char16_t token = upper(c);
        size_t n = 1;
        // Counts a run of the same letter in either case. Other characters are taken one at a
        // time.
        while (i + n < f.size() && upper(f[i + n]) == token && token >= u'A' && token <= u'Z')
            ++n;
        switch (token) {
        case u'Y':
            // One or two letters give the last two digits, three or more the full year.
            if (n <= 2)
                appendNumber(out, p.year % 100, 2);
            else
                appendNumber(out, p.year, 4);
            break;
        case u'M':
            if (lastToken == u'H') {
                appendNumber(out, p.minute, n >= 2 ? 2 : 1);
            } else if (n == 1 || n == 2) {
                appendNumber(out, p.month, int(n));
            } else if (n == 3) {
                out += fs.ShortMonthNames[size_t(p.month - 1)];
            } else {
                out += fs.LongMonthNames[size_t(p.month - 1)];
            }
            break;
        case u'D':
            // The length of the run picks the form: 1 and 2 are the number, 3 and 4 the name, 5
            // the short date format, and 6 or more the long one.
            if (n <= 2)
                appendNumber(out, p.day, int(n));
            else if (n == 3)
                out += fs.ShortDayNames[size_t(p.dayOfWeek - 1)];
            else if (n == 4)
                out += fs.LongDayNames[size_t(p.dayOfWeek - 1)];
            else if (n == 5)
                formatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
            else
                formatInto(out, fs.LongDateFormat, p, fs, depth + 1);
            break;
        case u'H': {
            int h = p.hour;
            if (twelveHour) {
                // Midnight and noon both read 12, and 13 becomes 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            appendNumber(out, h, n >= 2 ? 2 : 1);
            break;
        }
        case u'N':
            appendNumber(out, p.minute, n >= 2 ? 2 : 1);
            break;
        case u'S':
            appendNumber(out, p.second, n >= 2 ? 2 : 1);
            break;
        case u'Z':
            appendNumber(out, p.msec, n >= 3 ? 3 : 1);
            break;
        case u'T':
            formatInto(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
            break;
        case u'C':
            formatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
            // At exactly midnight only the date is written.
            if (p.hour || p.minute || p.second || p.msec) {
                out += u' ';
                formatInto(out, fs.LongTimeFormat, p, fs, depth + 1);
            }
            break;
        case u'A':
            // The first two forms copy their letters from the format and so keep its case: at
            // 15:00 "am/pm" gives "pm" and "A/P" gives "P". "ampm" takes the texts of the
            // settings. n is set to the length of the whole specifier, since the run counted only
            // its first letter.
            if (startsWithNoCase(f, i, u"am/pm")) {
                const std::u16string_view s = f.substr(i, 5);
                out += p.hour >= 12 ? s.substr(3, 2) : s.substr(0, 2);
                n = 5;
            } else if (startsWithNoCase(f, i, u"a/p")) {
                out += p.hour >= 12 ? f[i + 2] : f[i];
                n = 3;
            } else if (startsWithNoCase(f, i, u"ampm")) {
                out += p.hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                n = 4;
            } else {
                out.append(n, c);
            }
            break;
        case u'/':
            out += fs.DateSeparator;
            break;
        case u':':
            out += fs.TimeSeparator;
            break;
        case u'\'':
        case u'"': {
            // Only the same kind of quote closes the text, so the other kind can stand inside.
            // Without a closing quote the rest of the format is literal, and the min below keeps n
            // from passing the end.
            size_t end = f.find(c, i + 1);
            if (end == std::u16string_view::npos)
                end = f.size();
            out += f.substr(i + 1, end - i - 1);
            n = std::min(end + 1, f.size()) - i;
            break;
        }
        default:
            out.append(n, c);
            break;
        }
        if (token >= u'A' && token <= u'Z')
            lastToken = token;
        i += n;
    }
}

} // namespace

std::u16string qxFormatDateTime(std::u16string_view format, double dateTime,
                                const TqxFormatSettings& settings) {
    std::u16string out;
    // An empty format means the same as "c".
    formatInto(out, format.empty() ? std::u16string_view(u"c") : format, decodeDateTime(dateTime),
               settings, 0);
    return out;
}

std::u16string qxTimeToStr(double dateTime, const TqxFormatSettings& settings) {
    // Two letters select LongTimeFormat; a single "t" would take the short one.
    return qxFormatDateTime(u"tt", dateTime, settings);
}
std::u16string qxDateToStr(double dateTime, const TqxFormatSettings& settings) {
    // Five letters select ShortDateFormat as a whole.
    return qxFormatDateTime(u"ddddd", dateTime, settings);
}
std::u16string qxDateTimeToStr(double dateTime, const TqxFormatSettings& settings) {
    return qxFormatDateTime(u"c", dateTime, settings);
}
std::string qxTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxTimeToStr(dateTime, settings), 0);
}
std::string qxDateToAnsiStr(double dateTime, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxDateToStr(dateTime, settings), 0);
}
std::string qxDateTimeToAnsiStr(double dateTime, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxDateTimeToStr(dateTime, settings), 0);
}

std::string qxGuidToAnsiStr(const TGUID& g) {
    char buf[40];
    // The text has 38 characters with braces and hyphens, so it fits with its terminator.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2,
                  g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

std::u16string qxGuidToStr(const TGUID& guid) {
    return latin1ToWide(qxGuidToAnsiStr(guid));
}

void qxMakeTimeStamp(int32_t dayNumber, int32_t milliseconds, TqxTimeStamp& stamp) {
    stamp.Date = dayNumber;
    stamp.Time = milliseconds;
}

// ---- The name rule ------------------------------------------------------------------------------

namespace {

bool isIdentifierChar(char16_t c) {
    // Only ASCII letters and digits pass, so an accented letter is refused here and replaced in
    // qxMakeIdentifier.
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return true;
    switch (c) {
    case u' ':
    case u'!':
    case u'#':
    case u'$':
    case u'%':
    case u'&':
    case u'(':
    case u')':
    case u'+':
    case u'-':
    case u'.':
    case u'@':
    case u'[':
    case u']':
    case u'^':
    case u'_':
    case u'{':
    case u'}':
    case u'~':
        return true;
    default:
        return false;
    }
}

constexpr size_t kMaxIdentifierLength = 128;

uint32_t refuse(uint32_t code, std::u16string_view reason) {
    std::u16string text(qxCodeMessagePlaceholder);
    text += u' ';
    text += reason;
    return EqxBaseException::qxSetMessage(code, std::u16string_view(text));
}

} // namespace

uint32_t qxCheckIdentifier(std::u16string_view name, uint32_t errorCode, bool emptyAllowed,
                           bool reservedAllowed) {
    // Returns 0 for an acceptable name. The rules are tested in order and only the first broken
    // one is reported. The test for empty must stay first, because front() and back() need a
    // character.
    if (name.empty())
        return emptyAllowed ? 0 : refuse(errorCode, u"Empty string is not allowed.");
    if (name.front() == u' ' || name.back() == u' ')
        return refuse(errorCode, u"Leading/trailing spaces are not allowed.");
    if (name.size() > kMaxIdentifierLength)
        return refuse(errorCode, u"Maximum length of 128 characters has been exceeded.");
    for (char16_t c : name)
        if (!isIdentifierChar(c)) {
            std::u16string reason(1, u'"');
            reason += c;
            reason += u" is not a valid character.";
            return refuse(errorCode, reason);
        }
    // "$" is a valid character anywhere, but in front it marks a reserved name: "a$b" passes,
    // "$ab" needs reservedAllowed.
    if (name.front() == u'$' && !reservedAllowed)
        return refuse(errorCode, u"Reserved Identifier not allowed.");
    return 0;
}

std::u16string qxMakeIdentifier(std::u16string_view text) {
    // The result passes qxCheckIdentifier unless it is empty or starts with "$". Different texts
    // may end up with one name: "a/b" and "a:b" both give "a_b".
    std::u16string name(text.substr(0, kMaxIdentifierLength));
    for (char16_t& c : name)
        if (!isIdentifierChar(c))
            c = u'_';
    // Spaces at either end are allowed characters in the wrong place, so each becomes an
    // underscore: " a b " gives "_a b_".
    for (size_t i = 0; i < name.size() && name[i] == u' '; ++i)
        name[i] = u'_';
    for (size_t i = name.size(); i > 0 && name[i - 1] == u' '; --i)
        name[i - 1] = u'_';
    return name;
}

// ---- Handles and objects
// -------------------------------------------------------------------------

void qxCloseHandleAndNil(TqxHandle& handle) {
    // The swap hands the old value to one caller only, so two threads cannot both close it through
    // this variable. The variable is 0 afterwards even when close fails; 0 and -1 both stand for
    // no handle.
    const TqxHandle old = std::atomic_ref<TqxHandle>(handle).exchange(0);
    if (old == 0 || old == -1)
        return;
    if (::close(static_cast<int>(old)) != 0)
        qxRaiseLastOSErrorUnknown();
}

void qxSignalAndCloseEvent(TqxHandle& handle) {
    const TqxHandle old = std::atomic_ref<TqxHandle>(handle).exchange(0);
    if (old == 0 || old == -1)
        return;
    // An eventfd takes exactly 8 bytes, which are added to its counter; this wakes its waiters
    // before the descriptor goes.
    const uint64_t one = 1;
    if (::write(static_cast<int>(old), &one, sizeof one) != sizeof one) {
        // close may change errno, so the error of the write is put back before it is raised.
        const int saved = errno;
        ::close(static_cast<int>(old));
        errno = saved;
        qxRaiseLastOSErrorUnknown();
    }
    if (::close(static_cast<int>(old)) != 0)
        qxRaiseLastOSErrorUnknown();
}

bool qxIsValidObject(uint32_t id, TqxObject*& object) {
    object = static_cast<TqxObject*>(qxLookupLiveObject(id));
    return object != nullptr;
}

namespace {

// A "Name:   value kB" line of a /proc file, in bytes; 0 when absent.
uint64_t procValue(const char* file, const char* name) {
    FILE* f = std::fopen(file, "re");
    if (!f)
        return 0;
    char line[256];
    uint64_t value = 0;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        // The colon must follow directly, so a longer name that begins the same way does not
        // match. "MemAvailable:  2048 kB" gives 2048 * 1024 = 2097152.
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            value = std::strtoull(line + n + 1, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(f);
    return value;
}

} // namespace

void qxGlobalMemoryStatus(TqxMemoryStatusEx& status) {
    // Everything starts at zero, and the physical and page file values stay so when sysinfo fails.
    status = TqxMemoryStatusEx{};
    struct sysinfo si {};
    if (::sysinfo(&si) == 0) {
        const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        status.ullTotalPhys = uint64_t(si.totalram) * unit;
        status.ullAvailPhys = procValue("/proc/meminfo", "MemAvailable");
        // Used when the line is absent; free and buffer memory leave out the page cache, so this
        // figure tends to be lower.
        if (status.ullAvailPhys == 0)
            status.ullAvailPhys = uint64_t(si.freeram + si.bufferram) * unit;
        status.ullTotalPageFile = status.ullTotalPhys + uint64_t(si.totalswap) * unit;
        status.ullAvailPageFile = status.ullAvailPhys + uint64_t(si.freeswap) * unit;
        // Guards the division. With 16 GiB in total and 4 GiB available, 25 percent is free and
        // the load is 75; min keeps the unsigned subtraction from going below zero.
        if (status.ullTotalPhys)
            status.dwMemoryLoad = static_cast<uint32_t>(
                100 - std::min<uint64_t>(100, status.ullAvailPhys * 100 / status.ullTotalPhys));
    }
    // The user address space of x86-64 (47 bits) less what the process maps.
    status.ullTotalVirtual = (uint64_t(1) << 47) - 65536;
    const uint64_t used = procValue("/proc/self/status", "VmSize");
    // Stays at 0 instead of wrapping when more is mapped than the total.
    status.ullAvailVirtual = status.ullTotalVirtual > used ? status.ullTotalVirtual - used : 0;
}

bool qxGetNLSVersionInfo(uint32_t locale, TqxNLSVersionInfoEx& info) {
    info = TqxNLSVersionInfoEx{};
    info.dwNLSVersionInfoSize = sizeof info;
    const uint32_t resolved = qxResolveLocale(locale);
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(qxIcuLocaleOf(resolved), &err);
    // On failure only the size field is filled in, and there is no collator to close.
    if (U_FAILURE(err))
        return false;
    auto pack = [](const UVersionInfo v) {
        return (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3];
    };
    UVersionInfo version;
    ucol_getVersion(c, version);
    info.dwNLSVersion = pack(version);
    ucol_getUCAVersion(c, version);
    info.guidCustomVersion.D1 = pack(version);
    ucol_close(c);
    u_getUnicodeVersion(version);
    info.dwDefinedVersion = pack(version);
    info.dwEffectiveId = qxFindLocaleInfo(resolved) ? resolved : 0;
    return true;
}

std::u16string_view qxGlobalObjectNamePrefix() {
    return u"Global\\";
}
std::u16string_view qxLocalObjectNamePrefix() {
    return u"Local\\";
}

// ---- Locales and code pages ---------------------------------------------------------------------

namespace {

void* idAsObject(uint32_t id) {
    // The number itself is stored in the pointer slot of a list entry. It points at nothing and
    // must never be followed; objectAsId turns it back.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}
uint32_t objectAsId(void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct TCodePageName {
    uint16_t codePage;
    const char16_t* name;
};

// The code pages that may be converted, with the descriptions the original
// platform gave them.
constexpr TCodePageName kCodePageNames[] = {
    {437, u"OEM - United States"},
    {737, u"OEM - Greek 437G"},
    {775, u"OEM - Baltic"},
    {850, u"OEM - Multilingual Latin I"},
    {852, u"OEM - Latin II"},
    {855, u"OEM - Cyrillic"},
    {857, u"OEM - Turkish"},
    {858, u"OEM - Multilingual Latin I + Euro"},
    {860, u"OEM - Portuguese"},
    {861, u"OEM - Icelandic"},
    {862, u"OEM - Hebrew"},
    {863, u"OEM - Canadian French"},
    {864, u"OEM - Arabic"},
    {865, u"OEM - Nordic"},
    {866, u"OEM - Russian"},
    {869, u"OEM - Modern Greek"},
    {874, u"ANSI/OEM - Thai"},
    {932, u"ANSI/OEM - Japanese Shift-JIS"},
    {936, u"ANSI/OEM - Simplified Chinese GBK"},
    {949, u"ANSI/OEM - Korean"},
    {950, u"ANSI/OEM - Traditional Chinese Big5"},
    {1250, u"ANSI - Central Europe"},
    {1251, u"ANSI - Cyrillic"},
    {1252, u"ANSI - Latin I"},
    {1253, u"ANSI - Greek"},
    {1254, u"ANSI - Turkish"},
    {1255, u"ANSI - Hebrew"},
    {1256, u"ANSI - Arabic"},
    {1257, u"ANSI - Baltic"},
    {1258, u"ANSI/OEM - Viet Nam"},
    {20127, u"US-ASCII"},
    {20866, u"Russian - KOI8-R"},
    {21866, u"Ukrainian - KOI8-U"},
    {28591, u"ISO 8859-1 Latin I"},
    {28592, u"ISO 8859-2 Central Europe"},
    {28593, u"ISO 8859-3 Latin 3"},
    {28594, u"ISO 8859-4 Baltic"},
    {28595, u"ISO 8859-5 Cyrillic"},
    {28596, u"ISO 8859-6 Arabic"},
    {28597, u"ISO 8859-7 Greek"},
    {28598, u"ISO 8859-8 Hebrew: Visual Ordering"},
    {28599, u"ISO 8859-9 Latin 5"},
    {28603, u"ISO 8859-13 Latin 7"},
    {28605, u"ISO 8859-15 Latin 9"},
    {51932, u"EUC-Japanese"},
    {51949, u"EUC-Korean"},
    {54936, u"GB18030 Simplified Chinese"},
    {65000, u"UTF-7"},
    {65001, u"UTF-8"},
};

std::once_flag gLocaleListOnce;
std::unique_ptr<TStringList> gLocaleList;
std::once_flag gCodePageListOnce;
std::unique_ptr<TStringList> gCodePageList;

} // namespace

const TStringList& qxLocaleList() {
    // The list is published only once it is complete. If building it throws, the next call starts
    // again; after success it is only read, so readers need no lock.
    std::call_once(gLocaleListOnce, [] {
        auto list = std::make_unique<TStringList>();
        list->SetSorted(true);
        // Lets two locales with the same name both stay in the list.
        list->SetDuplicates(dupAccept);
        for (const auto& info : qxBuiltInLocales())
            list->AddObject(info.name, idAsObject(info.locale));
        gLocaleList = std::move(list);
    });
    return *gLocaleList;
}

const TStringList& qxCodePageList() {
    std::call_once(gCodePageListOnce, [] {
        auto list = std::make_unique<TStringList>();
        list->SetSorted(true);
        list->SetDuplicates(dupAccept);
        for (const auto& cp : kCodePageNames)
            if (qxIsValidCodePage(cp.codePage))
                list->AddObject(cp.name, idAsObject(cp.codePage));
        gCodePageList = std::move(list);
    });
    return *gCodePageList;
}

int32_t qxLocaleByName(std::u16string_view name) {
    const TStringList& list = qxLocaleList();
    const int32_t i = list.IndexOf(name);
    // -1 means that the name is not in the list.
    return i < 0 ? -1 : static_cast<int32_t>(objectAsId(list.Objects(i)));
}

int32_t qxCodePageByName(std::u16string_view name) {
    const TStringList& list = qxCodePageList();
    const int32_t i = list.IndexOf(name);
    return i < 0 ? -1 : static_cast<int32_t>(objectAsId(list.Objects(i)));
}

std::u16string qxLocaleName(uint32_t locale) {
    const TStringList& list = qxLocaleList();
    // Searches by the stored number, so the id must be passed through idAsObject in the same way
    // as when the list was built.
    const int32_t i = list.IndexOfObject(idAsObject(locale));
    return i < 0 ? std::u16string(u"<Unknown>") : list.Strings(i);
}

std::u16string qxCodePageName(uint32_t codePage) {
    const TStringList& list = qxCodePageList();
    const int32_t i = list.IndexOfObject(idAsObject(codePage));
    return i < 0 ? std::u16string(u"<Unknown>") : list.Strings(i);
}

bool qxIsKnownLocale(uint32_t locale) {
    return qxLocaleList().IndexOfObject(idAsObject(locale)) >= 0;
}

bool qxIsKnownCodePage(uint32_t codePage) {
    return qxCodePageList().IndexOfObject(idAsObject(codePage)) >= 0;
}

int32_t qxThreadLocaleCodePage() {
    return qxDefaultCodePage();
}

// ---- Arrays
// ----------------------------------------------------------------------------------------

TqxUnicodeStrings qxStringsToArray(const TStringList* list) {
    TqxUnicodeStrings out;
    // A null list gives an empty array.
    if (list)
        for (int32_t i = 0; i < list->Count(); ++i)
            out.push_back(list->Strings(i));
    return out;
}

void qxUnicodeStringsSetSingle(std::u16string_view text, TqxUnicodeStrings& array) {
    // The old elements are gone before text is copied, so text must not be a view of one of them.
    // An empty text leaves an empty array, not an array with one empty string.
    array.clear();
    if (!text.empty())
        array.emplace_back(text);
}

void qxUnicodeStringsAppend(TqxUnicodeStrings& array, std::u16string_view text) {
    array.emplace_back(text);
}

std::u16string qxUnicodeStringsExtract(TqxUnicodeStrings& array, int32_t index) {
    // The negative test comes first, since the cast would turn -1 into a huge index.
    if (index < 0 || size_t(index) >= array.size())
        throw ERangeError(qxSRangeError);
    std::u16string element = std::move(array[size_t(index)]);
    // Later elements move down by one, so indexes kept by the caller shift as well.
    array.erase(array.begin() + index);
    return element;
}

void qxUnicodeStringsToStrings(const TqxUnicodeStrings& array, TStringList& list) {
    // Brackets the clearing and refilling as one change of the list.
    list.BeginUpdate();
    list.Clear();
    for (const auto& s : array)
        list.Add(s);
    list.EndUpdate();
}

int32_t qxVarArrayLength(const TqxVariant& value) {
    // Only byte arrays have a length here; a variant of any other kind throws.
    if (const auto* bytes = value.GetIf<TqxVariant::TBytes>())
        return static_cast<int32_t>(bytes->size());
    throw EVariantError(u"Variant is not an array");
}

// ---- Hooks
// ----------------------------------------------------------------------------------------

namespace {
std::atomic<TqxDatabaseHook> gDatabaseHook{nullptr};
}

void qxSetDatabaseHook(TqxDatabaseHook hook) {
    gDatabaseHook.store(hook);
}

int32_t qxCallDatabaseHook(void* database) {
    // Loaded once into a local, so a change to null by another thread cannot fall between the test
    // and the call.
    if (const TqxDatabaseHook hook = gDatabaseHook.load())
        return hook(database);
    // Without a hook the caller gets this fixed code, which is negative as an int32_t.
    return static_cast<int32_t>(0x80004001u);
}

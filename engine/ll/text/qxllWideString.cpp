/*
 * Converts text between bytes of a code page and UTF-16, and compares, sorts and case-maps UTF-16
 * text by locale. A conversion first resolves the placeholder code pages to the shared default,
 * then takes a lookup table for 1250 and 1252 or an ICU converter for other pages. ICU converters
 * and collators carry settings and state, so they are cached per thread and set up again where a
 * previous use may have changed them. The string functions raise when ICU cannot do the work,
 * while the fixed-buffer functions return a result code. The locale functions go through a cached
 * collator for ordering and through ICU case mapping for the rest.
 */
#include "engine/ll/text/qxllWideString.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllLocaleTable.h"

namespace {

// Shared by all threads and read on conversions, hence atomic. The setters never store a
// placeholder value here, so one load gives a usable code page.
std::atomic<uint16_t> gDefaultCodePage{1250};
std::atomic<uint32_t> gDefaultLocale{0x0415};

// The undefined bytes of each table hold the C1 control of the same value.
// Code page 1250, bytes 0x80-0xFF.
constexpr char16_t k1250High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Code page 1252, bytes 0x80-0xFF.
constexpr char16_t k1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// A single-byte code page both ways: 256 code units for the bytes, and the
// byte of every BMP code unit (0 = none, except for U+0000 itself).
struct TSingleByteTable {
    // Indexed by the byte as an unsigned value, 0 to 255.
    char16_t toWide[256];
    // Has an entry for every char16_t value, so lookups need no range check. Surrogate halves hold
    // 0 like other units without a byte.
    uint8_t fromWide[65536];
};

// Builds both directions in one pass, with the value-initialised table supplying 0 for units that
// have no byte. For 1250, byte 0xA5 takes high[37], which is 0x0104, so toWide[0xA5] is 0x0104 and
// fromWide[0x0104] is 0xA5. The 128 high entries must be distinct and above 0x7F, or a later byte
// would overwrite the reverse entry of an earlier one.
constexpr TSingleByteTable makeTable(const char16_t (&high)[128]) {
    TSingleByteTable t{};
    for (int b = 0; b < 128; ++b) {
        t.toWide[b] = static_cast<char16_t>(b);
        t.fromWide[b] = static_cast<uint8_t>(b);
    }
    for (int b = 128; b < 256; ++b) {
        t.toWide[b] = high[b - 128];
        t.fromWide[high[b - 128]] = static_cast<uint8_t>(b);
    }
    return t;
}

// Computed at compile time, so the tables are ready even for conversions run while other static
// objects are being initialised.
constexpr TSingleByteTable k1250 = makeTable(k1250High);
constexpr TSingleByteTable k1252 = makeTable(k1252High);

// Expects a resolved code page: 0 and 3 would give nullptr here. Callers take nullptr as the sign
// to go on to ICU or to decline.
const TSingleByteTable* singleByteTable(uint16_t codePage) {
    switch (codePage) {
    case 1250:
        return &k1250;
    case 1252:
        return &k1252;
    default:
        return nullptr;
    }
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The caller provides room for text.size() units, since each byte gives exactly one.
void decodeSingleByte(const TSingleByteTable& t, std::string_view text, char16_t* out) {
    // Plain char may be signed, and byte 0xA5 would then index the table at -91.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0, n = text.size(); i < n; ++i)
        out[i] = t.toWide[s[i]];
}

// Writes one byte per character; returns the bytes written, or -1 when strict
// and a character has no byte.
ptrdiff_t encodeSingleByte(const TSingleByteTable& t, std::u16string_view text, char* out,
                           bool strict) {
    // The output never outgrows the input: each unit gives at most one byte, so text.size() bytes
    // of room are enough.
    char* o = out;
    for (size_t i = 0, n = text.size(); i < n; ++i) {
        const char16_t c = text[i];
        const uint8_t b = t.fromWide[c];
        // A 0 from the table is a real byte only for U+0000; for other units it means there is
        // none.
        if (b != 0 || c == 0) {
            *o++ = static_cast<char>(b);
            continue;
        }
        if (strict)
            return -1;
        // A surrogate pair is one character and gets one "?".
        if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(text[i + 1]))
            ++i;
        *o++ = '?';
    }
    // May be less than text.size(): "a", a surrogate pair and "b" are four units but give the
    // three bytes "a?b".
    return o - out;
}

// ---- ICU converters, one per code page and thread ------------------------

struct TConverterCloser {
    // unique_ptr does not call its deleter for a null pointer, so cache entries for unavailable
    // converters need no special handling.
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// Code pages whose number does not lead to the ICU name by a pattern. The rest return nullptr and
// are tried by openConverter under constructed names.
const char* icuNameOf(uint16_t codePage) {
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 65000:
        return "UTF-7";
    case 20127:
        return "US-ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 54936:
        return "GB18030";
    case 51932:
        return "EUC-JP";
    case 51949:
        return "EUC-KR";
    case 50220:
        return "ISO-2022-JP";
    case 932:
        return "windows-31j";
    default:
        return nullptr;
    }
}

// Tries the fixed names first, then the ISO-8859 range, then general name patterns. A page listed
// in icuNameOf does not fall back to the patterns if ICU cannot open it. The caller owns the
// returned converter.
UConverter* openConverter(uint16_t codePage) {
    if (const char* name = icuNameOf(codePage)) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        if (U_SUCCESS(err))
            return c;
        return nullptr;
    }
    // The part number is the distance from 28590, so 28592 becomes "ISO-8859-2".
    if (codePage >= 28591 && codePage <= 28605) {
        char name[32];
        std::snprintf(name, sizeof name, "ISO-8859-%u", unsigned(codePage - 28590));
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        return U_SUCCESS(err) ? c : nullptr;
    }
    // UTF-16 and UTF-32 are no byte code pages for these conversions.
    if (codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001)
        return nullptr;
    // The order decides which converter wins when ICU knows several: for 852 the names tried are
    // "windows-852", "cp852" and "ibm-852", and the first that opens is used.
    for (const char* form : {"windows-%u", "cp%u", "ibm-%u"}) {
        char name[32];
        std::snprintf(name, sizeof name, form, unsigned(codePage));
        // Needs a fresh value on each attempt, because ICU functions do nothing when handed an
        // error code that already signals failure.
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        if (U_SUCCESS(err))
            return c;
    }
    return nullptr;
}

// nullptr when ICU has no converter for the code page.
UConverter* converterFor(uint16_t codePage) {
    // A UConverter keeps conversion state and callbacks, so two threads must not use one at the
    // same time. The map owns the converters and closes them when the thread ends.
    thread_local std::unordered_map<uint16_t, TConverterPtr> cache;
    auto it = cache.find(codePage);
    if (it != cache.end())
        return it->second.get();
    // A failed open is stored as a null entry too, so an unsupported code page is looked up in ICU
    // only once per thread.
    TConverterPtr c(openConverter(codePage));
    if (c) {
        UErrorCode err = U_ZERO_ERROR;
        // Makes ICU's substitution match the "?" that the one-byte tables write for characters
        // without a byte.
        ucnv_setSubstChars(c.get(), "?", 1, &err);
    }
    // The returned pointer is borrowed from the cache and must stay on this thread. Callers must
    // neither close it nor keep it past the thread's life.
    return cache.emplace(codePage, std::move(c)).first->second.get();
}

// ICU reports through UErrorCode and leaves errno alone, so errno is set by hand before raising.
// Callers rely on this not returning: they use the converter right after their null check.
[[noreturn]] void failConversion(const char16_t* context) {
    errno = EINVAL;
    qxRaiseLastOSError(context, 0);
}

// Decodes into out (std::u16string or TqxWideString).
template <class Out>
void decode(std::string_view text, uint16_t codePage, Out& out, const char16_t* context1,
            const char16_t* context2) {
    // The text must not be a view into out, because out is resized before the bytes are read.
    codePage = qxResolveCodePage(codePage);
    if (text.empty()) {
        out.clear();
        return;
    }
    if (const auto* t = singleByteTable(codePage)) {
        out.resize(text.size());
        decodeSingleByte(*t, text, out.data());
        return;
    }
    UConverter* c = converterFor(codePage);
    if (!c)
        failConversion(context1);
    // Keeps the doubled length within int32_t, the type ICU takes for lengths.
    if (text.size() > size_t(INT32_MAX) / 2)
        failConversion(context1);
    // A byte never gives more than two code units (a surrogate pair needs
    // at least four bytes in every multi-byte code page).
    out.resize(text.size() * 2);
    UErrorCode err = U_ZERO_ERROR;
    // The converter is reused between texts, and pages such as ISO-2022-JP switch state through
    // escape sequences, so each text starts from the initial state.
    ucnv_resetToUnicode(c);
    const int32_t n =
        ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                      text.data(), static_cast<int32_t>(text.size()), &err);
    // No room is reserved for a terminator. ICU then gives at most a warning, which is no failure,
    // as the length is returned separately.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
        failConversion(context2);
    // Cuts the worst-case size down to the units really written. For 10 bytes of UTF-8 holding 5
    // two-byte letters, 20 units shrink to 5.
    out.resize(static_cast<size_t>(n));
}

// Encodes UTF-16 into out (std::string or TqxBytes); false when strict and a
// character has no byte form.
template <class Out>
bool encode(std::u16string_view text, uint16_t codePage, Out& out, bool strict,
            const char16_t* context1, const char16_t* context2) {
    // The steps mirror decode: resolve, empty text, table, then ICU. An empty text succeeds before
    // the code page is looked at, so even an unsupported page gives no error for it.
    codePage = qxResolveCodePage(codePage);
    if (text.empty()) {
        out.clear();
        return true;
    }
    if (const auto* t = singleByteTable(codePage)) {
        out.resize(text.size());
        const ptrdiff_t n = encodeSingleByte(*t, text, reinterpret_cast<char*>(out.data()), strict);
        if (n < 0)
            return false;
        // Surrogate pairs replaced by a single "?" leave the result shorter than the text.
        out.resize(static_cast<size_t>(n));
        return true;
    }
    UConverter* c = converterFor(codePage);
    if (!c)
        failConversion(context1);
    if (text.size() > size_t(INT32_MAX) / 4)
        failConversion(context1);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    // The callback stays on the cached converter after this call, so both modes must set it each
    // time. Otherwise a strict call would make the next plain one stop at a character it should
    // replace.
    if (strict) {
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    } else {
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    }
    // ICU's macro gives a worst-case size from the unit count and the converter's largest
    // character, so the conversion needs no measuring pass first.
    out.resize(
        static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(c))));
    const int32_t n = ucnv_fromUChars(
        c, reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
        reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
    // With the stop callback, these two codes mean a character the page lacks or malformed UTF-16.
    // They are an expected answer in strict mode, so they return false instead of raising.
    if (strict && (err == U_INVALID_CHAR_FOUND || err == U_ILLEGAL_CHAR_FOUND))
        return false;
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
        failConversion(context2);
    out.resize(static_cast<size_t>(n));
    return true;
}

// Context names for errors: the ones ending in 1 mark a missing converter or too long a text,
// found before converting, and those ending in 2 a conversion that ICU failed.
constexpr const char16_t* kS2W1 = u"qxStringToWideString/MultiByteToWideChar/1";
constexpr const char16_t* kS2W2 = u"qxStringToWideString/MultiByteToWideChar/2";
constexpr const char16_t* kW2S1 = u"qxWideStringToString/WideCharToMultiByte/1";
constexpr const char16_t* kW2S2 = u"qxWideStringToString/WideCharToMultiByte/2";

} // namespace

uint16_t qxDefaultCodePage() {
    return gDefaultCodePage.load(std::memory_order_relaxed);
}
// Both placeholders, 0 and 3, restore 1250. Storing one as it is would make qxResolveCodePage
// return a placeholder, which no table lookup recognises.
void qxSetDefaultCodePage(uint16_t codePage) {
    gDefaultCodePage.store(codePage == 0 || codePage == qxCP_THREAD_ACP ? 1250 : codePage,
                           std::memory_order_relaxed);
}
uint32_t qxDefaultLocale() {
    return gDefaultLocale.load(std::memory_order_relaxed);
}
// The user and system placeholders, like 0, restore 0x0415, so the stored default is always a
// concrete locale value.
void qxSetDefaultLocale(uint32_t locale) {
    gDefaultLocale.store(locale == 0 || locale == qxLOCALE_USER_DEFAULT ||
                                 locale == qxLOCALE_SYSTEM_DEFAULT
                             ? 0x0415
                             : locale,
                         std::memory_order_relaxed);
}

uint16_t qxResolveCodePage(uint16_t codePage) {
    return codePage == qxCP_ACP || codePage == qxCP_THREAD_ACP ? qxDefaultCodePage() : codePage;
}

bool qxIsSingleByteCodePage(uint16_t codePage) {
    return singleByteTable(qxResolveCodePage(codePage)) != nullptr;
}

// Tests an ICU page by opening its converter, which then stays cached for this thread's later
// conversions.
bool qxIsValidCodePage(uint16_t codePage) {
    codePage = qxResolveCodePage(codePage);
    return singleByteTable(codePage) != nullptr || converterFor(codePage) != nullptr;
}

std::u16string qxStringToWideString(std::string_view text, uint16_t codePage) {
    std::u16string out;
    decode(text, codePage, out, kS2W1, kS2W2);
    return out;
}

void qxStringToWideString(std::string_view text, uint16_t codePage, TqxWideString& out) {
    decode(text, codePage, out, kS2W1, kS2W2);
}

void qxStringToWideString(std::string_view text, uint16_t codePage, std::u16string& out) {
    decode(text, codePage, out, kS2W1, kS2W2);
}

std::string qxWideStringToString(std::u16string_view text, uint16_t codePage) {
    std::string out;
    encode(text, codePage, out, false, kW2S1, kW2S2);
    return out;
}

std::string qxWideStringToString(const TqxWideString& text, uint16_t codePage) {
    return qxWideStringToString(std::u16string_view(text.data(), text.size()), codePage);
}

void qxWideStringToString(std::u16string_view text, uint16_t codePage, TqxBytes& out) {
    encode(text, codePage, out, false, kW2S1, kW2S2);
}

void qxWideStringToString(const TqxWideString& text, uint16_t codePage, TqxBytes& out) {
    encode(std::u16string_view(text.data(), text.size()), codePage, out, false, kW2S1, kW2S2);
}

// A null buffer or a count of zero or less gives an empty result. The count alone sets the length,
// so the buffer needs no terminator and embedded NULs are converted too.
TqxBytes qxWideStringBufferToBytes(const char16_t* buffer, int count, uint16_t codePage) {
    TqxBytes out;
    if (buffer && count > 0)
        encode(std::u16string_view(buffer, static_cast<size_t>(count)), codePage, out, false,
               u"qxWideStringBufferToBytes/WideCharToMultiByte/1",
               u"qxWideStringBufferToBytes/WideCharToMultiByte/2");
    return out;
}

std::string qxWideStringBufferToString(const char16_t* buffer, int count, uint16_t codePage) {
    std::string out;
    if (buffer && count > 0)
        encode(std::u16string_view(buffer, static_cast<size_t>(count)), codePage, out, false,
               u"qxWideStringBufferToString/WideCharToMultiByte/1",
               u"qxWideStringBufferToString/WideCharToMultiByte/2");
    return out;
}

// Returns false only for text the page cannot hold. A code page without a converter still raises,
// unless the text is empty.
bool qxTryWideStringToString(std::u16string_view text, uint16_t codePage, std::string& out) {
    return encode(text, codePage, out, true, kW2S1, kW2S2);
}

bool qxCodePageRoundTrips(std::u16string_view text, uint16_t codePage) {
    // A one-byte table converts each character alone (a surrogate pair,
    // which it has no byte for, fails either way).
    if (const auto* t = singleByteTable(qxResolveCodePage(codePage))) {
        // A unit without a byte maps to 0, which reads back as U+0000 and so differs from it. A
        // real NUL in the text comes back as itself and passes.
        for (const char16_t c : text)
            if (t->toWide[t->fromWide[c]] != c)
                return false;
        return true;
    }
    // A character the page lacks comes back as the substitute and makes the comparison fail,
    // whereas a "?" already in the text matches itself.
    return qxStringToWideString(qxWideStringToString(text, codePage), codePage) == text;
}

namespace {
// Per thread, so a test that asks for failures does not disturb conversions running on other
// threads.
thread_local int tFailConversions = 0;
thread_local int tConversionsBeforeFailing = 0;

// Called once by each fixed-buffer conversion, and counts down the calls to let pass before the
// calls to fail. With a count of 2 and an after of 1, the first call works, the next two fail and
// later ones work again.
bool injectedFailure() {
    if (tFailConversions <= 0)
        return false;
    if (tConversionsBeforeFailing > 0) {
        --tConversionsBeforeFailing;
        return false;
    }
    --tFailConversions;
    return true;
}
} // namespace

// Replaces any request still pending on this thread; a count of 0 cancels it.
void qxFailNextCodePageConversions(int aCount, int aAfter) {
    tFailConversions = aCount;
    tConversionsBeforeFailing = aAfter;
}

TqxCodePageResult qxCodePageToWide(uint16_t aCodePage, const uint8_t* aBytes, size_t aCount,
                                   char16_t* aOut, size_t aRoom, size_t& aWritten) {
    aWritten = 0;
    // Checked before the empty-input return, so empty conversions also count towards a requested
    // failure.
    if (injectedFailure())
        return qxcrFailed;
    if (aCount == 0)
        return qxcrDone;
    const uint16_t codePage = qxResolveCodePage(aCodePage);
    if (const auto* t = singleByteTable(codePage)) {
        // Converts as much as fits even when the room is too small, then reports the shortage
        // through the result.
        const size_t n = aCount < aRoom ? aCount : aRoom;
        for (size_t i = 0; i < n; ++i)
            aOut[i] = t->toWide[aBytes[i]];
        aWritten = n;
        return aCount <= aRoom ? qxcrDone : qxcrInsufficientRoom;
    }
    UConverter* c = converterFor(codePage);
    if (!c || aCount > size_t(INT32_MAX))
        return qxcrFailed;
    // ICU takes the room as int32_t, so a larger buffer is reported as INT32_MAX units instead of
    // wrapping to a negative number.
    const int32_t room = int32_t(aRoom < size_t(INT32_MAX) ? aRoom : size_t(INT32_MAX));
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(aOut), room,
                                    reinterpret_cast<const char*>(aBytes), int32_t(aCount), &err);
    // Overflow is a failure code as well, so it has to be tested before the general check or a
    // short buffer would be reported as an impossible conversion.
    if (err == U_BUFFER_OVERFLOW_ERROR)
        return qxcrInsufficientRoom;
    if (U_FAILURE(err))
        return qxcrFailed;
    aWritten = size_t(n);
    return qxcrDone;
}

TqxCodePageResult qxWideToCodePage(uint16_t aCodePage, const char16_t* aText, size_t aCount,
                                   uint8_t* aOut, size_t aRoom, size_t& aWritten) {
    aWritten = 0;
    if (injectedFailure())
        return qxcrFailed;
    if (aCount == 0)
        return qxcrDone;
    const uint16_t codePage = qxResolveCodePage(aCodePage);
    if (const auto* t = singleByteTable(codePage)) {
        size_t n = 0;
        // The index runs over code units and n over bytes written; they drift apart when a
        // surrogate pair becomes one "?".
        for (size_t i = 0; i < aCount; ++i) {
            const char16_t ch = aText[i];
            uint8_t b = t->fromWide[ch];
            if (b == 0 && ch != 0) {
                // A surrogate pair is one character and gets one "?".
                if (isHighSurrogate(ch) && i + 1 < aCount && isLowSurrogate(aText[i + 1]))
                    ++i;
                b = '?';
            }
            // Tested only when another byte is due, so a text that exactly fills the buffer still
            // succeeds. With room for 2, "abc" writes "ab" and stops here with aWritten still 0.
            if (n == aRoom)
                return qxcrInsufficientRoom;
            aOut[n++] = b;
        }
        aWritten = n;
        return qxcrDone;
    }
    UConverter* c = converterFor(codePage);
    if (!c || aCount > size_t(INT32_MAX))
        return qxcrFailed;
    const int32_t room = int32_t(aRoom < size_t(INT32_MAX) ? aRoom : size_t(INT32_MAX));
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    // A strict encode on this thread may have left the stop callback on the same cached converter,
    // so substitution is set again.
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err))
        return qxcrFailed;
    const int32_t n = ucnv_fromUChars(c, reinterpret_cast<char*>(aOut), room,
                                      reinterpret_cast<const UChar*>(aText), int32_t(aCount), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR)
        return qxcrInsufficientRoom;
    if (U_FAILURE(err))
        return qxcrFailed;
    aWritten = size_t(n);
    return qxcrDone;
}

bool qxWideToOneByteExact(uint16_t aCodePage, std::u16string_view aText, uint8_t* aOut,
                          size_t aRoom, size_t& aWritten) {
    aWritten = 0;
    const auto* t = singleByteTable(qxResolveCodePage(aCodePage));
    // A pending requested failure is left uncounted here. The caller falls back to the general
    // conversion, which then consumes it and fails as the test asked.
    if (t == nullptr || aText.size() > aRoom || tFailConversions > 0)
        return false;
    // A character without a byte maps to 0, which reads back as a NUL: the
    // one test refuses both.
    for (size_t i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i];
        const uint8_t b = t->fromWide[c];
        if (b == 0 || t->toWide[b] != c)
            return false;
        // Units are written before the rest of the text is checked, so after a false result aOut
        // may hold a partial prefix.
        aOut[i] = b;
    }
    aWritten = aText.size();
    return true;
}

TqxWideString qxStringToWideArray(std::u16string_view text) {
    return TqxWideString(text.begin(), text.end());
}

TqxWideString qxWideStringToArray(std::u16string_view text) {
    return TqxWideString(text.begin(), text.end());
}

std::u16string qxArrayToWideString(const TqxWideString& array) {
    return std::u16string(array.begin(), array.end());
}

// Keeps only the low 8 bits and uses no code page: 0x0041 gives byte 0x41, but 0x0105 would give
// 0x05.
std::string qxArrayToString(const TqxWideString& array) {
    std::string out(array.size(), '\0');
    for (size_t i = 0; i < array.size(); ++i)
        out[i] = static_cast<char>(array[i] & 0xFF);
    return out;
}

TqxWideString qxWideArrayConcat(const TqxWideString& a, const TqxWideString& b) {
    TqxWideString out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

void qxWideArrayAppendChar(TqxWideString& a, char16_t character) {
    a.push_back(character);
}

// An unknown locale and a known one whose table entry has code page 0 both fall back to the
// default, so the result is never 0.
uint16_t qxLocaleAnsiCodePage(uint32_t locale) {
    const auto* info = qxFindLocaleInfo(locale);
    if (!info || info->ansiCodePage == 0)
        return qxDefaultCodePage();
    return info->ansiCodePage;
}

// The loop stops at the terminator without comparing it, so a search for character 0 is answered
// separately with the terminator's position. The text must be non-null and zero-terminated.
const char16_t* qxWideStrScan(const char16_t* text, char16_t character) {
    for (; *text; ++text)
        if (*text == character)
            return text;
    return character == 0 ? text : nullptr;
}

const char16_t* qxWideStrEnd(const char16_t* text) {
    while (*text)
        ++text;
    return text;
}

// With the quote ", the text a"b becomes "a""b". The reserve covers just the two outer quotes, so
// inner ones may make the string grow.
std::u16string qxWideQuotedText(std::u16string_view text, char16_t quote) {
    std::u16string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char16_t c : text) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

// ---- Locale mapping ---------------------------------------------------------

namespace {

struct TCollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};

// A collator per locale and flags, per thread: setting the strength changes
// a collator, so threads do not share them.
UCollator* collatorFor(uint32_t locale, uint32_t flags) {
    thread_local std::unordered_map<uint64_t, std::unique_ptr<UCollator, TCollatorCloser>> cache;
    // Flags that do not affect the collator are masked out, so calls differing only in those share
    // one entry.
    const uint32_t relevant =
        flags & (qxNORM_IGNORECASE | qxNORM_IGNORENONSPACE | qxNORM_IGNORESYMBOLS);
    // The locale fills the high half and the flags the low half: locale 0x0415 with
    // qxNORM_IGNORECASE gives 0x0000041500000001.
    const uint64_t key = (uint64_t(locale) << 32) | relevant;
    // Comparisons come in long runs of one collator (an index search, a
    // sorted list): the last one found is asked first. Entries are never
    // removed, so the pointer stays good.
    thread_local uint64_t lastKey = 0;
    thread_local UCollator* last = nullptr;
    // The null test matters because 0, the initial lastKey, could also be a real key.
    if (last != nullptr && lastKey == key)
        return last;
    auto it = cache.find(key);
    if (it != cache.end()) {
        lastKey = key;
        return last = it->second.get();
    }
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCollator, TCollatorCloser> c(ucol_open(qxIcuLocaleOf(locale), &err));
    if (U_FAILURE(err)) {
        errno = EINVAL;
        qxRaiseLastOSError(u"qxLCMapString", 0);
    }
    // Collation strength sets which differences count: primary compares base letters, secondary
    // adds accents and tertiary adds case. Ignoring case alone therefore means secondary strength.
    const bool ignoreCase = relevant & qxNORM_IGNORECASE;
    const bool ignoreMarks = relevant & qxNORM_IGNORENONSPACE;
    if (ignoreMarks) {
        ucol_setStrength(c.get(), UCOL_PRIMARY);
        // Primary strength drops case along with the marks. The separate case level brings case
        // back when only the marks are to be ignored.
        if (!ignoreCase)
            ucol_setAttribute(c.get(), UCOL_CASE_LEVEL, UCOL_ON, &err);
    } else if (ignoreCase) {
        ucol_setStrength(c.get(), UCOL_SECONDARY);
    } else {
        ucol_setStrength(c.get(), UCOL_TERTIARY);
    }
    // Shifted handling makes spaces and punctuation ignorable at the strengths used here, up to
    // tertiary.
    if (relevant & qxNORM_IGNORESYMBOLS)
        ucol_setAttribute(c.get(), UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &err);
    lastKey = key;
    // The map takes ownership; its elements hold unique_ptr, so a rehash moves no collator and the
    // remembered pointer remains valid.
    return last = cache.emplace(key, std::move(c)).first->second.get();
}

} // namespace

int qxLCCompareString(std::u16string_view a, std::u16string_view b, uint32_t locale,
                      uint32_t flags) {
    // Fetched before the equality shortcut, so a locale whose collator cannot be opened raises
    // even for two identical texts.
    UCollator* c = collatorFor(qxResolveLocale(locale), flags);
    if (a.size() > size_t(INT32_MAX) || b.size() > size_t(INT32_MAX))
        qxRaiseLastOSError(u"qxCompareStringLocale", 0);
    // The same units are equal under every collation (name lookups in sorted
    // lists mostly end on the very text they ask for).
    if (a == b)
        return 0;
    const UCollationResult r =
        ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                     reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
    // Texts can compare as 0 without having the same units, for example "A" and "a" with
    // qxNORM_IGNORECASE.
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

TqxBytes qxLCSortKey(std::u16string_view text, uint32_t locale, uint32_t flags) {
    locale = qxResolveLocale(locale);
    UCollator* c = collatorFor(locale, flags);
    if (text.size() > size_t(INT32_MAX))
        qxRaiseLastOSError(u"qxLCMapString", 0);
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    // A first guess that spares short texts a second call. ICU returns the full length needed even
    // when the buffer is too small.
    TqxBytes key(64);
    int32_t n = ucol_getSortKey(c, src, len, key.data(), static_cast<int32_t>(key.size()));
    // The content of a buffer that was too small is not usable, so the key is made again from the
    // start at the exact size.
    if (n > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(n));
        n = ucol_getSortKey(c, src, len, key.data(), n);
    }
    // ICU reports failure here as a length of 0, since a valid key has at least its terminating
    // zero byte.
    if (n <= 0) {
        errno = EINVAL;
        qxRaiseLastOSError(u"qxLCMapString", 0);
    }
    // The length from ICU includes the terminating zero, so the returned bytes do too.
    key.resize(static_cast<size_t>(n));
    return key;
}

namespace {

// Upper or lower case of a text by the locale's rules into aOut, which holds
// room for aRoom units (three for each of the text's); the mapping's length.
int32_t mapCase(std::u16string_view text, const char* aIcuLocale, bool aUpper, char16_t* aOut,
                int32_t aRoom) {
    // src and aOut must not overlap. Too little room makes ICU report overflow, which is a failure
    // and raises, so callers have to pass the worst-case room.
    UErrorCode err = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    auto* dst = reinterpret_cast<UChar*>(aOut);
    const auto len = static_cast<int32_t>(text.size());
    const int32_t n = aUpper ? u_strToUpper(dst, aRoom, src, len, aIcuLocale, &err)
                             : u_strToLower(dst, aRoom, src, len, aIcuLocale, &err);
    if (U_FAILURE(err)) {
        errno = EINVAL;
        qxRaiseLastOSError(u"qxLCMapString", 0);
    }
    return n;
}

// Whether a text is its own lower case: each of its units is its own lower
// case by itself (no surrogate among them). The rules of single locales
// (Turkish and Azeri dotted and dotless I, Lithuanian dots) and the final
// sigma reach only texts with capitals, so such a text maps to itself under
// every locale. One bit a unit, made once.
bool keepsLowerCase(std::u16string_view text) {
    // Built on first use, and C++ guarantees that only one thread does so while others wait. The
    // 65536 bits take 8 KB; unit 0x61 ("a") is 97, so it sits in word 1, bit 33.
    static const std::vector<uint64_t> kept = [] {
        std::vector<uint64_t> bits(65536 / 64, 0);
        // Surrogates are left unset, so a text containing any goes to ICU, which maps the pair as
        // one character.
        for (UChar32 c = 0; c < 0x10000; ++c)
            if (!U_IS_SURROGATE(c) && u_tolower(c) == c)
                bits[size_t(c) / 64] |= uint64_t(1) << (c % 64);
        return bits;
    }();
    for (const char16_t unit : text)
        if ((kept[unit / 64] >> (unit % 64) & 1) == 0)
            return false;
    return true;
}

// Case mapping of a text into aOut: a short text through a buffer on the
// stack, a longer one with room for its greatest growth (German sharp s
// makes case mapping lengthen a text, at most threefold).
template <typename TOut>
void mapCaseInto(std::u16string_view text, uint32_t locale, uint32_t flags, TOut& aOut) {
    // Three times the length must still fit the int32_t that ICU takes for the room.
    if (text.size() > size_t(INT32_MAX) / 3) {
        errno = EINVAL;
        qxRaiseLastOSError(u"qxLCMapString", 0);
    }
    // Upper case wins when both case flags are given.
    const bool upper = (flags & qxLCMAP_UPPERCASE) != 0;
    // Most words of a text to index are in lower case already.
    if (!upper && keepsLowerCase(text)) {
        // The text must not be a view into aOut, which is overwritten here and may be reallocated
        // below before the text is read.
        aOut.assign(text.begin(), text.end());
        return;
    }
    const char* icu = qxIcuLocaleOf(qxResolveLocale(locale));
    char16_t buffer[96];
    // The 96 units hold the worst case for texts of up to 32 units, so those are mapped without
    // first growing aOut to three times their length.
    if (text.size() * 3 <= std::size(buffer)) {
        const int32_t n = mapCase(text, icu, upper, buffer, int32_t(std::size(buffer)));
        aOut.assign(buffer, buffer + n);
        return;
    }
    aOut.resize(text.size() * 3);
    const int32_t n = mapCase(text, icu, upper, aOut.data(), int32_t(aOut.size()));
    // Shrinks from the threefold worst case to the mapped length; the content up to n is kept.
    aOut.resize(static_cast<size_t>(n));
}

} // namespace

std::u16string qxLCMapString(std::u16string_view text, uint32_t locale, uint32_t flags) {
    if (text.empty())
        return {};
    // The sort key flag takes precedence over the case flags, which are then ignored.
    if (flags & qxLCMAP_SORTKEY) {
        const TqxBytes key = qxLCSortKey(text, locale, flags);
        // Rounds up, so an odd key gets a zero high byte in its last unit. Key bytes 2A 10 00
        // become the two units 0x102A and 0x0000.
        std::u16string out((key.size() + 1) / 2, u'\0');
        for (size_t i = 0; i < key.size(); ++i)
            out[i / 2] |= static_cast<char16_t>(key[i] << ((i % 2) * 8));
        return out;
    }
    // Without a case flag the text comes back unchanged, and the locale is not looked at.
    if (!(flags & (qxLCMAP_UPPERCASE | qxLCMAP_LOWERCASE)))
        return std::u16string(text);
    std::u16string out;
    mapCaseInto(text, locale, flags, out);
    return out;
}

void qxLCMapString(std::u16string_view text, uint32_t locale, uint32_t flags,
                   std::vector<char16_t>& aOut) {
    // Empty texts and sort keys go through the string version and are copied. Case mapping writes
    // straight into aOut, so a vector reused by the caller keeps its capacity.
    if (text.empty() || (flags & qxLCMAP_SORTKEY)) {
        const std::u16string out = qxLCMapString(text, locale, flags);
        aOut.assign(out.begin(), out.end());
    } else if (!(flags & (qxLCMAP_UPPERCASE | qxLCMAP_LOWERCASE))) {
        aOut.assign(text.begin(), text.end());
    } else {
        mapCaseInto(text, locale, flags, aOut);
    }
}

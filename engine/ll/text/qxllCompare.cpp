/*
 * Orders and matches numbers, byte blocks, length-prefixed strings and UTF-16 text. Scalar
 * comparisons go through one template; byte arrays and length-prefixed strings compare their
 * common part first and let the length decide a tie. Locale-aware comparison is handed to
 * qxLCCompareString with the default locale. The two zero-terminated string functions return a
 * difference of code units, so callers should test its sign.
 */
#include "engine/ll/text/qxllCompare.h"

#include <cstring>

#include <unicode/ucol.h>

#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Comparing instead of subtracting cannot overflow. A NaN is neither less nor greater, so it
// yields 0 against any number.
template <class T>
int cmp3(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

char16_t upperCompareChar(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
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
// Relational operators on pointers into unrelated objects give no dependable order, hence the
// conversion to integers.
int qxComparePtr(const void* a, const void* b) {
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
// Widening to long double is exact, so it cannot change the order.
int qxCompareSingle(float a, float b) {
    return cmp3<long double>(a, b);
}
int qxCompareDouble(double a, double b) {
    return cmp3<long double>(a, b);
}

int qxCompareBytes(const void* a, const void* b, size_t n) {
    // An empty array may supply a null pointer, which memcmp must not receive even for zero bytes.
    if (n == 0)
        return 0;
    const int r = std::memcmp(a, b, n);
    // memcmp promises just the sign, so the result is reduced to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int qxCompareByteArrays(const TqxBytes& a, const TqxBytes& b) {
    const size_t n = std::min(a.size(), b.size());
    const int r = qxCompareBytes(a.data(), b.data(), n);
    return r != 0 ? r : cmp3(a.size(), b.size());
}

// The lengths are cut before anything is compared. For "abcde" and "abc", max 3 gives lengths 3
// and 3 and the result 0; max 4 gives 4 and 3 and the result 1.
int qxCompareShortStr(const uint8_t* a, const uint8_t* b, uint8_t max) {
    const uint8_t la = std::min(a[0], max), lb = std::min(b[0], max);
    const int r = qxCompareBytes(a + 1, b + 1, std::min(la, lb));
    return r != 0 ? r : cmp3(la, lb);
}

int qxCompareShortStrI(const uint8_t* a, const uint8_t* b, uint8_t max) {
    const uint8_t la = std::min(a[0], max), lb = std::min(b[0], max);
    // Folding works on copies of the bytes; values outside a-z are compared unchanged.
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
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return int(a[i]) - int(b[i]);
        // The units are equal here, so a zero ends both strings. If one string is shorter, its
        // zero already differs from the other's unit, and neither is read past its end.
        if (a[i] == 0)
            break;
    }
    return 0;
}

int qxStrLICompW(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char16_t ca = upperCompareChar(a[i]), cb = upperCompareChar(b[i]);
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
    // substr shortens the count to what is there, so a text shorter than the prefix simply
    // compares unequal; an empty prefix matches.
    return text.substr(0, prefix.size()) == prefix;
}

int qxTextContains(std::u16string_view text, std::u16string_view part) {
    // find would report an empty part at position 0, so it is turned away first.
    if (part.empty() || part.size() > text.size())
        return -1;
    return text.find(part) == std::u16string_view::npos ? -1 : 0;
}

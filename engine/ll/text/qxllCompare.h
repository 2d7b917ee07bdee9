// Three-way comparisons (-1, 0 or 1) of the scalar types used in keys and
// sorted lists, equality and containment tests, minimum and maximum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/text/qxllWideString.h"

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

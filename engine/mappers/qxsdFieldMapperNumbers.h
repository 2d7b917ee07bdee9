// What the number converters share: decimal digits of a value, its text in
// the general format, the fitting of digits into a BCD field's precision and
// scale, and the storing of a text into a character or string field. All of
// it works in fixed buffers: a routine allocates nothing per record.
#pragma once

#include <cstdint>

#include "engine/sd/descriptors/qxsdTypes.h"

// A decimal number: 0.d1 d2 ... dn x 10^point with a sign. No leading zero
// digit; zero has no digits.
struct TqxDecimalDigits {
    bool negative = false;
    int count = 0;
    int point = 0;
    char digits[24] = {}; // '0' to '9'
};

// The largest magnitude of the 8-byte currency form, in units of 1/10000:
// 922337203685477.5807.
inline constexpr int64_t qxCurrencyLimit = INT64_MAX;
// The largest whole value of the currency form.
inline constexpr int64_t qxCurrencyWholeLimit = 922337203685477;

void qxDigitsOfInteger(int64_t aValue, TqxDecimalDigits& aDigits);
void qxDigitsOfUnsigned(uint64_t aValue, TqxDecimalDigits& aDigits);
// The value of a currency form (units of 1/10000), exactly.
void qxDigitsOfCurrency(int64_t aUnits, TqxDecimalDigits& aDigits);
// The value rounded to 15 significant digits; false for NaN and infinities.
bool qxDigitsOfFloat(long double aValue, TqxDecimalDigits& aDigits);

// Room for every number text below, in characters.
inline constexpr int qxNumberTextRoom = 48;

// The general format: at most 15 significant digits (more are rounded, ties
// to even), trailing zeros dropped, the separator only before decimals, the
// exponent form d.dddE<exponent> when the point stands more than 15 digits
// after the first digit or more than 3 zeros before it. Returns the length.
int qxFormatDigits(const TqxDecimalDigits& aDigits, char16_t aSeparator, char16_t* aText);
// A floating-point value in the general format; "NAN", "INF", "-INF".
int qxFormatFloat(long double aValue, char16_t aSeparator, char16_t* aText);
// A currency form in the general format.
int qxFormatCurrency(int64_t aUnits, char16_t aSeparator, char16_t* aText);
// An integer in decimal.
int qxFormatInteger(int64_t aValue, char16_t* aText);

// Lays the digits into a BCD field of aPrecision digits with aScale places
// (0 to 4), aligned at the decimal point, and gives the field's 8-byte form
// (units of 1/10000). A non-zero digit before the first integer digit or
// after the last place is lost; so is a value outside
// +-922337203685477.5807. Strict: 10002 for any loss. Lenient: lost digits
// dropped (the lowest integer digits kept, surplus places cut), then a value
// outside the range clamped to its end and cut to the scale. 0 otherwise.
uint32_t qxFitBcd(const TqxDecimalDigits& aDigits, int32_t aPrecision, int32_t aScale,
                  bool aLenient, int64_t& aUnits);

// Stores a number text into a ShortString, NullString or WideString field of
// aUnits characters: when it is longer, 10002 with aCheck, else cut. The
// text holds ASCII and aSeparator, which 8-bit fields get as aAnsiSeparator.
uint32_t qxStoreNumberText(TqxFieldType aType, int32_t aUnits, bool aCheck, const char16_t* aText,
                           int aLength, char16_t aSeparator, char aAnsiSeparator, void* aTarget);
// Stores one character of a number text into a Char or WideChar field.
void qxStoreNumberChar(TqxFieldType aType, char16_t aCharacter, char16_t aSeparator,
                       char aAnsiSeparator, void* aTarget);

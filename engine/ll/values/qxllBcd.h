// The binary-coded decimal number of the data-set layer (34 bytes).
//
//   byte 0      Precision: number of digits, 1 to 64
//   byte 1      bit 7 sign (set: negative), bit 6 special flag (carried along),
//               bits 0-5 number of digits after the decimal point
//   bytes 2-33  digits, two per byte, the first in the high nibble; unused
//               nibbles are 0
//
// Digit i (counted from 0) stands for 10 to the power (Precision - places -
// 1 - i): the places may exceed the precision, which puts zeros between the
// point and the first digit. Only the first Precision digits are ever read.
//
// The routines below are the class library's operations on such numbers;
// they raise the class library's EBcdException family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllRtlError.h"

class TqxVariant;

struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);

constexpr uint8_t qxBcdSignBit = 0x80;
constexpr uint8_t qxBcdSpecialBit = 0x40;
constexpr uint8_t qxBcdPlacesMask = 0x3F;
// Most digits a number holds, and most places the places bits can say.
constexpr int qxBcdMaxPrecision = 64;
constexpr int qxBcdMaxPlaces = 63;

// Flags of BcdAlign: a non-zero digit fell before the first target digit, or
// after the last one.
constexpr uint32_t qxBcdLeadingDigitsLost = 1;
constexpr uint32_t qxBcdTrailingDigitsLost = 2;

QX_DECLARE_RTL_EXCEPTION(EBcdException, ErtlException);
QX_DECLARE_RTL_EXCEPTION(EBcdOverflowException, EBcdException);

inline int BcdPrecision(const TBcd& aBcd) {
    return aBcd.Precision;
}
inline int BcdScale(const TBcd& aBcd) {
    return aBcd.SignSpecialPlaces & qxBcdPlacesMask;
}
inline bool IsBcdNegative(const TBcd& aBcd) {
    return (aBcd.SignSpecialPlaces & qxBcdSignBit) != 0;
}

// Digit aIndex, 0 the most significant; aIndex must lie below 64.
inline uint8_t BcdDigit(const TBcd& aBcd, int aIndex) {
    const uint8_t pair = aBcd.Fraction[aIndex >> 1];
    return (aIndex & 1) ? pair & 0x0F : pair >> 4;
}
inline void SetBcdDigit(TBcd& aBcd, int aIndex, uint8_t aDigit) {
    uint8_t& pair = aBcd.Fraction[aIndex >> 1];
    pair = (aIndex & 1) ? (pair & 0xF0) | aDigit : (pair & 0x0F) | (aDigit << 4);
}

// Whether the number can be read: a precision of at most 64 and every digit
// within it from 0 to 9.
bool IsValidBcd(const TBcd& aBcd);

// -1, 0 or 1 by value; zeros compare equal whatever their sign. A precision
// above 64 raises EBcdOverflowException "BCD overflow".
int BcdCompare(const TBcd& a, const TBcd& b);

// Lays the source's digits into a cleared 34-byte target of aPrecision digits
// and aScale places, aligned at the decimal point, and returns the loss flags;
// sign and special flag are copied. Lost zero digits are no loss. A source
// precision above 64 or a target outside 1 <= aPrecision <= 64,
// 0 <= aScale <= min(aPrecision, 63) raises EBcdOverflowException.
uint32_t BcdAlign(const TBcd& aSource, TBcd& aTarget, int aPrecision, int aScale);

// A currency value (units of 1/10000) as a number of aPrecision digits with
// aDecimals places; false, and the target unchanged, when a non-zero digit
// does not fit or the shape is not a valid one.
bool CurrToBcd(int64_t aCurrency, TBcd& aBcd, int aPrecision = 32, int aDecimals = 4);
// The number in units of 1/10000, rounded half to even; false, and the target
// unchanged, when it lies outside the 64-bit range or cannot be read.
bool BcdToCurr(const TBcd& aBcd, int64_t& aCurrency);

// The decimal text of the number. Leading zeros are suppressed (a single 0
// stands before the separator when no integer digit is left); when the
// number has integer digits (precision above places) trailing zeros after the
// separator are removed, and a separator left at the end goes too; "-" leads
// negative numbers. The texts "-0", "0.0" and "-0.0" become "0". A
// precision of 0 or one that cannot be read raises EBcdOverflowException
// "BCD overflow".
std::u16string BcdToStr(const TBcd& aBcd, char16_t aSeparator = u'.');

// Reads a decimal text of digits, at most one separator and an optional
// leading "-". "0" and the empty text give zero of precision 8 and 2 places;
// leading zeros go, and one more zero after the sign; what remains (digits and
// the separator) gives the digits, the places being the digits after the
// separator; a remainder without digits gives zero of precision 10 and 2
// places. A remainder longer than 64 characters is cut to 64 when its
// separator lies within them; otherwise the text is too long. False, and the
// target unchanged, for any other character, a "-" after the first
// character, a second separator or a text too long.
bool TryStrToBcd(std::u16string_view aText, TBcd& aBcd, char16_t aSeparator = u'.');
// As TryStrToBcd; a text too long raises EBcdOverflowException "BCD
// overflow", any other refused text EBcdException "%s is not a valid BCD
// value".
TBcd StrToBcd(std::u16string_view aText, char16_t aSeparator = u'.');

// The number as the nearest double (through its text).
double BcdToDouble(const TBcd& aBcd);
// The double's decimal text with 15 significant digits, written without an
// exponent so that every value a BCD number can hold converts, read by
// StrToBcd: more than 64 integer digits raise "BCD overflow", digits beyond
// the 63rd place are cut, and "NAN", "INF" and "-INF" are not valid BCD
// values.
TBcd DoubleToBcd(double aValue);

// The class library's BCD variant: the number a variant holds. BCD values are
// taken as they are; integers and currency values exactly; floats and dates
// through DoubleToBcd; Booleans as -1 and 0; texts through StrToBcd with the
// default format settings' decimal separator; Empty as zero. Null and byte
// arrays raise EVariantTypeCastError.
TBcd VarToBcd(const TqxVariant& aValue);

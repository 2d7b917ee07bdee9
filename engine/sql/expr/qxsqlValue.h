// The SQL value layer: how expressions order, compare, combine and convert
// the values they compute.
//
// The SQL value is the engine's variant (TqxVariant). Every operation below
// first sorts each operand into one of these classes:
//
//   N  NULL
//   E  empty (no value at all, distinct from NULL)
//   B  Boolean
//   I  integer: signed and unsigned, 8 to 64 bits
//   F  Single, Double
//   C  Currency (and a BCD, read as the currency it is, or as a Double when
//      it does not fit one)
//   D  date-time: days since 1899-12-30, the fraction being the time of day
//   T  text: UTF-16 (and 8-bit text, read in the default code page)
//   Y  byte array
//
// Ordering and equality (qxSqlCompareGeneric: 0 less, 1 equal, 2 greater,
// 3 NULL):
//
//   pair        order
//   N, any      3 (NULL)
//   E, E        equal
//   E, x        E reads as x's zero: 0, FALSE, the empty text, no bytes
//   B, B        FALSE < TRUE
//   B, I F C D  the Boolean reads as 0 or 1
//   B, T        the text read as Boolean (below); EVariantTypeCastError if not
//   I F C D     by exact numeric value (no rounding in any pair); NaN equals
//   among them  NaN and stands below every number, so the order is total
//   T, T        code unit by code unit, a prefix below the longer text
//   T, I F C D  the text read as a number (below); EVariantTypeCastError if not
//   Y, Y        byte by byte, a prefix below the longer array
//   Y, other    EVariantTypeCastError
//
// Arithmetic (+, -, *, /, remainder, negation). NULL in either operand gives
// NULL whatever the other is; E reads as the other operand's zero (two E
// give Int64 0); a text operand of a number is read as a number first.
//
//   pair              +  -  *                  /                  remainder
//   I, I              Int64 (UInt64 when an    truncated quotient  Int64 (as
//                     operand is UInt64 and    (as +); with a       for +)
//                     only that holds the      UInt64: Double
//                     result)
//   F, I F            Single when both are Single or Single with I; Double
//                     otherwise; / always Double
//   C, I              Currency, exact          Double
//   C, C              Currency, exact; the     Double
//                     product rounded to 1/10000 (half to even)
//   C, F              Double                   Double
//   D, I F C (or the  + and -: Date; two D:    Double
//   mirror)           + Date, - Double (days)
//   T, T              + concatenates; - * / and the remainder read both
//                     texts as numbers
//   B or Y, any       EVariantTypeCastError
//
//   remainder: both operands read as 64-bit integers (fractions rounded
//   half to even), the result takes the sign of the dividend.
//   negation: N gives N, E gives E, I gives Int64, F, C and D keep their
//   kind, T is read as a number, B and Y raise EVariantTypeCastError.
//
// Results that do not fit their kind raise EVariantOverflowError ("Arithmetic
// overflow: " with the operation and its operands), never wrap: an Int64 or UInt64 sum, difference or product out of range, the
// negation of the smallest Int64, that value divided by -1, a currency out of
// its 64-bit units, a finite float result that becomes infinite. A divisor
// of zero (integer, float, currency; also for the remainder) raises
// EDivByZero "Division by zero".
//
// Conversions: a number reads from text as a 64-bit integer (decimal, or
// "$" hexadecimal) or else as a float with "." as its decimal point; a number
// writes to text with "." as its decimal point (the SQL spelling); dates
// write in the default format settings. A value reads as Boolean when it is
// a Boolean, empty (FALSE), a number or date (non-zero is TRUE), or a text
// that is "True" or "False" in any letter case or a number; NULL and byte
// arrays raise EVariantTypeCastError. The words a Windows locale gives to
// TRUE and FALSE are not recognised.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/values/qxllVariant.h"

// A divisor of zero in the value arithmetic.
QX_DECLARE_RTL_EXCEPTION(EDivByZero, ErtlException);

// The SQL error a user's statement gets for a value error it caused, so
// that none reaches the caller as an unexpected exception: an overflow or a
// value out of range (EVariantOverflowError, ERangeError) is
// qxeNumberOutOfRange (9985, the code of the BCD overflow a CAST raises), a
// value that does not convert (EVariantTypeCastError, EConvertError)
// qxeInvalidFieldTransformation (10002), a divisor of zero (EDivByZero)
// qxeNumberOutOfRange as well, each an EqxSqlException with the value
// layer's own text (which names the value or the operation). Any other
// exception comes back unchanged. The statement passes what its
// preparation or run raised through it.
std::exception_ptr qxSqlUserErrorOf(std::exception_ptr aError);

// Three-way comparison codes, as every comparison of the engine gives them.
inline constexpr uint32_t qxSqlCmpLess = 0;
inline constexpr uint32_t qxSqlCmpEqual = 1;
inline constexpr uint32_t qxSqlCmpGreater = 2;
inline constexpr uint32_t qxSqlCmpNull = 3;

// The kind code of a value: its TqxVarType as a number. The variant has no
// array or by-reference bits; a byte array is the kind TqxVarType::Bytes.
inline uint16_t qxSqlValueKind(const TqxVariant& aValue) {
    return uint16_t(aValue.VarType());
}
// The two kind codes of a comparison in one number (aValue1's high).
inline uint32_t qxSqlValueKinds(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    return uint32_t(qxSqlValueKind(aValue1)) << 16 | qxSqlValueKind(aValue2);
}

// ---- Ordering and equality ------------------------------------------------------

// The value layer's own three-way comparison by the table above.
uint32_t qxSqlCompareGeneric(const TqxVariant& aValue1, const TqxVariant& aValue2);
// The value layer's ">": false when either value is NULL.
bool qxSqlValueGreater(const TqxVariant& aValue1, const TqxVariant& aValue2);
// Plain value equality (simple CASE, NULLIF, IN lists): two NULLs are
// equal, NULL and a non-NULL value are not, everything else as the order.
bool qxSqlValueEquals(const TqxVariant& aValue1, const TqxVariant& aValue2);

// ---- Arithmetic -------------------------------------------------------------------

TqxVariant qxSqlValueAdd(const TqxVariant& aValue1, const TqxVariant& aValue2);
TqxVariant qxSqlValueSubtract(const TqxVariant& aValue1, const TqxVariant& aValue2);
TqxVariant qxSqlValueMultiply(const TqxVariant& aValue1, const TqxVariant& aValue2);
// SQL's "/": the truncated quotient of two integers (a UInt64 counts as no
// integer here), else the floating quotient.
TqxVariant qxSqlValueDivide(const TqxVariant& aValue1, const TqxVariant& aValue2);
// The integer remainder, with the sign of aValue1.
TqxVariant qxSqlValueModulus(const TqxVariant& aValue1, const TqxVariant& aValue2);
TqxVariant qxSqlValueNegate(const TqxVariant& aValue);

// ---- Conversions ------------------------------------------------------------------

// The value as text; NULL and byte arrays raise EVariantTypeCastError.
std::u16string qxSqlValueToText(const TqxVariant& aValue);
// A text read as a number: Int64, or Double when it is no integer;
// EVariantTypeCastError when it is no number.
TqxVariant qxSqlTextToNumber(std::u16string_view aText);
// The value read as Boolean (see above).
bool qxSqlValueToBoolean(const TqxVariant& aValue);

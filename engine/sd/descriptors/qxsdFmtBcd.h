// Decimal numbers of the dictionary's field types, and SQL date and time
// literals.
//
// A formatted-BCD field (qxtFmtBCD) of precision P and scale S takes
// (P + 1) div 2 + 2 bytes of the record, the leading bytes of a TBcd:
//
//   byte 0      P
//   byte 1      S, with the number's sign bit 0x80 and special flag 0x40
//   bytes 2...  exactly P digits, two per byte, the first in the high nibble;
//               the last S digits are places; unused digits are 0
//
// A number is stored into such a field by aligning its digits at the decimal
// point (qxBcdToFmtBcdBuffer); digits falling off either end are reported as
// loss flags and the caller decides which losses are errors: a field store
// refuses lost leading digits and cuts lost places (no rounding).
//
// The currency-based BCD field (qxtBCD) holds a signed 64-bit count of units
// of 1/10000; its precision and scale only limit the values it takes
// (qxRoundBcdCurrency).
//
// Overflows raise EqxBcdOverflow, code qxeNumberOutOfRange, "BCD overflow"; the text
// conversions raise the class library's EBcdException family. "The locale's
// decimal separator" is that of the default format settings
// (qxDefaultFormatSettings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/errors/qxllException.h"

class TqxVariant;

QX_DECLARE_EXCEPTION(EqxBcdException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBcdOverflow, EqxBcdException);

// Bytes of a formatted-BCD field of aPrecision digits.
constexpr int qxFmtBcdFieldSize(int aPrecision) {
    return (aPrecision + 1) / 2 + 2;
}

// Aligns aBcd to aPrecision digits with aScale places (see above) and returns
// the loss flags, qxBcdLeadingDigitsLost and qxBcdTrailingDigitsLost. The
// TBcd form clears all 34 bytes of the target; the field form writes exactly
// qxFmtBcdFieldSize(aPrecision) bytes, so that the fields behind it stay
// untouched. aPrecision must lie in 1 to 64 and aScale in 0 to aPrecision
// (and 63), and aBcd must be readable, else EqxBcdOverflow.
uint32_t qxBcdToFmtBcdBuffer(const TBcd& aBcd, TBcd& aBuffer, int aPrecision, int aScale);
uint32_t qxBcdToFmtBcdBuffer(const TBcd& aBcd, uint8_t* aField, int aPrecision, int aScale);
// As qxBcdToFmtBcdBuffer; a loss flag outside aAllowedFlags raises
// EqxBcdOverflow and leaves the target as it was.
uint32_t qxBcdToFmtBcdBufferChecked(const TBcd& aBcd, TBcd& aBuffer, int aPrecision, int aScale,
                                    uint32_t aAllowedFlags);
uint32_t qxBcdToFmtBcdBufferChecked(const TBcd& aBcd, uint8_t* aField, int aPrecision, int aScale,
                                    uint32_t aAllowedFlags);

// The currency value (units of 1/10000) made a number of 32 digits with 4
// places, then aligned as qxBcdToFmtBcdBuffer.
uint32_t qxCurrToFmtBcdBuffer(TBcd& aBuffer, int aPrecision, int aScale, int64_t aCurrency);
uint32_t qxCurrToFmtBcdBuffer(uint8_t* aField, int aPrecision, int aScale, int64_t aCurrency);
uint32_t qxCurrToFmtBcdBufferChecked(int aPrecision, int aScale, uint32_t aAllowedFlags,
                                     TBcd& aBuffer, int64_t aCurrency);
uint32_t qxCurrToFmtBcdBufferChecked(int aPrecision, int aScale, uint32_t aAllowedFlags,
                                     uint8_t* aField, int64_t aCurrency);

// Stores a variant into a formatted-BCD field of aFieldSize bytes: the value
// made a number by the BCD variant (VarToBcd), aligned with lost places cut
// and lost integer digits refused. A field smaller than
// qxFmtBcdFieldSize(aPrecision), a shape outside 1 <= aPrecision <= 64,
// 0 <= aScale <= aPrecision, or a value that does not fit raise
// EqxBcdOverflow, and the field is left as it was.
void qxVariantToFmtBcdField(const TqxVariant& aValue, int aPrecision, int aScale, uint8_t* aField,
                            size_t aFieldSize);
// A BCD variant of the number. The field form reads a formatted-BCD field of
// aFieldSize bytes, whose precision byte must lie in 1 to 64 and fit the
// size, else EqxBcdOverflow.
TqxVariant qxFmtBcdFieldToVariant(const TBcd& aBcd);
TqxVariant qxFmtBcdFieldToVariant(const uint8_t* aField, size_t aFieldSize);

// The value of a qxtBCD field of aPrecision and aScale for a currency value:
// for a scale of 0 to 3 rounded to that many places, a half to the even
// neighbour; when aPrecision - aScale is above 0 the integer part may have at
// most that many digits. EqxBcdOverflow when it does not fit. The variant
// form reads the variant as currency (a BCD number exactly, half to even);
// a value outside the currency range is an overflow too.
int64_t qxRoundBcdCurrency(int64_t aCurrency, int aPrecision, int aScale);
int64_t qxRoundBcdCurrency(const TqxVariant& aValue, int aPrecision, int aScale);

// The number's decimal text (BcdToStr) with the locale's decimal separator
// or the one given: leading zeros suppressed, trailing places' zeros removed
// when the number has integer digits, "-0", "0.0" and "-0.0" written "0". A
// precision of 0 or above 64 raises EBcdOverflowException "BCD overflow".
std::u16string qxBcdToStr(const TBcd& aBcd);
std::u16string qxBcdToStr(const TBcd& aBcd, char16_t aSeparator);
// Reads a decimal text (TryStrToBcd); false for a character other than a
// digit, a leading "-" or one separator, and for more than 64 integer digits.
bool qxTryStrToBcd(std::u16string_view aText, TBcd& aBcd, char16_t aSeparator);
// The same for a text in a code page, with the locale's decimal separator.
bool qxTryAnsiStrToBcd(std::string_view aText, TBcd& aBcd);
// As qxTryStrToBcd with the locale's decimal separator or the one given;
// failure raises EBcdException "%s is not a valid BCD value", a number too
// long EBcdOverflowException "BCD overflow".
TBcd qxStrToBcd(std::u16string_view aText);
TBcd qxStrToBcd(std::u16string_view aText, char16_t aSeparator);
double qxBcdToFloat(const TBcd& aBcd);
// Through the value's text of 15 significant digits.
TBcd qxFloatToBcd(double aValue);
// The number in units of 1/10000, rounded half to even; outside the 64-bit
// range EqxBcdOverflow.
void qxBcdToCurr(const TBcd& aBcd, int64_t& aCurrency);

// The conversion routines the key-field engine, the filter engine, the field
// mappers and the SQL engine call.
struct TqxBcdConversions {
    int (*Compare)(const TBcd&, const TBcd&);
    double (*BcdToFloat)(const TBcd&);
    TBcd (*StrToBcd)(std::u16string_view);
    TBcd (*StrToBcdWithSeparator)(std::u16string_view, char16_t);
    TBcd (*FloatToBcd)(double);
    bool (*TryStrToBcd)(std::string_view, TBcd&);
    bool (*ParseBcd)(std::u16string_view, TBcd&, char16_t);
    void (*BcdToCurr)(const TBcd&, int64_t&);
};
extern const TqxBcdConversions qxBcdConversions;

// SQL literals. Each takes the text with or without one enclosing pair of
// single quotes. Positions below are 1-based; every number is read from its
// fixed positions with qxParseDigits.
//   date       YYYY-MM-DD                   10 characters
//   time       HH:MM:SS or HH:MM:SS.mmm      8 or 12; milliseconds only when
//                                           position 9 is "."
//   timestamp  YYYY-MM-DD HH:MM:SS[.mmm]    19 or 23; milliseconds only when
//                                           position 20 is "."
// and the date (year 1 to 9999, month 1 to 12, day within the month) and the
// time (hour 0 to 23, minute and second 0 to 59) must exist.

// aCount characters from position aStart (1-based) as a decimal number,
// skipping every character that is not a digit; 0 for a stretch without
// digits. Positions outside the text are not read; no sign, and a number too
// large for 32 bits wraps.
int32_t qxParseDigits(std::u16string_view aText, int aStart, int aCount);

bool qxIsSqlDateLiteral(std::u16string_view aText);
bool qxIsSqlTimeLiteral(std::u16string_view aText);
bool qxIsSqlTimestampLiteral(std::u16string_view aText);

// The date-time value: days since 1899-12-30 with the time of day as the
// fraction (for days before it the fraction counts away from zero, so that
// the whole part stays the day). A text that is not such a literal raises
// ErtlException "Invalid date format %s", "Invalid time format %s" or
// "Invalid date/time format %s".
double qxSqlDateLiteralToDateTime(std::u16string_view aText);
double qxSqlTimeLiteralToDateTime(std::u16string_view aText);
double qxSqlTimestampLiteralToDateTime(std::u16string_view aText);
// The same as date-time variants.
TqxVariant qxSqlDateLiteralToVariant(std::u16string_view aText);
TqxVariant qxSqlTimeLiteralToVariant(std::u16string_view aText);
TqxVariant qxSqlTimestampLiteralToVariant(std::u16string_view aText);

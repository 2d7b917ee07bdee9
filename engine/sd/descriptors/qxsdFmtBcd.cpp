/*
 * Fits decimal numbers into formatted-BCD fields, holds currency values to a precision and scale,
 * and turns SQL date and time literals into day counts. Stores go through align, which vets the
 * target shape and the source before any digit moves; the checked forms align into a local number,
 * weigh the loss flags and only then write, so a refusal leaves the target alone. Literals are
 * unquoted, measured, read at fixed positions and validated by parse helpers that the yes-or-no
 * tests and the converting functions share.
 */
#include "engine/sd/descriptors/qxsdFmtBcd.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/values/qxllVariant.h"

namespace {

[[noreturn]] void raiseOverflow() {
    throw EqxBcdOverflow(qxeNumberOutOfRange, u"BCD overflow");
}

char16_t localeSeparator() {
    return qxDefaultFormatSettings().DecimalSeparator;
}

bool validTarget(int aPrecision, int aScale) {
    return aPrecision >= 1 && aPrecision <= qxBcdMaxPrecision && aScale >= 0 &&
           aScale <= aPrecision && aScale <= qxBcdMaxPlaces;
}

// The aligned number, or EqxBcdOverflow for a target shape or a source that
// cannot be used.
uint32_t align(const TBcd& aBcd, TBcd& aAligned, int aPrecision, int aScale) {
    // The source's precision is a byte and could claim more digits than a TBcd has room for, so it
    // is checked before BcdAlign gets the number.
    if (!validTarget(aPrecision, aScale) || aBcd.Precision > qxBcdMaxPrecision)
        raiseOverflow();
    return BcdAlign(aBcd, aAligned, aPrecision, aScale);
}

void checkLoss(uint32_t aFlags, uint32_t aAllowedFlags) {
    if ((aFlags & ~aAllowedFlags) != 0)
        raiseOverflow();
}

// The field's bytes only: what lies behind the field belongs to other fields.
void storeField(const TBcd& aAligned, uint8_t* aField, int aPrecision) {
    aField[0] = aAligned.Precision;
    aField[1] = aAligned.SignSpecialPlaces;
    std::memcpy(aField + 2, aAligned.Fraction,
                static_cast<size_t>(qxFmtBcdFieldSize(aPrecision) - 2));
}

TBcd currencyAsBcd(int64_t aCurrency) {
    TBcd bcd;
    if (!CurrToBcd(aCurrency, bcd, 32, 4))
        raiseOverflow();
    return bcd;
}

// ----- SQL literals -----

std::u16string_view unquoted(std::u16string_view aText) {
    // The length test keeps a lone quote from counting as both the opening and the closing one. An
    // unpaired quote stays in the text and makes its length wrong later.
    if (aText.size() >= 2 && aText.front() == u'\'' && aText.back() == u'\'')
        return aText.substr(1, aText.size() - 2);
    return aText;
}

bool isLeapYear(int aYear) {
    return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0);
}

int daysInMonth(int aYear, int aMonth) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes kDays, so it must already lie in 1 to 12; validDate tests it before
    // calling.
    return aMonth == 2 && isLeapYear(aYear) ? 29 : kDays[aMonth - 1];
}

struct TDate {
    int year, month, day;
};
struct TTime {
    int hour, minute, second, millisecond;
};

bool validDate(const TDate& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= daysInMonth(d.year, d.month);
}

bool validTime(const TTime& t) {
    return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
           t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;
}

// The date at positions 1 to 10 of an unquoted text of at least 10
// characters; false when the form or the date is wrong.
bool readDate(std::u16string_view aText, TDate& aDate) {
    // Indexes here are 0-based, while the positions given to qxParseDigits are 1-based: the dashes
    // sit at positions 5 and 8, the numbers at 1, 6 and 9. The caller must have checked the
    // length.
    if (aText[4] != u'-' || aText[7] != u'-')
        return false;
    aDate = {qxParseDigits(aText, 1, 4), qxParseDigits(aText, 6, 2), qxParseDigits(aText, 9, 2)};
    return validDate(aDate);
}

// The time whose hour starts at position aAt, with milliseconds only when
// the text has the long length and a point after the seconds.
bool readTime(std::u16string_view aText, size_t aAt, size_t aLongLength, TTime& aTime) {
    // 0-based index of the hour. In a timestamp aAt is 12, so i is 11, the colons are at indexes
    // 13 and 16 and the point at 19.
    const size_t i = aAt - 1;
    if (aText[i + 2] != u':' || aText[i + 5] != u':')
        return false;
    const int at = static_cast<int>(aAt);
    aTime = {qxParseDigits(aText, at, 2), qxParseDigits(aText, at + 3, 2),
             qxParseDigits(aText, at + 6, 2), 0};
    // The length goes first: in the short form index i + 8 lies just past the end. Any other
    // character in the point's place leaves the milliseconds 0.
    if (aText.size() == aLongLength && aText[i + 8] == u'.')
        aTime.millisecond = qxParseDigits(aText, at + 9, 3);
    return validTime(aTime);
}

bool parseDate(std::u16string_view aText, TDate& aDate) {
    const auto text = unquoted(aText);
    // readDate indexes without bounds checks, so the length has to be tested before it.
    return text.size() == 10 && readDate(text, aDate);
}

bool parseTime(std::u16string_view aText, TTime& aTime) {
    const auto text = unquoted(aText);
    return (text.size() == 8 || text.size() == 12) && readTime(text, 1, 12, aTime);
}

bool parseTimestamp(std::u16string_view aText, TDate& aDate, TTime& aTime) {
    const auto text = unquoted(aText);
    return (text.size() == 19 || text.size() == 23) && text[10] == u' ' && readDate(text, aDate) &&
           readTime(text, 12, 23, aTime);
}

// Days since 1899-12-30 (day 693594 counted from 0001-01-01 as day 1).
int64_t dayNumber(const TDate& d) {
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t y = d.year - 1;
    // Whole years before this one plus their leap days, then the days of this year. For
    // 2000-02-29, y is 1999: 729635 + 499 - 19 + 4 + 31 + 29 = 730179, less 693594 is 36585.
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBefore[d.month - 1] + d.day;
    // kDaysBefore is for common years; the leap day is added only once February is over, as 29
    // February already has it in d.day.
    if (d.month > 2 && isLeapYear(d.year))
        ++days;
    return days - 693594;
}

double dayFraction(const TTime& t) {
    const int64_t ms = ((t.hour * 60 + t.minute) * 60 + t.second) * int64_t{1000} + t.millisecond;
    return static_cast<double>(ms) / 86400000.0;
}

double dateTimeOf(int64_t aDays, double aFraction) {
    const double days = static_cast<double>(aDays);
    // Adding 0.25 to day -36522 would give -36521.75, whose whole part names the following day;
    // subtracting gives -36522.25.
    return aDays < 0 ? days - aFraction : days + aFraction;
}

[[noreturn]] void raiseFormat(const char16_t* aPrefix, std::u16string_view aText) {
    std::u16string message(aPrefix);
    message.append(aText);
    throw ErtlException(message);
}

} // namespace

// ----- formatted BCD -----

uint32_t qxBcdToFmtBcdBuffer(const TBcd& aBcd, TBcd& aBuffer, int aPrecision, int aScale) {
    return align(aBcd, aBuffer, aPrecision, aScale);
}

uint32_t qxBcdToFmtBcdBuffer(const TBcd& aBcd, uint8_t* aField, int aPrecision, int aScale) {
    // The alignment fills a whole TBcd, which may be longer than the field, so it lands in a local
    // number first.
    TBcd aligned;
    const uint32_t flags = align(aBcd, aligned, aPrecision, aScale);
    storeField(aligned, aField, aPrecision);
    return flags;
}

uint32_t qxBcdToFmtBcdBufferChecked(const TBcd& aBcd, TBcd& aBuffer, int aPrecision, int aScale,
                                    uint32_t aAllowedFlags) {
    TBcd aligned;
    const uint32_t flags = align(aBcd, aligned, aPrecision, aScale);
    checkLoss(flags, aAllowedFlags);
    aBuffer = aligned;
    return flags;
}

uint32_t qxBcdToFmtBcdBufferChecked(const TBcd& aBcd, uint8_t* aField, int aPrecision, int aScale,
                                    uint32_t aAllowedFlags) {
    TBcd aligned;
    const uint32_t flags = align(aBcd, aligned, aPrecision, aScale);
    checkLoss(flags, aAllowedFlags);
    storeField(aligned, aField, aPrecision);
    return flags;
}

uint32_t qxCurrToFmtBcdBuffer(TBcd& aBuffer, int aPrecision, int aScale, int64_t aCurrency) {
    return qxBcdToFmtBcdBuffer(currencyAsBcd(aCurrency), aBuffer, aPrecision, aScale);
}

uint32_t qxCurrToFmtBcdBuffer(uint8_t* aField, int aPrecision, int aScale, int64_t aCurrency) {
    return qxBcdToFmtBcdBuffer(currencyAsBcd(aCurrency), aField, aPrecision, aScale);
}

uint32_t qxCurrToFmtBcdBufferChecked(int aPrecision, int aScale, uint32_t aAllowedFlags,
                                     TBcd& aBuffer, int64_t aCurrency) {
    return qxBcdToFmtBcdBufferChecked(currencyAsBcd(aCurrency), aBuffer, aPrecision, aScale,
                                      aAllowedFlags);
}

uint32_t qxCurrToFmtBcdBufferChecked(int aPrecision, int aScale, uint32_t aAllowedFlags,
                                     uint8_t* aField, int64_t aCurrency) {
    return qxBcdToFmtBcdBufferChecked(currencyAsBcd(aCurrency), aField, aPrecision, aScale,
                                      aAllowedFlags);
}

int64_t qxRoundBcdCurrency(int64_t aCurrency, int aPrecision, int aScale) {
    int64_t value = aCurrency;
    // Currency has four places, so a scale of 4 or more needs no rounding; the unit is 10^(4 -
    // aScale), 100 for scale 2.
    if (aScale >= 0 && aScale <= 3) {
        int64_t unit = 1;
        for (int i = aScale; i < 4; ++i)
            unit *= 10;
        int64_t quotient = value / unit;
        // The remainder takes the sign of the value, hence the negation. It is below 10000, so
        // doubling it cannot overflow.
        const int64_t twiceRest = 2 * (value % unit < 0 ? -(value % unit) : value % unit);
        // Ties go to the even quotient: 123455 at scale 3 gives 12345 rest 5, a tie on an odd
        // number, so 12346; 123465 gives 12346 rest 5 and stays.
        if (twiceRest > unit || (twiceRest == unit && (quotient & 1) != 0))
            quotient += value < 0 ? -1 : 1;
        // Rounding away from zero near the 64-bit limits can leave the range: the largest value at
        // scale 0 becomes 922337203685478 * 10000.
        if (__builtin_mul_overflow(quotient, unit, &value))
            raiseOverflow();
    }
    // Checked after rounding, so a carry is caught: 999950 at (4,2) has become 1000000, which
    // equals the limit for two integer digits. With no integer digits the check is skipped.
    const int integerDigits = aPrecision - aScale;
    // Above 14 integer digits every currency value fits.
    if (integerDigits > 0 && integerDigits <= 14) {
        int64_t limit = 10000;
        for (int i = 0; i < integerDigits; ++i)
            limit *= 10;
        if (value >= limit || value <= -limit)
            raiseOverflow();
    }
    return value;
}

int64_t qxRoundBcdCurrency(const TqxVariant& aValue, int aPrecision, int aScale) {
    int64_t units = 0;
    if (const TBcd* bcd = aValue.GetIf<TBcd>())
        qxBcdToCurr(*bcd, units);
    else {
        // Only the variant's own overflow is turned into EqxBcdOverflow; other exceptions, such as
        // a failed cast, reach the caller. The BCD branch raises through qxBcdToCurr.
        try {
            units = aValue.AsCurrency().units;
        } catch (const EVariantOverflowError&) {
            raiseOverflow();
        }
    }
    return qxRoundBcdCurrency(units, aPrecision, aScale);
}

void qxVariantToFmtBcdField(const TqxVariant& aValue, int aPrecision, int aScale, uint8_t* aField,
                            size_t aFieldSize) {
    if (!validTarget(aPrecision, aScale) ||
        aFieldSize < static_cast<size_t>(qxFmtBcdFieldSize(aPrecision)))
        raiseOverflow();
    TBcd bcd;
    try {
        bcd = VarToBcd(aValue);
    } catch (const EBcdOverflowException&) {
        raiseOverflow();
    }
    qxBcdToFmtBcdBufferChecked(bcd, aField, aPrecision, aScale, qxBcdTrailingDigitsLost);
}

TqxVariant qxFmtBcdFieldToVariant(const TBcd& aBcd) {
    return TqxVariant(aBcd);
}

TqxVariant qxFmtBcdFieldToVariant(const uint8_t* aField, size_t aFieldSize) {
    // The first two bytes carry the shape and must exist before the size it calls for can be
    // worked out.
    if (aFieldSize < 2)
        raiseOverflow();
    const int precision = aField[0];
    const int scale = aField[1] & qxBcdPlacesMask;
    if (!validTarget(precision, scale) ||
        aFieldSize < static_cast<size_t>(qxFmtBcdFieldSize(precision)))
        raiseOverflow();
    TBcd bcd;
    bcd.Precision = aField[0];
    bcd.SignSpecialPlaces = aField[1];
    std::memcpy(bcd.Fraction, aField + 2, static_cast<size_t>(qxFmtBcdFieldSize(precision) - 2));
    return TqxVariant(bcd);
}

// ----- conversions -----

std::u16string qxBcdToStr(const TBcd& aBcd) {
    return BcdToStr(aBcd, localeSeparator());
}

std::u16string qxBcdToStr(const TBcd& aBcd, char16_t aSeparator) {
    return BcdToStr(aBcd, aSeparator);
}

bool qxTryStrToBcd(std::u16string_view aText, TBcd& aBcd, char16_t aSeparator) {
    return TryStrToBcd(aText, aBcd, aSeparator);
}

bool qxTryAnsiStrToBcd(std::string_view aText, TBcd& aBcd) {
    // Digits, "-" and the separators in use are the same in every code page;
    // any other byte makes the text invalid, whatever it widens to.
    std::u16string wide;
    wide.reserve(aText.size());
    for (const char c : aText) {
        // Where char is signed, a byte such as 0xB9 would be negative and pass the test against
        // 0x80 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        wide += byte < 0x80 ? static_cast<char16_t>(byte) : u'\uFFFF';
    }
    return TryStrToBcd(wide, aBcd, localeSeparator());
}

TBcd qxStrToBcd(std::u16string_view aText) {
    return StrToBcd(aText, localeSeparator());
}

TBcd qxStrToBcd(std::u16string_view aText, char16_t aSeparator) {
    return StrToBcd(aText, aSeparator);
}

double qxBcdToFloat(const TBcd& aBcd) {
    return BcdToDouble(aBcd);
}

TBcd qxFloatToBcd(double aValue) {
    return DoubleToBcd(aValue);
}

void qxBcdToCurr(const TBcd& aBcd, int64_t& aCurrency) {
    if (!BcdToCurr(aBcd, aCurrency))
        raiseOverflow();
}

// Entries follow the member order of TqxBcdConversions: the TryStrToBcd slot gets the narrow-text
// routine, ParseBcd the wide one with a separator. The casts pick one overload of qxStrToBcd each.
const TqxBcdConversions qxBcdConversions = {
    BcdCompare,
    qxBcdToFloat,
    static_cast<TBcd (*)(std::u16string_view)>(qxStrToBcd),
    static_cast<TBcd (*)(std::u16string_view, char16_t)>(qxStrToBcd),
    qxFloatToBcd,
    qxTryAnsiStrToBcd,
    qxTryStrToBcd,
    qxBcdToCurr,
};

// ----- SQL literals -----

int32_t qxParseDigits(std::u16string_view aText, int aStart, int aCount) {
    // Unsigned, because overflow then wraps; in a signed type it would be undefined.
    uint32_t value = 0;
    // The window is clipped to the text, in 64 bits so that start plus count cannot overflow. For
    // "12" from -3 with count 5, first is 1 and end is 2, so only the 1 is read.
    const int64_t first = std::max<int64_t>(aStart, 1);
    const int64_t end = std::min<int64_t>(int64_t{aStart} + aCount, int64_t(aText.size()) + 1);
    for (int64_t position = first; position < end; ++position) {
        const char16_t c = aText[static_cast<size_t>(position - 1)];
        if (c >= u'0' && c <= u'9')
            value = value * 10 + static_cast<uint32_t>(c - u'0');
    }
    return static_cast<int32_t>(value);
}

// The parsed date is dropped; sharing parseDate with qxSqlDateLiteralToDateTime means that a text
// accepted here also converts.
bool qxIsSqlDateLiteral(std::u16string_view aText) {
    TDate date;
    return parseDate(aText, date);
}

bool qxIsSqlTimeLiteral(std::u16string_view aText) {
    TTime time;
    return parseTime(aText, time);
}

bool qxIsSqlTimestampLiteral(std::u16string_view aText) {
    TDate date;
    TTime time;
    return parseTimestamp(aText, date, time);
}

double qxSqlDateLiteralToDateTime(std::u16string_view aText) {
    TDate date;
    if (!parseDate(aText, date))
        raiseFormat(u"Invalid date format ", aText);
    return static_cast<double>(dayNumber(date));
}

double qxSqlTimeLiteralToDateTime(std::u16string_view aText) {
    TTime time;
    if (!parseTime(aText, time))
        raiseFormat(u"Invalid time format ", aText);
    return dayFraction(time);
}

double qxSqlTimestampLiteralToDateTime(std::u16string_view aText) {
    TDate date;
    TTime time;
    if (!parseTimestamp(aText, date, time))
        raiseFormat(u"Invalid date/time format ", aText);
    return dateTimeOf(dayNumber(date), dayFraction(time));
}

TqxVariant qxSqlDateLiteralToVariant(std::u16string_view aText) {
    return TqxVariant(TqxDateTime{qxSqlDateLiteralToDateTime(aText)});
}

TqxVariant qxSqlTimeLiteralToVariant(std::u16string_view aText) {
    return TqxVariant(TqxDateTime{qxSqlTimeLiteralToDateTime(aText)});
}

TqxVariant qxSqlTimestampLiteralToVariant(std::u16string_view aText) {
    return TqxVariant(TqxDateTime{qxSqlTimestampLiteralToDateTime(aText)});
}

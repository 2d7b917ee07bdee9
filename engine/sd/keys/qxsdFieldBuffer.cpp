/*
 * Converts single field values between their bytes in a record buffer and variants, and into
 * standalone byte arrays. Reading goes by field type to a variant. Writing first converts and
 * checks the value under the given format settings, then stores it little-endian. The byte-array
 * functions size their own output and mostly hand over to the same writer, though integers skip
 * the range check and date texts are read as SQL literals. Text cases share one set of rules for
 * padding, trimming and cutting, where a positive decimals argument means a fixed-width field.
 * Shared helpers parse numbers, dates and times from text.
 */
#include "engine/sd/keys/qxsdFieldBuffer.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"

namespace {

// ---- Little-endian access ---------------------------------------------------

double getDouble(const uint8_t* p) {
    // The bits travel through a 64-bit integer and memcpy, so the buffer needs no alignment and
    // the stored order stays little-endian on any host.
    const uint64_t bits = qxGetLE64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
void putDouble(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    qxPutLE64(p, bits);
}

// ---- Errors -------------------------------------------------------------------

[[noreturn]] void rangeError(int64_t value) {
    // Raised by inRange for all the public range checks, and only when their caller asks for an
    // exception instead of a false result.
    throw ERangeError(
        qxFmt("Value out of range for the target column type: %lld", (long long)value));
}

[[noreturn]] void tooWide(uint16_t codePage, int64_t have, int64_t room) {
    // Code page 0 selects the message that names both lengths. The byte-array case passes 0 on
    // purpose to get it; text with a real code page reports only the room.
    if (codePage == 0)
        throw ErtlException(
            qxFmt("Source string data is too wide (%lld) for the target field (%lld)",
                  (long long)have, (long long)room));
    throw ErtlException(
        qxFmt("Source string data is too wide for the target field (%lld)", (long long)room));
}

// Code qxeInvalidFieldTransformation "Invalid field transformation.": a value that has no form in
// the field's type.
[[noreturn]] void charFormatError() {
    throw EqxBaseException(qxeInvalidFieldTransformation,
                           u"Invalid char format (length must be exactly 1)");
}

[[noreturn]] void notAFloat(const TqxVariant& value) {
    throw EVariantTypeCastError(qxFmt("Could not convert variant of type (%s) into type (Double)",
                                      TqxVariant::TypeName(value.VarType())));
}

// ---- Types and sizes ----------------------------------------------------------

// The byte length of the fixed-size types; 0 for the others.
int32_t fixedSize(TqxFieldType type) {
    // qxVariantToByteArrayFmt allocates its output from these sizes, so a size must never be
    // smaller than what the writer stores for that type. A 0 marks types whose length depends on
    // the field, such as texts, byte arrays and qxtFmtBCD.
    switch (type) {
    case qxtBoolean:
    case qxtChar:
    case qxtByte:
    case qxtInt8:
        return 1;
    case qxtWideChar:
    case qxtWord16:
    case qxtInt16:
        return 2;
    case qxtWord32:
    case qxtInt32:
    case qxtAutoInc:
    case qxtSingle:
    case qxtDate:
    case qxtTime:
    case qxtRecRev:
        return 4;
    case qxtInt64:
    case qxtDouble:
    case qxtCurrency:
    case qxtDateTime:
    case qxtInterval:
    case qxtBlob:
    case qxtBlobMemo:
    case qxtBlobGraphic:
    case qxtBCD:
    case qxtBlobWideMemo:
        return 8;
    case qxtExtended:
        return 10;
    case qxtGuid:
        return 16;
    default:
        return 0;
    }
}

// A field of aLength bytes must hold the type's fixed image.
void checkFixedLength(TqxFieldType type, int32_t length) {
    // Types without a fixed size pass with any length here; their cases in the reader limit
    // themselves to the length they are given.
    const int32_t size = fixedSize(type);
    qxAssert(size == 0 || length >= size);
}

// ---- Texts --------------------------------------------------------------------

std::u16string padded(std::u16string text, int32_t decimals) {
    // In text fields the decimals argument carries the fixed width. With 5, "ab" gains three
    // blanks; a longer text is left as it is, and 0 or less means no padding.
    if (decimals > 0 && text.size() < size_t(decimals))
        text.append(size_t(decimals) - text.size(), u' ');
    return text;
}

// The bytes before the first zero among the first n.
std::string_view zeroTerminated(const uint8_t* p, int32_t n) {
    // Returning before memchr means p is not touched for an empty or negative length. Otherwise
    // the result is a view into the buffer and must not outlive it.
    if (n <= 0)
        return {};
    const void* zero = std::memchr(p, 0, size_t(n));
    const size_t len = zero ? size_t(static_cast<const uint8_t*>(zero) - p) : size_t(n);
    return std::string_view(reinterpret_cast<const char*>(p), len);
}

std::u16string wideZeroTerminated(const uint8_t* p, int32_t n) {
    // Measured first, so that the text is made in one allocation.
    size_t units = 0;
    // A unit counts only if both its bytes lie within n. With n = 5 the loop stops after two units
    // and ignores the odd last byte; with n of 0 or less it reads nothing. The terminating zero
    // unit may be absent.
    while (int64_t(2 * units) + 1 < n && qxGetLE16(p + 2 * units) != 0)
        ++units;
    std::u16string out(units, u'\0');
    for (size_t i = 0; i < units; ++i)
        out[i] = qxGetLE16(p + 2 * i);
    return out;
}

void trimRight(std::u16string& text) {
    while (!text.empty() && text.back() == u' ')
        text.pop_back();
}

// The text made to fit room units: fixed-width fields lose all trailing
// blanks, others only as many as needed; what still does not fit is cut with
// aTruncate, else refused. size(text) gives the units text takes; its last
// call is on the text as it ends.
template <class Size>
void fitText(std::u16string& text, bool fixedWidth, bool truncate, int64_t room, uint16_t codePage,
             Size size) {
    // In a fixed-width field trailing blanks are only padding, which reading adds again, so they
    // go even when the text would fit.
    if (fixedWidth)
        trimRight(text);
    int64_t have = size(text);
    // Blanks are given up one at a time and measured again, so a text of variable width keeps as
    // many of its trailing blanks as the room allows, and losing blanks does not count as
    // truncation.
    while (have > room && !text.empty() && text.back() == u' ') {
        text.pop_back();
        have = size(text);
    }
    if (have <= room)
        return;
    if (!truncate)
        tooWide(codePage, have, room);
    // Cut whole characters until the converted text fits.
    while (have > room && !text.empty()) {
        const int64_t excess = have - room;
        // The excess is in the units of size, often bytes, while the cut is in UTF-16 units, and
        // one unit may take several bytes. Halving the excess approaches the limit in steps: 20
        // single-byte characters for a room of 10 shrink to 15, 13, 12, 11 and 10. The minimum of
        // 1 keeps the loop moving when an excess of 1 halves to 0.
        const size_t cut = std::max<size_t>(1, std::min<size_t>(text.size(), size_t(excess)) / 2);
        text.resize(text.size() - cut);
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
            text.pop_back(); // never leave half a surrogate pair
        have = size(text);
    }
}

std::string toCodePage(std::u16string_view text, uint16_t codePage) {
    return qxWideStringToString(text, codePage);
}

// ---- Numbers --------------------------------------------------------------------

double variantToFloat(const TqxVariant& value, const TqxFormatSettings& settings) {
    // Only text depends on the format settings, which supply the decimal separator. Text that is
    // no number raises the same kind of error as a failed variant cast.
    if (value.IsString()) {
        double d;
        if (!qxTryTextToFloat(value.AsString(), d, settings))
            notAFloat(value);
        return d;
    }
    return value.AsDouble();
}

// A text read with the given decimal separator, other values as the BCD
// variant reads them.
TqxVariant numberVariant(const TqxVariant& value, const TqxFormatSettings& settings) {
    // Values that are not text pass through unchanged, so callers can hand over anything. Text
    // becomes a BCD instead of a binary float, which keeps its decimal digits for the integer,
    // currency and BCD cases.
    if (!value.IsString())
        return value;
    TBcd bcd;
    if (!qxTryStrToBcd(value.AsString(), bcd, settings.DecimalSeparator))
        throw EBcdException(qxFmt("%s is not a valid BCD value", qxU8(value.AsString()).c_str()));
    return TqxVariant(bcd);
}

int64_t currencyUnits(const TqxVariant& value, const TqxFormatSettings& settings) {
    if (value.IsString()) {
        const TBcd bcd = VarToBcd(numberVariant(value, settings));
        int64_t units;
        qxBcdToCurr(bcd, units);
        return units;
    }
    return value.AsCurrency().units;
}

double variantToDateTime(const TqxVariant& value, const TqxFormatSettings& settings) {
    // Text follows the date and time patterns of the format settings here. The byte-array
    // functions read text through literalToDateTime instead, so the same text can be accepted by
    // one way and refused by the other.
    if (value.IsString()) {
        double d;
        const std::u16string text = value.AsString();
        if (!qxTryStrToDateTime(text, settings, d))
            throw EConvertError(qxFmt("'%s' is not a valid date and time", qxU8(text).c_str()));
        return d;
    }
    return value.AsDateTime().days;
}

// Date-time text of the byte-array form: an SQL literal of the type.
double literalToDateTime(TqxFieldType type, const TqxVariant& value,
                         const TqxFormatSettings& settings) {
    // Only text is special. Other values take the same path as for a field buffer, so both forms
    // agree on them.
    if (!value.IsString())
        return variantToDateTime(value, settings);
    const std::u16string text = value.AsString();
    switch (type) {
    case qxtDate:
        return qxSqlDateLiteralToDateTime(text);
    case qxtTime:
        return qxSqlTimeLiteralToDateTime(text);
    default:
        return qxSqlTimestampLiteralToDateTime(text);
    }
}

bool isNumericForTimestamp(const TqxVariant& value) {
    // Date-time values and texts are left out deliberately: the caller refuses a plain number 0 as
    // a timestamp, while a date-time value that happens to be zero is still a proper date.
    switch (value.VarType()) {
    case TqxVarType::ShortInt:
    case TqxVarType::Byte:
    case TqxVarType::SmallInt:
    case TqxVarType::Word:
    case TqxVarType::Integer:
    case TqxVarType::LongWord:
    case TqxVarType::Int64:
    case TqxVarType::UInt64:
    case TqxVarType::Single:
    case TqxVarType::Double:
    case TqxVarType::Currency:
        return true;
    default:
        return false;
    }
}

// ---- Dates -------------------------------------------------------------------------

bool isBufferLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInBufferMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, since it indexes the table directly. qxTryEncodeDayNumber tests
    // the month before it calls this, and the order of its conditions matters for that.
    return month == 2 && isBufferLeapYear(year) ? 29 : kDays[month - 1];
}

int currentYear() {
    // The system clock counts in UTC, so around New Year the year can differ from the local one
    // for some hours.
    const auto now = std::chrono::system_clock::now();
    const auto days = std::chrono::floor<std::chrono::days>(now);
    return int(std::chrono::year_month_day(days).year());
}

// Splits text at any of the separators into numbers; false for anything else.
bool splitNumbers(std::u16string_view text, char16_t separator, int maxParts, int (&parts)[4],
                  int& count) {
    count = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Tested before a number is read, so parts is never written past maxParts, which must not
        // exceed its four slots.
        if (count == maxParts)
            return false;
        int64_t v = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            v = v * 10 + (text[i] - u'0');
            // The cap keeps the running value small, so a long row of digits can neither overflow
            // it nor the int it is stored in.
            if (v > 99999)
                return false;
            ++i;
            ++digits;
        }
        // No digits here means a leading or doubled separator or a foreign character. Together
        // with the test for a trailing separator below, this makes "12..5", ".5" and "12." fail,
        // while "12.5.2024" split at '.' gives 12, 5 and 2024.
        if (digits == 0)
            return false;
        parts[count++] = int(v);
        if (i < text.size()) {
            if (text[i] != separator)
                return false;
            ++i;
            if (i == text.size())
                return false;
        }
    }
    return count > 0;
}

bool parseDatePart(std::u16string_view text, const TqxFormatSettings& fs, double& out) {
    int parts[4];
    int count;
    // At least two numbers are needed. A single number is refused here, so that a bare "12" is not
    // taken for a day.
    if (!splitNumbers(text, fs.DateSeparator, 3, parts, count) || count < 2)
        return false;
    // The order of day, month and year in the short date format.
    char order[3] = {'d', 'm', 'y'};
    int seen = 0;
    // Only the first appearance of each letter counts, so "yyyy-mm-dd" gives the order y, m, d. A
    // format without any of these letters leaves the default d, m, y.
    for (char16_t c : fs.ShortDateFormat) {
        char k = 0;
        if (c == u'd' || c == u'D')
            k = 'd';
        else if (c == u'm' || c == u'M')
            k = 'm';
        else if (c == u'y' || c == u'Y')
            k = 'y';
        if (k == 0)
            continue;
        bool known = false;
        for (int j = 0; j < seen; ++j)
            known = known || order[j] == k;
        if (!known && seen < 3)
            order[seen++] = k;
    }
    int day = 0, month = 0, year = 0;
    bool yearGiven = false;
    int pos = 0;
    for (int j = 0; j < 3 && pos < count; ++j) {
        // With two numbers the year is passed over without using one up: "3/5" under a
        // month-day-year format is month 3 and day 5, and the year comes from the clock.
        if (count == 2 && order[j] == 'y')
            continue;
        const int v = parts[pos++];
        if (order[j] == 'd')
            day = v;
        else if (order[j] == 'm')
            month = v;
        else {
            year = v;
            yearGiven = true;
        }
    }
    const int thisYear = currentYear();
    if (!yearGiven)
        year = thisYear;
    else if (year < 100 && text.size() > 0) {
        year += thisYear / 100 * 100;
        if (fs.TwoDigitYearCenturyWindow > 0 && year < thisYear - fs.TwoDigitYearCenturyWindow)
            year += 100;
    }
    int32_t dayNumber;
    // Day and month start at 0, so one that was never filled fails here along with impossible
    // dates such as 30 February.
    if (!qxTryEncodeDayNumber(year, month, day, dayNumber))
        return false;
    // The day number counts from 1 January of year 1; qxDateDelta moves it to the day count that
    // date-time values use. The reader and the fixed date type apply the same shift.
    out = double(dayNumber - qxDateDelta);
    return true;
}

bool endsWithNoCase(std::u16string_view text, std::u16string_view tail) {
    // An empty tail is refused because it would match the end of any text and count as a marker
    // that is not there.
    if (tail.empty() || tail.size() > text.size())
        return false;
    return qxSameNameIC(text.substr(text.size() - tail.size()), tail);
}

bool parseTimePart(std::u16string_view text, const TqxFormatSettings& fs, double& out) {
    // The value -1 means no marker was found, 0 the morning one and 1 the afternoon one. The
    // lambda shortens text itself, so the parsing below sees only the digits, and once one marker
    // is taken the other is not looked for.
    int pm = -1;
    auto strip = [&](std::u16string_view marker, int value) {
        if (pm < 0 && endsWithNoCase(text, marker)) {
            text = text.substr(0, text.size() - marker.size());
            while (!text.empty() && text.back() == u' ')
                text.remove_suffix(1);
            pm = value;
        }
    };
    strip(fs.TimeAMString.empty() ? u"AM" : fs.TimeAMString, 0);
    strip(fs.TimePMString.empty() ? u"PM" : fs.TimePMString, 1);
    int ms = 0;
    const size_t dot = text.find_first_of(u".,");
    if (dot != std::u16string_view::npos) {
        const std::u16string_view frac = text.substr(dot + 1);
        if (frac.empty() || frac.size() > 3)
            return false;
        for (char16_t c : frac) {
            if (c < u'0' || c > u'9')
                return false;
            ms = ms * 10 + (c - u'0');
        }
        // The digits are a decimal fraction, not a count of milliseconds, so they are scaled to
        // three places: ".5" becomes 500 and ".25" becomes 250. More than three digits are refused
        // instead of rounded.
        for (size_t k = frac.size(); k < 3; ++k)
            ms *= 10;
        text = text.substr(0, dot);
    }
    int parts[4];
    int count;
    if (!splitNumbers(text, fs.TimeSeparator, 3, parts, count) || count < 2)
        return false;
    int hour = parts[0];
    const int minute = parts[1];
    const int second = count > 2 ? parts[2] : 0;
    if (pm >= 0) {
        if (hour < 1 || hour > 12)
            return false;
        // The 12-hour clock starts at 12, so the remainder comes first: 12 AM gives 0, 12 PM gives
        // 12 and 1 PM gives 13. Hour 0 or 13 with a marker has already been refused.
        hour = hour % 12 + (pm == 1 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    // The sum is made in whole milliseconds and stays below one day, at most 86,399,999, so it
    // fits an int. One division then yields the fraction of a day; 6:00 gives 0.25.
    out = double(((hour * 60 + minute) * 60 + second) * 1000 + ms) / double(qxMSecsPerDay);
    return true;
}

} // namespace

int32_t qxFieldTypeFixedSize(TqxFieldType aType) {
    return fixedSize(aType);
}

// ---- Range checks ------------------------------------------------------------------

namespace {
bool inRange(bool raise, int64_t value, int64_t low, int64_t high) {
    // Both limits are inclusive. The value arrives as 64 bits, so the bounds of each narrower type
    // can be compared without wrapping.
    if (value >= low && value <= high)
        return true;
    if (raise)
        rangeError(value);
    return false;
}
} // namespace

bool qxCheckByteRange(bool aRaise, int64_t aValue) {
    return inRange(aRaise, aValue, 0, 255);
}
bool qxCheckWordRange(bool aRaise, int64_t aValue) {
    return inRange(aRaise, aValue, 0, 65535);
}
bool qxCheckCardinalRange(bool aRaise, int64_t aValue) {
    return inRange(aRaise, aValue, 0, 4294967295LL);
}
bool qxCheckShortIntRange(bool aRaise, int64_t aValue) {
    return inRange(aRaise, aValue, -128, 127);
}
bool qxCheckSmallIntRange(bool aRaise, int64_t aValue) {
    return inRange(aRaise, aValue, -32768, 32767);
}
bool qxCheckIntegerRange(bool aRaise, int64_t aValue) {
    return inRange(aRaise, aValue, INT32_MIN, INT32_MAX);
}

bool qxVarIsEmptyOrNull(const TqxVariant& aValue) {
    return aValue.IsEmpty() || aValue.IsNull();
}

std::string qxVarByteArrayToString(const TqxVariant& aValue) {
    // Bytes become characters one for one, with no code page applied, and zero bytes are kept.
    const TqxVariant::TBytes bytes = aValue.AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

// ---- Dates and GUIDs ------------------------------------------------------------------

bool qxTryEncodeDayNumber(int aYear, int aMonth, int aDay, int32_t& aDayNumber) {
    // On a refusal aDayNumber is left untouched. The Gregorian leap rule applies to the whole
    // range of years 1 to 9999.
    if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 ||
        aDay > daysInBufferMonth(aYear, aMonth))
        return false;
    int32_t days = aDay;
    for (int m = 1; m < aMonth; ++m)
        days += daysInBufferMonth(aYear, m);
    const int32_t y = aYear - 1;
    // Day 1 is 1 January of year 1. For 1 March 2024, days is 31 + 29 + 1 = 61, and the 2023 full
    // years before it give 738,395 + 505 - 20 + 5 = 738,885, so the result is 738,946.
    aDayNumber = y * 365 + y / 4 - y / 100 + y / 400 + days;
    return true;
}

bool qxTryStrToDateTime(std::u16string_view aText, const TqxFormatSettings& aSettings,
                        double& aDateTime) {
    while (!aText.empty() && aText.front() == u' ')
        aText.remove_prefix(1);
    while (!aText.empty() && aText.back() == u' ')
        aText.remove_suffix(1);
    if (aText.empty())
        return false;
    const size_t blank = aText.find(u' ');
    double date = 0, time = 0;
    if (blank == std::u16string_view::npos) {
        // A text without a blank is tried as a date first and as a time only if that fails. Where
        // both separators are the same character, a text that could be either is therefore a date.
        if (parseDatePart(aText, aSettings, date)) {
            aDateTime = date;
            return true;
        }
        if (!parseTimePart(aText, aSettings, time))
            return false;
        aDateTime = time;
        return true;
    }
    std::u16string_view rest = aText.substr(blank + 1);
    while (!rest.empty() && rest.front() == u' ')
        rest.remove_prefix(1);
    // Once the first word is a date, the rest must be a time, and a failure there refuses the
    // whole text. Only when the first word is no date does the whole text get a second chance as a
    // time such as "3:15 PM".
    if (parseDatePart(aText.substr(0, blank), aSettings, date)) {
        if (!parseTimePart(rest, aSettings, time))
            return false;
        // In a date-time value the fraction is the time of day whatever the sign of the day, so
        // before day zero it must be subtracted: day -2 at 6:00 is -2.25, not -1.75.
        aDateTime = date < 0 ? date - time : date + time;
        return true;
    }
    // A time with a blank before its AM/PM string.
    if (!parseTimePart(aText, aSettings, time))
        return false;
    aDateTime = time;
    return true;
}

void qxGuidToBytes(const TGUID& aGuid, uint8_t* aBytes) {
    // The first three parts are stored little-endian and the last eight bytes in their given
    // order. qxBytesToGuid mirrors this, so the two must change together. The target needs 16
    // bytes.
    qxPutLE32(aBytes, aGuid.D1);
    qxPutLE16(aBytes + 4, aGuid.D2);
    qxPutLE16(aBytes + 6, aGuid.D3);
    std::memcpy(aBytes + 8, aGuid.D4, 8);
}

TGUID qxBytesToGuid(const uint8_t* aBytes) {
    TGUID g;
    g.D1 = qxGetLE32(aBytes);
    g.D2 = qxGetLE16(aBytes + 4);
    g.D3 = qxGetLE16(aBytes + 6);
    std::memcpy(g.D4, aBytes + 8, 8);
    return g;
}

// ---- Field buffer -> variant ----------------------------------------------------------------

TqxVariant qxFieldBufferToVariant(TqxFieldType aType, uint16_t aCodePage, int32_t aUnits,
                                  int32_t aLength, const uint8_t* aBuffer, int32_t aDecimals) {
    (void)aUnits;
    // A missing buffer is how a null field arrives, so this test must come before the length check
    // and any read.
    if (aBuffer == nullptr)
        return TqxVariant::Null();
    checkFixedLength(aType, aLength);
    const uint8_t* b = aBuffer;
    switch (aType) {
    case qxtBoolean:
        return TqxVariant(b[0] != 0);
    case qxtChar:
        // Without a code page the byte itself is the character code, 0 to 255, matching what
        // storeChar writes for code page 0.
        if (aCodePage == 0)
            return TqxVariant(std::u16string(1, char16_t(b[0])));
        return TqxVariant(qxStringToWideString(std::string(1, char(b[0])), aCodePage));
    case qxtWideChar:
        return TqxVariant(std::u16string(1, char16_t(qxGetLE16(b))));
    case qxtByte:
        return TqxVariant(uint8_t(b[0]));
    case qxtWord16:
        return TqxVariant(uint16_t(qxGetLE16(b)));
    case qxtInt8:
        return TqxVariant(int8_t(b[0]));
    case qxtInt16:
        return TqxVariant(int16_t(qxGetLE16(b)));
    case qxtInt32:
        return TqxVariant(int32_t(qxGetLE32(b)));
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev: {
        const uint32_t v = qxGetLE32(b);
        // Values up to 2,147,483,647 stay integers. Larger ones, such as 3,000,000,000, would turn
        // negative as a signed 32-bit number and become a double, which holds any 32-bit value
        // exactly.
        if (v <= uint32_t(INT32_MAX))
            return TqxVariant(int32_t(v));
        return TqxVariant(double(v));
    }
    case qxtInt64:
        return TqxVariant(int64_t(qxGetLE64(b)));
    case qxtSingle: {
        const uint32_t bits = qxGetLE32(b);
        float f;
        std::memcpy(&f, &bits, 4);
        return TqxVariant(double(f));
    }
    case qxtDouble:
        return TqxVariant(getDouble(b));
    case qxtExtended: {
        uint8_t ext[10];
        std::memcpy(ext, b, 10);
        return TqxVariant(qxExtendedToDouble(ext));
    }
    case qxtCurrency:
    case qxtBCD:
        return TqxVariant(TqxCurrency{int64_t(qxGetLE64(b))});
    case qxtDate:
        // The stored day is signed and is widened to 64 bits before the shift, so that days near
        // the lower limit cannot overflow.
        return TqxVariant(TqxDateTime{double(int64_t(int32_t(qxGetLE32(b))) - qxDateDelta)});
    case qxtTime:
        return TqxVariant(TqxDateTime{double(int32_t(qxGetLE32(b))) / double(qxMSecsPerDay)});
    case qxtDateTime: {
        const double ms = std::round(getDouble(b));
        // Casting a double outside the 64-bit range to an integer is undefined, so such values
        // take plain division. The negated comparison sends NaN the same way, as a NaN fails any
        // comparison.
        if (!(std::fabs(ms) < 9.0e18))
            return TqxVariant(TqxDateTime{ms / double(qxMSecsPerDay) - qxDateDelta});
        return TqxVariant(TqxDateTime{qxTimeStampToDateTime(qxMSecsToTimeStamp(int64_t(ms)))});
    }
    case qxtBlob:
    case qxtBlobGraphic:
    case qxtByteArray:
        return TqxVariant(TqxVariant::TBytes(b, b + std::max(aLength, 0)));
    case qxtBlobMemo:
    case qxtNullString:
        return TqxVariant(
            padded(qxStringToWideString(zeroTerminated(b, aLength), aCodePage), aDecimals));
    case qxtShortString: {
        const int32_t room = std::max(aLength - 1, 0);
        // The length byte comes from the record and may claim more than the field holds. In a
        // 9-byte field a stored length of 200 is cut to 8, and an empty field does not even have
        // its length byte read.
        const int32_t n = std::min<int32_t>(aLength > 0 ? b[0] : 0, room);
        const std::string_view bytes(reinterpret_cast<const char*>(b + 1), size_t(n));
        return TqxVariant(padded(qxStringToWideString(bytes, aCodePage), aDecimals));
    }
    case qxtWideString:
    case qxtBlobWideMemo:
        return TqxVariant(padded(wideZeroTerminated(b, aLength), aDecimals));
    case qxtGuid:
        return TqxVariant(qxGuidToStr(qxBytesToGuid(b)));
    case qxtFmtBCD:
        return qxFmtBcdFieldToVariant(b, size_t(std::max(aLength, 0)));
    default:
        qxAssertFailed(__FILE__, __LINE__);
    }
}

void qxFieldBufferToVariant(TqxFieldType aType, uint16_t aCodePage, int32_t aUnits,
                            int32_t aLength, const uint8_t* aBuffer, int32_t aDecimals,
                            TqxVariant& aValue) {
    // This overload fills an existing variant, so a caller going through many rows can reuse one.
    // Its results must match the overload above, and a change to a type's conversion there may
    // need the same change here.
    if (aBuffer == nullptr) {
        aValue.Set(TqxNull{});
        return;
    }
    checkFixedLength(aType, aLength);
    // A true result means the number types known to that function are already in aValue; the
    // switch below handles what remains.
    if (qxNumberFieldToVariant(aType, aBuffer, aValue))
        return;
    const uint8_t* b = aBuffer;
    // Each case gives what the variant made above gives for the type.
    switch (aType) {
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev: {
        const uint32_t v = qxGetLE32(b);
        if (v <= uint32_t(INT32_MAX))
            aValue.Set(int32_t(v));
        else
            aValue.Set(double(v));
        return;
    }
    case qxtBlobMemo:
    case qxtNullString:
    case qxtShortString: {
        std::string_view bytes;
        if (aType == qxtShortString) {
            const int32_t room = std::max(aLength - 1, 0);
            const int32_t n = std::min<int32_t>(aLength > 0 ? b[0] : 0, room);
            bytes = std::string_view(reinterpret_cast<const char*>(b + 1), size_t(n));
        } else {
            bytes = zeroTerminated(b, aLength);
        }
        // The conversion writes straight into the string inside the variant, not into a temporary
        // one. That is why a failure part-way must reset the variant below before it is passed on.
        std::u16string& text = aValue.TextForWrite();
        try {
            qxStringToWideString(bytes, aCodePage, text);
        } catch (...) {
            // Never the text of an earlier row, nor a part of this one.
            aValue.Set(TqxNull{});
            throw;
        }
        if (aDecimals > 0 && text.size() < size_t(aDecimals))
            text.append(size_t(aDecimals) - text.size(), u' ');
        return;
    }
    default:
        // The remaining types have no shortcut and take the result of the overload that returns a
        // variant.
        aValue = qxFieldBufferToVariant(aType, aCodePage, aUnits, aLength, aBuffer, aDecimals);
        return;
    }
}

// ---- Variant -> field buffer ----------------------------------------------------------------

namespace {

// Integer types: the value rounded, range-checked unless told otherwise, in
// the type's width.
void storeInteger(TqxFieldType type, const TqxVariant& value, bool check, uint8_t* b) {
    // A 32-bit integer going into a 32-bit field needs neither conversion nor a range check, so
    // this most direct case leaves early.
    if (type == qxtInt32 && value.VarType() == TqxVarType::Integer) {
        qxPutLE32(b, uint32_t(value.Get<int32_t>()));
        return;
    }
    const int64_t v = value.AsInt64();
    switch (type) {
    case qxtByte:
        // With the check off, the cast below keeps only the low bits, so 300 becomes 44 in a byte.
        // The field writer always checks; the byte-array function does not.
        if (check)
            qxCheckByteRange(true, v);
        b[0] = uint8_t(v);
        break;
    case qxtInt8:
        if (check)
            qxCheckShortIntRange(true, v);
        b[0] = uint8_t(v);
        break;
    case qxtWord16:
        if (check)
            qxCheckWordRange(true, v);
        qxPutLE16(b, uint16_t(v));
        break;
    case qxtInt16:
        if (check)
            qxCheckSmallIntRange(true, v);
        qxPutLE16(b, uint16_t(v));
        break;
    case qxtWord32:
        if (check)
            qxCheckCardinalRange(true, v);
        qxPutLE32(b, uint32_t(v));
        break;
    case qxtInt32:
        if (check)
            qxCheckIntegerRange(true, v);
        qxPutLE32(b, uint32_t(v));
        break;
    case qxtAutoInc:
    case qxtRecRev:
        // The counters keep the low 32 bits of whatever they are given.
        qxPutLE32(b, uint32_t(v));
        break;
    default:
        // Among the types the callers pass, only qxtInt64 gets here, and it takes the value in
        // full without a range check.
        qxPutLE64(b, uint64_t(v));
        break;
    }
}

void storeChar(const TqxVariant& value, uint16_t codePage, uint8_t* b) {
    if (codePage == 0) {
        // With code page 0 a number is the character code itself, so 65 stores 'A', and text must
        // be one unit of at most 255. With any other code page a number counts by its text.
        if (value.IsOrdinal()) {
            const int64_t code = value.AsInt64();
            if (code < 0 || code > 255)
                charFormatError();
            b[0] = uint8_t(code);
            return;
        }
        const std::u16string s = value.AsString();
        if (s.size() != 1 || s[0] > 255)
            charFormatError();
        b[0] = uint8_t(s[0]);
        return;
    }
    const std::u16string s = value.AsString();
    std::string bytes;
    // One UTF-16 unit can still become several bytes, in UTF-8 for example, so the converted
    // length is tested as well. The conversion runs only after the text is known to be one unit.
    if (s.size() != 1 || !qxTryWideStringToString(s, codePage, bytes) || bytes.size() != 1)
        charFormatError();
    b[0] = uint8_t(bytes[0]);
}

void storeFloat(TqxFieldType type, double d, uint8_t* b, const TqxVariant& value) {
    if (type == qxtSingle) {
        // Only finite values are tested against the largest single, so infinities and NaN pass on
        // into the field. The variant is needed just to name its type in the message.
        if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX))
            throw EVariantOverflowError(
                qxFmt("Overflow while converting variant of type (%s) into type (Single)",
                      TqxVariant::TypeName(value.VarType())));
        const float f = float(d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        qxPutLE32(b, bits);
    } else if (type == qxtDouble) {
        putDouble(b, d);
    } else {
        // Callers send only the three float types, so this branch is the 10-byte one.
        uint8_t ext[10];
        qxDoubleToExtended(d, ext);
        std::memcpy(b, ext, 10);
    }
}

} // namespace

void qxVariantToFieldBufferFmt(const TqxFormatSettings& aSettings, TqxFieldType aType,
                               uint16_t aCodePage, bool aTruncate, int32_t aLength,
                               uint8_t* aBuffer, const TqxVariant& aValue, int32_t aDecimals,
                               int32_t aUnits) {
    // The buffer must hold aLength bytes, and the fixed types are checked against that before
    // anything is written. Null values get no handling of their own here.
    checkFixedLength(aType, aLength);
    uint8_t* b = aBuffer;
    switch (aType) {
    case qxtBoolean:
        b[0] = aValue.AsBoolean() ? 1 : 0;
        return;
    case qxtChar:
        storeChar(aValue, aCodePage, b);
        return;
    case qxtWideChar: {
        const std::u16string s = aValue.AsString();
        if (s.size() != 1)
            charFormatError();
        qxPutLE16(b, s[0]);
        return;
    }
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev:
        // Text goes through BCD first so that the decimal separator of the settings applies, and
        // only then is it converted to an integer and checked against the range of the type.
        storeInteger(aType, aValue.IsString() ? numberVariant(aValue, aSettings) : aValue, true, b);
        return;
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
        storeFloat(aType, variantToFloat(aValue, aSettings), b, aValue);
        return;
    case qxtCurrency:
        qxPutLE64(b, uint64_t(currencyUnits(aValue, aSettings)));
        return;
    case qxtBCD:
        // The value is rounded to the field's precision (aUnits) and scale (aDecimals) before it
        // is stored, and the reader takes the same eight bytes as a currency value.
        qxPutLE64(
            b, uint64_t(qxRoundBcdCurrency(numberVariant(aValue, aSettings), aUnits, aDecimals)));
        return;
    case qxtDate:
    case qxtTime: {
        const TqxTimeStamp stamp = qxDateTimeToTimeStamp(variantToDateTime(aValue, aSettings));
        // The value is split into day and time of day and one half is kept: a date field drops the
        // time, a time field drops the day.
        qxPutLE32(b, uint32_t(aType == qxtDate ? stamp.Date : stamp.Time));
        return;
    }
    case qxtDateTime: {
        if (isNumericForTimestamp(aValue) && aValue.AsDouble() == 0)
            throw ErtlException(u"0 (zero) is not a valid timestamp");
        putDouble(b,
                  qxTimeStampToMSecs(qxDateTimeToTimeStamp(variantToDateTime(aValue, aSettings))));
        return;
    }
    case qxtBlobMemo:
    case qxtNullString:
    case qxtShortString: {
        const bool shortString = aType == qxtShortString;
        // One byte of the field is not for text: the closing zero, or the length byte of a short
        // string. That byte can express at most 255, which limits a short string even in a longer
        // field. A 9-byte field therefore takes 8 bytes of text.
        const int64_t room = shortString ? std::min<int64_t>(aLength - 1, 255) : aLength - 1;
        std::string bytes;
        // A text value that fits as it stands (a fixed-width field's without
        // its trailing blanks) is converted from where the value holds it; a
        // short one through a buffer on the stack, without a string made for
        // it (the same bytes; a failed conversion, which leaves the field as
        // it was, and a text that needs cutting take the ways below).
        bool fits = false;
        if (const auto* held = aValue.GetIf<std::u16string>()) {
            std::u16string_view text(*held);
            if (aDecimals > 0)
                while (!text.empty() && text.back() == u' ')
                    text.remove_suffix(1);
            uint8_t converted[256];
            size_t written = 0;
            // The room is passed as the size of the output, so a text that is too long does not
            // come back as done and falls through to the longer way.
            if (room >= 0 && room <= int64_t(sizeof converted) &&
                qxWideToCodePage(aCodePage, text.data(), text.size(), converted, size_t(room),
                                 written) == qxcrDone) {
                // Clearing the whole field supplies the closing zero and removes what is left of a
                // longer earlier value.
                std::memset(b, 0, size_t(aLength));
                if (shortString) {
                    b[0] = uint8_t(written);
                    std::memcpy(b + 1, converted, written);
                } else {
                    std::memcpy(b, converted, written);
                }
                return;
            }
            bytes = toCodePage(text, aCodePage);
            // Long fields arrive here with a text that may still fit as converted; then fitText is
            // not needed and these bytes are stored as they are.
            fits = int64_t(bytes.size()) <= std::max<int64_t>(room, 0);
        }
        // Values that are not text come here too, since they have no text held inside the variant
        // and must first be turned into one.
        if (!fits) {
            std::u16string text = aValue.AsString();
            // The text is measured after its last cut, so the last
            // conversion is the one to store.
            fitText(text, aDecimals > 0, aTruncate, std::max<int64_t>(room, 0), aCodePage,
                    [&](const std::u16string& t) {
                        bytes = toCodePage(t, aCodePage);
                        return int64_t(bytes.size());
                    });
        }
        // The field is touched only now, after the conversion and fitting that can raise, so a
        // refused value leaves the earlier contents in place.
        std::memset(b, 0, size_t(aLength));
        if (shortString) {
            b[0] = uint8_t(bytes.size());
            std::memcpy(b + 1, bytes.data(), bytes.size());
        } else {
            std::memcpy(b, bytes.data(), bytes.size());
        }
        return;
    }
    case qxtWideString:
    case qxtBlobWideMemo: {
        std::u16string text = aValue.AsString();
        // One unit is kept for the closing zero: a field of 18 bytes takes 8 units. Wide text
        // needs no code page conversion, so fitText counts units here and not bytes.
        const int64_t room = std::max<int64_t>((aLength - 2) / 2, 0);
        fitText(text, aDecimals > 0, aTruncate, room, aCodePage,
                [](const std::u16string& t) { return int64_t(t.size()); });
        std::memset(b, 0, size_t(aLength));
        for (size_t i = 0; i < text.size(); ++i)
            qxPutLE16(b + 2 * i, text[i]);
        return;
    }
    case qxtByteArray: {
        std::memset(b, 0, size_t(std::max(aLength, 0)));
        if (const auto* bytes = aValue.GetIf<TqxVariant::TBytes>()) {
            size_t n = bytes->size();
            // A longer value is refused or, with aTruncate, cut to the field; a shorter one keeps
            // zeros after its last byte. A value that does not hold bytes leaves the field all
            // zero.
            if (n > size_t(std::max(aLength, 0))) {
                if (!aTruncate)
                    tooWide(0, int64_t(n), aLength);
                n = size_t(aLength);
            }
            if (n > 0)
                std::memcpy(b, bytes->data(), n);
        }
        return;
    }
    case qxtGuid: {
        const std::u16string text = aValue.AsString();
        TGUID guid;
        // The text is parsed completely before the first byte is stored.
        if (!qxTryStrToGuid(text, guid))
            throw ErtlException(qxFmt("'%s' is not a valid GUID value", qxU8(text).c_str()));
        qxGuidToBytes(guid, b);
        return;
    }
    case qxtFmtBCD:
        qxVariantToFmtBcdField(numberVariant(aValue, aSettings), aUnits, aDecimals, b,
                               size_t(std::max(aLength, 0)));
        return;
    default:
        qxAssertFailed(__FILE__, __LINE__);
    }
}

void qxVariantToFieldBuffer(TqxFieldType aType, uint16_t aCodePage, int32_t aLength,
                            uint8_t* aBuffer, const TqxVariant& aValue, int32_t aDecimals,
                            int32_t aUnits) {
    // This form uses the default format settings and never truncates, so a text that is too wide
    // raises an error.
    qxVariantToFieldBufferFmt(qxDefaultFormatSettings(), aType, aCodePage, false, aLength, aBuffer,
                              aValue, aDecimals, aUnits);
}

// ---- Variant -> byte array --------------------------------------------------------------------

TqxBytes qxVariantToByteArrayFmt(const TqxFormatSettings& aSettings, TqxFieldType aType,
                                 uint16_t aCodePage, const TqxVariant& aValue, int32_t aDecimals,
                                 int32_t aUnits) {
    // Null and empty values give an empty array, which callers can tell from a converted empty
    // text, as that still has one byte.
    if (qxVarIsEmptyOrNull(aValue))
        return {};
    TqxBytes out;
    switch (aType) {
    case qxtBlob:
    case qxtBlobGraphic:
        // Blob contents are not converted here; the result is empty whatever the value holds.
        return out;
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev:
        out.resize(size_t(fixedSize(aType)));
        // Passing false turns the range check off, so a value too large for the type wraps: 300
        // for a byte field gives the single byte 44.
        storeInteger(aType, aValue.IsString() ? numberVariant(aValue, aSettings) : aValue, false,
                     out.data());
        return out;
    case qxtDate:
    case qxtTime:
    case qxtDateTime: {
        const double dt = literalToDateTime(aType, aValue, aSettings);
        out.resize(size_t(fixedSize(aType)));
        // The parsed moment is passed on as a date-time value, so the writer does not read the
        // text a second time by the format settings.
        qxVariantToFieldBufferFmt(aSettings, aType, aCodePage, false, int32_t(out.size()),
                                  out.data(), TqxVariant(TqxDateTime{dt}), aDecimals, aUnits);
        return out;
    }
    case qxtBlobMemo:
    case qxtNullString:
    case qxtShortString: {
        std::u16string text = aValue.AsString();
        if (aDecimals > 0)
            trimRight(text);
        std::string bytes = toCodePage(text, aCodePage);
        // Here aUnits counts bytes of converted text, and 0 or less means no limit. Short strings
        // ignore it, as their length byte sets the limit at 255.
        const int64_t room =
            aType == qxtShortString ? 255 : int64_t(aUnits > 0 ? aUnits : INT32_MAX);
        if (int64_t(bytes.size()) > room) {
            // Truncation is off, so fitText may only drop trailing blanks and raises an error if
            // that is not enough. The text may have changed, hence the new conversion after it.
            fitText(text, aDecimals > 0, false, room, aCodePage, [&](const std::u16string& t) {
                return int64_t(toCodePage(t, aCodePage).size());
            });
            bytes = toCodePage(text, aCodePage);
        }
        // The one extra byte is the length byte in front of a short string, or the closing zero
        // behind other text.
        out.resize(bytes.size() + 1);
        if (aType == qxtShortString) {
            out[0] = uint8_t(bytes.size());
            std::memcpy(out.data() + 1, bytes.data(), bytes.size());
        } else {
            std::memcpy(out.data(), bytes.data(), bytes.size());
        }
        return out;
    }
    case qxtWideString:
    case qxtBlobWideMemo: {
        std::u16string text = aValue.AsString();
        // The limit counts UTF-16 units here. Without one, a fixed-width text still loses its
        // trailing blanks, which fitText would otherwise have done.
        if (aUnits > 0)
            fitText(text, aDecimals > 0, false, aUnits, aCodePage,
                    [](const std::u16string& t) { return int64_t(t.size()); });
        else if (aDecimals > 0)
            trimRight(text);
        out.resize(text.size() * 2 + 2);
        for (size_t i = 0; i < text.size(); ++i)
            qxPutLE16(out.data() + 2 * i, text[i]);
        return out;
    }
    case qxtByteArray: {
        // Without a stated size the bytes are returned as they are, or nothing if the value holds
        // none. With a size, the result has exactly aUnits bytes: zeros fill a shorter value, and
        // a longer one is refused.
        if (aUnits <= 0)
            return aValue.GetIf<TqxVariant::TBytes>() ? aValue.Get<TqxVariant::TBytes>() : out;
        out.resize(size_t(aUnits));
        qxVariantToFieldBufferFmt(aSettings, aType, aCodePage, false, aUnits, out.data(), aValue,
                                  aDecimals, aUnits);
        return out;
    }
    case qxtFmtBCD:
        // The precision is checked first because the size of the output is computed from it.
        if (aUnits < 1 || aUnits > qxBcdMaxPrecision)
            throw EqxBcdOverflow(qxeNumberOutOfRange, u"BCD overflow");
        out.resize(size_t(qxFmtBcdFieldSize(aUnits)));
        qxVariantToFieldBufferFmt(aSettings, aType, aCodePage, false, int32_t(out.size()),
                                  out.data(), aValue, aDecimals, aUnits);
        return out;
    default:
        // What remains are fixed-size types such as qxtBoolean, qxtSingle and qxtGuid, which the
        // field writer fills at their exact size. qxtInterval has a size but no conversion, so it
        // must be stopped here explicitly.
        if (fixedSize(aType) == 0 || aType == qxtInterval)
            qxAssertFailed(__FILE__, __LINE__);
        out.resize(size_t(fixedSize(aType)));
        qxVariantToFieldBufferFmt(aSettings, aType, aCodePage, false, int32_t(out.size()),
                                  out.data(), aValue, aDecimals, aUnits);
        return out;
    }
}

TqxBytes qxVariantToByteArray(TqxFieldType aType, uint16_t aCodePage, const TqxVariant& aValue,
                              int32_t aDecimals, int32_t aUnits) {
    return qxVariantToByteArrayFmt(qxDefaultFormatSettings(), aType, aCodePage, aValue, aDecimals,
                                   aUnits);
}

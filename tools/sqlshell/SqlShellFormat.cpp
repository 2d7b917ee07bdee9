/*
 * Turns the raw bytes of a result field, or the variant of a BLOB, into the text the shell prints.
 * sqlShellFieldText picks a branch by field type: integers are read little-endian, reals are
 * copied out of the buffer, dates and times go through small calendar helpers, and character types
 * become a variant first and then pass through sqlShellEscape. sqlShellBlobText uses the same
 * escaping and hexadecimal helpers for values that have no field image. Nothing is kept between
 * calls, so their order does not matter.
 */
#include "tools/sqlshell/SqlShellFormat.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"

namespace {

std::string hexText(const uint8_t* aBytes, size_t aCount) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(aCount * 2);
    for (size_t i = 0; i < aCount; ++i) {
        text += kDigits[aBytes[i] >> 4];
        text += kDigits[aBytes[i] & 15];
    }
    return text;
}

// Day 1 is 0001-01-01 (the proleptic Gregorian calendar), as days from
// 1970-01-01 turned into a civil date.
std::string dateText(int64_t aDayNumber) {
    // The first constant counts from 1970-01-01, the second from 0000-03-01, which puts a leap day
    // at the end of a counted year. Day 1 gives z = 306, then yoe 0, doy 306 and mp 10, hence the
    // 1st of month 1 in year 1.
    int64_t z = aDayNumber - 719163 + 719468;
    // 146097 days make 400 years. A negative z is lowered first because integer division rounds
    // toward zero, while the era has to round down to keep doe in 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them span 153 days. 10 and 11 are January and
    // February, which belong to the next calendar year, so the year below gains 1 for them.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64]; // room for any three 64-bit numbers
    std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, year, month, day);
    return text;
}

// Hours are not wrapped at 24, so the argument should be the milliseconds within one day: 49507089
// gives 13:45:07.089.
std::string timeText(int64_t aMilliseconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                  aMilliseconds / 3600000, aMilliseconds / 60000 % 60, aMilliseconds / 1000 % 60,
                  aMilliseconds % 1000);
    return text;
}

// A decimal of aScaled / 10^aPlaces, its fraction without trailing zeros.
std::string scaledText(int64_t aScaled, int aPlaces) {
    const bool negative = aScaled < 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t valid, whose magnitude has no
    // signed counterpart.
    uint64_t magnitude = negative ? 0 - uint64_t(aScaled) : uint64_t(aScaled);
    uint64_t unit = 1;
    for (int i = 0; i < aPlaces; ++i)
        unit *= 10;
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / unit);
    uint64_t fraction = magnitude % unit;
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        // std::to_string loses the leading zeros of the fraction. With 4 places, 500 must become
        // 0500 before trimming leaves 05; otherwise 0.05 would print as 0.5.
        digits.insert(0, size_t(aPlaces) - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

// The bare NULL is returned without going through the escaping, while a text that reads NULL gets
// its backslash there; that keeps the two apart.
std::string variantText(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        return "NULL";
    return sqlShellEscape(aValue.Get<std::u16string>());
}

} // namespace

std::string sqlShellEscape(std::u16string_view aText) {
    // The explicit string_view selects the UTF-8 overload. The converted string is a temporary
    // that lives until the return expression is done, so the view stays valid during the call.
    return sqlShellEscape(std::string_view(qxUtf16ToUtf8(aText)));
}

std::string sqlShellEscape(std::string_view aUtf8) {
    // Only the whole text counts, so "NULL " or "null" stays as it is. A text \NULL cannot collide
    // with this result, since its backslash is doubled below.
    if (aUtf8 == "NULL")
        return "\\NULL";
    const std::string_view utf8 = aUtf8;
    std::string text;
    text.reserve(utf8.size());
    // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and match none of the cases.
    for (const char c : utf8) {
        switch (c) {
        case '\t':
            text += "\\t";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\\':
            text += "\\\\";
            break;
        default:
            text += c;
        }
    }
    return text;
}

std::string sqlShellRealText(double aValue) {
    char text[64];
    // %g drops trailing zeros, so -2.5 stays short, while 17 digits are enough to tell any two
    // doubles apart.
    std::snprintf(text, sizeof text, "%.17g", aValue);
    return text;
}

// Fixed-size types are read at their own width without a look at aLength, so aBuffer must hold
// that many bytes. Those branches have no result for SQL NULL; the caller has to deal with a null
// field before calling.
std::string sqlShellFieldText(TqxFieldType aType, uint16_t aCodePage, int32_t aLength,
                              const uint8_t* aBuffer, int32_t aDecimals) {
    const uint8_t* b = aBuffer;
    switch (aType) {
    case qxtBoolean:
        return b[0] != 0 ? "TRUE" : "FALSE";
    case qxtByte:
        return std::to_string(b[0]);
    case qxtInt8:
        return std::to_string(int8_t(b[0]));
    case qxtWord16:
        return std::to_string(qxGetLE16(b));
    case qxtInt16:
        return std::to_string(int16_t(qxGetLE16(b)));
    case qxtInt32:
        return std::to_string(int32_t(qxGetLE32(b)));
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        return std::to_string(qxGetLE32(b));
    case qxtInt64:
        return std::to_string(int64_t(qxGetLE64(b)));
    // The value is widened to double and printed with 17 digits, so a stored 0.1 shows as
    // 0.10000000149011612.
    case qxtSingle: {
        float value;
        std::memcpy(&value, b, 4);
        return sqlShellRealText(value);
    }
    case qxtDouble: {
        double value;
        std::memcpy(&value, b, 8);
        return sqlShellRealText(value);
    }
    case qxtExtended: {
        uint8_t extended[10];
        std::memcpy(extended, b, 10);
        return sqlShellRealText(qxExtendedToDouble(extended));
    }
    // Both types are a 64-bit count of ten-thousandths, whatever aDecimals says: 123400 gives
    // 12.34.
    case qxtCurrency:
    case qxtBCD:
        return scaledText(int64_t(qxGetLE64(b)), 4);
    case qxtFmtBCD: {
        std::u16string text =
            qxBcdToStr(qxFmtBcdFieldToVariant(b, size_t(aLength)).Get<TBcd>(), u'.');
        // Zeros are trimmed only behind a point; without this test 100 would shrink to 1. A
        // fraction of nothing but zeros leaves the point last, and it goes too.
        if (text.find(u'.') != std::u16string::npos) {
            text.erase(text.find_last_not_of(u'0') + 1);
            if (text.back() == u'.')
                text.pop_back();
        }
        if (text.starts_with(u"."))
            text.insert(0, u"0");
        else if (text.starts_with(u"-."))
            text.insert(1, u"0");
        return qxUtf16ToUtf8(text);
    }
    case qxtDate:
        return dateText(int32_t(qxGetLE32(b)));
    case qxtTime:
        return timeText(int32_t(qxGetLE32(b)));
    case qxtDateTime: {
        double stored;
        std::memcpy(&stored, b, 8);
        // Rounding comes before the split into day and time, so a fraction just below midnight
        // carries into the next day instead of printing 1000 milliseconds. The range test that
        // follows also sends NaN to the plain number, before a cast that would be undefined for
        // it.
        const double ms = std::round(stored);
        // Days 1 to 3,652,059 are the years 1 to 9999.
        if (!(ms >= 0 && ms < 3652060.0 * double(qxMSecsPerDay)))
            return sqlShellRealText(stored);
        const int64_t whole = int64_t(ms);
        return dateText(whole / qxMSecsPerDay) + " " + timeText(whole % qxMSecsPerDay);
    }
    case qxtGuid:
        return qxUtf16ToUtf8(qxGuidToStr(qxBytesToGuid(b)));
    case qxtByteArray:
        return hexText(b, size_t(aLength));
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        return variantText(qxFieldBufferToVariant(aType, aCodePage, 0, aLength, b, aDecimals));
    default:
        // No column type of a result is left; whatever else comes is shown
        // as its bytes rather than guessed at.
        return hexText(b, size_t(aLength));
    }
}

// Lists the same types that sqlShellFieldText sends through variantText; a character type added to
// one must be added to the other.
bool sqlShellIsTextType(TqxFieldType aType) {
    switch (aType) {
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        return true;
    default:
        return false;
    }
}

// aText is left untouched when the result is false, so an old value in it must not be taken for
// the field's.
bool sqlShellFieldString(TqxFieldType aType, uint16_t aCodePage, int32_t aLength,
                         const uint8_t* aBuffer, int32_t aDecimals, std::string& aText) {
    const TqxVariant value = qxFieldBufferToVariant(aType, aCodePage, 0, aLength, aBuffer, aDecimals);
    if (value.IsNull() || value.IsEmpty())
        return false;
    aText = qxUtf16ToUtf8(value.Get<std::u16string>());
    return true;
}

std::string sqlShellBlobText(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        return "NULL";
    // Bytes must be told apart before the text conversion, as only they are shown in hexadecimal;
    // everything else is escaped as text.
    if (aValue.VarType() == TqxVarType::Bytes) {
        const TqxVariant::TBytes& bytes = aValue.Get<TqxVariant::TBytes>();
        return hexText(bytes.data(), bytes.size());
    }
    return sqlShellEscape(aValue.AsString());
}

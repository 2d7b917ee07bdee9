/*
 * Converts the variant's held value to text, numbers, currency, dates and bytes, and compares two
 * variants. Most conversions switch on the held type: a case returns its result or breaks out to
 * the castError at the end, while a number outside the target's range raises overflowError.
 * AsInt64 and AsDouble are the hubs the other numeric conversions build on, so an error can name
 * the hub's type instead of the one asked for. Text is read and written with the default format
 * settings fetched at each call, so results follow a changed default locale.
 */
#include "engine/ll/values/qxllVariant.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Being noreturn, it can stand as the last statement of a conversion that returns a value.
[[noreturn]] void castError(TqxVarType from, TqxVarType to) {
    throw EVariantTypeCastError(qxFmt("Could not convert variant of type (%s) into type (%s)",
                                      TqxVariant::TypeName(from), TqxVariant::TypeName(to)));
}

[[noreturn]] void overflowError(TqxVarType from, TqxVarType to) {
    throw EVariantOverflowError(
        qxFmt("Overflow while converting variant of type (%s) into type (%s)",
              TqxVariant::TypeName(from), TqxVariant::TypeName(to)));
}

// Rounds half to even, as the original's Round did; false when the result
// does not fit 64 bits.
bool roundToInt64(double v, int64_t& out) {
    // A NaN would fail both range comparisons below and reach the cast, whose result is then
    // undefined, so it is turned away first.
    if (!std::isfinite(v))
        return false;
    const double r = std::nearbyint(v); // the default rounding mode is to nearest even
    // Both bounds are powers of two that a double holds exactly. INT64_MAX is not: as a double it
    // becomes 2^63, which no longer fits, hence the exclusive upper bound.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        return false;
    out = static_cast<int64_t>(r);
    return true;
}

// Decimal or "$" hexadecimal integer text, blanks around allowed.
bool parseInt64(std::u16string_view s, int64_t& out) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ')
        ++b;
    while (e > b && s[e - 1] == u' ')
        --e;
    s = s.substr(b, e - b);
    size_t i = 0;
    bool negative = false;
    // The sign comes before the "$", so "-$10" reads as -16. Blanks are skipped only at the ends:
    // "- 5" fails at the blank.
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    int base = 10;
    if (i < s.size() && s[i] == u'$')
        base = 16, ++i;
    // Nothing but blanks, a sign or a "$" is no number.
    if (i == s.size())
        return false;
    // Wider than the result, so that a step cannot wrap before it is checked: v is at most 2^64
    // when the next digit comes in, and 2^64 * 16 + 15 still fits easily. The exact limits for
    // each sign are applied after the loop.
    unsigned __int128 v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        v = v * unsigned(base) + unsigned(d);
        if (v > (unsigned __int128)1 << 64)
            return false;
    }
    // Unsigned hexadecimal text gives the bit pattern, so it may fill all 64 bits:
    // "$FFFFFFFFFFFFFFFF" becomes -1. Signed with a minus it falls under the decimal limits below.
    if (base == 16 && !negative && v <= 0xFFFFFFFFFFFFFFFFull) {
        out = static_cast<int64_t>(static_cast<uint64_t>(v));
        return true;
    }
    if (negative) {
        // The negative side reaches one further than the positive: "-9223372036854775808" is
        // accepted. Its magnitude 2^63 has no positive int64_t, so the negation is done in
        // unsigned arithmetic, where it wraps to the right bits.
        if (v > (unsigned __int128)1 << 63)
            return false;
        out = static_cast<int64_t>(0 - static_cast<uint64_t>(v));
        return true;
    }
    if (v > (unsigned __int128)INT64_MAX)
        return false;
    out = static_cast<int64_t>(v);
    return true;
}

} // namespace

// The names become part of the conversion errors' messages, so changing one changes texts that
// callers and tests see. A value outside the enumeration falls out of the switch to "Unknown".
const char* TqxVariant::TypeName(TqxVarType type) {
    switch (type) {
    case TqxVarType::Empty:
        return "Empty";
    case TqxVarType::Null:
        return "Null";
    case TqxVarType::ShortInt:
        return "ShortInt";
    case TqxVarType::Byte:
        return "Byte";
    case TqxVarType::SmallInt:
        return "SmallInt";
    case TqxVarType::Word:
        return "Word";
    case TqxVarType::Integer:
        return "Integer";
    case TqxVarType::LongWord:
        return "LongWord";
    case TqxVarType::Int64:
        return "Int64";
    case TqxVarType::UInt64:
        return "UInt64";
    case TqxVarType::Single:
        return "Single";
    case TqxVarType::Double:
        return "Double";
    case TqxVarType::Currency:
        return "Currency";
    case TqxVarType::Date:
        return "Date";
    case TqxVarType::Boolean:
        return "Boolean";
    case TqxVarType::AnsiString:
        return "String";
    case TqxVarType::UString:
        return "UnicodeString";
    case TqxVarType::Bcd:
        return "FMTBcdVariantType";
    case TqxVarType::Bytes:
        return "Array Byte";
    case TqxVarType::Array:
        return "Array Variant";
    }
    return "Unknown";
}

bool TqxVariant::IsOrdinal() const {
    const auto t = VarType();
    // Relies on the integer types standing together in TqxVarType, from ShortInt to UInt64.
    // Boolean lies outside the range and does not count as ordinal.
    return t >= TqxVarType::ShortInt && t <= TqxVarType::UInt64;
}

bool TqxVariant::IsFloat() const {
    return VarType() == TqxVarType::Single || VarType() == TqxVarType::Double;
}

bool TqxVariant::IsString() const {
    return VarType() == TqxVarType::AnsiString || VarType() == TqxVarType::UString;
}

bool TqxVariant::operator==(const TqxVariant& other) const {
    // No conversion takes place: an Integer 5 and an Int64 5 differ.
    if (v_.index() != other.v_.index())
        return false;
    if (const TBcd* a = std::get_if<TBcd>(&v_)) {
        const TBcd& b = std::get<TBcd>(other.v_);
        // Compares the representation, not the amount: all bytes of Fraction count, also those
        // beyond Precision, and the same number stored with another count of places is unequal.
        return a->Precision == b.Precision && a->SignSpecialPlaces == b.SignSpecialPlaces &&
               std::memcmp(a->Fraction, b.Fraction, sizeof a->Fraction) == 0;
    }
    // The indexes match, so the std::get inside cannot throw. Arrays compare through the vector's
    // operator==, which comes back here for each pair of elements. A floating-point NaN is unequal
    // even to itself.
    return std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            // The visitor is instantiated for TBcd as well, though a Bcd has already returned
            // above; this branch only has to compile.
            if constexpr (std::is_same_v<T, TBcd>)
                return false;
            else
                return a == std::get<T>(other.v_);
        },
        v_);
}

std::u16string TqxVariant::AsString() const {
    const TqxFormatSettings& fs = qxDefaultFormatSettings();
    switch (VarType()) {
    case TqxVarType::Empty:
        return {};
    case TqxVarType::ShortInt:
    case TqxVarType::Byte:
    case TqxVarType::SmallInt:
    case TqxVarType::Word:
    case TqxVarType::Integer:
    case TqxVarType::LongWord:
    case TqxVarType::Int64:
        return qxInt64ToStr(AsInt64());
    // Kept apart from the other integers because AsInt64 raises the overflow error for values
    // above INT64_MAX, which have a perfectly good text.
    case TqxVarType::UInt64:
        return qxUtf8ToUtf16(std::to_string(std::get<uint64_t>(v_)));
    case TqxVarType::Single:
        return qxFloatToStr(std::get<float>(v_), fs);
    case TqxVarType::Double:
        return qxFloatToStr(std::get<double>(v_), fs);
    case TqxVarType::Currency:
        return qxCurrToStr(std::get<TqxCurrency>(v_).units, fs);
    case TqxVarType::Date:
        return qxDateTimeToStr(std::get<TqxDateTime>(v_).days, fs);
    case TqxVarType::Boolean:
        return std::get<bool>(v_) ? u"True" : u"False";
    case TqxVarType::AnsiString:
        return qxStringToWideString(std::get<std::string>(v_), 0);
    case TqxVarType::UString:
        return std::get<std::u16string>(v_);
    case TqxVarType::Bcd:
        return BcdToStr(std::get<TBcd>(v_), fs.DecimalSeparator);
    case TqxVarType::Null:
    case TqxVarType::Bytes:
    case TqxVarType::Array:
        break;
    }
    castError(VarType(), TqxVarType::UString);
}

std::string TqxVariant::AsAnsiString() const {
    // Held 8-bit text is returned as stored, without the detour through UTF-16 that the other
    // types take.
    if (const auto* s = std::get_if<std::string>(&v_))
        return *s;
    return qxWideStringToString(AsString(), 0);
}

int64_t TqxVariant::AsInt64() const {
    const auto to = TqxVarType::Int64;
    switch (VarType()) {
    case TqxVarType::Empty:
        return 0;
    case TqxVarType::ShortInt:
        return std::get<int8_t>(v_);
    case TqxVarType::Byte:
        return std::get<uint8_t>(v_);
    case TqxVarType::SmallInt:
        return std::get<int16_t>(v_);
    case TqxVarType::Word:
        return std::get<uint16_t>(v_);
    case TqxVarType::Integer:
        return std::get<int32_t>(v_);
    case TqxVarType::LongWord:
        return std::get<uint32_t>(v_);
    case TqxVarType::Int64:
        return std::get<int64_t>(v_);
    case TqxVarType::UInt64: {
        const uint64_t v = std::get<uint64_t>(v_);
        if (v > uint64_t(INT64_MAX))
            overflowError(VarType(), to);
        return static_cast<int64_t>(v);
    }
    case TqxVarType::Boolean:
        // A true variant Boolean is all bits set.
        return std::get<bool>(v_) ? -1 : 0;
    case TqxVarType::Currency: {
        const int64_t u = std::get<TqxCurrency>(v_).units;
        // Division truncates toward zero, so r has the sign of u. 25000 units give q = 2 and r =
        // 5000 and stay 2, 35000 give 3 and 5000 and become 4, and -15000 give -1 and -5000 and
        // become -2.
        int64_t q = u / 10000, r = u % 10000;
        // Half to even, as for floats.
        if (r > 5000 || (r == 5000 && (q & 1)))
            ++q;
        else if (r < -5000 || (r == -5000 && (q & 1)))
            --q;
        return q;
    }
    case TqxVarType::Single:
    case TqxVarType::Double:
    case TqxVarType::Date:
    case TqxVarType::Bcd: {
        int64_t r;
        // A date rounds as its number of days: 42064.52 gives 42065, the following day. A NaN or
        // an infinity ends in the overflow error too.
        if (!roundToInt64(AsDouble(), r))
            overflowError(VarType(), to);
        return r;
    }
    case TqxVarType::AnsiString:
    case TqxVarType::UString: {
        const std::u16string s = AsString();
        int64_t r;
        // The integer reading goes first because a double cannot hold every 64-bit integer. Only
        // what it refuses is tried as a float: with a decimal comma, "1,5" fails at the comma, is
        // read as 1.5 and rounds to 2. Text whose number does not fit leaves through the cast
        // error, not the overflow error.
        if (parseInt64(s, r))
            return r;
        double d;
        if (qxTryTextToFloat(s, d, qxDefaultFormatSettings()) && roundToInt64(d, r))
            return r;
        break;
    }
    case TqxVarType::Null:
    case TqxVarType::Bytes:
    case TqxVarType::Array:
        break;
    }
    castError(VarType(), to);
}

int32_t TqxVariant::AsInteger() const {
    const int64_t v = AsInt64();
    // Only the range is checked here. A type that does not convert has already raised its error in
    // AsInt64, naming Int64 as the target.
    if (v < INT32_MIN || v > INT32_MAX)
        overflowError(VarType(), TqxVarType::Integer);
    return static_cast<int32_t>(v);
}

bool TqxVariant::AsBoolean() const {
    switch (VarType()) {
    case TqxVarType::Empty:
        return false;
    case TqxVarType::Boolean:
        return std::get<bool>(v_);
    case TqxVarType::Single:
    case TqxVarType::Double:
    case TqxVarType::Date:
    case TqxVarType::Bcd:
        // Tested without rounding, so 0.3 is true although AsInt64 makes it 0.
        return AsDouble() != 0;
    case TqxVarType::Currency:
        return std::get<TqxCurrency>(v_).units != 0;
    case TqxVarType::AnsiString:
    case TqxVarType::UString: {
        const std::u16string s = AsString();
        // The words are tried first, in any letter case, then an integer, then a float. "0" is
        // false, while a fraction such as "0,5" under a decimal comma is true.
        if (qxSameTextAscii(s, u"True"))
            return true;
        if (qxSameTextAscii(s, u"False"))
            return false;
        int64_t i;
        if (parseInt64(s, i))
            return i != 0;
        double d;
        if (qxTryTextToFloat(s, d, qxDefaultFormatSettings()))
            return d != 0;
        break;
    }
    case TqxVarType::Null:
    case TqxVarType::Bytes:
    case TqxVarType::Array:
        break;
    default:
        if (IsOrdinal())
            return VarType() == TqxVarType::UInt64 ? std::get<uint64_t>(v_) != 0 : AsInt64() != 0;
        break;
    }
    castError(VarType(), TqxVarType::Boolean);
}

double TqxVariant::AsDouble() const {
    switch (VarType()) {
    case TqxVarType::Empty:
        return 0;
    case TqxVarType::Single:
        return std::get<float>(v_);
    case TqxVarType::Double:
        return std::get<double>(v_);
    case TqxVarType::Currency:
        return static_cast<double>(std::get<TqxCurrency>(v_).units) / 10000.0;
    case TqxVarType::Date:
        return std::get<TqxDateTime>(v_).days;
    case TqxVarType::Boolean:
        // The same -1 for true as in AsInt64, so both numeric readings agree.
        return std::get<bool>(v_) ? -1 : 0;
    case TqxVarType::UInt64:
        return static_cast<double>(std::get<uint64_t>(v_));
    case TqxVarType::Bcd:
        return BcdToDouble(std::get<TBcd>(v_));
    case TqxVarType::AnsiString:
    case TqxVarType::UString: {
        double d;
        if (qxTryTextToFloat(AsString(), d, qxDefaultFormatSettings()))
            return d;
        break;
    }
    case TqxVarType::Null:
    case TqxVarType::Bytes:
    case TqxVarType::Array:
        break;
    default:
        if (IsOrdinal())
            return static_cast<double>(AsInt64());
        break;
    }
    castError(VarType(), TqxVarType::Double);
}

TqxCurrency TqxVariant::AsCurrency() const {
    if (const auto* c = std::get_if<TqxCurrency>(&v_))
        return *c;
    // Scaled in integers, since a double would lose digits of large values. UInt64 is left to the
    // double path at the end, as AsInt64 may refuse it.
    if (IsOrdinal() && VarType() != TqxVarType::UInt64) {
        const int64_t v = AsInt64();
        // Tested before multiplying, because signed overflow is undefined: 922337203685477 still
        // passes, 922337203685478 does not.
        if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000)
            overflowError(VarType(), TqxVarType::Currency);
        return TqxCurrency{v * 10000};
    }
    if (const auto* b = std::get_if<TBcd>(&v_)) {
        // Exactly, digit by digit: a double would lose digits of large amounts.
        if (!IsValidBcd(*b))
            castError(VarType(), TqxVarType::Currency);
        int64_t units;
        if (!BcdToCurr(*b, units))
            overflowError(VarType(), TqxVarType::Currency);
        return TqxCurrency{units};
    }
    // Takes what is left: empty, floats, dates, Booleans, UInt64 and text. 1.25 becomes 12500
    // units and true becomes -10000. Null, bytes and arrays raise the cast error inside AsDouble,
    // which names Double.
    const double d = AsDouble() * 10000.0;
    int64_t units;
    if (!roundToInt64(d, units))
        overflowError(VarType(), TqxVarType::Currency);
    return TqxCurrency{units};
}

TqxDateTime TqxVariant::AsDateTime() const {
    // Text is refused up front, since AsDouble would otherwise accept one such as "42064" as a
    // number of days. Other types go by AsDouble's rules, so an Integer 1 is the day after the
    // zero date.
    if (IsString())
        castError(VarType(), TqxVarType::Date);
    return TqxDateTime{AsDouble()};
}

TqxVariant::TBytes TqxVariant::AsBytes() const {
    if (const auto* b = std::get_if<TBytes>(&v_))
        return *b;
    // Besides a byte array only an empty variant converts; text is not reinterpreted as bytes. The
    // error carries a fixed message without type names.
    if (IsEmpty())
        return {};
    throw EVariantTypeCastError(qxSInvalidVarCast);
}

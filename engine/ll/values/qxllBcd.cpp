/*
 * Converts decimal numbers (TBcd) to and from text, currency, doubles and variants, and compares
 * and rescales them. The digits are handled by the power of ten they stand for, so that numbers of
 * different precision and places can be lined up. Text is the common route: doubles and integer
 * variants are written out and parsed back, and BcdToDouble reads the output of BcdToStr. Currency
 * skips text and works on whole ten-thousandths. Results are built aside and stored at the end, so
 * a failed conversion leaves the caller's variable as it was.
 */
#include "engine/ll/values/qxllBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"

namespace {

[[noreturn]] void raiseOverflow() {
    throw EBcdOverflowException(u"BCD overflow");
}

// The power of ten digit aIndex stands for.
int digitPower(const TBcd& aBcd, int aIndex) {
    // For 123.45, with precision 5 and 2 places, index 0 gives 5 - 2 - 1 - 0 = 2, the hundreds,
    // and index 4 gives -2.
    return aBcd.Precision - BcdScale(aBcd) - 1 - aIndex;
}

// The digit standing for 10 to the power aPower; 0 outside the number.
int digitAtPower(const TBcd& aBcd, int aPower) {
    // The inverse of digitPower. The 0 outside the stored digits lets a number be read as if it
    // were padded with zeros on both sides.
    const int index = aBcd.Precision - BcdScale(aBcd) - 1 - aPower;
    return (index >= 0 && index < aBcd.Precision) ? BcdDigit(aBcd, index) : 0;
}

bool isZero(const TBcd& aBcd) {
    for (int i = 0; i < aBcd.Precision; ++i)
        if (BcdDigit(aBcd, i) != 0)
            return false;
    return true;
}

bool validShape(int aPrecision, int aScale) {
    return aPrecision >= 1 && aPrecision <= qxBcdMaxPrecision && aScale >= 0 &&
           aScale <= aPrecision && aScale <= qxBcdMaxPlaces;
}

TBcd zeroOf(int aPrecision, int aPlaces) {
    TBcd zero;
    zero.Precision = static_cast<uint8_t>(aPrecision);
    zero.SignSpecialPlaces = static_cast<uint8_t>(aPlaces);
    return zero;
}

// TooLong is kept apart from Invalid because StrToBcd raises an overflow for the one and an
// EBcdException naming the text for the other.
enum class TextVerdict { Number, Invalid, TooLong };

TextVerdict parseText(std::u16string_view aText, TBcd& aBcd, char16_t aSeparator) {
    size_t separators = 0;
    for (size_t i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i];
        if (c == aSeparator)
            ++separators;
        else if (c == u'-') {
            if (i != 0)
                return TextVerdict::Invalid;
        } else if (c < u'0' || c > u'9')
            return TextVerdict::Invalid;
    }
    if (separators > 1)
        return TextVerdict::Invalid;
    if (aText.empty() || aText == u"0") {
        aBcd = zeroOf(8, 2);
        return TextVerdict::Number;
    }

    size_t pos = 0;
    while (pos < aText.size() && aText[pos] == u'0')
        ++pos;
    bool negative = false;
    if (pos < aText.size() && aText[pos] == u'-') {
        negative = true;
        ++pos;
        // One zero after the sign is dropped, so -0.5 is stored as the single digit 5 with one
        // place, just like 0.5.
        if (pos < aText.size() && aText[pos] == u'0')
            ++pos;
    }

    std::u16string_view rest = aText.substr(pos);
    if (rest.size() > static_cast<size_t>(qxBcdMaxPrecision)) {
        // Beyond the 64th character only places can be dropped.
        const size_t at = rest.find(aSeparator);
        if (at >= static_cast<size_t>(qxBcdMaxPrecision))
            return TextVerdict::TooLong;
        // The text is cut, not rounded; the separator is among the kept characters, so what falls
        // away are places.
        rest = rest.substr(0, qxBcdMaxPrecision);
    }

    TBcd result;
    int digits = 0;
    int places = 0;
    bool afterSeparator = false;
    for (const char16_t c : rest) {
        if (c == aSeparator) {
            afterSeparator = true;
            continue;
        }
        SetBcdDigit(result, digits++, static_cast<uint8_t>(c - u'0'));
        if (afterSeparator)
            ++places;
    }
    if (digits == 0)
        result = zeroOf(10, 2);
    else {
        result.Precision = static_cast<uint8_t>(digits);
        result.SignSpecialPlaces = static_cast<uint8_t>(places);
    }
    if (negative)
        result.SignSpecialPlaces |= qxBcdSignBit;
    aBcd = result;
    return TextVerdict::Number;
}

// 15 significant digits without an exponent, "." as the separator.
std::u16string floatText(double aValue) {
    if (std::isnan(aValue))
        return u"NAN";
    if (std::isinf(aValue))
        return aValue < 0 ? u"-INF" : u"INF";
    if (aValue == 0)
        return u"0";
    char buffer[64];
    // Scientific format with 14 places gives 15 significant digits, and to_chars ignores the
    // locale. 1234.5 becomes 1.23450000000000e+03, which leaves the digits 12345 and the exponent
    // 3.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::scientific, 14);
    std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
    std::u16string result;
    if (text.front() == '-') {
        result += u'-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string_view exponentText = text.substr(e + 1);
    const bool negativeExponent = exponentText.front() == '-';
    // The sign is taken off by hand because from_chars does not accept a plus.
    exponentText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    if (negativeExponent)
        exponent = -exponent;

    if (exponent >= 0) {
        // Exponent 3 means 4 integer digits, so 12345 is written as 1234.5. Zeros fill up when
        // there are fewer digits: digit 1 with exponent 2 gives 100.
        const size_t integerDigits = static_cast<size_t>(exponent) + 1;
        for (size_t i = 0; i < integerDigits; ++i)
            result += i < digits.size() ? static_cast<char16_t>(digits[i]) : u'0';
        if (digits.size() > integerDigits) {
            result += u'.';
            for (size_t i = integerDigits; i < digits.size(); ++i)
                result += static_cast<char16_t>(digits[i]);
        }
    } else {
        result += u"0.";
        result.append(static_cast<size_t>(-exponent - 1), u'0');
        for (const char c : digits)
            result += static_cast<char16_t>(c);
    }
    return result;
}

} // namespace

// A precision of 0 passes, so a caller that needs at least one digit must test for that itself, as
// BcdToStr does.
bool IsValidBcd(const TBcd& aBcd) {
    if (aBcd.Precision > qxBcdMaxPrecision)
        return false;
    for (int i = 0; i < aBcd.Precision; ++i)
        if (BcdDigit(aBcd, i) > 9)
            return false;
    return true;
}

int BcdCompare(const TBcd& a, const TBcd& b) {
    if (a.Precision > qxBcdMaxPrecision || b.Precision > qxBcdMaxPrecision)
        raiseOverflow();
    // Zero gets sign 0 whatever its sign bit says, so -0 and 0 compare equal.
    const int signA = isZero(a) ? 0 : (IsBcdNegative(a) ? -1 : 1);
    const int signB = isZero(b) ? 0 : (IsBcdNegative(b) ? -1 : 1);
    if (signA != signB)
        return signA < signB ? -1 : 1;
    if (signA == 0)
        return 0;
    // The loop goes from the highest power either number has down to the lowest, and the first
    // difference decides. 12.5 against 12.25 runs from power 1 towards -2 and stops at -1, where 5
    // beats 2. For negative numbers signA turns the answer round.
    const int top = std::max(a.Precision - BcdScale(a), b.Precision - BcdScale(b)) - 1;
    const int bottom = -std::max(BcdScale(a), BcdScale(b));
    for (int power = top; power >= bottom; --power) {
        const int digitA = digitAtPower(a, power);
        const int digitB = digitAtPower(b, power);
        if (digitA != digitB)
            return digitA < digitB ? -signA : signA;
    }
    return 0;
}

uint32_t BcdAlign(const TBcd& aSource, TBcd& aTarget, int aPrecision, int aScale) {
    if (aSource.Precision > qxBcdMaxPrecision || !validShape(aPrecision, aScale))
        raiseOverflow();
    TBcd result = zeroOf(aPrecision, aScale);
    result.SignSpecialPlaces |= aSource.SignSpecialPlaces & (qxBcdSignBit | qxBcdSpecialBit);
    // Lines both numbers up at the decimal point. Moving 12.34 to precision 5 with 1 place gives a
    // shift of (5 - 1) - (4 - 2) = 2: the digits 1, 2 and 3 land at 2, 3 and 4, and the 4 falls
    // off the end and sets qxBcdTrailingDigitsLost. Nothing is rounded, and lost zeros set no
    // flag.
    const int shift = (aPrecision - aScale) - (aSource.Precision - BcdScale(aSource));
    uint32_t flags = 0;
    for (int i = 0; i < aSource.Precision; ++i) {
        const uint8_t digit = BcdDigit(aSource, i);
        const int at = i + shift;
        if (at < 0) {
            if (digit != 0)
                flags |= qxBcdLeadingDigitsLost;
        } else if (at >= aPrecision) {
            if (digit != 0)
                flags |= qxBcdTrailingDigitsLost;
        } else
            SetBcdDigit(result, at, digit);
    }
    // Written last, so aSource and aTarget may be the same number.
    aTarget = result;
    return flags;
}

bool CurrToBcd(int64_t aCurrency, TBcd& aBcd, int aPrecision, int aDecimals) {
    if (!validShape(aPrecision, aDecimals))
        return false;
    // Twenty digits with four places hold every 64-bit value.
    TBcd own = zeroOf(20, 4);
    if (aCurrency < 0)
        own.SignSpecialPlaces |= qxBcdSignBit;
    // Negating in unsigned arithmetic keeps the smallest int64_t well defined; its magnitude,
    // 2^63, fits.
    uint64_t magnitude =
        aCurrency < 0 ? 0 - static_cast<uint64_t>(aCurrency) : static_cast<uint64_t>(aCurrency);
    for (int i = 19; i >= 0; --i) {
        SetBcdDigit(own, i, static_cast<uint8_t>(magnitude % 10));
        magnitude /= 10;
    }
    TBcd result;
    if (BcdAlign(own, result, aPrecision, aDecimals) != 0)
        return false;
    aBcd = result;
    return true;
}

bool BcdToCurr(const TBcd& aBcd, int64_t& aCurrency) {
    if (!IsValidBcd(aBcd))
        return false;
    // The magnitude of the smallest int64_t; a positive result may reach one less. Giving up as
    // soon as units passes it keeps the next multiplication by 10 far inside 128 bits.
    constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    unsigned __int128 units = 0;
    int roundingDigit = 0;
    bool beyondRounding = false;
    for (int i = 0; i < aBcd.Precision; ++i) {
        const int power = digitPower(aBcd, i);
        const uint8_t digit = BcdDigit(aBcd, i);
        if (power >= -4) {
            units = units * 10 + digit;
            if (units > limit)
                return false;
        } else if (power == -5)
            roundingDigit = digit;
        else if (digit != 0)
            beyondRounding = true;
    }
    // Places missing down to the fourth.
    for (int places = BcdScale(aBcd); places < 4 && aBcd.Precision > 0; ++places) {
        units *= 10;
        if (units > limit)
            return false;
    }
    // Rounds half to even at the fourth place: 0.00015 has units 1 and goes up to 2, 0.00025 has
    // units 2 and stays, and 0.000251 goes up because a nonzero digit follows the 5.
    if (roundingDigit > 5 || (roundingDigit == 5 && (beyondRounding || (units & 1) != 0)))
        ++units;
    const bool negative = IsBcdNegative(aBcd);
    if (units > (negative ? limit : limit - 1))
        return false;
    const uint64_t magnitude = static_cast<uint64_t>(units);
    aCurrency = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

std::u16string BcdToStr(const TBcd& aBcd, char16_t aSeparator) {
    if (aBcd.Precision == 0 || !IsValidBcd(aBcd))
        raiseOverflow();
    const int integerDigits = aBcd.Precision - BcdScale(aBcd);
    std::u16string text;
    if (IsBcdNegative(aBcd))
        text += u'-';
    bool significant = false;
    for (int i = 0; i < integerDigits; ++i) {
        const uint8_t digit = BcdDigit(aBcd, i);
        if (digit == 0 && !significant)
            continue;
        significant = true;
        text += static_cast<char16_t>(u'0' + digit);
    }
    if (!significant)
        text += u'0';
    text += aSeparator;
    const size_t fractionStart = text.size();
    for (int power = -1; power >= -BcdScale(aBcd); --power)
        text += static_cast<char16_t>(u'0' + digitAtPower(aBcd, power));
    // 12.50 is cut to 12.5, and 12.00 to a 12 with a bare separator, which the next step removes.
    if (integerDigits > 0)
        while (text.size() > fractionStart && text.back() == u'0')
            text.pop_back();
    if (text.size() == fractionStart)
        text.pop_back();
    if (text.empty() || text == u"-0" || text == u"0.0" || text == u"-0.0")
        return u"0";
    return text;
}

bool TryStrToBcd(std::u16string_view aText, TBcd& aBcd, char16_t aSeparator) {
    return parseText(aText, aBcd, aSeparator) == TextVerdict::Number;
}

TBcd StrToBcd(std::u16string_view aText, char16_t aSeparator) {
    TBcd result;
    switch (parseText(aText, result, aSeparator)) {
    case TextVerdict::Number:
        return result;
    case TextVerdict::TooLong:
        raiseOverflow();
    case TextVerdict::Invalid:
        break;
    }
    throw EBcdException(std::u16string(aText) + u" is not a valid BCD value");
}

double BcdToDouble(const TBcd& aBcd) {
    // from_chars expects a point in every locale, hence the fixed separator.
    const std::string text = qxUtf16ToUtf8(BcdToStr(aBcd, u'.'));
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TBcd DoubleToBcd(double aValue) {
    return StrToBcd(floatText(aValue), u'.');
}

TBcd VarToBcd(const TqxVariant& aValue) {
    switch (aValue.VarType()) {
    case TqxVarType::Bcd:
        return aValue.Get<TBcd>();
    case TqxVarType::Empty:
        return StrToBcd(u"0");
    case TqxVarType::UInt64:
        // UInt64 has a case of its own because values from 2^63 up do not fit the int64_t route at
        // the end.
        return StrToBcd(qxUtf8ToUtf16(std::to_string(aValue.Get<uint64_t>())));
    case TqxVarType::Currency: {
        TBcd bcd;
        CurrToBcd(aValue.Get<TqxCurrency>().units, bcd);
        return bcd;
    }
    case TqxVarType::Single:
    case TqxVarType::Double:
    case TqxVarType::Date:
        return DoubleToBcd(aValue.AsDouble());
    case TqxVarType::AnsiString:
    case TqxVarType::UString:
        return StrToBcd(aValue.AsString(), qxDefaultFormatSettings().DecimalSeparator);
    case TqxVarType::Null:
    case TqxVarType::Bytes:
    case TqxVarType::Array:
        throw EVariantTypeCastError(qxFmt("Could not convert variant of type (%s) into type (%s)",
                                          TqxVariant::TypeName(aValue.VarType()),
                                          TqxVariant::TypeName(TqxVarType::Bcd)));
    default:
        // The signed integer types and Boolean.
        return StrToBcd(qxUtf8ToUtf16(std::to_string(aValue.AsInt64())));
    }
}

/*
 * Breaks integers, currency units and floating-point values into decimal digits and builds texts
 * or BCD units from them. The value passes through TqxDecimalDigits, whose normal form (no zeros
 * at either end, no signed zero) the formatting and fitting code relies on. Texts are written
 * without a terminator and the length is returned; storing them into a field adds the length byte
 * or terminator the field type needs.
 */
#include "engine/mappers/qxsdFieldMapperNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"

namespace {

using u128 = unsigned __int128;

// Drops leading zero digits (moving the point) and trailing ones.
void normalise(TqxDecimalDigits& aDigits) {
    // Digits 00120 with point 3 stand for 1.2: dropping two leading zeros moves the point to 1,
    // and dropping the trailing zero leaves 12 with the point unchanged.
    int lead = 0;
    while (lead < aDigits.count && aDigits.digits[lead] == '0')
        ++lead;
    if (lead > 0) {
        std::memmove(aDigits.digits, aDigits.digits + lead, size_t(aDigits.count - lead));
        aDigits.count -= lead;
        aDigits.point -= lead;
    }
    while (aDigits.count > 0 && aDigits.digits[aDigits.count - 1] == '0')
        --aDigits.count;
    // Zero gets one single form without a sign, so no "-0" can be printed.
    if (aDigits.count == 0) {
        aDigits.point = 0;
        aDigits.negative = false;
    }
}

int appendAscii(char16_t* aText, int aLength, const char* aAscii) {
    while (*aAscii != 0)
        aText[aLength++] = char16_t(*aAscii++);
    return aLength;
}

} // namespace

void qxDigitsOfUnsigned(uint64_t aValue, TqxDecimalDigits& aDigits) {
    char buffer[24];
    int n = 0;
    do {
        buffer[n++] = char('0' + aValue % 10);
        aValue /= 10;
    } while (aValue != 0);
    aDigits.count = n;
    // The point of a whole number stands after its last digit. 1200 starts as four digits with
    // point 4 and is normalised to 12, still with point 4.
    aDigits.point = n;
    for (int i = 0; i < n; ++i)
        aDigits.digits[i] = buffer[n - 1 - i];
    aDigits.negative = false;
    normalise(aDigits);
}

void qxDigitsOfInteger(int64_t aValue, TqxDecimalDigits& aDigits) {
    const bool negative = aValue < 0;
    // Subtracting in unsigned arithmetic gives the magnitude of INT64_MIN too, which negating the
    // signed value would overflow. The sign is set afterwards because the call clears it.
    qxDigitsOfUnsigned(negative ? 0 - uint64_t(aValue) : uint64_t(aValue), aDigits);
    aDigits.negative = negative && aDigits.count > 0;
}

void qxDigitsOfCurrency(int64_t aUnits, TqxDecimalDigits& aDigits) {
    qxDigitsOfInteger(aUnits, aDigits);
    // Four decimal places: 12345 units become digits 12345 with point 1, which is 1.2345. Zero
    // keeps its normal form with point 0.
    if (aDigits.count > 0)
        aDigits.point -= 4;
}

bool qxDigitsOfFloat(long double aValue, TqxDecimalDigits& aDigits) {
    if (!std::isfinite(aValue))
        return false;
    aDigits = TqxDecimalDigits();
    if (aValue == 0)
        return true;
    // d.dddddddddddddde[+-]x: the value rounded to 15 significant digits.
    char buffer[48];
    // The magnitude is printed, so the first digit is at index 0 and the fourteen decimals start
    // at index 2, after the separator.
    std::snprintf(buffer, sizeof buffer, "%.14Le", std::fabs(aValue));
    aDigits.digits[0] = buffer[0];
    std::memcpy(aDigits.digits + 1, buffer + 2, 14);
    aDigits.count = 15;
    // The text has one digit before its separator but the digit form has none, hence the 1 added:
    // 1.5 prints with exponent 0 and gets point 1.
    aDigits.point = std::atoi(std::strchr(buffer, 'e') + 1) + 1;
    aDigits.negative = aValue < 0;
    normalise(aDigits);
    return true;
}

int qxFormatDigits(const TqxDecimalDigits& aDigits, char16_t aSeparator, char16_t* aText) {
    TqxDecimalDigits d = aDigits;
    if (d.count > 15) {
        // Round to 15 digits, ties to even.
        const char next = d.digits[15];
        bool rest = false;
        for (int i = 16; i < d.count; ++i)
            rest = rest || d.digits[i] != '0';
        // A tie needs a 5 followed by zeros only; then the fifteenth digit decides, and an odd one
        // goes up.
        const bool up = next > '5' || (next == '5' && (rest || (d.digits[14] - '0') % 2 == 1));
        d.count = 15;
        if (up) {
            int i = 14;
            // The carry runs left through nines. If all fifteen were nines, the number becomes a 1
            // followed by zeros and the point moves up by one.
            while (i >= 0 && d.digits[i] == '9')
                d.digits[i--] = '0';
            if (i >= 0) {
                ++d.digits[i];
            } else {
                std::memmove(d.digits + 1, d.digits, 15);
                d.digits[0] = '1';
                ++d.point;
            }
        }
        // A carry, or the cut itself, can leave trailing zeros, which the text must not show.
        normalise(d);
    }
    if (d.count == 0) {
        aText[0] = u'0';
        return 1;
    }
    int n = 0;
    if (d.negative)
        aText[n++] = u'-';
    // Point 15 still prints plainly, but 10^15 has point 16 and gives "1E15". At the small end
    // 0.0001 has point -3 and stays plain, while 0.00001 has point -4 and gives "1E-5".
    if (d.point > 15 || d.point < -3) {
        aText[n++] = char16_t(d.digits[0]);
        if (d.count > 1) {
            aText[n++] = aSeparator;
            for (int i = 1; i < d.count; ++i)
                aText[n++] = char16_t(d.digits[i]);
        }
        char exponent[16];
        std::snprintf(exponent, sizeof exponent, "E%d", d.point - 1);
        return appendAscii(aText, n, exponent);
    }
    if (d.point <= 0) {
        aText[n++] = u'0';
        aText[n++] = aSeparator;
        for (int i = d.point; i < 0; ++i)
            aText[n++] = u'0';
        for (int i = 0; i < d.count; ++i)
            aText[n++] = char16_t(d.digits[i]);
        return n;
    }
    // Places beyond the stored digits are zeros that normalising dropped: 12 with point 4 prints
    // as 1200.
    for (int i = 0; i < d.point; ++i)
        aText[n++] = i < d.count ? char16_t(d.digits[i]) : u'0';
    if (d.count > d.point) {
        aText[n++] = aSeparator;
        for (int i = d.point; i < d.count; ++i)
            aText[n++] = char16_t(d.digits[i]);
    }
    return n;
}

int qxFormatFloat(long double aValue, char16_t aSeparator, char16_t* aText) {
    if (std::isnan(aValue))
        return appendAscii(aText, 0, "NAN");
    if (std::isinf(aValue))
        return appendAscii(aText, 0, aValue < 0 ? "-INF" : "INF");
    TqxDecimalDigits digits;
    // The result can be ignored because NaN and the infinities have returned above.
    qxDigitsOfFloat(aValue, digits);
    return qxFormatDigits(digits, aSeparator, aText);
}

int qxFormatCurrency(int64_t aUnits, char16_t aSeparator, char16_t* aText) {
    TqxDecimalDigits digits;
    qxDigitsOfCurrency(aUnits, digits);
    return qxFormatDigits(digits, aSeparator, aText);
}

int qxFormatInteger(int64_t aValue, char16_t* aText) {
    // Digits from the last, then moved to the front.
    char16_t digits[24];
    int n = 0;
    uint64_t magnitude = aValue < 0 ? 0 - uint64_t(aValue) : uint64_t(aValue);
    do {
        digits[n++] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (aValue < 0)
        aText[length++] = u'-';
    while (n > 0)
        aText[length++] = digits[--n];
    return length;
}

uint32_t qxFitBcd(const TqxDecimalDigits& aDigits, int32_t aPrecision, int32_t aScale,
                  bool aLenient, int64_t& aUnits) {
    // Digit i stands for 10^(point - 1 - i); the field keeps the weights
    // from 10^(precision - scale - 1) down to 10^-scale. The field descriptor
    // keeps the shape within scale 0 to 4 and 16 integer digits.
    aScale = std::clamp(aScale, 0, 4);
    // At most 20 digits remain after this, so neither the digits nor the scaling to 1/10000 can
    // overflow the 128-bit numbers below.
    aPrecision = std::clamp(aPrecision, aScale, aScale + 16);
    const int high = aPrecision - aScale - 1;
    const int low = -aScale;
    bool lost = false;
    u128 kept = 0;
    for (int weight = high; weight >= low; --weight) {
        // Finds the digit that has this weight; a place without one counts as 0. For 123.45 in
        // precision 4 and scale 1 the weights 2 to -1 collect 1234, and the 5 at weight -2 is
        // lost. Lenient gives 1234000 units, or 123.4.
        const int i = aDigits.point - 1 - weight;
        kept = kept * 10 + ((i >= 0 && i < aDigits.count) ? unsigned(aDigits.digits[i] - '0') : 0);
    }
    for (int i = 0; i < aDigits.count; ++i) {
        const int weight = aDigits.point - 1 - i;
        if ((weight > high || weight < low) && aDigits.digits[i] != '0')
            lost = true;
    }
    u128 units = kept;
    for (int i = aScale; i < 4; ++i)
        units *= 10;
    // Compared in 128 bits, before the value is narrowed to 64.
    const bool outside = units > u128(qxCurrencyLimit);
    if ((lost || outside) && !aLenient)
        return qxeInvalidFieldTransformation;
    int64_t magnitude;
    if (outside) {
        // The limit is cut to the field's places: scale 2 gives step 100 and the magnitude
        // 9223372036854775800.
        int64_t step = 1;
        for (int i = aScale; i < 4; ++i)
            step *= 10;
        magnitude = qxCurrencyLimit - qxCurrencyLimit % step;
    } else {
        magnitude = int64_t(units);
    }
    aUnits = aDigits.negative ? -magnitude : magnitude;
    return 0;
}

uint32_t qxStoreNumberText(TqxFieldType aType, int32_t aUnits, bool aCheck, const char16_t* aText,
                           int aLength, char16_t aSeparator, char aAnsiSeparator, void* aTarget) {
    if (aLength > aUnits) {
        // A refusal comes before anything is written, so the target keeps its bytes.
        if (aCheck)
            return qxeInvalidFieldTransformation;
        aLength = aUnits;
    }
    auto* target = static_cast<uint8_t*>(aTarget);
    auto ansi = [&](char16_t c) { return c == aSeparator ? uint8_t(aAnsiSeparator) : uint8_t(c); };
    switch (aType) {
    case qxtShortString:
        target[0] = uint8_t(aLength);
        for (int i = 0; i < aLength; ++i)
            target[1 + i] = ansi(aText[i]);
        break;
    case qxtNullString:
        for (int i = 0; i < aLength; ++i)
            target[i] = ansi(aText[i]);
        // The terminator follows the text, so a full field needs room for one character beyond
        // aUnits.
        target[aLength] = 0;
        break;
    case qxtWideString:
        for (int i = 0; i < aLength; ++i)
            qxPutLE16(target + 2 * i, aText[i]);
        qxPutLE16(target + 2 * aLength, 0);
        break;
    default:
        return qxeInvalidFieldTransformation;
    }
    return 0;
}

void qxStoreNumberChar(TqxFieldType aType, char16_t aCharacter, char16_t aSeparator,
                       char aAnsiSeparator, void* aTarget) {
    auto* target = static_cast<uint8_t*>(aTarget);
    // A WideChar keeps the separator as it is; only the 8-bit field takes the ANSI one.
    if (aType == qxtWideChar)
        qxPutLE16(target, aCharacter);
    else
        target[0] = aCharacter == aSeparator ? uint8_t(aAnsiSeparator) : uint8_t(aCharacter);
}

/*
 * Measures, copies and ends text in fixed-length record fields, and turns UTF-16 text into
 * integers, floats and truth values. The counting functions come first on a read: they bound the
 * value by the field's length, and the copying step then trusts that count. On a write the caller
 * fits the count to the target beforehand, because the storing functions receive no field length
 * to check against. The number readers report a stop through aPosition and the Boolean reader
 * through -1, so bad text raises nothing here.
 */
#include "engine/mappers/qxsdFieldMapperText.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/memory/qxllStackBuffer.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/text/qxsdCollation.h"

uint16_t qxFieldCodePage(TqxFieldDescriptor& aField) {
    const TqxLocaleDescriptor* locale = aField.UsedLocaleDescriptor();
    return locale != nullptr ? locale->StorageCodePage() : 0;
}

bool qxIsMultiByteFieldCodePage(uint16_t aCodePage) {
    return qxCodePageInfo(aCodePage).maxCharSize > 1;
}

bool qxTrimsBlanks(const TqxFieldDescriptor& aSource, const TqxFieldDescriptor& aTarget) {
    return aSource.Decimals() == 0 && aTarget.Decimals() > 0;
}

// One unit is kept back for the length byte or the terminator. A WideString of 12 bytes holds 12 /
// 2 - 1 = 5 units, and an odd length of 7 holds 2. Lengths too small for even that unit come out
// negative and become 0.
int32_t qxTextUnits(TqxFieldType aType, int32_t aLength) {
    const int32_t units = aType == qxtWideString ? aLength / 2 - 1 : aLength - 1;
    return units > 0 ? units : 0;
}

size_t qxShortStringCount(const uint8_t* aField, int32_t aLength) {
    // Leaves before the field is touched. Without this test a length of 0 would turn aLength - 1
    // into a huge size_t.
    if (aLength <= 1)
        return 0;
    // A length byte of 200 in an 11-byte field counts as 10.
    return aField[0] < size_t(aLength - 1) ? aField[0] : size_t(aLength - 1);
}

size_t qxNullStringCount(const uint8_t* aField, int32_t aLength) {
    if (aLength <= 1)
        return 0;
    const size_t room = size_t(aLength - 1);
    // The last byte is left out of the search, since a zero there and no zero at all both give
    // room.
    const void* zero = std::memchr(aField, 0, room);
    return zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - aField) : room;
}

size_t qxWideStringCount(const uint8_t* aField, int32_t aLength) {
    const int32_t room = qxTextUnits(qxtWideString, aLength);
    for (int32_t i = 0; i < room; ++i)
        if (qxGetLE16(aField + 2 * i) == 0)
            return size_t(i);
    return size_t(room);
}

// Hands out a pointer into the field itself, not a copy, so it is valid just as long as the record
// buffer. For a ShortString it skips the length byte even when the count is 0.
const uint8_t* qxAnsiTextOf(TqxFieldType aType, const uint8_t* aField, int32_t aLength,
                            size_t& aCount) {
    if (aType == qxtShortString) {
        aCount = qxShortStringCount(aField, aLength);
        return aField + 1;
    }
    aCount = qxNullStringCount(aField, aLength);
    return aField;
}

void qxReadWideUnits(const uint8_t* aField, size_t aCount, char16_t* aText) {
    for (size_t i = 0; i < aCount; ++i)
        aText[i] = char16_t(qxGetLE16(aField + 2 * i));
}

void qxStoreAnsiText(TqxFieldType aType, uint8_t* aField, const uint8_t* aBytes, size_t aCount) {
    uint8_t* start = qxAnsiTextStart(aType, aField);
    // memmove allows aBytes to overlap the field, and skipping a count of 0 lets an empty value
    // come with a null pointer.
    if (aCount > 0)
        std::memmove(start, aBytes, aCount);
    qxEndAnsiText(aType, aField, aCount);
}

// Needs aCount + 1 bytes in the field. A ShortString's count must also be at most 255, as one byte
// holds it.
void qxEndAnsiText(TqxFieldType aType, uint8_t* aField, size_t aCount) {
    if (aType == qxtShortString)
        aField[0] = uint8_t(aCount);
    else
        aField[aCount] = 0;
}

void qxStoreWideText(uint8_t* aField, const char16_t* aText, size_t aCount) {
    for (size_t i = 0; i < aCount; ++i)
        qxPutLE16(aField + 2 * i, aText[i]);
    qxPutLE16(aField + 2 * aCount, 0);
}

// Text made up of blanks gives 0. Comparing single bytes is enough in double-byte code pages such
// as 932, whose second bytes start at 0x40.
size_t qxTrimBytes(const uint8_t* aBytes, size_t aCount) {
    while (aCount > 0 && aBytes[aCount - 1] == 0x20)
        --aCount;
    return aCount;
}

size_t qxTrimUnits(const char16_t* aText, size_t aCount) {
    while (aCount > 0 && aText[aCount - 1] == u' ')
        --aCount;
    return aCount;
}

void qxRaiseTextConversionError(std::u16string_view aClass, std::u16string_view aRoutine,
                                std::u16string_view aFunction) {
    std::u16string action(aClass);
    action += u'.';
    action += aRoutine;
    action += u'/';
    action += aFunction;
    // Set after the action text is complete, because the string's allocations may change errno.
    errno = EINVAL;
    qxRaiseLastOSError(action, 0);
}

// ---- Number and Boolean texts -----------------------------------------------------------

namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

} // namespace

int64_t qxReadIntegerText(std::u16string_view aText, bool a64Bits, int& aPosition) {
    const size_t size = aText.size();
    size_t i = 0;
    while (i < size && aText[i] == u' ')
        ++i;
    bool negative = false;
    if (i < size && (aText[i] == u'+' || aText[i] == u'-')) {
        negative = aText[i] == u'-';
        ++i;
    }
    bool hex = false;
    // A lone "0" stays decimal, as the two-character prefix needs a character after it. A prefix
    // without digits, such as "$", ends below with position 2 and value 0.
    if (i < size && (aText[i] == u'$' || aText[i] == u'x' || aText[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < size && aText[i] == u'0' && (aText[i + 1] == u'x' || aText[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // The magnitude read so far: the value before the failing character.
    uint64_t magnitude = 0;
    // Negation is done on unsigned numbers, where it wraps, so a magnitude of 2^63 with a minus
    // becomes INT64_MIN without signed overflow. In a 32-bit read "$FFFFFFFF" is widened with its
    // sign to -1, and "-$FFFFFFFF" is therefore 1.
    auto valueOf = [&](uint64_t aMagnitude) -> int64_t {
        if (hex) {
            // The digits are the value's bit pattern.
            const uint64_t pattern = a64Bits ? aMagnitude : uint64_t(int64_t(int32_t(aMagnitude)));
            return negative ? int64_t(0 - pattern) : int64_t(pattern);
        }
        return negative ? int64_t(0 - aMagnitude) : int64_t(aMagnitude);
    };
    const size_t first = i;
    const uint64_t positiveLimit = a64Bits ? uint64_t(INT64_MAX) : uint64_t(INT32_MAX);
    // The negative side reaches one further: 2147483648 is accepted after a minus and refused
    // without one.
    const uint64_t limit = negative ? positiveLimit + 1 : positiveLimit;
    const int maxHexDigits = a64Bits ? 16 : 8;
    for (; i < size; ++i) {
        const char16_t c = aText[i];
        if (hex) {
            const int d = hexDigit(c);
            if (d < 0)
                break;
            // Leading zeros count as digits. In a 32-bit read of "$123456789" the ninth digit
            // stops the loop with position 10.
            if (int(i - first) == maxHexDigits) {
                // Beyond the pattern's digits: the range's end in the sign's
                // direction.
                aPosition = int(i + 1);
                return negative ? (a64Bits ? INT64_MIN : INT32_MIN)
                                : (a64Bits ? INT64_MAX : INT32_MAX);
            }
            magnitude = magnitude << 4 | uint64_t(d);
        } else {
            if (c < u'0' || c > u'9')
                break;
            const uint64_t d = uint64_t(c - u'0');
            // Tests magnitude * 10 + d > limit without computing a product that could overflow.
            // For "2147483648" the last step compares 214748364 with (2147483647 - 8) / 10 =
            // 214748363 and stops; with a minus the right side is 214748364 and the digit is
            // taken.
            if (magnitude > (limit - d) / 10) {
                // Beyond the range: its end in the sign's direction.
                aPosition = int(i + 1);
                return negative ? (a64Bits ? INT64_MIN : INT32_MIN)
                                : (a64Bits ? INT64_MAX : INT32_MAX);
            }
            magnitude = magnitude * 10 + d;
        }
    }
    if (i == first) {
        // No digit: nothing was read.
        aPosition = int(i + 1);
        return 0;
    }
    // Trailing blanks are not skipped, so "12 " gives 12 with position 3.
    aPosition = i == size ? 0 : int(i + 1);
    return valueOf(magnitude);
}

// Checks the grammar itself and passes strtold_l just the accepted prefix, which keeps forms such
// as "inf" or "0x1p3" from being read as the C library would read them.
long double qxReadFloatText(std::u16string_view aText, int& aPosition) {
    const size_t size = aText.size();
    size_t i = 0;
    while (i < size && aText[i] == u' ')
        ++i;
    // The number's characters as ASCII (on the stack for every usual text);
    // the longest prefix that is a number ends at validLength.
    TqxStackBuffer<char, 128> number(size - i + 1);
    char* out = number.data();
    size_t length = 0;
    size_t validLength = 0;
    size_t validEnd = 0; // characters of aText up to the end of that prefix
    // The cast to char loses nothing, as the callers take just signs, digits, the point and the
    // exponent letter.
    auto take = [&] { out[length++] = char(aText[i++]); };
    auto accept = [&] {
        validLength = length;
        validEnd = i;
    };
    if (i < size && (aText[i] == u'+' || aText[i] == u'-'))
        take();
    bool digits = false;
    while (i < size && aText[i] >= u'0' && aText[i] <= u'9') {
        take();
        digits = true;
        accept();
    }
    if (i < size && aText[i] == u'.') {
        take();
        if (digits)
            accept();
        while (i < size && aText[i] >= u'0' && aText[i] <= u'9') {
            take();
            digits = true;
            accept();
        }
    }
    // An exponent counts once it has a digit. "1E+" takes three characters but accepts one, so the
    // value is 1 and the position 2, that of the "E".
    if (digits && i < size && (aText[i] == u'E' || aText[i] == u'e')) {
        take();
        if (i < size && (aText[i] == u'+' || aText[i] == u'-'))
            take();
        while (i < size && aText[i] >= u'0' && aText[i] <= u'9') {
            take();
            accept();
        }
    }
    aPosition = digits && validEnd == size ? 0 : int(validEnd < i ? validEnd + 1 : i + 1);
    if (!digits)
        return 0;
    out[validLength] = 0;
    // A locale of its own keeps "." as the decimal point whatever the process locale is. It is
    // created on the first call and kept for later ones.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtold_l(out, nullptr, cLocale);
}

int qxReadBooleanText(std::u16string_view aText) {
    static constexpr std::u16string_view kTrue[] = {u"1", u"Y", u"YES", u"T", u"TRUE"};
    static constexpr std::u16string_view kFalse[] = {u"0", u"N", u"NO", u"F", u"FALSE"};
    // Keeps the copy inside upper, whose five units are the length of the longest word. Empty text
    // passes this test but matches no word, and blanks are not trimmed, so " Y" gives -1.
    if (aText.size() > 5)
        return -1;
    char16_t upper[5];
    for (size_t i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i];
        upper[i] = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    }
    const std::u16string_view word(upper, aText.size());
    for (std::u16string_view w : kTrue)
        if (word == w)
            return 1;
    for (std::u16string_view w : kFalse)
        if (word == w)
            return 0;
    return -1;
}

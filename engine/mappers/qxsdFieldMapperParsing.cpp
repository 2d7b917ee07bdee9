/*
 * Reads ShortString, NullString and WideString fields into typed targets such as numbers, dates,
 * characters, byte arrays and GUIDs. Resolving a mapping builds a mapper object that records the
 * facts of both fields and picks one routine for the target. The mapping method then holds that
 * routine and a pointer to the object, which must stay alive as long as the method is called. At
 * run time a routine takes the facts from the object, bounds and decodes the source text, parses
 * it and stores the result. Most routines have a strict form that returns an error code and a
 * lenient form that stores a substitute.
 */
#include "engine/mappers/qxsdFieldMapperParsing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllGuidText.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/memory/qxllStackBuffer.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperNumbers.h"
#include "engine/mappers/qxsdFieldMapperText.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

namespace {

using TParseCode = TqxMappingMethod::TCode;
constexpr uint32_t kParseFail = qxeInvalidFieldTransformation;
constexpr uint8_t kParseTrue = 0xFF;
constexpr int64_t kMSecsPerDay = 86400000;
// Moves a day count that has 1899-12-30 as day 0 to one that has 0001-01-01 as day 1. 1900-01-01
// is 2 in the first and 693596 in the second.
constexpr int32_t kDaysTo18991230 = 693594;
using TParseWideBuffer = TqxStackBuffer<char16_t, 512>;
using TByteBuffer = TqxStackBuffer<uint8_t, 1024>;

// The cast must name exactly the type whose address setUp stored in Data, TqxTextMapper; a void
// pointer carries no adjustment between a base and a derived class.
const TqxTextFacts& parseFactsOf(const void* aSelf) {
    return static_cast<const TqxTextMapper*>(aSelf)->Facts();
}

bool isIntegerTarget(TqxFieldType aType) {
    switch (aType) {
    case qxtByte:
    case qxtInt8:
    case qxtWord16:
    case qxtInt16:
    case qxtInt32:
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
    case qxtInt64:
        return true;
    default:
        return false;
    }
}

bool isFloatTarget(TqxFieldType aType) {
    return aType == qxtSingle || aType == qxtDouble || aType == qxtExtended;
}

// Asked for NullString sources on the plain path: these targets decode with the source field's
// code page, where integers and floats use the system's.
bool usesSourceCodePageOnPlainPath(TqxFieldType aType) {
    return aType == qxtCurrency || aType == qxtDate || aType == qxtTime || aType == qxtDateTime;
}

// The source value, bounded by the source field.
struct TSourceValue {
    const uint8_t* bytes = nullptr;
    size_t count = 0; // bytes, or code units of a WideString
};

// The result points into the record buffer and copies nothing, so it is valid only while that
// buffer is unchanged. The count is limited by the field's length even when no terminator is
// found.
TSourceValue sourceValueOf(const TqxTextFacts& aFacts, const void* aSource) {
    const auto* field = static_cast<const uint8_t*>(aSource);
    TSourceValue value;
    if (aFacts.sourceType == qxtWideString) {
        value.bytes = field;
        value.count = qxWideStringCount(field, aFacts.sourceLength);
    } else {
        value.bytes = qxAnsiTextOf(aFacts.sourceType, field, aFacts.sourceLength, value.count);
    }
    return value;
}

// The text of the source value, as the target reads it: WideString units as
// they are; ShortString and NullString bytes converted from the code page
// the path gives, or taken one character each where the system code page's
// text is read for ASCII syntax alone. aText has room for 2 units per byte.
size_t sourceTextOf(const TqxTextFacts& aFacts, const TSourceValue& aValue, char16_t* aText,
                    size_t aRoom) {
    if (aFacts.sourceType == qxtWideString) {
        qxReadWideUnits(aValue.bytes, aValue.count, aText);
        return aValue.count;
    }
    // An empty value skips the conversion, so it cannot raise for its code page.
    if (aValue.count == 0)
        return 0;
    const TqxFieldType target = aFacts.targetType;
    // A WideChar takes the first code unit of the value converted with the
    // source's code page, on both paths.
    bool decode = aFacts.conversion || target == qxtWideChar;
    uint16_t codePage = aFacts.sourceCodePage;
    // On the plain path a ShortString is decoded only for dates and times, with code page 0. A
    // NullString is decoded for integers and floats with code page 0, and for Currency, dates and
    // times with the source's. Other targets, such as Boolean, BCD and Guid, take the bytes
    // undecoded.
    if (!decode) {
        codePage = 0;
        if (aFacts.sourceType == qxtShortString) {
            decode = target == qxtDate || target == qxtTime || target == qxtDateTime;
        } else {
            decode = isIntegerTarget(target) || isFloatTarget(target) ||
                     usesSourceCodePageOnPlainPath(target);
            if (usesSourceCodePageOnPlainPath(target))
                codePage = aFacts.sourceCodePage;
        }
    }
    if (!decode) {
        // Each byte becomes one code unit of the same value, which leaves ASCII digits, signs and
        // letters as they are.
        for (size_t i = 0; i < aValue.count; ++i)
            aText[i] = aValue.bytes[i];
        return aValue.count;
    }
    size_t written = 0;
    // A failed conversion raises instead of returning a code, and this holds under lenient
    // mappings too, as the actions concern the parsed value only.
    if (qxCodePageToWide(codePage, aValue.bytes, aValue.count, aText, aRoom, written) != qxcrDone)
        qxRaiseTextConversionError(aFacts.className, aFacts.routine, aFacts.function);
    return written;
}

// UTF-16 text into a code page (0: the system's), for the targets that read
// bytes; a failure raises with the routine's action text.
size_t encodeText(const TqxTextFacts& aFacts, uint16_t aCodePage, const char16_t* aText,
                  size_t aCount, uint8_t* aOut, size_t aRoom) {
    size_t written = 0;
    // An empty text gives no bytes and makes no conversion call.
    if (aCount > 0 && qxWideToCodePage(aCodePage, aText, aCount, aOut, aRoom, written) != qxcrDone)
        qxRaiseTextConversionError(aFacts.className, aFacts.routine, u"WidecharToMultiByte");
    return written;
}

// The source's text for a routine that reads it; TText keeps the buffer.
struct TText {
    explicit TText(const TqxTextFacts& aFacts, const void* aSource)
        : value(sourceValueOf(aFacts, aSource)), buffer(2 * value.count + 1) {
        count = sourceTextOf(aFacts, value, buffer.data(), buffer.size());
    }
    // The view points into this object's buffer and must not outlive it.
    std::u16string_view view() const { return {buffer.data(), count}; }

    // Must stay declared before the buffer: members are initialised in this order, and the
    // buffer's size is computed from this count. The extra unit there keeps the size above zero
    // for an empty value.
    TSourceValue value;
    TParseWideBuffer buffer;
    size_t count = 0;
};

// The text once more in the system code page, for the targets that read it
// so (Boolean, Byte and BCD of a WideString, BCD on the conversion path).
struct TAnsiText {
    // Makes room for four bytes per code unit, which covers the longest forms of the usual
    // multi-byte code pages.
    TAnsiText(const TqxTextFacts& aFacts, std::u16string_view aText, uint16_t aCodePage)
        : bytes(4 * aText.size() + 1), wide(aText.size() * 4 + 1) {
        const size_t n =
            encodeText(aFacts, aCodePage, aText.data(), aText.size(), bytes.data(), bytes.size());
        // The bytes are widened one by one, not decoded again, so readers of the view see bytes as
        // characters. In a UTF-8 code page "é" becomes the two units 0xC3 and 0xA9.
        for (size_t i = 0; i < n; ++i)
            wide.data()[i] = bytes.data()[i];
        count = n;
    }
    std::u16string_view view() const { return {wide.data(), count}; }

    TByteBuffer bytes;
    TParseWideBuffer wide;
    size_t count = 0;
};

// Writes little-endian whatever the target's alignment. The floating-point types are tested before
// the general 4-byte and 8-byte cases, because the integer casts there would turn 1.5 into 1
// instead of keeping its bits. An Extended takes ten bytes, as the rest of a long double is
// padding.
template <class T>
void storeValue(void* aTarget, T aValue) {
    auto* p = static_cast<uint8_t*>(aTarget);
    if constexpr (sizeof(T) == 1)
        p[0] = uint8_t(aValue);
    else if constexpr (sizeof(T) == 2)
        qxPutLE16(p, uint16_t(aValue));
    else if constexpr (std::is_same_v<T, float>)
        qxPutLE32(p, std::bit_cast<uint32_t>(aValue));
    else if constexpr (std::is_same_v<T, double>)
        qxPutLE64(p, std::bit_cast<uint64_t>(aValue));
    else if constexpr (std::is_same_v<T, long double>)
        std::memcpy(p, &aValue, 10);
    else if constexpr (sizeof(T) == 4)
        qxPutLE32(p, uint32_t(aValue));
    else
        qxPutLE64(p, uint64_t(aValue));
}

// ---- Routines by target -------------------------------------------------------------------

template <bool Lenient>
uint32_t toBoolean(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    int word;
    // Only a WideString goes through the system code page; the 8-bit sources have been handled
    // according to their path already.
    if (f.sourceType == qxtWideString) {
        TAnsiText ansi(f, text.view(), 0);
        word = qxReadBooleanText(ansi.view());
    } else {
        word = qxReadBooleanText(text.view());
    }
    // A negative word means that the text is no Boolean. Strict refuses it, while lenient falls
    // through and stores false.
    if (!Lenient && word < 0)
        return kParseFail;
    storeValue<uint8_t>(aTarget, word == 1 ? kParseTrue : 0);
    return 0;
}

// The first byte of the value: of its bytes on the plain path, of its text
// in the system code page on the conversion path, of its text in the
// target's code page for a WideString.
uint32_t toChar(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    // An empty value stores a zero byte. There is no strict form: a longer text such as "abc"
    // stores its first byte under any action.
    uint8_t first = 0;
    if (f.sourceType != qxtWideString && !f.conversion) {
        const TSourceValue value = sourceValueOf(f, aSource);
        first = value.count > 0 ? value.bytes[0] : 0;
    } else {
        TText text(f, aSource);
        const uint16_t codePage = f.sourceType == qxtWideString ? f.targetCodePage : 0;
        TAnsiText ansi(f, text.view(), codePage);
        first = ansi.count > 0 ? ansi.bytes.data()[0] : 0;
    }
    storeValue<uint8_t>(aTarget, first);
    return 0;
}

template <bool Lenient>
uint32_t toWideChar(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    // Strict refuses extra characters for a WideString only; 8-bit sources give their first unit
    // whatever follows. Units are counted, so one character made of a surrogate pair is refused as
    // well.
    if (!Lenient && f.sourceType == qxtWideString && text.count > 1)
        return kParseFail;
    storeValue<uint16_t>(aTarget, text.count > 0 ? text.buffer.data()[0] : 0);
    return 0;
}

template <class T, bool Lenient>
uint32_t toInteger(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    // A Word32 needs the 64-bit reading because its upper half, from 2147483648 on, does not fit a
    // signed 32-bit value.
    constexpr bool wide = sizeof(T) == 8 || std::is_same_v<T, uint32_t>;
    int position = 0;
    int64_t value;
    // Byte is the one integer target that reads a WideString through the system code page.
    if (f.sourceType == qxtWideString && std::is_same_v<T, uint8_t>) {
        TAnsiText ansi(f, text.view(), 0);
        value = qxReadIntegerText(ansi.view(), wide, position);
    } else {
        value = qxReadIntegerText(text.view(), wide, position);
    }
    // A position other than 0 reports that the text did not read as a whole. Lenient goes on with
    // the value the reader gave.
    if (!Lenient && position != 0)
        return kParseFail;
    if (!std::in_range<T>(value)) {
        if (!Lenient)
            return kParseFail;
        // Lenient moves the value to the nearer end of the type: "300" for a Byte stores 255, and
        // "-1" for a Word16 stores 0. The range test compares true values, so signed and unsigned
        // types do not mix up.
        value = value < 0 ? int64_t(std::numeric_limits<T>::min())
                          : int64_t(std::numeric_limits<T>::max());
    }
    storeValue<T>(aTarget, T(value));
    return 0;
}

template <class T, bool Lenient>
uint32_t toFloat(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    int position = 0;
    const long double value = qxReadFloatText(text.view(), position);
    if (!Lenient && position != 0)
        return kParseFail;
    // The limits are compared in long double, before narrowing, so a value too large for the
    // target is caught while it is still exact enough to judge. For a Single, lenient turns 1e39
    // into the largest finite float with the sign kept.
    constexpr long double largest = std::numeric_limits<T>::max();
    constexpr long double smallest = std::numeric_limits<T>::denorm_min();
    const long double magnitude = std::fabs(value);
    if (magnitude > largest) {
        if (!Lenient)
            return kParseFail;
        storeValue<T>(aTarget, T(std::copysign(largest, value)));
        return 0;
    }
    // Refuses a non-zero number that would be stored as 0. For a Single 1e-46 lies below half the
    // smallest subnormal, so strict fails and lenient stores 0.
    if (!Lenient && value != 0 && magnitude < smallest / 2)
        return kParseFail;
    storeValue<T>(aTarget, T(value));
    return 0;
}

template <bool Lenient>
uint32_t toCurrency(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    int position = 0;
    const long double value = qxReadFloatText(text.view(), position);
    // Unlike the integer and float routines, lenient stores 0 here for unreadable text and does
    // not use what was read before the error.
    if (position != 0) {
        if (!Lenient)
            return kParseFail;
        storeValue<int64_t>(aTarget, 0);
        return 0;
    }
    // Rounds to whole units of 1/10000, in the default rounding mode to the nearest with ties to
    // even: 1.23456 gives 12345.6 and then 12346 units.
    const long double product = std::rint(value * 10000.0L);
    constexpr long double limit = 9223372036854775807.0L;
    int64_t units;
    // Tested before the cast, since converting a floating-point value outside the integer's range
    // is undefined. The range is symmetric, so INT64_MIN is not produced.
    if (product < -limit || product > limit) {
        if (!Lenient)
            return kParseFail;
        units = product < 0 ? -qxCurrencyLimit : qxCurrencyLimit;
    } else {
        units = int64_t(product);
    }
    storeValue<int64_t>(aTarget, units);
    return 0;
}

// The BCD text in the system code page, read with the process-wide decimal
// separator, fitted to the target's precision and scale.
template <bool Lenient>
uint32_t toBcd(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    std::u16string_view view = text.view();
    // Declared outside the branch because the view points into it until the text has been parsed.
    std::optional<TAnsiText> ansi;
    if (f.sourceType == qxtWideString || f.conversion) {
        ansi.emplace(f, view, 0);
        view = ansi->view();
    }
    TBcd number;
    if (!TryStrToBcd(view, number, qxDefaultFormatSettings().DecimalSeparator)) {
        if (!Lenient)
            return kParseFail;
        storeValue<int64_t>(aTarget, 0);
        return 0;
    }
    // Brings the shape to 0 to 4 places and at most 16 integer digits, with a precision of at
    // least one digit and no less than the scale. The lower bound of the second clamp thus stays
    // below its upper one.
    const int scale = std::clamp(f.targetDecPl, 0, 4);
    const int precision = std::clamp(f.targetUnits, std::max(scale, 1), scale + 16);
    TBcd fitted;
    const uint32_t lost = BcdAlign(number, fitted, precision, scale);
    // Aligning can drop digits that do not fit the shape. Strict refuses then; lenient goes on
    // with the aligned number.
    if (!Lenient && lost != 0)
        return kParseFail;
    int64_t units = 0;
    if (!BcdToCurr(fitted, units)) {
        if (!Lenient)
            return kParseFail;
        // Too large for the 8-byte form, so lenient takes the limit cut to the field's places.
        // With scale 2 the step is 100, which gives 9223372036854775800 units or
        // 922337203685477.58, then the sign.
        int64_t step = 1;
        for (int i = scale; i < 4; ++i)
            step *= 10;
        units = qxCurrencyLimit - qxCurrencyLimit % step;
        if (IsBcdNegative(fitted))
            units = -units;
    }
    storeValue<int64_t>(aTarget, units);
    return 0;
}

template <bool Lenient>
uint32_t toDate(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    double value = 0;
    // Day 1 is what lenient stores for a text that is no date. For a readable one the cast drops
    // any time of day.
    int32_t day = 1;
    if (qxTryTextToDate(text.view(), *f.formatSettings, value))
        day = int32_t(value) + kDaysTo18991230;
    else if (!Lenient)
        return kParseFail;
    storeValue<int32_t>(aTarget, day);
    return 0;
}

template <bool Lenient>
uint32_t toTime(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    double value = 0;
    int64_t msecs = 0;
    // The value is a fraction of a day: 0.5 gives 43200000 milliseconds.
    if (qxTryTextToTime(text.view(), *f.formatSettings, value))
        msecs = std::llround(value * double(kMSecsPerDay));
    else if (!Lenient)
        return kParseFail;
    // Rounding can reach a full day: 23:59:59.9996 becomes 86400000, which is no time of day.
    // Strict refuses it and lenient stores midnight.
    if (msecs < 0 || msecs >= kMSecsPerDay) {
        if (!Lenient)
            return kParseFail;
        msecs = 0;
    }
    storeValue<int32_t>(aTarget, int32_t(msecs));
    return 0;
}

template <bool Lenient>
uint32_t toDateTime(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    double value = 0;
    int64_t day = 1;
    int64_t time = 0;
    if (qxTryTextToDateTime(text.view(), *f.formatSettings, value)) {
        // The day towards zero, the time of day the remainder's magnitude.
        const int64_t msecs = std::llround(value * double(kMSecsPerDay));
        // For -1.25 the milliseconds are -108000000: the division gives day -1, stored as 693593,
        // and the remainder's magnitude 21600000, which is 06:00. The fraction counts forward
        // within the day even for negative values.
        day = kDaysTo18991230 + msecs / kMSecsPerDay;
        time = (msecs < 0 ? -msecs : msecs) % kMSecsPerDay;
    } else if (!Lenient) {
        return kParseFail;
    }
    // The field holds milliseconds as a double, with day 1 at 86400000; that is also what lenient
    // stores for unreadable text.
    storeValue<double>(aTarget, double(day) * double(kMSecsPerDay) + double(time));
    return 0;
}

// The value's bytes (a WideString's two per code unit), at most TL of them;
// the rest of the target keeps its bytes.
template <bool Lenient>
uint32_t toByteArray(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    const TSourceValue value = sourceValueOf(f, aSource);
    // The bytes are taken undecoded, so code pages play no part here. Counted in bytes, a
    // WideString can be cut inside a code unit: three units are six bytes, of which lenient puts
    // five into a target of length 5.
    size_t count = f.sourceType == qxtWideString ? 2 * value.count : value.count;
    if (count > size_t(f.targetLength)) {
        if (!Lenient)
            return kParseFail;
        count = size_t(f.targetLength);
    }
    // An empty value succeeds and leaves the target untouched.
    if (count > 0)
        std::memmove(aTarget, value.bytes, count);
    return 0;
}

template <bool Lenient>
uint32_t toGuid(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = parseFactsOf(aSelf);
    TText text(f, aSource);
    TGUID guid;
    if (!qxTryStrToGuid(text.view(), guid)) {
        if (!Lenient)
            return kParseFail;
        // Lenient replaces an unreadable text by a default GUID instead of leaving the target as
        // it was.
        guid = TGUID();
    }
    auto* p = static_cast<uint8_t*>(aTarget);
    // The first three parts are stored little-endian and the last eight bytes in their given
    // order, sixteen bytes in all.
    qxPutLE32(p, guid.D1);
    qxPutLE16(p + 4, guid.D2);
    qxPutLE16(p + 6, guid.D3);
    std::memcpy(p + 8, guid.D4, 8);
    return 0;
}

// This switch also decides which targets are supported: isParsingTarget asks it, and registration
// and resolving ask isParsingTarget. A new case therefore takes effect everywhere, but it needs a
// word in wordOf too, or its messages will say ByteArray.
template <bool Lenient>
TParseCode routineFor(TqxFieldType aTarget) {
    switch (aTarget) {
    case qxtBoolean:
        return &toBoolean<Lenient>;
    case qxtChar:
        return &toChar;
    case qxtWideChar:
        return &toWideChar<Lenient>;
    case qxtByte:
        return &toInteger<uint8_t, Lenient>;
    case qxtInt8:
        return &toInteger<int8_t, Lenient>;
    case qxtWord16:
        return &toInteger<uint16_t, Lenient>;
    case qxtInt16:
        return &toInteger<int16_t, Lenient>;
    case qxtInt32:
        return &toInteger<int32_t, Lenient>;
    case qxtWord32:
    // AutoInc and RecRev are read as plain Word32 numbers.
    case qxtAutoInc:
    case qxtRecRev:
        return &toInteger<uint32_t, Lenient>;
    case qxtInt64:
        return &toInteger<int64_t, Lenient>;
    case qxtSingle:
        return &toFloat<float, Lenient>;
    case qxtDouble:
        return &toFloat<double, Lenient>;
    case qxtExtended:
        return &toFloat<long double, Lenient>;
    case qxtCurrency:
        return &toCurrency<Lenient>;
    case qxtBCD:
        return &toBcd<Lenient>;
    case qxtDate:
        return &toDate<Lenient>;
    case qxtTime:
        return &toTime<Lenient>;
    case qxtDateTime:
        return &toDateTime<Lenient>;
    case qxtByteArray:
        return &toByteArray<Lenient>;
    case qxtGuid:
        return &toGuid<Lenient>;
    default:
        return nullptr;
    }
}

// ---- Action texts -------------------------------------------------------------------------

const char16_t* wordOf(TqxFieldType aType) {
    switch (aType) {
    case qxtBoolean:
        return u"Boolean";
    case qxtChar:
        return u"AnsiChar";
    case qxtWideChar:
        return u"WideChar";
    case qxtByte:
        return u"Byte";
    case qxtInt8:
        return u"Int8";
    case qxtInt16:
        return u"Int16";
    case qxtInt32:
        return u"Int32";
    case qxtInt64:
        return u"Int64";
    case qxtWord16:
        return u"Word16";
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        return u"Word32";
    case qxtSingle:
        return u"Single";
    case qxtDouble:
        return u"Double";
    case qxtExtended:
        return u"Extended";
    case qxtCurrency:
        return u"Currency";
    case qxtDate:
        return u"Date";
    case qxtTime:
        return u"Time";
    case qxtDateTime:
        return u"DateTime";
    case qxtGuid:
        return u"Guid";
    case qxtBCD:
        return u"Bcd";
    default:
        return u"ByteArray";
    }
}

// "To", the target's word, "Convert" on the conversion path and "Check"
// under the strict actions, with the original's exceptions.
std::u16string routineName(TqxFieldType aSource, TqxFieldType aTarget, bool aConversion,
                           bool aStrict, uint16_t aTargetCodePage) {
    // The name serves error texts only and does not choose the routine. A strict NullString to
    // Int32 mapping is "ToInt32ConvertCheck" on the conversion path and "ToInt32Check" on the
    // plain one. The branches below hold the names that leave this pattern, so folding them into
    // it would change messages.
    const std::u16string word = wordOf(aTarget);
    if (aSource == qxtWideString) {
        switch (aTarget) {
        case qxtChar:
            return aTargetCodePage == 0 ? u"ToAnsiChar" : u"ToAnsiCharConvert";
        case qxtBCD:
            return aStrict ? u"ToBcdCheck" : u"ToBcd";
        case qxtBoolean:
            return u"ToBoolean";
        case qxtByte:
            return aStrict ? u"ToByteCheck" : u"ToByte8";
        default:
            return u"To" + word + (aStrict ? u"Check" : u"");
        }
    }
    if (aTarget == qxtChar)
        return u"ToAnsiCharConvert";
    if (aTarget == qxtWideChar)
        return u"ToWideCharConvert";
    if (aSource == qxtShortString && aConversion) {
        // These three targets share one name, whether strict or lenient.
        if (aTarget == qxtDateTime || aTarget == qxtDouble || aTarget == qxtExtended)
            return u"ToDateTimeConvertCheck";
        if (aStrict && aTarget == qxtInt16)
            return u"ToInt16Convert";
        if (aStrict && aTarget == qxtGuid)
            return u"ToGuidConvert";
    }
    if (aSource == qxtNullString) {
        // On the plain path Currency has the same name under strict and lenient actions.
        if (!aConversion)
            return aTarget == qxtCurrency ? std::u16string(u"ToCurrency")
                                          : u"To" + word + (aStrict ? u"Check" : u"");
        if (!aStrict && aTarget == qxtDateTime)
            return u"ToDateTimeConvertCheck";
        if (aStrict && aTarget == qxtInt16)
            return u"ToInt16Convert";
    }
    return u"To" + word + (aConversion ? u"Convert" : u"") + (aStrict ? u"Check" : u"");
}

// S22: the targets the three parsers serve.
bool isParsingTarget(TqxFieldType aType) {
    // Either form would do, since both cover the same targets.
    return routineFor<false>(aType) != nullptr;
}

// The format settings of the source field's locale; 0x0800 (the system
// default locale) without one.
const TqxFormatSettings& sourceFormatSettings(TqxFieldDescriptor& aSourceField) {
    const TqxLocaleDescriptor* locale = aSourceField.UsedLocaleDescriptor();
    // A locale descriptor whose id is 0 counts as having no locale.
    const uint32_t id = locale != nullptr && locale->Locale() != 0 ? locale->Locale() : 0x0800;
    return qxFormatSettingsForLocale(id);
}

// The facts and the routine of a parser instance.
void setUp(TqxTextFacts& aFacts, std::u16string& aRoutineName, const char16_t* aClassName,
           TqxFieldDescriptor& aSourceField, TqxFieldDescriptor& aTargetField,
           const TqxFieldMapperDescriptor* aMapperDesc, const TqxFormatSettings& aSettings,
           uint16_t aSourceCodePage, uint16_t aTargetCodePage, TqxMappingMethod& aMapper,
           const TqxTextMapper& aSelf) {
    aFacts.className = aClassName;
    aFacts.sourceType = aSourceField.Type();
    aFacts.targetType = aTargetField.Type();
    aFacts.sourceLength = aSourceField.Length();
    aFacts.targetLength = aTargetField.Length();
    aFacts.targetUnits = aTargetField.Units();
    aFacts.targetDecPl = aTargetField.Decimals();
    aFacts.sourceCodePage = aSourceCodePage;
    aFacts.targetCodePage = aTargetCodePage;
    aFacts.formatSettings = &aSettings;
    const bool wideSource = aSourceField.Type() == qxtWideString;
    // The platform's maximum character size: of the source code page, or
    // the target's for a WideString; a code page that cannot be had raises.
    const uint16_t asked = wideSource ? aTargetCodePage : aSourceCodePage;
    const bool multiByte = asked != 0 && qxIsMultiByteFieldCodePage(asked);
    const TqxFieldType target = aTargetField.Type();
    // The conversion path needs an 8-bit source and a known code page on both sides. Then it is
    // taken for a character target with a different code page, or for a multi-byte source page
    // with a target shorter than the source. A 20-byte NullString going to a 4-byte Int32 converts
    // with a multi-byte page and stays on the plain path with a single-byte one.
    if (!wideSource && aSourceCodePage != 0 && aTargetCodePage != 0) {
        const bool character = target == qxtChar || target == qxtWideChar;
        aFacts.conversion = (character && aSourceCodePage != aTargetCodePage) ||
                            (multiByte && aTargetField.Length() < aSourceField.Length());
    }
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    // Must come after the conversion flag is set, because the name depends on it.
    aRoutineName =
        routineName(aFacts.sourceType, target, aFacts.conversion, !lenient, aTargetCodePage);
    // Points into the mapper's own string, so that string must not be changed, nor the mapper
    // moved, while the facts are in use.
    aFacts.routine = aRoutineName.c_str();
    aFacts.function = wideSource ? u"WidecharToMultiByte" : u"MultiByteToWideChar";
    const TParseCode code = lenient ? routineFor<true>(target) : routineFor<false>(target);
    // Code and Data are set together, so a target without a routine leaves the method unassigned.
    aMapper.Code = code;
    aMapper.Data = code != nullptr ? &aSelf : nullptr;
}

template <class C>
std::unique_ptr<TqxBaseFieldMapper>
resolveParser(TqxFieldType aSourceType, TqxFieldDescriptor& aSourceField,
              TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
              TqxMappingMethod& aMapper) {
    // A null result without an error tells the caller that this class does not serve the pair of
    // fields.
    if (aSourceField.Type() != aSourceType || !isParsingTarget(aTargetField.Type()) ||
        aTargetField.Length() <= 0)
        return nullptr;
    // The constructor fills aMapper through setUp and leaves the new object's address in it. The
    // caller has to keep the returned object for as long as it calls the method.
    auto instance = std::make_unique<C>(aSourceField, aMapper, aMapperDesc, aTargetField);
    if (!aMapper.Assigned())
        return nullptr;
    return instance;
}

} // namespace

// ---- The classes --------------------------------------------------------------------------

#define QX_PARSING_MAPPER(Class, Prefix, SourceKind)                                               \
    std::unique_ptr<TqxBaseFieldMapper> Class::ResolveMapping(                                     \
        TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,    \
        TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc,                           \
        TqxMappingMethod& aMapper) {                                                               \
        return resolveParser<Class>(SourceKind, aSourceField, aTargetField, aMapperDesc, aMapper); \
    }                                                                                              \
    Class::Class(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,                      \
                 const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField)    \
        : Prefix##FormatSettings(&sourceFormatSettings(aSourceField)),                             \
          Prefix##SourceLength(aSourceField.Length()),                                             \
          Prefix##TargetLength(aTargetField.Length()),                                             \
          Prefix##SourceCodepage(qxFieldCodePage(aSourceField)),                                   \
          Prefix##TargetCodepage(qxFieldCodePage(aTargetField)),                                   \
          Prefix##TargetUnits(aTargetField.Units()),                                               \
          Prefix##TargetDecPl(aTargetField.Decimals()) {                                           \
        setUp(facts_, routineName_, u"" #Class, aSourceField, aTargetField, aMapperDesc,           \
              *Prefix##FormatSettings, Prefix##SourceCodepage, Prefix##TargetCodepage, aMapper,    \
              *this);                                                                              \
    }

// The prefixed fields are initialised before the constructor's body passes them to setUp, which
// picks the routine.
QX_PARSING_MAPPER(TqxShortStringMapper, ssm, qxtShortString)
QX_PARSING_MAPPER(TqxNullStringMapper, nsm, qxtNullString)

#undef QX_PARSING_MAPPER

std::unique_ptr<TqxBaseFieldMapper> TqxWideStringMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
    TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    return resolveParser<TqxWideStringMapper>(qxtWideString, aSourceField, aTargetField,
                                              aMapperDesc, aMapper);
}

// Written out because this class has no source code page to keep: its text is UTF-16 already.
// setUp gets 0 in that place and leaves the conversion path off.
TqxWideStringMapper::TqxWideStringMapper(TqxFieldDescriptor& aSourceField,
                                         TqxMappingMethod& aMapper,
                                         const TqxFieldMapperDescriptor* aMapperDesc,
                                         TqxFieldDescriptor& aTargetField)
    : wsmFormatSettings(&sourceFormatSettings(aSourceField)),
      wsmSourceLength(aSourceField.Length()), wsmTargetLength(aTargetField.Length()),
      wsmTargetCodepage(qxFieldCodePage(aTargetField)), wsmTargetUnits(aTargetField.Units()),
      wsmTargetDecPl(aTargetField.Decimals()) {
    setUp(facts_, routineName_, u"TqxWideStringMapper", aSourceField, aTargetField, aMapperDesc,
          *wsmFormatSettings, 0, wsmTargetCodepage, aMapper, *this);
}

// ---- Registration -------------------------------------------------------------------------

void qxRegisterParsingFieldMappers() {
    // Walks the whole range of field types, so the registered pairs follow from routineFor and
    // there is no second list to maintain. Each supported target is entered for the three source
    // types.
    for (int i = 0; i < qxFieldTypeCount; ++i) {
        const auto target = TqxFieldType(i);
        if (!isParsingTarget(target))
            continue;
        TqxBaseFieldMapper::RegisterMapper(TqxShortStringMapper::StaticClass(), qxtShortString,
                                           target);
        TqxBaseFieldMapper::RegisterMapper(TqxNullStringMapper::StaticClass(), qxtNullString,
                                           target);
        TqxBaseFieldMapper::RegisterMapper(TqxWideStringMapper::StaticClass(), qxtWideString,
                                           target);
    }
}

void qxUnregisterParsingFieldMappers() {
    // Takes out by class alone, without naming the targets, so it need not follow changes to the
    // supported set.
    TqxBaseFieldMapper::UnregisterMapper(TqxShortStringMapper::StaticClass());
    TqxBaseFieldMapper::UnregisterMapper(TqxNullStringMapper::StaticClass());
    TqxBaseFieldMapper::UnregisterMapper(TqxWideStringMapper::StaticClass());
}

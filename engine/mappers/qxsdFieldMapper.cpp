/*
 * Converts the stored image of a Boolean, integer, floating-point, Currency or BCD field into the
 * image of another field type. Resolving a source and target pair picks one routine, specialised
 * by template on the types and often on leniency, which then takes a data pointer, the source
 * bytes and the target bytes and returns 0 or an error code. Where the bytes alone are enough,
 * Data is the class object and the routine ignores it. Character, string and BCD targets of
 * numeric sources also need sizes or separators, so a mapper instance is created whose constructor
 * binds the routine with itself as Data; that instance must live as long as the mapping is used.
 * Registration at the end enters the classes for the pairs they serve.
 */
#include "engine/mappers/qxsdFieldMapper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperNumbers.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

// Extended fields are read and written as long double: the 80-bit x87 form
// in its first 10 bytes.
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "Extended fields need the x87 80-bit long double of x86-64");

namespace {

using TCode = TqxMappingMethod::TCode;
// The routines here return this before they store anything, so a value refused with it leaves the
// target bytes as they were.
constexpr uint32_t kFail = qxeInvalidFieldTransformation;
// True has all bits set. Read as a signed byte it is -1, as an unsigned byte 255, and the Boolean
// routines below give different numbers for it depending on which reading they use.
constexpr uint8_t kTrue = 0xFF;

// ---- Stored forms ---------------------------------------------------------------------

template <class T>
T load(const void* aField) {
    const auto* p = static_cast<const uint8_t*>(aField);
    // Float and double must be tested before the general 4-byte and 8-byte cases: they share those
    // sizes, and T(...) there would convert the bit pattern as a number instead of reinterpreting
    // it.
    if constexpr (sizeof(T) == 1)
        return T(p[0]);
    else if constexpr (sizeof(T) == 2)
        return T(qxGetLE16(p));
    else if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<float>(qxGetLE32(p));
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<double>(qxGetLE64(p));
    else if constexpr (std::is_same_v<T, long double>) {
        // The type is larger than the 10 stored bytes, so the copy leaves its padding alone;
        // starting from zero keeps those bytes defined.
        long double value = 0;
        std::memcpy(&value, p, 10);
        return value;
    } else if constexpr (sizeof(T) == 4)
        return T(qxGetLE32(p));
    else
        return T(qxGetLE64(p));
}

// The counterpart of load: the same order of cases, so that a float or double is written as its
// bit pattern and not rounded to an integer first.
template <class T>
void store(void* aField, T aValue) {
    // The target is addressed by bytes and needs no alignment. For long double exactly 10 bytes
    // are written, so a neighbouring field right behind an Extended field is not touched.
    auto* p = static_cast<uint8_t*>(aField);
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

// Bytes of a field image: 10 for Extended.
template <class T>
constexpr int32_t kImageSize = std::is_same_v<T, long double> ? 10 : int32_t(sizeof(T));

// Used where source and target share one stored form, or where the target takes the raw image. It
// cannot fail, and it writes Size bytes only: in a longer byte array the bytes behind the image
// keep their contents. Source and target must not overlap, as memcpy requires.
template <int32_t Size>
uint32_t copyBytes(const void*, const void* aSource, void* aTarget) {
    std::memcpy(aTarget, aSource, size_t(Size));
    return 0;
}

// Calls aPick with a value of the C++ type of an integer target, or gives
// nullptr for a target that is not an integer.
template <class F>
TCode forIntegerTarget(TqxFieldType aTarget, F aPick) {
    // The value passed to aPick is only a carrier for its type: callers take decltype of it to
    // choose a template instance. AutoInc and RecRev share the unsigned 32-bit form of Word32, so
    // a new integer type has to be added here to be reachable from any numeric source.
    switch (aTarget) {
    case qxtByte:
        return aPick(uint8_t());
    case qxtInt8:
        return aPick(int8_t());
    case qxtWord16:
        return aPick(uint16_t());
    case qxtInt16:
        return aPick(int16_t());
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        return aPick(uint32_t());
    case qxtInt32:
        return aPick(int32_t());
    case qxtInt64:
        return aPick(int64_t());
    default:
        return nullptr;
    }
}

// The same type dispatch as forIntegerTarget, for Single, Double and Extended; any other target
// gives nullptr.
template <class F>
TCode forFloatTarget(TqxFieldType aTarget, F aPick) {
    switch (aTarget) {
    case qxtSingle:
        return aPick(float());
    case qxtDouble:
        return aPick(double());
    case qxtExtended:
        return aPick((long double)0);
    default:
        return nullptr;
    }
}

// Char and WideChar are left out on purpose of the size test below: they take a single character
// through their own routines, and their Units are not looked at.
bool isStringTarget(TqxFieldType aType) {
    return aType == qxtShortString || aType == qxtNullString || aType == qxtWideString;
}

// Text targets of no characters get no routine: they cannot hold a digit.
bool isEmptyTextTarget(const TqxFieldDescriptor& aTarget) {
    return isStringTarget(aTarget.Type()) && aTarget.Units() <= 0;
}

// The text routine of a string target type, as a template argument.
template <template <TqxFieldType> class R>
TCode forStringTarget(TqxFieldType aTarget) {
    switch (aTarget) {
    case qxtShortString:
        return &R<qxtShortString>::Run;
    case qxtNullString:
        return &R<qxtNullString>::Run;
    case qxtWideString:
        return &R<qxtWideString>::Run;
    default:
        return nullptr;
    }
}

// Rounds to the nearest integer, ties to even (the default rounding mode;
// rint rather than nearbyint, which saves and restores the floating-point
// state on every call).
inline long double roundEven(long double aValue) {
    // 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The result follows the thread's current rounding
    // mode, so this holds only while that mode is the default.
    return std::rint(aValue);
}

// Whole within 1E-16, whatever the source type: the fractional part (towards
// zero) is at most 1E-16. Every long double of 2^63 or more is whole.
inline bool isWhole(long double aValue) {
    // The negated comparison also catches NaN, which then counts as not whole, while an infinity
    // counts as whole; callers test ranges separately. It also keeps the cast to int64_t below
    // within range, since every value reaching it is smaller than 2^63 in magnitude.
    if (!(std::fabs(aValue) < 9223372036854775808.0L))
        return !std::isnan(aValue);
    // The cast cuts towards zero, so 3 + 5E-17 is whole, but a value just below 3 has a fraction
    // of nearly 1 and is not. From 1024 upwards neighbouring long doubles are more than 1E-16
    // apart, so there the value must be exactly whole.
    return std::fabs(aValue - (long double)(int64_t)aValue) <= 1E-16L;
}

// The currency form's value v = s / 10,000 rounded to a whole number, ties to
// even.
inline int64_t currencyRounded(int64_t aUnits) {
    // Division and remainder both cut towards zero, so the remainder has the sign of aUnits. For
    // 25000 (2.5) this gives 2 and 5000, and the even 2 stays; for 35000 it gives 3 and 5000, and
    // the odd 3 becomes 4.
    int64_t whole = aUnits / 10000;
    const int64_t rest = aUnits % 10000;
    const int64_t magnitude = rest < 0 ? -rest : rest;
    // The direction comes from aUnits and not from whole, because whole is 0 for values between -1
    // and 1: -6000 has whole 0 and must still go to -1.
    if (magnitude > 5000 || (magnitude == 5000 && whole % 2 != 0))
        whole += aUnits < 0 ? -1 : 1;
    return whole;
}

// ---- Integer sources ------------------------------------------------------------------

template <class S, class T>
constexpr bool
    kCovers = std::cmp_less_equal(std::numeric_limits<T>::min(), std::numeric_limits<S>::min()) &&
              std::cmp_greater_equal(std::numeric_limits<T>::max(), std::numeric_limits<S>::max());

// Chosen by pickIntToInt only when kCovers holds, that is, when every value of S fits T, as from
// uint8_t to int16_t. That is why it has no range test.
template <class S, class T>
uint32_t intCopy(const void*, const void* aSource, void* aTarget) {
    store<T>(aTarget, T(load<S>(aSource)));
    return 0;
}

// For pairs where some value of S does not fit T. A strict mapping refuses such a value; a lenient
// one stores the nearest end of T, so for a uint8_t target -5 becomes 0 and 300 becomes 255.
template <class S, class T, bool Lenient>
uint32_t intToInt(const void*, const void* aSource, void* aTarget) {
    const S value = load<S>(aSource);
    // in_range and cmp_less compare the mathematical values. A plain comparison of mixed
    // signedness could turn -1 into a large unsigned number and take the wrong branch.
    if (std::in_range<T>(value)) {
        store<T>(aTarget, T(value));
        return 0;
    }
    if (!Lenient)
        return kFail;
    store<T>(aTarget, std::cmp_less(value, 0) ? std::numeric_limits<T>::min()
                                              : std::numeric_limits<T>::max());
    return 0;
}

// Returns nullptr when the target is not an integer type, which the caller takes as "no mapping".
// The range check is left out at compile time where S can never exceed T.
template <class S, bool Lenient>
TCode pickIntToInt(TqxFieldType aTarget) {
    return forIntegerTarget(aTarget, [](auto aTag) -> TCode {
        using T = decltype(aTag);
        // kCovers is a compile-time constant, so just one of the two routines is instantiated for
        // each pair.
        if constexpr (kCovers<S, T>)
            return &intCopy<S, T>;
        else
            return &intToInt<S, T, Lenient>;
    });
}

// 0 is False and 1 is True in both modes. Any other number, such as 5 or -1, is True when lenient
// and an error when strict.
template <class S, bool Lenient>
uint32_t intToBoolean(const void*, const void* aSource, void* aTarget) {
    const S value = load<S>(aSource);
    if (value == 0)
        store<uint8_t>(aTarget, 0);
    else if (Lenient || value == 1)
        store<uint8_t>(aTarget, kTrue);
    else
        return kFail;
    return 0;
}

// Needs no range check, since even the largest Int64, about 9.2E18, lies well inside the range of
// Single. Digits beyond the precision of F are rounded off without an error, also in a strict
// mapping.
template <class S, class F>
uint32_t intToFloat(const void*, const void* aSource, void* aTarget) {
    store<F>(aTarget, F(load<S>(aSource)));
    return 0;
}

// The stored form is the value times 10,000, so 12 becomes 120000. For sources of up to 32 bits
// the product is at most 4294967295 x 10,000, about 4.3E13, and cannot overflow int64_t.
template <class S>
uint32_t intToCurrency(const void*, const void* aSource, void* aTarget) {
    store<int64_t>(aTarget, int64_t(load<S>(aSource)) * 10000);
    return 0;
}

// Int64 holds values the currency form cannot.
template <bool Lenient>
uint32_t int64ToCurrency(const void*, const void* aSource, void* aTarget) {
    int64_t value = load<int64_t>(aSource);
    // The test comes before the multiplication, because the product of a large Int64 and 10,000
    // would overflow. A lenient value beyond the limit is clamped as a whole number, so its four
    // decimal places are always 0.
    if (value > qxCurrencyWholeLimit || value < -qxCurrencyWholeLimit) {
        if (!Lenient)
            return kFail;
        value = value < 0 ? -qxCurrencyWholeLimit : qxCurrencyWholeLimit;
    }
    store<int64_t>(aTarget, value * 10000);
    return 0;
}

// The first character of the value's decimal text.
template <class S>
char16_t firstCharOfInteger(S aValue) {
    // The sign is the first character of a negative number. Returning here also means that the
    // conversion to unsigned below sees no negative value.
    if (std::cmp_less(aValue, 0))
        return u'-';
    uint64_t magnitude = uint64_t(aValue);
    // 4711 goes to 471, 47 and 4, which gives the character '4'; 0 skips the loop and gives '0'.
    while (magnitude >= 10)
        magnitude /= 10;
    return char16_t(u'0' + magnitude);
}

// One character can hold a whole number from 0 to 9 only. A strict mapping refuses the rest, while
// a lenient one keeps the first character of the text: 12 gives '1' and -7 gives '-'.
template <class S, bool Lenient, bool Wide>
uint32_t intToChar(const void*, const void* aSource, void* aTarget) {
    const S value = load<S>(aSource);
    char16_t character;
    if (std::cmp_greater_equal(value, 0) && std::cmp_less_equal(value, 9))
        character = char16_t(u'0' + int(value));
    else if (Lenient)
        character = firstCharOfInteger(value);
    else
        return kFail;
    // A whole number has no decimal separator in its text, so 0 is passed for both forms of it.
    qxStoreNumberChar(Wide ? qxtWideChar : qxtChar, character, 0, 0, aTarget);
    return 0;
}

// The BCD's digits for these sources always fit when the target has this
// many integer digits: the value x 10,000 is stored directly.
template <class S>
constexpr int32_t kBcdDirectDigits = std::is_same_v<S, int64_t> ? 1000
                                     : sizeof(S) == 1           ? 3
                                     : sizeof(S) == 2           ? 5
                                                                : 10;

// The length of the longest text of the source type (its probe value's).
template <class S>
constexpr int32_t kProbeLength = std::is_same_v<S, int8_t>     ? 4
                                 : std::is_same_v<S, int16_t>  ? 6
                                 : std::is_same_v<S, int32_t>  ? 11
                                 : std::is_same_v<S, int64_t>  ? 20
                                 : std::is_same_v<S, uint8_t>  ? 3
                                 : std::is_same_v<S, uint16_t> ? 5
                                                               : 10;

// Entry i is 10 to the power i. 10^19 is the last power that fits uint64_t, so an index must stay
// within 0 to 19; intToBcd checks this before each use.
inline constexpr uint64_t kPowersOf10[] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000,
                                           10000000000000000,
                                           100000000000000000,
                                           1000000000000000000,
                                           10000000000000000000u};

// A whole number into BCD: only integer digits can be lost (the BCD's
// integer digits, at most 16, or the currency form's range), so the digits
// are fitted arithmetically; the same as qxFitBcd on the value's digits.
template <class C, class S, bool Lenient>
uint32_t intToBcd(const void* aSelf, const void* aSource, void* aTarget) {
    const auto& self = *static_cast<const C*>(aSelf);
    const int64_t value = int64_t(load<S>(aSource));
    // Negating after the conversion to unsigned is defined for every value. -value would overflow
    // for the smallest Int64, whose magnitude 2^63 fits only the unsigned type.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    const int integerDigits = self.TargetUnits() - self.TargetDecPl();
    // With 20 or more integer digits nothing can be lost, because a magnitude of at most 2^63 has
    // 19 digits; the test also keeps the index inside the table.
    if (integerDigits < 20) {
        // With 6 units and 2 decimals there are 4 integer digits and the limit is 10000: 123456 is
        // refused when strict and becomes 3456 when lenient. With no integer digits the limit is
        // 1, so only 0 passes unchanged and every other lenient value becomes 0.
        const uint64_t limit = kPowersOf10[integerDigits < 0 ? 0 : integerDigits];
        if (magnitude >= limit) {
            if (!Lenient)
                return kFail;
            magnitude %= limit; // the lowest integer digits are kept
        }
    }
    int64_t units;
    // Still possible after the digit test, when the target has enough integer digits but the value
    // times 10,000 would leave the range of the form.
    if (magnitude > uint64_t(qxCurrencyWholeLimit)) {
        if (!Lenient)
            return kFail;
        // Clamped to the form's end and cut to the scale.
        const int64_t step = int64_t(kPowersOf10[4 - std::clamp(self.TargetDecPl(), 0, 4)]);
        // With 2 decimals the step is 10^(4 - 2) = 100, so the last two of the four stored decimal
        // places are 0. With 4 or more decimals the step is 1 and the limit is stored whole.
        units = qxCurrencyLimit - qxCurrencyLimit % step;
    } else {
        units = int64_t(magnitude) * 10000;
    }
    // The digits were fitted without the sign, so positive and negative values are cut and clamped
    // alike; the sign is put back here.
    store<int64_t>(aTarget, value < 0 ? -units : units);
    return 0;
}

// The outer struct fixes everything but the string type, so that the inner To has the single
// template parameter that forStringTarget expects.
template <class C, class S, bool Check>
struct IntToText {
    template <TqxFieldType Type>
    struct To {
        static uint32_t Run(const void* aSelf, const void* aSource, void* aTarget) {
            const auto& self = *static_cast<const C*>(aSelf);
            char16_t text[qxNumberTextRoom];
            // Every source type, including the unsigned 32-bit one, fits int64_t, so one
            // formatting function serves them all.
            const int length = qxFormatInteger(int64_t(load<S>(aSource)), text);
            return qxStoreNumberText(Type, self.TargetUnits(), Check, text, length, 0, 0, aTarget);
        }
    };
};

// Create's choice for the targets that get an instance.
template <class C, class S>
void bindIntegerInstance(const C& aSelf, TqxFieldType aTarget, bool aLenient,
                         TqxMappingMethod& aMapper) {
    // Called from the mapper's constructor. If no routine fits, both Code and Data are set to
    // nullptr, and the resolving function then sees an unassigned mapper and drops the instance.
    TCode code = nullptr;
    switch (aTarget) {
    case qxtChar:
        code = aLenient ? &intToChar<S, true, false> : &intToChar<S, false, false>;
        break;
    case qxtWideChar:
        code = aLenient ? &intToChar<S, true, true> : &intToChar<S, false, true>;
        break;
    case qxtBCD:
        // Where the target has room for the longest value of S, no digit can be lost and a plain
        // multiplication is enough. An Int16 has at most 5 digits, so a target with 7 units and 2
        // decimals takes this path and one with 6 units does not.
        if (aSelf.TargetUnits() - aSelf.TargetDecPl() >= kBcdDirectDigits<S>)
            code = &intToCurrency<S>;
        else
            code = aLenient ? &intToBcd<C, S, true> : &intToBcd<C, S, false>;
        break;
    default:
        // The plain routine where no text of the source type can be longer.
        if (aLenient || kProbeLength<S> <= aSelf.TargetUnits())
            code = forStringTarget<IntToText<C, S, false>::template To>(aTarget);
        else
            code = forStringTarget<IntToText<C, S, true>::template To>(aTarget);
        break;
    }
    aMapper.Code = code;
    // Data holds the address of the instance, which the routine casts back to C. The instance must
    // therefore not be copied or moved in place of the original while the mapping is in use.
    aMapper.Data = code != nullptr ? &aSelf : nullptr;
}

// A nullptr result does not by itself mean failure. Targets that need no instance also return
// nullptr, but with Code and Data set, so the caller has to look at aMapper to tell the two apart.
template <class C, class S>
std::unique_ptr<TqxBaseFieldMapper> resolveInteger(TqxFieldDescriptor& aTargetField,
                                                   const TqxFieldMapperDescriptor* aMapperDesc,
                                                   TqxMappingMethod& aMapper) {
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    const TqxFieldType target = aTargetField.Type();
    TCode code = nullptr;
    switch (target) {
    case qxtBoolean:
        code = lenient ? &intToBoolean<S, true> : &intToBoolean<S, false>;
        break;
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
        code = forFloatTarget(target,
                              [](auto aTag) -> TCode { return &intToFloat<S, decltype(aTag)>; });
        break;
    case qxtCurrency:
        // Only Int64 can exceed the Currency range, so only it gets a routine with a limit test
        // and a lenient variant.
        if constexpr (std::is_same_v<S, int64_t>)
            code = lenient ? &int64ToCurrency<true> : &int64ToCurrency<false>;
        else
            code = &intToCurrency<S>;
        break;
    case qxtByteArray:
        // A byte array takes the raw stored image and not a number or text, so it must hold all of
        // it: 4 bytes for Int32, for example. A shorter one gets no mapping, even when lenient.
        if (aTargetField.Length() < kImageSize<S>)
            return nullptr;
        code = &copyBytes<kImageSize<S>>;
        break;
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBCD: {
        if (isEmptyTextTarget(aTargetField))
            return nullptr;
        // The constructor fills aMapper through bindIntegerInstance. Ownership then passes to the
        // caller; moving the unique_ptr leaves the object where it is, so Data stays valid.
        auto instance = std::make_unique<C>(aTargetField, aMapperDesc, aMapper);
        if (!aMapper.Assigned())
            return nullptr;
        return instance;
    }
    default:
        // Also reached by target types that no case names; they get nullptr from forIntegerTarget
        // and end as "no mapping".
        code = lenient ? pickIntToInt<S, true>(target) : pickIntToInt<S, false>(target);
        break;
    }
    if (code == nullptr)
        return nullptr;
    aMapper.Code = code;
    // The routines chosen above have an unnamed first parameter, so the class object only fills
    // the Data slot and no instance has to be kept.
    aMapper.Data = &C::StaticClass();
    return nullptr;
}

// ---- Boolean sources ------------------------------------------------------------------

// b as stored, as unsigned, as signed, and the magnitude of b read as signed.
uint32_t boolAsIs(const void*, const void* aSource, void* aTarget) {
    store<uint8_t>(aTarget, load<uint8_t>(aSource));
    return 0;
}

// Used for Int16 and Int32 targets: the stored True of 0xFF becomes 255.
template <class T>
uint32_t boolUnsigned(const void*, const void* aSource, void* aTarget) {
    store<T>(aTarget, T(load<uint8_t>(aSource)));
    return 0;
}

// Used for Int64 and the floating-point targets: 0xFF is read as -1 and stored as -1.
template <class T>
uint32_t boolSigned(const void*, const void* aSource, void* aTarget) {
    store<T>(aTarget, T(load<int8_t>(aSource)));
    return 0;
}

// Used for the unsigned 16-bit and 32-bit targets: 0xFF is read as -1 and stored as 1.
template <class T>
uint32_t boolMagnitude(const void*, const void* aSource, void* aTarget) {
    // Held as int, because the magnitude of the byte 0x80 is 128 and does not fit int8_t.
    const int value = load<int8_t>(aSource);
    store<T>(aTarget, T(value < 0 ? -value : value));
    return 0;
}

// Serves Currency and BCD targets. True, read as the signed -1, is stored as -10000, which stands
// for -1 in that form.
uint32_t boolToCurrency(const void*, const void* aSource, void* aTarget) {
    store<int64_t>(aTarget, int64_t(load<int8_t>(aSource)) * 10000);
    return 0;
}

// Unlike the plain copy to Byte, this normalises: any byte other than 0 becomes 0xFF. Only the
// first byte of the array is written, and ResolveMapping has made sure that there is one.
uint32_t boolToByteArray(const void*, const void* aSource, void* aTarget) {
    store<uint8_t>(aTarget, load<uint8_t>(aSource) != 0 ? kTrue : 0);
    return 0;
}

// Any stored byte other than 0 gives '1', not just 0xFF.
template <TqxFieldType Type>
uint32_t boolToText(const void*, const void* aSource, void* aTarget) {
    const char16_t digit = load<uint8_t>(aSource) != 0 ? u'1' : u'0';
    if constexpr (Type == qxtChar || Type == qxtWideChar)
        qxStoreNumberChar(Type, digit, 0, 0, aTarget);
    else
        qxStoreNumberText(Type, 1, false, &digit, 1, 0, 0, aTarget);
    return 0;
}

// ---- Floating-point sources -----------------------------------------------------------

// The tolerance of a source type's comparisons with 0 and 1.
template <class F>
constexpr long double kTolerance = std::is_same_v<F, float>    ? 1E-4L
                                   : std::is_same_v<F, double> ? 1E-12L
                                                               : 1E-16L;

// For a Single source 0.00005 counts as 0 and 0.99995 as 1. Anything else, such as 0.5, is True
// when lenient and an error when strict. NaN meets neither tolerance and is treated like such a
// value.
template <class F, bool Lenient>
uint32_t floatToBoolean(const void*, const void* aSource, void* aTarget) {
    const long double value = load<F>(aSource);
    if (std::fabs(value) <= kTolerance<F>)
        store<uint8_t>(aTarget, 0);
    else if (Lenient || std::fabs(value - 1) <= kTolerance<F>)
        store<uint8_t>(aTarget, kTrue);
    else
        return kFail;
    return 0;
}

template <class F, class T, bool Lenient>
uint32_t floatToInt(const void*, const void* aSource, void* aTarget) {
    const long double value = load<F>(aSource);
    // The limits are compared as long double, whose 64-bit significand holds the ends of every
    // integer type exactly, including 2^63 - 1. In double that value would round up to 2^63 and
    // let an unfit number through.
    constexpr long double low = std::numeric_limits<T>::min();
    constexpr long double high = std::numeric_limits<T>::max();
    // Must come before the range tests: NaN fails every comparison, so the lenient path would fall
    // through to the conversion, which is undefined for it. NaN is an error in both modes.
    if (std::isnan(value))
        return kFail;
    if (Lenient) {
        if (value < low)
            store<T>(aTarget, std::numeric_limits<T>::min());
        else if (value > high)
            store<T>(aTarget, std::numeric_limits<T>::max());
        else
            store<T>(aTarget, T(roundEven(value)));
        return 0;
    }
    // Strict accepts only whole numbers in range, with the tolerance of isWhole. The rounding
    // afterwards merely removes a remainder of at most 1E-16.
    if (value < low || value > high || !isWhole(value))
        return kFail;
    store<T>(aTarget, T(roundEven(value)));
    return 0;
}

// A wider (or the same) floating-point type holds every value exactly.
template <class F, class T>
uint32_t floatWiden(const void*, const void* aSource, void* aTarget) {
    store<T>(aTarget, T(load<F>(aSource)));
    return 0;
}

// Strict and lenient differ only at the ends of the range. Lost precision is not an error in
// either mode, so a Double 0.1 is simply rounded to the nearest Single.
template <class F, class T, bool Lenient>
uint32_t floatNarrow(const void*, const void* aSource, void* aTarget) {
    const long double value = load<F>(aSource);
    const long double magnitude = std::fabs(value);
    constexpr long double largest = std::numeric_limits<T>::max();
    constexpr long double smallest = std::numeric_limits<T>::denorm_min();
    // An infinity is larger than every finite value and lands here too. NaN fails this test and
    // the next one and is stored as NaN.
    if (magnitude > largest) {
        if (!Lenient)
            return kFail;
        // The largest value with the source's sign.
        store<T>(aTarget, T(std::copysign(largest, value)));
        return 0;
    }
    // A number other than 0 must not silently vanish in a strict mapping: 1E-50 is below the
    // smallest Single of about 1.4E-45 and is refused, while a lenient mapping stores 0.
    if (!Lenient && value != 0 && magnitude < smallest)
        return kFail;
    store<T>(aTarget, T(value));
    return 0;
}

template <class F, bool Lenient>
uint32_t floatToCurrency(const void*, const void* aSource, void* aTarget) {
    // In extended precision: a double times 10,000 is exact there.
    const long double product = load<F>(aSource) * 10000.0L;
    // 2^63 - 1, which long double holds exactly, so every product that passes the test below can
    // be converted to int64_t.
    constexpr long double limit = 9223372036854775807.0L;
    if (std::isnan(product))
        return kFail;
    int64_t units;
    // Infinities take this branch as well and are clamped by their sign when lenient.
    if (product < -limit || product > limit) {
        if (!Lenient)
            return kFail;
        units = product < 0 ? -qxCurrencyLimit : qxCurrencyLimit;
    } else {
        // 1.25 gives 12500 and passes. 0.03125 gives 312.5, which strict refuses and lenient
        // rounds to the even 312.
        if (!Lenient && !isWhole(product))
            return kFail;
        units = int64_t(roundEven(product));
    }
    store<int64_t>(aTarget, units);
    return 0;
}

// Days since 1899-12-30 (the fraction the time of day, counted away from
// zero before that day) to day number x 86,400,000 + milliseconds.
uint32_t doubleToDateTime(const void*, const void* aSource, void* aTarget) {
    const double milliseconds = std::round(load<double>(aSource) * 86400000.0);
    // Written as a negated comparison so that NaN is refused too. The bound keeps the conversion
    // to int64_t below within range.
    if (!(std::fabs(milliseconds) < 9.0e18))
        return kFail;
    const int64_t msecs = int64_t(milliseconds);
    // The division cuts towards zero, which matches a time of day counted away from zero. 1.5 is
    // 129600000 ms, so day 693595 and 43200000 ms; -1.25 is -108000000 ms, so day 693593 and
    // 21600000 ms (6:00).
    const int64_t day = 693594 + msecs / 86400000;
    // The day is computed in 64 bits and checked here, since the bound on the milliseconds alone
    // allows day numbers beyond 32 bits.
    if (day < INT32_MIN || day > INT32_MAX)
        return kFail;
    const int64_t time = (msecs < 0 ? -msecs : msecs) % 86400000;
    store<double>(aTarget, double(day) * 86400000.0 + double(time));
    return 0;
}

template <class C, class F, bool Lenient, bool Wide>
uint32_t floatToChar(const void* aSelf, const void* aSource, void* aTarget) {
    const auto& self = *static_cast<const C*>(aSelf);
    const long double value = load<F>(aSource);
    char16_t character;
    // Unlike floatToInt this uses no tolerance: the value must be exactly a whole number from 0 to
    // 9. NaN fails the comparisons, so a strict mapping refuses it.
    if (value >= 0 && value <= 9 && value == std::trunc(value)) {
        character = char16_t(u'0' + int(value));
    } else if (Lenient) {
        // Lenient keeps the first character of the formatted text, so 12.5 gives '1' and a
        // negative number its sign.
        char16_t text[qxNumberTextRoom];
        qxFormatFloat(value, self.DecimalSeparator(), text);
        character = text[0];
    } else {
        return kFail;
    }
    qxStoreNumberChar(Wide ? qxtWideChar : qxtChar, character, self.DecimalSeparator(),
                      self.AnsiDecimalSeparator(), aTarget);
    return 0;
}

template <class C, class F, bool Lenient>
uint32_t floatToBcd(const void* aSelf, const void* aSource, void* aTarget) {
    const auto& self = *static_cast<const C*>(aSelf);
    // Through the 15 significant digits of the value as a Double; a value
    // with an exponent is the number it stands for.
    TqxDecimalDigits digits;
    // A value without usable digits is an error here even when lenient; leniency only affects how
    // the digits are fitted below.
    if (!qxDigitsOfFloat((long double)(double)load<F>(aSource), digits))
        return kFail;
    int64_t units;
    // Whatever error qxFitBcd reports is passed on unchanged, and the target is written only after
    // a result of 0.
    if (const uint32_t result =
            qxFitBcd(digits, self.TargetUnits(), self.TargetDecPl(), Lenient, units))
        return result;
    store<int64_t>(aTarget, units);
    return 0;
}

// The same two-level form as IntToText, with the separators of the target's locale added, since
// this text can have a fraction.
template <class C, class F, bool Check>
struct FloatToText {
    template <TqxFieldType Type>
    struct To {
        static uint32_t Run(const void* aSelf, const void* aSource, void* aTarget) {
            const auto& self = *static_cast<const C*>(aSelf);
            char16_t text[qxNumberTextRoom];
            const int length = qxFormatFloat(load<F>(aSource), self.DecimalSeparator(), text);
            return qxStoreNumberText(Type, self.TargetUnits(), Check, text, length,
                                     self.DecimalSeparator(), self.AnsiDecimalSeparator(), aTarget);
        }
    };
};

// Runs in the constructor, after the members are set. Unlike the integer version it has no short
// cut for wide BCD targets, because a fraction may have to be cut whatever the number of integer
// digits.
template <class C, class F>
void bindFloatInstance(const C& aSelf, TqxFieldType aTarget, bool aLenient,
                       TqxMappingMethod& aMapper) {
    TCode code = nullptr;
    switch (aTarget) {
    case qxtChar:
        code = aLenient ? &floatToChar<C, F, true, false> : &floatToChar<C, F, false, false>;
        break;
    case qxtWideChar:
        code = aLenient ? &floatToChar<C, F, true, true> : &floatToChar<C, F, false, true>;
        break;
    case qxtBCD:
        code = aLenient ? &floatToBcd<C, F, true> : &floatToBcd<C, F, false>;
        break;
    default:
        // The text probe (the most negative value) is not the longest text a
        // floating-point value has (0.333333333333333 is longer than
        // -1.7E308), so a strict mapping always checks the length.
        code = aLenient ? forStringTarget<FloatToText<C, F, false>::template To>(aTarget)
                        : forStringTarget<FloatToText<C, F, true>::template To>(aTarget);
        break;
    }
    aMapper.Code = code;
    aMapper.Data = code != nullptr ? &aSelf : nullptr;
}

// Follows the same contract as resolveInteger: an instance comes back only for character, string
// and BCD targets, and aMapper tells whether a mapping was found.
template <class C, class F>
std::unique_ptr<TqxBaseFieldMapper> resolveFloat(TqxFieldDescriptor& aTargetField,
                                                 const TqxFieldMapperDescriptor* aMapperDesc,
                                                 TqxMappingMethod& aMapper) {
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    const TqxFieldType target = aTargetField.Type();
    TCode code = nullptr;
    switch (target) {
    case qxtBoolean:
        code = lenient ? &floatToBoolean<F, true> : &floatToBoolean<F, false>;
        break;
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
        code = forFloatTarget(target, [lenient](auto aTag) -> TCode {
            using T = decltype(aTag);
            // The same type is copied as bytes, so every bit pattern is kept, NaN included.
            // Otherwise the C++ sizes decide between the exact and the checked conversion.
            if constexpr (std::is_same_v<F, T>)
                return &copyBytes<kImageSize<F>>;
            else if constexpr (sizeof(T) > sizeof(F))
                return &floatWiden<F, T>;
            else
                return lenient ? &floatNarrow<F, T, true> : &floatNarrow<F, T, false>;
        });
        break;
    case qxtCurrency:
        code = lenient ? &floatToCurrency<F, true> : &floatToCurrency<F, false>;
        break;
    case qxtDateTime:
        // Only a Double source has a date form here. For Single and Extended code stays nullptr,
        // so the pair ends as "no mapping".
        if constexpr (std::is_same_v<F, double>)
            code = &doubleToDateTime;
        break;
    case qxtByteArray:
        if (aTargetField.Length() < kImageSize<F>)
            return nullptr;
        code = &copyBytes<kImageSize<F>>;
        break;
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBCD: {
        if (isEmptyTextTarget(aTargetField))
            return nullptr;
        auto instance = std::make_unique<C>(aTargetField, aMapperDesc, aMapper);
        if (!aMapper.Assigned())
            return nullptr;
        return instance;
    }
    default:
        code = forIntegerTarget(target, [lenient](auto aTag) -> TCode {
            using T = decltype(aTag);
            return lenient ? &floatToInt<F, T, true> : &floatToInt<F, T, false>;
        });
        break;
    }
    if (code == nullptr)
        return nullptr;
    aMapper.Code = code;
    aMapper.Data = &C::StaticClass();
    return nullptr;
}

// ---- Currency and BCD sources ---------------------------------------------------------

template <class T, bool Lenient>
uint32_t currencyToInt(const void*, const void* aSource, void* aTarget) {
    const int64_t units = load<int64_t>(aSource);
    // Int64 is left out because its limits times 10,000 would overflow, and because any stored
    // value divided by 10,000 fits Int64 anyway.
    if constexpr (!std::is_same_v<T, int64_t>) {
        constexpr int64_t low = int64_t(std::numeric_limits<T>::min()) * 10000;
        constexpr int64_t high = int64_t(std::numeric_limits<T>::max()) * 10000;
        // The limits are compared in scaled units before rounding. For Byte the upper one is
        // 2550000, so 255.4 (2554000) is already out of range: refused when strict, 255 when
        // lenient.
        if (units < low || units > high) {
            if (!Lenient)
                return kFail;
            store<T>(aTarget,
                     units < low ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
            return 0;
        }
    }
    // A remainder means decimal places, which strict does not drop. Lenient rounds ties to even,
    // so 2.5 becomes 2 and 3.5 becomes 4.
    if (!Lenient && units % 10000 != 0)
        return kFail;
    store<T>(aTarget, T(currencyRounded(units)));
    return 0;
}

template <bool Lenient>
uint32_t currencyToBoolean(const void*, const void* aSource, void* aTarget) {
    const int64_t units = load<int64_t>(aSource);
    // The form is exact, so no tolerance is needed: 1 is precisely 10000 units, and 1.0001 (10001)
    // is refused by a strict mapping.
    if (units == 0)
        store<uint8_t>(aTarget, 0);
    else if (Lenient || units == 10000)
        store<uint8_t>(aTarget, kTrue);
    else
        return kFail;
    return 0;
}

template <class T>
uint32_t currencyToFloat(const void*, const void* aSource, void* aTarget) {
    // long double holds every int64_t exactly, so the division starts from the exact units and
    // precision is lost only in the quotient and in the final conversion to T.
    store<T>(aTarget, T((long double)load<int64_t>(aSource) / 10000.0L));
    return 0;
}

template <bool Lenient, bool Wide>
uint32_t currencyToChar(const void* aSelf, const void* aSource, void* aTarget) {
    const auto& self = *static_cast<const TqxCurrencyMapper*>(aSelf);
    const int64_t units = load<int64_t>(aSource);
    char16_t character;
    // The whole numbers 0 to 9 are the multiples of 10000 from 0 to 90000: 70000 gives '7', while
    // 75000 is refused when strict.
    if (units >= 0 && units <= 90000 && units % 10000 == 0) {
        character = char16_t(u'0' + units / 10000);
    } else if (Lenient) {
        char16_t text[qxNumberTextRoom];
        qxFormatCurrency(units, self.DecimalSeparator(), text);
        character = text[0];
    } else {
        return kFail;
    }
    qxStoreNumberChar(Wide ? qxtWideChar : qxtChar, character, self.DecimalSeparator(),
                      self.AnsiDecimalSeparator(), aTarget);
    return 0;
}

// Takes the decimal digits directly from the scaled integer, with no detour through a
// floating-point type, and lets qxFitBcd apply the target's units and decimals.
template <bool Lenient>
uint32_t currencyToBcd(const void* aSelf, const void* aSource, void* aTarget) {
    const auto& self = *static_cast<const TqxCurrencyMapper*>(aSelf);
    TqxDecimalDigits digits;
    qxDigitsOfCurrency(load<int64_t>(aSource), digits);
    int64_t units;
    if (const uint32_t result =
            qxFitBcd(digits, self.TargetUnits(), self.TargetDecPl(), Lenient, units))
        return result;
    store<int64_t>(aTarget, units);
    return 0;
}

// The same two-level form as IntToText. Check is true for strict mappings, where text longer than
// the target has to be detected.
template <bool Check>
struct CurrencyToText {
    template <TqxFieldType Type>
    struct To {
        static uint32_t Run(const void* aSelf, const void* aSource, void* aTarget) {
            const auto& self = *static_cast<const TqxCurrencyMapper*>(aSelf);
            char16_t text[qxNumberTextRoom];
            const int length =
                qxFormatCurrency(load<int64_t>(aSource), self.DecimalSeparator(), text);
            return qxStoreNumberText(Type, self.TargetUnits(), Check, text, length,
                                     self.DecimalSeparator(), self.AnsiDecimalSeparator(), aTarget);
        }
    };
};

// ---- Instances ------------------------------------------------------------------------

// The format settings of the target field's locale; 2048 (the system default
// locale) without one.
const TqxFormatSettings& targetFormatSettings(TqxFieldDescriptor& aTargetField) {
    const TqxLocaleDescriptor* locale = aTargetField.UsedLocaleDescriptor();
    // A locale descriptor whose Locale() is 0 is treated like a missing one. The constructors keep
    // the address of the settings returned below, so those settings must outlive the mapper
    // instances.
    const uint32_t id = locale != nullptr && locale->Locale() != 0 ? locale->Locale() : 2048;
    return qxFormatSettingsForLocale(id);
}

// The decimal separator as one byte of the system code page.
char ansiSeparatorOf(char16_t aSeparator) {
    const std::string bytes = qxWideStringToString(std::u16string(1, aSeparator), 0);
    // The narrow routines have room for one byte, so a separator that the code page turns into no
    // byte or several is replaced by '?'.
    return bytes.size() == 1 ? bytes[0] : '?';
}

// Lets one class serve several source types that share a stored form, such as Word32, AutoInc and
// RecRev.
bool hasSourceType(const TqxFieldDescriptor& aField, std::initializer_list<TqxFieldType> aTypes) {
    for (TqxFieldType type : aTypes)
        if (aField.Type() == type)
            return true;
    return false;
}

} // namespace

// ---- TqxBooleanMapper -----------------------------------------------------------------

std::unique_ptr<TqxBaseFieldMapper>
TqxBooleanMapper::ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor*,
                                 TqxFieldDescriptor& aTargetField, TqxAbstractCursor*,
                                 const TqxFieldMapperDescriptor*, TqxMappingMethod& aMapper) {
    // A target of no length is refused for every type, because each routine writes at least one
    // byte. The mapper descriptor is ignored: no Boolean conversion can fail, so strict and
    // lenient would not differ.
    if (aSourceField.Type() != qxtBoolean || aTargetField.Length() <= 0 ||
        isEmptyTextTarget(aTargetField))
        return nullptr;
    TCode code = nullptr;
    switch (aTargetField.Type()) {
    case qxtBoolean:
    case qxtByte:
    case qxtInt8:
        code = &boolAsIs;
        break;
    case qxtInt16:
        code = &boolUnsigned<int16_t>;
        break;
    case qxtInt32:
        code = &boolUnsigned<int32_t>;
        break;
    case qxtInt64:
        code = &boolSigned<int64_t>;
        break;
    case qxtWord16:
        code = &boolMagnitude<uint16_t>;
        break;
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        code = &boolMagnitude<uint32_t>;
        break;
    case qxtSingle:
        code = &boolSigned<float>;
        break;
    case qxtDouble:
        code = &boolSigned<double>;
        break;
    case qxtExtended:
        code = &boolSigned<long double>;
        break;
    case qxtCurrency:
    case qxtBCD:
        code = &boolToCurrency;
        break;
    case qxtByteArray:
        code = &boolToByteArray;
        break;
    case qxtChar:
        code = &boolToText<qxtChar>;
        break;
    case qxtWideChar:
        code = &boolToText<qxtWideChar>;
        break;
    case qxtShortString:
        code = &boolToText<qxtShortString>;
        break;
    case qxtNullString:
        code = &boolToText<qxtNullString>;
        break;
    case qxtWideString:
        code = &boolToText<qxtWideString>;
        break;
    default:
        return nullptr;
    }
    aMapper.Code = code;
    // No Boolean routine needs target data, so this class never returns an instance; the result is
    // found in aMapper alone.
    aMapper.Data = &StaticClass();
    return nullptr;
}

// ---- The integer classes --------------------------------------------------------------

#define QX_INTEGER_MAPPER(Class, Prefix, Value, ...)                                               \
    std::unique_ptr<TqxBaseFieldMapper> Class::ResolveMapping(                                     \
        TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,    \
        TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc,                           \
        TqxMappingMethod& aMapper) {                                                               \
        if (!hasSourceType(aSourceField, {__VA_ARGS__}))                                           \
            return nullptr;                                                                        \
        return resolveInteger<Class, Value>(aTargetField, aMapperDesc, aMapper);                   \
    }                                                                                              \
    Class::Class(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,    \
                 TqxMappingMethod& aMapper)                                                        \
        : Prefix##TargetLength(aTargetField.Length()), Prefix##TargetUnits(aTargetField.Units()),  \
          Prefix##TargetDecPl(aTargetField.Decimals()) {                                           \
        bindIntegerInstance<Class, Value>(*this, aTargetField.Type(),                              \
                                          qxIsLenientMapping(aMapperDesc), aMapper);               \
    }

// The C++ type given here must match the stored form of the listed source types, since load reads
// exactly that many bytes. In the generated constructors the sizes are initialised before the body
// runs, which matters because bindIntegerInstance reads TargetUnits() and TargetDecPl() of the
// object under construction.
QX_INTEGER_MAPPER(TqxInt8Mapper, i8m, int8_t, qxtInt8)
QX_INTEGER_MAPPER(TqxInt16Mapper, i16m, int16_t, qxtInt16)
QX_INTEGER_MAPPER(TqxInt32Mapper, i32m, int32_t, qxtInt32)
QX_INTEGER_MAPPER(TqxInt64Mapper, i64m, int64_t, qxtInt64)
QX_INTEGER_MAPPER(TqxByte8Mapper, b8m, uint8_t, qxtByte)
QX_INTEGER_MAPPER(TqxWord16Mapper, w16m, uint16_t, qxtWord16)
QX_INTEGER_MAPPER(TqxWord32Mapper, w32m, uint32_t, qxtWord32, qxtAutoInc, qxtRecRev)

#undef QX_INTEGER_MAPPER

// ---- The floating-point classes -------------------------------------------------------

#define QX_FLOAT_MAPPER(Class, Prefix, Value, SourceType)                                          \
    std::unique_ptr<TqxBaseFieldMapper> Class::ResolveMapping(                                     \
        TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,    \
        TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc,                           \
        TqxMappingMethod& aMapper) {                                                               \
        if (aSourceField.Type() != SourceType)                                                     \
            return nullptr;                                                                        \
        return resolveFloat<Class, Value>(aTargetField, aMapperDesc, aMapper);                     \
    }                                                                                              \
    Class::Class(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,    \
                 TqxMappingMethod& aMapper)                                                        \
        : Prefix##FormatSettings(&targetFormatSettings(aTargetField)),                             \
          Prefix##TargetLength(aTargetField.Length()), Prefix##TargetUnits(aTargetField.Units()),  \
          Prefix##TargetDecPl(aTargetField.Decimals()),                                            \
          ansiSeparator_(ansiSeparatorOf(Prefix##FormatSettings->DecimalSeparator)) {              \
        bindFloatInstance<Class, Value>(*this, aTargetField.Type(),                                \
                                        qxIsLenientMapping(aMapperDesc), aMapper);                 \
    }

QX_FLOAT_MAPPER(TqxSingleMapper, sm, float, qxtSingle)
QX_FLOAT_MAPPER(TqxDoubleMapper, dm, double, qxtDouble)
QX_FLOAT_MAPPER(TqxExtendedMapper, em, long double, qxtExtended)

#undef QX_FLOAT_MAPPER

// ---- TqxCurrencyMapper ----------------------------------------------------------------

std::unique_ptr<TqxBaseFieldMapper> TqxCurrencyMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
    TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    // Currency and BCD sources share one stored form, a 64-bit integer holding the value times
    // 10,000, so one class reads both.
    if (!hasSourceType(aSourceField, {qxtCurrency, qxtBCD}))
        return nullptr;
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    const TqxFieldType target = aTargetField.Type();
    TCode code = nullptr;
    switch (target) {
    case qxtBoolean:
        code = lenient ? &currencyToBoolean<true> : &currencyToBoolean<false>;
        break;
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
        code = forFloatTarget(target,
                              [](auto aTag) -> TCode { return &currencyToFloat<decltype(aTag)>; });
        break;
    case qxtCurrency:
        // Also used for a BCD source, whose 8-byte image is already a valid Currency value.
        code = &copyBytes<8>;
        break;
    case qxtByteArray:
        if (aTargetField.Length() < 8)
            return nullptr;
        code = &copyBytes<8>;
        break;
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBCD: {
        if (isEmptyTextTarget(aTargetField))
            return nullptr;
        // As in resolveInteger, the constructor binds the routine and the caller becomes the owner
        // of the instance that Data points to.
        auto instance = std::make_unique<TqxCurrencyMapper>(aTargetField, aMapperDesc, aMapper);
        if (!aMapper.Assigned())
            return nullptr;
        return instance;
    }
    default:
        code = forIntegerTarget(target, [lenient](auto aTag) -> TCode {
            using T = decltype(aTag);
            return lenient ? &currencyToInt<T, true> : &currencyToInt<T, false>;
        });
        break;
    }
    if (code == nullptr)
        return nullptr;
    aMapper.Code = code;
    aMapper.Data = &StaticClass();
    return nullptr;
}

// ansiSeparator_ is computed from cmFormatSettings, and members are initialised in the order of
// their declaration, so the class has to declare cmFormatSettings first.
TqxCurrencyMapper::TqxCurrencyMapper(TqxFieldDescriptor& aTargetField,
                                     const TqxFieldMapperDescriptor* aMapperDesc,
                                     TqxMappingMethod& aMapper)
    : cmFormatSettings(&targetFormatSettings(aTargetField)), cmTargetLength(aTargetField.Length()),
      cmTargetUnits(aTargetField.Units()), cmTargetDecPl(aTargetField.Decimals()),
      ansiSeparator_(ansiSeparatorOf(cmFormatSettings->DecimalSeparator)) {
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    TCode code = nullptr;
    switch (aTargetField.Type()) {
    case qxtChar:
        code = lenient ? &currencyToChar<true, false> : &currencyToChar<false, false>;
        break;
    case qxtWideChar:
        code = lenient ? &currencyToChar<true, true> : &currencyToChar<false, true>;
        break;
    case qxtBCD:
        // A target of 20 units takes the image unchanged, so its decimals are not applied. Any
        // other size goes through qxFitBcd, which can refuse a value.
        if (cmTargetUnits == 20)
            code = &copyBytes<8>;
        else
            code = lenient ? &currencyToBcd<true> : &currencyToBcd<false>;
        break;
    default:
        // As for floating-point sources: the probe text is not the longest.
        code = lenient ? forStringTarget<CurrencyToText<false>::To>(aTargetField.Type())
                       : forStringTarget<CurrencyToText<true>::To>(aTargetField.Type());
        break;
    }
    aMapper.Code = code;
    // The instance itself is the Data that currencyToChar, currencyToBcd and CurrencyToText cast
    // back; copyBytes ignores it.
    aMapper.Data = code != nullptr ? this : nullptr;
}

// ---- Registration ---------------------------------------------------------------------

namespace {

// The 21 numeric targets every class of this unit serves.
constexpr TqxFieldType kNumericTargets[] = {
    qxtBoolean,  qxtChar,      qxtWideChar,    qxtByte,       qxtWord16,     qxtWord32, qxtInt8,
    qxtInt16,    qxtInt32,     qxtInt64,       qxtAutoInc,    qxtSingle,     qxtDouble, qxtExtended,
    qxtCurrency, qxtByteArray, qxtShortString, qxtNullString, qxtWideString, qxtRecRev, qxtBCD,
};

// Holds a function and not the class object, so StaticClass() is called when the mappers are
// registered or unregistered and not while this table is initialised.
struct TSourceClass {
    TqxFieldType source;
    const TqxBaseFieldMapperClass& (*cls)();
};

// TqxWord32Mapper stands here three times and TqxCurrencyMapper twice, once for each source type
// they read. A source type added to a ResolveMapping also needs an entry here to be registered.
const TSourceClass kSources[] = {
    {qxtBoolean, &TqxBooleanMapper::StaticClass},   {qxtByte, &TqxByte8Mapper::StaticClass},
    {qxtWord16, &TqxWord16Mapper::StaticClass},     {qxtWord32, &TqxWord32Mapper::StaticClass},
    {qxtInt8, &TqxInt8Mapper::StaticClass},         {qxtInt16, &TqxInt16Mapper::StaticClass},
    {qxtInt32, &TqxInt32Mapper::StaticClass},       {qxtInt64, &TqxInt64Mapper::StaticClass},
    {qxtAutoInc, &TqxWord32Mapper::StaticClass},    {qxtSingle, &TqxSingleMapper::StaticClass},
    {qxtDouble, &TqxDoubleMapper::StaticClass},     {qxtExtended, &TqxExtendedMapper::StaticClass},
    {qxtCurrency, &TqxCurrencyMapper::StaticClass}, {qxtRecRev, &TqxWord32Mapper::StaticClass},
    {qxtBCD, &TqxCurrencyMapper::StaticClass},
};

} // namespace

// Registers 15 sources x 21 targets plus one pair, 316 in all. A registered pair can still be
// refused for a particular field when ResolveMapping looks at its size, for example a byte array
// that is too short.
void qxRegisterScalarFieldMappers() {
    for (const TSourceClass& entry : kSources)
        for (TqxFieldType target : kNumericTargets)
            TqxBaseFieldMapper::RegisterMapper(entry.cls(), entry.source, target);
    // Kept out of the table of common targets because only the Double class can produce a
    // DateTime.
    TqxBaseFieldMapper::RegisterMapper(TqxDoubleMapper::StaticClass(), qxtDouble, qxtDateTime);
}

// Works by class, not by pair, so the DateTime entry needs no line of its own. Classes listed for
// several sources are passed more than once, so UnregisterMapper has to accept a class it has
// already removed.
void qxUnregisterScalarFieldMappers() {
    for (const TSourceClass& entry : kSources)
        TqxBaseFieldMapper::UnregisterMapper(entry.cls());
}

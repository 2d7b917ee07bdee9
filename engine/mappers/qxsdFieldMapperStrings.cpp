/*
 * Converts text and single-character field values into the string, number, boolean and byte-array
 * types of a target field. Each ResolveMapping checks the two field types and leaves a function
 * pointer and a data pointer in the TqxMappingMethod; the function then turns one source value
 * into one target value. What can be settled beforehand, such as strictness, trimming and the need
 * for a code-page change, picks a template instance at that time, while lengths, code pages and
 * error names stay in the mapper's TqxTextFacts, which the routines read through the data pointer.
 * Routines return 0 or an error code for a value that does not fit, and conversion failures in the
 * string pairs are raised. The registration functions at the end tie the mapper classes to their
 * source and target types.
 */
#include "engine/mappers/qxsdFieldMapperStrings.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/memory/qxllStackBuffer.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperText.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"

namespace {

using TTextCode = TqxMappingMethod::TCode;
// The routines return this rather than raise it when a value does not fit or is not an accepted
// character; 0 means the value was stored.
constexpr uint32_t kTextFail = qxeInvalidFieldTransformation;
// The byte stored for a true boolean; false is stored as 0.
constexpr uint8_t kTextTrue = 0xFF;
// Text of up to this many code units stays on the stack.
using TWideBuffer = TqxStackBuffer<char16_t, 512>;

// The pointer must have been stored as a TqxTextMapper pointer before it became a void pointer,
// because the cast back does no adjustment from a derived class. Routines that call this cannot
// run with the class object as their data.
const TqxTextFacts& factsOf(const void* aSelf) {
    return static_cast<const TqxTextMapper*>(aSelf)->Facts();
}

// Converts to the TqxTextMapper base before the pointer loses its type, which is the form factsOf
// casts back to. The method then refers to the mapper itself, so the mapper must live as long as
// the method is in use.
void bind(const TqxTextMapper& aSelf, TTextCode aCode, TqxMappingMethod& aMapper) {
    aMapper.Code = aCode;
    aMapper.Data = aCode != nullptr ? static_cast<const TqxTextMapper*>(&aSelf) : nullptr;
}

// Source bytes with a code page (0: the system's) into UTF-16; a failure
// raises with the routine's action text.
size_t decodeOrRaise(const TqxTextFacts& aFacts, uint16_t aCodePage, const uint8_t* aBytes,
                     size_t aCount, char16_t* aWide, size_t aRoom, const char16_t* aRoutine) {
    size_t written = 0;
    // Too little room raises just like a bad byte, so callers must give enough: two code units for
    // each source byte, or four for a single character.
    if (qxCodePageToWide(aCodePage, aBytes, aCount, aWide, aRoom, written) != qxcrDone)
        qxRaiseTextConversionError(aFacts.className, aRoutine, u"MultiByteToWideChar");
    return written;
}

// Only qxcrFailed raises. Any other result goes back to the caller, which takes everything except
// qxcrDone to mean that the text does not fit in aRoom bytes and then fails, cuts or empties the
// target according to its mode.
TqxCodePageResult encodeOrRaise(const TqxTextFacts& aFacts, const char16_t* aText, size_t aCount,
                                uint8_t* aOut, size_t aRoom, size_t& aWritten) {
    const TqxCodePageResult result =
        qxWideToCodePage(aFacts.targetCodePage, aText, aCount, aOut, aRoom, aWritten);
    if (result == qxcrFailed)
        qxRaiseTextConversionError(aFacts.className, aFacts.routine, u"WideCharToMultiByte");
    return result;
}

// ---- The four ANSI pairs ----------------------------------------------------------------

template <bool Check, bool Trim>
uint32_t ansiBytePath(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    size_t count = 0;
    const uint8_t* bytes =
        qxAnsiTextOf(f.sourceType, static_cast<const uint8_t*>(aSource), f.sourceLength, count);
    const size_t units = size_t(f.targetUnits);
    // The order of trimming and cutting differs by mode. Strict trims first, so trailing blanks
    // alone never cause a failure: "ab" and three blanks trims to 2 bytes and passes a target of
    // 4. Lenient cuts first and trims what is left: "ab  cd" cut to 4 is "ab" and two blanks,
    // which ends as "ab".
    if (Check) {
        if (Trim)
            count = qxTrimBytes(bytes, count);
        if (count > units)
            return kTextFail;
    } else {
        count = std::min(count, units);
        if (Trim)
            count = qxTrimBytes(bytes, count);
    }
    qxStoreAnsiText(f.targetType, static_cast<uint8_t*>(aTarget), bytes, count);
    return 0;
}

// Used when the bytes cannot simply be copied: the text goes to UTF-16 in the source code page and
// from there into the target's. Trimming and the length rule are left to qxStoreWideIntoAnsi,
// because the final byte count is known only after the second conversion.
template <bool Check, bool Trim>
uint32_t ansiConversionPath(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    auto* target = static_cast<uint8_t*>(aTarget);
    size_t count = 0;
    const uint8_t* bytes =
        qxAnsiTextOf(f.sourceType, static_cast<const uint8_t*>(aSource), f.sourceLength, count);
    // An empty value needs no conversion, but the target must still be ended so that it does not
    // keep its earlier text.
    if (count == 0) {
        qxEndAnsiText(f.targetType, target, 0);
        return 0;
    }
    // A byte never gives more than two code units.
    TWideBuffer wide(2 * count);
    const size_t units =
        decodeOrRaise(f, f.sourceCodePage, bytes, count, wide.data(), wide.size(), f.routine);
    return qxStoreWideIntoAnsi(f, wide.data(), units, Check, Trim, target);
}

// Needs only the second half of the conversion path, since the source is already UTF-16. The
// length limit is applied to the encoded bytes inside qxStoreWideIntoAnsi.
template <bool Check, bool Trim>
uint32_t wideToAnsi(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const auto* source = static_cast<const uint8_t*>(aSource);
    auto* target = static_cast<uint8_t*>(aTarget);
    const size_t count = qxWideStringCount(source, f.sourceLength);
    if (count == 0) {
        qxEndAnsiText(f.targetType, target, 0);
        return 0;
    }
    // The source is a plain byte address holding little-endian units, so they are read into a
    // char16_t buffer before the encoder gets them.
    TWideBuffer wide(count);
    qxReadWideUnits(source, count, wide.data());
    return qxStoreWideIntoAnsi(f, wide.data(), count, Check, Trim, target);
}

// Decodes first and measures afterwards, because the number of code units cannot be told from the
// byte count: six bytes of a double-byte code page may be three units and fit a target of four.
template <bool Check, bool Trim>
uint32_t ansiToWide(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    auto* target = static_cast<uint8_t*>(aTarget);
    size_t count = 0;
    const uint8_t* bytes =
        qxAnsiTextOf(f.sourceType, static_cast<const uint8_t*>(aSource), f.sourceLength, count);
    // Trimming works on the source bytes, so a value of blanks only becomes empty here and is
    // stored without a conversion.
    if (Trim)
        count = qxTrimBytes(bytes, count);
    if (count == 0) {
        qxStoreWideText(target, nullptr, 0);
        return 0;
    }
    TWideBuffer wide(2 * count);
    size_t units =
        decodeOrRaise(f, f.sourceCodePage, bytes, count, wide.data(), wide.size(), f.routine);
    // Strict stores an empty text before it returns the error, unlike wideToWide, which leaves the
    // target untouched. Lenient keeps the first targetUnits code units.
    if (units > size_t(f.targetUnits)) {
        if (Check) {
            qxStoreWideText(target, nullptr, 0);
            return kTextFail;
        }
        units = size_t(f.targetUnits);
    }
    qxStoreWideText(target, wide.data(), units);
    return 0;
}

// No code page is involved, so the units are copied as bytes and nothing here raises a conversion
// error. The count comes from qxWideStringCount, which is given the source length as its bound.
template <bool Check, bool Trim>
uint32_t wideToWide(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const auto* source = static_cast<const uint8_t*>(aSource);
    auto* target = static_cast<uint8_t*>(aTarget);
    size_t count = qxWideStringCount(source, f.sourceLength);
    // Changes the captured count in place, so calling it before or after the length step decides
    // whether blanks count toward the limit. Units are read through qxGetLE16 because the source
    // is only a byte address.
    auto trim = [&] {
        while (count > 0 && qxGetLE16(source + 2 * (count - 1)) == u' ')
            --count;
    };
    const size_t units = size_t(f.targetUnits);
    // Same order as in ansiBytePath: strict trims and then tests the length, lenient cuts and then
    // trims. A strict failure returns before anything is written.
    if (Check) {
        if (Trim)
            trim();
        if (count > units)
            return kTextFail;
    } else {
        count = std::min(count, units);
        if (Trim)
            trim();
    }
    // The count is at most targetUnits here, and the closing zero comes on top of it, so the
    // target needs room for targetUnits + 1 units. Five units take bytes 0 to 9 and the zero goes
    // to bytes 10 and 11.
    std::memmove(target, source, 2 * count);
    qxPutLE16(target + 2 * count, 0);
    return 0;
}

// A function template cannot be passed as a template argument, but a class template can. Each of
// these wrappers therefore carries the address of one routine so that pick can choose among its
// four instances.
template <bool Check, bool Trim>
struct AnsiBytePath {
    static constexpr TTextCode code = &ansiBytePath<Check, Trim>;
};
template <bool Check, bool Trim>
struct AnsiConversionPath {
    static constexpr TTextCode code = &ansiConversionPath<Check, Trim>;
};
template <bool Check, bool Trim>
struct WideToAnsi {
    static constexpr TTextCode code = &wideToAnsi<Check, Trim>;
};
template <bool Check, bool Trim>
struct AnsiToWide {
    static constexpr TTextCode code = &ansiToWide<Check, Trim>;
};
template <bool Check, bool Trim>
struct WideToWide {
    static constexpr TTextCode code = &wideToWide<Check, Trim>;
};

// Turns two run-time flags into one of the four compiled instances, so the routines do not test
// strictness or trimming through the facts for each value. Every branch gives a real address,
// never null.
template <template <bool, bool> class R>
TTextCode pick(bool aCheck, bool aTrim) {
    if (aCheck)
        return aTrim ? R<true, true>::code : R<true, false>::code;
    return aTrim ? R<false, true>::code : R<false, false>::code;
}

// Facts common to every string pair.
void fillFacts(TqxTextFacts& aFacts, const char16_t* aClassName, TqxFieldDescriptor& aSourceField,
               TqxFieldDescriptor& aTargetField) {
    // Leaves both code pages and the routine name alone. The constructors set those they need
    // afterwards, and must do so before chooseAnsiPair reads the code pages.
    aFacts.className = aClassName;
    aFacts.sourceType = aSourceField.Type();
    aFacts.targetType = aTargetField.Type();
    aFacts.sourceLength = aSourceField.Length();
    aFacts.targetLength = aTargetField.Length();
    aFacts.targetUnits = qxTextUnits(aTargetField.Type(), aTargetField.Length());
    aFacts.targetDecPl = aTargetField.Decimals();
}

// The four ANSI pairs: the path, then the routine.
TTextCode chooseAnsiPair(TqxTextFacts& aFacts, TqxFieldDescriptor& aSourceField,
                     TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                     const char16_t* aLenientName, const char16_t* aStrictName) {
    // Both code pages must already be in the facts. Zero is tested first, so the multi-byte query
    // is made only for a code page with a number.
    const bool multiByteTarget =
        aFacts.targetCodePage != 0 && qxIsMultiByteFieldCodePage(aFacts.targetCodePage);
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    const bool trim = qxTrimsBlanks(aSourceField, aTargetField);
    const bool shorter = aFacts.targetLength < aFacts.sourceLength;
    // With two different known code pages the text has to be converted. With the same multi-byte
    // page on both sides, conversion is still needed if the target is shorter, since a cut by
    // bytes could split a character. From 20 to 10 bytes in one double-byte page goes through
    // UTF-16; from 10 to 20 is copied as bytes.
    const bool conversion =
        aFacts.sourceCodePage != 0 && aFacts.targetCodePage != 0 &&
        (aFacts.sourceCodePage != aFacts.targetCodePage || (multiByteTarget && shorter));
    if (conversion) {
        // The name serves only the text of a raised conversion error, so the byte path below
        // leaves it unset.
        aFacts.routine = lenient ? aLenientName : aStrictName;
        return pick<AnsiConversionPath>(!lenient, trim);
    }
    // Where every value fits, the one cutting routine serves both actions.
    return pick<AnsiBytePath>(!lenient && shorter, trim);
}

// The two types whose text is bytes in a code page, as opposed to WideString with its UTF-16
// units.
bool isAnsiText(TqxFieldType aType) {
    return aType == qxtShortString || aType == qxtNullString;
}

// Text targets that cannot hold one character get no routine.
bool holdsACharacter(const TqxFieldDescriptor& aTarget) {
    // Text types are measured in units they can hold, because part of their length may go to a
    // length byte or a closing zero; other types are measured by their plain length.
    switch (aTarget.Type()) {
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        return qxTextUnits(aTarget.Type(), aTarget.Length()) >= 1;
    default:
        return aTarget.Length() >= 1;
    }
}

template <class C>
std::unique_ptr<TqxBaseFieldMapper>
created(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
        const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField) {
    // The constructor fills aMapper as a side effect, and its data pointer usually refers to the
    // new instance. The caller must therefore keep the returned object for as long as it uses the
    // method.
    auto instance = std::make_unique<C>(aSourceField, aMapper, aMapperDesc, aTargetField);
    // Without a routine the instance has no purpose; it is destroyed on return and the pair counts
    // as not mapped.
    if (!aMapper.Assigned())
        return nullptr;
    return instance;
}

} // namespace

// UTF-16 text into the ShortString or NullString target in its code page:
// strict, the whole text or 10002 with an empty target; lenient, the
// character-boundary cut.
uint32_t qxStoreWideIntoAnsi(const TqxTextFacts& aFacts, const char16_t* aText, size_t aCount,
                           bool aCheck, bool aTrim, uint8_t* aTarget) {
    // Called by both the code-page conversion path and the WideString path. The encoder writes
    // straight into the target's text area, so each return has to go through qxEndAnsiText to make
    // the length or closing zero match what was kept.
    const TqxFieldType type = aFacts.targetType;
    const size_t units = size_t(aFacts.targetUnits);
    uint8_t* out = qxAnsiTextStart(type, aTarget);
    // Lenient limits the text to as many code units as the target has bytes, which also bounds the
    // work below. Cutting comes before trimming: "ab cd" into three bytes becomes "ab" and a
    // blank, then "ab". Strict skips the cut, so its trim sees the whole text.
    if (!aCheck)
        aCount = std::min(aCount, units);
    if (aTrim)
        aCount = qxTrimUnits(aText, aCount);
    if (aCount == 0) {
        qxEndAnsiText(type, aTarget, 0);
        return 0;
    }
    size_t written = 0;
    // The whole remaining text is tried first; the search further down runs only when that does
    // not fit in lenient mode.
    if (encodeOrRaise(aFacts, aText, aCount, out, units, written) == qxcrDone) {
        qxEndAnsiText(type, aTarget, written);
        return 0;
    }
    // The failed attempt may have left bytes in the target, so strict ends it as empty before
    // reporting the error.
    if (aCheck) {
        qxEndAnsiText(type, aTarget, 0);
        return kTextFail;
    }
    // The most code units whose characters fit: fewer units never need more
    // bytes, so the count is searched by halves.
    size_t fits = 0;
    // The loop keeps two bounds: fits units are known to fit, starting with none, and fails units
    // are known not to, starting with the count just tried. Take four characters of two bytes each
    // for a target of 4 bytes: 4 units fail, 2 fit, 3 fail, and the loop stops with fits at 2.
    size_t fails = aCount;
    while (fails - fits > 1) {
        const size_t middle = fits + (fails - fits) / 2;
        if (encodeOrRaise(aFacts, aText, middle, out, units, written) == qxcrDone)
            fits = middle;
        else
            fails = middle;
    }
    // The last attempt may have been one that failed, so neither the target bytes nor written can
    // be relied on. Encoding the chosen count once more restores both; if not even one unit fits,
    // the result is an empty text.
    written = 0;
    if (fits > 0)
        encodeOrRaise(aFacts, aText, fits, out, units, written);
    qxEndAnsiText(type, aTarget, written);
    return 0;
}


// ---- The string pairs ---------------------------------------------------------------------

#define QX_ANSI_PAIR(Class, Prefix, SourceKind, TargetKind, LenientName, StrictName)               \
    std::unique_ptr<TqxBaseFieldMapper> Class::ResolveMapping(                                     \
        TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,    \
        TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc,                           \
        TqxMappingMethod& aMapper) {                                                               \
        if (aSourceField.Type() != SourceKind || aTargetField.Type() != TargetKind ||              \
            !holdsACharacter(aTargetField))                                                        \
            return nullptr;                                                                        \
        return created<Class>(aSourceField, aMapper, aMapperDesc, aTargetField);                   \
    }                                                                                              \
    Class::Class(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,                      \
                 const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField)    \
        : Prefix##TargetLength(aTargetField.Length()),                                             \
          Prefix##SourceCodepage(qxFieldCodePage(aSourceField)),                                   \
          Prefix##TargetCodepage(qxFieldCodePage(aTargetField)) {                                  \
        fillFacts(facts_, u"" #Class, aSourceField, aTargetField);                                 \
        facts_.sourceCodePage = Prefix##SourceCodepage;                                            \
        facts_.targetCodePage = Prefix##TargetCodepage;                                            \
        bind(*this,                                                                                \
             chooseAnsiPair(facts_, aSourceField, aTargetField, aMapperDesc, LenientName,          \
                            StrictName),                                                           \
             aMapper);                                                                             \
    }

// Each use defines the ResolveMapping and the constructor of one class. The prefix is joined to
// the member names, so sts gives stsTargetLength. The constructor puts the code pages into the
// facts before it calls chooseAnsiPair, which depends on them, and binds the result last.
QX_ANSI_PAIR(TqxShortStringToShortStringMapper, sts, qxtShortString, qxtShortString,
             u"ToShortStringConvert", u"ToShortStringConvertCheck")
QX_ANSI_PAIR(TqxShortStringToNullStringMapper, stn, qxtShortString, qxtNullString,
             u"ToNullStringConvertCheck", u"ToNullStringConvertCheck")
QX_ANSI_PAIR(TqxNullStringToNullStringMapper, ntn, qxtNullString, qxtNullString,
             u"ToNullStringConvertCheck", u"ToNullStringConvertCheck")
QX_ANSI_PAIR(TqxNullStringToShortStringMapper, nts, qxtNullString, qxtShortString,
             u"ToShortStringConvertCheck", u"ToShortStringConvertCheck")

#undef QX_ANSI_PAIR

std::unique_ptr<TqxBaseFieldMapper> TqxWideStringToAnsiStringMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
    TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    // One class serves both byte-text targets; the constructor tells them apart only for the
    // routine name, while the storing routines go by targetType.
    if (aSourceField.Type() != qxtWideString || !isAnsiText(aTargetField.Type()) ||
        !holdsACharacter(aTargetField))
        return nullptr;
    return created<TqxWideStringToAnsiStringMapper>(aSourceField, aMapper, aMapperDesc,
                                                    aTargetField);
}

TqxWideStringToAnsiStringMapper::TqxWideStringToAnsiStringMapper(
    TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
    const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField)
    : wtaTargetLength(aTargetField.Length()), wtaTargetCodepage(qxFieldCodePage(aTargetField)) {
    fillFacts(facts_, u"TqxWideStringToAnsiStringMapper", aSourceField, aTargetField);
    facts_.targetCodePage = wtaTargetCodepage;
    // Asking at this point brings out an unusable code page when the mapping is set up instead of
    // at the first value. The answer itself is not needed, because this pair always goes through
    // the encoder.
    if (wtaTargetCodepage != 0)
        qxIsMultiByteFieldCodePage(wtaTargetCodepage); // a code page that cannot be had raises
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    const bool shortTarget = aTargetField.Type() == qxtShortString;
    facts_.routine = shortTarget
                         ? (lenient ? u"ToShortStringConvert" : u"ToShortStringConvertCheck")
                         : (lenient ? u"ToNullStringConvert" : u"ToNullStringConvertCheck");
    // The strict check stays on even when the target is not shorter, unlike in the ANSI pairs. One
    // code unit can take more than one byte, so the field lengths do not prove that a value fits.
    bind(*this, pick<WideToAnsi>(!lenient, qxTrimsBlanks(aSourceField, aTargetField)), aMapper);
}

std::unique_ptr<TqxBaseFieldMapper> TqxAnsiStringToWideStringMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
    TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    // The mirror of the WideString to ANSI class: both byte-text types are accepted as the source
    // and only WideString as the target.
    if (!isAnsiText(aSourceField.Type()) || aTargetField.Type() != qxtWideString ||
        !holdsACharacter(aTargetField))
        return nullptr;
    return created<TqxAnsiStringToWideStringMapper>(aSourceField, aMapper, aMapperDesc,
                                                    aTargetField);
}

TqxAnsiStringToWideStringMapper::TqxAnsiStringToWideStringMapper(
    TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
    const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField)
    : atwTargetLength(aTargetField.Length()), atwSourceCodepage(qxFieldCodePage(aSourceField)) {
    fillFacts(facts_, u"TqxAnsiStringToWideStringMapper", aSourceField, aTargetField);
    facts_.sourceCodePage = atwSourceCodepage;
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    // The source type decides the name used in a raised decoding error. The decoding itself does
    // not differ, since qxAnsiTextOf gets the type and finds the text.
    const bool shortSource = aSourceField.Type() == qxtShortString;
    facts_.routine = shortSource
                         ? (lenient ? u"FromShortStringConvert" : u"FromShortStringConvertCheck")
                         : (lenient ? u"FromNullStringConvert" : u"FromNullStringConvertCheck");
    // Strict always keeps its check here as well, because the count of code units is known only
    // after decoding.
    bind(*this, pick<AnsiToWide>(!lenient, qxTrimsBlanks(aSourceField, aTargetField)), aMapper);
}

std::unique_ptr<TqxBaseFieldMapper> TqxWideStringToWideStringMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
    TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    if (aSourceField.Type() != qxtWideString || aTargetField.Type() != qxtWideString ||
        !holdsACharacter(aTargetField))
        return nullptr;
    // Even where every value fits (TL >= SL) the routine needs the source's
    // length, so that a value without its zero is never read past the field.
    return created<TqxWideStringToWideStringMapper>(aSourceField, aMapper, aMapperDesc,
                                                    aTargetField);
}

TqxWideStringToWideStringMapper::TqxWideStringToWideStringMapper(
    TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
    const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField)
    : wtwTargetLength(aTargetField.Length()), wtwTargetUnits(aTargetField.Units()) {
    fillFacts(facts_, u"TqxWideStringToWideStringMapper", aSourceField, aTargetField);
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    // Both lengths are in the same kind of unit, so a target that is at least as long holds any
    // value. The cutting routine then serves strict mapping too, as its cut has nothing to remove.
    const bool shorter = wtwTargetLength < aSourceField.Length();
    bind(*this, pick<WideToWide>(!lenient && shorter, qxTrimsBlanks(aSourceField, aTargetField)),
         aMapper);
}

// ---- Characters ---------------------------------------------------------------------------

namespace {

// Stores by size, with the floating types tested by type ahead of the integers of equal size,
// since an integer cast would change 7.0f into the integer 7 instead of keeping its bits. Extended
// values write 10 bytes, the x87 format without the padding a long double may carry in memory.
template <class T>
void storeNumber(void* aTarget, T aValue) {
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

// The character of a Char (one byte) or WideChar (one code unit) source.
template <bool Wide>
uint32_t characterOf(const void* aSource) {
    const auto* p = static_cast<const uint8_t*>(aSource);
    return Wide ? qxGetLE16(p) : p[0];
}

// A one-character number: a decimal digit gives its value, anything else
// reads as 0; the currency form is the value x 10,000.
template <bool Wide, class T, bool Currency, bool Lenient>
uint32_t characterToNumber(const void*, const void* aSource, void* aTarget) {
    const uint32_t c = characterOf<Wide>(aSource);
    const bool digit = c >= '0' && c <= '9';
    // Strict returns before the store, so the target keeps its earlier value.
    if (!Lenient && !digit)
        return kTextFail;
    const int32_t value = digit ? int32_t(c - '0') : 0;
    // Currency is a 64-bit integer with four implied decimals: '7' is stored as 70000, while a
    // plain integer target gets 7.
    if constexpr (Currency)
        storeNumber<int64_t>(aTarget, int64_t(value) * 10000);
    else
        storeNumber<T>(aTarget, T(value));
    return 0;
}

// Currency and BCD share the scaled 64-bit form, and AutoInc and RecRev are written as unsigned
// 32-bit numbers. Null for any other type makes ResolveMapping leave the method unset.
template <bool Wide, bool Lenient>
TTextCode pickCharacterToNumber(TqxFieldType aTarget) {
    switch (aTarget) {
    case qxtByte:
        return &characterToNumber<Wide, uint8_t, false, Lenient>;
    case qxtInt8:
        return &characterToNumber<Wide, int8_t, false, Lenient>;
    case qxtWord16:
        return &characterToNumber<Wide, uint16_t, false, Lenient>;
    case qxtInt16:
        return &characterToNumber<Wide, int16_t, false, Lenient>;
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        return &characterToNumber<Wide, uint32_t, false, Lenient>;
    case qxtInt32:
        return &characterToNumber<Wide, int32_t, false, Lenient>;
    case qxtInt64:
        return &characterToNumber<Wide, int64_t, false, Lenient>;
    case qxtSingle:
        return &characterToNumber<Wide, float, false, Lenient>;
    case qxtDouble:
        return &characterToNumber<Wide, double, false, Lenient>;
    case qxtExtended:
        return &characterToNumber<Wide, long double, false, Lenient>;
    case qxtCurrency:
    case qxtBCD:
        return &characterToNumber<Wide, int64_t, true, Lenient>;
    default:
        return nullptr;
    }
}

// Only the capital letters count. '0', 'F' and 'N' are false in both modes; lenient takes
// everything else as true, while strict accepts just '1', 'T' and 'Y' and returns the error for
// the rest with the target unwritten.
template <bool Lenient>
uint32_t charToBoolean(const void*, const void* aSource, void* aTarget) {
    const uint8_t c = *static_cast<const uint8_t*>(aSource);
    uint8_t value;
    if (c == '0' || c == 'F' || c == 'N')
        value = 0;
    else if (Lenient || c == '1' || c == 'T' || c == 'Y')
        value = kTextTrue;
    else
        return kTextFail;
    *static_cast<uint8_t*>(aTarget) = value;
    return 0;
}

// The rule differs from the one-byte form, as letters have no meaning here. Lenient takes '1' to
// '9' as true and everything else as false, so 'T' gives false; strict accepts only '0' and '1'.
template <bool Lenient>
uint32_t wideCharToBoolean(const void*, const void* aSource, void* aTarget) {
    const uint32_t c = characterOf<true>(aSource);
    uint8_t value;
    if (Lenient)
        value = c >= '1' && c <= '9' ? kTextTrue : 0;
    else if (c == '0')
        value = 0;
    else if (c == '1')
        value = kTextTrue;
    else
        return kTextFail;
    *static_cast<uint8_t*>(aTarget) = value;
    return 0;
}

// Needs no facts and ignores its first argument, so it can run with the class object as data. It
// serves Char to Char without a code-page change as well as byte arrays.
uint32_t copyByte(const void*, const void* aSource, void* aTarget) {
    *static_cast<uint8_t*>(aTarget) = *static_cast<const uint8_t*>(aSource);
    return 0;
}

// Copies the unit in its stored byte order, so no little-endian conversion is needed for either a
// WideChar or a byte-array target. Bytes of a longer array beyond the second are not touched.
uint32_t copyTwoBytes(const void*, const void* aSource, void* aTarget) {
    std::memcpy(aTarget, aSource, 2);
    return 0;
}

// A code unit into a one-byte array: its first (low) byte only.
uint32_t wideCharToOneByte(const void*, const void* aSource, void* aTarget) {
    return copyByte(nullptr, aSource, aTarget);
}

// Writes four bytes, the unit and the closing zero. holdsACharacter has already refused a target
// without room for one character.
uint32_t wideCharToWideString(const void*, const void* aSource, void* aTarget) {
    std::memcpy(aTarget, aSource, 2);
    qxPutLE16(static_cast<uint8_t*>(aTarget) + 2, 0);
    return 0;
}

// Char into Char across code pages: exactly one byte or 10002.
uint32_t charConvertToChar(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const uint8_t b = *static_cast<const uint8_t*>(aSource);
    // The zero character is the same in both code pages and is stored without asking the
    // converter.
    if (b == 0) {
        *static_cast<uint8_t*>(aTarget) = 0;
        return 0;
    }
    char16_t wide[4];
    size_t units = 0;
    // Errors come back as a return code here and are not raised, and the routine has no lenient
    // form. A source byte that gives no code unit is refused like one that cannot be decoded.
    if (qxCodePageToWide(f.sourceCodePage, &b, 1, wide, 4, units) != qxcrDone || units == 0)
        return kTextFail;
    uint8_t out[8];
    size_t written = 0;
    // The buffer has room for more than one byte so that a character needing two is seen through
    // written and refused, not stored in part.
    if (qxWideToCodePage(f.targetCodePage, wide, units, out, sizeof out, written) != qxcrDone ||
        written != 1)
        return kTextFail;
    *static_cast<uint8_t*>(aTarget) = out[0];
    return 0;
}

// Char into WideChar or WideString: one code unit of the source code page.
template <bool Lenient, bool String>
uint32_t charToWide(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const uint8_t b = *static_cast<const uint8_t*>(aSource);
    auto* target = static_cast<uint8_t*>(aTarget);
    char16_t unit = 0;
    // A zero byte skips the decoder and is stored as a zero unit. For any other byte the room is
    // one unit, so a character that needs more does not count as converted.
    if (b != 0) {
        size_t units = 0;
        if (qxCodePageToWide(f.sourceCodePage, &b, 1, &unit, 1, units) != qxcrDone || units != 1) {
            if (Lenient)
                return 0; // the target is left as it was
            qxRaiseTextConversionError(f.className, f.routine, u"MultiByteToWideChar");
        }
    }
    // Reached only with a valid unit, so a WideString gets its text and its closing zero together,
    // or in the lenient failure case neither.
    qxPutLE16(target, unit);
    if (String)
        qxPutLE16(target + 2, 0);
    return 0;
}

// Char into ShortString or NullString without a code-page change.
uint32_t charToAnsiText(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const uint8_t b = *static_cast<const uint8_t*>(aSource);
    auto* target = static_cast<uint8_t*>(aTarget);
    // Shows the two layouts: a ShortString has its length in the first byte and the text after it,
    // a NullString starts with the text and ends with a zero. The byte is stored as it is, so the
    // source and target lengths play no part.
    if (f.targetType == qxtShortString) {
        target[0] = 1;
        target[1] = b;
    } else {
        target[0] = b;
        target[1] = 0;
    }
    return 0;
}

// One character as UTF-16 into a ShortString or NullString in the target's
// code page: lenient stores what fits (nothing when it does not), strict
// gives 10002 with the target unwritten.
uint32_t storeCharacterText(const TqxTextFacts& aFacts, const char16_t* aWide, size_t aUnits,
                            bool aCheck, uint8_t* aTarget) {
    // One character needs at most a few bytes: the room beyond them changes
    // nothing.
    uint8_t out[16];
    // The room is the smaller of the target's capacity and the local buffer. A two-byte character
    // for a target of one byte thus does not fit: strict returns the error and lenient stores an
    // empty text.
    const size_t room = std::min(size_t(aFacts.targetUnits), sizeof out);
    size_t written = 0;
    // Encoding goes into a local buffer, not the target, which is what lets the strict failure
    // leave the target as it was. A failed conversion, as opposed to a lack of room, raises in
    // both modes.
    const TqxCodePageResult result = encodeOrRaise(aFacts, aWide, aUnits, out, room, written);
    if (result != qxcrDone) {
        if (aCheck)
            return kTextFail;
        written = 0;
    }
    qxStoreAnsiText(aFacts.targetType, aTarget, out, written);
    return 0;
}

template <bool Lenient>
uint32_t charConvertToAnsiText(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const uint8_t b = *static_cast<const uint8_t*>(aSource);
    auto* target = static_cast<uint8_t*>(aTarget);
    // A zero byte means no character, so the target becomes an empty text.
    if (b == 0) {
        qxEndAnsiText(f.targetType, target, 0);
        return 0;
    }
    char16_t wide[4];
    // One byte gives at most two code units, so four are ample, and a result other than qxcrDone
    // is a real decoding error that raises in both modes.
    const size_t units = decodeOrRaise(f, f.sourceCodePage, &b, 1, wide, 4, f.routine);
    return storeCharacterText(f, wide, units, !Lenient, target);
}

template <bool Lenient>
uint32_t wideCharToAnsiText(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const char16_t unit = char16_t(characterOf<true>(aSource));
    auto* target = static_cast<uint8_t*>(aTarget);
    // As in the Char form, a zero unit gives an empty text. The value is already UTF-16, so only
    // the encoding step remains.
    if (unit == 0) {
        qxEndAnsiText(f.targetType, target, 0);
        return 0;
    }
    return storeCharacterText(f, &unit, 1, !Lenient, target);
}

// A code unit into a Char of the target's code page: strict 10002 when it
// does not give one byte, lenient "?".
template <bool Lenient>
uint32_t wideCharToChar(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = factsOf(aSelf);
    const char16_t unit = char16_t(characterOf<true>(aSource));
    auto* target = static_cast<uint8_t*>(aTarget);
    if (unit == 0) {
        target[0] = 0;
        return 0;
    }
    uint8_t out[1];
    size_t written = 0;
    // A room of one byte makes the encoder itself turn down characters that need more. Failure of
    // any kind is handled the same way and is not raised, so this routine needs no name in the
    // facts.
    if (qxWideToCodePage(f.targetCodePage, &unit, 1, out, 1, written) != qxcrDone || written != 1) {
        if (!Lenient)
            return kTextFail;
        out[0] = '?';
    }
    target[0] = out[0];
    return 0;
}

// The targets the character classes serve and which of them get an instance.
bool isCharacterTarget(TqxFieldType aType) {
    // Must hold the same types as kCharacterTargets. A type registered but absent here would be
    // refused by ResolveMapping, and one listed here alone would never be asked for.
    switch (aType) {
    case qxtBoolean:
    case qxtChar:
    case qxtWideChar:
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev:
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
    case qxtCurrency:
    case qxtBCD:
    case qxtByteArray:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        return true;
    default:
        return false;
    }
}

// These targets depend on code pages or text facts, which need a mapper object to hold them. The
// remaining targets are served by routines that ignore their data pointer.
bool takesInstance(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtWideChar || aType == qxtShortString ||
           aType == qxtNullString || aType == qxtWideString;
}

// Chooses for the targets without an instance. A WideChar fills two bytes of a byte array if it
// has them; with a length of 1 only the low byte is stored. Types without a numeric routine come
// back as null.
template <bool Wide>
TTextCode statelessCharacterRoutine(TqxFieldType aTarget, int32_t aTargetLength, bool aLenient) {
    switch (aTarget) {
    case qxtBoolean:
        if (Wide)
            return aLenient ? &wideCharToBoolean<true> : &wideCharToBoolean<false>;
        return aLenient ? &charToBoolean<true> : &charToBoolean<false>;
    case qxtByteArray:
        if (Wide && aTargetLength >= 2)
            return &copyTwoBytes;
        return Wide ? &wideCharToOneByte : &copyByte;
    default:
        return aLenient ? pickCharacterToNumber<Wide, true>(aTarget)
                        : pickCharacterToNumber<Wide, false>(aTarget);
    }
}

} // namespace

std::unique_ptr<TqxBaseFieldMapper> TqxCharMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
    TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    const TqxFieldType target = aTargetField.Type();
    if (aSourceField.Type() != qxtChar || !isCharacterTarget(target) ||
        !holdsACharacter(aTargetField))
        return nullptr;
    // From here a null return has two meanings. For the instance-free targets the method is filled
    // in and null only says there is no object to own, so a caller has to look at aMapper, not at
    // the returned pointer, to learn whether the pair is mapped.
    if (takesInstance(target))
        return created<TqxCharMapper>(aSourceField, aMapper, aMapperDesc, aTargetField);
    const TTextCode code = statelessCharacterRoutine<false>(target, aTargetField.Length(),
                                                        qxIsLenientMapping(aMapperDesc));
    if (code == nullptr)
        return nullptr;
    aMapper.Code = code;
    // The routine ignores this pointer; the class object stands in for the instance that is not
    // created.
    aMapper.Data = &StaticClass();
    return nullptr;
}

TqxCharMapper::TqxCharMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                             const TqxFieldMapperDescriptor* aMapperDesc,
                             TqxFieldDescriptor& aTargetField)
    : ccTargetLength(aTargetField.Length()), ccSourceCodepage(qxFieldCodePage(aSourceField)),
      ccTargetCodepage(qxFieldCodePage(aTargetField)) {
    fillFacts(facts_, u"TqxCharMapper", aSourceField, aTargetField);
    facts_.sourceCodePage = ccSourceCodepage;
    facts_.targetCodePage = ccTargetCodepage;
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    // Conversion needs two known and different code pages. If either is 0 or both are equal, the
    // byte is passed on unchanged.
    const bool convert =
        ccSourceCodepage != 0 && ccTargetCodepage != 0 && ccSourceCodepage != ccTargetCodepage;
    TTextCode code = nullptr;
    bool plainCopy = false;
    switch (aTargetField.Type()) {
    case qxtChar:
        plainCopy = !convert;
        // Lenient makes no difference for Char targets, as both routines behave the same in either
        // mode.
        code = convert ? &charConvertToChar : &copyByte;
        break;
    case qxtWideChar:
    case qxtWideString: {
        const bool string = aTargetField.Type() == qxtWideString;
        // The original names these routines after the WideChar class.
        facts_.className = u"TqxWideCharMapper";
        facts_.routine = string ? u"ToWideStringConvertCheck" : u"ToWideCharConvertCheck";
        if (string)
            code = lenient ? &charToWide<true, true> : &charToWide<false, true>;
        else
            code = lenient ? &charToWide<true, false> : &charToWide<false, false>;
        break;
    }
    default: // ShortString, NullString
        facts_.routine = u"ToNullStringConvertCheck";
        // Only the converting routine has a strict and a lenient form. Without conversion the
        // single byte always fits, since holdsACharacter has checked the target.
        if (convert)
            code = lenient ? &charConvertToAnsiText<true> : &charConvertToAnsiText<false>;
        else
            code = &charToAnsiText;
        break;
    }
    // copyByte gets the class object because it reads no facts; the others need this mapper,
    // passed as its TqxTextMapper base to match the cast in factsOf.
    aMapper.Code = code;
    aMapper.Data = plainCopy ? static_cast<const void*>(&StaticClass())
                             : static_cast<const TqxTextMapper*>(this);
}

std::unique_ptr<TqxBaseFieldMapper> TqxWideCharMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
    TqxAbstractCursor*, const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    const TqxFieldType target = aTargetField.Type();
    if (aSourceField.Type() != qxtWideChar || !isCharacterTarget(target) ||
        !holdsACharacter(aTargetField))
        return nullptr;
    // Follows the same scheme as TqxCharMapper: text and character targets get an object, the rest
    // a routine with the class object as data and a null return.
    if (takesInstance(target))
        return created<TqxWideCharMapper>(aSourceField, aMapper, aMapperDesc, aTargetField);
    const TTextCode code = statelessCharacterRoutine<true>(target, aTargetField.Length(),
                                                       qxIsLenientMapping(aMapperDesc));
    if (code == nullptr)
        return nullptr;
    aMapper.Code = code;
    aMapper.Data = &StaticClass();
    return nullptr;
}

TqxWideCharMapper::TqxWideCharMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                     const TqxFieldMapperDescriptor* aMapperDesc,
                                     TqxFieldDescriptor& aTargetField)
    : wccTargetLength(aTargetField.Length()), wccSourceCodepage(qxFieldCodePage(aSourceField)),
      wccTargetCodepage(qxFieldCodePage(aTargetField)) {
    fillFacts(facts_, u"TqxWideCharMapper", aSourceField, aTargetField);
    facts_.sourceCodePage = wccSourceCodepage;
    facts_.targetCodePage = wccTargetCodepage;
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    TTextCode code = nullptr;
    bool plainCopy = false;
    // UTF-16 targets take the unit as it is and need no facts. Byte targets are encoded in the
    // target's code page, and only the text ones set a routine name, since wideCharToChar never
    // raises.
    switch (aTargetField.Type()) {
    case qxtWideChar:
        plainCopy = true;
        code = &copyTwoBytes;
        break;
    case qxtWideString:
        plainCopy = true;
        code = &wideCharToWideString;
        break;
    case qxtChar:
        code = lenient ? &wideCharToChar<true> : &wideCharToChar<false>;
        break;
    default: // ShortString, NullString
        facts_.routine = aTargetField.Type() == qxtShortString ? u"ToShortStringConvertCheck"
                                                               : u"ToNullStringConvertCheck";
        code = lenient ? &wideCharToAnsiText<true> : &wideCharToAnsiText<false>;
        break;
    }
    // Both must be set in the constructor, because created looks at the method directly afterwards
    // and drops the instance if no routine is there.
    aMapper.Code = code;
    aMapper.Data = plainCopy ? static_cast<const void*>(&StaticClass())
                             : static_cast<const TqxTextMapper*>(this);
}

// ---- Registration -------------------------------------------------------------------------

namespace {

// Registered for both Char and WideChar sources. A new type has to be added to isCharacterTarget
// and given a routine as well, or it will be registered without ever being mapped.
constexpr TqxFieldType kCharacterTargets[] = {
    qxtBoolean,  qxtChar,      qxtWideChar,    qxtByte,       qxtWord16,     qxtWord32, qxtInt8,
    qxtInt16,    qxtInt32,     qxtInt64,       qxtAutoInc,    qxtSingle,     qxtDouble, qxtExtended,
    qxtCurrency, qxtByteArray, qxtShortString, qxtNullString, qxtWideString, qxtRecRev, qxtBCD,
};

// Each class appears once, however many type pairs it is registered for, because unregistering
// goes by class. A class added to the registration below must be added here too, or it would stay
// registered after the unregister call.
const TqxBaseFieldMapperClass* const kClasses[] = {
    &TqxShortStringToShortStringMapper::StaticClass(),
    &TqxShortStringToNullStringMapper::StaticClass(),
    &TqxNullStringToNullStringMapper::StaticClass(),
    &TqxNullStringToShortStringMapper::StaticClass(),
    &TqxWideStringToAnsiStringMapper::StaticClass(),
    &TqxAnsiStringToWideStringMapper::StaticClass(),
    &TqxWideStringToWideStringMapper::StaticClass(),
    &TqxCharMapper::StaticClass(),
    &TqxWideCharMapper::StaticClass(),
};

} // namespace

void qxRegisterStringFieldMappers() {
    // The two character classes cover the same targets, so one loop registers both.
    for (TqxFieldType target : kCharacterTargets) {
        TqxBaseFieldMapper::RegisterMapper(TqxCharMapper::StaticClass(), qxtChar, target);
        TqxBaseFieldMapper::RegisterMapper(TqxWideCharMapper::StaticClass(), qxtWideChar, target);
    }
    auto reg = [](const TqxBaseFieldMapperClass& aClass, TqxFieldType aSource,
                  TqxFieldType aTarget) {
        TqxBaseFieldMapper::RegisterMapper(aClass, aSource, aTarget);
    };
    // These pairs have to agree with the type tests in each ResolveMapping, which returns null for
    // any other pair. The two mixed classes are registered twice, once for ShortString and once
    // for NullString.
    reg(TqxShortStringToShortStringMapper::StaticClass(), qxtShortString, qxtShortString);
    reg(TqxShortStringToNullStringMapper::StaticClass(), qxtShortString, qxtNullString);
    reg(TqxAnsiStringToWideStringMapper::StaticClass(), qxtShortString, qxtWideString);
    reg(TqxNullStringToNullStringMapper::StaticClass(), qxtNullString, qxtNullString);
    reg(TqxNullStringToShortStringMapper::StaticClass(), qxtNullString, qxtShortString);
    reg(TqxAnsiStringToWideStringMapper::StaticClass(), qxtNullString, qxtWideString);
    reg(TqxWideStringToAnsiStringMapper::StaticClass(), qxtWideString, qxtShortString);
    reg(TqxWideStringToAnsiStringMapper::StaticClass(), qxtWideString, qxtNullString);
    reg(TqxWideStringToWideStringMapper::StaticClass(), qxtWideString, qxtWideString);
}

void qxUnregisterStringFieldMappers() {
    // Undoes the registration class by class through the shared list, so it needs no knowledge of
    // the individual type pairs.
    for (const TqxBaseFieldMapperClass* cls : kClasses)
        TqxBaseFieldMapper::UnregisterMapper(*cls);
}

/*
 * Moves GUID, byte-array and formatted-BCD field values into fields of other types. The work has
 * two stages: ResolveMapping looks at the two field descriptors and puts a routine and a data
 * pointer into the mapping method, and that routine then works on the raw source and target bytes
 * alone. GUID routines need no state and are bound to the class, while the byte-array and BCD
 * routines read their settings through the data pointer from a mapper instance, which must outlive
 * the mapping method. A routine returns 0 once it has stored a value and a failure code when the
 * value does not fit; failed text conversions are raised instead.
 */
#include "engine/mappers/qxsdFieldMapperBinary.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/memory/qxllStackBuffer.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperText.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"

namespace {

using TBinaryCode = TqxMappingMethod::TCode;
constexpr uint32_t kBinaryFail = qxeInvalidFieldTransformation;
constexpr size_t kGuidSize = 16;
// 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
constexpr size_t kGuidTextLength = 38;

// ---- Guid ----------------------------------------------------------------------------

uint32_t guidCopy(const void*, const void* aSource, void* aTarget) {
    std::memcpy(aTarget, aSource, kGuidSize);
    return 0;
}

// The target type is a template parameter because the data pointer of a GUID mapping is the class,
// which carries no facts about the fields. ResolveMapping has to pick the instance that matches
// the target, and must have checked the room first, since nothing here looks at the target's size.
template <TqxFieldType Type>
uint32_t guidToText(const void*, const void* aSource, void* aTarget) {
    TGUID guid;
    std::memcpy(&guid, aSource, kGuidSize);
    const std::u16string text = qxGuidToStr(guid);
    auto* target = static_cast<uint8_t*>(aTarget);
    if constexpr (Type == qxtWideString) {
        qxStoreWideText(target, text.data(), text.size());
    } else {
        uint8_t bytes[kGuidTextLength];
        // Braces, hyphens and hexadecimal digits are ASCII, so narrowing each UTF-16 unit to a
        // byte loses nothing in an 8-bit text.
        for (size_t i = 0; i < kGuidTextLength; ++i)
            bytes[i] = uint8_t(text[i]);
        qxStoreAnsiText(Type, target, bytes, kGuidTextLength);
    }
    return 0;
}

// Whether the braced text of a GUID from the system's random source is
// shorter than aUnits characters; false when no GUID can be had.
bool guidTextFits(int32_t aUnits) {
    // The value of the probe does not matter, only the length of its text. With 38 characters the
    // comparison below is true from 39 units upwards, so a target of exactly 38 units gets no
    // routine.
    TGUID probe;
    if (!qxCreateGuid(probe))
        return false;
    return qxGuidToStr(probe).size() < size_t(aUnits);
}

// ---- ByteArray -----------------------------------------------------------------------

const TqxTextFacts& binaryFactsOf(const void* aSelf) {
    // The cast from void* has to name the very type the pointer had when it was stored, which is
    // why bindBinary converts to TqxTextMapper first. Casting to the derived mapper here, or
    // storing it unconverted there, could yield a wrong address.
    return static_cast<const TqxTextMapper*>(aSelf)->Facts();
}

uint32_t byteArrayToBytes(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = binaryFactsOf(aSelf);
    // Into a ByteArray the first min(SL, TL) bytes, into a Guid min(SL, 16).
    const size_t room = f.targetType == qxtGuid ? kGuidSize : size_t(f.targetLength);
    // With SL 20 and TL 12 this copies 12 bytes, with SL 8 and TL 12 it copies 8. Taking the
    // smaller count keeps the copy inside both buffers even in lenient mappings, where the lengths
    // are not compared beforehand.
    std::memcpy(aTarget, aSource, std::min(size_t(f.sourceLength), room));
    return 0;
}

// The byte path into ShortString and NullString: the first min(SL, Units)
// bytes; the zero bytes among them are copied like any other.
uint32_t byteArrayToAnsiBytes(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = binaryFactsOf(aSelf);
    qxStoreAnsiText(f.targetType, static_cast<uint8_t*>(aTarget),
                    static_cast<const uint8_t*>(aSource),
                    std::min(size_t(f.sourceLength), size_t(f.targetUnits)));
    return 0;
}

// The conversion path into ShortString and NullString: the bytes as text of
// the source code page (at most 256 code units), then into the target's.
template <bool Check>
uint32_t byteArrayToAnsiConvert(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = binaryFactsOf(aSelf);
    const auto* bytes = static_cast<const uint8_t*>(aSource);
    auto* target = static_cast<uint8_t*>(aTarget);
    // The length is tested first so that an empty source is never read. A leading zero byte also
    // counts as empty text, and both cases end the target at length 0 without calling the
    // converter.
    if (f.sourceLength == 0 || bytes[0] == 0) {
        qxEndAnsiText(f.targetType, target, 0);
        return 0;
    }
    char16_t wide[256];
    size_t written = 0;
    // Anything but qxcrDone is raised here, in strict and lenient mappings alike. That includes a
    // text needing more than the 256 units of the buffer; a text too long for the target is a
    // separate matter, left to qxStoreWideIntoAnsi and its Check argument.
    if (qxCodePageToWide(f.sourceCodePage, bytes, size_t(f.sourceLength), wide, 256, written) !=
        qxcrDone)
        qxRaiseTextConversionError(f.className, f.routine, u"MultiByteToWideChar");
    return qxStoreWideIntoAnsi(f, wide, written, Check, false, target);
}

// Into WideString: the bytes as text of the source code page.
template <bool Check>
uint32_t byteArrayToWide(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxTextFacts& f = binaryFactsOf(aSelf);
    const auto* bytes = static_cast<const uint8_t*>(aSource);
    auto* target = static_cast<uint8_t*>(aTarget);
    const size_t units = size_t(f.targetUnits);
    // A target without room for a single unit takes the same exit as an empty source, so the
    // conversion below always has at least one unit to write to.
    if (f.sourceLength == 0 || bytes[0] == 0 || units == 0) {
        qxStoreWideText(target, nullptr, 0);
        return 0;
    }
    // The buffer has exactly the target's size, so a result of qxcrDone proves that the text fits
    // and can be stored uncut.
    TqxStackBuffer<char16_t, 512> wide(units);
    size_t written = 0;
    const TqxCodePageResult result =
        qxCodePageToWide(f.sourceCodePage, bytes, size_t(f.sourceLength), wide.data(), units,
                         written);
    if (result == qxcrFailed)
        qxRaiseTextConversionError(f.className, f.routine, u"MultiByteToWideChar");
    if (result == qxcrInsufficientRoom) {
        // Strict mappings report the failure but still leave a valid empty text in the target, not
        // the bytes it held before.
        if (Check) {
            qxStoreWideText(target, nullptr, 0);
            return kBinaryFail;
        }
        // The text up to its first zero byte, cut to what the target holds.
        const size_t count =
            size_t(std::find(bytes, bytes + f.sourceLength, 0) - bytes);
        // The first attempt ran out of room, so the text is converted again into a much larger
        // buffer and cut afterwards. For a target of 4 units and the bytes of "ABCDEF", written
        // becomes 6 and min(6, 4) stores "ABCD". If even 65536 units are not enough, the error is
        // raised.
        TqxStackBuffer<char16_t, 512> scratch(65536);
        if (qxCodePageToWide(f.sourceCodePage, bytes, count, scratch.data(), 65536, written) !=
            qxcrDone)
            qxRaiseTextConversionError(f.className, f.routine, u"MultiByteToWideChar");
        qxStoreWideText(target, scratch.data(), std::min(written, units));
        return 0;
    }
    qxStoreWideText(target, wide.data(), written);
    return 0;
}

// Code and Data are set together. Without a routine both become null, so that the mapping method
// keeps no pointer to an instance that ResolveMapping is about to destroy.
void bindBinary(const TqxByteArrayMapper& aSelf, TBinaryCode aCode, TqxMappingMethod& aMapper) {
    aMapper.Code = aCode;
    aMapper.Data = aCode != nullptr ? static_cast<const TqxTextMapper*>(&aSelf) : nullptr;
}

// These are the five targets that qxRegisterBinaryFieldMappers registers and the constructor's
// switch handles; a new target has to be added in all three places.
bool isByteArrayTarget(TqxFieldType aType) {
    return aType == qxtByteArray || aType == qxtGuid || aType == qxtShortString ||
           aType == qxtNullString || aType == qxtWideString;
}

// ---- FmtBCD --------------------------------------------------------------------------

const TqxFmtBCDMapper& fmtOf(const void* aSelf) {
    return *static_cast<const TqxFmtBCDMapper*>(aSelf);
}

// Bound only when source and target have equal lengths, so the target's length is also the number
// of bytes the source holds.
uint32_t fmtBcdCopy(const void* aSelf, const void* aSource, void* aTarget) {
    std::memcpy(aTarget, aSource, size_t(fmtOf(aSelf).fbmTargetLength));
    return 0;
}

// Goes through a local TBcd on both sides, so the target is written only after the value has been
// accepted. Fitting reports lost digits as a non-zero result: strict mappings then fail, lenient
// ones store the fitted value. An EqxBcdOverflow fails the conversion in both modes, because there
// is no fitted value to store.
template <bool Lenient>
uint32_t fmtBcdFit(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxFmtBCDMapper& self = fmtOf(aSelf);
    TBcd source;
    TBcd fitted;
    std::memcpy(&source, aSource, size_t(std::min<int32_t>(self.fbmSourceLength, sizeof source)));
    uint32_t lost;
    try {
        lost = qxBcdToFmtBcdBuffer(source, fitted, self.fbmTargetUnits, self.fbmTargetDecPl);
    } catch (const EqxBcdOverflow&) {
        // Stored bytes that are no number.
        return kBinaryFail;
    }
    if (!Lenient && lost != 0)
        return kBinaryFail;
    std::memcpy(aTarget, &fitted, size_t(self.fbmTargetLength));
    return 0;
}

} // namespace

// ---- TqxGuidMapper -------------------------------------------------------------------

std::unique_ptr<TqxBaseFieldMapper>
TqxGuidMapper::ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor*,
                              TqxFieldDescriptor& aTargetField, TqxAbstractCursor*,
                              const TqxFieldMapperDescriptor*, TqxMappingMethod& aMapper) {
    if (aSourceField.Type() != qxtGuid)
        return nullptr;
    TBinaryCode code = nullptr;
    switch (aTargetField.Type()) {
    case qxtGuid:
        code = &guidCopy;
        break;
    case qxtByteArray:
        // The routine writes 16 bytes without looking at the target, so a shorter array must not
        // get it.
        if (aTargetField.Units() >= int32_t(kGuidSize))
            code = &guidCopy;
        break;
    case qxtShortString:
        if (guidTextFits(aTargetField.Units()))
            code = &guidToText<qxtShortString>;
        break;
    case qxtNullString:
        if (guidTextFits(aTargetField.Units()))
            code = &guidToText<qxtNullString>;
        break;
    case qxtWideString:
        if (guidTextFits(aTargetField.Units()))
            code = &guidToText<qxtWideString>;
        break;
    default:
        break;
    }
    // When no case matched, the mapping method is left as it came. When one did, the class serves
    // as data, and the null returned below means only that no instance is needed.
    if (code != nullptr) {
        aMapper.Code = code;
        aMapper.Data = &StaticClass();
    }
    return nullptr;
}

// ---- TqxByteArrayMapper --------------------------------------------------------------

std::unique_ptr<TqxBaseFieldMapper>
TqxByteArrayMapper::ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor*,
                                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor*,
                                   const TqxFieldMapperDescriptor* aMapperDesc,
                                   TqxMappingMethod& aMapper) {
    if (aSourceField.Type() != qxtByteArray || !isByteArrayTarget(aTargetField.Type()))
        return nullptr;
    auto mapper =
        std::make_unique<TqxByteArrayMapper>(aSourceField, aMapper, aMapperDesc, aTargetField);
    // The constructor chooses the routine, so the instance has to exist before it is known whether
    // the pair can be mapped. If no routine was bound, the instance is dropped here.
    if (!aMapper.Assigned())
        return nullptr;
    return mapper;
}

TqxByteArrayMapper::TqxByteArrayMapper(TqxFieldDescriptor& aSourceField,
                                       TqxMappingMethod& aMapper,
                                       const TqxFieldMapperDescriptor* aMapperDesc,
                                       TqxFieldDescriptor& aTargetField)
    : bamSourceLength(aSourceField.Length()), bamTargetLength(aTargetField.Length()),
      bamSourceCodepage(qxFieldCodePage(aSourceField)),
      bamTargetCodepage(qxFieldCodePage(aTargetField)) {
    const TqxFieldType target = aTargetField.Type();
    const bool lenient = qxIsLenientMapping(aMapperDesc);
    const int32_t sl = bamSourceLength;
    const int32_t tl = bamTargetLength;
    facts_.sourceType = qxtByteArray;
    facts_.targetType = target;
    facts_.sourceLength = sl;
    facts_.targetLength = tl;
    // Binary targets count in bytes, text targets in the units that qxTextUnits derives from the
    // byte length.
    facts_.targetUnits = target == qxtByteArray || target == qxtGuid ? tl : qxTextUnits(target, tl);
    facts_.sourceCodePage = bamSourceCodepage;
    facts_.targetCodePage = bamTargetCodepage;
    facts_.className = u"TqxByteArrayMapper";
    // Bytes can be copied unchanged when a code page is unknown or both are equal. The exception
    // is a multi-byte target shorter than the source, where a plain cut could fall inside a
    // character. With code page 932 on both sides, SL 10 and TL 6 take the conversion, while SL 10
    // and TL 12 are copied.
    facts_.conversion =
        bamSourceCodepage != 0 && bamTargetCodepage != 0 &&
        (bamSourceCodepage != bamTargetCodepage ||
         (tl < sl && qxIsMultiByteFieldCodePage(bamTargetCodepage)));

    TBinaryCode code = nullptr;
    switch (target) {
    case qxtByteArray:
        // Strict mappings are decided here by the declared lengths, not per value: SL 12 into TL
        // 12 is accepted, SL 13 is refused before any value is seen.
        if (lenient || sl <= tl)
            code = &byteArrayToBytes;
        break;
    case qxtGuid:
        // The test runs the other way than for a ByteArray: a strict GUID needs a source of at
        // least 16 bytes, and a longer one gives its first 16.
        if (lenient || sl >= int32_t(kGuidSize))
            code = &byteArrayToBytes;
        break;
    case qxtShortString:
    case qxtNullString:
        // With a conversion the resulting length is known only per value, so strict mappings are
        // bound at any length and check while running. The plain byte path has no such check and
        // therefore demands SL < TL up front: 10 source bytes need a target of at least 11.
        if (facts_.conversion) {
            const bool shortString = target == qxtShortString;
            facts_.routine = lenient ? (shortString ? u"ToShortStringConvert" : u"ToNullStringConvert")
                                     : (shortString ? u"ToShortStringConvertCheck"
                                                    : u"ToNullStringConvertCheck");
            code = lenient ? &byteArrayToAnsiConvert<false> : &byteArrayToAnsiConvert<true>;
        } else if (lenient || sl < tl) {
            code = &byteArrayToAnsiBytes;
        }
        break;
    case qxtWideString:
        // The routine's name is used only in the text of a conversion error.
        facts_.routine = lenient ? u"ToWideString" : u"ToWideStringCheck";
        // TL counts bytes and a unit takes two, so TL 20 allows at most 9 source bytes in a strict
        // mapping, leaving a unit over.
        if (lenient)
            code = &byteArrayToWide<false>;
        else if (sl < tl / 2)
            code = &byteArrayToWide<true>;
        break;
    default:
        break;
    }
    bindBinary(*this, code, aMapper);
}

// ---- TqxFmtBCDMapper -----------------------------------------------------------------

std::unique_ptr<TqxBaseFieldMapper>
TqxFmtBCDMapper::ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor*,
                                TqxFieldDescriptor& aTargetField, TqxAbstractCursor*,
                                const TqxFieldMapperDescriptor* aMapperDesc,
                                TqxMappingMethod& aMapper) {
    if (aSourceField.Type() != qxtFmtBCD || aTargetField.Type() != qxtFmtBCD)
        return nullptr;
    // No check for a routine is needed, since the constructor binds one for every FmtBCD pair.
    return std::make_unique<TqxFmtBCDMapper>(aSourceField, aMapper, aMapperDesc, aTargetField);
}

TqxFmtBCDMapper::TqxFmtBCDMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                 const TqxFieldMapperDescriptor* aMapperDesc,
                                 TqxFieldDescriptor& aTargetField)
    : fbmSourceLength(aSourceField.Length()), fbmSourceUnits(aSourceField.Units()),
      fbmSourceDecPl(aSourceField.Decimals()), fbmTargetLength(aTargetField.Length()),
      fbmTargetUnits(aTargetField.Units()), fbmTargetDecPl(aTargetField.Decimals()) {
    // Length, precision and scale must all agree before the bytes may be copied unread; a
    // difference in scale alone already requires fitting.
    if (fbmSourceLength == fbmTargetLength && fbmSourceUnits == fbmTargetUnits &&
        fbmSourceDecPl == fbmTargetDecPl)
        aMapper.Code = &fmtBcdCopy;
    else
        aMapper.Code = qxIsLenientMapping(aMapperDesc) ? &fmtBcdFit<true> : &fmtBcdFit<false>;
    // The pointer is stored as TqxFmtBCDMapper, the type fmtOf casts back to.
    aMapper.Data = this;
}

// ---- Registration --------------------------------------------------------------------

void qxRegisterBinaryFieldMappers() {
    // Byte arrays and GUIDs share the same five targets. Registration only makes a class a
    // candidate for a pair; ResolveMapping may still refuse it because of lengths.
    for (TqxFieldType target :
         {qxtByteArray, qxtShortString, qxtNullString, qxtWideString, qxtGuid}) {
        TqxBaseFieldMapper::RegisterMapper(TqxByteArrayMapper::StaticClass(), qxtByteArray,
                                           target);
        TqxBaseFieldMapper::RegisterMapper(TqxGuidMapper::StaticClass(), qxtGuid, target);
    }
    TqxBaseFieldMapper::RegisterMapper(TqxFmtBCDMapper::StaticClass(), qxtFmtBCD, qxtFmtBCD);
}

// One call per class, without field types, in the reverse order of registration.
void qxUnregisterBinaryFieldMappers() {
    TqxBaseFieldMapper::UnregisterMapper(TqxFmtBCDMapper::StaticClass());
    TqxBaseFieldMapper::UnregisterMapper(TqxGuidMapper::StaticClass());
    TqxBaseFieldMapper::UnregisterMapper(TqxByteArrayMapper::StaticClass());
}

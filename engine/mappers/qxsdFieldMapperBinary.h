// The converters of GUID, byte-array and formatted-BCD sources.
//
//   Guid       into Guid (16 bytes), into a ByteArray of 16 bytes or more
//              (the first 16), and into texts of more than 38 characters as
//              its 38-character braced text; the same under every action
//   ByteArray  into ByteArray, Guid and the three texts: its bytes, read as
//              text in the source's code page for texts; strict only where
//              every value fits, lenient cut (see the .cpp for the table)
//   FmtBCD     into FmtBCD: copied when both have the same figures, else
//              fitted to the target's precision and scale; strict gives
//              10002 when a digit is lost, lenient drops it
#pragma once

#include <cstdint>
#include <memory>

#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/mappers/qxsdFieldMapperStrings.h"

// Guid sources; no instance.
class TqxGuidMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxGuidMapper, TqxBaseFieldMapper)
public:
    // The text targets ask the system's random source for a GUID and take
    // the routine only when its text is shorter than the target's size.
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
};

// ByteArray sources.
class TqxByteArrayMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxByteArrayMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: the two lengths and code pages, and the routine (none where
    // the pair cannot be converted under the mapping's action).
    TqxByteArrayMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                       const TqxFieldMapperDescriptor* aMapperDesc,
                       TqxFieldDescriptor& aTargetField);
    int32_t SourceLength() const { return bamSourceLength; }
    int32_t TargetLength() const { return bamTargetLength; }
    uint16_t SourceCodepage() const { return bamSourceCodepage; }
    uint16_t TargetCodepage() const { return bamTargetCodepage; }

private:
    int32_t bamSourceLength;    // SL, in bytes
    int32_t bamTargetLength;    // TL, in bytes
    uint16_t bamSourceCodepage; // 0: none
    uint16_t bamTargetCodepage; // 0: none
};

// FmtBCD sources.
class TqxFmtBCDMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxFmtBCDMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    TqxFmtBCDMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                    const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField);

    int32_t fbmSourceLength;
    int32_t fbmSourceUnits;
    int32_t fbmSourceDecPl;
    int32_t fbmTargetLength;
    int32_t fbmTargetUnits;
    int32_t fbmTargetDecPl;
};

void qxRegisterBinaryFieldMappers();
void qxUnregisterBinaryFieldMappers();

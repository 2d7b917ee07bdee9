// The converters that read a text field and store the value it denotes:
// TqxShortStringMapper, TqxNullStringMapper and TqxWideStringMapper, into
// Boolean, Char, WideChar, the integers, the floats, Currency, BCD, Date,
// Time, DateTime, ByteArray and Guid fields.
//
// The three differ only in how they obtain the characters of the source
// value. ShortString and NullString sources take the conversion path (the
// value converted from the source's code page into UTF-16) when both fields
// have a code page and either the target is Char or WideChar and the code
// pages differ, or the source's code page is multi-byte and the target is
// shorter than the source; otherwise the plain path reads the bytes as text
// of the system code page (a NullString read for Currency, dates and times
// uses the source's code page).
//
//   target        strict (no mapping, dlaFail, dlaNull)   lenient (dlaBestFit)
//   Boolean       a Boolean word, else 10002              true word: true, else false
//   integers      10002 for unreadable or out-of-range    what was read before an
//                 texts                                   unreadable character, clamped
//                                                         to the target's range
//   floats        10002 unreadable or beyond the width    what was read; beyond the
//                                                         width the largest value
//   Currency      10002 unreadable or out of range        0 for unreadable; clamped
//   BCD           10002 unreadable or losing a digit      0 for unreadable; digits cut
//   Date, Time,   10002 unreadable (0001-01-01 and        0001-01-01, midnight, or
//   DateTime      midnight are values like any other)     0001-01-01 at midnight
//   ByteArray     10002 when longer than the target       the first bytes
//   Guid          10002 unless the braced 38-character    16 zero bytes
//                 text
//   Char          the first byte; WideChar the first code unit (strict: a
//                 WideString of more than one unit gives 10002)
//
// Integer and float texts use "." and the syntax of qxsdFieldMapperText.h;
// BCD texts the decimal separator of the process-wide format settings; dates
// and times the source field's locale (the system default, 0x0800, without
// one). Intermediate text is sized to the value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/mappers/qxsdFieldMapperStrings.h"

struct TqxFormatSettings;

// ShortString sources.
class TqxShortStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxShortStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxShortStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                         const TqxFieldMapperDescriptor* aMapperDesc,
                         TqxFieldDescriptor& aTargetField);

    const TqxFormatSettings& FormatSettings() const { return *ssmFormatSettings; }
    int32_t SourceLength() const { return ssmSourceLength; }
    int32_t TargetLength() const { return ssmTargetLength; }
    uint16_t SourceCodepage() const { return ssmSourceCodepage; }
    uint16_t TargetCodepage() const { return ssmTargetCodepage; }
    int32_t TargetUnits() const { return ssmTargetUnits; }
    int32_t TargetDecPl() const { return ssmTargetDecPl; }

private:
    const TqxFormatSettings* ssmFormatSettings; // kept by the locale service
    int32_t ssmSourceLength;                    // in bytes
    int32_t ssmTargetLength;                    // in bytes
    uint16_t ssmSourceCodepage;                 // 0: none
    uint16_t ssmTargetCodepage;                 // 0: none
    int32_t ssmTargetUnits;                     // a BCD's precision
    int32_t ssmTargetDecPl;                     // a BCD's scale
    std::u16string routineName_;                // in action texts
};

// NullString sources.
class TqxNullStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxNullStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxNullStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                        const TqxFieldMapperDescriptor* aMapperDesc,
                        TqxFieldDescriptor& aTargetField);

    const TqxFormatSettings& FormatSettings() const { return *nsmFormatSettings; }
    int32_t SourceLength() const { return nsmSourceLength; }
    int32_t TargetLength() const { return nsmTargetLength; }
    uint16_t SourceCodepage() const { return nsmSourceCodepage; }
    uint16_t TargetCodepage() const { return nsmTargetCodepage; }
    int32_t TargetUnits() const { return nsmTargetUnits; }
    int32_t TargetDecPl() const { return nsmTargetDecPl; }

private:
    const TqxFormatSettings* nsmFormatSettings; // kept by the locale service
    int32_t nsmSourceLength;                    // in bytes
    int32_t nsmTargetLength;                    // in bytes
    uint16_t nsmSourceCodepage;                 // 0: none
    uint16_t nsmTargetCodepage;                 // 0: none
    int32_t nsmTargetUnits;                     // a BCD's precision
    int32_t nsmTargetDecPl;                     // a BCD's scale
    std::u16string routineName_;                // in action texts
};

// WideString sources.
class TqxWideStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxWideStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxWideStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                        const TqxFieldMapperDescriptor* aMapperDesc,
                        TqxFieldDescriptor& aTargetField);

    const TqxFormatSettings& FormatSettings() const { return *wsmFormatSettings; }
    int32_t SourceLength() const { return wsmSourceLength; }
    int32_t TargetLength() const { return wsmTargetLength; }
    uint16_t TargetCodepage() const { return wsmTargetCodepage; }
    int32_t TargetUnits() const { return wsmTargetUnits; }
    int32_t TargetDecPl() const { return wsmTargetDecPl; }

private:
    const TqxFormatSettings* wsmFormatSettings; // kept by the locale service
    int32_t wsmSourceLength;                    // in bytes
    int32_t wsmTargetLength;                    // in bytes
    uint16_t wsmTargetCodepage;                 // 0: none
    int32_t wsmTargetUnits;                     // a BCD's precision
    int32_t wsmTargetDecPl;                     // a BCD's scale
    std::u16string routineName_;                // in action texts
};

// Registers the classes above in their cells of the matrix; the second takes
// them out again.
void qxRegisterParsingFieldMappers();
void qxUnregisterParsingFieldMappers();

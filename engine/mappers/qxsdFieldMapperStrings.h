// The converters whose source and target are both text fields, and those of
// single characters (Char, WideChar) into characters, texts, numbers,
// Boolean and byte arrays.
//
// Paths of the four ANSI string pairs: the byte path copies bytes unchanged;
// the conversion path goes through UTF-16, from the source's code page into
// the target's. A pair takes the conversion path when both fields have a code
// page and they differ, or the target's code page is multi-byte and the
// target is shorter than the source.
//
//   byte path                 strict: 10002 when the value (trimmed first) is
//                             longer than the target holds; lenient: cut,
//                             then trimmed
//   conversion path, lenient  the character-boundary cut: at most as many
//                             code units as the target holds, then the last
//                             characters dropped until the rest fits, so a
//                             multi-byte target never receives half a
//                             character
//   conversion path, strict   the whole text or 10002 with an empty target
//
// Trimming (source fdDecPl 0, target fdDecPl above 0) drops trailing blanks.
// An empty source gives an empty target. Intermediate text lives on the
// stack (on the heap only for values of more than 512 code units), sized to
// the value: the only limits are the fields' own sizes. Every read stays
// inside the source field and every write inside the target field.
//
// A code-page conversion that fails other than for want of room raises the
// operating-system error with the action text "Class.Routine/Function".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/sd/descriptors/qxsdTypes.h"

struct TqxFormatSettings;

// What the text routines read of their instance.
struct TqxTextFacts {
    TqxFieldType sourceType = qxtShortString;
    TqxFieldType targetType = qxtShortString;
    int32_t sourceLength = 0; // SL, in bytes
    int32_t targetLength = 0; // TL, in bytes
    int32_t targetUnits = 0;  // characters the target holds; a BCD's precision
    int32_t targetDecPl = 0;  // a BCD's scale
    uint16_t sourceCodePage = 0;
    uint16_t targetCodePage = 0;
    const char16_t* className = u"";
    const char16_t* routine = u"";                     // the routine's name in action texts
    const char16_t* function = u"MultiByteToWideChar"; // ... of its first conversion
    const TqxFormatSettings* formatSettings = nullptr; // the source's, for dates and times
    bool conversion = false;                           // the conversion path
};

// The base of the text converters' instances.
class TqxTextMapper : public TqxBaseFieldMapper {
public:
    const TqxTextFacts& Facts() const { return facts_; }

protected:
    TqxTextFacts facts_;
};

// ShortString -> ShortString.
class TqxShortStringToShortStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxShortStringToShortStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxShortStringToShortStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                      const TqxFieldMapperDescriptor* aMapperDesc,
                                      TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return stsTargetLength; }
    uint16_t SourceCodepage() const { return stsSourceCodepage; }
    uint16_t TargetCodepage() const { return stsTargetCodepage; }

private:
    int32_t stsTargetLength;    // in bytes
    uint16_t stsSourceCodepage; // 0: none
    uint16_t stsTargetCodepage; // 0: none
};

// ShortString -> NullString.
class TqxShortStringToNullStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxShortStringToNullStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxShortStringToNullStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                     const TqxFieldMapperDescriptor* aMapperDesc,
                                     TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return stnTargetLength; }
    uint16_t SourceCodepage() const { return stnSourceCodepage; }
    uint16_t TargetCodepage() const { return stnTargetCodepage; }

private:
    int32_t stnTargetLength;    // in bytes
    uint16_t stnSourceCodepage; // 0: none
    uint16_t stnTargetCodepage; // 0: none
};

// NullString -> NullString.
class TqxNullStringToNullStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxNullStringToNullStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxNullStringToNullStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                    const TqxFieldMapperDescriptor* aMapperDesc,
                                    TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return ntnTargetLength; }
    uint16_t SourceCodepage() const { return ntnSourceCodepage; }
    uint16_t TargetCodepage() const { return ntnTargetCodepage; }

private:
    int32_t ntnTargetLength;    // in bytes
    uint16_t ntnSourceCodepage; // 0: none
    uint16_t ntnTargetCodepage; // 0: none
};

// NullString -> ShortString.
class TqxNullStringToShortStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxNullStringToShortStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxNullStringToShortStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                     const TqxFieldMapperDescriptor* aMapperDesc,
                                     TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return ntsTargetLength; }
    uint16_t SourceCodepage() const { return ntsSourceCodepage; }
    uint16_t TargetCodepage() const { return ntsTargetCodepage; }

private:
    int32_t ntsTargetLength;    // in bytes
    uint16_t ntsSourceCodepage; // 0: none
    uint16_t ntsTargetCodepage; // 0: none
};

// WideString -> ShortString, NullString.
class TqxWideStringToAnsiStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxWideStringToAnsiStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxWideStringToAnsiStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                    const TqxFieldMapperDescriptor* aMapperDesc,
                                    TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return wtaTargetLength; }
    uint16_t TargetCodepage() const { return wtaTargetCodepage; }

private:
    int32_t wtaTargetLength;    // in bytes
    uint16_t wtaTargetCodepage; // 0: none
};

// ShortString, NullString -> WideString.
class TqxAnsiStringToWideStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxAnsiStringToWideStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxAnsiStringToWideStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                    const TqxFieldMapperDescriptor* aMapperDesc,
                                    TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return atwTargetLength; }
    uint16_t SourceCodepage() const { return atwSourceCodepage; }

private:
    int32_t atwTargetLength;    // in bytes
    uint16_t atwSourceCodepage; // 0: none
};

// WideString -> WideString.
class TqxWideStringToWideStringMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxWideStringToWideStringMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxWideStringToWideStringMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                                    const TqxFieldMapperDescriptor* aMapperDesc,
                                    TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return wtwTargetLength; }
    int32_t TargetUnits() const { return wtwTargetUnits; }

private:
    int32_t wtwTargetLength; // in bytes
    int32_t wtwTargetUnits;  // the target's fdUnits
};

// Char -> the 21 targets of the numbers.
class TqxCharMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxCharMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxCharMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                  const TqxFieldMapperDescriptor* aMapperDesc, TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return ccTargetLength; }
    uint16_t SourceCodepage() const { return ccSourceCodepage; }
    uint16_t TargetCodepage() const { return ccTargetCodepage; }

private:
    int32_t ccTargetLength;    // in bytes
    uint16_t ccSourceCodepage; // 0: none
    uint16_t ccTargetCodepage; // 0: none
};

// WideChar -> the 21 targets of the numbers.
class TqxWideCharMapper : public TqxTextMapper {
    QX_FIELD_MAPPER_CLASS(TqxWideCharMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the two fields' figures and binds its routine to itself.
    TqxWideCharMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                      const TqxFieldMapperDescriptor* aMapperDesc,
                      TqxFieldDescriptor& aTargetField);

    int32_t TargetLength() const { return wccTargetLength; }
    uint16_t SourceCodepage() const { return wccSourceCodepage; }
    uint16_t TargetCodepage() const { return wccTargetCodepage; }

private:
    int32_t wccTargetLength;    // in bytes
    uint16_t wccSourceCodepage; // 0: none
    uint16_t wccTargetCodepage; // 0: none
};

// UTF-16 text into the ShortString or NullString target of aFacts in its
// code page: aCheck (strict), the whole text or 10002 with an empty target;
// else the character-boundary cut. aTrim drops trailing blanks first.
uint32_t qxStoreWideIntoAnsi(const TqxTextFacts& aFacts, const char16_t* aText, size_t aCount,
                             bool aCheck, bool aTrim, uint8_t* aTarget);

// Registers the classes above in their cells of the matrix; the second takes
// them out again.
void qxRegisterStringFieldMappers();
void qxUnregisterStringFieldMappers();

// The converters of Boolean, integer, floating-point and currency sources
// (Currency and BCD share the 8-byte form: the value x 10,000). Each converts
// its source type into the 21 targets Boolean, Char, WideChar, Byte, Word16,
// Word32, Int8, Int16, Int32, Int64, AutoInc, Single, Double, Extended,
// Currency, ByteArray, ShortString, NullString, WideString, RecRev and BCD;
// Double also into DateTime.
//
// Routines that need facts of the target field (its size for texts and
// characters, precision and scale for BCD, the decimal separator of its
// locale) are bound to an instance made by the class's constructor (Create);
// the others are bound to the class. Strict routines (no mapping, dlaFail,
// dlaNull) give 10002 for a value that does not fit; lenient ones
// (dlaBestFit) store the nearest value the target holds:
//
//   integer range          strict: 10002 outside; lenient: the nearer end
//   floating point -> int  strict: 10002 outside or not whole (within
//                          1E-16); lenient: rounded, ties to even, clamped
//   narrower float         strict: 10002 above the largest or below the
//                          smallest non-zero magnitude; lenient: the largest
//                          value with the source's sign, small values 0 or
//                          subnormal
//   Currency, BCD          strict: 10002 when digits are lost or the value
//                          lies outside +-922337203685477.5807; lenient:
//                          clamped to that, surplus digits dropped
//   Boolean                strict: only 0 and 1; lenient: 0 false, else true
//   Char, WideChar         strict: only whole 0 to 9; lenient: the first
//                          character of the value's text
//   texts                  strict: 10002 when longer than the target's
//                          size; lenient: cut to it
//
// Number texts: integers in decimal; floating-point and currency values in
// the general format with 15 significant digits and the decimal separator of
// the target field's locale (2048, the system default, without one), the
// exponent written "E" and its digits ("1.5E20", "1E-5"). ShortString and
// NullString texts are in the system code page.
//
// Extended is the 10-byte x87 form. The converters assume x86-64, where
// long double holds exactly that form in its first 10 bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/values/qxllFormat.h"
#include "engine/mappers/qxsdFieldMapperBase.h"

// Boolean sources: one routine per target, no instance.
class TqxBooleanMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxBooleanMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
};

// Int8 sources.
class TqxInt8Mapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxInt8Mapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and binds its routine to itself.
    TqxInt8Mapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                  TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return i8mTargetLength; }
    int32_t TargetUnits() const { return i8mTargetUnits; }
    int32_t TargetDecPl() const { return i8mTargetDecPl; }

private:
    int32_t i8mTargetLength; // in bytes
    int32_t i8mTargetUnits;  // characters, or the BCD's precision
    int32_t i8mTargetDecPl;  // the BCD's scale
};

// Int16 sources.
class TqxInt16Mapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxInt16Mapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and binds its routine to itself.
    TqxInt16Mapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                   TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return i16mTargetLength; }
    int32_t TargetUnits() const { return i16mTargetUnits; }
    int32_t TargetDecPl() const { return i16mTargetDecPl; }

private:
    int32_t i16mTargetLength; // in bytes
    int32_t i16mTargetUnits;  // characters, or the BCD's precision
    int32_t i16mTargetDecPl;  // the BCD's scale
};

// Int32 sources.
class TqxInt32Mapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxInt32Mapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and binds its routine to itself.
    TqxInt32Mapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                   TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return i32mTargetLength; }
    int32_t TargetUnits() const { return i32mTargetUnits; }
    int32_t TargetDecPl() const { return i32mTargetDecPl; }

private:
    int32_t i32mTargetLength; // in bytes
    int32_t i32mTargetUnits;  // characters, or the BCD's precision
    int32_t i32mTargetDecPl;  // the BCD's scale
};

// Int64 sources.
class TqxInt64Mapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxInt64Mapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and binds its routine to itself.
    TqxInt64Mapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                   TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return i64mTargetLength; }
    int32_t TargetUnits() const { return i64mTargetUnits; }
    int32_t TargetDecPl() const { return i64mTargetDecPl; }

private:
    int32_t i64mTargetLength; // in bytes
    int32_t i64mTargetUnits;  // characters, or the BCD's precision
    int32_t i64mTargetDecPl;  // the BCD's scale
};

// Byte sources.
class TqxByte8Mapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxByte8Mapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and binds its routine to itself.
    TqxByte8Mapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                   TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return b8mTargetLength; }
    int32_t TargetUnits() const { return b8mTargetUnits; }
    int32_t TargetDecPl() const { return b8mTargetDecPl; }

private:
    int32_t b8mTargetLength; // in bytes
    int32_t b8mTargetUnits;  // characters, or the BCD's precision
    int32_t b8mTargetDecPl;  // the BCD's scale
};

// Word16 sources.
class TqxWord16Mapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxWord16Mapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and binds its routine to itself.
    TqxWord16Mapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                    TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return w16mTargetLength; }
    int32_t TargetUnits() const { return w16mTargetUnits; }
    int32_t TargetDecPl() const { return w16mTargetDecPl; }

private:
    int32_t w16mTargetLength; // in bytes
    int32_t w16mTargetUnits;  // characters, or the BCD's precision
    int32_t w16mTargetDecPl;  // the BCD's scale
};

// Word32, AutoInc and RecRev sources.
class TqxWord32Mapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxWord32Mapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and binds its routine to itself.
    TqxWord32Mapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                    TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return w32mTargetLength; }
    int32_t TargetUnits() const { return w32mTargetUnits; }
    int32_t TargetDecPl() const { return w32mTargetDecPl; }

private:
    int32_t w32mTargetLength; // in bytes
    int32_t w32mTargetUnits;  // characters, or the BCD's precision
    int32_t w32mTargetDecPl;  // the BCD's scale
};

// Single sources.
class TqxSingleMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxSingleMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and the format settings of its
    // locale, and binds its routine to itself.
    TqxSingleMapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                    TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return smTargetLength; }
    int32_t TargetUnits() const { return smTargetUnits; }
    int32_t TargetDecPl() const { return smTargetDecPl; }
    char16_t DecimalSeparator() const { return smFormatSettings->DecimalSeparator; }
    // The decimal separator in the system code page.
    char AnsiDecimalSeparator() const { return ansiSeparator_; }

private:
    const TqxFormatSettings* smFormatSettings; // kept by the locale service
    int32_t smTargetLength;                    // in bytes
    int32_t smTargetUnits;                     // characters, or the BCD's precision
    int32_t smTargetDecPl;                     // the BCD's scale
    char ansiSeparator_;
};

// Double sources.
class TqxDoubleMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxDoubleMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and the format settings of its
    // locale, and binds its routine to itself.
    TqxDoubleMapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                    TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return dmTargetLength; }
    int32_t TargetUnits() const { return dmTargetUnits; }
    int32_t TargetDecPl() const { return dmTargetDecPl; }
    char16_t DecimalSeparator() const { return dmFormatSettings->DecimalSeparator; }
    // The decimal separator in the system code page.
    char AnsiDecimalSeparator() const { return ansiSeparator_; }

private:
    const TqxFormatSettings* dmFormatSettings; // kept by the locale service
    int32_t dmTargetLength;                    // in bytes
    int32_t dmTargetUnits;                     // characters, or the BCD's precision
    int32_t dmTargetDecPl;                     // the BCD's scale
    char ansiSeparator_;
};

// Extended sources.
class TqxExtendedMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxExtendedMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and the format settings of its
    // locale, and binds its routine to itself.
    TqxExtendedMapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                      TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return emTargetLength; }
    int32_t TargetUnits() const { return emTargetUnits; }
    int32_t TargetDecPl() const { return emTargetDecPl; }
    char16_t DecimalSeparator() const { return emFormatSettings->DecimalSeparator; }
    // The decimal separator in the system code page.
    char AnsiDecimalSeparator() const { return ansiSeparator_; }

private:
    const TqxFormatSettings* emFormatSettings; // kept by the locale service
    int32_t emTargetLength;                    // in bytes
    int32_t emTargetUnits;                     // characters, or the BCD's precision
    int32_t emTargetDecPl;                     // the BCD's scale
    char ansiSeparator_;
};

// Currency and BCD sources.
class TqxCurrencyMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxCurrencyMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // Create: records the target's figures and the format settings of its
    // locale, and binds its routine to itself.
    TqxCurrencyMapper(TqxFieldDescriptor& aTargetField, const TqxFieldMapperDescriptor* aMapperDesc,
                      TqxMappingMethod& aMapper);

    int32_t TargetLength() const { return cmTargetLength; }
    int32_t TargetUnits() const { return cmTargetUnits; }
    int32_t TargetDecPl() const { return cmTargetDecPl; }
    char16_t DecimalSeparator() const { return cmFormatSettings->DecimalSeparator; }
    // The decimal separator in the system code page.
    char AnsiDecimalSeparator() const { return ansiSeparator_; }

private:
    const TqxFormatSettings* cmFormatSettings; // kept by the locale service
    int32_t cmTargetLength;                    // in bytes
    int32_t cmTargetUnits;                     // characters, or the BCD's precision
    int32_t cmTargetDecPl;                     // the BCD's scale
    char ansiSeparator_;
};

// Registers the classes above in their cells of the matrix; the second takes
// them out again.
void qxRegisterScalarFieldMappers();
void qxUnregisterScalarFieldMappers();

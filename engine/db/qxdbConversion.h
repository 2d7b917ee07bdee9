// Field type conversion between the engine and the data-set layer.
//
// The layer speaks its field types (TFieldType), the engine stores its own
// 31 (TqxFieldType). One mapper class per engine type answers which field
// definition describes an engine field, how a value moves between the field's
// bytes in an engine record and the layer's field buffer (both ways), which
// engine type a parameter type becomes and back, and which engine field a
// field definition creates.
//
// A class stands for itself through one registered instance (its "class"):
// the class operations are virtual functions called on it. A static class
// converts without per-field state, so its routines are bound to the class
// itself; an instantiated or variable-size class makes one object per field,
// owned by the caller, whose routines are bound to that object. Either way the
// routines are chosen once, when a data set opens, and a read or write does
// no type dispatch.
//
// The layer's field buffers are those of qxdsFieldType.h; the engine's field
// images those of qxsdFieldBuffer.h. Conversions in short:
//   Boolean      byte 0 -> 16-bit 0, any other -> all ones; back 0 -> 0,
//                anything else -> 0xFF
//   Char         the byte then a 0 (ftString of 1); back the first byte
//   WideChar     the unit then a 0 unit (ftWideString of 1); back the first
//   integers, dates, times, date-times, BLOB numbers: the bytes as they are
//   Single       widened to the layer's double; back narrowed
//   Extended     its 10 bytes
//   Currency     the units / 10000 as a double; back the double x 10000
//                rounded to the nearest (ties to even); NaN, an infinity or
//                a product outside 64 bits raise 9985 "BCD overflow"
//   BCD          the units as a TBcd of 32 digits, 4 places; back the TBcd
//                cut to the field's places (never rounded; integer digits
//                that do not fit raise 9985), then made units
//   FmtBCD       the stored leading bytes of a zeroed TBcd; back the TBcd
//                aligned as for BCD, its leading bytes stored
//   GUID         16 bytes <-> 38 characters in braces and a 0; text that is
//                not a GUID raises the class library's conversion error
//   ByteArray    the field's units of bytes
//   strings      see below
//
// Strings (units = the field's units; a padded field, fdDecPl > 0, pads to
// that width and its writes drop trailing blanks):
//   engine -> layer: a short string copies its length byte's count of
//   characters, cut to the units (a stored record may carry any length
//   byte); a null string at most units characters; a wide string up to its 0
//   or the field's end. Then blanks up to the padded width, then a 0.
//   layer -> engine: at most units characters, then the length byte or a 0.
// Short and null strings whose field's locale has a storage code page, read
// or written for a bound string field that transliterates, are translated:
// between the storage code page and UTF-16, and between UTF-16 and the
// thread's code page (qxThreadLocaleCodePage). Letters a code page lacks
// become "?". A translated text that does not fit the field raises
// EqxDatabaseError "Insufficient field size after translation into storage
// codepage" (no code); another failure raises the operating-system error
// whose action is the class name, ".", and "MapVclDataToOrbelleTranslate"
// ("MapVclDataToOrbelleTranslatePadded" for the padded form).
//
// Writing a record-revision field raises EqxDatabaseError 10502 "RecRev
// fields are read-only".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/db/dataset/qxdsFieldDef.h"
#include "engine/db/dataset/qxdsFieldType.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxField;
class TqxFieldDescriptor;
class TqxFieldsDescriptor;
class TqxBaseVclFieldMapper;

// A conversion routine bound to the mapper class or object it belongs to:
// it reads aFrom and writes aTo (engine field bytes and layer field buffer,
// or the reverse).
struct TqxVclMapperMethod {
    using TCode = void (*)(const TqxBaseVclFieldMapper& aSelf, const void* aFrom, void* aTo);
    TCode Code = nullptr;
    const TqxBaseVclFieldMapper* Data = nullptr;

    explicit operator bool() const { return Code != nullptr; }
    void operator()(const void* aFrom, void* aTo) const { Code(*Data, aFrom, aTo); }
};

class TqxBaseVclFieldMapper : public TqxObject {
public:
    // ---- The class operations: each finds the class in a registry ----

    // The field-definition data of an engine field: its type, size and
    // attributes (a field without client access is hidden and read-only, a
    // required one required). An engine type without a class gives
    // ftUnknown.
    static void MapOrbelleDescriptorToVcl(const TqxFieldDescriptor& aFieldDescriptor,
                                          TFieldType& aFieldType, uint16_t& aSize,
                                          TqxFieldAttributes& aAttributes);
    // The conversion routines of an engine field, and the mapper object the
    // caller then owns (nullptr for a static class). A field without client
    // access gets no routines and no object.
    static std::unique_ptr<TqxBaseVclFieldMapper> GetMapperForDescriptor(
        const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aMapperOrbelleToVcl,
        TqxVclMapperMethod& aMapperVclToOrbelle);
    // Appends the engine field of a field definition; nullptr when its type
    // has no engine equivalent (the caller reports it).
    static TqxFieldDescriptor* AddDescriptorForFieldDef(TqxFieldsDescriptor& aFieldsDescriptor,
                                                        const TqxFieldDef& aFieldDef);
    // The engine type and length of a parameter; a type without a class
    // leaves aType alone and gives size 0.
    static void MapParamTypeAndSizeToOrbelle(TFieldType aParamType, int32_t aParamSize,
                                             TqxFieldType& aType, int32_t& aSize);
    // The layer type of a parameter of an engine type; ftUnknown without a
    // class.
    static TFieldType MapOrbelleToParamType(TqxFieldType aType);

    // The registered class of an engine type or of a layer type; nullptr when
    // there is none (or before registration).
    static const TqxBaseVclFieldMapper* ClassForOrbelleType(TqxFieldType aType);
    static const TqxBaseVclFieldMapper* ClassForVclType(TFieldType aType);

    // ---- The class's own operations, in slot order ----
    virtual const char16_t* MapperClassName() const = 0;
    virtual TqxFieldType OrbelleFieldType() const = 0;
    virtual void MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor, TFieldType& aFieldType,
                               uint16_t& aSize, TqxFieldAttributes& aAttributes) const = 0;
    virtual std::unique_ptr<TqxBaseVclFieldMapper> CreateMapper(
        const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
        TqxVclMapperMethod& aVclToOrbelle) const = 0;
    virtual TqxFieldDescriptor* AddDescriptor(TqxFieldsDescriptor& aFieldsDescriptor,
                                              const TqxFieldDef& aFieldDef) const;
    virtual void MapParamTypeAndSize(int32_t aParamSize, TqxFieldType& aType,
                                     int32_t& aSize) const;
    virtual TFieldType ParamType() const = 0;
    // An object is told the layer field it serves; nothing in the base.
    virtual void Bind(TqxField* aField);
};

// Conversion without per-field state: the class itself is the routines'
// context.
class TqxStaticVclFieldMapper : public TqxBaseVclFieldMapper {
public:
    virtual TFieldType VclFieldType() const = 0;
    virtual uint16_t VclFieldSize() const { return 0; }
    virtual TqxVclMapperMethod MapOrbelleDataToVcl() const = 0;
    virtual TqxVclMapperMethod MapVclDataToOrbelle() const = 0;

    void MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor, TFieldType& aFieldType,
                       uint16_t& aSize, TqxFieldAttributes& aAttributes) const override;
    std::unique_ptr<TqxBaseVclFieldMapper> CreateMapper(
        const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
        TqxVclMapperMethod& aVclToOrbelle) const override;
    TFieldType ParamType() const override { return VclFieldType(); }
};

// One object per field, made from the field's descriptor.
class TqxInstantiatedVclFieldMapper : public TqxBaseVclFieldMapper {
public:
    virtual TFieldType VclFieldType() const = 0;
    virtual uint16_t VclFieldSize() const { return 0; }
    virtual TqxVclMapperMethod MapOrbelleDataToVcl() const = 0;
    virtual TqxVclMapperMethod MapVclDataToOrbelle() const = 0;
    virtual std::unique_ptr<TqxInstantiatedVclFieldMapper> Create(
        const TqxFieldDescriptor& aFieldDescriptor) const = 0;

    void MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor, TFieldType& aFieldType,
                       uint16_t& aSize, TqxFieldAttributes& aAttributes) const override;
    std::unique_ptr<TqxBaseVclFieldMapper> CreateMapper(
        const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
        TqxVclMapperMethod& aVclToOrbelle) const override;
    // Units = the definition's precision, decimals = its size.
    TqxFieldDescriptor* AddDescriptor(TqxFieldsDescriptor& aFieldsDescriptor,
                                      const TqxFieldDef& aFieldDef) const override;
    TFieldType ParamType() const override { return VclFieldType(); }
};

// One object per field, made from the field's units.
class TqxVariableSizeVclFieldMapper : public TqxBaseVclFieldMapper {
public:
    int32_t vsvfmUnits = 0;

    // The units of a layer size.
    virtual int32_t VclSizeToUnits(int32_t aSize) const = 0;
    virtual TFieldType VclFieldType() const = 0;
    virtual TqxVclMapperMethod MapOrbelleDataToVcl() const = 0;
    virtual TqxVclMapperMethod MapVclDataToOrbelle() const = 0;
    virtual std::unique_ptr<TqxVariableSizeVclFieldMapper> Create(int32_t aUnits) const = 0;

    void MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor, TFieldType& aFieldType,
                       uint16_t& aSize, TqxFieldAttributes& aAttributes) const override;
    std::unique_ptr<TqxBaseVclFieldMapper> CreateMapper(
        const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
        TqxVclMapperMethod& aVclToOrbelle) const override;
    void MapParamTypeAndSize(int32_t aParamSize, TqxFieldType& aType,
                             int32_t& aSize) const override;
    TFieldType ParamType() const override { return VclFieldType(); }

protected:
    // The step after Create: a padded or translating class picks its
    // routines from the descriptor.
    virtual void Setup(const TqxFieldDescriptor& aFieldDescriptor,
                       TqxVclMapperMethod& aOrbelleToVcl, TqxVclMapperMethod& aVclToOrbelle);
};

// Texts padded to a width (bpvfmPadding; 0: not padded).
class TqxBasePaddingVclFieldMapper : public TqxVariableSizeVclFieldMapper {
public:
    uint16_t bpvfmPadding = 0;

    virtual TqxVclMapperMethod MapOrbelleDataToVclPadded() const = 0;
    virtual TqxVclMapperMethod MapVclDataToOrbellePadded() const = 0;

    // A definition of ftFixedChar or with the attribute fixed pads to its
    // units.
    TqxFieldDescriptor* AddDescriptor(TqxFieldsDescriptor& aFieldsDescriptor,
                                      const TqxFieldDef& aFieldDef) const override;
    void MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor, TFieldType& aFieldType,
                       uint16_t& aSize, TqxFieldAttributes& aAttributes) const override;

protected:
    void Setup(const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
               TqxVclMapperMethod& aVclToOrbelle) override;
};

// 8-bit texts in the field's storage code page (bsvfmStorageCodepage; 0:
// none), translated for a bound string field that transliterates.
class TqxBaseStringVclFieldMapper : public TqxBasePaddingVclFieldMapper {
public:
    TqxField* bsvfmField = nullptr;
    uint16_t bsvfmStorageCodepage = 0;

    virtual TqxVclMapperMethod MapOrbelleDataToVclTranslate() const = 0;
    virtual TqxVclMapperMethod MapVclDataToOrbelleTranslate() const = 0;
    virtual TqxVclMapperMethod MapOrbelleDataToVclTranslatePadded() const = 0;
    virtual TqxVclMapperMethod MapVclDataToOrbelleTranslatePadded() const = 0;

    // Remembers the field when it is a string field.
    void Bind(TqxField* aField) override;
    // Whether a conversion translates now: a storage code page and a bound
    // string field that transliterates.
    bool Translates() const;

protected:
    void Setup(const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
               TqxVclMapperMethod& aVclToOrbelle) override;
};

// The static classes: each names itself, its engine type, its layer type
// and size, and its two routines.
#define QX_DB_STATIC_VCL_FIELD_MAPPER(Name, Base)                                                   \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        const char16_t* MapperClassName() const override { return u## #Name; }                     \
        TqxFieldType OrbelleFieldType() const override;                                            \
        TFieldType VclFieldType() const override;                                                  \
        uint16_t VclFieldSize() const override;                                                    \
        TqxVclMapperMethod MapOrbelleDataToVcl() const override;                                   \
        TqxVclMapperMethod MapVclDataToOrbelle() const override;                                   \
    }

// Classes that only group others.
class TqxBaseCharVclFieldMapper : public TqxStaticVclFieldMapper {};
class TqxBaseFloatVclFieldMapper : public TqxStaticVclFieldMapper {};
class TqxBaseDateTimeVclFieldMapper : public TqxStaticVclFieldMapper {};

QX_DB_STATIC_VCL_FIELD_MAPPER(TqxBooleanVclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxAnsiCharVclFieldMapper, TqxBaseCharVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxWideCharVclFieldMapper, TqxBaseCharVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxByte8VclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxWord16VclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxWord32VclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxAutoIncVclFieldMapper, TqxWord32VclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxRecRevVclFieldMapper, TqxWord32VclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxInt8VclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxInt16VclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxInt32VclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxInt64VclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxBaseBlobVclFieldMapper, TqxInt64VclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxBlobVclFieldMapper, TqxBaseBlobVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxMemoVclFieldMapper, TqxBaseBlobVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxWideMemoVclFieldMapper, TqxMemoVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxGraphicVclFieldMapper, TqxBaseBlobVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxSingleVclFieldMapper, TqxBaseFloatVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxDoubleVclFieldMapper, TqxBaseFloatVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxExtendedVclFieldMapper, TqxBaseFloatVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxCurrencyVclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxGuidVclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxDateVclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxTimeVclFieldMapper, TqxStaticVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxDateTimeVclFieldMapper, TqxBaseDateTimeVclFieldMapper);
QX_DB_STATIC_VCL_FIELD_MAPPER(TqxIntervalVclFieldMapper, TqxBaseDateTimeVclFieldMapper);

// The variable-size classes.
class TqxByteArrayVclFieldMapper : public TqxVariableSizeVclFieldMapper {
public:
    const char16_t* MapperClassName() const override { return u"TqxByteArrayVclFieldMapper"; }
    TqxFieldType OrbelleFieldType() const override { return qxtByteArray; }
    int32_t VclSizeToUnits(int32_t aSize) const override { return aSize; }
    TFieldType VclFieldType() const override { return ftBytes; }
    TqxVclMapperMethod MapOrbelleDataToVcl() const override;
    TqxVclMapperMethod MapVclDataToOrbelle() const override;
    std::unique_ptr<TqxVariableSizeVclFieldMapper> Create(int32_t aUnits) const override;
};

class TqxWideStringVclFieldMapper : public TqxBasePaddingVclFieldMapper {
public:
    const char16_t* MapperClassName() const override { return u"TqxWideStringVclFieldMapper"; }
    TqxFieldType OrbelleFieldType() const override { return qxtWideString; }
    int32_t VclSizeToUnits(int32_t aSize) const override { return aSize / 2 - 1; }
    TFieldType VclFieldType() const override { return ftWideString; }
    TqxVclMapperMethod MapOrbelleDataToVcl() const override;
    TqxVclMapperMethod MapVclDataToOrbelle() const override;
    TqxVclMapperMethod MapOrbelleDataToVclPadded() const override;
    TqxVclMapperMethod MapVclDataToOrbellePadded() const override;
    std::unique_ptr<TqxVariableSizeVclFieldMapper> Create(int32_t aUnits) const override;
};

#define QX_DB_STRING_VCL_FIELD_MAPPER(Name, EngineType)                                             \
    class Name : public TqxBaseStringVclFieldMapper {                                              \
    public:                                                                                        \
        const char16_t* MapperClassName() const override { return u## #Name; }                     \
        TqxFieldType OrbelleFieldType() const override { return EngineType; }                      \
        int32_t VclSizeToUnits(int32_t aSize) const override { return aSize - 1; }                 \
        TFieldType VclFieldType() const override { return ftString; }                              \
        TqxVclMapperMethod MapOrbelleDataToVcl() const override;                                   \
        TqxVclMapperMethod MapVclDataToOrbelle() const override;                                   \
        TqxVclMapperMethod MapOrbelleDataToVclPadded() const override;                             \
        TqxVclMapperMethod MapVclDataToOrbellePadded() const override;                             \
        TqxVclMapperMethod MapOrbelleDataToVclTranslate() const override;                          \
        TqxVclMapperMethod MapVclDataToOrbelleTranslate() const override;                          \
        TqxVclMapperMethod MapOrbelleDataToVclTranslatePadded() const override;                    \
        TqxVclMapperMethod MapVclDataToOrbelleTranslatePadded() const override;                    \
        std::unique_ptr<TqxVariableSizeVclFieldMapper> Create(int32_t aUnits) const override;      \
    }

QX_DB_STRING_VCL_FIELD_MAPPER(TqxShortStringVclFieldMapper, qxtShortString);
QX_DB_STRING_VCL_FIELD_MAPPER(TqxNullStringVclFieldMapper, qxtNullString);

// The BCD field's shape: precision 0 takes 4 places unless they lie in 1..4,
// and the places + 16 digits; values are normalised to the shape unless it is
// 20 digits with 4 places.
class TqxBcdVclFieldMapper : public TqxInstantiatedVclFieldMapper {
public:
    int32_t bcdfmPrecision = 0;
    int32_t bcdfmDecimals = 0;
    bool bcdfmNeedNormalize = false;

    const char16_t* MapperClassName() const override { return u"TqxBcdVclFieldMapper"; }
    TqxFieldType OrbelleFieldType() const override { return qxtBCD; }
    TFieldType VclFieldType() const override { return ftBCD; }
    TqxVclMapperMethod MapOrbelleDataToVcl() const override;
    TqxVclMapperMethod MapVclDataToOrbelle() const override;
    std::unique_ptr<TqxInstantiatedVclFieldMapper> Create(
        const TqxFieldDescriptor& aFieldDescriptor) const override;
    // The shape for a field of aPrecision digits and aDecimals places.
    void SetShape(int32_t aPrecision, int32_t aDecimals);
};

class TqxFmtBcdVclFieldMapper : public TqxInstantiatedVclFieldMapper {
public:
    int32_t fbfmPrecision = 0;
    int32_t fbfmDecimals = 0;
    int32_t fbfmLength = 0;

    const char16_t* MapperClassName() const override { return u"TqxFmtBcdVclFieldMapper"; }
    TqxFieldType OrbelleFieldType() const override { return qxtFmtBCD; }
    TFieldType VclFieldType() const override { return ftFMTBcd; }
    TqxVclMapperMethod MapOrbelleDataToVcl() const override;
    TqxVclMapperMethod MapVclDataToOrbelle() const override;
    std::unique_ptr<TqxInstantiatedVclFieldMapper> Create(
        const TqxFieldDescriptor& aFieldDescriptor) const override;
};

// The text a short-string field's layer buffer would show, decoded straight
// from the engine field bytes aField into UTF-16 without filling that
// buffer: at most aSize characters, up to a 0, in the thread's code page.
// Only for a routine that hands the stored bytes over unchanged (not padded,
// and not translated, or translated between one single-byte code page);
// false, with aText untouched, leaves the caller to aOrbelleToVcl.
bool qxShortStringText(const TqxVclMapperMethod& aOrbelleToVcl, const uint8_t* aField,
                       size_t aSize, std::u16string& aText);

// The number of bytes a routine copies unchanged from one form to the other
// (1, 2, 4, 8 or 10); 0 for a routine that converts, or none.
size_t qxPlainCopySize(const TqxVclMapperMethod& aMethod);

// Fills both registries (by engine type, all 31; by layer type) in their
// order; idempotent. Cleared, and the classes freed, by the unregistration.
// qxdbInitialize and qxdbFinalize (qxdbBase.h) call them.
void qxRegisterVclFieldMappers();
void qxUnregisterVclFieldMappers();

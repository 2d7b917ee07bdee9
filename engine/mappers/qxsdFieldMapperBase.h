// The converter matrix: how a stored field value of one type becomes a value
// of a field of another type.
//
// A converter class (a field mapper) serves some pairs of field types. For a
// concrete pair of fields it hands out one conversion routine, which reads the
// source field's bytes inside a source record buffer and writes the target
// field's bytes inside a target record buffer. The routine is chosen once per
// field pair when a mapping is set up; per record only the routine runs.
//
// The matrix has a cell per (source type, target type), 31 x 31, each a list
// of converter classes. The converter units register their classes at start
// (qxMapperRegisterClasses); afterwards the matrix is only read, without
// locks. A later registration for a cell is asked first; an earlier one
// serves the pairs the later one declines.
//
// A routine never touches null bits. Its result:
//
//   0        converted: the caller sets the target not null
//   1        store no value: the target takes its default value or null
//   10002    the value does not fit the target or cannot be converted
//            (qxeInvalidFieldTransformation)
//   other    a failure of a cursor operation (the BLOB converters)
//
// Under dlaNull the caller turns every non-zero result into the default value
// or null; otherwise a result other than 0 and 1 fails the record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxAbstractCursor;
class TqxBaseFieldMapper;
class TqxFieldDescriptor;
class TqxFieldMapperDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseFieldMapperException, EqxBaseException);

// A conversion routine and the object it is bound to: a converter instance,
// or the converter's class for routines that need nothing of the target.
// aSource points at the source field inside the source record buffer,
// aTarget at the target field inside the target record buffer.
struct TqxMappingMethod {
    using TCode = uint32_t (*)(const void* aSelf, const void* aSource, void* aTarget);

    TCode Code = nullptr;
    const void* Data = nullptr;

    bool Assigned() const { return Code != nullptr; }
    void Clear() {
        Code = nullptr;
        Data = nullptr;
    }
    uint32_t operator()(const void* aSource, void* aTarget) const {
        return Code(Data, aSource, aTarget);
    }
};

// The class reference of a converter class: its name and its class method
// ResolveMapping.
class TqxBaseFieldMapperClass : public TqxClass {
public:
    using TResolve = std::unique_ptr<TqxBaseFieldMapper> (*)(
        TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
        TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
        const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);

    TqxBaseFieldMapperClass(std::u16string_view aName, const TqxClass* aParent, TResolve aResolve)
        : TqxClass(aName, aParent), resolve_(aResolve) {}

    std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) const {
        return resolve_(aSourceField, aSourceCursor, aTargetField, aTargetCursor, aMapperDesc,
                        aMapper);
    }

private:
    TResolve resolve_;
};

// Inside the body of a converter class: its class reference, whose
// ResolveMapping is the class's static ResolveMapping.
#define QX_FIELD_MAPPER_CLASS(Self, Parent)                                                        \
public:                                                                                            \
    static const TqxBaseFieldMapperClass& StaticClass() {                                          \
        static const TqxBaseFieldMapperClass meta(u"" #Self, &Parent::StaticClass(),               \
                                                  &Self::ResolveMapping);                          \
        return meta;                                                                               \
    }                                                                                              \
    const TqxClass& ClassType() const override {                                                   \
        return StaticClass();                                                                      \
    }                                                                                              \
                                                                                                   \
private:

// The base of every converter class.
class TqxBaseFieldMapper : public TqxObject {
public:
    static const TqxBaseFieldMapperClass& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }

    // Sets aMapper when the class converts this pair of fields and returns
    // the instance it made for the routine (nullptr when the routine is bound
    // to the class); leaves aMapper unset and returns nullptr when it does
    // not. The cursors are those of the two tables (the BLOB converters need
    // them); aMapperDesc may be nullptr, which chooses the strict routines as
    // dlaFail does. The base declines every pair.
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);

    // The routine for a pair of fields: asks the classes of the pair's cell
    // from the last registered to the first until one sets aMapper. The
    // caller owns the result (nullptr when none was made); the routine stays
    // valid while it lives. aMapper unset: no converter for the pair.
    static std::unique_ptr<TqxBaseFieldMapper>
    CreateMapper(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                 TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                 const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    // The same for the fields the mapping names, looked up in the two
    // cursors' tables; a name not found raises 10038 (qxeInvalidFieldName).
    static std::unique_ptr<TqxBaseFieldMapper>
    CreateMapper(TqxAbstractCursor& aSourceCursor, TqxAbstractCursor& aTargetCursor,
                 const TqxFieldMapperDescriptor& aMapperDesc, TqxMappingMethod& aMapper);

    // Appends aClass to the cell (aSource, aTarget). Only while the engine
    // starts or stops: the matrix is read without locks.
    static void RegisterMapper(const TqxBaseFieldMapperClass& aClass, TqxFieldType aSource,
                               TqxFieldType aTarget);
    // Takes aClass out of every cell.
    static void UnregisterMapper(const TqxBaseFieldMapperClass& aClass);
    // The classes of a cell, first registered first.
    static std::span<const TqxBaseFieldMapperClass* const> RegisteredMappers(TqxFieldType aSource,
                                                                             TqxFieldType aTarget);
};

// Whether a mapping takes the lenient routines: only under dlaBestFit; no
// descriptor, dlaFail and dlaNull take the strict ones.
bool qxIsLenientMapping(const TqxFieldMapperDescriptor* aMapperDesc);

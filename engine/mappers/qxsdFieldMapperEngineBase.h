// Field mapper engines: the running form of one field mapping during a table
// copy. An engine converts the source field of each source record buffer
// into the target field of the target record buffer; the record mapper
// engine owns one per target field that receives anything.
//
// Engines are found by name: the class registered in this family under the
// mapping's class name with "Descriptor" read as "Engine". A field type that
// needs more than a conversion has a special engine (AutoInc has one), which
// the field's engine runs right after its conversion.
//
// Calling order for one copy: CreateFor; BeforeFirstRecord; MapField per
// record (the caller clears every target record first: zeros, every field
// null); BeforeCommit; free.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxAbstractCursor;
class TqxFieldMapperDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseFieldMapperEngineException, EqxBaseException);

class TqxBaseFieldMapperEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxBaseFieldMapperEngine, const TqxFieldMapperDescriptor*,
                                    TqxAbstractCursor*, TqxAbstractCursor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseFieldMapperEngine, TqxBaseRegisterableEngine)

public:
    // The descriptor and the cursors must outlive the engine.
    TqxBaseFieldMapperEngine(const TqxFieldMapperDescriptor*, TqxAbstractCursor*,
                             TqxAbstractCursor*) {}

    // The engine of aDescriptor's class; none registered raises 15503
    // "Unknown FieldMapper engine: "<name>"".
    static std::unique_ptr<TqxBaseFieldMapperEngine>
    CreateFor(const TqxFieldMapperDescriptor* aDescriptor, TqxAbstractCursor* aSourceCursor,
              TqxAbstractCursor* aTargetCursor);

    // Whether fields of aFieldType have a special engine.
    static bool HasSpecialMapper(TqxFieldType aFieldType);
    // Enters aClass for aFieldType; a different class there already raises
    // "A special Field Mapper has already been registered for this
    // FieldType". Only while the engine starts or stops.
    static void RegisterSpecialMapper(const ClassRefType& aClass, TqxFieldType aFieldType);
    // Takes the entry out when it holds aClass.
    static void UnregisterSpecialMapper(const ClassRefType& aClass, TqxFieldType aFieldType);
    // The special engine of aFieldType for the mapping; nullptr when none.
    static std::unique_ptr<TqxBaseFieldMapperEngine>
    CreateSpecialMapper(TqxFieldType aFieldType, const TqxFieldMapperDescriptor* aDescriptor,
                        TqxAbstractCursor* aSourceCursor, TqxAbstractCursor* aTargetCursor);

    virtual void BeforeFirstRecord() = 0;
    virtual void BeforeCommit() = 0;
    // aSource and aTarget are whole record buffers; 0 or an engine error
    // code (whose text the engine may leave in the thread's last-error slot).
    virtual uint32_t MapField(const uint8_t* aSource, uint8_t* aTarget) = 0;
};

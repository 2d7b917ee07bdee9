// Record mapper engines: the running form of a record mapper during a table
// copy (restructure, pack, backup, recovery). An engine maps one source
// record buffer into one target record buffer at a time and, on failure,
// leaves the text that tells which table and which record failed.
//
// Engines are found by name: the class registered in this family under the
// record mapper's class name with "Descriptor" read as "Engine".
//
// Calling order: CreateFor; BeforeFirstRecord; per source record: clear the
// target record (zeros, every field null), MapRecord, then validate and
// insert it; BeforeCommit; commit; free. A non-zero MapRecord stops the copy,
// which rolls back and raises the code with the text left for it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"

class TqxAbstractCursor;
class TqxBaseRecordMapperDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseRecordMapperEngineException, EqxBaseException);

class TqxBaseRecordMapperEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxBaseRecordMapperEngine, const TqxBaseRecordMapperDescriptor*,
                                    TqxAbstractCursor*, TqxAbstractCursor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseRecordMapperEngine, TqxBaseRegisterableEngine)

public:
    // The descriptor and the cursors must outlive the engine.
    TqxBaseRecordMapperEngine(const TqxBaseRecordMapperDescriptor*, TqxAbstractCursor*,
                              TqxAbstractCursor*) {}

    // The engine of aDescriptor's class; none registered raises 15503
    // "Unknown RecordMapper engine: "<name>"".
    static std::unique_ptr<TqxBaseRecordMapperEngine>
    CreateFor(const TqxBaseRecordMapperDescriptor* aDescriptor, TqxAbstractCursor* aSourceCursor,
              TqxAbstractCursor* aTargetCursor);

    virtual void BeforeFirstRecord() = 0;
    virtual void BeforeCommit() = 0;
    // 0, or the engine error code of the first field that failed.
    virtual uint32_t MapRecord(const uint8_t* aSource, uint8_t* aTarget) = 0;
};

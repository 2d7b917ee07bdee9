// The record mapper engine of TqxRecordMapperDescriptor: one field mapper
// engine per mapping, in target-name order, then one per unmapped target
// field that takes a default value (when the record mapper applies
// defaults) or has a special engine (AutoInc), in name order.
//
// A record that fails leaves, after the field engine's lines, the table and
// the record's key:
//
//   Invalid field transformation.
//
//   Source Field: ...
//   Target Field: ...
//   Source Value: ...
//
//   Source Table: <full name>
//   Source Key (Index: <name>): <key>      (only with an identifying index)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperEngineBase.h"
#include "engine/mappers/qxsdRecordMapperEngineBase.h"

class TqxIndexDescriptor;

class TqxRecordMapperEngine : public TqxBaseRecordMapperEngine {
    QX_CLASS(TqxRecordMapperEngine, TqxBaseRecordMapperEngine)
public:
    // aDescriptor must be a TqxRecordMapperDescriptor. Errors of the field
    // engines (10038, 10002) pass out.
    TqxRecordMapperEngine(const TqxBaseRecordMapperDescriptor* aDescriptor,
                          TqxAbstractCursor* aSourceCursor, TqxAbstractCursor* aTargetCursor);
    ~TqxRecordMapperEngine() override;

    void BeforeFirstRecord() override;
    void BeforeCommit() override;
    // Stops at the first field that fails; allocates nothing unless it fails.
    uint32_t MapRecord(const uint8_t* aSource, uint8_t* aTarget) override;
    virtual uint32_t AddErrorDetails(uint32_t aErrorCode, const uint8_t* aSource);

    int32_t FieldMapperCount() const { return int32_t(rmeFieldMapper.size()); }
    TqxBaseFieldMapperEngine* FieldMapper(int32_t aIndex) const {
        return rmeFieldMapper[size_t(aIndex)].get();
    }

    // The first index of the source table that identifies a record: unique
    // (or unique but for nulls with every key field required), a composite
    // key without filter and without key fields that leave records out.
    // nullptr when there is none.
    static TqxIndexDescriptor* IdentifyingIndex(TqxAbstractCursor& aCursor);

private:
    TqxAbstractCursor* rmeSourceCursor;
    // The mappings made here for unmapped fields; the engines below use
    // them, so they are freed after the engines.
    std::vector<std::unique_ptr<TqxFieldMapperDescriptor>> rmeFieldMapperDescriptors;
    std::vector<std::unique_ptr<TqxBaseFieldMapperEngine>> rmeFieldMapper;
};

// The server's mappers: after the mappers' own classes, the BLOB converters
// in the matrix, the field mapper engine, the AutoInc special engine and the
// record mapper engine in their registries.
void qxsrRegisterMapperEngines();
void qxsrUnregisterMapperEngines();

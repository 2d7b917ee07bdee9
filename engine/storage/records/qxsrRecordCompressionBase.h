// The record compression family: what the variable-length record engine
// does to a record buffer before it stores it. The engine is chosen by the
// heap record descriptor's compression descriptor; without one records are
// stored unchanged (the null engine).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/records/qxsrBaseSubEngine.h"

class TqxBaseRecordCompressionDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseRecordCompressionEngineException, EqxBaseSubEngineException);

class TqxBaseRecordCompressionEngine : public TqxBaseSubEngine {
public:
    using ClassRefType = TqxSubEngineClassOf<TqxBaseRecordCompressionEngine,
                                             const TqxBaseRecordCompressionDescriptor*, int32_t>;
    QX_CLASS_FAMILY_ROOT(TqxBaseRecordCompressionEngine, TqxBaseSubEngine)

public:
    // The family's word in 15503.
    static constexpr const char* kFamilyWord = "RecordCompression";

    TqxBaseRecordCompressionEngine(const TqxBaseRecordCompressionDescriptor* aDescriptor,
                                   int32_t aTableVersion);

    // The null engine without a descriptor; else the class registered under
    // the descriptor's engine name (15503 "RecordCompression" when none).
    static std::unique_ptr<TqxBaseRecordCompressionEngine>
    CreateEngine(const TqxBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion);
    // The same lookup for a dictionary check, and the class's own check.
    static void CheckValidBaseFromDescriptor(TqxBaseRecordCompressionDescriptor* aDescriptor);
    // The family's check of a table: the compression of its heap record
    // descriptor.
    static void CheckValid(TqxBaseTableDescriptor& aItem);

    // The record buffer aSource compressed into aTarget (room for the record
    // length + 4 bytes); its length, or 0 when the record is to be stored
    // unchanged. Never writes more than the record length.
    virtual uint16_t CompressRecord(const uint8_t* aSource, uint8_t* aTarget) = 0;
    // aSize bytes of a compressed record into the record buffer aTarget;
    // what does not decode exactly is damage (qxeCorruptFile).
    virtual void DecompressRecord(const uint8_t* aSource, uint32_t aSize, uint8_t* aTarget) = 0;

    // The compression descriptor (borrowed; nullptr for the default).
    const TqxBaseRecordCompressionDescriptor* brceDescriptor;
};

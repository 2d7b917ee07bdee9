// The record compression engines: "Null" stores records unchanged; "Smart"
// stores the null bitmap's bytes, then each non-null field in field order,
// strings only up to their end:
//
//    | null bitmap bytes | field a | field c | ...      (null fields left out)
//
//   short string  its length byte b and b characters
//   null string   the characters up to and including the zero byte
//   wide string   the 16-bit characters up to and including the zero one
//   other types   the field's full length
//
// A string whose end lies beyond its field (a damaged record buffer) is
// taken as its whole field, so compression never writes more than the
// record length. Decompression reads exactly what compression wrote, each
// field within its own length; anything else is damage.
#pragma once

#include <cstdint>

#include "engine/storage/records/qxsrRecordCompressionBase.h"

class TqxFieldsDescriptor;

QX_DECLARE_EXCEPTION(EqxNullRecordCompressionEngineException,
                     EqxBaseRecordCompressionEngineException);

class TqxNullRecordCompressionEngine : public TqxBaseRecordCompressionEngine {
    QX_CLASS(TqxNullRecordCompressionEngine, TqxBaseRecordCompressionEngine)
public:
    using TqxBaseRecordCompressionEngine::TqxBaseRecordCompressionEngine;

    // 0: store the record raw.
    uint16_t CompressRecord(const uint8_t*, uint8_t*) override { return 0; }
    // 12289: nothing is ever compressed.
    void DecompressRecord(const uint8_t* aSource, uint32_t aSize, uint8_t* aTarget) override;
};

class TqxSmartRecordCompressionEngine : public TqxBaseRecordCompressionEngine {
    QX_CLASS(TqxSmartRecordCompressionEngine, TqxBaseRecordCompressionEngine)
public:
    // The fields of the descriptor's table (10004 when it has none).
    TqxSmartRecordCompressionEngine(const TqxBaseRecordCompressionDescriptor* aDescriptor,
                                    int32_t aTableVersion);

    uint16_t CompressRecord(const uint8_t* aSource, uint8_t* aTarget) override;
    void DecompressRecord(const uint8_t* aSource, uint32_t aSize, uint8_t* aTarget) override;

    // The table's fields descriptor (borrowed).
    const TqxFieldsDescriptor* srceFieldsDescriptor = nullptr;
};

// The compression family and its engines' registration.
void qxseRegisterRecordCompressionEngines();
void qxseUnregisterRecordCompressionEngines();

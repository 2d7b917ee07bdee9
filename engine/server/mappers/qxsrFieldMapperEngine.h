// The field mapper engine of TqxFieldMapperDescriptor: converts the source
// field of each record through the converter matrix, applies the mapping's
// data-loss action, the target's default value and null bit, and runs the
// special engine of the target's type after the conversion.
//
// A value that does not fit fails the record under dlaFail and dlaBestFit
// (result 10002) with these lines after the code's message, left in the
// thread's last-error slot for the exception raised later:
//
//   Invalid field transformation.
//
//   Source Field: [n] Name - Type(size)
//   Target Field: [n] Name - Type(size)
//   Source Value: <the value's text>
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperEngineBase.h"

class TqxBaseDefaultValueEngine;
class TqxFieldDescriptor;
class TqxFieldsDescriptor;

QX_DECLARE_EXCEPTION(EqxFieldMapperEngineException, EqxBaseFieldMapperEngineException);

class TqxFieldMapperEngine : public TqxBaseFieldMapperEngine {
    QX_CLASS(TqxFieldMapperEngine, TqxBaseFieldMapperEngine)
public:
    // Looks everything up once: a target (or, for a mapping with a source, a
    // source) field missing from its table raises 10038 "... Field "<name>"
    // not in target (source) dictionary"; a pair the matrix cannot convert
    // raises 10002 "... No valid Field Mapper available." with both fields.
    TqxFieldMapperEngine(const TqxFieldMapperDescriptor* aDescriptor,
                         TqxAbstractCursor* aSourceCursor, TqxAbstractCursor* aTargetCursor);
    ~TqxFieldMapperEngine() override;

    // Forwarded to the special engine.
    void BeforeFirstRecord() override;
    void BeforeCommit() override;
    // Allocates nothing unless it fails.
    uint32_t MapField(const uint8_t* aSource, uint8_t* aTarget) override;
    // For 10002: the text in the thread's last-error slot (or the code's
    // message) with the source field, target field and source value lines
    // after it, stored back for the code. Other codes pass unchanged.
    virtual uint32_t AddErrorDetails(uint32_t aErrorCode, const uint8_t* aSource);

    // The source value's text: "NULL", "EMPTY", a text in single quotes with
    // its quotes doubled, the value's text, or "[Error: <message>]".
    std::u16string SourceValueText(const uint8_t* aSource) const;

private:
    // The default value into the target field, or null; whether it wrote.
    void ApplyDefault(uint8_t* aTarget, bool aNullWhenNone);

    TqxFieldsDescriptor* fmeSourceFieldsDescriptor = nullptr;
    TqxFieldDescriptor* fmeSourceFieldDesc = nullptr;
    int32_t fmeSourceFieldNumber = -1;
    int32_t fmeSourceFieldOffset = 0;
    TqxFieldsDescriptor* fmeTargetFieldsDescriptor = nullptr;
    TqxFieldDescriptor* fmeTargetFieldDesc = nullptr;
    int32_t fmeTargetFieldNumber = -1;
    int32_t fmeTargetFieldOffset = 0;
    TqxDataLossAction fmeDataLossAction;
    TqxMappingMethod fmeFieldMapperMethod;
    std::unique_ptr<TqxBaseFieldMapper> fmeFieldMapper;
    std::unique_ptr<TqxBaseDefaultValueEngine> fmeDefaultValueEngine;
    std::unique_ptr<TqxBaseFieldMapperEngine> fmeSpecialMapperEngine;
};

void qxsrRegisterFieldMapperEngine();
void qxsrUnregisterFieldMapperEngine();

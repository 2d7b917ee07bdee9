// The special engine of AutoInc target fields: keeps the target table's
// auto-increment counter at least as high as every value copied, and numbers
// the records whose field stays null when the mapping applies defaults.
//
// The counter is pushed into the target table at every change, so it is
// right even when the copy stops early. It is never wrapped: a record that
// would need a number above 4294967295 fails with 10002.
#pragma once

#include <cstdint>

#include "engine/mappers/qxsdFieldMapperEngineBase.h"

class TqxFieldsDescriptor;
class TqxServerBaseCursor;

class TqxFieldMapperEngineAutoInc : public TqxBaseFieldMapperEngine {
    QX_CLASS(TqxFieldMapperEngineAutoInc, TqxBaseFieldMapperEngine)
public:
    // Both cursors must be server cursors (the source only when the mapping
    // has a source); a target field not in the target table raises 10038.
    TqxFieldMapperEngineAutoInc(const TqxFieldMapperDescriptor* aDescriptor,
                                TqxAbstractCursor* aSourceCursor,
                                TqxAbstractCursor* aTargetCursor);

    // The mark starts at the source table's counter (0 without a source).
    void BeforeFirstRecord() override;
    // The mark becomes the larger of itself and the source's counter now.
    void BeforeCommit() override;
    // Reads the converted target field: a larger value raises the mark; a
    // null field is numbered when the mapping applies defaults.
    uint32_t MapField(const uint8_t* aSource, uint8_t* aTarget) override;

    uint32_t HighAutoInc() const { return fmeaHighAutoInc; }

private:
    void SetTarget(uint32_t aValue);

    TqxServerBaseCursor* fmeaSourceCursor = nullptr;
    TqxServerBaseCursor* fmeaTargetCursor = nullptr;
    TqxFieldsDescriptor* fmeaTargetFieldsDescriptor = nullptr;
    int32_t fmeaTargetFieldNumber = -1;
    int32_t fmeaTargetFieldOffset = 0;
    bool fmeaApplyToNull = false;
    uint32_t fmeaHighAutoInc = 0;
};

void qxsrRegisterFieldMapperEngineAutoInc();
void qxsrUnregisterFieldMapperEngineAutoInc();

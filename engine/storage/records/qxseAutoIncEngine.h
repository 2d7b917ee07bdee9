// The simple auto-increment engine ("ma2uNckohgq"): a 4-byte header section
// holding L, the last value handed out; the next value is L + step. A new
// table starts at L = initial value - step (modulo 2^32), so that the first
// value handed out is the initial value.
#pragma once

#include <cstdint>

#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"

QX_DECLARE_EXCEPTION(EqxseAutoIncEngineException, EqxBaseAutoIncEngineException);

class TqxSimpleAutoIncEngine : public TqxBaseAutoIncEngine {
    QX_CLASS(TqxSimpleAutoIncEngine, TqxBaseAutoIncEngine)
public:
    // The section of 4 bytes: added with aTrans (a new table; 10009 when it
    // exists) and set to initial value - step, else looked up (8712 when
    // missing, 8961 when its size is not 4).
    TqxSimpleAutoIncEngine(const TqxBaseAutoIncDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                           const TqxBlockAccessList& aFiles);

    // Fails with 9731 "Maximum AutoInc value has been reached", the counter
    // unchanged, when the value would pass 4294967295.
    uint32_t NextAutoIncValue(TqxBaseTransaction* aTrans) override;
    uint32_t ReadAutoIncValue(TqxBaseTransaction* aTrans) override;
    void SetAutoIncValue(TqxBaseTransaction* aTrans, uint32_t aValue) override;

    // Offset of the section in the header block of baieDataFile.
    uint16_t aieHeaderSection = 0;
    uint32_t aieInitialValue = 1;
    TqxAutoIncStepRange aieStep = 1;
};

// The auto-increment engine's registration.
void qxseRegisterAutoIncEngine();
void qxseUnregisterAutoIncEngine();

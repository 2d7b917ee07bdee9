/*
 * Carries a high mark, the largest auto-increment number known so far, through a copy and pushes
 * it into the target table's counter. BeforeFirstRecord has to run first, as it sets the mark that
 * MapField compares with and counts up from; BeforeCommit brings it up to the source's counter at
 * the end. MapField looks only at the target record, so the field must already be converted when
 * it is called.
 */
#include "engine/server/mappers/qxsrFieldMapperEngineAutoInc.h"

#include <cstring>
#include <limits>

#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/cursors/qxsrServerCursor.h"
#include "engine/server/mappers/qxsrFieldMapperEngine.h"

namespace {

TqxServerBaseCursor* serverCursor(TqxAbstractCursor* aCursor) {
    auto* cursor = dynamic_cast<TqxServerBaseCursor*>(aCursor);
    if (cursor == nullptr)
        throw EqxFieldMapperEngineException(
            "The auto-increment field mapper needs a server table cursor");
    return cursor;
}

} // namespace

TqxFieldMapperEngineAutoInc::TqxFieldMapperEngineAutoInc(
    const TqxFieldMapperDescriptor* aDescriptor, TqxAbstractCursor* aSourceCursor,
    TqxAbstractCursor* aTargetCursor)
    : TqxBaseFieldMapperEngine(aDescriptor, aSourceCursor, aTargetCursor) {
    fmeaTargetFieldsDescriptor = aTargetCursor->TableDescriptor()->FieldsDescriptor();
    if (!aDescriptor->SourceName().empty())
        fmeaSourceCursor = serverCursor(aSourceCursor);
    fmeaTargetCursor = serverCursor(aTargetCursor);
    fmeaTargetFieldNumber = fmeaTargetFieldsDescriptor->GetFieldFromName(aDescriptor->TargetName());
    if (fmeaTargetFieldNumber < 0)
        throw EqxFieldMapperEngineException(qxeInvalidFieldName);
    fmeaTargetFieldOffset = fmeaTargetFieldsDescriptor->Field(fmeaTargetFieldNumber)->Offset();
    fmeaApplyToNull = aDescriptor->ApplyDefault();
}

// The two hooks that use this return nothing, so a failing code is raised here; MapField hands its
// code back instead.
void TqxFieldMapperEngineAutoInc::SetTarget(uint32_t aValue) {
    qxRaiseOnError(fmeaTargetCursor->sbcAutoIncSetDirect(aValue));
}

void TqxFieldMapperEngineAutoInc::BeforeFirstRecord() {
    // With a source counter of 50 the first null record is numbered 51, without a source 1.
    fmeaHighAutoInc = fmeaSourceCursor ? fmeaSourceCursor->sbcAutoIncGet() : 0;
    SetTarget(fmeaHighAutoInc);
}

void TqxFieldMapperEngineAutoInc::BeforeCommit() {
    // The source's counter can lie above every value copied: a mark of 120 and a counter of 150
    // give 150, while a mark of 200 stays.
    if (fmeaSourceCursor)
        fmeaHighAutoInc = std::max(fmeaSourceCursor->sbcAutoIncGet(), fmeaHighAutoInc);
    SetTarget(fmeaHighAutoInc);
}

// With the mark at 10, a value of 15 raises it to 15, a value of 12 then changes nothing, and the
// next null field is numbered 16.
uint32_t TqxFieldMapperEngineAutoInc::MapField(const uint8_t*, uint8_t* aTarget) {
    uint8_t* field = aTarget + fmeaTargetFieldOffset;
    if (!fmeaTargetFieldsDescriptor->IsRecordFieldNull(fmeaTargetFieldNumber, aTarget)) {
        uint32_t value;
        // Copied bytewise because a field's offset in the record need not be aligned for a 32-bit
        // read.
        std::memcpy(&value, field, sizeof value);
        if (value > fmeaHighAutoInc) {
            fmeaHighAutoInc = value;
            return fmeaTargetCursor->sbcAutoIncSetDirect(fmeaHighAutoInc);
        }
    } else if (fmeaApplyToNull) {
        // Wrapping to 0 would number records again from the start.
        if (fmeaHighAutoInc == std::numeric_limits<uint32_t>::max())
            return qxeInvalidFieldTransformation;
        ++fmeaHighAutoInc;
        std::memcpy(field, &fmeaHighAutoInc, sizeof fmeaHighAutoInc);
        fmeaTargetFieldsDescriptor->SetRecordFieldNull(fmeaTargetFieldNumber, aTarget, false);
        return fmeaTargetCursor->sbcAutoIncSetDirect(fmeaHighAutoInc);
    }
    return 0;
}

void qxsrRegisterFieldMapperEngineAutoInc() {
    // Registered for the field type, so the engine is chosen by the target field and not named in
    // the mapping.
    TqxBaseFieldMapperEngine::RegisterSpecialMapper(TqxFieldMapperEngineAutoInc::StaticClass(),
                                                    qxtAutoInc);
}

void qxsrUnregisterFieldMapperEngineAutoInc() {
    TqxBaseFieldMapperEngine::UnregisterSpecialMapper(TqxFieldMapperEngineAutoInc::StaticClass(),
                                                      qxtAutoInc);
}

/*
 * Turns one source field of a record buffer into one target field. The constructor does all
 * lookups by name and builds the converter, default engine and special engine; MapField then works
 * from the stored numbers and offsets. A record passes through the null test, the conversion, the
 * default or null bit, the special engine and, on failure, the error text. That text travels in
 * the thread's last-error slot, which MapField clears first and AddErrorDetails fills again.
 */
#include "engine/server/mappers/qxsrFieldMapperEngine.h"

#include "engine/ll/values/qxllVariant.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace {

TqxFieldsDescriptor* fieldsOf(TqxAbstractCursor* aCursor) {
    return aCursor->TableDescriptor()->FieldsDescriptor();
}

} // namespace

// The field descriptors are kept as plain pointers into the cursors' dictionaries and used for
// each record, so they must stay alive as long as this engine. The target is resolved in every
// case, the source only when the mapping names one.
TqxFieldMapperEngine::TqxFieldMapperEngine(const TqxFieldMapperDescriptor* aDescriptor,
                                           TqxAbstractCursor* aSourceCursor,
                                           TqxAbstractCursor* aTargetCursor)
    : TqxBaseFieldMapperEngine(aDescriptor, aSourceCursor, aTargetCursor),
      fmeDataLossAction(aDescriptor->DataLossAction()) {
    const std::u16string marker(qxCodeMessagePlaceholder);
    fmeTargetFieldsDescriptor = fieldsOf(aTargetCursor);
    fmeTargetFieldNumber = fmeTargetFieldsDescriptor->GetFieldFromName(aDescriptor->TargetName());
    if (fmeTargetFieldNumber < 0)
        throw EqxFieldMapperEngineException(
            qxeInvalidFieldName, marker + u" Field \"" + aDescriptor->TargetName() +
                                     u"\" not in target dictionary");
    fmeTargetFieldDesc = fmeTargetFieldsDescriptor->Field(fmeTargetFieldNumber);
    fmeTargetFieldOffset = fmeTargetFieldDesc->Offset();

    // With an empty source name the source members stay null and -1 and the method stays
    // unassigned, which is how MapField recognises such a mapping.
    if (!aDescriptor->SourceName().empty()) {
        fmeSourceFieldsDescriptor = fieldsOf(aSourceCursor);
        fmeSourceFieldNumber =
            fmeSourceFieldsDescriptor->GetFieldFromName(aDescriptor->SourceName());
        if (fmeSourceFieldNumber < 0)
            throw EqxFieldMapperEngineException(
                qxeInvalidFieldName, marker + u" Field \"" + aDescriptor->SourceName() +
                                         u"\" not in source dictionary");
        fmeSourceFieldDesc = fmeSourceFieldsDescriptor->Field(fmeSourceFieldNumber);
        fmeSourceFieldOffset = fmeSourceFieldDesc->Offset();
        fmeFieldMapper = TqxBaseFieldMapper::CreateMapper(*fmeSourceFieldDesc, aSourceCursor,
                                                          *fmeTargetFieldDesc, aTargetCursor,
                                                          aDescriptor, fmeFieldMapperMethod);
        if (!fmeFieldMapperMethod.Assigned())
            throw EqxFieldMapperEngineException(
                qxeInvalidFieldTransformation,
                marker + u"\r\n\r\nNo valid Field Mapper available.\r\n\r\nSource Field: " +
                    fmeSourceFieldDesc->ToString() + u"\r\nTarget Field: " +
                    fmeTargetFieldDesc->ToString());
    }

    if (aDescriptor->ApplyDefault() && fmeTargetFieldDesc->DefaultValue() != nullptr)
        fmeDefaultValueEngine = TqxBaseDefaultValueEngine::CreateFor(
            fmeTargetFieldDesc->DefaultValue(), dynamic_cast<IqxDefaultValueCursor*>(aTargetCursor));
    fmeSpecialMapperEngine = CreateSpecialMapper(fmeTargetFieldDesc->Type(), aDescriptor,
                                                 aSourceCursor, aTargetCursor);
}

TqxFieldMapperEngine::~TqxFieldMapperEngine() = default;

void TqxFieldMapperEngine::BeforeFirstRecord() {
    if (fmeSpecialMapperEngine)
        fmeSpecialMapperEngine->BeforeFirstRecord();
}

void TqxFieldMapperEngine::BeforeCommit() {
    if (fmeSpecialMapperEngine)
        fmeSpecialMapperEngine->BeforeCommit();
}

// The null bit follows what the default engine reports: cleared when a value was written, set when
// not. With no default engine and aNullWhenNone false, neither the bytes nor the bit change.
void TqxFieldMapperEngine::ApplyDefault(uint8_t* aTarget, bool aNullWhenNone) {
    if (fmeDefaultValueEngine) {
        const bool wrote = fmeDefaultValueEngine->SetDefaultValue(aTarget + fmeTargetFieldOffset);
        fmeTargetFieldsDescriptor->SetRecordFieldNull(fmeTargetFieldNumber, aTarget, !wrote);
    } else if (aNullWhenNone) {
        fmeTargetFieldsDescriptor->SetRecordFieldNull(fmeTargetFieldNumber, aTarget, true);
    }
}

// A converter code of 1 means no value under any action, and dlaNull treats 10002 the same way.
// For example, 10002 under dlaNull without a default sets the null bit, becomes 0 and the record
// goes on; under dlaFail it skips the default and the special engine and goes to AddErrorDetails.
uint32_t TqxFieldMapperEngine::MapField(const uint8_t* aSource, uint8_t* aTarget) {
    // A text left by an earlier failure that was never raised must not pass
    // for this field's.
    EqxBaseException::SetLastConvertedException(0, {});
    uint32_t result = 0;
    // The order of the two tests matters: without a source the fields descriptor is null and must
    // not be reached.
    if (!fmeFieldMapperMethod.Assigned() ||
        fmeSourceFieldsDescriptor->IsRecordFieldNull(fmeSourceFieldNumber, aSource)) {
        // Without a default the target stays as the caller prepared it.
        ApplyDefault(aTarget, false);
    } else {
        result = fmeFieldMapperMethod(aSource + fmeSourceFieldOffset,
                                      aTarget + fmeTargetFieldOffset);
        if (result == 0) {
            // The converter is given only the address of the field's bytes, so the null bit has to
            // be cleared here.
            fmeTargetFieldsDescriptor->SetRecordFieldNull(fmeTargetFieldNumber, aTarget, false);
        } else if (fmeDataLossAction == dlaNull || result == 1) {
            ApplyDefault(aTarget, true);
            result = 0;
        }
    }
    // Runs also after a default or null was stored, so the special engine meets the final bytes
    // and null bit. A failure code of its own gets the same details below.
    if (result == 0 && fmeSpecialMapperEngine)
        result = fmeSpecialMapperEngine->MapField(aSource, aTarget);
    if (result != 0)
        result = AddErrorDetails(result, aSource);
    return result;
}

std::u16string TqxFieldMapperEngine::SourceValueText(const uint8_t* aSource) const {
    if (fmeSourceFieldDesc == nullptr)
        return {};
    // This runs while a failure is being reported, so an exception from reading the value becomes
    // part of the text instead of replacing that failure.
    try {
        const TqxVariant value =
            fmeSourceFieldsDescriptor->fsdGetFieldByIndexAsVariant(aSource, fmeSourceFieldNumber);
        if (value.IsNull())
            return u"NULL";
        if (value.IsEmpty())
            return u"EMPTY";
        if (value.IsString()) {
            std::u16string quoted = u"'";
            // The text it's comes out as 'it''s'.
            for (char16_t c : value.AsString()) {
                quoted += c;
                if (c == u'\'')
                    quoted += c;
            }
            return quoted + u"'";
        }
        return value.AsString();
    } catch (const EqxBaseException& e) {
        return u"[Error: " + e.Message() + u"]";
    } catch (const std::exception& e) {
        return u"[Error: " + qxUtf8ToUtf16(e.what()) + u"]";
    }
}

uint32_t TqxFieldMapperEngine::AddErrorDetails(uint32_t aErrorCode, const uint8_t* aSource) {
    if (aErrorCode != qxeInvalidFieldTransformation)
        return aErrorCode;
    uint32_t lastCode = 0;
    std::u16string text;
    // The slot is read before SourceValueText is called and written after it, so nothing that call
    // may leave there gets into the result.
    EqxBaseException::GetLastConvertedException(lastCode, text);
    // A text left for another code belongs to another failure.
    if (lastCode != aErrorCode || text.empty())
        text = qxCodeMessagePlaceholder;
    text += u"\r\n\r\nSource Field: ";
    if (fmeSourceFieldDesc != nullptr)
        text += fmeSourceFieldDesc->ToString();
    text += u"\r\nTarget Field: " + fmeTargetFieldDesc->ToString();
    text += u"\r\nSource Value: " + SourceValueText(aSource);
    EqxBaseException::SetLastConvertedException(aErrorCode, text);
    return aErrorCode;
}

void qxsrRegisterFieldMapperEngine() {
    // Looked up by class name first, so a repeated call does not register the class twice.
    if (TqxBaseFieldMapperEngine::FindEngineClass<TqxBaseFieldMapperEngine>(
            TqxFieldMapperEngine::StaticClass().ClassName()) == nullptr)
        TqxRegisterableClasses::Register(TqxFieldMapperEngine::StaticClass());
}

void qxsrUnregisterFieldMapperEngine() {
    TqxRegisterableClasses::Unregister(TqxFieldMapperEngine::StaticClass());
}

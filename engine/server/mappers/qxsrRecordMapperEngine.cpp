/*
 * Fills a target record by running a list of field engines over the source record, one after the
 * other. The constructor fixes that list: the descriptor's mappings first, then target fields
 * nobody mapped that still need a value. MapRecord ends at the first engine that fails and passes
 * its code through AddErrorDetails, which extends the stored error text with the source table and,
 * if an index can identify the record, its key. The functions at the end enter the engines and
 * BLOB mappers in their registries and take them out again.
 */
#include "engine/server/mappers/qxsrRecordMapperEngine.h"

#include "engine/ll/containers/qxllStringList.h"
#include "engine/mappers/qxsdMapperRegistration.h"
#include "engine/mappers/qxsdRecordMapperDescriptor.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/mappers/qxsrFieldMapper.h"
#include "engine/server/mappers/qxsrFieldMapperEngine.h"
#include "engine/server/mappers/qxsrFieldMapperEngineAutoInc.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

TqxRecordMapperEngine::TqxRecordMapperEngine(const TqxBaseRecordMapperDescriptor* aDescriptor,
                                             TqxAbstractCursor* aSourceCursor,
                                             TqxAbstractCursor* aTargetCursor)
    : TqxBaseRecordMapperEngine(aDescriptor, aSourceCursor, aTargetCursor),
      rmeSourceCursor(aSourceCursor) {
    // The cast is to a reference, so a descriptor of another class throws std::bad_cast instead of
    // giving a null pointer.
    const auto& descriptor = dynamic_cast<const TqxRecordMapperDescriptor&>(*aDescriptor);
    // Collects the target names that have a mapping. Both name lists ignore case and are sorted
    // before they are compared, since the matching walks them side by side and needs the same
    // order in each.
    TStringList mapped;
    mapped.SetCaseSensitive(false);
    for (int32_t i = 0; i < descriptor.FieldMapperCount(); ++i) {
        const TqxFieldMapperDescriptor* mapping = descriptor.rmdGetMapper(i);
        rmeFieldMapper.push_back(
            TqxBaseFieldMapperEngine::CreateFor(mapping, aSourceCursor, aTargetCursor));
        if (!mapping->TargetName().empty())
            mapped.Add(mapping->TargetName());
    }
    mapped.SetSorted(true);

    TStringList targets;
    targets.SetCaseSensitive(false);
    // Each name comes with its field descriptor as the attached object, which addUnmapped casts
    // back.
    aTargetCursor->TableDescriptor()->FieldsDescriptor()->GetFields(targets);
    targets.SetSorted(true);

    const bool applyDefaults = descriptor.ApplyDefaultForUnmapped();
    auto addUnmapped = [&](int32_t aIndex) {
        const auto* field = static_cast<const TqxFieldDescriptor*>(targets.Objects(aIndex));
        // An ordinary field is added for its default value if defaults are applied. A type with a
        // special engine is added in either case, so an AutoInc field gets its engine even with
        // defaults switched off.
        if (!((applyDefaults && field->DefaultValue() != nullptr) ||
              TqxBaseFieldMapperEngine::HasSpecialMapper(field->Type())))
            return;
        // The empty source name marks a mapping without a source field.
        auto mapping = std::make_unique<TqxFieldMapperDescriptor>(u"", field->Name(), dlaFail);
        mapping->SetApplyDefault(applyDefaults);
        // Stored before the engine is created, because the engine keeps using the mapping. The
        // vector may grow later, but the mapping itself stays at its address.
        rmeFieldMapperDescriptors.push_back(std::move(mapping));
        rmeFieldMapper.push_back(TqxBaseFieldMapperEngine::CreateFor(
            rmeFieldMapperDescriptors.back().get(), aSourceCursor, aTargetCursor));
    };
    // Names found in both lists need nothing more; addUnmapped gets the index of each name found
    // in targets alone.
    qxMatchSortedNames(targets, mapped, [](int32_t, int32_t) {}, addUnmapped);
}

// A vector does not promise the order in which it destroys its elements, so the engines are reset
// one by one here.
TqxRecordMapperEngine::~TqxRecordMapperEngine() {
    // In array order, before the mappings they use.
    for (auto& engine : rmeFieldMapper)
        engine.reset();
}

void TqxRecordMapperEngine::BeforeFirstRecord() {
    for (auto& engine : rmeFieldMapper)
        engine->BeforeFirstRecord();
}

void TqxRecordMapperEngine::BeforeCommit() {
    for (auto& engine : rmeFieldMapper)
        engine->BeforeCommit();
}

// Any nonzero code ends the record. Fields written by earlier engines stay in aTarget, so after a
// failure the target record is partly filled and must not be stored.
uint32_t TqxRecordMapperEngine::MapRecord(const uint8_t* aSource, uint8_t* aTarget) {
    for (auto& engine : rmeFieldMapper)
        if (const uint32_t result = engine->MapField(aSource, aTarget))
            return AddErrorDetails(result, aSource);
    return 0;
}

TqxIndexDescriptor* TqxRecordMapperEngine::IdentifyingIndex(TqxAbstractCursor& aCursor) {
    const TqxMainIndicesDescriptor* indices = aCursor.TableDescriptor()->IndicesDescriptor();
    if (indices == nullptr)
        return nullptr;
    for (int32_t i = 0; i < indices->IndexCount(); ++i) {
        TqxIndexDescriptor* index = indices->Index(i);
        // With duplicates allowed, a key may fit several records.
        if (index->Dups() == idAll)
            continue;
        const auto* key = dynamic_cast<const TqxCompKeyDescriptor*>(index->KeyDescriptor());
        if (key == nullptr || key->Filter() != nullptr)
            continue;
        bool usable = true;
        bool allRequired = true;
        for (int32_t k = 0; k < key->KeyFieldCount(); ++k) {
            TqxKeyFieldDescriptor* keyField = key->ckdGetKeyField(k);
            const TqxNullBehaviour behaviour = keyField->NullBehaviour();
            // Such a key field keeps some records out of the index, so the failing record might
            // not be in it.
            if (behaviour == nbFilterNull || behaviour == nbFilterNonNull)
                usable = false;
            // A key field that is not bound to a table field counts as not required.
            if (keyField->Field() == nullptr || !keyField->Field()->Required())
                allRequired = false;
        }
        // A fully unique index is enough by itself. One that is unique except for nulls needs
        // every key field required: with fields A (required) and B (optional) it is passed over
        // and the search goes on.
        if (usable && (index->Dups() == idNone || allRequired))
            return index;
    }
    return nullptr;
}

uint32_t TqxRecordMapperEngine::AddErrorDetails(uint32_t aErrorCode, const uint8_t* aSource) {
    uint32_t lastCode = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(lastCode, text);
    // The stored text belongs to this failure if the codes agree. Otherwise it is left from
    // another error, and the placeholder for the code's own message takes its place.
    if (lastCode != aErrorCode || text.empty())
        text = qxCodeMessagePlaceholder;
    text += u"\r\n\r\nSource Table: " + rmeSourceCursor->acGetFullName();
    try {
        if (TqxIndexDescriptor* index = IdentifyingIndex(*rmeSourceCursor)) {
            std::unique_ptr<TqxBaseKeyEngine> keyEngine =
                TqxBaseKeyEngine::CreateFor(*index->KeyDescriptor());
            // The key buffer belongs to the key engine and goes back through FreeKey on both
            // paths; the inner catch frees it and rethrows to the outer one.
            uint8_t* key = keyEngine->AllocKey();
            try {
                // If the key cannot be built, the line is left out without an error. The whole
                // line is put together before it is appended, so an exception on the way leaves no
                // half line in text.
                if (keyEngine->BuildKey(aSource, key, 0, false) == 0)
                    text += u"\r\nSource Key (Index: " + index->Name() + u"): " +
                            keyEngine->KeyAsString(key);
            } catch (...) {
                keyEngine->FreeKey(key);
                throw;
            }
            keyEngine->FreeKey(key);
        }
    } catch (...) {
        // Without the key line; the failure itself is what matters.
    }
    // Runs with or without the key line, and the code is returned unchanged, so adding details
    // never alters the result of MapRecord.
    EqxBaseException::SetLastConvertedException(aErrorCode, text);
    return aErrorCode;
}

void qxsrRegisterMapperEngines() {
    qxMapperRegisterClasses();
    qxsrRegisterBlobFieldMappers();
    qxsrRegisterFieldMapperEngine();
    qxsrRegisterFieldMapperEngineAutoInc();
    // Looked up by class name first, so a repeated call does not register the record engine twice.
    if (TqxBaseRecordMapperEngine::FindEngineClass<TqxBaseRecordMapperEngine>(
            TqxRecordMapperEngine::StaticClass().ClassName()) == nullptr)
        TqxRegisterableClasses::Register(TqxRecordMapperEngine::StaticClass());
}

// Undoes the registrations in reverse order; the mappers' own classes from qxMapperRegisterClasses
// stay registered.
void qxsrUnregisterMapperEngines() {
    TqxRegisterableClasses::Unregister(TqxRecordMapperEngine::StaticClass());
    qxsrUnregisterFieldMapperEngineAutoInc();
    qxsrUnregisterFieldMapperEngine();
    qxsrUnregisterBlobFieldMappers();
}

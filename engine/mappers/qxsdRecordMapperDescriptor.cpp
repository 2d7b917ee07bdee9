/*
 * Keeps a list of field mappings sorted by target name, and edits, fills, saves and loads it. The
 * list holds bare pointers, so the code here frees the mappings and keeps entry and object in
 * step. Edits look a target up by its key; a missing name gives index -1, which the list rejects
 * with its index error. Filling by name sorts both field lists and walks them side by side. The
 * registration functions put the record and table mapper classes into the descriptor registry.
 */
#include "engine/mappers/qxsdRecordMapperDescriptor.h"

#include <memory>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace {

// The cast is unchecked; it holds because the list only ever receives TqxFieldMapperDescriptor
// objects.
TqxFieldMapperDescriptor* mappingOf(const TStringList& aList, int32_t aIndex) {
    return static_cast<TqxFieldMapperDescriptor*>(aList.Objects(aIndex));
}

// The names of aFields in a sorted list compared ignoring case (names are
// unique in a fields descriptor, so duplicates are accepted unchanged).
void sortedNames(const TqxFieldsDescriptor& aFields, TStringList& aNames) {
    // Set before sorting, so that the order is the one qxMatchSortedNames compares by.
    aNames.SetCaseSensitive(false);
    aFields.GetFields(aNames);
    aNames.SetSorted(true);
}

} // namespace

TqxRecordMapperDescriptor::TqxRecordMapperDescriptor() {
    rmdFieldMapperDescriptors.SetCaseSensitive(false);
    rmdFieldMapperDescriptors.SetSorted(true);
    rmdFieldMapperDescriptors.SetDuplicates(dupError);
}

TqxRecordMapperDescriptor::~TqxRecordMapperDescriptor() {
    ClearMappings();
}

void TqxRecordMapperDescriptor::ClearMappings() {
    // Between this loop and Clear the entries point to freed objects, so nothing may read the list
    // in between.
    for (int32_t i = 0; i < rmdFieldMapperDescriptors.Count(); ++i)
        delete mappingOf(rmdFieldMapperDescriptors, i);
    rmdFieldMapperDescriptors.Clear();
}

TqxFieldMapperDescriptor*
TqxRecordMapperDescriptor::AddMapping(std::u16string_view aSourceName,
                                      std::u16string_view aTargetName,
                                      TqxDataLossAction aDataLossAction,
                                      const TqxFieldMapperDescriptor::ClassRefType* aDescriptorClass) {
    const auto& cls = aDescriptorClass ? *aDescriptorClass : TqxFieldMapperDescriptor::StaticClass();
    std::unique_ptr<TqxFieldMapperDescriptor> mapping =
        cls.Create(aSourceName, aTargetName, aDataLossAction);
    // A duplicate raises here; the unique_ptr frees the new mapping.
    rmdFieldMapperDescriptors.AddObject(mapping->TargetName(), mapping.get());
    // The list has the pointer by now, so ownership passes to this mapper; the caller's pointer is
    // valid until the mapping is deleted or cleared.
    return mapping.release();
}

void TqxRecordMapperDescriptor::DeleteMapping(std::u16string_view aTargetName) {
    const int32_t index = FieldMapperIndexOf(aTargetName);
    // Fetched before Delete, which drops only the entry. For an unknown name this call raises, so
    // nothing has been removed yet.
    TqxFieldMapperDescriptor* mapping = rmdGetMapper(index);
    rmdFieldMapperDescriptors.Delete(index);
    delete mapping;
}

int32_t TqxRecordMapperDescriptor::FieldMapperIndexOf(std::u16string_view aTargetName) const {
    return rmdFieldMapperDescriptors.IndexOf(aTargetName);
}

TqxFieldMapperDescriptor* TqxRecordMapperDescriptor::rmdGetMapper(int32_t aIndex) const {
    return mappingOf(rmdFieldMapperDescriptors, aIndex);
}

TqxFieldMapperDescriptor*
TqxRecordMapperDescriptor::UpdateSourceName(std::u16string_view aTargetName,
                                            std::u16string_view aNewSourceName) {
    TqxFieldMapperDescriptor* mapping = rmdGetMapper(FieldMapperIndexOf(aTargetName));
    // The source name is not part of the key, so the entry can stay where it is.
    mapping->SetSourceName(aNewSourceName);
    return mapping;
}

TqxFieldMapperDescriptor*
TqxRecordMapperDescriptor::UpdateTargetName(std::u16string_view aOldTargetName,
                                            std::u16string_view aNewTargetName) {
    TqxFieldMapperDescriptor* mapping = rmdGetMapper(FieldMapperIndexOf(aOldTargetName));
    if (rmdFieldMapperDescriptors.CompareStrings(aOldTargetName, aNewTargetName) != 0) {
        // Adding before deleting keeps the old entry when the new name is taken: AddObject raises
        // and nothing has changed.
        rmdFieldMapperDescriptors.AddObject(aNewTargetName, mapping);
        // The index is looked up again because the insertion may have moved the old entry.
        // Renaming Name to Beta in {Alpha, Name} gives {Alpha, Beta, Name}, and Name goes from 1
        // to 2.
        rmdFieldMapperDescriptors.Delete(FieldMapperIndexOf(aOldTargetName));
    }
    mapping->SetTargetName(aNewTargetName);
    return mapping;
}

void TqxRecordMapperDescriptor::MapAllFieldsByName(const TqxFieldsDescriptor& aOldFields,
                                                   const TqxFieldsDescriptor& aNewFields,
                                                   TqxDataLossAction aDataLossAction) {
    TStringList oldNames;
    TStringList newNames;
    sortedNames(aOldFields, oldNames);
    sortedNames(aNewFields, newNames);
    // Existing mappings are not cleared first; a target that already has one makes AddMapping
    // raise, and the pairs added before it stay.
    qxMatchSortedNames(oldNames, newNames, [&](int32_t aOld, int32_t aNew) {
        AddMapping(oldNames.Strings(aOld), newNames.Strings(aNew), aDataLossAction);
    });
}

void TqxRecordMapperDescriptor::MapAllFieldsByPosition(const TqxFieldsDescriptor& aOldFields,
                                                       const TqxFieldsDescriptor& aNewFields,
                                                       TqxDataLossAction aDataLossAction) {
    // Stops at the shorter side: three old and five new fields give three mappings. Their list
    // order still follows the target names, not the positions.
    for (int32_t i = 0; i < aOldFields.FieldCount() && i < aNewFields.FieldCount(); ++i)
        AddMapping(aOldFields.Field(i)->Name(), aNewFields.Field(i)->Name(), aDataLossAction);
}

void TqxRecordMapperDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // LoadFromReader reads these items in the same order and accepts only this version number.
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    for (int32_t i = 0; i < FieldMapperCount(); ++i)
        rmdGetMapper(i)->WriteToWriter(aWriter, aClientVersion);
    aWriter.WriteListEnd();
    aWriter.WriteBoolean(rmdApplyDefaultForUnmapped);
}

void TqxRecordMapperDescriptor::LoadFromReader(TqxReader& aReader) {
    // Every mapping read takes bytes of the stream, so the list cannot grow
    // past what the stream holds; a failure frees what was read so far.
    try {
        // A wrong version also passes through the handlers below, so the former mappings are gone
        // after any failed load.
        if (aReader.ReadInteger() != 1)
            throw EqxRecordMapperDescriptorException(qxeIncompatibleStream);
        ClearMappings();
        aReader.ReadListBegin();
        while (!aReader.EndOfList()) {
            std::unique_ptr<TqxFieldMapperDescriptor> mapping =
                TqxFieldMapperDescriptor::CreateFromReader(aReader);
            int32_t at;
            // Tested here so that a repeated target raises the stream error; AddObject would raise
            // the list's own EStringListError.
            if (rmdFieldMapperDescriptors.Find(mapping->TargetName(), at))
                throw EqxRecordMapperDescriptorException(qxeIncompatibleStream);
            rmdFieldMapperDescriptors.AddObject(mapping->TargetName(), mapping.get());
            // Released only after the list has taken the pointer, so a throwing AddObject still
            // frees the mapping.
            mapping.release();
        }
        aReader.ReadListEnd();
        // Read last, so a load that fails earlier leaves the flag at its former value.
        rmdApplyDefaultForUnmapped = aReader.ReadBoolean();
    } catch (const EReadError&) {
        ClearMappings();
        throw EqxRecordMapperDescriptorException(qxeIncompatibleStream);
    } catch (...) {
        ClearMappings();
        // Exceptions other than EReadError, such as the one for an unknown mapping class, keep
        // their own type and code.
        throw;
    }
}

// A merge walk: the side with the smaller name advances, equal names advance both. For A, b, C
// against B, c, D it skips A, then reports (1, 0) and (2, 1). Lists sorted by another rule would
// lose matches.
void qxMatchSortedNames(const TStringList& aLeft, const TStringList& aRight,
                        const std::function<void(int32_t, int32_t)>& aBoth,
                        const std::function<void(int32_t)>& aLeftOnly) {
    int32_t i = 0;
    int32_t j = 0;
    while (i < aLeft.Count() && j < aRight.Count()) {
        const int order = aLeft.CompareStrings(aLeft.Strings(i), aRight.Strings(j));
        if (order < 0) {
            // The default argument is an empty function, and calling that would throw. aBoth is
            // not tested and must be callable.
            if (aLeftOnly)
                aLeftOnly(i);
            ++i;
        } else if (order > 0) {
            ++j;
        } else {
            aBoth(i++, j++);
        }
    }
    // The right list has ended, so the names still left on the left side have no partner.
    if (aLeftOnly)
        for (; i < aLeft.Count(); ++i)
            aLeftOnly(i);
}

void qxRegisterRecordMapperDescriptorClasses() {
    // Looked up first, so a class that is already in the registry is not registered again.
    if (TqxBaseRecordMapperDescriptor::FindDescriptorClass<TqxBaseRecordMapperDescriptor>(
            TqxRecordMapperDescriptor::StaticClass().ClassName()) == nullptr)
        TqxRegisterableClasses::Register(TqxRecordMapperDescriptor::StaticClass());
    qxRegisterTableMapperDescriptorClasses();
    if (TqxBaseTableMapperDescriptor::FindDescriptorClass<TqxBaseTableMapperDescriptor>(
            TqxTableMapperDescriptor::StaticClass().ClassName()) == nullptr)
        TqxRegisterableClasses::Register(TqxTableMapperDescriptor::StaticClass());
}

void qxUnregisterRecordMapperDescriptorClasses() {
    TqxRegisterableClasses::Unregister(TqxTableMapperDescriptor::StaticClass());
    TqxRegisterableClasses::Unregister(TqxRecordMapperDescriptor::StaticClass());
}

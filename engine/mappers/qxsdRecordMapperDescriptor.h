// The record mapper: the field mappings that make a record of a new table
// out of a record of an old one, one per target field that takes its value
// from a source field. Mappings are kept sorted by target name, compared
// ignoring case; a target has at most one mapping. Target fields without a
// mapping receive their default value when ApplyDefaultForUnmapped is set
// (the record mapper engine does that).
//
// Stream form (after the class Ident that WriteToWriter writes), typed
// values of qxllStreams:
//
//   Integer   1                          body version
//   List      each mapping in list order, as the field mapping's
//             WriteToWriter writes it
//   Boolean   ApplyDefaultForUnmapped
//
// Record mappers travel between client and server: reading one is reading
// outside input, and every failure is 15498 or 15499.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdRecordMapperDescriptorBase.h"

class TqxFieldsDescriptor;

QX_DECLARE_EXCEPTION(EqxRecordMapperDescriptorException, EqxBaseRecordMapperDescriptorException);

class TqxRecordMapperDescriptor : public TqxBaseRecordMapperDescriptor {
    QX_CLASS(TqxRecordMapperDescriptor, TqxBaseRecordMapperDescriptor)
public:
    // No mappings; ApplyDefaultForUnmapped true.
    TqxRecordMapperDescriptor();
    ~TqxRecordMapperDescriptor() override;
    TqxRecordMapperDescriptor(const TqxRecordMapperDescriptor&) = delete;
    TqxRecordMapperDescriptor& operator=(const TqxRecordMapperDescriptor&) = delete;

    // A new mapping of aDescriptorClass (nullptr: TqxFieldMapperDescriptor)
    // under its target name. A target that has a mapping already (ignoring
    // case) raises the list's EStringListError; the new mapping is freed.
    TqxFieldMapperDescriptor*
    AddMapping(std::u16string_view aSourceName, std::u16string_view aTargetName,
               TqxDataLossAction aDataLossAction,
               const TqxFieldMapperDescriptor::ClassRefType* aDescriptorClass = nullptr);
    // Removes and frees the mapping of aTargetName; none raises the list's
    // index error.
    void DeleteMapping(std::u16string_view aTargetName);
    // The position of the mapping of aTargetName in the sorted list; -1.
    int32_t FieldMapperIndexOf(std::u16string_view aTargetName) const;
    int32_t FieldMapperCount() const { return rmdFieldMapperDescriptors.Count(); }
    // The mapping at aIndex; outside the list raises the list's index error.
    TqxFieldMapperDescriptor* rmdGetMapper(int32_t aIndex) const;
    // The key under which the mapping at aIndex is kept (a rename that only
    // changes letter case keeps the old spelling here).
    const std::u16string& MapperKey(int32_t aIndex) const {
        return rmdFieldMapperDescriptors.Strings(aIndex);
    }

    // Sets the source name of the mapping of aTargetName (none: index error).
    TqxFieldMapperDescriptor* UpdateSourceName(std::u16string_view aTargetName,
                                               std::u16string_view aNewSourceName);
    // Moves the mapping of aOldTargetName to aNewTargetName. A change other
    // than of letter case re-keys it (a name with a mapping raises the
    // duplicate error and changes nothing); a change of letter case only
    // keeps the key and changes the mapping's target name.
    TqxFieldMapperDescriptor* UpdateTargetName(std::u16string_view aOldTargetName,
                                               std::u16string_view aNewTargetName);

    // A mapping for every name in both (ignoring case): the source keeps the
    // old spelling, the target the new one.
    void MapAllFieldsByName(const TqxFieldsDescriptor& aOldFields,
                            const TqxFieldsDescriptor& aNewFields,
                            TqxDataLossAction aDataLossAction);
    // A mapping for every position both have, old field i into new field i.
    void MapAllFieldsByPosition(const TqxFieldsDescriptor& aOldFields,
                                const TqxFieldsDescriptor& aNewFields,
                                TqxDataLossAction aDataLossAction);

    bool ApplyDefaultForUnmapped() const { return rmdApplyDefaultForUnmapped; }
    void SetApplyDefaultForUnmapped(bool aValue) { rmdApplyDefaultForUnmapped = aValue; }

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Replaces the mappings by the stream's. A version other than 1, two
    // mappings of one target, or a stream that breaks off raise 15498; an
    // unknown mapping class 15499.
    void LoadFromReader(TqxReader& aReader) override;

    // Frees every mapping.
    void ClearMappings();

private:
    // Key: the target name; object: the TqxFieldMapperDescriptor, owned.
    TStringList rmdFieldMapperDescriptors;
    bool rmdApplyDefaultForUnmapped = true;
};

// Walks two name lists sorted by aLeft's compare (ignoring case): aBoth with
// the two positions of every name both hold, aLeftOnly with the position of
// every name only aLeft holds.
void qxMatchSortedNames(const TStringList& aLeft, const TStringList& aRight,
                        const std::function<void(int32_t, int32_t)>& aBoth,
                        const std::function<void(int32_t)>& aLeftOnly = {});

// The record mapper and the table mapper of qxsdTableMapperDescriptor in the
// descriptor registry; the second removes them.
void qxRegisterRecordMapperDescriptorClasses();
void qxUnregisterRecordMapperDescriptorClasses();

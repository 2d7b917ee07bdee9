/*
 * Builds a tree of table mappers by pairing fields and nested tables of two tables by name, and
 * streams that tree with a closing version mark. Each level adds its own record mapper first and
 * then repeats the same work for the nested tables found on both sides.
 */
#include "engine/mappers/qxsdTableMapperDescriptor.h"

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"

namespace {

void sortedTables(const TqxBaseTableDescriptor& aTable, TStringList& aNames) {
    aNames.SetCaseSensitive(false);
    // A table without nested tables leaves the list empty, so nothing is matched and the recursion
    // ends there.
    if (aTable.TablesDescriptor() != nullptr)
        aTable.TablesDescriptor()->GetTables(aNames);
    // Sorting comes after the case rule is set, so both lists are ordered by the comparison the
    // matching relies on.
    aNames.SetSorted(true);
}

} // namespace

void TqxTableMapperDescriptor::MapAllTablesAndFieldsByName(TqxBaseTableDescriptor& aOldTable,
                                                           TqxBaseTableDescriptor& aNewTable,
                                                           TqxDataLossAction aDataLossAction) {
    auto* records = static_cast<TqxRecordMapperDescriptor*>(
        AddRecordMapper(TqxRecordMapperDescriptor::StaticClass()));
    records->MapAllFieldsByName(*aOldTable.FieldsDescriptor(), *aNewTable.FieldsDescriptor(),
                                aDataLossAction);
    TStringList oldNames;
    TStringList newNames;
    sortedTables(aOldTable, oldNames);
    sortedTables(aNewTable, newNames);
    qxMatchSortedNames(oldNames, newNames, [&](int32_t aOld, int32_t aNew) {
        auto* nested = static_cast<TqxTableMapperDescriptor*>(
            AddTable(oldNames.Strings(aOld), &TqxTableMapperDescriptor::StaticClass()));
        // The positions refer to the sorted lists, whose objects are the nested table descriptors
        // belonging to the names.
        nested->MapAllTablesAndFieldsByName(
            *static_cast<TqxNestedTableDescriptor*>(oldNames.Objects(aOld)),
            *static_cast<TqxNestedTableDescriptor*>(newNames.Objects(aNew)), aDataLossAction);
    });
}

void TqxTableMapperDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseTableMapperDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxTableMapperDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTableMapperDescriptor::LoadFromReader(aReader);
    try {
        // A stream that ends before this number raises EReadError, which is answered with the same
        // code as a wrong number.
        if (aReader.ReadInteger() != 1)
            throw EqxTableMapperDescriptorException(qxeIncompatibleStream);
    } catch (const EReadError&) {
        throw EqxTableMapperDescriptorException(qxeIncompatibleStream);
    }
}

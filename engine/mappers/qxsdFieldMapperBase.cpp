/*
 * Keeps the converter classes in one flat table indexed by source and target type, and picks a
 * conversion routine from it for a pair of fields. Registration appends class pointers to a cell;
 * the lookup walks that cell backwards and lets each class accept or decline through its own
 * ResolveMapping. The lookup by name finds the two field descriptors and then hands over to the
 * lookup by descriptor. Cells hold plain addresses, so a class reference must outlive its
 * registration.
 */
#include "engine/mappers/qxsdFieldMapperBase.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace {

using TCell = std::vector<const TqxBaseFieldMapperClass*>;

// Cell source x 31 + target.
std::array<TCell, size_t(qxFieldTypeCount) * qxFieldTypeCount>& matrix() {
    // Built on the first call, so a registration that runs during static initialization of another
    // unit still finds the table ready.
    static std::array<TCell, size_t(qxFieldTypeCount) * qxFieldTypeCount> cells;
    return cells;
}

TCell* cellOf(TqxFieldType aSource, TqxFieldType aTarget) {
    // Without this bound a type past the last one would index another cell or run off the array.
    if (int(aSource) >= qxFieldTypeCount || int(aTarget) >= qxFieldTypeCount)
        return nullptr;
    // One row per source: with 31 types, source 2 and target 5 give 2 * 31 + 5 = cell 67.
    return &matrix()[size_t(aSource) * qxFieldTypeCount + aTarget];
}

TqxFieldDescriptor& fieldNamed(TqxAbstractCursor& aCursor, const std::u16string& aName) {
    TqxBaseTableDescriptor* table = aCursor.TableDescriptor();
    TqxFieldsDescriptor* fields = table != nullptr ? table->FieldsDescriptor() : nullptr;
    // A cursor without a table or field list ends in the same exception as an unknown name.
    const int32_t number = fields != nullptr ? fields->GetFieldFromName(aName) : -1;
    if (number < 0)
        throw EqxBaseFieldMapperException(qxeInvalidFieldName);
    return *fields->Field(number);
}

} // namespace

const TqxBaseFieldMapperClass& TqxBaseFieldMapper::StaticClass() {
    static const TqxBaseFieldMapperClass meta(u"TqxBaseFieldMapper", nullptr,
                                              &TqxBaseFieldMapper::ResolveMapping);
    return meta;
}

std::unique_ptr<TqxBaseFieldMapper>
TqxBaseFieldMapper::ResolveMapping(TqxFieldDescriptor&, TqxAbstractCursor*, TqxFieldDescriptor&,
                                   TqxAbstractCursor*, const TqxFieldMapperDescriptor*,
                                   TqxMappingMethod&) {
    return nullptr;
}

std::unique_ptr<TqxBaseFieldMapper>
TqxBaseFieldMapper::CreateMapper(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                                 TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                                 const TqxFieldMapperDescriptor* aMapperDesc,
                                 TqxMappingMethod& aMapper) {
    // The loop below stops on Assigned, so a routine left from an earlier call would pass for an
    // answer.
    aMapper.Clear();
    const TCell* cell = cellOf(aSourceField.Type(), aTargetField.Type());
    if (cell == nullptr)
        return nullptr;
    for (auto it = cell->rbegin(); it != cell->rend(); ++it) {
        std::unique_ptr<TqxBaseFieldMapper> result = (*it)->ResolveMapping(
            aSourceField, aSourceCursor, aTargetField, aTargetCursor, aMapperDesc, aMapper);
        // Tests the routine, not the result: a routine bound to its class comes with a null
        // instance.
        if (aMapper.Assigned())
            return result;
    }
    return nullptr;
}

std::unique_ptr<TqxBaseFieldMapper>
TqxBaseFieldMapper::CreateMapper(TqxAbstractCursor& aSourceCursor, TqxAbstractCursor& aTargetCursor,
                                 const TqxFieldMapperDescriptor& aMapperDesc,
                                 TqxMappingMethod& aMapper) {
    // Cleared before the name lookups, which may throw, so the caller is not left with an old
    // routine.
    aMapper.Clear();
    TqxFieldDescriptor& source = fieldNamed(aSourceCursor, aMapperDesc.SourceName());
    TqxFieldDescriptor& target = fieldNamed(aTargetCursor, aMapperDesc.TargetName());
    return CreateMapper(source, &aSourceCursor, target, &aTargetCursor, &aMapperDesc, aMapper);
}

void TqxBaseFieldMapper::RegisterMapper(const TqxBaseFieldMapperClass& aClass, TqxFieldType aSource,
                                        TqxFieldType aTarget) {
    // A type out of range is ignored silently. Duplicates are not checked: registering twice makes
    // two entries, and UnregisterMapper removes both.
    if (TCell* cell = cellOf(aSource, aTarget))
        cell->push_back(&aClass);
}

void TqxBaseFieldMapper::UnregisterMapper(const TqxBaseFieldMapperClass& aClass) {
    for (TCell& cell : matrix())
        std::erase(cell, &aClass);
}

std::span<const TqxBaseFieldMapperClass* const>
TqxBaseFieldMapper::RegisteredMappers(TqxFieldType aSource, TqxFieldType aTarget) {
    // The span views the cell's own storage, so a later change to that cell may leave it dangling.
    const TCell* cell = cellOf(aSource, aTarget);
    if (cell == nullptr)
        return {};
    return {cell->data(), cell->size()};
}

bool qxIsLenientMapping(const TqxFieldMapperDescriptor* aMapperDesc) {
    return aMapperDesc != nullptr && aMapperDesc->DataLossAction() == dlaBestFit;
}

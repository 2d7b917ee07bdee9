/*
 * Finds and creates the engine that runs one field mapping. The ordinary engine is looked up by a
 * name derived from the descriptor's class, while special engines sit in a table indexed by field
 * type. That table holds bare pointers, so a registered class reference must outlive its entry.
 */
#include "engine/mappers/qxsdFieldMapperEngineBase.h"

#include <array>
#include <string>

#include "engine/mappers/qxsdFieldMapperDescriptor.h"

namespace {

// Written only while the engine starts or stops, read without locks after.
std::array<const TqxBaseFieldMapperEngine::ClassRefType*, qxFieldTypeCount> gSpecialMappers{};

} // namespace

std::unique_ptr<TqxBaseFieldMapperEngine>
TqxBaseFieldMapperEngine::CreateFor(const TqxFieldMapperDescriptor* aDescriptor,
                                    TqxAbstractCursor* aSourceCursor,
                                    TqxAbstractCursor* aTargetCursor) {
    // With "Descriptor" read as "Engine", TqxFieldMapperDescriptor leads to TqxFieldMapperEngine.
    const std::u16string name = qxEngineClassNameOf(aDescriptor->ClassName());
    const auto* cls = FindEngineClass<TqxBaseFieldMapperEngine>(name);
    // An abstract class cannot be created, so it raises the same error as an unknown name.
    if (cls == nullptr || cls->IsAbstract())
        throw EqxBaseFieldMapperEngineException(qxeSubEngineNotSupported,
                                                "Unknown %s engine: \"%s\"", u"FieldMapper", name);
    return cls->Create(aDescriptor, aSourceCursor, aTargetCursor);
}

bool TqxBaseFieldMapperEngine::HasSpecialMapper(TqxFieldType aFieldType) {
    // The bounds test comes first, so a type outside the table answers false instead of indexing
    // past its end.
    return size_t(aFieldType) < gSpecialMappers.size() && gSpecialMappers[aFieldType] != nullptr;
}

void TqxBaseFieldMapperEngine::RegisterSpecialMapper(const ClassRefType& aClass,
                                                     TqxFieldType aFieldType) {
    const ClassRefType*& entry = gSpecialMappers.at(aFieldType);
    // Entering the same class twice is harmless; only a different one raises.
    if (entry != nullptr && entry != &aClass)
        throw EqxBaseFieldMapperEngineException(
            "A special Field Mapper has already been registered for this FieldType");
    entry = &aClass;
}

void TqxBaseFieldMapperEngine::UnregisterSpecialMapper(const ClassRefType& aClass,
                                                       TqxFieldType aFieldType) {
    const ClassRefType*& entry = gSpecialMappers.at(aFieldType);
    // Another class's entry stays untouched.
    if (entry == &aClass)
        entry = nullptr;
}

std::unique_ptr<TqxBaseFieldMapperEngine>
TqxBaseFieldMapperEngine::CreateSpecialMapper(TqxFieldType aFieldType,
                                              const TqxFieldMapperDescriptor* aDescriptor,
                                              TqxAbstractCursor* aSourceCursor,
                                              TqxAbstractCursor* aTargetCursor) {
    // This also keeps the index below within the table.
    if (!HasSpecialMapper(aFieldType))
        return nullptr;
    return gSpecialMappers[aFieldType]->Create(aDescriptor, aSourceCursor, aTargetCursor);
}

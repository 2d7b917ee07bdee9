/*
 * Turns a record mapper's descriptor into its running engine by looking up the registered class
 * whose name is derived from the descriptor's own.
 */
#include "engine/mappers/qxsdRecordMapperEngineBase.h"

#include <string>

#include "engine/sd/descriptors/qxsdRecordMapperDescriptorBase.h"

std::unique_ptr<TqxBaseRecordMapperEngine>
TqxBaseRecordMapperEngine::CreateFor(const TqxBaseRecordMapperDescriptor* aDescriptor,
                                     TqxAbstractCursor* aSourceCursor,
                                     TqxAbstractCursor* aTargetCursor) {
    const std::u16string name = qxEngineClassNameOf(aDescriptor->ClassName());
    const auto* cls = FindEngineClass<TqxBaseRecordMapperEngine>(name);
    // An abstract class can be found by name but not instantiated, so it is refused like a missing
    // one.
    if (cls == nullptr || cls->IsAbstract())
        throw EqxBaseRecordMapperEngineException(
            qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"", u"RecordMapper", name);
    return cls->Create(aDescriptor, aSourceCursor, aTargetCursor);
}

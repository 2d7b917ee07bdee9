/*
 * Makes a cursor's referential-integrity engine in two steps: the table overload finds the
 * descriptor, the descriptor overload picks the class and creates the engine, so a table without
 * such a descriptor ends in nullptr and not in an exception.
 */
#include "engine/server/cursors/qxsrRefIntegrityEngineBase.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"

std::unique_ptr<TqxBaseRefIntegrityEngine>
TqxBaseRefIntegrityEngine::CreateFor(TqxBaseTableDescriptor& aTable, TqxAbstractCursor& aCursor) {
    return CreateFor(qxFindRefIntegrityDescriptor(aTable), aCursor);
}

std::unique_ptr<TqxBaseRefIntegrityEngine>
TqxBaseRefIntegrityEngine::CreateFor(TqxRefIntegrityDescriptor* aDescriptor,
                                     TqxAbstractCursor& aCursor) {
    if (aDescriptor == nullptr)
        return nullptr;
    return qxRefIntEngineClassFor<TqxBaseRefIntegrityEngine, EqxBaseRefIntegrityEngineException>(
               *aDescriptor)
        .Create(aDescriptor, &aCursor);
}

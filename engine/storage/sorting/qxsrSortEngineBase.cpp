/*
 * Prepares what a sort engine needs before its first record: two private dictionaries, the record
 * lengths and a key engine, and holds the process-wide default engine class.
 */
#include "engine/storage/sorting/qxsrSortEngineBase.h"

#include <atomic>

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

namespace {

std::atomic<const TqxSortEngineClass*> gDefaultClass{nullptr};

void removeIndices(TqxDataDictionary& aDict) {
    if (TqxMainIndicesDescriptor* indices = aDict.IndicesDescriptor())
        while (indices->IndexCount() > 0)
            indices->RemoveIndex(indices->IndexCount() - 1);
}

} // namespace

TqxBaseSortEngine::TqxBaseSortEngine(IqxSortRunSource* aDB, TqxDataDictionary& aDict,
                                     TqxIndexDescriptor& aIndexDesc)
    : bsDB(aDB), bsDict(std::make_unique<TqxDataDictionary>()),
      bsDictNoIdx(std::make_unique<TqxDataDictionary>()) {
    bsDictNoIdx->Assign(aDict);
    // A table without indices has no indices descriptor: an empty one would
    // not pass the check that making a run's table does.
    bsDictNoIdx->RemoveIndicesDescriptor();
    bsDict->Assign(aDict);
    removeIndices(*bsDict);
    // The only index left in bsDict. The key engine is built from this copy's key, not the
    // caller's, and is declared after bsDict, so it is destroyed first.
    TqxIndexDescriptor* index = bsDict->EnsureIndicesDescriptor()->AddIndex(aIndexDesc);
    bsRecLen = uint32_t(aDict.FieldsDescriptor()->GetRecordLength());
    // Rounds up to a multiple of 16: 16 stays 16, 17 gives 32. A length of 0 would round to 0, so
    // it gets 16.
    bsRecLenBuf = bsRecLen == 0 ? 16 : (bsRecLen + 15) & ~uint32_t(15);
    bsKeyEngine = TqxBaseKeyEngine::CreateFor(*index->KeyDescriptor());
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
TqxBaseSortEngine::~TqxBaseSortEngine() = default;

const TqxSortEngineClass* qxDefaultSortEngineClass() {
    return gDefaultClass.load(std::memory_order_acquire);
}

void qxSetDefaultSortEngineClass(const TqxSortEngineClass* aClass) {
    gDefaultClass.store(aClass, std::memory_order_release);
}

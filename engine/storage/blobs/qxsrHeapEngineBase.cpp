/*
 * Supplies the common base of two cooperating engine families: a heap engine works on a whole data
 * file, and the block heap engine it creates works within single blocks. The heap engine's
 * constructor ties three objects together: itself, the header handler it is given and the block
 * heap engine. Reports of changed blocks come up from the block heap engine through a callback,
 * while added or removed data blocks and the first management block are passed on to the header
 * handler. Concrete classes of both families are found by the engine name in their descriptors.
 */
#include "engine/storage/blobs/qxsrHeapEngineBase.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"

namespace {

// Heaps are checked through their owners' descriptors.
void checkNothing(TqxBaseTableDescriptor&) {}

} // namespace

// Works without a descriptor too, with ID 0. It does not set bbheMaxSegmentSize: a concrete class
// must have done so by the end of its own construction, because TqxBaseHeapEngine refuses an
// engine where it is 0.
TqxBaseBlockHeapEngine::TqxBaseBlockHeapEngine(const TqxBaseBlockHeapDescriptor* aDescriptor,
                                               uint32_t aBlockSize, uint16_t aHeaderSize,
                                               int32_t aTableVersion)
    : bbheBlockSize(aBlockSize), bbheHeaderSize(aHeaderSize) {
    bseID = aDescriptor != nullptr ? aDescriptor->ID() : 0;
    bseTableVersion = aTableVersion;
}

std::unique_ptr<TqxBaseBlockHeapEngine>
TqxBaseBlockHeapEngine::CreateEngine(const TqxBaseBlockHeapDescriptor* aDescriptor,
                                     uint32_t aBlockSize, uint16_t aHeaderSize,
                                     int32_t aTableVersion) {
    // The heap engine's constructor rules this case out beforehand, which is why it uses the
    // result without a test for nullptr.
    if (aDescriptor == nullptr)
        return nullptr;
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxBaseBlockHeapEngineException>(
            StaticClass(), aDescriptor->BlockHeapEngine(), kFamilyWord));
    return cls.Create(aDescriptor, aBlockSize, aHeaderSize, aTableVersion);
}

void TqxBaseBlockHeapEngine::CheckValidBaseFromDescriptor(TqxBaseBlockHeapDescriptor* aDescriptor) {
    CheckValidFromDescriptor(StaticClass(), aDescriptor,
                             aDescriptor != nullptr ? aDescriptor->BlockHeapEngine() : u"",
                             kFamilyWord);
}

// A concrete engine reports a block's new segment count and space figures through here. Without a
// callback the report is dropped, as for anything reported while the engine is still being
// constructed.
void TqxBaseBlockHeapEngine::DoBlockChanged(uint8_t* aBlock, uint16_t aSegmentCount,
                                            uint16_t aFreeSpaceSize, uint16_t aRecoverableSpace) {
    if (bbheOnChanged)
        bbheOnChanged(aBlock, aSegmentCount, aFreeSpaceSize, aRecoverableSpace);
}

TqxBaseHeapEngine::TqxBaseHeapEngine(const TqxBaseHeapDescriptor* aDescriptor,
                                     TqxBlockAccess& aDataFile,
                                     std::unique_ptr<TqxHeapHeaderHandler> aHeaderHandler)
    : bheDataFile(&aDataFile), bheHeaderHandler(std::move(aHeaderHandler)) {
    // Tests the member, not the parameter: aHeaderHandler is already empty after the move.
    qxAssert(aDescriptor != nullptr && bheHeaderHandler != nullptr);
    bseID = aDescriptor->ID();
    bseTableVersion = aDataFile.baFile->fiOrbelleVersion;
    // The handler belongs to this engine and points back to it, so one handler cannot serve two
    // engines. The link is set before the handler is asked for its header size below.
    bheHeaderHandler->hhhEngine = this;
    if (aDescriptor->BlockHeapDescriptor() == nullptr)
        throw EqxBaseHeapEngineException(qxeInvalidDescriptor,
                                         u"A block heap descriptor is required");
    // Needs bseTableVersion and the handler in place. Block size and header size are passed once,
    // here, so the handler's HeaderSize has to be final by now.
    bheBlockHeapEngine = TqxBaseBlockHeapEngine::CreateEngine(
        aDescriptor->BlockHeapDescriptor(), aDataFile.GetfiBlockSizeBytes(),
        bheHeaderHandler->HeaderSize(), bseTableVersion);
    // With such a block size no segment could ever be stored, so creation fails here rather than
    // at the first allocation.
    if (bheBlockHeapEngine->bbheMaxSegmentSize == 0)
        throw EqxBaseHeapEngineException(
            qxeCorruptHeader, "A heap block of %u usable bytes in file \"%s\" holds no segment",
            aDataFile.GetfiBlockSizeBytes(), aDataFile.GetfiName());
    // The callback captures this, so the engine has to stay at its address as long as the block
    // heap engine can report changes.
    bheBlockHeapEngine->bbheOnChanged = [this](uint8_t* aBlock, uint16_t aCount, uint16_t aFree,
                                               uint16_t aRecoverable) {
        BlockHeapChanged(aBlock, aCount, aFree, aRecoverable);
    };
}

TqxBaseHeapEngine::~TqxBaseHeapEngine() = default;

std::unique_ptr<TqxBaseHeapEngine>
TqxBaseHeapEngine::CreateEngine(const TqxBaseHeapDescriptor* aDescriptor, TqxBlockAccess& aDataFile,
                                std::unique_ptr<TqxHeapHeaderHandler> aHeaderHandler) {
    // The header handler was passed by value, so it is destroyed on this path as well; the caller
    // does not get it back.
    if (aDescriptor == nullptr)
        return nullptr;
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxBaseHeapEngineException>(
            StaticClass(), aDescriptor->HeapEngine(), kFamilyWord));
    return cls.Create(aDescriptor, aDataFile, std::move(aHeaderHandler));
}

void TqxBaseHeapEngine::CheckValidBaseFromDescriptor(TqxBaseHeapDescriptor* aDescriptor) {
    CheckValidFromDescriptor(StaticClass(), aDescriptor,
                             aDescriptor != nullptr ? aDescriptor->HeapEngine() : u"", kFamilyWord);
}

// Demands the same block heap descriptor as the constructor, so a descriptor without one can be
// refused before an engine is built from it. Then the check goes one level down, to the block heap
// engine that descriptor names.
void TqxBaseHeapEngine::CheckValidDescriptor(TqxDictionaryItem& aDescriptor) {
    auto* heap = dynamic_cast<TqxBaseHeapDescriptor*>(&aDescriptor);
    if (heap == nullptr || heap->BlockHeapDescriptor() == nullptr)
        throw EqxBaseHeapEngineException(qxeInvalidDescriptor,
                                         u"A block heap descriptor is required");
    TqxBaseBlockHeapEngine::CheckValidBaseFromDescriptor(heap->BlockHeapDescriptor());
}

// This and the next three methods only forward to the handler, which decides how the change shows
// in the file header. The caller brings the header access with each call; nothing of it is kept
// here.
void TqxBaseHeapEngine::DataBlockAdded(TqxBaseTransaction* aTrans,
                                       TqxBaseFileHeaderAccess& aHeaderAccess, uint8_t* aBlock) {
    bheHeaderHandler->DataBlockAdded(aTrans, aHeaderAccess, aBlock);
}

void TqxBaseHeapEngine::DataBlockRemoved(TqxBaseTransaction* aTrans,
                                         TqxBaseFileHeaderAccess& aHeaderAccess, uint8_t* aBlock) {
    bheHeaderHandler->DataBlockRemoved(aTrans, aHeaderAccess, aBlock);
}

TqxBlockNumber TqxBaseHeapEngine::GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess) {
    return bheHeaderHandler->GetFirstManagementBlock(aHeaderAccess);
}

void TqxBaseHeapEngine::SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess,
                                                TqxBlockNumber aBlockNumber) {
    bheHeaderHandler->SetFirstManagementBlock(aHeaderAccess, aBlockNumber);
}

// The table check given for both families does nothing, so a faulty heap descriptor has to be
// caught by its owner's check.
void qxsrRegisterHeapFamilies() {
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseBlockHeapEngine::StaticClass(), &checkNothing);
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseHeapEngine::StaticClass(), &checkNothing);
}

// Takes the families out in the reverse order of their registration.
void qxsrUnregisterHeapFamilies() {
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseHeapEngine::StaticClass());
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseBlockHeapEngine::StaticClass());
}

/*
 * Answers a table view's block requests by passing them to the buffer manager of the view's file,
 * and holds the header block for header accesses. Blocks read through GetBlock and GetBlockRun are
 * checked against their number and owner, while the writable, added and discarded ones go straight
 * to the manager. The protected Fetch functions are virtual, so a derived view can bring blocks
 * from elsewhere without changing the public calls. A header access is built on top of the view:
 * Open makes the main view's access first and then takes the header block, and the hold ends with
 * the object.
 */
#include "engine/storage/blocks/qxsrBlockAccess.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "engine/storage/buffers/qxsrTransaction.h"

TqxBlockAccess::TqxBlockAccess(TqxBaseFile& aFile, int32_t aID, std::u16string aBaseName,
                               TqxBlockAccess* aMain)
    : baFile(&aFile), baID(aID), baMain(aMain), baBaseName(std::move(aBaseName)) {}

void* TqxBlockAccess::GetBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                               TqxReleaseMethod& aReleaseMethod, bool aMarkDirty, int32_t aID) {
    return FetchCheckedBlock(aTrans, aBlockNumber, aReleaseMethod, aMarkDirty, aID);
}

void* TqxBlockAccess::FetchCheckedBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                                        TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                                        int32_t aID) {
    return baFile->fiBufMgr->GetCheckedBlock(*baFile, aTrans, aReleaseMethod, aMarkDirty,
                                             aBlockNumber, aID);
}

void* TqxBlockAccess::FetchAndVerify(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                                     TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                                     int32_t aID) {
    // Fetched outside the try block: when the fetch itself throws there is no hold to give back.
    void* block = FetchBlock(aTrans, aBlockNumber, aReleaseMethod, aMarkDirty);
    try {
        baFile->fiHeaderAccessFactory->VerifyID(static_cast<const uint8_t*>(block), aBlockNumber,
                                                aID);
    } catch (...) {
        // The check runs with the block already held, so the hold must end here or nobody would
        // end it. Emptying the caller's release method afterwards keeps the caller from releasing
        // the same block again.
        aReleaseMethod(block);
        aReleaseMethod = {};
        throw;
    }
    return block;
}

size_t TqxBlockAccess::GetBlockRun(TqxBaseTransaction* aTrans, TqxBlockNumber aFirst, int32_t aID,
                                   const TqxRunStep& aStep, TqxBlockRun& aRun) {
    TqxBaseFileHeaderAccessFactory& factory = *baFile->fiHeaderAccessFactory;
    // The check sits in front of the caller's step, so an image that VerifyID refuses by throwing
    // is never shown to aStep. The lambda captures locals and parameters by reference and is valid
    // only during this call; whoever runs the step must not keep it.
    auto checked = [&](const uint8_t* aImage, TqxBlockNumber aNumber, size_t aIndex) {
        factory.VerifyID(aImage, aNumber, aID);
        return aStep(aImage, aNumber, aIndex);
    };
    return FetchBlockRun(aTrans, aFirst, TqxRunStep(checked), aRun);
}

size_t TqxBlockAccess::FetchBlockRun(TqxBaseTransaction* aTrans, TqxBlockNumber aFirst,
                                     const TqxRunStep& aStep, TqxBlockRun& aRun) {
    return baFile->fiBufMgr->GetBlockRun(*baFile, aTrans, aFirst, aStep, aRun);
}

bool TqxBlockAccess::ValidBlock(TqxBlockNumber aBlockNumber, TqxBaseTransaction* aTrans) {
    // With three blocks in use the numbers 1 and 2 are valid and 3 is not. Block 0 holds the
    // header and is refused whatever the count.
    return aBlockNumber != 0 && aBlockNumber < UsedBlocks(aTrans);
}

uint32_t TqxBlockAccess::UsedBlocks(TqxBaseTransaction* aTrans) {
    // The null test matters: fiTrans is null while no transaction holds the file, so comparing
    // alone would give a caller without a transaction the transaction's count instead of the
    // committed one.
    if (aTrans != nullptr && aTrans == baFile->fiTrans)
        return baFile->fiTransUsedBlocks;
    if (aTrans != nullptr)
        return SnapshotUsedBlocks(aTrans);
    return baFile->fiUsedBlocks;
}

uint32_t TqxBlockAccess::SnapshotUsedBlocks(TqxBaseTransaction* aTrans) {
    TqxBaseFile& file = *baFile;
    // Only a snapshot can see an older count. Other transactions that don't hold the file get the
    // committed count, without taking the lock.
    if (file.fiBufMgr == nullptr || !aTrans->Has(tsSnapshot))
        return file.fiUsedBlocks;
    // Held to the end of the function, so the bounds test, the null test and the read of the link
    // all see the same table.
    TqxBufferManagerLock lock(*file.fiBufMgr);
    const auto id = static_cast<size_t>(aTrans->btSnapshotID);
    // The snapshot ID is the index into the links. An ID past the end, or an empty entry, means
    // the snapshot has no count recorded for this file, and the committed count applies.
    if (id < file.fiSnapShotLinks.size() && file.fiSnapShotLinks[id] != nullptr)
        return file.fiSnapShotLinks[id]->fsslUsedBlocks;
    return file.fiUsedBlocks;
}

void* TqxBlockAccess::FetchBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                                 TqxReleaseMethod& aReleaseMethod, bool aMarkDirty) {
    return baFile->fiBufMgr->GetBlock(*baFile, aTrans, aReleaseMethod, aMarkDirty, aBlockNumber);
}

void* TqxBlockAccess::GetHeldBlockDirty(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                                        const TqxReleaseMethod& aHeld,
                                        TqxReleaseMethod& aReleaseMethod) {
    // Without a buffer block behind the hold there is nothing to upgrade, so the block is fetched
    // by number, the one use of aBlockNumber here. A file without a buffer manager needs a view
    // that overrides FetchBlock, since this class's version goes through the manager.
    if (aHeld.rmBlock == nullptr || baFile->fiBufMgr == nullptr)
        return FetchBlock(aTrans, aBlockNumber, aReleaseMethod, true);
    return baFile->fiBufMgr->GetHeldBlockDirty(*aHeld.rmBlock, aTrans, aReleaseMethod);
}

void TqxBlockAccess::DirtyBlock(TqxBlockNumber aBlockNumber, TqxBaseTransaction* aTrans,
                                void*& aModifiableBlock) {
    baFile->fiBufMgr->DirtyBlock(*baFile, aBlockNumber, aModifiableBlock, aTrans);
}

void* TqxBlockAccess::AddBlock(TqxBaseTransaction* aTrans, TqxReleaseMethod& aReleaseMethod,
                               TqxBlockNumber aBlockNumber) {
    return baFile->fiBufMgr->AddBlock(*baFile, aTrans, aReleaseMethod, aBlockNumber);
}

void TqxBlockAccess::DiscardBlock(TqxBlockNumber aBlockNumber, TqxBaseTransaction* aTrans) {
    baFile->fiBufMgr->DiscardBlock(*baFile, aBlockNumber, aTrans);
}

bool TqxBlockAccess::ValidBlock(TqxBlockNumber aBlockNumber,
                                TqxBaseFileHeaderAccess* aHeaderAccess) {
    if (aBlockNumber == 0)
        return false;
    if (aHeaderAccess == nullptr)
        return aBlockNumber < baFile->fiUsedBlocks;
    return aBlockNumber < aHeaderAccess->GetUsedBlocks();
}

std::unique_ptr<TqxBaseFileHeaderAccess> TqxBlockAccess::HeaderAccess(TqxBaseTransaction* aTrans,
                                                                      bool aMarkDirty) {
    // The access keeps a plain pointer to this view, so the view must outlive it.
    return baFile->fiHeaderAccessFactory->CreateFileHeaderAccess(aTrans, aMarkDirty, *this);
}

TqxLSN TqxBlockAccess::baGetCurrentLSN(TqxBaseTransaction* aTrans) {
    // The temporary access lives until the end of the statement, so the LSN is copied out while
    // the header block is still held.
    return HeaderAccess(aTrans, false)->GetCurrentLSN();
}

void TqxBlockAccess::ChangePassword(TqxBaseTransaction* aTrans,
                                    const std::u16string& aNewPassword) {
    // Both refusals come before the writable access is opened, so a refused call leaves the header
    // block untouched in aTrans.
    if (baID != 0)
        throw EqxFileHeaderAccessException(qxeCapabilityNotSupported,
                                           "ChangePassword is only allowed for the root table");
    if (baFile->fiEncryptionEngine == nullptr)
        throw EqxFileHeaderAccessException(
            qxeCapabilityNotSupported,
            "ChangePassword is only supported for tables with an encryption engine");
    HeaderAccess(aTrans, true)->ChangePassword(aNewPassword);
}

std::u16string TqxBlockAccess::GetfiName() const {
    return baFile->OwnName();
}

uint32_t TqxBlockAccess::GetfiBlockSizeBytes() const {
    return baFile->fiBlockSizeBytes;
}

// No block is fetched yet: FetchHeader is virtual, and a call from this constructor would not
// reach a derived class's version. New therefore finishes the object first and then calls Open.
TqxBaseFileHeaderAccess::TqxBaseFileHeaderAccess(bool aMarkDirty, TqxBlockAccess& aBlockAccess)
    : bfhaHeaderFile(aBlockAccess.baFile), bfhaIsDirty(aMarkDirty), bfhaBlockAccess(&aBlockAccess) {
}

TqxBaseFileHeaderAccess::~TqxBaseFileHeaderAccess() {
    // Runs before the members are destroyed, so a nested table's header block is let go before the
    // main access in bfhaMainHeader.
    ReleaseHeader();
}

void TqxBaseFileHeaderAccess::Open(TqxBaseTransaction* aTrans, Maker aMaker) {
    // aMaker is New for the same class, so the main access has the same type as this one. It
    // exists before FetchHeader runs, and an override may rely on it. The recursion ends at a view
    // whose baMain is null.
    if (bfhaBlockAccess->baMain != nullptr)
        bfhaMainHeader = aMaker(aTrans, bfhaIsDirty, *bfhaBlockAccess->baMain);
    FetchHeader(aTrans);
}

void TqxBaseFileHeaderAccess::FetchHeader(TqxBaseTransaction* aTrans) {
    // The number is taken from the view at this moment, so a nested table's view must have its
    // baHeaderBlock resolved by now.
    bfhaHeader = bfhaBlockAccess->GetBlock(aTrans, bfhaBlockAccess->baHeaderBlock, bfhaRelease,
                                           bfhaIsDirty, bfhaBlockAccess->baID);
}

void TqxBaseFileHeaderAccess::ReleaseHeader() {
    if (bfhaHeader != nullptr)
        bfhaRelease(bfhaHeader);
    bfhaRelease = {};
}

void TqxBaseFileHeaderAccess::MarkDirty(TqxBaseTransaction* aTrans) {
    if (bfhaIsDirty)
        return;
    // The main access becomes writable first, in the same order as in Open.
    if (bfhaMainHeader)
        bfhaMainHeader->MarkDirty(aTrans);
    ReleaseHeader();
    // Must be set before the fetch, because FetchHeader passes this flag on as the request for a
    // writable image. Pointers taken from Header() before MarkDirty belong to the released hold
    // and must be taken again.
    bfhaIsDirty = true;
    FetchHeader(aTrans);
}

TqxLSN TqxBaseFileHeaderAccess::GetCurrentLSN() const {
    return TqxBlockCommonHeader::Decode(Header()).bchLSN;
}

void TqxBaseFileHeaderAccess::ChangePassword(const std::u16string&) {
    throw EqxFileHeaderAccessException(qxeCapabilityNotSupported, "%s not supported by %s",
                                       std::u16string(u"ChangePassword"),
                                       std::u16string(ClassName()));
}

/*
 * Keeps blocks of files in memory under one manager lock and decides which image of a block a
 * caller sees: its transaction's own, one kept for its snapshot, or the committed one. A request
 * looks the block up in the file's map, creates or loads it, picks the image and counts a hold,
 * which the caller gives back through the release method. Changes pile up as one image per
 * transaction level; commit merges them outwards and rollback drops the newest. Touches move
 * images through recency lists whose page targets steer eviction.
 */
#include "engine/storage/buffers/qxsrBufferManager.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "engine/storage/files/qxsrMemoryStatus.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace {

// Top value of the hit counters. saturatingAdd stops there: 0xFFFFFFFE becomes 0xFFFFFFFF and then
// stays, instead of wrapping to 0 and making a much-used block look unused.
constexpr uint32_t kSaturated = 0xFFFFFFFF;

// Handed out as the image of a block that has no bytes yet. Many callers can share it at once, so
// a reader must not write through the pointer; Block makes a real image when the block is marked
// dirty.
alignas(4096) const uint8_t gZeroBlock[65536] = {};

void saturatingAdd(uint32_t& aCounter) {
    if (aCounter != kSaturated)
        ++aCounter;
}

const TqxMemoryPool& containerPool() {
    static const TqxMemoryPool pool = qxGetMemoryPool(sizeof(TqxBlockContainer));
    return pool;
}

} // namespace

const uint8_t* qxZeroBlock() {
    return gZeroBlock;
}

// ---- TqxCacheBlock ----------------------------------------------------------

TqxCacheBlock::TqxCacheBlock(TqxBaseTempStorage* aTempStore, TqxBlockSizeAll aSize)
    : cbHandle(qxBlockPoolAllocByIndex(aSize)), cbBlock(static_cast<uint8_t*>(cbHandle)),
      cbSize(aSize), cbTempStore(aTempStore) {}

// Copies the bytes but not the whereabouts: the copy gets pool memory of its own even when the
// source lies in temporary storage. The slot number is not copied, since two destructors would
// otherwise release the same slot.
TqxCacheBlock::TqxCacheBlock(const TqxCacheBlock& aSource)
    : TqxObject(), cbHandle(qxBlockPoolAllocByIndex(aSource.cbSize)),
      cbBlock(static_cast<uint8_t*>(cbHandle)), cbSize(aSource.cbSize),
      cbTempStore(aSource.cbTempStore) {
    if (aSource.cbState == cbsMapped)
        std::memcpy(cbBlock, aSource.cbBlock, qxBlockSizeBytes(cbSize));
    else
        aSource.cbTempStore->PeekBlock(aSource.cbTempNum, aSource.cbSize, cbBlock);
}

TqxCacheBlock::~TqxCacheBlock() {
    if (cbState == cbsStored) {
        if (cbTempNum >= 0 && cbTempStore != nullptr)
            cbTempStore->ReleaseBlock(cbTempNum, cbSize);
    } else if (cbHandle != nullptr) {
        qxBlockPoolDisposeBlock(cbHandle);
    }
}

// Gives a copy of aSource, using the memory of a kept spare of the same size when there is one.
// What the spare still carries from its last use is overwritten, also the temporary storage, which
// may be another file's.
std::unique_ptr<TqxCacheBlock> TqxBufferManager::CopyImage(const TqxCacheBlock& aSource) {
    for (size_t i = bmSpareImages.size(); i-- > 0;) {
        if (bmSpareImages[i]->cbSize != aSource.cbSize)
            continue;
        std::unique_ptr<TqxCacheBlock> image = std::move(bmSpareImages[i]);
        bmSpareImages.erase(bmSpareImages.begin() + std::ptrdiff_t(i));
        image->cbTempStore = aSource.cbTempStore;
        image->cbValidate = nullptr;
        image->cbWriteProtected = false;
        image->cbChecked = false;
        if (aSource.cbState == cbsMapped)
            std::memcpy(image->cbBlock, aSource.cbBlock, qxBlockSizeBytes(image->cbSize));
        else
            aSource.cbTempStore->PeekBlock(aSource.cbTempNum, aSource.cbSize, image->cbBlock);
        return image;
    }
    return std::make_unique<TqxCacheBlock>(aSource);
}

// Takes ownership either way: an image that is not kept, because it is stored or the list is full,
// is destroyed on return. A null one is accepted.
void TqxBufferManager::KeepSpareImage(std::unique_ptr<TqxCacheBlock> aImage) {
    // Only memory of its own: a stored image's slot is the temporary
    // storage's.
    if (aImage && aImage->cbState == cbsMapped && aImage->cbHandle != nullptr &&
        bmSpareImages.size() < kSpareImages)
        bmSpareImages.push_back(std::move(aImage));
}

void TqxCacheBlock::SetState(TqxCacheBlockState aState) {
    if (aState == cbState)
        return;
    // Read back from temporary storage, the bytes are checked again.
    cbChecked = false;
    if (aState == cbsStored) {
        cbTempNum = cbTempStore->WriteBlock(cbBlock, cbSize);
        qxBlockPoolDisposeBlock(cbHandle);
        cbHandle = nullptr;
        cbBlock = nullptr;
        cbState = cbsStored;
        return;
    }
    // Allocated passes through mapped; this system never enters it.
    void* memory = qxBlockPoolAllocByIndex(cbSize);
    // The fields change after the read has succeeded. A failed read gives the new memory back and
    // leaves the image stored under its old slot number.
    try {
        cbTempStore->ReadBlock(cbTempNum, cbSize, memory);
    } catch (...) {
        qxBlockPoolDisposeBlock(memory);
        throw;
    }
    cbHandle = memory;
    cbBlock = static_cast<uint8_t*>(memory);
    cbTempNum = 0;
    cbState = cbsMapped;
}

bool TqxCacheBlock::Evict() {
    if (cbState == cbsStored || cbTempStore == nullptr || !cbTempStore->HasSpaceFor(cbSize))
        return false;
    SetState(cbsStored);
    return true;
}

// ---- TqxBlockObject ---------------------------------------------------------

TqxBlockObject::~TqxBlockObject() {
    boBufferManager->RemoveFromLists(*this);
}

TqxEvictResult TqxBlockObject::Evict() {
    if (!boCacheBlock || !boCacheBlock->Evict())
        return erNone;
    boImage = nullptr;
    boChecked = false;
    boBufferManager->UpdateBlockList(*this, true);
    return erThis;
}

// The block must have a cache block. Bytes that lie in temporary storage are read back first,
// which can throw before the lists are touched. The call counts as a touch, so it changes the
// recency lists and needs the manager's lock.
uint8_t* TqxBlockObject::MapImage() {
    if (boImage == nullptr) {
        if (boCacheBlock->cbState != cbsMapped)
            boCacheBlock->SetState(cbsMapped);
        boImage = boCacheBlock->cbBlock;
        boChecked = false;
    }
    boBufferManager->UpdateBlockList(*this, true);
    return boImage;
}

// Takes ownership, and an image held before is destroyed by the assignment. Commit therefore calls
// RetireImage first, as the old image may still be on its way to disk.
void TqxBlockObject::AttachCacheBlock(std::unique_ptr<TqxCacheBlock> aCacheBlock) {
    boCacheBlock = std::move(aCacheBlock);
    boCacheBlock->cbValidate = this;
    boCacheBlock->cbChecked = false;
    boImage = boCacheBlock->cbState == cbsMapped ? boCacheBlock->cbBlock : nullptr;
    boChecked = false;
    boBufferManager->UpdateBlockList(*this, true);
}

std::unique_ptr<TqxCacheBlock> TqxBlockObject::DetachCacheBlock() {
    std::unique_ptr<TqxCacheBlock> block = std::move(boCacheBlock);
    boImage = nullptr;
    boChecked = false;
    // The entry leaves its list, but passing false keeps the move out of the hit and eviction
    // counts.
    if (block)
        boBufferManager->UpdateBlockList(*this, false);
    return block;
}

// ---- release ----------------------------------------------------------------

void TqxReleaseMethod::operator()(void*& aImage) const {
    // An empty method has no block and does nothing, which is why GetCheckedBlock empties the
    // caller's method after it has released the hold itself.
    if (rmBlock != nullptr)
        rmBlock->Release(aImage);
}

void TqxReleaseList::Add(void* aBlock, TqxReleaseMethod aReleaseMethod, void* aOwner) {
    rlItems.push_back({aBlock, aReleaseMethod, aOwner});
}

void TqxReleaseList::Release() {
    for (Item& item : rlItems)
        item.release(item.block);
    rlItems.clear();
}

// ---- TqxReadOnlyBlock -------------------------------------------------------

TqxReadOnlyBlock::TqxReadOnlyBlock(TqxBufferManager& aBufferManager, TqxBaseFile& aFile,
                                   TqxBlockNumber aBlockNum, bool aNew)
    : TqxBlockObject(aBufferManager), robNew(aNew), robFile(&aFile), robBlockNum(aBlockNum) {
    boBlockSize = aFile.fiBlockSize;
}

TqxReadOnlyBlock::~TqxReadOnlyBlock() {
    while (robSnapShotLinkHead != nullptr)
        delete robSnapShotLinkHead;
    while (robBlockListTail != nullptr)
        delete robBlockListTail;
    while (robSnapShotBlockHead != nullptr)
        delete robSnapShotBlockHead;
}

void* TqxReadOnlyBlock::Block(TqxReleaseMethod& aReleaseMethod) {
    ++robRefCount;
    aReleaseMethod.rmBlock = this;
    aReleaseMethod.rmWritableFor = nullptr;
    return Image();
}

void TqxReadOnlyBlock::Release(void*& aImage) {
    aImage = nullptr;
    // No lock is taken here: the count is atomic, and once it has reached 0 another thread may
    // evict the block. The caller's pointer is cleared first so that it cannot be used after that.
    const int32_t before = robRefCount.fetch_sub(1, std::memory_order_acq_rel);
    qxAssert(before > 0);
}

// Needs the manager's lock, drops it while waiting and holds it again on return, so what a caller
// read before may have changed. The local reference keeps the event alive after the loader resets
// robLoading, and robWaiting keeps the block from being evicted meanwhile. The loop is needed
// because another load may have begun before the lock came back.
void TqxReadOnlyBlock::WaitForLoad() {
    while (robLoading) {
        IqxManualEventRef loading = robLoading;
        ++robWaiting;
        boBufferManager->Unlock();
        loading->Wait();
        boBufferManager->Lock();
        --robWaiting;
    }
}

// Loads the committed image from the file with the manager's lock dropped, so that other blocks
// can be used during the read. A second caller waits in WaitForLoad and then finds the image
// there. A block marked new is left without an image.
void TqxReadOnlyBlock::CacheBlockNeeded() {
    WaitForLoad();
    if (boCacheBlock || robNew)
        return;
    TqxBufferManager& manager = *boBufferManager;
    AttachCacheBlock(std::make_unique<TqxCacheBlock>(robFile->fiTempStore, robFile->fiBlockSize));
    // Set before the lock is dropped: another thread that finds the block now waits for the event
    // instead of using an image whose bytes are not read yet.
    robLoading = qxGetManualEvent();
    manager.Unlock();
    try {
        robFile->ReadBlock(*this);
    } catch (...) {
        // The unfilled image is taken away before the waiters wake. They find no image and can try
        // the read themselves.
        manager.Lock();
        DetachCacheBlock();
        robLoading->Signal();
        robLoading.Reset();
        throw;
    }
    manager.Lock();
    boCacheBlock->cbWriteProtected = true;
    robLoading->Signal();
    robLoading.Reset();
}

void TqxReadOnlyBlock::Validate(const uint8_t* aImage) {
    if (robFile->fiHeaderAccessFactory)
        robFile->fiHeaderAccessFactory->ValidateBlock(aImage, robBlockNum);
}

namespace {

// A block image a transaction writes carries the transaction's LSN in its
// common header: every block a commit writes is stamped with it.
void stampLSN(uint8_t* aImage, const TqxBaseTransaction& aTrans) {
    qxPutLE64(aImage + TqxBlockCommonHeader::kLSNOffset, static_cast<uint64_t>(aTrans.btLSN));
}

// A block of aFile changes what a reader would see of it: a block kept held
// across calls is fetched again.
void noteFileChange(TqxBaseFile& aFile) {
    aFile.fiChanges.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace

// Picks the image aTrans may see. The transaction that holds the block gets its newest image; a
// snapshot gets the image kept for it, or the committed one if none was kept; others get the
// committed one. With aMarkDirty, MakeDirty first makes sure of an image at the innermost level.
// The manager's lock is needed, and a load may drop it for a time.
void* TqxReadOnlyBlock::Block(TqxBaseTransaction* aTrans, bool aMarkDirty,
                              TqxReleaseMethod& aReleaseMethod) {
    WaitForLoad();
    if (aMarkDirty)
        MakeDirty(aTrans);
    const uint8_t* image = nullptr;
    auto committed = [this]() -> const uint8_t* {
        if (!boCacheBlock) {
            if (robNew)
                return qxZeroBlock();
            CacheBlockNeeded();
        }
        return MapImage();
    };
    if (aTrans != nullptr && robTrans == aTrans) {
        TqxModifiedBlock* newest = robBlockListTail;
        // A discarded newest image reads as zeros and stays discarded. Marking it dirty brings it
        // back: it gets memory if it has none, and its old bytes are cleared, so nothing of the
        // freed block shows through.
        if (newest->mbDiscarded) {
            if (!aMarkDirty) {
                image = qxZeroBlock();
            } else {
                newest->mbDiscarded = false;
                if (!newest->boCacheBlock)
                    newest->AttachCacheBlock(std::make_unique<TqxCacheBlock>(robFile->fiTempStore,
                                                                             robFile->fiBlockSize));
                image = newest->MapImage();
                std::memset(newest->boCacheBlock->cbBlock, 0, robFile->DiskBlockBytes());
                // Written again in this transaction: it carries its LSN.
                stampLSN(newest->boCacheBlock->cbBlock, *aTrans);
            }
        } else {
            image = newest->MapImage();
        }
    } else if (aTrans != nullptr && aTrans->Has(tsSnapshot)) {
        const auto id = static_cast<size_t>(aTrans->btSnapshotID);
        if (id < robSnapShotLinks.size() && robSnapShotLinks[id] != nullptr) {
            image = robSnapShotLinks[id]->bsslBlockSnapShot->MapImage();
        } else {
            // One bit per snapshot says whether the file has a link for it already. ID 10 is bit 2
            // of byte 1, so the vector needs 2 bytes. Without the link, a later Commit would not
            // find this snapshot in the file's list and would replace the image it reads without
            // keeping it.
            std::vector<uint8_t>& flags = robFile->fiSnapShotFlags;
            if (flags.size() < id / 8 + 1)
                flags.resize(id / 8 + 1);
            if ((flags[id / 8] & (1u << (id % 8))) == 0)
                new TqxFileSnapShotLink(*robFile, *aTrans);
            image = committed();
        }
    } else {
        image = committed();
    }
    // Counted after the image has been found: an exception above leaves no hold for the caller to
    // release.
    ++robRefCount;
    aReleaseMethod.rmBlock = this;
    // The transaction's own image at its innermost level: making it
    // writable again would give the same image.
    if (aTrans != nullptr && robTrans == aTrans && !robBlockListTail->mbDiscarded &&
        robBlockListTail->mbTransLevel == aTrans->btTransLevelsTail) {
        // Says that this hold is writable for aTrans. The epoch goes with it because Commit and
        // RollbackTransLevel replace images and report that to the transaction through
        // NoteImageChange.
        aReleaseMethod.rmWritableFor = aTrans;
        aReleaseMethod.rmWritableEpoch = aTrans->ImageEpoch();
    } else {
        aReleaseMethod.rmWritableFor = nullptr;
    }
    return const_cast<uint8_t*>(image);
}

// Gives the block an image at aTrans's innermost level unless it has one. Dirtied at level 0 and
// again at level 2, a block has two images; a further call at level 2 adds none. The file and the
// block join the transaction's lists with their first change, and neither may belong to another
// transaction at that time.
void TqxReadOnlyBlock::MakeDirty(TqxBaseTransaction* aTrans) {
    qxAssert(aTrans != nullptr); // Must have a transaction in order to modify a Block.
    qxAssert(robTrans == nullptr || robTrans == aTrans);
    noteFileChange(*robFile);
    TqxBaseTransactionLevel& level = *aTrans->btTransLevelsTail;
    if (robTrans != nullptr) {
        if (robBlockListTail->mbTransLevel->Level() < level.Level())
            new TqxModifiedBlock(*this, level);
        return;
    }
    // The first image copies the committed one: load it first, outside the
    // image's own construction.
    if (!robNew && !boCacheBlock)
        CacheBlockNeeded();
    TqxBaseFile& file = *robFile;
    if (file.fiTrans != aTrans) {
        qxAssert(file.fiTrans == nullptr); // Must have a transaction in order to modify a File.
        file.fiTransLevel = &level;
        file.fiTrans = aTrans;
        file.fiTransPrev = aTrans->btTransFileListTail;
        file.fiTransNext = nullptr;
        if (aTrans->btTransFileListTail != nullptr)
            aTrans->btTransFileListTail->fiTransNext = &file;
        else
            aTrans->btTransFileListHead = &file;
        aTrans->btTransFileListTail = &file;
        file.fiTransUsedBlocks = file.fiUsedBlocks;
    }
    robTrans = aTrans;
    auto* image = new TqxModifiedBlock(*this, level);
    robTransPrev = aTrans->btTransBlockListTail;
    robTransNext = nullptr;
    if (aTrans->btTransBlockListTail != nullptr)
        aTrans->btTransBlockListTail->robTransNext = this;
    else
        aTrans->btTransBlockListHead = this;
    aTrans->btTransBlockListTail = this;
    ++aTrans->btBlockCount;
    // An image copied from a committed one is made writable and stamped here. The first image of a
    // new block starts without bytes; Block clears and stamps that one when it brings it to life.
    if (!image->mbDiscarded && image->boCacheBlock) {
        uint8_t* bytes = image->MapImage();
        image->boCacheBlock->cbWriteProtected = false;
        stampLSN(bytes, *aTrans);
    }
}

namespace {

// Unlinks the block from its transaction's list and count; robTrans must be set. The images are
// not touched: Commit and RollbackTransLevel have deleted them by then, and FreeBlock leaves them
// to the block's destructor.
void leaveTransaction(TqxReadOnlyBlock& aBlock) {
    TqxBaseTransaction* trans = aBlock.robTrans;
    if (aBlock.robTransPrev != nullptr)
        aBlock.robTransPrev->robTransNext = aBlock.robTransNext;
    else
        trans->btTransBlockListHead = aBlock.robTransNext;
    if (aBlock.robTransNext != nullptr)
        aBlock.robTransNext->robTransPrev = aBlock.robTransPrev;
    else
        trans->btTransBlockListTail = aBlock.robTransPrev;
    aBlock.robTransNext = aBlock.robTransPrev = nullptr;
    --trans->btBlockCount;
    aBlock.robTrans = nullptr;
}

} // namespace

// True when the newest image belongs to the innermost level. A change made at an outer level is
// not enough: a nested rollback must be able to drop the nested change alone.
bool TqxReadOnlyBlock::DirtiedForTrans(TqxBaseTransaction* aTrans) const {
    return robTrans != nullptr && robTrans == aTrans &&
           robBlockListTail->mbTransLevel == aTrans->btTransLevelsTail;
}

// A block being changed reports its transaction's LSN. Otherwise the value comes from the image's
// header, which may mean a load that drops the lock; a new block without an image gives 0.
TqxLSN TqxReadOnlyBlock::GetLSN() {
    if (robTrans != nullptr)
        return robTrans->btLSN;
    if (!boCacheBlock) {
        if (robNew)
            return 0;
        CacheBlockNeeded();
    }
    const uint8_t* image = MapImage();
    return static_cast<TqxLSN>(qxGetLE64(image + TqxBlockCommonHeader::kLSNOffset));
}

// Takes the newest image one level outwards. True means that the change has become the committed
// image; false, that it moved to an enclosing level or, without aForce, that the innermost level
// did not change the block. With images at levels 0 and 2, committing level 2 moves the image to
// level 1, and committing level 1 then merges it into level 0's.
bool TqxReadOnlyBlock::Commit(bool aForce, bool aIsWTCommit) {
    qxAssert(robTrans != nullptr);
    noteFileChange(*robFile);
    robTrans->NoteImageChange();
    TqxModifiedBlock* newest = robBlockListTail;
    TqxBaseTransactionLevel* level = newest->mbTransLevel;
    TqxBaseTransaction* trans = robTrans;
    if (!aForce && level != trans->btTransLevelsTail)
        return false;
    if (TqxModifiedBlock* older = newest->mbPrev) {
        if (older->mbTransLevel == level->tlPrev) {
            // The outer level takes the nested image over; its own goes to
            // the next nested level's copy.
            boBufferManager->KeepSpareImage(older->DetachCacheBlock());
            if (newest->boCacheBlock)
                older->AttachCacheBlock(newest->DetachCacheBlock());
            // A discard made in the nested level must carry over too, or the block would count as
            // live again in the outer one.
            older->mbDiscarded = newest->mbDiscarded;
            delete newest;
        } else {
            newest->MoveToLevel(*level->tlPrev);
        }
        return false;
    }
    if (level->Level() > 0 && level->tlPrev != nullptr) {
        newest->MoveToLevel(*level->tlPrev);
        return false;
    }
    TqxBaseFile& file = *robFile;
    const bool temporary = qxfaHas(file.fiAttributes, qxfaTemporary);
    // Snapshots linked to the file since the block's counter was last brought up to date may still
    // need the image about to be replaced. The walk goes back from the newest link: with a block
    // counter of 3 and links at 2, 4 and 5, it visits 5 and 4 and stops at 2. A new block has no
    // committed image to keep.
    if (!robNew && robSnapShotCounter < file.fiSnapShotCounter) {
        if (!temporary || qxfaHas(file.fiAttributes, qxfaMemTable)) {
            TqxBlockSnapShot* kept = nullptr;
            for (TqxFileSnapShotLink* link = file.fiSnapShotLinkTail;
                 link != nullptr && link->fsslFileCounter > robSnapShotCounter;
                 link = link->fsslFilePrev) {
                // A snapshot that has a link already sees an older image and must go on seeing it.
                // The others share one kept image, made when the first of them needs it.
                const auto id = static_cast<size_t>(link->fsslTrans->btSnapshotID);
                if (id < robSnapShotLinks.size() && robSnapShotLinks[id] != nullptr)
                    continue;
                if (kept == nullptr)
                    kept = new TqxBlockSnapShot(*this);
                new TqxBlockSnapShotLink(*kept, *link->fsslTrans);
            }
        }
        robSnapShotCounter = file.fiSnapShotCounter;
    }
    // A freed block of a table file keeps its "DEAD" image, which is written
    // like any other change; only an image without memory (a temporary
    // file's freed block) leaves the block new again.
    const bool discarded = !newest->boCacheBlock;
    if (aIsWTCommit && robRefCount.load() > 0) {
        // Readers hold the committed image: it becomes a copy, and the
        // transaction keeps its own.
        if (discarded) {
            auto copy = std::make_unique<TqxCacheBlock>(file.fiTempStore, file.fiBlockSize);
            std::memset(copy->cbBlock, 0, file.DiskBlockBytes());
            RetireImage();
            AttachCacheBlock(std::move(copy));
        } else {
            newest->MapImage();
            auto copy = std::make_unique<TqxCacheBlock>(*newest->boCacheBlock);
            RetireImage();
            AttachCacheBlock(std::move(copy));
            robNew = false;
        }
        boCacheBlock->cbWriteProtected = true;
        Validate(boCacheBlock->cbBlock);
        if (!temporary)
            file.WriteBlock(*this);
    } else {
        // Here the transaction's image itself becomes the committed one, without a copy. The old
        // one is retired first, because a writer may still be reading its bytes.
        RetireImage();
        if (!discarded) {
            AttachCacheBlock(newest->DetachCacheBlock());
            boCacheBlock->cbWriteProtected = true;
            robNew = false;
            // A table file's block is checked as its flush writes it, which
            // takes an image pushed out to temporary storage from there: it
            // is not read back into the cache only to be written.
            if (temporary)
                Validate(MapImage());
            else
                file.WriteBlock(*this);
        } else {
            // Freed in a temporary file: new again, with nothing to write.
            robNew = true;
        }
        delete newest;
        leaveTransaction(*this);
    }
    // Block 0 carries values for the whole file, so its commit publishes them: the used-block
    // count and the header the encryption engine reads. This comes last, when the new image is in
    // place.
    if (robBlockNum == 0 && boCacheBlock && file.fiHeaderAccessFactory) {
        uint8_t* image = MapImage();
        file.fiUsedBlocks = file.fiHeaderAccessFactory->GetUsedBlocks(image);
        if (file.fiEncryptionEngine)
            file.fiEncryptionEngine->HeaderCommitted(
                file.fiHeaderAccessFactory->GetEncryptionEngineHeader(image));
    }
    return true;
}

namespace {

// Block 0 rolled back: its used-block count as its holding transaction sees
// it, and the password of the image left (the committed one when the
// transaction let go of the block).
void restoreFromBlockZero(TqxReadOnlyBlock& aBlockZero) {
    TqxBaseFile& file = *aBlockZero.robFile;
    if (!file.fiHeaderAccessFactory)
        return;
    if (aBlockZero.robTrans == nullptr) {
        if (file.fiEncryptionEngine)
            file.fiEncryptionEngine->HeaderRolledBack(nullptr);
        return;
    }
    if (aBlockZero.robTrans->Has(tsSnapshot))
        return;
    // After a nested rollback the newest image left is an outer level's. If that one is discarded
    // or has no bytes, the committed image is used; with neither, nothing is restored.
    TqxModifiedBlock* newest = aBlockZero.robBlockListTail;
    uint8_t* image = nullptr;
    if (newest != nullptr && !newest->mbDiscarded && newest->boCacheBlock)
        image = newest->MapImage();
    else if (aBlockZero.boCacheBlock)
        image = aBlockZero.MapImage();
    if (image == nullptr)
        return;
    file.fiTransUsedBlocks = file.fiHeaderAccessFactory->GetUsedBlocks(image);
    if (file.fiEncryptionEngine)
        file.fiEncryptionEngine->HeaderRolledBack(
            file.fiHeaderAccessFactory->GetEncryptionEngineHeader(image));
}

} // namespace

// Drops the newest image when it belongs to aTransLevel, which brings the next outer one, or the
// committed one, back into view. rbNone means that the level did not change the block. After
// rbFreed the block itself has been deleted, so the caller must not touch it again.
TqxReadOnlyBlock::TqxRollbackResult
TqxReadOnlyBlock::RollbackTransLevel(TqxBaseTransactionLevel* aTransLevel) {
    qxAssert(robTrans != nullptr);
    TqxModifiedBlock* newest = robBlockListTail;
    if (newest->mbTransLevel != aTransLevel)
        return rbNone;
    noteFileChange(*robFile);
    robTrans->NoteImageChange();
    // An older image means that this one was a nested level's; its memory goes to the spares that
    // CopyImage draws on.
    if (newest->mbPrev != nullptr)
        boBufferManager->KeepSpareImage(newest->DetachCacheBlock());
    delete newest;
    if (robBlockListTail == nullptr) {
        leaveTransaction(*this);
        // A new block rolled back disappears.
        if (robNew && !boCacheBlock && robRefCount.load() == 0) {
            boBufferManager->FreeBlock(this);
            return rbFreed;
        }
    }
    if (robBlockNum == 0)
        restoreFromBlockZero(*this);
    return rbRolledBack;
}

void TqxReadOnlyBlock::Rollback() {
    qxAssert(robTrans != nullptr);
    RollbackTransLevel(robTrans->btTransLevelsTail);
}

// Takes back a committed image that did not reach the file. The newest kept snapshot image, if
// there is one, is copied to become the committed one, which leaves the snapshot its own.
// Otherwise the image is dropped, unless the block is held, and read again from the file when
// needed. A block without a hold may be deleted here.
void TqxReadOnlyBlock::RollbackUnwritten() {
    robUnwritten = false;
    robMayDifferOnDisk = true;
    noteFileChange(*robFile);
    if (robSnapShotBlockTail != nullptr) {
        TqxBlockSnapShot& kept = *robSnapShotBlockTail;
        kept.MapImage();
        auto copy = std::make_unique<TqxCacheBlock>(*kept.boCacheBlock);
        RetireImage();
        AttachCacheBlock(std::move(copy));
        return;
    }
    if (robRefCount.load() == 0 && robTrans == nullptr && !robLoading && robInUse) {
        boBufferManager->FreeBlock(this);
        return;
    }
    // Held: the image is read again from the file once it is let go.
    if (robRefCount.load() == 0)
        DetachCacheBlock();
}

// Two counts for one write: robRefCount keeps the block from being evicted, and robWriting tells
// RetireImage that the bytes are still being read even when a commit replaces them. EndWriting
// takes both back.
void TqxReadOnlyBlock::BeginWriting() {
    ++robRefCount;
    ++robWriting;
}

void TqxReadOnlyBlock::EndWriting() {
    qxAssert(robWriting > 0);
    --robWriting;
    --robRefCount;
}

// An image a writer still reads moves to bmRetiredImages and lives until FreeRetiredImages finds
// the block's robWriting at 0. Otherwise it is destroyed on return. Either way the block is left
// without an image.
void TqxReadOnlyBlock::RetireImage() {
    std::unique_ptr<TqxCacheBlock> image = DetachCacheBlock();
    if (image && robWriting > 0)
        boBufferManager->bmRetiredImages.emplace_back(this, std::move(image));
}

// Gives back the temporary-storage slot of a block whose bytes have reached the file, from where
// they can be read again. A block then left without transaction, images and snapshots is deleted,
// so the caller must not rely on it afterwards.
void TqxReadOnlyBlock::ReleaseWrittenSpill() {
    if (robRefCount.load() > 0 || robWriting > 0 || robUnwritten || robLoading || robWaiting > 0 ||
        !boCacheBlock || boCacheBlock->cbState != cbsStored)
        return;
    DetachCacheBlock();
    if (robTrans == nullptr && robBlockListTail == nullptr && robSnapShotBlockHead == nullptr &&
        robSnapShotLinkHead == nullptr)
        boBufferManager->FreeBlock(this);
}

// A block that is held, loading or waited for stays, and so does one whose committed bytes are not
// written yet. Images of temporary files and of new blocks go to temporary storage, since they
// cannot be read from a table file; a table file's clean image is just dropped. The block may be
// deleted on the way.
TqxEvictResult TqxReadOnlyBlock::CheckedEvict(bool) {
    if (robRefCount.load() > 0 || robWaiting > 0 || robLoading || robUnwritten)
        return erNone;
    TqxBaseFile& file = *robFile;
    if (qxfaHas(file.fiAttributes, qxfaTemporary) && !robNew)
        return Evict();
    if (!boCacheBlock || boCacheBlock->cbState != cbsMapped)
        return erNone;
    if (robNew)
        return Evict();
    DetachCacheBlock();
    if (robTrans == nullptr && robBlockListTail == nullptr && robSnapShotBlockHead == nullptr &&
        robSnapShotLinkHead == nullptr)
        boBufferManager->FreeBlock(this);
    return erThis;
}

// ---- scratch blocks ---------------------------------------------------------

TqxScratchBlock::TqxScratchBlock(TqxBufferManager& aBufferManager, TqxBlockSizeAll aSize,
                                 uint64_t aID)
    : TqxBlockObject(aBufferManager), sbID(aID) {
    boBlockSize = aSize;
}

// A locked scratch block stays in memory because its user has a plain pointer into it.
TqxEvictResult TqxScratchBlock::CheckedEvict(bool) {
    return sbRefCount > 0 ? erNone : Evict();
}

// ---- TqxBufferManager -------------------------------------------------------

TqxBufferManager::TqxBufferManager(std::u16string aTempDir)
    : bmTempDir(std::move(aTempDir)), bmTempStore(std::make_unique<TqxNullTempStorage>()) {
    SetMaxRAM(kInitialMaxRAM);
}

// Files have to be removed first, as the assertion says. Scratch blocks still in the map are
// deleted in the body, while the lists they have to leave still exist.
TqxBufferManager::~TqxBufferManager() {
    qxAssert(bmInUseListHead == nullptr);
    for (auto& entry : bmScratchBlocks)
        delete entry.second;
}

namespace {

// Takes aObject out of its list of state aState, which runs from aHead to aTail.
void unlinkBlock(TqxBlockObject& aObject, int aState, TqxBlockObject*& aHead,
                 TqxBlockObject*& aTail) {
    // aHead and aTail are the manager's own list ends, passed by reference so that removing the
    // first or last entry corrects them. The assertions catch an entry that is not in the list its
    // state, flag and kind name.
    TqxBlockObject* prev = aObject.boBlockPrev[aState];
    TqxBlockObject* next = aObject.boBlockNext[aState];
    qxAssert(prev != nullptr ? prev->boBlockNext[aState] == &aObject : aHead == &aObject);
    qxAssert(next != nullptr ? next->boBlockPrev[aState] == &aObject : aTail == &aObject);
    (prev != nullptr ? prev->boBlockNext[aState] : aHead) = next;
    (next != nullptr ? next->boBlockPrev[aState] : aTail) = prev;
    aObject.boBlockPrev[aState] = aObject.boBlockNext[aState] = nullptr;
}

} // namespace

// An entry is in at most one list of images in memory (kind 1), and in a kind 0 list for each
// state it has left but is remembered for. The totals are in pages, so its size is taken off, not
// 1. It ends stored and untracked, so a second call returns at once.
void TqxBufferManager::RemoveFromLists(TqxBlockObject& aObject) {
    if (aObject.boBlockState == cbsStored && aObject.boBlockTracked == 0)
        return;
    auto unlink = [&](int aState, int aFlag, int aKind) {
        unlinkBlock(aObject, aState, bmBlockListHead[aState][aFlag][aKind],
                    bmBlockListTail[aState][aFlag][aKind]);
        bmBlockListCount[aState][aFlag][aKind] -= qxBlockPages(aObject.boBlockSize);
    };
    if (aObject.boBlockState != cbsStored)
        unlink(aObject.boBlockState, aObject.boBlockFreqUse, 1);
    // Which kind 0 list holds the entry is not stored but worked out from its hit count, by the
    // same test as in MoveInLists; the two must change together.
    for (int s = 0; s < qxCacheBlockStateCount; ++s)
        if ((aObject.boBlockTracked >> s) & 1u)
            unlink(s, aObject.boBlockCacheHit[s] == kSaturated, 0);
    aObject.boBlockTracked = 0;
    aObject.boBlockState = cbsStored;
}

void TqxBufferManager::UpdateBlockList(TqxBlockObject& aObject, bool aAccess) {
    // A hit, the common case by far: a mapped entry stays in its list and,
    // unless it is the most recent entry already, moves to that end and is
    // counted. This is what the general path below does for it.
    if (aObject.boBlockState == cbsMapped && aObject.boImage != nullptr &&
        ((aObject.boBlockTracked >> cbsMapped) & 1u) == 0) {
        // The second list is for entries whose count has reached 0xFFFFFFFE. A hit that takes the
        // count there leaves the entry in its old list; at the next touch the flag no longer
        // matches and the general path moves it.
        const bool flag = aObject.boBlockCacheHit[cbsMapped] >= kSaturated - 1;
        TqxBlockObject*& tail = bmBlockListTail[cbsMapped][flag][1];
        if (flag == aObject.boBlockFreqUse && (tail == &aObject || aAccess)) {
            if (tail == &aObject)
                return;
            TqxBlockObject*& head = bmBlockListHead[cbsMapped][flag][1];
            TqxBlockObject* prev = aObject.boBlockPrev[cbsMapped];
            TqxBlockObject* next = aObject.boBlockNext[cbsMapped];
            qxAssert(prev != nullptr ? prev->boBlockNext[cbsMapped] == &aObject : head == &aObject);
            qxAssert(next != nullptr && next->boBlockPrev[cbsMapped] == &aObject);
            (prev != nullptr ? prev->boBlockNext[cbsMapped] : head) = next;
            next->boBlockPrev[cbsMapped] = prev;
            aObject.boBlockPrev[cbsMapped] = tail;
            aObject.boBlockNext[cbsMapped] = nullptr;
            tail->boBlockNext[cbsMapped] = &aObject;
            tail = &aObject;
            saturatingAdd(aObject.boBlockCacheHit[cbsMapped]);
            ++bmBlockCacheHit[cbsMapped][flag][0];
            return;
        }
    }
    MoveInLists(aObject, aAccess);
}

// Brings lists, page totals and counts in line with the state the image has now; the entry still
// carries its old state and flag, by which its old list is found. It is added at the recent end of
// the new one. An image that is detached or in temporary storage counts as cbsStored, which has no
// kind 1 list.
void TqxBufferManager::MoveInLists(TqxBlockObject& aObject, bool aAccess) {
    const TqxCacheBlockState state =
        aObject.boCacheBlock ? aObject.boCacheBlock->cbState : cbsStored;
    const uint32_t hits = aObject.boBlockCacheHit[state];
    const bool flag = hits >= kSaturated - 1;
    const bool saturated = hits == kSaturated;
    const TqxCacheBlockState oldState = aObject.boBlockState;
    const bool oldFlag = aObject.boBlockFreqUse;
    if (oldState >= qxCacheBlockStateCount || state >= qxCacheBlockStateCount)
        __builtin_unreachable();
    // A repeated touch of the most recent entry counts for nothing.
    if (state == oldState && flag == oldFlag && state != cbsStored &&
        bmBlockListTail[state][flag][1] == &aObject)
        return;
    auto unlink = [&](int aState, int aFlag, int aKind) {
        unlinkBlock(aObject, aState, bmBlockListHead[aState][aFlag][aKind],
                    bmBlockListTail[aState][aFlag][aKind]);
    };
    auto append = [&](int aState, int aFlag, int aKind) {
        TqxBlockObject*& head = bmBlockListHead[aState][aFlag][aKind];
        TqxBlockObject*& tail = bmBlockListTail[aState][aFlag][aKind];
        aObject.boBlockPrev[aState] = tail;
        aObject.boBlockNext[aState] = nullptr;
        (tail != nullptr ? tail->boBlockNext[aState] : head) = &aObject;
        tail = &aObject;
    };
    if (oldState != cbsStored)
        unlink(oldState, oldFlag, 1);
    // The entry is in this state again, so it no longer has to be remembered for it.
    if ((aObject.boBlockTracked >> state) & 1u) {
        const bool trackedFlag = aObject.boBlockCacheHit[state] == kSaturated;
        unlink(state, trackedFlag, 0);
        bmBlockListCount[state][trackedFlag][0] -= qxBlockPages(aObject.boBlockSize);
        aObject.boBlockTracked &= static_cast<uint8_t>(~(1u << state));
    }
    if (state != oldState || flag != oldFlag) {
        if (oldState != cbsStored)
            bmBlockListCount[oldState][oldFlag][1] -= qxBlockPages(aObject.boBlockSize);
        if (state != cbsStored) {
            aObject.boBlockSize = aObject.boCacheBlock->cbSize;
            bmBlockListCount[state][flag][1] += qxBlockPages(aObject.boBlockSize);
        }
    }
    if (aAccess) {
        // An entry coming into memory shifts the targets towards the list its hit count points to,
        // by 1/500 of the other's: 128000 pages give up 256, fewer than 500 give nothing. The sum
        // stays the same, so the balance between the lists moves but not the size of the cache.
        if (state > oldState) {
            uint32_t& from = bmMaxPages[state][!saturated];
            const uint32_t move = from / 500;
            if (from > move) {
                from -= move;
                bmMaxPages[state][saturated] += move;
            }
        }
        // Counted under the state the entry came from, so a touch that finds it stored adds to the
        // cbsStored counts. GetStatsValues shows those as misses.
        if (state == cbsMapped) {
            saturatingAdd(aObject.boBlockCacheHit[oldState]);
            ++bmBlockCacheHit[oldState][oldFlag][0];
        } else if (state < oldState) {
            saturatingAdd(aObject.boBlockCacheEvict[oldState]);
            ++bmBlockCacheEvict[oldState][oldFlag][0];
        }
    }
    // An entry that leaves memory with at least one hit is remembered in a kind 0 list, so that
    // its hits still count when it comes back.
    if (state < oldState && aObject.boBlockCacheHit[oldState] > 0) {
        const bool trackedFlag = aObject.boBlockCacheHit[oldState] == kSaturated;
        append(oldState, trackedFlag, 0);
        bmBlockListCount[oldState][trackedFlag][0] += qxBlockPages(aObject.boBlockSize);
        aObject.boBlockTracked |= static_cast<uint8_t>(1u << oldState);
    }
    aObject.boBlockState = state;
    aObject.boBlockFreqUse = flag;
    if (state != cbsStored)
        append(state, flag, 1);
}

// A negative aFlag compares both lists together, otherwise one list with its own target; exactly
// on target is not over. When both together are over, at least one is over alone, so TrimResident
// finds a list to work on.
bool TqxBufferManager::NeedTrim(TqxCacheBlockState aState, int aFlag) {
    const bool over = aFlag < 0 ? bmBlockListCount[aState][0][1] + bmBlockListCount[aState][1][1] >
                                      bmMaxPages[aState][0] + bmMaxPages[aState][1]
                                : bmBlockListCount[aState][aFlag][1] > bmMaxPages[aState][aFlag];
    if (over)
        return true;
    // Under memory pressure the mapped lists count as too long even below their targets, so
    // trimming goes on until the pressure ends or nothing more can go. The cleanup runs when the
    // countdown reaches 0 and then once in 64 such calls, not for each entry looked at.
    if (aState == cbsMapped && qxMemoryUnderPressure()) {
        if (--bmCleanupCountdown <= 0) {
            qxMemoryCleanupNow();
            bmCleanupCountdown = 64;
        }
        return true;
    }
    return false;
}

// Evicts from the old end of the lists until they are within their targets. After a pass that
// freed nothing, calls without aForce return at once for 1000 ms, so that a cache full of held
// blocks is not searched again at each request.
void TqxBufferManager::TrimResident(TqxCacheBlockState aState, bool aForce) {
    const uint64_t lastFailed = bmLastCheckFailed[aState];
    if (!aForce && lastFailed != 0 && qxGetTickCount64() <= lastFailed + 1000)
        return;
    if (!NeedTrim(aState, -1))
        return;
    const uint64_t start = qxGetTickCount64();
    do {
        // Taken as failed until an eviction sets it to 0. If it is still start after both lists,
        // the loop ends, because another pass would hardly free more.
        bmLastCheckFailed[aState] = start;
        bool stop = false;
        for (int flag = 0; flag < 2 && !stop; ++flag) {
            TqxBlockObject* entry = bmBlockListHead[aState][flag][1];
            while (entry != nullptr && NeedTrim(aState, flag)) {
                // Read beforehand, because CheckedEvict may delete the entry.
                TqxBlockObject* next = entry->boBlockNext[aState];
                const TqxEvictResult result = entry->CheckedEvict(aForce);
                if (result == erThis) {
                    bmLastCheckFailed[aState] = 0;
                    // Without aForce the pass stops at the first eviction after 150 ms, even if
                    // the lists are still too long; a later call goes on.
                    if ((!aForce && qxGetTickCount64() > start + 150) || !NeedTrim(aState, -1)) {
                        stop = true;
                        break;
                    }
                } else if (result == erMany) {
                    // After erMany, next may be among the entries that went, so the walk of this
                    // list ends. With aForce the outer loop can start again from the head.
                    bmLastCheckFailed[aState] = 0;
                    if (!aForce)
                        stop = true;
                    break;
                }
                entry = next;
            }
        }
        if (stop)
            return;
    } while (NeedTrim(aState, -1) && bmLastCheckFailed[aState] != start);
}

// RemoveExcessBlocks returns early on this answer, so the limits must be the same as there: a kind
// 0 list is measured against the target of the opposite flag.
bool TqxBufferManager::WithinTargets() const {
    // A list's page total is 0 exactly when it is empty.
    const auto& count = bmBlockListCount;
    const auto& max = bmMaxPages;
    constexpr int m = cbsMapped;
    constexpr int a = cbsAllocated;
    return count[m][0][1] + count[m][1][1] <= max[m][0] + max[m][1] &&
           count[a][0][1] + count[a][1][1] <= max[a][0] + max[a][1] &&
           count[m][0][0] <= max[m][1] && count[m][1][0] <= max[m][0] &&
           count[a][0][0] <= max[a][1] && count[a][1][0] <= max[a][0];
}

// Evicts mapped images, then allocated ones, and last shortens the kind 0 lists. Blocks without a
// hold can be deleted here, so a caller must hold what it still needs.
void TqxBufferManager::RemoveExcessBlocks(bool aForceMapped, bool aForceAllocated) {
    // Every hit ends here: when no list is over its target and memory is not
    // short, none of the passes below would do anything.
    if (!aForceMapped && !aForceAllocated && WithinTargets() && !qxMemoryUnderPressure())
        return;
    if (aForceMapped && qxMemoryUnderPressure())
        bmChunkEmergency = qxGetTickCount64();
    TrimResident(cbsMapped, aForceMapped);
    TrimResident(cbsAllocated, aForceAllocated);
    for (TqxCacheBlockState state : {cbsMapped, cbsAllocated})
        for (int flag = 0; flag < 2; ++flag)
            while (TqxBlockObject* head = bmBlockListHead[state][flag][0]) {
                // These entries have no image in this state any more, so dropping one frees no
                // block memory: its hits are forgotten. The oldest go first, until the pages they
                // stand for are within the target of the opposite flag.
                if (bmBlockListCount[state][flag][0] <= bmMaxPages[state][!flag])
                    break;
                TqxBlockObject*& listHead = bmBlockListHead[state][flag][0];
                listHead = head->boBlockNext[state];
                (listHead != nullptr ? listHead->boBlockPrev[state]
                                     : bmBlockListTail[state][flag][0]) = nullptr;
                head->boBlockNext[state] = head->boBlockPrev[state] = nullptr;
                bmBlockListCount[state][flag][0] -= qxBlockPages(head->boBlockSize);
                head->boBlockTracked &= static_cast<uint8_t>(~(1u << state));
                head->boBlockCacheHit[state] = 0;
            }
}

void TqxBufferManager::FreeRetiredImages() {
    // The block is looked at through the plain pointer in the entry, so it must still exist as
    // long as its retired image does.
    std::erase_if(bmRetiredImages,
                  [](const auto& aEntry) { return aEntry.first->robWriting == 0; });
}

void TqxBufferManager::TrimUnderPressure() {
    if (qxMemoryUnderPressure())
        RemoveExcessBlocks(true, false);
}

// ---- block map --------------------------------------------------------------

TqxReadOnlyBlock* TqxBufferManager::FindBlock(TqxBaseFile& aFile,
                                              TqxBlockNumber aBlockNumber) const {
    // The number is cut into four bytes: 0x01020304 goes through fiBlocks[1], then slots 2 and 3
    // of two containers, and the block is in slot 4 of a third. Block 0 has its own pointer in the
    // file. nullptr means not cached; nothing is loaded here.
    if (aBlockNumber == 0)
        return aFile.fiBlockZero;
    const TqxBlockContainer* c = aFile.fiBlocks[aBlockNumber >> 24];
    for (int shift = 16; c != nullptr && shift >= 8; shift -= 8)
        c = static_cast<const TqxBlockContainer*>(c->bcBlocks[(aBlockNumber >> shift) & 0xFF]);
    return c == nullptr ? nullptr
                        : static_cast<TqxReadOnlyBlock*>(c->bcBlocks[aBlockNumber & 0xFF]);
}

// Enters a block in the file's map, the file's list and the manager's list of blocks in use. Its
// number must be free, because an entry overwritten here would be lost. robInUse marks the block
// as linked, and FreeBlock unlinks it by that mark.
void TqxBufferManager::LinkBlock(TqxReadOnlyBlock& aBlock) {
    TqxBaseFile& file = *aBlock.robFile;
    const TqxBlockNumber n = aBlock.robBlockNum;
    if (n == 0) {
        qxAssert(file.fiBlockZero == nullptr);
        file.fiBlockZero = &aBlock;
    } else {
        auto newContainer = [&file]() {
            auto* c = static_cast<TqxBlockContainer*>(containerPool().Alloc());
            // A null slot means that there is nothing below it, and bcCount has to start at 0, so
            // the memory must be cleared. Through the file's list RemoveFile finds the containers
            // that are left.
            std::memset(c, 0, sizeof *c);
            c->bcNext = file.fiBlockContainerList;
            if (c->bcNext != nullptr)
                c->bcNext->bcPrev = c;
            file.fiBlockContainerList = c;
            return c;
        };
        TqxBlockContainer*& top = file.fiBlocks[n >> 24];
        if (top == nullptr)
            top = newContainer();
        TqxBlockContainer* c = top;
        for (int shift = 16; shift >= 8; shift -= 8) {
            void*& slot = c->bcBlocks[(n >> shift) & 0xFF];
            if (slot == nullptr) {
                slot = newContainer();
                // FreeBlock gives a container back when this count returns to 0; a slot filled
                // without counting would be lost with it.
                ++c->bcCount;
            }
            c = static_cast<TqxBlockContainer*>(slot);
        }
        void*& leaf = c->bcBlocks[n & 0xFF];
        qxAssert(leaf == nullptr);
        leaf = &aBlock;
        ++c->bcCount;
    }
    aBlock.robFilePrev = file.fiBlockListTail;
    (file.fiBlockListTail != nullptr ? file.fiBlockListTail->robFileNext : file.fiBlockListHead) =
        &aBlock;
    file.fiBlockListTail = &aBlock;
    aBlock.robInUsePrev = bmInUseListTail;
    (bmInUseListTail != nullptr ? bmInUseListTail->robInUseNext : bmInUseListHead) = &aBlock;
    bmInUseListTail = &aBlock;
    aBlock.robInUse = true;
}

// Takes the block out of its transaction, the map and both lists, then deletes it with its images
// and snapshots. Holds and loads are not tested here: the callers that evict or roll back do that
// first. A block that was not linked is just deleted.
void TqxBufferManager::FreeBlock(TqxReadOnlyBlock* aBlock) {
    TqxBaseFile& file = *aBlock->robFile;
    if (aBlock->robTrans != nullptr)
        leaveTransaction(*aBlock);
    if (aBlock->robInUse) {
        const TqxBlockNumber n = aBlock->robBlockNum;
        if (n == 0) {
            file.fiBlockZero = nullptr;
        } else {
            // The same path as in LinkBlock. A container given back is cleared from the one above,
            // whose count drops in turn: if 0x01020304 was the last block under fiBlocks[1], all
            // three containers go and fiBlocks[1] becomes null.
            const uint32_t index[3] = {(n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF};
            TqxBlockContainer* path[3];
            path[0] = file.fiBlocks[n >> 24];
            path[1] = static_cast<TqxBlockContainer*>(path[0]->bcBlocks[index[0]]);
            path[2] = static_cast<TqxBlockContainer*>(path[1]->bcBlocks[index[1]]);
            path[2]->bcBlocks[index[2]] = nullptr;
            --path[2]->bcCount;
            // An emptied leaf or container goes at once.
            for (int i = 2; i >= 0 && path[i]->bcCount == 0; --i) {
                TqxBlockContainer* dead = path[i];
                if (dead->bcPrev != nullptr)
                    dead->bcPrev->bcNext = dead->bcNext;
                else
                    file.fiBlockContainerList = dead->bcNext;
                if (dead->bcNext != nullptr)
                    dead->bcNext->bcPrev = dead->bcPrev;
                containerPool().DisposeDirect(dead);
                if (i == 0) {
                    file.fiBlocks[n >> 24] = nullptr;
                } else {
                    path[i - 1]->bcBlocks[index[i - 1]] = nullptr;
                    --path[i - 1]->bcCount;
                }
            }
        }
        (aBlock->robFilePrev != nullptr ? aBlock->robFilePrev->robFileNext : file.fiBlockListHead) =
            aBlock->robFileNext;
        (aBlock->robFileNext != nullptr ? aBlock->robFileNext->robFilePrev : file.fiBlockListTail) =
            aBlock->robFilePrev;
        (aBlock->robInUsePrev != nullptr ? aBlock->robInUsePrev->robInUseNext : bmInUseListHead) =
            aBlock->robInUseNext;
        (aBlock->robInUseNext != nullptr ? aBlock->robInUseNext->robInUsePrev : bmInUseListTail) =
            aBlock->robInUsePrev;
    }
    delete aBlock;
}

// Trims before the block exists, so that trimming cannot pick it. The block comes back without an
// image: with aNew it reads as zeros, otherwise Block loads it from the file. If that load fails,
// the caller takes the block out again with FreeBlock.
TqxReadOnlyBlock* TqxBufferManager::CreateBlock(TqxBaseFile& aFile, TqxBlockNumber aBlockNumber,
                                                bool aNew) {
    RemoveExcessBlocks(qxMemoryUnderPressure(), false);
    if (aFile.fiTempStore == nullptr)
        aFile.fiTempStore = bmTempStore.get();
    auto* block = new TqxReadOnlyBlock(*this, aFile, aBlockNumber, aNew);
    LinkBlock(*block);
    return block;
}

// ---- public block operations ------------------------------------------------

uint32_t TqxBufferManager::AddFile(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                                   bool& aIsReadOnly, void*& aBlock,
                                   TqxReleaseMethod& aReleaseMethod, bool aMarkHeaderDirty,
                                   const TqxPasswordList& aPasswords) {
    // Returns 0 with block 0 held for the caller, or an error code with aBlock null and no hold. A
    // failed load of block 0 throws instead.
    TqxBufferManagerLock lock(*this);
    aIsReadOnly = false;
    aBlock = nullptr;
    if (aFile.fiTempStore == nullptr)
        aFile.fiTempStore = bmTempStore.get();
    aFile.fiBufMgr = this;
    if (aFile.fiBlockZero != nullptr) {
        // Block 0 is cached already, so the header is not read again, but the passwords are still
        // tested. qxeTableReadOnly lets the file open for reading; other codes refuse it.
        if (aFile.fiEncryptionEngine) {
            const uint32_t code = aFile.fiEncryptionEngine->AuthenticatePassword(aPasswords);
            if (code == qxeTableReadOnly)
                aIsReadOnly = true;
            else if (code != 0)
                return code;
        }
    } else if (qxfaHas(aFile.fiAttributes, qxfaTemporary)) {
        CreateBlock(aFile, 0, true);
    } else {
        // The header is read before block 0 is created, so a refused password leaves no block in
        // the cache. If loading the block fails it is freed, since a block left in fiBlockZero
        // would make the next call take the file for opened.
        const uint32_t code = aFile.ReadHeader(aPasswords, aIsReadOnly);
        if (code != 0)
            return code;
        TqxReadOnlyBlock* zero = CreateBlock(aFile, 0, false);
        try {
            zero->CacheBlockNeeded();
        } catch (...) {
            FreeBlock(zero);
            throw;
        }
        if (aFile.fiHeaderAccessFactory)
            aFile.fiUsedBlocks = aFile.fiHeaderAccessFactory->GetUsedBlocks(zero->MapImage());
    }
    TqxReadOnlyBlock* zero = aFile.fiBlockZero;
    aBlock = zero->Block(aTrans, aMarkHeaderDirty, aReleaseMethod);
    // Raises the current LSN to the one the file carries. With 500 in the header and 320 as the
    // current LSN, the current one becomes 500 and GetNextLSN then gives 501. SetNextLSN takes the
    // manager's lock again while it is held here.
    if (zero->boCacheBlock && zero->boCacheBlock->cbState == cbsMapped)
        SetNextLSN(static_cast<TqxLSN>(
            qxGetLE64(zero->boCacheBlock->cbBlock + TqxBlockCommonHeader::kLSNOffset)));
    return 0;
}

// Frees the file's blocks with their images, then its snapshot links, its place in a transaction,
// and the containers. FreeBlock takes the head off the file's list, which ends the first loop.
// Nobody may still hold one of the blocks.
void TqxBufferManager::RemoveFile(TqxBaseFile& aFile) {
    TqxBufferManagerLock lock(*this);
    while (TqxReadOnlyBlock* block = aFile.fiBlockListHead)
        FreeBlock(block);
    // A snapshot still running keeps no view of a file that is gone (an
    // unnamed table freed inside a reading transaction): its links to the
    // file go with it, not when the snapshot ends.
    while (aFile.fiSnapShotLinkHead != nullptr)
        delete aFile.fiSnapShotLinkHead;
    // Blocks made outside the cache (never linked) are their makers'.
    if (aFile.fiTrans != nullptr) {
        TqxBaseTransaction* trans = aFile.fiTrans;
        (aFile.fiTransPrev != nullptr ? aFile.fiTransPrev->fiTransNext
                                      : trans->btTransFileListHead) = aFile.fiTransNext;
        (aFile.fiTransNext != nullptr ? aFile.fiTransNext->fiTransPrev
                                      : trans->btTransFileListTail) = aFile.fiTransPrev;
        aFile.fiTrans = nullptr;
        aFile.fiTransLevel = nullptr;
        aFile.fiTransNext = aFile.fiTransPrev = nullptr;
    }
    while (TqxBlockContainer* c = aFile.fiBlockContainerList) {
        aFile.fiBlockContainerList = c->bcNext;
        containerPool().DisposeDirect(c);
    }
    // FindBlock follows these pointers, so none may be left to a container just given back.
    std::fill(std::begin(aFile.fiBlocks), std::end(aFile.fiBlocks), nullptr);
    if (aFile.fiBlockZero != nullptr && !aFile.fiBlockZero->robInUse) {
        delete aFile.fiBlockZero;
        aFile.fiBlockZero = nullptr;
    }
}

namespace {

// What a hit reads beyond qxsrPrefetchBlockHit: the line after the image's
// usable bytes, which the owner check of every fetch reads; and for a block
// aTrans holds, the transaction's newest image instead of the committed
// one (its entry, the neighbours it moves between, its first line and that
// same line after the usable bytes).
void prefetchImageOf(const TqxReadOnlyBlock& aBlock, const TqxBaseFile& aFile,
                     const TqxBaseTransaction* aTrans) {
    if (aTrans == nullptr || aBlock.robTrans != aTrans) {
        if (const uint8_t* image = aBlock.boImage)
            __builtin_prefetch(image + aFile.fiBlockSizeBytes);
        return;
    }
    const TqxModifiedBlock* newest = aBlock.robBlockListTail;
    if (newest == nullptr)
        return;
    // Its level and whether it was freed, which the visit reads first, lie
    // past the cache's fields, in its third or fourth line.
    const char* self = reinterpret_cast<const char*>(newest);
    __builtin_prefetch(self);
    __builtin_prefetch(self + 64);
    __builtin_prefetch(&newest->mbTransLevel);
    __builtin_prefetch(&newest->mbDiscarded);
    if (const TqxBlockObject* next = newest->boBlockNext[cbsMapped])
        __builtin_prefetch(&next->boBlockPrev[cbsMapped], 1);
    if (const TqxBlockObject* prev = newest->boBlockPrev[cbsMapped])
        __builtin_prefetch(&prev->boBlockNext[cbsMapped], 1);
    if (const TqxCacheBlock* cache = newest->boCacheBlock.get())
        if (const uint8_t* image = cache->cbBlock) {
            __builtin_prefetch(image);
            __builtin_prefetch(image + aFile.fiBlockSizeBytes);
        }
}

} // namespace

void* TqxBufferManager::GetBlock(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                                 TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                                 TqxBlockNumber aBlockNumber) {
    TqxBufferManagerLock lock(*this);
    return GetBlockLocked(aFile, aTrans, aReleaseMethod, aMarkDirty, aBlockNumber);
}

void* TqxBufferManager::GetCheckedBlock(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                                        TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                                        TqxBlockNumber aBlockNumber, int32_t aID) {
    TqxBufferManagerLock lock(*this);
    void* image = GetBlockLocked(aFile, aTrans, aReleaseMethod, aMarkDirty, aBlockNumber);
    // The mark kept beside the image pointer answers a hit without a visit
    // to the cache block's record.
    TqxReadOnlyBlock& block = *aReleaseMethod.rmBlock;
    if (block.boChecked && block.boImage == image && block.boCheckedID == aID)
        return image;
    // Only the committed clean image keeps its mark: a transaction writes
    // its own image in place at any time.
    TqxCacheBlock* committed = block.boCacheBlock.get();
    // A transaction's or snapshot's image is not the committed one, and a committed one open to
    // writing is not write-protected; such images are verified at each visit.
    const bool clean =
        committed != nullptr && committed->cbBlock == image && committed->cbWriteProtected;
    if (clean && committed->cbChecked && committed->cbCheckedID == aID)
        return image;
    try {
        aFile.fiHeaderAccessFactory->VerifyID(static_cast<const uint8_t*>(image), aBlockNumber,
                                              aID);
    } catch (...) {
        // The caller gets an exception instead of an image: the hold is given back here, and the
        // method is emptied so that a later release does nothing.
        aReleaseMethod(image);
        aReleaseMethod = {};
        throw;
    }
    if (clean) {
        // The ID is kept with the mark, because the same bytes may be asked for later under
        // another ID and must then be checked anew.
        committed->cbChecked = true;
        committed->cbCheckedID = aID;
        if (block.boImage == image) {
            block.boChecked = true;
            block.boCheckedID = aID;
        }
    }
    return image;
}

void* TqxBufferManager::GetBlockLocked(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                                       TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                                       TqxBlockNumber aBlockNumber) {
    if (aMarkDirty)
        TrimUnderPressure();
    TqxReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
    if (block == nullptr) {
        // A temporary file's missing block is new and reads as zeros; a table file's is loaded
        // from the file by Block.
        block = CreateBlock(aFile, aBlockNumber, qxfaHas(aFile.fiAttributes, qxfaTemporary));
    } else {
        qxsrPrefetchBlockHit(*block);
        prefetchImageOf(*block, aFile, aTrans);
    }
    void* image;
    try {
        image = block->Block(aTrans, aMarkDirty, aReleaseMethod);
    } catch (...) {
        // A block that could not be read leaves nothing behind.
        if (block->robInUse && !block->boCacheBlock && block->robTrans == nullptr &&
            block->robRefCount.load() == 0 && !block->robLoading && block->robWaiting == 0 &&
            block->robSnapShotBlockHead == nullptr && block->robSnapShotLinkHead == nullptr)
            FreeBlock(block);
        throw;
    }
    // The block is held now: trimming cannot take it.
    const bool pressure = qxMemoryUnderPressure();
    if (pressure || !WithinTargets())
        RemoveExcessBlocks(pressure, false);
    return image;
}

// Saves the lookup for a block the caller holds already. The result comes with a hold of its own
// in aReleaseMethod, so the earlier hold still has to be released.
void* TqxBufferManager::GetHeldBlockDirty(TqxReadOnlyBlock& aBlock, TqxBaseTransaction* aTrans,
                                          TqxReleaseMethod& aReleaseMethod) {
    TqxBufferManagerLock lock(*this);
    // A block already writable at aTrans's innermost level gets no new
    // image: then there is nothing to trim for.
    const bool grows = aTrans == nullptr || !aBlock.DirtiedForTrans(aTrans) ||
                       aBlock.robBlockListTail->mbDiscarded;
    // Trimming cannot take the block: the caller holds it.
    if (grows)
        TrimUnderPressure();
    void* image = aBlock.Block(aTrans, true, aReleaseMethod);
    if (grows) {
        const bool pressure = qxMemoryUnderPressure();
        if (pressure || !WithinTargets())
            RemoveExcessBlocks(pressure, false);
    }
    return image;
}

// Gives a block of zeros under aBlockNumber. With a transaction the zeros are an image of aTrans,
// so a rollback takes them back. A block that is not in the cache is created as new, and so is not
// read from the file.
void* TqxBufferManager::AddBlock(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                                 TqxReleaseMethod& aReleaseMethod, TqxBlockNumber aBlockNumber) {
    TqxBufferManagerLock lock(*this);
    TrimUnderPressure();
    if (aFile.fiTempStore == nullptr)
        aFile.fiTempStore = bmTempStore.get();
    if (aFile.fiBufMgr == nullptr)
        aFile.fiBufMgr = this;
    TqxReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
    if (block == nullptr)
        block = CreateBlock(aFile, aBlockNumber, true);
    if (aTrans == nullptr) {
        // A new file's header before any transaction: its own zeros.
        if (!block->boCacheBlock) {
            block->AttachCacheBlock(
                std::make_unique<TqxCacheBlock>(aFile.fiTempStore, aFile.fiBlockSize));
            std::memset(block->boCacheBlock->cbBlock, 0, aFile.DiskBlockBytes());
        }
        return block->Block(aReleaseMethod);
    }
    // An image without bytes is zeroed and stamped as it is made dirty here:
    // a block's first image is without bytes when the block is new and has
    // no image in memory, a later one when its transaction's newest was.
    const bool madeZero = block->robTrans == aTrans
                              ? block->robBlockListTail->mbDiscarded
                              : block->robTrans == nullptr && block->robNew && !block->boCacheBlock;
    void* image = block->Block(aTrans, true, aReleaseMethod);
    // A number taken from the free list may still be cached with its old
    // image; a new block starts as zeros however it was found, and carries
    // the LSN of the transaction that writes it.
    if (!madeZero) {
        std::memset(image, 0, aFile.DiskBlockBytes());
        stampLSN(static_cast<uint8_t*>(image), *aTrans);
    }
    return image;
}

// Makes a cached block writable and gives its image without a hold: the one Block takes is
// released before returning. The caller needs a hold of its own to keep the block. A block that is
// not cached gives nullptr.
void TqxBufferManager::DirtyBlock(TqxBaseFile& aFile, TqxBlockNumber aBlockNumber,
                                  void*& aModifiableBlock, TqxBaseTransaction* aTrans) {
    TqxBufferManagerLock lock(*this);
    TrimUnderPressure();
    aModifiableBlock = nullptr;
    TqxReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
    if (block == nullptr)
        return;
    TqxReleaseMethod release;
    aModifiableBlock = block->Block(aTrans, true, release);
    // Release clears the pointer it is given, so it gets a copy and aModifiableBlock keeps its
    // value.
    void* held = aModifiableBlock;
    release(held);
}

// Marks the block as freed in an image of aTrans, so the committed image stays until the commit
// and a rollback brings it back. A load in progress is waited for first, since MakeDirty copies
// the committed image. A block that is not cached is left alone.
void TqxBufferManager::DiscardBlock(TqxBaseFile& aFile, TqxBlockNumber aBlockNumber,
                                    TqxBaseTransaction* aTrans) {
    TqxBufferManagerLock lock(*this);
    TqxReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
    if (block == nullptr)
        return;
    block->WaitForLoad();
    block->MakeDirty(aTrans);
    block->robBlockListTail->Discard();
}

// Brings a block's image into memory for a writer, from temporary storage or the file. The trim at
// the end can push it out again unless the block is held or still marked unwritten, as
// CheckedEvict tests.
void TqxBufferManager::MapForWriting(TqxReadOnlyBlock& aBlock) {
    TqxBufferManagerLock lock(*this);
    if (!aBlock.boCacheBlock)
        aBlock.CacheBlockNeeded();
    aBlock.MapImage();
    RemoveExcessBlocks(false, false);
}

// ---- scratch blocks ---------------------------------------------------------

TqxScratchBlock* TqxBufferManager::LookUpScratch(const TqxScratchBlockHandle& aHandle) const {
    // The pointer alone would not do, as the memory of a freed block may be used for a new one.
    // IDs go up with each block made, so the ID of an old handle is no longer in the map.
    const auto it = bmScratchBlocks.find(aHandle.sbhID);
    qxAssert(it != bmScratchBlocks.end() && it->second == aHandle.sbhScratchBlock);
    return it->second;
}

// The bytes are not cleared here. If the map cannot take the block, deleting it also gives its
// image back and takes it out of the lists.
TqxScratchBlockHandle TqxBufferManager::CreateScratchBlock(TqxBlockSizeAll aSize) {
    TqxBufferManagerLock lock(*this);
    RemoveExcessBlocks(qxMemoryUnderPressure(), false);
    auto* block = new TqxScratchBlock(*this, aSize, ++bmNextScratchID);
    try {
        block->AttachCacheBlock(std::make_unique<TqxCacheBlock>(bmTempStore.get(), aSize));
        block->boCacheBlock->cbWriteProtected = true;
        bmScratchBlocks.emplace(block->sbID, block);
    } catch (...) {
        delete block;
        throw;
    }
    return {block, block->sbID};
}

// The pointer stays good until the matching unlock, because a locked block is not evicted. The
// image is mapped before the count goes up, so a failed read from temporary storage leaves no lock
// behind. Locks may be nested.
void* TqxBufferManager::LockScratchBlock(const TqxScratchBlockHandle& aHandle) {
    TqxBufferManagerLock lock(*this);
    TrimUnderPressure();
    TqxScratchBlock* block = LookUpScratch(aHandle);
    block->boCacheBlock->cbWriteProtected = false;
    uint8_t* image = block->MapImage();
    ++block->sbRefCount;
    return image;
}

void TqxBufferManager::UnlockScratchBlock(const TqxScratchBlockHandle& aHandle, void* aPointer) {
    TqxBufferManagerLock lock(*this);
    TqxScratchBlock* block = LookUpScratch(aHandle);
    qxAssert(block->sbRefCount > 0);
    qxAssert(block->boCacheBlock->cbState == cbsMapped && block->boCacheBlock->cbBlock == aPointer);
    if (--block->sbRefCount == 0)
        block->boCacheBlock->cbWriteProtected = true;
    TrimUnderPressure();
}

void TqxBufferManager::FreeScratchBlock(const TqxScratchBlockHandle& aHandle) {
    TqxBufferManagerLock lock(*this);
    TqxScratchBlock* block = LookUpScratch(aHandle);
    qxAssert(block->sbRefCount == 0);
    bmScratchBlocks.erase(block->sbID);
    delete block;
    TrimUnderPressure();
}

// ---- LSN --------------------------------------------------------------------

TqxLSN TqxBufferManager::GetNextLSN() {
    TqxBufferManagerLock lock(*this);
    return ++bmCurrentLSN;
}

TqxLSN TqxBufferManager::GetCurrentLSN() {
    TqxBufferManagerLock lock(*this);
    return bmCurrentLSN;
}

void TqxBufferManager::SetNextLSN(TqxLSN aLSN) {
    TqxBufferManagerLock lock(*this);
    // A file with an older LSN must not lower the current one, or numbers would be given out
    // twice.
    bmCurrentLSN = std::max(bmCurrentLSN, aLSN);
}

// ---- memory -----------------------------------------------------------------

void TqxBufferManager::SetMaxRAM(int32_t aMegabytes) {
    TqxBufferManagerLock lock(*this);
    // A negative limit means no cache at all, not a huge one.
    bmMaxRAM = std::clamp(aMegabytes, 0, kMaxMaxRAM);
    TqxMemoryStatusEx status;
    // Used when the system gives no status: after the 1024 MB taken off below, kMaxMaxRAM is left.
    int64_t addressMB = kMaxMaxRAM + 1024;
    if (qxsrMemoryStatus(status)) {
        // The ceiling is 80 percent of physical memory: with 8192 MB, a larger request becomes
        // 6553 MB.
        const uint64_t physical = status.ullTotalPhys / 1048576 * 8 / 10;
        bmMaxRAM = static_cast<int32_t>(std::min<uint64_t>(bmMaxRAM, physical));
        addressMB = static_cast<int64_t>(status.ullTotalVirtual / 1048576);
    }
    const int64_t address = std::clamp<int64_t>(addressMB - 1024, 16, kMaxMaxRAM);
    const auto limit = static_cast<uint32_t>(std::min<int64_t>(bmMaxRAM, address));
    // One MB is 256 pages of 4096 bytes. Each of the two lists gets half, so 1000 MB give 128000
    // pages each and 256000 together. MoveInLists shifts pages between them later.
    bmMaxPages[cbsMapped][0] = bmMaxPages[cbsMapped][1] = limit * 128;
    bmMaxPages[cbsAllocated][0] = bmMaxPages[cbsAllocated][1] = 0;
    bmUseAllocated = false;
}

// Files and images keep plain pointers to the temporary storage, so none that use the old one may
// be left when it is replaced. Zero or less, or no registered class, ends with the null storage.
void TqxBufferManager::SetTempStoreSize(int32_t aMegabytes) {
    bmTempStore.reset();
    bmTempStore = std::make_unique<TqxNullTempStorage>();
    const TqxTempStorageClass* cls = qxRegisteredTempStorageClass();
    if (aMegabytes <= 0 || cls == nullptr)
        return;
    // A failure leaves the null storage in place and passes on.
    bmTempStore = cls->Create(bmTempDir);
}

int32_t TqxBufferManager::GetTempStoreSize() const {
    return static_cast<int32_t>(bmTempStore->GetSize() / 1048576);
}

uint32_t TqxBufferManager::MappedPages() const {
    return bmBlockListCount[cbsMapped][0][1] + bmBlockListCount[cbsMapped][1][1];
}

uint32_t TqxBufferManager::MappedTargetPages() const {
    return bmMaxPages[cbsMapped][0] + bmMaxPages[cbsMapped][1];
}

// The lesser of free address space and free physical memory, in bytes, after what the cache may
// still grow by and a reserve of 256 MB and 32 MB. With a target of 1000 MB, 400 MB in use and
// 2000 MB of physical memory free, 2000 - 600 - 32 = 1368 MB are left. A negative result becomes
// 0, as does a missing status.
int64_t TqxBufferManager::GetAvailableRAM() {
    TqxBufferManagerLock lock(*this);
    TqxMemoryStatusEx status;
    if (!qxsrMemoryStatus(status))
        return 0;
    const int64_t used = int64_t{MappedPages()} * 4096;
    const int64_t target = int64_t{MappedTargetPages()} * 4096;
    const int64_t reserve = target - used;
    const int64_t address =
        std::max<int64_t>(0, static_cast<int64_t>(status.ullAvailVirtual) - reserve - 268435456);
    const int64_t physical =
        std::max<int64_t>(0, static_cast<int64_t>(status.ullAvailPhys) - reserve - 33554432);
    return std::min(address, physical);
}

int64_t TqxBufferManager::GetScratchRAM() {
    const int64_t limit = int64_t{bmMaxRAM} * 1048576;
    return std::min(GetAvailableRAM(), limit);
}

// ---- statistics -------------------------------------------------------------

void TqxBufferManager::GetStatsCaptions(std::vector<std::u16string>& aList) {
    // The captions, the values and the static values must keep the same order and number: fourteen
    // here, then those of the temporary storage.
    for (const char16_t* caption :
         {u"AWE Edition", u"Block Cache Available", u"Block Cache Used", u"Block Cache Miss",
          u"Block Cache Hit ", u"Block Cache Eviction ", u"Transactions Commited",
          u"Transactions Commited Nested", u"Transactions Rolledback",
          u"Transactions Rolledback Nested", u"Transactions Deadlocked", u"Transactions Corrupted",
          u"Blocks Read", u"Blocks Written"})
        aList.emplace_back(caption);
    const TqxTempStorageClass* cls = qxRegisteredTempStorageClass();
    (cls != nullptr ? cls : &qxNullTempStorageClass())->GetStatsCaptions(aList);
}

void TqxBufferManager::GetStatsValues(std::vector<std::u16string>& aList) {
    TqxBufferManagerLock lock(*this);
    aList.emplace_back(u"No");
    aList.push_back(qxFormatCount(int64_t{MappedTargetPages()} * 4) + u" kbyte");
    std::u16string used = qxFormatCount(int64_t{MappedPages()} * 4) + u" kbyte";
    const uint64_t now = qxGetTickCount64();
    // A time of 0 means no shortage so far. The subtraction is unsigned, so a clock behind the
    // stored time is tested for first and counts as recent.
    if (bmChunkEmergency != 0 && (now < bmChunkEmergency || now - bmChunkEmergency < 5000))
        used += u" <address space limit reached>";
    aList.push_back(used);
    for (uint64_t value :
         {bmBlockCacheHit[cbsStored][0][0], bmBlockCacheHit[cbsMapped][0][0],
          bmBlockCacheEvict[cbsMapped][0][0], bmTransCommitCount, bmTransNestedCommitCount,
          bmTransRollbackCount, bmTransNestedRollbackCount, bmTransDeadlockCount,
          bmTransCorruptedCount, bmBlocksRead.load(), bmBlocksWritten.load()})
        aList.push_back(qxFormatCount(static_cast<int64_t>(value)));
    bmTempStore->GetStatsValues(aList);
}

void TqxBufferManager::GetStatsValuesStatic(std::vector<std::u16string>& aList) {
    aList.emplace_back(u"No");
    aList.emplace_back(u"0 kbyte");
    aList.emplace_back(u"0 kbyte");
    for (int i = 0; i < 11; ++i)
        aList.emplace_back(u"0");
    const TqxTempStorageClass* cls = qxRegisteredTempStorageClass();
    (cls != nullptr ? cls : &qxNullTempStorageClass())->GetStatsValuesStatic(aList);
}

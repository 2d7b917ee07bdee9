/*
 * Carries block changes of a cached, block-based file store through nested transactions,
 * snapshots, commit and rollback. A changed block keeps a stack of images, newest at the tail, and
 * each image is also listed in the transaction level that made it. Committing a nested level
 * passes its work to the level outside it, while the outermost commit writes the journal, links
 * the snapshots to the files, commits the blocks and hands the files to a flush list. The flush
 * then writes with this call's hold on the manager lock given up, and removes the journal last. A
 * failed flush drops the unwritten images and sets a process-wide fatal flag.
 */
#include "engine/storage/buffers/qxsrTransaction.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/journals/qxsrJournalEngineBase.h"

namespace {

// Process-wide and separate from the manager lock, hence atomic. TqxFlushList::Flush sets it when
// a write fails, and it stays set until qxClearEngineFatalError is called.
std::atomic<bool> gFatalError{false};

// The file leaves its transaction.
void fileLeavesTransaction(TqxBaseFile& aFile) {
    TqxBaseTransaction* trans = aFile.fiTrans;
    // A file in no transaction is left alone, so a second call for the same file does nothing.
    if (trans == nullptr)
        return;
    (aFile.fiTransPrev != nullptr ? aFile.fiTransPrev->fiTransNext : trans->btTransFileListHead) =
        aFile.fiTransNext;
    (aFile.fiTransNext != nullptr ? aFile.fiTransNext->fiTransPrev : trans->btTransFileListTail) =
        aFile.fiTransPrev;
    aFile.fiTransNext = aFile.fiTransPrev = nullptr;
    aFile.fiTrans = nullptr;
    aFile.fiTransLevel = nullptr;
}

// Among temporary, in-memory and written through, only the last.
bool onlyWriteThroughFile(TqxFileAttributes aAttributes) {
    // All three bits are masked and compared at once: a file that is both temporary and written
    // through leaves two bits set, which differs from the single expected bit, so the answer is
    // false.
    const TqxFileAttributes mask =
        qxfaSet(qxfaTemporary) | qxfaSet(qxfaMemTable) | qxfaSet(qxfaTransWriteThrough);
    return (aAttributes & mask) == qxfaSet(qxfaTransWriteThrough);
}

template <class F>
void forEachFile(TqxBaseTransaction& aTrans, F aAction) {
    for (TqxBaseFile* file = aTrans.btTransFileListHead; file != nullptr;) {
        // The successor is read before the action runs, because an action such as
        // fileLeavesTransaction clears fiTransNext and would end the walk after the first file.
        TqxBaseFile* next = file->fiTransNext;
        aAction(*file);
        file = next;
    }
}

// Block 0 of aFile dirty in aTrans, so that it carries the transaction's
// LSN; nullptr when it is already part of the transaction.
TqxReadOnlyBlock* blockZeroDirty(TqxBufferManager& aManager, TqxBaseTransaction& aTrans,
                                 TqxBaseFile& aFile) {
    if (TqxReadOnlyBlock* zero = aFile.fiBlockZero) {
        // An LSN at or above the transaction's own means block 0 already carries this commit's
        // number, so there is nothing to dirty.
        if (zero->GetLSN() >= aTrans.btLSN)
            return nullptr;
        zero->MakeDirty(&aTrans);
        return zero;
    }
    TqxReleaseMethod release;
    // Block 0 is not in memory yet, so it is fetched through the manager for this transaction. The
    // image is released at once, since only the fiBlockZero pointer that the fetch leaves in the
    // file is wanted.
    void* image = aManager.GetBlock(aFile, &aTrans, release, true, 0);
    release(image);
    qxAssert(aFile.fiBlockZero != nullptr);
    return aFile.fiBlockZero;
}

} // namespace

bool qxEngineFatalError() {
    return gFatalError.load();
}

void qxSetEngineFatalError() {
    gFatalError.store(true);
}

void qxClearEngineFatalError() {
    gFatalError.store(false);
}

// ---- journals --------------------------------------------------------------

TqxBaseTransactionMgr* TqxBaseTransaction::TransactionMgrOf(const TqxBaseFile&) {
    return btTransactionMgr;
}

// Collects one entry for each distinct manager, skipping temporary files. Files under managers A,
// A and B give two entries and so a set of up to two journals. If no manager yields a journal,
// btJournal stays null and the commit goes on without one.
void TqxBaseTransaction::AttachCommitJournal() {
    // The folders of the persistent files, and whether one has no manager.
    std::vector<std::pair<TqxBaseTransactionMgr*, std::u16string>> folders;
    bool unmanaged = false;
    forEachFile(*this, [&](TqxBaseFile& aFile) {
        if (qxfaHas(aFile.fiAttributes, qxfaTemporary))
            return;
        TqxBaseTransactionMgr* manager = TransactionMgrOf(aFile);
        if (manager == nullptr) {
            unmanaged = true;
            return;
        }
        for (const auto& folder : folders)
            if (folder.first == manager)
                return;
        // The path stored is that of the first file met for this manager; later files with the
        // same manager add nothing.
        folders.emplace_back(manager, aFile.fiPath);
    });
    // A single manager covering all the persistent files needs no set around its journal. One
    // managed file next to an unmanaged one goes through the set below instead, which then holds
    // one journal.
    if (folders.size() == 1 && !unmanaged) {
        btJournal = folders.front().first->CreateJournal(btLSN);
        return;
    }
    auto set = std::make_unique<TqxJournalSet>();
    for (const auto& [manager, folder] : folders)
        if (std::unique_ptr<TqxBaseJournalEngine> journal = manager->CreateJournal(btLSN))
            set->Add(folder, std::move(journal));
    if (!set->jsJournals.empty())
        btJournal = std::move(set);
}

// ---- levels -----------------------------------------------------------------

TqxBaseTransactionLevel::TqxBaseTransactionLevel(TqxBaseTransaction& aTransaction)
    : tlTransaction(&aTransaction) {}

// A level must have given up its images and locks before it goes, since each image points back to
// its level and unlinks itself through that pointer.
TqxBaseTransactionLevel::~TqxBaseTransactionLevel() {
    qxAssert(tlModifiedBlocksHead == nullptr);
    qxAssert(tlLockCount == 0);
}

// Makes an ended level fit for reuse by StartNested. tlTransaction is kept, so the object can
// serve only the transaction it was made for; the image list and the lock count must already be
// empty.
void TqxBaseTransactionLevel::Clear() {
    qxAssert(tlModifiedBlocksHead == nullptr);
    qxAssert(tlLockCount == 0);
    tlPrev = tlNext = nullptr;
    tlLevel = 0;
    tlModifiedBlocksTail = nullptr;
    tlBlockCount = 0;
    tlState = 0;
    tlNestingCount = 0;
}

// Returns true when the level itself has to end, and false when the call only undid a counted
// start. With tlNestingCount at 2, three calls give false, false, true.
bool TqxBaseTransactionLevel::StopNested() {
    if (tlNestingCount == 0)
        return true;
    --tlNestingCount;
    return false;
}

// Marks this level and the levels nested in it, but not the outer ones. The manager's statistic
// rises only if this level was not marked before, so repeated calls count once.
void TqxBaseTransactionLevel::MarkCorrupted() {
    if (!Has(tlsCorrupted))
        ++tlTransaction->btBufferManager->bmTransCorruptedCount;
    for (TqxBaseTransactionLevel* level = this; level != nullptr; level = level->tlNext)
        level->tlState |= 1u << tlsCorrupted;
}

// Spreads inward and counts just as MarkCorrupted does, but with its own state bit and statistic,
// so that BrokenState can tell the two cases apart.
void TqxBaseTransactionLevel::MarkDeadlock() {
    if (!Has(tlsDeadlocked))
        ++tlTransaction->btBufferManager->bmTransDeadlockCount;
    for (TqxBaseTransactionLevel* level = this; level != nullptr; level = level->tlNext)
        level->tlState |= 1u << tlsDeadlocked;
}

// ---- TqxBaseTransaction -----------------------------------------------------

TqxBaseTransaction::TqxBaseTransaction(TqxBufferManager& aBufferManager, bool aFailSafe,
                                       bool aSnapshot, void* aOwningSession)
    : btBufferManager(&aBufferManager), btOwningSession(aOwningSession) {
    // Kept: a fail-safe transaction's commit syncs its files even without a journal.
    if (aFailSafe)
        btState |= 1u << tsFailsafe;
    if (aSnapshot) {
        btBufferManager->RegisterSnapShot(*this);
        btState |= 1u << tsSnapshot;
    }
    // With no level present yet, this creates level 0, the outermost one, which EndLevel refuses
    // to end.
    StartNested(false);
    btLSN = btBufferManager->GetNextLSN();
}

TqxDeferredWork* TqxBaseTransaction::FindDeferred(const void* aOwner) const {
    for (const auto& work : btDeferred)
        if (work->dwOwner == aOwner)
            return work.get();
    return nullptr;
}

// Has the postponed work written out in the order it was added. When one entry throws, the earlier
// ones have already been flushed, so the transaction is marked corrupted before the exception goes
// on.
void TqxBaseTransaction::FlushDeferred() {
    try {
        for (const auto& work : btDeferred)
            work->dwFlush(*this);
    } catch (...) {
        MarkCorrupted();
        throw;
    }
}

void TqxBaseTransaction::DeferredLevelCommitted(int32_t aLevel, int32_t aInto) {
    for (const auto& work : btDeferred)
        work->dwLevelCommitted(aLevel, aInto);
}

// Each entry hears of the rollback first; when the outermost level is rolled back, nothing is left
// to postpone and the entries are then destroyed.
void TqxBaseTransaction::DeferredLevelRolledBack(int32_t aLevel) {
    for (const auto& work : btDeferred)
        work->dwLevelRolledBack(aLevel);
    if (aLevel == 0)
        btDeferred.clear();
}

// The order matters. Snapshot links go before the snapshot is unregistered, because their
// destructors use btSnapshotID to find their slots, and that id may be given to another
// transaction once it is free.
TqxBaseTransaction::~TqxBaseTransaction() {
    btDeferred.clear();
    TqxBufferManagerLock lock(*btBufferManager);
    // The loop advances because the destructor of a link takes it off this list and moves the head
    // on.
    while (btBlockSnapShotLinksHead != nullptr)
        delete btBlockSnapShotLinksHead;
    while (btFileSnapShotLinksHead != nullptr)
        delete btFileSnapShotLinksHead;
    if (Has(tsSnapshot))
        btBufferManager->UnregisterSnapShot(*this);
    // A file still listed (a commit or rollback that raised) keeps no link
    // to a transaction that is gone: closing it later must not touch it.
    while (btTransFileListHead != nullptr)
        fileLeavesTransaction(*btTransFileListHead);
    btJournal.reset();
    // Levels are destroyed from the innermost outwards, the reverse of the order in which they
    // were added.
    while (!btLevels.empty())
        btLevels.pop_back();
    btSpareLevel.reset();
}

// fetch_add returns the value before the addition, so the added 1 makes the first epoch 1 and
// gives each caller, from whatever thread, a different number.
uint64_t qxNextImageEpoch() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::unique_ptr<TqxBaseTransactionLevel> TqxBaseTransaction::NewLevel() {
    return std::make_unique<TqxBaseTransactionLevel>(*this);
}

// On a level flagged tlsNoMoreNested an unforced start only raises a counter, which StopNested
// later lowers. Otherwise a real level is added inside the current one.
void TqxBaseTransaction::StartNested(bool aForce) {
    if (!aForce && btTransLevelsTail != nullptr && btTransLevelsTail->Has(tlsNoMoreNested)) {
        ++btTransLevelsTail->tlNestingCount;
        return;
    }
    NoteImageChange();
    // The level object of the last level that ended is taken again: a
    // statement's level each run costs no allocation.
    std::unique_ptr<TqxBaseTransactionLevel> level =
        btSpareLevel ? std::move(btSpareLevel) : NewLevel();
    level->tlPrev = btTransLevelsTail;
    // Levels number from 0 at the outermost, so the third open level has tlLevel 2.
    level->tlLevel = btTransLevelsTail != nullptr ? btTransLevelsTail->tlLevel + 1 : 0;
    if (btTransLevelsTail != nullptr)
        btTransLevelsTail->tlNext = level.get();
    btTransLevelsTail = level.get();
    btLevels.push_back(std::move(level));
}

// Drops the innermost level, which must not be the outermost. Its images have to be committed or
// rolled back beforehand, because Clear asserts that the list is empty.
void TqxBaseTransaction::EndLevel() {
    qxAssert(btLevels.size() > 1);
    NoteImageChange();
    btTransLevelsTail = btTransLevelsTail->tlPrev;
    btTransLevelsTail->tlNext = nullptr;
    // Ownership is taken out of the vector before pop_back, so the object survives to become the
    // spare level.
    std::unique_ptr<TqxBaseTransactionLevel> ended = std::move(btLevels.back());
    btLevels.pop_back();
    ended->Clear();
    btSpareLevel = std::move(ended);
}

bool TqxBaseTransaction::Nested() const {
    return btTransLevelsTail->Level() > 0;
}

// Looks only at the innermost level, and a counted nested start hides its lock: one lock with
// tlNestingCount 1 gives false until StopNested brings the count back to 0.
bool TqxBaseTransaction::IsLocked() const {
    return btTransLevelsTail->tlLockCount > 0 && btTransLevelsTail->tlNestingCount == 0;
}

void TqxBaseTransaction::Lock() {
    ++btTransLevelsTail->tlLockCount;
}

void TqxBaseTransaction::Unlock() {
    qxAssert(btTransLevelsTail->tlLockCount > 0);
    --btTransLevelsTail->tlLockCount;
}

// Returns 0 while the transaction can go on. Corruption is tested first, so a level marked both
// ways reports corruption rather than deadlock.
uint32_t TqxBaseTransaction::BrokenState() const {
    if (btFailed || btTransLevelsTail->Has(tlsCorrupted))
        return EqxBaseException::qxSetMessage(qxeCorruptTransaction,
                                              qxErrorCodeMessage(qxeCorruptTransaction));
    if (btTransLevelsTail->Has(tlsDeadlocked))
        return EqxBaseException::qxSetMessage(qxeDeadlock, qxErrorCodeMessage(qxeDeadlock));
    return 0;
}

// ---- images -----------------------------------------------------------------

TqxModifiedBlock::TqxModifiedBlock(TqxReadOnlyBlock& aBlock, TqxBaseTransactionLevel& aLevel)
    : TqxBlockObject(*aBlock.boBufferManager), mbReadOnlyBlock(&aBlock), mbTransLevel(&aLevel) {
    TqxBaseFile& file = *aBlock.robFile;
    boBlockSize = file.fiBlockSize;
    // The new image goes on top of the block's stack; mbPrev is the image below, or null when this
    // is the block's first change in the transaction.
    mbPrev = aBlock.robBlockListTail;
    aBlock.robBlockListTail = this;
    if (mbPrev != nullptr) {
        // The state of the image below carries over, so a block discarded at an outer level starts
        // out discarded here too.
        mbDiscarded = mbPrev->mbDiscarded;
        // A freed table-file block keeps its "DEAD" bytes through the levels.
        if (mbPrev->boCacheBlock)
            AttachCacheBlock(boBufferManager->CopyImage(*mbPrev->boCacheBlock));
    } else if (!aBlock.boCacheBlock) {
        // A new block (the committed image was loaded before, when there is one).
        mbDiscarded = true;
    } else if (onlyWriteThroughFile(file.fiAttributes) && aBlock.robWriting == 0) {
        // (A flush writing from the committed image keeps it unchanged.)
        AttachCacheBlock(aBlock.DetachCacheBlock());
    } else {
        // The change is made on a copy, which keeps the committed bytes in the block. The branch
        // above takes the bytes over without copying, so there the block itself holds no committed
        // image afterwards.
        AttachCacheBlock(std::make_unique<TqxCacheBlock>(*aBlock.boCacheBlock));
    }
    // Besides the block's stack, the image joins its level's list at the tail, which lets a commit
    // or rollback of the level find its images without searching the cache.
    mbTransLevelPrev = aLevel.tlModifiedBlocksTail;
    (aLevel.tlModifiedBlocksTail != nullptr ? aLevel.tlModifiedBlocksTail->mbTransLevelNext
                                            : aLevel.tlModifiedBlocksHead) = this;
    aLevel.tlModifiedBlocksTail = this;
    ++aLevel.tlBlockCount;
}

// Leaves the level's list from any position, but the block's stack only when it is the top image.
// For an image lower down, no mbPrev of the images above is adjusted here.
TqxModifiedBlock::~TqxModifiedBlock() {
    TqxBaseTransactionLevel& level = *mbTransLevel;
    (mbTransLevelPrev != nullptr ? mbTransLevelPrev->mbTransLevelNext
                                 : level.tlModifiedBlocksHead) = mbTransLevelNext;
    (mbTransLevelNext != nullptr ? mbTransLevelNext->mbTransLevelPrev
                                 : level.tlModifiedBlocksTail) = mbTransLevelPrev;
    --level.tlBlockCount;
    if (mbReadOnlyBlock->robBlockListTail == this)
        mbReadOnlyBlock->robBlockListTail = mbPrev;
}

// Hands the image to another level by moving it between the two level lists and keeping both block
// counts in step. Its place in the block's own stack does not change.
void TqxModifiedBlock::MoveToLevel(TqxBaseTransactionLevel& aLevel) {
    aLevel.tlTransaction->NoteImageChange();
    TqxBaseTransactionLevel& level = *mbTransLevel;
    (mbTransLevelPrev != nullptr ? mbTransLevelPrev->mbTransLevelNext
                                 : level.tlModifiedBlocksHead) = mbTransLevelNext;
    (mbTransLevelNext != nullptr ? mbTransLevelNext->mbTransLevelPrev
                                 : level.tlModifiedBlocksTail) = mbTransLevelPrev;
    --level.tlBlockCount;
    mbTransLevel = &aLevel;
    mbTransLevelNext = nullptr;
    mbTransLevelPrev = aLevel.tlModifiedBlocksTail;
    (aLevel.tlModifiedBlocksTail != nullptr ? aLevel.tlModifiedBlocksTail->mbTransLevelNext
                                            : aLevel.tlModifiedBlocksHead) = this;
    aLevel.tlModifiedBlocksTail = this;
    ++aLevel.tlBlockCount;
}

// For a temporary file the bytes are given up at once. For other files they stay attached, and a
// later image made on top copies them.
void TqxModifiedBlock::Discard() {
    mbDiscarded = true;
    mbTransLevel->tlTransaction->NoteImageChange();
    if (qxfaHas(mbReadOnlyBlock->robFile->fiAttributes, qxfaTemporary))
        DetachCacheBlock();
}

TqxEvictResult TqxModifiedBlock::CheckedEvict(bool) {
    TqxReadOnlyBlock& block = *mbReadOnlyBlock;
    // A block in use keeps its image, since a caller may still be working on those bytes.
    if (block.robRefCount.load() > 0)
        return erNone;
    if (qxfaHas(block.robFile->fiAttributes, qxfaTransWriteThrough) &&
        block.robBlockListTail == this) {
        // The commit flushes, and a flush may have to wait for another one
        // of its file, which needs the padlock: not while a caller up the
        // stack holds it. An eviction on a later call commits.
        if (boBufferManager->LockDepth() > 1)
            return erNone;
        TqxBaseTransaction& trans = *block.robTrans;
        TqxBaseTransactionLevel& inner = *trans.btTransLevelsTail;
        // Only with no nested level or counted start open can the transaction be committed here to
        // free memory. That commit covers all its blocks, not just this one, which is why the
        // result is erMany.
        if (inner.tlLevel == 0 && inner.tlNestingCount == 0) {
            boBufferManager->bmCommitTransaction(&trans, nullptr, true);
            return erMany;
        }
        // Inside a nested level a commit would make work permanent that may yet be rolled back, so
        // the wish is only recorded on the transaction and the image stays.
        trans.btWriteThroughCommit = true;
        return erNone;
    }
    return Evict();
}

// Preserves the committed image for snapshots that still need it, as the newest entry at the tail
// of the block's snapshot list. Unless a flush is writing, the bytes are moved out of the block
// rather than copied.
TqxBlockSnapShot::TqxBlockSnapShot(TqxReadOnlyBlock& aBlock)
    : TqxBlockObject(*aBlock.boBufferManager), bssReadOnlyBlock(&aBlock) {
    boBlockSize = aBlock.robFile->fiBlockSize;
    if (aBlock.robFile->fiSnapshotBlockCount != nullptr)
        ++*aBlock.robFile->fiSnapshotBlockCount;
    bssBlockPrev = aBlock.robSnapShotBlockTail;
    (aBlock.robSnapShotBlockTail != nullptr ? aBlock.robSnapShotBlockTail->bssBlockNext
                                            : aBlock.robSnapShotBlockHead) = this;
    aBlock.robSnapShotBlockTail = this;
    // The committed bytes must be in memory before they can be moved or copied below.
    if (!aBlock.boCacheBlock)
        aBlock.CacheBlockNeeded();
    // A flush writing from the committed image keeps it: the kept image is
    // then a copy, and the commit retires the original.
    if (aBlock.robWriting > 0)
        AttachCacheBlock(std::make_unique<TqxCacheBlock>(*aBlock.boCacheBlock));
    else
        AttachCacheBlock(aBlock.DetachCacheBlock());
}

// May run only once no link refers to it; the last TqxBlockSnapShotLink to go deletes it.
TqxBlockSnapShot::~TqxBlockSnapShot() {
    qxAssert(bssLinkRefCount == 0);
    TqxReadOnlyBlock& block = *bssReadOnlyBlock;
    (bssBlockPrev != nullptr ? bssBlockPrev->bssBlockNext : block.robSnapShotBlockHead) =
        bssBlockNext;
    (bssBlockNext != nullptr ? bssBlockNext->bssBlockPrev : block.robSnapShotBlockTail) =
        bssBlockPrev;
    if (block.robFile->fiSnapshotBlockCount != nullptr)
        --*block.robFile->fiSnapshotBlockCount;
}

TqxEvictResult TqxBlockSnapShot::CheckedEvict(bool) {
    return bssReadOnlyBlock->robRefCount.load() > 0 ? erNone : Evict();
}

// Ties one snapshot transaction to the image it is to see. The link sits in the block's table
// under the snapshot id for direct lookup, and in a list of the block and a list of the
// transaction for cleanup.
TqxBlockSnapShotLink::TqxBlockSnapShotLink(TqxBlockSnapShot& aSnapShot, TqxBaseTransaction& aTrans)
    : bsslBlockSnapShot(&aSnapShot), bsslBlock(aSnapShot.bssReadOnlyBlock), bsslTrans(&aTrans) {
    ++aSnapShot.bssLinkRefCount;
    TqxReadOnlyBlock& block = *bsslBlock;
    const auto id = static_cast<size_t>(aTrans.btSnapshotID);
    // The table grows on demand: id 5 with two slots present makes six, and the new ones are null.
    if (block.robSnapShotLinks.size() <= id)
        block.robSnapShotLinks.resize(id + 1);
    // A snapshot holds at most one link per block, so the slot must still be free.
    qxAssert(block.robSnapShotLinks[id] == nullptr);
    block.robSnapShotLinks[id] = this;
    bsslBlockPrev = block.robSnapShotLinkTail;
    (block.robSnapShotLinkTail != nullptr ? block.robSnapShotLinkTail->bsslBlockNext
                                          : block.robSnapShotLinkHead) = this;
    block.robSnapShotLinkTail = this;
    bsslTransPrev = aTrans.btBlockSnapShotLinksTail;
    (aTrans.btBlockSnapShotLinksTail != nullptr ? aTrans.btBlockSnapShotLinksTail->bsslTransNext
                                                : aTrans.btBlockSnapShotLinksHead) = this;
    aTrans.btBlockSnapShotLinksTail = this;
}

TqxBlockSnapShotLink::~TqxBlockSnapShotLink() {
    TqxReadOnlyBlock& block = *bsslBlock;
    TqxBaseTransaction& trans = *bsslTrans;
    block.robSnapShotLinks[static_cast<size_t>(trans.btSnapshotID)] = nullptr;
    (bsslBlockPrev != nullptr ? bsslBlockPrev->bsslBlockNext : block.robSnapShotLinkHead) =
        bsslBlockNext;
    (bsslBlockNext != nullptr ? bsslBlockNext->bsslBlockPrev : block.robSnapShotLinkTail) =
        bsslBlockPrev;
    (bsslTransPrev != nullptr ? bsslTransPrev->bsslTransNext : trans.btBlockSnapShotLinksHead) =
        bsslTransNext;
    (bsslTransNext != nullptr ? bsslTransNext->bsslTransPrev : trans.btBlockSnapShotLinksTail) =
        bsslTransPrev;
    // The kept image lives as long as some link needs it, so the last link deletes it.
    if (--bsslBlockSnapShot->bssLinkRefCount == 0)
        delete bsslBlockSnapShot;
}

TqxFileSnapShotLink::TqxFileSnapShotLink(TqxBaseFile& aFile, TqxBaseTransaction& aTrans)
    : fsslFile(&aFile), fsslTrans(&aTrans) {
    // The counter rises when a link is made and again when it goes, so it does not return to an
    // earlier value when a snapshot leaves. The link remembers the value it was created with.
    fsslFileCounter = ++aFile.fiSnapShotCounter;
    fsslFilePrev = aFile.fiSnapShotLinkTail;
    (aFile.fiSnapShotLinkTail != nullptr ? aFile.fiSnapShotLinkTail->fsslFileNext
                                         : aFile.fiSnapShotLinkHead) = this;
    aFile.fiSnapShotLinkTail = this;
    const auto id = static_cast<size_t>(aTrans.btSnapshotID);
    // One bit stands for each snapshot, eight to a byte: id 10 is bit 2 of byte 1, so the vector
    // needs at least two bytes.
    if (aFile.fiSnapShotFlags.size() < id / 8 + 1)
        aFile.fiSnapShotFlags.resize(id / 8 + 1);
    qxAssert((aFile.fiSnapShotFlags[id / 8] & (1u << (id % 8))) == 0);
    aFile.fiSnapShotFlags[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
    if (aFile.fiSnapShotLinks.size() <= id)
        aFile.fiSnapShotLinks.resize(id + 1);
    qxAssert(aFile.fiSnapShotLinks[id] == nullptr);
    aFile.fiSnapShotLinks[id] = this;
    // The block count is frozen here, so the link still holds the file's size as of its creation
    // when the file grows later.
    fsslUsedBlocks = aFile.fiUsedBlocks;
    fsslTransPrev = aTrans.btFileSnapShotLinksTail;
    (aTrans.btFileSnapShotLinksTail != nullptr ? aTrans.btFileSnapShotLinksTail->fsslTransNext
                                               : aTrans.btFileSnapShotLinksHead) = this;
    aTrans.btFileSnapShotLinksTail = this;
}

TqxFileSnapShotLink::~TqxFileSnapShotLink() {
    TqxBaseFile& file = *fsslFile;
    TqxBaseTransaction& trans = *fsslTrans;
    ++file.fiSnapShotCounter;
    const auto id = static_cast<size_t>(trans.btSnapshotID);
    qxAssert(file.fiSnapShotLinks[id] == this);
    file.fiSnapShotLinks[id] = nullptr;
    // Flag and slot are both cleared, because the id is reused and the constructor asserts that it
    // finds both empty.
    file.fiSnapShotFlags[id / 8] &= static_cast<uint8_t>(~(1u << (id % 8)));
    (fsslFilePrev != nullptr ? fsslFilePrev->fsslFileNext : file.fiSnapShotLinkHead) = fsslFileNext;
    (fsslFileNext != nullptr ? fsslFileNext->fsslFilePrev : file.fiSnapShotLinkTail) = fsslFilePrev;
    (fsslTransPrev != nullptr ? fsslTransPrev->fsslTransNext : trans.btFileSnapShotLinksHead) =
        fsslTransNext;
    (fsslTransNext != nullptr ? fsslTransNext->fsslTransPrev : trans.btFileSnapShotLinksTail) =
        fsslTransPrev;
}

// ---- the snapshot registry --------------------------------------------------

void TqxBufferManager::RegisterSnapShot(TqxBaseTransaction& aTrans) {
    TqxBufferManagerLock lock(*this);
    // Counting the newcomer first makes the next test exact. With 8 bits all in use the count
    // becomes 9, so a byte is added and the id is 8; with 7 in use it becomes 8 and a free bit
    // must exist.
    ++bmActiveSnapShotCount;
    const int32_t n = static_cast<int32_t>(bmSnapShotFlags.size() * 8);
    int32_t id = 0;
    if (n < bmActiveSnapShotCount) {
        bmSnapShotFlags.push_back(0);
        id = n;
    } else {
        // Takes the lowest free id, which keeps the flag bytes and the tables indexed by id short.
        while (id < n && (bmSnapShotFlags[id / 8] >> (id % 8)) & 1u)
            ++id;
    }
    bmSnapShotFlags[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
    if (bmSnapShotTrans.size() <= static_cast<size_t>(id))
        bmSnapShotTrans.resize(id + 1);
    qxAssert(bmSnapShotTrans[id] == nullptr);
    bmSnapShotTrans[id] = &aTrans;
    aTrans.btSnapshotID = id;
}

void TqxBufferManager::UnregisterSnapShot(TqxBaseTransaction& aTrans) {
    TqxBufferManagerLock lock(*this);
    const int32_t id = aTrans.btSnapshotID;
    qxAssert((bmSnapShotFlags[id / 8] >> (id % 8)) & 1u);
    qxAssert(bmSnapShotTrans[id] == &aTrans);
    bmSnapShotTrans[id] = nullptr;
    --bmActiveSnapShotCount;
    bmSnapShotFlags[id / 8] &= static_cast<uint8_t>(~(1u << (id % 8)));
    // Empty bytes at the end are dropped. If ids 0 and 9 were active and 9 leaves, one byte
    // remains, and commits have fewer flags to go through.
    while (!bmSnapShotFlags.empty() && bmSnapShotFlags.back() == 0)
        bmSnapShotFlags.pop_back();
}

// ---- commit and rollback ----------------------------------------------------

void TqxBufferManager::bmCommitTransaction(TqxBaseTransaction* aTrans, TqxFlushList* aFlushList,
                                           bool aIsWTCommit) {
    TqxBaseTransaction& trans = *aTrans;
    ++bmTransCommitCount;
    // A journal that is already attached is kept; one is created here only for a fail-safe
    // transaction that has none.
    if (!trans.btJournal && trans.Has(tsFailsafe))
        trans.AttachCommitJournal();
    if (trans.btJournal) {
        // Block 0 goes under the journal too, so that a torn write of a
        // file's root is undone like any other.
        forEachFile(trans, [&](TqxBaseFile& aFile) {
            if (!qxfaHas(aFile.fiAttributes, qxfaTemporary))
                blockZeroDirty(*this, trans, aFile);
        });
        // The journal is complete and durable before any table block is written.
        trans.btJournal->PrepareJournal();
        // This walk comes after block 0 of each persistent file was made dirty, so those blocks
        // are journalled with the rest.
        for (TqxReadOnlyBlock* block = trans.btTransBlockListHead; block != nullptr;
             block = block->robTransNext)
            if (!qxfaHas(block->robFile->fiAttributes, qxfaTemporary))
                trans.btJournal->AddBlock(&trans, block);
        trans.btJournal->FinalizeJournal();
    }
    // Differing head and tail mean at least two files; with a single file there is no other file
    // whose view would have to match.
    if (bmActiveSnapShotCount > 0 && trans.btTransFileListHead != nullptr &&
        trans.btTransFileListHead != trans.btTransFileListTail) {
        // A snapshot that read one of the files keeps its view of all of them.
        std::vector<uint8_t> flags(bmSnapShotFlags.size(), 0);
        forEachFile(trans, [&](TqxBaseFile& aFile) {
            for (size_t i = 0; i < flags.size() && i < aFile.fiSnapShotFlags.size(); ++i)
                flags[i] |= aFile.fiSnapShotFlags[i];
        });
        while (!flags.empty() && flags.back() == 0)
            flags.pop_back();
        // If snapshot 3 has read file A only and this transaction changed A and B, bit 3 is set in
        // the combined flags and B gets a link for snapshot 3 as well. This has to come before the
        // blocks are committed, while B still has its old state.
        for (size_t id = 0; id < flags.size() * 8; ++id) {
            if (((flags[id / 8] >> (id % 8)) & 1u) == 0)
                continue;
            forEachFile(trans, [&](TqxBaseFile& aFile) {
                // A file's flag vector may be shorter than the combined one, and a missing byte
                // counts as not linked.
                const bool set = id / 8 < aFile.fiSnapShotFlags.size() &&
                                 ((aFile.fiSnapShotFlags[id / 8] >> (id % 8)) & 1u);
                // The new link puts itself into the lists of the file and the snapshot's
                // transaction, and that transaction's destructor deletes it.
                if (!set)
                    new TqxFileSnapShotLink(aFile, *bmSnapShotTrans[id]);
            });
        }
    }
    // With a list from the caller, this call only prepares it and the caller does the flushing.
    // Without one, a local list is used and flushed before returning.
    std::unique_ptr<TqxFlushList> own;
    TqxFlushList* list = aFlushList;
    if (list == nullptr) {
        own = std::make_unique<TqxFlushList>();
        list = own.get();
    }
    list->flReplicationLog = nullptr;
    list->flBufferManager = this;
    for (TqxReadOnlyBlock* block = trans.btTransBlockListHead; block != nullptr;) {
        // Read before Commit, which may take the block out of the transaction's list.
        TqxReadOnlyBlock* next = block->robTransNext;
        if (block->Commit(false, aIsWTCommit) &&
            qxfaHas(block->robFile->fiAttributes, qxfaTemporary) && block->robNew)
            block->CheckedEvict(false);
        block = next;
    }
    // From here on the flush list owns the journal, because it must last until the files are
    // written.
    list->flJournal = std::move(trans.btJournal);
    list->Prepare(trans, aIsWTCommit);
    if (own) {
        // Written without the padlock held by this call.
        Unlock();
        // Takes the lock back on leaving the scope, even when Flush throws. The caller's lock
        // guard will release it once more and relies on it being held.
        struct Relock {
            TqxBufferManager* manager;
            ~Relock() { manager->Lock(); }
        } relock{this};
        own->Flush(false);
    }
}

void TqxBufferManager::CommitTransaction(TqxBaseTransaction* aTrans, TqxFlushList* aFlushList,
                                         bool aIsWTCommit) {
    TqxBufferManagerLock lock(*this);
    TqxBaseTransactionLevel* inner = aTrans->btTransLevelsTail;
    if (inner->Level() > 0 && inner->tlPrev != nullptr) {
        // A write-through commit needs the outermost level, so with a nested level open the
        // request is ignored.
        if (aIsWTCommit)
            return;
        ++bmTransNestedCommitCount;
        // A nested level that wrote no block (a SELECT's, most often) leaves
        // the cache as its reads left it, each of them trimmed as after any
        // hit: nothing to trim for here.
        const bool wrote = inner->tlModifiedBlocksHead != nullptr;
        // Each Commit must take its image off this level, by handing it outwards or merging it,
        // for the loop to reach an empty list.
        while (TqxModifiedBlock* image = inner->tlModifiedBlocksHead)
            image->mbReadOnlyBlock->Commit(false, false);
        // Files that joined at this level now belong to the level outside, so a later rollback
        // there lets go of them too.
        forEachFile(*aTrans, [&](TqxBaseFile& aFile) {
            if (aFile.fiTransLevel == inner)
                aFile.fiTransLevel = inner->tlPrev;
        });
        if (wrote)
            RemoveExcessBlocks(true, true);
        return;
    }
    bmCommitTransaction(aTrans, aFlushList, aIsWTCommit);
    RemoveExcessBlocks(true, true);
}

void TqxBufferManager::RollbackTransactionLevel(TqxBaseTransactionLevel* aTransLevel) {
    TqxBufferManagerLock lock(*this);
    TqxBaseTransaction& trans = *aTransLevel->tlTransaction;
    if (aTransLevel->tlLevel > 0) {
        // rbNone means nothing was undone and the same image would still be at the head, so the
        // loop stops instead of running forever.
        while (TqxModifiedBlock* image = aTransLevel->tlModifiedBlocksHead)
            if (image->mbReadOnlyBlock->RollbackTransLevel(aTransLevel) == TqxReadOnlyBlock::rbNone)
                break;
        // Only files that joined at this level leave; those brought in by an outer level still
        // belong to the transaction.
        forEachFile(trans, [&](TqxBaseFile& aFile) {
            if (aFile.fiTransLevel == aTransLevel)
                fileLeavesTransaction(aFile);
        });
        return;
    }
    // The outermost rollback writes nothing to the files, so the journal object is given up first.
    trans.btJournal.reset();
    for (TqxReadOnlyBlock* block = trans.btTransBlockListHead; block != nullptr;) {
        TqxReadOnlyBlock* next = block->robTransNext;
        // Undoes the block's images from the top of the stack down. The robTrans test ends the
        // loop once the block has left the transaction, before robBlockListTail is read again for
        // an image that may be gone.
        while (block->RollbackTransLevel(block->robBlockListTail->mbTransLevel) ==
               TqxReadOnlyBlock::rbRolledBack)
            if (block->robTrans != &trans)
                break;
        block = next;
    }
    forEachFile(trans, [](TqxBaseFile& aFile) { fileLeavesTransaction(aFile); });
    RemoveExcessBlocks(true, true);
}

void TqxBufferManager::RollbackTransaction(TqxBaseTransaction* aTrans) {
    // Null is accepted and means there is nothing to roll back.
    if (aTrans == nullptr)
        return;
    {
        TqxBufferManagerLock lock(*this);
        TqxBaseTransactionLevel* inner = aTrans->btTransLevelsTail;
        if (inner->Level() > 0 && inner->tlPrev != nullptr) {
            ++bmTransNestedRollbackCount;
            RollbackTransactionLevel(inner);
        } else {
            ++bmTransRollbackCount;
            RollbackTransactionLevel(inner);
        }
        TrimUnderPressure();
    }
}

// ---- the flush list ---------------------------------------------------------

TqxFlushList::~TqxFlushList() = default;

// Puts each persistent file on the list after committing its block 0 and letting it prepare its
// flush. It runs under the manager's lock in bmCommitTransaction, before any file is written by
// Flush.
void TqxFlushList::Prepare(TqxBaseTransaction& aTrans, bool aIsWTCommit) {
    TqxBufferManager& manager = *aTrans.btBufferManager;
    flBufferManager = &manager;
    flLSN = aTrans.btLSN;
    flFailSafe = aTrans.Has(tsFailsafe);
    try {
        for (TqxBaseFile* file = aTrans.btTransFileListHead; file != nullptr;
             file = file->fiTransNext) {
            if (qxfaHas(file->fiAttributes, qxfaTemporary))
                continue;
            // Block 0 carries the LSN of the last commit that touched the file.
            if (TqxReadOnlyBlock* zero = blockZeroDirty(manager, aTrans, *file))
                zero->Commit(false, aIsWTCommit);
            file->PrepareFlushFile();
            flList.push_back(file);
        }
    } catch (...) {
        // If one file fails to prepare, all files of the transaction drop their unwritten images,
        // including those already prepared, so that no part of the commit is left standing.
        forEachFile(aTrans, [](TqxBaseFile& aFile) { aFile.RollbackUnwritten(); });
        throw;
    }
    // After a write-through commit the transaction goes on with the same files, so they stay
    // attached; an ordinary commit lets them go.
    if (!aIsWTCommit)
        forEachFile(aTrans, [](TqxBaseFile& aFile) { fileLeavesTransaction(aFile); });
}

void TqxFlushList::Flush(bool aForceFailSafe) {
    // Any one reason is enough: the caller's demand, a fail-safe transaction, or a journal, which
    // can only be removed once the files are durably written.
    const bool failSafe = aForceFailSafe || flFailSafe || flJournal != nullptr;
    try {
        for (TqxBaseFile* file : flList)
            file->FlushFile(failSafe, nullptr);
        // Comes after the last file is flushed. Removed any earlier, a crash between two files
        // would leave a half-written commit with nothing to undo it.
        if (flJournal)
            flJournal->RemoveJournal();
    } catch (...) {
        // The committed images that were not written are dropped, so that
        // nothing reads what the disk does not hold; the journal stays for
        // recovery and the engine stops taking new work.
        if (flBufferManager != nullptr) {
            // Flush runs without relying on the lock, so it is taken here for changing the cached
            // images.
            TqxBufferManagerLock lock(*flBufferManager);
            for (TqxBaseFile* file : flList)
                file->RollbackUnwritten();
        }
        qxSetEngineFatalError();
        // The file must be marked for keeping before the object is destroyed by the reset, because
        // recovery needs it afterwards.
        if (flJournal)
            flJournal->KeepFile();
        flJournal.reset();
        throw;
    }
    flJournal.reset();
}

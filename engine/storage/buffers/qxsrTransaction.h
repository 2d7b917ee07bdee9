// Block transactions: which image of a block a reader sees, how nested levels
// stack images, what commit writes and in which order, how rollback restores
// and how snapshot readers keep a consistent view.
//
//    TqxReadOnlyBlock (committed image)
//      robBlockListTail -> TqxModifiedBlock (level 2) -> mbPrev (level 0)
//      robSnapShotBlockHead -> TqxBlockSnapShot (kept for older snapshots)
//
// A transaction holds a list of its dirty blocks and of the files it
// touched; each level holds the images made at it. A nested commit folds the
// innermost level's images into the enclosing level; the top-level commit
// makes them the committed images, queues them for writing, stamps the
// transaction's LSN into block 0 of every file and flushes the files
// (TqxFlushList) outside the padlock. Everything here runs under the buffer
// manager's padlock except the flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/journals/qxsrJournalEngineBase.h"

class TqxBaseFile;
class TqxBaseTransactionMgr;
class TqxFileSnapShotLink;

enum TqxTransactionState : uint8_t { tsFailsafe, tsSnapshot };
using TqxTransactionStates = uint8_t;
enum TqxTransactionLevelState : uint8_t { tlsCorrupted, tlsDeadlocked, tlsNoMoreNested };
using TqxTransactionLevelStates = uint8_t;

class TqxBaseTransactionLevel : public TqxObject {
public:
    explicit TqxBaseTransactionLevel(TqxBaseTransaction& aTransaction);
    // Makes tlPrev the innermost level again.
    ~TqxBaseTransactionLevel() override;

    // The effective level: tlLevel plus the nesting count.
    int32_t Level() const { return tlLevel + tlNestingCount; }
    // True when the level itself ends; else lowers the nesting count.
    bool StopNested();
    // Back to a new level's state, for its object to be taken again by a
    // later level of the transaction (it holds no image and no lock).
    void Clear();
    // Set on this level and every level inside it.
    void MarkCorrupted();
    void MarkDeadlock();
    void MarkNoMoreNested() { tlState |= 1u << tlsNoMoreNested; }
    bool Has(TqxTransactionLevelState aState) const { return (tlState >> aState) & 1u; }

    TqxBaseTransactionLevel* tlPrev = nullptr;
    TqxBaseTransactionLevel* tlNext = nullptr;
    int32_t tlLevel = 0;
    TqxBaseTransaction* tlTransaction;
    TqxModifiedBlock* tlModifiedBlocksHead = nullptr;
    TqxModifiedBlock* tlModifiedBlocksTail = nullptr;
    int32_t tlBlockCount = 0;
    int32_t tlLockCount = 0;
    TqxTransactionLevelStates tlState = 0;
    int32_t tlNestingCount = 0;
};

// Changes a transaction holds back and makes together later (a batch of
// index keys, which then land in key order): made before whatever reads what
// they change, and at the latest before the outermost commit. A transaction
// that keeps its deferred work in step with its levels (TqxBaseTransaction::
// btDefersWork) calls the three notices.
class TqxDeferredWork : public TqxObject {
public:
    // Makes every held-back change now, at the innermost level.
    virtual void dwFlush(TqxBaseTransaction& aTrans) = 0;
    // Level aLevel committed into level aInto.
    virtual void dwLevelCommitted(int32_t aLevel, int32_t aInto) = 0;
    // Level aLevel rolled back: what it held back is dropped, and what it
    // made of the levels below it is held back again.
    virtual void dwLevelRolledBack(int32_t aLevel) = 0;

    // Whose work it is (an index engine for its keys).
    const void* dwOwner = nullptr;
};

// The next value of the process's counter of transaction image epochs
// (TqxBaseTransaction::btImageEpoch), never 0.
uint64_t qxNextImageEpoch();

class TqxBaseTransaction : public TqxObject {
public:
    // Starts level 0 and takes the next LSN; a snapshot transaction is
    // registered with the manager. A fail-safe transaction's commit makes
    // its files durable before it returns.
    TqxBaseTransaction(TqxBufferManager& aBufferManager, bool aFailSafe, bool aSnapshot,
                       void* aOwningSession);
    // Frees the snapshot links and the journal; unregisters a snapshot.
    ~TqxBaseTransaction() override;

    // A new level object (the server's transaction makes its own kind).
    virtual std::unique_ptr<TqxBaseTransactionLevel> NewLevel();
    virtual void Failed() { btFailed = true; }
    // A new nested level; without aForce, under tlsNoMoreNested only counted.
    virtual void StartNested(bool aForce);
    virtual void Commit() = 0;
    virtual void Rollback() = 0;

    // The transaction manager of the folder of a persistent file, whose
    // journal takes the file's blocks at a fail-safe commit; btTransactionMgr
    // here (the server's transaction answers its table's folder).
    virtual TqxBaseTransactionMgr* TransactionMgrOf(const TqxBaseFile& aFile);
    // At the outermost commit of a fail-safe transaction: btJournal from the
    // managers of its persistent files' folders, one journal per folder;
    // none when no manager gives one (in-memory or read-only folder, no
    // journal class).
    void AttachCommitJournal();

    // Ends the innermost level object (after its commit or rollback).
    void EndLevel();
    // The deferred work of aOwner, nullptr when there is none.
    TqxDeferredWork* FindDeferred(const void* aOwner) const;
    // Every deferred work made now; a failure marks the transaction corrupted.
    void FlushDeferred();
    // The notices of the levels to the deferred work (btDefersWork).
    void DeferredLevelCommitted(int32_t aLevel, int32_t aInto);
    void DeferredLevelRolledBack(int32_t aLevel);
    bool Nested() const;
    bool IsLocked() const;
    void Lock();
    void Unlock();
    // 0, qxeCorruptTransaction or qxeDeadlock. Asked at every record of a
    // change of many: the sound case is answered here, without a call.
    uint32_t CheckState() const {
        constexpr TqxTransactionLevelStates kBroken = (1u << tlsCorrupted) | (1u << tlsDeadlocked);
        if (!btFailed && (btTransLevelsTail->tlState & kBroken) == 0)
            return 0;
        return BrokenState();
    }
    void MarkCorrupted() { btTransLevelsTail->MarkCorrupted(); }
    void MarkDeadlock() { btTransLevelsTail->MarkDeadlock(); }
    void MarkNoMoreNested() { btTransLevelsTail->MarkNoMoreNested(); }
    bool Has(TqxTransactionState aState) const { return (btState >> aState) & 1u; }

    TqxBufferManager* btBufferManager;
    void* btOwningSession;
    bool btFailed = false;
    TqxTransactionStates btState = 0;
    TqxLSN btLSN = 0;
    std::unique_ptr<TqxBaseJournalEngine> btJournal;
    int32_t btSnapshotID = -1;
    TqxBlockSnapShotLink* btBlockSnapShotLinksHead = nullptr;
    TqxBlockSnapShotLink* btBlockSnapShotLinksTail = nullptr;
    TqxFileSnapShotLink* btFileSnapShotLinksHead = nullptr;
    TqxFileSnapShotLink* btFileSnapShotLinksTail = nullptr;
    // The innermost level; the levels own each other from level 0 out.
    TqxBaseTransactionLevel* btTransLevelsTail = nullptr;
    // Moves whenever a level starts or ends and whenever one of the
    // transaction's block images is committed, rolled back, discarded or
    // moved to another level: an image handed out writable at the innermost
    // level (TqxReleaseMethod::rmWritableFor) is still the one a fetch for
    // writing would give while it stands still. Its values come from one
    // counter of the process, so that no transaction, not even one made
    // later at the same address, ever takes a value another had.
    std::atomic<uint64_t> btImageEpoch{qxNextImageEpoch()};
    void NoteImageChange() { btImageEpoch.store(qxNextImageEpoch(), std::memory_order_relaxed); }
    uint64_t ImageEpoch() const { return btImageEpoch.load(std::memory_order_relaxed); }
    TqxReadOnlyBlock* btTransBlockListHead = nullptr;
    TqxReadOnlyBlock* btTransBlockListTail = nullptr;
    TqxBaseFile* btTransFileListHead = nullptr;
    TqxBaseFile* btTransFileListTail = nullptr;
    int32_t btBlockCount = 0;
    bool btWriteThroughCommit = false;
    // The manager of the transaction's folder; none: commits get no journal.
    TqxBaseTransactionMgr* btTransactionMgr = nullptr;
    // Set by a transaction that flushes its deferred work before its
    // outermost commit and gives it the notices of its levels; without it
    // nothing is deferred.
    bool btDefersWork = false;
    std::vector<std::unique_ptr<TqxDeferredWork>> btDeferred;

private:
    // CheckState's answer for a failed, corrupted or deadlocked transaction.
    uint32_t BrokenState() const;

    std::vector<std::unique_ptr<TqxBaseTransactionLevel>> btLevels;
    // The object of the last level that ended, made by NewLevel, for the
    // next level to start.
    std::unique_ptr<TqxBaseTransactionLevel> btSpareLevel;
};

// One image of a block for one transaction level.
class TqxModifiedBlock : public TqxBlockObject {
public:
    // The newest image of aBlock, at aLevel (see the constructor's rules in
    // the unit).
    TqxModifiedBlock(TqxReadOnlyBlock& aBlock, TqxBaseTransactionLevel& aLevel);
    ~TqxModifiedBlock() override;

    TqxEvictResult CheckedEvict(bool aForce) override;
    // The block is freed at this level.
    void Discard();
    // Leaves its level's list and joins aLevel's.
    void MoveToLevel(TqxBaseTransactionLevel& aLevel);

    TqxModifiedBlock* mbTransLevelPrev = nullptr;
    TqxModifiedBlock* mbTransLevelNext = nullptr;
    TqxReadOnlyBlock* mbReadOnlyBlock;
    TqxModifiedBlock* mbPrev = nullptr;
    TqxBaseTransactionLevel* mbTransLevel;
    bool mbDiscarded = false;
};

// A committed image kept for snapshot readers that started before it was
// overwritten.
class TqxBlockSnapShot : public TqxBlockObject {
public:
    explicit TqxBlockSnapShot(TqxReadOnlyBlock& aBlock);
    ~TqxBlockSnapShot() override;
    TqxEvictResult CheckedEvict(bool aForce) override;

    int32_t bssLinkRefCount = 0;
    TqxReadOnlyBlock* bssReadOnlyBlock;
    TqxBlockSnapShot* bssBlockNext = nullptr;
    TqxBlockSnapShot* bssBlockPrev = nullptr;
};

// Which snapshot transaction reads which kept image.
class TqxBlockSnapShotLink : public TqxObject {
public:
    TqxBlockSnapShotLink(TqxBlockSnapShot& aSnapShot, TqxBaseTransaction& aTrans);
    // Frees the kept image with its last link.
    ~TqxBlockSnapShotLink() override;

    TqxBlockSnapShot* bsslBlockSnapShot;
    TqxReadOnlyBlock* bsslBlock;
    TqxBlockSnapShotLink* bsslBlockPrev = nullptr;
    TqxBlockSnapShotLink* bsslBlockNext = nullptr;
    TqxBaseTransaction* bsslTrans;
    TqxBlockSnapShotLink* bsslTransPrev = nullptr;
    TqxBlockSnapShotLink* bsslTransNext = nullptr;
};

// A snapshot transaction has read from a file.
class TqxFileSnapShotLink : public TqxObject {
public:
    TqxFileSnapShotLink(TqxBaseFile& aFile, TqxBaseTransaction& aTrans);
    ~TqxFileSnapShotLink() override;

    TqxBaseFile* fsslFile;
    TqxFileSnapShotLink* fsslFilePrev = nullptr;
    TqxFileSnapShotLink* fsslFileNext = nullptr;
    uint32_t fsslFileCounter;
    // The file's used-block count when the link was made.
    uint32_t fsslUsedBlocks;
    TqxBaseTransaction* fsslTrans;
    TqxFileSnapShotLink* fsslTransPrev = nullptr;
    TqxFileSnapShotLink* fsslTransNext = nullptr;
};

// The files of one commit, flushed outside the padlock.
class TqxFlushList : public TqxObject {
public:
    TqxFlushList() { flList.reserve(32); }
    // Frees the journal (deleting its file unless it is kept).
    ~TqxFlushList() override;

    // Stamps the transaction's LSN into block 0 of each of its files and
    // prepares them for flushing (under the padlock).
    void Prepare(TqxBaseTransaction& aTrans, bool aIsWTCommit);
    // Writes every file; fail-safe when asked, when the transaction was, or
    // with a journal, which is removed once every file is synced. A failure drops the waiting images of every listed
    // file, sets the engine's fatal-error flag, keeps the journal's file and
    // passes on.
    void Flush(bool aForceFailSafe);

    TqxBufferManager* flBufferManager = nullptr;
    TqxLSN flLSN = 0;
    std::vector<TqxBaseFile*> flList;
    std::unique_ptr<TqxBaseJournalEngine> flJournal;
    bool flFailSafe = false;
    // Never set here.
    void* flReplicationLog = nullptr;
};

// A folder's transaction manager (the server's makes journals).
class TqxBaseTransactionMgr : public TqxObject {
public:
    explicit TqxBaseTransactionMgr(TqxBufferManager& aBufferManager)
        : btmBufferManager(&aBufferManager) {}

    // The journal of a transaction with aLSN, or nullptr for none.
    virtual std::unique_ptr<TqxBaseJournalEngine> CreateJournal(TqxLSN aLSN) = 0;

    TqxPadlock btmPadlock;
    TqxBufferManager* btmBufferManager;
    TqxBaseTransaction* btmSnapShotListHead = nullptr;
    TqxBaseTransaction* btmSnapShotListTail = nullptr;
};

// The engine's fatal-error flag: set once a committed change could not be
// written; the server then opens no new session.
bool qxEngineFatalError();
void qxSetEngineFatalError();
// For tests only.
void qxClearEngineFatalError();

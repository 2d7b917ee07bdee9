// Server transactions and transaction contexts.
//
// A transaction context owns one running transaction with its nesting
// levels; cursors and SQL statements of the databases that use the context
// write through it. The server's transaction adds to the storage transaction
// its whole-table locks (links, one per root table, taken at a level and
// moving outwards when the level commits):
//
//   outermost commit:  the level's links in key order (one order of the
//                      commit padlocks for every transaction):
//                      exclusive granted links: commit padlock, content portal
//                      every other link released
//                      buffer manager commit (journal, LSN, flush list)
//                      content locks and portal left, links leave the queues
//                      flush                      <- may fail: see below
//                      commit padlocks released, links freed
//
// The portal and the queues are left before the flush so that readers need
// not wait for the disk. That is safe only because a failed flush fails its
// files and sets the engine's fatal-error flag: nothing can build on images
// that never reached the disk.
//
// A rollback releases the innermost level's links (an upgrade gives its place
// back to the link it converted from) and rolls back the cached sub-engine
// state of every table the transaction touched, outer levels included.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/storage/buffers/qxsrTransaction.h"

class TqxServerTransaction;
class TqxServerTransContext;
class TqxServerTransactionMgr;

// A transaction's lock on a whole root table, as the tables implement it.
class TqxServerTransLink {
public:
    virtual ~TqxServerTransLink() = default;

    // Exclusive and granted: the table's commit is begun for it.
    virtual bool stlIsExclusiveGranted() const = 0;
    // The table's commit padlock, then its content portal for writing.
    virtual void stlBeginCommit() = 0;
    // The transaction's content locks end in the table and its children, the
    // portal is left, the link leaves the table's queue (grants processed).
    virtual void stlEndCommit() = 0;
    // The table's commit padlock is released.
    virtual void stlUnlockCommit() = 0;
    // The link leaves the table's queue (grants processed), nothing else.
    virtual void stlRelease() = 0;
    // At a rollback: the table's cached sub-engine state is rolled back for
    // the transaction, its lock containers end it, the link leaves the queue.
    virtual void stlRollbackRelease() = 0;
    // The table's cached sub-engine state is rolled back for the transaction.
    virtual void stlRollbackCachedState() = 0;
    // An upgrade: the shared link it converts; else nullptr.
    virtual TqxServerTransLink* stlConvertFrom() const = 0;
    // The upgrade is rolled back: the convert-from link is granted again and
    // the cursors move back to it.
    virtual void stlRestoreConvertFrom() = 0;
    // The upgrade reached the level of its convert-from link: the cursors
    // of that link move to this one (the caller frees it).
    virtual void stlAbsorbConvertFrom() = 0;

    // folder path + "/" + root table name.
    std::u16string stlKey;
    // The number of the level that holds the link.
    int32_t stlLevel = -1;
};

// The links taken at one level, in order.
using TqxServerTransLinks = std::vector<std::unique_ptr<TqxServerTransLink>>;

class TqxServerTransaction : public TqxBaseTransaction {
public:
    // aOverrideForceFailsafe is the context's affair; the storage transaction
    // does not use it.
    TqxServerTransaction(TqxBufferManager& aBufferManager, void* aOwningSession, bool aSnapshot,
                         bool aFailSafe, bool aOverrideForceFailsafe);
    ~TqxServerTransaction() override;

    // Ends one nesting count, or the innermost level (its links move out),
    // or at the outermost level the whole transaction (module head).
    void Commit() override;
    // Ends one nesting count (marking the level corrupted), or rolls the
    // innermost level back and releases its links.
    void Rollback() override;
    // Marks the levels deadlocked and rolls back each level from the
    // innermost one down to the level numbered aLevel.
    void RollbackForDeadlock(int32_t aLevel);
    // The last level is gone: the transaction has ended.
    bool Ended() const { return stEnded; }

    // ---- links (the tables add them) ----

    // aLink joins the innermost level under its key.
    void stAddLink(std::unique_ptr<TqxServerTransLink> aLink);
    // The transaction's current link on a table, or nullptr.
    TqxServerTransLink* stFindLink(std::u16string_view aKey) const;
    // Changes with every change of the links by key, and differs between
    // any two transactions of the process: a link found earlier under the
    // same stamp is still the current one.
    uint64_t stLinksStamp() const { return stStamp; }
    // The folder aManager's files belong to (its path): their commit
    // journal comes from it.
    void stAddFolder(std::u16string_view aPath, TqxServerTransactionMgr* aManager);
    TqxBaseTransactionMgr* TransactionMgrOf(const TqxBaseFile& aFile) override;

    TqxBaseTransactionLevel& InnerLevel() const { return *btTransLevelsTail; }
    // The links held at the level numbered aLevel.
    TqxServerTransLinks& LinksAt(int32_t aLevel);

private:
    void CommitOutermost();
    void CommitNested();
    // Releases the innermost level's links as a rollback does.
    void ReleaseRolledBackLinks(TqxServerTransLinks& aLinks);
    void RollbackInnermost();
    void SetLink(const std::u16string& aKey, TqxServerTransLink* aLink);

    // key -> current link; no regard to case.
    TStringList stTableLinks;
    // The same entries under the keys exactly as stTableLinks holds them:
    // the lookup of every record change finds its link by a hash instead of
    // a search with the locale's compare.
    struct TKeyHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view aKey) const {
            return std::hash<std::u16string_view>{}(aKey);
        }
    };
    std::unordered_map<std::u16string, TqxServerTransLink*, TKeyHash, std::equal_to<>>
        stExactLinks;
    // The links by level number. (Kept here rather than in a level class of
    // our own: the storage transaction makes level 0 in its constructor,
    // before a derived NewLevel could answer.)
    std::vector<TqxServerTransLinks> stLevelLinks;
    std::vector<std::pair<std::u16string, TqxServerTransactionMgr*>> stFolders;
    bool stEnded = false;
    // See stLinksStamp.
    uint64_t stStamp;
};

class TqxServerTransContext : public TqxAbstractTransContext {
    QX_CLASS(TqxServerTransContext, TqxAbstractTransContext)
public:
    TqxServerTransContext(TqxAbstractSession* aSession, uint32_t aTimeout);
    ~TqxServerTransContext() override;

    // ---- public operations: deadline, session lock, the stc step ----
    uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
    uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                  std::span<TqxAbstractCursor* const> aCursors) override;
    uint32_t TransactionCommit() override;
    uint32_t TransactionRollback() override;
    uint32_t TransactionCorrupted() override;
    // qxeNoTransactionInProgress without a transaction.
    uint32_t TransactionGetLevel(int32_t& aTransLevel) override;
    // Rolls back level by level until no transaction is left.
    void atcForceRollback() override;
    // The inherited failure and the running transaction's.
    void Failed() override;

    // ---- the implementations (cursors, tasks and the SQL engine) ----
    uint32_t stcTransactionStart(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe,
                                 bool aNoMoreNested, bool aForceNested) override;
    uint32_t stcTransactionStartWith(bool aFailSafe, bool aSnapShot,
                                     std::span<TqxAbstractCursor* const> aCursors,
                                     bool aOverrideForceFailsafe, bool aNoMoreNested,
                                     bool aForceNested) override;
    uint32_t stcTransactionCommit() override;
    uint32_t stcTransactionRollback() override;
    bool stcInTransaction() const override { return stcTransaction != nullptr; }
    bool stcInSnapshot() const override;
    bool stcReadsMayJoinLevel() const override;
    uint32_t stcTransactionMarkCorrupted();

    // The running transaction, or nullptr.
    TqxServerTransaction* Transaction() const { return stcTransaction.get(); }
    // How many rollbacks the client asked for (TransactionRollback, or the
    // forced one); the cursors' own levels do not count.
    uint64_t ClientRollbacks() const { return stcClientRollbacks.load(); }
    // Every transaction of the context is fail-safe unless its starter
    // overrides it; set for a database on a folder that forces fail-safe.
    bool ForceFailSafe() const { return stcForceFailSafe; }
    void SetForceFailSafe(bool aValue) { stcForceFailSafe = aValue; }

private:
    // Starts or nests; aCursors is only told to the extenders.
    uint32_t StartOrNest(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe,
                         bool aForceNested);
    // The transaction ended with its last level: it goes (under
    // stcTransactionPadlock, which every caller holds).
    void DropIfEnded();

    // Guards stcTransaction: the stc steps run under it, so that Failed and a
    // forced rollback from another thread wait for the step under way.
    TqxPadlock stcTransactionPadlock{true};
    std::unique_ptr<TqxServerTransaction> stcTransaction;
    bool stcForceFailSafe = false;
    std::atomic<uint64_t> stcClientRollbacks{0};
};

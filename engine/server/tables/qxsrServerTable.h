// Open tables in the server and their whole-table transaction locks.
//
// An open table is one TqxServerRootTable per folder and name, shared by the
// cursors of every database on the folder, with a TqxServerBaseTable for each
// nested table of its dictionary. Each table owns its record, read/write and
// content locks (TqxTableLockContainer) and the sub-engines its descriptor
// names; the root also keeps the transaction-level table locks:
//
//   granted:  shared or exclusive links of running transactions
//   pending:  FIFO of links that wait; a waiting upgrade goes before them
//   snapshot: shared links of snapshot transactions, granted at once
//
// A request is granted strictly in arrival order: a shared request waits
// behind a pending exclusive one even when the granted links would allow it.
// A request that conflicts only with its own session fails at once; others
// wait on their own event until granted or until the thread's deadline.
// srtTransLinksPadlock guards every queue change and grant decision.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/threads/qxllSyncPortal.h"
#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/server/engine/qxsrIdleObjects.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/storage/common/qxsrStorageTypes.h"
#include "engine/storage/locks/qxsrTableLockContainer.h"
#include "engine/storage/common/qxsrTypes.h"

class TqxBaseAutoIncEngine;
class TqxBaseBlobEngine;
class TqxBaseFile;
class TqxBaseFulltextTableEngine;
class TqxBaseIndicesEngine;
class TqxBaseRecordEngine;
class TqxBaseStreamEngine;
class TqxBaseTableDescriptor;
class TqxBaseTempStorage;
class TqxDataDictionary;
class TqxServerDataDict;
class TqxBlockAccess;
class TqxFieldsDescriptor;
class TqxServerBaseTable;
class TqxServerEngine;
class TqxServerFolder;
class TqxServerRootTable;
class TqxSqlAbstractCursor;
struct TqxServerTableStats;

// A cursor's place in the list of the table it is open on. The table cursor
// holds one and links it with sbtCursorAdd; the table frees the cursors still
// linked when it goes.
struct TqxServerTableCursorLink {
    TqxSqlAbstractCursor* stcCursor = nullptr;
    // The table while linked, else nullptr.
    TqxServerBaseTable* stcTable = nullptr;
    TqxServerTableCursorLink* stcPrev = nullptr;
    TqxServerTableCursorLink* stcNext = nullptr;
};

enum TqxServerTransactionLevelTableLinkState : uint8_t {
    ttlsPending,
    ttlsPendingUpgrade,
    ttlsGranted,
    ttlsFailed,
};

// Answers of srtCanGrant.
enum TqxGrantDecision : uint8_t { gdGrant = 0, gdWait = 1, gdFail = 2 };

// One transaction level's lock on one root table. The transaction owns it
// (TqxServerTransaction::stAddLink); a failed one is freed by its requester.
class TqxServerTransactionLevelTableLink final : public TqxObject, public TqxServerTransLink {
public:
    // Decides the request at once, under the table's srtTransLinksPadlock
    // (taken here): granted, pending (with an event to wait on), pending
    // upgrade, or failed (aReason filled when given). aConvertFrom: the
    // shared link of the same transaction this exclusive one upgrades.
    TqxServerTransactionLevelTableLink(TqxServerTransaction& aTransaction,
                                       TqxLockFailureReason* aReason, TqxServerRootTable& aTable,
                                       bool aExclusive,
                                       TqxServerTransactionLevelTableLink* aConvertFrom);
    // Leaves the table's queues (the next requests are tried), clears the
    // convert references on both sides and frees the event.
    ~TqxServerTransactionLevelTableLink() override;

    // Waits for the grant up to the thread's deadline when more than 5 ms
    // remain: 0 when granted, qxeConflictingLock when the link failed (also
    // while it waited), else qxeLockTimeout.
    uint32_t WaitFor();

    // Readable without the padlock by the requester, while another
    // thread's release grants or fails the link (see ttlState).
    TqxServerTransactionLevelTableLinkState State() const {
        return ttlState.load(std::memory_order_acquire);
    }
    bool Exclusive() const { return ttlExclusive; }
    bool Snapshot() const { return ttlSnapshot; }
    TqxServerRootTable& Table() const { return *ttlTable; }
    TqxServerTransaction& Transaction() const { return *ttlTransaction; }

    // ---- TqxServerTransLink ----
    bool stlIsExclusiveGranted() const override;
    void stlBeginCommit() override;
    void stlEndCommit() override;
    void stlUnlockCommit() override;
    void stlRelease() override;
    void stlRollbackRelease() override;
    void stlRollbackCachedState() override;
    TqxServerTransLink* stlConvertFrom() const override { return ttlConvertFrom; }
    void stlRestoreConvertFrom() override;
    void stlAbsorbConvertFrom() override;

private:
    friend class TqxServerRootTable;

    TqxLockFailureReason* ttlReason;
    TqxServerTransaction* ttlTransaction;
    // Which of the table's queues holds it (none, pending, granted, snapshot).
    enum TqxQueue : uint8_t { qNone, qPending, qGranted, qSnapshot } ttlTableAdded = qNone;
    TqxServerRootTable* ttlTable;
    TqxServerTransactionLevelTableLink* ttlTablePrev = nullptr;
    TqxServerTransactionLevelTableLink* ttlTableNext = nullptr;
    // Written only under the table's srtTransLinksPadlock, as the last
    // change of a decision (SetState): a requester that reads the outcome
    // without the padlock also sees what the deciding thread did before it,
    // the queue links and the reason text filled or cleared for it.
    std::atomic<TqxServerTransactionLevelTableLinkState> ttlState{ttlsPending};
    bool ttlExclusive;
    bool ttlSnapshot = false;
    TqxServerTransactionLevelTableLink* ttlConvertFrom;
    TqxServerTransactionLevelTableLink* ttlConvertTo = nullptr;
    // Made for a request that will wait; freed under the padlock when the
    // wait times out, so that no later grant signals a freed event.
    std::unique_ptr<TqxEvent> ttlEvent;
    // Out of the table's queues for good (stlRelease): the table is no
    // longer held and may go before the link does.
    bool ttlReleased = false;
    // The table's commit padlock and portal are held for the transaction
    // (stlBeginCommit), with a pin, until stlUnlockCommit.
    bool ttlCommitBegun = false;

    // The transaction's thread pins the link for each use of its table
    // (the count of uses); an idle unnamed temporary table detaches links
    // whose count is 0 (srtDetachIdleLinks), and from then on the link
    // touches nothing of the table, which may be gone. kClaimed: the table
    // is deciding; a pin waits those few instructions out.
    static constexpr int32_t kDetached = -1;
    static constexpr int32_t kClaimed = -2;
    mutable std::atomic<int32_t> ttlTableUses{0};
    class TqxTablePin;
    // False for a released or detached link.
    bool PinTable() const;
    void UnpinTable() const { ttlTableUses.fetch_sub(1); }
    // Both sides of the convert references are cleared.
    void CutConverts();
    void SetState(TqxServerTransactionLevelTableLinkState aState) {
        ttlState.store(aState, std::memory_order_release);
    }
};

class TqxServerBaseTable : public TqxLockedOptionsExtendableServerObject {
    QX_CLASS(TqxServerBaseTable, TqxLockedOptionsExtendableServerObject)
public:
    // A nested table of aParent (nullptr for a root, which passes itself
    // through SetRoot) described by aTableDescriptor.
    TqxServerBaseTable(TqxServerBaseTable* aParent, TqxBaseTableDescriptor* aTableDescriptor,
                       std::u16string_view aName);
    ~TqxServerBaseTable() override;

    // The parent's full name, ":" and the own name; a root's is its name.
    std::u16string FullName() const;
    // "<Table>" is the table, "<Root>" its root; the rest goes up as for
    // every server object.
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;
    // Adds "FullName", "Root" (for a nested table) and "OpenCursors".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;
    // The LSN of the table's header block as aTrans sees it, read under the
    // root's content portal.
    TqxLSN sbtCurrentLSN(TqxBaseTransaction* aTrans);
    // Header counts and signature, main file, cursors and their distinct
    // databases and sessions, named streams.
    void sbtGetStats(TqxBaseTransaction* aTrans, TqxServerTableStats& aStats);

    // ---- cursors ----

    // aLink (its cursor set) joins the table's cursors; the root counts it.
    void sbtCursorAdd(TqxServerTableCursorLink& aLink);
    // aLink leaves them; nothing when it is not linked.
    void sbtCursorRemove(TqxServerTableCursorLink& aLink);
    // True when neither the table nor a nested one has a cursor. With
    // aRequest each first cursor is asked to close (its OnRequestClose);
    // one still first after that keeps the answer false.
    bool sbtRequestCursorsClose(bool aRequest);
    // A path of child names separated by ":"; "." is the table, ".." its
    // parent; empty is the table itself. 10024 when a step leads nowhere.
    uint32_t GetChild(std::u16string_view aChildName, TqxServerBaseTable*& aTable);

    // On insert: a null record-revision field becomes 0.
    void sbtInitRecRev(uint8_t* aRecord) const;
    // On modify: 10259 when the stored and new revisions differ (null counts
    // 0); else the new record's revision := the stored one + 1.
    uint32_t sbtCheckRecRev(const uint8_t* aOldRecord, uint8_t* aNewRecord) const;
    // The transaction's content locks end here and in every child.
    void sbtEndLockTransaction(TqxBaseTransaction* aTrans);
    // Cached engine state of the transaction rolled back here and below.
    void sbtRollbackEngines(TqxBaseTransaction* aTrans);

    TqxServerRootTable* sbtRoot = nullptr;
    TqxServerBaseTable* sbtParent = nullptr;
    std::vector<TqxServerBaseTable*> sbtChilds;
    // Child name -> child table; sorted, no regard to case, duplicates refused.
    TStringList sbtChildNames;
    std::u16string sbtNameInScope;
    TqxPadlock sbtCursorsPadlock{true};
    TqxServerTableCursorLink* sbtCursorsHead = nullptr;
    TqxServerTableCursorLink* sbtCursorsTail = nullptr;
    std::atomic<int32_t> sbtCursorCount{0};
    TqxTableLockContainer sbtLocks;
    TqxBaseTableDescriptor* sbtTableDescriptor = nullptr;
    TqxFieldsDescriptor* sbtFieldsDescriptor = nullptr;
    // Record buffers of the table: record length + 4 bytes (TqxTableRecordBuffer).
    TqxMemoryPool sbtRecordAllocator;
    bool sbtHasBlobFields = false;
    std::vector<int32_t> sbtBlobFields;
    int32_t sbtAutoIncField = -1;
    int32_t sbtRecRevField = -1;
    std::vector<std::unique_ptr<TqxBlockAccess>> sbtBlockAccess;
    std::unique_ptr<TqxBaseBlobEngine> sbtBlobEngine;
    std::unique_ptr<TqxBaseRecordEngine> sbtRecordEngine;
    std::unique_ptr<TqxBaseAutoIncEngine> sbtAutoIncEngine;
    std::unique_ptr<TqxBaseIndicesEngine> sbtIndicesEngine;
    // The table's full-text indices and their bit arrays; nil without a
    // full-text descriptor.
    std::unique_ptr<TqxBaseFulltextTableEngine> sbtFulltextEngine;
    // The engine's table count was raised for this table.
    bool sbtLockedIncDone = false;

    // The record pool and field numbers from the descriptor.
    void sbtSetupDescriptor();

protected:
    // A root: its folder is the parent object (engine, options, extenders).
    TqxServerBaseTable(TqxExtendableServerObject* aFolder, std::u16string_view aName);

    // The engine's table count down (once), then the cursors still open
    // freed from the tail.
    void PrepareDestroy() override;
    // Raises the engine's table count once.
    void sbtCountIn(TqxServerEngine& aEngine);

    // The sub-engines the descriptor names, without a transaction for an
    // existing table.
    void sbtCreateSubEngines(TqxBaseTransaction* aTrans);
    void sbtFreeEngines();
    void sbtCreateChildren(TqxBaseTransaction* aTrans);
    // One block access per file of the root, under the descriptor's ID.
    void sbtCreateBlockAccess(int32_t aID);

private:
    void InitChildNames();
    // Out of the list and the counts; the root's inactive list untouched.
    void UnlinkCursor(TqxServerTableCursorLink& aLink);
    TqxServerEngine* sbtCountedIn = nullptr;
};

// A record buffer from a table's record pool, given back when it goes. The
// pool is a size: the buffer may outlive the table.
class TqxTableRecordBuffer {
public:
    explicit TqxTableRecordBuffer(const TqxServerBaseTable& aTable);
    ~TqxTableRecordBuffer() { pool_.DisposeDirect(data_); }
    TqxTableRecordBuffer(const TqxTableRecordBuffer&) = delete;
    TqxTableRecordBuffer& operator=(const TqxTableRecordBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    TqxMemoryPool pool_;
    uint8_t* data_;
};

class TqxServerRootTable final : public TqxServerBaseTable, public TqxServerEngineTable {
    QX_CLASS(TqxServerRootTable, TqxServerBaseTable)
public:
    // Joins aFolder's open tables under aName; an empty name makes the
    // unnamed name of TqxServerFolder::sfUnnamedTableName. Made with
    // Create<TqxServerRootTable>.
    TqxServerRootTable(TqxServerFolder* aFolder, std::u16string_view aName, TqxOpenMode aOpenMode,
                       TqxShareMode aShareMode, TqxTableScope aTableScope);
    ~TqxServerRootTable() override;

    TqxServerFolder& Folder() const { return *srtFolder_; }
    const std::u16string& Name() const { return srtName; }
    // The transaction's key of the table's links: folder path, "\", name.
    // The key of this table's links in a transaction: the folder's path and
    // the name, kept while the name stands (every insert and read asks).
    const std::u16string& LinkKey() const { return srtLinkKey_; }
    // Moves with every link key given to any table, never repeating: a key
    // seen with this stamp is still this table's (compared without its text).
    uint64_t LinkKeyStamp() const { return srtLinkKeyStamp_; }
    // Gives the table a new name (and with it a new link key).
    void srtSetName(std::u16string_view aName);

    // ---- files ----

    // Makes the table's files from a copy of aDictionary inside aTrans: each
    // file with its header (the dictionary's signature, the default cipher
    // when passwords are given and the dictionary names none), the
    // dictionary in the stream "DICT", then the sub-engines and children,
    // and aNameText (when given) in the stream "$TableName". aTempStorage
    // and aAttributes go to every file. A failure closes the files and
    // deletes those of a persistent table. aOwn, when given, is aDictionary:
    // the table keeps it instead of a copy (a new result's dictionary, made
    // for the table and not used after).
    uint32_t srtCreateFiles(TqxBaseTransaction* aTrans, const TqxPasswordList& aPasswords,
                            const TqxDataDictionary& aDictionary, bool aForServer,
                            const std::u16string* aNameText = nullptr,
                            TqxBaseTempStorage* aTempStorage = nullptr,
                            TqxFileAttributes aAttributes = 0,
                            std::unique_ptr<TqxServerDataDict> aOwn = nullptr);
    // Opens the table's existing files, reads its dictionary and makes its
    // sub-engines; the table takes the letter case of its file's name on
    // disk, and a file opened read-only makes the open mode omReadOnly. A
    // file in use elsewhere (9221) gives 10024 naming the table; a failure
    // closes what was opened.
    uint32_t srtOpenFiles(TqxBaseTransaction* aTrans, const TqxPasswordList& aPasswords,
                          bool& aIsReadOnly, bool aForServer, TqxFileAttributes aAttributes = 0);
    // Engines, then the files from the last to the first.
    uint32_t srtCloseFiles();
    void srtDeleteFiles();
    // The file aFile's name on disk: folder, name and extension.
    std::u16string srtFileName(int32_t aFile) const;

    // ---- passwords ----

    // The main file's cipher checks aPasswords: 0, qxeTableReadOnly when
    // they allow only reading, or the failure; 0 without a cipher.
    uint32_t srtAuthenticate(const TqxPasswordList& aPasswords);
    // The password the main file's cipher holds; empty without one.
    void GetExtractPassword(std::u16string& aPassword);
    // Every file's cipher takes aNewPassword inside aTrans.
    uint32_t srtChangePassword(TqxBaseTransaction* aTrans, const std::u16string& aNewPassword);
    // Every file's highest block owner := the dictionary's current ID.
    void srtUpdateMaxID();

    // "<Folder>" is the folder; else as a table.
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;
    // Adds "Folder", "ForServer", "TableScope", "OpenMode" and "ShareMode".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

    // A cursor opened on the table or a child: off the engine's inactive
    // list; the last one of a persistent table puts it on.
    void srtCursorAdded();
    void srtCursorRemoved();

    // ---- grant queue (under srtTransLinksPadlock) ----
    TqxGrantDecision srtCanGrant(TqxServerTransactionLevelTableLink& aLink);
    void srtProcessQueue();
    // The text of a refused or waiting link, against aConflict or none.
    void srtSetLockFailureReason(TqxServerTransactionLevelTableLink& aLink,
                                 TqxServerTransactionLevelTableLink* aConflict);
    // For srtIsInactive of an unnamed temporary table nobody can reach any
    // more: every granted link, with the links it converts, is detached at
    // once when none of them is in use by its transaction and nothing is
    // pending; true when no link is left on the table.
    bool srtDetachIdleLinks();
    // Granted non-snapshot links, in order (for the tests and statistics).
    int32_t GrantedCount();
    bool UpgradePending();

    // ---- commit hooks of a transaction holding the exclusive link ----
    void srtBeginCommit();
    void srtEndCommit(TqxBaseTransaction* aTrans);
    void srtUnlockCommit();

    TqxServerEngine& Engine() const;

    // ---- TqxServerEngineTable ----
    bool srtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose, int32_t aExpected) override;
    TqxServerEngineFolder& srtFolder() override;
    void srtFree() override { Free(); }
    uint32_t srtConvertException(std::exception_ptr aException) override;

    TqxTableScope srtTableScope;
    std::u16string srtName;
    TqxOpenMode srtOpenMode;
    TqxShareMode srtShareMode;
    std::atomic<int32_t> srtCursorCount{0};
    TqxPadlock srtCommitPadlock{false};
    TqxInternalReadWritePortal srtContentPortal;
    TqxPadlock srtTransLinksPadlock{true};
    std::atomic<int32_t> srtSnapshotBlockCount{0};
    bool srtForServer = false;
    bool srtFileIsLink = false;
    std::vector<std::unique_ptr<TqxBaseFile>> srtFiles;
    std::unique_ptr<TqxServerDataDict> srtDictionary;
    std::unique_ptr<TqxBaseStreamEngine> srtStreamEngine;

protected:
    void PrepareDestroy() override;

private:
    friend class TqxServerTransactionLevelTableLink;
    using TqxLink = TqxServerTransactionLevelTableLink;

    // The file's name on disk differs from srtName only in letter case:
    // the table takes it, in the folder's list too.
    void TakeNameOnDisk(const TqxBaseFile& aFile);
    void AddToQueue(TqxLink& aLink, TqxLink::TqxQueue aQueue);
    void RemoveFromQueue(TqxLink& aLink);
    void Grant(TqxLink& aLink);
    void Fail(TqxLink& aLink);
    TqxLink*& Head(TqxLink::TqxQueue aQueue);
    TqxLink*& Tail(TqxLink::TqxQueue aQueue);

    TqxServerFolder* srtFolder_;
    std::u16string srtLinkKey_;
    uint64_t srtLinkKeyStamp_ = 0;
    bool srtRegistered = false;
    TqxLink* srtTransLinksPendingUpgrade = nullptr;
    TqxLink* srtTransLinksPendingHead = nullptr;
    TqxLink* srtTransLinksPendingTail = nullptr;
    TqxLink* srtTransLinksGrantedHead = nullptr;
    TqxLink* srtTransLinksGrantedTail = nullptr;
    TqxLink* srtTransLinksSnapshotGrantedHead = nullptr;
    TqxLink* srtTransLinksSnapshotGrantedTail = nullptr;
};

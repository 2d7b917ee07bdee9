// The cursor on one open table: a position in the current index (an index
// path) or, without index, in storage order; key ranges, key searches,
// bookmarks, record numbers and counts, record reads with locks and filters,
// and table locks.
//
// Every read holds the table's shared content lock for its duration:
//
//   no transaction running   the root table's content portal, for reading
//                            (skipped for a cursor opened smExclusive)
//   in a transaction         the transaction's link to the root table,
//                            shared, taken at the innermost level on first
//                            use and kept until the transaction ends
//
// Positions: before the first record, after the last, on a key, or in the
// gap just before or after one; reading the next record from the gap before
// a key returns that key's record, the prior from the gap after it likewise.
// A range end (TqxRangeInfo) limits every walk, search and count.
//
// The asynchronous record count counts synchronously on the calling thread,
// inside the public operation's session lock, and answers a finished task:
// no other thread is given the session in the middle of a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/blobs/qxsrBlobHandlerCaching.h"
#include "engine/server/cursors/qxsrFulltextCursorEngineBase.h"
#include "engine/server/cursors/qxsrRefIntegrityEngineBase.h"
#include "engine/server/cursors/qxsrServerCursor.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/tasks/qxsrServerTask.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"

class TqxBaseIndexEngine;
class TqxIndexDescriptor;
class TqxBaseIndexPath;
class TqxStaticKeyBstarTreeIndexEngine;
class TqxServerDataDict;
class TqxBaseKeyEngine;
class TqxBaseRecordMapperEngine;
class TqxServerDatabase;
class TqxServerGetRecCountTaskInfo;
class TqxServerTableCursor;

// The fields key filters see: the current index's key, whichever index is
// current at the moment of the call.
class TqxKeyFieldsSource final : public IqxFieldsSource {
public:
    explicit TqxKeyFieldsSource(TqxServerTableCursor& aOwner) : kfsOwner(aOwner) {}

    bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const uint8_t* aBuffer,
                           TqxFieldType& aType, int32_t& aSize, bool& aIsNull,
                           const uint8_t*& aData, uint16_t& aCodePage) override;
    TqxVariant GetFieldByIndexAsVariant(const uint8_t* aBuffer, int32_t aField) override;
    bool CanReadBlobs() override;
    int32_t GetFieldFromName(std::u16string_view aName) override;
    int32_t GetFieldCount() override;
    IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) override;
    intptr_t GetSourceReserved() override;
    int32_t GetFirstFieldOffset() override;

private:
    // The key engine's own fields source; 10764 without an index.
    IqxFieldsSource& Source();

    TqxServerTableCursor& kfsOwner;
};

class TqxServerTableCursor : public TqxServerBaseCursor, public IqxBlobCacheSource {
    QX_CLASS(TqxServerTableCursor, TqxServerBaseCursor)
public:
    // On aTable (a root table or a nested one), on the default index (storage
    // order when that cannot be used). A root table open read-only makes the
    // cursor read-only; so do indices stored under another NLS version
    // (12040). Made with Create<TqxServerTableCursor>.
    TqxServerTableCursor(TqxAbstractDatabase* aDatabase, TqxServerBaseTable* aTable,
                         uint32_t aTimeout, TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                         bool aCacheBlobs);
    // A cursor (read-write, exclusive) on a new unnamed temporary table of
    // aDatabase's folder made from aDictionary; a failure raises. The table
    // goes with its last cursor.
    static TqxServerTableCursor* CreateResultSet(TqxServerDatabase* aDatabase, uint32_t aTimeout,
                                                 TqxDataDictionary& aDictionary);
    // As above, the table taking aDictionary as its own instead of a copy.
    static TqxServerTableCursor* CreateResultSet(TqxServerDatabase* aDatabase, uint32_t aTimeout,
                                                 std::unique_ptr<TqxServerDataDict> aDictionary);
    // On an unnamed temporary table only (elsewhere nothing changes): the
    // cursor's changes, and the reads among them, run in a transaction
    // context of the cursor's own, each committed as it ends; the client's
    // transaction neither holds the table's locks nor its blocks, and its
    // commit or rollback leaves the rows as they are. Duplicates and the
    // unnamed tables the cursor opens for itself do the same. 0, or the
    // code of a failure to make the context.
    uint32_t sacUseOwnTransactions() override;
    bool sacIsLastOnResult() const override;
    // No extender, full-text index, reference or BLOB field sees or writes
    // part of an insert: a failing one takes back its record and keys.
    bool sacInsertUndoesItself() const override;
    // Gives back every lock the cursor holds and leaves the table; the last
    // cursor of an unnamed temporary table frees it.
    ~TqxServerTableCursor() override;

    TqxServerBaseTable& Table() const { return *stcTable; }
    TqxShareMode ShareMode() const { return stcShareMode; }
    // The insert guard's record reference: no stored record has it.
    int64_t SelfRefNr() const { return stcSelfRefNr; }
    TqxBaseIndexEngine* IndexEngine() const { return stcIndexEngine; }
    // The table's full-text and referential-integrity engines as this
    // cursor sees them; nullptr when the table has none.
    TqxBaseFulltextCursorEngine* FulltextEngine() const { return stcFulltextEngine.get(); }
    TqxBaseRefIntegrityEngine* RefIntEngine() const { return stcRefIntEngine.get(); }
    // The record locks this cursor takes, tests and gives back one at a time
    // are aOwner's (nullptr: its own): a referential-integrity engine's
    // duplicate of its source cursor changes the source's locked record (a
    // row that references itself) instead of waiting for its own session.
    void ShareRecordLocksOf(TqxServerTableCursor* aOwner) { stcRecordLockOwner = aOwner; }
    TqxBaseIndexPath& IndexPath() const { return *stcIndexPath; }
    const TqxRangeInfo& RangeStart() const { return stcRangeStart; }
    const TqxRangeInfo& RangeEnd() const { return stcRangeEnd; }
    // Part of the SQL engine's result cache.
    bool stcSQLCache = false;

    TqxDataDictionary* _Dictionary() override;
    TqxBaseTableDescriptor* TableDescriptor() override;
    std::u16string acGetFullName() const override;
    std::u16string sbcGetRootName() const override;
    // The server table the cursor reads; nullptr for an unnamed result table.
    TqxExtendableServerObject* sacGetServerTable() const override;
    TqxIndexPathPosition sbcGetPosition() const override;
    std::u16string sbcExtractPassword() override;
    // The table's statistics as the running transaction sees them.
    void sbcGetStats(TqxServerTableStats& aStats) override;
    void sbcSetOnRequestClose(TNotifyEvent aHandler) override;
    // Only on an unnamed temporary table with this cursor alone (else the
    // base's 12289): 9999 for a field number out of range, 10009 for a name
    // another field has.
    uint32_t sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) override;
    // "<Table>" goes to the table; the rest to the contract cursor.
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;
    // Options inherit from the table first.
    uint32_t esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) override;
    uint32_t esoOptionListParent(TStringList& aList) override;
    // Adds "ShareMode", "IndexPath" (or "IndexEngine") and "Range".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

    // ---- position, index, range ----
    uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                              bool aPosnOnRec) override;
    uint32_t sbcGetIndexID(int32_t& aIndexID) override;
    void sbcSetToBegin() override;
    void sbcSetToEnd() override;
    uint32_t sbcSetToCursor(TqxAbstractCursor* aCursor) override;
    uint32_t sbcGetBookmarkSize(int32_t& aSize) override;
    uint32_t sbcGetBookmark(uint8_t* aBookmark, int32_t aSize) override;
    uint32_t sbcCompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2,
                                 int32_t aSize, int32_t& aCompResult) override;
    uint32_t sbcSetToBookmark(const uint8_t* aBookmark, int32_t aSize) override;
    uint32_t sbcBookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                                  TqxVariant& aVariant) override;
    void sbcRangeReset() override;
    uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                         const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                         int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2,
                         bool aKeyIncl2) override;
    uint32_t sbcSetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                         bool aDirectKey, const uint8_t* aKeyData) override;
    uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                            const uint8_t* aKeyData1, bool aDirectKey2, const uint8_t* aKeyData2,
                            int32_t& aResult) override;
    IqxFieldsSource* sbcGetKeyFieldsSource() override { return &stcKeyFieldsSource; }

    // ---- reading ----
    uint32_t sbcRecordGet(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordGetNext(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordGetPrior(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                const uint8_t* aKeyData, uint8_t* aData, bool aForward,
                                bool aFirstCall) override;
    uint32_t sbcSetToFilter(TqxBaseFilterEngine* aRecordFilter, TqxBaseFilterEngine* aKeyFilter,
                            bool aForward) override;
    void sbcIterate(uint8_t** aData, const TqxKeyIterator& aKeyIterator,
                    const TqxRecordIterator& aRecIterator, bool aBackward, void* aCookie) override;
    bool sbcTakeRecordNumbers(TqxRecordNumbersTaker aTake, void* aTaker, bool aBackward) override;
    uint32_t sbcRecNoGet(int32_t& aRecNo, bool aFlipOrder) override;
    uint32_t sbcRecNoSet(int32_t aRecNo, bool aFlipOrder) override;
    uint32_t sbcGetRecordCount(TqxRecordCountOption aOption, uint32_t& aRecCount,
                               bool aEstimate) override;
    // Counted at once, in the session lock; the task answered is finished.
    uint32_t GetRecordCountExAsync(TqxRecordCountOption aOption,
                                   TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t sbcAutoIncGet() override;
    // 10763 in a snapshot transaction unless the table is temporary on
    // disk; else the inherited check.
    uint32_t sbcCheckTransactionState() override;
    // The cursor's BLOB handler, made on first use (qxCreateBlobHandler);
    // a caching one goes with its cache after a rollback by the client.
    TqxBaseBlobHandler& BlobHandler();
    // The referential-integrity engine hears a change first (with the
    // thread's deadline kept for its cascades), then the extenders.
    uint32_t NotifyExtenders(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override;
    using TqxServerBaseCursor::NotifyExtenders;
    bool esoTellsOf(TqxEngineAction aAction) const override { return Notified(aAction); }

    // ---- locks ----
    uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override;
    // sbcBeginContentLock with the cursor's transaction (sbcTrans) given.
    uint32_t BeginContentLock(TqxServerTransaction* aTrans, bool aExclusive, bool aConditional);
    void sbcEndContentLock() override;
    uint32_t sbcRecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) override;
    uint32_t sbcRecordLockRelease(bool aAllLocks) override;
    TqxLockPresent sbcTableIsLocked(TqxLockType aLockType) override;
    uint32_t sbcTableLockAcquire(TqxLockType aLockType) override;
    uint32_t sbcTableLockRelease(TqxLockType aLockType, bool aAllLocks) override;

    // ---- another cursor ----
    // A cursor on the same table with this one's index, position, range and
    // record filter; read-only when this one is, unless aForceWrite. The
    // SQL engine's step also duplicates a cursor on an unnamed result table
    // (its temporary tables), which the public Duplicate refuses as any
    // exclusive table's.
    uint32_t sbcDuplicate(TqxOpenMode aOpenMode, TqxBaseID& aNewCursorID,
                          bool aForceWrite) override;
    uint32_t Duplicate(TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor) override;
    TqxServerTableCursor* stcDuplicate(TqxOpenMode aOpenMode, bool aForceWrite);
    // aCopy (on the same table) takes this cursor's index, position and range.
    void CopyPositionTo(TqxServerTableCursor& aCopy) const;

    // ---- SQL access ----
    bool sacHasKey(int32_t aIndex, const TqxVariant& aValue) override;
    int64_t sacGetRefNr() override;
    void sacSetRefNr(int64_t aRefNr) override;
    uint32_t sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) override;

    // ---- record changes (qxsrServerTableCursorChanges.cpp) ----
    uint32_t sbcRecordInsert(TqxLockType aLockType, TqxInsertOptions aInsertOptions,
                             uint8_t* aData) override;
    uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) override;
    // The lock taken and the record read once, inside the change.
    uint32_t sacModifyByID(int64_t aRefNr, uint8_t* aData, const TqxRecordMaker& aMake) override;
    uint32_t sbcRecordDelete(const uint8_t* aData) override;
    uint32_t sacDeleteByRefNrs(const uint8_t* aData, const int64_t* aRefNrs, int32_t aCount,
                               int32_t& aTaken, int32_t& aDeleted) override;
    // A run of inserts with its keys gathered: taken when the run is of at
    // least kInsertRunRows records, the table's every index is an empty
    // B*-tree, the cursor has its client's transaction, and nothing else
    // may look at the keys or the records while the run goes on (no
    // full-text index, no referential integrity, no extender, no SQL check,
    // no BLOB field). Each insert then stores its record as before and gives
    // its keys to the bulk builder of the indices; the run's end builds the
    // trees in the client's transaction. A key violation found there is
    // answered as the insert of the first record that meets an earlier
    // record's key would have answered it (same code and text), and leaves
    // the transaction corrupted: only its rollback remains, as the failing
    // statement does anyway.
    static constexpr int64_t kInsertRunRows = 1000;
    bool sacBeginInsertRun(int64_t aRows) override;
    uint32_t sacEndInsertRun() override;
    // A run of deletes and modifies with their index changes held back:
    // taken when the run is of at least kChangeRunRows records, the table
    // has indices and the cursor has its client's transaction. Each delete
    // and modify then holds back the key changes the indices cannot refuse
    // (TqxBaseIndicesEngine::DeleteKeys, UpdateKeys), and the run's end
    // makes them per index in key order, where most go into the leaf the
    // one before changed instead of descending from the root. Anything
    // that reads or changes an index meanwhile makes its held-back changes
    // first. Below a thousand rows the keys of a statement meet few leaves
    // that stay in the processor's cache anyway, and gathering and sorting
    // them saves little.
    static constexpr int64_t kChangeRunRows = 1000;
    bool sacBeginChangeRun(int64_t aRows) override;
    uint32_t sacEndChangeRun(bool aMake) override;
    uint32_t sbcRecordInsertBatch(TStream& aStream) override;
    uint32_t sbcDeleteRecords() override;
    uint32_t sacReplaceRecords(TStream& aStream) override;
    uint32_t sbcAutoIncSet(uint32_t aValue) override;
    uint32_t sbcAutoIncSetDirect(uint32_t aValue) override;

    // ---- BLOBs, streams, copies and index maintenance
    // (qxsrServerTableCursorBlobs.cpp) ----
    uint32_t sbcCopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                            uint32_t aMaxTransSize, bool aCheckValFields) override;
    uint32_t sbcChangePassword(std::u16string_view aNewPassword) override;
    uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
    uint32_t sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                               int64_t& aBlobNr) override;
    uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName,
                               int64_t aTableBlobNr, int64_t& aBlobNr) override;
    uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                              bool aReadOrg) override;
    uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                         TStream& aStream, bool aReadOrg) override;
    uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
    uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                          const void* aData) override;
    bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::u16string& aSrcTableName,
                       int64_t& aSrcTableBlobNr) override;
    uint32_t sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override;
    uint32_t sbcTableStreamGetList(TStringList& aStreams, bool aInternal) override;
    uint32_t sbcTableStreamWrite(std::u16string_view aName, TStream& aStream,
                                 bool aInternal) override;
    uint32_t sbcTableStreamRead(std::u16string_view aName, TStream& aStream,
                                bool aInternal) override;
    uint32_t sbcTableStreamDelete(std::u16string_view aName, bool aInternal) override;
    // A new BLOB of this cursor's table holding the first aMaxLength bytes
    // (-1: all) of BLOB aSourceBlobNr of aSource, in the running transaction
    // (aDestField is not used here). A file BLOB is copied as a file BLOB
    // (-1) or an empty BLOB (0); any other length gives qxeFieldReadOnly.
    uint32_t sbcBlobCopyPrim(TqxServerTableCursor& aSource, int32_t aSourceField,
                             int64_t aMaxLength, int64_t& aNewBlobNr, int32_t aDestField,
                             int64_t aSourceBlobNr);
    // The same into the existing BLOB aDestBlobNr, cut to the length copied.
    uint32_t sbcBlobCopyContentPrim(TqxServerTableCursor& aSource, int32_t aSourceField,
                                    int64_t aMaxLength, int64_t aDestBlobNr, int32_t aDestField,
                                    int64_t aSourceBlobNr);
    // A copy of aIndexDescriptor becomes a new index of the table (its
    // default with aIsNewDefault), filled from the stored records; outside
    // a client's transaction.
    uint32_t stcAddIndex(const TqxIndexDescriptor& aIndexDescriptor, bool aIsNewDefault) override;
    // The index named aName (when given) or numbered aIndexID goes, with
    // its keys; the cursor ends on the default index, or in storage order.
    // Outside a client's transaction.
    uint32_t stcDropIndex(std::u16string_view aName, int32_t aIndexID) override;
    // Index aIndex made again from the stored records, read in storage
    // order, in a level of its own inside the exclusive content lock: its
    // keys go and its bulk builder makes the new tree, so the index changes
    // only when the whole rebuild commits (a refused key is 9729, the level
    // rolled back). aProgress hears the count of records read after each
    // record and once more when the tree is built, before the commit; a
    // non-zero answer stops the rebuild with that code.
    uint32_t stcRebuildIndex(int32_t aIndex, const std::function<uint32_t(uint32_t)>& aProgress);
    // The builder of every index for the running transaction; nullptr and 0
    // without indices.
    uint32_t stcCreateBulkBuilder(std::unique_ptr<TqxBaseBulkBuilder>& aBuilder);
    // The records of a table read in storage order rewritten in the order of
    // aIndexDescriptor's key, through the default sort engine (whose runs
    // are unnamed tables of the cursor's folder); the cursor must be in
    // storage order, outside a client's transaction. The indices whose keys
    // are not record references are made again in the level that rewrites
    // the records: the sort commits whole or not at all.
    uint32_t stcSortRecords(TqxIndexDescriptor& aIndexDescriptor) override;
    // The key engine of aIndexDescriptor added to a copy of the table's
    // dictionary, as the sort engine makes it.
    uint32_t stcCreateRecordKeys(TqxIndexDescriptor& aIndexDescriptor,
                                 std::unique_ptr<IqxRecordKeys>& aKeys) override;
    // Every record of aSource (a cursor on another table of the same
    // database), read in storage order and mapped by aMapper, as a new
    // record of this table, in a level of its own inside the exclusive
    // content lock: each record validated, its keys through the bulk builder
    // of every index, its words into the full-text indices. aProgress hears
    // the count of records read after each record; a non-zero answer stops
    // the copy with that code. The level commits only when every record went
    // in and both tables then hold as many records (else 8962): a copy that
    // stops leaves nothing of itself.
    uint32_t stcRestructureFrom(TqxServerTableCursor& aSource, TqxBaseRecordMapperEngine& aMapper,
                                const std::function<uint32_t(uint32_t)>& aProgress);
    // The rebuild-index task over this cursor (which the task does not own).
    uint32_t stcCreateRebuildIndexTask(int32_t aIndexID, TqxSqlAbstractTaskInfo*& aTask) override;
    // Table recovery's step for one recovered record of this (the damaged)
    // table, read by the record engine's recovery walk: into aTarget with
    // its BLOBs, in a level of aTarget's context; when the record or one
    // of its BLOBs cannot go there, into aFailed instead, with every BLOB
    // that fails left null. True when the record did not reach aTarget;
    // aResult is the last step's code.
    // aFailedOnly: a record already known to be damaged goes straight to
    // aFailed.
    bool stcRecoverRecord(const uint8_t* aRecord, TqxServerTableCursor& aTarget,
                          TqxServerTableCursor& aFailed, uint32_t& aResult,
                          bool aFailedOnly = false);
    // A new unnamed temporary table of aDictionary in the cursor's folder
    // and an exclusive cursor on it, with which the table goes.
    TqxServerTableCursor* stcOpenUnnamedTable(const TqxDataDictionary& aDictionary);

    // ---- IqxBlobCacheSource: the caching handler's private table ----
    std::unique_ptr<TqxBlobCache> CreateBlobCache(const TqxDataDictionary& aDictionary) override;

protected:
    void PrepareDestroy() override;

private:
    friend class TqxKeyFieldsSource;

    // The running transaction as the engines take it (nullptr for none).
    TqxBaseTransaction* Trans() const;
    // Current record into aData through the record engine.
    // Through the record engine, keeping the record's block for the next read.
    void ReadRecord(TqxRefNr aRefNr, uint8_t* aData);
    void ReadRecord(TqxRefNr aRefNr, uint8_t* aData, TqxBaseTransaction* aTrans);
    // Lets go the leaf and the data block kept between reads; with
    // aKeepWritable not a data block a run of changes keeps writable.
    void ReleaseKeptBlocks(bool aKeepWritable = false);
    // Key aKey of the current index copied (direct) or built from a record;
    // 0 or the build's code.
    uint32_t MakeKey(bool aDirectKey, const uint8_t* aKeyData, std::vector<uint8_t>& aKey);
    // Whether a key lies before the range start / after the range end.
    bool BeforeRange(const uint8_t* aKey) const;
    bool AfterRange(const uint8_t* aKey) const;
    // A valid key outside the range moves the path to the beginning or end.
    void ApplyRangeRule();
    // One step of a walk without filters and locks: 0 with the path on the
    // next (prior) key or record, else 8706 (8705) with the path at the end
    // (beginning). aBuffer, when given, receives the record.
    uint32_t Step(bool aForward, uint8_t* aBuffer, TqxBaseTransaction* aTrans);
    uint32_t GetNextOrPrior(bool aForward, TqxLockType aLockType, uint8_t* aData);
    // The record lock on aRefNr, waiting up to the thread's deadline:
    // acquired now (true in aAcquired), already held, or 10241 with reasons.
    uint32_t LockRecord(TqxRefNr aRefNr, bool& aAcquired);
    // Tells of a record read (aData) where anyone hears it (Notified).
    void NotifyRecordGet(TqxLockType aLockType, uint8_t* aData) {
        if (Notified(eaRecordGet))
            NotifyRecordGetToAll(aLockType, aData);
    }
    void NotifyRecordGetToAll(TqxLockType aLockType, uint8_t* aData);
    // Counts by walking, filters as the option says; the position stays.
    uint32_t CountByWalking(TqxRecordCountOption aOption, uint32_t& aCount);
    // Whether a count with aOption walks (the quick count does not tell).
    bool CountWalks(TqxRecordCountOption aOption) const;
    // The key count of the current index, or for rcoTotalRecordCount and
    // without index the record count; the caller holds the content lock.
    uint32_t QuickCount(TqxRecordCountOption aOption) const;
    // A count of aOption on a read-only twin of this cursor on an auxiliary
    // database (not yet started), tied to this cursor; nullptr when it must
    // run here: inside the client's transaction, with a callback filter it
    // keeps, on an unnamed table, or when the twin cannot be had.
    TqxServerGetRecCountTaskInfo* StartableCount(TqxRecordCountOption aOption, uint32_t aTotal);
    // The B*-tree of the current index for record numbers, iteration and
    // estimates; nullptr when the index is another kind.
    TqxStaticKeyBstarTreeIndexEngine* Tree() const;
    // aEngine as a B*-tree, or nullptr when it is another kind.
    static TqxStaticKeyBstarTreeIndexEngine* TreeOf(TqxBaseIndexEngine* aEngine);
    // Locks cleared, out of the table's cursor list.
    void UnlinkFromTable();
    // CreateResultSet in aFolder (a cursor's own unnamed tables live in its
    // table's folder); aOwn, when given, is aDictionary, taken over.
    static TqxServerTableCursor*
    CreateResultSetIn(TqxAbstractDatabase* aDatabase, TqxServerFolder& aFolder, uint32_t aTimeout,
                      const TqxDataDictionary& aDictionary,
                      std::unique_ptr<TqxServerDataDict> aOwn = nullptr);
    // Frees an unnamed temporary table the cursor was the last user of.
    void FreeResultSetTable(TqxServerRootTable* aRoot);

    // ---- record changes (qxsrServerTableCursorChanges.cpp) ----
    // The insert guard, unless the cursor is exclusive: 10245 with the
    // reasons when refused.
    uint32_t AcquireInsertGuard(bool& aAcquired);
    void ReleaseInsertGuard(bool aAcquired);
    // The record lock of a change, waiting: aRefusal with the reasons.
    uint32_t LockForChange(TqxRefNr aRefNr, uint32_t aRefusal, bool& aAcquired);
    // Whether a change that gives its record lock back at its end needs
    // none (TqxTableLockContainer::ChangeNeedsNoRecordLock): never in a
    // level of its own.
    bool ChangeNeedsNoRecordLock();
    // The lock given back after a change: into the running transaction
    // when aIntoTransaction (the table's changes are then its own).
    void ReleaseChangeLock(TqxRefNr aRefNr, bool aIntoTransaction);
    // 0 when aRecord, kept locked, stays visible to the cursor (its key in
    // the range, both filters passed); else 10258 or the key build's code.
    uint32_t CheckStaysVisible(const uint8_t* aRecord);
    // 0 when the path's key passes the key filter and the stored record
    // (read into sbcRecordBuffer) the record filter, else 8709.
    uint32_t ReadStoredForChange();
    // The steps of the changes inside their level and content lock.
    uint32_t InsertInContent(TqxLockType aLockType, TqxInsertOptions aInsertOptions, uint8_t* aData,
                             bool aOwnLevel, uint32_t& aGenerated);
    // A modify of the record the path stands on from its lock on (the
    // refusal of a lock held elsewhere answers aRefusal); with aMake, the
    // new record is made from the stored one within the change.
    uint32_t ModifyUnderLock(uint8_t* aData, bool aReleaseLock, uint32_t aRefusal,
                             const TqxRecordMaker* aMake);
    uint32_t ModifyInContent(uint8_t* aData, bool aReleaseLock, bool aOwnLevel,
                             const TqxRecordMaker* aMake);
    // The stored record (read for the change) copied into aData, the read
    // told to the extenders, aMake's new values and the modify defaults.
    uint32_t MakeFromStored(uint8_t* aData, const TqxRecordMaker& aMake);
    // aTrans: the cursor's transaction (sbcTrans).
    uint32_t DeleteInContent(TqxServerTransaction* aTrans);
    uint32_t InsertBatchInContent(TStream& aStream);
    uint32_t DeleteAllInContent();
    // Whether a delete-all may free the records at once in the record
    // engine (EmptyAllRecords): a result set seen by this cursor alone,
    // through no index, range or filter, with nothing kept beside its
    // records (no index, full text, BLOB, integrity rule or extender).
    bool EmptiesAtOnce();
    // DeleteInContent of a record of a list (sacDeleteByRefNrs) that no
    // filter may refuse and no full-text index holds: the stored record read
    // and freed in one step, then its keys and BLOBs.
    uint32_t TakeInContent(TqxServerTransaction* aTrans);
    // One stored record out: keys, record, notifications, BLOBs; the path
    // stands on it.
    uint32_t DeleteStored(TqxRefNr aRefNr, TqxServerTransaction* aTrans);
    // The BLOB handler's work after the delete of aStored.
    uint32_t BlobsAfterDelete(TqxServerTransaction* aTrans, const uint8_t* aStored);
    // Takes back an insert whose record was added: its keys (when
    // inserted) and the record; false when that failed too.
    bool UndoInsert(TqxRefNr aRefNr, const uint8_t* aRecord, bool aKeysInserted);
    // The before or after notification of a record change; nothing to do
    // (0) where neither a referential-integrity engine nor an extender
    // hears aAction.
    uint32_t NotifyChange(TqxEngineAction aAction, bool aBefore,
                          std::initializer_list<TqxVarRec> aArgs) {
        return Notified(aAction) ? NotifyChangeToAll(aAction, aBefore, aArgs) : 0;
    }
    uint32_t NotifyChangeToAll(TqxEngineAction aAction, bool aBefore,
                               std::initializer_list<TqxVarRec> aArgs);
    // Whether NotifyExtenders of aAction tells anyone.
    bool Notified(TqxEngineAction aAction) const {
        return stcRefIntEngine != nullptr || ExtendersTake(aAction);
    }

    TqxServerBaseTable* stcTable;
    TqxServerTableCursorLink stcLink;
    TqxShareMode stcShareMode;
    int64_t stcSelfRefNr;
    TqxServerTableCursor* stcRecordLockOwner = nullptr;
    TqxAbstractCursor* RecordLockOwner() {
        return stcRecordLockOwner != nullptr ? static_cast<TqxAbstractCursor*>(stcRecordLockOwner)
                                             : this;
    }
    // Client cursors keep BLOB changes back until their record is posted.
    bool stcCacheBlobs;
    // The client rollbacks the BLOB handler has seen: a later one drops it
    // with its cache.
    uint64_t stcBlobHandlerRollbacks = 0;
    // The BLOB handler is the one of a table without BLOB fields.
    bool stcBlobHandlerHoldsNothing = false;
    int32_t stcInUseCount = 0;
    TqxBaseIndexEngine* stcIndexEngine = nullptr;
    // stcIndexEngine when it is a B*-tree (Tree), set with it.
    TqxStaticKeyBstarTreeIndexEngine* stcTree = nullptr;
    std::unique_ptr<TqxBaseIndexPath> stcIndexPath;
    // The run of inserts whose keys are gathered (sacBeginInsertRun).
    struct InsertRun {
        std::unique_ptr<TqxBaseBulkBuilder> builder;
        // The run's stored records in the order of their inserts, each with
        // its keys in the builder.
        std::vector<TqxRefNr> refNrs;
        // A key build failed after some index had taken the record's key:
        // the builder is not used, the keys are built again at the end.
        bool broken = false;
        // Stores the records from the run's second on, keeping the file's
        // header and the block it fills held from one record to the next:
        // between two inserts of a run nothing begins or ends a level, nor
        // writes the file's blocks otherwise, but the taking back of a
        // failed insert, which writes the same images. Let go before the
        // run's end builds the trees.
        std::unique_ptr<TqxBaseRecordEngine::Appender> appender;
    };
    std::unique_ptr<InsertRun> stcInsertRun;
    // Within a run of deletes and modifies (sacBeginChangeRun).
    bool stcChangeRun = false;
    // At the run's first insert, inside the exclusive content lock: the
    // builder when every index is still empty (an index emptied by deletes
    // gives back its empty root first), else the run ends and the inserts
    // write their keys one by one.
    void StartInsertRun(TqxBaseTransaction* aTrans);
    // The key violation the inserts one by one would have met first among
    // the run's records (its code with the text of an insert); 0 when none.
    uint32_t FirstKeyViolation(const InsertRun& aRun);
    // The path an insert, a modify or a delete goes back to when it fails: a
    // copy of stcIndexPath made once and refreshed by each change.
    std::unique_ptr<TqxBaseIndexPath> stcSavedPath;
    // Likewise the path a modify goes back to when the record leaves the
    // cursor's view.
    std::unique_ptr<TqxBaseIndexPath> stcBeforePath;
    // A copy of stcIndexPath in aKept's object when it is one of the current
    // index (aKept is emptied while the copy is in use), else a new one.
    std::unique_ptr<TqxBaseIndexPath> CopyPath(std::unique_ptr<TqxBaseIndexPath>& aKept);
    // Gives aCopy back to aKept for the next change while the index stays.
    void KeepPath(std::unique_ptr<TqxBaseIndexPath>& aKept,
                  std::unique_ptr<TqxBaseIndexPath> aCopy);
    // The data block of the last record read, kept while its file is unchanged.
    TqxBlockPin stcKeptRecordBlock{true};
    std::vector<uint8_t> stcKeyBuffer;
    std::vector<uint8_t> stcRangeStartKey;
    std::vector<uint8_t> stcRangeEndKey;
    TqxRangeInfo stcRangeStart;
    TqxRangeInfo stcRangeEnd;
    TqxTableRecordBuffer stcRecordBuffer;
    TqxKeyFieldsSource stcKeyFieldsSource{*this};
    std::unique_ptr<TqxBaseFulltextCursorEngine> stcFulltextEngine;
    std::unique_ptr<TqxBaseRefIntegrityEngine> stcRefIntEngine;
    // The own-transaction pattern of BLOB writes, streams, the password and
    // the auto-increment value: transaction state, insert guard, a level of
    // its own, the exclusive content lock around aWork; the level commits
    // when aWork answers 0 and rolls back otherwise.
    uint32_t stcOwnTransaction(const std::function<uint32_t()>& aWork);
    // aWork in a level of its own inside the exclusive content lock; the
    // level commits when aWork answers 0 and rolls back otherwise.
    uint32_t stcInOwnLevel(const std::function<uint32_t()>& aWork);
    // A new record stored with its keys, full text and the insert
    // notifications (validated when aValidate and a handler exists).
    // aAppender, when given, stores the record (a batch's).
    uint32_t AddNewRecord(TqxBaseTransaction* aTrans, uint8_t* aData, bool aValidate,
                          TqxBaseRecordEngine::Appender* aAppender = nullptr);
    // aWork inside the shared content lock.
    uint32_t stcInContent(bool aExclusive, const std::function<uint32_t()>& aWork);
    // Every record this cursor sees into aDest's table (sbcCopyRecords);
    // with aMayCommitParts a level holding more than aMaxTransSize blocks
    // commits and the next part starts in a new one (aDestContent tells
    // whether the destination's content lock is held).
    uint32_t CopyAllRecords(TqxServerTableCursor& aDest, TqxBlobCopyMode aBlobCopyMode,
                            uint32_t aMaxTransSize, bool aCheckValFields, bool aMayCommitParts,
                            bool& aDestContent);
    // aRecord with copies of its BLOBs inserted through aInto with
    // aInsertOptions; a BLOB that cannot be copied, and every one after it,
    // is left null and sets aBlobFailed.
    uint32_t RecoverInto(const uint8_t* aRecord, TqxServerTableCursor& aInto,
                         TqxInsertOptions aInsertOptions, bool& aBlobFailed);
    // Every index whose keys are not record references emptied and filled
    // again from the stored records, in the running level.
    uint32_t RebuildKeyIndices();
    // New indices' keys from every stored record, through their builder;
    // aProgress (when given) as for stcRebuildIndex.
    uint32_t FillIndex(std::unique_ptr<TqxBaseBulkBuilder> aBuilder,
                       const std::function<uint32_t(uint32_t)>& aProgress = nullptr);
    // After a drop was rolled back: the descriptor's index back at aIndex
    // (from aBefore, for a root table) and the indices engine reopened.
    void RestoreDroppedIndex(const TqxDataDictionary& aBefore, int32_t aIndex, int32_t aDefault);
    // The folder's databases learn that the table's dictionary changed.
    void TableStructureChanged();
    // Whether the table is an unnamed temporary one (no other cursor sees it).
    bool stcIsUnnamedTemporary() const;
    // The link handler of the cursor's database; nullptr when it has none.
    TqxBaseBlobLinkHandler* stcBlobLinkHandler() const;

    // Made on first use (BlobHandler).
    std::unique_ptr<TqxBaseBlobHandler, TqxServerObjectFree> stcBlobHandler;
    // The content locks held, nested; only the outermost may take the
    // root's portal, which it did when stcPortalTaken.
    uint32_t stcContentLocks = 0;
    bool stcPortalTaken = false;
    // The thread's entry of the portal while the outermost content lock
    // holds it (only the outermost takes it).
    TqxThreadState* stcPortalEntry = nullptr;
    // The record the last locked read handed out, as it read it, with its
    // data file's change count from before the read: the change that
    // follows takes the stored record from here while no block of the file
    // has changed since, instead of reading it again.
    struct KeptRead {
        TqxRefNr refNr = 0;
        const void* trans = nullptr;
        uint64_t changes = 0;
        bool valid = false;
        std::vector<uint8_t> record;
    } stcKeptRead;
    // The record lock the last locked read was granted (new or held
    // before), by its owner and the container's stamp from before the ask:
    // the change of that record that follows finds it still held while the
    // stamp has not moved, without asking again.
    struct ReadLock {
        TqxRefNr refNr = 0;
        const void* owner = nullptr;
        uint64_t stamp = 0;
        bool valid = false;
    } stcReadLock;
    // The last true answer of ChangeNeedsNoRecordLock.
    TqxTableLockContainer::TNoLockKnown stcNoLockKnown;
    // The link last found for the table in a transaction, under the links'
    // stamp and the key it was found by: every record change asks for it.
    struct LinkFound {
        const void* trans = nullptr;
        uint64_t stamp = 0;
        uint64_t keyStamp = 0;
        TqxServerTransLink* link = nullptr;
    } stcLinkFound;
};

// A background task that is over before it is handed out: a count known at
// once. Its status holds the count as records read and as total.
class TqxServerDoNothingTaskInfo : public TqxServerTaskInfo {
    QX_CLASS(TqxServerDoNothingTaskInfo, TqxServerTaskInfo)
public:
    TqxServerDoNothingTaskInfo(TqxAbstractSession* aSession, uint32_t aCount);
    // Nothing is left to stop: the count stays as it is.
    uint32_t Cancel() override { return 0; }
};

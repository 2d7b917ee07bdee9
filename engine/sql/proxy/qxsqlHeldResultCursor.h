// The client's cursor on a SELECT's small result (up to a key range of a
// thousand rows or so), read from memory:
// the run's rows stay in the batch they were posted into, and the result
// table (the SELECT's own, kept for its next run) is neither emptied nor
// refilled, nor a cursor duplicated on it, for a client that only reads
// them.
//
// In memory the cursor answers what a client reading the rows in order
// asks: moves to either end, the next, previous and current record without
// a lock, the record count, the layout (dictionary, descriptor, record
// buffers, fields) and the read-only mark. Every other operation
// (bookmarks, record numbers, indices, ranges, filters, changes, locks,
// BLOBs, batches, duplicates, counts by task...) first gives the cursor a
// table of its own: the SELECT's cursor on the result table becomes this
// cursor's, is filled with the rows in one change and put where this
// cursor stands, and from then on every operation is that cursor's, as on a
// result handed to the client as a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/threads/qxllLeafLock.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"

class TqxMemoryStream;

// What the SELECT that kept a result table and the client cursor reading
// that run's rows from memory share, under Lock (held for a few stores and
// moves at a time, three times at every run of a point SELECT).
struct TqxSqlHeldResultLink {
    TqxLeafLock Lock;
    // The result table's cursor: the SELECT's while it keeps the table for
    // its next run, the client cursor's (Owned) once that cursor needs a
    // table or the SELECT lets the table go while the client still reads.
    TqxSqlAbstractCursor* Table = nullptr;
    bool Owned = false;
    // The client cursor is gone or going (with Table when it owned it).
    bool Released = false;
    // The rows' stream the client cursor has let go, read: the SELECT's
    // next run writes its rows into its memory.
    std::unique_ptr<TqxMemoryStream> Spare;
};

class TqxSqlHeldResultCursor : public TqxSqlAbstractCursor {
    QX_CLASS(TqxSqlHeldResultCursor, TqxSqlAbstractCursor)
public:
    // The rows of aRows (a batch-append stream: count at offset 4, then
    // per record its length and the record, each aLink->Table's record
    // length) over the layout of aLink->Table, on its database; before the
    // first row.
    TqxSqlHeldResultCursor(std::shared_ptr<TqxSqlHeldResultLink> aLink,
                           std::unique_ptr<TqxMemoryStream> aRows);
    ~TqxSqlHeldResultCursor() override;
    // The result table's cursor, when this cursor has it, goes first: a
    // database that goes frees its cursors in their order, that one too.
    void PrepareDestroy() override;

    // Whether the cursor still reads from memory.
    bool ReadsFromMemory() const { return fTable == nullptr; }

    void SetTimeout(uint32_t aTimeout) override;
    uint32_t OptionClear(std::u16string_view aName) override;
    uint32_t OptionSet(std::u16string_view aName, std::u16string_view aValue) override;
    uint32_t OptionGet(std::u16string_view aName, std::u16string& aValue) override;
    uint32_t OptionGetEffective(std::u16string_view aName, std::u16string& aValue) override;
    uint32_t OptionList(TStringList& aList) override;
    uint32_t OptionListEffective(TStringList& aList) override;

    // ---- served from memory while the rows are held ----
    TqxDataDictionary* _Dictionary() override;
    TqxBaseTableDescriptor* TableDescriptor() override;
    std::u16string acGetFullName() const override;
    void acGetFieldAsVariant(const uint8_t* aRecord, int32_t aField, TqxVariant& aValue) override;
    void acSetFieldFromVariant(uint8_t* aRecord, int32_t aField, const TqxVariant& aValue) override;
    void RequestNestedTransactions() override;
    uint8_t* RecordBufferAlloc() override;
    void RecordBufferFree(uint8_t* aRecord) override;
    void RecordBufferClear(uint8_t* aRecord) override;
    uint32_t SetToBegin() override;
    uint32_t SetToEnd() override;
    uint32_t RecordGet(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordGetNext(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordGetPrior(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordGetStep(bool aForward, TqxLockType aLockType, uint8_t* aData,
                           uint8_t* aBookmark, int32_t aSize, uint32_t& aBookmarkResult) override;
    uint32_t RecNoSupported() override { return 0; }
    uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) override;
    uint32_t GetRecordCountEx(TqxRecordCountOption aOption, uint32_t& aRecCount,
                              bool aEstimate) override;
    void sbcGetStats(TqxServerTableStats& aStats) override;
    TqxExtendableServerObject* sacGetServerTable() const override;
    uint32_t sbcMarkReadonly() override;
    bool sacIsLastOnResult() const override;
    bool sacInsertUndoesItself() const override;
    std::u16string sbcGetRootName() const override;
    TqxIndexPathPosition sbcGetPosition() const override;
    void sbcSetOnRequestClose(TNotifyEvent aHandler) override;
    uint32_t sbcGetIndexID(int32_t& aIndexID) override;
    void sbcSetToBegin() override;
    void sbcSetToEnd() override;
    uint32_t sbcRecordGet(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordGetNext(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordGetPrior(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcGetRecordCount(TqxRecordCountOption aOption, uint32_t& aRecCount,
                               bool aEstimate) override;
    TqxOpenMode sacGetOpenMode() const override;

    // ---- the table's: each gives the cursor its table first ----
    uint32_t SetToCursor(TqxAbstractCursor* aCursor) override;
    uint32_t SetToFilter(TqxBaseFilterDescriptor* aFilter, TqxBaseFilterDescriptor* aKeyFilter, bool aForward) override;
    uint32_t GetBookmark(uint8_t* aBookmark, int32_t aSize) override;
    uint32_t CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2, int32_t aSize, int32_t& aCompResult) override;
    uint32_t SetToBookmark(const uint8_t* aBookmark, int32_t aSize) override;
    uint32_t BookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize, TqxVariant& aVariant) override;
    uint32_t RecNoGet(int32_t& aRecNo, bool aFlipOrder) override;
    uint32_t RecNoSet(int32_t aRecNo, bool aFlipOrder) override;
    uint32_t RecordInsert(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordModify(uint8_t* aData, bool aReleaseLock) override;
    uint32_t RecordDelete(const uint8_t* aData) override;
    uint32_t RecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) override;
    uint32_t RecordLockRelease(bool aAllLocks) override;
    uint32_t AutoIncGet(uint32_t& aValue) override;
    uint32_t AutoIncSet(uint32_t aValue) override;
    uint32_t FilterAddExpression(const TqxCANExpr& aExpression, TqxFilterID& aFilterID) override;
    uint32_t FilterAddCallback(void* aCookie, TqxFilterCallback aCallback, TqxFilterID& aFilterID) override;
    uint32_t FilterAddCustom(const TqxBaseFilterDescriptor& aFilter, TqxFilterID& aFilterID) override;
    uint32_t FilterSetTimeout(uint32_t aTimeout) override;
    uint32_t FilterActivate(TqxFilterID aFilterID) override;
    uint32_t FilterDeactivate(TqxFilterID aFilterID) override;
    uint32_t FilterRemove(TqxFilterID aFilterID) override;
    uint32_t SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
    uint32_t GetIndexID(int32_t& aIndexID) override;
    uint32_t SetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData) override;
    uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData, uint8_t* aData, bool aMatchFirst, bool aFirstCall) override;
    uint32_t RangeReset() override;
    uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2, bool aKeyIncl2) override;
    uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const uint8_t* aKeyData1, bool aDirectKey2, const uint8_t* aKeyData2, int32_t& aResult) override;
    uint32_t KeyFilterAddExpression(const TqxCANExpr& aExpression, TqxKeyFilterID& aKeyFilterID) override;
    uint32_t KeyFilterAddCallback(void* aCookie, TqxFilterCallback aCallback, TqxKeyFilterID& aKeyFilterID) override;
    uint32_t KeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter, TqxKeyFilterID& aKeyFilterID) override;
    uint32_t KeyFilterActivate(TqxKeyFilterID aKeyFilterID) override;
    uint32_t KeyFilterDeactivate(TqxKeyFilterID aKeyFilterID) override;
    uint32_t KeyFilterRemove(TqxKeyFilterID aKeyFilterID) override;
    uint32_t RecordGetBatch(int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions, TStream& aStream, int32_t aMaxRecords, bool aForward) override;
    uint32_t RecordInsertBatch(TStream& aStream) override;
    uint32_t CopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize) override;
    uint32_t CopyRecordsEx(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize, bool aCheckValFields) override;
    uint32_t DeleteRecords() override;
    uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
    uint32_t BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, int64_t& aBlobNr) override;
    uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t BlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream& aStream, bool aReadOrg) override;
    uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aData) override;
    uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
    uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override;
    uint32_t BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override;
    uint32_t TableStreamGetList(TStringList& aStreams) override;
    uint32_t TableStreamWrite(std::u16string_view aName, TStream& aStream) override;
    uint32_t TableStreamRead(std::u16string_view aName, TStream& aStream) override;
    uint32_t TableStreamDelete(std::u16string_view aName) override;
    uint32_t TableIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) override;
    uint32_t TableLockAcquire(TqxLockType aLockType) override;
    uint32_t TableLockRelease(TqxLockType aLockType, bool aAllLocks) override;
    uint32_t Duplicate(TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor) override;
    uint32_t ChangePassword(std::u16string_view aNewPassword) override;
    uint32_t GetRecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t GetRecordCountExAsync(TqxRecordCountOption aOption, TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t sacUseOwnTransactions() override;
    uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
    void sbcRangeReset() override;
    uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2, bool aKeyIncl2) override;
    uint32_t sbcRecordInsertBatch(TStream& aStream) override;
    uint32_t sbcCopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize, bool aCheckValFields) override;
    uint32_t sbcDeleteRecords() override;
    uint32_t sacReplaceRecords(TStream& aStream) override;
    uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName, int64_t aTableBlobNr, int64_t& aBlobNr) override;
    uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override;
    uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream& aStream, bool aReadOrg) override;
    uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
    uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aData) override;
    bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::u16string& aSrcTableName, int64_t& aSrcTableBlobNr) override;
    uint32_t sbcRecordInsert(TqxLockType aLockType, TqxInsertOptions aInsertOptions, uint8_t* aData) override;
    uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) override;
    uint32_t sacModifyByID(int64_t aRefNr, uint8_t* aData, const TqxRecordMaker& aMake) override;
    uint32_t sbcRecordDelete(const uint8_t* aData) override;
    uint32_t sbcRecordLockRelease(bool aAllLocks) override;
    bool sacBeginInsertRun(int64_t aRows) override;
    uint32_t sacEndInsertRun() override;
    bool sacBeginChangeRun(int64_t aRows) override;
    uint32_t sacEndChangeRun(bool aMake) override;
    uint32_t sbcAutoIncGet() override;
    uint32_t sbcChangePassword(std::u16string_view aNewPassword) override;
    std::u16string sbcExtractPassword() override;
    uint32_t sbcDuplicate(TqxOpenMode aOpenMode, TqxBaseID& aNewCursorID, bool aForceWrite) override;
    void sbcIterate(uint8_t** aData, const TqxKeyIterator& aKeyIterator, const TqxRecordIterator& aRecIterator, bool aBackward, void* aCookie) override;
    bool sbcTakeRecordNumbers(TqxRecordNumbersTaker aTake, void* aTaker, bool aBackward) override;
    bool sacHasKey(int32_t aIndex, const TqxVariant& aValue) override;
    int64_t sacGetRefNr() override;
    void sacSetRefNr(int64_t aRefNr) override;
    void sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) override;
    void sacSetDefaultsInsert(uint8_t* aRecordBuffer) override;
    uint32_t sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) override;
    uint32_t stcAddIndex(const TqxIndexDescriptor& aIndexDescriptor, bool aIsNewDefault) override;
    uint32_t stcDropIndex(std::u16string_view aName, int32_t aIndexID) override;
    uint32_t stcSortRecords(TqxIndexDescriptor& aIndexDescriptor) override;
    uint32_t stcCreateRecordKeys(TqxIndexDescriptor& aIndexDescriptor, std::unique_ptr<IqxRecordKeys>& aKeys) override;
    uint32_t stcCreateRebuildIndexTask(int32_t aIndexID, TqxSqlAbstractTaskInfo*& aTask) override;

private:
    // The cursor that answers for the layout: the result table's.
    TqxSqlAbstractCursor* Layout() const { return fTable ? fTable : fLayout; }
    // Gives the cursor its table under the session lock (a public
    // operation's frame): 0 or the failure's code.
    uint32_t Materialize();
    // The same for a direct operation, whose caller holds the lock: the
    // table's cursor, a failure raised.
    TqxSqlAbstractCursor* Direct();
    void MaterializeNow();
    // The link let go, with the result table's cursor when this one has it.
    void ReleaseTable();
    // A step in memory: the record's code as the table's cursor would give
    // it (qxeAtEndOfTable, qxeAtBeginningOfTable).
    uint32_t StepInMemory(bool aForward, uint8_t* aData);
    const uint8_t* Row(int32_t aIndex) const;

    std::shared_ptr<TqxSqlHeldResultLink> fLink;
    // The result table's cursor the layout is read from while the rows are
    // held (the link's; the SELECT hands it over before it lets its table
    // go, so that it lives as long as this cursor).
    TqxSqlAbstractCursor* fLayout;
    std::unique_ptr<TqxMemoryStream> fRows;
    // The layout's fields (the result has no BLOB field).
    TqxFieldsDescriptor* fFields = nullptr;
    int32_t fCount = 0;
    int32_t fRecordLength = 0;
    // -1 before the first row, fCount after the last, else on that row.
    int32_t fPosition = -1;
    bool fReadOnly = false;
    // The result table's cursor once it is this cursor's table (freed with
    // the link's); the code its filling failed with.
    TqxSqlAbstractCursor* fTable = nullptr;
    uint32_t fFailure = 0;
    // ReleaseTable has run.
    bool fLinkReleased = false;
};

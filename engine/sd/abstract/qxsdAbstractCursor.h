// Cursors: a client's handle on the records of one table (or of an SQL
// result): a position in an index order, an optional range and filters, and
// operations that read and change records, BLOBs and table streams, take
// locks and count records.
//
// Two calling disciplines exist side by side:
//   - public operations (TqxAbstractCursor, from SetToBegin on) set the
//     thread's time-out from the cursor's, take the session lock, turn
//     exceptions into their codes and leave the lock with the result; data
//     sets and other outside callers use them;
//   - direct operations (the sbc and sac members of TqxSqlAbstractCursor)
//     set no time-out and take no lock: their callers (SQL statements,
//     mappers, referential integrity, the server's tasks) already hold both.
//
// Record buffers have the table's record layout (qxsdFieldsDescriptor.h);
// field numbers count from 0. Keys given with aDirectKey are whole key images
// of the current index; otherwise the key values come from a record buffer
// holding the key fields. A BLOB field holds its BLOB number, a
// little-endian 64-bit value. Filter handles are the filter engines' ids
// (TqxBaseFilterEngine::FilterID).
//
// The cursor reads and writes fields for filter engines as IqxFieldsAccess,
// BLOB fields included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/keys/qxsdFieldsSource.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TStream;
class TStringList;
class TqxAbstractDatabase;
class TqxAbstractTaskInfo;
class TqxBaseFilterDescriptor;
class TqxBaseTableDescriptor;
class TqxDataDictionary;
class TqxFieldsDescriptor;
class TqxIndexDescriptor;
class TqxSqlAbstractTaskInfo;

// The keys of one index descriptor over a table's records, made apart from
// the table (the table keeps no such index): what an index of that
// descriptor would order by. Keys are KeyLength bytes.
class IqxRecordKeys {
public:
    virtual ~IqxRecordKeys() = default;
    virtual int32_t KeyLength() const = 0;
    // 0: built; 1: the record would not be in the index (a key field's null
    // behaviour leaves it out); anything else an engine error code.
    virtual uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey) const = 0;
    // -1, 0 or 1 as the index orders the two keys; equal keys stand in an
    // index by record reference.
    virtual int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const = 0;
    // -1, 0 or 1 as the index orders two records by their key fields, read
    // from the records (as a sort of records orders them) without a key
    // built; the order is that of their keys.
    virtual int CompareRecords(const uint8_t* aRecord1, const uint8_t* aRecord2) const = 0;
};

class TqxAbstractCursor : public TqxAbstractTimeoutObject, public IqxFieldsAccess {
    QX_CLASS(TqxAbstractCursor, TqxAbstractTimeoutObject)
public:
    // Leaves the database's list; the last cursor of a database that asked
    // for it (CursorAutoFree) frees the database.
    ~TqxAbstractCursor() override;

    TqxAbstractDatabase* Database() const { return acDatabase; }
    TqxAbstractCursor* DatabasePrev() const { return acDatabasePrev; }
    TqxAbstractCursor* DatabaseNext() const { return acDatabaseNext; }
    std::u16string FullName() const { return acGetFullName(); }

    // The cursor is on an SQL result set / on an unnamed temporary table
    // (both set by the SQL engine).
    bool IsResultSet = false;
    bool IsUnnamed = false;

    // The table's dictionary (owned by the table), its descriptor, its full
    // name.
    virtual TqxDataDictionary* _Dictionary() = 0;
    virtual TqxBaseTableDescriptor* TableDescriptor() = 0;
    virtual std::u16string acGetFullName() const = 0;

    // A field of a record as a variant: Null for a null field and for an
    // empty BLOB; a memo as text (from the field's storage code page), a wide
    // memo as text, other BLOBs as a byte array. A failing BLOB call raises
    // EqxBaseException with its code.
    virtual void acGetFieldAsVariant(const uint8_t* aRecord, int32_t aField, TqxVariant& aValue);
    // Sets a field of a record from a variant. Empty, Null, empty text and
    // an empty array delete the field's BLOB and leave the field null; other
    // values replace the BLOB's content (a new BLOB for a null field). A
    // failing BLOB call raises EqxBaseException with its code.
    virtual void acSetFieldFromVariant(uint8_t* aRecord, int32_t aField, const TqxVariant& aValue);
    // Raises qxeCapabilityNotSupported "RequestNestedTransactions is not
    // supported by <class>" with the engine's exception class; the server
    // cursor runs every later write in a nested transaction level instead.
    virtual void RequestNestedTransactions();
    // A record buffer from the engine allocator with every field null (the
    // record length and 4 bytes more); free it with RecordBufferFree.
    virtual uint8_t* RecordBufferAlloc();
    virtual void RecordBufferFree(uint8_t* aRecord);
    // Every field null; nothing for nullptr.
    virtual void RecordBufferClear(uint8_t* aRecord);

    // ---- Position ----
    // Before the first / after the last record of the current index and range.
    virtual uint32_t SetToBegin() = 0;
    // On the record another cursor on the same table stands on.
    virtual uint32_t SetToCursor(TqxAbstractCursor* aCursor) = 0;
    virtual uint32_t SetToEnd() = 0;
    // On the next (previous) record passing these one-off filters.
    virtual uint32_t SetToFilter(TqxBaseFilterDescriptor* aFilter,
                                 TqxBaseFilterDescriptor* aKeyFilter, bool aForward) = 0;
    // The current record's bookmark into the caller's aSize bytes.
    virtual uint32_t GetBookmark(uint8_t* aBookmark, int32_t aSize) = 0;
    // -1, 0 or 1: the order of two bookmarks in the current index.
    virtual uint32_t CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2,
                                      int32_t aSize, int32_t& aCompResult) = 0;
    virtual uint32_t SetToBookmark(const uint8_t* aBookmark, int32_t aSize) = 0;
    // Null at the beginning or end, the record reference without an index,
    // else the key values of the current index.
    virtual uint32_t BookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                                       TqxVariant& aVariant) = 0;
    // 0 when record numbers can be used.
    virtual uint32_t RecNoSupported() = 0;
    // The current record's number in index order (from the end when
    // aFlipOrder).
    virtual uint32_t RecNoGet(int32_t& aRecNo, bool aFlipOrder) = 0;
    virtual uint32_t RecNoSet(int32_t aRecNo, bool aFlipOrder) = 0;

    // ---- Records ----
    // Reads the current record into aData (nullptr: only locks or checks).
    virtual uint32_t RecordGet(TqxLockType aLockType, uint8_t* aData) = 0;
    virtual uint32_t RecordGetNext(TqxLockType aLockType, uint8_t* aData) = 0;
    virtual uint32_t RecordGetPrior(TqxLockType aLockType, uint8_t* aData) = 0;
    // RecordGetNext (aForward) or RecordGetPrior and, when it answers 0,
    // GetBookmark of the record reached into aBookmark (aSize bytes), whose
    // code goes to aBookmarkResult (0 when no bookmark was asked for). Answers
    // the read's code. Here the two calls; a server cursor makes both in one
    // frame of its session lock.
    virtual uint32_t RecordGetStep(bool aForward, TqxLockType aLockType, uint8_t* aData,
                                   uint8_t* aBookmark, int32_t aSize, uint32_t& aBookmarkResult);
    // Inserts the record (defaults, auto-increment and validation as the
    // cursor's insert options say) and stands on it.
    virtual uint32_t RecordInsert(TqxLockType aLockType, uint8_t* aData) = 0;
    // Replaces the current record; aReleaseLock drops its lock afterwards.
    virtual uint32_t RecordModify(uint8_t* aData, bool aReleaseLock) = 0;
    // Deletes the current record (aData is the caller's copy of it).
    virtual uint32_t RecordDelete(const uint8_t* aData) = 0;
    virtual uint32_t RecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) = 0;
    // The current record's lock, or every record lock of the cursor.
    virtual uint32_t RecordLockRelease(bool aAllLocks) = 0;
    virtual uint32_t AutoIncGet(uint32_t& aValue) = 0;
    virtual uint32_t AutoIncSet(uint32_t aValue) = 0;

    // ---- Record filters ----
    // A simple-expression filter of the CANExpr block (text in the default
    // code page) through FilterAddCustom.
    virtual uint32_t FilterAddExpression(const TqxCANExpr& aExpression, TqxFilterID& aFilterID);
    // A callback filter through FilterAddCustom.
    virtual uint32_t FilterAddCallback(void* aCookie, TqxFilterCallback aCallback,
                                       TqxFilterID& aFilterID);
    // A filter made from the descriptor (the descriptor stays the caller's).
    virtual uint32_t FilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                     TqxFilterID& aFilterID) = 0;
    // The time-out of filtered navigation in ms (0: none); 500 at first.
    virtual uint32_t FilterSetTimeout(uint32_t aTimeout) = 0;
    virtual uint32_t FilterActivate(TqxFilterID aFilterID) = 0;
    virtual uint32_t FilterDeactivate(TqxFilterID aFilterID) = 0;
    virtual uint32_t FilterRemove(TqxFilterID aFilterID) = 0;

    // ---- Indices, keys and ranges ----
    // By name, or by number when the name is empty; aPosnOnRec stays on the
    // current record.
    virtual uint32_t SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                                   bool aPosnOnRec) = 0;
    virtual uint32_t GetIndexID(int32_t& aIndexID) = 0;
    virtual uint32_t SetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount,
                              int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData) = 0;
    virtual uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                     const uint8_t* aKeyData, uint8_t* aData, bool aMatchFirst,
                                     bool aFirstCall) = 0;
    virtual uint32_t RangeReset() = 0;
    // The keys between start and end, each end included or not.
    virtual uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                              const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                              int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2,
                              bool aKeyIncl2) = 0;
    virtual uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                                 const uint8_t* aKeyData1, bool aDirectKey2,
                                 const uint8_t* aKeyData2, int32_t& aResult) = 0;

    // ---- Key filters: tested on the keys of the current index ----
    virtual uint32_t KeyFilterAddExpression(const TqxCANExpr& aExpression,
                                            TqxKeyFilterID& aKeyFilterID);
    virtual uint32_t KeyFilterAddCallback(void* aCookie, TqxFilterCallback aCallback,
                                          TqxKeyFilterID& aKeyFilterID);
    virtual uint32_t KeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                        TqxKeyFilterID& aKeyFilterID) = 0;
    virtual uint32_t KeyFilterActivate(TqxKeyFilterID aKeyFilterID) = 0;
    virtual uint32_t KeyFilterDeactivate(TqxKeyFilterID aKeyFilterID) = 0;
    virtual uint32_t KeyFilterRemove(TqxKeyFilterID aKeyFilterID) = 0;

    // ---- Many records at once ----
    // Up to aMaxRecords records in the block-read format, stopping when the
    // stream reaches aCutoffSize bytes.
    virtual uint32_t RecordGetBatch(int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions,
                                    TStream& aStream, int32_t aMaxRecords, bool aForward) = 0;
    // Inserts the records of a batch-append stream.
    virtual uint32_t RecordInsertBatch(TStream& aStream) = 0;
    // Every record this cursor sees into aDestCursor (qxeDifferentSessions
    // for another session, qxeSameTableCursors for the same table); with
    // aMaxTransSize above 0 a new transaction level is started whenever the
    // destination's holds more modified blocks.
    virtual uint32_t CopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                                 uint32_t aMaxTransSize) = 0;
    virtual uint32_t CopyRecordsEx(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                                   uint32_t aMaxTransSize, bool aCheckValFields) = 0;
    // Every record of the current range.
    virtual uint32_t DeleteRecords() = 0;

    // ---- BLOBs ----
    virtual uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) = 0;
    virtual uint32_t BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                    int64_t& aBlobNr) = 0;
    virtual uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) = 0;
    // Releases a BLOB no stored record references; qxeBlobModified tells the
    // caller to drop it from its buffer.
    virtual uint32_t BlobFree(int32_t aFieldNo, int64_t aBlobNr) = 0;
    // Appends up to aLen bytes from aOffset to the stream; aReadOrg reads the
    // committed content.
    virtual uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                              TStream& aStream, bool aReadOrg) = 0;
    virtual uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                               const void* aData) = 0;
    virtual uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) = 0;
    virtual uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                                   bool aReadOrg) = 0;
    virtual uint32_t BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) = 0;

    // ---- Named streams of the table ----
    virtual uint32_t TableStreamGetList(TStringList& aStreams) = 0;
    virtual uint32_t TableStreamWrite(std::u16string_view aName, TStream& aStream) = 0;
    virtual uint32_t TableStreamRead(std::u16string_view aName, TStream& aStream) = 0;
    virtual uint32_t TableStreamDelete(std::u16string_view aName) = 0;

    // ---- Table locks, copies, passwords, counts ----
    virtual uint32_t TableIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) = 0;
    virtual uint32_t TableLockAcquire(TqxLockType aLockType) = 0;
    virtual uint32_t TableLockRelease(TqxLockType aLockType, bool aAllLocks) = 0;
    // A second cursor on the same table.
    virtual uint32_t Duplicate(TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor) = 0;
    // Re-enciphers the table.
    virtual uint32_t ChangePassword(std::u16string_view aNewPassword) = 0;
    // aEstimate allows an estimate.
    virtual uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) = 0;
    virtual uint32_t GetRecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo) = 0;
    virtual uint32_t GetRecordCountEx(TqxRecordCountOption aOption, uint32_t& aRecCount,
                                      bool aEstimate) = 0;
    virtual uint32_t GetRecordCountExAsync(TqxRecordCountOption aOption,
                                           TqxAbstractTaskInfo*& aTaskInfo) = 0;

    // ---- IqxFieldsAccess over the table's fields ----
    bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const uint8_t* aRecord,
                           TqxFieldType& aType, int32_t& aSize, bool& aIsNull,
                           const uint8_t*& aData, uint16_t& aCodePage) override;
    TqxVariant GetFieldByIndexAsVariant(const uint8_t* aRecord, int32_t aField) override;
    // BLOB fields can be read through a cursor.
    bool CanReadBlobs() override { return true; }
    int32_t GetFieldFromName(std::u16string_view aName) override;
    int32_t GetFieldCount() override;
    IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) override;
    intptr_t GetSourceReserved() override { return 0; }
    int32_t GetFirstFieldOffset() override { return 0; }
    void SetFieldFromVariant(uint8_t* aRecord, int32_t aField, const TqxVariant& aValue) override {
        acSetFieldFromVariant(aRecord, aField, aValue);
    }

    // Answers "<Cursor>" (itself) and "<Database>" (its database).
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;
    // Adds "Database".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    // Shares the session lock and joins the database's cursor list; its
    // options inherit from the database.
    TqxAbstractCursor(TqxAbstractDatabase* aDatabase, uint32_t aTimeout);
    TqxCountedObject asoCountedAs() const override { return coCursor; }
    // The table's fields.
    TqxFieldsDescriptor& acFields();

private:
    // A simple-expression filter of aExpression (the default code page), or
    // else a callback filter, added through (Key)FilterAddCustom.
    uint32_t acAddFilter(bool aKeyFilter, const TqxCANExpr* aExpression, void* aCookie,
                         TqxFilterCallback aCallback, uint32_t& aFilterID);

    friend class TqxAbstractDatabase;

    TqxAbstractDatabase* acDatabase;
    TqxAbstractCursor* acDatabasePrev = nullptr;
    TqxAbstractCursor* acDatabaseNext = nullptr;
};

// What a cursor's statistics request reports of its table.
struct TqxServerTableStats {
    // Of file 0 (of the table's own header block for a nested table).
    uint32_t stsUsedBlocks = 0;
    uint32_t stsAvailableBlocks = 0;
    TqxBlockSignature stsHeaderSignature = {};
    std::u16string stsMainFileName;
    // In bytes.
    int64_t stsMainFileSize = 0;
    // The file format version x 10000 the main file records.
    uint32_t stsFileVersion = 0;
    // The cursors open on the table and how many databases and sessions own them.
    uint32_t stsOpenCursors = 0;
    uint32_t stsOpenByDatabases = 0;
    uint32_t stsOpenBySessions = 0;
    uint32_t stsNamedStreamCount = 0;
};

// The cursor the SQL engine and the server's own code work with, with the
// direct operations: no time-out and no lock (the caller holds both).
class TqxSqlAbstractCursor : public TqxAbstractCursor {
    QX_CLASS(TqxSqlAbstractCursor, TqxAbstractCursor)
public:
    // How the SQL engine asks the owner of a result cursor to close it.
    using TNotifyEvent = std::function<void(TqxSqlAbstractCursor& aSender)>;

    const TNotifyEvent& OnRequestClose() const { return sbcOnRequestClose; }
    void SetOnRequestClose(TNotifyEvent aHandler) { sbcSetOnRequestClose(std::move(aHandler)); }
    TqxOpenMode OpenMode() const { return sacGetOpenMode(); }
    std::u16string RootName() const { return sbcGetRootName(); }
    TqxIndexPathPosition Position() const { return sbcGetPosition(); }

    // A cursor that wraps other cursors answers true; false here.
    virtual bool sacIsWrapper() const { return false; }
    // The statistics of the table the cursor reads; cleared here (a cursor
    // on no stored table has none).
    virtual void sbcGetStats(TqxServerTableStats& aStats) { aStats = {}; }
    // The server object of the stored table the cursor reads, which outlives
    // the cursor and is shared by every cursor on that table (extenders of
    // the table attach to it); nullptr here and for result sets.
    virtual TqxExtendableServerObject* sacGetServerTable() const { return nullptr; }
    // Read-only from now on: writes answer qxeTableReadOnly.
    virtual uint32_t sbcMarkReadonly() = 0;
    // For a new result set, before its first write: its changes run in
    // transactions of its own, never in the client's, so that the client's
    // commit or rollback leaves a result already built as it is. 0 here.
    virtual uint32_t sacUseOwnTransactions() { return 0; }
    // True when this cursor is the only one left on an unnamed temporary
    // table: nobody else reads the result it holds. False here.
    virtual bool sacIsLastOnResult() const { return false; }
    // True when an insert through this cursor that fails takes back all it
    // wrote in the client's transaction by itself, so that a caller needs no
    // transaction level of its own around one insert: nothing but the
    // record and its index keys is written. False here.
    virtual bool sacInsertUndoesItself() const { return false; }
    virtual std::u16string sbcGetRootName() const = 0;
    virtual TqxIndexPathPosition sbcGetPosition() const = 0;
    virtual void sbcSetOnRequestClose(TNotifyEvent aHandler) {
        sbcOnRequestClose = std::move(aHandler);
    }
    virtual uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                                      bool aPosnOnRec) = 0;
    virtual uint32_t sbcGetIndexID(int32_t& aIndexID) = 0;
    virtual void sbcRangeReset() = 0;
    virtual uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                                 const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                                 int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2,
                                 bool aKeyIncl2) = 0;
    virtual void sbcSetToBegin() = 0;
    virtual void sbcSetToEnd() = 0;
    virtual uint32_t sbcRecordInsertBatch(TStream& aStream) = 0;
    virtual uint32_t sbcCopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                                    uint32_t aMaxTransSize, bool aCheckValFields) = 0;
    virtual uint32_t sbcDeleteRecords() = 0;
    // Every record the cursor sees goes and the batch's records take their
    // place, as sbcDeleteRecords and then sbcRecordInsertBatch would (a
    // statement's result refilled for its next run); the server's table
    // cursor does both in one change. Those two calls here.
    virtual uint32_t sacReplaceRecords(TStream& aStream) {
        if (const uint32_t code = sbcDeleteRecords())
            return code;
        return sbcRecordInsertBatch(aStream);
    }
    // A BLOB that refers to a BLOB of another table.
    virtual uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName,
                                       int64_t aTableBlobNr, int64_t& aBlobNr) = 0;
    virtual uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                                      bool aReadOrg) = 0;
    virtual uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                 TStream& aStream, bool aReadOrg) = 0;
    virtual uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) = 0;
    virtual uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) = 0;
    virtual uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                  uint32_t aLen, const void* aData) = 0;
    // True for a link BLOB, with its source.
    virtual bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::u16string& aSrcTableName,
                               int64_t& aSrcTableBlobNr) = 0;
    virtual uint32_t sbcRecordGet(TqxLockType aLockType, uint8_t* aData) = 0;
    virtual uint32_t sbcRecordGetNext(TqxLockType aLockType, uint8_t* aData) = 0;
    virtual uint32_t sbcRecordGetPrior(TqxLockType aLockType, uint8_t* aData) = 0;
    // Insert with explicit insert options.
    virtual uint32_t sbcRecordInsert(TqxLockType aLockType, TqxInsertOptions aInsertOptions,
                                     uint8_t* aData) = 0;
    virtual uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) = 0;
    // Gives a record read into aData its new values there; an answer other
    // than 0 ends the change with it, nothing written.
    using TqxRecordMaker = std::function<uint32_t(uint8_t* aData)>;
    // The record aRefNr changed in one step: read under its lock into
    // aData, given its new values by aMake and modified, the lock released
    // after the change (where it fails the lock may stay with the cursor
    // until sbcRecordLockRelease). Answers as the locked read and
    // sbcRecordModify(aData, true) after it would, and is that pair here;
    // the table cursor takes the lock and reads the record once, within
    // the change itself.
    virtual uint32_t sacModifyByID(int64_t aRefNr, uint8_t* aData, const TqxRecordMaker& aMake) {
        sacSetRefNr(aRefNr);
        if (const uint32_t code = sbcRecordGet(qxltWriteLock, aData))
            return code;
        if (const uint32_t code = aMake(aData))
            return code;
        return sbcRecordModify(aData, true);
    }
    virtual uint32_t sbcRecordDelete(const uint8_t* aData) = 0;
    // The records numbered aRefNrs[0] to aRefNrs[aCount - 1] deleted in that
    // order, each as sacSetRefNr and sbcRecordDelete(aData) would; one gone
    // since it was found (qxeRecordDeleted, answered or raised) is passed
    // over. aTaken: the records gone through, the one a failure stopped at
    // not among them; aDeleted: those deleted. Answers 0 or the failure's
    // code. The table cursor makes the checks of each delete once for a
    // stretch of the list where no extender or integrity rule hears one.
    virtual uint32_t sacDeleteByRefNrs(const uint8_t* aData, const int64_t* aRefNrs, int32_t aCount,
                                       int32_t& aTaken, int32_t& aDeleted);
    // The current record's lock, or with aAllLocks every record lock of the
    // cursor, released; a cursor that takes none answers 0.
    virtual uint32_t sbcRecordLockRelease(bool) { return 0; }
    // A run of about aRows inserts through sbcRecordInsert whose keys the
    // cursor may gather and write at the run's end instead of one by one:
    // true when it does. The run's end (sacEndInsertRun, which must follow)
    // writes them and answers what the inserts one by one would have
    // answered first: 0, or the key violation of the first record, in the
    // order of the inserts, whose key an earlier record of the run holds.
    // False and 0 here.
    virtual bool sacBeginInsertRun(int64_t /*aRows*/) { return false; }
    virtual uint32_t sacEndInsertRun() { return 0; }
    // A run of about aRows deletes and modifies through sbcRecordDelete and
    // sbcRecordModify whose index changes the cursor may hold back and make
    // together, in each index's order: true when it does. The run's end
    // (sacEndChangeRun, which must follow) makes them when aMake and
    // answers what that met (a damaged index), else leaves them held back
    // until the indices are next used or the transaction ends (the run
    // failed, and the transaction rolls back). The changes answer as one
    // after another would. False and 0 here.
    virtual bool sacBeginChangeRun(int64_t /*aRows*/) { return false; }
    virtual uint32_t sacEndChangeRun(bool /*aMake*/) { return 0; }
    // The auto-increment value itself.
    virtual uint32_t sbcAutoIncGet() = 0;
    virtual uint32_t sbcGetRecordCount(TqxRecordCountOption aOption, uint32_t& aRecCount,
                                       bool aEstimate) = 0;
    virtual uint32_t sbcChangePassword(std::u16string_view aNewPassword) = 0;
    // The password that reads the table's data; empty when none does.
    virtual std::u16string sbcExtractPassword() { return {}; }
    // A duplicate that may be opened for writing even when this cursor is
    // read-only (aForceWrite); aNewCursorID is its handle.
    virtual uint32_t sbcDuplicate(TqxOpenMode aOpenMode, TqxBaseID& aNewCursorID,
                                  bool aForceWrite) = 0;
    // Calls aKeyIterator for every key of the current index (or aRecIterator
    // for every record) until it says stop; aData is the record buffer used.
    virtual void sbcIterate(uint8_t** aData, const TqxKeyIterator& aKeyIterator,
                            const TqxRecordIterator& aRecIterator, bool aBackward,
                            void* aCookie) = 0;
    // sbcIterate over the current index's range with a key iterator alone,
    // handing the keys' record numbers to aTake(aTaker, ...) a run at a
    // time, no record read. False, with nothing handed, where the cursor
    // does not walk its keys so (no index of keys, a filter set):
    // sbcIterate then.
    virtual bool sbcTakeRecordNumbers(TqxRecordNumbersTaker aTake, void* aTaker,
                                      bool aBackward) {
        (void)aTake;
        (void)aTaker;
        (void)aBackward;
        return false;
    }
    // Whether a record with that value in field aIndex is in the current
    // index.
    virtual bool sacHasKey(int32_t aIndex, const TqxVariant& aValue) = 0;
    // omReadOnly here; the server cursor answers its open mode.
    virtual TqxOpenMode sacGetOpenMode() const { return omReadOnly; }
    // The current record's reference number, and positioning on one.
    virtual int64_t sacGetRefNr() = 0;
    virtual void sacSetRefNr(int64_t aRefNr) = 0;
    // The server default of field aIndex / the insert defaults of every
    // field, into the buffer.
    virtual void sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) = 0;
    virtual void sacSetDefaultsInsert(uint8_t* aRecordBuffer) = 0;
    // Reads the record with that reference number.
    virtual uint32_t sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) = 0;

    // ---- Index maintenance of the cursor's table ----
    // The server's table cursor does the work (outside a client's
    // transaction); here each answers qxeCapabilityNotSupported.
    // A copy of the descriptor becomes a new index filled from the stored
    // records (the default index with aIsNewDefault).
    virtual uint32_t stcAddIndex(const TqxIndexDescriptor& aIndexDescriptor, bool aIsNewDefault);
    // The index named aName (when given) or numbered aIndexID goes.
    virtual uint32_t stcDropIndex(std::u16string_view aName, int32_t aIndexID);
    // The records of a table read in storage order rewritten in the order
    // of the descriptor's key.
    virtual uint32_t stcSortRecords(TqxIndexDescriptor& aIndexDescriptor);
    // The keys aIndexDescriptor would give over this table's records, for
    // ordering records held elsewhere (the table is not changed).
    virtual uint32_t stcCreateRecordKeys(TqxIndexDescriptor& aIndexDescriptor,
                                         std::unique_ptr<IqxRecordKeys>& aKeys);
    // The task that rebuilds index aIndexID through this cursor: the caller
    // runs it on its own thread (Execute), reads its status and frees it.
    virtual uint32_t stcCreateRebuildIndexTask(int32_t aIndexID, TqxSqlAbstractTaskInfo*& aTask);

protected:
    using TqxAbstractCursor::TqxAbstractCursor;

private:
    TNotifyEvent sbcOnRequestClose;
};

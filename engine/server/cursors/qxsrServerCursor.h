// The server's base cursor: what every server cursor has, whatever it reads
// from (a table, or the SQL engine's mapping).
//
// Each public operation of the contract runs the same frame around one
// implementation slot (the sbc and sac members):
//
//   write operation of a read-only cursor  -> its read-only code at once
//   thread deadline from the cursor's time-out (an outer call's stays)
//   session lock             (a refusal is raised, never a code)
//   [shared content lock]    RecNoGet, RecNoSet, AutoIncGet
//   the slot                 exceptions become codes
//   session lock left
//
// The SQL engine and the server's own code call the slots directly: they
// already hold the lock and the deadline.
//
// The cursor also keeps the insert options, the default-value and
// validation handlers, the record and key filters with the filter time-out,
// and the reasons a lock was refused. Filter handles are the filter engines'
// live-object ids.
//
// Batch read (RecordGetBatch), little-endian:
//
//   +0  code that ended the batch (0, 8706 at the end, 15444, 9217 ...)
//   +4  N, the number of complete entries
//   +8  N entries: size S (bytes after it), the record, [bookmark],
//       [per included BLOB in field order: length L, L bytes]
//
// An included BLOB's field holds, instead of its BLOB number, the stream
// position of its length word. A failed read is cut back to just behind its
// entry's size word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/storage/common/qxsrTypes.h"

class TqxBaseFilterEngine;
class TqxDefaultValueHandler;
class TqxFieldsDescriptor;
class TqxServerTransaction;
class TqxServerTransContext;
class TqxValidationsHandler;
struct TqxServerTaskTie;

class TqxServerBaseCursor : public TqxSqlAbstractCursor, public IqxDefaultValueCursor {
    QX_CLASS(TqxServerBaseCursor, TqxSqlAbstractCursor)
public:
    ~TqxServerBaseCursor() override;

    // ---- public operations (the frame above) ----
    uint32_t SetToBegin() override;
    uint32_t SetToCursor(TqxAbstractCursor* aCursor) override;
    uint32_t SetToEnd() override;
    uint32_t SetToFilter(TqxBaseFilterDescriptor* aFilter, TqxBaseFilterDescriptor* aKeyFilter,
                         bool aForward) override;
    uint32_t GetBookmark(uint8_t* aBookmark, int32_t aSize) override;
    uint32_t CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2, int32_t aSize,
                              int32_t& aCompResult) override;
    uint32_t SetToBookmark(const uint8_t* aBookmark, int32_t aSize) override;
    uint32_t BookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                               TqxVariant& aVariant) override;
    // 0 without the lock: record numbers are supported.
    uint32_t RecNoSupported() override { return 0; }
    uint32_t RecNoGet(int32_t& aRecNo, bool aFlipOrder) override;
    uint32_t RecNoSet(int32_t aRecNo, bool aFlipOrder) override;
    uint32_t RecordGet(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordGetNext(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordGetPrior(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordGetStep(bool aForward, TqxLockType aLockType, uint8_t* aData,
                           uint8_t* aBookmark, int32_t aSize, uint32_t& aBookmarkResult) override;
    // Insert, modify and delete test the read-only state in their slots, so
    // that the SQL engine's direct calls are refused too.
    uint32_t RecordInsert(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t RecordModify(uint8_t* aData, bool aReleaseLock) override;
    uint32_t RecordDelete(const uint8_t* aData) override;
    uint32_t RecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) override;
    uint32_t RecordLockRelease(bool aAllLocks) override;
    uint32_t AutoIncGet(uint32_t& aValue) override;
    uint32_t AutoIncSet(uint32_t aValue) override;

    uint32_t FilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                             TqxFilterID& aFilterID) override;
    // Under the session lock only: no deadline.
    uint32_t FilterSetTimeout(uint32_t aTimeout) override;
    uint32_t FilterActivate(TqxFilterID aFilterID) override;
    uint32_t FilterDeactivate(TqxFilterID aFilterID) override;
    // Handle 0 removes every filter.
    uint32_t FilterRemove(TqxFilterID aFilterID) override;

    uint32_t SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                           bool aPosnOnRec) override;
    uint32_t GetIndexID(int32_t& aIndexID) override;
    uint32_t SetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                      bool aDirectKey, const uint8_t* aKeyData) override;
    uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                             const uint8_t* aKeyData, uint8_t* aData, bool aMatchFirst,
                             bool aFirstCall) override;
    uint32_t RangeReset() override;
    // A range that cannot be set leaves none.
    uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                      const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                      int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2,
                      bool aKeyIncl2) override;
    uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                         const uint8_t* aKeyData1, bool aDirectKey2, const uint8_t* aKeyData2,
                         int32_t& aResult) override;
    uint32_t KeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                TqxKeyFilterID& aKeyFilterID) override;
    uint32_t KeyFilterActivate(TqxKeyFilterID aKeyFilterID) override;
    uint32_t KeyFilterDeactivate(TqxKeyFilterID aKeyFilterID) override;
    uint32_t KeyFilterRemove(TqxKeyFilterID aKeyFilterID) override;

    // A maximum below 1 means no limit; the layout is at the top of this
    // file. 0, or 15444 when the filter timed out before any record.
    uint32_t RecordGetBatch(int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions,
                            TStream& aStream, int32_t aMaxRecords, bool aForward) override;
    uint32_t RecordInsertBatch(TStream& aStream) override;
    uint32_t CopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                         uint32_t aMaxTransSize) override;
    uint32_t CopyRecordsEx(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                           uint32_t aMaxTransSize, bool aCheckValFields) override;
    uint32_t DeleteRecords() override;

    uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
    uint32_t BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                            int64_t& aBlobNr) override;
    uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t BlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                      TStream& aStream, bool aReadOrg) override;
    uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                       const void* aData) override;
    uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
    uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                           bool aReadOrg) override;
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
    // The client-filtered count.
    uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) override;
    uint32_t GetRecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t GetRecordCountEx(TqxRecordCountOption aOption, uint32_t& aRecCount,
                              bool aEstimate) override;

    // ---- state of every server cursor ----
    // A field as a variant for filters and the SQL side, without lock or
    // time-out, through the BLOB slots (codes are not raised): a null field,
    // an empty BLOB and a BLOB whose length cannot be read give Null; a read
    // that fails gives an empty memo, or zero bytes where nothing was read.
    void acGetFieldAsVariant(const uint8_t* aRecord, int32_t aField, TqxVariant& aValue) override;
    // Every later write runs in a nested transaction level of its own.
    void RequestNestedTransactions() override { sbcUseNestedTransaction = true; }
    // Every field null, then the client-side insert defaults (so that a new
    // record shows them before it is posted).
    void RecordBufferClear(uint8_t* aRecord) override;
    uint32_t sbcMarkReadonly() override;
    TqxOpenMode sacGetOpenMode() const override { return sbcOpenMode; }
    // The server-side defaults of one field / of every field for an insert.
    void sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) override;
    void sacSetDefaultsInsert(uint8_t* aRecordBuffer) override;

    // "INSERT_OPTIONS_SETDEFAULT", "INSERT_OPTIONS_SETAUTOINC" and
    // "INSERT_OPTIONS_VALIDATE" (no regard to case): "True" (any case) puts
    // the option in, any other value takes it out.
    void esoOptionChanged(std::u16string_view aName, std::u16string_view aValue) override;
    // Adds "OpenMode", "IsReadOnly", "IsWriteOnly", "IsResultSet",
    // "UseNestedTransaction", "Filter", "KeyFilter".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

    // ---- IqxDefaultValueCursor: the session's user ----
    std::u16string GetSessionUserName() override;

    // The slots of the public operations above that this class leaves to
    // the table cursor and the SQL engine's mapping cursor.
    virtual uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) = 0;
    virtual void sbcEndContentLock() = 0;
    virtual uint32_t sbcSetToCursor(TqxAbstractCursor* aCursor) = 0;
    // Positions on the next (previous) record passing both engines (either
    // may be nullptr); the walk asks sbcSetToFilterRecIterator and
    // sbcSetToFilterKeyIterator.
    virtual uint32_t sbcSetToFilter(TqxBaseFilterEngine* aRecordFilter,
                                    TqxBaseFilterEngine* aKeyFilter, bool aForward) = 0;
    virtual uint32_t sbcGetBookmarkSize(int32_t& aSize) = 0;
    virtual uint32_t sbcGetBookmark(uint8_t* aBookmark, int32_t aSize) = 0;
    virtual uint32_t sbcCompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2,
                                         int32_t aSize, int32_t& aCompResult) = 0;
    virtual uint32_t sbcSetToBookmark(const uint8_t* aBookmark, int32_t aSize) = 0;
    virtual uint32_t sbcBookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                                          TqxVariant& aVariant) = 0;
    virtual uint32_t sbcRecNoGet(int32_t& aRecNo, bool aFlipOrder) = 0;
    virtual uint32_t sbcRecNoSet(int32_t aRecNo, bool aFlipOrder) = 0;
    virtual uint32_t sbcRecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) = 0;
    // In a transaction of its own / in the running one without checks.
    virtual uint32_t sbcAutoIncSet(uint32_t aValue) = 0;
    virtual uint32_t sbcAutoIncSetDirect(uint32_t aValue) = 0;
    // The fields key filters see: the keys of the current index, whichever
    // it is at the moment of the call. Owned by the cursor.
    virtual IqxFieldsSource* sbcGetKeyFieldsSource() = 0;
    // Makes the engine on the key fields source and adds it; 0.
    virtual uint32_t sbcKeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                           TqxKeyFilterID& aKeyFilterID);
    virtual uint32_t sbcSetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount,
                                 int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData) = 0;
    virtual uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                        const uint8_t* aKeyData, uint8_t* aData, bool aForward,
                                        bool aFirstCall) = 0;
    virtual uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                                    const uint8_t* aKeyData1, bool aDirectKey2,
                                    const uint8_t* aKeyData2, int32_t& aResult) = 0;
    virtual uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) = 0;
    virtual uint32_t sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                       int64_t& aBlobNr) = 0;
    virtual uint32_t sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) = 0;
    virtual uint32_t sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) = 0;
    // aInternal: the engine's own streams ("$...") may be reached.
    virtual uint32_t sbcTableStreamGetList(TStringList& aStreams, bool aInternal) = 0;
    virtual uint32_t sbcTableStreamWrite(std::u16string_view aName, TStream& aStream,
                                         bool aInternal) = 0;
    virtual uint32_t sbcTableStreamRead(std::u16string_view aName, TStream& aStream,
                                        bool aInternal) = 0;
    virtual uint32_t sbcTableStreamDelete(std::u16string_view aName, bool aInternal) = 0;
    virtual TqxLockPresent sbcTableIsLocked(TqxLockType aLockType) = 0;
    virtual uint32_t sbcTableLockAcquire(TqxLockType aLockType) = 0;
    virtual uint32_t sbcTableLockRelease(TqxLockType aLockType, bool aAllLocks) = 0;
    std::u16string sbcExtractPassword() override = 0;

    // ---- what this class implements for its heirs ----
    void sbcBeginReadOrgOverride() { ++sbcReadOrgOverride; }
    void sbcEndReadOrgOverride() { --sbcReadOrgOverride; }
    bool sbcReadingOrg() const { return sbcReadOrgOverride > 0; }
    void sbcDisableFilterTimeout() { ++sbcFilterTimeoutLock; }
    void sbcEnableFilterTimeout() { --sbcFilterTimeoutLock; }
    // The statistics of what the cursor reads from; cleared here.
    void sbcGetStats(TqxServerTableStats& aStats) override;
    // 0 without a running transaction, else its state check (15443, 10255).
    virtual uint32_t sbcCheckTransactionState();
    // 12289 "sbcRenameField is not supported by <class>" here.
    virtual uint32_t sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName);
    // Asks the owner to close the cursor (the on-request-close event).
    void sbcRequestClose();

    // The filter deadline of a filtered navigation: now + the filter
    // time-out, or the thread's deadline when that is earlier; none for a
    // filter time-out of 0.
    void sbcFilterBeginTimeout();
    // For each record that fails the filters: true with 15444 when the
    // filter deadline has passed (unless disabled), true with 15461 when the
    // thread's has or the session was cancelled; else false.
    bool sbcFilterCheckTimeout(uint32_t& aResult);
    // The walk callbacks of sbcSetToFilter: found (stop here) when there is
    // no record engine or the record passes it; skip when there is a key
    // engine and the key fails it.
    static bool sbcSetToFilterRecIterator(TqxBaseFilterEngine* aRecordFilter,
                                          const uint8_t* aRecord);
    static bool sbcSetToFilterKeyIterator(TqxBaseFilterEngine* aKeyFilter, const uint8_t* aKey);

    // The read-only code, with its specific text left in the thread's
    // last-error slot.
    uint32_t sbcGetReadOnlyResult();
    // Read-only from now on with aCode and, when given, aMessage.
    void sbcSetReadOnly(uint32_t aCode, std::u16string_view aMessage = {});
    // A refused lock: aCode (10254 when the conflict is within the same
    // session) with the refusal reasons after the code's message; the
    // reasons are cleared.
    uint32_t sbcLockFailureResult(uint32_t aCode);

    // The running transaction of the cursor's context, or nullptr.
    TqxServerTransaction* sbcTrans() const;
    // The cursor's own context when it has one, else its database's.
    // Asked several times for every record changed: the context found
    // before is answered here while the database keeps it.
    TqxServerTransContext* sbcTransContext() const {
        if (sbcOwnTransContext != nullptr)
            return sbcOwnTransContext;
        if (sbcFound && Database()->TransContextGeneration() == sbcFoundGeneration)
            return sbcFoundTransContext;
        return FindTransContext();
    }
    // The cursor writes in a context of its own (a result set's).
    bool UsesOwnTransactions() const { return sbcOwnTransContext != nullptr; }

    bool IsReadOnly() const { return sbcIsReadOnly; }
    TqxInsertOptions InsertOptions() const { return sbcInsertOptions; }
    bool UseNestedTransaction() const { return sbcUseNestedTransaction; }
    uint32_t FilterTimeout() const { return sbcFilterTimeout; }
    TqxBaseFilterEngine* Filter() const { return sbcFilter.get(); }
    TqxBaseFilterEngine* KeyFilter() const { return sbcKeyFilter.get(); }
    TqxDefaultValueHandler* DefaultValueHandler() const { return sbcDefaultValueHandler.get(); }
    TqxValidationsHandler* ValidationsHandler() const { return sbcValidationsHandler.get(); }
    TqxLockFailureReason& LockFailureReason() { return sbcLockFailureReason; }

protected:
    // The mapping cursor adds its filter to its inner cursor.
    friend class TqxServerMappingCursor;
    // aFields: the record layout of what the cursor reads (the handlers are
    // built for it).
    TqxServerBaseCursor(TqxAbstractDatabase* aDatabase, TqxOpenMode aOpenMode, uint32_t aTimeout,
                        TqxFieldsDescriptor* aFields);
    // The inherited step; then a dictionary older than version 2 makes the
    // cursor read-only (12040), and the cursor goes before the first record.
    void AfterConstruction() override;
    // Frees the task, the filters and the server handlers, then the
    // inherited step.
    void PrepareDestroy() override;

    // Adds an engine to a filter variable: the first one stands alone, a
    // second one makes a hub of both, later ones join the hub.
    static void sbcAddFilterEngine(std::unique_ptr<TqxBaseFilterEngine>& aFilterVar,
                                   std::unique_ptr<TqxBaseFilterEngine> aEngine);
    uint32_t sbcFilterAddCustomEngine(std::unique_ptr<TqxBaseFilterEngine> aEngine);
    uint32_t sbcKeyFilterAddCustomEngine(std::unique_ptr<TqxBaseFilterEngine> aEngine);
    // 10050 without a key filter, else its DeactivateFilter.
    uint32_t sbcKeyFilterDeactivate(TqxKeyFilterID aKeyFilterID);
    // The filters are taken off and put back (record counts without them).
    std::unique_ptr<TqxBaseFilterEngine> sbcTakeFilter() { return std::move(sbcFilter); }
    std::unique_ptr<TqxBaseFilterEngine> sbcTakeKeyFilter() { return std::move(sbcKeyFilter); }
    void sbcPutFilter(std::unique_ptr<TqxBaseFilterEngine> aFilter) {
        sbcFilter = std::move(aFilter);
    }
    void sbcPutKeyFilter(std::unique_ptr<TqxBaseFilterEngine> aFilter) {
        sbcKeyFilter = std::move(aFilter);
    }

    TqxFieldsDescriptor* sbcFields;
    // A transaction context that only this cursor uses, instead of its
    // database's (the table cursor makes and frees it); nullptr for none.
    TqxServerTransContext* sbcOwnTransContext = nullptr;
    // The database's context as sbcTransContext last found it, and the
    // database's context generation then (asked several times for every
    // record changed; the cursor's database never changes).
    mutable TqxServerTransContext* sbcFoundTransContext = nullptr;
    // sbcTransContext when its database's context is looked up and kept.
    TqxServerTransContext* FindTransContext() const;
    mutable uint64_t sbcFoundGeneration = 0;
    mutable bool sbcFound = false;
    // A work buffer of the record layout (the table cursor allocates it).
    uint8_t* sbcRecordBuffer = nullptr;
    // The last background task this cursor started (its record count),
    // through the tie that either side cuts when it goes first: closing the
    // cursor cancels the task and waits for its work; the task is its
    // client's to free.
    std::shared_ptr<TqxServerTaskTie> sbcTaskInfo;

private:
    // acGetFieldAsVariant of a BLOB field, aDescriptor: out of its line, so
    // that a read of another field sets up nothing of it.
    void BlobFieldAsVariant(const uint8_t* aRecord, int32_t aField,
                            TqxFieldDescriptor& aDescriptor, TqxVariant& aValue);
    // The frame of a write operation: the read-only code at once, else the
    // public frame.
    template <class Work>
    uint32_t RunWrite(Work&& aWork);
    // The public frame with the shared content lock around aWork.
    template <class Work>
    uint32_t RunInContent(Work&& aWork);
    // One batch, into aBatch (a memory stream, or bytes for any other
    // stream); the code that ended it.
    template <class Batch>
    uint32_t ReadBatch(int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions,
                       int32_t aMaxRecords, bool aForward, Batch& aBatch, int32_t& aCount);
    // The included BLOBs of the record at aRecordAt, appended to aBatch;
    // 9217 when one cannot be read whole.
    template <class Batch>
    uint32_t AppendBlobs(Batch& aBatch, size_t aRecordAt, uint32_t& aEntrySize);

    TqxOpenMode sbcOpenMode;
    bool sbcIsReadOnly;
    uint32_t sbcReadOnlyResult;
    std::u16string sbcReadOnlyResultMessage;
    bool sbcUseNestedTransaction = false;
    TqxLockFailureReason sbcLockFailureReason;
    TqxInsertOptions sbcInsertOptions{ioSetDefault, ioSetAutoInc, ioValidate};
    int32_t sbcReadOrgOverride = 0;
    std::unique_ptr<TqxDefaultValueHandler> sbcDefaultValueHandler;
    bool sbcDefaultValueHandlerClientCreated = false;
    std::unique_ptr<TqxDefaultValueHandler> sbcDefaultValueHandlerClient;
    std::unique_ptr<TqxValidationsHandler> sbcValidationsHandler;
    std::unique_ptr<TqxBaseFilterEngine> sbcFilter;
    // In ms; 0 = none.
    uint32_t sbcFilterTimeout = 500;
    // Tick at which the running filtered navigation gives up; 0 = none.
    uint64_t sbcFilterUntil = 0;
    int32_t sbcFilterTimeoutLock = 0;
    std::unique_ptr<TqxBaseFilterEngine> sbcKeyFilter;
};

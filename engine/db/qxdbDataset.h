// The engine's data set: the data-set layer's data set over one engine
// cursor (TqxAbstractCursor), reached through the cursor contract.
//
// It is abstract: the table and query components open the engine cursor
// (OpenAbstractCursor). Field values stay in the engine's record layout
// inside the record buffers and are converted only when a field is read or
// written, through per-field routines chosen once at open
// (TqxBaseVclFieldMapper). Every non-zero answer of the cursor is raised as
// EqxDatabaseError naming the data set (or the field), unless a rule below
// says otherwise.
//
// A record buffer, one fixed-size item of the data set's pool:
//
//   0                 dsOffsetBookmark   dsOffsetCalcFlds     dsOffsetRecInfos   +5
//   | engine record   | bookmark         | calculated fields  | word 0 | flag    |
//
// FlipOrder reverses every direction: the first record is the table's last,
// Next moves backwards, record numbers count from the end and bookmark
// comparisons are negated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbBlobStream.h"
#include "engine/db/qxdbConversion.h"
#include "engine/db/qxdbCursor.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sd/keys/qxsdCANExpr.h"

class TqxAbstractCursor;
class TqxAbstractTaskInfo;
class TqxBaseFilterDescriptor;
class TqxSqlFilterDescriptorClass;
class TqxBaseTableDescriptor;
class TqxDataDictionary;
class TqxDefaultValueHandler;
class TqxFieldsDescriptor;
class TqxValidationsHandler;
class TStringList;

enum TqxDataSetOption : uint8_t {
    dsoOptimisticLocks,
    dsoAddKeyAsVariantField,
    dsoRecNoSupport,
    dsoSetKeyFieldCountForPSSetParams,
    dsoKeepExistingRangeForPSSetParams
};
using TqxDataSetOptions = TqxSet<TqxDataSetOption, 5>;

enum TqxDataSetInternalState : uint8_t { disClosing, disShutdownFromCursor, disIndexInvalid };
using TqxDataSetInternalStates = TqxSet<TqxDataSetInternalState, 3>;

enum TqxFilterType : uint8_t { ftSimple, ftSqlWhere };

// Which of the database's lists of cursor components a data set's cursor
// joins besides dbDataSets.
enum TqxDatasetListKind : uint8_t { dlkDataSet, dlkTable, dlkQuery };

inline constexpr char16_t qxSAllBlobStreamsMustBeFreed[] =
    u"All BLOB streams must be freed before executing this operation";
inline constexpr char16_t qxSDataSetNotInEditingMode[] = u"DataSet not in editing mode";
inline constexpr char16_t qxSNoActiveBuffer[] = u"Could not retrieve the active buffer";
inline constexpr char16_t qxSDataSetInEditingMode[] = u"DataSet in editing mode";
inline constexpr char16_t qxSRecRevRequired[] =
    u"A RecRev field is required for optimistic locking";
inline constexpr char16_t qxSBookmarkFlagInBlockRead[] =
    u"GetBookmarkFlag is not supported in BlockRead mode";
inline constexpr char16_t qxSBookmarkInBlockRead[] =
    u"GetBookmark is not supported in BlockRead mode without specifying gboBookmarks in "
    u"BlockReadOptions";
inline constexpr char16_t qxSBookmarkStrInBlockRead[] =
    u"GetBookmarkStr is not supported in BlockRead mode without specifying gboBookmarks in "
    u"BlockReadOptions";
inline constexpr char16_t qxSKeyAsVariantInBlockRead[] =
    u"KeyAsVariant is not supported in BlockRead mode without specifying gboBookmarks in "
    u"BlockReadOptions";
inline constexpr char16_t qxSBeginBatchAppendNotCalled[] = u"BeginBatchAppend was not called";
inline constexpr char16_t qxSFilterTypeNotSupported[] = u"FilterType not supported";

// The size of a batch's header: the code that ended it and its record count.
inline constexpr int64_t qxBatchHeaderSize = 8;

// Makes the descriptor of an expression filter: the block and the code page
// of its texts.
using TqxSimpleExpressionFilterFactory = std::unique_ptr<TqxBaseFilterDescriptor> (*)(
    const TqxCANExpr& aExpression, std::u16string_view aFilterText, int32_t aCodePage);

class TqxDataset : public TqxBaseDataSet {
    QX_CLASS(TqxDataset, TqxBaseDataSet)
public:
    // (sender, var cancel)
    using TqxServerFilterTimeoutEvent = std::function<void(TqxDataset& aSender, bool& aCancel)>;

    explicit TqxDataset(TqxComponent_BCB* aOwner);
    ~TqxDataset() override;
    void BeforeDestruction() override;
    void Loaded() override;
    void SetName(std::u16string_view aName) override;
    void Notification(TqxComponent_BCB* aComponent, TqxOperation aOperation) override;

    // ---- Properties ----
    bool ActiveRuntime() const { return dsActiveRuntime; }
    void SetActiveRuntime(bool aValue);
    bool ActiveDesigntime() const { return dsActiveDesigntime; }
    void SetActiveDesigntime(bool aValue);
    void SetActive(bool aValue) override;
    TqxBaseSession* Session();
    void SetSession(TqxBaseSession* aValue);
    const std::u16string& AliasName() const { return dsAliasName; }
    void SetAliasName(std::u16string_view aValue);
    // Resolves the alias first.
    TqxDatabase* Database();
    virtual void SetDatabase(TqxDatabase* aValue);
    TqxCursor* CursorComponent() const { return dsCursor.get(); }
    int32_t Timeout() const { return dsTimeout; }
    void SetTimeout(int32_t aValue);
    // Timeout when 0 or more, else the database's, else the session's, else
    // 10000.
    int32_t EffectiveTimeout() const;
    TqxDataSetOptions Options() const { return dsOptions; }
    void SetOptions(TqxDataSetOptions aValue);
    bool FilterResync() const { return dsFilterResync; }
    void SetFilterResync(bool aValue) { dsFilterResync = aValue; }
    TqxFilterType FilterType() const { return dsFilterType; }
    // On an open data set a new type rebuilds the expression filter; a type
    // other than ftSimple and ftSqlWhere is refused there with 12289
    // "FilterType not supported".
    void SetFilterType(TqxFilterType aValue);
    // The filter text, its options and the per-record handler: on an open
    // data set a change replaces the filter the data set set on its cursor
    // (activated while Filtered); with FilterResync the data set then moves
    // to its first record.
    void SetFilterText(std::u16string_view aValue) override;
    void SetFilterOptions(TqxFilterOptions aValue) override;
    void SetOnFilterRecord(TFilterRecordEvent aHandler) override;
    // Only the records that pass the filters are seen while set; with
    // FilterResync setting it (even to its current value) moves to the first
    // record.
    void SetFiltered(bool aValue) override;
    uint32_t FilterTimeout() const { return dsFilterTimeout; }
    void SetFilterTimeout(uint32_t aValue);
    void SetOnServerFilterTimeout(TqxServerFilterTimeoutEvent aHandler) {
        dsOnServerFilterTimeout = std::move(aHandler);
    }
    TqxRecordGetBatchExOptions BlockReadOptions() const { return dsBlockReadOptions; }
    void SetBlockReadOptions(TqxRecordGetBatchExOptions aValue) { dsBlockReadOptions = aValue; }
    // Above 0 the data set reads its records in batches of about that many
    // bytes (RecordGetBatch) and is unidirectional. A size set while closed
    // takes effect when the data set opens; 0 on an open data set returns to
    // record-by-record reading on the same record.
    void SetBlockReadSize(int aValue) override;
    // While reading in blocks there is no window to refill around the
    // cursor's record (Refresh): the block read starts again at the first
    // record.
    void Resync(TqxResyncModes aMode) override;
    int dsBlockReadSizeValue() const { return dsBlockReadSize; }
    bool FlipOrder() const { return dsFlipOrder; }
    void SetFlipOrder(bool aValue);
    // "4.0005 <build>".
    std::u16string Version() const;
    void SetVersion(std::u16string_view) {}
    bool IgnoreDataEvents() const { return dsIgnoreDataEvents; }
    void SetIgnoreDataEvents(bool aValue) { dsIgnoreDataEvents = aValue; }
    TqxDataSetInternalStates InternalState() const { return dsInternalState; }

    TqxAbstractCursor* AbstractCursor() const { return dsAbstractCursor; }
    TqxFieldsDescriptor* FieldsDescriptor() const { return dsFieldsDescriptor; }

    // ---- Batch append ----
    // Inserted records are collected (with their BLOBs) and handed to the
    // cursor in one RecordInsertBatch once more than aCutoffSize bytes are
    // collected, or when the outermost level ends. Levels nest: cancelling a
    // level drops the records posted in it and keeps those of the levels
    // around it.
    void BeginBatchAppend(int32_t aCutoffSize);
    // Post while batch append is on: the new record joins the batch.
    void BatchPost();
    void FlushBatchAppend();
    void EndBatchAppend();
    void CancelBatchAppend();
    bool InBatchAppend() const { return dsBatchAppend > 0; }
    int dsBatchAppendLevel() const { return dsBatchAppend; }
    // The batch BLOB buffer of a field (from 0), created on first use.
    TqxMemoryStream& dsBatchAppendBlob(uint32_t aFieldNo);

    // ---- Operations ----
    void Post() override;
    TqxBookmark GetBookmark() override;
    std::string BookmarkStr() override;
    bool Locate(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                TqxLocateOptions aOptions) override;
    TqxVariant Lookup(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                      std::u16string_view aResultFields) override;
    void PostAndEdit();
    TqxVariant KeyAsVariant();
    int CompareBookmarks(const TqxBookmark& aBookmark1, const TqxBookmark& aBookmark2) override;
    bool BookmarkValid(const TqxBookmark& aBookmark) override;
    bool IsSequenced() override;
    TqxBlobStreamPtr CreateBlobStream(TqxField* aField, TqxBlobStreamMode aMode) override;
    void CloseBlob(TqxField* aField) override;
    // Reads the current record (no lock) into aBuffer, an engine record.
    bool GetCurrentRecord(uint8_t* aBuffer);
    void GotoCurrent(TqxDataset* aDataSet);
    void DeleteRecords();
    void CopyRecords(TqxDataset* aSrcTable, bool aCopyBLOBs, uint32_t aMaxTransSize);
    void CopyRecordsEx(TqxDataset* aSrcTable, bool aCopyBLOBs, uint32_t aMaxTransSize,
                       bool aCheckValFields);
    void RecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo);
    bool Exists() { return Active(); }
    uint32_t GetAutoIncValue();
    void SetAutoIncValue(uint32_t aValue);
    void LockTable(TqxLockType aLockType) { DoTableLock(aLockType, true); }
    void UnlockTable(TqxLockType aLockType) { DoTableLock(aLockType, false); }
    void UnlockTableAll();
    TqxLockPresent IsTableLocked(TqxLockType aLockType);
    TqxLockPresent IsRecordLocked();
    void AddFileBlob(TqxField* aField, const char16_t* aFileName);
    uint32_t AddFileBlobEx(TqxField* aField, const char16_t* aFileName);
    void GetStreamList(TStringList& aStreams);
    void WriteStream(std::u16string_view aName, TStream& aStream);
    void ReadStream(std::u16string_view aName, TStream& aStream);
    uint32_t ReadStreamEx(std::u16string_view aName, TStream& aStream);
    void DeleteStream(std::u16string_view aName);

    // ---- Provider support ----
    // A query of its own on the same database runs aSQL, each "?" (outside
    // quotes and comments) made ":P1", ":P2" and so on, with aParams as its
    // parameters; the result is its RowsAffected. The form with a result set
    // hands the query, opened, to the caller, who owns it (and frees it with
    // TqxComponentDeleter). Defined with the query (qxdbStatementDataSet.cpp).
    int PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams) override;
    int PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams,
                           TqxBaseDataSet*& aResultSet) override;
    using TqxBaseDataSet::PSExecuteStatement;
    std::u16string PSGetQuoteChar() override { return u"\""; }
    void PSStartTransaction() override;
    void PSEndTransaction(bool aCommit) override;
    bool PSInTransaction() override;
    bool PSIsSQLBased() override { return true; }
    bool PSIsSQLSupported() override { return true; }
    std::unique_ptr<EqxUpdateError> PSGetUpdateException(const std::exception& aError,
                                                         const EqxUpdateError* aPrevious) override;
    void PSReset() override;

    // ---- Called by the cursor component ----
    virtual void ShutdownFromCursor();
    virtual void CursorChanging();
    // Links the session's database for the alias when the linked one is not
    // it.
    void ResolveAlias();
    // The list of the database this data set's cursor component joins.
    virtual TqxDatasetListKind dsListKind() const { return dlkDataSet; }
    // Passes the effective time-out to the open engine cursor.
    void TimeoutChanged();

    // ---- Field BLOB helpers on a record buffer (engine codes) ----
    // Never fails: a null field or number 0 reads as 0.
    uint32_t dsGetFieldBlobNr(const uint8_t* aBuffer, uint32_t aFieldNo, int64_t& aBlobNr) const;
    // Asks the engine to delete the BLOBs of the fields cleared in this edit
    // (dsClearedBlobs) with the record's post, as SQL's SET col = NULL does.
    void dsDeleteClearedBlobs();
    // After a post that failed: takes those deletions back, keeping for the
    // next post only the record's stored BLOBs.
    void dsKeepClearedBlobs();
    uint32_t dsSetFieldBlobNr(uint8_t* aBuffer, uint32_t aFieldNo, int64_t aBlobNr) const;
    // Creates the BLOB of a null field.
    uint32_t dsPrepareFieldBlob(uint8_t* aBuffer, uint32_t aFieldNo, int64_t& aBlobNr);
    uint32_t dsTruncateFieldBlob(uint8_t* aBuffer, uint32_t aFieldNo, int64_t aLength);
    // Record buffers for the BLOB streams' refresh.
    uint8_t* dsAllocRecordBuffer() { return AllocRecordBuffer(); }
    void dsFreeRecordBuffer(uint8_t* aBuffer) { FreeRecordBuffer(aBuffer); }
    int dsIgnoreReadOnlyCount() const { return dsIgnoreReadOnly; }
    // A stream comes or goes.
    void dsLinkBlobStream(TqxBaseBlobStream* aStream);
    void dsUnlinkBlobStream(TqxBaseBlobStream* aStream);
    bool dsHasBlobStreams() const { return dsBlobStreamsHead != nullptr; }
    // Raises the data set's error class naming aComponent.
    [[noreturn]] void dsRaise(const TqxComponent_BCB* aComponent, uint32_t aCode) const;
    [[noreturn]] void dsRaise(const TqxComponent_BCB* aComponent, uint32_t aCode,
                              std::u16string_view aText) const;
    void dsCheck(uint32_t aCode) const {
        if (aCode != 0)
            dsRaise(this, aCode);
    }
    TqxRecordBuffer ActiveRecBuf() { return GetActiveRecBuf(); }
    // The block-read batch while block reading (nullptr otherwise).
    TqxMemoryStream* dsBlockReadBatch() const { return dsBlockReadStream.get(); }
    void SendDataEvent(TqxDataEvent aEvent, intptr_t aInfo) { DataEvent(aEvent, aInfo); }

protected:
    // ---- Added operations ----
    virtual void AssignDefaultSessionAndDatabase();
    virtual void InternalPostKeepLock() { InternalPostEx(true); }
    virtual void InternalPostEx(bool aKeepLock);
    // Opens the engine cursor and fills dsAbstractCursor, ds_Dictionary,
    // dsTableDescriptor and dsFieldsDescriptor.
    virtual void OpenAbstractCursor() = 0;
    virtual void ReleaseAbstractCursor();
    virtual void SetupFieldMappers();
    virtual void FreeFieldMappers();
    virtual void UpdateBookmarkSize();
    virtual void SetupRecordBuffers();
    virtual void BindFieldsEx(bool aBinding);
    virtual void UpdateBlobFieldList(bool aBinding);
    virtual void AfterRecordLayout() {}
    virtual void AfterInternalClose() {}
    virtual TqxRecordBuffer GetKeyRecBuf() { return nullptr; }
    // The expression filter and the callback filter that exist.
    virtual void ActivateFilters();
    virtual void DeactivateFilters();
    virtual bool DoServerFilterTimeout();
    // The descriptor classes of the expression and the SQL filters.
    virtual TqxSimpleExpressionFilterFactory GetSimpleExpressionFilterClass();
    virtual const TqxSqlFilterDescriptorClass& GetSqlFilterClass();
    virtual void InvalidateLookupCursor() {}
    // The search behind Locate and Lookup by a one-off filter, from the
    // first record on: the cursor stands on the found record (with aLookup
    // also read into the temporary buffer); false when there is none.
    virtual bool LocateRecord(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                              TqxLocateOptions aOptions, bool aLookup);
    // Locate by LocateRecord, without the before-scroll event: a found record
    // deleted before it is shown is searched for again (at most 100 more
    // times).
    bool dsLocateByFilter(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                          TqxLocateOptions aOptions);
    // Lookup's result fields of the record in the temporary buffer.
    TqxVariant dsLookupResult(std::u16string_view aResultFields);
    // The largest batch entry (record and its batch BLOBs) RecordInsertBatch
    // can take: its size word is 32 bits.
    virtual uint64_t dsBatchEntryLimit() const { return UINT32_MAX; }
    virtual void AdjustFieldDef(TqxFieldDef& aFieldDef, const TqxFieldDescriptor& aDescriptor);
    virtual void DoTableLock(TqxLockType aLockType, bool aAcquire);
    virtual void AfterInternalOpen() {}

    // ---- The layer's steps ----
    TqxRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TqxRecordBuffer& aBuffer) override;
    uint32_t GetRecordSize() override { return uint32_t(dsRecordLength); }
    TqxGetResult GetRecord(TqxRecordBuffer aBuffer, TqxGetMode aGetMode, bool aDoCheck) override;
    void OpenCursor(bool aInfoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return dsAbstractCursor != nullptr; }
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(TqxRecordBuffer aBuffer) override;
    void InternalInitRecord(TqxRecordBuffer aBuffer) override;
    void InternalAddRecord(TqxRecordBuffer aBuffer, bool aAppend) override;
    void InternalPost() override { InternalPostEx(false); }
    void InternalDelete() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalHandleException() override {}
    void InternalInitFieldDefs() override;
    TqxBookmarkFlag GetBookmarkFlag(TqxRecordBuffer aBuffer) override;
    void SetBookmarkFlag(TqxRecordBuffer aBuffer, TqxBookmarkFlag aValue) override;
    void GetBookmarkData(TqxRecordBuffer aBuffer, void* aData) override;
    void SetBookmarkData(TqxRecordBuffer aBuffer, const void* aData) override;
    void GetBookmarkData(TqxRecordBuffer aBuffer, TqxBookmark& aData) override;
    void SetBookmarkData(TqxRecordBuffer aBuffer, const TqxBookmark& aData) override;
    void InternalGotoBookmark(const void* aBookmark) override;
    void InternalGotoBookmark(const TqxBookmark& aBookmark) override;
    const TqxComponent_BCB::ClassRefType* GetFieldClass(TFieldType aType) override;
    void CreateFields() override;
    void BindFields(bool aBinding) override { BindFieldsEx(aBinding); }
    TqxRecordBuffer GetActiveRecBuf() override;
    bool FindRecord(bool aRestart, bool aGoForward) override;
    void BlockReadNext() override;
    void ClearCalcFields(TqxRecordBuffer aBuffer) override;
    int GetRecNo() override;
    void SetRecNoValue(int aValue) override;
    int GetRecordCount() override;
    void DataEvent(TqxDataEvent aEvent, intptr_t aInfo) override;
    void RaiseError(std::u16string_view aText) const override;
    [[noreturn]] void RaiseFieldError(const TqxField& aField,
                                      std::u16string_view aText) const override;
    void DoBeforeCancel() override;
    void DoBeforeClose() override;
    void DoBeforeDelete() override;
    void DoBeforeEdit() override;
    void DoBeforeInsert() override;
    void DoBeforePost() override;
    void DoBeforeRefresh() override;
    void DoBeforeScroll() override;
    void DoAfterScroll() override;
    void DoAfterOpen() override;

public:
    bool GetFieldData(TqxField* aField, void* aBuffer) override;
    // A short-string field straight from the record to UTF-16 where its
    // routine hands the stored bytes over unchanged.
    bool GetFieldText(TqxField* aField, std::u16string& aText, bool& aPresent) override;
    // A data field whose routine copies the engine's bytes unchanged.
    bool GetFieldBytes(TqxField* aField, const uint8_t*& aData) override;
    void SetFieldData(TqxField* aField, const void* aBuffer) override;
    using TqxBaseDataSet::GetFieldData;
    using TqxBaseDataSet::SetFieldData;

protected:
    void CheckNoBlobStreams();
    // Raises a non-zero code naming the data set.
    uint32_t dsFetch(TqxRecordBuffer aBuffer, TqxGetMode aGetMode);

    bool dsActiveRuntime = false;
    bool dsActiveDesigntime = false;
    bool dsDeactivating = false;
    int32_t dsTimeout = -1;
    TqxBaseSession* dsSession = nullptr;
    std::u16string dsAliasName;
    TqxOwnedComponent<TqxCursor> dsCursor;
    TqxAbstractCursor* dsAbstractCursor = nullptr;
    TqxDataDictionary* ds_Dictionary = nullptr;
    TqxBaseTableDescriptor* dsTableDescriptor = nullptr;
    TqxFieldsDescriptor* dsFieldsDescriptor = nullptr;
    std::unique_ptr<TqxDefaultValueHandler> dsDefaultValueHandler;
    std::unique_ptr<TqxValidationsHandler> dsValidationsHandler;
    bool dsRecRevField = false;
    bool dsWriteOnly = false;
    bool dsInternalWriteOnly = false;
    TqxDataSetOptions dsOptions;
    TqxDataSetInternalStates dsInternalState;
    bool dsIgnoreDataEvents = false;
    bool dsFlipOrder = false;
    std::vector<TqxVclMapperMethod> dsMapperOrbelleToVcl;
    std::vector<TqxVclMapperMethod> dsMapperVclToOrbelle;
    std::vector<int32_t> dsMapperFieldOffset;
    // Per field: the bytes its engine-to-layer routine copies unchanged (0
    // when it converts; qxPlainCopySize), for GetFieldBytes.
    std::vector<uint8_t> dsMapperPlainSize;
    std::vector<TqxBaseVclFieldMapper*> dsMappers;
    std::vector<std::unique_ptr<TqxBaseVclFieldMapper>> dsMapperList;
    std::vector<TqxBlobField*> dsBlobFields;
    int dsIgnoreReadOnly = 0;
    bool dsFilterResync = true;
    TqxFilterType dsFilterType = ftSimple;
    TqxFilterID dsExprFilter = 0;
    TqxFilterID dsFuncFilter = 0;
    uint8_t* dsRecordToFilter = nullptr;
    uint32_t dsFilterTimeout = 500;
    TqxServerFilterTimeoutEvent dsOnServerFilterTimeout;
    int32_t dsRecordLength = 0;
    // The current record as a key search has just read it (dsRecordLength
    // bytes): the next read of the current record takes it instead of
    // reading it from the engine a second time. nullptr otherwise.
    const uint8_t* dsCurrentRecordRead = nullptr;
    int32_t dsOffsetBookmark = 0;
    int32_t dsOffsetCalcFlds = 0;
    int32_t dsOffsetRecInfos = 0;
    int32_t dsRecordBufferSize = 0;
    TqxMemoryPool dsRecordBufferPool;
    int dsRecordBufferCount = 0;
    uint8_t* dsOldValuesBuffer = nullptr;
    // The BLOBs (field number from 0, BLOB number) the record being edited
    // held in fields cleared since: deleted with its post (as SQL's SET col
    // = NULL deletes them), forgotten when it is cancelled.
    std::vector<std::pair<int32_t, int64_t>> dsClearedBlobs;
    TqxBaseBlobStream* dsBlobStreamsHead = nullptr;
    TqxBaseBlobStream* dsBlobStreamsTail = nullptr;
    TqxRecordGetBatchExOptions dsBlockReadOptions{gboBlobs, gboBookmarks};
    bool dsInsideScroll = false;
    int dsBlockReadSize = 0;
    std::unique_ptr<TqxMemoryStream> dsBlockReadStream;
    int32_t dsBlockReadCount = 0;
    int32_t dsBlockReadPos = 0;
    bool dsBlockReadEof = false;
    int dsBatchAppend = 0;
    int32_t dsBatchAppendCutoff = 0;
    std::vector<std::unique_ptr<TqxMemoryStream>> dsBatchAppendBlobs;
    std::unique_ptr<TqxMemoryStream> dsBatchAppendData;
    // A freed batch's memory, kept for the next batch: fresh pages cost a
    // fault each.
    std::unique_ptr<TqxMemoryStream> dsBatchAppendSpare;
    std::vector<int64_t> dsBatchAppendStartOffset;
    std::vector<int32_t> dsBatchAppendRecordCount;

private:
    void dsFreeOldValues();
    // Filters.
    void dsChangeFilter(std::u16string_view aText, TqxFilterOptions aOptions,
                        TqxFilterType aType);
    void dsBuildExprFilter();
    void dsBuildFuncFilter();
    static bool dsFilterCallback(void* aCookie, const uint8_t* aBuffer);
    // Reads the next (prior) record into aBuffer, repeating on the filter
    // time-out while OnServerFilterTimeout lets it.
    uint32_t dsReadStep(bool aForward, uint8_t* aBuffer);
    // Block reads.
    void dsRestartBlockRead();
    void dsFetchBlock();
    void dsCheckBlockReadBookmarks(std::u16string_view aText) const;
    // Batch append.
    void dsResetBatchLevels();
    // Empties the batch BLOB buffers (their memory is kept until close).
    void dsFreeBatchBlobs();
    void dsFreeBatch();
};

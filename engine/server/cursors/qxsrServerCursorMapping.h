// The mapping cursor: an inner server cursor seen through another record
// layout (a live SELECT result's: the selected columns, calculated ones and
// hidden copies of the current index's key columns). Records read are
// mapped out of the inner layout, records written are mapped in over the
// inner record (inner fields without a counterpart keep their values), the
// field numbers of BLOB operations are mapped in; the mapping itself is the
// handler's (qxsdMappingHandler.h).
//
// The cursor keeps at most one inner index, one whose key columns all have
// outer counterparts: it becomes the outer index 0, with its own key engine
// and bookmark handler, so that bookmarks of the mapping cursor name index 0
// and are translated to the inner index on the way in. Without such an
// index the inner cursor's negative index number and its own bookmarks
// stand. A filter set on the mapping cursor reaches the inner cursor as a
// filter that maps each inner record out first.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/abstract/qxsdMappingHandler.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/server/cursors/qxsrServerCursor.h"

class TqxBaseKeyEngine;
class TqxBookmarkHandler;
class TqxServerMappingCursor;

QX_DECLARE_EXCEPTION(EqxMappingFilterEngine, EqxBaseException);

// An inner cursor's filter that passes a record when its outer form passes
// the mapping cursor's filter (read at every call).
// Made only by its mapping cursor (no descriptor makes one).
class TqxMappingFilterEngine : public TqxBaseFilterEngine {
public:
    // aFilter: the outer filter, looked up at every call (nullptr: the
    // mapping cursor's own filter).
    TqxMappingFilterEngine(TqxServerMappingCursor* aMappingCursor, IqxFieldsSource* aInnerFields,
                           TqxBaseFilterEngine* const* aFilter);
    ~TqxMappingFilterEngine() override;

    bool Active() const override;
    bool IsEvalLocal() const override;
    bool IsEvalRemote() const override;
    bool MatchesBuffer(const uint8_t* aBuffer) override;
    std::unique_ptr<TqxBaseFilterEngine> Duplicate(IqxFieldsSource* aFieldsSource) const override;
    // Raises EqxMappingFilterEngine 12289 "CreateDescriptor is not supported by ...".
    std::unique_ptr<TqxBaseFilterDescriptor> CreateDescriptor() const override;

private:
    TqxBaseFilterEngine* OuterFilter() const;

    TqxServerMappingCursor* mfMappingCursor;
    TqxBaseFilterEngine* const* mfFilter;
    uint8_t* mfTempRecord = nullptr;
};

class TqxServerMappingCursor : public TqxServerBaseCursor {
    QX_CLASS(TqxServerMappingCursor, TqxServerBaseCursor)
public:
    // Takes over aCursor and aMapper (freed with the mapping cursor).
    TqxServerMappingCursor(TqxServerBaseCursor* aCursor,
                           std::unique_ptr<TqxBaseMappingHandler> aMapper);
    ~TqxServerMappingCursor() override;

    // The routine the server registers (qxSetMappingCursorFactory).
    static TqxSqlAbstractCursor* Make(TqxSqlAbstractCursor* aInner,
                                      std::unique_ptr<TqxBaseMappingHandler> aHandler,
                                      uint32_t& aCode);

    TqxServerBaseCursor* InnerCursor() const { return smcCursor; }
    TqxBaseMappingHandler* MappingHandler() const { return smcMappingHandler.get(); }

    // ---- own answers ----
    TqxDataDictionary* _Dictionary() override;
    TqxBaseTableDescriptor* TableDescriptor() override;
    uint32_t sbcGetIndexID(int32_t& aIndexID) override;
    uint32_t sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) override;
    void sbcRangeReset() override {}
    uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                              bool aPosnOnRec) override;

    // ---- forwarded to the inner cursor ----
    std::u16string acGetFullName() const override;
    std::u16string sbcGetRootName() const override;
    TqxIndexPathPosition sbcGetPosition() const override;
    void sbcSetToBegin() override;
    void sbcSetToEnd() override;
    uint32_t sbcSetToCursor(TqxAbstractCursor* aCursor) override;
    uint32_t sbcGetRecordCount(TqxRecordCountOption aOption, uint32_t& aRecCount,
                               bool aEstimate) override;
    uint32_t sbcRecNoGet(int32_t& aRecNo, bool aFlipOrder) override;
    uint32_t sbcRecNoSet(int32_t aRecNo, bool aFlipOrder) override;
    uint32_t sbcRecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) override;
    uint32_t sbcRecordLockRelease(bool aAllLocks) override;
    uint32_t sbcAutoIncGet() override;
    uint32_t sbcAutoIncSet(uint32_t aValue) override;
    uint32_t sbcAutoIncSetDirect(uint32_t aValue) override;
    uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override;
    void sbcEndContentLock() override;
    uint32_t sbcCheckTransactionState() override;
    uint32_t sbcChangePassword(std::u16string_view aNewPassword) override;
    std::u16string sbcExtractPassword() override;
    uint32_t sbcDeleteRecords() override;
    uint32_t sbcGetBookmarkSize(int32_t& aSize) override;
    IqxFieldsSource* sbcGetKeyFieldsSource() override;
    TqxLockPresent sbcTableIsLocked(TqxLockType aLockType) override;
    uint32_t sbcTableLockAcquire(TqxLockType aLockType) override;
    uint32_t sbcTableLockRelease(TqxLockType aLockType, bool aAllLocks) override;
    uint32_t sbcTableStreamGetList(TStringList& aStreams, bool aInternal) override;
    uint32_t sbcTableStreamWrite(std::u16string_view aName, TStream& aStream,
                                 bool aInternal) override;
    uint32_t sbcTableStreamRead(std::u16string_view aName, TStream& aStream,
                                bool aInternal) override;
    uint32_t sbcTableStreamDelete(std::u16string_view aName, bool aInternal) override;

    // ---- BLOBs: the field number mapped in ----
    uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override;
    uint32_t sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                               int64_t& aBlobNr) override;
    uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName,
                               int64_t aTableBlobNr, int64_t& aBlobNr) override;
    uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) override;
    uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                              bool aReadOrg) override;
    uint32_t sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override;
    uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                         TStream& aStream, bool aReadOrg) override;
    uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override;
    uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                          const void* aData) override;
    bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::u16string& aSrcTableName,
                       int64_t& aSrcTableBlobNr) override;

    // ---- records ----
    uint32_t sbcRecordGet(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordGetNext(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordGetPrior(TqxLockType aLockType, uint8_t* aData) override;
    uint32_t sbcRecordDelete(const uint8_t* aData) override;
    uint32_t sbcRecordInsert(TqxLockType aLockType, TqxInsertOptions aInsertOptions,
                             uint8_t* aData) override;
    uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) override;
    void sbcIterate(uint8_t** aData, const TqxKeyIterator& aKeyIterator,
                    const TqxRecordIterator& aRecIterator, bool aBackward, void* aCookie) override;

    // ---- bookmarks ----
    uint32_t sbcGetBookmark(uint8_t* aBookmark, int32_t aSize) override;
    uint32_t sbcSetToBookmark(const uint8_t* aBookmark, int32_t aSize) override;
    uint32_t sbcCompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2,
                                 int32_t aSize, int32_t& aCompResult) override;
    uint32_t sbcBookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                                  TqxVariant& aVariant) override;

    // ---- filter ----
    uint32_t sbcSetToFilter(TqxBaseFilterEngine* aRecordFilter, TqxBaseFilterEngine* aKeyFilter,
                            bool aForward) override;
    void sbcSetOnRequestClose(TNotifyEvent aHandler) override;

    // ---- refused: 12289 "%s is not supported by %s", nothing raised ----
    uint32_t GetRecordCountExAsync(TqxRecordCountOption aOption,
                                   TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t sbcSetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                         bool aDirectKey, const uint8_t* aKeyData) override;
    uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                const uint8_t* aKeyData, uint8_t* aData, bool aForward,
                                bool aFirstCall) override;
    uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                         const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                         int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2,
                         bool aKeyIncl2) override;
    uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                            const uint8_t* aKeyData1, bool aDirectKey2, const uint8_t* aKeyData2,
                            int32_t& aResult) override;
    uint32_t sbcRecordInsertBatch(TStream& aStream) override;
    uint32_t sbcCopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                            uint32_t aMaxTransSize, bool aCheckValFields) override;
    uint32_t sbcDuplicate(TqxOpenMode aOpenMode, TqxBaseID& aNewCursorID,
                          bool aForceWrite) override;
    // ---- not provided by a mapping cursor: 12289, raised where the slot
    // returns no code ----
    bool sacHasKey(int32_t aIndex, const TqxVariant& aValue) override;
    int64_t sacGetRefNr() override;
    void sacSetRefNr(int64_t aRefNr) override;
    uint32_t sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) override;

protected:
    void AfterConstruction() override;
    void PrepareDestroy() override;

private:
    friend class TqxMappingFilterEngine;
    // 12289 with "<operation> is not supported by TqxServerMappingCursor".
    uint32_t Refused(std::u16string_view aOperation);
    // Chooses the kept inner index and shapes the outer table descriptor.
    void KeepIndex();
    bool Mappable(int32_t aIndexID);
    uint32_t MappedRead(uint32_t aInnerResult, uint8_t* aData);
    // The bookmark's index ID set and its check value recomputed.
    void RestampBookmark(uint8_t* aBookmark, int32_t aIndexID) const;

    std::unique_ptr<TqxPadlock> smcPadLock;
    TqxServerBaseCursor* smcCursor;
    std::unique_ptr<TqxBaseMappingHandler> smcMappingHandler;
    uint8_t* smcRecordBufferInner = nullptr;
    uint8_t* smcRecordBufferOuter = nullptr;
    int32_t smcInnerIndexID = -1;
    int32_t smcOuterIndexID = -1;
    std::unique_ptr<TqxBaseKeyEngine> smcKeyEngine;
    std::unique_ptr<TqxBookmarkHandler> smcBookmarkHandler;
    std::vector<uint8_t> smcBookmarkBuffer;
};

// A cursor of the engine/db tests that stands in front of a real engine
// cursor: it counts every call of the cursor contract by name and may answer
// a call itself (onCall) before passing it on. Included by tests only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"

namespace qxdb_test {

class TCountingCursor : public TqxAbstractCursor {
public:
    // Takes over aInner (freed with this cursor).
    TCountingCursor(TqxAbstractDatabase* aDatabase, TqxAbstractCursor* aInner)
        : TqxAbstractCursor(aDatabase, aInner->Timeout()), inner(aInner) {}
    ~TCountingCursor() override { TqxAbstractServerObject::Free(inner); }

    void SetTimeout(uint32_t aTimeout) override {
        TqxAbstractCursor::SetTimeout(aTimeout);
        inner->SetTimeout(aTimeout);
    }
    int Calls(const std::string& aName) const {
        auto found = calls.find(aName);
        return found == calls.end() ? 0 : found->second;
    }

    TqxAbstractCursor* inner;
    std::map<std::string, int> calls;
    // Answers a call in place of the engine cursor when it gives a non-zero
    // code.
    std::function<uint32_t(const std::string& aName)> onCall;

    TqxDataDictionary* _Dictionary() override { return inner->_Dictionary(); }
    TqxBaseTableDescriptor* TableDescriptor() override { return inner->TableDescriptor(); }
    std::u16string acGetFullName() const override { return inner->acGetFullName(); }
    uint32_t SetToBegin() override {
        if (const uint32_t code = Called("SetToBegin"))
            return code;
        return inner->SetToBegin();
    }
    uint32_t SetToCursor(TqxAbstractCursor* aCursor) override {
        if (const uint32_t code = Called("SetToCursor"))
            return code;
        return inner->SetToCursor(Unwrapped(aCursor));
    }
    uint32_t SetToEnd() override {
        if (const uint32_t code = Called("SetToEnd"))
            return code;
        return inner->SetToEnd();
    }
    uint32_t SetToFilter(TqxBaseFilterDescriptor* aFilter, TqxBaseFilterDescriptor* aKeyFilter, bool aForward) override {
        if (const uint32_t code = Called("SetToFilter"))
            return code;
        return inner->SetToFilter(aFilter, aKeyFilter, aForward);
    }
    uint32_t GetBookmark(uint8_t* aBookmark, int32_t aSize) override {
        if (const uint32_t code = Called("GetBookmark"))
            return code;
        return inner->GetBookmark(aBookmark, aSize);
    }
    uint32_t CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2, int32_t aSize, int32_t& aCompResult) override {
        if (const uint32_t code = Called("CompareBookmarks"))
            return code;
        return inner->CompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
    }
    uint32_t SetToBookmark(const uint8_t* aBookmark, int32_t aSize) override {
        if (const uint32_t code = Called("SetToBookmark"))
            return code;
        return inner->SetToBookmark(aBookmark, aSize);
    }
    uint32_t BookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize, TqxVariant& aVariant) override {
        if (const uint32_t code = Called("BookmarkAsVariant"))
            return code;
        return inner->BookmarkAsVariant(aBookmark, aSize, aVariant);
    }
    uint32_t RecNoSupported() override {
        if (const uint32_t code = Called("RecNoSupported"))
            return code;
        return inner->RecNoSupported();
    }
    uint32_t RecNoGet(int32_t& aRecNo, bool aFlipOrder) override {
        if (const uint32_t code = Called("RecNoGet"))
            return code;
        return inner->RecNoGet(aRecNo, aFlipOrder);
    }
    uint32_t RecNoSet(int32_t aRecNo, bool aFlipOrder) override {
        if (const uint32_t code = Called("RecNoSet"))
            return code;
        return inner->RecNoSet(aRecNo, aFlipOrder);
    }
    uint32_t RecordGet(TqxLockType aLockType, uint8_t* aData) override {
        if (const uint32_t code = Called("RecordGet"))
            return code;
        return inner->RecordGet(aLockType, aData);
    }
    uint32_t RecordGetNext(TqxLockType aLockType, uint8_t* aData) override {
        if (const uint32_t code = Called("RecordGetNext"))
            return code;
        return inner->RecordGetNext(aLockType, aData);
    }
    uint32_t RecordGetPrior(TqxLockType aLockType, uint8_t* aData) override {
        if (const uint32_t code = Called("RecordGetPrior"))
            return code;
        return inner->RecordGetPrior(aLockType, aData);
    }
    uint32_t RecordInsert(TqxLockType aLockType, uint8_t* aData) override {
        if (const uint32_t code = Called("RecordInsert"))
            return code;
        return inner->RecordInsert(aLockType, aData);
    }
    uint32_t RecordModify(uint8_t* aData, bool aReleaseLock) override {
        if (const uint32_t code = Called("RecordModify"))
            return code;
        return inner->RecordModify(aData, aReleaseLock);
    }
    uint32_t RecordDelete(const uint8_t* aData) override {
        if (const uint32_t code = Called("RecordDelete"))
            return code;
        return inner->RecordDelete(aData);
    }
    uint32_t RecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) override {
        if (const uint32_t code = Called("RecordIsLocked"))
            return code;
        return inner->RecordIsLocked(aLockType, aLockPresent);
    }
    uint32_t RecordLockRelease(bool aAllLocks) override {
        if (const uint32_t code = Called("RecordLockRelease"))
            return code;
        return inner->RecordLockRelease(aAllLocks);
    }
    uint32_t AutoIncGet(uint32_t& aValue) override {
        if (const uint32_t code = Called("AutoIncGet"))
            return code;
        return inner->AutoIncGet(aValue);
    }
    uint32_t AutoIncSet(uint32_t aValue) override {
        if (const uint32_t code = Called("AutoIncSet"))
            return code;
        return inner->AutoIncSet(aValue);
    }
    uint32_t FilterAddCustom(const TqxBaseFilterDescriptor& aFilter, TqxFilterID& aFilterID) override {
        if (const uint32_t code = Called("FilterAddCustom"))
            return code;
        return inner->FilterAddCustom(aFilter, aFilterID);
    }
    uint32_t FilterSetTimeout(uint32_t aTimeout) override {
        if (const uint32_t code = Called("FilterSetTimeout"))
            return code;
        return inner->FilterSetTimeout(aTimeout);
    }
    uint32_t FilterActivate(TqxFilterID aFilterID) override {
        if (const uint32_t code = Called("FilterActivate"))
            return code;
        return inner->FilterActivate(aFilterID);
    }
    uint32_t FilterDeactivate(TqxFilterID aFilterID) override {
        if (const uint32_t code = Called("FilterDeactivate"))
            return code;
        return inner->FilterDeactivate(aFilterID);
    }
    uint32_t FilterRemove(TqxFilterID aFilterID) override {
        if (const uint32_t code = Called("FilterRemove"))
            return code;
        return inner->FilterRemove(aFilterID);
    }
    uint32_t SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) override {
        if (const uint32_t code = Called("SwitchToIndex"))
            return code;
        return inner->SwitchToIndex(aIndexName, aIndexID, aPosnOnRec);
    }
    uint32_t GetIndexID(int32_t& aIndexID) override {
        if (const uint32_t code = Called("GetIndexID"))
            return code;
        return inner->GetIndexID(aIndexID);
    }
    uint32_t SetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData) override {
        if (const uint32_t code = Called("SetToKey"))
            return code;
        return inner->SetToKey(aSearchAction, aFieldCount, aPartialLen, aDirectKey, aKeyData);
    }
    uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData, uint8_t* aData, bool aMatchFirst, bool aFirstCall) override {
        if (const uint32_t code = Called("RecordGetForKey"))
            return code;
        return inner->RecordGetForKey(aFieldCount, aPartialLen, aDirectKey, aKeyData, aData, aMatchFirst, aFirstCall);
    }
    uint32_t RangeReset() override {
        if (const uint32_t code = Called("RangeReset"))
            return code;
        return inner->RangeReset();
    }
    uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2, bool aKeyIncl2) override {
        if (const uint32_t code = Called("RangeSet"))
            return code;
        return inner->RangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1, aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2, aKeyIncl2);
    }
    uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const uint8_t* aKeyData1, bool aDirectKey2, const uint8_t* aKeyData2, int32_t& aResult) override {
        if (const uint32_t code = Called("CompareKeys"))
            return code;
        return inner->CompareKeys(aFieldCount, aPartialLen, aDirectKey1, aKeyData1, aDirectKey2, aKeyData2, aResult);
    }
    uint32_t KeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter, TqxKeyFilterID& aKeyFilterID) override {
        if (const uint32_t code = Called("KeyFilterAddCustom"))
            return code;
        return inner->KeyFilterAddCustom(aFilter, aKeyFilterID);
    }
    uint32_t KeyFilterActivate(TqxKeyFilterID aKeyFilterID) override {
        if (const uint32_t code = Called("KeyFilterActivate"))
            return code;
        return inner->KeyFilterActivate(aKeyFilterID);
    }
    uint32_t KeyFilterDeactivate(TqxKeyFilterID aKeyFilterID) override {
        if (const uint32_t code = Called("KeyFilterDeactivate"))
            return code;
        return inner->KeyFilterDeactivate(aKeyFilterID);
    }
    uint32_t KeyFilterRemove(TqxKeyFilterID aKeyFilterID) override {
        if (const uint32_t code = Called("KeyFilterRemove"))
            return code;
        return inner->KeyFilterRemove(aKeyFilterID);
    }
    uint32_t RecordGetBatch(int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions, TStream& aStream, int32_t aMaxRecords, bool aForward) override {
        if (const uint32_t code = Called("RecordGetBatch"))
            return code;
        return inner->RecordGetBatch(aCutoffSize, aOptions, aStream, aMaxRecords, aForward);
    }
    uint32_t RecordInsertBatch(TStream& aStream) override {
        if (const uint32_t code = Called("RecordInsertBatch"))
            return code;
        return inner->RecordInsertBatch(aStream);
    }
    uint32_t CopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize) override {
        if (const uint32_t code = Called("CopyRecords"))
            return code;
        return inner->CopyRecords(Unwrapped(aDestCursor), aBlobCopyMode, aMaxTransSize);
    }
    uint32_t CopyRecordsEx(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize, bool aCheckValFields) override {
        if (const uint32_t code = Called("CopyRecordsEx"))
            return code;
        return inner->CopyRecordsEx(Unwrapped(aDestCursor), aBlobCopyMode, aMaxTransSize, aCheckValFields);
    }
    uint32_t DeleteRecords() override {
        if (const uint32_t code = Called("DeleteRecords"))
            return code;
        return inner->DeleteRecords();
    }
    uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override {
        if (const uint32_t code = Called("BlobCreate"))
            return code;
        return inner->BlobCreate(aFieldNo, aBlobNr);
    }
    uint32_t BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, int64_t& aBlobNr) override {
        if (const uint32_t code = Called("BlobCreateFile"))
            return code;
        return inner->BlobCreateFile(aFieldNo, aFileName, aBlobNr);
    }
    uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override {
        if (const uint32_t code = Called("BlobDelete"))
            return code;
        return inner->BlobDelete(aFieldNo, aBlobNr);
    }
    uint32_t BlobFree(int32_t aFieldNo, int64_t aBlobNr) override {
        if (const uint32_t code = Called("BlobFree"))
            return code;
        return inner->BlobFree(aFieldNo, aBlobNr);
    }
    uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream& aStream, bool aReadOrg) override {
        if (const uint32_t code = Called("BlobRead"))
            return code;
        return inner->BlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg);
    }
    uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aData) override {
        if (const uint32_t code = Called("BlobWrite"))
            return code;
        return inner->BlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aData);
    }
    uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override {
        if (const uint32_t code = Called("BlobTruncate"))
            return code;
        return inner->BlobTruncate(aFieldNo, aBlobNr, aBlobLength);
    }
    uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override {
        if (const uint32_t code = Called("BlobGetLength"))
            return code;
        return inner->BlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg);
    }
    uint32_t BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) override {
        if (const uint32_t code = Called("BlobModified"))
            return code;
        return inner->BlobModified(aFieldNo, aBlobNr, aModified);
    }
    uint32_t TableStreamGetList(TStringList& aStreams) override {
        if (const uint32_t code = Called("TableStreamGetList"))
            return code;
        return inner->TableStreamGetList(aStreams);
    }
    uint32_t TableStreamWrite(std::u16string_view aName, TStream& aStream) override {
        if (const uint32_t code = Called("TableStreamWrite"))
            return code;
        return inner->TableStreamWrite(aName, aStream);
    }
    uint32_t TableStreamRead(std::u16string_view aName, TStream& aStream) override {
        if (const uint32_t code = Called("TableStreamRead"))
            return code;
        return inner->TableStreamRead(aName, aStream);
    }
    uint32_t TableStreamDelete(std::u16string_view aName) override {
        if (const uint32_t code = Called("TableStreamDelete"))
            return code;
        return inner->TableStreamDelete(aName);
    }
    uint32_t TableIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) override {
        if (const uint32_t code = Called("TableIsLocked"))
            return code;
        return inner->TableIsLocked(aLockType, aLockPresent);
    }
    uint32_t TableLockAcquire(TqxLockType aLockType) override {
        if (const uint32_t code = Called("TableLockAcquire"))
            return code;
        return inner->TableLockAcquire(aLockType);
    }
    uint32_t TableLockRelease(TqxLockType aLockType, bool aAllLocks) override {
        if (const uint32_t code = Called("TableLockRelease"))
            return code;
        return inner->TableLockRelease(aLockType, aAllLocks);
    }
    uint32_t Duplicate(TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor) override {
        if (const uint32_t code = Called("Duplicate"))
            return code;
        return inner->Duplicate(aOpenMode, aNewCursor);
    }
    uint32_t ChangePassword(std::u16string_view aNewPassword) override {
        if (const uint32_t code = Called("ChangePassword"))
            return code;
        return inner->ChangePassword(aNewPassword);
    }
    uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) override {
        if (const uint32_t code = Called("GetRecordCount"))
            return code;
        return inner->GetRecordCount(aRecCount, aEstimate);
    }
    uint32_t GetRecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo) override {
        if (const uint32_t code = Called("GetRecordCountAsync"))
            return code;
        return inner->GetRecordCountAsync(aTaskInfo);
    }
    uint32_t GetRecordCountEx(TqxRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override {
        if (const uint32_t code = Called("GetRecordCountEx"))
            return code;
        return inner->GetRecordCountEx(aOption, aRecCount, aEstimate);
    }
    uint32_t GetRecordCountExAsync(TqxRecordCountOption aOption, TqxAbstractTaskInfo*& aTaskInfo) override {
        if (const uint32_t code = Called("GetRecordCountExAsync"))
            return code;
        return inner->GetRecordCountExAsync(aOption, aTaskInfo);
    }

private:
    // The engine's own cursor of another counting cursor.
    static TqxAbstractCursor* Unwrapped(TqxAbstractCursor* aCursor) {
        auto* counting = dynamic_cast<TCountingCursor*>(aCursor);
        return counting ? counting->inner : aCursor;
    }
    uint32_t Called(const char* aName) {
        ++calls[aName];
        return onCall ? onCall(aName) : 0;
    }
};

} // namespace qxdb_test

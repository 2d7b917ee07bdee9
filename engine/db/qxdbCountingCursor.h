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

// A counted call: onCall may answer it, else the engine's cursor does.
#define QX_COUNTED(Name, Params, Args)                                                             \
    uint32_t Name Params override {                                                                \
        if (const uint32_t code = Called(#Name))                                                   \
            return code;                                                                           \
        return inner->Name Args;                                                                   \
    }

// Each override built by QX_COUNTED runs in one order: Called() adds one under the method's own
// name, onCall may return a non-zero code, and on zero the call goes to inner, whose code is
// returned unchanged. An answered call never reaches inner, so output parameters keep what the
// caller put there, yet Calls() still includes it. The constructor reads the time-out through
// aInner, which must therefore not be null, and hands it to the base class so that both cursors
// start with the same value.
class TCountingCursor : public TqxAbstractCursor {
public:
    // Takes over aInner (freed with this cursor).
    TCountingCursor(TqxAbstractDatabase* aDatabase, TqxAbstractCursor* aInner)
        : TqxAbstractCursor(aDatabase, aInner->Timeout()), inner(aInner) {}
    // The engine's cursor is freed first, before the base destructor runs. By then virtual calls
    // no longer resolve to this class, so none can be forwarded to the freed cursor. A test that
    // kept a copy of inner must not use it after this point.
    ~TCountingCursor() override { TqxAbstractServerObject::Free(inner); }

    // The base class holds a time-out of its own, handed over at construction, so a new value has
    // to go to both objects; setting one alone would leave this cursor and the engine's with
    // different time-outs. The method returns no code, so it stays outside the macro and is
    // neither counted nor offered to onCall.
    void SetTimeout(uint32_t aTimeout) override {
        TqxAbstractCursor::SetTimeout(aTimeout);
        inner->SetTimeout(aTimeout);
    }
    // Names are matched exactly as the method is spelled in its QX_COUNTED line. After two
    // RecordGet calls and one RecordGetNext, Calls("RecordGet") gives 2. A misspelt name gives 0,
    // just like a method that was not called, so a test expecting 0 passes on a typing error too.
    int Calls(const std::string& aName) const {
        // A lookup with find leaves the map as it is; operator[] would add an entry and can't be
        // used in a const method.
        auto found = calls.find(aName);
        return found == calls.end() ? 0 : found->second;
    }

    // Owned by this cursor, but public, so a test can reach the engine's cursor directly. Calls
    // made that way bypass both the tally and onCall, as do calls the engine's cursor makes on
    // itself. A cursor returned by Duplicate is also passed on just as inner made it, without a
    // counting cursor around it.
    TqxAbstractCursor* inner;
    // The key is the method name the macro turned into a string. An entry appears with the first
    // call and grows by one with each further call; this class does not reset it, so a test that
    // wants to count one phase alone clears the map or compares with an earlier value.
    std::map<std::string, int> calls;
    // Answers a call in place of the engine cursor when it gives a non-zero
    // code.
    std::function<uint32_t(const std::string& aName)> onCall;

    // This and the next two methods return an object or a text instead of an error code, so the
    // macro's test for non-zero doesn't fit them. They go straight to inner, leave no trace in
    // calls and can't be answered by onCall.
    TqxDataDictionary* _Dictionary() override { return inner->_Dictionary(); }
    TqxBaseTableDescriptor* TableDescriptor() override { return inner->TableDescriptor(); }
    // The method is const while Called() changes the tally, which is a further reason it can't be
    // counted the way the others are.
    std::u16string acGetFullName() const override { return inner->acGetFullName(); }
    // The second argument is the full parameter list and the third the same names as passed on;
    // their parentheses keep the commas inside one macro argument. If onCall returns 5 for
    // "SetToBegin", the caller gets 5 and the engine's cursor does not move. Because the macro
    // writes override, a signature that no longer matches the abstract cursor fails to compile.
    QX_COUNTED(SetToBegin, (), ())
    QX_COUNTED(SetToCursor, (TqxAbstractCursor * aCursor), (Unwrapped(aCursor)))
    QX_COUNTED(SetToEnd, (), ())
    QX_COUNTED(SetToFilter,
               (TqxBaseFilterDescriptor * aFilter, TqxBaseFilterDescriptor* aKeyFilter,
                bool aForward),
               (aFilter, aKeyFilter, aForward))
    QX_COUNTED(GetBookmark, (uint8_t * aBookmark, int32_t aSize), (aBookmark, aSize))
    QX_COUNTED(CompareBookmarks,
               (const uint8_t* aBookmark1, const uint8_t* aBookmark2, int32_t aSize,
                int32_t& aCompResult),
               (aBookmark1, aBookmark2, aSize, aCompResult))
    QX_COUNTED(SetToBookmark, (const uint8_t* aBookmark, int32_t aSize), (aBookmark, aSize))
    QX_COUNTED(BookmarkAsVariant, (const uint8_t* aBookmark, int32_t aSize, TqxVariant& aVariant),
               (aBookmark, aSize, aVariant))
    QX_COUNTED(RecNoSupported, (), ())
    QX_COUNTED(RecNoGet, (int32_t & aRecNo, bool aFlipOrder), (aRecNo, aFlipOrder))
    QX_COUNTED(RecNoSet, (int32_t aRecNo, bool aFlipOrder), (aRecNo, aFlipOrder))
    QX_COUNTED(RecordGet, (TqxLockType aLockType, uint8_t* aData), (aLockType, aData))
    QX_COUNTED(RecordGetNext, (TqxLockType aLockType, uint8_t* aData), (aLockType, aData))
    QX_COUNTED(RecordGetPrior, (TqxLockType aLockType, uint8_t* aData), (aLockType, aData))
    QX_COUNTED(RecordInsert, (TqxLockType aLockType, uint8_t* aData), (aLockType, aData))
    QX_COUNTED(RecordModify, (uint8_t * aData, bool aReleaseLock), (aData, aReleaseLock))
    QX_COUNTED(RecordDelete, (const uint8_t* aData), (aData))
    QX_COUNTED(RecordIsLocked, (TqxLockType aLockType, TqxLockPresent& aLockPresent),
               (aLockType, aLockPresent))
    QX_COUNTED(RecordLockRelease, (bool aAllLocks), (aAllLocks))
    QX_COUNTED(AutoIncGet, (uint32_t & aValue), (aValue))
    QX_COUNTED(AutoIncSet, (uint32_t aValue), (aValue))
    QX_COUNTED(FilterAddCustom, (const TqxBaseFilterDescriptor& aFilter, TqxFilterID& aFilterID),
               (aFilter, aFilterID))
    QX_COUNTED(FilterSetTimeout, (uint32_t aTimeout), (aTimeout))
    QX_COUNTED(FilterActivate, (TqxFilterID aFilterID), (aFilterID))
    QX_COUNTED(FilterDeactivate, (TqxFilterID aFilterID), (aFilterID))
    QX_COUNTED(FilterRemove, (TqxFilterID aFilterID), (aFilterID))
    QX_COUNTED(SwitchToIndex, (std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec),
               (aIndexName, aIndexID, aPosnOnRec))
    QX_COUNTED(GetIndexID, (int32_t & aIndexID), (aIndexID))
    QX_COUNTED(SetToKey,
               (TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                bool aDirectKey, const uint8_t* aKeyData),
               (aSearchAction, aFieldCount, aPartialLen, aDirectKey, aKeyData))
    QX_COUNTED(RecordGetForKey,
               (int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData,
                uint8_t* aData, bool aMatchFirst, bool aFirstCall),
               (aFieldCount, aPartialLen, aDirectKey, aKeyData, aData, aMatchFirst, aFirstCall))
    QX_COUNTED(RangeReset, (), ())
    QX_COUNTED(RangeSet,
               (int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2, bool aKeyIncl2),
               (aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1, aFieldCount2,
                aPartialLen2, aDirectKey2, aKeyData2, aKeyIncl2))
    QX_COUNTED(CompareKeys,
               (int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                const uint8_t* aKeyData1, bool aDirectKey2, const uint8_t* aKeyData2,
                int32_t& aResult),
               (aFieldCount, aPartialLen, aDirectKey1, aKeyData1, aDirectKey2, aKeyData2, aResult))
    QX_COUNTED(KeyFilterAddCustom,
               (const TqxBaseFilterDescriptor& aFilter, TqxKeyFilterID& aKeyFilterID),
               (aFilter, aKeyFilterID))
    QX_COUNTED(KeyFilterActivate, (TqxKeyFilterID aKeyFilterID), (aKeyFilterID))
    QX_COUNTED(KeyFilterDeactivate, (TqxKeyFilterID aKeyFilterID), (aKeyFilterID))
    QX_COUNTED(KeyFilterRemove, (TqxKeyFilterID aKeyFilterID), (aKeyFilterID))
    QX_COUNTED(RecordGetBatch,
               (int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions, TStream& aStream,
                int32_t aMaxRecords, bool aForward),
               (aCutoffSize, aOptions, aStream, aMaxRecords, aForward))
    QX_COUNTED(RecordInsertBatch, (TStream & aStream), (aStream))
    QX_COUNTED(CopyRecords,
               (TqxAbstractCursor * aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                uint32_t aMaxTransSize),
               (Unwrapped(aDestCursor), aBlobCopyMode, aMaxTransSize))
    QX_COUNTED(CopyRecordsEx,
               (TqxAbstractCursor * aDestCursor, TqxBlobCopyMode aBlobCopyMode,
                uint32_t aMaxTransSize, bool aCheckValFields),
               (Unwrapped(aDestCursor), aBlobCopyMode, aMaxTransSize, aCheckValFields))
    QX_COUNTED(DeleteRecords, (), ())
    QX_COUNTED(BlobCreate, (int32_t aFieldNo, int64_t& aBlobNr), (aFieldNo, aBlobNr))
    QX_COUNTED(BlobCreateFile, (int32_t aFieldNo, std::u16string_view aFileName, int64_t& aBlobNr),
               (aFieldNo, aFileName, aBlobNr))
    QX_COUNTED(BlobDelete, (int32_t aFieldNo, int64_t aBlobNr), (aFieldNo, aBlobNr))
    QX_COUNTED(BlobFree, (int32_t aFieldNo, int64_t aBlobNr), (aFieldNo, aBlobNr))
    QX_COUNTED(BlobRead,
               (int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                TStream& aStream, bool aReadOrg),
               (aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg))
    QX_COUNTED(BlobWrite,
               (int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                const void* aData),
               (aFieldNo, aBlobNr, aOffset, aLen, aData))
    QX_COUNTED(BlobTruncate, (int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength),
               (aFieldNo, aBlobNr, aBlobLength))
    QX_COUNTED(BlobGetLength, (int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg),
               (aFieldNo, aBlobNr, aLength, aReadOrg))
    QX_COUNTED(BlobModified, (int32_t aFieldNo, int64_t aBlobNr, bool& aModified),
               (aFieldNo, aBlobNr, aModified))
    QX_COUNTED(TableStreamGetList, (TStringList & aStreams), (aStreams))
    QX_COUNTED(TableStreamWrite, (std::u16string_view aName, TStream& aStream), (aName, aStream))
    QX_COUNTED(TableStreamRead, (std::u16string_view aName, TStream& aStream), (aName, aStream))
    QX_COUNTED(TableStreamDelete, (std::u16string_view aName), (aName))
    QX_COUNTED(TableIsLocked, (TqxLockType aLockType, TqxLockPresent& aLockPresent),
               (aLockType, aLockPresent))
    QX_COUNTED(TableLockAcquire, (TqxLockType aLockType), (aLockType))
    QX_COUNTED(TableLockRelease, (TqxLockType aLockType, bool aAllLocks), (aLockType, aAllLocks))
    QX_COUNTED(Duplicate, (TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor),
               (aOpenMode, aNewCursor))
    QX_COUNTED(ChangePassword, (std::u16string_view aNewPassword), (aNewPassword))
    QX_COUNTED(GetRecordCount, (uint32_t & aRecCount, bool aEstimate), (aRecCount, aEstimate))
    QX_COUNTED(GetRecordCountAsync, (TqxAbstractTaskInfo * &aTaskInfo), (aTaskInfo))
    QX_COUNTED(GetRecordCountEx,
               (TqxRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate),
               (aOption, aRecCount, aEstimate))
    QX_COUNTED(GetRecordCountExAsync,
               (TqxRecordCountOption aOption, TqxAbstractTaskInfo*& aTaskInfo),
               (aOption, aTaskInfo))

private:
    // The engine's own cursor of another counting cursor.
    static TqxAbstractCursor* Unwrapped(TqxAbstractCursor* aCursor) {
        // The cast gives null for a null pointer and for a cursor of another class, and both are
        // then passed on as they came. Without this step the engine's cursor would be handed the
        // counting wrapper in SetToCursor and CopyRecords instead of a cursor like itself.
        auto* counting = dynamic_cast<TCountingCursor*>(aCursor);
        // One layer is removed: a counting cursor around another counting cursor yields the inner
        // counting one.
        return counting ? counting->inner : aCursor;
    }
    // The call is counted before onCall is asked, so onCall can use the tally to choose the moment
    // of a failure. To fail the third RecordGetNext, it returns a code when Calls("RecordGetNext")
    // is 3, and the first two calls still reach the engine's cursor.
    uint32_t Called(const char* aName) {
        // A name seen for the first time starts at 0, so this makes it 1.
        ++calls[aName];
        // Invoking an empty std::function throws, hence the test. Zero means "go on", so onCall
        // can replace a call with an error but can't pretend that it succeeded.
        return onCall ? onCall(aName) : 0;
    }
};

#undef QX_COUNTED

} // namespace qxdb_test

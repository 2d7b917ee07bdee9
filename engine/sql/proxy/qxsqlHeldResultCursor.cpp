// The client's cursor on a SELECT's few rows held in memory (see the
// header).
#include "engine/sql/proxy/qxsqlHeldResultCursor.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

// The base class reads the table's database and timeout before aLink is moved into the member,
// since bases are initialised first; from then on only fLink may be used. The link must still have
// its table at this point.
TqxSqlHeldResultCursor::TqxSqlHeldResultCursor(std::shared_ptr<TqxSqlHeldResultLink> aLink,
                                               std::unique_ptr<TqxMemoryStream> aRows)
    : TqxSqlAbstractCursor(aLink->Table->Database(), aLink->Table->Timeout()),
      fLink(std::move(aLink)), fLayout(fLink->Table), fRows(std::move(aRows)) {
    const auto* bytes = static_cast<const uint8_t*>(fRows->Memory());
    // The row count lies at byte 4 of the stream. Copying the bytes avoids relying on their
    // alignment.
    std::memcpy(&fCount, bytes + 4, 4);
    // The length is read from in front of the first row and then holds for all rows. An empty
    // result has no such bytes, so nothing may be read for it.
    if (fCount > 0)
        std::memcpy(&fRecordLength, bytes + 8, 4);
    IsUnnamed = fLayout->IsUnnamed;
    // Kept so that reading a field need not go through the table cursor for each value.
    if (TqxBaseTableDescriptor* descriptor = fLayout->TableDescriptor())
        fFields = descriptor->FieldsDescriptor();
}

// Does the work only if PrepareDestroy has not done it; ReleaseTable acts once.
TqxSqlHeldResultCursor::~TqxSqlHeldResultCursor() {
    ReleaseTable();
}

void TqxSqlHeldResultCursor::PrepareDestroy() {
    TqxSqlAbstractCursor::PrepareDestroy();
    // Comes after the base class has prepared its own part. From here on the link no longer counts
    // on this cursor.
    ReleaseTable();
}

void TqxSqlHeldResultCursor::ReleaseTable() {
    // Once let go the link changes no more for this cursor (the destructor
    // comes after PrepareDestroy).
    if (std::exchange(fLinkReleased, true))
        return;
    // Filled under the lock but freed after it, so that the table cursor's teardown does not run
    // while the link's lock is held.
    TqxSqlAbstractCursor* owned = nullptr;
    {
        std::lock_guard<TqxLeafLock> guard(fLink->Lock);
        // Two ways to part. If MaterializeNow took the table cursor, it leaves the link and dies
        // with this cursor, also when filling it failed. If not, the table stays with the link,
        // and the row stream is left there as the spare one unless a spare is already waiting.
        if (fLink->Owned)
            owned = std::exchange(fLink->Table, nullptr);
        else if (fRows && !fLink->Spare)
            fLink->Spare = std::move(fRows);
        // Set in the same locked step as the changes above, so whoever sees the mark under the
        // lock also sees the final owner and spare.
        fLink->Released = true;
    }
    // Cleared before the object is freed, so that no call can be forwarded to it any more.
    fTable = nullptr;
    TqxAbstractServerObject::Free(owned);
}

// Rows start at byte 8, each with a 4-byte length in front of its record. With records of 100
// bytes, row 0 begins at 12 and row 2 at 8 + 2 * 104 + 4 = 220. The 64-bit arithmetic keeps large
// indexes from overflowing. aIndex must name an existing row, and the rows must still be held:
// they are dropped once the table is filled.
const uint8_t* TqxSqlHeldResultCursor::Row(int32_t aIndex) const {
    return static_cast<const uint8_t*>(fRows->Memory()) + 8 +
           int64_t(aIndex) * (int64_t(fRecordLength) + 4) + 4;
}

// ---- the table, when one is needed ---------------------------------------------------------

void TqxSqlHeldResultCursor::MaterializeNow() {
    // The change to a table happens at most once and is never taken back; later calls stop here.
    if (fTable)
        return;
    // A failed attempt is not repeated. Its code is raised again for each later call that needs
    // the table.
    if (fFailure)
        throw EqxBaseException(fFailure);
    // The result table's cursor becomes this cursor's: the SELECT, which
    // kept it for its next run, makes a new table then. Being the only
    // cursor on its table, it takes the rows in their order.
    TqxSqlAbstractCursor* table;
    {
        // Marking the table as owned and fetching it is one step under the lock, so the link's
        // other user cannot see one without the other. From here on ReleaseTable has to free it,
        // whatever happens below.
        std::lock_guard<TqxLeafLock> guard(fLink->Lock);
        fLink->Owned = true;
        table = fLink->Table;
    }
    // The rows in one change (the table may still hold an earlier run's),
    // then the read-only mark, and the position this cursor had.
    try {
        // The fill reads from the stream's current position, so it is set to the start first.
        fRows->Seek(0, soFromBeginning);
        uint32_t code = table->sacReplaceRecords(*fRows);
        // Settings made on this cursor while it held its rows exist only here. They are handed
        // over now, because later calls are answered by the table cursor.
        table->SetTimeout(Timeout());
        table->IsResultSet = IsResultSet;
        table->IsUnnamed = IsUnnamed;
        table->sbcSetOnRequestClose(OnRequestClose());
        if (code == 0 && fReadOnly)
            code = table->sbcMarkReadonly();
        // Repeats the position. At or past the count means the end. Otherwise the cursor starts
        // before the first row and steps fPosition + 1 times: position -1 makes no step, position
        // 2 reads three records and stops on the third. A failing step ends the loop with its
        // code.
        if (code == 0 && fPosition >= fCount) {
            table->sbcSetToEnd();
        } else if (code == 0) {
            table->sbcSetToBegin();
            // Only there to receive the records passed on the way; its content is not used.
            std::vector<uint8_t> record(size_t(fRecordLength) + 4);
            for (int32_t i = 0; code == 0 && i <= fPosition; ++i)
                code = table->sbcRecordGetNext(qxltNoLock, record.data());
        }
        if (code != 0)
            throw EqxBaseException(code);
    } catch (...) {
        // A table without its rows must not answer for them; it goes with
        // this cursor.
        fFailure = asoConvertException(std::current_exception());
        // Zero in fFailure means that nothing failed, so an exception that converts to zero gets a
        // code of its own. Without it the next call would try again with a table already taken.
        if (fFailure == 0)
            fFailure = qxeNotApplicable;
        throw;
    }
    // Set only after everything succeeded. The other methods test fTable to decide between memory
    // and table, so an early value would expose a half-filled table.
    fTable = table;
    // The rows now live in the table alone; fCount and fPosition are not kept up to date after
    // this.
    fRows.reset();
}

// The form for methods that answer with a code: a non-zero result is passed on and the table is
// left alone, and after 0 the callers use fTable without testing it. The fill runs through
// atoRunLockedHeld; once the table is there, the first test avoids that cost.
uint32_t TqxSqlHeldResultCursor::Materialize() {
    if (fTable)
        return 0;
    return atoRunLockedHeld([&] {
        MaterializeNow();
        return 0u;
    });
}

// The form for the server-side methods: it takes no lock itself, and a failed fill leaves as an
// exception instead of a code. The result is never nullptr.
TqxSqlAbstractCursor* TqxSqlHeldResultCursor::Direct() {
    MaterializeNow();
    return fTable;
}

// ---- object settings -------------------------------------------------------------------------

void TqxSqlHeldResultCursor::SetTimeout(uint32_t aTimeout) {
    // Kept in the base class even when there is no table yet, because MaterializeNow passes
    // Timeout() on later.
    TqxSqlAbstractCursor::SetTimeout(aTimeout);
    if (fTable)
        fTable->SetTimeout(aTimeout);
}

// Options belong to the table's cursor. Any option call, even one that only reads, therefore ends
// the time in memory.
uint32_t TqxSqlHeldResultCursor::OptionClear(std::u16string_view aName) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->OptionClear(aName);
}

uint32_t TqxSqlHeldResultCursor::OptionSet(std::u16string_view aName, std::u16string_view aValue) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->OptionSet(aName, aValue);
}

uint32_t TqxSqlHeldResultCursor::OptionGet(std::u16string_view aName, std::u16string& aValue) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->OptionGet(aName, aValue);
}

uint32_t TqxSqlHeldResultCursor::OptionGetEffective(std::u16string_view aName,
                                                    std::u16string& aValue) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->OptionGetEffective(aName, aValue);
}

uint32_t TqxSqlHeldResultCursor::OptionList(TStringList& aList) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->OptionList(aList);
}

uint32_t TqxSqlHeldResultCursor::OptionListEffective(TStringList& aList) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->OptionListEffective(aList);
}

// ---- served from memory ----------------------------------------------------------------------

TqxDataDictionary* TqxSqlHeldResultCursor::_Dictionary() {
    // Goes through Layout() instead of Materialize, so asking for the structure does not by itself
    // move the rows into the table. The same holds for the descriptor, the names and the record
    // buffers below.
    return Layout()->_Dictionary();
}

TqxBaseTableDescriptor* TqxSqlHeldResultCursor::TableDescriptor() {
    return Layout()->TableDescriptor();
}

std::u16string TqxSqlHeldResultCursor::acGetFullName() const {
    return Layout()->acGetFullName();
}

// A held result has no BLOB field: a field is read from and written to the
// record alone, as the table's cursor would.
void TqxSqlHeldResultCursor::acGetFieldAsVariant(const uint8_t* aRecord, int32_t aField,
                                                 TqxVariant& aValue) {
    // Read from the fields' layout itself while the rows are held (a client
    // reads every field of every row through here), as the table's cursor
    // reads a field that is no BLOB.
    if (fTable == nullptr && fFields != nullptr) {
        fFields->fsdGetFieldByIndexIntoVariant(aRecord, aField, aValue);
        return;
    }
    Layout()->acGetFieldAsVariant(aRecord, aField, aValue);
}

void TqxSqlHeldResultCursor::acSetFieldFromVariant(uint8_t* aRecord, int32_t aField,
                                                   const TqxVariant& aValue) {
    Layout()->acSetFieldFromVariant(aRecord, aField, aValue);
}

void TqxSqlHeldResultCursor::RequestNestedTransactions() {
    // This method returns nothing, so the code has to become an exception to reach the caller.
    if (const uint32_t code = Materialize())
        throw EqxBaseException(code);
    fTable->RequestNestedTransactions();
}

uint8_t* TqxSqlHeldResultCursor::RecordBufferAlloc() {
    return Layout()->RecordBufferAlloc();
}

void TqxSqlHeldResultCursor::RecordBufferFree(uint8_t* aRecord) {
    Layout()->RecordBufferFree(aRecord);
}

void TqxSqlHeldResultCursor::RecordBufferClear(uint8_t* aRecord) {
    Layout()->RecordBufferClear(aRecord);
}

// Moves one row and copies it. fPosition runs from -1, before the first row, to fCount, after the
// last. With 3 rows, forward calls from -1 stop on 0, 1 and 2; the next sets 3 and reports the
// end, and so does each one after it. At either end aData is not written.
uint32_t TqxSqlHeldResultCursor::StepInMemory(bool aForward, uint8_t* aData) {
    if (aForward) {
        // Covers the empty result too: with fCount 0 and position -1 the test is -1 >= -1, and the
        // first step already reports the end.
        if (fPosition >= fCount - 1) {
            fPosition = fCount;
            return qxeAtEndOfTable;
        }
        ++fPosition;
    } else {
        // From the first row, or from before it, there is nothing further back; the position is
        // left at -1 so that a forward step finds row 0 again.
        if (fPosition <= 0) {
            fPosition = -1;
            return qxeAtBeginningOfTable;
        }
        // From after the last row this lands on the last one: with 3 rows, position 3 becomes 2.
        fPosition = std::min(fPosition, fCount) - 1;
    }
    // A caller may pass nullptr to move without reading; the position has changed all the same.
    if (aData)
        std::memcpy(aData, Row(fPosition), size_t(fRecordLength));
    // The notice's arguments are made only for an extender that takes it
    // (a client reads every row through here).
    if (ExtendersTake(eaRecordGet)) {
        // Record numbers count from 1, so row 0 is announced as 1. The extender gets the address
        // of this local variable, which holds only during the call.
        const int64_t refNr = int64_t(fPosition) + 1;
        NotifyExtenders(eaRecordGet, false,
                        {int64_t(qxltNoLock), static_cast<const void*>(aData),
                         static_cast<const void*>(&refNr)});
    }
    return 0;
}

uint32_t TqxSqlHeldResultCursor::SetToBegin() {
    if (fTable)
        return fTable->SetToBegin();
    // Stands before the first row, not on it: RecordGetNext then returns row 0, while RecordGet
    // finds no current row and turns to the table.
    fPosition = -1;
    return 0;
}

uint32_t TqxSqlHeldResultCursor::SetToEnd() {
    if (fTable)
        return fTable->SetToEnd();
    // Stands after the last row, so that RecordGetPrior returns the last one.
    fPosition = fCount;
    return 0;
}

uint32_t TqxSqlHeldResultCursor::RecordGet(TqxLockType aLockType, uint8_t* aData) {
    // Rows in memory can be neither locked nor read without a current position. Both cases go to
    // the table cursor, which then gives its own answer for them.
    if (fTable || aLockType != qxltNoLock || fPosition < 0 || fPosition >= fCount) {
        if (const uint32_t code = Materialize())
            return code;
        return fTable->RecordGet(aLockType, aData);
    }
    // The same conditions were ruled out above, so this call copies from memory and does not reach
    // Direct(), whose exception would not fit a method that returns codes.
    return sbcRecordGet(aLockType, aData);
}

uint32_t TqxSqlHeldResultCursor::RecordGetNext(TqxLockType aLockType, uint8_t* aData) {
    // A lock needs a record in a real table. MaterializeNow repeats the position first, so the
    // step continues from the row the client was on.
    if (fTable || aLockType != qxltNoLock) {
        if (const uint32_t code = Materialize())
            return code;
        return fTable->RecordGetNext(aLockType, aData);
    }
    return StepInMemory(true, aData);
}

uint32_t TqxSqlHeldResultCursor::RecordGetPrior(TqxLockType aLockType, uint8_t* aData) {
    if (fTable || aLockType != qxltNoLock) {
        if (const uint32_t code = Materialize())
            return code;
        return fTable->RecordGetPrior(aLockType, aData);
    }
    return StepInMemory(false, aData);
}

uint32_t TqxSqlHeldResultCursor::RecordGetStep(bool aForward, TqxLockType aLockType,
                                               uint8_t* aData, uint8_t* aBookmark, int32_t aSize,
                                               uint32_t& aBookmarkResult) {
    // A bookmark can come only from the table's cursor, so asking for one has the same effect as
    // asking for a lock.
    if (fTable || aLockType != qxltNoLock || aBookmark != nullptr) {
        // Set before the fill is tried, so the caller finds a defined value even when this returns
        // early.
        aBookmarkResult = 0;
        if (const uint32_t code = Materialize())
            return code;
        return fTable->RecordGetStep(aForward, aLockType, aData, aBookmark, aSize,
                                     aBookmarkResult);
    }
    aBookmarkResult = 0;
    return StepInMemory(aForward, aData);
}

uint32_t TqxSqlHeldResultCursor::GetRecordCount(uint32_t& aRecCount, bool aEstimate) {
    if (fTable)
        return fTable->GetRecordCount(aRecCount, aEstimate);
    // The count is exact, so aEstimate makes no difference while the rows are held.
    aRecCount = uint32_t(fCount);
    return 0;
}

// Without a range or a filter (setting one gives the cursor its table)
// every kind of count is the number of rows.
uint32_t TqxSqlHeldResultCursor::GetRecordCountEx(TqxRecordCountOption aOption,
                                                  uint32_t& aRecCount, bool aEstimate) {
    if (fTable)
        return fTable->GetRecordCountEx(aOption, aRecCount, aEstimate);
    aRecCount = uint32_t(fCount);
    return 0;
}

void TqxSqlHeldResultCursor::sbcGetStats(TqxServerTableStats& aStats) {
    // Statistics are those of a filled table. There is no code to return, so a failed fill raises.
    Direct()->sbcGetStats(aStats);
}

TqxExtendableServerObject* TqxSqlHeldResultCursor::sacGetServerTable() const {
    // Does not fill the table: while the rows are in memory the answer is nullptr, and callers
    // must expect that.
    return fTable ? fTable->sacGetServerTable() : nullptr;
}

uint32_t TqxSqlHeldResultCursor::sbcMarkReadonly() {
    if (fTable)
        return fTable->sbcMarkReadonly();
    // Only remembered here. MaterializeNow puts the mark on the table after the rows have been
    // written to it.
    fReadOnly = true;
    return 0;
}

bool TqxSqlHeldResultCursor::sacIsLastOnResult() const {
    // A const question that must not start a fill; it is false as long as there is no table.
    return fTable && fTable->sacIsLastOnResult();
}

bool TqxSqlHeldResultCursor::sacInsertUndoesItself() const {
    return fTable && fTable->sacInsertUndoesItself();
}

std::u16string TqxSqlHeldResultCursor::sbcGetRootName() const {
    return Layout()->sbcGetRootName();
}

TqxIndexPathPosition TqxSqlHeldResultCursor::sbcGetPosition() const {
    if (fTable)
        return fTable->sbcGetPosition();
    // With 3 rows, -1 is the beginning, 0 to 2 are on a row and 3 is the end. For an empty result
    // it depends on the last move: -1 gives the beginning, 0 already gives the end.
    return fPosition < 0 ? ippBof : fPosition >= fCount ? ippEof : ippOnKey;
}

void TqxSqlHeldResultCursor::sbcSetOnRequestClose(TNotifyEvent aHandler) {
    // The table gets its copy before the handler is moved into the base class; the other way round
    // it would receive an emptied one. The base keeps it so that a later fill can hand it on.
    if (fTable)
        fTable->sbcSetOnRequestClose(aHandler);
    TqxSqlAbstractCursor::sbcSetOnRequestClose(std::move(aHandler));
}

// The result table has no index: the table's cursor answers as any cursor
// on it would.
uint32_t TqxSqlHeldResultCursor::sbcGetIndexID(int32_t& aIndexID) {
    // Unlike GetIndexID, this answers without calling Materialize, so the rows may stay in memory.
    return Layout()->sbcGetIndexID(aIndexID);
}

void TqxSqlHeldResultCursor::sbcSetToBegin() {
    if (fTable)
        fTable->sbcSetToBegin();
    else
        fPosition = -1;
}

void TqxSqlHeldResultCursor::sbcSetToEnd() {
    if (fTable)
        fTable->sbcSetToEnd();
    else
        fPosition = fCount;
}

uint32_t TqxSqlHeldResultCursor::sbcRecordGet(TqxLockType aLockType, uint8_t* aData) {
    // The conditions are those of RecordGet, which relies on their being the same. A change to one
    // has to be made in the other.
    if (fTable || aLockType != qxltNoLock || fPosition < 0 || fPosition >= fCount)
        return Direct()->sbcRecordGet(aLockType, aData);
    if (aData)
        std::memcpy(aData, Row(fPosition), size_t(fRecordLength));
    const int64_t refNr = int64_t(fPosition) + 1;
    // The notice is sent after the copy, so an extender that looks at the buffer finds the row.
    // The position does not change.
    NotifyExtenders(eaRecordGet, false,
                    {int64_t(aLockType), static_cast<const void*>(aData),
                     static_cast<const void*>(&refNr)});
    return 0;
}

uint32_t TqxSqlHeldResultCursor::sbcRecordGetNext(TqxLockType aLockType, uint8_t* aData) {
    // Takes the same in-memory step as RecordGetNext. The difference lies in the table case, where
    // a failed fill raises instead of returning a code.
    if (fTable || aLockType != qxltNoLock)
        return Direct()->sbcRecordGetNext(aLockType, aData);
    return StepInMemory(true, aData);
}

uint32_t TqxSqlHeldResultCursor::sbcRecordGetPrior(TqxLockType aLockType, uint8_t* aData) {
    if (fTable || aLockType != qxltNoLock)
        return Direct()->sbcRecordGetPrior(aLockType, aData);
    return StepInMemory(false, aData);
}

uint32_t TqxSqlHeldResultCursor::sbcGetRecordCount(TqxRecordCountOption aOption,
                                                   uint32_t& aRecCount, bool aEstimate) {
    if (fTable)
        return fTable->sbcGetRecordCount(aOption, aRecCount, aEstimate);
    // aOption is not looked at: neither a range nor a filter can exist without the table, so all
    // options count the same rows.
    aRecCount = uint32_t(fCount);
    return 0;
}

// Opened for writing, as the duplicate of the result table's cursor it
// stands for (whose read-only mark leaves its open mode as it was).
TqxOpenMode TqxSqlHeldResultCursor::sacGetOpenMode() const {
    if (fTable)
        return fTable->sacGetOpenMode();
    return omReadWrite;
}

// ---- the table's -----------------------------------------------------------------------------

uint32_t TqxSqlHeldResultCursor::SetToCursor(TqxAbstractCursor* aCursor) {
    // The pattern for the calls that follow: get the table, hand back the code if that fails, else
    // pass the arguments on unchanged. After the first such call the test costs next to nothing,
    // and stepping and counting are answered by the table as well.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->SetToCursor(aCursor);
}

uint32_t TqxSqlHeldResultCursor::SetToFilter(TqxBaseFilterDescriptor* aFilter, TqxBaseFilterDescriptor* aKeyFilter, bool aForward) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->SetToFilter(aFilter, aKeyFilter, aForward);
}

uint32_t TqxSqlHeldResultCursor::GetBookmark(uint8_t* aBookmark, int32_t aSize) {
    // The fill repeats the position before the bookmark is made, so the bookmark stands for the
    // row the client was reading.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->GetBookmark(aBookmark, aSize);
}

uint32_t TqxSqlHeldResultCursor::CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2, int32_t aSize, int32_t& aCompResult) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->CompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
}

uint32_t TqxSqlHeldResultCursor::SetToBookmark(const uint8_t* aBookmark, int32_t aSize) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->SetToBookmark(aBookmark, aSize);
}

uint32_t TqxSqlHeldResultCursor::BookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize, TqxVariant& aVariant) {
    // aVariant is not written when the fill fails; the same goes for the other results handed back
    // by reference through this pattern.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BookmarkAsVariant(aBookmark, aSize, aVariant);
}

uint32_t TqxSqlHeldResultCursor::RecNoGet(int32_t& aRecNo, bool aFlipOrder) {
    // The table's cursor works the number out from its own position, which the fill has set to the
    // row reached in memory.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecNoGet(aRecNo, aFlipOrder);
}

uint32_t TqxSqlHeldResultCursor::RecNoSet(int32_t aRecNo, bool aFlipOrder) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecNoSet(aRecNo, aFlipOrder);
}

uint32_t TqxSqlHeldResultCursor::RecordInsert(TqxLockType aLockType, uint8_t* aData) {
    // A read-only mark given earlier is already on the table when the insert arrives, since the
    // fill applies it before it finishes.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordInsert(aLockType, aData);
}

uint32_t TqxSqlHeldResultCursor::RecordModify(uint8_t* aData, bool aReleaseLock) {
    // Changes the current record, so it depends on the position carried over by the fill. The held
    // rows are gone by then and cannot show the old content afterwards.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordModify(aData, aReleaseLock);
}

uint32_t TqxSqlHeldResultCursor::RecordDelete(const uint8_t* aData) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordDelete(aData);
}

uint32_t TqxSqlHeldResultCursor::RecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordIsLocked(aLockType, aLockPresent);
}

uint32_t TqxSqlHeldResultCursor::RecordLockRelease(bool aAllLocks) {
    // While the rows are held no lock can exist, as each request for one goes to the table first.
    // The call is still forwarded, so the table's cursor decides what a release without a lock
    // returns.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordLockRelease(aAllLocks);
}

uint32_t TqxSqlHeldResultCursor::AutoIncGet(uint32_t& aValue) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->AutoIncGet(aValue);
}

uint32_t TqxSqlHeldResultCursor::AutoIncSet(uint32_t aValue) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->AutoIncSet(aValue);
}

uint32_t TqxSqlHeldResultCursor::FilterAddExpression(const TqxCANExpr& aExpression, TqxFilterID& aFilterID) {
    // From the first filter on the cursor has its table, which is why the counting methods can use
    // fCount without looking for filters. Removing the filter does not bring the rows back into
    // memory.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->FilterAddExpression(aExpression, aFilterID);
}

uint32_t TqxSqlHeldResultCursor::FilterAddCallback(void* aCookie, TqxFilterCallback aCallback, TqxFilterID& aFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->FilterAddCallback(aCookie, aCallback, aFilterID);
}

uint32_t TqxSqlHeldResultCursor::FilterAddCustom(const TqxBaseFilterDescriptor& aFilter, TqxFilterID& aFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->FilterAddCustom(aFilter, aFilterID);
}

uint32_t TqxSqlHeldResultCursor::FilterSetTimeout(uint32_t aTimeout) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->FilterSetTimeout(aTimeout);
}

uint32_t TqxSqlHeldResultCursor::FilterActivate(TqxFilterID aFilterID) {
    // The ID was given out by the table's cursor when the filter was added, and only that cursor
    // can find it again.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->FilterActivate(aFilterID);
}

uint32_t TqxSqlHeldResultCursor::FilterDeactivate(TqxFilterID aFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->FilterDeactivate(aFilterID);
}

uint32_t TqxSqlHeldResultCursor::FilterRemove(TqxFilterID aFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->FilterRemove(aFilterID);
}

uint32_t TqxSqlHeldResultCursor::SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) {
    // With aPosnOnRec the current record matters, so the position has to be in place before the
    // switch; the fill sees to that.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->SwitchToIndex(aIndexName, aIndexID, aPosnOnRec);
}

uint32_t TqxSqlHeldResultCursor::GetIndexID(int32_t& aIndexID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->GetIndexID(aIndexID);
}

uint32_t TqxSqlHeldResultCursor::SetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData) {
    // Searching by key needs the table's cursor; the rows in memory are kept only in their order
    // and have no key to search by.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->SetToKey(aSearchAction, aFieldCount, aPartialLen, aDirectKey, aKeyData);
}

uint32_t TqxSqlHeldResultCursor::RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const uint8_t* aKeyData, uint8_t* aData, bool aMatchFirst, bool aFirstCall) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordGetForKey(aFieldCount, aPartialLen, aDirectKey, aKeyData, aData, aMatchFirst, aFirstCall);
}

uint32_t TqxSqlHeldResultCursor::RangeReset() {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RangeReset();
}

uint32_t TqxSqlHeldResultCursor::RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2, bool aKeyIncl2) {
    // The two bounds are passed on as two groups of five arguments of like types. The compiler
    // would not notice an exchange between the groups, so the order has to be kept with care.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1, aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2, aKeyIncl2);
}

uint32_t TqxSqlHeldResultCursor::CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const uint8_t* aKeyData1, bool aDirectKey2, const uint8_t* aKeyData2, int32_t& aResult) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->CompareKeys(aFieldCount, aPartialLen, aDirectKey1, aKeyData1, aDirectKey2, aKeyData2, aResult);
}

uint32_t TqxSqlHeldResultCursor::KeyFilterAddExpression(const TqxCANExpr& aExpression, TqxKeyFilterID& aKeyFilterID) {
    // Key filters carry an ID type of their own and are managed by the table's cursor just like
    // the other filters.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->KeyFilterAddExpression(aExpression, aKeyFilterID);
}

uint32_t TqxSqlHeldResultCursor::KeyFilterAddCallback(void* aCookie, TqxFilterCallback aCallback, TqxKeyFilterID& aKeyFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->KeyFilterAddCallback(aCookie, aCallback, aKeyFilterID);
}

uint32_t TqxSqlHeldResultCursor::KeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter, TqxKeyFilterID& aKeyFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->KeyFilterAddCustom(aFilter, aKeyFilterID);
}

uint32_t TqxSqlHeldResultCursor::KeyFilterActivate(TqxKeyFilterID aKeyFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->KeyFilterActivate(aKeyFilterID);
}

uint32_t TqxSqlHeldResultCursor::KeyFilterDeactivate(TqxKeyFilterID aKeyFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->KeyFilterDeactivate(aKeyFilterID);
}

uint32_t TqxSqlHeldResultCursor::KeyFilterRemove(TqxKeyFilterID aKeyFilterID) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->KeyFilterRemove(aKeyFilterID);
}

uint32_t TqxSqlHeldResultCursor::RecordGetBatch(int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions, TStream& aStream, int32_t aMaxRecords, bool aForward) {
    // Reading many rows at once does not use the held stream. The batch comes from the table's
    // cursor and starts from the position carried over.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordGetBatch(aCutoffSize, aOptions, aStream, aMaxRecords, aForward);
}

uint32_t TqxSqlHeldResultCursor::RecordInsertBatch(TStream& aStream) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->RecordInsertBatch(aStream);
}

uint32_t TqxSqlHeldResultCursor::CopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->CopyRecords(aDestCursor, aBlobCopyMode, aMaxTransSize);
}

uint32_t TqxSqlHeldResultCursor::CopyRecordsEx(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize, bool aCheckValFields) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->CopyRecordsEx(aDestCursor, aBlobCopyMode, aMaxTransSize, aCheckValFields);
}

uint32_t TqxSqlHeldResultCursor::DeleteRecords() {
    // The held rows are first written to the table and then deleted there, so that the table's
    // cursor applies its own rules to the deletion.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->DeleteRecords();
}

uint32_t TqxSqlHeldResultCursor::BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
    // BLOB calls are not answered from memory, since a held result has no BLOB field; the table's
    // cursor judges the field number.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobCreate(aFieldNo, aBlobNr);
}

uint32_t TqxSqlHeldResultCursor::BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, int64_t& aBlobNr) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobCreateFile(aFieldNo, aFileName, aBlobNr);
}

uint32_t TqxSqlHeldResultCursor::BlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobDelete(aFieldNo, aBlobNr);
}

uint32_t TqxSqlHeldResultCursor::BlobFree(int32_t aFieldNo, int64_t aBlobNr) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobFree(aFieldNo, aBlobNr);
}

uint32_t TqxSqlHeldResultCursor::BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream& aStream, bool aReadOrg) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg);
}

uint32_t TqxSqlHeldResultCursor::BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aData) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aData);
}

uint32_t TqxSqlHeldResultCursor::BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobTruncate(aFieldNo, aBlobNr, aBlobLength);
}

uint32_t TqxSqlHeldResultCursor::BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg);
}

uint32_t TqxSqlHeldResultCursor::BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->BlobModified(aFieldNo, aBlobNr, aModified);
}

uint32_t TqxSqlHeldResultCursor::TableStreamGetList(TStringList& aStreams) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->TableStreamGetList(aStreams);
}

uint32_t TqxSqlHeldResultCursor::TableStreamWrite(std::u16string_view aName, TStream& aStream) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->TableStreamWrite(aName, aStream);
}

uint32_t TqxSqlHeldResultCursor::TableStreamRead(std::u16string_view aName, TStream& aStream) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->TableStreamRead(aName, aStream);
}

uint32_t TqxSqlHeldResultCursor::TableStreamDelete(std::u16string_view aName) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->TableStreamDelete(aName);
}

uint32_t TqxSqlHeldResultCursor::TableIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->TableIsLocked(aLockType, aLockPresent);
}

uint32_t TqxSqlHeldResultCursor::TableLockAcquire(TqxLockType aLockType) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->TableLockAcquire(aLockType);
}

uint32_t TqxSqlHeldResultCursor::TableLockRelease(TqxLockType aLockType, bool aAllLocks) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->TableLockRelease(aLockType, aAllLocks);
}

uint32_t TqxSqlHeldResultCursor::Duplicate(TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor) {
    // The new cursor is a duplicate of the table's cursor and holds no rows in memory itself. It
    // stands on the same table, so from then on this cursor is no longer the only one there.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->Duplicate(aOpenMode, aNewCursor);
}

uint32_t TqxSqlHeldResultCursor::ChangePassword(std::u16string_view aNewPassword) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->ChangePassword(aNewPassword);
}

uint32_t TqxSqlHeldResultCursor::GetRecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo) {
    // The fill runs to its end before the task is made; only the counting itself is left to the
    // task.
    if (const uint32_t code = Materialize())
        return code;
    return fTable->GetRecordCountAsync(aTaskInfo);
}

uint32_t TqxSqlHeldResultCursor::GetRecordCountExAsync(TqxRecordCountOption aOption, TqxAbstractTaskInfo*& aTaskInfo) {
    if (const uint32_t code = Materialize())
        return code;
    return fTable->GetRecordCountExAsync(aOption, aTaskInfo);
}

uint32_t TqxSqlHeldResultCursor::sacUseOwnTransactions() {
    // From here on the calls use Direct(). They fill the table without a lock of their own, and a
    // failed fill passes through as an exception, even where the method returns a code.
    return Direct()->sacUseOwnTransactions();
}

uint32_t TqxSqlHeldResultCursor::sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) {
    return Direct()->sbcSwitchToIndex(aIndexName, aIndexID, aPosnOnRec);
}

void TqxSqlHeldResultCursor::sbcRangeReset() {
    Direct()->sbcRangeReset();
}

uint32_t TqxSqlHeldResultCursor::sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2, bool aKeyIncl2) {
    return Direct()->sbcRangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1, aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2, aKeyIncl2);
}

uint32_t TqxSqlHeldResultCursor::sbcRecordInsertBatch(TStream& aStream) {
    return Direct()->sbcRecordInsertBatch(aStream);
}

uint32_t TqxSqlHeldResultCursor::sbcCopyRecords(TqxAbstractCursor* aDestCursor, TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize, bool aCheckValFields) {
    return Direct()->sbcCopyRecords(aDestCursor, aBlobCopyMode, aMaxTransSize, aCheckValFields);
}

uint32_t TqxSqlHeldResultCursor::sbcDeleteRecords() {
    return Direct()->sbcDeleteRecords();
}

uint32_t TqxSqlHeldResultCursor::sacReplaceRecords(TStream& aStream) {
    // A first call here writes the held rows to the table and then replaces them with those of
    // aStream, so the result is the same as on a cursor that had its table all along.
    return Direct()->sacReplaceRecords(aStream);
}

uint32_t TqxSqlHeldResultCursor::sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName, int64_t aTableBlobNr, int64_t& aBlobNr) {
    return Direct()->sbcBlobCreateLink(aFieldNo, aTableName, aTableBlobNr, aBlobNr);
}

uint32_t TqxSqlHeldResultCursor::sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) {
    // The column calculator reads BLOB lengths and contents through this call and sbcBlobRead when
    // its cursor is an SQL one.
    return Direct()->sbcBlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg);
}

uint32_t TqxSqlHeldResultCursor::sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream& aStream, bool aReadOrg) {
    return Direct()->sbcBlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg);
}

uint32_t TqxSqlHeldResultCursor::sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
    return Direct()->sbcBlobDelete(aFieldNo, aBlobNr);
}

uint32_t TqxSqlHeldResultCursor::sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) {
    return Direct()->sbcBlobTruncate(aFieldNo, aBlobNr, aBlobLength);
}

uint32_t TqxSqlHeldResultCursor::sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aData) {
    return Direct()->sbcBlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aData);
}

bool TqxSqlHeldResultCursor::sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::u16string& aSrcTableName, int64_t& aSrcTableBlobNr) {
    return Direct()->sbcBlobIsLink(aFieldNo, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

uint32_t TqxSqlHeldResultCursor::sbcRecordInsert(TqxLockType aLockType, TqxInsertOptions aInsertOptions, uint8_t* aData) {
    // The insert options exist only on this level; RecordInsert leaves them to the table's cursor.
    return Direct()->sbcRecordInsert(aLockType, aInsertOptions, aData);
}

uint32_t TqxSqlHeldResultCursor::sbcRecordModify(uint8_t* aData, bool aReleaseLock) {
    return Direct()->sbcRecordModify(aData, aReleaseLock);
}

uint32_t TqxSqlHeldResultCursor::sacModifyByID(int64_t aRefNr, uint8_t* aData,
                                              const TqxRecordMaker& aMake) {
    // Finds the record by its number instead of the position, so where this cursor stands does not
    // select the record.
    return Direct()->sacModifyByID(aRefNr, aData, aMake);
}

uint32_t TqxSqlHeldResultCursor::sbcRecordLockRelease(bool aAllLocks) {
    return Direct()->sbcRecordLockRelease(aAllLocks);
}

uint32_t TqxSqlHeldResultCursor::sbcRecordDelete(const uint8_t* aData) {
    return Direct()->sbcRecordDelete(aData);
}

bool TqxSqlHeldResultCursor::sacBeginInsertRun(int64_t aRows) {
    // Beginning and ending a run must reach the same cursor. They do, because fTable stays the
    // same from the fill until this cursor lets it go.
    return Direct()->sacBeginInsertRun(aRows);
}

uint32_t TqxSqlHeldResultCursor::sacEndInsertRun() {
    return Direct()->sacEndInsertRun();
}

bool TqxSqlHeldResultCursor::sacBeginChangeRun(int64_t aRows) {
    return Direct()->sacBeginChangeRun(aRows);
}

uint32_t TqxSqlHeldResultCursor::sacEndChangeRun(bool aMake) {
    return Direct()->sacEndChangeRun(aMake);
}

uint32_t TqxSqlHeldResultCursor::sbcAutoIncGet() {
    // There is no separate result parameter here, so a failed fill can show itself only as an
    // exception.
    return Direct()->sbcAutoIncGet();
}

uint32_t TqxSqlHeldResultCursor::sbcChangePassword(std::u16string_view aNewPassword) {
    return Direct()->sbcChangePassword(aNewPassword);
}

std::u16string TqxSqlHeldResultCursor::sbcExtractPassword() {
    return Direct()->sbcExtractPassword();
}

uint32_t TqxSqlHeldResultCursor::sbcDuplicate(TqxOpenMode aOpenMode, TqxBaseID& aNewCursorID, bool aForceWrite) {
    // Hands back an ID where Duplicate hands back the cursor itself; here too it is the table's
    // cursor that is duplicated.
    return Direct()->sbcDuplicate(aOpenMode, aNewCursorID, aForceWrite);
}

void TqxSqlHeldResultCursor::sbcIterate(uint8_t** aData, const TqxKeyIterator& aKeyIterator, const TqxRecordIterator& aRecIterator, bool aBackward, void* aCookie) {
    // The iterators run over the table's records, not over the held stream, so both get what any
    // cursor on the table would give them.
    Direct()->sbcIterate(aData, aKeyIterator, aRecIterator, aBackward, aCookie);
}

bool TqxSqlHeldResultCursor::sbcTakeRecordNumbers(TqxRecordNumbersTaker aTake, void* aTaker, bool aBackward) {
    return Direct()->sbcTakeRecordNumbers(aTake, aTaker, aBackward);
}

bool TqxSqlHeldResultCursor::sacHasKey(int32_t aIndex, const TqxVariant& aValue) {
    return Direct()->sacHasKey(aIndex, aValue);
}

int64_t TqxSqlHeldResultCursor::sacGetRefNr() {
    // Read from the table's cursor after the position has been carried over. The notices sent
    // while the rows are in memory use position + 1 instead and do not come through here.
    return Direct()->sacGetRefNr();
}

void TqxSqlHeldResultCursor::sacSetRefNr(int64_t aRefNr) {
    Direct()->sacSetRefNr(aRefNr);
}

void TqxSqlHeldResultCursor::sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) {
    // Fills one field of the caller's buffer; the table is needed because its cursor supplies the
    // default.
    Direct()->sacSetDefault(aRecordBuffer, aIndex);
}

void TqxSqlHeldResultCursor::sacSetDefaultsInsert(uint8_t* aRecordBuffer) {
    Direct()->sacSetDefaultsInsert(aRecordBuffer);
}

uint32_t TqxSqlHeldResultCursor::sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) {
    return Direct()->sacGetRecordByID(aRefNr, aRecordBuffer);
}

uint32_t TqxSqlHeldResultCursor::stcAddIndex(const TqxIndexDescriptor& aIndexDescriptor, bool aIsNewDefault) {
    // The rows have to be in the table before an index is added, or the index would be built
    // without them.
    return Direct()->stcAddIndex(aIndexDescriptor, aIsNewDefault);
}

uint32_t TqxSqlHeldResultCursor::stcDropIndex(std::u16string_view aName, int32_t aIndexID) {
    return Direct()->stcDropIndex(aName, aIndexID);
}

uint32_t TqxSqlHeldResultCursor::stcSortRecords(TqxIndexDescriptor& aIndexDescriptor) {
    // Sorting acts on the table's records; the stream they came from has been dropped by then, so
    // no copy in the old order remains.
    return Direct()->stcSortRecords(aIndexDescriptor);
}

uint32_t TqxSqlHeldResultCursor::stcCreateRecordKeys(TqxIndexDescriptor& aIndexDescriptor, std::unique_ptr<IqxRecordKeys>& aKeys) {
    return Direct()->stcCreateRecordKeys(aIndexDescriptor, aKeys);
}

uint32_t TqxSqlHeldResultCursor::stcCreateRebuildIndexTask(int32_t aIndexID, TqxSqlAbstractTaskInfo*& aTask) {
    // Only the task is made here. It concerns the filled table, so the fill has to be complete
    // before the task exists.
    return Direct()->stcCreateRebuildIndexTask(aIndexID, aTask);
}

/*
 * Drives a data set's life from opening to closing: it moves through the records, edits them, and
 * tells the linked sources what changed. Records pass through a ring of buffers: rows 0 to
 * bufferedRecords_ - 1 hold the window, activeRecord_ marks the user's row, currentRecord_ the row
 * where the subclass's cursor stands, and the slot after the last row receives the next fetch. The
 * moving and editing methods settle a pending edit, let the subclass's Internal methods do the
 * work, refill the window, and report through DataEvent. state_ decides which buffer fields read
 * and which calls are allowed.
 */
#include "engine/db/dataset/qxdsDataSet.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"

TqxBaseDataSet::TqxBaseDataSet(TqxComponent_BCB* aOwner) : TqxComponent_BCB(aOwner) {}

// The ring's buffers are the subclass's: BeforeDestruction has returned them.
TqxBaseDataSet::~TqxBaseDataSet() = default;

// The data set is closed here and not in the destructor because closing calls the subclass's
// FreeRecordBuffer and InternalClose, which can no longer be reached once the subclass part is
// gone.
void TqxBaseDataSet::BeforeDestruction() {
    TqxComponent_BCB::BeforeDestruction();
    SetActive(false);
    // The loop relies on SetDataSet(nullptr) taking the source out of dataSources_; taking the
    // last one each time keeps it valid while the list shrinks.
    while (!dataSources_.empty())
        dataSources_.back()->SetDataSet(nullptr);
    // Persistent fields outlive the data set when others own them; the ones
    // it owns go with it, but no longer as its fields.
    for (TqxField* field : fields_)
        field->dataSet_ = nullptr;
    fields_.clear();
}

// While loading, SetActive just notes the wanted value in streamedActive_; the open happens here,
// once the other properties have been read. When designing, a failed open is handed to
// InternalHandleException, so the component still loads; otherwise the error goes to the caller.
void TqxBaseDataSet::Loaded() {
    TqxComponent_BCB::Loaded();
    try {
        if (streamedActive_)
            SetActive(true);
    } catch (...) {
        if (!Designing())
            throw;
        InternalHandleException();
    }
}

// ---- Opening and closing ----------------------------------------------------------

void TqxBaseDataSet::SetActive(bool aValue) {
    if (Loading()) {
        streamedActive_ = aValue;
        return;
    }
    if (Active() == aValue)
        return;
    if (aValue) {
        DoBeforeOpen();
        try {
            OpenCursor(false);
        } catch (...) {
            CloseAfterFailedOpen();
            throw;
        }
        // An OpenCursor that leaves state_ at dsOpening has not finished; OpenCursorComplete then
        // has to be called later, and it does the internal open itself.
        if (state_ != dsOpening)
            OpenCursorComplete();
    } else {
        if (!Destroying())
            DoBeforeClose();
        // The links hear of the closing before CloseCursor frees the buffers, so none of them
        // reads a record that is already gone.
        SetState(dsInactive);
        CloseCursor();
        if (!Destroying())
            DoAfterClose();
    }
}

void TqxBaseDataSet::CheckActive() const {
    if (!Active())
        DatabaseError(qxSDataSetClosed);
}

void TqxBaseDataSet::CheckInactive() {
    if (!Active())
        return;
    // Where nobody can be asked, a property that needs a closed data set
    // closes it.
    if (Updating() || Designing())
        Close();
    else
        DatabaseError(qxSDataSetOpen);
}

// An info query reads just the field definitions and leaves the ring alone. In dsOpening nothing
// is done here, because OpenCursorComplete will do the open.
void TqxBaseDataSet::OpenCursor(bool aInfoQuery) {
    if (aInfoQuery)
        InternalInitFieldDefs();
    else if (state_ != dsOpening)
        DoInternalOpen();
}

void TqxBaseDataSet::DoInternalOpen() {
    ClearBuffers();
    // Noted before InternalOpen, since fields created during the open would hide that there were
    // none. CloseCursor destroys the fields only when this is true, so persistent fields survive a
    // close.
    defaultFields_ = fields_.empty();
    InternalOpen();
    internalOpenComplete_ = true;
    UpdateBufferCount();
    // Filling the ring goes through ActivateBuffers, which clears bof_ as soon as one record is
    // fetched, so it is set again here. For an empty data set eof_ is still true from
    // ClearBuffers.
    bof_ = true;
}

// Finishes an open, doing the internal part first if it was put off. Without internalOpenComplete_
// the data set falls back to closed. The after-scroll event comes only when there is a record to
// stand on.
void TqxBaseDataSet::OpenCursorComplete() {
    try {
        if (state_ == dsOpening)
            DoInternalOpen();
    } catch (...) {
        CloseAfterFailedOpen();
        throw;
    }
    if (internalOpenComplete_) {
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty())
            DoAfterScroll();
    } else {
        SetState(dsInactive);
        CloseCursor();
    }
}

// Sets state_ directly and not through SetState, so no deUpdateState goes out for an open that did
// not reach dsBrowse.
void TqxBaseDataSet::CloseAfterFailedOpen() {
    // An open that failed half-way leaves nothing open; the open's own error
    // is the one the caller hears, not a second one from tidying up.
    state_ = dsInactive;
    try {
        CloseCursor();
    } catch (...) {
    }
}

// Undoes the open in reverse: the record buffers go back before InternalClose, and the fields are
// unbound, and the default ones destroyed, after it. It also runs after a half-finished open, so
// each step has to cope with having nothing to undo.
void TqxBaseDataSet::CloseCursor() {
    if (blockReadSize_ > 0)
        SetBlockReadSize(0);
    internalOpenComplete_ = false;
    FreeFieldBuffers();
    ClearBuffers();
    SetBufListSize(0);
    // SetBufferCount raises its argument to at least 1, so 0 differs from whatever the next open
    // asks for and the ring is allocated and filled again.
    bufferCount_ = 0;
    InternalClose();
    BindFields(false);
    if (defaultFields_)
        DestroyFields();
    defaultFields_ = false;
}

// With a closed cursor the definitions are read through a short info query, which CloseCursor ends
// on success and on failure alike. An open cursor is left open.
void TqxBaseDataSet::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    try {
        OpenCursor(true);
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

// ---- The ring ------------------------------------------------------------------------

TqxRecordBuffer TqxBaseDataSet::ActiveBuffer() const {
    // A non-null result does not mean there is a record: with an open but empty data set
    // activeRecord_ is 0 and this is the unused buffer 0. GetActiveRecBuf therefore asks IsEmpty
    // first when browsing.
    return buffers_.empty() ? nullptr : buffers_[activeRecord_];
}

// Allocates one buffer more than the window has rows: a window of 5 has 6 buffers, so that a full
// window still has slot 5 to fetch into. tempBuffer_ is kept apart from the ring and lives as long
// as the count is above 0.
void TqxBaseDataSet::SetBufListSize(int aCount) {
    const size_t wanted = aCount > 0 ? size_t(aCount) + 1 : 0;
    while (buffers_.size() > wanted) {
        // Taken off the list before it is freed, so that an exception from FreeRecordBuffer cannot
        // leave a freed buffer in the ring. tempBuffer_ is cleared first for the same reason.
        TqxRecordBuffer buffer = buffers_.back();
        buffers_.pop_back();
        FreeRecordBuffer(buffer);
    }
    if (aCount == 0 && tempBuffer_ != nullptr) {
        TqxRecordBuffer buffer = tempBuffer_;
        tempBuffer_ = nullptr;
        FreeRecordBuffer(buffer);
    }
    // Room first, so that a buffer once made is never lost to a failing push.
    buffers_.reserve(wanted);
    while (buffers_.size() < wanted)
        buffers_.push_back(AllocRecordBuffer());
    if (aCount > 0 && tempBuffer_ == nullptr)
        tempBuffer_ = AllocRecordBuffer();
}

// A one-way data set cannot fetch earlier records again, so its ring stays at one row however many
// rows the links want.
void TqxBaseDataSet::UpdateBufferCount() {
    if (IsCursorOpen())
        SetBufferCount(IsUniDirectional() ? 1 : LinksBufferCount());
}

// Inactive links do not count, and the result is at least 1. Two active links of 5 and 2 rows give
// 5.
int TqxBaseDataSet::LinksBufferCount() const {
    int count = 1;
    for (const TqxDataSource* source : dataSources_)
        for (int i = 0; i < source->DataLinkCount(); ++i)
            if (source->DataLinks(i)->Active())
                count = std::max(count, source->DataLinks(i)->BufferCount());
    return count;
}

// Follows the chain from detail to master: the data set's own source, that source's data set, and
// so on. The comparison comes after the first step, so a data set that no source feeds is not
// linked to itself. If b is fed by a source on a, b is linked to a after one step.
bool TqxBaseDataSet::IsLinkedTo(const TqxBaseDataSet* aDataSet) const {
    // Bounded: a chain longer than any real one is a loop made elsewhere.
    const TqxBaseDataSet* current = this;
    for (int step = 0; step < 1024 && current != nullptr; ++step) {
        const TqxDataSource* source = current->GetDataSource();
        if (source == nullptr)
            return false;
        current = source->DataSet();
        if (current == aDataSet)
            return true;
    }
    // Reached with current set only when the 1024 steps ran out; such a loop counts as linked, so
    // the new link is refused.
    return current != nullptr;
}

// Resizes the window without losing the active record. Going from 5 rows to 2 with the active
// record in row 4, drop is 4 - 1 = 3: three rows move to the back, the active record lands in row
// 1 and 5 - 3 = 2 records remain. With the active record in row 0 nothing is dropped in front and
// the last three rows go.
void TqxBaseDataSet::SetBufferCount(int aValue) {
    aValue = std::max(aValue, 1);
    if (aValue == bufferCount_)
        return;
    if (aValue < bufferCount_ && bufferedRecords_ > 0) {
        // The active record stays in the smaller window: records before it
        // leave first, then those after it.
        const int drop = std::max(0, activeRecord_ - (aValue - 1));
        for (int i = 0; i < drop; ++i)
            MoveBuffer(0, bufferCount_);
        activeRecord_ -= drop;
        bufferedRecords_ = std::min(bufferedRecords_ - drop, aValue);
        CursorPosChanged();
    }
    // The rows given up are at the back by now, and that is the end SetBufListSize frees from.
    // Resizing before the moves above would free buffers still in the window.
    SetBufListSize(aValue);
    bufferCount_ = aValue;
    if (IsCursorOpen())
        GetNextRecords();
}

// Takes one buffer out and puts it in at the new index; those between shift by one and keep their
// order. From A B C D, moving 0 to 3 gives B C D A, and moving 3 to 0 gives D A B C. The pointers
// move, not the record contents.
void TqxBaseDataSet::MoveBuffer(int aCurIndex, int aNewIndex) {
    if (aCurIndex == aNewIndex)
        return;
    const auto first = buffers_.begin();
    if (aCurIndex < aNewIndex)
        std::rotate(first + aCurIndex, first + aCurIndex + 1, first + aNewIndex + 1);
    else
        std::rotate(first + aNewIndex, first + aCurIndex, first + aCurIndex + 1);
}

// Empties the window but keeps the buffers allocated. bof_ and eof_ both true is the mark of an
// empty data set, and currentRecord_ at -1 makes the next SetCurrentRecord position the cursor
// anew.
void TqxBaseDataSet::ClearBuffers() {
    bufferedRecords_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

// Starts a window of one row. The caller must already have the fetched record in slot 0 and the
// cursor standing on it.
void TqxBaseDataSet::ActivateBuffers() {
    bufferedRecords_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

// Puts the subclass's cursor on the record of a window row, as the buffer's bookmark flag says: by
// the record itself, or before the first or after the last one. A one-way cursor cannot be moved
// back, so there just the index is noted.
void TqxBaseDataSet::SetCurrentRecord(int aIndex) {
    if (currentRecord_ == aIndex)
        return;
    if (!uniDirectional_) {
        TqxRecordBuffer buffer = buffers_.at(aIndex);
        switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted:
            InternalSetToRecord(buffer);
            break;
        case bfBOF:
            InternalFirst();
            break;
        case bfEOF:
            InternalLast();
            break;
        }
    }
    // Set last, so that a positioning that throws does not leave the row marked as the cursor's.
    currentRecord_ = aIndex;
}

void TqxBaseDataSet::UpdateCursorPos() {
    if (bufferedRecords_ > 0)
        SetCurrentRecord(activeRecord_);
}

// Fetches the record after the window's last row into the spare slot. activeRecord_ is not
// changed, except that the first record of an empty window becomes active; moving it is the
// caller's job.
bool TqxBaseDataSet::GetNextRecord() {
    TqxGetMode mode = gmNext;
    if (bufferedRecords_ > 0) {
        SetCurrentRecord(bufferedRecords_ - 1);
        // A record inserted at the end of the window stands where the
        // cursor is: the cursor's record comes after it.
        if (state_ == dsInsert && currentRecord_ == activeRecord_ &&
            GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    if (GetRecord(buffers_[bufferedRecords_], mode, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (bufferedRecords_ == 0)
        ActivateBuffers();
    else if (bufferedRecords_ < bufferCount_)
        ++bufferedRecords_;
    else
        MoveBuffer(0, bufferedRecords_);
    // In a full window the rotation sends the oldest row to the spare slot and brings the new
    // record from there to the last row. In each of the three cases the new record is now the last
    // row, and the cursor stands on it.
    currentRecord_ = bufferedRecords_ - 1;
    return true;
}

// The counterpart of GetNextRecord: the cursor goes to row 0 first, and the record before it is
// fetched into the spare slot and moved to the front.
bool TqxBaseDataSet::GetPriorRecord() {
    CheckBiDirectional();
    if (bufferedRecords_ > 0)
        SetCurrentRecord(0);
    if (GetRecord(buffers_[bufferedRecords_], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (bufferedRecords_ == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(bufferedRecords_, 0);
        // With room left the window grows and the active record, pushed down one row, keeps its
        // place by the ++activeRecord_. In a full window the last row drops into the spare slot
        // and the index stays, so it now names the record before; MoveBy then uses row 0.
        if (bufferedRecords_ < bufferCount_) {
            ++bufferedRecords_;
            ++activeRecord_;
        }
    }
    currentRecord_ = 0;
    return true;
}

// Fills the free rows below the window until it is full or the records run out, and returns how
// many came.
int TqxBaseDataSet::GetNextRecords() {
    int fetched = 0;
    while (bufferedRecords_ < bufferCount_ && GetNextRecord())
        ++fetched;
    return fetched;
}

int TqxBaseDataSet::GetPriorRecords() {
    int fetched = 0;
    if (uniDirectional_)
        return fetched;
    while (bufferedRecords_ < bufferCount_ && GetPriorRecord())
        ++fetched;
    return fetched;
}

// Rebuilds the window around the cursor's record after anything that may have changed the stored
// data. If that record is gone the next one is taken, and failing that the one before, so deleting
// the last record ends on the new last one. With rmExact a missing record is an error instead.
void TqxBaseDataSet::Resync(TqxResyncModes aMode) {
    if (buffers_.empty())
        DatabaseError(qxSDataSetClosed);
    // bufferedRecords_ is at most bufferCount_, and the ring has bufferCount_ + 1 buffers, so this
    // slot exists even with a full window.
    TqxRecordBuffer spare = buffers_.at(bufferedRecords_);
    if (aMode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK)
            DatabaseError(qxSRecordNotFound);
    } else if (GetRecord(spare, gmCurrent, false) != grOK &&
               GetRecord(spare, gmNext, false) != grOK &&
               (uniDirectional_ || GetRecord(spare, gmPrior, false) != grOK)) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // The number of rows wanted above the record: its old row, so that the display does not jump,
    // or the middle with rmCenter, which is (5 - 1) / 2 = 2 for 5 rows.
    int before = aMode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(bufferedRecords_, 0);
    ActivateBuffers();
    try {
        // Rows above come first, then rows below, then more rows above if the end was near.
        // Centring record 20 of 20 in 5 rows fetches 19 and 18, finds nothing after 20, then
        // fetches 17 and 16, and the active row is 4. Each record put in front raises
        // activeRecord_, so it stays on the same record. bof_ and eof_ are false afterwards.
        while (!uniDirectional_ && before > 0 && GetPriorRecord())
            --before;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        // The window is already partly rebuilt, so the links have to redraw even though the error
        // goes on to the caller.
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

// ---- Moving ------------------------------------------------------------------------

void TqxBaseDataSet::First() {
    // A pending edit is posted or cancelled before the window is cleared, since its buffer is in
    // the window.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        bof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    // Set after the fetches, because ActivateBuffers clears it with the first record.
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// The window is filled backwards from the end. With 20 records and 5 rows, record 20 is fetched
// into row 0, and the four before it push it down to row 4, so the active record is the last row.
void TqxBaseDataSet::Last() {
    CheckBiDirectional();
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TqxBaseDataSet::Next() {
    if (blockReadSize_ > 0)
        BlockReadNext();
    else
        MoveBy(1);
}

void TqxBaseDataSet::Prior() {
    MoveBy(-1);
}

// Returns how far the active record really moved, with its sign: MoveBy(5) from the third-last
// record gives 2 and sets eof_. The before-scroll event comes even when the data set already
// stands at that end; the after-scroll event does not.
int TqxBaseDataSet::MoveBy(int aDistance) {
    CheckBrowseMode();
    if (aDistance < 0)
        CheckBiDirectional();
    int moved = 0;
    DoBeforeScroll();
    if ((aDistance > 0 && !eof_) || (aDistance < 0 && !bof_)) {
        // Both are cleared first, and the fetch that fails sets its own again. So Next on the last
        // record keeps the record, returns 0 and turns eof_ on.
        bof_ = false;
        eof_ = false;
        // How far the window's rows moved, for the controls that show them.
        int shift = 0;
        try {
            while (aDistance > 0) {
                if (activeRecord_ < bufferedRecords_ - 1) {
                    ++activeRecord_;
                } else {
                    // Rows shift only if the window was full before the fetch; otherwise the new
                    // record just takes a free row. With records 1 to 5 in 5 rows and row 4
                    // active, one step gives 2 to 6, shift is -1 and row 4 stays active. This must
                    // be read before GetNextRecord changes the count.
                    const bool full = bufferedRecords_ == bufferCount_;
                    if (!GetNextRecord()) {
                        eof_ = true;
                        break;
                    }
                    if (full)
                        --shift;
                    activeRecord_ = bufferedRecords_ - 1;
                }
                --aDistance;
                ++moved;
            }
            while (aDistance < 0) {
                if (activeRecord_ > 0) {
                    --activeRecord_;
                } else {
                    if (!GetPriorRecord()) {
                        bof_ = true;
                        break;
                    }
                    // A record put in front pushes the rows down whether the window was full or
                    // not, so here each fetch counts.
                    ++shift;
                    activeRecord_ = 0;
                }
                ++aDistance;
                --moved;
            }
        } catch (...) {
            DataEvent(deDataSetScroll, shift);
            throw;
        }
        DataEvent(deDataSetScroll, shift);
        DoAfterScroll();
    }
    return moved;
}

// Ends a pending edit before an operation that needs dsBrowse. An error while posting passes
// through and so stops the caller's operation with the edit still pending.
void TqxBaseDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        // The links write their pending values first, as such a write can set modified_, which
        // decides between posting and cancelling.
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TqxBaseDataSet::Refresh() {
    CheckBrowseMode();
    DoBeforeRefresh();
    // The refresh starts from the active record, so that Resync afterwards finds it again, or a
    // neighbour if it has gone.
    UpdateCursorPos();
    try {
        InternalRefresh();
    } catch (...) {
        // After a failed refresh the buffers may no longer match the data, so the window is
        // rebuilt before the error goes on.
        Resync({});
        throw;
    }
    Resync({});
    DoAfterRefresh();
}

void TqxBaseDataSet::CheckBiDirectional() const {
    if (uniDirectional_)
        DatabaseError(qxSDataSetUniDirectional);
}

void TqxBaseDataSet::SetBlockReadSize(int aValue) {
    if (aValue > 0) {
        CheckBrowseMode();
        SetState(dsBlockRead);
    } else if (state_ == dsBlockRead) {
        // Returns to browsing only from dsBlockRead. SetActive has already set dsInactive when
        // CloseCursor calls this, and a closed data set must not become dsBrowse again.
        SetState(dsBrowse);
    }
    blockReadSize_ = std::max(aValue, 0);
}

// ---- Editing -----------------------------------------------------------------------

void TqxBaseDataSet::CheckCanModify() {
    if (!GetCanModify())
        DatabaseError(qxSDataSetReadOnly);
}

// Runs an internal operation until it succeeds or is given up. On a data set error the handler may
// change the action: daFail, the default, passes the error on, daAbort raises EAbort, and another
// value tries again. Exceptions of other kinds are not offered to the handler.
void TqxBaseDataSet::CheckOperation(TOperation aOperation, const TErrorEvent& aErrorEvent) {
    for (;;) {
        try {
            // Inside the loop, because a failed try or the handler may have moved the cursor off
            // the active record.
            UpdateCursorPos();
            (this->*aOperation)();
            return;
        } catch (EqxDataSetError& error) {
            TqxDataAction action = daFail;
            if (aErrorEvent)
                aErrorEvent(*this, error, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort(qxSOperationAborted);
        }
    }
}

// Does nothing if an edit or insert is already under way. A closed data set has no buffered
// records either, so it goes to Append, whose CheckBrowseMode raises the error.
void TqxBaseDataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    if (bufferedRecords_ == 0) {
        // Nothing to edit: the first record is made instead.
        Append();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    // The state changes after InternalEdit has succeeded, so a refused edit leaves the data set
    // browsing.
    CheckOperation(&TqxBaseDataSet::InternalEdit, onEditError_);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

// Gives the buffer its empty values and marks it as new. Insert and Append change the mark where
// the record has no neighbour to stand before.
void TqxBaseDataSet::InitRecord(TqxRecordBuffer aBuffer) {
    InternalInitRecord(aBuffer);
    ClearCalcFields(aBuffer);
    SetBookmarkFlag(aBuffer, bfInserted);
}

void TqxBaseDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TqxBaseDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        // The handler runs in dsInsert so that it can write fields. If it fails, the new row has
        // no stored record behind it, so the window is read again from the data.
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    // Values given by the new-record handler do not count as changes: a new record the user leaves
    // untouched is cancelled by CheckBrowseMode, not posted.
    modified_ = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TqxBaseDataSet::Insert() {
    BeginInsertAppend();
    // The new record goes before the active one: the cursor stands there,
    // and the new buffer keeps that record's bookmark to find it again.
    std::vector<uint8_t> before;
    if (bufferedRecords_ > 0) {
        UpdateCursorPos();
        if (bookmarkSize_ > 0) {
            before.resize(size_t(bookmarkSize_));
            GetBookmarkData(ActiveBuffer(), before.data());
        }
    }
    // The spare buffer moves into the active row and pushes the old active record down. With A B
    // C, B active and spare S, the ring becomes A S B C. In a full window of 3 rows C is now the
    // spare and leaves the window; otherwise the window grows by one.
    MoveBuffer(bufferedRecords_, activeRecord_);
    TqxRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    // In an empty data set there is no record to stand before, so the bfBOF flag sends the cursor
    // to the start instead.
    if (bufferedRecords_ == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else if (!before.empty())
        SetBookmarkData(buffer, before.data());
    if (bufferedRecords_ < bufferCount_)
        ++bufferedRecords_;
    InternalInsert();
    EndInsertAppend();
}

// Starts a new window with the new record in row 0 and fills in the last stored records above it:
// with 20 records and 5 rows these are 17 to 20, and the new record ends in row 4.
void TqxBaseDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    TqxRecordBuffer buffer = buffers_.at(0);
    InitRecord(buffer);
    // This has to come before GetPriorRecords: the flag makes SetCurrentRecord call InternalLast,
    // and the first step back from there yields the last stored record.
    SetBookmarkFlag(buffer, bfEOF);
    bufferedRecords_ = 1;
    bof_ = false;
    // The last records of the data set above the new one.
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

// Asks the links to write their pending values into the record; outside the edit modes it raises
// an error, which is also how Post refuses a data set that is just browsing.
void TqxBaseDataSet::UpdateRecord() {
    if (!qxDataSetEditModes.Contains(state_))
        DatabaseError(qxSNotEditing);
    DataEvent(deUpdateRecord, 0);
}

void TqxBaseDataSet::Post() {
    UpdateRecord();
    // The set-key state is posted by the data sets that have keys.
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    // If this fails the state is still dsEdit or dsInsert and the field buffers are intact, so the
    // user can correct the record and post again.
    CheckOperation(&TqxBaseDataSet::InternalPost, onPostError_);
    FreeFieldBuffers();
    SetState(dsBrowse);
    // Reads the record back as it was stored, which may place it elsewhere or change its values.
    Resync({});
    DoAfterPost();
}

void TqxBaseDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeCancel();
    // Giving up a new record moves back to the record it stood before.
    const bool scrolls = state_ == dsInsert;
    // The insert is noted above because SetState(dsBrowse) below would hide it from the check at
    // the end.
    if (scrolls)
        DoBeforeScroll();
    // A new record's buffer carries the bookmark, or the start or end mark, of its place, so the
    // cursor returns there and Resync picks up the neighbouring record.
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    DoAfterCancel();
    if (scrolls)
        DoAfterScroll();
}

// A new record has nothing stored to delete, so it is cancelled. An edit in progress is not posted
// first: its changes go with the record.
void TqxBaseDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (bufferedRecords_ == 0)
        DatabaseError(qxSDataSetEmpty);
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation(&TqxBaseDataSet::InternalDelete, onDeleteError_);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    DoAfterDelete();
    DoAfterScroll();
}

void TqxBaseDataSet::GetCalcFields(TqxRecordBuffer aBuffer) {
    if (calcFieldsSize_ == 0)
        return;
    // The old buffer is kept because a calculation can start within another. Meanwhile
    // GetActiveRecBuf returns calcBuffer_, so fields read and write the record being calculated,
    // which need not be the active one.
    TqxRecordBuffer saved = calcBuffer_;
    calcBuffer_ = aBuffer;
    try {
        TqxDataSetTempState calculating(*this, dsCalcFields);
        CalculateFields(aBuffer);
    } catch (...) {
        calcBuffer_ = saved;
        throw;
    }
    calcBuffer_ = saved;
}

// ---- States, events and controls ------------------------------------------------------

void TqxBaseDataSet::SetState(TqxDataSetState aValue) {
    // Setting the same state again sends no event and keeps modified_.
    if (state_ == aValue)
        return;
    // The new state is in place before the event goes out, since sources and links read it while
    // handling the event.
    state_ = aValue;
    modified_ = false;
    DataEvent(deUpdateState, 0);
}

// Changes the state without an event and without touching modified_; the caller has to put the
// returned state back.
TqxDataSetState TqxBaseDataSet::SetTempState(TqxDataSetState aValue) {
    const TqxDataSetState saved = state_;
    state_ = aValue;
    return saved;
}

// Updates the data set's own flags first, even with controls disabled, then passes the event to
// the sources. Events held back are dropped, not queued; EnableControls makes up for them with
// one.
void TqxBaseDataSet::DataEvent(TqxDataEvent aEvent, intptr_t aInfo) {
    switch (aEvent) {
    case deFieldChange: {
        // A change of the record itself (no field named) or of a data field
        // modifies the record; a calculated value does not.
        TqxField* field = reinterpret_cast<TqxField*>(aInfo);
        if (field == nullptr || field->FieldKind() == fkData)
            modified_ = true;
        // A changed data field can alter the calculated ones, so they are worked out before the
        // links are told and read them.
        if (field != nullptr && field->FieldKind() == fkData && state_ != dsSetKey &&
            autoCalcFields_ && calcFieldsSize_ > 0 && ActiveBuffer() != nullptr)
            GetCalcFields(ActiveBuffer());
        break;
    }
    case deLayoutChange:
        // A layout change outranks the plain data change that DisableControls prepared, so the
        // links rebuild their layout on enabling.
        if (ControlsDisabled())
            enableEvent_ = deLayoutChange;
        break;
    default:
        break;
    }
    // Held back while controls are disabled; a state change that closes the
    // data set still reaches the sources, so their links go inactive.
    if (ControlsDisabled() && !(aEvent == deUpdateState && state_ == dsInactive))
        return;
    // A handler may add or remove sources, so the loop runs over a copy and skips those that have
    // left the list meanwhile. A source added during the event does not get it.
    const std::vector<TqxDataSource*> sources = dataSources_;
    for (TqxDataSource* source : sources)
        if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end())
            source->DataEvent(aEvent, aInfo);
}

// Calls nest: the outermost one notes the state, and EnableControls sends events when its matching
// call brings the count back to 0.
void TqxBaseDataSet::DisableControls() {
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TqxBaseDataSet::EnableControls() {
    if (disableCount_ == 0)
        return;
    if (--disableCount_ != 0)
        return;
    // The state event is sent only if the state differs from the one noted, and the change event
    // only if the data set was open both then and now. Opening or closing in between is covered by
    // the state event.
    if (disableState_ != state_)
        DataEvent(deUpdateState, 0);
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(enableEvent_, 0);
}

void TqxBaseDataSet::DatabaseError(std::u16string_view aText) const {
    RaiseError(aText);
    // Reached only if RaiseError returns. Callers count on DatabaseError not coming back and go on
    // without a check.
    throw EqxDataSetError(this, aText);
}

void TqxBaseDataSet::RaiseError(std::u16string_view aText) const {
    throw EqxDataSetError(this, aText);
}

// ---- Fields ---------------------------------------------------------------------------

void TqxBaseDataSet::AddField(TqxField* aField) {
    // A field is listed once, and in order of adding; SetFields matches its values by that order.
    if (std::find(fields_.begin(), fields_.end(), aField) == fields_.end())
        fields_.push_back(aField);
}

void TqxBaseDataSet::RemoveField(TqxField* aField) {
    std::erase(fields_, aField);
}

// Gives the first match, or nullptr for an unknown name; FieldByName raises instead.
TqxField* TqxBaseDataSet::FindField(std::u16string_view aName) const {
    for (TqxField* field : fields_)
        if (qxSameFieldName(field->FieldName(), aName))
            return field;
    return nullptr;
}

TqxField* TqxBaseDataSet::FieldByName(std::u16string_view aName) const {
    TqxField* field = FindField(aName);
    if (field == nullptr)
        DatabaseError(u"Field '" + std::u16string(aName) + u"' not found");
    return field;
}

const TqxComponent_BCB::ClassRefType* TqxBaseDataSet::GetFieldClass(TFieldType aType) {
    switch (aType) {
    case ftString:
    case ftFixedChar:
        return &TqxStringField::StaticClass();
    case ftWideString:
        return &TqxWideStringField::StaticClass();
    case ftSmallint:
        return &TqxSmallintField::StaticClass();
    case ftInteger:
        return &TqxIntegerField::StaticClass();
    case ftWord:
        return &TqxWordField::StaticClass();
    case ftShortint:
        return &TqxShortintField::StaticClass();
    case ftByte:
        return &TqxByteField::StaticClass();
    case ftLongWord:
        return &TqxLongWordField::StaticClass();
    case ftLargeint:
        return &TqxLargeintField::StaticClass();
    case ftAutoInc:
        return &TqxAutoIncField::StaticClass();
    case ftBoolean:
        return &TqxBooleanField::StaticClass();
    case ftFloat:
        return &TqxFloatField::StaticClass();
    case ftCurrency:
        return &TqxCurrencyField::StaticClass();
    case ftExtended:
        return &TqxExtendedField::StaticClass();
    case ftBCD:
        return &TqxBCDField::StaticClass();
    case ftFMTBcd:
        return &TqxFMTBCDField::StaticClass();
    case ftGuid:
        return &TqxGuidField::StaticClass();
    case ftDate:
        return &TqxDateField::StaticClass();
    case ftTime:
        return &TqxTimeField::StaticClass();
    case ftDateTime:
    case ftTimeStamp:
        return &TqxDateTimeField::StaticClass();
    case ftBytes:
        return &TqxBytesField::StaticClass();
    case ftMemo:
    case ftWideMemo:
        return &TqxCustomMemoField::StaticClass();
    case ftVariant:
        return &TqxVariantField::StaticClass();
    default:
        // BLOB types without a case of their own share one class. nullptr means there is no field
        // class, which CreateFields reports as an unknown type.
        return qxIsBlobFieldType(aType) ? &TqxBlobField::StaticClass() : nullptr;
    }
}

void TqxBaseDataSet::CreateFields() {
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TqxFieldDef& def = fieldDefs_.Items(i);
        if (def.DataType == ftUnknown || def.Attributes.Contains(faHiddenCol))
            continue;
        const TqxComponent_BCB::ClassRefType* fieldClass = GetFieldClass(def.DataType);
        if (fieldClass == nullptr)
            DatabaseError(qxFmt("Field '%s' is of an unknown type", qxU8(def.Name).c_str()));
        // The pointer owns the field until it is fully set up, so an error in one of the next
        // steps frees it.
        std::unique_ptr<TqxComponent_BCB> made = fieldClass->Create(this);
        TqxField* field = static_cast<TqxField*>(made.get());
        field->dataType_ = def.DataType;
        field->fieldName_ = def.Name;
        if (def.DataType == ftBCD || def.DataType == ftFMTBcd)
            static_cast<TqxBCDField*>(field)->SetPrecision(def.Precision);
        // The GUID and auto-increment fields keep the size their class gave them.
        if (def.DataType != ftGuid && def.DataType != ftAutoInc)
            field->size_ = def.Size;
        field->required_ = def.Required();
        field->readOnly_ = def.Attributes.Contains(faReadonly);
        AddField(field);
        field->dataSet_ = this;
        made.release(); // the data set owns it now, as its component
    }
}

void TqxBaseDataSet::DestroyFields() {
    while (!fields_.empty()) {
        TqxField* field = fields_.back();
        // The field leaves the list and loses its data set before it is released, so the list does
        // not hold a freed field at any time.
        fields_.pop_back();
        field->dataSet_ = nullptr;
        qxReleaseAndNil(field);
    }
}

// Ties the fields to the definitions, or just clears their numbers and offsets when aBinding is
// false.
void TqxBaseDataSet::BindFields(bool aBinding) {
    calcFieldsSize_ = 0;
    for (TqxField* field : fields_) {
        field->fieldNo_ = 0;
        field->offset_ = 0;
        if (!aBinding)
            continue;
        if (field->fieldKind_ == fkCalculated || field->fieldKind_ == fkLookup) {
            // Calculated and lookup fields live in an area of their own, each with one flag byte
            // before its value. Data sizes 4 and 8 get offsets 0 and 5 and make an area of 5 + 9 =
            // 14 bytes.
            field->offset_ = calcFieldsSize_;
            calcFieldsSize_ += field->DataSize() + 1;
            continue;
        }
        const TqxFieldDef* def = fieldDefs_.Find(field->fieldName_);
        if (def == nullptr)
            DatabaseError(u"Field '" + field->DisplayName() + u"' not found");
        CheckFieldCompatibility(*field, *def);
        // For these types the length comes from the definition, since a persistent field may have
        // been set up with another one.
        if (field->dataType_ == ftString || field->dataType_ == ftFixedChar ||
            field->dataType_ == ftWideString || field->dataType_ == ftBytes)
            field->size_ = def->Size;
        field->fieldNo_ = def->FieldNo;
    }
}

// Fixed and variable strings may stand for each other; otherwise the types must be equal, because
// the field reads the record's bytes in its own form.
void TqxBaseDataSet::CheckFieldCompatibility(TqxField& aField, const TqxFieldDef& aFieldDef) {
    const auto textKind = [](TFieldType aType) {
        return aType == ftString || aType == ftFixedChar;
    };
    if (aField.DataType() == aFieldDef.DataType ||
        (textKind(aField.DataType()) && textKind(aFieldDef.DataType)))
        return;
    DatabaseError(qxFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                        qxU8(aField.DisplayName()).c_str(),
                        qxU8(qxFieldTypeName(aField.DataType())).c_str(),
                        qxU8(qxFieldTypeName(aFieldDef.DataType)).c_str()));
}

// Picks the record that field reads and writes go to. While calculating or filtering it is the
// record being worked on, not the active one; nullptr means there is no record to read.
TqxRecordBuffer TqxBaseDataSet::GetActiveRecBuf() {
    switch (state_) {
    case dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
        return ActiveBuffer();
    case dsCalcFields:
        return calcBuffer_;
    case dsFilter:
        return filterBuffer_;
    default:
        return nullptr;
    }
}

// Without a handler each record passes, and a handler that leaves accept alone accepts it too. The
// previous filterBuffer_ is put back even after an exception, as filtering can nest.
bool TqxBaseDataSet::FilterRecord(TqxRecordBuffer aBuffer) {
    if (!onFilterRecord_)
        return true;
    TqxDataSetTempState filtering(*this, dsFilter);
    TqxRecordBuffer saved = filterBuffer_;
    filterBuffer_ = aBuffer;
    bool accept = true;
    try {
        onFilterRecord_(*this, accept);
    } catch (...) {
        filterBuffer_ = saved;
        throw;
    }
    filterBuffer_ = saved;
    return accept;
}

// Keeps the order of the names; an unknown one raises through FieldByName.
std::vector<TqxField*> TqxBaseDataSet::GetFieldList(std::u16string_view aFieldNames) const {
    std::vector<TqxField*> list;
    for (const std::u16string& name : qxSplitFieldList(aFieldNames))
        list.push_back(FieldByName(name));
    return list;
}

// The base class cannot search, so nothing is found; a subclass that can overrides this.
bool TqxBaseDataSet::Locate(std::u16string_view, const TqxVariant&, TqxLocateOptions) {
    return false;
}

int TqxBaseDataSet::PSExecuteStatement(std::u16string_view, const TqxParams&) {
    return 0;
}

int TqxBaseDataSet::PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams,
                                       TqxBaseDataSet*& aResultSet) {
    // The base class makes no result set, so the caller's pointer is cleared and cannot keep an
    // old value.
    aResultSet = nullptr;
    return PSExecuteStatement(aSQL, aParams);
}

int TqxBaseDataSet::PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams,
                                       TqxBaseDataSet** aResultSet) {
    if (aResultSet != nullptr)
        return PSExecuteStatement(aSQL, aParams, *aResultSet);
    return PSExecuteStatement(aSQL, aParams);
}

// Returns nullptr for an error that is not a data set error. Otherwise the previous error's code,
// or 0 without one, is carried into the new one.
std::unique_ptr<EqxUpdateError> TqxBaseDataSet::PSGetUpdateException(
    const std::exception& aError, const EqxUpdateError* aPrevious) {
    const auto* error = dynamic_cast<const EqxDataSetError*>(&aError);
    if (error == nullptr)
        return nullptr;
    return std::make_unique<EqxUpdateError>(
        *error, aPrevious != nullptr ? aPrevious->UpdateErrorCode() : 0, 0);
}

// Bit 0 of the slot's first byte says the value is not null. For a null, aBuffer is left as it
// was; with aBuffer nullptr the call just tests for null.
bool TqxBaseDataSet::GetCalcFieldData(const uint8_t* aCalcArea, const TqxField& aField,
                                      void* aBuffer) const {
    const uint8_t* slot = aCalcArea + aField.Offset();
    const bool notNull = (slot[0] & 1) != 0;
    if (notNull && aBuffer != nullptr)
        std::memcpy(aBuffer, slot + 1, aField.DataSize());
    return notNull;
}

void TqxBaseDataSet::SetCalcFieldData(uint8_t* aCalcArea, const TqxField& aField,
                                      const void* aBuffer) const {
    uint8_t* slot = aCalcArea + aField.Offset();
    if (aBuffer == nullptr) {
        // Writing null clears the bit and zeroes the value too, so no old bytes stay behind it.
        slot[0] &= uint8_t(~1u);
        std::memset(slot + 1, 0, aField.DataSize());
    } else {
        slot[0] |= 1;
        std::memcpy(slot + 1, aBuffer, aField.DataSize());
    }
}

void TqxBaseDataSet::CheckFieldWrite(const TqxField& aField) {
    if (!qxDataSetWriteModes.Contains(state_))
        DatabaseError(qxSNotEditing);
    // Calculated and lookup fields can be written only while calculating. A read-only data field
    // still takes values in dsSetKey and dsFilter, where they do not change a stored record.
    const bool computed = aField.FieldKind() == fkCalculated || aField.FieldKind() == fkLookup;
    if (computed ? state_ != dsCalcFields
                 : (aField.ReadOnly() && state_ != dsSetKey && state_ != dsFilter))
        aField.FieldError(u"Field '" + aField.DisplayName() + u"' cannot be modified");
}

// Values set while calculating, filtering or in dsNewValue raise no event, so they neither mark
// the record as modified nor reach the links.
void TqxBaseDataSet::FieldChanged(TqxField& aField) {
    if (state_ != dsCalcFields && state_ != dsFilter && state_ != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&aField));
}

// Stops at the first required field that is null. Read-only fields are passed over, since the user
// could not fill them in.
void TqxBaseDataSet::CheckRequiredFields() {
    for (TqxField* field : fields_)
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
            field->IsNull())
            DatabaseError(u"Field '" + field->DisplayName() + u"' must have a value");
}

// The area is cleared first, so a field that gets no value is null, not left with an old one.
// Lookup fields come before the handler, which can then use their values. In dsInternalCalc just
// the handler runs.
void TqxBaseDataSet::CalculateFields(TqxRecordBuffer aBuffer) {
    if (state_ != dsInternalCalc) {
        ClearCalcFields(aBuffer);
        for (TqxField* field : fields_)
            if (field->FieldKind() == fkLookup)
                CalcLookupValue(*field);
    }
    DoOnCalcFields();
}

void TqxBaseDataSet::CalcLookupValue(TqxField& aField) {
    TqxBaseDataSet* lookup = aField.LookupDataSet();
    if (lookup == nullptr || !lookup->Active() || aField.KeyFields().empty())
        return;
    // One key field gives its value, several an array of their values, as
    // Lookup takes them. A key that is null, or has a null part, names no
    // record: the field stays null.
    const std::vector<TqxField*> keyFields = GetFieldList(aField.KeyFields());
    TqxVariant key;
    if (keyFields.size() == 1) {
        key = keyFields[0]->Value();
        if (key.IsNull())
            return;
    } else {
        TqxVariant::TArray values;
        values.reserve(keyFields.size());
        for (TqxField* field : keyFields) {
            values.push_back(field->Value());
            if (values.back().IsNull())
                return;
        }
        key = TqxVariant(std::move(values));
    }
    aField.SetValue(lookup->Lookup(aField.LookupKeyFields(), key, aField.LookupResultField()));
}

TqxVariant TqxBaseDataSet::Lookup(std::u16string_view, const TqxVariant&, std::u16string_view) {
    return TqxVariant::Null();
}

namespace {

// The record keeps numbers in little-endian order, and memcpy turns the bits into a double without
// breaking the aliasing rules.
double readDouble(const uint8_t* aData) {
    const uint64_t bits = qxGetLE64(aData);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

void writeDouble(uint8_t* aData, double aValue) {
    uint64_t bits;
    std::memcpy(&bits, &aValue, 8);
    qxPutLE64(aData, bits);
}

// The types whose form in the record differs from the one the fields work with; the others are
// passed through unchanged.
bool convertsForm(TFieldType aType) {
    return aType == ftDate || aType == ftTime || aType == ftDateTime || aType == ftTimeStamp ||
           aType == ftBCD;
}

} // namespace

// Reads the record's own form into a local buffer, then converts it. A null returns false before
// the conversion and leaves aBuffer untouched.
bool TqxBaseDataSet::GetFieldData(TqxField* aField, void* aBuffer, bool aNativeFormat) {
    if (aNativeFormat || aBuffer == nullptr || !convertsForm(aField->DataType()))
        return GetFieldData(aField, aBuffer);
    std::vector<uint8_t> native(aField->DataSize(), 0);
    if (!GetFieldData(aField, native.data()))
        return false;
    uint8_t* out = static_cast<uint8_t*>(aBuffer);
    switch (aField->DataType()) {
    case ftDate: {
        TqxTimeStamp stamp;
        stamp.Date = int32_t(qxGetLE32(native.data()));
        writeDouble(out, qxTimeStampToDateTime(stamp));
        break;
    }
    case ftTime:
        // The record holds milliseconds since midnight and the result is a part of a day: 43200000
        // ms gives 0.5.
        writeDouble(out, double(int32_t(qxGetLE32(native.data()))) / double(qxMSecsPerDay));
        break;
    case ftBCD: {
        TBcd bcd;
        // The local form is a precision byte, a byte for sign and places, and 32 bytes of digits,
        // so the field's DataSize must be at least 34.
        bcd.Precision = native[0];
        bcd.SignSpecialPlaces = native[1];
        std::memcpy(bcd.Fraction, &native[2], 32);
        int64_t units = 0;
        if (!BcdToCurr(bcd, units))
            aField->FieldError(u"BCD overflow");
        qxPutLE64(out, uint64_t(units));
        break;
    }
    default: // date-times
        writeDouble(out,
                    qxTimeStampToDateTime(qxMSecsToTimeStamp(int64_t(readDouble(native.data())))));
        break;
    }
    return true;
}

// The reverse of GetFieldData: 0.5 for a time field is stored as 43200000. A nullptr buffer means
// null and is passed on without conversion.
void TqxBaseDataSet::SetFieldData(TqxField* aField, const void* aBuffer, bool aNativeFormat) {
    if (aNativeFormat || aBuffer == nullptr || !convertsForm(aField->DataType())) {
        SetFieldData(aField, aBuffer);
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(aBuffer);
    std::vector<uint8_t> native(aField->DataSize(), 0);
    switch (aField->DataType()) {
    case ftDate:
        qxPutLE32(native.data(), uint32_t(qxDateTimeToTimeStamp(readDouble(in)).Date));
        break;
    case ftTime:
        qxPutLE32(native.data(), uint32_t(qxDateTimeToTimeStamp(readDouble(in)).Time));
        break;
    case ftBCD: {
        TBcd bcd;
        if (!CurrToBcd(int64_t(qxGetLE64(in)), bcd))
            aField->FieldError(u"BCD overflow");
        native[0] = bcd.Precision;
        native[1] = bcd.SignSpecialPlaces;
        std::memcpy(&native[2], bcd.Fraction, 32);
        break;
    }
    default:
        writeDouble(native.data(), qxTimeStampToMSecs(qxDateTimeToTimeStamp(readDouble(in))));
        break;
    }
    SetFieldData(aField, native.data());
}

// Values go to fields by position. An empty variant skips its field, and fields past the last
// value are left as they are.
void TqxBaseDataSet::SetFields(const std::vector<TqxVariant>& aValues) {
    if (aValues.size() > fields_.size())
        DatabaseError(u"More values than fields");
    for (size_t i = 0; i < aValues.size(); ++i)
        if (!aValues[i].IsEmpty())
            fields_[i]->SetValue(aValues[i]);
}

void TqxBaseDataSet::InsertRecord(const std::vector<TqxVariant>& aValues) {
    InsertOrAppendRecord(aValues, false);
}

void TqxBaseDataSet::AppendRecord(const std::vector<TqxVariant>& aValues) {
    InsertOrAppendRecord(aValues, true);
}

// Adds a record in one call. It does not go through Post: the store is InternalAddRecord, and its
// errors are not offered to the post-error handler.
void TqxBaseDataSet::InsertOrAppendRecord(const std::vector<TqxVariant>& aValues, bool aAppend) {
    if (aAppend)
        Append();
    else
        Insert();
    // The new record is stored at once; a value or a store that fails gives
    // the new record up.
    try {
        SetFields(aValues);
        DataEvent(deCheckBrowseMode, 0);
        DoBeforePost();
        CheckRequiredFields();
        UpdateCursorPos();
        InternalAddRecord(ActiveBuffer(), aAppend);
    } catch (...) {
        // Takes the data set back to browsing, so the caller does not find a half-filled new
        // record after the error.
        Cancel();
        throw;
    }
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    DoAfterPost();
}

// The text starts with the data set's name and then the field's, as in "name (FieldName: field):
// text". It is already complete, so the exception is made without the data set.
void TqxBaseDataSet::RaiseFieldError(const TqxField& aField, std::u16string_view aText) const {
    std::u16string text = qxComponentErrorName(this);
    text += u" (FieldName: ";
    text += aField.FullName();
    text += u"): ";
    text += aText;
    throw EqxDataSetError(std::u16string_view(text));
}

// ---- Bookmarks ----------------------------------------------------------------------------

void TqxBaseDataSet::GetBookmarkData(TqxRecordBuffer aBuffer, TqxBookmark& aData) {
    // Sized from bookmarkSize_, so a data set without bookmarks gives an empty one.
    aData.assign(size_t(std::max(bookmarkSize_, 0)), 0);
    if (!aData.empty())
        GetBookmarkData(aBuffer, static_cast<void*>(aData.data()));
}

// A bookmark of another length comes from a different data set or layout and is refused before the
// subclass copies its bytes.
void TqxBaseDataSet::SetBookmarkData(TqxRecordBuffer aBuffer, const TqxBookmark& aData) {
    if (aData.size() != size_t(std::max(bookmarkSize_, 0)))
        DatabaseError(qxSBookmarkMismatch);
    if (!aData.empty())
        SetBookmarkData(aBuffer, static_cast<const void*>(aData.data()));
}

void TqxBaseDataSet::InternalGotoBookmark(const void*) {
    DatabaseError(u"Bookmarks are not supported");
}

void TqxBaseDataSet::InternalGotoBookmark(const TqxBookmark& aBookmark) {
    if (bookmarkSize_ <= 0 || aBookmark.size() != size_t(bookmarkSize_))
        DatabaseError(qxSBookmarkMismatch);
    InternalGotoBookmark(static_cast<const void*>(aBookmark.data()));
}

// A new record that is not stored yet has a flag other than bfCurrent, so it has no bookmark to
// give.
bool TqxBaseDataSet::BookmarkAvailable() {
    return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
           bookmarkSize_ > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TqxBookmark TqxBaseDataSet::GetBookmark() {
    TqxBookmark bookmark;
    if (BookmarkAvailable())
        GetBookmarkData(ActiveBuffer(), bookmark);
    return bookmark;
}

// An empty bookmark, which GetBookmark gives when none is available, is ignored, so saving and
// restoring a position needs no check by the caller.
void TqxBaseDataSet::GotoBookmark(const TqxBookmark& aBookmark) {
    if (aBookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(aBookmark);
    // The cursor must already stand on the record. rmExact raises an error if it no longer exists,
    // where an ordinary resync would settle for a neighbour.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

// ---- BLOBs --------------------------------------------------------------------------------

TqxBlobStreamPtr TqxBaseDataSet::CreateBlobStream(TqxField* aField, TqxBlobStreamMode) {
    // The base class has no BLOB streams, so the call ends in an error with or without a field; it
    // relies on FieldError not returning.
    if (aField == nullptr)
        DatabaseError(u"No field");
    aField->FieldError(u"BLOB streams are not supported");
}

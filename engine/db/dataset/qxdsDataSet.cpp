#include "engine/db/dataset/qxdsDataSet.h"

#include <algorithm>

#include "engine/ll/qxllClasses.h"

TqxBaseDataSet::TqxBaseDataSet(TqxComponent_BCB* aOwner) : TqxComponent_BCB(aOwner) {}

// The ring's buffers are the subclass's: BeforeDestruction has returned them.
TqxBaseDataSet::~TqxBaseDataSet() = default;

void TqxBaseDataSet::BeforeDestruction() {
    TqxComponent_BCB::BeforeDestruction();
    SetActive(false);
}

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
        if (state_ != dsOpening)
            OpenCursorComplete();
    } else {
        if (!Destroying())
            DoBeforeClose();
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

void TqxBaseDataSet::OpenCursor(bool aInfoQuery) {
    if (aInfoQuery)
        InternalInitFieldDefs();
    else if (state_ != dsOpening)
        DoInternalOpen();
}

void TqxBaseDataSet::DoInternalOpen() {
    ClearBuffers();
    InternalOpen();
    internalOpenComplete_ = true;
    UpdateBufferCount();
    bof_ = true;
}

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

void TqxBaseDataSet::CloseAfterFailedOpen() {
    // An open that failed half-way leaves nothing open; the open's own error
    // is the one the caller hears, not a second one from tidying up.
    state_ = dsInactive;
    try {
        CloseCursor();
    } catch (...) {
    }
}

void TqxBaseDataSet::CloseCursor() {
    if (blockReadSize_ > 0)
        SetBlockReadSize(0);
    internalOpenComplete_ = false;
    FreeFieldBuffers();
    ClearBuffers();
    SetBufListSize(0);
    bufferCount_ = 0;
    InternalClose();
}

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
    return buffers_.empty() ? nullptr : buffers_[activeRecord_];
}

void TqxBaseDataSet::SetBufListSize(int aCount) {
    const size_t wanted = aCount > 0 ? size_t(aCount) + 1 : 0;
    while (buffers_.size() > wanted) {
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

void TqxBaseDataSet::UpdateBufferCount() {
    if (IsCursorOpen())
        SetBufferCount(1);
}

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
    SetBufListSize(aValue);
    bufferCount_ = aValue;
    if (IsCursorOpen())
        GetNextRecords();
}

void TqxBaseDataSet::MoveBuffer(int aCurIndex, int aNewIndex) {
    if (aCurIndex == aNewIndex)
        return;
    const auto first = buffers_.begin();
    if (aCurIndex < aNewIndex)
        std::rotate(first + aCurIndex, first + aCurIndex + 1, first + aNewIndex + 1);
    else
        std::rotate(first + aNewIndex, first + aCurIndex, first + aCurIndex + 1);
}

void TqxBaseDataSet::ClearBuffers() {
    bufferedRecords_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

void TqxBaseDataSet::ActivateBuffers() {
    bufferedRecords_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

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
    currentRecord_ = aIndex;
}

void TqxBaseDataSet::UpdateCursorPos() {
    if (bufferedRecords_ > 0)
        SetCurrentRecord(activeRecord_);
}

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
    currentRecord_ = bufferedRecords_ - 1;
    return true;
}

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
        if (bufferedRecords_ < bufferCount_) {
            ++bufferedRecords_;
            ++activeRecord_;
        }
    }
    currentRecord_ = 0;
    return true;
}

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

void TqxBaseDataSet::Resync(TqxResyncModes aMode) {
    if (buffers_.empty())
        DatabaseError(qxSDataSetClosed);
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
    int before = aMode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(bufferedRecords_, 0);
    ActivateBuffers();
    try {
        while (!uniDirectional_ && before > 0 && GetPriorRecord())
            --before;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

// ---- Moving ------------------------------------------------------------------------

void TqxBaseDataSet::First() {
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
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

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

int TqxBaseDataSet::MoveBy(int aDistance) {
    CheckBrowseMode();
    if (aDistance < 0)
        CheckBiDirectional();
    int moved = 0;
    DoBeforeScroll();
    if ((aDistance > 0 && !eof_) || (aDistance < 0 && !bof_)) {
        bof_ = false;
        eof_ = false;
        // How far the window's rows moved, for the controls that show them.
        int shift = 0;
        try {
            while (aDistance > 0) {
                if (activeRecord_ < bufferedRecords_ - 1) {
                    ++activeRecord_;
                } else {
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

void TqxBaseDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (state_) {
    case dsEdit:
    case dsInsert:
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
    UpdateCursorPos();
    try {
        InternalRefresh();
    } catch (...) {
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
        SetState(dsBrowse);
    }
    blockReadSize_ = std::max(aValue, 0);
}

// ---- Editing -----------------------------------------------------------------------

void TqxBaseDataSet::CheckCanModify() {
    if (!GetCanModify())
        DatabaseError(qxSDataSetReadOnly);
}

void TqxBaseDataSet::CheckOperation(TOperation aOperation, const TErrorEvent& aErrorEvent) {
    for (;;) {
        try {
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
    CheckOperation(&TqxBaseDataSet::InternalEdit, onEditError_);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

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
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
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
    MoveBuffer(bufferedRecords_, activeRecord_);
    TqxRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (bufferedRecords_ == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else if (!before.empty())
        SetBookmarkData(buffer, before.data());
    if (bufferedRecords_ < bufferCount_)
        ++bufferedRecords_;
    InternalInsert();
    EndInsertAppend();
}

void TqxBaseDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    TqxRecordBuffer buffer = buffers_.at(0);
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    bufferedRecords_ = 1;
    bof_ = false;
    // The last records of the data set above the new one.
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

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
    CheckOperation(&TqxBaseDataSet::InternalPost, onPostError_);
    FreeFieldBuffers();
    SetState(dsBrowse);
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
    if (scrolls)
        DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    DoAfterCancel();
    if (scrolls)
        DoAfterScroll();
}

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
    if (state_ == aValue)
        return;
    state_ = aValue;
    modified_ = false;
    DataEvent(deUpdateState, 0);
}

TqxDataSetState TqxBaseDataSet::SetTempState(TqxDataSetState aValue) {
    const TqxDataSetState saved = state_;
    state_ = aValue;
    return saved;
}

void TqxBaseDataSet::DataEvent(TqxDataEvent aEvent, intptr_t) {
    switch (aEvent) {
    case deFieldChange:
        modified_ = true;
        break;
    case deLayoutChange:
        if (ControlsDisabled())
            enableEvent_ = deLayoutChange;
        break;
    default:
        break;
    }
}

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
    if (disableState_ != state_)
        DataEvent(deUpdateState, 0);
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(enableEvent_, 0);
}

void TqxBaseDataSet::DatabaseError(std::u16string_view aText) const {
    RaiseError(aText);
    throw EqxDataSetError(this, aText);
}

void TqxBaseDataSet::RaiseError(std::u16string_view aText) const {
    throw EqxDataSetError(this, aText);
}

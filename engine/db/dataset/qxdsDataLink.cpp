/*
 * Carries a data set's events to the objects that show or follow its records. An event enters at
 * TqxDataSource::DataEvent, which compares the state with the one it remembers and passes the
 * event to its links; a link adjusts its window on the record buffers (firstRecord_, bufferCount_)
 * and calls a handler. Sources, links and data sets hold plain pointers to each other, so
 * attaching and detaching must keep both ends in step. While the remembered state is dsInactive, a
 * source passes on nothing but state changes.
 */
#include "engine/db/dataset/qxdsDataLink.h"

#include <algorithm>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsField.h"
#include "engine/ll/errors/qxllException.h"

// ---- TqxDataSource -------------------------------------------------------------------------

TqxDataSource::TqxDataSource(TqxComponent_BCB* aOwner) : TqxComponent_BCB(aOwner) {}

TqxDataSource::~TqxDataSource() {
    SetDataSet(nullptr);
    // SetDataSource(nullptr) takes the link out of links_ through RemoveLink, which is what ends
    // this loop.
    while (!links_.empty())
        links_.back()->SetDataSource(nullptr);
}

// Once this has run, the SetDataSet(nullptr) in the destructor returns at its first test.
void TqxDataSource::BeforeDestruction() {
    TqxComponent_BCB::BeforeDestruction();
    SetDataSet(nullptr);
}

void TqxDataSource::SetDataSet(TqxBaseDataSet* aDataSet) {
    if (aDataSet == dataSet_)
        return;
    // The data sets this source feeds must not be ones the new data set
    // depends on.
    if (aDataSet != nullptr)
        for (const TqxDataLink* link : links_) {
            // When this source feeds detail D, setting the source to D itself, or to a data set
            // that is linked to D, would close a circle and raises an error before anything is
            // changed.
            const TqxBaseDataSet* detail = link->DetailDataSet();
            if (detail != nullptr && (detail == aDataSet || aDataSet->IsLinkedTo(detail)))
                aDataSet->DatabaseError(qxFormat(qxSCircularDataLink, Name()));
        }
    if (dataSet_ != nullptr) {
        auto& sources = dataSet_->dataSources_;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
        // dataSet_ is cleared before the old data set updates its buffer count, so this source's
        // links already give null as their data set by then.
        TqxBaseDataSet* old = dataSet_;
        dataSet_ = nullptr;
        if (old->Active())
            old->UpdateBufferCount();
    }
    dataSet_ = aDataSet;
    if (dataSet_ != nullptr)
        dataSet_->dataSources_.push_back(this);
    DataEvent(deUpdateState, 0);
}

void TqxDataSource::SetEnabled(bool aValue) {
    if (aValue == enabled_)
        return;
    enabled_ = aValue;
    DataEvent(deUpdateState, 0);
}

TqxDataSetState TqxDataSource::State() const {
    // A disabled source counts as inactive, so SetEnabled(false) switches the links off while the
    // data set itself stays open.
    if (!enabled_ || dataSet_ == nullptr)
        return dsInactive;
    return dataSet_->State();
}

void TqxDataSource::AddLink(TqxDataLink* aLink) {
    links_.push_back(aLink);
}

void TqxDataSource::RemoveLink(TqxDataLink* aLink) {
    links_.erase(std::remove(links_.begin(), links_.end(), aLink), links_.end());
}

void TqxDataSource::NotifyLinks(TqxDataEvent aEvent, intptr_t aInfo) {
    // A link's handler may remove links: walk a copy and skip the departed.
    const std::vector<TqxDataLink*> links = links_;
    for (TqxDataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            link->DataEvent(aEvent, aInfo);
}

void TqxDataSource::DataEvent(TqxDataEvent aEvent, intptr_t aInfo) {
    if (aEvent == deUpdateState) {
        const TqxDataSetState state = State();
        if (state == state_)
            return;
        const bool wasActive = state_ != dsInactive;
        // Remembered before the links are told: a handler that causes another deUpdateState with
        // the same state ends at the test above instead of starting a second round.
        state_ = state;
        const std::vector<TqxDataLink*> links = links_;
        for (TqxDataLink* link : links) {
            if (std::find(links_.begin(), links_.end(), link) == links_.end())
                continue;
            // Only a change from or to dsInactive switches the link. A change between two active
            // states, such as from browsing to editing, calls EditingChanged.
            if (wasActive != (state != dsInactive))
                link->SetActive(state != dsInactive);
            else
                link->EditingChanged();
        }
        if (onStateChange_)
            onStateChange_(*this);
        return;
    }
    if (state_ == dsInactive)
        return;
    // The links come first, so the source's own handlers below run when the links have already
    // dealt with the event.
    NotifyLinks(aEvent, aInfo);
    switch (aEvent) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        // aInfo is cast to a field for deFieldChange only; for deDataSetScroll, for one, it is a
        // distance.
        if (onDataChange_)
            onDataChange_(*this, aEvent == deFieldChange ? reinterpret_cast<TqxField*>(aInfo)
                                                         : nullptr);
        break;
    case deUpdateRecord:
        if (onUpdateData_)
            onUpdateData_(*this);
        break;
    default:
        break;
    }
}

// ---- TqxDataLink ---------------------------------------------------------------------------

TqxDataLink::~TqxDataLink() {
    // Unlike SetDataSource(nullptr), this calls no ActiveChanged: the derived part of the object
    // is already destroyed. The link leaves the source before the data set updates its buffer
    // count.
    if (dataSource_ != nullptr) {
        dataSource_->RemoveLink(this);
        TqxBaseDataSet* dataSet = dataSource_->DataSet();
        dataSource_ = nullptr;
        if (active_ && dataSet != nullptr && dataSet->Active())
            dataSet->UpdateBufferCount();
    }
}

void TqxDataLink::SetDataSource(TqxDataSource* aSource) {
    if (aSource == dataSource_)
        return;
    if (dataSource_ != nullptr) {
        dataSource_->RemoveLink(this);
        // Done while dataSource_ is still set, so an ActiveChanged handler can still reach the
        // source it is leaving.
        SetActive(false);
        TqxBaseDataSet* dataSet = dataSource_->DataSet();
        dataSource_ = nullptr;
        if (dataSet != nullptr && dataSet->Active())
            dataSet->UpdateBufferCount();
    }
    dataSource_ = aSource;
    if (dataSource_ != nullptr) {
        dataSource_->AddLink(this);
        // A source reports only changes of state, so a link that joins later has to take over the
        // current one here.
        SetActive(dataSource_->State() != dsInactive);
    }
}

TqxBaseDataSet* TqxDataLink::DataSet() const {
    return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

// Activation needs a data set, and State() gives dsInactive without one, so DataSet() is not null
// below. The buffers are updated before the window is placed, and ActiveChanged comes last, when
// both are ready.
void TqxDataLink::SetActive(bool aValue) {
    if (aValue == active_)
        return;
    active_ = aValue;
    firstRecord_ = 0;
    if (aValue) {
        DataSet()->UpdateBufferCount();
        UpdateRange();
    }
    ActiveChanged();
}

void TqxDataLink::SetBufferCount(int aValue) {
    // A window holds at least one record; SetActiveRecord relies on this, as it clamps to the
    // range from 0 to bufferCount_ - 1.
    aValue = std::max(aValue, 1);
    if (aValue == bufferCount_)
        return;
    bufferCount_ = aValue;
    if (active_) {
        DataSet()->UpdateBufferCount();
        UpdateRange();
    }
}

void TqxDataLink::UpdateRange() {
    const TqxBaseDataSet* dataSet = DataSet();
    const int active = dataSet->ActiveRecord();
    // The least move that keeps the active record inside the window, and a
    // window that does not reach past the ring when it could start earlier.
    const int lowest = std::max(0, active - bufferCount_ + 1);
    const int highest = std::max(0, std::min(active, dataSet->BufferCount() - bufferCount_));
    // With active record 7, a window of 5 and a ring of 10, the range is 3 to 5: a first record of
    // 0 moves to 3, 6 moves to 5, and 4 stays. The max keeps the upper bound from falling below
    // the lower one, for which std::clamp is undefined.
    firstRecord_ = std::clamp(firstRecord_, lowest, std::max(lowest, highest));
}

int TqxDataLink::ActiveRecord() const {
    if (!active_)
        return 0;
    // Counted from the start of the window: record 7 of the data set is 4 when firstRecord_ is 3.
    return DataSet()->ActiveRecord() - firstRecord_;
}

void TqxDataLink::SetActiveRecord(int aValue) {
    if (!active_)
        return;
    TqxBaseDataSet* dataSet = DataSet();
    // Sets the data set's active record directly, without an event. With firstRecord_ 3 and a
    // window of 5, a value of 9 becomes 3 + 4 = 7, and the next line holds it to the last buffered
    // record, or to 0 when there is none.
    const int index = firstRecord_ + std::clamp(aValue, 0, bufferCount_ - 1);
    dataSet->activeRecord_ = std::min(index, std::max(0, dataSet->BufferedRecordCount() - 1));
}

int TqxDataLink::RecordCount() const {
    if (!active_)
        return 0;
    // With 4 records buffered, firstRecord_ 3 and a window of 5, one record is in the window; a
    // window that starts past the last record gives 0.
    return std::clamp(DataSet()->BufferedRecordCount() - firstRecord_, 0, bufferCount_);
}

void TqxDataLink::UpdateRecord() {
    // While the flag is set, DataEvent does not call RecordChanged, so the field changes
    // UpdateData makes do not come back to this link. It is cleared on an exception too, or the
    // link would stay deaf to later changes.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TqxDataLink::DataEvent(TqxDataEvent aEvent, intptr_t aInfo) {
    switch (aEvent) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_)
            RecordChanged(reinterpret_cast<TqxField*>(aInfo));
        break;
    case deDataSetChange:
    case deLayoutChange:
        UpdateRange();
        if (aEvent == deDataSetChange)
            DataSetChanged();
        else
            LayoutChanged();
        break;
    case deDataSetScroll: {
        const int before = firstRecord_;
        // The window first moves along with the records, and the handler gets only the extra move
        // UpdateRange had to make. With firstRecord_ 3, a window of 5, a ring of 10 and aInfo -1,
        // it goes to 2: active record 6 leaves it there and the handler gets 0, active record 7
        // pushes it back to 3 and the handler gets 1.
        firstRecord_ += int(aInfo);
        UpdateRange();
        DataSetScrolled(firstRecord_ - before - int(aInfo));
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    default:
        break;
    }
}

// ---- Detail and master links ---------------------------------------------------------------

void TqxDetailDataLink::SetDataSource(TqxDataSource* aSource) {
    // A circle can be closed from either end: here by giving the link a source, in
    // TqxDataSource::SetDataSet by giving the source a data set. The test comes before the base
    // call, so a refused source leaves the link as it was.
    TqxBaseDataSet* detail = DetailDataSet();
    if (aSource != nullptr && detail != nullptr && aSource->DataSet() != nullptr &&
        (aSource->DataSet() == detail || aSource->DataSet()->IsLinkedTo(detail)))
        detail->DatabaseError(qxFormat(qxSCircularDataLink, aSource->Name()));
    TqxDataLink::SetDataSource(aSource);
}

void TqxMasterDataLink::SetFieldNames(std::u16string_view aNames) {
    fieldNames_ = std::u16string(aNames);
    UpdateFields();
}

void TqxMasterDataLink::UpdateFields() {
    // Rebuilt from the names on each change of names, activity or layout, so no field pointers of
    // an earlier layout remain. An inactive link keeps an empty list, which silences
    // RecordChanged.
    fields_.clear();
    if (!Active() || fieldNames_.empty())
        return;
    TqxBaseDataSet* master = DataSet();
    size_t start = 0;
    // The names " id ; nazwa;" give the fields id and nazwa: the spaces are trimmed, and the empty
    // piece after the last semicolon is skipped. After the last piece start is one past the size,
    // which ends the loop.
    while (start <= fieldNames_.size()) {
        size_t end = fieldNames_.find(u';', start);
        if (end == std::u16string::npos)
            end = fieldNames_.size();
        std::u16string_view name(fieldNames_.data() + start, end - start);
        while (!name.empty() && name.front() == u' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == u' ')
            name.remove_suffix(1);
        if (!name.empty())
            fields_.push_back(master->FieldByName(name));
        start = end + 1;
    }
}

void TqxMasterDataLink::ActiveChanged() {
    // The fields are looked up before the callback, so a handler already finds those of the newly
    // active master.
    UpdateFields();
    if (Active()) {
        if (onMasterChange_)
            onMasterChange_();
    } else if (onMasterDisable_) {
        onMasterDisable_();
    }
}

void TqxMasterDataLink::CheckBrowseMode() {
    // This goes to dataSet_, not to the master that DataSet() gives.
    if (dataSet_ != nullptr && dataSet_->Active())
        dataSet_->CheckBrowseMode();
}

void TqxMasterDataLink::LayoutChanged() {
    UpdateFields();
    // Null stands for no particular field and so passes the test on master fields in
    // RecordChanged.
    RecordChanged(nullptr);
}

void TqxMasterDataLink::RecordChanged(TqxField* aField) {
    if (!onMasterChange_ || fields_.empty())
        return;
    TqxBaseDataSet* master = DataSet();
    // In dsSetKey the master holds key values being entered and not a record, so the detail does
    // not follow them.
    if (master->State() == dsSetKey)
        return;
    // A field change reaches the detail only when it is one of the master
    // fields.
    if (aField != nullptr && std::find(fields_.begin(), fields_.end(), aField) == fields_.end())
        return;
    onMasterChange_();
}

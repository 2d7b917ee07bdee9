// Data sources and data links: how grids, detail data sets and statement
// parameters follow a data set.
//
// A data source connects one data set to any number of links. Every data
// event of the data set (unless its controls are disabled) goes to the
// source, which passes it to each link; a link keeps its own window of
// BufferCount() rows of the data set's ring and the ring is as large as the
// largest window among the links of all the data set's sources.
//
// A link's window: FirstRecord() is the ring index of its first row. After
// every scroll or change it is moved by the least amount that keeps the data
// set's active record inside the window, so that ActiveRecord() (the active
// record's row in the link) follows the data set as it scrolls.
//
// Detail links belong to a data set fed by another one (a detail table, a
// query with parameters); the master data link calls its master-change
// handler whenever the master's record changes. A master source that already
// depends on the detail data set is refused: "Circular data link with data
// source [%s]".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/dataset/qxdsTypes.h"
#include "engine/ll/components/qxllComponentBCB.h"

class TqxBaseDataSet;
class TqxDataLink;
class TqxField;

inline constexpr char qxSCircularDataLink[] = "Circular data link with data source [%s]";

class TqxDataSource : public TqxComponent_BCB {
    QX_CLASS(TqxDataSource, TqxComponent_BCB)
public:
    using TNotifyEvent = std::function<void(TqxDataSource& aSource)>;
    using TDataChangeEvent = std::function<void(TqxDataSource& aSource, TqxField* aField)>;

    explicit TqxDataSource(TqxComponent_BCB* aOwner);
    ~TqxDataSource() override;
    void BeforeDestruction() override;

    TqxBaseDataSet* DataSet() const { return dataSet_; }
    // Leaves the previous data set; "Circular data link with data source
    // [%s]" when the new one already depends on this source.
    void SetDataSet(TqxBaseDataSet* aDataSet);
    // A disabled source passes no events; changing it tells the links that
    // the data set became (in)active.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool aValue);
    // The data set's state; dsInactive without an enabled, open data set.
    TqxDataSetState State() const;
    int DataLinkCount() const { return int(links_.size()); }
    TqxDataLink* DataLinks(int aIndex) const { return links_.at(size_t(aIndex)); }

    void SetOnStateChange(TNotifyEvent aHandler) { onStateChange_ = std::move(aHandler); }
    void SetOnDataChange(TDataChangeEvent aHandler) { onDataChange_ = std::move(aHandler); }
    void SetOnUpdateData(TNotifyEvent aHandler) { onUpdateData_ = std::move(aHandler); }

    // The data set's events, passed to every link.
    void DataEvent(TqxDataEvent aEvent, intptr_t aInfo);

private:
    friend class TqxDataLink;
    friend class TqxBaseDataSet;
    void AddLink(TqxDataLink* aLink);
    void RemoveLink(TqxDataLink* aLink);
    void NotifyLinks(TqxDataEvent aEvent, intptr_t aInfo);

    TqxBaseDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TqxDataSetState state_ = dsInactive;
    std::vector<TqxDataLink*> links_;
    TNotifyEvent onStateChange_, onUpdateData_;
    TDataChangeEvent onDataChange_;
};

class TqxDataLink {
public:
    TqxDataLink() = default;
    virtual ~TqxDataLink();
    TqxDataLink(const TqxDataLink&) = delete;
    TqxDataLink& operator=(const TqxDataLink&) = delete;

    TqxDataSource* DataSource() const { return dataSource_; }
    virtual void SetDataSource(TqxDataSource* aSource);
    TqxBaseDataSet* DataSet() const;
    // The source is enabled and its data set open.
    bool Active() const { return active_; }

    // The window: its size (at least 1; grids set it to their row count),
    // the ring index of its first row and the active record's row.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int aValue);
    int FirstRecord() const { return firstRecord_; }
    int ActiveRecord() const;
    // Makes row aValue the data set's active record for a moment (a grid
    // painting its rows); the caller puts the old one back.
    void SetActiveRecord(int aValue);
    // The rows of the window that hold records.
    int RecordCount() const;

    // Tells the link to write its pending value into the record (the data
    // set's UpdateRecord calls it).
    void UpdateRecord();
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool aValue) { readOnly_ = aValue; }

protected:
    friend class TqxDataSource;
    // The data set's event, after the window was moved.
    virtual void DataEvent(TqxDataEvent aEvent, intptr_t aInfo);
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*aDistance*/) { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TqxField* /*aField*/) {}
    virtual void EditingChanged() {}
    virtual void UpdateData() {}
    // For the links of data sets fed by another one: the data set fed.
    virtual TqxBaseDataSet* DetailDataSet() const { return nullptr; }

private:
    void SetActive(bool aValue);
    void UpdateRange();

    TqxDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
};

// The link of a data set fed by the source's data set.
class TqxDetailDataLink : public TqxDataLink {
public:
    // The data set fed; nullptr here.
    TqxBaseDataSet* DetailDataSet() const override { return nullptr; }
    // Refuses a source that depends on the fed data set: "Circular data link
    // with data source [%s]".
    void SetDataSource(TqxDataSource* aSource) override;
};

// The master-detail link of a data set: the master fields (a ";"-separated
// list) of the source's data set, and the handlers run when the master's
// record changes (master change) or the link stops (master disable).
class TqxMasterDataLink : public TqxDetailDataLink {
public:
    using THandler = std::function<void()>;

    explicit TqxMasterDataLink(TqxBaseDataSet* aDataSet) : dataSet_(aDataSet) {}
    TqxBaseDataSet* DetailDataSet() const override { return dataSet_; }

    const std::u16string& FieldNames() const { return fieldNames_; }
    // Rebinds the fields (an unknown name raises, from the master data set).
    void SetFieldNames(std::u16string_view aNames);
    // The master's fields, bound while the link is active.
    const std::vector<TqxField*>& Fields() const { return fields_; }

    void SetOnMasterChange(THandler aHandler) { onMasterChange_ = std::move(aHandler); }
    void SetOnMasterDisable(THandler aHandler) { onMasterDisable_ = std::move(aHandler); }

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    void RecordChanged(TqxField* aField) override;

private:
    void UpdateFields();

    TqxBaseDataSet* dataSet_;
    std::u16string fieldNames_;
    std::vector<TqxField*> fields_;
    THandler onMasterChange_, onMasterDisable_;
};

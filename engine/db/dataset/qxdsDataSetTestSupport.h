// The in-memory data set of the data-set layer's tests.
//
// Fixed-size records in a vector and a cursor that is an index into it
// (-1 before the first record, the record count after the last). Every step
// the layer calls is counted by name, ring buffers are counted as they are
// made and freed, and a step can be told to fail. The tests of the layer's
// fields, bookmarks, filters and data links build on it.
//
// A record buffer:
//
//      0                RecordSize()       +4             +5              +5+CalcFieldsSize()
//      | record bytes   | serial (int32 LE) | bookmark flag | calculated fields |
//
// The serial is the record's bookmark: handed out when a record is stored,
// never reused. The records of AddRecords hold two little-endian 32-bit words,
// an id and a value; a larger record size leaves the rest zero.
//
// A data set made with column definitions has a column per definition
// after those 8 bytes: a null byte (1 = not null) and the value in the
// field's byte form. Its BLOB columns hold numbers of BLOBs kept in a map; a
// write stream works on a fresh BLOB, so that a cancelled edit leaves the
// stored one alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"

namespace qxds_test {

// A column of a field data set.
struct TColumnDef {
    std::u16string name;
    TFieldType type = ftInteger;
    int32_t size = 0;
    int32_t precision = 0;
    bool required = false;
};

inline uint32_t FieldAreaSize(const std::vector<TColumnDef>& aColumns) {
    uint32_t size = 0;
    for (const TColumnDef& column : aColumns)
        size += 1 + qxFieldTypeDataSize(column.type, column.size);
    return size;
}

class TTestDataSet;

// A stream on a BLOB of the test data set.
class TTestBlobStream : public TStream {
public:
    TTestBlobStream(TTestDataSet& aDataSet, TqxField& aField, TqxBlobStreamMode aMode,
                    TqxRecordBuffer aBuffer);
    ~TTestBlobStream() override;
    int32_t Read(void* aBuffer, int32_t aCount) override;
    int32_t Write(const void* aBuffer, int32_t aCount) override;
    int64_t Seek(int64_t aOffset, int aOrigin) override;
    void SetSize(int64_t aNewSize) override;

private:
    std::string* Blob();

    TTestDataSet& dataSet_;
    TqxField& field_;
    TqxBlobStreamMode mode_;
    TqxRecordBuffer buffer_;
    int64_t position_ = 0;
    bool modified_ = false;
};

class TTestDataSet : public TqxBaseDataSet {
    QX_CLASS(TTestDataSet, TqxBaseDataSet)
public:
    static constexpr uint32_t kDefaultRecordSize = 8;
    friend class TTestBlobStream;

    struct TRecord {
        int32_t serial = 0;
        std::vector<uint8_t> data;
    };

    explicit TTestDataSet(TqxComponent_BCB* aOwner, uint32_t aRecordSize = kDefaultRecordSize)
        : TqxBaseDataSet(aOwner), recordSize_(aRecordSize < 8 ? 8 : aRecordSize) {}
    // A data set with a column per definition.
    TTestDataSet(TqxComponent_BCB* aOwner, std::vector<TColumnDef> aColumns)
        : TqxBaseDataSet(aOwner), recordSize_(8 + FieldAreaSize(aColumns)),
          columns_(std::move(aColumns)) {
        uint32_t offset = 8;
        for (const TColumnDef& column : columns_) {
            offsets_.push_back(offset);
            offset += 1 + qxFieldTypeDataSize(column.type, column.size);
        }
    }

    // ---- BLOBs ------------------------------------------------------------------
    std::map<uint64_t, std::string> blobs;
    int closedBlobs = 0;
    // The BLOB number a record buffer holds for column aFieldNo (0: null).
    uint64_t BlobNumber(TqxRecordBuffer aBuffer, int aFieldNo) const {
        const uint8_t* slot = aBuffer + offsets_.at(size_t(aFieldNo - 1));
        return slot[0] ? qxGetLE64(slot + 1) : 0;
    }
    void SetBlobNumber(TqxRecordBuffer aBuffer, int aFieldNo, uint64_t aNumber) {
        uint8_t* slot = aBuffer + offsets_.at(size_t(aFieldNo - 1));
        slot[0] = aNumber != 0;
        qxPutLE64(slot + 1, aNumber);
    }
    uint64_t NewBlob(std::string aContent) {
        blobs[nextBlob_] = std::move(aContent);
        return nextBlob_++;
    }

    // ---- The records ----------------------------------------------------------
    std::vector<TRecord> records;

    // Appends aCount records with ids from aFirstId and values id * 10.
    void AddRecords(int aCount, int32_t aFirstId = 1) {
        for (int i = 0; i < aCount; ++i) {
            TRecord record;
            record.serial = nextSerial_++;
            record.data.assign(recordSize_, 0);
            qxPutLE32(record.data.data(), uint32_t(aFirstId + i));
            qxPutLE32(record.data.data() + 4, uint32_t((aFirstId + i) * 10));
            records.push_back(std::move(record));
        }
    }
    std::vector<int32_t> StoredIds() const {
        std::vector<int32_t> ids;
        for (const TRecord& record : records)
            ids.push_back(int32_t(qxGetLE32(record.data.data())));
        return ids;
    }
    static int32_t IdOf(const uint8_t* aRecord) { return int32_t(qxGetLE32(aRecord)); }
    static int32_t ValueOf(const uint8_t* aRecord) { return int32_t(qxGetLE32(aRecord + 4)); }

    // ---- What the layer shows ------------------------------------------------------
    // The ids of the window's records, in ring order.
    std::vector<int32_t> WindowIds() const {
        std::vector<int32_t> ids;
        for (int i = 0; i < BufferedRecordCount(); ++i)
            ids.push_back(IdOf(Buffer(i)));
        return ids;
    }
    // The active record's id and value; -1 when the data set is empty.
    int32_t ActiveId() const { return IsEmpty() ? -1 : IdOf(ActiveBuffer()); }
    int32_t ActiveValue() const { return IsEmpty() ? -1 : ValueOf(ActiveBuffer()); }
    // Writes the id and value of the record being edited, as a field would.
    void SetActiveRecord(int32_t aId, int32_t aValue) {
        if (!qxDataSetWriteModes.Contains(State()))
            DatabaseError(qxSNotEditing);
        qxPutLE32(ActiveBuffer(), uint32_t(aId));
        qxPutLE32(ActiveBuffer() + 4, uint32_t(aValue));
        DataEvent(deFieldChange, 0);
    }
    int Cursor() const { return pos_; }

    // ---- Counting and failing --------------------------------------------------------
    // How often each step ran, by name ("InternalPost", "GetRecord(next)"...).
    std::map<std::string, int> steps;
    int Steps(const std::string& aName) const {
        auto found = steps.find(aName);
        return found == steps.end() ? 0 : found->second;
    }
    int Fetches() const {
        return Steps("GetRecord(current)") + Steps("GetRecord(next)") + Steps("GetRecord(prior)");
    }
    // Record buffers made and not yet freed, the most at one time, all made.
    int liveBuffers = 0;
    int maxLiveBuffers = 0;
    int allocations = 0;
    // The step named failIn raises EqxDataSetError "<step> failed" the next
    // failTimes times it runs (a fetch without its check flag answers grError).
    std::string failIn;
    int failTimes = 1;
    // The text InternalHandleException was handed.
    std::string handledError;
    // The events in order: the handlers of RecordEvents and the data events.
    std::vector<std::string> journal;
    bool journalDataEvents = true;
    // Runs inside the calculated-fields step.
    std::function<void(TqxRecordBuffer aBuffer)> onCalculate;

    // Every event handler adds its event's name to the journal.
    void RecordEvents() {
        auto note = [this](const char* aName) {
            return [this, aName](TqxBaseDataSet&) { journal.emplace_back(aName); };
        };
        SetBeforeOpen(note("BeforeOpen"));
        SetAfterOpen(note("AfterOpen"));
        SetBeforeClose(note("BeforeClose"));
        SetAfterClose(note("AfterClose"));
        SetBeforeScroll(note("BeforeScroll"));
        SetAfterScroll(note("AfterScroll"));
        SetBeforeEdit(note("BeforeEdit"));
        SetAfterEdit(note("AfterEdit"));
        SetBeforeInsert(note("BeforeInsert"));
        SetAfterInsert(note("AfterInsert"));
        SetBeforePost(note("BeforePost"));
        SetAfterPost(note("AfterPost"));
        SetBeforeCancel(note("BeforeCancel"));
        SetAfterCancel(note("AfterCancel"));
        SetBeforeDelete(note("BeforeDelete"));
        SetAfterDelete(note("AfterDelete"));
        SetBeforeRefresh(note("BeforeRefresh"));
        SetAfterRefresh(note("AfterRefresh"));
        SetOnNewRecord(note("NewRecord"));
    }

    // ---- Settings -----------------------------------------------------------------------
    // The ring size the data set's users want (as a grid's data link would).
    void SetWantedBufferCount(int aCount) {
        wantedBufferCount_ = aCount;
        UpdateBufferCount();
    }
    bool readOnly = false;
    // Opening only starts (the opening state) until CompleteOpen.
    bool openInBackground = false;
    void CompleteOpen() { OpenCursorComplete(); }

    using TqxBaseDataSet::CurrentRecord;
    using TqxBaseDataSet::CursorPosChanged;
    using TqxBaseDataSet::InitFieldDefs;
    using TqxBaseDataSet::SetUniDirectional;

    void SendDataEvent(TqxDataEvent aEvent, intptr_t aInfo = 0) { DataEvent(aEvent, aInfo); }
    // Runs aStep inside a temporary state (for the tests of the guard).
    void InTempState(TqxDataSetState aState, const std::function<void()>& aStep) {
        TqxDataSetTempState temporary(*this, aState);
        aStep();
    }

protected:
    TqxRecordBuffer AllocRecordBuffer() override {
        auto buffer = std::make_unique<uint8_t[]>(recordSize_ + 5 + CalcFieldsSize());
        TqxRecordBuffer raw = buffer.get();
        memory_[raw] = std::move(buffer);
        ++allocations;
        ++liveBuffers;
        if (liveBuffers > maxLiveBuffers)
            maxLiveBuffers = liveBuffers;
        return raw;
    }
    void FreeRecordBuffer(TqxRecordBuffer& aBuffer) override {
        if (memory_.erase(aBuffer) == 1)
            --liveBuffers;
        else
            ++steps["FreeRecordBuffer(unknown)"];
        aBuffer = nullptr;
    }
    uint32_t GetRecordSize() override { return recordSize_; }

    TqxGetResult GetRecord(TqxRecordBuffer aBuffer, TqxGetMode aGetMode, bool aDoCheck) override {
        static const char* const kNames[] = {"GetRecord(current)", "GetRecord(next)",
                                             "GetRecord(prior)"};
        if (!Fails(kNames[aGetMode], aDoCheck))
            return grError;
        const int count = int(records.size());
        switch (aGetMode) {
        case gmNext:
            if (pos_ + 1 >= count) {
                pos_ = count;
                return grEOF;
            }
            ++pos_;
            break;
        case gmPrior:
            if (pos_ - 1 < 0) {
                pos_ = -1;
                return grBOF;
            }
            --pos_;
            break;
        case gmCurrent:
            if (pos_ < 0)
                return grBOF;
            if (pos_ >= count)
                return grEOF;
            break;
        }
        const TRecord& record = records[size_t(pos_)];
        std::memcpy(aBuffer, record.data.data(), recordSize_);
        qxPutLE32(aBuffer + recordSize_, uint32_t(record.serial));
        SetBookmarkFlag(aBuffer, bfCurrent);
        GetCalcFields(aBuffer);
        return grOK;
    }

    void OpenCursor(bool aInfoQuery) override {
        if (openInBackground && !aInfoQuery) {
            SetState(dsOpening);
            return;
        }
        TqxBaseDataSet::OpenCursor(aInfoQuery);
    }
    void InternalOpen() override {
        Step("InternalOpen");
        FillFieldDefs();
        if (DefaultFields())
            CreateFields();
        BindFields(true);
        open_ = true;
        pos_ = -1;
        bookmarkSize_ = 4;
    }
    void InternalClose() override {
        Step("InternalClose");
        open_ = false;
    }
    bool IsCursorOpen() override { return open_; }
    void InternalFirst() override {
        Step("InternalFirst");
        pos_ = -1;
    }
    void InternalLast() override {
        Step("InternalLast");
        pos_ = int(records.size());
    }
    void InternalSetToRecord(TqxRecordBuffer aBuffer) override {
        Step("InternalSetToRecord");
        const int found = IndexOfSerial(int32_t(qxGetLE32(aBuffer + recordSize_)));
        if (found >= 0)
            pos_ = found;
    }
    void InternalInitRecord(TqxRecordBuffer aBuffer) override {
        Step("InternalInitRecord");
        std::memset(aBuffer, 0, recordSize_ + 4);
    }
    void InternalAddRecord(TqxRecordBuffer aBuffer, bool aAppend) override {
        Step(aAppend ? "InternalAddRecord(append)" : "InternalAddRecord(insert)");
        TRecord record;
        record.serial = nextSerial_++;
        record.data.assign(aBuffer, aBuffer + recordSize_);
        qxPutLE32(aBuffer + recordSize_, uint32_t(record.serial));
        const int count = int(records.size());
        if (aAppend || pos_ >= count) {
            records.push_back(std::move(record));
            pos_ = count;
        } else {
            if (pos_ < 0)
                pos_ = 0;
            records.insert(records.begin() + pos_, std::move(record));
        }
    }
    void InternalPost() override {
        Step("InternalPost");
        TqxBaseDataSet::InternalPost();
        if (State() == dsEdit) {
            const int found = IndexOfSerial(int32_t(qxGetLE32(ActiveBuffer() + recordSize_)));
            if (found < 0)
                DatabaseError(qxSRecordNotFound);
            std::memcpy(records[size_t(found)].data.data(), ActiveBuffer(), recordSize_);
        } else {
            InternalAddRecord(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
        }
    }
    void InternalDelete() override {
        Step("InternalDelete");
        if (pos_ < 0 || pos_ >= int(records.size()))
            DatabaseError(qxSRecordNotFound);
        records.erase(records.begin() + pos_);
    }
    void InternalEdit() override {
        Step("InternalEdit");
        oldValues.assign(ActiveBuffer(), ActiveBuffer() + recordSize_ + 5 + CalcFieldsSize());
    }
    void InternalCancel() override { Step("InternalCancel"); }
    void InternalInsert() override { Step("InternalInsert"); }
    void InternalRefresh() override { Step("InternalRefresh"); }
    void InternalHandleException() override {
        ++steps["InternalHandleException"];
        try {
            throw;
        } catch (const std::exception& error) {
            handledError = error.what();
        }
    }
    void InternalInitFieldDefs() override {
        Step("InternalInitFieldDefs");
        FillFieldDefs();
    }

    TqxBookmarkFlag GetBookmarkFlag(TqxRecordBuffer aBuffer) override {
        return TqxBookmarkFlag(aBuffer[recordSize_ + 4]);
    }
    void SetBookmarkFlag(TqxRecordBuffer aBuffer, TqxBookmarkFlag aValue) override {
        aBuffer[recordSize_ + 4] = uint8_t(aValue);
    }
    void GetBookmarkData(TqxRecordBuffer aBuffer, void* aData) override {
        std::memcpy(aData, aBuffer + recordSize_, 4);
    }
    void SetBookmarkData(TqxRecordBuffer aBuffer, const void* aData) override {
        std::memcpy(aBuffer + recordSize_, aData, 4);
    }

    void UpdateBufferCount() override {
        if (IsCursorOpen())
            SetBufferCount(IsUniDirectional() ? 1 : std::max(wantedBufferCount_, LinksBufferCount()));
    }
    void CalculateFields(TqxRecordBuffer aBuffer) override {
        Step("CalculateFields");
        TqxBaseDataSet::CalculateFields(aBuffer);
        if (onCalculate)
            onCalculate(aBuffer);
    }
    int GetRecNo() override {
        if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
            return -1;
        return IndexOfSerial(int32_t(qxGetLE32(ActiveBuffer() + recordSize_))) + 1;
    }
    // Goes to record aValue and centres the window on it.
    void SetRecNoValue(int aValue) override {
        CheckBrowseMode();
        if (aValue < 1 || aValue > int(records.size()))
            return;
        DoBeforeScroll();
        pos_ = aValue - 1;
        Resync({rmExact, rmCenter});
        DoAfterScroll();
    }
    int GetRecordCount() override {
        CheckActive();
        return int(records.size());
    }
    bool GetCanModify() override { return !readOnly; }
    void DataEvent(TqxDataEvent aEvent, intptr_t aInfo) override {
        static const char* const kNames[] = {"FieldChange",   "RecordChange",    "DataSetChange",
                                             "DataSetScroll", "LayoutChange",    "UpdateRecord",
                                             "UpdateState",   "CheckBrowseMode", "PropertyChange"};
        if (journalDataEvents) {
            std::string entry = kNames[aEvent];
            if (aEvent == deDataSetScroll)
                entry += "(" + std::to_string(aInfo) + ")";
            journal.push_back(std::move(entry));
        }
        TqxBaseDataSet::DataEvent(aEvent, aInfo);
    }

public:
    // A walk over the records: the first whose key fields hold the values
    // (one value, or an array with one element per field), answering its
    // result field's value or, for several, an array of their values.
    TqxVariant Lookup(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                      std::u16string_view aResultFields) override {
        ++steps["Lookup"];
        const std::vector<TqxField*> keys = GetFieldList(aKeyFields);
        const std::vector<TqxField*> results = GetFieldList(aResultFields);
        const TqxVariant::TArray* values = aKeyValues.GetIf<TqxVariant::TArray>();
        if (values != nullptr ? values->size() < keys.size() : keys.size() > 1)
            DatabaseError(u"Too few key values");
        auto matches = [&] {
            for (size_t i = 0; i < keys.size(); ++i)
                if (!(keys[i]->Value() == (values == nullptr ? aKeyValues : (*values)[i])))
                    return false;
            return true;
        };
        TqxVariant result = TqxVariant::Null();
        const TqxBookmark here = GetBookmark();
        DisableControls();
        try {
            First();
            while (!Eof()) {
                if (matches()) {
                    if (results.size() == 1) {
                        result = results[0]->Value();
                    } else {
                        TqxVariant::TArray row;
                        for (TqxField* field : results)
                            row.push_back(field->Value());
                        result = TqxVariant(std::move(row));
                    }
                    break;
                }
                Next();
            }
            if (!here.empty())
                GotoBookmark(here);
        } catch (...) {
            EnableControls();
            throw;
        }
        EnableControls();
        return result;
    }
    int CompareBookmarks(const TqxBookmark& a, const TqxBookmark& b) override {
        if (a.empty() || b.empty())
            return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
        const int left = IndexOfSerial(int32_t(qxGetLE32(a.data())));
        const int right = IndexOfSerial(int32_t(qxGetLE32(b.data())));
        return left < right ? -1 : (left > right ? 1 : 0);
    }
    bool BookmarkValid(const TqxBookmark& aBookmark) override {
        return Active() && aBookmark.size() == 4 &&
               IndexOfSerial(int32_t(qxGetLE32(aBookmark.data()))) >= 0;
    }
    TqxBlobStreamPtr CreateBlobStream(TqxField* aField, TqxBlobStreamMode aMode) override {
        if (aField == nullptr || !qxIsBlobFieldType(aField->DataType()))
            DatabaseError(u"Field is not a BLOB");
        if (aMode != bmRead && State() != dsEdit && State() != dsInsert)
            aField->FieldError(u"The BLOB stream is being opened for read/write access but the "
                               u"DataSet is not being edited");
        TqxRecordBuffer buffer = GetActiveRecBuf();
        if (buffer == nullptr && aMode != bmRead)
            aField->FieldError(u"No access to field buffer");
        return TqxBlobStreamPtr(new TTestBlobStream(*this, *aField, aMode, buffer));
    }
    void CloseBlob(TqxField*) override { ++closedBlobs; }
    bool GetFieldData(TqxField* aField, void* aBuffer) override {
        TqxRecordBuffer buffer = GetActiveRecBuf();
        if (buffer == nullptr)
            return false;
        if (aField->FieldKind() == fkCalculated || aField->FieldKind() == fkLookup)
            return GetCalcFieldData(buffer + recordSize_ + 5, *aField, aBuffer);
        if (aField->FieldNo() < 1 || aField->DataSize() == 0)
            return false;
        const uint8_t* slot = buffer + offsets_.at(size_t(aField->FieldNo() - 1));
        if (slot[0] == 0)
            return false;
        if (aBuffer != nullptr)
            std::memcpy(aBuffer, slot + 1, aField->DataSize());
        return true;
    }
    void SetFieldData(TqxField* aField, const void* aBuffer) override {
        CheckFieldWrite(*aField);
        TqxRecordBuffer buffer = GetActiveRecBuf();
        if (buffer == nullptr)
            DatabaseError(u"No active buffer");
        if (aField->FieldKind() == fkCalculated || aField->FieldKind() == fkLookup) {
            SetCalcFieldData(buffer + recordSize_ + 5, *aField, aBuffer);
        } else {
            if (aField->FieldNo() < 1 || aField->DataSize() == 0)
                aField->FieldError(u"Field has no column");
            uint8_t* slot = buffer + offsets_.at(size_t(aField->FieldNo() - 1));
            slot[0] = aBuffer != nullptr;
            if (aBuffer != nullptr)
                std::memcpy(slot + 1, aBuffer, aField->DataSize());
            else
                std::memset(slot + 1, 0, aField->DataSize());
        }
        FieldChanged(*aField);
    }
    using TqxBaseDataSet::GetFieldData;
    using TqxBaseDataSet::SetFieldData;
    // The buffer of the record as it was when its edit began.
    std::vector<uint8_t> oldValues;

protected:
    TqxRecordBuffer GetActiveRecBuf() override {
        if (State() == dsOldValue)
            return oldValues.empty() ? nullptr : oldValues.data();
        if (State() == dsNewValue)
            return ActiveBuffer();
        return TqxBaseDataSet::GetActiveRecBuf();
    }
    void ClearCalcFields(TqxRecordBuffer aBuffer) override {
        std::memset(aBuffer + recordSize_ + 5, 0, CalcFieldsSize());
    }
    void InternalGotoBookmark(const void* aBookmark) override {
        Step("InternalGotoBookmark");
        int32_t serial;
        std::memcpy(&serial, aBookmark, 4);
        const int found =
            IndexOfSerial(int32_t(qxGetLE32(reinterpret_cast<const uint8_t*>(&serial))));
        if (found < 0)
            DatabaseError(qxSRecordNotFound);
        pos_ = found;
    }
    using TqxBaseDataSet::InternalGotoBookmark;
    void FillFieldDefs() {
        FieldDefs().Clear();
        for (const TColumnDef& column : columns_) {
            TqxFieldDef& def = FieldDefs().Add(column.name, column.type, column.size, column.required);
            def.Precision = column.precision;
        }
    }

private:
    // Counts the step; raises when it is told to fail, or answers false for a
    // fetch that must not raise.
    bool Fails(const std::string& aName, bool aRaise) {
        ++steps[aName];
        if (failIn != aName || failTimes <= 0)
            return true;
        --failTimes;
        if (!aRaise)
            return false;
        throw EqxDataSetError(this, qxUtf8ToUtf16(aName + " failed"));
    }
    void Step(const std::string& aName) { Fails(aName, true); }
    int IndexOfSerial(int32_t aSerial) const {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].serial == aSerial)
                return int(i);
        return -1;
    }

    uint32_t recordSize_;
    std::vector<TColumnDef> columns_;
    std::vector<uint32_t> offsets_;
    uint64_t nextBlob_ = 1;
    int32_t nextSerial_ = 1;
    bool open_ = false;
    int pos_ = -1;
    int wantedBufferCount_ = 1;
    std::map<TqxRecordBuffer, std::unique_ptr<uint8_t[]>> memory_;
};

// ---- The BLOB stream ------------------------------------------------------------------

inline TTestBlobStream::TTestBlobStream(TTestDataSet& aDataSet, TqxField& aField,
                                        TqxBlobStreamMode aMode, TqxRecordBuffer aBuffer)
    : dataSet_(aDataSet), field_(aField), mode_(aMode), buffer_(aBuffer) {
    if (mode_ == bmRead || buffer_ == nullptr)
        return;
    // Writing works on a BLOB of its own; a write stream starts empty.
    const uint64_t old = dataSet_.BlobNumber(buffer_, field_.FieldNo());
    std::string content;
    if (mode_ == bmReadWrite && old != 0)
        content = dataSet_.blobs.at(old);
    dataSet_.SetBlobNumber(buffer_, field_.FieldNo(), dataSet_.NewBlob(std::move(content)));
    modified_ = mode_ == bmWrite;
}

inline TTestBlobStream::~TTestBlobStream() {
    if (modified_) {
        field_.SetModified(true);
        dataSet_.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field_));
    }
}

inline std::string* TTestBlobStream::Blob() {
    if (buffer_ == nullptr)
        return nullptr;
    const uint64_t number = dataSet_.BlobNumber(buffer_, field_.FieldNo());
    auto found = dataSet_.blobs.find(number);
    return found == dataSet_.blobs.end() ? nullptr : &found->second;
}

inline int32_t TTestBlobStream::Read(void* aBuffer, int32_t aCount) {
    std::string* blob = Blob();
    if (blob == nullptr || aCount <= 0 || position_ >= int64_t(blob->size()) || position_ < 0)
        return 0;
    const int32_t count = int32_t(std::min<int64_t>(aCount, int64_t(blob->size()) - position_));
    std::memcpy(aBuffer, blob->data() + position_, size_t(count));
    position_ += count;
    return count;
}

inline int32_t TTestBlobStream::Write(const void* aBuffer, int32_t aCount) {
    std::string* blob = Blob();
    if (mode_ == bmRead || blob == nullptr || aCount <= 0 || position_ < 0)
        return 0;
    if (int64_t(blob->size()) < position_ + aCount)
        blob->resize(size_t(position_ + aCount));
    std::memcpy(blob->data() + position_, aBuffer, size_t(aCount));
    position_ += aCount;
    modified_ = true;
    return aCount;
}

inline int64_t TTestBlobStream::Seek(int64_t aOffset, int aOrigin) {
    switch (aOrigin) {
    case soFromBeginning:
        position_ = aOffset;
        break;
    case soFromCurrent:
        position_ += aOffset;
        break;
    case soFromEnd: {
        std::string* blob = Blob();
        position_ = (blob == nullptr ? 0 : int64_t(blob->size())) + aOffset;
        break;
    }
    default:
        break;
    }
    return position_;
}

inline void TTestBlobStream::SetSize(int64_t aNewSize) {
    std::string* blob = Blob();
    if (mode_ == bmRead)
        field_.FieldError(u"Trying to modify read-only field.");
    if (blob != nullptr && aNewSize >= 0 && aNewSize < (int64_t(1) << 31)) {
        blob->resize(size_t(aNewSize));
        modified_ = true;
    }
}

} // namespace qxds_test

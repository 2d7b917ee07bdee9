// The data set: the layer every table and query of the engine stands on.
//
// A data set shows the records of a cursor through a window of record
// buffers, the ring. The layer owns the ring, the states, moving, editing and
// the events; a subclass owns the records and fills in the record-level steps
// (open, close, fetch a record into a buffer, post, delete...).
//
// The ring holds BufferCount() + 1 buffers while the data set is open:
//
//      index 0 .. BufferedRecordCount()-1   the records of the window, in order
//      ActiveRecord()                       the record a caller sees
//      index BufferCount()                  the spare: the next or prior record
//                                           is fetched into it, then the ring
//                                           shifts by one buffer (no copying,
//                                           no refetching of the others)
//
// plus one temporary buffer (TempBuffer) for reading a record outside the
// window. So an open data set holds BufferCount() + 2 buffers, no more.
// BufferCount is at least 1; the data links of grids raise it.
//
// The cursor of the subclass stands on one record of the ring at a time
// (CurrentRecord); CursorPosChanged says it has moved elsewhere, and
// UpdateCursorPos puts it back on the active record (SetCurrentRecord goes to
// a buffer's record through its bookmark flag: InternalSetToRecord for a
// record, InternalFirst or InternalLast for the beginning or the end).
//
// BOF and EOF: Bof() after First, after Prior on the first record and on an
// empty data set; Eof() after Last, after Next on the last record and on an
// empty data set. Neither moves the window.
//
// Fields (qxdsField.h) read and write the values of the active record through
// the field-data steps. Calculated and lookup fields keep theirs in the
// calculated-field area of each buffer, which the subclass places in its
// buffers (CalcFieldsSize bytes): per field, at its Offset, one flag byte
// (bit 0 set = not null) and then the value. They are computed, in the
// calculated-fields state, once per fetched record and, with AutoCalcFields,
// after every change of a data field.
//
// Bookmarks are byte arrays of BookmarkSize bytes that name a record of the
// cursor; the subclass keeps one in every buffer beside the buffer's
// bookmark flag.
//
// Errors of the layer are EqxDataSetError (qxdsDataSetError.h). A data set is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/db/dataset/qxdsBlobField.h"
#include "engine/db/dataset/qxdsDataLink.h"
#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/db/dataset/qxdsField.h"
#include "engine/db/dataset/qxdsFieldDef.h"
#include "engine/db/dataset/qxdsIndexDefs.h"
#include "engine/db/dataset/qxdsParams.h"
#include "engine/db/dataset/qxdsTypes.h"
#include "engine/db/dataset/qxdsUpdateError.h"
#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/values/qxllVariant.h"

// A bookmark: the bytes that name a record; empty for none.
using TqxBookmark = std::vector<uint8_t>;

// Filter options: compare texts without regard to case; a text ending in "*"
// is an ordinary text (no prefix compare).
enum TqxFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TqxFilterOptions = TqxSet<TqxFilterOption, 2>;

// Locate options: compare texts without regard to case; the last key value
// may be the beginning of the field's value.
enum TqxLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TqxLocateOptions = TqxSet<TqxLocateOption, 2>;

class TqxBaseDataSet : public TqxComponent_BCB {
    QX_CLASS(TqxBaseDataSet, TqxComponent_BCB)
public:
    using TNotifyEvent = std::function<void(TqxBaseDataSet& aDataSet)>;
    // An error event: aAction starts as daFail.
    using TErrorEvent = std::function<void(TqxBaseDataSet& aDataSet, EqxDataSetError& aError,
                                           TqxDataAction& aAction)>;

    explicit TqxBaseDataSet(TqxComponent_BCB* aOwner);
    ~TqxBaseDataSet() override;
    // Closes the data set (without the close events) while every part of the
    // subclass still exists: destroy data sets the engine's way
    // (qxReleaseAndNil, TqxOwnedComponent, or their owner).
    void BeforeDestruction() override;
    // Applies the Active value read while loading; at design time a failure
    // goes to InternalHandleException instead of the caller.
    void Loaded() override;

    // ---- Opening and closing ------------------------------------------------
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    // Open in browse, edit, insert, set-key, block-read or a temporary state.
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    // While loading only remembers the value (Loaded applies it).
    virtual void SetActive(bool aValue);
    TqxDataSetState State() const { return state_; }
    // "Cannot perform this operation on a closed dataset" unless active.
    void CheckActive() const;
    // "Cannot perform this operation on an open dataset" when active (at
    // design time or while updating it closes instead).
    void CheckInactive();

    // ---- Moving ---------------------------------------------------------------
    void First();
    // "Operation not allowed on a unidirectional dataset" when unidirectional.
    void Last();
    // Through BlockReadNext while a block-read size is set.
    void Next();
    void Prior();
    // Moves up to aDistance records (backwards when negative) and answers how
    // many it moved; stops with EOF or BOF at an end.
    int MoveBy(int aDistance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return activeRecord_ >= bufferedRecords_; }
    // Refills the window around the cursor's record.
    virtual void Resync(TqxResyncModes aMode);
    // The cursor may no longer stand on the record of the ring it stood on.
    void CursorPosChanged() { currentRecord_ = -1; }
    // Puts the cursor on the active record.
    void UpdateCursorPos();
    // Posts a pending edit or insert that was modified, else cancels it.
    void CheckBrowseMode();
    // The active record's number from 1, or -1 where the data set has none.
    int RecNo() { return GetRecNo(); }
    void SetRecNo(int aValue) { SetRecNoValue(aValue); }
    // The number of records, -1 where the data set cannot tell.
    int RecordCount() { return GetRecordCount(); }
    // Whether record numbers are meaningful.
    virtual bool IsSequenced() { return true; }
    // Rereads the records (InternalRefresh) and refills the window.
    void Refresh();
    bool CanModify() { return GetCanModify(); }

    // ---- One direction and block reads -----------------------------------------
    bool IsUniDirectional() const { return uniDirectional_; }
    // "Operation not allowed on a unidirectional dataset" when unidirectional.
    void CheckBiDirectional() const;
    int BlockReadSize() const { return blockReadSize_; }
    // Above 0 (only on an open data set) the data set reads in blocks of that
    // many bytes in the block-read state; 0 returns to browsing.
    virtual void SetBlockReadSize(int aValue);

    // ---- Editing ----------------------------------------------------------------
    // On an empty data set appends instead.
    void Edit();
    // A new record before the active one.
    void Insert();
    // A new record after the last.
    void Append();
    // "Dataset not in edit or insert mode" outside the edit modes.
    virtual void Post();
    // Set-key state: the data sets that have keys cancel it.
    virtual void Cancel();
    // The next record becomes the active one, the previous one when the last
    // record was deleted.
    void Delete();
    // Tells the data links to write their pending values into the record;
    // "Dataset not in edit or insert mode" outside the edit modes.
    void UpdateRecord();
    // The record being edited has changed.
    bool Modified() const { return modified_; }

    // ---- Fields -------------------------------------------------------------------
    TqxFieldDefs& FieldDefs() { return fieldDefs_; }
    // Reads the field definitions from the cursor (opening it for the purpose
    // when the data set is closed).
    void UpdateFieldDefs() { InitFieldDefs(); }
    // Whether the definitions are kept with the data set when it is stored
    // (the stored-predicate hook of tables).
    virtual bool FieldDefsStored() { return false; }
    // The fields in definition order (persistent fields in the order they
    // joined).
    int FieldCount() const { return int(fields_.size()); }
    TqxField* Fields(int aIndex) const { return fields_.at(size_t(aIndex)); }
    // nullptr when there is no field of that name (any case).
    TqxField* FindField(std::u16string_view aName) const;
    // "Field '<name>' not found" when there is none.
    TqxField* FieldByName(std::u16string_view aName) const;
    // The fields were made from the definitions when the data set opened.
    bool DefaultFields() const { return defaultFields_; }
    // The bytes of the calculated-field area of a buffer.
    uint32_t CalcFieldsSize() const { return calcFieldsSize_; }
    // Recalculate after every change of a data field (default true).
    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool aValue) { autoCalcFields_ = aValue; }
    void SetOnCalcFields(TNotifyEvent aHandler) { onCalcFields_ = std::move(aHandler); }

    // The field-data steps. Get: true when the value is not null, and the
    // value in aBuffer (when given) in the field's byte form. Set: nullptr
    // makes it null. With aNativeFormat false, dates and times travel as
    // date-time doubles (days since 1899-12-30) and ftBCD as 64-bit currency
    // units.
    virtual bool GetFieldData(TqxField*, void*) { return false; }
    virtual bool GetFieldData(TqxField* aField, void* aBuffer, bool aNativeFormat);
    // A string field's text read in one step, without its layer buffer:
    // false when the data set has no such step for the field (the field then
    // reads its buffer); else aPresent tells whether the value is not null
    // and aText holds it.
    virtual bool GetFieldText(TqxField*, std::u16string&, bool&) { return false; }
    // A field's value where the data set keeps it in the field's byte form
    // (DataSize bytes, as GetFieldData would copy them): false when it has no
    // such step for the field (the field then reads into its buffer); else
    // aData points at the bytes in the active record, nullptr for null or no
    // record. Valid until the record buffers change.
    virtual bool GetFieldBytes(TqxField*, const uint8_t*& aData) {
        aData = nullptr;
        return false;
    }
    virtual void SetFieldData(TqxField*, const void*) {}
    virtual void SetFieldData(TqxField* aField, const void* aBuffer, bool aNativeFormat);

    // A new record with aValues for the fields in order (Empty leaves one
    // alone, Null clears it), stored at once through InternalAddRecord.
    void InsertRecord(const std::vector<TqxVariant>& aValues);
    void AppendRecord(const std::vector<TqxVariant>& aValues);
    void SetFields(const std::vector<TqxVariant>& aValues);

    // Looks up the record whose aKeyFields hold aKeyValues and answers its
    // aResultFields, Null when there is none; the base knows no records.
    // Key fields and result fields are ";"-separated lists; several key
    // values come as an array of variants, several results go as one.
    virtual TqxVariant Lookup(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                              std::u16string_view aResultFields);
    // Makes the record whose aKeyFields hold aKeyValues (one value, or an
    // array with one element per field) the active one; false, not moving,
    // when there is none. The base knows no records: false.
    virtual bool Locate(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                        TqxLocateOptions aOptions);
    // The fields of a ";"-separated list, in order; "Field '%s' not found"
    // for an unknown name.
    std::vector<TqxField*> GetFieldList(std::u16string_view aFieldNames) const;

    // ---- Filters -------------------------------------------------------------------
    // The filter text (a condition on the fields such as "id=5"), whether
    // the filters apply, the options of the text, and the per-record handler.
    // Each setter is the step the engine's data set overrides to rebuild its
    // filters; the base only stores the value.
    using TFilterRecordEvent = std::function<void(TqxBaseDataSet& aDataSet, bool& aAccept)>;
    const std::u16string& Filter() const { return filterText_; }
    virtual void SetFilterText(std::u16string_view aValue) { filterText_ = aValue; }
    void SetFilter(std::u16string_view aValue) { SetFilterText(aValue); }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool aValue) { filtered_ = aValue; }
    TqxFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TqxFilterOptions aValue) { filterOptions_ = aValue; }
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(TFilterRecordEvent aHandler) {
        onFilterRecord_ = std::move(aHandler);
    }
    // The search through the records that pass the filters (also when
    // Filtered is off): from the first (last) record, or on from the active
    // one; Found tells whether the last search found one.
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    bool Found() const { return found_; }

    // ---- Provider support -------------------------------------------------------
    // What generic update machinery asks of a data set. The base answers as
    // a data set without SQL, transactions or indexes: statements execute
    // nothing (0 rows), no transaction, no key, no table.
    virtual int PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams);
    // The same handing the statement's open result to the caller, who owns
    // it (nullptr when there is none).
    virtual int PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams,
                                   TqxBaseDataSet*& aResultSet);
    // The same, the result set left to the caller's pointer only when
    // aResultSet is given.
    virtual int PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams,
                                   TqxBaseDataSet** aResultSet);
    virtual std::u16string PSGetQuoteChar() { return u"\""; }
    virtual void PSStartTransaction() {}
    virtual void PSEndTransaction(bool /*aCommit*/) {}
    virtual bool PSInTransaction() { return false; }
    virtual bool PSIsSQLBased() { return false; }
    virtual bool PSIsSQLSupported() { return false; }
    // The update error for a failure (the layer's errors keep their
    // message), with the previous error's code; nullptr for a failure that is
    // not the layer's.
    virtual std::unique_ptr<EqxUpdateError> PSGetUpdateException(const std::exception& aError,
                                                                  const EqxUpdateError* aPrevious);
    virtual void PSReset() {}
    // The definition the records are ordered by; nullptr for none.
    virtual const TqxIndexDef* PSGetDefaultOrder() { return nullptr; }
    // The index definitions with all of aRequired among their options.
    virtual std::vector<const TqxIndexDef*> PSGetIndexDefs(TqxIndexOptions /*aRequired*/) {
        return {};
    }
    // The ";"-separated key fields.
    virtual std::u16string PSGetKeyFields() { return {}; }
    virtual void PSSetParams(const TqxParams& /*aParams*/) {}
    virtual std::u16string PSGetTableName() { return {}; }
    virtual void PSSetCommandText(std::u16string_view /*aText*/) {}

    // ---- Bookmarks -----------------------------------------------------------------
    // The active buffer holds a record whose bookmark can be taken.
    bool BookmarkAvailable();
    // The active record's bookmark; empty when none is available.
    virtual TqxBookmark GetBookmark();
    // Back to the record of aBookmark (an empty one does nothing); one of
    // another length than BookmarkSize is refused.
    void GotoBookmark(const TqxBookmark& aBookmark);
    // -1, 0 or 1 by the records' order; an empty bookmark comes after the
    // others (both empty: 0). The base cannot tell and answers 0.
    virtual int CompareBookmarks(const TqxBookmark&, const TqxBookmark&) { return 0; }
    // Whether the record of aBookmark still exists.
    virtual bool BookmarkValid(const TqxBookmark&) { return false; }
    // The bookmark as a string of its bytes, and back.
    virtual std::string BookmarkStr() {
        const TqxBookmark bookmark = GetBookmark();
        return std::string(bookmark.begin(), bookmark.end());
    }
    void SetBookmarkStr(std::string_view aValue) {
        GotoBookmark(TqxBookmark(aValue.begin(), aValue.end()));
    }
    // Bookmarks are values: freeing one empties it.
    static void FreeBookmark(TqxBookmark& aBookmark) { TqxBookmark().swap(aBookmark); }
    int BookmarkSize() const { return bookmarkSize_; }

    // ---- BLOBs -------------------------------------------------------------------
    // A stream on a BLOB field's value in the active record. Free it before
    // the record or the state changes; the base has no BLOBs.
    virtual TqxBlobStreamPtr CreateBlobStream(TqxField* aField, TqxBlobStreamMode aMode);
    // Runs after a stream on aField was freed.
    virtual void CloseBlob(TqxField*) {}

    // Raises the data set's error naming aField; must raise.
    [[noreturn]] virtual void RaiseFieldError(const TqxField& aField,
                                              std::u16string_view aText) const;

    // ---- Controls ---------------------------------------------------------------
    // While disabled, the data events do not reach the controls; enabling
    // sends them one change of the data set (or of the layout).
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ != 0; }

    // ---- Data sources ----------------------------------------------------------
    // The source this data set is fed by (its master or parameter source),
    // nullptr for none.
    virtual TqxDataSource* GetDataSource() const { return nullptr; }
    // Whether this data set depends on aDataSet through the chain of the
    // sources it is fed by.
    bool IsLinkedTo(const TqxBaseDataSet* aDataSet) const;
    int DataSourceCount() const { return int(dataSources_.size()); }

    // ---- Index definitions ----------------------------------------------------
    // Fills the data set's index definitions from its table; the base has
    // none to fill.
    virtual void UpdateIndexDefs() {}

    // ---- The ring -----------------------------------------------------------------
    int BufferCount() const { return bufferCount_; }
    // How many buffers of the ring hold records.
    int BufferedRecordCount() const { return bufferedRecords_; }
    // The ring index of the active record.
    int ActiveRecord() const { return activeRecord_; }
    // The length of a record in a buffer, in bytes (32 bits: a record may be
    // longer than 65535 bytes).
    uint32_t RecordSize() { return GetRecordSize(); }
    // nullptr while closed.
    TqxRecordBuffer ActiveBuffer() const;
    TqxRecordBuffer TempBuffer() const { return tempBuffer_; }
    // The buffer whose calculated fields are being computed.
    TqxRecordBuffer CalcBuffer() const { return calcBuffer_; }

    // ---- Events -------------------------------------------------------------------
    void SetBeforeOpen(TNotifyEvent aHandler) { beforeOpen_ = std::move(aHandler); }
    void SetAfterOpen(TNotifyEvent aHandler) { afterOpen_ = std::move(aHandler); }
    void SetBeforeClose(TNotifyEvent aHandler) { beforeClose_ = std::move(aHandler); }
    void SetAfterClose(TNotifyEvent aHandler) { afterClose_ = std::move(aHandler); }
    void SetBeforeScroll(TNotifyEvent aHandler) { beforeScroll_ = std::move(aHandler); }
    void SetAfterScroll(TNotifyEvent aHandler) { afterScroll_ = std::move(aHandler); }
    void SetBeforeEdit(TNotifyEvent aHandler) { beforeEdit_ = std::move(aHandler); }
    void SetAfterEdit(TNotifyEvent aHandler) { afterEdit_ = std::move(aHandler); }
    void SetBeforeInsert(TNotifyEvent aHandler) { beforeInsert_ = std::move(aHandler); }
    void SetAfterInsert(TNotifyEvent aHandler) { afterInsert_ = std::move(aHandler); }
    void SetBeforePost(TNotifyEvent aHandler) { beforePost_ = std::move(aHandler); }
    void SetAfterPost(TNotifyEvent aHandler) { afterPost_ = std::move(aHandler); }
    void SetBeforeCancel(TNotifyEvent aHandler) { beforeCancel_ = std::move(aHandler); }
    void SetAfterCancel(TNotifyEvent aHandler) { afterCancel_ = std::move(aHandler); }
    void SetBeforeDelete(TNotifyEvent aHandler) { beforeDelete_ = std::move(aHandler); }
    void SetAfterDelete(TNotifyEvent aHandler) { afterDelete_ = std::move(aHandler); }
    void SetBeforeRefresh(TNotifyEvent aHandler) { beforeRefresh_ = std::move(aHandler); }
    void SetAfterRefresh(TNotifyEvent aHandler) { afterRefresh_ = std::move(aHandler); }
    // A new record's buffer is ready (in the insert state).
    void SetOnNewRecord(TNotifyEvent aHandler) { onNewRecord_ = std::move(aHandler); }
    void SetOnPostError(TErrorEvent aHandler) { onPostError_ = std::move(aHandler); }
    void SetOnEditError(TErrorEvent aHandler) { onEditError_ = std::move(aHandler); }
    void SetOnDeleteError(TErrorEvent aHandler) { onDeleteError_ = std::move(aHandler); }

protected:
    friend class TqxDataSetTempState;
    friend class TqxField;
    friend class TqxDataSource;
    friend class TqxDataLink;
    friend class TqxDetailDataLink;
    friend class TqxMasterDataLink;
    friend class TqxIndexDefs;

    // ---- Record-level steps: the subclass's -------------------------------------
    // A record buffer of the subclass's size and its release.
    virtual TqxRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TqxRecordBuffer& aBuffer) = 0;
    // The length of the record part of a buffer, in bytes.
    virtual uint32_t GetRecordSize() = 0;
    // Reads the cursor's record, or moves the cursor to the next or prior one
    // and reads it, into aBuffer. A failure is raised when aDoCheck is set,
    // else answered grError; the ends are answered grBOF and grEOF.
    virtual TqxGetResult GetRecord(TqxRecordBuffer aBuffer, TqxGetMode aGetMode, bool aDoCheck) = 0;
    // Opens the cursor, positioned before the first record.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() = 0;
    // Put the cursor before the first record, after the last one.
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    // Puts the cursor on the record aBuffer holds.
    virtual void InternalSetToRecord(TqxRecordBuffer aBuffer) = 0;
    // Makes aBuffer an empty new record.
    virtual void InternalInitRecord(TqxRecordBuffer aBuffer) = 0;
    // Stores aBuffer as a new record, after the last one or at the cursor.
    virtual void InternalAddRecord(TqxRecordBuffer aBuffer, bool aAppend) = 0;
    // Stores the active buffer: a new record in the insert state, the
    // changed one in the edit state. The cursor stands on the active record.
    // The base checks the required fields.
    virtual void InternalPost() { CheckRequiredFields(); }
    // Deletes the cursor's record; the cursor then stands where it was.
    virtual void InternalDelete() = 0;
    // The edit starts or is given up (the cursor stands on the active record).
    virtual void InternalEdit() {}
    virtual void InternalCancel() {}
    // A new record's buffer is ready, before the insert state is announced.
    virtual void InternalInsert() {}
    // Rereads the records after others may have changed them.
    virtual void InternalRefresh() {}
    // Called inside the handler of an exception that must not reach the
    // caller (an open at design time); may inspect std::current_exception.
    virtual void InternalHandleException() = 0;
    // Fills the field definitions from the cursor.
    virtual void InternalInitFieldDefs() = 0;
    // The next record while a block-read size is set.
    virtual void BlockReadNext() { MoveBy(1); }
    // A buffer's bookmark flag, and its bookmark (BookmarkSize() bytes).
    virtual TqxBookmarkFlag GetBookmarkFlag(TqxRecordBuffer aBuffer) = 0;
    virtual void SetBookmarkFlag(TqxRecordBuffer aBuffer, TqxBookmarkFlag aValue) = 0;
    virtual void GetBookmarkData(TqxRecordBuffer, void*) {}
    virtual void SetBookmarkData(TqxRecordBuffer, const void*) {}
    // The same with a bookmark value: BookmarkSize bytes.
    virtual void GetBookmarkData(TqxRecordBuffer aBuffer, TqxBookmark& aData);
    virtual void SetBookmarkData(TqxRecordBuffer aBuffer, const TqxBookmark& aData);
    // Puts the cursor on the record of a bookmark. The bookmark-value form
    // refuses a bookmark of another length than BookmarkSize, then calls the
    // other.
    virtual void InternalGotoBookmark(const void* aBookmark);
    virtual void InternalGotoBookmark(const TqxBookmark& aBookmark);

    // ---- Fields, for subclasses -----------------------------------------------------
    // The field class of a type; nullptr for a type without one.
    virtual const TqxComponent_BCB::ClassRefType* GetFieldClass(TFieldType aType);
    // Makes a field of the data set for each definition (hidden ones aside).
    virtual void CreateFields();
    // Frees the default fields.
    void DestroyFields();
    // Binds the fields to their definitions by name (data fields) or gives
    // them their place in the calculated-field area, or undoes that.
    virtual void BindFields(bool aBinding);
    // "Type mismatch for field '%s', expecting: %s actual: %s" when a
    // persistent field's type is not its definition's.
    virtual void CheckFieldCompatibility(TqxField& aField, const TqxFieldDef& aFieldDef);
    // The buffer the field-data steps work on in the current state: the
    // active record (none when empty) while browsing, editing or inserting,
    // the calculation buffer while calculating; none in other states here.
    virtual TqxRecordBuffer GetActiveRecBuf();
    // A calculated or lookup field's value in a calculated-field area.
    bool GetCalcFieldData(const uint8_t* aCalcArea, const TqxField& aField, void* aBuffer) const;
    void SetCalcFieldData(uint8_t* aCalcArea, const TqxField& aField, const void* aBuffer) const;
    // The checks of a write: an edit mode ("Dataset not in edit or insert
    // mode"); a calculated or lookup field only while calculating, a
    // read-only data field never (outside set-key and filter): "Field '%s'
    // cannot be modified".
    void CheckFieldWrite(const TqxField& aField);
    // The field-change event after a write (not while calculating,
    // filtering or writing new values).
    void FieldChanged(TqxField& aField);
    // "Field '%s' must have a value" for a required data field left null.
    void CheckRequiredFields();
    // Computes aField's lookup value from its lookup data set.
    void CalcLookupValue(TqxField& aField);
    // The find-record step behind FindFirst..FindPrior: sets Found and
    // answers it; the base has no records to search.
    virtual bool FindRecord(bool /*aRestart*/, bool /*aGoForward*/) {
        found_ = false;
        return false;
    }
    void SetFound(bool aValue) { found_ = aValue; }
    // Runs OnFilterRecord for aBuffer in the filter state (the fields read
    // aBuffer) and answers whether the record passes; true without a handler.
    bool FilterRecord(TqxRecordBuffer aBuffer);
    TqxRecordBuffer FilterBuffer() const { return filterBuffer_; }
    virtual void DoOnCalcFields() {
        if (onCalcFields_)
            onCalcFields_(*this);
    }

    // ---- Steps the layer runs, which subclasses may extend -------------------------
    // Opening: aInfoQuery only fills the field definitions.
    virtual void OpenCursor(bool aInfoQuery);
    virtual void CloseCursor();
    // Finishes an open that OpenCursor began (also one left in dsOpening).
    void OpenCursorComplete();
    // Fills the field definitions, opening the cursor for it when closed.
    void InitFieldDefs();
    // Fits the ring to its users: the largest window among the data links
    // of the data set's sources, at least 1 buffer.
    virtual void UpdateBufferCount();
    // The largest buffer count among the active links (1 without any).
    int LinksBufferCount() const;
    // Resizes the ring, keeping the active record in the window.
    void SetBufferCount(int aValue);
    // InternalInitRecord, ClearCalcFields, bookmark flag "inserted".
    virtual void InitRecord(TqxRecordBuffer aBuffer);
    // Computes the calculated fields of aBuffer in the calculated-fields
    // state, with CalcBuffer() = aBuffer, when there are any.
    virtual void GetCalcFields(TqxRecordBuffer aBuffer);
    // Clears the calculated-field area, computes the lookup fields, then
    // OnCalcFields.
    virtual void CalculateFields(TqxRecordBuffer aBuffer);
    virtual void ClearCalcFields(TqxRecordBuffer) {}
    // Frees what fields keep for the record being edited.
    virtual void FreeFieldBuffers() {}
    virtual int GetRecNo() { return -1; }
    virtual void SetRecNoValue(int) {}
    virtual int GetRecordCount() { return -1; }
    virtual bool GetCanModify() { return true; }
    // Every data event goes through here; the base keeps Modified and the
    // event held back while controls are disabled, and passes the others to
    // the data sources (and so to their links).
    virtual void DataEvent(TqxDataEvent aEvent, intptr_t aInfo);
    // Changes the state (with deUpdateState when it changes) and clears
    // Modified.
    void SetState(TqxDataSetState aValue);
    void SetModified(bool aValue) { modified_ = aValue; }
    void SetUniDirectional(bool aValue) { uniDirectional_ = aValue; }
    // "Cannot modify a read-only dataset" unless CanModify.
    void CheckCanModify();
    // Raises the error for aText through RaiseError.
    [[noreturn]] void DatabaseError(std::u16string_view aText) const;
    // Raises the layer's error for aText, EqxDataSetError naming this data
    // set; the engine's data sets raise their own class. Must raise.
    virtual void RaiseError(std::u16string_view aText) const;

    // The events as steps.
    virtual void DoBeforeOpen() { Fire(beforeOpen_); }
    virtual void DoAfterOpen() { Fire(afterOpen_); }
    virtual void DoBeforeClose() { Fire(beforeClose_); }
    virtual void DoAfterClose() { Fire(afterClose_); }
    virtual void DoBeforeScroll() { Fire(beforeScroll_); }
    virtual void DoAfterScroll() { Fire(afterScroll_); }
    virtual void DoBeforeEdit() { Fire(beforeEdit_); }
    virtual void DoAfterEdit() { Fire(afterEdit_); }
    virtual void DoBeforeInsert() { Fire(beforeInsert_); }
    virtual void DoAfterInsert() { Fire(afterInsert_); }
    virtual void DoBeforePost() { Fire(beforePost_); }
    virtual void DoAfterPost() { Fire(afterPost_); }
    virtual void DoBeforeCancel() { Fire(beforeCancel_); }
    virtual void DoAfterCancel() { Fire(afterCancel_); }
    virtual void DoBeforeDelete() { Fire(beforeDelete_); }
    virtual void DoAfterDelete() { Fire(afterDelete_); }
    virtual void DoBeforeRefresh() { Fire(beforeRefresh_); }
    virtual void DoAfterRefresh() { Fire(afterRefresh_); }
    virtual void DoOnNewRecord() { Fire(onNewRecord_); }

    // ---- The ring, for subclasses ---------------------------------------------------
    TqxRecordBuffer Buffer(int aIndex) const { return buffers_.at(aIndex); }
    // Allocates or frees ring buffers so that the ring has aCount + 1 (and the
    // temporary buffer exists), or frees everything for 0.
    void SetBufListSize(int aCount);
    // The ring index the cursor stands on, -1 when unknown.
    int CurrentRecord() const { return currentRecord_; }
    // Puts the cursor on the record of ring index aIndex.
    void SetCurrentRecord(int aIndex);
    // Takes the buffer at aCurIndex out of the ring and puts it back at
    // aNewIndex, the buffers between moving up or down by one.
    void MoveBuffer(int aCurIndex, int aNewIndex);
    // The window holds no record: BOF and EOF.
    void ClearBuffers();
    // The window holds the one record just fetched into buffer 0.
    void ActivateBuffers();
    // Fetch one record after the window's last (before its first) into the
    // spare buffer and shift the ring; false at the end.
    bool GetNextRecord();
    bool GetPriorRecord();
    // Fill the free buffers of the ring after (before) the window.
    int GetNextRecords();
    int GetPriorRecords();

    // BOF and EOF: the subclass reads and writes them directly.
    bool bof_ = true;
    bool eof_ = true;
    // The size of a bookmark, in bytes (0: the data set keeps none).
    int bookmarkSize_ = 0;

    using TOperation = void (TqxBaseDataSet::*)();
    // Runs aOperation on the active record; a layer error goes to aErrorEvent,
    // which may fail (raise it), abort (EAbort) or retry.
    void CheckOperation(TOperation aOperation, const TErrorEvent& aErrorEvent);
    const TErrorEvent& OnPostError() const { return onPostError_; }

private:
    void Fire(const TNotifyEvent& aHandler) {
        if (aHandler)
            aHandler(*this);
    }
    void DoInternalOpen();
    void InsertOrAppendRecord(const std::vector<TqxVariant>& aValues, bool aAppend);
    void AddField(TqxField* aField);
    void RemoveField(TqxField* aField);
    // Leaves nothing open after an open that raised.
    void CloseAfterFailedOpen();
    void BeginInsertAppend();
    void EndInsertAppend();
    TqxDataSetState SetTempState(TqxDataSetState aValue);
    void RestoreState(TqxDataSetState aValue) { state_ = aValue; }

    TqxDataSetState state_ = dsInactive;
    bool modified_ = false;
    bool uniDirectional_ = false;
    bool streamedActive_ = false;
    bool internalOpenComplete_ = false;
    int blockReadSize_ = 0;
    // Controls: nesting of DisableControls, the state when they were
    // disabled, and the event that enabling sends.
    int disableCount_ = 0;
    TqxDataSetState disableState_ = dsInactive;
    TqxDataEvent enableEvent_ = deDataSetChange;

    std::vector<TqxDataSource*> dataSources_;
    std::vector<TqxRecordBuffer> buffers_;
    int bufferCount_ = 0;
    int bufferedRecords_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    TqxRecordBuffer tempBuffer_ = nullptr;
    TqxRecordBuffer calcBuffer_ = nullptr;

    std::u16string filterText_;
    bool filtered_ = false;
    TqxFilterOptions filterOptions_;
    TFilterRecordEvent onFilterRecord_;
    TqxRecordBuffer filterBuffer_ = nullptr;
    bool found_ = false;

    TqxFieldDefs fieldDefs_{this};
    std::vector<TqxField*> fields_;
    bool defaultFields_ = false;
    bool autoCalcFields_ = true;
    uint32_t calcFieldsSize_ = 0;
    TNotifyEvent onCalcFields_;

    TNotifyEvent beforeOpen_, afterOpen_, beforeClose_, afterClose_, beforeScroll_, afterScroll_;
    TNotifyEvent beforeEdit_, afterEdit_, beforeInsert_, afterInsert_, beforePost_, afterPost_;
    TNotifyEvent beforeCancel_, afterCancel_, beforeDelete_, afterDelete_, beforeRefresh_,
        afterRefresh_;
    TNotifyEvent onNewRecord_;
    TErrorEvent onPostError_, onEditError_, onDeleteError_;
};

// Puts a data set into a temporary state for the life of the guard and
// restores the state it had, also when the step raises. No state event is
// sent either way.
class TqxDataSetTempState {
public:
    TqxDataSetTempState(TqxBaseDataSet& aDataSet, TqxDataSetState aState)
        : dataSet_(aDataSet), saved_(aDataSet.SetTempState(aState)) {}
    ~TqxDataSetTempState() { dataSet_.RestoreState(saved_); }
    TqxDataSetTempState(const TqxDataSetTempState&) = delete;
    TqxDataSetTempState& operator=(const TqxDataSetTempState&) = delete;

private:
    TqxBaseDataSet& dataSet_;
    TqxDataSetState saved_;
};

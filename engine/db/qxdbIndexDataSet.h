// The indexed data set: the engine's data set with a current index, the
// index definitions read from the table's dictionary, key buffers for exact
// and nearest key searches and for key ranges.
//
// Key buffers: six of them while the data set is open (after the record
// layout exists), each a TqxKeyBuffer header followed by the key data:
//   0 the search key, 1 / 2 the range start / end being edited,
//   3 / 4 the range start / end applied to the cursor,
//   5 a copy of the buffer being edited, for Cancel.
// The key data of a composite key is a whole engine record whose key fields
// hold the key values (unset fields carry the insert defaults); a direct key
// (record reference, full-text token) holds the key bytes themselves.
//
// While a key buffer is edited (SetKey .. EditRangeEnd) the data set is in
// the set-key state: the fields show and change the key buffer's record,
// Post keeps the values, Cancel restores the previous ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataLink.h"
#include "engine/db/qxdbDataset.h"

class TqxBaseKeyDescriptor;

#pragma pack(push, 1)
struct TqxKeyBuffer {
    bool kbModified;       // the buffer holds a key
    bool kbExclusive;      // the key itself is excluded
    int32_t kbFieldCount;  // key fields given; 0 = all of the index
    int32_t kbPartialLen;  // of the last given field; 0 = whole; qxKeyAsGivenLength
};
#pragma pack(pop)
static_assert(sizeof(TqxKeyBuffer) == 10);

// The partial length "as long as the given text".
inline constexpr int32_t qxKeyAsGivenLength = 2147483646;

enum TqxSetKeyOption : uint8_t { skoExclusive, skoPartialMatch };
using TqxSetKeyOptions = TqxSet<TqxSetKeyOption, 2>;

using TqxKeyValues = std::vector<TqxVariant>;

inline constexpr char16_t qxSNoIndexActive[] = u"No index currently active";
inline constexpr char qxSFieldNotIndexed[] = "Field '%s' is not indexed and cannot be modified";
inline constexpr char16_t qxSNotEditingKey[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t qxSFieldIndexOutOfRange[] = u"Field index out of range";
inline constexpr char qxSCannotAccessIndexField[] = "Cannot access index field '%s'";
inline constexpr char qxSInvalidKeyValue[] = "Invalid value for field '%s'";

// An index definition with the key's filter.
class TqxIndexDefEx : public TqxIndexDef {
public:
    using TqxIndexDef::TqxIndexDef;
    void Assign(const TqxIndexDef& aSource) override;

    std::u16string FFilterExpression;
    TqxFilterType FFilterType = ftSimple;
};

class TqxIndexDefsEx : public TqxIndexDefs {
public:
    using TqxIndexDefs::TqxIndexDefs;

protected:
    std::unique_ptr<TqxIndexDef> NewItem() const override {
        return std::make_unique<TqxIndexDefEx>();
    }
};

class TqxIndexDataSet : public TqxDataset {
    QX_CLASS(TqxIndexDataSet, TqxDataset)
public:
    // Fills the direct key of the key buffer being edited.
    using TqxDirectKeySetFieldsMethod = void (TqxIndexDataSet::*)(const TqxKeyValues& aValues1,
                                                                 const TqxKeyValues& aValues2,
                                                                 TqxSetKeyOptions aOptions);

    explicit TqxIndexDataSet(TqxComponent_BCB* aOwner);
    ~TqxIndexDataSet() override;

    // ---- Key buffers and searches ----
    void SetKey() { idEditKeyBuffer(0, true); }
    void EditKey() { idEditKeyBuffer(0, false); }
    void SetRangeStart() { idEditKeyBuffer(1, true); }
    void EditRangeStart() { idEditKeyBuffer(1, false); }
    void SetRangeEnd() { idEditKeyBuffer(2, true); }
    void EditRangeEnd() { idEditKeyBuffer(2, false); }
    bool GotoKey();
    void GotoNearest();
    // The nearest search with the direction of FlipOrder inverted.
    void GotoNearestBackward();
    bool FindKey(const TqxKeyValues& aKeyValues, TqxSetKeyOptions aOptions = {});
    void FindNearest(const TqxKeyValues& aKeyValues, TqxSetKeyOptions aOptions = {});
    void SetRange(const TqxKeyValues& aStartValues, const TqxKeyValues& aEndValues,
                  TqxSetKeyOptions aOptions = {});
    void SetRange(const TqxKeyValues& aStartValues, const TqxKeyValues& aEndValues,
                  TqxSetKeyOptions aStartOptions, TqxSetKeyOptions aEndOptions);
    void SetRangeShared(const TqxKeyValues& aSharedValue, const TqxKeyValues& aStartValues,
                        const TqxKeyValues& aEndValues, TqxSetKeyOptions aOptions = {});
    void SetRangeShared(const TqxKeyValues& aSharedValue, const TqxKeyValues& aStartValues,
                        const TqxKeyValues& aEndValues, TqxSetKeyOptions aStartOptions,
                        TqxSetKeyOptions aEndOptions);
    void SetRangeSimple(const TqxKeyValues& aValue, TqxSetKeyOptions aOptions = {});
    void ApplyRange();
    void CancelRange();
    // Fills key buffer aBuffer from the shared values and then the values.
    virtual void SetKeyFields(int aBuffer, const TqxKeyValues& aShared, TqxSetKeyOptions aOptions,
                              const TqxKeyValues& aValues);
    // Removes an applied range; true when there was one.
    virtual bool ResetRange();

    bool KeyExclusive() const;
    void SetKeyExclusive(bool aValue);
    int32_t KeyFieldCount() const;
    void SetKeyFieldCount(int32_t aValue);
    int32_t KeyPartialLen() const;
    void SetKeyPartialLen(int32_t aValue);

    // ---- The current index ----
    const std::u16string& IndexName() const;
    void SetIndexName(std::u16string_view aValue);
    std::u16string IndexFieldNames() const;
    void SetIndexFieldNames(std::u16string_view aValue);
    TqxIndexDefs& IndexDefs() { return *idIndexDefs; }
    void SetIndexDefs(const TqxIndexDefs& aValue) { idIndexDefs->Assign(aValue); }
    std::vector<std::u16string> GetIndexNames();
    // The toolkit's field of key field aPosition (from 0).
    TqxField* idGetIndexField(int aPosition);
    void idSetIndexField(int aPosition, TqxField* aValue);
    int IndexFieldCount() const { return int(idIndexFieldMap.size()); }
    bool IsIndexField(const TqxField* aField) const;

    // ---- Master-detail ----
    // The data set shows only the records whose leading key fields equal the
    // master's MasterFields; a source linked to this data set already raises
    // "Circular data link with data source [%s]".
    TqxDataSource* MasterSource() const { return idMasterLink->DataSource(); }
    void SetMasterSource(TqxDataSource* aValue) { idMasterLink->SetDataSource(aValue); }
    const std::u16string& MasterFields() const { return idMasterLink->FieldNames(); }
    void SetMasterFields(std::u16string_view aValue) { idMasterLink->SetFieldNames(aValue); }
    TqxDataSource* GetDataSource() const override { return idMasterLink->DataSource(); }

    // ---- Locate through an index ----
    // Through the current index when aKeyFields lead it (with the same case
    // rule), else through a read-only duplicate of the cursor on an index
    // they lead (kept for the next call on the same fields).
    bool Locate(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                TqxLocateOptions aOptions) override;
    TqxVariant Lookup(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                      std::u16string_view aResultFields) override;
    // ---- Provider support ----
    const TqxIndexDef* PSGetDefaultOrder() override;
    // Never the sequential access index.
    std::vector<const TqxIndexDef*> PSGetIndexDefs(TqxIndexOptions aRequired) override;
    std::u16string PSGetKeyFields() override;
    // A non-empty list opens the data set and restricts it to the key the
    // parameters give (named: the field of that name, else the key field at
    // the position); an empty one cancels the range.
    void PSSetParams(const TqxParams& aParams) override;

    // The lookup cursor, for the tests.
    TqxAbstractCursor* idLookupCursor() const { return idLookupCursorID; }

    // ---- Data-set layer ----
    void Post() override;
    void Cancel() override;
    void SetFieldData(TqxField* aField, const void* aBuffer) override;
    using TqxDataset::SetFieldData;

    // Key data of a key buffer, for the tests.
    const TqxKeyBuffer* idKeyBufferAt(int aIndex) const {
        return idKeyBuffers[size_t(aIndex)];
    }

protected:
    void UpdateBookmarkSize() override;
    void AfterRecordLayout() override;
    void AfterInternalClose() override;
    TqxRecordBuffer GetKeyRecBuf() override;
    void InvalidateLookupCursor() override;
    void UpdateIndexDefs() override;
    void DataEvent(TqxDataEvent aEvent, intptr_t aInfo) override;
    void CloseCursor() override;
    void AfterInternalOpen() override;
    void DoOnNewRecord() override;
    // Finds the record; 0 found, 1 not found. With aLookup the record is read
    // into the temporary buffer only, else the data set's cursor goes to it.
    int idLocateRecord(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                       TqxLocateOptions aOptions, bool aSyncCursor, bool& aUsedIndex);

    // The name of the index to use on open (the default, by fields or the
    // name chosen), for the table's OpenAbstractCursor.
    std::u16string idResolveIndexName(bool aByFields, const std::u16string& aName);
    // Switches the open data set to aName; a failure closes it.
    void idSwitchToIndex(const std::u16string& aName);

    bool idFieldsIndex = false;
    bool idDefaultIndex = true;
    std::u16string idIndexName;
    std::u16string idIndexFieldNames;
    std::vector<int32_t> idIndexFieldMap;
    std::vector<bool> idIndexFieldMapNC;
    bool idIndexDirectKey = false;
    int32_t idIndexKeySize = 0;
    TqxDirectKeySetFieldsMethod idDirectKeySetFields = nullptr;
    int32_t idKeyBufferSize = 0;
    TqxKeyBuffer* idKeyBuffers[6] = {};
    TqxKeyBuffer* idKeyBuffer = nullptr;
    std::u16string idLookupFieldNames;
    bool idLookupCaseIns = false;
    TqxAbstractCursor* idLookupCursorID = nullptr;
    // The record GotoKey found, read by the search itself.
    std::vector<uint8_t> idFoundRecord;
    std::unique_ptr<TqxIndexDefs> idIndexDefs;
    std::unique_ptr<TqxMasterDataLink> idMasterLink;

private:
    static uint8_t* idKeyData(TqxKeyBuffer* aBuffer) {
        return reinterpret_cast<uint8_t*>(aBuffer) + sizeof(TqxKeyBuffer);
    }
    void idAllocKeyBuffers();
    void idFreeKeyBuffers();
    void idInitKeyBuffer(TqxKeyBuffer* aBuffer);
    void idEditKeyBuffer(int aBuffer, bool aClear);
    void idCheckSetKey() const;
    int32_t idCompleteFields(const TqxKeyBuffer& aBuffer) const;
    bool idApplyRange();
    void idGotoNearest(bool aFlip);
    void idSelectIndex(bool aByFields, std::u16string_view aValue);
    void idSetRefKey(const TqxKeyValues& aValues1, const TqxKeyValues& aValues2,
                     TqxSetKeyOptions aOptions);
    void idSetTokenKey(const TqxKeyValues& aValues1, const TqxKeyValues& aValues2,
                       TqxSetKeyOptions aOptions);
    // The one value of both lists of a direct key.
    const TqxVariant& idSingleKeyValue(const TqxKeyValues& aValues1,
                                       const TqxKeyValues& aValues2, const char* aWhat) const;
    [[noreturn]] void idInvalidKeyValue(const char* aWhat) const;
    uint32_t idRepeatOnFilterTimeout(const std::function<uint32_t(bool)>& aCall);
    void idMasterChanged();
    void idMasterDisabled();
    // Fills range buffers 1 and 2 from the master's fields.
    void idSetMasterRange();
    TqxAbstractCursor* idGetLookupCursor(std::u16string_view aKeyFields, bool aCaseIns);
};

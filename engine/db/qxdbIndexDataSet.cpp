/*
 * Puts a data set on one of its table's indexes and builds key searches, ranges, master-detail
 * links and locating on it. Values travel through numbered key buffers: 0 holds the search key, 1
 * and 2 the edited range bounds, 3 and 4 the bounds last applied to the cursor, 5 a backup for
 * Cancel. While a key is filled, idKeyBuffer points at its buffer. The buffers are laid out for
 * the current index, so switching the index frees them and AfterRecordLayout allocates them again.
 * A range takes effect in two steps: fill the bounds, then apply them.
 */
#include "engine/db/qxdbIndexDataSet.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdTokenKeys.h"

namespace {

// The layer's text types, whose last key value may be a partial one.
bool qxidIsTextField(const TqxField& aField) {
    const TFieldType type = aField.DataType();
    return type == ftString || type == ftFixedChar || type == ftWideString;
}

// The answers of a switch that keeps the position when there is no
// current record to keep.
bool qxidNoRecordToKeep(uint32_t aCode) {
    return aCode == 0x2201 || aCode == 0x2202 || aCode == qxeNoCurrentRecord ||
           aCode == qxeRecordNotFound;
}

} // namespace

// From a plain TqxIndexDef just the base part is taken over; this object's own filter expression
// and type then stay as they were.
void TqxIndexDefEx::Assign(const TqxIndexDef& aSource) {
    TqxIndexDef::Assign(aSource);
    if (const auto* source = dynamic_cast<const TqxIndexDefEx*>(&aSource)) {
        FFilterExpression = source->FFilterExpression;
        FFilterType = source->FFilterType;
    }
}

// ---- Construction -------------------------------------------------------------------------------

TqxIndexDataSet::TqxIndexDataSet(TqxComponent_BCB* aOwner)
    : TqxDataset(aOwner), idIndexDefs(std::make_unique<TqxIndexDefsEx>(this)),
      idMasterLink(std::make_unique<TqxMasterDataLink>(this)) {
    idMasterLink->SetOnMasterChange([this] { idMasterChanged(); });
    idMasterLink->SetOnMasterDisable([this] { idMasterDisabled(); });
}

// The handlers go before the data source is detached, so a notification raised by the detaching
// cannot reach idMasterDisabled and start a CancelRange in the middle of destruction.
TqxIndexDataSet::~TqxIndexDataSet() {
    idMasterLink->SetOnMasterChange(nullptr);
    idMasterLink->SetOnMasterDisable(nullptr);
    idMasterLink->SetDataSource(nullptr);
    idFreeKeyBuffers();
}

// ---- The current index --------------------------------------------------------------------------

void TqxIndexDataSet::UpdateBookmarkSize() {
    // Derives the key layout from idIndexName, so it must run after that name is set and before
    // AfterRecordLayout, which sizes the key buffers from the results. Everything is reset first:
    // if the named index is not found, the field map stays empty instead of describing the
    // previous index.
    idIndexFieldMap.clear();
    idIndexFieldMapNC.clear();
    idIndexDirectKey = false;
    idDirectKeySetFields = nullptr;
    idIndexKeySize = 0;
    TqxMainIndicesDescriptor* indices =
        dsTableDescriptor ? dsTableDescriptor->IndicesDescriptor() : nullptr;
    const int32_t index = indices ? indices->GetIndexFromName(idIndexName) : -1;
    if (index < 0) {
        bookmarkSize_ = dsTableDescriptor ? dsTableDescriptor->BookmarkSize(0) : 24;
        return;
    }
    bookmarkSize_ = dsTableDescriptor->BookmarkSize(index);
    TqxBaseKeyDescriptor* key = indices->Index(index)->KeyDescriptor();
    idIndexKeySize = key->KeyLength();
    if (auto* comp = dynamic_cast<TqxCompKeyDescriptor*>(key)) {
        // Descriptor field numbers are one lower than the data set's FieldNo, so descriptor field
        // 0 is stored as 1. Both maps run in key order and have the same length, so a position in
        // one is valid in the other.
        for (int32_t i = 0; i < comp->KeyFieldCount(); ++i) {
            TqxKeyFieldDescriptor* field = comp->ckdGetKeyField(i);
            idIndexFieldMap.push_back(field->FieldNumber() + 1);
            auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(field);
            idIndexFieldMapNC.push_back(text != nullptr && text->IgnoreCase());
        }
    } else if (dynamic_cast<TqxMainIndexTokenKeyDescriptor*>(key)) {
        // Token and reference keys are not handled as lists of fields. The map stays empty, and
        // SetKeyFields goes through the member pointer, which writes the value straight into the
        // key data.
        idIndexDirectKey = true;
        idDirectKeySetFields = &TqxIndexDataSet::idSetTokenKey;
    } else if (dynamic_cast<TqxRefKeyDescriptor*>(key)) {
        idIndexDirectKey = true;
        idDirectKeySetFields = &TqxIndexDataSet::idSetRefKey;
    }
}

void TqxIndexDataSet::AfterRecordLayout() {
    // A key buffer is a header followed by a raw key or a whole record. With a 300-byte record and
    // a composite key the data part takes 300 bytes, however short the key is; with a direct key
    // of 40 bytes it takes 40.
    idKeyBufferSize = int32_t(sizeof(TqxKeyBuffer)) +
                      (idIndexDirectKey ? idIndexKeySize : dsRecordLength);
    idAllocKeyBuffers();
    if (dsInternalState.Contains(disIndexInvalid)) {
        // The flag has to go first: idSwitchToIndex calls this method again, and with the flag
        // still set the two would call each other without end.
        dsInternalState.Exclude(disIndexInvalid);
        idSwitchToIndex(idIndexName);
    }
}

void TqxIndexDataSet::AfterInternalClose() {
    idFreeKeyBuffers();
}

void TqxIndexDataSet::idAllocKeyBuffers() {
    // All or nothing: if an allocation or an initialisation fails, the buffers already obtained
    // are freed before the exception goes on.
    idFreeKeyBuffers();
    try {
        for (TqxKeyBuffer*& buffer : idKeyBuffers) {
            buffer = static_cast<TqxKeyBuffer*>(std::malloc(size_t(idKeyBufferSize)));
            if (buffer == nullptr)
                throw std::bad_alloc();
            idInitKeyBuffer(buffer);
        }
    } catch (...) {
        idFreeKeyBuffers();
        throw;
    }
}

void TqxIndexDataSet::idFreeKeyBuffers() {
    for (TqxKeyBuffer*& buffer : idKeyBuffers) {
        std::free(buffer);
        // The null matters: ResetRange and idGetLookupCursor test buffer 3 for it before they read
        // the applied bounds.
        buffer = nullptr;
    }
    idKeyBuffer = nullptr;
}

void TqxIndexDataSet::idInitKeyBuffer(TqxKeyBuffer* aBuffer) {
    // Clears the header with its padding, because idApplyRange compares buffers byte by byte and
    // stray bytes would make equal bounds look different. It also leaves kbModified false and the
    // field count 0, which idCompleteFields reads as the full index.
    std::memset(aBuffer, 0, sizeof(TqxKeyBuffer));
    if (idIndexDirectKey) {
        std::memset(idKeyData(aBuffer), 0, size_t(idIndexKeySize));
        return;
    }
    // The key of a field-based index is shaped like a record, so it starts as an initialised one
    // with the insert defaults. Fields that are not assigned later keep these values.
    dsFieldsDescriptor->InitRecord(idKeyData(aBuffer));
    if (dsDefaultValueHandler)
        dsDefaultValueHandler->SetDefaultValuesInsert(idKeyData(aBuffer));
}

// Offers the selected key buffer as a record for the fields to work on. A direct key has no record
// layout, so the answer is then null, as it is while no buffer is selected.
TqxRecordBuffer TqxIndexDataSet::GetKeyRecBuf() {
    if (idKeyBuffer == nullptr || idIndexDirectKey)
        return nullptr;
    return idKeyData(idKeyBuffer);
}

void TqxIndexDataSet::idSwitchToIndex(const std::u16string& aName) {
    // The order is fixed. ResetRange reads buffers 3 and 4 to learn whether a range is on, so it
    // precedes their release. UpdateCursorPos puts the cursor on the current record, whose
    // position the switch is then asked to keep.
    ResetRange();
    UpdateCursorPos();
    idFreeKeyBuffers();
    // The last argument asks to keep the position. If the answer is that there is no record to
    // keep, the switch is repeated without that wish; other errors go straight to dsCheck.
    uint32_t code = dsAbstractCursor->SwitchToIndex(aName, -1, true);
    if (qxidNoRecordToKeep(code))
        code = dsAbstractCursor->SwitchToIndex(aName, -1, false);
    dsCheck(code);
    // Must be set before UpdateBookmarkSize, which looks the index up by this name.
    idIndexName = aName;
    const bool hadBuffers = BufferCount() > 0 && ActiveBuffer() != nullptr;
    if (hadBuffers)
        SetBufListSize(0);
    try {
        UpdateBookmarkSize();
        SetupRecordBuffers();
    } catch (...) {
        // The key buffers were freed above, so they are allocated again even on failure; the data
        // set may still be open when the exception reaches the caller.
        AfterRecordLayout();
        throw;
    }
    AfterRecordLayout();
    if (!hadBuffers)
        return;
    try {
        SetBufListSize(BufferCount());
    } catch (...) {
        // Without its record buffers the data set cannot stay open, so it is made inactive and the
        // cursor closed before the error is passed on.
        SetState(dsInactive);
        CloseCursor();
        throw;
    }
}

void TqxIndexDataSet::UpdateIndexDefs() {
    if (dsTableDescriptor == nullptr) {
        // Opened for information: the name resolution of the open fills them.
        try {
            OpenCursor(true);
        } catch (...) {
            CloseCursor();
            throw;
        }
        CloseCursor();
        return;
    }
    idIndexDefs->Clear();
    TqxMainIndicesDescriptor* indices = dsTableDescriptor->IndicesDescriptor();
    if (indices == nullptr)
        return;
    for (int32_t i = 0; i < indices->IndexCount(); ++i) {
        TqxIndexDescriptor* index = indices->Index(i);
        // The cast relies on idIndexDefs creating TqxIndexDefEx items; a plain TqxIndexDef would
        // have no filter members to write to.
        auto& def = static_cast<TqxIndexDefEx&>(idIndexDefs->AddIndexDef());
        def.SetName(index->Name());
        // One pass over the key builds three lists separated by semicolons. A key on Name,
        // ignoring case, and City, descending, gives the fields Name;City, the case-insensitive
        // list Name and the descending list City. Token and reference keys leave the lists empty.
        std::u16string fields, caseIns, desc;
        auto join = [](std::u16string& aList, const std::u16string& aName) {
            if (!aList.empty())
                aList += u';';
            aList += aName;
        };
        if (auto* comp = dynamic_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())) {
            for (int32_t k = 0; k < comp->KeyFieldCount(); ++k) {
                TqxKeyFieldDescriptor* keyField = comp->ckdGetKeyField(k);
                const TqxFieldDescriptor* field = keyField->Field();
                const std::u16string name = field ? field->Name() : std::u16string();
                join(fields, name);
                auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(keyField);
                if (text && text->IgnoreCase())
                    join(caseIns, name);
                if (!keyField->Ascending())
                    join(desc, name);
            }
        }
        def.SetFields(fields);
        def.SetCaseInsFields(caseIns);
        def.SetDescFields(desc);
        TqxIndexOptions options;
        // An index whose duplicate setting is anything but idAll is reported as unique. The
        // case-insensitive and descending options stand for the full key: with the fields
        // Name;City and just Name ignoring case, the option stays off and only the list tells. The
        // test for empty fields keeps two empty lists from counting as equal.
        if (index->Dups() != idAll)
            options.Include(ixUnique);
        if (indices->DefaultIndex() == i)
            options.Include(ixPrimary);
        if (!fields.empty() && caseIns == fields)
            options.Include(ixCaseInsensitive);
        if (!fields.empty() && desc == fields)
            options.Include(ixDescending);
        def.SetOptions(options);
        if (TqxBaseFilterDescriptor* filter = index->KeyDescriptor()->Filter()) {
            if (auto* sql = dynamic_cast<TqxBaseSqlFilterDescriptor*>(filter)) {
                def.FFilterType = ftSqlWhere;
                def.FFilterExpression = sql->Expression();
            } else if (auto* simple =
                           dynamic_cast<TqxBaseSimpleExpressionFilterDescriptor*>(filter)) {
                def.FFilterType = ftSimple;
                def.FFilterExpression = simple->FilterText();
            }
        }
    }
}

std::u16string TqxIndexDataSet::idResolveIndexName(bool aByFields, const std::u16string& aName) {
    // Resetting the flag forces a fresh read, so the request is matched against the indexes the
    // table has now. An empty name asks for the default index and gives an empty result when there
    // is none; an unknown name raises an error.
    idIndexDefs->SetUpdated(false);
    idIndexDefs->Update();
    if (aName.empty()) {
        TqxMainIndicesDescriptor* indices =
            dsTableDescriptor ? dsTableDescriptor->IndicesDescriptor() : nullptr;
        if (indices == nullptr || indices->DefaultIndex() < 0 ||
            indices->DefaultIndex() >= indices->IndexCount())
            return {};
        return indices->Index(indices->DefaultIndex())->Name();
    }
    if (aByFields)
        return idIndexDefs->GetIndexForFields(aName, false).Name();
    if (TqxIndexDef* def = idIndexDefs->FindIndexForName(aName))
        return def->Name();
    dsRaise(this, qxeIndexDoesNotExist);
}

// Common path of SetIndexName and SetIndexFieldNames. An open data set resolves and switches at
// once, a closed one just stores the wish. On an open one, idFieldsIndex and idIndexFieldNames
// change only after the switch has succeeded.
void TqxIndexDataSet::idSelectIndex(bool aByFields, std::u16string_view aValue) {
    const std::u16string value(aValue);
    // An empty field list counts as an empty index name: both ask for the default index.
    const bool byFields = aByFields && !value.empty();
    // Repeating the present choice does nothing, which spares a range reset and a resync. The way
    // of choosing is part of the comparison: after choosing an index by name, asking for it by its
    // fields still goes through.
    const bool unchanged =
        byFields ? (idFieldsIndex && value == idIndexFieldNames)
                 : (!idFieldsIndex && ((value.empty() && idDefaultIndex) ||
                                       (!value.empty() && !idDefaultIndex && value == idIndexName)));
    if (unchanged)
        return;
    if (Active()) {
        CheckBrowseMode();
        const std::u16string name = idResolveIndexName(byFields, value);
        try {
            idSwitchToIndex(name);
        } catch (...) {
            // After a failed switch the cursor and the buffers may be out of step, so the data set
            // is closed. The failure may have closed it already, hence the test.
            if (Active())
                Close();
            throw;
        }
        idDefaultIndex = value.empty();
        // The switch has dropped the range, so the range of a linked master is applied again on
        // the new index.
        AfterInternalOpen();
    } else {
        // Nothing is resolved on a closed data set: a field list leaves the index name empty, and
        // a name is kept as given.
        idDefaultIndex = value.empty();
        idIndexName = byFields ? std::u16string() : value;
    }
    idFieldsIndex = byFields;
    idIndexFieldNames = byFields ? value : std::u16string();
    if (Active())
        Resync({});
}

const std::u16string& TqxIndexDataSet::IndexName() const {
    // The static string gives the returned reference something lasting to refer to. After a choice
    // by fields or by default, idIndexName can hold the resolved name, which is not reported as a
    // choice by name.
    static const std::u16string empty;
    return (idFieldsIndex || idDefaultIndex) ? empty : idIndexName;
}

void TqxIndexDataSet::SetIndexName(std::u16string_view aValue) {
    idSelectIndex(false, aValue);
}

std::u16string TqxIndexDataSet::IndexFieldNames() const {
    return idFieldsIndex ? idIndexFieldNames : std::u16string();
}

void TqxIndexDataSet::SetIndexFieldNames(std::u16string_view aValue) {
    idSelectIndex(true, aValue);
}

std::vector<std::u16string> TqxIndexDataSet::GetIndexNames() {
    idIndexDefs->Update();
    return idIndexDefs->GetItemNames();
}

// aPosition is a place in the key, counted from 0, not an index into Fields. When no field object
// exists for that column, the field definitions are searched as well, but just to name the column
// in the error.
TqxField* TqxIndexDataSet::idGetIndexField(int aPosition) {
    if (aPosition < 0 || size_t(aPosition) >= idIndexFieldMap.size())
        DatabaseError(qxSFieldIndexOutOfRange);
    const int fieldNo = idIndexFieldMap[size_t(aPosition)];
    for (int i = 0; i < FieldCount(); ++i)
        if (Fields(i)->FieldNo() == fieldNo)
            return Fields(i);
    std::u16string name;
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (FieldDefs().Items(i).FieldNo == fieldNo)
            name = FieldDefs().Items(i).Name;
    DatabaseError(qxFormat(qxSCannotAccessIndexField, qxUtf16ToUtf8(name).c_str()));
}

void TqxIndexDataSet::idSetIndexField(int aPosition, TqxField* aValue) {
    idGetIndexField(aPosition)->SetValue(aValue->Value());
}

bool TqxIndexDataSet::IsIndexField(const TqxField* aField) const {
    if (!Active() || aField == nullptr)
        return false;
    for (int32_t fieldNo : idIndexFieldMap)
        if (fieldNo == aField->FieldNo())
            return true;
    return false;
}

void TqxIndexDataSet::InvalidateLookupCursor() {
    // The names are cleared along with the cursor, because remembered names with a null cursor
    // tell idGetLookupCursor that no index fits.
    if (TqxAbstractCursor* cursor = std::exchange(idLookupCursorID, nullptr))
        TqxAbstractServerObject::Free(cursor);
    idLookupFieldNames.clear();
    idLookupCaseIns = false;
}

void TqxIndexDataSet::DataEvent(TqxDataEvent aEvent, intptr_t aInfo) {
    if (aEvent == dePropertyChange)
        idIndexDefs->SetUpdated(false);
    TqxDataset::DataEvent(aEvent, aInfo);
}

void TqxIndexDataSet::CloseCursor() {
    idIndexDefs->SetUpdated(false);
    TqxDataset::CloseCursor();
}

// ---- Set-key state ------------------------------------------------------------------------------

void TqxIndexDataSet::idEditKeyBuffer(int aBuffer, bool aClear) {
    // Edits happen in place, so buffer 5 keeps the earlier content for Cancel, and the copy has to
    // precede the clearing. There is one backup, so one key can be edited at a time.
    CheckBrowseMode();
    idKeyBuffer = idKeyBuffers[size_t(aBuffer)];
    std::memcpy(idKeyBuffers[5], idKeyBuffer, size_t(idKeyBufferSize));
    if (aClear)
        idInitKeyBuffer(idKeyBuffer);
    SetState(dsSetKey);
    SetModified(idKeyBuffer->kbModified);
    DataEvent(deDataSetChange, 0);
}

void TqxIndexDataSet::Post() {
    if (State() != dsSetKey) {
        TqxDataset::Post();
        return;
    }
    TqxDataset::Post();
    DataEvent(deCheckBrowseMode, 0);
    // The values are in the buffer already; what remains is to keep the modified flag, which later
    // decides whether idApplyRange hands this bound to the cursor or passes null.
    idKeyBuffer->kbModified = Modified();
    SetState(dsBrowse);
    idKeyBuffer = nullptr;
    DataEvent(deDataSetChange, 0);
}

void TqxIndexDataSet::Cancel() {
    if (State() != dsSetKey) {
        TqxDataset::Cancel();
        return;
    }
    DataEvent(deCheckBrowseMode, 0);
    // The header comes back too, so the exclusive flag, field count and partial length return to
    // their earlier state together with the values.
    std::memcpy(idKeyBuffer, idKeyBuffers[5], size_t(idKeyBufferSize));
    SetState(dsBrowse);
    idKeyBuffer = nullptr;
    DataEvent(deDataSetChange, 0);
}

void TqxIndexDataSet::SetFieldData(TqxField* aField, const void* aBuffer) {
    if (State() == dsSetKey) {
        // While a key is edited, a value is accepted just for a column of the current index. With
        // an empty map the column test passes, but calculated and lookup fields are still refused.
        bool indexed = idIndexFieldMap.empty();
        for (int32_t fieldNo : idIndexFieldMap)
            indexed = indexed || fieldNo == aField->FieldNo();
        if (aField->FieldKind() == fkCalculated || aField->FieldKind() == fkLookup || !indexed)
            DatabaseError(qxFormat(qxSFieldNotIndexed, qxUtf16ToUtf8(aField->DisplayName()).c_str()));
    }
    TqxDataset::SetFieldData(aField, aBuffer);
}

// Guards the key properties, which dereference idKeyBuffer. After Post or Cancel the pointer is
// null and using them raises an error.
void TqxIndexDataSet::idCheckSetKey() const {
    if (State() != dsSetKey || idKeyBuffer == nullptr)
        DatabaseError(qxSNotEditingKey);
}

bool TqxIndexDataSet::KeyExclusive() const {
    idCheckSetKey();
    return idKeyBuffer->kbExclusive;
}

void TqxIndexDataSet::SetKeyExclusive(bool aValue) {
    idCheckSetKey();
    idKeyBuffer->kbExclusive = aValue;
}

int32_t TqxIndexDataSet::KeyFieldCount() const {
    idCheckSetKey();
    return idKeyBuffer->kbFieldCount;
}

void TqxIndexDataSet::SetKeyFieldCount(int32_t aValue) {
    idCheckSetKey();
    // 0 means the full index; 2 on an index of three fields makes a search use the first two.
    idKeyBuffer->kbFieldCount = aValue;
}

int32_t TqxIndexDataSet::KeyPartialLen() const {
    idCheckSetKey();
    return idKeyBuffer->kbPartialLen;
}

void TqxIndexDataSet::SetKeyPartialLen(int32_t aValue) {
    idCheckSetKey();
    idKeyBuffer->kbPartialLen = aValue;
}

// Fills a buffer in one call, borrowing the set-key state, idKeyBuffer and the modified flag and
// giving them back on success and failure alike. Shared values come first in key order: shared 7
// with value 3 fills index fields 0 and 1. No backup is made, so after an error the buffer may be
// partly filled.
void TqxIndexDataSet::SetKeyFields(int aBuffer, const TqxKeyValues& aShared,
                                   TqxSetKeyOptions aOptions, const TqxKeyValues& aValues) {
    if (idDirectKeySetFields == nullptr && idIndexFieldMap.empty())
        DatabaseError(qxSNoIndexActive);
    CheckActive();
    TqxKeyBuffer* const saved = idKeyBuffer;
    const bool savedModified = Modified();
    TqxDataSetTempState setKey(*this, dsSetKey);
    idKeyBuffer = idKeyBuffers[size_t(aBuffer)];
    try {
        idInitKeyBuffer(idKeyBuffer);
        if (idDirectKeySetFields != nullptr) {
            (this->*idDirectKeySetFields)(aShared, aValues, aOptions);
        } else {
            // Cleared so that Modified afterwards tells whether a field was set. With no values it
            // stays false, and idApplyRange passes null for this bound.
            SetModified(false);
            int assigned = 0;
            TqxField* last = nullptr;
            for (const TqxKeyValues* list : {&aShared, &aValues})
                for (const TqxVariant& value : *list) {
                    last = idGetIndexField(assigned);
                    last->SetValue(value);
                    ++assigned;
                }
            idKeyBuffer->kbFieldCount = assigned;
            idKeyBuffer->kbExclusive = aOptions.Contains(skoExclusive);
            idKeyBuffer->kbModified = Modified();
            // A partial match concerns the last value given and needs a text field. If the last
            // field is a number, the option is dropped and the value is compared in full.
            idKeyBuffer->kbPartialLen =
                aOptions.Contains(skoPartialMatch) && last != nullptr && qxidIsTextField(*last)
                    ? qxKeyAsGivenLength
                    : 0;
        }
    } catch (...) {
        idKeyBuffer = saved;
        SetModified(savedModified);
        throw;
    }
    idKeyBuffer = saved;
    SetModified(savedModified);
}

// ---- Direct keys -------------------------------------------------------------------------------

void TqxIndexDataSet::idInvalidKeyValue(const char* aWhat) const {
    DatabaseError(qxFormat(qxSInvalidKeyValue, aWhat));
}

// A direct key consists of one value, which may come from either list; none or two raise an error.
// The result refers to the caller's list and is valid as long as that list is.
const TqxVariant& TqxIndexDataSet::idSingleKeyValue(const TqxKeyValues& aValues1,
                                                    const TqxKeyValues& aValues2,
                                                    const char* aWhat) const {
    if (aValues1.size() + aValues2.size() != 1)
        idInvalidKeyValue(aWhat);
    return aValues1.empty() ? aValues2.front() : aValues1.front();
}

void TqxIndexDataSet::idSetRefKey(const TqxKeyValues& aValues1, const TqxKeyValues& aValues2,
                                  TqxSetKeyOptions aOptions) {
    // An empty or null value leaves the reference at 0, which is stored as not modified, so a
    // range gets null for that bound. Text must be a complete decimal number: 42 passes, while 42a
    // stops at the letter and is refused.
    const TqxVariant& value = idSingleKeyValue(aValues1, aValues2, "<RefNr>");
    int64_t reference = 0;
    switch (value.VarType()) {
    case TqxVarType::Empty:
    case TqxVarType::Null:
        break;
    case TqxVarType::AnsiString:
    case TqxVarType::UString:
    {
        const std::string text = qxUtf16ToUtf8(value.AsString());
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it, so an earlier error would
        // otherwise be taken for one of this conversion.
        errno = 0;
        reference = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || errno != 0 || *end != 0)
            idInvalidKeyValue("<RefNr>");
        break;
    }
    case TqxVarType::Int64:
        reference = value.Get<int64_t>();
        break;
    default:
        idInvalidKeyValue("<RefNr>");
    }
    idKeyBuffer->kbModified = reference != 0;
    idKeyBuffer->kbExclusive = aOptions.Contains(skoExclusive);
    std::memcpy(idKeyData(idKeyBuffer), &reference, sizeof reference);
}

void TqxIndexDataSet::idSetTokenKey(const TqxKeyValues& aValues1, const TqxKeyValues& aValues2,
                                    TqxSetKeyOptions aOptions) {
    const TqxVariant& value = idSingleKeyValue(aValues1, aValues2, "<Token>");
    std::u16string text;
    if (value.IsEmpty() || value.IsNull()) {
        // no value
    } else if (value.IsOrdinal() || value.IsString()) {
        text = value.AsString();
    } else {
        idInvalidKeyValue("<Token>");
    }
    // The length takes up one 16-bit unit, so a key of 40 bytes holds at most 40 / 2 - 1 = 19 text
    // units and longer text is cut. The max turns the -1 of a key without room into 0.
    size_t count = std::min(text.size(), size_t(std::max(idIndexKeySize / 2 - 1, 0)));
    // A high surrogate at the end has no partner behind it, for example when the cut splits a
    // pair. It is dropped, and 19 units become 18.
    if (count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF)
        --count;
    idKeyBuffer->kbModified = count > 0;
    if (count == 0)
        return;
    idKeyBuffer->kbFieldCount = 1;
    const uint16_t units = uint16_t(count);
    uint8_t* data = idKeyData(idKeyBuffer);
    // The length counts UTF-16 units, not bytes, and no terminator is written: ab is stored as the
    // length 2 followed by four bytes.
    std::memcpy(data, &units, sizeof units);
    std::memcpy(data + sizeof units, text.data(), count * sizeof(char16_t));
    idKeyBuffer->kbExclusive = aOptions.Contains(skoExclusive);
    if (aOptions.Contains(skoPartialMatch))
        idKeyBuffer->kbPartialLen = qxKeyAsGivenLength;
}

// ---- Searches ---------------------------------------------------------------------------------

int32_t TqxIndexDataSet::idCompleteFields(const TqxKeyBuffer& aBuffer) const {
    // Gives the number of leading fields to compare in full. A positive partial length takes off
    // the last field, which the cursor compares in part: a field count of 2 with a partial length
    // of 3 gives 1.
    int32_t count = aBuffer.kbFieldCount;
    if (count == 0)
        count = int32_t(idIndexFieldMap.size());
    if (aBuffer.kbPartialLen > 0)
        --count;
    return count;
}

uint32_t TqxIndexDataSet::idRepeatOnFilterTimeout(const std::function<uint32_t(bool)>& aCall) {
    // The flag tells the call whether it starts the search or continues it after a timeout. When
    // DoServerFilterTimeout returns true the loop ends with the timeout code, which the callers
    // hand to dsCheck.
    uint32_t code = aCall(true);
    while (code == qxeFilterTimedOut && !DoServerFilterTimeout())
        code = aCall(false);
    return code;
}

// Searches with buffer 0 as it stands: FindKey fills it just before, and a direct call uses the
// key left there. A missing key is an ordinary false, without resync or after-scroll event.
bool TqxIndexDataSet::GotoKey() {
    CheckBiDirectional();
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    const TqxKeyBuffer& key = *idKeyBuffers[0];
    // The search reads the record it finds, so that the resynchronisation
    // does not read it a second time.
    idFoundRecord.resize(size_t(dsRecordLength));
    const uint32_t code = idRepeatOnFilterTimeout([&](bool aFirst) {
        return dsAbstractCursor->RecordGetForKey(idCompleteFields(key), key.kbPartialLen,
                                                 idIndexDirectKey, idKeyData(idKeyBuffers[0]),
                                                 idFoundRecord.data(), !dsFlipOrder, aFirst);
    });
    if (code == qxeRecordNotFound)
        return false;
    dsCheck(code);
    // A borrowed pointer, meant for this resync alone. It is cleared on both ways out, or a later
    // read could take the old record for the current one.
    dsCurrentRecordRead = idFoundRecord.data();
    try {
        Resync({rmExact, rmCenter});
    } catch (...) {
        dsCurrentRecordRead = nullptr;
        throw;
    }
    dsCurrentRecordRead = nullptr;
    DoAfterScroll();
    return true;
}

// The direction comes from two switches that cancel out: a backward search on a data set in
// flipped order runs forward through the index. An exclusive key skips equal entries: among 5, 10
// and 15, a forward search for 10 finds 10, or 15 when exclusive.
void TqxIndexDataSet::idGotoNearest(bool aFlip) {
    CheckBiDirectional();
    CheckBrowseMode();
    CursorPosChanged();
    if (dsInternalWriteOnly)
        return;
    const TqxKeyBuffer& key = *idKeyBuffers[0];
    const bool flip = dsFlipOrder != aFlip;
    TqxSearchKeyAction action = key.kbExclusive ? skaGreater : skaGreaterEqual;
    if (flip)
        action = key.kbExclusive ? skaSmaller : skaSmallerEqual;
    uint32_t code = dsAbstractCursor->SetToKey(action, idCompleteFields(key), key.kbPartialLen,
                                               idIndexDirectKey, idKeyData(idKeyBuffers[0]));
    // After a timeout the search is not started again but continued by stepping in its own
    // direction, until another code comes or DoServerFilterTimeout asks to stop. In the latter
    // case the timeout code reaches dsCheck.
    if (code == qxeFilterTimedOut && !DoServerFilterTimeout()) {
        for (;;) {
            code = flip ? dsAbstractCursor->RecordGetPrior(qxltNoLock, nullptr)
                        : dsAbstractCursor->RecordGetNext(qxltNoLock, nullptr);
            if (code != qxeFilterTimedOut || DoServerFilterTimeout())
                break;
        }
    }
    dsCheck(code);
    // The search leaves the cursor in front of (a search downwards: behind)
    // the record it found.
    if (dsAbstractCursor->RecordGet(qxltNoLock, nullptr) != 0) {
        if (flip)
            dsAbstractCursor->RecordGetPrior(qxltNoLock, nullptr);
        else
            dsAbstractCursor->RecordGetNext(qxltNoLock, nullptr);
    }
    Resync({rmCenter});
}

void TqxIndexDataSet::GotoNearest() {
    idGotoNearest(false);
}

void TqxIndexDataSet::GotoNearestBackward() {
    idGotoNearest(true);
}

bool TqxIndexDataSet::FindKey(const TqxKeyValues& aKeyValues, TqxSetKeyOptions aOptions) {
    CheckBrowseMode();
    SetKeyFields(0, {}, aOptions, aKeyValues);
    return GotoKey();
}

void TqxIndexDataSet::FindNearest(const TqxKeyValues& aKeyValues, TqxSetKeyOptions aOptions) {
    CheckBrowseMode();
    SetKeyFields(0, {}, aOptions, aKeyValues);
    GotoNearest();
}

// ---- Ranges --------------------------------------------------------------------------------

bool TqxIndexDataSet::idApplyRange() {
    if (dsInternalWriteOnly)
        return false;
    // Compares the edited bounds with the applied ones, headers included. If nothing changed,
    // false lets ApplyRange keep the current position; a changed exclusive flag alone already
    // makes a new range.
    if (std::memcmp(idKeyBuffers[1], idKeyBuffers[3], size_t(idKeyBufferSize)) == 0 &&
        std::memcmp(idKeyBuffers[2], idKeyBuffers[4], size_t(idKeyBufferSize)) == 0)
        return false;
    // The cursor wants its bounds in index order. In flipped order a range is given from high to
    // low, say 20 to 10, so buffer 2 with the 10 becomes the lower bound.
    TqxKeyBuffer* lower = idKeyBuffers[dsFlipOrder ? 2 : 1];
    TqxKeyBuffer* upper = idKeyBuffers[dsFlipOrder ? 1 : 2];
    dsCheck(dsAbstractCursor->RangeSet(
        idCompleteFields(*lower), lower->kbPartialLen, idIndexDirectKey,
        lower->kbModified ? idKeyData(lower) : nullptr, !lower->kbExclusive,
        idCompleteFields(*upper), upper->kbPartialLen, idIndexDirectKey,
        upper->kbModified ? idKeyData(upper) : nullptr, !upper->kbExclusive));
    // Recorded after RangeSet has succeeded, so after a failure the next call still sees a
    // difference and tries again.
    std::memcpy(idKeyBuffers[3], idKeyBuffers[1], size_t(idKeyBufferSize));
    std::memcpy(idKeyBuffers[4], idKeyBuffers[2], size_t(idKeyBufferSize));
    InvalidateLookupCursor();
    return true;
}

void TqxIndexDataSet::ApplyRange() {
    CheckBrowseMode();
    if (idApplyRange())
        First();
}

void TqxIndexDataSet::SetRange(const TqxKeyValues& aStartValues, const TqxKeyValues& aEndValues,
                               TqxSetKeyOptions aOptions) {
    SetRange(aStartValues, aEndValues, aOptions, aOptions);
}

void TqxIndexDataSet::SetRange(const TqxKeyValues& aStartValues, const TqxKeyValues& aEndValues,
                               TqxSetKeyOptions aStartOptions, TqxSetKeyOptions aEndOptions) {
    SetRangeShared({}, aStartValues, aEndValues, aStartOptions, aEndOptions);
}

void TqxIndexDataSet::SetRangeShared(const TqxKeyValues& aSharedValue,
                                     const TqxKeyValues& aStartValues,
                                     const TqxKeyValues& aEndValues, TqxSetKeyOptions aOptions) {
    SetRangeShared(aSharedValue, aStartValues, aEndValues, aOptions, aOptions);
}

// The other SetRange forms end here. Shared values lead both bounds: shared 7 with start 1 and end
// 5 gives the range from 7;1 to 7;5.
void TqxIndexDataSet::SetRangeShared(const TqxKeyValues& aSharedValue,
                                     const TqxKeyValues& aStartValues,
                                     const TqxKeyValues& aEndValues,
                                     TqxSetKeyOptions aStartOptions,
                                     TqxSetKeyOptions aEndOptions) {
    CheckBrowseMode();
    SetKeyFields(1, aSharedValue, aStartOptions, aStartValues);
    SetKeyFields(2, aSharedValue, aEndOptions, aEndValues);
    ApplyRange();
}

void TqxIndexDataSet::SetRangeSimple(const TqxKeyValues& aValue, TqxSetKeyOptions aOptions) {
    SetRangeShared({}, aValue, aValue, aOptions);
}

bool TqxIndexDataSet::ResetRange() {
    // With both applied bounds unmodified there is nothing to undo. Just these two copies are
    // cleared afterwards; the edited bounds in 1 and 2 survive, so ApplyRange can set the same
    // range again. The resync is left to the caller.
    if (dsInternalWriteOnly || idKeyBuffers[3] == nullptr ||
        (!idKeyBuffers[3]->kbModified && !idKeyBuffers[4]->kbModified))
        return false;
    dsCheck(dsAbstractCursor->RangeReset());
    idInitKeyBuffer(idKeyBuffers[3]);
    idInitKeyBuffer(idKeyBuffers[4]);
    InvalidateLookupCursor();
    return true;
}

void TqxIndexDataSet::CancelRange() {
    CheckBrowseMode();
    // Puts the cursor on the current record while the range still holds, so that the resync can
    // start from there.
    UpdateCursorPos();
    if (ResetRange())
        Resync({});
}

// ---- Master-detail ------------------------------------------------------------------------------

void TqxIndexDataSet::idSetMasterRange() {
    // Turns the master's values into a range with equal bounds: they go into buffer 1, which is
    // then copied to 2. A single master value of 5 selects the detail records whose first index
    // field is 5.
    const std::vector<TqxField*>& masterFields = idMasterLink->Fields();
    TqxDataSetTempState setKey(*this, dsSetKey);
    TqxKeyBuffer* const saved = idKeyBuffer;
    idKeyBuffer = idKeyBuffers[1];
    try {
        idInitKeyBuffer(idKeyBuffer);
        // Set by hand so that the bound reaches the cursor even if the master's values are null;
        // an unmodified bound would be passed as null.
        idKeyBuffer->kbModified = true;
        for (size_t i = 0; i < masterFields.size(); ++i)
            idGetIndexField(int(i))->SetValue(masterFields[i]->Value());
        // Limits the comparison to the linked fields, so further index fields stay free. More
        // master fields than index fields raise an error in idGetIndexField above.
        idKeyBuffer->kbFieldCount = int32_t(masterFields.size());
    } catch (...) {
        idKeyBuffer = saved;
        throw;
    }
    idKeyBuffer = saved;
    std::memcpy(idKeyBuffers[2], idKeyBuffers[1], size_t(idKeyBufferSize));
}

void TqxIndexDataSet::idMasterChanged() {
    if (!Active() || !idMasterLink->Active() || idMasterLink->Fields().empty())
        return;
    CheckBrowseMode();
    // The bounds are rebuilt on each notification, but if the linked values are the same,
    // ApplyRange finds no difference and the detail keeps its position.
    idSetMasterRange();
    ApplyRange();
}

void TqxIndexDataSet::idMasterDisabled() {
    if (Active())
        CancelRange();
}

void TqxIndexDataSet::AfterInternalOpen() {
    // Uses idApplyRange instead of ApplyRange, which would also call First; after an index switch
    // idSelectIndex does the resync itself.
    if (idMasterLink->Active() && !idMasterLink->Fields().empty()) {
        idSetMasterRange();
        idApplyRange();
    }
}

void TqxIndexDataSet::DoOnNewRecord() {
    // A new detail record takes over the linked values, so it falls into the master's range. This
    // precedes the base class call, which thus finds them set. Unlike in idSetMasterRange, surplus
    // master fields are skipped without an error.
    if (idMasterLink->Active()) {
        const std::vector<TqxField*>& masterFields = idMasterLink->Fields();
        for (size_t i = 0; i < masterFields.size() && i < idIndexFieldMap.size(); ++i)
            idGetIndexField(int(i))->SetValue(masterFields[i]->Value());
    }
    TqxDataset::DoOnNewRecord();
}

// ---- Locate and lookup ----------------------------------------------------------------------

TqxAbstractCursor* TqxIndexDataSet::idGetLookupCursor(std::u16string_view aKeyFields,
                                                       bool aCaseIns) {
    // The last request is remembered with its outcome. The same fields and case setting reuse the
    // cursor, or, if it is null, spare a second search through the indexes.
    if (idLookupCursorID != nullptr && idLookupFieldNames == aKeyFields &&
        idLookupCaseIns == aCaseIns)
        return idLookupCursorID;
    if (idLookupFieldNames == aKeyFields && idLookupCaseIns == aCaseIns &&
        !idLookupFieldNames.empty())
        return nullptr; // no index fits these fields
    InvalidateLookupCursor();
    // Returns before the names are remembered, so that this refusal is not taken later for a
    // missing index.
    if (idKeyBuffers[3] != nullptr && (idKeyBuffers[3]->kbModified || idKeyBuffers[4]->kbModified))
        return nullptr;
    idLookupFieldNames = aKeyFields;
    idLookupCaseIns = aCaseIns;
    const std::vector<TqxField*> fields = GetFieldList(aKeyFields);
    TqxMainIndicesDescriptor* indices =
        dsTableDescriptor ? dsTableDescriptor->IndicesDescriptor() : nullptr;
    if (indices == nullptr)
        return nullptr;
    for (int32_t i = 0; i < indices->IndexCount(); ++i) {
        TqxIndexDescriptor* index = indices->Index(i);
        auto* comp = dynamic_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
        // The fields must lead the key in the same order: an index on A;B;C serves A;B, but
        // neither B;A nor B alone. Text fields must also agree in case handling. The first index
        // that fits is taken.
        if (comp == nullptr || comp->KeyFieldCount() < int32_t(fields.size()))
            continue;
        bool fits = true;
        for (size_t k = 0; k < fields.size() && fits; ++k) {
            TqxKeyFieldDescriptor* keyField = comp->ckdGetKeyField(int32_t(k));
            fits = keyField->FieldNumber() + 1 == fields[k]->FieldNo();
            const TqxFieldDescriptor* field = keyField->Field();
            if (fits && field != nullptr && qxIsTextFieldType(field->Type())) {
                auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(keyField);
                fits = (text != nullptr && text->IgnoreCase()) == aCaseIns;
            }
        }
        if (!fits)
            continue;
        TqxAbstractCursor* copy = nullptr;
        // A duplicate is moved to the other index, so the main cursor keeps its own index and
        // position. This object owns the duplicate until InvalidateLookupCursor frees it; if the
        // switch fails, it is freed here.
        dsCheck(dsAbstractCursor->Duplicate(omReadOnly, copy));
        const uint32_t code = copy->SwitchToIndex(index->Name(), -1, false);
        if (code != 0) {
            TqxAbstractServerObject::Free(copy);
            dsRaise(this, code);
        }
        idLookupCursorID = copy;
        return copy;
    }
    return nullptr;
}

int TqxIndexDataSet::idLocateRecord(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                                    TqxLocateOptions aOptions, bool aSyncCursor,
                                    bool& aUsedIndex) {
    // Returns 0 for found, 1 for not found and -1 when no index serves. Callers look at aUsedIndex
    // first: while it is false, which includes write-only mode, they turn to the search without an
    // index.
    aUsedIndex = false;
    CheckBrowseMode();
    CursorPosChanged();
    if (dsInternalWriteOnly)
        return 1;
    const std::vector<TqxField*> fields = GetFieldList(aKeyFields);
    const bool caseIns = aOptions.Contains(loCaseInsensitive);
    // The current index is preferred when the fields lead it and the case handling of text fields
    // agrees, since no second cursor is needed then.
    bool own = fields.size() <= idIndexFieldMap.size();
    for (size_t k = 0; k < fields.size() && own; ++k) {
        own = idIndexFieldMap[k] == fields[k]->FieldNo();
        if (own && qxidIsTextField(*fields[k]))
            own = idIndexFieldMapNC[k] == caseIns;
    }
    TqxAbstractCursor* cursor = own ? dsAbstractCursor : idGetLookupCursor(aKeyFields, caseIns);
    if (cursor == nullptr)
        return -1;
    aUsedIndex = true;
    uint8_t* record = TempBuffer();
    {
        // The dsFilter state and dsRecordToFilter direct the fields to the temporary buffer, so
        // the key is built through them without touching the current record. The old pointer is
        // put back on both ways out.
        TqxDataSetTempState filtering(*this, dsFilter);
        uint8_t* const saved = dsRecordToFilter;
        dsRecordToFilter = record;
        try {
            dsFieldsDescriptor->InitRecord(record);
            for (size_t k = 0; k < fields.size(); ++k) {
                // An array needs at least one element per field, or at() throws; a single value is
                // used as it is. Empty text for a field that is not text clears the field, as
                // there is nothing to convert.
                const TqxVariant& value =
                    aKeyValues.IsArray() ? aKeyValues.Get<TqxVariant::TArray>().at(k) : aKeyValues;
                if (value.IsString() && value.AsString().empty() && !qxidIsTextField(*fields[k]))
                    fields[k]->Clear();
                else
                    fields[k]->SetValue(value);
            }
        } catch (...) {
            dsRecordToFilter = saved;
            throw;
        }
        dsRecordToFilter = saved;
    }
    const int32_t partial =
        aOptions.Contains(loPartialKey) && !fields.empty() && qxidIsTextField(*fields.back())
            ? qxKeyAsGivenLength
            : 0;
    const int32_t count = int32_t(fields.size()) - (partial != 0 ? 1 : 0);
    const uint32_t code = idRepeatOnFilterTimeout([&](bool aFirst) {
        // One buffer serves as key and as target, so a found record replaces the search values in
        // it.
        return cursor->RecordGetForKey(count, partial, false, record, record, !dsFlipOrder, aFirst);
    });
    if (code == qxeNoCurrentRecord || code == qxeRecordNotFound)
        return 1;
    dsCheck(code);
    // A hit on the lookup cursor has not moved the main one yet. Locate needs that done; Lookup
    // passes false because it wants just values of the record found.
    if (aSyncCursor && cursor != dsAbstractCursor)
        dsCheck(dsAbstractCursor->SetToCursor(cursor));
    return 0;
}

bool TqxIndexDataSet::Locate(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                             TqxLocateOptions aOptions) {
    DoBeforeScroll();
    bool usedIndex = false;
    const int found = idLocateRecord(aKeyFields, aKeyValues, aOptions, true, usedIndex);
    // No index fits (or a range is applied): the filter search.
    if (!usedIndex)
        return dsLocateByFilter(aKeyFields, aKeyValues, aOptions);
    if (found != 0)
        return false;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

TqxVariant TqxIndexDataSet::Lookup(std::u16string_view aKeyFields, const TqxVariant& aKeyValues,
                                   std::u16string_view aResultFields) {
    bool usedIndex = false;
    const int found = idLocateRecord(aKeyFields, aKeyValues, {}, false, usedIndex);
    if (!usedIndex)
        return TqxDataset::Lookup(aKeyFields, aKeyValues, aResultFields);
    if (found != 0)
        return TqxVariant::Null();
    return dsLookupResult(aResultFields);
}

// ---- Provider support -----------------------------------------------------------------------

namespace {

// Every field of the definition is one of the data set's (every list
// qualifies on a data set without fields).
bool qxidFieldsResolve(const TqxBaseDataSet& aDataSet, const TqxIndexDef& aDef) {
    if (aDataSet.FieldCount() == 0)
        return true;
    for (const std::u16string& name : qxSplitFieldList(aDef.Fields()))
        if (aDataSet.FindField(name) == nullptr)
            return false;
    return true;
}

} // namespace

// Tries the index chosen by fields, then the one by name, the primary one and last the first
// unique one whose fields resolve. The result points into idIndexDefs and becomes invalid when
// UpdateIndexDefs clears the list.
const TqxIndexDef* TqxIndexDataSet::PSGetDefaultOrder() {
    idIndexDefs->Update();
    // A field list that no index serves raises an error here; it is swallowed so that the later
    // choices get their turn.
    try {
        if (idFieldsIndex && !idIndexFieldNames.empty())
            return &idIndexDefs->GetIndexForFields(idIndexFieldNames, false);
    } catch (const EqxDataSetError&) {
    }
    if (!idFieldsIndex && !idIndexName.empty())
        if (const TqxIndexDef* def = idIndexDefs->FindIndexForName(idIndexName))
            return def;
    for (int i = 0; i < idIndexDefs->Count(); ++i)
        if (idIndexDefs->Items(i).Options().Contains(ixPrimary))
            return &idIndexDefs->Items(i);
    for (int i = 0; i < idIndexDefs->Count(); ++i) {
        const TqxIndexDef& def = idIndexDefs->Items(i);
        if (def.Options().Contains(ixUnique) && !def.Fields().empty() &&
            qxidFieldsResolve(*this, def))
            return &def;
    }
    return nullptr;
}

std::vector<const TqxIndexDef*> TqxIndexDataSet::PSGetIndexDefs(TqxIndexOptions aRequired) {
    idIndexDefs->Update();
    std::vector<const TqxIndexDef*> defs;
    for (int i = 0; i < idIndexDefs->Count(); ++i) {
        const TqxIndexDef& def = idIndexDefs->Items(i);
        // The subtraction leaves the required options that the index lacks, so an empty rest
        // qualifies it. An index with ixUnique and ixPrimary passes when just ixUnique is
        // required.
        if (def.Name() != qxSequentialAccessIndexName && (aRequired - def.Options()).Empty())
            defs.push_back(&def);
    }
    return defs;
}

std::u16string TqxIndexDataSet::PSGetKeyFields() {
    // The base class's answer takes precedence; a unique index supplies the key fields when it is
    // empty and the data set is open.
    std::u16string fields = TqxDataset::PSGetKeyFields();
    if (!fields.empty() || !Active())
        return fields;
    idIndexDefs->Update();
    for (int i = 0; i < idIndexDefs->Count(); ++i) {
        const TqxIndexDef& def = idIndexDefs->Items(i);
        if (def.Options().Contains(ixUnique) && !def.Fields().empty() &&
            qxidFieldsResolve(*this, def))
            return def.Fields();
    }
    return {};
}

// Writes the parameters into both range bounds and applies them, which selects the records equal
// to them. Without parameters an open data set loses its range, unless
// dsoKeepExistingRangeForPSSetParams is set.
void TqxIndexDataSet::PSSetParams(const TqxParams& aParams) {
    if (aParams.Count() > 0) {
        Open();
        const bool setCount = dsOptions.Contains(dsoSetKeyFieldCountForPSSetParams);
        for (int bound : {1, 2}) {
            if (bound == 1)
                SetRangeStart();
            else
                SetRangeEnd();
            int32_t last = 0;
            for (int i = 0; i < aParams.Count(); ++i) {
                const TqxParam& param = aParams.Items(i);
                TqxField* field = param.Name().empty() ? idGetIndexField(i)
                                                       : FieldByName(param.Name());
                field->SetValue(param.Value());
                // Finds the last key position that received a value. With an index on A;B;C and
                // the parameters 1, 2 and null, last becomes 2, so C can be left out of the
                // comparison.
                if (!param.IsNull())
                    for (size_t k = 0; k < idIndexFieldMap.size(); ++k)
                        if (idIndexFieldMap[k] == field->FieldNo())
                            last = std::max(last, int32_t(k) + 1);
            }
            // Has to precede Post, which leaves the set-key state and clears idKeyBuffer.
            if (setCount)
                SetKeyFieldCount(last);
            Post();
        }
        ApplyRange();
    } else if (Active() && !dsOptions.Contains(dsoKeepExistingRangeForPSSetParams)) {
        CancelRange();
    }
    PSReset();
}

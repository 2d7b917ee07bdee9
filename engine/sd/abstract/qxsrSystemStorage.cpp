/*
 * Presents one table cursor as a record-at-a-time interface with a single record buffer, a browse,
 * edit or insert state and two end flags. The underscore methods do the work and raise exceptions;
 * the interface methods at the end run them through safeCall and answer a code instead. Moves fill
 * the buffer, the setters change it, and a post writes it to the table. An edit or insert begins
 * only from browse state and ends with a post or a cancel; a move ends it too, without writing the
 * buffer. BLOB contents go to the cursor at once, so a cancel has to discard them separately.
 */
#include "engine/sd/abstract/qxsrSystemStorage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"

namespace {

constexpr std::u16string_view kAlreadyEditing = u"Already in Insert or Edit mode";
constexpr std::u16string_view kNotEditing = u"Not in Insert or Edit mode";

// Runs aWork as an interface operation: 0, or qxE_UNEXPECTED for any
// exception, whose text goes with it.
template <class TWork>
int32_t safeCall(TWork&& aWork) noexcept {
    try {
        aWork();
        return qxS_OK;
    } catch (...) {
        // The function is noexcept, so an exception that got past this handler would end the
        // program through std::terminate.
        return qxE_UNEXPECTED;
    }
}

// Raises the plain engine exception, where cwCheck raises the dictionary one for the same kind of
// code; callers that tell the two types apart depend on which of them a method uses.
void checkEngine(uint32_t aCode) {
    if (aCode != 0)
        throw EqxBaseException(aCode);
}

TqxWordBool wordBool(bool aValue) {
    return aValue ? qxWordTrue : qxWordFalse;
}

} // namespace

// ---- TqxBasewrapper ------------------------------------------------------------------------

int32_t TqxBasewrapper::LastError(std::u16string& aError) {
    return safeCall([&] {
        aError = std::move(fLastError);
        // A moved-from string has an unspecified value, so it is cleared explicitly: a second call
        // with no new error in between answers an empty text.
        fLastError.clear();
    });
}

// ---- Life ----------------------------------------------------------------------------------

TqxsdCursorWrapper::TqxsdCursorWrapper(TqxAbstractCursor* aCursor, std::u16string_view aTableName,
                                       bool aDoFirst)
    : fOwnCursor(true), cwCursor(aCursor), cwFieldsDescriptor(nullptr), cwTableName(aTableName) {
    // The wrapper takes the cursor over from the start: if anything below raises, the cursor is
    // freed here and the caller must not free it again.
    try {
        if (cwCursor == nullptr)
            throw EqxBaseException(qxeInvalidParameter);
        TqxBaseTableDescriptor* table = cwCursor->TableDescriptor();
        cwFieldsDescriptor = table ? table->FieldsDescriptor() : nullptr;
        if (cwFieldsDescriptor == nullptr)
            throw EqxBaseException(qxeNotApplicable);
        // Four bytes more than the record length, all zeroed before InitRecord sets up the record;
        // FindKey sizes its key record the same way.
        const size_t length = size_t(cwFieldsDescriptor->GetRecordLength()) + 4;
        cwRecordBuffer = static_cast<uint8_t*>(qxGetZeroMem(length));
        cwFieldsDescriptor->InitRecord(cwRecordBuffer);
        if (aDoFirst)
            _First();
    } catch (...) {
        // The destructor does not run for an object whose constructor raised, so the buffer and
        // the cursor have to be released here.
        qxFreeMemAndNil(cwRecordBuffer);
        TqxAbstractServerObject::Free(cwCursor);
        throw;
    }
}

TqxsdCursorWrapper::~TqxsdCursorWrapper() {
    // A wrapper that does not own its cursor leaves it to its owner, but the record buffer is
    // released in either case.
    if (fOwnCursor)
        TqxAbstractServerObject::Free(cwCursor);
    qxFreeMemAndNil(cwRecordBuffer);
}

void TqxsdCursorWrapper::cwCheck(uint32_t aCode) {
    if (aCode != 0)
        throw EqxBaseDictionaryException(aCode);
}

// ---- States --------------------------------------------------------------------------------

void TqxsdCursorWrapper::SetState(TqxsdCursorWrapperState aState) {
    // Only a change from edit to another state gives the record lock back. Leaving insert releases
    // nothing, and setting edit while already in edit keeps the lock.
    const bool leavingEdit = cwState == qxdsEdit && aState != qxdsEdit;
    cwState = aState;
    // The state has changed first: a failing release must not keep the
    // wrapper in edit state for good.
    if (leavingEdit)
        cwCheck(cwCursor->RecordLockRelease(true));
}

void TqxsdCursorWrapper::CheckBrowse() const {
    if (cwState != qxdsBrowse)
        throw EqxBaseException(kAlreadyEditing);
}

void TqxsdCursorWrapper::CheckEditing() const {
    if (cwState == qxdsBrowse)
        throw EqxBaseException(kNotEditing);
}

// ---- Navigation ----------------------------------------------------------------------------

void TqxsdCursorWrapper::_First() {
    // Bof is true while standing on the first record, not only before it, and the next move clears
    // it. On an empty table the read fails as well, so both flags end up true.
    cwEof = false;
    cwBof = true;
    SetState(qxdsBrowse);
    cwCheck(cwCursor->SetToBegin());
    if (cwCursor->RecordGetNext(qxltNoLock, cwRecordBuffer) != 0)
        cwEof = true;
}

void TqxsdCursorWrapper::_Last() {
    cwBof = false;
    cwEof = false;
    SetState(qxdsBrowse);
    cwCheck(cwCursor->SetToEnd());
    // Reading backwards from the end fetches the last record. If there is none, Bof is set here
    // and Eof below, the same pair of flags that _First leaves for an empty table.
    if (cwCursor->RecordGetPrior(qxltNoLock, cwRecordBuffer) != 0)
        cwBof = true;
    // On the last record, as the original did: callers walk backwards from
    // here and stop at Bof.
    cwEof = true;
}

void TqxsdCursorWrapper::_Next() {
    cwBof = false;
    cwEof = false;
    // Moving during an edit or insert drops the changes in the buffer: the state returns to browse
    // without a post, and the read then overwrites the buffer.
    SetState(qxdsBrowse);
    // Any code other than 0 counts as the end of the walk; it is not raised, so a loop over the
    // table stops on Eof whatever the reason.
    if (cwCursor->RecordGetNext(qxltNoLock, cwRecordBuffer) != 0)
        cwEof = true;
}

void TqxsdCursorWrapper::_Prior() {
    cwBof = false;
    cwEof = false;
    SetState(qxdsBrowse);
    if (cwCursor->RecordGetPrior(qxltNoLock, cwRecordBuffer) != 0)
        cwBof = true;
}

// ---- Changes -------------------------------------------------------------------------------

void TqxsdCursorWrapper::_Insert() {
    CheckBrowse();
    // Clears the values of the record shown before, so that none of them carries over into the new
    // one; InitRecord then sets up the empty record.
    std::memset(cwRecordBuffer, 0, size_t(cwFieldsDescriptor->GetRecordLength()));
    cwFieldsDescriptor->InitRecord(cwRecordBuffer);
    SetState(qxdsInsert);
}

void TqxsdCursorWrapper::_Edit() {
    // Checked before the read, because the read replaces the buffer and would wipe out the unsaved
    // values of an edit or insert already under way.
    CheckBrowse();
    // Its answer does not matter here: a record that could not be locked is
    // refused by the post.
    (void)cwCursor->RecordGet(qxltWriteLock, cwRecordBuffer);
    SetState(qxdsEdit);
}

void TqxsdCursorWrapper::_EditBuffer() {
    // Unlike _Edit, this neither locks nor rereads the record: the edit starts from what the
    // buffer holds now.
    CheckBrowse();
    SetState(qxdsEdit);
}

void TqxsdCursorWrapper::DoPost(bool aReread) {
    CheckEditing();
    // A refused insert or modify raises before the state changes, so the wrapper stays in insert
    // or edit with the buffer intact, and the caller can correct the values and post again or
    // cancel.
    if (cwState == qxdsInsert)
        cwCheck(cwCursor->RecordInsert(qxltNoLock, cwRecordBuffer));
    else
        cwCheck(cwCursor->RecordModify(cwRecordBuffer, true));
    // Brings the record as stored into the buffer. _PostBuffer skips this and keeps the buffer as
    // it was posted.
    if (aReread)
        (void)cwCursor->RecordGet(qxltNoLock, cwRecordBuffer);
    SetState(qxdsBrowse);
}

void TqxsdCursorWrapper::_Post() {
    DoPost(true);
}

void TqxsdCursorWrapper::_PostBuffer() {
    DoPost(false);
}

void TqxsdCursorWrapper::_Cancel() {
    CheckEditing();
    // The BLOBs the buffer names now (made in this insert or edit) and those
    // the stored record names (changed or deleted in it).
    std::vector<std::pair<int32_t, int64_t>> blobs;
    // Collected twice because the reread overwrites the buffer. If an insert made BLOB 9, only
    // this first pass sees it; if an edit cleared a field whose stored record names BLOB 7, only
    // the second pass does.
    CollectBlobs(blobs);
    SetState(qxdsBrowse);
    (void)cwCursor->RecordGet(qxltNoLock, cwRecordBuffer);
    CollectBlobs(blobs);
    for (const auto& [number, blobNr] : blobs) {
        bool modified = false;
        // A cursor that keeps no changes back cannot tell, and has nothing
        // to discard.
        if (cwCursor->BlobModified(number, blobNr, modified) != 0 || !modified)
            continue;
        // Freeing a changed BLOB discards its changes, and qxeBlobModified is an accepted answer
        // to that; any other code except 0 is raised.
        const uint32_t code = cwCursor->BlobFree(number, blobNr);
        if (code != qxeBlobModified)
            checkEngine(code);
    }
}

void TqxsdCursorWrapper::CollectBlobs(std::vector<std::pair<int32_t, int64_t>>& aBlobs) const {
    std::vector<int32_t> blobFields;
    if (!cwFieldsDescriptor->HasBlobFields(&blobFields))
        return;
    for (const int32_t number : blobFields) {
        const int64_t blobNr = BlobNumber(*cwFieldsDescriptor->Field(number));
        const std::pair<int32_t, int64_t> blob{number, blobNr};
        // Null fields yield 0 and are left out. A BLOB the edit kept is found in both passes, and
        // the search for an equal pair keeps it from being handled twice.
        if (blobNr != 0 && std::find(aBlobs.begin(), aBlobs.end(), blob) == aBlobs.end())
            aBlobs.push_back(blob);
    }
}

void TqxsdCursorWrapper::_Delete() {
    // The cursor deletes the record it stands on, which during an insert is
    // not the record in the buffer: the original deleted that stored record.
    if (cwState == qxdsInsert) {
        // The record in the buffer was never stored, so deleting it means only giving up the
        // insert; the table keeps all its records.
        _Cancel();
        return;
    }
    cwCheck(cwCursor->RecordDelete(cwRecordBuffer));
    // Standing on the record before the deleted one is the normal outcome. Deleting the first of
    // three records sets Bof, and the read below then fetches the former second one, with Bof
    // still true and Eof false. Deleting the only record leaves both flags true.
    _Prior();
    if (!cwBof)
        return;
    // Nothing before it: the record after it, else none at all.
    if (cwCursor->RecordGetNext(qxltNoLock, cwRecordBuffer) != 0)
        cwEof = true;
}

uint32_t TqxsdCursorWrapper::_RecordCount() {
    // The code of the call is ignored, so a failure is not raised; the count starts at 0 in case
    // the call does not set it.
    uint32_t count = 0;
    (void)cwCursor->GetRecordCount(count, false);
    return count;
}

void TqxsdCursorWrapper::_EmptyTable() {
    cwCheck(cwCursor->DeleteRecords());
    // Resets the state, the buffer position and the flags, which still describe a record that has
    // just been deleted.
    _First();
}

// ---- Fields --------------------------------------------------------------------------------

TqxFieldDescriptor& TqxsdCursorWrapper::FieldAt(int32_t aIndex) const {
    // Refuses an index outside 0 to FieldCount - 1 before the descriptor is dereferenced; with
    // five fields, 4 is the last one accepted.
    if (aIndex < 0 || aIndex >= cwFieldsDescriptor->FieldCount())
        throw EqxBaseDictionaryException(qxeInvalidDescriptorNumber);
    return *cwFieldsDescriptor->Field(aIndex);
}

std::u16string TqxsdCursorWrapper::_GetFieldName(int32_t aIndex) {
    return FieldAt(aIndex).Name();
}

TqxVariant TqxsdCursorWrapper::_GetFieldByName(std::u16string_view aFieldName) {
    // Reads the buffer, not the table, so during an edit or insert it shows values not yet posted.
    return cwFieldsDescriptor->fsdGetFieldByNameAsVariant(cwRecordBuffer, aFieldName);
}

void TqxsdCursorWrapper::_SetFieldByName(std::u16string_view aFieldName, const TqxVariant& aValue) {
    // A value set in browse state could never be posted and the next move would lose it, so it is
    // refused. The change stays in the buffer until a post.
    CheckEditing();
    cwFieldsDescriptor->fsdSetFieldByNameAsVariant(cwRecordBuffer, aFieldName, aValue);
}

TqxVariant TqxsdCursorWrapper::_GetFieldByIndex(int32_t aIndex) {
    return cwFieldsDescriptor->fsdGetFieldByIndexAsVariant(cwRecordBuffer, aIndex);
}

void TqxsdCursorWrapper::_SetFieldByIndex(int32_t aIndex, const TqxVariant& aValue) {
    CheckEditing();
    cwFieldsDescriptor->fsdSetFieldByIndexAsVariant(cwRecordBuffer, aIndex, aValue);
}

// ---- BLOBs ---------------------------------------------------------------------------------

TqxFieldDescriptor& TqxsdCursorWrapper::BlobField(std::u16string_view aFieldName) const {
    const int32_t number = cwFieldsDescriptor->GetFieldFromName(aFieldName);
    if (number < 0)
        throw EqxBaseException(qxeInvalidFieldName);
    TqxFieldDescriptor& field = *cwFieldsDescriptor->Field(number);
    // Checked before the field's bytes are taken for a BLOB number: a
    // shorter field would be read past its end.
    if (field.Type() != qxtBlobMemo && field.Type() != qxtBlobWideMemo)
        throw EqxBaseException(qxeInvalidFieldType);
    return field;
}

int64_t TqxsdCursorWrapper::BlobNumber(const TqxFieldDescriptor& aField) const {
    // A null field answers 0, which callers take as "no BLOB". Otherwise the field's eight bytes
    // are the number, lowest byte first, so this may be called for BLOB fields only.
    if (cwFieldsDescriptor->IsRecordFieldNull(aField.Number(), cwRecordBuffer))
        return 0;
    return int64_t(qxGetLE64(cwRecordBuffer + aField.Offset()));
}

std::u16string TqxsdCursorWrapper::GetBlob(std::u16string_view aFieldName) {
    TqxFieldDescriptor& field = BlobField(aFieldName);
    const int64_t blobNr = BlobNumber(field);
    if (blobNr == 0)
        return {};
    uint32_t length = 0;
    checkEngine(cwCursor->BlobGetLength(field.Number(), blobNr, length, false));
    if (length == 0)
        return {};
    TqxAnsiStringStream stream;
    checkEngine(cwCursor->BlobRead(field.Number(), blobNr, 0, length, stream, false));
    std::string bytes = stream.DataString();
    // Makes the text exactly as long as the cursor reported: a shorter read is filled up with zero
    // bytes.
    bytes.resize(length, '\0');
    if (field.Type() == qxtBlobMemo)
        return qxStringToWideString(bytes);
    // Two bytes make one UTF-16 unit, lowest byte first, and an odd last byte is dropped: five
    // bytes give two units.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(qxGetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
    return text;
}

void TqxsdCursorWrapper::SetBlobValue(std::u16string_view aFieldName, std::u16string_view aValue) {
    TqxFieldDescriptor& field = BlobField(aFieldName);
    CheckEditing();
    std::string bytes;
    if (field.Type() == qxtBlobMemo) {
        bytes = qxWideStringToString(aValue);
    } else {
        // Each UTF-16 unit becomes two bytes, lowest first: "ab" is stored as 61 00 62 00 in
        // hexadecimal, whatever the byte order of the machine.
        bytes.resize(aValue.size() * 2);
        for (size_t i = 0; i < aValue.size(); ++i)
            qxPutLE16(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * i, uint16_t(aValue[i]));
    }
    const int32_t number = field.Number();
    int64_t blobNr = BlobNumber(field);
    // No BLOB yet: an empty value only keeps the field null, so no BLOB is created for it.
    if (blobNr == 0) {
        if (bytes.empty()) {
            cwFieldsDescriptor->SetRecordFieldNull(number, cwRecordBuffer, true);
            return;
        }
        checkEngine(cwCursor->BlobCreate(number, blobNr));
        checkEngine(cwCursor->BlobWrite(number, blobNr, 0, uint32_t(bytes.size()), bytes.data()));
        uint8_t value[8];
        qxPutLE64(value, uint64_t(blobNr));
        // The record receives the number only after the BLOB was created and written; if either
        // step raises, the field stays null.
        cwFieldsDescriptor->SetRecordField(number, cwRecordBuffer, value);
        return;
    }
    if (bytes.empty()) {
        // The BLOB leaves the record: deleted, not only emptied, so that the
        // post drops it from the table instead of refusing a record that no
        // longer names a BLOB this edit changed.
        checkEngine(cwCursor->BlobDelete(number, blobNr));
        cwFieldsDescriptor->SetRecordFieldNull(number, cwRecordBuffer, true);
        return;
    }
    uint32_t length = 0;
    checkEngine(cwCursor->BlobGetLength(number, blobNr, length, false));
    // The write covers only the new bytes from offset 0, so a longer old value would keep its
    // tail. Going from 10 bytes to 4, the BLOB is cut to 4 first; going from 10 to 12, nothing is
    // cut.
    if (bytes.size() < length)
        checkEngine(cwCursor->BlobTruncate(number, blobNr, uint32_t(bytes.size())));
    checkEngine(cwCursor->BlobWrite(number, blobNr, 0, uint32_t(bytes.size()), bytes.data()));
}

// ---- Keys ----------------------------------------------------------------------------------

// The original searched the cursor's current index whatever the name given,
// always on two key fields, and put the first two values into the first two
// fields of the record, whichever fields the key holds. Here the name chooses
// the index, the values fill the key's own fields, and their number is the
// number of key fields searched.
bool TqxsdCursorWrapper::FindKey(std::u16string_view aIndexName,
                                 std::span<const TqxVariant> aValues) {
    TqxBaseTableDescriptor* table = cwCursor->TableDescriptor();
    TqxMainIndicesDescriptor* indices = table ? table->IndicesDescriptor() : nullptr;
    int32_t indexID = -1;
    if (aIndexName.empty()) {
        // With no name given the search uses the index the cursor is on; a negative ID means it is
        // on none.
        cwCheck(cwCursor->GetIndexID(indexID));
        if (indexID < 0)
            throw EqxBaseDictionaryException(qxeNoAssociatedIndex);
    } else {
        indexID = indices ? indices->GetIndexFromName(aIndexName) : -1;
        if (indexID < 0)
            throw EqxBaseDictionaryException(qxeIndexDoesNotExist);
    }
    if (indices == nullptr || indexID >= indices->IndexCount())
        throw EqxBaseDictionaryException(qxeIndexDoesNotExist);
    // A key of another kind gives a null pointer and so zero key fields, which makes the next
    // check refuse any number of values.
    auto* key = dynamic_cast<TqxCompKeyDescriptor*>(indices->Index(indexID)->KeyDescriptor());
    const int32_t keyFields = key ? key->KeyFieldCount() : 0;
    // Fewer values than key fields search on the leading fields: a key of three fields accepts
    // one, two or three values.
    if (aValues.empty() || aValues.size() > size_t(keyFields))
        throw EqxBaseDictionaryException(qxeInvalidParameter);

    std::vector<uint8_t> keyRecord(size_t(cwFieldsDescriptor->GetRecordLength()) + 4);
    cwFieldsDescriptor->InitRecord(keyRecord.data());
    for (size_t i = 0; i < aValues.size(); ++i) {
        // Value i goes into the record field that key part i names. For a key on fields 4 and 1,
        // the first value fills field 4 and the second field 1.
        const int32_t field = key->ckdGetKeyField(int32_t(i))->FieldNumber();
        if (field < 0 || field >= cwFieldsDescriptor->FieldCount())
            throw EqxBaseDictionaryException(qxeInvalidParameter);
        cwFieldsDescriptor->fsdSetFieldByIndexAsVariant(keyRecord.data(), field, aValues[i]);
    }

    // Everything above works on a separate record, so bad arguments leave state, index and buffer
    // alone. From here on an edit or insert is given up and its lock released, even if no record
    // is found.
    SetState(qxdsBrowse);
    if (!aIndexName.empty())
        cwCheck(cwCursor->SwitchToIndex(aIndexName, 0, false));
    const uint32_t code =
        cwCursor->SetToKey(skaEqualFirst, int32_t(aValues.size()), 0, false, keyRecord.data());
    // No match is an ordinary answer: the buffer and the end flags keep their values, though the
    // cursor may now be on the named index.
    if (code == qxeRecordNotFound)
        return false;
    cwCheck(code);
    // The search leaves the cursor just before the record it found.
    cwCheck(cwCursor->RecordGetNext(qxltReadLock, cwRecordBuffer));
    // A found record counts as being at neither end, even if it is the first or last of the index.
    cwBof = false;
    cwEof = false;
    return true;
}

// ---- IqxCursor -----------------------------------------------------------------------------

int32_t TqxsdCursorWrapper::GetTableName(std::u16string& aTableName) {
    // Here and below, the out parameter is assigned only after its value was obtained, so a call
    // that fails while getting it leaves the caller's variable as it was.
    return safeCall([&] { aTableName = cwTableName; });
}

int32_t TqxsdCursorWrapper::GetFieldCount(int32_t& aCount) {
    return safeCall([&] { aCount = cwFieldsDescriptor->FieldCount(); });
}

int32_t TqxsdCursorWrapper::GetFieldIndex(std::u16string_view aFieldName, int32_t& aIndex) {
    // A name that matches no field is not an error here: the operation succeeds and the index is
    // negative.
    return safeCall([&] { aIndex = cwFieldsDescriptor->GetFieldFromName(aFieldName); });
}

int32_t TqxsdCursorWrapper::GetFieldName(int32_t aIndex, std::u16string& aFieldName) {
    return safeCall([&] { aFieldName = _GetFieldName(aIndex); });
}

int32_t TqxsdCursorWrapper::Eof(TqxWordBool& aEof) {
    return safeCall([&] { aEof = wordBool(cwEof); });
}

int32_t TqxsdCursorWrapper::Bof(TqxWordBool& aBof) {
    return safeCall([&] { aBof = wordBool(cwBof); });
}

int32_t TqxsdCursorWrapper::First() {
    return safeCall([&] { _First(); });
}

int32_t TqxsdCursorWrapper::Last() {
    return safeCall([&] { _Last(); });
}

int32_t TqxsdCursorWrapper::Next() {
    return safeCall([&] { _Next(); });
}

int32_t TqxsdCursorWrapper::Prior() {
    return safeCall([&] { _Prior(); });
}

int32_t TqxsdCursorWrapper::Edit() {
    return safeCall([&] { _Edit(); });
}

int32_t TqxsdCursorWrapper::EditBuffer() {
    return safeCall([&] { _EditBuffer(); });
}

int32_t TqxsdCursorWrapper::Insert() {
    return safeCall([&] { _Insert(); });
}

int32_t TqxsdCursorWrapper::Post() {
    return safeCall([&] { _Post(); });
}

int32_t TqxsdCursorWrapper::PostBuffer() {
    return safeCall([&] { _PostBuffer(); });
}

int32_t TqxsdCursorWrapper::Cancel() {
    return safeCall([&] { _Cancel(); });
}

int32_t TqxsdCursorWrapper::Delete() {
    return safeCall([&] { _Delete(); });
}

int32_t TqxsdCursorWrapper::RecordCount(uint32_t& aCount) {
    return safeCall([&] { aCount = _RecordCount(); });
}

int32_t TqxsdCursorWrapper::EmptyTable() {
    return safeCall([&] { _EmptyTable(); });
}

int32_t TqxsdCursorWrapper::GetFieldByName(std::u16string_view aFieldName, TqxVariant& aValue) {
    return safeCall([&] { aValue = _GetFieldByName(aFieldName); });
}

int32_t TqxsdCursorWrapper::SetFieldByName(std::u16string_view aFieldName,
                                           const TqxVariant& aValue) {
    return safeCall([&] { _SetFieldByName(aFieldName, aValue); });
}

int32_t TqxsdCursorWrapper::GetFieldByIndex(int32_t aIndex, TqxVariant& aValue) {
    return safeCall([&] { aValue = _GetFieldByIndex(aIndex); });
}

int32_t TqxsdCursorWrapper::SetFieldByIndex(int32_t aIndex, const TqxVariant& aValue) {
    return safeCall([&] { _SetFieldByIndex(aIndex, aValue); });
}

int32_t TqxsdCursorWrapper::GetFieldType(int32_t aIndex, int32_t& aType) {
    // The type is answered shifted by 100: a descriptor type of 3 becomes 103, so callers must not
    // compare the answer directly with the descriptor's own values.
    return safeCall([&] { aType = int32_t(FieldAt(aIndex).Type()) + 100; });
}

int32_t TqxsdCursorWrapper::GetFieldLength(int32_t aIndex, int32_t& aLength) {
    return safeCall([&] { aLength = FieldAt(aIndex).Units(); });
}

int32_t TqxsdCursorWrapper::GetFieldRequired(int32_t aIndex, TqxWordBool& aRequired) {
    return safeCall([&] { aRequired = wordBool(FieldAt(aIndex).Required()); });
}

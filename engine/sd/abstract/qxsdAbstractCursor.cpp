/*
 * Supplies the parts of a cursor that do not depend on how its records are stored: its place in
 * the database's cursor list, field access by variant, record buffers, filter creation and default
 * answers for index maintenance. Field layouts are reached through acFields, while BLOB content
 * goes through the cursor's virtual BLOB operations, with the record holding just the BLOB's
 * number. The variant accessors raise on failure, whereas adding a filter turns exceptions back
 * into codes. Construction and destruction change the database's list under its padlock, and the
 * last cursor to leave may free the database.
 */
#include "engine/sd/abstract/qxsdAbstractCursor.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdDeleteEachRefNr.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"

namespace {

constexpr std::u16string_view kCursor = u"<Cursor>";
constexpr std::u16string_view kDatabase = u"<Database>";

// Bridges the two error conventions: BLOB operations answer codes, but the variant accessors have
// no result to carry one and so must raise.
void check(uint32_t aCode) {
    if (aCode != 0)
        throw EqxBaseException(aCode);
}

// The BLOB number a BLOB field holds.
int64_t blobNumber(const uint8_t* aField) {
    return static_cast<int64_t>(qxGetLE64(aField));
}

} // namespace

TqxAbstractCursor::TqxAbstractCursor(TqxAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TqxAbstractTimeoutObject(aDatabase, aTimeout), acDatabase(aDatabase) {
    atoLock = IqxSimpleLockRef(aDatabase->SessionLock());
    // The list has a padlock of its own, apart from the session lock, and every change to its
    // links here is made under it.
    std::lock_guard<TqxLeafLock> guard(aDatabase->adCursorsPadlock);
    qxChainAppend(aDatabase->adCursorsHead, aDatabase->adCursorsTail, this,
                  &TqxAbstractCursor::acDatabasePrev, &TqxAbstractCursor::acDatabaseNext);
}

TqxAbstractCursor::~TqxAbstractCursor() {
    // The decision is made under the padlock but carried out after the block, because freeing the
    // database while the guard lives would leave it unlocking a padlock that is gone.
    bool freeDatabase;
    {
        std::lock_guard<TqxLeafLock> guard(acDatabase->adCursorsPadlock);
        qxChainRemove(acDatabase->adCursorsHead, acDatabase->adCursorsTail, this,
                      &TqxAbstractCursor::acDatabasePrev, &TqxAbstractCursor::acDatabaseNext);
        // This is tested after the removal, so an empty list means this cursor was the last one. A
        // database already being destroyed is left alone, or it would be freed a second time from
        // within its own destruction.
        freeDatabase = acDatabase->adCursorsHead == nullptr && !acDatabase->Destroying() &&
                       acDatabase->adCursorAutoFree;
    }
    // Nothing of the cursor's own destruction uses its database any more.
    if (freeDatabase)
        acDatabase->Free();
}

// Raises qxeNotApplicable when the cursor has no table descriptor or the table has no fields, so
// callers can use the reference unchecked. It is looked up anew on each call.
TqxFieldsDescriptor& TqxAbstractCursor::acFields() {
    TqxBaseTableDescriptor* table = TableDescriptor();
    if (table == nullptr || table->FieldsDescriptor() == nullptr)
        throw EqxBaseException(qxeNotApplicable);
    return *table->FieldsDescriptor();
}

void TqxAbstractCursor::acGetFieldAsVariant(const uint8_t* aRecord, int32_t aField,
                                            TqxVariant& aValue) {
    TqxFieldsDescriptor& fields = acFields();
    // The range tests must come before Field(aField) is used. A number out of range takes the same
    // way as an ordinary field, leaving the answer to the fields descriptor.
    if (aField < 0 || aField >= fields.FieldCount() ||
        !qxIsBlobFieldType(fields.Field(aField)->Type())) {
        aValue = fields.fsdGetFieldByIndexAsVariant(aRecord, aField);
        return;
    }
    TqxFieldDescriptor& field = *fields.Field(aField);
    bool isNull = true;
    uint8_t number[8];
    fields.GetRecordField(aField, aRecord, isNull, number);
    if (isNull) {
        aValue = TqxVariant::Null();
        return;
    }
    const int64_t blobNr = blobNumber(number);
    uint32_t length = 0;
    // The length is needed first, since BlobRead is told how many bytes to fetch. Both calls pass
    // false for aReadOrg, so they agree on the current rather than the committed content.
    check(BlobGetLength(aField, blobNr, length, false));
    if (length == 0) {
        aValue = TqxVariant::Null();
        return;
    }
    TqxAnsiStringStream stream;
    check(BlobRead(aField, blobNr, 0, length, stream, false));
    const std::string& bytes = stream.DataString();
    switch (field.Type()) {
    case qxtBlobWideMemo: {
        // Two bytes make one UTF-16 unit, read low byte first whatever the host's byte order. An
        // odd last byte is dropped: 5 bytes give 2 units.
        std::u16string text(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char16_t(qxGetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
        aValue = TqxVariant(std::move(text));
        break;
    }
    case qxtBlobMemo:
        aValue = TqxVariant(qxStringToWideString(bytes, field.UsedStorageCodePage()));
        break;
    default:
        aValue = TqxVariant(TqxVariant::TBytes(bytes.begin(), bytes.end()));
        break;
    }
}

// The value is converted to bytes before the record or its BLOB is touched, so a conversion that
// raises leaves both as they were. After that, the bytes and the field's null state decide between
// creating, overwriting, deleting and doing nothing.
void TqxAbstractCursor::acSetFieldFromVariant(uint8_t* aRecord, int32_t aField,
                                              const TqxVariant& aValue) {
    TqxFieldsDescriptor& fields = acFields();
    if (aField < 0 || aField >= fields.FieldCount() ||
        !qxIsBlobFieldType(fields.Field(aField)->Type())) {
        fields.fsdSetFieldByIndexAsVariant(aRecord, aField, aValue);
        return;
    }
    TqxFieldDescriptor& field = *fields.Field(aField);
    std::string bytes;
    // Empty and Null leave bytes empty, just as empty text or an empty array does, and so lead to
    // the delete branch below.
    if (!aValue.IsEmpty() && !aValue.IsNull()) {
        switch (field.Type()) {
        case qxtBlobWideMemo: {
            const std::u16string text = aValue.AsString();
            bytes.resize(text.size() * 2);
            for (size_t i = 0; i < text.size(); ++i)
                qxPutLE16(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * i, text[i]);
            break;
        }
        case qxtBlobMemo:
            bytes = qxWideStringToString(aValue.AsString(), field.UsedStorageCodePage());
            break;
        default: {
            const TqxVariant::TBytes array = aValue.AsBytes();
            bytes.assign(array.begin(), array.end());
            break;
        }
        }
    }
    // BLOB lengths are 32-bit. Without this test the cast below would drop the high bits, and
    // 4294967297 bytes would be written as a BLOB of length 1.
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        throw EqxBaseException(qxeBlobTooLarge);
    bool isNull = true;
    uint8_t number[8];
    fields.GetRecordField(aField, aRecord, isNull, number);
    if (!bytes.empty()) {
        int64_t blobNr;
        // A null field has no BLOB yet, so one is created and its number stored in the record.
        // Otherwise the existing BLOB is reused and the record buffer stays unchanged.
        if (isNull) {
            check(BlobCreate(aField, blobNr));
            qxPutLE64(number, static_cast<uint64_t>(blobNr));
            fields.SetRecordField(aField, aRecord, number);
        } else {
            blobNr = blobNumber(number);
        }
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        check(BlobWrite(aField, blobNr, 0, length, bytes.data()));
        // Writing from offset 0 does not shorten a longer BLOB: 4 bytes written over 10 would
        // leave 6 old bytes at the end without this cut.
        check(BlobTruncate(aField, blobNr, length));
    } else if (!isNull) {
        // The BLOB goes before the field is cleared, so a failing delete raises while the record
        // still holds the number. A field already null that gets an empty value reaches neither
        // branch.
        check(BlobDelete(aField, blobNumber(number)));
        // Setting the field null zero-fills its BLOB number.
        fields.SetRecordField(aField, aRecord, nullptr);
    }
}

void TqxAbstractCursor::RequestNestedTransactions() {
    qxRaiseServerError(asoGetServerEngine(), qxeCapabilityNotSupported,
                       qxFormat("RequestNestedTransactions is not supported by %s", ClassName()));
}

uint8_t* TqxAbstractCursor::RecordBufferAlloc() {
    // With a record length of 100 this allocates 104 bytes. acFields may raise, which happens
    // before anything is allocated.
    const size_t size = size_t(acFields().GetRecordLength()) + 4;
    auto* record = static_cast<uint8_t*>(qxAllocMem(size));
    // The whole block is zeroed so that the 4 extra bytes also start with a known value; the clear
    // that follows then sets up the fields by their layout.
    std::memset(record, 0, size);
    RecordBufferClear(record);
    return record;
}

void TqxAbstractCursor::RecordBufferFree(uint8_t* aRecord) {
    qxFreeMem(aRecord);
}

void TqxAbstractCursor::RecordBufferClear(uint8_t* aRecord) {
    if (aRecord)
        acFields().InitRecord(aRecord);
}

uint32_t TqxAbstractCursor::RecordGetStep(bool aForward, TqxLockType aLockType, uint8_t* aData,
                                          uint8_t* aBookmark, int32_t aSize,
                                          uint32_t& aBookmarkResult) {
    // Set first, so that a failed read or a call without a bookmark buffer leaves 0 here rather
    // than an old value.
    aBookmarkResult = 0;
    const uint32_t code =
        aForward ? RecordGetNext(aLockType, aData) : RecordGetPrior(aLockType, aData);
    // The bookmark is taken just after a successful read, when the cursor stands on the record
    // reached. Its failure does not alter the answer, so the caller keeps the record.
    if (code == 0 && aBookmark != nullptr)
        aBookmarkResult = GetBookmark(aBookmark, aSize);
    return code;
}

// Serves the four filter adders: aKeyFilter picks the kind of filter, and a null aExpression
// selects the callback form. Exceptions from making the descriptor or adding the filter are
// answered as codes.
uint32_t TqxAbstractCursor::acAddFilter(bool aKeyFilter, const TqxCANExpr* aExpression,
                                        void* aCookie, TqxFilterCallback aCallback,
                                        uint32_t& aFilterID) {
    // An exception raised before the filter is added thus leaves the caller with id 0.
    aFilterID = 0;
    try {
        // The descriptor is ours: freed again whatever the cursor answers.
        std::unique_ptr<TqxBaseFilterDescriptor> descriptor;
        if (aExpression)
            descriptor = std::make_unique<TqxSimpleExpressionFilterDescriptor>(
                *aExpression, int32_t(qxDefaultCodePage()));
        else
            descriptor = std::make_unique<TqxCallbackFilterDescriptor>(aCallback, aCookie);
        return aKeyFilter ? KeyFilterAddCustom(*descriptor, aFilterID)
                          : FilterAddCustom(*descriptor, aFilterID);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxAbstractCursor::FilterAddExpression(const TqxCANExpr& aExpression,
                                                TqxFilterID& aFilterID) {
    return acAddFilter(false, &aExpression, nullptr, nullptr, aFilterID);
}

uint32_t TqxAbstractCursor::FilterAddCallback(void* aCookie, TqxFilterCallback aCallback,
                                              TqxFilterID& aFilterID) {
    return acAddFilter(false, nullptr, aCookie, aCallback, aFilterID);
}

uint32_t TqxAbstractCursor::KeyFilterAddExpression(const TqxCANExpr& aExpression,
                                                   TqxKeyFilterID& aKeyFilterID) {
    return acAddFilter(true, &aExpression, nullptr, nullptr, aKeyFilterID);
}

uint32_t TqxAbstractCursor::KeyFilterAddCallback(void* aCookie, TqxFilterCallback aCallback,
                                                 TqxKeyFilterID& aKeyFilterID) {
    return acAddFilter(true, nullptr, aCookie, aCallback, aKeyFilterID);
}

bool TqxAbstractCursor::GetFieldForFilter(int32_t aField, std::u16string_view aName,
                                          const uint8_t* aRecord, TqxFieldType& aType,
                                          int32_t& aSize, bool& aIsNull, const uint8_t*& aData,
                                          uint16_t& aCodePage) {
    return acFields().GetFieldForFilter(aField, aName, aRecord, aType, aSize, aIsNull, aData,
                                        aCodePage);
}

TqxVariant TqxAbstractCursor::GetFieldByIndexAsVariant(const uint8_t* aRecord, int32_t aField) {
    TqxVariant value;
    // Going through the virtual accessor gives filter engines the content of BLOB fields, not
    // their numbers, and respects a derived cursor's override.
    acGetFieldAsVariant(aRecord, aField, value);
    return value;
}

int32_t TqxAbstractCursor::GetFieldFromName(std::u16string_view aName) {
    return acFields().GetFieldFromName(aName);
}

int32_t TqxAbstractCursor::GetFieldCount() {
    return acFields().FieldCount();
}

IqxFieldDescriptor* TqxAbstractCursor::GetFieldDescriptor(int32_t aField) {
    return acFields().GetFieldDescriptor(aField);
}

int32_t TqxAbstractCursor::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                             void* aOuter, uint32_t aInterfaceID,
                                             void** aInterface) {
    const TqxInstancePath path = qxSplitInstancePath(aName);
    // The head is used up and the rest is resolved from the start again, so a path may name the
    // cursor first and its database next.
    if (path.head == kCursor)
        return CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    if (path.head == kDatabase)
        return acDatabase->CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    // The base gets the whole name, not path.rest, because the head was not one of those known
    // here and may mean something to it.
    return TqxAbstractTimeoutObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                       aInterface);
}

void TqxAbstractCursor::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxAbstractTimeoutObject::DescribeTo(aWriter);
    aWriter.WriteValue(u"Database", qxServerObjectText(acDatabase));
}

// ---- TqxSqlAbstractCursor: index maintenance ----

uint32_t TqxSqlAbstractCursor::sacDeleteByRefNrs(const uint8_t* aData, const int64_t* aRefNrs,
                                                 int32_t aCount, int32_t& aTaken,
                                                 int32_t& aDeleted) {
    // Each delete works on the current record, so the cursor is first placed on the number given.
    // The same aData goes to every delete, and the cursor's former position is not restored.
    return qxsdDeleteEachRefNr(aRefNrs, aCount, aTaken, aDeleted, [&](int64_t aRefNr) {
        sacSetRefNr(aRefNr);
        return sbcRecordDelete(aData);
    });
}

namespace {

// Leaves a text naming the operation and the cursor's class and answers the code instead of
// raising, as callers of these operations expect a result code.
uint32_t qxsdIndexMaintenanceNotSupported(const TqxSqlAbstractCursor& aCursor, const char* aWhat) {
    return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported, "%s is not supported by %s",
                                          aWhat, aCursor.ClassName());
}

} // namespace

uint32_t TqxSqlAbstractCursor::stcAddIndex(const TqxIndexDescriptor&, bool) {
    return qxsdIndexMaintenanceNotSupported(*this, "AddIndex");
}

uint32_t TqxSqlAbstractCursor::stcDropIndex(std::u16string_view, int32_t) {
    return qxsdIndexMaintenanceNotSupported(*this, "DropIndex");
}

uint32_t TqxSqlAbstractCursor::stcSortRecords(TqxIndexDescriptor&) {
    return qxsdIndexMaintenanceNotSupported(*this, "SortRecords");
}

uint32_t TqxSqlAbstractCursor::stcCreateRecordKeys(TqxIndexDescriptor&,
                                                   std::unique_ptr<IqxRecordKeys>& aKeys) {
    // Cleared so that keys the caller held from an earlier call cannot be taken for the result of
    // this one.
    aKeys.reset();
    return qxsdIndexMaintenanceNotSupported(*this, "CreateRecordKeys");
}

uint32_t TqxSqlAbstractCursor::stcCreateRebuildIndexTask(int32_t, TqxSqlAbstractTaskInfo*& aTask) {
    // The caller frees the task it receives, so the pointer must not keep a stale value when no
    // task is made.
    aTask = nullptr;
    return qxsdIndexMaintenanceNotSupported(*this, "RebuildIndex");
}

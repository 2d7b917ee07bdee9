/*
 * Reads and writes one column in the record buffer of its table, turning the stored bytes into
 * variants and back. The layout is cached at construction, while the record address is fetched
 * from the table on each use. SetValue first tries StoreInPlace and falls back to a checked
 * conversion; ReadInteger, WriteInteger and CopyStoredValue skip variants altogether and rely on
 * the caller having asked HoldsPlainInteger or TakesStoredValueOf first. A BLOB field holds just a
 * number, and its content travels through the cursor in slices.
 */
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

bool qxSqlIsBlobType(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobMemo || aType == qxtBlobGraphic ||
           aType == qxtBlobWideMemo;
}

TqxSqlServerFieldProxy::TqxSqlServerFieldProxy(TqxSqlServerTableProxy* aOwnerTable,
                                               int32_t aIndex) {
    FOwnerTable = aOwnerTable;
    FIndex = aIndex;
    FCursor = aOwnerTable->GetCursor();
    FFieldsDescriptor = &aOwnerTable->FieldsDescriptor();
    FDescriptor = FFieldsDescriptor->Field(aIndex);
    FRealType = FDescriptor->Type();
    // Auto-increment and RecRev columns are read and written as plain Word32, so code switching on
    // FType needs no cases for them; FRealType keeps the declared type.
    FType = FRealType == qxtAutoInc || FRealType == qxtRecRev ? qxtWord32 : FRealType;
    FIsBlob = qxSqlIsBlobType(FRealType);
    // The settings are borrowed, not copied: they belong to the database proxy or, for a table
    // without one, to the defaults for locale 0, and must outlive this object.
    FFormatSettings = aOwnerTable->Database() ? &aOwnerTable->Database()->sdpFormatSettings
                                              : &qxFormatSettingsForLocale(0);
    fFieldBufferLength = FDescriptor->Length();
    fFieldBufferOffset = FDescriptor->Offset();
    sfpCodepage = FDescriptor->UsedStorageCodePage();
    sfpUnits = FDescriptor->Units();
    sfpDecPl = FDescriptor->Decimals();
}

// Switches to another cursor and descriptor but keeps the cached type, length, offset, code page
// and units. The new descriptor must therefore lay out the field at FIndex exactly as the old one
// did.
void TqxSqlServerFieldProxy::Rebind(TqxSqlAbstractCursor* aCursor,
                                    TqxFieldsDescriptor* aFieldsDescriptor) {
    FCursor = aCursor;
    FFieldsDescriptor = aFieldsDescriptor;
    FDescriptor = aFieldsDescriptor->Field(FIndex);
}

TqxSqlServerTableProxy* TqxSqlServerFieldProxy::OwnerTable() const {
    // The downcast is unchecked; it holds because the constructor accepts nothing but a
    // TqxSqlServerTableProxy.
    return static_cast<TqxSqlServerTableProxy*>(FOwnerTable);
}

uint8_t* TqxSqlServerFieldProxy::Record() const {
    // Fetched anew on each call, since the table can point FRecordBuffer at a buffer other than
    // FRecordBufferOrg; a cached pointer would then address the wrong record.
    return OwnerTable()->FRecordBuffer;
}

std::u16string TqxSqlServerFieldProxy::Name() {
    return FDescriptor->Name();
}

std::u16string TqxSqlServerFieldProxy::Description() {
    return FDescriptor->Description();
}

bool TqxSqlServerFieldProxy::IsNull() {
    return FFieldsDescriptor->IsRecordFieldNull(FIndex, Record());
}

int32_t TqxSqlServerFieldProxy::GetSize() {
    return FDescriptor->Units();
}

int32_t TqxSqlServerFieldProxy::GetPhysicalSize() {
    return FDescriptor->Length();
}

// Scales the stored length: a 31-byte zero-ended text gives 248, an Int32 of 4 bytes gives 16, and
// a GUID has a fixed size.
int32_t TqxSqlServerFieldProxy::GetHashBufferSize() {
    switch (FType) {
    case qxtBlobMemo:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBlobWideMemo:
        return GetPhysicalSize() * 8;
    case qxtGuid:
        return 320;
    default:
        return GetPhysicalSize() * 4;
    }
}

int32_t TqxSqlServerFieldProxy::GetDecimals() {
    return FDescriptor->Decimals();
}

void TqxSqlServerFieldProxy::SetFieldToNull() {
    FFieldsDescriptor->SetRecordFieldNull(FIndex, Record(), true);
}

std::u16string TqxSqlServerFieldProxy::QualName() {
    return FOwnerTable->FName + u"." + Name();
}

bool TqxSqlServerFieldProxy::IsHidden() const {
    return FDescriptor && FDescriptor->NoClientAccess();
}

const TqxLocaleDescriptor* TqxSqlServerFieldProxy::GetLocaleDesc() {
    return FDescriptor->UsedLocaleDescriptor();
}

uint32_t TqxSqlServerFieldProxy::GetLocale() {
    const TqxLocaleDescriptor* locale = GetLocaleDesc();
    return locale ? locale->Locale() : 0;
}

uint16_t TqxSqlServerFieldProxy::GetCodepage() const {
    // Asks for LocaleDescriptor(), not the UsedLocaleDescriptor() behind GetLocale, so the result
    // must not be taken for sfpCodepage, which comes from UsedStorageCodePage().
    const TqxLocaleDescriptor* locale = FDescriptor->LocaleDescriptor();
    return locale ? locale->StorageCodePage() : 0;
}

uint32_t TqxSqlServerFieldProxy::GetLocaleFlags() const {
    const TqxLocaleDescriptor* locale = FDescriptor->LocaleDescriptor();
    return locale ? locale->Flags() : 0;
}

uint8_t* TqxSqlServerFieldProxy::GetFieldBuffer() {
    // The null bit is not looked at, and the pointer is good only as long as the table stays on
    // the same record buffer.
    return Record() + fFieldBufferOffset;
}

TqxVariant TqxSqlServerFieldProxy::GetValue(TqxSqlContext* aContext, bool aCast,
                                            TqxFieldType aAsType, bool aPad) {
    const uint8_t* record = Record();
    if (FFieldsDescriptor->IsRecordFieldNull(FIndex, record))
        return TqxVariant::Null();
    // BLOB columns leave here, so aCast, aAsType and aPad have no effect on them.
    if (FIsBlob)
        return GetBlobValue();
    // A cast reads the same stored bytes as if they were of aAsType, so that type must suit the
    // column's layout and length.
    const TqxFieldType type = aCast ? aAsType : FType;
    int32_t decimals = sfpDecPl;
    if (type == qxtShortString || type == qxtNullString || type == qxtWideString) {
        // Padding needs both the caller's wish and the context's PadValues; without a context the
        // caller's wish alone decides. For text, decimals carries the padding, and 0 turns it off.
        const bool pad = aPad && (aContext == nullptr || aContext->PadValues);
        if (!pad)
            decimals = 0;
    }
    return qxFieldBufferToVariant(type, sfpCodepage, sfpUnits, fFieldBufferLength,
                                  record + fFieldBufferOffset, decimals);
}

// Returns true when a value was stored and false when the field ended up null; failures are
// thrown. The quick store comes first, then null, then BLOBs, and the checked conversion takes
// what is left.
bool TqxSqlServerFieldProxy::SetValue(const TqxVariant& aValue, bool aTruncate, bool aTrimBlanks) {
    TqxSqlServerTableProxy* table = OwnerTable();
    // A read-only table can still be written to while a range is being set, or while its current
    // buffer is not the original one.
    if (table->FIsReadOnly && !table->FInSetRange &&
        table->FRecordBuffer == table->FRecordBufferOrg)
        throw EqxInternalSQLException(
            "The value of column %s.%s cannot be modified in this context", table->FName, Name());
    // For text columns sfpDecPl tells whether trailing blanks are trimmed, so it is zeroed when
    // the caller wants them kept. Other types pass their decimals on whatever aTrimBlanks says.
    const int32_t decimals = !aTrimBlanks && qxSqlIsStringType(FType) ? 0 : sfpDecPl;
    if (!FIsBlob && StoreInPlace(aValue, decimals))
        return true;
    if (aValue.IsNull() || aValue.IsEmpty()) {
        if (FIsBlob) {
            // The BLOB is deleted while the field still holds its number; after SetFieldToNull
            // nothing here could find it. If the deletion fails, the field keeps its value.
            const int64_t blob = GetBLOBNo();
            if (blob != 0) {
                const uint32_t code = FCursor->sbcBlobDelete(FIndex, blob);
                if (code != 0)
                    throw EqxSqlFieldProxyException(code);
            }
        }
        SetFieldToNull();
        return false;
    }
    if (FIsBlob) {
        SetBlobValue(aValue);
        return true;
    }
    // Runs before the null bit is cleared, so a refused text leaves the record as it was.
    CheckStorableText(aValue);
    uint8_t* record = Record();
    FFieldsDescriptor->SetRecordFieldNull(FIndex, record, false);
    // Errors are rethrown with the column's name added. The two range errors have handlers ahead
    // of ErtlException, so that they leave as qxeNumberOutOfRange and not as an internal error.
    try {
        qxVariantToFieldBufferFmt(*FFormatSettings, FType, sfpCodepage, aTruncate,
                                  fFieldBufferLength, record + fFieldBufferOffset, aValue, decimals,
                                  sfpUnits);
    } catch (const EqxBaseException& e) {
        throw EqxInternalSQLException(e.GetProcessedErrorString() + u" [Field: " + Name() + u"]");
    } catch (const ERangeError& e) {
        // A value the column cannot hold: the out-of-range error of a
        // statement, as every other value out of range.
        throw EqxSqlException(qxeNumberOutOfRange, e.Message() + u" [Field: " + Name() + u"]");
    } catch (const EVariantOverflowError& e) {
        throw EqxSqlException(qxeNumberOutOfRange, e.Message() + u" [Field: " + Name() + u"]");
    } catch (const ErtlException& e) {
        throw EqxInternalSQLException(e.Message() + u" [Field: " + Name() + u"]");
    }
    return true;
}

// Stores a value when the variant already holds the column's own representation, and otherwise
// returns false with the record untouched so that SetValue goes the general way. A null variant
// matches no case and is refused too.
bool TqxSqlServerFieldProxy::StoreInPlace(const TqxVariant& aValue, int32_t aDecimals) {
    uint8_t* record = Record();
    uint8_t* bytes = record + fFieldBufferOffset;
    switch (FType) {
    case qxtInt32:
        // The held type must match, not just the value: a 5 held as a 64-bit integer is refused
        // here and converted by the general path.
        if (const int32_t* number = aValue.GetIf<int32_t>(); number && fFieldBufferLength >= 4) {
            qxPutLE32(bytes, uint32_t(*number));
            break;
        }
        return false;
    case qxtDouble:
        if (const double* number = aValue.GetIf<double>(); number && fFieldBufferLength >= 8) {
            uint64_t bits;
            std::memcpy(&bits, number, sizeof bits);
            // Two halves, which the compiler writes as one store each.
            qxPutLE32(bytes, uint32_t(bits));
            // The low half lies first: 1.0 has the bits 0x3FF0000000000000, so bytes 0 to 3 become
            // zero and 0x3FF00000 goes into bytes 4 to 7.
            qxPutLE32(bytes + 4, uint32_t(bits >> 32));
            break;
        }
        return false;
    case qxtNullString: {
        // A text without trailing blanks to trim, whose every character the
        // column's one-byte code page holds, that fits with its zero: what
        // the general way would check and write, in one pass.
        // Converted aside first: a text refused half-way leaves the field
        // as it was.
        const auto* text = aValue.GetIf<std::u16string>();
        uint8_t converted[256];
        const int32_t room = fFieldBufferLength - 1;
        // One byte is kept for the closing zero, so a 31-byte field has room for 30 characters,
        // and a length of 0 gives -1 and is refused. Columns that trim blanks and fields larger
        // than the local buffer take the general path.
        if (text == nullptr || aDecimals > 0 || room < 0 || room > int32_t(sizeof converted))
            return false;
        size_t written = 0;
        if (!qxWideToOneByteExact(sfpCodepage, *text, converted, size_t(room), written))
            return false;
        std::memcpy(bytes, converted, written);
        // Clearing to the end supplies the closing zero and wipes a longer earlier text: 3
        // characters in a 31-byte field are followed by 28 zeros.
        std::memset(bytes + written, 0, size_t(fFieldBufferLength) - written);
        break;
    }
    default:
        return false;
    }
    // The field's null bit cleared where IsRecordFieldNullFast reads it (the
    // proxy's own field number needs no range check).
    uint8_t* nulls = record + FFieldsDescriptor->LogRecLenAlign() + 4 * (FIndex >> 5);
    // The null bits follow the aligned record in groups of four bytes for 32 fields. Field 45
    // falls in the second group (45 >> 5 is 1, offset 4), in byte 1 of it (13 >> 3), at bit 5 (45
    // & 7).
    nulls[(FIndex & 31) >> 3] &= uint8_t(~(1u << (FIndex & 7)));
    return true;
}

namespace {

// The bytes of a type whose image GetValue reads and SetValue writes back
// unchanged; 0 for the others.
int32_t unchangedImageSize(TqxFieldType aType) {
    // Text types are absent because TakesStoredValueOf settles them by code page before it asks
    // here; a result of 0 makes it refuse the pair.
    switch (aType) {
    case qxtBoolean:
    case qxtByte:
    case qxtInt8:
        return 1;
    case qxtWord16:
    case qxtInt16:
        return 2;
    case qxtInt32:
    case qxtWord32:
        return 4;
    case qxtInt64:
    case qxtDouble:
        return 8;
    default:
        return 0;
    }
}

} // namespace

// aCodePage is set only when the answer is true; otherwise the caller's variable keeps its old
// content.
bool TqxSqlServerFieldProxy::ZeroEndedText(uint16_t& aCodePage) {
    if (FType != qxtNullString || FIsBlob || FCalculatedField || !FDescriptor || !FFieldsDescriptor)
        return false;
    aCodePage = sfpCodepage;
    return true;
}

// The question to ask before ReadInteger or WriteInteger, which check neither type nor length
// themselves. The length test keeps them from going past the end of the field.
bool TqxSqlServerFieldProxy::HoldsPlainInteger() const {
    if (FIsBlob || FCalculatedField || !FDescriptor || !FFieldsDescriptor)
        return false;
    return qxSqlIsPlainIntegerType(FType) && fFieldBufferLength >= unchangedImageSize(FType);
}

// False means the field is null, and aValue is then left alone.
bool TqxSqlServerFieldProxy::ReadInteger(int64_t& aValue) {
    const uint8_t* record = Record();
    if (FFieldsDescriptor->IsRecordFieldNull(FIndex, record))
        return false;
    const uint8_t* bytes = record + fFieldBufferOffset;
    switch (FType) {
    case qxtByte:
        aValue = bytes[0];
        break;
    case qxtInt8:
        // The cast brings back the sign: the byte 0xFF is -1 in an Int8 column but 255 in a Byte
        // column.
        aValue = int8_t(bytes[0]);
        break;
    case qxtWord16:
        aValue = qxGetLE16(bytes);
        break;
    case qxtInt16:
        aValue = int16_t(qxGetLE16(bytes));
        break;
    case qxtInt32:
        aValue = int32_t(qxGetLE32(bytes));
        break;
    default:
        // Eight bytes are read for a type not listed above, so the caller must have settled type
        // and length beforehand.
        aValue = int64_t(qxGetLE64(bytes));
        break;
    }
    return true;
}

// The 128-bit parameter lets a result beyond the 64-bit range arrive intact and be refused instead
// of wrapping round. False means that nothing was written.
bool TqxSqlServerFieldProxy::WriteInteger(__int128 aValue) {
    TqxSqlServerTableProxy* table = OwnerTable();
    // Stricter than SetValue: a read-only table is refused even while a range is being set or
    // another buffer is current.
    if (table->FIsReadOnly)
        return false;
    __int128 low = INT64_MIN, high = INT64_MAX;
    switch (FType) {
    case qxtByte:
        low = 0, high = UINT8_MAX;
        break;
    case qxtInt8:
        low = INT8_MIN, high = INT8_MAX;
        break;
    case qxtWord16:
        low = 0, high = UINT16_MAX;
        break;
    case qxtInt16:
        low = INT16_MIN, high = INT16_MAX;
        break;
    case qxtInt32:
        low = INT32_MIN, high = INT32_MAX;
        break;
    default:
        break;
    }
    // Tested before the record is touched. 300 is refused for a Byte column, and 40000 fits a
    // Word16 but not an Int16.
    if (aValue < low || aValue > high)
        return false;
    uint8_t* record = Record();
    FFieldsDescriptor->SetRecordFieldNull(FIndex, record, false);
    uint8_t* bytes = record + fFieldBufferOffset;
    switch (FType) {
    case qxtByte:
    case qxtInt8:
        // Going through the unsigned type keeps the low bits, so -1 is stored as 0xFF and
        // ReadInteger gets -1 back.
        bytes[0] = uint8_t(aValue);
        break;
    case qxtWord16:
    case qxtInt16:
        qxPutLE16(bytes, uint16_t(aValue));
        break;
    case qxtInt32:
        qxPutLE32(bytes, uint32_t(aValue));
        break;
    default:
        qxPutLE64(bytes, uint64_t(int64_t(aValue)));
        break;
    }
    return true;
}

// Decides once for a pair of columns whether bytes may be copied without conversion. What depends
// on the single row, such as nulls or a missing closing zero, is left to CopyStoredValue.
bool TqxSqlServerFieldProxy::TakesStoredValueOf(const TqxSqlServerFieldProxy& aFrom) const {
    if (FType != aFrom.FType || fFieldBufferLength != aFrom.fFieldBufferLength || FIsBlob ||
        aFrom.FIsBlob || FCalculatedField || aFrom.FCalculatedField || !FDescriptor ||
        !aFrom.FDescriptor)
        return false;
    // A blank-padded text column stores its texts without their trailing
    // blanks, which the source's bytes may hold.
    if (qxSqlIsStringType(FType) && sfpDecPl != 0)
        return false;
    // Equal bytes mean equal characters only under the same single-byte code page. Both numbers
    // are resolved first, so that two numbers standing for one page still match.
    if (FType == qxtNullString || FType == qxtShortString)
        return qxIsSingleByteCodePage(sfpCodepage) &&
               qxResolveCodePage(sfpCodepage) == qxResolveCodePage(aFrom.sfpCodepage);
    // Types without a fixed unchanged image, wide strings and GUIDs among them, give 0 here and
    // have to be copied by value.
    const int32_t size = unchangedImageSize(FType);
    return size > 0 && fFieldBufferLength >= size;
}

// The pair must have passed TakesStoredValueOf. False leaves the target untouched, so the caller
// can still copy through GetValue and SetValue.
bool TqxSqlServerFieldProxy::CopyStoredValue(TqxSqlServerFieldProxy& aFrom) {
    TqxSqlServerTableProxy* table = OwnerTable();
    // The same condition as in SetValue, but reported by the return value instead of an exception.
    if (table->FIsReadOnly && !table->FInSetRange &&
        table->FRecordBuffer == table->FRecordBufferOrg)
        return false;
    const uint8_t* source = aFrom.Record();
    if (aFrom.FFieldsDescriptor->IsRecordFieldNull(aFrom.FIndex, source)) {
        SetFieldToNull();
        return true;
    }
    const uint8_t* from = source + aFrom.fFieldBufferOffset;
    uint8_t* record = Record();
    uint8_t* to = record + fFieldBufferOffset;
    const size_t length = size_t(fFieldBufferLength);
    switch (FType) {
    case qxtNullString: {
        // The text before the first zero, which must leave room for one.
        const void* zero = std::memchr(from, 0, length);
        // Without a zero the text fills the whole field and leaves no place for its end, so it is
        // not copied as bytes.
        if (!zero)
            return false;
        const size_t n = size_t(static_cast<const uint8_t*>(zero) - from);
        // memmove, since source and target may lie in the same record buffer; the rest of the
        // field is then cleared so that no older text remains behind the new one.
        std::memmove(to, from, n);
        std::memset(to + n, 0, length - n);
        break;
    }
    case qxtShortString: {
        if (length < 1)
            return false;
        // The length byte is not taken at its word: 200 in a 31-byte field is cut to the 30 bytes
        // that can follow it.
        const size_t n = std::min<size_t>(from[0], length - 1);
        // A zero byte reads as a NUL, which CheckStorableText refuses.
        if (std::memchr(from + 1, 0, n))
            return false;
        std::memmove(to + 1, from + 1, n);
        to[0] = uint8_t(n);
        std::memset(to + 1 + n, 0, length - 1 - n);
        break;
    }
    case qxtBoolean:
        // Any non-zero byte is stored as 1, so this is not a plain copy.
        to[0] = from[0] != 0 ? 1 : 0;
        break;
    default:
        std::memmove(to, from, size_t(unchangedImageSize(FType)));
        break;
    }
    // The null bit is cleared last, after the points where the copy can still be refused.
    FFieldsDescriptor->SetRecordFieldNull(FIndex, record, false);
    return true;
}

// Looks only at UString variants going into text columns; numbers, byte arrays and memo BLOBs pass
// unchecked. Wide columns are tested for NUL alone, the others for their code page as well.
void TqxSqlServerFieldProxy::CheckStorableText(const TqxVariant& aValue) {
    if (aValue.VarType() != TqxVarType::UString)
        return;
    const bool wide = FType == qxtWideString || FType == qxtWideChar;
    if (!wide && FType != qxtShortString && FType != qxtNullString && FType != qxtChar)
        return;
    const std::u16string& text = aValue.Get<std::u16string>();
    // A zero-ended field stops at its first zero byte, so whatever follows a NUL in the text would
    // be lost on reading.
    if (text.find(u'\0') != std::u16string::npos)
        throw EqxSqlException(qxeTranslateOutOfBounds,
                              u"The text holds a NUL character, which a text column cannot "
                              u"hold [Field: " +
                                  Name() + u"]");
    // The text must survive conversion to the code page and back; otherwise a replacement
    // character would be stored without notice.
    if (!wide && !qxCodePageRoundTrips(text, sfpCodepage))
        throw EqxSqlException(
            qxeTranslateOutOfBounds,
            u"The text holds a character the column's code page" +
                (sfpCodepage != 0 ? u" " + qxUtf8ToUtf16(std::to_string(sfpCodepage)) : u"") +
                u" cannot hold [Field: " + Name() + u"]");
}

void TqxSqlServerFieldProxy::SetDefault() {
    FCursor->sacSetDefault(Record(), FIndex);
}

// 0 stands for no BLOB, so a null field and a stored zero look the same to callers.
int64_t TqxSqlServerFieldProxy::GetBLOBNo() {
    const uint8_t* record = Record();
    if (FFieldsDescriptor->IsRecordFieldNull(FIndex, record))
        return 0;
    int64_t value = 0;
    const uint8_t* bytes = record + fFieldBufferOffset;
    // Goes from the highest byte down because the number is stored low byte first: 01 02 followed
    // by six zeros gives 0x0201, that is 513.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void TqxSqlServerFieldProxy::SetBLOBNo(int64_t aValue) {
    // Keeps null and 0 interchangeable, as GetBLOBNo reads them.
    if (aValue == 0) {
        SetFieldToNull();
        return;
    }
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(uint64_t(aValue) >> (8 * i));
    FFieldsDescriptor->SetRecordField(FIndex, Record(), bytes);
}

bool TqxSqlServerFieldProxy::GetIsBlobRef() {
    const int64_t blob = GetBLOBNo();
    if (blob == 0)
        return false;
    // The cursor fills in the table and source of the link, but only its yes or no is used here.
    std::u16string table;
    int64_t source = 0;
    return FCursor->sbcBlobIsLink(FIndex, blob, table, source);
}

namespace {

// Large BLOB and memo values are read, converted and written in slices of
// this many bytes, with the statement's deadline checked between them, so
// that a statement copying a value of hundreds of MB ends near its
// time-out rather than after the whole copy.
constexpr uint32_t kBlobSlice = uint32_t(4) << 20;

// Reads aLength bytes of aBlob a slice at a time, handing each slice to
// aTake(bytes, count, offset); a slice the cursor cannot read ends the
// reading with its code.
template <class TTake>
uint32_t readBlobSlices(TqxSqlAbstractCursor* aCursor, int32_t aField, int64_t aBlob,
                        uint32_t aLength, bool aOld, TTake&& aTake) {
    TqxMemoryStream stream;
    uint32_t offset = 0;
    while (offset < aLength) {
        // There is no check before the first slice, so a value of up to 4 MB is read without one;
        // 10 MB goes as 4, 4 and 2 MB with two checks.
        if (offset != 0)
            qxSqlCheckDeadline();
        const uint32_t want = std::min(aLength - offset, kBlobSlice);
        stream.Clear();
        if (const uint32_t code = aCursor->sbcBlobRead(aField, aBlob, offset, want, stream, aOld))
            return code;
        // Capped at the number asked for, so that aTake cannot write past a buffer sized from
        // aLength, even if the stream holds more.
        const uint32_t read = uint32_t(std::min<int64_t>(stream.Size(), want));
        aTake(stream.Memory(), read, offset);
        // A BLOB shorter than its length ends the reading; the rest stays 0.
        if (read < want)
            break;
        offset += read;
    }
    return 0;
}

} // namespace

// Returns Null for a missing or zero-length BLOB. A cursor error is not thrown: a failed length
// gives an empty variant, and a failed read gives blank content in place of a partial value.
TqxVariant TqxSqlServerFieldProxy::GetBlobValue() {
    const int64_t blob = GetBLOBNo();
    if (blob == 0)
        return TqxVariant::Null();
    uint32_t length = 0;
    // The same flag goes to the length call and to the reads, so both look at the same state of
    // the BLOB.
    const bool old = OwnerTable()->FIsOld;
    if (FCursor->sbcBlobGetLength(FIndex, blob, length, old) != 0)
        return TqxVariant();
    if (length == 0)
        return TqxVariant::Null();
    if (FRealType == qxtBlobWideMemo) {
        // An odd last byte is dropped: a length of 7 gives 3 characters, and 6 bytes are read.
        std::u16string text(length / 2, u'\0');
        const uint32_t code = readBlobSlices(
            FCursor, FIndex, blob, length / 2 * 2, old,
            [&](const uint8_t* aBytes, uint32_t aCount, uint32_t aOffset) {
                // aOffset counts bytes, so the pointer is turned into char* before it is added; on
                // char16_t* it would move twice as far.
                std::memcpy(reinterpret_cast<char*>(text.data()) + aOffset, aBytes, aCount);
            });
        // Slices already copied are wiped as well, so a failed read does not pass for a shorter
        // text.
        if (code != 0)
            text.assign(length / 2, u'\0');
        return TqxVariant(std::move(text));
    }
    if (FRealType == qxtBlobMemo) {
        std::u16string text;
        uint32_t code = 0;
        if (qxIsSingleByteCodePage(sfpCodepage)) {
            // One byte a character: each slice converts on its own.
            text.reserve(length);
            code = readBlobSlices(
                FCursor, FIndex, blob, length, old,
                [&](const uint8_t* aBytes, uint32_t aCount, uint32_t) {
                    text += qxStringToWideString(
                        std::string_view(reinterpret_cast<const char*>(aBytes), aCount),
                        sfpCodepage);
                });
        } else {
            // A character may span two slices: the text converts whole.
            std::string bytes;
            bytes.reserve(length);
            code = readBlobSlices(FCursor, FIndex, blob, length, old,
                                  [&](const uint8_t* aBytes, uint32_t aCount, uint32_t) {
                                      bytes.append(reinterpret_cast<const char*>(aBytes), aCount);
                                  });
            if (code == 0)
                text = qxStringToWideString(bytes, sfpCodepage);
        }
        // A memo that fails to read gives an empty string, unlike the other two kinds, which keep
        // their length and are filled with zeros.
        if (code != 0)
            return TqxVariant(std::u16string());
        return TqxVariant(std::move(text));
    }
    // Filled with zeros beforehand, because a BLOB that ends before its stated length leaves the
    // tail unwritten.
    TqxVariant::TBytes data(length, 0);
    const uint32_t code =
        readBlobSlices(FCursor, FIndex, blob, length, old,
                       [&](const uint8_t* aBytes, uint32_t aCount, uint32_t aOffset) {
                           std::memcpy(data.data() + aOffset, aBytes, aCount);
                       });
    if (code != 0)
        std::fill(data.begin(), data.end(), uint8_t(0));
    return TqxVariant(std::move(data));
}

// Brings the BLOB and the field's number into line with the value. Without a BLOB, one is created
// and filled before the record refers to it; an existing one is overwritten under its old number
// and cut to size. Empty content removes the BLOB and makes the field null.
void TqxSqlServerFieldProxy::SetBlobValue(const TqxVariant& aValue) {
    // The bytes to store: a byte array's or a wide memo's own, or a text
    // converted to the column's code page, whole or (a long text in a
    // single-byte code page) slice by slice.
    std::string_view bytes;
    std::u16string_view slicedText;
    // converted and textCopy own the text that the two views point into, so they have to live
    // until writeSlices has finished.
    std::string converted;
    std::u16string textCopy;
    // A byte array is stored as it is, whatever kind of BLOB the column has.
    if (const auto* data = aValue.GetIf<TqxVariant::TBytes>()) {
        bytes = std::string_view(reinterpret_cast<const char*>(data->data()), data->size());
    } else if (!aValue.IsNull() && !aValue.IsEmpty()) {
        // NULL empties the BLOB, as no bytes do.
        std::u16string_view text;
        if (const auto* wide = aValue.GetIf<std::u16string>()) {
            text = *wide;
        } else {
            textCopy = aValue.AsString();
            text = textCopy;
        }
        // Plain memos are always converted and wide memos never. In the other kinds a string goes
        // in as its UTF-16 bytes, so u"12" takes 4 bytes, while a value that is not a string is
        // turned into text in the column's code page.
        if (FRealType == qxtBlobMemo ||
            (FRealType != qxtBlobWideMemo && aValue.VarType() != TqxVarType::UString)) {
            if (text.size() > kBlobSlice && qxIsSingleByteCodePage(sfpCodepage))
                slicedText = text;
            else
                bytes = converted = qxWideStringToString(text, sfpCodepage);
        } else {
            bytes = std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        }
    }
    // The cursor takes offsets and counts as uint32_t, so a larger value is refused before any
    // BLOB is created or changed.
    if (bytes.size() > UINT32_MAX || slicedText.size() > UINT32_MAX)
        throw EqxSqlFieldProxyException(qxeBlobTooLarge);
    // Writes the bytes into aBlob a slice at a time, the deadline checked
    // between slices; aWritten tells how many bytes the BLOB now begins with.
    auto writeSlices = [&](int64_t aBlob, uint32_t& aWritten) -> uint32_t {
        aWritten = 0;
        std::string slice;
        // done counts units of the source and aWritten counts stored bytes. They part company when
        // a surrogate pair, two units of text, converts to a different number of bytes, so neither
        // can replace the other.
        size_t done = 0;
        const size_t total = slicedText.empty() ? bytes.size() : slicedText.size();
        while (done < total) {
            if (done != 0)
                qxSqlCheckDeadline();
            size_t count = std::min(total - done, size_t(kBlobSlice));
            std::string_view part;
            if (slicedText.empty()) {
                part = bytes.substr(done, count);
            } else {
                // A surrogate pair converts as one character: never cut it.
                const char16_t last = slicedText[done + count - 1];
                // The last slice is never shortened, having nothing after it to join. An earlier
                // slice is full at this point, so taking one unit off cannot make it empty, and
                // the pair opens the next slice.
                if (done + count < total && last >= 0xD800 && last <= 0xDBFF)
                    --count;
                slice = qxWideStringToString(slicedText.substr(done, count), sfpCodepage);
                part = slice;
            }
            if (const uint32_t code = FCursor->sbcBlobWrite(FIndex, aBlob, aWritten,
                                                            uint32_t(part.size()), part.data()))
                return code;
            aWritten += uint32_t(part.size());
            done += count;
        }
        return 0;
    };
    const bool empty = bytes.empty() && slicedText.empty();
    const int64_t blob = GetBLOBNo();
    uint32_t written = 0;
    if (blob == 0) {
        // With nothing to store and no BLOB in place, none is created.
        if (empty) {
            SetFieldToNull();
            return;
        }
        int64_t created = 0;
        uint32_t code = FCursor->BlobCreate(FIndex, created);
        if (code != 0)
            throw EqxSqlFieldProxyException(code);
        // Until SetBLOBNo runs, the record does not know the new BLOB. An exception, such as one
        // from the deadline check, or an error code must therefore delete it here, or it would
        // stay behind with nothing pointing to it.
        try {
            code = writeSlices(created, written);
        } catch (...) {
            FCursor->sbcBlobDelete(FIndex, created);
            throw;
        }
        if (code != 0) {
            FCursor->sbcBlobDelete(FIndex, created);
            throw EqxSqlFieldProxyException(code);
        }
        SetBLOBNo(created);
        return;
    }
    if (empty) {
        // As in SetValue, the deletion comes before the field is made null, while the number is
        // still at hand.
        const uint32_t code = FCursor->sbcBlobDelete(FIndex, blob);
        if (code != 0)
            throw EqxSqlFieldProxyException(code);
        SetFieldToNull();
        return;
    }
    // The old length has to be known to decide whether a tail of the earlier content needs cutting
    // off after the write.
    uint32_t old = 0;
    uint32_t code = FCursor->sbcBlobGetLength(FIndex, blob, old, false);
    if (code != 0)
        throw EqxSqlFieldProxyException(code);
    code = writeSlices(blob, written);
    // Writing 60 bytes over 100 leaves the last 40 of the old content, so the BLOB is cut at
    // written; a value at least as long as the old one needs no cut.
    if (code == 0 && old > written)
        code = FCursor->sbcBlobTruncate(FIndex, blob, written);
    if (code != 0)
        throw EqxSqlFieldProxyException(code);
}

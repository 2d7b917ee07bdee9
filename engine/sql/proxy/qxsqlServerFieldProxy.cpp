#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include <algorithm>
#include <cstring>

#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlContext.h"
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
    FType = FRealType == qxtAutoInc || FRealType == qxtRecRev ? qxtWord32 : FRealType;
    FIsBlob = qxSqlIsBlobType(FRealType);
    FFormatSettings = aOwnerTable->Database() ? &aOwnerTable->Database()->sdpFormatSettings
                                              : &qxFormatSettingsForLocale(0);
    fFieldBufferLength = FDescriptor->Length();
    fFieldBufferOffset = FDescriptor->Offset();
    sfpCodepage = FDescriptor->UsedStorageCodePage();
    sfpUnits = FDescriptor->Units();
    sfpDecPl = FDescriptor->Decimals();
}

void TqxSqlServerFieldProxy::Rebind(TqxSqlAbstractCursor* aCursor,
                                    TqxFieldsDescriptor* aFieldsDescriptor) {
    FCursor = aCursor;
    FFieldsDescriptor = aFieldsDescriptor;
    FDescriptor = aFieldsDescriptor->Field(FIndex);
}

TqxSqlServerTableProxy* TqxSqlServerFieldProxy::OwnerTable() const {
    return static_cast<TqxSqlServerTableProxy*>(FOwnerTable);
}

uint8_t* TqxSqlServerFieldProxy::Record() const {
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
    const TqxLocaleDescriptor* locale = FDescriptor->LocaleDescriptor();
    return locale ? locale->StorageCodePage() : 0;
}

uint32_t TqxSqlServerFieldProxy::GetLocaleFlags() const {
    const TqxLocaleDescriptor* locale = FDescriptor->LocaleDescriptor();
    return locale ? locale->Flags() : 0;
}

uint8_t* TqxSqlServerFieldProxy::GetFieldBuffer() {
    return Record() + fFieldBufferOffset;
}

TqxVariant TqxSqlServerFieldProxy::GetValue(TqxSqlContext* aContext, bool aCast,
                                            TqxFieldType aAsType, bool aPad) {
    const uint8_t* record = Record();
    if (FFieldsDescriptor->IsRecordFieldNull(FIndex, record))
        return TqxVariant::Null();
    if (FIsBlob)
        return GetBlobValue();
    const TqxFieldType type = aCast ? aAsType : FType;
    int32_t decimals = sfpDecPl;
    if (type == qxtShortString || type == qxtNullString || type == qxtWideString) {
        const bool pad = aPad && (aContext == nullptr || aContext->PadValues);
        if (!pad)
            decimals = 0;
    }
    return qxFieldBufferToVariant(type, sfpCodepage, sfpUnits, fFieldBufferLength,
                                  record + fFieldBufferOffset, decimals);
}

bool TqxSqlServerFieldProxy::SetValue(const TqxVariant& aValue, bool aTruncate, bool aTrimBlanks) {
    TqxSqlServerTableProxy* table = OwnerTable();
    if (table->FIsReadOnly && !table->FInSetRange &&
        table->FRecordBuffer == table->FRecordBufferOrg)
        throw EqxInternalSQLException(
            "The value of column %s.%s cannot be modified in this context", table->FName, Name());
    const int32_t decimals = qxSqlIsStringType(FType) && !aTrimBlanks ? 0 : sfpDecPl;
    if (aValue.IsNull() || aValue.IsEmpty()) {
        if (FIsBlob) {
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
    CheckStorableText(aValue);
    uint8_t* record = Record();
    FFieldsDescriptor->SetRecordFieldNull(FIndex, record, false);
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

namespace {

// The bytes of a type whose image GetValue reads and SetValue writes back
// unchanged; 0 for the others.
int32_t unchangedImageSize(TqxFieldType aType) {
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

bool TqxSqlServerFieldProxy::TakesStoredValueOf(const TqxSqlServerFieldProxy& aFrom) const {
    if (FType != aFrom.FType || fFieldBufferLength != aFrom.fFieldBufferLength || FIsBlob ||
        aFrom.FIsBlob || FCalculatedField || aFrom.FCalculatedField || !FDescriptor ||
        !aFrom.FDescriptor)
        return false;
    if (FType == qxtNullString || FType == qxtShortString)
        return qxIsSingleByteCodePage(sfpCodepage) &&
               qxResolveCodePage(sfpCodepage) == qxResolveCodePage(aFrom.sfpCodepage);
    const int32_t size = unchangedImageSize(FType);
    return size > 0 && fFieldBufferLength >= size;
}

bool TqxSqlServerFieldProxy::CopyStoredValue(TqxSqlServerFieldProxy& aFrom) {
    TqxSqlServerTableProxy* table = OwnerTable();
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
        if (!zero)
            return false;
        const size_t n = size_t(static_cast<const uint8_t*>(zero) - from);
        std::memmove(to, from, n);
        std::memset(to + n, 0, length - n);
        break;
    }
    case qxtShortString: {
        if (length < 1)
            return false;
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
        to[0] = from[0] != 0 ? 1 : 0;
        break;
    default:
        std::memmove(to, from, size_t(unchangedImageSize(FType)));
        break;
    }
    FFieldsDescriptor->SetRecordFieldNull(FIndex, record, false);
    return true;
}

void TqxSqlServerFieldProxy::CheckStorableText(const TqxVariant& aValue) {
    if (aValue.VarType() != TqxVarType::UString)
        return;
    const bool wide = FType == qxtWideString || FType == qxtWideChar;
    if (!wide && FType != qxtShortString && FType != qxtNullString && FType != qxtChar)
        return;
    const std::u16string& text = aValue.Get<std::u16string>();
    if (text.find(u'\0') != std::u16string::npos)
        throw EqxSqlException(qxeTranslateOutOfBounds,
                              u"The text holds a NUL character, which a text column cannot "
                              u"hold [Field: " +
                                  Name() + u"]");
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

int64_t TqxSqlServerFieldProxy::GetBLOBNo() {
    const uint8_t* record = Record();
    if (FFieldsDescriptor->IsRecordFieldNull(FIndex, record))
        return 0;
    int64_t value = 0;
    const uint8_t* bytes = record + fFieldBufferOffset;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void TqxSqlServerFieldProxy::SetBLOBNo(int64_t aValue) {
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
    std::u16string table;
    int64_t source = 0;
    return FCursor->sbcBlobIsLink(FIndex, blob, table, source);
}

TqxVariant TqxSqlServerFieldProxy::GetBlobValue() {
    const int64_t blob = GetBLOBNo();
    if (blob == 0)
        return TqxVariant::Null();
    uint32_t length = 0;
    if (FCursor->sbcBlobGetLength(FIndex, blob, length, OwnerTable()->FIsOld) != 0)
        return TqxVariant();
    if (length == 0)
        return TqxVariant::Null();
    TqxMemoryStream stream;
    const uint32_t code =
        FCursor->sbcBlobRead(FIndex, blob, 0, length, stream, OwnerTable()->FIsOld);
    const size_t read = size_t(stream.Size());
    const uint8_t* bytes = stream.Memory();
    if (FRealType == qxtBlobWideMemo) {
        std::u16string text(length / 2, u'\0');
        if (code == 0)
            std::memcpy(text.data(), bytes, std::min(read, size_t(length / 2) * 2));
        return TqxVariant(std::move(text));
    }
    if (FRealType == qxtBlobMemo) {
        if (code != 0)
            return TqxVariant(std::u16string());
        return TqxVariant(qxStringToWideString(
            std::string_view(reinterpret_cast<const char*>(bytes), read), sfpCodepage));
    }
    TqxVariant::TBytes data(length, 0);
    if (code == 0)
        std::memcpy(data.data(), bytes, std::min(read, size_t(length)));
    return TqxVariant(std::move(data));
}

void TqxSqlServerFieldProxy::SetBlobValue(const TqxVariant& aValue) {
    std::string bytes;
    if (aValue.VarType() == TqxVarType::Bytes) {
        const auto& data = aValue.Get<TqxVariant::TBytes>();
        bytes.assign(data.begin(), data.end());
    } else if (!aValue.IsNull() && !aValue.IsEmpty()) {
        // NULL empties the BLOB, as no bytes do.
        const std::u16string text = aValue.AsString();
        if (FRealType == qxtBlobMemo ||
            (FRealType != qxtBlobWideMemo && aValue.VarType() != TqxVarType::UString))
            bytes = qxWideStringToString(text, sfpCodepage);
        else
            bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    }
    const int64_t blob = GetBLOBNo();
    const uint32_t length = uint32_t(bytes.size());
    if (blob == 0) {
        if (bytes.empty()) {
            SetFieldToNull();
            return;
        }
        int64_t created = 0;
        uint32_t code = FCursor->BlobCreate(FIndex, created);
        if (code != 0)
            throw EqxSqlFieldProxyException(code);
        code = FCursor->sbcBlobWrite(FIndex, created, 0, length, bytes.data());
        if (code != 0) {
            FCursor->sbcBlobDelete(FIndex, created);
            throw EqxSqlFieldProxyException(code);
        }
        SetBLOBNo(created);
        return;
    }
    if (bytes.empty()) {
        const uint32_t code = FCursor->sbcBlobDelete(FIndex, blob);
        if (code != 0)
            throw EqxSqlFieldProxyException(code);
        SetFieldToNull();
        return;
    }
    uint32_t old = 0;
    uint32_t code = FCursor->sbcBlobGetLength(FIndex, blob, old, false);
    if (code != 0)
        throw EqxSqlFieldProxyException(code);
    if (old > length) {
        code = FCursor->sbcBlobTruncate(FIndex, blob, length);
        if (code != 0)
            throw EqxSqlFieldProxyException(code);
    }
    code = FCursor->sbcBlobWrite(FIndex, blob, 0, length, bytes.data());
    if (code != 0)
        throw EqxSqlFieldProxyException(code);
}

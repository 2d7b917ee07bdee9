#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/keys/qxsdValidation.h"

namespace {

// The most a record may take, bitmap included, so that every offset and
// length stays a 32-bit number.
constexpr int64_t kMaxRecordLength = INT32_MAX - 64;

[[noreturn]] void indexOutOfBounds(int32_t index) {
    throw EqxFieldsDescriptorException(qxeInvalidDescriptorNumber, "Index out of bounds: %d",
                                       index);
}

int64_t roundUp4(int64_t n) {
    return (n + 3) & ~int64_t(3);
}

bool typeFromIdent(std::u16string_view ident, TqxFieldType& type) {
    for (int t = 0; t < qxFieldTypeCount; ++t)
        if (qxSameNameIC(qxFieldTypeIdent(TqxFieldType(t)), ident)) {
            type = TqxFieldType(t);
            return true;
        }
    return false;
}

void setBit(uint8_t* bitmap, int32_t n) {
    bitmap[4 * (n >> 5) + ((n & 31) >> 3)] |= uint8_t(1u << (n & 7));
}

void clearBit(uint8_t* bitmap, int32_t n) {
    bitmap[4 * (n >> 5) + ((n & 31) >> 3)] &= uint8_t(~(1u << (n & 7)));
}

} // namespace

TqxFieldsDescriptor::TqxFieldsDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

TqxFieldsDescriptor::~TqxFieldsDescriptor() {
    fsdFieldHashList.clear();
    FieldDescriptor.clear();
    fsdValidations.reset();
}

bool TqxFieldsDescriptor::VersionOneLayout() const {
    const TqxDataDictionary* dictionary = OwningDictionary();
    return dictionary != nullptr && dictionary->Version() == 1;
}

int32_t TqxFieldsDescriptor::GetRecordLength() const {
    if (diCacheActive)
        return fsdCachedGetRecordLength;
    return int32_t(roundUp4(fsdLogRecLen) + 4 * int64_t(BitmapWords()));
}

void TqxFieldsDescriptor::CheckFieldNumber(int32_t aField) const {
    if (aField < 0 || aField >= FieldCount())
        indexOutOfBounds(aField);
}

void TqxFieldsDescriptor::Recompute(int32_t aFrom) {
    int64_t offset = 0;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TqxFieldDescriptor* field = Field(i);
        if (i >= aFrom) {
            field->fdNumber = i;
            field->fdOffset = int32_t(offset);
        }
        offset += field->fdLength;
    }
    fsdLogRecLen = int32_t(offset);
    fsdLogRecLenAlign = VersionOneLayout() ? fsdLogRecLen : int32_t(roundUp4(offset));
}

// ---- Building ------------------------------------------------------------------------

TqxFieldDescriptor* TqxFieldsDescriptor::CreateField(std::u16string_view aName,
                                                     std::u16string_view aDesc, TqxFieldType aType,
                                                     int32_t aUnits, int32_t aDecimals,
                                                     bool aRequired, const TqxClass* aFieldClass) {
    const auto* cls = aFieldClass
                          ? dynamic_cast<const TqxFieldDescriptor::ClassRefType*>(aFieldClass)
                          : &TqxFieldDescriptor::StaticClass();
    if (cls == nullptr || !cls->InheritsFrom(TqxFieldDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"FieldDescriptor", aFieldClass->ClassName());
    auto field = cls->Create(this, aName, aDesc, aType, aUnits, aDecimals, aRequired);
    // A length below 0 would run offsets backwards; one that makes the record
    // too long would overflow them.
    if (field->fdLength < 0)
        throw EqxFieldDescriptorException(qxeInvalidFieldDescriptor, u"Units must be > 0");
    const int64_t end = int64_t(fsdLogRecLen) + field->fdLength;
    if (roundUp4(end) + 4 * ((int64_t(FieldCount()) + 32) / 32) > kMaxRecordLength)
        throw EqxFieldsDescriptorException(qxeRecordTooLarge);
    TqxFieldDescriptor* raw = field.get();
    FieldDescriptor.push_back(std::move(field));
    raw->fdNumber = FieldCount() - 1;
    raw->fdOffset = fsdLogRecLen;
    fsdLogRecLen = int32_t(end);
    fsdLogRecLenAlign = VersionOneLayout() ? fsdLogRecLen : int32_t(roundUp4(end));
    return raw;
}

TqxFieldDescriptor* TqxFieldsDescriptor::AddField(std::u16string_view aName,
                                                  std::u16string_view aDesc, TqxFieldType aType,
                                                  int32_t aUnits, int32_t aDecimals, bool aRequired,
                                                  const TqxClass* aFieldClass) {
    CheckReadOnly();
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidFieldName, false, true))
        throw EqxFieldsDescriptorException(code);
    if (GetFieldFromName(aName) >= 0)
        throw EqxFieldsDescriptorException(qxeNameNotUnique, "Duplicated field name: %s", aName);
    return CreateField(aName, aDesc, aType, aUnits, aDecimals, aRequired, aFieldClass);
}

TqxFieldDescriptor* TqxFieldsDescriptor::InsertFieldAt(int32_t aPosition, std::u16string_view aName,
                                                       std::u16string_view aDesc,
                                                       TqxFieldType aType, int32_t aUnits,
                                                       int32_t aDecimals, bool aRequired,
                                                       const TqxClass* aFieldClass) {
    CheckReadOnly();
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidFieldName, false, true))
        throw EqxFieldsDescriptorException(code);
    if (aPosition < 0 || aPosition > FieldCount())
        indexOutOfBounds(aPosition);
    fsdFieldChangeNotification(true, -1, aPosition);
    TqxFieldDescriptor* field =
        AddField(aName, aDesc, aType, aUnits, aDecimals, aRequired, aFieldClass);
    if (aPosition < FieldCount() - 1) {
        auto owned = std::move(FieldDescriptor.back());
        FieldDescriptor.pop_back();
        FieldDescriptor.insert(FieldDescriptor.begin() + aPosition, std::move(owned));
        Recompute(aPosition);
    }
    fsdFieldChangeNotification(false, -1, aPosition);
    return field;
}

void TqxFieldsDescriptor::RenameField(int32_t aNumber, std::u16string_view aName) {
    CheckReadOnly();
    CheckFieldNumber(aNumber);
    FieldDescriptor[size_t(aNumber)]->SetName(aName);
}

void TqxFieldsDescriptor::MoveField(int32_t aFrom, int32_t aTo) {
    CheckReadOnly();
    CheckFieldNumber(aFrom);
    CheckFieldNumber(aTo);
    if (aFrom == aTo)
        return;
    fsdFieldChangeNotification(true, aFrom, aTo);
    auto owned = std::move(FieldDescriptor[size_t(aFrom)]);
    FieldDescriptor.erase(FieldDescriptor.begin() + aFrom);
    FieldDescriptor.insert(FieldDescriptor.begin() + aTo, std::move(owned));
    Recompute(std::min(aFrom, aTo));
    fsdFieldChangeNotification(false, aFrom, aTo);
}

void TqxFieldsDescriptor::RemoveField(int32_t aNumber) {
    CheckReadOnly();
    if (aNumber < 0 || aNumber >= FieldCount())
        return;
    fsdFieldChangeNotification(true, aNumber, -1);
    auto removed = std::move(FieldDescriptor[size_t(aNumber)]);
    FieldDescriptor.erase(FieldDescriptor.begin() + aNumber);
    if (aNumber < FieldCount())
        fsdFieldChangeNotification(false, aNumber, -1);
    Recompute(aNumber);
}

void TqxFieldsDescriptor::Clear(bool aNotify) {
    CheckReadOnly();
    fsdValidations.reset();
    const int32_t count = FieldCount();
    if (aNotify)
        for (int32_t i = count - 1; i >= 0; --i)
            fsdFieldChangeNotification(true, i, -1);
    fsdFieldHashList.clear();
    FieldDescriptor.clear();
    fsdLogRecLen = 0;
    fsdLogRecLenAlign = 0;
    if (aNotify)
        for (int32_t i = count - 1; i >= 0; --i)
            fsdFieldChangeNotification(false, i, -1);
}

void TqxFieldsDescriptor::UpdateSetupAndOffsets() {
    CheckReadOnly();
    int64_t offset = 0;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TqxFieldDescriptor* field = Field(i);
        field->UpdateSetup();
        if (field->fdLength < 0)
            throw EqxFieldDescriptorException(qxeInvalidFieldDescriptor, u"Units must be > 0");
        field->fdOffset = int32_t(offset);
        offset += field->fdLength;
        if (roundUp4(offset) + 4 * int64_t(BitmapWords()) > kMaxRecordLength)
            throw EqxFieldsDescriptorException(qxeRecordTooLarge);
    }
    fsdLogRecLen = int32_t(offset);
    fsdLogRecLenAlign = int32_t(roundUp4(offset));
}

void TqxFieldsDescriptor::UpdateLogRecLenAlign() {
    CheckReadOnly();
    fsdLogRecLenAlign = int32_t(roundUp4(fsdLogRecLen));
}

TqxFieldsValidationsDescriptor* TqxFieldsDescriptor::AddValidations(const TqxClass* aClass) {
    CheckReadOnly();
    const TqxClass* cls = aClass ? aClass : &TqxFieldsValidationsDescriptor::StaticClass();
    const auto* ref = dynamic_cast<const TqxFieldValidationsDescriptor::ClassRefType*>(cls);
    if (ref == nullptr || !ref->InheritsFrom(TqxFieldsValidationsDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"ValidationsDescriptor", cls->ClassName());
    fsdValidations.reset();
    std::unique_ptr<TqxFieldValidationsDescriptor> created = ref->Create(this);
    fsdValidations.reset(static_cast<TqxFieldsValidationsDescriptor*>(created.release()));
    fsdCachedEngineClass = nullptr;
    return fsdValidations.get();
}

void TqxFieldsDescriptor::RemoveValidations() {
    CheckReadOnly();
    fsdValidations.reset();
    fsdCachedEngineClass = nullptr;
}

TqxFieldsValidationsDescriptor* TqxFieldsDescriptor::EnsureValidations() {
    return fsdValidations ? fsdValidations.get() : AddValidations();
}

// ---- Notifications ------------------------------------------------------------------

void TqxFieldsDescriptor::fsdAddFieldChangeNotify(TqxDictionaryItem* aItem) {
    fsdFieldChangeNotifies.Add(aItem);
}

void TqxFieldsDescriptor::fsdRemoveFieldChangeNotify(TqxDictionaryItem* aItem) {
    fsdFieldChangeNotifies.Remove(aItem);
}

void TqxFieldsDescriptor::fsdFieldChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) {
    fsdFieldChangeNotifies.Notify(&TqxDictionaryItem::diFieldNumberChanged, aBefore, aOld, aNew);
}

// ---- Reading the list -------------------------------------------------------------

int32_t TqxFieldsDescriptor::GetFieldFromName(std::u16string_view aName) const {
    std::u16string lower(aName);
    qxLowerCase(lower);
    return GetFieldFromNameFast(lower);
}

int32_t TqxFieldsDescriptor::GetFieldFromNameFast(std::u16string_view aLowerName) const {
    if (diCacheActive) {
        // An empty list has no buckets: nothing to find, and nothing to
        // divide by.
        if (fsdFieldHashList.empty())
            return -1;
        const size_t bucket = qxElfHashText(aLowerName) % fsdFieldHashList.size();
        for (const TqxFieldDescriptor* f = fsdFieldHashList[bucket]; f; f = f->fdSameHashNext)
            if (f->fdNameLowerCase == aLowerName)
                return f->fdNumber;
        return -1;
    }
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Field(i)->fdNameLowerCase == aLowerName)
            return i;
    return -1;
}

void TqxFieldsDescriptor::GetFields(TStringList& aStrings) const {
    aStrings.Clear();
    for (const auto& field : FieldDescriptor)
        aStrings.AddObject(field->fdName, field.get());
}

bool TqxFieldsDescriptor::HasAutoIncField(int32_t& aNumber) const {
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Field(i)->fdType == qxtAutoInc) {
            aNumber = i;
            return true;
        }
    aNumber = -1;
    return false;
}

bool TqxFieldsDescriptor::HasRecRevField(int32_t& aNumber) const {
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Field(i)->fdType == qxtRecRev) {
            aNumber = i;
            return true;
        }
    aNumber = -1;
    return false;
}

bool TqxFieldsDescriptor::HasBlobFields(std::vector<int32_t>* aList) const {
    if (aList)
        aList->clear();
    bool found = false;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (qxIsBlobFieldType(Field(i)->fdType)) {
            found = true;
            if (!aList)
                break;
            aList->push_back(i);
        }
    return found;
}

bool TqxFieldsDescriptor::HasSameFields(const TqxFieldsDescriptor& aSource,
                                        std::vector<int32_t>* aList) const {
    if (aList)
        aList->clear();
    if (aSource.FieldCount() != FieldCount())
        return false;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        const TqxFieldDescriptor* mine = Field(i);
        const TqxFieldDescriptor* theirs = aSource.Field(i);
        if (mine->fdLength != theirs->fdLength ||
            !qxFieldTypesCompatible(mine->fdType, theirs->fdType))
            return false;
        if (aList && qxIsBlobFieldType(mine->fdType))
            aList->push_back(i);
    }
    return true;
}

// ---- Record access --------------------------------------------------------------

void TqxFieldsDescriptor::InitRecord(uint8_t* aRecord) const {
    if (aRecord == nullptr || FieldDescriptor.empty())
        return;
    std::memset(aRecord, 0, size_t(GetRecordLength()));
    // Up to 32 fields the 255 bytes lie in the bitmap's first word: it is
    // stored whole (a record is made new for every row a query writes).
    const int32_t nullBytes = (FieldCount() + 7) / 8;
    if (nullBytes <= 4)
        qxPutLE32(aRecord + fsdLogRecLenAlign,
                  nullBytes == 4 ? 0xFFFFFFFFu : (1u << (8 * nullBytes)) - 1);
    else
        std::memset(aRecord + fsdLogRecLenAlign, 0xFF, size_t(nullBytes));
}

bool TqxFieldsDescriptor::IsRecordFieldNull(int32_t aField, const uint8_t* aRecord) const {
    CheckFieldNumber(aField);
    return aRecord == nullptr || IsRecordFieldNullFast(aField, aRecord);
}

void TqxFieldsDescriptor::GetRecordField(int32_t aField, const uint8_t* aRecord, bool& aIsNull,
                                         uint8_t* aValue) const {
    aIsNull = IsRecordFieldNull(aField, aRecord);
    if (!aIsNull && aValue != nullptr) {
        const TqxFieldDescriptor* field = Field(aField);
        std::memcpy(aValue, aRecord + field->fdOffset, size_t(field->fdLength));
    }
}

void TqxFieldsDescriptor::SetRecordField(int32_t aField, uint8_t* aRecord,
                                         const uint8_t* aValue) const {
    CheckFieldNumber(aField);
    const TqxFieldDescriptor* field = Field(aField);
    uint8_t* bytes = aRecord + field->fdOffset;
    if (aValue != nullptr) {
        clearBit(aRecord + fsdLogRecLenAlign, aField);
        std::memmove(bytes, aValue, size_t(field->fdLength));
    } else {
        setBit(aRecord + fsdLogRecLenAlign, aField);
        std::memset(bytes, 0, size_t(field->fdLength));
    }
}

void TqxFieldsDescriptor::SetRecordFieldNull(int32_t aField, uint8_t* aRecord, bool aIsNull) const {
    CheckFieldNumber(aField);
    if (aIsNull) {
        const TqxFieldDescriptor* field = Field(aField);
        setBit(aRecord + fsdLogRecLenAlign, aField);
        std::memset(aRecord + field->fdOffset, 0, size_t(field->fdLength));
    } else {
        clearBit(aRecord + fsdLogRecLenAlign, aField);
    }
}

bool TqxFieldsDescriptor::GetRecordFieldForFilter(int32_t aField, const uint8_t* aRecord,
                                                  TqxFieldType& aType, int32_t& aSize,
                                                  const uint8_t*& aData) const {
    aData = nullptr;
    if (aField < 0 || aField >= FieldCount())
        return false;
    const TqxFieldDescriptor* field = Field(aField);
    aType = field->fdType;
    aSize = field->fdLength;
    if (aRecord == nullptr || IsRecordFieldNullFast(aField, aRecord))
        return false;
    aData = aRecord + field->fdOffset;
    return true;
}

const uint8_t* TqxFieldsDescriptor::GetRecordFieldForFilter_2(int32_t aField,
                                                              const uint8_t* aRecord) const {
    if (aRecord == nullptr || IsRecordFieldNullFast(aField, aRecord))
        return nullptr;
    return aRecord + Field(aField)->fdOffset;
}

bool TqxFieldsDescriptor::GetFieldForFilter(int32_t aField, std::u16string_view,
                                            const uint8_t* aRecord, TqxFieldType& aType,
                                            int32_t& aSize, bool& aIsNull, const uint8_t*& aData,
                                            uint16_t& aCodePage) {
    aData = nullptr;
    if (aField < 0 || aField >= FieldCount())
        return false;
    TqxFieldDescriptor* field = Field(aField);
    aType = field->fdType;
    aSize = field->fdUnits;
    aCodePage = field->UsedStorageCodePage();
    aIsNull = aRecord == nullptr || IsRecordFieldNullFast(aField, aRecord);
    if (aIsNull)
        return true;
    aData = aRecord + field->fdOffset;
    if (field->fdType == qxtShortString) {
        // The stored length byte never reaches beyond the field.
        aSize = std::min<int32_t>(aData[0], std::max(field->fdLength - 1, 0));
        ++aData;
    }
    return true;
}

IqxFieldDescriptor* TqxFieldsDescriptor::GetFieldDescriptor(int32_t aField) {
    CheckFieldNumber(aField);
    return Field(aField);
}

TqxVariant TqxFieldsDescriptor::fsdGetFieldByIndexAsVariant(const uint8_t* aRecord,
                                                            int32_t aField) {
    if (IsRecordFieldNull(aField, aRecord))
        return TqxVariant::Null();
    TqxFieldDescriptor* field = Field(aField);
    return field->fdGetBufferAsVariant(aRecord + field->fdOffset);
}

void TqxFieldsDescriptor::fsdGetFieldByIndexIntoVariant(const uint8_t* aRecord, int32_t aField,
                                                        TqxVariant& aValue) {
    CheckFieldNumber(aField);
    GetFieldIntoVariant(aRecord, aField, *Field(aField), aValue);
}

void TqxFieldsDescriptor::GetFieldIntoVariant(const uint8_t* aRecord, int32_t aField,
                                              TqxFieldDescriptor& aDescriptor,
                                              TqxVariant& aValue) {
    // IsRecordFieldNull's test in line, and the numbers without a call: a
    // client reads every field of every row through here.
    if (aRecord == nullptr || IsRecordFieldNullFast(aField, aRecord)) {
        aValue.Set(TqxNull{});
        return;
    }
    const uint8_t* image = aRecord + aDescriptor.fdOffset;
    if (qxNumberFieldToVariant(aDescriptor.fdType, image, aValue))
        return;
    qxFieldBufferToVariant(aDescriptor.fdType, aDescriptor.UsedStorageCodePage(),
                           aDescriptor.fdUnits, aDescriptor.fdLength, image, aDescriptor.fdDecPl,
                           aValue);
}

TqxVariant TqxFieldsDescriptor::fsdGetFieldByNameAsVariant(const uint8_t* aRecord,
                                                           std::u16string_view aName) {
    return fsdGetFieldByIndexAsVariant(aRecord, GetFieldFromName(aName));
}

void TqxFieldsDescriptor::fsdSetFieldByIndexAsVariant(uint8_t* aRecord, int32_t aField,
                                                      const TqxVariant& aValue) {
    CheckFieldNumber(aField);
    if (aValue.IsEmpty() || aValue.IsNull()) {
        SetRecordFieldNull(aField, aRecord, true);
        return;
    }
    TqxFieldDescriptor* field = Field(aField);
    clearBit(aRecord + fsdLogRecLenAlign, aField);
    field->fdSetBufferAsVariant(aRecord + field->fdOffset, aValue);
}

void TqxFieldsDescriptor::fsdSetFieldByNameAsVariant(uint8_t* aRecord, std::u16string_view aName,
                                                     const TqxVariant& aValue) {
    fsdSetFieldByIndexAsVariant(aRecord, GetFieldFromName(aName), aValue);
}

// ---- Cache, checks, equality, stream ------------------------------------------------

void TqxFieldsDescriptor::diActivateCache() {
    if (diCacheActive)
        return;
    fsdCachedGetRecordLength = GetRecordLength();
    TqxDictionaryItem::diActivateCache();
    fsdFieldHashList.assign(FieldDescriptor.size(), nullptr);
    for (const auto& field : FieldDescriptor) {
        const size_t bucket = qxElfHashText(field->fdNameLowerCase) % fsdFieldHashList.size();
        field->fdSameHashNext = fsdFieldHashList[bucket];
        fsdFieldHashList[bucket] = field.get();
    }
}

void TqxFieldsDescriptor::diDeactivateCache() {
    if (!diCacheActive)
        return;
    fsdFieldHashList.clear();
    for (const auto& field : FieldDescriptor)
        field->fdSameHashNext = nullptr;
    TqxDictionaryItem::diDeactivateCache();
}

void TqxFieldsDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (FieldDescriptor.empty())
        throw EqxFieldsDescriptorException(qxeInvalidRecordStructure,
                                           u"FieldsDescriptor requires a minimum of one field");
    int64_t offset = 0;
    bool autoInc = false, recRev = false;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TqxFieldDescriptor* field = Field(i);
        if (field->fdOffset != offset)
            throw EqxFieldsDescriptorException(
                qxeInvalidRecordStructure,
                "fdOffset is wrong for field %d (%s). Expected %lld found %d.", i, field->fdName,
                (long long)offset, field->fdOffset);
        for (int32_t j = 0; j < i; ++j)
            if (qxSameNameIC(Field(j)->fdNameLowerCase, field->fdNameLowerCase))
                throw EqxFieldsDescriptorException(qxeNameNotUnique, "Duplicated field name: %s",
                                                   field->fdName);
        field->fdNumber = i;
        field->CheckValid(aForBuild);
        if (field->fdType == qxtAutoInc) {
            if (autoInc)
                throw EqxFieldsDescriptorException(qxeDuplicatedAutoInc);
            autoInc = true;
        } else if (field->fdType == qxtRecRev) {
            if (recRev)
                throw EqxFieldsDescriptorException(qxeDuplicatedRecRev, u"Duplicated RecRev field");
            recRev = true;
        }
        offset += field->fdLength;
    }
    if (fsdValidations)
        fsdValidations->CheckValid(aForBuild);
}

bool TqxFieldsDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFieldsDescriptor*>(&aOther);
    if (other == nullptr || other->FieldCount() != FieldCount() ||
        fsdLogRecLen != other->fsdLogRecLen || fsdLogRecLenAlign != other->fsdLogRecLenAlign)
        return false;
    if (!fsdValidations || !other->fsdValidations) {
        if (fsdValidations || other->fsdValidations)
            return false;
    } else if (!fsdValidations->IsEqual(*other->fsdValidations)) {
        return false;
    }
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (!Field(i)->IsEqual(*other->Field(i)))
            return false;
    return true;
}

void TqxFieldsDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxFieldsDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(2);
    aWriter.WriteInteger(FieldCount());
    for (const auto& field : FieldDescriptor) {
        aWriter.WriteString(field->ClassName());
        aWriter.WriteString(field->fdName);
        aWriter.WriteString(field->fdDesc);
        aWriter.WriteString(qxFieldTypeIdent(field->fdType));
        aWriter.WriteInteger(field->fdUnits);
        aWriter.WriteInteger(field->fdDecPl);
        aWriter.WriteBoolean(field->fdRequired);
        field->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteInteger(fsdLogRecLen);
    aWriter.WriteInteger(fsdLogRecLenAlign);
    aWriter.WriteBoolean(fsdValidations != nullptr);
    if (fsdValidations) {
        aWriter.WriteString(fsdValidations->ClassName());
        fsdValidations->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxFieldsDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    const int32_t version = aReader.ReadInteger();
    if (version != 1 && version != 2)
        qxRaiseIncompatibleStream();
    Clear(false);
    const int32_t count = aReader.ReadInteger();
    if (count < 0)
        qxRaiseIncompatibleStream();
    // Fields are made one by one as their entries are read, never from the
    // count alone: a count the stream does not back fails at the first
    // missing entry.
    for (int32_t i = 0; i < count; ++i)
        LoadFieldEntry(aReader);
    const int32_t logRecLen = aReader.ReadInteger();
    const int32_t logRecLenAlign = aReader.ReadInteger();
    fsdSetLoadedLengths(logRecLen, logRecLenAlign);
    if (version == 2 && aReader.ReadBoolean()) {
        const std::u16string name = aReader.ReadString();
        const auto* cls =
            TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxFieldValidationsDescriptor>(name);
        if (cls == nullptr || !cls->InheritsFrom(TqxFieldsValidationsDescriptor::StaticClass()))
            qxRaiseClassNotSupported(u"ValidationsDescriptor", name);
        AddValidations(cls)->LoadFromReader(aReader);
    }
}

TqxFieldDescriptor* TqxFieldsDescriptor::LoadFieldEntry(TqxReader& aReader) {
    const int32_t i = FieldCount();
    const std::u16string className = aReader.ReadString();
    const auto* cls =
        TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxFieldDescriptor>(className);
    if (cls == nullptr)
        qxRaiseClassNotSupported(u"FieldDescriptor", className);
    const std::u16string name = aReader.ReadString();
    const std::u16string desc = aReader.ReadString();
    TqxFieldType type;
    if (!typeFromIdent(aReader.ReadString(), type))
        qxRaiseIncompatibleStream();
    const int32_t units = aReader.ReadInteger();
    const int32_t decimals = aReader.ReadInteger();
    const bool required = aReader.ReadBoolean();
    const int32_t offset = fsdLogRecLen;
    TqxFieldDescriptor* field = CreateField(name, desc, type, units, decimals, required, cls);
    const int32_t length = field->fdLength;
    field->LoadFromReader(aReader);
    // The stored place must be the one the figures give: every record
    // access trusts offsets and lengths.
    if (field->fdLength != length)
        throw EqxFieldsDescriptorException(
            qxeInvalidRecordStructure, "fdLength is wrong for field %d (%s). Expected %d found %d.",
            i, field->fdName, length, field->fdLength);
    if (field->fdOffset != offset)
        throw EqxFieldsDescriptorException(
            qxeInvalidRecordStructure, "fdOffset is wrong for field %d (%s). Expected %d found %d.",
            i, field->fdName, offset, field->fdOffset);
    return field;
}

void TqxFieldsDescriptor::fsdSetLoadedLengths(int32_t aLogRecLen, int32_t aLogRecLenAlign) {
    int64_t sum = 0;
    for (const auto& field : FieldDescriptor)
        sum += field->fdLength;
    if (aLogRecLen != sum)
        throw EqxFieldsDescriptorException(qxeInvalidRecordStructure,
                                           "fsdLogRecLen is wrong. Expected %lld found %d.",
                                           (long long)sum, aLogRecLen);
    const int64_t align = VersionOneLayout() ? sum : roundUp4(sum);
    if (aLogRecLenAlign != align)
        throw EqxFieldsDescriptorException(qxeInvalidRecordStructure,
                                           "fsdLogRecLenAlign is wrong. Expected %lld found %d.",
                                           (long long)align, aLogRecLenAlign);
    fsdLogRecLen = aLogRecLen;
    fsdLogRecLenAlign = aLogRecLenAlign;
}

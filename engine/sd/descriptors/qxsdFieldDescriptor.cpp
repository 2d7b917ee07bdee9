/*
 * Holds one column of a record layout: its name, its figures, and the default value and
 * validations it owns. SetupField turns type, units and decimals into normalised figures and a
 * byte length; the constructor and UpdateSetup run it on the members, and CheckValid runs it on
 * copies to find figures that have drifted. Setters only store what they are given after a
 * read-only check, so a caller who changes type, units or decimals must run the setup again before
 * CheckValid. Saving and loading follow the same order, and loading creates the owned descriptors
 * from registered class names.
 */
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdValidation.h"

namespace {

// A length that does not fit 32 bits is saturated, so that no figure ever
// wraps; the fields descriptor refuses records that long.
int32_t saturate(int64_t length) {
    return int32_t(std::clamp<int64_t>(length, INT32_MIN, INT32_MAX));
}

// A figure outside 1..max becomes max, not the nearest bound: with max 3, the values -1, 0 and 4
// all give 3. Zero thus works as a request for the full width.
void clampUnits(int32_t& units, int32_t max) {
    if (units < 1 || units > max)
        units = max;
}

// Decimals are settled first because both unit limits depend on them: 0 units with 9 decimals
// become 4 decimals, then 4 + 16 = 20 units.
void setupCurrency(int32_t& units, int32_t& decimals) {
    if (decimals < 0 || decimals > 4)
        decimals = 4;
    if (units < 1 || units > decimals + 16)
        units = decimals + 16;
    // Units within the limit may still leave no digit ahead of the decimals: 3 units with 4
    // decimals are raised to 5.
    if (units <= decimals)
        units = decimals + 1;
}

std::u16string typeNameWithoutPrefix(TqxFieldType type) {
    return std::u16string(qxFieldTypeIdent(type).substr(3));
}

} // namespace

bool qxIsStringFieldType(TqxFieldType aType) {
    return aType == qxtShortString || aType == qxtNullString || aType == qxtWideString;
}

bool qxFieldTypesCompatible(TqxFieldType a, TqxFieldType b) {
    if (a == b)
        return true;
    auto group = [](TqxFieldType t) {
        switch (t) {
        case qxtWord32:
        case qxtAutoInc:
        case qxtRecRev:
            return 1;
        case qxtCurrency:
        case qxtBCD:
        case qxtFmtBCD:
            return 2;
        case qxtDateTime:
        case qxtInterval:
            return 3;
        case qxtBlob:
        case qxtBlobMemo:
        case qxtBlobGraphic:
        case qxtBlobWideMemo:
            return 4;
        default:
            return 0;
        }
    };
    // Group 0 must be excluded, or unrelated ungrouped types such as qxtGuid and qxtBoolean would
    // count as compatible.
    return group(a) != 0 && group(a) == group(b);
}

// ---- TqxFieldDescriptor ------------------------------------------------------------------

TqxFieldDescriptor::TqxFieldDescriptor(TqxPersistent* aParent, std::u16string_view aName,
                                       std::u16string_view aDesc, TqxFieldType aType,
                                       int32_t aUnits, int32_t aDecimals, bool aRequired)
    : TqxLocalizedDictionaryItem(aParent), fdDesc(aDesc), fdType(aType), fdUnits(aUnits),
      fdDecPl(aDecimals), fdRequired(aRequired) {
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidFieldName, false, true))
        throw EqxFieldDescriptorException(code);
    SetName(aName);
    SetupField(fdType, fdUnits, fdDecPl, fdRequired, fdLength);
}

// Defined here because the header only forward-declares the two owned classes, and unique_ptr
// needs the complete type to delete them. Both go before the base part of the field is torn down.
TqxFieldDescriptor::~TqxFieldDescriptor() {
    fdValidations.reset();
    fdDefaultValue.reset();
}

// Static and working on references, so that CheckValid can run it on copies. The incoming length
// is not read, and a type without a case leaves the arguments as they came.
void TqxFieldDescriptor::SetupField(TqxFieldType aType, int32_t& aUnits, int32_t& aDecimals,
                                    bool& aRequired, int32_t& aLength) {
    auto fixed = [&](int32_t length, int32_t units) {
        aLength = length;
        aUnits = units;
        aDecimals = 0;
    };
    switch (aType) {
    case qxtBoolean:
        fixed(1, 0);
        break;
    case qxtChar:
        fixed(1, 1);
        break;
    case qxtWideChar:
        fixed(2, 1);
        break;
    case qxtByte:
    case qxtInt8:
        clampUnits(aUnits, 3);
        fixed(1, aUnits);
        break;
    case qxtWord16:
    case qxtInt16:
        clampUnits(aUnits, 5);
        fixed(2, aUnits);
        break;
    case qxtWord32:
    case qxtInt32:
        clampUnits(aUnits, 10);
        fixed(4, aUnits);
        break;
    case qxtInt64:
        clampUnits(aUnits, 20);
        fixed(8, aUnits);
        break;
    case qxtAutoInc:
    case qxtRecRev:
        // Units and the required flag are imposed whatever the caller asked for. After
        // SetRequired(true) on such a field, CheckValid raises unless the setup is run again.
        fixed(4, 10);
        aRequired = false;
        break;
    case qxtSingle:
        // The three floating-point types keep units and decimals exactly as given.
        aLength = 4;
        break;
    case qxtDouble:
        aLength = 8;
        break;
    case qxtExtended:
        aLength = 10;
        break;
    case qxtCurrency:
    case qxtBCD:
        setupCurrency(aUnits, aDecimals);
        aLength = 8;
        break;
    case qxtDate:
    case qxtTime:
        fixed(4, 0);
        break;
    case qxtDateTime:
    case qxtInterval:
    case qxtBlob:
    case qxtBlobMemo:
    case qxtBlobGraphic:
    case qxtBlobWideMemo:
        fixed(8, 0);
        break;
    case qxtGuid:
        fixed(16, 0);
        break;
    case qxtByteArray:
        aDecimals = 0;
        aLength = aUnits;
        break;
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        // Only short strings have a ceiling: 300 units become 255, which makes 256 bytes.
        if (aType == qxtShortString && aUnits >= 256)
            aUnits = 255;
        // Positive decimals mark a fixed-width field of the full units.
        aDecimals = aDecimals > 0 ? aUnits : 0;
        // One character more than the units is reserved, two bytes wide for wide strings: 20 units
        // take (20 + 1) * 2 = 42 bytes. The sum runs in 64 bits because INT32_MAX units would
        // overflow before saturate sees them.
        aLength = aType == qxtWideString ? saturate((int64_t(aUnits) + 1) * 2)
                                         : saturate(int64_t(aUnits) + 1);
        break;
    case qxtFmtBCD:
        // Decimals stop at 63 so that at least one of the 64 digits stands ahead of them: 100
        // units with 70 decimals become 64 and 63, and 2 with 2 become 3 and 2.
        aDecimals = std::clamp(aDecimals, 0, 63);
        if (aUnits <= aDecimals)
            aUnits = aDecimals + 1;
        else if (aUnits > 64)
            aUnits = 64;
        aLength = qxFmtBcdFieldSize(aUnits);
        break;
    default:
        break;
    }
}

void TqxFieldDescriptor::UpdateSetup() {
    SetupField(fdType, fdUnits, fdDecPl, fdRequired, fdLength);
}

// Keeps the lower-case copy in step, so the name should be stored through here. Read-only state,
// name rule and uniqueness are left to the caller.
void TqxFieldDescriptor::SetName(std::u16string_view aName) {
    fdName = aName;
    fdNameLowerCase = fdName;
    qxLowerCase(fdNameLowerCase);
}

void TqxFieldDescriptor::SetDescription(std::u16string_view aDesc) {
    CheckReadOnly();
    fdDesc = aDesc;
}

// fdLength is stale until the setup is run: a qxtInt32 field turned into qxtGuid still reports 4
// bytes instead of 16, and CheckValid raises on it.
void TqxFieldDescriptor::SetType(TqxFieldType aType) {
    CheckReadOnly();
    fdType = aType;
}

void TqxFieldDescriptor::SetUnits(int32_t aUnits) {
    CheckReadOnly();
    fdUnits = aUnits;
}

void TqxFieldDescriptor::SetDecimals(int32_t aDecimals) {
    CheckReadOnly();
    fdDecPl = aDecimals;
}

void TqxFieldDescriptor::SetRequired(bool aValue) {
    CheckReadOnly();
    fdRequired = aValue;
}

void TqxFieldDescriptor::SetNoClientAccess(bool aValue) {
    CheckReadOnly();
    fdNoClientAccess = aValue;
}

void TqxFieldDescriptor::ChangeName(std::u16string_view aNewName) {
    CheckReadOnly();
    if (const uint32_t code = qxCheckIdentifier(aNewName, qxeInvalidFieldName, false, true))
        throw EqxFieldDescriptorException(code);
    // Uniqueness is checked only under a fields descriptor. The name is stored after both checks,
    // so a refused name leaves the old one in place.
    if (const auto* fields = FindParent<TqxFieldsDescriptor>())
        if (fields->GetFieldFromName(aNewName) >= 0)
            throw EqxFieldDescriptorException(qxeNameNotUnique, "Duplicated field name: %s",
                                              aNewName);
    SetName(aNewName);
}

TqxBaseDefaultValueDescriptor* TqxFieldDescriptor::AddDefaultValue(const TqxClass* aClass) {
    CheckReadOnly();
    const TqxClass* cls = aClass;
    if (cls == nullptr) {
        cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxBaseDefaultValueDescriptor>(
            qxDefaultDefaultValueClassName);
        if (cls == nullptr)
            qxRaiseClassNotSupported(u"DefaultValueDescriptor", qxDefaultDefaultValueClassName);
    }
    const auto* ref = dynamic_cast<const TqxBaseDefaultValueDescriptor::ClassRefType*>(cls);
    if (ref == nullptr || !ref->InheritsFrom(TqxBaseDefaultValueDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"DefaultValueDescriptor", cls->ClassName());
    // Tested before the reset below, so a refused call keeps the existing default value.
    if (qxIsBlobFieldType(fdType))
        throw EqxFieldDescriptorException(qxeInvalidFieldDescriptor,
                                          "\"%s\" is not supported for field type \"%s\"",
                                          cls->ClassName(), qxFieldTypeIdent(fdType));
    // The old default is destroyed before the new one is built: pointers from an earlier call
    // dangle from here on, and a throwing Create leaves the field without a default. The field
    // owns the object it returns.
    fdDefaultValue.reset();
    fdDefaultValue = ref->Create(this);
    return fdDefaultValue.get();
}

void TqxFieldDescriptor::RemoveDefaultValue() {
    CheckReadOnly();
    fdDefaultValue.reset();
}

TqxFieldValidationsDescriptor* TqxFieldDescriptor::AddValidations(const TqxClass* aClass) {
    CheckReadOnly();
    // Unlike the default value, the fallback here is the base class itself, without a registry
    // lookup.
    const TqxClass* cls = aClass ? aClass : &TqxFieldValidationsDescriptor::StaticClass();
    const auto* ref = dynamic_cast<const TqxFieldValidationsDescriptor::ClassRefType*>(cls);
    if (ref == nullptr || !ref->InheritsFrom(TqxFieldValidationsDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"ValidationsDescriptor", cls->ClassName());
    fdValidations.reset();
    fdValidations = ref->Create(this);
    return fdValidations.get();
}

void TqxFieldDescriptor::RemoveValidations() {
    CheckReadOnly();
    fdValidations.reset();
}

// The read-only check applies only when something must be created; existing validations are
// returned from a read-only field too.
TqxFieldValidationsDescriptor* TqxFieldDescriptor::EnsureValidations() {
    return fdValidations ? fdValidations.get() : AddValidations();
}

TqxVariant TqxFieldDescriptor::fdGetBufferAsVariant(const uint8_t* aFieldBuffer) {
    if (aFieldBuffer == nullptr)
        return TqxVariant::Null();
    return qxFieldBufferToVariant(fdType, UsedStorageCodePage(), fdUnits, fdLength, aFieldBuffer,
                                  fdDecPl);
}

void TqxFieldDescriptor::fdSetBufferAsVariant(uint8_t* aFieldBuffer, const TqxVariant& aValue) {
    // A negative length cast straight to size_t would become a huge count for memset.
    const size_t length = size_t(std::max(fdLength, 0));
    if (qxVarIsEmptyOrNull(aValue)) {
        std::memset(aFieldBuffer, 0, length);
        return;
    }
    try {
        qxVariantToFieldBuffer(fdType, UsedStorageCodePage(), fdLength, aFieldBuffer, aValue,
                               fdDecPl, fdUnits);
    } catch (...) {
        // The conversion may have written part of the value before it failed. Clearing the field
        // keeps such a fragment out of the record, and the original exception still reaches the
        // caller.
        std::memset(aFieldBuffer, 0, length);
        throw;
    }
}

std::u16string TqxFieldDescriptor::ToString() const {
    std::u16string text =
        u"[" + qxIntToStr(fdNumber) + u"] " + fdName + u" - " + typeNameWithoutPrefix(fdType);
    if (fdType == qxtFmtBCD)
        text += u"(" + qxIntToStr(fdUnits) + u"," + qxIntToStr(fdDecPl) + u")";
    else if (fdType == qxtByteArray || qxIsStringFieldType(fdType))
        text += u"(" + qxIntToStr(fdUnits) + u")";
    return text;
}

bool TqxFieldDescriptor::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                     TqxDictionaryItem*& aDescriptor,
                                                     TqxDictionaryItem* aFrom) {
    // True means the request is settled, even when the slot is empty and the descriptor handed
    // back is nullptr; the base class is then not asked.
    if (aClass.InheritsFrom(TqxBaseDefaultValueDescriptor::StaticClass())) {
        aDescriptor = fdDefaultValue.get();
        return true;
    }
    if (aClass.InheritsFrom(TqxFieldValidationsDescriptor::StaticClass())) {
        aDescriptor = fdValidations.get();
        return true;
    }
    return TqxLocalizedDictionaryItem::FindRelatedDescriptorOfType(aClass, aDescriptor, aFrom);
}

void TqxFieldDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // Only bodies 1 and 3 are written; the loader also accepts 2, which carries the locale but no
    // validations.
    const int32_t version = aClientVersion < qxVersionDictionaryTree ? 1 : 3;
    // Body 1 cannot carry a locale or validations. Raising before the first write keeps a partial
    // field out of the stream.
    if (version == 1 && (ldiLocaleDescriptor || fdValidations))
        throw EqxFieldDescriptorException(qxeIncompatibleVersion);
    TqxLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(version);
    aWriter.WriteInteger(fdOffset);
    aWriter.WriteInteger(fdLength);
    aWriter.WriteBoolean(fdDefaultValue != nullptr);
    if (fdDefaultValue) {
        aWriter.WriteString(fdDefaultValue->ClassName());
        fdDefaultValue->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteBoolean(fdNoClientAccess);
    if (version >= 2)
        ldiSaveLocaleToWriter(aWriter, aClientVersion);
    if (version == 3) {
        aWriter.WriteBoolean(fdValidations != nullptr);
        if (fdValidations) {
            aWriter.WriteString(fdValidations->ClassName());
            fdValidations->SaveToWriter(aWriter, aClientVersion);
        }
    }
}

// The type must be set beforehand, since AddDefaultValue refuses BLOB fields, and the field must
// be writable if an owned descriptor is added or removed.
void TqxFieldDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxLocalizedDictionaryItem::LoadFromReader(aReader);
    const int32_t version = aReader.ReadInteger();
    if (version < 1 || version > 3)
        qxRaiseIncompatibleStream();
    fdOffset = aReader.ReadInteger();
    fdLength = aReader.ReadInteger();
    if (aReader.ReadBoolean()) {
        const std::u16string name = aReader.ReadString();
        const auto* cls =
            TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxBaseDefaultValueDescriptor>(name);
        // This test must come before AddDefaultValue, which takes nullptr as a request for the
        // constant default and would then read the stored body with the wrong class.
        if (cls == nullptr)
            qxRaiseClassNotSupported(u"DefaultValueDescriptor", name);
        AddDefaultValue(cls)->LoadFromReader(aReader);
    } else if (fdDefaultValue) {
        // The stream decides: a default already on the field is dropped when the stream has none.
        RemoveDefaultValue();
    }
    fdNoClientAccess = aReader.ReadBoolean();
    if (version >= 2)
        ldiLoadLocaleFromReader(aReader);
    // The flag exists only in body 3, so the version test must come first, or an older body would
    // be read past its end.
    if (version == 3 && aReader.ReadBoolean()) {
        const std::u16string name = aReader.ReadString();
        const auto* cls =
            TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxFieldValidationsDescriptor>(name);
        if (cls == nullptr)
            qxRaiseClassNotSupported(u"ValidationsDescriptor", name);
        AddValidations(cls)->LoadFromReader(aReader);
    } else if (fdValidations) {
        RemoveValidations();
    }
}

void TqxFieldDescriptor::CheckValid(bool aForBuild) {
    TqxLocalizedDictionaryItem::CheckValid(aForBuild);
    if (const uint32_t code = qxCheckIdentifier(fdName, qxeInvalidFieldName, false, true))
        throw EqxFieldDescriptorException(code);
    TqxFieldType type = fdType;
    int32_t units = fdUnits, decimals = fdDecPl, length = fdLength;
    bool required = fdRequired;
    // Works on copies, so a bad figure is reported and not silently corrected: a qxtInt16 field
    // with 7 units gives 5 here and raises with expected 5, found 7.
    SetupField(type, units, decimals, required, length);
    auto wrong = [this](const char* what, int64_t expected, int64_t found) {
        throw EqxFieldDescriptorException(
            qxeInvalidRecordStructure, "%s is wrong for field %d (%s). Expected %lld found %lld.",
            what, fdNumber, fdName, (long long)expected, (long long)found);
    };
    if (units != fdUnits)
        wrong("fdUnits", units, fdUnits);
    if (decimals != fdDecPl)
        wrong("fdDecPl", decimals, fdDecPl);
    if (required != fdRequired)
        throw EqxFieldDescriptorException(
            qxeInvalidRecordStructure,
            "fdRequired is wrong for field %d (%s). Expected %s found %s.", fdNumber, fdName,
            required ? "True" : "False", fdRequired ? "True" : "False");
    if (length != fdLength)
        wrong("fdLength", length, fdLength);
    if (fdDefaultValue)
        fdDefaultValue->CheckValid(aForBuild);
    if (fdValidations)
        fdValidations->CheckValid(aForBuild);
    switch (fdType) {
    case qxtAutoInc:
        // Checking may change the enclosing table through this call and the BLOB one below. A
        // field outside a table skips both.
        if (auto* table = FindParent<TqxBaseTableDescriptor>())
            table->EnsureAutoIncDescriptor();
        break;
    case qxtInterval:
        // SetupField gives this type 8 bytes, so such a field can be built and is turned away only
        // here.
        throw EqxFieldDescriptorException(qxeInvalidFieldDescriptor,
                                          u"Interval is not supported as a field type");
    case qxtBlob:
    case qxtBlobMemo:
    case qxtBlobGraphic:
    case qxtBlobWideMemo:
        if (auto* table = FindParent<TqxBaseTableDescriptor>())
            table->EnsureBlobDescriptor();
        break;
    case qxtByteArray:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        // SetupField lets 0 units through, giving a short string a length of 1, so the minimum is
        // enforced here.
        if (fdUnits < 1)
            throw EqxFieldDescriptorException(qxeInvalidFieldDescriptor, u"Units must be > 0");
        break;
    default:
        break;
    }
}

// Types need only be compatible, but the figures must match exactly. A qxtWord32 field with 10
// units that is not required can therefore equal a qxtAutoInc field at the same offset.
bool TqxFieldDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxLocalizedDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFieldDescriptor*>(&aOther);
    if (other == nullptr || fdName != other->fdName || fdDesc != other->fdDesc ||
        !qxFieldTypesCompatible(fdType, other->fdType) || fdUnits != other->fdUnits ||
        fdDecPl != other->fdDecPl || fdOffset != other->fdOffset || fdLength != other->fdLength ||
        fdRequired != other->fdRequired)
        return false;
    // Two empty slots are equal, one empty slot is a difference, and two filled slots are compared
    // by their own IsEqual.
    auto same = [](const TqxDictionaryItem* a, const TqxDictionaryItem* b) {
        return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && a->IsEqual(*b));
    };
    return same(fdDefaultValue.get(), other->fdDefaultValue.get()) &&
           same(fdValidations.get(), other->fdValidations.get()) &&
           fdNoClientAccess == other->fdNoClientAccess;
}

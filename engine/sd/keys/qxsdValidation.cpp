/*
 * Holds the named validation rules of a field or a record as objects that can be edited, compared,
 * checked, saved and loaded; applying a rule to data is not done here. A list owns its entries and
 * decides through a virtual class reference which kinds it accepts. Entries keep no copy of the
 * field's type or length but look the owning field up when needed, so an entry must be attached to
 * its field before a bound is converted or loaded. Saving and loading call the base class, then
 * handle an Integer 1 and the class's own data, so both sides must change together.
 */
#include "engine/sd/keys/qxsdValidation.h"

#include <algorithm>
#include <mutex>

#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdItemLists.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"

namespace {

// Names beginning with "$" are allowed: the SQL engine names the CHECK
// constraints it numbers itself "$SQL$DEFAULTCHECK<n>".
std::u16string_view checkedValidationName(std::u16string_view aName) {
    // A code of zero means the name passed. The constructor calls this on the left of a comma
    // inside its base initialiser, so a bad name throws before the base class or a member is
    // constructed.
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidName, false, true))
        throw EqxBaseFieldValidationDescriptorException(code);
    return aName;
}

[[noreturn]] void duplicatedName(std::u16string_view aName) {
    throw EqxFieldValidationsDescriptorException(
        qxeNameNotUnique, "Duplicated validation descriptor name: %s", aName);
}

// The field that owns the validation; none raises 8712.
TqxFieldDescriptor* relatedField(TqxDictionaryItem& aItem) {
    // The static_cast does no checking of its own; it relies on the lookup having been asked for
    // exactly the class that is cast to.
    auto* field = static_cast<TqxFieldDescriptor*>(
        aItem.GetRelatedDescriptorOfType(TqxFieldDescriptor::StaticClass()));
    // Callers use the result without a null test, so this throw has to stay ahead of the return.
    if (field == nullptr)
        throw EqxDictionaryItemException(qxeObjectNotFound,
                                         "No related Descriptor of type %s could be found",
                                         TqxFieldDescriptor::StaticClass().ClassName());
    return field;
}

// The owning field must exist and be of a type the validation serves.
template <class E>
void checkOwningField(TqxBaseFieldValidationDescriptor& aValidation) {
    // E only selects the exception class, so each kind of validation reports under its own type.
    // The refused types come from a virtual method, so a derived validation can widen or narrow
    // them without touching this check.
    const TqxFieldDescriptor* field = relatedField(aValidation);
    if (aValidation.bvdUnsupportedFieldTypes().Contains(field->Type()))
        throw E(qxeInvalidFieldDescriptor, "\"%s\" is not supported for field type \"%s\"",
                aValidation.ClassName(), qxFieldTypeIdent(field->Type()));
}

// Frees the present key field and makes one of the class describing the
// field that owns aOwner; a refused class leaves the present one.
TqxKeyFieldDescriptor* replaceKeyField(TqxDictionaryItem* aOwner,
                                       std::unique_ptr<TqxKeyFieldDescriptor>& aKeyField,
                                       const TqxClass* aClass) {
    aOwner->CheckReadOnly();
    // The class is resolved before the old key field is freed; swapping these steps would lose the
    // old one when the class is refused.
    const auto& cls = qxCreatableClass<TqxKeyFieldDescriptor>(aClass, u"KeyFieldDescriptor");
    // From here the old key field is gone, so if Create throws, the owner is left with none.
    aKeyField.reset();
    aKeyField = cls.Create(aOwner, qxEnclosingFieldNumber);
    // The owner keeps the key field; the returned pointer is valid only until it is replaced,
    // removed or loaded again.
    return aKeyField.get();
}

bool sameKeyFields(const TqxKeyFieldDescriptor* aA, const TqxKeyFieldDescriptor* aB) {
    // Two missing key fields count as equal, and a missing one never equals a present one. This
    // also keeps the dereference below away from null.
    if (aA == nullptr || aB == nullptr)
        return aA == aB;
    return aA->IsEqual(*aB);
}

void saveKeyField(TqxWriter& aWriter, const TqxKeyFieldDescriptor* aKeyField,
                  int32_t aClientVersion) {
    aWriter.WriteBoolean(aKeyField != nullptr);
    if (aKeyField == nullptr)
        return;
    // The class name goes ahead of the body because loadKeyField must create the right class
    // before that object can read its own data.
    aWriter.WriteString(aKeyField->ClassName());
    aKeyField->SaveToWriter(aWriter, aClientVersion);
}

void loadKeyField(TqxReader& aReader, TqxDictionaryItem* aOwner,
                  std::unique_ptr<TqxKeyFieldDescriptor>& aKeyField) {
    // Dropped before the flag is read, so a stream without a key field also removes one set
    // earlier.
    aKeyField.reset();
    if (!aReader.ReadBoolean())
        return;
    const std::u16string className = aReader.ReadString();
    const auto* cls =
        TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxKeyFieldDescriptor>(className);
    // An abstract class is refused along with an unknown one, since neither can be created to read
    // the body that follows.
    if (cls == nullptr || cls->IsAbstract())
        qxRaiseClassNotSupported(u"KeyFieldDescriptor", className);
    aKeyField = cls->Create(aOwner, qxEnclosingFieldNumber);
    aKeyField->LoadFromReader(aReader);
}

} // namespace

// ---- TqxBaseFieldValidationDescriptor -------------------------------------------------

TqxBaseFieldValidationDescriptor::TqxBaseFieldValidationDescriptor(TqxPersistent* aParent,
                                                                   std::u16string_view aName)
    : TqxDictionaryItem((checkedValidationName(aName), aParent)), bvdName(aName) {}

void TqxBaseFieldValidationDescriptor::SetApplyAt(TqxApplyAtSet aValue) {
    CheckReadOnly();
    bvdApplyAt = aValue;
}

TqxFieldTypes TqxBaseFieldValidationDescriptor::bvdUnsupportedFieldTypes() const {
    return {qxtBlob, qxtBlobMemo, qxtBlobGraphic, qxtBlobWideMemo};
}

void TqxBaseFieldValidationDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    // The constructor has applied the same rule, but bvdName is protected, so a derived class can
    // change it afterwards.
    checkedValidationName(bvdName);
}

bool TqxBaseFieldValidationDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseFieldValidationDescriptor*>(&aOther);
    // Compares through the virtual GetApplyAt, not the stored set. Two SQL checks holding
    // {aaServer, aaClient} and {aaServer} are therefore equal here, as both report {aaServer}.
    return other != nullptr && GetApplyAt() == other->GetApplyAt();
}

void TqxBaseFieldValidationDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                    int32_t aClientVersion) const {
    // Tested before the first write, so a refused client version leaves nothing of this item in
    // the stream.
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxBaseFieldValidationDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The set travels as two flags, server first: {aaClient} is written as false, true.
    // LoadFromReader reads them in the same order.
    aWriter.WriteBoolean(GetApplyAt().Contains(aaServer));
    aWriter.WriteBoolean(GetApplyAt().Contains(aaClient));
}

void TqxBaseFieldValidationDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    TqxApplyAtSet at;
    if (aReader.ReadBoolean())
        at.Include(aaServer);
    if (aReader.ReadBoolean())
        at.Include(aaClient);
    // Stored directly, not through SetApplyAt, so loading makes no read-only check here. It also
    // bypasses the server-only mask of the SQL check, which is why that class masks in GetApplyAt
    // as well. Assigning after both reads keeps the old set if a read throws.
    bvdApplyAt = at;
}

// ---- TqxMinMaxValidationDescriptor ----------------------------------------------------

TqxMinMaxValidationDescriptor::TqxMinMaxValidationDescriptor(TqxPersistent* aParent,
                                                             std::u16string_view aName)
    : TqxBaseFieldValidationDescriptor(aParent, aName) {}

// The header only forward-declares the key field class, and unique_ptr needs the complete type to
// delete it, so this destructor cannot move inline into the header.
TqxMinMaxValidationDescriptor::~TqxMinMaxValidationDescriptor() {
    mmvdKeyField.reset();
}

TqxVariant TqxMinMaxValidationDescriptor::BoundAsVariant(const std::vector<uint8_t>& aBound) {
    // Answered before the field lookup, so an empty bound reads as Null even when no owning field
    // can be found.
    if (aBound.empty())
        return TqxVariant::Null();
    TqxFieldDescriptor* field = relatedField(*this);
    // A negative length is raised to 0 first; converted straight to size_t it would become a huge
    // size.
    const size_t length = size_t(std::max(field->Length(), 0));
    if (aBound.size() == length)
        return field->fdGetBufferAsVariant(aBound.data());
    // A bound made before the field changed is read within its own bytes.
    std::vector<uint8_t> value(length, 0);
    // A 4-byte bound read for a field now 10 bytes long gives its 4 bytes and 6 zeros; a 10-byte
    // bound for a 4-byte field gives its first 4 bytes. The stored bound itself stays as it was.
    std::copy_n(aBound.begin(), std::min(aBound.size(), length), value.begin());
    return field->fdGetBufferAsVariant(value.data());
}

void TqxMinMaxValidationDescriptor::SetBoundAsVariant(std::vector<uint8_t>& aBound,
                                                      const TqxVariant& aValue) {
    aBound.clear();
    if (qxVarIsEmptyOrNull(aValue))
        return;
    TqxFieldDescriptor* field = relatedField(*this);
    // Conversion works on a local buffer that is moved into place only on success, so a throw
    // cannot leave a half-written bound. The zero fill gives a fixed value to bytes the conversion
    // does not write, which matters because IsEqual compares the raw bytes.
    std::vector<uint8_t> bound(size_t(std::max(field->Length(), 0)), 0);
    field->fdSetBufferAsVariant(bound.data(), aValue);
    aBound = std::move(bound);
}

TqxVariant TqxMinMaxValidationDescriptor::MinAsVariant() {
    return BoundAsVariant(mmvdMin);
}

TqxVariant TqxMinMaxValidationDescriptor::MaxAsVariant() {
    return BoundAsVariant(mmvdMax);
}

void TqxMinMaxValidationDescriptor::SetMinAsVariant(const TqxVariant& aValue) {
    SetBoundAsVariant(mmvdMin, aValue);
}

void TqxMinMaxValidationDescriptor::SetMaxAsVariant(const TqxVariant& aValue) {
    SetBoundAsVariant(mmvdMax, aValue);
}

TqxKeyFieldDescriptor* TqxMinMaxValidationDescriptor::AddKeyField(const TqxClass* aClass) {
    return replaceKeyField(this, mmvdKeyField, aClass);
}

void TqxMinMaxValidationDescriptor::RemoveKeyField() {
    CheckReadOnly();
    mmvdKeyField.reset();
}

void TqxMinMaxValidationDescriptor::CheckValid(bool aForBuild) {
    TqxBaseFieldValidationDescriptor::CheckValid(aForBuild);
    checkOwningField<EqxMinMaxValidationDescriptorException>(*this);
    // Validation can change the descriptor: a missing key field is created here, through
    // AddKeyField and its read-only check. Afterwards the descriptor differs from an equal one not
    // yet checked, and its saved key field flag turns from false to true.
    if (!mmvdKeyField)
        AddKeyField(nullptr);
    mmvdKeyField->CheckValid(aForBuild);
}

bool TqxMinMaxValidationDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseFieldValidationDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxMinMaxValidationDescriptor*>(&aOther);
    // Bounds are compared byte by byte, not by the key field's order, so values which that order
    // treats as the same still differ if their bytes do.
    return other != nullptr && mmvdMin == other->mmvdMin && mmvdMax == other->mmvdMax &&
           sameKeyFields(mmvdKeyField.get(), other->mmvdKeyField.get());
}

void TqxMinMaxValidationDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseFieldValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // Minimum goes first, and no length is written. With only a 4-byte maximum set, this part is
    // false, true and then the 4 bytes.
    for (const std::vector<uint8_t>* bound : {&mmvdMin, &mmvdMax}) {
        aWriter.WriteBoolean(!bound->empty());
        if (!bound->empty())
            aWriter.Write(bound->data(), int32_t(bound->size()));
    }
    saveKeyField(aWriter, mmvdKeyField.get(), aClientVersion);
}

void TqxMinMaxValidationDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFieldValidationDescriptor::LoadFromReader(aReader);
    const TqxFieldDescriptor* field = relatedField(*this);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // The stream does not say how long a bound is, so the owning field must already have its
    // length when this runs; a different length would shift every later read.
    const size_t length = size_t(std::max(field->Length(), 0));
    for (std::vector<uint8_t>* bound : {&mmvdMin, &mmvdMax}) {
        // Emptied before the flag is tested, so a bound absent from the stream replaces an earlier
        // one, and a failed read leaves it empty.
        bound->clear();
        if (!aReader.ReadBoolean())
            continue;
        std::vector<uint8_t> bytes(length, 0);
        if (length > 0)
            aReader.Read(bytes.data(), int32_t(length));
        *bound = std::move(bytes);
    }
    loadKeyField(aReader, this, mmvdKeyField);
}

// ---- TqxNoChangeValidationDescriptor --------------------------------------------------

TqxNoChangeValidationDescriptor::TqxNoChangeValidationDescriptor(TqxPersistent* aParent,
                                                                 std::u16string_view aName)
    : TqxBaseFieldValidationDescriptor(aParent, aName) {}

TqxNoChangeValidationDescriptor::~TqxNoChangeValidationDescriptor() {
    // Defined here for the same reason as the minimum and maximum destructor: deleting the key
    // field needs its complete type.
    ncvdKeyField.reset();
}

TqxKeyFieldDescriptor* TqxNoChangeValidationDescriptor::AddKeyField(const TqxClass* aClass) {
    return replaceKeyField(this, ncvdKeyField, aClass);
}

void TqxNoChangeValidationDescriptor::RemoveKeyField() {
    CheckReadOnly();
    ncvdKeyField.reset();
}

void TqxNoChangeValidationDescriptor::CheckValid(bool aForBuild) {
    TqxBaseFieldValidationDescriptor::CheckValid(aForBuild);
    // The owner is checked before a key field is made, so a missing or unsupported field raises
    // without changing the descriptor.
    checkOwningField<EqxNoChangeValidationDescriptorException>(*this);
    if (!ncvdKeyField)
        AddKeyField(nullptr);
    ncvdKeyField->CheckValid(aForBuild);
}

bool TqxNoChangeValidationDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseFieldValidationDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxNoChangeValidationDescriptor*>(&aOther);
    return other != nullptr && sameKeyFields(ncvdKeyField.get(), other->ncvdKeyField.get());
}

void TqxNoChangeValidationDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                   int32_t aClientVersion) const {
    TqxBaseFieldValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    saveKeyField(aWriter, ncvdKeyField.get(), aClientVersion);
}

void TqxNoChangeValidationDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFieldValidationDescriptor::LoadFromReader(aReader);
    // The result is unused; the call is made for its exception, which stops the load when there is
    // no owning field.
    relatedField(*this);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    loadKeyField(aReader, this, ncvdKeyField);
}

// ---- TqxSqlCheckValidationDescriptor --------------------------------------------------

void TqxSqlCheckValidationDescriptor::SetApplyAt(TqxApplyAtSet aValue) {
    // The set product keeps only what both sides contain: {aaServer, aaClient} becomes {aaServer},
    // while {aaClient} alone becomes empty and so turns the check off at both places.
    TqxBaseFieldValidationDescriptor::SetApplyAt(aValue * TqxApplyAtSet{aaServer});
}

void TqxSqlCheckValidationDescriptor::SetConstraint(std::u16string_view aConstraint) {
    CheckReadOnly();
    scvdConstraint = aConstraint;
}

void TqxSqlCheckValidationDescriptor::SetErrorMessage(std::u16string_view aMessage) {
    CheckReadOnly();
    scvdErrorMessage = aMessage;
}

bool TqxSqlCheckValidationDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseFieldsValidationDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxSqlCheckValidationDescriptor*>(&aOther);
    return other != nullptr && scvdConstraint == other->scvdConstraint;
}

void TqxSqlCheckValidationDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                   int32_t aClientVersion) const {
    TqxBaseFieldsValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The two texts use different write calls, and LoadFromReader must mirror both the order and
    // the kind of call.
    aWriter.WriteWideString(scvdConstraint);
    aWriter.WriteString(scvdErrorMessage);
}

void TqxSqlCheckValidationDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFieldsValidationDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    scvdConstraint = aReader.ReadWideString();
    scvdErrorMessage = aReader.ReadString();
}

// ---- TqxFieldValidationsDescriptor ----------------------------------------------------

TqxFieldValidationsDescriptor::~TqxFieldValidationsDescriptor() {
    // Frees the entries while the list they have as parent still exists as an object of this
    // class.
    ValidationDescriptor.clear();
}

const TqxBaseFieldValidationDescriptor::ClassRefType&
TqxFieldValidationsDescriptor::ValidationDescriptorClass() const {
    return TqxBaseFieldValidationDescriptor::StaticClass();
}

const TqxBaseFieldValidationDescriptor::ClassRefType&
TqxFieldsValidationsDescriptor::ValidationDescriptorClass() const {
    // Narrows a record list to classes derived from the record base. A minimum and maximum or
    // no-change validation is refused there, while an SQL check fits both kinds of list, because
    // the record base itself derives from the field base.
    return TqxBaseFieldsValidationDescriptor::StaticClass();
}

TqxBaseFieldValidationDescriptor*
TqxFieldValidationsDescriptor::AddValidation(std::u16string_view aName, const TqxClass* aClass) {
    CheckReadOnly();
    checkedValidationName(aName);
    // Names are looked up ignoring case, so "Limit" is refused when "LIMIT" is present.
    if (GetValidationDescriptorFromName(aName) >= 0)
        duplicatedName(aName);
    const auto& base = ValidationDescriptorClass();
    const TqxClass* cls = aClass ? aClass : &base;
    // The cast rejects a class from another family, which could not be created from a parent and a
    // name; InheritsFrom then applies the narrower base of this list.
    const auto* ref = dynamic_cast<const TqxBaseFieldValidationDescriptor::ClassRefType*>(cls);
    if (ref == nullptr || !ref->InheritsFrom(base))
        throw EqxFieldValidationsDescriptorException(
            qxeInvalidParameter, "%s.AddValidation: aClass must be of type %s but is of type %s",
            ClassName(), base.ClassName(), cls->ClassName());
    ValidationDescriptor.push_back(ref->Create(this, aName));
    // The list keeps ownership. Later additions do not invalidate the pointer, since growing the
    // vector moves only the unique_ptrs, not the objects.
    return ValidationDescriptor.back().get();
}

void TqxFieldValidationsDescriptor::RemoveValidation(int32_t aPosition) {
    CheckReadOnly();
    // The range test also serves removal by name: an unknown name arrives here as -1 and is
    // ignored.
    if (aPosition >= 0 && aPosition < ValidationCount())
        qxRemoveItem(ValidationDescriptor, size_t(aPosition));
}

void TqxFieldValidationsDescriptor::RemoveValidation(std::u16string_view aName) {
    CheckReadOnly();
    RemoveValidation(GetValidationDescriptorFromName(aName));
}

int32_t
TqxFieldValidationsDescriptor::GetValidationDescriptorFromName(std::u16string_view aName) const {
    return qxFindItemName(ValidationDescriptor, aName, &TqxBaseFieldValidationDescriptor::Name);
}

void TqxFieldValidationsDescriptor::Clear() {
    // Unlike RemoveValidation this makes no read-only check; LoadFromReader uses it to replace the
    // contents.
    ValidationDescriptor.clear();
}

void TqxFieldValidationsDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    for (int32_t i = 0; i < ValidationCount(); ++i)
        if (GetValidationDescriptorFromName(Validation(i)->Name()) < i)
            duplicatedName(Validation(i)->Name());
    for (const auto& validation : ValidationDescriptor)
        validation->CheckValid(aForBuild);
}

bool TqxFieldValidationsDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFieldValidationsDescriptor*>(&aOther);
    return other != nullptr && qxSameItems(ValidationDescriptor, other->ValidationDescriptor);
}

void TqxFieldValidationsDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxFieldValidationsDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    qxSaveNamedItems(aWriter, aClientVersion, ValidationDescriptor,
                     &TqxBaseFieldValidationDescriptor::Name);
}

void TqxFieldValidationsDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // Cleared only after the head and the version have been read, so a stream refused up to that
    // point leaves the present entries in place.
    Clear();
    qxLoadUniqueNamedItems(aReader, u"ValidationDescriptor", this, ValidationDescriptor,
                           &TqxBaseFieldValidationDescriptor::Name, [&](const TqxClass& aClass) {
                               // The same virtual base class as in AddValidation decides here, so
                               // a stream cannot bring in an entry that AddValidation would refuse
                               // for its class.
                               return !aClass.IsAbstract() &&
                                      aClass.InheritsFrom(ValidationDescriptorClass());
                           });
}

void qxRegisterValidationDescriptorClasses() {
    static std::once_flag once;
    // Repeated and concurrent calls are harmless: later callers wait for the first to finish and
    // then skip the block. If registration throws, the flag stays unset and the next call tries
    // again.
    std::call_once(once, [] {
        TqxRegisterableClasses::Register(TqxFieldValidationsDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFieldValidationsDescriptor::StaticClass(),
                                         u"TqxValidationsDescriptor");
        TqxRegisterableClasses::Register(TqxFieldsValidationsDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseFieldValidationDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseFieldsValidationDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxMinMaxValidationDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxNoChangeValidationDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxSqlCheckValidationDescriptor::StaticClass());
    });
}

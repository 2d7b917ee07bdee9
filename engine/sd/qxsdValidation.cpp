/*
 * Implements validation descriptors and the lists that own them, with checking, comparison and
 * streaming for both. A list creates its entries through class references, either in AddValidation
 * or while reading a stream, and refuses names it already holds. When saving, the list writes an
 * entry's class and name ahead of the entry's own body, because the reader needs both to create
 * the object that then loads that body. Each level of a descriptor's body follows its base class's
 * part, and the save and load methods must keep the same order.
 */
#include "engine/sd/qxsdValidation.h"

#include <mutex>

#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllUtils.h"

namespace {

// Throws with the code qxCheckIdentifier returns, where zero means the name is accepted. It
// returns the name so that it can serve as an expression: the descriptor's constructor calls it
// inside the base initializer, so a bad name throws before the base object is built.
std::u16string_view checkedValidationName(std::u16string_view aName) {
    if (const uint32_t code = qxCheckIdentifier(aName, 10068, false, false))
        throw EqxBaseFieldValidationDescriptorException(code);
    return aName;
}

[[noreturn]] void duplicatedName(std::u16string_view aName) {
    throw EqxFieldValidationsDescriptorException(10009, "Duplicated validation descriptor name: %s",
                                                 aName);
}

} // namespace

// ---- TqxBaseFieldValidationDescriptor -------------------------------------------------

TqxBaseFieldValidationDescriptor::TqxBaseFieldValidationDescriptor(TqxPersistent* aParent,
                                                                   std::u16string_view aName)
    : TqxDictionaryItem((checkedValidationName(aName), aParent)), bvdName(aName) {}

// The check runs before the assignment, so the old set survives if it throws. LoadFromReader
// assigns the field directly and does not come through here.
void TqxBaseFieldValidationDescriptor::SetApplyAt(TqxApplyAtSet aValue) {
    CheckReadOnly();
    bvdApplyAt = aValue;
}

TqxFieldTypes TqxBaseFieldValidationDescriptor::bvdUnsupportedFieldTypes() const {
    return {qxtBlob, qxtBlobMemo, qxtBlobGraphic, qxtBlobWideMemo};
}

void TqxBaseFieldValidationDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    checkedValidationName(bvdName);
}

// The cast yields null when the other item is not a field validation, which then counts as unequal
// rather than as an error.
bool TqxBaseFieldValidationDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseFieldValidationDescriptor*>(&aOther);
    return other != nullptr && GetApplyAt() == other->GetApplyAt();
}

void TqxBaseFieldValidationDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                    int32_t aClientVersion) const {
    // The version is tested before anything is written, so a refused client leaves no partial
    // entry in the stream.
    if (aClientVersion < 20000)
        throw EqxBaseFieldValidationDescriptorException(12039);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    // The format number of this level's data. LoadFromReader accepts only 1, so a change to the
    // fields below needs a change there too.
    aWriter.WriteInteger(1);
    aWriter.WriteBoolean(GetApplyAt().Contains(aaServer));
    aWriter.WriteBoolean(GetApplyAt().Contains(aaClient));
}

void TqxBaseFieldValidationDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // The set is gathered in a local and assigned after both flags have been read, so a read that
    // throws leaves the previous set in place.
    TqxApplyAtSet at;
    if (aReader.ReadBoolean())
        at.Include(aaServer);
    if (aReader.ReadBoolean())
        at.Include(aaClient);
    bvdApplyAt = at;
}

// ---- TqxSqlCheckValidationDescriptor --------------------------------------------------

void TqxSqlCheckValidationDescriptor::SetApplyAt(TqxApplyAtSet aValue) {
    // Only the server side is kept, by intersection: {aaServer, aaClient} becomes {aaServer}, and
    // {aaClient} becomes the empty set.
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
    // This level has a format number of its own, separate from the one the base class has just
    // written, so either layout can be told apart without touching the other.
    aWriter.WriteInteger(1);
    aWriter.WriteWideString(scvdConstraint);
    aWriter.WriteString(scvdErrorMessage);
}

void TqxSqlCheckValidationDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFieldsValidationDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // The constraint is written as a wide string and the message as a plain one, so each read call
    // has to match its write call in SaveToWriter.
    scvdConstraint = aReader.ReadWideString();
    scvdErrorMessage = aReader.ReadString();
}

// ---- TqxFieldValidationsDescriptor ----------------------------------------------------

TqxFieldValidationsDescriptor::~TqxFieldValidationsDescriptor() {
    // The entries were created with this list as their parent, so they are destroyed here, before
    // the list's own members and bases go.
    ValidationDescriptor.clear();
}

const TqxBaseFieldValidationDescriptor::ClassRefType&
TqxFieldValidationsDescriptor::ValidationDescriptorClass() const {
    // This class serves AddValidation both as the default and as the bound for the class asked
    // for, and LoadFromReader as the bound for classes named in a stream.
    return TqxBaseFieldValidationDescriptor::StaticClass();
}

const TqxBaseFieldValidationDescriptor::ClassRefType&
TqxFieldsValidationsDescriptor::ValidationDescriptorClass() const {
    // A record-level list narrows the bound, so a validation class meant only for single fields is
    // refused.
    return TqxBaseFieldsValidationDescriptor::StaticClass();
}

// All checks come before the entry is created, so a refused call leaves the list as it was. The
// list owns the result; the returned pointer is good until that entry is removed or the list is
// cleared.
TqxBaseFieldValidationDescriptor*
TqxFieldValidationsDescriptor::AddValidation(std::u16string_view aName, const TqxClass* aClass) {
    CheckReadOnly();
    checkedValidationName(aName);
    if (GetValidationDescriptorFromName(aName) >= 0)
        duplicatedName(aName);
    const auto& base = ValidationDescriptorClass();
    const TqxClass* cls = aClass ? aClass : &base;
    // The cast makes sure the class can be created with a parent and a name; InheritsFrom then
    // tests it against this list's bound. A null aClass has already become the bound itself, which
    // passes both.
    const auto* ref = dynamic_cast<const TqxBaseFieldValidationDescriptor::ClassRefType*>(cls);
    if (ref == nullptr || !ref->InheritsFrom(base))
        throw EqxFieldValidationsDescriptorException(
            9986, "%s.AddValidation: aClass must be of type %s but is of type %s", ClassName(),
            base.ClassName(), cls->ClassName());
    ValidationDescriptor.push_back(ref->Create(this, aName));
    return ValidationDescriptor.back().get();
}

void TqxFieldValidationsDescriptor::RemoveValidation(int32_t aPosition) {
    CheckReadOnly();
    // A position outside the list is ignored, and RemoveValidation_2 relies on this: an unknown
    // name gives -1 and removes nothing.
    if (aPosition < 0 || aPosition >= ValidationCount())
        return;
    // The entry is moved out first and destroyed when the method returns, so its destructor runs
    // when the list no longer contains it.
    auto removed = std::move(ValidationDescriptor[size_t(aPosition)]);
    ValidationDescriptor.erase(ValidationDescriptor.begin() + aPosition);
}

void TqxFieldValidationsDescriptor::RemoveValidation_2(std::u16string_view aName) {
    CheckReadOnly();
    RemoveValidation(GetValidationDescriptorFromName(aName));
}

// Linear search giving the first match or -1. It compares with qxSameNameIC as CheckValid does, so
// both agree on what a duplicate is.
int32_t
TqxFieldValidationsDescriptor::GetValidationDescriptorFromName(std::u16string_view aName) const {
    for (int32_t i = 0; i < ValidationCount(); ++i)
        if (qxSameNameIC(ValidationDescriptor[size_t(i)]->Name(), aName))
            return i;
    return -1;
}

void TqxFieldValidationsDescriptor::Clear() {
    ValidationDescriptor.clear();
}

void TqxFieldValidationsDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    // Compares each entry with those before it; three entries give the pairs (1,0), (2,0) and
    // (2,1). Duplicates are reported before any entry checks itself.
    for (int32_t i = 0; i < ValidationCount(); ++i)
        for (int32_t j = 0; j < i; ++j)
            if (qxSameNameIC(Validation(j)->Name(), Validation(i)->Name()))
                duplicatedName(Validation(i)->Name());
    for (const auto& validation : ValidationDescriptor)
        validation->CheckValid(aForBuild);
}

bool TqxFieldValidationsDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFieldValidationsDescriptor*>(&aOther);
    if (other == nullptr || other->ValidationCount() != ValidationCount())
        return false;
    // Entries are compared position by position, so the same validations in another order are
    // unequal. The count test above keeps the index valid in both lists.
    for (int32_t i = 0; i < ValidationCount(); ++i)
        if (!Validation(i)->IsEqual(*other->Validation(i)))
            return false;
    return true;
}

void TqxFieldValidationsDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    if (aClientVersion < 20000)
        throw EqxFieldValidationsDescriptorException(12039);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(ValidationCount());
    for (const auto& validation : ValidationDescriptor) {
        aWriter.WriteString(validation->ClassName());
        aWriter.WriteString(validation->Name());
        validation->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxFieldValidationsDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // The old entries go only after the base part and the format number have been read. From here
    // on a failure leaves the list with what was read so far.
    Clear();
    const int32_t count = aReader.ReadInteger();
    if (count < 0)
        qxRaiseIncompatibleStream();
    // Entries are made one at a time as their bodies are read: a count the
    // stream cannot back fails at the first missing body.
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string className = aReader.ReadString();
        const auto* cls =
            TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxBaseFieldValidationDescriptor>(
                className);
        // The class name comes from the stream, so an unknown class, an abstract one or one
        // outside this list's bound is refused before anything is created.
        if (cls == nullptr || cls->IsAbstract() || !cls->InheritsFrom(ValidationDescriptorClass()))
            qxRaiseClassNotSupported(u"ValidationDescriptor", className);
        const std::u16string name = aReader.ReadString();
        if (GetValidationDescriptorFromName(name) >= 0)
            qxRaiseIncompatibleStream();
        // The entry joins the list before its body is read, so the list already owns it if that
        // read throws.
        ValidationDescriptor.push_back(cls->Create(this, name));
        ValidationDescriptor.back()->LoadFromReader(aReader);
    }
}

void qxRegisterValidationDescriptorClasses() {
    // Repeated and concurrent calls register once. The field list is registered twice, the second
    // time under another name, so either name leads to the same class.
    static std::once_flag once;
    std::call_once(once, [] {
        TqxRegisterableClasses::Register(TqxFieldValidationsDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFieldValidationsDescriptor::StaticClass(),
                                         u"TqxValidationsDescriptor");
        TqxRegisterableClasses::Register(TqxFieldsValidationsDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseFieldValidationDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseFieldsValidationDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxSqlCheckValidationDescriptor::StaticClass());
    });
}

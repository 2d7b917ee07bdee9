/*
 * Keeps a table's list of named custom descriptors, streams it, and supplies the audit descriptor
 * with its helpers for audit tables and old log names. Names are checked on construction and again
 * on validation, and they are unique in a list without regard to case. The stream carries a class
 * name before each entry, which loading uses to find the registered class and create the entry
 * before it reads the body. The classes therefore have to be registered before a list is loaded.
 */
#include "engine/sd/qxsdCustomDescriptor.h"

#include <algorithm>
#include <mutex>

#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllText.h"
#include "engine/ll/qxllUtils.h"
#include "engine/sd/qxsdFieldDescriptor.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdLocaleDescriptor.h"

namespace {

// Returns the name unchanged so that the check can stand inside an expression; a nonzero code from
// qxCheckIdentifier is raised as the exception's code.
std::u16string_view checkedCustomName(std::u16string_view aName) {
    if (const uint32_t code = qxCheckIdentifier(aName, 10068, false, false))
        throw EqxBaseCustomDescriptorException(code);
    return aName;
}

[[noreturn]] void duplicatedName(std::u16string_view aName) {
    throw EqxCustomDescsDescriptorException(10009, "Duplicated custom descriptor name: %s", aName);
}

// A decimal number of at most ten digits with an optional sign; -1 for
// anything else.
int64_t oldLogNumber(std::u16string_view aText) {
    if (aText.empty())
        return -1;
    size_t i = 0;
    bool negative = false;
    if (aText[0] == u'-' || aText[0] == u'+') {
        negative = aText[0] == u'-';
        i = 1;
    }
    // A sign with nothing after it is no number.
    if (i == aText.size())
        return -1;
    int64_t value = 0;
    for (; i < aText.size(); ++i) {
        if (aText[i] < u'0' || aText[i] > u'9')
            return -1;
        // The caller passes at most ten characters, so the value stays far below the int64_t
        // limit, though it can exceed 32 bits: 9999999999 fits.
        value = value * 10 + (aText[i] - u'0');
    }
    return negative ? -value : value;
}

} // namespace

// ---- TqxBaseCustomDescriptor ----------------------------------------------------------

TqxBaseCustomDescriptor::TqxBaseCustomDescriptor(TqxPersistent* aParent, std::u16string_view aName)
    : TqxDictionaryItem((checkedCustomName(aName), aParent)), bcdName(aName) {}

void TqxBaseCustomDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    checkedCustomName(bcdName);
}

bool TqxBaseCustomDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseCustomDescriptor*>(&aOther);
    return other != nullptr && bcdName == other->bcdName;
}

// ---- TqxCustomDescsDescriptor ---------------------------------------------------------

TqxCustomDescsDescriptor::~TqxCustomDescsDescriptor() {
    // The entries have this list as their parent, so they go while the list is still a whole
    // object.
    CustomDescriptor.clear();
}

// Everything that can be refused is tested before the entry is created: read-only state, the name,
// a duplicate and the class. Without a class the entry is a plain TqxBaseCustomDescriptor. The
// list owns the new entry, and the returned pointer is good until that entry is removed or the
// list is cleared.
TqxBaseCustomDescriptor* TqxCustomDescsDescriptor::AddCustom(std::u16string_view aName,
                                                             const TqxClass* aClass) {
    CheckReadOnly();
    checkedCustomName(aName);
    if (GetCustomDescriptorFromName(aName) >= 0)
        duplicatedName(aName);
    const TqxClass* cls = aClass ? aClass : &TqxBaseCustomDescriptor::StaticClass();
    // Only this class reference type has a Create that takes a parent and a name, hence the cast;
    // a class of another kind gives null and is refused.
    const auto* ref = dynamic_cast<const TqxBaseCustomDescriptor::ClassRefType*>(cls);
    if (ref == nullptr || !ref->InheritsFrom(TqxBaseCustomDescriptor::StaticClass()) ||
        ref->IsAbstract())
        qxRaiseClassNotSupported(u"CustomDescriptor", cls->ClassName());
    CustomDescriptor.push_back(ref->Create(this, aName));
    return CustomDescriptor.back().get();
}

void TqxCustomDescsDescriptor::RemoveCustom(int32_t aPosition) {
    CheckReadOnly();
    if (aPosition < 0 || aPosition >= CustomCount())
        return;
    // Moved out first, so the entry is destroyed at the end of the method, when the vector no
    // longer contains its slot.
    auto removed = std::move(CustomDescriptor[size_t(aPosition)]);
    CustomDescriptor.erase(CustomDescriptor.begin() + aPosition);
}

void TqxCustomDescsDescriptor::RemoveCustom_2(std::u16string_view aName) {
    CheckReadOnly();
    // An unknown name gives -1, which RemoveCustom ignores, so removing a missing entry is no
    // error.
    RemoveCustom(GetCustomDescriptorFromName(aName));
}

int32_t TqxCustomDescsDescriptor::GetCustomDescriptorFromName(std::u16string_view aName) const {
    for (int32_t i = 0; i < CustomCount(); ++i)
        if (qxSameNameIC(CustomDescriptor[size_t(i)]->Name(), aName))
            return i;
    return -1;
}

void TqxCustomDescsDescriptor::Clear() {
    CustomDescriptor.clear();
}

void TqxCustomDescsDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    // Compares each entry with those before it. For the names A, B, a the clash shows at the third
    // entry, and the message carries its spelling, "a".
    for (int32_t i = 0; i < CustomCount(); ++i)
        for (int32_t j = 0; j < i; ++j)
            if (qxSameNameIC(Custom(j)->Name(), Custom(i)->Name()))
                duplicatedName(Custom(i)->Name());
    for (const auto& custom : CustomDescriptor)
        custom->CheckValid(aForBuild);
}

bool TqxCustomDescsDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxCustomDescsDescriptor*>(&aOther);
    if (other == nullptr || other->CustomCount() != CustomCount())
        return false;
    // Entries are compared position by position, so the same entries in another order count as
    // different.
    for (int32_t i = 0; i < CustomCount(); ++i)
        if (!Custom(i)->IsEqual(*other->Custom(i)))
            return false;
    return true;
}

void TqxCustomDescsDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // Refused before anything is written: 19999 raises 12039, while 20000 goes through.
    if (aClientVersion < 20000)
        throw EqxCustomDescsDescriptorException(12039);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(CustomCount());
    for (const auto& custom : CustomDescriptor) {
        // Class name and name come before the body because the loader needs both to create the
        // entry that reads the body.
        aWriter.WriteString(custom->ClassName());
        aWriter.WriteString(custom->Name());
        custom->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxCustomDescsDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // Reached only after the version number has matched, so a wrong version leaves the present
    // entries in the list.
    Clear();
    const int32_t count = aReader.ReadInteger();
    if (count < 0)
        qxRaiseIncompatibleStream();
    // Entries are made one at a time as their bodies are read: a count the
    // stream cannot back fails at the first missing body.
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string className = aReader.ReadString();
        const auto* cls =
            TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxBaseCustomDescriptor>(className);
        if (cls == nullptr || cls->IsAbstract())
            qxRaiseClassNotSupported(u"CustomDescriptor", className);
        const std::u16string name = aReader.ReadString();
        // A repeated name in a stream means a bad stream, so it raises the stream error and not
        // the duplicate name error of AddCustom.
        if (GetCustomDescriptorFromName(name) >= 0)
            qxRaiseIncompatibleStream();
        // The entry joins the list before its body is read; if the body fails, the list keeps it
        // and the entries before it.
        CustomDescriptor.push_back(cls->Create(this, name));
        CustomDescriptor.back()->LoadFromReader(aReader);
    }
}

// ---- TqxAuditDescriptor ---------------------------------------------------------------

void TqxAuditDescriptor::SetUseAudit(bool aValue) {
    CheckReadOnly();
    adUseAudit = aValue;
}

bool TqxAuditDescriptor::FieldsDescriptorContainsAllFields(
    const TqxFieldsDescriptor& aAuditFields, const TqxFieldsDescriptor& aSourceFields) {
    // The audit table needs fields beyond the source's. The test also keeps Field(i) in range for
    // both tables in the loop below.
    if (aAuditFields.FieldCount() <= aSourceFields.FieldCount())
        return false;
    for (int32_t i = 0; i < aSourceFields.FieldCount(); ++i) {
        const TqxFieldDescriptor* a = aAuditFields.Field(i);
        const TqxFieldDescriptor* s = aSourceFields.Field(i);
        // The source fields must lead the audit table in the same order, with the same spelling
        // and layout. Types need only be compatible, so an auto-increment source can be stored as
        // a plain number.
        if (a->Name() != s->Name() || !qxFieldTypesCompatible(a->Type(), s->Type()) ||
            a->Units() != s->Units() || a->Decimals() != s->Decimals() ||
            a->Offset() != s->Offset() || a->Length() != s->Length())
            return false;
        const TqxLocaleDescriptor* la = a->LocaleDescriptor();
        const TqxLocaleDescriptor* ls = s->LocaleDescriptor();
        // Either both fields have no locale or both have equal ones.
        if ((la == nullptr) != (ls == nullptr) || (la != nullptr && !la->IsEqual(*ls)))
            return false;
    }
    for (const char16_t* name :
         {u"Audit Changed At", u"Audit Update Type", u"Audit User ID", u"Audit Custom Data"})
        if (aAuditFields.GetFieldFromName(name) < 0)
            return false;
    return true;
}

std::u16string TqxAuditDescriptor::NextOldLogName(const std::vector<std::u16string>& aTableNames) {
    // Starting at 0 makes the first number 1, and the -1 for a text that is no number can never
    // win.
    int64_t largest = 0;
    for (const std::u16string& name : aTableNames) {
        // The prefix is matched with case: Audit Log Old_1, Audit Log Old_7 and audit log old_9
        // give 7 as the largest, so the next name ends in 8.
        if (name.compare(0, qxAuditLogOldPrefix.size(), qxAuditLogOldPrefix) != 0)
            continue;
        largest = std::max(largest, oldLogNumber(std::u16string_view(name).substr(
                                        qxAuditLogOldPrefix.size(), 10)));
    }
    return std::u16string(qxAuditLogOldPrefix) + qxUtf8ToUtf16(std::to_string(largest + 1));
}

bool TqxAuditDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseCustomDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxAuditDescriptor*>(&aOther);
    return other != nullptr && adUseAudit == other->adUseAudit;
}

void TqxAuditDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    aWriter.WriteBoolean(adUseAudit);
    aWriter.WriteListEnd();
}

void TqxAuditDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseCustomDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    aReader.ReadListBegin();
    adUseAudit = aReader.ReadBoolean();
    // The flag must be the last value in the list; anything else before the end is refused.
    if (aReader.NextValue() != vaNull)
        qxRaiseIncompatibleStream();
    aReader.ReadListEnd();
}

void qxRegisterCustomDescriptorClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        TqxRegisterableClasses::Register(TqxCustomDescsDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseCustomDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxAuditDescriptor::StaticClass());
    });
}

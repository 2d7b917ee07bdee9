/*
 * Keeps a list of uniquely named descriptors and, for the audit one, maintains a nested log table
 * modelled on the dictionary's fields. Loading mirrors saving, with a version number ahead of the
 * data. A build validation reaches TqxAuditDescriptor::CheckValid, which runs UpdateAuditTable
 * before the inherited check. That step discards, renames or cleans the current log and calls
 * CreateAuditTable when a new one is needed. Optional callbacks let the holder allow a discard and
 * hear of new or renamed logs.
 */
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"

#include <algorithm>
#include <mutex>

#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdItemLists.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

namespace {

// Returns the name when it passes, so it can stand inside an expression: the
// TqxBaseCustomDescriptor constructor calls it left of a comma in the base initializer, ahead of
// building the base.
std::u16string_view checkedCustomName(std::u16string_view aName) {
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidName, false, false))
        throw EqxBaseCustomDescriptorException(code);
    return aName;
}

[[noreturn]] void duplicatedCustomName(std::u16string_view aName) {
    throw EqxCustomDescsDescriptorException(qxeNameNotUnique,
                                            "Duplicated custom descriptor name: %s", aName);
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
    if (i == aText.size())
        return -1;
    int64_t value = 0;
    for (; i < aText.size(); ++i) {
        if (aText[i] < u'0' || aText[i] > u'9')
            return -1;
        // Ten digits reach at most 9999999999, which fits in 64 bits but not in 32. The length
        // isn't checked here, so the caller must cut the text first.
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
    CustomDescriptor.clear();
}

TqxBaseCustomDescriptor* TqxCustomDescsDescriptor::AddCustom(std::u16string_view aName,
                                                             const TqxClass* aClass) {
    CheckReadOnly();
    // Both name checks come before the object is made, so a refused name leaves the list
    // unchanged. The list owns the new descriptor; the caller gets a plain pointer.
    checkedCustomName(aName);
    if (GetCustomDescriptorFromName(aName) >= 0)
        duplicatedCustomName(aName);
    const auto& cls = qxCreatableClass<TqxBaseCustomDescriptor>(aClass, u"CustomDescriptor");
    CustomDescriptor.push_back(cls.Create(this, aName));
    return CustomDescriptor.back().get();
}

void TqxCustomDescsDescriptor::RemoveCustom(int32_t aPosition) {
    CheckReadOnly();
    // The range test also absorbs the -1 that the overload by name passes for an unknown name.
    if (aPosition >= 0 && aPosition < CustomCount())
        qxRemoveItem(CustomDescriptor, size_t(aPosition));
}

void TqxCustomDescsDescriptor::RemoveCustom(std::u16string_view aName) {
    CheckReadOnly();
    RemoveCustom(GetCustomDescriptorFromName(aName));
}

int32_t TqxCustomDescsDescriptor::GetCustomDescriptorFromName(std::u16string_view aName) const {
    return qxFindItemName(CustomDescriptor, aName, &TqxBaseCustomDescriptor::Name);
}

void TqxCustomDescsDescriptor::Clear() {
    CustomDescriptor.clear();
}

void TqxCustomDescsDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    // A lookup that lands before i means an earlier entry has the same name: with equal names at 0
    // and 2, entry 2 is found at 0, and 0 < 2 raises.
    for (int32_t i = 0; i < CustomCount(); ++i)
        if (GetCustomDescriptorFromName(Custom(i)->Name()) < i)
            duplicatedCustomName(Custom(i)->Name());
    // Runs after the name test, so a duplicate raises before an audit descriptor's check can
    // change a table.
    for (const auto& custom : CustomDescriptor)
        custom->CheckValid(aForBuild);
}

bool TqxCustomDescsDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxCustomDescsDescriptor*>(&aOther);
    return other != nullptr && qxSameItems(CustomDescriptor, other->CustomDescriptor);
}

void TqxCustomDescsDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxCustomDescsDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    qxSaveNamedItems(aWriter, aClientVersion, CustomDescriptor, &TqxBaseCustomDescriptor::Name);
}

void TqxCustomDescsDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // The old entries are dropped after the version has matched, so a stream with another version
    // raises with the current list still in place.
    Clear();
    qxLoadUniqueNamedItems(aReader, u"CustomDescriptor", this, CustomDescriptor,
                           &TqxBaseCustomDescriptor::Name,
                           [](const TqxClass& aClass) { return !aClass.IsAbstract(); });
}

// ---- TqxAuditDescriptor ---------------------------------------------------------------

void TqxAuditDescriptor::SetUseAudit(bool aValue) {
    CheckReadOnly();
    adUseAudit = aValue;
}

// Source field i must sit at position i in the log, as CreateAuditTable puts it. Adding or
// renaming a source field therefore makes the log outdated, while dropping the last one doesn't,
// because the remaining fields still match.
bool TqxAuditDescriptor::FieldsDescriptorContainsAllFields(
    const TqxFieldsDescriptor& aAuditFields, const TqxFieldsDescriptor& aSourceFields) {
    // A matching log has the audit fields on top of the copies, hence more fields than the source;
    // this also keeps Field(i) below within the log.
    if (aAuditFields.FieldCount() <= aSourceFields.FieldCount())
        return false;
    for (int32_t i = 0; i < aSourceFields.FieldCount(); ++i) {
        const TqxFieldDescriptor* a = aAuditFields.Field(i);
        const TqxFieldDescriptor* s = aSourceFields.Field(i);
        if (a->Name() != s->Name() || !qxFieldTypesCompatible(a->Type(), s->Type()) ||
            a->Units() != s->Units() || a->Decimals() != s->Decimals() ||
            a->Offset() != s->Offset() || a->Length() != s->Length())
            return false;
        const TqxLocaleDescriptor* la = a->LocaleDescriptor();
        const TqxLocaleDescriptor* ls = s->LocaleDescriptor();
        // Passes when neither field has a locale or both have equal ones; the first half settles
        // the one-sided case before ls is dereferenced.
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
    int64_t largest = 0;
    for (const std::u16string& name : aTableNames) {
        if (name.compare(0, qxAuditLogOldPrefix.size(), qxAuditLogOldPrefix) != 0)
            continue;
        // A -1 can't lower largest, so names without a usable number leave it at 0 and the result
        // ends in 1. Numbers 1 and 7 give 7, hence 8.
        largest = std::max(largest, oldLogNumber(std::u16string_view(name).substr(
                                        qxAuditLogOldPrefix.size(), 10)));
    }
    const auto taken = [&](const std::u16string& aName) {
        return std::any_of(aTableNames.begin(), aTableNames.end(),
                           [&](const std::u16string& n) { return qxSameNameIC(n, aName); });
    };
    std::u16string name;
    // With 9999999999 and 10000000000 present, the second is read as 1000000000, so the largest is
    // 9999999999; its successor is taken and the result ends in 10000000001.
    do {
        name = std::u16string(qxAuditLogOldPrefix) + qxUtf8ToUtf16(std::to_string(++largest));
    } while (taken(name));
    return name;
}

void TqxAuditDescriptor::CheckValid(bool aForBuild) {
    // With both flags set this is more than a check: it edits the table list first.
    if (aForBuild && adUseAudit)
        UpdateAuditTable();
    TqxBaseCustomDescriptor::CheckValid(aForBuild);
}

void TqxAuditDescriptor::UpdateAuditTable() {
    auto* table = FindParent<TqxBaseTableDescriptor>();
    const TqxDataDictionary* root = OwningDictionary();
    if (table == nullptr || root == nullptr)
        return;
    TqxTablesDescriptor& tables = *table->TablesDescriptor();
    const TqxFieldsDescriptor& source = *root->FieldsDescriptor();
    TqxNestedTableDescriptor* audit = nullptr;
    if (tables.GetTableIndexFromName(qxAuditLogTableName) >= 0)
        audit = tables.GetTableDescriptorFromName(qxAuditLogTableName);
    if (OnCanDiscardAuditTable) {
        // Stays false unless the callback sets it, so a callback that does nothing keeps the log.
        bool canDiscard = false;
        OnCanDiscardAuditTable(canDiscard);
        if (canDiscard && audit != nullptr) {
            tables.RemoveTable(qxAuditLogTableName);
            audit = nullptr;
        }
    }
    // Covers a first build and a log just discarded. The new copies carry no defaults or
    // validations, so the cleaning below is skipped.
    if (audit == nullptr) {
        CreateAuditTable(tables, source);
        return;
    }
    if (!FieldsDescriptorContainsAllFields(*audit->FieldsDescriptor(), source)) {
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < tables.TableCount(); ++i)
            names.push_back(tables.TableDescriptor(i)->Name());
        const std::u16string oldName = NextOldLogName(names);
        // Renaming keeps the old table and frees its name for the new one. The pointer audit stays
        // with the renamed table, which the cleaning below then works on.
        tables.RenameTable(audit->Name(), oldName);
        if (OnChildtableRenamed)
            OnChildtableRenamed(qxAuditLogTableName, oldName);
        CreateAuditTable(tables, source);
    }
    // The log keeps every value as it was written: no checks, no defaults
    // on the copied fields. A log put aside may hold fewer fields than the
    // table has now.
    TqxFieldsDescriptor& fields = *audit->FieldsDescriptor();
    fields.RemoveValidations();
    // A table grown from 2 to 8 fields leaves an old log of 2 + 4 = 6, so the loop stops at 6.
    const int32_t copied = std::min(source.FieldCount(), fields.FieldCount());
    for (int32_t i = 0; i < copied; ++i) {
        fields.Field(i)->RemoveDefaultValue();
        fields.Field(i)->RemoveValidations();
    }
}

void TqxAuditDescriptor::CreateAuditTable(TqxTablesDescriptor& aTables,
                                          const TqxFieldsDescriptor& aSource) {
    TqxNestedTableDescriptor* audit = aTables.AddTable(qxAuditLogTableName);
    TqxFieldsDescriptor& fields = *audit->FieldsDescriptor();
    for (int32_t i = 0; i < aSource.FieldCount(); ++i) {
        const TqxFieldDescriptor& s = *aSource.Field(i);
        // The last argument makes the copy not required, even where the source field is.
        TqxFieldDescriptor* field =
            fields.AddField(s.Name(), s.Description(), s.Type(), s.Units(), s.Decimals(), false);
        // The locale is created with the source's class and then filled; without it the match test
        // would find the new log outdated at the next build.
        if (const TqxLocaleDescriptor* locale = s.LocaleDescriptor())
            field->AddLocaleDescriptor(&locale->ClassType())->Assign(*locale);
    }
    TqxFieldDescriptor* changedAt =
        fields.AddField(u"Audit Changed At", u"Audit Timestamp", qxtDateTime, 0, 0, false);
    changedAt->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
    TqxFieldDescriptor* userId =
        fields.AddField(u"Audit User ID", u"User Identification", qxtWideString, 50, 0, false);
    fields.AddField(u"Audit Custom Data", u"", qxtWideString, 50, 0, false);
    fields.AddField(u"Audit Update Type", u"", qxtWideChar, 0, 0, false);

    TqxMainIndicesDescriptor* indices = audit->EnsureIndicesDescriptor();
    // The numbers depend on how many fields were copied: after two they are 2 and 3, giving the
    // keys (2, 3) and (3, 2).
    const std::pair<const char16_t*, std::pair<int32_t, int32_t>> keys[] = {
        {u"By Changed At and User ID", {changedAt->Number(), userId->Number()}},
        {u"By User ID and Changed At", {userId->Number(), changedAt->Number()}},
    };
    for (const auto& [name, keyFields] : keys) {
        auto* key = static_cast<TqxCompKeyDescriptor*>(
            indices->AddIndex(name, 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                ->KeyDescriptor());
        key->Add(keyFields.first);
        key->Add(keyFields.second);
    }

    auto* record = static_cast<TqxHeapRecordDescriptor*>(
        audit->AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
    record->SetRecordEngine(u"Variable");
    record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(
        qxDefaultRecordCompressionEngine);
    // Raised last, when fields, indices and record settings are in place, so a listener sees the
    // finished table.
    if (OnChildtableCreated)
        OnChildtableCreated(qxAuditLogTableName);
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
    // The list must end right after the flag; a further value means a layout this reader doesn't
    // know.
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

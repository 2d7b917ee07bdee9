/*
 * Stores values by position in a vector of separately allocated entries, where an empty slot means
 * the position was never written. Writers go through EntryFor, which fills an empty slot, or
 * through WrittenEntry, which insists on an existing one. Readers differ in how they treat an
 * empty slot: some assert, others answer Null or nullptr. The two GetValue forms run inside
 * qxSqlSafeCall, so their failures come back as a code rather than as an exception.
 */
#include "engine/sql/front/qxsqlVariantList.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlSafeCall.h"

namespace {

const TqxVariant kNullValue{TqxNull{}};

} // namespace

TqxVariantList::TqxVariantList(int32_t aCapacity) {
    // Must precede the cast, which would turn -1 into a huge unsigned size.
    if (aCapacity < 0)
        throw EqxSqlException(qxeNumberOutOfRange, "Value list capacity %d is negative", aCapacity);
    List.resize(static_cast<size_t>(aCapacity));
}

TqxVariantList::~TqxVariantList() = default;

void TqxVariantList::CheckIndex(int32_t aIndex) const {
    // For a list of three, position 3 reports "outside 0..2"; for an empty list every position
    // fails and the range reads 0..-1.
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= List.size())
        throw EqxSqlException(qxeNumberOutOfRange, "Value list position %d outside 0..%d", aIndex,
                              static_cast<int32_t>(List.size()) - 1);
}

TqxVariantListEntry& TqxVariantList::EntryFor(int32_t aIndex) {
    CheckIndex(aIndex);
    std::unique_ptr<TqxVariantListEntry>& slot = List[static_cast<size_t>(aIndex)];
    // A later write reuses the entry, so pointers from GetValuePtr stay valid and see the new
    // contents.
    if (!slot)
        slot = std::make_unique<TqxVariantListEntry>();
    return *slot;
}

TqxVariantListEntry& TqxVariantList::WrittenEntry(int32_t aIndex) {
    CheckIndex(aIndex);
    TqxVariantListEntry* entry = List[static_cast<size_t>(aIndex)].get();
    qxAssert(entry != nullptr);
    return *entry;
}

const TqxVariant& TqxVariantList::GetValueFast(int32_t aIndex) {
    const TqxVariantListEntry* entry = List[static_cast<size_t>(aIndex)].get();
    return entry ? entry->Value : kNullValue;
}

int32_t TqxVariantList::GetValue(int32_t aIndex, TqxVariant& aValue) {
    // WrittenEntry throws before the assignment starts, so aValue keeps its old content on
    // failure.
    return qxSqlSafeCall([&] { aValue = WrittenEntry(aIndex).Value; });
}

int32_t TqxVariantList::GetValue(int32_t aIndex, const TqxLocaleDescriptor*& aLocale,
                                 TqxVariant& aValue) {
    return qxSqlSafeCall([&] {
        // Checked before either output is touched, so a bad position leaves both as they were.
        CheckIndex(aIndex);
        if (const TqxVariantListEntry* entry = List[static_cast<size_t>(aIndex)].get()) {
            aValue = entry->Value;
            aLocale = entry->LocaleDesc;
        } else {
            aValue = TqxNull{};
            aLocale = nullptr;
        }
    });
}

TqxVariantListEntry* TqxVariantList::GetValuePtr(int32_t aIndex) {
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= List.size())
        return nullptr;
    return List[static_cast<size_t>(aIndex)].get();
}

const TqxLocaleDescriptor* TqxVariantList::GetLocale(int32_t aIndex) {
    return WrittenEntry(aIndex).LocaleDesc;
}

void TqxVariantList::SetValue(int32_t aIndex, const TqxVariant& aValue,
                              const TqxLocaleDescriptor* aLocale) {
    TqxVariantListEntry& entry = EntryFor(aIndex);
    entry.Value = aValue;
    entry.LocaleDesc = aLocale;
}

void TqxVariantList::SetValue(int32_t aIndex, const TqxVariant& aValue) {
    // Keeps the locale already stored; a newly made entry has the default nullptr.
    EntryFor(aIndex).Value = aValue;
}

void TqxTypedVariantList::SetValue(int32_t aIndex, const TqxVariant& aValue,
                                   const TqxLocaleDescriptor* aLocaleDesc, TqxFieldType aFieldType,
                                   int32_t aSize) {
    TqxVariantListEntry& entry = EntryFor(aIndex);
    entry.Value = aValue;
    entry.LocaleDesc = aLocaleDesc;
    entry.FieldType = aFieldType;
    entry.Size = aSize;
}

TqxFieldType TqxTypedVariantList::GetType(int32_t aIndex) {
    return WrittenEntry(aIndex).FieldType;
}

void TqxTypedVariantList::SetValueOnly(int32_t aIndex, const TqxVariant& aValue) {
    // Unlike the two-argument SetValue, this never makes an entry, which would carry the default
    // field type instead of a declared one.
    WrittenEntry(aIndex).Value = aValue;
}

IqxVariantListRef qxCreateVariantList(int32_t aCount) {
    // The constructor's exception for a negative count passes through to the caller.
    return IqxVariantListRef(TqxInterfacedObject::Create<TqxVariantList>(aCount));
}

IqxTypedVariantListRef qxCreateTypedVariantList(int32_t aCount) {
    return IqxTypedVariantListRef(TqxInterfacedObject::Create<TqxTypedVariantList>(aCount));
}

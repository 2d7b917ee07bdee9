// Value lists: reference-counted lists of values that the SQL layer passes
// around through interfaces (statement and routine parameters, procedural
// locals, the arguments of a function call, the kept row of DISTINCT and
// duplicate checks).
//
// A list has a fixed count, the capacity it was made with. A position holds
// nothing until it is first written; then it holds an entry: the value, the
// locale descriptor that goes with it (not owned) and, in a typed list, the
// field type and size it was declared with.
//
// Positions are checked: GetValue (both forms), GetLocale, GetType, SetValue
// and SetValueOnly refuse a position outside 0..count-1, the GetValue forms
// with a safe-call failure code (qxsqlSafeCall.h), the others by raising
// EqxSqlException qxeNumberOutOfRange; GetValuePtr answers nullptr. Only
// GetValueFast trusts its position, for callers that hold a checked one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/ll/containers/qxllWideStringList.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxLocaleDescriptor;

// One written position of a value list.
struct TqxVariantListEntry : public TqxObject {
    TqxVariant Value;
    // Not owned: it belongs to whoever set the value and outlives the list.
    const TqxLocaleDescriptor* LocaleDesc = nullptr;
    // Typed lists only.
    TqxFieldType FieldType = qxtBoolean;
    int32_t Size = 0;
};

class IqxVariantListSimple {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // Safe call: the written value at aIndex, 0; a position outside the
    // list or one never written gives a failure code.
    virtual int32_t GetValue(int32_t aIndex, TqxVariant& aValue) = 0;

protected:
    ~IqxVariantListSimple() = default;
};

class IqxVariantList : public virtual IqxVariantListSimple {
public:
    virtual int32_t GetCount() = 0;
    // The value at aIndex without any check of the position (Null for a
    // position never written).
    virtual const TqxVariant& GetValueFast(int32_t aIndex) = 0;
    using IqxVariantListSimple::GetValue;
    // Safe call: the value and locale at aIndex, or Null and nullptr for a
    // position never written, 0; a position outside the list gives a
    // failure code.
    virtual int32_t GetValue(int32_t aIndex, const TqxLocaleDescriptor*& aLocale,
                             TqxVariant& aValue) = 0;
    // The entry at aIndex (valid while the list lives); nullptr outside the
    // list or for a position never written.
    virtual TqxVariantListEntry* GetValuePtr(int32_t aIndex) = 0;
    // The locale of a written position (asserted).
    virtual const TqxLocaleDescriptor* GetLocale(int32_t aIndex) = 0;
    // Write the value (and the locale), making the entry when missing.
    virtual void SetValue(int32_t aIndex, const TqxVariant& aValue,
                          const TqxLocaleDescriptor* aLocale) = 0;
    virtual void SetValue(int32_t aIndex, const TqxVariant& aValue) = 0;

protected:
    ~IqxVariantList() = default;
};

class IqxTypedVariantList : public virtual IqxVariantList {
public:
    using IqxVariantList::SetValue;
    // Write the value with its locale, field type and size.
    virtual void SetValue(int32_t aIndex, const TqxVariant& aValue,
                          const TqxLocaleDescriptor* aLocaleDesc, TqxFieldType aFieldType,
                          int32_t aSize) = 0;
    // The field type of a written position (asserted).
    virtual TqxFieldType GetType(int32_t aIndex) = 0;
    // Replace only the value of a written position (asserted), keeping its
    // locale, type and size.
    virtual void SetValueOnly(int32_t aIndex, const TqxVariant& aValue) = 0;

protected:
    ~IqxTypedVariantList() = default;
};

using IqxVariantListRef = TqxCountedRef<IqxVariantList>;
using IqxTypedVariantListRef = TqxCountedRef<IqxTypedVariantList>;

class TqxVariantList : public TqxInterfacedObject, public virtual IqxVariantList {
public:
    // aCapacity positions (EqxSqlException qxeNumberOutOfRange when
    // negative), none written.
    explicit TqxVariantList(int32_t aCapacity);
    ~TqxVariantList() override;

    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
    int32_t GetCount() override { return static_cast<int32_t>(List.size()); }
    const TqxVariant& GetValueFast(int32_t aIndex) override;
    int32_t GetValue(int32_t aIndex, TqxVariant& aValue) override;
    int32_t GetValue(int32_t aIndex, const TqxLocaleDescriptor*& aLocale,
                     TqxVariant& aValue) override;
    TqxVariantListEntry* GetValuePtr(int32_t aIndex) override;
    const TqxLocaleDescriptor* GetLocale(int32_t aIndex) override;
    void SetValue(int32_t aIndex, const TqxVariant& aValue,
                  const TqxLocaleDescriptor* aLocale) override;
    void SetValue(int32_t aIndex, const TqxVariant& aValue) override;

protected:
    // EqxSqlException qxeNumberOutOfRange outside 0..count-1.
    void CheckIndex(int32_t aIndex) const;
    // The entry at a checked position, made when missing.
    TqxVariantListEntry& EntryFor(int32_t aIndex);
    // The written entry at a checked position (asserted).
    TqxVariantListEntry& WrittenEntry(int32_t aIndex);

    // One slot per position: nullptr until written.
    std::vector<std::unique_ptr<TqxVariantListEntry>> List;
};

class TqxTypedVariantList : public TqxVariantList, public virtual IqxTypedVariantList {
public:
    using TqxVariantList::SetValue;
    using TqxVariantList::TqxVariantList;

    void SetValue(int32_t aIndex, const TqxVariant& aValue, const TqxLocaleDescriptor* aLocaleDesc,
                  TqxFieldType aFieldType, int32_t aSize) override;
    TqxFieldType GetType(int32_t aIndex) override;
    void SetValueOnly(int32_t aIndex, const TqxVariant& aValue) override;
};

// A new list of aCount positions, none written.
IqxVariantListRef qxCreateVariantList(int32_t aCount);
IqxTypedVariantListRef qxCreateTypedVariantList(int32_t aCount);

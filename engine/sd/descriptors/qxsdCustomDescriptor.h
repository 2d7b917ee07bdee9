// Custom descriptors: named extensions of a table's description (referential
// integrity, full text, the audit log), kept by name in the table's custom
// descriptors list. Classes register in the custom descriptor family at
// start-up, so a stream can name them.
//
// List body, after the item head (clients from 20000 on): Integer 1,
// Integer count, then per entry: String class name, String name, the
// entry's body. A custom descriptor's own body is the item head.
// Audit descriptor body, after the item head: Integer 1, ListBegin,
// Boolean UseAudit, ListEnd.
//
// The audit descriptor keeps its table's nested table "Audit Log" in shape
// when the dictionary is validated for a build: a copy of every field of the
// dictionary followed by "Audit Changed At", "Audit User ID", "Audit Custom
// Data" and "Audit Update Type", with two indices over the time and the user.
// A log whose fields no longer match is put aside as "Audit Log Old_<n>" and
// a new one is made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/descriptors/qxsdDictionaryItem.h"

class TqxFieldsDescriptor;
class TqxTablesDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseCustomDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxCustomDescsDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxAuditDescriptorException, EqxBaseCustomDescriptorException);

class TqxBaseCustomDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseCustomDescriptor, TqxPersistent*, std::u16string_view>;
    QX_CLASS_FAMILY_ROOT(TqxBaseCustomDescriptor, TqxDictionaryItem)

public:
    // A name that breaks the name rule raises qxeInvalidName before anything is made.
    TqxBaseCustomDescriptor(TqxPersistent* aParent, std::u16string_view aName);

    const std::u16string& Name() const { return bcdName; }

    void CheckValid(bool aForBuild) override;
    // Also the same name, with case.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    std::u16string bcdName;
};

class TqxCustomDescsDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxCustomDescsDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxCustomDescsDescriptor, TqxDictionaryItem)

public:
    explicit TqxCustomDescsDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}
    ~TqxCustomDescsDescriptor() override;

    int32_t CustomCount() const { return int32_t(CustomDescriptor.size()); }
    TqxBaseCustomDescriptor* Custom(int32_t aPosition) const {
        return CustomDescriptor[size_t(aPosition)].get();
    }
    // Read-only check; a bad name raises qxeInvalidName, a name in use (any case)
    // 10009. aClass nullptr: TqxBaseCustomDescriptor.
    TqxBaseCustomDescriptor* AddCustom(std::u16string_view aName, const TqxClass* aClass = nullptr);
    // Read-only check; a position outside the list does nothing.
    void RemoveCustom(int32_t aPosition);
    void RemoveCustom(std::u16string_view aName);
    // -1 when absent (ignoring case).
    int32_t GetCustomDescriptorFromName(std::u16string_view aName) const;
    void Clear();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::vector<std::unique_ptr<TqxBaseCustomDescriptor>> CustomDescriptor;
};

// The names of the audit table and of the logs put aside.
inline constexpr std::u16string_view qxAuditLogTableName = u"Audit Log";
inline constexpr std::u16string_view qxAuditLogOldPrefix = u"Audit Log Old_";

class TqxAuditDescriptor : public TqxBaseCustomDescriptor {
    QX_CLASS(TqxAuditDescriptor, TqxBaseCustomDescriptor)

public:
    using TqxBaseCustomDescriptor::TqxBaseCustomDescriptor;

    bool UseAudit() const { return adUseAudit; }
    void SetUseAudit(bool aValue);

    // Set by whoever holds the dictionary; not streamed.
    std::function<void(std::u16string_view aName)> OnChildtableCreated;
    std::function<void(std::u16string_view aOldName, std::u16string_view aNewName)>
        OnChildtableRenamed;
    std::function<void(bool& aCanDiscard)> OnCanDiscardAuditTable;

    // Whether the audit fields hold every source field in place (name with
    // case, compatible type, units, decimals, offset, length, equal own
    // locales) and the four audit fields anywhere.
    static bool FieldsDescriptorContainsAllFields(const TqxFieldsDescriptor& aAuditFields,
                                                  const TqxFieldsDescriptor& aSourceFields);
    // The next free name for a log put aside: "Audit Log Old_" and one more
    // than the largest number after that prefix among the names (the ten
    // characters after it, read as a 64-bit decimal; -1 when not a number).
    // A name already taken (ignoring case), as a longer number cut to ten
    // characters can make it, is passed over.
    static std::u16string NextOldLogName(const std::vector<std::u16string>& aTableNames);

    // With aForBuild and UseAudit, the upkeep of the table's audit log
    // (qxeDictionaryReadOnly on a read-only dictionary); then the custom descriptor's check.
    void CheckValid(bool aForBuild) override;

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    void UpdateAuditTable();
    void CreateAuditTable(TqxTablesDescriptor& aTables, const TqxFieldsDescriptor& aSource);

    bool adUseAudit = false;
};

// Registers the list, the base class and the audit descriptor.
void qxRegisterCustomDescriptorClasses();

// Referential integrity: the references of a table to other tables.
//
// A table's rules live in one custom descriptor, "RefIntegrity", a list of
// references. A reference names a target table (through its target cursor),
// an index of that table (the target index), the sources whose values form
// the key looked up in that index (fields of this table) and the actions
// that apply to the matching target records. Both sides of a foreign key are
// references: the referencing table requires a target record; the
// referenced table cascades, blocks, clears or sets defaults on the
// referencing table's records. The engines that enforce the rules belong to
// the server engine, which finds each by the descriptor's class name and
// caches the class it found in the descriptor.
//
// Stream bodies (typed values of qxllStreams), each after the item head; a
// subclass writes its parent's part, then its own:
//
//   RefIntegrity      Integer 1, List of (String reference class,
//                     String target cursor class, the reference's body)
//   Reference         Integer 1, the target cursor's body, String target
//                     index, List of (String class, source body),
//                     List of (String class, action body)
//   base target cursor, clone target cursor, each concrete action:
//                     Integer 1
//   table target      Integer v, String table name, v = 2: WideString
//                     password
//   relative target   Integer 1, String path
//   base source/action Integer v, v = 2: Boolean skip on null
//   field source      Integer 1, Integer field number
//
// v is 2 for clients from 20000 on, else 1; what version 1 cannot carry (a
// password, skip on null) is refused for such a client with 12039.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"

class TqxBaseTableDescriptor;
class TqxFieldDescriptor;

QX_DECLARE_EXCEPTION(EqxRefIntegrityDescriptorException, EqxBaseCustomDescriptorException);
QX_DECLARE_EXCEPTION(EqxReferenceDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBaseTargetCursorDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxCloneTargetCursorDescriptorException,
                     EqxBaseTargetCursorDescriptorException);
QX_DECLARE_EXCEPTION(EqxTableTargetCursorDescriptorException,
                     EqxBaseTargetCursorDescriptorException);
QX_DECLARE_EXCEPTION(EqxRelativeTargetCursorDescriptorException,
                     EqxBaseTargetCursorDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseSourceDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFieldSourceDescriptorException, EqxBaseSourceDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseActionDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBaseDeleteActionDescriptorException, EqxBaseActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxCascadeDeleteActionDescriptorException,
                     EqxBaseDeleteActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxClearDeleteActionDescriptorException,
                     EqxBaseDeleteActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxSetDefaultDeleteActionDescriptorException,
                     EqxBaseDeleteActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxBlockDeleteActionDescriptorException,
                     EqxBaseDeleteActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseModifyActionDescriptorException, EqxBaseActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxCascadeModifyActionDescriptorException,
                     EqxBaseModifyActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxClearModifyActionDescriptorException,
                     EqxBaseModifyActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxSetDefaultModifyActionDescriptorException,
                     EqxBaseModifyActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxBlockModifyActionDescriptorException,
                     EqxBaseModifyActionDescriptorException);
QX_DECLARE_EXCEPTION(EqxTargetRequiredActionDescriptorException, EqxBaseActionDescriptorException);

// The name under which a table keeps its referential-integrity descriptor.
inline constexpr std::u16string_view qxRefIntegrityDescriptorName = u"RefIntegrity";

// The engine class the server engine found for a descriptor, kept once found.
// Engines of a shared read-only dictionary are created by several threads,
// which all find the same class.
class TqxEngineClassCache {
public:
    const TqxClass* Get() const { return cls_.load(std::memory_order_acquire); }
    void Set(const TqxClass* aClass) { cls_.store(aClass, std::memory_order_release); }

private:
    std::atomic<const TqxClass*> cls_{nullptr};
};

// ---- Target cursors -------------------------------------------------------------------

// How a reference reaches its target table.
class TqxBaseTargetCursorDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseTargetCursorDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTargetCursorDescriptor, TqxDictionaryItem)

public:
    explicit TqxBaseTargetCursorDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

    // The full name of the target table.
    virtual std::u16string ReferencedTableName() const = 0;

    TqxEngineClassCache& CachedEngineClass() { return btcCachedEngineClass; }

    // Also a table descriptor whose full name is the target's (ignoring case).
    bool References(const TqxDictionaryItem* aItem) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

protected:
    // The nearest table descriptor above (qxeObjectNotFound when none).
    TqxBaseTableDescriptor& OwnTable() const;

private:
    TqxEngineClassCache btcCachedEngineClass;
};

// The target is the reference's own table.
class TqxCloneTargetCursorDescriptor : public TqxBaseTargetCursorDescriptor {
    QX_CLASS(TqxCloneTargetCursorDescriptor, TqxBaseTargetCursorDescriptor)

public:
    using TqxBaseTargetCursorDescriptor::TqxBaseTargetCursorDescriptor;

    std::u16string ReferencedTableName() const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// The target is a table named as the server engine names tables.
class TqxTableTargetCursorDescriptor : public TqxBaseTargetCursorDescriptor {
    QX_CLASS(TqxTableTargetCursorDescriptor, TqxBaseTargetCursorDescriptor)

public:
    using TqxBaseTargetCursorDescriptor::TqxBaseTargetCursorDescriptor;

    const std::u16string& TableName() const { return ttcTableName; }
    // Read-only check; the name must pass qxValidateTableName (required, no
    // reserved names), whose code is raised otherwise.
    void SetTableName(std::u16string_view aName);
    // The password the target table is opened with; empty for none.
    const std::u16string& Password() const { return ttcPassword; }
    // Read-only check; stored as given.
    void SetPassword(std::u16string_view aPassword);

    // The name as stored.
    std::u16string ReferencedTableName() const override;
    void CheckValid(bool aForBuild) override;
    // Names ignoring case; the password takes no part.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // A password cannot be written for a client below 20000 (qxeIncompatibleVersion).
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::u16string ttcTableName;
    std::u16string ttcPassword;
};

// The target is a table of the same dictionary, by a path: from the
// reference's own table when the path begins with ".", else from the root.
class TqxRelativeTargetCursorDescriptor : public TqxBaseTargetCursorDescriptor {
    QX_CLASS(TqxRelativeTargetCursorDescriptor, TqxBaseTargetCursorDescriptor)

public:
    using TqxBaseTargetCursorDescriptor::TqxBaseTargetCursorDescriptor;

    const std::u16string& TableName() const { return rtcTableName; }
    // Read-only check; the path must pass qxValidateChildTableNames (qxeInvalidTableName).
    void SetTableName(std::u16string_view aPath);
    // The table the path leads to; qxeTableDoesNotExist when it leads nowhere.
    TqxBaseTableDescriptor& ReferencedTable() const;

    // The full name of the table the path leads to.
    std::u16string ReferencedTableName() const override;
    // The path's names, then that it leads to a table.
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::u16string rtcTableName;
};

// ---- Sources --------------------------------------------------------------------------

// What sources and actions share: a skip-on-null flag (its part is written
// with version 2 from client 20000 on) and the engine class they were built
// as. Exception is the family's own, raised for damaged data and old clients.
template <class Exception>
class TqxSkipOnNullDictionaryItem : public TqxDictionaryItem {
public:
    explicit TqxSkipOnNullDictionaryItem(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

    bool SkipOnNull() const { return sndiSkipOnNull; }
    // Read-only check.
    void SetSkipOnNull(bool aValue) {
        CheckReadOnly();
        sndiSkipOnNull = aValue;
    }
    TqxEngineClassCache& CachedEngineClass() { return sndiCachedEngineClass; }

    // Skip on null cannot be written for a client below 20000 (qxeIncompatibleVersion).
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    bool sndiSkipOnNull = false;
    TqxEngineClassCache sndiCachedEngineClass;
};

extern template class TqxSkipOnNullDictionaryItem<EqxBaseSourceDescriptorException>;
extern template class TqxSkipOnNullDictionaryItem<EqxBaseActionDescriptorException>;

// One part of the key looked up in the target index.
class TqxBaseSourceDescriptor
    : public TqxSkipOnNullDictionaryItem<EqxBaseSourceDescriptorException> {
public:
    using ClassRefType = TqxClassOf<TqxBaseSourceDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseSourceDescriptor, TqxDictionaryItem)

public:
    using TqxSkipOnNullDictionaryItem::TqxSkipOnNullDictionaryItem;
};

// A field of the reference's own table, by number; follows the field when
// the table's fields are renumbered and keeps it from being removed.
class TqxFieldSourceDescriptor : public TqxBaseSourceDescriptor {
    QX_CLASS(TqxFieldSourceDescriptor, TqxBaseSourceDescriptor)

public:
    // Number -1; joins the related fields' renumbering list.
    explicit TqxFieldSourceDescriptor(TqxPersistent* aParent);
    ~TqxFieldSourceDescriptor() override;

    // Written directly by whoever builds the reference (no read-only check).
    int32_t FieldNumber() const { return fsdFieldNumber; }
    void SetFieldNumber(int32_t aNumber) { fsdFieldNumber = aNumber; }
    // The field of that number: qxeObjectNotFound without related fields, qxeInvalidDescriptor for
    // a number outside them.
    TqxFieldDescriptor* SourceField();

    // Before the field's removal: 15502. After a change: follows its field.
    void diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    // With related fields the number must name one of them (qxeInvalidDescriptor).
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t fsdFieldNumber = -1;
};

// ---- Actions --------------------------------------------------------------------------

// What happens to the matching target records; the class alone carries the
// meaning.
class TqxBaseActionDescriptor
    : public TqxSkipOnNullDictionaryItem<EqxBaseActionDescriptorException> {
public:
    using ClassRefType = TqxClassOf<TqxBaseActionDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseActionDescriptor, TqxDictionaryItem)

public:
    using TqxSkipOnNullDictionaryItem::TqxSkipOnNullDictionaryItem;
};

#define QX_REFINT_ACTION_CLASS(Name)                                                               \
    class Name : public TqxBaseActionDescriptor {                                                  \
        QX_CLASS(Name, TqxBaseActionDescriptor)                                                    \
                                                                                                   \
    public:                                                                                        \
        using TqxBaseActionDescriptor::TqxBaseActionDescriptor;                                    \
        void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;              \
        void LoadFromReader(TqxReader& aReader) override;                                          \
    }

QX_REFINT_ACTION_CLASS(TqxCascadeDeleteActionDescriptor);
QX_REFINT_ACTION_CLASS(TqxClearDeleteActionDescriptor);
QX_REFINT_ACTION_CLASS(TqxSetDefaultDeleteActionDescriptor);
QX_REFINT_ACTION_CLASS(TqxBlockDeleteActionDescriptor);
QX_REFINT_ACTION_CLASS(TqxCascadeModifyActionDescriptor);
QX_REFINT_ACTION_CLASS(TqxClearModifyActionDescriptor);
QX_REFINT_ACTION_CLASS(TqxSetDefaultModifyActionDescriptor);
QX_REFINT_ACTION_CLASS(TqxBlockModifyActionDescriptor);
// A record needs a matching target record.
QX_REFINT_ACTION_CLASS(TqxTargetRequiredActionDescriptor);

#undef QX_REFINT_ACTION_CLASS

// ---- References -----------------------------------------------------------------------

class TqxReferenceDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxReferenceDescriptor, TqxPersistent*, const TqxClass*>;
    QX_CLASS_FAMILY_ROOT(TqxReferenceDescriptor, TqxDictionaryItem)

public:
    // Makes the target cursor of aTargetCursorClass (nullptr:
    // TqxTableTargetCursorDescriptor); it is never replaced.
    TqxReferenceDescriptor(TqxPersistent* aParent, const TqxClass* aTargetCursorClass);
    // Frees the sources and the actions, each from the last, then the cursor.
    ~TqxReferenceDescriptor() override;

    TqxBaseTargetCursorDescriptor* TargetCursor() const { return rdTargetCursor.get(); }
    // The index of the target table in which the sources' key is looked up.
    // Written directly by whoever builds the reference (no read-only check).
    const std::u16string& TargetIndex() const { return rdTargetIndex; }
    void SetTargetIndex(std::u16string_view aName) { rdTargetIndex = aName; }

    int32_t SourceCount() const { return int32_t(rdSources.size()); }
    TqxBaseSourceDescriptor* Source(int32_t aPosition) const {
        return rdSources[size_t(aPosition)].get();
    }
    int32_t ActionCount() const { return int32_t(rdActions.size()); }
    TqxBaseActionDescriptor* Action(int32_t aPosition) const {
        return rdActions[size_t(aPosition)].get();
    }
    // Appends a source of the class (nullptr: TqxFieldSourceDescriptor) or
    // an action (nullptr: TqxBlockDeleteActionDescriptor). No read-only check.
    TqxBaseSourceDescriptor* AddSource(const TqxClass* aSourceDescriptorClass = nullptr);
    TqxBaseActionDescriptor* AddAction(const TqxClass* aActionDescriptorClass = nullptr);
    // By identity, or by a position; anything not in the list does nothing.
    void RemoveSource(const TqxBaseSourceDescriptor* aDescriptor);
    void RemoveSource(int32_t aPosition);
    void RemoveAction(const TqxBaseActionDescriptor* aDescriptor);
    void RemoveAction(int32_t aPosition);

    TqxEngineClassCache& CachedEngineClass() { return rdCachedEngineClass; }

    // The cursor, every source, every action.
    void CheckValid(bool aForBuild) override;
    // Equal cursors, target indices ignoring case, sources and actions
    // pairwise in order.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // Also the target index, when the cursor references its table.
    bool References(const TqxDictionaryItem* aItem) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Appends the sources and actions read to those present.
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxEngineClassCache rdCachedEngineClass;
    std::unique_ptr<TqxBaseTargetCursorDescriptor> rdTargetCursor;
    std::u16string rdTargetIndex;
    std::vector<std::unique_ptr<TqxBaseSourceDescriptor>> rdSources;
    std::vector<std::unique_ptr<TqxBaseActionDescriptor>> rdActions;
};

// ---- The table's descriptor -----------------------------------------------------------

class TqxRefIntegrityDescriptor : public TqxBaseCustomDescriptor {
    QX_CLASS(TqxRefIntegrityDescriptor, TqxBaseCustomDescriptor)

public:
    using TqxBaseCustomDescriptor::TqxBaseCustomDescriptor;
    // Frees the references from the last.
    ~TqxRefIntegrityDescriptor() override;

    int32_t ReferenceCount() const { return int32_t(ridReferences.size()); }
    TqxReferenceDescriptor* Reference(int32_t aPosition) const {
        return ridReferences[size_t(aPosition)].get();
    }
    // Appends a reference of aReferenceClass (nullptr: TqxReferenceDescriptor)
    // with a cursor of aTargetCursorClass (nullptr: a table target cursor).
    // No read-only check.
    TqxReferenceDescriptor* AddReference(const TqxClass* aReferenceClass = nullptr,
                                         const TqxClass* aTargetCursorClass = nullptr);
    // By identity, or by a position; anything not in the list does nothing.
    void RemoveReference(const TqxReferenceDescriptor* aDescriptor);
    void RemoveReference(int32_t aPosition);

    // The name, then every reference.
    void CheckValid(bool aForBuild) override;
    // The same references in the same order.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Appends the references read to those present.
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::vector<std::unique_ptr<TqxReferenceDescriptor>> ridReferences;
};

// The table's "RefIntegrity" custom descriptor, added when it has none; one
// of another class raises EInvalidCast.
TqxRefIntegrityDescriptor& qxEnsureRefIntegrityDescriptor(TqxBaseTableDescriptor& aTable);
// The same without adding: nullptr when the table has none.
TqxRefIntegrityDescriptor* qxFindRefIntegrityDescriptor(TqxBaseTableDescriptor& aTable);

// Registers the referential-integrity descriptor in the custom descriptor
// family and every concrete class in its own family.
void qxRegisterRefIntegrityDescriptorClasses();

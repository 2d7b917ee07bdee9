// Dictionary items: the parts of a table's data dictionary.
//
// Every part of a data dictionary (files, fields, keys, indices, defaults,
// validations, storage, locale, nested tables, the dictionary itself) is a
// TqxDictionaryItem. Items form a tree under a TqxDataDictionary: an item
// knows its parent (its owner), lists the items that registered with it as
// children (without owning them: each child is owned by the descriptor field
// that holds it), draws its identity from the dictionary, may carry custom
// strings and a constraint name, and streams a versioned body.
//
// Item head, the start of every item's stream body (typed values of
// qxllStreams):
//
//   Integer   head version: 1 for clients below 20000, else 3
//   List      the custom strings (one string value each), possibly empty
//   Integer   diID                 (version 3; version 2 is read too)
//   String    diConstraintName     (version 3)
//
// Each descendant writes this head, then its own body version and fields.
//
// TqxLocalizedDictionaryItem is the item that may own a locale descriptor and
// otherwise uses the nearest one above it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxReader;
class TqxWriter;
class TStringList;
class TqxDataDictionary;
class TqxLocaleDescriptor;

QX_DECLARE_EXCEPTION(EqxDictionaryItemException, EqxBaseException);
// The dictionary's engine exception under the name its users raise it by.
using EqxBaseDictionaryException = EqxDictionaryItemException;
QX_DECLARE_EXCEPTION(EqxLocalizedDictionaryItemException, EqxDictionaryItemException);

// The number an item keeps of a list entry (a field, file or index) after the
// entry at aOld moved to aNew; aOld -1 is an entry inserted at aNew, aNew -1
// the removal of entry aOld. A negative number names no entry and stays, and
// the largest number never wraps (a stream may have stored it).
constexpr int32_t qxFollowNumber(int32_t aNumber, int32_t aOld, int32_t aNew) {
    if (aNumber < 0)
        return aNumber;
    if (aOld == aNumber)
        return aNew;
    if (aOld >= 0 && aOld < aNumber && (aNew < 0 || aNew >= aNumber))
        return aNumber - 1;
    if ((aOld < 0 || aOld > aNumber) && aNew >= 0 && aNew <= aNumber && aNumber < INT32_MAX)
        return aNumber + 1;
    return aNumber;
}

class TqxDictionaryItem;
// Called with (item, cookie).
using TqxDictionaryItemIterator = std::function<TqxIteratorResult(TqxDictionaryItem*, void*)>;

class TqxDictionaryItem : public TqxBaseRegisterableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxDictionaryItem, TqxPersistent*>;
    QX_CLASS(TqxDictionaryItem, TqxBaseRegisterableDescriptor)

public:
    // Stores the parent; inside a data dictionary the item takes the
    // dictionary's next identity; an item parent hears of its new child.
    explicit TqxDictionaryItem(TqxPersistent* aParent);
    // Unregisters from the parent and drops the constraint name; never raises.
    ~TqxDictionaryItem() override;

    // The parent given at creation.
    TqxPersistent* GetOwner() const { return diParent; }
    int32_t ID() const { return diID; }
    const std::u16string& ConstraintName() const { return diConstraintName; }
    bool CacheActive() const { return diCacheActive; }
    // The items that registered with this one, in registration order.
    size_t ChildCount() const { return diChilds ? diChilds->size() : 0; }
    TqxDictionaryItem* Child(size_t aIndex) const { return (*diChilds)[aIndex]; }

    // Copies the source through a stream at the engine's own version when it
    // is of exactly this item's class (the copy keeps its own identity);
    // any other source is refused with EConvertError.
    virtual void Assign(const TqxPersistent& aSource);
    // Raises qxeDictionaryReadOnly when the owning data dictionary is read-only.
    virtual void CheckReadOnly() const;
    virtual void diActivateCache();
    virtual void diDeactivateCache();
    virtual void diAddChild(TqxDictionaryItem* aItem);
    virtual void diRemoveChild(TqxDictionaryItem* aItem);
    // Passed up to the table descriptor, which keeps the table's constraint
    // names (aItem is the item that carries the name).
    virtual void diAddConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem);
    virtual void diRemoveConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem);
    // Renumbering of fields, files and indices, announced before (aBefore)
    // and after the change; an insertion has aOld -1, a removal aNew -1.
    virtual void diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew);
    virtual void diFileNumberChanged(bool aBefore, int32_t aOld, int32_t aNew);
    virtual void diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew);
    // Both of exactly the same class.
    virtual bool diIsCompatibleWith(const TqxDictionaryItem& aOther) const;
    virtual bool diRequiresPack() const;
    // Finds the item of aClass that this item relates to: itself, else what
    // the nearest item owner answers (aFrom: the first asker).
    virtual bool FindRelatedDescriptorOfType(const TqxClass& aClass,
                                             TqxDictionaryItem*& aDescriptor,
                                             TqxDictionaryItem* aFrom = nullptr);
    virtual void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    virtual void LoadFromReader(TqxReader& aReader);
    virtual void CheckValid(bool aForBuild);
    virtual bool IsEqual(const TqxDictionaryItem& aOther) const;
    virtual bool References(const TqxDictionaryItem* aItem) const;

    // The nearest owner (never the item itself) of aClass; nullptr when none.
    bool FindParentOfType(const TqxClass& aClass, TqxPersistent*& aParent) const;
    // As above; none raises qxeObjectNotFound "No Parent of type %s could be found".
    TqxPersistent* GetParentOfType(const TqxClass& aClass) const;
    // FindRelatedDescriptorOfType; not found raises qxeObjectNotFound "No related
    // Descriptor of type %s could be found".
    TqxDictionaryItem* GetRelatedDescriptorOfType(const TqxClass& aClass);
    template <class T>
    T* FindParent() const {
        TqxPersistent* p;
        return FindParentOfType(T::StaticClass(), p) ? static_cast<T*>(p) : nullptr;
    }
    // How many owners above the item (never the item itself) are a T.
    template <class T>
    int32_t CountOwnersOfType() const {
        int32_t count = 0;
        for (TqxPersistent* p = GetOwner(); p != nullptr;) {
            if (dynamic_cast<T*>(p) != nullptr)
                ++count;
            auto* item = dynamic_cast<TqxDictionaryItem*>(p);
            if (item == nullptr)
                break;
            p = item->GetOwner();
        }
        return count;
    }
    template <class T>
    T* FindRelated() {
        TqxDictionaryItem* d;
        return FindRelatedDescriptorOfType(T::StaticClass(), d) ? static_cast<T*>(d) : nullptr;
    }
    // The owning data dictionary, nullptr outside one.
    TqxDataDictionary* OwningDictionary() const;

    // Walks the children in order, calling aCallback for each that
    // References(aItem), and with aRecursive their children after each of
    // them; irStop ends the walk. The last callback result, irContinue when
    // none ran.
    TqxIteratorResult IterateReferencing(void* aCookie, const TqxDictionaryItem* aItem,
                                         const TqxDictionaryItemIterator& aCallback,
                                         bool aRecursive);
    // This item, or any item below it, needs the table rebuilt.
    bool RequiresPack() const;

    // Checks the name (qxeInvalidName, empty allowed) and registers it with the table;
    // a failure leaves the old name in place and registered. No read-only
    // check.
    void SetConstraintName(std::u16string_view aName);
    // Created on first access.
    TStringList& CustomStrings();
    bool HasCustomStrings() const { return diCustomStrings != nullptr; }
    // Read-only check; a list is copied in, nullptr frees the strings.
    void SetCustomStrings(const TStringList* aStrings);

    // The thread's assign depth: above 0 while Assign reads its copy back.
    static int32_t AssignDepth();

protected:
    // Join and leave the renumbering lists of the related fields and files
    // descriptors.
    void diAddFieldChangeNotify();
    void diRemoveFieldChangeNotify();
    void diAddFileChangeNotify();
    void diRemoveFileChangeNotify();
    // Join and leave the renumbering list of the table's main indices
    // descriptor.
    void diAddIndexChangeNotify();
    void diRemoveIndexChangeNotify();

    TqxPersistent* diParent;
    std::unique_ptr<std::vector<TqxDictionaryItem*>> diChilds;
    std::unique_ptr<TStringList> diCustomStrings;
    int32_t diID = 0;
    std::u16string diConstraintName;
    bool diCacheActive = false;

private:
    friend class TqxDataDictionary;
    void IterateReferencing(void* aCookie, const TqxDictionaryItem* aItem,
                            const TqxDictionaryItemIterator& aCallback, bool aRecursive,
                            TqxIteratorResult& aLast, bool& aStopped);
};

// An item that may own a locale descriptor; otherwise it uses the one found
// above it.
class TqxLocalizedDictionaryItem : public TqxDictionaryItem {
    QX_CLASS(TqxLocalizedDictionaryItem, TqxDictionaryItem)

public:
    explicit TqxLocalizedDictionaryItem(TqxPersistent* aParent);
    ~TqxLocalizedDictionaryItem() override;

    TqxLocaleDescriptor* LocaleDescriptor() const { return ldiLocaleDescriptor.get(); }
    // Read-only check; replaces the own locale descriptor by one of the class
    // (nullptr: TqxLocaleDescriptor).
    TqxLocaleDescriptor* AddLocaleDescriptor(const TqxClass* aLocaleClass = nullptr);
    void RemoveLocaleDescriptor();

    // The cached one while the cache is active; else the own one, else the
    // inherited one; nullptr when none.
    virtual TqxLocaleDescriptor* UsedLocaleDescriptor();
    virtual TqxLocaleDescriptor* ldiGetInheritedLocaleDescriptor();
    // The locale part: Integer(1), Boolean(own locale), and when present the
    // class name and the locale body. Below client 20000: 12039.
    virtual void ldiSaveLocaleToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    virtual void ldiLoadLocaleFromReader(TqxReader& aReader);
    // The used locale's storage code page, 0 without locale.
    uint16_t UsedStorageCodePage();

    void diActivateCache() override;
    bool FindRelatedDescriptorOfType(const TqxClass& aClass, TqxDictionaryItem*& aDescriptor,
                                     TqxDictionaryItem* aFrom = nullptr) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

protected:
    std::unique_ptr<TqxLocaleDescriptor> ldiLocaleDescriptor;
    TqxLocaleDescriptor* ldiCachedLocaleDescriptor = nullptr;
    uint16_t ldiCachedStorageCodePage = 0;
};

// Raises qxeUnsupportedDescriptor "%s class is not supported: %s" (the kind, the class name).
[[noreturn]] void qxRaiseClassNotSupported(std::u16string_view aKind, std::u16string_view aName);
// Raises qxeIncompatibleStream "Incompatible stream".
[[noreturn]] void qxRaiseIncompatibleStream();

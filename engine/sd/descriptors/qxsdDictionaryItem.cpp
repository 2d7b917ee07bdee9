/*
 * Gives the items of a data dictionary their common ground: the parent chain, the list of
 * children, the stored head and the hooks for change notices. Items ask upwards for the
 * dictionary, a related descriptor or the place of a constraint name, while cache activation, pack
 * checks and the search for references run down through the children. The child lists hold bare
 * pointers, entered by the constructor and removed by the destructor. Localized items may own a
 * locale and otherwise use the one their owners answer with; while the cache is active, the stored
 * answer serves instead.
 */
#include "engine/sd/descriptors/qxsdDictionaryItem.h"

#include <algorithm>

#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

namespace {

// Raised while Assign reads a copy back: item heads read then keep the
// reader's own identity.
thread_local int32_t tAssignDepth = 0;

// A count rather than a flag, because reading a copy may itself call Assign: at depth 2 the inner
// guard's end leaves 1, and the outer copy still keeps its IDs. An exception during the read
// lowers the count too.
class TAssignDepthGuard {
public:
    TAssignDepthGuard() { ++tAssignDepth; }
    ~TAssignDepthGuard() { --tAssignDepth; }
    TAssignDepthGuard(const TAssignDepthGuard&) = delete;
    TAssignDepthGuard& operator=(const TAssignDepthGuard&) = delete;
};

// Asked by every item a dictionary is built of or frees (of its parent): the
// kind is read off the class chain, not searched for by a cast.
TqxDictionaryItem* asItem(TqxPersistent* p) {
    return p != nullptr && p->ClassType().InheritsFrom(TqxDictionaryItem::StaticClass())
               ? static_cast<TqxDictionaryItem*>(p)
               : nullptr;
}

} // namespace

void qxRaiseClassNotSupported(std::u16string_view aKind, std::u16string_view aName) {
    throw EqxDictionaryItemException(qxeUnsupportedDescriptor, "%s class is not supported: %s",
                                     aKind, aName);
}

void qxRaiseIncompatibleStream() {
    throw EqxDictionaryItemException(qxeIncompatibleStream);
}

// ---- TqxDictionaryItem ------------------------------------------------------------

TqxDictionaryItem::TqxDictionaryItem(TqxPersistent* aParent) : diParent(aParent) {
    // The ID comes from the dictionary up the parent chain; an item built outside one is given
    // none here. The parent only notes the pointer, as the derived part of this item is not built
    // yet.
    if (TqxDataDictionary* dictionary = OwningDictionary())
        diID = dictionary->ddNextID();
    if (TqxDictionaryItem* parent = asItem(aParent))
        parent->diAddChild(this);
}

// Members of derived classes, such as a localized item's own locale, are destroyed before this
// body runs and take themselves off the child list, so the list has to live in the base. Dropping
// it frees no children.
TqxDictionaryItem::~TqxDictionaryItem() {
    try {
        diChilds.reset();
        if (TqxDictionaryItem* parent = asItem(diParent))
            parent->diRemoveChild(this);
        if (!diConstraintName.empty()) {
            // The member is emptied first, so the item no longer claims the name while it is being
            // removed.
            const std::u16string name = std::move(diConstraintName);
            diConstraintName.clear();
            diRemoveConstraintName(name, this);
        }
    } catch (...) {
        // A destructor never raises; the table forgets the name with itself.
    }
}

// Climbs from the parent. One that is neither a dictionary nor an item ends the climb, and nullptr
// then means that the item stands outside a dictionary.
TqxDataDictionary* TqxDictionaryItem::OwningDictionary() const {
    for (TqxPersistent* p = diParent; p != nullptr;) {
        if (p->ClassType().InheritsFrom(TqxDataDictionary::StaticClass()))
            return static_cast<TqxDataDictionary*>(p);
        TqxDictionaryItem* item = asItem(p);
        if (item == nullptr)
            return nullptr;
        p = item->diParent;
    }
    return nullptr;
}

int32_t TqxDictionaryItem::AssignDepth() {
    return tAssignDepth;
}

// Copies by saving and loading, so a subclass is copied through its own SaveToWriter and
// LoadFromReader. The classes must match exactly, since the loader expects what the same class
// wrote. The constraint name comes from the source, but the ID stays the target's.
void TqxDictionaryItem::Assign(const TqxPersistent& aSource) {
    if (&aSource.ClassType() != &ClassType()) {
        throw EConvertError(qxFmt("Cannot assign a %s to a %s", qxU8(aSource.ClassName()).c_str(),
                                  qxU8(ClassName()).c_str()));
    }
    const auto& source = static_cast<const TqxDictionaryItem&>(aSource);
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        source.SaveToWriter(writer, qxEngineVersion);
        // The writer buffers, so its bytes must reach the stream before reading starts at position
        // 0.
        writer.FlushBuffer();
    }
    stream.SetPosition(0);
    TAssignDepthGuard depth;
    TqxReader reader(stream);
    LoadFromReader(reader);
}

// An item outside a dictionary has nothing to forbid a change and passes.
void TqxDictionaryItem::CheckReadOnly() const {
    if (const TqxDataDictionary* dictionary = OwningDictionary())
        dictionary->CheckReadOnly();
}

// The flag is raised before the children are visited: a localized child asks its owners for a
// locale, and an owner already active answers from its cache.
void TqxDictionaryItem::diActivateCache() {
    if (diCacheActive)
        return;
    diCacheActive = true;
    if (diChilds)
        for (TqxDictionaryItem* child : *diChilds)
            child->diActivateCache();
}

void TqxDictionaryItem::diDeactivateCache() {
    if (!diCacheActive)
        return;
    diCacheActive = false;
    if (diChilds)
        for (TqxDictionaryItem* child : *diChilds)
            child->diDeactivateCache();
}

// The list is made for the first child and dropped with the last, so null stands for no children
// and code walking them must test for it.
void TqxDictionaryItem::diAddChild(TqxDictionaryItem* aItem) {
    if (!diChilds)
        diChilds = std::make_unique<std::vector<TqxDictionaryItem*>>();
    diChilds->push_back(aItem);
}

// An item that is not in the list is passed over without an error.
void TqxDictionaryItem::diRemoveChild(TqxDictionaryItem* aItem) {
    if (!diChilds)
        return;
    const auto pos = std::find(diChilds->begin(), diChilds->end(), aItem);
    if (pos != diChilds->end())
        diChilds->erase(pos);
    if (diChilds->empty())
        diChilds.reset();
}

// Passes the request up with aItem still naming the item that bears the name. If no owner takes
// it, the call ends without effect.
void TqxDictionaryItem::diAddConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem) {
    if (TqxDictionaryItem* parent = asItem(diParent))
        parent->diAddConstraintName(aName, aItem);
}

void TqxDictionaryItem::diRemoveConstraintName(const std::u16string& aName,
                                               TqxDictionaryItem* aItem) {
    if (TqxDictionaryItem* parent = asItem(diParent))
        parent->diRemoveConstraintName(aName, aItem);
}

void TqxDictionaryItem::diFieldNumberChanged(bool, int32_t, int32_t) {}
void TqxDictionaryItem::diFileNumberChanged(bool, int32_t, int32_t) {}
void TqxDictionaryItem::diIndexNumberChanged(bool, int32_t, int32_t) {}

bool TqxDictionaryItem::diIsCompatibleWith(const TqxDictionaryItem& aOther) const {
    return &ClassType() == &aOther.ClassType();
}

bool TqxDictionaryItem::diRequiresPack() const {
    return false;
}

// The item itself counts as a match; after that the question climbs through the owners, and a
// class may answer in its own way, as localized items do for locales. aFrom is filled at the first
// step up and handed on unchanged, so an owner can tell which item began the search.
bool TqxDictionaryItem::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                    TqxDictionaryItem*& aDescriptor,
                                                    TqxDictionaryItem* aFrom) {
    if (ClassType().InheritsFrom(aClass)) {
        aDescriptor = this;
        return true;
    }
    TqxPersistent* owner;
    if (FindParentOfType(TqxDictionaryItem::StaticClass(), owner))
        return static_cast<TqxDictionaryItem*>(owner)->FindRelatedDescriptorOfType(
            aClass, aDescriptor, aFrom ? aFrom : this);
    aDescriptor = nullptr;
    return false;
}

// Below qxVersionDictionaryTree the head is version 1 and ends with the strings; from there on it
// is version 3 and adds the ID and the constraint name. The list marks are written even without
// strings, because the reader expects them.
void TqxDictionaryItem::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    const int32_t version = aClientVersion < qxVersionDictionaryTree ? 1 : 3;
    aWriter.WriteInteger(version);
    aWriter.WriteListBegin();
    if (diCustomStrings)
        for (int32_t i = 0; i < diCustomStrings->Count(); ++i)
            aWriter.WriteString(diCustomStrings->Strings(i));
    aWriter.WriteListEnd();
    if (version == 3) {
        aWriter.WriteInteger(diID);
        aWriter.WriteString(diConstraintName);
    }
}

// Version 2, which the writer above does not produce, carries an ID but no constraint name. A head
// of 3, an empty list, 42 and an empty name gives ID 42 and clears the name. Whatever a version
// does not carry keeps its present value.
void TqxDictionaryItem::LoadFromReader(TqxReader& aReader) {
    const int32_t version = aReader.ReadInteger();
    if (version < 1 || version > 3)
        qxRaiseIncompatibleStream();
    // The stored strings replace the present ones, so that an assigned copy
    // equals its source.
    if (diCustomStrings)
        diCustomStrings->Clear();
    aReader.ReadListBegin();
    while (!aReader.EndOfList())
        CustomStrings().Add(aReader.ReadString());
    aReader.ReadListEnd();
    if (version >= 2) {
        // Read even when it is not kept, or the constraint name after it would be read from the
        // wrong place.
        const int32_t id = aReader.ReadInteger();
        if (tAssignDepth == 0)
            diID = id;
    }
    if (version == 3)
        SetConstraintName(aReader.ReadString());
}

void TqxDictionaryItem::CheckValid(bool) {}

// One side accepting the other is enough. IDs, constraint names and custom strings are not
// compared, so a copy with an ID of its own can still equal its source.
bool TqxDictionaryItem::IsEqual(const TqxDictionaryItem& aOther) const {
    return diIsCompatibleWith(aOther) || aOther.diIsCompatibleWith(*this);
}

// IterateReferencing reports an item only where its class answers otherwise.
bool TqxDictionaryItem::References(const TqxDictionaryItem*) const {
    return false;
}

// Starts at the parent, so unlike FindRelatedDescriptorOfType it never matches the item itself.
// The class is tested before the item check, so a parent that is not a dictionary item can be
// found but not climbed past.
bool TqxDictionaryItem::FindParentOfType(const TqxClass& aClass, TqxPersistent*& aParent) const {
    for (TqxPersistent* p = diParent; p != nullptr;) {
        if (p->ClassType().InheritsFrom(aClass)) {
            aParent = p;
            return true;
        }
        TqxDictionaryItem* item = asItem(p);
        if (item == nullptr)
            break;
        p = item->diParent;
    }
    aParent = nullptr;
    return false;
}

// For callers that cannot go on without the parent: a failed search raises qxeObjectNotFound.
TqxPersistent* TqxDictionaryItem::GetParentOfType(const TqxClass& aClass) const {
    TqxPersistent* parent;
    if (!FindParentOfType(aClass, parent))
        throw EqxDictionaryItemException(qxeObjectNotFound, "No Parent of type %s could be found",
                                         aClass.ClassName());
    return parent;
}

TqxDictionaryItem* TqxDictionaryItem::GetRelatedDescriptorOfType(const TqxClass& aClass) {
    TqxDictionaryItem* descriptor;
    if (!FindRelatedDescriptorOfType(aClass, descriptor))
        throw EqxDictionaryItemException(qxeObjectNotFound,
                                         "No related Descriptor of type %s could be found",
                                         aClass.ClassName());
    return descriptor;
}

// Returns the last callback's answer, or irContinue when nothing referred to aItem. The starting
// item itself is not tested, only what lies below it.
TqxIteratorResult TqxDictionaryItem::IterateReferencing(void* aCookie,
                                                        const TqxDictionaryItem* aItem,
                                                        const TqxDictionaryItemIterator& aCallback,
                                                        bool aRecursive) {
    TqxIteratorResult last = irContinue;
    bool stopped = false;
    IterateReferencing(aCookie, aItem, aCallback, aRecursive, last, stopped);
    return last;
}

// aStopped is shared by all levels of the recursion, so an irStop deep in the tree ends the loops
// above it as well. A child is reported before its own children, and one that does not refer to
// aItem is still searched.
void TqxDictionaryItem::IterateReferencing(void* aCookie, const TqxDictionaryItem* aItem,
                                           const TqxDictionaryItemIterator& aCallback,
                                           bool aRecursive, TqxIteratorResult& aLast,
                                           bool& aStopped) {
    if (!diChilds)
        return;
    // A callback may change the tree: walk a snapshot of the children.
    const std::vector<TqxDictionaryItem*> children = *diChilds;
    for (TqxDictionaryItem* child : children) {
        if (child->References(aItem)) {
            aLast = aCallback(child, aCookie);
            if (aLast == irStop) {
                aStopped = true;
                return;
            }
        }
        if (aRecursive) {
            child->IterateReferencing(aCookie, aItem, aCallback, true, aLast, aStopped);
            if (aStopped)
                return;
        }
    }
}

bool TqxDictionaryItem::RequiresPack() const {
    if (diRequiresPack())
        return true;
    if (diChilds)
        for (const TqxDictionaryItem* child : *diChilds)
            if (child->RequiresPack())
                return true;
    return false;
}

// An empty name clears the present one. The new name is entered before the old one is removed, so
// if it is refused the item keeps its old name and entry: from CK1 to CK2, CK2 is entered, CK1
// removed, and then CK2 stored.
void TqxDictionaryItem::SetConstraintName(std::u16string_view aName) {
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidName, true, true))
        throw EqxDictionaryItemException(code);
    // An unchanged name must stop here, as going on would enter it again and then remove it.
    if (aName == diConstraintName)
        return;
    const std::u16string newName(aName);
    if (!newName.empty())
        diAddConstraintName(newName, this);
    if (!diConstraintName.empty()) {
        try {
            // If the old name cannot be removed, the new entry is taken back, so that the entries
            // still match diConstraintName.
            diRemoveConstraintName(diConstraintName, this);
        } catch (...) {
            if (!newName.empty())
                diRemoveConstraintName(newName, this);
            throw;
        }
    }
    diConstraintName = newName;
}

// Creates the list on first use; SaveToWriter tests the member instead, so that saving creates
// nothing.
TStringList& TqxDictionaryItem::CustomStrings() {
    if (!diCustomStrings)
        diCustomStrings = std::make_unique<TStringList>();
    return *diCustomStrings;
}

// nullptr removes the list, which is then saved just like an empty one.
void TqxDictionaryItem::SetCustomStrings(const TStringList* aStrings) {
    CheckReadOnly();
    if (aStrings == nullptr) {
        diCustomStrings.reset();
        return;
    }
    CustomStrings().Assign(*aStrings);
}

// Without a related fields descriptor the call does nothing. The base destructor does not undo the
// entry, so an item that enters itself must also take itself out.
void TqxDictionaryItem::diAddFieldChangeNotify() {
    if (auto* fields = FindRelated<TqxFieldsDescriptor>())
        fields->fsdAddFieldChangeNotify(this);
}

void TqxDictionaryItem::diRemoveFieldChangeNotify() {
    if (auto* fields = FindRelated<TqxFieldsDescriptor>())
        fields->fsdRemoveFieldChangeNotify(this);
}

void TqxDictionaryItem::diAddFileChangeNotify() {
    if (auto* files = FindRelated<TqxFilesDescriptor>())
        files->fidAddFileChangeNotify(this);
}

void TqxDictionaryItem::diRemoveFileChangeNotify() {
    if (auto* files = FindRelated<TqxFilesDescriptor>())
        files->fidRemoveFileChangeNotify(this);
}

void TqxDictionaryItem::diAddIndexChangeNotify() {
    if (auto* indices = FindRelated<TqxMainIndicesDescriptor>())
        indices->bidAddIndexChangeNotify(this);
}

void TqxDictionaryItem::diRemoveIndexChangeNotify() {
    if (auto* indices = FindRelated<TqxMainIndicesDescriptor>())
        indices->bidRemoveIndexChangeNotify(this);
}

// ---- TqxLocalizedDictionaryItem -----------------------------------------------------------

TqxLocalizedDictionaryItem::TqxLocalizedDictionaryItem(TqxPersistent* aParent)
    : TqxDictionaryItem(aParent) {}

// Defined here because freeing the owned locale needs its complete type.
TqxLocalizedDictionaryItem::~TqxLocalizedDictionaryItem() = default;

// The old locale is freed first, so pointers to it end with this call. The new one stays owned by
// the item.
TqxLocaleDescriptor* TqxLocalizedDictionaryItem::AddLocaleDescriptor(const TqxClass* aLocaleClass) {
    CheckReadOnly();
    ldiLocaleDescriptor.reset();
    // Only a class of the locale family can create a locale with a parent; the cast yields nullptr
    // for any other.
    const auto* cls = aLocaleClass
                          ? dynamic_cast<const TqxLocaleDescriptor::ClassRefType*>(aLocaleClass)
                          : &TqxLocaleDescriptor::StaticClass();
    if (cls == nullptr || !cls->InheritsFrom(TqxLocaleDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"LocaleDescriptor", aLocaleClass->ClassName());
    ldiLocaleDescriptor = cls->Create(this);
    return ldiLocaleDescriptor.get();
}

void TqxLocalizedDictionaryItem::RemoveLocaleDescriptor() {
    CheckReadOnly();
    ldiLocaleDescriptor.reset();
}

// The cached answer comes first, then the item's own locale, then the owners'. An active cache
// holding nullptr means no locale, not a reason to search again.
TqxLocaleDescriptor* TqxLocalizedDictionaryItem::UsedLocaleDescriptor() {
    if (diCacheActive)
        return ldiCachedLocaleDescriptor;
    if (ldiLocaleDescriptor)
        return ldiLocaleDescriptor.get();
    return ldiGetInheritedLocaleDescriptor();
}

TqxLocaleDescriptor* TqxLocalizedDictionaryItem::ldiGetInheritedLocaleDescriptor() {
    // The owners answer: a table its own locale, a field its own or its
    // table's.
    TqxPersistent* owner;
    // The search begins at the owner, because asking this item would lead through
    // UsedLocaleDescriptor straight back here.
    if (!FindParentOfType(TqxDictionaryItem::StaticClass(), owner))
        return nullptr;
    TqxDictionaryItem* found;
    if (!static_cast<TqxDictionaryItem*>(owner)->FindRelatedDescriptorOfType(
            TqxLocaleDescriptor::StaticClass(), found, this))
        return nullptr;
    return static_cast<TqxLocaleDescriptor*>(found);
}

// Only the item's own locale is written; an inherited one is saved as false, so the loaded item
// goes on inheriting. The class name lets the loader create the same class again.
void TqxLocalizedDictionaryItem::ldiSaveLocaleToWriter(TqxWriter& aWriter,
                                                       int32_t aClientVersion) const {
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxLocalizedDictionaryItemException(qxeIncompatibleVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteBoolean(ldiLocaleDescriptor != nullptr);
    if (ldiLocaleDescriptor) {
        aWriter.WriteString(ldiLocaleDescriptor->ClassName());
        ldiLocaleDescriptor->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxLocalizedDictionaryItem::ldiLoadLocaleFromReader(TqxReader& aReader) {
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    if (!aReader.ReadBoolean()) {
        // Tested first so that an item without a locale does not run into the read-only check for
        // nothing.
        if (ldiLocaleDescriptor)
            RemoveLocaleDescriptor();
        return;
    }
    const std::u16string name = aReader.ReadString();
    const auto* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<TqxLocaleDescriptor>(name);
    if (cls == nullptr)
        qxRaiseClassNotSupported(u"LocaleDescriptor", name);
    AddLocaleDescriptor(cls)->LoadFromReader(aReader);
}

// 0 means that neither the item nor its owners have a locale.
uint16_t TqxLocalizedDictionaryItem::UsedStorageCodePage() {
    if (diCacheActive)
        return ldiCachedStorageCodePage;
    const TqxLocaleDescriptor* locale = UsedLocaleDescriptor();
    return locale ? locale->StorageCodePage() : 0;
}

void TqxLocalizedDictionaryItem::diActivateCache() {
    if (diCacheActive)
        return;
    // Both answers must be taken before the base call raises diCacheActive, after which
    // UsedLocaleDescriptor returns the stored member instead of searching.
    ldiCachedLocaleDescriptor = UsedLocaleDescriptor();
    ldiCachedStorageCodePage =
        ldiCachedLocaleDescriptor ? ldiCachedLocaleDescriptor->StorageCodePage() : 0;
    TqxDictionaryItem::diActivateCache();
}

// A search for a locale ends here, as UsedLocaleDescriptor has already asked the owners. The
// answer is true even when there is none, so callers must test the descriptor for nullptr.
bool TqxLocalizedDictionaryItem::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                             TqxDictionaryItem*& aDescriptor,
                                                             TqxDictionaryItem* aFrom) {
    if (aClass.InheritsFrom(TqxLocaleDescriptor::StaticClass())) {
        aDescriptor = UsedLocaleDescriptor();
        return true;
    }
    return TqxDictionaryItem::FindRelatedDescriptorOfType(aClass, aDescriptor, aFrom);
}

// An inherited locale is not checked here; that is left to its owner.
void TqxLocalizedDictionaryItem::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (ldiLocaleDescriptor)
        ldiLocaleDescriptor->CheckValid(aForBuild);
}

bool TqxLocalizedDictionaryItem::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxLocalizedDictionaryItem*>(&aOther);
    if (other == nullptr)
        return false;
    // Only own locales are compared: two items that both inherit are equal here, while one with
    // its own locale never equals one that inherits.
    if (!ldiLocaleDescriptor || !other->ldiLocaleDescriptor)
        return !ldiLocaleDescriptor && !other->ldiLocaleDescriptor;
    return ldiLocaleDescriptor->IsEqual(*other->ldiLocaleDescriptor);
}

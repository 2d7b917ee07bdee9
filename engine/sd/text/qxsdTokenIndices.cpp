/*
 * Describes how a full-text index keeps its tokens: in token indices of its own, found by a
 * computed name, or in an index of the main table, referred to by number. Both kinds own a filter
 * hub, which is checked and streamed before their own settings. The settings live in the
 * descriptor and are copied into the index key, so CheckValid does more than check: it brings the
 * key into line. Locale and flags are worked out anew by usedLocaleOf each time.
 */
#include "engine/sd/text/qxsdTokenIndices.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

using namespace qx_fulltext;

TqxBaseTokenIndexDescriptor::TqxBaseTokenIndexDescriptor(TqxPersistent* aParent)
    : TqxNumberedFulltextIndexDictionaryItem(aParent) {
    CreateTokenFilterHub(this);
}

TqxBaseTokenIndexDescriptor::~TqxBaseTokenIndexDescriptor() {
    FreeTokenFilterHub();
}

void TqxBaseTokenIndexDescriptor::CheckValid(bool aForBuild) {
    // The item's own checks come first, then those of the filter hub; subclasses call this before
    // they touch an index key.
    TqxNumberedFulltextIndexDictionaryItem::CheckValid(aForBuild);
    CheckTokenFilterHub(aForBuild);
}

bool TqxBaseTokenIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxNumberedFulltextIndexDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseTokenIndexDescriptor*>(&aOther);
    return other != nullptr && SameTokenFilterHub(*other);
}

void TqxBaseTokenIndexDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    // The version number of this level, which readVersion1 takes up on loading before the hub is
    // read.
    aWriter.WriteInteger(1);
    SaveTokenFilterHub(aWriter, aClientVersion);
}

void TqxBaseTokenIndexDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
    LoadTokenFilterHub(aReader);
}

TqxTokenIndexHubDescriptor::~TqxTokenIndexHubDescriptor() {
    // Frees the members while the hub is still a whole item they can reach as their parent; the
    // list's own destructor would run only after this body. The list is cleared directly because
    // the hub's Clear makes the read-only check, which has no place in a destructor.
    tihdTokenIndexes.Clear();
}

TqxBaseTokenIndexDescriptor* TqxTokenIndexHubDescriptor::AddTokenIndex(std::u16string_view aName,
                                                                       const TqxClass* aClass) {
    // The final true lets an empty name stand for "Default"; without a class a bit array token
    // index is made.
    return AddMember(aName, aClass, TqxBitArrayTokenIndexDescriptor::StaticClass(), true);
}

// ---- TqxBitArrayTokenIndexDescriptor --------------------------------------------------------

TqxBitArrayTokenIndexDescriptor::TqxBitArrayTokenIndexDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenIndexDescriptor(aParent) {}

TqxBitArrayTokenIndexDescriptor::~TqxBitArrayTokenIndexDescriptor() {
    // Freed in the body, while this object is still of its full class, since the handler was
    // created with it as parent.
    batidBitArrayStorageHandler.reset();
}

TqxBaseBitArrayStorageHandlerDescriptor*
TqxBitArrayTokenIndexDescriptor::AddBitArrayStorageHandler(const TqxClass* aClass) {
    CheckReadOnly();
    // The old handler goes before the new one is made, so an item has at most one and earlier
    // pointers to it are dead. Without a class the simple handler is used.
    batidBitArrayStorageHandler.reset();
    batidBitArrayStorageHandler =
        resolveClass<TqxBaseBitArrayStorageHandlerDescriptor>(
            aClass, TqxSimpleBitArrayStorageHandlerDescriptor::StaticClass(),
            u"BitArrayStorageHandlerDescriptor")
            .Create(this);
    return batidBitArrayStorageHandler.get();
}

void TqxBitArrayTokenIndexDescriptor::RemoveBitArrayStorageHandler() {
    CheckReadOnly();
    batidBitArrayStorageHandler.reset();
}

void TqxBitArrayTokenIndexDescriptor::SetMaxTokenSize(int32_t aValue) {
    CheckReadOnly();
    // A value out of range is moved to the nearest limit, not refused, so read the size back if
    // the exact value matters.
    batidMaxTokenSize = std::clamp(aValue, qxMinTokenSize, qxMaxTokenSize);
}

void TqxBitArrayTokenIndexDescriptor::SetPerFieldIndex(bool aValue) {
    CheckReadOnly();
    // An existing index key keeps its old setting until CheckValid runs AdjustKey; an index added
    // later gets the new one at once.
    batidPerFieldIndex = aValue;
}

void TqxBitArrayTokenIndexDescriptor::SetPerLocationIndex(bool aValue) {
    CheckReadOnly();
    // Kept in the descriptor only: neither AddTokenIndexOfKind nor AdjustKey passes this to the
    // key. The same holds for the segment setting.
    batidPerLocationIndex = aValue;
}

void TqxBitArrayTokenIndexDescriptor::SetSegmentIndex(bool aValue) {
    CheckReadOnly();
    batidSegmentIndex = aValue;
}

// The name is the link between this descriptor and its index. Full-text index "Docs" and token
// index "Default" give "Docs$Default"; with no full-text index above it the result is "$Default".
// It is put together at each call, so after a change of either name the look-up asks for a
// different index.
std::u16string TqxBitArrayTokenIndexDescriptor::IndexName() const {
    const TqxFulltextIndexDescriptor* fulltext = FulltextIndex();
    return (fulltext != nullptr ? fulltext->Name() : std::u16string()) + u"$" + Name();
}

// Continues the example above: "Docs$Default$Reverse".
std::u16string TqxBitArrayTokenIndexDescriptor::ReverseIndexName() const {
    return IndexName() + u"$Reverse";
}

// Looks the index up afresh at each call instead of keeping a pointer, so a removed index leaves
// nothing dangling here. Without a list of token indices the result is nullptr.
TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::IndexDescriptor() {
    const auto* indices = FindRelated<TqxTokenIndicesDescriptor>();
    return indices != nullptr ? indices->GetDescriptorFromName(IndexName()) : nullptr;
}

TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::ReverseIndexDescriptor() {
    const auto* indices = FindRelated<TqxTokenIndicesDescriptor>();
    return indices != nullptr ? indices->GetDescriptorFromName(ReverseIndexName()) : nullptr;
}

// Shared by AddIndex and AddReverseIndex. It replaces the index of the requested kind and leaves
// the other kind alone.
TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::AddTokenIndexOfKind(
    bool aReverse, int32_t aFileNumber, const TqxClass* aKeyClass, const TqxClass* aIndexClass) {
    CheckReadOnly();
    // The earlier index of this kind goes first because the new one takes the same name.
    if (aReverse)
        RemoveReverseIndex();
    else
        RemoveIndex();
    auto* fulltext =
        static_cast<TqxFulltextDescriptor*>(GetParentOfType(TqxFulltextDescriptor::StaticClass()));
    TqxTokenIndicesDescriptor* indices = fulltext->ForceIndicesDescriptor();
    const std::u16string name = aReverse ? ReverseIndexName() : IndexName();
    const TqxClass* keyClass =
        aKeyClass != nullptr ? aKeyClass : &TqxBitArrayTokenKeyDescriptor::StaticClass();
    TqxIndexDescriptor* index =
        indices->AddIndex(name, aFileNumber, idNone, u"", keyClass, aIndexClass);
    // If a setting cannot be applied, the index just added is removed again and the error passed
    // on, so no index with a half-set key remains. The index it replaced is already gone by then.
    try {
        // A key of another class is left as it is here; AdjustKey raises qxeInvalidDescriptor for
        // it at validation.
        if (auto* key = dynamic_cast<TqxBitArrayTokenKeyDescriptor*>(index->KeyDescriptor())) {
            uint32_t locale;
            uint32_t flags;
            usedLocaleOf(*this, locale, flags);
            key->SetPerFieldIndex(batidPerFieldIndex);
            key->SetMaxTokenSize(batidMaxTokenSize);
            key->SetLocale(locale);
            key->SetFlags(flags);
            if (aReverse)
                key->SetReverse(true);
        }
    } catch (...) {
        indices->RemoveIndex(name);
        throw;
    }
    return index;
}

TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::AddIndex(int32_t aFileNumber,
                                                              const TqxClass* aKeyClass,
                                                              const TqxClass* aIndexClass) {
    return AddTokenIndexOfKind(false, aFileNumber, aKeyClass, aIndexClass);
}

TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::AddReverseIndex(int32_t aFileNumber,
                                                                     const TqxClass* aKeyClass,
                                                                     const TqxClass* aIndexClass) {
    return AddTokenIndexOfKind(true, aFileNumber, aKeyClass, aIndexClass);
}

void TqxBitArrayTokenIndexDescriptor::RemoveIndex() {
    CheckReadOnly();
    // Without a list of token indices there is nothing to remove. The temporary name lives until
    // the call returns, which is as long as the view needs it.
    if (auto* indices = FindRelated<TqxTokenIndicesDescriptor>())
        indices->RemoveIndex(std::u16string_view(IndexName()));
}

void TqxBitArrayTokenIndexDescriptor::RemoveReverseIndex() {
    CheckReadOnly();
    if (auto* indices = FindRelated<TqxTokenIndicesDescriptor>())
        indices->RemoveIndex(std::u16string_view(ReverseIndexName()));
}

void TqxBitArrayTokenIndexDescriptor::AdjustKey(TqxIndexDescriptor* aIndex, bool aReverse) {
    // An index that was not added has no key to bring into line.
    if (aIndex == nullptr)
        return;
    auto* key = dynamic_cast<TqxBitArrayTokenKeyDescriptor*>(aIndex->KeyDescriptor());
    if (key == nullptr)
        throw EqxBitArrayTokenIndexDescriptorException(qxeInvalidDescriptor);
    uint32_t locale;
    uint32_t flags;
    usedLocaleOf(*this, locale, flags);
    // Only what differs is set: a read-only dictionary that is in line
    // validates.
    if (key->PerFieldIndex() != batidPerFieldIndex)
        key->SetPerFieldIndex(batidPerFieldIndex);
    if (key->MaxTokenSize() != batidMaxTokenSize)
        key->SetMaxTokenSize(batidMaxTokenSize);
    if (key->Reverse() != aReverse)
        key->SetReverse(aReverse);
    if (key->Locale() != locale)
        key->SetLocale(locale);
    if (key->Flags() != flags)
        key->SetFlags(flags);
}

// Brings both keys into line and supplies a missing storage handler before checking it, so the
// dictionary can change during validation.
void TqxBitArrayTokenIndexDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenIndexDescriptor::CheckValid(aForBuild);
    TqxIndexDescriptor* index = IndexDescriptor();
    TqxIndexDescriptor* reverse = ReverseIndexDescriptor();
    AdjustKey(index, false);
    AdjustKey(reverse, true);
    // One index of either kind is enough to need a handler. The default one is added through the
    // method with the read-only check, so that check applies here too.
    if ((index != nullptr || reverse != nullptr) && !batidBitArrayStorageHandler)
        AddBitArrayStorageHandler();
    if (batidBitArrayStorageHandler)
        batidBitArrayStorageHandler->CheckValid(aForBuild);
}

bool TqxBitArrayTokenIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenIndexDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBitArrayTokenIndexDescriptor*>(&aOther);
    // Compares the settings themselves, not the indices they lead to; the handlers are compared by
    // samePart.
    return other != nullptr && batidMaxTokenSize == other->batidMaxTokenSize &&
           batidPerFieldIndex == other->batidPerFieldIndex &&
           batidPerLocationIndex == other->batidPerLocationIndex &&
           batidSegmentIndex == other->batidSegmentIndex &&
           samePart<TqxBaseBitArrayStorageHandlerDescriptor>(
               batidBitArrayStorageHandler.get(), other->batidBitArrayStorageHandler.get());
}

void TqxBitArrayTokenIndexDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                   int32_t aClientVersion) const {
    TqxBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(batidMaxTokenSize);
    aWriter.WriteBoolean(batidPerFieldIndex);
    aWriter.WriteBoolean(batidPerLocationIndex);
    aWriter.WriteBoolean(batidSegmentIndex);
}

void TqxBitArrayTokenIndexDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenIndexDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    // Goes through the setter so that a size from the stream is clamped as well; the Booleans have
    // no range to keep and are set directly.
    SetMaxTokenSize(aReader.ReadInteger());
    batidPerFieldIndex = aReader.ReadBoolean();
    batidPerLocationIndex = aReader.ReadBoolean();
    batidSegmentIndex = aReader.ReadBoolean();
}

// ---- TqxMainIndexTokenIndexDescriptor ------------------------------------------------------

TqxMainIndexTokenIndexDescriptor::TqxMainIndexTokenIndexDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenIndexDescriptor(aParent) {
    // Asks for index change notices only where there are main indices. The flag records that, so
    // the destructor takes back only what was registered here.
    if (FindRelated<TqxMainIndicesDescriptor>() != nullptr) {
        diAddIndexChangeNotify();
        notifyRegistered_ = true;
    }
}

TqxMainIndexTokenIndexDescriptor::~TqxMainIndexTokenIndexDescriptor() {
    // An exception leaving a destructor would end the program, so it is caught here.
    try {
        if (notifyRegistered_)
            diRemoveIndexChangeNotify();
    } catch (...) {
        // A destructor never raises; the list goes with its indices.
    }
}

// Turns a number into the main index it stands for. A negative number means none is set: nullptr,
// or an error when aRequired. With three main indices 0 to 2 are accepted and 3 raises
// qxeIndexDoesNotExist. The key class is tested too, and callers rely on that when they cast the
// key.
TqxIndexDescriptor* TqxMainIndexTokenIndexDescriptor::CheckMainIndex(int32_t aNumber,
                                                                     bool aRequired) {
    if (aNumber < 0) {
        if (aRequired)
            throw EqxMainIndexTokenIndexDescriptorException(qxeIndexDoesNotExist);
        return nullptr;
    }
    const auto* indices = FindRelated<TqxMainIndicesDescriptor>();
    if (indices == nullptr || aNumber >= indices->IndexCount())
        throw EqxMainIndexTokenIndexDescriptorException(qxeIndexDoesNotExist);
    TqxIndexDescriptor* index = indices->Index(aNumber);
    if (dynamic_cast<TqxMainIndexTokenKeyDescriptor*>(index->KeyDescriptor()) == nullptr)
        throw EqxMainIndexTokenIndexDescriptorException(
            qxeInvalidDescriptor, u"Index must use a TqxMainIndexTokenIndexKeyDescriptor");
    return index;
}

void TqxMainIndexTokenIndexDescriptor::SetMainIndexNumber(int32_t aNumber) {
    CheckReadOnly();
    // Called only for its errors: a refused number leaves the stored one unchanged. A negative
    // number passes and unsets the reference.
    CheckMainIndex(aNumber, false);
    mitidMainIndexNumber = aNumber;
}

TqxIndexDescriptor* TqxMainIndexTokenIndexDescriptor::MainIndex() {
    // Gives nullptr while no index is set, but still raises if the stored number no longer fits
    // the main indices.
    return CheckMainIndex(mitidMainIndexNumber, false);
}

void TqxMainIndexTokenIndexDescriptor::SetIgnoreCase(bool aValue) {
    CheckReadOnly();
    // Reaches the key of the main index only at the next CheckValid.
    mitidIgnoreCase = aValue;
}

// Called before and after a main index changes its number; a negative aNew stands for removal.
// With 2 stored, the call before a change from 2 to -1 refuses the removal, while one from 1 to -1
// is let through.
void TqxMainIndexTokenIndexDescriptor::diIndexNumberChanged(bool aBefore, int32_t aOld,
                                                            int32_t aNew) {
    const int32_t n = mitidMainIndexNumber;
    if (n < 0)
        return;
    if (aBefore) {
        if (aNew < 0 && aOld == n)
            refuseIndexRemoval(*this, n);
        return;
    }
    // The change is done by now, so the stored number is worked out again from the old and new
    // positions to follow its index.
    mitidMainIndexNumber = qxFollowNumber(n, aOld, aNew);
}

void TqxMainIndexTokenIndexDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenIndexDescriptor::CheckValid(aForBuild);
    // Without main indices in reach there is no key to adjust and a number is not demanded.
    if (FindRelated<TqxMainIndicesDescriptor>() == nullptr)
        return;
    // Here a number is required, so an unset one raises qxeIndexDoesNotExist. The cast below needs
    // no test because CheckMainIndex has already checked the key's class.
    TqxIndexDescriptor* index = CheckMainIndex(mitidMainIndexNumber, true);
    auto* key = static_cast<TqxMainIndexTokenKeyDescriptor*>(index->KeyDescriptor());
    uint32_t locale;
    uint32_t flags;
    usedLocaleOf(*this, locale, flags);
    // Added before the comparison with the key's flags, so that a key already in line is not
    // written to.
    if (mitidIgnoreCase)
        flags |= qxNORM_IGNORECASE;
    if (key->Locale() != locale)
        key->SetLocale(locale);
    if (key->Flags() != flags)
        key->SetFlags(flags);
}

bool TqxMainIndexTokenIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenIndexDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxMainIndexTokenIndexDescriptor*>(&aOther);
    return other != nullptr && mitidMainIndexNumber == other->mitidMainIndexNumber;
}

void TqxMainIndexTokenIndexDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                    int32_t aClientVersion) const {
    TqxBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(mitidMainIndexNumber);
    aWriter.WriteBoolean(mitidIgnoreCase);
}

void TqxMainIndexTokenIndexDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenIndexDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    // The setter checks a number of 0 or more against the main indices, so these must be in place
    // before this item is loaded; a negative number loads without them.
    SetMainIndexNumber(aReader.ReadInteger());
    mitidIgnoreCase = aReader.ReadBoolean();
}

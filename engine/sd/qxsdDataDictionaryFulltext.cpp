/*
 * Builds, edits, checks, compares and streams the description of a table's full-text search. A
 * TqxFulltextDescriptor owns named full-text indices; each of these owns a hub of token
 * extractors, one of filters and one of token indices, and hubs may nest. Streams name classes, so
 * the classes must be registered before a load, and loading goes through the same add operations
 * as building. Main index and field numbers follow change notifications. Validation is more than a
 * check: it brings keys into line with their token indices and adds a missing storage handler and
 * BLOB descriptor.
 */
#include "engine/sd/qxsdDataDictionaryFulltext.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>

#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllFormat.h"
#include "engine/ll/qxllNameRule.h"
#include "engine/sd/qxsdDataDictionary.h"
#include "engine/sd/qxsdFieldDescriptor.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdItemLists.h"
#include "engine/sd/qxsdLocaleDescriptor.h"
#include "engine/sd/qxsdStorageDescriptors.h"
#include "engine/ll/qxllWideString.h"

namespace {

constexpr std::u16string_view kDefaultName = u"Default";

// Consumes the version number that one class level wrote ahead of its own data. Each level of a
// hierarchy has its own number, so a loader calls this once per level, right after the base class
// has read its part.
void readVersion1(TqxReader& aReader) {
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
}

// A stream that ends early or holds a value of another type is damaged data
// of the dictionary, not a failure of the stream itself.
template <class F>
void readGuarded(F&& aRead) {
    // Only EFilerError is translated; errors raised by the add operations pass through unchanged.
    // The guard sits in the outermost loaders, so the hubs, extractors and filters they call need
    // none of their own.
    try {
        aRead();
    } catch (const EFilerError&) {
        qxRaiseIncompatibleStream();
    }
}

// The class, which must be a concrete member of Root's family; nullptr gives
// aDefault.
template <class Root>
const typename Root::ClassRefType& resolveClass(const TqxClass* aClass,
                                                const typename Root::ClassRefType& aDefault,
                                                std::u16string_view aKind) {
    // The default is returned without the checks below, so a caller must pass a concrete class of
    // the family.
    if (aClass == nullptr)
        return aDefault;
    const auto* cls = dynamic_cast<const typename Root::ClassRefType*>(aClass);
    // Three ways to fail: the class reference is of another kind, the class lies outside Root's
    // family, or it is abstract. All of them raise the same error, with the name of the class that
    // was asked for.
    if (cls == nullptr || !cls->InheritsFrom(Root::StaticClass()) || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, aClass->ClassName());
    return *cls;
}

// The class a stream names, looked up in Root's family.
template <class Root>
const typename Root::ClassRefType& readClass(TqxReader& aReader, std::u16string_view aKind) {
    const std::u16string name = aReader.ReadString();
    // The lookup goes by the registered name, so a class that was not registered is refused just
    // as an unknown name is. Abstract classes are refused here too, before anything is created
    // from the stream.
    const auto* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<Root>(name);
    if (cls == nullptr || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, name);
    return *cls;
}

// Raises when the name breaks the identifier rule. qxCheckIdentifier gives 0 for a good name; any
// other result is the error code, and the exception carries it on.
void checkItemName(std::u16string_view aName) {
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidName, false, true))
        throw EqxBaseFulltextDictionaryItemException(code);
}

// Compares two optional parts: two absent parts are equal, an absent and a present one are not,
// and two present ones are compared by their own IsEqual.
template <class T>
bool samePart(const T* a, const T* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->IsEqual(*b);
}

// Raises the error for a main index that is still in use. The message gives the index's name, or
// the bare number when no main indices are found or the number is past their end. Only the upper
// bound is tested, because both callers have already returned for a negative number.
[[noreturn]] void refuseIndexRemoval(TqxDictionaryItem& aItem, int32_t aNumber) {
    std::u16string name = qxIntToStr(aNumber);
    if (const auto* indices = aItem.FindRelated<TqxMainIndicesDescriptor>())
        if (aNumber < indices->IndexCount())
            name = indices->Index(aNumber)->Name();
    throw EqxBaseFulltextDictionaryItemException(
        qxeObjectInUse, "Cannot remove index %s because it is still referenced by a fulltext index",
        name);
}

// The locale and flags a token key takes from an item's used locale.
void usedLocaleOf(TqxLocalizedDictionaryItem& aItem, uint32_t& aLocale, uint32_t& aFlags) {
    // An item without a used locale gives locale 0 and flags 0, so both outputs are set on either
    // path and the callers may leave their variables uninitialised.
    const TqxLocaleDescriptor* locale = aItem.UsedLocaleDescriptor();
    aLocale = locale != nullptr ? locale->Locale() : 0;
    aFlags = locale != nullptr ? locale->Flags() : 0;
}

// Cuts everything up to and including U+0020 from both ends, so tabs and other control characters
// go as well as blanks. Two blanks, "Body" and a tab give "Body"; a text of blanks alone gives an
// empty string, as the second loop stops at first.
std::u16string trimmed(std::u16string_view aText) {
    size_t first = 0;
    size_t last = aText.size();
    while (first < last && aText[first] <= u' ')
        ++first;
    while (last > first && aText[last - 1] <= u' ')
        --last;
    return std::u16string(aText.substr(first, last - first));
}

// How many hubs stand above an item.
int32_t hubDepth(const TqxDictionaryItem& aItem) {
    // The item itself is not counted: a hub with no hub above it has depth 0, and a hub directly
    // inside that one has depth 1.
    return aItem.CountOwnersOfType<IqxTokenHub>();
}

// Whether an item holds, or is, a hub deeper than a stream may nest one
// (extractors and token indices bring filter hubs of their own).
bool holdsHubTooDeep(const TqxDictionaryItem& aItem) {
    // Depths from 0 to qxMaxTokenHubDepth - 1 are allowed. The item is tested first and then its
    // children, because a plain extractor is no hub but owns a filter hub one level further down.
    if (dynamic_cast<const IqxTokenHub*>(&aItem) != nullptr &&
        hubDepth(aItem) >= qxMaxTokenHubDepth)
        return true;
    for (size_t i = 0; i < aItem.ChildCount(); ++i)
        if (holdsHubTooDeep(*aItem.Child(i)))
            return true;
    return false;
}

// Refuses a hub nested deeper than a stream may nest it.
void checkHubDepth(const TqxDictionaryItem& aHub) {
    // The same limit as holdsHubTooDeep applies, but here it is reported as a damaged stream,
    // since the depth came from the data being read.
    if (hubDepth(aHub) >= qxMaxTokenHubDepth)
        qxRaiseIncompatibleStream();
}

// Adds a member to a hub: read-only check, name rule, unique name, class of
// the family.
template <class Root>
Root* addHubMember(TqxDictionaryItem& aHub, TqxTokenHubList& aList, std::u16string_view aName,
                   const TqxClass* aClass, const typename Root::ClassRefType& aDefault,
                   std::u16string_view aKind, bool aEmptyIsDefault) {
    // The order of the checks matters: nothing is created until the dictionary is known to be
    // writable and the name to be valid and unused. Names are compared without regard to case, so
    // "Body" and "BODY" cannot stand in one hub.
    aHub.CheckReadOnly();
    const std::u16string_view name = aName.empty() && aEmptyIsDefault ? kDefaultName : aName;
    checkItemName(name);
    if (aList.IndexOfName(name) >= 0)
        throw EqxTokenHubDescriptorException(qxeNameNotUnique);
    // The hub is the parent from the start, so the new member can search upwards in its
    // constructor and its depth can be measured. It is not in the list yet; if the depth check
    // below raises, the unique_ptr frees it and the hub is as it was.
    std::unique_ptr<Root> member = resolveClass<Root>(aClass, aDefault, aKind).Create(&aHub);
    // Only what its stream can bring back may be built.
    if (holdsHubTooDeep(*member))
        throw EqxTokenHubDescriptorException(qxeInvalidParameter,
                                             "Token hubs cannot be nested more than %d deep",
                                             qxMaxTokenHubDepth);
    // The plain pointer is taken before the move, which leaves member empty. The hub's list owns
    // the object from then on and the caller only borrows it.
    Root* result = member.get();
    aList.Append(name, std::move(member));
    return result;
}

// Writes version 1 and then, for each member in list order, its name, its class name and its body.
// The name and class come first because readHub has to create the member before that member can
// read its own body.
void writeHub(TqxWriter& aWriter, int32_t aClientVersion, const TqxTokenHubList& aList) {
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    for (int32_t i = 0; i < aList.Count(); ++i) {
        aWriter.WriteString(aList.Name(i));
        aWriter.WriteString(aList.Member(i)->ClassName());
        aList.Member(i)->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteListEnd();
}

// Reads the members after the hub's base body; aAdd, the hub's add
// operation, makes each by name and class.
template <class Hub, class Root>
void readHub(TqxReader& aReader, Hub& aHub, TqxTokenHubList& aList, std::u16string_view aKind,
             Root* (Hub::*aAdd)(std::u16string_view, const TqxClass*)) {
    readVersion1(aReader);
    // Runs before the old members are dropped and before any nested hub is read, so a stream
    // cannot drive the recursion of hub loaders deeper than the limit.
    checkHubDepth(aHub);
    // Loading replaces the members and does not merge with them. Otherwise a name already in the
    // hub would collide with the same name in the stream.
    aList.Clear();
    aReader.ReadListBegin();
    while (!aReader.EndOfList()) {
        const std::u16string name = aReader.ReadString();
        const auto& cls = readClass<Root>(aReader, aKind);
        Root* member = nullptr;
        try {
            // The hub's own add operation applies the name, class and depth rules, so a loaded hub
            // obeys the same rules as a built one. It also appends the member, which gives it the
            // number its body is checked against.
            member = (aHub.*aAdd)(name, &cls);
        } catch (const EqxTokenHubDescriptorException& e) {
            // Nested deeper than may be built: a damaged stream.
            if (e.GetErrorCode() == qxeInvalidParameter)
                qxRaiseIncompatibleStream();
            // Other errors of the add operation, such as a name used twice in the stream, keep
            // their own code.
            throw;
        }
        // Must follow the add: the member compares the number in the stream with its place in the
        // list. When the member is a hub itself, this call leads back into readHub one level down.
        member->LoadFromReader(aReader);
    }
    aReader.ReadListEnd();
}

// Checks the stored names again along with the members' own rules, so a hub is judged as a whole
// and not only at the moment a member is added.
void checkHubMembers(TqxTokenHubList& aList, bool aForBuild) {
    for (int32_t i = 0; i < aList.Count(); ++i) {
        checkItemName(aList.Name(i));
        aList.Member(i)->CheckValid(aForBuild);
    }
}

// Members are paired by position, so the order counts. The counts are compared first, which keeps
// the loop within both lists.
bool sameHubMembers(const TqxTokenHubList& a, const TqxTokenHubList& b) {
    if (a.Count() != b.Count())
        return false;
    for (int32_t i = 0; i < a.Count(); ++i)
        if (!a.Member(i)->IsEqual(*b.Member(i)))
            return false;
    return true;
}

// Whether aOther is a hub of the same class with equal members (the bases
// compared by the caller).
template <class Hub>
bool sameHub(const Hub& aHub, const TqxDictionaryItem& aOther) {
    // The cast guards the comparison against an item of another class, which counts as different
    // and raises nothing.
    const auto* other = dynamic_cast<const Hub*>(&aOther);
    return other != nullptr && sameHubMembers(aHub.HubList(), other->HubList());
}

// Turns a member pointer into a position. A null pointer or an item of another hub gives -1, which
// TqxTokenHubList::Remove ignores.
int32_t positionOf(const TqxTokenHubList& aList,
                   const TqxNumberedFulltextIndexDictionaryItem* aItem) {
    return aItem != nullptr ? aList.IndexOf(aItem) : -1;
}

// A hub's removal of a member (outside the list nothing) and its clearing,
// each after the read-only check.
void removeHubMember(TqxDictionaryItem& aHub, TqxTokenHubList& aList, int32_t aPosition) {
    // The check comes first even if the position is outside the list, so removing an unknown name
    // from a read-only dictionary raises instead of passing silently.
    aHub.CheckReadOnly();
    aList.Remove(aPosition);
}

// The destructors of the hubs empty their lists directly and not through here, because the
// read-only check may raise.
void clearHub(TqxDictionaryItem& aHub, TqxTokenHubList& aList) {
    aHub.CheckReadOnly();
    aList.Clear();
}

// The name getters return references, so the empty name for position -1 needs an object that
// outlives the call.
const std::u16string& noName() {
    static const std::u16string empty;
    return empty;
}

// Gives twice the token size plus 6, less aLess. A size of 30 gives 66, or 64 with aLess 2 and 62
// with aLess 4. The sum is formed in 64 bits because doubling a large size would overflow 32; the
// result is then held between 0 and INT32_MAX, so a size of -10 gives 0.
int32_t tokenKeyLength(int32_t aMaxTokenSize, int32_t aLess) {
    const int64_t length = 2 * int64_t(aMaxTokenSize) + 6 - aLess;
    return int32_t(std::clamp<int64_t>(length, 0, INT32_MAX));
}

} // namespace

// Puts together the categories that separate tokens by default: the space, line and paragraph
// separators, five kinds of punctuation, segment separators, white space and other spaces. A
// further category has to be added to this list by name.
TqxCharacterCategories qxDefaultSeparatorCategories() {
    TqxCharacterCategories categories;
    for (TqxCharacterCategory c :
         {ccSeparatorSpace, ccSeparatorLine, ccSeparatorParagraph, ccPunctuationOpen,
          ccPunctuationClose, ccPunctuationInitialQuote, ccPunctuationFinalQuote,
          ccPunctuationOther, ccSegmentSeparator, ccWhiteSpace, ccSpaceOther})
        categories.Include(c);
    return categories;
}

// ---- Location indices ---------------------------------------------------------------------

bool qxIsValidLocationIndex(TqxDictionaryItem& aItem, int32_t aNumber) {
    // A full-text index refers to records through a main index, and this decides which ones
    // qualify. The index must exist, must not admit all duplicates, and must have a composite key
    // of exactly one field of type Word32 or AutoInc.
    const auto* indices = aItem.FindRelated<TqxMainIndicesDescriptor>();
    if (indices == nullptr || aNumber < 0 || aNumber >= indices->IndexCount())
        return false;
    // Index() is asked only after the number has been found to be within range. Of the duplicate
    // modes only idAll is refused, since one value could then stand for many records.
    const TqxIndexDescriptor* index = indices->Index(aNumber);
    if (index->Dups() == idAll)
        return false;
    const auto* key = dynamic_cast<const TqxCompKeyDescriptor*>(index->KeyDescriptor());
    if (key == nullptr || key->KeyFieldCount() != 1)
        return false;
    // Field 0 exists because the key has just been found to hold one field. The field descriptor
    // itself may still be missing, and then the index does not qualify.
    const TqxFieldDescriptor* field = key->ckdGetKeyField(0)->Field();
    return field != nullptr && (field->Type() == qxtWord32 || field->Type() == qxtAutoInc);
}

// Prefers the table's default index and otherwise takes the lowest valid number. If the default is
// 0 and does not qualify, 1 admits all duplicates and 2 is a unique AutoInc index, the result is
// 2. Without a fitting index it is -1, which the callers' location check then refuses.
int32_t qxDefaultLocationIndex(TqxDictionaryItem& aItem) {
    const auto* indices = aItem.FindRelated<TqxMainIndicesDescriptor>();
    if (indices == nullptr)
        return -1;
    if (qxIsValidLocationIndex(aItem, indices->DefaultIndex()))
        return indices->DefaultIndex();
    for (int32_t i = 0; i < indices->IndexCount(); ++i)
        if (qxIsValidLocationIndex(aItem, i))
            return i;
    return -1;
}

// ---- TqxFulltextDescriptor ---------------------------------------------------------------

TqxFulltextDescriptor::TqxFulltextDescriptor(TqxPersistent* aParent, std::u16string_view aName)
    : TqxBaseCustomDescriptor(aParent, aName) {}

// Nothing here goes through the public removal methods: those check for read-only and could raise,
// while a read-only dictionary must still be destroyable.
TqxFulltextDescriptor::~TqxFulltextDescriptor() {
    // The indices leave while the descriptor still answers their searches.
    ClearIndices();
    ftdIndicesDescriptor.reset();
    ftdBlobDescriptor.reset();
}

// Frees the indices one at a time from the last to the first, in the reverse of the order in which
// they were added.
void TqxFulltextDescriptor::ClearIndices() {
    while (!ftdFulltextIndices.empty())
        ftdFulltextIndices.pop_back();
}

// The bounds are tested here, so a bad position raises EListError and never reaches the vector.
// The descriptor keeps ownership of the index it returns.
TqxFulltextIndexDescriptor* TqxFulltextDescriptor::FulltextIndex(int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= FulltextIndexCount())
        throw EListError(qxSListIndexError, aPosition);
    return ftdFulltextIndices[size_t(aPosition)].get();
}

// Gives -1 when there is no index of that name; RemoveFulltextIndex by name passes that on as a
// position that removes nothing.
int32_t TqxFulltextDescriptor::GetFulltextIndexFromName(std::u16string_view aName) const {
    return qxFindItemName(ftdFulltextIndices, aName, &TqxFulltextIndexDescriptor::Name);
}

// An empty name becomes "Default", so a second unnamed index is refused as a duplicate of the
// first. The name rule and the location index are checked in the new index's constructor, and a
// negative location number makes it choose one itself.
TqxFulltextIndexDescriptor* TqxFulltextDescriptor::AddFulltextIndex(std::u16string_view aName,
                                                                    const TqxClass* aClass,
                                                                    int32_t aLocationIndexNumber) {
    CheckReadOnly();
    const std::u16string_view name = aName.empty() ? kDefaultName : aName;
    if (GetFulltextIndexFromName(name) >= 0)
        throw EqxFulltextDescriptorException(qxeNameNotUnique);
    const auto& cls = resolveClass<TqxFulltextIndexDescriptor>(
        aClass, TqxFulltextIndexDescriptor::StaticClass(), u"FulltextIndexDescriptor");
    // The index enters the list only after its constructor has succeeded, so a refused name or
    // location leaves the list unchanged.
    ftdFulltextIndices.push_back(cls.Create(this, name, aLocationIndexNumber));
    return ftdFulltextIndices.back().get();
}

// A position outside the list removes nothing, but only after the read-only check has passed.
void TqxFulltextDescriptor::RemoveFulltextIndex(int32_t aPosition) {
    CheckReadOnly();
    if (aPosition >= 0 && aPosition < FulltextIndexCount())
        qxRemoveItem(ftdFulltextIndices, size_t(aPosition));
}

// Finds the position by identity and leaves the removal to the overload above. It returns at once
// afterwards, since the loop's positions no longer fit the shortened list. A pointer that is not
// in the list changes nothing.
void TqxFulltextDescriptor::RemoveFulltextIndex(TqxFulltextIndexDescriptor* aIndex) {
    for (int32_t i = 0; i < FulltextIndexCount(); ++i)
        if (ftdFulltextIndices[size_t(i)].get() == aIndex) {
            RemoveFulltextIndex(i);
            return;
        }
}

void TqxFulltextDescriptor::RemoveFulltextIndex(std::u16string_view aName) {
    RemoveFulltextIndex(GetFulltextIndexFromName(aName));
}

// Replaces the BLOB descriptor: the old one is freed first, so pointers to it end with this call.
// Without a class the heap BLOB descriptor is used.
TqxBaseBlobDescriptor* TqxFulltextDescriptor::AddBlobDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    ftdBlobDescriptor.reset();
    const auto& cls = resolveClass<TqxBaseBlobDescriptor>(
        aClass, TqxHeapBlobDescriptor::StaticClass(), u"BlobDescriptor");
    ftdBlobDescriptor = cls.Create(this, qxFulltextBlobHeaderSection);
    return ftdBlobDescriptor.get();
}

void TqxFulltextDescriptor::RemoveBlobDescriptor() {
    CheckReadOnly();
    ftdBlobDescriptor.reset();
}

// Replaces the descriptor that holds the physical token indices. The old one goes first and takes
// its indices with it, so callers who want to keep them use ForceIndicesDescriptor.
TqxTokenIndicesDescriptor* TqxFulltextDescriptor::AddIndicesDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    ftdIndicesDescriptor.reset();
    const auto& cls = resolveClass<TqxBaseIndicesDescriptor>(
        aClass, TqxTokenIndicesDescriptor::StaticClass(), u"IndicesDescriptor");
    // The lookup above only ensures a class of the general indices family. The member holds the
    // token kind, so a class from another branch of that family has to be refused here.
    if (!cls.InheritsFrom(TqxTokenIndicesDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"IndicesDescriptor", cls.ClassName());
    std::unique_ptr<TqxBaseIndicesDescriptor> indices =
        cls.Create(this, qxFulltextIndicesHeaderSection);
    // The family's Create returns the base type. The class check above makes the downcast valid,
    // and release() hands the ownership over without a moment in which two pointers own the
    // object.
    ftdIndicesDescriptor.reset(static_cast<TqxTokenIndicesDescriptor*>(indices.release()));
    return ftdIndicesDescriptor.get();
}

void TqxFulltextDescriptor::RemoveIndicesDescriptor() {
    CheckReadOnly();
    ftdIndicesDescriptor.reset();
}

// Creates the default descriptor on first use and afterwards returns the same one, so the forward
// and reverse indices of all token indices share it. Only the creating call needs a writable
// dictionary.
TqxTokenIndicesDescriptor* TqxFulltextDescriptor::ForceIndicesDescriptor() {
    if (!ftdIndicesDescriptor)
        AddIndicesDescriptor();
    return ftdIndicesDescriptor.get();
}

// Answers the searches of the items below for token indices and for a BLOB descriptor with the
// parts owned here. The answer stands even when the part is absent: aDescriptor becomes null and
// the result is still true, so the question does not go on to the base class. Requests for other
// classes do.
bool TqxFulltextDescriptor::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                        TqxDictionaryItem*& aDescriptor,
                                                        TqxDictionaryItem* aFrom) {
    if (aClass.InheritsFrom(TqxTokenIndicesDescriptor::StaticClass())) {
        aDescriptor = ftdIndicesDescriptor.get();
        return true;
    }
    if (aClass.InheritsFrom(TqxBaseBlobDescriptor::StaticClass())) {
        aDescriptor = ftdBlobDescriptor.get();
        return true;
    }
    return TqxBaseCustomDescriptor::FindRelatedDescriptorOfType(aClass, aDescriptor, aFrom);
}

// The order is needed. Checking an index may add the BLOB descriptor, through the bit-array
// storage handler, and may change keys held by the token indices descriptor. Both parts are
// therefore checked after the indices, so that what was added or changed is checked too.
void TqxFulltextDescriptor::CheckValid(bool aForBuild) {
    TqxBaseCustomDescriptor::CheckValid(aForBuild);
    for (const auto& index : ftdFulltextIndices)
        index->CheckValid(aForBuild);
    if (ftdBlobDescriptor)
        ftdBlobDescriptor->CheckValid(aForBuild);
    if (ftdIndicesDescriptor)
        ftdIndicesDescriptor->CheckValid(aForBuild);
}

// The full-text indices are compared as lists and the two optional parts by samePart, so a missing
// BLOB or indices descriptor equals only a missing one.
bool TqxFulltextDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseCustomDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFulltextDescriptor*>(&aOther);
    if (other == nullptr || !qxSameItems(ftdFulltextIndices, other->ftdFulltextIndices))
        return false;
    return samePart<TqxBaseBlobDescriptor>(ftdBlobDescriptor.get(),
                                           other->ftdBlobDescriptor.get()) &&
           samePart<TqxBaseIndicesDescriptor>(ftdIndicesDescriptor.get(),
                                              other->ftdIndicesDescriptor.get());
}

// Layout after the base part: version 1, the list of indices, then for the BLOB and the indices
// descriptor a flag, followed by class name and body only if the flag is true. LoadFromReader
// takes the fields in just this order.
void TqxFulltextDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    for (const auto& index : ftdFulltextIndices) {
        aWriter.WriteString(index->ClassName());
        aWriter.WriteString(index->Name());
        // The location number stands before the body because the reader needs it, with the class
        // and the name, to construct the index before the index can load itself.
        aWriter.WriteInteger(index->LocationIndexNumber());
        index->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteListEnd();
    aWriter.WriteBoolean(ftdBlobDescriptor != nullptr);
    if (ftdBlobDescriptor) {
        aWriter.WriteString(ftdBlobDescriptor->ClassName());
        ftdBlobDescriptor->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteBoolean(ftdIndicesDescriptor != nullptr);
    if (ftdIndicesDescriptor) {
        aWriter.WriteString(ftdIndicesDescriptor->ClassName());
        ftdIndicesDescriptor->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxFulltextDescriptor::LoadFromReader(TqxReader& aReader) {
    readGuarded([&] {
        TqxBaseCustomDescriptor::LoadFromReader(aReader);
        readVersion1(aReader);
        // The old contents go only after the base part and the version have been read, and before
        // the first index is added, so names from before cannot collide with names in the stream.
        ClearIndices();
        ftdBlobDescriptor.reset();
        ftdIndicesDescriptor.reset();
        aReader.ReadListBegin();
        while (!aReader.EndOfList()) {
            const auto& cls =
                readClass<TqxFulltextIndexDescriptor>(aReader, u"FulltextIndexDescriptor");
            const std::u16string name = aReader.ReadString();
            const int32_t location = aReader.ReadInteger();
            // The index's constructor checks the location number, so the table's main indices must
            // already be in place when a full-text descriptor is loaded.
            AddFulltextIndex(name, &cls, location)->LoadFromReader(aReader);
        }
        aReader.ReadListEnd();
        // The flag decides whether a class name and body follow. If it is false, the part stays
        // absent, as it was cleared above.
        if (aReader.ReadBoolean())
            AddBlobDescriptor(&readClass<TqxBaseBlobDescriptor>(aReader, u"BlobDescriptor"))
                ->LoadFromReader(aReader);
        if (aReader.ReadBoolean())
            AddIndicesDescriptor(
                &readClass<TqxBaseIndicesDescriptor>(aReader, u"IndicesDescriptor"))
                ->LoadFromReader(aReader);
    });
}

// Looks among the table's custom descriptors for the reserved full-text name. Without a custom
// list or such a name the result is nullptr, which means that the table has no full-text search. A
// descriptor that has the name but not the wanted class raises EInvalidCast.
TqxFulltextDescriptor* qxFindFulltextDescriptor(TqxBaseTableDescriptor& aTableDescriptor,
                                                const TqxClass* aClass) {
    auto* customs = aTableDescriptor.FindRelated<TqxCustomDescsDescriptor>();
    if (customs == nullptr)
        return nullptr;
    const int32_t position = customs->GetCustomDescriptorFromName(qxFulltextDescriptorName);
    if (position < 0)
        return nullptr;
    TqxBaseCustomDescriptor* custom = customs->Custom(position);
    const TqxClass& cls = aClass != nullptr ? *aClass : TqxFulltextDescriptor::StaticClass();
    // Two tests are needed: the cast ensures the type that is returned, and InheritsFrom ensures
    // the possibly narrower class the caller asked for.
    auto* fulltext = dynamic_cast<TqxFulltextDescriptor*>(custom);
    if (fulltext == nullptr || !custom->ClassType().InheritsFrom(cls))
        throw EInvalidCast(qxSInvalidCast);
    return fulltext;
}

// ---- TqxBaseFulltextDictionaryItem -----------------------------------------------------

void TqxBaseFulltextDictionaryItem::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // Each class level writes its base part, then its own version, then its own data, even if it
    // has no data yet. Leaving out a number at one level would shift everything that follows it
    // for the reader.
    TqxLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseFulltextDictionaryItem::LoadFromReader(TqxReader& aReader) {
    TqxLocalizedDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

// ---- TqxTokenFilterHubOwner -----------------------------------------------------------

TqxTokenFilterHubOwner::TqxTokenFilterHubOwner() = default;

TqxTokenFilterHubOwner::~TqxTokenFilterHubOwner() = default;

// The hub needs its owner as parent, so the owner's constructor has to call this. The other
// methods use the hub without a null test and are valid only between this call and
// FreeTokenFilterHub.
void TqxTokenFilterHubOwner::CreateTokenFilterHub(TqxPersistent* aOwner) {
    tfhoTokenFilterHub = std::make_unique<TqxTokenFilterHubDescriptor>(aOwner);
}

// Lets an owner free the hub from within its own destructor body, while the owner is still
// complete and the filters can still reach it as their parent.
void TqxTokenFilterHubOwner::FreeTokenFilterHub() {
    tfhoTokenFilterHub.reset();
}

int32_t TqxTokenFilterHubOwner::TokenFilterCount() const {
    return tfhoTokenFilterHub->TokenFilterCount();
}

// Position -1 stands for the hub itself, which is a token filter too; positions from 0 on are its
// members. The getters for names, extractors and token indices use the same convention.
TqxBaseTokenFilterDescriptor* TqxTokenFilterHubOwner::TokenFilter(int32_t aIndex) const {
    if (aIndex == -1)
        return tfhoTokenFilterHub.get();
    return tfhoTokenFilterHub->TokenFilter(aIndex);
}

const std::u16string& TqxTokenFilterHubOwner::TokenFilterName(int32_t aIndex) const {
    return aIndex == -1 ? noName() : tfhoTokenFilterHub->TokenFilterName(aIndex);
}

// The call goes straight to the hub, which does the read-only check and applies the name and class
// rules in addHubMember.
TqxBaseTokenFilterDescriptor* TqxTokenFilterHubOwner::AddTokenFilter(std::u16string_view aName,
                                                                     const TqxClass* aClass) {
    return tfhoTokenFilterHub->AddTokenFilter(aName, aClass);
}

void TqxTokenFilterHubOwner::RemoveTokenFilter(TqxBaseTokenFilterDescriptor* aFilter) {
    tfhoTokenFilterHub->RemoveTokenFilter(aFilter);
}

void TqxTokenFilterHubOwner::RemoveTokenFilter(std::u16string_view aName) {
    tfhoTokenFilterHub->RemoveTokenFilter(aName);
}

void TqxTokenFilterHubOwner::RemoveTokenFilter(int32_t aPosition) {
    tfhoTokenFilterHub->RemoveTokenFilter(aPosition);
}

void TqxTokenFilterHubOwner::ClearTokenFilter() {
    tfhoTokenFilterHub->Clear();
}

// Lets the owner include its filters in its own validity check; SameTokenFilterHub and the save
// and load calls serve its other operations in the same way.
void TqxTokenFilterHubOwner::CheckTokenFilterHub(bool aForBuild) {
    tfhoTokenFilterHub->CheckValid(aForBuild);
}

bool TqxTokenFilterHubOwner::SameTokenFilterHub(const TqxTokenFilterHubOwner& aOther) const {
    return tfhoTokenFilterHub->IsEqual(*aOther.tfhoTokenFilterHub);
}

void TqxTokenFilterHubOwner::SaveTokenFilterHub(TqxWriter& aWriter, int32_t aClientVersion) const {
    tfhoTokenFilterHub->SaveToWriter(aWriter, aClientVersion);
}

void TqxTokenFilterHubOwner::LoadTokenFilterHub(TqxReader& aReader) {
    tfhoTokenFilterHub->LoadFromReader(aReader);
}

// ---- TqxFulltextIndexDescriptor ----------------------------------------------------------

TqxFulltextIndexDescriptor::TqxFulltextIndexDescriptor(TqxPersistent* aParent,
                                                       std::u16string_view aName,
                                                       int32_t aLocationIndexNumber)
    : TqxBaseFulltextDictionaryItem((checkItemName(aName), aParent)), fidName(aName) {
    // The name was checked before the base class was built. A negative number asks for the default
    // location index; if the table has none, the result is still -1 and the check below raises
    // with that number in its message.
    const int32_t location =
        aLocationIndexNumber < 0 ? qxDefaultLocationIndex(*this) : aLocationIndexNumber;
    CheckLocationIndex(location);
    fidLocationIndexNumber = location;
    // The hubs get this index as parent, and their members search through it later. They are
    // created only once the location is accepted, so a refused index has built nothing below
    // itself.
    fidTokenExtractorHub = std::make_unique<TqxTokenExtractorHubDescriptor>(this);
    CreateTokenFilterHub(this);
    fidTokenIndexHub = std::make_unique<TqxTokenIndexHubDescriptor>(this);
    // A valid location index means main indices exist to follow.
    diAddIndexChangeNotify();
    // Set only once the registration has succeeded. The destructor looks at it, so it removes just
    // what was added.
    fidNotifyRegistered = true;
}

TqxFulltextIndexDescriptor::~TqxFulltextIndexDescriptor() {
    try {
        // The notification goes first, so that a change in the main indices cannot call an object
        // that is being taken apart. The hubs then go in the reverse of the order in which they
        // were created.
        if (fidNotifyRegistered)
            diRemoveIndexChangeNotify();
        fidTokenIndexHub.reset();
        FreeTokenFilterHub();
        fidTokenExtractorHub.reset();
    } catch (...) {
        // A destructor never raises; the list goes with its indices.
    }
}

// The single gate for location numbers: the constructor, the setter, the LocationIndex getter and
// CheckValid all use it, so they apply the same rule.
void TqxFulltextIndexDescriptor::CheckLocationIndex(int32_t aNumber) {
    if (!qxIsValidLocationIndex(*this, aNumber))
        throw EqxFulltextIndexDescriptorException(qxeInvalidDescriptor,
                                                  "Invalid location index (%d)", aNumber);
}

// A negative number is first turned into the default index. If the result equals the stored
// number, nothing is checked or changed; otherwise the new number must qualify before it replaces
// the old one.
void TqxFulltextIndexDescriptor::SetLocationIndexNumber(int32_t aNumber) {
    CheckReadOnly();
    const int32_t location = aNumber < 0 ? qxDefaultLocationIndex(*this) : aNumber;
    if (location == fidLocationIndexNumber)
        return;
    CheckLocationIndex(location);
    fidLocationIndexNumber = location;
}

TqxIndexDescriptor* TqxFulltextIndexDescriptor::LocationIndex() {
    // Checked again on each call, because the main index can change after its number was stored,
    // for example by gaining a second key field, and would then no longer identify records by one
    // number.
    CheckLocationIndex(fidLocationIndexNumber);
    const auto* indices = FindRelated<TqxMainIndicesDescriptor>();
    return indices != nullptr ? indices->Index(fidLocationIndexNumber) : nullptr;
}

int32_t TqxFulltextIndexDescriptor::TokenExtractorCount() const {
    return fidTokenExtractorHub->TokenExtractorCount();
}

int32_t TqxFulltextIndexDescriptor::TokenIndexCount() const {
    return fidTokenIndexHub->TokenIndexCount();
}

// With -1 it returns the top hub itself, which is an extractor as well, so a caller can treat the
// whole tree as one extractor. Other positions are the hub's direct members, and a bad one raises
// EListError.
TqxBaseTokenExtractorDescriptor*
TqxFulltextIndexDescriptor::fidGetTokenExtractor(int32_t aIndex) const {
    if (aIndex == -1)
        return fidTokenExtractorHub.get();
    return fidTokenExtractorHub->TokenExtractor(aIndex);
}

// Follows the extractor getter: -1 gives the top hub of the token indices, other numbers its
// members.
TqxBaseTokenIndexDescriptor* TqxFulltextIndexDescriptor::fidGetTokenIndex(int32_t aIndex) const {
    if (aIndex == -1)
        return fidTokenIndexHub.get();
    return fidTokenIndexHub->TokenIndex(aIndex);
}

const std::u16string& TqxFulltextIndexDescriptor::TokenExtractorName(int32_t aIndex) const {
    return aIndex == -1 ? noName() : fidTokenExtractorHub->TokenExtractorName(aIndex);
}

const std::u16string& TqxFulltextIndexDescriptor::TokenIndexName(int32_t aIndex) const {
    return aIndex == -1 ? noName() : fidTokenIndexHub->TokenIndexName(aIndex);
}

// Adds to the top hub. An empty name is not replaced by "Default" here but goes to the name check
// as it is; without a class a field extractor is made.
TqxBaseTokenExtractorDescriptor*
TqxFulltextIndexDescriptor::AddTokenExtractor(std::u16string_view aName, const TqxClass* aClass) {
    CheckReadOnly();
    return fidTokenExtractorHub->AddTokenExtractor(aName, aClass);
}

// Adds an extractor already bound to a field. The hub takes the field's own name when the given
// one is blank.
TqxBaseTokenExtractorDescriptor*
TqxFulltextIndexDescriptor::AddFieldTokenExtractor(int32_t aFieldNumber, std::u16string_view aName,
                                                   const TqxClass* aClass) {
    CheckReadOnly();
    return fidTokenExtractorHub->AddFieldTokenExtractor(aFieldNumber, aName, aClass);
}

TqxTokenExtractorHubDescriptor*
TqxFulltextIndexDescriptor::AddTokenExtractorHub(std::u16string_view aName,
                                                 const TqxClass* aClass) {
    CheckReadOnly();
    return fidTokenExtractorHub->AddTokenExtractorHub(aName, aClass);
}

// Adds to the top hub. A missing name becomes "Default" and a missing class a bit-array token
// index.
TqxBaseTokenIndexDescriptor* TqxFulltextIndexDescriptor::AddTokenIndex(std::u16string_view aName,
                                                                       const TqxClass* aClass) {
    CheckReadOnly();
    return fidTokenIndexHub->AddTokenIndex(aName, aClass);
}

void TqxFulltextIndexDescriptor::ClearTokenExtractor() {
    CheckReadOnly();
    fidTokenExtractorHub->Clear();
}

void TqxFulltextIndexDescriptor::ClearTokenIndex() {
    CheckReadOnly();
    fidTokenIndexHub->Clear();
}

void TqxFulltextIndexDescriptor::RemoveTokenExtractor(TqxBaseTokenExtractorDescriptor* aExtractor) {
    CheckReadOnly();
    fidTokenExtractorHub->RemoveTokenExtractor(aExtractor);
}

void TqxFulltextIndexDescriptor::RemoveTokenExtractor(std::u16string_view aName) {
    CheckReadOnly();
    fidTokenExtractorHub->RemoveTokenExtractor(aName);
}

void TqxFulltextIndexDescriptor::RemoveTokenExtractor(int32_t aPosition) {
    CheckReadOnly();
    fidTokenExtractorHub->RemoveTokenExtractor(aPosition);
}

void TqxFulltextIndexDescriptor::RemoveTokenIndex(TqxBaseTokenIndexDescriptor* aIndex) {
    CheckReadOnly();
    fidTokenIndexHub->RemoveTokenIndex(aIndex);
}

void TqxFulltextIndexDescriptor::RemoveTokenIndex(std::u16string_view aName) {
    CheckReadOnly();
    fidTokenIndexHub->RemoveTokenIndex(aName);
}

void TqxFulltextIndexDescriptor::RemoveTokenIndex(int32_t aPosition) {
    CheckReadOnly();
    fidTokenIndexHub->RemoveTokenIndex(aPosition);
}

// Called before and after a main index changes its number, where a negative aNew means removal.
// The first call may only refuse: with location 3, removing index 3 raises, while removing index 1
// passes. The second call stores the number that qxFollowNumber gives for the same index. A
// negative stored number follows nothing.
void TqxFulltextIndexDescriptor::diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    const int32_t n = fidLocationIndexNumber;
    if (n < 0)
        return;
    if (aBefore) {
        if (aNew < 0 && aOld == n)
            refuseIndexRemoval(*this, n);
        return;
    }
    fidLocationIndexNumber = qxFollowNumber(n, aOld, aNew);
}

// The location is checked before the hubs, and the token indices come last, after the extractors
// and filters that stand before them in the tree.
void TqxFulltextIndexDescriptor::CheckValid(bool aForBuild) {
    TqxBaseFulltextDictionaryItem::CheckValid(aForBuild);
    checkItemName(fidName);
    CheckLocationIndex(fidLocationIndexNumber);
    fidTokenExtractorHub->CheckValid(aForBuild);
    CheckTokenFilterHub(aForBuild);
    fidTokenIndexHub->CheckValid(aForBuild);
}

bool TqxFulltextIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseFulltextDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFulltextIndexDescriptor*>(&aOther);
    return other != nullptr && fidLocationIndexNumber == other->fidLocationIndexNumber &&
           fidTokenExtractorHub->IsEqual(*other->fidTokenExtractorHub) &&
           SameTokenFilterHub(*other) && fidTokenIndexHub->IsEqual(*other->fidTokenIndexHub);
}

// Writes neither the name nor the location number, because TqxFulltextDescriptor writes both ahead
// of this body. The three hubs follow in the order in which LoadFromReader reads them: extractors,
// filters, token indices.
void TqxFulltextIndexDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    fidTokenExtractorHub->SaveToWriter(aWriter, aClientVersion);
    SaveTokenFilterHub(aWriter, aClientVersion);
    fidTokenIndexHub->SaveToWriter(aWriter, aClientVersion);
}

// The hubs were already built by the constructor, so they are filled in place and not created
// here. Each drops its old members while loading.
void TqxFulltextIndexDescriptor::LoadFromReader(TqxReader& aReader) {
    readGuarded([&] {
        TqxBaseFulltextDictionaryItem::LoadFromReader(aReader);
        readVersion1(aReader);
        fidTokenExtractorHub->LoadFromReader(aReader);
        LoadTokenFilterHub(aReader);
        fidTokenIndexHub->LoadFromReader(aReader);
    });
}

// ---- Items inside a full-text index ------------------------------------------------------

TqxFulltextIndexDescriptor* TqxBaseFulltextIndexDictionaryItem::FulltextIndex() const {
    // Climbs the chain of parents, so it also works from inside nested hubs. It gives nullptr for
    // an item that stands under no full-text index.
    return FindParent<TqxFulltextIndexDescriptor>();
}

void TqxBaseFulltextIndexDictionaryItem::SaveToWriter(TqxWriter& aWriter,
                                                      int32_t aClientVersion) const {
    TqxBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseFulltextIndexDictionaryItem::LoadFromReader(TqxReader& aReader) {
    TqxBaseFulltextDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

// An item does not store its name; the hub's list does. The lookup finds the item by identity in
// its parent's list, so it gives an empty name for an item whose parent is no hub, and for one
// still under construction that has not been appended yet.
std::u16string TqxNumberedFulltextIndexDictionaryItem::Name() const {
    if (const auto* hub = dynamic_cast<const IqxTokenHub*>(diParent)) {
        const TqxTokenHubList& list = hub->HubList();
        const int32_t position = list.IndexOf(this);
        if (position >= 0)
            return list.Name(position);
    }
    return {};
}

// The number is the member's place in its hub. It is written only so that the reader can compare
// it, and it is never used to place the member.
void TqxNumberedFulltextIndexDictionaryItem::SaveToWriter(TqxWriter& aWriter,
                                                          int32_t aClientVersion) const {
    TqxBaseFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(nfidiNumber);
}

void TqxNumberedFulltextIndexDictionaryItem::LoadFromReader(TqxReader& aReader) {
    TqxBaseFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
    // The member is appended before it is loaded, so its number is already known. The third member
    // of a hub has the number 2, and any other value in the stream means that entries are lost or
    // out of order.
    if (aReader.ReadInteger() != nfidiNumber)
        qxRaiseIncompatibleStream();
}

// ---- TqxTokenHubList -----------------------------------------------------------------

TqxTokenHubList::~TqxTokenHubList() {
    Clear();
}

// Raises for a bad position instead of returning null, so the hubs can cast the result without a
// test.
TqxNumberedFulltextIndexDictionaryItem* TqxTokenHubList::Member(int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= Count())
        throw EListError(qxSListIndexError, aPosition);
    return thlEntries[size_t(aPosition)].member.get();
}

const std::u16string& TqxTokenHubList::Name(int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= Count())
        throw EListError(qxSListIndexError, aPosition);
    return thlEntries[size_t(aPosition)].name;
}

// Compares without regard to case and gives the first match; addHubMember keeps the names in a
// list unique on the same terms.
int32_t TqxTokenHubList::IndexOfName(std::u16string_view aName) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (qxSameNameIC(thlEntries[size_t(i)].name, aName))
            return i;
    return -1;
}

// Compares addresses and not contents, so two equal members are still told apart.
int32_t TqxTokenHubList::IndexOf(const TqxNumberedFulltextIndexDictionaryItem* aMember) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (thlEntries[size_t(i)].member.get() == aMember)
            return i;
    return -1;
}

void TqxTokenHubList::Append(std::u16string_view aName,
                             std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> aMember) {
    // The number is taken before the entry is added, when Count() is exactly the position the
    // member is about to get: 0 for the first, 1 for the second.
    aMember->nfidiNumber = Count();
    thlEntries.push_back({std::u16string(aName), std::move(aMember)});
}

void TqxTokenHubList::Remove(int32_t aPosition) {
    if (aPosition < 0 || aPosition >= Count())
        return;
    // The member is taken out and its entry erased before it is destroyed, so its destructor runs
    // while the list is already whole and no longer contains it.
    std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> gone =
        std::move(thlEntries[size_t(aPosition)].member);
    thlEntries.erase(thlEntries.begin() + aPosition);
    gone.reset();
    // The members behind the gap move down by one and need new numbers: after removing position 1
    // of four, the former 2 and 3 become 1 and 2. Without this a saved number would not match the
    // position when it is read back.
    for (int32_t i = aPosition; i < Count(); ++i)
        thlEntries[size_t(i)].member->nfidiNumber = i;
}

// Removes from the end, so no member that remains ever has to be renumbered.
void TqxTokenHubList::Clear() {
    while (!thlEntries.empty())
        thlEntries.pop_back();
}

void TqxBaseTokenSourceDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseTokenSourceDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

// ---- Token extractors -------------------------------------------------------------------

TqxBaseTokenExtractorDescriptor::TqxBaseTokenExtractorDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenSourceDescriptor(aParent) {
    // Each extractor brings a filter hub of its own, so that filters can be set for one source
    // only. That hub counts towards the nesting depth when the extractor is added.
    CreateTokenFilterHub(this);
}

TqxBaseTokenExtractorDescriptor::~TqxBaseTokenExtractorDescriptor() {
    // The filters are freed here in the body, while the extractor that is their parent still
    // exists at this level.
    FreeTokenFilterHub();
}

void TqxBaseTokenExtractorDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenSourceDescriptor::CheckValid(aForBuild);
    CheckTokenFilterHub(aForBuild);
}

// Two extractors are equal only with equal filter hubs. The base class compares the rest before
// the cast.
bool TqxBaseTokenExtractorDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenSourceDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseTokenExtractorDescriptor*>(&aOther);
    return other != nullptr && SameTokenFilterHub(*other);
}

void TqxBaseTokenExtractorDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                   int32_t aClientVersion) const {
    TqxBaseTokenSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    SaveTokenFilterHub(aWriter, aClientVersion);
}

void TqxBaseTokenExtractorDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenSourceDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    // The constructor made the hub already, so the stream fills it. The filters therefore precede
    // everything that derived extractors add to the stream.
    LoadTokenFilterHub(aReader);
}

TqxTokenExtractorHubDescriptor::~TqxTokenExtractorHubDescriptor() {
    // Empties the list itself instead of calling the hub's Clear(), which would raise for a
    // read-only dictionary. The members go while their parent is still a hub that they can search.
    tehdTokenExtractors.Clear();
}

TqxBaseTokenExtractorDescriptor*
TqxTokenExtractorHubDescriptor::TokenExtractor(int32_t aPosition) const {
    // Needs no type test: AddTokenExtractor fills the list through addHubMember, which accepts
    // only classes of the extractor family.
    return static_cast<TqxBaseTokenExtractorDescriptor*>(tehdTokenExtractors.Member(aPosition));
}

TqxBaseTokenExtractorDescriptor*
TqxTokenExtractorHubDescriptor::AddTokenExtractor(std::u16string_view aName,
                                                  const TqxClass* aClass) {
    // The last argument is false, so an empty name gets no default; it is passed to the identifier
    // check unchanged.
    return addHubMember<TqxBaseTokenExtractorDescriptor>(
        *this, tehdTokenExtractors, aName, aClass, TqxFieldTokenExtractorDescriptor::StaticClass(),
        u"TokenExtractorDescriptor", false);
}

TqxBaseTokenExtractorDescriptor* TqxTokenExtractorHubDescriptor::AddFieldTokenExtractor(
    int32_t aFieldNumber, std::u16string_view aName, const TqxClass* aClass) {
    // Checked here already, so a read-only dictionary is reported ahead of a bad field number or
    // class.
    CheckReadOnly();
    std::u16string name = trimmed(aName);
    // A blank name is replaced by the name of the field, which is why the number must be valid at
    // this point. With a name given, the number is judged only later by SetFieldNumber. If another
    // extractor already has the field's name, the add raises as for any duplicate.
    if (name.empty()) {
        const auto* fields = FindRelated<TqxFieldsDescriptor>();
        if (fields == nullptr || aFieldNumber < 0 || aFieldNumber >= fields->FieldCount())
            throw EqxTokenHubDescriptorException(qxeInvalidDescriptorNumber,
                                                 "Invalid field number: %d", aFieldNumber);
        name = fields->Field(aFieldNumber)->Name();
    }
    const TqxClass& cls =
        aClass != nullptr ? *aClass : TqxFieldTokenExtractorDescriptor::StaticClass();
    // The cast below needs a field extractor, but AddTokenExtractor would accept any extractor
    // class, so the narrower rule is applied here.
    if (!cls.InheritsFrom(TqxFieldTokenExtractorDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"TokenExtractorDescriptor", cls.ClassName());
    auto* extractor = static_cast<TqxFieldTokenExtractorDescriptor*>(AddTokenExtractor(name, &cls));
    try {
        extractor->SetFieldNumber(aFieldNumber);
    } catch (...) {
        // The extractor is already in the hub when its number is refused. Taking it out again
        // leaves the hub as it was before the call, and the original error goes on to the caller.
        RemoveTokenExtractor(extractor);
        throw;
    }
    return extractor;
}

TqxTokenExtractorHubDescriptor*
TqxTokenExtractorHubDescriptor::AddTokenExtractorHub(std::u16string_view aName,
                                                     const TqxClass* aClass) {
    const TqxClass& cls =
        aClass != nullptr ? *aClass : TqxTokenExtractorHubDescriptor::StaticClass();
    // The narrower class is needed for the cast of the result, as in AddFieldTokenExtractor. The
    // depth limit is applied by the add itself.
    if (!cls.InheritsFrom(TqxTokenExtractorHubDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"TokenExtractorDescriptor", cls.ClassName());
    return static_cast<TqxTokenExtractorHubDescriptor*>(AddTokenExtractor(aName, &cls));
}

void TqxTokenExtractorHubDescriptor::RemoveTokenExtractor(
    TqxBaseTokenExtractorDescriptor* aExtractor) {
    // An extractor that belongs to another hub, nested ones included, has no position in this list
    // and is left alone.
    removeHubMember(*this, tehdTokenExtractors, positionOf(tehdTokenExtractors, aExtractor));
}

void TqxTokenExtractorHubDescriptor::RemoveTokenExtractor(std::u16string_view aName) {
    removeHubMember(*this, tehdTokenExtractors, tehdTokenExtractors.IndexOfName(aName));
}

void TqxTokenExtractorHubDescriptor::RemoveTokenExtractor(int32_t aPosition) {
    removeHubMember(*this, tehdTokenExtractors, aPosition);
}

void TqxTokenExtractorHubDescriptor::Clear() {
    clearHub(*this, tehdTokenExtractors);
}

// Checks the hub as an extractor first, with its own filters, and then its members. Nested hubs
// carry the check further down.
void TqxTokenExtractorHubDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenExtractorDescriptor::CheckValid(aForBuild);
    checkHubMembers(tehdTokenExtractors, aForBuild);
}

bool TqxTokenExtractorHubDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    return TqxBaseTokenExtractorDescriptor::IsEqual(aOther) && sameHub(*this, aOther);
}

void TqxTokenExtractorHubDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                  int32_t aClientVersion) const {
    TqxBaseTokenExtractorDescriptor::SaveToWriter(aWriter, aClientVersion);
    writeHub(aWriter, aClientVersion, tehdTokenExtractors);
}

void TqxTokenExtractorHubDescriptor::LoadFromReader(TqxReader& aReader) {
    // The base part comes first and includes the hub's own filters; the members follow as writeHub
    // laid them out.
    TqxBaseTokenExtractorDescriptor::LoadFromReader(aReader);
    readHub(aReader, *this, tehdTokenExtractors, u"TokenExtractorDescriptor",
            &TqxTokenExtractorHubDescriptor::AddTokenExtractor);
}

TqxFieldTokenExtractorDescriptor::TqxFieldTokenExtractorDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenExtractorDescriptor(aParent) {
    // Outside a table with fields there is nothing to follow, so the extractor does not register.
    // The flag records which case applied, and the destructor removes the notification only in the
    // first.
    if (FindRelated<TqxFieldsDescriptor>() != nullptr) {
        diAddFieldChangeNotify();
        ftedNotifyRegistered = true;
    }
}

TqxFieldTokenExtractorDescriptor::~TqxFieldTokenExtractorDescriptor() {
    try {
        if (ftedNotifyRegistered)
            diRemoveFieldChangeNotify();
    } catch (...) {
        // A destructor never raises; the list goes with its fields.
    }
}

// -1 means that no field is chosen and is accepted while the dictionary is being built. Other
// numbers must name a field if the table's fields can be found; with 5 fields, 0 to 4 pass and 5
// or -2 raise. The old number stays when the new one is refused.
void TqxFieldTokenExtractorDescriptor::SetFieldNumber(int32_t aNumber) {
    CheckReadOnly();
    if (aNumber != -1)
        if (const auto* fields = FindRelated<TqxFieldsDescriptor>())
            if (aNumber < 0 || aNumber >= fields->FieldCount())
                throw EqxFieldTokenExtractorDescriptorException(
                    qxeInvalidDescriptorNumber, "Invalid field number: %d", aNumber);
    ftedFieldNumber = aNumber;
}

// Gives nullptr for an unset number as well as for a table without fields, so a caller must test
// the result.
TqxFieldDescriptor* TqxFieldTokenExtractorDescriptor::Field() {
    const auto* fields = FindRelated<TqxFieldsDescriptor>();
    if (fields == nullptr || ftedFieldNumber < 0 || ftedFieldNumber >= fields->FieldCount())
        return nullptr;
    return fields->Field(ftedFieldNumber);
}

// The counterpart for fields of what full-text indices do for main indices: the call before a
// removal raises if this extractor uses the field, and the call after a change stores the number
// under which the field now stands.
void TqxFieldTokenExtractorDescriptor::diFieldNumberChanged(bool aBefore, int32_t aOld,
                                                            int32_t aNew) {
    const int32_t n = ftedFieldNumber;
    if (n < 0)
        return;
    if (aBefore) {
        if (aNew < 0 && aOld == n) {
            // The field still exists at this point because the change has not been made yet, so
            // its name can go into the message. The number is used if it cannot be found.
            const TqxFieldDescriptor* field = Field();
            throw EqxFieldTokenExtractorDescriptorException(
                qxeObjectInUse, "Cannot remove field %s because it is still referenced by an index",
                field != nullptr ? field->Name() : qxIntToStr(n));
        }
        return;
    }
    ftedFieldNumber = qxFollowNumber(n, aOld, aNew);
}

// Stricter than the setter: where the table has fields, an extractor still at -1 is refused here,
// so an unset number cannot pass validation.
void TqxFieldTokenExtractorDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenExtractorDescriptor::CheckValid(aForBuild);
    if (const auto* fields = FindRelated<TqxFieldsDescriptor>())
        if (ftedFieldNumber < 0 || ftedFieldNumber >= fields->FieldCount())
            throw EqxFieldTokenExtractorDescriptorException(
                qxeInvalidDescriptorNumber, "Invalid field number: %d", ftedFieldNumber);
}

bool TqxFieldTokenExtractorDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenExtractorDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFieldTokenExtractorDescriptor*>(&aOther);
    return other != nullptr && ftedFieldNumber == other->ftedFieldNumber;
}

void TqxFieldTokenExtractorDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                    int32_t aClientVersion) const {
    TqxBaseTokenExtractorDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(ftedFieldNumber);
}

void TqxFieldTokenExtractorDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenExtractorDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    // Goes through the setter, so a field number beyond the table's fields is refused while
    // loading. The fields must therefore be there before the full-text descriptor is read.
    SetFieldNumber(aReader.ReadInteger());
}

// ---- Token filters ----------------------------------------------------------------------

void TqxBaseTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseTokenSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenSourceDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

TqxTokenFilterHubDescriptor::~TqxTokenFilterHubDescriptor() {
    // Bypasses Clear() and its read-only check, as in the extractor hub.
    tfhdTokenFilters.Clear();
}

TqxBaseTokenFilterDescriptor* TqxTokenFilterHubDescriptor::TokenFilter(int32_t aPosition) const {
    return static_cast<TqxBaseTokenFilterDescriptor*>(tfhdTokenFilters.Member(aPosition));
}

// Without a class a wide-character separator filter is made. An empty name becomes "Default", so
// only one unnamed filter fits into a hub and the next one raises as a duplicate.
TqxBaseTokenFilterDescriptor* TqxTokenFilterHubDescriptor::AddTokenFilter(std::u16string_view aName,
                                                                          const TqxClass* aClass) {
    return addHubMember<TqxBaseTokenFilterDescriptor>(
        *this, tfhdTokenFilters, aName, aClass,
        TqxWideCharSeparatorTokenFilterDescriptor::StaticClass(), u"TokenFilterDescriptor", true);
}

void TqxTokenFilterHubDescriptor::RemoveTokenFilter(TqxBaseTokenFilterDescriptor* aFilter) {
    removeHubMember(*this, tfhdTokenFilters, positionOf(tfhdTokenFilters, aFilter));
}

void TqxTokenFilterHubDescriptor::RemoveTokenFilter(std::u16string_view aName) {
    removeHubMember(*this, tfhdTokenFilters, tfhdTokenFilters.IndexOfName(aName));
}

void TqxTokenFilterHubDescriptor::RemoveTokenFilter(int32_t aPosition) {
    removeHubMember(*this, tfhdTokenFilters, aPosition);
}

void TqxTokenFilterHubDescriptor::Clear() {
    clearHub(*this, tfhdTokenFilters);
}

// The base check covers the hub as a filter, and the members follow in list order.
void TqxTokenFilterHubDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenFilterDescriptor::CheckValid(aForBuild);
    checkHubMembers(tfhdTokenFilters, aForBuild);
}

bool TqxTokenFilterHubDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    return TqxBaseTokenFilterDescriptor::IsEqual(aOther) && sameHub(*this, aOther);
}

void TqxTokenFilterHubDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    writeHub(aWriter, aClientVersion, tfhdTokenFilters);
}

void TqxTokenFilterHubDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenFilterDescriptor::LoadFromReader(aReader);
    readHub(aReader, *this, tfhdTokenFilters, u"TokenFilterDescriptor",
            &TqxTokenFilterHubDescriptor::AddTokenFilter);
}

void TqxBaseSeparatorTokenFilterDescriptor::SetSeparatorDistance(int32_t aValue) {
    CheckReadOnly();
    bstfsSeparatorDistance = aValue;
}

bool TqxBaseSeparatorTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseSeparatorTokenFilterDescriptor*>(&aOther);
    return other != nullptr && bstfsSeparatorDistance == other->bstfsSeparatorDistance;
}

// Each separator filter has this base part first; the character or the categories come after it in
// the derived classes.
void TqxBaseSeparatorTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                         int32_t aClientVersion) const {
    TqxBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(bstfsSeparatorDistance);
}

void TqxBaseSeparatorTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    bstfsSeparatorDistance = aReader.ReadInteger();
}

void TqxWideCharSeparatorTokenFilterDescriptor::SetSeparatorChar(char16_t aValue) {
    CheckReadOnly();
    wcstfsSeparatorChar = aValue;
}

bool TqxWideCharSeparatorTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseSeparatorTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxWideCharSeparatorTokenFilterDescriptor*>(&aOther);
    return other != nullptr && wcstfsSeparatorChar == other->wcstfsSeparatorChar;
}

void TqxWideCharSeparatorTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(int32_t(wcstfsSeparatorChar));
}

void TqxWideCharSeparatorTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    const int32_t unit = aReader.ReadInteger();
    // The character is stored as a 32-bit integer, so the range is tested before it is narrowed.
    // Without the test 0x10041 would quietly become 0x0041.
    if (unit < 0 || unit > 0xFFFF)
        qxRaiseIncompatibleStream();
    wcstfsSeparatorChar = char16_t(unit);
}

void TqxCategorySeparatorTokenFilterDescriptor::SetSeparatorCategories(
    const TqxCharacterCategories& aValue) {
    CheckReadOnly();
    cstfsSeparatorCategories = aValue;
}

bool TqxCategorySeparatorTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseSeparatorTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxCategorySeparatorTokenFilterDescriptor*>(&aOther);
    // Compares the sets as raw bits, element by element, which is enough since both arrays have
    // the same type and length.
    return other != nullptr && std::equal(std::begin(cstfsSeparatorCategories.bits),
                                          std::end(cstfsSeparatorCategories.bits),
                                          std::begin(other->cstfsSeparatorCategories.bits));
}

void TqxCategorySeparatorTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // Writes the bit array as it lies in memory, without a length. The size of the array is
    // therefore part of the stream's form, and changing it calls for a new version number.
    aWriter.Write(cstfsSeparatorCategories.bits, int32_t(sizeof(cstfsSeparatorCategories.bits)));
}

void TqxCategorySeparatorTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    aReader.Read(cstfsSeparatorCategories.bits, int32_t(sizeof(cstfsSeparatorCategories.bits)));
}

// Compares what Flags() gives on both sides. The stream body of this level holds only a version;
// the custom class adds its flags behind it.
bool TqxBaseLocaleMappingTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseLocaleMappingTokenFilterDescriptor*>(&aOther);
    return other != nullptr && Flags() == other->Flags();
}

void TqxBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

void TqxCustomLocaleMappingTokenFilterDescriptor::SetFlags(uint32_t aFlags) {
    CheckReadOnly();
    clmtfdFlags = aFlags;
}

void TqxCustomLocaleMappingTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                               int32_t aClientVersion) const {
    TqxBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The flags go through a signed integer and come back by the reverse cast with the same bits:
    // 0x80000000 is written as -2147483648 and read as 0x80000000 again.
    aWriter.WriteInteger(int32_t(clmtfdFlags));
}

void TqxCustomLocaleMappingTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    clmtfdFlags = uint32_t(aReader.ReadInteger());
}

// Works as for the locale mapping filters: the flags decide, whether they belong to a fixed kind
// of folding or were set on the custom class.
bool TqxBaseFoldStringTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseFoldStringTokenFilterDescriptor*>(&aOther);
    return other != nullptr && Flags() == other->Flags();
}

void TqxBaseFoldStringTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                          int32_t aClientVersion) const {
    TqxBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseFoldStringTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

void TqxCustomFoldStringTokenFilterDescriptor::SetFlags(uint32_t aFlags) {
    CheckReadOnly();
    cfstfdFlags = aFlags;
}

void TqxCustomFoldStringTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                            int32_t aClientVersion) const {
    TqxBaseFoldStringTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // Written as a signed number with the same bits, and cast back when loaded.
    aWriter.WriteInteger(int32_t(cfstfdFlags));
}

void TqxCustomFoldStringTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFoldStringTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    cfstfdFlags = uint32_t(aReader.ReadInteger());
}

// ---- Token indices ----------------------------------------------------------------------

TqxBaseTokenIndexDescriptor::TqxBaseTokenIndexDescriptor(TqxPersistent* aParent)
    : TqxNumberedFulltextIndexDictionaryItem(aParent) {
    // Each token index has filters of its own, besides those of the full-text index and of the
    // extractors.
    CreateTokenFilterHub(this);
}

TqxBaseTokenIndexDescriptor::~TqxBaseTokenIndexDescriptor() {
    FreeTokenFilterHub();
}

void TqxBaseTokenIndexDescriptor::CheckValid(bool aForBuild) {
    TqxNumberedFulltextIndexDictionaryItem::CheckValid(aForBuild);
    CheckTokenFilterHub(aForBuild);
}

// The filters belong to the comparison, so two token indices with the same settings but different
// filters differ.
bool TqxBaseTokenIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxNumberedFulltextIndexDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseTokenIndexDescriptor*>(&aOther);
    return other != nullptr && SameTokenFilterHub(*other);
}

void TqxBaseTokenIndexDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The filters are written before the data of derived classes, so the hub's member list or the
    // bit-array settings come after them.
    SaveTokenFilterHub(aWriter, aClientVersion);
}

void TqxBaseTokenIndexDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
    LoadTokenFilterHub(aReader);
}

TqxTokenIndexHubDescriptor::~TqxTokenIndexHubDescriptor() {
    // Frees the nested token indices while the hub still exists as their parent, and without the
    // read-only check of Clear().
    tihdTokenIndexes.Clear();
}

TqxBaseTokenIndexDescriptor* TqxTokenIndexHubDescriptor::TokenIndex(int32_t aPosition) const {
    return static_cast<TqxBaseTokenIndexDescriptor*>(tihdTokenIndexes.Member(aPosition));
}

// An empty name becomes "Default" and a null class a bit-array token index. The name given here
// also ends up in the names of the physical indices that belong to the token index.
TqxBaseTokenIndexDescriptor* TqxTokenIndexHubDescriptor::AddTokenIndex(std::u16string_view aName,
                                                                       const TqxClass* aClass) {
    return addHubMember<TqxBaseTokenIndexDescriptor>(*this, tihdTokenIndexes, aName, aClass,
                                                     TqxBitArrayTokenIndexDescriptor::StaticClass(),
                                                     u"TokenIndexDescriptor", true);
}

void TqxTokenIndexHubDescriptor::RemoveTokenIndex(TqxBaseTokenIndexDescriptor* aIndex) {
    removeHubMember(*this, tihdTokenIndexes, positionOf(tihdTokenIndexes, aIndex));
}

void TqxTokenIndexHubDescriptor::RemoveTokenIndex(std::u16string_view aName) {
    removeHubMember(*this, tihdTokenIndexes, tihdTokenIndexes.IndexOfName(aName));
}

void TqxTokenIndexHubDescriptor::RemoveTokenIndex(int32_t aPosition) {
    removeHubMember(*this, tihdTokenIndexes, aPosition);
}

void TqxTokenIndexHubDescriptor::Clear() {
    clearHub(*this, tihdTokenIndexes);
}

// Reaches the members' CheckValid, which may change the dictionary: bit-array and main index token
// indices bring their keys into line there.
void TqxTokenIndexHubDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenIndexDescriptor::CheckValid(aForBuild);
    checkHubMembers(tihdTokenIndexes, aForBuild);
}

bool TqxTokenIndexHubDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    return TqxBaseTokenIndexDescriptor::IsEqual(aOther) && sameHub(*this, aOther);
}

void TqxTokenIndexHubDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
    writeHub(aWriter, aClientVersion, tihdTokenIndexes);
}

void TqxTokenIndexHubDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenIndexDescriptor::LoadFromReader(aReader);
    readHub(aReader, *this, tihdTokenIndexes, u"TokenIndexDescriptor",
            &TqxTokenIndexHubDescriptor::AddTokenIndex);
}

// ---- TqxBitArrayTokenIndexDescriptor --------------------------------------------------------

TqxBitArrayTokenIndexDescriptor::TqxBitArrayTokenIndexDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenIndexDescriptor(aParent) {}

TqxBitArrayTokenIndexDescriptor::~TqxBitArrayTokenIndexDescriptor() {
    // The handler is freed in the body, so it goes while its parent still exists at this level.
    batidBitArrayStorageHandler.reset();
}

// Replaces the handler: the old one is freed before the new one is created, and a null class gives
// the simple handler. The new handler has this token index as parent, which is how it later finds
// the full-text descriptor.
TqxBaseBitArrayStorageHandlerDescriptor*
TqxBitArrayTokenIndexDescriptor::AddBitArrayStorageHandler(const TqxClass* aClass) {
    CheckReadOnly();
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

// A size outside the allowed range is pulled to the nearest limit and not refused, so a caller who
// needs the exact value has to read it back.
void TqxBitArrayTokenIndexDescriptor::SetMaxTokenSize(int32_t aValue) {
    CheckReadOnly();
    batidMaxTokenSize = std::clamp(aValue, qxMinTokenSize, qxMaxTokenSize);
}

void TqxBitArrayTokenIndexDescriptor::SetPerFieldIndex(bool aValue) {
    CheckReadOnly();
    batidPerFieldIndex = aValue;
}

void TqxBitArrayTokenIndexDescriptor::SetPerLocationIndex(bool aValue) {
    CheckReadOnly();
    batidPerLocationIndex = aValue;
}

void TqxBitArrayTokenIndexDescriptor::SetSegmentIndex(bool aValue) {
    CheckReadOnly();
    batidSegmentIndex = aValue;
}

// The physical index is found by name alone: full-text index name, "$", token index name. A token
// index "Words" in the full-text index "Body" uses "Body$Words" and, for the reverse index,
// "Body$Words$Reverse". Changing the pattern would cut the link to indices that already exist.
std::u16string TqxBitArrayTokenIndexDescriptor::IndexName() const {
    const TqxFulltextIndexDescriptor* fulltext = FulltextIndex();
    return (fulltext != nullptr ? fulltext->Name() : std::u16string()) + u"$" + Name();
}

std::u16string TqxBitArrayTokenIndexDescriptor::ReverseIndexName() const {
    return IndexName() + u"$Reverse";
}

// Looked up by name on each call and not kept as a pointer, so it cannot go stale when indices are
// removed. It gives nullptr when there is no token indices descriptor to search.
TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::IndexDescriptor() {
    const auto* indices = FindRelated<TqxTokenIndicesDescriptor>();
    return indices != nullptr ? indices->GetDescriptorFromName(IndexName()) : nullptr;
}

TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::ReverseIndexDescriptor() {
    const auto* indices = FindRelated<TqxTokenIndicesDescriptor>();
    return indices != nullptr ? indices->GetDescriptorFromName(ReverseIndexName()) : nullptr;
}

// Does the work of AddIndex and AddReverseIndex. An index of the same kind is removed first, since
// the new one takes the same name; the other kind is not touched.
TqxIndexDescriptor* TqxBitArrayTokenIndexDescriptor::AddTokenIndexOfKind(
    bool aReverse, int32_t aFileNumber, const TqxClass* aKeyClass, const TqxClass* aIndexClass) {
    CheckReadOnly();
    if (aReverse)
        RemoveReverseIndex();
    else
        RemoveIndex();
    auto* fulltext =
        static_cast<TqxFulltextDescriptor*>(GetParentOfType(TqxFulltextDescriptor::StaticClass()));
    // Creates the token indices descriptor if this is the first physical index. The name is formed
    // from the current names of both items, so the token index must already be in its hub.
    TqxTokenIndicesDescriptor* indices = fulltext->ForceIndicesDescriptor();
    const std::u16string name = aReverse ? ReverseIndexName() : IndexName();
    const TqxClass* keyClass =
        aKeyClass != nullptr ? aKeyClass : &TqxBitArrayTokenKeyDescriptor::StaticClass();
    // idNone allows no duplicates, so each token key occurs once in the index. Without a key class
    // the bit-array token key is used.
    TqxIndexDescriptor* index =
        indices->AddIndex(name, aFileNumber, idNone, u"", keyClass, aIndexClass);
    try {
        // The key gets copies of the settings, and later changes to the token index reach it only
        // through AdjustKey. A key of another class is left as it is here, but CheckValid refuses
        // it.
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
        // An index whose key could not be set up completely is taken out again before the error
        // goes on, so none stays behind with half of its settings.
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
    // The temporary string lives until the call has ended, so the view onto it stays valid. The
    // explicit view also selects the removal by name.
    if (auto* indices = FindRelated<TqxTokenIndicesDescriptor>())
        indices->RemoveIndex(std::u16string_view(IndexName()));
}

void TqxBitArrayTokenIndexDescriptor::RemoveReverseIndex() {
    CheckReadOnly();
    if (auto* indices = FindRelated<TqxTokenIndicesDescriptor>())
        indices->RemoveIndex(std::u16string_view(ReverseIndexName()));
}

// Brings the key of an existing physical index into line with the settings made on the token index
// since it was added. A missing index is no error, as both kinds are optional; a key of another
// class is.
void TqxBitArrayTokenIndexDescriptor::AdjustKey(TqxIndexDescriptor* aIndex, bool aReverse) {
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
    // The direction is forced to fit the name under which the index was found, so an index under
    // the reverse name is always given a reverse key.
    if (key->Reverse() != aReverse)
        key->SetReverse(aReverse);
    if (key->Locale() != locale)
        key->SetLocale(locale);
    if (key->Flags() != flags)
        key->SetFlags(flags);
}

// May change the dictionary. It first aligns the keys of the forward and reverse index, then adds
// a storage handler if either index exists without one, and at last checks the handler, which in
// turn makes sure of a BLOB descriptor. Where something has to be added or changed the dictionary
// must be writable.
void TqxBitArrayTokenIndexDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenIndexDescriptor::CheckValid(aForBuild);
    TqxIndexDescriptor* index = IndexDescriptor();
    TqxIndexDescriptor* reverse = ReverseIndexDescriptor();
    AdjustKey(index, false);
    AdjustKey(reverse, true);
    if ((index != nullptr || reverse != nullptr) && !batidBitArrayStorageHandler)
        AddBitArrayStorageHandler();
    if (batidBitArrayStorageHandler)
        batidBitArrayStorageHandler->CheckValid(aForBuild);
}

// The physical indices are not compared here: they belong to the token indices descriptor, which
// TqxFulltextDescriptor compares as a part of its own.
bool TqxBitArrayTokenIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenIndexDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBitArrayTokenIndexDescriptor*>(&aOther);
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
    // Goes through the setter, so a size from a stream is pulled into the allowed range just as
    // one given by a caller.
    SetMaxTokenSize(aReader.ReadInteger());
    batidPerFieldIndex = aReader.ReadBoolean();
    batidPerLocationIndex = aReader.ReadBoolean();
    batidSegmentIndex = aReader.ReadBoolean();
}

// ---- TqxMainIndexTokenIndexDescriptor ------------------------------------------------------

TqxMainIndexTokenIndexDescriptor::TqxMainIndexTokenIndexDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenIndexDescriptor(aParent) {
    // A notification makes sense only where main indices exist to change. The flag tells the
    // destructor whether there is one to remove.
    if (FindRelated<TqxMainIndicesDescriptor>() != nullptr) {
        diAddIndexChangeNotify();
        mitidNotifyRegistered = true;
    }
}

TqxMainIndexTokenIndexDescriptor::~TqxMainIndexTokenIndexDescriptor() {
    try {
        if (mitidNotifyRegistered)
            diRemoveIndexChangeNotify();
    } catch (...) {
        // A destructor never raises; the list goes with its indices.
    }
}

// Turns a number into its index and checks the index on the way. A negative number means that none
// is chosen: it gives nullptr, or raises if aRequired is set. A number past the end raises in
// either case.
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
    // The index must have the token key class. CheckValid relies on this test when it casts the
    // key without one of its own.
    if (dynamic_cast<TqxMainIndexTokenKeyDescriptor*>(index->KeyDescriptor()) == nullptr)
        throw EqxMainIndexTokenIndexDescriptorException(
            qxeInvalidDescriptor, u"Index must use a TqxMainIndexTokenIndexKeyDescriptor");
    return index;
}

// A negative number is accepted and clears the choice. Any other must name an existing main index
// with a token key, otherwise the old number stays.
void TqxMainIndexTokenIndexDescriptor::SetMainIndexNumber(int32_t aNumber) {
    CheckReadOnly();
    CheckMainIndex(aNumber, false);
    mitidMainIndexNumber = aNumber;
}

// Checks again on each call, so a main index that has lost its token key raises here. nullptr is
// returned only while no index is chosen.
TqxIndexDescriptor* TqxMainIndexTokenIndexDescriptor::MainIndex() {
    return CheckMainIndex(mitidMainIndexNumber, false);
}

void TqxMainIndexTokenIndexDescriptor::SetIgnoreCase(bool aValue) {
    CheckReadOnly();
    mitidIgnoreCase = aValue;
}

// Refuses to let the index in use be removed and otherwise follows its number, as a full-text
// index does with its location index. With no number set there is nothing to guard.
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
    mitidMainIndexNumber = qxFollowNumber(n, aOld, aNew);
}

void TqxMainIndexTokenIndexDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenIndexDescriptor::CheckValid(aForBuild);
    // Without main indices nothing could be looked up, so the check ends here. Where they exist an
    // index is required, and a number still at -1 raises.
    if (FindRelated<TqxMainIndicesDescriptor>() == nullptr)
        return;
    TqxIndexDescriptor* index = CheckMainIndex(mitidMainIndexNumber, true);
    auto* key = static_cast<TqxMainIndexTokenKeyDescriptor*>(index->KeyDescriptor());
    uint32_t locale;
    uint32_t flags;
    usedLocaleOf(*this, locale, flags);
    // Ignoring case is added on top of the locale's own flags, so it can switch the behaviour on,
    // but a false value does not switch it off where the locale already asks for it.
    if (mitidIgnoreCase)
        flags |= qxNORM_IGNORECASE;
    // Sets only what differs, as AdjustKey does, so a read-only dictionary whose key is already in
    // line passes without reaching a setter.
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
    // The setter looks the index up, so the main indices have to be loaded, token key included,
    // before the full-text descriptor. A negative number passes, as it means no index.
    SetMainIndexNumber(aReader.ReadInteger());
    mitidIgnoreCase = aReader.ReadBoolean();
}

// ---- Token keys ---------------------------------------------------------------------------

void TqxBitArrayTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
    CheckReadOnly();
    batkdMaxTokenSize = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetPerFieldIndex(bool aValue) {
    CheckReadOnly();
    batkdPerFieldIndex = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetReverse(bool aValue) {
    CheckReadOnly();
    batkdReverse = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetLocale(uint32_t aValue) {
    CheckReadOnly();
    batkdLocale = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetFlags(uint32_t aValue) {
    CheckReadOnly();
    batkdFlags = aValue;
}

// A key without a per-field part is 2 shorter: with a token size of 30 the length is 66 with it
// and 64 without.
int32_t TqxBitArrayTokenKeyDescriptor::KeyLength() {
    return tokenKeyLength(batkdMaxTokenSize, batkdPerFieldIndex ? 0 : 2);
}

bool TqxBitArrayTokenKeyDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseKeyDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBitArrayTokenKeyDescriptor*>(&aOther);
    return other != nullptr && batkdMaxTokenSize == other->batkdMaxTokenSize &&
           batkdPerFieldIndex == other->batkdPerFieldIndex && batkdReverse == other->batkdReverse &&
           batkdLocale == other->batkdLocale && batkdFlags == other->batkdFlags;
}

// The locale and the flags are unsigned and are written as signed numbers with the same bits. The
// sequence size, per field, reverse, locale, flags is the one LoadFromReader expects.
void TqxBitArrayTokenKeyDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(batkdMaxTokenSize);
    aWriter.WriteBoolean(batkdPerFieldIndex);
    aWriter.WriteBoolean(batkdReverse);
    aWriter.WriteInteger(int32_t(batkdLocale));
    aWriter.WriteInteger(int32_t(batkdFlags));
}

void TqxBitArrayTokenKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    // Keys are loaded with the index that holds them and may be reached without going through a
    // full-text loader, so they translate read errors themselves.
    readGuarded([&] {
        TqxBaseKeyDescriptor::LoadFromReader(aReader);
        readVersion1(aReader);
        batkdMaxTokenSize = aReader.ReadInteger();
        batkdPerFieldIndex = aReader.ReadBoolean();
        batkdReverse = aReader.ReadBoolean();
        batkdLocale = uint32_t(aReader.ReadInteger());
        batkdFlags = uint32_t(aReader.ReadInteger());
    });
}

void TqxMainIndexTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
    CheckReadOnly();
    mitkdMaxTokenSize = aValue;
}

void TqxMainIndexTokenKeyDescriptor::SetIncludeLocation(bool aValue) {
    CheckReadOnly();
    mitkdIncludeLocation = aValue;
}

void TqxMainIndexTokenKeyDescriptor::SetLocale(uint32_t aValue) {
    CheckReadOnly();
    mitkdLocale = aValue;
}

void TqxMainIndexTokenKeyDescriptor::SetFlags(uint32_t aValue) {
    CheckReadOnly();
    mitkdFlags = aValue;
}

// A key without the location is 4 shorter: with a token size of 30 the length is 66 with the
// location and 62 without.
int32_t TqxMainIndexTokenKeyDescriptor::KeyLength() {
    return tokenKeyLength(mitkdMaxTokenSize, mitkdIncludeLocation ? 0 : 4);
}

bool TqxMainIndexTokenKeyDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseKeyDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxMainIndexTokenKeyDescriptor*>(&aOther);
    return other != nullptr && mitkdMaxTokenSize == other->mitkdMaxTokenSize &&
           mitkdIncludeLocation == other->mitkdIncludeLocation &&
           mitkdLocale == other->mitkdLocale && mitkdFlags == other->mitkdFlags;
}

void TqxMainIndexTokenKeyDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                  int32_t aClientVersion) const {
    // Version 2 is used only if the key includes the location. A key without it is still written
    // as version 1, which clients from before qxVersionTokenLocation can read. For such a client a
    // key with the location is refused before the first byte is written.
    const int32_t version = mitkdIncludeLocation ? 2 : 1;
    if (version == 2 && aClientVersion < qxVersionTokenLocation)
        throw EqxMainIndexTokenKeyDescriptorException(qxeIncompatibleVersion);
    TqxBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(version);
    aWriter.WriteInteger(mitkdMaxTokenSize);
    aWriter.WriteInteger(int32_t(mitkdLocale));
    aWriter.WriteInteger(int32_t(mitkdFlags));
    if (version == 2)
        aWriter.WriteBoolean(mitkdIncludeLocation);
}

void TqxMainIndexTokenKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    readGuarded([&] {
        TqxBaseKeyDescriptor::LoadFromReader(aReader);
        const int32_t version = aReader.ReadInteger();
        if (version != 1 && version != 2)
            qxRaiseIncompatibleStream();
        mitkdMaxTokenSize = aReader.ReadInteger();
        mitkdLocale = uint32_t(aReader.ReadInteger());
        mitkdFlags = uint32_t(aReader.ReadInteger());
        // The flag is in the stream only from version 2 on. For version 1 the && stops before the
        // read, so nothing is taken that belongs to the next item, and the key is without a
        // location.
        mitkdIncludeLocation = version == 2 && aReader.ReadBoolean();
    });
}

// ---- Bit-array storage handlers -------------------------------------------------------------

void TqxBaseBitArrayStorageHandlerDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                           int32_t aClientVersion) const {
    // Neither this level nor the simple handler has data to store, but both write their version
    // numbers, so data can be added later under a new number.
    TqxBaseFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseBitArrayStorageHandlerDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

// The simple handler needs a BLOB descriptor on the full-text descriptor and adds the default one
// if there is none, which requires a writable dictionary. The full-text descriptor checks its BLOB
// part after its indices, so one added here is still checked in the same run.
void TqxSimpleBitArrayStorageHandlerDescriptor::CheckValid(bool aForBuild) {
    TqxBaseBitArrayStorageHandlerDescriptor::CheckValid(aForBuild);
    if (auto* fulltext = FindParent<TqxFulltextDescriptor>())
        if (fulltext->BlobDescriptor() == nullptr)
            fulltext->AddBlobDescriptor();
}

void TqxSimpleBitArrayStorageHandlerDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseBitArrayStorageHandlerDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxSimpleBitArrayStorageHandlerDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseBitArrayStorageHandlerDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

// ---- Registration ------------------------------------------------------------------------

namespace {

// Guards gRegistered and the whole run of registrations, so a second thread waits until all
// classes are in place instead of finding half of them.
std::mutex gRegistrationLock;
bool gRegistered = false;

// One table serves both registration and removal, so the two cannot drift apart. A new concrete
// class has to be added here before a stream can name it. The array is static, so the returned
// pointer stays valid.
const TqxClass* const* registeredClasses(size_t& aCount) {
    static const TqxClass* const classes[] = {
        &TqxFulltextDescriptor::StaticClass(),
        &TqxTokenIndicesDescriptor::StaticClass(),
        &TqxFulltextIndexDescriptor::StaticClass(),
        &TqxTokenExtractorHubDescriptor::StaticClass(),
        &TqxFieldTokenExtractorDescriptor::StaticClass(),
        &TqxTokenFilterHubDescriptor::StaticClass(),
        &TqxWideCharSeparatorTokenFilterDescriptor::StaticClass(),
        &TqxCategorySeparatorTokenFilterDescriptor::StaticClass(),
        &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass(),
        &TqxUppercaseLocaleMappingTokenFilterDescriptor::StaticClass(),
        &TqxCustomLocaleMappingTokenFilterDescriptor::StaticClass(),
        &TqxPreComposeFoldStringTokenFilterDescriptor::StaticClass(),
        &TqxDecomposeFoldStringTokenFilterDescriptor::StaticClass(),
        &TqxCustomFoldStringTokenFilterDescriptor::StaticClass(),
        &TqxTokenIndexHubDescriptor::StaticClass(),
        &TqxBitArrayTokenKeyDescriptor::StaticClass(),
        &TqxMainIndexTokenKeyDescriptor::StaticClass(),
        &TqxSimpleBitArrayStorageHandlerDescriptor::StaticClass(),
        &TqxBitArrayTokenIndexDescriptor::StaticClass(),
        &TqxMainIndexTokenIndexDescriptor::StaticClass(),
    };
    aCount = std::size(classes);
    return classes;
}

} // namespace

void qxRegisterFulltextDescriptorClasses() {
    // Repeated calls do nothing, and calls are not counted: one unregistration undoes any number
    // of registrations.
    std::lock_guard<std::mutex> lock(gRegistrationLock);
    if (gRegistered)
        return;
    size_t count;
    const TqxClass* const* classes = registeredClasses(count);
    for (size_t i = 0; i < count; ++i)
        TqxRegisterableClasses::Register(*classes[i]);
    // Set last, after each class has been registered, so the flag never claims more than has been
    // done.
    gRegistered = true;
}

void qxUnregisterFulltextDescriptorClasses() {
    std::lock_guard<std::mutex> lock(gRegistrationLock);
    if (!gRegistered)
        return;
    // The classes of other families leave them; the five own registries are
    // freed as their last classes go.
    size_t count;
    const TqxClass* const* classes = registeredClasses(count);
    // Removes the classes in the reverse of the order in which they were registered. The index is
    // unsigned, so it is tested before it is decreased: with 20 classes the body sees 19 down to 0
    // and the loop ends without using a wrapped value.
    for (size_t i = count; i-- > 0;)
        TqxRegisterableClasses::Unregister(*classes[i]);
    // Lets a later call register the classes again.
    gRegistered = false;
}

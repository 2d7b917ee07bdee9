/*
 * Stores a hub's members in order and does the work TqxTokenHub hands over for validation,
 * equality, saving and nesting depth. A member's number mirrors its position, so appending and
 * removing keep the two in step. The list takes whatever it is given: the hub checks name, class
 * and depth before it appends. On loading, the depth of a hub is checked before its members are
 * read, which bounds the recursion a stream can cause.
 */
#include "engine/sd/text/qxsdTokenHub.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

using namespace qx_fulltext;

TqxTokenHubList::~TqxTokenHubList() {
    Clear();
}

TqxNumberedFulltextIndexDictionaryItem* TqxTokenHubList::Member(int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= Count())
        throw EListError(qxSListIndexError, aPosition);
    return entries_[size_t(aPosition)].member.get();
}

const std::u16string& TqxTokenHubList::Name(int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= Count())
        throw EListError(qxSListIndexError, aPosition);
    return entries_[size_t(aPosition)].name;
}

int32_t TqxTokenHubList::IndexOfName(std::u16string_view aName) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (qxSameNameIC(entries_[size_t(i)].name, aName))
            return i;
    return -1;
}

int32_t TqxTokenHubList::IndexOf(const TqxNumberedFulltextIndexDictionaryItem* aMember) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (entries_[size_t(i)].member.get() == aMember)
            return i;
    return -1;
}

void TqxTokenHubList::Append(std::u16string_view aName,
                             std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> aMember) {
    // The count before the insertion is the new position: the third member gets 2.
    aMember->nfidiNumber = Count();
    entries_.push_back({std::u16string(aName), std::move(aMember)});
}

void TqxTokenHubList::Remove(int32_t aPosition) {
    if (aPosition < 0 || aPosition >= Count())
        return;
    // The member is taken out and its entry erased before it is freed, so its destructor no longer
    // finds it in the list.
    std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> gone =
        std::move(entries_[size_t(aPosition)].member);
    entries_.erase(entries_.begin() + aPosition);
    gone.reset();
    // With members 0 to 3, removing 1 renumbers the old 2 and 3 to 1 and 2.
    for (int32_t i = aPosition; i < Count(); ++i)
        entries_[size_t(i)].member->nfidiNumber = i;
}

void TqxTokenHubList::Clear() {
    // Popped one by one because vector::clear does not promise an order of destruction.
    while (!entries_.empty())
        entries_.pop_back();
}

void TqxBaseTokenSourceDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseTokenSourceDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

namespace {

// How many hubs stand above an item.
int32_t hubDepth(const TqxDictionaryItem& aItem) {
    return aItem.CountOwnersOfType<IqxTokenHub>();
}

} // namespace

// Searches the whole subtree, as a newly created member can bring hubs of its own.
bool qxHoldsTokenHubTooDeep(const TqxDictionaryItem& aItem) {
    if (dynamic_cast<const IqxTokenHub*>(&aItem) != nullptr &&
        hubDepth(aItem) >= qxMaxTokenHubDepth)
        return true;
    for (size_t i = 0; i < aItem.ChildCount(); ++i)
        if (qxHoldsTokenHubTooDeep(*aItem.Child(i)))
            return true;
    return false;
}

void qxCheckTokenHubDepth(const TqxDictionaryItem& aHub) {
    // The outermost hub has depth 0, so exactly qxMaxTokenHubDepth hubs fit inside one another and
    // the next is refused.
    if (hubDepth(aHub) >= qxMaxTokenHubDepth)
        qxRaiseIncompatibleStream();
}

void qxCheckTokenHubMembers(TqxTokenHubList& aList, bool aForBuild) {
    for (int32_t i = 0; i < aList.Count(); ++i) {
        checkItemName(aList.Name(i));
        aList.Member(i)->CheckValid(aForBuild);
    }
}

bool qxSameTokenHubMembers(const TqxTokenHubList& aA, const TqxTokenHubList& aB) {
    if (aA.Count() != aB.Count())
        return false;
    // The same members in another order are not equal.
    for (int32_t i = 0; i < aA.Count(); ++i)
        if (!aA.Member(i)->IsEqual(*aB.Member(i)))
            return false;
    return true;
}

void qxWriteTokenHubMembers(TqxWriter& aWriter, int32_t aClientVersion,
                            const TqxTokenHubList& aList) {
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    for (int32_t i = 0; i < aList.Count(); ++i) {
        // Name and class come before the body because the reader has to create the member before
        // it can load it.
        aWriter.WriteString(aList.Name(i));
        aWriter.WriteString(aList.Member(i)->ClassName());
        aList.Member(i)->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteListEnd();
}

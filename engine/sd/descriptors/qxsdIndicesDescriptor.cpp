/*
 * Keeps a table's indices in an ordered list where an index's number is its position, and writes,
 * reads, validates and compares that list. Additions go through CheckNewIndex and CreateIndex;
 * insertions, moves and removals reorder the vector, renumber from the lowest changed position and
 * announce the change through IndexNumberChanged. A registered item may throw in the call before a
 * change, which stops it; the call afterwards lets the item take the new number. The main list
 * overrides IndexNumberChanged so that its default index follows the same announcements. Loading
 * rebuilds the list without announcing anything.
 */
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"

#include <algorithm>

#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"

// ---- TqxBaseIndicesDescriptor -----------------------------------------------------------

TqxBaseIndicesDescriptor::TqxBaseIndicesDescriptor(TqxPersistent* aParent,
                                                   std::string_view aHeaderSection)
    : TqxDictionaryItem(aParent), bidHeaderSection(aHeaderSection) {}

// The indices are destroyed in the body, while the other members of this object still exist.
TqxBaseIndicesDescriptor::~TqxBaseIndicesDescriptor() {
    // Destroying the list tells nobody: the items that follow it go with the
    // table.
    IndexDescriptor.clear();
}

// Changes the engine name of the list alone; the engine names of its indices stay as they are.
void TqxBaseIndicesDescriptor::SetIndicesEngine(std::u16string_view aName) {
    CheckReadOnly();
    bidIndicesEngine = aName;
}

// Used when an index is created without a key class. A composite key starts without fields, and
// CheckValid refuses it until one is added.
const TqxBaseKeyDescriptor::ClassRefType& TqxBaseIndicesDescriptor::KeyDescriptorClass() const {
    return TqxCompKeyDescriptor::StaticClass();
}

const TqxIndexDescriptor::ClassRefType& TqxBaseIndicesDescriptor::IndexDescriptorClass() const {
    return TqxIndexDescriptor::StaticClass();
}

void TqxBaseIndicesDescriptor::OutOfBounds(int32_t aPosition) const {
    throw EqxBaseIndicesDescriptorException(qxeInvalidDescriptorNumber, "Index out of bounds: %d",
                                            aPosition);
}

// Callers pass the lowest position they touched, since the indices ahead of it have not moved.
void TqxBaseIndicesDescriptor::Renumber(int32_t aFrom) {
    for (int32_t i = aFrom; i < IndexCount(); ++i)
        IndexDescriptor[size_t(i)]->idNumber = i;
}

// Appends without looking for a duplicate name or a bad file number and without announcing the
// index. AddIndex does both around this call; LoadIndexEntry does neither, so what it reads waits
// for CheckValid.
TqxIndexDescriptor* TqxBaseIndicesDescriptor::CreateIndex(const TqxClass* aIndexClass,
                                                          std::u16string_view aName,
                                                          int32_t aFileNumber,
                                                          const TqxClass* aKeyClass) {
    const TqxIndexDescriptor::ClassRefType* cls = &IndexDescriptorClass();
    if (aIndexClass != nullptr) {
        // The cast gives null for a class outside the index family, so the null test must come
        // first in the condition below.
        cls = dynamic_cast<const TqxIndexDescriptor::ClassRefType*>(aIndexClass);
        if (cls == nullptr || !cls->InheritsFrom(TqxIndexDescriptor::StaticClass()) ||
            cls->IsAbstract())
            qxRaiseClassNotSupported(u"IndexDescriptor", aIndexClass->ClassName());
    }
    const TqxClass* keyClass = aKeyClass != nullptr ? aKeyClass : &KeyDescriptorClass();
    // If the constructor throws, for instance on a bad name, nothing has been appended yet.
    IndexDescriptor.push_back(cls->Create(this, aName, aFileNumber, keyClass));
    TqxIndexDescriptor* index = IndexDescriptor.back().get();
    index->idNumber = IndexCount() - 1;
    return index;
}

void TqxBaseIndicesDescriptor::CheckNewIndex(std::u16string_view aName, int32_t aFileNumber) const {
    // A result of 0 means the name is acceptable; anything else is the error code to raise.
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidIndexName, false, true))
        throw EqxBaseIndicesDescriptorException(code);
    if (GetIndexFromName(aName) >= 0)
        throw EqxBaseIndicesDescriptorException(qxeIndexAlreadyExists, "Duplicated index name: %s",
                                                aName);
    auto* self = const_cast<TqxBaseIndicesDescriptor*>(this);
    // Without a related files descriptor the file number is accepted as it is. With two files the
    // valid numbers are 0 and 1, so 2 raises.
    if (const TqxFilesDescriptor* files = self->FindRelated<TqxFilesDescriptor>())
        if (aFileNumber < 0 || aFileNumber >= files->FileCount())
            throw EqxBaseIndicesDescriptorException(qxeInvalidDescriptorNumber,
                                                    "Invalid file number: %d", aFileNumber);
}

TqxIndexDescriptor* TqxBaseIndicesDescriptor::AddIndex(std::u16string_view aName,
                                                       int32_t aFileNumber, TqxIndexDups aDups,
                                                       std::u16string_view aDesc,
                                                       const TqxClass* aKeyClass,
                                                       const TqxClass* aIndexClass) {
    CheckReadOnly();
    CheckNewIndex(aName, aFileNumber);
    TqxIndexDescriptor* index = CreateIndex(aIndexClass, aName, aFileNumber, aKeyClass);
    // The rule and the description are not constructor arguments; they are set before the
    // announcement so that registered items meet a complete index.
    index->idDups = aDups;
    index->idDesc = aDesc;
    IndexNumberChanged(false, -1, index->idNumber);
    return index;
}

TqxIndexDescriptor* TqxBaseIndicesDescriptor::AddIndex(std::u16string_view aName,
                                                       int32_t aFileNumber, bool aDups,
                                                       std::u16string_view aDesc,
                                                       const TqxClass* aKeyClass,
                                                       const TqxClass* aIndexClass) {
    return AddIndex(aName, aFileNumber, aDups ? idAll : idNone, aDesc, aKeyClass, aIndexClass);
}

// The source's index and key classes are used so that the copy can read a stream the source has
// written. The arguments cover name, file, rule and description; Assign brings over the rest, such
// as the engine and the key's fields.
TqxIndexDescriptor* TqxBaseIndicesDescriptor::AddIndex(const TqxIndexDescriptor& aSource) {
    TqxIndexDescriptor* index =
        AddIndex(aSource.Name(), aSource.FileNumber(), aSource.Dups(), aSource.Description(),
                 &aSource.KeyDescriptor()->ClassType(), &aSource.ClassType());
    try {
        // Assign writes the source and reads it back under the assign depth,
        // so the copy keeps its own identity and the source is not touched.
        index->Assign(aSource);
    } catch (...) {
        // The copy was already announced as added, so it goes out through RemoveIndex, which
        // announces the removal too.
        RemoveIndex(index->Number());
        throw;
    }
    return index;
}

// Appends through AddIndex, then rotates the new index into place; aPosition may equal
// IndexCount(). Registered items hear one call before the change, then AddIndex's call with the
// last position and, unless that is the final one, another with aPosition. Inserting at 0 into
// three indices gives before -1 to 0, after -1 to 3, after -1 to 0.
TqxIndexDescriptor* TqxBaseIndicesDescriptor::InsertIndexAt(
    int32_t aPosition, std::u16string_view aName, int32_t aFileNumber, TqxIndexDups aDups,
    std::u16string_view aDesc, const TqxClass* aKeyClass, const TqxClass* aIndexClass) {
    CheckReadOnly();
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidIndexName, false, true))
        throw EqxBaseIndicesDescriptorException(code);
    if (aPosition < 0 || aPosition > IndexCount())
        OutOfBounds(aPosition);
    IndexNumberChanged(true, -1, aPosition);
    TqxIndexDescriptor* index = AddIndex(aName, aFileNumber, aDups, aDesc, aKeyClass, aIndexClass);
    const int32_t last = IndexCount() - 1;
    if (aPosition < last) {
        // Brings the last element to aPosition and shifts the others up by one: A, B, C, N with
        // aPosition 1 becomes A, N, B, C.
        std::rotate(IndexDescriptor.begin() + aPosition, IndexDescriptor.begin() + last,
                    IndexDescriptor.end());
        Renumber(aPosition);
        IndexNumberChanged(false, -1, aPosition);
    }
    return index;
}

TqxIndexDescriptor*
TqxBaseIndicesDescriptor::InsertIndexAt(int32_t aPosition, std::u16string_view aName,
                                        int32_t aFileNumber, bool aDups, std::u16string_view aDesc,
                                        const TqxClass* aKeyClass, const TqxClass* aIndexClass) {
    return InsertIndexAt(aPosition, aName, aFileNumber, aDups ? idAll : idNone, aDesc, aKeyClass,
                         aIndexClass);
}

// aTo is the position the index has after the move, so IndexCount() is refused here, unlike in
// InsertIndexAt.
void TqxBaseIndicesDescriptor::MoveIndex(int32_t aFrom, int32_t aTo) {
    CheckReadOnly();
    if (aFrom < 0 || aFrom >= IndexCount())
        OutOfBounds(aFrom);
    if (aTo < 0 || aTo >= IndexCount())
        OutOfBounds(aTo);
    if (aFrom == aTo)
        return;
    IndexNumberChanged(true, aFrom, aTo);
    std::unique_ptr<TqxIndexDescriptor> moving = std::move(IndexDescriptor[size_t(aFrom)]);
    IndexDescriptor.erase(IndexDescriptor.begin() + aFrom);
    // aTo needs no correction for the erased element: moving 0 to 2 in A, B, C leaves B, C, and
    // inserting at 2 gives B, C, A.
    IndexDescriptor.insert(IndexDescriptor.begin() + aTo, std::move(moving));
    Renumber(std::min(aFrom, aTo));
    IndexNumberChanged(false, aFrom, aTo);
}

void TqxBaseIndicesDescriptor::RemoveIndex(int32_t aPosition) {
    CheckReadOnly();
    if (aPosition < 0 || aPosition >= IndexCount())
        return;
    // A registered item that still needs the index refuses here.
    IndexNumberChanged(true, aPosition, -1);
    // The index leaves the vector before it is destroyed, and it is gone before the call after the
    // change, so registered items then find just the remaining indices.
    std::unique_ptr<TqxIndexDescriptor> gone = std::move(IndexDescriptor[size_t(aPosition)]);
    IndexDescriptor.erase(IndexDescriptor.begin() + aPosition);
    gone.reset();
    Renumber(aPosition);
    IndexNumberChanged(false, aPosition, -1);
}

void TqxBaseIndicesDescriptor::RemoveIndex(std::u16string_view aName) {
    const int32_t position = GetIndexFromName(aName);
    if (position >= 0)
        RemoveIndex(position);
}

void TqxBaseIndicesDescriptor::Clear(bool aNotify) {
    CheckReadOnly();
    // Taken up front because the second round of calls runs when IndexCount() is already 0. The
    // first round finishes before anything is destroyed, so a refusal keeps the whole list.
    const int32_t count = IndexCount();
    if (aNotify)
        for (int32_t i = count - 1; i >= 0; --i)
            IndexNumberChanged(true, i, -1);
    IndexDescriptor.clear();
    bidIndicesEngine = qxDefaultIndexEngine;
    if (aNotify)
        for (int32_t i = count - 1; i >= 0; --i)
            IndexNumberChanged(false, i, -1);
}

// CheckNewIndex and RemoveIndex by name share this search, so names that differ only in case count
// as the same index.
int32_t TqxBaseIndicesDescriptor::GetIndexFromName(std::u16string_view aIndexName) const {
    for (int32_t i = 0; i < IndexCount(); ++i)
        if (qxSameNameIC(IndexDescriptor[size_t(i)]->idName, aIndexName))
            return i;
    return -1;
}

TqxIndexDescriptor*
TqxBaseIndicesDescriptor::GetDescriptorFromName(std::u16string_view aIndexName) const {
    const int32_t position = GetIndexFromName(aIndexName);
    return position >= 0 ? IndexDescriptor[size_t(position)].get() : nullptr;
}

// A throw from an item ends the round, and the items after it are not told. Before a change it
// also stops the caller, which has not altered the list yet.
void TqxBaseIndicesDescriptor::IndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    if (!bidIndexChangeNotifies)
        return;
    // An item may leave the list while it hears of the change.
    const std::vector<TqxDictionaryItem*> items = *bidIndexChangeNotifies;
    for (TqxDictionaryItem* item : items)
        item->diIndexNumberChanged(aBefore, aOld, aNew);
}

// The vector exists only while something is registered. An item added twice is told twice and
// needs two removals.
void TqxBaseIndicesDescriptor::bidAddIndexChangeNotify(TqxDictionaryItem* aItem) {
    if (!bidIndexChangeNotifies)
        bidIndexChangeNotifies = std::make_unique<std::vector<TqxDictionaryItem*>>();
    bidIndexChangeNotifies->push_back(aItem);
}

void TqxBaseIndicesDescriptor::bidRemoveIndexChangeNotify(TqxDictionaryItem* aItem) {
    if (!bidIndexChangeNotifies)
        return;
    auto& items = *bidIndexChangeNotifies;
    const auto pos = std::find(items.begin(), items.end(), aItem);
    if (pos != items.end())
        items.erase(pos);
    // Back to null, which IndexNumberChanged takes as nobody to tell.
    if (items.empty())
        bidIndexChangeNotifies.reset();
}

void TqxBaseIndicesDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // Tested ahead of the first write, so a refused client version leaves nothing in the stream.
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxBaseIndicesDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteString(bidIndicesEngine);
    aWriter.WriteInteger(IndexCount());
    for (const auto& index : IndexDescriptor) {
        // Both class names, the name and the file number precede the index's own stream because
        // LoadIndexEntry needs them to create the object that reads it.
        aWriter.WriteString(index->ClassName());
        aWriter.WriteString(index->KeyDescriptor()->ClassName());
        aWriter.WriteString(index->Name());
        aWriter.WriteInteger(index->FileNumber());
        index->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxBaseIndicesDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    bidIndicesEngine = aReader.ReadString();
    // No table has more indices than the limit that validation enforces.
    const int32_t count = aReader.ReadInteger();
    // A bad count is refused before the present indices are dropped. Zero passes here, though
    // CheckValid refuses an empty list.
    if (count < 0 || count > qxMaxIndexCount)
        qxRaiseIncompatibleStream();
    IndexDescriptor.clear();
    for (int32_t i = 0; i < count; ++i)
        LoadIndexEntry(aReader);
}

TqxIndexDescriptor* TqxBaseIndicesDescriptor::LoadIndexEntry(TqxReader& aReader) {
    const std::u16string indexClassName = aReader.ReadString();
    // The class name comes from the stream, so an unknown or abstract class is refused here,
    // before anything is created, and the error carries the name that was read.
    const auto* indexClass = FindDescriptorClass<TqxIndexDescriptor>(indexClassName);
    if (indexClass == nullptr || indexClass->IsAbstract())
        qxRaiseClassNotSupported(u"IndexDescriptor", indexClassName);
    const std::u16string keyClassName = aReader.ReadString();
    const auto* keyClass = FindDescriptorClass<TqxBaseKeyDescriptor>(keyClassName);
    if (keyClass == nullptr || keyClass->IsAbstract())
        qxRaiseClassNotSupported(u"KeyDescriptor", keyClassName);
    const std::u16string name = aReader.ReadString();
    const int32_t fileNumber = aReader.ReadInteger();
    TqxIndexDescriptor* index = CreateIndex(indexClass, name, fileNumber, keyClass);
    index->LoadFromReader(aReader);
    return index;
}

void TqxBaseIndicesDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (IndexDescriptor.empty())
        throw EqxBaseIndicesDescriptorException(
            qxeInvalidIndexDescriptorArray, u"IndicesDescriptor requires a minimum of one index");
    if (IndexCount() > qxMaxIndexCount)
        throw EqxBaseIndicesDescriptorException(qxeTooManyIndexes);
    // Compares each pair once, at most 256 * 255 / 2 = 32640 comparisons, and names the later
    // index of the pair in the error. Duplicates that came in by loading are found here.
    for (int32_t i = 0; i < IndexCount(); ++i)
        for (int32_t j = 0; j < i; ++j)
            if (qxSameNameIC(IndexDescriptor[size_t(i)]->idName,
                             IndexDescriptor[size_t(j)]->idName))
                throw EqxBaseIndicesDescriptorException(qxeNameNotUnique,
                                                        "Duplicated index name: %s",
                                                        IndexDescriptor[size_t(i)]->idName);
    for (int32_t i = 0; i < IndexCount(); ++i) {
        IndexDescriptor[size_t(i)]->idNumber = i;
        IndexDescriptor[size_t(i)]->CheckValid(aForBuild);
    }
}

// Order counts, as indices are compared position by position. The header section takes no part.
bool TqxBaseIndicesDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseIndicesDescriptor*>(&aOther);
    // Equal counts are a precondition of the loop below, which uses this list's positions on the
    // other list.
    if (other == nullptr || IndexCount() != other->IndexCount() ||
        !qxSameNameIC(bidIndicesEngine, other->bidIndicesEngine))
        return false;
    for (size_t i = 0; i < IndexDescriptor.size(); ++i)
        if (!IndexDescriptor[i]->IsEqual(*other->IndexDescriptor[i]))
            return false;
    return true;
}

// ---- TqxMainIndicesDescriptor ------------------------------------------------------------

TqxMainIndicesDescriptor::TqxMainIndicesDescriptor(TqxPersistent* aParent,
                                                   std::string_view aHeaderSection)
    : TqxBaseIndicesDescriptor(aParent, aHeaderSection) {}

void TqxMainIndicesDescriptor::SetDefaultIndex(int32_t aValue) {
    CheckReadOnly();
    // An empty list has nothing to point at, so whatever value is passed, -1 is stored and nothing
    // is raised.
    if (IndexCount() == 0) {
        midDefaultIndex = -1;
        return;
    }
    if (aValue > IndexCount() - 1)
        throw EqxMainIndicesDescriptorException(qxeInvalidDescriptorNumber,
                                                "Invalid default index number: %d", aValue);
    midDefaultIndex = aValue < 0 ? 0 : aValue;
}

void TqxMainIndicesDescriptor::Clear(bool aNotify) {
    TqxBaseIndicesDescriptor::Clear(aNotify);
    // Set after the base call, whose announcements may still move the default index; without
    // aNotify there are none, and this line alone resets it.
    midDefaultIndex = -1;
}

void TqxMainIndicesDescriptor::IndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    // Registered items go first, so one that refuses before a change leaves the default index
    // alone as well.
    TqxBaseIndicesDescriptor::IndexNumberChanged(aBefore, aOld, aNew);
    if (aBefore)
        return;
    // With default 1 in A, B, C: removing 0 gives 0, moving 2 to 0 gives 2, moving 0 to 2 gives 0.
    // An addition has old -1, which equals the default of an empty list, so the first index added
    // becomes the default.
    int32_t& d = midDefaultIndex;
    if (aOld == d)
        d = aNew;
    else if (aOld >= 0 && aOld < d && (aNew < 0 || aNew >= d))
        --d;
    else if ((aOld < 0 || aOld > d) && aNew >= 0 && aNew <= d)
        ++d;
    // Reached with -1 when the default index itself was removed and others remain; the first index
    // takes over.
    if (IndexCount() > 0 && d < 0)
        d = 0;
}

void TqxMainIndicesDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseIndicesDescriptor::SaveToWriter(aWriter, aClientVersion);
    // Version of the main list's own part, separate from the 1 in the base body; LoadFromReader
    // accepts no other value.
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(midDefaultIndex);
}

void TqxMainIndicesDescriptor::LoadFromReader(TqxReader& aReader) {
    midDefaultIndex = -1;
    TqxBaseIndicesDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // Must come after the indices are loaded, because the number is tested against their count:
    // one past the end raises, a negative one becomes 0.
    SetDefaultIndex(aReader.ReadInteger());
}

void TqxMainIndicesDescriptor::CheckValid(bool aForBuild) {
    TqxBaseIndicesDescriptor::CheckValid(aForBuild);
    if (IndexCount() == 0)
        return;
    // Validation can change the object here: a negative default becomes 0, while one past the end
    // raises.
    if (midDefaultIndex < 0)
        midDefaultIndex = 0;
    else if (midDefaultIndex > IndexCount() - 1)
        throw EqxMainIndicesDescriptorException(
            qxeInvalidDescriptorNumber, "Invalid default index number: %d", midDefaultIndex);
}

bool TqxMainIndicesDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseIndicesDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxMainIndicesDescriptor*>(&aOther);
    return other != nullptr && midDefaultIndex == other->midDefaultIndex;
}

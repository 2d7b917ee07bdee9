/*
 * Keeps the full-text part of a table's dictionary: a named custom descriptor owning a list of
 * full-text indices, plus an optional BLOB descriptor and an optional token indices descriptor of
 * its own. Items below it reach those two through FindRelatedDescriptorOfType, which answers for
 * them ahead of the base class. Loading rebuilds the parts through the same Add methods that
 * callers use, so their read-only, name and class checks apply to streams as well. Two free
 * functions judge which main index can serve as location index, and another finds the descriptor
 * in a table by its fixed name. Class registration, guarded by a lock and a flag, has to come
 * before a stream can name these classes.
 */
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"

#include <iterator>
#include <mutex>

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/text/qxsdTokenExtractors.h"
#include "engine/sd/text/qxsdTokenIndices.h"

using namespace qx_fulltext;

// Accepts a main index whose key is exactly one field of type Word32 or AutoInc and whose
// duplicates setting is not idAll. For example, a unique index on one AutoInc field passes, while
// the same index with a second key field has KeyFieldCount 2 and fails. With 3 indices, numbers -1
// and 3 are refused before Index is called.
bool qxIsValidLocationIndex(TqxDictionaryItem& aItem, int32_t aNumber) {
    const auto* indices = aItem.FindRelated<TqxMainIndicesDescriptor>();
    if (indices == nullptr || aNumber < 0 || aNumber >= indices->IndexCount())
        return false;
    const TqxIndexDescriptor* index = indices->Index(aNumber);
    if (index->Dups() == idAll)
        return false;
    // A key descriptor of another class, or none at all, gives nullptr here and is refused, as the
    // field type can only be read from a composite key.
    const auto* key = dynamic_cast<const TqxCompKeyDescriptor*>(index->KeyDescriptor());
    if (key == nullptr || key->KeyFieldCount() != 1)
        return false;
    const TqxFieldDescriptor* field = key->ckdGetKeyField(0)->Field();
    // The field pointer is tested first because a key field may stand without a field descriptor.
    return field != nullptr && (field->Type() == qxtWord32 || field->Type() == qxtAutoInc);
}

// The table's default index wins when it qualifies, otherwise the lowest qualifying number. If the
// default is 2 but has a string key, and 0 fails while 1 passes, the result is 1. The result is -1
// when nothing qualifies or there is no main indices descriptor.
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

TqxFulltextDescriptor::~TqxFulltextDescriptor() {
    // The indices leave while the descriptor still answers their searches.
    ClearIndices();
    ftdIndicesDescriptor.reset();
    ftdBlobDescriptor.reset();
}

// Empties the list of full-text indices, last one first, and leaves the token indices descriptor
// alone. There is no read-only check, because the destructor and the stream load use it.
void TqxFulltextDescriptor::ClearIndices() {
    while (!ftdFulltextIndices.empty())
        ftdFulltextIndices.pop_back();
}

// The range test comes before the cast to size_t, which would turn a negative position into a huge
// one.
TqxFulltextIndexDescriptor* TqxFulltextDescriptor::FulltextIndex(int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= FulltextIndexCount())
        throw EListError(qxSListIndexError, aPosition);
    return ftdFulltextIndices[size_t(aPosition)].get();
}

int32_t TqxFulltextDescriptor::GetFulltextIndexFromName(std::u16string_view aName) const {
    return qxFindItemName(ftdFulltextIndices, aName, &TqxFulltextIndexDescriptor::Name);
}

// The new index gets this descriptor as its parent and is appended, so existing positions keep
// their numbers. The location index number is handed on without a check here;
// qxIsValidLocationIndex is the test for it.
TqxFulltextIndexDescriptor* TqxFulltextDescriptor::AddFulltextIndex(std::u16string_view aName,
                                                                    const TqxClass* aClass,
                                                                    int32_t aLocationIndexNumber) {
    CheckReadOnly();
    // The default name is put in before the duplicate check, so adding two indices with an empty
    // name raises qxeNameNotUnique on the second.
    const std::u16string_view name = aName.empty() ? kDefaultName : aName;
    if (GetFulltextIndexFromName(name) >= 0)
        throw EqxFulltextDescriptorException(qxeNameNotUnique);
    // The class is settled before the list grows, so a refused class leaves the list as it was.
    const auto& cls = resolveClass<TqxFulltextIndexDescriptor>(
        aClass, TqxFulltextIndexDescriptor::StaticClass(), u"FulltextIndexDescriptor");
    ftdFulltextIndices.push_back(cls.Create(this, name, aLocationIndexNumber));
    // The list holds owning pointers, so the returned address survives later additions and ends
    // when the index is removed or the list cleared.
    return ftdFulltextIndices.back().get();
}

// A position outside the list does nothing, yet a read-only dictionary raises even then, since
// that check comes first.
void TqxFulltextDescriptor::RemoveFulltextIndex(int32_t aPosition) {
    CheckReadOnly();
    if (aPosition >= 0 && aPosition < FulltextIndexCount())
        qxRemoveItem(ftdFulltextIndices, size_t(aPosition));
}

// An index that is not in this list is ignored, without a read-only check. After a hit the loop
// must end, because the removal shifts the later positions and aIndex no longer points to a live
// index.
void TqxFulltextDescriptor::RemoveFulltextIndex(TqxFulltextIndexDescriptor* aIndex) {
    for (int32_t i = 0; i < FulltextIndexCount(); ++i)
        if (ftdFulltextIndices[size_t(i)].get() == aIndex) {
            RemoveFulltextIndex(i);
            return;
        }
}

// An absent name gives a negative position, which the overload by position ignores after its
// read-only check.
void TqxFulltextDescriptor::RemoveFulltextIndex(std::u16string_view aName) {
    RemoveFulltextIndex(GetFulltextIndexFromName(aName));
}

// Replaces the descriptor: the old one is freed before the new class is resolved, so pointers
// taken from it earlier end here. The new one is built with the full-text BLOB header section,
// which keeps it apart from the table's own BLOB section.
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

TqxTokenIndicesDescriptor* TqxFulltextDescriptor::AddIndicesDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    ftdIndicesDescriptor.reset();
    const auto& cls = resolveClass<TqxBaseIndicesDescriptor>(
        aClass, TqxTokenIndicesDescriptor::StaticClass(), u"IndicesDescriptor");
    // The family resolved above is that of all indices descriptors, so a class can belong to it
    // and still not be a token indices class. This narrower test is what makes the static_cast
    // below valid.
    if (!cls.InheritsFrom(TqxTokenIndicesDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"IndicesDescriptor", cls.ClassName());
    std::unique_ptr<TqxBaseIndicesDescriptor> indices =
        cls.Create(this, qxFulltextIndicesHeaderSection);
    // Create returns the base type of the family, so ownership is released and taken up again
    // under the derived type.
    ftdIndicesDescriptor.reset(static_cast<TqxTokenIndicesDescriptor*>(indices.release()));
    return ftdIndicesDescriptor.get();
}

void TqxFulltextDescriptor::RemoveIndicesDescriptor() {
    CheckReadOnly();
    ftdIndicesDescriptor.reset();
}

// The read-only check happens only when a descriptor has to be made; an existing one is returned
// from a frozen dictionary too.
TqxTokenIndicesDescriptor* TqxFulltextDescriptor::ForceIndicesDescriptor() {
    if (!ftdIndicesDescriptor)
        AddIndicesDescriptor();
    return ftdIndicesDescriptor.get();
}

// Returns true even when the part is absent, with aDescriptor set to nullptr. The search then ends
// here, and an item below cannot be given the table's own BLOB descriptor by mistake. Only token
// indices classes are answered for indices; a request for another indices class goes on to the
// base class, which is how the main indices stay reachable.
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

// Both storage descriptors are optional here: an absent one is skipped, not reported.
void TqxFulltextDescriptor::CheckValid(bool aForBuild) {
    TqxBaseCustomDescriptor::CheckValid(aForBuild);
    for (const auto& index : ftdFulltextIndices)
        index->CheckValid(aForBuild);
    if (ftdBlobDescriptor)
        ftdBlobDescriptor->CheckValid(aForBuild);
    if (ftdIndicesDescriptor)
        ftdIndicesDescriptor->CheckValid(aForBuild);
}

// The cast has to succeed before the parts of the other descriptor can be read. The parts are
// compared through their family base types, so any class of the family can stand on either side.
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

// The order of the values is the contract with LoadFromReader: the base part, the form number 1,
// the list of indices, then each optional part behind a Boolean that tells whether it follows. A
// change on one side needs the same change on the other.
void TqxFulltextDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    for (const auto& index : ftdFulltextIndices) {
        // Class, name and location number precede the index's body because the reader needs all
        // three to create the index before it can load the rest.
        aWriter.WriteString(index->ClassName());
        aWriter.WriteString(index->Name());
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
        // Existing parts go first, so loading replaces them and old index names cannot collide
        // with those in the stream.
        ClearIndices();
        ftdBlobDescriptor.reset();
        ftdIndicesDescriptor.reset();
        aReader.ReadListBegin();
        while (!aReader.EndOfList()) {
            const auto& cls =
                readClass<TqxFulltextIndexDescriptor>(aReader, u"FulltextIndexDescriptor");
            const std::u16string name = aReader.ReadString();
            const int32_t location = aReader.ReadInteger();
            // Adding by name repeats the duplicate check, so a stream that names the same index
            // twice is refused at the second one.
            AddFulltextIndex(name, &cls, location)->LoadFromReader(aReader);
        }
        aReader.ReadListEnd();
        // The class name is consumed while the argument is evaluated, so it is read before the
        // body, just as it was written.
        if (aReader.ReadBoolean())
            AddBlobDescriptor(&readClass<TqxBaseBlobDescriptor>(aReader, u"BlobDescriptor"))
                ->LoadFromReader(aReader);
        if (aReader.ReadBoolean())
            AddIndicesDescriptor(
                &readClass<TqxBaseIndicesDescriptor>(aReader, u"IndicesDescriptor"))
                ->LoadFromReader(aReader);
    });
}

// Returns nullptr when the table has no custom descriptors list or no entry of the fixed name. An
// entry of that name with an unsuitable class raises EInvalidCast instead, so nullptr means absent
// and not mismatched. Without aClass, any TqxFulltextDescriptor will do.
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
    auto* fulltext = dynamic_cast<TqxFulltextDescriptor*>(custom);
    if (fulltext == nullptr || !custom->ClassType().InheritsFrom(cls))
        throw EInvalidCast(qxSInvalidCast);
    return fulltext;
}

// ---- Registration ------------------------------------------------------------------------

namespace {

// Guards gRegistered and the whole run of registering or unregistering, so two threads cannot
// interleave their runs.
std::mutex gRegistrationLock;
bool gRegistered = false;

// The one list that both registering and unregistering walk; a descriptor class added here is
// covered by both. The count is taken from the array, so it needs no separate upkeep.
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

// Repeated calls do nothing. The flag is set last, so a caller that finds it set knows the whole
// list went through.
void qxRegisterFulltextDescriptorClasses() {
    std::lock_guard<std::mutex> lock(gRegistrationLock);
    if (gRegistered)
        return;
    size_t count;
    const TqxClass* const* classes = registeredClasses(count);
    for (size_t i = 0; i < count; ++i)
        TqxRegisterableClasses::Register(*classes[i]);
    gRegistered = true;
}

// Does nothing unless the classes are registered, and afterwards they can be registered again.
void qxUnregisterFulltextDescriptorClasses() {
    std::lock_guard<std::mutex> lock(gRegistrationLock);
    if (!gRegistered)
        return;
    // The classes of other families leave them; the five own registries are
    // freed as their last classes go.
    size_t count;
    const TqxClass* const* classes = registeredClasses(count);
    // Walks the list backwards, undoing the registration order. The test compares before it
    // decrements, so with 20 classes i runs from 19 down to 0 and the loop ends without an
    // unsigned wrap inside the body.
    for (size_t i = count; i-- > 0;)
        TqxRegisterableClasses::Unregister(*classes[i]);
    gRegistered = false;
}

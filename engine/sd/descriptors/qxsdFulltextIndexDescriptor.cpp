/*
 * Holds the definition of a full-text index: a name, the number of the main index used as its
 * location, and three hubs for extractors, filters and token indices. Editing methods check for
 * read-only and then hand the work to the hub concerned; the filter hub is reached through a base
 * class, the other two are members. Because the location is stored as a number, the object
 * registers for index changes and adjusts that number when indices are renumbered. Validation,
 * comparison, saving and loading visit the hubs in one order: extractors, filters, token indices.
 */
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/text/qxsdTokenExtractors.h"
#include "engine/sd/text/qxsdTokenIndices.h"

using namespace qx_fulltext;

// The comma expression runs the name check before the base constructor, so a bad name fails before
// the base sees the parent. The default location is looked up in the body because it needs *this
// with its base already constructed.
TqxFulltextIndexDescriptor::TqxFulltextIndexDescriptor(TqxPersistent* aParent,
                                                       std::u16string_view aName,
                                                       int32_t aLocationIndexNumber)
    : TqxBaseFulltextDictionaryItem((checkItemName(aName), aParent)), fidName(aName) {
    const int32_t location =
        aLocationIndexNumber < 0 ? qxDefaultLocationIndex(*this) : aLocationIndexNumber;
    // Checked before the hubs and the registration exist, so a throw here leaves neither to undo.
    CheckLocationIndex(location);
    fidLocationIndexNumber = location;
    fidTokenExtractorHub = std::make_unique<TqxTokenExtractorHubDescriptor>(this);
    CreateTokenFilterHub(this);
    fidTokenIndexHub = std::make_unique<TqxTokenIndexHubDescriptor>(this);
    // A valid location index means main indices exist to follow.
    diAddIndexChangeNotify();
    // Set after the registration has succeeded; the destructor relies on it to know whether there
    // is one to remove.
    notifyRegistered_ = true;
}

TqxFulltextIndexDescriptor::~TqxFulltextIndexDescriptor() {
    try {
        // Notifications stop first, so no renumbering reaches an object that is losing its hubs.
        // The hubs then go in reverse order of creation, while the object they were given as
        // parent is still whole.
        if (notifyRegistered_)
            diRemoveIndexChangeNotify();
        fidTokenIndexHub.reset();
        FreeTokenFilterHub();
        fidTokenExtractorHub.reset();
    } catch (...) {
        // A destructor never raises; the list goes with its indices.
    }
}

void TqxFulltextIndexDescriptor::CheckLocationIndex(int32_t aNumber) {
    if (!qxIsValidLocationIndex(*this, aNumber))
        throw EqxFulltextIndexDescriptorException(qxeInvalidDescriptor,
                                                  "Invalid location index (%d)", aNumber);
}

void TqxFulltextIndexDescriptor::SetLocationIndexNumber(int32_t aNumber) {
    CheckReadOnly();
    // A negative number is resolved first, so -1 counts as no change when the default is already
    // the stored number.
    const int32_t location = aNumber < 0 ? qxDefaultLocationIndex(*this) : aNumber;
    // An unchanged number returns before validation; CheckValid and LocationIndex test the stored
    // number again.
    if (location == fidLocationIndexNumber)
        return;
    CheckLocationIndex(location);
    fidLocationIndexNumber = location;
}

TqxIndexDescriptor* TqxFulltextIndexDescriptor::LocationIndex() {
    // The number is validated again on use because the table's indices may have changed since it
    // was stored.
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

// Index -1 stands for the hub itself, which works because a hub is also a
// TqxBaseTokenExtractorDescriptor. Other values go to the hub unchecked here: 0 asks for its first
// member.
TqxBaseTokenExtractorDescriptor*
TqxFulltextIndexDescriptor::fidGetTokenExtractor(int32_t aIndex) const {
    if (aIndex == -1)
        return fidTokenExtractorHub.get();
    return fidTokenExtractorHub->TokenExtractor(aIndex);
}

TqxBaseTokenIndexDescriptor* TqxFulltextIndexDescriptor::fidGetTokenIndex(int32_t aIndex) const {
    if (aIndex == -1)
        return fidTokenIndexHub.get();
    return fidTokenIndexHub->TokenIndex(aIndex);
}

// The hub at -1 has no name of its own here, so noName() stands in; the result is a reference, not
// a copy.
const std::u16string& TqxFulltextIndexDescriptor::TokenExtractorName(int32_t aIndex) const {
    return aIndex == -1 ? noName() : fidTokenExtractorHub->TokenExtractorName(aIndex);
}

const std::u16string& TqxFulltextIndexDescriptor::TokenIndexName(int32_t aIndex) const {
    return aIndex == -1 ? noName() : fidTokenIndexHub->TokenIndexName(aIndex);
}

TqxBaseTokenExtractorDescriptor*
TqxFulltextIndexDescriptor::AddTokenExtractor(std::u16string_view aName, const TqxClass* aClass) {
    // The read-only check comes before the hub is touched, so a refused edit changes nothing. The
    // other add, clear and remove methods follow the same order.
    CheckReadOnly();
    return fidTokenExtractorHub->AddTokenExtractor(aName, aClass);
}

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

// Called twice around a change: with aBefore true it may refuse but changes nothing, with aBefore
// false it takes over the new number.
void TqxFulltextIndexDescriptor::diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    const int32_t n = fidLocationIndexNumber;
    if (n < 0)
        return;
    if (aBefore) {
        // A negative aNew means removal. With location 2, aOld 2 and aNew -1 is refused, while
        // aOld 1 and aNew -1 passes and the number is adjusted in the later call.
        if (aNew < 0 && aOld == n)
            refuseIndexRemoval(*this, n);
        return;
    }
    fidLocationIndexNumber = qxFollowNumber(n, aOld, aNew);
}

void TqxFulltextIndexDescriptor::CheckValid(bool aForBuild) {
    TqxBaseFulltextDictionaryItem::CheckValid(aForBuild);
    // The name and location were checked on construction, but the location can become stale as
    // indices change, so both are tested again before the hubs.
    checkItemName(fidName);
    CheckLocationIndex(fidLocationIndexNumber);
    fidTokenExtractorHub->CheckValid(aForBuild);
    CheckTokenFilterHub(aForBuild);
    fidTokenIndexHub->CheckValid(aForBuild);
}

bool TqxFulltextIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseFulltextDictionaryItem::IsEqual(aOther))
        return false;
    // The cast gives nullptr for another kind of item, and the null test must stay first because
    // the later terms dereference it. The location number is compared before the costlier hubs.
    const auto* other = dynamic_cast<const TqxFulltextIndexDescriptor*>(&aOther);
    return other != nullptr && fidLocationIndexNumber == other->fidLocationIndexNumber &&
           fidTokenExtractorHub->IsEqual(*other->fidTokenExtractorHub) &&
           SameTokenFilterHub(*other) && fidTokenIndexHub->IsEqual(*other->fidTokenIndexHub);
}

void TqxFulltextIndexDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    // Format version, which readVersion1 consumes on loading. The name and location number are not
    // written here, so whoever recreates the object must pass them to the constructor.
    aWriter.WriteInteger(1);
    fidTokenExtractorHub->SaveToWriter(aWriter, aClientVersion);
    SaveTokenFilterHub(aWriter, aClientVersion);
    fidTokenIndexHub->SaveToWriter(aWriter, aClientVersion);
}

void TqxFulltextIndexDescriptor::LoadFromReader(TqxReader& aReader) {
    // The reads must mirror SaveToWriter step by step, since the stream is consumed in sequence;
    // readGuarded wraps them all, the base part included.
    readGuarded([&] {
        TqxBaseFulltextDictionaryItem::LoadFromReader(aReader);
        readVersion1(aReader);
        fidTokenExtractorHub->LoadFromReader(aReader);
        LoadTokenFilterHub(aReader);
        fidTokenIndexHub->LoadFromReader(aReader);
    });
}

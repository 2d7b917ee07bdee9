/*
 * Keeps the tree of token sources of a full-text index: hubs hold named extractors or further
 * hubs, and each extractor of either kind owns a filter hub that is checked, compared, saved and
 * loaded with it. The hub's add methods all end in AddTokenExtractor, which leaves the common work
 * to AddMember. A field extractor stores just a field number, looks the field up when asked, and
 * adjusts the number when fields are renumbered or removed.
 */
#include "engine/sd/text/qxsdTokenExtractors.h"

#include "engine/ll/text/qxllStrings.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

using namespace qx_fulltext;

TqxBaseTokenExtractorDescriptor::TqxBaseTokenExtractorDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenSourceDescriptor(aParent) {
    // The filter hub must exist from construction on, because the owner's forwarding methods use
    // it without a null test.
    CreateTokenFilterHub(this);
}

TqxBaseTokenExtractorDescriptor::~TqxBaseTokenExtractorDescriptor() {
    // The filter hub has this extractor as its parent, so it goes while the extractor's own class
    // level still stands.
    FreeTokenFilterHub();
}

void TqxBaseTokenExtractorDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenSourceDescriptor::CheckValid(aForBuild);
    CheckTokenFilterHub(aForBuild);
}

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
    // The filter hub's body lies between this level's version and the data of derived classes. A
    // field extractor on field 4 therefore ends its body with the filter hub, then 1, then 4.
    SaveTokenFilterHub(aWriter, aClientVersion);
}

void TqxBaseTokenExtractorDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenSourceDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    LoadTokenFilterHub(aReader);
}

TqxTokenExtractorHubDescriptor::~TqxTokenExtractorHubDescriptor() {
    // Empties the list while the hub is still whole, before its member variables and bases are
    // destroyed.
    tehdTokenExtractors.Clear();
}

TqxBaseTokenExtractorDescriptor*
TqxTokenExtractorHubDescriptor::AddTokenExtractor(std::u16string_view aName,
                                                  const TqxClass* aClass) {
    return AddMember(aName, aClass, TqxFieldTokenExtractorDescriptor::StaticClass(), false);
}

TqxBaseTokenExtractorDescriptor* TqxTokenExtractorHubDescriptor::AddFieldTokenExtractor(
    int32_t aFieldNumber, std::u16string_view aName, const TqxClass* aClass) {
    CheckReadOnly();
    // A name of blanks only counts as empty and is replaced by the field's name.
    std::u16string name = qxTrim(aName);
    if (name.empty()) {
        const auto* fields = FindRelated<TqxFieldsDescriptor>();
        // Without a fields list there is no name to borrow, so an empty name fails here before
        // anything is added. When a name is given, this test is skipped and SetFieldNumber judges
        // the number later.
        if (fields == nullptr || aFieldNumber < 0 || aFieldNumber >= fields->FieldCount())
            throw EqxTokenHubDescriptorException(qxeInvalidDescriptorNumber,
                                                 "Invalid field number: %d", aFieldNumber);
        name = fields->Field(aFieldNumber)->Name();
    }
    const TqxClass& cls =
        aClass != nullptr ? *aClass : TqxFieldTokenExtractorDescriptor::StaticClass();
    // Being an extractor class is not enough: a hub class would pass as a member, but the cast
    // below needs a field extractor.
    if (!cls.InheritsFrom(TqxFieldTokenExtractorDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"TokenExtractorDescriptor", cls.ClassName());
    auto* extractor = static_cast<TqxFieldTokenExtractorDescriptor*>(AddTokenExtractor(name, &cls));
    // The member is already in the hub when its number is tested. With three fields, a named
    // extractor on field 3 fails here and is taken out again, so the failed call leaves no
    // half-made member.
    try {
        extractor->SetFieldNumber(aFieldNumber);
    } catch (...) {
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
    if (!cls.InheritsFrom(TqxTokenExtractorHubDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"TokenExtractorDescriptor", cls.ClassName());
    return static_cast<TqxTokenExtractorHubDescriptor*>(AddTokenExtractor(aName, &cls));
}

TqxFieldTokenExtractorDescriptor::TqxFieldTokenExtractorDescriptor(TqxPersistent* aParent)
    : TqxBaseTokenExtractorDescriptor(aParent) {
    // Registration needs a reachable fields list. The flag records that it took place, so the
    // destructor undoes only what was done.
    if (FindRelated<TqxFieldsDescriptor>() != nullptr) {
        diAddFieldChangeNotify();
        notifyRegistered_ = true;
    }
}

TqxFieldTokenExtractorDescriptor::~TqxFieldTokenExtractorDescriptor() {
    try {
        if (notifyRegistered_)
            diRemoveFieldChangeNotify();
    } catch (...) {
        // A destructor never raises; the list goes with its fields.
    }
}

void TqxFieldTokenExtractorDescriptor::SetFieldNumber(int32_t aNumber) {
    CheckReadOnly();
    // Without a fields list any number is stored untested, which is why Field and CheckValid test
    // the range again.
    if (aNumber != -1)
        if (const auto* fields = FindRelated<TqxFieldsDescriptor>())
            if (aNumber < 0 || aNumber >= fields->FieldCount())
                throw EqxFieldTokenExtractorDescriptorException(
                    qxeInvalidDescriptorNumber, "Invalid field number: %d", aNumber);
    ftedFieldNumber = aNumber;
}

TqxFieldDescriptor* TqxFieldTokenExtractorDescriptor::Field() {
    const auto* fields = FindRelated<TqxFieldsDescriptor>();
    if (fields == nullptr || ftedFieldNumber < 0 || ftedFieldNumber >= fields->FieldCount())
        return nullptr;
    return fields->Field(ftedFieldNumber);
}

void TqxFieldTokenExtractorDescriptor::diFieldNumberChanged(bool aBefore, int32_t aOld,
                                                            int32_t aNew) {
    const int32_t n = ftedFieldNumber;
    if (n < 0)
        return;
    // The call before the change can only refuse it, and the number is left alone until the call
    // after it. A negative aNew means removal, and only the removal of this extractor's own field
    // is refused.
    if (aBefore) {
        if (aNew < 0 && aOld == n) {
            const TqxFieldDescriptor* field = Field();
            throw EqxFieldTokenExtractorDescriptorException(
                qxeObjectInUse, "Cannot remove field %s because it is still referenced by an index",
                field != nullptr ? field->Name() : qxIntToStr(n));
        }
        return;
    }
    // Assigned directly rather than through SetFieldNumber, so neither the read-only check nor the
    // range check can stop the number from following its field.
    ftedFieldNumber = qxFollowNumber(n, aOld, aNew);
}

void TqxFieldTokenExtractorDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTokenExtractorDescriptor::CheckValid(aForBuild);
    // Stricter than SetFieldNumber: once a fields list is found, -1 fails too, so an extractor
    // without a field can exist but is not valid.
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
    // Going through the setter applies its read-only and range checks to loaded data. A number
    // outside the fields raises the invalid field number error here, not the incompatible stream
    // error that a wrong version gives.
    SetFieldNumber(aReader.ReadInteger());
}

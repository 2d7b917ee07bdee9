// Token extractors: what produces the tokens of a full-text index (field
// extractors and nested extractor hubs), each with its own filter hub.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sd/text/qxsdTokenFilters.h"

class TqxBaseTokenExtractorDescriptor : public TqxBaseTokenSourceDescriptor,
                                        public TqxTokenFilterHubOwner {
public:
    using ClassRefType = TqxClassOf<TqxBaseTokenExtractorDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenExtractorDescriptor, TqxBaseTokenSourceDescriptor)

public:
    // Creates the extractor's own filter hub.
    explicit TqxBaseTokenExtractorDescriptor(TqxPersistent* aParent);
    ~TqxBaseTokenExtractorDescriptor() override;

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxTokenExtractorHubDescriptor
    : public TqxTokenHub<TqxTokenExtractorHubDescriptor, TqxBaseTokenExtractorDescriptor,
                         TqxBaseTokenExtractorDescriptor> {
    QX_CLASS(TqxTokenExtractorHubDescriptor, TqxBaseTokenExtractorDescriptor)

public:
    explicit TqxTokenExtractorHubDescriptor(TqxPersistent* aParent)
        : TqxTokenHub(aParent, u"TokenExtractorDescriptor") {}
    ~TqxTokenExtractorHubDescriptor() override;

    const TqxTokenHubList& HubList() const override { return tehdTokenExtractors; }
    int32_t TokenExtractorCount() const { return tehdTokenExtractors.Count(); }
    TqxBaseTokenExtractorDescriptor* TokenExtractor(int32_t aPosition) const {
        return MemberAt(aPosition);
    }
    const std::u16string& TokenExtractorName(int32_t aPosition) const {
        return tehdTokenExtractors.Name(aPosition);
    }
    // Read-only check, name rule (qxeInvalidName), a name in use raises qxeNameNotUnique; aClass
    // nullptr: TqxFieldTokenExtractorDescriptor.
    TqxBaseTokenExtractorDescriptor* AddTokenExtractor(std::u16string_view aName,
                                                       const TqxClass* aClass = nullptr);
    // The trimmed name, or when empty the field's name (qxeInvalidDescriptorNumber "Invalid field
    // number: %d" outside the fields); a field extractor on the field.
    TqxBaseTokenExtractorDescriptor* AddFieldTokenExtractor(int32_t aFieldNumber,
                                                            std::u16string_view aName = {},
                                                            const TqxClass* aClass = nullptr);
    // A nested hub (nullptr: TqxTokenExtractorHubDescriptor).
    TqxTokenExtractorHubDescriptor* AddTokenExtractorHub(std::u16string_view aName,
                                                         const TqxClass* aClass = nullptr);
    void RemoveTokenExtractor(TqxBaseTokenExtractorDescriptor* aExtractor) {
        RemoveMember(aExtractor);
    }
    void RemoveTokenExtractor(std::u16string_view aName) { RemoveMember(aName); }
    void RemoveTokenExtractor(int32_t aPosition) { RemoveMember(aPosition); }

protected:
    TqxTokenHubList& Members() override { return tehdTokenExtractors; }
    TqxBaseTokenExtractorDescriptor* AddHubMember(std::u16string_view aName,
                                                  const TqxClass* aClass) override {
        return AddTokenExtractor(aName, aClass);
    }

private:
    TqxTokenHubList tehdTokenExtractors;
};

class TqxFieldTokenExtractorDescriptor : public TqxBaseTokenExtractorDescriptor {
    QX_CLASS(TqxFieldTokenExtractorDescriptor, TqxBaseTokenExtractorDescriptor)

public:
    // Follows the renumbering of the table's fields.
    explicit TqxFieldTokenExtractorDescriptor(TqxPersistent* aParent);
    ~TqxFieldTokenExtractorDescriptor() override;

    int32_t FieldNumber() const { return ftedFieldNumber; }
    // Read-only check; -1 always passes; with a related fields list another
    // value must be one of its fields (qxeInvalidDescriptorNumber "Invalid field number: %d").
    void SetFieldNumber(int32_t aNumber);
    // nullptr for -1 or without fields.
    TqxFieldDescriptor* Field();

    // Refuses the removal of its field (qxeObjectInUse).
    void diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t ftedFieldNumber = -1;
    bool notifyRegistered_ = false;
};

// A full-text index: its location index and its three hubs (extractors,
// filters, token indices).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sd/text/qxsdTokenFilters.h"

class TqxIndexDescriptor;

class TqxFulltextIndexDescriptor : public TqxBaseFulltextDictionaryItem,
                                   public TqxTokenFilterHubOwner {
public:
    using ClassRefType =
        TqxClassOf<TqxFulltextIndexDescriptor, TqxPersistent*, std::u16string_view, int32_t>;
    QX_CLASS_FAMILY_ROOT(TqxFulltextIndexDescriptor, TqxBaseFulltextDictionaryItem)

public:
    // Name rule (qxeInvalidName); a negative location index becomes the default one;
    // an invalid one raises qxeInvalidDescriptor "Invalid location index (%d)". Creates the
    // three hubs and follows the renumbering of the table's indices.
    TqxFulltextIndexDescriptor(TqxPersistent* aParent, std::u16string_view aName,
                               int32_t aLocationIndexNumber);
    ~TqxFulltextIndexDescriptor() override;

    const std::u16string& Name() const { return fidName; }
    int32_t LocationIndexNumber() const { return fidLocationIndexNumber; }
    // Read-only check; negative: the default location index; a changed value
    // must be valid (qxeInvalidDescriptor).
    void SetLocationIndexNumber(int32_t aNumber);
    // The main index at the (validated, qxeInvalidDescriptor) number; nullptr without main
    // indices.
    TqxIndexDescriptor* LocationIndex();

    TqxTokenExtractorHubDescriptor* TokenExtractorHub() const { return fidTokenExtractorHub.get(); }
    TqxTokenIndexHubDescriptor* TokenIndexHub() const { return fidTokenIndexHub.get(); }
    int32_t TokenExtractorCount() const;
    int32_t TokenIndexCount() const;
    // Member i of the hub, or the hub itself for -1.
    TqxBaseTokenExtractorDescriptor* fidGetTokenExtractor(int32_t aIndex) const;
    TqxBaseTokenFilterDescriptor* fidGetTokenFilter(int32_t aIndex) const {
        return TokenFilter(aIndex);
    }
    TqxBaseTokenIndexDescriptor* fidGetTokenIndex(int32_t aIndex) const;
    TqxBaseTokenExtractorDescriptor* TokenExtractor(int32_t aIndex) const {
        return fidGetTokenExtractor(aIndex);
    }
    TqxBaseTokenIndexDescriptor* TokenIndex(int32_t aIndex) const {
        return fidGetTokenIndex(aIndex);
    }
    const std::u16string& TokenExtractorName(int32_t aIndex) const;
    const std::u16string& TokenIndexName(int32_t aIndex) const;

    // Passed to the matching hub.
    TqxBaseTokenExtractorDescriptor* AddTokenExtractor(std::u16string_view aName,
                                                       const TqxClass* aClass = nullptr);
    TqxBaseTokenExtractorDescriptor* AddFieldTokenExtractor(int32_t aFieldNumber,
                                                            std::u16string_view aName = {},
                                                            const TqxClass* aClass = nullptr);
    TqxTokenExtractorHubDescriptor* AddTokenExtractorHub(std::u16string_view aName,
                                                         const TqxClass* aClass = nullptr);
    TqxBaseTokenIndexDescriptor* AddTokenIndex(std::u16string_view aName,
                                               const TqxClass* aClass = nullptr);
    void ClearTokenExtractor();
    void ClearTokenIndex();
    void RemoveTokenExtractor(TqxBaseTokenExtractorDescriptor* aExtractor);
    void RemoveTokenExtractor(std::u16string_view aName);
    void RemoveTokenExtractor(int32_t aPosition);
    void RemoveTokenIndex(TqxBaseTokenIndexDescriptor* aIndex);
    void RemoveTokenIndex(std::u16string_view aName);
    void RemoveTokenIndex(int32_t aPosition);

    // Follows the renumbering of the table's indices; refuses the removal of
    // its location index (qxeObjectInUse).
    void diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    void CheckValid(bool aForBuild) override;
    // Not the name.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Damaged data raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    void CheckLocationIndex(int32_t aNumber);

    std::u16string fidName;
    int32_t fidLocationIndexNumber = -1;
    std::unique_ptr<TqxTokenExtractorHubDescriptor> fidTokenExtractorHub;
    std::unique_ptr<TqxTokenIndexHubDescriptor> fidTokenIndexHub;
    bool notifyRegistered_ = false;
};

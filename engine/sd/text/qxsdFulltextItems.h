// The items of full-text indexing: their exceptions and bounds, and the bases
// of everything inside a full-text index (qxsdDataDictionaryFulltext.h gives
// the whole picture and the stream bodies).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"

class TqxBaseBlobDescriptor;
class TqxBaseTableDescriptor;
class TqxFieldDescriptor;
class TqxFulltextIndexDescriptor;
class TqxNumberedFulltextIndexDictionaryItem;
class TqxBaseTokenExtractorDescriptor;
class TqxBaseTokenFilterDescriptor;
class TqxBaseTokenIndexDescriptor;
class TqxTokenExtractorHubDescriptor;
class TqxTokenFilterHubDescriptor;
class TqxTokenIndexHubDescriptor;
class TqxBaseBitArrayStorageHandlerDescriptor;
class TqxTokenHubList;

QX_DECLARE_EXCEPTION(EqxFulltextDescriptorException, EqxBaseCustomDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseFulltextDictionaryItemException, EqxLocalizedDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFulltextIndexDescriptorException, EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxTokenHubDescriptorException, EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFieldTokenExtractorDescriptorException,
                     EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxTokenFilterDescriptorException, EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBitArrayTokenIndexDescriptorException,
                     EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxMainIndexTokenIndexDescriptorException,
                     EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBitArrayTokenKeyDescriptorException, EqxBaseKeyDescriptorException);
QX_DECLARE_EXCEPTION(EqxMainIndexTokenKeyDescriptorException, EqxBaseKeyDescriptorException);

// The custom descriptor name of full text and the header sections of its
// storage.
inline constexpr std::u16string_view qxFulltextDescriptorName = u"Fulltext";
inline constexpr std::string_view qxFulltextBlobHeaderSection = "Fulltext$Blob";
inline constexpr std::string_view qxFulltextIndicesHeaderSection = "Fulltext$Indices";

// Bounds of a bit-array token index's longest token, in characters.
inline constexpr int32_t qxMinTokenSize = 1;
inline constexpr int32_t qxMaxTokenSize = 1024;
inline constexpr int32_t qxDefaultMaxTokenSize = 20;

// How deep hubs (of any kind) may nest in a stream: deeper ones are refused
// as damaged (qxeIncompatibleStream) before they can exhaust the stack.
inline constexpr int32_t qxMaxTokenHubDepth = 64;

class TqxBaseFulltextDictionaryItem : public TqxLocalizedDictionaryItem {
    QX_CLASS(TqxBaseFulltextDictionaryItem, TqxLocalizedDictionaryItem)

public:
    explicit TqxBaseFulltextDictionaryItem(TqxPersistent* aParent)
        : TqxLocalizedDictionaryItem(aParent) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxBaseFulltextIndexDictionaryItem : public TqxBaseFulltextDictionaryItem {
    QX_CLASS(TqxBaseFulltextIndexDictionaryItem, TqxBaseFulltextDictionaryItem)

public:
    explicit TqxBaseFulltextIndexDictionaryItem(TqxPersistent* aParent)
        : TqxBaseFulltextDictionaryItem(aParent) {}

    // The full-text index above the item; nullptr when none.
    TqxFulltextIndexDescriptor* FulltextIndex() const;

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// A hub member: its number is its position in the hub.
class TqxNumberedFulltextIndexDictionaryItem : public TqxBaseFulltextIndexDictionaryItem {
    QX_CLASS(TqxNumberedFulltextIndexDictionaryItem, TqxBaseFulltextIndexDictionaryItem)

public:
    explicit TqxNumberedFulltextIndexDictionaryItem(TqxPersistent* aParent)
        : TqxBaseFulltextIndexDictionaryItem(aParent) {}

    int32_t Number() const { return nfidiNumber; }
    // The hub's name for the member; empty outside a hub.
    std::u16string Name() const;

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // The number read must be the member's position.
    void LoadFromReader(TqxReader& aReader) override;

private:
    friend class TqxTokenHubList;
    int32_t nfidiNumber = 0;
};

class TqxBaseTokenSourceDescriptor : public TqxNumberedFulltextIndexDictionaryItem {
    QX_CLASS(TqxBaseTokenSourceDescriptor, TqxNumberedFulltextIndexDictionaryItem)

public:
    explicit TqxBaseTokenSourceDescriptor(TqxPersistent* aParent)
        : TqxNumberedFulltextIndexDictionaryItem(aParent) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

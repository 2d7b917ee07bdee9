// Bit-array storage handlers of bit-array token indices.
#pragma once

#include <cstdint>

#include "engine/sd/text/qxsdFulltextItems.h"

class TqxBaseBitArrayStorageHandlerDescriptor : public TqxBaseFulltextIndexDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseBitArrayStorageHandlerDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseBitArrayStorageHandlerDescriptor,
                         TqxBaseFulltextIndexDictionaryItem)

public:
    explicit TqxBaseBitArrayStorageHandlerDescriptor(TqxPersistent* aParent)
        : TqxBaseFulltextIndexDictionaryItem(aParent) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxSimpleBitArrayStorageHandlerDescriptor : public TqxBaseBitArrayStorageHandlerDescriptor {
    QX_CLASS(TqxSimpleBitArrayStorageHandlerDescriptor, TqxBaseBitArrayStorageHandlerDescriptor)

public:
    explicit TqxSimpleBitArrayStorageHandlerDescriptor(TqxPersistent* aParent)
        : TqxBaseBitArrayStorageHandlerDescriptor(aParent) {}

    // Adds the full-text descriptor's BLOB descriptor when it is missing.
    void CheckValid(bool aForBuild) override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// Registers the full-text classes in their families (the full-text

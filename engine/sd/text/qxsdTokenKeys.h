// Token keys: the key descriptors of bit-array token indices and of token
// keys kept in one of the table's main indices.
#pragma once

#include <cstdint>

#include "engine/sd/text/qxsdFulltextItems.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"

// The key of a bit-array token index: 2 x MaxTokenSize + 6 bytes, 2 less
// without PerFieldIndex; never null.
class TqxBitArrayTokenKeyDescriptor : public TqxBaseKeyDescriptor {
    QX_CLASS(TqxBitArrayTokenKeyDescriptor, TqxBaseKeyDescriptor)

public:
    explicit TqxBitArrayTokenKeyDescriptor(TqxPersistent* aParent)
        : TqxBaseKeyDescriptor(aParent) {}

    int32_t MaxTokenSize() const { return batkdMaxTokenSize; }
    void SetMaxTokenSize(int32_t aValue);
    bool PerFieldIndex() const { return batkdPerFieldIndex; }
    void SetPerFieldIndex(bool aValue);
    bool Reverse() const { return batkdReverse; }
    void SetReverse(bool aValue);
    uint32_t Locale() const { return batkdLocale; }
    void SetLocale(uint32_t aValue);
    uint32_t Flags() const { return batkdFlags; }
    void SetFlags(uint32_t aValue);

    int32_t KeyLength() override;
    bool CanContainNulls() override { return false; }
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Damaged data raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t batkdMaxTokenSize = qxDefaultMaxTokenSize;
    bool batkdPerFieldIndex = false;
    bool batkdReverse = false;
    uint32_t batkdLocale = 0;
    uint32_t batkdFlags = 0;
};

// The token key inside one of the table's main indices: 2 x MaxTokenSize + 6
// bytes, 4 less without IncludeLocation; never null.
class TqxMainIndexTokenKeyDescriptor : public TqxBaseKeyDescriptor {
    QX_CLASS(TqxMainIndexTokenKeyDescriptor, TqxBaseKeyDescriptor)

public:
    explicit TqxMainIndexTokenKeyDescriptor(TqxPersistent* aParent)
        : TqxBaseKeyDescriptor(aParent) {}

    int32_t MaxTokenSize() const { return mitkdMaxTokenSize; }
    void SetMaxTokenSize(int32_t aValue);
    bool IncludeLocation() const { return mitkdIncludeLocation; }
    void SetIncludeLocation(bool aValue);
    uint32_t Locale() const { return mitkdLocale; }
    void SetLocale(uint32_t aValue);
    uint32_t Flags() const { return mitkdFlags; }
    void SetFlags(uint32_t aValue);

    int32_t KeyLength() override;
    bool CanContainNulls() override { return false; }
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // IncludeLocation for a client below 20700 raises 12039.
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Damaged data raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t mitkdMaxTokenSize = qxDefaultMaxTokenSize;
    bool mitkdIncludeLocation = false;
    uint32_t mitkdLocale = 0;
    uint32_t mitkdFlags = 0;
};

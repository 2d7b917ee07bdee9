// Token key engines: the keys of full-text indices, built from tokens (words
// cut out of text fields) rather than from records. The full-text cursor
// engines build them with InternalBuildKey; BuildKey from a record is not
// available.
//
// Both layouts are little-endian; a token keeps at most MaxTokenSize code
// units, and a cut never leaves a high surrogate as the last kept unit.
//
//   TqxBitArrayTokenKeyEngine (2 x MaxTokenSize + 4 bytes, + 2 per field)
//     +---------+----------+-------------------------+-----------------+
//     | segment | length n | n code units, rest zero | field (signed,  |
//     | 16 bit  | 16 bit   | (reversed: units in     | per-field keys) |
//     |         |          | reverse order, pairs    |                 |
//     |         |          | kept in their order)    |                 |
//     +---------+----------+-------------------------+-----------------+
//   TqxMainIndexTokenKeyEngine (2 x MaxTokenSize + 2 bytes, + 4 with the
//   location)
//     +----------+-------------------------+----------------------+
//     | length n | n code units, rest zero | location (32 bit,    |
//     | 16 bit   |                         | when included; never |
//     |          |                         | compared)            |
//     +----------+-------------------------+----------------------+
//
// Tokens compare with the key's locale and compare flags when it has one;
// without, by the bytes of their common length, the shorter first. An empty
// token sorts before any other.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/ll/text/qxllWideString.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

class TqxLocaleDescriptor;

class TqxBitArrayTokenKeyEngine : public TqxBaseKeyEngine {
    QX_CLASS(TqxBitArrayTokenKeyEngine, TqxBaseKeyEngine)

public:
    explicit TqxBitArrayTokenKeyEngine(TqxBaseKeyDescriptor& aDescriptor);

    // Requires a TqxBitArrayTokenKeyDescriptor (else EInvalidCast).
    static void CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor);

    // aKey must come from AllocKey or ClearKey: the token area beyond the
    // token is left as it is.
    void InternalBuildKey(uint16_t aSegment, std::u16string_view aToken, int16_t aField,
                          uint8_t* aKey) const;
    void InternalBuildKey(uint16_t aSegment, const TqxWideString& aToken, int16_t aField,
                          uint8_t* aKey) const {
        InternalBuildKey(aSegment, std::u16string_view(aToken.data(), aToken.size()), aField, aKey);
    }

    // The whole key zero.
    void ClearKey(uint8_t* aKey) const override;
    // qxeCapabilityNotSupported with its text in the last-error slot; never
    // raises.
    uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                      bool aIgnoreFilter) const override;
    // Segment, token, then (per-field keys) the signed field number; the
    // limits are ignored.
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                   int32_t aPartialLen) const override;
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override;
    // Segment, token (Null when empty; reversed keys come out reversed) and
    // the field number of per-field keys.
    TqxKeyValue KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
    bool KeyContainsNulls(const uint8_t*) const override { return false; }

    // A bit-array key is no fields source: these raise an abstract error,
    // but for the field count (segment, token and per field the field
    // number), which its index engine needs.
    bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const uint8_t* aBuffer,
                           TqxFieldType& aType, int32_t& aSize, bool& aIsNull,
                           const uint8_t*& aData, uint16_t& aCodePage) override;
    int32_t GetFieldFromName(std::u16string_view aName) override;
    int32_t GetFieldCount() override;
    IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) override;
    int32_t GetFirstFieldOffset() override;

    bool PerField() const { return batkePerField; }
    int32_t MaxTokenSize() const { return batkeMaxTokenSize; }
    bool Reverse() const { return batkeReverse; }
    uint32_t Locale() const { return batkeLocale; }
    uint32_t Flags() const { return batkeFlags; }

private:
    bool batkePerField = false;
    int32_t batkeMaxTokenSize = 0;
    bool batkeReverse = false;
    uint32_t batkeLocale = 0;
    uint32_t batkeFlags = 0;
};

class TqxMainIndexTokenKeyEngine : public TqxBaseKeyEngine {
    QX_CLASS(TqxMainIndexTokenKeyEngine, TqxBaseKeyEngine)

public:
    explicit TqxMainIndexTokenKeyEngine(TqxBaseKeyDescriptor& aDescriptor);
    ~TqxMainIndexTokenKeyEngine() override;

    // Requires a TqxMainIndexTokenKeyDescriptor (else EInvalidCast).
    static void CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor);
    // Its indices cannot be rebuilt from the records.
    static bool SupportsReindex() { return false; }

    // The location into the last 4 bytes when included, then the token.
    void InternalBuildKey(std::u16string_view aToken, uint32_t aLocation, uint8_t* aKey) const;
    void InternalBuildKey(const TqxWideString& aToken, uint32_t aLocation, uint8_t* aKey) const {
        InternalBuildKey(std::u16string_view(aToken.data(), aToken.size()), aLocation, aKey);
    }

    void ClearKey(uint8_t* aKey) const override;
    // 1 for every record: no record is in this index by its own fields.
    uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                      bool aIgnoreFilter) const override;
    // The tokens, with aPartialLen > 0 cut first to that many code units
    // (a prefix search); aFieldCount is ignored, the location never compared.
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                   int32_t aPartialLen) const override;
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override;
    // The token's length and its units: the location is never compared.
    uint32_t ComparedLength(const uint8_t* aKey) const override;
    // -1 and 0: the token (Null when empty or without a key); 1: the location.
    TqxKeyValue KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
    bool KeyContainsNulls(const uint8_t*) const override { return false; }

    // "Token" (qxtWideString) and, when included, "Location" (qxtAutoInc).
    bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const uint8_t* aBuffer,
                           TqxFieldType& aType, int32_t& aSize, bool& aIsNull,
                           const uint8_t*& aData, uint16_t& aCodePage) override;
    int32_t GetFieldFromName(std::u16string_view aName) override;
    int32_t GetFieldCount() override { return mitkeIncludeLocation ? 2 : 1; }
    IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) override;
    int32_t GetFirstFieldOffset() override { return 0; }

    int32_t MaxTokenSize() const { return mitkeMaxTokenSize; }
    bool IncludeLocation() const { return mitkeIncludeLocation; }
    uint32_t Locale() const { return mitkeLocale; }
    uint32_t Flags() const { return mitkeFlags; }
    // Made when the key has a locale; nil otherwise.
    TqxLocaleDescriptor* LocaleDescriptor() const { return mitkeLocaleDescriptor.get(); }

private:
    class TField : public IqxFieldDescriptor {
    public:
        TField(const TqxMainIndexTokenKeyEngine& aOwner, bool aLocation)
            : owner_(aOwner), location_(aLocation) {}
        std::u16string GetFieldName() override { return location_ ? u"Location" : u"Token"; }
        TqxFieldType GetFieldType() override { return location_ ? qxtAutoInc : qxtWideString; }
        int32_t GetFieldUnits() override { return location_ ? 4 : owner_.mitkeMaxTokenSize; }
        int32_t GetFieldDecimals() override { return 0; }
        TqxLocaleDescriptor* GetUsedLocaleDescriptor() override {
            return owner_.mitkeLocaleDescriptor.get();
        }
        uint16_t GetUsedStorageCodePage() override { return 0; }

    private:
        const TqxMainIndexTokenKeyEngine& owner_;
        bool location_;
    };

    int32_t mitkeMaxTokenSize = 0;
    bool mitkeIncludeLocation = false;
    uint32_t mitkeLocale = 0;
    uint32_t mitkeFlags = 0;
    std::unique_ptr<TqxLocaleDescriptor> mitkeLocaleDescriptor;
    TField mitkeTokenField{*this, false};
    TField mitkeLocationField{*this, true};
};

// Registers both engines in the key-engine family; later calls do nothing
// until unregistered.
void qxRegisterTokenKeyEngines();
void qxUnregisterTokenKeyEngines();

// Key engines: build the fixed-length key of an index from a record and
// compare keys.
//
// The engine of an index is chosen by its key descriptor's class name with
// "Descriptor" replaced by "Engine", from the key-engine family's registry:
//
//   TqxRefKeyEngine          the record reference alone: 8 bytes, a signed
//                            64-bit integer, little-endian
//   TqxCompKeyEngine         a composite key (qxsdKeyFieldEngine.h):
//                            +------------------------+--------+-----+----------+
//                            | null flags, bit i of   | part 0 | ... | part n-1 |
//                            | byte i div 8 = field i |        |     |          |
//                            | null; (n+7) div 8 bytes|        |     |          |
//                            +------------------------+--------+-----+----------+
//   TqxNoNullCompKeyEngine   the same parts from offset 0, no flags: every
//                            field is required
//
// A key-field engine per key field builds and compares its part through
// routines bound when it is made; the composite engines walk flags and parts
// in place and allocate nothing. Keys come from a pool of the key length.
//
// An engine is also a fields source over a key buffer, so that key filters
// read a key as they read a record. Engines hold no per-call state; one
// thread at a time uses an engine (the owning index serialises).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/keys/qxsdFieldsSource.h"

class IqxExceptionDataContainer;
class TqxBaseFilterEngine;
class TqxBaseKeyDescriptor;
class TqxCompositeKeyFieldEngine;
class TqxFieldsDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseKeyEngineException, EqxBaseException);

// aLength (at most 8) bytes of aFrom into aTo, by moves of fixed width (two
// overlapping ones for 4 to 8 bytes) instead of a call to copy a length
// known only at run time (an integer's key of 5 bytes, once a record).
inline void qxCopyShortBytes(uint8_t* aTo, const uint8_t* aFrom, size_t aLength) {
    if (aLength >= 4) {
        std::memcpy(aTo, aFrom, 4);
        std::memcpy(aTo + aLength - 4, aFrom + aLength - 4, 4);
        return;
    }
    for (size_t i = 0; i < aLength; ++i)
        aTo[i] = aFrom[i];
}

class TqxBaseKeyEngine;

// The metaclass of key engines: made for a key descriptor, and able to check
// a descriptor before an engine is made (CheckValidDescriptor).
class TqxKeyEngineClass : public TqxClass {
public:
    using TCreate = TqxBaseKeyEngine* (*)(TqxBaseKeyDescriptor&);
    using TCheck = void (*)(TqxBaseKeyDescriptor&);
    struct Factory {
        TCreate create;
        TCheck check;
    };

    TqxKeyEngineClass(std::u16string_view aName, const TqxClass* aParent, Factory aFactory,
                      TqxClassFamily* aOwnFamily = nullptr)
        : TqxClass(aName, aParent, aOwnFamily), factory_(aFactory) {}

    bool IsAbstract() const override { return factory_.create == nullptr; }
    std::unique_ptr<TqxBaseKeyEngine> Create(TqxBaseKeyDescriptor& aDescriptor) const;
    void CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor) const {
        factory_.check(aDescriptor);
    }

    template <class Self>
    static Factory FactoryFor() {
        if constexpr (std::is_abstract_v<Self>)
            return {nullptr, &Self::CheckValidDescriptor};
        else
            return {[](TqxBaseKeyDescriptor& aDescriptor) -> TqxBaseKeyEngine* {
                        return new Self(aDescriptor);
                    },
                    &Self::CheckValidDescriptor};
    }

private:
    Factory factory_;
};

// The value of a key or of one key field: a plain value, or for a whole key
// of two or more fields one value per field (the variant array).
struct TqxKeyValue {
    bool isArray = false;
    TqxVariant value;                 // when not an array
    std::vector<TqxVariant> elements; // when an array
};

class TqxBaseKeyEngine : public TqxBaseRegisterableEngine, public IqxFieldsSource {
public:
    using ClassRefType = TqxKeyEngineClass;
    QX_CLASS_FAMILY_ROOT(TqxBaseKeyEngine, TqxBaseRegisterableEngine)

public:
    // The key descriptor must outlive the engine. A descriptor with a filter
    // gets an active filter engine over the table's fields descriptor.
    explicit TqxBaseKeyEngine(TqxBaseKeyDescriptor& aDescriptor);
    ~TqxBaseKeyEngine() override;

    // The engine registered for the descriptor's class; an unknown one raises
    // qxeSubEngineNotSupported "Unknown Key engine: "<engine class>"".
    static std::unique_ptr<TqxBaseKeyEngine> CreateFor(TqxBaseKeyDescriptor& aDescriptor);
    // The same without raising: 0 and the engine, or qxeSubEngineNotSupported
    // with the text in the calling thread's last-error slot.
    static uint32_t TryCreateFor(TqxBaseKeyDescriptor& aDescriptor,
                                 std::unique_ptr<TqxBaseKeyEngine>& aKeyEngine);
    // Finds the engine class as CreateFor does and lets it check aDescriptor.
    static void CheckValidBaseFromDescriptor(TqxBaseKeyDescriptor& aDescriptor);
    // Nothing at this level.
    static void CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor);
    static bool SupportsReindex() { return true; }

    // A pool item of KeyLength bytes, cleared with ClearKey.
    uint8_t* AllocKey() const;
    // Gives the item back and clears the variable; nullptr is allowed.
    void FreeKey(uint8_t*& aKey) const;
    void CopyKey(const uint8_t* aFrom, uint8_t* aTo) const;
    // The empty key.
    virtual void ClearKey(uint8_t* aKey) const = 0;
    // 0: built; 1: the record does not belong to the index (the index filter
    // or a key field's null behaviour excludes it, unless aIgnoreFilter);
    // anything else an engine error code.
    virtual uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                              bool aIgnoreFilter) const = 0;

    // -1, 0 or 1 on a key prefix: aFieldCount fields whole (0: all, unless
    // aPartialLen > 0), then with aPartialLen > 0 the next field on its first
    // aPartialLen units. aFieldCount must not be negative (qxeInvalidParameter).
    virtual int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                           int32_t aPartialLen) const = 0;
    virtual int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const;
    // How many leading bytes of aKey its comparison reads (at most
    // KeyLength): two keys alike in them compare equal. The whole key here.
    virtual uint32_t ComparedLength(const uint8_t*) const { return bkeKeyLength; }
    // What the two records' keys would compare as. The base builds both keys
    // (a build error raises it); the composite engines read the records.
    virtual int CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                              int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const;
    virtual int CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                              int64_t aRefNr2) const;
    virtual int CompareRecord(const uint8_t* aRecord1, const uint8_t* aRecord2) const;
    // True when CompareRecord reads the records themselves instead of
    // building their keys (cheaper than two keys); false here.
    virtual bool ComparesRecordsDirectly() const { return false; }
    // True when the two records hold the same bytes in every key field (or
    // both a NULL there): their keys are the same bytes, with no compare of
    // the values (a collation's). False here, and false says nothing.
    virtual bool SameKeyFields(const uint8_t*, const uint8_t*) const { return false; }

    // One key field's value (aField 0 .. count - 1) or, for -1, the whole
    // key's; any other number raises qxeInvalidDescriptorNumber.
    virtual TqxKeyValue KeyAsVariant(const uint8_t* aKey, int32_t aField) const = 0;
    // The whole key as text: values joined by ", ", "NULL", "EMPTY", texts in
    // single quotes; never raises.
    std::u16string KeyAsString(const uint8_t* aKey) const;
    // The key's values, named after their fields; never raises.
    void KeyAsExceptionData(const uint8_t* aKey, IqxExceptionDataContainer& aContainer) const;
    virtual bool KeyContainsNulls(const uint8_t* aKey) const;

    TqxBaseKeyDescriptor& KeyDescriptor() const { return bkeKeyDescriptor; }
    // In bytes.
    uint16_t KeyLength() const { return bkeKeyLength; }
    TqxBaseFilterEngine* Filter() const { return bkeFilter.get(); }
    bool NLSVersionChanged() const { return bkeNLSVersionChanged; }
    bool ContainsExtended() const { return bkeContainsExtended; }

    // IqxFieldsSource over a key buffer.
    TqxVariant GetFieldByIndexAsVariant(const uint8_t* aBuffer, int32_t aField) override;
    bool CanReadBlobs() override { return false; }
    intptr_t GetSourceReserved() override { return 0; }

    // "KeyLength", "Fields" (name and type of each field), "Filter".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    // The table's fields descriptor of a key descriptor.
    static TqxFieldsDescriptor& FieldsOf(TqxBaseKeyDescriptor& aDescriptor);
    void SetKeyLength(int32_t aLength);

    TqxBaseKeyDescriptor& bkeKeyDescriptor;
    uint16_t bkeKeyLength = 0;
    TqxMemoryPool bkeMemoryPool;
    std::unique_ptr<TqxBaseFilterEngine> bkeFilter;
    bool bkeNLSVersionChanged = false;
    bool bkeContainsExtended = false;
};

// Keys by record reference alone; its one field is "RefNr".
class TqxRefKeyEngine : public TqxBaseKeyEngine, public IqxFieldDescriptor {
    QX_CLASS(TqxRefKeyEngine, TqxBaseKeyEngine)

public:
    explicit TqxRefKeyEngine(TqxBaseKeyDescriptor& aDescriptor);

    // Requires a TqxRefKeyDescriptor (else EInvalidCast).
    static void CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor);

    void ClearKey(uint8_t* aKey) const override;
    // The index filter (a nil record with a filter: qxeInvalidParameter), then
    // the key is aRefNr.
    uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                      bool aIgnoreFilter) const override;
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                   int32_t aPartialLen) const override;
    using TqxBaseKeyEngine::CompareKey;
    // The references, signed; records and limits are ignored.
    int CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                      int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const override;
    int CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                      int64_t aRefNr2) const override;
    using TqxBaseKeyEngine::CompareRecord;
    bool ComparesRecordsDirectly() const override { return true; }
    TqxKeyValue KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;

    bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const uint8_t* aBuffer,
                           TqxFieldType& aType, int32_t& aSize, bool& aIsNull,
                           const uint8_t*& aData, uint16_t& aCodePage) override;
    int32_t GetFieldFromName(std::u16string_view aName) override;
    int32_t GetFieldCount() override { return 1; }
    IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) override;
    int32_t GetFirstFieldOffset() override { return 0; }

    std::u16string GetFieldName() override { return u"RefNr"; }
    TqxFieldType GetFieldType() override { return qxtInt64; }
    int32_t GetFieldUnits() override { return 0; }
    int32_t GetFieldDecimals() override { return 0; }
    TqxLocaleDescriptor* GetUsedLocaleDescriptor() override { return nullptr; }
    uint16_t GetUsedStorageCodePage() override { return 0; }
};

// Composite keys of a TqxCompKeyDescriptor's key fields.
class TqxCompKeyEngine : public TqxBaseKeyEngine {
    QX_CLASS(TqxCompKeyEngine, TqxBaseKeyEngine)

public:
    explicit TqxCompKeyEngine(TqxBaseKeyDescriptor& aDescriptor);
    ~TqxCompKeyEngine() override;

    // Requires a TqxCompKeyDescriptor (else EInvalidCast) and checks every key
    // field with its key-field engine class.
    static void CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor);

    // All zero, every null flag set.
    void ClearKey(uint8_t* aKey) const override;
    // A nil record gives qxeInvalidParameter.
    uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                      bool aIgnoreFilter) const override;
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                   int32_t aPartialLen) const override;
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override;
    // The records' own bytes and null bitmaps; the references are ignored.
    int CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                      int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const override;
    int CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                      int64_t aRefNr2) const override;
    int CompareRecord(const uint8_t* aRecord1, const uint8_t* aRecord2) const override;
    bool ComparesRecordsDirectly() const override { return true; }
    bool SameKeyFields(const uint8_t* aRecord1, const uint8_t* aRecord2) const override;
    TqxKeyValue KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
    bool KeyContainsNulls(const uint8_t* aKey) const override;

    // The key-field engine of key field aIndex.
    const TqxCompositeKeyFieldEngine& GetKeyFieldEngine(int32_t aIndex) const;
    int32_t KeyFieldCount() const { return ckeKeyFieldCount; }
    // Where key field aIndex's part starts in the key.
    int32_t PartOffset(int32_t aIndex) const { return ckePartOffsets[size_t(aIndex)]; }
    // The reported offset of the first part, (count + 7) div 8.
    int32_t KeyOffset() const { return ckeKeyOffset; }
    // Whether keys start with null flags (not for the no-null engine).
    bool HasNullFlags() const { return ckeHasNullFlags; }

    // aType, aSize (units; the stored length for a ShortString, with aData
    // behind its length byte), null flag, the part and the code page its
    // text is in (that of the key part's bytes, see the .cpp).
    bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const uint8_t* aBuffer,
                           TqxFieldType& aType, int32_t& aSize, bool& aIsNull,
                           const uint8_t*& aData, uint16_t& aCodePage) override;
    // Field name, or field name + "_" + key-field engine name; -1 when none.
    int32_t GetFieldFromName(std::u16string_view aName) override;
    int32_t GetFieldCount() override { return ckeKeyFieldCount; }
    IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) override;
    // Where the first part really starts: ckeKeyOffset here, 0 for the
    // no-null engine.
    int32_t GetFirstFieldOffset() override { return ckeFirstPart; }

protected:
    // Places the parts one after the other from aFirstPart; the descriptor's
    // key length must match them (else qxeInvalidDescriptor).
    void LayOutParts(int32_t aFirstPart);

    // Whether the key has null flags (false for the no-null engine).
    bool ckeHasNullFlags = true;
    // In bytes, from the start of the key.
    int32_t ckeFirstPart = 0;

private:
    template <bool aRecords>
    int CompareFrom(const uint8_t* aA, const uint8_t* aB, int32_t aWhole,
                    int32_t aPartialLen) const;
    // The number of fields compared whole under the prefix rules.
    int32_t WholeFields(int32_t aFieldCount, int32_t aPartialLen) const;
    bool IsNullInKey(const uint8_t* aKey, int32_t aIndex) const {
        return ckeHasNullFlags && ((aKey[aIndex >> 3] >> (aIndex & 7)) & 1) != 0;
    }
    bool IsNullInRecord(const uint8_t* aRecord, int32_t aIndex) const;
    // BuildKey's field by field part, out of line so that a key of one
    // field copied is built without its cost.
    [[gnu::noinline]] uint32_t BuildKeyFields(const uint8_t* aRecord, uint8_t* aKey,
                                              bool aIgnoreFilter) const;
    TqxVariant FieldValue(const uint8_t* aKey, int32_t aIndex) const;

    TqxFieldsDescriptor& ckeFieldsDescriptor;
    std::vector<std::unique_ptr<TqxCompositeKeyFieldEngine>> ckeKeyFieldEngines;
    std::vector<int> ckeKeyFieldInvertNull;
    std::vector<std::pair<std::u16string, int32_t>> ckeKeyFieldNames;
    std::vector<int32_t> ckePartOffsets;
    std::vector<int32_t> ckeFieldOffsets;
    std::vector<int32_t> ckeFieldNumbers;
    int32_t ckeKeyFieldCount = 0;
    int32_t ckeKeyOffset = 0;
    // A key of one field whose part is the field's bytes copied, at most 8
    // of them, after at most one byte of null flags: its length (BuildKey
    // writes it by moves of fixed width), else 0.
    int32_t ckeOneCopied = 0;
};

// Composite keys without null flags, for keys of required fields only.
class TqxNoNullCompKeyEngine : public TqxCompKeyEngine {
    QX_CLASS(TqxNoNullCompKeyEngine, TqxCompKeyEngine)

public:
    explicit TqxNoNullCompKeyEngine(TqxBaseKeyDescriptor& aDescriptor);

    // All zero.
    void ClearKey(uint8_t* aKey) const override;
    bool KeyContainsNulls(const uint8_t*) const override { return false; }
};

// Registers the three engines in the key-engine family; later calls do
// nothing until unregistered.
void qxRegisterKeyEngines();
void qxUnregisterKeyEngines();

// Composite keys and the key-field engine.
//
// A key of a composite key descriptor is a byte string built from a record:
//
//   +----------------------+--------+--------+-----+----------+
//   | null flags           | part 0 | part 1 | ... | part n-1 |
//   | (n + 7) div 8 bytes  |        |        |     |          |
//   +----------------------+--------+--------+-----+----------+
//
// Bit (i and 7) of flag byte (i shr 3) is set when key field i is null; each
// part takes exactly its key field's key part length (qxsdKeyDescriptor.h)
// and is all zero when its field is null. An empty key is all zero with every
// flag byte 255. The no-null composite key has no flag bytes.
//
// For each key field a key-field engine (TqxCompositeKeyFieldEngine or a
// registered descendant, chosen by the key field's engine name) builds the
// field's part from the field's bytes in the record and compares two parts,
// fully or on a prefix. Every decision (type, direction, locale or byte order,
// case, code pages) is taken when the engine is made: a comparison is one
// call through a bound routine. Text parts compare either by code unit values
// ("byte order") or through the locale's collation (qxsdCollation.h); 8-bit
// text of a single-byte code page goes through the collation's rank table
// (qxsdCollationRanks.h), which answers as the collation does. Every scan of
// a text part stops at the part's end.
//
// Byte order is used when the key field's locale is 0, except for wide text,
// which is ordered by byte order only when the dictionary says so (or, outside
// a dictionary, unless "Disable30900LocaleFixes" is set); otherwise wide text
// goes through the root collation.
//
// Prefix comparisons (byte arrays and the three string types) take a length n
// in units; qxKeyPrefixSecondLength means "the length of the second value",
// qxKeyPrefixFirstLength "the length of the first". n is capped at the part's
// room and at each text's own length.
//
// Engines are read-only once made and compare from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/keys/qxsdFieldsSource.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"

class TqxCollation;
class TqxCollationRanks;
class TqxCompositeKeyFieldEngine;
class TqxBaseFilterEngine;
struct TqxCodePageInfo;

QX_DECLARE_EXCEPTION(EqxCompositeKeyFieldEngineException, EqxBaseException);

inline constexpr int32_t qxKeyPrefixSecondLength = 2147483645;
inline constexpr int32_t qxKeyPrefixFirstLength = 2147483646;

// The metaclass of key-field engines: made for a key field, and able to
// refuse one (CheckValid; the engines here refuse none).
class TqxKeyFieldEngineClass
    : public TqxClassOf<TqxCompositeKeyFieldEngine, TqxKeyFieldDescriptor&> {
public:
    using TqxClassOf::TqxClassOf;
    virtual void CheckValid(TqxKeyFieldDescriptor& aKeyField) const;
};

class TqxCompositeKeyFieldEngine : public TqxPersistent, public IqxFieldDescriptor {
public:
    using ClassRefType = TqxKeyFieldEngineClass;
    QX_CLASS(TqxCompositeKeyFieldEngine, TqxPersistent)

public:
    // The set-up: unsupported types raise qxeCapabilityNotSupported "FieldType not supported by
    // TqxCompositeKeyFieldEngine"; a key field without a field 9999.
    explicit TqxCompositeKeyFieldEngine(TqxKeyFieldDescriptor& aKeyField);
    ~TqxCompositeKeyFieldEngine() override;

    // The registry of engine classes by name (case-insensitive, duplicates
    // raise), guarded by one padlock.
    static void Register(const ClassRefType& aClass, std::u16string_view aName);
    // Removes every entry whose class is aClass or derives from it.
    static void Unregister(const ClassRefType& aClass);
    // The engine registered under the key field's engine name; a name never
    // registered raises qxeSubEngineNotSupported "CompositeKeyFieldEngine \"%s\" is not
    // registered".
    static std::unique_ptr<TqxCompositeKeyFieldEngine>
    CreateEngine(TqxKeyFieldDescriptor& aKeyField);
    // The same lookup, then the class's CheckValid.
    static void CheckValidBase(TqxKeyFieldDescriptor& aKeyField);

    // -1, 0 or 1 for two key parts.
    int CompareKey(const uint8_t* aA, const uint8_t* aB) const {
        return fCompareKey(*this, aA, aB);
    }
    bool HasPartialCompareKey() const { return fPartialCompareKey != nullptr; }
    // The first aLength units of two key parts; only when HasPartialCompareKey.
    int PartialCompareKey(const uint8_t* aA, const uint8_t* aB, int32_t aLength) const {
        return fPartialCompareKey(*this, aA, aB, aLength);
    }
    // Two field values taken from records (each at the field's offset).
    int CompareFieldDirect(const uint8_t* aA, const uint8_t* aB) const {
        return fCompareFieldDirect(*this, aA, aB);
    }
    bool HasPartialCompareFieldDirect() const { return fPartialCompareFieldDirect != nullptr; }
    int PartialCompareFieldDirect(const uint8_t* aA, const uint8_t* aB, int32_t aLength) const {
        return fPartialCompareFieldDirect(*this, aA, aB, aLength);
    }
    // Writes exactly the key part (KeyLength bytes) from the field's bytes.
    void BuildKey(const uint8_t* aField, uint8_t* aKey) const { fBuildKey(*this, aField, aKey); }
    // The key part as a value of the field's type.
    TqxVariant KeyAsVariant(const uint8_t* aKey) const;

    const std::u16string& FieldName() const { return ckfeFieldName; }
    TqxFieldType FieldType() const { return ckfeFieldType; }
    int32_t FieldDecimals() const { return ckfeFieldDecPl; }
    int32_t FieldLength() const { return ckfeFieldLength; }
    int32_t FieldOffset() const { return ckfeFieldOffset; }
    int32_t FieldNumber() const { return ckfeFieldNumber; }
    int32_t KeyChars() const { return ckfeKeyChars; }
    int32_t KeyLength() const { return ckfeKeyLength; }
    int32_t BuildKeyLength() const { return ckfeBuildKeyLength; }
    int32_t KeyUnits() const { return ckfeKeyUnits; }
    uint32_t Locale() const { return ckfeLocale; }
    bool UseByteOrder() const { return ckfeUseByteOrder; }
    uint32_t CompareFlags() const { return ckfeCompareFlags; }
    TqxLocaleDescriptor* LocaleDescriptor() const { return ckfeLocaleDescriptor; }
    uint16_t StorageCodePage() const { return ckfeStorageCodepage; }
    uint16_t CompareCodePage() const { return ckfeCompareCodepage; }
    // The code page of a text part's bytes: the storage code page when the
    // two agree (or either is 0, the default), else the compare code page.
    uint16_t KeyCodePage() const {
        const bool agree = ckfeStorageCodepage == 0 || ckfeCompareCodepage == 0 ||
                           ckfeStorageCodepage == ckfeCompareCodepage;
        return agree ? ckfeStorageCodepage : ckfeCompareCodepage;
    }
    bool NLSVersionChanged() const { return ckfeNLSVersionChanged; }
    bool InvertNull() const { return fInvertNull; }
    bool FilterNull() const { return fFilterNull; }
    bool FilterNonNull() const { return fFilterNonNull; }
    bool KeySameAsRecordFormat() const { return fKeySameAsRecordFormat; }
    // The length of the key part when it is the field's first bytes copied
    // as they stand and nothing else (a number's key), else 0.
    int32_t CopiedKeyLength() const;
    bool Descending() const { return fDescending; }
    // The width in bytes of a part that compares as a plain integer (its
    // bytes a little-endian integer of that width, signed or not, ordered
    // by value and by the direction), 0 for any other part: an index of one
    // such part may compare its keys without the routine's call.
    int32_t IntegerPartBytes() const { return fIntegerBytes; }
    bool IntegerPartSigned() const { return fIntegerSigned; }
    // The same for a part that compares as a plain floating-point number
    // (4 or 8 bytes, the host's float or double), 0 for any other part.
    int32_t FloatPartBytes() const { return fFloatBytes; }

    // IqxFieldDescriptor: the key part as a field (its units, the compare
    // code page).
    std::u16string GetFieldName() override { return ckfeFieldName; }
    TqxFieldType GetFieldType() override { return ckfeFieldType; }
    int32_t GetFieldUnits() override { return ckfeKeyUnits; }
    int32_t GetFieldDecimals() override { return ckfeFieldDecPl; }
    TqxLocaleDescriptor* GetUsedLocaleDescriptor() override { return ckfeLocaleDescriptor; }
    uint16_t GetUsedStorageCodePage() override { return ckfeCompareCodepage; }

    using TCompareFn = int (*)(const TqxCompositeKeyFieldEngine&, const uint8_t*, const uint8_t*);
    using TPartialCompareFn = int (*)(const TqxCompositeKeyFieldEngine&, const uint8_t*,
                                      const uint8_t*, int32_t);
    using TBuildFn = void (*)(const TqxCompositeKeyFieldEngine&, const uint8_t*, uint8_t*);

protected:
    // Binds the build routine; a key part that is no longer a plain copy of
    // the field makes the field comparisons build keys first.
    void SetBuildKey(TBuildFn aBuild, bool aKeySameAsRecordFormat);

private:
    friend struct TqxKeyFieldRoutines;
    void BindFieldCompares();

    std::u16string ckfeFieldName;
    TqxFieldType ckfeFieldType;
    int32_t ckfeFieldDecPl;
    int32_t ckfeFieldLength;
    int32_t ckfeFieldOffset;
    int32_t ckfeFieldNumber;
    int32_t ckfeKeyChars;
    int32_t ckfeKeyLength;
    int32_t ckfeBuildKeyLength;
    int32_t ckfeKeyUnits;
    uint32_t ckfeLocale = 0;
    bool ckfeUseByteOrder = true;
    uint32_t ckfeCompareFlags = 0;
    TqxLocaleDescriptor* ckfeLocaleDescriptor = nullptr;
    uint16_t ckfeStorageCodepage = 0;
    uint16_t ckfeCompareCodepage = 0;
    bool ckfeNLSVersionChanged = false;
    bool fInvertNull = false;
    bool fFilterNull = false;
    bool fFilterNonNull = false;
    bool fDescending = false;
    bool fIgnoreCase = false;
    bool fKeySameAsRecordFormat = true;
    int32_t fIntegerBytes = 0;
    bool fIntegerSigned = false;
    int32_t fFloatBytes = 0;
    // The collation of locale comparisons; nullptr with byte order.
    const TqxCollation* fCollation = nullptr;
    // Its rank table for 8-bit text of a single-byte compare code page.
    const TqxCollationRanks* fRanks = nullptr;
    // The text forms of GUIDs of a text key field compare by this one.
    const TqxCollation* fGuidCollation = nullptr;
    const TqxCodePageInfo* fCompareCP = nullptr;
    const TqxCodePageInfo* fStorageCP = nullptr;
    TCompareFn fCompareKey = nullptr;
    TCompareFn fCompareFieldDirect = nullptr;
    TPartialCompareFn fPartialCompareKey = nullptr;
    TPartialCompareFn fPartialCompareFieldDirect = nullptr;
    TBuildFn fBuildKey = nullptr;
};

// Keeps only the digits "0" to "9" of string values, so that "(01) 23-45"
// and "012345" have equal keys; registered as "NumbersOnly".
class TqxNumbersOnlyCKFE : public TqxCompositeKeyFieldEngine {
    QX_CLASS(TqxNumbersOnlyCKFE, TqxCompositeKeyFieldEngine)

public:
    explicit TqxNumbersOnlyCKFE(TqxKeyFieldDescriptor& aKeyField);
};

// Registers the default engine under the empty name and TqxNumbersOnlyCKFE
// under "NumbersOnly"; later calls do nothing until unregistered.
void qxRegisterKeyFieldEngines();
void qxUnregisterKeyFieldEngines();

// The layout of a composite key descriptor's keys with one engine per key
// field: builds keys from records and compares them. The key descriptor and
// the fields descriptor must outlive it.
class TqxCompositeKeyLayout {
public:
    // A key with a filter gets an active filter engine over aFields.
    TqxCompositeKeyLayout(TqxCompKeyDescriptor& aKey, TqxFieldsDescriptor& aFields);
    ~TqxCompositeKeyLayout();

    int32_t KeyLength() const { return ckKeyLength; }
    int32_t NullFlagBytes() const { return ckNullFlagBytes; }
    int32_t FieldCount() const { return int32_t(ckEngines.size()); }
    const TqxCompositeKeyFieldEngine& Engine(int32_t aPosition) const {
        return *ckEngines[size_t(aPosition)];
    }
    // Whether any text part's collation changed since the table was built.
    bool NLSVersionChanged() const;

    // The empty key: all zero, every null-flag byte 255.
    void InitKey(uint8_t* aKey) const;
    // The key of a record; false when the record gets no key (a null field
    // with FilterNull, a non-null one with FilterNonNull, or the key's filter
    // refuses the record), unless aUnconditional.
    bool BuildKey(const uint8_t* aRecord, uint8_t* aKey, bool aUnconditional = false) const;
    bool IsNull(const uint8_t* aKey, int32_t aPosition) const;
    // -1, 0 or 1: field by field, nulls first (last with InvertNull).
    int CompareKeys(const uint8_t* aA, const uint8_t* aB) const;
    // The first aFields fields fully, then, when aPrefix > 0, the next field
    // on a prefix of aPrefix units (fully when it has no prefix comparison).
    int PartialCompareKeys(const uint8_t* aA, const uint8_t* aB, int32_t aFields,
                           int32_t aPrefix) const;
    // Two records on their first aFields key fields, as the keys would
    // order: nulls first (last with InvertNull), then each key-field engine
    // on the fields' bytes; -1, 0 or 1.
    int CompareRecords(const uint8_t* aA, const uint8_t* aB, int32_t aFields) const;

private:
    int CompareNulls(const uint8_t* aA, const uint8_t* aB, int32_t aPosition, bool& aDone) const;

    TqxFieldsDescriptor& ckFields;
    std::vector<std::unique_ptr<TqxCompositeKeyFieldEngine>> ckEngines;
    std::vector<int32_t> ckPartOffsets;
    int32_t ckKeyLength = 0;
    int32_t ckNullFlagBytes = 0;
    std::unique_ptr<TqxBaseFilterEngine> ckFilter;
};

// The locale descriptor: how the text of a table, a field or a key field is
// stored and compared.
//
// A locale identifier (a Windows LCID; 0 = none: text compares by code unit
// and is stored in the default code page), five comparison options, an
// optional storage code page, and the collation version recorded when the
// table was built, so that indices built under another collation are
// recognised.
//
// Stream body, after the item head (typed values):
//
//   Integer   body version: 2 for clients from 30900 on, 1 for older ones or
//             with the switch "Disable30900LocaleFixes"
//   Integer   locale identifier
//   Boolean x 5  ignore kana type, ignore non-space, ignore symbols, ignore
//             width, use string sort
//   Integer   override storage code page
//   version 2:
//   Boolean   a build version follows
//   Integer x 3  NLS version, defined version, effective identifier
//   GUID      custom version
//
// Every Integer is a 32-bit integer value, the unsigned words included (their
// 32 bits); a 64-bit form, which earlier writers gave words of 2^31 or more,
// is still read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/ll/threads/qxllSystem.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"

QX_DECLARE_EXCEPTION(EqxLocaleDescriptorException, EqxDictionaryItemException);

// The collation version record: 32 bytes (size, NLS version, defined
// version, effective locale, custom version).
using TqxNLSVersionInfo = TqxNLSVersionInfoEx;

// Comparison flags, as one number (the system's normalisation flags).
inline constexpr uint32_t qxLocaleIgnoreNonSpace = 2;
inline constexpr uint32_t qxLocaleIgnoreSymbols = 4;
inline constexpr uint32_t qxLocaleStringSort = 4096;
inline constexpr uint32_t qxLocaleIgnoreKanaType = 65536;
inline constexpr uint32_t qxLocaleIgnoreWidth = 131072;

class TqxLocaleDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxLocaleDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxLocaleDescriptor, TqxDictionaryItem)

public:
    // The locale becomes the system default locale.
    explicit TqxLocaleDescriptor(TqxPersistent* aParent);
    ~TqxLocaleDescriptor() override;

    int32_t Version() const { return ldVersion; }
    uint32_t Locale() const { return ldLocale; }
    // Read-only check; 0 stays 0, any other value resolves to a concrete
    // locale.
    void SetLocale(uint32_t aLocale);
    uint32_t Flags() const;
    // Read-only check; sets the five options from the flag bits.
    void SetFlags(uint32_t aFlags);
    bool IgnoreKanaType() const { return ldIgnoreKanaType; }
    bool IgnoreNonSpace() const { return ldIgnoreNonSpace; }
    bool IgnoreSymbols() const { return ldIgnoreSymbols; }
    bool IgnoreWidth() const { return ldIgnoreWidth; }
    bool UseStringSort() const { return ldUseStringSort; }
    uint16_t OverrideStorageCodePage() const { return ldOverrideStorageCodepage; }
    void SetOverrideStorageCodePage(uint16_t aCodePage);
    bool IsDefaultStringLiteralLocale() const { return ldIsDefaultStringLiteralLocale; }
    void SetIsDefaultStringLiteralLocale(bool aValue) { ldIsDefaultStringLiteralLocale = aValue; }

    // 0 without locale; else the locale's ANSI code page.
    uint16_t CompareCodePage() const;
    // The override when set, else the compare code page.
    uint16_t StorageCodePage() const;

    // The collation version recorded at build time; nullptr when none.
    const TqxNLSVersionInfo* BuildVersion() const { return ldNLSVersionInfoBuild.get(); }
    // The present collation version, fetched once.
    const TqxNLSVersionInfo& CurrentVersion();
    // True without locale or recorded build version; else whether the
    // present version equals the recorded one.
    bool GetCurrentLocaleVersionEqualToBuildVersion();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // As the item's Assign (the source written at the engine's version and
    // read back); a plain source (no custom strings, no constraint name,
    // beside a target without a constraint name) is copied field by field,
    // with the same outcome.
    void Assign(const TqxPersistent& aSource) override;
    // Whether both write the same bytes at the engine's version (a result
    // table's fields are matched so), compared field by field for plain
    // ones.
    bool SameStoredForm(const TqxLocaleDescriptor& aOther) const;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t ldVersion = 0;
    uint32_t ldLocale = 0;
    bool ldIgnoreKanaType = false;
    bool ldIgnoreNonSpace = false;
    bool ldIgnoreSymbols = false;
    bool ldIgnoreWidth = false;
    bool ldUseStringSort = false;
    uint16_t ldOverrideStorageCodepage = 0;
    bool ldIsDefaultStringLiteralLocale = false;
    // Published once; a thread that loses the race frees its own record.
    std::atomic<TqxNLSVersionInfo*> ldNLSVersionInfoCurrent{nullptr};
    std::unique_ptr<TqxNLSVersionInfo> ldNLSVersionInfoBuild;
};

/*
 * Holds the locale, comparison options and storage code page for stored text, and tells whether
 * the system's collation still matches the one recorded at build time. Setters turn default and
 * neutral identifiers into concrete ones; CheckValid then tests the result and, for a build,
 * copies the current collation version into the build record. SaveToWriter and LoadFromReader
 * carry these values in one fixed field order. Assign and SameStoredForm give the outcome of that
 * stream format without a stream where the items are plain, so a change to the body has to be made
 * in all four methods.
 */
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

#include <string>

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllSystem.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"

namespace {

// A concrete locale for a default or a language-neutral identifier: the
// project's locale for the defaults, the language's first built-in locale for
// a neutral one (sub-language 0).
uint32_t concreteLocale(uint32_t locale) {
    locale = qxResolveLocale(locale);
    // Identifiers with bits above the ten language bits are already concrete, as are those without
    // a language. 0x0C09 returns here unchanged; 0x0009 goes on, and becomes 0x0409 if the table
    // has it.
    if ((locale & 0xFFFFFC00u) != 0 || (locale & 0x3FF) == 0)
        return locale;
    const uint32_t primary = locale & 0x3FF;
    if (qxFindLocaleInfo(primary | 0x400))
        return primary | 0x400;
    // Without a 0x400 entry the first table entry of the language wins, so table order matters.
    // Entries with bits above the low 16 are passed over, as those select an alternate sort order.
    for (const TqxLocaleInfo& info : qxBuiltInLocales())
        if ((info.locale & 0x3FF) == primary && (info.locale >> 16) == 0)
            return info.locale;
    // Nothing matched: the neutral identifier is kept as it is, and whether it is acceptable is
    // left to CheckValid.
    return locale;
}

// A number the body stores as an Integer; bodies of earlier writers may hold
// it in the 64-bit form.
uint32_t readWord(TqxReader& aReader) {
    // Held in 64 bits so that the range can be tested before narrowing; a value of 2^32 raises an
    // error here instead of turning into 0.
    const int64_t value = qxReadUInt32(aReader);
    if (value < 0 || value > int64_t(UINT32_MAX))
        qxRaiseIncompatibleStream();
    return uint32_t(value);
}

// The size field is left out: it describes the record in memory and is not part of the stream, so
// it says nothing about the collation.
bool sameVersion(const TqxNLSVersionInfo& a, const TqxNLSVersionInfo& b) {
    return a.dwNLSVersion == b.dwNLSVersion && a.dwDefinedVersion == b.dwDefinedVersion &&
           a.dwEffectiveId == b.dwEffectiveId &&
           qxSameGuid(a.guidCustomVersion, b.guidCustomVersion);
}

} // namespace

TqxLocaleDescriptor::TqxLocaleDescriptor(TqxPersistent* aParent)
    : TqxDictionaryItem(aParent), ldLocale(concreteLocale(qxLOCALE_SYSTEM_DEFAULT)) {}

TqxLocaleDescriptor::~TqxLocaleDescriptor() {
    // The atomic holds a plain owning pointer, so the record has to be freed by hand; deleting
    // nullptr is harmless when none was fetched.
    delete ldNLSVersionInfoCurrent.exchange(nullptr);
}

void TqxLocaleDescriptor::SetLocale(uint32_t aLocale) {
    CheckReadOnly();
    // 0 means no locale and must bypass concreteLocale, which is meant for defaults and neutral
    // identifiers.
    ldLocale = aLocale == 0 ? 0 : concreteLocale(aLocale);
}

uint32_t TqxLocaleDescriptor::Flags() const {
    return (ldIgnoreNonSpace ? qxLocaleIgnoreNonSpace : 0) |
           (ldIgnoreSymbols ? qxLocaleIgnoreSymbols : 0) |
           (ldUseStringSort ? qxLocaleStringSort : 0) |
           (ldIgnoreKanaType ? qxLocaleIgnoreKanaType : 0) |
           (ldIgnoreWidth ? qxLocaleIgnoreWidth : 0);
}

// Replaces all five options at once, so a bit left out switches its option off. Other bits are
// dropped: after SetFlags(4099), which is 4096 + 2 + 1, Flags() gives 4098.
void TqxLocaleDescriptor::SetFlags(uint32_t aFlags) {
    CheckReadOnly();
    ldIgnoreNonSpace = (aFlags & qxLocaleIgnoreNonSpace) != 0;
    ldIgnoreSymbols = (aFlags & qxLocaleIgnoreSymbols) != 0;
    ldUseStringSort = (aFlags & qxLocaleStringSort) != 0;
    ldIgnoreKanaType = (aFlags & qxLocaleIgnoreKanaType) != 0;
    ldIgnoreWidth = (aFlags & qxLocaleIgnoreWidth) != 0;
}

void TqxLocaleDescriptor::SetOverrideStorageCodePage(uint16_t aCodePage) {
    CheckReadOnly();
    ldOverrideStorageCodepage = aCodePage;
}

uint16_t TqxLocaleDescriptor::CompareCodePage() const {
    return ldLocale == 0 ? 0 : qxLocaleAnsiCodePage(ldLocale);
}

uint16_t TqxLocaleDescriptor::StorageCodePage() const {
    return ldOverrideStorageCodepage != 0 ? ldOverrideStorageCodepage : CompareCodePage();
}

const TqxNLSVersionInfo& TqxLocaleDescriptor::CurrentVersion() {
    // The acquire load pairs with the release in the exchange below, so a thread that sees the
    // pointer also sees the filled record.
    TqxNLSVersionInfo* current = ldNLSVersionInfoCurrent.load(std::memory_order_acquire);
    if (current != nullptr)
        return *current;
    auto fresh = std::make_unique<TqxNLSVersionInfo>();
    qxGetNLSVersionInfo(ldLocale, *fresh);
    TqxNLSVersionInfo* expected = nullptr;
    // Only the thread that still finds nullptr publishes its record and gives up ownership of it.
    // On failure the exchange puts the winner's pointer into expected.
    if (ldNLSVersionInfoCurrent.compare_exchange_strong(expected, fresh.get(),
                                                        std::memory_order_acq_rel))
        return *fresh.release();
    return *expected; // another thread published first; ours is freed
}

bool TqxLocaleDescriptor::GetCurrentLocaleVersionEqualToBuildVersion() {
    if (ldLocale == 0 || !ldNLSVersionInfoBuild)
        return true;
    return sameVersion(CurrentVersion(), *ldNLSVersionInfoBuild);
}

void TqxLocaleDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (ldLocale != 0 && !qxIsKnownLocale(ldLocale))
        throw EqxLocaleDescriptorException(qxeInvalidLanguageDriver,
                                           "Locale not supported/installed: %d", int(ldLocale));
    if (ldOverrideStorageCodepage != 0 && !qxIsKnownCodePage(ldOverrideStorageCodepage))
        throw EqxLocaleDescriptorException(qxeInvalidLanguageDriver, "Invalid codepage: %d",
                                           int(ldOverrideStorageCodepage));
    // Recording comes after the checks, so a descriptor that fails them keeps its earlier build
    // record.
    if (!aForBuild)
        return;
    // A copy is stored, separate from the cached current version. Without a locale, or with the
    // fixes disabled, an earlier record is cleared so that it cannot be compared later.
    if (ldLocale != 0 && !qxDisable30900LocaleFixes())
        ldNLSVersionInfoBuild = std::make_unique<TqxNLSVersionInfo>(CurrentVersion());
    else
        ldNLSVersionInfoBuild.reset();
}

// The build record and the string literal mark do not count here: two descriptors can be equal and
// still differ in SameStoredForm.
bool TqxLocaleDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxLocaleDescriptor*>(&aOther);
    return other != nullptr && ldLocale == other->ldLocale &&
           ldIgnoreKanaType == other->ldIgnoreKanaType &&
           ldIgnoreNonSpace == other->ldIgnoreNonSpace &&
           ldIgnoreSymbols == other->ldIgnoreSymbols && ldIgnoreWidth == other->ldIgnoreWidth &&
           ldUseStringSort == other->ldUseStringSort &&
           ldOverrideStorageCodepage == other->ldOverrideStorageCodepage;
}

namespace {

// The body version written at the engine's own version.
int32_t engineBodyVersion() {
    // Must choose as SaveToWriter does for a client at the engine's version, since Assign and
    // SameStoredForm rely on it in place of a real stream.
    return qxEngineVersion >= qxVersionLocaleFixes && !qxDisable30900LocaleFixes() ? 2 : 1;
}

// No custom string and no constraint name: the item's head then writes its
// version, an empty list and the identifier alone.
bool plainItem(const TqxLocaleDescriptor& aItem) {
    return (!aItem.HasCustomStrings() ||
            const_cast<TqxLocaleDescriptor&>(aItem).CustomStrings().Count() == 0) &&
           aItem.ConstraintName().empty();
}

std::string storedBytes(const TqxLocaleDescriptor& aItem) {
    TqxMemoryStream stream;
    {
        // The writer buffers, so it is flushed and closed in its own scope before the stream's
        // memory is read.
        TqxWriter writer(stream);
        aItem.SaveToWriter(writer, qxEngineVersion);
        writer.FlushBuffer();
    }
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

} // namespace

void TqxLocaleDescriptor::Assign(const TqxPersistent& aSource) {
    const TqxLocaleDescriptor* source = nullptr;
    // Both sides must be exactly this class; a derived class may store more than the fields copied
    // below, and goes through the inherited Assign.
    if (&aSource.ClassType() == &ClassType() && &ClassType() == &StaticClass())
        source = static_cast<const TqxLocaleDescriptor*>(&aSource);
    if (source == nullptr || !plainItem(*source) || !ConstraintName().empty()) {
        TqxDictionaryItem::Assign(aSource);
        return;
    }
    // What reading the written copy back does: the custom strings emptied,
    // the identifier and the (empty) constraint name kept.
    if (HasCustomStrings())
        CustomStrings().Clear();
    const int32_t version = engineBodyVersion();
    ldVersion = version;
    ldLocale = source->ldLocale;
    ldIgnoreKanaType = source->ldIgnoreKanaType;
    ldIgnoreNonSpace = source->ldIgnoreNonSpace;
    ldIgnoreSymbols = source->ldIgnoreSymbols;
    ldIgnoreWidth = source->ldIgnoreWidth;
    ldUseStringSort = source->ldUseStringSort;
    ldOverrideStorageCodepage = source->ldOverrideStorageCodepage;
    ldNLSVersionInfoBuild.reset();
    // A version 1 body has no room for a build record, so the target ends up without one even if
    // the source has it.
    if (version == 2 && source->ldNLSVersionInfoBuild) {
        const TqxNLSVersionInfo& from = *source->ldNLSVersionInfoBuild;
        auto build = std::make_unique<TqxNLSVersionInfo>();
        build->dwNLSVersionInfoSize = sizeof(TqxNLSVersionInfo);
        build->dwNLSVersion = from.dwNLSVersion;
        build->dwDefinedVersion = from.dwDefinedVersion;
        build->dwEffectiveId = from.dwEffectiveId;
        build->guidCustomVersion = from.guidCustomVersion;
        ldNLSVersionInfoBuild = std::move(build);
    }
}

bool TqxLocaleDescriptor::SameStoredForm(const TqxLocaleDescriptor& aOther) const {
    if (!plainItem(*this) || !plainItem(aOther))
        return storedBytes(*this) == storedBytes(aOther);
    if (ID() != aOther.ID() || ldLocale != aOther.ldLocale || Flags() != aOther.Flags() ||
        ldOverrideStorageCodepage != aOther.ldOverrideStorageCodepage)
        return false;
    if (engineBodyVersion() != 2)
        return true;
    const TqxNLSVersionInfo* a = ldNLSVersionInfoBuild.get();
    const TqxNLSVersionInfo* b = aOther.ldNLSVersionInfoBuild.get();
    // Two missing records match, a missing and a present one differ, and two present ones are
    // compared by content.
    return a == nullptr || b == nullptr ? a == b : sameVersion(*a, *b);
}

void TqxLocaleDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxLocaleDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    const int32_t version =
        aClientVersion >= qxVersionLocaleFixes && !qxDisable30900LocaleFixes() ? 2 : 1;
    aWriter.WriteInteger(version);
    qxWriteUInt32(aWriter, ldLocale);
    aWriter.WriteBoolean(ldIgnoreKanaType);
    aWriter.WriteBoolean(ldIgnoreNonSpace);
    aWriter.WriteBoolean(ldIgnoreSymbols);
    aWriter.WriteBoolean(ldIgnoreWidth);
    aWriter.WriteBoolean(ldUseStringSort);
    aWriter.WriteInteger(int32_t(ldOverrideStorageCodepage));
    if (version == 2) {
        // The Boolean tells the reader whether the record follows; a version 1 body ends before
        // it.
        aWriter.WriteBoolean(ldNLSVersionInfoBuild != nullptr);
        if (ldNLSVersionInfoBuild) {
            qxWriteUInt32(aWriter, ldNLSVersionInfoBuild->dwNLSVersion);
            qxWriteUInt32(aWriter, ldNLSVersionInfoBuild->dwDefinedVersion);
            qxWriteUInt32(aWriter, ldNLSVersionInfoBuild->dwEffectiveId);
            aWriter.WriteGuid(ldNLSVersionInfoBuild->guidCustomVersion);
        }
    }
}

void TqxLocaleDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    const int32_t version = aReader.ReadInteger();
    if (version != 1 && version != 2)
        qxRaiseIncompatibleStream();
    ldVersion = version;
    // Taken as stored, without concreteLocale, so a loaded descriptor keeps the identifier it was
    // written with.
    ldLocale = readWord(aReader);
    ldIgnoreKanaType = aReader.ReadBoolean();
    ldIgnoreNonSpace = aReader.ReadBoolean();
    ldIgnoreSymbols = aReader.ReadBoolean();
    ldIgnoreWidth = aReader.ReadBoolean();
    ldUseStringSort = aReader.ReadBoolean();
    const int32_t codePage = aReader.ReadInteger();
    // Checked before the cast to 16 bits, where 65536 would become 0 and read as no override.
    if (codePage < 0 || codePage > 0xFFFF)
        qxRaiseIncompatibleStream();
    ldOverrideStorageCodepage = uint16_t(codePage);
    ldNLSVersionInfoBuild.reset();
    if (version == 2 && aReader.ReadBoolean()) {
        // Filled locally and handed over only when complete, so a read that fails midway leaves no
        // partial record.
        auto build = std::make_unique<TqxNLSVersionInfo>();
        build->dwNLSVersionInfoSize = sizeof(TqxNLSVersionInfo);
        build->dwNLSVersion = readWord(aReader);
        build->dwDefinedVersion = readWord(aReader);
        build->dwEffectiveId = readWord(aReader);
        build->guidCustomVersion = aReader.ReadGuid();
        ldNLSVersionInfoBuild = std::move(build);
    }
}

/*
 * Describes the filters applied to tokens and the hubs that group them; no token is processed
 * here. An owner such as an extractor holds one filter hub and forwards its filter calls to it,
 * and that hub holds named filters. The filters carry plain settings: setters check for read-only
 * and then store the value, while loading assigns the fields directly. Comparing, saving and
 * loading start with the base class, and each level writes its own version 1 ahead of its values,
 * so both stream directions must change together.
 */
#include "engine/sd/text/qxsdTokenFilters.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

using namespace qx_fulltext;

// The set used to split text at spaces, line and paragraph ends, brackets, quotes and other
// punctuation. Dash and connector punctuation are not in the list, unlike the other kinds of
// punctuation named here.
TqxCharacterCategories qxDefaultSeparatorCategories() {
    TqxCharacterCategories categories;
    for (TqxCharacterCategory c :
         {ccSeparatorSpace, ccSeparatorLine, ccSeparatorParagraph, ccPunctuationOpen,
          ccPunctuationClose, ccPunctuationInitialQuote, ccPunctuationFinalQuote,
          ccPunctuationOther, ccSegmentSeparator, ccWhiteSpace, ccSpaceOther})
        categories.Include(c);
    return categories;
}

// The pointer to the hub stays null until CreateTokenFilterHub is called, and the forwarding
// methods below must not be used before that.
TqxTokenFilterHubOwner::TqxTokenFilterHubOwner() = default;

// Defined here because deleting the hub through its unique_ptr needs the complete hub class.
TqxTokenFilterHubOwner::~TqxTokenFilterHubOwner() = default;

// The owner becomes the parent of the hub and must outlive it. A second call would destroy the
// earlier hub with all its filters.
void TqxTokenFilterHubOwner::CreateTokenFilterHub(TqxPersistent* aOwner) {
    tokenFilterHub_ = std::make_unique<TqxTokenFilterHubDescriptor>(aOwner);
}

// Lets an owner drop the hub early in its own destructor. Afterwards the forwarding methods have
// nothing to work on.
void TqxTokenFilterHubOwner::FreeTokenFilterHub() {
    tokenFilterHub_.reset();
}

int32_t TqxTokenFilterHubOwner::TokenFilterCount() const {
    return tokenFilterHub_->TokenFilterCount();
}

TqxBaseTokenFilterDescriptor* TqxTokenFilterHubOwner::TokenFilter(int32_t aIndex) const {
    // Index -1 stands for the hub itself and the other values for its members: with two filters,
    // -1, 0 and 1 can be asked for.
    if (aIndex == -1)
        return tokenFilterHub_.get();
    return tokenFilterHub_->TokenFilter(aIndex);
}

const std::u16string& TqxTokenFilterHubOwner::TokenFilterName(int32_t aIndex) const {
    // The result is a reference, so the hub's empty name comes from a static string; a temporary
    // would be gone on return.
    return aIndex == -1 ? noName() : tokenFilterHub_->TokenFilterName(aIndex);
}

// Adds to the owner's top hub; a filter for a nested hub is added through that hub itself.
TqxBaseTokenFilterDescriptor* TqxTokenFilterHubOwner::AddTokenFilter(std::u16string_view aName,
                                                                     const TqxClass* aClass) {
    return tokenFilterHub_->AddTokenFilter(aName, aClass);
}

void TqxTokenFilterHubOwner::RemoveTokenFilter(TqxBaseTokenFilterDescriptor* aFilter) {
    tokenFilterHub_->RemoveTokenFilter(aFilter);
}

void TqxTokenFilterHubOwner::RemoveTokenFilter(std::u16string_view aName) {
    tokenFilterHub_->RemoveTokenFilter(aName);
}

void TqxTokenFilterHubOwner::RemoveTokenFilter(int32_t aPosition) {
    tokenFilterHub_->RemoveTokenFilter(aPosition);
}

void TqxTokenFilterHubOwner::ClearTokenFilter() {
    // Only the members go; the hub stays, so filters can be added again at once.
    tokenFilterHub_->Clear();
}

void TqxTokenFilterHubOwner::CheckTokenFilterHub(bool aForBuild) {
    tokenFilterHub_->CheckValid(aForBuild);
}

bool TqxTokenFilterHubOwner::SameTokenFilterHub(const TqxTokenFilterHubOwner& aOther) const {
    // Compares the contents of the hubs, not the pointers, and needs both owners to have one.
    return tokenFilterHub_->IsEqual(*aOther.tokenFilterHub_);
}

void TqxTokenFilterHubOwner::SaveTokenFilterHub(TqxWriter& aWriter, int32_t aClientVersion) const {
    tokenFilterHub_->SaveToWriter(aWriter, aClientVersion);
}

void TqxTokenFilterHubOwner::LoadTokenFilterHub(TqxReader& aReader) {
    // Loads into the existing hub instead of creating one, so the filters keep their parent chain
    // up to the owner.
    tokenFilterHub_->LoadFromReader(aReader);
}

void TqxBaseTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseTokenSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
    // No value follows at this level, yet the 1 must be written: loading expects it ahead of the
    // derived class's data.
    aWriter.WriteInteger(1);
}

void TqxBaseTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenSourceDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

TqxTokenFilterHubDescriptor::~TqxTokenFilterHubDescriptor() {
    // Empties the list while the hub is still whole, as the extractor hub does.
    tfhdTokenFilters.Clear();
}

TqxBaseTokenFilterDescriptor* TqxTokenFilterHubDescriptor::AddTokenFilter(std::u16string_view aName,
                                                                          const TqxClass* aClass) {
    // Without a class the new filter is a wide character separator.
    return AddMember(aName, aClass, TqxWideCharSeparatorTokenFilterDescriptor::StaticClass(), true);
}

void TqxBaseSeparatorTokenFilterDescriptor::SetSeparatorDistance(int32_t aValue) {
    CheckReadOnly();
    // Any distance is stored, zero and negative ones included.
    bstfsSeparatorDistance = aValue;
}

bool TqxBaseSeparatorTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenFilterDescriptor::IsEqual(aOther))
        return false;
    // An item of another kind makes the cast give null and so counts as different; it raises
    // nothing.
    const auto* other = dynamic_cast<const TqxBaseSeparatorTokenFilterDescriptor*>(&aOther);
    return other != nullptr && bstfsSeparatorDistance == other->bstfsSeparatorDistance;
}

void TqxBaseSeparatorTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                         int32_t aClientVersion) const {
    TqxBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(bstfsSeparatorDistance);
}

void TqxBaseSeparatorTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    // Assigned without the setter, so loading is not subject to the read-only check here.
    bstfsSeparatorDistance = aReader.ReadInteger();
}

void TqxWideCharSeparatorTokenFilterDescriptor::SetSeparatorChar(char16_t aValue) {
    CheckReadOnly();
    wcstfsSeparatorChar = aValue;
}

bool TqxWideCharSeparatorTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseSeparatorTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxWideCharSeparatorTokenFilterDescriptor*>(&aOther);
    return other != nullptr && wcstfsSeparatorChar == other->wcstfsSeparatorChar;
}

void TqxWideCharSeparatorTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(int32_t(wcstfsSeparatorChar));
}

void TqxWideCharSeparatorTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    const int32_t unit = aReader.ReadInteger();
    // Tested before narrowing, which would otherwise drop the upper bits: 65568 would silently
    // become 32, a space.
    if (unit < 0 || unit > 0xFFFF)
        qxRaiseIncompatibleStream();
    wcstfsSeparatorChar = char16_t(unit);
}

void TqxCategorySeparatorTokenFilterDescriptor::SetSeparatorCategories(
    const TqxCharacterCategories& aValue) {
    CheckReadOnly();
    cstfsSeparatorCategories = aValue;
}

bool TqxCategorySeparatorTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseSeparatorTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxCategorySeparatorTokenFilterDescriptor*>(&aOther);
    // Compares the whole bit array, so the order in which categories were included does not
    // matter.
    return other != nullptr && std::equal(std::begin(cstfsSeparatorCategories.bits),
                                          std::end(cstfsSeparatorCategories.bits),
                                          std::begin(other->cstfsSeparatorCategories.bits));
}

void TqxCategorySeparatorTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The set goes out as raw bytes and no length is written here, so the size and bit order of
    // the array are part of the stream format. A change to either would need a new version number.
    aWriter.Write(cstfsSeparatorCategories.bits, int32_t(sizeof(cstfsSeparatorCategories.bits)));
}

void TqxCategorySeparatorTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    // Must ask for exactly as many bytes as were saved, or all later reads shift. The bits are
    // taken as they come.
    aReader.Read(cstfsSeparatorCategories.bits, int32_t(sizeof(cstfsSeparatorCategories.bits)));
}

bool TqxBaseLocaleMappingTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenFilterDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseLocaleMappingTokenFilterDescriptor*>(&aOther);
    // Asks Flags() because this level streams no flags; the custom class below keeps them in its
    // own field.
    return other != nullptr && Flags() == other->Flags();
}

void TqxBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

void TqxCustomLocaleMappingTokenFilterDescriptor::SetFlags(uint32_t aFlags) {
    CheckReadOnly();
    clmtfdFlags = aFlags;
}

void TqxCustomLocaleMappingTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                               int32_t aClientVersion) const {
    TqxBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The writer takes signed integers, so flags with the top bit set go out negative: 0x80000000
    // is written as -2147483648, and the cast on loading restores it.
    aWriter.WriteInteger(int32_t(clmtfdFlags));
}

void TqxCustomLocaleMappingTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    clmtfdFlags = uint32_t(aReader.ReadInteger());
}

bool TqxBaseFoldStringTokenFilterDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTokenFilterDescriptor::IsEqual(aOther))
        return false;
    // The cast also keeps a locale mapping filter apart from a folding filter when both have the
    // same flags.
    const auto* other = dynamic_cast<const TqxBaseFoldStringTokenFilterDescriptor*>(&aOther);
    return other != nullptr && Flags() == other->Flags();
}

void TqxBaseFoldStringTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                          int32_t aClientVersion) const {
    TqxBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    // Only the version is written here; the flags follow at the custom level, after a version of
    // its own.
    aWriter.WriteInteger(1);
}

void TqxBaseFoldStringTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

void TqxCustomFoldStringTokenFilterDescriptor::SetFlags(uint32_t aFlags) {
    CheckReadOnly();
    // Flags are stored as given, with no test of their combination.
    cfstfdFlags = aFlags;
}

void TqxCustomFoldStringTokenFilterDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                            int32_t aClientVersion) const {
    TqxBaseFoldStringTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(int32_t(cfstfdFlags));
}

void TqxCustomFoldStringTokenFilterDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFoldStringTokenFilterDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
    // Any stored value is accepted, and the cast keeps its bits: -1 becomes 0xFFFFFFFF.
    cfstfdFlags = uint32_t(aReader.ReadInteger());
}

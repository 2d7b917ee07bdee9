/*
 * Two key descriptors keep the settings of a token key, derive its length from them and carry them
 * through the dictionary stream. The setters call CheckReadOnly before they store, KeyLength works
 * from the current settings at each call, and IsEqual compares the inherited part before the
 * settings. SaveToWriter and LoadFromReader mirror each other: inherited data, a version number,
 * then the settings in a fixed order, so a change on one side needs the same change on the other.
 */
#include "engine/sd/text/qxsdTokenKeys.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

using namespace qx_fulltext;

void TqxBitArrayTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
    // The check comes before the store, so a change it refuses leaves the old value in place. The
    // size is stored as given, and KeyLength follows it.
    CheckReadOnly();
    batkdMaxTokenSize = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetPerFieldIndex(bool aValue) {
    CheckReadOnly();
    batkdPerFieldIndex = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetReverse(bool aValue) {
    CheckReadOnly();
    batkdReverse = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetLocale(uint32_t aValue) {
    CheckReadOnly();
    batkdLocale = aValue;
}

void TqxBitArrayTokenKeyDescriptor::SetFlags(uint32_t aValue) {
    CheckReadOnly();
    batkdFlags = aValue;
}

int32_t TqxBitArrayTokenKeyDescriptor::KeyLength() {
    // The second argument is the number of bytes taken off the full key: with MaxTokenSize 40 the
    // key has 86 bytes with PerFieldIndex and 84 without.
    return tokenKeyLength(batkdMaxTokenSize, batkdPerFieldIndex ? 0 : 2);
}

bool TqxBitArrayTokenKeyDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseKeyDescriptor::IsEqual(aOther))
        return false;
    // The pointer form of dynamic_cast gives nullptr for another class, so a different kind of key
    // compares unequal instead of raising.
    const auto* other = dynamic_cast<const TqxBitArrayTokenKeyDescriptor*>(&aOther);
    return other != nullptr && batkdMaxTokenSize == other->batkdMaxTokenSize &&
           batkdPerFieldIndex == other->batkdPerFieldIndex && batkdReverse == other->batkdReverse &&
           batkdLocale == other->batkdLocale && batkdFlags == other->batkdFlags;
}

void TqxBitArrayTokenKeyDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(batkdMaxTokenSize);
    aWriter.WriteBoolean(batkdPerFieldIndex);
    aWriter.WriteBoolean(batkdReverse);
    // The signed cast keeps all 32 bits, and the load casts back: 0x80000000 goes out as
    // -2147483648 and returns unchanged.
    aWriter.WriteInteger(int32_t(batkdLocale));
    aWriter.WriteInteger(int32_t(batkdFlags));
}

void TqxBitArrayTokenKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    readGuarded([&] {
        TqxBaseKeyDescriptor::LoadFromReader(aReader);
        // Has to follow the inherited data directly, because that is where SaveToWriter puts its
        // 1.
        readVersion1(aReader);
        batkdMaxTokenSize = aReader.ReadInteger();
        batkdPerFieldIndex = aReader.ReadBoolean();
        batkdReverse = aReader.ReadBoolean();
        batkdLocale = uint32_t(aReader.ReadInteger());
        batkdFlags = uint32_t(aReader.ReadInteger());
    });
}

void TqxMainIndexTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
    CheckReadOnly();
    mitkdMaxTokenSize = aValue;
}

void TqxMainIndexTokenKeyDescriptor::SetIncludeLocation(bool aValue) {
    CheckReadOnly();
    mitkdIncludeLocation = aValue;
}

void TqxMainIndexTokenKeyDescriptor::SetLocale(uint32_t aValue) {
    CheckReadOnly();
    mitkdLocale = aValue;
}

void TqxMainIndexTokenKeyDescriptor::SetFlags(uint32_t aValue) {
    CheckReadOnly();
    mitkdFlags = aValue;
}

int32_t TqxMainIndexTokenKeyDescriptor::KeyLength() {
    // Leaving out the location saves 4 bytes: with MaxTokenSize 40 the key shrinks from 86 to 82.
    return tokenKeyLength(mitkdMaxTokenSize, mitkdIncludeLocation ? 0 : 4);
}

bool TqxMainIndexTokenKeyDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseKeyDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxMainIndexTokenKeyDescriptor*>(&aOther);
    return other != nullptr && mitkdMaxTokenSize == other->mitkdMaxTokenSize &&
           mitkdIncludeLocation == other->mitkdIncludeLocation &&
           mitkdLocale == other->mitkdLocale && mitkdFlags == other->mitkdFlags;
}

void TqxMainIndexTokenKeyDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                  int32_t aClientVersion) const {
    // Version 2 is used only when the location is included, so a key without it keeps the shorter
    // version 1 layout, which has no client version limit here.
    const int32_t version = mitkdIncludeLocation ? 2 : 1;
    // Tested before the first write, so a refused key leaves nothing of itself in the stream.
    if (version == 2 && aClientVersion < qxVersionTokenLocation)
        throw EqxMainIndexTokenKeyDescriptorException(qxeIncompatibleVersion);
    TqxBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(version);
    aWriter.WriteInteger(mitkdMaxTokenSize);
    aWriter.WriteInteger(int32_t(mitkdLocale));
    aWriter.WriteInteger(int32_t(mitkdFlags));
    if (version == 2)
        aWriter.WriteBoolean(mitkdIncludeLocation);
}

void TqxMainIndexTokenKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    readGuarded([&] {
        TqxBaseKeyDescriptor::LoadFromReader(aReader);
        const int32_t version = aReader.ReadInteger();
        if (version != 1 && version != 2)
            qxRaiseIncompatibleStream();
        mitkdMaxTokenSize = aReader.ReadInteger();
        mitkdLocale = uint32_t(aReader.ReadInteger());
        mitkdFlags = uint32_t(aReader.ReadInteger());
        // Version 1 data ends before this boolean, so the short circuit must skip the read or it
        // would consume what follows. The setting then becomes false, whatever it was before the
        // load.
        mitkdIncludeLocation = version == 2 && aReader.ReadBoolean();
    });
}

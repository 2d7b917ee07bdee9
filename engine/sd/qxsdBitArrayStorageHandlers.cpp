/*
 * Checks and streams the bit array storage handler descriptors of a fulltext index. Each class
 * level streams its base part first and then its own version number, 1, and loading goes through
 * the levels in the same order, so the two sides must change together.
 */
#include "engine/sd/qxsdBitArrayStorageHandlers.h"

#include "engine/sd/qxsdDataDictionary.h"
#include "engine/sd/qxsdDataDictionaryFulltext.h"
#include "engine/sd/qxsdFieldDescriptor.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdFulltextSupport.h"
#include "engine/sd/qxsdStorageDescriptors.h"

using namespace qx_fulltext;

void TqxBaseBitArrayStorageHandlerDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                           int32_t aClientVersion) const {
    TqxBaseFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseBitArrayStorageHandlerDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

void TqxSimpleBitArrayStorageHandlerDescriptor::CheckValid(bool aForBuild) {
    TqxBaseBitArrayStorageHandlerDescriptor::CheckValid(aForBuild);
    // A handler that sits under a fulltext descriptor needs a blob descriptor there, so validation
    // adds a missing one. CheckValid can therefore change the parent; without such a parent it
    // adds nothing.
    if (auto* fulltext = FindParent<TqxFulltextDescriptor>())
        if (fulltext->BlobDescriptor() == nullptr)
            fulltext->AddBlobDescriptor();
}

void TqxSimpleBitArrayStorageHandlerDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                             int32_t aClientVersion) const {
    TqxBaseBitArrayStorageHandlerDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxSimpleBitArrayStorageHandlerDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseBitArrayStorageHandlerDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

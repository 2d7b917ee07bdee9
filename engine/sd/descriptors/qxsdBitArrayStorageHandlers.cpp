/*
 * Streams the two handler classes as nested layers, each putting its own version number after its
 * parent's part, and makes validation of the simple handler supply its full-text parent with a
 * BLOB descriptor.
 */
#include "engine/sd/descriptors/qxsdBitArrayStorageHandlers.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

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
    // The inherited check runs first, so if it raises, the full-text parent is left as it was; a
    // handler with no such parent changes nothing.
    TqxBaseBitArrayStorageHandlerDescriptor::CheckValid(aForBuild);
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
    // Reads in the order SaveToWriter writes: the base part with its own 1, then this class's 1.
    TqxBaseBitArrayStorageHandlerDescriptor::LoadFromReader(aReader);
    readVersion1(aReader);
}

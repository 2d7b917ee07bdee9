/*
 * Stream bodies nest by class: each level lets its base write first and then adds its own version
 * 1, and loading reads the same sequence back and refuses any other version. A hub member also
 * writes its number, which loading compares with the one it already holds instead of taking it
 * over.
 */
#include "engine/sd/text/qxsdFulltextItems.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

using namespace qx_fulltext;

void TqxBaseFulltextDictionaryItem::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseFulltextDictionaryItem::LoadFromReader(TqxReader& aReader) {
    TqxLocalizedDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

TqxFulltextIndexDescriptor* TqxBaseFulltextIndexDictionaryItem::FulltextIndex() const {
    return FindParent<TqxFulltextIndexDescriptor>();
}

void TqxBaseFulltextIndexDictionaryItem::SaveToWriter(TqxWriter& aWriter,
                                                      int32_t aClientVersion) const {
    TqxBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxBaseFulltextIndexDictionaryItem::LoadFromReader(TqxReader& aReader) {
    TqxBaseFulltextDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
}

std::u16string TqxNumberedFulltextIndexDictionaryItem::Name() const {
    // The parent is asked through the hub interface, so one lookup serves hubs of every kind. A
    // null parent or one that is no hub gives the empty name.
    if (const auto* hub = dynamic_cast<const IqxTokenHub*>(diParent)) {
        const TqxTokenHubList& list = hub->HubList();
        const int32_t position = list.IndexOf(this);
        // Having a hub as parent is not enough: the filter hub that an extractor hub owns is not
        // in that hub's extractor list, so it stays unnamed.
        if (position >= 0)
            return list.Name(position);
    }
    return {};
}

void TqxNumberedFulltextIndexDictionaryItem::SaveToWriter(TqxWriter& aWriter,
                                                          int32_t aClientVersion) const {
    TqxBaseFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(nfidiNumber);
}

void TqxNumberedFulltextIndexDictionaryItem::LoadFromReader(TqxReader& aReader) {
    TqxBaseFulltextIndexDictionaryItem::LoadFromReader(aReader);
    readVersion1(aReader);
    // The number must be set before loading: member 1 refuses a stream that says 2.
    if (aReader.ReadInteger() != nfidiNumber)
        qxRaiseIncompatibleStream();
}

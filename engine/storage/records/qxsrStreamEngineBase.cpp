/*
 * Picks and creates the stream engine for a table file and holds the state its implementations
 * share. The class comes from the engine name stored with the open file, while the descriptor
 * supplies only the owner ID. An engine may therefore be made with no descriptor, used to read the
 * dictionary, and then given its ID through Initialize.
 */
#include "engine/storage/records/qxsrStreamEngineBase.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"

// Keeps a pointer to aDataFile without owning it, so the block access must outlive the engine. The
// file's version is copied once, here.
TqxBaseStreamEngine::TqxBaseStreamEngine(const TqxBaseStreamDescriptor* aDescriptor,
                                         TqxBaseTransaction*, TqxBlockAccess& aDataFile)
    : bseDataFile(&aDataFile) {
    bseID = aDescriptor != nullptr ? aDescriptor->ID() : 0;
    bseTableVersion = aDataFile.baFile->fiOrbelleVersion;
}

std::unique_ptr<TqxBaseStreamEngine>
TqxBaseStreamEngine::CreateEngine(const TqxBaseStreamDescriptor* aDescriptor,
                                  TqxBlockAccess& aDataFile, TqxBaseTransaction* aTrans) {
    // The cast relies on classes registered under this family's root having been made as
    // ClassRefType.
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxStreamEngineException>(
            StaticClass(), aDataFile.baFile->fiStreamEngineName, kFamilyWord));
    return cls.Create(aDescriptor, aTrans, aDataFile);
}

std::unique_ptr<TqxBaseStreamEngine>
TqxBaseStreamEngine::CreateEngine(const TqxDataDictionary& aDictionary, TqxBlockAccess& aDataFile,
                                  TqxBaseTransaction* aTrans) {
    return CreateEngine(aDictionary.StreamDescriptor(), aDataFile, aTrans);
}

void TqxBaseStreamEngine::CheckValid(TqxBaseTableDescriptor& aItem) {
    auto* dictionary = dynamic_cast<TqxDataDictionary*>(&aItem);
    // Other table descriptors, such as nested tables, are passed over without an error.
    if (dictionary == nullptr)
        return;
    TqxBaseStreamDescriptor* descriptor = dictionary->StreamDescriptor();
    CheckValidFromDescriptor(StaticClass(), descriptor,
                             descriptor != nullptr ? descriptor->StreamEngine() : u"", kFamilyWord);
}

void TqxBaseStreamEngine::Initialize(const TqxBaseStreamDescriptor* aDescriptor) {
    bseID = aDescriptor != nullptr ? aDescriptor->ID() : 0;
}

void TqxBaseStreamEngine::Initialize(const TqxDataDictionary& aDictionary) {
    Initialize(aDictionary.StreamDescriptor());
}

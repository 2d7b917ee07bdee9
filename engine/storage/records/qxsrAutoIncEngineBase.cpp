/*
 * Turns a table's auto-increment descriptor into a concrete engine: the descriptor's engine name
 * selects a registered class, and that class constructs the object. Reading and advancing the
 * counter is left to derived classes.
 */
#include "engine/storage/records/qxsrAutoIncEngineBase.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"

// Stores the address of what qxFileOf returns, without owning it, so that object must outlive the
// engine.
TqxBaseAutoIncEngine::TqxBaseAutoIncEngine(const TqxBaseAutoIncDescriptor* aDescriptor,
                                           TqxBaseTransaction*, const TqxBlockAccessList& aFiles)
    : baieDataFile(&qxFileOf(aFiles, aDescriptor->FileNumber())) {
    bseID = aDescriptor->ID();
    // The version comes from file 0 even when the counter is in another file.
    bseTableVersion = qxFileOf(aFiles, 0).baFile->fiOrbelleVersion;
}

std::unique_ptr<TqxBaseAutoIncEngine>
TqxBaseAutoIncEngine::CreateEngine(const TqxBaseTableDescriptor& aDataDict,
                                   const TqxBlockAccessList& aFiles, TqxBaseTransaction* aTrans) {
    return CreateEngine(aDataDict.AutoIncDescriptor(), aFiles, aTrans);
}

std::unique_ptr<TqxBaseAutoIncEngine>
TqxBaseAutoIncEngine::CreateEngine(const TqxBaseAutoIncDescriptor* aDescriptor,
                                   const TqxBlockAccessList& aFiles, TqxBaseTransaction* aTrans) {
    if (aDescriptor == nullptr)
        return nullptr;
    // An unknown name raises here, so Create is reached only with a class found.
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxBaseAutoIncEngineException>(
            StaticClass(), aDescriptor->AutoIncEngine(), kFamilyWord));
    return cls.Create(aDescriptor, aTrans, aFiles);
}

void TqxBaseAutoIncEngine::CheckValid(TqxBaseTableDescriptor& aItem) {
    TqxBaseAutoIncDescriptor* descriptor = aItem.AutoIncDescriptor();
    // The engine name is read only from a non-null descriptor, but the null pointer itself is
    // still passed on.
    CheckValidFromDescriptor(StaticClass(), descriptor,
                             descriptor != nullptr ? descriptor->AutoIncEngine() : u"",
                             kFamilyWord);
}

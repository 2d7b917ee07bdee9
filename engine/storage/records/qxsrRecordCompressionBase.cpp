/*
 * Finds the compression engine a descriptor names, either to make it for a table or to check a
 * dictionary. Both paths search the same family registry under the same family word, so they agree
 * on which names exist.
 */
#include "engine/storage/records/qxsrRecordCompressionBase.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

TqxBaseRecordCompressionEngine::TqxBaseRecordCompressionEngine(
    const TqxBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion)
    : brceDescriptor(aDescriptor) {
    bseID = aDescriptor != nullptr ? aDescriptor->ID() : 0;
    bseTableVersion = aTableVersion;
}

std::unique_ptr<TqxBaseRecordCompressionEngine>
TqxBaseRecordCompressionEngine::CreateEngine(const TqxBaseRecordCompressionDescriptor* aDescriptor,
                                             int32_t aTableVersion) {
    // The unchecked cast relies on the registry of this family holding only classes whose
    // metaclass is ClassRefType. An engine must be registered as Null, or tables without
    // compression raise too.
    const auto& cls = static_cast<const ClassRefType&>(
        aDescriptor == nullptr
            ? FindEngineClassOrRaise<EqxBaseRecordCompressionEngineException>(StaticClass(),
                                                                              u"Null", kFamilyWord)
            : FindEngineClassOrRaise<EqxBaseRecordCompressionEngineException>(
                  StaticClass(), aDescriptor->RecordCompressionEngine(), kFamilyWord));
    return cls.Create(aDescriptor, aTableVersion);
}

void TqxBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(
    TqxBaseRecordCompressionDescriptor* aDescriptor) {
    // Arguments are evaluated before the callee can test for null, so the name is read only from a
    // real descriptor.
    CheckValidFromDescriptor(StaticClass(), aDescriptor,
                             aDescriptor != nullptr ? aDescriptor->RecordCompressionEngine() : u"",
                             kFamilyWord);
}

void TqxBaseRecordCompressionEngine::CheckValid(TqxBaseTableDescriptor& aItem) {
    // A missing record descriptor, or one of another kind, gives nullptr here and the table
    // passes.
    if (auto* record = dynamic_cast<TqxHeapRecordDescriptor*>(aItem.RecordDescriptor()))
        CheckValidBaseFromDescriptor(record->RecordCompressionDescriptor());
}

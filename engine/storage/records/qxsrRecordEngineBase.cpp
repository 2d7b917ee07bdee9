/*
 * Turns a table's record descriptor into an engine of the class registered under the descriptor's
 * engine name, and holds what those engines share. Both CreateEngine overloads end in one lookup,
 * which CheckValid repeats when a table definition is checked, so an unknown name fails the same
 * way in both. The constructor fixes the data file, table version and record length for the
 * derived engine. RaiseBlockSizeFor works on the definition alone: it changes a file descriptor in
 * the dictionary, not a file.
 */
#include "engine/storage/records/qxsrRecordEngineBase.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"

TqxBaseRecordEngine::TqxBaseRecordEngine(const TqxBaseRecordDescriptor* aDescriptor,
                                         TqxBaseTransaction*, const TqxBlockAccessList& aFiles)
    : breDataFile(&qxFileOf(aFiles, aDescriptor->FileNumber())) {
    bseID = aDescriptor->ID();
    // The version comes from file 0 even when the descriptor puts the records in another file.
    bseTableVersion = qxFileOf(aFiles, 0).baFile->fiOrbelleVersion;
    const auto* table = static_cast<const TqxBaseTableDescriptor*>(
        aDescriptor->GetParentOfType(TqxBaseTableDescriptor::StaticClass()));
    const int32_t length = table->FieldsDescriptor()->GetRecordLength();
    // Tested before the narrowing to 16 bits below: a length of 65536 would become 0 there and
    // leave an empty scratch buffer.
    if (length <= 0 || length > 0xFFFF)
        throw EqxBaseRecordEngineException(qxeCorruptHeader,
                                           "The record length %d of table \"%s\" is impossible",
                                           length, table->btdFullName());
    breRecordLength = static_cast<uint16_t>(length);
    TempRecBuf.resize(breRecordLength);
}

std::unique_ptr<TqxBaseRecordEngine>
TqxBaseRecordEngine::CreateEngine(const TqxBaseTableDescriptor& aDataDict,
                                  const TqxBlockAccessList& aFiles, TqxBaseTransaction* aTrans) {
    return CreateEngine(aDataDict.RecordDescriptor(), aFiles, aTrans);
}

std::unique_ptr<TqxBaseRecordEngine>
TqxBaseRecordEngine::CreateEngine(const TqxBaseRecordDescriptor* aDescriptor,
                                  const TqxBlockAccessList& aFiles, TqxBaseTransaction* aTrans) {
    if (aDescriptor == nullptr)
        return nullptr;
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxBaseRecordEngineException>(
            StaticClass(), aDescriptor->RecordEngine(), kFamilyWord));
    return cls.Create(aDescriptor, aTrans, aFiles);
}

namespace {

class TqxRecordByRecordAppender : public TqxBaseRecordEngine::Appender {
public:
    // Keeps a reference to the engine and the bare transaction pointer, so both must outlive the
    // appender.
    TqxRecordByRecordAppender(TqxBaseRecordEngine& aEngine, TqxBaseTransaction* aTrans)
        : engine_(aEngine), trans_(aTrans) {}
    void Add(TqxRefNr& aRefNr, const uint8_t* aData) override {
        engine_.AddRecord(trans_, aRefNr, aData);
    }

private:
    TqxBaseRecordEngine& engine_;
    TqxBaseTransaction* trans_;
};

} // namespace

std::unique_ptr<TqxBaseRecordEngine::Appender>
TqxBaseRecordEngine::CreateAppender(TqxBaseTransaction* aTrans) {
    return std::make_unique<TqxRecordByRecordAppender>(*this, aTrans);
}

void TqxBaseRecordEngine::CheckValid(TqxBaseTableDescriptor& aItem) {
    if (TqxBaseRecordDescriptor* descriptor = aItem.RecordDescriptor())
        FindEngineClassOrRaise<EqxBaseRecordEngineException>(
            StaticClass(), descriptor->RecordEngine(), kFamilyWord)
            .CheckValidDescriptor(aItem);
}

void TqxBaseRecordEngine::RaiseBlockSizeFor(TqxBaseTableDescriptor& aTable, uint32_t aOverhead) {
    // The table may be the dictionary itself or an item inside one; the usable block size and the
    // file descriptors are reached through the dictionary.
    TqxDataDictionary* dictionary = dynamic_cast<TqxDataDictionary*>(&aTable);
    if (dictionary == nullptr)
        dictionary = static_cast<TqxDataDictionary*>(
            aTable.GetParentOfType(TqxDataDictionary::StaticClass()));
    const auto length = uint32_t(aTable.FieldsDescriptor()->GetRecordLength());
    int code = 0;
    // Tries the sizes in rising order and stops at the first that fits: a length of 5000 with an
    // overhead of 100 needs 5100 bytes, so a 4k block is passed over. The sum is made in 64 bits
    // and cannot wrap.
    while (code <= qxbs64k &&
           dictionary->UsableBlockSize(TqxBlockSize(code)) < uint64_t{length} + aOverhead)
        ++code;
    if (code > qxbs64k)
        throw EqxBaseRecordEngineException(qxeRecordTooLarge);
    const int32_t fileNumber = aTable.RecordDescriptor()->FileNumber();
    TqxFilesDescriptor* files = dictionary->FilesDescriptor();
    // A larger size already set stays, and a file number outside the dictionary's files changes
    // nothing.
    if (fileNumber >= 0 && fileNumber < files->FileCount() &&
        files->File(fileNumber)->BlockSize() < code)
        files->File(fileNumber)->SetBlockSize(TqxBlockSize(code));
}

/*
 * Moves a table's dictionary between memory and the table file by way of a memory stream, and
 * leaves it read-only after either direction. Writing checks the dictionary first, so a definition
 * that the check refuses never reaches the file. The usable block size computed here is what the
 * record engine's RaiseBlockSizeFor measures against when the dictionary is of this class.
 */
#include "engine/storage/records/qxsrServerDataDict.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"

void TqxServerDataDict::ReadFromFile(TqxBaseStreamEngine& aStreamEngine,
                                     TqxBaseTransaction* aTrans) {
    TqxBlockAccess& file = *aStreamEngine.bseDataFile;
    TqxMemoryStream stream;
    if (aStreamEngine.ReadNamedStream(aTrans, u"DICT", stream) != 0)
        throw EqxServerDataDictException(qxeCannotOpenFile, "The data dictionary is missing (%s)",
                                         file.GetfiName());
    // Decoding has to begin at the first byte, wherever filling the stream left the position.
    stream.SetPosition(0);
    ReadFromStream(stream, file.baBaseName);
    const uint32_t signature = file.baFile->fiHeaderSignature;
    // The lowest byte comes first: 0x44434241 becomes the characters A, B, C, D.
    SetHeaderSignature({char(signature & 0xFF), char((signature >> 8) & 0xFF),
                        char((signature >> 16) & 0xFF), char(signature >> 24)});
    MakeReadOnly();
}

void TqxServerDataDict::WriteToFile(TqxBaseStreamEngine& aStreamEngine, TqxBaseTransaction* aTrans,
                                    int32_t aVersion) {
    CheckValid(false);
    SetBaseName(aStreamEngine.bseDataFile->baBaseName);
    TqxMemoryStream stream;
    WriteToStream(stream, aVersion);
    // An error code is raised here, so the dictionary turns read-only only after a successful
    // write.
    qxRaiseOnError(aStreamEngine.WriteNamedStream(aTrans, u"DICT", stream));
    MakeReadOnly();
}

void TqxServerDataDict::CheckValid(bool aForBuild) {
    TqxDataDictionary::CheckValid(aForBuild);
    TqxBaseFileHeaderAccessFactory::CheckValid(*this, aForBuild);
    TqxBaseSubEngine::CheckValidAll(*this);
}

uint32_t TqxServerDataDict::UsableBlockSize(TqxBlockSize aBlockSize) const {
    uint32_t usable = qxBlockSizeBytes(aBlockSize);
    if (!EncryptionEngine().empty())
        usable -=
            TqxBaseEncryptionEngine::ReservedSpacePerBlock(EncryptionEngine(), false, aBlockSize);
    return usable - TqxBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(
                        qxDictionaryHeaderSignature(*this));
}

bool TqxServerDataDict::diIsCompatibleWith(const TqxDictionaryItem& aOther) const {
    // The allowance goes one way and for exact classes: this item must be a TqxServerDataDict
    // itself and the other a plain TqxDataDictionary. A class derived from either gets only the
    // inherited answer.
    return TqxDataDictionary::diIsCompatibleWith(aOther) ||
           (&ClassType() == &StaticClass() &&
            &aOther.ClassType() == &TqxDataDictionary::StaticClass());
}

// The data dictionary of a table as the server holds it: read from and
// written to the table file's named stream "DICT", checked against the
// file's header format and the registered sub-engines, and sized by the
// file's real usable block size.
#pragma once

#include <cstdint>

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/storage/records/qxsrStreamEngineBase.h"

QX_DECLARE_EXCEPTION(EqxServerDataDictException, EqxDataDictionaryException);

// The header signature aDictionary names, as the value stored in block 0.
uint32_t qxDictionaryHeaderSignature(const TqxDataDictionary& aDictionary);

class TqxServerDataDict : public TqxDataDictionary {
    QX_CLASS(TqxServerDataDict, TqxDataDictionary)
public:
    TqxServerDataDict() = default;

    // Reads "DICT" (9992 "The data dictionary is missing (%s)" without one)
    // under the block access's base name, takes the file's header
    // signature and makes the dictionary read-only.
    void ReadFromFile(TqxBaseStreamEngine& aStreamEngine, TqxBaseTransaction* aTrans);
    // Checks the dictionary, writes it for peer version aVersion into "DICT"
    // and makes it read-only.
    void WriteToFile(TqxBaseStreamEngine& aStreamEngine, TqxBaseTransaction* aTrans,
                     int32_t aVersion);
    void ForceOnReadOnly() { MakeReadOnly(); }
    // Writable again, with the caches off.
    void ForceOffReadOnly() { MakeWritable(); }

    // The dictionary's own check, the header format's, then every
    // sub-engine family's (TqxBaseSubEngine::CheckValidAll).
    void CheckValid(bool aForBuild) override;
    // Block size less the cipher's reserve per block and the header
    // format's additional reserved space: the U of the table file.
    uint32_t UsableBlockSize(TqxBlockSize aBlockSize) const override;
    // Also compatible with a plain data dictionary.
    bool diIsCompatibleWith(const TqxDictionaryItem& aOther) const override;
};

// The factory of header accesses of a table file, chosen by the four-character
// signature in block 0 from a registry.
//
// A table file gets its factory when it reads its header (or adds one to a
// new file); the factory reads the file's identity from block 0 (block size,
// engine version, engine names) and answers the places in block 0 that the
// file and its cipher need. Every block the file writes is checked here
// against its own number first, so that a block never lands in the wrong
// place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/qxllRegisterableEngine.h"
#include "engine/ll/qxllTimeout.h"
#include "engine/storage/qxsrStorageTypes.h"

class TqxBaseFile;

QX_DECLARE_EXCEPTION(EqxFileHeaderAccessException, EqxServerException);

class TqxBaseFileHeaderAccessFactory : public TqxPersistent {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseFileHeaderAccessFactory, uint32_t, const uint8_t*, TqxBaseFile&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseFileHeaderAccessFactory, TqxPersistent)

public:
    // The virtual constructor: over block 0 of aFile (aHeader, at least the
    // file's first 4096 bytes), whose signature is aSignature.
    TqxBaseFileHeaderAccessFactory(uint32_t aSignature, const uint8_t* aHeader, TqxBaseFile& aFile);

    // Registers aClass for a signature; a signature registered twice raises
    // EStringListError.
    static void Register(const ClassRefType& aClass, uint32_t aSignature);
    // Removes every signature of aClass.
    static void UnRegister(const ClassRefType& aClass);
    // The factory for aSignature (0: the signature stored in aHeader) over
    // aFile. qxeNoFileHeaderAccess when no factory is registered at all, qxeCannotOpenFile naming
    // the file when none is registered for the signature.
    static std::unique_ptr<TqxBaseFileHeaderAccessFactory>
    CreateFactory(uint32_t aSignature, const uint8_t* aHeader, TqxBaseFile& aFile);

    // Sets up the table checksum from block 0; nothing here.
    virtual void PrepareChecksum(uint8_t*, bool /*aNewFile*/) {}
    // Accepts a block whose stored number is aBlockNum, or 0 when aID is 0 (a
    // block never written); else qxeCorruptFile as ValidateBlock.
    virtual void VerifyID(const uint8_t* aBlock, TqxBlockNumber aBlockNum, uint32_t aID);
    // qxeCorruptFile unless the block's stored number is aBlockNum.
    virtual void ValidateBlock(const uint8_t* aBlock, TqxBlockNumber aBlockNum);
    // The owner ID of a block; 0 here.
    virtual uint32_t GetID(const uint8_t*) { return 0; }
    // The used-block count stored in block 0.
    virtual uint32_t GetUsedBlocks(const uint8_t* aHeader) = 0;
    // Where in block 0 the cipher keeps its header part; none here.
    virtual uint8_t* GetEncryptionEngineHeader(uint8_t*) { return nullptr; }
    // Where in block 0 the table checksum lies; none here.
    virtual uint8_t* GetTableChecksum(uint8_t*) { return nullptr; }

    TqxBaseFile* bfhafFile;
};

// A signature as the registry's name: its four characters.
std::u16string qxSignatureText(uint32_t aSignature);

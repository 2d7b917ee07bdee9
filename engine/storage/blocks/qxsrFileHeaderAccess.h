// The factory of header accesses of a table file, chosen by the four-character
// signature in block 0 from a registry.
//
// A table file gets its factory when it reads its header (or adds one to a
// new file); the factory reads the file's identity from block 0 (block size,
// engine version, engine names) and answers the places in block 0 that the
// file and its cipher need. Every block the file reads or writes is checked
// here against its own number first, so that a block never lands in the
// wrong place. The header accesses it makes (qxsrBlockAccess.h) read and
// change block 0 in a transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/common/qxsrStorageTypes.h"

class TqxBaseFile;
class TqxBaseFileHeaderAccess;
class TqxBaseFileHeaderAccessFactory;
class TqxBaseTransaction;
class TqxBlockAccess;
class TqxDataDictionary;

QX_DECLARE_EXCEPTION(EqxFileHeaderAccessException, EqxServerException);

// The metaclass of the factories: besides the factory itself, the two
// operations a factory class answers without an instance.
class TqxFileHeaderAccessFactoryClass : public TqxClass {
public:
    struct Factory {
        TqxBaseFileHeaderAccessFactory* (*create)(uint32_t, uint8_t*, TqxBaseFile&);
        void (*validateDictionary)(const TqxDataDictionary&, bool);
        uint32_t (*additionalReservedSpace)();
    };

    TqxFileHeaderAccessFactoryClass(std::u16string_view aName, const TqxClass* aParent,
                                    Factory aFactory, TqxClassFamily* aOwnFamily = nullptr)
        : TqxClass(aName, aParent, aOwnFamily), factory_(aFactory) {}

    bool IsAbstract() const override { return factory_.create == nullptr; }
    std::unique_ptr<TqxBaseFileHeaderAccessFactory> Create(uint32_t aSignature, uint8_t* aHeader,
                                                           TqxBaseFile& aFile) const;
    // Checks a dictionary against this header kind (aForBuild: a new table).
    void ValidateDictionary(const TqxDataDictionary& aDictionary, bool aForBuild) const {
        factory_.validateDictionary(aDictionary, aForBuild);
    }
    // Bytes the header kind keeps after the usable part of every block.
    uint32_t GetAdditionalReservedSpace() const { return factory_.additionalReservedSpace(); }

    template <class Self>
    static Factory FactoryFor() {
        Factory f{nullptr, &Self::ValidateDictionary, &Self::GetAdditionalReservedSpace};
        if constexpr (!std::is_abstract_v<Self>)
            f.create = [](uint32_t aSignature, uint8_t* aHeader,
                          TqxBaseFile& aFile) -> TqxBaseFileHeaderAccessFactory* {
                return new Self(aSignature, aHeader, aFile);
            };
        return f;
    }

private:
    Factory factory_;
};

// Makes a header access of one class over a view (its virtual constructor).
using TqxHeaderAccessClass = std::unique_ptr<TqxBaseFileHeaderAccess> (*)(
    TqxBaseTransaction* aTrans, bool aMarkDirty, TqxBlockAccess& aBlockAccess);

class TqxBaseFileHeaderAccessFactory : public TqxPersistent {
public:
    using ClassRefType = TqxFileHeaderAccessFactoryClass;
    QX_CLASS_FAMILY_ROOT(TqxBaseFileHeaderAccessFactory, TqxPersistent)

public:
    // The virtual constructor over block 0 of aFile (aHeader: at least the
    // file's first 4096 bytes). aSignature is the signature of a header being
    // created in aHeader, 0 when an existing one is read.
    TqxBaseFileHeaderAccessFactory(uint32_t aSignature, uint8_t* aHeader, TqxBaseFile& aFile);

    // Registers aClass for a signature; a signature registered twice raises
    // EStringListError.
    static void Register(const ClassRefType& aClass, uint32_t aSignature);
    // Removes every signature of aClass.
    static void UnRegister(const ClassRefType& aClass);
    // The factory for aSignature (0: the signature stored in aHeader) over
    // aFile. qxeNoFileHeaderAccess when no factory is registered at all,
    // qxeCannotOpenFile naming the file when none is registered for the
    // signature.
    static std::unique_ptr<TqxBaseFileHeaderAccessFactory>
    CreateFactory(uint32_t aSignature, uint8_t* aHeader, TqxBaseFile& aFile);
    // The dictionary's header kind checked by its class: qxeNoFileHeaderAccess
    // without registry, qxeFileHeaderAccessNotSupported for an unknown one.
    static void CheckValid(const TqxDataDictionary& aDictionary, bool aForBuild);
    // The additional reserved space of the class for aSignature, with the
    // refusals of CheckValid.
    static uint32_t GetAdditionalReservedSpace(uint32_t aSignature);

    // Class-level: nothing to check here.
    static void ValidateDictionary(const TqxDataDictionary&, bool) {}
    // Class-level: no bytes after the usable part here.
    static uint32_t GetAdditionalReservedSpace() { return 0; }

    // The class of the header accesses this factory makes.
    virtual TqxHeaderAccessClass HeaderAccessClass() const = 0;
    // Sets up the table checksum from block 0; nothing here.
    virtual void PrepareChecksum(uint8_t*, bool /*aNewFile*/) {}
    // A header access over aBlockAccess, which must be a view of this file.
    std::unique_ptr<TqxBaseFileHeaderAccess> CreateFileHeaderAccess(TqxBaseTransaction* aTrans,
                                                                    bool aMarkDirty,
                                                                    TqxBlockAccess& aBlockAccess);
    // Accepts a block whose stored number is aBlockNum, or 0 when aID is 0 (a
    // block never written); else qxeCorruptFile as ValidateBlock.
    virtual void VerifyID(const uint8_t* aBlock, TqxBlockNumber aBlockNum, int32_t aID);
    // qxeCorruptFile unless the block's stored number is aBlockNum.
    virtual void ValidateBlock(const uint8_t* aBlock, TqxBlockNumber aBlockNum);
    // The owner ID of a block; 0 here.
    virtual int32_t GetID(const uint8_t*) { return 0; }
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

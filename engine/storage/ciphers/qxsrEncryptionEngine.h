// The base of the encryption engines of table files and their registries.
//
// An enciphered table file names its engine in block 0; the engine keeps its
// own part of block 0 (a header of its own: salt, wrapped key), enciphers
// every other block when it is written and deciphers and checks it when it is
// read. The table file (qxsrBaseFile.h) calls it; the ciphers and the
// concrete engines are built on this base.
//
// Engine classes are chosen by name from one of two registries, one for
// engines of user tables and one for the server's own; under one name several
// classes may stand with priorities, and the one of the highest priority is
// used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/common/qxsrStorageTypes.h"

QX_DECLARE_EXCEPTION(EqxBaseEncryptionEngineException, EqxServerException);

class TqxBaseEncryptionEngine;

// The class-level side of an engine class: what the registries hold.
class TqxEncryptionEngineClass {
public:
    virtual ~TqxEncryptionEngineClass() = default;

    virtual std::u16string_view ClassName() const = 0;
    // Constructs an engine and authenticates the passwords: when aCreating,
    // the engine writes its part of a new header at aHeader, else it reads it
    // from there (no header: an engine without one). Answers 0 with the
    // engine, or the error code with its text left for the calling thread;
    // exceptions become codes.
    virtual uint32_t CreateInstance(bool aCreating, bool aForServer, uint8_t* aHeader,
                                    const TqxPasswordList& aPasswords,
                                    std::unique_ptr<TqxBaseEncryptionEngine>& aEngine) const;
    // Bytes each block but block 0 reserves for the engine.
    virtual uint32_t beeReservedSpacePerBlock(TqxBlockSize) const { return 0; }
    // Bytes of the engine's own part of block 0.
    virtual uint32_t beeReservedHeaderSpace() const { return 0; }
    // Bytes of the running table checksum (none: 0).
    virtual uint32_t beeChecksumSize() const { return 0; }
    // Fold a block, or the cookie a block was read with, into a running
    // table checksum of beeChecksumSize bytes. No engine here keeps one: the
    // base asserts.
    virtual void beeAddChecksumForBlock(uint8_t* aChecksum, const uint8_t* aBlock,
                                        uint32_t aBlockLen) const;
    virtual void beeAddChecksumForCookie(uint8_t* aChecksum,
                                         const TqxEncryptionCookie& aCookie) const;

protected:
    // The virtual constructor; raises what it refuses.
    virtual std::unique_ptr<TqxBaseEncryptionEngine>
    Create(bool aCreating, bool aForServer, uint8_t* aHeader,
           const TqxPasswordList& aPasswords) const = 0;
};

class TqxBaseEncryptionEngine : public TqxObject {
public:
    virtual const TqxEncryptionEngineClass& EngineClass() const = 0;

    // Enciphers aBlockLen bytes of aBlockIn into aBlockOut.
    virtual void CodeBlock(const uint8_t* aBlockIn, uint8_t* aBlockOut, uint32_t aBlockLen,
                           uint32_t aRandomizer) = 0;
    // Deciphers a block in place; a block that fails its check raises qxeCorruptFile.
    virtual void DecodeBlock(uint8_t* aBlock, uint32_t aBlockLen, uint32_t aRandomizer) = 0;
    // CodeBlock with the randomizer aRandomizer * aBlockLen (its low 32 bits):
    // the table file passes the block number, so the engine gets the block's
    // offset in the file.
    virtual void CodeBlockEx(const uint8_t* aBlockIn, uint8_t* aBlockOut, uint32_t aBlockLen,
                             uint32_t aRandomizer, TqxEncryptionCookie& aCookie,
                             uint8_t* aChecksum);
    // Clears the cookie, then DecodeBlock with the randomizer as CodeBlockEx.
    virtual void DecodeBlockEx(uint8_t* aBlock, uint32_t aBlockLen, uint32_t aRandomizer,
                               TqxEncryptionCookie& aCookie);
    // The checksum of block 0 over the whole block; nothing here.
    virtual void UpdateHeaderChecksum(uint8_t*, uint32_t) {}
    virtual void VerifyHeaderChecksum(const uint8_t*, uint32_t) {}
    // 0 when one of the passwords may open the table; 0 here.
    virtual uint32_t AuthenticatePassword(const TqxPasswordList&) { return 0; }
    // The password in use; none here.
    virtual std::u16string ExtractPassword() { return {}; }
    // Wraps the table's key under a new password; refused here with qxeCapabilityNotSupported.
    virtual void ChangePassword(uint8_t* aHeader, const std::u16string& aNewPassword);
    // Block 0 was committed holding aHeader (the engine's header in it);
    // nothing here.
    virtual void HeaderCommitted(const uint8_t*) {}
    // Block 0 was rolled back to an image holding aHeader, or to its last
    // committed image when nullptr; nothing here.
    virtual void HeaderRolledBack(const uint8_t*) {}

    // ---- the registries (index 0: user tables, 1: the server's own) ----

    // Registers aClass under aName with a priority; one name may hold several
    // classes, the one of the highest priority is used.
    static void Register(const TqxEncryptionEngineClass& aClass, std::u16string_view aName,
                         bool aForServer, uint32_t aPriority);
    // Removes aClass from both registries.
    static void Unregister(const TqxEncryptionEngineClass& aClass);
    // Clears aList and fills it with an empty name, then the registered names.
    static void GetRegisteredEngines(std::vector<std::u16string>& aList, bool aForServer);
    // The reserved bytes per block of the named engine; 0 for no name; an
    // unknown name raises qxeSubEngineNotSupported.
    static uint32_t ReservedSpacePerBlock(std::u16string_view aEngine, bool aForServer,
                                          TqxBlockSize aBlockSize);
    // Its header part and checksum bytes; 0 for no name; qxeSubEngineNotSupported when unknown.
    static uint32_t ReservedHeaderSpace(std::u16string_view aEngine, bool aForServer);
    // Creates the named engine (CreateInstance); an unknown name answers qxeSubEngineNotSupported
    // with its text left for the calling thread.
    static uint32_t CreateEngine(std::u16string_view aName, const TqxPasswordList& aPasswords,
                                 uint8_t* aHeader, bool aCreating, bool aForServer,
                                 std::unique_ptr<TqxBaseEncryptionEngine>& aEngine);
};

// The class of engine E, constructed as E(aCreating, aForServer, aHeader,
// aPasswords), under its class name.
template <class E>
class TqxEncryptionEngineClassOf : public TqxEncryptionEngineClass {
public:
    explicit TqxEncryptionEngineClassOf(std::u16string_view aClassName) : name_(aClassName) {}
    std::u16string_view ClassName() const override { return name_; }

protected:
    std::unique_ptr<TqxBaseEncryptionEngine>
    Create(bool aCreating, bool aForServer, uint8_t* aHeader,
           const TqxPasswordList& aPasswords) const override {
        return std::make_unique<E>(aCreating, aForServer, aHeader, aPasswords);
    }

private:
    std::u16string name_;
};

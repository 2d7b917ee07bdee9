// The base of the engine's block ciphers and their two registries.
//
// A cipher works on whole blocks of BlockLength bytes. One object is keyed
// once (Create, SetKeys) and then used for any number of messages; each
// message starts with an IV (RandomIVBlock draws a fresh one and writes it
// out, ResetIVBlock takes one back), runs through Encode or Decode, and ends
// with Final, the message's check value. After Final the next message must
// set a new IV first.
//
// Class-level operations (block length, random blocks, key derivation, the
// alternative mode) live on the cipher's class object, TqxCipherClass, which
// the registries hold:
//   - the key-wrap registry: classes by algorithm name (KeyWrapName), several
//     per name by priority, and the preferred class of all;
//   - the alternative-mode registry: one current class (the highest
//     AltPriority) whose EncodeAlt and DecodeAlt encipher data for this
//     process only. A caller may lock the current class; it is not replaced
//     while locked.
//
// The storage layer uses neither registry; they serve callers that wrap keys
// or keep secrets in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/common/qxsrStorageTypes.h"

QX_DECLARE_EXCEPTION(EqxBaseCipherException, EqxServerException);

class TqxBaseCipher;

// Fills aData with aSize bytes of the operating system's random source
// (getrandom); raises EqxBaseCipherException when it fails.
void qxCipherRandomBytes(void* aData, size_t aSize);

// The class-level side of a cipher class.
class TqxCipherClass {
public:
    virtual ~TqxCipherClass() = default;

    virtual std::u16string_view ClassName() const = 0;
    // The alternative mode, in place; asserts here (a class that registers
    // for the mode provides it).
    virtual void EncodeAltMode(uint8_t* aData, size_t aLen) const;
    virtual void DecodeAltMode(uint8_t* aData, size_t aLen) const;
    // A new cipher keyed with aKey (bytes).
    virtual std::unique_ptr<TqxBaseCipher> Create(std::string_view aKey) const = 0;
    // In bytes.
    virtual uint32_t BlockLength() const = 0;
    // Fills aLength bytes, a multiple of the block length, block by block
    // with GetRandomBlock.
    virtual void GenerateRandom(uint8_t* aData, size_t aLength) const;
    // Orders the classes of the alternative-mode registry.
    virtual int32_t AltPriority() const { return 0; }
    // One block of random bytes.
    virtual void GetRandomBlock(uint8_t* aData) const;
    virtual bool SelfTest() const { return true; }
    // The algorithm name of the key-wrap registry.
    virtual std::u16string_view KeyWrapName() const = 0;
    virtual uint32_t KeyWrapPriority() const = 0;
    // A new cipher keyed from a password, a salt and a label.
    virtual std::unique_ptr<TqxBaseCipher> DeriveKey(const uint8_t* aPwd, size_t aPwdLen,
                                                     const uint8_t* aSalt, size_t aSaltLen,
                                                     std::string_view aLabel) const = 0;
};

class TqxBaseCipher : public TqxObject {
public:
    virtual const TqxCipherClass& CipherClass() const = 0;

    // Keys the cipher afresh; the next message needs an IV.
    virtual void SetKeys(std::string_view aKey) = 0;
    // Draws a random IV, writes its BlockLength bytes to aIV and starts a
    // message with it.
    virtual void RandomIVBlock(uint8_t* aIV) = 0;
    // Starts a message with the IV of BlockLength bytes at aIV.
    virtual void ResetIVBlock(const uint8_t* aIV) = 0;
    // In place; aLen is a multiple of the block length.
    virtual void Encode(uint8_t* aData, size_t aLen) = 0;
    virtual void Decode(uint8_t* aData, size_t aLen) = 0;
    // Ends the message: its check value of BlockLength bytes into aMac.
    virtual void Final(uint8_t* aMac) = 0;

    // Copies aDataIn to aDataOut and enciphers it there as EncodeTransport.
    virtual void EncodeStorage(uint8_t* aIV, uint32_t aRandomizer, TqxEncryptionCookie& aCookie,
                               const uint8_t* aDataIn, uint8_t* aDataOut, size_t aLen,
                               uint8_t* aMac);
    // A random IV into aIV, Encode, Final into aMac.
    virtual void EncodeTransport(uint8_t* aIV, uint8_t* aData, size_t aLen, uint8_t* aMac);
    // Clears the cookie, then DecodeTransport.
    virtual bool DecodeStorage(const uint8_t* aIV, uint32_t aRandomizer,
                               TqxEncryptionCookie& aCookie, uint8_t* aData, size_t aLen,
                               const uint8_t* aMac);
    // The IV from aIV, Decode, and whether Final matches aMac.
    virtual bool DecodeTransport(const uint8_t* aIV, uint8_t* aData, size_t aLen,
                                 const uint8_t* aMac);
    // A key wrapped and unwrapped: the transport forms.
    void EncodeKey(uint8_t* aIV, uint8_t* aKey, size_t aLen, uint8_t* aMac) {
        EncodeTransport(aIV, aKey, aLen, aMac);
    }
    bool DecodeKey(const uint8_t* aIV, uint8_t* aKey, size_t aLen, const uint8_t* aMac) {
        return DecodeTransport(aIV, aKey, aLen, aMac);
    }
    TqxBaseCipher& TheCipher() { return *this; }

    // ---- the key-wrap registry ----

    // Adds aClass under its KeyWrapName with its KeyWrapPriority.
    static void KeyWrapRegister(const TqxCipherClass& aClass);
    static void KeyWrapUnregister(const TqxCipherClass& aClass);
    // The class of the highest priority under aName (case-insensitive);
    // nullptr when none.
    static const TqxCipherClass* FindKeyWrapClass(std::u16string_view aName);
    // The same; raises EqxBaseCipherException qxeObjectNotFound when none.
    static const TqxCipherClass& MustFindKeyWrapClass(std::u16string_view aName);
    // Clears aList and fills it with the registered names in order.
    static void GetRegisteredKeyWrapClasses(std::vector<std::u16string>& aList);
    // The class of the highest KeyWrapPriority; nullptr when none.
    static const TqxCipherClass* PreferredKeyWrapClass();

    // ---- the alternative-mode registry ----

    // Adds aClass; when it becomes the current class, waits while the
    // current one is locked.
    static void AltRegister(const TqxCipherClass& aClass);
    // Removes aClass; the locked current class is refused (qxeRecordLocked).
    static void AltUnregister(const TqxCipherClass& aClass);
    // Locks the current class and answers it; qxeCapabilityNotSupported
    // when none is registered.
    static const TqxCipherClass& AltLock();
    static void AltUnLock();
    // The current class's alternative mode, locked meanwhile; aLen is a
    // positive multiple of 256.
    static void EncodeAlt(uint8_t* aData, size_t aLen);
    static void DecodeAlt(uint8_t* aData, size_t aLen);
};

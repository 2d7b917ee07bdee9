// The encryption engines of enciphered table files: every block but block 0
// is enciphered with the Blowfish-keyed RC4 cipher (qxllBlowfishRC4.h) under
// the table's data key, which block 0 keeps wrapped under the password.
//
// The engine's header in block 0 (48 bytes, where the header format puts it):
//
//    0        16     20     24                     40        48
//    | salt   | IVl  | IVr  | data key, enciphered | check   |
//    | random | of the wrap | under salt+password  | value   |
//
// The trailer of every other block (its last 16 bytes; the first B - 16 are
// enciphered, B the block size):
//
//    B-16   B-12   B-8        B
//    | IVl  | IVr  | check    |
//
// A table made without a password wraps its key under the engine class's
// default key, so it opens with any password list. Changing the password
// wraps the same data key anew: no block changes.
//
// Two classes stand under the name "ma2uNckohgq": one for user tables and
// one for the server's own, each with its own default key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/threads/qxllSync.h"
#include "engine/storage/ciphers/qxllBlowfishRC4.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"

QX_DECLARE_EXCEPTION(EqxBlowfishRC4EncryptionEngineException, EqxBaseEncryptionEngineException);

class TqxBlowfishRC4EncryptionEngine;
class TqxOwnedBlowFishRC4;

// The engine's header in block 0.
struct TqxBlowfishRC4KeyHeader {
    static constexpr uint32_t kSaltOffset = 0;
    static constexpr uint32_t kSaltSize = 16;
    static constexpr uint32_t kIVOffset = 16;
    static constexpr uint32_t kKeyOffset = 24;
    static constexpr uint32_t kKeySize = 16;
    static constexpr uint32_t kCheckOffset = 40;
    static constexpr uint32_t kCheckSize = 8;
    static constexpr uint32_t kEncodedLength = 48;
    static_assert(kSaltOffset + kSaltSize == kIVOffset &&
                  kIVOffset + TqxBlowFishRC4::kBlockLength == kKeyOffset &&
                  kKeyOffset + kKeySize == kCheckOffset &&
                  kCheckOffset + kCheckSize == kEncodedLength);
};

// The trailer of an enciphered block, from the block's end.
struct TqxBlowfishRC4BlockTrailer {
    static constexpr uint32_t kIVFromEnd = 16;
    static constexpr uint32_t kCheckFromEnd = 8;
    static constexpr uint32_t kEncodedLength = 16;
    static_assert(kIVFromEnd - TqxBlowFishRC4::kBlockLength == kCheckFromEnd &&
                  kCheckFromEnd == TqxBlowFishRC4::kBlockLength);
};

// The class side: sizes and the default key.
class TqxBlowfishRC4EncryptionEngineClass : public TqxEncryptionEngineClass {
public:
    TqxBlowfishRC4EncryptionEngineClass(std::u16string_view aClassName,
                                        std::string_view aDefaultKey);

    std::u16string_view ClassName() const override { return name_; }
    uint32_t beeReservedSpacePerBlock(TqxBlockSize) const override {
        return TqxBlowfishRC4BlockTrailer::kEncodedLength;
    }
    uint32_t beeReservedHeaderSpace() const override {
        return TqxBlowfishRC4KeyHeader::kEncodedLength;
    }
    uint32_t beeChecksumSize() const override { return 0; }
    // Stands for the password of a table made without one (64 characters).
    virtual std::string_view GetDefaultKey() const { return defaultKey_; }

protected:
    std::unique_ptr<TqxBaseEncryptionEngine>
    Create(bool aCreating, bool aForServer, uint8_t* aHeader,
           const TqxPasswordList& aPasswords) const override;

private:
    std::u16string name_;
    std::string defaultKey_;
};

class TqxBlowfishRC4EncryptionEngine : public TqxBaseEncryptionEngine {
public:
    // Creating: wraps a new random data key under the one password (the
    // default key without one; several are refused with qxeInvalidParameter).
    // Opening: the first password that unwraps the key, else the default key,
    // else qxeInvalidPassword. Without a header the blocks are keyed with the
    // default key.
    TqxBlowfishRC4EncryptionEngine(const TqxBlowfishRC4EncryptionEngineClass& aClass,
                                   bool aCreating, uint8_t* aHeader,
                                   const TqxPasswordList& aPasswords);
    ~TqxBlowfishRC4EncryptionEngine() override;

    const TqxEncryptionEngineClass& EngineClass() const override { return class_; }
    // Copies the block, draws a random IV into the trailer, enciphers the
    // first aBlockLen - 16 bytes and writes their check value.
    void CodeBlock(const uint8_t* aBlockIn, uint8_t* aBlockOut, uint32_t aBlockLen,
                   uint32_t aRandomizer) override;
    // Deciphers in place; a check value that does not match raises qxeCorruptFile.
    void DecodeBlock(uint8_t* aBlock, uint32_t aBlockLen, uint32_t aRandomizer) override;
    // 0 for a table without a password of its own, or when one of
    // aPasswords is it (case-sensitive); else qxeInvalidPassword.
    uint32_t AuthenticatePassword(const TqxPasswordList& aPasswords) override;
    std::u16string ExtractPassword() override { return beeUsedKey; }
    // A new salt and IV, and the same data key wrapped under aNewPassword
    // (the default key when empty).
    void ChangePassword(uint8_t* aHeader, const std::u16string& aNewPassword) override;
    // A change of password belongs to the transaction that made it: a
    // rollback puts the password of the image left in block 0 back in use.
    void HeaderCommitted(const uint8_t* aHeader) override;
    void HeaderRolledBack(const uint8_t* aHeader) override;

    // The table's data key.
    std::string beeDerivedKey;
    // The password in use; empty for a table made without one.
    std::u16string beeUsedKey;
    // Keyed block ciphers for reuse, owned (TqxOwnedBlowFishRC4).
    TqxThreadSafeStack beeBlowfishCache;
    // The key of the block ciphers.
    std::string beeBlowfishKey;

private:
    // Wraps the data key under aPassword (ANSI; the default key when empty)
    // into the header with a new salt and IV.
    void WrapKey(uint8_t* aHeader, const std::u16string& aPassword) const;
    // Unwraps the data key with aPassword (bytes) into beeDerivedKey; false
    // when the check value does not match.
    bool UnwrapKey(const uint8_t* aHeader, std::string_view aPassword);
    // A cipher from the stack, or a new one keyed with beeBlowfishKey.
    std::unique_ptr<TqxOwnedBlowFishRC4> TakeCipher();

    // A wrap of the data key as block 0 holds it, and its password.
    struct Wrap {
        std::array<uint8_t, TqxBlowfishRC4KeyHeader::kEncodedLength> header{};
        std::u16string password;
    };
    Wrap WrapOf(const uint8_t* aHeader) const;

    const TqxBlowfishRC4EncryptionEngineClass& class_;
    // The wrap of the last committed block 0, and the changes made since,
    // oldest first.
    Wrap committed_;
    std::vector<Wrap> changes_;
};

// A block cipher keyed with its owner's beeBlowfishKey.
class TqxOwnedBlowFishRC4 : public TqxBlowFishRC4 {
public:
    explicit TqxOwnedBlowFishRC4(TqxBlowfishRC4EncryptionEngine& aOwner)
        : TqxBlowFishRC4(aOwner.beeBlowfishKey), obfOwner(&aOwner) {}

    // Gives the cipher back to its owner's stack.
    static void Recycle(std::unique_ptr<TqxOwnedBlowFishRC4> aCipher) {
        aCipher->obfOwner->beeBlowfishCache.Push(aCipher.release());
    }

    TqxBlowfishRC4EncryptionEngine* obfOwner;
};

// The engine classes of user tables and of the server's own tables.
const TqxBlowfishRC4EncryptionEngineClass& qxUserBlowfishRC4EncryptionEngineClass();
const TqxBlowfishRC4EncryptionEngineClass& qxServerBlowfishRC4EncryptionEngineClass();

// Start-up and shut-down: both engine classes under "ma2uNckohgq" (user and
// server registry, priority 0) and the cipher's key-wrap and alternative-mode
// registrations.
void qxRegisterEncryptionEngines();
void qxUnregisterEncryptionEngines();

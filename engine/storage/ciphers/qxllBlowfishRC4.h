// The Blowfish-keyed RC4 cipher of enciphered table files (TqxBlowFishRC4)
// and its RC4 generator (TqxRC4).
//
// A message is enciphered in 8-byte blocks, each a pair of little-endian
// 32-bit words. The IV (IVl, IVr) seeds the RC4 generator through Blowfish:
// the 256-byte init code is the 32 pairs (a, IVr ^ b) with (a, b) = E(IVl, i)
// for i = 0..31. Then, per plain block P and chaining value c (first the IV):
//
//     C = E(P ^ c) ^ (two key-stream words)      c := C      check ^= P
//
// and Final gives E(check ^ (two key-stream words)) with both words XORed
// with the first of two mask words drawn right after the IV was set.
//
// The alternative mode enciphers data in place under a key that only lives
// in this process (see EncodeAltMode). DeriveKey builds a 48-byte key from
// three digests (salt, label, password) made with the cipher itself.
//
// Random IVs and blocks come from the operating system (getrandom).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/ciphers/qxllBaseCipher.h"
#include "engine/storage/ciphers/qxllBlowfish.h"

using TqxRC4K = std::array<uint8_t, 256>;

// The RC4 generator: a permutation of the 256 byte values and two indices.
class TqxRC4 : public TqxObject {
public:
    // The identity permutation mixed with aKey repeated to 256 bytes (the RC4
    // key schedule); kept as rcOrgK; i = j = 0. An empty key leaves the
    // identity. The output then is the published RC4 key stream.
    void SetKeys(const uint8_t* aKey, size_t aKeyLen);
    // The keyed permutation mixed with the 256 bytes of aInitCode; i = j = 0.
    void Reset(const uint8_t* aInitCode);
    // Mixes aKey (byte index modulo aKeyLen, j from 0) into the permutation
    // in use; the indices stay.
    void Mix(const uint8_t* aKey, size_t aKeyLen);
    uint8_t NextByte() {
        rcI = static_cast<uint8_t>(rcI + 1);
        const uint8_t a = rcK[rcI];
        rcJ = static_cast<uint8_t>(rcJ + a);
        const uint8_t b = rcK[rcJ];
        rcK[rcI] = b;
        rcK[rcJ] = a;
        return rcK[static_cast<uint8_t>(a + b)];
    }
    // Four output bytes, the first the least significant.
    uint32_t KeyStream() {
        const uint32_t b0 = NextByte();
        const uint32_t b1 = NextByte();
        const uint32_t b2 = NextByte();
        const uint32_t b3 = NextByte();
        return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
    }

    TqxRC4K rcK{};
    TqxRC4K rcOrgK{};
    uint8_t rcI = 0;
    uint8_t rcJ = 0;
};

struct TqxBlowfishBlock {
    uint32_t Xl = 0;
    uint32_t Xr = 0;
};

class TqxBlowFishRC4 : public TqxBaseCipher {
public:
    static constexpr uint32_t kBlockLength = 8;

    // The class object: key-wrap name "BlowfishRC4" (priority 1), alternative
    // mode priority 0.
    static const TqxCipherClass& Class();
    // Registers the class for key wrapping and the alternative mode, and
    // takes it out again.
    static void RegisterClass();
    static void UnregisterClass();

    explicit TqxBlowFishRC4(std::string_view aKey);

    const TqxCipherClass& CipherClass() const override { return Class(); }
    // A new RC4 keyed with aKey; bfKey := aKey (one blank when empty); the
    // Blowfish key schedule with bfKey. Chaining and check value (0, 0).
    void SetKeys(std::string_view aKey) override;
    void RandomIVBlock(uint8_t* aIV) override;
    void ResetIVBlock(const uint8_t* aIV) override;
    // Starts a message with the IV (aIVl, aIVr).
    void ResetIV(uint32_t aIVl, uint32_t aIVr);
    // Draws an IV from the operating system and starts a message with it.
    void RandomIV();
    void Encode(uint8_t* aData, size_t aLen) override;
    void Decode(uint8_t* aData, size_t aLen) override;
    void Final(uint8_t* aMac) override;

    // E and D of the keyed Blowfish.
    void Encipher(TqxBlowfishBlock& aBlock) const { bfCipher.Encipher(aBlock.Xl, aBlock.Xr); }
    void Decipher(TqxBlowfishBlock& aBlock) const { bfCipher.Decipher(aBlock.Xl, aBlock.Xr); }

    // The key the cipher was keyed with (bytes).
    std::string bfKey;
    // P and S of the keyed Blowfish.
    TqxBlowfish bfCipher;
    TqxRC4 bfRC4;
    // The running check value: the XOR of the plain blocks.
    TqxBlowfishBlock bfChk;
    // Mask words drawn when the IV was set.
    TqxBlowfishBlock bfKSF;
    // Set after keying and after Final: a message must set an IV first.
    bool bfMustReset = true;
    // The chaining value.
    uint32_t bfIVl = 0;
    uint32_t bfIVr = 0;

private:
    friend class TqxBlowFishRC4Class;
    // Encode without the IV check: the digests of DeriveKey encode straight
    // after keying.
    void EncodeChained(uint8_t* aData, size_t aLen);
};

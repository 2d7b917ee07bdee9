#include "engine/storage/ciphers/qxllBlowfishRC4.h"

#include <cstring>
#include <memory>
#include <numeric>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/containers/qxllLittleEndian.h"

// ---- TqxRC4 ----

void TqxRC4::SetKeys(const uint8_t* aKey, size_t aKeyLen) {
    std::iota(rcK.begin(), rcK.end(), uint8_t{0});
    if (aKeyLen > 0)
        Mix(aKey, aKeyLen < rcK.size() ? aKeyLen : rcK.size());
    rcOrgK = rcK;
    rcI = 0;
    rcJ = 0;
}

void TqxRC4::Reset(const uint8_t* aInitCode) {
    rcK = rcOrgK;
    Mix(aInitCode, rcK.size());
    rcI = 0;
    rcJ = 0;
}

void TqxRC4::Mix(const uint8_t* aKey, size_t aKeyLen) {
    qxAssert(aKeyLen > 0);
    uint8_t j = 0;
    size_t k = 0;
    for (size_t i = 0; i < rcK.size(); ++i) {
        j = static_cast<uint8_t>(j + rcK[i] + aKey[k]);
        std::swap(rcK[i], rcK[j]);
        k = k + 1 == aKeyLen ? 0 : k + 1;
    }
}

// ---- the class object ----

namespace {

constexpr size_t kAltChunk = 256;
constexpr size_t kAltKeyBytes = 128;
constexpr size_t kAltBlocks = kAltChunk / TqxBlowFishRC4::kBlockLength;
// DeriveKey: the bytes that key one cipher of a digest, and a digest's size.
constexpr size_t kDigestChunk = 28;
constexpr size_t kDigestSize = 16;

TqxBlowfishBlock loadBlock(const uint8_t* p) {
    return {qxGetLE32(p), qxGetLE32(p + 4)};
}

void storeBlock(uint8_t* p, const TqxBlowfishBlock& aBlock) {
    qxPutLE32(p, aBlock.Xl);
    qxPutLE32(p + 4, aBlock.Xr);
}

// XORs aWords little-endian words at p with the generator's key stream.
void xorKeyStream(TqxRC4& aGenerator, uint8_t* p, size_t aWords) {
    for (size_t w = 0; w < aWords; ++w, p += 4)
        qxPutLE32(p, qxGetLE32(p) ^ aGenerator.KeyStream());
}

// A CBC encipherment with E of aCount blocks from the chaining value aChain.
void cbcPass(const TqxBlowFishRC4& aCipher, uint8_t* aBuffer, size_t aCount,
             TqxBlowfishBlock aChain) {
    for (size_t k = 0; k < aCount; ++k) {
        TqxBlowfishBlock b = loadBlock(aBuffer + 8 * k);
        b.Xl ^= aChain.Xl;
        b.Xr ^= aChain.Xr;
        aCipher.Encipher(b);
        storeBlock(aBuffer + 8 * k, b);
        aChain = b;
    }
}

// T of the alternative mode on 256 bytes: a CBC pass over the 32 blocks from
// (0, 0), then a second over blocks 0..30 chained from block 31.
void altT(const TqxBlowFishRC4& aCipher, uint8_t* aBuffer) {
    cbcPass(aCipher, aBuffer, kAltBlocks, {});
    cbcPass(aCipher, aBuffer, kAltBlocks - 1, loadBlock(aBuffer + 8 * (kAltBlocks - 1)));
}

// The inverse of altT: the passes undone from the last block back, while the
// chaining block before each is still enciphered.
void altTInverse(const TqxBlowFishRC4& aCipher, uint8_t* aBuffer) {
    for (size_t k = kAltBlocks - 1; k-- > 0;) {
        const TqxBlowfishBlock chain = loadBlock(aBuffer + 8 * (k > 0 ? k - 1 : kAltBlocks - 1));
        TqxBlowfishBlock b = loadBlock(aBuffer + 8 * k);
        aCipher.Decipher(b);
        storeBlock(aBuffer + 8 * k, {b.Xl ^ chain.Xl, b.Xr ^ chain.Xr});
    }
    for (size_t k = kAltBlocks; k-- > 0;) {
        const TqxBlowfishBlock chain =
            k > 0 ? loadBlock(aBuffer + 8 * (k - 1)) : TqxBlowfishBlock{};
        TqxBlowfishBlock b = loadBlock(aBuffer + 8 * k);
        aCipher.Decipher(b);
        storeBlock(aBuffer + 8 * k, {b.Xl ^ chain.Xl, b.Xr ^ chain.Xr});
    }
}

// A generator from the identity permutation mixed with the first 128 bytes
// of every chunk after the first.
void mixChunks(TqxRC4& aGenerator, const uint8_t* aData, size_t aLen) {
    aGenerator.SetKeys(nullptr, 0);
    for (size_t chunk = kAltChunk; chunk < aLen; chunk += kAltChunk)
        aGenerator.Mix(aData + chunk, kAltKeyBytes);
}

std::string randomKey() {
    std::string key(16, '\0');
    qxCipherRandomBytes(key.data(), key.size());
    return key;
}

// The process's own cipher of the alternative mode, keyed at random on first
// use; only its E and D are used, which change nothing in it.
const TqxBlowFishRC4& processCipher() {
    static const TqxBlowFishRC4 cipher(randomKey());
    return cipher;
}

std::string_view bytesOf(const uint8_t* aData, size_t aLen) {
    return {reinterpret_cast<const char*>(aData), aLen};
}

} // namespace

class TqxBlowFishRC4Class final : public TqxCipherClass {
public:
    std::u16string_view ClassName() const override { return u"TqxBlowFishRC4"; }

    // First chunk C0 and the rest R (a multiple of 256 bytes in all):
    //   g := identity mixed with the first 128 bytes of each chunk of R
    //   K := T(C0 ^ 64 words of g);  C0 := T(K);  R ^= the key stream of RC4(K)
    void EncodeAltMode(uint8_t* aData, size_t aLen) const override {
        qxAssert(aLen > 0 && aLen % kAltChunk == 0);
        const TqxBlowFishRC4& cipher = processCipher();
        TqxRC4 generator;
        mixChunks(generator, aData, aLen);
        uint8_t key[kAltChunk];
        std::memcpy(key, aData, kAltChunk);
        xorKeyStream(generator, key, kAltChunk / 4);
        altT(cipher, key);
        std::memcpy(aData, key, kAltChunk);
        altT(cipher, aData);
        generator.SetKeys(key, kAltChunk);
        xorKeyStream(generator, aData + kAltChunk, (aLen - kAltChunk) / 4);
    }

    void DecodeAltMode(uint8_t* aData, size_t aLen) const override {
        qxAssert(aLen > 0 && aLen % kAltChunk == 0);
        const TqxBlowFishRC4& cipher = processCipher();
        altTInverse(cipher, aData);
        TqxRC4 generator;
        generator.SetKeys(aData, kAltChunk);
        xorKeyStream(generator, aData + kAltChunk, (aLen - kAltChunk) / 4);
        mixChunks(generator, aData, aLen);
        altTInverse(cipher, aData);
        xorKeyStream(generator, aData, kAltChunk / 4);
    }

    std::unique_ptr<TqxBaseCipher> Create(std::string_view aKey) const override {
        return std::make_unique<TqxBlowFishRC4>(aKey);
    }
    uint32_t BlockLength() const override { return TqxBlowFishRC4::kBlockLength; }
    int32_t AltPriority() const override { return 0; }
    std::u16string_view KeyWrapName() const override { return u"BlowfishRC4"; }
    uint32_t KeyWrapPriority() const override { return 1; }

    // The key: the digests of the salt, the label and the password, in that
    // order.
    std::unique_ptr<TqxBaseCipher> DeriveKey(const uint8_t* aPwd, size_t aPwdLen,
                                             const uint8_t* aSalt, size_t aSaltLen,
                                             std::string_view aLabel) const override {
        uint8_t key[3 * kDigestSize];
        Digest(aSalt, aSaltLen, key);
        Digest(reinterpret_cast<const uint8_t*>(aLabel.data()), aLabel.size(), key + kDigestSize);
        Digest(aPwd, aPwdLen, key + 2 * kDigestSize);
        return Create(bytesOf(key, sizeof key));
    }

private:
    // A 16-byte state from zero, encoded by a cipher keyed with each full
    // 28-byte chunk, then by one keyed with the rest followed by 0x80.
    static void Digest(const uint8_t* aData, size_t aLen, uint8_t* aOut) {
        std::memset(aOut, 0, kDigestSize);
        size_t done = 0;
        for (; aLen - done >= kDigestChunk; done += kDigestChunk)
            TqxBlowFishRC4(bytesOf(aData + done, kDigestChunk)).EncodeChained(aOut, kDigestSize);
        std::string rest(bytesOf(aData + done, aLen - done));
        rest += '\x80';
        TqxBlowFishRC4(rest).EncodeChained(aOut, kDigestSize);
    }
};

// ---- TqxBlowFishRC4 ----

const TqxCipherClass& TqxBlowFishRC4::Class() {
    static const TqxBlowFishRC4Class cls;
    return cls;
}

void TqxBlowFishRC4::RegisterClass() {
    KeyWrapRegister(Class());
    AltRegister(Class());
}

void TqxBlowFishRC4::UnregisterClass() {
    AltUnregister(Class());
    KeyWrapUnregister(Class());
}

TqxBlowFishRC4::TqxBlowFishRC4(std::string_view aKey) {
    SetKeys(aKey);
}

void TqxBlowFishRC4::SetKeys(std::string_view aKey) {
    bfRC4.SetKeys(reinterpret_cast<const uint8_t*>(aKey.data()), aKey.size());
    bfKey = aKey.empty() ? std::string(" ") : std::string(aKey);
    bfCipher.SetKey(reinterpret_cast<const uint8_t*>(bfKey.data()), bfKey.size());
    bfChk = {};
    bfKSF = {};
    bfIVl = 0;
    bfIVr = 0;
    bfMustReset = true;
}

void TqxBlowFishRC4::ResetIV(uint32_t aIVl, uint32_t aIVr) {
    uint8_t initCode[256];
    for (uint32_t i = 0; i < 32; ++i) {
        TqxBlowfishBlock b{aIVl, i};
        Encipher(b);
        storeBlock(initCode + 8 * i, {b.Xl, aIVr ^ b.Xr});
    }
    bfRC4.Reset(initCode);
    bfChk = {};
    bfKSF.Xl = bfRC4.KeyStream();
    bfKSF.Xr = bfRC4.KeyStream();
    bfIVl = aIVl;
    bfIVr = aIVr;
    bfMustReset = false;
}

void TqxBlowFishRC4::RandomIV() {
    uint8_t iv[kBlockLength];
    qxCipherRandomBytes(iv, sizeof iv);
    ResetIVBlock(iv);
}

void TqxBlowFishRC4::RandomIVBlock(uint8_t* aIV) {
    RandomIV();
    storeBlock(aIV, {bfIVl, bfIVr});
}

void TqxBlowFishRC4::ResetIVBlock(const uint8_t* aIV) {
    ResetIV(qxGetLE32(aIV), qxGetLE32(aIV + 4));
}

void TqxBlowFishRC4::EncodeChained(uint8_t* aData, size_t aLen) {
    qxAssert(aLen % kBlockLength == 0);
    TqxBlowfishBlock chain{bfIVl, bfIVr};
    for (uint8_t* p = aData; p != aData + aLen; p += kBlockLength) {
        TqxBlowfishBlock b = loadBlock(p);
        bfChk.Xl ^= b.Xl;
        bfChk.Xr ^= b.Xr;
        b.Xl ^= chain.Xl;
        b.Xr ^= chain.Xr;
        Encipher(b);
        b.Xl ^= bfRC4.KeyStream();
        b.Xr ^= bfRC4.KeyStream();
        storeBlock(p, b);
        chain = b;
    }
    bfIVl = chain.Xl;
    bfIVr = chain.Xr;
}

void TqxBlowFishRC4::Encode(uint8_t* aData, size_t aLen) {
    qxAssert(!bfMustReset);
    EncodeChained(aData, aLen);
}

void TqxBlowFishRC4::Decode(uint8_t* aData, size_t aLen) {
    qxAssert(!bfMustReset);
    qxAssert(aLen % kBlockLength == 0);
    TqxBlowfishBlock chain{bfIVl, bfIVr};
    for (uint8_t* p = aData; p != aData + aLen; p += kBlockLength) {
        const TqxBlowfishBlock c = loadBlock(p);
        TqxBlowfishBlock b{c.Xl ^ bfRC4.KeyStream(), 0};
        b.Xr = c.Xr ^ bfRC4.KeyStream();
        Decipher(b);
        b.Xl ^= chain.Xl;
        b.Xr ^= chain.Xr;
        storeBlock(p, b);
        bfChk.Xl ^= b.Xl;
        bfChk.Xr ^= b.Xr;
        chain = c;
    }
    bfIVl = chain.Xl;
    bfIVr = chain.Xr;
}

void TqxBlowFishRC4::Final(uint8_t* aMac) {
    qxAssert(!bfMustReset);
    TqxBlowfishBlock m = bfChk;
    m.Xl ^= bfRC4.KeyStream();
    m.Xr ^= bfRC4.KeyStream();
    Encipher(m);
    // The second mask word is drawn but not used.
    m.Xl ^= bfKSF.Xl;
    m.Xr ^= bfKSF.Xl;
    storeBlock(aMac, m);
    bfMustReset = true;
}

// An encryption engine for tests only that keeps a running table checksum,
// which none of the engine's own ciphers does: checksum verification needs
// one to have something to verify. Included by tests only; a test registers
// it (Registration) and names it in a table's dictionary.
//
// Its blocks are XORed with a byte of their block number (enough to tell a
// raw image from a deciphered one) and carry a 16-byte trailer. A block's
// cookie is a 16-byte digest of its image as it lies on disk; the running
// checksum is the XOR of the cookies of every block written: a rewrite takes
// the block's old cookie out and puts its new one in. Verifying folds the
// digests of the raw images, or the cookies read, into the same XOR.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"

namespace qxsr_checksum_test {

inline constexpr std::u16string_view kEngineName = u"ChecksumTest";
inline constexpr uint32_t kChecksumSize = 16;
inline constexpr uint32_t kTrailer = 16;
inline constexpr uint32_t kHeaderSpace = 8;
inline constexpr char kMagic[kHeaderSpace] = {'C', 'H', 'K', 'S', 'U', 'M', '0', '1'};

// Two FNV-1a digests of aLen bytes, one from each end of the seed.
inline TqxEncryptionCookie digest(const uint8_t* aData, uint32_t aLen) {
    uint64_t a = 14695981039346656037ull;
    uint64_t b = 1099511628211ull * 31;
    for (uint32_t n = 0; n < aLen; ++n) {
        a = (a ^ aData[n]) * 1099511628211ull;
        b = (b ^ aData[aLen - 1 - n]) * 1099511628211ull;
    }
    TqxEncryptionCookie cookie;
    std::memcpy(cookie.data(), &a, 8);
    std::memcpy(cookie.data() + 8, &b, 8);
    return cookie;
}

inline void foldInto(uint8_t* aChecksum, const TqxEncryptionCookie& aCookie) {
    for (uint32_t n = 0; n < kChecksumSize; ++n)
        aChecksum[n] ^= aCookie[n];
}

inline uint8_t maskOf(uint32_t aRandomizer) {
    return uint8_t(0x5A ^ (aRandomizer >> 12));
}

class TestEngine;

class TestEngineClass : public TqxEncryptionEngineClass {
public:
    std::u16string_view ClassName() const override { return u"TqxChecksumTestEncryptionEngine"; }
    uint32_t beeReservedSpacePerBlock(TqxBlockSize) const override { return kTrailer; }
    uint32_t beeReservedHeaderSpace() const override { return kHeaderSpace; }
    uint32_t beeChecksumSize() const override { return kChecksumSize; }
    void beeAddChecksumForBlock(uint8_t* aChecksum, const uint8_t* aBlock,
                                uint32_t aBlockLen) const override {
        foldInto(aChecksum, digest(aBlock, aBlockLen));
    }
    void beeAddChecksumForCookie(uint8_t* aChecksum,
                                 const TqxEncryptionCookie& aCookie) const override {
        foldInto(aChecksum, aCookie);
    }

protected:
    std::unique_ptr<TqxBaseEncryptionEngine> Create(bool aCreating, bool, uint8_t* aHeader,
                                                    const TqxPasswordList&) const override;
};

inline const TestEngineClass& engineClass() {
    static const TestEngineClass kClass;
    return kClass;
}

class TestEngine : public TqxBaseEncryptionEngine {
public:
    explicit TestEngine(const TestEngineClass& aClass) : class_(aClass) {}
    const TqxEncryptionEngineClass& EngineClass() const override { return class_; }

    void CodeBlock(const uint8_t* aBlockIn, uint8_t* aBlockOut, uint32_t aBlockLen,
                   uint32_t aRandomizer) override {
        const uint8_t mask = maskOf(aRandomizer);
        for (uint32_t n = 0; n + kTrailer < aBlockLen; ++n)
            aBlockOut[n] = uint8_t(aBlockIn[n] ^ mask);
        std::fill(aBlockOut + aBlockLen - kTrailer, aBlockOut + aBlockLen, uint8_t(0xC5));
    }
    void DecodeBlock(uint8_t* aBlock, uint32_t aBlockLen, uint32_t aRandomizer) override {
        const uint8_t mask = maskOf(aRandomizer);
        for (uint32_t n = 0; n + kTrailer < aBlockLen; ++n)
            aBlock[n] ^= mask;
    }
    // The old cookie out of the running checksum, the new one in.
    void CodeBlockEx(const uint8_t* aBlockIn, uint8_t* aBlockOut, uint32_t aBlockLen,
                     uint32_t aRandomizer, TqxEncryptionCookie& aCookie,
                     uint8_t* aChecksum) override {
        CodeBlock(aBlockIn, aBlockOut, aBlockLen, aRandomizer * aBlockLen);
        const TqxEncryptionCookie written = digest(aBlockOut, aBlockLen);
        if (aChecksum != nullptr) {
            foldInto(aChecksum, aCookie);
            foldInto(aChecksum, written);
        }
        aCookie = written;
    }
    void DecodeBlockEx(uint8_t* aBlock, uint32_t aBlockLen, uint32_t aRandomizer,
                       TqxEncryptionCookie& aCookie) override {
        aCookie = digest(aBlock, aBlockLen);
        DecodeBlock(aBlock, aBlockLen, aRandomizer * aBlockLen);
    }

private:
    const TestEngineClass& class_;
};

inline std::unique_ptr<TqxBaseEncryptionEngine>
TestEngineClass::Create(bool aCreating, bool, uint8_t* aHeader, const TqxPasswordList&) const {
    if (aHeader != nullptr) {
        if (aCreating)
            std::memcpy(aHeader, kMagic, kHeaderSpace);
        else if (std::memcmp(aHeader, kMagic, kHeaderSpace) != 0)
            throw EqxBaseEncryptionEngineException(qxeCorruptHeader);
    }
    return std::make_unique<TestEngine>(*this);
}

// Registers the engine for user and server tables while it lives.
class Registration {
public:
    Registration() {
        TqxBaseEncryptionEngine::Register(engineClass(), kEngineName, false, 0);
        TqxBaseEncryptionEngine::Register(engineClass(), kEngineName, true, 0);
    }
    ~Registration() { TqxBaseEncryptionEngine::Unregister(engineClass()); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

} // namespace qxsr_checksum_test

// The MD5 message digest of RFC 1321.
//
// The web service's per-call token digests a text and sends the digest as
// upper-case hexadecimal. GetMD5 hands out a fresh context behind IMD5; the
// object lives as long as its last reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using TMD5Digest = std::array<uint8_t, 16>;

class IMD5 {
public:
    virtual ~IMD5() = default;
    // Back to the initial state words and a bit count of zero.
    virtual void Init() = 0;
    // Digests the first length bytes of buffer.
    virtual void Update(const void* buffer, size_t length) = 0;
    // Digests the UTF-8 bytes of text.
    virtual void Update(std::u16string_view text) = 0;
    // Appends padding and bit count and returns the digest. The context is
    // not reset: use Init before digesting anything else.
    virtual void Final(TMD5Digest& digest) = 0;
    // Final as 32 upper-case hexadecimal digits in digest byte order.
    virtual std::u16string AsString() = 0;
    // Final as "{8-4-4-4-12}" digits, still in digest byte order (no GUID
    // field reordering).
    virtual std::u16string AsGUID() = 0;
};

class TMD5 : public IMD5 {
public:
    TMD5() { Init(); }

    void Init() override;
    void Update(const void* buffer, size_t length) override;
    void Update(std::u16string_view text) override;
    void Final(TMD5Digest& digest) override;
    std::u16string AsString() override;
    std::u16string AsGUID() override;

private:
    void Transform(const uint8_t* block);

    uint32_t state_[4];  // A, B, C, D
    uint32_t count_[2];  // bits processed, low word first
    uint8_t buffer_[64]; // a partial block
};

// A new context, ready for input.
std::shared_ptr<IMD5> GetMD5();

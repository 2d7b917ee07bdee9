/*
 * Computes an MD5 digest from input that may arrive in pieces. Init loads the starting state,
 * Update counts the input in bits and passes it to Transform in 64-byte blocks, and a remainder
 * waits in buffer_ for the next call. Final pads through Update as well, then writes out the
 * state. AsString and AsGUID both run Final and only format its result, so asking for a second
 * form without Init and the same input again gives another digest.
 */
#include "card/services/MessageDigest_5.h"

#include <cstring>

#include "engine/ll/text/qxllText.h"

namespace {

// One 0x80 byte and zeros: the most padding a message can need.
constexpr uint8_t kPadding[64] = {0x80};

// n must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined; kShift holds 4
// to 23.
constexpr uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
// Chooses bit by bit: y where x has a one, z where it has a zero. G does the same with z choosing
// between x and y.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// Per step: the message word, the shift and the sine constant of RFC 1321.
constexpr uint8_t kWord[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                               1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
                               5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
                               0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Low byte first whatever the host's byte order; out must have room for 4 * words bytes.
void encode(uint8_t* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i)
        for (int b = 0; b < 4; ++b)
            out[i * 4 + b] = static_cast<uint8_t>(in[i] >> (8 * b));
}

// Covers bytes from up to but not including to, high half first: 0xD4 becomes "D4".
std::u16string hexDigits(const TMD5Digest& digest, size_t from, size_t to) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string text;
    for (size_t i = from; i < to; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

} // namespace

void TMD5::Init() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    count_[0] = count_[1] = 0;
    std::memset(buffer_, 0, sizeof buffer_);
}

// Reads exactly 64 bytes from block. Building the words byte by byte lets block be unaligned,
// which matters because Update passes pointers straight into the caller's data.
void TMD5::Transform(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int step = 0; step < 64; ++step) {
        uint32_t f;
        switch (step / 16) {
        case 0:
            f = F(b, c, d);
            break;
        case 1:
            f = G(b, c, d);
            break;
        case 2:
            f = H(b, c, d);
            break;
        default:
            f = I(b, c, d);
            break;
        }
        // The sums wrap modulo 2^32, as the algorithm requires. Step 16, for example, uses G, word
        // 1 and a shift of 5.
        const uint32_t next = b + rotl(a + f + x[kWord[step]] + kSine[step], kShift[step]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void TMD5::Update(const void* buffer, size_t length) {
    const auto* input = static_cast<const uint8_t*>(buffer);
    // Bytes already waiting in buffer_; take this before count_ changes. After 100 bytes count_[0]
    // is 800, so index is 36.
    size_t index = (count_[0] >> 3) & 0x3F;
    // Adding in 64 bits carries from the low word into the high one.
    const uint64_t bits = (uint64_t(count_[1]) << 32 | count_[0]) + uint64_t(length) * 8;
    count_[0] = static_cast<uint32_t>(bits);
    count_[1] = static_cast<uint32_t>(bits >> 32);
    const size_t partLen = 64 - index;
    size_t i = 0;
    // With index 60 and length 70, 4 bytes complete the buffer, one block is taken directly from
    // the input, and 2 bytes are left to store.
    if (length >= partLen) {
        std::memcpy(buffer_ + index, input, partLen);
        Transform(buffer_);
        for (i = partLen; i + 63 < length; i += 64)
            Transform(input + i);
        index = 0;
    }
    if (length > i)
        std::memcpy(buffer_ + index, input + i, length - i);
}

void TMD5::Update(std::u16string_view text) {
    if (text.empty())
        return;
    const std::string bytes = qxUtf16ToUtf8(text);
    Update(bytes.data(), bytes.size());
}

void TMD5::Final(TMD5Digest& digest) {
    uint8_t bits[8];
    // The length must be saved before padding, since Update counts the padding as input too.
    encode(bits, count_, 2);
    const size_t index = (count_[0] >> 3) & 0x3F;
    // Fills up to byte 56 of a block, leaving 8 for the length. At least one byte is always added:
    // index 55 gives 1, index 56 gives 64.
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(kPadding, padLen);
    Update(bits, 8);
    encode(digest.data(), state_, 4);
}

std::u16string TMD5::AsString() {
    TMD5Digest digest;
    Final(digest);
    return hexDigits(digest, 0, 16);
}

std::u16string TMD5::AsGUID() {
    TMD5Digest digest;
    Final(digest);
    const std::u16string digits = hexDigits(digest, 0, 16);
    std::u16string guid;
    // 32 digits, four hyphens and two braces.
    guid.reserve(38);
    guid += u'{';
    size_t at = 0;
    for (size_t group : {8u, 4u, 4u, 4u, 12u}) {
        if (at > 0)
            guid += u'-';
        guid.append(digits, at, group);
        at += group;
    }
    guid += u'}';
    return guid;
}

std::shared_ptr<IMD5> GetMD5() {
    return std::make_shared<TMD5>();
}

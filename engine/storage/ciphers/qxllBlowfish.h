// The Blowfish block cipher, the block function of TqxBlowFishRC4.
//
// A block is two 32-bit words (left, right). The cipher is the published
// one (16 rounds, the P-array and S-boxes initialised from the hexadecimal
// digits of pi, then replaced by successive encipherments of (0, 0) under the
// key), in one of two byte orders:
//   - boEngine, the order of the engine's stored files: the round function
//     takes its S-box indices from the low byte upwards,
//       F(x) = ((S0[x & 0xFF] + S1[(x >> 8) & 0xFF]) ^ S2[(x >> 16) & 0xFF]) + S3[x >> 24],
//     and the key schedule packs key bytes into words first byte lowest;
//   - boStandard, the published order (S0 indexed by the high byte, key
//     bytes packed first byte highest), kept so that the published test
//     vectors check the tables and the rounds.
// Key bytes are taken modulo the key's length; only the first 72 bytes count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using TqxBlowfishP = std::array<uint32_t, 18>;
using TqxBlowfishS = std::array<std::array<uint32_t, 256>, 4>;

class TqxBlowfish {
public:
    enum TqxByteOrder : uint8_t { boEngine, boStandard };

    // Keys the cipher with aKeyLen bytes (at least 1) of aKey.
    void SetKey(const uint8_t* aKey, size_t aKeyLen, TqxByteOrder aOrder = boEngine);
    // E and D on one block, in place.
    void Encipher(uint32_t& aLeft, uint32_t& aRight) const {
        if (order_ == boEngine)
            Encipher<boEngine>(aLeft, aRight);
        else
            Encipher<boStandard>(aLeft, aRight);
    }
    void Decipher(uint32_t& aLeft, uint32_t& aRight) const {
        if (order_ == boEngine)
            Decipher<boEngine>(aLeft, aRight);
        else
            Decipher<boStandard>(aLeft, aRight);
    }

    TqxBlowfishP bfP{};
    TqxBlowfishS bfS{};

private:
    template <TqxByteOrder O>
    uint32_t F(uint32_t aX) const {
        const uint32_t a = O == boEngine ? aX & 0xFF : aX >> 24;
        const uint32_t b = O == boEngine ? (aX >> 8) & 0xFF : (aX >> 16) & 0xFF;
        const uint32_t c = O == boEngine ? (aX >> 16) & 0xFF : (aX >> 8) & 0xFF;
        const uint32_t d = O == boEngine ? aX >> 24 : aX & 0xFF;
        return ((bfS[0][a] + bfS[1][b]) ^ bfS[2][c]) + bfS[3][d];
    }
    template <TqxByteOrder O>
    void Encipher(uint32_t& aLeft, uint32_t& aRight) const {
        uint32_t l = aLeft;
        uint32_t r = aRight;
        for (int i = 0; i < 16; i += 2) {
            l ^= bfP[i];
            r ^= F<O>(l);
            r ^= bfP[i + 1];
            l ^= F<O>(r);
        }
        aLeft = r ^ bfP[17];
        aRight = l ^ bfP[16];
    }
    template <TqxByteOrder O>
    void Decipher(uint32_t& aLeft, uint32_t& aRight) const {
        uint32_t l = aLeft;
        uint32_t r = aRight;
        for (int i = 17; i > 1; i -= 2) {
            l ^= bfP[i];
            r ^= F<O>(l);
            r ^= bfP[i - 1];
            l ^= F<O>(r);
        }
        aLeft = r ^ bfP[0];
        aRight = l ^ bfP[1];
    }

    TqxByteOrder order_ = boEngine;
};

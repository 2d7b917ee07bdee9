/*
 * Sets, clears, tests, searches and merges bits in memory the caller owns. Indexes are not
 * checked: i must be 0 or more and lie inside the array.
 */
#include "engine/ll/containers/qxllBits.h"

#include <cstring>

// Whole bytes are written, so n = 33 clears 5 bytes and with them bits 33 to 39. The test of n
// keeps a negative count from turning into a huge size.
void qxBitsClearAll(void* bits, int32_t n) {
    if (n > 0)
        std::memset(bits, 0, (size_t(n) + 7) / 8);
}

void qxBitsSetAll(void* bits, int32_t n) {
    if (n > 0)
        std::memset(bits, 0xFF, (size_t(n) + 7) / 8);
}

void qxBitSet(void* bits, int32_t i) {
    static_cast<uint8_t*>(bits)[i / 8] |= uint8_t(1u << (i % 8));
}

void qxBitClear(void* bits, int32_t i) {
    static_cast<uint8_t*>(bits)[i / 8] &= uint8_t(~(1u << (i % 8)));
}

bool qxBitIsSet(const void* bits, int32_t i) {
    return (static_cast<const uint8_t*>(bits)[i / 8] >> (i % 8)) & 1;
}

int32_t qxBitsFindFirstClear(const void* bits, int32_t n) {
    const auto* bytes = static_cast<const uint8_t*>(bits);
    int32_t i = 0;
    // Whole words of all ones are skipped.
    for (; i + 32 <= n; i += 32) {
        uint32_t word;
        // Copied because the array need not be aligned for 32-bit access.
        std::memcpy(&word, bytes + i / 8, 4);
        if (word != 0xFFFFFFFFu)
            break;
    }
    // Starts at the word that stopped the loop above, or at the tail, and never looks at bits from
    // n on.
    for (; i < n; ++i)
        if (!qxBitIsSet(bits, i))
            return i;
    return -1;
}

void qxBitsOr(void* target, const void* source, int32_t n) {
    if (n <= 0)
        return;
    auto* t = static_cast<uint8_t*>(target);
    const auto* s = static_cast<const uint8_t*>(source);
    const size_t words = (size_t(n) + 7) / 32;
    for (size_t w = 0; w < words; ++w) {
        uint32_t a, b;
        std::memcpy(&a, t + w * 4, 4);
        std::memcpy(&b, s + w * 4, 4);
        a |= b;
        std::memcpy(t + w * 4, &a, 4);
    }
    const size_t rest = ((size_t(n) + 7) / 8) % 4;
    for (size_t k = 0; k < rest; ++k)
        t[words * 4 + k] |= s[words * 4 + k];
}

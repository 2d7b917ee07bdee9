/*
 * Runs known pairs through both directions of the Base64 functions, then feeds the decoder spaced
 * and malformed text. The pairs cover inputs whose last group holds one, two or three bytes.
 */
#include "platform/xml/qxpBase64.h"

#include <gtest/gtest.h>

namespace qxpBase64_test {

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(qxpBase64, RfcVectorsRoundTrip) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(qxpBase64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(qxpBase64Decode(encoded), bytesOf(plain));
    }
    // Holds each byte value once; 256 is 85 * 3 + 1, so the text also ends in a padded group.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(qxpBase64Decode(qxpBase64Encode(all)), all);
}

TEST(qxpBase64, DecodeSkipsWhiteSpaceAndRefusesMalformedText) {
    EXPECT_EQ(qxpBase64Decode(" Zm9v\r\nYmFy\t"), bytesOf("foobar"));
    EXPECT_EQ(qxpBase64Decode("Zg= ="), bytesOf("f"));
    // Covers short groups, misplaced or surplus padding, foreign characters, nonzero leftover
    // bits, and data after padding.
    for (const char* bad : {"Z", "Zm9", "Zg=", "Z===", "=Zg=", "Zg==Zg==x", "Zm9v!",
                            "Zh==", "Zm9=", "Zg==Zm8", "Zm=v"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qxpBase64Decode(bad).has_value());
    }
}

} // namespace qxpBase64_test

/*
 * Checks the digests that GetMD5 contexts produce: against published values, against each other
 * when one message is cut in different ways, and in the GUID form. Each comparison starts from a
 * fresh or reinitialised context, because producing a digest pads the old one.
 */
#include "card/services/MessageDigest_5.h"

#include <gtest/gtest.h>

#include <string>

namespace MessageDigest_5_test {

// Turns each UTF-16 unit into one char, which is exact for ASCII only; hexadecimal digits, braces
// and hyphens all qualify.
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// RFC 1321, appendix A.5.
TEST(MessageDigest5, MatchesTheRfc1321TestSuite) {
    const struct {
        std::u16string text;
        const char* digest;
    } cases[] = {
        {u"", "D41D8CD98F00B204E9800998ECF8427E"},
        {u"a", "0CC175B9C0F1B6A831C399E269772661"},
        {u"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {u"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {u"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {u"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         u"0",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        // Polish letters are digested as their UTF-8 bytes ("ł" is two of them).
        {u"ł", "333E453A2632E137D102C9E7455CCBFC"},
        {u"Zażółć gęślą jaźń", "25AF8716284FC8EFBAB13DBB3B517085"},
    };
    for (const auto& c : cases) {
        auto md5 = GetMD5();
        md5->Update(c.text);
        EXPECT_EQ(narrow(md5->AsString()), c.digest) << narrow(c.text);
    }
}

TEST(MessageDigest5, PiecesAcrossBlockBordersGiveTheSameDigest) {
    std::string message;
    // 300 bytes make four full blocks and 44 bytes over, so both direct blocks and a buffered tail
    // occur.
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>('a' + i % 26);
    auto whole = GetMD5();
    whole->Update(message.data(), message.size());
    const std::u16string expected = whole->AsString();
    // Sizes 63, 64 and 65 fall just short of, on and just past a block; 129 spans two blocks and a
    // byte, while 1 and 7 fill the buffer slowly.
    for (size_t piece : {1u, 7u, 63u, 64u, 65u, 129u}) {
        auto md5 = GetMD5();
        // The last piece is cut to what remains: with 129 it starts at 258 and has 42 bytes.
        for (size_t at = 0; at < message.size(); at += piece)
            md5->Update(message.data() + at, std::min(piece, message.size() - at));
        EXPECT_EQ(md5->AsString(), expected) << piece;
    }
}

TEST(MessageDigest5, GuidFormKeepsDigestByteOrder) {
    auto md5 = GetMD5();
    md5->Update(u"abc");
    EXPECT_EQ(narrow(md5->AsGUID()), "{90015098-3CD2-4FB0-D696-3F7D28E17F72}");
    // Final leaves the context padded; Init makes it ready for a new message.
    md5->Init();
    TMD5Digest digest;
    md5->Final(digest);
    // With no input after Init this is the digest of the empty message, D41D...427E, checked by
    // its first and last bytes.
    EXPECT_EQ(digest[0], 0xD4);
    EXPECT_EQ(digest[15], 0x7E);
}

} // namespace MessageDigest_5_test

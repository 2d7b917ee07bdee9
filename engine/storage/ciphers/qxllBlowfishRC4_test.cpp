/*
 * Checks the RC4 and Blowfish primitives against known answers, then the cipher that combines
 * them, and last the registries where cipher classes are looked up. The combined cipher goes
 * through one cycle per message: set an IV, encode or decode in place, then take an 8-byte check
 * value; the transport calls do the whole cycle at once. The registries are shared by the whole
 * process, so the tests that change them note whether the cipher was registered and put that state
 * back at the end.
 */
#include "engine/storage/ciphers/qxllBlowfishRC4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"

namespace qxllBlowfishRC4_test {

// Reads two digits per byte, so "4ef9" gives 0x4e, 0xf9. The bound i + 1 < size leaves out a lone
// last digit and makes an empty text give an empty vector. std::stoi throws on a pair such as
// "zz".
std::vector<uint8_t> fromHex(std::string_view aHex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < aHex.size(); i += 2)
        bytes.push_back(
            static_cast<uint8_t>(std::stoi(std::string(aHex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::string toHex(const uint8_t* aData, size_t aLen) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < aLen; ++i) {
        text += digits[aData[i] >> 4];
        text += digits[aData[i] & 15];
    }
    return text;
}

// The key streams of RFC 6229 for three of its keys, 16 bytes at each offset.
struct Rc4Vector {
    const char* key;
    std::vector<std::pair<size_t, const char*>> stream;
};
const Rc4Vector kRc4Vectors[] = {
    {"0102030405",
     {{0, "b2396305f03dc027ccc3524a0a1118a8"},
      {16, "6982944f18fc82d589c403a47a0d0919"},
      {240, "28cb1132c96ce286421dcaadb8b69eae"},
      {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {496, "42b7d0cdd918a8a33dd51781c81f4041"},
      {512, "6459844432a7da923cfb3eb4980661f6"},
      {752, "ec10327bde2beefd18f9277680457e22"},
      {768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
      {1008, "45129048e6a0ed0b56b490338f078da5"},
      {1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
      {1520, "3294f744d8f9790507e70f62e5bbceea"},
      {1536, "d8729db41882259bee4f825325f5a130"},
      {2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"},
      {2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
      {3056, "f2e30f9bd102ecbf75aaade9bc35c43c"},
      {3072, "ec0e11c479dc329dc8da7968fe965681"},
      {4080, "068326a2118416d21f9d04b2cd1ca050"},
      {4096, "ff25b58995996707e51fbdf08b34d875"}}},
    {"0102030405060708090a0b0c0d0e0f10",
     {{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {240, "065902e4b620f6cc36c8589f66432f2b"},
      {256, "d39d566bc6bce3010768151549f3873f"},
      {496, "b6d1e6c4a5e4771cad79538df295fb11"},
      {512, "c68c1d5c559a974123df1dbc52a43b89"},
      {752, "c5ecf88de897fd57fed301701b82a259"},
      {768, "eccbe13de1fcc91c11a0b26c0bc8fa4d"},
      {1008, "e7a72574f8782ae26aabcf9ebcd66065"},
      {1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
      {1520, "b40110c4190b5622a96116b0017ed297"},
      {1536, "ffa0b514647ec04f6306b892ae661181"},
      {2032, "d03d1bc03cd33d70dff9fa5d71963ebd"},
      {2048, "8a44126411eaa78bd51e8d87a8879bf5"},
      {3056, "fabeb76028ade2d0e48722e46c4615a3"},
      {3072, "c05d88abd50357f935a63c59ee537623"},
      {4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
      {4096, "a36a4c301ae8ac13610ccbc12256cacc"}}},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a",
     {{0, "54b64e6b5a20b5e2ec84593dc7989da7"},
      {16, "c135eee237a85465ff97dc03924f45ce"},
      {240, "cfcc922fb4a14ab45d6175aabbf2d201"},
      {256, "837b87e2a446ad0ef798acd02b94124f"},
      {496, "17a6dbd664926a0636b3f4c37a4f4694"},
      {512, "4a5f9f26aeeed4d4a25f632d305233d9"},
      {752, "80a3d01ef00c8e9a4209c17f4eeb358c"},
      {768, "d15e7d5ffaaabc0207bf200a117793a2"},
      {1008, "349682bf588eaa52d0aa1560346aeafa"},
      {1024, "f5854cdb76c889e3ad63354e5f7275e3"},
      {1520, "532c7ceccb39df3236318405a4b1279c"},
      {1536, "baefe6d9ceb651842260e0d1e05e3b90"},
      {2032, "e82d8c6db54e3c633f581c952ba04207"},
      {2048, "4b16e50abd381bd70900a9cd9a62cb23"},
      {3056, "3682ee33bd148bd9f58656cd8f30d9fb"},
      {3072, "1e5a0b8475045d9b20b2628624edfd9e"},
      {4080, "63edd684fb826282fe528f9c0e9237bc"},
      {4096, "e4dd2e98d6960fae0b43545456743391"}}},
};

TEST(RC4, TheKeyStreamIsThePublishedOneWordByWordLowByteFirst) {
    for (const Rc4Vector& v : kRc4Vectors) {
        SCOPED_TRACE(v.key);
        const std::vector<uint8_t> key = fromHex(v.key);
        TqxRC4 rc4;
        rc4.SetKeys(key.data(), key.size());
        // 4112 is the last offset, 4096, plus the 16 bytes compared there, and it divides by 4, so
        // 1028 words fill it exactly.
        std::vector<uint8_t> stream(4112);
        // KeyStream hands out four stream bytes as one word with the earliest in the low byte. For
        // the first key the stream starts b2 39 63 05, so the first word is 0x056339b2, and
        // storing it little-endian restores the byte order of the table.
        for (size_t i = 0; i < stream.size(); i += 4)
            qxPutLE32(stream.data() + i, rc4.KeyStream());
        for (const auto& [offset, expected] : v.stream)
            EXPECT_EQ(toHex(stream.data() + offset, 16), expected) << "offset " << offset;
    }
}

TEST(RC4, AResetStartsFromTheKeyedPermutationAndAKeyIsCutAt256Bytes) {
    std::vector<uint8_t> key(300);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    TqxRC4 a;
    TqxRC4 b;
    a.SetKeys(key.data(), key.size());
    b.SetKeys(key.data(), 256);
    EXPECT_EQ(a.rcK, b.rcK);

    // Reset mixes the init code into the keyed permutation whatever ran before.
    uint8_t init[256];
    for (int i = 0; i < 256; ++i)
        init[i] = static_cast<uint8_t>(255 - i);
    // a moves 1000 words, 4000 bytes, into its stream while b stays at the start. Reset with the
    // same init code must bring both to the same state.
    for (int i = 0; i < 1000; ++i)
        a.KeyStream();
    a.Reset(init);
    b.Reset(init);
    EXPECT_EQ(a.KeyStream(), b.KeyStream());
    TqxRC4 c;
    // c takes the steps apart: keying leaves the fresh permutation in rcK and Mix stirs the 256
    // init bytes into it. It must end equal to b after Reset, though b has drawn a word since its
    // last one.
    c.SetKeys(key.data(), 256);
    c.Mix(init, 256);
    b.Reset(init);
    EXPECT_EQ(c.rcK, b.rcK);

    // An empty key leaves the identity.
    TqxRC4 identity;
    // With length zero the null pointer must not be read. The permutation then stays 0, 1, 2 up to
    // 255, which keeps an empty key apart from a blank one in a later test.
    identity.SetKeys(nullptr, 0);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(identity.rcOrgK[i], i);
}

// Published test vectors (key, plain, cipher), big-endian blocks.
struct BlowfishVector {
    const char* key;
    const char* plain;
    const char* cipher;
};
const BlowfishVector kBlowfishVectors[] = {
    {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
    {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
    // Keys of other lengths: the key schedule takes the bytes cyclically.
    {"f0e1d2c3b4", "fedcba9876543210", "b39e44481bdb1e6e"},
    {"f0e1d2c3b4a59687", "fedcba9876543210", "e87a244e2cc85e82"},
    {"f0e1d2c3b4a5968778695a4b3c2d1e0f", "fedcba9876543210", "93142887ee3be15c"},
    {"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080"},
    // "abcdefghijklmnopqrstuvwxyz" enciphering "BLOWFISH".
    {"6162636465666768696a6b6c6d6e6f707172737475767778797a", "424c4f5746495348",
     "324ed0fef413a203"},
};

// Widens the bytes before shifting, because a byte of 0x80 or more shifted by 24 would overflow
// the int it is promoted to. Bytes 01 23 45 67 give 0x01234567.
uint32_t bigEndian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST(Blowfish, InTheStandardByteOrderItGivesThePublishedVectors) {
    for (const BlowfishVector& v : kBlowfishVectors) {
        SCOPED_TRACE(v.key);
        const std::vector<uint8_t> key = fromHex(v.key);
        const std::vector<uint8_t> plain = fromHex(v.plain);
        const std::vector<uint8_t> cipher = fromHex(v.cipher);
        TqxBlowfish bf;
        bf.SetKey(key.data(), key.size(), TqxBlowfish::boStandard);
        uint32_t l = bigEndian(plain.data());
        uint32_t r = bigEndian(plain.data() + 4);
        bf.Encipher(l, r);
        EXPECT_EQ(l, bigEndian(cipher.data()));
        EXPECT_EQ(r, bigEndian(cipher.data() + 4));
        bf.Decipher(l, r);
        EXPECT_EQ(l, bigEndian(plain.data()));
        EXPECT_EQ(r, bigEndian(plain.data() + 4));
    }
}

TEST(Blowfish, TheEngineByteOrderIsAnotherPermutationThatDecipherUndoes) {
    const uint8_t key[] = {'s', 'e', 'c', 'r', 'e', 't'};
    TqxBlowfish engine;
    TqxBlowfish standard;
    // Leaving out the third argument selects the engine's order. Both objects get the same six key
    // bytes, so unequal P arrays come from the order alone.
    engine.SetKey(key, sizeof key);
    standard.SetKey(key, sizeof key, TqxBlowfish::boStandard);
    EXPECT_NE(engine.bfP, standard.bfP);
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t l = i * 0x9E3779B9u;
        uint32_t r = ~i;
        uint32_t sl = l;
        uint32_t sr = r;
        engine.Encipher(l, r);
        standard.Encipher(sl, sr);
        EXPECT_FALSE(l == sl && r == sr);
        engine.Decipher(l, r);
        EXPECT_EQ(l, i * 0x9E3779B9u);
        EXPECT_EQ(r, ~i);
    }
}

// Known answers of the second implementation in testdata/blowfish_rc4.py,
// written from the same definition with tables computed from pi.
TEST(BlowFishRC4, TheEngineOrderMatchesTheIndependentImplementation) {
    const uint8_t key[] = {'s', 'e', 'c', 'r', 'e', 't'};
    TqxBlowfish bf;
    bf.SetKey(key, sizeof key);
    uint32_t l = 0;
    uint32_t r = 0;
    bf.Encipher(l, r);
    EXPECT_EQ(l, 0xfff3fe69u);
    EXPECT_EQ(r, 0x4ddeff57u);
    l = 0x01234567;
    r = 0x89abcdef;
    bf.Encipher(l, r);
    EXPECT_EQ(l, 0xe9ef75e9u);
    EXPECT_EQ(r, 0xf52b7c78u);

    std::vector<uint8_t> plain(48);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 37 + 11);
    // Runs one whole message and returns data and check value as hex. The order counts:
    // ResetIVBlock first, since Encode needs a fresh IV, and Final last, since it closes the
    // message. Final writes into the eight bytes added by resize, so 48 bytes of data give 112
    // digits.
    auto message = [&](TqxBaseCipher& aCipher, uint32_t aIVl, uint32_t aIVr, size_t aLen) {
        uint8_t iv[8];
        qxPutLE32(iv, aIVl);
        qxPutLE32(iv + 4, aIVr);
        std::vector<uint8_t> data(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(aLen));
        data.resize(aLen + 8);
        aCipher.ResetIVBlock(iv);
        aCipher.Encode(data.data(), aLen);
        aCipher.Final(data.data() + aLen);
        return toHex(data.data(), data.size());
    };
    TqxBlowFishRC4 keyed("key");
    EXPECT_EQ(message(keyed, 0x12345678, 0x9abcdef0, 48),
              "c75325d062e4ba65a83560e67df84df12440c21a018316de53670c0a6d9116ab8ae965613be77cb8"
              "c5b5dd32dd1e2a880be6aee46247788e");
    TqxBlowFishRC4 empty("");
    EXPECT_EQ(message(empty, 0, 0, 48),
              "379c54d30451e872dbc587da5906126db6189107a411c5794e62c7d06ff0119b04eb91a3431bae18"
              "b495598fbebfc9d9c20c3c9d9372afc8");

    // A fill of 0 selects the word "password", whose length is the 8 given; otherwise the password
    // is length copies of fill. 28 is one full digest chunk, and 57 is two chunks plus one byte.
    const struct {
        size_t length;
        char fill;
        const char* expected;
    } derived[] = {
        {8, 0, "219496536ad519e2641cd5e2639ba84b1d5d51c3a336487f"},
        {28, 'p', "bd8692c364acd1a72dbdb45ff4f432d50bb5c1ecb2aa06da"},
        {57, 'p', "f993f64e7017f1e9d31f8f730423527423dab45da0b226d5"},
    };
    for (const auto& d : derived) {
        SCOPED_TRACE(d.length);
        const std::string pwd =
            d.fill == 0 ? std::string("password") : std::string(d.length, d.fill);
        const std::string salt = "salt";
        std::unique_ptr<TqxBaseCipher> cipher = TqxBlowFishRC4::Class().DeriveKey(
            reinterpret_cast<const uint8_t*>(pwd.data()), pwd.size(),
            reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), "label");
        EXPECT_EQ(message(*cipher, 1, 2, 16), d.expected);
    }
}

// A message of aLen bytes enciphered by a cipher keyed with aKey: IV, data, check value.
struct Sealed {
    uint8_t iv[8];
    std::vector<uint8_t> data;
    uint8_t mac[8];
};

// EncodeTransport fills in iv and mac and enciphers the data where it lies, so the plain text is
// copied first. The cipher is new for each call, so two seals share the key alone.
Sealed seal(std::string_view aKey, const std::vector<uint8_t>& aPlain) {
    TqxBlowFishRC4 cipher(aKey);
    Sealed s;
    s.data = aPlain;
    cipher.EncodeTransport(s.iv, s.data.data(), s.data.size(), s.mac);
    return s;
}

// The same length gives the same bytes every time. Each 8-byte block starts with 0x41; the other
// bytes are the low 8 bits of i * 31, so index 9 gives 279 - 256 = 23.
std::vector<uint8_t> sample(size_t aLen) {
    std::vector<uint8_t> bytes(aLen);
    for (size_t i = 0; i < aLen; ++i)
        bytes[i] = static_cast<uint8_t>(i % 8 == 0 ? 0x41 : i * 31);
    return bytes;
}

TEST(BlowFishRC4, AMessageDecipheredUnderItsIVGivesThePlainTextAndItsCheckValue) {
    const std::vector<uint8_t> plain = sample(4080);
    Sealed s = seal("key", plain);
    EXPECT_NE(s.data, plain);
    TqxBlowFishRC4 cipher("key");
    std::vector<uint8_t> data = s.data;
    EXPECT_TRUE(cipher.DecodeTransport(s.iv, data.data(), data.size(), s.mac));
    EXPECT_EQ(data, plain);

    // The same cipher object serves the next message after a new IV.
    data = s.data;
    // s.iv is used a second time, so the first decoding must leave it as it was, and no chaining
    // or stream state may carry over from one message to the next.
    EXPECT_TRUE(cipher.DecodeTransport(s.iv, data.data(), data.size(), s.mac));
    EXPECT_EQ(data, plain);

    // Another key fails the check.
    TqxBlowFishRC4 other("kez");
    data = s.data;
    EXPECT_FALSE(other.DecodeTransport(s.iv, data.data(), data.size(), s.mac));

    // Two messages of the same text differ by their IVs; equal plain blocks
    // encipher differently inside one message (chaining).
    const Sealed again = seal("key", plain);
    EXPECT_NE(again.data, s.data);
    EXPECT_NE(std::memcmp(s.data.data(), s.data.data() + 8, 8), 0);
}

TEST(BlowFishRC4, EveryDamagedByteOfIVDataOrCheckValueFailsTheCheck) {
    const std::vector<uint8_t> plain = sample(64);
    const Sealed s = seal("pass", plain);
    TqxBlowFishRC4 cipher("pass");
    // Positions run over the three parts laid end to end: 0 to 7 the IV, 8 to 71 the data, 72 to
    // 79 the check value. For example, at = 70 damages d.data[62].
    for (size_t at = 0; at < 8 + plain.size() + 8; ++at) {
        for (uint8_t flip : {0x01, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " flip " << int(flip));
            Sealed d = s;
            if (at < 8)
                d.iv[at] ^= flip;
            else if (at < 8 + plain.size())
                d.data[at - 8] ^= flip;
            else
                d.mac[at - 8 - plain.size()] ^= flip;
            // One cipher object serves all the attempts, so a failed check must not keep it from
            // starting the next message cleanly.
            EXPECT_FALSE(cipher.DecodeTransport(d.iv, d.data.data(), d.data.size(), d.mac));
        }
    }
}

TEST(BlowFishRC4, EncodingWithoutAFreshIVIsADefect) {
    TqxBlowFishRC4 cipher("k");
    uint8_t data[8] = {};
    uint8_t mac[8];
    EXPECT_THROW(cipher.Encode(data, 8), EAssertionFailed);
    cipher.RandomIV();
    cipher.Encode(data, 8);
    cipher.Final(mac);
    // Final used up the IV, so neither direction may go on until another is set.
    EXPECT_THROW(cipher.Encode(data, 8), EAssertionFailed);
    EXPECT_THROW(cipher.Decode(data, 8), EAssertionFailed);
    // Without this IV the next call would throw because none is set, and the length of 7, which is
    // no whole block, would go untested.
    cipher.RandomIV();
    EXPECT_THROW(cipher.Encode(data, 7), EAssertionFailed);
}

TEST(BlowFishRC4, AnEmptyKeyIsOneBlankForBlowfishAndNoneForRC4) {
    TqxBlowFishRC4 empty("");
    TqxBlowFishRC4 blank(" ");
    EXPECT_EQ(empty.bfKey, " ");
    EXPECT_EQ(empty.bfCipher.bfP, blank.bfCipher.bfP);
    // RC4 gets the key as given: with no bytes its permutation stays the identity, while the
    // blank's single byte 0x20 shuffles it.
    EXPECT_NE(empty.bfRC4.rcOrgK, blank.bfRC4.rcOrgK);
}

TEST(BlowFishRC4, RandomBlocksComeWholeAndDiffer) {
    const TqxCipherClass& cls = TqxBlowFishRC4::Class();
    EXPECT_EQ(cls.BlockLength(), 8u);
    // Both buffers start as zeros, so a generator that wrote nothing would leave them equal and
    // fail the test. 32 bytes are four blocks; the 12 tried below are one and a half, which is
    // refused.
    uint8_t a[32] = {};
    uint8_t b[32] = {};
    cls.GenerateRandom(a, sizeof a);
    cls.GenerateRandom(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_THROW(cls.GenerateRandom(a, 12), EAssertionFailed);
    // Random IVs differ from call to call.
    TqxBlowFishRC4 cipher("k");
    uint8_t iv1[8];
    uint8_t iv2[8];
    cipher.RandomIVBlock(iv1);
    cipher.RandomIVBlock(iv2);
    EXPECT_NE(std::memcmp(iv1, iv2, 8), 0);
}

TEST(BlowFishRC4, DerivedKeysDependOnSaltLabelAndPasswordAcrossDigestChunks) {
    const TqxCipherClass& cls = TqxBlowFishRC4::Class();
    // The check value of one fixed message identifies the derived key.
    auto fingerprint = [&](const std::string& aPwd, const std::string& aSalt,
                           const std::string& aLabel) {
        std::unique_ptr<TqxBaseCipher> cipher =
            cls.DeriveKey(reinterpret_cast<const uint8_t*>(aPwd.data()), aPwd.size(),
                          reinterpret_cast<const uint8_t*>(aSalt.data()), aSalt.size(), aLabel);
        EXPECT_EQ(&cipher->CipherClass(), &cls);
        uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t data[16] = {};
        uint8_t mac[8];
        cipher->ResetIVBlock(iv);
        cipher->Encode(data, sizeof data);
        cipher->Final(mac);
        return toHex(data, sizeof data) + toHex(mac, sizeof mac);
    };
    const std::string base = fingerprint("password", "salt", "label");
    EXPECT_EQ(fingerprint("password", "salt", "label"), base);
    EXPECT_NE(fingerprint("passwore", "salt", "label"), base);
    EXPECT_NE(fingerprint("password", "salu", "label"), base);
    EXPECT_NE(fingerprint("password", "salt", "labem"), base);
    // The three parts are digested apart: moving text between them changes the key.
    EXPECT_NE(fingerprint("passwordsalt", "", "label"), base);
    // Passwords around the 28-byte chunk of a digest.
    std::vector<std::string> seen;
    // These passwords repeat one letter, so length alone tells them apart. The list has both
    // neighbours of one chunk and of two, the empty password, and 100, which ends inside the
    // fourth chunk.
    for (size_t length : {0, 1, 27, 28, 29, 55, 56, 57, 100}) {
        const std::string pwd(length, 'p');
        seen.push_back(fingerprint(pwd, "salt", "label"));
        for (size_t i = 0; i + 1 < seen.size(); ++i)
            EXPECT_NE(seen[i], seen.back()) << length;
    }
}

TEST(BlowFishRC4, TheAlternativeModeGivesBackWhatItHidByThisProcess) {
    // A hit in the key wrap registry is the sign that the cipher is registered, since
    // RegisterClass enters it there as well as for the alternative mode. It must be read before
    // registering, because the clean-up depends on it.
    const bool registered = TqxBaseCipher::FindKeyWrapClass(u"BlowfishRC4") != nullptr;
    TqxBlowFishRC4::RegisterClass();
    for (size_t length : {256, 512, 4096, 256 * 7}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> plain = sample(length);
        std::vector<uint8_t> data = plain;
        TqxBaseCipher::EncodeAlt(data.data(), data.size());
        EXPECT_NE(data, plain);
        // No 256-byte chunk stays in the clear.
        for (size_t chunk = 0; chunk < length; chunk += 256)
            EXPECT_NE(std::memcmp(data.data() + chunk, plain.data() + chunk, 256), 0);
        TqxBaseCipher::DecodeAlt(data.data(), data.size());
        EXPECT_EQ(data, plain);
    }
    // The key of the rest depends on the first chunk.
    std::vector<uint8_t> a = sample(512);
    std::vector<uint8_t> b = a;
    // The two buffers now differ in one bit of byte 0 and are alike from 256 on, so a difference
    // in the second chunk can only come from the first.
    b[0] ^= 1;
    TqxBaseCipher::EncodeAlt(a.data(), a.size());
    TqxBaseCipher::EncodeAlt(b.data(), b.size());
    EXPECT_NE(std::memcmp(a.data() + 256, b.data() + 256, 256), 0);

    std::vector<uint8_t> odd(300);
    EXPECT_THROW(TqxBaseCipher::EncodeAlt(odd.data(), odd.size()), EAssertionFailed);
    if (!registered)
        TqxBlowFishRC4::UnregisterClass();
}

// A cipher class that only stands in the registries.
class StandInClass : public TqxCipherClass {
public:
    // The name is copied, because KeyWrapName hands out a view that must stay valid while the
    // object is registered. The registries give back the object itself, so a test has to
    // unregister each instance before it goes out of scope.
    StandInClass(std::u16string_view aName, uint32_t aKeyWrapPriority, int32_t aAltPriority)
        : name_(aName), keyWrapPriority_(aKeyWrapPriority), altPriority_(aAltPriority) {}
    std::u16string_view ClassName() const override { return u"StandIn"; }
    std::unique_ptr<TqxBaseCipher> Create(std::string_view) const override { return nullptr; }
    uint32_t BlockLength() const override { return 8; }
    int32_t AltPriority() const override { return altPriority_; }
    std::u16string_view KeyWrapName() const override { return name_; }
    uint32_t KeyWrapPriority() const override { return keyWrapPriority_; }
    std::unique_ptr<TqxBaseCipher> DeriveKey(const uint8_t*, size_t, const uint8_t*, size_t,
                                             std::string_view) const override {
        return nullptr;
    }

private:
    std::u16string name_;
    uint32_t keyWrapPriority_;
    int32_t altPriority_;
};

TEST(CipherRegistries, KeyWrapClassesAreFoundByNameAndPriority) {
    const bool registered = TqxBaseCipher::FindKeyWrapClass(u"BlowfishRC4") != nullptr;
    TqxBlowFishRC4::RegisterClass();
    const TqxCipherClass& bf = TqxBlowFishRC4::Class();
    EXPECT_EQ(TqxBaseCipher::FindKeyWrapClass(u"blowfishrc4"), &bf);
    EXPECT_EQ(TqxBaseCipher::PreferredKeyWrapClass(), &bf);
    EXPECT_EQ(TqxBaseCipher::FindKeyWrapClass(u"AES"), nullptr);
    try {
        TqxBaseCipher::MustFindKeyWrapClass(u"AES");
        ADD_FAILURE() << "no error";
    } catch (const EqxBaseCipherException& e) {
        EXPECT_EQ(e.GetErrorString(), u"Unable to find key wrap class with algorithm name \"AES\"");
    }

    // low shares the cipher's name at priority 0, and high has its own name at 5. The alternative
    // priority of -1 has no effect here, as only KeyWrapRegister is called for them.
    const StandInClass low(u"BlowfishRC4", 0, -1);
    const StandInClass high(u"Zeta", 5, -1);
    TqxBaseCipher::KeyWrapRegister(low);
    TqxBaseCipher::KeyWrapRegister(high);
    // Under one name the higher priority wins; of all names the highest.
    EXPECT_EQ(TqxBaseCipher::FindKeyWrapClass(u"BLOWFISHRC4"), &bf);
    EXPECT_EQ(TqxBaseCipher::PreferredKeyWrapClass(), &high);
    // Three classes are registered but two names come back: a name appears once however many
    // priorities it has.
    std::vector<std::u16string> names;
    TqxBaseCipher::GetRegisteredKeyWrapClasses(names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"BlowfishRC4", u"Zeta"}));
    // A class at a taken priority stands in for the one there.
    const StandInClass same(u"blowfishRC4", 1, -1);
    TqxBaseCipher::KeyWrapRegister(same);
    EXPECT_EQ(TqxBaseCipher::FindKeyWrapClass(u"BlowfishRC4"), &same);
    TqxBaseCipher::KeyWrapUnregister(same);
    TqxBaseCipher::KeyWrapUnregister(high);
    // same has taken the place of bf, so this call must be harmless even if bf is no longer there.
    // low, at priority 0, is then the last one under the name.
    TqxBaseCipher::KeyWrapUnregister(bf);
    EXPECT_EQ(TqxBaseCipher::FindKeyWrapClass(u"BlowfishRC4"), &low);
    TqxBaseCipher::KeyWrapUnregister(low);
    // names still holds two entries from above, so an empty result shows that the call clears the
    // vector first.
    TqxBaseCipher::GetRegisteredKeyWrapClasses(names);
    EXPECT_TRUE(names.empty());
    // The calls above touched the key wrap registry alone; this one also ends the registration for
    // the alternative mode, so that both can be entered again together.
    TqxBlowFishRC4::UnregisterClass();
    if (registered)
        TqxBlowFishRC4::RegisterClass();
}

TEST(CipherRegistries, TheAlternativeModeNeedsAClassAndKeepsALockedOne) {
    // The storage's start-up may have registered the cipher already.
    const bool registered = TqxBaseCipher::FindKeyWrapClass(u"BlowfishRC4") != nullptr;
    TqxBlowFishRC4::UnregisterClass();
    uint8_t data[256] = {};
    // codeOf turns the error thrown by the call into its code. The buffer is a whole chunk of 256,
    // so the length cannot be the cause.
    EXPECT_EQ(codeOf([&] { TqxBaseCipher::EncodeAlt(data, sizeof data); }),
              qxeCapabilityNotSupported);
    try {
        TqxBaseCipher::AltLock();
        ADD_FAILURE() << "no error";
    } catch (const EqxBaseCipherException& e) {
        EXPECT_EQ(e.GetErrorString(), u"No alternative mode cipher class registered");
    }

    TqxBlowFishRC4::RegisterClass();
    const StandInClass lower(u"X", 0, -5);
    TqxBaseCipher::AltRegister(lower);
    EXPECT_EQ(&TqxBaseCipher::AltLock(), &TqxBlowFishRC4::Class());
    // The locked current class stays; another one may go.
    EXPECT_EQ(codeOf([] { TqxBlowFishRC4::UnregisterClass(); }), qxeRecordLocked);
    // lower has to go before the last check, or a class for the alternative mode would still be
    // registered there.
    TqxBaseCipher::AltUnregister(lower);
    TqxBaseCipher::AltUnLock();
    TqxBlowFishRC4::UnregisterClass();
    EXPECT_EQ(codeOf([&] { TqxBaseCipher::DecodeAlt(data, sizeof data); }),
              qxeCapabilityNotSupported);
    if (registered)
        TqxBlowFishRC4::RegisterClass();
}

} // namespace qxllBlowfishRC4_test

/*
 * Checks the block encryption engine that the registry makes for kName: its sizes, passwords, key
 * header and enciphered blocks. Most tests let made() fill a key header in memory as for a new
 * table, then call create() with aCreating false to open that header again, so the header bytes
 * are what links the two engines. Blocks travel through coded() and decodeCode(), which turns a
 * thrown error into its code. CreateEngine and AuthenticatePassword return their codes, while
 * DecodeBlockEx and ChangePassword report by exception. Registry calls need the fixture's SetUp to
 * have registered the classes.
 */
#include "engine/storage/qxsrBlowfishRC4EncryptionEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/ll/qxllErrorCodes.h"
#include "engine/ll/qxllException.h"
#include "engine/ll/qxllLittleEndian.h"
#include "engine/storage/qxsrFileHeaderLayout.h"
#include "engine/storage/qxsrFileHeaders.h"
#include "engine/storage/qxsrFileImplWin32.h"
#include "engine/storage/qxsrRegistration.h"
#include "platform/files/qxpFaultFiles.h"

namespace {

using KeyHeader = std::array<uint8_t, TqxBlowfishRC4KeyHeader::kEncodedLength>;

constexpr char16_t kName[] = u"ma2uNckohgq";

// Registration is redone around each test. The engines are locals of the test bodies, so they are
// gone before TearDown unregisters their classes.
class EncryptionEngines : public testing::Test {
protected:
    void SetUp() override { qxsrRegisterClasses(); }
    void TearDown() override { qxsrUnregisterClasses(); }

    // The engine the registry makes; the code it answers.
    static uint32_t create(KeyHeader& aHeader, const TqxPasswordList& aPasswords, bool aCreating,
                           std::unique_ptr<TqxBaseEncryptionEngine>& aEngine,
                           bool aForServer = false) {
        return TqxBaseEncryptionEngine::CreateEngine(kName, aPasswords, aHeader.data(), aCreating,
                                                     aForServer, aEngine);
    }
    // The header is filled through the reference, so a caller may drop the engine and still have a
    // table to open. EXPECT is used because ASSERT macros need a function returning void; a
    // failure is recorded and the test runs on.
    static std::unique_ptr<TqxBaseEncryptionEngine> made(KeyHeader& aHeader,
                                                         const TqxPasswordList& aPasswords) {
        std::unique_ptr<TqxBaseEncryptionEngine> engine;
        EXPECT_EQ(create(aHeader, aPasswords, true, engine), 0u);
        return engine;
    }
    // The thread's text of the last code left by the registry.
    static std::u16string lastText(uint32_t aCode) {
        // The exception is built, not thrown, just to fetch the text that goes with the code. Ask
        // right after the failing call, on the same thread.
        return EqxBaseException(aCode).GetErrorString();
    }
    // Byte i is aSeed + 13 * i modulo 256: with seed 1 the block starts 1, 14, 27, and byte 20 is
    // 261 - 256 = 5. As 13 is odd, the pattern repeats only after 256 bytes.
    static std::vector<uint8_t> block(uint32_t aSize, uint8_t aSeed) {
        std::vector<uint8_t> bytes(aSize);
        for (uint32_t i = 0; i < aSize; ++i)
            bytes[i] = static_cast<uint8_t>(aSeed + i * 13);
        return bytes;
    }
    // Enciphers into a second buffer, so aPlain stays as it was for comparison. The argument 5 is
    // the same one the decoding calls pass; keep them equal.
    static std::vector<uint8_t> coded(TqxBaseEncryptionEngine& aEngine,
                                      const std::vector<uint8_t>& aPlain) {
        std::vector<uint8_t> out(aPlain.size());
        TqxEncryptionCookie cookie{};
        aEngine.CodeBlockEx(aPlain.data(), out.data(), static_cast<uint32_t>(out.size()), 5, cookie,
                            nullptr);
        return out;
    }
    // Takes the block by value because decoding works in place: the caller's enciphered bytes stay
    // usable for the next try. The deciphered bytes are dropped, so 0 means the block was
    // accepted, not that its content was compared.
    static uint32_t decodeCode(TqxBaseEncryptionEngine& aEngine, std::vector<uint8_t> aBlock) {
        TqxEncryptionCookie cookie{};
        try {
            aEngine.DecodeBlockEx(aBlock.data(), static_cast<uint32_t>(aBlock.size()), 5, cookie);
        } catch (const EqxBaseException& e) {
            return e.GetErrorCode();
        }
        return 0;
    }
};

TEST_F(EncryptionEngines, BothRegistriesKnowTheEngineWithItsSizes) {
    for (bool forServer : {false, true}) {
        SCOPED_TRACE(forServer);
        std::vector<std::u16string> names;
        TqxBaseEncryptionEngine::GetRegisteredEngines(names, forServer);
        EXPECT_EQ(names, (std::vector<std::u16string>{u"", kName}));
        // The name is asked for in capitals here, so the lookup must ignore case. The 16 bytes do
        // not grow with the block size.
        for (TqxBlockSize size : {qxbs4k, qxbs8k, qxbs16k, qxbs32k, qxbs64k})
            EXPECT_EQ(
                TqxBaseEncryptionEngine::ReservedSpacePerBlock(u"MA2UNCKOHGQ", forServer, size),
                16u);
        EXPECT_EQ(TqxBaseEncryptionEngine::ReservedHeaderSpace(kName, forServer), 48u);
    }
    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    KeyHeader header{};
    EXPECT_EQ(create(header, {}, true, engine), 0u);
    EXPECT_EQ(engine->EngineClass().ClassName(), u"TqxUserBlowfishRC4EncryptionEngine");
    // The header was just made with aForServer false. With true it does not open, although it has
    // no password, and the failed call also empties the pointer that held the first engine.
    EXPECT_EQ(create(header, {}, false, engine, true), qxeInvalidPassword);
    EXPECT_EQ(engine, nullptr);
}

TEST_F(EncryptionEngines, AFourKilobyteFileKeepsU4076AndTheKeyHeaderBelowTheSections) {
    TqxpFaultFileSystem fs;
    TqxOverlappedWin32File file(fs);
    // Must be set before CreateFactory, which lays out the header block with room for this
    // engine's key header.
    file.fiEncryptionEngineName = kName;
    std::vector<uint8_t> zero(4096);
    std::unique_ptr<TqxBaseFileHeaderAccessFactory> factory =
        TqxBaseFileHeaderAccessFactory::CreateFactory(qxHeaderSignature2x, zero.data(), file);
    const TqxFileHeaderFixed fixed = TqxFileHeaderFixed::Decode(zero.data());
    EXPECT_EQ(fixed.usable, 4076u);
    EXPECT_EQ(fixed.encryptionSpace, 48u);
    // 4076 - 48 - 1 = 4027, the same offset at which the key header starts below. It fills bytes
    // 4027 to 4074, and byte 4075, the last usable one, stays outside it.
    EXPECT_EQ(fixed.sectionTop, 4076u - 48 - 1);
    EXPECT_EQ(fixed.encryptionName, "ma2uNckohgq");
    EXPECT_EQ(factory->GetEncryptionEngineHeader(zero.data()), zero.data() + 4076 - 48 - 1);
}

TEST_F(EncryptionEngines, ATableWithoutAPasswordOpensUnderAnyListAndAcceptsAnything) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> maker = made(header, {});
    EXPECT_EQ(maker->ExtractPassword(), u"");
    // No list, a list without a match and a list that holds the empty password must behave alike.
    for (const TqxPasswordList& passwords :
         {TqxPasswordList{}, TqxPasswordList{u"x"}, TqxPasswordList{u"x", u""}}) {
        std::unique_ptr<TqxBaseEncryptionEngine> engine;
        ASSERT_EQ(create(header, passwords, false, engine), 0u);
        EXPECT_EQ(engine->ExtractPassword(), u"");
        EXPECT_EQ(engine->AuthenticatePassword({u"anything"}), 0u);
        EXPECT_EQ(engine->AuthenticatePassword({}), 0u);
    }
    // An empty password when creating is none.
    KeyHeader other{};
    made(other, {u""});
    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    EXPECT_EQ(create(other, {u"x"}, false, engine), 0u);
}

TEST_F(EncryptionEngines, APasswordMustBeGivenExactlyAndSeveralAreRefusedWhenCreating) {
    KeyHeader header{};
    made(header, {u"Hasło"});
    // The list holds alternatives: one match at any position is enough. The match is exact, so a
    // change of case or a trailing space refuses it.
    const struct {
        TqxPasswordList passwords;
        uint32_t code;
    } cases[] = {
        {{u"wrong", u"Hasło"}, 0},        {{u"Hasło"}, 0},
        {{u"wrong"}, qxeInvalidPassword}, {{}, qxeInvalidPassword},
        {{u"hasło"}, qxeInvalidPassword}, {{u"Hasło "}, qxeInvalidPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passwords.empty() ? "none" : qxUtf16ToUtf8(c.passwords.back()));
        std::unique_ptr<TqxBaseEncryptionEngine> engine;
        EXPECT_EQ(create(header, c.passwords, false, engine), c.code);
        if (c.code != 0) {
            EXPECT_EQ(engine, nullptr);
            EXPECT_EQ(lastText(c.code), u"Invalid password given.");
            continue;
        }
        // The engine keeps the password that matched, not the first of the list.
        EXPECT_EQ(engine->ExtractPassword(), u"Hasło");
        EXPECT_EQ(engine->AuthenticatePassword({u"x", u"Hasło"}), 0u);
        EXPECT_EQ(engine->AuthenticatePassword({u"HASŁO"}), qxeInvalidPassword);
    }

    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    KeyHeader fresh{};
    EXPECT_EQ(create(fresh, {u"a", u"b"}, true, engine), qxeInvalidParameter);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(lastText(qxeInvalidParameter),
              u"More than one key specified when creating new table");
}

TEST_F(EncryptionEngines, EachTableGetsItsOwnSaltAndKeyAndTheKeyIsNeverInTheClear) {
    KeyHeader a{};
    KeyHeader b{};
    made(a, {u"same"});
    made(b, {u"same"});
    EXPECT_NE(a, b);
    // The first 16 bytes are the salt. They are compared on their own because the headers would
    // also differ if just the wrapped key did.
    EXPECT_NE(std::memcmp(a.data(), b.data(), 16), 0);
    // The data key of one table does not open blocks of the other.
    std::unique_ptr<TqxBaseEncryptionEngine> ea;
    std::unique_ptr<TqxBaseEncryptionEngine> eb;
    ASSERT_EQ(create(a, {u"same"}, false, ea), 0u);
    ASSERT_EQ(create(b, {u"same"}, false, eb), 0u);
    const std::vector<uint8_t> plain = block(4096, 1);
    EXPECT_EQ(decodeCode(*eb, coded(*ea, plain)), qxeCorruptFile);
    auto& engine = static_cast<TqxBlowfishRC4EncryptionEngine&>(*ea);
    EXPECT_EQ(engine.beeDerivedKey.size(), 16u);
    // Looks for the 16 key bytes at every offset of the header; finding none means the key is
    // stored in wrapped form.
    EXPECT_EQ(
        std::search(a.begin(), a.end(), engine.beeDerivedKey.begin(), engine.beeDerivedKey.end()),
        a.end());
}

TEST_F(EncryptionEngines, BlocksOfEverySizeComeBackAndCarryTheirIVAndCheckValue) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> writer = made(header, {u"pw"});
    std::unique_ptr<TqxBaseEncryptionEngine> reader;
    ASSERT_EQ(create(header, {u"pw"}, false, reader), 0u);
    for (uint32_t size : {4096u, 8192u, 16384u, 32768u, 65536u}) {
        SCOPED_TRACE(size);
        // The seeds are 1, 2, 4, 8 and 16, so each size has its own content.
        const std::vector<uint8_t> plain = block(size, static_cast<uint8_t>(size >> 12));
        const std::vector<uint8_t> out = coded(*writer, plain);
        // Nothing of the enciphered part stays in the clear.
        EXPECT_NE(std::memcmp(out.data(), plain.data(), 16), 0);
        // The same block written twice differs by its random IV.
        const std::vector<uint8_t> again = coded(*writer, plain);
        // The last 16 bytes of a block are the engine's: 8 of IV, then 8 of check value. For 4096
        // bytes the IV lies at 4080 to 4087.
        EXPECT_NE(std::memcmp(out.data() + size - 16, again.data() + size - 16, 8), 0);
        std::vector<uint8_t> back = out;
        TqxEncryptionCookie cookie;
        // Filled with 7 so that the zeros expected below can come only from DecodeBlockEx.
        cookie.fill(7);
        reader->DecodeBlockEx(back.data(), size, 5, cookie);
        // The engine's own 16 bytes at the end are left out, as they do not come back as plain
        // text.
        EXPECT_EQ(std::memcmp(back.data(), plain.data(), size - 16), 0);
        EXPECT_EQ(cookie, TqxEncryptionCookie{});
    }
}

TEST_F(EncryptionEngines, ADamagedBlockIsRefusedAsCorruptWhereverTheByteLies) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> engine = made(header, {});
    const std::vector<uint8_t> out = coded(*engine, block(4096, 9));
    // The offsets sit at the edges of each part: enciphered bytes up to 4079, IV from 4080 to
    // 4087, check value from 4088 to 4095.
    for (uint32_t at : {0u, 1u, 15u, 16u, 2047u, 4075u, 4079u, 4080u, 4083u, 4087u, 4088u, 4095u}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> bad = out;
        bad[at] ^= 0x20;
        EXPECT_EQ(decodeCode(*engine, bad), qxeCorruptFile);
    }
    // The undamaged block still opens, so the refusals above come from the flipped bit alone.
    EXPECT_EQ(decodeCode(*engine, out), 0u);
    EXPECT_EQ(decodeCode(*engine, std::vector<uint8_t>(4096, 0)), qxeCorruptFile);
}

TEST_F(EncryptionEngines, ADamagedKeyHeaderOnlyEverRefusesThePassword) {
    for (const TqxPasswordList& passwords : {TqxPasswordList{}, TqxPasswordList{u"pw"}}) {
        KeyHeader header{};
        made(header, passwords);
        // Flips each bit of the header in turn while giving the right passwords. Even a table
        // without a password, which otherwise opens under any list, must then be refused.
        for (size_t at = 0; at < header.size(); ++at)
            for (int bit = 0; bit < 8; ++bit) {
                KeyHeader bad = header;
                bad[at] ^= static_cast<uint8_t>(1 << bit);
                std::unique_ptr<TqxBaseEncryptionEngine> engine;
                ASSERT_EQ(create(bad, passwords, false, engine), qxeInvalidPassword)
                    << "byte " << at << " bit " << bit;
                EXPECT_EQ(engine, nullptr);
            }
    }
    for (uint8_t fill : {0x00, 0xFF, 0x55}) {
        KeyHeader bad;
        bad.fill(fill);
        std::unique_ptr<TqxBaseEncryptionEngine> engine;
        EXPECT_EQ(create(bad, {u"pw"}, false, engine), qxeInvalidPassword);
    }
}

TEST_F(EncryptionEngines, AFileWithoutRoomForTheKeyHeaderUsesTheDefaultKeyAndCannotChangeIt) {
    std::unique_ptr<TqxBaseEncryptionEngine> a;
    std::unique_ptr<TqxBaseEncryptionEngine> b;
    ASSERT_EQ(TqxBaseEncryptionEngine::CreateEngine(kName, {}, nullptr, false, false, a), 0u);
    ASSERT_EQ(TqxBaseEncryptionEngine::CreateEngine(kName, {u"x"}, nullptr, true, false, b), 0u);
    // Without a header there is nowhere to keep a wrapped data key, so neither the password nor
    // aCreating makes a difference: b reads what a wrote.
    const std::vector<uint8_t> plain = block(4096, 3);
    std::vector<uint8_t> back = coded(*a, plain);
    EXPECT_EQ(decodeCode(*b, back), 0u);
    try {
        a->ChangePassword(nullptr, u"new");
        ADD_FAILURE() << "no error";
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeCapabilityNotSupported);
        EXPECT_EQ(e.GetErrorString(),
                  u"ChangePassword not supported by TqxUserBlowfishRC4EncryptionEngine");
    }
}

TEST_F(EncryptionEngines, ChangingThePasswordRewrapsTheSameKeySoEveryBlockStillReads) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> engine = made(header, {u"old"});
    const std::vector<uint8_t> plain = block(4096, 4);
    const std::vector<uint8_t> out = coded(*engine, plain);
    const KeyHeader before = header;

    // Changes both sides at once: the header bytes for later opens and the password this engine
    // answers to. The data key stays, so blocks need no rewriting.
    engine->ChangePassword(header.data(), u"new");
    EXPECT_EQ(engine->ExtractPassword(), u"new");
    EXPECT_EQ(engine->AuthenticatePassword({u"old"}), qxeInvalidPassword);
    // Salt, IV, wrapped key and check value all change.
    for (const auto& [offset, size] : {std::pair{0, 16}, {16, 8}, {24, 16}, {40, 8}})
        EXPECT_NE(std::memcmp(header.data() + offset, before.data() + offset, size), 0) << offset;

    std::unique_ptr<TqxBaseEncryptionEngine> reopened;
    EXPECT_EQ(create(header, {u"old"}, false, reopened), qxeInvalidPassword);
    ASSERT_EQ(create(header, {u"new"}, false, reopened), 0u);
    EXPECT_EQ(decodeCode(*reopened, out), 0u);

    // Back to no password: the default key wraps and anything opens.
    reopened->ChangePassword(header.data(), u"");
    // Replaces the engine that made the change, so the checks below rest on the header alone.
    ASSERT_EQ(create(header, {u"whatever"}, false, reopened), 0u);
    EXPECT_EQ(reopened->ExtractPassword(), u"");
    EXPECT_EQ(decodeCode(*reopened, out), 0u);
}

TEST_F(EncryptionEngines, ThreadsShareOneEngineEachWithItsOwnCipher) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> engine = made(header, {u"pw"});
    // Each thread counts in its own element, so no lock is needed; the counts are read after the
    // joins.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const std::vector<uint8_t> plain = block(4096, static_cast<uint8_t>(t * 64 + i));
                std::vector<uint8_t> back = coded(*engine, plain);
                if (decodeCode(*engine, back) != 0)
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    // The ciphers made meanwhile wait in the engine's stack.
    EXPECT_GE(static_cast<TqxBlowfishRC4EncryptionEngine&>(*engine).beeBlowfishCache.Count(), 1);
}

} // namespace

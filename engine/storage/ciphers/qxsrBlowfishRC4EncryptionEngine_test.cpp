/*
 * Tests the engine at two levels. The first group asks the registry for engines directly: a test
 * holds the 48-byte key header in an array, one engine fills it, and others are opened on that
 * array to decipher blocks the first one wrote. The second group puts the same engine under a
 * table file, so that keys and blocks travel through the transactions, the block cache and a
 * simulated disk whose raw bytes a test can read and damage. In both groups the classes must be
 * registered before an engine is asked for, and damage is made on copies so that the undamaged
 * bytes can serve as a control.
 */
#include "engine/storage/ciphers/qxsrBlowfishRC4EncryptionEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"
#include "engine/storage/blocks/qxsrFileHeaders.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpFaultFiles.h"

namespace qxsrBlowfishRC4EncryptionEngine_test {

using KeyHeader = std::array<uint8_t, TqxBlowfishRC4KeyHeader::kEncodedLength>;

// The name the engine is registered under. It is not the name of the engine class, which error
// texts show instead.
constexpr char16_t kName[] = u"ma2uNckohgq";

// Engines without a file. What passes from the engine that creates to the one that opens is the
// header array alone, so whatever a reopened engine knows it got from those 48 bytes, the password
// list and the default key.
class EncryptionEngines : public testing::Test {
protected:
    void SetUp() override { qxsrRegisterClasses(); }
    void TearDown() override { qxsrUnregisterClasses(); }

    // The engine the registry makes; the code it answers.
    static uint32_t create(KeyHeader& aHeader, const TqxPasswordList& aPasswords, bool aCreating,
                           std::unique_ptr<TqxBaseEncryptionEngine>& aEngine,
                           bool aForServer = false) {
        // CreateEngine takes two bools side by side, creating first and server second. Swapped
        // they would still compile, so keep this order when editing.
        return TqxBaseEncryptionEngine::CreateEngine(kName, aPasswords, aHeader.data(), aCreating,
                                                     aForServer, aEngine);
    }
    static std::unique_ptr<TqxBaseEncryptionEngine> made(KeyHeader& aHeader,
                                                         const TqxPasswordList& aPasswords) {
        std::unique_ptr<TqxBaseEncryptionEngine> engine;
        // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(create(aHeader, aPasswords, true, engine), 0u);
        return engine;
    }
    // The thread's text of the last code left by the registry.
    static std::u16string lastText(uint32_t aCode) {
        return EqxBaseException(aCode).GetErrorString();
    }
    // Byte i is aSeed + 13 * i modulo 256: seed 1 gives 1, 14, 27 and so on. As 13 is odd, a run
    // of 256 bytes holds each byte value once before it repeats.
    static std::vector<uint8_t> block(uint32_t aSize, uint8_t aSeed) {
        std::vector<uint8_t> bytes(aSize);
        for (uint32_t i = 0; i < aSize; ++i)
            bytes[i] = static_cast<uint8_t>(aSeed + i * 13);
        return bytes;
    }
    // The result is as long as the plain block, not longer: the trailer takes the place of the
    // last 16 plain bytes, which are lost. The 5 must match the one decodeCode passes.
    static std::vector<uint8_t> coded(TqxBaseEncryptionEngine& aEngine,
                                      const std::vector<uint8_t>& aPlain) {
        std::vector<uint8_t> out(aPlain.size());
        TqxEncryptionCookie cookie{};
        aEngine.CodeBlockEx(aPlain.data(), out.data(), static_cast<uint32_t>(out.size()), 5, cookie,
                            nullptr);
        return out;
    }
    // Takes the block by value because deciphering works in place; the caller's enciphered copy
    // stays as it was and can be deciphered again. The plain bytes are dropped, so 0 says that the
    // check value matched and not what the block held.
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
        // The registry lists an empty name ahead of this one, so a newly registered engine changes
        // this expectation for both registries.
        EXPECT_EQ(names, (std::vector<std::u16string>{u"", kName}));
        // Asked in capitals to show that the lookup ignores case. The answer is the 16-byte
        // trailer whatever the block size.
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
    // No table checksum: nothing may fold blocks into one.
    EXPECT_EQ(engine->EngineClass().beeChecksumSize(), 0u);
    uint8_t sum[8] = {};
    EXPECT_THROW(engine->EngineClass().beeAddChecksumForBlock(sum, header.data(), 48),
                 EAssertionFailed);
    EXPECT_THROW(engine->EngineClass().beeAddChecksumForCookie(sum, TqxEncryptionCookie{}),
                 EAssertionFailed);
    // The header was wrapped under the default key of the user class. The server class has a
    // default key of its own, which does not unwrap it, and there is no password left to try.
    EXPECT_EQ(create(header, {}, false, engine, true), qxeInvalidPassword);
    // The variable still held the user engine before the call, so this also shows that a failed
    // call clears it.
    EXPECT_EQ(engine, nullptr);
}

TEST_F(EncryptionEngines, AFourKilobyteFileKeepsU4076AndTheKeyHeaderBelowTheSections) {
    TqxpFaultFileSystem fs;
    TqxOverlappedWin32File file(fs);
    // The name must be set before the factory writes block 0, since it decides how many bytes are
    // kept free there for the key header.
    file.fiEncryptionEngineName = kName;
    std::vector<uint8_t> zero(4096);
    std::unique_ptr<TqxBaseFileHeaderAccessFactory> factory =
        TqxBaseFileHeaderAccessFactory::CreateFactory(qxHeaderSignature2x, zero.data(), file);
    const TqxFileHeaderFixed fixed = TqxFileHeaderFixed::Decode(zero.data());
    // 4096 bytes less the engine's 16-byte trailer and 4 more gives 4076. The reservation counts
    // in block 0 too, although that block is not enciphered.
    EXPECT_EQ(fixed.usable, 4076u);
    EXPECT_EQ(fixed.encryptionSpace, 48u);
    EXPECT_EQ(fixed.sectionTop, 4076u - 48 - 1);
    EXPECT_EQ(fixed.encryptionName, "ma2uNckohgq");
    // The key header starts at 4076 - 48 - 1 = 4027 and ends with byte 4074. This is the same
    // place as sectionTop, so the sections have to stay below it.
    EXPECT_EQ(factory->GetEncryptionEngineHeader(zero.data()), zero.data() + 4076 - 48 - 1);
}

TEST_F(EncryptionEngines, ATableWithoutAPasswordOpensUnderAnyListAndAcceptsAnything) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> maker = made(header, {});
    EXPECT_EQ(maker->ExtractPassword(), u"");
    // None of these lists holds a password that fits. Opening succeeds because the default key is
    // tried after the list, and the used password is then reported as empty.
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
    // A list with one empty string must wrap under the default key just as an empty list does; the
    // unrelated password below opens the table only if it did.
    made(other, {u""});
    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    EXPECT_EQ(create(other, {u"x"}, false, engine), 0u);
}

TEST_F(EncryptionEngines, APasswordMustBeGivenExactlyAndSeveralAreRefusedWhenCreating) {
    KeyHeader header{};
    made(header, {u"Hasło"});
    // The first case has the right password in second place, so opening must go on after a failed
    // unwrap. The later ones miss by the case of one letter or by a trailing space, which shows
    // that passwords are neither folded nor trimmed.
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
        EXPECT_EQ(engine->ExtractPassword(), u"Hasło");
        EXPECT_EQ(engine->AuthenticatePassword({u"x", u"Hasło"}), 0u);
        // No header is passed here: the engine compares with the password it was opened under, and
        // that comparison is case-sensitive as well.
        EXPECT_EQ(engine->AuthenticatePassword({u"HASŁO"}), qxeInvalidPassword);
    }

    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    KeyHeader fresh{};
    // A header has room for one wrap of the data key, so with two passwords there is no telling
    // which one should hold it.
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
    // The first 16 bytes are the salt. Comparing them apart matters, since the whole headers would
    // differ by the random data key alone.
    EXPECT_NE(std::memcmp(a.data(), b.data(), 16), 0);
    // The data key of one table does not open blocks of the other.
    std::unique_ptr<TqxBaseEncryptionEngine> ea;
    std::unique_ptr<TqxBaseEncryptionEngine> eb;
    ASSERT_EQ(create(a, {u"same"}, false, ea), 0u);
    ASSERT_EQ(create(b, {u"same"}, false, eb), 0u);
    const std::vector<uint8_t> plain = block(4096, 1);
    // Both tables have the same password but different data keys. The wrong key shows up as a
    // check value that does not match, which is reported as a corrupt block and not as a wrong
    // password.
    EXPECT_EQ(decodeCode(*eb, coded(*ea, plain)), qxeCorruptFile);
    auto& engine = static_cast<TqxBlowfishRC4EncryptionEngine&>(*ea);
    EXPECT_EQ(engine.beeDerivedKey.size(), 16u);
    // Searches the 48 bytes for the 16 key bytes in a row at any offset, not just where the
    // wrapped key lies; a.end() means not found.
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
        // The shift gives each size its own seed: 1, 2, 4, 8 and 16.
        const std::vector<uint8_t> plain = block(size, static_cast<uint8_t>(size >> 12));
        const std::vector<uint8_t> out = coded(*writer, plain);
        // Nothing of the enciphered part stays in the clear.
        EXPECT_NE(std::memcmp(out.data(), plain.data(), 16), 0);
        // The same block written twice differs by its random IV.
        const std::vector<uint8_t> again = coded(*writer, plain);
        // Compares the 8 bytes of the IV and leaves out the check value in the last 8.
        EXPECT_NE(std::memcmp(out.data() + size - 16, again.data() + size - 16, 8), 0);
        std::vector<uint8_t> back = out;
        TqxEncryptionCookie cookie;
        // Filled with 7 so that the comparison with a zero cookie below proves that DecodeBlockEx
        // wrote it; a cookie that began as zero would prove nothing.
        cookie.fill(7);
        reader->DecodeBlockEx(back.data(), size, 5, cookie);
        // Stops 16 bytes short, because the trailer stands where the last plain bytes were.
        EXPECT_EQ(std::memcmp(back.data(), plain.data(), size - 16), 0);
        EXPECT_EQ(cookie, TqxEncryptionCookie{});
    }
}

TEST_F(EncryptionEngines, ADamagedBlockIsRefusedAsCorruptWhereverTheByteLies) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> engine = made(header, {});
    const std::vector<uint8_t> out = coded(*engine, block(4096, 9));
    // The offsets sit on the borders of a 4096-byte block: 4079 is the last enciphered byte, 4080
    // to 4087 hold the IV and 4088 to 4095 the check value. A fault in the trailer has to be
    // caught just as one in the contents.
    for (uint32_t at : {0u, 1u, 15u, 16u, 2047u, 4075u, 4079u, 4080u, 4083u, 4087u, 4088u, 4095u}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> bad = out;
        // Flipping a bit is certain to change the byte, whatever random value it has.
        bad[at] ^= 0x20;
        EXPECT_EQ(decodeCode(*engine, bad), qxeCorruptFile);
    }
    EXPECT_EQ(decodeCode(*engine, out), 0u);
    // A block of zeros, as a never-written part of a file would hold, must not pass for an
    // enciphered one.
    EXPECT_EQ(decodeCode(*engine, std::vector<uint8_t>(4096, 0)), qxeCorruptFile);
}

TEST_F(EncryptionEngines, ADamagedKeyHeaderOnlyEverRefusesThePassword) {
    for (const TqxPasswordList& passwords : {TqxPasswordList{}, TqxPasswordList{u"pw"}}) {
        KeyHeader header{};
        made(header, passwords);
        // Tries 48 * 8 = 384 headers for each list, each with a single bit flipped. A changed
        // salt, IV or wrapped key yields a key that fails the check, and a changed check value no
        // longer fits the right key. The default key, tried last, must fail too.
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
    // With no header there is nowhere to keep a wrapped key, so the password given here has no
    // effect and both engines end up with the same default key. That is why b can decipher what a
    // wrote.
    ASSERT_EQ(TqxBaseEncryptionEngine::CreateEngine(kName, {u"x"}, nullptr, true, false, b), 0u);
    const std::vector<uint8_t> plain = block(4096, 3);
    std::vector<uint8_t> back = coded(*a, plain);
    EXPECT_EQ(decodeCode(*b, back), 0u);
    // Written out as a try block since both the code and the text are examined; ADD_FAILURE is
    // reached only when nothing was raised.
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

    // Writes the new wrap into the array and switches the engine's own password at once, without
    // waiting for a commit. The data key in the engine stays the same.
    engine->ChangePassword(header.data(), u"new");
    EXPECT_EQ(engine->ExtractPassword(), u"new");
    EXPECT_EQ(engine->AuthenticatePassword({u"old"}), qxeInvalidPassword);
    // Salt, IV, wrapped key and check value all change.
    for (const auto& [offset, size] : {std::pair{0, 16}, {16, 8}, {24, 16}, {40, 8}})
        EXPECT_NE(std::memcmp(header.data() + offset, before.data() + offset, size), 0) << offset;

    std::unique_ptr<TqxBaseEncryptionEngine> reopened;
    EXPECT_EQ(create(header, {u"old"}, false, reopened), qxeInvalidPassword);
    ASSERT_EQ(create(header, {u"new"}, false, reopened), 0u);
    // The block was enciphered before the change, so it deciphers only if the new wrap holds the
    // old data key.
    EXPECT_EQ(decodeCode(*reopened, out), 0u);

    // Back to no password: the default key wraps and anything opens.
    reopened->ChangePassword(header.data(), u"");
    // This header was written by an engine that had itself got the data key by unwrapping it, so
    // the key has now survived two wraps.
    ASSERT_EQ(create(header, {u"whatever"}, false, reopened), 0u);
    EXPECT_EQ(reopened->ExtractPassword(), u"");
    EXPECT_EQ(decodeCode(*reopened, out), 0u);
}

TEST_F(EncryptionEngines, ThreadsShareOneEngineEachWithItsOwnCipher) {
    KeyHeader header{};
    std::unique_ptr<TqxBaseEncryptionEngine> engine = made(header, {u"pw"});
    // Sized before the threads start and never resized, so each thread can count in its own
    // element without a lock.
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

// A table file of this engine on the block cache: written enciphered through
// the cache, opened again from the disk under its password.
class EncipheredTable : public testing::Test {
protected:
    // Data blocks only; with block 0 the file holds at least 13 blocks.
    static constexpr uint32_t kBlocks = 12;

    void SetUp() override { qxsrRegisterClasses(); }
    void TearDown() override {
        // Closing comes first, so that the file and its engine are let go while the engine classes
        // are still registered.
        close();
        qxsrUnregisterClasses();
    }

    // A new "QX!2" table "/d/t.dat" of this engine with kBlocks data blocks,
    // block n holding pattern(n) in its usable bytes after the common header.
    void create(const TqxPasswordList& aPasswords, TqxBlockSize aSize = qxbs4k) {
        // These fields are set by hand because there is no block 0 yet to read them from. open()
        // sets none of them and leaves that to AddFile.
        file_ = newFile();
        file_->fiBufMgr = &manager_;
        file_->fiBlockSize = aSize;
        file_->fiEncryptionEngineName = kName;
        file_->OpenFile(omReadWrite, smExclusive, true, false);
        TqxTestTransaction trans(manager_, false, false, nullptr);
        ASSERT_EQ(file_->AddHeader(&trans, aPasswords, qxHeaderSignature2x), 0u);
        trans.Commit();
        view_ = std::make_unique<TqxBlockAccess>(*file_, 0, u"t", nullptr);
        TqxTestTransaction fill(manager_, false, false, nullptr);
        auto header = view_->HeaderAccess(&fill, true);
        for (TqxBlockNumber n = 1; n <= kBlocks; ++n) {
            TqxReleaseMethod release;
            auto* bytes = static_cast<uint8_t*>(header->GetNewBlock(&fill, 1, release));
            qxPutLE32(bytes, qxSignatureValue("QXDB"));
            // The pattern follows the number stored in the block and not the loop counter, so the
            // contents stay right even if blocks are handed out in another order.
            const std::vector<uint8_t> p =
                pattern(TqxBlockCommonHeader::Decode(bytes).bchThisBlock);
            std::memcpy(bytes + 16, p.data(), p.size());
            void* image = bytes;
            release(image);
        }
        // The access to block 0 belongs to this transaction and is given up before the commit.
        header.reset();
        fill.Commit();
    }
    // Opens the file again from the disk; answers AddFile's code.
    uint32_t open(const TqxPasswordList& aPasswords) {
        // Removing the file from the cache first makes the later reads come from the disk and pass
        // through the engine. After a refused open file_ still points to the new file object,
        // which lets tests look at its state.
        close();
        file_ = newFile();
        file_->OpenFile(omReadWrite, smExclusive, false, false);
        return addFile(aPasswords);
    }
    // Another open of the file already in the cache.
    uint32_t addFile(const TqxPasswordList& aPasswords) {
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        const uint32_t code =
            manager_.AddFile(*file_, nullptr, readOnly, image, release, false, aPasswords);
        // On success the caller owns a hold on the image and must release it; the tests have no
        // use for it. The view is made once and kept when the same file is added again.
        if (code == 0) {
            release(image);
            if (!view_)
                view_ = std::make_unique<TqxBlockAccess>(*file_, 0, u"t", nullptr);
        }
        return code;
    }
    // The order matters: the view refers to the file, and the cache must forget the file before it
    // is closed and destroyed. With no file open this does nothing, so it may be called twice.
    void close() {
        view_.reset();
        if (file_) {
            manager_.RemoveFile(*file_);
            file_->CloseFile();
            file_.reset();
        }
    }
    std::unique_ptr<TqxOverlappedWin32File> newFile() {
        auto file = std::make_unique<TqxOverlappedWin32File>(fs_);
        file->fiName = u"/d/t.dat";
        file->fiPath = u"/d/";
        return file;
    }
    // The usable bytes of block n after its common header, and before the owner ID.
    std::vector<uint8_t> pattern(TqxBlockNumber aBlock) const {
        // For 4 KB blocks this is 4076 - 4 - 16 = 4056 bytes, and block 2 starts 14, 17, 20. The
        // size is taken from the open file, so file_ must be set.
        std::vector<uint8_t> bytes(file_->fiBlockSizeBytes - 4 - 16);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(aBlock * 7 + i * 3);
        return bytes;
    }
    // Whether block n reads back whole through the cache; raises what the read raises.
    bool readsBack(TqxBlockNumber aBlock) {
        // False means that the block deciphered but holds other contents. A block that fails its
        // check value raises instead, and then there is nothing to release.
        TqxReleaseMethod release;
        void* image = view_->GetBlock(nullptr, aBlock, release, false, 1);
        const std::vector<uint8_t> p = pattern(aBlock);
        const bool same = std::memcmp(static_cast<uint8_t*>(image) + 16, p.data(), p.size()) == 0;
        release(image);
        return same;
    }
    std::string disk() const { return fs_.Content("/d/t.dat"); }

    // Members are destroyed from last to first, so the view goes before the file, and the file
    // before the cache and the file system it uses. The file system outlives each file object,
    // which is how contents survive a reopening.
    TqxpFaultFileSystem fs_;
    TqxBufferManager manager_{u"/tmp"};
    std::unique_ptr<TqxOverlappedWin32File> file_;
    std::unique_ptr<TqxBlockAccess> view_;
};

TEST_F(EncipheredTable, ReadsBackUnderItsPasswordAndRefusesAWrongOneBeforeReadingABlock) {
    for (TqxBlockSize size : {qxbs4k, qxbs32k}) {
        SCOPED_TRACE(size);
        // The second pass makes its table under the same path and needs the first one gone.
        if (fs_.Exists("/d/t.dat"))
            fs_.Remove("/d/t.dat");
        create({u"Tajne"}, size);
        const uint32_t bytes = qxBlockSizeBytes(size);
        EXPECT_EQ(file_->fiBlockSizeBytes, bytes - 16 - 4);
        close();

        // Block 0 lies in the clear; no other block shows its signature or contents.
        const std::string content = disk();
        ASSERT_GE(content.size(), (kBlocks + 1) * size_t{bytes});
        EXPECT_EQ(content.substr(0, 4), "QX!2");
        // Each data block was given this signature in the clear by create(), so finding it nowhere
        // on the disk shows that the blocks went out enciphered.
        EXPECT_EQ(content.find("QXDB"), std::string::npos);

        // The counter is compared after the refused open to show that the password was judged
        // before the cache read a block.
        const uint64_t readBefore = manager_.bmBlocksRead;
        EXPECT_EQ(open({u"wrong"}), qxeInvalidPassword);
        EXPECT_EQ(EqxBaseException(qxeInvalidPassword).GetErrorString(),
                  u"Invalid password given.");
        EXPECT_EQ(file_->fiBlockZero, nullptr) << "nothing of the table entered the cache";
        EXPECT_EQ(manager_.bmBlocksRead, readBefore);
        EXPECT_EQ(open({}), qxeInvalidPassword);

        ASSERT_EQ(open({u"wrong", u"Tajne"}), 0u);
        EXPECT_EQ(file_->fiEncryptionEngine->ExtractPassword(), u"Tajne");
        for (TqxBlockNumber n = 1; n <= kBlocks; ++n)
            EXPECT_TRUE(readsBack(n)) << n;
        // Another open of the cached file checks its passwords too.
        EXPECT_EQ(addFile({u"tajne"}), qxeInvalidPassword);
        EXPECT_EQ(addFile({u"Tajne"}), 0u);
        close();
    }
}

TEST_F(EncipheredTable, ATableWithoutAPasswordOpensUnderAnyList) {
    create({});
    for (const TqxPasswordList& passwords : {TqxPasswordList{}, TqxPasswordList{u"x", u"y"}}) {
        // open() closes the file first, so the second list is also tried against the disk and not
        // against blocks left in the cache.
        ASSERT_EQ(open(passwords), 0u);
        for (TqxBlockNumber n = 1; n <= kBlocks; ++n)
            EXPECT_TRUE(readsBack(n)) << n;
    }
}

TEST_F(EncipheredTable, ADamagedBlockFailsAsCorruptAndTheOthersStillRead) {
    create({u"pw"});
    close();
    std::string content = disk();
    // Block n starts at n * 4096, so this is byte 1000 of block 5, at offset 21480 of the file.
    content[5 * 4096 + 1000] ^= 0x01;
    fs_.SetContent("/d/t.dat", content);
    // Opening still succeeds, since block 0 is whole; the damage comes to light when block 5
    // itself is read.
    ASSERT_EQ(open({u"pw"}), 0u);
    EXPECT_EQ(codeOf([&] { readsBack(5); }), qxeCorruptFile);
    EXPECT_EQ(manager_.FindBlock(*file_, 5), nullptr) << "a block that failed is not kept";
    // Takes both neighbours of the damaged block and the two ends. Each block has its own IV and
    // check value, so the damage does not spread.
    for (TqxBlockNumber n : {1u, 4u, 6u, kBlocks})
        EXPECT_TRUE(readsBack(n)) << n;
}

TEST_F(EncipheredTable, ADamagedKeyHeaderRefusesThePasswordOrTheHeaderButNeverCrashes) {
    create({u"pw"});
    close();
    const std::string good = disk();
    // U = 4076, E = 48: the key header lies at U - E - 1.
    const size_t keyHeader = 4076 - 48 - 1;
    // The salt, key and check value are random, so they are damaged by
    // flipping bits (setting a fixed value would now and then change nothing);
    // E is a plain field and is set.
    const struct {
        const char* what;
        size_t offset;
        // XORed into the byte when flip is set, otherwise stored over it. With 8 as its low byte E
        // falls below the 48 the key header needs; with 0x40 as its next byte it exceeds the whole
        // block.
        uint8_t value;
        bool flip;
        uint32_t code;
    } cases[] = {
        {"salt", keyHeader, 0x5A, true, qxeInvalidPassword},
        {"wrapped key", keyHeader + 30, 0x01, true, qxeInvalidPassword},
        {"check value", keyHeader + 47, 0xFF, true, qxeInvalidPassword},
        {"E too small for the key header", TqxFileHeaderFixed::kEncryptionSpaceOffset, 8, false,
         qxeCorruptHeader},
        {"E beyond the header area", TqxFileHeaderFixed::kEncryptionSpaceOffset + 1, 0x40, false,
         qxeCorruptHeader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        bad[c.offset] = static_cast<char>(c.flip ? bad[c.offset] ^ c.value : c.value);
        fs_.SetContent("/d/t.dat", bad);
        uint32_t code = 0;
        EXPECT_EQ(codeOf([&] { code = open({u"pw"}); }) + code, c.code);
        EXPECT_EQ(file_->fiBlockZero, nullptr);
    }
    // The control: the undamaged image opens with the same password, so the refusals above came
    // from the damage.
    fs_.SetContent("/d/t.dat", good);
    EXPECT_EQ(open({u"pw"}), 0u);
}

TEST_F(EncipheredTable, ChangePasswordRewrapsOnlyTheKeyAndEveryBlockStaysReadable) {
    create({u"old"});
    const std::string before = disk();
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        view_->ChangePassword(&trans, u"new");
        trans.Commit();
    }
    close();
    const std::string after = disk();
    // Only block 0 changed, and in it only the key header.
    const size_t keyHeader = 4076 - 48 - 1;
    // Everything from block 1 on must be the same byte for byte. Had blocks been written again,
    // their new random IVs would show here.
    EXPECT_EQ(before.substr(4096), after.substr(4096));
    // Leaves out the first 16 bytes, the common header of block 0, and compares up to the key
    // header at 4027.
    EXPECT_EQ(before.substr(16, keyHeader - 16), after.substr(16, keyHeader - 16));
    EXPECT_NE(before.substr(keyHeader, 48), after.substr(keyHeader, 48));

    EXPECT_EQ(open({u"old"}), qxeInvalidPassword);
    ASSERT_EQ(open({u"new"}), 0u);
    for (TqxBlockNumber n = 1; n <= kBlocks; ++n)
        EXPECT_TRUE(readsBack(n)) << n;

    // Blocks written after the change read back as well, and the password
    // may be dropped again.
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        TqxReleaseMethod release;
        void* image = view_->GetBlock(&trans, 3, release, true, 1);
        // Byte 100 lies within the pattern, and XOR with 0xFF is certain to change it.
        static_cast<uint8_t*>(image)[100] ^= 0xFF;
        release(image);
        // The block change and the change of password share one transaction, so the commit has to
        // write both a newly enciphered block and a new wrap.
        view_->ChangePassword(&trans, u"");
        trans.Commit();
    }
    ASSERT_EQ(open({u"anything"}), 0u);
    // Expecting false and not an exception is the point: block 3 deciphers properly and shows the
    // changed byte.
    EXPECT_FALSE(readsBack(3));
    for (TqxBlockNumber n : {1u, 2u, 4u, kBlocks})
        EXPECT_TRUE(readsBack(n)) << n;
}

TEST_F(EncipheredTable, APasswordChangeTakesHoldOnlyWithItsTransaction) {
    create({u"old"});
    // Rolled back: the cached file keeps the old password, in the engine as on disk.
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        view_->ChangePassword(&trans, u"new");
        trans.Rollback();
    }
    // The engine had already switched to the new password, so the rollback must have put the old
    // one back in memory, where the next two calls are checked.
    EXPECT_EQ(file_->fiEncryptionEngine->ExtractPassword(), u"old");
    EXPECT_EQ(addFile({u"new"}), qxeInvalidPassword);
    EXPECT_EQ(addFile({u"old"}), 0u);
    // A nested level rolled back gives the level below its password again,
    // and the commit puts that one in force.
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        view_->ChangePassword(&trans, u"mid");
        trans.StartNested(true);
        view_->ChangePassword(&trans, u"new");
        // Two changes within the nested level, so that its rollback has to drop both and not just
        // the latest.
        view_->ChangePassword(&trans, u"newer");
        // Ends the nested level only. The outer transaction goes on with "mid", which the commit
        // then makes the password to return to.
        trans.Rollback();
        EXPECT_EQ(file_->fiEncryptionEngine->ExtractPassword(), u"mid");
        trans.Commit();
    }
    for (const auto& [password, code] : {std::pair{u"old", qxeInvalidPassword},
                                         {u"new", qxeInvalidPassword},
                                         {u"newer", qxeInvalidPassword},
                                         {u"mid", 0u}})
        EXPECT_EQ(addFile({password}), code) << qxUtf16ToUtf8(password);
    // A committed change is not undone by a later transaction's rollback.
    {
        TqxTestTransaction trans(manager_, false, false, nullptr);
        view_->ChangePassword(&trans, u"last");
        trans.Rollback();
    }
    EXPECT_EQ(addFile({u"mid"}), 0u);
    // The calls before this one asked the engine in memory. Opening from the disk shows that the
    // wrap stored in block 0 agrees with it.
    EXPECT_EQ(open({u"old"}), qxeInvalidPassword);
    ASSERT_EQ(open({u"mid"}), 0u);
    for (TqxBlockNumber n = 1; n <= kBlocks; ++n)
        EXPECT_TRUE(readsBack(n)) << n;
}

} // namespace qxsrBlowfishRC4EncryptionEngine_test

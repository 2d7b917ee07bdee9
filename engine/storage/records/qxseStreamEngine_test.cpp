/*
 * Drives the stream engine through the public calls of its base class and then reads the raw block
 * headers and the header section to see what was laid down. The fixture makes a fresh table with a
 * new section for each test; reopen() saves it and attaches an engine that has to find that
 * section again. Block counts show when blocks are added or reused, and the named-stream tests
 * follow a name through the map to its first block. The last test patches bytes of a saved file,
 * opens it and compares the error code, whether it was returned or thrown.
 */
#include "engine/storage/records/qxseStreamEngine.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseStreamEngine_test {

// The next field of a chain's last block. 0 would not do as an end mark here: a chain that points
// at block 0 is expected to be refused.
constexpr uint32_t kLast = 0xFFFFFFFF;

std::string bytesOf(TqxMemoryStream& aStream) {
    return std::string(reinterpret_cast<const char*>(aStream.Memory()), size_t(aStream.Size()));
}

void fill(TqxMemoryStream& aStream, const std::string& aBytes) {
    aStream.SetSize(0);
    aStream.WriteBuffer(aBytes.data(), int32_t(aBytes.size()));
}

std::string pattern(size_t aSize) {
    // The period of 23 does not divide a block's 4060 data bytes (4060 = 176 * 23 + 12), so the
    // second block starts with 'm' and not with 'a'. Blocks read twice, left out or swapped
    // therefore change the text.
    std::string s(aSize, '\0');
    for (size_t i = 0; i < aSize; ++i)
        s[i] = char('a' + i % 23);
    return s;
}

class StreamEngine : public testing::Test {
protected:
    void SetUp() override {
        // The classes have to be registered before CreateEngine, which looks the engine up by the
        // name the table carries. Passing a transaction makes the engine add its zeroed section to
        // the new table.
        qxsrRegisterClasses();
        table_.Create();
        engine_ = TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, trans());
    }
    void TearDown() override {
        // The engine works on the table's file, so it goes before the table is closed and before
        // its class is unregistered.
        engine_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // A new numbered stream of aBytes; its number.
    uint32_t writeNew(const std::string& aBytes) {
        TqxMemoryStream s;
        fill(s, aBytes);
        // The number is an in/out argument: with aCreateNew set, the engine replaces the 0 by the
        // new stream's first block.
        uint32_t nr = 0;
        engine_->WriteStream(trans(), nr, s, true, qxSignatureValue("TEST"));
        return nr;
    }
    std::string read(uint32_t aNr) {
        TqxMemoryStream s;
        engine_->ReadStream(trans(), aNr, s);
        // ReadStream is expected to leave the target rewound, so that a caller can read from it at
        // once.
        EXPECT_EQ(s.Position(), 0);
        return bytesOf(s);
    }
    uint32_t writeNamed(std::u16string_view aName, const std::string& aBytes) {
        TqxMemoryStream s;
        fill(s, aBytes);
        return engine_->WriteNamedStream(trans(), aName, s);
    }
    std::string readNamed(std::u16string_view aName, uint32_t aExpectedCode = 0) {
        TqxMemoryStream s;
        EXPECT_EQ(engine_->ReadNamedStream(trans(), aName, s), aExpectedCode);
        return bytesOf(s);
    }
    // Decodes the header from the block's current bytes into a copy, so a head taken before a
    // later write does not follow that write.
    TqxStreamBlockHead head(uint32_t aBlock) {
        return TqxStreamBlockHead::Decode(table_.Block(aBlock).data());
    }
    uint32_t section(uint32_t aOffset) {
        // seHeaderSection belongs to the concrete class, hence the cast; it holds only while the
        // table names the simple engine.
        auto& simple = static_cast<TqxSimpleStreamEngine&>(*engine_);
        return qxGetLE32(table_.Block(0).data() + simple.seHeaderSection + aOffset);
    }
    // Reopens the saved file with an engine made as an opened table makes it.
    void reopen() {
        // The image is taken while the old engine still stands. The new engine gets no
        // transaction, so it must look the section up and may not add it.
        const std::string bytes = table_.Save();
        engine_.reset();
        ASSERT_EQ(table_.Open(bytes), 0u);
        engine_ = TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, nullptr);
    }

    TqxBaseTransaction* trans() { return table_.Trans(); }

    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    std::unique_ptr<TqxBaseStreamEngine> engine_;
};

TEST_F(StreamEngine, AStreamOfOneBlockPayloadTakesOneBlockAndOneByteMoreTakesTwo) {
    // 4092 usable bytes less the 32 of the two headers leave 4060 for data; a stream of exactly
    // that size must not get an empty second block.
    const uint32_t payload = table_.Usable() - 32;
    ASSERT_EQ(payload, 4060u);
    const uint32_t used = table_.UsedBlocks();
    const uint32_t one = writeNew(pattern(payload));
    EXPECT_EQ(table_.UsedBlocks(), used + 1);
    EXPECT_EQ(head(one).next, kLast);
    EXPECT_EQ(head(one).length, payload);
    EXPECT_EQ(head(one).firstBlock, one);
    EXPECT_EQ(read(one), pattern(payload));

    const uint32_t two = writeNew(pattern(payload + 1));
    // One block of the first stream plus two of this one. The 4061st byte alone costs a whole
    // block.
    EXPECT_EQ(table_.UsedBlocks(), used + 3);
    const uint32_t second = head(two).next;
    EXPECT_NE(second, kLast);
    EXPECT_EQ(head(second).next, kLast);
    EXPECT_EQ(head(second).length, 0u);
    EXPECT_EQ(head(second).firstBlock, two);
    EXPECT_EQ(head(second).signature, qxSignatureValue("TEST"));
    EXPECT_EQ(read(two), pattern(payload + 1));
}

// The first block's number is the stream's number, so even a stream without data needs a block to
// be addressed by.
TEST_F(StreamEngine, AnEmptyStreamStillOwnsOneBlock) {
    const uint32_t nr = writeNew("");
    EXPECT_EQ(head(nr).length, 0u);
    EXPECT_EQ(head(nr).next, kLast);
    EXPECT_EQ(read(nr), "");
}

TEST_F(StreamEngine, RewritingKeepsTheFirstBlockAndFreesWhatIsNoLongerNeeded) {
    // 10000 bytes take three blocks: 4060 + 4060 + 1880. The rewrite with five bytes keeps the
    // first and frees the other two.
    const uint32_t nr = writeNew(pattern(10000));
    const uint32_t used = table_.UsedBlocks();
    TqxMemoryStream s;
    fill(s, "short");
    uint32_t same = nr;
    engine_->WriteStream(trans(), same, s, false, qxSignatureValue("TEST"));
    EXPECT_EQ(same, nr);
    EXPECT_EQ(read(nr), "short");
    EXPECT_EQ(head(nr).next, kLast);
    // The two blocks it no longer needs are free and are handed out again.
    EXPECT_EQ(table_.UsedBlocks(), used);
    // 5000 bytes need two blocks, just the two that were freed. The used count also covers free
    // blocks, so it stays level both when blocks are freed and when they are taken again.
    const uint32_t reuse = writeNew(pattern(5000));
    EXPECT_EQ(table_.UsedBlocks(), used);
    EXPECT_EQ(read(reuse), pattern(5000));
    // Deleting gives every block back.
    engine_->DeleteStream(trans(), reuse);
    // The stream at nr is deleted last, and its block is expected to be the first one handed out
    // again; the three blocks of the next stream are then exactly those given back.
    engine_->DeleteStream(trans(), nr);
    EXPECT_EQ(writeNew(pattern(3 * 4060)), nr);
    EXPECT_EQ(table_.UsedBlocks(), used);
}

TEST_F(StreamEngine, NamedStreamsKeepDictApartFromTheMap) {
    // The lower-case name must still reach the dictionary field of the section. Were it taken for
    // a user stream, the map field checked below would no longer be 0.
    EXPECT_EQ(writeNamed(u"dict", "the dictionary"), 0u);
    EXPECT_NE(section(TqxStreamSection::kDictOffset), 0u);
    EXPECT_EQ(section(TqxStreamSection::kMapOffset), 0u);
    EXPECT_EQ(head(section(0)).signature, qxSignatureValue("DICT"));
    EXPECT_EQ(writeNamed(u"Zeta", "z"), 0u);
    EXPECT_EQ(writeNamed(u"alpha", pattern(5000)), 0u);
    const uint32_t map = section(TqxStreamSection::kMapOffset);
    ASSERT_NE(map, 0u);
    EXPECT_EQ(head(map).signature, qxSignatureValue("SMAP"));
    // A rewrite stays in place: the map does not move.
    const uint32_t alpha = [&] {
        // The map is itself stored as a stream, so its number from the section can be read like
        // that of a numbered one.
        TqxMemoryStream m;
        engine_->ReadStream(trans(), map, m);
        const std::string b = bytesOf(m);
        // The count takes 4 bytes, and an entry a length byte, the name and a 4-byte block number:
        // 4 + 10 + 9 = 23. "alpha" stands first although "Zeta" was written before it.
        EXPECT_EQ(b.size(), 4u + (1 + 5 + 4) + (1 + 4 + 4));
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // 'a' of "alpha" is one.
        EXPECT_EQ(b.substr(4, 6), std::string("\x05"
                                              "alpha"));
        // The entry starts at 4, its name at 5, and 5 letters later, at 10, stands the number of
        // its first block.
        return qxGetLE32(reinterpret_cast<const uint8_t*>(b.data()) + 10);
    }();
    EXPECT_EQ(head(alpha).signature, qxSignatureValue("USER"));
    // Names match without regard to case, so this replaces the data of "alpha" and adds no entry;
    // the count below stays at 2.
    EXPECT_EQ(writeNamed(u"ALPHA", "again"), 0u);
    EXPECT_EQ(section(TqxStreamSection::kMapOffset), map);

    TStringList names;
    EXPECT_EQ(engine_->GetNamedStreamList(trans(), names), 0u);
    ASSERT_EQ(names.Count(), 3);
    EXPECT_EQ(names.Strings(0), u"alpha");
    EXPECT_EQ(names.Strings(1), u"Zeta");
    EXPECT_EQ(names.Strings(2), u"DICT");
    uint32_t count = 0;
    EXPECT_EQ(engine_->GetNamedStreamCount(trans(), count), 0u);
    EXPECT_EQ(count, 2u);

    reopen();
    EXPECT_EQ(readNamed(u"DICT"), "the dictionary");
    EXPECT_EQ(readNamed(u"alpha"), "again");
    EXPECT_EQ(readNamed(u"zeta"), "z");
    EXPECT_EQ(readNamed(u"missing", qxeObjectNotFound), "");
}

TEST_F(StreamEngine, DeletingTheLastUserStreamFreesTheMap) {
    writeNamed(u"DICT", "d");
    writeNamed(u"only", "o");
    ASSERT_NE(section(TqxStreamSection::kMapOffset), 0u);
    // With this entry the map becomes empty and its section field goes back to 0. The dictionary
    // does not keep the map alive, as it has no entry in it.
    EXPECT_EQ(engine_->DeleteNamedStream(trans(), u"Only"), 0u);
    EXPECT_EQ(section(TqxStreamSection::kMapOffset), 0u);
    // A missing name is answered by a return code and not by an exception, for a user stream and
    // for the dictionary alike.
    EXPECT_EQ(engine_->DeleteNamedStream(trans(), u"only"), qxeObjectNotFound);
    EXPECT_EQ(engine_->DeleteNamedStream(trans(), u"dict"), 0u);
    EXPECT_EQ(section(TqxStreamSection::kDictOffset), 0u);
    EXPECT_EQ(engine_->DeleteNamedStream(trans(), u"DICT"), qxeObjectNotFound);
    TStringList names;
    engine_->GetNamedStreamList(trans(), names);
    EXPECT_EQ(names.Count(), 0);
}

TEST_F(StreamEngine, ASecondEngineOnANewTableFindsTheSectionTaken) {
    // engine_ has already added the section to this table, so a second engine that comes with a
    // transaction must fail and not zero a section in use.
    EXPECT_EQ(codeOf([&] { TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, trans()); }),
              qxeNameNotUnique);
    engine_.reset();
    table_.Create();
    // Opening a table without the section.
    EXPECT_EQ(codeOf([&] { TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, nullptr); }),
              qxeObjectNotFound);
}

TEST_F(StreamEngine, AFileThatNamesAnUnregisteredStreamEngineIsRefused) {
    engine_.reset();
    // The descriptor passed is nullptr, so the engine's name can only come from the table file,
    // which is given an unregistered one here.
    table_.Create(qxbs4k, u"Elsewhere");
    const std::string text =
        qxTestTextOf([&] { TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, nullptr); });
    EXPECT_EQ(codeOf([&] { TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, nullptr); }),
              qxeSubEngineNotSupported);
    EXPECT_EQ(text, "Unknown stream engine: \"Elsewhere\"");
    EXPECT_THROW(TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, nullptr),
                 EqxStreamEngineException);
}

// Damage done to a saved table with a dictionary of three blocks, two user
// streams and the map; the operation that meets it and the code it gives.
TEST_F(StreamEngine, DamagedStreamsAndMapsAreRefusedWithTheirCodes) {
    // 12175 bytes fill two blocks and 4055 bytes of a third, so the chain has a middle block to
    // damage and a last one behind it.
    writeNamed(u"DICT", pattern(3 * 4060 - 5));
    writeNamed(u"one", "1");
    writeNamed(u"two", "2");
    const uint32_t dict = section(TqxStreamSection::kDictOffset);
    const uint32_t map = section(TqxStreamSection::kMapOffset);
    const uint32_t dictSecond = head(dict).next;
    // Taken now because the damage functions and the loop below run while engine_ is reset and
    // made anew.
    const uint32_t sectionAt = static_cast<TqxSimpleStreamEngine&>(*engine_).seHeaderSection;
    const std::string saved = table_.Save();
    const uint32_t blockSize = 4096;
    using Bytes = std::string;
    const auto put32 = [&](Bytes& b, uint32_t aBlock, uint32_t aOffset, uint32_t aValue) {
        // The saved image holds the blocks one after another, so a field lies at block * 4096 +
        // offset: the length field of block 3 at 12312.
        qxPutLE32(reinterpret_cast<uint8_t*>(b.data()) + aBlock * blockSize + aOffset, aValue);
    };
    // Sets the map's length and overwrites its data from offset 32 on. As many bytes are replaced
    // as are put in, so the file keeps its size and the blocks behind stay in place.
    const auto mapBytes = [&](Bytes& b, const std::string& aContent) {
        put32(b, map, 24, uint32_t(aContent.size()));
        b.replace(map * blockSize + 32, aContent.size(), aContent);
    };
    enum Op { readDict, readOne, deleteDict, listNames };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        Op op;
        uint32_t code;
    };
    const Case cases[] = {
        {"length beyond every block of the file", [&](Bytes& b) { put32(b, dict, 24, 0x7FFFFFF0); },
         readDict, qxeCorruptFile},
        {"length of 4 GB", [&](Bytes& b) { put32(b, dict, 24, 0xFFFFFFFF); }, readDict,
         qxeCorruptFile},
        {"chain ends early", [&](Bytes& b) { put32(b, dictSecond, 16, kLast); }, readDict,
         qxeCorruptFile},
        {"chain leaves the file", [&](Bytes& b) { put32(b, dict, 16, 5000); }, readDict,
         qxeInvalidBlockNumber},
        {"chain points at block 0", [&](Bytes& b) { put32(b, dict, 16, 0); }, readDict,
         qxeInvalidBlockNumber},
        {"chain strays into another stream", [&](Bytes& b) { put32(b, dict, 16, map); }, readDict,
         qxeCorruptFile},
        {"block is not a stream block", [&](Bytes& b) { put32(b, dictSecond, 0, 0x41414141); },
         readDict, qxeNotAStreamBlock},
        {"block carries another number", [&](Bytes& b) { put32(b, dictSecond, 4, dict); }, readDict,
         qxeCorruptFile},
        {"section names block 0", [&](Bytes& b) { put32(b, 0, sectionAt, 0); }, readDict,
         qxeObjectNotFound},
        {"chain runs in a circle",
         [&](Bytes& b) { put32(b, head(dictSecond).next, 16, dictSecond); }, deleteDict,
         qxeCorruptFile},
        {"chain returns to its first block", [&](Bytes& b) { put32(b, dictSecond, 16, dict); },
         deleteDict, qxeCorruptFile},
        {"map count beyond its bytes", [&](Bytes& b) { mapBytes(b, "\xFF\xFF\xFF\x0F"); }, readOne,
         qxeCorruptHeader},
        {"map shorter than its count", [&](Bytes& b) { mapBytes(b, "\x01"); }, listNames,
         qxeCorruptHeader},
        {"map name longer than the map",
         [&](Bytes& b) { mapBytes(b, std::string("\x01\0\0\0\xC8one\x05\0\0\0", 12)); }, readOne,
         qxeCorruptHeader},
        {"map names DICT",
         [&](Bytes& b) {
             // The size is given because the literal contains zero bytes, at which a plain
             // conversion would stop: 4 for the count, 1 + 4 for the name and 4 for the block make
             // 13.
             mapBytes(b, std::string("\x01\0\0\0\x04"
                                     "DICT\x05\0\0\0",
                                     13));
         },
         listNames, qxeCorruptHeader},
        {"map names one stream twice",
         [&](Bytes& b) {
             // Two entries of 8 bytes after the count make 20. The names differ only in case,
             // which counts as the same name.
             mapBytes(b, std::string("\x02\0\0\0\x03one\x05\0\0\0\x03ONE\x06\0\0\0", 20));
         },
         readOne, qxeCorruptHeader},
        {"map entry leaves the file",
         [&](Bytes& b) { mapBytes(b, std::string("\x01\0\0\0\x03one\xFF\xFF\0\0", 12)); }, readOne,
         qxeInvalidBlockNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a copy of the undamaged image, so the damage of one does not add
        // to the next.
        Bytes damaged = saved;
        c.damage(damaged);
        engine_.reset();
        ASSERT_EQ(table_.Open(damaged), 0u);
        // Made outside codeOf: the damage must not be met while the engine is made, only by the
        // operation under test.
        engine_ = TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, nullptr);
        const uint32_t code = codeOf([&] {
            TqxMemoryStream s;
            TStringList names;
            uint32_t answer = 0;
            switch (c.op) {
            case readDict:
                answer = engine_->ReadNamedStream(trans(), u"DICT", s);
                break;
            case readOne:
                answer = engine_->ReadNamedStream(trans(), u"one", s);
                break;
            case deleteDict:
                answer = engine_->DeleteNamedStream(trans(), u"DICT");
                break;
            case listNames:
                answer = engine_->GetNamedStreamList(trans(), names);
                break;
            }
            // Some damage is thrown and some answered, such as the dictionary field of 0. Throwing
            // the answer lets codeOf compare both in one way.
            if (answer != 0)
                throw EqxBaseException(answer);
        });
        EXPECT_EQ(code, c.code);
    }
}

} // namespace qxseStreamEngine_test

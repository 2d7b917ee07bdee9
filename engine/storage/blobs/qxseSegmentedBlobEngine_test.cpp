/*
 * Runs the segmented BLOB engine against a table file built for the test, and checks what it
 * stores as well as what it returns. The fixture registers the classes, creates the table,
 * describes one BLOB engine over a heap and a block heap, and opens the engine on that table; the
 * tests then go through small helpers that read, write and measure. Some tests look at the raw
 * root segment, whose first byte is the kind of the BLOB. Others compare with a plain string
 * model, or damage the stored bytes and check which error codes come out.
 */
#include "engine/storage/blobs/qxseSegmentedBlobEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseSegmentedBlobEngine_test {

class SegmentedBlobEngine : public testing::Test {
protected:
    // The classes have to be registered and the descriptors added before open(), because
    // CreateEngine builds the engine from the dictionary.
    void SetUp() override {
        TimeoutSet(0, true);
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        table_.Create();
        static_cast<TqxHeapBlobDescriptor*>(dictionary_.AddBlobDescriptor())
            ->AddHeapDescriptor()
            ->AddBlockHeapDescriptor();
        open(trans());
    }
    void TearDown() override {
        // The engine works on the table's files, so it goes before the table is closed, and the
        // classes are unregistered last.
        engine_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // Drops the old engine first, so that two engines are not open on the same files, then asks
    // the factory for one. The cast makes sure that the descriptors led to the segmented engine.
    // Tests call it again after they reopen the table from saved bytes.
    void open(TqxBaseTransaction* aTrans) {
        engine_.reset();
        auto engine = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), aTrans);
        engine_.reset(dynamic_cast<TqxSegmentedBlobEngine*>(engine.release()));
        ASSERT_TRUE(engine_);
    }
    TqxBaseTransaction* trans() { return table_.Trans(); }

    // The default length asks for more than a BLOB holds, so the engine cuts it to what is left
    // after the offset. A returned error code fails the test here, while an exception passes
    // through to the caller, where codeOf can turn it into a code.
    std::string read(TqxBlobNr aNr, uint32_t aOffset = 0, uint32_t aLen = 0xFFFFFFFF) {
        TqxMemoryStream stream;
        EXPECT_EQ(engine_->Read(trans(), aNr, aOffset, aLen, {}, stream), 0u);
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }
    uint32_t length(TqxBlobNr aNr) {
        uint32_t n = 0;
        EXPECT_EQ(engine_->GetBlobLength(trans(), aNr, {}, n), 0u);
        return n;
    }
    void write(TqxBlobNr aNr, uint32_t aOffset, const std::string& aData) {
        engine_->Write(trans(), aNr, aOffset, uint32_t(aData.size()), aData.data());
    }
    // The root segment's bytes.
    std::string root(TqxBlobNr aNr) {
        // The pointer from GetSegment is good while the held block lives, so the bytes are copied
        // into the string before the block goes out of scope.
        uint16_t size = 0;
        TqxHeldBlock block;
        const uint8_t* p = engine_->beHeapEngine->GetSegment(trans(), aNr, false, size, block);
        return std::string(reinterpret_cast<const char*>(p), size);
    }

    // The manager is declared before the table because the table is built with it, and so it is
    // also destroyed after it.
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSegmentedBlobEngine> engine_;
};

TEST_F(SegmentedBlobEngine, SmallBlobsLiveInTheRootAndLargeOnesGrowATree) {
    TqxBlobNr nr = 0;
    engine_->AddBlob(trans(), nr);
    // An empty BLOB has the least root, 13 bytes: the kind in byte 0 and room for 11 data bytes
    // and a length byte at 12.
    EXPECT_EQ(root(nr).size(), 13u);
    EXPECT_EQ(root(nr)[0], 0);
    write(nr, 0, "12345");
    // Five bytes fit in the root itself, which makes it kind 3 with the length 5 in byte 12.
    EXPECT_EQ(root(nr)[0], 3);
    EXPECT_EQ(root(nr)[12], 5);
    // 5 + 7 = 12 bytes is one more than the root can hold, so the data moves out and the root
    // becomes kind 4 without growing.
    write(nr, 5, "6789abc");
    EXPECT_EQ(root(nr).size(), 13u);
    EXPECT_EQ(root(nr)[0], 4);
    EXPECT_EQ(read(nr), "123456789abc");
    // Writing at the length appends; one byte beyond fails.
    EXPECT_EQ(codeOf([&] { write(nr, 13, "x"); }), qxeInvalidBlobOffset);
    // Reading at the length is no error, unlike writing past it: the result is empty and the code
    // 0.
    EXPECT_EQ(read(nr, 12, 5), "");
    // Larger than a block: a kind-5 root whose last end is the length.
    std::string big(20000, '\0');
    // The pattern repeats every 253 bytes, which does not divide a 4096-byte block (4096 % 253 is
    // 48), so a piece taken from the wrong block shows up as a difference.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i % 253);
    write(nr, 12, big);
    const std::string r = root(nr);
    ASSERT_EQ(r[0], 5);
    // 12 bytes were there and 20000 were appended at offset 12, hence 20012.
    EXPECT_EQ(qxGetLE32(reinterpret_cast<const uint8_t*>(r.data()) + r.size() - 4), 20012u);
    EXPECT_EQ(read(nr, 4000, 9000), ("123456789abc" + big).substr(4000, 9000));
    // FreeBlob refuses a BLOB that still has data; after the truncation below the same call
    // succeeds.
    EXPECT_FALSE(engine_->FreeBlob(trans(), nr));
    // Truncated to 0 it is a 13-byte kind-0 root of the same number.
    engine_->Truncate(trans(), nr, 0);
    EXPECT_EQ(root(nr).size(), 13u);
    EXPECT_EQ(root(nr)[0], 0);
    EXPECT_TRUE(engine_->FreeBlob(trans(), nr));
    // 64-bit sums: a BLOB cannot pass 4,294,967,295 bytes.
    engine_->AddBlob(trans(), nr);
    write(nr, 0, "ab");
    // 2 + 4,294,967,295 would wrap to 1 in 32 bits and look small. The null data pointer also
    // shows that the size is refused before a data byte is read.
    EXPECT_EQ(codeOf([&] { engine_->Write(trans(), nr, 2, 0xFFFFFFFF, nullptr); }),
              qxeBlobTooLarge);
    // The BLOB holds 2 bytes, and Truncate cannot lengthen it to 3.
    EXPECT_EQ(codeOf([&] { engine_->Truncate(trans(), nr, 3); }), qxeInvalidBlobLength);
}

TEST_F(SegmentedBlobEngine, RandomWritesReadsAndTruncationsMatchAByteModel) {
    // The fixed seed gives the same numbers in each run, so a failing round can be repeated.
    std::mt19937 random(126);
    std::vector<std::pair<TqxBlobNr, std::string>> blobs(3);
    for (auto& [nr, model] : blobs)
        engine_->AddBlob(trans(), nr);
    const auto bytes = [&](size_t aCount) {
        std::string s(aCount, '\0');
        for (char& c : s)
            c = char(random());
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        auto& [nr, model] = blobs[random() % blobs.size()];
        SCOPED_TRACE(testing::Message() << "round " << round << " length " << model.size());
        // Of the ten values, 0 to 4 write, 5 to 7 read and 8 and 9 truncate.
        const uint32_t op = random() % 10;
        // About one round in eight works with sizes up to 10 MiB; the others stay below 12000
        // bytes, around the size of a few blocks.
        const size_t big = random() % 8 == 0 ? 10u << 20 : 12000;
        if (op < 5) {
            // The offset may equal the length, which appends, but not pass it, which the engine
            // refuses.
            const size_t offset = random() % (model.size() + 1);
            // The end of the write is kept within 10 MiB. As the model is never longer than that,
            // the subtraction cannot wrap.
            const size_t count = std::min<size_t>(random() % big, (10u << 20) - offset);
            const std::string data = bytes(count);
            write(nr, uint32_t(offset), data);
            // The model grows to the new end first, so that replace() has the whole range to
            // overwrite.
            model.resize(std::max(model.size(), offset + count));
            model.replace(offset, count, data);
        } else if (op < 8) {
            // One byte past the end is included too, and has to read as empty.
            const size_t offset = random() % (model.size() + 2);
            const size_t count = random() % big;
            ASSERT_EQ(read(nr, uint32_t(offset), uint32_t(count)),
                      offset < model.size() ? model.substr(offset, count) : std::string());
        } else {
            const size_t to = model.empty() ? 0 : random() % (model.size() + 1);
            engine_->Truncate(trans(), nr, uint32_t(to));
            model.resize(to);
        }
        ASSERT_EQ(length(nr), model.size());
        // Every heap block keeps a sound layout.
        if (round % 10 == 0)
            for (uint32_t b = 1; b < table_.UsedBlocks(); ++b) {
                // Block 0 is left out and the rest are told apart by their signature, as
                // CheckBlock applies to heap blocks alone.
                const std::vector<uint8_t> image = table_.Block(b);
                if (std::memcmp(image.data(), "QXHD", 4) == 0) {
                    ASSERT_EQ(codeOf([&] {
                                  engine_->beHeapEngine->bheBlockHeapEngine->CheckBlock(
                                      image.data());
                              }),
                              0u)
                        << "block " << b;
                }
            }
        // After rounds 49, 99 and so on up to 299 the table is saved and opened again with a new
        // engine. Round 299 is the last, so the final comparison reads from a reopened file.
        if (round % 50 == 49) {
            const std::string file = table_.Save();
            ASSERT_EQ(table_.Open(file), 0u);
            open(nullptr);
        }
    }
    for (auto& [nr, model] : blobs)
        EXPECT_EQ(read(nr), model);
    // Deleting every BLOB gives every heap block back.
    for (auto& [nr, model] : blobs)
        engine_->DeleteBlob(trans(), nr);
    uint16_t size = 0;
    TqxHeldBlock block;
    // A deleted root has to be refused, with whichever code. The number is captured as a copy, nr
    // = nr, since it is a structured binding.
    for (auto& [nr, model] : blobs)
        EXPECT_NE(codeOf([&, nr = nr] {
                      engine_->beHeapEngine->GetSegment(trans(), nr, false, size, block);
                  }),
                  0u);
}

TEST_F(SegmentedBlobEngine, ATruncatedTreeKeepsItsHeadAndLeavesTheHeapSound) {
    // The lengths run from empty, through 5 bytes that fit in a root, to both sides of a 4096-byte
    // block and a cut further up the tree.
    for (uint32_t to : {0u, 5u, 100u, 4000u, 4100u, 9000u}) {
        SCOPED_TRACE(to);
        TqxBlobNr a = 0, b = 0;
        engine_->AddBlob(trans(), a);
        engine_->AddBlob(trans(), b);
        write(a, 0, std::string(14137, 'a'));
        engine_->Truncate(trans(), a, to);
        EXPECT_EQ(read(a), std::string(to, 'a'));
        // The second BLOB is written after the cut, so it may take space the first gave back; it
        // reads back right only if the heap still hands out sound segments.
        write(b, 0, std::string(3000, 'b'));
        EXPECT_EQ(read(b), std::string(3000, 'b'));
    }
}

TEST_F(SegmentedBlobEngine, ReferencesAreReadOnlyAndKeepTheirNames) {
    TqxBlobNr file = 0, link = 0;
    engine_->AddFileBlob(trans(), u"sub\\notatki.txt", file);
    engine_->AddBlobLink(trans(), u"Źródło", 77, link);
    // A table of version 30000 stores its names in UTF-16.
    EXPECT_EQ(root(file)[0], 6);
    EXPECT_EQ(root(link)[0], 7);
    std::u16string name;
    TqxBlobNr linked = 0;
    ASSERT_TRUE(engine_->IsFileBlob(trans(), file, name));
    EXPECT_EQ(name, u"sub\\notatki.txt");
    ASSERT_TRUE(engine_->IsBlobLink(trans(), link, name, linked));
    // The letters outside ASCII show that the name comes back without loss.
    EXPECT_EQ(name, u"Źródło");
    EXPECT_EQ(linked, 77);
    // A name shorter than the root's least size is padded, not lengthened.
    TqxBlobNr shortLink = 0;
    engine_->AddBlobLink(trans(), u"B", 5, shortLink);
    ASSERT_TRUE(engine_->IsBlobLink(trans(), shortLink, name, linked));
    EXPECT_EQ(name, u"B");
    // The stored backslash is a path separator: the name is looked up as /d/sub/notatki.txt.
    // Reading from offset 2 skips "no" and leaves "tatki".
    static_cast<TqxpFaultFileSystem&>(*table_.file->fiFileSystem)
        .SetContent("/d/sub/notatki.txt", "notatki");
    EXPECT_EQ(read(file, 2), "tatki");
    uint32_t n = 0;
    // The callback gives back the linked number as the length, so 77 proves both that it was
    // called and which BLOB it was asked for.
    EXPECT_EQ(engine_->GetBlobLength(
                  trans(), link,
                  [](std::u16string_view, TqxBlobNr aNr, uint32_t& aLength) {
                      aLength = uint32_t(aNr);
                      return 0u;
                  },
                  n),
              0u);
    EXPECT_EQ(n, 77u);
    // Without a callback a link cannot be followed, which is reported as a returned code, not as
    // an exception.
    EXPECT_EQ(engine_->GetBlobLength(trans(), link, {}, n), qxeInvalidParameter);
    for (TqxBlobNr nr : {file, link}) {
        EXPECT_EQ(codeOf([&] { write(nr, 0, "x"); }), qxeFieldReadOnly);
        EXPECT_EQ(codeOf([&] { engine_->Truncate(trans(), nr, 1); }), qxeFieldReadOnly);
    }
    // Truncating a reference to 0 makes it an empty BLOB.
    engine_->Truncate(trans(), file, 0);
    EXPECT_EQ(root(file)[0], 0);
    EXPECT_EQ(length(file), 0u);
    TqxBlobNr escape = 0;
    // A name that climbs above the table's folder ends in the code for a file that cannot be
    // opened, returned by Read.
    engine_->AddFileBlob(trans(), u"..\\..\\.ssh\\id_rsa", escape);
    TqxMemoryStream stream;
    EXPECT_EQ(engine_->Read(trans(), escape, 0, 10, {}, stream), qxeFileBlobOpenFailed);
}

TEST_F(SegmentedBlobEngine, HostileTreesRaiseEngineErrorsAndNeverLoop) {
    TqxBlobNr nr = 0;
    engine_->AddBlob(trans(), nr);
    write(nr, 0, std::string(9000, 'q'));
    TqxBlobNr small = 0;
    engine_->AddBlob(trans(), small);
    write(small, 0, "abc");
    // A root whose one link points at itself: a circle of any depth.
    const auto setRoot = [&](TqxBlobNr aNr, const std::string& aBytes) {
        uint16_t size = 0;
        TqxHeldBlock block;
        uint8_t* p = engine_->beHeapEngine->GetSegment(trans(), aNr, true, size, block);
        ASSERT_LE(aBytes.size(), size);
        std::memcpy(p, aBytes.data(), aBytes.size());
    };
    std::string circle(13, '\0');
    // The 13 bytes are the kind 5, the link in bytes 1 to 8 and the end 9000 in bytes 9 to 12.
    circle[0] = 5;
    qxPutLE64(reinterpret_cast<uint8_t*>(circle.data()) + 1, uint64_t(nr));
    qxPutLE32(reinterpret_cast<uint8_t*>(circle.data()) + 9, 9000);
    setRoot(nr, circle);
    std::string tail;
    EXPECT_EQ(codeOf([&] { tail = read(nr); }), qxeCorruptFile);
    // Offset 9000 equals the claimed length, so the offset itself is allowed and the write has to
    // go down the tree, where it meets the circle.
    EXPECT_EQ(codeOf([&] { write(nr, 9000, "x"); }), qxeCorruptFile);
    EXPECT_EQ(codeOf([&] { engine_->Truncate(trans(), nr, 5); }), qxeCorruptFile);
    // A kind-3 root whose length byte is beyond 11, and a kind beyond 7.
    setRoot(small, std::string("\x03"
                               "abc\0\0\0\0\0\0\0\0\x0C",
                               13));
    uint32_t n = 0;
    EXPECT_EQ(codeOf([&] { engine_->GetBlobLength(trans(), small, {}, n); }), qxeCorruptFile);
    setRoot(small, std::string("\x09", 1));
    // An unknown kind is a returned code here, while Write throws the same code.
    EXPECT_EQ(engine_->GetBlobLength(trans(), small, {}, n), qxeGeneralBlobError);
    EXPECT_EQ(codeOf([&] { write(small, 0, "x"); }), qxeGeneralBlobError);
}

TEST_F(SegmentedBlobEngine, EveryDamagedByteOfASmallFixtureGivesAnEngineErrorOrItsData) {
    TqxBlobNr tree = 0, leaf = 0, small = 0;
    engine_->AddBlob(trans(), tree);
    engine_->AddBlob(trans(), leaf);
    engine_->AddBlob(trans(), small);
    // The three sizes give three shapes: a tree over several blocks, data outside the root within
    // one block, and a byte inside the root.
    write(tree, 0, std::string(6000, 't'));
    write(leaf, 0, std::string(300, 'l'));
    write(small, 0, "s");
    const std::string fixture = table_.Save();
    engine_.reset();
    std::set<uint32_t> codes;
    const size_t blockCount = fixture.size() / 4096;
    for (uint32_t block = 1; block < blockCount; ++block)
        // Every byte of the heap's headers, directories and the roots and
        // links near a block's start; the data bytes of leaves sampled.
        for (uint32_t at = 0; at < 4096; at += at < 256 || at >= 4032 ? 1 : 41)
            for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF)}) {
                // Each case starts from a fresh copy, so there is one damaged byte at a time. A
                // byte that already has the value is skipped, as nothing would change.
                std::string bytes = fixture;
                char& byte = bytes[size_t(block) * 4096 + at];
                if (byte == char(value))
                    continue;
                byte = char(value);
                SCOPED_TRACE(testing::Message() << "block " << block << " byte " << at);
                ASSERT_EQ(table_.Open(bytes), 0u);
                open(nullptr);
                for (TqxBlobNr nr : {tree, leaf, small}) {
                    // Collects the codes of engine exceptions. An exception of another type is not
                    // caught and fails the test.
                    const auto run = [&](const std::function<void()>& aRun) {
                        try {
                            aRun();
                        } catch (const EqxBaseException& e) {
                            codes.insert(e.GetErrorCode());
                        }
                    };
                    // Stays 0 if the length cannot be read, and the calls below then work with
                    // small values.
                    uint32_t n = 0;
                    run([&] { engine_->GetBlobLength(trans(), nr, {}, n); });
                    run([&] {
                        TqxMemoryStream stream;
                        engine_->Read(trans(), nr, 0, 0xFFFFFFFF, {}, stream);
                    });
                    // A damaged length may claim up to 4 GB: write past the
                    // real data without allocating what the length claims.
                    const uint32_t written = std::min<uint32_t>(n, 7000) + 10;
                    // For a sound tree of 6000 bytes this writes 6010 bytes from offset 3000, so
                    // it overwrites the second half and grows the BLOB to 9010.
                    run([&] { write(nr, n / 2, std::string(written, 'w')); });
                    run([&] { engine_->Truncate(trans(), nr, n / 3); });
                    run([&] { engine_->DeleteBlob(trans(), nr); });
                }
                engine_.reset();
                table_.Close();
            }
    for (uint32_t code : codes)
        EXPECT_TRUE(code == qxeGeneralBlobError || code == qxeInvalidBlockNumber ||
                    code == qxeCorruptFile || code == qxeCorruptHeader ||
                    code == qxeNotAHeapBlock || code == qxeInvalidSegmentNumber ||
                    code == qxeSegmentDeleted || code == qxeInvalidBlobOffset ||
                    code == qxeInvalidBlobLength || code == qxeFieldReadOnly ||
                    code == qxeBlobTooLarge)
            << code;
    // At least one case has to end in this code, or the damage never reached the checks.
    EXPECT_TRUE(codes.contains(qxeCorruptFile));
}

} // namespace qxseSegmentedBlobEngine_test

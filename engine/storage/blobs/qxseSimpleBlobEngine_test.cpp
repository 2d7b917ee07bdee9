/*
 * Runs the simple BLOB engine on a test table and checks returned data, lengths, chains of blocks
 * and exact error codes. The fixture registers the classes, creates the table, names the engine in
 * a descriptor and has the base class create it, so the calls go through the base interface. Some
 * tests compare the engine with plain strings or look at the raw next links. Others save the file
 * as a string of bytes, change bytes in it and reopen it with a new engine, which is released
 * before its table closes.
 */
#include "engine/storage/blobs/qxseSimpleBlobEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <unistd.h>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"
#include "platform/files/qxpPosixFiles.h"

namespace qxseSimpleBlobEngine_test {

// Data bytes of a 4 KB block (U = 4092).
constexpr uint32_t kPayload = 4092 - 27;

// Gives each test an empty table with one BLOB engine. The helpers read the engine and table
// afresh at every call, so they go on working after a test reopens the file or replaces the
// engine.
class SimpleBlobEngine : public testing::Test {
protected:
    // The order matters: the classes are registered before the table and the descriptor are made,
    // and the descriptor names its engine before CreateEngine reads the dictionary. A missing
    // engine ends the setup here instead of failing later on a null pointer.
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        table_.Create();
        TqxBaseBlobDescriptor* d = dictionary_.AddBlobDescriptor();
        d->SetBlobEngine(u"qx1xSimple");
        engine_ = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), trans());
        ASSERT_TRUE(engine_);
    }
    // Undoes SetUp in reverse: the engine works on the table's files, so it goes before the table
    // closes, and the classes are unregistered last.
    void TearDown() override {
        engine_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    TqxBaseTransaction* trans() { return table_.Trans(); }
    // The cast holds while the table's file is on the fault file system. A test that swaps
    // fiFileSystem must not use this until it has put the pointer back.
    TqxpFaultFileSystem& fs() {
        return static_cast<TqxpFaultFileSystem&>(*table_.file->fiFileSystem);
    }

    // The default length reads to the end of the BLOB. Without aCode any code but 0 fails the
    // test; with it the caller judges the code, and whatever reached the stream is still returned.
    std::string read(TqxBlobNr aNr, uint32_t aOffset = 0, uint32_t aLen = 0xFFFFFFFF,
                     uint32_t* aCode = nullptr) {
        TqxMemoryStream stream;
        const uint32_t code = engine_->Read(trans(), aNr, aOffset, aLen, {}, stream);
        if (aCode != nullptr)
            *aCode = code;
        else
            EXPECT_EQ(code, 0u);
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
    // The blocks of BLOB aNr's chain.
    std::vector<uint32_t> chain(TqxBlobNr aNr) {
        // Follows the raw next field at byte 17 of each block, not the engine's own walk, so it
        // can check the engine's work. It stops at 0xFFFFFFFF and nowhere else, so it is for sound
        // chains: on a loop it would not end.
        std::vector<uint32_t> blocks;
        for (uint32_t b = uint32_t(aNr); b != 0xFFFFFFFF;
             b = qxGetLE32(table_.Block(b).data() + 17))
            blocks.push_back(b);
        return blocks;
    }

    // Declaration order counts: table_ is built with manager_, and members are destroyed in
    // reverse, so the engine goes before the table and the table before the manager.
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxBaseBlobEngine> engine_;
};

// Each BLOB is paired with a string holding the bytes it should have. Every round applies one
// random operation to both, then compares the length and the number of blocks.
TEST_F(SimpleBlobEngine, RandomWritesReadsAndTruncationsMatchAByteModel) {
    // The fixed seed gives the same sequence on every run, so the round shown by a failure can be
    // repeated.
    std::mt19937 random(26);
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
        const uint32_t op = random() % 10;
        // Mostly small steps near block borders, now and then a big one.
        const size_t big = random() % 8 == 0 ? 10u << 20 : 3 * kPayload;
        // Of the ten values, 0 to 4 write, 5 to 7 read, and 8 and 9 truncate, so the BLOBs tend to
        // grow.
        if (op < 5) {
            // The offset may equal the length, which appends; one more would be refused. The count
            // is cut so that no BLOB passes 10 MB, and since the model never exceeds that, the
            // subtraction cannot wrap.
            const size_t offset = random() % (model.size() + 1);
            const size_t count = std::min<size_t>(random() % big, (10u << 20) - offset);
            const std::string data = bytes(count);
            write(nr, uint32_t(offset), data);
            // A write inside the BLOB keeps its length, one over the end extends it: 5 bytes at
            // offset 8 of a 10-byte BLOB make it 13 long.
            model.resize(std::max(model.size(), offset + count));
            model.replace(offset, count, data);
        } else if (op < 8) {
            // Goes up to one byte beyond the end, where a read must give no data and still answer
            // 0. The model needs its own case for this, as substr throws for an offset beyond the
            // string.
            const size_t offset = random() % (model.size() + 2);
            const size_t count = random() % big;
            EXPECT_EQ(read(nr, uint32_t(offset), uint32_t(count)),
                      offset < model.size() ? model.substr(offset, count) : std::string());
        } else {
            const size_t to = model.empty() ? 0 : random() % (model.size() + 1);
            engine_->Truncate(trans(), nr, uint32_t(to));
            model.resize(to);
        }
        ASSERT_EQ(length(nr), model.size());
        // An empty BLOB keeps one block, 4065 bytes fill one and 4066 need two. A block left over
        // after a truncation, or appended too early, shows here.
        ASSERT_EQ(chain(nr).size(), std::max<size_t>(1, (model.size() + kPayload - 1) / kPayload));
        // True in rounds 49, 99 and so on to 299. The last round is one of them, so the comparison
        // after the loop reads a freshly reopened file.
        if (round % 50 == 49) {
            // The BLOBs survive a commit and a reopening of the file.
            const std::string file = table_.Save();
            ASSERT_EQ(table_.Open(file), 0u);
            engine_ = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), nullptr);
        }
    }
    for (auto& [nr, model] : blobs)
        EXPECT_EQ(read(nr), model);
    // Freed BLOBs give their blocks back for the next BLOB.
    const uint32_t used = table_.UsedBlocks();
    for (auto& [nr, model] : blobs) {
        // FreeBlob answers true for an empty BLOB and has then freed it; for one with data it
        // answers false and leaves it, so DeleteBlob must follow.
        EXPECT_EQ(engine_->FreeBlob(trans(), nr), model.empty());
        if (!model.empty())
            engine_->DeleteBlob(trans(), nr);
    }
    TqxBlobNr again = 0;
    engine_->AddBlob(trans(), again);
    write(again, 0, bytes(5 * kPayload));
    // The count was taken before the blocks were freed. The new BLOB takes five blocks, which must
    // come from the freed ones for the count to be unchanged.
    EXPECT_EQ(table_.UsedBlocks(), used);
}

// The positions here are the border of 4065 bytes and one byte to either side of it, where an
// error of one would show.
TEST_F(SimpleBlobEngine, WritesAtAndBeyondTheEndOfBlocksAndOfTheBlob) {
    TqxBlobNr nr = 0;
    engine_->AddBlob(trans(), nr);
    // A write ending exactly at the end of a full block appends nothing; the
    // next one at that length starts a new block.
    write(nr, 0, std::string(kPayload, 'a'));
    EXPECT_EQ(chain(nr).size(), 1u);
    write(nr, kPayload, "b");
    EXPECT_EQ(chain(nr).size(), 2u);
    // The BLOB is now 4066 bytes long. Five bytes asked for at 4064 cross the block border and are
    // cut to the two that exist; a read at 4066, exactly the end, gives nothing and is no error.
    EXPECT_EQ(read(nr, kPayload - 1, 5), "ab");
    EXPECT_EQ(read(nr, kPayload + 1, 5), "");
    // 4067 is the first offset refused, one past the length of 4066. Truncate likewise cannot
    // lengthen a BLOB.
    EXPECT_EQ(codeOf([&] { write(nr, kPayload + 2, "c"); }), qxeInvalidBlobOffset);
    EXPECT_EQ(codeOf([&] { engine_->Truncate(trans(), nr, kPayload + 2); }), qxeInvalidBlobLength);
    // Offsets add up in 64 bits: a sum that would wrap past 2^32 is refused,
    // as is any length beyond 2,147,483,647, before a byte is read.
    EXPECT_EQ(codeOf([&] { engine_->Write(trans(), nr, 0xFFFFFFFF, 2, "xx"); }), qxeBlobTooLarge);
    // The offset is valid here, so the sum of 2,147,487,713 alone is refused. The null data
    // pointer would be read if the check came later.
    EXPECT_EQ(codeOf([&] { engine_->Write(trans(), nr, kPayload + 1, 0x7FFFFFFF, nullptr); }),
              qxeBlobTooLarge);
    EXPECT_EQ(length(nr), kPayload + 1);
    // Truncating to 0 keeps the first block; FreeBlob of a non-empty BLOB
    // changes nothing.
    EXPECT_FALSE(engine_->FreeBlob(trans(), nr));
    engine_->Truncate(trans(), nr, 0);
    // The first block's number is the BLOB's number, so it must stay for the caller's number to
    // remain valid.
    EXPECT_EQ(chain(nr), std::vector<uint32_t>{uint32_t(nr)});
    write(nr, 0, "xyz");
    EXPECT_EQ(read(nr), "xyz");
    // Number 0 is refused as no BLOB at all, while 1000 is a possible number outside this small
    // file, hence the two codes.
    EXPECT_EQ(codeOf([&] { engine_->Truncate(trans(), 0, 0); }), qxeInvalidBlobHandle);
    EXPECT_EQ(codeOf([&] { read(1000); }), qxeInvalidBlockNumber);
}

TEST_F(SimpleBlobEngine, LinksAreReadThroughTheCallbacksAndReferencesAreReadOnly) {
    TqxBlobNr link = 0;
    // The linked number needs more than 32 bits, so a link that stored just the low half would
    // come back as 0x23456789. The name's Polish letters must survive the ANSI form kept in the
    // block.
    engine_->AddBlobLink(trans(), u"Źródło", 0x123456789, link);
    std::u16string name;
    TqxBlobNr linked = 0;
    ASSERT_TRUE(engine_->IsBlobLink(trans(), link, name, linked));
    EXPECT_EQ(name, u"Źródło");
    EXPECT_EQ(linked, 0x123456789);
    uint32_t n = 0;
    EXPECT_EQ(engine_->GetBlobLength(
                  trans(), link,
                  [&](std::u16string_view aName, TqxBlobNr aNr, uint32_t& aLength) {
                      EXPECT_EQ(aName, u"Źródło");
                      EXPECT_EQ(aNr, 0x123456789);
                      aLength = 77;
                      return 0u;
                  },
                  n),
              0u);
    EXPECT_EQ(n, 77u);
    TqxMemoryStream stream;
    // The callback answers qxeEndOfBlob if it gets offset 3 and length 4 unchanged, and 0
    // otherwise. One comparison thus checks both the arguments passed on and the code handed back.
    EXPECT_EQ(engine_->Read(
                  trans(), link, 3, 4,
                  [](std::u16string_view, TqxBlobNr, uint32_t aOffset, uint32_t aLen, TStream&) {
                      return aOffset == 3 && aLen == 4 ? qxeEndOfBlob : 0u;
                  },
                  stream),
              qxeEndOfBlob);
    // Without a callback a link answers a code; it is never called empty.
    EXPECT_EQ(engine_->GetBlobLength(trans(), link, {}, n), qxeInvalidParameter);
    EXPECT_EQ(engine_->Read(trans(), link, 0, 4, {}, stream), qxeInvalidParameter);
    TqxBlobNr file = 0;
    engine_->AddFileBlob(trans(), u"a.txt", file);
    for (TqxBlobNr nr : {link, file}) {
        EXPECT_EQ(codeOf([&] { write(nr, 0, "x"); }), qxeFieldReadOnly);
        EXPECT_EQ(codeOf([&] { engine_->Truncate(trans(), nr, 0); }), qxeFieldReadOnly);
    }
    // A file BLOB is never an empty BLOB to be freed, even when it holds no data of its own; it
    // takes DeleteBlob.
    EXPECT_FALSE(engine_->FreeBlob(trans(), file));
    engine_->DeleteBlob(trans(), file);
    engine_->DeleteBlob(trans(), link);
}

// The name is stored exactly as given and resolved when the BLOB is read. What counts is where the
// resolved path ends: an absolute path or one with .. is accepted if it stays beneath the table's
// folder.
TEST_F(SimpleBlobEngine, FileBlobsAreReadOnlyFromBeneathTheTablesFolder) {
    fs().SetContent("/d/notes.txt", "notatki");
    fs().SetContent("/d/sub/zażółć.txt", "polskie");
    fs().SetContent("/secret", "secret");
    struct Case {
        std::u16string name;
        uint32_t code;
        std::string content;
    };
    const Case cases[] = {
        {u"notes.txt", 0, "notatki"},
        {u"  sub\\zażółć.txt ", 0, "polskie"},
        {u"/d/notes.txt", 0, "notatki"},
        {u"sub/../notes.txt", 0, "notatki"},
        {u"../secret", qxeFileBlobOpenFailed, ""},
        {u"..\\..\\.ssh\\id_rsa", qxeFileBlobOpenFailed, ""},
        {u"/secret", qxeFileBlobOpenFailed, ""},
        {u"/d/../secret", qxeFileBlobOpenFailed, ""},
        {u"sub", qxeFileBlobOpenFailed, ""},
        {u"", qxeFileBlobOpenFailed, ""},
        {u"missing.txt", qxeFileBlobOpenFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        TqxBlobNr nr = 0;
        engine_->AddFileBlob(trans(), c.name, nr);
        std::u16string stored;
        ASSERT_TRUE(engine_->IsFileBlob(trans(), nr, stored));
        EXPECT_EQ(stored, c.name);
        // Starts at 99 so that a failing call must set the length to 0 itself; an untouched value
        // would not match the empty content.
        uint32_t n = 99;
        EXPECT_EQ(engine_->GetBlobLength(trans(), nr, {}, n), c.code);
        EXPECT_EQ(n, c.content.size());
        uint32_t code = 0;
        EXPECT_EQ(read(nr, 1, 100, &code), c.content.empty() ? "" : c.content.substr(1));
        EXPECT_EQ(code, c.code);
    }
    // A failing read of the external file is 15441.
    TqxBlobNr nr = 0;
    engine_->AddFileBlob(trans(), u"notes.txt", nr);
    fs().FailNth(TqxpFileOp::Read, 1);
    uint32_t code = 0;
    read(nr, 0, 10, &code);
    EXPECT_EQ(code, qxeFileBlobReadFailed);
}

// Names that look to be beneath the folder can still lead out of it through symbolic links, so
// this test needs real files on the local file system.
TEST_F(SimpleBlobEngine, AFileBlobThroughASymbolicLinkOutOfTheFolderIsRefused) {
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qxblobXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    fs::create_directories(root + "/table");
    {
        TqxpOpenOptions options;
        options.access = TqxpAccess::ReadWrite;
        options.creation = TqxpCreation::CreateAlways;
        qxpLocalFileSystem().Open(root + "/id_rsa", options)->WriteAt(0, "key", 3);
        qxpLocalFileSystem().Open(root + "/table/inside", options)->WriteAt(0, "ok", 2);
    }
    fs::create_symlink(root + "/id_rsa", root + "/table/key");
    // This links a folder, not a file: up/id_rsa contains no .. and its last part is an ordinary
    // file, yet it lies outside table.
    fs::create_symlink(root, root + "/table/up");
    // The table's file lives in root/table on this machine's file system.
    TqxpFileSystem* saved = table_.file->fiFileSystem;
    const std::u16string savedPath = table_.file->fiPath;
    table_.file->fiFileSystem = &qxpLocalFileSystem();
    table_.file->fiPath = qxUtf8ToUtf16(root + "/table/");
    for (auto [name, code] : {std::pair{u"inside", 0u},
                              {u"key", qxeFileBlobOpenFailed},
                              {u"up/id_rsa", qxeFileBlobOpenFailed},
                              {u"../id_rsa", qxeFileBlobOpenFailed}}) {
        SCOPED_TRACE(qxUtf16ToUtf8(name));
        TqxBlobNr nr = 0;
        engine_->AddFileBlob(trans(), name, nr);
        uint32_t got = 0;
        EXPECT_EQ(read(nr, 0, 10, &got), code == 0 ? "ok" : "");
        EXPECT_EQ(got, code);
    }
    // Put back before TearDown closes the table. The checks in the loop are EXPECTs, so a failed
    // one still reaches these lines.
    table_.file->fiFileSystem = saved;
    table_.file->fiPath = savedPath;
    fs::remove_all(root);
}

// Changes one byte at a time and runs every operation on all three BLOBs. Each must finish or
// raise an engine exception with a listed code; what is tested is how the engine fails, not what
// data it returns.
TEST_F(SimpleBlobEngine, EveryDamagedByteOfABlobGivesAnEngineErrorOrItsData) {
    // The fixture: a data BLOB of three blocks, a file BLOB and a link.
    TqxBlobNr data = 0, file = 0, link = 0;
    engine_->AddBlob(trans(), data);
    // 8230 bytes: two full blocks and 100 bytes in a third, so the chain has a first, a middle and
    // a last block to damage.
    std::string content(2 * kPayload + 100, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    write(data, 0, content);
    engine_->AddFileBlob(trans(), u"f.txt", file);
    engine_->AddBlobLink(trans(), u"T", 5, link);
    const std::vector<uint32_t> blocks = chain(data);
    const std::string fixture = table_.Save();
    engine_.reset();
    std::set<uint32_t> codes;
    // Every header byte of every block, and the owner ID after the usable
    // part, set to values that break it in different ways.
    std::vector<uint32_t> offsets;
    for (uint32_t at = 0; at < 27; ++at)
        offsets.push_back(at);
    for (uint32_t at = 4092; at < 4096; ++at)
        offsets.push_back(at);
    std::vector<uint32_t> damaged = blocks;
    damaged.push_back(uint32_t(file));
    damaged.push_back(uint32_t(link));
    for (uint32_t block : damaged)
        for (uint32_t at : offsets)
            for (uint8_t value : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x7F), uint8_t(0xFF)}) {
                std::string bytes = fixture;
                char& byte = bytes[size_t(block) * 4096 + at];
                // The byte already has this value, so the image would be undamaged.
                if (byte == char(value))
                    continue;
                byte = char(value);
                SCOPED_TRACE(testing::Message()
                             << "block " << block << " byte " << at << " = " << int(value));
                ASSERT_EQ(table_.Open(bytes), 0u);
                engine_ = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), nullptr);
                // Catches engine exceptions and notes their codes, so the operations after a
                // failed one still run. Any other exception escapes and fails the test. Answers
                // false when the engine raised.
                const auto run = [&](const std::function<void()>& aRun) {
                    try {
                        aRun();
                    } catch (const EqxBaseException& e) {
                        codes.insert(e.GetErrorCode());
                        return false;
                    }
                    return true;
                };
                for (TqxBlobNr nr : {data, file, link}) {
                    // Stays 0 if the length cannot be read; the later write at n and the
                    // truncation to n / 2 then work at 0.
                    uint32_t n = 0;
                    run([&] {
                        engine_->GetBlobLength(
                            trans(), nr, [](auto, auto, uint32_t&) { return 0u; }, n);
                    });
                    run([&] {
                        TqxMemoryStream stream;
                        engine_->Read(
                            trans(), nr, 0, 0xFFFFFFFF,
                            [](auto, auto, auto, auto, TStream&) { return 0u; }, stream);
                    });
                    run([&] { write(nr, 0, "abc"); });
                    run([&] { write(nr, n, "abc"); });
                    run([&] { engine_->Truncate(trans(), nr, n / 2); });
                    // Comes last for each BLOB, since it gives the blocks back and the other
                    // operations need the BLOB.
                    run([&] { engine_->DeleteBlob(trans(), nr); });
                }
                // The common header and the kind of the data BLOB's first
                // block are always noticed.
                if (block == uint32_t(data) && (at < 8 || at == 16 || at >= 4092)) {
                    uint32_t n = 0;
                    EXPECT_FALSE(run([&] { engine_->GetBlobLength(trans(), data, {}, n); }));
                }
                engine_.reset();
                table_.Close();
            }
    // Guards against a run in which no damage was noticed: without these two the loop below would
    // also pass on an empty set.
    EXPECT_TRUE(codes.contains(qxeGeneralBlobError));
    EXPECT_TRUE(codes.contains(qxeInvalidBlockNumber));
    for (uint32_t code : codes)
        EXPECT_TRUE(code == qxeGeneralBlobError || code == qxeInvalidBlockNumber ||
                    code == qxeCorruptFile || code == qxeCorruptHeader ||
                    code == qxeInvalidBlobOffset || code == qxeInvalidBlobLength ||
                    code == qxeFieldReadOnly || code == qxeBlobTooLarge)
            << code;
}


// A chain whose next link points back into itself stays within the length's
// count of blocks, so only the blocks met tell it: reading, writing,
// truncating or deleting through it raises the damaged-BLOB error instead of
// reading (or overwriting) a block twice.
TEST_F(SimpleBlobEngine, AChainThatComesBackIntoItselfIsDamaged) {
    // 12,205 bytes make three full blocks and a fourth with 10 bytes. With the third linked back
    // to the second, the walk is first, second, third, second: four blocks, just as the length
    // demands.
    TqxBlobNr data = 0;
    engine_->AddBlob(trans(), data);
    std::string content(3 * kPayload + 10, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 + 1);
    write(data, 0, content);
    const std::vector<uint32_t> blocks = chain(data);
    ASSERT_EQ(blocks.size(), 4u);
    const std::string fixture = table_.Save();
    engine_.reset();
    struct Case {
        const char* what;
        uint32_t from; // index in the chain of the block whose link changes
        uint32_t to;   // index of the block it now names
    };
    const Case cases[] = {
        {"the second block back to the first", 1, 0},
        {"the third block back to the second", 2, 1},
        {"the third block back to the first", 2, 0},
        {"the first block to itself", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = fixture;
        qxPutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + size_t(blocks[c.from]) * 4096 + 17,
                  blocks[c.to]);
        // Opens an undisturbed copy of the damaged image for each operation, so one that wrote
        // something before failing cannot affect the next. The ASSERT leaves just this lambda, not
        // the test.
        const auto attempt = [&](const std::function<void()>& aRun) {
            ASSERT_EQ(table_.Open(bytes), 0u);
            engine_ = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), nullptr);
            try {
                aRun();
                ADD_FAILURE() << "the damage passed unnoticed";
            } catch (const EqxBaseException& e) {
                EXPECT_EQ(e.GetErrorCode(), qxeGeneralBlobError) << e.what();
                // The same code stands for other damage too, such as a chain that ends early. The
                // text shows that the loop was found, and at which block.
                EXPECT_NE(std::string(e.what()).find("comes back to its block " +
                                                     std::to_string(blocks[c.to])),
                          std::string::npos)
                    << e.what();
            }
            engine_.reset();
            table_.Close();
        };
        attempt([&] {
            TqxMemoryStream stream;
            engine_->Read(trans(), data, 0, 0xFFFFFFFF, {}, stream);
        });
        attempt([&] {
            TqxMemoryStream stream;
            // The offset is the first byte of the fourth block, so the engine must pass the
            // changed link even though it returns nothing from the blocks before.
            engine_->Read(trans(), data, 3 * kPayload, 10, {}, stream);
        });
        // Starts at 12,200 and ends at 12,208, so it overwrites the last 5 bytes and adds 3, all
        // in the fourth block.
        attempt([&] { write(data, 3 * kPayload + 5, "abcdefgh"); });
        // Keeps one byte of the fourth block, so no block is to be freed, yet the walk must still
        // get to the end of the chain.
        attempt([&] { engine_->Truncate(trans(), data, 3 * kPayload + 1); });
        attempt([&] { engine_->DeleteBlob(trans(), data); });
    }
}

} // namespace qxseSimpleBlobEngine_test

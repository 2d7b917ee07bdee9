/*
 * Tests TZLBArchive on real files in a temporary folder, and on a file-system double that can fail
 * an operation or lose power. Archives are made by the component itself or by Crafted, which lays
 * out member data, registry and trailer by hand, so that a test can falsify one field while the
 * trailer CRC still matches. errorOf turns a thrown EZLBArchiveError into text, and the tests
 * compare that text exactly. A Python script that reads and writes the same format serves as a
 * second opinion.
 */
#include "card/cardfile/ZLIBArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include "engine/ll/memory/qxllTestAllocationProbe.h"
#include "engine/ll/text/qxllText.h"
#include "platform/files/qxpFaultFiles.h"

namespace ZLIBArchive_test {

namespace fs = std::filesystem;

std::u16string U(const std::string& text) {
    return qxUtf8ToUtf16(text);
}

// A file that cannot be opened reads as an empty string, so a test that is about a file's
// existence has to ask fs::exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the archive is asked to read it. An existing file is emptied first.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The sentence is repeated past the size and then cut, so the result depends on the size alone.
// Tests call it again with the same size for the expected text, and a shorter result is the
// beginning of a longer one: compressible(5000) starts compressible(9000).
std::string compressible(size_t size) {
    std::string text;
    while (text.size() < size)
        text += "Karta informacyjna: osoby, instytucje, publikacje. ";
    text.resize(size);
    return text;
}

// The standard fixes the output of mt19937, so one seed gives the same bytes on every run. Each
// byte is the low eight bits of a number. Deflate cannot shrink such data, which is how the tests
// get a member stored as it is.
std::string incompressible(size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(random());
    return data;
}

// The buffer is sized by deflateBound, so a single call with Z_FINISH completes the stream;
// total_out then gives its true length. The 15 window bits ask for the zlib wrapper of header and
// Adler-32, the form the members and the registry have.
std::string deflated(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The buffer limits the result to 1 MiB. The registry of three entries that is read with it takes
// 3 * 532 = 1596 bytes.
std::string inflated(const std::string& data) {
    std::string out(1 << 20, '\0');
    uLongf length = out.size();
    uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
               reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(length);
    return out;
}

// An archive put together by hand, with a correct trailer CRC unless told
// otherwise, for archives the component would never write.
struct Crafted {
    // Stored bytes of the members, back to back. add() takes the size before appending as the
    // member's start, so cutting or extending this between two calls also moves the members added
    // later.
    std::string data;
    std::vector<TZLBFileRec> entries;
    // Chooses the stored form of the registry, and also the trailer's flag and RegistrySize while
    // autoTrailer is on. A test that turns autoTrailer off has to set the flag in trailer itself.
    bool compressRegistry = true;
    std::string registryOverride; // used as the stored registry when not empty
    // Used as it stands when autoTrailer is off, except for the CRC, which bytes() replaces in
    // either case.
    TZLBArchiveRec trailer;
    bool autoTrailer = true;

    // Makes an entry that agrees with its stored bytes; tests damage entries or data afterwards.
    // Members stored in 100 and 50 bytes get the starts 0 and 100. With compress the zlib stream
    // is kept even if it is longer than the content, a choice the component does not make.
    void add(const std::string& name, const std::string& content, bool compress,
             const std::string& path = "") {
        TZLBFileRec rec;
        rec.name = name;
        rec.path = path;
        rec.osize = static_cast<int32_t>(content.size());
        rec.start = static_cast<int32_t>(data.size());
        rec.CRC = ZLBCrc32(0, content.data(), content.size());
        const std::string stored = compress ? deflated(content) : content;
        rec.csize = static_cast<int32_t>(stored.size());
        rec.Status = compress ? fsCompressed : fsStored;
        rec.CompressionLevel = compress ? fcDefault : fcNone;
        data += stored;
        entries.push_back(rec);
    }

    // Lays out data, registry and trailer in that order. FileCount comes from entries even when
    // registryOverride is used, so the two can be made to disagree. The trailer is filled in on a
    // copy, and the Crafted object stays as it was.
    std::string bytes() const {
        std::string raw(entries.size() * TZLBFileRec::kEncodedSize, '\0');
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].Encode(reinterpret_cast<uint8_t*>(&raw[i * TZLBFileRec::kEncodedSize]));
        std::string registry = !registryOverride.empty() ? registryOverride
                               : compressRegistry        ? deflated(raw)
                                                         : raw;
        std::string file = data + registry;
        TZLBArchiveRec t = trailer;
        if (autoTrailer) {
            t.FileCount = static_cast<int32_t>(entries.size());
            t.Version = 1;
            t.ArchiveSize = static_cast<int32_t>(data.size());
            t.CompressedRegistry = compressRegistry;
            t.RegistrySize = compressRegistry ? static_cast<int32_t>(registry.size()) : 0;
        }
        // Computed last, over the finished data and registry. Without a matching CRC every damaged
        // archive would be refused for the checksum, and the check a test is aimed at would not be
        // reached.
        t.CRC = ZLBCrc32(0, file.data(), file.size());
        uint8_t tail[TZLBArchiveRec::kEncodedSize];
        t.Encode(tail);
        return file + std::string(reinterpret_cast<char*>(tail), sizeof tail);
    }
};

// Only EZLBArchiveError is caught. Another exception, such as the runtime_error of FailingStream,
// escapes and fails the test, so the archive has to translate the errors of its streams. Success
// has a text of its own, which lets tables hold successes and failures alike.
template <class F>
std::string errorOf(F&& operation) {
    try {
        operation();
    } catch (const EZLBArchiveError& e) {
        return e.what();
    }
    return "(no error)";
}

class ZLBArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zlbtestXXXXXX";
        dir_ = mkdtemp(pattern);
        // Kept because several tests enter dir_ to use bare file names as member keys.
        cwd_ = fs::current_path();
    }
    void TearDown() override {
        // The folder is left before it is removed. Otherwise the process would stand in a deleted
        // directory, and current_path() in the next SetUp would throw.
        fs::current_path(cwd_);
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::u16string upath(const std::string& name) const { return U(path(name)); }

    // An archive "a.zlb" with the given files added one by one.
    void makeArchive(TZLBArchive& archive,
                     const std::vector<std::pair<std::string, std::string>>& files) {
        archive.CreateArchive(upath("a.zlb"));
        for (const auto& [name, content] : files) {
            // The source files stay in dir_ after adding, so a test can change one and hand it to
            // UpdateFile.
            writeFile(path(name), content);
            archive.AddFile(upath(name));
        }
    }

    // A new stream for each call, so the result holds this member's bytes alone. Errors pass
    // through to the caller, which fails a test that does not expect them.
    std::string extract(TZLBArchive& archive, int index) {
        TZLBMemoryStream stream;
        archive.ExtractStreamByIndex(stream, index);
        return stream.Data();
    }

    // Files of the folder other than the archive itself, for leftovers.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        // rfind from position 0 matches only at the start of the name. ZLB in capitals is the
        // prefix of the temporary files, so the archives, which end in .zlb, are not counted.
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("ZLB", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }

    std::string dir_;
    fs::path cwd_;
};

// ---- format ------------------------------------------------------------------

TEST_F(ZLBArchiveTest, EmptyFileIsAnArchiveWithoutMembers) {
    // A file of 0 bytes has no trailer and still opens, as an archive with no members. From 1 to
    // 35 bytes the file is refused as corrupted, which
    // HostileArchivesGiveCorruptionTextsNeverACrash checks.
    writeFile(path("empty.zlb"), "");
    TZLBArchive archive;
    EXPECT_TRUE(archive.OpenArchive(upath("empty.zlb")));
    EXPECT_EQ(archive.FileCount(), 0);
    // Adding to it gives a valid one-member archive.
    writeFile(path("x.dat"), "x");
    archive.AddFile(upath("x.dat"));
    // A second object has to take everything from the disk, so the check does not rest on what the
    // first one remembers.
    TZLBArchive again;
    again.OpenArchive(upath("empty.zlb"));
    ASSERT_EQ(again.FileCount(), 1);
    EXPECT_EQ(extract(again, 0), "x");
}

TEST_F(ZLBArchiveTest, ArchiveWithoutMembersIsTrailerAndEmptyRegistryStream) {
    // The trailer is 36 bytes and the rest is a zlib stream of nothing. At the default level that
    // is 2 header bytes, 2 for an empty block and 4 of Adler-32, so 36 + 8 = 44. At level 0 the
    // block is a stored one with a 5-byte header, so 36 + 11 = 47.
    for (auto [level, expectedSize] : {std::pair{fcDefault, 44}, {fcNone, 47}}) {
        TZLBArchive archive;
        archive.SetCompressionLevel(level);
        archive.CreateArchive(upath("a.zlb"));
        // A created archive writes no file until its first member, so one member is added and
        // deleted again to get an archive with no members onto the disk.
        TZLBMemoryStream one("1");
        archive.AddStream(u"one.dat", one);
        std::vector<std::u16string> names{u"one.dat"};
        archive.DeleteFiles(names);
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(archive.FileCount(), 0);
        const std::string bytes = readFile(path("a.zlb"));
        ASSERT_EQ(bytes.size(), size_t(expectedSize));
        const TZLBArchiveRec trailer = TZLBArchiveRec::Decode(
            reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 36);
        EXPECT_EQ(trailer.ArchiveSize, 0);
        EXPECT_EQ(trailer.FileCount, 0);
        EXPECT_EQ(trailer.Version, 1);
        EXPECT_EQ(trailer.RegistrySize, expectedSize - 36);
        EXPECT_TRUE(trailer.CompressedRegistry);
        EXPECT_EQ(trailer.CRC, ZLBCrc32(0, bytes.data(), bytes.size() - 36));
        // The reserved bytes begin after five 4-byte integers and the one-byte flag: 5 * 4 + 1 =
        // 21.
        EXPECT_EQ(bytes.substr(expectedSize - 36 + 21), std::string(15, '\0'));
        archive.CloseArchive();
        fs::remove(path("a.zlb"));
    }
}

TEST_F(ZLBArchiveTest, EntriesHoldSizesStatusLevelAndCodePageNames) {
    TZLBArchive archive;
    // The three contents take the writer's three ways: text that shrinks, noise that does not, and
    // nothing at all. The first name is 13 bytes long in UTF-8 and 10 in code page 1250, so its
    // length byte in the registry is 0x0a.
    makeArchive(archive, {{"źródło.dat", compressible(5000)},
                          {"random.dat", incompressible(3000)},
                          {"empty.dat", ""}});
    const std::string bytes = readFile(path("a.zlb"));
    const TZLBArchiveRec trailer =
        TZLBArchiveRec::Decode(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 36);
    ASSERT_EQ(trailer.FileCount, 3);
    const std::string registry =
        inflated(bytes.substr(trailer.ArchiveSize, bytes.size() - 36 - trailer.ArchiveSize));
    ASSERT_EQ(registry.size(), 3 * TZLBFileRec::kEncodedSize);
    const auto* raw = reinterpret_cast<const uint8_t*>(registry.data());

    // Name as 1250 bytes, no path: 256 zero bytes at 256..511.
    EXPECT_EQ(registry.substr(0, 11), std::string("\x0a\x9f"
                                                  "r\xf3"
                                                  "d\xb3o.dat"));
    EXPECT_EQ(registry.substr(256, 256), std::string(256, '\0'));
    const TZLBFileRec packed = TZLBFileRec::Decode(raw);
    EXPECT_EQ(packed.Name(), U("źródło.dat"));
    EXPECT_EQ(packed.Status, fsCompressed);
    EXPECT_EQ(packed.CompressionLevel, fcDefault);
    EXPECT_EQ(packed.osize, 5000);
    EXPECT_LT(packed.csize, 5000);
    EXPECT_EQ(packed.start, 0);
    EXPECT_EQ(packed.CRC, ZLBCrc32(0, compressible(5000).data(), 5000));

    // A zlib stream would be longer than the noise, and 8 bytes long for the empty file, so both
    // are kept as they are. The entry then says fcNone, although the archive's own level is the
    // default one.
    for (const auto* at : {raw + TZLBFileRec::kEncodedSize, raw + 2 * TZLBFileRec::kEncodedSize}) {
        const TZLBFileRec stored = TZLBFileRec::Decode(at);
        EXPECT_EQ(stored.Status, fsStored) << stored.name;
        EXPECT_EQ(stored.CompressionLevel, fcNone);
        EXPECT_EQ(stored.csize, stored.osize);
        EXPECT_EQ(at[530] | at[531], 0);
    }
    // Stored data follow each other without gaps: the second member starts where the first ends,
    // and the data area is the first csize plus 3000 plus 0 for the empty member.
    EXPECT_EQ(TZLBFileRec::Decode(raw + TZLBFileRec::kEncodedSize).start, packed.csize);
    EXPECT_EQ(TZLBFileRec::Decode(raw + 2 * TZLBFileRec::kEncodedSize).osize, 0);
    EXPECT_EQ(trailer.ArchiveSize, packed.csize + 3000);
}

TEST_F(ZLBArchiveTest, ChangingAnyByteBeforeTheTrailerMakesOpenFail) {
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", compressible(300)}, {"b.dat", "bb"}});
    archive.CloseArchive();
    const std::string good = readFile(path("a.zlb"));
    // The condition adds 36 to i instead of subtracting it from the unsigned size, which would
    // wrap for a file shorter than a trailer. Flipping the bit 0x20 changes a single bit, and
    // CRC-32 detects every single-bit change.
    for (size_t i = 0; i + 36 < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x20);
        writeFile(path("a.zlb"), bad);
        EXPECT_EQ(errorOf([&] { archive.OpenArchive(upath("a.zlb")); }),
                  "The archive file appears to be corrupted")
            << i;
        // A failed opening leaves the object closed and nameless, so the same object can be used
        // for the next round.
        EXPECT_EQ(archive.ArchiveName(), u"");
    }
}

// ---- hostile archives -----------------------------------------------------

TEST_F(ZLBArchiveTest, HostileArchivesGiveCorruptionTextsNeverACrash) {
    const std::string corrupted = "The archive file appears to be corrupted";
    const std::string noList = "Unable to read archive file list";
    // The first member is deflated and the second stored. The cases rely on this order: entries[0]
    // is the one whose stream they damage, and entries[1] the one whose csize must equal its
    // osize.
    Crafted good;
    good.add("a.dat", compressible(2000), true);
    good.add("b.dat", "stored", false);
    struct Case {
        const char* what;
        std::function<void(Crafted&)> change;
        std::string expected;
    };
    // The two texts tell the stages apart. The first is for trailer values that are impossible by
    // themselves, such as a negative count or a data area beyond the file. The second is for a
    // registry that cannot be read in full, or whose entries contradict the file.
    const std::vector<Case> cases = {
        {"negative FileCount",
         [](Crafted& c) {
             c.autoTrailer = false;
             c.trailer.FileCount = -1;
             c.trailer.CompressedRegistry = true;
         },
         corrupted},
        {"huge FileCount",
         [&](Crafted& c) {
             c.autoTrailer = false;
             // The braces follow the order of declaration: CRC, FileCount, Version, RegistrySize,
             // ArchiveSize, CompressedRegistry. The leading 0 is only a placeholder, as bytes()
             // computes the CRC.
             c.trailer = {0, 0x7FFFFFFF, 1, 0, int32_t(c.data.size()), true};
         },
         corrupted},
        {"FileCount beyond the registry",
         [&](Crafted& c) {
             c.autoTrailer = false;
             // The largest count allowed passes the check of the trailer, so the refusal has to
             // come from the registry running out of entries. That is why the other text is
             // expected here.
             c.trailer = {0, kZLBMaxFileCount, 1, 0, int32_t(c.data.size()), true};
         },
         noList},
        {"raw FileCount beyond the registry",
         [&](Crafted& c) {
             c.compressRegistry = false;
             c.autoTrailer = false;
             // Three raw entries need 1596 bytes, while two entries and the trailer together are
             // 1064 + 36 = 1100.
             c.trailer = {0, 3, 1, 0, int32_t(c.data.size()), false};
         },
         noList},
        {"negative ArchiveSize",
         [&](Crafted& c) {
             c.autoTrailer = false;
             c.trailer = {0, 2, 1, 0, -5, true};
         },
         corrupted},
        {"ArchiveSize beyond the file",
         [&](Crafted& c) {
             c.autoTrailer = false;
             c.trailer = {0, 2, 1, 0, 1 << 30, true};
         },
         corrupted},
        {"registry not zlib", [](Crafted& c) { c.registryOverride = std::string(100, 'x'); },
         noList},
        {"negative start", [](Crafted& c) { c.entries[1].start = -1; }, noList},
        {"negative csize", [](Crafted& c) { c.entries[0].csize = -4; }, noList},
        {"negative osize", [](Crafted& c) { c.entries[0].osize = -4; }, noList},
        {"start + csize beyond the data", [](Crafted& c) { c.entries[1].start = 0x7FFFFFF0; },
         noList},
        {"csize beyond the data", [](Crafted& c) { c.entries[0].csize = 0x7FFFFFFF; }, noList},
        {"stored with csize other than osize", [](Crafted& c) { c.entries[1].osize = 100; },
         noList},
        {"unknown status", [](Crafted& c) { c.entries[1].Status = static_cast<TFileStatus>(7); },
         noList},
        {"raw registry reaching into the trailer",
         [](Crafted& c) {
             // The last entry's final 36 bytes would be the trailer's.
             c.compressRegistry = false;
             // Two entries take 1064 bytes and are cut to 1028. With the 36 bytes of the trailer
             // the file again has 1064 bytes after the data, so a reader that did not stop at the
             // trailer would find enough for both entries.
             std::string raw(c.entries.size() * TZLBFileRec::kEncodedSize, '\0');
             for (size_t i = 0; i < c.entries.size(); ++i)
                 c.entries[i].Encode(
                     reinterpret_cast<uint8_t*>(&raw[i * TZLBFileRec::kEncodedSize]));
             c.registryOverride = raw.substr(0, raw.size() - TZLBArchiveRec::kEncodedSize);
         },
         noList},
        {"two members share one data area", [](Crafted& c) { c.entries[1] = c.entries[0]; },
         noList},
        {"a member starts inside another",
         [](Crafted& c) {
             // The second member begins on the last stored byte of the first and shares just that
             // byte. Its csize and osize are set alike, because a stored member with different
             // sizes would be refused for that and hide the overlap.
             c.entries[1].start = c.entries[0].start + c.entries[0].csize - 1;
             c.entries[1].csize = c.entries[1].osize = 2;
         },
         noList},
    };
    // One object opens all the cases in turn, so a refused archive must leave nothing behind that
    // disturbs the next opening.
    TZLBArchive archive;
    for (const auto& c : cases) {
        // Each case works on a copy, which keeps the changes of one from reaching another.
        Crafted crafted = good;
        c.change(crafted);
        writeFile(path("h.zlb"), crafted.bytes());
        EXPECT_EQ(errorOf([&] { archive.OpenArchive(upath("h.zlb")); }), c.expected) << c.what;
        EXPECT_EQ(archive.ArchiveName(), u"") << c.what;
    }
    for (size_t size = 1; size < 36; ++size) {
        writeFile(path("h.zlb"), std::string(size, '\0'));
        EXPECT_EQ(errorOf([&] { archive.OpenArchive(upath("h.zlb")); }), corrupted) << size;
    }
}

TEST_F(ZLBArchiveTest, EmptyMembersMaySitAnywhere) {
    // The writer puts consecutive empty members at one start; an empty
    // member holds no bytes, so it shares none even inside another's area.
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", ""}, {"b.dat", ""}, {"c.dat", compressible(3000)}});
    ASSERT_EQ(archive.FileCount(), 3);
    EXPECT_EQ(archive.GetFileItem(0).start, archive.GetFileItem(1).start);
    Crafted crafted;
    crafted.add("a.dat", compressible(3000), true);
    crafted.add("b.dat", "", false);
    // Byte 10 lies within the first member's stream. For a member that has bytes this would be an
    // overlap and the archive would be refused.
    crafted.entries[1].start = 10;
    writeFile(path("e.zlb"), crafted.bytes());
    ASSERT_TRUE(archive.OpenArchive(upath("e.zlb")));
    EXPECT_EQ(extract(archive, 0), compressible(3000));
}

// Empty members named "e", all at the start of an empty data area.
Crafted emptyMembers(int count) {
    // add() builds one consistent entry and resize copies it. The members have no data, so the
    // size of the file depends on the registry alone.
    Crafted crafted;
    crafted.add("e", "", false);
    crafted.entries.resize(size_t(count), crafted.entries[0]);
    return crafted;
}

TEST_F(ZLBArchiveTest, RegistryIsBoundedAndGrowsOnlyWithTheEntriesRead) {
    TZLBArchive archive;
    // An archive with exactly kZLBMaxFileCount members opens. One member more, further down, is
    // refused with the text that the trailer checks give.
    writeFile(path("full.zlb"), emptyMembers(kZLBMaxFileCount).bytes());
    ASSERT_TRUE(archive.OpenArchive(upath("full.zlb")));
    EXPECT_EQ(archive.FileCount(), kZLBMaxFileCount);
    // The writer goes no further.
    const std::string before = readFile(path("full.zlb"));
    TZLBMemoryStream one("1");
    EXPECT_EQ(errorOf([&] { archive.AddStream(u"one.dat", one); }),
              "The archive cannot hold more files (one.dat)");
    writeFile(path("two.dat"), "2");
    std::vector<std::u16string> logged;
    archive.OnErrorLogged = [&](const std::u16string& text) { logged.push_back(text); };
    std::vector<std::u16string> files{upath("two.dat")};
    // AddStream throws at the limit, while AddFiles passes the same text to OnErrorLogged and
    // returns, so a caller of AddFiles learns of a refused file only through that event.
    archive.AddFiles(files);
    EXPECT_EQ(logged, std::vector<std::u16string>{
                          U("The archive cannot hold more files (" + path("two.dat") + ")")});
    EXPECT_EQ(archive.FileCount(), kZLBMaxFileCount);
    EXPECT_EQ(readFile(path("full.zlb")).substr(0, before.size() - 36),
              before.substr(0, before.size() - 36));
    archive.CloseArchive();

    writeFile(path("over.zlb"), emptyMembers(kZLBMaxFileCount + 1).bytes());
    EXPECT_EQ(errorOf([&] { archive.OpenArchive(upath("over.zlb")); }),
              "The archive file appears to be corrupted");

    // A trailer that claims the most entries over a registry of one: what is
    // allocated follows the one entry there, not the claim.
    QX_NEEDS_ALLOCATION_PROBE();
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed);
        Crafted lying = emptyMembers(1);
        lying.compressRegistry = compressed;
        lying.autoTrailer = false;
        // The count is the highest one the trailer check lets through, and the data area is empty,
        // so reading goes on to the registry and finds one entry there.
        lying.trailer = {0, kZLBMaxFileCount, 1, 0, 0, compressed};
        writeFile(path("lying.zlb"), lying.bytes());
        TZLBArchive fresh;
        TAllocationProbe probe(size_t(1) << 20);
        EXPECT_EQ(errorOf([&] { fresh.OpenArchive(upath("lying.zlb")); }),
                  "Unable to read archive file list");
        // 64 KiB would hold 123 encoded entries of 532 bytes. Memory taken in advance for the
        // claimed count would show up in the probe's total.
        EXPECT_LT(probe.Total(), size_t(64) << 10);
    }
}

TEST_F(ZLBArchiveTest, DamagedMemberDataIsReportedPerOperation) {
    // A zlib stream that ends early, an osize beyond what the stream holds,
    // and a stored member whose bytes no longer match their CRC.
    Crafted crafted;
    const std::string text = compressible(20000);
    crafted.add("cut.dat", text, true);
    // The first stream is cut before the next member is added, so the later starts are counted
    // from the shortened data and the archive is consistent apart from the damage meant.
    crafted.data.resize(crafted.data.size() / 2);
    crafted.entries[0].csize = static_cast<int32_t>(crafted.data.size());
    crafted.add("long.dat", text, true);
    crafted.entries[1].osize = 1 << 30;
    crafted.add("stored.dat", "stored bytes", false);
    // The entry keeps the CRC of the lower-case text while the data now begin with S. bytes()
    // computes the trailer CRC afterwards, so the archive opens and only the member's own check
    // can notice.
    crafted.data[crafted.entries[2].start] = 'S';
    writeFile(path("d.zlb"), crafted.bytes());

    TZLBArchive archive;
    archive.SetCheckCRC(true);
    archive.SetMaxStreamSize(INT32_MAX); // reaching the data that is not there
    ASSERT_TRUE(archive.OpenArchive(upath("d.zlb")));
    TZLBMemoryStream sink;
    EXPECT_EQ(errorOf([&] { archive.ExtractStreamByIndex(sink, 0); }), "File (0) is corrupt");
    TZLBMemoryStream longSink;
    EXPECT_EQ(errorOf([&] { archive.ExtractStreamByIndex(longSink, 1); }), "File (1) is corrupt");
    // The output grew only as data arrived, by whole pieces.
    EXPECT_EQ(longSink.Data().size(), 16384u);
    EXPECT_TRUE(text.compare(0, 16384, longSink.Data()) == 0);
    EXPECT_EQ(errorOf([&] { archive.ExtractStreamByIndex(sink, 2); }), "File (2) failed CRC check");
    EXPECT_EQ(errorOf([&] { archive.ExtractFileByIndex(U(dir_), 2); }),
              "File (2) failed CRC check");
    EXPECT_EQ(errorOf([&] { archive.ExtractAll(upath("out")); }), "File (0) is corrupt");

    // Without the stored and long members ExtractAll reaches the CRC check.
    std::vector<std::u16string> names{u"cut.dat", u"long.dat"};
    archive.DeleteFiles(names);
    // stored.dat is the only member left and now has index 0. ExtractAll calls its wrong CRC
    // corrupt, where ExtractFileByIndex above spoke of a failed CRC check, so callers cannot tell
    // the two apart by the text of ExtractAll.
    EXPECT_EQ(errorOf([&] { archive.ExtractAll(upath("out")); }), "File (0) is corrupt");
    // With the check off the same member comes out, changed first letter included: nothing else
    // about a stored member gives such damage away.
    archive.SetCheckCRC(false);
    archive.ExtractAll(upath("out"));
    EXPECT_EQ(readFile(path("out/stored.dat")), "Stored bytes");
}

// Declared here because the definition stands further down, beside the test that exchanges
// archives with the script. The result is 0 when the script succeeds.
int runScript(const std::string& arguments);

// The format's own sizes hold: a member inflates to exactly its stated
// size and its stream ends within its stored bytes; the registry stream ends
// with its last entry, just before the trailer; and no key names two members.
// Each refused as the reader of testdata/zlb_archive.py refuses it.
TEST_F(ZLBArchiveTest, StreamsEndWhereTheirSizesSayAndKeysAreUnique) {
    const std::string text = compressible(20000);
    struct Case {
        const char* what;
        std::function<void(Crafted&)> change;
        std::string open;    // the opening's error, "" when it opens
        std::string extract; // the first member's extraction's, when it opens
    };
    const std::string noList = "Unable to read archive file list";
    const std::string corrupt = "File (0) is corrupt";
    // The first three cases open and fail when the member is extracted, the next two fail at the
    // opening, and the last one is valid: the name occurs twice, but the path is part of the key,
    // so the keys differ.
    const std::vector<Case> cases = {
        {"member inflates 100,000 bytes past its osize",
         [&](Crafted& c) {
             c.data.clear();
             c.entries.clear();
             c.add("osoby.dat", text + std::string(100000, 'x'), true);
             // Size and CRC describe just the first 20000 bytes. A reader that stopped at osize
             // would find both correct; the surplus shows only if it also asks whether the stream
             // has ended.
             c.entries[0].osize = int32_t(text.size());
             c.entries[0].CRC = ZLBCrc32(0, text.data(), text.size());
         },
         "", corrupt},
        {"member stream followed by more bytes in its csize",
         [&](Crafted& c) {
             c.data += "tail";
             // csize covers the added bytes, so the entry and the data area agree. What is wrong
             // is that the zlib stream ends 4 bytes before its member does.
             c.entries[0].csize += 4;
         },
         "", corrupt},
        {"member stream without its end",
         [&](Crafted& c) {
             // The adler-32 and the final block's end cut off.
             c.data.resize(c.data.size() - 4);
             c.entries[0].csize -= 4;
         },
         "", corrupt},
        {"registry inflates past its entries",
         [&](Crafted& c) {
             // The buffer has room for two entries and the second stays zero. FileCount is 1, so
             // 532 bytes are expected and 1064 come out.
             std::string raw(TZLBFileRec::kEncodedSize * 2, '\0');
             c.entries[0].Encode(reinterpret_cast<uint8_t*>(raw.data()));
             c.entries.resize(1);
             c.registryOverride = deflated(raw);
         },
         noList, ""},
        {"registry stream followed by bytes before the trailer",
         [&](Crafted& c) {
             std::string raw(TZLBFileRec::kEncodedSize, '\0');
             c.entries[0].Encode(reinterpret_cast<uint8_t*>(raw.data()));
             // bytes() takes RegistrySize from the whole override, junk included, so the trailer's
             // figures agree with the file. The extra bytes can be found only by seeing where the
             // stream ends.
             c.registryOverride = deflated(raw) + "junk";
         },
         noList, ""},
        {"the same name in two folders",
         [&](Crafted& c) { c.add("osoby.dat", "inna", false, "\\x\\"); }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Crafted crafted;
        crafted.add("osoby.dat", text, true);
        c.change(crafted);
        writeFile(path("s.zlb"), crafted.bytes());
        TZLBArchive archive;
        archive.SetCheckCRC(true);
        EXPECT_EQ(errorOf([&] { archive.OpenArchive(upath("s.zlb")); }),
                  c.open.empty() ? "(no error)" : c.open);
        // The script has to succeed for just those archives that both open and extract without an
        // error. A member with a bad stream must therefore make its list command fail too.
        EXPECT_EQ(runScript("list " + path("s.zlb")) == 0, c.open.empty() && c.extract.empty());
        if (!c.open.empty())
            continue;
        TZLBMemoryStream sink;
        EXPECT_EQ(errorOf([&] { archive.ExtractStreamByIndex(sink, 0); }),
                  c.extract.empty() ? "(no error)" : c.extract);
        // Emptied so that the existence check below cannot be met by an older file, and made anew
        // because extraction by index does not create the folder when paths are off.
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        EXPECT_EQ(errorOf([&] { archive.ExtractFileByIndex(upath("out"), 0); }),
                  c.extract.empty() ? "(no error)" : c.extract);
        EXPECT_EQ(fs::exists(path("out/osoby.dat")), c.extract.empty());
    }
}

// Nothing of a member whose extraction fails stays behind, and a file it
// was to replace keeps its contents.
TEST_F(ZLBArchiveTest, FailedExtractionsLeaveNoFileBehind) {
    Crafted crafted;
    crafted.add("cut.dat", compressible(20000), true);
    crafted.data.resize(crafted.data.size() / 2);
    // csize follows the cut, so the archive still opens and the failure comes in the middle of
    // extracting, when part of the output has already been produced.
    crafted.entries[0].csize = static_cast<int32_t>(crafted.data.size());
    crafted.add("stored.dat", "stored bytes", false);
    crafted.data[crafted.entries[1].start] = 'S';
    writeFile(path("d.zlb"), crafted.bytes());
    TZLBArchive archive;
    archive.SetCheckCRC(true);
    ASSERT_TRUE(archive.OpenArchive(upath("d.zlb")));
    struct Case {
        const char* what;
        std::function<void()> extract;
        std::string target, expected;
    };
    const std::vector<Case> cases = {
        {"all", [&] { archive.ExtractAll(upath("out")); }, "cut.dat", "File (0) is corrupt"},
        {"by index", [&] { archive.ExtractFileByIndex(upath("out"), 0); }, "cut.dat",
         "File (0) is corrupt"},
        {"by name", [&] { archive.ExtractFileByName(upath("out"), u"stored.dat"); }, "stored.dat",
         "File (1) failed CRC check"},
    };
    fs::create_directory(path("out"));
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over a file" : ""));
            if (existing)
                writeFile(path("out/" + c.target), "old");
            EXPECT_EQ(errorOf(c.extract), c.expected);
            std::vector<std::string> left;
            // Every entry of the folder is listed and not just the target, so a temporary file
            // left behind under another name would fail the comparison as well.
            for (const auto& e : fs::directory_iterator(path("out")))
                left.push_back(e.path().filename().string());
            EXPECT_EQ(left,
                      existing ? std::vector<std::string>{c.target} : std::vector<std::string>{});
            if (existing) {
                EXPECT_EQ(readFile(path("out/" + c.target)), "old");
            }
            // Clears the target for the next round. In the rounds without an old file there is
            // nothing to remove, and fs::remove then returns false without throwing.
            fs::remove(path("out/" + c.target));
        }
    }
}

TEST_F(ZLBArchiveTest, ExtractionsRefuseWhatDoesNotFit) {
    // Into a stream: a member above the limit is refused before anything is
    // written to the target.
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", compressible(5000)}});
    // The limit is inclusive: a member of 5000 bytes is refused at 4999 and extracted at 5000.
    archive.SetMaxStreamSize(4999);
    TZLBMemoryStream stream;
    EXPECT_EQ(errorOf([&] { archive.ExtractStreamByIndex(stream, 0); }),
              "File (0) is too large to extract into a stream");
    EXPECT_EQ(errorOf([&] { archive.ExtractStreamByName(stream, u"a.dat"); }),
              "File (0) is too large to extract into a stream");
    EXPECT_EQ(stream.Size(), 0);
    archive.SetMaxStreamSize(5000);
    EXPECT_EQ(extract(archive, 0), compressible(5000));
    archive.CloseArchive();

    // Into a folder: members whose sizes together pass the free space, each
    // of them fitting on its own, are refused before any folder or file is
    // made.
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir_.c_str(), &vfs), 0);
    const int64_t free = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    // The two extra members make the sum exceed the free space by more than INT32_MAX bytes, so
    // small changes on the disk do not matter. With 10,000,000,000 bytes free the division gives
    // 4, and 6 members claim about 12.9 billion.
    const int64_t count = free / INT32_MAX + 2;
    // On a disk so large that the claim would need more members than a registry may hold, the test
    // stops here, since such an archive would be refused for its count.
    ASSERT_LE(count, kZLBMaxFileCount);
    Crafted huge = emptyMembers(static_cast<int>(count));
    for (auto& rec : huge.entries) {
        rec.osize = INT32_MAX;
        // A stored member must have equal csize and osize, and these have no data at all. Marked
        // as compressed, they can claim any size and still open.
        rec.Status = fsCompressed;
    }
    writeFile(path("huge.zlb"), huge.bytes());
    ASSERT_TRUE(archive.OpenArchive(upath("huge.zlb")));
    EXPECT_EQ(errorOf([&] { archive.ExtractAll(upath("out/sub")); }),
              "Not enough free space to extract into (" + path("out/sub") + ")");
    EXPECT_FALSE(fs::exists(path("out")));
}

// ---- operations ---------------------------------------------------------------

TEST_F(ZLBArchiveTest, MembersRoundTripAndKeysIgnorePolishCase) {
    TZLBArchive archive;
    const std::string big = compressible(100000), noise = incompressible(7000);
    makeArchive(archive, {{"Łódź.dat", big}, {"noise.bin", noise}, {"zero.dat", ""}});
    // A second object reads the archive from the disk while the first still has it open.
    TZLBArchive reader;
    ASSERT_TRUE(reader.OpenArchive(upath("a.zlb")));
    ASSERT_EQ(reader.FileCount(), 3);
    EXPECT_EQ(extract(reader, 0), big);
    EXPECT_EQ(extract(reader, 1), noise);
    EXPECT_EQ(extract(reader, 2), "");
    // The names differ in Ł, Ó and Ź, so comparing without case by ASCII rules alone would not
    // find the member.
    EXPECT_EQ(reader.FileInArchive(U("ŁÓDŹ.DAT")), 0);
    EXPECT_EQ(reader.FileInArchive(U("NOISE.bin")), 1);
    EXPECT_EQ(reader.FileInArchive(u"missing.dat"), -1);
    TZLBMemoryStream byName;
    reader.ExtractStreamByName(byName, U("łÓdź.DAT"));
    EXPECT_EQ(byName.Data(), big);
    EXPECT_EQ(errorOf([&] { reader.ExtractStreamByName(byName, u"x"); }),
              "File not found in archive");
    EXPECT_EQ(errorOf([&] { reader.GetFileItem(3); }), "Index out of bounds");
    EXPECT_EQ(errorOf([&] { reader.ExtractStreamByIndex(byName, -1); }), "Index out of bounds");
}

TEST_F(ZLBArchiveTest, EveryOperationNeedsAnOpenArchive) {
    TZLBArchive archive;
    EXPECT_FALSE(archive.OpenArchive(u""));
    EXPECT_EQ(archive.ArchiveName(), u"");
    TZLBMemoryStream stream;
    std::vector<std::u16string> list;
    // The arguments are of no use either, as no file "a" is there and the lists are empty. Each
    // operation still has to complain of the closed archive, so that check comes before any look
    // at the arguments.
    const std::vector<std::function<void()>> operations = {
        [&] { archive.FileCount(); },
        [&] { archive.FileInArchive(u"a"); },
        [&] { archive.ExtractAll(U(dir_)); },
        [&] { archive.ExtractFileByIndex(U(dir_), 0); },
        [&] { archive.ExtractFileByName(U(dir_), u"a"); },
        [&] { archive.ExtractStreamByIndex(stream, 0); },
        [&] { archive.ExtractStreamByName(stream, u"a"); },
        [&] { archive.AddFile(u"a"); },
        [&] { archive.AddFiles(list); },
        [&] { archive.AddStream(u"a", stream); },
        [&] { archive.UpdateFile(u"a", 0); },
        [&] { archive.UpdateFiles(list); },
        [&] { archive.UpdateStream(u"a", stream); },
        [&] { archive.DeleteFiles(list); },
        [&] { archive.RenameFileByName(u"a", u"b"); },
    };
    for (size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(errorOf(operations[i]), "No archive is currently open") << i;
    // GetFileItem is the exception: it reports the index, and with no archive open even index 0 is
    // out of bounds.
    EXPECT_EQ(errorOf([&] { archive.GetFileItem(0); }), "Index out of bounds");
    EXPECT_EQ(errorOf([&] { archive.OpenArchive(upath("none.zlb")); }), "Archive file not found");
    EXPECT_EQ(errorOf([&] { archive.OpenArchive(U(dir_)); }), "Unable to open file (" + dir_ + ")");
}

TEST_F(ZLBArchiveTest, CreateArchiveOnAnExistingFileStaysClosed) {
    writeFile(path("a.zlb"), "keep");
    TZLBArchive archive;
    EXPECT_EQ(errorOf([&] { archive.CreateArchive(upath("a.zlb")); }), "File already exists");
    EXPECT_EQ(archive.ArchiveName(), u"");
    // The existing file is left alone although its four bytes are no archive: creating refuses
    // whatever stands at the path.
    EXPECT_EQ(readFile(path("a.zlb")), "keep");
    // A new archive writes nothing until its first member.
    int opened = 0;
    archive.OnArchiveOpened = [&](TZLBArchive&) { ++opened; };
    archive.CreateArchive(upath("b.zlb"));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(fs::exists(path("b.zlb")));
}

TEST_F(ZLBArchiveTest, AddingTheSameNameTwice) {
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", "1"}});
    // Within the folder the bare name is at once a path to the file on disk and the key of the
    // member.
    fs::current_path(dir_);
    EXPECT_EQ(errorOf([&] { archive.AddFile(u"a.dat"); }), "File already exists");
    TZLBMemoryStream stream("2");
    EXPECT_EQ(errorOf([&] { archive.AddStream(u"A.DAT", stream); }), "File already exists");
    std::vector<std::u16string> logged;
    archive.OnErrorLogged = [&](const std::u16string& text) { logged.push_back(text); };
    std::vector<std::u16string> files{u"a.dat", upath("missing.dat")};
    archive.AddFiles(files);
    EXPECT_TRUE(files.empty());
    // The count went from 1 to 2. AddFiles logs the repeated name and adds the file all the same,
    // unlike AddFile and AddStream, which throw; the file that cannot be opened is logged and adds
    // nothing.
    EXPECT_EQ(archive.FileCount(), 2);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], u"a.dat already exists in the archive");
    EXPECT_EQ(logged[1], U("Unable to open file (" + path("missing.dat") + ")"));
}

TEST_F(ZLBArchiveTest, NamesOutsideTheCodePageAreRefused) {
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", "1"}});
    const std::string before = readFile(path("a.zlb"));
    TZLBMemoryStream stream("2");
    EXPECT_EQ(errorOf([&] { archive.AddStream(U("日本.dat"), stream); }),
              "The file name cannot be stored in the archive (日本.dat)");
    EXPECT_EQ(errorOf([&] { archive.RenameFileByName(u"a.dat", U("€uro—ok/日.dat")); }),
              "The file name cannot be stored in the archive (€uro—ok/日.dat)");
    // The name is refused before the archive is touched, so its bytes are the same as before.
    EXPECT_EQ(readFile(path("a.zlb")), before);
    writeFile(path("ǅ.dat"), "3");
    std::vector<std::u16string> logged;
    archive.OnErrorLogged = [&](const std::u16string& text) { logged.push_back(text); };
    std::vector<std::u16string> files{upath("ǅ.dat")};
    archive.AddFiles(files);
    // AddFiles leaves the file out and logs one text instead of throwing.
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(archive.FileCount(), 1);
    EXPECT_EQ(archive.GetFileItem(0).name, "a.dat");
    // "€" and "—" are in 1250: only the character it lacks is refused.
    archive.RenameFileByName(u"a.dat", U("€uro—ok.dat"));
    // In code page 1250 the euro sign is byte 0x80 and the long dash 0x97. The entry holds those
    // bytes, not UTF-8.
    EXPECT_EQ(archive.GetFileItem(0).name, "\x80uro\x97ok.dat");
}

TEST_F(ZLBArchiveTest, ProgressFiguresAndClearReports) {
    TZLBArchive archive;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 11; ++i)
        files.emplace_back("t" + std::to_string(i) + ".dat", compressible(100 + i));
    makeArchive(archive, files);
    TZLBMemoryStream stream(incompressible(10000));
    archive.AddStream(u"ten.dat", stream);

    std::vector<std::pair<std::string, int>> reports;
    archive.OnProgress = [&](const std::u16string& text, int percent) {
        reports.emplace_back(qxUtf16ToUtf8(text), percent);
    };
    // Closed and opened again so that the registry is read from the file with the event in place.
    // The first of the expected reports is the closing's own.
    archive.CloseArchive();
    archive.OpenArchive(upath("a.zlb"));
    // 12 entries are 6384 registry bytes: pieces of 4096 and 2288.
    const std::vector<std::pair<std::string, int>> opening = {{"", 0},
                                                              {"", 0},
                                                              {"Extracting archive registry", 64},
                                                              {"Extracting archive registry", 100},
                                                              {path("a.zlb"), 0}};
    // The first piece makes 4096 of 6384 bytes, which is 64.2 percent. The final report, the
    // archive's name with 0, marks the return to rest and follows the other operations too.
    EXPECT_EQ(reports, opening);

    reports.clear();
    TZLBMemoryStream out;
    archive.ExtractStreamByIndex(out, 11);
    const std::vector<std::pair<std::string, int>> extracting = {{"Extracting ten.dat", 41},
                                                                 {"Extracting ten.dat", 82},
                                                                 {"Extracting ten.dat", 100},
                                                                 {path("a.zlb"), 0}};
    // The member is noise, stored as its 10000 bytes and read in pieces of 4096. The percentage is
    // rounded and not cut: 40.96 becomes 41 and 81.92 becomes 82.
    EXPECT_EQ(reports, extracting);

    // Adding reports the compressor's input position after each full
    // 64 KiB output buffer.
    reports.clear();
    TZLBMemoryStream noise(incompressible(200000, 7));
    archive.AddStream(u"noise.dat", noise);
    std::vector<int> adding;
    for (const auto& [text, percent] : reports)
        if (text == "Updating noise.dat")
            adding.push_back(percent);
    // Noise does not shrink, so 200000 bytes fill a buffer of 65536 three times, with a small rest
    // that gives no report.
    ASSERT_EQ(adding.size(), 3u);
    EXPECT_TRUE(std::is_sorted(adding.begin(), adding.end()));
    // The first full buffer stands for about a third of the input. The bound is lower because the
    // compressor's input position need not match its output exactly.
    EXPECT_GT(adding.front(), 25);
    EXPECT_LE(adding.back(), 100);
    EXPECT_EQ(reports.back(), (std::pair<std::string, int>{path("a.zlb"), 0}));

    reports.clear();
    archive.CloseArchive();
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, int>>{{"", 0}}));
}

TEST_F(ZLBArchiveTest, ExtractAllReplacesOnlyWhenAllowed) {
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", "new a"}, {"b.dat", "new b"}});
    fs::create_directory(path("out"));
    writeFile(path("out/a.dat"), "old a");
    std::vector<std::u16string> extracted;
    archive.OnFileExtracted = [&](const std::u16string& name) { extracted.push_back(name); };
    // No OnReplaceFile is set, so the old a.dat is replaced without a question. The slash at the
    // end of the folder must not be doubled in the reported names.
    archive.ExtractAll(upath("out/"));
    EXPECT_EQ(readFile(path("out/a.dat")), "new a");
    EXPECT_EQ(extracted, (std::vector<std::u16string>{upath("out/a.dat"), upath("out/b.dat")}));

    writeFile(path("out/a.dat"), "old a");
    fs::remove(path("out/b.dat"));
    std::vector<std::u16string> asked;
    // The handler does not touch its bool, and the old file stays: the answer begins as no, and a
    // handler has to set it to allow the replacement.
    archive.OnReplaceFile = [&](const std::u16string& name, bool&) { asked.push_back(name); };
    extracted.clear();
    archive.ExtractAll(upath("out"));
    EXPECT_EQ(asked, std::vector<std::u16string>{upath("out/a.dat")});
    EXPECT_EQ(readFile(path("out/a.dat")), "old a");
    // Only files really written are reported, so the kept a.dat is not among them.
    EXPECT_EQ(extracted, std::vector<std::u16string>{upath("out/b.dat")});
}

TEST_F(ZLBArchiveTest, SingleExtractionsPrepareTheirFoldersDifferently) {
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", "aaa"}});
    // By index without paths the folder is used as given.
    EXPECT_EQ(errorOf([&] { archive.ExtractFileByIndex(upath("none/deeper"), 0); }),
              "Unable to open file (" + path("none/deeper/a.dat") + ")");
    // By name the folders are created. The file takes the member's spelling, a.dat, and not the
    // one it was asked for by.
    archive.ExtractFileByName(upath("none/deeper"), u"A.dat");
    EXPECT_EQ(readFile(path("none/deeper/a.dat")), "aaa");
    archive.SetExtractWithPath(true);
    // With paths on, extraction by index creates the folders as well.
    archive.ExtractFileByIndex(upath("made/here"), 0);
    EXPECT_EQ(readFile(path("made/here/a.dat")), "aaa");
}

TEST_F(ZLBArchiveTest, SavedPathsAreExtractedBelowTheTarget) {
    TZLBArchive archive;
    archive.SetSavePaths(true);
    archive.SetExtractWithPath(true);
    fs::create_directories(path("src/dane"));
    writeFile(path("src/dane/osoby.dat"), "osoby");
    archive.CreateArchive(upath("a.zlb"));
    archive.AddFile(upath("src/dane/osoby.dat"));
    // The whole folder is saved, with backslashes for slashes: /tmp/x/src/dane/ is stored as
    // \tmp\x\src\dane\.
    std::string stored = dir_ + "/src/dane/";
    std::replace(stored.begin(), stored.end(), '/', '\\');
    EXPECT_EQ(archive.GetFileItem(0).path, stored);
    // The key is given with slashes while the entry holds backslashes, so the lookup has to treat
    // the two as equal.
    EXPECT_EQ(archive.FileInArchive(upath("src/dane/osoby.dat")), 0);
    archive.ExtractAll(upath("out"));
    // dir_ begins with a slash, so joining it to the target names a folder below the target: the
    // saved absolute path is rebuilt inside it.
    EXPECT_EQ(readFile(path("out") + dir_ + "/src/dane/osoby.dat"), "osoby");

    // Renamed to a bare name: the path "\" is the target itself.
    archive.RenameFileByName(U(stored) + u"OSOBY.DAT", u"nowe.dat");
    EXPECT_EQ(archive.GetFileItem(0).path, "\\");
    EXPECT_EQ(archive.FileInArchive(u"nowe.dat"), -1);
    // A key is the path followed by the name. The path is now a single backslash, so the bare name
    // no longer finds the member.
    EXPECT_EQ(archive.FileInArchive(u"\\nowe.dat"), 0);
    archive.ExtractAll(upath("out2"));
    EXPECT_EQ(readFile(path("out2/nowe.dat")), "osoby");
    // Nothing happens for a key that is no member.
    archive.RenameFileByName(u"nowe.dat", u"x.dat");
    EXPECT_EQ(archive.GetFileItem(0).name, "nowe.dat");
}

TEST_F(ZLBArchiveTest, HostilePathsAndNamesNeverLeaveTheTarget) {
    fs::create_directories(path("elsewhere"));
    fs::create_directories(path("out"));
    fs::create_directory_symlink(path("elsewhere"), path("out/link"));
    // Pairs of saved path and name. They cover parent folders, a drive letter, the link,
    // separators and control characters in either part, and names that are empty or just two dots.
    const std::vector<std::pair<std::string, std::string>> refused = {{"..\\..\\", "evil.dat"},
                                                                      {"a\\..\\..\\", "evil.dat"},
                                                                      {"C:\\x\\", "evil.dat"},
                                                                      {"\\link\\", "evil.dat"},
                                                                      {"", "a/evil.dat"},
                                                                      {"", "..\\evil.dat"},
                                                                      {"", ".."},
                                                                      {"", "x\ty.dat"},
                                                                      {"", ""},
                                                                      {"\\a\x01\\", "evil.dat"},
                                                                      {"\\a/..\\", "evil.dat"}};
    TZLBArchive archive;
    archive.SetExtractWithPath(true);
    for (const auto& [folder, name] : refused) {
        Crafted crafted;
        crafted.add(name, "evil", false, folder);
        writeFile(path("h.zlb"), crafted.bytes());
        // Such archives do open; it is the extraction that refuses the member.
        ASSERT_TRUE(archive.OpenArchive(upath("h.zlb")));
        EXPECT_EQ(errorOf([&] { archive.ExtractAll(upath("out")); }),
                  "Unable to create destination path")
            << folder << name;
        archive.CloseArchive();
    }
    // An existing link in the target is not written through either.
    writeFile(path("elsewhere/kept.dat"), "kept");
    fs::create_symlink(path("elsewhere/kept.dat"), path("out/kept.dat"));
    Crafted linked;
    linked.add("kept.dat", "evil", false);
    writeFile(path("h.zlb"), linked.bytes());
    ASSERT_TRUE(archive.OpenArchive(upath("h.zlb")));
    EXPECT_EQ(errorOf([&] { archive.ExtractAll(upath("out")); }),
              "Unable to open file (" + path("out/kept.dat") + ")");
    archive.CloseArchive();
    EXPECT_EQ(readFile(path("elsewhere/kept.dat")), "kept");
    fs::remove(path("elsewhere/kept.dat"));
    // Only kept.dat was ever put here, and it has just been removed, so an empty folder shows that
    // nothing was written through either link.
    EXPECT_TRUE(fs::is_empty(path("elsewhere")));
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir_))
        top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    // out\a\..\..\evil.dat would have landed in this very folder. The complete listing shows that
    // it did not.
    EXPECT_EQ(top, (std::vector<std::string>{"elsewhere", "h.zlb", "out"}));

    // A path saved without its drive, with doubled and "." parts.
    Crafted crafted;
    crafted.add("ok.dat", "fine", false, "\\a\\\\.\\b\\");
    writeFile(path("h.zlb"), crafted.bytes());
    archive.OpenArchive(upath("h.zlb"));
    archive.ExtractAll(upath("out"));
    EXPECT_EQ(readFile(path("out/a/b/ok.dat")), "fine");
}

TEST_F(ZLBArchiveTest, UpdatesReplaceDataAndMoveLaterMembers) {
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", "first"}, {"b.dat", compressible(3000)}, {"c.dat", "third"}});
    // The new content is longer and of another kind than the old: the member was stored in 5 bytes
    // and now becomes a zlib stream, so both members after it have to move.
    writeFile(path("a.dat"), compressible(9000));
    fs::current_path(dir_);
    archive.UpdateFile(u"a.dat", 0);
    EXPECT_EQ(extract(archive, 0), compressible(9000));
    EXPECT_EQ(extract(archive, 1), compressible(3000));
    EXPECT_EQ(extract(archive, 2), "third");
    EXPECT_EQ(archive.GetFileItem(1).start, archive.GetFileItem(0).csize);
    // The key and the index must belong to the same member. b.dat exists, but not at index 0.
    EXPECT_EQ(errorOf([&] { archive.UpdateFile(u"b.dat", 0); }), "File not found in archive");

    TZLBMemoryStream stream("new b");
    archive.UpdateStream(u"B.dat", stream);
    EXPECT_EQ(extract(archive, 1), "new b");
    // An update finds the member without regard to case and replaces its data only, so the stored
    // spelling stays.
    EXPECT_EQ(archive.GetFileItem(1).Name(), u"b.dat");
    TZLBMemoryStream other("x");
    EXPECT_EQ(errorOf([&] { archive.UpdateStream(u"z.dat", other); }), "File not found in archive");

    writeFile(path("c.dat"), "new c");
    std::vector<std::u16string> files{u"c.dat", u"unknown.dat"};
    archive.UpdateFiles(files);
    // The names that were handled are taken out of the list, and what remains are those that
    // matched no member. DeleteFiles below does the same.
    EXPECT_EQ(files, std::vector<std::u16string>{u"unknown.dat"});
    EXPECT_EQ(extract(archive, 2), "new c");
    EXPECT_EQ(archive.FileCount(), 3);

    std::vector<std::u16string> gone{u"B.DAT", u"nothing.dat"};
    archive.DeleteFiles(gone);
    EXPECT_EQ(gone, std::vector<std::u16string>{u"nothing.dat"});
    ASSERT_EQ(archive.FileCount(), 2);
    // With the second member gone, the third moves from index 2 to 1, so indexes taken before a
    // deletion are no longer valid.
    EXPECT_EQ(extract(archive, 1), "new c");
}

// A stream that fails half way.
class FailingStream final : public TZLBStream {
public:
    // Serves full reads until more than 100000 bytes have been given, then throws on the next
    // call. With reads of 65536 bytes the third one fails, after the writer has already taken in
    // data.
    size_t Read(void* buffer, size_t count) override {
        if (served_ > 100000)
            throw std::runtime_error("read failed");
        std::memset(buffer, 'x', count);
        served_ += count;
        return count;
    }
    void Write(const void*, size_t) override { throw std::runtime_error("read only"); }
    int64_t Position() const override { return 0; }
    // Going back also forgets what was served, so a rewound stream can be read again up to the
    // same point.
    void SetPosition(int64_t) override { served_ = 0; }
    int64_t Size() const override { return size; }
    // Open to the tests, which use it to claim a size that the archive must refuse.
    int64_t size = 200000;

private:
    size_t served_ = 0;
};

// Records the temporary names it hands out.
class WatchedArchive : public TZLBArchive {
public:
    std::vector<std::u16string> temporaries;
    bool failTemporary = false;

protected:
    void GetTempArchiveName(std::u16string& name) override {
        // Thrown before the base class is called, so no temporary file comes into being in this
        // case.
        if (failTemporary)
            throw EZLBArchiveError(u"no temporary file");
        TZLBArchive::GetTempArchiveName(name);
        temporaries.push_back(name);
    }
};

TEST_F(ZLBArchiveTest, FailedRewritesRaiseAndLeaveTheArchiveIntact) {
    WatchedArchive archive;
    makeArchive(archive, {{"a.dat", "first"}});
    const std::string before = readFile(path("a.zlb"));
    ASSERT_EQ(archive.temporaries.size(), 1u);
    // The compared part is the folder and "/ZLB": the temporary file lies beside the archive and
    // not in a general temporary folder.
    EXPECT_EQ(archive.temporaries[0].substr(0, dir_.size() + 4), U(dir_ + "/ZLB"));
    EXPECT_TRUE(temporaries().empty());

    FailingStream failing;
    EXPECT_EQ(errorOf([&] { archive.AddStream(u"f.dat", failing); }),
              "Unable to open file (f.dat)");
    // 2^31 is the first size that an int32_t osize cannot hold. The text differs from that of a
    // failed read, so the size is judged before the data.
    failing.size = int64_t(1) << 31;
    EXPECT_EQ(errorOf([&] { archive.AddStream(u"f.dat", failing); }),
              "The file is too large for the archive (f.dat)");
    EXPECT_EQ(errorOf([&] { archive.AddFile(upath("missing.dat")); }),
              "Unable to open file (" + path("missing.dat") + ")");
    writeFile(path("a.dat"), "x");
    fs::current_path(dir_);
    archive.failTemporary = true;
    EXPECT_EQ(errorOf([&] { archive.UpdateFile(u"a.dat", 0); }), "no temporary file");
    archive.failTemporary = false;
    // A new stream, as the first one still claims 2^31 bytes and would be refused for its size.
    FailingStream again;
    EXPECT_EQ(errorOf([&] { archive.UpdateStream(u"a.dat", again); }),
              "Unable to open file (a.dat)");
    EXPECT_EQ(errorOf([&] { archive.RenameFileByName(u"a.dat", U("日.dat")); }),
              "The file name cannot be stored in the archive (日.dat)");

    // Checked once after all the failures: the file, the folder and the object's own list of
    // members must all be as they were at the beginning.
    EXPECT_EQ(readFile(path("a.zlb")), before);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(archive.FileCount(), 1);
    EXPECT_EQ(extract(archive, 0), "first");
}

TEST_F(ZLBArchiveTest, RewriteKeepsThePermissionsOfTheArchive) {
    TZLBArchive archive;
    makeArchive(archive, {{"a.dat", "1"}});
    // A mode that a newly made file would hardly get by itself: mkstemp gives 0600 and the common
    // umask 0644. It survives the rewrite only if it is carried over from the old file.
    fs::permissions(path("a.zlb"), fs::perms(0640));
    writeFile(path("b.dat"), "2");
    archive.AddFile(upath("b.dat"));
    EXPECT_EQ(fs::status(path("a.zlb")).permissions() & fs::perms::mask, fs::perms(0640));
}

TEST_F(ZLBArchiveTest, AddFilesCollectsFoldersByTheFlags) {
    fs::create_directories(path("src/sub"));
    fs::create_directories(path("outside"));
    writeFile(path("src/a.dat"), "a");
    writeFile(path("src/.hidden"), "h");
    writeFile(path("src/sub/b.dat"), "b");
    writeFile(path("outside/c.dat"), "c");
    // c.dat can be reached only through this link. It is in none of the expected lists, so links
    // to folders are not followed.
    fs::create_directory_symlink(path("outside"), path("src/link"));
    const auto names = [&](TZLBArchive& archive) {
        std::vector<std::string> result;
        for (int i = 0; i < archive.FileCount(); ++i)
            result.push_back(archive.GetFileItem(i).name);
        return result;
    };
    struct Case {
        bool recurse, savePaths;
        std::vector<std::string> expected;
    };
    // The order counts as well: the files of the subfolder come before those of src itself.
    // Without recursion a folder in the list is skipped with no message, and hidden files are
    // collected like others.
    const std::vector<Case> cases = {
        {false, false, {"x.dat"}},
        {true, false, {"x.dat", "b.dat", ".hidden", "a.dat"}},
        // Both flags: the subfolder is collected once more from its entry.
        {true, true, {"x.dat", "b.dat", ".hidden", "a.dat", "b.dat"}},
    };
    writeFile(path("x.dat"), "x");
    for (const auto& c : cases) {
        TZLBArchive archive;
        archive.SetRecursePaths(c.recurse);
        archive.SetSavePaths(c.savePaths);
        int logged = 0;
        archive.OnErrorLogged = [&](const std::u16string&) { ++logged; };
        archive.CreateArchive(upath("a.zlb"));
        std::vector<std::u16string> files{upath("x.dat"), upath("src")};
        archive.AddFiles(files);
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(names(archive), c.expected) << c.recurse << c.savePaths;
        // One text is logged in the case where b.dat comes twice, and none in the others.
        EXPECT_EQ(logged, c.savePaths ? 1 : 0);
        // CreateArchive refuses an existing file, so each round has to remove its archive.
        archive.CloseArchive();
        fs::remove(path("a.zlb"));
    }
}

TEST_F(ZLBArchiveTest, LargeFilesOfAddFilesDeflateThroughATemporaryFile) {
    const std::string large = compressible(21 * 1024 * 1024);
    writeFile(path("large.dat"), large);
    WatchedArchive archive;
    archive.CreateArchive(upath("a.zlb"));
    std::vector<std::u16string> files{upath("large.dat")};
    archive.AddFiles(files);
    // One temporary file takes the deflated data and the other the rewritten archive. A small
    // member added by AddFile gets by with one, as FailedRewritesRaiseAndLeaveTheArchiveIntact
    // shows.
    EXPECT_EQ(archive.temporaries.size(), 2u);
    EXPECT_TRUE(temporaries().empty());
    ASSERT_EQ(archive.FileCount(), 1);
    EXPECT_EQ(archive.GetFileItem(0).Status, fsCompressed);
    EXPECT_EQ(extract(archive, 0), large);
}

// ---- rewriting on a file system that fails and loses power -------------------

// Changes of an archive on the file-system double: each starts from the same
// two-member archive, made durable.
class ZLBArchiveFaultTest : public ::testing::Test {
protected:
    // A path inside the double only; nothing is created on the real disk.
    static constexpr const char* kArchive = "/d/a.zlb";

    struct Change {
        const char* what;
        std::function<void(TZLBArchive&)> run;
        // The number of members once the change has taken effect. The original has two.
        int membersAfter;
    };
    // One change makes the archive longer and the other shorter. The deletion takes the first
    // member, so the data of the second have to move to the front.
    static std::vector<Change> changes() {
        return {
            {"adding a member",
             [](TZLBArchive& a) {
                 TZLBMemoryStream stream(compressible(30000));
                 a.AddStream(u"three.dat", stream);
             },
             3},
            {"deleting a member",
             [](TZLBArchive& a) {
                 std::vector<std::u16string> names{u"one.dat"};
                 a.DeleteFiles(names);
             },
             1},
        };
    }

    // Built once on a double of its own and then kept, so every round starts from the same bytes
    // and its result can be compared with them.
    static const std::string& original() {
        static const std::string bytes = [] {
            TqxpFaultFileSystem files;
            TZLBArchive archive(files);
            archive.CreateArchive(U(kArchive));
            TZLBMemoryStream one(compressible(20000)), two(incompressible(5000));
            archive.AddStream(u"one.dat", one);
            archive.AddStream(u"two.dat", two);
            return files.Content(kArchive);
        }();
        return bytes;
    }

    // A double holding the original archive, and the component on it.
    struct Setup {
        TqxpFaultFileSystem files;
        // Declared after files, since members are made in this order and destroyed in the reverse:
        // the archive works on the double and must not outlive it.
        TZLBArchive archive{files};
        Setup() {
            files.SetContent(kArchive, original());
            archive.OpenArchive(U(kArchive));
        }
    };

    // What a change makes of the original, and the operations it takes.
    struct Outcome {
        std::string bytes;
        std::vector<TqxpFaultFileSystem::TqxpFileEvent> events;
    };
    static Outcome cleanRun(const Change& change) {
        Setup s;
        // The events of the opening are dropped, so the count covers the change alone and can be
        // used as its number of steps.
        s.files.ClearEvents();
        change.run(s.archive);
        return {s.files.Content(kArchive), s.files.Events()};
    }
};

TEST_F(ZLBArchiveFaultTest, APowerLossAtAnyStepLeavesTheOldOrTheNewArchiveWhole) {
    for (const Change& change : changes()) {
        const Outcome done = cleanRun(change);
        // If a change did nothing, old and new would be equal and the comparisons below would
        // prove nothing.
        ASSERT_NE(done.bytes, original());
        // One step past the last: the power fails just after the change.
        for (size_t step = 1; step <= done.events.size() + 1; ++step) {
            // Varies how many sectors the double keeps when the power goes, so that partly kept
            // writes are tried as well as lost ones.
            for (uint64_t keep : {0, 1, 3}) {
                SCOPED_TRACE(std::string(change.what) + ", power lost at step " +
                             std::to_string(step) + " keeping " + std::to_string(keep) +
                             " sectors");
                Setup s;
                s.files.PowerLossAt(step, keep);
                // An error is allowed here, because the change was interrupted. What counts is the
                // content of the file afterwards.
                try {
                    change.run(s.archive);
                } catch (const EZLBArchiveError&) {
                }
                // In the round past the last event the loss set above has not happened, so it is
                // brought about now. A change of 10 events is interrupted in rounds 1 to 10 and
                // completed in round 11.
                if (step > done.events.size())
                    s.files.PowerLoss(keep);
                const std::string after = s.files.Content(kArchive);
                // Once the change has returned, only the new archive will do. Before that either
                // archive is accepted, but never a mixture or a part of one.
                if (step > done.events.size())
                    EXPECT_EQ(after, done.bytes) << "a change that returned was not durable";
                else
                    EXPECT_TRUE(after == original() || after == done.bytes) << after.size();
            }
        }
    }
}

TEST_F(ZLBArchiveFaultTest, AFailedWriteOrSyncRaisesAndLeavesTheArchiveAsItWas) {
    for (const Change& change : changes()) {
        const Outcome done = cleanRun(change);
        for (TqxpFileOp op : {TqxpFileOp::Write, TqxpFileOp::Sync, TqxpFileOp::Resize,
                              TqxpFileOp::Rename, TqxpFileOp::SyncFolder}) {
            // The run without faults tells how often the operation occurs, so that each occurrence
            // can be made to fail in turn: a count of 3 gives three rounds.
            const auto count = std::count_if(done.events.begin(), done.events.end(),
                                             [&](const auto& e) { return e.op == op; });
            // Without a write or a sync the loop below would have no rounds and pass for nothing.
            // The other operations may be absent from a change, so they are not required.
            if (op == TqxpFileOp::Write || op == TqxpFileOp::Sync) {
                EXPECT_GT(count, 0) << qxpFileOpName(op);
            }
            for (uint64_t nth = 1; nth <= uint64_t(count); ++nth) {
                SCOPED_TRACE(std::string(change.what) + ", " + qxpFileOpName(op) + " number " +
                             std::to_string(nth) + " fails");
                Setup s;
                s.files.FailNth(op, nth);
                EXPECT_EQ(errorOf([&] { change.run(s.archive); }),
                          "Unable to write archive file (/d/a.zlb)");
                // Only the folder's sync comes after the new archive is in
                // place: then it stands, whole, and the call still raises,
                // since it may not survive a power loss.
                const std::string& expected =
                    op == TqxpFileOp::SyncFolder ? done.bytes : original();
                EXPECT_EQ(s.files.Content(kArchive), expected);
                // The archive is the only file left on the double, so the temporary file is
                // removed after a failure too.
                EXPECT_EQ(s.files.Names(), std::vector<std::string>{kArchive});
                // The object must agree with its file: two members when the old archive stands,
                // the new number when only the folder's sync failed.
                EXPECT_EQ(s.archive.FileCount(),
                          op == TqxpFileOp::SyncFolder ? change.membersAfter : 2);
            }
        }
    }
}

// ---- an implementation that shares nothing with the component --------------

int runScript(const std::string& arguments) {
    // The command goes through the shell, so arguments with special characters have to be quoted
    // by the caller, as the --path option below is. The script's output is sent to the error
    // stream.
    const std::string command =
        "/usr/bin/python3 " QX_TESTDATA_DIR "/zlb_archive.py " + arguments + " >&2";
    // The value is the shell's wait status and not a plain exit code, so the callers compare it
    // with 0 only.
    return std::system(command.c_str());
}

TEST_F(ZLBArchiveTest, ExchangesArchivesWithAnIndependentImplementation) {
    fs::create_directories(path("src"));
    writeFile(path("src/źdźbło.dat"), compressible(70000));
    writeFile(path("src/noise.bin"), incompressible(5000));
    writeFile(path("src/empty.dat"), "");
    writeFile(path("src/one.dat"), "1");

    // The three variants are the script's defaults, a registry that is not compressed, and the
    // highest level with a saved path. Paths are not switched on for extraction, so the third puts
    // its files straight into out like the others.
    for (const std::string options : {"", " --raw-registry", " --level 9 --path '\\dane\\'"}) {
        ASSERT_EQ(runScript("write " + path("py.zlb") + " " + path("src") + options), 0);
        TZLBArchive archive;
        // With the check on, ExtractAll also compares the CRCs that the script has written.
        archive.SetCheckCRC(true);
        ASSERT_TRUE(archive.OpenArchive(upath("py.zlb"))) << options;
        ASSERT_EQ(archive.FileCount(), 4);
        fs::remove_all(path("out"));
        archive.ExtractAll(upath("out"));
        for (const auto& e : fs::directory_iterator(path("src")))
            EXPECT_EQ(readFile(path("out/") + e.path().filename().string()),
                      readFile(e.path().string()))
                << options << e.path();
    }

    // The other direction: the script checks what the component writes, at each of its four
    // levels. The archive is closed before the script reads it and removed after, as CreateArchive
    // needs a free name.
    for (auto level : {fcNone, fcFastest, fcDefault, fcMaximum}) {
        TZLBArchive archive;
        archive.SetCompressionLevel(level);
        archive.CreateArchive(upath("ours.zlb"));
        std::vector<std::u16string> files{upath("src")};
        archive.SetRecursePaths(true);
        archive.AddFiles(files);
        archive.CloseArchive();
        EXPECT_EQ(runScript("check " + path("ours.zlb") + " " + path("src")), 0) << level;
        fs::remove(path("ours.zlb"));
    }
}

} // namespace ZLIBArchive_test

// A folder's journal recovery, and a commit whose flush fails, on table
// files of the storage's test format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/tables/qxsrServerTestLinks.h"
#include "engine/server/engine/qxsrServerTestSupport.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpFaultFiles.h"

namespace qxsrServerRecovery_test {

using namespace qxsr_test;

// Binary mode keeps the bytes unchanged. A path that cannot be opened gives an empty string, not
// an error, so a comparison with expected bytes is what shows a missing file.
std::string readAll(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary, so it is closed at the end of the
// statement and the bytes can be read back on the next line.
void writeAll(const std::string& aPath, const std::string& aBytes) {
    std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aBytes;
}

// Gives each test its own temporary folder with a started engine and a table "a.dat" of eight
// blocks, numbered 0 to 7. The tests rely on byte 100 of a block holding the block's own number
// until a journal image replaces it.
class ServerFolderRecovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() { format_ = new TqxTestFormat; }
    static void TearDownTestSuite() { delete format_; }
    void SetUp() override {
        qxServerRegisterClasses();
        qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
        dir = qxUtf16ToUtf8(temp.Path("db"));
        std::filesystem::create_directories(dir);
        engine.reset(new TqxServerEngine(nullptr));
        engine->SetTempStorePath(temp.Path());
        engine->SetMaxRAM(64);
        engine->SetTempStoreSize(16);
        engine->SetTableExtension(u"dat");
        engine->SetState(qxsStarted);
        writeAll(dir + "/a.dat", testTableContent(8));
    }
    void TearDown() override { engine.reset(); }

    // The folders padlock is held while the folder is made. The tests do not delete the returned
    // pointer; they work with the folder while the engine lives.
    TqxServerFolder* NewFolder() {
        TqxPadlockGuard guard(engine->seFoldersPadlock);
        return TqxAbstractServerObject::Create<TqxServerFolder>(engine.get(),
                                                                qxUtf8ToUtf16(dir + "/"));
    }
    // A finished rollback journal with the before image of aBlock of the
    // table "a.dat" (byte 100 = aFill), as a killed fail-safe commit leaves.
    std::string Journal(uint32_t aBlock, uint8_t aFill) {
        // The journal is put together from three parts in file order: the journal header, one
        // record header, and the 4096 byte image of the block.
        std::string out(qxJournalHeaderSize, '\0');
        auto* p = reinterpret_cast<uint8_t*>(out.data());
        std::memcpy(p, "QXJH", 4);
        qxPutLE32(p + 4, 0xFFFFFFFFu);
        qxPutLE32(p + 8, 2);
        std::string header(qxJournalRecordHeaderSize, '\0');
        auto* h = reinterpret_cast<uint8_t*>(header.data());
        std::memcpy(h, "QXJR", 4);
        qxPutLE32(h + 4, aBlock);
        h[9] = qxJournalBeforeImage;
        const std::string name = dir + "/a.dat";
        // One byte holds the length of the name and the name follows it directly, so the full path
        // of the table must be shorter than 256 bytes and fit in the rest of the record header.
        h[12] = static_cast<uint8_t>(name.size());
        std::memcpy(h + 13, name.data(), name.size());
        std::string image(4096, '\0');
        // The image carries the block header with its own block number, so that what recovery
        // writes back is again a block of this table and not just filler.
        TqxBlockCommonHeader{kTestSignature, aBlock, 0}.Encode(
            reinterpret_cast<uint8_t*>(image.data()));
        image[100] = static_cast<char>(aFill);
        return out + header + image;
    }
    uint8_t OnDisk(uint32_t aBlock) {
        // Block 5, for example, is read at offset 5 * 4096 + 100 = 20580. A file too short for
        // that makes at() throw, which fails the test instead of reading past the end.
        return static_cast<uint8_t>(readAll(dir + "/a.dat").at(size_t{aBlock} * 4096 + 100));
    }

    static TqxTestFormat* format_;
    TTempFolder temp;
    std::string dir;
    TqxOwnedComponent<TqxServerEngine> engine;
};

TqxTestFormat* ServerFolderRecovery::format_ = nullptr;

TEST_F(ServerFolderRecovery, AJournalLeftByAKilledCommitIsRecoveredAtTheFirstDatabase) {
    // The 12 in the file name is the journal's number, which the check of the current LSN below
    // relies on. The image would turn byte 100 of block 5 from 5 into 0x15.
    writeAll(dir + "/12.n$2", Journal(5, 0x15));
    TqxServerFolder* folder = NewFolder();
    EXPECT_FALSE(folder->JournalChecked()) << "not before a database or a table needs it";
    EXPECT_EQ(OnDisk(5), 5);
    TqxServerFolderDatabase first;
    folder->sfDatabaseRegister(first, u"Cards");
    EXPECT_TRUE(folder->JournalChecked());
    EXPECT_FALSE(std::filesystem::exists(dir + "/12.n$2"));
    EXPECT_EQ(OnDisk(5), 0x15) << "the before image is back";
    EXPECT_GE(engine->BufferManager()->GetCurrentLSN(), 12)
        << "no new journal takes the old one's number";
    EXPECT_FALSE(folder->ReadOnly());
    // The counterpart of the read-only case further down: after a recovery that worked, the folder
    // can journal new commits.
    EXPECT_NE(folder->TransManager().CreateJournal(20), nullptr);

    // Only the first database recovers.
    writeAll(dir + "/30.n$2", Journal(5, 0x55));
    TqxServerFolderDatabase second;
    folder->sfDatabaseRegister(second, u"Cards");
    // Had the second registration run recovery again, the journal numbered 30 would have put 0x55
    // here.
    EXPECT_EQ(OnDisk(5), 0x15);
    folder->sfDatabaseUnregister(second);
    folder->sfDatabaseUnregister(first);
}

TEST_F(ServerFolderRecovery, RecoveryRunsBeforeATableOpensEvenWithoutADatabase) {
    writeAll(dir + "/12.n$2", Journal(3, 0x33));
    TqxServerFolder* folder = NewFolder();
    folder->sfBeforeTableOpen();
    EXPECT_TRUE(folder->JournalChecked());
    EXPECT_EQ(OnDisk(3), 0x33);
}

// Work tables noted by background tasks that a killed process left: each
// noted table's files go, a backup's copy whose main file had its name
// already gets the rest after it; a table not noted stays, and so does a
// note cut short's namesake.
TEST_F(ServerFolderRecovery, NotedWorkTablesOfAKilledProcessAreDeletedOrCompleted) {
    writeAll(dir + "/_PACK1.dat", "pack");
    writeAll(dir + "/_PACK1.blb", "pack");
    // A note holds the work table's name on its first line and the copy's final name on its
    // second, each ended by a line break. An empty second line means the files are to be deleted.
    writeAll(dir + "/_PACK1.qxwk", "_PACK1\n\n");
    // Shares its beginning with the noted _PACK1, so it shows that files are matched by the whole
    // table name and not by a prefix.
    writeAll(dir + "/_PACK10.dat", "other");
    writeAll(dir + "/Kopia.dat", "copy");
    writeAll(dir + "/_BACK.blb", "copy");
    // Kopia.dat already has its final name, so what is left to do is to rename _BACK.blb to
    // Kopia.blb.
    writeAll(dir + "/_BACK.qxwk", "_BACK\nKopia\n");
    writeAll(dir + "/_BACK1.dat", "torn");
    // The second line has no line break at its end, so the note counts as cut short: the note
    // itself goes, but _BACK1.dat is kept.
    writeAll(dir + "/_BACK1.qxwk", "_BACK1\nKo");
    TqxServerFolder* folder = NewFolder();
    folder->sfBeforeTableOpen();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. Sorting by character value puts capitals before the
    // underscore and the underscore before small letters, which is the order of the expected list.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Kopia.blb", "Kopia.dat", "_BACK1.dat", "_PACK10.dat",
                                              "a.dat", "qxTrans.cfg"}));
}

TEST_F(ServerFolderRecovery, AFailedRecoveryLeavesTheFolderReadOnlyAndKeepsTheJournal) {
    writeAll(dir + "/12.n$2", Journal(9, 0x19)); // a block beyond the table
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    writeAll(dir + "/qxTrans.cfg", std::string("\x03\0\0\0\0\0\0\0", 8));
    TqxServerFolder* folder = NewFolder();
    TqxServerFolderDatabase first;
    folder->sfDatabaseRegister(first, u"Cards");
    EXPECT_TRUE(folder->ReadOnly());
    EXPECT_TRUE(std::filesystem::exists(dir + "/12.n$2"));
    EXPECT_EQ(folder->TransManager().CreateJournal(20), nullptr) << "nothing more is journalled";
    folder->sfDatabaseUnregister(first);
    // The folder must really close here, since closing is when it could write its configuration
    // file; the comparison below would prove little with the folder still open.
    ASSERT_EQ(engine->seCloseInactiveFolders(), 0u);
    EXPECT_EQ(readAll(dir + "/qxTrans.cfg"), std::string("\x03\0\0\0\0\0\0\0", 8))
        << "nothing written to a folder left read-only";
}

// The links and the content portal are left before the flush, which is
// safe because a failed flush fails its file and sets the fatal flag: a
// second commit over the same block raises instead of building on an image
// the disk never got, and every lock either commit took is let go once.
TEST(ServerTransactionFlush, ASecondCommitOverAFirstWhoseFlushFailedIsRefused) {
    TqxTestFormat format;
    TqxpFaultFileSystem fs;
    fs.SetContent("/d/a.dat", testTableContent(8));
    TqxBufferManager manager{u"/tmp"};
    TqxOverlappedWin32File file(fs);
    file.fiName = u"/d/a.dat";
    file.fiPath = u"/d/";
    file.OpenFile(omReadWrite, smShared, false, false);
    bool readOnly = false;
    void* zero = nullptr;
    TqxReleaseMethod releaseZero;
    ASSERT_EQ(manager.AddFile(file, nullptr, readOnly, zero, releaseZero, false, {}), 0u);
    // AddFile hands back a block together with the method that releases it, and that hold has to
    // be given back before the transactions start.
    releaseZero(zero);
    // Changes byte 100 of block 3 inside the given transaction and gives the block back at once.
    // The change stays in the buffers until a commit writes it.
    auto write = [&](TqxBaseTransaction& aTrans, uint8_t aValue) {
        TqxReleaseMethod release;
        void* block = manager.GetBlock(file, &aTrans, release, true, 3);
        static_cast<uint8_t*>(block)[100] = aValue;
        release(block);
    };
    auto onDisk = [&] { return static_cast<uint8_t>(fs.Content("/d/a.dat")[3 * 4096 + 100]); };

    Log log;
    TqxServerTransaction first(manager, nullptr, false, false, false);
    first.stAddLink(std::make_unique<TTestLink>(log, "A", true));
    write(first, 0x31);
    fs.FailFrom(TqxpFileOp::Write, 1);
    EXPECT_THROW(first.Commit(), EqxBaseException);
    // "A end" comes once although the commit fails: the portal was left before the flush, so the
    // clean-up has just the unlock still to do.
    EXPECT_EQ(log, (Log{"A begin", "A end", "A unlock", "A freed"}));
    EXPECT_TRUE(qxEngineFatalError());
    EXPECT_FALSE(first.Ended()) << "left for the caller to roll back";
    fs.ClearFailures();
    log.clear();

    TqxServerTransaction second(manager, nullptr, false, false, false);
    second.stAddLink(std::make_unique<TTestLink>(log, "B", true));
    EXPECT_THROW(
        {
            write(second, 0x32);
            second.Commit();
        },
        EqxBaseException);
    EXPECT_FALSE(second.Ended());
    EXPECT_EQ(onDisk(), 3) << "neither change reached the block";
    const auto count = [&](const std::string& aEntry) {
        return std::count(log.begin(), log.end(), aEntry);
    };
    // The second transaction may be refused at the write or at the commit. Comparing the counts
    // holds for both, since without a begin all three are zero.
    EXPECT_EQ(count("B begin"), count("B unlock"));
    EXPECT_EQ(count("B begin"), count("B end"));
    manager.RemoveFile(file);
    file.CloseFile();
    // The fatal flag is not part of the objects of this test, so it would stay set for the tests
    // that run after it.
    qxClearEngineFatalError();
}

} // namespace qxsrServerRecovery_test

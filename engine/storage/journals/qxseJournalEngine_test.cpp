/*
 * Exercises the journal engines on a file system whose contents, events and failures the tests
 * control: the bytes of a journal, the order of writes and syncs in a commit, the reuse of journal
 * files, and recovery. Journals are driven either directly, through PrepareJournal, AddBlock and
 * FinalizeJournal, or by a transaction's Commit. Journals built by hand in the same format serve
 * both as the expected output of an engine and as the input of CheckFolder. Byte 100 of a block is
 * the marker: an untouched block n holds n % 251 there, so one byte tells old from new.
 */
#include "engine/storage/journals/qxseJournalEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpPosixFiles.h"

namespace qxseJournalEngine_test {

// Block size of the test tables, which a record carries as size code 0. Offsets into tables and
// journals are computed from it, so byte 100 of block 3 lies at 3 * 4096 + 100 = 12388.
constexpr uint32_t kBlock = 4096;

// One record of a journal made by hand.
struct Record {
    // Records are built by position, as in {5, 0x15, 255, "/d/a.dat", 5}, so the order of the
    // members matters. The defaults give a well-formed before image for /d/a.dat; a case spells
    // out the members only as far as the one it spoils.
    uint32_t block;
    uint8_t fill;
    uint8_t image = qxJournalBeforeImage;
    std::string name = "/d/a.dat";
    // Size code as stored in the record header, not a byte count; a wrong one is a test case of
    // its own.
    uint8_t size = 0;
    const char* signature = "QXJR";
    TqxLSN lsn = 0; // in the image's block header
};

// A journal file's bytes; each image is a test block with aFill at offset 100.
std::string journalBytes(int32_t aFinished, int32_t aKind, const std::vector<Record>& aRecords) {
    // The file header takes 12 bytes: signature, finished mark and kind. The bytes not set below
    // stay zero, as the engine leaves them too.
    std::string out(qxJournalHeaderSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    std::memcpy(p, "QXJH", 4);
    // A finished mark of -1 becomes FF FF FF FF, and 0 stands for a journal whose commit never
    // finished its records.
    qxPutLE32(p + 4, static_cast<uint32_t>(aFinished));
    qxPutLE32(p + 8, static_cast<uint32_t>(aKind));
    for (const Record& r : aRecords) {
        std::string header(qxJournalRecordHeaderSize, '\0');
        auto* h = reinterpret_cast<uint8_t*>(header.data());
        std::memcpy(h, r.signature, 4);
        qxPutLE32(h + 4, r.block);
        h[8] = r.size;
        h[9] = r.image;
        // The length fits one byte and the name field runs from offset 13 to the end of the
        // 268-byte header, so a name may have at most 255 characters. A longer one must be cut by
        // the caller, or the copy would run past the header.
        h[12] = static_cast<uint8_t>(r.name.size());
        std::memcpy(h + 13, r.name.data(), r.name.size());
        // The modulo keeps an impossible size code usable: code 5 gets the image of code 0, 4096
        // bytes, while the header still says 5. So the record is wrong in its code alone, not also
        // in its length.
        std::string image(qxBlockSizeBytes(static_cast<TqxBlockSize>(r.size % 5)), '\0');
        TqxBlockCommonHeader{kTestSignature, r.block, r.lsn}.Encode(
            reinterpret_cast<uint8_t*>(image.data()));
        image[100] = static_cast<char>(r.fill);
        out += header + image;
    }
    return out;
}

// The tables of folder "/d".
struct Engine : TqxTestFolderRun {
    // With aReuse the folder's manager keeps a finished commit's journal file for the next commit;
    // without it the commit deletes the file at its end.
    explicit Engine(TqxpFaultFileSystem& aFs, bool aReuse = false)
        : TqxTestFolderRun(aFs, "/d", aReuse) {}
};

// Gives a test a fresh file system holding one table of 8 blocks, /d/a.dat, while the class
// registration and the test format are shared by the whole suite.
class Journal : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qxsrRegisterClasses();
        format_ = new TqxTestFormat;
    }
    // Undoes SetUpTestSuite in reverse order: the format goes while the classes are still
    // registered.
    static void TearDownTestSuite() {
        delete format_;
        qxsrUnregisterClasses();
    }
    void SetUp() override { fs_.SetContent("/d/a.dat", testTableContent(8)); }
    // The journal engine class and the fatal error flag live outside the fixture and would leak
    // into the next test. Some tests set another class or none, and a failed commit raises the
    // flag.
    void TearDown() override {
        qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
        qxClearEngineFatalError();
    }

    // Reads the marker from the file itself, past the buffers, so a change that is written but not
    // yet committed still shows the old value.
    uint8_t onDisk(TqxBlockNumber aBlock, const std::string& aName = "/d/a.dat") {
        return static_cast<uint8_t>(fs_.Content(aName)[size_t{aBlock} * kBlock + 100]);
    }
    // Runs recovery with no buffer manager passed, as when a folder is opened after a crash. The
    // class matters for journals of kind 0, whose direction it decides.
    TqxJournalRecovery
    recover(const TqxJournalEngineClass& aClass = Tqx1xRollbackJournalEngine::StaticClass()) {
        return aClass.CheckFolder(u"alias", u"/d/", &fs_);
    }
    // Looks through the names of the whole file system, not just folder /d, so an empty result
    // also covers a journal left in another folder.
    std::vector<std::string> journals() {
        std::vector<std::string> found;
        for (const std::string& name : fs_.Names())
            if (name.find(".n$2") != std::string::npos)
                found.push_back(name);
        return found;
    }

    static TqxTestFormat* format_;
    TqxpFaultFileSystem fs_;
};

TqxTestFormat* Journal::format_ = nullptr;

TEST_F(Journal, TheClassesAreRegisteredAndTheRollbackJournalIsTheDefault) {
    for (const char16_t* name :
         {u"Tqx1xJournalEngine", u"Tqx1xCommitJournalEngine", u"Tqx1xRollbackJournalEngine"}) {
        const TqxClass* cls = qxGetClass(name);
        ASSERT_NE(cls, nullptr) << qxU8(name);
        EXPECT_TRUE(cls->InheritsFrom(TqxBaseJournalEngine::StaticClass()));
    }
    EXPECT_EQ(qxJournalEngineClass(), &Tqx1xRollbackJournalEngine::StaticClass());
    // A journal is named by its number, and recovery reads the number back from the name to order
    // journals and to find the highest LSN.
    EXPECT_EQ(qxJournalFileName(u"/d", 42), u"/d/42.n$2");
    // Another class set first stays; unregistering clears only one of ours.
    qxsrUnregisterClasses();
    EXPECT_EQ(qxJournalEngineClass(), nullptr);
    // A class chosen by the caller must survive registration, which fills in the default only when
    // none is set. The classes end up registered again here, as the rest of the suite needs them.
    qxSetJournalEngineClass(&Tqx1xCommitJournalEngine::StaticClass());
    qxsrRegisterClasses();
    EXPECT_EQ(qxJournalEngineClass(), &Tqx1xCommitJournalEngine::StaticClass());
}

TEST_F(Journal, TheFileHoldsTheImagesOfItsKindByteForByte) {
    struct Case {
        const TqxJournalEngineClass* cls;
        int32_t kind;
        // The values are the image bytes of the expected records: 255 is a before image, 0 an
        // after image. New block 9 has no earlier contents, so it never gets a before image, and
        // the rollback journal of kind 2 leaves it out altogether.
        std::vector<uint8_t> images; // per record of block 3, then of new block 9
    };
    const Case cases[] = {
        {&Tqx1xJournalEngine::StaticClass(), 0, {255, 0, 0}},
        {&Tqx1xCommitJournalEngine::StaticClass(), 1, {0, 0}},
        {&Tqx1xRollbackJournalEngine::StaticClass(), 2, {255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Engine engine(fs_);
        TqxBaseFile& file = engine.Open("/d/a.dat");
        TqxTestTransaction trans(engine.manager, false, false, nullptr);
        engine.Write(file, 3, trans, 0x33);
        TqxReleaseMethod release;
        // AddBlock hands out an image the test must fill itself, header included, and give back
        // through release before the journal reads the block.
        void* image = engine.manager.AddBlock(file, &trans, release, 9);
        TqxBlockCommonHeader{kTestSignature, 9, trans.btLSN}.Encode(static_cast<uint8_t*>(image));
        static_cast<uint8_t*>(image)[100] = 0x99;
        release(image);
        std::unique_ptr<TqxBaseJournalEngine> journal = c.cls->Create(u"/d/7.n$2");
        // Must be set before PrepareJournal, which creates the file and writes its header.
        journal->bjeFileSystem = &fs_;
        journal->PrepareJournal();
        // The length 8 is needed because the literal holds zero bytes, at which a plain C string
        // would end. The mark is still 0 here, so a crash at this point leaves a journal that
        // recovery throws away.
        EXPECT_EQ(fs_.Content("/d/7.n$2").substr(0, 12), std::string("QXJH\0\0\0\0", 8) +
                                                             static_cast<char>(c.kind) +
                                                             std::string(3, '\0'));
        journal->AddBlock(&trans, engine.manager.FindBlock(file, 3));
        journal->AddBlock(&trans, engine.manager.FindBlock(file, 9));
        journal->FinalizeJournal();
        const std::string bytes = fs_.Content("/d/7.n$2");
        // Each record is a 268-byte header and one 4096-byte image, 4364 bytes together. Kind 0
        // with its three records thus gives 12 + 3 * 4364 = 13104 bytes.
        ASSERT_EQ(bytes.size(), 12 + c.images.size() * (268 + kBlock));
        EXPECT_EQ(bytes.substr(0, 12), std::string("QXJH\xFF\xFF\xFF\xFF", 8) +
                                           static_cast<char>(c.kind) + std::string(3, '\0'));
        for (size_t i = 0; i < c.images.size(); ++i) {
            SCOPED_TRACE(i);
            const std::string record = bytes.substr(12 + i * (268 + kBlock), 268 + kBlock);
            const bool before = c.images[i] == 255;
            // The last record belongs to block 9 except in kind 2, whose only record is for block
            // 3. Kind 0 therefore yields blocks 3, 3, 9 and kind 1 yields 3, 9.
            const uint32_t block = i + 1 == c.images.size() && c.kind != 2 ? 9 : 3;
            std::string expected("QXJR", 4);
            expected += std::string(1, static_cast<char>(block)) + std::string(3, '\0');
            expected +=
                std::string(1, '\0') + static_cast<char>(c.images[i]) + std::string(2, '\0');
            // The name is padded with zeros to the full 255 bytes, so 13 + 255 makes up the 268 of
            // the record header.
            expected += std::string(1, 8) + "/d/a.dat" + std::string(255 - 8, '\0');
            EXPECT_EQ(record.substr(0, 268), expected);
            // A before image of block 3 carries the table's old marker 3, an after image the
            // written 0x33.
            EXPECT_EQ(static_cast<uint8_t>(record[268 + 100]), block == 9 ? 0x99
                                                               : before   ? 3
                                                                          : 0x33);
        }
        // Dropping a journal deletes its file even when it is finalized; only KeepFile leaves it
        // behind.
        journal.reset();
        EXPECT_TRUE(journals().empty());
        // Nothing was committed, so the table on disk still has marker 3 in block 3, which the
        // next case expects as its before image.
        engine.manager.RollbackTransaction(&trans);
    }
}

// A commit of many blocks over two tables, one of a name longer than a
// record holds: the records are gathered and written in runs, and the file
// is byte for byte the journal of those blocks, record by record in the
// order the blocks came, for each kind.
TEST_F(Journal, AJournalOfManyBlocksOverTwoTablesHoldsEveryRecordInItsOrder) {
    constexpr uint32_t kBlocks = 600;
    // 277 characters long. Its last 255 drop the folder and part of the run of n, leaving 251 of
    // them and the extension.
    const std::string longName = "/d/" + std::string(270, 'n') + ".dat";
    // The name as a record keeps it: its last 255 characters.
    const std::string longKept = longName.substr(longName.size() - 255);
    // The blocks written, in order: a run of a.dat's, the long table's,
    // a.dat's again, and one new block of the long table's at its end.
    std::vector<std::pair<bool, TqxBlockNumber>> order;
    for (TqxBlockNumber n = 1; n < 200; ++n)
        order.push_back({false, n});
    for (TqxBlockNumber n = 1; n < 40; ++n)
        order.push_back({true, n});
    for (TqxBlockNumber n = 200; n < kBlocks; ++n)
        order.push_back({false, n});
    // The table has blocks 0 to 599, so number 600 is one past its end and must be added rather
    // than overwritten. The list holds 199 + 39 + 400 + 1 = 639 blocks.
    order.push_back({true, kBlocks});
    for (int32_t kind : {0, 2}) {
        SCOPED_TRACE(kind);
        // A file system of its own per kind, so neither the tables nor a journal of the first
        // round reach the second.
        TqxpFaultFileSystem fs;
        fs.SetContent("/d/a.dat", testTableContent(kBlocks));
        fs.SetContent(longName, testTableContent(kBlocks));
        Engine engine(fs);
        TqxBaseFile& a = engine.Open("/d/a.dat");
        TqxBaseFile& b = engine.Open(longName);
        TqxTestTransaction trans(engine.manager, false, false, nullptr);
        std::vector<Record> records;
        for (const auto& [isLong, n] : order) {
            TqxBaseFile& file = isLong ? b : a;
            const uint8_t fill = static_cast<uint8_t>(n % 7 + 0xC0);
            const std::string name = isLong ? longKept : "/d/a.dat";
            // The new block gets no before image in the expected records, and its header is
            // encoded with LSN 0, unlike the blocks changed through Write.
            if (n == kBlocks) {
                TqxReleaseMethod release;
                void* image = engine.manager.AddBlock(file, &trans, release, n);
                TqxBlockCommonHeader{kTestSignature, n, 0}.Encode(static_cast<uint8_t*>(image));
                static_cast<uint8_t*>(image)[100] = fill;
                release(image);
            } else {
                engine.Write(file, n, trans, fill);
                // The before image holds the marker of the untouched table, n % 251, and LSN 0. It
                // comes ahead of the after image, since the engine writes a block's two records in
                // that order.
                records.push_back({n, static_cast<uint8_t>(n % 251), qxJournalBeforeImage, name});
            }
            if (kind != 2)
                records.push_back({n, fill, qxJournalAfterImage, name, 0, "QXJR",
                                   n == kBlocks ? 0 : trans.btLSN});
        }
        const TqxJournalEngineClass& cls = kind == 0 ? Tqx1xJournalEngine::StaticClass()
                                                     : Tqx1xRollbackJournalEngine::StaticClass();
        std::unique_ptr<TqxBaseJournalEngine> journal = cls.Create(u"/d/7.n$2");
        journal->bjeFileSystem = &fs;
        journal->PrepareJournal();
        for (const auto& [isLong, n] : order)
            journal->AddBlock(&trans, engine.manager.FindBlock(isLong ? b : a, n));
        journal->FinalizeJournal();
        const std::string expected = journalBytes(-1, kind, records);
        // Guards the test itself: the journal must be longer than two gathered runs, or the places
        // where one run ends and the next begins would go untested.
        EXPECT_GT(expected.size(), 2 * qxJournalWriteBytes);
        const std::string bytes = fs.Content("/d/7.n$2");
        EXPECT_EQ(bytes.size(), expected.size());
        // Passing both ends keeps the comparison within bounds when the lengths differ, as the
        // size check above does not stop the test. A failure then reports one offset rather than
        // megabytes of data.
        const auto differ =
            std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end());
        EXPECT_EQ(differ.first - bytes.begin(), std::ssize(expected))
            << "the first byte that differs";
        journal.reset();
        engine.manager.RollbackTransaction(&trans);
    }
}

TEST_F(Journal, AFailSafeCommitJournalsBlockZeroAndSyncsInOrder) {
    Engine engine(fs_);
    TqxBaseFile& file = engine.Open("/d/a.dat");
    TqxTestTransaction trans(engine.manager, true, false, nullptr);
    // Without a transaction manager a fail-safe commit writes no journal, so this line is what
    // brings one about.
    trans.btTransactionMgr = &engine.tmgr;
    engine.Write(file, 3, trans, 0x33);
    engine.Write(file, 5, trans, 0x55);
    fs_.ClearEvents();
    std::string journal;
    trans.Commit();
    // What reached the disk, in order, with the journal's name.
    std::vector<std::string> order;
    for (const auto& e : fs_.Events()) {
        // The name is picked up before the filter below drops Open events. It can't be written
        // down in advance, as it comes from the transaction's LSN.
        if (e.op == TqxpFileOp::Open && e.path.find(".n$2") != std::string::npos)
            journal = e.path;
        if (e.op == TqxpFileOp::Read || e.op == TqxpFileOp::Size || e.op == TqxpFileOp::Open ||
            e.op == TqxpFileOp::Close)
            continue;
        std::string what = qxpFileOpName(e.op) + std::string(" ") + e.path;
        // Successive writes to one file count as one step, since their number depends on how
        // records and blocks are gathered, while the order between files and syncs is the rule
        // under test.
        if (order.empty() || order.back() != what)
            order.push_back(what);
    }
    EXPECT_EQ(journal, "/d/" + std::to_string(trans.btLSN) + ".n$2");
    // The folder's sync that makes the journal's name durable runs beside
    // the journal's own syncs: anywhere before the first table write.
    const auto firstTableWrite = std::find(order.begin(), order.end(), "write /d/a.dat");
    const auto nameSync = std::find(order.begin(), firstTableWrite, "fsync of folder /d");
    // Must stop the test on failure: the iterator is erased next, and without a folder sync it
    // would point at the table write or at the end.
    ASSERT_NE(nameSync, firstTableWrite);
    order.erase(nameSync);
    // Taking out the folder sync can bring two equal steps together, as in write, folder sync,
    // write, so repeats are folded once more.
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // The records are synced before the header is marked finished, and the mark before a table is
    // touched. Otherwise a crash could leave a changed table with a journal that is unfinished or
    // marked finished over missing records. The last journal write clears the mark once the table
    // is durable, so a crash before the unlink undoes nothing.
    const std::vector<std::string> expected = {
        "write " + journal, "fdatasync " + journal, "write " + journal,
        "fdatasync " + journal, "write /d/a.dat", "fdatasync /d/a.dat",
        "write " + journal, "fdatasync " + journal, "unlink " + journal,
    };
    EXPECT_EQ(order, expected);
    EXPECT_EQ(onDisk(3), 0x33);
    EXPECT_EQ(onDisk(5), 0x55);
    EXPECT_TRUE(journals().empty());
}

// The file operations of one commit that reach the disk, in order, reads
// and repeats left out.
std::vector<std::string> diskOrder(const std::vector<TqxpFaultFileSystem::TqxpFileEvent>& aEvents) {
    std::vector<std::string> order;
    for (const auto& e : aEvents) {
        if (e.op == TqxpFileOp::Read || e.op == TqxpFileOp::Size || e.op == TqxpFileOp::Open ||
            e.op == TqxpFileOp::Close)
            continue;
        std::string what = qxpFileOpName(e.op) + std::string(" ") + e.path;
        if (order.empty() || order.back() != what)
            order.push_back(what);
    }
    return order;
}

// A folder's second commit writes its records over the first one's journal,
// kept with its header cleared: no new name, so no sync of the folder and no
// unlink; four syncs. The file goes when the folder's manager does.
TEST_F(Journal, AFolderCommitTakesTheJournalFileOfTheCommitBefore) {
    {
        // The inner scope ends the engine, and with it the folder's manager, before the last check
        // that no journal is left.
        Engine engine(fs_, true);
        TqxBaseFile& file = engine.Open("/d/a.dat");
        std::string first;
        for (int commit = 0; commit < 3; ++commit) {
            SCOPED_TRACE(commit);
            TqxTestTransaction trans(engine.manager, true, false, nullptr);
            trans.btTransactionMgr = &engine.tmgr;
            engine.Write(file, 3, trans, static_cast<uint8_t>(0x30 + commit));
            // The second commit skips block 5 and so needs a shorter journal than the file it
            // inherits.
            if (commit != 1)
                engine.Write(file, 5, trans, static_cast<uint8_t>(0x50 + commit));
            fs_.ClearEvents();
            const uint64_t syncs = fs_.Count(TqxpFileOp::DataSync);
            const uint64_t folderSyncs = fs_.Count(TqxpFileOp::SyncFolder);
            trans.Commit();
            const std::vector<std::string> journalsNow = journals();
            ASSERT_EQ(journalsNow.size(), 1u);
            const std::string& journal = journalsNow.front();
            if (commit == 0) {
                first = journal;
                // Only the first commit creates a name in the folder, so only it must sync the
                // folder.
                EXPECT_EQ(fs_.Count(TqxpFileOp::SyncFolder) - folderSyncs, 1u);
            } else {
                EXPECT_EQ(journal, first);
                const std::vector<std::string> expected = {
                    "write " + journal, "fdatasync " + journal, "write " + journal,
                    "fdatasync " + journal, "write /d/a.dat", "fdatasync /d/a.dat",
                    "write " + journal, "fdatasync " + journal,
                };
                std::vector<std::string> order = diskOrder(fs_.Events());
                // The second commit holds one block fewer than the first: its
                // journal is cut to its own records before their sync.
                if (commit == 1) {
                    const std::string cut = "resize " + journal;
                    ASSERT_EQ(std::count(order.begin(), order.end(), cut), 1);
                    // The cut comes straight after the records are written and ahead of their
                    // sync. Without it the third record of the first commit would remain behind
                    // the new ones, and the finished mark would cover it too.
                    EXPECT_EQ(order[1], cut);
                    order.erase(order.begin() + 1);
                }
                EXPECT_EQ(order, expected);
                // One sync each for the records, the finished mark, the table and the cleared
                // mark.
                EXPECT_EQ(fs_.Count(TqxpFileOp::DataSync) - syncs, 4u);
                EXPECT_EQ(fs_.Count(TqxpFileOp::SyncFolder), folderSyncs);
            }
            // Cleared, and as long as this commit's records.
            const std::string bytes = fs_.Content(journal);
            EXPECT_EQ(bytes.substr(0, 12), std::string("QXJH\0\0\0\0\2\0\0\0", 12));
            // Block 0 is journaled along with the written blocks, which makes three records for
            // blocks 3 and 5 and two for block 3 alone. The file thus goes from 13104 bytes to
            // 8740 and back.
            EXPECT_EQ(bytes.size(), 12 + (commit == 1 ? 2 : 3) * (268 + kBlock));
            EXPECT_EQ(engine.tmgr.Pool()->IdleCount(), 1u);
        }
        EXPECT_EQ(onDisk(3), 0x32);
        EXPECT_EQ(onDisk(5), 0x52);
    }
    EXPECT_TRUE(journals().empty());
}

// A journal is taken again only while no other journal of the folder is in
// use, and only after its commit ended whole: one whose commit ended before
// its records were finished, or whose tables could not be written, is not.
TEST_F(Journal, OnlyAJournalWhoseCommitEndedWholeIsTakenAgainAndOnlyAlone) {
    Engine engine(fs_);
    TqxBaseFile& file = engine.Open("/d/a.dat");
    TqxTestTransaction trans(engine.manager, false, false, nullptr);
    engine.Write(file, 3, trans, 0x33);
    TqxReadOnlyBlock* block = engine.manager.FindBlock(file, 3);
    // Shared by the journals made below: InUse counts the files held by living journals, IdleCount
    // those waiting to be taken.
    auto pool = std::make_shared<TqxJournalFilePool>();
    auto make = [&](TqxLSN aLSN) { return qxCreateFolderJournal(u"/d/", aLSN, &fs_, pool); };
    // Walks a journal through a successful commit. RemoveJournal marks the commit as ended, and
    // the reset then hands the file to the pool instead of deleting it.
    auto whole = [&](std::unique_ptr<TqxBaseJournalEngine>& aJournal) {
        aJournal->PrepareJournal();
        aJournal->AddBlock(&trans, block);
        aJournal->FinalizeJournal();
        aJournal->RemoveJournal();
        aJournal.reset();
    };
    std::unique_ptr<TqxBaseJournalEngine> a = make(5);
    whole(a);
    EXPECT_EQ(journals(), std::vector<std::string>{"/d/5.n$2"});
    EXPECT_EQ(pool->IdleCount(), 1u);

    // Taken by the next journal; one made while it is in use gets a file of
    // its own, named by its LSN, and both come back.
    std::unique_ptr<TqxBaseJournalEngine> b = make(6);
    std::unique_ptr<TqxBaseJournalEngine> c = make(7);
    // The name shows the reuse: the file keeps number 5 although the journal was made for LSN 6.
    EXPECT_EQ(b->bjeFileName, u"/d/5.n$2");
    EXPECT_EQ(c->bjeFileName, u"/d/7.n$2");
    EXPECT_EQ(pool->InUse(), 2);
    whole(c);
    whole(b);
    EXPECT_EQ(pool->InUse(), 0);
    EXPECT_EQ(pool->IdleCount(), 2u);

    // Dropped unfinished, as a rollback drops it: deleted, not kept.
    std::unique_ptr<TqxBaseJournalEngine> d = make(8);
    // Two files are idle at this point, so the name is read from the journal instead of assuming
    // which one it took. It must be saved before the reset ends the object.
    const std::u16string dropped = d->bjeFileName;
    d->PrepareJournal();
    d->AddBlock(&trans, block);
    d.reset();
    EXPECT_TRUE(fs_.Content(qxUtf16ToUtf8(dropped)).empty());
    EXPECT_EQ(pool->IdleCount(), 1u);

    // Kept for recovery (the tables' flush failed): left finished, not kept.
    std::unique_ptr<TqxBaseJournalEngine> e = make(9);
    const std::string kept = qxUtf16ToUtf8(e->bjeFileName);
    e->PrepareJournal();
    e->AddBlock(&trans, block);
    e->FinalizeJournal();
    e->KeepFile();
    e.reset();
    // The finished mark is still set, so recovery will act on this file. Were it idle in the pool,
    // a later commit would overwrite the only copy of the old blocks.
    EXPECT_EQ(fs_.Content(kept).substr(4, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(pool->IdleCount(), 0u);
    EXPECT_EQ(pool->InUse(), 0);
    // Left in place it would be counted among the journals below.
    fs_.Remove(kept);

    // The idle files go with the pool.
    std::unique_ptr<TqxBaseJournalEngine> f = make(10);
    whole(f);
    EXPECT_EQ(journals().size(), 1u);
    // Drops the test's own share of the pool. The make lambda captured the variable by reference
    // and holds no share, and the journals are already gone.
    pool.reset();
    EXPECT_TRUE(journals().empty());
    engine.manager.RollbackTransaction(&trans);
}

TEST_F(Journal, OnlyAFailSafeTransactionWithAManagerAndAClassGetsAJournal) {
    struct Case {
        const char* what;
        bool failSafe;
        bool manager;
        bool journalClass;
        // Tells the paths apart: 4 for a journaled commit, 1 for the table's own sync when
        // fail-safe has no journal, 0 for a plain commit.
        uint64_t syncs;
    };
    const Case cases[] = {
        {"plain", false, true, true, 0},
        {"fail-safe", true, true, true, 4},
        {"fail-safe without a manager", true, false, true, 1},
        {"fail-safe without a class", true, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxSetJournalEngineClass(c.journalClass ? &Tqx1xRollbackJournalEngine::StaticClass()
                                               : nullptr);
        Engine engine(fs_);
        TqxBaseFile& file = engine.Open("/d/a.dat");
        TqxTestTransaction trans(engine.manager, c.failSafe, false, nullptr);
        if (c.manager)
            trans.btTransactionMgr = &engine.tmgr;
        engine.Write(file, 4, trans, 0x44);
        fs_.ClearEvents();
        // The cases share one file system whose counters keep running, so only the difference
        // belongs to this commit.
        const uint64_t syncs = fs_.Count(TqxpFileOp::DataSync);
        trans.Commit();
        EXPECT_EQ(fs_.Count(TqxpFileOp::DataSync) - syncs, c.syncs);
        bool journaled = false;
        for (const auto& e : fs_.Events())
            journaled |= e.path.find(".n$2") != std::string::npos;
        EXPECT_EQ(journaled, c.syncs == 4);
        EXPECT_EQ(onDisk(4), 0x44);
    }
}

TEST_F(Journal, ACommitAcrossFoldersFinishesEveryJournalBeforeTheFirstTableWrite) {
    fs_.SetContent("/e/b.dat", testTableContent(8));
    Engine engine(fs_);
    TqxTestTransactionMgr other(engine.manager, u"/e/", &fs_);
    // Sends files of folder /e/ to a second manager, so that one transaction needs a journal in
    // each folder.
    struct Trans : TqxTestTransaction {
        using TqxTestTransaction::TqxTestTransaction;
        TqxBaseTransactionMgr* TransactionMgrOf(const TqxBaseFile& aFile) override {
            return aFile.fiPath == u"/e/" ? other : btTransactionMgr;
        }
        TqxBaseTransactionMgr* other = nullptr;
    } trans(engine.manager, true, false, nullptr);
    trans.btTransactionMgr = &engine.tmgr;
    trans.other = &other;
    TqxBaseFile& a = engine.Open("/d/a.dat");
    TqxBaseFile& b = engine.Open("/e/b.dat");
    engine.Write(a, 3, trans, 0x33);
    engine.Write(b, 4, trans, 0x44);
    fs_.ClearEvents();
    trans.Commit();
    int folderSyncs = 0;
    bool tableWritten = false;
    std::set<std::string> journalFolders;
    for (const auto& e : fs_.Events()) {
        if (e.op == TqxpFileOp::Write && e.path.find(".dat") != std::string::npos) {
            // The folder sync that makes a journal's name durable comes before the first table
            // write, so two of them must be on record by then, one for each folder.
            EXPECT_EQ(folderSyncs, 2) << "a table is written before both journals are finished";
            tableWritten = true;
        }
        if (e.op == TqxpFileOp::Write && e.path.find(".n$2") != std::string::npos)
            journalFolders.insert(qxpFolderOf(e.path));
        // Counts only up to the first table write; a later sync of a folder must not make up for a
        // missing early one.
        folderSyncs += e.op == TqxpFileOp::SyncFolder && !tableWritten;
    }
    EXPECT_EQ(journalFolders, (std::set<std::string>{"/d", "/e"}));
    EXPECT_EQ(onDisk(3), 0x33);
    EXPECT_EQ(onDisk(4, "/e/b.dat"), 0x44);
    EXPECT_TRUE(journals().empty());
}

// A fail-safe commit cut by a power loss at every step: after recovery the
// table holds the commit whole or not at all, and whole once the commit
// returned.
TEST_F(Journal, APowerLossAtAnyStepOfAFailSafeCommitLeavesItWholeOrAbsent) {
    const std::string before = fs_.Content("/d/a.dat");
    for (uint64_t keep : {0, 3}) {
        bool completed = false;
        // Moves the power loss one step further on each round, starting at the first, and ends
        // with the round in which Commit returns before the loss strikes. No step count has to be
        // kept up to date when the commit changes.
        for (uint64_t at = 1; !completed; ++at) {
            SCOPED_TRACE(testing::Message() << "keep " << keep << " at " << at);
            TqxpFaultFileSystem fs;
            fs.SetContent("/d/a.dat", before);
            {
                // The engine must be gone before the power loss and recovery below, as a crashed
                // process would be.
                Engine engine(fs);
                TqxBaseFile& file = engine.Open("/d/a.dat");
                TqxTestTransaction trans(engine.manager, true, false, nullptr);
                trans.btTransactionMgr = &engine.tmgr;
                for (TqxBlockNumber n : {2u, 3u, 5u, 7u})
                    engine.Write(file, n, trans, static_cast<uint8_t>(0xA0 + n));
                fs.PowerLossAt(at, keep);
                try {
                    trans.Commit();
                    completed = true;
                } catch (const EqxBaseException&) {
                    // As the server does with a commit that failed.
                    trans.Rollback();
                }
                // A commit cut short can raise this flag, and it would spoil the next round.
                qxClearEngineFatalError();
            }
            // Strikes also after a commit that returned, so that round proves the changes were
            // durable and not merely written.
            fs.PowerLoss();
            const TqxJournalRecovery result =
                Tqx1xRollbackJournalEngine::StaticClass().CheckFolder(u"a", u"/d/", &fs);
            EXPECT_TRUE(result.Complete());
            const std::string after = fs.Content("/d/a.dat");
            ASSERT_GE(after.size(), 8 * kBlock);
            // Block 3 decides which state is expected, and the other written blocks must agree
            // with it. A mix of 0xA0 + n and old markers would be a half-applied commit.
            const bool isNew = static_cast<uint8_t>(after[3 * kBlock + 100]) == 0xA3;
            if (completed) {
                EXPECT_TRUE(isNew);
            }
            for (TqxBlockNumber n : {2u, 3u, 5u, 7u})
                EXPECT_EQ(static_cast<uint8_t>(after[n * kBlock + 100]), isNew ? 0xA0 + n : n % 251)
                    << "block " << n;
            // Block 0 is the old one exactly, or carries the commit's LSN.
            if (!isNew) {
                EXPECT_EQ(after.substr(0, kBlock), before.substr(0, kBlock));
            }
            for (const std::string& name : fs.Names())
                EXPECT_EQ(name.find(".n$2"), std::string::npos) << name;
        }
    }
}

TEST_F(Journal, RecoveryAppliesFinishedJournalsAndKeepsWhatItCannotReplay) {
    struct Case {
        // Shown by SCOPED_TRACE when a check fails, as the loop gives no other hint to the case.
        const char* what;
        std::string journal;
        // Byte 100 of blocks 0, 3 and 5 afterwards; whether the journal stays.
        std::vector<uint8_t> blocks;
        bool kept;
        // A file whose header signature isn't a journal's: it is left on disk but counted here and
        // not among the kept ones.
        bool foreign = false;
    };
    // Several journals put a good record for block 5 ahead of the bad one, and block 5 must still
    // read 5 afterwards: a journal is checked to its end before its first image is applied. The
    // cut one has 12 + 268 + 4096 + 268 + 100 = 4744 bytes, ending 100 bytes into its second
    // image. Block 8 is out of range because the table ends at block 7.
    const Case cases[] = {
        {"finished: blocks 5 and 0 restored",
         journalBytes(-1, 2, {{5, 0x15}, {0, 0x10}}),
         {0x10, 3, 0x15},
         false},
        {"unfinished: deleted, nothing touched", journalBytes(0, 2, {{5, 0x15}}), {0, 3, 5}, false},
        {"header cut short: deleted", "QXJH\xFF", {0, 3, 5}, false},
        {"last record cut short: nothing applied",
         journalBytes(-1, 2, {{5, 0x15}, {3, 0x13}}).substr(0, 12 + 268 + 4096 + 268 + 100),
         {0, 3, 5},
         true},
        {"foreign signature",
         "ABCD" + journalBytes(-1, 2, {{5, 0x15}}).substr(4),
         {0, 3, 5},
         false,
         true},
        {"record signature",
         journalBytes(-1, 2, {{5, 0x15}, {3, 0x13, 255, "/d/a.dat", 0, "QXJX"}}),
         {0, 3, 5},
         true},
        {"image kind", journalBytes(-1, 2, {{5, 0x15}, {3, 0x13, 7}}), {0, 3, 5}, true},
        {"size code beyond 64 KB",
         journalBytes(-1, 2, {{5, 0x15, 255, "/d/a.dat", 5}}),
         {0, 3, 5},
         true},
        {"size code not the table's",
         journalBytes(-1, 2, {{5, 0x15, 255, "/d/a.dat", 1}}),
         {0, 3, 5},
         true},
        {"unknown kind", journalBytes(-1, 3, {{5, 0x15}}), {0, 3, 5}, true},
        {"block beyond the table", journalBytes(-1, 2, {{5, 0x15}, {8, 0x18}}), {0, 3, 5}, true},
        {"a table of another folder, by bare name",
         journalBytes(-1, 2, {{5, 0x15, 255, "C:\\elsewhere\\a.dat"}}),
         {0, 3, 0x15},
         false},
        {"a name that leaves the folder",
         journalBytes(-1, 2, {{5, 0x15, 255, "/d/.."}}),
         {0, 3, 5},
         true},
        {"a table not in the folder",
         journalBytes(-1, 2, {{5, 0x15, 255, "/d/b.dat"}}),
         {0, 3, 5},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs_.SetContent("/d/a.dat", testTableContent(8));
        fs_.SetContent("/d/12.n$2", c.journal);
        const TqxJournalRecovery result = recover();
        // The number counts whatever becomes of the file, even a foreign one, since a new journal
        // must not run into its name.
        EXPECT_EQ(result.highestLSN, 12);
        EXPECT_EQ(result.kept.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(result.foreign, c.foreign ? 1 : 0);
        // Content is empty once the file is deleted, which must happen exactly when the journal is
        // neither kept nor foreign.
        EXPECT_EQ(fs_.Content("/d/12.n$2").empty(), !c.kept && !c.foreign);
        EXPECT_EQ(onDisk(0), c.blocks[0]);
        EXPECT_EQ(onDisk(3), c.blocks[1]);
        EXPECT_EQ(onDisk(5), c.blocks[2]);
        if (!fs_.Content("/d/12.n$2").empty())
            fs_.Remove("/d/12.n$2");
    }
}

TEST_F(Journal, JournalsAreUndoneNewestFirstAndRedoneOldestFirst) {
    // In name order "20" comes after "1": the numbers give the order.
    struct Case {
        const TqxJournalEngineClass* cls;
        int32_t kind;
        uint8_t image;
        // Both journals hold an image of block 3, so the one applied last shows. Undoing goes from
        // 20 down to 1 and ends at 0x01, the oldest state; redoing goes from 1 up to 20 and ends
        // at 0x20, the newest.
        uint8_t result;
    };
    const Case cases[] = {
        {&Tqx1xRollbackJournalEngine::StaticClass(), 2, qxJournalBeforeImage, 0x01},
        {&Tqx1xCommitJournalEngine::StaticClass(), 1, qxJournalAfterImage, 0x20},
        // Kind 0 follows the class that checks: a rollback class undoes.
        {&Tqx1xRollbackJournalEngine::StaticClass(), 0, qxJournalBeforeImage, 0x01},
        {&Tqx1xJournalEngine::StaticClass(), 0, qxJournalAfterImage, 0x20},
        {&Tqx1xCommitJournalEngine::StaticClass(), 0, qxJournalAfterImage, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << qxU8(c.cls->ClassName()) << " kind " << c.kind);
        fs_.SetContent("/d/a.dat", testTableContent(8));
        // Block 4 gets an image of the opposite direction, 0 where the case uses 255 and the
        // reverse, to show that recovery passes over it.
        const uint8_t other = c.image == 0 ? 255 : 0;
        fs_.SetContent("/d/1.n$2",
                       journalBytes(-1, c.kind, {{3, 0x01, c.image}, {4, 0x77, other}}));
        fs_.SetContent("/d/20.n$2", journalBytes(-1, c.kind, {{3, 0x20, c.image}}));
        const TqxJournalRecovery result = recover(*c.cls);
        EXPECT_TRUE(result.Complete());
        EXPECT_EQ(result.deleted, 2);
        EXPECT_EQ(result.highestLSN, 20);
        EXPECT_EQ(onDisk(3), c.result);
        // The image of the other direction is never applied.
        EXPECT_EQ(onDisk(4), 4);
    }
}

TEST_F(Journal, ALiveJournalIsSkippedAndANewJournalTakesTheNextFreeNumber) {
    Engine engine(fs_);
    TqxBaseFile& file = engine.Open("/d/a.dat");
    TqxTestTransaction trans(engine.manager, false, false, nullptr);
    engine.Write(file, 3, trans, 0x33);
    // Takes the number the journal below asks for. PrepareJournal must not overwrite an existing
    // file, whatever it holds, and moves on to 6.
    fs_.SetContent("/d/5.n$2", "not a journal at all");
    auto journal = Tqx1xRollbackJournalEngine::StaticClass().Create(u"/d/5.n$2");
    journal->bjeFileSystem = &fs_;
    journal->PrepareJournal();
    EXPECT_EQ(journal->bjeFileName, u"/d/6.n$2");
    EXPECT_EQ(fs_.Content("/d/5.n$2"), "not a journal at all");
    journal->AddBlock(&trans, engine.manager.FindBlock(file, 3));
    journal->FinalizeJournal();
    // Finished and on disk, but its commit still runs: recovery leaves it,
    // and the next LSN goes above every journal number seen.
    const TqxJournalRecovery result = Tqx1xRollbackJournalEngine::StaticClass().CheckFolder(
        u"alias", u"/d/", &fs_, &engine.manager);
    // The highest number seen is 6, so the next LSN is 7 and its journal name is free.
    EXPECT_EQ(engine.manager.GetNextLSN(), 7);
    EXPECT_EQ(result.live, 1);
    EXPECT_EQ(result.foreign, 1);
    EXPECT_EQ(result.highestLSN, 6);
    EXPECT_TRUE(result.Complete());
    EXPECT_FALSE(fs_.Content("/d/6.n$2").empty());
    EXPECT_EQ(onDisk(3), 3);
    journal->RemoveJournal();
    EXPECT_TRUE(fs_.Content("/d/6.n$2").empty());
    engine.manager.RollbackTransaction(&trans);
}

TEST_F(Journal, AMissingFolderIsRefused) {
    // No file system is passed in this test, so the folder is looked for on the real disk, in a
    // place below the test directory that isn't expected to exist.
    const std::u16string missing = qxUtf8ToUtf16(testing::TempDir() + "no-such-folder/");
    EXPECT_EQ(codeOf([&] { Tqx1xRollbackJournalEngine::StaticClass().CheckFolder(u"a", missing); }),
              qxeAliasDirectoryMissing);
}

// A new table's name is durable once its first fail-safe commit returns,
// with or without a journal; a plain commit leaves it to the system.
TEST_F(Journal, ATableCreatedAndCommittedFailSafeSurvivesAPowerLoss) {
    for (bool failSafe : {true, false}) {
        SCOPED_TRACE(failSafe);
        // Outlives the table and its buffer manager, which are closed in the inner scope before
        // the power loss strikes.
        TqxpFaultFileSystem fs;
        {
            TqxBufferManager manager(u"/tmp");
            TqxOverlappedWin32File file(fs);
            file.fiName = u"/d/n.dat";
            file.fiPath = u"/d/";
            file.fiBufMgr = &manager;
            file.OpenFile(omReadWrite, smExclusive, true, false);
            TqxTestTransaction trans(manager, failSafe, false, nullptr);
            // The header must become block 0 of the empty file, as the next step fetches it by
            // that number.
            ASSERT_EQ(file.AddHeader(&trans, {}, kTestSignature), 0u);
            TqxReleaseMethod release;
            void* image = manager.GetBlock(file, &trans, release, true, 0);
            std::memcpy(image, testHeader(0).data(), kBlock);
            release(image);
            trans.Commit();
            manager.RemoveFile(file);
            file.CloseFile();
        }
        fs.PowerLoss();
        // Without the fail-safe syncs the new file does not outlast the power loss, and its
        // content reads as empty.
        EXPECT_EQ(fs.Content("/d/n.dat").substr(0, 4), failSafe ? "TST!" : "");
    }
}

// An enciphered table's journal holds its images as the file stores them.
TEST_F(Journal, AnEncipheredTablesImagesAreJournaledEnciphered) {
    std::string content = testTableContent(8);
    // The cipher's name with its length in front, as the table header stores it; the table is
    // opened with an encryption engine because of it.
    content.replace(28, 4, "\x03Xor");
    // The cipher's key 0x5A, kept in its header part.
    content[64] = static_cast<char>(0x5A ^ 0xFF);
    // Starts at block 1, as block 0 stays readable: it holds the cipher's name and key, which are
    // needed before anything can be deciphered.
    for (size_t i = kBlock; i < content.size(); ++i)
        content[i] = static_cast<char>(content[i] ^ 0x5A);
    fs_.SetContent("/d/x.dat", content);
    {
        Engine engine(fs_);
        TqxBaseFile& file = engine.Open("/d/x.dat");
        ASSERT_NE(file.fiEncryptionEngine, nullptr);
        TqxTestTransaction trans(engine.manager, false, false, nullptr);
        engine.Write(file, 3, trans, 0x33);
        auto journal = Tqx1xJournalEngine::StaticClass().Create(u"/d/3.n$2");
        journal->bjeFileSystem = &fs_;
        journal->PrepareJournal();
        journal->AddBlock(&trans, engine.manager.FindBlock(file, 3));
        journal->FinalizeJournal();
        const std::string bytes = fs_.Content("/d/3.n$2");
        ASSERT_EQ(bytes.size(), 12 + 2 * (268 + kBlock));
        // The before image is the block on disk; the after image deciphers to the change.
        EXPECT_EQ(bytes.substr(12 + 268, kBlock), content.substr(3 * kBlock, kBlock));
        // Byte 100 of the second record's image: 12 for the file header, two record headers, one
        // whole image, then 100. XOR with 0x5A turns the stored byte back into 0x33.
        EXPECT_EQ(static_cast<uint8_t>(bytes[12 + 2 * 268 + kBlock + 100]) ^ 0x5A, 0x33);
        // Leaves the finished journal on disk past the reset, as recovery needs it below.
        journal->KeepFile();
        journal.reset();
        engine.manager.RollbackTransaction(&trans);
    }
    // Undone by recovery, the table reads as before.
    fs_.SetContent("/d/x.dat", std::string(content).replace(3 * kBlock + 100, 1, "\x77"));
    // Kind 0 is undone here because the rollback class checks the folder. The before image is put
    // back as stored, without deciphering, which is why the damaged byte 0x77 gives way to the
    // original enciphered one.
    ASSERT_TRUE(recover().Complete());
    EXPECT_EQ(fs_.Content("/d/x.dat"), content);
}

// A table write that fails after the journal is final: the commit fails,
// its journal stays, and recovery undoes what was written.
TEST_F(Journal, AFailedTableSyncKeepsTheJournalForRecovery) {
    {
        Engine engine(fs_);
        TqxBaseFile& file = engine.Open("/d/a.dat");
        TqxTestTransaction trans(engine.manager, true, false, nullptr);
        trans.btTransactionMgr = &engine.tmgr;
        engine.Write(file, 3, trans, 0x33);
        engine.Write(file, 5, trans, 0x55);
        // The journal's two syncs pass; the table's fails after its write.
        fs_.FailNth(TqxpFileOp::DataSync, 3);
        EXPECT_EQ(codeOf([&] { trans.Commit(); }), qxeWriteFailure);
        // With the flag raised, the new marker is on disk and the journal remains as the only way
        // back. TearDown lowers the flag for the next test.
        EXPECT_TRUE(qxEngineFatalError());
        EXPECT_EQ(onDisk(3), 0x33);
        EXPECT_EQ(journals().size(), 1u);
    }
    const TqxJournalRecovery result = recover();
    EXPECT_TRUE(result.Complete());
    EXPECT_EQ(result.deleted, 1);
    // Compares the whole table, so block 0, which the commit also changes, must be restored along
    // with blocks 3 and 5.
    EXPECT_EQ(fs_.Content("/d/a.dat"), testTableContent(8));
    EXPECT_TRUE(journals().empty());
}

} // namespace qxseJournalEngine_test

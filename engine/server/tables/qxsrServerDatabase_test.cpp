/*
 * Exercises server databases opened through engine sessions, mostly over real files in the test
 * folder and once over an in-memory folder. The fixture starts an engine with two sessions, and
 * the tests usually open one database per session on the same folder, change tables through one
 * and observe the result through the other. Since both databases work on one shared folder object,
 * those tests check what is shared (tables, names, locks) against what stays with a database (open
 * mode, private temporary tables, changes seen through its cursors). Outcomes are checked three
 * ways: by returned error code, by a second database's view and by the files left on disk.
 * StartBoth must run before a test opens a database, and a second session closed early must be set
 * to null.
 */
#include "engine/server/tables/qxsrServerDatabase.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "platform/files/qxpForwardFiles.h"

using namespace qxsr_test;

namespace qxsrServerDatabase_test {

// The folder syncs and moves a table operation makes.
class TRecordingFiles final : public TqxpForwardingFileSystem {
public:
    // Operations still go to the local file system, so a test sees real files as well as the
    // record of what was done to them.
    TRecordingFiles() : TqxpForwardingFileSystem(qxpLocalFileSystem()) {}
    void After(TqxpFileOp aOp, const std::string&) override { ops.push_back(aOp); }
    int Count(TqxpFileOp aOp) const {
        return static_cast<int>(std::count(ops.begin(), ops.end(), aOp));
    }
    // Kept in order and not cleared between steps, so counts are running totals for the life of
    // the object.
    std::vector<TqxpFileOp> ops;
};

// Real server databases on the test folder, for the session "user" and a
// second session "other".
class ServerDatabase : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
    }
    // The second session belongs to this fixture and is closed before the base class tears down
    // what it runs on. A test that closes it itself must null the pointer, or it would be closed
    // twice.
    void TearDown() override {
        if (other) {
            EXPECT_EQ(other->Close(), 0u);
        }
        ServerSessionTest::TearDown();
    }
    // A failed ASSERT leaves only this helper, not the calling test. The member is set after the
    // open succeeded, so TearDown does not try to close a session that was refused.
    void StartBoth(TqxServerEngineOptions aOptions = {}) {
        Start(aOptions);
        TqxAbstractSession* opened = nullptr;
        ASSERT_EQ(engine->SessionOpen(opened, u"other", u"", u"elsewhere", 0), 0u);
        other = opened;
    }
    // Without aCode the open is expected to succeed and a failure is reported here with the last
    // error text. With aCode the caller judges the code itself, which is how refused opens are
    // tested. The cast gives null when no database came back, so callers must not use the result
    // unchecked after a refusal.
    TqxServerDatabase* OpenOn(TqxAbstractSession* aSession, const std::u16string& aPath,
                              TqxOpenMode aOpenMode = omReadWrite,
                              TqxShareMode aShareMode = smShared, uint32_t* aCode = nullptr) {
        TqxAbstractDatabase* database = nullptr;
        const uint32_t code =
            aSession->DatabaseOpen(database, u"Path", aPath, nullptr, aOpenMode, aShareMode, 0);
        if (aCode)
            *aCode = code;
        else
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
        return dynamic_cast<TqxServerDatabase*>(database);
    }
    // An auto-increment key and a name; aSecondFile adds a file ".ext2".
    static void Build(TqxDataDictionary& aDictionary, bool aSecondFile = false) {
        // The order matters to the tests: Id gets index 0 and Name index 1, and several tests look
        // Name up and expect 1.
        aDictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, true);
        aDictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 40, 0, false);
        aDictionary.EnsureAutoIncDescriptor();
        if (aSecondFile)
            aDictionary.FilesDescriptor()->AddFile(u".ext2", qxbs4k, u"second");
    }
    // Returns the code instead of asserting it, so the same helper serves builds that should
    // succeed and builds that should be refused. Each call uses a fresh dictionary.
    uint32_t Make(TqxServerDatabase* aDatabase, std::u16string_view aName,
                  TqxTableScope aScope = tsPersistent, bool aSecondFile = false) {
        TqxDataDictionary dictionary;
        Build(dictionary, aSecondFile);
        return aDatabase->TableBuild(false, aName, u"", dictionary, aScope, false);
    }
    // If the query fails, the failure is recorded and the answer normally stays false, so read a
    // false together with the reported code.
    bool Exists(TqxServerDatabase* aDatabase, std::u16string_view aName) {
        bool exists = false;
        EXPECT_EQ(aDatabase->TableExists(aName, u"", exists, false), 0u);
        return exists;
    }
    std::string File(const std::string& aName) const { return dir + "/" + aName; }
    bool OnDisk(const std::string& aName) const { return std::filesystem::exists(File(aName)); }
    // The records of aName, read through the open table.
    uint32_t RecordCount(TqxServerDatabase* aDatabase, std::u16string_view aName) {
        // Asking for the table opens it in the folder if it was closed; tests also use this helper
        // just for that effect. A table that cannot be had counts as 0 records, but the
        // expectation below has then already failed.
        TqxServerBaseTable* table = nullptr;
        bool readOnly = false;
        EXPECT_EQ(aDatabase->sdGetTable(table, aName, u"", false, readOnly, false), 0u);
        return table ? table->sbtRecordEngine->GetRecordCount(nullptr) : 0;
    }
    void AddRecord(TqxServerDatabase* aDatabase, std::u16string_view aName) {
        TqxServerBaseTable* table = nullptr;
        bool readOnly = false;
        ASSERT_EQ(aDatabase->sdGetTable(table, aName, u"", false, readOnly, false), 0u);
        // A zeroed buffer much larger than the record, which has only an auto-increment key and a
        // 40-character name.
        std::vector<uint8_t> record(4096, 0);
        // The transaction runs on the first session even when aDatabase was opened by the second
        // one. What a test varies with aDatabase is therefore the database the table is reached
        // through, not the session that writes.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        TqxRefNr ref = 0;
        table->sbtRecordEngine->AddRecord(&trans, ref, record.data());
        trans.Commit();
    }

    // Null until StartBoth has opened it, and again after a test has closed it early.
    TqxAbstractSession* other = nullptr;
};

TEST_F(ServerDatabase, SessionsOpenServerDatabasesThatShareTheFolder) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    TqxServerDatabase* theirs = OpenOn(other, Dir());
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    // Compares pointers: both databases must hold the very same folder object, not two objects for
    // one path. The visibility checks in the later tests rest on this.
    EXPECT_EQ(mine->Folder(), theirs->Folder());
    std::u16string path;
    EXPECT_EQ(mine->GetPath(path), 0u);
    EXPECT_EQ(path, mine->Folder()->Path());
}

// Checks the conflict in both directions: an exclusive holder shuts out later opens, and a shared
// holder shuts out a later exclusive open.
TEST_F(ServerDatabase, ExclusiveOpensOfOneFolderConflictAcrossSessions) {
    StartBoth();
    uint32_t code = 0;
    TqxServerDatabase* exclusive = OpenOn(session, Dir(), omReadWrite, smExclusive);
    ASSERT_NE(exclusive, nullptr);
    EXPECT_EQ(OpenOn(other, Dir(), omReadWrite, smExclusive, &code), nullptr);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
    // Even a shared, read-only open is refused, so exclusive use bars readers as well as writers.
    EXPECT_EQ(OpenOn(other, Dir(), omReadOnly, smShared, &code), nullptr);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
    // Gives up the exclusive claim. Without this the shared open that follows would meet it, and
    // the reverse direction could not be tested.
    exclusive->Free();
    TqxServerDatabase* shared = OpenOn(session, Dir());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(OpenOn(other, Dir(), omReadWrite, smExclusive, &code), nullptr);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
}

// Takes one table through build, insert, empty, rename and delete in one database and asks the
// other after each step. The steps build on each other, so their order cannot change.
TEST_F(ServerDatabase, TableChangesAreSeenByASecondSession) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    TqxServerDatabase* theirs = OpenOn(other, Dir());

    ASSERT_EQ(Make(mine, u"Karty"), 0u) << qxTestLastError().second;
    EXPECT_TRUE(OnDisk("Karty.qx1"));
    EXPECT_TRUE(Exists(theirs, u"Karty"));
    // Table names are found without regard to case.
    EXPECT_TRUE(Exists(theirs, u"KARTY"));
    TStringList list;
    ASSERT_EQ(theirs->TableGetList(list), 0u);
    // Index 0 because this is the only table in the folder so far.
    EXPECT_EQ(list.IndexOf(u"Karty"), 0);
    TqxDataDictionary dictionary;
    ASSERT_EQ(theirs->TableGetDictionary(u"Karty", u"", dictionary), 0u)
        << qxTestLastError().second;
    EXPECT_EQ(dictionary.FieldsDescriptor()->GetFieldFromName(u"Name"), 1);

    AddRecord(mine, u"Karty");
    EXPECT_EQ(RecordCount(theirs, u"Karty"), 1u);
    ASSERT_EQ(mine->TableEmpty(u"Karty", u""), 0u) << qxTestLastError().second;
    EXPECT_EQ(RecordCount(theirs, u"Karty"), 0u);
    // Emptying drops the records but keeps the structure, so the dictionary must still be readable
    // and hold the same fields.
    ASSERT_EQ(theirs->TableGetDictionary(u"Karty", u"", dictionary), 0u);
    EXPECT_EQ(dictionary.FieldsDescriptor()->GetFieldFromName(u"Name"), 1);

    ASSERT_EQ(mine->TableRename(u"Karty", u"Slownik", u""), 0u) << qxTestLastError().second;
    EXPECT_FALSE(OnDisk("Karty.qx1"));
    EXPECT_TRUE(OnDisk("Slownik.qx1"));
    EXPECT_FALSE(Exists(theirs, u"Karty"));
    EXPECT_TRUE(Exists(theirs, u"Slownik"));

    ASSERT_EQ(mine->TableDelete(u"Slownik", u""), 0u) << qxTestLastError().second;
    EXPECT_FALSE(OnDisk("Slownik.qx1"));
    EXPECT_FALSE(Exists(theirs, u"Slownik"));
    // The delete came from the other database, yet this one must already answer that the table is
    // gone rather than work from a remembered entry.
    EXPECT_EQ(theirs->TableDelete(u"Slownik", u""), qxeTableDoesNotExist);
    // Every change moved the structure counter the other database sees.
    EXPECT_GE(theirs->GetStructureGeneration(), 1);
}

// Runs a list of calls with their expected codes against one database. The cases run in order and
// share the table T, so the refused renames and deletes must leave it intact for the cases after
// them.
TEST_F(ServerDatabase, NameChecksOfThePublicOperations) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    ASSERT_EQ(Make(mine, u"T"), 0u);
    TqxDataDictionary dictionary;
    Build(dictionary);
    // The code; a table reported as existing fails the test.
    auto existsAnswer = [&](std::u16string_view aName) {
        // Starts as true so that the call has to write false. This also covers the malformed child
        // name, where an error is returned but the answer must still be cleared.
        bool exists = true;
        const uint32_t code = mine->TableExists(aName, u"", exists, false);
        EXPECT_FALSE(exists);
        return code;
    };
    // The call is stored as a function so that it runs in the loop below, inside the trace that
    // names its case, and not while the list is being built.
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t code;
    };
    const Case cases[] = {
        {"build, a dot in a persistent name",
         [&] { return mine->TableBuild(false, u"a.b", u"", dictionary, tsPersistent, false); },
         qxeInvalidTableName},
        {"build, a dot in a temporary name",
         [&] { return mine->TableBuild(false, u"a.b", u"", dictionary, tsTempGlobal, false); }, 0},
        {"build, an empty name passes the frame, not the folder",
         [&] { return mine->TableBuild(false, u"", u"", dictionary, tsPersistent, false); },
         qxeInvalidTableName},
        {"build, a child separator",
         [&] { return mine->TableBuild(false, u"a:b", u"", dictionary, tsPersistent, false); },
         qxeInvalidTableName},
        {"build, a reserved name",
         [&] { return mine->TableBuild(false, u"$x", u"", dictionary, tsPersistent, false); },
         qxeInvalidTableName},
        {"build, a reserved name where the system is allowed",
         [&] { return mine->TableBuild(false, u"$x", u"", dictionary, tsPersistent, true); }, 0},
        {"build, a trailing blank",
         [&] { return mine->TableBuild(false, u"T ", u"", dictionary, tsPersistent, false); },
         qxeInvalidTableName},
        {"build over an existing table",
         [&] { return mine->TableBuild(false, u"t", u"", dictionary, tsPersistent, false); },
         qxeTableAlreadyExists},
        {"delete, an empty name", [&] { return mine->TableDelete(u"", u""); },
         qxeTableDoesNotExist},
        {"delete, a missing table", [&] { return mine->TableDelete(u"Nic", u""); },
         qxeTableDoesNotExist},
        {"delete, a path", [&] { return mine->TableDelete(u"../T", u""); }, qxeInvalidTableName},
        {"dictionary, a child", [&] { return mine->TableGetDictionary(u"T:C", u"", dictionary); },
         qxeInvalidTableName},
        {"exists, an empty name", [&] { return existsAnswer(u""); }, 0},
        {"exists, a missing child", [&] { return existsAnswer(u"T:Child"); }, 0},
        {"exists, a bad child", [&] { return existsAnswer(u"T:a*b"); }, qxeInvalidTableName},
        {"rename to an empty name", [&] { return mine->TableRename(u"T", u"", u""); },
         qxeInvalidTableName},
        {"rename to a dotted name", [&] { return mine->TableRename(u"T", u"T.x", u""); },
         qxeInvalidTableName},
        {"empty, a missing table", [&] { return mine->TableEmpty(u"Nic", u""); },
         qxeTableDoesNotExist},
        {"recover, a child",
         [&] {
             TqxAbstractTaskInfo* task = nullptr;
             return mine->TableRecover(u"T:C", u"", task);
         },
         qxeInvalidTableName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code) << qxTestLastError().second;
    }
    // T has survived the refused operations. The reserved name was built as a persistent table and
    // has a file, while the dotted name was accepted only as a temporary table and has none.
    EXPECT_TRUE(OnDisk("T.qx1"));
    EXPECT_TRUE(OnDisk("$x.qx1"));
    EXPECT_FALSE(OnDisk("a.b.qx1"));
}

TEST_F(ServerDatabase, ReadOnlyDatabaseChangesNoTable) {
    StartBoth();
    TqxServerDatabase* writer = OpenOn(session, Dir());
    ASSERT_EQ(Make(writer, u"T"), 0u);
    // Opened while the writer is still open on the same folder: being read-only is a property of
    // the database, not of the folder they share.
    TqxServerDatabase* reader = OpenOn(other, Dir(), omReadOnly);
    // The name U is free and valid, so the refusal can only come from the open mode.
    EXPECT_EQ(Make(reader, u"U"), qxeDatabaseReadOnly);
    EXPECT_EQ(reader->TableDelete(u"T", u""), qxeDatabaseReadOnly);
    EXPECT_EQ(reader->TableRename(u"T", u"U", u""), qxeDatabaseReadOnly);
    EXPECT_EQ(reader->TableEmpty(u"T", u""), qxeDatabaseReadOnly);
    // Reading still works, and the table outlived the refused delete, rename and empty.
    EXPECT_TRUE(Exists(reader, u"T"));
}

// A move never replaces a file: a rename onto a table, or onto a stray file
// of its second file, answers 13060 and leaves every file where it was.
TEST_F(ServerDatabase, RenameOntoAnExistingTableReplacesNothing) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    // X gets two files, X.qx1 and X.ext2, because a rename has to move both or neither.
    ASSERT_EQ(Make(mine, u"X", tsPersistent, true), 0u) << qxTestLastError().second;
    ASSERT_EQ(Make(mine, u"Y"), 0u);
    ASSERT_TRUE(OnDisk("X.ext2"));
    // The whole content is kept for comparison, since a replaced file would still exist under the
    // same name.
    const std::string y = readFile(File("Y.qx1"));
    EXPECT_EQ(mine->TableRename(u"X", u"Y", u""), qxeTableAlreadyExists);
    EXPECT_EQ(readFile(File("Y.qx1")), y);
    EXPECT_TRUE(OnDisk("X.qx1"));

    // Only the second file's target is taken: the first move is undone.
    writeFile(File("Z.ext2"), "stray");
    EXPECT_EQ(mine->TableRename(u"X", u"Z", u""), qxeTableAlreadyExists);
    EXPECT_TRUE(OnDisk("X.qx1"));
    EXPECT_TRUE(OnDisk("X.ext2"));
    EXPECT_FALSE(OnDisk("Z.qx1"));
    EXPECT_EQ(readFile(File("Z.ext2")), "stray");

    // With a free target both files move, which shows that the refusals above left X in a usable
    // state.
    ASSERT_EQ(mine->TableRename(u"X", u"W", u""), 0u) << qxTestLastError().second;
    EXPECT_TRUE(OnDisk("W.qx1"));
    EXPECT_TRUE(OnDisk("W.ext2"));
    EXPECT_FALSE(OnDisk("X.ext2"));
}

// Runs the same build, rename and delete twice, without and with forced fail-safe mode, and counts
// the folder syncs. The final delete also leaves the name T free for the second pass.
TEST_F(ServerDatabase, FailSafeFolderIsSyncedAfterEveryFileChange) {
    for (const bool failSafe : {false, true}) {
        SCOPED_TRACE(failSafe ? "fail-safe" : "plain");
        TqxServerEngineOptions options;
        if (failSafe)
            options.Include(seoForceFailSafe);
        // Only the second pass finds a session here. It is closed and the engine made inactive so
        // that StartBoth can start again with the other options.
        if (session) {
            ASSERT_EQ(session->Close(), 0u);
            session = nullptr;
            engine->SetState(qxsInactive);
        }
        StartBoth(options);
        TqxServerDatabase* mine = OpenOn(session, Dir());
        TRecordingFiles files;
        mine->Folder()->SetFileSystem(files);
        // Syncs per durable step. The totals run on: the build adds 2, the rename 1 and the delete
        // 1, giving 2, 3 and 4 in fail-safe mode and 0 throughout in plain mode.
        const int expected = failSafe ? 1 : 0;
        // A build's commit is fail-safe there too: its journal's name is
        // made durable before the table is written, then the table's.
        ASSERT_EQ(Make(mine, u"T"), 0u);
        EXPECT_EQ(files.Count(TqxpFileOp::SyncFolder), 2 * expected);
        ASSERT_EQ(mine->TableRename(u"T", u"U", u""), 0u);
        EXPECT_EQ(files.Count(TqxpFileOp::Rename), 1);
        EXPECT_EQ(files.Count(TqxpFileOp::SyncFolder), 3 * expected);
        ASSERT_EQ(mine->TableDelete(u"U", u""), 0u);
        EXPECT_EQ(files.Count(TqxpFileOp::Remove), 1);
        EXPECT_EQ(files.Count(TqxpFileOp::SyncFolder), 4 * expected);
        // The recorder is a local of this pass, so the folder gets the local file system back
        // before the recorder is destroyed.
        mine->Folder()->SetFileSystem(qxpLocalFileSystem());
        // Closed and nulled here because the next pass opens a new second session, and TearDown
        // must not close this one again.
        EXPECT_EQ(other->Close(), 0u);
        other = nullptr;
    }
}

TEST_F(ServerDatabase, FreeSpaceIsTheKilobytesStatvfsCounts) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    // Neither a zero nor a positive number, so a call that reports success without storing a value
    // fails the checks below.
    int64_t freeSpace = -1;
    ASSERT_EQ(mine->GetFreespace(freeSpace), 0u);
    struct statvfs info {};
    ASSERT_EQ(::statvfs(dir.c_str(), &info), 0);
    // f_bavail counts blocks of f_frsize bytes. With 1,000,000 blocks of 4096 bytes this gives
    // 4,000,000 KB. Both factors are widened first so that the product is computed in 64 bits. The
    // tolerance below is 64 * 1024 KB, that is 64 MB.
    const int64_t expected =
        static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize) / 1024;
    // Other work on the volume moves it a little between the two calls.
    EXPECT_NEAR(static_cast<double>(freeSpace), static_cast<double>(expected), 64.0 * 1024);
    EXPECT_GT(freeSpace, 0);
}

TEST_F(ServerDatabase, DatabaseTemporaryTablesBelongToOneDatabase) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    TqxServerDatabase* theirs = OpenOn(other, Dir());
    // Make passes the persistent scope here and for the next table, yet both end up temporary: the
    // form of the name decides. A leading ## makes the table private to one database, and angle
    // brackets make it visible to the other one too.
    ASSERT_EQ(Make(mine, u"##Mine"), 0u) << qxTestLastError().second;
    ASSERT_EQ(Make(mine, u"<Global>"), 0u) << qxTestLastError().second;
    EXPECT_TRUE(Exists(mine, u"##mine"));
    EXPECT_FALSE(Exists(theirs, u"##Mine"));
    EXPECT_TRUE(Exists(theirs, u"<Global>"));
    // Private names are still unique within their database.
    EXPECT_EQ(Make(mine, u"##Mine"), qxeTableAlreadyExists);
    TStringList list;
    ASSERT_EQ(mine->TableGetList(list), 0u);
    EXPECT_GE(list.IndexOf(u"##Mine"), 0);
    EXPECT_GE(list.IndexOf(u"<Global>"), 0);
    TStringList theirList;
    ASSERT_EQ(theirs->TableGetList(theirList), 0u);
    // The private table must be missing from the other database's list as well as from its
    // existence check.
    EXPECT_LT(theirList.IndexOf(u"##Mine"), 0);
    TqxDataDictionary dictionary;
    ASSERT_EQ(mine->TableGetDictionary(u"##Mine", u"", dictionary), 0u);
    EXPECT_EQ(dictionary.BaseName(), u"##Mine");
    ASSERT_EQ(mine->TableRename(u"##Mine", u"##Renamed", u""), 0u);
    EXPECT_TRUE(Exists(mine, u"##Renamed"));
    ASSERT_EQ(mine->TableDelete(u"##Renamed", u""), 0u);
    EXPECT_FALSE(Exists(mine, u"##Renamed"));
    // A global temporary table is renamed in memory for every database.
    ASSERT_EQ(theirs->TableRename(u"<Global>", u"<Moved>", u""), 0u) << qxTestLastError().second;
    EXPECT_TRUE(Exists(mine, u"<Moved>"));
    EXPECT_FALSE(Exists(mine, u"<Global>"));
    // Nothing of either reached the disk.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    // Together with the count of 1 above, this shows that the only file in the folder is the
    // configuration file and that no temporary table left one.
    EXPECT_TRUE(OnDisk("qxTrans.cfg"));
}

TEST_F(ServerDatabase, InMemoryFolderKeepsItsTablesForEveryDatabase) {
    StartBoth();
    // Both sessions give the same special path and must reach the same in-memory tables, just as
    // two opens of one disk path do.
    TqxServerDatabase* mine = OpenOn(session, u"#memory");
    TqxServerDatabase* theirs = OpenOn(other, u"#memory");
    ASSERT_EQ(Make(mine, u"T"), 0u) << qxTestLastError().second;
    EXPECT_TRUE(Exists(theirs, u"T"));
    AddRecord(mine, u"T");
    EXPECT_EQ(RecordCount(theirs, u"T"), 1u);
    ASSERT_EQ(theirs->TableEmpty(u"T", u""), 0u) << qxTestLastError().second;
    EXPECT_EQ(RecordCount(mine, u"T"), 0u);
    ASSERT_EQ(theirs->TableDelete(u"T", u""), 0u);
    EXPECT_FALSE(Exists(mine, u"T"));
}

TEST_F(ServerDatabase, ATableInUseIsNeitherDeletedNorRenamed) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    ASSERT_EQ(Make(mine, u"T"), 0u);
    TqxServerBaseTable* table = nullptr;
    bool readOnly = false;
    // Fetching the table opens it but does not count as use: the delete at the end succeeds
    // although the table was fetched here and never given back.
    ASSERT_EQ(mine->sdGetTable(table, u"T", u"", false, readOnly, false), 0u);
    // A cursor stands for every user of the table.
    table->sbtRoot->srtCursorAdded();
    EXPECT_EQ(mine->TableDelete(u"T", u""), qxeTableIsOpen);
    EXPECT_EQ(mine->TableRename(u"T", u"U", u""), qxeTableIsOpen);
    EXPECT_EQ(mine->TableEmpty(u"T", u""), qxeTableIsOpen);
    EXPECT_TRUE(OnDisk("T.qx1"));
    // Must balance the added cursor, since the table stays locked against delete, rename and empty
    // while the count is above zero. After the delete that follows, the pointer is not used again.
    table->sbtRoot->srtCursorRemoved();
    EXPECT_EQ(mine->TableDelete(u"T", u""), 0u);
    EXPECT_FALSE(OnDisk("T.qx1"));
}

TEST_F(ServerDatabase, StoredNameMustMatchWhenTableNamesAreVerified) {
    TqxServerEngineOptions options;
    options.Include(seoVerifyTableNames);
    StartBoth(options);
    TqxServerDatabase* mine = OpenOn(session, Dir());
    ASSERT_EQ(Make(mine, u"T"), 0u);
    // The rename writes the new name into the file.
    ASSERT_EQ(mine->TableRename(u"T", u"Karty", u""), 0u) << qxTestLastError().second;
    // The copy still carries the stored name Karty while its file is called Kopia, which is the
    // mismatch the option is meant to catch.
    std::filesystem::copy_file(File("Karty.qx1"), File("Kopia.qx1"));
    TqxServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(mine->sdGetTable(table, u"Kopia", u"", false, readOnly, false), qxeInvalidTableName);
    EXPECT_NE(qxTestLastError().second.find(
                  "Table file name (\"Kopia\") does not match actual table name (\"Karty\")"),
              std::string::npos)
        << qxTestLastError().second;
    // The table whose file and stored names agree opens normally, so the check refuses the
    // mismatch only. This also proves that the rename above updated the stored name.
    EXPECT_EQ(mine->sdGetTable(table, u"Karty", u"", false, readOnly, false), 0u);
    // An internal open does not ask.
    EXPECT_EQ(mine->sdGetTable(table, u"Kopia", u"", false, readOnly, true), 0u);
}



TEST_F(ServerDatabase, ChangedTablesAreThoseOfItsCursorsChangedSinceTheLastCall) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    TqxServerDatabase* theirs = OpenOn(other, Dir());
    ASSERT_EQ(Make(mine, u"A"), 0u);
    ASSERT_EQ(Make(mine, u"B"), 0u);
    TqxServerBaseTable* a = nullptr;
    TqxServerBaseTable* b = nullptr;
    bool readOnly = false;
    ASSERT_EQ(mine->sdGetTable(a, u"A", u"", false, readOnly, false), 0u);
    // B is opened too, so its absence from the results below is due to the missing cursor and not
    // to its being closed.
    ASSERT_EQ(mine->sdGetTable(b, u"B", u"", false, readOnly, false), 0u);
    // Two cursors on A count once; B has none of this database's.
    for (int i = 0; i < 2; ++i)
        TqxAbstractServerObject::Create<TqxServerTableCursor>(mine, a, 0u, omReadWrite, smShared,
                                                              false);
    // Each call also moves the starting point for the next one, so asking twice with no change in
    // between gives an empty list the second time.
    auto changed = [&] {
        TStringList list;
        EXPECT_EQ(mine->GetChangedTables(list), 0u);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < list.Count(); ++i)
            names.push_back(list.Strings(i));
        return names;
    };
    // Made after the database opened: changed.
    EXPECT_EQ(changed(), std::vector<std::u16string>{u"A"});
    EXPECT_TRUE(changed().empty());
    // B really changes here, but no cursor of this database stands on it, so it is not reported.
    AddRecord(theirs, u"B");
    EXPECT_TRUE(changed().empty());
    // The change is made through the other database and must still show up, because what counts is
    // the table under the cursor and not who changed it.
    AddRecord(theirs, u"A");
    EXPECT_EQ(changed(), std::vector<std::u16string>{u"A"});
    EXPECT_TRUE(changed().empty());
}

TEST_F(ServerDatabase, DictionariesOfEveryListedTableAreWalked) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    ASSERT_EQ(Make(mine, u"Closed"), 0u);
    ASSERT_EQ(Make(mine, u"Open"), 0u);
    ASSERT_EQ(Make(mine, u"##Mine"), 0u);
    // Called mainly to open the table, so the walk meets a closed table, an open one and a
    // temporary one.
    EXPECT_EQ(RecordCount(mine, u"Open"), 0u);
    // A table file that cannot be read is passed over when errors are.
    writeFile(File("Broken.qx1"), std::string(100, 'x'));
    std::vector<int32_t> fieldCounts;
    // The cookie doubles as the stop switch: null walks on to the end, any other pointer stops at
    // the first dictionary.
    auto count = [&](TqxDataDictionary* aDictionary, void* aCookie) {
        fieldCounts.push_back(aDictionary->FieldsDescriptor()->FieldCount());
        return aCookie ? irStop : irContinue;
    };
    EXPECT_EQ(mine->sdIterateDictionaries(count, false, true, nullptr), irContinue);
    // Three readable tables with two fields each. The broken file adds no entry, and the walk
    // still ends with irContinue.
    EXPECT_EQ(fieldCounts, (std::vector<int32_t>{2, 2, 2}));
    fieldCounts.clear();
    int stop = 0;
    EXPECT_EQ(mine->sdIterateDictionaries(count, false, true, &stop), irStop);
    // One entry shows that the walk ended with the call that asked for it.
    EXPECT_EQ(fieldCounts.size(), 1u);
    // With the third argument false, the unreadable file raises an exception instead of being
    // passed over.
    EXPECT_THROW(mine->sdIterateDictionaries(count, false, false, nullptr), EqxBaseException);

    void* found = nullptr;
    ASSERT_EQ(
        mine->CreateInstanceFor(u"<Self>", qxAbstractDatabase31000ClassID, nullptr, 0, &found),
        qxS_OK);
    // Filled beforehand to show that the call clears the list it is given rather than adding to
    // it.
    std::vector<std::u16string> needing{u"stale"};
    EXPECT_EQ(static_cast<IqxAbstractDatabase31000*>(found)->GetTablesNeedingPack(needing), 0u);
    // Tables built now are of the current form.
    EXPECT_TRUE(needing.empty());
}



// A name given to the folder with the table extension is the table's, as
// for its existence and its rename: its dictionary is read and all its
// files go.
TEST_F(ServerDatabase, ANameWithTheTableExtensionIsTheTablesOwn) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    TqxServerFolder& folder = *mine->Folder();
    // The first pass works on a table that was only built, the second on one opened by adding a
    // record. The second build can succeed only because the first pass removed both files.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        ASSERT_EQ(Make(mine, u"Karty", tsPersistent, true), 0u) << qxTestLastError().second;
        if (open)
            AddRecord(mine, u"Karty");
        TqxDataDictionary dictionary;
        std::u16string password;
        // Starts as true so that the call has to clear it for an ordinary table.
        bool isLink = true;
        // Asks the folder directly and with the extension in capitals, so the extension too is
        // matched without regard to case.
        ASSERT_EQ(folder.sfTableGetDictionary(u"Karty.QX1", {}, password, isLink, dictionary,
                                              false),
                  0u)
            << qxTestLastError().second;
        EXPECT_EQ(dictionary.FieldsDescriptor()->GetFieldFromName(u"Name"), 1);
        EXPECT_FALSE(isLink);
        ASSERT_EQ(folder.sfTableDelete(u"Karty.qx1", {}, false), 0u) << qxTestLastError().second;
        EXPECT_FALSE(OnDisk("Karty.qx1"));
        // The second file's name is known only from the dictionary, so its removal shows that the
        // extension was stripped and the dictionary read before the delete.
        EXPECT_FALSE(OnDisk("Karty.ext2"));
        EXPECT_FALSE(Exists(mine, u"Karty"));
        EXPECT_EQ(folder.sfTableDelete(u"Karty.qx1", {}, false), qxeTableDoesNotExist);
    }
}

// A table whose dictionary cannot be read goes by its main file.
TEST_F(ServerDatabase, ADamagedTableIsDeletedByItsMainFile) {
    StartBoth();
    TqxServerDatabase* mine = OpenOn(session, Dir());
    // A hundred filler bytes are no valid table file, so the table exists by its file name but has
    // no readable dictionary.
    writeFile(File("Broken.qx1"), std::string(100, 'x'));
    writeFile(File("Broken.ext2"), "kept");
    EXPECT_TRUE(Exists(mine, u"Broken"));
    TqxDataDictionary dictionary;
    EXPECT_NE(mine->TableGetDictionary(u"Broken", u"", dictionary), 0u);
    // The lower-case name must still find the file Broken.qx1.
    EXPECT_EQ(mine->TableDelete(u"broken", u""), 0u) << qxTestLastError().second;
    EXPECT_FALSE(OnDisk("Broken.qx1"));
    // With no readable dictionary to list further files, the delete cannot tell that this one
    // belongs to the table, so it stays.
    EXPECT_TRUE(OnDisk("Broken.ext2"));
    EXPECT_FALSE(Exists(mine, u"Broken"));
}

} // namespace qxsrServerDatabase_test

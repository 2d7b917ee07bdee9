// The session and database components on the real server engine, made by
// class name from the component registry.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerTestSupport.h"

namespace qxdbServerChain_test {

using qxdb_test::codeOf;
using qxdb_test::messageOf;
using qxdb_test::utf8;

// The tests work with two databases on one folder, mine and theirs, each on a session of its own.
// What one does can therefore be checked through the other.
class ServerChainTest : public qxdb_test::TwoSessionChainTest {
protected:
    void SetUp() override {
        TwoSessionChainTest::SetUp();
        qxdbInitialize();
        mine->SetName(u"moja");
    }
    // Id becomes field 0 and Name field 1. The tests that add an index on Name rely on this order
    // when they give the key descriptor field number 1.
    static void Build(TqxDataDictionary& aDictionary) {
        aDictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, true);
        aDictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 40, 0, false);
        aDictionary.EnsureAutoIncDescriptor();
    }
};

TEST_F(ServerChainTest, TablesMadeThroughOneSessionAreSeenByAnother) {
    mine->Open();
    theirs->Open();
    EXPECT_EQ(utf8(mine->AliasPath()), utf8(folder));
    TqxDataDictionary dictionary;
    Build(dictionary);
    mine->CreateTable(false, u"Karty", u"", &dictionary, tsPersistent);
    EXPECT_TRUE(theirs->TableExists(u"Karty", u""));
    // The plain methods raise an exception that carries the error code, while those ending in Ex
    // return the code. The two checks here show one of each.
    EXPECT_EQ(codeOf([&] { mine->CreateTable(false, u"", u"", &dictionary, tsPersistent); }),
              qxeInvalidTableName);
    EXPECT_EQ(mine->CreateTableEx(false, u"Karty", u"", nullptr, tsPersistent),
              qxeInvalidParameter);
    mine->EmptyTable(u"Karty", u"");
    mine->RenameTable(u"Karty", u"Osoby", u"");
    EXPECT_FALSE(theirs->TableExists(u"Karty", u""));
    EXPECT_TRUE(theirs->TableExists(u"Osoby", u""));
    TStringList names;
    theirs->GetTableNames(&names);
    EXPECT_EQ(names.Count(), 1);
    mine->DeleteTable(u"Osoby", u"");
    EXPECT_FALSE(theirs->TableExists(u"Osoby", u""));
    // Deleting a table that does not exist, or one with an empty name, passes without an error.
    // EmptyTable is stricter and refuses the empty name.
    EXPECT_NO_THROW(mine->DeleteTable(u"Osoby", u""));
    EXPECT_NO_THROW(mine->DeleteTable(u"", u""));
    EXPECT_EQ(codeOf([&] { mine->EmptyTable(u"", u""); }), qxeInvalidTableName);
}

// InTransaction may be asked before the database is open and then answers false. Transactions do
// not nest: a second TryStartTransaction returns false and leaves the first running, so a single
// Rollback ends it. A Commit with nothing running raises an error.
TEST_F(ServerChainTest, TransactionsAndTheirLevel) {
    EXPECT_FALSE(mine->InTransaction());
    mine->Open();
    EXPECT_FALSE(mine->InTransaction());
    EXPECT_TRUE(mine->TryStartTransaction(false));
    EXPECT_TRUE(mine->InTransaction());
    EXPECT_FALSE(mine->TryStartTransaction(false));
    mine->Rollback();
    EXPECT_FALSE(mine->InTransaction());
    EXPECT_EQ(codeOf([&] { mine->Commit(); }), qxeNoTransactionInProgress);
}

TEST_F(ServerChainTest, ACommitIsSeenByAnotherSessionAndARollbackIsNot) {
    mine->Open();
    theirs->Open();
    TqxDataDictionary dictionary;
    Build(dictionary);
    mine->CreateTable(false, u"Karty", u"", &dictionary, tsPersistent);
    // Opens a cursor straight on the server database, below the table component. The caller owns
    // the cursor and has to free it.
    auto open = [&](TqxDatabase& aDatabase) {
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(aDatabase.AbstractDatabase()->CursorOpen(cursor, u"Karty", u"", omReadWrite,
                                                           smShared, 0, false),
                  0u);
        return cursor;
    };
    TqxAbstractCursor* writer = open(*mine);
    TqxAbstractCursor* reader = open(*theirs);
    ASSERT_TRUE(writer && reader);
    // A zero-filled record of the length that the dictionary gives. The test looks only at the
    // number of records, so their content does not matter.
    std::vector<uint8_t> record(size_t(dictionary.FieldsDescriptor()->GetRecordLength()));
    auto count = [&] {
        // The 99 would show up in the checks if the call succeeded without filling in the count.
        uint32_t records = 99;
        EXPECT_EQ(reader->GetRecordCount(records, false), 0u);
        return records;
    };
    // The same insert is made twice, first rolled back and then committed. The other session's
    // reader counts 0 and then 1, so the final count also shows that the first insert did not come
    // back with the commit.
    mine->StartTransaction(false);
    ASSERT_EQ(writer->RecordInsert(qxltNoLock, record.data()), 0u);
    mine->Rollback();
    EXPECT_EQ(count(), 0u);
    mine->StartTransaction(false);
    ASSERT_EQ(writer->RecordInsert(qxltNoLock, record.data()), 0u);
    mine->Commit();
    EXPECT_EQ(count(), 1u);
    TqxAbstractServerObject::Free(writer);
    TqxAbstractServerObject::Free(reader);
}

TEST_F(ServerChainTest, MaintenanceIsForwardedToTheServerDatabase) {
    mine->Open();
    TqxDataDictionary dictionary;
    Build(dictionary);
    // Index 1 (0 orders by reference).
    static_cast<TqxCompKeyDescriptor&>(
        *dictionary.EnsureIndicesDescriptor()
             ->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
             ->KeyDescriptor())
        .Add(1);
    mine->CreateTable(false, u"Karty", u"", &dictionary, tsPersistent);
    TqxAbstractTaskInfo* task = nullptr;
    // The server's rebuild, by name and by number, runs to its end.
    for (const bool byName : {true, false}) {
        SCOPED_TRACE(byName ? "by name" : "by number");
        // On success the call hands over a task object that the caller owns. It is polled until
        // the rebuild is complete and freed before the next round reuses the variable.
        ASSERT_EQ(byName ? mine->ReIndexTableEx(u"Karty", u"", u"ByName", task)
                         : mine->ReIndexTableEx(u"Karty", u"", 1, task),
                  0u);
        ASSERT_NE(task, nullptr);
        bool completed = false;
        TqxTaskStatus status;
        do {
            // Gives up the rest of the time slice, so the polling does not hold back the thread
            // that does the rebuild.
            std::this_thread::yield();
            EXPECT_EQ(task->GetStatus(completed, status), 0u);
        } while (!completed);
        // GetStatus's result says whether the question was answered, and tsErrorCode says how the
        // rebuild itself ended. Both have to be 0.
        EXPECT_EQ(status.tsErrorCode, 0u);
        TqxAbstractServerObject::Free(task);
    }
    // A failure comes back as the server's own code.
    TqxAbstractTaskInfo* direct = nullptr;
    // The expected code is taken from a direct call to the server database, so the test holds
    // whichever code the server gives for a missing table.
    const uint32_t serverCode =
        mine->AbstractDatabase()->TableRebuildIndex(u"Brak", u"", u"", 0, direct);
    EXPECT_NE(serverCode, 0u);
    EXPECT_EQ(mine->ReIndexTableEx(u"Brak", u"", 0, task), serverCode);
    // The variable still held the task freed in the loop above. The failing call has to set it to
    // null, or the caller would be left with a dangling pointer.
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(codeOf([&] { (void)mine->ReIndexTable(u"Brak", u"", 0); }), serverCode);
    TqxAbstractTaskInfo* backup = nullptr;
    // Moves the other database to the first session, so that source and target of the backup share
    // both session and folder, and the backup is refused.
    theirs->SetSession(first.get());
    EXPECT_EQ(mine->BackupTableEx(u"Karty", u"", theirs.get(), backup), qxeSameFolderDatabases);
    TStringList needing;
    // An old entry in the list shows that the call empties it first: no table needs packing, so
    // the count has to be 0.
    needing.Add(u"stale");
    mine->GetTablesNeedingPack(&needing);
    EXPECT_EQ(needing.Count(), 0);
    EXPECT_EQ(mine->GetFreeDiskSpace() > 0, true);
}

// The table component's pack is the server database's: of two equal tables
// with the same records deleted, the one packed by the component keeps what
// the one packed by the server database keeps; an open data set is refused.
TEST_F(ServerChainTest, TheTableComponentsPackAgreesWithTheServerDatabases) {
    mine->Open();
    TqxDataDictionary dictionary;
    Build(dictionary);
    static_cast<TqxCompKeyDescriptor&>(
        *dictionary.EnsureIndicesDescriptor()
             ->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
             ->KeyDescriptor())
        .Add(1);
    // Returns the table together with its ownership, so it is closed and destroyed when the
    // caller's variable goes out of scope.
    const auto open = [&](const char16_t* aName) {
        TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
        table->SetDatabase(mine.get());
        table->SetTableName(aName);
        table->Open();
        return table;
    };
    // The ids and names in the order of ByName.
    const auto rows = [&](const char16_t* aName) {
        TqxOwnedComponent<TqxTable> table = open(aName);
        table->SetIndexName(u"ByName");
        std::string text;
        for (table->First(); !table->Eof(); table->Next())
            text += utf8(table->FieldByName(u"Id")->AsString()) + " " +
                    utf8(table->FieldByName(u"Name")->AsString()) + ",";
        return text;
    };
    // Waits for the task to end and frees it, so a task may be passed here only once. The status
    // is returned by value and stays valid afterwards.
    const auto await = [](TqxAbstractTaskInfo* aTask) {
        bool completed = false;
        TqxTaskStatus status;
        do {
            std::this_thread::yield();
            EXPECT_EQ(aTask->GetStatus(completed, status), 0u);
        } while (!completed);
        TqxAbstractServerObject::Free(aTask);
        return status;
    };
    for (const char16_t* name : {u"A", u"B"}) {
        mine->CreateTable(false, name, u"", &dictionary, tsPersistent);
        TqxOwnedComponent<TqxTable> table = open(name);
        for (int n = 1; n <= 300; ++n) {
            table->Append();
            // Only 41 different names are used for 300 records, so ByName holds many equal keys:
            // 300 is 7 times 41 plus 13, which gives 13 names eight times and the others seven
            // times. The letters outside ASCII go through the pack as well.
            table->FieldByName(u"Name")->SetAsString(u"Źródło " +
                                                     qxUtf8ToUtf16(std::to_string(n % 41)));
            table->Post();
        }
        table->First();
        // Deletes every third record. Delete moves the table on to the following record, so Next
        // is called only when nothing was deleted, and n keeps counting the original records.
        // Records 3, 6 and so on up to 300 go, which is 100 of them.
        for (int n = 1; !table->Eof(); ++n)
            if (n % 3 == 0)
                table->Delete();
            else
                table->Next();
    }
    const std::string before = rows(u"A");
    // The comparison after the packs means something only if the two tables start out equal, ids
    // included.
    ASSERT_EQ(rows(u"B"), before);

    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(mine->AbstractDatabase()->TablePack(u"A", u"", task), 0u);
    const TqxTaskStatus byServer = await(task);
    TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
    table->SetDatabase(mine.get());
    table->SetTableName(u"B");
    table->Open();
    EXPECT_NE(messageOf([&] { (void)table->PackTable(); }), "") << "only a closed data set";
    table->Close();
    const TqxTaskStatus byComponent = await(table->PackTable());
    EXPECT_EQ(byServer.tsErrorCode, 0u);
    EXPECT_EQ(byComponent.tsErrorCode, 0u);
    // Of the 300 records 100 were deleted, so each pack has 200 to write.
    EXPECT_EQ(byServer.tsRecsWritten, 200u);
    EXPECT_EQ(byComponent.tsRecsWritten, 200u);
    // The text lists ids and names in index order, so equality shows that the records, their ids
    // and the order among equal names all survived the pack.
    EXPECT_EQ(rows(u"A"), before);
    EXPECT_EQ(rows(u"B"), before);
}

// The engine is closed before it is made secure. With no password retries the first refusal is
// final: Open raises the server's code and the session does not reach the started state.
TEST_F(ServerChainTest, ASecureEngineRefusesEveryLoginWithoutAskingTwice) {
    engine->Close();
    dynamic_cast<TqxServerEngine&>(*engine).SetOptions({seoIsSecure});
    first->SetPasswordRetries(0);
    EXPECT_EQ(codeOf([&] { first->Open(); }), qxeUnknownUserOrPassword);
    EXPECT_LT(first->State(), qxsStarted);
}

TEST_F(ServerChainTest, AnAliasTableListLeavesTheImplicitDatabaseAsItWas) {
    first->Open();
    first->AddAlias(u"karty", folder, false);
    mine->Open();
    TqxDataDictionary dictionary;
    Build(dictionary);
    mine->CreateTable(false, u"Karty", u"", &dictionary, tsPersistent);
    TStringList names;
    // Asking by alias name creates a database component for that alias, which FindDatabase then
    // finds. It is opened for the length of the call and is inactive again afterwards, as it was
    // before.
    first->GetTableNames(u"karty", &names);
    EXPECT_EQ(names.Count(), 1);
    TqxDatabase* implicit = first->FindDatabase(u"karty");
    ASSERT_NE(implicit, nullptr);
    EXPECT_FALSE(implicit->Active());
    EXPECT_TRUE(first->TableExists(u"karty", u"Karty", u""));
    EXPECT_FALSE(implicit->Active());
    // An alias whose folder is gone: the call fails and the database stays
    // inactive.
    first->AddAlias(u"znikla", temp.Path("brak"), false);
    // The failing open must not leave the database half open. Its component still exists after the
    // error, which is why FindDatabase can be used on the next line.
    EXPECT_NE(codeOf([&] { first->GetTableNames(u"znikla", &names); }), 0u);
    EXPECT_FALSE(first->FindDatabase(u"znikla")->Active());
}

// CancelProcessing from a second thread ends the first thread's long server
// call: a walk whose callback filter waits inside the engine until the cancel
// has been made. The test clock stands still, so no deadline ends the walk.
TEST_F(ServerChainTest, ACancelFromAnotherThreadEndsAFilteredWalk) {
    mine->Open();
    TqxDataDictionary dictionary;
    Build(dictionary);
    mine->CreateTable(false, u"Karty", u"", &dictionary, tsPersistent);
    TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
    table->SetDatabase(mine.get());
    table->SetTableName(u"Karty");
    table->Open();
    for (const char16_t* name : {u"A", u"B", u"C"}) {
        table->Append();
        table->FieldByName(u"Name")->SetAsString(name);
        table->Post();
    }
    table->Close();
    table->Open();

    TqxTestClock clock;
    // The two one-shot events fix the order of the threads: the filter reports that the walk is
    // inside the engine, the second thread cancels, and only then does the filter return. No step
    // depends on timing.
    struct TCookie {
        TqxTestOneShot inside;
        TqxTestOneShot cancelled;
        int calls = 0;
    } cookie;
    TqxFilterID filter = 0;
    ASSERT_EQ(table->AbstractCursor()->FilterAddCallback(
                  &cookie,
                  [](void* aCookie, const uint8_t*) -> bool {
                      auto& self = *static_cast<TCookie*>(aCookie);
                      // Only the first call waits. Later ones, if the cancel had no effect, would
                      // go straight through and raise the count above 1.
                      if (++self.calls == 1) {
                          self.inside.Set();
                          EXPECT_TRUE(self.cancelled.Wait());
                      }
                      // Every record is rejected, so without the cancel First would go on through
                      // A, B and C, and the filter would be called three times.
                      return false;
                  },
                  filter),
              0u);
    ASSERT_EQ(table->AbstractCursor()->FilterActivate(filter), 0u);
    std::thread canceller([&] {
        ASSERT_TRUE(cookie.inside.Wait());
        first->CancelProcessing();
        cookie.cancelled.Set();
    });
    EXPECT_EQ(codeOf([&] { table->First(); }), qxeTimedOut);
    canceller.join();
    EXPECT_EQ(cookie.calls, 1) << "the walk ended at the first record after the cancel";

    // The cancel is not permanent: the session goes on working.
    ASSERT_EQ(table->AbstractCursor()->FilterRemove(filter), 0u);
    // First finds a record again only because the filter was removed. With the filter active, each
    // record would still be rejected.
    table->First();
    EXPECT_EQ(utf8(table->FieldByName(u"Name")->AsString()), "A");
    EXPECT_EQ(first->State(), qxsStarted);
}

// The database component's ReadOnly and Exclusive become the server
// database's open and share modes: a read-only database opens its tables
// read-only and refuses changes; an exclusive one keeps every other database
// off its folder, and is itself refused while another is open there.
TEST_F(ServerChainTest, ReadOnlyAndExclusiveBecomeTheOpenAndShareModes) {
    {
        // The table is made while the database is open for writing and shared, since a read-only
        // one would refuse to create it. The database is then closed because its modes can change
        // only while it is inactive.
        mine->Open();
        TqxDataDictionary dictionary;
        Build(dictionary);
        mine->CreateTable(false, u"Karty", u"", &dictionary, tsPersistent);
        mine->Close();
    }
    const struct {
        bool readOnly;
        bool exclusive;
        TqxOpenMode openMode;
        TqxShareMode shareMode;
        // The value is the code that the second database's open should give, with 0 for success.
        // Only the exclusive setting decides it; read-only makes no difference.
        uint32_t others; // another database opening on the folder
    } cases[] = {
        {false, false, omReadWrite, smShared, 0},
        {true, false, omReadOnly, smShared, 0},
        {false, true, omReadWrite, smExclusive, qxeExclusiveUseRefused},
        {true, true, omReadOnly, smExclusive, qxeExclusiveUseRefused},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.readOnly ? "read-only" : "read-write") +
                     (item.exclusive ? ", exclusive" : ", shared"));
        mine->SetReadOnly(item.readOnly);
        mine->SetExclusive(item.exclusive);
        mine->Open();
        auto* server = dynamic_cast<TqxSqlAbstractDatabase*>(mine->AbstractDatabase());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->OpenMode(), item.openMode);
        EXPECT_EQ(server->ShareMode(), item.shareMode);
        // Each setter is given the opposite of the current value, so the call is a real change and
        // has to be refused while the database is open.
        EXPECT_NE(messageOf([&] { mine->SetReadOnly(!item.readOnly); }), "") << "only inactive";
        EXPECT_NE(messageOf([&] { mine->SetExclusive(!item.exclusive); }), "");

        TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
        table->SetDatabase(mine.get());
        table->SetTableName(u"Karty");
        table->Open();
        EXPECT_EQ(table->CanModify(), !item.readOnly);
        // The whole edit runs in one callable, so the test does not depend on which of its steps
        // raises the error. If the table is left in an editing state, it is cancelled below.
        const uint32_t posted = codeOf([&] {
            table->Append();
            table->FieldByName(u"Name")->SetAsString(u"X");
            table->Post();
        });
        EXPECT_EQ(posted != 0, item.readOnly);
        if (table->State() != dsBrowse)
            table->Cancel();
        // The engine itself refuses a write through the read-only cursor.
        TqxAbstractCursor* cursor = nullptr;
        // The cursor asks for omReadWrite even in the read-only cases, so the refusal comes from
        // the database's own mode and not from the mode of the cursor.
        ASSERT_EQ(mine->AbstractDatabase()->CursorOpen(cursor, u"Karty", u"", omReadWrite, smShared,
                                                       0, false),
                  item.readOnly ? qxeDatabaseReadOnly : 0u);
        TqxAbstractServerObject::Free(cursor);
        table.reset();

        EXPECT_EQ(codeOf([&] { theirs->Open(); }), item.others);
        EXPECT_EQ(theirs->Active(), item.others == 0);
        mine->Close();
        // Reached only in the two shared cases, where the second database did open. The Exclusive
        // value set here lasts only until the next round, which sets it anew.
        if (theirs->Active()) {
            // And the other way round: an exclusive open is refused while
            // another database is open on the folder.
            mine->SetExclusive(true);
            EXPECT_EQ(codeOf([&] { mine->Open(); }), qxeExclusiveUseRefused);
            theirs->Close();
        }
    }
}

} // namespace qxdbServerChain_test

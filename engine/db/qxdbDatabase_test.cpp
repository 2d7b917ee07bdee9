/*
 * Drives a database component through its session against a test engine and checks what each call
 * leaves behind: stored names, states, error codes and the settings of the server objects. The
 * fixture links engine, session and database but leaves them closed, and opening the database in a
 * test brings up the other two. Errors are compared as whole messages where the wording matters
 * and as codes elsewhere. Further databases, sessions and contexts are local to their test, so
 * they are gone before the fixture is torn down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"

namespace qxdbDatabase_test {

using qxdb_test::codeOf;
using qxdb_test::messageOf;
using qxdb_test::utf8;

class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest()
        : engine(new TqxTestEngine(nullptr)), session(new TqxSession(nullptr)),
          database(new TqxDatabase(nullptr)) {
        session->SetName(u"sesja");
        session->SetServerEngine(engine.get());
        database->SetName(u"baza");
        database->SetSession(session.get());
        database->SetAliasPath(u"/dane/karty");
    }
    // Dependents go first: the database, then the session, and the engine last as a member. One
    // test has already reset the database by then, so resetting it again has to be harmless.
    ~DatabaseTest() override {
        database.reset();
        session.reset();
    }
    // The cast is unchecked and holds because the fixture's engine is the test engine. The tests
    // call this only while the database is open.
    TqxTestDatabase* Server() const {
        return static_cast<TqxTestDatabase*>(database->AbstractDatabase());
    }

    TqxOwnedComponent<TqxTestEngine> engine;
    TqxOwnedComponent<TqxSession> session;
    TqxOwnedComponent<TqxDatabase> database;
};

TEST_F(DatabaseTest, AliasPathAndAliasNameFollowOneSetOfRules) {
    const std::string inactive = "Orbelle: baza: This component must be inactive when performing "
                                 "this operation. [no error code]";
    // Each row assigns value as a name or a path and then gives both properties as they must read
    // afterwards; an empty error means that the assignment is accepted. With "/dane//" just one
    // trailing delimiter goes, leaving "/dane/", while " / " is trimmed to "/" and keeps its only
    // one.
    const struct {
        const char* name;
        bool open;
        bool byName;
        std::u16string value;
        std::string path;
        std::string alias;
        std::string error;
    } cases[] = {
        {"blanks trimmed", false, false, u"  /dane/stale/  ", "/dane/stale", "", ""},
        {"one delimiter removed", false, false, u"/dane//", "/dane/", "", ""},
        {"the root stays", false, false, u" / ", "/", "", ""},
        {"no drive letters", false, false, u"c:", "c:", "", ""},
        {"a name clears the path", false, true, u" karty ", "", "karty", ""},
        {"a path clears the name", false, false, u"/dane", "/dane", "", ""},
        {"case only, open", true, false, u"/DANE/KARTY/", "/DANE/KARTY", "", ""},
        {"another path, open", true, false, u"/inne", "/dane/karty", "", inactive},
        {"a name, open", true, true, u"karty", "/dane/karty", "", inactive},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Closing comes first because an open database refuses another path, as the last rows
        // show. Setting the path then also clears the name left by an earlier row.
        database->Close();
        database->SetAliasPath(u"/dane/karty");
        if (item.open)
            database->Open();
        auto set = [&] {
            if (item.byName)
                database->SetAliasName(item.value);
            else
                database->SetAliasPath(item.value);
        };
        // A refused assignment must leave the path and name as they were. The row that differs in
        // case alone is accepted while open, and the new spelling is stored.
        EXPECT_EQ(messageOf(set), item.error);
        EXPECT_EQ(utf8(database->AliasPath()), item.path);
        EXPECT_EQ(utf8(database->AliasName()), item.alias);
        EXPECT_EQ(database->Active(), item.open);
    }
}

TEST_F(DatabaseTest, AnImplicitDatabaseRefusesEveryOtherNameOrPath) {
    session->Open();
    session->AddAlias(u"karty", u"/dane/karty", false);
    TqxDatabase* implicit = session->OpenDatabase(u"karty");
    ASSERT_NE(implicit, nullptr);
    EXPECT_TRUE(implicit->Implicit());
    // The alias was added as "karty", so this also shows that the lookup ignores case.
    EXPECT_EQ(session->FindDatabase(u"KARTY"), implicit);
    EXPECT_EQ(session->FindDatabase(u"inne"), nullptr);
    const std::string refused =
        "Orbelle: <unnamed TqxDatabase instance>: AliasName can't be changed for an implicit "
        "database [no error code]";
    // Closed first, so that the refusals below come from the rule for implicit databases and not
    // from the one that demands an inactive component.
    implicit->Close();
    EXPECT_EQ(messageOf([&] { implicit->SetAliasName(u"inne"); }), refused);
    EXPECT_EQ(messageOf([&] { implicit->SetAliasPath(u"/dane"); }), refused);
    EXPECT_NO_THROW(implicit->SetAliasName(u"KARTY"));
    // An implicit database keeps its session.
    implicit->SetSession(nullptr);
    EXPECT_EQ(implicit->Session(), session.get());
}

TEST_F(DatabaseTest, InitialisingNeedsASessionAndANameOrPath) {
    TqxOwnedComponent<TqxDatabase> lone(new TqxDatabase(nullptr));
    lone->SetName(u"sama");
    // Both the session and the alias are missing here, and the message shows that the session is
    // checked first.
    EXPECT_EQ(messageOf([&] { lone->Open(); }), "Orbelle: sama: No owning session [no error code]");
    lone->SetSession(session.get());
    EXPECT_EQ(messageOf([&] { lone->Open(); }),
              "Orbelle: sama: AliasName or AliasPath must be specified [no error code]");
    EXPECT_EQ(lone->State(), qxsInactive);
}

// Opening and closing each run in two passes over the chain. On opening, all three reach Stopped
// before any is Started; on closing, all three reach Stopped before any is Inactive, this time
// with the database first and the engine last.
TEST_F(DatabaseTest, OpeningTheDatabaseOpensTheChainAndClosingTheEngineClosesItFirst) {
    std::vector<std::string> events;
    auto watch = [&](TqxStateComponent& aComponent, const char* aName) {
        aComponent.SetOnStateChanged([&events, aName](TqxStateComponent& aSender) {
            events.push_back(std::string(aName) + " " + utf8(qxStateText(aSender.State())));
        });
    };
    watch(*engine, "engine");
    watch(*session, "session");
    watch(*database, "database");
    database->Open();
    EXPECT_EQ(database->State(), qxsStarted);
    // Each step is taken by the whole chain, the engine first.
    EXPECT_EQ(events, (std::vector<std::string>{"engine Stopped", "session Stopped",
                                                "database Stopped", "engine Started",
                                                "session Started", "database Started"}));
    events.clear();
    engine->Close();
    EXPECT_EQ(events, (std::vector<std::string>{"database Stopped", "session Stopped",
                                                "engine Stopped", "database Inactive",
                                                "session Inactive", "engine Inactive"}));
}

TEST_F(DatabaseTest, TimeoutsReachTheServerObjectsAtOnce) {
    database->Open();
    auto* serverSession = session->AbstractSession();
    EXPECT_EQ(serverSession->Timeout(), 10000u);
    EXPECT_EQ(Server()->Timeout(), 10000u);
    // The database has no time-out of its own yet, so the session's 1000 reaches its server object
    // too.
    session->SetTimeout(1000);
    EXPECT_EQ(serverSession->Timeout(), 1000u);
    EXPECT_EQ(Server()->Timeout(), 1000u);
    database->SetTimeout(1000000);
    EXPECT_EQ(Server()->Timeout(), 1000000u);
    // The database now has its own value, 1000000, which the session's 5 must not replace.
    session->SetTimeout(5);
    EXPECT_EQ(Server()->Timeout(), 1000000u);
    // With -1 the database gives up its own value and takes the session's current one, 5, not the
    // 1000 it followed earlier.
    database->SetTimeout(-1);
    EXPECT_EQ(Server()->Timeout(), 5u);
}

TEST_F(DatabaseTest, TablesAndTransactionsGoToTheServerDatabase) {
    EXPECT_FALSE(database->InTransaction());
    database->Open();
    // Neither an empty nor an unknown table name raises an error when deleting, whereas EmptyTable
    // and RenameTable report an empty one.
    EXPECT_NO_THROW(database->DeleteTable(u"", u""));
    EXPECT_NO_THROW(database->DeleteTable(u"Brak", u""));
    EXPECT_NO_THROW(database->DeleteTable(u"Cards", u""));
    EXPECT_EQ(codeOf([&] { database->EmptyTable(u"", u""); }), qxeInvalidTableName);
    EXPECT_EQ(codeOf([&] { database->RenameTable(u"Cards", u"", u""); }), qxeInvalidTableName);
    // Cards is still reported after the DeleteTable above, so these checks cover the way to the
    // server and its answers, not a real removal.
    EXPECT_TRUE(database->TableExists(u"Cards", u""));
    EXPECT_FALSE(database->TableExists(u"", u""));
    TStringList names;
    // The old entry must be gone afterwards: the list is replaced, not added to, which leaves a
    // count of 1.
    names.Add(u"stale");
    database->GetTableNames(&names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(utf8(names.Strings(0)), "Cards");
    EXPECT_EQ(codeOf([&] { database->GetTableNames(nullptr); }), qxeInvalidParameter);
    // This differs from the fixture's "/dane/karty", which shows that the answer comes from the
    // server database.
    EXPECT_EQ(utf8(database->GetPath()), "/data/cards");
    EXPECT_EQ(database->GetFreeDiskSpace(), 1 << 20);
    EXPECT_EQ(codeOf([&] { database->GetTablesNeedingPack(&names); }),
              qxeCapabilityNotSupported);

    EXPECT_FALSE(database->InTransaction());
    EXPECT_TRUE(database->TryStartTransaction(false));
    EXPECT_TRUE(database->InTransaction());
    // A second start while one is in progress gives false instead of raising an error.
    EXPECT_FALSE(database->TryStartTransaction(false));
    database->Commit();
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(codeOf([&] { database->Rollback(); }), qxeNoTransactionInProgress);
}

TEST_F(DatabaseTest, BackupChecksItsTargetBeforeTheServer) {
    TqxOwnedComponent<TqxDatabase> same(new TqxDatabase(nullptr));
    same->SetSession(session.get());
    same->SetAliasPath(u"/dane/karty");
    TqxOwnedComponent<TqxSession> other(new TqxSession(nullptr));
    other->SetServerEngine(engine.get());
    TqxOwnedComponent<TqxDatabase> foreign(new TqxDatabase(nullptr));
    foreign->SetSession(other.get());
    foreign->SetAliasPath(u"/dane/kopia");
    // The pointer is a marker that is not null and is never followed. Finding null after the
    // failed call proves that the output is cleared even on an error.
    TqxAbstractTaskInfo* task = reinterpret_cast<TqxAbstractTaskInfo*>(1);
    // The target is also the same folder, so this shows that the table name is checked before the
    // target. Both databases are still closed, and these answers don't need them open.
    EXPECT_EQ(database->BackupTableEx(u"", u"", same.get(), task), qxeInvalidTableName);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(database->BackupTableEx(u"Cards", u"", nullptr, task), qxeInvalidParameter);
    EXPECT_EQ(database->BackupTableEx(u"Cards", u"", foreign.get(), task), qxeDifferentSessions);
    EXPECT_EQ(database->BackupTableEx(u"Cards", u"", same.get(), task), qxeSameFolderDatabases);
    // Compared as stored: another spelling of the same folder passes on.
    same->SetAliasPath(u"/dane/../dane/karty");
    database->Open();
    same->Open();
    // This code takes the place of qxeSameFolderDatabases, so the comparison of the two paths has
    // let the call through.
    EXPECT_EQ(database->BackupTableEx(u"Cards", u"", same.get(), task), qxeCapabilityNotSupported);
}

TEST_F(DatabaseTest, TheSessionListsItsDatabasesAndTransactionContexts) {
    EXPECT_EQ(session->GetDatabaseCount(), 1);
    EXPECT_EQ(session->bsGetDatabase(0), database.get());
    database->SetDefault(true);
    EXPECT_EQ(session->DefaultDatabase(), database.get());
    TqxOwnedComponent<TqxTransContext> context(new TqxTransContext(nullptr));
    context->SetSession(session.get());
    context->SetDefault(true);
    EXPECT_EQ(session->GetTransContextCount(), 1);
    database->SetTransContext(context.get());
    // With a context set, the database depends on the context and no longer directly on the
    // session; opening the database starts the context as well.
    EXPECT_TRUE(database->DependsOn(context.get()));
    EXPECT_FALSE(database->DependsOn(session.get()));
    EXPECT_EQ(context->DatabaseCount(), 1);
    database->Open();
    EXPECT_EQ(context->State(), qxsStarted);
    EXPECT_EQ(Server()->TransContext(), context->AbstractTransContext());
    EXPECT_TRUE(database->TryStartTransaction(false));
    EXPECT_TRUE(context->InTransaction());
    // The transaction was started through the database but is shared with the context, so rolling
    // back there ends it for both.
    context->Rollback();
    EXPECT_FALSE(database->InTransaction());
    // Destroying the context closes the open database and clears its link, so no pointer to the
    // context stays behind.
    context.reset();
    EXPECT_EQ(database->TransContext(), nullptr);
    EXPECT_FALSE(database->Active());
    database.reset();
    EXPECT_EQ(session->GetDatabaseCount(), 0);
    EXPECT_EQ(session->DefaultDatabase(), nullptr);
}

TEST_F(DatabaseTest, ExistsAndPathByPathOrByAlias) {
    EXPECT_EQ(utf8(database->Path()), "/dane/karty");
    EXPECT_TRUE(database->Exists());
    EXPECT_FALSE(database->Active());
    // Setting the name clears the path, and the alias is not registered yet: Exists() answers
    // false while Path() raises an error.
    database->SetAliasName(u"karty");
    EXPECT_FALSE(database->Exists());
    EXPECT_NE(codeOf([&] { (void)database->Path(); }), 0u);
    // Opening the database opens the session too, before the alias is added to it.
    database->Open();
    session->AddAlias(u"karty", u"/dane/karty", false);
    EXPECT_EQ(utf8(database->Path()), "/dane/karty");
    database->Close();
    EXPECT_TRUE(database->Exists());
    // The path was cleared when the name was set, so now neither is left, and Exists() answers
    // false instead of raising an error.
    database->SetAliasName(u"");
    EXPECT_FALSE(database->Exists());
    TqxOwnedComponent<TqxDatabase> lone(new TqxDatabase(nullptr));
    lone->SetAliasPath(u"/dane");
    EXPECT_FALSE(lone->Exists());
}

TEST_F(DatabaseTest, ADatabaseMadeWithoutASessionTakesTheThreadsDefault) {
    session->SetDefault(true);
    TqxOwnedComponent<TqxDatabase> bound(new TqxDatabase(nullptr));
    EXPECT_EQ(bound->Session(), session.get());
    // Takes the default back; the test with the database "sama" expects a new database to start
    // without a session.
    session->SetDefault(false);
}

TEST_F(DatabaseTest, TheSessionsTableListLeavesAnInactiveImplicitDatabaseInactive) {
    session->Open();
    session->AddAlias(u"karty", u"/dane/karty", false);
    TStringList names;
    // The call itself creates the implicit database for the alias, which is why FindDatabase finds
    // it afterwards, and leaves it closed again.
    session->GetTableNames(u"karty", &names);
    EXPECT_EQ(names.Count(), 1);
    TqxDatabase* implicit = session->FindDatabase(u"karty");
    ASSERT_NE(implicit, nullptr);
    EXPECT_FALSE(implicit->Active());
    EXPECT_EQ(codeOf([&] { session->GetTableNames(u"", &names); }), qxeUnknownDatabase);
    EXPECT_EQ(codeOf([&] { session->GetTableNames(u"karty", nullptr); }), qxeInvalidParameter);
    EXPECT_TRUE(session->TableExists(u"karty", u"Cards", u""));
    EXPECT_FALSE(implicit->Active());
    // The opposite case: a database that was open before the call must stay open after it.
    implicit->Open();
    session->GetTableNames(u"karty", &names);
    EXPECT_TRUE(implicit->Active());
    // Failing to open leaves it as it was.
    implicit->Close();
    // The engine is closed before it is taken from the session, which closes the session as well.
    // The next call then has no engine to open with and must fail.
    engine->Close();
    session->SetServerEngine(nullptr);
    EXPECT_EQ(codeOf([&] { session->GetTableNames(u"karty", &names); }), qxeSessionNotConnected);
    EXPECT_FALSE(implicit->Active());
}

} // namespace qxdbDatabase_test

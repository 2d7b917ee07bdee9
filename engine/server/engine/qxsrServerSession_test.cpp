/*
 * Exercises a server session from the outside: which databases may share a folder, how paths and
 * aliases lead to folders, and what the session keeps for itself, such as passwords and the
 * client's locale. The share rules are checked first as a plain table on qxsrShareConflict, then
 * through databases opened on a real directory. The fixture tests call Start() before they use the
 * session, because the pointer is null until then. The databases opened here do no more than
 * register with their folder, so comparing folder pointers shows who shares with whom. The last
 * test puts the same opening and closing under threads.
 */
#include "engine/server/engine/qxsrServerSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/engine/qxsrAliasHandler.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"

namespace qxsrServerSession_test {

using namespace qxsr_test;

// Which database may join which on one folder.
TEST(ServerSessionShare, TheShareModeMatrix) {
    // The database already open comes first, the one asking to join second. The order matters
    // because the rule is not symmetric: a read-only share-read database admits a shared reader
    // but refuses a shared writer.
    struct Case {
        TqxOpenMode openOpen;
        TqxShareMode openShare;
        TqxOpenMode newOpen;
        TqxShareMode newShare;
        bool refused;
    };
    const Case cases[] = {
        // An exclusive database, open or asked for, shares with nobody.
        {omReadOnly, smExclusive, omReadOnly, smShared, true},
        {omReadOnly, smExclusive, omReadOnly, smShareRead, true},
        {omReadOnly, smShared, omReadOnly, smExclusive, true},
        {omReadWrite, smShareRead, omReadOnly, smExclusive, true},
        // Shared writers share with each other and with readers.
        {omReadWrite, smShared, omReadWrite, smShared, false},
        {omReadOnly, smShared, omReadWrite, smShared, false},
        {omReadWrite, smShared, omReadOnly, smShared, false},
        // A shared writer may not join a database that lets others only read.
        {omReadOnly, smShareRead, omReadWrite, smShared, true},
        {omReadOnly, smShareRead, omReadOnly, smShared, false},
        // Share-read refuses any writer, whatever its share mode...
        {omReadWrite, smShared, omReadOnly, smShareRead, true},
        {omReadWrite, smShareRead, omReadOnly, smShareRead, true},
        // ...and beside readers it may itself write only without another
        // share-read database.
        {omReadOnly, smShared, omReadOnly, smShareRead, false},
        {omReadOnly, smShared, omReadWrite, smShareRead, false},
        {omReadOnly, smShareRead, omReadOnly, smShareRead, false},
        {omReadOnly, smShareRead, omReadWrite, smShareRead, true},
    };
    for (const Case& c : cases) {
        // The enums are printed as their numbers, so a failing row is found by its four values.
        SCOPED_TRACE(testing::Message() << "open " << int(c.openOpen) << "/" << int(c.openShare)
                                        << ", new " << int(c.newOpen) << "/" << int(c.newShare));
        // The arguments run the other way round from the fields of Case: the newcomer first, then
        // the database already open. Swapping them would still compile and would test the mirrored
        // rule.
        EXPECT_EQ(qxsrShareConflict(c.newOpen, c.newShare, c.openOpen, c.openShare),
                  c.refused ? qxeExclusiveUseRefused : 0u);
    }
}

using ServerSession = ServerSessionTest;

TEST_F(ServerSession, DatabasesOfOneFolderFollowTheShareModes) {
    Start();
    TTestServerDatabase* first = Open(Dir(), omReadWrite, smShared);
    ASSERT_NE(first, nullptr);
    // The added slash must not lead to a second folder object, otherwise the two databases would
    // not see each other's share modes.
    TTestServerDatabase* second = Open(Dir() + u"/", omWriteOnly, smShared);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->folder, second->folder);
    EXPECT_EQ(second->link.sfdOpenMode, omReadWrite) << "write-only opens read-write";
    uint32_t code = 0;
    // Passing &code makes Open() hand back the result instead of expecting 0 itself, which is what
    // a refusal needs.
    EXPECT_EQ(Open(Dir(), omReadOnly, smExclusive, &code), nullptr);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
    // Even a reader is refused here, since share-read tolerates no writer and both open databases
    // are read-write.
    EXPECT_EQ(Open(Dir(), omReadOnly, smShareRead, &code), nullptr);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
    EXPECT_EQ(first->Close(), 0u);
    EXPECT_EQ(second->Close(), 0u);
    // The same exclusive request that was refused above succeeds once both databases have left the
    // folder.
    TTestServerDatabase* alone = Open(Dir(), omReadOnly, smExclusive);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->Close(), 0u);
}

TEST_F(ServerSession, FolderPathsAreCanonicalAndMemoryNamesAreNot) {
    Start();
    // The directory has to exist before the path "/sub/../." below can be resolved through it.
    std::filesystem::create_directories(dir + "/sub");
    TTestServerDatabase* plain = Open(Dir());
    ASSERT_NE(plain, nullptr);
    // The expected path is made canonical too, because the temporary directory may itself lie
    // behind a symbolic link. The folder's path ends in a slash, while Dir() has none.
    EXPECT_EQ(plain->folder->Path(),
              qxUtf8ToUtf16(std::filesystem::canonical(dir).string()) + u"/");
    TTestServerDatabase* dotted = Open(Dir() + u"/sub/../.");
    ASSERT_NE(dotted, nullptr);
    EXPECT_EQ(dotted->folder, plain->folder);
    TTestServerDatabase* padded = Open(u"  " + Dir() + u"  ");
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->folder, plain->folder) << "the path is trimmed";

    // A case-sensitive file system: a directory named in another case is
    // another directory, hence another folder (or none).
    uint32_t code = 0;
    EXPECT_EQ(Open(Dir() + u"/SUB", omReadWrite, smShared, &code), nullptr);
    EXPECT_EQ(code, qxeAliasDirectoryMissing);
    std::filesystem::create_directories(dir + "/SUB");
    TTestServerDatabase* upper = Open(Dir() + u"/SUB");
    TTestServerDatabase* lower = Open(Dir() + u"/sub");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(upper->folder, lower->folder);

    // A name starting with "#" is kept as it is written: the "/.." is part of the name and is not
    // resolved.
    TTestServerDatabase* memory = Open(u"#Cards/..");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->folder->Path(), u"#Cards/..");
    EXPECT_TRUE(memory->folder->InMemOnly());
    EXPECT_EQ(Open(Dir() + u"/missing", omReadWrite, smShared, &code), nullptr);
    EXPECT_EQ(code, qxeAliasDirectoryMissing);
    for (TTestServerDatabase* database : {plain, dotted, padded, upper, lower, memory})
        EXPECT_EQ(database->Close(), 0u);
}

TEST_F(ServerSession, DatabasesByAliasAndTheAliasTypes) {
    Start();
    ASSERT_EQ(session->AliasAdd(u"Cards", Dir(), true), 0u);
    TqxAbstractDatabase* database = nullptr;
    // The type is spelled in lower case here and as "Name" in the cases below; both select the
    // lookup by alias.
    ASSERT_EQ(session->DatabaseOpen(database, u"name", u"Cards", nullptr, omReadWrite, smShared, 0),
              0u);
    auto* server = static_cast<TTestServerDatabase*>(database);
    EXPECT_EQ(server->folder->Path(),
              qxUtf8ToUtf16(std::filesystem::canonical(dir).string()) + u"/");
    EXPECT_EQ(database->Close(), 0u);

    struct Case {
        const char16_t* type;
        const char16_t* alias;
        uint32_t code;
    };
    const Case cases[] = {
        {u"Name", u"Missing", qxeUnknownDatabase},
        {u"Name", u"", qxeUnknownDatabase},
        {u"Name", u" x", qxeInvalidAliasName},
        {u"Table", u"Cards", qxeCapabilityNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.type));
        // The pointer still holds the database closed above, or the last round's value, so it is
        // cleared before the check that a refused open leaves it null.
        database = nullptr;
        EXPECT_EQ(
            session->DatabaseOpen(database, c.type, c.alias, nullptr, omReadWrite, smShared, 0),
            c.code);
        EXPECT_EQ(database, nullptr);
    }

    std::vector<std::unique_ptr<TqxAliasDescriptor>> list;
    // Added straight to the engine's alias handler, which accepts the leading space. The session
    // refuses that name when opening, and its list has to filter it out as well.
    ASSERT_EQ(engine->AliasHandler()->Add(u" x", Dir(), false), 0u);
    ASSERT_EQ(session->AliasGetList(list), 0u);
    ASSERT_EQ(list.size(), 1u) << "an alias no name rule allows is dropped";
    EXPECT_EQ(list[0]->adAlias, u"Cards");
}

TEST_F(ServerSession, WithoutTheServerDatabasesOpeningAnswersNotSupported) {
    Start();
    // Clears the factory that SetUp installed. The setting is global, and the next test's SetUp
    // installs it again.
    qxsrSetServerDatabaseClass(nullptr);
    TqxAbstractDatabase* database = nullptr;
    EXPECT_EQ(session->DatabaseOpen(database, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
              qxeCapabilityNotSupported);
    EXPECT_EQ(database, nullptr);
}

TEST_F(ServerSession, Passwords) {
    Start();
    EXPECT_EQ(session->PasswordAdd(u""), qxeInvalidParameter);
    EXPECT_EQ(session->PasswordAdd(u"one"), 0u);
    EXPECT_EQ(session->PasswordAdd(u"two"), 0u);
    EXPECT_EQ(session->PasswordAdd(u"one"), qxeNameNotUnique);
    EXPECT_EQ(session->PasswordAdd(u"ONE"), 0u) << "compared exactly";
    EXPECT_EQ(session->PasswordRemove(u"three"), qxeObjectNotFound);
    EXPECT_EQ(session->PasswordRemove(u"one"), 0u);
    // The order of adding survives a removal from the front: one, two, ONE becomes two, ONE.
    EXPECT_EQ(session->Passwords(), (std::vector<std::u16string>{u"two", u"ONE"}));
    std::vector<std::u16string> list;
    // The session's own passwords come first and the extra one is appended after them.
    session->ssBuildPasswordList(u"Cards", u"t", list, u"extra");
    EXPECT_EQ(list, (std::vector<std::u16string>{u"two", u"ONE", u"extra"}));
    EXPECT_EQ(session->PasswordRemoveAll(), 0u);
    EXPECT_TRUE(session->Passwords().empty());
}

TEST_F(ServerSession, TheClientsDefaultLocaleIsReadOnce) {
    Start();
    ASSERT_EQ(session->OptionSet(u"SQL_DEFAULT_LOCALE", u"1045"), 0u);
    TqxLocaleDescriptor* locale = session->ClientDefaultLocale();
    ASSERT_NE(locale, nullptr);
    EXPECT_TRUE(locale->IsDefaultStringLiteralLocale());
    EXPECT_EQ(locale->Locale(), 1045u);
    ASSERT_EQ(session->OptionSet(u"SQL_DEFAULT_LOCALE", u"1033"), 0u);
    // Comparing pointers shows that the same descriptor is handed out again, still for 1045
    // although the option now says 1033.
    EXPECT_EQ(session->ClientDefaultLocale(), locale) << "read once";

    for (const char16_t* value : {u"0", u"-5", u"1045x", u""}) {
        SCOPED_TRACE(qxUtf16ToUtf8(value));
        TqxAbstractSession* other = nullptr;
        // A new session for each value, since a session that has read its locale once would not
        // look at the option again. Zero, a negative number, trailing letters and an empty text
        // all give no locale.
        ASSERT_EQ(engine->SessionOpen(other, u"user", u"pw", u"direct", 0), 0u);
        ASSERT_EQ(other->OptionSet(u"SQL_DEFAULT_LOCALE", value), 0u);
        EXPECT_EQ(other->ClientDefaultLocale(), nullptr);
        EXPECT_EQ(other->Close(), 0u);
    }
}

TEST_F(ServerSession, RegisteredClassListsAndTransactionContexts) {
    Start();
    TStringList list;
    EXPECT_EQ(session->GetRegisteredClassList(setIndicesEngines, list), qxeObjectNotFound);
    EXPECT_EQ(session->GetRegisteredClassList(setEncryptionEngines, list), 0u);
    TqxAbstractTransContext* context = nullptr;
    ASSERT_EQ(session->TransContextCreate(context, 0), 0u);
    // The context is created through the abstract interface, so the cast proves that the session
    // supplies the server's own class.
    EXPECT_NE(dynamic_cast<TqxServerTransContext*>(context), nullptr);
    EXPECT_EQ(context->Close(), 0u);
}

// The engine's ForceFailSafe reaches the transactions through the folder and
// the context of each database on it; the SQL engine may still override it.
TEST_F(ServerSession, AFolderThatForcesFailSafeMakesEveryTransactionFailSafe) {
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "not forced");
        // Restart() would carry the old options over, so the second pass stops the engine by hand
        // and lets Start() bring it up with the new ones.
        if (forced) {
            session->Close();
            // Cleared at once, so that TearDown does not close this session a second time if
            // Start() fails before it sets a new one.
            session = nullptr;
            engine->SetState(qxsInactive);
        }
        Start(forced ? TqxServerEngineOptions{seoForceFailSafe} : TqxServerEngineOptions{});
        TTestServerDatabase* database = Open(Dir());
        ASSERT_NE(database, nullptr);
        auto* context = dynamic_cast<TqxServerTransContext*>(database->TransContext());
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->ForceFailSafe(), forced);
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        EXPECT_EQ(context->Transaction()->Has(tsFailsafe), forced);
        ASSERT_EQ(database->TransactionRollback(), 0u);
        // Started directly on the context with the third argument true, the transaction is not
        // fail-safe even in the pass where the folder forces it.
        ASSERT_EQ(context->stcTransactionStart(false, false, true, false, false), 0u);
        EXPECT_FALSE(context->Transaction()->Has(tsFailsafe)) << "overridden";
        ASSERT_EQ(context->stcTransactionRollback(), 0u);
        EXPECT_EQ(database->Close(), 0u);
    }
}

// Sessions on several threads open and close databases on one folder while
// another thread keeps closing idle folders: a folder is never freed under a
// database that is joining or leaving it.
TEST_F(ServerSession, ThreadsShareAFolderWhileIdleFoldersAreClosed) {
    Start();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    // Set to the full number before any thread runs. If the workers counted themselves in, the
    // closing thread could see 0 and stop before the first one began.
    std::atomic<int> working{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each worker has a session of its own, because a session refuses a second thread
            // rather than making it wait.
            TqxAbstractSession* own = nullptr;
            if (engine->SessionOpen(own, u"user", u"pw", u"thread", 0) != 0) {
                failures.fetch_add(1);
            } else {
                // Short rounds let the folder fall idle and be joined again many times, which is
                // the moment the closing thread has to hit.
                for (int i = 0; i < kRounds; ++i) {
                    TqxAbstractDatabase* database = nullptr;
                    // When the open fails, the || stops there, so Close is not called on a null
                    // database. Either failure counts once for the round.
                    if (own->DatabaseOpen(database, u"Path", Dir(), nullptr, omReadWrite, smShared,
                                          0) != 0 ||
                        database->Close() != 0)
                        failures.fetch_add(1);
                }
                if (own->Close() != 0)
                    failures.fetch_add(1);
            }
            // Reached on the failure path as well; a worker that skipped it would leave the
            // closing thread looping and the join below waiting forever.
            working.fetch_sub(1);
        });
    threads.emplace_back([&] {
        while (working.load() > 0)
            if (engine->seCloseInactiveFolders() != 0)
                failures.fetch_add(1);
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // The closing thread may stop before the last database has left the folder, so one more pass
    // after the joins is needed before the count can be expected to be 0.
    EXPECT_EQ(engine->seCloseInactiveFolders(), 0u);
    EXPECT_EQ(engine->seFolderCount.load(), 0);
}

} // namespace qxsrServerSession_test

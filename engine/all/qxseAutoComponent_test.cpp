// A program's chain made here: the SQL engine, the server engine, a session
// and a database on a folder, opened in the chain's order, runs the
// program's kinds of statements and leaves only its own table files there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbMemoField.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbStoredProc.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/text/qxllText.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerTestSupport.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"

namespace {

// Makes the chain by hand, checks the settings the two factory functions gave, then runs SQL on a
// folder whose name holds a space. The last check is on the folder's content.
TEST(AllEngines, AChainMadeHereOpensAFolderAndRunsStatementsWithoutStoredCodeTables) {
    qxsr_test::TTempFolder temp;
    const std::filesystem::path folder = qxUtf16ToUtf8(temp.Path("dane stale"));
    std::filesystem::create_directories(folder);

    // The components below are made with plain new and handed this owner. It is declared after
    // temp and so destroyed before it, which keeps the folder in place for as long as the
    // components live.
    TqxOwnedComponent<TqxComponent_BCB> owner(new TqxComponent_BCB(nullptr));
    new TqxseAllEngines(owner.get());
    TqxStateComponent* sql = qxseCreateSqlEngine(owner.get(), u"qxSqlEngine1");
    TqxBaseServerEngine* server = qxseCreateServerEngine(owner.get(), u"qxServerEngine1", sql);
    auto* session = new TqxSession(owner.get());
    session->SetServerEngine(server);
    auto* database = new TqxDatabase(owner.get());
    database->SetSession(session);

    // The settings the program's chains take.
    const auto& sqlEngine = dynamic_cast<const TqxSqlEngine&>(*sql);
    EXPECT_FALSE(sqlEngine.StmtLogging());
    EXPECT_EQ(qxUtf16ToUtf8(sqlEngine.StmtLogTableName()), "QueryLog");
    EXPECT_EQ(sqlEngine.DictionaryMode(), dmDisabled);
    // A cast to a reference throws std::bad_cast when the component is of another class, so a
    // wrong type ends the test here instead of giving a null pointer.
    const auto& serverEngine = dynamic_cast<const TqxServerEngine&>(*server);
    EXPECT_EQ(serverEngine.SqlEngine(), &sqlEngine);
    EXPECT_EQ(qxUtf16ToUtf8(serverEngine.TableExtension()), "dat");
    EXPECT_TRUE(serverEngine.Options() == TqxServerEngineOptions{seoForceFailSafe});

    // Each component is opened after the one it was given: the SQL engine, the server engine, the
    // session, and last the database, once its alias path is set.
    sql->Open();
    server->Open();
    session->Open();
    database->SetAliasPath(temp.Path("dane stale"));
    database->Open();
    database->ExecQuery(u"create table s_kraje (id integer, nazwa varchar(100))");
    // The table is named in three ways in this test: s_kraje, "s_kraje.dat" with the extension,
    // and "S_KRAJE.DAT" in capitals. All three have to reach the same file.
    database->ExecQuery(u"insert into \"s_kraje.dat\" (id,nazwa) values (1,'Polska')");
    database->ExecQuery(u"insert into s_kraje (id,nazwa) values (2,'Łotwa')");
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    query->SetDatabase(database);
    query->SetParamCheck(false);
    // The descending order puts id 2 first, so the field read below comes from the second insert
    // without moving the cursor. Its name starts with a letter outside Latin-1, which has to
    // survive the way to the file and back.
    query->SetSQL(u"select id,nazwa from \"S_KRAJE.DAT\" order by id desc");
    query->Open();
    ASSERT_EQ(query->RecordCount(), 2);
    EXPECT_EQ(qxUtf16ToUtf8(query->FieldByName(u"nazwa")->AsString()), "Łotwa");
    // The query has no owner, so it is freed here, before the database it reads from is closed.
    query.reset();

    // Closed in the reverse of the opening order, so nothing is closed while a component opened on
    // top of it is still open.
    database->Close();
    session->Close();
    server->Close();
    sql->Close();
    // directory_iterator gives the entries in no fixed order; a set makes the comparison
    // independent of it. The sets must be equal, so one file too many, such as a stored-code
    // table, fails the test as much as a missing one.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"qxTrans.cfg", "s_kraje.dat"}));
}

// The blocks a table file uses, as its block 0 counts them.
uint32_t usedBlocks(const std::filesystem::path& aFile) {
    std::ifstream in(aFile, std::ios::binary);
    std::vector<char> block(512);
    in.read(block.data(), std::streamsize(block.size()));
    // A missing file, or one shorter than 512 bytes, leaves the stream failed and the path is
    // printed. EXPECT does not stop the function: Decode then sees zeros in the part that was not
    // read.
    EXPECT_TRUE(in) << aFile;
    return TqxFileHeaderFixed::Decode(reinterpret_cast<const uint8_t*>(block.data())).usedBlocks;
}

// A memo cleared by any road and posted frees its BLOB, as SQL's SET col =
// NULL does: written and cleared again and again, the table file does not
// grow after the first round (the freed blocks are used again).
TEST(AllEngines, AMemoClearedByAnyRoadFreesItsBlobAtThePost) {
    qxsr_test::TTempFolder temp;
    const std::filesystem::path folder = qxUtf16ToUtf8(temp.Path("dane"));
    std::filesystem::create_directories(folder);
    TqxOwnedComponent<TqxComponent_BCB> owner(new TqxComponent_BCB(nullptr));
    new TqxseAllEngines(owner.get());
    TqxStateComponent* sql = qxseCreateSqlEngine(owner.get(), u"qxSqlEngine1");
    TqxBaseServerEngine* server = qxseCreateServerEngine(owner.get(), u"qxServerEngine1", sql);
    auto* session = new TqxSession(owner.get());
    session->SetServerEngine(server);
    auto* database = new TqxDatabase(owner.get());
    database->SetSession(session);
    sql->Open();
    server->Open();
    session->Open();
    database->SetAliasPath(temp.Path("dane"));
    database->Open();
    database->ExecQuery(u"create table notatki (id integer, tresc clob)");
    database->ExecQuery(u"insert into notatki (id) values (1)");
    TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
    table->SetDatabase(database);
    table->SetTableName(u"notatki");
    table->Open();
    // Fetched once and still used after the SQL road below closes and reopens the table, so the
    // test relies on the table keeping its field objects.
    TqxField* memo = table->FieldByName(u"tresc");
    ASSERT_NE(dynamic_cast<TqxMemoField*>(memo), nullptr);
    // Each round writes this text anew. Four rounds that freed nothing would pile up 80000
    // characters, and the block count would climb.
    const std::u16string text(20000, u'x');
    struct TRoad {
        const char* name;
        std::function<void()> clear;
    };
    // Each road is a way to empty the memo while the record is being edited. The last one has no
    // function, and that is what sends the loop to its SQL branch.
    const TRoad roads[] = {
        {"Clear", [&] { memo->Clear(); }},
        {"SetAsString empty", [&] { memo->SetAsString(u""); }},
        {"SetBytes empty", [&] { static_cast<TqxBlobField*>(memo)->SetBytes({}); }},
        {"an empty stream",
         [&] {
             // The stream is freed without a write, so nothing replaces the old text. CloseBlob
             // follows only when the stream is gone, the same order as in
             // TqxBlobField::CloseStream.
             TqxBlobStreamPtr stream = table->CreateBlobStream(memo, bmWrite);
             stream.reset();
             table->CloseBlob(memo);
         }},
        {"SQL NULL", {}},
    };
    for (const TRoad& road : roads) {
        SCOPED_TRACE(road.name);
        // The counts start afresh for each road, so a road is measured against its own first round
        // and not against what an earlier one left.
        std::vector<uint32_t> used;
        for (int round = 0; round < 4; ++round) {
            table->Edit();
            memo->SetAsString(text);
            table->Post();
            if (road.clear) {
                table->Edit();
                road.clear();
                table->Post();
            } else {
                // The statement changes the record behind the table's back. Closing before it and
                // opening after it makes the checks below see the stored record and not one the
                // table still held.
                table->Close();
                database->ExecQuery(u"update notatki set tresc = null");
                table->Open();
            }
            EXPECT_TRUE(memo->IsNull());
            // Taken after the clear has been posted, so the first count already includes the
            // blocks the file grew by for the first BLOB; later rounds have to manage with those.
            used.push_back(usedBlocks(folder / "notatki.dat"));
        }
        EXPECT_EQ(used.back(), used.front()) << "the cleared BLOBs were not freed";
    }
    // A clear that is cancelled frees nothing.
    table->Edit();
    // The text is posted first, so the Clear that follows works on a BLOB that is stored, and
    // cancelling it has something to lose.
    memo->SetAsString(text);
    table->Post();
    table->Edit();
    memo->Clear();
    table->Cancel();
    // Asks for the records again, so the text compared below is the stored one.
    table->Refresh();
    EXPECT_EQ(memo->AsString(), text);
    table.reset();
    database->Close();
    session->Close();
    server->Close();
    sql->Close();
}

// Runs one prepared procedure twice with different input and checks both of its effects, the
// output parameter and the rows it inserts.
TEST(AllEngines, TheStoredProcedureComponentRunsAStoredProcedureAndReadsItsOutput) {
    qxsr_test::TTempFolder temp;
    std::filesystem::create_directories(qxUtf16ToUtf8(temp.Path("kod")));
    TqxOwnedComponent<TqxComponent_BCB> owner(new TqxComponent_BCB(nullptr));
    new TqxseAllEngines(owner.get());
    TqxStateComponent* sql = qxseCreateSqlEngine(owner.get(), u"qxSqlEngine1");
    // The program's chains keep no stored code; this one does.
    dynamic_cast<TqxSqlEngine&>(*sql).SetDictionaryMode(dmPersistant);
    TqxBaseServerEngine* server = qxseCreateServerEngine(owner.get(), u"qxServerEngine1", sql);
    auto* session = new TqxSession(owner.get());
    session->SetServerEngine(server);
    auto* database = new TqxDatabase(owner.get());
    database->SetSession(session);
    // The dictionary mode was changed above while the engine was still closed; the engines open
    // only with their settings complete.
    sql->Open();
    server->Open();
    session->Open();
    database->SetAliasPath(temp.Path("kod"));
    database->Open();
    database->ExecQuery(u"CREATE TABLE r (n INTEGER)");
    database->ExecQuery(u"CREATE PROCEDURE twice(IN a INTEGER, OUT b INTEGER) MODIFIES SQL DATA "
                        u"BEGIN INSERT INTO r (n) VALUES (a); SET b = a * 2; END");

    TqxOwnedComponent<TqxStoredProc> proc(new TqxStoredProc(nullptr));
    proc->SetDatabase(database);
    proc->SetStoredProcName(u"twice");
    // The parameters are made by hand before Prepare, with the names, types and directions of the
    // CREATE PROCEDURE statement above.
    proc->Params().CreateParam(ftInteger, u"a", ptInput);
    proc->Params().CreateParam(ftInteger, u"b", ptOutput);
    proc->Prepare();
    proc->ParamByName(u"a").SetAsInteger(21);
    proc->ExecProc();
    EXPECT_EQ(proc->ParamByName(u"b").Value().AsInteger(), 42);
    // The second run uses the same prepared component. The output has to be worked out anew, 5 * 2
    // = 10, and not stay at the 42 of the first run.
    proc->ParamByName(u"a").SetAsInteger(5);
    proc->ExecProc();
    EXPECT_EQ(proc->ParamByName(u"b").Value().AsInteger(), 10);
    proc.reset();

    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    query->SetDatabase(database);
    query->SetSQL(u"SELECT SUM(n) AS s FROM r");
    query->Open();
    // Each run inserted its own input: 21 + 5 = 26. A run that inserted nothing, or inserted
    // twice, would give another sum.
    EXPECT_EQ(query->FieldByName(u"s")->AsInteger(), 26);
    query.reset();
    database->Close();
    session->Close();
    server->Close();
    sql->Close();
}

// The first statement on a database makes its stored-code tables; run
// inside a transaction the client opened, it must neither fail nor leave
// them to the transaction's rollback. With stored code on, the statement
// inside the transaction is undone by the rollback, kept by the commit, and
// the stored code works afterwards.
TEST(AllEngines, TheFirstStatementInsideATransactionRunsWithStoredCodeOn) {
    qxsr_test::TTempFolder temp;
    const std::filesystem::path folder = qxUtf16ToUtf8(temp.Path("dane"));
    std::filesystem::create_directories(folder);
    struct TChain {
        // The destructor's body runs before this member is destroyed, so the plain pointers below
        // still lead to live components while they are being closed.
        TqxOwnedComponent<TqxComponent_BCB> owner{new TqxComponent_BCB(nullptr)};
        TqxStateComponent* sql;
        TqxBaseServerEngine* server;
        TqxSession* session;
        TqxDatabase* database;
        TChain(const std::u16string& aFolder, TqxSqlPSMDictionaryMode aMode) {
            new TqxseAllEngines(owner.get());
            sql = qxseCreateSqlEngine(owner.get(), u"qxSqlEngine1");
            // Set before sql is opened below, so the engine starts in the mode the test asks for.
            dynamic_cast<TqxSqlEngine&>(*sql).SetDictionaryMode(aMode);
            server = qxseCreateServerEngine(owner.get(), u"qxServerEngine1", sql);
            session = new TqxSession(owner.get());
            session->SetServerEngine(server);
            database = new TqxDatabase(owner.get());
            database->SetSession(session);
            sql->Open();
            server->Open();
            session->Open();
            database->SetAliasPath(aFolder);
            database->Open();
        }
        ~TChain() {
            database->Close();
            session->Close();
            server->Close();
            sql->Close();
        }
        // Makes a query of its own for each call and frees it on return, so none is left open when
        // the chain closes its database.
        int32_t Count() {
            TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
            query->SetDatabase(database);
            query->SetSQL(u"select count(*) as n from osoby");
            query->Open();
            return query->FieldByName(u"n")->AsInteger();
        }
    };
    {
        // Stored code is off for this chain, so it leaves the table but no stored-code tables. The
        // block closes the chain before the loop opens the same folder.
        TChain maker(temp.Path("dane"), dmDisabled);
        maker.database->ExecQuery(u"create table osoby (id integer, nazwisko varchar(40))");
    }
    // The rollback round has to come first: it meets the folder without stored-code tables, and it
    // leaves osoby empty, so the commit round counts exactly 1. Both rounds share the folder,
    // hence the two view names v1 and v2.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        TChain chain(temp.Path("dane"), dmPersistant);
        // The transaction is open before any statement has run on this database; a statement ahead
        // of it would make the stored-code tables outside the transaction and miss the case.
        chain.database->StartTransaction(false);
        EXPECT_NO_THROW(
            chain.database->ExecQuery(u"insert into osoby (id,nazwisko) values (1,'Żak')"));
        if (commit)
            chain.database->Commit();
        else
            chain.database->Rollback();
        EXPECT_EQ(chain.Count(), commit ? 1 : 0);
        // The stored-code tables outlived the rollback: a view is stored
        // and read.
        chain.database->ExecQuery(commit ? u"create view v2 as select id from osoby"
                                         : u"create view v1 as select id from osoby");
        // Declared after chain and so destroyed before it: the query is gone when the chain's
        // destructor closes the database.
        TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
        query->SetDatabase(chain.database);
        query->SetSQL(commit ? u"select * from v2" : u"select * from v1");
        query->Open();
        EXPECT_EQ(query->RecordCount(), commit ? 1 : 0);
    }
}

} // namespace

// A program's chain made here: the SQL engine, the server engine, a session
// and a database on a folder, opened in the chain's order, runs the
// program's kinds of statements and leaves only its own table files there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/ll/qxllText.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerTestSupport.h"
#include "engine/sql/engine/qxsqlEngine.h"

namespace {

TEST(AllEngines, AChainMadeHereOpensAFolderAndRunsStatementsWithoutStoredCodeTables) {
    qxsr_test::TTempFolder temp;
    const std::filesystem::path folder = qxUtf16ToUtf8(temp.Path("dane stale"));
    std::filesystem::create_directories(folder);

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
    const auto& serverEngine = dynamic_cast<const TqxServerEngine&>(*server);
    EXPECT_EQ(serverEngine.SqlEngine(), &sqlEngine);
    EXPECT_EQ(qxUtf16ToUtf8(serverEngine.TableExtension()), "dat");
    EXPECT_TRUE(serverEngine.Options() == TqxServerEngineOptions{seoForceFailSafe});

    sql->Open();
    server->Open();
    session->Open();
    database->SetAliasPath(temp.Path("dane stale"));
    database->Open();
    database->ExecQuery(u"create table s_kraje (id integer, nazwa varchar(100))");
    database->ExecQuery(u"insert into \"s_kraje.dat\" (id,nazwa) values (1,'Polska')");
    database->ExecQuery(u"insert into s_kraje (id,nazwa) values (2,'Łotwa')");
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    query->SetDatabase(database);
    query->SetParamCheck(false);
    query->SetSQL(u"select id,nazwa from \"S_KRAJE.DAT\" order by id desc");
    query->Open();
    ASSERT_EQ(query->RecordCount(), 2);
    EXPECT_EQ(qxUtf16ToUtf8(query->FieldByName(u"nazwa")->AsString()), "Łotwa");
    query.reset();

    database->Close();
    session->Close();
    server->Close();
    sql->Close();
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"qxTrans.cfg", "s_kraje.dat"}));
}

} // namespace

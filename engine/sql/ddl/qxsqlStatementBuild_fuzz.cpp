// Fuzz target: SQL text from outside, scanned, parsed and compiled with
// every statement builder up to the definitions library in place (queries,
// INSERT with the merge of consecutive INSERTs, UPDATE, DELETE, the
// transaction statements, ASSERT TABLE, the CREATE, ALTER and DROP
// statements, views, aliases, assemblies and USE); the kinds whose nodes
// later libraries make are read over. Every statement built (blocks aside)
// is checked as qxsqlBuildFuzzSupport.h says, but for those whose copies
// differ by definition: USE and ALTER SYSTEMPASSWORD never equal any node,
// and a DROP PROCEDURE or FUNCTION reads back as a DROP ROUTINE.
//
// CREATE TABLE, CREATE INDEX, DROP INDEX and DROP TABLE then run in order
// against a database of their own: an input that holds one gets a fresh
// scratch folder with one table "a" (Id, A, Nazwa), made before its first
// such statement runs and removed after the input (the other inputs make
// none: a folder and a table cost more than building most inputs). A
// statement may refuse with an engine error; it may not crash, leak or
// leave the stored-code dictionary locked.
#include <string>
#include <thread>
#include <utility>

#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"
#include "engine/sql/query/qxsqlFuzzServerTestSupport.h"

namespace {

// The engine and its session, made once; a database per input.
struct TDdlFuzzServer : TqxSqlFuzzServer {
    TDdlFuzzServer() : TqxSqlFuzzServer("qxsqlStatementBuild_fuzz") {}
    // A fresh folder with the table "a" by the alias "Main", and its proxy.
    void Open() {
        database = TqxSqlFuzzServer::Open(u"Main", Sub());
        Build(*database, u"a", [](TqxFieldsDescriptor& f) {
            f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"A", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Nazwa", u"", qxtWideString, 20, 0, false);
        });
        proxy = qxSqlDatabaseProxyFor(database, 1045, dmPersistant);
        qxSqlFuzzCheck(proxy != nullptr);
    }
    // The database, its alias and its folder go.
    void Close() {
        proxy = nullptr;
        TqxAbstractServerObject::Free(std::exchange(database, nullptr));
        qxSqlFuzzCheck(session->AliasDelete(u"Main") == 0);
        std::filesystem::remove_all(folder / Sub());
        ++inputs;
    }
    std::string Sub() const { return "db" + std::to_string(inputs); }

    TqxServerDatabase* database = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
    int64_t inputs = 0;
};

TDdlFuzzServer* gDdlFuzzServer = nullptr;

bool ddlFuzzRuns(TqxSqlRootNode* aStatement) {
    return dynamic_cast<TqxSqlCREATETABLE*>(aStatement) ||
           dynamic_cast<TqxSqlCREATEINDEX*>(aStatement) ||
           dynamic_cast<TqxSqlDROPINDEX*>(aStatement) || dynamic_cast<TqxSqlDROPTABLE*>(aStatement);
}

void ddlFuzzRun(TqxSqlRootNode* aStatement) {
    if (!ddlFuzzRuns(aStatement))
        return;
    if (gDdlFuzzServer->database == nullptr)
        gDdlFuzzServer->Open();
    TqxSqlServerDatabaseProxy* proxy = gDdlFuzzServer->proxy;
    aStatement->SetDatabase(proxy);
    TqxSqlContext context(proxy, TqxDateTime{}, nullptr);
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    try {
        qxSqlFuzzCheck(aStatement->Execute(&context, live, cursor, read, affected) == 0);
    } catch (const EqxBaseException&) {
    } catch (const ErtlException&) {
    }
    qxSqlFuzzCheck(cursor == nullptr);
    proxy->CleanUp();
    // The dictionary's lock was left: another thread takes it at once.
    if (TqxSqlPSMDictionary* dictionary = proxy->FPsmDictionary) {
        std::thread other([dictionary] { TqxSqlPSMDictionaryLock lock(*dictionary); });
        other.join();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetDdlBuilders();
    gDdlFuzzServer = new TDdlFuzzServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int result = qxSqlFuzzBuild(
        data, size,
        [](TqxSqlRootNode* aStatement) {
            if (dynamic_cast<TqxSqlUseAlias*>(aStatement) ||
                dynamic_cast<TqxSqlAlterSystemPassword*>(aStatement))
                return false;
            if (auto* drop = dynamic_cast<TqxSqlDROPROUTINE*>(aStatement))
                return drop->FRoutineType == rtAny;
            return dynamic_cast<TqxSqlStatementBlock*>(aStatement) == nullptr;
        },
        ddlFuzzRun);
    if (gDdlFuzzServer->database != nullptr)
        gDdlFuzzServer->Close();
    return result;
}

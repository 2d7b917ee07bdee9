// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// builders of every statement kind of the language (qxsqlBuildFuzzSupport.h):
// a recognised script compiles to exactly its tokens and codes or fails
// with an engine error; each statement prints, copies and reads back from
// its stored form where it has those.
//
// The statements then run in order against a database of their own (an
// in-memory folder, emptied for each input that has a statement to run,
// with one table "a" (Id, A, Nazwa)), the locals each declares defined
// first, under a statement deadline: loops that never end stop at the
// deadline. CREATE FUNCTION and CREATE PROCEDURE store their routines in
// that database and the calls after them run those routines (a routine that
// calls itself ends at the nesting limit of calls, qxSqlMaxRoutineCallDepth).
// A statement may refuse with an engine error; it may not crash, leak,
// recurse without end or leave the stored-code dictionary locked.
//
// The database lives in memory and is opened only for inputs that run
// something, emptied of what the input before made: a folder on disk made,
// synced and removed for every input held the target to about one input a
// second.
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"
#include "engine/sql/query/qxsqlFuzzServerTestSupport.h"

namespace {

// Each statement's run ends at this deadline, in ms.
constexpr uint32_t kStatementDeadline = 200;

struct TPsmFuzzServer : TqxSqlFuzzServer {
    TPsmFuzzServer() : TqxSqlFuzzServer("qxsqlPsmBuild_fuzz") {}
    void Open() {
        qxSqlFuzzCheck(session->AliasAdd(u"Main", u"#psm", false) == 0);
        TqxAbstractDatabase* opened = nullptr;
        qxSqlFuzzCheck(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite,
                                             smShared, 0) == 0);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        qxSqlFuzzCheck(database != nullptr);
        // The folder stays in the engine: what the input before left (its
        // tables and the stored-code tables) goes first. One the session has
        // no password for stays, and a statement naming it is refused.
        TStringList tables;
        if (database->TableGetList(tables) == 0)
            for (int32_t i = 0; i < tables.Count(); ++i)
                database->TableDelete(tables.Strings(i), u"");
        Build(*database, u"a", [](TqxFieldsDescriptor& f) {
            f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"A", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Nazwa", u"", qxtWideString, 20, 0, false);
        });
        proxy = qxSqlDatabaseProxyFor(database, 1045, dmPersistant);
        qxSqlFuzzCheck(proxy != nullptr);
    }
    void Close() {
        proxy = nullptr;
        TqxAbstractServerObject::Free(std::exchange(database, nullptr));
        qxSqlFuzzCheck(session->AliasDelete(u"Main") == 0);
    }

    TqxServerDatabase* database = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
};

TPsmFuzzServer* gPsmFuzzServer = nullptr;

// A function's RETURNS TABLE and database name are compared but not
// stored: a tree holding such a function reads back unequal.
bool losesWhenStored(TqxSqlRootNode* aStatement) {
    bool loses = false;
    aStatement->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (auto* func = dynamic_cast<TqxSqlCREATEFUNC*>(aNode))
                loses = loses || func->FIsTableFunction || func->FDatabaseName != nullptr;
        },
        nullptr, true);
    return loses;
}

bool picked(TqxSqlRootNode* aStatement) {
    return dynamic_cast<TqxSqlUseAlias*>(aStatement) == nullptr &&
           dynamic_cast<TqxSqlAlterSystemPassword*>(aStatement) == nullptr &&
           !losesWhenStored(aStatement);
}

void run(TqxSqlRootNode* aStatement) {
    // USE would leave the proxy on another database.
    if (dynamic_cast<TqxSqlUseAlias*>(aStatement))
        return;
    if (gPsmFuzzServer->database == nullptr)
        gPsmFuzzServer->Open();
    TqxSqlServerDatabaseProxy* proxy = gPsmFuzzServer->proxy;
    aStatement->SetDatabase(proxy);
    TqxSqlContext context(proxy, TqxDateTime{}, nullptr);
    TStringList locals;
    qxSqlCollectLocals(aStatement, locals);
    context.DefineLocals(&locals);
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    TimeoutSet(kStatementDeadline, true);
    try {
        aStatement->Execute(&context, live, cursor, read, affected);
    } catch (const EqxBaseException&) {
    } catch (const ErtlException&) {
    }
    TimeoutSet(0, true);
    if (cursor)
        cursor->Free();
    proxy->CleanUp();
    // The dictionary's lock was left: another thread takes it at once.
    if (TqxSqlPSMDictionary* dictionary = proxy->FPsmDictionary) {
        std::thread other([dictionary] { TqxSqlPSMDictionaryLock lock(*dictionary); });
        other.join();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetPsmBuilders();
    gPsmFuzzServer = new TPsmFuzzServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int result = qxSqlFuzzBuild(data, size, picked, run);
    if (gPsmFuzzServer->database != nullptr)
        gPsmFuzzServer->Close();
    return result;
}

// The writer of the killed SQL insert (qxsqlDataManipExec_test.cpp): a
// program of its own, only the server and SQL engines and one statement.
//
//   qxsqlInsertCrash_child FOLDER TEMP FAULT
//
// Opens the database folder FOLDER (its table "T" made by the test) in an
// engine that forces fail-safe commits, its temporary storage in the
// existing folder TEMP, and runs "INSERT INTO T (A) VALUES (1), (2), (3)".
// FAULT "answered" kills the process as soon as the statement has answered;
// "write:<n>" kills it at the n-th file write of the statement's run. Exits
// 0 when the statement ended without reaching the fault, 1 on a failure
// (told on standard error), 2 on wrong arguments.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "platform/files/qxpForwardFiles.h"

using namespace qxsr_test;

namespace {

// Kills the process at the n-th write once armed.
class TKillingWrites final : public TqxpForwardingFileSystem {
public:
    explicit TKillingWrites(int aNth) : TqxpForwardingFileSystem(qxpLocalFileSystem()), nth_(aNth) {}
    void After(TqxpFileOp aOp, const std::string&) override {
        if (armed && aOp == TqxpFileOp::Write && ++seen_ == nth_)
            ::kill(::getpid(), SIGKILL);
    }
    bool armed = false;

private:
    int nth_;
    int seen_ = 0;
};

void check(uint32_t aCode, const char* aWhat) {
    if (aCode != 0)
        throw std::runtime_error(std::string(aWhat) + " failed with " + std::to_string(aCode) +
                                 ": " + qxTestLastError().second);
}

void insert(TqxServerSession& aSession, const std::u16string& aFolder, TKillingWrites* aWrites) {
    TqxAbstractDatabase* opened = nullptr;
    check(aSession.DatabaseOpen(opened, u"Path", aFolder, nullptr, omReadWrite, smShared, 0),
          "opening the database");
    auto* database = dynamic_cast<TqxServerDatabase*>(opened);
    if (!database)
        throw std::runtime_error("not a server database");
    if (aWrites)
        database->Folder()->SetFileSystem(*aWrites);
    TqxAbstractStatement* statement = nullptr;
    check(database->StatementAlloc(statement, 0), "allocating the statement");
    check(statement->Prepare(stQuery, u"INSERT INTO T (A) VALUES (1), (2), (3)", nullptr),
          "preparing");
    if (aWrites)
        aWrites->armed = true;
    TqxAbstractCursor* cursor = nullptr;
    check(statement->Exec(cursor, omReadOnly, nullptr), "running");
    if (!aWrites)
        ::kill(::getpid(), SIGKILL);
    aWrites->armed = false;
    database->Folder()->SetFileSystem(qxpLocalFileSystem());
    check(statement->Close(), "closing the statement");
}

} // namespace

int main(int argc, char** argv) {
    const std::string fault = argc == 4 ? argv[3] : "";
    const bool answered = fault == "answered";
    if (argc != 4 || (!answered && (fault.rfind("write:", 0) != 0 || std::atoi(fault.c_str() + 6) <= 0))) {
        std::fprintf(stderr, "usage: qxsqlInsertCrash_child FOLDER TEMP answered|write:N\n");
        return 2;
    }
    qxServerRegisterClasses();
    qxsrRegisterServerSessions();
    qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
    qxRegisterDataDictionaryClasses();
    qxsrRegisterServerDatabases();
    qxTestSetEngineBuilders();
    int code = 0;
    try {
        TKillingWrites writes(answered ? 1 : std::atoi(fault.c_str() + 6));
        TqxOwnedComponent<TqxSqlEngine> sql(new TqxSqlEngine(nullptr));
        sql->SetName(u"Sql");
        TqxOwnedComponent<TqxServerEngine> engine(new TqxServerEngine(nullptr));
        engine->SetTempStorePath(qxUtf8ToUtf16(argv[2]));
        engine->SetMaxRAM(64);
        engine->SetTempStoreSize(16);
        engine->SetSqlEngine(sql.get());
        engine->SetOptions({seoForceFailSafe});
        engine->SetState(qxsStarted);
        TqxAbstractSession* opened = nullptr;
        check(engine->SessionOpen(opened, u"user", u"pw", u"direct", 0), "opening the session");
        auto* session = dynamic_cast<TqxServerSession*>(opened);
        try {
            insert(*session, qxUtf8ToUtf16(argv[1]), answered ? nullptr : &writes);
        } catch (...) {
            session->Close();
            throw;
        }
        check(session->Close(), "closing the session");
    } catch (const EqxBaseException& e) {
        std::fprintf(stderr, "qxsqlInsertCrash_child: %s\n", qxUtf16ToUtf8(e.GetErrorString()).c_str());
        code = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxsqlInsertCrash_child: %s\n", e.what());
        code = 1;
    }
    return code;
}

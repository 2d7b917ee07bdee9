// The writer of the killed fail-safe insert (qxsrServerTableCursorChanges_test.cpp):
// a program of its own, only the server engine and the insert.
//
//   qxsrServerTableCursorChanges_child FOLDER TEMP FAULT
//
// Opens the database folder FOLDER (its table "C" made by the test), its
// engine's temporary storage in the existing folder TEMP, and inserts a
// group of 6 records through a cursor on the index "ById" in a fail-safe
// transaction; the records' names and codes follow the table's count. Its
// commit kills the process at FAULT ("<operation>:<n>": the n-th write,
// folder sync or removal of the commit). Exits 0 when the commit ended
// without reaching the fault, 1 on a failure (told on standard error), 2 on
// wrong arguments.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "platform/files/qxpForwardFiles.h"

using namespace qxsr_test;

namespace {

constexpr int kGroup = 6;
// Fields of "C" and its index on the id.
constexpr int32_t kName = 1;
constexpr int32_t kCode = 2;
constexpr int32_t kById = 1;

// Kills the process at the n-th file operation of a kind.
class TKillingFiles final : public TqxpForwardingFileSystem {
public:
    TKillingFiles(std::string aOperation, int aNth)
        : TqxpForwardingFileSystem(qxpLocalFileSystem()), operation_(std::move(aOperation)),
          nth_(aNth) {}
    void After(TqxpFileOp aOp, const std::string&) override {
        const char* kind = aOp == TqxpFileOp::Write        ? "write"
                           : aOp == TqxpFileOp::SyncFolder ? "sync-folder"
                           : aOp == TqxpFileOp::Remove     ? "remove"
                                                           : nullptr;
        if (armed && kind && operation_ == kind && ++seen_ == nth_)
            ::kill(::getpid(), SIGKILL);
    }
    // Only the commit's operations count.
    bool armed = false;

private:
    std::string operation_;
    int nth_;
    int seen_ = 0;
};

// Fails with the engine's last error when aCode is one.
void check(uint32_t aCode, const char* aWhat) {
    if (aCode != 0)
        throw std::runtime_error(std::string(aWhat) + " failed with " + std::to_string(aCode) +
                                 ": " + qxTestLastError().second);
}

void insertGroup(TqxServerSession& aSession, const std::u16string& aFolder, TKillingFiles& aFiles) {
    TqxAbstractDatabase* opened = nullptr;
    check(aSession.DatabaseOpen(opened, u"Path", aFolder, nullptr, omReadWrite, smShared, 0),
          "opening the database");
    auto* database = static_cast<TTestServerDatabase*>(opened);
    database->folder->SetFileSystem(aFiles);
    auto* table = TqxAbstractServerObject::Create<TqxServerRootTable>(
        database->folder, u"C", omReadWrite, smShared, tsPersistent);
    bool readOnly = false;
    check(table->srtOpenFiles(nullptr, {}, readOnly, false), "opening the table");
    auto* cursor = TqxAbstractServerObject::Create<TqxServerTableCursor>(
        database, table, 0, omReadWrite, smShared, false);
    check(cursor->SwitchToIndex({}, kById, false), "switching to the index");
    TqxFieldsDescriptor& fields = *table->sbtFieldsDescriptor;
    const int base = int(table->sbtRecordEngine->GetRecordCount(nullptr));
    check(database->TransactionStart(true, false), "starting the transaction");
    for (int i = 0; i < kGroup; ++i) {
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(
            record.data(), kName, TqxVariant(u"k" + qxUtf8ToUtf16(std::to_string(base + i))));
        fields.fsdSetFieldByIndexAsVariant(record.data(), kCode, TqxVariant((base + i) % 4));
        check(cursor->RecordInsert(qxltNoLock, record.data()), "inserting");
    }
    aFiles.armed = true;
    check(database->TransactionCommit(), "committing");
    aFiles.armed = false;
    database->folder->SetFileSystem(qxpLocalFileSystem());
    cursor->Free();
    table->Free();
}

} // namespace

int main(int argc, char** argv) {
    const std::string fault = argc == 4 ? argv[3] : "";
    const size_t colon = fault.find(':');
    if (argc != 4 || colon == std::string::npos || std::atoi(fault.c_str() + colon + 1) <= 0) {
        std::fprintf(stderr,
                     "usage: qxsrServerTableCursorChanges_child FOLDER TEMP OPERATION:N\n");
        return 2;
    }
    qxServerRegisterClasses();
    qxsrRegisterServerSessions();
    qxsrSetServerDatabaseClass(&newTestServerDatabase);
    qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
    qxRegisterDataDictionaryClasses();
    int code = 0;
    try {
        TKillingFiles files(fault.substr(0, colon), std::atoi(fault.c_str() + colon + 1));
        TqxOwnedComponent<TqxServerEngine> engine(new TqxServerEngine(nullptr));
        engine->SetTempStorePath(qxUtf8ToUtf16(argv[2]));
        engine->SetMaxRAM(64);
        engine->SetTempStoreSize(16);
        engine->SetState(qxsStarted);
        TqxAbstractSession* opened = nullptr;
        check(engine->SessionOpen(opened, u"user", u"pw", u"direct", 0), "opening the session");
        auto* session = dynamic_cast<TqxServerSession*>(opened);
        try {
            insertGroup(*session, qxUtf8ToUtf16(argv[1]), files);
        } catch (...) {
            session->Close();
            throw;
        }
        check(session->Close(), "closing the session");
    } catch (const EqxBaseException& e) {
        std::fprintf(stderr, "qxsrServerTableCursorChanges_child: %s\n",
                     qxUtf16ToUtf8(e.GetErrorString()).c_str());
        code = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxsrServerTableCursorChanges_child: %s\n", e.what());
        code = 1;
    }
    qxsrSetServerDatabaseClass(nullptr);
    return code;
}

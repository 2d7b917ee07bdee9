// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// builders up to this library in place and checked as
// qxsqlBuildFuzzSupport.h says; every INSERT, UPDATE and DELETE built then
// runs against a database of two small tables, "a" (Id, A, B, Nazwa; B
// NOT NULL) and "b" (Id, X, Opis), inside a transaction that is rolled back,
// under a statement deadline. A run may fail with an engine error; it may
// not crash, leak, allocate without bound, leave a transaction open or a
// row changed.
#include <string>
#include <vector>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"
#include "engine/sql/query/qxsqlFuzzServerTestSupport.h"

namespace {

// A run ends with 15461 once this many milliseconds have passed.
constexpr uint32_t kDmlFuzzDeadline = 2000;

// The engine, its session and the database with its two tables, made once.
struct TDmlFuzzDatabase : TqxSqlFuzzServer {
    TDmlFuzzDatabase() : TqxSqlFuzzServer("qxsqlDataManipRun_fuzz") {
        server = Open(u"Main", "db");
        Build(*server, u"a", [](TqxFieldsDescriptor& f) {
            f.AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
            f.AddField(u"A", u"", qxtInt32, 0, 0, false);
            f.AddField(u"B", u"", qxtInt32, 0, 0, true);
            f.AddField(u"Nazwa", u"", qxtWideString, 20, 0, false);
        });
        Build(*server, u"b", [](TqxFieldsDescriptor& f) {
            f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"X", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Opis", u"", qxtBlobMemo, 0, 0, false);
        });
        proxy = qxSqlDatabaseProxyFor(server, 1045, dmPersistant);
        qxSqlFuzzCheck(proxy != nullptr);
        // A few rows to change.
        Seed(u"a", {{TqxVariant(), TqxVariant(int32_t(1)), TqxVariant(int32_t(1)), TqxVariant(u"jeden")},
                    {TqxVariant(), TqxVariant(), TqxVariant(int32_t(3)), TqxVariant()}});
        Seed(u"b", {{TqxVariant(int32_t(1)), TqxVariant(int32_t(10)), TqxVariant(u"opis")},
                    {TqxVariant(int32_t(2)), TqxVariant(), TqxVariant()}});
        counts = Counts();
    }
    void Seed(std::u16string_view aTable, const std::vector<std::vector<TqxVariant>>& aRows) {
        TqxSqlServerTableProxy* table =
            proxy->TableByName(nullptr, u"", aTable, u"", somWriteShared, true, u"");
        for (const std::vector<TqxVariant>& row : aRows) {
            table->Insert();
            for (size_t i = 0; i < row.size(); ++i)
                if (!row[i].IsEmpty())
                    table->FieldC(int32_t(i))->SetValue(row[i], false, false);
            qxSqlFuzzCheck(table->Post(true) == 0);
        }
        delete table;
    }
    std::u16string Counts() {
        std::u16string text;
        for (const char16_t* name : {u"a", u"b"}) {
            TqxSqlServerTableProxy* table =
                proxy->TableByName(nullptr, u"", name, u"", somReadOnly, true, u"");
            text += std::u16string(name) + qxUtf8ToUtf16(std::to_string(table->GetRecordCount()));
            delete table;
        }
        return text;
    }

    TqxServerDatabase* server = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
    std::u16string counts;
};

TDmlFuzzDatabase* gDmlFuzzDatabase = nullptr;

bool dmlFuzzRuns(TqxSqlRootNode* aStatement) {
    return dynamic_cast<TqxSqlINSERT*>(aStatement) || dynamic_cast<TqxSqlUPDATE*>(aStatement) ||
           dynamic_cast<TqxSqlDELETE*>(aStatement);
}

void dmlFuzzRun(TqxSqlRootNode* aStatement) {
    TqxSqlServerDatabaseProxy* proxy = gDmlFuzzDatabase->proxy;
    aStatement->SetDatabase(proxy);
    TqxSqlContext context(proxy, TqxDateTime{}, nullptr);
    qxSqlFuzzCheck(proxy->StartTransaction(false, false, false) == 0);
    proxy->FExplicitTransInProgress = true;
    TimeoutNestEnter();
    TimeoutSet(kDmlFuzzDeadline, true);
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    try {
        aStatement->Execute(&context, live, cursor, read, affected);
    } catch (const EqxBaseException&) {
    } catch (const ErtlException&) {
    }
    TimeoutSet(0, true);
    TimeoutNestLeave();
    qxSqlFuzzCheck(cursor == nullptr);
    try {
        aStatement->Unbind();
    } catch (const EqxBaseException&) {
    }
    // A failure may have ended the transaction already.
    TqxAbstractTransContext* transaction = gDmlFuzzDatabase->server->TransContext();
    for (int level = 0; transaction->stcInTransaction() && level < 8; ++level)
        proxy->AbortTransaction();
    qxSqlFuzzCheck(!transaction->stcInTransaction());
    proxy->CleanUp();
    qxSqlFuzzCheck(gDmlFuzzDatabase->Counts() == gDmlFuzzDatabase->counts);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetEngineBuilders();
    gDmlFuzzDatabase = new TDmlFuzzDatabase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxSqlFuzzBuild(data, size, dmlFuzzRuns, dmlFuzzRun);
}

#include "engine/sql/engine/qxsqlEngineRegistration.h"

#include <cstdint>
#include <mutex>

#include "engine/sql/engine/qxsqlDataManip.h"
#include "engine/sql/engine/qxsqlDataManipBuild.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/engine/qxsqlFilterStatement.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/proxy/qxsqlColumnCalculator.h"
#include "engine/sql/query/qxsqlQueryRegistration.h"

namespace {

// The kinds of the statement dispatch these builders make.
constexpr int32_t kInsertKind = 0;
constexpr int32_t kUpdateKind = 1;
constexpr int32_t kDeleteKind = 2;
constexpr int32_t kStartTransactionKind = 19;
constexpr int32_t kCommitKind = 20;
constexpr int32_t kRollbackKind = 21;

// At exit the two statement classes of the data dictionary are cleared when
// they are still the ones installed here.
struct TSqlStatementClassesGuard {
    ~TSqlStatementClassesGuard() {
        const TqxBaseSqlFilterStatement::ClassRefType* ours = &TqxSqlFilterStatement::StaticClass();
        SqlFilterStatementClass.compare_exchange_strong(ours, nullptr);
        qxUninstallSqlCheckStatementClass(&TqxSqlCheckStatement::Make);
    }
};

// The filter and CHECK statement classes, each only where none is installed.
void installSqlStatementClasses() {
    static TSqlStatementClassesGuard guard;
    const TqxBaseSqlFilterStatement::ClassRefType* none = nullptr;
    SqlFilterStatementClass.compare_exchange_strong(none, &TqxSqlFilterStatement::StaticClass());
    if (qxSqlCheckStatementClass() == nullptr)
        qxInstallSqlCheckStatementClass(&TqxSqlCheckStatement::Make);
}

// The locale and dictionary mode the calculated columns of live results
// compile under: those of the SQL engine serving the cursor's database.
bool sqlEngineSettings(TqxBaseSqlEngine* aEngine, int32_t& aLCID, TqxSqlPSMDictionaryMode& aMode) {
    auto* engine = dynamic_cast<TqxSqlEngine*>(aEngine);
    if (!engine)
        return false;
    aLCID = engine->LCID();
    aMode = engine->DictionaryMode();
    return true;
}

} // namespace

void qxRegisterSqlEngineClasses() {
    qxRegisterSqlQueryClasses();
    static std::once_flag once;
    std::call_once(once, [] {
        qxSqlRegisterPSMClass(TqxSqlBeginTransaction::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCommitTransaction::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDELETE::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlINSERT::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlRollbackTransaction::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlUPDATE::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlUpdateItem::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlUpdateList::StaticClass());
        if (TqxRegisterableComponent::FindRegisteredClass(u"TqxSqlEngine") == nullptr)
            TqxRegisterableComponent::Register(TqxSqlEngine::StaticClass());
        installSqlStatementClasses();
        qxSqlSetEngineSettingsSource(&sqlEngineSettings);
    });
    TqxSQLParser::SetStatementBuilder(kInsertKind, TqxSqlDataManipBuild::BuildInsert);
    TqxSQLParser::SetStatementBuilder(kUpdateKind, TqxSqlDataManipBuild::BuildUpdate);
    TqxSQLParser::SetStatementBuilder(kDeleteKind, TqxSqlDataManipBuild::BuildDelete);
    TqxSQLParser::SetStatementBuilder(kStartTransactionKind,
                                      TqxSqlDataManipBuild::BuildStartTransaction);
    TqxSQLParser::SetStatementBuilder(kCommitKind, TqxSqlDataManipBuild::BuildCommit);
    TqxSQLParser::SetStatementBuilder(kRollbackKind, TqxSqlDataManipBuild::BuildRollback);
}

/*
 * Puts the procedural part of the SQL engine in place through one function that other code calls
 * before it parses or loads routines. Control first goes to the definitions library, then through
 * a block that runs once per process and fills the class and meta table registries, and last
 * through the hooks. Classes are registered because a stored record names its class as text, and
 * reading looks that name up.
 */
#include "engine/sql/psm/qxsqlPsmRegistration.h"

#include <mutex>

#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/psm/qxsqlCallStatement.h"
#include "engine/sql/psm/qxsqlCursorStatements.h"
#include "engine/sql/psm/qxsqlDynamicSql.h"
#include "engine/sql/psm/qxsqlMetaTablesStoredCode.h"
#include "engine/sql/psm/qxsqlProcedural.h"
#include "engine/sql/psm/qxsqlPsmBuild.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/psm/qxsqlRoutineLocals.h"
#include "engine/sql/psm/qxsqlStoredProcLoader.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"
#include "engine/sql/psm/qxsqlTryCatch.h"

void qxRegisterSqlPsmClasses() {
    qxRegisterSqlDdlClasses();
    static std::once_flag once;
    // If a registration throws, the flag stays unset and the next call runs the whole block again;
    // threads that arrive meanwhile wait for it.
    std::call_once(once, [] {
        qxRegisterSqlStoredCodeMetaTables();
        qxSqlRegisterPSMClass(TqxSqlCREATEFUNC::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCREATEPROC::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlRETURN::StaticClass());
        // The loop base is never stored by itself.
        qxSqlRegisterPSMClass(TqxSqlDECLAREStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSETStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlIfStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlElseIfBlock::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlWHILE::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlREPEAT::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlBreakStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlContinueStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlOpenStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFetchStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCloseStatement::StaticClass());
        // TRY's unit after ASSERT TABLE, which the definitions library has
        // registered already.
        qxSqlRegisterPSMClass(TqxSqlCatchBlock::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTHROW::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTRY::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCREATETRIGGER::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlExecuteStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlLogStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlExecStatement::StaticClass());
    });
    // From here on the steps run on every call, so a later call puts these builders and hooks back
    // over others set in between.
    TqxSqlPsmBuild::RegisterBuilders();
    qxSqlSetLocalsCollector(qxSqlPsmCollectLocals);
    qxSqlRegisterCallResult();
    qxSqlRegisterStoredProcLoader();
    // A node of another class than TqxSqlCREATEPROC, or a null one, gives an empty name.
    qxSqlSetRoutineNameHook([](const TqxSqlNode* aNode) {
        auto* procedure = dynamic_cast<const TqxSqlCREATEPROC*>(aNode);
        return procedure ? procedure->GetProcNameStr() : std::u16string();
    });
}

/*
 * Puts the engine class registrations behind a process-wide flag and builds the SQL and server
 * engine components with fixed settings. The server engine takes the component that the SQL
 * function returned, so the SQL engine is made first.
 */
#include "engine/all/qxseAutoComponent.h"

#include "engine/db/qxdbBase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/psm/qxsqlPsmRegistration.h"

#include <mutex>

TqxseAllEngines::TqxseAllEngines(TqxComponent_BCB* aOwner) : TqxComponent(aOwner) {
    static std::once_flag once;
    // When a registration throws, call_once leaves the flag unset, and the next instance runs the
    // whole list again.
    std::call_once(once, [] {
        qxServerRegisterClasses();
        qxRegisterDataDictionaryClasses();
        // The procedural library registers the definitions library first.
        qxRegisterSqlPsmClasses();
        qxdbInitialize();
    });
}

TqxStateComponent* qxseCreateSqlEngine(TqxComponent_BCB* aOwner, std::u16string_view aName) {
    auto* sql = new TqxSqlEngine(aOwner);
    sql->SetName(aName);
    sql->SetStmtLogging(false);
    sql->SetStmtLogTableName(u"QueryLog");
    sql->SetUseFieldCache(false);
    sql->SetDictionaryMode(dmDisabled);
    return sql;
}

TqxBaseServerEngine* qxseCreateServerEngine(TqxComponent_BCB* aOwner, std::u16string_view aName,
                                            TqxStateComponent* aSqlEngine) {
    auto* server = new TqxServerEngine(aOwner);
    server->SetName(aName);
    // A component of another class makes this cast null, and the server engine is then given no
    // SQL engine.
    server->SetSqlEngine(dynamic_cast<TqxSqlEngine*>(aSqlEngine));
    server->SetServerName(u"");
    // The card is the user's: every commit is fail-safe.
    server->SetOptions({seoForceFailSafe});
    server->SetTableExtension(u"dat");
    return server;
}

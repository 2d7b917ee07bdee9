// Storing a trigger: CREATE TRIGGER holds its target table open
// exclusively, so that no other cursor uses the table while the trigger is
// written, and writes its own node into the database's stored code. Nothing
// of the body, the condition or the UPDATE OF list is checked.
#include <memory>
#include <string>

#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"

namespace {

// Deleter for a table proxy held during Execute. It clears FOwner first, so the proxy's destructor
// finds no owner to deal with. unique_ptr does not call it for a null pointer, so a failed open
// needs no test here.
struct TTableRelease {
    void operator()(TqxSqlServerTableProxy* aTable) const {
        aTable->FOwner = nullptr;
        delete aTable;
    }
};
using TTableHold = std::unique_ptr<TqxSqlServerTableProxy, TTableRelease>;

} // namespace

int32_t TqxSqlCREATETRIGGER::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                     int32_t&) {
    // The node's own database comes before the context's; either one is then asked for the
    // database the statement names.
    TqxSqlDatabaseProxy* base = FDatabase ? FDatabase : (Context ? Context->FDataBase : nullptr);
    auto* database =
        static_cast<TqxSqlServerDatabaseProxy*>(base ? base->GetDatabase(GetDatabaseNameStr())
                                                     : nullptr);
    if (!database)
        throw EqxInternalSQLException(u"Database is nil!!");
    const std::u16string target = GetTargetTableStr();
    // A shared open comes first to tell two failures apart: a table that cannot be opened at all
    // is reported here, one that is merely in use at the exclusive open below.
    TTableHold shared(database->TableByName(this, u"", target, u"", somWriteShared, false, u""));
    if (!shared)
        RaiseUnableToOpenTable(target, u"");
    // Released before the next open, so that this statement's own shared hold does not stand in
    // the way of the exclusive one.
    shared.reset();
    TTableHold exclusive(
        database->TableByName(this, u"", target, u"", somWriteExclusive, false, u""));
    if (!exclusive)
        RaiseStatementError(u"Unable to obtain exclusive access to table: \"" + target + u"\"" +
                            (FTargetTable ? TokenLocationText(FTargetTable) : std::u16string()));
    // FIsTemp is known only once the table is open, which is why this test follows the opens.
    if (exclusive->FIsTemp || target.starts_with(u"#"))
        throw EqxInternalSQLException(u"Triggers on temporary tables are not supported");
    // Set before storing, because the node's stream includes the locale id. The descriptor stays
    // the context's and is not owned here.
    FDefaultStringLocale = Context ? Context->FDefaultStringLiteralLocale : nullptr;
    if (!database->FPsmDictionary || !database->FPsmDictionary->fFunctionResolverHub)
        throw EqxInternalSQLException(u"No stored-code dictionary to store the trigger in");
    auto* dictionary = dynamic_cast<TqxSqlServerPSMDictionary*>(database->FPsmDictionary);
    if (!dictionary || !dictionary->TriggerResolver())
        throw EqxInternalSQLException(u"No stored-code dictionary to store the trigger in");
    // The exclusive hold is still in scope here and ends on return or when an exception leaves the
    // method.
    dictionary->TriggerResolver()->StoreTrigger(database, GetTriggerNameStr(), target,
                                                GetDescriptionStr(), FSource, this);
    return 0;
}

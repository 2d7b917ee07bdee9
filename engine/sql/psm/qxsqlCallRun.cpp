// Running CALL and the bare call of a function: finding the routine with
// the data-access rule, checking the arguments against the parameters,
// passing their values and copying OUT and INOUT values back; the call's
// result as a table for the query primary TABLE (call).
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlCallStatement.h"
#include "engine/sql/psm/qxsqlPsmRunSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// Strips spaces only, not tabs or line ends; text made only of spaces comes back empty. For " ab "
// first is 1 and last is 2, so two characters are kept.
std::u16string trimmed(std::u16string aText) {
    const size_t first = aText.find_first_not_of(u' ');
    if (first == std::u16string::npos)
        return std::u16string();
    const size_t last = aText.find_last_not_of(u' ');
    return aText.substr(first, last - first + 1);
}

// The hub that finds routines for the database: its own, else the
// process-wide one.
TqxBaseResolverHub* hubOf(TqxSqlDatabaseProxy* aDatabase) {
    // Each link is tested in turn, so a database without a dictionary, or a dictionary without a
    // hub, falls through to the shared hub.
    if (aDatabase && aDatabase->FPsmDictionary && aDatabase->FPsmDictionary->fFunctionResolverHub)
        return aDatabase->FPsmDictionary->fFunctionResolverHub;
    return qxServerWideResolverHub();
}

// The data access of the routine the call stands in; everything in a
// script.
TqxSqlAccessIndicator callingAccess(const TqxSqlNode* aCall) {
    // Climbs from the call's parent, so the nearest enclosing routine decides, not the outermost
    // one. A called routine gets the call as its parent, yet calls in its own body meet that
    // routine first and are judged by its access.
    for (const TqxSqlNode* node = aCall->GetParent(); node; node = node->GetParent()) {
        if (auto* function = dynamic_cast<const TqxSqlCREATEFUNC*>(node))
            return function->FCharacteristics.SqlAccess;
        if (auto* procedure = dynamic_cast<const TqxSqlCREATEPROC*>(node))
            return procedure->FCharacteristics.SqlAccess;
    }
    return saModifiesData;
}

// The comparison needs the access enumerators to stand in order of rising rights. Equal access
// passes; a routine that wants more than its caller has is refused before it runs.
void checkAccess(const TqxSqlNode* aCall, TqxSqlAccessIndicator aWanted) {
    if (callingAccess(aCall) < aWanted)
        throw EqxInternalSQLException(u"You only call procedures and functions with SQL Data "
                                      u"access lower or equal to that of the calling scope");
}

// The value lies within the bounds; NULL passes and reaches the parameter.
bool inRange(const TqxVariant& aValue, double aLow, double aHigh) {
    if (aValue.IsNull() || aValue.IsEmpty())
        return true;
    // Values are compared as doubles, which hold every bound used below exactly. A value that
    // cannot be turned into a number counts as out of range, so the caller reports a type mismatch
    // and not a conversion error.
    double value = 0;
    try {
        value = aValue.AsDouble();
    } catch (const EqxBaseException&) {
        return false;
    }
    return value >= aLow && value <= aHigh;
}

// Whether an argument of type aActual and value aValue suits a parameter
// of type aFormal.
bool argumentFits(TqxFieldType aFormal, TqxFieldType aActual, const TqxVariant& aValue) {
    // For the narrower integers the value decides and the argument's declared type is ignored: 255
    // suits a qxtByte parameter whatever its type, 256 does not.
    switch (aFormal) {
    case qxtByte: return inRange(aValue, 0, 255);
    case qxtWord16: return inRange(aValue, 0, 65535);
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev: return inRange(aValue, 0, 4294967295.0);
    case qxtInt8: return inRange(aValue, -128, 127);
    case qxtInt16: return inRange(aValue, -32768, 32767);
    case qxtInt32: return inRange(aValue, -2147483648.0, 2147483647.0);
    // Here the type decides and the value is not looked at, since a double cannot hold every
    // 64-bit integer exactly. The span from qxtInt8 to qxtInt64 relies on the order of the
    // enumerators, and a double argument is refused even when it holds a whole number.
    case qxtInt64:
        return aActual == aFormal || aActual == qxtByte || aActual == qxtWord16 ||
               aActual == qxtWord32 || (aActual >= qxtInt8 && aActual <= qxtInt64);
    default: return qxSqlFormalAcceptsActual(aFormal, aActual);
    }
}

} // namespace

// The statement's own database comes before the context's, and the database name written in the
// call is then resolved from it. Callers need no null test, as both failures throw.
TqxSqlDatabaseProxy* TqxSqlExecStatement::CallDatabase(TqxSqlContext* Context) {
    TqxSqlDatabaseProxy* base = FDatabase ? FDatabase : (Context ? Context->FDataBase : nullptr);
    if (!base)
        throw EqxSqlDatabaseProxyException(u"Database is nil!!");
    TqxSqlDatabaseProxy* database = base->GetDatabase(GetDatabaseNameStr());
    if (!database)
        throw EqxSqlDatabaseProxyException(u"Database is nil!!");
    return database;
}

// Loads the procedure on first use and keeps it in FTargetProc, so later runs of the same call
// skip the lookup and the access check until FreeTargets drops it.
TqxSqlCREATEPROC* TqxSqlExecStatement::TargetProcedure(TqxSqlContext* Context) {
    if (FTargetProc)
        return FTargetProc;
    TqxSqlDatabaseProxy* database = CallDatabase(Context);
    const std::u16string name = GetProcNameStr();
    TqxSqlCREATE* node = hubOf(database)->LoadProcedure(database, name, false);
    auto* procedure = dynamic_cast<TqxSqlCREATEPROC*>(node);
    if (!procedure) {
        // Whatever was loaded but is no procedure must be given up here: functions go through
        // Release, other nodes are deleted. A null node takes this way as well and ends in the
        // same message.
        if (auto* function = dynamic_cast<TqxSqlAbstractFunc*>(node))
            TqxSqlAbstractFunc::Release(function);
        else
            delete node;
        throw EqxInternalSQLException(
            u"Only proper stored procedures may be invoked using the CALL construct");
    }
    // Holds the procedure until the field takes it over, so a throw from checkAccess frees it and
    // leaves FTargetProc null.
    std::unique_ptr<TqxSqlCREATEPROC> owned(procedure);
    checkAccess(this, procedure->FCharacteristics.SqlAccess);
    procedure->SetDatabase(database);
    procedure->SetParent(this);
    FTargetProc = owned.release();
    return FTargetProc;
}

// Counterpart of TargetProcedure for a bare function call, with the result kept in FTargetFunc
// until FreeTargets.
TqxSqlAbstractFunc* TqxSqlExecStatement::TargetFunction(TqxSqlContext* Context) {
    if (FTargetFunc)
        return FTargetFunc;
    TqxSqlDatabaseProxy* database = CallDatabase(Context);
    const std::u16string name = GetProcNameStr();
    TqxBaseSqlFunctionResolver* storage = nullptr;
    TqxSqlCREATE* node = hubOf(database)->LookupFunction(name, storage);
    if (!node)
        throw EqxInternalSQLException(u"Unknown function:\"" + name + u"\"");
    auto* function = dynamic_cast<TqxSqlAbstractFunc*>(node);
    if (!function) {
        // A procedure answers the lookup too; it is no function.
        delete node;
        qxPsmRaise(u"Only functions returning cursors may be called this way");
    }
    // Only functions defined in SQL have an access level to check and a body to tie to this
    // database and call; other functions are kept just as the lookup returned them.
    if (auto* stored = dynamic_cast<TqxSqlCREATEFUNC*>(function)) {
        std::unique_ptr<TqxSqlCREATEFUNC> owned(stored);
        checkAccess(this, stored->FCharacteristics.SqlAccess);
        stored->SetDatabase(database);
        stored->SetParent(this);
        // One pass can open the way for another, so it repeats until a pass reports no change.
        while (stored->Simplify()) {
        }
        owned.release();
    }
    FTargetFunc = function;
    return function;
}

// Evaluates the arguments in the caller's context, one value for each parameter in the same order.
// Nothing of the routine runs until all of them have passed their checks.
IqxTypedVariantListRef TqxSqlExecStatement::ArgumentValues(
    TqxSqlContext* Context, const std::vector<TqxSqlParmDef*>& aParams) {
    const std::u16string location = FProcName ? TokenLocationText(FProcName) : std::u16string();
    // The counts must match exactly, with no defaults for missing arguments. The loop below
    // depends on this, since it indexes FParmList by parameter position.
    if (int32_t(aParams.size()) != ArgumentCount())
        throw EqxInternalSQLException(
            qxFormat("Argument count mismatch between declaration (stored procedure: %d) and use "
                     "(call statement:%d) %s",
                     int(aParams.size()), int(ArgumentCount()), qxUtf16ToUtf8(location).c_str()));
    IqxTypedVariantListRef values;
    // Without parameters the list stays a null reference, which Execute tests before it copies
    // anything back.
    if (aParams.empty())
        return values;
    values = qxCreateTypedVariantList(int32_t(aParams.size()));
    for (size_t i = 0; i < aParams.size(); ++i) {
        TqxSqlParmDef* parm = aParams[i];
        TqxSqlSimpleExpression* argument = FParmList[i]->FValueExp;
        if (!argument) {
            values->SetValue(int32_t(i), TqxVariant::Null(), nullptr);
            continue;
        }
        std::u16string local;
        const bool isLocal = argument->IsLocalVariable(Context, local);
        // The old value of a variable passed to an OUT parameter is neither read nor type-checked;
        // the routine starts from NULL and CopyBack fills the variable later. A column passed to
        // OUT does go through the evaluation below.
        if (isLocal && parm->FMode == pmOut) {
            values->SetValue(int32_t(i), TqxVariant::Null(), nullptr);
            continue;
        }
        // A NULL argument has a type while it is asked, as in a function
        // call of an expression; it passes the range tests.
        TqxFieldType actual;
        TqxVariant value;
        {
            // The flag belongs to the shared context, so the earlier setting is put back on both
            // the normal and the throwing path; otherwise later expressions would be evaluated
            // under the looser rule.
            const bool allowNull = Context->AllowNull;
            Context->AllowNull = true;
            try {
                actual = argument->GetType(Context);
                value = isLocal ? Context->GetValue(local) : argument->GetValue(Context);
            } catch (...) {
                Context->AllowNull = allowNull;
                throw;
            }
            Context->AllowNull = allowNull;
        }
        if (!argumentFits(parm->FDataType, actual, value))
            throw EqxInternalSQLException(u"Type mismatch between formal and actual argument" +
                                          location + u" (expression: \"" +
                                          trimmed(argument->ToString()) + u"\")");
        values->SetValue(int32_t(i), value,
                         isLocal ? Context->LookUpLocalLocaleDesc(local)
                                 : argument->GetLocaleDesc(Context));
    }
    return values;
}

// Runs after the body, with the same parameter order as ArgumentValues. A local variable is set
// through the context; any other argument is taken as the name of a column, whose field is then
// written.
void TqxSqlExecStatement::CopyBack(TqxSqlContext* Context,
                                   const std::vector<TqxSqlParmDef*>& aParams,
                                   IqxTypedVariantList& aValues) {
    for (size_t i = 0; i < aParams.size(); ++i) {
        if (aParams[i]->FMode != pmOut && aParams[i]->FMode != pmInOut)
            continue;
        TqxVariant value = TqxVariant::Null();
        const TqxLocaleDescriptor* locale = nullptr;
        aValues.GetValue(int32_t(i), locale, value);
        TqxSqlSimpleExpression* argument = FParmList[i]->FValueExp;
        std::u16string local;
        if (argument && argument->IsLocalVariable(Context, local)) {
            Context->SetValue(local, value, nullptr);
            continue;
        }
        const std::u16string text = trimmed(argument ? argument->ToString() : std::u16string());
        // Splits at the first point: "t.price" gives qualifier "t" and column "price", while
        // "price" alone gives an empty qualifier.
        const size_t point = text.find(u'.');
        const std::u16string qualifier =
            point == std::u16string::npos ? std::u16string() : text.substr(0, point);
        const std::u16string column =
            point == std::u16string::npos ? text : text.substr(point + 1);
        bool outer = false;
        TqxSqlFieldProxy* field =
            BindColumn(Context, false, qualifier, column, u"", this, bsNormal, outer, true);
        // Only a server field can take the value, so a name that binds to nothing or to another
        // kind of field is reported as an unknown column.
        auto* server = dynamic_cast<TqxSqlServerFieldProxy*>(field);
        if (!server)
            RaiseUnknownColumn_2(qualifier, column);
        server->SetValue(value, false, false);
    }
}

int32_t TqxSqlExecStatement::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                     TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                                     int32_t& RowsAffected) {
    // A bare function call hands over its cursor through ExecuteBody and returns from here, so its
    // arguments are never copied back.
    if (FFunctionCall) {
        TqxSqlAbstractFunc* target = TargetFunction(Context);
        auto* function = dynamic_cast<TqxSqlCREATEFUNC*>(target);
        if (!function)
            qxPsmRaise(u"Only functions returning cursors may be called this way");
        std::vector<TqxSqlParmDef*> params;
        for (int32_t i = 0; i < function->GetArgCount(); ++i)
            params.push_back(function->GetParm(i));
        // The reference keeps the list alive while the body works on the bare pointer.
        IqxTypedVariantListRef values = ArgumentValues(Context, params);
        return function->ExecuteBody(Context, values.Get(), aLiveResult, aCursor, RecordsRead,
                                     RowsAffected);
    }
    TqxSqlCREATEPROC* procedure = TargetProcedure(Context);
    std::vector<TqxSqlParmDef*> params;
    for (int32_t i = 0; i < procedure->GetProcParmCount(); ++i)
        params.push_back(procedure->GetParm(i));
    IqxTypedVariantListRef values = ArgumentValues(Context, params);
    const int32_t result = procedure->ExecuteBody(Context, values.Get(), aLiveResult, aCursor,
                                                  RecordsRead, RowsAffected);
    // Reads the values as the body left them in the list. An exception from ExecuteBody skips this
    // step.
    if (values)
        CopyBack(Context, params, *values.Get());
    return result;
}

// Runs the call at most once: the first successful request stores the table, and later ones get
// that same table without running the routine again.
TqxSqlTableProxy* TqxSqlExecStatement::GetResultTable(TqxSqlContext* Context) {
    if (FResultTable)
        return FResultTable;
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t recordsRead = 0;
    int32_t rowsAffected = 0;
    const int32_t result = Execute(Context, live, cursor, recordsRead, rowsAffected);
    auto* sqlCursor = dynamic_cast<TqxSqlAbstractCursor*>(cursor);
    // The cursor is not yet owned by a table, so it is freed before either throw. A nonzero result
    // is reported as an engine error code, while zero without an SQL cursor means the routine gave
    // no usable rows.
    if (result != 0 || !sqlCursor) {
        TqxAbstractServerObject::Free(cursor);
        if (result != 0)
            throw EqxSqlDatabaseProxyException(uint32_t(result));
        throw EqxInternalSQLException(u"The call of \"" + GetProcNameStr() +
                                      u"\" returned no table");
    }
    // The table wraps the cursor read-only and gets this node as its first argument; the
    // destructor deletes it only while its FOwner is still this node.
    FResultTable = new TqxSqlServerTableProxy(
        this, static_cast<TqxSqlServerDatabaseProxy*>(CallDatabase(Context)), sqlCursor,
        GetProcNameStr(), u"", somReadOnly);
    HaveData = true;
    return FResultTable;
}

namespace {

// The hook is typed on the general root node, so the cast confirms that the node really is a call
// before it is run.
TqxSqlTableProxy* callResultHook(TqxSqlRootNode* aCall, TqxSqlContext* Context) {
    auto* call = dynamic_cast<TqxSqlExecStatement*>(aCall);
    if (!call)
        throw EqxInternalSQLException(u"Assertion failure");
    return call->GetResultTable(Context);
}

} // namespace

// Installs the hook; it has to happen before a query asks for the rows of TABLE (call) through it.
void qxSqlRegisterCallResult() {
    qxSqlSetCallResultHook(callResultHook);
}

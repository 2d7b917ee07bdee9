// Storing stored routines: CREATE FUNCTION and CREATE PROCEDURE check the
// routine's data access, name and RETURN statements, then write their own
// node into the database's stored code under the dictionary's lock. A node
// that cannot be written leaves nothing behind (the resolver's add-abort).
#include <string>

#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/engine/qxsqlDataManip.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// What a routine's statements do to data, at any depth.
struct TDataAccess {
    bool Modifies = false;
    bool Reads = false;
};

bool isSelectInto(TqxSqlSELECT* aSelect) {
    return !aSelect->GetTargetTableStr().empty();
}

TDataAccess dataAccessOf(TqxSqlNode* aRoutine) {
    TDataAccess access;
    aRoutine->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (dynamic_cast<TqxSqlINSERT*>(aNode) || dynamic_cast<TqxSqlUPDATE*>(aNode) ||
                dynamic_cast<TqxSqlDELETE*>(aNode))
                access.Modifies = true;
            else if (dynamic_cast<TqxSqlSELECT*>(aNode))
                access.Reads = true;
        },
        nullptr, true);
    return access;
}

// The data-access checks both kinds of routine make.
void checkDataAccess(TqxSqlNode* aRoutine, const TqxSqlRoutineCharacteristics& aCharacteristics) {
    if (aCharacteristics.SqlAccess == saNoSQL && !aCharacteristics.IsCLR)
        throw EqxInternalSQLException(
            u"Only CLR routines may specify NO SQL as SQL-data access indication");
    const TDataAccess access = dataAccessOf(aRoutine);
    if (access.Modifies && aCharacteristics.SqlAccess != saModifiesData)
        throw EqxInternalSQLException(
            u"Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke "
            u"INSERT, UPDATE, DELETE or SELECT INTO");
    if (access.Reads && aCharacteristics.SqlAccess != saReadsData &&
        aCharacteristics.SqlAccess != saModifiesData)
        throw EqxInternalSQLException(u"Only routines with READS or MODIFIES SQL DATA in their "
                                      u"SQL-data access indicator may invoke SELECT");
}

// The database the routine goes into, from the statement's proxy.
TqxSqlDatabaseProxy& targetDatabase(TqxSqlRootNode& aNode, TqxSqlContext* Context,
                                    const std::u16string& aDatabaseName) {
    TqxSqlDatabaseProxy* proxy =
        aNode.FDatabase ? aNode.FDatabase : (Context ? Context->FDataBase : nullptr);
    TqxSqlDatabaseProxy* database = proxy ? proxy->GetDatabase(aDatabaseName) : nullptr;
    if (!database || !database->FPsmDictionary)
        throw EqxInternalSQLException(u"No stored-code dictionary to store the routine in");
    return *database;
}

// A routine of either kind by that name refuses the new one.
void checkNameFree(TqxSqlPSMDictionary& aDictionary, const std::u16string& aName) {
    if (aDictionary.FunctionExists(aName))
        throw EqxSqlPSMException(u"A function with the name " + aName + u" already exists");
    if (aDictionary.ProcedureExists(aName))
        throw EqxSqlPSMException(u"A procedure with the name " + aName + u" already exists");
}

[[noreturn]] void raiseSemantic(const std::u16string& aName, std::u16string_view aWhat) {
    throw EqxSqlPSMException(u"Semantic error on function \"" + aName + u"\" : " +
                             std::u16string(aWhat));
}

constexpr char16_t kTypeMismatch[] = u"Type mismatch between RETURNS and RETURN statement";

// The RETURN statements of a function's block: a bare one fails at once;
// none fails; each must give what RETURNS declares; a query standing alone
// among the block's own statements fails.
void checkBlockReturns(TqxSqlCREATEFUNC& aFunction, const std::u16string& aName) {
    bool any = false;
    bool anyQuery = false;
    bool allQueries = true;
    aFunction.FBlock->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            auto* ret = dynamic_cast<TqxSqlRETURN*>(aNode);
            if (!ret)
                return;
            if (!ret->FCondExp && !ret->FSelect)
                throw EqxSqlPSMException(u"Semantic error: Return of function \"" + aName +
                                         u"\" must return a value");
            any = true;
            anyQuery = anyQuery || ret->FSelect != nullptr;
            allQueries = allQueries && ret->FSelect != nullptr;
        },
        nullptr, true);
    bool standAlone = false;
    for (TqxSqlRootNode* statement : aFunction.FBlock->FStatementList) {
        auto* query = dynamic_cast<TqxSqlTableExp*>(statement);
        if (!query)
            continue;
        bool into = false;
        query->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                if (auto* select = dynamic_cast<TqxSqlSELECT*>(aNode))
                    into = into || isSelectInto(select);
            },
            nullptr, false);
        standAlone = standAlone || !into;
    }
    if (!any)
        throw EqxSqlPSMException(u"Semantic error: Function \"" + aName +
                                 u"\" must return a value");
    // Every RETURN must give what RETURNS declares: a scalar function
    // returns no query, a table function nothing else.
    if (aFunction.FIsTableFunction ? !allQueries : anyQuery)
        raiseSemantic(aName, kTypeMismatch);
    if (standAlone)
        raiseSemantic(aName, u"Stand-alone table expressions cannot appear in functions");
}

} // namespace

int32_t TqxSqlCREATEFUNC::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                  int32_t&) {
    checkDataAccess(this, FCharacteristics);
    const std::u16string name = GetFuncNameStr();
    TqxSqlDatabaseProxy& database = targetDatabase(*this, Context, GetDatabaseNameStr());
    TqxSqlPSMDictionary& dictionary = *database.FPsmDictionary;
    TqxSqlPSMDictionaryLock lock(dictionary);
    checkNameFree(dictionary, name);
    if (FBlock)
        checkBlockReturns(*this, name);
    else if (FIsTableFunction != (FSelect != nullptr))
        raiseSemantic(name, kTypeMismatch);
    TqxStoredProcsResolver resolver(nullptr);
    resolver.StoreGlobalFunction(&database, name, GetDescriptionStr(), FSource, this);
    return 0;
}

int32_t TqxSqlCREATEPROC::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                  int32_t&) {
    checkDataAccess(this, FCharacteristics);
    if (FCharacteristics.NullBehavior != nbNone)
        throw EqxInternalSQLException(u"Procedures may not specify a Null-call clause");
    const std::u16string name = GetProcNameStr();
    TqxSqlDatabaseProxy& database = targetDatabase(*this, Context, GetDatabaseNameStr());
    TqxSqlPSMDictionary& dictionary = *database.FPsmDictionary;
    TqxSqlPSMDictionaryLock lock(dictionary);
    checkNameFree(dictionary, name);
    FDefaultStringLocale = Context ? Context->FDefaultStringLiteralLocale : nullptr;
    TqxStoredProcsResolver resolver(nullptr);
    resolver.StoreProcedure(&database, name, GetDescriptionStr(), FSource, this);
    return 0;
}

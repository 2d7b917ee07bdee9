// Binding of FROM items: opening their tables under their aliases, finding
// tables and fields by qualifier, and the tables of a SELECT in join order.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlVariantList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

TqxSqlOpenViewHook gTableRefOpenViewHook = nullptr;
TqxSqlViewExistsHook gTableRefViewExistsHook = nullptr;


// The code a FROM item's database alias gives when its folder is missing.
constexpr uint32_t qxTableRefMissingFolderCode = 10018;

// The names of the column alias list, in order.
std::vector<std::u16string> tableRefColumnAliases(const TqxSqlNodeList& aList) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < aList.GetCount(); ++i)
        if (auto* item = dynamic_cast<TqxSqlInsertItem*>(aList.GetItem(i)))
            names.push_back(item->GetColumnNameStr());
    return names;
}

bool tableRefHasLocale(const TqxLocaleDescriptor* d) {
    return d && d->Locale() != 0;
}

// The SELECT a query expression comes down to when it is one SELECT (no
// set operation, no join), else nullptr.
TqxSqlSELECT* tableRefPlainSelect(TqxSqlTableExp* aExp) {
    for (int depth = 0; aExp && depth <= qxSqlMaxQueryNesting; ++depth) {
        if (aExp->GetSetTermCount() > 0)
            return nullptr;
        if (aExp->FNestedTableExp) {
            aExp = aExp->FNestedTableExp;
            continue;
        }
        TqxSqlNonJoinTableTerm* term =
            aExp->FNonJoinTableExp ? aExp->FNonJoinTableExp->FNonJoinTableTerm : nullptr;
        if (!term || term->GetSetPrimariesCount() > 0 || !term->FNonJoinTablePrimary)
            return nullptr;
        TqxSqlNonJoinTablePrimary* primary = term->FNonJoinTablePrimary;
        if (primary->FSelectSt)
            return primary->FSelectSt;
        return nullptr;
    }
    return nullptr;
}

// The query expression is a joined table (parenthesised or not): the form
// a join takes in a FROM list.
bool tableRefIsJoin(const TqxSqlTableExp* aExp) {
    for (int depth = 0; aExp && depth <= qxSqlMaxQueryNesting; ++depth) {
        if (aExp->FJoinTableExp)
            return true;
        aExp = aExp->FNestedTableExp;
    }
    return false;
}

// A derived table's query expression runs again into the same result table
// (its set operations and SELECTs are marked stale: each is computed again
// on its next request). With Context given, a SELECT operand that depends
// on no enclosing query keeps the rows it has (within one build of the
// enclosing query they are the same), and the set operations over it
// combine again.
void tableRefStaleSelects(TqxSqlTableExp* aExp, int aDepth, TqxSqlContext* Context);

thread_local bool tTableRefKeepIndependent = false;

// A SELECT operand whose rows serve again (see above).
bool tableRefKeepsRows(TqxSqlSELECT* aSelect, TqxSqlContext* Context) {
    return aSelect->Bound && aSelect->HaveData && aSelect->FResultTable &&
           !aSelect->IsDependent() && !aSelect->Volatile(Context);
}

// The term and every SELECT operand of it (not those of their FROM lists)
// are to run again on their next use.
void tableRefStaleTerm(TqxSqlNonJoinTableTerm* aTerm, int aDepth, TqxSqlContext* Context) {
    if (!aTerm || aDepth > qxSqlMaxQueryNesting)
        return;
    aTerm->HaveData = false;
    for (int32_t p = -1; p < aTerm->GetSetPrimariesCount(); ++p) {
        TqxSqlNonJoinTablePrimary* primary =
            p < 0 ? aTerm->FNonJoinTablePrimary : aTerm->GetSetPrimary(p);
        if (!primary)
            continue;
        if (primary->FSelectSt && !(Context && tableRefKeepsRows(primary->FSelectSt, Context)))
            primary->FSelectSt->HaveData = false;
        if (primary->FNonJoinTableExp)
            tableRefStaleTerm(primary->FNonJoinTableExp->FNonJoinTableTerm, aDepth + 1, Context);
    }
}

// The same for every term of the expression.
void tableRefStaleSelects(TqxSqlTableExp* aExp, int aDepth, TqxSqlContext* Context) {
    if (!aExp || aDepth > qxSqlMaxQueryNesting)
        return;
    tableRefStaleSelects(aExp->FNestedTableExp, aDepth + 1, Context);
    aExp->HaveData = false;
    if (TqxSqlJoinTableExp* join = aExp->FJoinTableExp) {
        // The join is built again, and the derived tables it reads with it.
        join->HaveData = false;
        for (TqxSqlTableRef* item : {join->FTableRef1, join->FTableRef2})
            if (item)
                tableRefStaleSelects(item->FTableExp, aDepth + 1, Context);
    }
    if (aExp->FNonJoinTableExp)
        tableRefStaleTerm(aExp->FNonJoinTableExp->FNonJoinTableTerm, aDepth + 1, Context);
    for (int32_t i = 0; i < aExp->GetSetTermCount(); ++i)
        tableRefStaleTerm(aExp->GetSetTerm(i), aDepth + 1, Context);
}

void tableRefRefreshDerived(TqxObject* aSelf, TqxSqlContext* Context) {
    auto* expression = static_cast<TqxSqlTableExp*>(aSelf);
    if (TqxSqlSELECT* select = tableRefPlainSelect(expression)) {
        select->RefreshResult(Context);
        return;
    }
    tableRefStaleSelects(expression, 0,
                         qxSqlRefreshKeepsIndependentResults() ? Context : nullptr);
    expression->GetResultTable(Context, true);
}

// Some proper ancestor of aNode is of one of the classes named (the
// procedural statements are known by name only).
bool tableRefInside(const TqxSqlNode* aNode, std::initializer_list<std::u16string_view> aNames) {
    for (const TqxSqlNode* n = aNode->GetParent(); n; n = n->GetParent())
        for (const TqxClass* c = &n->ClassType(); c; c = c->ClassParent())
            for (std::u16string_view name : aNames)
                if (c->ClassName() == name)
                    return true;
    return false;
}

} // namespace

bool qxSqlRefreshKeepsIndependentResults() {
    return tTableRefKeepIndependent;
}

void qxSqlSetRefreshKeepsIndependentResults(bool aKeep) {
    tTableRefKeepIndependent = aKeep;
}

namespace {

// Every SELECT operand of the term keeps its rows, every set operation its
// result (a join or a procedure's rows: no).
bool tableRefTermKeepsRows(TqxSqlNonJoinTableTerm* aTerm, int aDepth, TqxSqlContext* Context) {
    if (!aTerm || aDepth > qxSqlMaxQueryNesting ||
        (aTerm->GetSetPrimariesCount() > 0 && !(aTerm->HaveData && aTerm->FResultTable)))
        return false;
    for (int32_t p = -1; p < aTerm->GetSetPrimariesCount(); ++p) {
        TqxSqlNonJoinTablePrimary* primary =
            p < 0 ? aTerm->FNonJoinTablePrimary : aTerm->GetSetPrimary(p);
        if (!primary || primary->FExecStatement)
            return false;
        if (primary->FSelectSt ? !tableRefKeepsRows(primary->FSelectSt, Context)
                               : !primary->FNonJoinTableExp ||
                                     !tableRefTermKeepsRows(
                                         primary->FNonJoinTableExp->FNonJoinTableTerm, aDepth + 1,
                                         Context))
            return false;
    }
    return true;
}

} // namespace

bool qxSqlIndependentDerivedSetOperation(TqxSqlTableExp* aExp, TqxSqlContext* Context) {
    if (!aExp || aExp->FJoinTableExp || aExp->FNestedTableExp || !aExp->FNonJoinTableExp ||
        tableRefPlainSelect(aExp))
        return false;
    if (aExp->GetSetTermCount() > 0 && !(aExp->HaveData && aExp->FResultTable))
        return false;
    if (!tableRefTermKeepsRows(aExp->FNonJoinTableExp->FNonJoinTableTerm, 1, Context))
        return false;
    for (int32_t i = 0; i < aExp->GetSetTermCount(); ++i)
        if (!tableRefTermKeepsRows(aExp->GetSetTerm(i), 1, Context))
            return false;
    return true;
}

namespace {

// The server tables a joined table reads: its two operands' and, for an
// operand that is itself a join, that join's own, all the way down.
void tableRefJoinTables(TqxSqlJoinTableExp* aJoin, int aDepth,
                        std::vector<TqxSqlServerTableProxy*>& aTables) {
    for (TqxSqlTableProxy* table : {aJoin->TL2, aJoin->TR2})
        if (auto* server = dynamic_cast<TqxSqlServerTableProxy*>(table))
            aTables.push_back(server);
    for (TqxSqlTableRef* item : {aJoin->FTableRef1, aJoin->FTableRef2}) {
        TqxSqlTableExp* exp = item ? item->FTableExp : nullptr;
        for (int depth = aDepth; exp && !exp->FJoinTableExp && depth <= qxSqlMaxQueryNesting;
             ++depth)
            exp = exp->FNestedTableExp;
        if (exp && exp->FJoinTableExp && aDepth < qxSqlMaxQueryNesting)
            tableRefJoinTables(exp->FJoinTableExp, aDepth + 1, aTables);
    }
}

// Every column of the condition is bound to a field of one of aTables (a
// column of an enclosing query is bound to a field of that query's table,
// whichever way the name was looked up), and it holds no sub-query and no
// call (either could read what the join does not hold).
bool tableRefConditionReadsOwnRows(TqxSqlNode* aCondition, TqxSqlContext* Context,
                                   const std::vector<TqxSqlServerTableProxy*>& aTables) {
    bool own = true;
    if (aCondition)
        aCondition->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                if (!own)
                    return;
                if (dynamic_cast<TqxSqlColumnListOwner*>(aNode)) {
                    own = false;
                } else if (auto* reference = dynamic_cast<TqxSqlFieldRef*>(aNode)) {
                    if (reference->IsFunctionCall() || reference->IsOuterReference(Context)) {
                        own = false;
                        return;
                    }
                    auto* field =
                        dynamic_cast<TqxSqlServerFieldProxy*>(reference->GetField(Context, false));
                    TqxSqlServerTableProxy* table = field ? field->OwnerTable() : nullptr;
                    own = table && std::find(aTables.begin(), aTables.end(), table) != aTables.end();
                }
            },
            nullptr, true);
    return own;
}

bool tableRefJoinRowsIndependent(TqxSqlJoinTableExp* join, int aDepth, TqxSqlContext* Context);

// The rows of a joined table depend on no enclosing query: no condition of
// it or of a join inside it reads a column of one or holds a sub-query or a
// call, and every operand is a stored table or a derived table that depends
// on none. (The join's own FIsDependent does not tell: it is set as well
// when a column the enclosing SELECT names is looked up through it; nor
// does a column reference's outer flag: a column of the enclosing query
// that the join looked up for its ON does not raise it.) The WHERE's
// factors a join applies as it builds its rows read its own operands'
// columns only. Asked once per binding of the join.
bool tableRefJoinIndependent(TqxSqlTableExp* aExp, int aDepth, TqxSqlContext* Context) {
    for (; aExp && !aExp->FJoinTableExp && aDepth <= qxSqlMaxQueryNesting; ++aDepth)
        aExp = aExp->FNestedTableExp;
    TqxSqlJoinTableExp* join = aExp ? aExp->FJoinTableExp : nullptr;
    if (!join || aDepth > qxSqlMaxQueryNesting || !join->Bound)
        return false;
    if (join->fIndependentRows < 0)
        join->fIndependentRows = tableRefJoinRowsIndependent(join, aDepth, Context);
    return join->fIndependentRows > 0;
}

bool tableRefJoinRowsIndependent(TqxSqlJoinTableExp* join, int aDepth, TqxSqlContext* Context) {
    if (join->IsInRoutineOrLoop())
        return false;
    std::vector<TqxSqlServerTableProxy*> tables;
    tableRefJoinTables(join, aDepth, tables);
    if (!tableRefConditionReadsOwnRows(join->FCondExp, Context, tables) ||
        !tableRefConditionReadsOwnRows(join->UsingCondExp, Context, tables))
        return false;
    for (TqxSqlTableRef* item : {join->FTableRef1, join->FTableRef2}) {
        if (!item || !item->GetFuncNameStr().empty() || item->GetParmCount() > 0)
            return false;
        if (!item->FTableExp)
            continue;
        if (tableRefIsJoin(item->FTableExp)) {
            if (!tableRefJoinIndependent(item->FTableExp, aDepth + 1, Context))
                return false;
        } else if (TqxSqlSELECT* select = qxSqlIndependentDerivedSelect(item->FTableExp)) {
            if (select->Volatile(Context))
                return false;
        } else if (!qxSqlIndependentDerivedSetOperation(item->FTableExp, Context)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool qxSqlIndependentDerivedJoin(TqxSqlTableExp* aExp, TqxSqlContext* Context) {
    TqxSqlTableExp* exp = aExp;
    for (int depth = 0; exp && !exp->FJoinTableExp && depth <= qxSqlMaxQueryNesting; ++depth)
        exp = exp->FNestedTableExp;
    TqxSqlJoinTableExp* join = exp ? exp->FJoinTableExp : nullptr;
    return join && join->HaveData && join->FResultTable && !join->FBuilding &&
           tableRefJoinIndependent(aExp, 0, Context);
}

TqxSqlTableRefresher qxSqlDerivedTableRefresher() {
    return tableRefRefreshDerived;
}

namespace {

// A derived FROM item (aSelf) reads its query's rows afresh; renamed by a
// column alias list, its kept copy takes over the renamed rows.
void tableRefRefreshItem(TqxObject* aSelf, TqxSqlContext* Context) {
    auto* item = static_cast<TqxSqlTableRef*>(aSelf);
    tableRefRefreshDerived(item->FTableExp, Context);
    TqxSqlServerTableProxy* renamed = item->GetTableInternal();
    if (!renamed)
        return;
    auto* source = static_cast<TqxSqlServerTableProxy*>(item->FTableExp->GetResultTable(Context, true));
    renamed->TransplantCursorFrom(source->RenameColumns(tableRefColumnAliases(*item->FColumnList), false));
}

void tableRefRefreshFunction(TqxObject* aSelf, TqxSqlContext* Context) {
    static_cast<TqxSqlTableRef*>(aSelf)->RefreshFunctionTable(Context);
}

} // namespace

TqxSqlTableRefresher qxSqlDerivedItemRefresher() {
    return tableRefRefreshItem;
}

bool qxSqlInDerivedQuery(const TqxSqlNode* aNode, const TqxSqlNode* aAbove) {
    if (!aNode || !aAbove)
        return false;
    // Only a derived table of aAbove's own query counts: a SELECT on the
    // way up is the query that owns the derived tables below it. One walk
    // up: false when it ends without meeting aAbove.
    bool derived = false;
    for (const TqxSqlNode* child = aNode;; child = child->GetParent()) {
        // Each parent's kind read off its class chain (asked for every
        // column a statement binds), not searched for by a cast.
        const TqxSqlNode* parent = child->GetParent();
        if (!parent)
            return false;
        const auto* item = qxSqlNodeAs<TqxSqlTableRef>(parent);
        if (item && item->FTableExp == child && !tableRefIsJoin(item->FTableExp))
            derived = true;
        else if (parent != aAbove && qxSqlNodeAs<TqxSqlSELECT>(parent))
            derived = false;
        if (parent == aAbove)
            return derived;
    }
}

void qxSqlCheckQueryNesting(const TqxSqlNode* aNode) {
    int32_t depth = 0;
    for (const TqxSqlNode* n = aNode; n; n = n->GetParent())
        if (dynamic_cast<const TqxSqlTableExp*>(n) && ++depth > qxSqlMaxQueryNesting)
            throw EqxInternalSQLException(u"Query expressions nested deeper than " +
                                          qxIntToStr(qxSqlMaxQueryNesting) + u" levels");
}

void qxSqlSetOpenViewHook(TqxSqlOpenViewHook aHook) {
    gTableRefOpenViewHook = aHook;
}
TqxSqlOpenViewHook qxSqlGetOpenViewHook() {
    return gTableRefOpenViewHook;
}
void qxSqlSetViewExistsHook(TqxSqlViewExistsHook aHook) {
    gTableRefViewExistsHook = aHook;
}
bool qxSqlViewExists(TqxSqlServerDatabaseProxy* aDatabase, std::u16string_view aName) {
    return aDatabase && gTableRefViewExistsHook && gTableRefViewExistsHook(aDatabase, aName);
}

// ---- TqxSqlTableRef ----------------------------------------------------------------------------

TqxSqlServerDatabaseProxy* TqxSqlTableRef::ItemDatabase() {
    TqxSqlDatabaseProxy* base = nullptr;
    if (FOwner)
        base = FOwner->FDatabase ? FOwner->FDatabase : FOwner->BindingDatabase();
    if (!base)
        return nullptr;
    if (!FDatabaseName && FDatabaseNameStr.empty())
        return static_cast<TqxSqlServerDatabaseProxy*>(base);
    return static_cast<TqxSqlServerDatabaseProxy*>(base->GetDatabase(GetDatabaseNameStr()));
}

TqxSqlServerTableProxy* TqxSqlTableRef::GetTable(TqxSqlContext* Context, TqxObject* aOwner,
                                                 TqxSqlOpenmode aOpenMode) {
    if (!aOwner)
        throw EqxInternalSQLException(u"Assertion failure");
    TqxSqlServerTableProxy* result = nullptr;
    // The column aliases rename a table once, when it is opened: the kept
    // table carries the new names already.
    bool opened = false;
    if (!GetTableNameStr().empty()) {
        if (FTableInternal) {
            result = FTableInternal;
        } else {
            TqxSqlServerDatabaseProxy* database = ItemDatabase();
            if (!database) {
                // A sub-query's SELECT takes the database of the statement
                // that holds its predicate.
                // (A SELECT of its own statement has no predicate to ask:
                // it reports the missing database below.)
                if (auto* select = dynamic_cast<TqxSqlSELECT*>(aOwner);
                    select && select->GetParent() && select->IsSubQuery()) {
                    TqxSqlNode* parent = select->GetParent();
                    if (!dynamic_cast<TqxSqlInSub*>(parent) &&
                        !dynamic_cast<TqxSqlFacSub*>(parent) &&
                        !dynamic_cast<TqxSqlCPExists*>(parent))
                        throw EqxBaseException(
                            u"Unexpected owner type in TqxSqlTableRef.GetTable: " +
                            std::u16string(parent->ClassName()));
                    if (TqxSqlRootNode* outer = parent->GetOwner())
                        if (TqxSqlDatabaseProxy* db =
                                outer->FDatabase ? outer->FDatabase : outer->BindingDatabase())
                            select->SetDatabase(db);
                    database = ItemDatabase();
                }
            }
            if (!database)
                throw EqxSqlDatabaseProxyException(u"Database is nil!!");
            const std::u16string databaseName = GetDatabaseNameStr();
            TqxSqlServerTableProxy* table = nullptr;
            try {
                table = database->TableByName(aOwner, databaseName, GetTableNameStr(),
                                              GetAliasStr(), aOpenMode, false, u"");
            } catch (const EqxSqlDatabaseProxyException& e) {
                if (e.GetErrorCode() != qxTableRefMissingFolderCode)
                    throw;
                throw EqxSqlDatabaseProxyException(
                    qxTableRefMissingFolderCode,
                    std::u16string(qxCodeMessagePlaceholder) + u" (\"" + databaseName + u"\"" +
                        (FDatabaseName ? TokenLocationText(FDatabaseName) : std::u16string()) +
                        u")");
            }
            if (table) {
                SetTableInternal(table);
                table->SetIndex(u"");
                result = table;
                opened = true;
            } else if (gTableRefOpenViewHook) {
                TqxSqlServerTableProxy* view =
                    gTableRefOpenViewHook(ItemDatabase(), GetTableNameStr(), this, Context);
                IsView = view != nullptr;
                if (view)
                    SetTableInternal(view);
                result = view;
                opened = view != nullptr;
            }
        }
    } else if (FTableExp) {
        result = FTableInternal;
        if (!result) {
            // A set operation's table made before serves as it is: a column
            // bound while a join reads the table must not compute it again
            // (the rows are refreshed by the item's refresher).
            // Where the reading SELECT reads no row, the table is made
            // without its rows.
            result = static_cast<TqxSqlServerTableProxy*>(FTableExp->GetResultTable(
                Context, FTableExp->SingleSelect() != nullptr && !qxSqlFromReadsNoRow(this)));
            // A column alias list renames the query's columns in a copy the
            // item keeps (refreshed with the query, tableRefRefreshItem).
            if (result && FColumnList && FColumnList->GetCount() > 0) {
                CheckColumnAliasCount(result);
                TqxSqlServerTableProxy* renamed =
                    result->RenameColumns(tableRefColumnAliases(*FColumnList), false);
                renamed->FOwner = this;
                SetTableInternal(renamed);
                result = renamed;
            }
        }
    } else if (FuncTable) {
        RefreshFunctionTable(Context);
        result = static_cast<TqxSqlServerTableProxy*>(FuncTable);
    } else {
        result = RunTableFunction(Context);
        result->FOwner = this;
        FuncTable = result;
        rememberFunctionRun(Context);
    }
    if (!result)
        return nullptr;
    if (const std::u16string alias = GetAliasStr();
        !alias.empty() && !qxSqlSameName(alias, result->FAlias))
        result->SetAlias(alias);
    if (opened && FTableInternal && FColumnList && FColumnList->GetCount() > 0) {
        CheckColumnAliasCount(result);
        TqxSqlServerTableProxy* renamed =
            result->RenameColumns(tableRefColumnAliases(*FColumnList), IsView);
        if (result == FTableInternal) {
            result->FOwner = this;
            SetTableInternal(renamed);
        }
        result = renamed;
    }
    return result;
}

void TqxSqlTableRef::CheckColumnAliasCount(TqxSqlServerTableProxy* aTable) const {
    if (FColumnList->GetCount() > aTable->FieldCount())
        throw EqxInternalSQLException(qxFormat(
            "The column alias list of %s names %d columns, its table has only %d",
            GetSQLName(), FColumnList->GetCount(), aTable->FieldCount()));
}

TqxSqlServerTableProxy* TqxSqlTableRef::GetResultTable(TqxSqlContext* Context) {
    return GetTable(Context, this, somReadOnly);
}

TqxSqlServerTableProxy* TqxSqlTableRef::FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                                  std::u16string_view Name) {
    if (qxSqlSameName(Name, GetAliasStr()) || qxSqlSameName(Name, GetTableNameStr()))
        return GetTable(Context, aOwner, somReadOnly);
    if (GetAliasStr().empty() && FTableExp)
        return FTableExp->FindTable(Context, aOwner, Name);
    return nullptr;
}

TqxSqlFieldProxy* TqxSqlTableRef::FindField(TqxSqlContext* Context, std::u16string_view Qualifier,
                                            std::u16string_view SourceLoc,
                                            std::u16string_view ColumnName) {
    (void)SourceLoc;
    const std::u16string alias = GetAliasStr();
    const std::u16string table = GetTableNameStr();
    if ((alias.empty() && !table.empty() && qxSqlSameName(Qualifier, table)) ||
        (!alias.empty() && qxSqlSameName(Qualifier, alias))) {
        TqxSqlServerTableProxy* result = GetResultTable(Context);
        return result ? result->FieldByName(ColumnName) : nullptr;
    }
    if (alias.empty() && table.empty() && FTableExp)
        return FTableExp->FindField(Context, Qualifier, SourceLoc, ColumnName);
    return nullptr;
}

TqxSqlFieldProxy* TqxSqlTableRef::MapResultField(TqxSqlContext* Context,
                                                 TqxSqlFieldProxy* Field) {
    if (FTableExp)
        return FTableExp->MapResultField(Context, Field);
    if (FuncTable && Field) {
        if (auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(Field))
            return static_cast<TqxSqlServerTableProxy*>(FuncTable)->FieldByName(field->Name());
    }
    return nullptr;
}

void TqxSqlTableRef::AddTableReference(TqxSqlContext* Context, TqxSqlSELECT* Select) {
    (void)Context;
    if (!Select || !Select->TablesReferencedByOrder)
        throw EqxInternalSQLException(u"Assertion failure");
    TqxInternalTableRefList& list = *Select->TablesReferencedByOrder;
    int32_t index;
    if (!GetTableNameStr().empty()) {
        index = list.Add(new TqxInternalTableRef(GetTableNameStr(), this, nullptr, false, false,
                                                 nullptr, nullptr));
    } else if (FTableExp) {
        qxSqlCheckQueryNesting(FTableExp);
        TqxSqlSELECT* select = tableRefPlainSelect(FTableExp);
        // The SELECT of a derived table is a sub-query: it needs a name,
        // except in stored code and loops.
        if (GetAliasStr().empty() && !tableRefIsJoin(FTableExp) &&
            (!select || select->IsSubQuery()) &&
            !tableRefInside(this, {u"TqxSqlCREATEPROC", u"TqxSqlCREATEFUNC",
                                   u"TqxSqlCREATETRIGGER", u"TqxSqlWHILE", u"TqxSqlREPEAT"}))
            throw EqxSqlException(u"Correlation name for subquery expected:\r" +
                                  (select ? select->ToString() : FTableExp->ToString()));
        const bool renamed = FColumnList && FColumnList->GetCount() > 0;
        auto* table = renamed ? GetTable(Context, this, somReadOnly)
                              : static_cast<TqxSqlServerTableProxy*>(
                                    FTableExp->GetResultTable(Context, !qxSqlFromReadsNoRow(this)));
        if (!table)
            throw EqxInternalSQLException(u"Assertion failure");
        if (const std::u16string alias = GetAliasStr();
            !alias.empty() && !qxSqlSameName(alias, table->FAlias))
            table->SetAlias(alias);
        std::u16string name = u"$$UNNAMED";
        for (int32_t k = 2; list.IndexOf(name) >= 0; ++k)
            name = u"$$UNNAMED_" + qxIntToStr(k);
        auto* entry = renamed ? new TqxInternalTableRef(name, this, table, true, false,
                                                        tableRefRefreshItem, FTableExp)
                              : new TqxInternalTableRef(name, nullptr, table, true, false,
                                                        tableRefRefreshDerived, FTableExp);
        // A table freed by its SELECT leaves the entry, and the reading
        // SELECT binds again before its next run.
        table->AddDestroyNotifification(entry, [entry, Select](TqxSqlServerTableProxy&) {
            entry->FTable = nullptr;
            Select->SourceLost();
        });
        entry->SetIsJoinResult(FTableExp->FJoinTableExp != nullptr);
        index = list.Add(entry);
    } else {
        std::u16string name = u"$$UNNAMED";
        for (int32_t k = 2; list.IndexOf(name) >= 0; ++k)
            name = u"$$UNNAMED_" + qxIntToStr(k);
        index = list.Add(new TqxInternalTableRef(name, this, nullptr, false, false,
                                                 tableRefRefreshFunction, nullptr));
    }
    if (const std::u16string alias = GetAliasStr(); !alias.empty()) {
        TqxFastStringListIC& aliases = Select->GetTableAliases();
        int32_t found = -1;
        if (aliases.Find(alias, found))
            RaiseStatementError(u"Ambiguous table reference:" + alias + AliasLocationStr());
        aliases.AddObject(alias, reinterpret_cast<void*>(intptr_t(index)));
    }
}

void TqxSqlTableRef::SetTableInternal(TqxSqlServerTableProxy* aTable) {
    if (aTable == FTableInternal)
        return;
    DropTable();
    FTableInternal = aTable;
    if (aTable)
        aTable->AddDestroyNotifification(this,
                                         [this](TqxSqlServerTableProxy&) { TableDestroyed(); });
}

void TqxSqlTableRef::DropTable() {
    TqxSqlServerTableProxy* table = FTableInternal;
    if (!table)
        return;
    FTableInternal = nullptr;
    table->RemoveDestroyNotifification(this);
    // A table opened for the item's own statement (its SELECT) is the
    // item's to free as well: nothing else keeps it.
    if (table->FOwner == this || (FOwner && table->FOwner == static_cast<TqxObject*>(FOwner))) {
        table->FOwner = nullptr;
        delete table;
    }
}

// ---- Table functions -------------------------------------------------------------------------

TqxSqlAbstractFunc* TqxSqlTableRef::GetTargetFunc() {
    if (FTargetFunc)
        return static_cast<TqxSqlAbstractFunc*>(FTargetFunc);
    TqxSqlServerDatabaseProxy* database = ItemDatabase();
    TqxBaseResolverHub* hub = qxServerWideResolverHub();
    if (database && database->FPsmDictionary && database->FPsmDictionary->fFunctionResolverHub)
        hub = database->FPsmDictionary->fFunctionResolverHub;
    const std::u16string name = GetFuncNameStr();
    TqxBaseSqlFunctionResolver* storage = nullptr;
    TqxSqlCREATE* node = hub->LookupFunction(name, storage);
    auto* function = dynamic_cast<TqxSqlAbstractFunc*>(node);
    if (!function) {
        // A stored procedure answers the lookup too: it is no function.
        delete node;
        throw EqxInternalSQLException(u"Function \"" + name + u"\" not found");
    }
    function->SetDatabase(database);
    function->SetParent(this);
    FTargetFunc = function;
    return function;
}

TqxSqlServerTableProxy* TqxSqlTableRef::RunTableFunction(TqxSqlContext* Context) {
    TqxSqlAbstractFunc* function = GetTargetFunc();
    const int32_t count = function->GetArgCount();
    IqxTypedVariantListRef values;
    if (count > 0) {
        values = qxCreateTypedVariantList(count);
        for (int32_t i = 0; i < count; ++i) {
            TqxSqlSimpleExpression* argument =
                size_t(i) < FParmList.size() ? FParmList[size_t(i)]->FValueExp : nullptr;
            std::u16string local;
            if (argument && argument->IsLocalVariable(Context, local)) {
                if (function->GetParm(i)->FMode == pmOut)
                    values->SetValue(i, TqxVariant::Null(), nullptr);
                else
                    values->SetValue(i, Context->GetValue(local),
                                     Context->LookUpLocalLocaleDesc(local));
            } else if (argument) {
                values->SetValue(i, argument->GetValue(Context), argument->GetLocaleDesc(Context));
            }
        }
    }
    TqxSqlTableProxy* table = function->GetResultTable(Context, values.Get());
    if (!table)
        throw EqxInternalSQLException(u"Function \"" + GetFuncNameStr() + u"\" returned no table");
    return static_cast<TqxSqlServerTableProxy*>(table);
}

void TqxSqlTableRef::rememberFunctionRun(TqxSqlContext* Context) {
    FuncTableContext = Context;
    FuncTableContextSerial = Context ? Context->FSerial : 0;
    FuncTableGeneration = Context ? Context->Generation : -1;
}

void TqxSqlTableRef::RefreshFunctionTable(TqxSqlContext* Context) {
    if (FuncTable && Context == FuncTableContext && Context &&
        Context->FSerial == FuncTableContextSerial && Context->Generation == FuncTableGeneration)
        return;
    TqxSqlServerTableProxy* fresh = RunTableFunction(Context);
    if (FuncTable) {
        static_cast<TqxSqlServerTableProxy*>(FuncTable)->TransplantCursorFrom(fresh);
    } else {
        fresh->FOwner = this;
        FuncTable = fresh;
    }
    rememberFunctionRun(Context);
}

void TqxSqlTableRef::RefreshView(TqxSqlContext* Context) {
    TqxSqlServerTableProxy* kept = FTableInternal;
    if (!kept || !IsView || !gTableRefOpenViewHook)
        return;
    // The readers hold the kept table and its fields: they stay, and read
    // the rows of the view's query run now.
    std::unique_ptr<TqxSqlServerTableProxy> fresh(
        gTableRefOpenViewHook(ItemDatabase(), GetTableNameStr(), this, Context));
    if (!fresh)
        throw EqxInternalSQLException(u"Unable to open table: \"" + GetTableNameStr() + u"\"");
    fresh->FOwner = nullptr;
    if (FColumnList && FColumnList->GetCount() > 0) {
        CheckColumnAliasCount(fresh.get());
        fresh.reset(fresh->RenameColumns(tableRefColumnAliases(*FColumnList), true));
        fresh->FOwner = nullptr;
    }
    // Redefined with other columns since the statement was bound: its
    // readers cannot read the new rows.
    if (fresh->FieldCount() != kept->FieldCount() ||
        fresh->FieldsDescriptor().GetRecordLength() != kept->RecordLen())
        throw EqxInternalSQLException(u"The columns of the view \"" + GetTableNameStr() +
                                      u"\" changed after the statement was prepared");
    kept->TransplantCursorFrom(fresh.release());
}

void TqxSqlTableRef::DropFuncTable() {
    auto* table = static_cast<TqxSqlServerTableProxy*>(std::exchange(FuncTable, nullptr));
    FuncTableContext = nullptr;
    FuncTableContextSerial = 0;
    FuncTableGeneration = -1;
    if (table && table->FOwner == this) {
        table->FOwner = nullptr;
        delete table;
    }
}

void TqxSqlTableRef::TableDestroyed() {
    FTableInternal = nullptr;
}

void TqxSqlTableRef::ClearStaleTableInstance(TqxSqlTableProxy* T) {
    if (T && static_cast<TqxSqlTableProxy*>(FTableInternal) == T)
        DropTable();
}

bool TqxSqlTableRef::Simplify() {
    return FTableExp ? FTableExp->Simplify() : false;
}

void TqxSqlTableRef::Unbind() {
    DropTable();
    DropFuncTable();
    IsView = false;
    if (FTableExp)
        FTableExp->Unbind();
}

bool TqxSqlTableRef::RefersTo(std::u16string_view aTableName) {
    if (!GetTableNameStr().empty())
        return qxSqlSameName(GetTableNameStr(), aTableName);
    return FTableExp && FTableExp->RefersTo(aTableName);
}

bool TqxSqlTableRef::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}

bool TqxSqlTableRef::RefersToTemp() {
    const std::u16string name = GetTableNameStr();
    // A "#" name that is not a meta table's is a temporary table of the
    // statement.
    if (qxSqlIsSingleHashName(name))
        return !qxSqlIsMetaTableName(name);
    return FTableExp && FTableExp->RefersToTemp();
}

bool TqxSqlTableRef::IsResultTable(TqxSqlTableProxy* T) const {
    if (T && (static_cast<TqxSqlTableProxy*>(FTableInternal) == T || FuncTable == T))
        return true;
    return T && FTableExp && FTableExp->IsResultTable(T);
}

bool TqxSqlTableRef::HasColumn(std::u16string_view ColumnName) const {
    if (FuncTable)
        return static_cast<TqxSqlServerTableProxy*>(FuncTable)->FieldByNameEx(ColumnName) != nullptr;
    return FTableInternal && FTableInternal->FieldByNameEx(ColumnName) != nullptr;
}

// ---- TqxSqlTableRefList ------------------------------------------------------------------------

void TqxSqlTableRefList::Unbind() {
    for (int32_t i = 0; i < GetCount(); ++i)
        GetItem(i)->Unbind();
}
namespace {

// The first item of the list that answers aAnswer with something other than
// false or nullptr decides; else that empty answer.
template <class F>
auto tableRefListFirst(const TqxSqlTableRefList& aList, F&& aAnswer) {
    using Answer = decltype(aAnswer(aList.GetItem(0)));
    for (int32_t i = 0; i < aList.GetCount(); ++i)
        if (Answer answer = aAnswer(aList.GetItem(i)))
            return answer;
    return Answer{};
}

} // namespace

bool TqxSqlTableRefList::RefersTo(std::u16string_view aTableName) {
    return tableRefListFirst(*this, [&](TqxSqlTableRef* aItem) { return aItem->RefersTo(aTableName); });
}
bool TqxSqlTableRefList::RefersTo2(std::u16string_view aTableName,
                                   std::u16string_view aColumnName) {
    return tableRefListFirst(
        *this, [&](TqxSqlTableRef* aItem) { return aItem->RefersTo2(aTableName, aColumnName); });
}
bool TqxSqlTableRefList::RefersToTemp() {
    return tableRefListFirst(*this, [](TqxSqlTableRef* aItem) { return aItem->RefersToTemp(); });
}
bool TqxSqlTableRefList::IsResultTable(TqxSqlTableProxy* T) const {
    return tableRefListFirst(*this, [&](TqxSqlTableRef* aItem) { return aItem->IsResultTable(T); });
}
TqxSqlFieldProxy* TqxSqlTableRefList::FindField(TqxSqlContext* Context,
                                                std::u16string_view Qualifier,
                                                std::u16string_view SourceLoc,
                                                std::u16string_view ColumnName) {
    return tableRefListFirst(*this, [&](TqxSqlTableRef* aItem) {
        return aItem->FindField(Context, Qualifier, SourceLoc, ColumnName);
    });
}
TqxSqlServerTableProxy* TqxSqlTableRefList::FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                                      std::u16string_view Name) {
    return tableRefListFirst(
        *this, [&](TqxSqlTableRef* aItem) { return aItem->FindTable(Context, aOwner, Name); });
}
TqxSqlServerTableProxy* TqxSqlTableRefList::FieldListFromTable(
    TqxSqlContext* Context, std::u16string_view aTableName, std::vector<TqxSqlFieldProxy*>& List) {
    for (int32_t i = 0; i < GetCount(); ++i) {
        TqxSqlTableRef* item = GetItem(i);
        if (qxSqlSameName(item->GetAliasStr(), aTableName) ||
            qxSqlSameName(item->GetTableNameStr(), aTableName)) {
            TqxSqlServerTableProxy* table = item->GetResultTable(Context);
            if (table)
                for (int32_t f = 0; f < table->FieldCount(); ++f)
                    List.push_back(table->FieldNC(f));
            return table;
        }
    }
    for (int32_t i = 0; i < GetCount(); ++i)
        if (TqxSqlTableExp* derived = GetItem(i)->FTableExp)
            if (TqxSqlServerTableProxy* table = derived->GetFieldsFromTable(Context, aTableName, List))
                return table;
    return nullptr;
}

// ---- The tables of a SELECT in join order -----------------------------------------------------

TqxInternalTableRef::TqxInternalTableRef(std::u16string_view aName, TqxSqlTableRef* aTableRef,
                                         TqxSqlServerTableProxy* aTable, bool aUnnamed,
                                         bool aTakeOwnership, TqxSqlTableRefresher aRefresh,
                                         TqxSqlTableExp* aTableExp)
    : FName(aName), FTableRef(aTableRef), FTable(aTable), FUnnamed(aUnnamed),
      FOwnsTable(aTakeOwnership), FRefresh(aRefresh), FTableExp(aTableExp) {}

TqxInternalTableRef::~TqxInternalTableRef() {
    if (FTable && FUnnamed)
        FTable->RemoveDestroyNotifification(this);
    SetTable(nullptr, true);
}

void TqxInternalTableRef::SetTable(TqxSqlServerTableProxy* aTable, bool freeOld) {
    if (FTable && FTable != aTable && freeOld && FOwnsTable)
        delete FTable;
    FTable = aTable;
}

TqxSqlServerTableProxy* TqxInternalTableRef::Table() const {
    if (FTable)
        return FTable;
    if (!FTableRef)
        return nullptr;
    if (TqxSqlServerTableProxy* table = FTableRef->GetTableInternal())
        return table;
    // A table function's result.
    return static_cast<TqxSqlServerTableProxy*>(FTableRef->FuncTable);
}

void TqxInternalTableRef::Refresh(TqxSqlContext* aContext) {
    if (FRefresh) {
        FRefresh(FTableRef ? static_cast<TqxObject*>(FTableRef) : FTableExp, aContext);
        return;
    }
    if (FTableRef && FTableRef->IsView) {
        FTableRef->RefreshView(aContext);
        return;
    }
    TqxSqlServerTableProxy* table = Table();
    if (!table || !FTableRef || !table->FIsTemp || table->FIsMetaTable)
        return;
    TqxObject* owner = table->FOwner ? table->FOwner : FTableRef;
    const TqxSqlOpenmode mode = table->OpenMode();
    FTableRef->DropTable();
    TqxSqlServerTableProxy* reopened = FTableRef->GetTable(aContext, owner, mode);
    if (FTable && reopened && reopened != FTable)
        FTable->TransplantCursorFrom(reopened);
}

TqxInternalTableRefList::~TqxInternalTableRefList() = default;

int32_t TqxInternalTableRefList::Add(TqxInternalTableRef* aItem) {
    fItems.emplace_back(aItem);
    fEverAdded = true;
    return int32_t(fItems.size()) - 1;
}
void TqxInternalTableRefList::Clear() {
    fItems.clear();
}
TqxInternalTableRef* TqxInternalTableRefList::GetItem(int32_t Index) const {
    if (!fEverAdded || Index < 0 || size_t(Index) >= fItems.size())
        throw EqxInternalSQLException(u"Index out of range");
    return fItems[size_t(Index)].get();
}
int32_t TqxInternalTableRefList::IndexOf(std::u16string_view TableName) const {
    for (size_t i = 0; i < fItems.size(); ++i)
        if (qxSqlSameName(fItems[i]->FName, TableName))
            return int32_t(i);
    return -1;
}
namespace {

// The FROM item named TableName: aItem itself, or one inside the derived
// expression (aItem's, else aExp), descending into joins; a nested or
// non-join expression gives a standalone item over its result table (the
// caller's), whatever the name.
TqxSqlTableRef* qxSqlFindTableRefIn(std::u16string_view TableName, TqxSqlTableRef* aItem,
                                    TqxSqlTableExp* aExp, TqxSqlContext* Context, int aDepth) {
    if (aDepth > qxSqlMaxQueryNesting)
        return nullptr;
    if (aItem && (qxSqlSameName(aItem->GetAliasStr(), TableName) ||
                  qxSqlSameName(aItem->GetTableNameStr(), TableName)))
        return aItem;
    TqxSqlTableExp* expression = aItem && aItem->FTableExp ? aItem->FTableExp : aExp;
    if (!expression)
        return nullptr;
    if (TqxSqlJoinTableExp* join = expression->FJoinTableExp) {
        if (TqxSqlTableRef* found =
                qxSqlFindTableRefIn(TableName, join->FTableRef1, nullptr, Context, aDepth + 1))
            return found;
        return qxSqlFindTableRefIn(TableName, join->FTableRef2, nullptr, Context, aDepth + 1);
    }
    TqxSqlSELECT* owner = nullptr;
    for (TqxSqlNode* n = expression; n && !owner; n = n->GetParent())
        owner = dynamic_cast<TqxSqlSELECT*>(n);
    auto* standalone = new TqxSqlTableRef(owner ? static_cast<TqxSqlNode*>(owner) : expression);
    standalone->IsStandalone = true;
    standalone->SetTableInternal(
        static_cast<TqxSqlServerTableProxy*>(expression->GetResultTable(Context, false)));
    return standalone;
}

} // namespace

TqxSqlTableRef* TqxInternalTableRefList::FindTableRef(std::u16string_view TableName,
                                                      TqxSqlContext* Context) {
    for (const auto& entry : fItems)
        if (TqxSqlTableRef* found =
                qxSqlFindTableRefIn(TableName, entry->FTableRef, entry->FTableExp, Context, 0))
            return found;
    return nullptr;
}

// ---- Utility routines --------------------------------------------------------------------------

bool qxSqlTableLocalesCompatible(const TqxLocaleDescriptor* d1, const TqxLocaleDescriptor* d2,
                                 const TqxLocaleDescriptor*& d) {
    bool compatible;
    if (tableRefHasLocale(d1)) {
        compatible = !tableRefHasLocale(d2) || d1->IsEqual(*d2);
        d = d1;
    } else {
        compatible = true;
        d = d2;
    }
    if (!compatible || !tableRefHasLocale(d))
        d = nullptr;
    return compatible;
}

bool qxSqlTableLocalesCompatible2(const TqxLocaleDescriptor* d1, const TqxLocaleDescriptor* d2) {
    const TqxLocaleDescriptor* d = nullptr;
    return qxSqlTableLocalesCompatible(d1, d2, d);
}

void qxSqlSplitQualifiedNameUpper(char16_t aSeparator, std::u16string_view aText,
                                  std::u16string& aColumn, std::u16string& aTable) {
    const size_t at = aText.find(aSeparator);
    if (at == std::u16string_view::npos) {
        aTable.clear();
        aColumn = qxSqlLocaleUpperCase(aText, nullptr);
    } else {
        aTable = qxSqlLocaleUpperCase(aText.substr(0, at), nullptr);
        aColumn = qxSqlLocaleUpperCase(aText.substr(at + 1), nullptr);
    }
}


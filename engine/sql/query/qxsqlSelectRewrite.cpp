// The rewrites a SELECT makes of itself before it is bound, one per call of
// Simplify: a SELECT without FROM reads the one-row "#dummy" table; its
// select list, FROM items, WHERE and HAVING simplify themselves; a LEFT or
// RIGHT join whose null-supplying side WHERE filters for non-NULL values
// becomes an inner join; "alias.col IN (SELECT c FROM t)" of a query of
// one aliased table becomes a join with the DISTINCT values of t.c under the
// FROM item "flattened_in_table_1"; and a correlated sub-query of one table
// reads that table through a derived table (SELECT * FROM t) under the
// table's name, copied once for each build of the enclosing query.
#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// database.table.column as a simple expression of one column factor under
// aParent.
TqxSqlSimpleExpression* rewriteColumn(TqxSqlNode* aParent, std::u16string_view aDatabase,
                                      std::u16string_view aTable, std::u16string_view aColumn) {
    auto* expression = new TqxSqlSimpleExpression(aParent);
    auto* term = expression->AddTerm(new TqxSqlTerm(expression));
    auto* factor = static_cast<TqxSqlFacColumn*>(term->AddFactor(new TqxSqlFacColumn(term)));
    auto* reference = new TqxSqlFieldRef(factor);
    factor->SetFieldRef(reference);
    if (!aDatabase.empty())
        reference->SetDatabaseNameStr(aDatabase);
    reference->SetTableNameStr(aTable);
    reference->SetFieldNameStr(aColumn);
    return expression;
}

// The name a FROM item is referred to by: its alias, else its table name.
std::u16string rewriteItemName(const TqxSqlTableRef* aItem) {
    std::u16string name = aItem ? aItem->GetAliasStr() : std::u16string();
    return name.empty() && aItem ? aItem->GetTableNameStr() : name;
}

// The names of the tables a FROM item reads: its own name, or those of the
// items of a parenthesised join, each under its own name.
void rewriteItemNames(const TqxSqlTableRef* aItem, std::vector<std::u16string>& aNames) {
    if (!aItem)
        return;
    if (std::u16string name = rewriteItemName(aItem); !name.empty()) {
        aNames.push_back(name);
        return;
    }
    if (const TqxSqlJoinTableExp* join = aItem->DerivedJoin()) {
        rewriteItemNames(join->FTableRef1, aNames);
        rewriteItemNames(join->FTableRef2, aNames);
    }
}

// The database a FROM item names, as written (empty without one).
std::u16string rewriteWrittenDatabase(const TqxSqlTableRef* aItem) {
    return qxSqlGetName(aItem->FDatabaseName, aItem->FDatabaseNameStr);
}

// A new FROM item's derived table: a query expression of one SELECT under
// aItem, which is returned.
TqxSqlSELECT* rewriteDerivedSelect(TqxSqlTableRef* aItem) {
    auto* expression = new TqxSqlTableExp(aItem);
    aItem->SetTableExp(expression);
    auto* nonJoin = new TqxSqlNonJoinTableExp(expression);
    expression->SetNonJoinTableExp(nonJoin);
    auto* term = new TqxSqlNonJoinTableTerm(nonJoin);
    nonJoin->SetNonJoinTableTerm(term);
    auto* primary = new TqxSqlNonJoinTablePrimary(term);
    term->SetNonJoinTablePrimary(primary);
    auto* select = new TqxSqlSELECT(primary);
    primary->SetSelectSt(select);
    return select;
}

// FROM database.table as the one item of aSelect.
void rewriteFromTable(TqxSqlSELECT* aSelect, std::u16string_view aTable,
                      std::u16string_view aDatabase) {
    auto* from = new TqxSqlTableRefList(aSelect);
    aSelect->SetTableRefList(from);
    auto* source = new TqxSqlTableRef(aSelect);
    from->Add(source);
    source->SetTableNameStr(aTable);
    if (!aDatabase.empty())
        source->SetDatabaseNameStr(aDatabase);
}

} // namespace

// ---- The select list ---------------------------------------------------------------------------

bool TqxSqlSelectionList::Simplify() {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (TqxSqlSimpleExpression* expression = GetItem(i)->FSimpleExpression;
            expression && expression->Simplify())
            return true;
    return false;
}

bool TqxSqlSelectionList::IsQualifiedColumnList(std::u16string_view AliasName) const {
    if (AliasName.empty())
        return false;
    const std::u16string prefix = qxSqlLocaleUpperCase(AliasName, nullptr) + u".";
    for (int32_t i = 0; i < GetCount(); ++i)
        if (!qxSqlLocaleUpperCase(qxTrim(GetItem(i)->ToString()), nullptr).starts_with(prefix))
            return false;
    return true;
}

void TqxSqlSelectionList::QualifyColumns(std::u16string_view aTableName) {
    if (aTableName.empty())
        return;
    const std::u16string prefix = qxSqlLocaleUpperCase(aTableName, nullptr) + u".";
    for (int32_t i = 0; i < GetCount(); ++i) {
        TqxSqlSelection* item = GetItem(i);
        if (!item->FSimpleExpression || qxSqlLocaleUpperCase(qxTrim(item->ToString()), nullptr).starts_with(prefix))
            continue;
        item->FSimpleExpression->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                auto* reference = dynamic_cast<TqxSqlFieldRef*>(aNode);
                if (reference && reference->GetTableNameStr().empty() &&
                    !reference->IsUnqualifiedFunction())
                    reference->SetTableNameStr(aTableName);
            },
            nullptr, false);
    }
}

// ---- The SELECT --------------------------------------------------------------------------------

bool TqxSqlSELECT::Simplify() {
    fFirstSimplify = false;
    // The rewrites may bind sub-queries and move their parts here.
    fBindStarted = true;
    if (!FTableRefList || FTableRefList->GetCount() == 0) {
        // The one-row table of one NULL column; not a change by itself.
        if (!FTableRefList)
            SetTableRefList(new TqxSqlTableRefList(this));
        auto* dummy = new TqxSqlTableRef(this);
        FTableRefList->Add(dummy);
        dummy->SetTableNameStr(u"#dummy");
    }
    if (FSelectionList && FSelectionList->Simplify())
        return true;
    // Cross joins and simple inner joins become FROM items of their own.
    if (FTableRefList->FlattenJoins())
        return true;
    if (FCondExpWhere && FCondExpWhere->Simplify())
        return true;
    if (FCondExpHaving && FCondExpHaving->Simplify())
        return true;
    return MakeOuterJoinsInner() || FlattenInSubquery() || ReadThroughDerivedTable();
}

bool TqxSqlSELECT::MakeOuterJoinsInner() {
    if (!FCondExpWhere || FCondExpWhere->CondTermList.empty())
        return false;
    bool changed = false;
    for (int32_t i = 0; i < FTableRefList->GetCount(); ++i) {
        TqxSqlTableRef* item = FTableRefList->GetItem(i);
        TqxSqlJoinTableExp* join = nullptr;
        if (!item->FTableExp || !item->FTableExp->IsLeftOrRightJoin(join))
            continue;
        // A NULL-extended row has NULL in every column of the side, also of
        // each table of a parenthesised join there.
        std::vector<std::u16string> side;
        rewriteItemNames(join->FJoinType == jtLeftOuter ? join->FTableRef2 : join->FTableRef1,
                         side);
        if (side.empty())
            continue;
        bool everyTerm = true;
        for (TqxSqlCondTerm* term : FCondExpWhere->CondTermList) {
            bool filtered = false;
            for (TqxSqlCondFactor* factor : term->fCondFactorList)
                for (const std::u16string& name : side)
                    filtered = filtered || factor->IsNonNullFilterOn(name);
            everyTerm = everyTerm && filtered;
        }
        if (everyTerm) {
            join->FJoinType = jtInner;
            changed = true;
        }
    }
    return changed;
}

bool TqxSqlSELECT::FlattenInSubquery() {
    if (!FCondExpWhere || FTableRefList->GetCount() != 1)
        return false;
    TqxSqlTableRef* master = FTableRefList->GetItem(0);
    const std::u16string alias = master->GetAliasStr();
    if (alias.empty() || !FSelectionList || !FSelectionList->IsQualifiedColumnList(alias))
        return false;
    std::u16string column, table, database, masterColumn;
    TqxSqlCondFactor* factor = nullptr;
    if (!FCondExpWhere->ContainsCorrelatedInClause(master->GetDatabaseNameStr(), alias, column,
                                                   table, database, masterColumn, factor))
        return false;
    auto* in = static_cast<TqxSqlCPIn*>(factor->FCondPrimary);
    if (in->FInClause->FNegated)
        return false;

    // FROM ..., (SELECT DISTINCT column FROM database.table) AS
    // flattened_in_table_<n>: its DISTINCT keeps one NULL row as well.
    const std::u16string name = u"flattened_in_table_" + qxIntToStr(FTableRefList->GetCount());
    auto* item = new TqxSqlTableRef(this);
    FTableRefList->Add(item);
    item->SetAliasStr(name);
    TqxSqlSELECT* select = rewriteDerivedSelect(item);
    select->FDistinct = true;
    select->FSpecialDistinct = true;
    auto* selections = new TqxSqlSelectionList(select);
    select->SetSelectionList(selections);
    if (!column.empty()) {
        auto* selection = new TqxSqlSelection(selections);
        selections->Add(selection);
        selection->SetSimpleExpression(rewriteColumn(selection, u"", u"", column));
    }
    rewriteFromTable(select, table, database);

    // The IN factor becomes flattened_in_table_<n>.column = alias.master.
    auto* comparison = new TqxSqlCPSimple(factor);
    comparison->SetLeft(rewriteColumn(comparison, u"", name, column));
    comparison->FRelOp = roEQ;
    comparison->SetRight(
        rewriteColumn(comparison, rewriteWrittenDatabase(master), alias, masterColumn));
    factor->SetCondPrimary(comparison);
    return true;
}

bool TqxSqlSELECT::ReadThroughDerivedTable() {
    if (!FCondExpWhere || FTableRefList->GetCount() != 1 || FCondExpWhere->CondTermList.size() != 1 ||
        !IsSubQuery() || dynamic_cast<TqxSqlCPExists*>(GetParent()))
        return false;
    TqxSqlTableRef* item = FTableRefList->GetItem(0);
    const std::u16string table = item->GetTableNameStr();
    // A column alias list renames a named table's columns only.
    if (table.empty() || !rewriteWrittenDatabase(item).empty() || item->FTableExp ||
        item->FColumnList)
        return false;
    // An UPDATE writes the table the copy would be taken from. The copy
    // serves one build of the enclosing SELECT: a sub-query straight under
    // another statement would copy the table for each of its rows.
    bool enclosed = false;
    for (const TqxSqlNode* n = GetParent(); n; n = n->GetParent()) {
        for (const TqxClass* c = &n->ClassType(); c; c = c->ClassParent())
            if (c->ClassName() == u"TqxSqlUPDATE")
                return false;
        enclosed = enclosed || dynamic_cast<const TqxSqlSELECT*>(n) != nullptr;
    }
    if (!enclosed)
        return false;
    bool correlated = false;
    for (TqxSqlCondFactor* factor : FCondExpWhere->CondTermList[0]->fCondFactorList)
        correlated = correlated || factor->IsCorrelationTo(table);
    if (!correlated)
        return false;

    // FROM (SELECT * FROM table) AS alias, the alias being the table's
    // name when the item had none.
    TqxSqlSELECT* select = rewriteDerivedSelect(item);
    auto* selections = new TqxSqlSelectionList(select);
    select->SetSelectionList(selections);
    selections->AddSelectAll();
    rewriteFromTable(select, table, u"");
    if (item->GetAliasStr().empty())
        item->SetAliasStr(table);
    item->SetTableNameStr(u"");
    return true;
}

bool TqxSqlSELECT::IsColumnOfOneTable(std::u16string& aColumn, std::u16string& aTable,
                                      std::u16string& aDatabase) {
    if (!FTableRefList || FTableRefList->GetCount() != 1 || !FSelectionList ||
        FSelectionList->GetCount() != 1 || FCondExpWhere || FCondExpHaving || FGroupColumnList ||
        LimitInt() >= 0 || fLimitIntFactor || !GetTargetTableStr().empty())
        return false;
    TqxSqlTableRef* item = FTableRefList->GetItem(0);
    const std::u16string table = item->GetTableNameStr();
    if (item->FTableExp || table.empty() || item->FColumnList)
        return false;
    TqxSqlSimpleExpression* expression =
        qxSqlUnwrappedSelectItem(FSelectionList->GetItem(0)->FSimpleExpression);
    TqxSqlFieldRef* reference = expression ? expression->PlainColumnRef() : nullptr;
    if (!reference || reference->GetFieldNameStr().empty())
        return false;
    const std::u16string qualifier = reference->GetTableNameStr();
    if (!qualifier.empty() && !qxSqlSameName(qualifier, rewriteItemName(item)))
        return false;
    aColumn = reference->GetFieldNameStr();
    aTable = table;
    aDatabase = rewriteWrittenDatabase(item);
    return true;
}

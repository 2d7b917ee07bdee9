// Binding and running of joined table expressions: the two FROM items
// opened, the result columns worked out (the columns a USING list or
// NATURAL merges come once), the equality condition those generate, column
// references resolved inside and outside the join, and the joined rows
// written into a temporary result table by the join's own row builder with
// its outer-join mode. Also the FROM list's flattening of cross joins and
// simple inner joins into the SELECT's own FROM list and WHERE.
#include <algorithm>
#include <string>
#include <type_traits>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSimpleFunc.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// Runs aWork between BeginUse and EndUse of the node.
template <class F>
auto joinInUse(TqxSqlLockNode& aNode, F&& aWork) {
    // The BeginUse call stands before the try, so a BeginUse that throws is not answered by an
    // EndUse.
    aNode.BeginUse();
    try {
        // A void result cannot be held in a variable, so the branch is chosen at compile time. The
        // other branch keeps the result by value while EndUse runs, and only then hands it back.
        if constexpr (std::is_void_v<decltype(aWork())>) {
            aWork();
            aNode.EndUse();
        } else {
            auto result = aWork();
            aNode.EndUse();
            return result;
        }
    } catch (...) {
        aNode.EndUse();
        throw;
    }
}

TqxSqlServerTableProxy* joinServer(TqxSqlTableProxy* aTable) {
    // An unchecked cast: whoever passes a table must know it is a server table proxy. Null stays
    // null, so callers test for it themselves where it can occur.
    return static_cast<TqxSqlServerTableProxy*>(aTable);
}

// A FROM item's name for the join's checks: alias, else table name.
std::u16string joinItemName(const TqxSqlTableRef* aItem) {
    std::u16string name = aItem->GetAliasStr();
    return name.empty() ? aItem->GetTableNameStr() : name;
}

// An unnamed FROM item over a joined table (the left side of a chain, a
// parenthesised join).
bool joinItemIsJoin(const TqxSqlTableRef* aItem) {
    // A name or alias of its own makes the item an ordinary one for the name clash check in Bind.
    // Only an item with neither is looked into.
    if (!aItem->GetAliasStr().empty() || !aItem->GetTableNameStr().empty())
        return false;
    // The walk goes down through nested table expressions to the first that holds a join. If set
    // terms hang on that one, the answer is no, since its rows are then not the join's alone.
    for (const TqxSqlTableExp* e = aItem->FTableExp; e; e = e->FNestedTableExp)
        if (e->FJoinTableExp)
            return e->GetSetTermCount() == 0;
    return false;
}

// A table's name in the join's messages: "[JoinResult]" for a join result
// or a table without name.
std::u16string joinTableTitle(const TqxSqlServerTableProxy* aTable) {
    return aTable->IsJoinResult || aTable->FName.empty() ? std::u16string(u"[JoinResult]")
                                                         : aTable->FName;
}

// The column references of a node (nested statements included). Asked of
// every node of a join's condition while the statement is prepared: the
// kind is read off the class chain, not by a dynamic cast's search of the
// class hierarchy.
std::vector<TqxSqlFieldRef*> joinColumnRefs(TqxSqlNode* aNode) {
    // A null node gives an empty list, so an absent expression needs no test at the caller.
    // Function calls written like columns and references without a field name are left out,
    // because the callers compare field names.
    std::vector<TqxSqlFieldRef*> refs;
    if (aNode)
        aNode->Traverse(
            [&](TqxSqlNode* aChild, TqxObject*) {
                if (auto* ref = qxSqlNodeAs<TqxSqlFieldRef>(aChild);
                    ref && !ref->IsFunctionCall() && !ref->GetFieldNameStr().empty())
                    refs.push_back(ref);
            },
            nullptr, true);
    return refs;
}

// Some proper ancestor of aNode is of one of the classes named (stored code
// and loops are known by name only).
bool joinInside(const TqxSqlNode* aNode, std::initializer_list<std::u16string_view> aNames) {
    // The search begins at the parent, so the node's own class does not count. Each ancestor's
    // class chain is followed upwards, so a class derived from a named one matches too.
    for (const TqxSqlNode* n = aNode->GetParent(); n; n = n->GetParent())
        for (const TqxClass* c = &n->ClassType(); c; c = c->ClassParent())
            for (std::u16string_view name : aNames)
                if (c->ClassName() == name)
                    return true;
    return false;
}

} // namespace

// ---- Questions of the tree ---------------------------------------------------------------------

TqxSqlSELECT* TqxSqlJoinTableExp::OwningSelect() const {
    // The nearest enclosing SELECT wins: for a join in the FROM of a sub-query this is the
    // sub-query, not the outer statement. Null means the join stands under no SELECT, and the
    // callers treat that as a case of its own.
    for (TqxSqlNode* n = GetParent(); n; n = n->GetParent())
        if (auto* select = dynamic_cast<TqxSqlSELECT*>(n))
            return select;
    return nullptr;
}

bool TqxSqlJoinTableExp::IsInRoutineOrLoop() const {
    // GetRefresher asks this: a join in a routine body or a loop can run more than once within one
    // statement, so its rows have to be made again even when it names no outer column.
    return joinInside(this, {u"TqxSqlCREATEPROC", u"TqxSqlCREATEFUNC", u"TqxSqlCREATETRIGGER",
                             u"TqxSqlWHILE", u"TqxSqlREPEAT"});
}

TqxSqlJoinTableExp* TqxSqlTableRef::DerivedJoin() const {
    // Goes down through nested table expressions, as parentheses produce them, to the join inside.
    // Set terms at a level end the search with null, because the rows then come from a set
    // operation and not from the join alone. The depth bound stops the walk at the nesting limit
    // of queries.
    const TqxSqlTableExp* expression = FTableExp;
    for (int depth = 0; expression && depth <= qxSqlMaxQueryNesting; ++depth) {
        if (expression->GetSetTermCount() > 0)
            return nullptr;
        if (expression->FJoinTableExp)
            return expression->FJoinTableExp;
        expression = expression->FNestedTableExp;
    }
    return nullptr;
}

bool TqxSqlTableRef::AnswersTo(std::u16string_view aName) const {
    // Example: for the chain a JOIN b JOIN c and the name b, the outer item has no name, its
    // join's right item c does not answer, the walk moves to the left item, which is the join of a
    // and b, and there the right item b answers.
    const TqxSqlTableRef* item = this;
    // The left items of a chain nest: walk them as a loop, the right ones
    // are plain items of their join (or parenthesised joins).
    for (int depth = 0; item && depth <= qxSqlMaxQueryNesting; ++depth) {
        if (qxSqlSameName(item->GetAliasStr(), aName) || qxSqlSameName(item->GetTableNameStr(), aName))
            return true;
        // An alias on a joined item hides the names inside it, so the search goes into the join
        // only when there is no alias.
        TqxSqlJoinTableExp* join = item->GetAliasStr().empty() ? item->DerivedJoin() : nullptr;
        if (!join)
            return false;
        if (join->FTableRef2->AnswersTo(aName))
            return true;
        item = join->FTableRef1;
    }
    return false;
}

// ---- Binding ------------------------------------------------------------------------------------

void TqxSqlJoinTableExp::ClearColumns() {
    // The list holds bare pointers, some to fields of the operand tables and some to merged column
    // expressions made by this join. The expressions have to be freed while the list still holds
    // them, so before Clear. Columns is null until the first Bind.
    if (Columns) {
        Columns->FreeExpressions();
        Columns->Clear();
    }
    delete UsingCondExp;
    UsingCondExp = nullptr;
}

// Opens both operands, works out Columns and, for USING and NATURAL, the generated condition.
// Bound is set as the last step, so a throw on the way leaves the join unbound and the next call
// starts over. Later calls return at once until Unbind resets the flag.
void TqxSqlJoinTableExp::Bind(TqxSqlContext* Context) {
    if (Bound)
        return;
    // Opening an operand can lead back to this join, for example when a derived operand looks up a
    // column. A second Bind inside the first would build the columns twice, so it is refused;
    // BindColumn tests FBinding itself to avoid arriving here.
    if (FBinding)
        throw EqxInternalSQLException(u"A joined table was used while it was being bound");
    FBinding = true;
    // The flag is dropped on each way out, exceptions included. Left set after a failure, it would
    // make each later Bind throw the error above.
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{FBinding};
    joinInUse(*this, [&] {
        // Reset before the operands are opened, because opening them can set it: BindColumn marks
        // the join dependent when a derived operand takes a column from an enclosing query.
        FIsDependent = false;
        if (FNatural && FCondExp)
            RaiseStatementError(u"ON clause on natural joins not allowed");
        if (FNatural && FUsingList)
            RaiseStatementError(u"USING clause on natural joins not allowed");
        if (!FNatural && FJoinType != jtCross && !FCondExp && !FUsingList)
            RaiseStatementError(u"ON or USING clause expected");
        // References in the ON condition may still point at fields of tables from an earlier
        // binding. They are let go here so that they resolve again against the tables opened
        // below.
        if (FCondExp)
            FCondExp->Traverse(
                [](TqxSqlNode* aNode, TqxObject*) {
                    if (auto* ref = dynamic_cast<TqxSqlFieldRef*>(aNode))
                        ref->Unbind();
                },
                nullptr, false);
        // A joined table as an operand (a chain's left side, a
        // parenthesised join) has no name of its own to clash with.
        if (!joinItemIsJoin(FTableRef1) && !joinItemIsJoin(FTableRef2) &&
            qxSqlSameName(joinItemName(FTableRef1), joinItemName(FTableRef2)))
            RaiseStatementError(u"Ambiguous table reference:" + joinItemName(FTableRef2) +
                                FTableRef2->LocationStr());
        // An item is first looked up by its name. Only an unnamed one, a derived table or a joined
        // operand, is then asked to produce its table. A named item that is not found ends in an
        // error, which points at the name's own node where there is one and otherwise at the
        // item's location.
        auto open = [&](TqxSqlTableRef* aItem) {
            TqxSqlServerTableProxy* table = aItem->FindTable(Context, this, aItem->GetTableNameStr());
            if (!table && aItem->GetTableNameStr().empty())
                table = aItem->GetTable(Context, this, somReadOnly);
            if (!table) {
                if (aItem->FTablename)
                    RaiseUnableToOpenTableAt(aItem->FTablename);
                RaiseUnableToOpenTable(aItem->GetTableNameStr(), aItem->LocationStr());
            }
            return table;
        };
        // The left operand is opened first. Until both tables are set, BindColumn cannot tell a
        // column of this join and, while FBinding is on, refuses the request.
        TL2 = open(FTableRef1);
        TR2 = open(FTableRef2);
        // This system reads derived tables afresh on every build, so that a
        // statement run again sees the rows of its tables as they are then.
        RL = FTableRef1->FTableExp ? qxSqlDerivedItemRefresher() : nullptr;
        // A plain table gets a null refresher, and WriteRows passes over null ones. Only operands
        // with a table expression are refreshed before each build.
        RR = FTableRef2->FTableExp ? qxSqlDerivedItemRefresher() : nullptr;
        if (!Columns)
            Columns = std::make_unique<TqxSQLJoinColumns>();
        // Drops whatever an earlier binding left behind, since the column builders below only add
        // to the list.
        ClearColumns();
        try {
            if (FNatural)
                BuildNaturalColumns(Context);
            else if (FUsingList)
                BuildUsingColumns(Context);
            else
                BuildOnColumns(Context);
        } catch (...) {
            // A builder that fails halfway, on an unknown USING column for instance, leaves part
            // of the list filled. It is emptied so that no later step takes it for a complete set
            // of columns.
            ClearColumns();
            throw;
        }
        // The two counts differ by the merged columns. With 3 fields on the left, 4 on the right
        // and USING over one column, the total is 7 and the referenced count 6: one merged, two
        // more from the left and three more from the right.
        if (auto* block = dynamic_cast<TqxSqlBlock*>(FOwner ? FOwner->GetParentBlock() : nullptr)) {
            block->LogVerbose(u"Total columncount: " +
                              qxIntToStr(joinServer(TL2)->FieldCount() + joinServer(TR2)->FieldCount()));
            block->LogVerbose(u"Referenced columncount: " + qxIntToStr(Columns->Count()));
        }
        fIndependentRows = -1;
        Bound = true;
    });
}

// Builds the full chain of expression, term, column factor and field reference, as the parser's
// tree has it. The field is set directly beside the names, so the reference need not go through
// BindColumn, which refuses a qualified reference to a merged column.
TqxSqlSimpleExpression* TqxSqlJoinTableExp::MakeColumnExpression(TqxSqlNode* aParent,
                                                                 TqxSqlTableRef* aItem,
                                                                 TqxSqlServerFieldProxy* aField) {
    auto* expression = new TqxSqlSimpleExpression(aParent);
    auto* term = expression->AddTerm(new TqxSqlTerm(expression));
    auto* factor = static_cast<TqxSqlFacColumn*>(term->AddFactor(new TqxSqlFacColumn(term)));
    auto* ref = new TqxSqlFieldRef(factor);
    factor->SetFieldRef(ref);
    ref->SetTableNameStr(aItem->GetSQLName());
    ref->SetFieldNameStr(aField->Name());
    ref->SetField(aField);
    return expression;
}

// Adds one comparison to the given term. Factors of one term are joined by AND, so USING (x, y)
// becomes left.x = right.x AND left.y = right.y when this is called once for each column.
void TqxSqlJoinTableExp::AddEqualityFactor(TqxSqlCondTerm* aTerm, TqxSqlServerFieldProxy* aLeft,
                                           TqxSqlServerFieldProxy* aRight) {
    auto* factor = aTerm->AddCondFactor(new TqxSqlCondFactor(aTerm));
    auto* comparison = new TqxSqlCPSimple(factor);
    factor->SetCondPrimary(comparison);
    comparison->SetLeft(MakeColumnExpression(comparison, FTableRef1, aLeft));
    comparison->FRelOp = roEQ;
    comparison->SetRight(MakeColumnExpression(comparison, FTableRef2, aRight));
}

// The merged column is a COALESCE of both sides' columns, with the wider one first. If
// qxSqlWiderFieldProxy picks the right column, the arguments are right.c, left.c, and each is
// still qualified by the operand it belongs to. The expression is returned unowned by the list
// logic: ClearColumns is where it goes away.
TqxSqlSimpleExpression* TqxSqlJoinTableExp::MakeMergedColumn(TqxSqlServerFieldProxy* aLeft,
                                                             TqxSqlServerFieldProxy* aRight,
                                                             bool aStrict) {
    TqxSqlServerFieldProxy* wider =
        static_cast<TqxSqlServerFieldProxy*>(qxSqlWiderFieldProxy(aLeft, aRight));
    TqxSqlServerFieldProxy* other = wider == aLeft ? aRight : aLeft;
    auto* expression = new TqxSqlSimpleExpression(this);
    auto* term = expression->AddTerm(new TqxSqlTerm(expression));
    auto* factor = static_cast<TqxSqlFacFunc*>(term->AddFactor(new TqxSqlFacFunc(term)));
    auto* coalesce = new TqxSqlsfCoalesce(factor);
    factor->SetWrapped(coalesce);
    coalesce->fStrictTypes = aStrict;
    coalesce->AddArg(MakeColumnExpression(coalesce, wider == aLeft ? FTableRef1 : FTableRef2, wider));
    coalesce->AddArg(MakeColumnExpression(coalesce, wider == aLeft ? FTableRef2 : FTableRef1, other));
    // These two keep the sides as they are in the join, whatever the order of the COALESCE
    // arguments. FindField and SameValueAsColumn compare fields against them to find the merged
    // column again.
    expression->LeftFullSlaveField = aLeft;
    expression->RightFullSlaveField = aRight;
    return expression;
}

// Walks the left table's fields and merges each that the right table also has by name. Merged
// columns come first, in the left table's order, then the rest of the left, then the rest of the
// right. Example: left (id, a, b) and right (b, id, c) give id, b, a, c.
void TqxSqlJoinTableExp::BuildNaturalColumns(TqxSqlContext* Context) {
    TqxSqlServerTableProxy* left = joinServer(TL2);
    TqxSqlServerTableProxy* right = joinServer(TR2);
    UsingCondExp = new TqxSqlCondExp(this);
    auto* term = new TqxSqlCondTerm(UsingCondExp);
    bool any = false;
    for (int32_t i = 0; i < left->FieldCount(); ++i) {
        TqxSqlServerFieldProxy* a = left->FieldNC(i);
        TqxSqlServerFieldProxy* b = right->FieldByNameEx(a->Name());
        if (!b)
            continue;
        // Marked on both operand fields; BuildResult reads the mark and passes it on to the
        // matching field of the result table.
        a->fExactReference = b->fExactReference = true;
        AddEqualityFactor(term, a, b);
        any = true;
        // A right join can take the right column as it is, because each of its rows comes from a
        // right row. An inner join can take either column, since the generated equality makes the
        // values agree, so the wider one is used.
        TqxObject* object;
        // The merged column of an outer join shows the value of whichever
        // side has one.
        if (FJoinType == jtRightOuter)
            object = b;
        else if (FJoinType == jtLeftOuter || FJoinType == jtFullOuter)
            object = MakeMergedColumn(a, b, false);
        else
            object = qxSqlWiderFieldProxy(a, b);
        Columns->AddObject(a->Name(), object);
    }
    // Without a common name there is nothing to compare. The term was not yet attached to the
    // condition, so both are deleted separately. The row builder then gets no condition at all,
    // because Bind does not allow an ON beside NATURAL, and each left row pairs with each right
    // row.
    if (!any) {
        delete term;
        delete UsingCondExp;
        UsingCondExp = nullptr;
    } else {
        // From here on the condition owns the term. Typing it as Boolean comes last, when all its
        // comparisons are in place.
        UsingCondExp->AddCondTerm(term);
        UsingCondExp->MatchType(Context, qxtBoolean);
    }
    // The name test leaves out the fields merged above. A right field cannot clash with an
    // unmerged left one here, because an equal name would have made the pair a merged column.
    for (TqxSqlServerTableProxy* table : {left, right})
        for (int32_t i = 0; i < table->FieldCount(); ++i)
            if (Columns->IndexOf(table->FieldNC(i)->Name()) < 0)
                Columns->AddObject(table->FieldNC(i)->Name(), table->FieldNC(i));
}

// Each column of the USING list must exist in both operands and becomes one merged column. They
// are added before any other, so the first entries of Columns are the merged ones in the order of
// the list. The steps after the loop rely on that.
void TqxSqlJoinTableExp::BuildUsingColumns(TqxSqlContext* Context) {
    TqxSqlServerTableProxy* left = joinServer(TL2);
    TqxSqlServerTableProxy* right = joinServer(TR2);
    UsingCondExp = new TqxSqlCondExp(this);
    auto* term = new TqxSqlCondTerm(UsingCondExp);
    try {
        // Without an owning SELECT there is no select list or GROUP BY to check, and the qualified
        // reference tests below are skipped.
        TqxSqlSELECT* select = OwningSelect();
        for (int32_t u = 0; u < FUsingList->GetCount(); ++u) {
            const std::u16string n = FUsingList->GetItem(u)->GetColumnNameStr();
            TqxSqlServerFieldProxy* a = left->FieldByNameEx(n);
            if (!a)
                RaiseStatementError(u"Unknown column: " + FTableRef1->GetSQLName() + u"." + n);
            TqxSqlServerFieldProxy* b = right->FieldByNameEx(n);
            if (!b)
                RaiseStatementError(u"Unknown column: " + FTableRef2->GetSQLName() + u"." + n);
            a->fExactReference = b->fExactReference = true;
            if (select) {
                // After merging, the column belongs to neither operand, so SELECT a.id FROM a JOIN
                // b USING (id) is refused while SELECT id is accepted. References inside nested
                // statements of the select item are looked at too.
                for (int32_t i = 0; select->FSelectionList && i < select->FSelectionList->GetCount();
                     ++i) {
                    TqxSqlSimpleExpression* expression =
                        select->FSelectionList->GetItem(i)->FSimpleExpression;
                    for (TqxSqlTableRef* item : {FTableRef1, FTableRef2}) {
                        const std::u16string q = joinItemName(item);
                        // Only a reference with this qualifier: an
                        // unqualified n beside another column of q is the
                        // merged column.
                        if (!q.empty() &&
                            std::ranges::any_of(joinColumnRefs(expression), [&](TqxSqlFieldRef* r) {
                                return qxSqlSameName(r->GetTableNameStr(), q) &&
                                       qxSqlSameName(r->GetFieldNameStr(), n);
                            }))
                            throw EqxInternalSQLException(
                                u"Qualified selection reference of field used in using clause is "
                                u"not allowed (" +
                                q + u"." + n + u")!");
                    }
                }
                for (int32_t i = 0;
                     select->FGroupColumnList && i < select->FGroupColumnList->GetCount(); ++i) {
                    // Grouping columns are compared by their whole text, trimmed, with the table
                    // name, a dot and the column. GROUP BY orders.id is refused here when id is in
                    // the USING list and orders is one of the operands.
                    const std::u16string text = qxTrim(select->FGroupColumnList->GetItem(i)->ToString());
                    for (TqxSqlTableRef* item : {FTableRef1, FTableRef2}) {
                        const std::u16string qualified = item->GetTableNameStr() + u"." + n;
                        if (!item->GetTableNameStr().empty() && qxSqlSameName(text, qualified))
                            throw EqxInternalSQLException(
                                u"Qualified grouping reference of field used in using clause is "
                                u"not allowed (" +
                                qualified + u")!");
                    }
                }
            }
            AddEqualityFactor(term, a, b);
            // Each field learns its partner on the other side, so that a lookup that starts from
            // one field can also find a column that holds the other. ColumnOf and
            // GetFieldsFromTable follow this link.
            a->FSlaveField = b;
            b->FSlaveField = a;
            Columns->AddObject(a->Name(), MakeMergedColumn(a, b, FJoinType != jtFullOuter));
        }
        UsingCondExp->AddCondTerm(term);
        // The condition owns the term now. Clearing the pointer keeps the catch block from
        // deleting it a second time if MatchType throws.
        term = nullptr;
        UsingCondExp->MatchType(Context, qxtBoolean);
    } catch (...) {
        delete term;
        delete UsingCondExp;
        UsingCondExp = nullptr;
        throw;
    }
    // Entries of Columns below this index are merged columns, which lets the loop over the right
    // table tell a merged name from a plain clash with a left column.
    const int32_t merged = FUsingList->GetCount();
    for (int32_t i = 0; i < left->FieldCount(); ++i)
        if (Columns->IndexOf(left->FieldNC(i)->Name()) < 0)
            Columns->AddObject(left->FieldNC(i)->Name(), left->FieldNC(i));
    // A right column is added, skipped as merged, or renamed. Example: left (id, name) and right
    // (id, name) with USING (id) give id and name from the first steps; the right id sits at 0,
    // below merged, and is skipped; the right name clashes at 1 and is added as name_2.
    for (int32_t i = 0; i < right->FieldCount(); ++i) {
        const std::u16string m = right->FieldNC(i)->Name();
        const int32_t at = Columns->IndexOf(m);
        if (at < 0) {
            Columns->AddObject(m, right->FieldNC(i));
            continue;
        }
        if (at < merged)
            continue;
        std::u16string name;
        for (int32_t k = 2;; ++k) {
            name = m + u"_" + qxIntToStr(k);
            if (Columns->IndexOf(name) < 0)
                break;
        }
        Columns->AddObject(name, right->FieldNC(i));
    }
}

// Nothing is merged with ON or for a cross join, so Columns holds all fields of the left table and
// then all of the right, with clashing names on the right changed.
void TqxSqlJoinTableExp::BuildOnColumns(TqxSqlContext* Context) {
    TqxSqlServerTableProxy* left = joinServer(TL2);
    TqxSqlServerTableProxy* right = joinServer(TR2);
    for (int32_t i = 0; i < left->FieldCount(); ++i)
        Columns->AddObject(left->FieldNC(i)->Name(), left->FieldNC(i));
    for (int32_t i = 0; i < right->FieldCount(); ++i) {
        const std::u16string m = right->FieldNC(i)->Name();
        std::u16string name = m;
        if (Columns->IndexOf(name) >= 0) {
            // A clashing right column is qualified with its table's name, and numbered if that is
            // taken too. For a second id from the table orders this gives orders.id, then
            // orders.id_2. If the right table has no name the candidate is the bare id, which is
            // taken, so it becomes id_2.
            const std::u16string candidate = right->FName.empty() ? m : right->FName + u"." + m;
            name = candidate;
            for (int32_t k = 2; Columns->IndexOf(name) >= 0; ++k)
                name = candidate + u"_" + qxIntToStr(k);
        }
        Columns->AddObject(name, right->FieldNC(i));
    }
    // Asking for the type resolves the condition's column references through BindColumn. Both
    // tables are set by now, so this does not lead into a second Bind.
    if (FCondExp && FCondExp->GetType(Context) != qxtBoolean)
        throw EqxInternalSQLException(
            qxFormat("An ON condition of a JOIN must be an expression of Boolean type: \"%s\"",
                     qxTrim(FCondExp->ToString())));
}

// ---- Column resolution --------------------------------------------------------------------------

TqxSqlFieldProxy* TqxSqlJoinTableExp::BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                                 std::u16string_view TableName,
                                                 std::u16string_view ColumnName,
                                                 std::u16string_view SourceLoc,
                                                 TqxSqlNode* BindingNode,
                                                 TqxSqlBindingStyle BindingStyle,
                                                 bool& aIsOuterReference, bool MustSucceed) {
    const std::u16string table(TableName);
    const std::u16string column(ColumnName);
    // With MustSucceed off a missing column is an ordinary answer, given as null, and the caller
    // may look elsewhere. With it on, the same text is raised as an error.
    auto refuse = [&](std::u16string_view aText) -> TqxSqlFieldProxy* {
        if (MustSucceed)
            RaiseStatementError(aText);
        return nullptr;
    };
    // A derived operand's query asks for a column it does not have: the
    // other operand is no scope of it (and may not be open yet), the
    // enclosing queries are.
    if (FParent && qxSqlInDerivedQuery(BindingNode, this)) {
        TqxSqlFieldProxy* field =
            FParent->BindColumn(Context, aInAggregate, TableName, ColumnName, SourceLoc,
                                BindingNode, BindingStyle, aIsOuterReference, MustSucceed);
        // A column taken from an enclosing query ties the rows of this join to that query's
        // current row. The flag makes GetRefresher hand out a refresher, so that the rows are
        // built again when that row changes.
        FIsDependent = FIsDependent || field != nullptr;
        return field;
    }
    // Binding itself types the ON condition once both tables are open.
    // While this join's own Bind opens them (building a joined operand,
    // whose row build tries the WHERE's filters on its tables), no column
    // of it can be told yet.
    if (!TL2 || !TR2) {
        if (FBinding)
            return refuse(u"Unknown column: " + (table.empty() ? column : table + u"." + column) +
                          std::u16string(SourceLoc));
        // A reference can be resolved before anything else has touched the join, so the binding is
        // done on demand.
        Bind(Context);
    }
    // The enclosing scope is asked with bsEmbedded, whatever style this call came with. The outer
    // reference flag is passed through, so the parent's answer reaches the original caller.
    auto askParent = [&](bool aMustSucceed) -> TqxSqlFieldProxy* {
        return FParent->BindColumn(Context, aInAggregate, TableName, ColumnName, SourceLoc,
                                   BindingNode, bsEmbedded, aIsOuterReference, aMustSucceed);
    };
    if (!table.empty()) {
        // Under NATURAL a qualified name is not accepted here, and under USING a qualified name of
        // a listed column is not, because those columns belong to the join and not to one operand.
        // Other columns of a USING join can still be qualified.
        if (FNatural || (FUsingList && FUsingList->ReferencesFieldName(column)))
            return refuse(u"Unknown column: " + table + u"." + column + std::u16string(SourceLoc));
        // A sub-query of the ON condition sees both operands (it is run
        // for each pair of rows); one inside an operand does not see the
        // other.
        const bool fromOn = FCondExp && BindingNode && FCondExp->IsParentTo(BindingNode);
        if (BindingStyle == bsCorrelation && !fromOn &&
            (qxSqlSameName(table, FTableRef1->GetAliasStr()) ||
             qxSqlSameName(table, FTableRef2->GetAliasStr()))) {
            if (MustSucceed)
                throw EqxInternalSQLException(u"Invalid reference to table alias: " + table + u"." +
                                              column);
            return nullptr;
        }
        // The left operand is asked first, so if both know the name the left one answers. The item
        // is remembered beside the table, because a table found deeper inside it needs that item
        // for the mapping below.
        TqxSqlServerTableProxy* t = FTableRef1->FindTable(Context, this, table);
        TqxSqlTableRef* item = FTableRef1;
        if (!t) {
            t = FTableRef2->FindTable(Context, this, table);
            item = FTableRef2;
        }
        // The name belongs to a table inside a joined operand. This join reads its rows from that
        // operand's result table and not from the inner table, so the field has to be exchanged
        // for the one in the result. For (a JOIN b) JOIN c, a reference to b.x becomes the field
        // that holds b.x in the result of a JOIN b.
        if (t && t != TL2 && t != TR2)
            return item->MapResultField(Context, t->FieldByName(column));
        if (t) {
            if (TqxSqlFieldProxy* field = t->FieldByName(column))
                return field;
            if (FParent)
                return askParent(false);
            return refuse(u"Unknown column: " + table + u"." + column);
        }
        if (FParent) {
            // Asked without the duty to succeed, so that a miss comes back here and is reported
            // with this join's message and the place in the source.
            TqxSqlFieldProxy* field = askParent(false);
            FIsDependent = field != nullptr;
            if (!field && MustSucceed)
                RaiseStatementError(u"Unknown column: " + table + u"." + column +
                                    std::u16string(SourceLoc));
            return field;
        }
        return refuse(u"Unknown column: " + table + u"." + column + std::u16string(SourceLoc));
    }
    TqxSqlFieldProxy* result = joinServer(TL2)->FieldByName(column);
    // In an ON or cross join an unqualified name found on both sides is ambiguous and throws, even
    // if MustSucceed is off. Under USING or NATURAL the same name on both sides is accepted and
    // the left field is taken.
    if (TqxSqlFieldProxy* right = joinServer(TR2)->FieldByName(column)) {
        if (!FUsingList && !FNatural && result)
            throw EqxInternalSQLException(qxFormat(
                "Ambiguous column reference: Field \"%s\" - member of (%s)", column,
                joinTableTitle(joinServer(TL2)) + u"(" + joinServer(TL2)->FAlias + u") / " +
                    joinTableTitle(joinServer(TR2)) + u"(" + joinServer(TR2)->FAlias + u")"));
        if (!result)
            result = right;
    }
    if (result)
        return result;
    if (FParent)
        return askParent(MustSucceed);
    return refuse(u"Unknown column: " + column + std::u16string(SourceLoc));
}

TqxSqlServerTableProxy* TqxSqlJoinTableExp::FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                                      std::u16string_view Name) {
    // The left operand has the first word, so a name known on both sides leads to the left table.
    // Joined operands pass the question on to their own operands.
    if (TqxSqlServerTableProxy* table = FTableRef1->FindTable(Context, aOwner, Name))
        return table;
    return FTableRef2->FindTable(Context, aOwner, Name);
}

// Looks for the field object itself and not for its name, since names may have been changed to
// make them unique. With aSlaveToo, a column whose field is linked to aField as its USING partner
// counts as well. Merged expressions do not match here, and no match or a null field gives -1.
int32_t TqxSqlJoinTableExp::ColumnOf(TqxSqlFieldProxy* aField, bool aSlaveToo) const {
    for (int32_t p = 0; aField && Columns && p < Columns->Count(); ++p) {
        auto* object = static_cast<TqxObject*>(Columns->Objects(p));
        if (object == aField)
            return p;
        if (auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(object);
            aSlaveToo && field && field->FSlaveField == aField)
            return p;
    }
    return -1;
}

TqxSqlFieldProxy* TqxSqlJoinTableExp::FindField(TqxSqlContext* Context,
                                                std::u16string_view TableName,
                                                std::u16string_view SourceLoc,
                                                std::u16string_view ColumnName) {
    return joinInUse(*this, [&]() -> TqxSqlFieldProxy* {
        Bind(Context);
        // A merged column belongs to neither operand, so asking for it by a table name finds
        // nothing.
        if (FUsingList && FUsingList->ReferencesFieldName(ColumnName))
            return nullptr;
        TqxSqlFieldProxy* f = FTableRef1->FindField(Context, TableName, SourceLoc, ColumnName);
        if (!f)
            f = FTableRef2->FindField(Context, TableName, SourceLoc, ColumnName);
        if (!f)
            return nullptr;
        // Only the structure of the result is needed to name a field, so the table is made without
        // rows if it does not exist yet.
        EnsureResultTable(Context, false);
        // While the first build is still filling its table, FResultTable is null and the table in
        // work is in fFilling. EnsureResultTable returns early in that case and relies on this
        // choice.
        TqxSqlTableProxy* result = FResultTable ? FResultTable : fFilling;
        int32_t p = ColumnOf(f, true);
        // The merged columns of a full join are expressions, which ColumnOf does not match by
        // field. They are found through the two operand fields they were made from: for NATURAL
        // FULL JOIN over id, the left id matches LeftFullSlaveField and gives the merged column's
        // place.
        if (p < 0 && FJoinType == jtFullOuter)
            for (int32_t i = 0; i < Columns->Count() && p < 0; ++i)
                if (auto* expression =
                        dynamic_cast<TqxSqlSimpleExpression*>(static_cast<TqxObject*>(Columns->Objects(i)));
                    expression &&
                    (expression->LeftFullSlaveField == f || expression->RightFullSlaveField == f))
                    p = i;
        return p < 0 ? nullptr : ResultField(result, p);
    });
}

// Exchanges a field of an operand, at whatever depth, for the field of this join's result that
// carries its values. Null stands for a field that does not reach the result.
TqxSqlFieldProxy* TqxSqlJoinTableExp::MapResultField(TqxSqlContext* Context,
                                                     TqxSqlFieldProxy* Field) {
    if (!Field)
        return nullptr;
    TqxSqlServerTableProxy* result = ReadableResultTable(Context);
    if (const int32_t p = ColumnOf(Field, false); p >= 0)
        return ResultField(result, p);
    // For (a JOIN b) JOIN c the outer join's columns hold fields of the inner result and none of b
    // itself. The left item first maps b.x to its field in the inner result, and that field is
    // then found among the columns here.
    for (TqxSqlTableRef* item : {FTableRef1, FTableRef2})
        if (TqxSqlFieldProxy* inner = item->MapResultField(Context, Field))
            if (const int32_t p = ColumnOf(inner, false); p >= 0)
                return ResultField(result, p);
    return nullptr;
}

// Collects the result fields that come from the named operand and returns the table they belong
// to. If neither operand has the name, the joins inside them are searched, the left one first, and
// the first that knows the name gives the answer.
TqxSqlServerTableProxy* TqxSqlJoinTableExp::GetFieldsFromTable(
    TqxSqlContext* Context, std::u16string_view TableName, std::vector<TqxSqlFieldProxy*>& List) {
    Bind(Context);
    for (TqxSqlTableRef* item : {FTableRef1, FTableRef2}) {
        if (!qxSqlSameName(TableName, item->GetAliasStr()) &&
            !qxSqlSameName(TableName, item->GetTableNameStr()))
            continue;
        TqxSqlServerTableProxy* result = ReadableResultTable(Context);
        for (int32_t p = 0; p < Columns->Count(); ++p) {
            auto* field =
                dynamic_cast<TqxSqlServerFieldProxy*>(static_cast<TqxObject*>(Columns->Objects(p)));
            // Merged expressions fail the cast above and are passed over. A plain column counts if
            // its own table, or that of its linked partner, belongs to the operand. Columns left
            // out of the result table have no field and are not listed.
            if (field && (item->IsResultTable(field->OwnerTable()) ||
                          (field->FSlaveField && item->IsResultTable(field->FSlaveField->OwnerTable()))))
                if (TqxSqlServerFieldProxy* column = ResultField(result, p))
                    List.push_back(column);
        }
        return result;
    }
    for (TqxSqlTableRef* item : {FTableRef1, FTableRef2})
        if (TqxSqlJoinTableExp* inner = item->DerivedJoin())
            if (TqxSqlServerTableProxy* found = inner->GetFieldsFromTable(Context, TableName, List))
                return found;
    return nullptr;
}

// ---- The result table -----------------------------------------------------------------------------

TqxSqlServerFieldProxy* TqxSqlJoinTableExp::ResultField(TqxSqlTableProxy* aResult,
                                                        int32_t aColumn) const {
    // An empty map means that the result table has one field for each column, at the same index.
    // Otherwise the map gives the place: with columns 0 and 2 of four written it is 0, -1, 1, -1,
    // so column 2 is field 1 and column 1 has none.
    if (fResultFields.empty())
        return joinServer(aResult)->FieldNC(aColumn);
    const int32_t field = fResultFields.at(size_t(aColumn));
    return field < 0 ? nullptr : joinServer(aResult)->FieldNC(field);
}

std::vector<bool> TqxSqlJoinTableExp::WrittenColumns(
    const std::vector<std::u16string>& aFieldNames) const {
    // Tells which columns the statement can ask for, so that BuildResult leaves the others out of
    // the temporary table. The method is cautious: wherever names do not settle the question, it
    // returns with all columns kept.
    const int32_t count = Columns->Count();
    std::vector<bool> all(size_t(count), true);
    TqxSqlSELECT* select = OwningSelect();
    if (!select || !select->FSelectionList || FNatural || FUsingList ||
        dynamic_cast<TqxSqlInSub*>(GetParent()) || dynamic_cast<TqxSqlCPMatch*>(GetParent()))
        return all;
    // The name of an operand's column is the name a reference gives it: a
    // joined operand's result fields carry names made unique instead.
    for (const TqxSqlTableRef* item : {FTableRef1, FTableRef2})
        if (!item || item->DerivedJoin())
            return all;
    for (const TqxSqlTableProxy* table : {TL2, TR2})
        if (!table || joinServer(const_cast<TqxSqlTableProxy*>(table))->IsJoinResult)
            return all;
    // Up to the SELECT: joins that merge no column by name, parentheses,
    // FROM items that rename no column.
    for (const TqxSqlNode* n = GetParent(); n != select; n = n->GetParent()) {
        // Leaving the tree without meeting the SELECT, or meeting a node of a kind not known here,
        // means the names cannot be followed, and all columns stay.
        if (!n)
            return all;
        if (const auto* join = dynamic_cast<const TqxSqlJoinTableExp*>(n)) {
            if (join->FNatural || join->FUsingList)
                return all;
        } else if (const auto* item = dynamic_cast<const TqxSqlTableRef*>(n)) {
            // A column list on a FROM item gives new names to the columns, so the names used
            // further out would not be found among this join's.
            if (item->FColumnList && item->FColumnList->GetCount() > 0)
                return all;
        } else if (const auto* expression = dynamic_cast<const TqxSqlTableExp*>(n)) {
            if (expression->GetSetTermCount() > 0)
                return all;
        } else if (!dynamic_cast<const TqxSqlTableRefList*>(n)) {
            return all;
        }
    }
    // The statement is the highest node above the SELECT whose traversal
    // reaches it: a stored view's query hangs under its definition, which
    // traverses itself alone, so names gathered from there would name no
    // column of the view's join at all.
    std::vector<TqxSqlNode*> path;
    // The path runs from the SELECT up to the root and is read backwards below, so the highest
    // node is tried first.
    for (const TqxSqlNode* n = select; n; n = n->GetParent())
        path.push_back(const_cast<TqxSqlNode*>(n));
    // A column of this join's own ON, outside a sub-query there, that an
    // operand has is that operand's column, never one of the result.
    TqxSqlServerTableProxy* operands[2] = {joinServer(TL2), joinServer(TR2)};
    // Example: in SELECT a.x FROM a LEFT JOIN b ON a.id = b.id, both id references are read from
    // the operands while the join runs, so id need not be in the result. With a (id, x) and b (id,
    // y), only x is left as a name and one column of four is written.
    const auto operandsColumn = [&](const TqxSqlFieldRef* aReference,
                                    const std::u16string& aName) {
        if (!FCondExp || (!operands[0]->FieldByName(aName) && !operands[1]->FieldByName(aName)))
            return false;
        for (const TqxSqlNode* n = aReference->GetParent(); n; n = n->GetParent()) {
            if (n == FCondExp)
                return true;
            // Reached from inside a nested statement of the ON condition: the name counts as used,
            // since it may stand for something else there.
            if (dynamic_cast<const TqxSqlColumnListOwner*>(n))
                return false;
        }
        return false;
    };
    // Every name the statement gives a column, at any depth.
    std::vector<std::u16string> names;
    bool wildcard = false;
    bool reached = false;
    // Names gathered under a node that does not lead to the SELECT are thrown away before the next
    // lower node is tried. The loop ends with the first traversal that meets the SELECT.
    for (auto top = path.rbegin(); top != path.rend() && !reached; ++top) {
        names.clear();
        wildcard = false;
        (*top)->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                if (aNode == select)
                    reached = true;
                std::u16string name;
                if (const auto* reference = dynamic_cast<const TqxSqlFieldRef*>(aNode)) {
                    name = reference->GetFieldNameStr();
                    if (!name.empty() && operandsColumn(reference, name))
                        return;
                } else if (const auto* column = dynamic_cast<const TqxSqlBaseColumn*>(aNode))
                    name = column->GetFieldNameStr();
                else if (const auto* listed = dynamic_cast<const TqxSqlInsertItem*>(aNode))
                    name = listed->GetColumnNameStr();
                else
                    return;
                // A reference without a field name, such as a star, can stand for any column, so
                // it keeps all of them.
                if (name.empty())
                    wildcard = true;
                else
                    names.push_back(std::move(name));
            },
            nullptr, true);
    }
    if (wildcard)
        return all;
    const auto named = [&](std::u16string_view aName) {
        return std::any_of(names.begin(), names.end(), [&](const std::u16string& aGiven) {
            return qxSqlSameName(aGiven, aName);
        });
    };
    std::vector<bool> written(size_t(count), false);
    for (int32_t i = 0; i < count; ++i) {
        auto* field =
            dynamic_cast<TqxSqlServerFieldProxy*>(static_cast<TqxObject*>(Columns->Objects(i)));
        // A column may be asked for by its name in the join, such as orders.id, by the operand
        // field's own name id, or by its name in the result table. A match with one of the three
        // keeps it, and so one name can keep columns of both sides.
        written[size_t(i)] = !field || named(Columns->Strings(i)) || named(field->Name()) ||
                             named(aFieldNames[size_t(i)]);
    }
    // Rows are counted all the same (COUNT(*)): a table has a column.
    if (count > 0 && std::find(written.begin(), written.end(), true) == written.end())
        written[0] = true;
    return written;
}

TqxSqlServerTableProxy* TqxSqlJoinTableExp::GetResultTable(TqxSqlContext* Context) {
    // When the SELECT will have the rows written into its own target, only the empty structure is
    // made here. In all other cases the rows are built as well.
    EnsureResultTable(Context, !RowsGoToSelect());
    return joinServer(FResultTable);
}

TqxSqlServerTableProxy* TqxSqlJoinTableExp::ReadableResultTable(TqxSqlContext* Context) {
    // If the FROM is known to read no row, the result table is made for its fields alone and the
    // join is not run.
    if (!qxSqlFromReadsNoRow(this))
        return GetResultTable(Context);
    EnsureResultTable(Context, false);
    return joinServer(FResultTable);
}

// Brings FResultTable to the state asked for: present, and filled if NeedData is set. A table that
// already meets this is left alone, so repeated calls cost no second build.
void TqxSqlJoinTableExp::EnsureResultTable(TqxSqlContext* Context, bool NeedData) {
    joinInUse(*this, [&] {
        Bind(Context);
        // A build asked for while this join's rows are being built would run
        // its row builder inside its own run.
        if (FBuilding && !NeedData && !FResultTable && fFilling)
            return;
        // Reached while the rows are being built, when the table is missing or rows are wanted
        // that are not there yet. Going on would start the build a second time inside itself.
        if (FBuilding && (!FResultTable || (NeedData && !HaveData)))
            throw EqxInternalSQLException(
                u"A joined table was used while its rows were being built");
        TqxSqlServerTableProxy* reuse = nullptr;
        // A table made earlier without rows, or with outdated ones, is handed to the build to be
        // emptied and filled again. It stays the same object, so fields that were already taken
        // from it remain its fields.
        if (NeedData && !HaveData) {
            reuse = joinServer(FResultTable);
            FResultTable = nullptr;
        }
        if (!FResultTable) {
            int64_t read = 0;
            try {
                FResultTable = BuildResult(Context, NeedData, reuse, read);
            } catch (...) {
                // FResultTable was set to null above, so after a failed build nothing else here
                // refers to the old table. It is freed in this place if this join owns it.
                // BuildResult leaves a reused table alone for that reason.
                if (reuse && reuse->FOwner == this) {
                    reuse->FOwner = nullptr;
                    delete reuse;
                }
                throw;
            }
            // Reached only when a build took place, so a call that merely wants the structure does
            // not reset the flag of a table that already has its rows.
            HaveData = NeedData;
        }
    });
}

void TqxSqlJoinTableExp::CheckSelectionAmbiguity(TqxSqlContext* Context) {
    (void)Context;
    TqxSqlSELECT* select = dynamic_cast<TqxSqlSELECT*>(OwningSelect());
    // Merged columns are meant to be named without a table, so only ON and cross joins are
    // checked. SELECT id FROM a JOIN b ON a.id = b.id throws here, because both operands have an
    // id and the reference names neither.
    if (FNatural || FUsingList || !select || !select->FSelectionList)
        return;
    TqxSqlServerTableProxy* left = joinServer(TL2);
    TqxSqlServerTableProxy* right = joinServer(TR2);
    for (int32_t i = 0; i < select->FSelectionList->GetCount(); ++i) {
        TqxSqlSelection* item = select->FSelectionList->GetItem(i);
        for (TqxSqlFieldRef* ref : joinColumnRefs(item)) {
            // A column of a sub-query's select item names its own tables
            // first; one it takes from here is checked where it binds.
            if (ref->GetOwnerSelect() != static_cast<TqxSqlColumnListOwner*>(select))
                continue;
            const std::u16string name = ref->GetFieldNameStr();
            if (ref->GetTableNameStr().empty() && left->FieldByNameEx(name) &&
                right->FieldByNameEx(name))
                throw EqxInternalSQLException(qxFormat(
                    "Ambiguous column reference in selection list: Field \"%s\" in (%s) - "
                    "TableRef1: %s - TableRef2: %s - at %s",
                    name, qxTrim(item->ToString()), left->FName, right->FName, ref->LocationStr()));
        }
    }
}

// Makes the result table or empties the one given, sets up the row builder on first use and, if
// NeedData is set, writes the rows in a transaction. The caller gets the table back and stores it;
// this method does not touch FResultTable.
TqxSqlServerTableProxy* TqxSqlJoinTableExp::BuildResult(TqxSqlContext* Context, bool NeedData,
                                                        TqxSqlServerTableProxy* Reuse,
                                                        int64_t& RecordsRead) {
    if (FBuilding)
        throw EqxInternalSQLException(u"A joined table was used while its rows were being built");
    FBuilding = true;
    // Each build gets a new number, as WriteRowsInto also does for its runs, so one run can be
    // told from another.
    fBuildSerial = qxSqlNextJoinBuildSerial();
    // Both marks of a running build are taken back on each exit. A failed build would otherwise
    // block all later ones with the error above.
    struct TDone {
        TqxSqlJoinTableExp& join;
        ~TDone() {
            join.FBuilding = false;
            join.fFilling = nullptr;
        }
    } done{*this};
    return joinInUse(*this, [&]() -> TqxSqlServerTableProxy* {
        Bind(Context);
        TqxSqlRootNode* statement = GetOwner();
        auto* database = static_cast<TqxSqlServerDatabaseProxy*>(
            statement->FDatabase ? statement->FDatabase : statement->BindingDatabase());
        if (!database)
            throw EqxSqlException(u"Database is nil!!");
        TqxSqlServerTableProxy* result = Reuse;
        try {
            if (result) {
                // Only the rows go. The fields and the map in fResultFields still belong to this
                // table, so neither is worked out again.
                result->Empty();
            } else {
                // Each column's field name as it is with every column
                // written, whichever the table leaves out.
                std::vector<std::u16string> fieldNames;
                const auto taken = [&](const std::u16string& aName) {
                    return std::any_of(fieldNames.begin(), fieldNames.end(),
                                       [&](const std::u16string& aTaken) {
                                           return qxSqlCompareNamesIC(aTaken, aName) == 0;
                                       });
                };
                for (int32_t i = 0; i < Columns->Count(); ++i) {
                    const std::u16string safe = qxSqlSafeName(Columns->Strings(i));
                    // Turning names into field names can make two of them equal, and the
                    // comparison ignores case. The first keeps the name N, the next becomes N2 and
                    // a third N3.
                    std::u16string name = safe;
                    for (int32_t k = 2; taken(name); ++k)
                        name = safe + qxIntToStr(k);
                    fieldNames.push_back(std::move(name));
                }
                const std::vector<bool> written = WrittenColumns(fieldNames);
                // The map is filled only if some column is left out. ResultField takes an empty
                // one to mean that column and field numbers are the same, so the old content has
                // to go first.
                fResultFields.clear();
                if (std::find(written.begin(), written.end(), false) != written.end())
                    for (int32_t i = 0, next = 0; i < Columns->Count(); ++i)
                        fResultFields.push_back(written[size_t(i)] ? next++ : -1);
                TqxSqlFieldDefList defs;
                for (int32_t i = 0; i < Columns->Count(); ++i) {
                    if (!written[size_t(i)])
                        continue;
                    const std::u16string& name = fieldNames[size_t(i)];
                    auto* object = static_cast<TqxObject*>(Columns->Objects(i));
                    // A column taken over from an operand copies type, size, decimals and locale
                    // from its field, while a merged column is asked for the type of its
                    // expression. Neither carries a constraint or default over from the source.
                    if (auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(object))
                        defs.AddField(name, u"", field->RealType(), field->GetSize(),
                                      field->GetDecimals(), 1, 1, false, dtNull,
                                      TqxVariant::Null(), false, field->GetLocaleDesc(), nullptr);
                    else if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(object))
                        defs.AddField(name, u"", expression->GetType(Context),
                                      expression->GetSize(Context), expression->GetDecimals(Context),
                                      1, 1, false, dtNull, TqxVariant::Null(), false, nullptr,
                                      nullptr);
                    else
                        throw EqxInternalSQLException(u"Unexpected node type");
                }
                result = database->CreateTemporaryTableWithoutIndex(this, defs);
                result->IsJoinResult = true;
                for (int32_t i = 0; i < Columns->Count(); ++i) {
                    auto* object = static_cast<TqxObject*>(Columns->Objects(i));
                    auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(object);
                    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(object);
                    auto* left = expression ? dynamic_cast<TqxSqlServerFieldProxy*>(
                                                  expression->LeftFullSlaveField)
                                            : nullptr;
                    // For a merged expression the mark is read from its left field. That is
                    // enough, because the column builders set it on both fields of a pair
                    // together.
                    if (((field && field->fExactReference) || (left && left->fExactReference)) &&
                        written[size_t(i)])
                        ResultField(result, i)->fExactReference = true;
                }
            }
            // From here on FindField can answer with fields of this table, although FResultTable
            // is not set until the build has returned.
            fFilling = result;
            TqxSqlSELECT* select = OwningSelect();
            // The row builder is kept for later builds and is deleted by Unbind, since its two
            // sources read the tables of the current binding.
            if (!FRowBuilder) {
                FRowBuilder = new TqxSqlRowBuilder(
                    Context, select, this, database,
                    dynamic_cast<TqxSqlBlock*>(statement->GetParentBlock()),
                    UsingCondExp ? UsingCondExp : FCondExp, statement->FCopyBlobs,
                    select && select->IsSelection());
                // Left first, then right. The outer join mode and the two lists of side filters,
                // index 0 for left and 1 for right, go by this order.
                FRowBuilder->FSources->Add(new TqxSqlRowRange(joinServer(TL2)));
                FRowBuilder->FSources->Add(new TqxSqlRowRange(joinServer(TR2)));
            }
            CheckSelectionAmbiguity(Context);
            if (NeedData) {
                // Pairs each column that has a field in the result with that field. Columns left
                // out of the table give null and are not computed for the rows.
                std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>> columns;
                for (int32_t i = 0; i < Columns->Count(); ++i)
                    if (TqxSqlServerFieldProxy* target = ResultField(result, i))
                        columns.emplace_back(static_cast<TqxObject*>(Columns->Objects(i)), target);
                database->StartTransaction({}, false, true, false, false);
                try {
                    result->BeginBatchPostMode();
                    // The batch mode is ended inside the transaction on both paths, with true
                    // after a failure. Only then is the transaction aborted or committed, in the
                    // reverse order of opening.
                    try {
                        WriteRows(Context, result, columns, RecordsRead);
                    } catch (...) {
                        result->EndBatchPostMode(true);
                        throw;
                    }
                    result->EndBatchPostMode(false);
                } catch (...) {
                    database->AbortTransaction();
                    throw;
                }
                database->CommitOrRollBack();
                if (dynamic_cast<TqxSqlInSub*>(GetParent()) ||
                    dynamic_cast<TqxSqlCPMatch*>(GetParent())) {
                    // Under IN or MATCH the result is put in order on all its fields. The table
                    // object stays and only takes over the sorted copy's cursor, so fields already
                    // bound to it keep their table.
                    TqxSqlServerTableProxy* sorted = result->CopySortedOnAllFields(this);
                    result->TransplantCursorFrom(sorted);
                }
            }
        } catch (...) {
            // A table handed in for reuse stays the caller's to free.
            if (result && result != Reuse && result->FOwner == this) {
                result->FOwner = nullptr;
                delete result;
            }
            throw;
        }
        return result;
    });
}

void TqxSqlJoinTableExp::WriteRows(
    TqxSqlContext* Context, TqxSqlServerTableProxy* aTarget,
    const std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns,
    int64_t& RecordsRead) {
    TqxSqlRootNode* statement = GetOwner();
    // The builder is used again from one run to the next, and the targets may differ: the join's
    // own table in BuildResult, the SELECT's table in WriteRowsInto. The old pairs have to go
    // first.
    FRowBuilder->ClearColumnList();
    for (const auto& [object, target] : aColumns)
        if (auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(object))
            FRowBuilder->AddColumnField(field, target);
        else
            FRowBuilder->AddColumnExpression(static_cast<TqxSqlSimpleExpression*>(object), target);
    FRowBuilder->FTargetTable = aTarget;
    // Indexed by the value of FJoinType, so the order here has to follow the order of that
    // enumeration. The first two entries are the join types without null-extended rows.
    static const TqxSqlOuterJoinMode kModes[] = {jmNone, jmNone, jmLeft, jmRight, jmFull};
    // Derived operands are brought up to date before the first row is read, the left one first.
    if (RL)
        RL(FTableRef1, Context);
    if (RR)
        RR(FTableRef2, Context);
    // An ON that no pair of rows satisfies is decided here, not for each
    // pair.
    if (!UsingCondExp && qxSqlFalseBeforeReading(Context, FCondExp)) {
        // An inner or cross join ends here without rows. An outer join still owes the rows of the
        // sides it preserves, and these are written without comparing any pair.
        BuildNullExtendedRows(Context, aTarget, aColumns, RecordsRead);
        return;
    }
    // A row the WHERE above rejects is not written.
    const std::vector<std::unique_ptr<TqxSqlCondFactor>> filters =
        RowFilters(Context, FRowBuilder->SideRowFilters);
    for (const auto& filter : filters)
        FRowBuilder->RowFilters.push_back(filter.get());
    // The builder holds bare pointers to the filters, while the vector above owns them and ends
    // with this method. They are taken out on both the normal and the failing path, so that the
    // next run of the kept builder does not meet freed ones.
    const auto clear = [this] {
        FRowBuilder->RowFilters.clear();
        FRowBuilder->SideRowFilters[0].clear();
        FRowBuilder->SideRowFilters[1].clear();
    };
    try {
        FRowBuilder->Execute(Context, statement->FUseIndexes, nullptr, kModes[FJoinType], nullptr,
                             RecordsRead);
    } catch (...) {
        clear();
        throw;
    }
    clear();
}

// True for an outer join with ON that is the only FROM item of a plain SELECT, without WHERE,
// grouping, ordering, DISTINCT or a target table. The rows can then go straight into the SELECT's
// table without a copy in the join's own. The first test relies on the outer types coming last in
// the enumeration.
bool TqxSqlJoinTableExp::RowsGoToSelect() const {
    if (FJoinType < jtLeftOuter || FNatural || FUsingList || !FCondExp)
        return false;
    const TqxSqlSELECT* select = OwningSelect();
    if (!select || !select->FTableRefList || select->FTableRefList->GetCount() != 1 ||
        select->FCondExpWhere || select->FGroupColumnList || select->FCondExpHaving ||
        select->FOrderList || select->FDistinct || !select->FSelectionList ||
        !select->GetTargetTableStr().empty() || select->IsSubQuery() || select->IsSelection())
        return false;
    const TqxSqlTableRef* item = select->FTableRefList->GetItem(0);
    // The item must lead to this very join, so a join nested as an operand of another does not
    // qualify. A column list on the item rules it out as well.
    if (item->DerivedJoin() != this || (item->FColumnList && item->FColumnList->GetCount() > 0))
        return false;
    // An aggregate takes another road; a sub-query might read the join's
    // rows before the SELECT has them made.
    bool plain = true;
    select->FSelectionList->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (qxSqlNodeAs<TqxSqlAggregate>(aNode) || dynamic_cast<TqxSqlColumnListOwner*>(aNode))
                plain = false;
        },
        nullptr, true);
    return plain;
}

bool TqxSqlJoinTableExp::ColumnsWrittenInto(
    TqxSqlServerTableProxy* aTarget, const std::vector<TqxSqlFieldProxy*>& aReads,
    std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns) {
    aColumns.clear();
    // The structure of the result and the row builder must exist from an earlier
    // EnsureResultTable, and there must be exactly one read for each field of the target, because
    // the two are matched by position.
    if (FBuilding || !FResultTable || !FRowBuilder || !Columns ||
        aReads.size() != size_t(aTarget->FieldCount()))
        return false;
    TqxSqlServerTableProxy* own = joinServer(FResultTable);
    for (size_t i = 0; i < aReads.size(); ++i) {
        TqxSqlServerFieldProxy* target = aTarget->FieldNC(int32_t(i));
        auto* read = dynamic_cast<TqxSqlServerFieldProxy*>(aReads[i]);
        if (!read || read->OwnerTable() != own || target->IsBlob() || read->IsBlob()) {
            aColumns.clear();
            return false;
        }
        // Goes back from the result field to the number of the join's column. Columns that are not
        // in the table give null and cannot match, since read is not null here.
        int32_t column = -1;
        for (int32_t c = 0; c < Columns->Count() && column < 0; ++c)
            if (ResultField(own, c) == read)
                column = c;
        auto* source = column < 0 ? nullptr
                                  : dynamic_cast<TqxSqlServerFieldProxy*>(
                                        static_cast<TqxObject*>(Columns->Objects(column)));
        // A merged column is an expression without a single source field, so it ends the attempt.
        if (!source) {
            aColumns.clear();
            return false;
        }
        aColumns.emplace_back(source, target);
    }
    return true;
}

// Runs the join with another table as the target, using pairs made by ColumnsWrittenInto. That
// method's success is required, because it makes sure of the row builder and the result table this
// one uses without testing.
void TqxSqlJoinTableExp::WriteRowsInto(
    TqxSqlContext* Context, TqxSqlServerTableProxy* aTarget,
    const std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns,
    int64_t& RowsWritten) {
    if (FBuilding)
        throw EqxInternalSQLException(u"A joined table was used while its rows were being built");
    TqxSqlServerTableProxy* own = joinServer(FResultTable);
    FBuilding = true;
    fBuildSerial = qxSqlNextJoinBuildSerial();
    fFilling = own;
    struct TDone {
        TqxSqlJoinTableExp& join;
        ~TDone() {
            join.FBuilding = false;
            join.fFilling = nullptr;
            // The target's fields are not this join's to keep.
            join.FRowBuilder->ClearColumnList();
            join.FRowBuilder->FTargetTable = nullptr;
            // The sink holds a reference to the caller's counter, which may be gone after this
            // call. The builder lives on, so the sink must not stay in it.
            join.FRowBuilder->RowSink = nullptr;
        }
    } done{*this};
    // The rows are counted as they are written: the SELECT reports them as
    // the records it read, as it did reading them from the join's table.
    FRowBuilder->RowSink = [aTarget, &RowsWritten] {
        // Posted before it is counted, so a row whose Post throws is not in the count.
        aTarget->Post(false);
        ++RowsWritten;
    };
    // The records read from the operands are counted here and dropped; the caller gets the number
    // of rows written instead.
    int64_t read = 0;
    joinInUse(*this, [&] {
        Bind(Context);
        WriteRows(Context, aTarget, aColumns, read);
    });
}

// Writes what an outer join yields when no pair can match. With 3 rows on the left and 2 on the
// right, a left join gives 3 rows, a right join 2 and a full join 5, the left ones first.
void TqxSqlJoinTableExp::BuildNullExtendedRows(
    TqxSqlContext* Context, TqxSqlServerTableProxy* aResult,
    const std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns,
    int64_t& RecordsRead) {
    TqxSqlRootNode* statement = GetOwner();
    // The rows of one operand, each with the other's columns NULL.
    auto extend = [&](TqxSqlTableProxy* aRead, TqxSqlTableProxy* aNull) {
        // A builder of its own for one operand, without a condition and without an outer join
        // mode. The join's builder has both tables as sources and would go through the pairs.
        std::unique_ptr<TqxSqlRowBuilder> builder(
            new TqxSqlRowBuilder(Context, nullptr, this, FRowBuilder->FDatabase,
                                 dynamic_cast<TqxSqlBlock*>(statement->GetParentBlock()), nullptr,
                                 statement->FCopyBlobs, false));
        builder->FSources->Add(new TqxSqlRowRange(joinServer(aRead)));
        // The unchecked cast rests on the caller's test: this path is taken only without a
        // generated condition, and merged expressions are made only together with one.
        for (const auto& [object, target] : aColumns)
            builder->AddColumnField(static_cast<TqxSqlServerFieldProxy*>(object), target);
        builder->FTargetTable = aResult;
        // When the rows go to the SELECT's table, the sink of the join's builder posts and counts
        // them, so it has to be used here too.
        builder->RowSink = FRowBuilder->RowSink;
        // The other operand is no source of this builder, so its record stays at NULL while the
        // rows are read, and its columns are written as NULL.
        joinServer(aNull)->NullRecord();
        builder->Execute(Context, statement->FUseIndexes, nullptr, jmNone, nullptr, RecordsRead);
    };
    if (FJoinType == jtLeftOuter || FJoinType == jtFullOuter)
        extend(TL2, TR2);
    if (FJoinType == jtRightOuter || FJoinType == jtFullOuter)
        extend(TR2, TL2);
}

// Tells whether dropping a row of this join has the same effect as the WHERE rejecting it. Each
// join on the way up must keep the rows of the side this one is on. For (a JOIN b) LEFT JOIN c the
// answer is yes.
bool TqxSqlJoinTableExp::RowsReachWhere() const {
    const TqxSqlNode* child = this;
    for (const TqxSqlNode* n = GetParent(); n; child = n, n = n->GetParent()) {
        if (dynamic_cast<const TqxSqlSELECT*>(n))
            return n == OwningSelect();
        if (const auto* enclosing = dynamic_cast<const TqxSqlJoinTableExp*>(n)) {
            int side = -1;
            if (child == enclosing->FTableRef1)
                side = 0;
            else if (child == enclosing->FTableRef2)
                side = 1;
            // Below the side that can be null-extended, a dropped row would not vanish: the outer
            // join would find no match and write the other side's row with NULLs, which the WHERE
            // might then accept. A full join can do this on both sides.
            if (side < 0 || enclosing->FJoinType == jtFullOuter ||
                (enclosing->FJoinType == jtLeftOuter && side != 0) ||
                (enclosing->FJoinType == jtRightOuter && side != 1))
                return false;
        }
    }
    return false;
}

bool TqxSqlJoinTableExp::SameValueAsColumn(TqxSqlContext* Context, std::u16string_view aName,
                                           TqxSqlServerFieldProxy* aField) const {
    // The name is looked up as the join gives it. With ON and an id on both sides, id stands for
    // the left field, so asking for the right one reaches a different object and the answer is no.
    const int32_t at = Columns ? Columns->IndexOf(std::u16string(aName)) : -1;
    if (at < 0)
        return false;
    auto* object = static_cast<TqxObject*>(Columns->Objects(at));
    if (object == aField)
        return true;
    // A merged column of USING or NATURAL, COALESCE of the wider operand
    // column and the other: it is the wider one's value where that one is
    // never NULL while the other has a value, the left column of an inner
    // or left join (a left row without a match has none on the right),
    // and only where the merged column keeps that column's type and width.
    // The right column of a right join and both of a full join are not.
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(object);
    if (!expression || (FJoinType != jtInner && FJoinType != jtLeftOuter) ||
        expression->LeftFullSlaveField != aField || !expression->RightFullSlaveField ||
        qxSqlWiderFieldProxy(expression->LeftFullSlaveField, expression->RightFullSlaveField) !=
            aField)
        return false;
    return expression->GetType(Context) == aField->RealType() &&
           expression->GetSize(Context) == aField->GetSize() &&
           expression->GetDecimals(Context) == aField->GetDecimals();
}

bool TqxSqlJoinTableExp::MergedAbove(std::u16string_view aName) const {
    // An unqualified name in the WHERE means the merged column of the enclosing USING or NATURAL
    // join, whose value may come from the other side, so a filter on this join's own column would
    // test something else. The search ends at the next SELECT.
    for (const TqxSqlNode* n = GetParent(); n && !dynamic_cast<const TqxSqlSELECT*>(n);
         n = n->GetParent())
        if (const auto* enclosing = dynamic_cast<const TqxSqlJoinTableExp*>(n);
            enclosing && (enclosing->FNatural || (enclosing->FUsingList &&
                                                  enclosing->FUsingList->ReferencesFieldName(aName))))
            return true;
    return false;
}

// Takes factors of the WHERE that can be decided from this join's columns, so that rejected rows
// are not written in the first place. The returned vector owns the clones. aSides receives bare
// pointers to those that one side decides alone, and they are valid only as long as the vector
// lives.
std::vector<std::unique_ptr<TqxSqlCondFactor>> TqxSqlJoinTableExp::RowFilters(
    TqxSqlContext* Context, std::vector<TqxSqlCondFactor*> aSides[2]) {
    std::vector<std::unique_ptr<TqxSqlCondFactor>> filters;
    TqxSqlSELECT* select = OwningSelect();
    TqxSqlCondExp* where = select ? select->FCondExpWhere : nullptr;
    // Only with a single term does one false factor reject the row. WHERE a.x = 1 AND b.y = 2 is
    // one term and gives two candidates. WHERE a.x = 1 OR b.y = 2 has two terms and gives none,
    // since the other term may still accept the row.
    if (!where || where->GetCondTermCount() != 1 || !RowsReachWhere())
        return filters;
    TqxSqlServerTableProxy* tables[2] = {joinServer(TL2), joinServer(TR2)};
    // A factor of plain columns only: a sub-query or a call could read
    // what this join does not hold.
    const auto plain = [](TqxSqlNode* aFactor) {
        bool plainOnly = true;
        aFactor->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                if (dynamic_cast<TqxSqlColumnListOwner*>(aNode))
                    plainOnly = false;
                else if (auto* reference = dynamic_cast<TqxSqlFieldRef*>(aNode);
                         reference && reference->IsFunctionCall())
                    plainOnly = false;
            },
            nullptr, true);
        return plainOnly;
    };
    TqxSqlCondTerm* term = where->GetCondTerm(0);
    for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = term->GetCondFactor(f);
        if (!plain(factor))
            continue;
        // The clone hangs under this join, so its references are resolved in this join's scope.
        // The original in the WHERE keeps its own binding.
        std::unique_ptr<TqxSqlCondFactor> clone(
            static_cast<TqxSqlCondFactor*>(factor->Clone(this)));
        // Bound here, each column must be one of this join's operands' (a
        // name this join does not have binds further out, and stays the
        // WHERE's).
        bool own = true;
        bool readsAny = false;
        bool reads[2] = {false, false};
        try {
            clone->Validate(Context);
            clone->Traverse(
                [&](TqxSqlNode* aNode, TqxObject*) {
                    auto* reference = dynamic_cast<TqxSqlFieldRef*>(aNode);
                    if (!reference || !own)
                        return;
                    auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(
                        reference->GetField(Context, false));
                    TqxSqlServerTableProxy* table = field ? field->OwnerTable() : nullptr;
                    const bool unqualified = reference->GetTableNameStr().empty();
                    // Qualified columns only have to belong to one of the two operand tables. An
                    // unqualified one must also show the same value as the join's column of that
                    // name, with no enclosing join merging the name. Once own is false the later
                    // references are passed over.
                    own = table && (table == tables[0] || table == tables[1]) &&
                          !reference->IsOuterReference(Context) &&
                          (!unqualified ||
                           (SameValueAsColumn(Context, field->Name(), field) &&
                            !MergedAbove(reference->GetFieldNameStr())));
                    readsAny = true;
                    reads[table == tables[1] ? 1 : 0] = true;
                },
                nullptr, true);
            // Asked here and again by the WHERE, it must answer alike.
            own = own && clone->IsDeterministic(Context, true);
        } catch (const EqxBaseException&) {
            // A factor that cannot be bound here is no error of the statement. It is simply not
            // used as a filter and is left to the WHERE.
            own = false;
        }
        // A factor without any column, such as a comparison of two constants, is not taken over.
        if (own && readsAny) {
            // A factor of one side's columns alone decides each record of
            // that side once, before the other side is read for it, where
            // every row written from the record keeps its values: either
            // side of an inner join, the left of a left join, the right of
            // a right join.
            for (int side = 0; side < 2; ++side)
                if (reads[side] && !reads[1 - side] &&
                    (FJoinType == jtInner || FJoinType == jtCross ||
                     (FJoinType == jtLeftOuter && side == 0) ||
                     (FJoinType == jtRightOuter && side == 1)))
                    aSides[side].push_back(clone.get());
            // Moving the owner does not move the factor itself, so the pointers stored in aSides
            // above stay good.
            filters.push_back(std::move(clone));
        }
    }
    return filters;
}

// Runs the join as a statement of its own. The table is built afresh and not kept in FResultTable,
// the cursor goes to the caller, and the result is reported as not live because it is a temporary
// copy.
int32_t TqxSqlJoinTableExp::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                    TqxAbstractCursor*& aCursor, int32_t& RecordsRead) {
    if (!GetOwner())
        throw EqxInternalSQLException(u"Assertion failure");
    aLiveResult = false;
    int64_t read = 0;
    TqxSqlServerTableProxy* result = joinInUse(*this, [&] {
        Bind(Context);
        return BuildResult(Context, true, nullptr, read);
    });
    // The count is kept in 64 bits and held at the largest 32-bit value instead of wrapping to a
    // negative number.
    RecordsRead = int32_t(std::min<int64_t>(read, INT32_MAX));
    aCursor = result->GetCursor();
    // Set before the table object is deleted, because the cursor taken from it goes on being used
    // by the caller.
    result->FLeaveOpen = true;
    if (result->FOwner == this) {
        result->FOwner = nullptr;
        delete result;
    }
    return 0;
}

TqxSqlTableRefresher TqxSqlJoinTableExp::GetRefresher() {
    // Without an outer column, and outside routines and loops, rows built once serve the whole
    // statement, so null tells the caller that nothing has to be refreshed.
    if (!FIsDependent && !IsInRoutineOrLoop())
        return nullptr;
    return [](TqxObject* aSelf, TqxSqlContext* aContext) {
        static_cast<TqxSqlJoinTableExp*>(aSelf)->Refresh(aContext);
    };
}

void TqxSqlJoinTableExp::Refresh(TqxSqlContext* Context) {
    // Marks the rows as outdated without dropping the table. EnsureResultTable then passes the
    // table on for reuse, and it is emptied and filled again as the same object.
    HaveData = false;
    // Rows left to the SELECT are made when it runs.
    if (RowsGoToSelect()) {
        EnsureResultTable(Context, false);
        return;
    }
    EnsureResultTable(Context, true);
    HaveData = true;
}

// ---- Questions and undoing ----------------------------------------------------------------------

bool TqxSqlJoinTableExp::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    // Binding comes first because the condition of USING and NATURAL does not exist before it.
    return joinInUse(*this, [&] {
        Bind(Context);
        // An operand that is a derived table (or a join holding one) may
        // name a column of the enclosing query too.
        return (UsingCondExp && UsingCondExp->DependsOn(Context, Table)) ||
               (FCondExp && FCondExp->DependsOn(Context, Table)) ||
               (FTableRef1->FTableExp && FTableRef1->FTableExp->DependsOn(Context, Table)) ||
               (FTableRef2->FTableExp && FTableRef2->FTableExp->DependsOn(Context, Table));
    });
}

bool TqxSqlJoinTableExp::Simplify() {
    // Stops at the first part that reports a change, the ON condition before the operands, so one
    // call need not have simplified everything.
    if (FCondExp && FCondExp->Simplify())
        return true;
    return FTableRef1->Simplify() || FTableRef2->Simplify();
}

void TqxSqlJoinTableExp::Unbind() {
    // Nothing is bound at this join, but its operands may have been bound by themselves, so the
    // call is passed on. They are tested for null on this path.
    if (!Bound && !FResultTable && !TL2 && !TR2) {
        if (FTableRef1)
            FTableRef1->Unbind();
        if (FTableRef2)
            FTableRef2->Unbind();
        return;
    }
    joinInUse(*this, [&] {
        // The columns and the generated condition refer to fields of the operand tables, and the
        // row builder reads those tables. Both go before the tables are let go below.
        ClearColumns();
        if (FCondExp)
            FCondExp->Unbind();
        delete FRowBuilder;
        FRowBuilder = nullptr;
        // A table owned by this join is handed over to its FROM item before the item is unbound,
        // so it does not stay with a join that no longer points to it.
        for (auto [table, item] : {std::pair{&TL2, FTableRef1}, std::pair{&TR2, FTableRef2}}) {
            if (*table && joinServer(*table)->FOwner == this)
                joinServer(*table)->FOwner = item;
            *table = nullptr;
            item->Unbind();
        }
        RL = RR = nullptr;
        // The table is freed only if this join still owns it; otherwise just the pointer is
        // dropped.
        if (FResultTable && joinServer(FResultTable)->FOwner == this) {
            joinServer(FResultTable)->FOwner = nullptr;
            delete joinServer(FResultTable);
        }
        FResultTable = nullptr;
        HaveData = false;
        Bound = false;
        fIndependentRows = -1;
    });
}

bool TqxSqlJoinTableExp::HasMetaTableBase() {
    // The first call searches the whole statement, nested queries included and not just this
    // join's operands. Later calls repeat the stored answer.
    if (fHaveCheckedMetaTables)
        return fHasMetatable;
    bool found = false;
    if (TqxSqlRootNode* statement = GetOwner())
        statement->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                auto* item = dynamic_cast<TqxSqlTableRef*>(aNode);
                if (item && item->GetTableInternal() && item->GetTableInternal()->FIsMetaTable)
                    found = true;
            },
            nullptr, true);
    fHasMetatable = found;
    fHaveCheckedMetaTables = true;
    return found;
}

bool TqxSqlTableExp::IsAmbiguousColumn(std::u16string_view ColumnName) const {
    // With set terms the columns are those of the set operation, so a clash inside one join does
    // not make a name ambiguous.
    return GetSetTermCount() == 0 && FJoinTableExp && FJoinTableExp->IsAmbiguousColumn(ColumnName);
}

bool TqxSqlJoinTableExp::IsAmbiguousColumn(std::u16string_view ColumnName) {
    // Merged names are not ambiguous, and before both operands are open the answer is no, because
    // their fields are not known yet.
    return !FNatural && !(FUsingList && FUsingList->ReferencesFieldName(ColumnName)) && TL2 &&
           TR2 && joinServer(TL2)->FieldByNameEx(ColumnName) &&
           joinServer(TR2)->FieldByNameEx(ColumnName);
}

bool TqxSqlJoinTableExp::RefersTo(std::u16string_view aTableName) {
    // The USING list is not asked here, since it names columns and no tables. RefersTo2, which
    // looks for a column, does ask it.
    return FTableRef1->RefersTo(aTableName) || FTableRef2->RefersTo(aTableName) ||
           (FCondExp && FCondExp->RefersTo(aTableName));
}

bool TqxSqlJoinTableExp::RefersTo2(std::u16string_view aTableName,
                                   std::u16string_view aColumnName) {
    return FTableRef1->RefersTo2(aTableName, aColumnName) ||
           FTableRef2->RefersTo2(aTableName, aColumnName) ||
           (FCondExp && FCondExp->RefersTo2(aTableName, aColumnName)) ||
           (FUsingList && FUsingList->NamesColumn(aTableName, aColumnName));
}

bool TqxSqlJoinTableExp::RefersToContextVars(TqxSqlContext* Context) {
    return FTableRef1->RefersToContextVars() || FTableRef2->RefersToContextVars() ||
           (FCondExp && FCondExp->RefersToContextVars(Context));
}

bool TqxSqlJoinTableExp::RefersToTemp() {
    return FTableRef1->RefersToTemp() || FTableRef2->RefersToTemp();
}

bool TqxSqlJoinTableExp::IsResultTable(TqxSqlTableProxy* T) {
    // True for a table of either operand. GetFieldsFromTable uses the same question on a single
    // item to tell which side a column comes from.
    return FTableRef1->IsResultTable(T) || FTableRef2->IsResultTable(T);
}

// ---- Flattening ---------------------------------------------------------------------------------

bool TqxSqlTableRefList::FlattenJoins() {
    // The SELECT is needed only to receive an ON condition, so without one cross joins can still
    // be flattened and inner joins are left as they are.
    auto* select = dynamic_cast<TqxSqlSELECT*>(GetParent());
    for (int32_t i = 0; i < GetCount(); ++i) {
        TqxSqlTableRef* item = GetItem(i);
        TqxSqlJoinTableExp* join = item->FTableExp ? item->FTableExp->FJoinTableExp : nullptr;
        // Only a bare join may be opened up. A name, a column list or a set operation on the item
        // gives its columns a meaning that would be lost with the item.
        if (!join || !item->GetAliasStr().empty() || !item->GetTableNameStr().empty() ||
            item->FTableExp->GetSetTermCount() > 0 || item->FColumnList)
            continue;
        // The two items take the join's place, so that a star lists the
        // columns in FROM order.
        if (join->FJoinType == jtCross) {
            // Both inserts go to the same index, so the right item is put in first and the left
            // one then lands before it. For FROM x, (a CROSS JOIN b), y with i = 1 the list
            // becomes x, a, b, the join, y, and the entry at i + 2 = 3 is the old join. Clones are
            // needed because the item is deleted next.
            Insert(i, join->FTableRef2->Clone(this));
            Insert(i, join->FTableRef1->Clone(this));
            FList.erase(FList.begin() + i + 2);
            delete item;
            return true;
        }
        // The ON of an outer join cannot move to the WHERE, where it would reject the
        // null-extended rows. USING and NATURAL merge columns, which separate FROM items would not
        // do.
        if (join->FJoinType != jtInner || join->FNatural || join->FUsingList || !select)
            continue;
        TqxSqlCondExp* on = join->FCondExp;
        // An ON with several terms joined by OR cannot be added to the WHERE factor by factor, so
        // it stays a join.
        if (!on || on->GetCondTermCount() != 1)
            continue;
        // An unqualified column of the ON names one of the join's two
        // operands; in the WHERE it could name another FROM item as well.
        const std::vector<TqxSqlFieldRef*> refs = joinColumnRefs(on);
        if (std::ranges::any_of(
                refs, [](TqxSqlFieldRef* r) { return r->GetTableNameStr().empty(); }))
            continue;
        Insert(i, join->FTableRef2->Clone(this));
        Insert(i, join->FTableRef1->Clone(this));
        if (!select->FCondExpWhere) {
            // The new WHERE gets one empty term, which the loop below fills with the ON's factors.
            auto* where = new TqxSqlCondExp(select);
            where->AddCondTerm(new TqxSqlCondTerm(where));
            select->SetCondExpWhere(where);
        }
        // The ON belongs to the item that is deleted below, so its factors are cloned before that.
        TqxSqlCondTerm* source = on->GetCondTerm(0);
        // The ON has to hold in each alternative of the WHERE. ON a.id = b.id with WHERE a.x = 1
        // OR b.y = 2 becomes a.x = 1 AND a.id = b.id OR b.y = 2 AND a.id = b.id. Adding it to one
        // term only would let unmatched pairs through the other.
        for (TqxSqlCondTerm* term : select->FCondExpWhere->CondTermList)
            for (int32_t f = 0; f < source->GetCondFactorCount(); ++f)
                term->AddCondFactor(static_cast<TqxSqlCondFactor*>(source->GetCondFactor(f)->Clone(term)));
        FList.erase(FList.begin() + i + 2);
        delete item;
        // One join is flattened in a call, since the list has changed under the loop. The two new
        // items may be joins themselves, and another call can flatten those.
        return true;
    }
    // Only when no join can be flattened are the items asked to simplify themselves, again up to
    // the first change.
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->Simplify())
            return true;
    return false;
}

/*
 * Turns a query that the recogniser has already accepted into its node tree. Two streams are
 * consumed side by side: ReadCode gives the choices the recogniser recorded and StepToken moves
 * over the matching tokens. Both must be read in exactly the order of the grammar rule, since a
 * code skipped or read too early shifts the meaning of those after it. BuildStatementTableExp and
 * BuildQuery lead into BuildTableExp and BuildSelect, which use the file-local builders and are
 * entered again for nested queries. The only state kept between calls is the registered procedure
 * call builder.
 */
#include "engine/sql/query/qxsqlQueryBuild.h"

#include <cstdint>
#include <string>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// Shared by the whole process and looked at when a TABLE (call) primary is built, so it has to be
// installed before such a query is compiled.
TqxSqlProcedureCallBuilder gProcedureCallBuilder = nullptr;

// Reached when a code is none of the alternatives its rule knows, so codes and tokens no longer
// match. As it never returns, callers can end a switch or a function with it and need no fallback
// value.
[[noreturn]] void raiseQueryCodes() {
    throw ErtlException(u"Internal error: building codes out of step");
}

// [ALL / DISTINCT] after a set operator: whether ALL was written.
bool readAll(TqxSQLParser& aParser) {
    // Up to two codes: whether a word was written, then which one, 0 for ALL. Nothing written and
    // DISTINCT both give false.
    if (aParser.ReadCode() != 1)
        return false;
    const bool all = aParser.ReadCode() == 0;
    aParser.StepToken();
    return all;
}

// TableAlias: [AS] Name.
const TTokenRecord* readAlias(TqxSQLParser& aParser) {
    // This code tells only whether AS was written; the name follows in both cases. Where the alias
    // is optional, the caller has already read the code that says there is one.
    if (aParser.ReadCode() == 1)
        aParser.StepToken();
    return TqxSqlExprBuilder::BuildName(aParser);
}

// CollationClause: [((COLLATE string) / (LOCALE integer)) CompareFlags];
// the flags node under aOwner, nullptr when the clause is absent.
TqxSqlCompareFlags* readCollation(TqxSQLParser& aParser, TqxSqlNode* aOwner, int32_t& aLocale,
                                  const TTokenRecord*& aCollation) {
    // Without the clause aLocale and aCollation stay as they came, so the caller's defaults stand.
    if (aParser.ReadCode() != 1)
        return nullptr;
    const bool collate = aParser.ReadCode() == 0;
    // The first step passes COLLATE or LOCALE, the second the string or integer, which is then the
    // current token. LOCALE 1045 sets aLocale to 1045 and leaves aCollation alone.
    aParser.StepToken();
    aParser.StepToken();
    if (collate)
        aCollation = aParser.CurrentTokenPtr();
    else
        aLocale = int32_t(aParser.CurrentTokenAsNumber(INT32_MAX));
    return new TqxSqlCompareFlags(aOwner, aParser.BuildCompareFlags());
}

// The node under aParent; a node made without a parent is freed when the
// building fails.
template <class T, class Fill>
T* buildNode(TqxSqlNode* aParent, Fill aFill) {
    // With a null parent this function is the node's only holder until it returns, hence the
    // catch; the exception still goes on to the caller.
    auto* node = new T(aParent);
    if (aParent)
        aFill(node);
    else
        try {
            aFill(node);
        } catch (...) {
            delete node;
            throw;
        }
    return node;
}

// Declared ahead because the rules are recursive: a join needs a table primary, and a primary in
// parentheses can hold a query expression with joins of its own.
TqxSqlTableRef* buildTablePrimary(TqxSQLParser& aParser, TqxSqlNode* aParent);

// TableName: (Name ['.' Name] [TableAlias]) / (TABLE '(' Name ['.' Name]
// '(' [SimpleExpression {',' SimpleExpression}] ')' ')' TableAlias).
void fillTableName(TqxSQLParser& aParser, TqxSqlTableRef* aRef) {
    const int32_t k = aParser.ReadCode();
    if (k == 0) {
        // For d.t AS x the name t goes to FTablename, d to FDatabaseName and x to FAlias; without
        // a qualifier FDatabaseName is set to null.
        aRef->FTablename = TqxSqlQueryBuild::BuildQualifiedName(aParser, aRef->FDatabaseName);
        if (aParser.ReadCode() == 1)
            aRef->FAlias = readAlias(aParser);
        return;
    }
    if (k != 1)
        raiseQueryCodes();
    aParser.StepToken();
    aParser.StepToken();
    aRef->FFuncName = TqxSqlQueryBuild::BuildQualifiedName(aParser, aRef->FDatabaseName);
    aParser.StepToken();
    // No code for an empty list is read here, so p() goes through ReadList just as p(1) does. The
    // parameters are added in the order written.
    aParser.ReadList(
        [&] { aRef->AddParm(TqxSqlExprBuilder::BuildSimpleExpression(aParser, aRef)); });
    aParser.StepToken();
    aParser.StepToken();
    // The alias is compulsory in this form, so no presence code is read; asking for one would take
    // the code that readAlias needs.
    aRef->FAlias = readAlias(aParser);
}

// JoinClause: fills aJoin.
void buildJoinClause(TqxSQLParser& aParser, TqxSqlJoinTableExp* aJoin) {
    // (CROSS JOIN TablePrimary) / ([NATURAL] [INNER / (LEFT [OUTER])
    // / (RIGHT [OUTER]) / (FULL [OUTER])] JOIN TablePrimary
    // [(ON CondExp) / (USING '(' UsingList ')')])
    if (aParser.ReadCode() == 0) {
        // CROSS JOIN has no condition, so this branch returns without asking for ON or USING,
        // whose codes belong to the other form.
        aParser.StepToken();
        aParser.StepToken();
        aJoin->FJoinType = jtCross;
        aJoin->SetTableRef2(buildTablePrimary(aParser, aJoin));
        return;
    }
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        aJoin->FNatural = true;
    }
    // Holds for a bare JOIN and for NATURAL JOIN; INNER keeps it too, because its code is 0.
    aJoin->FJoinType = jtInner;
    if (aParser.ReadCode() == 1) {
        // 0 is INNER, 1 LEFT, 2 RIGHT and 3 FULL. The range is checked because the number is
        // turned into an enum value below.
        const int32_t k = aParser.ReadCode();
        if (k < 0 || k > 3)
            raiseQueryCodes();
        aParser.StepToken();
        if (k > 0) {
            // OUTER can follow LEFT, RIGHT or FULL, so its code must not be asked for after INNER.
            // The word does not change the join type.
            if (aParser.ReadCode() == 1)
                aParser.StepToken();
            // Relies on the enum listing left, right and full outer straight after jtInner: RIGHT
            // has k 2 and becomes jtInner + 2, which is jtRightOuter.
            aJoin->FJoinType = TqxSqlJoinType(jtInner + k);
        }
    }
    aParser.StepToken();
    aJoin->SetTableRef2(buildTablePrimary(aParser, aJoin));
    if (aParser.ReadCode() != 1)
        return;
    if (aParser.ReadCode() == 0) {
        aParser.StepToken();
        aJoin->SetCondExp(TqxSqlExprBuilder::BuildCondExp(aParser, aJoin));
        return;
    }
    aParser.StepToken();
    aParser.StepToken();
    // The list is attached to the join before it is read, and each item to the list before its
    // name, so a failure part way leaves the finished pieces in the tree.
    auto* list = new TqxSqlUsingList(aJoin);
    aJoin->SetUsingList(list);
    aParser.ReadList([&] {
        auto* item = new TqxSqlUsingItem(list);
        list->Add(item);
        item->FColumnName = TqxSqlExprBuilder::BuildName(aParser);
    });
    aParser.StepToken();
}

// TablePrimary JoinClause {JoinClause}: the chain in aExp, nested to the
// left: each further join takes the chain so far, inside a query
// expression of an unnamed FROM item, as its left item.
void buildJoinChain(TqxSQLParser& aParser, TqxSqlTableExp* aExp) {
    // For t1 JOIN t2 JOIN t3 the first join takes t1 and t2. The loop then makes a second one
    // whose left item is an unnamed reference, holding an expression that holds the first join,
    // and whose right item is t3. A fourth table wraps the second join in the same way, so aExp
    // ends up with the join written last.
    auto* join = new TqxSqlJoinTableExp(aExp);
    aExp->SetJoinTableExp(join);
    join->SetTableRef1(buildTablePrimary(aParser, join));
    buildJoinClause(aParser, join);
    while (aParser.ReadCode() == 1) {
        auto* next = new TqxSqlJoinTableExp(aExp);
        // Cleared by hand so that the setter meets an empty field: the old join is still needed
        // and moves into the new left item below.
        aExp->FJoinTableExp = nullptr;
        aExp->SetJoinTableExp(next);
        auto* left = new TqxSqlTableRef(next);
        next->SetTableRef1(left);
        auto* inner = new TqxSqlTableExp(left);
        left->SetTableExp(inner);
        // The join was made under aExp; the move hangs it under inner, and the nodes beneath it
        // get their new owner with it.
        join->MoveTo(inner);
        inner->SetJoinTableExp(join);
        buildJoinClause(aParser, next);
        join = next;
    }
}

// [TableAlias] after a join chain or a parenthesised query expression: the
// alias names the FROM item that holds the expression; anywhere else there
// is none to take it.
void buildEnclosingAlias(TqxSQLParser& aParser, TqxSqlTableExp* aExp) {
    const TTokenRecord* alias = readAlias(aParser);
    // The cast gives null for a missing parent as well as for one of another kind, so both end in
    // the refusal below.
    if (auto* ref = dynamic_cast<TqxSqlTableRef*>(aExp->GetParent())) {
        ref->FAlias = alias;
        return;
    }
    throw EqxInternalSQLException(u"Table alias " + TokenText(alias) + TokenLocationText(alias) +
                                  u" has no table reference to name");
}

// JoinTableExp: (TablePrimary JoinClause {JoinClause} [TableAlias])
// / ('(' TableExp ')' [TableAlias]); the alias names aRef.
TqxSqlTableExp* buildJoinTableExp(TqxSQLParser& aParser, TqxSqlTableRef* aRef) {
    auto* exp = new TqxSqlTableExp(aRef);
    aRef->SetTableExp(exp);
    if (aParser.ReadCode() == 0) {
        buildJoinChain(aParser, exp);
    } else {
        aParser.StepToken();
        // The parent passed is exp and not aRef, so an alias that the inner expression itself
        // carries finds no FROM item and is refused. One written after the closing parenthesis is
        // read below.
        exp->SetNestedTableExp(TqxSqlQueryBuild::BuildTableExp(aParser, exp));
        aParser.StepToken();
    }
    if (aParser.ReadCode() == 1)
        aRef->FAlias = readAlias(aParser);
    return exp;
}

// TablePrimary: TableName / ('(' TableExp ')' [TableAlias]).
TqxSqlTableRef* buildTablePrimary(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildNode<TqxSqlTableRef>(aParent, [&](TqxSqlTableRef* aRef) {
        if (aParser.ReadCode() == 0) {
            fillTableName(aParser, aRef);
            return;
        }
        aParser.StepToken();
        // Here the inner expression's parent is aRef itself, unlike in buildJoinTableExp, so an
        // alias it carries lands on aRef. One after the parenthesis is read later and replaces it.
        aRef->SetTableExp(TqxSqlQueryBuild::BuildTableExp(aParser, aRef));
        aParser.StepToken();
        if (aParser.ReadCode() == 1)
            aRef->FAlias = readAlias(aParser);
    });
}

// TableRef: (JoinTableExp / TableName) ['(' ColumnNameList ')'].
TqxSqlTableRef* buildTableRef(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* ref = new TqxSqlTableRef(aParent);
    // A sub-query such as (SELECT b FROM t3) y takes the first branch too, as the parenthesised
    // form of JoinTableExp.
    if (aParser.ReadCode() == 0)
        buildJoinTableExp(aParser, ref);
    else
        fillTableName(aParser, ref);
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        auto* list = new TqxSqlNodeList(ref);
        ref->SetColumnList(list);
        aParser.ReadList([&] {
            auto* item = new TqxSqlInsertItem(ref);
            list->Add(item);
            item->FColumnName = TqxSqlExprBuilder::BuildName(aParser);
        });
        aParser.StepToken();
    }
    return ref;
}

// Declared ahead for the parenthesised primary, which holds this same rule again.
TqxSqlNonJoinTableExp* buildNonJoinTableExp(TqxSQLParser& aParser, TqxSqlNode* aParent);

// NonJoinTablePrimary: Select / ('(' NonJoinTableExp ')')
// / (TABLE '(' ProcedureCall ')').
TqxSqlNonJoinTablePrimary* buildPrimary(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* primary = new TqxSqlNonJoinTablePrimary(aParent);
    switch (aParser.ReadCode()) {
    case 0:
        primary->SetSelectSt(TqxSqlQueryBuild::BuildSelect(aParser, primary));
        break;
    case 1:
        aParser.StepToken();
        primary->SetNonJoinTableExp(buildNonJoinTableExp(aParser, primary));
        aParser.StepToken();
        break;
    case 2:
        aParser.StepToken();
        aParser.StepToken();
        // The call is read over and then refused. RaiseNotImplemented must not return, because the
        // code after this block calls through the pointer.
        if (!gProcedureCallBuilder) {
            aParser.SkipRule(grProcedureCall);
            TqxSqlNode::RaiseNotImplemented(u"BuildProcedureCall");
        }
        primary->SetExecStatement(gProcedureCallBuilder(aParser, primary));
        aParser.StepToken();
        break;
    default:
        raiseQueryCodes();
    }
    return primary;
}

// NonJoinTableTerm: NonJoinTablePrimary {INTERSECT [ALL / DISTINCT]
// NonJoinTablePrimary}.
TqxSqlNonJoinTableTerm* buildTerm(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // INTERSECT binds tighter than UNION and EXCEPT because its operands are gathered here, inside
    // one term: a UNION b INTERSECT c becomes a first term a and a set term holding b and c.
    auto* term = new TqxSqlNonJoinTableTerm(aParent);
    term->SetNonJoinTablePrimary(buildPrimary(aParser, term));
    while (aParser.ReadCode() == 1) {
        aParser.StepToken();
        // Read into a local first, because ALL stands before the operand and C++ does not fix the
        // order in which call arguments are evaluated.
        const bool all = readAll(aParser);
        term->AddSetPrimary(buildPrimary(aParser, term), all);
    }
    return term;
}

// One term and nothing more; UNION and EXCEPT are left to the loop in BuildTableExp.
TqxSqlNonJoinTableExp* buildNonJoinTableExp(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* exp = new TqxSqlNonJoinTableExp(aParent);
    exp->SetNonJoinTableTerm(buildTerm(aParser, exp));
    return exp;
}

// The TOP count or start: ('?' / (':' Name)) / SimpleExpression
// / unsigned_integer_literal.
void buildTopValue(TqxSQLParser& aParser, TqxSqlSELECT* aSelect, bool aStart) {
    switch (aParser.ReadCode()) {
    case 0: {
        if (aParser.ReadCode() == 0) {
            aParser.StepToken();
        } else {
            aParser.StepToken();
            // The name is read only to get past it; the factor below is made without it.
            TqxSqlExprBuilder::BuildName(aParser);
        }
        auto* parm = new TqxSqlFacParm(aSelect);
        aStart ? aSelect->SetLimitStartFactor(parm) : aSelect->SetLimitIntFactor(parm);
        return;
    }
    case 1: {
        // A plain number can arrive here as well: TOP 10 sets fLimitIntExp and leaves
        // FFixedLimitInt alone.
        TqxSqlSimpleExpression* exp = TqxSqlExprBuilder::BuildSimpleExpression(aParser, aSelect);
        aStart ? aSelect->SetLimitStartExp(exp) : aSelect->SetLimitIntExp(exp);
        return;
    }
    case 2: {
        aParser.StepToken();
        const auto value = int32_t(aParser.CurrentTokenAsNumber(INT32_MAX));
        (aStart ? aSelect->FFixedLimitStart : aSelect->FFixedLimitInt) = value;
        return;
    }
    default:
        raiseQueryCodes();
    }
}

// Selection: '*' / (CondExp [ColumnAlias]); the entry wrapped into one
// value expression.
void buildSelection(TqxSQLParser& aParser, TqxSqlSelectionList* aList) {
    // Only the bare star comes this way; t.* is read as a condition below.
    if (aParser.ReadCode() == 0) {
        aParser.StepToken();
        aList->AddSelectAll();
        return;
    }
    auto* selection = new TqxSqlSelection(aList);
    aList->Add(selection);
    // Even a lone column a is stacked as simple expression, term, condition factor and condition,
    // so whoever wants the column has to look inside the factor.
    auto* expression = new TqxSqlSimpleExpression(selection);
    selection->SetSimpleExpression(expression);
    expression->FLocation = aParser.CurrentTokenPtr();
    TqxSqlTerm* term = expression->AddTerm(new TqxSqlTerm(expression));
    auto* factor = static_cast<TqxSqlFacCond*>(term->AddFactor(new TqxSqlFacCond(term)));
    factor->SetWrapped(TqxSqlExprBuilder::BuildCondExp(aParser, factor));
    if (aParser.ReadCode() == 1) {
        // ColumnAlias: [AS] Column
        if (aParser.ReadCode() == 1)
            aParser.StepToken();
        auto* column = new TqxSqlColumn(selection);
        selection->SetColumn(column);
        column->FColumnName = TqxSqlExprBuilder::BuildName(aParser);
    }
}

// GROUP BY's GroupColumnList: GroupColumn {',' GroupColumn}, each Name
// ['.' Name] CollationClause.
TqxSqlGroupColumnList* buildGroupColumns(TqxSQLParser& aParser, TqxSqlSELECT* aSelect) {
    auto* list = new TqxSqlGroupColumnList(aSelect);
    aParser.ReadList([&] {
        auto* column = new TqxSqlGroupColumn(aSelect);
        list->Add(column);
        // For r.rola COLLATE 'pl' this sets FTableName to r and FFieldName to rola. The collation
        // is read next, and a column without one gets null compare flags.
        column->FFieldName = TqxSqlQueryBuild::BuildQualifiedName(aParser, column->FTableName);
        column->SetCompareFlags(
            readCollation(aParser, column, column->FLocaleInt, column->FCollationName));
    });
    return list;
}

// ORDER BY's OrderList: OrderItem {',' OrderItem}, each (OrderColumn
// / unsigned_integer_literal) OrderOptions.
TqxSqlOrderList* buildOrderList(TqxSQLParser& aParser, TqxSqlSELECT* aSelect) {
    auto* list = new TqxSqlOrderList(aSelect);
    aParser.ReadList([&] {
        auto* item = new TqxSqlOrderItem(aSelect);
        list->Add(item);
        // ORDER BY 2 sets FIndex to 2 and makes no column node, which is how a position is told
        // from a name.
        if (aParser.ReadCode() == 0) {
            auto* column = new TqxSqlOrderColumn(item);
            item->SetColumn(column);
            column->FFieldName = TqxSqlQueryBuild::BuildQualifiedName(aParser, column->FTableName);
        } else {
            aParser.StepToken();
            item->FIndex = int32_t(aParser.CurrentTokenAsNumber(INT32_MAX));
        }
        TqxSqlOrderOptionValues options = TqxSqlQueryBuild::BuildOrderOptions(aParser, item);
        item->SetCompareFlags(options.CompareFlags);
        item->FLocaleInt = options.Locale;
        item->FCollationName = options.CollationName;
        item->FIgnoreCase = options.IgnoreCase;
        item->FDescending = options.Descending;
        item->FNullBehaviour = options.NullBehaviour;
    });
    return list;
}

} // namespace

const TTokenRecord* TqxSqlQueryBuild::BuildQualifiedName(TqxSQLParser& aParser,
                                                         const TTokenRecord*& aQualifier) {
    // Whether this name is the qualifier is known only once a dot follows: db.t2 returns t2 with
    // aQualifier db, while t2 alone returns t2.
    const TTokenRecord* first = TqxSqlExprBuilder::BuildName(aParser);
    aQualifier = nullptr;
    if (aParser.ReadCode() != 1)
        return first;
    aParser.StepToken();
    aQualifier = first;
    return TqxSqlExprBuilder::BuildName(aParser);
}

TqxSqlOrderOptionValues TqxSqlQueryBuild::BuildOrderOptions(TqxSQLParser& aParser,
                                                            TqxSqlNode* aOwner) {
    // CollationClause {IGNORE CASE} [ASC / DESC]
    // [(NULLS (FIRST / LAST / ONLY)) / (NO NULLS)]
    TqxSqlOrderOptionValues options;
    options.CompareFlags = readCollation(aParser, aOwner, options.Locale, options.CollationName);
    // The grammar lets IGNORE CASE repeat. Further ones change nothing, but their codes and tokens
    // still have to be consumed.
    while (aParser.ReadCode() == 1) {
        aParser.StepToken();
        aParser.StepToken();
        options.IgnoreCase = true;
    }
    if (aParser.ReadCode() == 1) {
        options.Descending = aParser.ReadCode() == 1;
        aParser.StepToken();
    }
    if (aParser.ReadCode() == 1) {
        if (aParser.ReadCode() == 0) {
            aParser.StepToken();
            const int32_t k = aParser.ReadCode();
            aParser.StepToken();
            // The filter constants name what is left out: NULLS ONLY gives nbFilterNonNull, NO
            // NULLS gives nbFilterNull. FIRST gives nbTop, which is also the value when nothing is
            // written.
            options.NullBehaviour = k == 0 ? nbTop : k == 1 ? nbBottom : nbFilterNonNull;
        } else {
            aParser.StepToken();
            aParser.StepToken();
            options.NullBehaviour = nbFilterNull;
        }
    }
    return options;
}

TqxSqlSELECT* TqxSqlQueryBuild::BuildSelect(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildNode<TqxSqlSELECT>(aParent, [&](TqxSqlSELECT* aSelect) {
        aParser.StepToken();
        if (aParser.ReadCode() == 1) {
            aSelect->FDistinct = aParser.ReadCode() == 1;
            aParser.StepToken();
        }
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            buildTopValue(aParser, aSelect, false);
            if (aParser.ReadCode() == 1) {
                aParser.StepToken();
                aSelect->SetLimitPercent(true);
            }
            if (aParser.ReadCode() == 1) {
                aParser.StepToken();
                buildTopValue(aParser, aSelect, true);
            }
        }
        auto* selections = new TqxSqlSelectionList(aSelect);
        aSelect->SetSelectionList(selections);
        aParser.ReadList([&] { buildSelection(aParser, selections); });
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            aSelect->FTargetTable =
                TqxSqlQueryBuild::BuildQualifiedName(aParser, aSelect->FTargetDatabase);
        }
        // FROM is required by the grammar and has no presence code, so it is stepped over
        // unconditionally.
        aParser.StepToken();
        auto* from = new TqxSqlTableRefList(aSelect);
        aSelect->SetTableRefList(from);
        aParser.ReadList([&] { from->Add(buildTableRef(aParser, aSelect)); });
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            // The flag is up only while the WHERE condition is built, so code running inside
            // BuildCondExp can tell it from HAVING.
            aSelect->FInWhere = true;
            TqxSqlCondExp* where = TqxSqlExprBuilder::BuildCondExp(aParser, aSelect);
            aSelect->FInWhere = false;
            aSelect->SetCondExpWhere(where);
        }
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            aParser.StepToken();
            aSelect->SetGroupColumnList(buildGroupColumns(aParser, aSelect));
        }
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            aSelect->SetCondExpHaving(TqxSqlExprBuilder::BuildCondExp(aParser, aSelect));
        }
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            aParser.StepToken();
            aSelect->SetOrderList(buildOrderList(aParser, aSelect));
        }
    });
}

TqxSqlTableExp* TqxSqlQueryBuild::BuildTableExp(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // ((TablePrimary JoinClause {JoinClause} [TableAlias]) / NonJoinTableExp
    // / ('(' TableExp ')' [TableAlias])) {(UNION / EXCEPT) [ALL / DISTINCT]
    // NonJoinTableTerm}
    return buildNode<TqxSqlTableExp>(aParent, [&](TqxSqlTableExp* aExp) {
        // 0 is a join chain, 1 a query without a join at its top, 2 a parenthesised expression. An
        // alias code is read only after 0 and 2.
        switch (aParser.ReadCode()) {
        case 0:
            buildJoinChain(aParser, aExp);
            if (aParser.ReadCode() == 1)
                buildEnclosingAlias(aParser, aExp);
            break;
        case 1:
            aExp->SetNonJoinTableExp(buildNonJoinTableExp(aParser, aExp));
            break;
        case 2:
            aParser.StepToken();
            aExp->SetNestedTableExp(BuildTableExp(aParser, aExp));
            aParser.StepToken();
            if (aParser.ReadCode() == 1)
                buildEnclosingAlias(aParser, aExp);
            break;
        default:
            raiseQueryCodes();
        }
        // Set terms are appended flat in the order written: a UNION b EXCEPT c has a as its first
        // part and b and c as two set terms.
        while (aParser.ReadCode() == 1) {
            const int32_t op = aParser.ReadCode();
            // The code is used as the enum value itself, so anything but these two is stopped
            // before the cast.
            if (op != soUnion && op != soExcept)
                raiseQueryCodes();
            aParser.StepToken();
            const bool all = readAll(aParser);
            aExp->AddSetTerm(buildTerm(aParser, aExp), TqxSqlSetOp(op), all);
        }
    });
}

void TqxSqlQueryBuild::SetProcedureCallBuilder(TqxSqlProcedureCallBuilder aBuilder) {
    gProcedureCallBuilder = aBuilder;
}

TqxSqlNode* TqxSqlQueryBuild::BuildQuery(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                         TqxSqlRule aRule) {
    if (aRule == grSelect)
        return BuildSelect(aParser, aParent);
    if (aRule == grTableExp)
        return BuildTableExp(aParser, aParent);
    raiseQueryCodes();
}

// Does the same as BuildTableExp and differs in the return type, which is the root node a
// statement builder has to give.
TqxSqlRootNode* TqxSqlQueryBuild::BuildStatementTableExp(TqxSQLParser& aParser,
                                                         TqxSqlNode* aParent) {
    return BuildTableExp(aParser, aParent);
}

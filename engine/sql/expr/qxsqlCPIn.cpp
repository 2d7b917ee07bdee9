/*
 * Evaluates x IN (...) and x NOT IN (...) over a list of values or a sub-query. TqxSqlCPIn owns
 * the left operand and a clause node; it checks the types, computes the left value and passes it
 * to the clause, which looks it up and applies the negation, while a NULL goes to NullAnswer
 * instead. For the planner, TqxSqlCPIn finds the column on the left and the clause supplies the
 * argument of the relation. Results are stored at two levels: a constant for the whole predicate
 * and a sorted copy of an integer list. Replacing an operand means deleting the old one first,
 * since the setters do not.
 */
#include "engine/sql/expr/qxsqlCPIn.h"

#include <algorithm>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTableProxy.h"

namespace {

// The element type of a list of NULL literals only.
constexpr TqxFieldType qxtUnknownElement = TqxFieldType(0xFF);

} // namespace

// ---- TqxSqlInSimple ----------------------------------------------------------------------------

TqxSqlInSimple::~TqxSqlInSimple() {
    FreeKeptNodes();
}
// Takes ownership of the list unless this node keeps it already, so it is not registered twice.
// The former list is not deleted: Assign and LoadFromStream do that before they call this.
void TqxSqlInSimple::SetSimpleExpList(TqxSqlSimpleExpressionList* aList) {
    if (aList && aList->Keeper() != this)
        Keep(aList);
    FSimpleExp = aList;
}
// Offers the list as the argument of an roInList relation. For NOT IN the result is false although
// the output arguments have been filled, so they count only when the result is true.
bool TqxSqlInSimple::GetInRelation(TqxSqlContext*, TqxSqlTableProxy*, TqxSqlFieldProxy*&,
                                   TqxSqlRelOp& Operator, TqxSqlNode*& ArgExpression, bool&,
                                   bool& IsNullTest, bool) {
    IsNullTest = false;
    Operator = roInList;
    ArgExpression = FSimpleExp;
    return !FNegated;
}
void TqxSqlInSimple::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    FSimpleExp->MatchType(Context, ExpectedType);
}
bool TqxSqlInSimple::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                  std::vector<std::u16string>* QualRefList) {
    return FSimpleExp->AllColumnRefencesQualified(AliasName, QualRefList);
}
// The first value that is not a NULL literal speaks for the whole list: (NULL, 3, 4) has the type
// of 3.
TqxFieldType TqxSqlInSimple::GetElementType(TqxSqlContext* Context) {
    // The NULL literal has no type to give: the first other value's.
    for (int32_t i = 0; i < FSimpleExp->GetCount(); ++i)
        if (!FSimpleExp->GetExpr(i)->IsNullLiteral())
            return FSimpleExp->GetExpr(i)->GetType(Context);
    // Reached when the list holds nothing but NULL literals; CheckType then skips the comparison
    // of types.
    return qxtUnknownElement;
}
bool TqxSqlInSimple::AsBoolean(TqxSqlContext* Context, const TqxVariant& TestValue,
                               bool aPadSpace) {
    bool found = false;
    // The sorted lookup is tried only without blank padding. When it reports that it cannot
    // answer, the list itself is searched.
    if (aPadSpace || !sortedContains(Context, TestValue, found))
        found = FSimpleExp->ContainsValue(Context, TestValue, aPadSpace);
    // Negation flips the outcome: for 3 NOT IN (1, 3) found and FNegated are both true, which
    // gives false.
    return found != FNegated;
}
// The return value tells whether the sorted form could be used at all; the outcome of the search
// is in aFound. The first integer test value decides whether the list qualifies, and later calls
// only search.
bool TqxSqlInSimple::sortedContains(TqxSqlContext* Context, const TqxVariant& aValue,
                                    bool& aFound) {
    // Signed integers of at most 64 bits compare as their numbers.
    const auto integral = [](const TqxVariant& aItem) {
        // UInt64 is left out because its upper half does not fit into the int64_t used for sorting
        // and searching.
        return aItem.IsOrdinal() && aItem.VarType() != TqxVarType::UInt64;
    };
    // Tested before the list is examined, so a text or decimal value leaves the state as it is and
    // a later integer can still have the list sorted.
    if (!integral(aValue))
        return false;
    if (fSorted == TSorted::Unknown) {
        // Set before the checks so that each early return below, and an error raised by GetValue
        // too, leaves a lasting No. The list is then not examined again for every row, only after
        // Unbind.
        fSorted = TSorted::No;
        // Sorting starts at 16 values; a list of 15 is left to ContainsValue.
        if (FSimpleExp->GetCount() < 16)
            return false;
        std::vector<int64_t> values;
        values.reserve(size_t(FSimpleExp->GetCount()));
        for (int32_t i = 0; i < FSimpleExp->GetCount(); ++i) {
            // Literals only: a parameter may change between runs.
            TqxSqlSimpleExpression* expression = FSimpleExp->GetExpr(i);
            if (!expression->IsLiteral())
                return false;
            const TqxVariant item = expression->GetValue(Context);
            // A NULL gives no number to sort, but does not rule the sorted form out: 16 literals
            // with one NULL leave 15 numbers.
            if (item.IsNull())
                continue;
            // A single other value, such as 2.5 or a text, sends the whole list back to
            // ContainsValue, which compares by the values' own types.
            if (!integral(item))
                return false;
            values.push_back(item.AsInt64());
        }
        // binary_search needs ascending order. Duplicates do no harm, as only presence is asked.
        std::sort(values.begin(), values.end());
        fSortedValues = std::move(values);
        // Set last, so the state Integers always means that fSortedValues is filled.
        fSorted = TSorted::Integers;
    }
    if (fSorted != TSorted::Integers)
        return false;
    aFound = std::binary_search(fSortedValues.begin(), fSortedValues.end(), aValue.AsInt64());
    return true;
}
bool TqxSqlInSimple::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExp->DependsOn(Context, Table);
}
bool TqxSqlInSimple::RefersTo(std::u16string_view aTableName) {
    return FSimpleExp->RefersTo(aTableName);
}
bool TqxSqlInSimple::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExp->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlInSimple::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExp->RefersToContextVars(Context);
}
bool TqxSqlInSimple::Simplify() {
    return FSimpleExp->Simplify();
}
// The sorted numbers go with the binding, and the next integer test value examines the list
// afresh.
void TqxSqlInSimple::Unbind() {
    FSimpleExp->Unbind();
    fSorted = TSorted::Unknown;
    fSortedValues.clear();
}
void TqxSqlInSimple::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = FSimpleExp->HasStaticValue(Context);
}
// A source of another class is refused before anything is deleted. The pointer is cleared before
// cloning, so a failing Clone does not leave it aimed at the deleted list.
void TqxSqlInSimple::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlInSimple*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    delete FSimpleExp;
    FSimpleExp = nullptr;
    if (source->FSimpleExp)
        SetSimpleExpList(static_cast<TqxSqlSimpleExpressionList*>(source->FSimpleExp->Clone(this)));
    FNegated = source->FNegated;
}
TqxSqlNode* TqxSqlInSimple::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The classes must match exactly, which is also what makes the static_cast below valid.
bool TqxSqlInSimple::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlInSimple*>(ANode);
    return FNegated == other->FNegated && NodesIdentical(FSimpleExp, other->FSimpleExp);
}
// The leading blank separates the clause from the left operand, as TqxSqlCPIn puts nothing between
// them. Without a list the text is " IN ()".
std::u16string TqxSqlInSimple::ToString() const {
    std::u16string text = FNegated ? u" NOT IN (" : u" IN (";
    for (int32_t i = 0; FSimpleExp && i < FSimpleExp->GetCount(); ++i) {
        if (i > 0)
            text += u",";
        text += FSimpleExp->GetExpr(i)->ToString();
    }
    return text + u")";
}
// Reports this node first, then the expressions. The list node in between is passed over and gets
// no callback of its own from here.
void TqxSqlInSimple::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    Callback(this, UserData);
    for (int32_t i = 0; i < FSimpleExp->GetCount(); ++i)
        FSimpleExp->GetExpr(i)->Traverse(Callback, UserData, IncludeNested);
}
// Reads in the order SaveToStream writes: the negation, then the list. The two must change
// together.
void TqxSqlInSimple::LoadFromStream(TqxSqlPSMReader& Stream) {
    delete FSimpleExp;
    FSimpleExp = nullptr;
    FNegated = Stream.ReadBool();
    SetSimpleExpList(Stream.ReadNodeOf<TqxSqlSimpleExpressionList>(this));
    // Other methods use FSimpleExp without testing it, so a missing list is refused here, and an
    // empty one with it.
    if (FSimpleExp == nullptr || FSimpleExp->GetCount() == 0)
        qxSqlRaiseDamagedStream(u"IN without values");
}
void TqxSqlInSimple::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(FNegated);
    Stream.WriteNode(FSimpleExp);
}

// ---- TqxSqlInSub -------------------------------------------------------------------------------

TqxSqlInSub::~TqxSqlInSub() {
    FreeKeptNodes();
}
// Takes ownership as the list's setter does, and likewise leaves the former sub-query to the
// caller.
void TqxSqlInSub::SetSubQuery(TqxSqlRootNode* aSubQuery) {
    if (aSubQuery && aSubQuery->Keeper() != this)
        Keep(aSubQuery);
    FSubQuery = aSubQuery;
}
bool TqxSqlInSub::GetInRelation(TqxSqlContext* Context, TqxSqlTableProxy*, TqxSqlFieldProxy*&,
                                TqxSqlRelOp& Operator, TqxSqlNode*& ArgExpression, bool&,
                                bool& IsNullTest, bool) {
    IsNullTest = false;
    Operator = roInList;
    // Cleared first, so that a caller gets no argument when there is no relation.
    ArgExpression = nullptr;
    // A sub-query bound already is asked as it is: unbound, an independent
    // one would lose the result that serves every row of the statement run
    // and be built again for the next row the planner places. One bound
    // only to be asked is unbound again.
    const bool bindHere = !SubQuery()->IsBound();
    if (bindHere)
        FSubQuery->Bind(true, Context);
    bool related = false;
    try {
        // The column count and the dependency are asked while the sub-query is bound, and the
        // answer is kept in related before it may be unbound.
        if (SubQuery()->GetColumnCount() != 1)
            throw EqxInternalSQLException(u"Error in IN clause: Single-column query expected");
        // A dependent sub-query can give different rows for each outer row, so it cannot serve as
        // one fixed argument; nor can a negated test.
        related = !FNegated && !SubQuery()->IsDependent();
        // This is the node's own sub-query, not a copy, and it is handed out unbound if it was
        // bound only for this call.
        if (related)
            ArgExpression = FSubQuery;
    } catch (...) {
        // An error must not leave behind a binding made here, so it is undone before the error
        // goes on to the caller.
        if (bindHere)
            FSubQuery->Unbind();
        throw;
    }
    if (bindHere)
        FSubQuery->Unbind();
    return related;
}
void TqxSqlInSub::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    SubQuery()->MatchType(Context, ExpectedType, true);
}
bool TqxSqlInSub::AllColumnReferencesQualified(std::u16string_view AliasName,
                                               std::vector<std::u16string>* QualRefList) {
    return SubQuery()->AllColumnReferencesQualified(AliasName, QualRefList);
}
TqxFieldType TqxSqlInSub::GetElementType(TqxSqlContext* Context) {
    TqxSqlTableProxy* result = SubQuery()->GetResultTable(Context, false);
    (void)result;
    return SubQuery()->GetType(Context);
}
bool TqxSqlInSub::AsBoolean(TqxSqlContext* Context, const TqxVariant& TestValue,
                            bool aPadSpace) {
    // Comes before the sub-query and the negation, so with this flag set IN and NOT IN both give
    // true.
    if (FAlwaysTrue)
        return true;
    return SubQuery()->CheckForValue(Context, TestValue, aPadSpace) != FNegated;
}
TqxVariant TqxSqlInSub::NullAnswer(TqxSqlContext* Context) {
    // NULL NOT IN (rows) is NULL <> ALL (rows): TRUE over no rows, unknown
    // over any (asked without building the rows again nor reading them).
    if (FAlwaysTrue)
        return TqxVariant::Null();
    const TqxVariant all = SubQuery()->CheckAllValues(Context, roNE, TqxVariant::Null());
    // A NULL from the check means that there are rows, and the answer is unknown. Over no rows it
    // is FNegated itself: NULL IN () is false, NULL NOT IN () is true.
    return all.IsNull() ? all : TqxVariant(FNegated);
}
bool TqxSqlInSub::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return SubQuery()->DependsOn(Context, Table);
}
bool TqxSqlInSub::IsCorrelatedSubquery(TqxSqlContext*) {
    return SubQuery()->IsDependent();
}
// Accepts an independent sub-query whose WHERE, if it has one, is itself a valid filter. Errors
// are not passed on: one raised while binding or checking the WHERE type means not valid. On each
// path that returns, the sub-query ends up unbound.
bool TqxSqlInSub::IsValidFilterStatement() {
    try {
        if (SubQuery()->HasWhere()) {
            // The caller passes no context, so one is made on first need and kept for later calls.
            if (!fContext)
                fContext = std::make_unique<TqxSqlContext>(FSubQuery->FDatabase, nullptr);
            FSubQuery->Bind(false, fContext.get());
            SubQuery()->CheckWhereType(fContext.get());
        }
    } catch (...) {
        FSubQuery->Unbind();
        return false;
    }
    // Computed before Unbind, while the binding made above for the WHERE still holds.
    const bool valid = !SubQuery()->IsDependent() &&
                       (!SubQuery()->HasWhere() || FSubQuery->WhereIsValidFilterStatement());
    FSubQuery->Unbind();
    return valid;
}
bool TqxSqlInSub::RefersTo(std::u16string_view aTableName) {
    return FSubQuery->RefersTo(aTableName);
}
bool TqxSqlInSub::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSubQuery->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlInSub::RefersToContextVars(TqxSqlContext* Context) {
    return FSubQuery->RefersToContextVars(Context);
}
bool TqxSqlInSub::Simplify() {
    return FSubQuery->Simplify();
}
void TqxSqlInSub::Unbind() {
    FSubQuery->Unbind();
}
// A sub-query is never counted as static, so TqxSqlCPIn does not run it early to store a constant.
void TqxSqlInSub::CheckIfStatic(TqxSqlContext*) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
}
// Works as the list's Assign: class check first, then delete and clear, then clone with this node
// as parent.
void TqxSqlInSub::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlInSub*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    delete FSubQuery;
    FSubQuery = nullptr;
    if (source->FSubQuery)
        SetSubQuery(static_cast<TqxSqlRootNode*>(source->FSubQuery->Clone(this)));
    FNegated = source->FNegated;
}
TqxSqlNode* TqxSqlInSub::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlInSub::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlInSub*>(ANode);
    return FNegated == other->FNegated && NodesIdentical(FSubQuery, other->FSubQuery);
}
std::u16string TqxSqlInSub::ToString() const {
    return std::u16string(FNegated ? u" NOT IN (" : u" IN (") +
           (FSubQuery ? FSubQuery->ToString() : std::u16string()) + u")";
}
// Unlike the value list, the sub-query is traversed through its root, so IncludeNested reaches it
// unchanged.
void TqxSqlInSub::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                           bool IncludeNested) {
    Callback(this, UserData);
    FSubQuery->Traverse(Callback, UserData, IncludeNested);
}
// Mirrors SaveToStream: first the negation, then the sub-query, which must be present.
void TqxSqlInSub::LoadFromStream(TqxSqlPSMReader& Stream) {
    delete FSubQuery;
    FSubQuery = nullptr;
    FNegated = Stream.ReadBool();
    SetSubQuery(qxSqlReadSubQuery(Stream, this, u"A sub-query was expected"));
}
void TqxSqlInSub::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(FNegated);
    Stream.WriteNode(FSubQuery);
}

// ---- TqxSqlCPIn --------------------------------------------------------------------------------

TqxSqlCPIn::~TqxSqlCPIn() {
    FreeKeptNodes();
}
// Does not free the expression it replaces; Assign and LoadFromStream call Clear beforehand.
void TqxSqlCPIn::SetSimpleExp(TqxSqlSimpleExpression* aExpression) {
    if (aExpression && aExpression->Keeper() != this)
        Keep(aExpression);
    FSimpleExp = aExpression;
}
void TqxSqlCPIn::SetInClause(TqxSqlIn* aList) {
    if (aList && aList->Keeper() != this)
        Keep(aList);
    FInClause = aList;
}
// Looks at the clause alone: the left operand may vary by row. A missing clause counts as
// independent.
bool TqxSqlCPIn::IsIndependent(TqxSqlContext* Context) {
    return FInClause == nullptr || FInClause->HasStaticValue(Context);
}

void TqxSqlCPIn::CheckType(TqxSqlContext* Context) {
    // A NULL literal on either side has no type to compare: it makes the
    // test unknown (on the left) or is skipped (in the list).
    if (!FSimpleExp->IsNullLiteral()) {
        const TqxFieldType element = FInClause->GetElementType(Context);
        if (element != qxtUnknownElement)
            qxSqlCheckComparable(this, element, FSimpleExp->GetType(Context),
                                 TokenLocationText(FSimpleExp->FLocation));
    }
    // Set last, so after a type mismatch the flag stays unset and the next evaluation raises the
    // error again. It is also set when a NULL literal made the comparison needless.
    TypeChecked = true;
}

// Gives TRUE, FALSE or NULL for unknown. The stored constant comes first, then the type check,
// which must precede the lookup because the clause compares the values without repeating it.
TqxVariant TqxSqlCPIn::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return ConstantValue;
    if (!TypeChecked)
        CheckType(Context);
    TqxVariant value = FSimpleExp->GetValue(Context);
    // The clause decides about NULL, since the answer can depend on its rows: a sub-query without
    // rows still gives a definite result.
    if (value.IsNull())
        return FInClause->NullAnswer(Context);
    // Only a text is trimmed: a number with decimals stays a number.
    const bool pad = value.IsString() && FSimpleExp->GetDecimals(Context) != 0;
    if (pad)
        value = TqxVariant(qxSqlTrimBlanksAndControls(value.AsString()));
    // The padding flag goes along with the trimmed value so that the clause compares by the same
    // rule: 'ab   ' is looked up as 'ab'.
    return TqxVariant(FInClause->AsBoolean(Context, value, pad));
}

void TqxSqlCPIn::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    // Must be false before GetValue is called below, which would otherwise return ConstantValue
    // before it has been computed.
    FHasStaticValue = false;
    if (!FSimpleExp->HasStaticValue(Context) || !FInClause->HasStaticValue(Context))
        return;
    ConstantValue = TqxVariant();
    ConstantValue = GetValue(Context);
    // Set only after the evaluation succeeded; if GetValue raises, the predicate stays non-static.
    // For 3 IN (1, 3) the stored constant is true.
    FHasStaticValue = true;
}

bool TqxSqlCPIn::IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                              TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                              TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                              bool RaiseExceptions) {
    IsNullTest = false;
    // Asked first, so that a sub-query is not bound for a table whose column is not on the left.
    if (!FSimpleExp->IsFieldFrom(Context, Table, FieldReferenced, SameCase, true, true))
        return false;
    const bool related = FInClause->GetInRelation(Context, Table, FieldReferenced, Operator,
                                                  ArgExpression, SameCase, IsNullTest,
                                                  RaiseExceptions);
    // Runs whether or not a relation was found, so types that do not match are reported during
    // planning already.
    CheckType(Context);
    return related;
}

// Decides from names alone, without a context. Only a plain column tested against a value list
// that is not negated qualifies.
bool TqxSqlCPIn::IsRelationOnlyTo(std::u16string_view aTableName) {
    std::u16string table, column;
    return dynamic_cast<TqxSqlInSimple*>(FInClause) && !FInClause->FNegated &&
           FSimpleExp->IsColumn(table, column) && qxSameTextAscii(table, aTableName);
}

// The part shared by both IsConstantFilterOn overloads. The cast admits value lists only, and
// these must be static and deterministic.
bool TqxSqlCPIn::filtersOn(TqxSqlContext* Context) {
    auto* list = dynamic_cast<TqxSqlInSimple*>(FInClause);
    return list && IsIndependent(Context) && list->FSimpleExp->IsDeterministic(Context);
}
// Unlike a planner relation, this also accepts NOT IN: the negation is not looked at, since the
// filter depends on one column and constants either way.
bool TqxSqlCPIn::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) {
    TqxSqlFieldProxy* field = nullptr;
    bool sameCase = false;
    return FSimpleExp->IsFieldFrom(Context, Table1, field, sameCase, true, true) &&
           filtersOn(Context);
}
bool TqxSqlCPIn::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                    std::u16string& aColumnName) {
    TqxSqlFieldProxy* field = nullptr;
    bool sameCase = false;
    if (!FSimpleExp->IsFieldFrom(Context, Table1, field, sameCase, true, true) ||
        !filtersOn(Context))
        return false;
    // Written only on success; when the result is false the caller's string is unchanged.
    aColumnName = field->Name();
    return true;
}

bool TqxSqlCPIn::AllColumnReferencesQualified(std::u16string_view AliasName,
                                              std::vector<std::u16string>* QualRefList) {
    return FInClause->AllColumnReferencesQualified(AliasName, QualRefList);
}
// Clears each pointer after its delete, so if a following clone or read raises, the destructor and
// later calls do not meet a deleted node.
void TqxSqlCPIn::Clear() {
    delete FSimpleExp;
    FSimpleExp = nullptr;
    delete FInClause;
    FInClause = nullptr;
}
bool TqxSqlCPIn::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExp->DependsOn(Context, Table) || FInClause->DependsOn(Context, Table);
}
bool TqxSqlCPIn::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return FInClause->IsCorrelatedSubquery(Context);
}
bool TqxSqlCPIn::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FSimpleExp && FSimpleExp->IsDeterministic(Context, aWithinRow);
}
bool TqxSqlCPIn::IsValidFilterStatement() {
    return FInClause->IsValidFilterStatement();
}
bool TqxSqlCPIn::RefersTo(std::u16string_view aTableName) {
    return FSimpleExp->RefersTo(aTableName) || FInClause->RefersTo(aTableName);
}
bool TqxSqlCPIn::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExp->RefersTo2(aTableName, aColumnName) ||
           FInClause->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCPIn::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExp->RefersToContextVars(Context) || FInClause->RefersToContextVars(Context);
}
bool TqxSqlCPIn::RequiresTableScan() {
    return FInClause->RequiresTableScan();
}
bool TqxSqlCPIn::Simplify() {
    return FSimpleExp->Simplify() || FInClause->Simplify();
}
void TqxSqlCPIn::Unbind() {
    FSimpleExp->Unbind();
    FInClause->Unbind();
}
void TqxSqlCPIn::Validate(TqxSqlContext* Context) {
    FSimpleExp->Validate(Context);
}

// The negation is not copied here because it belongs to the clause and comes with its clone.
void TqxSqlCPIn::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlCPIn*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    Clear();
    if (source->FSimpleExp)
        SetSimpleExp(static_cast<TqxSqlSimpleExpression*>(source->FSimpleExp->Clone(this)));
    if (source->FInClause)
        SetInClause(static_cast<TqxSqlIn*>(source->FInClause->Clone(this)));
}
TqxSqlNode* TqxSqlCPIn::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCPIn::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCPIn*>(ANode);
    return NodesIdentical(FSimpleExp, other->FSimpleExp) &&
           NodesIdentical(FInClause, other->FInClause);
}
// The clause brings its own leading blank and the word NOT, so the two texts are simply joined.
std::u16string TqxSqlCPIn::ToString() const {
    return (FSimpleExp ? FSimpleExp->ToString() : std::u16string()) +
           (FInClause ? FInClause->ToString() : std::u16string());
}
void TqxSqlCPIn::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                          bool IncludeNested) {
    Callback(this, UserData);
    FSimpleExp->Traverse(Callback, UserData, IncludeNested);
    FInClause->Traverse(Callback, UserData, IncludeNested);
}
// The clause comes before the left operand in the stream, the reverse of the order in the SQL
// text; SaveToStream writes it the same way.
void TqxSqlCPIn::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    SetInClause(Stream.ReadNodeOf<TqxSqlIn>(this));
    SetSimpleExp(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    // Both operands are required, as evaluation and binding use them without testing for null.
    if (!FInClause || !FSimpleExp)
        qxSqlRaiseDamagedStream(u"IN without an operand");
}
void TqxSqlCPIn::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FInClause);
    Stream.WriteNode(FSimpleExp);
}

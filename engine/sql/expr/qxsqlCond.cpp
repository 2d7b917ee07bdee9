/*
 * Evaluates SQL search conditions under three-valued logic and answers the planner's questions
 * about them. A condition is an OR of terms, a term an AND of factors, and a factor one predicate
 * with an optional NOT; questions run down this tree and the answers are combined on the way up. A
 * node with a single child passes most questions straight through, so a plain expression wrapped
 * in a condition keeps its value, type and title. Constant nodes store their result once
 * CheckIfStatic has run, and values the planner knows beforehand are set on factors and folded
 * into their term. SetLevelDep must have run before conditions are evaluated by join level.
 */
#include "engine/sql/expr/qxsqlCond.h"

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlFullText.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlTriState.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTableProxy.h"

// Unknown becomes NULL, so a condition used as a value keeps its third state instead of turning
// into FALSE.
TqxVariant qxSqlTriToValue(TqxSqlTriStateBool aValue) {
    switch (aValue) {
    case tsbTrue:
        return TqxVariant(true);
    case tsbFalse:
        return TqxVariant(false);
    default:
        return TqxVariant::Null();
    }
}

// Gives the operator that NOT turns aOp into, not the one for swapped operands: <= becomes > and
// not >=. NOT (x <= 5) is thus x > 5, and a NULL x satisfies neither. Applying it twice gives the
// operator back, which the pairs of cases must preserve.
TqxSqlRelOp qxSqlInverseRelOp(TqxSqlRelOp aOp) {
    switch (aOp) {
    case roEQ:
        return roNE;
    case roNE:
        return roEQ;
    case roLE:
        return roG;
    case roG:
        return roLE;
    case roL:
        return roGE;
    case roGE:
        return roL;
    case roBeginsWith:
        return roDoesNotBeginWith;
    case roDoesNotBeginWith:
        return roBeginsWith;
    case roInList:
        return roNotInList;
    case roNotInList:
        return roInList;
    default:
        return roNone;
    }
}

// ---- TqxSqlCP ---------------------------------------------------------------------------------

TqxSqlTriStateBool TqxSqlCP::GetTruth(TqxSqlContext* Context, bool aNot) {
    // The default way from value to truth: the predicate is evaluated as a value, and the NOT of
    // the factor is handed on so that it is applied in the same conversion.
    return qxSqlValueToTri(GetValue(Context), aNot);
}
// A predicate without operands of its own to check counts as checked at once.
void TqxSqlCP::CheckType(TqxSqlContext*) {
    TypeChecked = true;
}
// The answers from here on are those of a predicate about which nothing is known: no relation, no
// filter, no field. The output references are left as they were, so a caller may read them only
// after true.
bool TqxSqlCP::IsRelationTo(TqxSqlContext*, TqxSqlTableProxy*, TqxSqlFieldProxy*&, TqxSqlRelOp&,
                            TqxSqlNode*&, bool&, bool&, bool) {
    return false;
}
bool TqxSqlCP::IsRelationOnlyTo(std::u16string_view) {
    return false;
}
bool TqxSqlCP::IsSimpleRelationBetween(TqxSqlContext*, TqxSqlTableProxy*, TqxSqlTableProxy*,
                                       TqxSqlFieldProxy*&, TqxSqlFieldProxy*&, bool) {
    return false;
}
// A predicate yields a Boolean, so any other expected type is an error.
void TqxSqlCP::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtBoolean)
        RaiseTypeMismatch(u"");
}
bool TqxSqlCP::AlterTableRef(std::u16string_view, std::u16string_view) {
    return false;
}
// A Boolean result has no collation, so there is no descriptor to give.
const TqxLocaleDescriptor* TqxSqlCP::GetLocaleDesc(TqxSqlContext*) {
    return nullptr;
}
bool TqxSqlCP::IsBoolean(TqxSqlContext*) {
    return true;
}
bool TqxSqlCP::IsConstantFilterOn(std::u16string_view) {
    return false;
}
bool TqxSqlCP::IsConstantFilterOn(TqxSqlContext*, TqxSqlTableProxy*) {
    return false;
}
bool TqxSqlCP::IsConstantFilterOn(TqxSqlContext*, TqxSqlTableProxy*, std::u16string&) {
    return false;
}
bool TqxSqlCP::IsFieldFrom(TqxSqlContext*, TqxSqlTableProxy*, TqxSqlFieldProxy*&, bool&) {
    return false;
}
bool TqxSqlCP::IsLocalVariable(TqxSqlContext*, std::u16string&) {
    return false;
}
bool TqxSqlCP::IsNonNullFilterOn(std::u16string_view) {
    return false;
}
// Not being constant is also an answer, and marking it as checked records that the question was
// asked.
void TqxSqlCP::CheckIfStatic(TqxSqlContext*) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
}
int32_t TqxSqlCP::GetDecimals(TqxSqlContext*) {
    return 0;
}
// Size 1 belongs to the Boolean type given below; the condition and the term use the same number
// when they have several children.
int32_t TqxSqlCP::GetSize(TqxSqlContext*) {
    return 1;
}
TqxFieldType TqxSqlCP::GetType(TqxSqlContext*) {
    return qxtBoolean;
}

// ---- Shared by the condition and the term -----------------------------------------------------

namespace {

// False for an empty list. It stops at the first child that says yes, so children after it are not
// asked and cannot have side effects.
template <class Child, class Op>
bool anyChild(const TqxSqlPtrList<Child*>& aList, Op aOp) {
    for (Child* child : aList)
        if (aOp(child))
            return true;
    return false;
}
// True for an empty list, and stops at the first child that says no.
template <class Child, class Op>
bool everyChild(const TqxSqlPtrList<Child*>& aList, Op aOp) {
    for (Child* child : aList)
        if (!aOp(child))
            return false;
    return true;
}
// The one child of a list, or null when there are none or several. The forwarding methods below
// use it to tell a mere wrapper from a real OR or AND, whose result is a Boolean.
template <class Child>
Child* single(const TqxSqlPtrList<Child*>& aList) {
    return aList.size() == 1 ? aList[0] : nullptr;
}

// The AND of the factors aDue picks: false at the first false one, unknown
// when one was unknown and none was false.
template <class Due>
TqxSqlTriStateBool andOfFactors(const TqxSqlPtrList<TqxSqlCondFactor*>& aFactors,
                                TqxSqlContext* aContext, Due aDue) {
    // Remembers an unknown factor while the search for a false one goes on. True, unknown, false
    // gives false, since one false settles an AND; true, unknown gives unknown. When aDue picks no
    // factor the result is true.
    bool unknown = false;
    for (TqxSqlCondFactor* factor : aFactors) {
        // A factor that is not due is left out altogether, neither evaluated nor counted as
        // unknown.
        if (!aDue(*factor))
            continue;
        const TqxSqlTriStateBool value = factor->AsBoolean(aContext);
        // Returning here spares the factors behind it, so their order decides how much work a
        // failing row costs.
        if (value == tsbFalse)
            return tsbFalse;
        unknown = unknown || value == tsbUnknown;
    }
    return unknown ? tsbUnknown : tsbTrue;
}

// The static check of a condition or term: constant when every child is.
template <class Node, class Child>
void checkListStatic(Node& aNode, const TqxSqlPtrList<Child*>& aList, TqxSqlContext* Context) {
    // FHasStaticValue stays false until the value is stored. AsBoolean and GetValue run below on
    // this same node and return the stored constant as soon as the flag is set, which would hand
    // back a value not yet computed.
    aNode.FCheckedIfStatic = true;
    aNode.FHasStaticValue = false;
    for (Child* child : aList)
        if (!child->HasStaticValue(Context))
            return;
    // The constant goes into one of two fields, and constantValue makes the same choice when it
    // reads it back.
    if (aNode.IsBoolean(Context)) {
        aNode.ConstantValueBool = aNode.AsBoolean(Context);
    } else {
        // The previous value is dropped first, so that none is left behind should GetValue raise.
        aNode.ConstantValueVar = TqxVariant();
        aNode.ConstantValueVar = aNode.GetValue(Context);
    }
    aNode.FHasStaticValue = true;
}

// A constant node read as a value.
template <class Node>
TqxVariant constantValue(const Node& aNode, TqxSqlContext* Context) {
    // IsBoolean is not a const method, hence the cast. Reading the field that checkListStatic did
    // not fill would return a stale value, so both must ask the same question.
    if (const_cast<Node&>(aNode).IsBoolean(Context))
        return qxSqlTriToValue(aNode.ConstantValueBool);
    return aNode.ConstantValueVar;
}

template <class Child>
void saveList(TqxSqlPSMWriter& Stream, const TqxSqlPtrList<Child*>& aList) {
    // The count comes before the nodes, and LoadFromStream of the condition and the term reads
    // them back in this order.
    Stream.WriteInt(static_cast<int32_t>(aList.size()));
    for (Child* child : aList)
        Stream.WriteNode(child);
}

// A child's text after a keyword: with a blank in front ("NULL" has none).
std::u16string withBlank(std::u16string aText) {
    // Adds the blank only where it is missing, so that texts that bring their own do not get two.
    // An empty text stays empty.
    if (!aText.empty() && aText[0] != u' ')
        aText.insert(aText.begin(), u' ');
    return aText;
}

template <class Child>
std::u16string listText(const TqxSqlPtrList<Child*>& aList, std::u16string_view aJoin) {
    // Each child starts with a blank, so the joining word needs one in front but none behind:
    // children a and b joined with " OR" give " a OR b".
    std::u16string text;
    for (size_t i = 0; i < aList.size(); ++i) {
        if (i > 0)
            text += aJoin;
        text += withBlank(aList[i]->ToString());
    }
    return text;
}

template <class Child>
bool listsEqual(const TqxSqlPtrList<Child*>& aList1, const TqxSqlPtrList<Child*>& aList2) {
    // Compares position by position, so A AND B does not equal B AND A. Lists of different length
    // are told apart before an element is read.
    if (aList1.size() != aList2.size())
        return false;
    for (size_t i = 0; i < aList1.size(); ++i)
        if (!aList1[i]->Equals(aList2[i]))
            return false;
    return true;
}

void checkIndex(int32_t aIndex, size_t aCount) {
    // The negative case is tested first, because the cast to size_t would turn -1 into a huge
    // index. Valid indexes are 0 to aCount - 1, so an empty list accepts none.
    if (aIndex < 0 || size_t(aIndex) >= aCount)
        throw EqxInternalSQLException(qxFmt("List index out of bounds (%d)", int(aIndex)));
}

} // namespace

// ---- TqxSqlCondExp ----------------------------------------------------------------------------

TqxSqlCondExp::~TqxSqlCondExp() {
    // Done in the destructor's body, while the list of terms is still alive as a member.
    FreeKeptNodes();
}
// The condition becomes the term's keeper unless it is already, as a term made under this parent
// may be. The check keeps such a term from being registered twice. The pointer returned is the one
// passed in.
TqxSqlCondTerm* TqxSqlCondExp::AddCondTerm(TqxSqlCondTerm* aTerm) {
    if (aTerm->Keeper() != this)
        Keep(aTerm);
    CondTermList.push_back(aTerm);
    return aTerm;
}
TqxSqlCondTerm* TqxSqlCondExp::GetCondTerm(int32_t aIndex) const {
    checkIndex(aIndex, CondTermList.size());
    return CondTermList[size_t(aIndex)];
}
// Replaces the list entry alone: the term that stood there is not deleted, unlike in Clear.
void TqxSqlCondExp::SetCondTerm(int32_t aIndex, TqxSqlCondTerm* aTerm) {
    checkIndex(aIndex, CondTermList.size());
    if (aTerm->Keeper() != this)
        Keep(aTerm);
    CondTermList[size_t(aIndex)] = aTerm;
}
// The list is emptied before the terms are destroyed, so while their destructors run this
// condition no longer shows pointers to them.
void TqxSqlCondExp::Clear() {
    TqxSqlPtrList<TqxSqlCondTerm*> terms;
    terms.swap(CondTermList);
    for (TqxSqlCondTerm* term : terms)
        delete term;
}
// The OR of the terms: the first true one settles it, and otherwise one unknown makes the whole
// unknown. Unknown, true gives true; false, unknown gives unknown. A condition without terms is
// unknown, not false.
TqxSqlTriStateBool TqxSqlCondExp::AsBoolean(TqxSqlContext* Context) {
    if (HasStaticValue(Context))
        return ConstantValueBool;
    bool unknown = false;
    for (TqxSqlCondTerm* term : CondTermList) {
        const TqxSqlTriStateBool value = term->AsBoolean(Context);
        if (value == tsbTrue)
            return tsbTrue;
        unknown = unknown || value == tsbUnknown;
    }
    return unknown || CondTermList.empty() ? tsbUnknown : tsbFalse;
}
// As AsBoolean, but each term looks at its factors from level aLevel upwards. A term that has no
// such factor yet counts as true, so a partly joined row is not rejected on what cannot be tested
// yet. It reads the constant flag directly and does not start the check, so the shortcut works
// only where CheckIfStatic has run before.
TqxSqlTriStateBool TqxSqlCondExp::AsBooleanLevel(int32_t aLevel, TqxSqlContext* Context) {
    if (FHasStaticValue)
        return ConstantValueBool;
    bool unknown = false;
    for (TqxSqlCondTerm* term : CondTermList) {
        const TqxSqlTriStateBool value = term->AsBooleanLevel(aLevel, Context);
        if (value == tsbTrue)
            return tsbTrue;
        unknown = unknown || value == tsbUnknown;
    }
    return unknown || CondTermList.empty() ? tsbUnknown : tsbFalse;
}
// With a single term the value passes through unconverted, so a condition that merely wraps a
// number still yields that number. Several terms are an OR, and their result is a Boolean or NULL.
TqxVariant TqxSqlCondExp::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return constantValue(*this, Context);
    if (TqxSqlCondTerm* term = single(CondTermList))
        return term->GetValue(Context);
    return qxSqlTriToValue(AsBoolean(Context));
}
// A wrapper is as Boolean as what it wraps; a real OR is one in any case. CheckIfStatic and
// constantValue rely on this to choose the field of the constant.
bool TqxSqlCondExp::IsBoolean(TqxSqlContext* Context) {
    if (TqxSqlCondTerm* term = single(CondTermList))
        return term->IsBoolean(Context);
    return true;
}
// The levels are stored in the factors; the condition and its terms keep none. aTables must be in
// the order that the levels passed to AsBooleanLevel count in.
void TqxSqlCondExp::SetLevelDep(TqxSqlContext* Context,
                                std::span<TqxSqlTableProxy* const> aTables) {
    for (TqxSqlCondTerm* term : CondTermList)
        term->SetLevelDep(Context, aTables);
}
void TqxSqlCondExp::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (TqxSqlCondTerm* term = single(CondTermList)) {
        term->MatchType(Context, ExpectedType);
        return;
    }
    // GetType raises by itself when one of several terms is not Boolean, so a mismatch inside the
    // OR is found here as well as one with the expected type.
    if (ExpectedType != GetType(Context))
        RaiseTypeMismatch(u"");
}
// A column title for a select list: that of the wrapped expression, or a fixed word when there is
// no single one to name it after.
std::u16string TqxSqlCondExp::GetTitle(bool Qualified) {
    if (TqxSqlCondTerm* term = single(CondTermList))
        return term->GetTitle(Qualified);
    return u"COND";
}
const TqxLocaleDescriptor* TqxSqlCondExp::GetLocaleDesc(TqxSqlContext* Context) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term ? term->GetLocaleDesc(Context) : nullptr;
}
// A real OR is no field reference even when each of its terms is one. FieldReferenced and SameCase
// are then left untouched.
bool TqxSqlCondExp::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                TqxSqlFieldProxy*& FieldReferenced, bool& SameCase) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term && term->IsFieldFrom(Context, Table, FieldReferenced, SameCase);
}
bool TqxSqlCondExp::IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term && term->IsLocalVariable(Context, LocalNameStr);
}
bool TqxSqlCondExp::IsCorrelatedSubquery(TqxSqlContext* Context) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term && term->IsCorrelatedSubquery(Context);
}
// One term that reads the table is enough, since the value of the whole can then change with its
// row.
bool TqxSqlCondExp::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return anyChild(CondTermList, [&](TqxSqlCondTerm* t) { return t->DependsOn(Context, Table); });
}
bool TqxSqlCondExp::RefersTo(std::u16string_view aTableName) {
    return anyChild(CondTermList, [&](TqxSqlCondTerm* t) { return t->RefersTo(aTableName); });
}
bool TqxSqlCondExp::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return anyChild(CondTermList,
                    [&](TqxSqlCondTerm* t) { return t->RefersTo2(aTableName, aColumnName); });
}
bool TqxSqlCondExp::RefersToContextVars(TqxSqlContext* Context) {
    return anyChild(CondTermList,
                    [&](TqxSqlCondTerm* t) { return t->RefersToContextVars(Context); });
}
bool TqxSqlCondExp::RequiresTableScan() {
    return anyChild(CondTermList, [&](TqxSqlCondTerm* t) { return t->RequiresTableScan(); });
}
// One term that can change its answer makes the OR unpredictable, so here each term must agree,
// unlike in the searches for a dependency above.
bool TqxSqlCondExp::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return everyChild(CondTermList,
                      [&](TqxSqlCondTerm* t) { return t->IsDeterministic(Context, aWithinRow); });
}
bool TqxSqlCondExp::IsValidFilterStatement() {
    return everyChild(CondTermList, [&](TqxSqlCondTerm* t) { return t->IsValidFilterStatement(); });
}
// Stops at the first term with an unqualified reference. Later terms are then not visited and add
// nothing to QualRefList, so the list is complete only when the result is true.
bool TqxSqlCondExp::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                 std::vector<std::u16string>* QualRefList) {
    return everyChild(CondTermList, [&](TqxSqlCondTerm* t) {
        return t->AllColumnReferencesQualified(AliasName, QualRefList);
    });
}
void TqxSqlCondExp::Validate(TqxSqlContext* Context) {
    for (TqxSqlCondTerm* term : CondTermList)
        term->Validate(Context);
}
void TqxSqlCondExp::Unbind() {
    for (TqxSqlCondTerm* term : CondTermList)
        term->Unbind();
}
// A correlation is recognised in a lone term alone: beside another term of an OR it would not have
// to hold for a row to qualify.
bool TqxSqlCondExp::IsCorrelationTo(std::u16string_view aMasterTable, std::u16string& aColumnName,
                                    std::u16string& aCorrelatedColumn) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term && term->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn);
}
bool TqxSqlCondExp::IsCorrelationTo(std::u16string_view aDetailTable) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term && term->IsCorrelationTo(aDetailTable);
}
bool TqxSqlCondExp::GetOneSidedFactors(std::u16string_view aAlias, std::u16string_view aTableName,
                                       std::vector<TqxSqlCondFactor*>& aFactors) {
    // The result replaces what the caller's vector held. The factors in it are borrowed from the
    // tree and become invalid when the condition is cleared.
    aFactors.clear();
    if (CondTermList.empty())
        return false;
    // Where the table has an alias, columns are qualified with it, so it takes the place of the
    // table name. The name is a view of the caller's text and is not kept.
    const std::u16string_view name = aAlias.empty() ? aTableName : aAlias;
    for (TqxSqlCondFactor* factor : CondTermList[0]->fCondFactorList)
        if (factor->IsRelationOnlyTo(name))
            aFactors.push_back(factor);
    return !aFactors.empty();
}
// A single term is required, because an IN beside an OR does not bind each row. Within that term
// the IN may be one of several factors.
bool TqxSqlCondExp::ContainsCorrelatedInClause(std::u16string_view aMasterDatabase,
                                               std::u16string_view aMasterTable,
                                               std::u16string& aCorrelatedColumn,
                                               std::u16string& aCorrelatedTable,
                                               std::u16string& aCorrelatedDatabase,
                                               std::u16string& aMasterColumn,
                                               TqxSqlCondFactor*& aInFactor) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term && term->ContainsCorrelatedInClause(aMasterDatabase, aMasterTable,
                                                    aCorrelatedColumn, aCorrelatedTable,
                                                    aCorrelatedDatabase, aMasterColumn, aInFactor);
}
TqxSqlCP* TqxSqlCondExp::GetContainsPrimary() {
    return qxSqlContainsPrimaryOfCondition(CondTermList);
}
void TqxSqlCondExp::CheckIfStatic(TqxSqlContext* Context) {
    checkListStatic(*this, CondTermList, Context);
}
bool TqxSqlCondExp::IsAggregate(bool Strict) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term && term->IsAggregate(Strict);
}
// The type of a real OR is Boolean, but each term is asked first, so a term such as a bare number
// raises the mismatch here.
TqxFieldType TqxSqlCondExp::GetType(TqxSqlContext* Context) {
    if (TqxSqlCondTerm* term = single(CondTermList))
        return term->GetType(Context);
    for (TqxSqlCondTerm* term : CondTermList)
        if (term->GetType(Context) != qxtBoolean)
            RaiseTypeMismatch(u"");
    return qxtBoolean;
}
int32_t TqxSqlCondExp::GetSize(TqxSqlContext* Context) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term ? term->GetSize(Context) : 1;
}
int32_t TqxSqlCondExp::GetDecimals(TqxSqlContext* Context) {
    TqxSqlCondTerm* term = single(CondTermList);
    return term ? term->GetDecimals(Context) : 0;
}
// Takes deep copies of the terms, each made with this condition as parent. The own terms are
// deleted before the source is read, so the source must be another node. Stored constants are not
// taken over.
void TqxSqlCondExp::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlCondExp&>(Source);
    Clear();
    for (TqxSqlCondTerm* term : source.CondTermList)
        AddCondTerm(static_cast<TqxSqlCondTerm*>(term->Clone(this)));
}
TqxSqlNode* TqxSqlCondExp::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The class must be the same exactly, and the terms must match in the same order. Stored constants
// take no part.
bool TqxSqlCondExp::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    return listsEqual(CondTermList, static_cast<const TqxSqlCondExp*>(ANode)->CondTermList);
}
std::u16string TqxSqlCondExp::ToString() const {
    return listText(CondTermList, u" OR");
}
// The node reports itself before its terms, so a callback sees a parent ahead of its children.
void TqxSqlCondExp::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                             bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlCondTerm* term : CondTermList)
        term->Traverse(Callback, UserData, IncludeNested);
}
// Old terms go first, so loading replaces the content. Each term is read with this condition as
// its parent, and AddCondTerm puts it in the list in stream order.
void TqxSqlCondExp::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    const int32_t count = Stream.ReadCount(1);
    for (int32_t i = 0; i < count; ++i)
        AddCondTerm(Stream.ReadNodeOf<TqxSqlCondTerm>(this));
}
void TqxSqlCondExp::SaveToStream(TqxSqlPSMWriter& Stream) const {
    saveList(Stream, CondTermList);
}

// ---- TqxSqlCondTerm ---------------------------------------------------------------------------

TqxSqlCondTerm::~TqxSqlCondTerm() {
    FreeKeptNodes();
}
// Takes the factor over as AddCondTerm takes a term. The known value of the term is not folded
// again here; that happens when a factor's value is set.
TqxSqlCondFactor* TqxSqlCondTerm::AddCondFactor(TqxSqlCondFactor* aFactor) {
    if (aFactor->Keeper() != this)
        Keep(aFactor);
    fCondFactorList.push_back(aFactor);
    return aFactor;
}
void TqxSqlCondTerm::InsertCondFactor(int32_t aIndex, TqxSqlCondFactor* aFactor) {
    // An insert may also go behind the last factor, so an index equal to the size is accepted:
    // with two factors 0, 1 and 2 are valid. checkIndex would refuse 2, so it is called only for
    // an index already found bad, to raise the usual error.
    if (aIndex < 0 || size_t(aIndex) > fCondFactorList.size())
        checkIndex(aIndex, fCondFactorList.size());
    if (aFactor->Keeper() != this)
        Keep(aFactor);
    fCondFactorList.insert(fCondFactorList.begin() + aIndex, aFactor);
}
TqxSqlCondFactor* TqxSqlCondTerm::GetCondFactor(int32_t aIndex) const {
    checkIndex(aIndex, fCondFactorList.size());
    return fCondFactorList[size_t(aIndex)];
}
// The entry leaves the list before the factor is deleted, so the list holds no dangling pointer
// while the destructor runs.
void TqxSqlCondTerm::DeleteCondFactor(int32_t aIndex) {
    checkIndex(aIndex, fCondFactorList.size());
    TqxSqlCondFactor* factor = fCondFactorList[size_t(aIndex)];
    fCondFactorList.erase(fCondFactorList.begin() + aIndex);
    delete factor;
}
// Takes the factor off the list without deleting it, for a caller that goes on using it;
// DeleteCondFactor is the one that destroys. The search is by address, not by equal content, and a
// factor that is not there raises.
void TqxSqlCondTerm::RemoveFactor(TqxSqlCondFactor* aFactor) {
    for (auto it = fCondFactorList.begin(); it != fCondFactorList.end(); ++it) {
        if (*it == aFactor) {
            fCondFactorList.erase(it);
            return;
        }
    }
    throw EqxInternalSQLException(u"Factor not found");
}
// Swaps the list out first for the same reason as the condition's Clear.
void TqxSqlCondTerm::Clear() {
    TqxSqlPtrList<TqxSqlCondFactor*> factors;
    factors.swap(fCondFactorList);
    for (TqxSqlCondFactor* factor : factors)
        delete factor;
}
// The term has a known value when all its factors share one: all true gives true and all false
// gives false. A mixture gives unknown, although one false factor would settle the AND; evaluation
// then goes factor by factor and meets the known false there. An empty term has no known value.
void TqxSqlCondTerm::RefoldKnownValue() {
    if (fCondFactorList.empty()) {
        ctKnownValue = kvUnknown;
        return;
    }
    const TqxSqlKnownValue first = fCondFactorList[0]->cfKnownValue;
    for (TqxSqlCondFactor* factor : fCondFactorList)
        if (factor->cfKnownValue != first || factor->cfKnownValue == kvUnknown) {
            ctKnownValue = kvUnknown;
            return;
        }
    ctKnownValue = first;
}
// Values set by the planner come first, ahead of the constant check, because they hold for the
// rows being read and cost no evaluation. The order is the same in the two level-wise variants.
TqxSqlTriStateBool TqxSqlCondTerm::AsBoolean(TqxSqlContext* Context) {
    if (ctKnownValue == kvTrue)
        return tsbTrue;
    if (ctKnownValue == kvFalse)
        return tsbFalse;
    if (HasStaticValue(Context))
        return ConstantValueBool;
    // Each factor is due here, whatever its level.
    return andOfFactors(fCondFactorList, Context, [](const TqxSqlCondFactor&) { return true; });
}
TqxSqlTriStateBool TqxSqlCondTerm::AsBooleanLevel(int32_t aLevel, TqxSqlContext* Context) {
    if (ctKnownValue == kvTrue)
        return tsbTrue;
    if (ctKnownValue == kvFalse)
        return tsbFalse;
    if (FHasStaticValue)
        return ConstantValueBool;
    // Takes the factors that need no table below aLevel. With aLevel 1, factors of levels 1 and 2
    // and those that read no table are tested, and one that needs table 0 waits.
    return andOfFactors(fCondFactorList, Context, [aLevel](const TqxSqlCondFactor& aFactor) {
        return aFactor.EvalLevel >= aLevel;
    });
}
// As for the condition: a lone factor passes its value on as it is, and an AND of several yields a
// Boolean or NULL.
TqxVariant TqxSqlCondTerm::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return constantValue(*this, Context);
    if (TqxSqlCondFactor* factor = single(fCondFactorList))
        return factor->GetValue(Context);
    return qxSqlTriToValue(AsBoolean(Context));
}
bool TqxSqlCondTerm::IsBoolean(TqxSqlContext* Context) {
    if (TqxSqlCondFactor* factor = single(fCondFactorList))
        return factor->IsBoolean(Context);
    return true;
}
// Tests each level's own factors instead of all from a level upwards, so that a factor tested at
// one level is not repeated at the next. Factors that read no table have a level of aLevels or
// more and are tested at the first and the last level. With aLevels 3, a factor of level 1 runs at
// level 1, and one of level 3 at levels 0 and 2.
TqxSqlTriStateBool TqxSqlCondTerm::AsBooleanOnLevel(int32_t aLevel, int32_t aLevels,
                                                    TqxSqlContext* Context) {
    if (ctKnownValue == kvTrue)
        return tsbTrue;
    if (ctKnownValue == kvFalse)
        return tsbFalse;
    if (FHasStaticValue)
        return ConstantValueBool;
    return andOfFactors(
        fCondFactorList, Context, [aLevel, aLevels](const TqxSqlCondFactor& aFactor) {
            return aFactor.EvalLevel == aLevel ||
                   (aFactor.EvalLevel >= aLevels && (aLevel == 0 || aLevel == aLevels - 1)) ||
                   (aLevel == aLevels - 1 && aFactor.EvalLevel > aLevel);
        });
}
void TqxSqlCondTerm::SetLevelDep(TqxSqlContext* Context,
                                 std::span<TqxSqlTableProxy* const> aTables) {
    // A factor that depends on none of the tables keeps this number, one more than the highest
    // index, which the level-wise methods take as readable at any level.
    const auto levels = static_cast<int32_t>(aTables.size());
    for (TqxSqlCondFactor* factor : fCondFactorList) {
        factor->EvalLevel = levels;
        // Runs from the last table to the first, so the final assignment is the lowest index the
        // factor depends on. With tables A, B, C a factor on A and C gets 0, one on B and C gets
        // 1, and one on C alone 2. The test i-- > 0 counts an unsigned index down to 0 without
        // wrapping round.
        for (size_t i = aTables.size(); i-- > 0;)
            if (factor->DependsOn(Context, aTables[i]))
                factor->EvalLevel = static_cast<int32_t>(i);
        // An EXISTS that reads no enclosing row has one answer in a run: it
        // is asked for each row of the outermost level, not again for each
        // combined row.
        if (factor->EvalLevel == levels && levels > 1 &&
            dynamic_cast<TqxSqlCPExists*>(factor->GetCondPrimary()) &&
            !factor->IsCorrelatedSubquery(Context))
            factor->EvalLevel = levels - 1;
    }
}
// A lone factor is matched as the expression it wraps. For an AND the expected type must be
// Boolean, and the factors are matched against the first one's type as well.
void TqxSqlCondTerm::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (TqxSqlCondFactor* factor = single(fCondFactorList)) {
        factor->MatchType(Context, ExpectedType);
        return;
    }
    if (ExpectedType != qxtBoolean)
        RaiseTypeMismatch(u"");
    if (fCondFactorList.empty())
        return;
    // The first factor sets the type for the rest, so the loop starts at 1.
    const TqxFieldType first = fCondFactorList[0]->GetType(Context);
    for (size_t i = 1; i < fCondFactorList.size(); ++i)
        fCondFactorList[i]->MatchType(Context, first);
}
std::u16string TqxSqlCondTerm::GetTitle(bool Qualified) {
    if (TqxSqlCondFactor* factor = single(fCondFactorList))
        return factor->GetTitle(Qualified);
    return u"COND";
}
const TqxLocaleDescriptor* TqxSqlCondTerm::GetLocaleDesc(TqxSqlContext* Context) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor ? factor->GetLocaleDesc(Context) : nullptr;
}
// An AND of several factors is no field, and the output references then stay as they were. The
// same holds for the local variable below.
bool TqxSqlCondTerm::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                 TqxSqlFieldProxy*& FieldReferenced, bool& SameCase) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor && factor->IsFieldFrom(Context, Table, FieldReferenced, SameCase);
}
bool TqxSqlCondTerm::IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor && factor->IsLocalVariable(Context, LocalNameStr);
}
bool TqxSqlCondTerm::IsCorrelatedSubquery(TqxSqlContext* Context) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor && factor->IsCorrelatedSubquery(Context);
}
// Any factor that reads the table makes the term depend on it; SetLevelDep asks the same question
// factor by factor.
bool TqxSqlCondTerm::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return anyChild(fCondFactorList,
                    [&](TqxSqlCondFactor* f) { return f->DependsOn(Context, Table); });
}
bool TqxSqlCondTerm::RefersTo(std::u16string_view aTableName) {
    return anyChild(fCondFactorList, [&](TqxSqlCondFactor* f) { return f->RefersTo(aTableName); });
}
bool TqxSqlCondTerm::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return anyChild(fCondFactorList,
                    [&](TqxSqlCondFactor* f) { return f->RefersTo2(aTableName, aColumnName); });
}
bool TqxSqlCondTerm::RefersToContextVars(TqxSqlContext* Context) {
    return anyChild(fCondFactorList,
                    [&](TqxSqlCondFactor* f) { return f->RefersToContextVars(Context); });
}
bool TqxSqlCondTerm::RequiresTableScan() {
    return anyChild(fCondFactorList, [&](TqxSqlCondFactor* f) { return f->RequiresTableScan(); });
}
// All factors must be deterministic, since each can decide the AND.
bool TqxSqlCondTerm::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return everyChild(fCondFactorList,
                      [&](TqxSqlCondFactor* f) { return f->IsDeterministic(Context, aWithinRow); });
}
bool TqxSqlCondTerm::IsValidFilterStatement() {
    return everyChild(fCondFactorList,
                      [&](TqxSqlCondFactor* f) { return f->IsValidFilterStatement(); });
}
bool TqxSqlCondTerm::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                  std::vector<std::u16string>* QualRefList) {
    return everyChild(fCondFactorList, [&](TqxSqlCondFactor* f) {
        return f->AllColumnReferencesQualified(AliasName, QualRefList);
    });
}
void TqxSqlCondTerm::Validate(TqxSqlContext* Context) {
    for (TqxSqlCondFactor* factor : fCondFactorList)
        factor->Validate(Context);
}
void TqxSqlCondTerm::Unbind() {
    for (TqxSqlCondFactor* factor : fCondFactorList)
        factor->Unbind();
}
// As in the condition, a lone factor is required; further factors would narrow the rows beyond the
// correlation.
bool TqxSqlCondTerm::IsCorrelationTo(std::u16string_view aMasterTable, std::u16string& aColumnName,
                                     std::u16string& aCorrelatedColumn) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor && factor->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn);
}
bool TqxSqlCondTerm::IsCorrelationTo(std::u16string_view aDetailTable) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor && factor->IsCorrelationTo(aDetailTable);
}
bool TqxSqlCondTerm::HasFiltersOn(std::u16string_view aAlias,
                                  std::vector<TqxSqlCondFactor*>& aFactors) {
    // Appends to aFactors without clearing it, unlike GetOneSidedFactors, so a caller can collect
    // over several terms. The result tells whether this term added something, not whether the
    // vector is filled.
    bool any = false;
    for (TqxSqlCondFactor* factor : fCondFactorList)
        if (factor->IsConstantFilterOn(aAlias)) {
            aFactors.push_back(factor);
            any = true;
        }
    return any;
}
bool TqxSqlCondTerm::ContainsCorrelatedInClause(std::u16string_view aMasterDatabase,
                                                std::u16string_view aMasterTable,
                                                std::u16string& aCorrelatedColumn,
                                                std::u16string& aCorrelatedTable,
                                                std::u16string& aCorrelatedDatabase,
                                                std::u16string& aMasterColumn,
                                                TqxSqlCondFactor*& aInFactor) {
    // Other factors may stand beside the IN, since each part of an AND has to hold anyway. The
    // first that qualifies fills the outputs, and aInFactor tells the caller which one it was.
    for (TqxSqlCondFactor* factor : fCondFactorList)
        if (factor->ContainsCorrelatedInClause(aMasterDatabase, aMasterTable, aCorrelatedColumn,
                                               aCorrelatedTable, aCorrelatedDatabase, aMasterColumn,
                                               aInFactor))
            return true;
    return false;
}
TqxSqlCP* TqxSqlCondTerm::GetContainsPrimary() {
    return qxSqlContainsPrimaryOfTerm(fCondFactorList);
}
void TqxSqlCondTerm::CheckIfStatic(TqxSqlContext* Context) {
    checkListStatic(*this, fCondFactorList, Context);
}
bool TqxSqlCondTerm::IsAggregate(bool Strict) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor && factor->IsAggregate(Strict);
}
TqxFieldType TqxSqlCondTerm::GetType(TqxSqlContext* Context) {
    if (TqxSqlCondFactor* factor = single(fCondFactorList))
        return factor->GetType(Context);
    // The types are asked for although they are not used: a factor with a nested condition raises
    // its own mismatch while working out its type. Unlike the condition, the term does not demand
    // that each be Boolean.
    for (TqxSqlCondFactor* factor : fCondFactorList)
        factor->GetType(Context);
    return qxtBoolean;
}
int32_t TqxSqlCondTerm::GetSize(TqxSqlContext* Context) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor ? factor->GetSize(Context) : 1;
}
int32_t TqxSqlCondTerm::GetDecimals(TqxSqlContext* Context) {
    TqxSqlCondFactor* factor = single(fCondFactorList);
    return factor ? factor->GetDecimals(Context) : 0;
}
// Deep copies as in the condition, and the source must again be another node. Neither the known
// value nor a stored constant is copied, since they belong to the run of the source.
void TqxSqlCondTerm::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlCondTerm&>(Source);
    Clear();
    for (TqxSqlCondFactor* factor : source.fCondFactorList)
        AddCondFactor(static_cast<TqxSqlCondFactor*>(factor->Clone(this)));
}
TqxSqlNode* TqxSqlCondTerm::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Compares the factors in order; known values and levels make no difference.
bool TqxSqlCondTerm::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    return listsEqual(fCondFactorList, static_cast<const TqxSqlCondTerm*>(ANode)->fCondFactorList);
}
std::u16string TqxSqlCondTerm::ToString() const {
    return listText(fCondFactorList, u" AND");
}
void TqxSqlCondTerm::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlCondFactor* factor : fCondFactorList)
        factor->Traverse(Callback, UserData, IncludeNested);
}
// Mirrors SaveToStream: a count and then that many factors, each read with this term as parent.
void TqxSqlCondTerm::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    const int32_t count = Stream.ReadCount(1);
    for (int32_t i = 0; i < count; ++i)
        AddCondFactor(Stream.ReadNodeOf<TqxSqlCondFactor>(this));
}
void TqxSqlCondTerm::SaveToStream(TqxSqlPSMWriter& Stream) const {
    saveList(Stream, fCondFactorList);
}

// ---- TqxSqlCondFactor -------------------------------------------------------------------------

TqxSqlCondFactor::~TqxSqlCondFactor() {
    FreeKeptNodes();
}
void TqxSqlCondFactor::SetCondPrimary(TqxSqlCP* aPredicate) {
    // Setting the present predicate again must do nothing, because the code below would delete it
    // and then store the dead pointer.
    if (FCondPrimary == aPredicate)
        return;
    TqxSqlCP* old = FCondPrimary;
    // The field is null while the old predicate is destroyed, and the new one is stored after it
    // has been taken over. Callers must not use the old pointer afterwards; null is accepted and
    // leaves the factor without a predicate.
    FCondPrimary = nullptr;
    delete old;
    if (aPredicate && aPredicate->Keeper() != this)
        Keep(aPredicate);
    FCondPrimary = aPredicate;
}
// The planner's word on whether this factor holds for the rows now read. The term's folded value
// depends on it, so it must be refolded with each change; writing cfKnownValue directly would
// leave the term with the old answer.
void TqxSqlCondFactor::SetKnownValue(TqxSqlKnownValue aValue) {
    cfKnownValue = aValue;
    // Set for every key range a query reads: the parent's class is asked
    // of its class chain, not by a cast's search.
    TqxSqlNode* parent = GetParent();
    // A factor may have no parent or one that is not a term, and then there is nothing to fold.
    if (parent != nullptr && parent->ClassType().InheritsFrom(TqxSqlCondTerm::StaticClass()))
        static_cast<TqxSqlCondTerm*>(parent)->RefoldKnownValue();
}
// Asks the cheapest source first: the planner's value, then the stored constant, then the
// predicate. The first two already include the NOT, so it is applied only in the last step, where
// GetTruth receives it.
TqxSqlTriStateBool TqxSqlCondFactor::AsBoolean(TqxSqlContext* Context) {
    if (cfKnownValue == kvTrue)
        return tsbTrue;
    if (cfKnownValue == kvFalse)
        return tsbFalse;
    if (HasStaticValue(Context))
        return ConstantValueBool;
    return FCondPrimary->GetTruth(Context, FUnaryNot);
}
TqxVariant TqxSqlCondFactor::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return constantValue(*this, Context);
    // NOT makes a truth value of whatever the predicate yields, so the way leads through
    // AsBoolean. Without it the predicate's own value is returned, which may be a number or a
    // text.
    if (FUnaryNot)
        return qxSqlTriToValue(AsBoolean(Context));
    return FCondPrimary->GetValue(Context);
}
bool TqxSqlCondFactor::IsBoolean(TqxSqlContext* Context) {
    return FCondPrimary->IsBoolean(Context);
}
// Under NOT the result is a Boolean whatever the predicate is, so the predicate is not asked to
// match the expected type.
void TqxSqlCondFactor::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (!FUnaryNot)
        FCondPrimary->MatchType(Context, ExpectedType);
    else if (ExpectedType != qxtBoolean)
        RaiseTypeMismatch(u"");
}
std::u16string TqxSqlCondFactor::GetTitle(bool Qualified) {
    return FCondPrimary->GetTitle(Qualified);
}
const TqxLocaleDescriptor* TqxSqlCondFactor::GetLocaleDesc(TqxSqlContext* Context) {
    return FCondPrimary->GetLocaleDesc(Context);
}
// NOT x is no longer the field x, so a negated factor is not passed off as a field, nor as a local
// variable below.
bool TqxSqlCondFactor::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                   TqxSqlFieldProxy*& FieldReferenced, bool& SameCase) {
    return !FUnaryNot && FCondPrimary->IsFieldFrom(Context, Table, FieldReferenced, SameCase);
}
bool TqxSqlCondFactor::IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) {
    return !FUnaryNot && FCondPrimary->IsLocalVariable(Context, LocalNameStr);
}
bool TqxSqlCondFactor::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return FCondPrimary->IsCorrelatedSubquery(Context);
}
// NOT changes the answer but not what is read, so the questions about dependencies go to the
// predicate unchanged.
bool TqxSqlCondFactor::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FCondPrimary->DependsOn(Context, Table);
}
bool TqxSqlCondFactor::RefersTo(std::u16string_view aTableName) {
    return FCondPrimary->RefersTo(aTableName);
}
bool TqxSqlCondFactor::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FCondPrimary->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCondFactor::RefersToContextVars(TqxSqlContext* Context) {
    return FCondPrimary->RefersToContextVars(Context);
}
bool TqxSqlCondFactor::RequiresTableScan() {
    return FCondPrimary->RequiresTableScan();
}
bool TqxSqlCondFactor::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FCondPrimary->IsDeterministic(Context, aWithinRow);
}
bool TqxSqlCondFactor::IsValidFilterStatement() {
    return FCondPrimary->IsValidFilterStatement();
}
bool TqxSqlCondFactor::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                    std::vector<std::u16string>* QualRefList) {
    return FCondPrimary->AllColumnReferencesQualified(AliasName, QualRefList);
}
void TqxSqlCondFactor::Validate(TqxSqlContext* Context) {
    FCondPrimary->Validate(Context);
}
void TqxSqlCondFactor::Unbind() {
    // A factor can be without a predicate, as after SetCondPrimary with null, and unbinding must
    // still work then.
    if (FCondPrimary)
        FCondPrimary->Unbind();
}
// Asks whether the factor has the form column, operator, argument, from which the planner can make
// a key range on Table. The outputs may have been written even when the result is false, so they
// count only after true.
bool TqxSqlCondFactor::IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                    TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                                    TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                                    bool RaiseExceptions) {
    // Cleared first, because the casts below read it and a predicate need not set it, as the base
    // class shows.
    ArgExpression = nullptr;
    if (!FCondPrimary->IsRelationTo(Context, Table, FieldReferenced, Operator, ArgExpression,
                                    SameCase, IsNullTest, RaiseExceptions))
        return false;
    if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(ArgExpression)) {
        // The argument must be known before a row of the table is read. In a = b + 1 with both
        // columns from Table the bound would change from row to row, so it cannot limit a range. A
        // list argument is held to the same rule.
        if (expression->DependsOn(Context, Table))
            return false;
    } else if (auto* list = dynamic_cast<TqxSqlSimpleExpressionList*>(ArgExpression)) {
        if (list->DependsOn(Context, Table))
            return false;
    }
    if (FUnaryNot) {
        // NOT (x IS TRUE) and NOT (x IS FALSE) accept the rows where x is
        // NULL, which no key range of x <> TRUE or x <> FALSE gives.
        if (auto* is = dynamic_cast<TqxSqlCPIs*>(FCondPrimary); is && is->FIsOp != ioNull)
            return false;
        // The range is that of the opposite operator: NOT (a < 5) is reported as a >= 5. NULL rows
        // satisfy neither form, so nothing is lost.
        Operator = qxSqlInverseRelOp(Operator);
    }
    return true;
}
bool TqxSqlCondFactor::IsRelationOnlyTo(std::u16string_view aTableName) {
    return FCondPrimary->IsRelationOnlyTo(aTableName);
}
bool TqxSqlCondFactor::IsSimpleRelationBetween(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                               TqxSqlTableProxy* Table2, TqxSqlFieldProxy*& Field1,
                                               TqxSqlFieldProxy*& Field2, bool UpperLowerAccepted) {
    return FCondPrimary->IsSimpleRelationBetween(Context, Table1, Table2, Field1, Field2,
                                                 UpperLowerAccepted);
}
bool TqxSqlCondFactor::IsConstantFilterOn(std::u16string_view aTableName) {
    return FCondPrimary->IsConstantFilterOn(aTableName);
}
bool TqxSqlCondFactor::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) {
    return FCondPrimary->IsConstantFilterOn(Context, Table1);
}
bool TqxSqlCondFactor::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                          std::u16string& aColumnName) {
    // A predicate that cannot be resolved raises here, and for this question that simply means it
    // is no filter on the table. The other two overloads let the exception through.
    try {
        return FCondPrimary->IsConstantFilterOn(Context, Table1, aColumnName);
    } catch (const EqxBaseException&) {
        return false;
    }
}
bool TqxSqlCondFactor::IsNonNullFilterOn(std::u16string_view aTableName) {
    return FCondPrimary->IsNonNullFilterOn(aTableName);
}
bool TqxSqlCondFactor::AlterTableRef(std::u16string_view aNewTableName,
                                     std::u16string_view aNewColumnName) {
    return FCondPrimary->AlterTableRef(aNewTableName, aNewColumnName);
}
bool TqxSqlCondFactor::IsCorrelationTo(std::u16string_view aMasterTable,
                                       std::u16string& aColumnName,
                                       std::u16string& aCorrelatedColumn) {
    // Correlations are sought in plain comparisons; any other kind of predicate answers no.
    auto* comparison = dynamic_cast<TqxSqlCPSimple*>(FCondPrimary);
    return comparison && comparison->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn);
}
bool TqxSqlCondFactor::IsCorrelationTo(std::u16string_view aDetailTable) {
    auto* comparison = dynamic_cast<TqxSqlCPSimple*>(FCondPrimary);
    return comparison && comparison->IsCorrelationTo(aDetailTable);
}
bool TqxSqlCondFactor::ContainsCorrelatedInClause(std::u16string_view aMasterDatabase,
                                                  std::u16string_view aMasterTable,
                                                  std::u16string& aCorrelatedColumn,
                                                  std::u16string& aCorrelatedTable,
                                                  std::u16string& aCorrelatedDatabase,
                                                  std::u16string& aMasterColumn,
                                                  TqxSqlCondFactor*& aInFactor) {
    // column IN (SELECT column FROM table), the left column of the master
    // table (qualified with its name or not).
    auto* in = dynamic_cast<TqxSqlCPIn*>(FCondPrimary);
    auto* sub = in ? dynamic_cast<TqxSqlInSub*>(in->FInClause) : nullptr;
    // Needs an IN over a sub-query that is present, with a left side, and no NOT on the factor,
    // since NOT would select the rows without a match.
    if (FUnaryNot || !sub || !sub->SubQuery() || !in->FSimpleExp)
        return false;
    std::u16string database, table, column;
    // The left side must be a bare column. An empty table or database name means it was not
    // qualified and is accepted; a name that is given must match the master's.
    if (!in->FSimpleExp->IsColumn(database, table, column) || column.empty() ||
        (!table.empty() && qxCompareStringLocaleI(table, aMasterTable) != 0) ||
        (!database.empty() && qxCompareStringLocaleI(database, aMasterDatabase) != 0))
        return false;
    // The sub-query's answer goes into locals first, so that the caller's outputs stay untouched
    // when it is not a column of one table.
    std::u16string correlatedColumn, correlatedTable, correlatedDatabase;
    if (!sub->SubQuery()->IsColumnOfOneTable(correlatedColumn, correlatedTable,
                                             correlatedDatabase))
        return false;
    // From here on nothing can fail the test, and all outputs are set together.
    aCorrelatedColumn = correlatedColumn;
    aCorrelatedTable = correlatedTable;
    aCorrelatedDatabase = correlatedDatabase;
    aMasterColumn = column;
    // The caller gets the factor itself, still owned by its term.
    aInFactor = this;
    return true;
}
void TqxSqlCondFactor::CheckIfStatic(TqxSqlContext* Context) {
    // Set before the predicate is asked, so that each return below leaves a finished answer. False
    // stands until a constant has really been stored.
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    if (!FCondPrimary->HasStaticValue(Context)) {
        // IS [NOT] NULL on a plain column reads the field's null flag.
        auto* isNull = dynamic_cast<TqxSqlCPIs*>(FCondPrimary);
        // The cast accepts derived classes as well; comparing the class exactly lets through the
        // general predicate alone, so one that was already exchanged is not exchanged again.
        if (isNull && &isNull->ClassType() == &TqxSqlCPIs::StaticClass() &&
            isNull->IsNullFilterOnField(Context)) {
            // The replacement is made with this factor as parent, and everything it needs is
            // copied from the old predicate before SetCondPrimary deletes that one; isNull must
            // not be used after it.
            auto* turned = new TqxSqlCPIsNullFilterOnField(this);
            turned->FIsOp = isNull->FIsOp;
            turned->FUnaryNot = isNull->FUnaryNot;
            // A copy made under the new predicate: the tested expression's
            // column is bound again through its own parents (an unbound
            // sub-query binds it anew), which a moved one would not have.
            turned->SetTested(qxSqlCloneExpression(isNull->FSimpleExp, turned));
            // The predicate it replaces has just been found not constant, so the new one need not
            // be asked again.
            turned->FCheckedIfStatic = true;
            SetCondPrimary(turned);
            // Setup runs once the predicate has its place in the tree, after its tested expression
            // and flags are set.
            turned->Setup(Context);
        }
        // The factor stays non-constant, whether its predicate was exchanged or not.
        return;
    }
    if (IsBoolean(Context)) {
        // The NOT is folded into the stored truth value, so AsBoolean returns it as it is and must
        // not negate it again.
        ConstantValueBool = qxSqlValueToTri(FCondPrimary->GetValue(Context), FUnaryNot);
    } else {
        ConstantValueVar = TqxVariant();
        // GetValue applies the NOT itself, and since FHasStaticValue is still false it computes
        // the value instead of returning the field just emptied.
        ConstantValueVar = GetValue(Context);
    }
    FHasStaticValue = true;
}
// A negated aggregate is a condition over its result, not the aggregate itself.
bool TqxSqlCondFactor::IsAggregate(bool Strict) {
    return !FUnaryNot && FCondPrimary->IsAggregate(Strict);
}
// NOT yields a Boolean of size 1 whatever stands behind it; without NOT both come from the
// predicate.
TqxFieldType TqxSqlCondFactor::GetType(TqxSqlContext* Context) {
    return FUnaryNot ? qxtBoolean : FCondPrimary->GetType(Context);
}
int32_t TqxSqlCondFactor::GetSize(TqxSqlContext* Context) {
    return FUnaryNot ? 1 : FCondPrimary->GetSize(Context);
}
int32_t TqxSqlCondFactor::GetDecimals(TqxSqlContext* Context) {
    return FCondPrimary->GetDecimals(Context);
}
// Copies the NOT and a clone of the predicate, which may be absent. The own predicate is deleted
// first, so the source must be another factor. Known value, level and stored constant are left
// out.
void TqxSqlCondFactor::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlCondFactor&>(Source);
    SetCondPrimary(nullptr);
    FUnaryNot = source.FUnaryNot;
    if (source.FCondPrimary)
        SetCondPrimary(static_cast<TqxSqlCP*>(source.FCondPrimary->Clone(this)));
}
TqxSqlNode* TqxSqlCondFactor::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The NOT counts as part of the content: x = 1 and NOT x = 1 are different factors, although their
// predicates are identical.
bool TqxSqlCondFactor::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCondFactor*>(ANode);
    return other->FUnaryNot == FUnaryNot && NodesIdentical(FCondPrimary, other->FCondPrimary);
}
std::u16string TqxSqlCondFactor::ToString() const {
    const std::u16string text = FCondPrimary ? FCondPrimary->ToString() : std::u16string();
    // A predicate text without a leading blank gets one, so NOT does not run into it. A factor
    // without a predicate gives an empty text, or NOT alone.
    return FUnaryNot ? u" NOT" + withBlank(text) : text;
}
void TqxSqlCondFactor::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    // Reports the factor first and then its predicate, if it has one; IncludeNested is passed on
    // for the predicate to act upon.
    Callback(this, UserData);
    if (FCondPrimary)
        FCondPrimary->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlCondFactor::LoadFromStream(TqxSqlPSMReader& Stream) {
    // SaveToStream writes 1 or 0; any number but 1 reads as no NOT.
    FUnaryNot = Stream.ReadInt() == 1;
    // The old predicate is removed before reading, so if the stream raises, the factor is left
    // empty and not with a predicate that does not belong to the flag just read.
    SetCondPrimary(nullptr);
    SetCondPrimary(Stream.ReadNodeOf<TqxSqlCP>(this));
}
void TqxSqlCondFactor::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The flag goes before the predicate, and LoadFromStream depends on that order.
    Stream.WriteInt(FUnaryNot ? 1 : 0);
    Stream.WriteNode(FCondPrimary);
}

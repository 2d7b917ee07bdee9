/*
 * Lets a query stand inside an SQL condition or value by forwarding the outer expression's
 * questions to it. Each node holds the query in FSubQuery: questions about rows, types and
 * dependence go through IqxSqlSubQuery, while structural calls such as RefersTo, Simplify and
 * Unbind go to the query node itself. A query enters through SetSubQuery or SetWrapped, which make
 * the node its keeper. Assign and LoadFromStream delete the old query and clear the field before
 * they attach a new one, so a failure in between leaves no dangling pointer.
 */
#include "engine/sql/expr/qxsqlCPSubQuery.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// A row value in the scalar sub-query's message.
std::u16string subQueryRowText(const TqxVariant& aValue) {
    // NULL has its own marker, so a reader of the message can tell it from a value whose text is
    // empty.
    if (aValue.IsNull())
        return u"<null>";
    // This text is built while another error is being reported. A value that cannot be converted
    // therefore becomes "?", so that its ErtlException does not replace the scalar sub-query
    // error.
    try {
        return qxSqlValueToText(aValue);
    } catch (const ErtlException&) {
        return u"?";
    }
}

// Keeps aSubQuery as the sub-query of aOwner.
void keepSubQuery(TqxSqlNode* aOwner, TqxSqlRootNode*& aField, TqxSqlRootNode* aSubQuery) {
    // A query that was created under aOwner already has it as keeper, and Keep is called only for
    // one taken over from elsewhere. A null query just clears the field. The query held before is
    // not freed here, so a caller that replaces one deletes it first.
    if (aSubQuery && aSubQuery->Keeper() != aOwner)
        aOwner->Keep(aSubQuery);
    aField = aSubQuery;
}

std::u16string parenthesised(const TqxSqlRootNode* aQuery) {
    // A missing query prints as " ()", so ToString also works on a node whose sub-query is not set
    // yet.
    return u" (" + (aQuery ? aQuery->ToString() : std::u16string()) + u")";
}

} // namespace

void qxSqlRaiseScalarSubQueryRows(std::u16string_view aText, const TqxVariant& aValue1,
                                  const TqxVariant& aValue2) {
    throw EqxInternalSQLException(u"Scalar sub-query expected:\"" + std::u16string(aText) +
                                  u"\". First two row values in sub-query result were: (" +
                                  subQueryRowText(aValue1) + u"),(" + subQueryRowText(aValue2) +
                                  u")");
}

void qxSqlRaiseSingleValueQuery(std::u16string_view aText) {
    throw EqxSqlException(u"Single-value query expected:\"" + std::u16string(aText) + u"\"");
}

TqxSqlRootNode* qxSqlReadSubQuery(TqxSqlPSMReader& Stream, TqxSqlNode* aOwner,
                                  std::u16string_view aError) {
    TqxSqlNode* node = Stream.ReadNode(aOwner);
    // Two conditions must hold: the node is a TqxSqlRootNode, and it answers through
    // IqxSqlSubQuery. dynamic_cast yields null for a null node too, so an absent node takes the
    // same error path, where deleting null does nothing.
    auto* query = dynamic_cast<TqxSqlRootNode*>(node);
    if (query == nullptr || qxSqlSubQueryOf(query) == nullptr) {
        // The node is deleted before the raise because the caller never receives a pointer to it.
        delete node;
        qxSqlRaiseDamagedStream(aError);
    }
    return query;
}

// ---- TqxSqlAllOrAnyClause ----------------------------------------------------------------------

TqxSqlAllOrAnyClause::~TqxSqlAllOrAnyClause() {
    FreeKeptNodes();
}
void TqxSqlAllOrAnyClause::SetSubQuery(TqxSqlRootNode* aSubQuery) {
    keepSubQuery(this, FSubQuery, aSubQuery);
}
TqxVariant TqxSqlAllOrAnyClause::Evaluate(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                                          const TqxVariant& Val) {
    // The quantifier is only a choice between two questions. For 5 > ALL over the rows 1 and 2,
    // CheckAllValues gets the operator and the value 5; the same text with ANY or SOME goes to
    // CheckAnyValue. The three-valued result comes back unchanged.
    return FAll ? SubQuery()->CheckAllValues(Context, RelOp, Val)
                : SubQuery()->CheckAnyValue(Context, RelOp, Val);
}
void TqxSqlAllOrAnyClause::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    SubQuery()->MatchType(Context, ExpectedType, true);
}
bool TqxSqlAllOrAnyClause::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return SubQuery()->DependsOn(Context, Table);
}
bool TqxSqlAllOrAnyClause::Simplify() {
    return FSubQuery->Simplify();
}
void TqxSqlAllOrAnyClause::Unbind() {
    FSubQuery->Unbind();
}
void TqxSqlAllOrAnyClause::Assign(const TqxSqlNode& Source) {
    // The cast below is only valid for the very same class, so a source of another class is
    // refused before anything here is deleted.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlAllOrAnyClause&>(Source);
    delete FSubQuery;
    FSubQuery = nullptr;
    FAll = source.FAll;
    // The clone is made with this clause as parent, so the two clauses never share a query node.
    if (source.FSubQuery)
        SetSubQuery(static_cast<TqxSqlRootNode*>(source.FSubQuery->Clone(this)));
}
TqxSqlNode* TqxSqlAllOrAnyClause::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlAllOrAnyClause::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlAllOrAnyClause*>(ANode);
    // The quantifier counts as well as the query: ALL and ANY over identical sub-queries are
    // different conditions.
    return other->FAll == FAll && NodesIdentical(FSubQuery, other->FSubQuery);
}
std::u16string TqxSqlAllOrAnyClause::ToString() const {
    return (FAll ? u" ALL" : u" ANY") + parenthesised(FSubQuery);
}
void TqxSqlAllOrAnyClause::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                    bool IncludeNested) {
    // The clause reports itself before its query, so a callback sees parents ahead of children.
    Callback(this, UserData);
    if (FSubQuery)
        FSubQuery->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlAllOrAnyClause::LoadFromStream(TqxSqlPSMReader& Stream) {
    delete FSubQuery;
    FSubQuery = nullptr;
    // The order must match SaveToStream: first the quantifier flag, then the query node. Reading
    // them the other way round would take the flag for the start of a node record.
    FAll = Stream.ReadBool();
    SetSubQuery(qxSqlReadSubQuery(Stream, this, u"ALL or ANY needs a sub-query"));
}
void TqxSqlAllOrAnyClause::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(FAll);
    Stream.WriteNode(FSubQuery);
}

// ---- EXISTS and UNIQUE -------------------------------------------------------------------------

TqxSqlCPQuery::~TqxSqlCPQuery() {
    FreeKeptNodes();
}
void TqxSqlCPQuery::SetSubQuery(TqxSqlRootNode* aSubQuery) {
    keepSubQuery(this, FSubQuery, aSubQuery);
}
IqxSqlSubQuery* TqxSqlCPQuery::SubQuery(std::u16string_view aOperation) const {
    // Callers must have set a query by now. One that is present but offers no IqxSqlSubQuery is a
    // different case and raises "not implemented", naming its class and the operation asked for.
    qxAssert(FSubQuery != nullptr);
    IqxSqlSubQuery* query = qxSqlSubQueryOf(FSubQuery);
    if (query == nullptr)
        RaiseNotImplemented(std::u16string(FSubQuery->ClassName()) + u"." +
                            std::u16string(aOperation));
    return query;
}
void TqxSqlCPQuery::Clear() {
    delete FSubQuery;
    FSubQuery = nullptr;
}
bool TqxSqlCPQuery::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return SubQuery(u"DependsOn")->DependsOn(Context, Table);
}
bool TqxSqlCPQuery::RefersTo(std::u16string_view aTableName) {
    return FSubQuery->RefersTo(aTableName);
}
bool TqxSqlCPQuery::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSubQuery->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCPQuery::RefersToContextVars(TqxSqlContext* Context) {
    return FSubQuery->RefersToContextVars(Context);
}
bool TqxSqlCPQuery::Simplify() {
    return FSubQuery->Simplify();
}
void TqxSqlCPQuery::Unbind() {
    FSubQuery->Unbind();
}
void TqxSqlCPQuery::Assign(const TqxSqlNode& Source) {
    // EXISTS and UNIQUE share this code, so the exact class is compared; otherwise one could be
    // assigned to the other through the common base.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    delete FSubQuery;
    FSubQuery = nullptr;
    if (auto* query = static_cast<const TqxSqlCPQuery&>(Source).FSubQuery)
        SetSubQuery(static_cast<TqxSqlRootNode*>(query->Clone(this)));
}
TqxSqlNode* TqxSqlCPQuery::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCPQuery::Equals(const TqxSqlNode* ANode) const {
    // Comparing the exact class keeps EXISTS and UNIQUE over the same query unequal, although both
    // store nothing but FSubQuery.
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    return NodesIdentical(FSubQuery, static_cast<const TqxSqlCPQuery*>(ANode)->FSubQuery);
}
std::u16string TqxSqlCPQuery::ToString() const {
    return u" " + std::u16string(Keyword()) + parenthesised(FSubQuery);
}
void TqxSqlCPQuery::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                             bool IncludeNested) {
    Callback(this, UserData);
    if (FSubQuery)
        FSubQuery->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlCPQuery::LoadFromStream(TqxSqlPSMReader& Stream) {
    delete FSubQuery;
    FSubQuery = nullptr;
    // The class decides the message for a damaged stream. On either path the record must hold a
    // root node that answers through IqxSqlSubQuery, and a node that does not is deleted before
    // the raise.
    if (&ClassType() == &TqxSqlCPExists::StaticClass()) {
        SetSubQuery(qxSqlReadSubQuery(Stream, this, u"EXISTS needs a sub-query"));
        return;
    }
    // UNIQUE takes any query expression.
    TqxSqlNode* node = Stream.ReadNode(this);
    auto* query = dynamic_cast<TqxSqlRootNode*>(node);
    if (query == nullptr || qxSqlSubQueryOf(query) == nullptr) {
        delete node;
        qxSqlRaiseDamagedStream(u"UNIQUE needs a query");
    }
    SetSubQuery(query);
}
void TqxSqlCPQuery::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FSubQuery);
}

TqxVariant TqxSqlCPExists::GetValue(TqxSqlContext* Context) {
    // The type check runs on the first evaluation if nobody asked for it earlier; later calls skip
    // it while TypeChecked stays set.
    if (!TypeChecked)
        CheckType(Context);
    return TqxVariant(SubQuery(u"CheckNonEmpty")->CheckNonEmpty(Context));
}
bool TqxSqlCPExists::IsValidFilterStatement() {
    bool valid = false;
    try {
        // A trial bind without a context: a query that cannot be bound this way, or that depends
        // on something outside itself, is no valid filter. Failures of both exception families
        // mean "no" here and are not passed on.
        FSubQuery->Bind(true, nullptr);
        valid = !SubQuery(u"IsDependent")->IsDependent();
    } catch (const EqxBaseException&) {
        valid = false;
    } catch (const ErtlException&) {
        valid = false;
    }
    // Reached after success and after a caught failure alike, so the trial leaves no binding
    // behind. A binding made before this call is dropped as well.
    FSubQuery->Unbind();
    return valid;
}
bool TqxSqlCPExists::RequiresTableScan() {
    return SubQuery(u"IsDependent")->IsDependent();
}
bool TqxSqlCPExists::IsCorrelatedSubquery(TqxSqlContext*) {
    return SubQuery(u"IsDependent")->IsDependent();
}
bool TqxSqlCPExists::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                  std::vector<std::u16string>* QualRefList) {
    return SubQuery(u"AllColumnReferencesQualified")
        ->AllColumnReferencesQualified(AliasName, QualRefList);
}

TqxVariant TqxSqlCPUnique::GetValue(TqxSqlContext* Context) {
    return TqxVariant(SubQuery(u"CheckNoDups")->CheckNoDups(Context));
}
bool TqxSqlCPUnique::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                  std::vector<std::u16string>* QualRefList) {
    // Asks qxSqlSubQueryOf directly instead of SubQuery(), which would raise for a query without
    // the interface; here such a query simply answers false.
    IqxSqlSubQuery* query = qxSqlSubQueryOf(FSubQuery);
    return query && query->AllColumnReferencesQualified(AliasName, QualRefList);
}

// ---- TqxSqlFacSub ------------------------------------------------------------------------------

TqxSqlFacSub::~TqxSqlFacSub() {
    FreeKeptNodes();
}
void TqxSqlFacSub::SetWrapped(TqxSqlNode* aNode) {
    // A null aNode passes the check and clears the field. A non-null node of the wrong kind is
    // deleted before the raise, so the caller must not use it afterwards.
    auto* query = dynamic_cast<TqxSqlRootNode*>(aNode);
    if (aNode && (query == nullptr || qxSqlSubQueryOf(query) == nullptr)) {
        delete aNode;
        qxSqlRaiseDamagedStream(u"A sub-query factor must hold a sub-query");
    }
    keepSubQuery(this, FSubQuery, query);
}
void TqxSqlFacSub::DetermineType(TqxSqlContext* Context) {
    DetermineTypeOf(SubQuery()->GetType(Context));
}
TqxVariant TqxSqlFacSub::GetValue(TqxSqlContext* Context) {
    // A stored constant is returned as it is, without asking the sub-query and without applying
    // Negated. Only a freshly fetched value gets the factor's sign: a row 5 under a unary minus
    // gives -5, and a NULL stays NULL.
    if (FHasStaticValue)
        return ConstantValue;
    return Negated(SubQuery()->GetValue(Context));
}
int32_t TqxSqlFacSub::GetSize(TqxSqlContext* Context) {
    return SubQuery()->GetSize(Context);
}
int32_t TqxSqlFacSub::GetDecimals(TqxSqlContext* Context) {
    return SubQuery()->GetDecimals(Context);
}
const TqxLocaleDescriptor* TqxSqlFacSub::GetLocaleDesc(TqxSqlContext* Context) {
    return SubQuery()->GetLocaleDesc(Context);
}
void TqxSqlFacSub::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    SubQuery()->MatchType(Context, ExpectedType, true);
}
bool TqxSqlFacSub::Simplify() {
    return FSubQuery->Simplify();
}
bool TqxSqlFacSub::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return SubQuery()->IsCorrelatedSubquery(Context);
}
bool TqxSqlFacSub::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return SubQuery()->DependsOn(Context, Table);
}
bool TqxSqlFacSub::RefersTo(std::u16string_view aTableName) {
    return FSubQuery->RefersTo(aTableName);
}
bool TqxSqlFacSub::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSubQuery->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlFacSub::RefersToContextVars(TqxSqlContext* Context) {
    return FSubQuery->RefersToContextVars(Context);
}
bool TqxSqlFacSub::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                std::vector<std::u16string>* QualRefList) {
    return SubQuery()->AllColumnReferencesQualified(AliasName, QualRefList);
}
void TqxSqlFacSub::Unbind() {
    FSubQuery->Unbind();
    // The type was derived from the bound query, so it is forgotten along with the binding and
    // must be determined again.
    TypeKnown = false;
}
std::u16string TqxSqlFacSub::ToString() const {
    // The base class prints the operator and sign, and the query follows in parentheses.
    return TqxSqlFac::ToString() + parenthesised(FSubQuery);
}

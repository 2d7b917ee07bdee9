/*
 * Builds, copies, compares, prints and streams the nodes of EXECUTE IMMEDIATE and LOGMESSAGE,
 * without running them. The first holds one expression and forwards reference checks, simplifying
 * and unbinding to it. The second holds a list of wrappers around expressions that the node also
 * keeps, so adding and destroying arguments must respect both holders. Assign and LoadFromStream
 * of the log statement both fill the list through AddParm, which applies the keeping rule in one
 * place.
 */
#include "engine/sql/psm/qxsqlDynamicSql.h"

#include "engine/ll/containers/qxllStringList.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/psm/qxsqlPsmNodeSupport.h"
#include "engine/sql/query/qxsqlTableExp.h"

// ---- EXECUTE IMMEDIATE ----------------------------------------------------------------------

TqxSqlExecuteStatement::TqxSqlExecuteStatement(TqxSqlNode* AParent) : TqxSqlRootNode(AParent) {}

TqxSqlExecuteStatement::~TqxSqlExecuteStatement() {
    FreeKeptNodes();
}
void TqxSqlExecuteStatement::SetSimplex(TqxSqlSimpleExpression* aValue) {
    qxSqlSetChild(this, FSimplex, aValue);
}
void TqxSqlExecuteStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlExecuteStatement>(*this, Source);
    // The current expression is released first; the copy then gets its own clone and shares no
    // node with the source.
    SetSimplex(nullptr);
    qxSqlCloneChild(this, FSimplex, s.FSimplex);
}
TqxSqlNode* TqxSqlExecuteStatement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlExecuteStatement::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlExecuteStatement>(*this, ANode);
    // The comparison covers the expression alone. FLocals belongs to a run and is neither
    // compared, copied nor streamed.
    return o && NodesIdentical(FSimplex, o->FSimplex);
}
std::u16string TqxSqlExecuteStatement::ToString() const {
    return u"EXECUTE IMMEDIATE " + qxSqlNodeText(FSimplex);
}
void TqxSqlExecuteStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                      bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FSimplex, Callback, UserData, IncludeNested);
}
void TqxSqlExecuteStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The expression is mandatory in this stream body, unlike the optional position expression of
    // FETCH, and is created with this node as its parent.
    SetSimplex(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlExecuteStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // LoadFromStream cannot read a body without an expression, so an incomplete node is refused
    // here before anything of the body is written.
    if (!FSimplex)
        RaiseStatementError(u"An EXECUTE IMMEDIATE without its expression");
    Stream.WriteNode(FSimplex);
}
bool TqxSqlExecuteStatement::RefersTo(std::u16string_view aTableName) {
    // Looks at the expression that yields the SQL text, not at that text, which is known only at
    // run time. A table named inside the dynamic text is therefore not found by this check.
    return FSimplex && FSimplex->RefersTo(aTableName);
}
bool TqxSqlExecuteStatement::RefersTo2(std::u16string_view aTableName,
                                       std::u16string_view aColumnName) {
    return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlExecuteStatement::Simplify() {
    // A node whose expression is not set yet reports that nothing changed.
    return FSimplex && FSimplex->Simplify();
}
void TqxSqlExecuteStatement::Unbind() {
    // Unbinding reaches the expression but leaves FLocals from the last run in place.
    if (FSimplex)
        FSimplex->Unbind();
}

// ---- LOGMESSAGE -----------------------------------------------------------------------------

TqxSqlLogStatement::TqxSqlLogStatement(TqxSqlNode* AParent) : TqxSqlRootNode(AParent) {}

TqxSqlLogStatement::~TqxSqlLogStatement() {
    // The wrappers free the argument expressions this node keeps.
    FParmList.clear();
    // The order matters: once the wrappers are gone, this frees what the node still keeps. Freed
    // the other way round, the wrappers would be left pointing at expressions that no longer
    // exist.
    FreeKeptNodes();
}
void TqxSqlLogStatement::AddParm(TqxSqlSimpleExpression* aExpression) {
    // An expression created with this node as parent may already be kept by it, as can happen with
    // clones and loaded nodes. The test avoids keeping it a second time.
    if (aExpression && aExpression->Keeper() != this)
        Keep(aExpression);
    FParmList.push_back(std::make_unique<TqxSqlExecParm>(aExpression));
}
void TqxSqlLogStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlLogStatement>(*this, Source);
    // The old arguments go first, so the list ends up with the source's arguments in the source's
    // order and not with both sets.
    FParmList.clear();
    for (const auto& parm : s.FParmList)
        AddParm(static_cast<TqxSqlSimpleExpression*>(parm->FValueExp->Clone(this)));
}
TqxSqlNode* TqxSqlLogStatement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlLogStatement::Equals(const TqxSqlNode*) const {
    // Raises instead of returning false, so code that compares statements in general must not pass
    // a log statement as the left side.
    RaiseNotImplemented(u"");
}
std::u16string TqxSqlLogStatement::ToString() const {
    std::u16string text = u"LOG(";
    for (size_t i = 0; i < FParmList.size(); ++i)
        text += (i ? u", " : u"") + FParmList[i]->ToString();
    return text + u")";
}
void TqxSqlLogStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    // The argument expressions are not visited, in contrast to EXECUTE IMMEDIATE, so a callback
    // that must see them has to go through FParmList itself.
    Callback(this, UserData);
}
void TqxSqlLogStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    FParmList.clear();
    // The count is read with the smallest size of a node, and it must match the number of nodes
    // that follow. A count of 0 is valid and leaves the list empty.
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddParm(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlLogStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The count comes from the same list as the loop below, which keeps the two in step for the
    // reader.
    Stream.WriteInt(GetParmCount());
    for (const auto& parm : FParmList)
        Stream.WriteNode(parm->FValueExp);
}
bool TqxSqlLogStatement::RefersTo(std::u16string_view aTableName) {
    // Stops at the first argument that refers to the table; an empty list gives false.
    for (const auto& parm : FParmList)
        if (parm->RefersTo(aTableName))
            return true;
    return false;
}
bool TqxSqlLogStatement::RefersTo2(std::u16string_view aTableName,
                                   std::u16string_view aColumnName) {
    for (const auto& parm : FParmList)
        if (parm->RefersTo2(aTableName, aColumnName))
            return true;
    return false;
}
void TqxSqlLogStatement::Unbind() {
    // Goes through the wrappers, which stay in the list, so the statement keeps its arguments
    // after unbinding.
    for (const auto& parm : FParmList)
        parm->Unbind();
}

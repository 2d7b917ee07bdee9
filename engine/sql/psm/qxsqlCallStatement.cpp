/*
 * Holds a CALL, or a bare function call, as a node of the statement tree: names, arguments, and
 * the routine and result table obtained when it runs. Names come either from the parser's tokens
 * or from strings read from a stream, and the name getters hide the difference from the rest. The
 * routines are a cache that Unbind and the destructor drop, while the argument expressions belong
 * to the node. Saving and loading must keep to one field order.
 */
#include "engine/sql/psm/qxsqlCallStatement.h"

#include <utility>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/ddl/qxsqlTableDef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/psm/qxsqlPsmNodeSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/query/qxsqlTableExp.h"

TqxSqlExecStatement::TqxSqlExecStatement(TqxSqlNode* AParent) : TqxSqlRootNode(AParent) {}

TqxSqlExecStatement::~TqxSqlExecStatement() {
    // The wrappers free the argument expressions this node keeps.
    FParmList.clear();
    // The field is cleared before the delete, and so is the table's link back, so neither side can
    // reach the other while the table goes. A table with another owner is left to that owner. The
    // routines follow afterwards, as the table's cursor came from running them.
    if (auto* table = static_cast<TqxSqlServerTableProxy*>(std::exchange(FResultTable, nullptr)))
        if (table->FOwner == this) {
            table->FOwner = nullptr;
            delete table;
        }
    FreeTargets();
    FreeKeptNodes();
}

// Nulling both fields makes a second call harmless and lets the next run look the routine up
// again.
void TqxSqlExecStatement::FreeTargets() noexcept {
    delete FTargetProc;
    FTargetProc = nullptr;
    TqxSqlAbstractFunc::Release(FTargetFunc);
    FTargetFunc = nullptr;
}

std::u16string TqxSqlExecStatement::GetProcNameStr() const {
    return qxSqlGetName(FProcName, FProcNameStr);
}
std::u16string TqxSqlExecStatement::GetDatabaseNameStr() const {
    return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
}
// Takes ownership unless the node already keeps the expression. A null expression still takes its
// place in the list and is later passed as NULL.
void TqxSqlExecStatement::AddParm(TqxSqlSimpleExpression* aExpression) {
    if (aExpression && aExpression->Keeper() != this)
        Keep(aExpression);
    FParmList.push_back(std::make_unique<TqxSqlExecParm>(aExpression));
}
TqxSqlExecParm* TqxSqlExecStatement::GetParm(int32_t aIndex) const {
    if (aIndex < 0 || size_t(aIndex) >= FParmList.size())
        throw EListError(qxSListIndexError, aIndex);
    return FParmList[size_t(aIndex)].get();
}

void TqxSqlExecStatement::Assign(const TqxSqlNode&) {
    RaiseNotImplemented(u"");
}
TqxSqlNode* TqxSqlExecStatement::Clone(TqxSqlNode*) const {
    RaiseNotImplemented(u"");
}
bool TqxSqlExecStatement::Equals(const TqxSqlNode*) const {
    RaiseNotImplemented(u"");
}
// Gives "CALL db.proc(a, b)", or "CALL proc(a, b)" without a database name; a bare function call
// is written the same way.
std::u16string TqxSqlExecStatement::ToString() const {
    std::u16string text = u"CALL ";
    if (std::u16string database = GetDatabaseNameStr(); !database.empty())
        text += database + u".";
    text += GetProcNameStr() + u"(";
    for (size_t i = 0; i < FParmList.size(); ++i)
        text += (i ? u", " : u"") + FParmList[i]->ToString();
    return text + u")";
}
// Visits this node first and then the arguments in order; the loaded routine's body is not
// entered.
void TqxSqlExecStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                   bool IncludeNested) {
    Callback(this, UserData);
    for (const auto& parm : FParmList)
        qxSqlTraverseChild(parm->FValueExp, Callback, UserData, IncludeNested);
}
void TqxSqlExecStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    FParmList.clear();
    // With the tokens cleared, the getters fall back on the strings read next.
    FDatabaseName = FProcName = nullptr;
    FDatabaseNameStr = Stream.ReadLString();
    FProcNameStr = Stream.ReadLString();
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddParm(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    FFunctionCall = Stream.ReadBool();
}
void TqxSqlExecStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteLString(GetProcNameStr());
    Stream.WriteInt(ArgumentCount());
    for (const auto& parm : FParmList)
        Stream.WriteNode(parm->FValueExp);
    Stream.WriteBool(FFunctionCall);
}
// The routine's own name counts as a match too, besides any table named in the arguments;
// RefersTo2 looks at the arguments only.
bool TqxSqlExecStatement::RefersTo(std::u16string_view aTableName) {
    for (const auto& parm : FParmList)
        if (parm->RefersTo(aTableName))
            return true;
    return qxSqlSameName(GetProcNameStr(), aTableName);
}
bool TqxSqlExecStatement::RefersTo2(std::u16string_view aTableName,
                                    std::u16string_view aColumnName) {
    for (const auto& parm : FParmList)
        if (parm->RefersTo2(aTableName, aColumnName))
            return true;
    return false;
}
void TqxSqlExecStatement::Unbind() {
    for (const auto& parm : FParmList)
        parm->Unbind();
    FreeTargets();
}

/*
 * Implements the syntax tree nodes for INSERT, UPDATE, DELETE and the transaction statements
 * BEGIN, COMMIT and ROLLBACK. The three data statements can be copied, compared, turned back into
 * SQL text, walked by a callback, saved to and loaded from a binary stream, and asked whether they
 * mention a table or column; a node answers by combining its own fields with the answers of its
 * children. The order of reads in each LoadFromStream has to match the order of writes in its
 * SaveToStream. The transaction nodes do run here: they share the flag FExplicitTransInProgress on
 * the context's database proxy, which BEGIN sets and COMMIT or ROLLBACK clears.
 */
#include "engine/sql/engine/qxsqlDataManip.h"

#include <string>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlTableExp.h"
#include "engine/sql/query/qxsqlValueList.h"

namespace {

// The name of the database an INSERT names, the proxy's default without one.
std::u16string insertDatabaseName(const TqxSqlRootNode& aStatement, const std::u16string& aName) {
    // A name given in the statement wins. Without one and without a database, the empty name goes
    // back as it is, so callers must cope with an empty result.
    if (!aName.empty() || aStatement.FDatabase == nullptr)
        return aName;
    return aStatement.FDatabase->fDefaultDatabaseStr;
}

// The database proxy whose explicit transaction the transaction statements
// drive: the run's.
TqxSqlDatabaseProxy* transactionProxy(TqxSqlContext* aContext) {
    // Both pointers are preconditions: a transaction statement can't run without a context that
    // carries a database.
    qxAssert(aContext != nullptr && aContext->FDataBase != nullptr);
    return aContext->FDataBase;
}

// The same, for COMMIT and ROLLBACK, which need the explicit transaction.
TqxSqlDatabaseProxy* explicitTransactionProxy(TqxSqlContext* aContext) {
    // The check sits here, ahead of any work on the proxy, so that COMMIT and ROLLBACK fail with
    // the same message and leave the proxy as it was.
    TqxSqlDatabaseProxy* proxy = transactionProxy(aContext);
    if (!proxy->FExplicitTransInProgress)
        throw EqxInternalSQLException(u"No explicit transaction is currently in progress");
    return proxy;
}

// A statement freed while bound lets go of its target first.
void dmlUnbindForDestruction(TqxSqlRootNode& aStatement, bool aBound) noexcept {
    // Called from destructors, where an escaping exception would end the program; hence noexcept
    // and the catch that drops whatever Unbind raises. An unbound statement is left alone.
    if (!aBound)
        return;
    try {
        aStatement.Unbind();
    } catch (...) {
    }
}

} // namespace

// ---- TqxSqlINSERT -----------------------------------------------------------------------------

TqxSqlINSERT::TqxSqlINSERT(TqxSqlNode* AParent) : TqxSqlColumnListOwner(AParent) {}
// Unbinding has to come before FreeKeptNodes, while the statement's nodes are still there for
// Unbind to work with.
TqxSqlINSERT::~TqxSqlINSERT() {
    dmlUnbindForDestruction(*this, Bound);
    FreeKeptNodes();
}

// Resolves to the default database when the statement names none. ToString and SaveToStream call
// qxSqlGetName directly instead, so the default is never written out as if the statement had named
// it.
std::u16string TqxSqlINSERT::GetDatabaseNameStr() const {
    return insertDatabaseName(*this, qxSqlGetName(FDatabaseName, FDatabaseNameStr));
}
void TqxSqlINSERT::SetInsertColumnList(TqxSqlNodeList* aValue) {
    qxSqlSetChild(this, FInsertColumnList, aValue);
}
void TqxSqlINSERT::SetTableExp(TqxSqlTableExp* aValue) {
    qxSqlSetChild(this, FTableExp, aValue);
}
void TqxSqlINSERT::SetValueListList(TqxSqlValueListList* aValue) {
    qxSqlSetChild(this, FValueListList, aValue);
}
// Drops the three children but leaves the names and FDefaultValues, which Assign and
// LoadFromStream set themselves. The statement must be unbound, and since both of those go through
// here, the rule holds for them too.
void TqxSqlINSERT::Clear() {
    qxAssert(!Bound);
    SetInsertColumnList(nullptr);
    SetTableExp(nullptr);
    SetValueListList(nullptr);
}

// Version 2 is needed because SaveToStream puts the database name ahead of the table name;
// LoadFromStream reads that extra string only from version 2 on.
int32_t TqxSqlINSERT::GetStreamVersion() const {
    return qxSqlPSMVersion2;
}
void TqxSqlINSERT::Assign(const TqxSqlNode& Source) {
    // Classes are compared by the identity of their class object, so a derived class doesn't match
    // either. The check comes before Clear, so a mismatched source is turned down while the target
    // still has its children.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlINSERT&>(Source);
    Clear();
    FDefaultValues = source.FDefaultValues;
    // Each name is held in two forms, a pointer to a name node and a plain string. The pointer is
    // copied as it stands, so both statements refer to the same name node, while the child nodes
    // below are cloned.
    FTableName = source.FTableName;
    FTableNameStr = source.FTableNameStr;
    FDatabaseName = source.FDatabaseName;
    FDatabaseNameStr = source.FDatabaseNameStr;
    qxSqlCloneChild(this, FInsertColumnList, source.FInsertColumnList);
    qxSqlCloneChild(this, FTableExp, source.FTableExp);
    qxSqlCloneChild(this, FValueListList, source.FValueListList);
}
TqxSqlNode* TqxSqlINSERT::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlINSERT::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlINSERT*>(ANode);
    // Database names are compared after resolution: with a default database of d, an INSERT INTO t
    // and an INSERT INTO d.t are equal on this point, provided the first statement has its
    // FDatabase set.
    return FDefaultValues == other->FDefaultValues &&
           qxSqlSameName(GetTableNameStr(), other->GetTableNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), other->GetDatabaseNameStr()) &&
           NodesIdentical(FInsertColumnList, other->FInsertColumnList) &&
           NodesIdentical(FTableExp, other->FTableExp) &&
           NodesIdentical(FValueListList, other->FValueListList);
}
std::u16string TqxSqlINSERT::ToString() const {
    std::u16string result = u"INSERT INTO ";
    // Takes the name as written in the statement, so an INSERT without a database stays
    // unqualified in the text.
    const std::u16string database = qxSqlGetName(FDatabaseName, FDatabaseNameStr);
    if (!database.empty())
        result += qxSqlQuotedName(database) + u".";
    // A blank after the name, so that the text reads back as the statement.
    result += qxSqlQuotedName(GetTableNameStr()) + u" ";
    // DEFAULT VALUES stands in place of both a column list and a source of rows, so nothing more
    // is added.
    if (FDefaultValues)
        return result + u"DEFAULT VALUES ";
    if (FInsertColumnList)
        result += u"(" + FInsertColumnList->ToString() + u") ";
    return result + qxSqlNodeText(FValueListList) + qxSqlNodeText(FTableExp);
}
void TqxSqlINSERT::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    // The node itself is reported before its children, an order the other Traverse methods here
    // keep as well.
    Callback(this, UserData);
    qxSqlTraverseChild(FInsertColumnList, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FTableExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FValueListList, Callback, UserData, IncludeNested);
}
void TqxSqlINSERT::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    // The name pointers are reset because a loaded statement has its names only as strings; a
    // pointer left from earlier content would still belong to the old statement.
    FDatabaseName = nullptr;
    FDatabaseNameStr.clear();
    // An older stream has no database name at this place. Reading one anyway would swallow the
    // table name and shift every later read; skipped, the name stays empty and GetDatabaseNameStr
    // falls back to the default.
    if (Stream.FVersion >= qxSqlPSMVersion2)
        FDatabaseNameStr = Stream.ReadLString();
    FTableName = nullptr;
    FTableNameStr = Stream.ReadLString();
    FDefaultValues = Stream.ReadBool();
    // SaveToStream stops at the same point, so reading on would take bytes that belong to whatever
    // follows the statement.
    if (FDefaultValues)
        return;
    // The column list is preceded by its own flag, true when a list follows; the two children
    // after it use the optional node calls instead.
    if (Stream.ReadBool())
        SetInsertColumnList(Stream.ReadNodeOf<TqxSqlNodeList>(this));
    SetTableExp(Stream.ReadNodeOptOf<TqxSqlTableExp>(this));
    SetValueListList(Stream.ReadNodeOptOf<TqxSqlValueListList>(this));
}
void TqxSqlINSERT::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(qxSqlGetName(FDatabaseName, FDatabaseNameStr));
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteBool(FDefaultValues);
    if (FDefaultValues)
        return;
    Stream.WriteBool(FInsertColumnList != nullptr);
    if (FInsertColumnList)
        Stream.WriteNode(FInsertColumnList);
    Stream.WriteNodeOpt(FTableExp);
    Stream.WriteNodeOpt(FValueListList);
}
bool TqxSqlINSERT::RefersTo(std::u16string_view aTableName) {
    return qxSqlSameName(GetTableNameStr(), aTableName) ||
           (FValueListList && FValueListList->RefersTo(aTableName));
}
bool TqxSqlINSERT::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FValueListList && FValueListList->RefersTo2(aTableName, aColumnName);
}
// Only the source query is simplified. An INSERT without one, such as one with a value list alone,
// reports false.
bool TqxSqlINSERT::Simplify() {
    return FTableExp && FTableExp->Simplify();
}

// ---- TqxSqlUpdateItem -------------------------------------------------------------------------

TqxSqlUpdateItem::~TqxSqlUpdateItem() {
    FreeKeptNodes();
}
void TqxSqlUpdateItem::SetSimplex(TqxSqlSimpleExpression* aValue) {
    qxSqlSetChild(this, FSimplex, aValue);
}
// Adds the assigned column to the target's column list, by the name node where there is one and
// otherwise by the string, which is the case for an item read from a stream. The target must
// already have its FColumnList.
void TqxSqlUpdateItem::AddColumnDef(TqxSqlColumnListOwner* Target) {
    qxAssert(Target != nullptr);
    if (FColumnName)
        Target->FColumnList->AddColumn(FColumnName, nullptr);
    else
        Target->FColumnList->AddColumn(std::u16string_view(FColumnNameStr), nullptr);
}
// Only the assigned expression is asked; the column on the left carries no table name. An item set
// to DEFAULT or NULL has no expression and answers false.
bool TqxSqlUpdateItem::RefersTo(std::u16string_view aTableName) {
    return FSimplex && FSimplex->RefersTo(aTableName);
}
bool TqxSqlUpdateItem::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}
void TqxSqlUpdateItem::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlUpdateItem&>(Source);
    // The old expression goes first so that the clone is put into an empty slot. If the source has
    // no expression, as with DEFAULT, none is left over from the previous content.
    SetSimplex(nullptr);
    FColumnName = source.FColumnName;
    FColumnNameStr = source.FColumnNameStr;
    FDefault = source.FDefault;
    qxSqlCloneChild(this, FSimplex, source.FSimplex);
}
TqxSqlNode* TqxSqlUpdateItem::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlUpdateItem::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlUpdateItem*>(ANode);
    return FDefault == other->FDefault &&
           qxSqlSameName(GetColumnNameStr(), other->GetColumnNameStr()) &&
           NodesIdentical(FSimplex, other->FSimplex);
}
std::u16string TqxSqlUpdateItem::ToString() const {
    // FDefault takes precedence over an expression, and an item with neither reads as NULL. So an
    // item for column a gives a = DEFAULT, a = followed by the expression's text, or a = NULL,
    // with the name passed through qxSqlQuotedName.
    std::u16string value = FDefault ? u"DEFAULT " : FSimplex ? FSimplex->ToString() : u"NULL ";
    return qxSqlQuotedName(GetColumnNameStr()) + u" = " + value;
}
void TqxSqlUpdateItem::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FSimplex, Callback, UserData, IncludeNested);
}
void TqxSqlUpdateItem::LoadFromStream(TqxSqlPSMReader& Stream) {
    // From here on the string is the only source of the column's name, and AddColumnDef takes its
    // second branch.
    FColumnName = nullptr;
    FColumnNameStr = Stream.ReadLString();
    FDefault = Stream.ReadBool();
    SetSimplex(Stream.ReadNodeOptOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlUpdateItem::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetColumnNameStr());
    Stream.WriteBool(FDefault);
    Stream.WriteNodeOpt(FSimplex);
}

// ---- TqxSqlUpdateList -------------------------------------------------------------------------

bool TqxSqlUpdateList::RefersTo(std::u16string_view aTableName) {
    // Stops at the first item that mentions the table; an empty list gives false.
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->RefersTo(aTableName))
            return true;
    return false;
}
bool TqxSqlUpdateList::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->RefersTo2(aTableName, aColumnName))
            return true;
    return false;
}
TqxSqlNode* TqxSqlUpdateList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlUpdateList::Equals(const TqxSqlNode* ANode) const {
    // The class check keeps a plain node list with the same items from counting as equal; the
    // comparison of the items is left to the base class.
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}

void TqxSqlUpdateList::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Names the item class, so that the elements are read back as update items, on which RefersTo
    // and RefersTo2 call GetItem(i) directly.
    qxSqlLoadNodeListOf<TqxSqlUpdateItem>(*this, Stream);
}

// ---- TqxSqlUPDATE -----------------------------------------------------------------------------

TqxSqlUPDATE::TqxSqlUPDATE(TqxSqlNode* AParent) : TqxSqlColumnListOwner(AParent) {}
TqxSqlUPDATE::~TqxSqlUPDATE() {
    // The order matters: the statement is unbound while its row builder still exists, then the
    // builder, which the statement owns, is deleted, and the nodes go last. Deleting a null
    // builder does nothing.
    dmlUnbindForDestruction(*this, Bound);
    delete RowBuilder;
    FreeKeptNodes();
}
void TqxSqlUPDATE::SetTableRef(TqxSqlTableRef* aValue) {
    qxSqlSetChild(this, FTableRef, aValue);
}
void TqxSqlUPDATE::SetCondExpWhere(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCondExpWhere, aValue);
}
void TqxSqlUPDATE::SetUpdateList(TqxSqlUpdateList* aValue) {
    qxSqlSetChild(this, FUpdateList, aValue);
}
void TqxSqlUPDATE::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlUPDATE&>(Source);
    // Replacing the children of a bound statement would pull them from under its binding, so it
    // has to be unbound before the copy.
    qxAssert(!Bound);
    SetTableRef(nullptr);
    SetCondExpWhere(nullptr);
    SetUpdateList(nullptr);
    qxSqlCloneChild(this, FTableRef, source.FTableRef);
    qxSqlCloneChild(this, FCondExpWhere, source.FCondExpWhere);
    qxSqlCloneChild(this, FUpdateList, source.FUpdateList);
}
TqxSqlNode* TqxSqlUPDATE::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlUPDATE::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlUPDATE*>(ANode);
    // The order of the assignments counts as far as the list's own comparison does; the row
    // builder and the bound state play no part, so a bound statement can equal an unbound one.
    return NodesIdentical(FTableRef, other->FTableRef) &&
           NodesIdentical(FUpdateList, other->FUpdateList) &&
           NodesIdentical(FCondExpWhere, other->FCondExpWhere);
}
std::u16string TqxSqlUPDATE::ToString() const {
    std::u16string result =
        u"UPDATE " + qxSqlNodeText(FTableRef) + u" SET " + qxSqlNodeText(FUpdateList);
    // The condition is optional, and without it the text ends after the assignments.
    if (FCondExpWhere)
        result += u" WHERE " + FCondExpWhere->ToString();
    return result;
}
void TqxSqlUPDATE::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FTableRef, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FUpdateList, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FCondExpWhere, Callback, UserData, IncludeNested);
}
void TqxSqlUPDATE::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Table and assignments are read as required nodes and only the condition as an optional one,
    // in the order SaveToStream writes them. That differs from the order in Assign, where sequence
    // has no effect on a stream.
    SetTableRef(Stream.ReadNodeOf<TqxSqlTableRef>(this));
    SetUpdateList(Stream.ReadNodeOf<TqxSqlUpdateList>(this));
    SetCondExpWhere(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
}
void TqxSqlUPDATE::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FTableRef);
    Stream.WriteNode(FUpdateList);
    Stream.WriteNodeOpt(FCondExpWhere);
}
bool TqxSqlUPDATE::RefersTo(std::u16string_view aTableName) {
    // One hit in the target table, the condition or the assignments is enough, and an absent child
    // counts as no mention.
    return (FTableRef && FTableRef->RefersTo(aTableName)) ||
           (FCondExpWhere && FCondExpWhere->RefersTo(aTableName)) ||
           (FUpdateList && FUpdateList->RefersTo(aTableName));
}
bool TqxSqlUPDATE::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return (FTableRef && FTableRef->RefersTo2(aTableName, aColumnName)) ||
           (FUpdateList && FUpdateList->RefersTo2(aTableName, aColumnName)) ||
           (FCondExpWhere && FCondExpWhere->RefersTo2(aTableName, aColumnName));
}

// ---- TqxSqlDELETE -----------------------------------------------------------------------------

TqxSqlDELETE::TqxSqlDELETE(TqxSqlNode* AParent) : TqxSqlColumnListOwner(AParent) {}
TqxSqlDELETE::~TqxSqlDELETE() {
    // Follows the same sequence as the UPDATE destructor: unbind, delete the owned row builder,
    // then free the nodes.
    dmlUnbindForDestruction(*this, Bound);
    delete RowBuilder;
    FreeKeptNodes();
}
void TqxSqlDELETE::SetTableRef(TqxSqlTableRef* aValue) {
    qxSqlSetChild(this, FTableRef, aValue);
}
void TqxSqlDELETE::SetCondExpWhere(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCondExpWhere, aValue);
}
void TqxSqlDELETE::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlDELETE&>(Source);
    // As with UPDATE, the statement must be unbound before its table and condition are replaced.
    qxAssert(!Bound);
    SetTableRef(nullptr);
    SetCondExpWhere(nullptr);
    qxSqlCloneChild(this, FTableRef, source.FTableRef);
    qxSqlCloneChild(this, FCondExpWhere, source.FCondExpWhere);
}
TqxSqlNode* TqxSqlDELETE::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlDELETE::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlDELETE*>(ANode);
    return NodesIdentical(FTableRef, other->FTableRef) &&
           NodesIdentical(FCondExpWhere, other->FCondExpWhere);
}
std::u16string TqxSqlDELETE::ToString() const {
    std::u16string result = u"DELETE FROM " + qxSqlNodeText(FTableRef) + u" ";
    if (FCondExpWhere)
        result += u" WHERE " + FCondExpWhere->ToString();
    return result;
}
void TqxSqlDELETE::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FTableRef, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FCondExpWhere, Callback, UserData, IncludeNested);
}
void TqxSqlDELETE::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The table is required and the condition optional, matching SaveToStream.
    SetTableRef(Stream.ReadNodeOf<TqxSqlTableRef>(this));
    SetCondExpWhere(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
}
void TqxSqlDELETE::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FTableRef);
    Stream.WriteNodeOpt(FCondExpWhere);
}
bool TqxSqlDELETE::RefersTo(std::u16string_view aTableName) {
    return (FTableRef && FTableRef->RefersTo(aTableName)) ||
           (FCondExpWhere && FCondExpWhere->RefersTo(aTableName));
}
// Not a plain lookup: QualifyColumns runs on the statement before the children are asked, so that
// a condition such as id = 1 in a DELETE FROM t can be matched against table t and column id.
// Asking the children first would lose that link.
bool TqxSqlDELETE::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    // Unqualified columns of the condition are this table's.
    if (FTableRef)
        QualifyColumns(FTableRef->GetTableNameStr());
    return (FTableRef && FTableRef->RefersTo2(aTableName, aColumnName)) ||
           (FCondExpWhere && FCondExpWhere->RefersTo2(aTableName, aColumnName));
}

// ---- Transactions -----------------------------------------------------------------------------

void TqxSqlTransactionBase::Assign(const TqxSqlNode& Source) {
    // The base class has no fields to copy, so only the class is checked. TqxSqlBeginTransaction
    // relies on that check before it casts the source.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
}
TqxSqlNode* TqxSqlTransactionBase::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTransactionBase::Equals(const TqxSqlNode* ANode) const {
    // Two nodes of the same class are equal, as there is nothing else to compare; BEGIN adds its
    // snapshot flag on top.
    return ANode && &ANode->ClassType() == &ClassType();
}
void TqxSqlTransactionBase::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    // There are no children, so the flag for nested nodes is not used.
    Callback(this, UserData);
}

int32_t TqxSqlBeginTransaction::GetStreamVersion() const {
    // Version 2 is where the snapshot flag enters the stream; LoadFromStream depends on it.
    return qxSqlPSMVersion2;
}
void TqxSqlBeginTransaction::Assign(const TqxSqlNode& Source) {
    TqxSqlTransactionBase::Assign(Source);
    fSnapshot = static_cast<const TqxSqlBeginTransaction&>(Source).fSnapshot;
}
bool TqxSqlBeginTransaction::Equals(const TqxSqlNode* ANode) const {
    // The base comparison has to stand first: it rules out null and other classes, which makes the
    // cast after it valid.
    return TqxSqlTransactionBase::Equals(ANode) &&
           static_cast<const TqxSqlBeginTransaction*>(ANode)->fSnapshot == fSnapshot;
}
std::u16string TqxSqlBeginTransaction::ToString() const {
    return u" BEGIN TRANSACTION";
}
void TqxSqlBeginTransaction::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The version is tested first and short-circuits the read. An older stream has no flag to
    // read, and the transaction then counts as not being a snapshot.
    fSnapshot = Stream.FVersion >= qxSqlPSMVersion2 && Stream.ReadBool();
}
void TqxSqlBeginTransaction::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(fSnapshot);
}
int32_t TqxSqlBeginTransaction::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                                        int32_t&, int32_t&) {
    TqxSqlDatabaseProxy* proxy = transactionProxy(Context);
    // Checked before StartTransaction, so a second BEGIN leaves the running transaction untouched.
    if (proxy->FExplicitTransInProgress)
        throw EqxInternalSQLException(
            u"Explicit transaction already in progress - nested transactions are not supported");
    const uint32_t code = proxy->StartTransaction(fSnapshot, false, false);
    // The flag is set only on code 0. After a failed start it stays false, so BEGIN can be tried
    // again and a COMMIT is refused; the code itself goes back to the caller as the result.
    if (code == 0)
        proxy->FExplicitTransInProgress = true;
    return static_cast<int32_t>(code);
}

std::u16string TqxSqlCommitTransaction::ToString() const {
    return u" COMMIT WORK";
}
int32_t TqxSqlCommitTransaction::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                                         int32_t&, int32_t&) {
    TqxSqlDatabaseProxy* proxy = explicitTransactionProxy(Context);
    proxy->Commit();
    // Cleared only once Commit has returned. If Commit raises, the flag stays set and a following
    // ROLLBACK still gets past explicitTransactionProxy.
    proxy->FExplicitTransInProgress = false;
    qxSqlNoteChangeEnded();
    return 0;
}

std::u16string TqxSqlRollbackTransaction::ToString() const {
    return u" ROLLBACK WORK";
}
int32_t TqxSqlRollbackTransaction::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                                           int32_t&, int32_t&) {
    TqxSqlDatabaseProxy* proxy = explicitTransactionProxy(Context);
    proxy->AbortTransaction();
    // Cleared after the abort for the same reason as in COMMIT: an exception from AbortTransaction
    // leaves the transaction marked as open. Once cleared, a new BEGIN is accepted.
    proxy->FExplicitTransInProgress = false;
    return 0;
}

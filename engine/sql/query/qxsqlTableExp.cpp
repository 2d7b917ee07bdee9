/*
 * Implements the syntax tree of SQL query expressions: each node can copy itself, compare itself,
 * print itself as SQL text, walk its children and be saved to or loaded from a stream. A table
 * expression holds one content, which is a join, a non-join query or a nested table expression,
 * followed by UNION or EXCEPT terms. Terms in turn combine primaries with INTERSECT. Joins point
 * at two table references, and a table reference may hold another table expression, so the
 * structure is recursive. Parents keep their children and free them on destruction. Each load
 * method must read the fields in the order its save method writes them.
 */
#include "engine/sql/query/qxsqlTableExp.h"

#include <string>
#include <utility>

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlSelect.h"

// ---- TqxSqlExecParm ---------------------------------------------------------------------------

TqxSqlExecParm::TqxSqlExecParm(TqxSqlSimpleExpression* aValueExp) : FValueExp(aValueExp) {}
// The wrapper owns its expression. A null expression is allowed, since deleting null does nothing
// and the reference checks below test for it first.
TqxSqlExecParm::~TqxSqlExecParm() {
    delete FValueExp;
}
bool TqxSqlExecParm::RefersTo(std::u16string_view aTableName) {
    return FValueExp && FValueExp->RefersTo(aTableName);
}
bool TqxSqlExecParm::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FValueExp && FValueExp->RefersTo2(aTableName, aColumnName);
}
std::u16string TqxSqlExecParm::ToString() const {
    return qxSqlNodeText(FValueExp);
}
void TqxSqlExecParm::Unbind() {
    if (FValueExp)
        FValueExp->Unbind();
}

// ---- USING ------------------------------------------------------------------------------------

void TqxSqlUsingItem::Assign(const TqxSqlNode& Source) {
    // Only the exact same class is accepted, so even a derived class is refused. The static_cast
    // below relies on RaiseNotCompatible not returning.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlUsingItem&>(Source);
    FColumnName = source.FColumnName;
    FColumnNameStr = source.FColumnNameStr;
}
TqxSqlNode* TqxSqlUsingItem::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlUsingItem::Equals(const TqxSqlNode* ANode) const {
    return ANode && &ANode->ClassType() == &ClassType() &&
           qxSqlSameName(GetColumnNameStr(),
                    static_cast<const TqxSqlUsingItem*>(ANode)->GetColumnNameStr());
}
std::u16string TqxSqlUsingItem::ToString() const {
    return u" " + qxSqlQuotedName(GetColumnNameStr());
}
// The flag for nested statements is unnamed because a USING item has no children: the callback
// runs once, for the item itself.
void TqxSqlUsingItem::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
// A loaded item has no source token, so the token pointer is cleared and the name lives only in
// the string.
void TqxSqlUsingItem::LoadFromStream(TqxSqlPSMReader& Stream) {
    FColumnName = nullptr;
    FColumnNameStr = Stream.ReadLString();
}
void TqxSqlUsingItem::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetColumnNameStr());
}

TqxSqlNode* TqxSqlUsingList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlUsingList::Equals(const TqxSqlNode* ANode) const {
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}
// Scans the items in order and stops at the first match; an empty list gives false.
bool TqxSqlUsingList::ReferencesFieldName(std::u16string_view aName) const {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (qxSqlSameName(GetItem(i)->GetColumnNameStr(), aName))
            return true;
    return false;
}
// The table name is ignored, because USING lists bare column names that apply to both sides of the
// join. Asking for T1.ID and T2.ID gives the same answer as asking for ID.
bool TqxSqlUsingList::NamesColumn(std::u16string_view, std::u16string_view aColumnName) const {
    return ReferencesFieldName(aColumnName);
}

// ---- TqxSqlJoinTableExp -----------------------------------------------------------------------

TqxSqlJoinTableExp::TqxSqlJoinTableExp(TqxSqlNode* AParent) : TqxSqlLockNode(AParent) {}

TqxSqlJoinTableExp::~TqxSqlJoinTableExp() {
    // The teardown between BeginUse and EndUse follows the dependencies: the row builder goes
    // first, then the merged columns and the USING condition, and only then the tables. The kept
    // child nodes are freed last, after EndUse.
    BeginUse();
    delete FRowBuilder;
    FRowBuilder = nullptr;
    // The merged columns' expressions read TL2 and TR2.
    Columns.reset();
    delete UsingCondExp;
    UsingCondExp = nullptr;
    // Only tables that name this join as their owner are deleted here. Others, such as a table
    // borrowed from a child, are merely forgotten when the three pointers are set to null below.
    for (TqxSqlTableProxy* table : {TL2, TR2, FResultTable})
        if (auto* owned = static_cast<TqxSqlServerTableProxy*>(table); owned && owned->FOwner == this) {
            // The owner is cleared before the delete, so that while the table is being destroyed
            // it no longer points at this half-destroyed join.
            owned->FOwner = nullptr;
            delete owned;
        }
    TL2 = TR2 = FResultTable = nullptr;
    EndUse();
    FreeKeptNodes();
}

void TqxSqlJoinTableExp::SetTableRef1(TqxSqlTableRef* aValue) {
    qxSqlSetChild(this, FTableRef1, aValue);
}
void TqxSqlJoinTableExp::SetTableRef2(TqxSqlTableRef* aValue) {
    qxSqlSetChild(this, FTableRef2, aValue);
}
void TqxSqlJoinTableExp::SetCondExp(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCondExp, aValue);
}
void TqxSqlJoinTableExp::SetUsingList(TqxSqlUsingList* aValue) {
    qxSqlSetChild(this, FUsingList, aValue);
}

// Hangs the join under another parent and, if that parent belongs to a different statement, hands
// over ownership of the nodes below as well. aParent must not be null. The parent link and the
// keeping change even when the statement stays the same.
void TqxSqlJoinTableExp::MoveTo(TqxSqlNode* aParent) {
    TqxSqlRootNode* oldOwner = FOwner;
    // A parent that is itself a statement becomes the new owner directly; for any other node the
    // owner is the statement that node belongs to.
    auto* statement = dynamic_cast<TqxSqlRootNode*>(aParent);
    TqxSqlRootNode* newOwner = statement ? statement : aParent->GetOwner();
    FParent = aParent;
    aParent->Keep(this);
    if (newOwner == oldOwner)
        return;
    // The join and the nodes below it that belonged to the old statement
    // (nested statements move their entry with them) now belong to the new.
    std::vector<TqxSqlNode*> moved;
    // The walk includes nested parts, but the filter picks only nodes whose owner is the old
    // statement. Nodes owned by a nested statement keep that owner.
    Traverse([&](TqxSqlNode* aNode, TqxObject*) {
        if (aNode->GetOwner() == oldOwner)
            moved.push_back(aNode);
    }, nullptr, true);
    // Owners change only after the walk has ended, so that the filter above sees each node with
    // its old owner.
    for (TqxSqlNode* node : moved)
        node->SetOwner(newOwner);
}

// Copies only the parsed form: join type, NATURAL flag and the four children. The tables, the row
// builder and the merged columns are working state of one join and are not taken over here.
void TqxSqlJoinTableExp::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlJoinTableExp&>(Source);
    TqxSqlLockNode::Assign(Source);
    FJoinType = source.FJoinType;
    FNatural = source.FNatural;
    // The old children are dropped before cloning, so a part the source lacks, such as ON when it
    // has USING, does not survive from the previous content.
    SetTableRef1(nullptr);
    SetTableRef2(nullptr);
    SetCondExp(nullptr);
    SetUsingList(nullptr);
    qxSqlCloneChild(this, FTableRef1, source.FTableRef1);
    qxSqlCloneChild(this, FTableRef2, source.FTableRef2);
    qxSqlCloneChild(this, FCondExp, source.FCondExp);
    qxSqlCloneChild(this, FUsingList, source.FUsingList);
}
TqxSqlNode* TqxSqlJoinTableExp::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The comparison is structural, not semantic: the sides are compared in order, so A JOIN B does
// not equal B JOIN A even where both would give the same rows.
bool TqxSqlJoinTableExp::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlJoinTableExp*>(ANode);
    return FJoinType == other->FJoinType && FNatural == other->FNatural &&
           NodesIdentical(FTableRef1, other->FTableRef1) &&
           NodesIdentical(FTableRef2, other->FTableRef2) &&
           NodesIdentical(FCondExp, other->FCondExp) &&
           NodesIdentical(FUsingList, other->FUsingList);
}
std::u16string TqxSqlJoinTableExp::ToString() const {
    // Indexed by the join type, so the strings must stay in the order of the enum values. Index 0
    // is a plain JOIN without a kind word only if that value is not the cross join, which takes
    // its own branch below.
    static const char16_t* const kKinds[] = {u"", u" INNER", u" LEFT OUTER", u" RIGHT OUTER",
                                             u" FULL OUTER"};
    std::u16string result = u" " + qxSqlNodeText(FTableRef1);
    if (FJoinType == jtCross) {
        result += u" CROSS JOIN ";
    } else {
        // NATURAL comes before the kind: a natural join whose entry is LEFT OUTER prints as
        // NATURAL LEFT OUTER JOIN.
        if (FNatural)
            result += u" NATURAL";
        result += kKinds[FJoinType];
        result += u" JOIN";
    }
    result += qxSqlNodeText(FTableRef2);
    if (FCondExp)
        result += u" ON" + FCondExp->ToString();
    if (FUsingList)
        result += u" USING (" + FUsingList->ToString() + u")";
    return result;
}
// The join is reported before its children, and the children in the order they are written: left
// table, right table, ON condition, USING list.
void TqxSqlJoinTableExp::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                  bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FTableRef1, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FTableRef2, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FCondExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FUsingList, Callback, UserData, IncludeNested);
}
void TqxSqlJoinTableExp::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t kind = Stream.ReadInt();
    // The number is checked before it is cast to the enum, because ToString later uses the join
    // type as an array index.
    if (kind < jtCross || kind > jtFullOuter)
        qxSqlRaiseDamagedStream(u"join type out of range");
    FJoinType = TqxSqlJoinType(kind);
    FNatural = Stream.ReadBool();
    // Both table references are required, while the condition and the USING list are optional.
    // SaveToStream mirrors this with WriteNode and WriteNodeOpt.
    SetTableRef1(Stream.ReadNodeOf<TqxSqlTableRef>(this));
    SetTableRef2(Stream.ReadNodeOf<TqxSqlTableRef>(this));
    SetCondExp(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
    SetUsingList(Stream.ReadNodeOptOf<TqxSqlUsingList>(this));
}
void TqxSqlJoinTableExp::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FJoinType);
    Stream.WriteBool(FNatural);
    Stream.WriteNode(FTableRef1);
    Stream.WriteNode(FTableRef2);
    Stream.WriteNodeOpt(FCondExp);
    Stream.WriteNodeOpt(FUsingList);
}
// ---- TqxSqlTableRef ----------------------------------------------------------------------------

TqxSqlTableRef::~TqxSqlTableRef() {
    // The opened tables are dropped before the nodes they may have come from, and the target
    // function is released after the function table.
    DropTable();
    DropFuncTable();
    // The member is already null when Release runs, so nothing can reach the function through this
    // item or release it a second time.
    TqxSqlAbstractFunc::Release(static_cast<TqxSqlAbstractFunc*>(std::exchange(FTargetFunc, nullptr)));
    // The arguments must go before FreeKeptNodes. They are both kept by this item and owned by
    // their wrappers, so freeing the kept nodes first would leave the wrappers deleting them
    // again.
    FreeParms();
    FreeKeptNodes();
}

void TqxSqlTableRef::FreeParms() noexcept {
    // The argument expressions are kept by this item; the wrappers free
    // them, so they leave the keeping first.
    FParmList.clear();
}

// Gives the name written in the query or, if there is none, the default database of the owning
// statement. The result can still be empty when the item has no owner, the owner has no database
// or no default is set.
std::u16string TqxSqlTableRef::GetDatabaseNameStr() const {
    std::u16string name = qxSqlGetName(FDatabaseName, FDatabaseNameStr);
    if (name.empty() && FOwner && FOwner->FDatabase)
        name = FOwner->FDatabase->fDefaultDatabaseStr;
    return name;
}

// Picks the name by which the item is known: the alias hides the table name, so T AS X gives X. A
// table function or a nested query without an alias has neither and gives UNNAMED.
std::u16string TqxSqlTableRef::GetSQLName() const {
    if (std::u16string alias = GetAliasStr(); !alias.empty())
        return alias;
    if (std::u16string table = GetTableNameStr(); !table.empty())
        return table;
    return u"UNNAMED";
}

// Takes over aValueExp. It is kept only if this item is not already its keeper, so it is not
// entered twice. Null is accepted and still takes a place in the list, so later arguments keep
// their positions.
void TqxSqlTableRef::AddParm(TqxSqlSimpleExpression* aValueExp) {
    if (aValueExp && aValueExp->Keeper() != this)
        Keep(aValueExp);
    FParmList.push_back(std::make_unique<TqxSqlExecParm>(aValueExp));
}

// Resets the item for reuse by Assign and LoadFromStream. The alias is left untouched, so both
// callers set it themselves.
void TqxSqlTableRef::Clear() {
    FreeParms();
    DropFuncTable();
    TqxSqlAbstractFunc::Release(static_cast<TqxSqlAbstractFunc*>(std::exchange(FTargetFunc, nullptr)));
    SetTableExp(nullptr);
    SetColumnList(nullptr);
    DropTable();
    FTablename = FDatabaseName = FFuncName = nullptr;
    FTablenameStr.clear();
    FDatabaseNameStr.clear();
    FFuncNameStr.clear();
}

// Only an item that still has its table name token has a location. Copied and loaded items have
// none and give an empty string.
std::u16string TqxSqlTableRef::LocationStr() const {
    return FTablename ? TokenLocationText(FTablename) : std::u16string();
}
std::u16string TqxSqlTableRef::AliasLocationStr() const {
    return FAlias ? TokenLocationText(FAlias) : std::u16string();
}

void TqxSqlTableRef::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlTableRef&>(Source);
    // Without this check, assigning an item to itself would wipe it in Clear before anything was
    // copied.
    if (&source == this)
        return;
    Clear();
    // Names are copied as text and the token pointers stay null, so the copy does not depend on
    // the tokens of the source.
    FTablenameStr = source.GetTableNameStr();
    // The database is copied as written, without the default. An unqualified table therefore stays
    // unqualified and picks up the default of the statement it is copied into.
    FDatabaseNameStr = qxSqlGetName(source.FDatabaseName, source.FDatabaseNameStr);
    // The copy has no token of its own, so the position of the original is saved as text.
    AssignedLocation = source.LocationStr();
    FAlias = nullptr;
    FAliasStr = source.GetAliasStr();
    qxSqlCloneChild(this, FTableExp, source.FTableExp);
    qxSqlCloneChild(this, FColumnList, source.FColumnList);
    FFuncNameStr = source.GetFuncNameStr();
    // Arguments are cloned in order, and a null argument is passed on as null so that the count
    // and the positions match the source.
    for (const auto& parm : source.FParmList)
        AddParm(parm->FValueExp
                    ? static_cast<TqxSqlSimpleExpression*>(parm->FValueExp->Clone(this))
                    : nullptr);
}
TqxSqlNode* TqxSqlTableRef::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTableRef::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlTableRef*>(ANode);
    // The database names are compared as written, not after applying the default. T and DB1.T
    // differ even when DB1 is the default database. The argument counts must match before the loop
    // below can index both lists.
    if (!qxSqlSameName(GetTableNameStr(), other->GetTableNameStr()) ||
        !qxSqlSameName(qxSqlGetName(FDatabaseName, FDatabaseNameStr),
                  qxSqlGetName(other->FDatabaseName, other->FDatabaseNameStr)) ||
        !qxSqlSameName(GetAliasStr(), other->GetAliasStr()) ||
        !qxSqlSameName(GetFuncNameStr(), other->GetFuncNameStr()) ||
        FParmList.size() != other->FParmList.size())
        return false;
    // A table function's arguments count too: TABLE(p(1)) is not TABLE(p(2)).
    for (size_t i = 0; i < FParmList.size(); ++i)
        if (!NodesIdentical(FParmList[i]->FValueExp, other->FParmList[i]->FValueExp))
            return false;
    return NodesIdentical(FTableExp, other->FTableExp) &&
           NodesIdentical(FColumnList, other->FColumnList);
}
std::u16string TqxSqlTableRef::ToString() const {
    // This is the resolved name, so an unqualified table prints with the default database in front
    // when there is one.
    const std::u16string database = GetDatabaseNameStr();
    const std::u16string prefix = database.empty() ? u"" : qxSqlQuotedName(database) + u".";
    const std::u16string alias = GetAliasStr();
    const std::u16string aliasText = alias.empty() ? u"" : u" AS " + qxSqlQuotedName(alias);
    if (!GetFuncNameStr().empty()) {
        // A function f with the arguments 1 and 2 prints as TABLE(f(1, 2) ), with the name quoted
        // and prefixed by the database if known. This branch returns early, so a column list is
        // not printed for functions.
        std::u16string result = u" TABLE(" + prefix + qxSqlQuotedName(GetFuncNameStr()) + u"(";
        for (size_t i = 0; i < FParmList.size(); ++i)
            result += (i ? u", " : u"") + FParmList[i]->ToString();
        return result + u") )" + aliasText;
    }
    if (FTableExp) {
        // A FROM item of a statement holds a join chain or a parenthesised
        // query expression, which print as written; an item inside a join
        // holds a query expression in parentheses.
        const bool bare = dynamic_cast<const TqxSqlJoinTableExp*>(FParent) == nullptr &&
                          FTableExp->GetSetTermCount() == 0 &&
                          (FTableExp->FJoinTableExp || FTableExp->FNestedTableExp);
        // A nested table expression already prints its own parentheses, so adding another pair
        // here would double them. A plain query such as SELECT prints without any and needs this
        // pair, as does any expression with UNION or EXCEPT terms.
        std::u16string result =
            (bare ? FTableExp->ToString() : u" (" + FTableExp->ToString() + u")") + aliasText;
        if (FColumnList)
            result += u" (" + FColumnList->ToString() + u")";
        return result;
    }
    std::u16string result = u" " + prefix + qxSqlQuotedName(GetTableNameStr()) + aliasText;
    // The column alias list is part of the query: without it the text
    // would name other columns.
    if (FColumnList)
        result += u" (" + FColumnList->ToString() + u")";
    return result;
}
void TqxSqlTableRef::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    Callback(this, UserData);
    // The query inside a table reference is visited only on request. The function arguments and
    // the column list belong to this item and are visited either way.
    if (FTableExp && IncludeNested)
        FTableExp->Traverse(Callback, UserData, IncludeNested);
    for (const auto& parm : FParmList)
        qxSqlTraverseChild(parm->FValueExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FColumnList, Callback, UserData, IncludeNested);
}
void TqxSqlTableRef::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Old names, arguments and tables are removed first, because AddParm appends and would
    // otherwise add to the previous list.
    Clear();
    FTablenameStr = Stream.ReadLString();
    FDatabaseNameStr = Stream.ReadLString();
    SetTableExp(Stream.ReadNodeOptOf<TqxSqlTableExp>(this));
    SetColumnList(Stream.ReadNodeOptOf<TqxSqlNodeList>(this));
    // Clear does not reset the alias, so a token from earlier use has to be dropped here before
    // the loaded text is set.
    FAlias = nullptr;
    FAliasStr = Stream.ReadLString();
    FFuncNameStr = Stream.ReadLString();
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddParm(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlTableRef::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetTableNameStr());
    // Writes the resolved name, including the default. A table saved as T under the default DB1 is
    // loaded as DB1.T and no longer follows a later change of default.
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteNodeOpt(FTableExp);
    Stream.WriteNodeOpt(FColumnList);
    Stream.WriteLString(GetAliasStr());
    Stream.WriteLString(GetFuncNameStr());
    Stream.WriteInt(GetParmCount());
    for (const auto& parm : FParmList)
        Stream.WriteNode(parm->FValueExp);
}

TqxSqlNode* TqxSqlTableRefList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTableRefList::Equals(const TqxSqlNode* ANode) const {
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}
// Looks at aliases only. A table T listed without an alias is not found under the name T.
bool TqxSqlTableRefList::HasSuchAlias(std::u16string_view aAlias) const {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (qxSqlSameName(GetItem(i)->GetAliasStr(), aAlias))
            return true;
    return false;
}

// ---- TqxSqlNonJoinTablePrimary -------------------------------------------------------------------

TqxSqlNonJoinTablePrimary::~TqxSqlNonJoinTablePrimary() {
    // The children go here, while the members of this class still exist; once a base destructor
    // runs they are already gone.
    FreeKeptNodes();
}
void TqxSqlNonJoinTablePrimary::SetSelectSt(TqxSqlSELECT* aValue) {
    qxSqlSetChild(this, FSelectSt, aValue);
}
void TqxSqlNonJoinTablePrimary::SetNonJoinTableExp(TqxSqlNonJoinTableExp* aValue) {
    qxSqlSetChild(this, FNonJoinTableExp, aValue);
}
void TqxSqlNonJoinTablePrimary::SetExecStatement(TqxSqlRootNode* aValue) {
    qxSqlSetChild(this, FExecStatement, aValue);
}
void TqxSqlNonJoinTablePrimary::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlNonJoinTablePrimary&>(Source);
    TqxSqlLockNode::Assign(Source);
    SetSelectSt(nullptr);
    SetNonJoinTableExp(nullptr);
    SetExecStatement(nullptr);
    qxSqlCloneChild(this, FSelectSt, source.FSelectSt);
    qxSqlCloneChild(this, FNonJoinTableExp, source.FNonJoinTableExp);
    qxSqlCloneChild(this, FExecStatement, source.FExecStatement);
    // Tells how this primary is attached to the one before it: true means INTERSECT ALL. It has no
    // effect on the text of the first primary of a term.
    FAll = source.FAll;
}
TqxSqlNode* TqxSqlNonJoinTablePrimary::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlNonJoinTablePrimary::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlNonJoinTablePrimary*>(ANode);
    return FAll == other->FAll && NodesIdentical(FSelectSt, other->FSelectSt) &&
           NodesIdentical(FNonJoinTableExp, other->FNonJoinTableExp) &&
           NodesIdentical(FExecStatement, other->FExecStatement);
}
// One of three contents is printed: a statement used as a table, a SELECT, or a non-join query in
// parentheses. The first two are tested for, and the last is what remains.
std::u16string TqxSqlNonJoinTablePrimary::ToString() const {
    if (FExecStatement)
        return u" TABLE (" + FExecStatement->ToString() + u")";
    if (FSelectSt)
        return u" " + FSelectSt->ToString();
    return u" (" + qxSqlNodeText(FNonJoinTableExp) + u")";
}
void TqxSqlNonJoinTablePrimary::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                         bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FSelectSt, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FNonJoinTableExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FExecStatement, Callback, UserData, IncludeNested);
}
void TqxSqlNonJoinTablePrimary::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetNonJoinTableExp(Stream.ReadNodeOptOf<TqxSqlNonJoinTableExp>(this));
    SetSelectSt(Stream.ReadNodeOptOf<TqxSqlSELECT>(this));
    SetExecStatement(Stream.ReadNodeOptOf<TqxSqlRootNode>(this));
    FAll = Stream.ReadBool();
    // Exactly one content must be present. Each test adds 0 or 1, so an empty primary sums to 0
    // and one with both a SELECT and a statement to 2, and both are rejected.
    if (int(FNonJoinTableExp != nullptr) + int(FSelectSt != nullptr) +
            int(FExecStatement != nullptr) != 1)
        qxSqlRaiseDamagedStream(u"a query primary holds other than one content");
}
void TqxSqlNonJoinTablePrimary::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNodeOpt(FNonJoinTableExp);
    Stream.WriteNodeOpt(FSelectSt);
    Stream.WriteNodeOpt(FExecStatement);
    Stream.WriteBool(FAll);
}

// ---- TqxSqlNonJoinTableTerm ----------------------------------------------------------------------

TqxSqlNonJoinTableTerm::~TqxSqlNonJoinTableTerm() {
    FreeKeptNodes();
}
void TqxSqlNonJoinTableTerm::SetNonJoinTablePrimary(TqxSqlNonJoinTablePrimary* aValue) {
    qxSqlSetChild(this, FNonJoinTablePrimary, aValue);
}
// Adds an INTERSECT operand and records whether it was written with ALL. The primary must not be
// null.
void TqxSqlNonJoinTableTerm::AddSetPrimary(TqxSqlNonJoinTablePrimary* aSetPrimary, bool aAll) {
    AddSetPrimary(aSetPrimary);
    aSetPrimary->FAll = aAll;
}
void TqxSqlNonJoinTableTerm::AddSetPrimary(TqxSqlNonJoinTablePrimary* aSetPrimary) {
    // The list is created on first use, so a term without INTERSECT carries only a null pointer.
    if (!FSetPrimaries)
        FSetPrimaries = std::make_unique<std::vector<TqxSqlNonJoinTablePrimary*>>();
    // A primary read or cloned with this term as its parent may already be kept here, so it is
    // entered only when it has another keeper or none.
    if (aSetPrimary->Keeper() != this)
        Keep(aSetPrimary);
    FSetPrimaries->push_back(aSetPrimary);
}
void TqxSqlNonJoinTableTerm::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlNonJoinTableTerm&>(Source);
    TqxSqlLockNode::Assign(Source);
    SetNonJoinTablePrimary(nullptr);
    // The vector holds plain pointers, so resetting it would not free the primaries. Each one is
    // deleted first.
    if (FSetPrimaries) {
        for (TqxSqlNonJoinTablePrimary* primary : *FSetPrimaries)
            delete primary;
        FSetPrimaries.reset();
    }
    qxSqlCloneChild(this, FNonJoinTablePrimary, source.FNonJoinTablePrimary);
    for (int32_t i = 0; i < source.GetSetPrimariesCount(); ++i)
        AddSetPrimary(static_cast<TqxSqlNonJoinTablePrimary*>(source.GetSetPrimary(i)->Clone(this)));
    FAll = source.FAll;
    FSetOp = source.FSetOp;
}
TqxSqlNode* TqxSqlNonJoinTableTerm::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlNonJoinTableTerm::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlNonJoinTableTerm*>(ANode);
    // The set operator and ALL flag count as part of the term, so two expressions that differ only
    // in UNION against EXCEPT are unequal. The counts are compared before the loop uses one index
    // for both lists.
    if (FAll != other->FAll || FSetOp != other->FSetOp ||
        !NodesIdentical(FNonJoinTablePrimary, other->FNonJoinTablePrimary) ||
        GetSetPrimariesCount() != other->GetSetPrimariesCount())
        return false;
    for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
        if (!GetSetPrimary(i)->Equals(other->GetSetPrimary(i)))
            return false;
    return true;
}
// Prints only the INTERSECT chain. The operator that links this term to an earlier one is printed
// by the table expression that holds it. Primaries A, B and C, with ALL on C, give A INTERSECT B
// INTERSECT ALL C.
std::u16string TqxSqlNonJoinTableTerm::ToString() const {
    std::u16string result = qxSqlNodeText(FNonJoinTablePrimary);
    for (int32_t i = 0; i < GetSetPrimariesCount(); ++i) {
        TqxSqlNonJoinTablePrimary* primary = GetSetPrimary(i);
        result += primary->FAll ? u" INTERSECT ALL " : u" INTERSECT ";
        result += primary->ToString();
    }
    return result;
}
void TqxSqlNonJoinTableTerm::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                      bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FNonJoinTablePrimary, Callback, UserData, IncludeNested);
    for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
        GetSetPrimary(i)->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlNonJoinTableTerm::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetNonJoinTablePrimary(Stream.ReadNodeOf<TqxSqlNonJoinTablePrimary>(this));
    FAll = Stream.ReadBool();
    const int32_t op = Stream.ReadInt();
    // Only the two operators that ToString of the table expression can print are accepted.
    // INTERSECT never appears here because it is expressed by the list of primaries.
    if (op != soUnion && op != soExcept)
        qxSqlRaiseDamagedStream(u"set operator out of range");
    FSetOp = TqxSqlSetOp(op);
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddSetPrimary(Stream.ReadNodeOf<TqxSqlNonJoinTablePrimary>(this));
}
void TqxSqlNonJoinTableTerm::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FNonJoinTablePrimary);
    Stream.WriteBool(FAll);
    Stream.WriteInt(FSetOp);
    Stream.WriteInt(GetSetPrimariesCount());
    for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
        Stream.WriteNode(GetSetPrimary(i));
}

// ---- TqxSqlNonJoinTableExp -----------------------------------------------------------------------

TqxSqlNonJoinTableExp::~TqxSqlNonJoinTableExp() {
    FreeKeptNodes();
}
void TqxSqlNonJoinTableExp::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlNonJoinTableExp&>(Source);
    TqxSqlLockNode::Assign(Source);
    SetNonJoinTableTerm(nullptr);
    qxSqlCloneChild(this, FNonJoinTableTerm, source.FNonJoinTableTerm);
}
TqxSqlNode* TqxSqlNonJoinTableExp::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlNonJoinTableExp::Equals(const TqxSqlNode* ANode) const {
    // The class check comes before the cast, and a null argument gives false through the short
    // circuit.
    return ANode && &ANode->ClassType() == &ClassType() &&
           NodesIdentical(FNonJoinTableTerm,
                          static_cast<const TqxSqlNonJoinTableExp*>(ANode)->FNonJoinTableTerm);
}
std::u16string TqxSqlNonJoinTableExp::ToString() const {
    return qxSqlNodeText(FNonJoinTableTerm);
}
void TqxSqlNonJoinTableExp::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                     bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FNonJoinTableTerm, Callback, UserData, IncludeNested);
}
void TqxSqlNonJoinTableExp::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetNonJoinTableTerm(Stream.ReadNodeOf<TqxSqlNonJoinTableTerm>(this));
}
void TqxSqlNonJoinTableExp::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FNonJoinTableTerm);
}

// ---- TqxSqlTableExp ----------------------------------------------------------------------------

TqxSqlTableExp::~TqxSqlTableExp() {
    FreeKeptNodes();
}
void TqxSqlTableExp::SetJoinTableExp(TqxSqlJoinTableExp* aValue) {
    qxSqlSetChild(this, FJoinTableExp, aValue);
}
void TqxSqlTableExp::SetNonJoinTableExp(TqxSqlNonJoinTableExp* aValue) {
    qxSqlSetChild(this, FNonJoinTableExp, aValue);
}
void TqxSqlTableExp::SetNestedTableExp(TqxSqlTableExp* aValue) {
    qxSqlSetChild(this, FNestedTableExp, aValue);
}
// Adds a further operand with the operator written in front of it. INTERSECT binds tighter through
// the structure: A UNION B INTERSECT C is held as A plus one UNION term, whose first primary is B
// and whose list holds C.
void TqxSqlTableExp::AddSetTerm(TqxSqlNonJoinTableTerm* SetTerm, TqxSqlSetOp SetOp, bool All) {
    AddSetTerm(SetTerm);
    SetTerm->FSetOp = SetOp;
    SetTerm->FAll = All;
}
// Leaves the operator and ALL flag of the term as they are. Cloned and loaded terms already carry
// their own, which is why Assign and LoadFromStream use this form.
void TqxSqlTableExp::AddSetTerm(TqxSqlNonJoinTableTerm* SetTerm) {
    if (!FSetTerms)
        FSetTerms = std::make_unique<std::vector<TqxSqlNonJoinTableTerm*>>();
    if (SetTerm->Keeper() != this)
        Keep(SetTerm);
    FSetTerms->push_back(SetTerm);
}
void TqxSqlTableExp::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlTableExp&>(Source);
    TqxSqlRootNode::Assign(Source);
    SetJoinTableExp(nullptr);
    SetNonJoinTableExp(nullptr);
    SetNestedTableExp(nullptr);
    // The terms are deleted one by one, since the vector does not own them, and the list is
    // rebuilt below from clones.
    if (FSetTerms) {
        for (TqxSqlNonJoinTableTerm* term : *FSetTerms)
            delete term;
        FSetTerms.reset();
    }
    qxSqlCloneChild(this, FJoinTableExp, source.FJoinTableExp);
    qxSqlCloneChild(this, FNonJoinTableExp, source.FNonJoinTableExp);
    qxSqlCloneChild(this, FNestedTableExp, source.FNestedTableExp);
    for (int32_t i = 0; i < source.GetSetTermCount(); ++i)
        AddSetTerm(static_cast<TqxSqlNonJoinTableTerm*>(source.GetSetTerm(i)->Clone(this)));
}
TqxSqlNode* TqxSqlTableExp::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTableExp::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlTableExp*>(ANode);
    // Operands are compared in order, so A UNION B does not equal B UNION A.
    if (!NodesIdentical(FJoinTableExp, other->FJoinTableExp) ||
        !NodesIdentical(FNonJoinTableExp, other->FNonJoinTableExp) ||
        !NodesIdentical(FNestedTableExp, other->FNestedTableExp) ||
        GetSetTermCount() != other->GetSetTermCount())
        return false;
    for (int32_t i = 0; i < GetSetTermCount(); ++i)
        if (!GetSetTerm(i)->Equals(other->GetSetTerm(i)))
            return false;
    return true;
}
std::u16string TqxSqlTableExp::ToString() const {
    std::u16string result;
    if (FNestedTableExp)
        result = u" (" + FNestedTableExp->ToString() + u")";
    else if (FJoinTableExp)
        result = FJoinTableExp->ToString();
    else
        result = qxSqlNodeText(FNonJoinTableExp);
    // Terms are appended from left to right without parentheses, so A UNION B EXCEPT C reads as (A
    // UNION B) EXCEPT C.
    for (int32_t i = 0; i < GetSetTermCount(); ++i) {
        TqxSqlNonJoinTableTerm* term = GetSetTerm(i);
        result += term->FSetOp == soUnion ? u" UNION " : u" EXCEPT ";
        if (term->FAll)
            result += u" ALL ";
        result += term->ToString();
    }
    return result;
}
void TqxSqlTableExp::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FNestedTableExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FJoinTableExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FNonJoinTableExp, Callback, UserData, IncludeNested);
    // The UNION and EXCEPT terms come after the main content, matching the order in the text.
    for (int32_t i = 0; i < GetSetTermCount(); ++i)
        GetSetTerm(i)->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlTableExp::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Each optional child is preceded by a flag, and a false flag leaves the member as it is. The
    // expression must therefore be empty before loading, or an old child would be counted by the
    // check below.
    if (Stream.ReadBool())
        SetJoinTableExp(Stream.ReadNodeOf<TqxSqlJoinTableExp>(this));
    if (Stream.ReadBool())
        SetNonJoinTableExp(Stream.ReadNodeOf<TqxSqlNonJoinTableExp>(this));
    if (Stream.ReadBool())
        SetNestedTableExp(Stream.ReadNodeOf<TqxSqlTableExp>(this));
    // A table expression has exactly one main content. This sum rejects both an expression without
    // any and one with two, such as a join together with a nested expression.
    if (int(FJoinTableExp != nullptr) + int(FNonJoinTableExp != nullptr) +
            int(FNestedTableExp != nullptr) != 1)
        qxSqlRaiseDamagedStream(u"a query expression holds other than one content");
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddSetTerm(Stream.ReadNodeOf<TqxSqlNonJoinTableTerm>(this));
}
void TqxSqlTableExp::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The order join, non-join, nested is fixed by LoadFromStream, which reads the three flags by
    // position and cannot tell swapped entries apart from the flags alone.
    Stream.WriteNodeOpt(FJoinTableExp);
    Stream.WriteNodeOpt(FNonJoinTableExp);
    Stream.WriteNodeOpt(FNestedTableExp);
    Stream.WriteInt(GetSetTermCount());
    for (int32_t i = 0; i < GetSetTermCount(); ++i)
        Stream.WriteNode(GetSetTerm(i));
}
// Binding does nothing at this level, and neither argument is used.
void TqxSqlTableExp::Bind(bool, TqxSqlContext*) {}

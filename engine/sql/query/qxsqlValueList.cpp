/*
 * Implements the tree behind a VALUES clause: a list of rows, each a list of items, each with at
 * most one expression. RefersTo and Unbind run from the list through its rows to the items, and an
 * item passes them to its expression or answers for a missing one. Rows and items enter through
 * Add, which checks their class and lowers the determinism flag; Assign and LoadFromStream use it
 * too. Merge goes round Add and moves row pointers between lists, while MoveTo hands over parent
 * and owner.
 */
#include "engine/sql/query/qxsqlValueList.h"

#include <string>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTableProxy.h"
#include "engine/sql/query/qxsqlQueryText.h"

// ---- TqxSqlValueItem --------------------------------------------------------------------------

TqxSqlValueItem::~TqxSqlValueItem() {
    // Done here because FSimplex and this class's overrides no longer exist once a base destructor
    // runs.
    FreeKeptNodes();
}
void TqxSqlValueItem::SetSimplex(TqxSqlSimpleExpression* aValue) {
    qxSqlSetChild(this, FSimplex, aValue);
}
bool TqxSqlValueItem::IsDeterministic(bool aWithinRow) {
    // DEFAULT is accepted without a look at the column's default. The null test must stay ahead of
    // the call through FSimplex.
    return FDefault || FSimplex == nullptr || FSimplex->IsDeterministic(nullptr, aWithinRow);
}
TqxFieldType TqxSqlValueItem::GetType(TqxSqlContext* Context) {
    // Size and decimals have fallbacks but the type has none, so callers should ask IsNull first.
    if (FSimplex == nullptr)
        throw EqxInternalSQLException(u"undefined");
    return FSimplex->GetType(Context);
}
int32_t TqxSqlValueItem::GetSize(TqxSqlContext* Context) {
    return FSimplex ? FSimplex->GetSize(Context) : 1;
}
int32_t TqxSqlValueItem::GetDecimals(TqxSqlContext* Context) {
    return FSimplex ? FSimplex->GetDecimals(Context) : 0;
}
bool TqxSqlValueItem::RefersTo(std::u16string_view aTableName) {
    return FSimplex && FSimplex->RefersTo(aTableName);
}
bool TqxSqlValueItem::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}
void TqxSqlValueItem::Unbind() {
    if (FSimplex)
        FSimplex->Unbind();
}
void TqxSqlValueItem::Assign(const TqxSqlNode& Source) {
    // Both runtime classes must be the same, not merely related, which is what makes the
    // static_cast below valid.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlValueItem&>(Source);
    SetSimplex(nullptr);
    FDefault = source.FDefault;
    qxSqlCloneChild(this, FSimplex, source.FSimplex);
}
TqxSqlNode* TqxSqlValueItem::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlValueItem::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlValueItem*>(ANode);
    return FDefault == other->FDefault && NodesIdentical(FSimplex, other->FSimplex);
}
std::u16string TqxSqlValueItem::ToString() const {
    // The flag is tested first, so it wins over an expression. Both fixed words end in a blank: a
    // row of DEFAULT and NULL reads "(DEFAULT , NULL )".
    if (FDefault)
        return u"DEFAULT ";
    return FSimplex ? FSimplex->ToString() : u"NULL ";
}
void TqxSqlValueItem::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                               bool IncludeNested) {
    // The item is reported before its expression, so a callback sees parents ahead of children.
    Callback(this, UserData);
    qxSqlTraverseChild(FSimplex, Callback, UserData, IncludeNested);
}
void TqxSqlValueItem::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The order must match SaveToStream: first the flag, then the optional expression.
    FDefault = Stream.ReadBool();
    SetSimplex(Stream.ReadNodeOptOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlValueItem::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(FDefault);
    Stream.WriteNodeOpt(FSimplex);
}

// ---- TqxSqlValueList --------------------------------------------------------------------------

TqxSqlNode* TqxSqlValueList::Add(TqxSqlNode* Item) {
    qxAssert(Item != nullptr && Item->ClassType().InheritsFrom(TqxSqlValueItem::StaticClass()));
    auto* item = static_cast<TqxSqlValueItem*>(Item);
    // The flag can only fall: one non-deterministic item settles it, and later items are not even
    // asked. Changing an item after it was added does not update it.
    FIsDeterministic = FIsDeterministic && item->IsDeterministic(false);
    return TqxSqlNodeList::Add(item);
}
TqxSqlValueItem* TqxSqlValueList::GetItem(int32_t Index) const {
    // The cast relies on the class check in Add.
    return static_cast<TqxSqlValueItem*>(TqxSqlNodeList::GetItem(Index));
}
// Does not take the row out of its former list; the caller must do that, as Merge does.
void TqxSqlValueList::MoveTo(TqxSqlNode* aParent) {
    TqxSqlRootNode* oldOwner = FOwner;
    auto* statement = dynamic_cast<TqxSqlRootNode*>(aParent);
    // aParent may be the statement itself; otherwise its owner is the statement.
    TqxSqlRootNode* newOwner = statement ? statement : aParent->GetOwner();
    FParent = aParent;
    aParent->Keep(this);
    // Within one statement the new parent and keeper are enough, and the walk over the row is
    // saved.
    if (newOwner == oldOwner)
        return;
    // Kept by the thread: a script's merged INSERTs move each row.
    thread_local std::vector<TqxSqlNode*> moved;
    // The vector still holds the pointers of the previous call; clearing drops them but keeps the
    // capacity.
    moved.clear();
    Traverse([&](TqxSqlNode* aNode, TqxObject*) {
        // Nested nodes are visited too, but those with a different owner keep it. Owners are
        // changed only after the walk, so the tree is not altered while it is traversed.
        if (aNode->GetOwner() == oldOwner)
            moved.push_back(aNode);
    }, nullptr, true);
    for (TqxSqlNode* node : moved)
        node->SetOwner(newOwner);
    // Covers the row itself, whether or not the walk collected it.
    SetOwner(newOwner);
}
bool TqxSqlValueList::RefersTo(std::u16string_view aTableName) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->RefersTo(aTableName))
            return true;
    return false;
}
bool TqxSqlValueList::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->RefersTo2(aTableName, aColumnName))
            return true;
    return false;
}
void TqxSqlValueList::Unbind() {
    for (int32_t i = 0; i < GetCount(); ++i)
        GetItem(i)->Unbind();
}
void TqxSqlValueList::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlValueList*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    Clear();
    // Add never raises the flag, so without this reset a row that was once non-deterministic would
    // stay so after taking deterministic items.
    FIsDeterministic = true;
    for (int32_t i = 0; i < source->GetCount(); ++i)
        Add(source->GetItem(i)->Clone(this));
}
TqxSqlNode* TqxSqlValueList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlValueList::Equals(const TqxSqlNode* ANode) const {
    // The flag is not compared, as it is derived from the items.
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}
std::u16string TqxSqlValueList::ToString() const {
    std::u16string result = u"(";
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (i > 0)
            result += u", ";
        result += GetItem(i)->ToString();
    }
    return result + u")";
}

void TqxSqlValueList::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The helper only adds and neither clears the row nor resets its flag, so it expects a newly
    // created row.
    qxSqlLoadNodeListOf<TqxSqlValueItem>(*this, Stream);
}

// ---- TqxSqlValueListList ----------------------------------------------------------------------

TqxSqlValueListList::~TqxSqlValueListList() {
    // Needs the full class from qxsqlTableProxy.h, since the header only declares it and the
    // destructor must run.
    delete FResultTable;
}
TqxSqlNode* TqxSqlValueListList::Add(TqxSqlNode* Item) {
    qxAssert(Item != nullptr && Item->ClassType().InheritsFrom(TqxSqlValueList::StaticClass()));
    auto* row = static_cast<TqxSqlValueList*>(Item);
    // The row's flag is read once, here. Fill a row before adding it, because items it gets later
    // do not reach the list's flag.
    FIsDeterministic = FIsDeterministic && row->IsDeterministic();
    return TqxSqlNodeList::Add(row);
}
TqxSqlValueList* TqxSqlValueListList::GetItem(int32_t Index) const {
    return static_cast<TqxSqlValueList*>(TqxSqlNodeList::GetItem(Index));
}
void TqxSqlValueListList::Merge(TqxSqlValueListList& aList) {
    // Merging a list into itself would grow FList while the loop iterates over it and then empty
    // it.
    if (&aList == this)
        return;
    for (TqxSqlNode* row : aList.FList) {
        static_cast<TqxSqlValueList*>(row)->MoveTo(this);
        // Appended directly, not through Add: with two rows here and three in aList, this list
        // ends with five and aList with none.
        FList.push_back(row);
    }
    // Only the pointers are dropped, since the rows now belong to this list.
    aList.FList.clear();
}
bool TqxSqlValueListList::RefersTo(std::u16string_view aTableName) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->RefersTo(aTableName))
            return true;
    return false;
}
bool TqxSqlValueListList::RefersTo2(std::u16string_view aTableName,
                                    std::u16string_view aColumnName) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->RefersTo2(aTableName, aColumnName))
            return true;
    return false;
}
void TqxSqlValueListList::Unbind() {
    for (int32_t i = 0; i < GetCount(); ++i)
        GetItem(i)->Unbind();
    delete FResultTable;
    // Cleared so that the destructor or a second Unbind does not delete the table again.
    FResultTable = nullptr;
}
void TqxSqlValueListList::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlValueListList*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    // Only the rows are taken over; the source's result table is not copied.
    Clear();
    FIsDeterministic = true;
    for (int32_t i = 0; i < source->GetCount(); ++i)
        Add(source->GetItem(i)->Clone(this));
}
TqxSqlNode* TqxSqlValueListList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlValueListList::Equals(const TqxSqlNode* ANode) const {
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}
std::u16string TqxSqlValueListList::ToString() const {
    // Two rows of one NULL each give "VALUES (NULL )," and, after the line break, "(NULL )".
    std::u16string result = u"VALUES ";
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (i > 0)
            result += u",\r\n";
        result += GetItem(i)->ToString();
    }
    return result;
}
void TqxSqlValueListList::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Each row is read with its items before Add sees it, so its flag is already complete.
    qxSqlLoadNodeListOf<TqxSqlValueList>(*this, Stream);
}

/*
 * Implements the name-holder rule, the node list and the small name nodes of the SQL tree. The
 * list keeps raw pointers in order and leaves cloning, comparing, printing and visiting to the
 * items themselves. A name node holds a token pointer beside a text, and the token wins on
 * reading, so code that stores a text must also drop the token. Saving writes the resolved name,
 * so a node read back has a text but no token, and therefore no source location.
 */
#include "engine/sql/front/qxsqlNodeList.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTextHelpers.h"

std::u16string qxSqlGetName(const TTokenRecord* aToken, const std::u16string& aText) {
    return aToken ? TokenUnquotedText(aToken) : aText;
}

void qxSqlSetName(const TTokenRecord*& aToken, std::u16string& aText, std::u16string_view aValue) {
    // The comparison is exact: a change of case alone, such as Qty to QTY, counts as a new name
    // and drops the token.
    if (qxSqlGetName(aToken, aText) == aValue)
        return;
    aText = aValue;
    aToken = nullptr;
}

// ---- TqxSqlNodeList -----------------------------------------------------------------------

TqxSqlNodeList::TqxSqlNodeList(TqxSqlNode* AParent) : TqxSqlNode(AParent) {}

TqxSqlNodeList::~TqxSqlNodeList() {
    Clear();
}

TqxSqlNode* TqxSqlNodeList::Add(TqxSqlNode* Item) {
    qxAssert(Item != nullptr);
    FList.push_back(Item);
    if (FOwnsItems)
        Keep(Item);
    return Item;
}

TqxSqlNode* TqxSqlNodeList::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= GetCount())
        throw EListError(qxSListIndexError, Index);
    return FList[static_cast<size_t>(Index)];
}

int32_t TqxSqlNodeList::IndexOf(const TqxSqlNode* Item) const {
    // Compares pointers, not content, so an equal but distinct node is not found; for a node added
    // twice the first index is answered.
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i] == Item)
            return static_cast<int32_t>(i);
    return -1;
}

void TqxSqlNodeList::Insert(int32_t Index, TqxSqlNode* Item) {
    qxAssert(Item != nullptr);
    // Index may equal GetCount(), which appends. The check comes before any change, so a refused
    // call leaves the list as it was and Item not taken over.
    if (Index < 0 || Index > GetCount())
        throw EListError(qxSListIndexError, Index);
    FList.insert(FList.begin() + Index, Item);
    if (FOwnsItems)
        Keep(Item);
}

void TqxSqlNodeList::Clear() {
    TqxSqlPtrList<TqxSqlNode*> items;
    // The pointers move to a local list first, so FList is already empty while the items are being
    // destroyed.
    items.swap(FList);
    if (FOwnsItems)
        for (TqxSqlNode* item : items)
            delete item;
}

bool TqxSqlNodeList::Identical(const TqxSqlNodeList* List1, const TqxSqlNodeList* List2) {
    return NodesIdentical(List1, List2);
}

void TqxSqlNodeList::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlNodeList*>(&Source);
    if (!source)
        RaiseNotCompatible(Source);
    // Without this, Clear would free the very items that are about to be cloned.
    if (source == this)
        return;
    Clear();
    for (const TqxSqlNode* item : source->FList) {
        TqxSqlNode* clone = item->Clone(FParent);
        // Without a parent to keep it, the list does.
        if (!clone->Keeper())
            Keep(clone);
        // Add is virtual, so a derived list's own Add also runs for cloned items.
        Add(clone);
    }
}

TqxSqlNode* TqxSqlNodeList::Clone(TqxSqlNode* AParent) const {
    // Names the class outright where the name nodes pass ClassType(), so a derived list that
    // inherits this method is cloned as a plain list.
    return CloneAs(TqxSqlNodeList::StaticClass(), AParent);
}

bool TqxSqlNodeList::Equals(const TqxSqlNode* ANode) const {
    // The cast yields nullptr for a null ANode as well as for a node that is no list, so both
    // compare unequal.
    auto* other = dynamic_cast<const TqxSqlNodeList*>(ANode);
    if (!other || other->FList.size() != FList.size())
        return false;
    for (size_t i = 0; i < FList.size(); ++i)
        if (!FList[i]->Equals(other->FList[i]))
            return false;
    return true;
}

std::u16string TqxSqlNodeList::ToString() const {
    std::u16string result;
    for (const TqxSqlNode* item : FList) {
        // The test is on the text so far, not on the index: items printing "", "a", "", "b" give
        // "a, , b", as leading empty texts get no separator and later ones do.
        if (!result.empty())
            result += u", ";
        result += item->ToString();
    }
    return result;
}

void TqxSqlNodeList::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    for (TqxSqlNode* item : FList)
        item->Traverse(Callback, UserData, IncludeNested);
}

void TqxSqlNodeList::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    // Items are appended to whatever the list already holds, since nothing is cleared first.
    for (int32_t i = 0; i < count; ++i)
        Add(Stream.ReadNode(this, ItemClass()));
}

void TqxSqlNodeList::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(GetCount());
    for (const TqxSqlNode* item : FList)
        Stream.WriteNode(item);
}

// ---- TqxSqlColumn -------------------------------------------------------------------------

void TqxSqlColumn::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlColumn*>(&Source);
    if (!source)
        RaiseNotCompatible(Source);
    // Copies the token pointer, not the token: both nodes then refer to one record, which must
    // outlive them both. The text is copied as well, for a source without a token.
    FColumnName = source->FColumnName;
    FColumnNameStr = source->FColumnNameStr;
}

TqxSqlNode* TqxSqlColumn::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}

bool TqxSqlColumn::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlColumn*>(ANode);
    return other && qxCompareStringLocaleI(GetColumnNameStr(), other->GetColumnNameStr()) == 0;
}

std::u16string TqxSqlColumn::ToString() const {
    const std::u16string name = GetColumnNameStr();
    // A blank or a reserved word gets quotes: qty prints as is, unit price and select are quoted.
    // The leading blank is part of the text in both cases.
    if (name.find(u' ') != std::u16string::npos || qxSqlIsReservedWord(name))
        return u" \"" + name + u"\"";
    return u" " + name;
}

void TqxSqlColumn::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}

void TqxSqlColumn::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The token has to go, or reading the name would still give the token's text instead of the
    // loaded one.
    FColumnName = nullptr;
    FColumnNameStr = Stream.ReadLString();
}

void TqxSqlColumn::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetColumnNameStr());
}

// ---- TqxSqlInsertItem ---------------------------------------------------------------------

void TqxSqlInsertItem::AddColumnDef(TqxSqlColumnListOwner* Target) {
    qxAssert(Target != nullptr);
    // Passing the token on lets the new column keep the name's source location; a column made from
    // the text has none.
    if (FColumnName)
        Target->FColumnList->AddColumn(FColumnName, nullptr);
    else
        Target->FColumnList->AddColumn(std::u16string_view(FColumnNameStr), nullptr);
}

void TqxSqlInsertItem::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlInsertItem*>(&Source);
    if (!source)
        RaiseNotCompatible(Source);
    FColumnName = source->FColumnName;
    FColumnNameStr = source->FColumnNameStr;
}

TqxSqlNode* TqxSqlInsertItem::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}

bool TqxSqlInsertItem::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlInsertItem*>(ANode);
    if (!other)
        return false;
    // The names compared where they stand: a script's merged INSERTs
    // compare their column lists once a statement.
    const auto name = [](const TqxSqlInsertItem& aItem) {
        // The views point into the token's text or the item's own field, so no string is built.
        // They are valid just for this comparison.
        return aItem.FColumnName ? TokenUnquotedView(aItem.FColumnName)
                                 : std::u16string_view(aItem.FColumnNameStr);
    };
    return qxSameTextAscii(name(*this), name(*other));
}

std::u16string TqxSqlInsertItem::ToString() const {
    return GetColumnNameStr();
}

void TqxSqlInsertItem::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}

void TqxSqlInsertItem::LoadFromStream(TqxSqlPSMReader& Stream) {
    FColumnName = nullptr;
    FColumnNameStr = Stream.ReadLString();
}

void TqxSqlInsertItem::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetColumnNameStr());
}

// ---- TqxSqlBaseColumn ---------------------------------------------------------------------

std::u16string TqxSqlBaseColumn::FieldNameLoc() const {
    return TokenLocationText(FFieldName);
}

void TqxSqlBaseColumn::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The order, table before column, must match SaveToStream: both are plain LStrings, so nothing
    // in the data would tell them apart.
    FTableName = nullptr;
    FTableNameStr = Stream.ReadLString();
    FFieldName = nullptr;
    FFieldNameStr = Stream.ReadLString();
}

void TqxSqlBaseColumn::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteLString(GetFieldNameStr());
}

// The VALUES table constructor: the rows of INSERT ... VALUES.
//
// TqxSqlValueListList holds the rows (TqxSqlValueList each), a row holds its
// values (TqxSqlValueItem each): DEFAULT, NULL or a value expression. Both
// lists keep a determinism flag, true while every item added is DEFAULT,
// NULL or a deterministic expression; it is not written to the stream and
// is rebuilt by Add when a list is read. The script builder joins the rows
// of consecutive INSERTs into one table with Merge.
//
// Stream bodies (version 1):
//   TqxSqlValueItem        DEFAULT:Bool, NodeOpt value expression
//   TqxSqlValueList        the node-list body
//   TqxSqlValueListList    the node-list body
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlPSMStream.h"

class TqxSqlSimpleExpression;
class TqxSqlTableProxy;

// The node-list body read into aList, every item of class T (or derived):
// an item of another class is refused as a malformed stream.
template <class T>
void qxSqlLoadNodeListOf(TqxSqlNodeList& aList, TqxSqlPSMReader& Stream) {
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        aList.Add(Stream.ReadNodeOf<T>(&aList));
}

class TqxSqlValueItem : public TqxSqlNode {
    QX_CLASS(TqxSqlValueItem, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlValueItem() override;

    void SetSimplex(TqxSqlSimpleExpression* aValue);

    // NULL or DEFAULT: no expression.
    bool IsNull() const { return FSimplex == nullptr; }
    bool IsDeterministic(bool aWithinRow);
    // The expression's; without one "undefined".
    TqxFieldType GetType(TqxSqlContext* Context) override;
    // The expression's, else 1 and 0.
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    void Unbind();

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, same DEFAULT flag, identical expressions.
    bool Equals(const TqxSqlNode* ANode) const override;
    // "DEFAULT ", the expression's text, or "NULL ".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    bool FDefault = false;
    TqxSqlSimpleExpression* FSimplex = nullptr;
};

// One row.
class TqxSqlValueList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlValueList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;

    // Item must be a TqxSqlValueItem (asserted); the row stays deterministic
    // while the item is.
    TqxSqlNode* Add(TqxSqlNode* Item) override;
    TqxSqlValueItem* GetItem(int32_t Index) const;
    bool IsDeterministic() const { return FIsDeterministic; }
    // Makes aParent (a row list) the row's parent and keeper, and the
    // statement of aParent the owner of the row and of what belonged with it
    // to the statement it leaves.
    void MoveTo(TqxSqlNode* aParent);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    void Unbind();

    // Empties the row and adds clones of Source's items through Add.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "(" the items' texts joined by ", " ")".
    std::u16string ToString() const override;
    // The node-list body; an item of another class is refused as a
    // malformed stream.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;

    bool FIsDeterministic = true;
};

// The rows of a VALUES clause.
class TqxSqlValueListList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlValueListList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    ~TqxSqlValueListList() override;

    // Item must be a TqxSqlValueList (asserted).
    TqxSqlNode* Add(TqxSqlNode* Item) override;
    TqxSqlValueList* GetItem(int32_t Index) const;
    bool IsDeterministic() const { return FIsDeterministic; }
    // Moves every row of aList, in order, to the end of this list, and
    // leaves aList empty; the rows are not copied. The flag stays as it is.
    void Merge(TqxSqlValueListList& aList);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    // Every row; then the result table when this list owns it.
    void Unbind();

    // Empties the list and adds clones of Source's rows through Add.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "VALUES " and the rows, each but the last followed by "," CR LF.
    std::u16string ToString() const override;
    // The node-list body; a row of another class is refused as a
    // malformed stream.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;

    // No operation here fills it.
    TqxSqlTableProxy* FResultTable = nullptr;
    bool FIsDeterministic = true;
};

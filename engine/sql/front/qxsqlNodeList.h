// The generic node list of the SQL tree and the small name nodes.
//
// TqxSqlNodeList is the owning list from which the select list, the FROM
// list, GROUP BY, ORDER BY, value lists, WHEN lists, USING lists and UPDATE
// SET lists derive. The name nodes hold one column name each (TqxSqlColumn,
// TqxSqlInsertItem) or a table and a column name (TqxSqlBaseColumn).
//
// A name is held either as a pointer to its token (as parsed) or as a text
// (set later, or read from a stream). Reading it gives the token's unquoted
// text while a token is held, else the text; setting it stores the text and
// drops the token, but only when the new text differs from the current one,
// so a name set to itself keeps its token and with it its location.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlPtrList.h"

// The name-holder rule on a token and a text field.
std::u16string qxSqlGetName(const TTokenRecord* aToken, const std::u16string& aText);
void qxSqlSetName(const TTokenRecord*& aToken, std::u16string& aText, std::u16string_view aValue);

class TqxSqlNodeList : public TqxSqlNode {
    QX_CLASS(TqxSqlNodeList, TqxSqlNode)
public:
    // Owns its items from the start (FOwnsItems).
    explicit TqxSqlNodeList(TqxSqlNode* AParent);
    // Frees the items when it owns them.
    ~TqxSqlNodeList() override;

    // Appends Item (not nullptr) and answers it; a list that owns its items
    // takes over freeing it.
    virtual TqxSqlNode* Add(TqxSqlNode* Item);

    int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
    // EListError for an index outside 0..GetCount()-1.
    TqxSqlNode* GetItem(int32_t Index) const;
    // -1 when absent.
    int32_t IndexOf(const TqxSqlNode* Item) const;
    // Index 0..GetCount(); otherwise EListError. Taken over as by Add.
    void Insert(int32_t Index, TqxSqlNode* Item);
    // Empties the list, freeing the items when it owns them.
    void Clear();
    // As NodesIdentical.
    static bool Identical(const TqxSqlNodeList* List1, const TqxSqlNodeList* List2);

    // Clears, then adds a clone of every item of Source (any node list) made
    // under the node this list was created with.
    void Assign(const TqxSqlNode& Source) override;
    // A new plain TqxSqlNodeList under AParent, assigned.
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same count and every item Equals the item of ANode at its index.
    bool Equals(const TqxSqlNode* ANode) const override;
    // The items' texts joined with ", ".
    std::u16string ToString() const override;
    // Each item's Traverse in order (the list itself is not visited).
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // A count, then that many node records read with the list as parent;
    // each must be of ItemClass.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // The class every item of a typed list derives from (nullptr: any
    // node). A stream naming another class is refused as damaged, so the
    // list's typed getters never see a node of a foreign class.
    virtual const TqxClass* ItemClass() const { return nullptr; }

    TqxSqlPtrList<TqxSqlNode*> FList;
    bool FOwnsItems = true;
};

// One column name, as in a column list of CREATE VIEW or a USING list.
class TqxSqlColumn : public TqxSqlNode {
    QX_CLASS(TqxSqlColumn, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;

    std::u16string GetColumnNameStr() const { return qxSqlGetName(FColumnName, FColumnNameStr); }
    void SetColumnNameStr(std::u16string_view aValue) {
        qxSqlSetName(FColumnName, FColumnNameStr, aValue);
    }

    // A TqxSqlColumn Source only; takes over the name.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Another TqxSqlColumn whose name is equal ignoring case, by the
    // project locale.
    bool Equals(const TqxSqlNode* ANode) const override;
    // A blank and the name, in double quotes when it holds a blank or is a
    // reserved word.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // The name as one LString.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FColumnName = nullptr;
    std::u16string FColumnNameStr;
};

// A node that defines a column of a statement's column list.
class TqxSqlColumnDefiner : public TqxSqlNode {
    QX_CLASS(TqxSqlColumnDefiner, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    virtual void AddColumnDef(TqxSqlColumnListOwner* Target) = 0;
};

// One column name of an INSERT column list.
class TqxSqlInsertItem : public TqxSqlColumnDefiner {
    QX_CLASS(TqxSqlInsertItem, TqxSqlColumnDefiner)
public:
    using TqxSqlColumnDefiner::TqxSqlColumnDefiner;

    std::u16string GetColumnNameStr() const { return qxSqlGetName(FColumnName, FColumnNameStr); }
    void SetColumnNameStr(std::u16string_view aValue) {
        qxSqlSetName(FColumnName, FColumnNameStr, aValue);
    }

    // Adds a column of this name, without an object, to Target's list.
    void AddColumnDef(TqxSqlColumnListOwner* Target) override;
    // A TqxSqlInsertItem Source only; takes over the name.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Another TqxSqlInsertItem whose name is equal ignoring the case of A to Z.
    bool Equals(const TqxSqlNode* ANode) const override;
    // The bare name.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // The name as one LString.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FColumnName = nullptr;
    std::u16string FColumnNameStr;
};

// A table and a column name (the GROUP BY and ORDER BY columns derive from
// it and supply the other operations).
class TqxSqlBaseColumn : public TqxSqlNode {
    QX_CLASS(TqxSqlBaseColumn, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;

    std::u16string GetFieldNameStr() const { return qxSqlGetName(FFieldName, FFieldNameStr); }
    void SetFieldNameStr(std::u16string_view aValue) {
        qxSqlSetName(FFieldName, FFieldNameStr, aValue);
    }
    std::u16string GetTableNameStr() const { return qxSqlGetName(FTableName, FTableNameStr); }
    void SetTableNameStr(std::u16string_view aValue) {
        qxSqlSetName(FTableName, FTableNameStr, aValue);
    }
    // The location text of the column-name token, empty without one.
    std::u16string FieldNameLoc() const;

    // The table name, then the column name, each one LString.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FFieldName = nullptr;
    std::u16string FFieldNameStr;
    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
};

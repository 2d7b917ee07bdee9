// The SELECT statement and its parts: the select list, the GROUP BY and
// ORDER BY items and their lists, and the ORDER BY scope.
//
// TqxSqlSELECT is one SELECT block: DISTINCT, TOP, the select list, INTO,
// the FROM list (qxsqlTableExp.h), WHERE, GROUP BY, HAVING and ORDER BY.
// The builder makes one for every SELECT block of a query. TOP's count and
// start are each a parameter factor, an expression, or a literal number.
//
// A SELECT is also the sub-query of the IN, MATCH, EXISTS, ALL/ANY and
// scalar sub-query nodes (IqxSqlSubQuery). Binding (qxsqlSelectBind.cpp)
// opens the FROM tables, expands stars and names the result columns, and
// resolves every column reference below the SELECT; it runs in
// qxsqlSelectExec.cpp (with the grouping, iteration, live-result and rewrite
// units beside it) and answers the sub-query questions in
// qxsqlSelectSubquery.cpp.
//
// Stream body of a SELECT (version 2):
//    1 DISTINCT:Bool
//    2 Int -102 (a reader takes the value as the literal TOP count and,
//      below -100, reads fields 9 and 10, below -101 field 11 too)
//    3 TOP start:Int, -1 for none
//    4 PERCENT:Bool
//    5 NodeOpt select list
//    6 INTO table, INTO database (LString each)
//    7 Node FROM list
//    8 NodeOpt WHERE, GROUP BY, HAVING, ORDER BY
//    9 NodeOpt TOP count parameter
//   10 FFixedLimitInt:Int
//   11 NodeOpt TOP count expression
// Field 3 carries a start written as a literal number; a start given as a
// parameter or as any other expression has no place in the record, so the
// writer refuses such a SELECT ("The start row of TOP cannot be stored
// unless it is a literal number") rather than store a query that reads
// back without its start.
//
// Selection: the expression, then NodeOpt the AS name (TqxSqlColumn).
// Order column and group column: table, column (LString each); a group
// column then NodeOpt compare flags, locale:Int, collation name (LString).
// Order item: Node column, descending:Bool, index:Int, ignore case:Bool,
// NodeOpt compare flags, locale:Int, null behaviour:Int, collation name.
// The lists: the node-list body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/query/qxsqlTableExp.h"

class TqxMemoryStream;
class TqxSqlCondExp;
class TqxSqlFacParm;
class TqxSqlFieldDefList;
struct TqxSqlFieldDefProxyRec;
class TqxSqlServerDatabaseProxy;
class TqxSqlTableProxy;
class TqxSqlRowBuilder;
class TqxInternalTableRefList;
class TqxSqlAggregate;
class TqxSqlGroupHash;
class TqxFieldsDescriptor;
class TqxBaseTableDescriptor;
class TqxIndexDescriptor;
class TqxLocaleDescriptor;
struct TqxSqlHeldResultLink;
struct TqxSqlKeyIterateInfo;

// A callable borrowed for the length of one call: the work handed to
// TqxSqlSELECT::WriteInBatches, called there without the copy onto the heap
// a std::function makes of a lambda with several captures (once each run).
class TqxSqlBorrowedWork {
public:
    template <class Work>
        requires(!std::is_same_v<std::decay_t<Work>, TqxSqlBorrowedWork>)
    TqxSqlBorrowedWork(Work&& aWork)
        : fWork(static_cast<void*>(&aWork)),
          fCall([](void* aBorrowed) { (*static_cast<std::remove_reference_t<Work>*>(aBorrowed))(); }) {}
    void operator()() const { fCall(fWork); }

private:
    void* fWork;
    void (*fCall)(void*);
};

// The field number of an ORDER BY column (by its qualified name) in the
// table being sorted; below 0 when there is none.
using TqxSqlOrderColumnResolver = std::function<int32_t(std::u16string_view aQualifiedName)>;

// ---- ORDER BY and GROUP BY -------------------------------------------------------------------

class TqxSqlOrderColumn : public TqxSqlBaseColumn {
    QX_CLASS(TqxSqlOrderColumn, TqxSqlBaseColumn)
public:
    using TqxSqlBaseColumn::TqxSqlBaseColumn;

    // The column name, in double quotes when it holds a blank or is a
    // reserved word, after table + "." when qualified.
    std::u16string QualifiedName() const;
    // True only when qualified; the column name goes to QualRefList when
    // the table is AliasName (ignoring case).
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) const;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class; table and column names equal ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    // " " + [table + "."] + column.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
};

class TqxSqlOrderItem : public TqxSqlNode {
    QX_CLASS(TqxSqlOrderItem, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlOrderItem() override;

    void SetColumn(TqxSqlOrderColumn* aValue) { qxSqlSetChild(this, FColumn, aValue); }
    void SetCompareFlags(TqxSqlCompareFlags* aValue) { qxSqlSetChild(this, FCompareFlags, aValue); }
    std::u16string GetCollationNameStr() const {
        return qxSqlGetName(FCollationName, FCollationNameStr);
    }
    void SetCollationNameStr(std::u16string_view aValue) {
        qxSqlSetName(FCollationName, FCollationNameStr, aValue);
    }
    // FLocaleInt; when 0 with a collation name, the locale of that name
    // (kept), "Unknown collation:%s" when there is none.
    int32_t Locale();
    // The column's answer (a positional item is not asked).
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) const;

    // Takes over a clone of the column, index, direction, ignore case, a
    // clone of the flags, locale and null behaviour (not the collation).
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The item, then its column.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlOrderColumn* FColumn = nullptr;
    std::u16string FCollationNameStr;
    int32_t FIndex = 0;
    bool FDescending = false;
    TqxSqlCompareFlags* FCompareFlags = nullptr;
    bool FIgnoreCase = false;
    int32_t FLocaleInt = 0;
    TqxNullBehaviour FNullBehaviour = nbTop;
    const TTokenRecord* FCollationName = nullptr;
};

class TqxSqlGroupColumn : public TqxSqlBaseColumn {
    QX_CLASS(TqxSqlGroupColumn, TqxSqlBaseColumn)
public:
    using TqxSqlBaseColumn::TqxSqlBaseColumn;
    ~TqxSqlGroupColumn() override;

    void SetCompareFlags(TqxSqlCompareFlags* aValue) { qxSqlSetChild(this, FCompareFlags, aValue); }
    std::u16string GetCollationNameStr() const {
        return qxSqlGetName(FCollationName, FCollationNameStr);
    }
    void SetCollationNameStr(std::u16string_view aValue) {
        qxSqlSetName(FCollationName, FCollationNameStr, aValue);
    }
    // "table.column" or "column", never quoted.
    std::u16string QualifiedName() const;
    // As the order item's.
    int32_t Locale();

    // Takes over the names only.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class; table and column names equal ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlCompareFlags* FCompareFlags = nullptr;
    int32_t FLocaleInt = 0;
    const TTokenRecord* FCollationName = nullptr;
    std::u16string FCollationNameStr;
};

class TqxSqlGroupColumnList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlGroupColumnList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    const TqxClass* ItemClass() const override { return &TqxSqlGroupColumn::StaticClass(); }

    TqxSqlGroupColumn* GetItem(int32_t Index) const {
        return static_cast<TqxSqlGroupColumn*>(TqxSqlNodeList::GetItem(Index));
    }
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "*" always; else an item of that column name (ignoring case).
    bool Contains(std::u16string_view aColName) const;
    // An item of that column name whose table is empty or aTableName.
    bool NamesColumn(std::u16string_view aTableName, std::u16string_view aColumnName) const;
};

class TqxSqlOrderList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlOrderList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    const TqxClass* ItemClass() const override { return &TqxSqlOrderItem::StaticClass(); }

    TqxSqlOrderItem* GetItem(int32_t Index) const {
        return static_cast<TqxSqlOrderItem*>(TqxSqlNodeList::GetItem(Index));
    }
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // An item's column named aColumnName (ignoring case) with no table or
    // the table aTableName.
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) const;
    // Every item with a column answers true.
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) const;
};

// The aggregates of a SELECT's select list and HAVING clause.
class TqxSqlAggregateList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlAggregateList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    const TqxClass* ItemClass() const override;

    TqxSqlAggregate* GetItem(int32_t Index) const;
    // Whether some aggregate needs the rows themselves: any but COUNT(*)
    // (a COUNT of a column leaves out its NULLs, the group column's too).
    // COUNT(*) needs none: the grouped SELECT then counts from an index.
    bool NeedToReadRecords(TqxSqlContext* Context) const;
};

// TqxSqlOrderByScope: qxsqlRowBuilder.h.

// ---- The select list -------------------------------------------------------------------------

class TqxSqlSelection : public TqxSqlColumnDefiner {
    QX_CLASS(TqxSqlSelection, TqxSqlColumnDefiner)
public:
    using TqxSqlColumnDefiner::TqxSqlColumnDefiner;
    ~TqxSqlSelection() override;

    void SetSimpleExpression(TqxSqlSimpleExpression* aValue) {
        qxSqlSetChild(this, FSimpleExpression, aValue);
    }
    void SetColumn(TqxSqlColumn* aValue) { qxSqlSetChild(this, FColumn, aValue); }
    // The item's position in its select list; -1 outside one.
    int32_t Index() const;
    // The item is "*" or "t.*".
    bool IsStar() const;

    // Adds the item's result column to Target: the AS name, else the
    // expression's title made an identifier; a name the list holds already
    // (ignoring case) gets "_2", "_3", ..., the base cut so that the whole
    // stays within 128 characters.
    void AddColumnDef(TqxSqlColumnListOwner* Target) override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Identical expressions and AS names.
    bool Equals(const TqxSqlNode* ANode) const override;
    // The entry as written, then " AS" and the name when there is one.
    std::u16string ToString() const override;
    // The item, its expression, its AS name.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlColumn* FColumn = nullptr;
    TqxSqlSimpleExpression* FSimpleExpression = nullptr;
    bool fNotQualifiable = false;
};

// The select list is made with its owns-items flag off, yet it frees each
// of its items once (an item it holds twice too): the items it adds are
// kept by it.
class TqxSqlSelectionList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlSelectionList, TqxSqlNodeList)
public:
    explicit TqxSqlSelectionList(TqxSqlNode* AParent);
    ~TqxSqlSelectionList() override;
    const TqxClass* ItemClass() const override { return &TqxSqlSelection::StaticClass(); }

    TqxSqlSelection* GetItem(int32_t Index) const {
        return static_cast<TqxSqlSelection*>(TqxSqlNodeList::GetItem(Index));
    }
    // Appends Item and keeps it.
    TqxSqlNode* Add(TqxSqlNode* Item) override;
    // Appends a "*" item: a column factor whose reference has no names.
    TqxSqlSelection* AddSelectAll();

    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;

    // The rewrites (qxsqlSelectRewrite.cpp). Simplify: the items'
    // expressions in order, stopping at the first that changes.
    bool Simplify();
    // False for an empty alias; else whether every item's text, trimmed and
    // upper-cased, starts with the upper-cased alias and a point.
    bool IsQualifiedColumnList(std::u16string_view AliasName) const;
    // Every column reference without table name (and no unqualified
    // function call) of an item not already qualified with aTableName gets
    // it; nothing for an empty name.
    void QualifyColumns(std::u16string_view aTableName);
};

// ---- The SELECT statement ----------------------------------------------------------------------

// An INSERT ... SELECT offers its SELECT this for one run. Where the query is
// plain (one base table that is not Target, no sub-query or stored function,
// no DISTINCT, ORDER BY, TOP or row numbers, no BLOB or auto-increment
// column) each row goes to Row as it is made, in Source's record buffer,
// instead of into the result table, which stays empty; Streamed tells so.
// The rows come as the result table would have held them.
struct TqxSqlRowStream {
    TqxSqlServerTableProxy* Target = nullptr;
    std::function<void()> Row;
    // Set before the first row: the (empty) result table, and the rows of
    // the table read (no more rows come).
    TqxSqlServerTableProxy* Source = nullptr;
    int64_t SourceRows = 0;
    bool Streamed = false;
};

class TqxSqlSELECT : public TqxSqlColumnListOwner,
                     public IqxSqlSubQuery,
                     public IqxSqlRowBuilderSelect {
    QX_CLASS(TqxSqlSELECT, TqxSqlColumnListOwner)
public:
    explicit TqxSqlSELECT(TqxSqlNode* AParent);
    ~TqxSqlSELECT() override;

    bool IsSelectStatement() const override { return true; }
    bool IsAutoFilterAlias(std::u16string_view aAlias) const override;

    // ---- Parts, as the builder sets them (each frees what it replaces) ----

    void SetSelectionList(TqxSqlSelectionList* aValue) {
        qxSqlSetChild(this, FSelectionList, aValue);
    }
    void SetTableRefList(TqxSqlTableRefList* aValue) { qxSqlSetChild(this, FTableRefList, aValue); }
    void SetCondExpWhere(TqxSqlCondExp* aValue);
    void SetCondExpHaving(TqxSqlCondExp* aValue);
    void SetGroupColumnList(TqxSqlGroupColumnList* aValue) {
        qxSqlSetChild(this, FGroupColumnList, aValue);
    }
    void SetOrderList(TqxSqlOrderList* aValue) { qxSqlSetChild(this, FOrderList, aValue); }
    void SetLimitIntExp(TqxSqlSimpleExpression* aValue);
    void SetLimitIntFactor(TqxSqlFacParm* aValue);
    void SetLimitStartExp(TqxSqlSimpleExpression* aValue);
    void SetLimitStartFactor(TqxSqlFacParm* aValue);
    void SetLimitPercent(bool aValue) { FLimitPercent = aValue; }
    // The alias list and the ORDER BY scope, made on first use: a query
    // that is only built, printed or stored needs neither.
    TqxFastStringListIC& GetTableAliases();
    TqxSqlOrderByScope& GetOrderByScope();
    // FLimitInt when 0 or more, else FFixedLimitInt: the count in force.
    int32_t LimitInt() const { return FLimitInt >= 0 ? FLimitInt : FFixedLimitInt; }
    // The INTO names: the token while one is held, else the text; a
    // different text drops the token.
    std::u16string GetTargetTableStr() const { return qxSqlGetName(FTargetTable, FTargetTableStr); }
    void SetTargetTableStr(std::u16string_view aValue) {
        qxSqlSetName(FTargetTable, FTargetTableStr, aValue);
    }
    std::u16string GetTargetDatabaseStr() const {
        return qxSqlGetName(FTargetDatabase, FTargetDatabaseStr);
    }
    void SetTargetDatabaseStr(std::u16string_view aValue) {
        qxSqlSetName(FTargetDatabase, FTargetDatabaseStr, aValue);
    }

    // ---- Node operations ----

    int32_t GetStreamVersion() const override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, DISTINCT, INTO names ignoring case, TOP (count, start,
    // PERCENT, with their parameters and expressions), identical select
    // lists, FROM lists, WHERE, GROUP BY, HAVING and ORDER BY.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // Nothing unless IncludeNested; then the SELECT, the select list, FROM,
    // WHERE, GROUP BY, HAVING and ORDER BY.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // ---- ORDER BY ----

    // The standalone index "OrderByIndex" over a table of the fields
    // aFields, one key field per ORDER BY item: a column through aResolver
    // ("Can't resolve order column '...' at " when it answers no field), a
    // position as given ("Column index in ORDER BY out of range: "). Text
    // fields get an extended text key field whose locale is the item's,
    // else the field's own, else aDictionaryLocale's, else aDatabaseLCID.
    std::unique_ptr<TqxIndexDescriptor>
    BuildOrderByIndex(TqxSqlContext* Context, const TqxFieldsDescriptor& aFields,
                      const TqxLocaleDescriptor* aDictionaryLocale, uint32_t aDatabaseLCID,
                      const TqxSqlOrderColumnResolver& aResolver);

    // The ORDER BY columns the select list does not supply (unquoted), to
    // be carried as hidden result columns; sorted, ignoring case.
    std::unique_ptr<TqxFastStringListIC> HiddenOrderColumns();
    // The field number in aFields of the ORDER BY name aName, found through
    // the result columns: "Unknown column", or "Ambiguous unqualified
    // column reference: " with the name in double quotes.
    int32_t ResolveOrderColumn(TqxSqlContext* Context, const TqxFieldsDescriptor& aFields,
                               std::u16string_view aName);
    // The field number in aFields of a GROUP BY name, through the result
    // columns: by a column's name, else (qualified) by a column that is
    // that column reference (through the table an alias names too), else
    // (bare) by a column named "<table>.<name>" or reading "<table>.<name>";
    // -1 when none.
    int32_t ResolveGroupColumn(TqxSqlContext* Context, const TqxFieldsDescriptor& aFields,
                               std::u16string_view aName);
    // The standalone index "GroupByIndex" over a table of aDict: one
    // ascending key field per GROUP BY item, NULLs first, on the field
    // ResolveGroupColumn finds (else the item's position), texts heeding
    // case when aCaseSensitive; duplicates allowed. The ORDER BY scope gets
    // the items' names.
    std::unique_ptr<TqxIndexDescriptor>
    BuildGroupByIndex(TqxSqlContext* Context, TqxBaseTableDescriptor& aDict, bool aCaseSensitive);

    // ---- Binding (qxsqlSelectBind.cpp) ----

    // TOP in force (checked), the FROM items registered and opened under
    // their aliases, stars expanded, WHERE and HAVING typed, the result
    // columns named, DISTINCT's column types checked.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    // Finds the field of a column reference below the SELECT: by table
    // name or alias, else in every table read; what the FROM items do not
    // answer goes to the enclosing query (a correlated reference).
    TqxSqlFieldProxy* BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                 std::u16string_view TableName, std::u16string_view ColumnName,
                                 std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                 TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                 bool MustSucceed) override;
    // BindColumn of "table.column" or "column", which must succeed.
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view FieldName,
                                std::u16string_view SourceLoc);
    // The FROM items, WHERE, HAVING and the result columns unbound, the
    // tables read released.
    void Unbind() override;
    // The result table freed, so that the next run builds it again.
    void ParametersChanged() override;
    // One rewrite step of WHERE or HAVING (the conditions' own).
    bool Simplify() override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    // The filter statements' WHERE: validated, valid as a table filter,
    // evaluated as a truth value or as a value ("No WHERE clause in SQL
    // expression" without one).
    bool WhereIsValidFilterStatement() override;
    void BindWhere(TqxSqlContext* aContext) override;
    TqxSqlTriStateBool EvaluateWhere(TqxSqlContext* Context) override;
    TqxVariant EvaluateFirst(TqxSqlContext* Context) override;

    // ---- Questions ----

    // Whether a SELECT, UPDATE, DELETE, INSERT or CREATE TRIGGER encloses
    // the SELECT.
    bool IsSubQuery() const;
    // Run again on every use: inside a loop, SET or DECLARE, dependent, in
    // an SQL filter, or reading local variables.
    bool Volatile(TqxSqlContext* Context);
    // The select list, else WHERE, reads local variables (answered once).
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToTemp();
    bool IsResultTable(TqxSqlTableProxy* T);
    // A CREATE VIEW encloses the SELECT.
    bool IsView() const override;
    // The row builder's constant filters come from it.
    TqxSqlCondExp* WhereCondition() const override { return FCondExpWhere; }
    // The SELECT is the query of a scalar sub-query, ALL/ANY, EXISTS, MATCH
    // or IN sub-query.
    bool IsSelection() const;
    // The join that is this SELECT's FROM and has left its rows to it
    // (TqxSqlJoinTableExp::RowsGoToSelect) without making them yet; else
    // nullptr.
    TqxSqlJoinTableExp* JoinLeavingRows() const;
    // For the row builder's output-order check: the AS name of the first
    // select item that is a plain reference to the table's field (the field
    // name compared exactly; a qualifier must name the table) and has one,
    // else the field name; the first table read, unless an ORDER BY item
    // names another; volatile or driving an IN sub-query.
    std::u16string ResultNameOfField(TqxSqlTableProxy* Table,
                                     std::u16string_view FieldName) override;
    TqxSqlServerTableProxy* SingleOrderTable() override;
    bool OrderUnreliable(TqxSqlContext* Context) override;

    // ---- Running (qxsqlSelectExec.cpp) ----

    // Makes sure the result table is built (NeedData: with its rows). A
    // non-volatile SELECT runs once and keeps its rows for every later use;
    // a volatile one runs again on every use that needs rows, reusing its
    // previous table. StopEarly asks for at most two rows.
    void EnsureResultTable(TqxSqlContext* Context, bool NeedData, bool StopEarly);
    // Runs the SELECT into a new result table (or aPrevious, emptied, when
    // its layout fits); the source records read are added to RecordsRead.
    TqxSqlServerTableProxy* BuildResultTable(TqxSqlContext* Context, bool NeedData, bool StopEarly,
                                             TqxSqlServerTableProxy* aPrevious,
                                             int64_t& RecordsRead);
    // One definition per result column, hidden ORDER BY columns included;
    // the ORDER BY scope gets every column name in order.
    std::unique_ptr<TqxSqlFieldDefList> BuildResultFieldDefs(TqxSqlContext* Context);
    // Result column aIndex as BuildResultFieldDefs makes it (the same
    // checks raise).
    void ResultFieldOf(TqxSqlContext* Context, int32_t aIndex, TqxSqlFieldDefProxyRec& aField);
    // A result table that an earlier statement's result left with the
    // fields BuildResultFieldDefs would make, taken with the list it was
    // made of (fMadeFields) and the ORDER BY scope filled as that does;
    // nullptr when none is kept. Needs no list made to compare.
    TqxSqlServerTableProxy* TakeKeptResultTable(TqxSqlContext* Context,
                                                TqxSqlServerDatabaseProxy& aDatabase);
    // False only for the query of a top-level query statement followed in
    // its block by another query statement.
    bool IsLastQueryOfBlock() const;
    bool FindLastQueryOfBlock() const;
    // Runs the SELECT again into the same result table object (a derived
    // table's refresher: the readers' field proxies stay valid).
    void RefreshResult(TqxSqlContext* Context);
    // Runs every referenced table's refresher.
    // aKeepCopies leaves the views and the derived tables that do not depend
    // on the outer query as they are (see UnbindParts); aKeepViews the views
    // alone (a binding that follows opens them again).
    void RefreshReferencedTables(TqxSqlContext* Context, bool aKeepCopies = false,
                                 bool aKeepViews = false);
    // A FROM item is a LEFT, RIGHT or FULL outer join (a bound SELECT then
    // binds again for each run, outside a direct execution). Asked twice a
    // run, answered once a binding (see fBindEpoch).
    bool FromHasOuterJoin() const;
    // The refresher of a FROM item or join over this SELECT's result: for
    // a dependent SELECT, or one inside stored code or a loop, the one that
    // runs it again into the same result table (RefreshResult; aSelf is the
    // SELECT); otherwise none.
    TqxSqlTableRefresher GetRefresher();
    // The field of the result table (its structure made when missing) at
    // the position of the result column defined by aExpression; nullptr
    // when no column is.
    TqxSqlFieldProxy* ResultFieldOfExpression(TqxSqlContext* Context, const TqxObject* aExpression);
    // The result table's field of the first result column whose select
    // item is a plain reference to Field; nullptr when none is.
    TqxSqlFieldProxy* MapResultField(TqxSqlContext* Context, TqxSqlFieldProxy* Field);
    // A FROM item answers to aName, itself or through its joins.
    bool FromItemAnswersTo(std::u16string_view aName) const;
    // A table the SELECT reads was freed elsewhere (a derived table's
    // result): the row builder goes and the next run binds again.
    void SourceLost();

    // ---- Grouped and aggregate-only queries ----
    // (qxsqlSelectAggregate.cpp; the grouped road in qxsqlSelectGroup.cpp)

    // A SELECT with aggregates or HAVING but no GROUP BY: one row of the
    // aggregates over every row WHERE passes (none when HAVING rejects it
    // or TOP leaves none).
    TqxSqlServerTableProxy* BuildAggregateResult(TqxSqlContext* Context, bool NeedData,
                                                 TqxSqlServerTableProxy* aPrevious,
                                                 int64_t& RecordsRead);
    // The aggregates of the select list, then of HAVING, into
    // FAggregateList (made on first use, kept by the SELECT).
    void CollectAggregates(TqxSqlContext* Context);
    // The one-field index "singlecolumnindex" over aField, descending for
    // MAX; NULLs first for MIN, last for MAX (the rows whose field is NULL
    // are passed over).
    std::unique_ptr<TqxIndexDescriptor> BuildMinMaxIndex(TqxSqlServerFieldProxy* aField,
                                                         bool aDescending);
    // Aggregate-only: a select item that is a plain column reference
    // outside any aggregate raises "Column references must either be in
    // aggregate functions or grouped on: ".
    void CheckAggregateSelection(TqxSqlContext* Context);

    // A SELECT with GROUP BY: one row per group of the sorted intermediate
    // table whose HAVING holds.
    TqxSqlServerTableProxy* BuildGroupedResult(TqxSqlContext* Context, bool NeedData,
                                               int64_t& RecordsRead,
                                               TqxSqlServerTableProxy* aPrevious);
    // Grouped: a select item that is a plain column reference outside any
    // aggregate must be grouped on ("Column references must either be in
    // aggregate functions or grouped on: ").
    void CheckGroupedSelection(TqxSqlContext* Context);

    // ---- Distinct index keys (qxsqlSelectIterate.cpp) ----

    // Whether the distinct keys of an index of the one table read give the
    // rows of aDefs (the result columns): no WHERE or HAVING, the key
    // columns (plain fields of the table, the GROUP BY items in order when
    // grouped) first, then only COUNT(*) columns, and a case-sensitive
    // index keeping every record whose leading key fields are the key
    // columns' fields, each key part holding its field's value as stored.
    // A temporary result table without one gets "tempdistinctindex". The
    // index's name goes to aIndexName; logs "Using index ..." then.
    bool FindIterationIndex(TqxSqlContext* Context, const TqxSqlFieldDefList& aDefs,
                            std::u16string& aIndexName);
    // Neither inside stored code or a loop nor an IN sub-query's special
    // distinct road without its index: distinct keys may give the rows.
    bool KeyIterationAllowed(bool aSpecialIndexFound) const;
    // Stored code (a procedure, function or trigger) or a WHILE or REPEAT
    // loop encloses the SELECT.
    bool InRoutineOrLoop() const;

    TqxSqlAggregateList* FAggregateList = nullptr;

    // ---- The sub-query interface ----

    bool CheckForValue(TqxSqlContext* Context, const TqxVariant& Value, bool aPadSpace) override;
    TqxVariant CheckAllValues(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                              const TqxVariant& Val) override;
    TqxVariant CheckAnyValue(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                             const TqxVariant& Val) override;
    bool CheckNonEmpty(TqxSqlContext* Context) override;
    bool CheckNoDups(TqxSqlContext* Context) override;
    TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, bool aNeedData) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool Match(TqxSqlContext* Context, const TqxVariant& Value, bool aUnique,
               TqxSqlMatchOption aOption) override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType, bool AllowMultiple) override;
    int32_t GetColumnCount() override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDependent() override;
    bool IsBound() override { return Bound; }
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    bool HasWhere() override { return FCondExpWhere != nullptr; }
    void CheckWhereType(TqxSqlContext* Context) override;
    void SetSpecialInSubquery() override { FSpecialInSubquery = true; }
    bool IsColumnOfOneTable(std::u16string& aColumn, std::u16string& aTable,
                            std::u16string& aDatabase) override;

    // ---- Fields ----

    int32_t fSetRangeCount = 0;
    bool FSelectStarFromSingleTable = false;
    bool FDistinct = false;
    bool FSpecialDistinct = false;
    TqxSqlSelectionList* FSelectionList = nullptr;
    TqxSqlTableRefList* FTableRefList = nullptr;
    TqxSqlGroupColumnList* FGroupColumnList = nullptr;
    TqxSqlCondExp* FCondExpWhere = nullptr;
    TqxSqlCondExp* FCondExpHaving = nullptr;
    TqxSqlOrderList* FOrderList = nullptr;
    int32_t FLimitInt = -1;
    int32_t FLimitStart = -1;
    bool FLimitPercent = false;
    TqxSqlTableProxy* FResultTable = nullptr;
    // Offered by an INSERT for its run (see TqxSqlRowStream); not owned.
    TqxSqlRowStream* fRowStream = nullptr;
    // The FROM items as registered at binding (made by binding).
    TqxInternalTableRefList* TablesReferencedByOrder = nullptr;
    // Alias -> index into TablesReferencedByOrder; sorted, duplicates
    // refused (made on first use, GetTableAliases).
    std::unique_ptr<TqxFastStringListIC> TableAliases;
    bool FIsDependent = false;
    TqxSqlRowBuilder* FRowBuilder = nullptr;
    // True while the builder reads WHERE.
    bool FInWhere = false;
    bool HaveData = false;
    bool RequestLive = false;
    bool TypeKnown = false;
    TqxFieldType FType = qxtInterval;
    int32_t FDecimals = 0;
    int32_t FSize = 0;
    std::u16string FTargetTableStr;
    const TTokenRecord* FTargetTable = nullptr;
    const TTokenRecord* FTargetDatabase = nullptr;
    std::u16string FTargetDatabaseStr;
    bool BindingDown = false;
    bool FSpecialInSubquery = false;
    // The rows are an operand of a UNION that drops repeated rows: a row
    // written before may be left out while the result is written.
    bool FRepeatsMayGo = false;
    // Made on first use (GetOrderByScope).
    std::unique_ptr<TqxSqlOrderByScope> FOrderByScope;
    bool FRefersToContextVars = false;
    bool FContextVarsChecked = false;
    bool InGlobalAggregatedQuery = false;
    std::vector<uint8_t> OldIteratorValue;
    TqxSqlContext* BindingContext = nullptr;
    TqxSqlSelectionList* fOrigSelectionList = nullptr;
    int32_t FFixedLimitInt = -1;
    int32_t FFixedLimitStart = -1;
    TqxSqlFacParm* fLimitIntFactor = nullptr;
    TqxSqlFacParm* fLimitStartFactor = nullptr;
    TqxSqlSimpleExpression* fLimitIntExp = nullptr;
    TqxSqlSimpleExpression* fLimitStartExp = nullptr;
    bool Bound = false;
    // Set where anything below the SELECT may get bound (Bind, BindWhere,
    // BindColumn, Simplify) and cleared once a full Unbind has run, so that
    // a partly bound SELECT (a binding error half way) stays set. Freeing a
    // SELECT never bound skips the unbinding walk.
    bool fBindStarted = false;
    bool fIsUniqueKeyIteration = false;
    // Known before the FROM is opened (Bind): no row of the FROM is read,
    // as the WHERE or HAVING is a condition of literals that is false or
    // unknown, or the query has TOP 0 written as a literal. Its derived
    // tables and joins are then made without their rows.
    bool fReadsNoRow = false;
    // This run's grouped query is answered by the distinct keys of an
    // index, through the plain road's DISTINCT (set by the grouped road).
    bool fGroupedByKeys = false;
    bool fFirstSimplify = true;
    // This SELECT's latest build, a number no other build has had; and the
    // build of the enclosing query during which this sub-query's
    // independent derived tables were copied (0: none).
    uint64_t fBuildSerial = 0;
    uint64_t fDerivedCopiesOfBuild = 0;
    // IsLastQueryOfBlock's answer while bound (-1: not yet asked): the
    // statement list of a prepared block does not change between runs.
    mutable int8_t fLastQueryOfBlock = -1;
    // A LIKE of WHERE may range an index by a parameter's prefix: a new
    // parameter value makes the row builder again (ParametersChanged).
    bool fLikeParameterRange = false;
    // The result was built by a sub-query that depends on no row of an
    // enclosing query: it serves the whole statement run, and a correlated
    // query around it that is unbound to run again for its next row leaves
    // it as it is (Unbind, while sKeepIndependentResults is set).
    bool fIndependentResult = false;
    static thread_local int sKeepIndependentResults;
    // The columns of enclosing queries this SELECT reads: every field its
    // BindColumn got from its parent (for its own references and those of
    // the queries, joins and derived tables inside it), each once. Forgotten
    // by UnbindParts. (The references themselves are not kept: binding may
    // replace them.)
    std::vector<TqxSqlFieldProxy*> fOuterFields;
    // Some outer column is read inside an aggregate (its value is no column
    // value of the current outer row): no kept result.
    bool fOuterInAggregate = false;
    // The values of fOuterFields when the result of a correlated sub-query
    // was built (valid while fOuterValuesKept), and whether that build
    // stopped after two rows.
    std::vector<TqxVariant> fOuterValues;
    bool fOuterValuesKept = false;
    // The answers of a correlated scalar or EXISTS sub-query in this build
    // of the enclosing query, each with the values of fOuterFields it was
    // given for (a few, the oldest replaced first): an outer row alike in
    // those columns to an earlier, not the last, one answers from here.
    // Forgotten with the kept values' build and when the SELECT unbinds.
    struct TKeptAnswer {
        std::vector<TqxVariant> outer;
        TqxVariant value;
        bool exists = false;
    };
    std::vector<TKeptAnswer> fKeptAnswers;
    // The value of a scalar sub-query that is not volatile, read from the
    // result of build fValueOfBuild in table fValueOfTable (0: none): the
    // rows it keeps for the statement's run give it alike to every row of
    // the enclosing query.
    TqxVariant fIndependentValue;
    uint64_t fValueOfBuild = 0;
    const TqxSqlTableProxy* fValueOfTable = nullptr;
    uint64_t fKeptAnswersOf = 0;
    size_t fNextKeptAnswer = 0;
    // The build number of the SELECT or join the kept values go by (set
    // with them: it is asked for every outer row, the walk up once).
    const uint64_t* fKeptBuildOf = nullptr;
    // Whether this SELECT is a sub-query, and whether it is (an operand of)
    // a derived table's query, as answered while bound (-1: not yet asked
    // for this binding): a correlated sub-query asks for every outer row.
    mutable int8_t fSubQueryWhileBound = -1;
    mutable int8_t fDerivedWhileBound = -1;
    bool fResultStoppedEarly = false;
    // The WHERE factors OuterFilterFails asks (while fOuterFiltersKnown;
    // found again after UnbindParts).
    std::vector<TqxSqlCondFactor*> fOuterFilters;
    bool fOuterFiltersKnown = false;
    // Whether a loop, SET or DECLARE encloses the SELECT (-1: not yet
    // asked; asked again after UnbindParts).
    int8_t fInLoopOrDeclare = -1;
    // The result table of the last Execute, kept with its own cursor while
    // the client reads the rows through another cursor on it; the next run
    // empties and fills it again when the client's cursor has gone (see
    // Execute). Owned; freed by Unbind and destruction.
    TqxSqlTableProxy* fRunResult = nullptr;
    // That table while a run offers it to the plain road for reuse: taken
    // there by BuildPlainResult, else freed by Execute after the build.
    TqxSqlTableProxy* fOfferedResult = nullptr;
    // The fields the plain road made or took its last result table with
    // (fMadeFieldsTable, while this SELECT owns it): when this SELECT lets
    // the table go, its client gone, the database keeps it for a later
    // statement whose result has the same fields (KeepForLaterStatement).
    std::unique_ptr<TqxSqlFieldDefList> fMadeFields;
    TqxSqlTableProxy* fMadeFieldsTable = nullptr;
    // Gives aTable, this SELECT's result table, to its database to keep;
    // false where the table cannot serve another statement as it is.
    bool KeepForLaterStatement(TqxSqlTableProxy* aTable);
    // Whether a table has the layout of this binding's result columns is
    // asked once per table and binding where every column is a field of a
    // FROM table (a field's type, size and decimals hold while the query
    // is bound; a parameter or an expression may type a column anew with
    // each run). fBindEpoch counts the bindings (Bind and UnbindParts);
    // fFitTable is the table of this run found fitting (the last run's,
    // offered to this one) in epoch fFitEpoch; fRunResultFitEpoch and
    // fOfferedFitEpoch carry that epoch along with fRunResult and
    // fOfferedResult (0: not known to fit).
    uint64_t fBindEpoch = 1;
    TqxSqlTableProxy* fFitTable = nullptr;
    uint64_t fFitEpoch = 0;
    uint64_t fRunResultFitEpoch = 0;
    uint64_t fOfferedFitEpoch = 0;
    // Epoch of the answer in fColumnsAreFields (0: not asked).
    uint64_t fColumnsAreFieldsEpoch = 0;
    bool fColumnsAreFields = false;
    // Epoch of the answer in fFromHasOuterJoin (0: not asked).
    mutable uint64_t fFromHasOuterJoinEpoch = 0;
    mutable bool fFromHasOuterJoin = false;
    // Every result column is a field of a FROM table (asked once a binding).
    bool ColumnsAreFields(TqxSqlContext* Context);
    // aTable, this run's result, has the layout of the result columns: kept
    // for the fit of the next run (see fBindEpoch).
    void NoteFittingTable(TqxSqlContext* Context, TqxSqlTableProxy* aTable);
    // Shared with the client cursor that reads the last Execute's rows from
    // memory (HandOverResult): fRunResult's cursor gives that cursor the
    // layout, and goes over to it when this SELECT lets the table go first
    // (ReleaseRunResult).
    std::shared_ptr<TqxSqlHeldResultLink> fHeldLink;
    // A link of an earlier run that nobody else holds any more, for the next
    // client cursor.
    std::shared_ptr<TqxSqlHeldResultLink> fSpareLink;
    // Set by Execute around its build: the plain road may leave a result of
    // a few rows in memory (fHeldRows, a batch-append stream) for Execute to
    // hand to the client instead of writing it into the result table.
    bool fMayHoldRows = false;
    std::unique_ptr<TqxMemoryStream> fHeldRows;
    // The result fHeldRows were taken from, found fit to keep
    // (ResultMayBeKept) when they were: HandOverResult does not ask again.
    TqxSqlServerTableProxy* fHeldRowsOf = nullptr;
    // What every run of the plain road asks of the node above this query and
    // of its first column, found once per binding (Bind and UnbindParts
    // clear it): neither changes while the query is bound, and each answer
    // is a search of the node's class.
    struct TRunShape {
        bool known = false;
        bool parentExists = false;
        bool parentInSub = false;
        bool parentMatch = false;
        // The first column numbers the rows (SYSTEM_ROW#).
        bool numbersRows = false;
        // The CONTAINS predicate of WHERE, when WHERE has one (asked where
        // the row builder takes it, whose question may fail).
        bool containsKnown = false;
        TqxSqlCPContains* contains = nullptr;
    };
    TRunShape fRunShape;
    const TRunShape& RunShape() {
        if (!fRunShape.known)
            LearnRunShape();
        return fRunShape;
    }
    // Fills fRunShape at the first run of a binding (asked a few times at
    // every run after it).
    void LearnRunShape();
    // Whether nothing but the rows of its FROM tables is read: no
    // sub-query, no stored routine (which might write). Found when first
    // asked, only by a run in a client's transaction, and forgotten with
    // fNestedSelects.
    bool ReadsOnlyItsRows();
    // Whether the bound tree holds another SELECT at all (a sub-query or a
    // derived table), found at the first run of a binding (Bind,
    // UnbindParts, DropParts and a new WHERE or HAVING forget it): without
    // one a new run has no sub-query to mark as to be run again, and the
    // walk over every node is left out.
    enum class TNestedSelects : uint8_t { unknown, none, some };
    TNestedSelects fNestedSelects = TNestedSelects::unknown;
    enum class TReads : uint8_t { unknown, onlyItsRows, more };
    TReads fReads = TReads::unknown;
    // This run uses the binding an earlier run used (Execute): a question
    // answered once for the binding (a walk of the tree) is worth asking
    // for a statement run again and again, not for one run once.
    bool fBoundBefore = false;
    std::vector<TqxObject*> TablesAdded;
    // The table proxies of the FROM items whose close requests this SELECT
    // answers (see Bind).
    std::vector<TqxSqlServerTableProxy*> fNotifyingTables;

private:
    // Frees the parts a SELECT holds (Assign starts with it).
    void DropParts();
    // The rewrites of Simplify (qxsqlSelectRewrite.cpp): a LEFT or RIGHT
    // join whose null-supplying side WHERE filters for non-NULL values
    // made inner; an IN sub-query of one table's column made a join with
    // that column's distinct values; a correlated sub-query of one table
    // made to read it through a derived table.
    bool MakeOuterJoinsInner();
    bool FlattenInSubquery();
    bool ReadThroughDerivedTable();
    // The latest build of the nearest enclosing SELECT, or of the join
    // whose ON holds this sub-query; 0 without one.
    uint64_t EnclosingBuild() const;
    // Where that build's number is kept; nullptr without one.
    const uint64_t* EnclosingBuildField() const;
    bool IsDerivedTableQuery() const;
    // Volatile for another reason than a column of an enclosing query: a
    // loop, SET or DECLARE around it, an SQL filter, local variables.
    bool VolatileBesidesOuterColumns(TqxSqlContext* Context);
    // The result of a correlated sub-query still answers: it was built with
    // rows (all of them unless aStopEarly) in this build of the enclosing
    // query, and every outer column it reads holds exactly the value it had
    // then (type, NULL and value alike).
    bool OuterValuesUnchanged(TqxSqlContext* Context, bool aStopEarly);
    // The outer columns' values can be told apart from those of the last
    // build: OuterValuesUnchanged but for the values themselves.
    bool OuterValuesComparable(TqxSqlContext* Context, bool aStopEarly);
    // A kept answer (scalar value, or whether there is a row) for the outer
    // row's values, and the noting of one just found.
    bool KeptAnswer(TqxSqlContext* Context, bool aExists, TqxVariant& aValue);
    void KeepAnswer(bool aExists, const TqxVariant& aValue);
    // Notes the outer columns' values for the result just built.
    void KeepOuterValues(bool aStopEarly);
    // Marks the sub-queries inside (not those of derived tables) that hold
    // rows as to be run again: a new run of the statement begins.
    void StaleIndependentSubQueries();
    // A correlated sub-query without grouping or aggregates whose WHERE (one
    // AND-term) has a factor that reads only columns of enclosing queries
    // and constants, no sub-query, and is not true for the current outer
    // row: it has no row then, whatever its FROM items hold.
    bool OuterFilterFails(TqxSqlContext* Context);
    // Unbind, keeping the derived tables that do not depend on the outer
    // query bound with their rows when aKeepCopies (for the next use of a
    // correlated sub-query within the same build of the enclosing query).
    void UnbindParts(bool aKeepCopies);
    // The plain road: the row builder into the result table, DISTINCT,
    // ORDER BY, TOP and SYSTEM_ROW#.
    // ---- Live results (qxsqlSelectLive.cpp) ----
    // True with aTable the live result: a second cursor on the one base
    // table, ranged and mapped; false (the refusal logged) otherwise.
    bool TryLiveResult(TqxSqlContext* Context, TqxSqlServerTableProxy*& aTable);
    // The live request of a grouped or aggregated query: its refusal
    // logged, nothing built.
    void LogLiveRefusal(TqxSqlContext* Context);
    // The depth of the key range one AND-term gives aTable's index from
    // aDepth on (its bounds into aLow and aHigh, a prefix length into
    // aPartialLength, the factors used into aFactors), or aDepth - 1.
    int32_t RangeForIndex(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable, int32_t aDepth,
                          int32_t& aPartialLength, std::vector<TqxVariant>& aHigh,
                          std::vector<TqxVariant>& aLow, std::vector<TqxSqlCondFactor*>& aFactors,
                          TqxSqlCondTerm* aTerm,
                          const std::vector<TqxSqlIndexSegmentInfo>& aSegments,
                          int32_t aSegmentCount);
    // The second bound of segment aDepth from a relation of operator
    // aWanted; false when the term has none.
    bool FindRangeClosure(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable, int32_t aDepth,
                          std::vector<TqxVariant>& aBounds,
                          std::vector<TqxSqlCondFactor*>& aFactors, TqxSqlRelOp aWanted,
                          TqxSqlCondTerm* aTerm,
                          const std::vector<TqxSqlIndexSegmentInfo>& aSegments);
    TqxSqlServerTableProxy* BuildPlainResult(TqxSqlContext* Context, bool NeedData, bool StopEarly,
                                             TqxSqlServerTableProxy* aPrevious,
                                             int64_t& RecordsRead);
    // The hidden result columns of the ORDER BY names the select list does
    // not supply.
    void AddHiddenOrderColumns();
    // DISTINCT before the rows are written: true when the rows come out
    // distinct already (a unique key covers the selected fields);
    // aPresorted when the special IN index was set on the table.
    bool RowsAlreadyDistinct(bool& aPresorted);
    // The distinct keys of aIndexName (FindIterationIndex's) into the
    // empty result table of aDefs, one row per key with its COUNT(*)s; at
    // most two rows with StopEarly. The row builder's
    // sorted state tells whether the ORDER BY came with the keys.
    void IterateUniqueKeys(TqxSqlContext* Context, const TqxSqlFieldDefList& aDefs,
                           const std::u16string& aIndexName, bool StopEarly,
                           TqxSqlServerTableProxy* aResult);
    // One index key of the iteration (nullptr: after the last): the row of
    // the previous key is written when the key changes; 1 to go on, 2 to
    // stop.
    int32_t UniqueKeyRow(TqxSqlKeyIterateInfo& aInfo, const uint8_t* aKey);
    // aWork writes rows into aTable in batches inside a transaction of the
    // database proxy: both end with it, cancelled and aborted when it
    // raises. Without aWrites (the rows go elsewhere) aWork just runs. With
    // aReadsOnly (aWork writes nothing but aTable's rows, where the query
    // reads only its rows) into a table of its own transactions, inside a
    // client's transaction that allows it (ReadsMayJoinLevel), a run of a
    // binding that ran before reads in the client's level: a level of its
    // own would have nothing to take back.
    void WriteInBatches(TqxSqlServerTableProxy* aTable, TqxSqlBorrowedWork aWork,
                        bool aWrites = true, bool aReadsOnly = false);
    // The run's rows may go to fRowStream instead of into aResult (see
    // TqxSqlRowStream); the query's own conditions are the caller's.
    bool MayStreamRows(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult);
    // Sorts aResult by ORDER BY unless the row builder delivered the order.
    void ApplyManualOrdering(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult);
    // TOP after ordering; may replace aResult by a limited copy.
    void ApplyLimit(TqxSqlContext* Context, TqxSqlServerTableProxy*& aResult);
    // A first result column SYSTEM_ROW# numbers the final rows from 1.
    void NumberSystemRows(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult);
    // The ORDER BY index over aFields, its columns resolved through the
    // result columns.
    std::unique_ptr<TqxIndexDescriptor> OrderIndexOver(TqxSqlContext* Context,
                                                       const TqxFieldsDescriptor& aFields);
    // The aggregate-only roads.
    TqxSqlServerTableProxy* BuildCountResult(TqxSqlContext* Context,
                                             TqxSqlServerTableProxy* aPrevious);
    TqxSqlServerTableProxy* AggregateOnTheFly(TqxSqlContext* Context, bool NeedData,
                                              TqxSqlServerTableProxy* aPrevious,
                                              int64_t& RecordsRead);
    TqxSqlServerTableProxy* AggregateIntermediate(TqxSqlContext* Context, bool NeedData,
                                                  int64_t& RecordsRead);
    // The intermediate table of a grouped query: the group fields (of
    // aGroupFields, named aGroupNames), then one per aggregate.
    std::unique_ptr<TqxSqlServerTableProxy>
    BuildGroupingTable(TqxSqlContext* Context,
                       const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                       const std::vector<std::u16string>& aGroupNames);
    // The grouped result from the sorted intermediate table, which goes
    // with it, or, given aHashed, from the groups it holds.
    TqxSqlServerTableProxy*
    BuildGroupingResult(TqxSqlContext* Context,
                        std::unique_ptr<TqxSqlServerTableProxy> aIntermediate,
                        const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                        TqxSqlGroupHash* aHashed = nullptr);
    // The grouping pass over the sorted intermediate table aSource, whose
    // first fields are the groups' (fed from aGroupFields); given aHashed,
    // over its groups in the order of their values instead, each group's
    // record read in aSource's record buffer.
    void GroupSortedRows(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                         const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                         TqxSqlServerTableProxy* aTarget, TqxSqlGroupHash* aHashed = nullptr);
    // Where every group field of the intermediate table aTable holds
    // integers and no aggregate is DISTINCT: the row builder's rows go into
    // aHashed's groups instead of into aTable. False, with the groups
    // dropped, where there are more than its bound of them.
    bool FillGroupHash(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                       int64_t& RecordsRead, std::unique_ptr<TqxIndexDescriptor> aOrder,
                       TqxSqlGroupHash& aHashed);
    // The result columns' and HAVING's references of this query outside
    // aggregates read aSource's group fields (the old bindings go to
    // aRebound); a reference to another column is refused.
    void RebindToGroupedTable(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                              const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                              std::vector<std::pair<TqxSqlFieldRef*, TqxSqlFieldProxy*>>& aRebound);
    // One intermediate row, whose group key aKey holds: the aggregates take
    // it, and when it ends its group the group is written; false after the
    // last row, else aKey holds the key of the row now current.
    bool GroupRow(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                  const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                  TqxSqlServerTableProxy* aTarget, std::vector<TqxVariant>& aKey, int64_t& aRows,
                  int64_t& aGroups);
    // The group's result row unless HAVING rejects it; the counters reset.
    // The group's values (aSource's current group fields) go first into
    // aGroupFields, for the sub-queries that name them.
    void WriteGroup(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                    const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                    TqxSqlServerTableProxy* aTarget, int64_t& aGroups);
    // The intermediate table's fields of the aggregates' arguments, one
    // per aggregate ("The %s aggregate function requires a numeric
    // expression as its argument." for a text argument of SUM and the like).
    void AddAggregateWorkFields(TqxSqlContext* Context, TqxSqlFieldDefList& aWork, bool aSafeNames);
    // The row builder, with one row range per table read, unless there is
    // one.
    void MakeRowBuilder(TqxSqlContext* Context);
    // The row builder writes every qualifying row into aTable, reading in
    // aOrder's order where an index gives it (with the ORDER BY scope).
    void FillIntermediate(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                          int64_t& RecordsRead,
                          std::unique_ptr<TqxIndexDescriptor> aOrder = nullptr);
    // In a transaction: aPass feeds the aggregates' counters (made by the
    // caller), then the one row goes to aResult; the counters are deleted.
    void CountAggregates(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult,
                         const std::function<void()>& aPass);
    // The one row of the aggregates' values, unless HAVING rejects it.
    void WriteAggregateRow(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult);
    // A grouped or aggregate result: sorted by ORDER BY (or on all fields
    // for an IN or MATCH parent), then TOP.
    void FinishAggregatedResult(TqxSqlContext* Context, bool NeedData,
                                TqxSqlServerTableProxy*& aResult);
    // Frees aTable when this SELECT owns it.
    void FreeOwnedTable(TqxSqlTableProxy* aTable);
    // Execute's result handed to the client: a cursor of its own on it,
    // the table kept for the next run (fRunResult) where it is a plain
    // result table this SELECT owns; else the result's own cursor and the
    // proxy let go, as always.
    TqxAbstractCursor* HandOverResult(TqxSqlServerTableProxy* aResult);
    // The plain result aResult may be kept for the next run and read by the
    // client through a cursor of its own (HandOverResult's conditions but
    // its size).
    bool ResultMayBeKept(TqxSqlServerTableProxy* aResult);
    // The rows the plain road left in memory go into aResult after all.
    void WriteHeldRows(TqxSqlServerTableProxy* aResult);
    // Frees the kept result table; a client cursor reading the last run's
    // rows keeps its cursor (takes it over).
    void ReleaseRunResult(TqxSqlTableProxy* aTable);
    // Whether the kept table has the layout this run's result columns make
    // (count, type, size, decimals), so that emptied it can take the rows.
    bool RunResultFits(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable);
    // Binding's steps.
    void BindTop(TqxSqlContext* Context);
    void BindConditionSubQueries(TqxSqlContext* Context);
    void ReleaseTables();
    void ExpandWildcards(TqxSqlContext* Context);
    // A lone "*" over the single table read under its own name, whose
    // earlier expansion is still the select list and still matches the
    // table's fields: that list is bound to the fields now open (true);
    // else nothing is done (false) and the star is expanded afresh.
    bool RebindStarExpansion();
    // Replaces the "t.*" item at aIndex by the fields of aTable.
    void ExpandTableColumns(int32_t aIndex, TqxSqlServerTableProxy* aTable);
    // The columns a star brings, collected from the FROM structure in FROM
    // order (joins left then right, derived tables under their alias): a
    // table's fields qualified with its alias or name (a table with neither
    // gives them unqualified, each name once); the columns a USING list or
    // NATURAL merges come once, unqualified, where the left table has them
    // and only without aQualifier; with aQualifier only the columns of the
    // table so named.
    struct TStarColumn {
        std::u16string Table;
        std::u16string Column;
        // A column merged by USING: its select item is not qualifiable.
        bool NotQualifiable = false;
        // The column's field in its FROM item's table, where it has one.
        TqxSqlServerFieldProxy* Field = nullptr;
    };
    // The FROM list's only item when it is a table read under its own
    // name (no alias, join, derived table or table function), whose name
    // binding finds: else nullptr.
    const TqxSqlTableRef* SingleNamedTableItem() const;
    void CollectFromColumns(TqxSqlContext* Context, std::u16string_view aQualifier,
                            std::vector<TStarColumn>& aColumns);
    // The message of a column reference both tables answer.
    [[noreturn]] void RaiseAmbiguousColumn(std::u16string_view aColumnName,
                                           const TqxInternalTableRef& aCurrent,
                                           const TqxInternalTableRef& aEarlier,
                                           std::u16string_view aSourceLoc) const;
};

// Refuses aNode with "Query expressions nested deeper than 64 levels" when
// more query expressions than that enclose it (aNode counted when it is
// one): a derived table that deep is refused before anything runs, so that
// no nesting exhausts the stack.
void qxSqlCheckQueryNesting(const TqxSqlNode* aNode);

// The value a select-list entry wraps (a condition factor around an
// expression-only predicate), or the entry's expression itself.
TqxSqlSimpleExpression* qxSqlUnwrappedSelectItem(TqxSqlSimpleExpression* aExpression);
// The bound SELECT of a derived table that is one plain SELECT not
// depending on an outer query, or nullptr.
TqxSqlSELECT* qxSqlIndependentDerivedSelect(TqxSqlTableExp* aExp);
// aNode lies in the FROM of a SELECT that reads no row of it (its
// fReadsNoRow), at any depth of derived tables and joins: a derived table
// or join there is made without its rows.
bool qxSqlFromReadsNoRow(const TqxSqlNode* aNode);
// Each OR-term of the condition has a factor of literals alone (no column,
// parameter, aggregate or sub-query) that is false or unknown: no row
// satisfies it, which is known before any table is read.
bool qxSqlFalseBeforeReading(TqxSqlContext* Context, TqxSqlCondExp* aCondition);

// A number no build of a query's rows has had before; and one no build of a
// join's rows has had, none of the first kind.
uint64_t qxSqlNextBuildSerial();
uint64_t qxSqlNextJoinBuildSerial();

// The expression (a select-list entry's value) is COUNT(*) alone: no
// DISTINCT, no sign, nothing around it.
bool qxSqlIsCountStar(TqxSqlSimpleExpression* aExpression);
// The type of an aggregate's argument, none for COUNT(*): the counter of an
// intermediate table's column keeps the argument's integer AVG.
std::optional<TqxFieldType> qxSqlAggregateArgumentType(TqxSqlContext* Context,
                                                       TqxSqlAggregate* aAggregate);

// The most groups a grouped query keeps in memory while its rows are made
// (beyond them it sorts its intermediate table); returns the bound before.
// Tests set a small one.
size_t qxSqlSetGroupHashLimit(size_t aGroups);

// The stream marker of field 2 of a SELECT record.
inline constexpr int32_t qxSqlSelectStreamMarker = -102;

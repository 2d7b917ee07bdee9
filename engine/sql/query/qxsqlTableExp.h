// Query expressions, joined tables and FROM items: the nodes of a query
// around its SELECTs.
//
// TqxSqlTableExp is a query statement of its own (every query of a script,
// a derived table, the query of INSERT ... SELECT and CREATE VIEW): one
// content, a nested query expression, a join chain or a non-join query
// expression, then the terms combined with UNION or EXCEPT. A non-join
// expression is one term; a term is one primary and further primaries
// combined with INTERSECT; a primary is a SELECT, a parenthesised non-join
// expression or a procedure call used as a table.
//
// TqxSqlJoinTableExp joins two FROM items (TqxSqlTableRef). A chain
// a JOIN b JOIN c nests to the left: each further join's left item is an
// unnamed FROM item over a query expression holding the previous join.
//
// TqxSqlTableRef is one FROM item: a named table or view, a table-valued
// function called with arguments (TqxSqlExecParm each), or a derived table
// (a query expression), each with an optional alias; a named or derived
// item may carry a column alias list.
//
// These nodes are built, printed, copied, compared and streamed here; the
// query expressions run in qxsqlSetOperation.cpp, joined tables in
// qxsqlJoinTableExp.cpp and FROM items bind in qxsqlTableRefBind.cpp.
//
// Stream bodies (after the node header, all version 1):
//   TqxSqlTableExp             Bool + join content, Bool + non-join content,
//                              Bool + nested content, Int set-term count,
//                              the term nodes
//   TqxSqlNonJoinTableExp      the term node
//   TqxSqlNonJoinTableTerm     first primary node, FAll:Bool, FSetOp:Int,
//                              Int count of further primaries, their nodes
//   TqxSqlNonJoinTablePrimary  NodeOpt non-join content, NodeOpt SELECT,
//                              NodeOpt call statement, FAll:Bool
//   TqxSqlJoinTableExp         join type:Int, NATURAL:Bool, FROM item 1,
//                              FROM item 2, Bool + ON condition,
//                              Bool + USING list
//   TqxSqlUsingItem            the column name (LString)
//   TqxSqlUsingList            the node-list body
//   TqxSqlTableRef             table name, database name (LString each),
//                              NodeOpt derived expression, NodeOpt column
//                              alias list, alias, function name (LString
//                              each), Int argument count, one value
//                              expression node per argument
//   TqxSqlTableRefList         the node-list body
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/plan/qxsqlRowRange.h"

class TqxSqlAbstractFunc;
class TqxSqlCondExp;
class TqxSqlCondFactor;
class TqxSqlSimpleExpression;
class TqxSqlSELECT;
class TqxSqlTableProxy;
class TqxSqlRowBuilder;
class TqxSQLJoinColumns;
class TqxSqlTableRef;
class TqxSqlTableExp;
class TqxSqlNonJoinTableExp;
class TqxSqlUsingList;
class TqxSqlFieldProxy;
class TqxSqlServerTableProxy;
class TqxSqlServerFieldProxy;
class TqxSqlCondTerm;
class TqxAbstractCursor;
class TqxSqlServerDatabaseProxy;
class TqxLocaleDescriptor;
enum TqxSqlOpenmode : uint8_t;

// Runs again the source of a derived FROM item before each execution.
using TqxSqlTableRefresher = void (*)(TqxObject* aSelf, TqxSqlContext* Context);
// The refresher of a derived table's query expression (aSelf): its rows are
// read afresh into the same result table object.
TqxSqlTableRefresher qxSqlDerivedTableRefresher();
// The refresher of a derived FROM item (aSelf), also when a column alias
// list renames its columns.
TqxSqlTableRefresher qxSqlDerivedItemRefresher();
// Set while a SELECT runs the refreshers of its FROM items again within one
// build of its enclosing query (a correlated sub-query's next row): a
// derived set operation then keeps the rows of its SELECT operands that
// depend on no enclosing query, and combines them again with the others.
bool qxSqlRefreshKeepsIndependentResults();
void qxSqlSetRefreshKeepsIndependentResults(bool aKeep);
// A derived table's query is a set operation whose every operand is a
// SELECT that depends on no enclosing query, each part holding its rows:
// within one build of the enclosing query it need not run again.
bool qxSqlIndependentDerivedSetOperation(TqxSqlTableExp* aExp, TqxSqlContext* Context);
// A joined table (parenthesised or not) holding its rows, whose rows depend
// on no enclosing query: within one build of the enclosing query it need not
// be built again.
bool qxSqlIndependentDerivedJoin(TqxSqlTableExp* aExp, TqxSqlContext* Context);
// aNode lies inside the query of a derived table (a parenthesised join is
// none) of aAbove's own query (the FROM list of a SELECT or a join). Such a query sees the columns of its own
// FROM items and of the queries enclosing aAbove's SELECT, not those of the
// FROM items beside it: it is run for each row of an enclosing query, never
// for a row of its neighbours.
bool qxSqlInDerivedQuery(const TqxSqlNode* aNode, const TqxSqlNode* aAbove);

// Join kinds; the ordinal is written into node streams as an Int.
enum TqxSqlJoinType : uint8_t { jtCross, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

// UNION and EXCEPT; the ordinal is written into node streams as an Int.
enum TqxSqlSetOp : uint8_t { soUnion, soExcept };

// Makes aNode the child in aField of aOwner: the node held before is freed,
// aNode kept by aOwner (unless it is kept there already).
template <class T>
void qxSqlSetChild(TqxSqlNode* aOwner, T*& aField, T* aNode) {
    if (aField == aNode)
        return;
    delete aField;
    aField = aNode;
    if (aNode && aNode->Keeper() != aOwner)
        aOwner->Keep(aNode);
}

// ---- Argument wrapper ---------------------------------------------------------------------

// One argument of a table-valued function (and of CALL and LOGMESSAGE): its
// value expression, owned.
class TqxSqlExecParm : public TqxObject {
public:
    explicit TqxSqlExecParm(TqxSqlSimpleExpression* aValueExp);
    ~TqxSqlExecParm() override;

    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    // The expression's text.
    std::u16string ToString() const;
    void Unbind();

    TqxSqlSimpleExpression* FValueExp;
};

// ---- USING lists --------------------------------------------------------------------------

class TqxSqlUsingItem : public TqxSqlNode {
    QX_CLASS(TqxSqlUsingItem, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;

    std::u16string GetColumnNameStr() const { return qxSqlGetName(FColumnName, FColumnNameStr); }
    void SetColumnNameStr(std::u16string_view aValue) {
        qxSqlSetName(FColumnName, FColumnNameStr, aValue);
    }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, names equal ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    // " " and the column name.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FColumnName = nullptr;
    std::u16string FColumnNameStr;
};

class TqxSqlUsingList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlUsingList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    const TqxClass* ItemClass() const override { return &TqxSqlUsingItem::StaticClass(); }

    TqxSqlUsingItem* GetItem(int32_t Index) const {
        return static_cast<TqxSqlUsingItem*>(TqxSqlNodeList::GetItem(Index));
    }
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // Whether an item names the column (ignoring case).
    bool ReferencesFieldName(std::u16string_view aName) const;
    // The same; the table name is not looked at.
    bool NamesColumn(std::u16string_view aTableName, std::u16string_view aColumnName) const;
};

// ---- Joined tables -----------------------------------------------------------------------

class TqxSqlJoinTableExp final : public TqxSqlLockNode {
    QX_CLASS(TqxSqlJoinTableExp, TqxSqlLockNode)
public:
    explicit TqxSqlJoinTableExp(TqxSqlNode* AParent);
    ~TqxSqlJoinTableExp() override;

    // Each frees the item held before and keeps the new one.
    void SetTableRef1(TqxSqlTableRef* aValue);
    void SetTableRef2(TqxSqlTableRef* aValue);
    void SetCondExp(TqxSqlCondExp* aValue);
    void SetUsingList(TqxSqlUsingList* aValue);
    // Moves the join below aParent (a query expression), with every node
    // below it that belonged to the statement it belonged to.
    void MoveTo(TqxSqlNode* aParent);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, kind, NATURAL, identical FROM items, ON and USING.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The join, FROM item 1, FROM item 2, ON, USING.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    TqxSqlFieldProxy* BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                 std::u16string_view TableName, std::u16string_view ColumnName,
                                 std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                 TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                 bool MustSucceed) override;

    // ---- Binding and running (qxsqlJoinTableExp.cpp) ----

    // Opens both FROM items and works out the result columns and the
    // condition a USING list or NATURAL generates; once until Unbind.
    void Bind(TqxSqlContext* Context);
    // The table of FROM item 1 called Name, else of FROM item 2.
    TqxSqlServerTableProxy* FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                      std::u16string_view Name);
    // The result column that carries TableName.ColumnName, for a reference
    // from outside the join; nullptr for a column a USING list merges.
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view TableName,
                                std::u16string_view SourceLoc, std::u16string_view ColumnName);
    // The result column that carries Field (a field of a table inside).
    TqxSqlFieldProxy* MapResultField(TqxSqlContext* Context, TqxSqlFieldProxy* Field);
    // For "name.*": the columns of the FROM item so named (at any depth)
    // appended to List; the result table, nullptr when no item answers.
    TqxSqlServerTableProxy* GetFieldsFromTable(TqxSqlContext* Context,
                                               std::u16string_view TableName,
                                               std::vector<TqxSqlFieldProxy*>& List);
    // The result table, built once with its structure and filled the first
    // time data is asked for.
    void EnsureResultTable(TqxSqlContext* Context, bool NeedData);
    TqxSqlServerTableProxy* GetResultTable(TqxSqlContext* Context);
    // The result table whose fields a reader binds: with its rows, but in
    // the FROM of a SELECT that reads none (qxSqlFromReadsNoRow).
    TqxSqlServerTableProxy* ReadableResultTable(TqxSqlContext* Context);
    // The rows of a join whose ON no pair of rows satisfies, into aResult:
    // none for an inner join, each row of the preserved operand (both, one
    // after the other, for FULL) with the other's columns NULL.
    // aColumns pairs each source written (an operand's field) with its
    // field of aResult.
    void BuildNullExtendedRows(
        TqxSqlContext* Context, TqxSqlServerTableProxy* aResult,
        const std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns,
        int64_t& RecordsRead);
    TqxSqlServerTableProxy* BuildResult(TqxSqlContext* Context, bool NeedData,
                                        TqxSqlServerTableProxy* Reuse, int64_t& RecordsRead);
    // The join leaves its rows to its SELECT, which has them written
    // straight into its own result (WriteRowsInto) instead of into this
    // join's table and copied from there: an outer join on an ON that is
    // the one FROM item of a SELECT that is no sub-query, with no WHERE,
    // GROUP BY, HAVING, ORDER BY or DISTINCT and no aggregate or sub-query
    // in its select list. Its table is then made without rows where rows
    // are asked for (the SELECT has them made when it needs them after
    // all, EnsureResultTable).
    bool RowsGoToSelect() const;
    // Whether each of aReads (a field of this join's result table for each
    // field of aTarget, nullptr for a value that is none) is a column taken
    // from an operand; aColumns then pairs those columns' sources with
    // aTarget's fields.
    bool ColumnsWrittenInto(TqxSqlServerTableProxy* aTarget,
                            const std::vector<TqxSqlFieldProxy*>& aReads,
                            std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns);
    // Writes the join's rows into aTarget, in the caller's transaction and
    // batch, each source of aColumns (of ColumnsWrittenInto) to its field,
    // and adds their count to RowsWritten.
    void WriteRowsInto(TqxSqlContext* Context, TqxSqlServerTableProxy* aTarget,
                       const std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns,
                       int64_t& RowsWritten);
    // The join as a statement's result: its rows' cursor to the caller.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead);
    // Refresh when the join depends on an outer query or lies in stored
    // code or a loop; else none.
    TqxSqlTableRefresher GetRefresher();
    void Refresh(TqxSqlContext* Context);
    bool IsInRoutineOrLoop() const;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool Simplify();
    void Unbind();
    // Frees the merged columns' expressions, the column list's entries and
    // the generated condition.
    void ClearColumns();
    // Some FROM item of the owning statement reads a meta table (cached).
    bool HasMetaTableBase();
    // Not NATURAL, not merged by the USING list, and both tables have the
    // column.
    bool IsAmbiguousColumn(std::u16string_view ColumnName);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool RefersToTemp();
    bool IsResultTable(TqxSqlTableProxy* T);
    // The SELECT whose FROM clause holds the join, nullptr outside one.
    TqxSqlSELECT* OwningSelect() const;
    // Every row of the join reaches that SELECT's WHERE as it is written:
    // no outer join above it replaces the join's rows by NULLs.
    bool RowsReachWhere() const;
    // Copies of that WHERE's factors (of one AND-term) that read only
    // columns of this join's two operands and hold no sub-query: a row
    // failing one is not written.
    // aSides receives those of one operand's columns alone that can decide
    // that operand's records before the other operand is read.
    std::vector<std::unique_ptr<TqxSqlCondFactor>> RowFilters(
        TqxSqlContext* Context, std::vector<TqxSqlCondFactor*> aSides[2]);
    // An unqualified aName bound here to aField reads the value this join
    // writes in its column aName for every row it writes.
    bool SameValueAsColumn(TqxSqlContext* Context, std::u16string_view aName,
                           TqxSqlServerFieldProxy* aField) const;
    // A join between this one and its SELECT merges a column aName (any
    // column, for NATURAL): the WHERE's unqualified aName is that one.
    bool MergedAbove(std::u16string_view aName) const;

    TqxSqlTableRef* FTableRef1 = nullptr;
    TqxSqlTableRef* FTableRef2 = nullptr;
    TqxSqlCondExp* FCondExp = nullptr;
    TqxSqlJoinType FJoinType = jtInner;
    bool FNatural = false;
    bool Bound = false;
    TqxSqlTableProxy* TL2 = nullptr;
    TqxSqlTableProxy* TR2 = nullptr;
    TqxSqlTableRefresher RL = nullptr;
    TqxSqlTableRefresher RR = nullptr;
    // The result columns in order (filled by binding); each object a field
    // of TL2 or TR2, or the expression of a merged column (owned).
    std::unique_ptr<TqxSQLJoinColumns> Columns;
    TqxSqlRowBuilder* FRowBuilder = nullptr;
    TqxSqlUsingList* FUsingList = nullptr;
    TqxSqlCondExp* UsingCondExp = nullptr;
    TqxSqlTableProxy* FResultTable = nullptr;
    bool HaveData = false;
    bool FIsDependent = false;
    // Whether the rows depend on no enclosing query (asked once per
    // binding; -1 not asked yet): see qxSqlIndependentDerivedJoin.
    int8_t fIndependentRows = -1;
    bool fHasMetatable = false;
    bool fHaveCheckedMetaTables = false;
    // Bind, or the build of the result rows, is under way: a column asked
    // of the join meanwhile (a filter of the WHERE tried on one of its
    // tables) must not open or build it a second time.
    bool FBinding = false;
    bool FBuilding = false;
    // This join's latest build of its rows (qxSqlNextBuildSerial): a
    // correlated sub-query of its ON keeps its binding, and a result for
    // the same outer values, within one build.
    uint64_t fBuildSerial = 0;
    // The result table while its rows are built (before it is the
    // FResultTable): a correlated sub-query of the enclosing WHERE, bound
    // meanwhile to plan the join's filters, may name its columns.
    TqxSqlTableProxy* fFilling = nullptr;
    std::vector<TqxSqlNode*> SelectionFieldRefs;
    // For each result column (an entry of Columns), its field in the result
    // table, -1 for a column the table leaves out; empty: every column, in
    // order. Set when the table is made (see WrittenColumns).
    std::vector<int32_t> fResultFields;
    // The field of result column aColumn in aResult, a table this join
    // made; nullptr for a column it leaves out.
    TqxSqlServerFieldProxy* ResultField(TqxSqlTableProxy* aResult, int32_t aColumn) const;

private:
    // The three column builds of Bind.
    void BuildNaturalColumns(TqxSqlContext* Context);
    void BuildUsingColumns(TqxSqlContext* Context);
    void BuildOnColumns(TqxSqlContext* Context);
    // SQLName(aItem).aField as a value expression whose reference is bound
    // to aField already.
    TqxSqlSimpleExpression* MakeColumnExpression(TqxSqlNode* aParent, TqxSqlTableRef* aItem,
                                                 TqxSqlServerFieldProxy* aField);
    // Appends SQLName(item 1).aLeft = SQLName(item 2).aRight to aTerm.
    void AddEqualityFactor(TqxSqlCondTerm* aTerm, TqxSqlServerFieldProxy* aLeft,
                           TqxSqlServerFieldProxy* aRight);
    // COALESCE(wider, other) of the two fields of a merged column.
    TqxSqlSimpleExpression* MakeMergedColumn(TqxSqlServerFieldProxy* aLeft,
                                             TqxSqlServerFieldProxy* aRight, bool aStrict);
    // The ambiguity check of the select list over an ON join.
    void CheckSelectionAmbiguity(TqxSqlContext* Context);
    // The run of the row builder: the joined rows into aTarget, each
    // source of aColumns (a column's object: an operand's field or a
    // merged column's expression) written to its field there.
    void WriteRows(TqxSqlContext* Context, TqxSqlServerTableProxy* aTarget,
                   const std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>>& aColumns,
                   int64_t& RecordsRead);
    // Which result columns the result table holds: only those a reader can
    // name where the join of two FROM items that are no joins reaches its
    // SELECT through joins and parentheses alone (no USING or NATURAL
    // above it, no column list renaming it) and no column reference of
    // the whole statement is a wildcard; then a column is kept when some
    // name of the statement (a column reference, a GROUP BY or ORDER BY
    // column, a column list's name) is its name, its source column's or
    // its result field's (a reference of the join's own ON to an operand's
    // column reads that column, not the result). Else every column.
    std::vector<bool> WrittenColumns(const std::vector<std::u16string>& aFieldNames) const;
    // The first column whose object is aField (or has it as slave field);
    // -1 when none.
    int32_t ColumnOf(TqxSqlFieldProxy* aField, bool aSlaveToo) const;
};

// ---- FROM items ---------------------------------------------------------------------------

class TqxSqlTableRef : public TqxSqlNode {
    QX_CLASS(TqxSqlTableRef, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlTableRef() override;

    std::u16string GetFuncNameStr() const { return qxSqlGetName(FFuncName, FFuncNameStr); }
    void SetFuncNameStr(std::u16string_view aValue) {
        qxSqlSetName(FFuncName, FFuncNameStr, aValue);
    }
    std::u16string GetAliasStr() const { return qxSqlGetName(FAlias, FAliasStr); }
    void SetAliasStr(std::u16string_view aValue) { qxSqlSetName(FAlias, FAliasStr, aValue); }
    std::u16string GetTableNameStr() const { return qxSqlGetName(FTablename, FTablenameStr); }
    void SetTableNameStr(std::u16string_view aValue) {
        qxSqlSetName(FTablename, FTablenameStr, aValue);
    }
    // The database named, or without one the default database of the
    // statement's database proxy (empty while the statement has none).
    std::u16string GetDatabaseNameStr() const;
    void SetDatabaseNameStr(std::u16string_view aValue) {
        qxSqlSetName(FDatabaseName, FDatabaseNameStr, aValue);
    }
    // Alias, else table name, else "UNNAMED".
    std::u16string GetSQLName() const;

    // Wraps aValueExp (kept by this item) in an argument and appends it.
    void AddParm(TqxSqlSimpleExpression* aValueExp);
    TqxSqlExecParm* GetParm(int32_t Index) const { return FParmList.at(size_t(Index)).get(); }
    int32_t GetParmCount() const { return int32_t(FParmList.size()); }
    // The derived table expression and the column alias list (kept here).
    void SetTableExp(TqxSqlTableExp* aValue) { qxSqlSetChild(this, FTableExp, aValue); }
    void SetColumnList(TqxSqlNodeList* aValue) { qxSqlSetChild(this, FColumnList, aValue); }

    // Frees the function arguments, the derived expression and the column
    // list, and clears the names.
    void Clear();
    // Location texts of the table-name and the alias tokens, empty without.
    std::u16string LocationStr() const;
    std::u16string AliasLocationStr() const;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class; table, database and alias names equal ignoring case;
    // function names and arguments equal; identical derived expressions and
    // column lists.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The item; its derived expression with IncludeNested; its column list.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // ---- Binding ----

    // The database of the item: the statement's database proxy, or the one
    // it gives for the database the item names; worked out afresh each time.
    TqxSqlServerDatabaseProxy* ItemDatabase();
    // The table of the item, opened on first use and kept (named items:
    // a table, else a view through the registered hook); nullptr when there
    // is neither. aOwner must be set. The item's alias and column aliases
    // are applied to the result.
    TqxSqlServerTableProxy* GetTable(TqxSqlContext* Context, TqxObject* aOwner,
                                     TqxSqlOpenmode aOpenMode);
    // GetTable with the item as owner, read-only.
    TqxSqlServerTableProxy* GetResultTable(TqxSqlContext* Context);
    // "The column alias list of %s names %d columns, its table has only
    // %d" when the list is longer than aTable's columns.
    void CheckColumnAliasCount(TqxSqlServerTableProxy* aTable) const;
    // The table when Name is the alias or the table name (ignoring case).
    TqxSqlServerTableProxy* FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                      std::u16string_view Name);
    // The field ColumnName of the result table when Qualifier is the alias,
    // or the table name of an item without alias; nullptr otherwise.
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view Qualifier,
                                std::u16string_view SourceLoc, std::u16string_view ColumnName);
    // The field of a derived or function result matching Field; nullptr for
    // a named item.
    TqxSqlFieldProxy* MapResultField(TqxSqlContext* Context, TqxSqlFieldProxy* Field);
    // Registers the item in Select's tables in join order and its alias in
    // the SELECT's alias list ("Ambiguous table reference:" for a second).
    void AddTableReference(TqxSqlContext* Context, TqxSqlSELECT* Select);
    // Makes aTable the item's table (dropping the one held before) and
    // watches for its destruction.
    void SetTableInternal(TqxSqlServerTableProxy* aTable);
    // Forgets the table, freeing it when the item owns it.
    void DropTable();
    // Drops the table when it is T.
    void ClearStaleTableInstance(TqxSqlTableProxy* T);
    // The table of this item was freed elsewhere.
    void TableDestroyed();
    TqxSqlServerTableProxy* GetTableInternal() const { return FTableInternal; }

    // ---- Table functions ----

    // The function of a table-function item, looked up once through the
    // item database's resolver hub ("Function \"%s\" not found" when none
    // answers a function); a stored one gets the item's database. Its
    // parent is the item.
    TqxSqlAbstractFunc* GetTargetFunc();
    // Runs the function with the arguments' values (an OUT parameter given
    // a local gets NULL): the table it returns, which the caller takes over.
    TqxSqlServerTableProxy* RunTableFunction(TqxSqlContext* Context);
    // Nothing while Context is the context of the last run and its
    // generation is unchanged; else the function runs again and the kept
    // table takes the new table's cursor.
    void RefreshFunctionTable(TqxSqlContext* Context);
    // Frees the function's table.
    void DropFuncTable();
    // A view's item opens the view again (its query reads the tables as
    // they are now) and the kept table takes the new rows' cursor.
    void RefreshView(TqxSqlContext* Context);

    bool Simplify();
    void Unbind();
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars() const { return false; }
    // A "#" table name that is not a meta table's.
    bool RefersToTemp();
    bool IsResultTable(TqxSqlTableProxy* T) const;
    // The derived table's query expression is a join (parenthesised or
    // not); the join then.
    TqxSqlJoinTableExp* DerivedJoin() const;
    // The item is called aName (alias or table name), or an item inside
    // the join of an unaliased derived item is.
    bool AnswersTo(std::u16string_view aName) const;
    // The item's own table has a field of that name.
    bool HasColumn(std::u16string_view ColumnName) const;

    const TTokenRecord* FFuncName = nullptr;
    std::u16string FFuncNameStr;
    std::vector<std::unique_ptr<TqxSqlExecParm>> FParmList;
    TqxSqlNode* FTargetFunc = nullptr;
    TqxSqlTableProxy* FuncTable = nullptr;
    TqxSqlContext* FuncTableContext = nullptr;
    // The serial number of that context (TqxSqlContext::FSerial).
    uint64_t FuncTableContextSerial = 0;
    int32_t FuncTableGeneration = -1;
    const TTokenRecord* FAlias = nullptr;
    std::u16string FAliasStr;
    const TTokenRecord* FTablename = nullptr;
    std::u16string FTablenameStr;
    TqxSqlTableExp* FTableExp = nullptr;
    TqxSqlNodeList* FColumnList = nullptr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    TqxSqlServerTableProxy* FTableInternal = nullptr;
    bool IsView = false;
    bool FIsAutoFilter = false;
    std::u16string AssignedLocation;
    bool IsStandalone = false;

private:
    void FreeParms() noexcept;
    // The context and generation of the function's last run.
    void rememberFunctionRun(TqxSqlContext* Context);
};

class TqxSqlTableRefList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlTableRefList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    const TqxClass* ItemClass() const override { return &TqxSqlTableRef::StaticClass(); }

    TqxSqlTableRef* GetItem(int32_t Index) const {
        return static_cast<TqxSqlTableRef*>(TqxSqlNodeList::GetItem(Index));
    }
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // An item's alias equals aAlias, ignoring case.
    bool HasSuchAlias(std::u16string_view aAlias) const;

    // Each asks the items in order; the first that answers decides.
    void Unbind();
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToTemp();
    bool IsResultTable(TqxSqlTableProxy* T) const;
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view Qualifier,
                                std::u16string_view SourceLoc, std::u16string_view ColumnName);
    TqxSqlServerTableProxy* FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                      std::u16string_view Name);
    // The first item whose alias or table name is aTableName appends every
    // field of its result table to List and answers that table; else
    // nullptr.
    TqxSqlServerTableProxy* FieldListFromTable(TqxSqlContext* Context,
                                               std::u16string_view aTableName,
                                               std::vector<TqxSqlFieldProxy*>& List);
    // The SELECT's simplification of its FROM list: a CROSS JOIN, and an
    // INNER JOIN whose ON has one OR-term (no NATURAL, no USING), become
    // their two FROM items, the ON factors going into every OR-term of
    // WHERE; when nothing is flattened, the items simplify in turn. True
    // when anything changed.
    bool FlattenJoins();
};

// ---- The tables of a SELECT in join order ---------------------------------------------------

// One table a SELECT reads: a named FROM item (whose table the item opens),
// or the result table of a derived item or a joined table expression.
class TqxInternalTableRef : public TqxObject {
public:
    TqxInternalTableRef(std::u16string_view aName, TqxSqlTableRef* aTableRef,
                        TqxSqlServerTableProxy* aTable, bool aUnnamed, bool aTakeOwnership,
                        TqxSqlTableRefresher aRefresh, TqxSqlTableExp* aTableExp);
    ~TqxInternalTableRef() override;

    // Runs the refresher; without one opens a view or a temporary table of
    // a FROM item again.
    void Refresh(TqxSqlContext* aContext);
    void SetTable(TqxSqlServerTableProxy* aTable, bool freeOld);
    void SetIsJoinResult(bool aValue) { FIsJoinResult = aValue; }
    // The entry's table: its own, else its FROM item's.
    TqxSqlServerTableProxy* Table() const;

    std::u16string FName;
    TqxSqlTableRef* FTableRef = nullptr;
    TqxSqlServerTableProxy* FTable = nullptr;
    bool FUnnamed = false;
    bool FOwnsTable = false;
    TqxSqlTableRefresher FRefresh = nullptr;
    TqxSqlTableExp* FTableExp = nullptr;
    bool FIsJoinResult = false;
};

class TqxInternalTableRefList : public TqxObject {
public:
    ~TqxInternalTableRefList() override;
    // Appends the entry (kept here); its index.
    int32_t Add(TqxInternalTableRef* aItem);
    void Clear();
    int32_t Count() const { return int32_t(fItems.size()); }
    // "Index out of range" while the list has never had an entry.
    TqxInternalTableRef* GetItem(int32_t Index) const;
    // The first entry of that name (ignoring case), -1 when none.
    int32_t IndexOf(std::u16string_view TableName) const;
    // The FROM item named TableName among the entries (see
    // qxSqlFindTableRefIn); a new standalone item, the caller's, for a
    // nested or non-join expression; nullptr when none answers.
    TqxSqlTableRef* FindTableRef(std::u16string_view TableName, TqxSqlContext* Context);

private:
    std::vector<std::unique_ptr<TqxInternalTableRef>> fItems;
    bool fEverAdded = false;
};

// ---- Hooks of the definitions library ----------------------------------------------------------

// Opens the stored view aName of aDatabase for aItem; nullptr when there is
// none. Registered by the definitions library; until then a name is looked
// up as a table only.
using TqxSqlOpenViewHook = TqxSqlServerTableProxy* (*)(TqxSqlServerDatabaseProxy* aDatabase,
                                                       std::u16string_view aName,
                                                       TqxSqlTableRef* aItem,
                                                       TqxSqlContext* Context);
void qxSqlSetOpenViewHook(TqxSqlOpenViewHook aHook);
TqxSqlOpenViewHook qxSqlGetOpenViewHook();
// True when aDatabase keeps a stored view aName; registered beside the
// opening hook, false until then.
using TqxSqlViewExistsHook = bool (*)(TqxSqlServerDatabaseProxy* aDatabase,
                                      std::u16string_view aName);
void qxSqlSetViewExistsHook(TqxSqlViewExistsHook aHook);
bool qxSqlViewExists(TqxSqlServerDatabaseProxy* aDatabase, std::u16string_view aName);

// The result of a procedure call used as a query primary (TABLE (p(...)))
// as a table, run once per call node. Registered by the library of the
// procedural statements; until then such a primary raises "Method not
// implemented:".
using TqxSqlCallResultHook = TqxSqlTableProxy* (*)(TqxSqlRootNode* aCall, TqxSqlContext* Context);
void qxSqlSetCallResultHook(TqxSqlCallResultHook aHook);

// ---- Utility routines ------------------------------------------------------------------------

// qxSqlTableDisplayName and qxSqlAliasSuffix: qxsqlRowRange.h.
// Whether locales d1 and d2 may meet: d1 without a locale takes d2's; d1
// with one needs d2 without one or equal to it. d is the locale in force
// (nullptr when incompatible or without a locale).
bool qxSqlTableLocalesCompatible(const TqxLocaleDescriptor* d1, const TqxLocaleDescriptor* d2,
                                 const TqxLocaleDescriptor*& d);
bool qxSqlTableLocalesCompatible2(const TqxLocaleDescriptor* d1, const TqxLocaleDescriptor* d2);
// Splits aText at the first aSeparator into table and column, both upper
// case; without a separator the table is empty and the column the text.
void qxSqlSplitQualifiedNameUpper(char16_t aSeparator, std::u16string_view aText,
                                  std::u16string& aColumn, std::u16string& aTable);

// ---- Query expressions ----------------------------------------------------------------------

// How deep query expressions may nest while they run (each query
// expression and each parenthesised one, also as a set operand or a derived
// table, is a level): one more raises "Query expressions nested deeper than
// 64 levels".
inline constexpr int32_t qxSqlMaxQueryNesting = 64;

// The row work of the set operations over result tables
// (qxsqlSetOperation.cpp). Rows are equal when every column of aResult,
// compared by position with aOther's, is NULL on both sides or holds equal
// values on both (numbers by value, texts with their letter case and with
// their trailing blanks, but for those of a blank-padded column). Each reads each table once, sorts the rows and matches them
// in one walk.
// Appends every row of aSource to aTarget (column by column by position).
void qxSqlAppendRows(TqxSqlServerTableProxy& aTarget, TqxSqlServerTableProxy& aSource,
                     bool aCopyBlobs, bool aIsView);
// EXCEPT: every row of aResult equal to a row of aOther is deleted; with
// aAll each row of aOther takes away one equal row (the first ones of
// aResult). A column of a BLOB type raises "All columns participating in an
// EXCEPT statement must be sortable (%s)" before any row is read.
void qxSqlExceptRows(TqxSqlContext* Context, TqxSqlServerTableProxy& aResult,
                     TqxSqlServerTableProxy& aOther, bool aAll);
// UNION without ALL: of each group of equal rows of aResult the first
// stays.
void qxSqlDistinctRows(TqxSqlContext* Context, TqxSqlServerTableProxy& aResult);
// INTERSECT: a row of aResult stays when it matches a row of aOther not
// matched before (with aAll), or when it is the first of its value that
// occurs in aOther (without); every other row is deleted.
void qxSqlIntersectRows(TqxSqlContext* Context, TqxSqlServerTableProxy& aResult,
                        TqxSqlServerTableProxy& aOther, bool aAll);

class TqxSqlNonJoinTablePrimary : public TqxSqlLockNode {
    QX_CLASS(TqxSqlNonJoinTablePrimary, TqxSqlLockNode)
public:
    using TqxSqlLockNode::TqxSqlLockNode;
    ~TqxSqlNonJoinTablePrimary() override;

    void SetSelectSt(TqxSqlSELECT* aValue);
    void SetNonJoinTableExp(TqxSqlNonJoinTableExp* aValue);
    void SetExecStatement(TqxSqlRootNode* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // The call, the SELECT, or " (" + the non-join expression + ")".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // ---- Running (qxsqlSetOperation.cpp): passed to the SELECT, the
    // parenthesised expression or the call ----
    TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, bool aNeedData);
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead);
    void EnsureResultTable(TqxSqlContext* Context, bool NeedData);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    // The SELECT's column (bound as a plain column that must be found).
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view TableName,
                                std::u16string_view SourceLoc, std::u16string_view ColumnName);
    TqxSqlServerTableProxy* FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                      std::u16string_view Name);
    bool Simplify();
    // A call is not unbound.
    void Unbind();
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    // True for a call.
    bool RefersToTemp();
    // A call's table is never one.
    bool IsResultTable(TqxSqlTableProxy* T);
    // A SELECT with ORDER BY, or an ordered parenthesised expression.
    bool IsOrdered() const;
    bool IsSelectInto() const;
    // The filter statements: only a SELECT answers ("Only SELECT is
    // allowed in SQL filter expressions").
    bool WhereIsValidFilterStatement();
    void BindWhere(TqxSqlContext* Context);
    TqxSqlTriStateBool EvaluateWhere(TqxSqlContext* Context);
    TqxVariant EvaluateFirst(TqxSqlContext* Context);

    // A procedure-call statement flagged as a function call.
    TqxSqlRootNode* FExecStatement = nullptr;
    TqxSqlSELECT* FSelectSt = nullptr;
    TqxSqlNonJoinTableExp* FNonJoinTableExp = nullptr;
    // ALL of this primary as an INTERSECT operand.
    bool FAll = false;
};

class TqxSqlNonJoinTableTerm : public TqxSqlLockNode {
    QX_CLASS(TqxSqlNonJoinTableTerm, TqxSqlLockNode)
public:
    using TqxSqlLockNode::TqxSqlLockNode;
    ~TqxSqlNonJoinTableTerm() override;

    void SetNonJoinTablePrimary(TqxSqlNonJoinTablePrimary* aValue);
    // Appends a further primary (kept here), with its ALL.
    void AddSetPrimary(TqxSqlNonJoinTablePrimary* aSetPrimary, bool aAll);
    void AddSetPrimary(TqxSqlNonJoinTablePrimary* aSetPrimary);
    TqxSqlNonJoinTablePrimary* GetSetPrimary(int32_t Index) const {
        return FSetPrimaries->at(size_t(Index));
    }
    int32_t GetSetPrimariesCount() const {
        return FSetPrimaries ? int32_t(FSetPrimaries->size()) : 0;
    }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // The first primary, then " INTERSECT " [" ALL "] and each further one.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // ---- Running (qxsqlSetOperation.cpp): one primary passes to it, more
    // are intersected ----
    TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, bool aNeedData);
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead);
    // The primaries' results intersected into a new temporary table owned
    // by the term (GetResultTable moves it into the term's FResultTable,
    // which stays the same object from run to run; computed again as the
    // expression's set operation is). Without aRows, the table alone, from
    // the primaries' tables made without their rows.
    TqxSqlServerTableProxy* IntersectResult(TqxSqlContext* Context, bool aRows = true);
    // The first primary's.
    void EnsureResultTable(TqxSqlContext* Context, bool NeedData);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view TableName,
                                std::u16string_view SourceLoc, std::u16string_view ColumnName);
    TqxSqlServerTableProxy* FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                      std::u16string_view Name);
    // The first primary only.
    bool Simplify();
    void Unbind();
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool RefersToTemp();
    bool IsResultTable(TqxSqlTableProxy* T);
    // No further primaries and an ordered first one.
    bool IsOrdered() const;
    bool IsSelectInto() const;
    bool IsView() const;
    bool WhereIsValidFilterStatement();
    void BindWhere(TqxSqlContext* Context);
    TqxSqlTriStateBool EvaluateWhere(TqxSqlContext* Context);
    TqxVariant EvaluateFirst(TqxSqlContext* Context);

    TqxSqlNonJoinTablePrimary* FNonJoinTablePrimary = nullptr;
    // ALL of this term as a UNION or EXCEPT operand, and its operator.
    bool FAll = false;
    TqxSqlSetOp FSetOp = soUnion;
    // Created with the first further primary.
    std::unique_ptr<std::vector<TqxSqlNonJoinTablePrimary*>> FSetPrimaries;
    TqxSqlTableProxy* FResultTable = nullptr;
    // FResultTable holds the rows of the last intersection; cleared when a
    // refresh of the enclosing query makes them stale.
    bool HaveData = false;
};

class TqxSqlNonJoinTableExp : public TqxSqlLockNode {
    QX_CLASS(TqxSqlNonJoinTableExp, TqxSqlLockNode)
public:
    using TqxSqlLockNode::TqxSqlLockNode;
    ~TqxSqlNonJoinTableExp() override;

    void SetNonJoinTableTerm(TqxSqlNonJoinTableTerm* aValue) {
        qxSqlSetChild(this, FNonJoinTableTerm, aValue);
    }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // ---- Running (qxsqlSetOperation.cpp): all passed to the term ----
    TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, bool aNeedData);
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead);
    void EnsureResultTable(TqxSqlContext* Context, bool NeedData);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view TableName,
                                std::u16string_view SourceLoc, std::u16string_view ColumnName);
    TqxSqlServerTableProxy* FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                      std::u16string_view Name);
    bool Simplify();
    void Unbind();
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool RefersToTemp();
    bool IsResultTable(TqxSqlTableProxy* T);
    bool IsOrdered() const;
    bool IsSelectInto() const;
    bool WhereIsValidFilterStatement();
    void BindWhere(TqxSqlContext* Context);
    TqxSqlTriStateBool EvaluateWhere(TqxSqlContext* Context);
    TqxVariant EvaluateFirst(TqxSqlContext* Context);

    TqxSqlNonJoinTableTerm* FNonJoinTableTerm = nullptr;
};

// As the operand of UNIQUE a query expression answers the sub-query
// questions: one SELECT (however parenthesised) answers them itself; with set
// operations the combined result answers whether it has a row and whether it
// has equal rows, and the value questions, which only a SELECT is asked, are
// refused.
class TqxSqlTableExp : public TqxSqlRootNode, public IqxSqlSubQuery {
    QX_CLASS(TqxSqlTableExp, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlTableExp() override;

    // Exactly one content is set; each setter frees what it replaces.
    void SetJoinTableExp(TqxSqlJoinTableExp* aValue);
    void SetNonJoinTableExp(TqxSqlNonJoinTableExp* aValue);
    void SetNestedTableExp(TqxSqlTableExp* aValue);
    // Appends a UNION or EXCEPT term (kept here), setting its operator and
    // ALL; the second form leaves the term's flags as they are.
    void AddSetTerm(TqxSqlNonJoinTableTerm* SetTerm, TqxSqlSetOp SetOp, bool All);
    void AddSetTerm(TqxSqlNonJoinTableTerm* SetTerm);
    TqxSqlNonJoinTableTerm* GetSetTerm(int32_t Index) const { return FSetTerms->at(size_t(Index)); }
    int32_t GetSetTermCount() const { return FSetTerms ? int32_t(FSetTerms->size()) : 0; }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // The content, then " UNION " / " EXCEPT " [" ALL "] and each term.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // Binding happens on demand: nothing here.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;

    // ---- Running (qxsqlSetOperation.cpp) ----
    // Without set terms passed to the content; with them the set-operation
    // result's cursor goes to the caller (never live). Nested deeper than
    // qxSqlMaxQueryNesting query expressions raises.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    // With set terms the set-operation result in the one FResultTable object
    // (field proxies bound to it stay valid), computed again only when its
    // rows are stale or a SELECT of it is volatile, and not at all without
    // aNeedData once there is a table (a binding looks up its columns while
    // a join may be reading its rows); else the content's.
    TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, bool aNeedData) override;
    // UNION [ALL] and EXCEPT [ALL] of the content and the set terms in order
    // into a new temporary table owned by the expression: the first
    // operand's column names, the coerced types of all. A transaction on the
    // first operand's database unless an explicit one runs; a failure rolls
    // back (an explicit one too, which then counts as ended). Without
    // aRows, the table alone, from the operands' tables made without their
    // rows.
    TqxSqlServerTableProxy* SetOperationResult(TqxSqlContext* Context, bool aRows = true);
    // The contents' result tables made (with their data when asked), then
    // every set term's.
    void EnsureResultTable(TqxSqlContext* Context, bool NeedData);
    // The result with data has no two rows equal (case-sensitive); a row
    // with a NULL equals no other.
    bool CheckNoDups(TqxSqlContext* Context) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    // The SELECT that is the whole expression (no set operation, no join);
    // nullptr otherwise.
    TqxSqlSELECT* SingleSelect() const;

    // ---- The other sub-query questions (qxsqlSetOperation.cpp) ----
    bool CheckForValue(TqxSqlContext* Context, const TqxVariant& Value, bool aPadSpace) override;
    TqxVariant CheckAllValues(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                              const TqxVariant& Val) override;
    TqxVariant CheckAnyValue(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                             const TqxVariant& Val) override;
    bool CheckNonEmpty(TqxSqlContext* Context) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool Match(TqxSqlContext* Context, const TqxVariant& Value, bool aUnique,
               TqxSqlMatchOption aOption) override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType, bool AllowMultiple) override;
    int32_t GetColumnCount() override;
    // Any of its SELECTs refers to an outer query.
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDependent() override;
    bool IsBound() override;
    // Only a SELECT answers; set operations are not qualified.
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    bool HasWhere() override;
    void CheckWhereType(TqxSqlContext* Context) override;
    TqxSqlFieldProxy* FindField(TqxSqlContext* Context, std::u16string_view TableName,
                                std::u16string_view SourceLoc, std::u16string_view ColumnName);
    // The set terms first, then the content.
    TqxSqlServerTableProxy* FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                      std::u16string_view Name);
    // The result column that carries Field: a join's answer, or the column
    // of the one SELECT whose select item is a plain reference to Field.
    TqxSqlFieldProxy* MapResultField(TqxSqlContext* Context, TqxSqlFieldProxy* Field);
    // For "name.*" over a (nested) join content: the join's answer; else
    // nullptr.
    TqxSqlServerTableProxy* GetFieldsFromTable(TqxSqlContext* Context,
                                               std::u16string_view TableName,
                                               std::vector<TqxSqlFieldProxy*>& List);
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RefersToTemp();
    bool IsResultTable(TqxSqlTableProxy* T);
    // The content's rewrite; when nothing changed, the set terms' in order.
    bool Simplify() override;
    void Unbind() override;
    // The content is a join of that kind and there are no set terms; the
    // join then in aJoinTableExp.
    bool IsFullJoin(TqxSqlJoinTableExp*& aJoinTableExp) const;
    bool IsLeftOrRightJoin(TqxSqlJoinTableExp*& aJoinTableExp) const;
    // The join content's answer; false for any other content.
    bool IsAmbiguousColumn(std::u16string_view ColumnName) const;
    bool IsSelectInto() const;
    // A CREATE VIEW encloses the expression.
    bool IsView() const;
    // The filter statements: refused with set terms ("Set operations are
    // not supported in this context") and for a nested or join content
    // ("Only simple SELECTs are supported in SQL filters").
    bool WhereIsValidFilterStatement() override;
    void BindWhere(TqxSqlContext* aContext) override;
    TqxSqlTriStateBool EvaluateWhere(TqxSqlContext* Context) override;
    TqxVariant EvaluateFirst(TqxSqlContext* Context) override;

    TqxSqlJoinTableExp* FJoinTableExp = nullptr;
    TqxSqlNonJoinTableExp* FNonJoinTableExp = nullptr;
    TqxSqlTableExp* FNestedTableExp = nullptr;
    // Created with the first term.
    std::unique_ptr<std::vector<TqxSqlNonJoinTableTerm*>> FSetTerms;
    TqxSqlTableProxy* FResultTable = nullptr;
    // FResultTable holds the rows of the last set operation; cleared when a
    // refresh of the enclosing query makes them stale.
    bool HaveData = false;
};

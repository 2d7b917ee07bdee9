// The statements that change data and drive transactions: INSERT, UPDATE,
// DELETE with the SET list of UPDATE, and START TRANSACTION, COMMIT and
// ROLLBACK.
//
// The nodes are built, printed, copied, compared and streamed here; their
// binding and running live in qxsqlDataManipExec.cpp; the transaction
// statements run on the database proxy of the run.
//
// A change statement runs inside a transaction over its target when no
// explicit one runs (committed on success, rolled back on failure). Its rows
// are one unit: INSERT ... VALUES inside an explicit transaction runs in a
// nested level of its own, so that a failing row takes the statement's
// earlier rows back with it and leaves the explicit transaction open; the
// other forms and UPDATE and DELETE end an explicit transaction when they
// fail.
//
// Stream bodies (after the node header):
//   TqxSqlINSERT (version 2)   database name (LString, read from version 2
//                              only), table name (LString), DEFAULT VALUES
//                              (Bool); unless that is set: Bool + column
//                              list node, NodeOpt query, NodeOpt VALUES rows
//   TqxSqlUPDATE               table reference node, SET list node,
//                              NodeOpt WHERE condition
//   TqxSqlDELETE               table reference node, NodeOpt WHERE condition
//   TqxSqlUpdateItem           column name (LString), DEFAULT (Bool),
//                              NodeOpt value expression
//   TqxSqlUpdateList           the node-list body
//   TqxSqlBeginTransaction (version 2)   SNAPSHOT (Bool, read from version
//                              2 only)
//   TqxSqlCommitTransaction, TqxSqlRollbackTransaction   nothing
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlNodeList.h"

class TqxSqlCondExp;
class TqxSqlFieldProxy;
class TqxSqlFieldRef;
class TqxSqlServerFieldProxy;
class TqxSqlServerTableProxy;
class TqxSqlRowBuilder;
class TqxSqlSimpleExpression;
class TqxSqlTableExp;
class TqxSqlTableRef;
class TqxSqlValueItem;
class TqxSqlValueList;
class TqxSqlValueListList;

// INSERT INTO [database.]table (DEFAULT VALUES / [(columns)] (VALUES rows /
// query)).
class TqxSqlINSERT : public TqxSqlColumnListOwner {
    QX_CLASS(TqxSqlINSERT, TqxSqlColumnListOwner)
public:
    explicit TqxSqlINSERT(TqxSqlNode* AParent);
    ~TqxSqlINSERT() override;

    // The token's text while a token is held, else the text; setting a
    // different name stores the text and drops the token.
    std::u16string GetTableNameStr() const { return qxSqlGetName(FTableName, FTableNameStr); }
    void SetTableNameStr(std::u16string_view aValue) {
        qxSqlSetName(FTableName, FTableNameStr, aValue);
    }
    std::u16string GetDatabaseNameStr() const;
    void SetDatabaseNameStr(std::u16string_view aValue) {
        qxSqlSetName(FDatabaseName, FDatabaseNameStr, aValue);
    }
    void SetInsertColumnList(TqxSqlNodeList* aValue);
    void SetTableExp(TqxSqlTableExp* aValue);
    void SetValueListList(TqxSqlValueListList* aValue);
    // Frees the column list, query and rows (not while bound).
    void Clear();

    int32_t GetStreamVersion() const override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class and DEFAULT VALUES flag, table and database names equal
    // ignoring case, identical column list, query and rows.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node, the column list, the query, the rows.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    // The table named (ignoring case), or a row referring to it.
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    // The query's.
    bool Simplify() override;
    void Unbind() override;

    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    // TqxSqlInsertItem each; nullptr when no list was written.
    TqxSqlNodeList* FInsertColumnList = nullptr;
    bool FDefaultValues = false;
    bool Bound = false;
    TqxSqlTableExp* FTableExp = nullptr;
    TqxSqlValueListList* FValueListList = nullptr;

private:
    // Per column of a single VALUES row: the source type whose assignment
    // to the column the type rule alone allowed at an earlier run, under
    // the same NONSTRICTASSIGNMENT setting; the rule is not asked again
    // for it (a prepared INSERT runs once per row). Forgotten when the
    // statement is bound or unbound.
    struct TAssignmentPassed {
        bool known = false;
        bool nonStrict = false;
        TqxFieldType source = qxtBoolean;
    };
    std::vector<TAssignmentPassed> FAssignmentsPassed;
    // Per item of a single VALUES row: the item and the column it is
    // stored in, taken from the lists once instead of at every run. Taken
    // again for another row or length; forgotten with FAssignmentsPassed.
    struct TValueTarget {
        TqxSqlValueItem* item;
        TqxSqlServerFieldProxy* field;
    };
    std::vector<TValueTarget> FValueTargets;
    const TqxSqlValueList* FValueTargetsRow = nullptr;

    // The three forms; each returns the posting code and counts its rows.
    uint32_t ExecuteDefaultValues(int32_t& RowsAffected);
    uint32_t ExecuteValues(TqxSqlContext* Context, int32_t& RowsAffected);
    uint32_t ExecuteQuery(TqxSqlContext* Context, int32_t& RowsAffected);
    TqxSqlServerTableProxy* Target() const;
};

// Whether a value of aSource may be stored in a column of aTarget: with
// aNonStrict the lenient rule of NONSTRICTASSIGNMENT, else equal types or
// the same class (numbers, texts, binaries; the other types only their
// own); aParameter adds the parameter exceptions (a DateTime into a date or
// time column, a text into a GUID column).
bool qxSqlAssignmentCompatible(TqxFieldType aSource, TqxFieldType aTarget, bool aNonStrict,
                               bool aParameter);
// EqxInternalSQLException "Type mismatch: The source value type ... are not
// assignment compatible" unless aValue may be stored in aField by that rule;
// a parameter whose value is NULL passes.
void qxSqlCheckAssignment(TqxSqlContext* aContext, TqxSqlSimpleExpression* aValue,
                          TqxSqlServerFieldProxy* aField, bool aNonStrict);

// One assignment of UPDATE's SET list: the column (the last name written)
// and DEFAULT, NULL or a value expression.
class TqxSqlUpdateItem : public TqxSqlColumnDefiner {
    QX_CLASS(TqxSqlUpdateItem, TqxSqlColumnDefiner)
public:
    using TqxSqlColumnDefiner::TqxSqlColumnDefiner;
    ~TqxSqlUpdateItem() override;

    std::u16string GetColumnNameStr() const { return qxSqlGetName(FColumnName, FColumnNameStr); }
    void SetColumnNameStr(std::u16string_view aValue) {
        qxSqlSetName(FColumnName, FColumnNameStr, aValue);
    }
    void SetSimplex(TqxSqlSimpleExpression* aValue);

    // Adds a column of this name, without an object, to Target's list.
    void AddColumnDef(TqxSqlColumnListOwner* Target) override;
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);

    // FNewValue := the expression's value for the current record (Null
    // without one).
    void CalcNewValue(TqxSqlContext* Context);
    // Stores FNewValue in F; a DEFAULT item stores the column's default
    // (NULL when it has none).
    void AssignNewValue();
    // The assignment rule for the item's expression and F.
    void CheckTypes(TqxSqlContext* Context, bool aNonStrict);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, the names equal ignoring case, same DEFAULT flag,
    // identical expressions.
    bool Equals(const TqxSqlNode* ANode) const override;
    // column " = " ("DEFAULT " / the expression / "NULL ").
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FColumnName = nullptr;
    std::u16string FColumnNameStr;
    // nullptr for NULL and DEFAULT.
    TqxSqlSimpleExpression* FSimplex = nullptr;
    bool FDefault = false;
    // The target's field (set by binding) and the value computed for the
    // current record.
    TqxSqlFieldProxy* F = nullptr;
    TqxVariant FNewValue;

    // The value is an integer column of the record, plus or minus an
    // integer constant, going into an integer column: it is computed from
    // the record's bytes and stored as bytes, without variants, while the
    // result fits the target column (else the value takes the variant way
    // with its errors). Decided once the expression is bound, forgotten
    // when the statement is unbound.
    enum class TIntegerForm : uint8_t { Undecided, None, Taken };
    TIntegerForm FIntegerForm = TIntegerForm::Undecided;
    TqxSqlFieldRef* FIntegerColumn = nullptr;
    TqxSqlServerFieldProxy* FIntegerSource = nullptr;
    __int128 FIntegerAddend = 0;
    // The current record's value by that way (instead of FNewValue).
    bool FIntegerReady = false;
    bool FIntegerNull = false;
    __int128 FIntegerValue = 0;

private:
    void DecideIntegerForm(TqxSqlContext* Context);
};

// The SET list of UPDATE.
class TqxSqlUpdateList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlUpdateList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    const TqxClass* ItemClass() const override { return &TqxSqlUpdateItem::StaticClass(); }

    TqxSqlUpdateItem* GetItem(int32_t Index) const {
        return static_cast<TqxSqlUpdateItem*>(TqxSqlNodeList::GetItem(Index));
    }
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);

    // Every item's new value from the record as it is in the target's
    // record buffer, then every value stored there.
    void AssignNewValues(TqxSqlContext* Context);
    // True when an item's value may read a table (a sub-query, a stored
    // function): such values are computed for every record before the first
    // is written, so that each sees the table as it was before the
    // statement.
    bool ReadsTables();
    // Appends every item's new value for the current record to aValues.
    void CalcNewValues(TqxSqlContext* Context, std::vector<TqxVariant>& aValues);
    // As AssignNewValues with the values CalcNewValues computed, from aValues on.
    void AssignWith(const TqxVariant* aValues);
    // Every item by the assignment rule.
    void CheckTypes(TqxSqlContext* Context, bool aNonStrict);
    void Unbind();

    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // The node-list body; an item of another class is refused as a
    // malformed stream.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
};

// UPDATE table [alias] SET assignments [WHERE condition].
class TqxSqlUPDATE : public TqxSqlColumnListOwner {
    QX_CLASS(TqxSqlUPDATE, TqxSqlColumnListOwner)
public:
    explicit TqxSqlUPDATE(TqxSqlNode* AParent);
    ~TqxSqlUPDATE() override;

    // Replaces (and frees) the table reference.
    void SetTableRef(TqxSqlTableRef* aValue);
    void SetCondExpWhere(TqxSqlCondExp* aValue);
    void SetUpdateList(TqxSqlUpdateList* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node, the table reference, the SET list, the WHERE condition.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // A column of the target when the qualifier is empty or names the
    // target (table name or alias), else the enclosing node's answer.
    TqxSqlFieldProxy* BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                 std::u16string_view TableName, std::u16string_view ColumnName,
                                 std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                 TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                 bool MustSucceed) override;
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    TqxSqlTableRef* FTableRef = nullptr;
    TqxSqlCondExp* FCondExpWhere = nullptr;
    TqxSqlUpdateList* FUpdateList = nullptr;
    bool Bound = false;
    TqxSqlRowBuilder* RowBuilder = nullptr;
    int32_t FRowsAffected = 0;
    std::unique_ptr<TqxList> UpdateRecList;
};

// DELETE FROM table [alias] [WHERE condition].
class TqxSqlDELETE : public TqxSqlColumnListOwner {
    QX_CLASS(TqxSqlDELETE, TqxSqlColumnListOwner)
public:
    explicit TqxSqlDELETE(TqxSqlNode* AParent);
    ~TqxSqlDELETE() override;

    // Replaces (and frees) the table reference.
    void SetTableRef(TqxSqlTableRef* aValue);
    void SetCondExpWhere(TqxSqlCondExp* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node, the table reference, the WHERE condition.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // A column of the target when the qualifier is empty or names the
    // target (table name or alias), else the enclosing node's answer.
    TqxSqlFieldProxy* BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                 std::u16string_view TableName, std::u16string_view ColumnName,
                                 std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                 TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                 bool MustSucceed) override;
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    TqxSqlTableRef* FTableRef = nullptr;
    TqxSqlCondExp* FCondExpWhere = nullptr;
    bool Bound = false;
    TqxSqlRowBuilder* RowBuilder = nullptr;
    std::unique_ptr<TqxList> DeleteList;
};

// The trivial parts of the node contract that the three transaction
// statements share: nothing to bind, simplify or refer to; Traverse visits
// the node. Not a class of the tree itself: each statement's class derives
// from TqxSqlRootNode.
class TqxSqlTransactionBase : public TqxSqlRootNode {
public:
    using TqxSqlRootNode::TqxSqlRootNode;

    // Checks the class (RaiseNotCompatible otherwise).
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // True for a node of the same class.
    bool Equals(const TqxSqlNode* ANode) const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader&) override {}
    void SaveToStream(TqxSqlPSMWriter&) const override {}
    void Bind(bool, TqxSqlContext*) override {}
    void Unbind() override {}
    bool Simplify() override { return false; }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
};

// START TRANSACTION [SERIALIZABLE / SNAPSHOT].
class TqxSqlBeginTransaction : public TqxSqlTransactionBase {
    QX_CLASS(TqxSqlBeginTransaction, TqxSqlRootNode)
public:
    using TqxSqlTransactionBase::TqxSqlTransactionBase;

    int32_t GetStreamVersion() const override;
    // Takes over the snapshot flag too: a copy starts the same kind of
    // transaction.
    void Assign(const TqxSqlNode& Source) override;
    // Also the snapshot flags equal.
    bool Equals(const TqxSqlNode* ANode) const override;
    // " BEGIN TRANSACTION" (the snapshot option is not shown).
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    // A snapshot (read-only) transaction.
    bool fSnapshot = false;
};

// COMMIT [WORK].
class TqxSqlCommitTransaction : public TqxSqlTransactionBase {
    QX_CLASS(TqxSqlCommitTransaction, TqxSqlRootNode)
public:
    using TqxSqlTransactionBase::TqxSqlTransactionBase;
    // " COMMIT WORK".
    std::u16string ToString() const override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
};

// ROLLBACK [WORK].
class TqxSqlRollbackTransaction : public TqxSqlTransactionBase {
    QX_CLASS(TqxSqlRollbackTransaction, TqxSqlRootNode)
public:
    using TqxSqlTransactionBase::TqxSqlTransactionBase;
    // " ROLLBACK WORK".
    std::u16string ToString() const override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
};

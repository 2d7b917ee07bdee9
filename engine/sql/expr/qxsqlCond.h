// Search conditions: the tree that WHERE, HAVING, ON, CHECK and the
// conditions of IF, WHILE, REPEAT and CASE WHEN are made of.
//
// A TqxSqlCondExp is the OR of its terms, a TqxSqlCondTerm the AND of its
// factors, and a TqxSqlCondFactor one predicate (a TqxSqlCP) with an
// optional NOT. Evaluation is three-valued (qxsqlTriState.h): AND stops at
// the first FALSE factor, OR at the first TRUE term.
//
// Read as a value (GetValue), a composite condition gives TRUE, FALSE or
// NULL for UNKNOWN, never FALSE for UNKNOWN: NOT (a = 1 OR b = 2) with a
// NULL and b = 3 stays UNKNOWN, as the standard has it, whether or not the
// simplifier removed the parentheses first.
//
// Known values: while a row range iterates, the executor marks factors an
// index range already guarantees (SetAlwaysTrue, SetAlwaysFalse); a term is
// folded only when all its factors are folded alike.
//
// Simplify (qxsqlCondSimplify.cpp) makes one rewrite per call toward an OR
// of AND-terms of single predicates, the planner's form, and answers whether
// it made one; the statement block repeats it until nothing changes. No
// rewrite changes a condition's truth value: a parenthesised condition read
// as a value is unknown where its truth is, so dissolving it into the
// condition around it keeps every result; and comparisons implied through
// column equalities are added only to the terms of a SELECT's WHERE and
// HAVING, where UNKNOWN and FALSE both reject a row (under NOT, in a value,
// or in a CHECK they would turn UNKNOWN into FALSE).
//
// Stream bodies (after the node header):
//   condition, term  count:Int, then each child as a node
//   factor           1:Int with NOT, 0:Int without, then the predicate
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlExprNode.h"
#include "engine/sql/front/qxsqlPtrList.h"

class TqxLocaleDescriptor;
class TqxSqlFieldProxy;
class TqxSqlTableProxy;
class TqxSqlCondFactor;
class TqxSqlSimpleExpression;

// What the executor knows of a factor or term for the current row range.
enum TqxSqlKnownValue : uint8_t { kvUnknown, kvFalse, kvTrue };

// A truth value read as a value: TRUE, FALSE, or NULL for UNKNOWN.
TqxVariant qxSqlTriToValue(TqxSqlTriStateBool aValue);

// The base of every predicate: the operations of every predicate class, in
// one order, with neutral answers.
class TqxSqlCP : public TqxSqlExprNode {
    QX_CLASS(TqxSqlCP, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;

    // Sets TypeChecked.
    virtual void CheckType(TqxSqlContext* Context);
    // Whether the predicate relates a column of Table to an expression
    // (ArgExpression: a value expression or a list of them).
    virtual bool IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                              TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                              TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                              bool RaiseExceptions);
    virtual bool IsRelationOnlyTo(std::u16string_view aTableName);
    virtual bool IsSimpleRelationBetween(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                         TqxSqlTableProxy* Table2, TqxSqlFieldProxy*& Field1,
                                         TqxSqlFieldProxy*& Field2, bool UpperLowerAccepted);
    virtual bool IsExpressionOnly() { return false; }
    // The node's type mismatch unless Boolean is expected.
    virtual void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    virtual bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                              std::vector<std::u16string>* QualRefList) = 0;
    virtual bool AlterTableRef(std::u16string_view aNewTableName,
                               std::u16string_view aNewColumnName);
    // Frees the predicate's child nodes.
    virtual void Clear() = 0;
    virtual bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) = 0;
    virtual std::u16string GetTitle(bool Qualified) = 0;
    virtual const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    virtual TqxVariant GetValue(TqxSqlContext* Context) = 0;
    // The truth value of GetValue under a factor's NOT (qxSqlValueToTri);
    // a predicate that knows it without building the value answers it
    // directly.
    virtual TqxSqlTriStateBool GetTruth(TqxSqlContext* Context, bool aNot);
    virtual bool IsBoolean(TqxSqlContext* Context);
    // A column of the table of that alias against a literal or parameter.
    virtual bool IsConstantFilterOn(std::u16string_view aTableName);
    virtual bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1);
    virtual bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                    std::u16string& aColumnName);
    virtual bool IsCorrelatedSubquery(TqxSqlContext* Context) = 0;
    virtual bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) = 0;
    virtual bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                             TqxSqlFieldProxy*& FieldReferenced, bool& SameCase);
    virtual bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr);
    virtual bool IsNonNullFilterOn(std::u16string_view aTableName);
    virtual bool IsValidFilterStatement() = 0;
    virtual bool RefersTo(std::u16string_view aTableName) = 0;
    virtual bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) = 0;
    virtual bool RefersToContextVars(TqxSqlContext* Context) = 0;
    virtual bool RequiresTableScan() { return false; }
    virtual bool Simplify() = 0;
    virtual void Unbind() {}
    virtual void Validate(TqxSqlContext* Context) = 0;

    // Never static here.
    void CheckIfStatic(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;

    bool TypeChecked = false;
};

class TqxSqlCondTerm;

// The OR of its terms.
class TqxSqlCondExp : public TqxSqlExprNode {
    QX_CLASS(TqxSqlCondExp, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;
    ~TqxSqlCondExp() override;

    // Appends a term (made under this condition, or taken over).
    TqxSqlCondTerm* AddCondTerm(TqxSqlCondTerm* aTerm);
    TqxSqlCondTerm* GetCondTerm(int32_t aIndex) const;
    // Puts aTerm at aIndex (the term there is left to the caller).
    void SetCondTerm(int32_t aIndex, TqxSqlCondTerm* aTerm);
    int32_t GetCondTermCount() const { return static_cast<int32_t>(CondTermList.size()); }
    // Frees every term.
    void Clear();
    // One rewrite of the condition or below; none with more than 30 terms.
    // A term's distributions over single terms run together (a term of N
    // factors costs O(N)).
    bool Simplify();
    // The distributions of aTerm over its single-term factors, in one pass.
    static void DistributeSingleTerms(TqxSqlCondTerm& aTerm);

    TqxSqlTriStateBool AsBoolean(TqxSqlContext* Context);
    // The OR of the terms' AsBooleanLevel.
    TqxSqlTriStateBool AsBooleanLevel(int32_t aLevel, TqxSqlContext* Context);
    TqxVariant GetValue(TqxSqlContext* Context);
    bool IsBoolean(TqxSqlContext* Context);
    // aTables holds the table of each row range, in join order.
    void SetLevelDep(TqxSqlContext* Context, std::span<TqxSqlTableProxy* const> aTables);

    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    std::u16string GetTitle(bool Qualified);
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase);
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr);
    bool IsCorrelatedSubquery(TqxSqlContext* Context);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool RequiresTableScan();
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow);
    bool IsValidFilterStatement();
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList);
    void Validate(TqxSqlContext* Context);
    void Unbind();

    // Planner questions.
    bool IsCorrelationTo(std::u16string_view aMasterTable, std::u16string& aColumnName,
                         std::u16string& aCorrelatedColumn);
    bool IsCorrelationTo(std::u16string_view aDetailTable);
    // The factors of the first term that concern only the table of that
    // alias (or of that name when it has no alias).
    bool GetOneSidedFactors(std::u16string_view aAlias, std::u16string_view aTableName,
                            std::vector<TqxSqlCondFactor*>& aFactors);
    bool ContainsCorrelatedInClause(std::u16string_view aMasterDatabase,
                                    std::u16string_view aMasterTable,
                                    std::u16string& aCorrelatedColumn,
                                    std::u16string& aCorrelatedTable,
                                    std::u16string& aCorrelatedDatabase,
                                    std::u16string& aMasterColumn, TqxSqlCondFactor*& aInFactor);
    // The CONTAINS predicate of the condition, or nullptr.
    TqxSqlCP* GetContainsPrimary();

    void CheckIfStatic(TqxSqlContext* Context) override;
    bool IsAggregate(bool Strict) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlPtrList<TqxSqlCondTerm*> CondTermList;
    TqxSqlTriStateBool ConstantValueBool = tsbUnknown;
    TqxSqlStaticValue ConstantValueVar;
};

// The AND of its factors.
class TqxSqlCondTerm : public TqxSqlExprNode {
    QX_CLASS(TqxSqlCondTerm, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;
    ~TqxSqlCondTerm() override;

    // Appends a factor (made under this term, or taken over).
    TqxSqlCondFactor* AddCondFactor(TqxSqlCondFactor* aFactor);
    // Inserts aFactor before aIndex.
    void InsertCondFactor(int32_t aIndex, TqxSqlCondFactor* aFactor);
    TqxSqlCondFactor* GetCondFactor(int32_t aIndex) const;
    int32_t GetCondFactorCount() const { return static_cast<int32_t>(fCondFactorList.size()); }
    // Frees the factor and removes it.
    void DeleteCondFactor(int32_t aIndex);
    // Removes the factor without freeing it; "Factor not found" when it is
    // not one of this term's.
    void RemoveFactor(TqxSqlCondFactor* aFactor);
    void Clear();
    // Refolds ctKnownValue from the factors' known values.
    void RefoldKnownValue();

    // ---- Simplification -------------------------------------------------

    // One rewrite of the term or below.
    bool Simplify();
    // One step of transitivity through the term's equalities between
    // qualified columns (t1.a = t2.b AND t2.b = 7 gains t1.a = 7); whether
    // a comparison was appended.
    bool AddImpliedRelations();
    // A link of the implied-relation table: Operator to the entry Target,
    // or to Expr (not owned) when Target is -1; Added when derived.
    struct TRelLink {
        TqxSqlRelOp Operator = roNone;
        int32_t Target = -1;
        TqxSqlNode* Expr = nullptr;
        bool Added = false;
    };
    // One qualified column (names compared ignoring case) and its links.
    struct TRelEntry {
        std::u16string Table;
        std::u16string Column;
        std::vector<TRelLink> Links;
    };
    // The entries' numbers by their columns (names folded to ASCII capitals).
    using TRelIndex = std::unordered_map<std::u16string, int32_t>;
    // The entry of the column, appended without links when missing.
    static int32_t FindRelEntry(std::vector<TRelEntry>& aEntries, TRelIndex& aIndex,
                                std::u16string_view aTable, std::u16string_view aColumn);
    static void AddColumnLink(std::vector<TRelEntry>& aEntries, int32_t aFrom, TqxSqlRelOp aOp,
                              int32_t aTo, bool aAdded);
    static void AddExprLink(std::vector<TRelEntry>& aEntries, int32_t aFrom, TqxSqlRelOp aOp,
                            TqxSqlNode* aExpr, bool aAdded);
    // A new expression under aParent: the column table.column.
    static TqxSqlSimpleExpression* MakeColumnExpression(TqxSqlNode* aParent,
                                                        const TRelEntry& aEntry);
    // The term stands in a SELECT's WHERE or HAVING and one of the SELECT's
    // FROM items made as an automatic filter has that alias.
    bool IsAutoFilterAlias(std::u16string_view aAlias);

    TqxSqlTriStateBool AsBoolean(TqxSqlContext* Context);
    // The AND of the factors whose EvalLevel is at least aLevel.
    TqxSqlTriStateBool AsBooleanLevel(int32_t aLevel, TqxSqlContext* Context);
    // The AND of the factors a row of level aLevel of aLevels settles: those
    // whose EvalLevel is aLevel, and those that read no table of the join
    // (EvalLevel aLevels) on the outermost and on the innermost level. The
    // nested loop asks each factor once where its tables' rows are new,
    // instead of again for every row of the levels inside (a correlated
    // sub-query over the outer table ran once per row of the whole join).
    TqxSqlTriStateBool AsBooleanOnLevel(int32_t aLevel, int32_t aLevels, TqxSqlContext* Context);
    TqxVariant GetValue(TqxSqlContext* Context);
    bool IsBoolean(TqxSqlContext* Context);
    void SetLevelDep(TqxSqlContext* Context, std::span<TqxSqlTableProxy* const> aTables);

    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    std::u16string GetTitle(bool Qualified);
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase);
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr);
    bool IsCorrelatedSubquery(TqxSqlContext* Context);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool RequiresTableScan();
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow);
    bool IsValidFilterStatement();
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList);
    void Validate(TqxSqlContext* Context);
    void Unbind();

    bool IsCorrelationTo(std::u16string_view aMasterTable, std::u16string& aColumnName,
                         std::u16string& aCorrelatedColumn);
    bool IsCorrelationTo(std::u16string_view aDetailTable);
    // Appends every factor that is a constant filter on the alias; whether
    // it appended any.
    bool HasFiltersOn(std::u16string_view aAlias, std::vector<TqxSqlCondFactor*>& aFactors);
    bool ContainsCorrelatedInClause(std::u16string_view aMasterDatabase,
                                    std::u16string_view aMasterTable,
                                    std::u16string& aCorrelatedColumn,
                                    std::u16string& aCorrelatedTable,
                                    std::u16string& aCorrelatedDatabase,
                                    std::u16string& aMasterColumn, TqxSqlCondFactor*& aInFactor);
    TqxSqlCP* GetContainsPrimary();

    void CheckIfStatic(TqxSqlContext* Context) override;
    bool IsAggregate(bool Strict) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlPtrList<TqxSqlCondFactor*> fCondFactorList;
    TqxSqlTriStateBool ConstantValueBool = tsbUnknown;
    TqxSqlStaticValue ConstantValueVar;
    TqxSqlKnownValue ctKnownValue = kvUnknown;
    const TTokenRecord* FLocation = nullptr;
};

// One predicate with an optional NOT.
class TqxSqlCondFactor : public TqxSqlExprNode {
    QX_CLASS(TqxSqlCondFactor, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;
    ~TqxSqlCondFactor() override;

    // Makes aPredicate (made under this factor, or taken over) the
    // factor's, freeing the one it had.
    void SetCondPrimary(TqxSqlCP* aPredicate);
    TqxSqlCP* GetCondPrimary() const { return FCondPrimary; }
    // One rewrite: a single parenthesised predicate pulled up (the NOTs
    // combined), NOT folded into a comparison's operator, or the predicate's
    // own.
    bool Simplify();

    TqxSqlTriStateBool AsBoolean(TqxSqlContext* Context);
    TqxVariant GetValue(TqxSqlContext* Context);
    bool IsBoolean(TqxSqlContext* Context);
    void SetAlwaysTrue() { SetKnownValue(kvTrue); }
    void SetAlwaysFalse() { SetKnownValue(kvFalse); }
    void SetUnknown() { SetKnownValue(kvUnknown); }

    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    std::u16string GetTitle(bool Qualified);
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase);
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr);
    bool IsCorrelatedSubquery(TqxSqlContext* Context);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool RequiresTableScan();
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow);
    bool IsValidFilterStatement();
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList);
    void Validate(TqxSqlContext* Context);
    void Unbind();

    // Planner questions: the predicate's answers; under NOT the operator
    // of IsRelationTo is inverted.
    bool IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                      TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                      TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                      bool RaiseExceptions);
    bool IsRelationOnlyTo(std::u16string_view aTableName);
    bool IsSimpleRelationBetween(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                 TqxSqlTableProxy* Table2, TqxSqlFieldProxy*& Field1,
                                 TqxSqlFieldProxy*& Field2, bool UpperLowerAccepted);
    bool IsConstantFilterOn(std::u16string_view aTableName);
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1);
    // False when the predicate raises.
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                            std::u16string& aColumnName);
    bool IsNonNullFilterOn(std::u16string_view aTableName);
    bool AlterTableRef(std::u16string_view aNewTableName, std::u16string_view aNewColumnName);
    // Only a comparison predicate's own answer.
    bool IsCorrelationTo(std::u16string_view aMasterTable, std::u16string& aColumnName,
                         std::u16string& aCorrelatedColumn);
    bool IsCorrelationTo(std::u16string_view aDetailTable);
    bool ContainsCorrelatedInClause(std::u16string_view aMasterDatabase,
                                    std::u16string_view aMasterTable,
                                    std::u16string& aCorrelatedColumn,
                                    std::u16string& aCorrelatedTable,
                                    std::u16string& aCorrelatedDatabase,
                                    std::u16string& aMasterColumn, TqxSqlCondFactor*& aInFactor);

    void CheckIfStatic(TqxSqlContext* Context) override;
    bool IsAggregate(bool Strict) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    bool FUnaryNot = false;
    TqxSqlCP* FCondPrimary = nullptr;
    TqxSqlTriStateBool ConstantValueBool = tsbUnknown;
    TqxSqlStaticValue ConstantValueVar;
    int32_t EvalLevel = 0;
    TqxSqlKnownValue cfKnownValue = kvUnknown;
    const TTokenRecord* FLocation = nullptr;
    bool JoinSimplified = false;

private:
    void SetKnownValue(TqxSqlKnownValue aValue);
};

// The inverse of a relational operator (what NOT makes of it); roNone for
// an operator without one.
TqxSqlRelOp qxSqlInverseRelOp(TqxSqlRelOp aOp);

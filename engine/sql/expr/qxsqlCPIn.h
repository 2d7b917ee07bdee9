// The IN predicate: x [NOT] IN (value, ...) and x [NOT] IN (SELECT ...).
//
// TqxSqlCPIn holds the tested expression and an IN list: a list of values
// (TqxSqlInSimple) or a sub-query (TqxSqlInSub), which carries the NOT. A
// NULL x gives NULL for IN and NOT IN alike, but over a sub-query without
// rows: no value is in an empty set, so IN is FALSE and NOT IN TRUE. The values are tested in the
// order written, NULL values skipped, by generic value equality; a NULL in
// the list therefore never makes the result unknown: 3 NOT IN (1, NULL) is
// TRUE. A text x with a decimals count (a blank-padded CHAR column) is
// compared without its leading and trailing blanks, as the list's values
// are; other values are compared as they are.
//
// For the planner, x IN (values) and x IN (a sub-query that depends on no
// outer query) relate the column to the list (roInList); NOT IN states none.
//
// Stream bodies (after the node header):
//   predicate   the list node, then the tested expression node
//   value list  FNegated:Bool, the value-list node
//   sub-query   FNegated:Bool, the sub-query node
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxsqlContext.h"

// The list of an IN predicate.
class TqxSqlIn : public TqxSqlExprNode {
    QX_CLASS(TqxSqlIn, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;

    // The planner's relation: roInList and the list, unless negated.
    virtual bool GetInRelation(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                               TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                               TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                               bool RaiseExceptions) = 0;
    virtual void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) = 0;
    virtual bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                              std::vector<std::u16string>* QualRefList) = 0;
    virtual TqxFieldType GetElementType(TqxSqlContext* Context) = 0;
    // Whether the list holds TestValue, exclusive-or NOT.
    virtual bool AsBoolean(TqxSqlContext* Context, const TqxVariant& TestValue,
                           bool aPadSpace) = 0;
    // The answer for a NULL tested value: unknown, but over a sub-query
    // without rows, where IN holds for no value and NOT IN for every one.
    virtual TqxVariant NullAnswer(TqxSqlContext*) { return TqxVariant::Null(); }
    virtual bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) = 0;
    virtual bool IsCorrelatedSubquery(TqxSqlContext* Context) = 0;
    virtual bool IsValidFilterStatement() = 0;
    virtual bool RefersTo(std::u16string_view aTableName) = 0;
    virtual bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) = 0;
    virtual bool RefersToContextVars(TqxSqlContext* Context) = 0;
    virtual bool RequiresTableScan() = 0;
    virtual bool Simplify() = 0;
    virtual void Unbind() = 0;

    bool FNegated = false;
};

class TqxSqlInSimple : public TqxSqlIn {
    QX_CLASS(TqxSqlInSimple, TqxSqlIn)
public:
    using TqxSqlIn::TqxSqlIn;
    ~TqxSqlInSimple() override;

    // The value list (made under this list's owner or this list, or taken
    // over).
    void SetSimpleExpList(TqxSqlSimpleExpressionList* aList);
    TqxSqlSimpleExpressionList* GetSimpleExpList() const { return FSimpleExp; }

    bool GetInRelation(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                       TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                       TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                       bool RaiseExceptions) override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    TqxFieldType GetElementType(TqxSqlContext* Context) override;
    bool AsBoolean(TqxSqlContext* Context, const TqxVariant& TestValue, bool aPadSpace) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsValidFilterStatement() override { return true; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RequiresTableScan() override { return false; }
    bool Simplify() override;
    void Unbind() override;
    void CheckIfStatic(TqxSqlContext* Context) override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlSimpleExpressionList* FSimpleExp = nullptr;

private:
    // A list of integer literals only, tested by an integer: its values
    // sorted once, searched in log time (a list of 50,000 literals).
    // Unbind forgets them.
    enum class TSorted : uint8_t { Unknown, Integers, No };
    TSorted fSorted = TSorted::Unknown;
    std::vector<int64_t> fSortedValues;
    bool sortedContains(TqxSqlContext* Context, const TqxVariant& aValue, bool& aFound);
};

class TqxSqlInSub : public TqxSqlIn {
    QX_CLASS(TqxSqlInSub, TqxSqlIn)
public:
    using TqxSqlIn::TqxSqlIn;
    ~TqxSqlInSub() override;

    // The sub-query node (made under this list, or taken over).
    void SetSubQuery(TqxSqlRootNode* aSubQuery);
    IqxSqlSubQuery* SubQuery() const { return qxSqlSubQueryOf(FSubQuery); }

    // "Error in IN clause: Single-column query expected" for a sub-query of
    // other than one column.
    bool GetInRelation(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                       TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                       TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                       bool RaiseExceptions) override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    TqxFieldType GetElementType(TqxSqlContext* Context) override;
    bool AsBoolean(TqxSqlContext* Context, const TqxVariant& TestValue, bool aPadSpace) override;
    TqxVariant NullAnswer(TqxSqlContext* Context) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsValidFilterStatement() override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RequiresTableScan() override { return true; }
    bool Simplify() override;
    void Unbind() override;
    // Never static.
    void CheckIfStatic(TqxSqlContext* Context) override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlRootNode* FSubQuery = nullptr;
    bool FAlwaysTrue = false;
    std::unique_ptr<TqxSqlContext> fContext;
};

class TqxSqlCPIn : public TqxSqlCP {
    QX_CLASS(TqxSqlCPIn, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPIn() override;

    void SetSimpleExp(TqxSqlSimpleExpression* aExpression);
    void SetInClause(TqxSqlIn* aList);

    // No list, or a static one.
    virtual bool IsIndependent(TqxSqlContext* Context);

    void CheckType(TqxSqlContext* Context) override;
    bool IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                      TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                      TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                      bool RaiseExceptions) override;
    bool IsRelationOnlyTo(std::u16string_view aTableName) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    void Clear() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    std::u16string GetTitle(bool) override { return u"COND"; }
    TqxVariant GetValue(TqxSqlContext* Context) override;
    using TqxSqlCP::IsConstantFilterOn;
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) override;
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                            std::u16string& aColumnName) override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool IsValidFilterStatement() override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RequiresTableScan() override;
    bool Simplify() override;
    void Unbind() override;
    void Validate(TqxSqlContext* Context) override;
    void CheckIfStatic(TqxSqlContext* Context) override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlSimpleExpression* FSimpleExp = nullptr;
    TqxSqlIn* FInClause = nullptr;
    TqxSqlStaticValue ConstantValue;

private:
    // The value of the constant filter questions.
    bool filtersOn(TqxSqlContext* Context);
};

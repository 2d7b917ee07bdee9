// The BETWEEN and IS predicates.
//
// x [NOT] BETWEEN low AND high is TRUE when low <= x <= high, each bound
// tested as the comparison predicate tests it (qxSqlTestRelOp with the
// operands' locales and trailing-blank rules), so that the predicate and the
// two comparisons the simplifier may split it into always agree, NULLs
// included: a NULL tested value gives NULL, a NULL bound leaves its own test
// unknown (5 BETWEEN NULL AND 3 is FALSE, 5 BETWEEN NULL AND 10 NULL). Its
// type check only matches the bounds to the tested expression's type.
//
// x IS [NOT] NULL / TRUE / FALSE / UNKNOWN is never NULL. IS UNKNOWN asks a
// Boolean expression; IS TRUE and IS FALSE read the value as Boolean. For
// the planner, IS NULL relates the column to a NULL literal (with the
// null-test flag), IS TRUE and IS FALSE to the Boolean literal; IS NOT TRUE,
// IS NOT FALSE and IS UNKNOWN state no relation, since a key range built
// from x = FALSE or x = TRUE would lose the rows where x is NULL.
//
// When a condition factor runs its static check, an IS [NOT] NULL on a
// plain column turns into TqxSqlCPIsNullFilterOnField, which reads the
// field's null flag directly; that class exists only in executing trees
// and is not streamed.
//
// Stream bodies (after the node header):
//   BETWEEN  FNegated:Bool, the tested expression, the lower and the upper
//            bound as nodes
//   IS       FIsOp:Int, the tested expression as a node, FUnaryNot:Bool
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"

class TqxSqlCPBetween : public TqxSqlCP {
    QX_CLASS(TqxSqlCPBetween, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPBetween() override;

    // Make the expression (made under this predicate, or taken over) the
    // tested expression or a bound.
    void SetTested(TqxSqlSimpleExpression* aExpression);
    void SetLow(TqxSqlSimpleExpression* aExpression);
    void SetHigh(TqxSqlSimpleExpression* aExpression);

    void CheckType(TqxSqlContext* Context) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    void Clear() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    std::u16string GetTitle(bool) override { return u"BETWEEN"; }
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool IsValidFilterStatement() override { return true; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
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

    bool FNegated = false;
    TqxSqlSimpleExpression* FSimpleExp = nullptr;
    TqxSqlSimpleExpression* FSimpleHigh = nullptr;
    TqxSqlSimpleExpression* FSimpleLow = nullptr;
    TqxSqlStaticValue ConstantValue;

private:
    // The comparison rules of the two tests, decided by the type check.
    const TqxLocaleDescriptor* localeExp_ = nullptr;
    const TqxLocaleDescriptor* localeLow_ = nullptr;
    const TqxLocaleDescriptor* localeHigh_ = nullptr;
    bool padExpLow_ = false, padLow_ = false;
    bool padExpHigh_ = false, padHigh_ = false;
};

enum TqxSqlIsOp : uint8_t { ioNull, ioTrue, ioFalse, ioUnknown };
// "NULL", "TRUE", "FALSE", "UNKNOWN".
std::u16string_view qxSqlIsOpText(TqxSqlIsOp aOp);

class TqxSqlCPIs : public TqxSqlCP {
    QX_CLASS(TqxSqlCPIs, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPIs() override;

    // Make the expression (made under this predicate, or taken over) the
    // tested expression.
    void SetTested(TqxSqlSimpleExpression* aExpression);

    // IS UNKNOWN of a non-Boolean expression: "Type mismatch. IS UNKNOWN may
    // only be used in connection with Boolean expression".
    void CheckType(TqxSqlContext* Context) override;
    bool IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                      TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                      TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                      bool RaiseExceptions) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    void Clear() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    std::u16string GetTitle(bool) override { return u"IS"; }
    TqxVariant GetValue(TqxSqlContext* Context) override;
    using TqxSqlCP::IsConstantFilterOn;
    // A column of Table, whatever the operator.
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) override;
    bool IsConstantFilterOn(TqxSqlContext*, TqxSqlTableProxy*, std::u16string&) override {
        return false;
    }
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    // Whether the type check passes in a context of its own.
    bool IsValidFilterStatement() override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RequiresTableScan() override { return false; }
    bool Simplify() override;
    void Unbind() override;
    void Validate(TqxSqlContext* Context) override;
    void CheckIfStatic(TqxSqlContext* Context) override;
    // IS [NOT] NULL over a plain field.
    bool IsNullFilterOnField(TqxSqlContext* Context);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlIsOp FIsOp = ioNull;
    TqxSqlSimpleExpression* FSimpleExp = nullptr;
    bool FUnaryNot = false;
    bool ConstantValue = false;
    // The literal the planner's relation names, made on first use.
    TqxSqlSimpleExpression* ScratchArgExp = nullptr;

private:
    bool booleanMatched_ = false;
};

class TqxSqlCPIsNullFilterOnField : public TqxSqlCPIs {
    QX_CLASS(TqxSqlCPIsNullFilterOnField, TqxSqlCPIs)
public:
    using TqxSqlCPIs::TqxSqlCPIs;

    // Finds the field tested; "Internal error" when the expression is no
    // plain field.
    void Setup(TqxSqlContext* Context);
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // The next evaluation finds the field of the new binding.
    void Unbind() override;

    TqxSqlFieldProxy* CheckedField = nullptr;
};

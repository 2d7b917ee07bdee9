// The comparison predicate: a left expression, a relational operator and a
// right expression, or with no operator an expression used as a condition
// (a bare expression, whose value is the expression's).
//
// The type check runs once per binding: the operand types must be
// comparable (qxSqlCheckComparable), the locales compatible; it decides the
// trailing-blank rule of each side (a literal takes the other side's) and,
// for a column-to-column = or <> of one type, a native comparer that tests
// the record bytes. Unbind forgets the check and the comparer.
//
// A NULL operand gives NULL whatever the operator.
//
// Stream body (after the node header): the left expression; FRelOp:Int;
// 1:Int and the right expression, or 0:Int; 1:Int and the ALL/ANY clause,
// or 0:Int.
//
// With an ALL/ANY clause in place of the right expression the clause
// compares the left value with its sub-query's rows (qxsqlCPSubQuery.h);
// the planner's questions then answer False.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"

class TqxSqlAllOrAnyClause;

class TqxSqlCPSimple : public TqxSqlCP {
    QX_CLASS(TqxSqlCPSimple, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPSimple() override;

    // Make the expression (made under this predicate, or taken over) the
    // left or right operand.
    void SetLeft(TqxSqlSimpleExpression* aExpression);
    void SetRight(TqxSqlSimpleExpression* aExpression);
    // The ALL/ANY clause (made under this predicate, or taken over).
    void SetClause(TqxSqlAllOrAnyClause* aClause);

    void CheckType(TqxSqlContext* Context) override;
    bool IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                      TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                      TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                      bool RaiseExceptions) override;
    bool IsRelationOnlyTo(std::u16string_view aTableName) override;
    bool IsSimpleRelationBetween(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                 TqxSqlTableProxy* Table2, TqxSqlFieldProxy*& Field1,
                                 TqxSqlFieldProxy*& Field2, bool UpperLowerAccepted) override;
    bool IsExpressionOnly() override { return FRelOp == roNone; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    bool AlterTableRef(std::u16string_view aNewTableName,
                       std::u16string_view aNewColumnName) override;
    void Clear() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    std::u16string GetTitle(bool Qualified) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    TqxSqlTriStateBool GetTruth(TqxSqlContext* Context, bool aNot) override;
    bool IsBoolean(TqxSqlContext* Context) override;
    bool IsConstantFilterOn(std::u16string_view aTableName) override;
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) override;
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                            std::u16string& aColumnName) override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase) override;
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) override;
    bool IsNonNullFilterOn(std::u16string_view aTableName) override;
    bool IsValidFilterStatement() override { return true; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    // One rewrite: of an operand, NOT x into x = FALSE, or of the clause's
    // sub-query.
    bool Simplify() override;
    void Unbind() override;
    void Validate(TqxSqlContext* Context) override;

    void CheckIfStatic(TqxSqlContext* Context) override;
    bool IsAggregate(bool Strict) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // A join of the master table's column aColumnName with a column of
    // another table by =: that column's name.
    bool IsCorrelationTo(std::u16string_view aMasterTable, std::u16string& aColumnName,
                         std::u16string& aCorrelatedColumn);
    // Exactly one side of a column = column is of aDetailTable.
    bool IsCorrelationTo(std::u16string_view aDetailTable);
    // " at line %d, pos %d" of the operator, else of the enclosing factor or
    // term (kept from then on); empty when none is known.
    std::u16string RelopLoc();
    // The value without the native comparer or the constant.
    TqxVariant Evaluate(TqxSqlContext* Context);
    // Evaluate with the left value read from a plain column's field proxy:
    // 1 TRUE, 0 FALSE, -1 NULL.
    int EvaluateColumn(TqxSqlFieldProxy* aField, TqxSqlContext* Context);
    // The same on the value the field proxy gives.
    int EvaluateValue(TqxSqlFieldProxy* aField, TqxSqlContext* Context);

    TqxSqlSimpleExpression* FSimpleExp1 = nullptr;
    TqxSqlSimpleExpression* FSimpleExp2 = nullptr;
    TqxSqlAllOrAnyClause* FAllOrAnyClause = nullptr;
    std::unique_ptr<TqxSqlNativeComparer> NativeComparer;
    TqxSqlRelOp FRelOp = roNone;
    TqxSqlStaticValue ConstantValue;
    const TTokenRecord* FRelOpTok = nullptr;
    const TqxLocaleDescriptor* FLocale1 = nullptr;
    const TqxLocaleDescriptor* FLocale2 = nullptr;
    bool FPad1 = false;
    bool FPad2 = false;
    // Decided by the type check: the left expression is a plain column (its
    // value is read straight from its field proxy, not through the
    // expression); with FIntegerKey the column has a signed integer type (or
    // Byte or Word16) and the right expression an integer constant
    // FIntegerConstant, and the two are compared on the record's bytes.
    TqxSqlFieldRef* FColumnRef1 = nullptr;
    bool FIntegerKey = false;
    __int128 FIntegerConstant = 0;
    // With FTextKey (qxtNullString or qxtWideString) the column is a text
    // without decimals, the right expression a text constant and neither
    // side loses trailing blanks: the column's text is read from the record
    // (an 8-bit text decoded by FTextDecoding, the decoding of each byte in
    // the column's storage code page) and compared with the constant under
    // FCmpLocale and FCmpFlags (qxSqlComparisonLocale of the two locales).
    TqxFieldType FTextKey = qxtBoolean;
    const char16_t* FTextDecoding = nullptr;
    uint32_t FCmpLocale = 0;
    uint32_t FCmpFlags = 0;

private:
    // Sets FColumnRef1 and FIntegerKey (the end of the type check).
    void ChooseColumnRead(TqxSqlContext* Context);
    // Sets FTextKey and what it needs (a part of ChooseColumnRead).
    void ChooseTextRead(TqxSqlContext* Context, TqxSqlFieldProxy* aField);
    // EvaluateColumn with FTextKey: 1 TRUE, 0 FALSE, -1 NULL, -2 when the
    // text cannot be read from the record this time.
    int CompareColumnText(TqxSqlFieldProxy* aField, TqxSqlContext* Context);
    void ForgetColumn() {
        FColumnRef1 = nullptr;
        FIntegerKey = false;
        FTextKey = qxtBoolean;
    }
    bool FiltersByOperator() const {
        return FRelOp >= roEQ && FRelOp <= roNotInList && FSimpleExp2 != nullptr;
    }
};

// The operator's text in SQL; empty for roNone.
std::u16string_view qxSqlRelOpText(TqxSqlRelOp aOp);
// The operator with its operands exchanged (a < b is b > a); roNone when
// there is none.
TqxSqlRelOp qxSqlConverseRelOp(TqxSqlRelOp aOp);
// Whether values of aType1 may be compared with values of aType2; raises
// "Type mismatch (%s <> %s) when comparing %s" with the dictionary's type
// names and aText when not. The session options NONSTRICTASSIGNMENT and
// EXTENDED_DATETIME_COMPATIBLE are read through aPredicate's statement.
void qxSqlCheckComparable(const TqxSqlNode* aPredicate, TqxFieldType aType1, TqxFieldType aType2,
                          std::u16string_view aText);

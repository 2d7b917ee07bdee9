// Value expressions: the two levels of SQL arithmetic.
//
// TqxSqlSimpleExpression is a value expression: terms joined by "+", "-"
// and "||". TqxSqlTerm is a term: factors (qxsqlFac.h) joined by "*" and
// "/". TqxSqlSimpleExpressionList is a comma list of value expressions.
// An expression infers its type, size, decimals and locale when first
// asked and keeps them until Unbind; it folds itself into a constant when
// all its factors are constant; evaluation stops at the first NULL operand.
//
// Type rules of an expression (t1 the first term's type):
//   "+"   t1 must be a qxSqlIsPlusLeftType; further operands of "+" and "-"
//         qxSqlIsPlusRightType or an interval
//   "-"   t1 numeric or date/time; date/time - date/time is qxtDouble (days)
//   "||"  texts with texts (compatible locales), Blob with Blob and
//         BlobGraphic with BlobGraphic only
//   a date/time may be followed only by intervals
// Numbers combine by qxSqlCommonNumericType, texts by qxSqlCommonStringType.
// A term's factors must all be numeric when it has more than one.
//
// Stream bodies (after the node header):
//   expression  count:Int, then each term as a node
//   term        FAddOp:Int, count:Int, then each factor as a node
//   list        the node list's body
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlExprNode.h"
#include "engine/sql/front/qxsqlPtrList.h"
#include "engine/sql/front/qxsqlNodeList.h"

class TqxLocaleDescriptor;
class TqxSqlFac;
class TqxSqlFieldProxy;
class TqxSqlFieldRef;
class TqxSqlTableProxy;

enum TqxSqlAddOp : uint8_t { aoPlus, aoMinus, aoConcat };
enum TqxSqlMulOp : uint8_t { moMul, moDiv };

class TqxSqlSimpleExpression;

class TqxSqlTerm : public TqxSqlExprNode {
    QX_CLASS(TqxSqlTerm, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;
    ~TqxSqlTerm() override;

    // Appends a factor (made under this term, or taken over) and answers it.
    TqxSqlFac* AddFactor(TqxSqlFac* aFactor);
    int32_t GetFactorCount() const { return static_cast<int32_t>(FactorList.size()); }
    TqxSqlFac* GetFactor(int32_t aIndex) const { return FactorList[size_t(aIndex)]; }

    void CheckIfStatic(TqxSqlContext* Context) override;
    // Exactly one factor, and that factor's IsAggregate.
    bool IsAggregate(bool Strict) override;
    TqxVariant GetValue(TqxSqlContext* Context);
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    // nullptr with more than one factor, else the factor's.
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    // The single factor's title, else "EXPR".
    std::u16string GetTitle(bool Qualified);
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    bool IsBLOB(TqxSqlContext* Context);
    bool IsAggregateExpression(bool Strict);
    bool IsColumnRefExpr();
    bool HasFieldRef();
    bool IsNull(TqxSqlContext* Context);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool IsCorrelatedSubquery(TqxSqlContext* Context);
    bool ContainsOuterReference(TqxSqlContext* Context);
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow);
    bool IsIndependent();
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList);
    // Single-factor questions.
    bool IsLiteral();
    bool IsNullLiteral();
    bool IsParameter();
    bool IsColumn(std::u16string& aTableName, std::u16string& aColumnName);
    bool IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName,
                  std::u16string& aColumnName);
    bool IsField(TqxSqlContext* Context, TqxSqlFieldProxy*& FieldReferenced);
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase, bool UpperLowerAccepted,
                     bool RaiseExceptions);
    bool IsFunction(TqxSqlContext* Context, TqxSqlFac*& aFuncFac);
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& aName);
    bool IsUpperExpr(TqxSqlSimpleExpression*& Argument);
    bool AlterTableRef(std::u16string_view aNewTableName, std::u16string_view aNewColumnName);
    // One step: the first factor that unwraps or simplifies.
    bool Simplify();
    // Replaces factor aIndex by the factor its parentheses hold, when it is
    // one in parentheses; true when it did.
    bool UnwrapFactor(int32_t aIndex);
    void Unbind();
    TqxDateTime AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget);
    TqxDateTime SubtractIntervalFrom(TqxSqlContext* Context, TqxDateTime aTarget);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    bool TypeKnown = false;
    TqxFieldType FType = qxtBoolean;
    // The operator written before this term (unused for the first term).
    TqxSqlAddOp FAddOp = aoPlus;
    const TTokenRecord* FAddOpTok = nullptr;
    TqxSqlStaticValue ConstantValue;
    TqxSqlPtrList<TqxSqlFac*> FactorList;

private:
    void InferType(TqxSqlContext* Context);
    TqxSqlFac* Single() const { return FactorList.size() == 1 ? FactorList[0] : nullptr; }
    void FreeFactors();
};

class TqxSqlSimpleExpression : public TqxSqlExprNode {
    QX_CLASS(TqxSqlSimpleExpression, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;
    ~TqxSqlSimpleExpression() override;

    // Appends a term (made under this expression, or taken over).
    TqxSqlTerm* AddTerm(TqxSqlTerm* aTerm);
    int32_t GetTermCount() const { return static_cast<int32_t>(TermList.size()); }
    TqxSqlTerm* GetTerm(int32_t aIndex) const { return TermList[size_t(aIndex)]; }

    void CheckIfStatic(TqxSqlContext* Context) override;
    // Every term is an aggregate term.
    bool IsAggregate(bool Strict) override;
    TqxVariant GetValue(TqxSqlContext* Context);
    TqxFieldType GetType(TqxSqlContext* Context) override;
    // The sum of the terms' sizes.
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    // The first term's; every other must be compatible ("Incompatible
    // locales in expression:%s").
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    std::u16string GetTitle(bool Qualified);
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    // Computes the type, raising the type errors.
    void Validate(TqxSqlContext* aContext) { GetType(aContext); }
    bool IsBoolean(TqxSqlContext* Context);
    bool IsBLOBExpression(TqxSqlContext* Context);
    bool IsAggregateExpression(bool Strict);
    bool IsPureAggregateExpression() { return IsAggregate(true); }
    bool IsColumnRefExpr();
    bool HasFieldRef();
    bool IsNull(TqxSqlContext* Context);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool IsCorrelatedSubquery(TqxSqlContext* Context);
    bool ContainsOuterReference(TqxSqlContext* Context);
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow);
    bool IsIndependent();
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList);
    // Single-factor questions (one term of one factor).
    bool IsLiteral();
    bool IsNullLiteral();
    bool IsParameter();
    bool IsColumn(std::u16string& aTableName, std::u16string& aColumnName);
    bool IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName,
                  std::u16string& aColumnName);
    bool IsField(TqxSqlContext* Context, TqxSqlFieldProxy*& FieldReferenced);
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase, bool UpperLowerAccepted,
                     bool RaiseExceptions);
    // The field reference when the expression is a plain column as it
    // stands (one term of one column factor without unary minus, not a
    // call), or nullptr. Its value is then the reference's BoundColumn's.
    TqxSqlFieldRef* PlainColumnRef();
    // The constant of a static expression, without copying it; nullptr when
    // the expression is not static.
    const TqxVariant* StaticValue(TqxSqlContext* Context) {
        return HasStaticValue(Context) ? &ConstantValue.Get() : nullptr;
    }
    // The value of a lone factor that holds it (TqxSqlFac::HeldValue: a
    // placeholder without a sign), without copying it; nullptr otherwise,
    // and GetValue makes the value.
    const TqxVariant* HeldValue(TqxSqlContext* Context);
    bool IsFunction(TqxSqlContext* Context, TqxSqlFac*& aFuncFac);
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& aName);
    bool IsUpperExpr(TqxSqlSimpleExpression*& Argument);
    bool AlterTableRef(std::u16string_view aNewTableName, std::u16string_view aNewColumnName);
    bool Simplify();
    void Unbind();

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    bool TypeKnown = false;
    TqxFieldType FType = qxtBoolean;
    TqxSqlStaticValue ConstantValue;
    // Where the expression starts in the SQL text.
    const TTokenRecord* FLocation = nullptr;
    TqxSqlPtrList<TqxSqlTerm*> TermList;
    // The two join columns of a merged NATURAL or USING column (the join
    // node's; not owned).
    TqxSqlFieldProxy* LeftFullSlaveField = nullptr;
    TqxSqlFieldProxy* RightFullSlaveField = nullptr;

private:
    void InferType(TqxSqlContext* Context);
    TqxSqlTerm* SingleTerm() const { return TermList.size() == 1 ? TermList[0] : nullptr; }
    TqxSqlFac* SingleFactor() const;
    void FreeTerms();
};

class TqxSqlSimpleExpressionList : public TqxSqlNodeList {
    QX_CLASS(TqxSqlSimpleExpressionList, TqxSqlNodeList)
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    const TqxClass* ItemClass() const override { return &TqxSqlSimpleExpression::StaticClass(); }

    TqxSqlSimpleExpression* GetExpr(int32_t Index) const {
        return static_cast<TqxSqlSimpleExpression*>(GetItem(Index));
    }
    // Static when every item is; the check runs once.
    void CheckIfStatic(TqxSqlContext* Context);
    bool HasStaticValue(TqxSqlContext* Context);
    // Every item static or a single parameter.
    bool HasJustStaticsAndParms(TqxSqlContext* Context);
    // Whether an item's value equals aValue; NULL items are skipped; with
    // aTrim the item's text is trimmed of blanks and control characters.
    bool ContainsValue(TqxSqlContext* Context, const TqxVariant& aValue, bool aTrim);
    bool IsDeterministic(TqxSqlContext* Context);
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    void Unbind();
    bool Simplify();
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool AllColumnRefencesQualified(std::u16string_view AliasName,
                                    std::vector<std::u16string>* QualRefList);
    // A new list of this class under AParent, assigned.
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;

    bool FCheckedIfStatic = false;
    bool FHasStaticValue = false;
};

// The bytes of aLeft followed by those of aRight: a byte array gives its
// bytes, any other value its text in the default code page.
TqxVariant qxSqlConcatBytes(const TqxVariant& aLeft, const TqxVariant& aRight);
// The text without leading and trailing characters at or below the blank.
std::u16string qxSqlTrimBlanksAndControls(const std::u16string& aText);
// aExpression (made under aKeeper, or taken over) kept by aKeeper and put
// into aField.
void qxSqlKeepExpression(TqxSqlNode* aKeeper, TqxSqlSimpleExpression*& aField,
                         TqxSqlSimpleExpression* aExpression);
// A clone under aParent; nullptr for nullptr.
TqxSqlSimpleExpression* qxSqlCloneExpression(const TqxSqlSimpleExpression* aExpression,
                                             TqxSqlNode* aParent);
// The text upper-cased for the descriptor's locale (the system default,
// LCID 0x800, without one).
std::u16string qxSqlLocaleUpperCase(std::u16string_view aText,
                                    const TqxLocaleDescriptor* aLocaleDesc);

// Factors: the operands of a term.
//
// A factor is one value with an optional unary minus and the operator
// written before it. Each kind wraps the node that produces the value and
// answers the expression questions for it:
//   TqxSqlFacColumn  a field reference: column, local variable, call
//   TqxSqlFacLit     a literal; static unless it is an interval
//   TqxSqlFacParm    a "?" placeholder: the positional parameter FParmIndex
// (the parenthesised condition, syntax function, aggregate and sub-query
// factors come with their nodes).
//
// Stream body of the kinds with a wrapped node: FMulOp:Int, FUnaryMinus:
// Bool, then the wrapped node. Parameter factors cannot be streamed.
//
// A BLOB parameter whose value is a byte array may carry a typed value in an
// envelope of the component streaming format:
//   0      6 (short string tag)
//   1      the string's length L (at least 5)
//   2..    the string, starting "qxenv"
//   next   the field type as a tagged integer: 2 and one signed byte, 3 and
//          two bytes, or 4 and four bytes, little-endian
//   then   for qxtShortString only: the byte count n as a tagged integer,
//          then n bytes of 8-bit text
// Every tag and length is checked against the bytes that remain: a damaged
// envelope raises EReadError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"

class TqxSqlCondExp;
class TqxSqlFieldRef;
class TqxSqlLiteral;

class TqxSqlFac : public TqxSqlExprNode {
    QX_CLASS(TqxSqlFac, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;

    // ---- Virtual operations, after the expression node's ------------------

    // Only literal factors hold intervals: the others fail an assertion.
    virtual TqxDateTime AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget);
    // Sets FType and TypeKnown.
    virtual void DetermineType(TqxSqlContext* Context) = 0;
    // Frees the wrapped node and forgets it.
    virtual void ClearChild() = 0;
    virtual bool IsColumnRefExpr() { return false; }
    virtual void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
        (void)Context;
        (void)ExpectedType;
    }
    virtual bool Simplify() { return false; }
    virtual TqxDateTime SubtractIntervalFrom(TqxSqlContext* Context, TqxDateTime aTarget);
    virtual bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                              std::vector<std::u16string>* QualRefList) = 0;
    virtual bool AlterTableRef(std::u16string_view aNewTableName,
                               std::u16string_view aNewColumnName) {
        (void)aNewTableName;
        (void)aNewColumnName;
        return false;
    }
    virtual bool ContainsOuterReference(TqxSqlContext* Context) {
        (void)Context;
        return false;
    }
    virtual bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
        (void)Context;
        (void)Table;
        return false;
    }
    virtual const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) = 0;
    virtual std::u16string GetTitle(bool Qualified) = 0;
    virtual TqxVariant GetValue(TqxSqlContext* Context) = 0;
    virtual bool HasFieldRef() { return false; }
    virtual bool IsColumn(std::u16string& aTablename, std::u16string& aColumnName) {
        (void)aTablename;
        (void)aColumnName;
        return false;
    }
    virtual bool IsColumn(std::u16string& aDatabasename, std::u16string& aTablename,
                          std::u16string& aColumnName) {
        (void)aDatabasename;
        (void)aTablename;
        (void)aColumnName;
        return false;
    }
    virtual bool IsCorrelatedSubquery(TqxSqlContext* Context) = 0;
    virtual bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) = 0;
    virtual bool IsField(TqxSqlContext* Context, TqxSqlFieldProxy*& FieldReferenced) {
        (void)Context;
        (void)FieldReferenced;
        return false;
    }
    virtual bool IsFunction(TqxSqlContext* Context, TqxSqlFac*& aFuncFac) {
        (void)Context;
        aFuncFac = nullptr;
        return false;
    }
    virtual bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                             TqxSqlFieldProxy*& FieldReferenced, bool& SameCase,
                             bool UpperLowerAccepted, bool RaiseExceptions) {
        (void)Context, (void)Table, (void)FieldReferenced, (void)SameCase;
        (void)UpperLowerAccepted, (void)RaiseExceptions;
        return false;
    }
    virtual bool IsIndependent() { return false; }
    virtual bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) {
        (void)Context;
        (void)LocalNameStr;
        return false;
    }
    virtual bool IsLiteral() { return false; }
    // Evaluates and tests for NULL.
    virtual bool IsNull(TqxSqlContext* Context) { return GetValue(Context).IsNull(); }
    virtual bool IsNullLiteral() { return false; }
    virtual bool IsUpperExpr(TqxSqlSimpleExpression*& Argument) {
        (void)Argument;
        return false;
    }
    virtual bool RefersTo(std::u16string_view aTableName) = 0;
    virtual bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) = 0;
    virtual bool RefersToContextVars(TqxSqlContext* Context) = 0;
    virtual void Unbind() { TypeKnown = false; }
    // The factor that this one holds in parentheses and that may replace it
    // (UnwrapFactor of the term); nullptr here.
    virtual TqxSqlFac* UnwrappableFactor() { return nullptr; }
    // Whether the factor is a "?" placeholder.
    virtual bool IsParameter() const { return false; }
    // The value GetValue would answer, as the statement holds it, where the
    // factor hands over a held value unchanged (a placeholder without a
    // sign); else nullptr, and GetValue makes the value.
    virtual const TqxVariant* HeldValue(TqxSqlContext*) { return nullptr; }

    // ---- Node operations ----------------------------------------------------

    // FType, after DetermineType when not known.
    TqxFieldType GetType(TqxSqlContext* Context) override;
    // " - " when negated, else empty; the kinds put their text after it.
    std::u16string ToString() const override;
    // Not static.
    void CheckIfStatic(TqxSqlContext* Context) override;

    TqxSqlStaticValue ConstantValue;
    TqxSqlMulOp FMulOp = moMul;
    bool FUnaryMinus = false;
    bool TypeKnown = false;
    TqxFieldType FType = qxtBoolean;
    const TTokenRecord* FMulOpTok = nullptr;

protected:
    // The rules shared by the kinds that wrap a node.
    TqxVariant Negated(TqxVariant aValue) const;
    void DetermineTypeOf(TqxFieldType aWrappedType);
};

// The base of the kinds that wrap one node.
class TqxSqlWrappingFac : public TqxSqlFac {
    QX_CLASS(TqxSqlWrappingFac, TqxSqlFac)
public:
    using TqxSqlFac::TqxSqlFac;

    virtual TqxSqlNode* Wrapped() const = 0;
    virtual void SetWrapped(TqxSqlNode* aNode) = 0;

    void ClearChild() override;
    // Same class; FMulOp, FUnaryMinus and a clone of the wrapped node.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
};

class TqxSqlFacColumn : public TqxSqlWrappingFac {
    QX_CLASS(TqxSqlFacColumn, TqxSqlWrappingFac)
public:
    using TqxSqlWrappingFac::TqxSqlWrappingFac;
    ~TqxSqlFacColumn() override;

    void SetFieldRef(TqxSqlFieldRef* aFieldRef);
    TqxSqlFieldRef* GetFieldRef() const { return FFieldRef; }
    // A field reference that is not a function call.
    bool IsPlainColumn() const;

    TqxSqlNode* Wrapped() const override;
    void SetWrapped(TqxSqlNode* aNode) override;
    void DetermineType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsAggregate(bool Strict) override;
    bool IsColumnRefExpr() override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    bool AlterTableRef(std::u16string_view aNewTableName,
                       std::u16string_view aNewColumnName) override;
    bool ContainsOuterReference(TqxSqlContext* Context) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string GetTitle(bool Qualified) override;
    bool HasFieldRef() override { return FFieldRef != nullptr; }
    bool IsColumn(std::u16string& aTablename, std::u16string& aColumnName) override;
    bool IsColumn(std::u16string& aDatabasename, std::u16string& aTablename,
                  std::u16string& aColumnName) override;
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool IsField(TqxSqlContext* Context, TqxSqlFieldProxy*& FieldReferenced) override;
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase, bool UpperLowerAccepted,
                     bool RaiseExceptions) override;
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) override;
    bool IsNull(TqxSqlContext* Context) override;
    bool IsUpperExpr(TqxSqlSimpleExpression*& Argument) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    void Unbind() override;

    TqxSqlFieldRef* FFieldRef = nullptr;
};

class TqxSqlFacLit : public TqxSqlWrappingFac {
    QX_CLASS(TqxSqlFacLit, TqxSqlWrappingFac)
public:
    using TqxSqlWrappingFac::TqxSqlWrappingFac;
    ~TqxSqlFacLit() override;

    TqxSqlNode* Wrapped() const override;
    void SetWrapped(TqxSqlNode* aNode) override;
    // Static unless the literal is an interval literal.
    void CheckIfStatic(TqxSqlContext* Context) override;
    void DetermineType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // Not Strict.
    bool IsAggregate(bool Strict) override { return !Strict; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool AllColumnReferencesQualified(std::u16string_view, std::vector<std::u16string>*) override {
        return true;
    }
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string GetTitle(bool) override { return u"LIT"; }
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext*, bool) override { return true; }
    bool IsIndependent() override { return true; }
    bool IsLiteral() override { return true; }
    // The NULL literal, without evaluating.
    bool IsNull(TqxSqlContext* Context) override;
    bool IsNullLiteral() override;
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool RefersToContextVars(TqxSqlContext*) override { return false; }
    TqxDateTime AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget) override;
    TqxDateTime SubtractIntervalFrom(TqxSqlContext* Context, TqxDateTime aTarget) override;
    void Unbind() override;

    TqxSqlLiteral* FLiteral = nullptr;
};

// A condition or value in parentheses.
class TqxSqlFacCond : public TqxSqlWrappingFac {
    QX_CLASS(TqxSqlFacCond, TqxSqlWrappingFac)
public:
    using TqxSqlWrappingFac::TqxSqlWrappingFac;
    ~TqxSqlFacCond() override;

    TqxSqlNode* Wrapped() const override;
    void SetWrapped(TqxSqlNode* aNode) override;
    // Static when the condition is; the value is then kept.
    void CheckIfStatic(TqxSqlContext* Context) override;
    void DetermineType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsAggregate(bool Strict) override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string GetTitle(bool Qualified) override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    // " (", the condition, ")".
    std::u16string ToString() const override;
    void Unbind() override;
    // The condition's.
    bool Simplify() override;

    TqxSqlCondExp* FCondExp = nullptr;
};

class TqxSqlFacParm : public TqxSqlFac {
    QX_CLASS(TqxSqlFacParm, TqxSqlFac)
public:
    // Takes the next number of the enclosing block and counts one more
    // marker there.
    explicit TqxSqlFacParm(TqxSqlNode* AParent);

    // The parameter's own type: the declared one, or the envelope's;
    // qxtInterval while no values were set (nothing remembered).
    TqxFieldType GetType(TqxSqlContext* Context) override;
    void DetermineType(TqxSqlContext* Context) override;
    // The value (negated when asked); the empty value while none is set.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext*) override { return 0; }
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string GetTitle(bool) override { return u"PARAM"; }
    // " ? /* n */" before values exist; else the value as SQL text.
    std::u16string ToString() const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    void Assign(const TqxSqlNode& Source) override;
    // A copy with the same number: the copy is no new marker, so the block
    // counts no more parameters.
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // ":-style parameter references cannot be streamed".
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    void ClearChild() override {}
    bool AllColumnReferencesQualified(std::u16string_view, std::vector<std::u16string>*) override {
        return true;
    }
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext*, bool) override { return true; }
    bool IsIndependent() override { return true; }
    bool IsParameter() const override { return true; }
    const TqxVariant* HeldValue(TqxSqlContext* Context) override;
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool RefersToContextVars(TqxSqlContext*) override { return false; }

    int32_t FParmIndex = 0;
    TqxVariant* FValuePtr = nullptr;
    TqxFieldType FParmType = qxtBoolean;
    bool FTypeKnown = false;

private:
    struct TCopy {};
    // A factor made as a copy: no new marker.
    TqxSqlFacParm(TqxSqlNode* AParent, TCopy);
    friend class TqxSqlFac;
};

// Whether the bytes are a typed-value envelope ("qxenv" at bytes 2 to 6).
bool qxSqlIsParmEnvelope(const TqxVariant::TBytes& aBytes);
// Reads an envelope: the field type, and for qxtShortString the text
// (aHasText true when n > 0). EReadError when a tag or length is damaged.
TqxFieldType qxSqlReadParmEnvelope(const TqxVariant::TBytes& aBytes, std::string& aText,
                                   bool& aHasText);

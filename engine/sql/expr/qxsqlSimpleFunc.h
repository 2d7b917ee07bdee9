// Syntax functions: the functions the grammar knows by their keywords, held
// by a function factor (TqxSqlFacFunc) inside a value expression. This unit
// has their base and the conditional ones: CASE (searched and simple) with
// its WHEN clauses, COALESCE and NULLIF; and the two type-combination tables
// by which CASE finds its result type (the set operators and the
// foreign-key type check use the same tables).
//
// Stream bodies (an optional node is a Boolean, then the node when true):
//   CASE              operand?, searched list?, simple list?, ELSE?
//   WHEN clauses      WHEN node, THEN?
//   clause lists      the node-list body
//   COALESCE          Int argument count, each argument
//   NULLIF            first, second
// Every class writes the stream version of the node base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlPSMStream.h"

class TqxSqlCondExp;

// ---- Type-combination tables ------------------------------------------------------------------

// Whether a current type and the next one combine (not symmetric).
bool qxSqlTypesCompatible(TqxFieldType aCurrent, TqxFieldType aNext);
// The combined type of two compatible types.
TqxFieldType qxSqlCombinedType(TqxFieldType aCurrent, TqxFieldType aNext);

// ---- The base ---------------------------------------------------------------------------------

class TqxSqlSimpleFunc : public TqxSqlExprNode {
    QX_CLASS(TqxSqlSimpleFunc, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;

    virtual std::u16string GetTitle(bool Qualified) {
        (void)Qualified;
        return std::u16string();
    }
    virtual bool RefersTo(std::u16string_view aTableName) {
        (void)aTableName;
        return false;
    }
    virtual bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
        (void)aTableName;
        (void)aColumnName;
        return false;
    }
    virtual bool RefersToContextVars(TqxSqlContext* Context) {
        (void)Context;
        return false;
    }
    virtual bool Simplify() { return false; }
    virtual void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
        (void)Context;
        (void)ExpectedType;
    }
    virtual bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
        (void)Context;
        (void)Table;
        return false;
    }
    virtual const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) {
        (void)Context;
        return nullptr;
    }
    virtual TqxVariant GetValue(TqxSqlContext* Context) = 0;
    virtual bool IsIndependent() { return true; }
    virtual bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) = 0;
    virtual void Unbind() {}

    // Not static unless the class says so.
    void CheckIfStatic(TqxSqlContext*) override { FCheckedIfStatic = true; }
    int32_t GetDecimals(TqxSqlContext*) override { return 0; }
    int32_t GetSize(TqxSqlContext*) override { return 0; }
    // The node alone.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;

    // An optional node of a stream body: a Boolean, then the node when
    // present.
    static void WriteOptional(TqxSqlPSMWriter& aStream, const TqxSqlNode* aNode);
    template <class T>
    static T* ReadOptional(TqxSqlPSMReader& aStream, TqxSqlNode* aOwner);

    TqxFieldType FType = qxtBoolean;
    bool TypeKnown = false;
    TqxSqlStaticValue ConstantValue;

protected:
    // Takes aNode into aField (kept by this node).
    template <class T>
    void Own(T*& aField, T* aNode) {
        if (aNode && aNode->Keeper() != this)
            Keep(aNode);
        aField = aNode;
    }
    // The node's text form in "Incompatible locales in expression:%s".
    const TqxLocaleDescriptor* MergeLocales(std::vector<const TqxLocaleDescriptor*> aLocales);
};

// The text and BLOB types: the family a text argument must belong to.
inline bool qxSqlIsTextOrBlobType(TqxFieldType aType) {
    return qxSqlIsConcatType(aType);
}

template <class T>
T* TqxSqlSimpleFunc::ReadOptional(TqxSqlPSMReader& aStream, TqxSqlNode* aOwner) {
    return aStream.ReadBool() ? aStream.ReadNodeOf<T>(aOwner) : nullptr;
}

// ---- WHEN clauses -----------------------------------------------------------------------------

// WHEN condition THEN result (searched CASE).
class TqxSqlWhenClause : public TqxSqlExprNode {
    QX_CLASS(TqxSqlWhenClause, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;
    ~TqxSqlWhenClause() override;

    void SetWhenExp(TqxSqlCondExp* aNode);
    void SetThenExp(TqxSqlSimpleExpression* aNode);
    // Static when the WHEN part is and the THEN part is absent or static.
    void CheckIfStatic(TqxSqlContext* Context) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlCondExp* FWhenExp = nullptr;
    TqxSqlSimpleExpression* FThenExp = nullptr;
};

// WHEN value THEN result (simple CASE).
class TqxSqlSimpleWhenClause : public TqxSqlExprNode {
    QX_CLASS(TqxSqlSimpleWhenClause, TqxSqlExprNode)
public:
    using TqxSqlExprNode::TqxSqlExprNode;
    ~TqxSqlSimpleWhenClause() override;

    void SetWhenExp(TqxSqlSimpleExpression* aNode);
    void SetThenExp(TqxSqlSimpleExpression* aNode);
    void CheckIfStatic(TqxSqlContext* Context) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlSimpleExpression* FWhenExp = nullptr;
    TqxSqlSimpleExpression* FThenExp = nullptr;
};

// The clause lists keep their own static check.
template <class Clause>
class TqxSqlClauseList : public TqxSqlNodeList {
public:
    using TqxSqlNodeList::TqxSqlNodeList;
    Clause* GetClause(int32_t aIndex) const { return static_cast<Clause*>(GetItem(aIndex)); }
    const TqxClass* ItemClass() const override { return &Clause::StaticClass(); }
    // A copy of the list's own class (a plain node list's copy is a plain
    // list, which the CASE node could not hold).
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override {
        return CloneAs(ClassType(), AParent);
    }
    // Every clause static; decided once.
    bool HasStaticValue(TqxSqlContext* Context) {
        if (!FCheckedIfStatic) {
            FHasStaticValue = true;
            for (int32_t i = 0; i < GetCount(); ++i)
                if (!GetClause(i)->HasStaticValue(Context))
                    FHasStaticValue = false;
            FCheckedIfStatic = true;
        }
        return FHasStaticValue;
    }
    // A blank and each clause's text.
    std::u16string ToString() const override {
        std::u16string text;
        for (int32_t i = 0; i < GetCount(); ++i)
            text = u" " + text + GetClause(i)->ToString();
        return text;
    }
    bool FHasStaticValue = false;
    bool FCheckedIfStatic = false;
};

class TqxSqlWhenClauseList : public TqxSqlClauseList<TqxSqlWhenClause> {
    QX_CLASS(TqxSqlWhenClauseList, TqxSqlNodeList)
public:
    using TqxSqlClauseList::TqxSqlClauseList;
};

class TqxSqlSimpleWhenClauseList : public TqxSqlClauseList<TqxSqlSimpleWhenClause> {
    QX_CLASS(TqxSqlSimpleWhenClauseList, TqxSqlNodeList)
public:
    using TqxSqlClauseList::TqxSqlClauseList;
};

// ---- CASE -------------------------------------------------------------------------------------

class TqxSqlsfCase : public TqxSqlSimpleFunc {
    QX_CLASS(TqxSqlsfCase, TqxSqlSimpleFunc)
public:
    using TqxSqlSimpleFunc::TqxSqlSimpleFunc;
    ~TqxSqlsfCase() override;

    void SetCaseOperand(TqxSqlSimpleExpression* aNode) { Own(FCaseOperand, aNode); }
    void SetSimpleWhenClauseList(TqxSqlSimpleWhenClauseList* aNode) {
        Own(FSimpleWhenClauseList, aNode);
    }
    void SetWhenClauseList(TqxSqlWhenClauseList* aNode) { Own(FWhenClauseList, aNode); }
    void SetElseExp(TqxSqlSimpleExpression* aNode) { Own(FElseExp, aNode); }

    std::u16string GetTitle(bool) override { return u"CASE"; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool Simplify() override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // Every part counts: the operand, the WHEN parts, the results.
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    void Unbind() override;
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

    TqxSqlSimpleExpression* FCaseOperand = nullptr;
    TqxSqlSimpleWhenClauseList* FSimpleWhenClauseList = nullptr;
    TqxSqlWhenClauseList* FWhenClauseList = nullptr;
    TqxSqlSimpleExpression* FElseExp = nullptr;

private:
    // Every THEN expression present, searched clauses first, then the ELSE.
    std::vector<TqxSqlSimpleExpression*> Results() const;
    void FreeChildren();
};

// ---- COALESCE and NULLIF ----------------------------------------------------------------------

class TqxSqlsfCoalesce : public TqxSqlSimpleFunc {
    QX_CLASS(TqxSqlsfCoalesce, TqxSqlSimpleFunc)
public:
    using TqxSqlSimpleFunc::TqxSqlSimpleFunc;
    ~TqxSqlsfCoalesce() override;

    // Appends an argument (taken over) and answers it.
    TqxSqlSimpleExpression* AddArg(TqxSqlSimpleExpression* aArg);
    TqxSqlSimpleExpression* GetArg(int32_t aIndex) const { return ArgList.at(size_t(aIndex)); }
    int32_t GetArgCount() const { return int32_t(ArgList.size()); }

    std::u16string GetTitle(bool) override { return u"COALESCE"; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool Simplify() override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    // The first argument that is not NULL; later ones are not evaluated.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    void Unbind() override;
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

    std::vector<TqxSqlSimpleExpression*> ArgList;
    int32_t FDecimals = 0;
    int32_t FSize = 0;
    // Strict for the columns of a join with USING, not for FULL OUTER.
    bool fStrictTypes = false;

private:
    void InferType(TqxSqlContext* Context);
    void FreeArgs();
};

class TqxSqlsfNullIf : public TqxSqlSimpleFunc {
    QX_CLASS(TqxSqlsfNullIf, TqxSqlSimpleFunc)
public:
    using TqxSqlSimpleFunc::TqxSqlSimpleFunc;
    ~TqxSqlsfNullIf() override;

    void SetArg1(TqxSqlSimpleExpression* aNode) { Own(FArg1, aNode); }
    void SetArg2(TqxSqlSimpleExpression* aNode) { Own(FArg2, aNode); }

    std::u16string GetTitle(bool) override { return u"NULLIF"; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool Simplify() override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    void Unbind() override;
    void CheckIfStatic(TqxSqlContext* Context) override;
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

    TqxSqlSimpleExpression* FArg1 = nullptr;
    TqxSqlSimpleExpression* FArg2 = nullptr;
};

// ---- The function factor ----------------------------------------------------------------------

class TqxSqlFacFunc : public TqxSqlWrappingFac {
    QX_CLASS(TqxSqlFacFunc, TqxSqlWrappingFac)
public:
    using TqxSqlWrappingFac::TqxSqlWrappingFac;
    ~TqxSqlFacFunc() override;

    TqxSqlNode* Wrapped() const override;
    void SetWrapped(TqxSqlNode* aNode) override;
    // Static when the function is; the value is then kept.
    void CheckIfStatic(TqxSqlContext* Context) override;
    void DetermineType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsAggregate(bool Strict) override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool Simplify() override;
    bool AllColumnReferencesQualified(std::u16string_view, std::vector<std::u16string>*) override {
        return false;
    }
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string GetTitle(bool Qualified) override;
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool IsFunction(TqxSqlContext*, TqxSqlFac*& aFuncFac) override {
        aFuncFac = this;
        return true;
    }
    // No syntax function has a field test.
    bool IsFieldFrom(TqxSqlContext*, TqxSqlTableProxy*, TqxSqlFieldProxy*&, bool& SameCase, bool,
                     bool) override {
        SameCase = false;
        return false;
    }
    bool IsIndependent() override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    void Unbind() override;

    TqxSqlSimpleFunc* FScalarFunc = nullptr;
};

// The base of every SQL node that yields a value or a truth value.
//
// TqxSqlExprNode adds to the node base a static check that runs once: it
// tells whether the node's value is a constant, and a static node keeps that
// constant, so constant sub-expressions are evaluated once per statement.
// Nothing clears the check but ResetStaticCheck (Unbind does not).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/front/qxsqlBase.h"

// The constant a static node keeps. Few nodes of a tree are ever found
// static, so the value lies outside the node, made when first set: a node
// pays a pointer for it instead of a whole variant. Unset it reads as an
// empty variant.
class TqxSqlStaticValue {
public:
    TqxSqlStaticValue() = default;
    TqxSqlStaticValue(const TqxSqlStaticValue&) = delete;
    TqxSqlStaticValue& operator=(const TqxSqlStaticValue&) = delete;
    ~TqxSqlStaticValue() { delete value_; }

    TqxSqlStaticValue& operator=(TqxVariant aValue) {
        if (value_)
            *value_ = std::move(aValue);
        else
            value_ = new TqxVariant(std::move(aValue));
        return *this;
    }
    const TqxVariant& Get() const { return value_ ? *value_ : Empty(); }
    operator const TqxVariant&() const { return Get(); }
    bool IsNull() const { return Get().IsNull(); }

private:
    static const TqxVariant& Empty() {
        static const TqxVariant empty;
        return empty;
    }
    TqxVariant* value_ = nullptr;
};

class TqxSqlExprNode : public TqxSqlNode {
    QX_CLASS(TqxSqlExprNode, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;

    // Decides FHasStaticValue and sets FCheckedIfStatic; a static node keeps
    // its constant.
    virtual void CheckIfStatic(TqxSqlContext* Context) = 0;
    // False here.
    virtual bool IsAggregate(bool Strict) {
        (void)Strict;
        return false;
    }

    // Whether the node is an aggregate (COUNT, SUM ...) itself, which the
    // field references below it ask; false here.
    virtual bool IsAggregateNode() const { return false; }

    // Runs CheckIfStatic once, then answers FHasStaticValue.
    bool HasStaticValue(TqxSqlContext* Context) {
        if (!FCheckedIfStatic)
            CheckIfStatic(Context);
        return FHasStaticValue;
    }
    // The check runs again on the next question (the constant is kept).
    void ResetStaticCheck() {
        FCheckedIfStatic = false;
        FHasStaticValue = false;
    }
    // "Error in statement: Operator/operand mismatch " + the operator
    // token's location (nothing without a token) + " [" + aText + "]".
    [[noreturn]] static void RaiseOperatorMismatch(const TTokenRecord* aOperator,
                                                   std::u16string_view aText);

    bool FHasStaticValue = false;
    bool FCheckedIfStatic = false;
};

// Whether the session of the database that aNode's statement works on lets
// a Boolean stand where a number is expected: its effective option
// "NONSTRICTASSIGNMENT" is "1". False without a statement, database proxy,
// database or session.
bool qxSqlNonStrictAssignment(const TqxSqlNode* aNode);

// The base of every SQL node that yields a value or a truth value.
//
// TqxSqlExprNode adds to the node base a static check that runs once: it
// tells whether the node's value is a constant, and a static node keeps that
// constant, so constant sub-expressions are evaluated once per statement.
// Nothing clears the check but ResetStaticCheck (Unbind does not).
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/front/qxsqlBase.h"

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

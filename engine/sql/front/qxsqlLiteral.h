// The base of literal nodes: a constant written in SQL text, turned into a
// value on demand. The literal classes themselves come with the SQL
// expressions; the statement context evaluates the literal defaults of
// procedural locals through this base.
#pragma once

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/front/qxsqlBase.h"

class TqxSqlLiteral : public TqxSqlNode {
    QX_CLASS(TqxSqlLiteral, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;

    // Nothing: every literal keeps it empty.
    virtual void Clear() {}
    // aTarget plus the interval; only interval literals have one, the others
    // raise "Error in statement: Type mismatch".
    virtual TqxDateTime AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget) {
        (void)Context;
        (void)aTarget;
        RaiseStatementError(u"Type mismatch");
    }
    // The literal's value.
    virtual TqxVariant GetValue(TqxSqlContext* Context) = 0;
    // The locale of a text literal; nullptr here.
    virtual const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) {
        (void)Context;
        return nullptr;
    }
    // Checks that the literal can stand where a value of ExpectedType is
    // expected; a refusal raises RaiseTypeMismatch.
    virtual void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) = 0;
    // As AddIntervalTo.
    virtual TqxDateTime SubtractIntervalFrom(TqxSqlContext* Context, TqxDateTime aTarget) {
        (void)Context;
        (void)aTarget;
        RaiseStatementError(u"Type mismatch");
    }
};

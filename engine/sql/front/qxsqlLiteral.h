// The base of literal nodes: a constant written in SQL text, turned into a
// value on demand. The literal classes themselves come with the SQL
// expressions; the statement context evaluates the literal defaults of
// procedural locals through this base.
#pragma once

#include "engine/ll/qxllVariant.h"
#include "engine/sql/front/qxsqlBase.h"

class TqxSqlLiteral : public TqxSqlNode {
    QX_CLASS(TqxSqlLiteral, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;

    // The literal's value.
    virtual TqxVariant GetValue(TqxSqlContext* Context) = 0;
};

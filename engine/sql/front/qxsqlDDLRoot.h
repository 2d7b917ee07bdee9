// The bases of the statements that change a database's structure.
//
// TqxSqlDDLRootNode adds the DDL guard CheckNotAtomic: a data-definition
// statement refuses to run inside a BEGIN ATOMIC block, whose rollback
// could not take a changed dictionary back. The statements that apply it
// say so; CREATE FUNCTION, PROCEDURE and TRIGGER, DROP ROUTINE and DROP
// TRIGGER do not. TqxSqlCREATE is the base of every CREATE statement
// (tables, indices, routines, triggers, views, assemblies) and of the
// function nodes of the resolvers; TqxSqlDROP of the DROP statements but
// DROP ALIAS, TqxSqlALTER of ALTER TABLE.
#pragma once

#include "engine/sql/front/qxsqlBase.h"

class TqxSqlDDLRootNode : public TqxSqlRootNode {
    QX_CLASS(TqxSqlDDLRootNode, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;

    // Nothing unless IsDDLStatement; otherwise, when any statement block
    // among the node's parents is ATOMIC, EqxInternalSQLException "DDL
    // statements not allowed in ATOMIC blocks".
    virtual void CheckNotAtomic();
};

class TqxSqlCREATE : public TqxSqlDDLRootNode {
    QX_CLASS(TqxSqlCREATE, TqxSqlDDLRootNode)
public:
    using TqxSqlDDLRootNode::TqxSqlDDLRootNode;
};

class TqxSqlDROP : public TqxSqlDDLRootNode {
    QX_CLASS(TqxSqlDROP, TqxSqlDDLRootNode)
public:
    using TqxSqlDDLRootNode::TqxSqlDDLRootNode;
};

class TqxSqlALTER : public TqxSqlDDLRootNode {
    QX_CLASS(TqxSqlALTER, TqxSqlDDLRootNode)
public:
    using TqxSqlDDLRootNode::TqxSqlDDLRootNode;
};

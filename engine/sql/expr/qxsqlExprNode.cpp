/*
 * Builds the operator mismatch error and answers whether the session behind a node allows
 * non-strict assignment. The option lookup walks from the node to its statement, database proxy,
 * database and session, and a missing link gives false.
 */
#include "engine/sql/expr/qxsqlExprNode.h"

#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"

void TqxSqlExprNode::RaiseOperatorMismatch(const TTokenRecord* aOperator,
                                           std::u16string_view aText) {
    RaiseStatementError(u"Operator/operand mismatch " + TokenLocationText(aOperator) + u" [" +
                        std::u16string(aText) + u"]");
}

bool qxSqlNonStrictAssignment(const TqxSqlNode* aNode) {
    TqxSqlRootNode* owner = aNode ? aNode->GetOwner() : nullptr;
    // A node without an owner may be the statement itself; the const_cast only fits the pointer
    // type, as owner is just read.
    if (owner == nullptr && aNode)
        owner = dynamic_cast<TqxSqlRootNode*>(const_cast<TqxSqlNode*>(aNode));
    if (owner == nullptr || owner->FDatabase == nullptr || owner->FDatabase->sdpDatabase == nullptr)
        return false;
    TqxAbstractSession* session = owner->FDatabase->sdpDatabase->Session();
    if (session == nullptr)
        return false;
    std::u16string value;
    // Both parts must hold: a failed read (non-zero result) or a value other than exactly "1"
    // keeps assignment strict.
    return session->OptionGetEffective(u"NONSTRICTASSIGNMENT", value) == 0 && value == u"1";
}

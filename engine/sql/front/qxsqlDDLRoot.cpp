/*
 * Refuses a data-definition statement that sits at any depth inside an atomic block.
 */
#include "engine/sql/front/qxsqlDDLRoot.h"

#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"

void TqxSqlDDLRootNode::CheckNotAtomic() {
    if (!IsDDLStatement())
        return;
    // A block that is not atomic does not end the search, as an outer one may be.
    for (TqxSqlNode* parent = GetParent(); parent; parent = parent->GetParent()) {
        auto* block = dynamic_cast<TqxSqlStatementBlock*>(parent);
        if (block && block->FAtomic)
            throw EqxInternalSQLException(u"DDL statements not allowed in ATOMIC blocks");
    }
}

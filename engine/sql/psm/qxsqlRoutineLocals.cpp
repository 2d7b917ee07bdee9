/*
 * Walks a body's procedural statements recursively, in source order, and gathers what each DECLARE
 * defines into one flat list. A statement of a kind not tested here ends the walk on its branch.
 * The list receives bare pointers to definitions the DECLARE nodes own, so the tree must outlive
 * it.
 */
#include "engine/sql/psm/qxsqlRoutineLocals.h"

#include "engine/ll/containers/qxllStringList.h"
#include "engine/sql/psm/qxsqlProcedural.h"
#include "engine/sql/psm/qxsqlTryCatch.h"

void qxSqlPsmCollectLocals(TqxSqlNode* aTree, TStringList& aList) {
    // An absent part, such as a missing ELSE block or the block of a function whose body is an
    // expression, arrives as null and adds nothing.
    if (!aTree)
        return;
    if (auto* declare = dynamic_cast<TqxSqlDECLAREStatement*>(aTree)) {
        for (const auto& local : declare->FLocalList)
            aList.AddObject(local->FNameStr, local.get());
        return;
    }
    // A loop is a statement block whose own list stays empty.
    if (auto* loop = dynamic_cast<TqxSqlLoopParts*>(aTree)) {
        qxSqlPsmCollectLocals(loop->FBlock, aList);
        return;
    }
    if (auto* block = dynamic_cast<TqxSqlStatementBlock*>(aTree)) {
        for (TqxSqlRootNode* statement : block->FStatementList)
            qxSqlPsmCollectLocals(statement, aList);
        return;
    }
    if (auto* ifStatement = dynamic_cast<TqxSqlIfStatement*>(aTree)) {
        qxSqlPsmCollectLocals(ifStatement->FBlock1, aList);
        for (TqxSqlElseIfBlock* elseIf : ifStatement->FElseIfBlocks)
            qxSqlPsmCollectLocals(elseIf->FBlock, aList);
        qxSqlPsmCollectLocals(ifStatement->FBlock2, aList);
        return;
    }
    if (auto* tryStatement = dynamic_cast<TqxSqlTRY*>(aTree)) {
        qxSqlPsmCollectLocals(tryStatement->FProtectedBlock, aList);
        for (TqxSqlCatchBlock* phrase : tryStatement->CatchBlocks)
            qxSqlPsmCollectLocals(phrase->FHandler, aList);
    }
}

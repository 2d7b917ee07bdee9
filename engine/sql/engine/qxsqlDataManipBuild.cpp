#include "engine/sql/engine/qxsqlDataManipBuild.h"

#include <cstdint>

#include "engine/sql/engine/qxsqlDataManip.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/query/qxsqlQueryBuild.h"
#include "engine/sql/query/qxsqlTableExp.h"
#include "engine/sql/query/qxsqlValueList.h"

namespace {

// A {s a}: aItem at each item; the separators are stepped over.
template <class Item>
void readDmlList(TqxSQLParser& aParser, Item aItem) {
    int32_t state = 0;
    for (int32_t code = aParser.ReadListCode(state); code != 0;
         code = aParser.ReadListCode(state)) {
        if (code == 2)
            aParser.StepToken();
        else
            aItem();
    }
}

// Name ['.' Name]: the last name, the first in aQualifier when two.
const TTokenRecord* readDmlName(TqxSQLParser& aParser, const TTokenRecord*& aQualifier) {
    const TTokenRecord* first = TqxSqlExprBuilder::BuildName(aParser);
    aQualifier = nullptr;
    if (aParser.ReadCode() != 1)
        return first;
    aParser.StepToken();
    aQualifier = first;
    return TqxSqlExprBuilder::BuildName(aParser);
}

// TableAlias: [AS] Name.
const TTokenRecord* readDmlAlias(TqxSQLParser& aParser) {
    if (aParser.ReadCode() == 1)
        aParser.StepToken();
    return TqxSqlExprBuilder::BuildName(aParser);
}

// TableName: (Name ['.' Name] [TableAlias]) / (TABLE '(' Name ['.' Name]
// '(' [SimpleExpression {',' SimpleExpression}] ')' ')' TableAlias); the
// FROM item under aParent.
TqxSqlTableRef* buildDmlTableName(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* ref = new TqxSqlTableRef(aParent);
    if (aParser.ReadCode() == 0) {
        ref->FTablename = readDmlName(aParser, ref->FDatabaseName);
        if (aParser.ReadCode() == 1)
            ref->FAlias = readDmlAlias(aParser);
        return ref;
    }
    aParser.StepToken();
    aParser.StepToken();
    ref->FFuncName = readDmlName(aParser, ref->FDatabaseName);
    aParser.StepToken();
    readDmlList(aParser, [&] {
        ref->AddParm(TqxSqlExprBuilder::BuildSimpleExpression(aParser, ref));
    });
    aParser.StepToken();
    aParser.StepToken();
    ref->FAlias = readDmlAlias(aParser);
    return ref;
}

// ValueItem: DEFAULT / NULL / SimpleExpression.
TqxSqlValueItem* buildValueItem(TqxSQLParser& aParser, TqxSqlValueList* aRow) {
    auto* item = new TqxSqlValueItem(aRow);
    const int32_t k = aParser.ReadCode();
    if (k == 2) {
        item->SetSimplex(TqxSqlExprBuilder::BuildSimpleExpression(aParser, item));
    } else {
        aParser.StepToken();
        item->FDefault = k == 0;
    }
    return item;
}

// '(' ValueList ')', ValueList: ValueItem {',' ValueItem}.
void buildValueRow(TqxSQLParser& aParser, TqxSqlValueListList* aRows) {
    aParser.StepToken();
    auto* row = new TqxSqlValueList(aRows);
    readDmlList(aParser, [&] { row->Add(buildValueItem(aParser, row)); });
    aRows->Add(row);
    aParser.StepToken();
}

// ValuesClause: VALUES ('(' ValueList ')') {',' ('(' ValueList ')')}.
TqxSqlValueListList* buildValuesClause(TqxSQLParser& aParser, TqxSqlINSERT* aInsert) {
    aParser.StepToken();
    auto* rows = new TqxSqlValueListList(aInsert);
    aInsert->SetValueListList(rows);
    // The rows are a list a {s a} of their own.
    readDmlList(aParser, [&] { buildValueRow(aParser, rows); });
    return rows;
}

// The rows of an INSERT built straight into the block's last statement when
// the conditions of mergeTarget that do not need the new statement built
// hold: its table and column list are compared token by token, and its rows
// built under the earlier statement, without the statement, its column list
// and the move of every row node to the other owner. True when the rows
// joined it. Otherwise the parser is back where it was, the block's
// parameter count too, and nothing is left of the rows: the builder builds
// the statement whole as it always does, to the same tree and errors. A
// building error in the rows frees them and passes on, leaving the earlier
// statement with its own rows, as when the statement fails.
bool mergeRowsAhead(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* block = dynamic_cast<TqxSqlBlock*>(aParent);
    if (block == nullptr || block->GetParmCount() != 0)
        return false;
    auto* last = dynamic_cast<TqxSqlINSERT*>(block->GetLastStatement());
    if (last == nullptr || last->FDefaultValues || last->FValueListList == nullptr ||
        !last->FValueListList->IsDeterministic())
        return false;
    const TqxSQLParser::TBuildPlace start = aParser.BuildPlace();
    const auto giveUp = [&] {
        aParser.ReturnTo(start);
        return false;
    };
    aParser.StepToken();
    aParser.StepToken();
    const TTokenRecord* database = nullptr;
    const TTokenRecord* table = readDmlName(aParser, database);
    if (!TokensEqual(last->FTableName, table) || !TokensEqual(last->FDatabaseName, database))
        return giveUp();
    if (aParser.ReadCode() == 0)
        return giveUp();
    if (aParser.ReadCode() == 1) {
        if (last->FInsertColumnList == nullptr)
            return giveUp();
        // Each name against the earlier list's item at its place, as the
        // lists' Equals compares them.
        const TqxSqlPtrList<TqxSqlNode*>& columns = last->FInsertColumnList->FList;
        TqxSqlInsertItem probe(nullptr);
        size_t count = 0;
        bool same = true;
        aParser.StepToken();
        readDmlList(aParser, [&] {
            probe.FColumnName = TqxSqlExprBuilder::BuildName(aParser);
            same = same && count < columns.size() && columns[count]->Equals(&probe);
            ++count;
        });
        aParser.StepToken();
        if (!same || count != columns.size())
            return giveUp();
    } else if (last->FInsertColumnList != nullptr) {
        return giveUp();
    }
    if (aParser.ReadCode() == 1)
        return giveUp();
    aParser.StepToken();
    auto* rows = new TqxSqlValueListList(last);
    try {
        readDmlList(aParser, [&] { buildValueRow(aParser, rows); });
    } catch (...) {
        delete rows;
        throw;
    }
    if (block->GetParmCount() != 0 || !rows->IsDeterministic()) {
        delete rows;
        block->ParmCount = 0;
        return giveUp();
    }
    last->FValueListList->Merge(*rows);
    delete rows;
    return true;
}

// The earlier INSERT of the script that aInsert's rows join, or nullptr.
TqxSqlINSERT* mergeTarget(TqxSqlNode* aParent, const TqxSqlINSERT& aInsert) {
    auto* block = dynamic_cast<TqxSqlBlock*>(aParent);
    if (block == nullptr)
        return nullptr;
    auto* last = dynamic_cast<TqxSqlINSERT*>(block->GetLastStatement());
    if (last == nullptr)
        return nullptr;
    if (!TokensEqual(last->FTableName, aInsert.FTableName) ||
        !TokensEqual(last->FDatabaseName, aInsert.FDatabaseName))
        return nullptr;
    if (last->FDefaultValues || last->FValueListList == nullptr)
        return nullptr;
    if (block->GetParmCount() != 0)
        return nullptr;
    if (!last->FValueListList->IsDeterministic() || !aInsert.FValueListList->IsDeterministic())
        return nullptr;
    if (!TqxSqlNodeList::Identical(last->FInsertColumnList, aInsert.FInsertColumnList))
        return nullptr;
    return last;
}

} // namespace

TqxSqlRootNode* TqxSqlDataManipBuild::BuildInsert(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // INSERT INTO Name ['.' Name] ((DEFAULT VALUES) / (['(' ColumnNameList
    // ')'] (ValuesClause / TableExp)))
    if (aParser.FShortcuts && mergeRowsAhead(aParser, aParent))
        return nullptr;
    auto* insert = new TqxSqlINSERT(aParent);
    try {
        aParser.StepToken();
        aParser.StepToken();
        insert->FTableName = readDmlName(aParser, insert->FDatabaseName);
        if (aParser.ReadCode() == 0) {
            aParser.StepToken();
            aParser.StepToken();
            insert->FDefaultValues = true;
            return insert;
        }
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            auto* columns = new TqxSqlNodeList(insert);
            insert->SetInsertColumnList(columns);
            readDmlList(aParser, [&] {
                auto* item = new TqxSqlInsertItem(columns);
                columns->Add(item);
                item->FColumnName = TqxSqlExprBuilder::BuildName(aParser);
            });
            aParser.StepToken();
        }
        if (aParser.ReadCode() == 1) {
            insert->SetTableExp(TqxSqlQueryBuild::BuildTableExp(aParser, insert));
            return insert;
        }
        buildValuesClause(aParser, insert);
    } catch (...) {
        // Nothing of the failed statement stays, not even under its parent.
        delete insert;
        throw;
    }
    // Built whole: now its rows may join the earlier statement's.
    if (TqxSqlINSERT* target = mergeTarget(aParent, *insert)) {
        target->FValueListList->Merge(*insert->FValueListList);
        delete insert;
        return nullptr;
    }
    return insert;
}

TqxSqlRootNode* TqxSqlDataManipBuild::BuildUpdate(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // UPDATE TableName SET UpdateList [WHERE CondExp]
    auto* update = new TqxSqlUPDATE(aParent);
    try {
        aParser.StepToken();
        update->SetTableRef(buildDmlTableName(aParser, update));
        aParser.StepToken();
        auto* list = new TqxSqlUpdateList(update);
        update->SetUpdateList(list);
        // UpdateItem: Name ['.' Name] '=' (NULL / SimpleExpression / DEFAULT)
        readDmlList(aParser, [&] {
            auto* item = new TqxSqlUpdateItem(update);
            list->Add(item);
            const TTokenRecord* qualifier = nullptr;
            item->FColumnName = readDmlName(aParser, qualifier);
            aParser.StepToken();
            const int32_t k = aParser.ReadCode();
            if (k == 1) {
                item->SetSimplex(TqxSqlExprBuilder::BuildSimpleExpression(aParser, item));
            } else {
                aParser.StepToken();
                item->FDefault = k == 2;
            }
        });
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            update->SetCondExpWhere(TqxSqlExprBuilder::BuildCondExp(aParser, update));
        }
    } catch (...) {
        delete update;
        throw;
    }
    return update;
}

TqxSqlRootNode* TqxSqlDataManipBuild::BuildDelete(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // DELETE FROM TableName [WHERE CondExp]
    auto* del = new TqxSqlDELETE(aParent);
    try {
        aParser.StepToken();
        aParser.StepToken();
        del->SetTableRef(buildDmlTableName(aParser, del));
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            del->SetCondExpWhere(TqxSqlExprBuilder::BuildCondExp(aParser, del));
        }
    } catch (...) {
        delete del;
        throw;
    }
    return del;
}

TqxSqlRootNode* TqxSqlDataManipBuild::BuildStartTransaction(TqxSQLParser& aParser,
                                                            TqxSqlNode* aParent) {
    // START TRANSACTION [SERIALIZABLE / SNAPSHOT]
    aParser.StepToken();
    aParser.StepToken();
    bool snapshot = false;
    if (aParser.ReadCode() == 1) {
        snapshot = aParser.ReadCode() == 1;
        aParser.StepToken();
    }
    auto* begin = new TqxSqlBeginTransaction(aParent);
    begin->fSnapshot = snapshot;
    return begin;
}

TqxSqlRootNode* TqxSqlDataManipBuild::BuildCommit(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // COMMIT [WORK]
    aParser.StepToken();
    if (aParser.ReadCode() == 1)
        aParser.StepToken();
    return new TqxSqlCommitTransaction(aParent);
}

TqxSqlRootNode* TqxSqlDataManipBuild::BuildRollback(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // ROLLBACK [WORK]
    aParser.StepToken();
    if (aParser.ReadCode() == 1)
        aParser.StepToken();
    return new TqxSqlRollbackTransaction(aParent);
}

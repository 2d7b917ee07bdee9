// The building pass of the data-changing and transaction statements: INSERT
// (with its VALUES rows), UPDATE, DELETE, START TRANSACTION, COMMIT and
// ROLLBACK, registered for their kinds of the statement dispatch by
// qxRegisterSqlEngineClasses (qxsqlEngineRegistration.h).
//
// An INSERT ... VALUES that follows an INSERT into the same table in a
// script is merged into it: its rows are appended to the earlier
// statement's and it leaves no node (nor are its prefix switches applied).
// It is merged only when all of these hold, checked in this order:
//   1. the statement stands in the script block itself (not in BEGIN ... END);
//   2. the block's last statement so far is an INSERT;
//   3. both name the same table and the same database, as written
//      (TokensEqual: "t" and "T" differ);
//   4. the earlier one has VALUES rows (not DEFAULT VALUES, not a query);
//   5. the script holds no positional parameter so far;
//   6. both row lists are deterministic;
//   7. neither has a column list, or both have equal ones.
// The rows move only once the new statement is built whole: a building
// error in it leaves the earlier statement with exactly its own rows.
#pragma once

class TqxSQLParser;
class TqxSqlNode;
class TqxSqlRootNode;

struct TqxSqlDataManipBuild {
    static TqxSqlRootNode* BuildInsert(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlRootNode* BuildUpdate(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlRootNode* BuildDelete(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlRootNode* BuildStartTransaction(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlRootNode* BuildCommit(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlRootNode* BuildRollback(TqxSQLParser& aParser, TqxSqlNode* aParent);
};

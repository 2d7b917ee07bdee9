// Registers the SQL definitions library's node classes with the
// compiled-node stream and its statement builders with the parser (CREATE,
// DROP, ALTER, ASSERT TABLE, USE), after those of the engine library, and
// makes database proxies make their stored-code dictionaries. Safe to call
// more than once.
#pragma once

class TqxSQLParser;
class TqxSqlNode;
class TqxSqlRootNode;

void qxRegisterSqlDdlClasses();

// ASSERT TABLE Name '=' TABLE Name [IGNORE ORDER].
TqxSqlRootNode* qxSqlBuildAssertTable(TqxSQLParser& aParser, TqxSqlNode* aParent);

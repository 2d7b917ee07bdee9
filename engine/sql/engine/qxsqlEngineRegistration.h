// Registers the SQL engine library's node classes with the compiled-node
// stream and its statement builders with the parser (INSERT, UPDATE, DELETE,
// START TRANSACTION, COMMIT, ROLLBACK), after those of the query library;
// registers the SQL engine component's class and installs the statement
// classes of SQL filters and CHECK constraints where none is installed.
// Safe to call more than once.
#pragma once

void qxRegisterSqlEngineClasses();

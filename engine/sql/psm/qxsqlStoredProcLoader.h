// The loader of the stored-procedure kind of prepared statement: a
// procedure of the database's stored code, run with the client's parameter
// values (qxSqlSetStoredProcLoader of the SQL engine).
#pragma once

// Registers the loader with the SQL engine.
void qxSqlRegisterStoredProcLoader();

// The building pass of stored routines, triggers and the procedural
// statements: CREATE FUNCTION, CREATE PROCEDURE and CREATE TRIGGER (the
// definitions library's CREATE builder hands them over), and the statement
// kinds LOGMESSAGE (3), RETURN (9), DECLARE (10), SET (11), LEAVE (12),
// ITERATE (13), IF (14), WHILE (15), REPEAT (16), CALL (17), a routine
// call without CALL (18), TRY (22), SIGNAL (23), EXECUTE IMMEDIATE (27),
// OPEN (28), FETCH (29) and CLOSE (30); and the call of TABLE (call) as a
// query primary. qxRegisterSqlPsmClasses (qxsqlPsmRegistration.h)
// registers them.
//
// CREATE FUNCTION, PROCEDURE and TRIGGER keep their own source text, cut
// from the SQL text from the CREATE token: a function up to END of a block
// body, else up to the token after its body; a procedure and a trigger up
// to the token after their body. A procedure with an EXTERNAL body builds
// no statement. A parameter name that repeats in one routine raises
// EqxInternalSQLException "Duplicate name in parameter list:\"%s\" %s".
#pragma once

#include <cstdint>

class TqxSQLParser;
class TqxSqlNode;
class TqxSqlRootNode;

struct TqxSqlPsmBuild {
    // The CREATE builders, after CREATE; aCreateToken is the CREATE token.
    static TqxSqlRootNode* BuildCreateFunction(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                               int32_t aCreateToken);
    static TqxSqlRootNode* BuildCreateProcedure(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                                int32_t aCreateToken);
    static TqxSqlRootNode* BuildCreateTrigger(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                              int32_t aCreateToken);
    // ProcedureCall: the call without CALL (statement kind 18 and the query
    // primary).
    static TqxSqlRootNode* BuildProcedureCall(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // Registers the statement builders with the parser and the other
    // libraries' hooks.
    static void RegisterBuilders();
};

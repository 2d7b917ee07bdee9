// The building pass of the definition statements: CREATE (TABLE, INDEX,
// VIEW, ASSEMBLY, ALIAS), DROP (TABLE, INDEX, ROUTINE, PROCEDURE,
// FUNCTION, TRIGGER, VIEW, ASSEMBLY, ALIAS), ALTER (TABLE, ALIAS,
// SYSTEMPASSWORD) and USE, registered for their kinds of the statement
// dispatch by qxRegisterSqlDdlClasses (qxsqlDdlRegistration.h).
//
// CREATE FUNCTION, CREATE PROCEDURE and CREATE TRIGGER are built by the
// library of the procedural statements, which registers its builders with
// SetCreateBuilder; without one they raise "Method not implemented:" with
// the rule's builder name.
//
// Refusals while building are EqxInternalSQLException:
//   a GLOBAL TEMPORARY table whose name does not start with "###", a LOCAL
//   TEMPORARY one whose name does not start with "#" (qxSqlCheckGlobalTempName,
//   qxSqlCheckLocalTempName);
//   a size, count or number beyond the range of its field (block, initial
//   and grow size, CODEPAGE, LOCALE; the data type's sizes and AUTOINC
//   values likewise): "Number out of range: " with the token and its place.
#pragma once

#include <cstdint>

#include "engine/sql/front/qxSQLGrammar.h"

#include "engine/sql/front/qxsqlContext.h"

class TqxSQLParser;
class TqxSqlLiteral;
class TqxSqlNode;
class TqxSqlRootNode;

// Builds the CREATE statement of a rule the definitions library does not
// build; the parser stands after CREATE and the alternative's code, at the
// rule's first token; aCreateToken is the index of the CREATE token.
using TqxSqlCreateBuilder = TqxSqlRootNode* (*)(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                                int32_t aCreateToken);

struct TqxSqlDdlBuild {
    // Statement kind 4.
    static TqxSqlRootNode* BuildCreate(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // Statement kind 5.
    static TqxSqlRootNode* BuildDrop(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // Statement kind 6.
    static TqxSqlRootNode* BuildAlter(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // Statement kind 25.
    static TqxSqlRootNode* BuildUse(TqxSQLParser& aParser, TqxSqlNode* aParent);

    // DefaultValue: the kind of the default, and in aLiteral the literal of
    // dtLiteral, made under aOwner (nullptr for the other kinds).
    static TqxSqlDefaultType BuildDefaultValue(TqxSQLParser& aParser, TqxSqlNode* aOwner,
                                               TqxSqlLiteral*& aLiteral);

    // The builder of grCreateFunction, grCreateProcedure or grCreateTrigger;
    // nullptr removes it.
    static void SetCreateBuilder(TqxSqlRule aRule, TqxSqlCreateBuilder aBuilder);
};

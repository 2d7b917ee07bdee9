// The building pass of queries: SELECT, query expressions with their set
// operators, FROM lists and joins, GROUP BY and ORDER BY.
//
// Each builder reads the codes its rule's recogniser wrote (qxSQLParse.h),
// steps over the rule's tokens and makes the rule's node under the parent
// it is given. Values and conditions are built by the expression builders
// (qxsqlExprBuild.h). The registration routine (qxsqlQueryRegistration.h)
// installs BuildStatementTableExp for statement kind 8 and BuildQuery as the
// expressions' sub-query builder; the statement builders of the other
// libraries call BuildSelect and BuildTableExp for the queries they hold.
//
// Refusals while building are EqxInternalSQLException:
//   an alias written after a join chain or a parenthesised query expression
//   that stands where no FROM item takes it (a statement, a view, an INSERT
//   source): "Table alias %s%s has no table reference to name" with the
//   alias and its location;
//   TABLE (procedure call) as a query primary: "Method not implemented:
//   BuildProcedureCall" while no builder of the call is registered (the
//   procedural statements' library registers it, SetProcedureCallBuilder).
#pragma once

#include <cstdint>

#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxSQLGrammar.h"

class TqxSQLParser;
class TqxSqlNode;
class TqxSqlRootNode;
class TqxSqlSELECT;
class TqxSqlTableExp;
class TqxSqlCompareFlags;
struct TTokenRecord;

// What OrderOptions gives an ORDER BY item or an index segment.
struct TqxSqlOrderOptionValues {
    // The compare-flags node of COLLATE or LOCALE, nullptr without one.
    TqxSqlCompareFlags* CompareFlags = nullptr;
    int32_t Locale = 0;
    const TTokenRecord* CollationName = nullptr;
    bool IgnoreCase = false;
    bool Descending = false;
    TqxNullBehaviour NullBehaviour = nbTop;
};

// Builds the call of TABLE '(' ProcedureCall ')' under aParent.
using TqxSqlProcedureCallBuilder = TqxSqlRootNode* (*)(TqxSQLParser& aParser, TqxSqlNode* aParent);

struct TqxSqlQueryBuild {
    static TqxSqlSELECT* BuildSelect(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlTableExp* BuildTableExp(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // Name ['.' Name]: the last name, and the first in aQualifier when there
    // are two (nullptr with one).
    static const TTokenRecord* BuildQualifiedName(TqxSQLParser& aParser,
                                                  const TTokenRecord*& aQualifier);
    // OrderOptions; the compare-flags node is made under aOwner.
    static TqxSqlOrderOptionValues BuildOrderOptions(TqxSQLParser& aParser, TqxSqlNode* aOwner);
    // The sub-query hook: aRule is grSelect or grTableExp.
    static TqxSqlNode* BuildQuery(TqxSQLParser& aParser, TqxSqlNode* aParent, TqxSqlRule aRule);
    // The builder of the call statement a query primary holds; nullptr
    // removes it.
    static void SetProcedureCallBuilder(TqxSqlProcedureCallBuilder aBuilder);
    // Statement kind 8: a query expression standing as a statement.
    static TqxSqlRootNode* BuildStatementTableExp(TqxSQLParser& aParser, TqxSqlNode* aParent);
};

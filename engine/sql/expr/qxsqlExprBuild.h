// The building pass of value expressions, literals and conditions.
//
// Each builder reads the codes its rule's recogniser wrote (qxSQLParse.h)
// through the parser's building operations, steps over the rule's tokens and
// makes the rule's node under the parent it is given. The statement builders
// of the query, data-manipulation, definition and procedural libraries call
// them for every value and condition they hold.
//
// Semantic refusals while building are plain exceptions (ErtlException),
// which end the building pass at once:
//   "Invalid factor"                           a named parameter ":name"
//   "Aggregate functions may not be nested"    MIN ... LIST over an aggregate
//   "Comparing against literal NULL is not allowed ( at line %d, pos %d).
//    Use an IS NULL test instead"              x op NULL, at the operator
// An integer literal beyond the 64-bit range raises "Number out of range: "
// with its text and place; DEFAULT -9223372036854775808 is accepted.
//
// Sub-queries (the parenthesised SELECT of IN, MATCH, EXISTS, ALL/ANY and
// of a scalar sub-query) are built by the query library's builder,
// registered with SetQueryBuilder; the node it makes must answer the
// sub-query questions (qxsqlSubQuery.h). UNIQUE takes the query expression
// the builder makes for TableExp.
#pragma once

#include <cstdint>

#include "engine/sql/front/qxSQLGrammar.h"

struct TTokenRecord;
class TqxSQLParser;
class TqxSqlNode;
class TqxSqlSimpleExpression;
class TqxSqlSimpleExpressionList;
class TqxSqlTerm;
class TqxSqlFac;
class TqxSqlFieldRef;
class TqxSqlLiteral;
class TqxSqlCondExp;
class TqxSqlCondTerm;
class TqxSqlCondFactor;
class TqxSqlCP;
class TqxSqlCPContains;
class TqxSqlAllOrAnyClause;
class TqxSqlFullTextSearchTerm;
class TqxSqlFullTextSearchFactor;

// Builds the query of rule aRule (Select or TableExp) under aParent.
using TqxSqlQueryBuilder = TqxSqlNode* (*)(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                           TqxSqlRule aRule);

struct TqxSqlExprBuilder {
    // ---- Names and value expressions ---------------------------------------

    // The token record of the name.
    static const TTokenRecord* BuildName(TqxSQLParser& aParser);
    static TqxSqlSimpleExpression* BuildSimpleExpression(TqxSQLParser& aParser,
                                                         TqxSqlNode* aParent);
    // The list under aParent; each expression made under aParent too.
    static TqxSqlSimpleExpressionList* BuildSimpleExpressionList(TqxSQLParser& aParser,
                                                                 TqxSqlNode* aParent);
    static TqxSqlTerm* BuildTerm(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // The factor under the term aParent (never nullptr: "Invalid factor").
    static TqxSqlFac* BuildFactor(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // nullptr for a named parameter.
    static TqxSqlFac* BuildFactorPrimary(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlFac* BuildParenFactor(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlFieldRef* BuildFieldRef(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // Each argument added to the reference.
    static void BuildArgumentList(TqxSQLParser& aParser, TqxSqlFieldRef* aReference);
    // The aggregate factor and the syntax-function factor under the term
    // aParent (their nodes come with the aggregates and the CASE and CAST
    // work).
    static TqxSqlFac* BuildAggregate(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlFac* BuildSimpleFunction(TqxSQLParser& aParser, TqxSqlNode* aParent);

    // ---- Literals -----------------------------------------------------------

    static TqxSqlLiteral* BuildLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlLiteral* BuildDefaultLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent);

    // ---- Conditions ---------------------------------------------------------

    static TqxSqlCondExp* BuildCondExp(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlCondTerm* BuildCondTerm(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlCondFactor* BuildCondFactor(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // The predicate under the condition factor aParent.
    static TqxSqlCP* BuildCondPrimary(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // ALL / ANY / SOME over a SELECT, under the comparison aParent.
    static TqxSqlAllOrAnyClause* BuildAllOrAnyClause(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // EXISTS and UNIQUE: the predicate under the condition factor aParent.
    static TqxSqlCP* BuildExistsClause(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static TqxSqlCP* BuildUniqueClause(TqxSQLParser& aParser, TqxSqlNode* aParent);
    // CONTAINS: the predicate under the condition factor aParent, its terms
    // added to it in written order.
    static TqxSqlCP* BuildContainsClause(TqxSQLParser& aParser, TqxSqlNode* aParent);
    static void BuildFullTextSearchExp(TqxSQLParser& aParser, TqxSqlCPContains* aContains);
    static TqxSqlFullTextSearchTerm* BuildFullTextSearchTerm(TqxSQLParser& aParser,
                                                             TqxSqlNode* aParent);
    static TqxSqlFullTextSearchFactor* BuildFullTextSearchFactor(TqxSQLParser& aParser,
                                                                 TqxSqlNode* aParent);

    // ---- Sub-queries --------------------------------------------------------

    // The query builder of the query library; nullptr removes it. Without
    // one a sub-query raises "Method not implemented:BuildSelect" (or
    // BuildTableExp).
    static void SetQueryBuilder(TqxSqlQueryBuilder aBuilder);
    static TqxSqlNode* BuildQuery(TqxSQLParser& aParser, TqxSqlNode* aParent, TqxSqlRule aRule);

    // Reads the codes of aRule and raises "Method not implemented:Build"
    // and aName, for the alternatives whose nodes come later.
    [[noreturn]] static void NotYetBuilt(TqxSQLParser& aParser, TqxSqlRule aRule,
                                         const char16_t* aName);
};

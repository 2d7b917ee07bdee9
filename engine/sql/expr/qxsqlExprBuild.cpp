/*
 * Builds the node tree of an SQL expression by replaying the parser's result: ReadCode and
 * ReadListCode tell which alternative, option or repetition the grammar took, and StepToken moves
 * over the terminals. Codes and tokens are consumed strictly forward, so a builder has to follow
 * the rule noted at its head step by step; one read too many or too few shifts everything after
 * it. Control descends from conditions through terms and factors to expressions, literals and
 * functions, and comes back to conditions through parentheses and CASE. Nodes are constructed with
 * their parent and then handed to it through its setters. Queries inside an expression go to a
 * builder that has to be registered through SetQueryBuilder beforehand.
 */
#include "engine/sql/expr/qxsqlExprBuild.h"

#include <cstdint>
#include <string>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCast.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFullText.h"
#include "engine/sql/expr/qxsqlIntervalLiteral.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSimpleFunc.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/expr/qxsqlSyntaxFunc.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeMemory.h"

namespace {

// Being local to the function, the pointer is initialised at the first call, so a registration
// made during static initialisation elsewhere finds it ready. It is one pointer for the whole
// process, shared by all parsers.
TqxSqlQueryBuilder& queryBuilder() {
    static TqxSqlQueryBuilder builder = nullptr;
    return builder;
}

// The token consumed just before the node being built, nullptr at the start.
const TTokenRecord* tokenBefore(TqxSQLParser& aParser) {
    return aParser.TokenPosition() > 0 ? aParser.CurrentTokenPtr() : nullptr;
}

// Steps over a terminal and answers its token record.
const TTokenRecord* stepToken(TqxSQLParser& aParser) {
    // The step has to come first: before it, the current token is still the one consumed earlier,
    // which is what tokenBefore relies on.
    aParser.StepToken();
    return aParser.CurrentTokenPtr();
}

// {a}+ of character strings, each token given to aAdd.
template <class Add>
void buildStrings(TqxSQLParser& aParser, Add aAdd) {
    // A non-zero code announces one more string and 0 ends the run. The "at least one" of the
    // grammar is not checked here; a leading 0 would simply add nothing.
    while (aParser.ReadCode() != 0)
        aAdd(stepToken(aParser));
}

// Builds the literals whose value sits in a single token. aTokens is the number of terminals in
// the literal and the last one stepped over supplies the value: 1 for a float, 2 for a keyword
// followed by its string, as in DATE '...'.
template <class Literal>
Literal* textLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent, int32_t aTokens) {
    auto* literal = new Literal(aParent);
    for (int32_t i = 0; i < aTokens; ++i)
        aParser.StepToken();
    literal->FValue = aParser.CurrentTokenPtr();
    return literal;
}

TqxSqlLiteral* stringLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // {[N] character_string_literal}+
    auto* literal = new TqxSQLStringLiteral(aParent);
    // Two codes are read per part: this one for the repetition and the next one for the optional
    // N. For N'a' 'b' that is: more, N, more, no N, end.
    while (aParser.ReadCode() != 0) {
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            // The flag belongs to the whole literal, so a single N before any of the parts marks
            // all of them.
            literal->FIsUnicode = true;
        }
        literal->AddValue(stepToken(aParser));
    }
    return literal;
}

// aNegated is set only for the signed integers of BuildDefaultLiteral, which has already stepped
// over the '-'. In ordinary expressions the sign is kept by BuildFactor in FUnaryMinus and this
// gets false.
TqxSqlLiteral* integerLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent, bool aNegated) {
    auto* literal = new TqxSqlIntegerLiteral(aParent);
    aParser.StepToken();
    if (aNegated) {
        // -9223372036854775808 is the one negative value whose magnitude is
        // no 64-bit value of its own.
        std::u16string digits = TokenText(aParser.CurrentTokenPtr());
        // Leading zeros are dropped so that 0009223372036854775808 is recognised too. A text of
        // zeros alone gives npos and is erased completely; the empty rest does not match, and the
        // number takes the ordinary path below.
        const size_t first = digits.find_first_not_of(u'0');
        digits.erase(0, first == std::u16string::npos ? digits.size() : first);
        if (digits == u"9223372036854775808") {
            // Returned directly, because the ordinary path would first need the positive number
            // 9223372036854775808, one more than INT64_MAX.
            literal->FValue = INT64_MIN;
            return literal;
        }
    }
    const int64_t value = aParser.CurrentTokenAsNumber(INT64_MAX);
    literal->FValue = aNegated ? -value : value;
    return literal;
}

TqxSqlLiteral* booleanLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // TRUE / FALSE / UNKNOWN
    auto* literal = new TqxSqlBooleanLiteral(aParent);
    // Code 0 is TRUE and 1 is FALSE; the remaining alternative, UNKNOWN, is held as a NULL value,
    // so the truth value has three states.
    const int32_t k = aParser.ReadCode();
    aParser.StepToken();
    literal->FValue = k == 0 ? TqxVariant(true) : k == 1 ? TqxVariant(false) : TqxVariant::Null();
    return literal;
}

TqxSqlLiteral* blobLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // (X {character_string_literal}+) / bracketed_binary_string_literal
    auto* literal = new TqxSqlBlobLiteral(aParent);
    // Code 0 is the X form, whose prefix is stepped over before its strings are added one by one.
    // The other form is a single bracketed token, kept in a field of its own, so the node shows
    // which notation was written.
    if (aParser.ReadCode() == 0) {
        aParser.StepToken();
        buildStrings(aParser,
                     [&](const TTokenRecord* aToken) { literal->AddValueNewFormat(aToken); });
    } else {
        literal->FValueOldFormat = stepToken(aParser);
    }
    return literal;
}

TqxSqlLiteral* unicodeLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // U '&' {character_string_literal}+ [UESCAPE character_string_literal]
    auto* literal = new TqxSqlUnicodeLiteral(aParent);
    // The U and the '&' are two separate tokens, and neither is kept.
    aParser.StepToken();
    aParser.StepToken();
    buildStrings(aParser, [&](const TTokenRecord* aToken) { literal->AddValue(aToken); });
    // Without UESCAPE, FEscape is left as the constructor set it. With it, the keyword is stepped
    // over and the string after it is the token kept.
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        literal->FEscape = stepToken(aParser);
    }
    return literal;
}

TqxSqlLiteral* nullLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    aParser.StepToken();
    return new TqxSqlNullLiteral(aParent);
}

// Called when a code lies outside what the rule allows, which means that the builder and the
// recorded codes no longer agree. Nothing sensible can be built from there on, so it throws. Being
// noreturn, it can close a switch in a function that has to return a node.
[[noreturn]] void raiseCorruptCodes() {
    throw ErtlException(u"Internal error: building codes out of step");
}

// YEAR / MONTH / DAY / HOUR / MINUTE / SECOND
TqxSqlIntervalDef buildDateTimeField(TqxSQLParser& aParser) {
    // The code is the offset from iYear, so the enumerators from iYear to iSecond have to stay
    // contiguous and in the order of the grammar: DAY, code 2, becomes iYear + 2.
    const int32_t field = aParser.ReadCode();
    if (field < 0 || field > iSecond - iYear)
        raiseCorruptCodes();
    aParser.StepToken();
    return TqxSqlIntervalDef(iYear + field);
}

TqxSqlLiteral* intervalLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // INTERVAL ['+' / '-'] (('?' / (':' Name)) / character_string_literal)
    // DateTimeField [TO DateTimeField]
    auto* literal = new TqxSqlIntervalLiteral(aParent);
    aParser.StepToken();
    // The first code tells whether a sign was written at all, the second which one: 0 for '+', 1
    // for '-'. The second must be read only when the first is 1.
    if (aParser.ReadCode() == 1) {
        literal->FNegated = aParser.ReadCode() == 1;
        aParser.StepToken();
    }
    if (aParser.ReadCode() == 0) {
        // A named parameter is one more positional one here: the name is
        // not kept.
        if (aParser.ReadCode() == 0) {
            aParser.StepToken();
        } else {
            aParser.StepToken();
            // The returned token is dropped on purpose; the call is needed to consume the code and
            // the token of the name.
            TqxSqlExprBuilder::BuildName(aParser);
        }
        // Kept by the literal, so that it lives exactly as long.
        literal->SetFactor(new TqxSqlFacParm(literal));
    } else {
        literal->FValue = stepToken(aParser);
    }
    literal->FStartDef = buildDateTimeField(aParser);
    // A single field, as in INTERVAL '3' DAY, has no TO part; FEndDef then keeps the value it got
    // from the constructor.
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        literal->FEndDef = buildDateTimeField(aParser);
    }
    return literal;
}

// a {s a}: aSeparator at each separator, aItem at each item.
template <class Separator, class Item>
void readList(TqxSQLParser& aParser, Separator aSeparator, Item aItem) {
    // The state has to start at 0 for each list and is passed back to ReadListCode at every call,
    // so nested lists each need their own variable, as they get here.
    int32_t state = 0;
    for (int32_t code = aParser.ReadListCode(state); code != 0;
         code = aParser.ReadListCode(state)) {
        // Code 2 is a separator, 0 the end, and anything else an item. For a, b, c the calls are
        // aItem, aSeparator, aItem, aSeparator, aItem; for an empty list neither is called.
        if (code == 2)
            aSeparator();
        else
            aItem();
    }
}

// An operator of aCount alternatives: its number, its token in aToken.
int32_t readOperator(TqxSQLParser& aParser, int32_t aCount, const TTokenRecord*& aToken) {
    // The number counts from 0 in the order in which the grammar lists the operators. Callers cast
    // it to an enumeration or add it to a first enumerator, so the order of those enumerations has
    // to match the grammar.
    const int32_t k = aParser.ReadCode();
    if (k < 0 || k >= aCount)
        raiseCorruptCodes();
    aToken = stepToken(aParser);
    return k;
}

// [NOT]: whether it was written.
bool buildNot(TqxSQLParser& aParser) {
    // The code is consumed whether or not NOT was written; only the token is optional.
    if (aParser.ReadCode() != 1)
        return false;
    aParser.StepToken();
    return true;
}

// The sub-query of a predicate, made by the query library's builder.
TqxSqlRootNode* subQuery(TqxSQLParser& aParser, TqxSqlNode* aParent, TqxSqlRule aRule) {
    // The builder answers a general node, while the predicates need a query root in which
    // qxSqlSubQueryOf finds a sub-query. Both are checked here, once for all callers.
    TqxSqlNode* node = TqxSqlExprBuilder::BuildQuery(aParser, aParent, aRule);
    auto* query = dynamic_cast<TqxSqlRootNode*>(node);
    if (query == nullptr || qxSqlSubQueryOf(query) == nullptr) {
        // Nobody has taken the node over yet, so it is freed here before the throw. Deleting a
        // null pointer is harmless, which covers a builder that answered nothing.
        delete node;
        throw ErtlException(u"Internal error: the query builder made no sub-query");
    }
    return query;
}

} // namespace

// ---- Names and value expressions -----------------------------------------------------------

const TTokenRecord* TqxSqlExprBuilder::BuildName(TqxSQLParser& aParser) {
    // Identifier / quoted_name / quoted_temp_name
    aParser.ReadCode();
    // The code read above tells which kind of name was written. It is not used, since the token is
    // all that callers get, but it has to be consumed to keep the codes that follow aligned.
    return stepToken(aParser);
}

// Builds a flat list of terms in which each one carries the operator written before it. The
// separator callback stores the operator and the item callback that follows attaches it, so a - b
// || c gives a with aoPlus, b with the '-' and c with the '||'.
TqxSqlSimpleExpression* TqxSqlExprBuilder::BuildSimpleExpression(TqxSQLParser& aParser,
                                                                 TqxSqlNode* aParent) {
    // Term {('+' / '-' / '||') Term}
    auto* expression = new TqxSqlSimpleExpression(aParent);
    expression->FLocation = tokenBefore(aParser);
    // The first term has no operator before it and gets aoPlus with a null token; the null token
    // tells it from a term after a written '+'.
    TqxSqlAddOp op = aoPlus;
    const TTokenRecord* opToken = nullptr;
    readList(
        aParser, [&] { op = TqxSqlAddOp(readOperator(aParser, 3, opToken)); },
        [&] {
            TqxSqlTerm* term = expression->AddTerm(BuildTerm(aParser, expression));
            term->FAddOp = op;
            term->FAddOpTok = opToken;
        });
    return expression;
}

TqxSqlSimpleExpressionList* TqxSqlExprBuilder::BuildSimpleExpressionList(TqxSQLParser& aParser,
                                                                         TqxSqlNode* aParent) {
    // SimpleExpression {',' SimpleExpression}
    auto* list = new TqxSqlSimpleExpressionList(aParent);
    // The expressions are constructed with aParent, the list's own parent, and not with the list;
    // the list receives them through Add.
    readList(
        aParser, [&] { aParser.StepToken(); },
        [&] { list->Add(BuildSimpleExpression(aParser, aParent)); });
    return list;
}

TqxSqlTerm* TqxSqlExprBuilder::BuildTerm(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // Factor {('*' / '/') Factor}
    auto* term = new TqxSqlTerm(aParent);
    // As with the terms of an expression, the first factor gets a neutral operator and no token: a
    // / b * c gives a with moMul and null, b with the '/' and c with the '*'. The operators are
    // applied from left to right only if the order of the factors is kept.
    TqxSqlMulOp op = moMul;
    const TTokenRecord* opToken = nullptr;
    readList(
        aParser, [&] { op = TqxSqlMulOp(readOperator(aParser, 2, opToken)); },
        [&] {
            TqxSqlFac* factor = term->AddFactor(BuildFactor(aParser, term));
            factor->FMulOp = op;
            factor->FMulOpTok = opToken;
        });
    return term;
}

TqxSqlFac* TqxSqlExprBuilder::BuildFactor(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // ['-'] FactorPrimary
    const bool minus = aParser.ReadCode() == 1;
    if (minus)
        aParser.StepToken();
    // The current token is the last one consumed, so the next index is where the primary starts.
    // Taken after the '-', it points at the ':' when the primary is a named parameter.
    const int32_t startIndex = aParser.CurrentToken() + 1;
    TqxSqlFac* factor = BuildFactorPrimary(aParser, aParent);
    // Null is the agreed answer of BuildFactorPrimary for a named parameter and for nothing else.
    if (factor == nullptr) {
        // A named parameter: the grammar knows it, the engine takes none.
        // Refused as a syntax error at the ':', as any unparsable text is.
        const TTokenList& tokens = *aParser.Tokens();
        // By now the ':' and the name have been consumed, so the text from startIndex to the
        // current token is the whole parameter: for -:abc the message ends in :abc and gives the
        // line and position of the ':'.
        throw EqxInternalSQLException(
            qxFormat("Syntax error at line %d pos %d: Invalid factor: named parameters are not "
                     "supported: ",
                     int(tokens.GetTokenStartLine(startIndex)),
                     int(tokens.GetTokenStartPos(startIndex))) +
            aParser.Extract(startIndex, aParser.CurrentToken()));
    }
    // The sign is a flag on the factor and not a node of its own, so whoever evaluates or prints a
    // factor has to look at it.
    factor->FUnaryMinus = minus;
    return factor;
}

// Picks the builder for one operand by its code. Literals and field references are wrapped in a
// factor node, which is made first because the wrapped node needs it as its parent; the other
// builders return a finished factor.
TqxSqlFac* TqxSqlExprBuilder::BuildFactorPrimary(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // Literal / FieldRef / SimpleFunction / Aggregate / ParenFactor / '?'
    // / (':' Name)
    switch (aParser.ReadCode()) {
    case 0: {
        auto* factor = new TqxSqlFacLit(aParent);
        factor->SetWrapped(BuildLiteral(aParser, factor));
        return factor;
    }
    case 1: {
        auto* factor = new TqxSqlFacColumn(aParent);
        factor->SetFieldRef(BuildFieldRef(aParser, factor));
        return factor;
    }
    case 2:
        return BuildSimpleFunction(aParser, aParent);
    case 3:
        return BuildAggregate(aParser, aParent);
    case 4:
        return BuildParenFactor(aParser, aParent);
    case 5:
        aParser.StepToken();
        return new TqxSqlFacParm(aParent);
    case 6:
        // Named parameters are recognised, and refused here.
        aParser.StepToken();
        // The name is consumed before null is answered, because BuildFactor quotes the text up to
        // the current token.
        BuildName(aParser);
        return nullptr;
    default:
        raiseCorruptCodes();
    }
}

TqxSqlFac* TqxSqlExprBuilder::BuildParenFactor(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // '(' (CondExp / Select) ')'
    aParser.StepToken();
    // Code 0 is a condition, anything else a Select. The opening parenthesis is already behind,
    // and both branches have to step over the closing one themselves.
    if (aParser.ReadCode() != 0) {
        auto* factor = new TqxSqlFacSub(aParent);
        factor->SetWrapped(subQuery(aParser, factor, grSelect));
        aParser.StepToken();
        return factor;
    }
    // A plain value in parentheses comes this way too: (a + 1) is a condition with one term, one
    // factor and the bare TqxSqlCPSimple that BuildCondPrimary makes when no predicate follows.
    auto* factor = new TqxSqlFacCond(aParent);
    factor->SetWrapped(BuildCondExp(aParser, factor));
    aParser.StepToken();
    return factor;
}

TqxSqlFieldRef* TqxSqlExprBuilder::BuildFieldRef(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // Name ['.' ((Name ['.' Name]) / '*')] [ArgumentList]
    auto* reference = new TqxSqlFieldRef(aParent);
    const TTokenRecord* first = BuildName(aParser);
    // What the first name means depends on how many follow, so this is provisional. a is a field;
    // a.b is field b of table a; a.b.c is field c of table b in database a; a.* is table a without
    // a field name.
    reference->FFieldName = first;
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        if (aParser.ReadCode() == 0) {
            const TTokenRecord* second = BuildName(aParser);
            if (aParser.ReadCode() == 1) {
                aParser.StepToken();
                // With three names the first two move up one level, which is why nothing is
                // assigned for the second name before it is known whether a third follows.
                reference->FDatabaseName = first;
                reference->FTableName = second;
                reference->FFieldName = BuildName(aParser);
            } else {
                reference->FTableName = first;
                reference->FFieldName = second;
            }
        } else {
            aParser.StepToken();
            reference->FTableName = first;
            // A table name together with a null field name is how the '*' form is represented, so
            // readers must expect FFieldName to be null.
            reference->FFieldName = nullptr;
        }
    }
    // A name followed by parentheses, such as f(1), stays a field reference and carries the
    // arguments; it does not pass through BuildSimpleFunction.
    if (aParser.ReadCode() == 1)
        BuildArgumentList(aParser, reference);
    return reference;
}

void TqxSqlExprBuilder::BuildArgumentList(TqxSQLParser& aParser, TqxSqlFieldRef* aReference) {
    // '(' [SimpleExpression {',' SimpleExpression}] ')'
    aParser.StepToken();
    // The parentheses may be empty; the first list code is then 0 and no argument is added.
    readList(
        aParser, [&] { aParser.StepToken(); },
        [&] { aReference->AddArg(BuildSimpleExpression(aParser, aReference)); });
    aParser.StepToken();
}

TqxSqlFac* TqxSqlExprBuilder::BuildAggregate(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // (COUNT '(' ('*' / ([ALL / DISTINCT] SimpleExpression)) ')')
    // / ((MIN / MAX / SUM / AVG / MED / STD / LIST) '(' [ALL / DISTINCT]
    //   SimpleExpression ')')
    auto* factor = new TqxSqlFacAgg(aParent);
    auto* aggregate = new TqxSqlAggregate(factor);
    factor->SetWrapped(aggregate);
    // The outer code tells whether a quantifier was written, the inner one which: 0 for ALL, 1 for
    // DISTINCT. When none was written, FDistinct keeps its initial value.
    auto distinct = [&] {
        if (aParser.ReadCode() == 1) {
            aggregate->FDistinct = aParser.ReadCode() == 1;
            aParser.StepToken();
        }
    };
    if (aParser.ReadCode() == 0) {
        aggregate->FAgFunction = agCount;
        // Steps over COUNT and the '('. The closing parenthesis is common to both branches and is
        // stepped over at the end.
        aParser.StepToken();
        aParser.StepToken();
        // COUNT(*) sets no argument at all, so a count without a simple expression means the '*'
        // form.
        if (aParser.ReadCode() == 0) {
            aParser.StepToken();
        } else {
            // COUNT's argument is not examined for aggregates.
            distinct();
            aggregate->SetSimpleExpression(BuildSimpleExpression(aParser, aggregate));
        }
    } else {
        const int32_t k = aParser.ReadCode();
        // The functions from agMin to agList have to be contiguous and in the order of the
        // grammar: SUM, the third one listed, has code 2 and becomes agMin + 2.
        if (k < 0 || k > agList - agMin)
            raiseCorruptCodes();
        aggregate->FAgFunction = TqxSQLAggFunction(agMin + k);
        aParser.StepToken();
        aParser.StepToken();
        distinct();
        TqxSqlSimpleExpression* argument = BuildSimpleExpression(aParser, aggregate);
        aggregate->SetSimpleExpression(argument);
        // Refuses a nested aggregate such as MAX(SUM(a)) while the tree is being built. The test
        // needs the finished argument, so it cannot be made any earlier.
        if (argument->IsAggregateExpression(true))
            throw ErtlException(u"Aggregate functions may not be nested");
    }
    aParser.StepToken();
    return factor;
}

namespace {

// [USING (CHARACTERS / OCTETS)]
TqxSqlCharLenResultUnit buildUsing(TqxSQLParser& aParser) {
    // A missing clause and USING CHARACTERS give the same result, so the node does not show
    // whether the clause was written. The code is consumed in both cases.
    if (aParser.ReadCode() != 1)
        return clruCharCount;
    aParser.StepToken();
    const int32_t k = aParser.ReadCode();
    aParser.StepToken();
    return k == 1 ? clruBytes : clruCharCount;
}

// (NULL / SimpleExpression): nullptr for NULL.
TqxSqlSimpleExpression* buildNullOrValue(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // A null pointer is the ordinary answer for a written NULL, not a failure, so the setters that
    // receive the result have to accept null.
    if (aParser.ReadCode() == 0) {
        aParser.StepToken();
        return nullptr;
    }
    return TqxSqlExprBuilder::BuildSimpleExpression(aParser, aParent);
}

// Fills both forms of CASE; the keyword itself has already been stepped over by
// BuildSimpleFunction. The form with an operand fills the simple clause list, the other one the
// general list, and only one of the two lists is set.
void buildCaseBody(TqxSQLParser& aParser, TqxSqlsfCase* aCase) {
    // ((SimpleExpression SimpleWhenClauseList) / WhenClauseList)
    // [ELSE (NULL / SimpleExpression)] END
    if (aParser.ReadCode() == 0) {
        aCase->SetCaseOperand(TqxSqlExprBuilder::BuildSimpleExpression(aParser, aCase));
        // {SimpleWhenClause}+, each WHEN value THEN (NULL / value)
        auto* list = new TqxSqlSimpleWhenClauseList(aCase);
        aCase->SetSimpleWhenClauseList(list);
        // Code 1 announces one more WHEN clause, and any other code ends the list. In each round
        // the two steps pass WHEN and THEN.
        while (aParser.ReadCode() == 1) {
            auto* clause = new TqxSqlSimpleWhenClause(aCase);
            list->Add(clause);
            aParser.StepToken();
            // Here WHEN holds a value to be compared with the operand, hence a simple expression;
            // in the other form it holds a whole condition.
            clause->SetWhenExp(TqxSqlExprBuilder::BuildSimpleExpression(aParser, clause));
            aParser.StepToken();
            clause->SetThenExp(buildNullOrValue(aParser, clause));
        }
    } else {
        // {WhenClause}+, each WHEN condition THEN (NULL / value)
        auto* list = new TqxSqlWhenClauseList(aCase);
        aCase->SetWhenClauseList(list);
        while (aParser.ReadCode() == 1) {
            auto* clause = new TqxSqlWhenClause(aCase);
            list->Add(clause);
            aParser.StepToken();
            clause->SetWhenExp(TqxSqlExprBuilder::BuildCondExp(aParser, clause));
            aParser.StepToken();
            clause->SetThenExp(buildNullOrValue(aParser, clause));
        }
    }
    // ELSE NULL calls the setter with null, while a CASE without ELSE does not call it.
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        aCase->SetElseExp(buildNullOrValue(aParser, aCase));
    }
    // Steps over END, which closes both forms.
    aParser.StepToken();
}

} // namespace

// Builds the functions that have a syntax of their own, in a factor that wraps the function node.
// The function's code is read first and selects the branch, which then consumes the rest up to the
// closing parenthesis or, for CASE, up to END.
TqxSqlFac* TqxSqlExprBuilder::BuildSimpleFunction(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* factor = new TqxSqlFacFunc(aParent);
    auto expression = [&](TqxSqlNode* aOwner) { return BuildSimpleExpression(aParser, aOwner); };
    const int32_t k = aParser.ReadCode();
    if (k < 0 || k > 10)
        raiseCorruptCodes();
    // CAST is handled apart and returns early, so it steps over its own keyword; the common step
    // further down is for the other functions.
    if (k == 1) {
        // CAST '(' (NULL / SimpleExpression) AS DataType ')'
        aParser.StepToken();
        auto* f = new TqxSqlsfCast(factor);
        factor->SetWrapped(f);
        // The token recorded as the location is the '(' after the keyword.
        f->FLocation = stepToken(aParser);
        f->SetExp(buildNullOrValue(aParser, f));
        aParser.StepToken();
        // The data type is read by the parser itself, which consumes the codes and tokens
        // belonging to it. This has to happen between the step over AS and the one over the ')'.
        const TqxSqlDataTypeValues type = aParser.BuildDataType();
        qxSqlCheckDeclaredType(type);
        f->FDataType = type.FieldType;
        f->FSize = type.Size;
        f->FDecimalPlaces = type.Decimals;
        f->FCharacterSet = type.CharacterSet;
        f->FCodepage = type.CodePage;
        f->FCollationName = type.CollationName;
        f->FLocale = type.Locale;
        // The flags node is made only if the type states comparison flags, so its absence means
        // that none were given.
        if (type.HasCompareFlags)
            f->SetCompareFlags(new TqxSqlCompareFlags(f, type.CompareFlags));
        // A written length of 0 would cut nothing (0 stands for no length).
        if (type.Size == 0 && (type.FieldType == qxtShortString ||
                               type.FieldType == qxtNullString || type.FieldType == qxtWideString))
            f->RaiseInvalidCast(u": a character type of length 0");
        aParser.StepToken();
        return factor;
    }
    // Only this function has two spellings, and therefore a second code. Both build the same node,
    // but the code has to be consumed.
    if (k == 2)
        aParser.ReadCode(); // CHARACTER_LENGTH or CHAR_LENGTH
    aParser.StepToken();
    switch (k) {
    case 0: {
        auto* f = new TqxSqlsfCase(factor);
        factor->SetWrapped(f);
        buildCaseBody(aParser, f);
        break;
    }
    case 2:
    case 3:
    // Three functions share this branch because they start alike. Only POSITION has a second
    // argument after IN: for POSITION(a IN b), a becomes the first argument and b the second.
    case 7: {
        // '(' SimpleExpression [IN SimpleExpression] [USING ...] ')'
        TqxSqlArgsFunc* f;
        if (k == 2)
            f = new TqxSqlsfCharLen(factor);
        else if (k == 3)
            f = new TqxSqlsfOctetLen(factor);
        else
            f = new TqxSqlsfPosition(factor);
        factor->SetWrapped(f);
        aParser.StepToken();
        f->SetArg1(expression(f));
        if (k == 7) {
            aParser.StepToken();
            f->SetArg2(expression(f));
        }
        // The octet length has no USING clause in its rule, so buildUsing must not be called for
        // it; it would consume a code that belongs to what follows.
        if (k == 2)
            static_cast<TqxSqlsfCharLen*>(f)->FResultUnit = buildUsing(aParser);
        else if (k == 7)
            static_cast<TqxSqlsfPosition*>(f)->FResultUnit = buildUsing(aParser);
        aParser.StepToken();
        break;
    }
    case 4: {
        // '(' SimpleExpression {',' SimpleExpression} ')'
        auto* f = new TqxSqlsfCoalesce(factor);
        factor->SetWrapped(f);
        aParser.StepToken();
        int32_t state = 0;
        // Follows the same protocol as readList: 2 is the comma, 0 the end, anything else an
        // argument.
        for (int32_t code = aParser.ReadListCode(state); code != 0;
             code = aParser.ReadListCode(state)) {
            if (code == 2)
                aParser.StepToken();
            else
                f->AddArg(expression(f));
        }
        aParser.StepToken();
        break;
    }
    case 5: {
        // '(' DateTimeField FROM SimpleExpression ')'
        auto* f = new TqxSqlsfExtract(factor);
        factor->SetWrapped(f);
        aParser.StepToken();
        // Uses the same numbering as buildDateTimeField. The two steps after the assignment pass
        // the field's keyword and FROM.
        const int32_t field = aParser.ReadCode();
        if (field < 0 || field > iSecond - iYear)
            raiseCorruptCodes();
        f->FXDef = TqxSqlIntervalDef(iYear + field);
        aParser.StepToken();
        aParser.StepToken();
        f->SetArg1(expression(f));
        aParser.StepToken();
        break;
    }
    case 6: {
        // '(' SimpleExpression ',' SimpleExpression ')'
        auto* f = new TqxSqlsfNullIf(factor);
        factor->SetWrapped(f);
        aParser.StepToken();
        f->SetArg1(expression(f));
        aParser.StepToken();
        f->SetArg2(expression(f));
        aParser.StepToken();
        break;
    }
    case 8: {
        // '(' SimpleExpression FROM SimpleExpression [FOR SimpleExpression]
        // [USING ...] ')'
        auto* f = new TqxSqlsfSubString(factor);
        factor->SetWrapped(f);
        aParser.StepToken();
        f->SetArg1(expression(f));
        aParser.StepToken();
        f->SetArg2(expression(f));
        // FOR is optional. Without it the third argument is not set, which leaves the substring
        // without a stated length.
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            f->SetArg3(expression(f));
        }
        f->FPositionUnits = buildUsing(aParser);
        aParser.StepToken();
        break;
    }
    case 9:
        // This function has neither parentheses nor arguments; its single token was consumed by
        // the common step before the switch.
        factor->SetWrapped(new TqxSqlsfSystemRow(factor));
        break;
    case 10: {
        // '(' [LEADING / TRAILING / BOTH] [SimpleExpression]
        // [FROM SimpleExpression] ')'
        auto* f = new TqxSqlsfTrim(factor);
        factor->SetWrapped(f);
        aParser.StepToken();
        // FLTB is assigned only if a side was written and otherwise keeps its initial value. The
        // presence code comes first, then the one for the side.
        if (aParser.ReadCode() == 1) {
            const int32_t side = aParser.ReadCode();
            f->FLTB = side == 0 ? ltbLeading : side == 1 ? ltbTrailing : ltbBoth;
            aParser.StepToken();
        }
        // Both expressions are optional, which gives three shapes. TRIM(a) sets only the first
        // argument; TRIM(LEADING 'x' FROM a) holds 'x' first and a second; TRIM(LEADING FROM a)
        // again holds a first.
        if (aParser.ReadCode() == 1)
            f->SetArg1(expression(f));
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            TqxSqlSimpleExpression* text = expression(f);
            // TRIM(side FROM x) means TRIM(side x): x is held first, so
            // that the node has a stored form.
            if (f->FArg1)
                f->SetArg2(text);
            else
                f->SetArg1(text);
        }
        aParser.StepToken();
        break;
    }
    }
    return factor;
}

// ---- Literals ------------------------------------------------------------------------------

TqxSqlLiteral* TqxSqlExprBuilder::BuildLiteral(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // StringLiteral / IntegerLiteral / FloatLiteral / BooleanLiteral
    // / DateLiteral / TimeLiteral / TimestampLiteral / IntervalLiteral
    // / BlobLiteral / GuidLiteral / UnicodeLiteral / NULL
    switch (aParser.ReadCode()) {
    case 0:
        return stringLiteral(aParser, aParent);
    case 1:
        // The sign is not part of the literal here: for -5 the factor holds the minus and the
        // literal the 5.
        return integerLiteral(aParser, aParent, false);
    case 2:
        return textLiteral<TqxSqlFloatLiteral>(aParser, aParent, 1);
    case 3:
        return booleanLiteral(aParser, aParent);
    case 4:
        // Two tokens, the keyword and the string; only the string is taken as the value. The same
        // holds for the other literals built with 2.
        return textLiteral<TqxSqlDateLiteral>(aParser, aParent, 2);
    case 5:
        return textLiteral<TqxSqlTimeLiteral>(aParser, aParent, 2);
    case 6:
        return textLiteral<TqxSqlTimestampLiteral>(aParser, aParent, 2);
    case 7:
        return intervalLiteral(aParser, aParent);
    case 8:
        return blobLiteral(aParser, aParent);
    case 9:
        return textLiteral<TqxSqlGuidLiteral>(aParser, aParent, 2);
    case 10:
        return unicodeLiteral(aParser, aParent);
    case 11:
        return nullLiteral(aParser, aParent);
    default:
        raiseCorruptCodes();
    }
}

// A separate switch from BuildLiteral because the alternatives are numbered differently: code 0 is
// a float here and a string there. This rule also allows a signed integer and has no Unicode
// literal, so the two tables cannot be merged.
TqxSqlLiteral* TqxSqlExprBuilder::BuildDefaultLiteral(TqxSQLParser& aParser,
                                                      TqxSqlNode* aParent) {
    // FloatLiteral / SignedIntegerLiteral / StringLiteral / DateLiteral
    // / TimeLiteral / TimestampLiteral / IntervalLiteral / BooleanLiteral
    // / BlobLiteral / GuidLiteral / NULL
    switch (aParser.ReadCode()) {
    case 0:
        return textLiteral<TqxSqlFloatLiteral>(aParser, aParent, 1);
    case 1: {
        // ['-'] unsigned_integer_literal
        const bool negated = aParser.ReadCode() == 1;
        // The '-' is consumed here but applied in integerLiteral, since only the literal can
        // handle the lowest 64-bit value together with its sign.
        if (negated)
            aParser.StepToken();
        return integerLiteral(aParser, aParent, negated);
    }
    case 2:
        return stringLiteral(aParser, aParent);
    case 3:
        return textLiteral<TqxSqlDateLiteral>(aParser, aParent, 2);
    case 4:
        return textLiteral<TqxSqlTimeLiteral>(aParser, aParent, 2);
    case 5:
        return textLiteral<TqxSqlTimestampLiteral>(aParser, aParent, 2);
    case 6:
        return intervalLiteral(aParser, aParent);
    case 7:
        return booleanLiteral(aParser, aParent);
    case 8:
        return blobLiteral(aParser, aParent);
    case 9:
        return textLiteral<TqxSqlGuidLiteral>(aParser, aParent, 2);
    case 10:
        return nullLiteral(aParser, aParent);
    default:
        raiseCorruptCodes();
    }
}

// ---- Conditions ----------------------------------------------------------------------------

TqxSqlCondExp* TqxSqlExprBuilder::BuildCondExp(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // CondTerm {OR CondTerm}
    auto* condition = new TqxSqlCondExp(aParent);
    // Precedence comes from the nesting: a OR b AND c gives two condition terms, the second of
    // which has two factors. Levels with a single member are not collapsed, so even a lone test
    // sits below a condition, a term and a factor.
    readList(
        aParser, [&] { aParser.StepToken(); },
        [&] { condition->AddCondTerm(BuildCondTerm(aParser, condition)); });
    return condition;
}

TqxSqlCondTerm* TqxSqlExprBuilder::BuildCondTerm(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // CondFactor {AND CondFactor}
    auto* term = new TqxSqlCondTerm(aParent);
    // Taken before anything of the term is consumed, so it is the token in front of the term, or
    // null if the term opens the text.
    term->FLocation = tokenBefore(aParser);
    readList(
        aParser, [&] { aParser.StepToken(); },
        [&] { term->AddCondFactor(BuildCondFactor(aParser, term)); });
    return term;
}

TqxSqlCondFactor* TqxSqlExprBuilder::BuildCondFactor(TqxSQLParser& aParser,
                                                     TqxSqlNode* aParent) {
    // [NOT] CondPrimary
    auto* factor = new TqxSqlCondFactor(aParent);
    factor->FLocation = tokenBefore(aParser);
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        factor->FUnaryNot = true;
    }
    factor->SetCondPrimary(BuildCondPrimary(aParser, factor));
    return factor;
}

// Reads up to three codes to find the predicate: first the kind of primary, then, after a simple
// expression, whether a predicate follows, and last which predicate it is. Each branch then
// consumes its own keywords.
TqxSqlCP* TqxSqlExprBuilder::BuildCondPrimary(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // ExistsClause / UniqueClause / ContainsClause / (SimpleExpression
    // [Comparison / ([NOT] BetweenClause) / ([NOT] LikeClause)
    // / ([NOT] InClause) / MatchClause / IsClause])
    switch (aParser.ReadCode()) {
    case 0:
        return BuildExistsClause(aParser, aParent);
    case 1:
        return BuildUniqueClause(aParser, aParent);
    case 2:
        return BuildContainsClause(aParser, aParent);
    case 3:
        break;
    default:
        raiseCorruptCodes();
    }
    // The tested expression is made under the condition factor and taken
    // over by the predicate once the predicate is known.
    TqxSqlSimpleExpression* tested = BuildSimpleExpression(aParser, aParent);
    if (aParser.ReadCode() == 0) {
        // With no predicate the expression itself is the condition; the node has only a left side,
        // with neither an operator nor a right side set.
        auto* bare = new TqxSqlCPSimple(aParent);
        bare->SetLeft(tested);
        return bare;
    }
    switch (aParser.ReadCode()) {
    case 0: {
        // CompOp (AllOrAnyClause / SimpleExpression)
        const TTokenRecord* opToken = nullptr;
        const int32_t op = readOperator(aParser, 8, opToken);
        auto* comparison = new TqxSqlCPSimple(aParent);
        comparison->SetLeft(tested);
        // The eight comparison operators have to follow roEQ in the order of the grammar; code 0
        // is roEQ itself.
        comparison->FRelOp = TqxSqlRelOp(roEQ + op);
        comparison->FRelOpTok = opToken;
        // Code 0 is a quantified sub-query such as > ALL (SELECT ...), which is stored as the
        // clause. The right side is then not set.
        if (aParser.ReadCode() == 0) {
            comparison->SetClause(BuildAllOrAnyClause(aParser, comparison));
            return comparison;
        }
        TqxSqlSimpleExpression* right = BuildSimpleExpression(aParser, comparison);
        if (right->IsNullLiteral())
            throw ErtlException(u"Comparing against literal NULL is not allowed (" +
                                TokenLocationText(opToken) + u"). Use an IS NULL test instead");
        comparison->SetRight(right);
        return comparison;
    }
    case 1: {
        // [NOT] BETWEEN SimpleExpression AND SimpleExpression
        auto* between = new TqxSqlCPBetween(aParent);
        between->SetTested(tested);
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            between->FNegated = true;
        }
        aParser.StepToken();
        between->SetLow(BuildSimpleExpression(aParser, between));
        // This AND belongs to BETWEEN. The bounds are simple expressions, which cannot contain an
        // AND outside parentheses, so a AND b AND c after BETWEEN leaves only the second AND to
        // the condition term.
        aParser.StepToken();
        between->SetHigh(BuildSimpleExpression(aParser, between));
        return between;
    }
    case 2: {
        // [NOT] LIKE SimpleExpression [ESCAPE SimpleExpression] [IGNORE CASE]
        auto* like = new TqxSqlCPLike(aParent);
        like->SetTested(tested);
        // NOT stands in front of LIKE, so it has to be read before the step over the keyword.
        like->FNegated = buildNot(aParser);
        aParser.StepToken();
        like->SetPattern(BuildSimpleExpression(aParser, like));
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            like->SetEscape(BuildSimpleExpression(aParser, like));
        }
        // IGNORE CASE is one option with one code but consists of two tokens, hence the two steps.
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            aParser.StepToken();
            like->FIgnoreCase = true;
        }
        return like;
    }
    case 3: {
        // [NOT] IN '(' (Select / SimpleExpressionList) ')'
        auto* in = new TqxSqlCPIn(aParent);
        in->SetSimpleExp(tested);
        // NOT precedes IN and is read before it is known which form of list follows. It is kept in
        // a local and then stored in the clause, not in the TqxSqlCPIn node.
        const bool negated = buildNot(aParser);
        aParser.StepToken();
        aParser.StepToken();
        // Code 0 is a sub-query, anything else a list of expressions. The two forms use different
        // clause classes, and both end before the ')' that is stepped over below.
        if (aParser.ReadCode() == 0) {
            auto* list = new TqxSqlInSub(in);
            list->FNegated = negated;
            in->SetInClause(list);
            list->SetSubQuery(subQuery(aParser, list, grSelect));
        } else {
            auto* list = new TqxSqlInSimple(in);
            list->FNegated = negated;
            in->SetInClause(list);
            list->SetSimpleExpList(BuildSimpleExpressionList(aParser, list));
        }
        aParser.StepToken();
        return in;
    }
    case 4: {
        // MATCH [UNIQUE] [PARTIAL / FULL / SIMPLE] '(' Select ')'
        auto* match = new TqxSqlCPMatch(aParent);
        match->SetTested(tested);
        aParser.StepToken();
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            match->FUnique = true;
        }
        if (aParser.ReadCode() == 1) {
            const int32_t k = aParser.ReadCode();
            aParser.StepToken();
            // SIMPLE has no value of its own here and is recorded as moUnspec.
            match->FOption = k == 0 ? moPartial : k == 1 ? moFull : moUnspec;
        }
        aParser.StepToken();
        match->SetSubQuery(subQuery(aParser, match, grSelect));
        aParser.StepToken();
        return match;
    }
    case 5: {
        // IS [NOT] (NULL / TRUE / FALSE / UNKNOWN)
        auto* is = new TqxSqlCPIs(aParent);
        is->SetTested(tested);
        aParser.StepToken();
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            is->FUnaryNot = true;
        }
        // The code is cast to TqxSqlIsOp without an offset, so the enumerators from ioNull to
        // ioUnknown must have the very numbers the grammar gives to NULL, TRUE, FALSE and UNKNOWN.
        const int32_t k = aParser.ReadCode();
        if (k < ioNull || k > ioUnknown)
            raiseCorruptCodes();
        aParser.StepToken();
        is->FIsOp = TqxSqlIsOp(k);
        return is;
    }
    default:
        raiseCorruptCodes();
    }
}

TqxSqlAllOrAnyClause* TqxSqlExprBuilder::BuildAllOrAnyClause(TqxSQLParser& aParser,
                                                             TqxSqlNode* aParent) {
    // (ALL / ANY / SOME) '(' Select ')'
    auto* clause = new TqxSqlAllOrAnyClause(aParent);
    // Only ALL is told apart; ANY and SOME mean the same in SQL and both give false.
    clause->FAll = aParser.ReadCode() == 0;
    aParser.StepToken();
    aParser.StepToken();
    clause->SetSubQuery(subQuery(aParser, clause, grSelect));
    aParser.StepToken();
    return clause;
}

TqxSqlCP* TqxSqlExprBuilder::BuildExistsClause(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // EXISTS '(' Select ')'
    auto* exists = new TqxSqlCPExists(aParent);
    aParser.StepToken();
    aParser.StepToken();
    exists->SetSubQuery(subQuery(aParser, exists, grSelect));
    aParser.StepToken();
    return exists;
}

TqxSqlCP* TqxSqlExprBuilder::BuildUniqueClause(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // UNIQUE '(' TableExp ')': any query expression.
    auto* unique = new TqxSqlCPUnique(aParent);
    aParser.StepToken();
    aParser.StepToken();
    // The helper subQuery is not used here because it insists on a node in which qxSqlSubQueryOf
    // finds a sub-query. UNIQUE takes any query expression, so being a query root is enough.
    TqxSqlNode* node = BuildQuery(aParser, unique, grTableExp);
    auto* query = dynamic_cast<TqxSqlRootNode*>(node);
    if (query == nullptr) {
        delete node;
        throw ErtlException(u"Internal error: the query builder made no query");
    }
    unique->SetSubQuery(query);
    aParser.StepToken();
    return unique;
}

TqxSqlCP* TqxSqlExprBuilder::BuildContainsClause(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // CONTAINS '(' Name ',' FullTextSearchExp ')'
    auto* contains = new TqxSqlCPContains(aParent);
    aParser.StepToken();
    aParser.StepToken();
    // The index is kept as the token of its name; nothing is looked up here. The steps around it
    // pass CONTAINS, the '(' and the comma.
    contains->FIndexName = BuildName(aParser);
    aParser.StepToken();
    BuildFullTextSearchExp(aParser, contains);
    aParser.StepToken();
    return contains;
}

// Adds the terms directly to the predicate instead of making a node of its own. The grammar allows
// an empty search expression, in which case no term is added.
void TqxSqlExprBuilder::BuildFullTextSearchExp(TqxSQLParser& aParser,
                                               TqxSqlCPContains* aContains) {
    // [FullTextSearchTerm {OR FullTextSearchTerm}]
    readList(
        aParser, [&] { aParser.StepToken(); },
        [&] { aContains->AddTerm(BuildFullTextSearchTerm(aParser, aContains)); });
}

TqxSqlFullTextSearchTerm* TqxSqlExprBuilder::BuildFullTextSearchTerm(TqxSQLParser& aParser,
                                                                     TqxSqlNode* aParent) {
    // [FullTextSearchFactor {AND FullTextSearchFactor}]
    auto* term = new TqxSqlFullTextSearchTerm(aParent);
    // AND binds within the term and OR between terms, as with ordinary conditions: x AND y OR z
    // gives two terms, the first with two factors.
    readList(
        aParser, [&] { aParser.StepToken(); },
        [&] { term->AddFactor(BuildFullTextSearchFactor(aParser, term)); });
    return term;
}

TqxSqlFullTextSearchFactor* TqxSqlExprBuilder::BuildFullTextSearchFactor(TqxSQLParser& aParser,
                                                                         TqxSqlNode* aParent) {
    // [NOT] [STARTS WITH] SimpleExpression
    auto* factor = new TqxSqlFullTextSearchFactor(aParent);
    // The order is fixed by the grammar: NOT first, then STARTS WITH, which is one option with one
    // code but two tokens.
    factor->FNegated = buildNot(aParser);
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        aParser.StepToken();
        factor->FStartsWith = true;
    }
    factor->SetExpr(BuildSimpleExpression(aParser, factor));
    return factor;
}

// ---- Sub-queries ---------------------------------------------------------------------------

void TqxSqlExprBuilder::SetQueryBuilder(TqxSqlQueryBuilder aBuilder) {
    // Replaces whatever was registered before. Setting nullptr puts BuildQuery back to refusing
    // queries.
    queryBuilder() = aBuilder;
}

TqxSqlNode* TqxSqlExprBuilder::BuildQuery(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                          TqxSqlRule aRule) {
    // The registered builder has to consume exactly the codes and tokens of aRule, since the
    // caller goes on with the token after the query, usually a ')'.
    if (TqxSqlQueryBuilder builder = queryBuilder())
        return builder(aParser, aParent, aRule);
    // With no builder registered, the rule is skipped and then refused under its own name, with
    // "Build" put in front. The error call is the last statement, so it must not return.
    aParser.SkipRule(aRule);
    TqxSqlNode::RaiseNotImplemented(u"Build" + qxUtf8ToUtf16(qxSqlRuleName(aRule)));
}

void TqxSqlExprBuilder::NotYetBuilt(TqxSQLParser& aParser, TqxSqlRule aRule,
                                    const char16_t* aName) {
    // Does the same as BuildQuery without a builder, except that the name in the error comes from
    // the caller and not from the rule.
    aParser.SkipRule(aRule);
    TqxSqlNode::RaiseNotImplemented(u"Build" + std::u16string(aName));
}

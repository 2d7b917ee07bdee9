/*
 * Builds the syntax nodes of procedural statements, routines and triggers from text the parser has
 * already matched. ReadCode hands out the recorded grammar choices one by one, and StepToken moves
 * over the matching tokens, so a builder must make exactly the reads and steps its grammar rule
 * calls for; one too many or too few shifts whatever is built next. Nested expressions, queries
 * and statement lists go back to the expression, query and parser builders, which read from the
 * same parser. RegisterBuilders hooks the functions into the statement, CREATE and query dispatch,
 * and has to run before such statements are parsed.
 */
#include "engine/sql/psm/qxsqlPsmBuild.h"

#include <string>
#include <vector>

#include "engine/sql/ddl/qxsqlDdlBuild.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/psm/qxsqlCallStatement.h"
#include "engine/sql/psm/qxsqlCursorStatements.h"
#include "engine/sql/psm/qxsqlDynamicSql.h"
#include "engine/sql/psm/qxsqlProcedural.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"
#include "engine/sql/psm/qxsqlTryCatch.h"
#include "engine/sql/query/qxsqlQueryBuild.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// The statement kinds of the dispatch built here.
enum : int32_t {
    // These numbers are the slots handed to SetStatementBuilder, so they have to agree with the
    // parser's own numbering of statements. A gap is a kind that gets no builder here.
    kLogMessage = 3,
    kReturn = 9,
    kDeclare = 10,
    kSet = 11,
    kLeave = 12,
    kIterate = 13,
    kIf = 14,
    kWhile = 15,
    kRepeat = 16,
    kCall = 17,
    kProcedureCall = 18,
    kTry = 22,
    kSignal = 23,
    kExecuteImmediate = 27,
    kOpen = 28,
    kFetch = 29,
    kClose = 30,
};

// The node under aParent, freed again when its building fails.
template <class T, class Fill>
T* buildPsmNode(TqxSqlNode* aParent, Fill aFill) {
    // The node exists before aFill runs because the parts built inside take it as their parent. On
    // success the caller receives the node; on an exception it is deleted and the same exception
    // goes on to the caller.
    auto* node = new T(aParent);
    try {
        aFill(node);
    } catch (...) {
        delete node;
        throw;
    }
    return node;
}

// An optional part of aTokens tokens (keywords): true when written.
bool readOption(TqxSQLParser& aParser, int32_t aTokens) {
    // Exactly one code is read whether or not the part was written, and tokens are stepped only
    // when it was. After a true result the current token is the last one of the part, which
    // readDescription relies on.
    if (aParser.ReadCode() != 1)
        return false;
    for (int32_t i = 0; i < aTokens; ++i)
        aParser.StepToken();
    return true;
}

void stepTokens(TqxSQLParser& aParser, int32_t aTokens) {
    for (int32_t i = 0; i < aTokens; ++i)
        aParser.StepToken();
}

// One Identifier token (a plain identifier or a non-reserved keyword).
const TTokenRecord* readIdentifier(TqxSQLParser& aParser) {
    // Stepping comes first because the current token is the one last stepped over, not the one
    // ahead. The result points to the token's record; callers that need the name as text unquote
    // it themselves.
    aParser.StepToken();
    return aParser.CurrentTokenPtr();
}

// The values of a data type for a routine parameter, named aName.
TqxSqlParamValues paramValues(const TTokenRecord* aName, const TqxSqlDataTypeValues& aType) {
    // Name, character set and collation arrive as tokens and are stored as unquoted text, while
    // the numeric parts are copied as they stand.
    TqxSqlParamValues v;
    v.Name = TokenUnquotedText(aName);
    v.FieldType = aType.FieldType;
    v.Size = aType.Size;
    v.Decimals = aType.Decimals;
    v.CharacterSet = TokenUnquotedText(aType.CharacterSet);
    v.CodePage = aType.CodePage;
    v.CollationName = TokenUnquotedText(aType.CollationName);
    v.Locale = aType.Locale;
    return v;
}

// RoutineCharacteristics: {RoutineCharacteristic}, from the start values,
// the last clause of a kind winning.
TqxSqlRoutineCharacteristics readCharacteristics(TqxSQLParser& aParser) {
    TqxSqlRoutineCharacteristics c;
    // Two different codes are read per round: the first says whether another clause follows (0
    // ends the loop), the second which kind it is. Case 0 below is therefore a clause and not the
    // end. Since each clause assigns its field anew, a repeated kind overwrites the earlier value.
    while (aParser.ReadCode() != 0) {
        switch (aParser.ReadCode()) {
        case 0: // LANGUAGE (SQL / CLR)
            aParser.StepToken();
            c.IsCLR = aParser.ReadCode() == 1;
            aParser.StepToken();
            break;
        case 1: // [NOT] DETERMINISTIC
            // readOption is true when NOT was written, hence the negation: "NOT DETERMINISTIC"
            // gives false, plain "DETERMINISTIC" gives true. The step after it takes the
            // DETERMINISTIC keyword in both cases.
            c.IsDeterministic = !readOption(aParser, 1);
            aParser.StepToken();
            break;
        case 2: { // (NO SQL) / (CONTAINS SQL) / (READS SQL DATA) / (MODIFIES SQL DATA)
            const int32_t k = aParser.ReadCode();
            static constexpr TqxSqlAccessIndicator kAccess[] = {saNoSQL, saContainsSQL, saReadsData,
                                                                saModifiesData};
            // The code doubles as an index into kAccess, so the table must keep the order of the
            // alternatives. READS SQL DATA has k = 2, giving saReadsData and three tokens to step;
            // CONTAINS SQL has k = 1 and two tokens. A code outside 0 to 3 falls back to
            // saContainsSQL.
            c.SqlAccess = kAccess[k >= 0 && k < 4 ? k : 1];
            stepTokens(aParser, k >= 2 ? 3 : 2);
            break;
        }
        default: // (RETURNS NULL ON NULL INPUT) / (CALLED ON NULL INPUT)
            // The two wordings differ in length, five tokens against four, so each branch steps
            // its own count.
            if (aParser.ReadCode() == 0) {
                c.NullBehavior = nbNullOnNull;
                stepTokens(aParser, 5);
            } else {
                c.NullBehavior = nbCalledWithNulls;
                stepTokens(aParser, 4);
            }
            break;
        }
    }
    return c;
}

// [DESCRIPTION character_string_literal]: the literal's token, or nullptr.
const TTokenRecord* readDescription(TqxSQLParser& aParser) {
    // The two tokens are the keyword and the literal, so the current token is then the literal
    // itself. It is returned as a token, still in its written form.
    return readOption(aParser, 2) ? aParser.CurrentTokenPtr() : nullptr;
}

// EXTERNAL [NAME Name ['.' Name ['.' Name]]], keeping nothing.
void readExternal(TqxSQLParser& aParser) {
    aParser.StepToken();
    // The optional name parts nest: a second name is looked for only after a first, and a third
    // only after a second. The names are read although nothing keeps them, since their codes and
    // tokens must be used up before the caller reads on.
    if (aParser.ReadCode() != 1)
        return;
    aParser.StepToken();
    TqxSqlExprBuilder::BuildName(aParser);
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        TqxSqlExprBuilder::BuildName(aParser);
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            TqxSqlExprBuilder::BuildName(aParser);
        }
    }
}

// ParenSelect: ('(' ParenSelect ')') / Select.
TqxSqlSELECT* buildParenSelect(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // Code 1 means the SELECT itself, anything else one more pair of parentheses. For "((SELECT
    // ...))" two calls step over a '(' each, the third builds the query, and the two ')' are
    // stepped on the way back. The parentheses leave no node behind.
    if (aParser.ReadCode() == 1)
        return TqxSqlQueryBuild::BuildSelect(aParser, aParent);
    aParser.StepToken();
    TqxSqlSELECT* select = buildParenSelect(aParser, aParent);
    aParser.StepToken();
    return select;
}

// ReturnQuery: ('(' ReturnQuery ')') / TableExp, as the FROM item aRef's
// table expression.
void buildReturnQuery(TqxSQLParser& aParser, TqxSqlTableRef* aRef) {
    // Works like buildParenSelect, but ends in a table expression that is attached to aRef instead
    // of being returned, so the item must exist before the call.
    if (aParser.ReadCode() == 1) {
        aRef->SetTableExp(TqxSqlQueryBuild::BuildTableExp(aParser, aRef));
        return;
    }
    aParser.StepToken();
    buildReturnQuery(aParser, aRef);
    aParser.StepToken();
}

// The query of a RETURN as SELECT * over one FROM item holding it.
TqxSqlSELECT* buildReturnSelect(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // Wrapping lets a RETURN hold one kind of node for a query, a SELECT, even where the written
    // table expression is not a plain SELECT. "RETURN (SELECT a FROM t)" becomes SELECT * over a
    // single FROM item whose table expression is that inner query.
    return buildPsmNode<TqxSqlSELECT>(aParent, [&](TqxSqlSELECT* aSelect) {
        auto* selections = new TqxSqlSelectionList(aSelect);
        aSelect->SetSelectionList(selections);
        selections->AddSelectAll();
        auto* from = new TqxSqlTableRefList(aSelect);
        aSelect->SetTableRefList(from);
        auto* ref = new TqxSqlTableRef(aSelect);
        from->Add(ref);
        buildReturnQuery(aParser, ref);
    });
}

// Name ['.' Name] '(' [SimpleExpression {',' SimpleExpression}] ')'.
void fillCall(TqxSQLParser& aParser, TqxSqlExecStatement* aCall) {
    // Expects the parser to stand right before the name, so a leading CALL must already be stepped
    // over. BuildQualifiedName returns the procedure's name and puts a written qualifier into
    // FDatabaseName. The two single steps take the parentheses, and the arguments are added in
    // written order.
    aCall->FProcName = TqxSqlQueryBuild::BuildQualifiedName(aParser, aCall->FDatabaseName);
    aParser.StepToken();
    aParser.ReadList(
        [&] { aCall->AddParm(TqxSqlExprBuilder::BuildSimpleExpression(aParser, aCall)); });
    aParser.StepToken();
}

// ---- Statement builders ---------------------------------------------------------------------

TqxSqlRootNode* buildLogMessage(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlLogStatement>(aParent, [&](TqxSqlLogStatement* aLog) {
        // The two tokens are the statement's keyword and the opening parenthesis; the single step
        // after the list takes the closing one.
        stepTokens(aParser, 2);
        aParser.ReadList(
            [&] { aLog->AddParm(TqxSqlExprBuilder::BuildSimpleExpression(aParser, aLog)); });
        aParser.StepToken();
    });
}

TqxSqlRootNode* buildReturn(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlRETURN>(aParent, [&](TqxSqlRETURN* aReturn) {
        aParser.StepToken();
        // The first code tells whether a value follows at all; a bare RETURN leaves both condition
        // and select unset. Only when one follows is there a second code, 0 for an expression and
        // otherwise a query.
        if (aParser.ReadCode() != 1)
            return;
        if (aParser.ReadCode() == 0)
            aReturn->SetCondExp(TqxSqlExprBuilder::BuildCondExp(aParser, aReturn));
        else
            aReturn->SetSelect(buildReturnSelect(aParser, aReturn));
    });
}

TqxSqlRootNode* buildDeclare(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlDECLAREStatement>(aParent, [&](TqxSqlDECLAREStatement* aDeclare) {
        aParser.StepToken();
        std::vector<std::u16string> names;
        // Names are collected first because the choice between typed locals and a cursor comes
        // only after the whole list.
        aParser.ReadList([&] { names.push_back(TokenUnquotedText(readIdentifier(aParser))); });
        if (aParser.ReadCode() == 0) {
            const TqxSqlDataTypeValues type = aParser.BuildDataType();
            qxSqlCheckDeclaredType(type);
            TqxSqlLiteral* literal = nullptr;
            // Without a DEFAULT clause the kind stays dtNull and there is no literal, so "DECLARE
            // x INTEGER" starts x as NULL.
            TqxSqlDefaultType kind = dtNull;
            if (readOption(aParser, 1))
                kind = TqxSqlDdlBuild::BuildDefaultValue(aParser, aDeclare, literal);
            // One literal, kind and type go with the whole list: "DECLARE a, b INTEGER DEFAULT 5"
            // declares two locals that both start at 5.
            aDeclare->AddLocals(names, literal, kind, type);
            return;
        }
        // The two keywords between the names and the query are stepped over. The query is set on
        // the declaration before the cursor's name is added.
        stepTokens(aParser, 2);
        aDeclare->SetCursorSelect(TqxSqlQueryBuild::BuildSelect(aParser, aDeclare));
        // The grammar takes a list of names for a cursor too; only the first
        // names it, the others are accepted and ignored.
        aDeclare->AddLocal(names.front());
    });
}

TqxSqlRootNode* buildSet(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlSETStatement>(aParent, [&](TqxSqlSETStatement* aSet) {
        aParser.StepToken();
        const TTokenRecord* qualifier = nullptr;
        aSet->FTarget = TqxSqlQueryBuild::BuildQualifiedName(aParser, qualifier);
        // Any written qualifier marks the target as a NEW column, whatever the qualifier's text
        // is; the token is kept as FTargetAlias. "SET new.x = 1" gives the target x with the alias
        // new, while "SET x = 1" leaves both fields untouched.
        if (qualifier) {
            aSet->FIsNew = true;
            aSet->FTargetAlias = qualifier;
        }
        aParser.StepToken();
        // NULL and DEFAULT have codes of their own and consist of one keyword, so no expression is
        // built for them and FValueSourceType alone tells what to assign. Other codes carry an
        // expression as the source.
        switch (aParser.ReadCode()) {
        case 0:
            aParser.StepToken();
            aSet->FValueSourceType = vstNull;
            break;
        case 1:
            aParser.StepToken();
            aSet->FValueSourceType = vstDefault;
            break;
        default:
            aSet->FValueSourceType = vstExpression;
            aSet->SetSource(TqxSqlExprBuilder::BuildCondExp(aParser, aSet));
            break;
        }
    });
}

template <class T>
TqxSqlRootNode* buildBare(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // For statements that are a lone keyword, LEAVE and ITERATE. The keyword is stepped over
    // before the node is made, so a failing step leaves nothing to free.
    aParser.StepToken();
    return new T(aParent);
}

TqxSqlRootNode* buildIf(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlIfStatement>(aParent, [&](TqxSqlIfStatement* aIf) {
        aParser.StepToken();
        aIf->SetCondition(TqxSqlExprBuilder::BuildCondExp(aParser, aIf));
        aParser.StepToken();
        aIf->SetBlock1(aParser.BuildStatementList(aIf));
        // Each nonzero code announces one more ELSEIF. Its condition is built into a local first,
        // since THEN must be stepped over between the condition and the statements. The pairs are
        // added in written order.
        while (aParser.ReadCode() != 0) {
            aParser.StepToken();
            TqxSqlCondExp* condition = TqxSqlExprBuilder::BuildCondExp(aParser, aIf);
            aParser.StepToken();
            aIf->AddElseIfBlock(condition, aParser.BuildStatementList(aIf));
        }
        // ELSE is a single token; when it is missing, Block2 stays unset. The last two tokens, END
        // IF, are stepped over in either case.
        if (readOption(aParser, 1))
            aIf->SetBlock2(aParser.BuildStatementList(aIf));
        stepTokens(aParser, 2);
    });
}

TqxSqlRootNode* buildWhile(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlWHILE>(aParent, [&](TqxSqlWHILE* aWhile) {
        aParser.StepToken();
        // The condition stands before the body in the text, so it is built first; the steps around
        // it take WHILE and DO, and the last two END WHILE.
        aWhile->SetCond(TqxSqlExprBuilder::BuildCondExp(aParser, aWhile));
        aParser.StepToken();
        aWhile->SetBlock(aParser.BuildStatementList(aWhile));
        stepTokens(aParser, 2);
    });
}

TqxSqlRootNode* buildRepeat(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlREPEAT>(aParent, [&](TqxSqlREPEAT* aRepeat) {
        aParser.StepToken();
        // The reverse of buildWhile: the body comes first and the condition follows UNTIL.
        // Swapping the two calls would read the body's codes as those of an expression.
        aRepeat->SetBlock(aParser.BuildStatementList(aRepeat));
        aParser.StepToken();
        aRepeat->SetCond(TqxSqlExprBuilder::BuildCondExp(aParser, aRepeat));
        stepTokens(aParser, 2);
    });
}

TqxSqlRootNode* buildCall(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlExecStatement>(aParent, [&](TqxSqlExecStatement* aCall) {
        // Only the CALL keyword sets this form apart from BuildProcedureCall; the rest is shared
        // through fillCall, and FFunctionCall is left at its initial value.
        aParser.StepToken();
        fillCall(aParser, aCall);
    });
}

TqxSqlRootNode* buildTry(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlTRY>(aParent, [&](TqxSqlTRY* aTry) {
        aParser.StepToken();
        aTry->SetProtectedBlock(aParser.BuildStatementList(aTry));
        // A nonzero code starts another catch block, and 0 ends them. The block is attached to the
        // TRY before it is filled, so blocks keep their written order and a half-built one already
        // belongs to the tree.
        while (aParser.ReadCode() != 0) {
            auto* phrase = new TqxSqlCatchBlock(aTry);
            aTry->AddCatchBlock(phrase);
            aParser.StepToken();
            phrase->SetCatchPhrase(TqxSqlExprBuilder::BuildCondExp(aParser, phrase));
            // The handler's statements are optional. With any code but 1 the catch block keeps its
            // condition and has no handler set.
            if (aParser.ReadCode() == 1)
                phrase->SetHandler(aParser.BuildStatementList(phrase));
        }
        aParser.StepToken();
    });
}

TqxSqlRootNode* buildSignal(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlTHROW>(aParent, [&](TqxSqlTHROW* aThrow) {
        // The keyword is followed by one simple expression, which supplies the exception's text
        // when the statement runs.
        aParser.StepToken();
        aThrow->SetExceptionTextExp(TqxSqlExprBuilder::BuildSimpleExpression(aParser, aThrow));
    });
}

TqxSqlRootNode* buildExecuteImmediate(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlExecuteStatement>(aParent, [&](TqxSqlExecuteStatement* aExecute) {
        // EXECUTE and IMMEDIATE are two tokens. What follows is built as an expression, so the
        // statement text may be computed and is not parsed here.
        stepTokens(aParser, 2);
        aExecute->SetSimplex(TqxSqlExprBuilder::BuildSimpleExpression(aParser, aExecute));
    });
}

TqxSqlRootNode* buildOpen(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* open = new TqxSqlOpenStatement(aParent);
    // A run's messages name the line of the token before OPEN (the end of
    // the statement before it); OPEN's own line when it opens the text.
    const bool first = aParser.CurrentToken() < 0;
    // The line must be taken before the step, which replaces the current token with OPEN. At the
    // start of the text there is no token yet (the index is below 0), so the line is read after
    // the step instead.
    if (!first)
        open->FSourceLine = TokenStartLine(aParser.CurrentTokenPtr());
    aParser.StepToken();
    if (first)
        open->FSourceLine = TokenStartLine(aParser.CurrentTokenPtr());
    open->FCursorName = readIdentifier(aParser);
    return open;
}

TqxSqlRootNode* buildFetch(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlFetchStatement>(aParent, [&](TqxSqlFetchStatement* aFetch) {
        aParser.StepToken();
        if (aParser.ReadCode() == 1) {
            // The alternatives in the order of TqxSqlFetchPosition.
            const int32_t k = aParser.ReadCode();
            // The code is cast straight to the enum, so both must keep the same order; a code
            // beyond fpRelative becomes position 0.
            aFetch->FPosition = TqxSqlFetchPosition(k >= 0 && k <= fpRelative ? k : 0);
            aParser.StepToken();
            // From fpAbsolute on, a position needs a number and an expression follows its keyword.
            // The comparison relies on the positions without an operand being declared before
            // fpAbsolute.
            if (aFetch->FPosition >= fpAbsolute)
                aFetch->SetPosExpr(TqxSqlExprBuilder::BuildSimpleExpression(aParser, aFetch));
        }
        aParser.StepToken();
        aFetch->FCursorName = readIdentifier(aParser);
        aParser.StepToken();
        std::vector<const TTokenRecord*> targets;
        // Targets are kept as tokens in written order. They are gathered into a vector first and
        // handed over in one call.
        aParser.ReadList([&] { targets.push_back(readIdentifier(aParser)); });
        aFetch->AddTargets(targets);
    });
}

TqxSqlRootNode* buildClose(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    auto* close = new TqxSqlCloseStatement(aParent);
    aParser.StepToken();
    close->FCursorName = readIdentifier(aParser);
    return close;
}

} // namespace

// ---- Routines and triggers ------------------------------------------------------------------

TqxSqlRootNode* TqxSqlPsmBuild::BuildCreateFunction(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                                    int32_t aCreateToken) {
    return buildPsmNode<TqxSqlCREATEFUNC>(aParent, [&](TqxSqlCREATEFUNC* aFunc) {
        // aCreateToken is the index of the token where the kept source begins. The parser has to
        // stand just before the FUNCTION keyword on entry.
        aParser.StepToken();
        aFunc->FFuncName = TqxSqlQueryBuild::BuildQualifiedName(aParser, aFunc->FDatabaseName);
        aParser.StepToken();
        aParser.ReadList([&] {
            const TTokenRecord* name = TqxSqlExprBuilder::BuildName(aParser);
            // A keyword may stand between a parameter's name and its type. It is stepped over and
            // its presence is not recorded, as with the one before the body below.
            readOption(aParser, 1);
            const TqxSqlDataTypeValues type = aParser.BuildDataType();
            qxSqlCheckDeclaredType(type);
            aFunc->AddParam(paramValues(name, type), nullptr, dtNull);
        });
        stepTokens(aParser, 2);
        // A scalar function states a data type and gets a return type from it. A table function
        // has one keyword in that place, so only the flag is set.
        if (aParser.ReadCode() == 0) {
            const TqxSqlDataTypeValues type = aParser.BuildDataType();
            aFunc->SetReturnType(type.FieldType, type.Decimals, type.Locale,
                                 TokenUnquotedText(type.CollationName), type.CodePage,
                                 TokenUnquotedText(type.CharacterSet), type.Size);
        } else {
            aParser.StepToken();
            aFunc->FIsTableFunction = true;
        }
        aFunc->FCharacteristics = readCharacteristics(aParser);
        aFunc->FDescription = readDescription(aParser);
        readOption(aParser, 1);
        int32_t last = 0;
        switch (aParser.ReadCode()) {
        case 0:
            aFunc->SetBlock(aParser.BuildBeginEndBlock(aFunc));
            // TokenPosition is one past the token last taken, hence the minus 1: if the body's END
            // is token 40, the position is 41 and last is 40. It is read as soon as the body has
            // been built.
            last = aParser.TokenPosition() - 1;
            break;
        case 1:
            aParser.StepToken();
            // Once RETURN is stepped over, code 0 means a query, possibly in parentheses, and any
            // other code a single expression. Just one of the select and the value expression is
            // set.
            if (aParser.ReadCode() == 0)
                aFunc->SetSelect(buildParenSelect(aParser, aFunc));
            else
                aFunc->SetValueExp(TqxSqlExprBuilder::BuildCondExp(aParser, aFunc));
            last = aParser.TokenPosition() - 1;
            break;
        default:
            readExternal(aParser);
            last = aParser.TokenPosition() - 1;
            break;
        }
        // The kept text ends with the body, not with the ';' after it.
        aFunc->FSource = aParser.Extract(aCreateToken, last);
    });
}

TqxSqlRootNode* TqxSqlPsmBuild::BuildCreateProcedure(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                                     int32_t aCreateToken) {
    auto* proc = buildPsmNode<TqxSqlCREATEPROC>(aParent, [&](TqxSqlCREATEPROC* aProc) {
        aParser.StepToken();
        aProc->FProcName = TqxSqlQueryBuild::BuildQualifiedName(aParser, aProc->FDatabaseName);
        aParser.StepToken();
        aParser.ReadList([&] {
            TqxSqlParmMode mode = pmIn;
            // The mode is optional and pmIn holds without it. For "INOUT x INTEGER" the codes are
            // 1 (a mode is written) and 2, so kModes[2] gives pmInOut; an index outside 0 to 2
            // falls back to pmIn.
            if (aParser.ReadCode() == 1) {
                static constexpr TqxSqlParmMode kModes[] = {pmIn, pmOut, pmInOut};
                const int32_t k = aParser.ReadCode();
                mode = kModes[k >= 0 && k < 3 ? k : 0];
                aParser.StepToken();
            }
            const TTokenRecord* name = TqxSqlExprBuilder::BuildName(aParser);
            const TqxSqlDataTypeValues type = aParser.BuildDataType();
            qxSqlCheckDeclaredType(type);
            aProc->AddParam(paramValues(name, type), nullptr, dtNull, mode);
        });
        aParser.StepToken();
        aProc->FCharacteristics = readCharacteristics(aParser);
        aProc->FDescription = readDescription(aParser);
        readOption(aParser, 1);
        // FBlock and FSource are set only when there is a body in SQL. An EXTERNAL clause is
        // merely read to its end, and the missing block is what the check after the build goes by.
        if (aParser.ReadCode() == 0) {
            aProc->SetBlock(aParser.BuildRoutineBody(aProc));
            aProc->FSource = aParser.Extract(aCreateToken, aParser.TokenPosition() - 1);
        } else {
            readExternal(aParser);
        }
    });
    if (proc->FBlock)
        return proc;
    // An EXTERNAL procedure builds no statement.
    delete proc;
    // Callers must therefore accept nullptr as a successful result: the text was read in full, but
    // there is nothing to run.
    return nullptr;
}

TqxSqlRootNode* TqxSqlPsmBuild::BuildCreateTrigger(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                                   int32_t aCreateToken) {
    return buildPsmNode<TqxSqlCREATETRIGGER>(aParent, [&](TqxSqlCREATETRIGGER* aTrigger) {
        aParser.StepToken();
        aTrigger->FTriggerName =
            TqxSqlQueryBuild::BuildQualifiedName(aParser, aTrigger->FDatabaseName);
        // The code for BEFORE or AFTER is read first and its keyword stepped over afterwards; the
        // event list below follows the same order.
        aTrigger->FTriggerType = aParser.ReadCode() == 0 ? ttBefore : ttAfter;
        aParser.StepToken();
        aParser.ReadList([&] {
            const int32_t k = aParser.ReadCode();
            aParser.StepToken();
            if (k == 0) {
                // Events are gathered as bits, so "INSERT, DELETE" sets two of them and naming the
                // same event twice changes nothing.
                aTrigger->FTriggerIntercept |= qxSqlInterceptBit(tiInsert);
                return;
            }
            if (k != 1) {
                aTrigger->FTriggerIntercept |= qxSqlInterceptBit(tiDelete);
                return;
            }
            aTrigger->FTriggerIntercept |= qxSqlInterceptBit(tiUpdate);
            // Only UPDATE can carry a column list. Without one, no list is set, which keeps a
            // plain UPDATE distinct from one limited to named columns.
            if (!readOption(aParser, 1))
                return;
            auto* list = new TqxSqlNodeList(aTrigger);
            aTrigger->SetUpdateColumnList(list);
            aParser.ReadList([&] {
                auto* item = new TqxSqlInsertItem(list);
                list->Add(item);
                item->FColumnName = TqxSqlExprBuilder::BuildName(aParser);
            });
        });
        aParser.StepToken();
        aTrigger->FTargetTable = TqxSqlExprBuilder::BuildName(aParser);
        if (readOption(aParser, 1)) {
            while (aParser.ReadCode() != 0) {
                // Each round takes OLD or NEW, up to two optional keywords and then the alias. The
                // order of OLD and NEW is free, and a repeated one replaces the earlier alias.
                const bool old = aParser.ReadCode() == 0;
                aParser.StepToken();
                readOption(aParser, 1);
                readOption(aParser, 1);
                (old ? aTrigger->FOldAlias : aTrigger->FNewAlias) =
                    TqxSqlExprBuilder::BuildName(aParser);
            }
        }
        aTrigger->FDescription = readDescription(aParser);
        readOption(aParser, 1);
        // This three-word phrase and the optional keyword before it may be written or left out;
        // the results are dropped, so the trigger is built the same either way.
        readOption(aParser, 3);
        // The two tokens are the keyword and the '(' of the condition, and the step after the
        // expression takes the ')'. With no condition written, none is set.
        if (readOption(aParser, 2)) {
            aTrigger->SetTriggerCond(TqxSqlExprBuilder::BuildCondExp(aParser, aTrigger));
            aParser.StepToken();
        }
        aTrigger->SetBlock(aParser.BuildRoutineBody(aTrigger));
        // Must follow BuildRoutineBody, because the end of the kept text is taken from where the
        // body left the parser.
        aTrigger->FSource = aParser.Extract(aCreateToken, aParser.TokenPosition() - 1);
    });
}

TqxSqlRootNode* TqxSqlPsmBuild::BuildProcedureCall(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    return buildPsmNode<TqxSqlExecStatement>(aParent, [&](TqxSqlExecStatement* aCall) {
        // Marks a call written without CALL. No keyword is stepped over here, since the text
        // starts with the procedure's name.
        aCall->FFunctionCall = true;
        fillCall(aParser, aCall);
    });
}

void TqxSqlPsmBuild::RegisterBuilders() {
    TqxSQLParser::SetStatementBuilder(kLogMessage, buildLogMessage);
    TqxSQLParser::SetStatementBuilder(kReturn, buildReturn);
    TqxSQLParser::SetStatementBuilder(kDeclare, buildDeclare);
    TqxSQLParser::SetStatementBuilder(kSet, buildSet);
    TqxSQLParser::SetStatementBuilder(kLeave, buildBare<TqxSqlBreakStatement>);
    TqxSQLParser::SetStatementBuilder(kIterate, buildBare<TqxSqlContinueStatement>);
    TqxSQLParser::SetStatementBuilder(kIf, buildIf);
    TqxSQLParser::SetStatementBuilder(kWhile, buildWhile);
    TqxSQLParser::SetStatementBuilder(kRepeat, buildRepeat);
    TqxSQLParser::SetStatementBuilder(kCall, buildCall);
    TqxSQLParser::SetStatementBuilder(kProcedureCall, BuildProcedureCall);
    TqxSQLParser::SetStatementBuilder(kTry, buildTry);
    TqxSQLParser::SetStatementBuilder(kSignal, buildSignal);
    TqxSQLParser::SetStatementBuilder(kExecuteImmediate, buildExecuteImmediate);
    TqxSQLParser::SetStatementBuilder(kOpen, buildOpen);
    TqxSQLParser::SetStatementBuilder(kFetch, buildFetch);
    TqxSQLParser::SetStatementBuilder(kClose, buildClose);
    TqxSqlDdlBuild::SetCreateBuilder(grCreateFunction, BuildCreateFunction);
    TqxSqlDdlBuild::SetCreateBuilder(grCreateProcedure, BuildCreateProcedure);
    TqxSqlDdlBuild::SetCreateBuilder(grCreateTrigger, BuildCreateTrigger);
    // The same builder also serves calls that stand inside a query, besides its slot for
    // statements above, so a change to it affects both uses.
    TqxSqlQueryBuild::SetProcedureCallBuilder(BuildProcedureCall);
}

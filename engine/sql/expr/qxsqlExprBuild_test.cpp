/*
 * Checks the tree that the building pass makes from SQL text, by compiling small scripts and
 * looking at nodes, tokens and flags. Each test hands its text to a helper that wraps it as
 * values, as a condition or as a whole script, then checks the error string before it reads the
 * tree, because a failed build leaves no tree to walk. The small functions at the top lead from an
 * expression or a condition down to the one factor, literal or predicate under test. The builders,
 * the test tables and the last DECLARE default are process-wide state, so the fixture sets the
 * builders before each test and clears up after it.
 */
#include "engine/sql/expr/qxsqlExprBuild.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlExprBuild_test {

// An absent token becomes "(none)", so a missing name or operator can be compared as a string like
// any other. Quoted tokens keep their quotes: 'ab' comes back with both apostrophes.
std::string text(const TTokenRecord* aToken) {
    return aToken ? u8(TokenText(aToken)) : "(none)";
}

// The only factor of the only term of an expression.
TqxSqlFac* soleFactor(TqxSqlSimpleExpression* aExpression) {
    // EXPECT is used because gtest's ASSERT macros return from the function without a value, which
    // a function returning a pointer can't do. A wrong count is therefore recorded and the walk
    // goes on to index 0.
    EXPECT_EQ(aExpression->GetTermCount(), 1);
    EXPECT_EQ(aExpression->GetTerm(0)->GetFactorCount(), 1);
    return aExpression->GetTerm(0)->GetFactor(0);
}
// Gives nullptr both when the factor is no literal and when the literal is of another class, so
// comparing the result with nullptr also tests the literal's class.
template <class Literal>
Literal* soleLiteral(TqxSqlSimpleExpression* aExpression) {
    auto* factor = dynamic_cast<TqxSqlFacLit*>(soleFactor(aExpression));
    return factor ? dynamic_cast<Literal*>(factor->FLiteral) : nullptr;
}
// Goes down to the leftmost factor and ignores the rest: for "a = 1 AND b = 2" it is the factor of
// a = 1. Tests that care about the other factors count them themselves.
TqxSqlCondFactor* firstFactor(TqxSqlCondExp* aCondition) {
    return aCondition->GetCondTerm(0)->GetCondFactor(0);
}
// Gives nullptr when the leftmost predicate is of another class, so the tests using it also check
// which predicate class the builder chose.
template <class Predicate>
Predicate* predicateOf(const TqxTestScript& aScript) {
    return dynamic_cast<Predicate*>(firstFactor(aScript.condition())->GetCondPrimary());
}

// gtest makes a new fixture object for each test, so the set-up and the clearing below run around
// every single test, not once for the whole group.
class SqlExprBuild : public ::testing::Test {
protected:
    SqlExprBuild() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        // The parser reaches the expression builders through what is registered here. The
        // destructor takes it back with false, so tests of other suites in the same program don't
        // run with these builders.
        qxTestSetExprBuilders(true);
    }
    ~SqlExprBuild() override {
        qxTestSetExprBuilders(false);
        // The tables and the DECLARE holder are globals that would otherwise carry one test's
        // contents into the next.
        gqxTestTables.clear();
        gqxTestDeclareHolder.reset();
        // Field references made the process-wide function hub.
        qxFreeServerWideResolverHub();
    }
};


// ---- Value expressions ---------------------------------------------------------------------

TEST_F(SqlExprBuild, ValueExpressionsKeepTheirLevelsOperatorsAndTokens) {
    {
        // a - -b: two terms, the second with aoMinus over a negated factor.
        TqxTestScript s = qxTestValues(u"a - -b");
        ASSERT_EQ(s.error, "");
        TqxSqlSimpleExpression* e = s.value();
        ASSERT_EQ(e->GetTermCount(), 2);
        // The first term has no operator in front of it, and the null token is the sign of that.
        // Its FAddOp can't tell, since it holds aoPlus even when nothing is written.
        EXPECT_EQ(e->GetTerm(0)->FAddOpTok, nullptr);
        EXPECT_EQ(e->GetTerm(1)->FAddOp, aoMinus);
        EXPECT_EQ(text(e->GetTerm(1)->FAddOpTok), "-");
        EXPECT_TRUE(e->GetTerm(1)->GetFactor(0)->FUnaryMinus);
        EXPECT_FALSE(e->GetTerm(0)->GetFactor(0)->FUnaryMinus);
        // Where the expression starts: the token before it, "(".
        EXPECT_EQ(text(e->FLocation), "(");
    }
    {
        // Concatenation and addition share one level, grouped from the left.
        TqxTestScript s = qxTestValues(u"a || b + c");
        ASSERT_EQ(s.error, "");
        TqxSqlSimpleExpression* e = s.value();
        // One flat list of three terms, not nested pairs. Each operator sits on its right-hand
        // term, so reading the list from the left gives (a || b) + c.
        ASSERT_EQ(e->GetTermCount(), 3);
        EXPECT_EQ(e->GetTerm(0)->FAddOp, aoPlus);
        EXPECT_EQ(e->GetTerm(1)->FAddOp, aoConcat);
        EXPECT_EQ(text(e->GetTerm(1)->FAddOpTok), "||");
        EXPECT_EQ(e->GetTerm(2)->FAddOp, aoPlus);
    }
    {
        TqxTestScript s = qxTestValues(u"a / b * c");
        ASSERT_EQ(s.error, "");
        TqxSqlTerm* t = s.value()->GetTerm(0);
        // The factor level works like the term level: the operator is kept on its right operand
        // and the first factor has moMul with no token. The order matters here, as a / b * c means
        // (a / b) * c.
        ASSERT_EQ(t->GetFactorCount(), 3);
        EXPECT_EQ(t->GetFactor(0)->FMulOp, moMul);
        EXPECT_EQ(t->GetFactor(0)->FMulOpTok, nullptr);
        EXPECT_EQ(t->GetFactor(1)->FMulOp, moDiv);
        EXPECT_EQ(text(t->GetFactor(1)->FMulOpTok), "/");
        EXPECT_EQ(t->GetFactor(2)->FMulOp, moMul);
        EXPECT_EQ(text(t->GetFactor(2)->FMulOpTok), "*");
    }
    {
        // Positional parameters number themselves in the order written.
        TqxTestScript s = qxTestValues(u"? + ?, ?");
        ASSERT_EQ(s.error, "");
        auto* p1 = dynamic_cast<TqxSqlFacParm*>(s.value(0)->GetTerm(0)->GetFactor(0));
        auto* p2 = dynamic_cast<TqxSqlFacParm*>(s.value(0)->GetTerm(1)->GetFactor(0));
        auto* p3 = dynamic_cast<TqxSqlFacParm*>(soleFactor(s.value(1)));
        ASSERT_TRUE(p1 && p2 && p3);
        // The numbers are compared with the first parameter's, so the test doesn't depend on where
        // counting starts. The third one stands in another value, which shows that counting goes
        // on across the comma.
        EXPECT_EQ(p2->FParmIndex, p1->FParmIndex + 1);
        EXPECT_EQ(p3->FParmIndex, p1->FParmIndex + 2);
    }
    {
        // A condition in parentheses is a value; so is a single value.
        TqxTestScript s = qxTestValues(u"(a = 1), (a)");
        ASSERT_EQ(s.error, "");
        auto* f1 = dynamic_cast<TqxSqlFacCond*>(soleFactor(s.value(0)));
        auto* f2 = dynamic_cast<TqxSqlFacCond*>(soleFactor(s.value(1)));
        ASSERT_TRUE(f1 && f2);
        // The value (a) is built as a condition, so the walk passes through a condition, a term
        // and a factor to reach a simple predicate with no operator and no right side.
        auto* inner = dynamic_cast<TqxSqlCPSimple*>(firstFactor(f2->FCondExp)->GetCondPrimary());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->FRelOp, roNone);
        EXPECT_EQ(inner->FSimpleExp2, nullptr);
    }
}

TEST_F(SqlExprBuild, FieldReferencesTakeTheirNamesByShape) {
    struct Case {
        const char16_t* sql;
        const char* database;
        const char* table;
        const char* field;
        int args;
    };
    // Names fill up from the right: the last one is the field, the one before it the table, the
    // one before that the database. A star leaves the field token null, and a call keeps its
    // function name in the field token, so f and f() look the same here.
    const Case cases[] = {
        {u"a", "(none)", "(none)", "a", 0},
        {u"t.a", "(none)", "t", "a", 0},
        {u"d.t.a", "d", "t", "a", 0},
        {u"t.*", "(none)", "t", "(none)", 0},
        {u"\"t x\".\"a b\"", "(none)", "\"t x\"", "\"a b\"", 0},
        {u"f()", "(none)", "(none)", "f", 0},
        {u"f(1, b + 2, 'x')", "(none)", "(none)", "f", 3},
        {u"d.t.a(1)", "d", "t", "a", 1},
        {u"CURRENT_DATE", "(none)", "(none)", "CURRENT_DATE", 0},
        {u"name", "(none)", "(none)", "name", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestValues(c.sql);
        // An ASSERT failure inside the loop ends the whole test, so later rows aren't tried; the
        // trace names the SQL text of the row that failed.
        ASSERT_EQ(s.error, "");
        auto* factor = dynamic_cast<TqxSqlFacColumn*>(soleFactor(s.value()));
        ASSERT_NE(factor, nullptr);
        TqxSqlFieldRef* r = factor->FFieldRef;
        EXPECT_EQ(text(r->FDatabaseName), c.database);
        EXPECT_EQ(text(r->FTableName), c.table);
        EXPECT_EQ(text(r->FFieldName), c.field);
        EXPECT_EQ(r->GetArgCount(), c.args);
    }
    // "f()" leaves no trace of its parentheses.
    TqxTestScript a = qxTestValues(u"f()"), b = qxTestValues(u"f");
    EXPECT_TRUE(a.value()->Equals(b.value()));
}

// Goes through the ways a script can fail: by syntax, by a refusal while building, and by a form
// that has no builder. Each has to leave an error text and no block.
TEST_F(SqlExprBuild, RefusalsAndAlternativesStillToComeEndTheBuild) {
    struct Case {
        const char16_t* sql;
        const char* error;
    };
    // Places are counted from 1 in the script as written. "LOGMESSAGE(" has 11 characters, so its
    // first argument starts at pos 12; after a minus sign the digits start at pos 13, and the
    // number is reported there, not at its sign.
    const Case cases[] = {
        // A named parameter is the engine's own syntax error at its ':'.
        {u"LOGMESSAGE(:p)",
         "Syntax error at line 1 pos 12: Invalid factor: named parameters are not supported: :p"},
        {u"LOGMESSAGE(1 +\n -:p)",
         "Syntax error at line 2 pos 3: Invalid factor: named parameters are not supported: :p"},
        {u"LOGMESSAGE(SUM(MAX(a)))", "Aggregate functions may not be nested"},
        // The literal NULL on the right of any comparison, at its operator.
        {u"SET x = a = NULL",
         "Comparing against literal NULL is not allowed ( at line 1, pos 11). Use an IS NULL test "
         "instead"},
        {u"SET x = b AND\n  a <> NULL",
         "Comparing against literal NULL is not allowed ( at line 2, pos 5). Use an IS NULL test "
         "instead"},
        {u"SET x = a % NULL",
         "Comparing against literal NULL is not allowed ( at line 1, pos 11). Use an IS NULL test "
         "instead"},
        // Syntax: no unary plus, no second minus, no bare SUBSTRING commas.
        {u"LOGMESSAGE(a + +b)", "(syntax)"},
        {u"LOGMESSAGE(- -b)", "(syntax)"},
        {u"SET x = a = b = c", "(syntax)"},
        // Integers beyond 64 bits never wrap.
        {u"LOGMESSAGE(9223372036854775808)",
         "Number out of range: 9223372036854775808 at line 1, pos 12"},
        {u"LOGMESSAGE(-9223372036854775808)",
         "Number out of range: 9223372036854775808 at line 1, pos 13"},
        {u"DECLARE x BIGINT DEFAULT -9223372036854775809",
         "Number out of range: 9223372036854775809 at line 1, pos 27"},
        {u"DECLARE x BIGINT DEFAULT -1.5", "(syntax)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCompile(c.sql);
        // "(syntax)" is a marker in the table, not a message: for those rows only the start of the
        // error is compared, while the others must match to the last character.
        if (std::string(c.error) == "(syntax)")
            EXPECT_TRUE(s.error.starts_with("Syntax error")) << s.error;
        else
            EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.block, nullptr);
    }
    // Without a query builder every sub-query form ends the build.
    TqxSqlExprBuilder::SetQueryBuilder(nullptr);
    // The method name in the message follows the rule asked for: UNIQUE asks for a TableExp, the
    // other forms here for a Select.
    const Case subQueries[] = {
        {u"LOGMESSAGE((SELECT a FROM t))", "Error in statement: Method not implemented:BuildSelect"},
        {u"SET x = EXISTS (SELECT a FROM t)",
         "Error in statement: Method not implemented:BuildSelect"},
        {u"SET x = UNIQUE (SELECT a FROM t)",
         "Error in statement: Method not implemented:BuildTableExp"},
        {u"SET x = a > ALL (SELECT b FROM t)",
         "Error in statement: Method not implemented:BuildSelect"},
    };
    for (const Case& c : subQueries) {
        TqxTestScript s = qxTestCompile(c.sql);
        EXPECT_EQ(s.error, c.error) << u8(c.sql);
        EXPECT_EQ(s.block, nullptr);
    }
    // The nullptr above changed static state, not just this script's, so the set-up is done again
    // before anything else is compiled.
    qxTestSetExprBuilders(true);
    // The refusals are plain exceptions, not SQL ones.
    TqxSQLTokenizer tokenizer;
    // The parser is run by hand here because the script helper turns a failure into text, which
    // loses the exception's class. The parser gets only a raw pointer to the token list, so the
    // list is declared first and outlives it.
    std::unique_ptr<TTokenList> tokens;
    const std::u16string sql = u"SET x = a = NULL";
    ASSERT_TRUE(tokenizer.Tokenize(sql.data(), sql.size(), false, tokens));
    TqxSQLParser parser(tokens.get());
    // Comparing with NULL is correct grammar, so Parse accepts it; the refusal comes only when
    // Compile builds the nodes.
    ASSERT_TRUE(parser.Parse());
    EXPECT_THROW(parser.Compile(), ErtlException);
}

// ---- Literals ------------------------------------------------------------------------------

TEST_F(SqlExprBuild, LiteralsKeepTheirTokensAndFlags) {
    TqxSqlContext context(nullptr, TqxDateTime{}, nullptr);
    {
        TqxTestScript s = qxTestValues(u"'ab' 'cd', N'ab' 'cd', 'x'");
        ASSERT_EQ(s.error, "");
        auto* two = soleLiteral<TqxSQLStringLiteral>(s.value(0));
        ASSERT_NE(two, nullptr);
        // The list is filled only when a literal is written in several pieces: two pieces give 2
        // entries, while the single 'x' below gives 0, not 1. Code reading the pieces has to
        // handle the empty list.
        EXPECT_EQ(two->MultiValueList.size(), 2u);
        EXPECT_FALSE(two->FIsUnicode);
        EXPECT_EQ(u8(two->GetValue(&context).AsString()), "abcd");
        // One N before the first piece marks the whole literal as Unicode.
        EXPECT_TRUE(soleLiteral<TqxSQLStringLiteral>(s.value(1))->FIsUnicode);
        EXPECT_EQ(soleLiteral<TqxSQLStringLiteral>(s.value(2))->MultiValueList.size(), 0u);
    }
    {
        TqxTestScript s = qxTestValues(u"U&'\\0041' UESCAPE '\\', U&'d\\0061t'");
        ASSERT_EQ(s.error, "");
        auto* escaped = soleLiteral<TqxSqlUnicodeLiteral>(s.value(0));
        ASSERT_NE(escaped, nullptr);
        // The escape is kept as its token, quotes included; without a UESCAPE clause it stays
        // null.
        EXPECT_EQ(text(escaped->FEscape), "'\\'");
        EXPECT_EQ(soleLiteral<TqxSqlUnicodeLiteral>(s.value(1))->FEscape, nullptr);
    }
    {
        TqxTestScript s = qxTestValues(u"X'0A0B' 'FF'");
        ASSERT_EQ(s.error, "");
        auto* blob = soleLiteral<TqxSqlBlobLiteral>(s.value());
        ASSERT_NE(blob, nullptr);
        // Both pieces are in the list, the first one too.
        EXPECT_EQ(blob->ValueNewFormatList.size(), 2u);
        EXPECT_EQ(blob->FValueOldFormat, nullptr);
    }
    {
        TqxTestScript s = qxTestValues(u"TRUE, FALSE, UNKNOWN, NULL, 42, 2.5, -1.5");
        ASSERT_EQ(s.error, "");
        EXPECT_TRUE(soleLiteral<TqxSqlBooleanLiteral>(s.value(0))->FValue.AsBoolean());
        EXPECT_FALSE(soleLiteral<TqxSqlBooleanLiteral>(s.value(1))->FValue.AsBoolean());
        // UNKNOWN is a boolean literal whose value is null, whereas NULL has a literal class of
        // its own.
        EXPECT_TRUE(soleLiteral<TqxSqlBooleanLiteral>(s.value(2))->FValue.IsNull());
        EXPECT_NE(soleLiteral<TqxSqlNullLiteral>(s.value(3)), nullptr);
        EXPECT_EQ(soleLiteral<TqxSqlIntegerLiteral>(s.value(4))->FValue, 42);
        EXPECT_EQ(text(soleLiteral<TqxSqlFloatLiteral>(s.value(5))->FValue), "2.5");
        // As a value, a minus belongs to the factor.
        EXPECT_TRUE(soleFactor(s.value(6))->FUnaryMinus);
        EXPECT_EQ(text(soleLiteral<TqxSqlFloatLiteral>(s.value(6))->FValue), "1.5");
    }
    {
        TqxTestScript s = qxTestValues(u"DATE '2014-05-06', TIME '07:08:09', "
                                       u"TIMESTAMP '2014-05-06 07:08:09', "
                                       u"GUID '{12345678-1234-1234-1234-123456789ABC}'");
        ASSERT_EQ(s.error, "");
        // The token kept is the quoted string after the keyword; the literal's class alone says
        // that it is a date.
        EXPECT_EQ(text(soleLiteral<TqxSqlDateLiteral>(s.value(0))->FValue), "'2014-05-06'");
        EXPECT_EQ(text(soleLiteral<TqxSqlTimeLiteral>(s.value(1))->FValue), "'07:08:09'");
        EXPECT_NE(soleLiteral<TqxSqlTimestampLiteral>(s.value(2)), nullptr);
        EXPECT_NE(soleLiteral<TqxSqlGuidLiteral>(s.value(3)), nullptr);
    }
    {
        // The range is judged by value and not by the number of digits: the second literal has 22
        // digits, yet is the same number as the first.
        TqxTestScript s = qxTestValues(u"9223372036854775807, 0009223372036854775807");
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(soleLiteral<TqxSqlIntegerLiteral>(s.value(0))->FValue, INT64_MAX);
        EXPECT_EQ(soleLiteral<TqxSqlIntegerLiteral>(s.value(1))->FValue, INT64_MAX);
    }
    // Column defaults: a signed integer, the least 64-bit value included.
    struct Default {
        const char16_t* sql;
        int64_t value;
    };
    // In a DEFAULT the sign is read together with the digits. 9223372036854775808 is one more than
    // INT64_MAX, so it fits only when negative; the same digits as a plain value are refused,
    // because there the minus belongs to the factor.
    for (const Default& d : {Default{u"DECLARE x BIGINT DEFAULT -5", -5},
                             Default{u"DECLARE x BIGINT DEFAULT 5", 5},
                             Default{u"DECLARE x BIGINT DEFAULT -9223372036854775808", INT64_MIN},
                             Default{u"DECLARE x BIGINT DEFAULT -0009223372036854775808", INT64_MIN},
                             Default{u"DECLARE x BIGINT DEFAULT -9223372036854775807",
                                     -INT64_MAX}}) {
        SCOPED_TRACE(u8(d.sql));
        TqxTestScript s = qxTestCompile(d.sql);
        ASSERT_EQ(s.error, "");
        // The default isn't part of the script result but is left in a global, so it is read right
        // after its own compile and before the next row's.
        auto* literal = dynamic_cast<TqxSqlIntegerLiteral*>(gqxTestDefault);
        ASSERT_NE(literal, nullptr);
        EXPECT_EQ(literal->FValue, d.value);
    }
    TqxTestScript s = qxTestCompile(u"DECLARE x VARCHAR(5) DEFAULT 'ab' 'c'");
    ASSERT_EQ(s.error, "");
    EXPECT_NE(dynamic_cast<TqxSQLStringLiteral*>(gqxTestDefault), nullptr);
}

// ---- Conditions ----------------------------------------------------------------------------

TEST_F(SqlExprBuild, ComparisonsTakeTheirOperatorInTheWrittenOrder) {
    struct Case {
        const char16_t* sql;
        TqxSqlRelOp op;
        const char* token;
    };
    // Only a bare NULL on the right is refused. The last rows show what passes: NULL in
    // parentheses, on either side, is a condition factor and no longer a literal, and NULL + 1 is
    // an expression of two terms.
    const Case cases[] = {
        {u"a = 1", roEQ, "="},          {u"a <= 1", roLE, "<="},
        {u"a < 1", roL, "<"},           {u"a > 1", roG, ">"},
        {u"a >= 1", roGE, ">="},        {u"a <> 1", roNE, "<>"},
        {u"a % 'ab'", roBeginsWith, "%"}, {u"a %% 'ab'", roDoesNotBeginWith, "%%"},
        {u"(NULL) = a", roEQ, "="},       {u"a = (NULL)", roEQ, "="},
        {u"a = NULL + 1", roEQ, "="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCondition(c.sql);
        ASSERT_EQ(s.error, "");
        auto* p = predicateOf<TqxSqlCPSimple>(s);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->FRelOp, c.op);
        EXPECT_EQ(text(p->FRelOpTok), c.token);
        ASSERT_NE(p->FSimpleExp2, nullptr);
        // The tested expression is the predicate's now.
        EXPECT_EQ(p->FSimpleExp1->Keeper(), p);
    }
    // A bare value is a condition of its own.
    TqxTestScript bare = qxTestCondition(u"b");
    ASSERT_EQ(bare.error, "");
    auto* p = predicateOf<TqxSqlCPSimple>(bare);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FRelOp, roNone);
    EXPECT_EQ(p->FSimpleExp2, nullptr);
}

TEST_F(SqlExprBuild, ConditionsGroupNotAndOrAndThePredicatesTakeTheirFlags) {
    {
        // NOT binds tighter than AND, AND tighter than OR.
        TqxTestScript s = qxTestCondition(u"NOT a = 1 AND b = 2 OR c = 3");
        ASSERT_EQ(s.error, "");
        TqxSqlCondExp* c = s.condition();
        // OR separates the terms and AND the factors inside a term, so the text becomes (NOT a = 1
        // AND b = 2) and (c = 3), with 2 factors in the first term and 1 in the second.
        ASSERT_EQ(c->GetCondTermCount(), 2);
        ASSERT_EQ(c->GetCondTerm(0)->GetCondFactorCount(), 2);
        EXPECT_TRUE(c->GetCondTerm(0)->GetCondFactor(0)->FUnaryNot);
        EXPECT_FALSE(c->GetCondTerm(0)->GetCondFactor(1)->FUnaryNot);
        EXPECT_EQ(c->GetCondTerm(1)->GetCondFactorCount(), 1);
        // Locations: the token consumed before the term and the factor.
        EXPECT_EQ(text(c->GetCondTerm(0)->FLocation), "=");
        EXPECT_EQ(text(c->GetCondTerm(0)->GetCondFactor(1)->FLocation), "AND");
        EXPECT_EQ(text(c->GetCondTerm(1)->FLocation), "OR");
    }
    {
        // A parenthesised condition is a value factor of a bare predicate.
        TqxTestScript s = qxTestCondition(u"(a = 1 OR b = 2) AND c = 3");
        ASSERT_EQ(s.error, "");
        auto* p = predicateOf<TqxSqlCPSimple>(s);
        ASSERT_NE(p, nullptr);
        // The parentheses aren't dissolved into the outer condition: its first factor is a
        // predicate without an operator, and the OR with its two terms stays in the nested
        // condition.
        EXPECT_EQ(p->FRelOp, roNone);
        auto* inner = dynamic_cast<TqxSqlFacCond*>(soleFactor(p->FSimpleExp1));
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->FCondExp->GetCondTermCount(), 2);
    }
    {
        TqxTestScript s = qxTestCondition(u"a NOT BETWEEN 1 AND b + 5");
        ASSERT_EQ(s.error, "");
        auto* p = predicateOf<TqxSqlCPBetween>(s);
        ASSERT_NE(p, nullptr);
        // A NOT after the tested expression is kept on the predicate, a NOT in front of it on the
        // condition factor. The next block has the leading form and expects the two flags the
        // other way round.
        EXPECT_TRUE(p->FNegated);
        EXPECT_FALSE(firstFactor(s.condition())->FUnaryNot);
        EXPECT_EQ(p->FSimpleExp->Keeper(), p);
        EXPECT_NE(soleLiteral<TqxSqlIntegerLiteral>(p->FSimpleLow), nullptr);
        // The AND inside BETWEEN belongs to the predicate and starts no new factor; the upper
        // bound then takes all of b + 5, which makes two terms.
        EXPECT_EQ(p->FSimpleHigh->GetTermCount(), 2);
    }
    {
        TqxTestScript s = qxTestCondition(u"NOT a BETWEEN 1 AND 5");
        ASSERT_EQ(s.error, "");
        EXPECT_FALSE(predicateOf<TqxSqlCPBetween>(s)->FNegated);
        EXPECT_TRUE(firstFactor(s.condition())->FUnaryNot);
    }
    // IS NOT keeps the word tested and sets a flag beside it. IS NOT FALSE isn't turned into IS
    // TRUE, since the two differ for an unknown value: the first holds and the second doesn't.
    struct Is {
        const char16_t* sql;
        TqxSqlIsOp op;
        bool negated;
    };
    for (const Is& c : {Is{u"a IS NULL", ioNull, false}, Is{u"a IS NOT NULL", ioNull, true},
                        Is{u"a IS TRUE", ioTrue, false}, Is{u"a IS NOT FALSE", ioFalse, true},
                        Is{u"a IS UNKNOWN", ioUnknown, false},
                        Is{u"a IS NOT UNKNOWN", ioUnknown, true}}) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCondition(c.sql);
        ASSERT_EQ(s.error, "");
        auto* p = predicateOf<TqxSqlCPIs>(s);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->FIsOp, c.op);
        // This FUnaryNot is the predicate's own, not the flag of the same name on the condition
        // factor, which stands for a leading NOT.
        EXPECT_EQ(p->FUnaryNot, c.negated);
    }
}

} // namespace qxsqlExprBuild_test

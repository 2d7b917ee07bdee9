/*
 * Parses CONTAINS conditions through the test builders and checks the predicate trees that come
 * out. A test calls qxTestCondition, makes sure that no error was reported, and in most cases
 * takes the predicate out with containsOf. From there the tests cover the shape and text of the
 * tree, clones and equality, visiting order, the refusal to be evaluated or stored, and what the
 * surrounding condition returns from GetContainsPrimary. The fixture has to switch the expression
 * builders on before a condition is parsed.
 */
#include "engine/sql/expr/qxsqlFullText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlFullText_test {

// Looks only at the first factor of the first term, so the CONTAINS must stand first in the
// condition. Any other predicate there gives nullptr through the dynamic_cast.
TqxSqlCPContains* containsOf(const TqxTestScript& aScript) {
    return dynamic_cast<TqxSqlCPContains*>(
        aScript.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
}

// "[NOT ][STARTS WITH ]text" of each factor, " AND " between factors and
// " | " between terms.
std::string shape(const TqxSqlCPContains* aContains) {
    // A predicate without terms gives the empty string. The text shows the tree independently of
    // the nodes' own ToString, whose spacing is checked separately.
    std::string text;
    for (int32_t t = 0; t < aContains->GetTermCount(); ++t) {
        if (t > 0)
            text += " | ";
        const TqxSqlFullTextSearchTerm* term = aContains->GetTerm(t);
        for (int32_t f = 0; f < term->GetFactorCount(); ++f) {
            const TqxSqlFullTextSearchFactor* factor = term->GetFactor(f);
            if (f > 0)
                text += " AND ";
            text += factor->FNegated ? "NOT " : "";
            text += factor->FStartsWith ? "STARTS WITH " : "";
            // The expression's text may bring its own leading space. That is why the case with w
            // below expects two blanks after STARTS WITH.
            text += u8(factor->GetExpr()->ToString());
        }
    }
    return text;
}

// Sets up the process-wide state the parser needs: the registered expression classes and the
// expression builders.
class SqlFullText : public ::testing::Test {
protected:
    SqlFullText() {
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
    }
    // The builder switch and the resolver hub live outside the fixture, so they are reset here and
    // the next test starts from the same state.
    ~SqlFullText() override {
        qxTestSetExprBuilders(false);
        qxFreeServerWideResolverHub();
    }
    // Null pointers and a zero date are enough, because the predicate answers or raises without
    // reading the context.
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

TEST_F(SqlFullText, TheBuilderMakesTermsAndFactorsInWrittenOrder) {
    struct TCase {
        const char16_t* condition;
        const char* index;
        const char* shape;
        const char* text;
    };
    // The uneven blanks in the expected text come from joining the parts. A factor starts with "
    // NOT " or " ", and the term adds "AND " between two, so " NOT 'a'" + "AND " + " STARTS WITH
    // 'b'" gives " NOT 'a'AND  STARTS WITH 'b'". With no terms nothing follows the comma, not even
    // a blank.
    const TCase cases[] = {
        {u"CONTAINS(ix, NOT 'a' AND STARTS WITH 'b' OR 'c')", "ix",
         "NOT 'a' AND STARTS WITH 'b' | 'c'", "CONTAINS(ix, NOT 'a'AND  STARTS WITH 'b'OR  'c')"},
        {u"CONTAINS(ix, )", "ix", "", "CONTAINS(ix,)"},
        {u"CONTAINS(\"Full Ix\", 'a' AND 'b' OR 'c')", "Full Ix", "'a' AND 'b' | 'c'",
         "CONTAINS(Full Ix, 'a'AND  'b'OR  'c')"},
        {u"CONTAINS(ix, NOT STARTS WITH w || 'x')", "ix", "NOT STARTS WITH  w || 'x'",
         "CONTAINS(ix, NOT STARTS WITH w || 'x')"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.condition));
        TqxTestScript s = qxTestCondition(c.condition);
        ASSERT_EQ(s.error, "");
        TqxSqlCPContains* contains = containsOf(s);
        ASSERT_NE(contains, nullptr);
        EXPECT_EQ(u8(contains->GetIndexNameStr()), c.index);
        // A parsed predicate still holds its name token. The next test shows that a clone does
        // not.
        EXPECT_NE(contains->FIndexName, nullptr);
        EXPECT_EQ(shape(contains), c.shape);
        EXPECT_EQ(u8(contains->ToString()), c.text);
        EXPECT_EQ(u8(contains->GetTitle(true)), "CONTAINS");
    }
}

TEST_F(SqlFullText, ClonesKeepEverythingAndEqualityTellsStartsWithApart) {
    TqxTestScript s = qxTestCondition(u"CONTAINS(ix, NOT 'a' AND STARTS WITH 'b' OR 'c')");
    ASSERT_EQ(s.error, "");
    TqxSqlCPContains* contains = containsOf(s);
    // The printed condition reads back as the same tree.
    TqxTestScript again = qxTestCondition(s.condition()->ToString());
    ASSERT_EQ(again.error, "");
    // Compares whole conditions, so this also covers the nodes between the condition and the
    // predicate.
    EXPECT_TRUE(again.condition()->Equals(s.condition()));
    auto* copy = static_cast<TqxSqlCPContains*>(contains->Clone(s.statement()));
    EXPECT_EQ(shape(copy), shape(contains));
    // Assign carries the index name over as text, so the clone has no token and still answers
    // "ix".
    EXPECT_EQ(copy->FIndexName, nullptr);
    EXPECT_EQ(u8(copy->GetIndexNameStr()), "ix");
    EXPECT_TRUE(copy->Equals(contains));
    EXPECT_TRUE(contains->Equals(copy));
    // Index names equal ignoring case.
    copy->SetIndexNameStr(u"IX");
    EXPECT_TRUE(copy->Equals(contains));
    copy->SetIndexNameStr(u"other");
    EXPECT_FALSE(copy->Equals(contains));
    // Puts the name back, so that the inequalities below can only come from the factors.
    copy->SetIndexNameStr(u"ix");
    // Two factors that differ only in STARTS WITH, or only in NOT.
    TqxSqlFullTextSearchFactor* factor = copy->GetTerm(0)->GetFactor(1);
    factor->FStartsWith = false;
    EXPECT_FALSE(factor->Equals(contains->GetTerm(0)->GetFactor(1)));
    EXPECT_FALSE(copy->Equals(contains));
    // STARTS WITH is restored before NOT is changed, so each flag is tested as the only
    // difference.
    factor->FStartsWith = true;
    factor->FNegated = true;
    EXPECT_FALSE(copy->Equals(contains));
    factor->FNegated = false;
    EXPECT_TRUE(copy->Equals(contains));
    // A term more, or a factor more.
    copy->AddTerm(static_cast<TqxSqlFullTextSearchTerm*>(copy->GetTerm(1)->Clone(copy)));
    // The copy now has three terms against two. The added one repeats an existing term, so the
    // count alone must make the difference.
    EXPECT_FALSE(copy->Equals(contains));
    auto* term = static_cast<TqxSqlFullTextSearchTerm*>(contains->GetTerm(1)->Clone(copy));
    EXPECT_TRUE(term->Equals(contains->GetTerm(1)));
    // Two equal factors against one: a repeated factor is not folded away.
    term->AddFactor(static_cast<TqxSqlFullTextSearchFactor*>(term->GetFactor(0)->Clone(term)));
    EXPECT_FALSE(term->Equals(contains->GetTerm(1)));
    // Other classes.
    EXPECT_FALSE(contains->Equals(contains->GetTerm(0)));
    EXPECT_EQ(qxTestErrorText([&] { copy->Assign(*contains->GetTerm(0)); }),
              "TqxSqlFullTextSearchTerm not compatible with TqxSqlCPContains");
    // Clear frees every term.
    copy->Clear();
    EXPECT_EQ(copy->GetTermCount(), 0);
    EXPECT_EQ(u8(copy->ToString()), "CONTAINS(ix,)");
}

TEST_F(SqlFullText, TraverseVisitsThePredicateThenEachTermAndFactor) {
    TqxTestScript s = qxTestCondition(u"CONTAINS(ix, 'a' AND 'b' OR 'c')");
    ASSERT_EQ(s.error, "");
    std::vector<std::string> visited;
    containsOf(s)->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            const std::string name = u8(aNode->ClassName());
            // The walk also goes into the nodes inside each expression. The filter keeps the
            // full-text nodes and the expression roots, and substr(6) cuts the "TqxSql" prefix.
            if (name.find("Contains") != std::string::npos ||
                name.find("FullText") != std::string::npos || name == "TqxSqlSimpleExpression")
                visited.push_back(name.substr(6));
        },
        nullptr, true);
    // Depth first: a factor's expression comes directly after the factor and before its next
    // sibling.
    const std::vector<std::string> expected = {
        "CPContains",         "FullTextSearchTerm",   "FullTextSearchFactor",
        "SimpleExpression",   "FullTextSearchFactor", "SimpleExpression",
        "FullTextSearchTerm", "FullTextSearchFactor", "SimpleExpression"};
    EXPECT_EQ(visited, expected);
}

TEST_F(SqlFullText, ThePredicateIsNeverEvaluatedRowByRow) {
    // The leading "!" is how qxTestTruth marks a raised error.
    EXPECT_EQ(qxTestTruth(u"CONTAINS(ix, 'a')", &context_),
              "!CONTAINS cannot be called in this context");
    // In a select list, inside parentheses.
    TqxTestScript s = qxTestValues(u"(CONTAINS(ix, 'a'))");
    // Parsing succeeds in a select list too; the refusal comes only from GetValue.
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(qxTestErrorText([&] { s.value()->GetValue(&context_); }),
              "CONTAINS cannot be called in this context");
    TqxTestScript c = qxTestCondition(u"CONTAINS(ix, 'a')");
    TqxSqlCPContains* contains = containsOf(c);
    EXPECT_TRUE(contains->IsDeterministic(&context_, false));
    EXPECT_FALSE(contains->IsCorrelatedSubquery(&context_));
    EXPECT_FALSE(contains->DependsOn(&context_, nullptr));
    EXPECT_FALSE(contains->RefersTo(u"t"));
    EXPECT_FALSE(contains->RefersTo2(u"t", u"a"));
    EXPECT_FALSE(contains->RefersToContextVars(&context_));
    EXPECT_FALSE(contains->IsValidFilterStatement());
    EXPECT_TRUE(contains->AllColumnReferencesQualified(u"t", nullptr));
    // Validation passes as well, so nothing before evaluation reports the misplaced predicate.
    EXPECT_EQ(qxTestErrorText([&] { contains->Validate(&context_); }), "(nothing raised)");
    EXPECT_FALSE(contains->Simplify());
}

TEST_F(SqlFullText, TheConditionHandsOverASingleContainsAndRefusesCombinations) {
    // Carries the "!" that the comparison at the end of the loop puts before a raised message.
    const char* combined = "!Combining separate CONTAINS phrases with OR in a single table "
                           "expression is not currently supported";
    struct TCase {
        const char16_t* condition;
        const char* primary;
    };
    // AND binds tighter than OR, so "x = 1 OR y = 2 AND CONTAINS(...)" is two terms, with the
    // CONTAINS inside the second. NOT makes no difference beside another factor: the combination
    // still raises. Only a lone NOT CONTAINS gives no primary.
    const TCase cases[] = {
        {u"CONTAINS(ix, 'a')", "CONTAINS(ix, 'a')"},
        {u"CONTAINS(ix, 'a') OR x = 1", combined},
        {u"x = 1 OR CONTAINS(ix, 'a')", combined},
        {u"CONTAINS(ix, 'a') AND x = 1", combined},
        {u"x = 1 AND NOT CONTAINS(ix, 'a')", combined},
        {u"x = 1 OR y = 2 AND CONTAINS(ix, 'a')", combined},
        {u"x = 1 OR y = 2", "(none)"},
        {u"x = 1 AND y = 2", "(none)"},
        {u"x = 1", "(none)"},
        // Under NOT the predicate is evaluated, which refuses it.
        {u"NOT CONTAINS(ix, 'a')", "(none)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.condition));
        TqxTestScript s = qxTestCondition(c.condition);
        ASSERT_EQ(s.error, "");
        std::string primary;
        const std::string raised = qxTestErrorText([&] {
            TqxSqlCP* found = s.condition()->GetContainsPrimary();
            primary = found ? u8(found->ToString()) : "(none)";
        });
        // When GetContainsPrimary raises, primary was never assigned, so the message is compared
        // instead.
        EXPECT_EQ(raised == "(nothing raised)" ? primary : "!" + raised, c.primary);
    }
}

TEST_F(SqlFullText, NoStoredForm) {
    // A view or routine holding CONTAINS is refused when it is written.
    TqxTestScript s = qxTestCondition(u"x = 1 AND CONTAINS(ix, STARTS WITH 'a')");
    ASSERT_EQ(s.error, "");
    // The factor x = 1 does not help: one CONTAINS anywhere below makes writing the whole
    // condition fail.
    EXPECT_EQ(qxTestErrorText([&] { writeNode(*s.condition()); }),
              "CONTAINS cannot be stored in a compiled statement");
    // None of the classes can be read.
    for (const char16_t* name :
         {u"TqxSqlCPContains", u"TqxSqlFullTextSearchTerm", u"TqxSqlFullTextSearchFactor"})
        EXPECT_EQ(qxSqlFindPSMClass(name), nullptr) << u8(name);
    // The body of a plain factor reads back as the factor.
    TqxTestScript t = qxTestCondition(u"CONTAINS(ix, NOT 'a' AND w)");
    ASSERT_EQ(t.error, "");
    TqxSqlFullTextSearchFactor* factor = containsOf(t)->GetTerm(0)->GetFactor(0);
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    factor->SaveToStream(writer);
    // Writing left the position at the end of the stream, so it must go back to the start before
    // reading.
    stream.SetPosition(0);
    TqxSqlPSMReader reader(stream);
    auto* read = new TqxSqlFullTextSearchFactor(t.statement());
    read->LoadFromStream(reader);
    EXPECT_TRUE(read->Equals(factor));
    // Nothing left over shows that the reader takes exactly the bytes the writer made.
    EXPECT_EQ(reader.Remaining(), 0);
    // A STARTS WITH factor has no place in the body.
    TqxTestScript p = qxTestCondition(u"CONTAINS(ix, STARTS WITH 'a')");
    ASSERT_EQ(p.error, "");
    TqxSqlFullTextSearchFactor* prefix = containsOf(p)->GetTerm(0)->GetFactor(0);
    EXPECT_EQ(qxTestErrorText([&] { prefix->SaveToStream(writer); }),
              "CONTAINS cannot be stored in a compiled statement");
}

} // namespace qxsqlFullText_test

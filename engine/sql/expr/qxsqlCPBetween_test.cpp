/*
 * Checks the SQL predicates BETWEEN and IS by building condition texts and evaluating them over
 * the current row of a test table. The fixture registers the node classes, switches the expression
 * builders on and lists table t for name lookup, so conditions can name its columns directly.
 * Tests of results go through truth(), which gives a string; tests of structure take a script from
 * qxTestCondition and walk from condition to term, factor and primary. Several of these evaluate
 * first and look at the nodes afterwards, because evaluation replaces nodes and fills in stored
 * constants.
 */
#include "engine/sql/expr/qxsqlCPBetween.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlCPBetween_test {

// Table t: i, j Int32; b Boolean; d Double; c NullString(6) blank-padded
// (CHAR); v NullString(6); pl NullString(6) Polish. Table u: the same i.
class SqlBetweenIs : public ::testing::Test {
protected:
    SqlBetweenIs() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"i", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"j", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"b", u"", qxtBoolean, 0, 0, false);
        fields.AddField(u"d", u"", qxtDouble, 0, 0, false);
        // The fifth argument is the only difference between c and v: 1 makes the blank-padded
        // column, 0 the plain one.
        fields.AddField(u"c", u"", qxtNullString, 6, 1, false);
        fields.AddField(u"v", u"", qxtNullString, 6, 0, false);
        // Only this column carries a locale, so the ordering cases on pl show whether the column's
        // own collation is used.
        fields.AddField(u"pl", u"", qxtNullString, 6, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(1045);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        // Both proxies have the same columns, but only t is listed below. A bare i therefore has
        // one table to resolve to, and u stays aside for the rebinding test.
        other_ = std::make_unique<TqxSqlTestTableProxy>(u"u", fields);
        gqxTestTables = {table_.get()};
    }
    // Undoes the global state set up by the constructor. The list holds raw pointers to the
    // proxies, so it is emptied here, before the members that own them are destroyed.
    ~SqlBetweenIs() override {
        qxTestSetExprBuilders(false);
        gqxTestTables.clear();
        qxFreeServerWideResolverHub();
    }
    // The truth of a condition over the current row; the build's or the
    // evaluation's error as "!" and its text.
    std::string truth(const std::u16string& aCondition) {
        return qxTestTruth(aCondition, &context_);
    }

    // Declared before the proxies built from its fields: members are destroyed in reverse order,
    // so the proxies go first.
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_, other_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


TEST_F(SqlBetweenIs, BetweenOverValuesAndNulls) {
    // Only i gets a value. j is left unset, and the expected results below count it as NULL.
    table_->SetValue(u"i", TqxVariant(5));
    struct Case {
        const char16_t* sql;
        const char* expected;
    };
    // The bounds are taken in the order written and are not swapped: 5 BETWEEN 10 AND 1 fails at 5
    // >= 10. Both ends belong to the range, so 5 BETWEEN 5 AND 5 holds.
    const Case withFive[] = {
        {u"5 BETWEEN 1 AND 10", "TRUE"},
        {u"5 NOT BETWEEN 1 AND 10", "FALSE"},
        {u"5 BETWEEN 10 AND 1", "FALSE"},
        {u"i BETWEEN 5 AND 5", "TRUE"},
        {u"i BETWEEN j AND 10", "UNKNOWN"},
        {u"i NOT BETWEEN 1 AND j", "UNKNOWN"},
        {u"5 NOT BETWEEN NULL AND 10", "UNKNOWN"},
        {u"5 NOT BETWEEN 1 AND NULL", "UNKNOWN"},
        {u"i NOT BETWEEN NULL AND 10", "UNKNOWN"},
        // A NULL bound leaves only its own test unknown: as x >= low AND
        // x <= high, a false test decides.
        {u"5 NOT BETWEEN NULL AND 3", "TRUE"},
        {u"5 BETWEEN NULL AND 3", "FALSE"},
        {u"5 NOT BETWEEN 7 AND NULL", "TRUE"},
        {u"i NOT BETWEEN j AND 3", "TRUE"},
        {u"TRUE AND NULL BETWEEN 1 AND 10", "!Literal NULL cannot be used in this context"},
    };
    for (const Case& c : withFive) {
        SCOPED_TRACE(u8(c.sql));
        EXPECT_EQ(truth(c.sql), c.expected);
    }
    // With the tested value NULL both comparisons are unknown, and negating unknown gives unknown
    // again, so all three spellings agree.
    table_->SetNull(u"i");
    EXPECT_EQ(truth(u"i NOT BETWEEN 1 AND 10"), "UNKNOWN");
    EXPECT_EQ(truth(u"i BETWEEN 1 AND 10"), "UNKNOWN");
    EXPECT_EQ(truth(u"NOT i BETWEEN 1 AND 10"), "UNKNOWN");
}

// BETWEEN compares as the two comparisons of its split form do: texts by
// their locale and trailing-blank rules, doubles with the comparison's
// tolerance. Each case holds in both forms, negated or not.
TEST_F(SqlBetweenIs, BetweenAgreesWithItsSplitForm) {
    table_->SetValue(u"c", TqxVariant(std::u16string(u"ab")));
    table_->SetValue(u"v", TqxVariant(std::u16string(u"ab")));
    table_->SetValue(u"pl", TqxVariant(std::u16string(u"ąb")));
    // In binary doubles this sum is 0.30000000000000004, slightly above 0.3, so the cases on d
    // with a bound of 0.3 depend on how the comparison treats nearly equal numbers.
    table_->SetValue(u"d", TqxVariant(0.1 + 0.2));
    struct Case {
        const char16_t* x;
        const char16_t* low;
        const char16_t* high;
        const char* expected;
    };
    // For the unpadded v a trailing blank counts: 'ab' is less than 'ab ', so 'ab ' fails as its
    // low bound and passes as its high bound.
    const Case cases[] = {
        // CHAR values compare without their trailing blanks.
        {u"c", u"'ab   '", u"'ab'", "TRUE"},
        {u"c", u"'ab'", u"'ab  '", "TRUE"},
        {u"c", u"v", u"'ab'", "TRUE"},
        {u"v", u"'ab'", u"'ab'", "TRUE"},
        {u"v", u"'ab '", u"'b'", "FALSE"},
        {u"v", u"'aa'", u"'ab '", "TRUE"},
        // Polish order: ą sorts between a and b.
        {u"pl", u"'ab'", u"'bb'", "TRUE"},
        {u"pl", u"'a'", u"'Ąc'", "TRUE"},
        {u"pl", u"'b'", u"'c'", "FALSE"},
        {u"d", u"0.3", u"0.3", ""},
        {u"d", u"0.1", u"0.3", ""},
        {u"d", u"0.3", u"1", "TRUE"},
    };
    for (const Case& c : cases) {
        const std::u16string x = c.x, lo = c.low, hi = c.high;
        SCOPED_TRACE(u8(x + u" " + lo + u" " + hi));
        const std::string between = truth(x + u" BETWEEN " + lo + u" AND " + hi);
        EXPECT_EQ(between, truth(x + u" >= " + lo + u" AND " + x + u" <= " + hi));
        // The parentheses make NOT cover both comparisons. Without them it would apply to the
        // first one only and the two forms would differ.
        EXPECT_EQ(truth(x + u" NOT BETWEEN " + lo + u" AND " + hi),
                  truth(u"NOT (" + x + u" >= " + lo + u" AND " + x + u" <= " + hi + u")"));
        // An empty expected text asserts only that the two forms agree and leaves the result
        // itself open, as for d against an upper bound of 0.3.
        if (*c.expected) {
            EXPECT_EQ(between, c.expected);
        }
    }
}

// IS turns an unknown operand into a definite answer: a NULL b is not TRUE, so IS TRUE gives FALSE
// and IS NOT TRUE gives TRUE.
TEST_F(SqlBetweenIs, IsIsNeverUnknown) {
    table_->SetNull(u"i");
    table_->SetNull(u"b");
    struct Case {
        const char16_t* sql;
        const char* expected;
    };
    // NOT in front applies to the finished IS test: with b NULL, b IS TRUE is FALSE and its
    // negation TRUE, whereas (NOT b) IS TRUE would be FALSE. A comparison is Boolean and may be
    // tested with IS UNKNOWN, while the integer i itself may not.
    const Case withNulls[] = {
        {u"i IS NULL", "TRUE"},
        {u"i IS NOT NULL", "FALSE"},
        {u"b IS TRUE", "FALSE"},
        {u"b IS NOT TRUE", "TRUE"},
        {u"b IS FALSE", "FALSE"},
        {u"b IS NOT FALSE", "TRUE"},
        {u"b IS UNKNOWN", "TRUE"},
        {u"b IS NOT UNKNOWN", "FALSE"},
        {u"NOT b IS TRUE", "TRUE"},
        {u"TRUE AND NULL IS TRUE", "FALSE"},
        {u"TRUE AND NULL IS NULL", "TRUE"},
        {u"i + 1 IS NULL", "TRUE"},
        {u"TRUE AND NULL IS UNKNOWN", "!Literal NULL cannot be used in this context"},
        {u"i IS UNKNOWN",
         "!Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression"},
        {u"(i = 1) IS UNKNOWN", "TRUE"},
    };
    for (const Case& c : withNulls) {
        SCOPED_TRACE(u8(c.sql));
        EXPECT_EQ(truth(c.sql), c.expected);
    }
    table_->SetValue(u"i", TqxVariant(3));
    table_->SetValue(u"b", TqxVariant(false));
    // With b false instead of NULL, IS TRUE and IS NOT TRUE keep their answers, while the FALSE
    // and UNKNOWN tests change to the opposite.
    const Case withValues[] = {
        {u"i IS NULL", "FALSE"},
        {u"i IS NOT NULL", "TRUE"},
        {u"b IS TRUE", "FALSE"},
        {u"b IS NOT TRUE", "TRUE"},
        {u"b IS FALSE", "TRUE"},
        {u"b IS NOT FALSE", "FALSE"},
        {u"b IS UNKNOWN", "FALSE"},
        {u"b IS NOT UNKNOWN", "TRUE"},
        {u"(i = 3) IS TRUE", "TRUE"},
        {u"TRUE IS NOT FALSE", "TRUE"},
    };
    for (const Case& c : withValues) {
        SCOPED_TRACE(u8(c.sql));
        EXPECT_EQ(truth(c.sql), c.expected);
    }
}

// The static check turns IS [NOT] NULL on a plain column into the
// null-flag filter, which finds the field again after a new binding.
TEST_F(SqlBetweenIs, IsNullOnAColumnReadsTheFieldsNullFlag) {
    for (const char16_t* sql : {u"i IS NULL", u"i IS NOT NULL"}) {
        SCOPED_TRACE(u8(sql));
        const bool negated = std::u16string(sql).find(u"NOT") != std::u16string::npos;
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        // The factor is held rather than its primary, because the primary is exchanged. It is
        // fetched only after AsBoolean, when the filter has taken its place.
        TqxSqlCondFactor* factor = s.condition()->GetCondTerm(0)->GetCondFactor(0);
        // The two tables get opposite null states, so the answer tells which table's field was
        // read.
        table_->SetNull(u"i");
        other_->SetValue(u"i", TqxVariant(1));
        EXPECT_EQ(s.condition()->AsBoolean(&context_), negated ? tsbFalse : tsbTrue);
        auto* turned = dynamic_cast<TqxSqlCPIsNullFilterOnField*>(factor->GetCondPrimary());
        ASSERT_NE(turned, nullptr);
        EXPECT_EQ(turned->CheckedField, table_->FieldByName(u"i"));
        EXPECT_EQ(turned->ToString(), u" i IS" + std::u16string(negated ? u" NOT" : u"") + u" NULL");
        // Bound again to table u.
        s.statement()->tables_ = {other_.get()};
        // The new table list is in place before Unbind, so the next evaluation finds i in u. The
        // filter node itself survives: only its CheckedField is dropped and then set anew.
        s.condition()->Unbind();
        EXPECT_EQ(turned->CheckedField, nullptr);
        EXPECT_EQ(s.condition()->AsBoolean(&context_), negated ? tsbTrue : tsbFalse);
        EXPECT_EQ(turned->CheckedField, other_->FieldByName(u"i"));
    }
    // Not on an expression, nor on a constant.
    TqxTestScript expression = qxTestCondition(u"i + 1 IS NULL");
    // Evaluated only so that the static check runs; the result does not matter. Afterwards the
    // primary must still be of the general class.
    expression.condition()->AsBoolean(&context_);
    EXPECT_EQ(&expression.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary()->ClassType(),
              &TqxSqlCPIs::StaticClass());
    // Setup refuses anything but a plain field.
    TqxSqlCPIsNullFilterOnField filter(expression.statement());
    auto* tested = static_cast<TqxSqlCPIs*>(
        expression.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
    // The filter gets its own copy of the operand i + 1, with itself as parent, so the expression
    // keeps the original.
    filter.SetTested(
        static_cast<TqxSqlSimpleExpression*>(tested->FSimpleExp->Clone(&filter)));
    EXPECT_EQ(engineError([&] { filter.Setup(&context_); }).second, "Internal error");
}

// A relation may be reported only if it loses no accepted row. b IS NOT TRUE accepts NULL, but a
// comparison such as b <> TRUE is unknown there and would drop the row.
TEST_F(SqlBetweenIs, PlannerRelationsKeepEveryRowTheConditionAccepts) {
    struct Case {
        const char16_t* sql;
        bool related;
        TqxSqlRelOp op;
        bool nullTest;
        const char* argument;
    };
    // A NOT in front is folded into the operator: NOT b IS NULL is reported as roNE with a null
    // test, the same as b IS NOT NULL.
    const Case cases[] = {
        {u"b IS NULL", true, roEQ, true, "NULL"},
        {u"b IS NOT NULL", true, roNE, true, "NULL"},
        {u"NOT b IS NULL", true, roNE, true, "NULL"},
        {u"b IS TRUE", true, roEQ, false, " TRUE"},
        {u"b IS FALSE", true, roEQ, false, " FALSE"},
        // These accept the rows where b is NULL: no relation.
        {u"b IS NOT TRUE", false, roNone, false, ""},
        {u"b IS NOT FALSE", false, roNone, false, ""},
        {u"NOT b IS TRUE", false, roNone, false, ""},
        {u"NOT b IS FALSE", false, roNone, false, ""},
        {u"b IS UNKNOWN", false, roNone, false, ""},
        {u"b BETWEEN TRUE AND TRUE", false, roNone, false, ""},
        {u"i + 1 IS NULL", false, roNone, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCondition(c.sql);
        ASSERT_EQ(s.error, "");
        TqxSqlCondFactor* factor = s.condition()->GetCondTerm(0)->GetCondFactor(0);
        TqxSqlFieldProxy* field = nullptr;
        TqxSqlRelOp op = roNone;
        TqxSqlNode* argument = nullptr;
        bool sameCase = false, nullTest = false;
        const bool related = factor->IsRelationTo(&context_, table_.get(), field, op, argument,
                                                  sameCase, nullTest, false);
        EXPECT_EQ(related, c.related);
        // Without a relation the output arguments carry no promise, so they are not looked at.
        if (!related)
            continue;
        EXPECT_EQ(op, c.op);
        EXPECT_EQ(nullTest, c.nullTest);
        EXPECT_EQ(field, table_->FieldByName(u"b"));
        ASSERT_NE(argument, nullptr);
        EXPECT_EQ(u8(argument->ToString()), c.argument);
        // The scratch expression is made once.
        TqxSqlNode* again = nullptr;
        factor->IsRelationTo(&context_, table_.get(), field, op, again, sameCase, nullTest, false);
        EXPECT_EQ(again, argument);
    }
    TqxTestScript s = qxTestCondition(u"b IS UNKNOWN AND i IS TRUE");
    // AND joins factors within one term, so factor 0 is b IS UNKNOWN. It counts as a constant
    // filter on the table, yet the overload that names a column must refuse it.
    auto* is = dynamic_cast<TqxSqlCPIs*>(s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
    EXPECT_TRUE(is->IsConstantFilterOn(&context_, table_.get()));
    std::u16string column;
    EXPECT_FALSE(is->IsConstantFilterOn(&context_, table_.get(), column));
    EXPECT_FALSE(is->RequiresTableScan());
}

TEST_F(SqlBetweenIs, NodesCopyCompareAndStream) {
    const char16_t* const sqls[] = {u"i NOT BETWEEN 1 AND j + 2", u"i BETWEEN 'a' AND v",
                                    u"b IS NOT UNKNOWN", u"i + 1 IS NULL", u"b IS FALSE"};
    for (const char16_t* sql : sqls) {
        SCOPED_TRACE(u8(sql));
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        TqxSqlCP* p = s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary();
        // Both the copy and the node read back get the statement as parent; neither is deleted
        // here.
        TqxSqlNode* copy = p->Clone(s.statement());
        EXPECT_TRUE(copy->Equals(p));
        EXPECT_EQ(copy->ToString(), p->ToString());
        TqxSqlNode* read = readNode(writeNode(*p), s.statement());
        // Equality is asked in both directions, so a comparison that looks at one side only would
        // show up.
        EXPECT_TRUE(read->Equals(p));
        EXPECT_TRUE(p->Equals(read));
    }
    // Each pair differs in its negation alone, so Equals must take that into account; a and c
    // differ in node class.
    TqxTestScript a = qxTestCondition(u"i BETWEEN 1 AND 2"), b = qxTestCondition(u"i NOT BETWEEN 1 AND 2"),
                  c = qxTestCondition(u"i IS NULL"), d = qxTestCondition(u"i IS NOT NULL");
    auto primary = [](const TqxTestScript& x) {
        return x.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary();
    };
    EXPECT_FALSE(primary(a)->Equals(primary(b)));
    EXPECT_FALSE(primary(c)->Equals(primary(d)));
    EXPECT_FALSE(primary(a)->Equals(primary(c)));
    // The double blanks are right: the text of a literal begins with a blank of its own, which
    // follows the one after the keyword.
    EXPECT_EQ(u8(primary(b)->ToString()), " i NOT BETWEEN  1 AND  2");
    EXPECT_EQ(u8(primary(d)->ToString()), " i IS NOT NULL");
    EXPECT_EQ(u8(primary(a)->GetTitle(false)), "BETWEEN");
    EXPECT_EQ(u8(primary(c)->GetTitle(false)), "IS");
    // A damaged IS operator is refused.
    std::vector<uint8_t> bytes = writeNode(*primary(c));
    // The whole bytes must read back first, so that the failure below can only come from the
    // missing last byte.
    EXPECT_TRUE(readNode(bytes, c.statement())->Equals(primary(c)));
    // Which error is raised is left open; the test fails only if the shortened bytes are read
    // without one.
    EXPECT_NE(engineError([&] {
                  std::vector<uint8_t> damaged = bytes;
                  damaged.resize(damaged.size() - 1);
                  readNode(damaged, c.statement());
              }).second,
              "(nothing raised)");
}

TEST_F(SqlBetweenIs, ConstantPredicatesAreComputedOnce) {
    // 5 >= NULL is unknown and 5 <= 10 true, so the BETWEEN is unknown, negated or not. 1 IS NULL
    // is false, and unknown OR false stays unknown.
    TqxTestScript s = qxTestCondition(u"5 NOT BETWEEN NULL AND 10 OR 1 IS NULL");
    ASSERT_EQ(s.error, "");
    auto* between = dynamic_cast<TqxSqlCPBetween*>(s.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
    // OR separates terms, so the second predicate is factor 0 of term 1.
    auto* is = dynamic_cast<TqxSqlCPIs*>(s.condition()->GetCondTerm(1)->GetCondFactor(0)->GetCondPrimary());
    ASSERT_TRUE(between && is);
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbUnknown);
    EXPECT_TRUE(between->HasStaticValue(&context_));
    // An unknown result is stored as a NULL constant. HasStaticValue must therefore be asked as
    // well, since NULL alone does not tell a computed value from a missing one.
    EXPECT_TRUE(between->ConstantValue.IsNull());
    EXPECT_TRUE(is->HasStaticValue(&context_));
    EXPECT_FALSE(is->ConstantValue);
    // Evaluated again with the constants in place: the answer must be the same as at first.
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbUnknown);
}

} // namespace qxsqlCPBetween_test

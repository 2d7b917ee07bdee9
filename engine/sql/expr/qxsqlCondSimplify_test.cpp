// Condition simplification: SQL text to the simplified text, one rewrite
// per call until none applies, and no rewrite changing a truth value.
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

namespace qxsqlCondSimplify_test {

// A condition and the text it simplifies to (written as SQL).
struct TTextCase {
    const char16_t* sql;
    const char16_t* expected;
};

// A SELECT whose FROM item of alias "f" is an automatic filter.
class TAutoFilterSelect : public TqxTestSelect {
public:
    using TqxTestSelect::TqxTestSelect;
    bool IsAutoFilterAlias(std::u16string_view aAlias) const override {
        return qxSameTextAscii(aAlias, u"f");
    }
};

// Table t: a, b Int32; flag Boolean.
class SqlSimplify : public ::testing::Test {
protected:
    SqlSimplify() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"a", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"b", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"flag", u"", qxtBoolean, 0, 0, false);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        gqxTestTables = {table_.get()};
    }
    ~SqlSimplify() override {
        qxTestSetExprBuilders(false);
        gqxTestTables.clear();
        gqxTestQueries.clear();
        qxFreeServerWideResolverHub();
    }
    // Simplifies to the fixed point; the number of rewrites.
    static int simplify(TqxSqlCondExp* aCondition) {
        int steps = 0;
        while (aCondition->Simplify()) {
            ++steps;
            if (steps > 1000) {
                ADD_FAILURE() << "no fixed point";
                break;
            }
        }
        return steps;
    }
    // The simplified text of a condition, as the text of a compiled
    // condition prints (so the expectation is written as SQL).
    static std::string simplified(std::u16string_view aCondition) {
        TqxTestScript s = qxTestCondition(aCondition);
        if (!s.error.empty())
            return "!" + s.error;
        simplify(s.condition());
        return u8(s.condition()->ToString());
    }
    static std::string printed(std::u16string_view aCondition) {
        TqxTestScript s = qxTestCondition(aCondition);
        EXPECT_EQ(s.error, "") << u8(aCondition);
        return s.error.empty() ? u8(s.condition()->ToString()) : "!" + s.error;
    }
    // The condition moved into a SELECT's WHERE and simplified there.
    template <class Select = TqxTestSelect>
    static std::string simplifiedInSelect(std::u16string_view aCondition) {
        TqxTestScript s = qxTestCondition(aCondition);
        if (!s.error.empty())
            return "!" + s.error;
        Select select(nullptr);
        auto* where = static_cast<TqxSqlCondExp*>(s.condition()->Clone(&select));
        simplify(where);
        return u8(where->ToString());
    }

    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

TEST_F(SqlSimplify, TheRewritesOneByOne) {
    const TTextCase cases[] = {
        {u"((a = 1))", u"a = 1"},
        // Distribution puts the new terms at the end.
        {u"a = 1 AND (b = 2 OR b = 3)", u"b = 2 AND a = 1 OR b = 3 AND a = 1"},
        {u"b = 5 OR a = 1 AND (b = 2 OR b = 3)", u"b = 5 OR b = 2 AND a = 1 OR b = 3 AND a = 1"},
        {u"a = 1 OR a = 1 AND b = 2", u"a = 1"},
        {u"a = 1 AND b = 2 OR a = 1", u"a = 1"},
        {u"a = 1 AND a = 1", u"a = 1"},
        {u"a BETWEEN 1 AND 5", u"a >= 1 AND a <= 5"},
        {u"a NOT BETWEEN 1 AND 5", u"a NOT BETWEEN 1 AND 5"},
        {u"NOT a BETWEEN 1 AND 5", u"NOT a BETWEEN 1 AND 5"},
        {u"NOT a NOT BETWEEN 1 AND 5", u"a >= 1 AND a <= 5"},
        // A single parenthesised term is distributed too (to the front).
        {u"b = 0 AND (a = 1 AND (b = 2))", u"b = 2 AND a = 1 AND b = 0"},
        // The distributions of one term run together, in the order of
        // single steps.
        {u"(a = 1) AND b = 2 AND (c = 3 AND (d = 4) AND e = 5) AND f = 6",
         u"d = 4 AND c = 3 AND e = 5 AND a = 1 AND b = 2 AND f = 6"},
        {u"(a = 1) AND b = 2 OR x = 0", u"x = 0 OR a = 1 AND b = 2"},
        {u"(a = 1) AND (b = 2 OR c = 3) AND (d = 4)",
         u"d = 4 AND b = 2 AND a = 1 OR d = 4 AND c = 3 AND a = 1"},
        {u"NOT a = 1", u"a <> 1"},
        {u"NOT a <= 1", u"a > 1"},
        {u"NOT a % 'x'", u"a %% 'x'"},
        {u"NOT (NOT a = 1)", u"a = 1"},
        {u"NOT (NOT (NOT a = 1))", u"a <> 1"},
        {u"NOT flag", u"flag = FALSE"},
        // NULL = FALSE would not read back.
        {u"NOT NULL", u"NOT NULL"},
        {u"NOT (NULL)", u"NOT NULL"},
        {u"NOT NULL %% x", u"NOT NULL %% x"},
        {u"NOT (NOT NULL = 1)", u"(NOT NULL = 1) = FALSE"},
        {u"NOT NULL NOT BETWEEN 1 AND 2", u"NOT NULL NOT BETWEEN 1 AND 2"},
        // NOT over arithmetic keeps its NOT: NULL - 1 = FALSE would not read
        // back, and 5 - 1 = FALSE is no longer what was written.
        {u"NOT NULL - 1", u"NOT NULL - 1"},
        {u"NOT NULL + 1", u"NOT NULL + 1"},
        {u"NOT NULL * 2", u"NOT NULL * 2"},
        {u"NOT NULL || b", u"NOT NULL || b"},
        {u"NOT 5 - 1", u"NOT 5 - 1"},
        {u"NOT a * 2", u"NOT a * 2"},
        // Nor does a comparison whose text begins with NULL lose its NOT.
        {u"NOT NULL || b = 1", u"NOT NULL || b = 1"},
        {u"NOT NULL - 1 < a", u"NOT NULL - 1 < a"},
        // A minus before the parentheses keeps them.
        {u"NOT -(a)", u"-(a) = FALSE"},
        {u"NOT (a = 1 OR b = 2)", u"(a = 1 OR b = 2) = FALSE"},
        {u"NOT a = ANY (SELECT b FROM u)", u"NOT a = ANY (SELECT b FROM u)"},
        {u"NOT EXISTS (SELECT b FROM u)", u"NOT EXISTS (SELECT b FROM u)"},
        // A NULL bound keeps its BETWEEN: no comparison may name it.
        {u"a BETWEEN NULL AND 5", u"a BETWEEN NULL AND 5"},
        // Outside a SELECT's WHERE nothing is implied.
        {u"t1.a = t2.b AND t2.b = 7", u"t1.a = t2.b AND t2.b = 7"},
    };
    for (const TTextCase& c : cases)
        EXPECT_EQ(simplified(c.sql), printed(c.expected)) << u8(c.sql);
}

// NOT folds an operator into its inverse; exchanging the sides turns it
// into its converse, which the operators 7 to 10 do not have.
// What a simplified NOT over arithmetic prints compiles back to the same tree.
TEST_F(SqlSimplify, NotOverArithmeticReadsBackAsTheSameTree) {
    for (const char16_t* sql : {u"NOT NULL-1", u"NOT NULL+1", u"NOT NULL*2", u"NOT NULL||b",
                                u"NOT 5 - 1", u"NOT -a + 1", u"x AND NOT NULL - 1",
                                u"NOT NULL||NULL%%ALIA", u"NOT NULL || b = 1", u"NOT NULL - 1 < a"}) {
        SCOPED_TRACE(u8(sql));
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        simplify(s.condition());
        TqxTestScript again = qxTestCondition(s.condition()->ToString());
        ASSERT_EQ(again.error, "") << u8(s.condition()->ToString());
        simplify(again.condition());
        EXPECT_TRUE(again.condition()->Equals(s.condition())) << u8(again.condition()->ToString());
    }
}

TEST(SqlSimplifyOperators, InverseAndConverseOfEveryOperator) {
    struct Row {
        TqxSqlRelOp op, inverse, converse;
    };
    const Row rows[] = {
        {roNone, roNone, roNone},
        {roEQ, roNE, roEQ},
        {roLE, roG, roGE},
        {roL, roGE, roG},
        {roG, roLE, roL},
        {roGE, roL, roLE},
        {roNE, roEQ, roNE},
        {roBeginsWith, roDoesNotBeginWith, roNone},
        {roDoesNotBeginWith, roBeginsWith, roNone},
        {roInList, roNotInList, roNone},
        {roNotInList, roInList, roNone},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(qxSqlInverseRelOp(r.op), r.inverse) << int(r.op);
        EXPECT_EQ(qxSqlConverseRelOp(r.op), r.converse) << int(r.op);
    }
}

TEST_F(SqlSimplify, ThirtyTermsAreTheLimit) {
    for (int n : {30, 31}) {
        std::u16string sql;
        for (int i = 0; i < n; ++i)
            sql += (i ? u" OR " : u"") + std::u16string(u"a = 1 AND (b = 2 OR b = 3)");
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        const std::u16string before = s.condition()->ToString();
        if (n == 31) {
            EXPECT_FALSE(s.condition()->Simplify());
            EXPECT_EQ(s.condition()->ToString(), before);
        } else {
            simplify(s.condition());
            EXPECT_EQ(u8(s.condition()->ToString()), printed(u"b = 2 AND a = 1 OR b = 3 AND a = 1"));
        }
    }
}

// A repeated factor goes and its first stays, in a term of a few factors
// and in one of more than are compared one by one; a comparison the WHERE
// implies is not added where the term holds it already, among few factors
// or many.
TEST_F(SqlSimplify, RepeatedFactorsGoInShortAndLongTerms) {
    for (const int n : {2, 15, 16, 17, 40}) {
        SCOPED_TRACE(n);
        std::u16string distinct, repeated;
        for (int i = 0; i < n; ++i) {
            const std::u16string factor = u"a = " + qxUtf8ToUtf16(std::to_string(i));
            distinct += (i ? u" AND " : u"") + factor;
            // Each factor again at the end, every third one in between too.
            if (i % 3 == 0)
                repeated += u" AND b = " + qxUtf8ToUtf16(std::to_string(i)) + u" AND " + factor;
        }
        std::u16string expected = distinct;
        for (int i = 0; i < n; i += 3)
            expected += u" AND b = " + qxUtf8ToUtf16(std::to_string(i));
        EXPECT_EQ(simplified(distinct + repeated + u" AND " + distinct), printed(expected));
        // The implied t1.a = 7 stands among the factors already.
        const std::u16string implied = u"t1.a = t2.b AND t2.b = 7 AND " + distinct + u" AND t1.a = 7";
        EXPECT_EQ(simplifiedInSelect(implied + u" AND t2.b = 7"), printed(implied));
    }
}

TEST_F(SqlSimplify, ImpliedComparisonsInASelectsWhere) {
    const TTextCase cases[] = {
        {u"t1.a = t2.b AND t2.b = 7", u"t1.a = t2.b AND t2.b = 7 AND t1.a = 7"},
        {u"t1.a = t2.b AND t2.b <> 7", u"t1.a = t2.b AND t2.b <> 7"},
        {u"t1.a = t2.b AND t2.b < t3.c",
         u"t1.a = t2.b AND t2.b < t3.c AND t1.a < t3.c"},
        // 7 = t2.b reads as t2.b = 7.
        {u"t1.a = t2.b AND 7 = t2.b", u"t1.a = t2.b AND 7 = t2.b AND t1.a = 7"},
        // A negated or computed column is no column.
        {u"t1.a = -t2.b AND t2.b = 7", u"t1.a = - t2.b AND t2.b = 7"},
        {u"t1.a = t2.b + 0 AND t2.b = 7", u"t1.a = t2.b + 0 AND t2.b = 7"},
        // Unqualified columns take no part.
        {u"a = b AND b = 7", u"a = b AND b = 7"},
        // Under NOT the term is read as a value: nothing is implied.
        {u"NOT (t1.a = t2.b AND t2.b = 7)", u"(t1.a = t2.b AND t2.b = 7) = FALSE"},
    };
    for (const TTextCase& c : cases)
        EXPECT_EQ(simplifiedInSelect(c.sql), printed(c.expected)) << u8(c.sql);
    // A table of an automatic filter gains nothing.
    EXPECT_EQ(simplifiedInSelect<TAutoFilterSelect>(u"f.a = t2.b AND t2.b = 7"),
              printed(u"f.a = t2.b AND t2.b = 7"));
    EXPECT_EQ(simplifiedInSelect<TAutoFilterSelect>(u"t1.a = t2.b AND t2.b = 7"),
              printed(u"t1.a = t2.b AND t2.b = 7 AND t1.a = 7"));
}

// What each form gives on rows with NULLs, before and after simplifying.
TEST_F(SqlSimplify, NoRewriteChangesATruthValue) {
    const char16_t* conditions[] = {
        u"NOT (NOT a = 1)",          u"NOT (a = 1 OR a = 1)",      u"NOT (a = 1 OR b = 2)",
        u"NOT ((a = 1))",            u"NOT a NOT BETWEEN 1 AND 5", u"NOT (a BETWEEN 1 AND 5)",
        u"(a = 1) = FALSE",          u"NOT flag",                  u"NOT (flag AND a = 1)",
        u"a = 1 AND (b = 2 OR NOT flag)", u"NOT (a = 1 AND (b = 2 OR b = 3))",
    };
    const std::vector<std::vector<TqxVariant>> rows = {
        {TqxVariant::Null(), TqxVariant(3), TqxVariant::Null()},
        {TqxVariant(1), TqxVariant::Null(), TqxVariant(true)},
        {TqxVariant(2), TqxVariant(2), TqxVariant(false)},
        {TqxVariant::Null(), TqxVariant::Null(), TqxVariant(false)},
    };
    for (const char16_t* sql : conditions) {
        TqxTestScript plain = qxTestCondition(sql);
        TqxTestScript simple = qxTestCondition(sql);
        ASSERT_EQ(plain.error, "");
        simplify(simple.condition());
        for (const std::vector<TqxVariant>& row : rows) {
            const char16_t* names[] = {u"a", u"b", u"flag"};
            for (size_t i = 0; i < 3; ++i) {
                if (row[i].IsNull())
                    table_->SetNull(names[i]);
                else
                    table_->SetValue(names[i], row[i]);
            }
            EXPECT_STREQ(qxTestTriName(simple.condition()->AsBoolean(&context_)),
                         qxTestTriName(plain.condition()->AsBoolean(&context_)))
                << u8(sql) << " as " << u8(simple.condition()->ToString());
        }
    }
}

} // namespace qxsqlCondSimplify_test

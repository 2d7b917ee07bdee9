/*
 * Checks the IN predicate by parsing short condition texts and asking the resulting nodes for
 * their truth value, their planner relation, their text, their copies and their stream form. The
 * fixture holds one table with a single current row, which the tests change between evaluations.
 * Sub-queries are canned: a test stores rows under the exact SELECT text in a global map before it
 * parses a condition holding that text. Tables and queries are found through globals, so the
 * fixture sets these up before each test and clears them afterwards.
 */
#include "engine/sql/expr/qxsqlCPIn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlCPIn_test {

// Table t: i Int32; c NullString(5) blank-padded (CHAR); v NullString(5);
// m Currency with 2 decimals.
class SqlIn : public ::testing::Test {
protected:
    // Registers the classes and switches the expression builders on before a test parses a
    // condition. gqxTestTables receives a bare pointer, so the table stays owned by table_.
    SqlIn() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"i", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"c", u"", qxtNullString, 5, 1, false);
        fields.AddField(u"v", u"", qxtNullString, 5, 0, false);
        fields.AddField(u"m", u"", qxtCurrency, 0, 2, false);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        gqxTestTables = {table_.get()};
    }
    // Undoes the global set-up, so that the next test starts without this one's queries. The body
    // runs before the members are destroyed, so gqxTestTables is emptied while table_ still
    // exists.
    ~SqlIn() override {
        qxTestSetExprBuilders(false);
        gqxTestTables.clear();
        gqxTestQueries.clear();
        qxFreeServerWideResolverHub();
    }
    // Gives the truth value as a name such as "TRUE" or "UNKNOWN"; a condition that fails gives
    // its error message with a leading "!".
    std::string truth(const std::u16string& aCondition) {
        return qxTestTruth(aCondition, &context_);
    }
    // Looks at the first factor of the first term only, and gives null when that is no IN. In
    // "TRUE AND NULL IN (1, 2)" the IN is factor 1, so that test fetches it by hand.
    TqxSqlCPIn* inOf(const TqxTestScript& aScript) {
        return dynamic_cast<TqxSqlCPIn*>(
            aScript.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
    }

    // Declared before table_, which is built on this dictionary's fields, and therefore destroyed
    // after it.
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


// The row is i = 3, c = v = "ab" and m = 1.5. As c and v hold the same text, 'ab' with blanks
// around it shows the effect of padding alone: it equals c but not v.
TEST_F(SqlIn, ValueListsWithNullsOnEitherSide) {
    table_->SetValue(u"i", TqxVariant(3));
    table_->SetValue(u"c", TqxVariant(std::u16string(u"ab")));
    table_->SetValue(u"v", TqxVariant(std::u16string(u"ab")));
    table_->SetValue(u"m", TqxVariant(1.5));
    struct Case {
        const char16_t* sql;
        const char* expected;
    };
    const Case cases[] = {
        {u"i IN (1, 2, 3)", "TRUE"},
        {u"i IN (1, 2)", "FALSE"},
        {u"i NOT IN (1, 2)", "TRUE"},
        {u"i NOT IN (3)", "FALSE"},
        {u"TRUE AND NULL IN (1, 2)", "UNKNOWN"},
        {u"TRUE AND NULL NOT IN (1, 2)", "UNKNOWN"},
        // A NULL in the list never makes IN unknown (kept as the dialect has it).
        {u"3 IN (1, NULL)", "FALSE"},
        {u"3 NOT IN (1, NULL)", "TRUE"},
        {u"1 IN (NULL)", "FALSE"},
        {u"i IN (NULL, 3)", "TRUE"},
        {u"i IN (i, i + 1)", "TRUE"},
        {u"i + 1 IN (4)", "TRUE"},
        // CHAR values lose their blanks, and so do the list's values.
        {u"c IN ('ab')", "TRUE"},
        {u"c IN ('  ab  ')", "TRUE"},
        {u"v IN ('ab ')", "FALSE"},
        {u"v IN ('ab')", "TRUE"},
        // A currency with decimals is compared as a number, not as text.
        {u"m IN (1.5)", "TRUE"},
        {u"m IN (1.50, 2)", "TRUE"},
        {u"m NOT IN (1.5)", "FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        EXPECT_EQ(truth(c.sql), c.expected);
    }
    // With a NULL on the left, the NULL in the list no longer matters: i NOT IN (1, NULL) is
    // UNKNOWN here, while 3 NOT IN (1, NULL) was TRUE above.
    table_->SetNull(u"i");
    EXPECT_EQ(truth(u"i IN (1, 2)"), "UNKNOWN");
    EXPECT_EQ(truth(u"i NOT IN (1, NULL)"), "UNKNOWN");
    // A constant NULL on the left is unknown on every use.
    TqxTestScript s = qxTestCondition(u"TRUE AND NULL IN (1, 2)");
    ASSERT_EQ(s.error, "");
    auto* in = dynamic_cast<TqxSqlCPIn*>(
        s.condition()->GetCondTerm(0)->GetCondFactor(1)->GetCondPrimary());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbUnknown);
    // The predicate counts as static although its value is NULL, so a NULL ConstantValue must be
    // read as an answer and not as a value still to be worked out. The second evaluation has to
    // agree with the first.
    EXPECT_TRUE(in->HasStaticValue(&context_));
    EXPECT_TRUE(in->ConstantValue.IsNull());
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbUnknown);
}

TEST_F(SqlIn, SubQueriesRunOnceOrOncePerTestAndHaveOneColumn) {
    TqxTestQueryData fixed;
    // Against 1, NULL and 3, the tested values 0 to 3 give FALSE, TRUE, FALSE, TRUE. The NULL row
    // does not turn the misses for 0 and 2 into UNKNOWN.
    fixed.Rows = {{TqxVariant(1)}, {TqxVariant::Null()}, {TqxVariant(3)}};
    gqxTestQueries[u"SELECT b FROM u"] = fixed;
    TqxTestQueryData moving = fixed;
    moving.Volatile = true;
    gqxTestQueries[u"SELECT b FROM u WHERE u.a = t.i"] = moving;
    TqxTestQueryData pairs = fixed;
    pairs.Columns = 2;
    gqxTestQueries[u"SELECT a, b FROM u"] = pairs;

    // Both rounds expect the same five answers and differ only in the number of runs: one for the
    // fixed query, five for the volatile one.
    for (bool isVolatile : {false, true}) {
        SCOPED_TRACE(isVolatile ? "volatile" : "fixed");
        TqxTestScript s = qxTestCondition(isVolatile ? u"i IN (SELECT b FROM u WHERE u.a = t.i)"
                                                     : u"i IN (SELECT b FROM u)");
        ASSERT_EQ(s.error, "");
        auto* list = dynamic_cast<TqxSqlInSub*>(inOf(s)->FInClause);
        ASSERT_NE(list, nullptr);
        const char* expected[] = {"FALSE", "TRUE", "FALSE", "TRUE", "UNKNOWN"};
        for (int row = 0; row < 5; ++row) {
            // The last pass tests a NULL, which must give UNKNOWN because the sub-query has rows.
            if (row == 4)
                table_->SetNull(u"i");
            else
                table_->SetValue(u"i", TqxVariant(row));
            EXPECT_STREQ(qxTestTriName(s.condition()->AsBoolean(&context_)), expected[row]);
        }
        auto* query = static_cast<TqxTestSubQuery*>(list->FSubQuery);
        // A NULL on the left asks only whether the sub-query has rows (a
        // volatile one runs again for it): unknown over some, no value in
        // none.
        EXPECT_EQ(query->runs_, isVolatile ? 5 : 1);
    }
    // The loop above left i NULL, so it needs a value again before NOT IN can give FALSE.
    table_->SetValue(u"i", TqxVariant(3));
    EXPECT_EQ(truth(u"i NOT IN (SELECT b FROM u)"), "FALSE");
    EXPECT_EQ(truth(u"i IN (SELECT a, b FROM u)"),
              "!Error in IN clause: Single-column query expected");
}

TEST_F(SqlIn, ThePlannerGetsTheListOfAPlainIn) {
    TqxTestQueryData rows;
    rows.Rows = {{TqxVariant(1)}};
    gqxTestQueries[u"SELECT b FROM u"] = rows;
    // The map stores copies of rows, so one variable serves all three queries. Dependent has to be
    // switched off again before the two-column query is stored.
    rows.Dependent = true;
    gqxTestQueries[u"SELECT b FROM u WHERE u.a = t.i"] = rows;
    rows.Dependent = false;
    rows.Columns = 2;
    gqxTestQueries[u"SELECT a, b FROM u"] = rows;
    struct Case {
        const char16_t* sql;
        bool related;
        // The word "list" asks for the value-list node itself, compared by address; other texts
        // are compared with what the argument prints.
        const char* argument;
    };
    const Case cases[] = {
        {u"i IN (1, 2)", true, "list"},
        {u"i NOT IN (1, 2)", false, ""},
        {u"i IN (SELECT b FROM u)", true, " SELECT b FROM u"},
        {u"i NOT IN (SELECT b FROM u)", false, ""},
        {u"i IN (SELECT b FROM u WHERE u.a = t.i)", false, ""},
        {u"i + 1 IN (1, 2)", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxTestScript s = qxTestCondition(c.sql);
        ASSERT_EQ(s.error, "");
        TqxSqlFieldProxy* field = nullptr;
        TqxSqlRelOp op = roNone;
        TqxSqlNode* argument = nullptr;
        // nullTest starts as true, so the later check for false proves that IsRelationTo has
        // written it.
        bool sameCase = false, nullTest = true;
        EXPECT_EQ(s.condition()->GetCondTerm(0)->GetCondFactor(0)->IsRelationTo(
                      &context_, table_.get(), field, op, argument, sameCase, nullTest, false),
                  c.related);
        // When no relation is reported, the output arguments carry no promise and are not looked
        // at.
        if (!c.related)
            continue;
        EXPECT_EQ(op, roInList);
        EXPECT_FALSE(nullTest);
        EXPECT_EQ(field, table_->FieldByName(u"i"));
        if (std::string(c.argument) == "list")
            EXPECT_EQ(argument,
                      static_cast<TqxSqlInSimple*>(inOf(s)->FInClause)->GetSimpleExpList());
        else
            EXPECT_EQ(u8(argument->ToString()), c.argument);
    }
    // The single-column check, and the sub-query left unbound.
    TqxTestScript s = qxTestCondition(u"i IN (SELECT a, b FROM u)");
    TqxSqlFieldProxy* field = nullptr;
    TqxSqlRelOp op = roNone;
    TqxSqlNode* argument = nullptr;
    bool sameCase = false, nullTest = false;
    // Called on the predicate itself, with RaiseExceptions false: the column count is reported as
    // an error all the same.
    EXPECT_EQ(engineError([&] {
                  inOf(s)->IsRelationTo(&context_, table_.get(), field, op, argument, sameCase,
                                        nullTest, false);
              }).second,
              "Error in IN clause: Single-column query expected");
    auto* query = static_cast<TqxTestSubQuery*>(
        static_cast<TqxSqlInSub*>(inOf(s)->FInClause)->FSubQuery);
    // Equal counts show that the error path released whatever binding it had made.
    EXPECT_EQ(query->binds_, query->unbinds_);
    // Constant filters: a column against a static value list.
    TqxTestScript plain = qxTestCondition(u"i IN (1, 2)");
    std::u16string column;
    EXPECT_TRUE(inOf(plain)->IsConstantFilterOn(&context_, table_.get()));
    EXPECT_TRUE(inOf(plain)->IsConstantFilterOn(&context_, table_.get(), column));
    EXPECT_EQ(u8(column), "i");
    EXPECT_TRUE(inOf(plain)->IsRelationOnlyTo(u"t") == false);  // unqualified column
    TqxTestScript qualified = qxTestCondition(u"t.i IN (1, 2)");
    // The column is written with "t" and asked for with "T": table names are compared without
    // regard to case.
    EXPECT_TRUE(inOf(qualified)->IsRelationOnlyTo(u"T"));
    TqxTestScript sub = qxTestCondition(u"i IN (SELECT b FROM u)");
    EXPECT_FALSE(inOf(sub)->IsConstantFilterOn(&context_, table_.get()));
    EXPECT_TRUE(inOf(sub)->RequiresTableScan());
    EXPECT_FALSE(inOf(plain)->RequiresTableScan());
}

// Three round trips must each give an equal node: a clone, the printed text parsed again, and the
// stream form. The samples cover plain literals, an expression using a column, a NULL in the list,
// and a sub-query.
TEST_F(SqlIn, TextsCopiesAndStreams) {
    TqxTestQueryData rows;
    gqxTestQueries[u"SELECT b FROM u"] = rows;
    {
        TqxTestScript s = qxTestCondition(u"i NOT IN (1, 2)");
        ASSERT_EQ(s.error, "");
        TqxSqlCPIn* p = inOf(s);
        ASSERT_NE(p, nullptr);
        auto* list = dynamic_cast<TqxSqlInSimple*>(p->FInClause);
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->FNegated);
        EXPECT_EQ(list->GetSimpleExpList()->GetCount(), 2);
        // The leading blank and the blank after the parenthesis come from the operands' own texts.
        EXPECT_EQ(u8(p->ToString()), " i NOT IN ( 1, 2)");
        EXPECT_EQ(u8(p->GetTitle(false)), "COND");
    }
    {
        TqxTestScript s = qxTestCondition(u"i IN (SELECT b FROM u)");
        ASSERT_EQ(s.error, "");
        EXPECT_NE(dynamic_cast<TqxSqlInSub*>(inOf(s)->FInClause), nullptr);
        EXPECT_FALSE(inOf(s)->FInClause->FNegated);
    }
    for (const char16_t* sql : {u"i NOT IN (1, 2 + i, NULL)", u"i IN ('a')",
                                u"i NOT IN (SELECT b FROM u)"}) {
        SCOPED_TRACE(u8(sql));
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        TqxSqlCPIn* p = inOf(s);
        TqxSqlNode* copy = p->Clone(s.statement());
        EXPECT_TRUE(copy->Equals(p));
        EXPECT_EQ(copy->ToString(), p->ToString());
        TqxTestScript again = qxTestCondition(p->ToString());
        ASSERT_EQ(again.error, "") << u8(p->ToString());
        EXPECT_TRUE(inOf(again)->Equals(p));
    }
    TqxTestScript s = qxTestCondition(u"i NOT IN (1, 2 + i, NULL)");
    EXPECT_TRUE(readNode(writeNode(*inOf(s)), s.statement())->Equals(inOf(s)));
    // The two predicates differ only in NOT, so Equals has to compare the list's FNegated too.
    TqxTestScript a = qxTestCondition(u"i IN (1, 2)"), b = qxTestCondition(u"i NOT IN (1, 2)");
    EXPECT_FALSE(inOf(a)->Equals(inOf(b)));
}

} // namespace qxsqlCPIn_test

/*
 * Checks sub-query nodes from parsed text to evaluated result, without a real query engine. The
 * fixture registers one table and a global map from query text to canned rows; the parser's test
 * builders turn each nested SELECT into a TqxTestSubQuery, which counts its runs and unbinds. The
 * tests then look at the tree shape, text and copy round trips, EXISTS and UNIQUE, scalar values
 * with their errors, ALL and ANY over each order of the rows, and the stream form. The tables and
 * queries are global state, so the destructor clears them between tests.
 */
#include "engine/sql/expr/qxsqlCPSubQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlExprFuzzSeeds.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlCPSubQuery_test {

// Table t: i Int32. The sub-queries are doubles over rows each test gives.
class SqlSubQuery : public ::testing::Test {
protected:
    SqlSubQuery() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        // Switches on the test builders for expressions; the destructor switches them off again,
        // so that the setting does not leak into other tests.
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"i", u"", qxtInt32, 0, 0, false);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        // The global list holds a raw pointer to a table this fixture owns. The destructor body
        // clears the list before the members are destroyed, so the pointer never outlives the
        // table.
        gqxTestTables = {table_.get()};
    }
    ~SqlSubQuery() override {
        qxTestSetExprBuilders(false);
        gqxTestTables.clear();
        gqxTestQueries.clear();
        qxFreeServerWideResolverHub();
    }
    static void rows(const std::u16string& aQuery, std::vector<TqxVariant> aValues,
                     int32_t aColumns = 1) {
        TqxTestQueryData data;
        // Each value is repeated across its whole row: the values 1 and 3 with aColumns 2 give the
        // rows (1, 1) and (3, 3).
        for (const TqxVariant& value : aValues)
            data.Rows.push_back(std::vector<TqxVariant>(size_t(aColumns), value));
        data.Columns = aColumns;
        // The key is the query text as the tests write it inside the parentheses. Registering the
        // same text again replaces the earlier rows, which the row-order test relies on.
        gqxTestQueries[aQuery] = data;
    }
    std::string truth(const std::u16string& aCondition) {
        return qxTestTruth(aCondition, &context_);
    }
    // The value of LOGMESSAGE's first value: its text, "NULL", or "!" and
    // the error.
    std::string value(const std::u16string& aValue) {
        TqxTestScript s = qxTestValues(aValue);
        // A text that fails to parse and a value that fails to evaluate both come back with a
        // leading "!", so one string comparison covers either outcome.
        if (!s.error.empty())
            return "!" + s.error;
        try {
            const TqxVariant v = s.value()->GetValue(&context_);
            return v.IsNull() ? "NULL" : u8(qxSqlValueToText(v));
        } catch (const EqxBaseException& e) {
            return "!" + u8(e.GetErrorString());
        }
    }
    static TqxSqlCP* predicateOf(const TqxTestScript& aScript) {
        // Follows the first term and first factor only, so it suits conditions with a single
        // predicate. A NOT belongs to the factor, which is why NOT EXISTS still yields the EXISTS
        // node.
        return aScript.condition()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary();
    }

    // Members are destroyed in reverse order, so the table goes before the dictionary whose fields
    // descriptor it was built from.
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

TEST_F(SqlSubQuery, TheBuildersMakeTheFourNodes) {
    {
        TqxTestScript s = qxTestCondition(u"i > ALL (SELECT b FROM u)");
        ASSERT_EQ(s.error, "");
        auto* comparison = dynamic_cast<TqxSqlCPSimple*>(predicateOf(s));
        ASSERT_NE(comparison, nullptr);
        EXPECT_EQ(comparison->FRelOp, roG);
        // With a quantifier, the right side lives in FAllOrAnyClause and the ordinary second
        // expression stays null.
        EXPECT_EQ(comparison->FSimpleExp2, nullptr);
        ASSERT_NE(comparison->FAllOrAnyClause, nullptr);
        EXPECT_TRUE(comparison->FAllOrAnyClause->FAll);
        EXPECT_NE(comparison->FAllOrAnyClause->SubQuery(), nullptr);
        EXPECT_EQ(comparison->FAllOrAnyClause->GetParent(), comparison);
    }
    for (const char16_t* sql : {u"i = ANY (SELECT b FROM u)", u"i = SOME (SELECT b FROM u)"}) {
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        auto* comparison = static_cast<TqxSqlCPSimple*>(predicateOf(s));
        EXPECT_FALSE(comparison->FAllOrAnyClause->FAll);
        // The double blanks and spacing come from the parts: " ANY", then " (", then the query's
        // own text, which starts with a blank. SOME prints as ANY because only FAll is stored.
        EXPECT_EQ(u8(comparison->ToString()), " i = ANY ( SELECT b FROM u)");
    }
    {
        TqxTestScript s = qxTestCondition(u"NOT EXISTS (SELECT b FROM u)");
        ASSERT_EQ(s.error, "");
        auto* exists = dynamic_cast<TqxSqlCPExists*>(predicateOf(s));
        ASSERT_NE(exists, nullptr);
        EXPECT_EQ(u8(exists->GetTitle(false)), "EXISTS");
        // The condition prints the NOT, while the predicate prints only its own keyword and query.
        EXPECT_EQ(u8(s.condition()->ToString()), " NOT EXISTS ( SELECT b FROM u)");
    }
    {
        // UNIQUE takes a whole query expression.
        TqxTestScript s = qxTestCondition(u"UNIQUE (SELECT a FROM t UNION SELECT a FROM u)");
        ASSERT_EQ(s.error, "");
        auto* unique = dynamic_cast<TqxSqlCPUnique*>(predicateOf(s));
        ASSERT_NE(unique, nullptr);
        EXPECT_EQ(u8(unique->GetTitle(false)), "UNIQUE");
        EXPECT_TRUE(unique->IsCorrelatedSubquery(&context_));
        EXPECT_TRUE(unique->RequiresTableScan());
    }
    // The same UNION that UNIQUE accepted above is a parse error under EXISTS.
    EXPECT_NE(qxTestCondition(u"EXISTS (SELECT a FROM t UNION SELECT a FROM u)").error, "");
    {
        TqxTestScript s = qxTestValues(u"2 * -(SELECT MAX(x) FROM t)");
        ASSERT_EQ(s.error, "");
        // The literal 2 is factor 0 and the sub-query factor 1. The multiplication and the minus
        // are both stored on that second factor, so its text carries them in front of the
        // parenthesis.
        auto* factor = dynamic_cast<TqxSqlFacSub*>(s.value()->GetTerm(0)->GetFactor(1));
        ASSERT_NE(factor, nullptr);
        EXPECT_TRUE(factor->FUnaryMinus);
        EXPECT_EQ(factor->FMulOp, moMul);
        EXPECT_EQ(u8(factor->GetTitle(false)), "SUB");
        EXPECT_EQ(u8(s.value()->ToString()), " 2 *  -  ( SELECT MAX(x) FROM t)");
    }
}

// Each text parses back to an equal tree; copies are equal; the kinds and
// the quantifiers tell trees apart.
TEST_F(SqlSubQuery, TextsAndCopiesRoundTrip) {
    const char16_t* conditions[] = {
        u"i > ALL (SELECT b FROM u)",     u"i <= ANY (SELECT b FROM u)",
        u"NOT EXISTS (SELECT b FROM u)",  u"UNIQUE (SELECT b FROM u)",
        u"(SELECT b FROM u) + 1 = i",     u"- (SELECT b FROM u) IS NULL",
    };
    std::vector<TqxTestScript> scripts;
    for (const char16_t* sql : conditions) {
        SCOPED_TRACE(u8(sql));
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        // The printed text is parsed again rather than compared with the source, because printing
        // normalises blanks. Equal text and an equal tree together show that printing loses
        // nothing.
        TqxTestScript again = qxTestCondition(s.condition()->ToString());
        EXPECT_EQ(again.condition()->ToString(), s.condition()->ToString());
        ASSERT_EQ(again.error, "") << u8(s.condition()->ToString());
        EXPECT_TRUE(again.condition()->Equals(s.condition()));
        TqxSqlNode* copy = s.condition()->Clone(s.statement());
        EXPECT_TRUE(copy->Equals(s.condition()));
        EXPECT_EQ(copy->ToString(), s.condition()->ToString());
        // Each condition is compared with those before it, so the six give 15 pairs and none may
        // be equal.
        for (const TqxTestScript& other : scripts)
            EXPECT_FALSE(other.condition()->Equals(s.condition())) << u8(other.condition()->ToString());
        scripts.push_back(std::move(s));
    }
    // Traverse reaches the clause and its sub-query.
    std::vector<std::string> classes;
    scripts[0].condition()->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) { classes.push_back(u8(aNode->ClassName())); }, nullptr,
        false);
    EXPECT_NE(std::find(classes.begin(), classes.end(), "TqxSqlAllOrAnyClause"), classes.end());
    // Parents are reported before their children, and the sub-query is the right side of the
    // comparison, so it must be the last node seen.
    EXPECT_EQ(classes.back(), "TqxTestSubQuery");
}

TEST_F(SqlSubQuery, ExistsAndUniqueAreNeverUnknown) {
    rows(u"SELECT b FROM e", {});
    // Two rows that hold only NULL: they count as rows for EXISTS, yet not as duplicates for
    // UNIQUE.
    rows(u"SELECT b FROM n", {TqxVariant::Null(), TqxVariant::Null()});
    // The repeated 1 is not adjacent, so a duplicate check that compared only neighbouring rows
    // would miss it.
    rows(u"SELECT b FROM d", {TqxVariant(1), TqxVariant(2), TqxVariant(1)});
    rows(u"SELECT b FROM s", {TqxVariant(1), TqxVariant(2)});
    struct Case {
        const char16_t* sql;
        const char* expected;
    };
    const Case cases[] = {
        {u"EXISTS (SELECT b FROM e)", "FALSE"},
        {u"NOT EXISTS (SELECT b FROM e)", "TRUE"},
        {u"EXISTS (SELECT b FROM n)", "TRUE"},
        {u"NOT EXISTS (SELECT b FROM n)", "FALSE"},
        {u"UNIQUE (SELECT b FROM e)", "TRUE"},
        {u"UNIQUE (SELECT b FROM d)", "FALSE"},
        {u"NOT UNIQUE (SELECT b FROM d)", "TRUE"},
        {u"UNIQUE (SELECT b FROM s)", "TRUE"},
        // Rows of NULLs are not equal rows.
        {u"UNIQUE (SELECT b FROM n)", "TRUE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truth(c.sql), c.expected) << u8(c.sql);

    // A fixed sub-query runs once; a correlated one for every question and
    // is no filter for a data set.
    TqxTestQueryData moving;
    moving.Rows = {{TqxVariant(1)}};
    // Dependent makes the double report itself as correlated, and Volatile goes with it so that
    // the answer is fetched anew each time.
    moving.Volatile = moving.Dependent = true;
    gqxTestQueries[u"SELECT b FROM u WHERE u.a = t.i"] = moving;
    for (const char16_t* sql : {u"EXISTS (SELECT b FROM s)", u"EXISTS (SELECT b FROM u WHERE u.a = t.i)"}) {
        TqxTestScript s = qxTestCondition(sql);
        ASSERT_EQ(s.error, "");
        auto* exists = static_cast<TqxSqlCPExists*>(predicateOf(s));
        // Three evaluations of one bound condition separate the two kinds: the fixed query must
        // show one run afterwards, the correlated one three.
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbTrue);
        auto* query = static_cast<TqxTestSubQuery*>(exists->FSubQuery);
        const bool correlated = query->data_.Dependent;
        EXPECT_EQ(query->runs_, correlated ? 3 : 1);
        // This call binds without a context and then unbinds the query, so it comes after the run
        // count has been checked.
        EXPECT_EQ(exists->IsValidFilterStatement(), !correlated);
        EXPECT_EQ(exists->RequiresTableScan(), correlated);
        EXPECT_EQ(exists->IsCorrelatedSubquery(&context_), correlated);
        EXPECT_FALSE(exists->IsDeterministic(&context_, false));
        // The single unbind is the one made by IsValidFilterStatement, which shows that neither
        // the evaluations nor the other questions drop the binding.
        EXPECT_EQ(query->unbinds_, 1);
    }
}

TEST_F(SqlSubQuery, ScalarSubQueriesAndTheirErrors) {
    rows(u"SELECT a FROM t WHERE 1 = 0", {});
    rows(u"SELECT 5 FROM t", {TqxVariant(5)});
    rows(u"SELECT a FROM t", {TqxVariant(1), TqxVariant(2)});
    rows(u"SELECT a FROM n", {TqxVariant::Null(), TqxVariant(2)});
    // One row of two columns is the case for the single-value error. The next query has two rows
    // as well, and there the row error must win.
    rows(u"SELECT a, b FROM t", {TqxVariant(1)}, 2);
    rows(u"SELECT a, b FROM u", {TqxVariant(1), TqxVariant(3)}, 2);
    EXPECT_EQ(value(u"(SELECT a FROM t WHERE 1 = 0)"), "NULL");
    // Negating the NULL of an empty result gives NULL, not an error or zero.
    EXPECT_EQ(value(u"-(SELECT a FROM t WHERE 1 = 0)"), "NULL");
    EXPECT_EQ(value(u"-(SELECT 5 FROM t)"), "-5");
    // The sub-query takes part in ordinary arithmetic: 2 * 5 + 1 = 11.
    EXPECT_EQ(value(u"2 * (SELECT 5 FROM t) + 1"), "11");
    EXPECT_EQ(value(u"(SELECT a FROM t)"),
              "!Scalar sub-query expected:\"SELECT a FROM t\". First two row values in sub-query "
              "result were: (1),(2)");
    EXPECT_EQ(value(u"(SELECT a FROM n)"),
              "!Scalar sub-query expected:\"SELECT a FROM n\". First two row values in sub-query "
              "result were: (<null>),(2)");
    EXPECT_EQ(value(u"(SELECT a, b FROM t)"), "!Single-value query expected:\"SELECT a, b FROM t\"");
    // Two rows and two columns report the rows.
    EXPECT_EQ(value(u"(SELECT a, b FROM u)").substr(0, 26), "!Scalar sub-query expected");
    // The single-value error is an SQL exception, the rows' an internal one.
    TqxTestScript s = qxTestValues(u"(SELECT a, b FROM t)");
    ASSERT_EQ(s.error, "");
    EXPECT_THROW(s.value()->GetValue(&context_), EqxSqlException);
    TqxTestScript r = qxTestValues(u"(SELECT a FROM t)");
    EXPECT_THROW(r.value()->GetValue(&context_), EqxInternalSQLException);
    // A unary minus before a text sub-query is refused when typed.
    TqxTestQueryData texts;
    // The column type is set explicitly because the refusal below depends on the type and not on
    // the row.
    texts.Type = qxtWideString;
    texts.Rows = {{TqxVariant(std::u16string(u"x"))}};
    gqxTestQueries[u"SELECT s FROM t"] = texts;
    TqxTestScript minus = qxTestValues(u"-(SELECT s FROM t)");
    // Parsing succeeds; the mismatch appears only when GetType makes the factor determine its type
    // from the sub-query.
    ASSERT_EQ(minus.error, "");
    EXPECT_NE(qxTestErrorText([&] { minus.value()->GetType(&context_); })
                  .find("Operator/operand mismatch"),
              std::string::npos);
    TqxTestScript plain = qxTestValues(u"(SELECT s FROM t)");
    EXPECT_EQ(plain.value()->GetType(&context_), qxtWideString);
}

// ALL and ANY over every order of the rows: the answer is the same, FALSE
// winning over NULL for ALL and TRUE over NULL for ANY.
TEST_F(SqlSubQuery, AllAndAnyDoNotDependOnRowOrder) {
    struct Case {
        // The loop turns any negative number into NULL, so real row values in this table must be
        // zero or more.
        std::vector<int> rows; // -1 is NULL
        const char* sql;
        const char* expected;
    };
    // Examples of the rule: 5 > ALL over NULL and 9 is FALSE because 5 > 9 already decides it,
    // while over 1 and NULL it stays UNKNOWN. 5 = ANY over NULL and 4 is UNKNOWN, but adding a 5
    // makes it TRUE. Over no rows ALL is TRUE and ANY is FALSE.
    const Case cases[] = {
        {{}, "5 > ALL", "TRUE"},
        {{}, "5 > ANY", "FALSE"},
        {{1, 2}, "5 > ALL", "TRUE"},
        {{1, -1}, "5 > ALL", "UNKNOWN"},
        {{-1, 9}, "5 > ALL", "FALSE"},
        {{-1, 9, 1}, "5 > ALL", "FALSE"},
        {{-1, -1}, "5 > ALL", "UNKNOWN"},
        {{-1, 5}, "5 = ANY", "TRUE"},
        {{-1, 4}, "5 = ANY", "UNKNOWN"},
        {{4, 6}, "5 = ANY", "FALSE"},
        {{-1, 4, 5}, "5 = ANY", "TRUE"},
        {{5, 5}, "5 = ALL", "TRUE"},
        {{5, 6}, "5 <> ALL", "FALSE"},
        {{6, 7}, "5 <> ALL", "TRUE"},
        {{-1, 6}, "5 <= SOME", "TRUE"},
    };
    for (const Case& c : cases) {
        std::vector<int> order = c.rows;
        // next_permutation visits every order only when it starts from the sorted one. Three
        // different rows give six rounds, equal rows such as 5 and 5 give one, and an empty list
        // still gets its single round from the do loop.
        std::sort(order.begin(), order.end());
        do {
            std::vector<TqxVariant> values;
            std::string shown;
            for (int v : order) {
                values.push_back(v < 0 ? TqxVariant::Null() : TqxVariant(v));
                shown += (v < 0 ? std::string("NULL") : std::to_string(v)) + " ";
            }
            rows(u"SELECT b FROM u", values);
            const std::u16string sql = qxUtf8ToUtf16(c.sql) + u" (SELECT b FROM u)";
            EXPECT_EQ(truth(sql), c.expected) << c.sql << " over " << shown;
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // A NULL on the left still asks the sub-query: ALL over no rows holds
    // whatever the value (over some rows the answer is unknown: the query
    // tests show it).
    rows(u"SELECT b FROM u", {});
    // The left side becomes NULL while the sub-query has no rows, so the comparison cannot be
    // settled by the NULL alone.
    table_->SetNull(u"i");
    TqxTestScript s = qxTestCondition(u"i > ALL (SELECT b FROM u)");
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbTrue);
    auto* comparison = static_cast<TqxSqlCPSimple*>(predicateOf(s));
    // One run proves that the sub-query was really asked despite the NULL on the left.
    EXPECT_EQ(static_cast<TqxTestSubQuery*>(comparison->FAllOrAnyClause->FSubQuery)->runs_, 1);
    // Over no rows the answer must remain TRUE when the left side turns into an ordinary value.
    table_->SetValue(u"i", TqxVariant(3));
    EXPECT_EQ(s.condition()->AsBoolean(&context_), tsbTrue);
    // The clause is no relation the planner can use.
    EXPECT_FALSE(comparison->IsRelationOnlyTo(u"t"));
    EXPECT_FALSE(comparison->IsConstantFilterOn(u"t"));
}

// The stored form of the comparison keeps its clause; a record naming
// another node where a sub-query belongs is refused.
TEST_F(SqlSubQuery, StreamsKeepTheClausePlace) {
    // A plain comparison without a quantifier, to show what is stored when there is no clause.
    TqxTestScript s = qxTestCondition(u"i = 1");
    ASSERT_EQ(s.error, "");
    const std::vector<uint8_t> bytes = writeNode(*predicateOf(s));
    // The clause flag is the last Int: 0.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(readNode(bytes, s.statement())->Equals(predicateOf(s)));
    // EXISTS over a literal node is a damaged stream.
    TqxTestPlainStatement statement(nullptr);
    // A literal is a readable node but no query, so the refusal comes from the kind check and not
    // from a failed read.
    TqxTestScript literal = qxTestValues(u"1");
    std::vector<uint8_t> body = writeNode(*literal.value());
    // The literal's record stands where EXISTS expects its sub-query node. LoadFromStream reads
    // it, finds that it is no root node, deletes it and raises the error for EXISTS.
    std::vector<uint8_t> record = qxTestNodeRecord("TqxSqlCPExists", body);
    EXPECT_NE(qxTestErrorText([&] { readNode(record, &statement); }).find("EXISTS needs a sub-query"),
              std::string::npos);
    // The body starts with the byte 1, which is read as FAll being true; the literal's record
    // follows in the place of the sub-query. Without that byte the reader would take the first
    // byte of the literal for the flag.
    std::vector<uint8_t> clause = qxTestNodeRecord("TqxSqlAllOrAnyClause", {1});
    clause.insert(clause.end(), body.begin(), body.end());
    EXPECT_NE(qxTestErrorText([&] { readNode(clause, &statement); })
                  .find("ALL or ANY needs a sub-query"),
              std::string::npos);
}

} // namespace qxsqlCPSubQuery_test

// The query grammar's builders: SQL text to the fields of the query tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlExprNode.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace qxsqlQueryBuild_test {

// Names in the tree are UTF-16; as UTF-8 they can be compared with plain literals and read in a
// failure message.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The field reference of a select-list entry that is one column.
TqxSqlFieldRef* columnOf(const TqxSqlSelection* aSelection) {
    // A star is a column factor directly under the entry, while a written column sits inside a
    // condition, so both shapes are tried. Only the first element of each list is looked at: a
    // result does not prove that the entry holds nothing else.
    TqxSqlFac* factor = aSelection->FSimpleExpression->TermList.at(0)->FactorList.at(0);
    if (auto* column = dynamic_cast<TqxSqlFacColumn*>(factor))
        return column->GetFieldRef();
    // An entry is a condition over the value: ( a ) as a bare predicate.
    auto* cond = dynamic_cast<TqxSqlFacCond*>(factor);
    // Null means that the entry has neither shape; the star cases assert on it before they use the
    // reference.
    if (cond == nullptr)
        return nullptr;
    TqxSqlCondFactor* f = cond->FCondExp->GetCondTerm(0)->GetCondFactor(0);
    auto* simple = dynamic_cast<TqxSqlCPSimple*>(f->FCondPrimary);
    if (simple == nullptr)
        return nullptr;
    // The value of a bare predicate is the left expression of the simple comparison, and the
    // column is its first factor.
    auto* column =
        dynamic_cast<TqxSqlFacColumn*>(simple->FSimpleExp1->TermList.at(0)->FactorList.at(0));
    return column ? column->GetFieldRef() : nullptr;
}

// One row of the table: the text to compile and the assertions on the tree it gives. The check
// returns void, as the ASSERT macros need.
struct TCase {
    const char16_t* sql;
    std::function<void(const TqxQueryScript&)> check;
};

// GoogleTest makes a new fixture for each test, so the query builders are installed before every
// test body, whatever ran earlier.
class SqlQueryBuild : public ::testing::Test {
protected:
    SqlQueryBuild() { qxTestSetQueryBuilders(); }
};

// Each form of the query grammar, from its SQL text to the fields the
// builder fills.
TEST_F(SqlQueryBuild, EveryFormFillsItsFields) {
    // A failed ASSERT inside a check leaves only that lambda, so the loop goes on with the next
    // text and one broken form does not hide the others.
    const std::vector<TCase> cases = {
        {u"SELECT * FROM t",
         [](const TqxQueryScript& s) {
             // The star is an entry like any other and carries a field reference; both of its
             // names are empty, since no table was written.
             TqxSqlSelection* item = s.select()->FSelectionList->GetItem(0);
             ASSERT_TRUE(item->IsStar());
             TqxSqlFieldRef* ref = columnOf(item);
             ASSERT_NE(ref, nullptr);
             EXPECT_EQ(u8(ref->GetTableNameStr()), "");
             EXPECT_EQ(u8(ref->GetFieldNameStr()), "");
         }},
        {u"SELECT t.* FROM t",
         [](const TqxQueryScript& s) {
             // With t.* the table name is filled and the field name stays empty, which sets it
             // apart from both the bare star and a named column.
             TqxSqlFieldRef* ref = columnOf(s.select()->FSelectionList->GetItem(0));
             ASSERT_NE(ref, nullptr);
             EXPECT_EQ(u8(ref->GetTableNameStr()), "t");
             EXPECT_EQ(u8(ref->GetFieldNameStr()), "");
         }},
        {u"SELECT a AS x, b y FROM t",
         [](const TqxQueryScript& s) {
             TqxSqlSelectionList* list = s.select()->FSelectionList;
             ASSERT_EQ(list->GetCount(), 2);
             // Even a plain column is first a condition over the value.
             EXPECT_NE(dynamic_cast<TqxSqlFacCond*>(
                           list->GetItem(0)->FSimpleExpression->TermList[0]->FactorList[0]),
                       nullptr);
             // The alias goes to the entry's own column node, while the reference inside keeps the
             // real name: a AS x has field a and column x. The second entry shows that AS may be
             // left out.
             EXPECT_EQ(u8(columnOf(list->GetItem(0))->GetFieldNameStr()), "a");
             EXPECT_EQ(u8(list->GetItem(0)->FColumn->GetColumnNameStr()), "x");
             EXPECT_EQ(u8(list->GetItem(1)->FColumn->GetColumnNameStr()), "y");
             EXPECT_EQ(list->GetItem(1)->Index(), 1);
         }},
        {u"SELECT TOP 10 * FROM t",
         [](const TqxQueryScript& s) {
             TqxSqlSELECT* select = s.select();
             // The grammar reads 10 as an expression, so the fixed limit keeps its unset value of
             // -1. ToString writes a blank in front of the number, hence " 10".
             ASSERT_NE(select->fLimitIntExp, nullptr);
             EXPECT_EQ(u8(select->fLimitIntExp->ToString()), " 10");
             EXPECT_EQ(select->FFixedLimitInt, -1);
             EXPECT_EQ(select->fLimitIntFactor, nullptr);
             EXPECT_FALSE(select->FLimitPercent);
         }},
        {u"SELECT TOP ? , ? * FROM t",
         [](const TqxQueryScript& s) {
             TqxSqlSELECT* select = s.select();
             // The first value is the count and the second the start. Parameter indexes follow the
             // order in the text, so the count has 0 and the start 1.
             ASSERT_NE(select->fLimitIntFactor, nullptr);
             ASSERT_NE(select->fLimitStartFactor, nullptr);
             EXPECT_EQ(select->fLimitIntFactor->FParmIndex, 0);
             EXPECT_EQ(select->fLimitStartFactor->FParmIndex, 1);
             EXPECT_EQ(select->fLimitIntExp, nullptr);
         }},
        {u"SELECT TOP :n, 3 a FROM t",
         [](const TqxQueryScript& s) {
             // Count and start are chosen independently: here one is a parameter and the other an
             // expression.
             EXPECT_NE(s.select()->fLimitIntFactor, nullptr);
             ASSERT_NE(s.select()->fLimitStartExp, nullptr);
             EXPECT_EQ(u8(s.select()->fLimitStartExp->ToString()), " 3");
         }},
        {u"SELECT TOP 5 PERCENT a FROM t",
         [](const TqxQueryScript& s) { EXPECT_TRUE(s.select()->FLimitPercent); }},
        {u"SELECT DISTINCT a FROM t",
         [](const TqxQueryScript& s) { EXPECT_TRUE(s.select()->FDistinct); }},
        {u"SELECT ALL a FROM t",
         [](const TqxQueryScript& s) { EXPECT_FALSE(s.select()->FDistinct); }},
        {u"SELECT a INTO db.t2 FROM t",
         [](const TqxQueryScript& s) {
             EXPECT_EQ(u8(s.select()->GetTargetDatabaseStr()), "db");
             EXPECT_EQ(u8(s.select()->GetTargetTableStr()), "t2");
         }},
        {u"SELECT a INTO t2 FROM t",
         [](const TqxQueryScript& s) {
             EXPECT_EQ(u8(s.select()->GetTargetDatabaseStr()), "");
             EXPECT_EQ(u8(s.select()->GetTargetTableStr()), "t2");
         }},
        {u"SELECT a FROM t1, t2 x, (SELECT b FROM t3) y",
         [](const TqxQueryScript& s) {
             // Three kinds of FROM item in one list: a bare name, a name with an alias, and a
             // sub-query. The sub-query lies two expressions deep, one made for the FROM item and
             // a nested one for what stands in the parentheses.
             TqxSqlTableRefList* from = s.select()->FTableRefList;
             ASSERT_EQ(from->GetCount(), 3);
             EXPECT_EQ(u8(from->GetItem(0)->GetTableNameStr()), "t1");
             EXPECT_EQ(u8(from->GetItem(1)->GetAliasStr()), "x");
             TqxSqlTableRef* third = from->GetItem(2);
             EXPECT_EQ(u8(third->GetAliasStr()), "y");
             ASSERT_NE(third->FTableExp, nullptr);
             ASSERT_NE(third->FTableExp->FNestedTableExp, nullptr);
             EXPECT_NE(third->FTableExp->FNestedTableExp->FNonJoinTableExp, nullptr);
         }},
        {u"SELECT a FROM d.t AS x (c1, c2)",
         [](const TqxQueryScript& s) {
             // The alias and the column list are separate parts: AS x names the item, and (c1, c2)
             // makes two entries in FColumnList.
             TqxSqlTableRef* ref = s.select()->FTableRefList->GetItem(0);
             EXPECT_EQ(u8(ref->GetDatabaseNameStr()), "d");
             EXPECT_EQ(u8(ref->GetAliasStr()), "x");
             ASSERT_NE(ref->FColumnList, nullptr);
             EXPECT_EQ(ref->FColumnList->GetCount(), 2);
         }},
        {u"SELECT a FROM t1 LEFT JOIN t2 USING (k) RIGHT OUTER JOIN t3 ON t3.k = t2.k",
         [](const TqxQueryScript& s) {
             // The join found first from the FROM item is the last one written. RIGHT OUTER JOIN
             // t3 is therefore on top, and LEFT JOIN t2 is reached through its left item.
             TqxSqlTableRef* ref = s.select()->FTableRefList->GetItem(0);
             ASSERT_NE(ref->FTableExp, nullptr);
             TqxSqlJoinTableExp* top = ref->FTableExp->FJoinTableExp;
             ASSERT_NE(top, nullptr);
             EXPECT_EQ(top->FJoinType, jtRightOuter);
             EXPECT_NE(top->FCondExp, nullptr);
             EXPECT_EQ(u8(top->FTableRef2->GetTableNameStr()), "t3");
             // The first join sits inside the left item of the second.
             TqxSqlTableRef* left = top->FTableRef1;
             ASSERT_NE(left->FTableExp, nullptr);
             TqxSqlJoinTableExp* first = left->FTableExp->FJoinTableExp;
             ASSERT_NE(first, nullptr);
             // The first join was built under the outer expression and moved when the second one
             // appeared, so parent and owner must both name the inner expression.
             EXPECT_EQ(first->GetParent(), left->FTableExp);
             EXPECT_EQ(first->GetOwner(), left->FTableExp);
             EXPECT_EQ(first->FJoinType, jtLeftOuter);
             EXPECT_EQ(u8(first->FTableRef1->GetTableNameStr()), "t1");
             EXPECT_EQ(u8(first->FTableRef2->GetTableNameStr()), "t2");
             ASSERT_NE(first->FUsingList, nullptr);
             EXPECT_EQ(u8(first->FUsingList->GetItem(0)->GetColumnNameStr()), "k");
             // The owner of t1 has changed as well, which shows that the move reaches the nodes
             // below the join.
             EXPECT_EQ(first->FTableRef1->GetOwner(), left->FTableExp);
         }},
        {u"SELECT a FROM t1 NATURAL JOIN t2",
         [](const TqxQueryScript& s) {
             // NATURAL is a flag beside the join type, and without a type word the join stays
             // inner.
             TqxSqlJoinTableExp* join =
                 s.select()->FTableRefList->GetItem(0)->FTableExp->FJoinTableExp;
             EXPECT_TRUE(join->FNatural);
             EXPECT_EQ(join->FJoinType, jtInner);
         }},
        {u"SELECT a FROM t1 CROSS JOIN t2",
         [](const TqxQueryScript& s) {
             EXPECT_EQ(s.select()->FTableRefList->GetItem(0)->FTableExp->FJoinTableExp->FJoinType,
                       jtCross);
         }},
        {u"SELECT a FROM t1 FULL JOIN t2 ON t1.a = t2.a j",
         [](const TqxQueryScript& s) {
             // The alias after the ON condition names the FROM item that holds the whole join, not
             // t2.
             TqxSqlTableRef* ref = s.select()->FTableRefList->GetItem(0);
             EXPECT_EQ(ref->FTableExp->FJoinTableExp->FJoinType, jtFullOuter);
             EXPECT_EQ(u8(ref->GetAliasStr()), "j");
         }},
        {u"SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT SELECT a FROM v",
         [](const TqxQueryScript& s) {
             // Three SELECTs give two set terms, because the first one is not counted among them.
             // Each term carries the operator written before it, and EXCEPT without ALL leaves
             // FAll false.
             TqxSqlTableExp* exp = s.query();
             ASSERT_EQ(exp->GetSetTermCount(), 2);
             EXPECT_EQ(exp->GetSetTerm(0)->FSetOp, soUnion);
             EXPECT_TRUE(exp->GetSetTerm(0)->FAll);
             EXPECT_EQ(exp->GetSetTerm(1)->FSetOp, soExcept);
             EXPECT_FALSE(exp->GetSetTerm(1)->FAll);
         }},
        {u"SELECT a FROM t INTERSECT SELECT a FROM u UNION DISTINCT SELECT a FROM v",
         [](const TqxQueryScript& s) {
             // INTERSECT is stored in the term and UNION in the expression above it, so each list
             // has one entry. DISTINCT gives the same FAll as writing nothing.
             TqxSqlTableExp* exp = s.query();
             TqxSqlNonJoinTableTerm* term = exp->FNonJoinTableExp->FNonJoinTableTerm;
             ASSERT_EQ(term->GetSetPrimariesCount(), 1);
             EXPECT_FALSE(term->GetSetPrimary(0)->FAll);
             ASSERT_EQ(exp->GetSetTermCount(), 1);
             EXPECT_EQ(exp->GetSetTerm(0)->FSetOp, soUnion);
             EXPECT_FALSE(exp->GetSetTerm(0)->FAll);
         }},
        {u"SELECT a FROM t INTERSECT ALL (SELECT a FROM u)",
         [](const TqxQueryScript& s) {
             // The operand in parentheses is held as a nested non-join expression instead of a
             // direct SELECT.
             TqxSqlNonJoinTableTerm* term = s.query()->FNonJoinTableExp->FNonJoinTableTerm;
             ASSERT_EQ(term->GetSetPrimariesCount(), 1);
             EXPECT_TRUE(term->GetSetPrimary(0)->FAll);
             EXPECT_NE(term->GetSetPrimary(0)->FNonJoinTableExp, nullptr);
         }},
        {u"SELECT a FROM t ORDER BY 2 DESC NULLS LAST",
         [](const TqxQueryScript& s) {
             // A position leaves FColumn null, and that together with FIndex 2 marks the item as
             // referring to the second entry.
             TqxSqlOrderItem* item = s.select()->FOrderList->GetItem(0);
             EXPECT_EQ(item->FColumn, nullptr);
             EXPECT_EQ(item->FIndex, 2);
             EXPECT_TRUE(item->FDescending);
             EXPECT_EQ(item->FNullBehaviour, nbBottom);
         }},
        {u"SELECT a FROM t ORDER BY a COLLATE 'x' IGNORE NONSPACE IGNORE CASE",
         [](const TqxQueryScript& s) {
             // The two IGNORE words end up in different places: NONSPACE in the compare-flags
             // node, CASE in the order item itself. The last two checks pin the defaults,
             // ascending with nulls at the top.
             TqxSqlOrderItem* item = s.select()->FOrderList->GetItem(0);
             EXPECT_EQ(u8(item->GetCollationNameStr()), "x");
             ASSERT_NE(item->FCompareFlags, nullptr);
             EXPECT_TRUE(item->FCompareFlags->FIgnoreNonSpace);
             EXPECT_FALSE(item->FCompareFlags->FIgnoreWidth);
             EXPECT_TRUE(item->FIgnoreCase);
             EXPECT_FALSE(item->FDescending);
             EXPECT_EQ(item->FNullBehaviour, nbTop);
         }},
        {u"SELECT a FROM t ORDER BY t.a LOCALE 1045 IGNORE WIDTH USE STRING SORT ASC NULLS ONLY,"
         u" b NO NULLS, c NULLS FIRST",
         [](const TqxQueryScript& s) {
             // Three items cover the remaining forms of the null clause, and the first one also
             // has a locale with two compare flags.
             TqxSqlOrderList* list = s.select()->FOrderList;
             TqxSqlOrderItem* item = list->GetItem(0);
             EXPECT_EQ(u8(item->FColumn->GetTableNameStr()), "t");
             EXPECT_EQ(item->FLocaleInt, 1045);
             EXPECT_TRUE(item->FCompareFlags->FIgnoreWidth);
             EXPECT_TRUE(item->FCompareFlags->FUseStringSort);
             EXPECT_EQ(item->FNullBehaviour, nbFilterNonNull);
             EXPECT_EQ(list->GetItem(1)->FNullBehaviour, nbFilterNull);
             // Without COLLATE or LOCALE no flags node is made, so readers must expect null here.
             EXPECT_EQ(list->GetItem(1)->FCompareFlags, nullptr);
             EXPECT_EQ(list->GetItem(2)->FNullBehaviour, nbTop);
         }},
        {u"SELECT rola, COUNT(*) FROM t GROUP BY r.rola COLLATE 'pl' IGNORE KANA TYPE, x"
         u" HAVING COUNT(*) > 1",
         [](const TqxQueryScript& s) {
             // The qualifier r is kept as written although FROM names only t: the builder does not
             // look tables up.
             TqxSqlGroupColumnList* list = s.select()->FGroupColumnList;
             ASSERT_EQ(list->GetCount(), 2);
             EXPECT_EQ(u8(list->GetItem(0)->GetTableNameStr()), "r");
             EXPECT_EQ(u8(list->GetItem(0)->GetFieldNameStr()), "rola");
             EXPECT_EQ(u8(list->GetItem(0)->GetCollationNameStr()), "pl");
             EXPECT_TRUE(list->GetItem(0)->FCompareFlags->FIgnoreKanaType);
             EXPECT_EQ(list->GetItem(1)->FCompareFlags, nullptr);
             EXPECT_NE(s.select()->FCondExpHaving, nullptr);
         }},
        {u"SELECT a FROM TABLE(p(1)) x",
         [](const TqxQueryScript& s) {
             // The function name goes to its own field, and the argument is built as an
             // expression, which again prints with a blank in front.
             TqxSqlTableRef* ref = s.select()->FTableRefList->GetItem(0);
             EXPECT_EQ(u8(ref->GetFuncNameStr()), "p");
             EXPECT_EQ(ref->GetParmCount(), 1);
             EXPECT_EQ(u8(ref->GetParm(0)->ToString()), " 1");
             EXPECT_EQ(u8(ref->GetAliasStr()), "x");
         }},
        {u"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = 1)",
         [](const TqxQueryScript& s) {
             TqxSqlSELECT* select = s.select();
             // The flag is up only while the condition is being built, so it has to be down again
             // in the finished tree.
             EXPECT_FALSE(select->FInWhere);
             auto* in = dynamic_cast<TqxSqlCPIn*>(
                 select->FCondExpWhere->GetCondTerm(0)->GetCondFactor(0)->FCondPrimary);
             ASSERT_NE(in, nullptr);
             auto* sub = dynamic_cast<TqxSqlInSub*>(in->FInClause);
             ASSERT_NE(sub, nullptr);
             auto* inner = dynamic_cast<TqxSqlSELECT*>(sub->FSubQuery);
             ASSERT_NE(inner, nullptr);
             // The inner SELECT hangs under the IN clause that holds it, so the parent handed to
             // BuildQuery has arrived at the node.
             EXPECT_EQ(inner->GetParent(), sub);
             EXPECT_NE(inner->FCondExpWhere, nullptr);
         }},
        // EXISTS, ALL and the scalar sub-query hold a SELECT; UNIQUE a whole
        // query expression.
        {u"SELECT a FROM t WHERE EXISTS (SELECT b FROM u) AND a > ALL (SELECT c FROM v)"
         u" AND UNIQUE (SELECT d FROM w UNION SELECT d FROM x) AND (SELECT MAX(e) FROM y) = a",
         [](const TqxQueryScript& s) {
             // The four conditions joined by AND are factors 0 to 3 of a single term, in the order
             // written.
             TqxSqlCondTerm* term = s.select()->FCondExpWhere->GetCondTerm(0);
             ASSERT_EQ(term->GetCondFactorCount(), 4);
             auto* exists = dynamic_cast<TqxSqlCPExists*>(term->GetCondFactor(0)->FCondPrimary);
             ASSERT_NE(exists, nullptr);
             EXPECT_NE(dynamic_cast<TqxSqlSELECT*>(exists->FSubQuery), nullptr);
             auto* all = dynamic_cast<TqxSqlCPSimple*>(term->GetCondFactor(1)->FCondPrimary);
             ASSERT_NE(all, nullptr);
             ASSERT_NE(all->FAllOrAnyClause, nullptr);
             EXPECT_NE(dynamic_cast<TqxSqlSELECT*>(all->FAllOrAnyClause->FSubQuery), nullptr);
             auto* unique = dynamic_cast<TqxSqlCPUnique*>(term->GetCondFactor(2)->FCondPrimary);
             ASSERT_NE(unique, nullptr);
             // UNIQUE is given a UNION here, and only a table expression can hold set terms, so
             // the node kind differs from the three other sub-queries.
             EXPECT_NE(dynamic_cast<TqxSqlTableExp*>(unique->FSubQuery), nullptr);
             auto* scalar = dynamic_cast<TqxSqlCPSimple*>(term->GetCondFactor(3)->FCondPrimary);
             ASSERT_NE(scalar, nullptr);
             EXPECT_NE(dynamic_cast<TqxSqlFacSub*>(scalar->FSimpleExp1->TermList.at(0)->FactorList.at(0)),
                       nullptr);
         }},
    };
    for (const TCase& c : cases) {
        // The trace puts the SQL text into every failure raised in this round, also those inside
        // the check.
        SCOPED_TRACE(u8(c.sql));
        // The script holds the statement block through a smart pointer, so s has to stay alive
        // until the check is done.
        TqxQueryScript s = qxTestCompileQuery(c.sql);
        // Unlike a failure inside a check, one here ends the whole test, and the texts after it
        // are not tried.
        ASSERT_EQ(s.error, "");
        ASSERT_NE(s.query(), nullptr);
        c.check(s);
    }
}

// What the grammar or the builder refuses.
TEST_F(SqlQueryBuild, RefusedFormsFailWithTheirMessage) {
    // Each text is paired with a part of the expected message. The position counts from 1 and
    // points at the alias name, not at AS: in the text ending in AS j, the word AS starts at 27
    // and j is at 30. The last row holds only while no procedure call builder is installed in the
    // process.
    const std::vector<std::pair<const char16_t*, const char*>> cases = {
        // FROM with a table reference is required.
        {u"SELECT 1", "Syntax error"},
        // ORDER BY takes column names and positions only.
        {u"SELECT a FROM t ORDER BY a + 1", "Syntax error"},
        // A table function needs its alias.
        {u"SELECT a FROM TABLE(p(1))", "Syntax error"},
        // Aliases that no FROM item takes.
        {u"(t1 JOIN t2 ON t1.a = t2.a) x",
         "Table alias x at line 1, pos 29 has no table reference to name"},
        {u"t1 JOIN t2 ON t1.a = t2.a AS j",
         "Table alias j at line 1, pos 30 has no table reference to name"},
        {u"SELECT a FROM t1 UNION TABLE(p(1))", "Method not implemented:BuildProcedureCall"},
    };
    for (const auto& [sql, error] : cases) {
        SCOPED_TRACE(u8(sql));
        TqxQueryScript s = qxTestCompileQuery(sql);
        // A search instead of an equality, since the message may carry more text around the
        // expected part; the whole of it is printed on failure.
        EXPECT_NE(s.error.find(error), std::string::npos) << s.error;
        // A refusal leaves no half-built tree behind in the result.
        EXPECT_EQ(s.block, nullptr);
    }
}

// A node's kind asked of its class chain (qxSqlNodeAs, for the questions a
// statement asks of many nodes) answers as a dynamic cast does, for every
// node of statements holding each kind that is asked so: a kind whose class
// does not name itself, or that a node inherits beside its first base,
// would answer for nodes it is not.
template <class T>
void expectNodeAsLikeCastTo(TqxSqlNode* aNode) {
    // Compares the pointers themselves, so a null on one side only fails as well. Both class names
    // are printed, because the same line runs for many pairs.
    EXPECT_EQ(qxSqlNodeAs<T>(aNode), dynamic_cast<T*>(aNode))
        << u8(aNode->ClassName()) << " as " << u8(T::StaticClass().ClassName());
}
// The fold expands to one check per listed type, in order, and a failure in one does not stop the
// next.
template <class... T>
void expectNodeAsLikeCast(TqxSqlNode* aNode) {
    (expectNodeAsLikeCastTo<T>(aNode), ...);
}

TEST_F(SqlQueryBuild, NodeKindsFromTheClassChainAnswerAsCasts) {
    // The texts are picked for the node kinds they produce: aggregates and grouping in the first,
    // joins, parameters and sub-queries of several forms in the second, MATCH with set operators
    // in the third.
    const char16_t* const texts[] = {
        u"SELECT a, COUNT(*), SUM(b) FROM t GROUP BY a HAVING COUNT(*) > 1",
        u"SELECT x.a, (x.b), -(x.c + 1), (SELECT MAX(w.c) FROM w) FROM t AS x "
        u"JOIN u ON x.a = u.a LEFT JOIN (SELECT v.a FROM v) AS d ON d.a = x.a "
        u"WHERE x.b LIKE 'ab%' AND x.c IN (SELECT c FROM w) AND x.e = ? AND "
        u"EXISTS (SELECT 1 FROM w WHERE w.c = x.c) AND x.d > ALL (SELECT d FROM w)",
        u"SELECT a FROM t WHERE a MATCH (SELECT b FROM u) UNION SELECT a FROM u "
        u"EXCEPT SELECT 4 FROM v WHERE 4 = 7",
    };
    for (const char16_t* text : texts) {
        SCOPED_TRACE(u8(text));
        TqxQueryScript s = qxTestCompileQuery(text);
        ASSERT_EQ(s.error, "");
        // Counted anew for each text, so the minimum below applies to every one of them and not to
        // their sum.
        int32_t nodes = 0;
        const auto check = [&](TqxSqlNode* aNode, TqxObject*) {
            ++nodes;
            // Every node is asked about all 23 kinds, so the answers for kinds it does not have
            // are tested along with those it has.
            expectNodeAsLikeCast<
                TqxSqlFieldRef, TqxSqlFacColumn, TqxSqlFacParm, TqxSqlAggregate, TqxSqlFacAgg,
                TqxSqlFacSub, TqxSqlInSub, TqxSqlCPQuery, TqxSqlAllOrAnyClause, TqxSqlCPMatch,
                TqxSqlRootNode, TqxSqlExprNode, TqxSqlTableRef, TqxSqlSELECT, TqxSqlTableExp,
                TqxSqlNonJoinTableExp, TqxSqlNonJoinTableTerm, TqxSqlNonJoinTablePrimary,
                TqxSqlStatementBlock, TqxSqlCPLike, TqxSqlFacCond, TqxSqlCPSimple,
                TqxSqlSimpleExpression>(aNode);
        };
        // The walk below starts at the query, so the block that holds it is checked by hand and
        // counts as the first node.
        check(s.block.get(), nullptr);
        s.query()->Traverse(check, nullptr, true);
        // Guards against a walk that visits next to nothing, in which case the comparisons would
        // pass without testing much.
        EXPECT_GT(nodes, 20);
    }
}

} // namespace qxsqlQueryBuild_test

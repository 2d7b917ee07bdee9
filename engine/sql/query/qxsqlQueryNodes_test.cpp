// The query nodes' tree operations: copies, comparison, text and the
// compiled-node stream, with the SELECT record's layout checked byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlTestNodes.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace qxsqlQueryNodes_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

class SqlQueryNodes : public ::testing::Test {
protected:
    SqlQueryNodes() { qxTestSetQueryBuilders(); }
};

void addInt(std::vector<uint8_t>& aBytes, int32_t aValue) {
    for (int i = 0; i < 4; ++i)
        aBytes.push_back(uint8_t(uint32_t(aValue) >> (8 * i)));
}
void addText(std::vector<uint8_t>& aBytes, const std::string& aText) {
    addInt(aBytes, int32_t(aText.size()));
    aBytes.insert(aBytes.end(), aText.begin(), aText.end());
}
void addHeader(std::vector<uint8_t>& aBytes, int32_t aVersion, const std::string& aClass) {
    aBytes.push_back(0xFF);
    addInt(aBytes, aVersion);
    aBytes.push_back(uint8_t(aClass.size()));
    aBytes.insert(aBytes.end(), aClass.begin(), aClass.end());
}
void append(std::vector<uint8_t>& aBytes, const std::vector<uint8_t>& aMore) {
    aBytes.insert(aBytes.end(), aMore.begin(), aMore.end());
}

// The SELECT record of «SELECT a FROM t» as its stored form lays it out:
// the record header of version 2, then the fields in order; the select list
// and the FROM list are records of their own, taken from the writer.
TEST_F(SqlQueryNodes, TheSelectRecordIsLaidOutFieldByField) {
    TqxQueryScript s = qxTestCompileQuery(u"SELECT a FROM t");
    ASSERT_EQ(s.error, "");
    TqxSqlSELECT* select = s.select();

    std::vector<uint8_t> expected;
    addHeader(expected, 2, "TqxSqlSELECT");
    expected.push_back(0);                          // 1 DISTINCT
    addInt(expected, -102);                         // 2 the marker
    addInt(expected, -1);                           // 3 no TOP start
    expected.push_back(0);                          // 4 PERCENT
    expected.push_back(1);                          // 5 select list
    append(expected, qxTestNodeBytes(*select->FSelectionList));
    addText(expected, "");                          // 6 INTO table
    addText(expected, "");                          //   INTO database
    append(expected, qxTestNodeBytes(*select->FTableRefList)); // 7 FROM
    for (int i = 0; i < 4; ++i)
        expected.push_back(0);                      // 8 WHERE ... ORDER BY
    expected.push_back(0);                          // 9 TOP parameter
    addInt(expected, -1);                           // 10 literal TOP count
    expected.push_back(0);                          // 11 TOP expression
    EXPECT_EQ(qxTestNodeBytes(*select), expected);

    // The FROM list and its item, byte by byte too.
    std::vector<uint8_t> from;
    addHeader(from, 1, "TqxSqlTableRefList");
    addInt(from, 1);
    addHeader(from, 1, "TqxSqlTableRef");
    addText(from, "t");
    addText(from, "");
    from.push_back(0);
    from.push_back(0);
    addText(from, "");
    addText(from, "");
    addInt(from, 0);
    EXPECT_EQ(qxTestNodeBytes(*select->FTableRefList), from);
}

// A record written with -101 in place of -102 carries fields 9 and 10 but
// not 11: the reader takes the literal count and stops there.
TEST_F(SqlQueryNodes, AMinus101RecordReadsFieldsNineAndTenOnly) {
    TqxQueryScript s = qxTestCompileQuery(u"SELECT a FROM t");
    ASSERT_EQ(s.error, "");
    std::vector<uint8_t> bytes = qxTestNodeBytes(*s.select());
    // The marker follows the header (1 + 4 + 1 + 12 bytes) and DISTINCT.
    const size_t marker = 1 + 4 + 1 + 12 + 1;
    ASSERT_EQ(bytes[marker], 0x9A); // -102
    bytes[marker] = 0x9B;           // -101
    bytes.pop_back();               // no field 11
    bytes[bytes.size() - 4] = 7;    // field 10: literal count 7
    bytes[bytes.size() - 3] = bytes[bytes.size() - 2] = bytes[bytes.size() - 1] = 0;
    std::unique_ptr<TqxSqlNode> node = qxTestReadNode(bytes);
    auto* select = dynamic_cast<TqxSqlSELECT*>(node.get());
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->FFixedLimitInt, 7);
    EXPECT_EQ(select->LimitInt(), 7);
    EXPECT_EQ(select->fLimitIntExp, nullptr);
    EXPECT_EQ(u8(select->ToString()), "SELECT TOP 7 a FROM t");

    // An old record with the count in the marker's place and nothing after
    // field 8.
    bytes = qxTestNodeBytes(*s.select());
    bytes[marker] = 3;
    bytes[marker + 1] = bytes[marker + 2] = bytes[marker + 3] = 0;
    bytes.resize(bytes.size() - 6);
    node = qxTestReadNode(bytes);
    EXPECT_EQ(static_cast<TqxSqlSELECT*>(node.get())->LimitInt(), 3);
}

// TOP: the start written as a literal number reads back; one that the
// record cannot hold is refused at writing; count, start and PERCENT take
// part in Equals.
TEST_F(SqlQueryNodes, TopIsStoredWholeOrRefusedAndComparedInEquals) {
    TqxQueryScript s = qxTestCompileQuery(
        u"SELECT TOP 10, 5 a FROM t; SELECT TOP 10, 6 a FROM t; SELECT TOP 10 a FROM t;"
        u" SELECT TOP 11, 5 a FROM t; SELECT TOP 10 PERCENT, 5 a FROM t;"
        u" SELECT TOP 10, 2 + 3 a FROM t; SELECT TOP 10, ? a FROM t");
    ASSERT_EQ(s.error, "");
    TqxSqlSELECT* base = s.select(0);
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(qxTestNodeBytes(*base));
    auto* read = static_cast<TqxSqlSELECT*>(back.get());
    EXPECT_EQ(read->FFixedLimitStart, 5);
    EXPECT_TRUE(read->Equals(base));
    EXPECT_TRUE(base->Equals(read));
    EXPECT_EQ(u8(read->ToString()), u8(base->ToString()));
    EXPECT_EQ(u8(base->ToString()), "SELECT TOP 10, 5 a FROM t");
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(base->Equals(s.select(i)));
        EXPECT_FALSE(s.select(i)->Equals(base));
    }
    for (int i : {5, 6}) {
        auto [code, text] = engineError([&] { qxTestNodeBytes(*s.select(i)); });
        EXPECT_NE(text.find("The start row of TOP cannot be stored unless it is a literal number"),
                  std::string::npos)
            << text;
    }
    // A copy keeps TOP.
    std::unique_ptr<TqxSqlNode> copy(s.select(4)->Clone(nullptr));
    EXPECT_TRUE(copy->Equals(s.select(4)));
    EXPECT_FALSE(copy->Equals(base));
}

// Clone, Equals, ToString and the stream agree for every query node,
// through a query that holds each of them.
TEST_F(SqlQueryNodes, EveryNodeCopiesComparesPrintsAndStreams) {
    const char16_t* sql =
        u"SELECT DISTINCT TOP 3 r.a AS x, COUNT(*) n, t.* FROM d.t1 AS r"
        u" LEFT OUTER JOIN t2 USING (k) NATURAL RIGHT JOIN (SELECT c FROM t3) AS q,"
        u" TABLE(f(1, 'x')) AS fx, t4 CROSS JOIN t5 z, d.t6 AS s (a, b)"
        u" WHERE r.a IN (SELECT b FROM u) GROUP BY r.a, b HAVING COUNT(*) > 1"
        u" ORDER BY 1 DESC NULLS LAST, r.a COLLATE 'pl' IGNORE CASE NO NULLS"
        u" UNION ALL SELECT a, b, c FROM v INTERSECT ALL (SELECT a, b, c FROM w)"
        u" EXCEPT SELECT a, b, c FROM y";
    TqxQueryScript s = qxTestCompileQuery(sql);
    ASSERT_EQ(s.error, "");
    TqxSqlTableExp* query = s.query();
    std::vector<TqxSqlNode*> nodes;
    query->Traverse([&](TqxSqlNode* aNode, TqxObject*) { nodes.push_back(aNode); }, nullptr, true);
    int queryNodes = 0;
    for (TqxSqlNode* node : nodes) {
        const std::string name = u8(node->ClassName());
        if (!qxSqlFindPSMClass(node->ClassName()))
            continue;
        SCOPED_TRACE(name);
        queryNodes += node->ClassName().find(u"Join") != std::u16string::npos ||
                      node->ClassName().find(u"Table") != std::u16string::npos ||
                      node->ClassName().find(u"Order") != std::u16string::npos ||
                      node->ClassName().find(u"Group") != std::u16string::npos ||
                      node->ClassName().find(u"Select") != std::u16string::npos ||
                      node->ClassName().find(u"SELECT") != std::u16string::npos ||
                      node->ClassName().find(u"Using") != std::u16string::npos;
        // Nodes that are no statement live under one.
        TqxSqlTableExp holder(nullptr);
        TqxSqlNode* copy = node->Clone(&holder);
        EXPECT_TRUE(copy->Equals(node));
        EXPECT_TRUE(node->Equals(copy));
        // A FROM item holding a join prints it in parentheses inside a
        // join only: its text follows its place.
        if (name != "TqxSqlTableRef") {
            EXPECT_EQ(u8(copy->ToString()), u8(node->ToString()));
        }
        const std::vector<uint8_t> bytes = qxTestNodeBytes(*node);
        TqxSqlNode* back = qxTestReadNodeUnder(bytes, &holder);
        EXPECT_TRUE(back->Equals(node));
        EXPECT_TRUE(node->Equals(back));
        EXPECT_EQ(qxTestNodeBytes(*back), bytes);
    }
    EXPECT_GE(queryNodes, 40);
    // Another class does not assign.
    auto [code, text] = engineError([&] {
        query->FNonJoinTableExp->Assign(*query->GetSetTerm(0));
    });
    EXPECT_EQ(text, "TqxSqlNonJoinTableTerm not compatible with TqxSqlNonJoinTableExp");
}

// What the SELECT keeps apart: each field of the query counts in Equals.
TEST_F(SqlQueryNodes, QueriesThatDifferInOnePartAreNotEqual) {
    const char16_t* base = u"SELECT a FROM t WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a";
    const std::vector<const char16_t*> others = {
        u"SELECT DISTINCT a FROM t WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a",
        u"SELECT a AS x FROM t WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a",
        u"SELECT a INTO q FROM t WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a",
        u"SELECT a FROM t x WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a",
        u"SELECT a FROM t WHERE b = 2 GROUP BY a HAVING a > 0 ORDER BY a",
        u"SELECT a FROM t WHERE b = 1 GROUP BY b HAVING a > 0 ORDER BY a",
        u"SELECT a FROM t WHERE b = 1 GROUP BY a HAVING a > 1 ORDER BY a",
        u"SELECT a FROM t WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a DESC",
        u"SELECT a FROM t WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a NULLS LAST",
        u"SELECT a FROM t WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY 1",
        u"SELECT a FROM t WHERE b = 1 GROUP BY a HAVING a > 0",
        u"SELECT a FROM t, u WHERE b = 1 GROUP BY a HAVING a > 0 ORDER BY a",
    };
    TqxQueryScript first = qxTestCompileQuery(base);
    ASSERT_EQ(first.error, "");
    TqxQueryScript same = qxTestCompileQuery(
        u"select A from T where b = 1 group by A having a > 0 order by A asc nulls first");
    ASSERT_EQ(same.error, "");
    EXPECT_TRUE(first.query()->Equals(same.query()));
    for (const char16_t* other : others) {
        SCOPED_TRACE(u8(other));
        TqxQueryScript s = qxTestCompileQuery(other);
        ASSERT_EQ(s.error, "");
        EXPECT_FALSE(first.query()->Equals(s.query()));
        EXPECT_FALSE(s.query()->Equals(first.query()));
    }
    // Table functions differ by name and by their arguments.
    TqxQueryScript functions = qxTestCompileQuery(
        u"SELECT a FROM TABLE(p(1)) x; SELECT a FROM TABLE(p(2)) x; SELECT a FROM TABLE(q(1)) x;"
        u" SELECT a FROM TABLE(p(1)) x");
    ASSERT_EQ(functions.error, "");
    EXPECT_FALSE(functions.query(0)->Equals(functions.query(1)));
    EXPECT_FALSE(functions.query(0)->Equals(functions.query(2)));
    EXPECT_TRUE(functions.query(0)->Equals(functions.query(3)));
}

// A positional ORDER BY item is stored with a column of no name and reads
// back positional; a copy keeps the collation it orders by.
TEST_F(SqlQueryNodes, OrderItemsKeepPositionAndCollationThroughCopiesAndStreams) {
    TqxQueryScript s = qxTestCompileQuery(u"SELECT a, b FROM t ORDER BY 2, a COLLATE 'pl'");
    ASSERT_EQ(s.error, "");
    TqxSqlOrderList* list = s.select()->FOrderList;
    TqxSqlTableExp holder(nullptr);
    auto* read =
        static_cast<TqxSqlOrderList*>(qxTestReadNodeUnder(qxTestNodeBytes(*list), &holder));
    EXPECT_EQ(read->GetItem(0)->FColumn, nullptr);
    EXPECT_EQ(read->GetItem(0)->FIndex, 2);
    EXPECT_EQ(u8(read->GetItem(1)->GetCollationNameStr()), "pl");
    EXPECT_TRUE(read->Equals(list));
    auto* copy = static_cast<TqxSqlOrderItem*>(list->GetItem(1)->Clone(&holder));
    EXPECT_EQ(u8(copy->GetCollationNameStr()), "pl");
    EXPECT_EQ(u8(list->ToString()), " 2 ASC NULLS FIRST,  a COLLATE 'pl' ASC NULLS FIRST");
}

// An item's locale: the number given, else the one its collation names;
// an unknown name is refused. Qualified columns are collected by alias.
TEST_F(SqlQueryNodes, OrderAndGroupItemsFindTheirLocaleAndQualifiers) {
    TqxQueryScript s = qxTestCompileQuery(
        u"SELECT a FROM t x GROUP BY a COLLATE 'Polish' ORDER BY a LOCALE 1045,"
        u" x.b COLLATE 'Polish', c COLLATE 'Klingon', 2");
    ASSERT_EQ(s.error, "");
    TqxSqlOrderList* list = s.select()->FOrderList;
    EXPECT_EQ(list->GetItem(0)->Locale(), 1045);
    EXPECT_EQ(list->GetItem(1)->Locale(), 0x0415);
    EXPECT_EQ(list->GetItem(1)->FLocaleInt, 0x0415);
    EXPECT_EQ(engineError([&] { list->GetItem(2)->Locale(); }).second,
              "Unknown collation:Klingon");
    EXPECT_EQ(list->GetItem(3)->Locale(), 0);
    EXPECT_EQ(s.select()->FGroupColumnList->GetItem(0)->Locale(), 0x0415);

    std::vector<std::u16string> names;
    EXPECT_FALSE(list->AllColumnReferencesQualified(u"X", &names));
    EXPECT_TRUE(list->GetItem(1)->AllColumnReferencesQualified(u"X", &names));
    EXPECT_FALSE(list->GetItem(3)->AllColumnReferencesQualified(u"X", &names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(u8(names[0]), "b");
    TqxQueryScript q =
        qxTestCompileQuery(u"SELECT a FROM t x ORDER BY x.a, y.b, 1, \"x y\", \"order\"");
    ASSERT_EQ(q.error, "");
    names.clear();
    // The unqualified "x y" and "order" make the list answer false.
    EXPECT_FALSE(q.select()->FOrderList->AllColumnReferencesQualified(u"x", &names));
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(u8(q.select()->FOrderList->GetItem(1)->FColumn->QualifiedName()), "y.b");
    // A name with a blank or a reserved word is quoted.
    EXPECT_EQ(u8(q.select()->FOrderList->GetItem(3)->FColumn->QualifiedName()), "\"x y\"");
    EXPECT_EQ(u8(q.select()->FOrderList->GetItem(4)->FColumn->QualifiedName()), "\"order\"");
}

// A WHERE gains the comparisons its equalities imply, except for a table
// of an automatic filter, which the SELECT names by its alias.
TEST_F(SqlQueryNodes, ImpliedComparisonsSpareAutomaticFilters) {
    for (bool filter : {false, true}) {
        TqxQueryScript s = qxTestCompileQuery(u"SELECT a FROM t x, u y WHERE x.a = y.b AND y.b = 7");
        ASSERT_EQ(s.error, "");
        s.select()->FTableRefList->GetItem(0)->FIsAutoFilter = filter;
        EXPECT_EQ(s.select()->IsAutoFilterAlias(u"X"), filter);
        EXPECT_FALSE(s.select()->IsAutoFilterAlias(u"y"));
        TqxSqlCondExp* where = s.select()->FCondExpWhere;
        while (where->Simplify()) {
        }
        EXPECT_EQ(where->GetCondTerm(0)->GetCondFactorCount(), filter ? 2 : 3);
        EXPECT_EQ(u8(where->GetCondTerm(0)->IsAutoFilterAlias(u"x") ? u"filter" : u"none"),
                  filter ? "filter" : "none");
    }
}

// The ORDER BY scope answers each name with its ordinal, ignoring case.
TEST_F(SqlQueryNodes, TheOrderByScopeFindsColumnsByName) {
    TqxSqlSELECT select(nullptr);
    TqxSqlOrderByScope& scope = select.GetOrderByScope();
    scope.AddColumn(u"nazwa");
    scope.AddColumn(u"Id");
    EXPECT_EQ(scope.FindColumn(u"ID", true), 1);
    EXPECT_EQ(scope.FindColumn(u"nazwa", false), 0);
    EXPECT_EQ(scope.FindColumn(u"rok", false), -1);
    EXPECT_EQ(engineError([&] { scope.FindColumn(u"rok", true); }).second,
              "Unknown column in ORDER BY clause:rok");
    scope.Clear();
    EXPECT_EQ(scope.FindColumn(u"nazwa", false), -1);
    // The alias list refuses duplicates, ignoring case.
    TqxFastStringListIC& aliases = select.GetTableAliases();
    aliases.Add(u"x");
    EXPECT_ANY_THROW(aliases.Add(u"X"));
}

// Binding needs a database for the FROM tables; running waits for the
// query execution work.
TEST_F(SqlQueryNodes, StatementOperationsNeedTheDatabase) {
    TqxQueryScript s = qxTestCompileQuery(u"SELECT a FROM t");
    ASSERT_EQ(s.error, "");
    TqxSqlSELECT* select = s.select();
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0;
    int32_t affected = 0;
    EXPECT_EQ(engineError([&] { select->Bind(false, nullptr); }).second, "Database is nil!!");
    EXPECT_FALSE(select->Bound);
    // Running binds first, which needs the database.
    EXPECT_EQ(engineError([&] { select->Execute(nullptr, live, cursor, read, affected); }).second,
              "Database is nil!!");
    EXPECT_EQ(cursor, nullptr);
    // A sub-query question runs the query too.
    EXPECT_EQ(engineError([&] { select->CheckNonEmpty(nullptr); }).second, "Database is nil!!");
    EXPECT_EQ(engineError([&] { select->CheckForValue(nullptr, TqxVariant(int32_t(1)), false); })
                  .second,
              "Database is nil!!");
    // The query expression passes its rewrite to the SELECT: nothing to do
    // without WHERE and HAVING.
    EXPECT_FALSE(s.query()->Simplify());
    s.query()->Bind(true, nullptr);
}

} // namespace qxsqlQueryNodes_test

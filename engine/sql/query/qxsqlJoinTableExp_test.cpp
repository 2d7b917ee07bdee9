// Joined table expressions run through the SQL engine's Prepare and Exec:
// the join kinds over tables with unmatched rows and NULL keys on both
// sides, NATURAL and USING with their merged columns, stars over joins and
// derived tables, the names of the result columns and the refusals; SQLite
// gives the expected rows where it speaks the same SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace qxsqlJoinTableExp_test {

using namespace qxsqlQueryRunTest;

constexpr const char* kLiteAB =
    "CREATE TABLE a(id INTEGER, v TEXT); CREATE TABLE b(id INTEGER, w TEXT);"
    "INSERT INTO a VALUES (1,'a1'),(2,'a2'),(NULL,'a3');"
    "INSERT INTO b VALUES (2,'b2'),(3,'b3'),(NULL,'b4');";

// a(id, v) = (1, 'a1'), (2, 'a2'), (NULL, 'a3'); b(id, w) = (2, 'b2'),
// (3, 'b3'), (NULL, 'b4').
class SqlJoin : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        Table(u"a", {{u"id", qxtInt32}, {u"v", qxtWideString}});
        Table(u"b", {{u"id", qxtInt32}, {u"w", qxtWideString}});
        Fill(u"a", {{1, u"a1"}, {2, u"a2"}, {{}, u"a3"}});
        Fill(u"b", {{2, u"b2"}, {3, u"b3"}, {{}, u"b4"}});
    }
    // The reply of the last run carries the line (a script run with #L+).
    bool Logged(std::string_view aText) const {
        const std::string bytes(reinterpret_cast<const char*>(reply_->Memory()),
                                size_t(reply_->Size()));
        return bytes.find(aText) != std::string::npos;
    }
    static Rows Sorted(Rows aRows) {
        std::sort(aRows.begin(), aRows.end());
        return aRows;
    }
    // The rows of the query, in any order, against SQLite's.
    void ExpectLite(const std::u16string& aQuery) {
        SCOPED_TRACE(u8(aQuery));
        EXPECT_EQ(Sorted(Query(aQuery)), Sorted(Lite(kLiteAB, u8(aQuery))));
    }
    // The join node of the prepared statement's first SELECT's FROM list.
    TqxSqlJoinTableExp* FirstJoin() {
        TqxSqlJoinTableExp* found = nullptr;
        static_cast<TqxSqlStatement*>(statement)->RootNode()->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                if (!found)
                    found = dynamic_cast<TqxSqlJoinTableExp*>(aNode);
            },
            nullptr, true);
        return found;
    }
};

TEST_F(SqlJoin, KindsByHand) {
    const Rows full = {{"1", "a1", "NULL", "NULL"},
                       {"2", "a2", "2", "b2"},
                       {"NULL", "a3", "NULL", "NULL"},
                       {"NULL", "NULL", "3", "b3"},
                       {"NULL", "NULL", "NULL", "b4"}};
    const struct {
        const char16_t* Kind;
        std::vector<size_t> Rows;
    } cases[] = {{u"FULL", {0, 1, 2, 3, 4}},
                 {u"FULL OUTER", {0, 1, 2, 3, 4}},
                 {u"LEFT", {0, 1, 2}},
                 {u"RIGHT OUTER", {1, 3, 4}},
                 {u"INNER", {1}},
                 {u"", {1}}};
    for (const auto& c : cases) {
        const std::u16string query = u"SELECT a.id, a.v, b.id, b.w FROM a " +
                                     std::u16string(c.Kind) + u" JOIN b ON a.id = b.id";
        SCOPED_TRACE(u8(query));
        Rows expected;
        for (size_t i : c.Rows)
            expected.push_back(full[i]);
        EXPECT_EQ(Sorted(Query(query)), Sorted(expected));
    }
}

TEST_F(SqlJoin, NaturalAndUsingMergeTheCommonColumn) {
    for (const char16_t* query : {u"SELECT * FROM a NATURAL JOIN b", u"SELECT * FROM a JOIN b USING (id)"}) {
        SCOPED_TRACE(u8(query));
        EXPECT_EQ(Query(query), (Rows{{"2", "a2", "b2"}}));
        EXPECT_EQ(columns_, (std::vector<std::string>{"id", "v", "w"}));
    }
    // The merged column shows whichever side has a value.
    for (const char16_t* query :
         {u"SELECT * FROM a NATURAL LEFT JOIN b", u"SELECT * FROM a NATURAL RIGHT JOIN b",
          u"SELECT * FROM a NATURAL FULL JOIN b", u"SELECT * FROM a LEFT JOIN b USING (id)",
          u"SELECT * FROM a RIGHT JOIN b USING (id)", u"SELECT * FROM a FULL JOIN b USING (id)",
          u"SELECT id, v FROM a NATURAL LEFT JOIN b WHERE w IS NULL"})
        ExpectLite(query);
}

TEST_F(SqlJoin, NaturalLeftJoinMergesWithTheWiderRightColumn) {
    // The right column is the wider: the unmatched left row keeps its id.
    Table(u"c", {{u"id", qxtInt64}, {u"x", qxtWideString}});
    Fill(u"c", {{int64_t(2), u"c2"}});
    EXPECT_EQ(Sorted(Query(u"SELECT * FROM a NATURAL LEFT JOIN c")),
              Sorted({{"1", "a1", "NULL"}, {"2", "a2", "c2"}, {"NULL", "a3", "NULL"}}));
}

TEST_F(SqlJoin, ResultColumnNames) {
    Table(u"c", {{u"id", qxtInt32}, {u"v", qxtWideString}});
    const struct {
        const char16_t* Query;
        std::vector<std::string> Names;
    } cases[] = {
        {u"SELECT * FROM a JOIN c USING (id)", {"id", "v", "v_2"}},
        {u"SELECT * FROM a LEFT JOIN b ON a.id = b.id", {"id", "v", "b.id", "w"}},
        {u"SELECT * FROM a NATURAL JOIN c", {"id", "v"}},
        {u"SELECT * FROM a NATURAL JOIN b", {"id", "v", "w"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.Query));
        ASSERT_EQ(Run(c.Query), "");
        TqxSqlJoinTableExp* join = FirstJoin();
        ASSERT_NE(join, nullptr);
        ASSERT_NE(join->FResultTable, nullptr);
        auto* result = static_cast<TqxSqlServerTableProxy*>(join->FResultTable);
        std::vector<std::string> names;
        for (int32_t f = 0; f < result->FieldCount(); ++f)
            names.push_back(u8(result->FieldNC(f)->Name()));
        EXPECT_EQ(names, c.Names);
    }
}

TEST_F(SqlJoin, AnOuterJoinWritesTheColumnsItsStatementNames) {
    // Each query's rows are SQLite's, NULL-extended ones among them; where
    // a count is given, the join's result table holds that many columns:
    // those the statement names outside the join's own ON (every one under
    // a star), at least one for the rows to be counted by.
    const struct {
        const char16_t* Query;
        int32_t Columns; // -1: not checked
    } cases[] = {
        {u"SELECT a.v FROM a LEFT JOIN b ON a.id = b.id", 1},
        {u"SELECT b.w FROM a RIGHT JOIN b ON a.id = b.id", 1},
        {u"SELECT a.v, b.w FROM a FULL JOIN b ON a.id = b.id", 2},
        {u"SELECT v FROM a LEFT JOIN b ON a.id = b.id WHERE w IS NULL", 2},
        {u"SELECT a.v FROM a LEFT JOIN b ON a.id = b.id ORDER BY w", 2},
        {u"SELECT a.v, b.w FROM a FULL JOIN b ON a.id = b.id ORDER BY b.id", 4},
        {u"SELECT v, COUNT(w) FROM a LEFT JOIN b ON a.id = b.id GROUP BY v HAVING COUNT(w) = 0", 2},
        {u"SELECT w, COUNT(*) FROM a RIGHT JOIN b ON a.id = b.id GROUP BY w", -1},
        {u"SELECT COUNT(*) FROM a FULL JOIN b ON a.id = b.id", -1},
        {u"SELECT * FROM a LEFT JOIN b ON a.id = b.id", 4},
        {u"SELECT a.*, b.w FROM a LEFT JOIN b ON a.id = b.id", 4},
        // A correlated sub-query names the column it reads.
        {u"SELECT a.v, (SELECT COUNT(*) FROM b AS c WHERE c.w <= b.w) FROM a LEFT JOIN b "
         u"ON a.id = b.id",
         2},
        // A sub-query of the ON reads the operand's column, not the result.
        {u"SELECT a.v FROM a LEFT JOIN b ON b.id = (SELECT MAX(c.id) FROM b AS c WHERE c.id <= "
         u"a.id)",
         -1},
        // A join above names this one's columns in its ON.
        {u"SELECT x.v, z.w FROM a AS x LEFT JOIN b AS y ON x.id = y.id LEFT JOIN b AS z "
         u"ON y.id = z.id",
         -1},
        {u"SELECT v FROM a WHERE EXISTS (SELECT 1 FROM b LEFT JOIN a AS c ON c.id = b.id "
         u"WHERE c.v = a.v)",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.Query));
        EXPECT_EQ(Sorted(Query(c.Query)), Sorted(Lite(kLiteAB, u8(c.Query))));
        if (c.Columns < 0)
            continue;
        TqxSqlJoinTableExp* join = FirstJoin();
        ASSERT_NE(join, nullptr);
        ASSERT_NE(join->FResultTable, nullptr);
        EXPECT_EQ(static_cast<TqxSqlServerTableProxy*>(join->FResultTable)->FieldCount(),
                  c.Columns);
    }
}

TEST_F(SqlJoin, Refusals) {
    Table(u"c", {{u"id", qxtInt32}, {u"v", qxtWideString}});
    const struct {
        const char16_t* Query;
        const char* Message;
    } cases[] = {
        {u"SELECT * FROM a JOIN b", "ON or USING clause expected"},
        {u"SELECT * FROM a NATURAL JOIN b ON a.id = b.id", "ON clause on natural joins not allowed"},
        {u"SELECT * FROM a NATURAL JOIN b USING (id)", "USING clause on natural joins not allowed"},
        {u"SELECT a.id FROM a JOIN b USING (id)",
         "Qualified selection reference of field used in using clause is not allowed (a.id)!"},
        {u"SELECT COUNT(*) FROM a JOIN b USING (id) GROUP BY a.id",
         "Qualified grouping reference of field used in using clause is not allowed (a.id)!"},
        {u"SELECT id FROM a LEFT JOIN b ON a.id = b.id",
         "Ambiguous column reference in selection list: Field \"id\""},
        {u"SELECT * FROM a LEFT JOIN c ON id = 1", "Ambiguous column reference: Field \"id\""},
        {u"SELECT * FROM (SELECT id FROM a) LEFT JOIN (SELECT id FROM b) ON 1 = 1",
         "Ambiguous table reference:"},
        {u"SELECT * FROM a LEFT JOIN b ON a.id + 1", "An ON condition of a JOIN must be an expression "
                                                     "of Boolean type: \""},
        {u"SELECT * FROM a JOIN b USING (v)", "Unknown column: b.v"},
        {u"SELECT v FROM a LEFT JOIN b ON a.id = b.id WHERE id = 1",
         "Ambiguous column reference:\"id\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.Query));
        const std::string failure = Run(c.Query);
        EXPECT_NE(failure.find(c.Message), std::string::npos) << failure;
    }
    // Without a qualifier the merged column is accepted.
    EXPECT_EQ(Query(u"SELECT id FROM a JOIN b USING (id)"), (Rows{{"2"}}));
    EXPECT_EQ(Query(u"SELECT * FROM a CROSS JOIN b").size(), 9u);
}

TEST_F(SqlJoin, StarsOverJoinsAndDerivedTables) {
    Table(u"c", {{u"k", qxtInt32}, {u"id", qxtInt32}});
    Fill(u"c", {{7, 2}, {8, 1}, {9, {}}});
    constexpr const char* kLiteC = "CREATE TABLE c(k INTEGER, id INTEGER);"
                                   "INSERT INTO c VALUES (7,2),(8,1),(9,NULL);";
    const std::string setup = std::string(kLiteAB) + kLiteC;
    for (const char16_t* query : {
             u"SELECT * FROM (SELECT id FROM a) AS d",
             u"SELECT d.* FROM (SELECT id, v FROM a WHERE id > 1) AS d",
             u"SELECT * FROM c JOIN a USING (id)",
             u"SELECT * FROM c NATURAL JOIN a",
             u"SELECT a.*, c.k FROM a LEFT JOIN c ON a.id = c.id",
             u"SELECT b.* FROM a RIGHT JOIN b ON a.id = b.id",
             u"SELECT * FROM a JOIN b USING (id) JOIN c USING (id)",
             u"SELECT * FROM (a LEFT JOIN b ON a.id = b.id) LEFT JOIN c ON b.id = c.id",
             u"SELECT * FROM (SELECT * FROM a JOIN b USING (id)) AS d",
             u"SELECT x.* FROM (SELECT id, v FROM a) AS x JOIN (SELECT id, w FROM b) AS y "
             u"ON x.id = y.id",
         }) {
        SCOPED_TRACE(u8(query));
        const Rows rows = Query(query);
        EXPECT_EQ(Sorted(rows), Sorted(Lite(setup.c_str(), u8(query))));
    }
    // SQLite's names: USING's column where the left table has it.
    Query(u"SELECT * FROM c JOIN a USING (id)");
    EXPECT_EQ(columns_, (std::vector<std::string>{"k", "id", "v"}));
}

TEST_F(SqlJoin, DerivedColumnAliasListsRename) {
    const std::u16string query = u"SELECT x, y FROM (SELECT id, v FROM a) AS d(x, y) WHERE x > 1";
    EXPECT_EQ(Query(query), (Rows{{"2", "a2"}}));
    Query(u"SELECT * FROM (SELECT id, v FROM a) AS d(x, y) WHERE d.x = 1");
    EXPECT_EQ(columns_, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(rows_, (Rows{{"1", "a1"}}));
    EXPECT_NE(Run(u"SELECT * FROM (SELECT id FROM a) AS d(x, y)"), "");
}

TEST_F(SqlJoin, SimpleJoinsAreFlattenedAndOuterJoinsFilteredOnTheNullSideRunInner) {
    for (const char16_t* query : {u"SELECT * FROM a CROSS JOIN b", u"SELECT * FROM a JOIN b ON a.id = b.id",
                                  u"SELECT * FROM a LEFT JOIN b ON a.id = b.id WHERE b.w = 'b2'"}) {
        SCOPED_TRACE(u8(query));
        ExpectLite(query);
        EXPECT_EQ(FirstJoin(), nullptr);
    }
    const std::u16string query = u"SELECT * FROM a LEFT JOIN b ON a.id = b.id WHERE b.w = 'b2' OR a.id = 1";
    ExpectLite(query);
    ASSERT_NE(FirstJoin(), nullptr);
    EXPECT_EQ(FirstJoin()->FJoinType, jtLeftOuter);
    // Two OR-terms in ON keep the join.
    ExpectLite(u"SELECT * FROM a JOIN b ON a.id = b.id OR b.id = 3");
    EXPECT_NE(FirstJoin(), nullptr);
}

TEST_F(SqlJoin, AJoinReadingAnOuterColumnIsBuiltForEveryOuterRow) {
    // The sub-query keeps its binding from one outer row to the next: its
    // join, and a derived table of it reading the outer row, are built again.
    for (const char16_t* query : {
             u"SELECT a.id, (SELECT COUNT(*) FROM b AS y LEFT JOIN (SELECT x.id FROM a AS x "
             u"WHERE x.id >= a.id) AS d ON d.id = y.id) FROM a",
             u"SELECT a.id, (SELECT MAX(d.id) FROM (SELECT id FROM b) AS y FULL JOIN (SELECT "
             u"x.id FROM a AS x WHERE x.id <> a.id) AS d ON d.id = y.id) FROM a",
             // A sub-query of the ON reads the query around the join, and
             // one reads the second table of a nested join.
             u"SELECT a.id, (SELECT COUNT(*) FROM b LEFT JOIN a AS x ON x.id = b.id AND 1 IN "
             u"(SELECT 1 FROM b AS z WHERE z.id = a.id)) FROM a",
             u"SELECT x.id, y.id, z.id FROM a AS x CROSS JOIN b AS y FULL JOIN a AS z ON "
             u"z.id IN (SELECT w.id FROM b AS w WHERE w.id >= y.id)",
         }) {
        SCOPED_TRACE(u8(query));
        ExpectLite(query);
    }
    const std::u16string query =
        u"SELECT a.id, (SELECT COUNT(*) FROM b LEFT JOIN a AS x ON x.id = b.id AND x.id = a.id) "
        u"FROM a";
    ExpectLite(query);
    // And again: a prepared statement reads the rows afresh.
    Fill(u"a", {{3, u"a4"}});
    ASSERT_EQ(Exec(), "");
    EXPECT_EQ(rows_.size(), 4u);
}

// A correlated sub-query in the ON of an outer join, or of a join on OR-terms,
// that reads one operand alone: the nested loop reads that operand outermost,
// so the sub-query is built once for each of its rows (a's three ids), not
// for every pair of rows; the rows stay SQLite's.
TEST_F(SqlJoin, AnOnSubQueryReadingOneOperandIsBuiltOncePerRowOfIt) {
    const std::string lite = std::string(kLiteAB) +
                             "CREATE TABLE t(a INTEGER, b TEXT);"
                             "INSERT INTO t VALUES (1,'x'),(2,NULL),(NULL,'y'),(2,'x'),(3,'x');";
    for (const char16_t* query : {
             u"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id OR 3 IN "
             u"(SELECT t.a FROM t WHERE t.a > a.id)",
             u"SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.id OR 3 IN "
             u"(SELECT t.a FROM t WHERE t.a > a.id)",
             u"SELECT a.id, b.id FROM b RIGHT JOIN a ON a.id = b.id AND EXISTS "
             u"(SELECT * FROM t WHERE t.a = a.id + 1)",
             u"SELECT a.id, b.id FROM a JOIN b ON a.id = b.id OR 2 IN "
             u"(SELECT t.a FROM t WHERE t.a > a.id)",
         }) {
        SCOPED_TRACE(u8(query));
        EXPECT_EQ(Sorted(Query(query)), Sorted(Lite(lite.c_str(), u8(query))));
        const std::vector<TqxSqlSELECT*> selects = Selects();
        ASSERT_EQ(selects.size(), 2u);
        // Its structure may be built first, without rows.
        EXPECT_LE(selects[1]->fBuildSerial - selects[0]->fBuildSerial, 4u);
    }
}

TEST_F(SqlJoin, JoinsUnderGroupingAndInSubqueries) {
    for (const char16_t* query : {
             u"SELECT b.w, COUNT(*) FROM a FULL JOIN b ON a.id = b.id GROUP BY b.w",
             u"SELECT v FROM a WHERE id IN (SELECT b.id FROM b LEFT JOIN a AS x ON x.id = b.id)",
             u"SELECT COUNT(*) FROM a RIGHT JOIN b USING (id)",
         })
        ExpectLite(query);
}

TEST_F(SqlJoin, TextKeysJoinUnderTheirCollation) {
    // Polish texts compared without regard to case: each pair the
    // comparison finds equal is joined, whichever join method runs.
    for (const char16_t* name : {u"p", u"q"}) {
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"s", u"", qxtWideString, 20, 0, false);
        TqxLocaleDescriptor* locale = dictionary.FieldsDescriptor()->Field(1)->AddLocaleDescriptor();
        locale->SetLocale(1045);
        locale->SetFlags(qxNORM_IGNORECASE);
        ASSERT_EQ(database->TableBuild(false, name, u"", dictionary, tsPersistent, false), 0u);
    }
    Fill(u"p", {{1, u"Łódź"}, {2, u"żółw"}, {3, u"ala"}, {4, {}}, {5, u"ŁÓDŹ"}, {6, u"ala"},
                {7, u"ala  "}});
    Fill(u"q", {{10, u"łódź"}, {11, u"ŻÓŁW"}, {12, u"Ola"}, {13, {}}, {14, u"ALA"}, {15, u"ala"},
                {16, u"Łódź"}});
    // The reference: two OR-terms, which only the nested loop runs.
    const std::u16string twoTerms = u"(p.s = q.s AND p.id > 0) OR (p.s = q.s AND q.id < 0)";
    for (const char16_t* kind : {u"", u"LEFT ", u"RIGHT ", u"FULL "}) {
        SCOPED_TRACE(u8(kind));
        const Rows expected = Sorted(
            Query(u"SELECT p.id, q.id FROM p " + std::u16string(kind) + u"JOIN q ON " + twoTerms));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Sorted(Query(u"#L+ SELECT p.id, q.id FROM p " + std::u16string(kind) +
                               u"JOIN q ON p.s = q.s")),
                  expected);
        // The hash join ran, not a fall-back.
        EXPECT_TRUE(Logged("Driving table:"));
    }
    const Rows all =
        Query(u"#L+ SELECT p.id, q.id FROM p FULL JOIN q ON " + twoTerms + u" ORDER BY 1, 2");
    EXPECT_TRUE(Logged("Using standard join"));
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(Query(u"SELECT TOP 2 p.id, q.id FROM p FULL JOIN q ON p.s = q.s ORDER BY 1, 2"),
              Rows(all.begin(), all.begin() + 2));
    EXPECT_EQ(Query(u"SELECT TOP 2, 6 p.id, q.id FROM p FULL JOIN q ON p.s = q.s ORDER BY 1, 2"),
              Rows(all.begin() + 5, all.begin() + 7));
}

TEST_F(SqlJoin, OuterJoinsFilteredByWhereGiveSqlitesRows) {
    // The hash join narrows the tables by the WHERE's filters where no row
    // of the answer can go missing.
    for (const char16_t* query : {
             u"SELECT a.id, a.v, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE a.id = 2",
             u"SELECT a.id, a.v, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE a.id > 1",
             u"SELECT a.id, a.v, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE b.w IS NULL",
             u"SELECT a.id, b.id, b.w FROM a RIGHT JOIN b ON a.id = b.id WHERE b.id = 3",
             u"SELECT a.id, b.id, b.w FROM a RIGHT JOIN b ON a.id = b.id WHERE a.id IS NULL",
             u"SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.id WHERE a.id = 2 OR b.id = 3",
             u"SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.id WHERE a.v = 'a1'",
         }) {
        const std::u16string logged = u"#L+ " + std::u16string(query);
        SCOPED_TRACE(u8(query));
        EXPECT_EQ(Sorted(Query(logged)), Sorted(Lite(kLiteAB, u8(query))));
        EXPECT_TRUE(Logged("Driving table:"));
    }
}

TEST_F(SqlJoin, MemoColumnsOfTheDrivingTableComeWithTheirRecords) {
    Table(u"m", {{u"id", qxtInt32}, {u"t", qxtBlobMemo}});
    Fill(u"m", {{2, u"second memo"}, {1, u"first memo"}, {3, {}}});
    const std::u16string twoTerms = u"(m.id = a.id AND m.id > 0) OR (m.id = a.id AND a.id < 0)";
    for (const char16_t* kind : {u"", u"LEFT ", u"RIGHT ", u"FULL "}) {
        SCOPED_TRACE(u8(kind));
        const Rows expected = Sorted(Query(u"SELECT a.v, m.t FROM m " + std::u16string(kind) +
                                           u"JOIN a ON " + twoTerms));
        EXPECT_EQ(Sorted(Query(u"#L+ SELECT a.v, m.t FROM m " + std::u16string(kind) +
                               u"JOIN a ON m.id = a.id")),
                  expected);
        EXPECT_TRUE(Logged("Driving table:"));
    }
}

TEST_F(SqlJoin, APreparedOuterJoinRunAgainIsBuiltOnceARunFromTheRowsOfThatRun) {
    // Keys repeat and are NULL on both sides, rows without a partner on
    // both; each round adds rows to both tables (new partners, duplicates,
    // NULLs), and the prepared statement's next run gives SQLite's rows
    // over the tables as they are then, its join built once (the hash
    // table of a run is made in the memory of the one before).
    Table(u"e", {{u"id", qxtInt32}, {u"k", qxtInt32}});
    Table(u"f", {{u"id", qxtInt32}, {u"k", qxtInt32}});
    std::string lite = "CREATE TABLE e(id INTEGER, k INTEGER); CREATE TABLE f(id INTEGER, k INTEGER);";
    int32_t next = 1;
    const auto add = [&](const char16_t* aTable, std::initializer_list<int32_t> aKeys) {
        std::vector<std::vector<TqxVariant>> rows;
        for (const int32_t k : aKeys) {
            const int32_t id = next++;
            rows.push_back({id, k < 0 ? TqxVariant() : TqxVariant(k)});
            lite += "INSERT INTO " + u8(aTable) + " VALUES(" + std::to_string(id) + "," +
                    (k < 0 ? std::string("NULL") : std::to_string(k)) + ");";
        }
        Fill(aTable, rows);
    };
    const std::u16string query = u"SELECT e.id, f.id FROM e LEFT JOIN f ON e.k = f.k";
    const std::u16string texts[] = {query, u"SELECT e.id, f.id FROM e RIGHT JOIN f ON e.k = f.k",
                                    u"SELECT e.id, f.id FROM e FULL JOIN f ON e.k = f.k"};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(u8(text));
        lite = "CREATE TABLE e(id INTEGER, k INTEGER); CREATE TABLE f(id INTEGER, k INTEGER);";
        ASSERT_EQ(Run(u"DELETE FROM e"), "");
        ASSERT_EQ(Run(u"DELETE FROM f"), "");
        add(u"e", {1, 2, 2, -1, 5});
        add(u"f", {2, 3, -1, 2});
        ASSERT_EQ(Prepare(u"#L+ " + text), "");
        const std::vector<std::vector<int32_t>> rounds[] = {
            {}, {{1, 9, -1, 2}, {9, 1, 1, 4}}, {{5, 5, 7}, {-1, 7, 3, 3, 8}}};
        for (const auto& round : rounds) {
            if (!round.empty()) {
                for (const int32_t k : round[0])
                    add(u"e", {k});
                for (const int32_t k : round[1])
                    add(u"f", {k});
            }
            ASSERT_EQ(Exec(), "");
            EXPECT_EQ(Sorted(rows_), Sorted(Lite(lite.c_str(), u8(text))));
            const std::string log(reinterpret_cast<const char*>(reply_->Memory()),
                                  size_t(reply_->Size()));
            size_t built = 0;
            for (size_t at = log.find("Driving table:"); at != std::string::npos;
                 at = log.find("Driving table:", at + 1))
                ++built;
            EXPECT_EQ(built, 1u);
        }
    }
}

// d(id, x): a repeated key, a NULL key and keys of one side only.
constexpr const char* kLiteABD =
    "CREATE TABLE a(id INTEGER, v TEXT); CREATE TABLE b(id INTEGER, w TEXT);"
    "INSERT INTO a VALUES (1,'a1'),(2,'a2'),(NULL,'a3');"
    "INSERT INTO b VALUES (2,'b2'),(3,'b3'),(NULL,'b4');"
    "CREATE TABLE d(id INTEGER, x TEXT);"
    "INSERT INTO d VALUES (2,'d1'),(2,'d2'),(NULL,'d3'),(1,'d4'),(7,'d5');";

TEST_F(SqlJoin, AnOuterJoinAloneInItsSelectWritesItsRowsIntoTheSelectsResult) {
    // The SELECT's rows are SQLite's, at the first run and at the next run
    // of the prepared statement. Where the SELECT copies the join's columns
    // as they are, the join writes its rows into the SELECT's result and its
    // own table stays empty; anything the SELECT does with the rows (a
    // WHERE, an order, an aggregate, a computed column, a sub-query, a
    // derived table) has them made in the join's table first.
    Table(u"d", {{u"id", qxtInt32}, {u"x", qxtWideString}});
    Fill(u"d", {{2, u"d1"}, {2, u"d2"}, {{}, u"d3"}, {1, u"d4"}, {7, u"d5"}});
    const struct {
        const char16_t* Query;
        int Direct; // 1 written into the SELECT's result, 0 into the join's table, -1 either
    } cases[] = {
        {u"SELECT a.id, d.x FROM a LEFT JOIN d ON a.id = d.id", 1},
        {u"SELECT d.x, a.v FROM a RIGHT JOIN d ON a.id = d.id", 1},
        {u"SELECT a.v, d.x, a.v FROM a FULL JOIN d ON a.id = d.id", 1},
        {u"SELECT * FROM a LEFT JOIN b ON a.id = b.id", 1},
        {u"SELECT v, w FROM (a LEFT JOIN b ON a.id = b.id)", 1},
        // A filter of the ON on either side (the preserved one's keeps the
        // row NULL-extended), an ON that no pair satisfies.
        {u"SELECT a.v, d.x FROM a LEFT JOIN d ON a.id = d.id AND d.x <> 'd1'", 1},
        {u"SELECT a.v, d.x FROM a LEFT JOIN d ON a.id = d.id AND a.v <> 'a2'", 1},
        {u"SELECT a.v, b.w FROM a LEFT JOIN b ON 1 = 0", 1},
        {u"SELECT a.v, b.w FROM a FULL JOIN b ON 1 = 0", 1},
        {u"SELECT a.v, b.w FROM a LEFT JOIN b ON a.id = b.id UNION "
         u"SELECT a.v, b.w FROM a RIGHT JOIN b ON a.id = b.id",
         1},
        {u"SELECT a.v, b.w, d.x FROM a LEFT JOIN b ON a.id = b.id LEFT JOIN d ON a.id = d.id", -1},
        {u"SELECT a.v, d.x FROM a LEFT JOIN d ON a.id = d.id WHERE d.x IS NULL", 0},
        {u"SELECT a.v, d.x FROM a LEFT JOIN d ON a.id = d.id ORDER BY d.x, a.v", 0},
        {u"SELECT DISTINCT d.id FROM a RIGHT JOIN d ON a.id = d.id", 0},
        // A column copied as it is before one computed.
        {u"SELECT d.x, a.id + 1, (-3) FROM a FULL JOIN d ON a.id = d.id", 0},
        {u"SELECT COUNT(*), COUNT(d.x) FROM a LEFT JOIN d ON a.id = d.id", 0},
        {u"SELECT a.v, (SELECT COUNT(*) FROM d AS e WHERE e.id = d.id) FROM a LEFT JOIN d "
         u"ON a.id = d.id",
         0},
        {u"SELECT z.v FROM (SELECT a.v, d.x FROM a LEFT JOIN d ON a.id = d.id) AS z", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.Query));
        const Rows expected = Sorted(Lite(kLiteABD, u8(c.Query)));
        EXPECT_EQ(Sorted(Query(c.Query)), expected);
        TqxSqlJoinTableExp* join = FirstJoin();
        ASSERT_NE(join, nullptr);
        ASSERT_NE(join->FResultTable, nullptr);
        const bool empty =
            static_cast<TqxSqlServerTableProxy*>(join->FResultTable)->GetRecordCount() == 0;
        if (c.Direct >= 0) {
            EXPECT_EQ(empty, c.Direct == 1);
        }
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(Sorted(rows_), expected);
    }
    // TOP takes its rows from the join's table (SQLite says LIMIT).
    const Rows all = Query(u"SELECT a.v, d.x FROM a LEFT JOIN d ON a.id = d.id");
    const Rows two = Query(u"SELECT TOP 2 a.v, d.x FROM a LEFT JOIN d ON a.id = d.id");
    ASSERT_EQ(two.size(), 2u);
    for (const Row& row : two)
        EXPECT_NE(std::find(all.begin(), all.end(), row), all.end());
    EXPECT_NE(static_cast<TqxSqlServerTableProxy*>(FirstJoin()->FResultTable)->GetRecordCount(),
              0);
}

TEST_F(SqlJoin, TheHashJoinOfAnOuterJoinProbesWithThePreservedTableUnlessItIsTheSmaller) {
    // The table held in memory is the one logged as driving: the smaller,
    // and of two alike the one whose records are not kept unmatched, so that
    // the preserved table's records without a match are written as they are
    // read. FULL keeps both and holds the left one of two alike.
    Table(u"d", {{u"id", qxtInt32}, {u"x", qxtWideString}});
    Fill(u"d", {{2, u"d1"}, {2, u"d2"}, {{}, u"d3"}, {1, u"d4"}, {7, u"d5"}});
    const struct {
        const char16_t* Query;
        const char* Driver;
    } cases[] = {
        {u"SELECT a.v, b.w FROM a LEFT JOIN b ON a.id = b.id", "Driving table:b"},
        {u"SELECT a.v, b.w FROM a RIGHT JOIN b ON a.id = b.id", "Driving table:a"},
        {u"SELECT a.v, b.w FROM a FULL JOIN b ON a.id = b.id", "Driving table:a"},
        {u"SELECT a.v, d.x FROM a LEFT JOIN d ON a.id = d.id", "Driving table:a"},
        {u"SELECT a.v, d.x FROM d RIGHT JOIN a ON a.id = d.id", "Driving table:a"},
        {u"SELECT a.v, d.x FROM d LEFT JOIN a ON a.id = d.id", "Driving table:a"},
        {u"SELECT a.v, d.x FROM a RIGHT JOIN d ON a.id = d.id", "Driving table:a"},
        // With a WHERE the join's rows go into its table first.
        {u"SELECT a.v, b.w FROM a LEFT JOIN b ON a.id = b.id WHERE a.v <> 'a1'",
         "Driving table:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.Query));
        EXPECT_EQ(Sorted(Query(u"#L+ " + std::u16string(c.Query))),
                  Sorted(Lite(kLiteABD, u8(c.Query))));
        EXPECT_TRUE(Logged(c.Driver));
    }
}

TEST_F(SqlJoin, TwoTablesOfTwentyThousandRowsJoinOnAnUnindexedColumnByHash) {
    // Keys repeat every 7,919 rows on one side and every 6,007 on the other,
    // one in 97 NULL: the answer is SQLite's count.
    Table(u"c", {{u"id", qxtInt32}, {u"k", qxtInt32}});
    Table(u"d", {{u"id", qxtInt32}, {u"k", qxtInt32}});
    std::vector<std::vector<TqxVariant>> rowsC, rowsD;
    std::string lite = "CREATE TABLE c(id INTEGER, k INTEGER); CREATE TABLE d(id INTEGER, k "
                       "INTEGER); BEGIN;";
    for (int32_t i = 0; i < 20000; ++i) {
        const bool nullC = i % 97 == 0;
        const bool nullD = i % 89 == 0;
        rowsC.push_back({i, nullC ? TqxVariant() : TqxVariant(int32_t(i % 7919))});
        rowsD.push_back({i, nullD ? TqxVariant() : TqxVariant(int32_t(i % 6007))});
        lite += "INSERT INTO c VALUES(" + std::to_string(i) + "," +
                (nullC ? std::string("NULL") : std::to_string(i % 7919)) + ");";
        lite += "INSERT INTO d VALUES(" + std::to_string(i) + "," +
                (nullD ? std::string("NULL") : std::to_string(i % 6007)) + ");";
    }
    lite += "COMMIT;";
    Fill(u"c", rowsC);
    Fill(u"d", rowsD);
    const std::u16string query = u"SELECT COUNT(*) FROM c, d WHERE c.k = d.k";
    EXPECT_EQ(Query(u"#L+ " + query), Lite(lite.c_str(), u8(query)));
    EXPECT_TRUE(Logged("Hash join"));
}

} // namespace qxsqlJoinTableExp_test

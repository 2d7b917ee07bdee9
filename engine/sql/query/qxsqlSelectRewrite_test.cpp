// The rewrites a SELECT makes before binding: the IN sub-query of a query
// of one aliased table flattened into a join, and outer joins made inner,
// seen in the prepared statement's text and in the rows it gives.
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlSelectRewrite_test {

using namespace qxsqlQueryRunTest;

constexpr const char* kLite =
    "CREATE TABLE a(id INTEGER, nazwa TEXT);"
    "INSERT INTO a VALUES (1,'x'),(2,'y'),(3,'z'),(NULL,'n'),(2,'y2'),(7,NULL);"
    "CREATE TABLE b(a_id INTEGER, r TEXT);"
    "INSERT INTO b VALUES (1,'p'),(1,'q'),(NULL,'r'),(2,'s'),(9,'t'),(7,'u'),(7,'v');";

class SqlSelectRewrite : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        Table(u"a", {{u"id", qxtInt32}, {u"nazwa", qxtWideString}});
        Fill(u"a", {{1, u"x"}, {2, u"y"}, {3, u"z"}, {{}, u"n"}, {2, u"y2"}, {7, {}}});
        Table(u"b", {{u"a_id", qxtInt32}, {u"r", qxtWideString}});
        Fill(u"b", {{1, u"p"}, {1, u"q"}, {{}, u"r"}, {2, u"s"}, {9, u"t"}, {7, u"u"}, {7, u"v"}});
    }
    // The outer SELECT's text once the statement is prepared.
    std::string Rewritten(const std::u16string& aQuery) {
        EXPECT_EQ(Prepare(aQuery), "") << u8(aQuery);
        return u8(Selects().front()->ToString());
    }
};

TEST_F(SqlSelectRewrite, AnInSubqueryOfOneColumnBecomesAJoinWithTheSameRows) {
    struct Case {
        const char* query;
        bool flattened;
    };
    const Case cases[] = {
        {"SELECT i.id, i.nazwa FROM a AS i WHERE i.id IN (SELECT a_id FROM b)", true},
        {"SELECT i.nazwa FROM a i WHERE id IN (SELECT b.a_id FROM b) AND i.nazwa <> 'y'", true},
        {"SELECT i.id FROM a AS i WHERE i.id IN (SELECT DISTINCT a_id FROM b)", true},
        // Not rewritten: NOT IN, an unqualified select list, no alias, a
        // sub-query with WHERE, grouping or an expression, an OR.
        {"SELECT i.id, i.nazwa FROM a AS i WHERE i.nazwa NOT IN (SELECT r FROM b)", false},
        {"SELECT * FROM a AS i WHERE i.id IN (SELECT a_id FROM b)", false},
        {"SELECT id, nazwa FROM a AS i WHERE i.id IN (SELECT a_id FROM b)", false},
        {"SELECT a.id FROM a WHERE a.id IN (SELECT a_id FROM b)", false},
        {"SELECT i.id FROM a AS i WHERE i.id IN (SELECT a_id FROM b WHERE r <> 'p')", false},
        {"SELECT i.id FROM a AS i WHERE i.id IN (SELECT a_id FROM b GROUP BY a_id)", false},
        {"SELECT i.id FROM a AS i WHERE i.id IN (SELECT a_id + 1 FROM b)", false},
        {"SELECT i.id FROM a AS i WHERE i.id IN (SELECT a_id FROM b) OR i.id = 3", false},
    };
    for (const Case& c : cases) {
        const std::u16string query = qxUtf8ToUtf16(c.query);
        const std::string text = Rewritten(query);
        EXPECT_EQ(text.find("flattened_in_table_1") != std::string::npos, c.flattened)
            << c.query << "\n -> " << text;
        if (c.flattened) {
            EXPECT_EQ(text.find("IN ("), std::string::npos) << text;
        }
        Rows ours = Query(query);
        Rows lite = Lite(kLite, c.query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << c.query;
    }
    // The same rows as the query left alone (an expression is not
    // flattened).
    Rows flattened = Query(u"SELECT i.id, i.nazwa FROM a AS i WHERE i.id IN (SELECT a_id FROM b)");
    Rows plain = Query(u"SELECT i.id, i.nazwa FROM a AS i WHERE i.id IN (SELECT a_id + 0 FROM b)");
    std::sort(flattened.begin(), flattened.end());
    std::sort(plain.begin(), plain.end());
    EXPECT_EQ(flattened, plain);
}

// A correlated sub-query of one table reads it through a derived table
// under the table's name: the same rows as the query the rewrite leaves
// alone (the table under another alias) and as SQLite.
TEST_F(SqlSelectRewrite, ACorrelatedSubqueryOfOneTableReadsADerivedCopy) {
    struct Case {
        const char* query;
        // The same query without the rewrite (empty: not rewritten).
        const char* plain;
    };
    const Case cases[] = {
        {"SELECT a.id, (SELECT COUNT(*) FROM b WHERE b.a_id = a.id) FROM a",
         "SELECT a.id, (SELECT COUNT(*) FROM b AS x WHERE x.a_id = a.id) FROM a"},
        {"SELECT a.nazwa FROM a WHERE a.id IN (SELECT b.a_id FROM b WHERE b.a_id = a.id AND "
         "b.r <> 'u')",
         "SELECT a.nazwa FROM a WHERE a.id IN (SELECT x.a_id FROM b AS x WHERE x.a_id = a.id "
         "AND x.r <> 'u')"},
        {"SELECT a.id, a.nazwa FROM a WHERE 1 < (SELECT COUNT(r) FROM b WHERE a.id = b.a_id)",
         "SELECT a.id, a.nazwa FROM a WHERE 1 < (SELECT COUNT(r) FROM b AS x WHERE a.id = x.a_id)"},
        {"SELECT a.id, (SELECT MAX(r) FROM b WHERE b.a_id = a.id) FROM a WHERE a.id > 1",
         "SELECT a.id, (SELECT MAX(x.r) FROM b AS x WHERE x.a_id = a.id) FROM a WHERE a.id > 1"},
        // Not rewritten: EXISTS, two OR-terms, no correlation, a comparison
        // other than equality.
        {"SELECT a.id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.a_id = a.id)", ""},
        {"SELECT a.id, (SELECT COUNT(*) FROM b WHERE b.a_id = a.id OR b.r = 'p') FROM a", ""},
        {"SELECT a.id FROM a WHERE a.id IN (SELECT b.a_id FROM b WHERE b.r <> 'p')", ""},
        {"SELECT a.id, (SELECT COUNT(*) FROM b WHERE b.a_id < a.id) FROM a", ""},
    };
    for (const Case& c : cases) {
        const std::u16string query = qxUtf8ToUtf16(c.query);
        ASSERT_EQ(Prepare(query), "") << c.query;
        const std::vector<TqxSqlSELECT*> selects = Selects();
        ASSERT_GE(selects.size(), 2u) << c.query;
        const std::string inner = u8(selects[1]->ToString());
        const bool rewritten = *c.plain != 0;
        EXPECT_EQ(inner.find("FROM ( SELECT * FROM b) AS b WHERE") != std::string::npos, rewritten)
            << c.query << "\n -> " << inner;
        Rows ours = Query(query);
        Rows lite = Lite(kLite, c.query);
        std::sort(ours.begin(), ours.end());
        std::sort(lite.begin(), lite.end());
        EXPECT_EQ(ours, lite) << c.query;
        if (rewritten) {
            Rows plain = Query(qxUtf8ToUtf16(c.plain));
            std::sort(plain.begin(), plain.end());
            EXPECT_EQ(ours, plain) << c.query;
        }
    }
    // Inside an UPDATE or a DELETE the sub-query reads the table itself.
    for (const char16_t* statement :
         {u"UPDATE a SET nazwa = 'w' WHERE 1 < (SELECT COUNT(*) FROM b WHERE b.a_id = a.id)",
          u"DELETE FROM a WHERE 1 < (SELECT COUNT(*) FROM b WHERE b.a_id = a.id)"}) {
        ASSERT_EQ(Prepare(statement), "") << u8(statement);
        ASSERT_FALSE(Selects().empty());
        for (TqxSqlSELECT* select : Selects())
            EXPECT_EQ(u8(select->ToString()).find("( SELECT"), std::string::npos)
                << u8(select->ToString());
    }
}

// The derived copy is made once for each run of the enclosing query, not
// once per outer row, and a later run of the statement sees the table's
// new rows.
TEST_F(SqlSelectRewrite, TheDerivedCopyIsMadeOncePerRunOfTheEnclosingQuery) {
    const std::u16string query =
        u"SELECT a.id, (SELECT COUNT(*) FROM b WHERE b.a_id = a.id) FROM a WHERE a.id = 7";
    ASSERT_EQ(Prepare(u"SELECT a.id, (SELECT COUNT(*) FROM b WHERE b.a_id = a.id) FROM a"), "");
    ASSERT_EQ(Exec(), "");
    const std::vector<TqxSqlSELECT*> selects = Selects();
    ASSERT_EQ(selects.size(), 3u);
    // The copy was built after the outer query's build began, and the
    // sub-query ran for the six outer rows after it (a copy per row would
    // have been built just before the sub-query's last run).
    EXPECT_GT(selects[2]->fBuildSerial, selects[0]->fBuildSerial);
    EXPECT_GE(selects[1]->fBuildSerial - selects[2]->fBuildSerial, 6u);
    EXPECT_EQ(rows_.size(), 6u);

    ASSERT_EQ(Run(query), "");
    EXPECT_EQ(rows_, (Rows{{"7", "2"}}));
    Fill(u"b", {{7, u"w"}});
    ASSERT_EQ(Exec(), "");
    EXPECT_EQ(rows_, (Rows{{"7", "3"}}));
}

TEST_F(SqlSelectRewrite, AnOuterJoinFilteredForValuesOfItsNullSideBecomesInner) {
    struct Case {
        const char16_t* query;
        TqxSqlJoinType kind;
    };
    const Case cases[] = {
        {u"SELECT a.id FROM a LEFT JOIN b ON a.id = b.a_id WHERE b.r = 'p'", jtInner},
        {u"SELECT a.id FROM a RIGHT JOIN b ON a.id = b.a_id WHERE a.nazwa = 'x'", jtInner},
        {u"SELECT a.id FROM a LEFT JOIN b ON a.id = b.a_id WHERE b.r = 'p' OR a.id = 3",
         jtLeftOuter},
        {u"SELECT a.id FROM a LEFT JOIN b ON a.id = b.a_id WHERE a.nazwa = 'x'", jtLeftOuter},
        {u"SELECT a.id FROM a LEFT JOIN b ON a.id = b.a_id", jtLeftOuter},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Prepare(c.query), "") << u8(c.query);
        TqxSqlSELECT* select = Selects().front();
        TqxSqlTableExp* join = select->FTableRefList->GetItem(0)->FTableExp;
        if (c.kind == jtInner) {
            // Made inner, the join is then flattened into the FROM list.
            EXPECT_EQ(select->FTableRefList->GetCount(), 2) << u8(c.query);
            EXPECT_EQ(join, nullptr) << u8(c.query);
            continue;
        }
        ASSERT_TRUE(join && join->FJoinTableExp) << u8(c.query);
        EXPECT_EQ(join->FJoinTableExp->FJoinType, c.kind) << u8(c.query);
    }
}

} // namespace qxsqlSelectRewrite_test

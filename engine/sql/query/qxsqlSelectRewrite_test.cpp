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
        ASSERT_TRUE(join && join->FJoinTableExp) << u8(c.query);
        EXPECT_EQ(join->FJoinTableExp->FJoinType, c.kind) << u8(c.query);
    }
}

} // namespace qxsqlSelectRewrite_test

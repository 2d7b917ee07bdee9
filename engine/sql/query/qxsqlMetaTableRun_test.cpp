// The meta tables read through SELECT statements run by the SQL engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlMetaTableRun_test {

using namespace qxsqlQueryRunTest;

class SqlMetaTableRun : public SqlQueryRun {};

TEST_F(SqlMetaTableRun, MetaListsTheTwentyFiveTablesInTheirOrder) {
    const Rows rows = Query(u"SELECT METATABLE_INDEX, METATABLE_NAME, METATABLE_DESCRIPTION "
                            u"FROM \"#META\"");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], (Row{"0", "#META", "This table"}));
    EXPECT_EQ(rows[3], (Row{"3", "#INDICES", "Indices"}));
    EXPECT_EQ(rows[4], (Row{"4", "#INDEXES", "Indexes"}));
    EXPECT_EQ(rows[24], (Row{"24", "#SERVER_SETTINGS", "ServerSettings"}));
    EXPECT_EQ(columns_, (std::vector<std::string>{"METATABLE_INDEX", "METATABLE_NAME",
                                                  "METATABLE_DESCRIPTION"}));
    // Any letter case names it, with an alias, joined to a stored table.
    for (const std::u16string_view query :
         {u"SELECT m.METATABLE_NAME FROM \"#Meta\" AS m WHERE m.METATABLE_INDEX = 7",
          u"SELECT METATABLE_NAME FROM \"#meta\", t WHERE METATABLE_INDEX = 7 AND t.a = 3"}) {
        SCOPED_TRACE(u8(query));
        EXPECT_EQ(Query(query), (Rows{{"#DUMMY"}}));
    }
}

TEST_F(SqlMetaTableRun, DummyHasOneNullRow) {
    EXPECT_EQ(Query(u"SELECT * FROM \"#DUMMY\""), (Rows{{"NULL"}}));
    EXPECT_EQ(columns_, std::vector<std::string>{"#DUMMY"});
    EXPECT_EQ(Query(u"SELECT 1 + 1 FROM #dummy"), (Rows{{"2"}}));
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM \"#dummy\""), (Rows{{"1"}}));
}

TEST_F(SqlMetaTableRun, NamesThatAreNoMetaTablesDoNotOpenOne) {
    for (const std::u16string_view query :
         {u"SELECT * FROM \"##META\"", u"SELECT * FROM \"#METAX\""}) {
        SCOPED_TRACE(u8(query));
        EXPECT_NE(Run(query), "");
    }
}

TEST_F(SqlMetaTableRun, IndicesListEachTablesIndicesUnderBothNames) {
    Table(u"u", {{u"k", qxtInt32}, {u"n", qxtWideString}}, {0});
    // The engine's own tables are never listed.
    Table(u"a$SQL$b", {{u"k", qxtInt32}}, {0});
    const Rows expected{{"0", "t", "0", "Sequential Access Index", "NO", "0", "ma2uNckohgq",
                         "TqxRefKeyDescriptor", "Main", "True", ""},
                        {"1", "u", "0", "Sequential Access Index", "NO", "0", "ma2uNckohgq",
                         "TqxRefKeyDescriptor", "Main", "True", ""},
                        {"1", "u", "1", "uq", "NO", "0", "ma2uNckohgq", "TqxCompKeyDescriptor",
                         "Main", "False", ""}};
    EXPECT_EQ(Query(u"SELECT * FROM \"#INDICES\" ORDER BY TABLE_NAME, INDEX_INDEX"), expected);
    EXPECT_EQ(columns_,
              (std::vector<std::string>{"TABLE_INDEX", "TABLE_NAME", "INDEX_INDEX", "INDEX_NAME",
                                        "INDEX_ALLOWSDUPS", "INDEX_FILENUMBER", "INDEX_ENGINE",
                                        "INDEX_KEYDESCRIPTOR", "INDEX_DATABASEALIAS",
                                        "INDEX_ISDEFAULT", "CONSTRAINT_NAME"}));
    EXPECT_EQ(Query(u"SELECT * FROM \"#Indexes\" ORDER BY TABLE_NAME, INDEX_INDEX"), expected);
    EXPECT_EQ(
        Query(u"SELECT i.INDEX_NAME FROM \"#INDICES\" AS i, t WHERE t.a = 3 AND i.TABLE_NAME = 'u' "
              u"AND i.INDEX_ALLOWSDUPS = 'NO' AND i.INDEX_INDEX = 1"),
        (Rows{{"uq"}}));
}

TEST_F(SqlMetaTableRun, ChangesToAMetaTableAreRefused) {
    for (const std::u16string_view statement :
         {u"INSERT INTO \"#DUMMY\" VALUES (TRUE)", u"UPDATE \"#META\" SET METATABLE_INDEX = 3",
          u"DELETE FROM \"#META\"", u"DELETE FROM \"#META\" WHERE METATABLE_INDEX = 1"}) {
        SCOPED_TRACE(u8(statement));
        EXPECT_NE(Run(statement).find("Table is read only"), std::string::npos) << Run(statement);
    }
}

} // namespace qxsqlMetaTableRun_test

// The meta tables of constraints, aliases, collations, code pages,
// assemblies and server settings, read with SELECT after the definitions
// that make what they list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/ddl/qxsqlStoredCodeTestSupport.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace qxsqlMetaTablesConstraints_test {

using namespace qxsr_test;

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Turns the engine's UTF-16 text into UTF-8, so that names and values can be compared with narrow
// literals and printed in failure messages.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// Runs a query through the session and flattens its result into text. Every value is compared as a
// string, so a count is expected as "1" and a boolean as "False".
class SqlMetaTablesConstraints : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    // The statements of these tests need both sets: the DDL builders and the nodes of stored code.
    void SetBuilders() override {
        qxTestSetDdlBuilders();
        qxsql_stored_code_test::qxTestRegisterStoredNodes();
    }
    // The rows of a query that must succeed ("NULL" for NULL), its column
    // names into columns_.
    Rows Query(std::u16string_view aText) {
        // Cleared before anything can fail, so that a query without a cursor cannot leave the
        // column names of the one before it.
        columns_.clear();
        Rows rows;
        // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns
        // a value. After a failed Prepare the code therefore goes on to Exec, and the cursor check
        // below ends the query.
        EXPECT_EQ(Prepare(aText), "") << u8(aText);
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(Exec(reply, &cursor), "") << u8(aText);
        if (!cursor)
            return rows;
        TqxSqlServerTableProxy result(nullptr, Proxy(), static_cast<TqxSqlAbstractCursor*>(cursor),
                                      u"", u"", somReadOnly);
        // Names are taken before the first row is fetched, so columns_ is filled even when the
        // result has no rows.
        for (int32_t f = 0; f < result.FieldCount(); ++f)
            columns_.push_back(u8(result.FieldNC(f)->Name()));
        // First answers false on an empty result, which then gives no rows at all.
        for (bool found = result.First(); found; found = result.Next()) {
            Row row;
            for (int32_t f = 0; f < result.FieldCount(); ++f) {
                const TqxVariant v = result.FieldNC(f)->GetValue(nullptr, false, qxtWideString, false);
                // A null and an empty variant both become "NULL", so a stored text NULL would look
                // the same.
                row.push_back(v.IsNull() || v.IsEmpty() ? "NULL" : u8(v.AsString()));
            }
            rows.push_back(row);
        }
        return rows;
    }
    // Each Query overwrites these names, so a check of them must follow its query directly.
    std::vector<std::string> columns_;
};

// The master m is created before d, whose REFERENCES clause names it. Between them the two tables
// supply one CHECK made by SQL, one made through the table proxy and one foreign key.
TEST_F(SqlMetaTablesConstraints, ChecksAndReferencesOfEachTable) {
    Ok(u"CREATE TABLE m (id INTEGER PRIMARY KEY, n INTEGER)");
    Ok(u"CREATE TABLE d (id INTEGER, mid INTEGER REFERENCES m (id) ON DELETE CASCADE)");
    Ok(u"ALTER TABLE d ADD CONSTRAINT positive CHECK (id > 0)");
    {
        // A CHECK stored with blanks around its text.
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", u"m", u"", somWriteExclusive, true, u""));
        // The table is held for exclusive writing, and the unique_ptr gives it up at the closing
        // brace, before the queries below. The blanks at both ends must be gone when the
        // constraint is listed: "  n < 100  " is expected as "n < 100".
        table->AddCheckConstraint(u"spaced", u"  n < 100  ");
    }
    // Sorting by the second column, the table name, fixes the order: d with "positive" comes
    // before m with "spaced".
    EXPECT_EQ(Query(u"SELECT * FROM \"#CHECK_CONSTRAINTS\" ORDER BY 2"),
              (Rows{{"positive", "d", "id > 0", "Main"}, {"spaced", "m", "n < 100", "Main"}}));
    // The master holds one reference to its detail, the detail one to its
    // master.
    EXPECT_EQ(Query(u"SELECT * FROM \"#REFERENCES\" ORDER BY 1"),
              (Rows{{"d", "1", "Main"}, {"m", "1", "Main"}}));
    // The foreign key is listed on the master's side, with its actions.
    EXPECT_EQ(Query(u"SELECT * FROM \"#FOREIGNKEY_CONSTRAINTS\""),
              (Rows{{"d", "$SQL$FOREIGNKEY$DETAIL$INDEX#0$m", "m", "$SQL$PRIMARYKEY$INDEX#0",
                     "RESTRICT", "CASCADE"}}));
    EXPECT_EQ(columns_, (std::vector<std::string>{
                            "FK_CONSTRAINT_TABLE_NAME", "FK_CONSTRAINT_NAME",
                            "FK_CONSTRAINT_REFERENCES_TABLE_NAME",
                            "FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME",
                            "FK_CONSTRAINT_UPDATE_RULE", "FK_CONSTRAINT_DELETE_RULE"}));
}

// A key of two columns must give two rows in each of the column tables, numbered from 0.
TEST_F(SqlMetaTablesConstraints, ForeignKeyColumnsOneRowPerKeyColumn) {
    Ok(u"CREATE TABLE m (a INTEGER, b INTEGER, PRIMARY KEY (a, b))");
    // A table without a foreign key, which must add no rows to either list.
    Ok(u"CREATE TABLE e (x INTEGER)");
    Ok(u"CREATE TABLE d (p INTEGER, q INTEGER, FOREIGN KEY (p, q) REFERENCES m (a, b) ON UPDATE "
       u"CASCADE)");
    // No ORDER BY here: the test also fixes the order in which the rows come, that of the columns
    // in the key.
    EXPECT_EQ(Query(u"SELECT * FROM \"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS\""),
              (Rows{{"d", "$SQL$FOREIGNKEY$DETAIL$INDEX#0$m", "0", "p"},
                    {"d", "$SQL$FOREIGNKEY$DETAIL$INDEX#0$m", "1", "q"}}));
    EXPECT_EQ(columns_, (std::vector<std::string>{"FK_CONSTRAINT_TABLE_NAME", "FK_CONSTRAINT_NAME",
                                                  "FK_CONSTRAINT_REFERENCING_COLUMNS_INDEX",
                                                  "FK_CONSTRAINT_REFERENCING_COLUMNS_NAME"}));
    // Table, constraint name and index are the same as in the referencing list, so the index pairs
    // the two: 0 joins p to a, 1 joins q to b.
    EXPECT_EQ(Query(u"SELECT * FROM \"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS\""),
              (Rows{{"d", "$SQL$FOREIGNKEY$DETAIL$INDEX#0$m", "0", "a"},
                    {"d", "$SQL$FOREIGNKEY$DETAIL$INDEX#0$m", "1", "b"}}));
    EXPECT_EQ(columns_, (std::vector<std::string>{"FK_CONSTRAINT_TABLE_NAME", "FK_CONSTRAINT_NAME",
                                                  "FK_CONSTRAINT_REFERENCED_COLUMNS_INDEX",
                                                  "FK_CONSTRAINT_REFERENCED_COLUMNS_NAME"}));
}

TEST_F(SqlMetaTablesConstraints, EngineListsAliasesCollationsCodePagesAssembliesSettings) {
    EXPECT_EQ(Query(u"SELECT SCHEMA_NAME FROM \"#SCHEMAS\" WHERE SCHEMA_NAME = 'Main'"),
              (Rows{{"Main"}}));
    // Each tuple holds a meta table, the engine list it must mirror and an identifier that must
    // occur in its first column.
    for (const auto& [table, list, polish] :
         {std::tuple{u"\"#COLLATIONS\"", &qxLocaleList(), std::string("1045")},
          std::tuple{u"\"#CODEPAGES\"", &qxCodePageList(), std::string("1250")}}) {
        SCOPED_TRACE(u8(table));
        const Rows rows = Query(std::u16string(u"SELECT * FROM ") + table);
        // Fatal on purpose: the loop below indexes the rows by the list's count and would run past
        // the end of a shorter result.
        ASSERT_EQ(rows.size(), size_t(list->Count()));
        // Row i must carry string i of the list in its second column, so order counts as well as
        // content.
        for (int32_t i = 0; i < list->Count(); ++i)
            EXPECT_EQ(rows[size_t(i)][1], u8(list->Strings(i)));
        // A structured binding cannot be captured by a lambda before C++20, so the lambda below
        // gets an ordinary reference.
        const std::string& wanted = polish;
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [&](const Row& aRow) { return aRow[0] == wanted; }));
    }
    const Rows assemblies = Query(u"SELECT ASSEMBLY_NAME, ASSEMBLY_TYPE, ASSEMBLY_UNLOADABLE FROM "
                                  u"\"#ASSEMBLIES\" WHERE ASSEMBLY_NAME = 'InternalStorage'");
    EXPECT_EQ(assemblies, (Rows{{"InternalStorage", "Internal", "False"}}));
    // The comparison is with the whole result, so a second row for UPPER would fail the test too.
    EXPECT_EQ(Query(u"SELECT ASSEMBLY_NAME, ASSEMBLY_FUNCTION_ENABLED FROM \"#ASSEMBLYFUNCTIONS\" "
                    u"WHERE ASSEMBLY_FUNCTION_NAME = 'UPPER'"),
              (Rows{{"InternalStorage", "True"}}));
    const Rows settings = Query(u"SELECT Component, Name, Value FROM \"#SERVER_SETTINGS\"");
    EXPECT_TRUE(std::any_of(settings.begin(), settings.end(), [](const Row& aRow) {
        return aRow[1] == "StmtLogTableName" && aRow[2] == "QueryLog";
    }));
    // The names are searched for anywhere in the component, so a longer name that contains one of
    // them fails as well.
    for (const Row& row : settings)
        for (const char* left : {"TqxSession", "TqxDatabase", "TqxCursor"})
            EXPECT_EQ(row[0].find(left), std::string::npos) << row[0];
}

} // namespace qxsqlMetaTablesConstraints_test

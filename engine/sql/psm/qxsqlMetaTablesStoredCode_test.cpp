// The meta tables of stored code read with SELECT after the CREATE
// statements that store functions, procedures, views and triggers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace qxsqlMetaTablesStoredCode_test {

using namespace qxsr_test;

// Query texts and names are UTF-16, while the expected rows, traces and failure messages are
// narrow strings, so everything compared or printed passes through here.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The fixture plugs the PSM builders into the engine session through the SetBuilders hook. Tests
// then store objects with Ok or Run and read the meta tables back with Query as one flat string,
// so an expectation fixes row order, column order and the difference between NULL and an empty
// text.
class SqlStoredCodeMetaTables : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    // The rows of a query that must succeed, "a|b" each joined by ";".
    std::string Query(std::u16string_view aText) {
        // These are EXPECT and not ASSERT because gtest's fatal assertions need a function
        // returning void. Execution therefore goes on after a failure, and the missing cursor has
        // to be handled below.
        EXPECT_EQ(Prepare(aText), "") << u8(aText);
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(Exec(reply, &cursor), "") << u8(aText);
        // The returned text matches no expected row list, so the caller's comparison fails too
        // instead of a null cursor being used.
        if (!cursor)
            return "no cursor";
        TqxSqlServerTableProxy result(nullptr, Proxy(), static_cast<TqxSqlAbstractCursor*>(cursor),
                                      u"", u"", somReadOnly);
        std::string rows;
        for (bool found = result.First(); found; found = result.Next()) {
            std::string row;
            for (int32_t f = 0; f < result.FieldCount(); ++f) {
                // The value is asked for as a wide string whatever the column type, so an integer
                // 10 arrives as "10".
                const TqxVariant v = result.FieldNC(f)->GetValue(nullptr, false, qxtWideString, false);
                // A null or unassigned value prints as NULL, but an empty string prints as
                // nothing. A row "ft|" thus means an empty description, not a missing one.
                row += (f ? "|" : "") + (v.IsNull() || v.IsEmpty() ? "NULL" : u8(v.AsString()));
            }
            rows += (rows.empty() ? "" : ";") + row;
        }
        return rows;
    }
};

TEST_F(SqlStoredCodeMetaTables, RoutinesViewsAndTheirArguments) {
    Ok(u"CREATE TABLE t (a INTEGER, b INTEGER)");
    // With only a plain table stored, each meta table must still be readable and give a count of
    // 0. The names are quoted because they start with "#".
    for (const char16_t* table : {u"#FUNCTIONS", u"#PROCEDURES", u"#VIEWS", u"#TRIGGERS",
                                  u"#PROCEDURE_ARGUMENTS", u"#FUNCTION_ARGUMENTS"}) {
        SCOPED_TRACE(u8(table));
        EXPECT_EQ(Query(u"SELECT COUNT(*) FROM \"" + std::u16string(table) + u"\""), "0");
    }
    // The order of creation matters from here on: the expected rows number functions and
    // procedures separately from 0, so f2 and ft get 0 and 1, and pa, pb and pc get 0, 1 and 2.
    Ok(u"CREATE FUNCTION f2(x INTEGER, y VARCHAR(10)) RETURNS VARCHAR(10) DESCRIPTION 'dwa' "
       u"RETURN y");
    Ok(u"CREATE FUNCTION ft() RETURNS TABLE READS SQL DATA RETURN SELECT a FROM t");
    Ok(u"CREATE PROCEDURE pa(IN a INTEGER) BEGIN SET a = a; END");
    Ok(u"CREATE PROCEDURE pb() DESCRIPTION 'bez' BEGIN DECLARE x INTEGER; SET x = 1; END");
    Ok(u"CREATE PROCEDURE pc(OUT c INTEGER, INOUT d VARCHAR(5)) BEGIN SET c = 1; END");
    Ok(u"CREATE VIEW v AS SELECT a FROM t");

    // Each function starts with a RESULT row whose argument number and name are NULL, followed by
    // its parameters numbered from 0. So f2 with two parameters gives three rows, and ft, which
    // returns a table, gives one row with the type <TABLE>.
    EXPECT_EQ(Query(u"SELECT * FROM \"#FUNCTION_ARGUMENTS\""),
              "0|f2|NULL|NULL|CHARACTER VARYING|RESULT|10|0;"
              "0|f2|0|x|INTEGER|IN|0|0;"
              "0|f2|1|y|CHARACTER VARYING|IN|10|0;"
              "1|ft|NULL|NULL|<TABLE>|RESULT|0|0");
    // pb has no parameter: the procedures before and after it are listed.
    EXPECT_EQ(Query(u"SELECT * FROM \"#PROCEDURE_ARGUMENTS\""),
              "0|pa|0|a|INTEGER|IN|0|0;"
              "2|pc|0|c|INTEGER|OUT|0|0;"
              "2|pc|1|d|CHARACTER VARYING|INOUT|5|0");
    // The source column must give back the whole CREATE statement as it was typed, including the
    // DESCRIPTION clause that also has its own column.
    EXPECT_EQ(Query(u"SELECT PROCEDURE_INDEX, PROCEDURE_NAME, PROCEDURE_DESCRIPTION, "
                    u"PROCEDURE_SOURCE FROM \"#PROCEDURES\" WHERE PROCEDURE_NAME = 'pb'"),
              "1|pb|bez|CREATE PROCEDURE pb() DESCRIPTION 'bez' BEGIN DECLARE x INTEGER; SET x = 1; "
              "END");
    // ft was created without a description and must read as an empty string, not as NULL.
    EXPECT_EQ(Query(u"SELECT FUNCTION_NAME, FUNCTION_DESCRIPTION FROM \"#FUNCTIONS\""),
              "f2|dwa;ft|");
    EXPECT_EQ(Query(u"SELECT * FROM \"#VIEWS\""), "0|v||CREATE VIEW v AS SELECT a FROM t|Main");
}

TEST_F(SqlStoredCodeMetaTables, TriggersWithTheirEventsTimingAndAliases) {
    Ok(u"CREATE TABLE t (a INTEGER, b INTEGER)");
    // tr names two events and both aliases but has no WHEN and no column list. tw below is the
    // opposite case, with a condition and columns but no description and no OLD alias.
    Ok(u"CREATE TRIGGER tr AFTER INSERT, DELETE ON t REFERENCING NEW AS n OLD AS o "
       u"DESCRIPTION 'opis' FOR EACH ROW BEGIN DECLARE x INTEGER; SET x = 1; END");
    Ok(u"CREATE TRIGGER tw BEFORE UPDATE OF a, b ON t REFERENCING NEW ROW AS n FOR EACH ROW "
       u"WHEN (n.a > 0) BEGIN SET n.b = 1; END");
    // Absent parts differ by column: condition and column list read as NULL, description and
    // aliases as empty text. Each event is followed by a blank, so "INSERT DELETE " ends with one,
    // and the condition comes back without its parentheses.
    EXPECT_EQ(Query(u"SELECT TRIGGER_INDEX, TRIGGER_NAME, TRIGGER_TARGET, TRIGGER_DESCRIPTION, "
                    u"TRIGGER_DATABASEALIAS, TRIGGER_CONDITION, TRIGGER_FOR_UPDATE_OF_COLUMN_LIST, "
                    u"TRIGGER_TIMING, TRIGGER_EVENTS, TRIGGER_NEW_REF, TRIGGER_OLD_REF, "
                    u"TRIGGER_FOR_EACH FROM \"#TRIGGERS\""),
              "0|tr|t|opis|Main|NULL|NULL|AFTER|INSERT DELETE |n|o|ROW;"
              "1|tw|t||Main|n.a > 0|a, b|BEFORE|UPDATE |n||ROW");
}

// Each of the 25 meta tables as the first table of an outer join (narrowed
// by TABLE_NAME where it has the column) gives the rows the same join gives
// over a copy of it made with SELECT INTO.
TEST_F(SqlStoredCodeMetaTables, EveryMetaTableJoinsLikeItsCopy) {
    Ok(u"CREATE TABLE t (a INTEGER, b INTEGER)");
    // Two rows, of which only the second meets t.a = 1, so the join below has both a row to skip
    // and a row to match.
    Ok(u"INSERT INTO t VALUES (0, 1)");
    Ok(u"INSERT INTO t VALUES (1, 2)");
    Ok(u"CREATE FUNCTION f(x INTEGER) RETURNS INTEGER RETURN x");
    Ok(u"CREATE PROCEDURE p(IN a INTEGER) BEGIN SET a = a; END");
    // The queries have no ORDER BY, so rows are compared as sorted lists. A routine source holding
    // ";" is cut into pieces as well, but equally on both sides, so the comparison still holds.
    const auto sorted = [](std::string aRows) {
        std::vector<std::string> rows;
        for (size_t at = 0; !aRows.empty() && at != std::string::npos;) {
            // For "a;b" the first pass finds 1, keeps "a" and moves to 2; the second finds no
            // separator, keeps "b" and ends the loop.
            const size_t end = aRows.find(';', at);
            rows.push_back(aRows.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? end : end + 1;
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The copies first, so that every query sees the same tables.
    const auto copyOf = [](int32_t aIndex) {
        // Index 0 gives "copya" and 24 gives "copyy"; a single letter is enough for up to 26
        // tables.
        return u"copy" + std::u16string(1, char16_t(u'a' + aIndex));
    };
    // ASSERT stops the test at the first copy that can't be made, since the joins below need all
    // of them.
    for (int32_t i = 0; i < 25; ++i)
        ASSERT_EQ(Run(u"SELECT * INTO " + copyOf(i) + u" FROM \"" +
                      std::u16string(qxSqlMetaTableNames[i].Name) + u"\""),
                  "")
            << i;
    for (int32_t i = 0; i < 25; ++i) {
        const std::u16string name(qxSqlMetaTableNames[i].Name);
        SCOPED_TRACE(u8(name));
        // Positions 1 to 6 of qxSqlMetaTableNames are taken to be the tables with a TABLE_NAME
        // column, and the same position picks the column list below. Reordering that name table
        // means changing both.
        const bool perTable = i >= 1 && i <= 6;
        // Without the table positions, which the copies made later change,
        // nor the cursors the query itself opens.
        const std::u16string columns[] = {
            u"*", u"m.TABLE_NAME, m.COLUMNS, m.RECORD_COUNT, t.a",
            u"m.TABLE_NAME, m.FIELD_NAME, m.FIELD_TYPE_SQL, t.a", u"m.TABLE_NAME, m.INDEX_NAME, t.a",
            u"m.TABLE_NAME, m.INDEX_NAME, t.a", u"m.TABLE_NAME, m.SEGMENT_FIELD, t.a",
            u"m.TABLE_NAME, m.FILE_INDEX, m.FILE_EXTENSION, t.a"};
        const std::u16string& selected = columns[perTable ? i : 0];
        // The condition names only t, so each meta row joins the single row with a = 1. The WHERE
        // keeps out rows about the copy tables, which were created after some of the copies had
        // been filled.
        const std::u16string join = u" AS m LEFT JOIN t ON t.a = 1" +
                                    std::u16string(perTable ? u" WHERE m.TABLE_NAME = 't'" : u"");
        const std::string ours = Query(u"SELECT " + selected + u" FROM \"" + name + u"\"" + join);
        EXPECT_EQ(sorted(ours), sorted(Query(u"SELECT " + selected + u" FROM " + copyOf(i) + join)));
    }
}

} // namespace qxsqlMetaTablesStoredCode_test

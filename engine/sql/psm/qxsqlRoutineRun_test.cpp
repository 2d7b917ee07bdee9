// Stored routines run through SQL text, with the engine restarted between
// storing and calling: functions in select lists and WHERE, the NULL-call
// rule, table functions as FROM items and as query primaries, CALL with its
// value passing, checks and texts, RETURN's refusals, the nesting limit of
// calls and the stored-procedure kind of prepared statement.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace qxsqlRoutineRun_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// Each test starts from the same two tables: t with the rows 1 to 4, whose last row has a NULL s,
// and an empty log. Many expected strings below are worked out from these rows, so a change to the
// INSERT changes them too. Tests that need to see whether a routine ran let it insert into log and
// count the rows.
class RoutineRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        Ok(u"CREATE TABLE t (n INTEGER, s VARCHAR(10))");
        Ok(u"INSERT INTO t (n, s) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, NULL)");
        Ok(u"CREATE TABLE log (n INTEGER)");
    }
    // The engine stopped and started again, the database opened anew.
    void Reopen() {
        // The restart comes after the routines are stored and before they are called, so a call
        // has to find its routine in what was stored. The database and statement members are both
        // replaced here, because the helpers go on using them afterwards.
        Restart();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared,
                                        0),
                  0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
    }
    // The rows of a query, "a|b" each, joined by ";" in the cursor's order;
    // the failure's text when it fails.
    std::string Query(std::u16string_view aText) {
        // Every way out gives a string, so a test compares one value whether the query worked or
        // not. A failed Prepare or Exec returns its text, a statement without a result set gives
        // "no cursor", and a query with no rows gives "".
        if (std::string failure = Prepare(aText); !failure.empty())
            return failure;
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        if (std::string failure = Exec(reply, &cursor); !failure.empty())
            return failure;
        if (!cursor)
            return "no cursor";
        TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        std::string rows;
        // The cursor is set before the first row, so the first RecordGetNext fetches row one. The
        // loop ends at the first nonzero code.
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0) {
            std::string row;
            // The NULL flag is asked before the value is read, and a NULL is written as the word
            // NULL. The separator goes in front of each field but the first, so row 4 of t reads
            // "4|NULL".
            for (int32_t f = 0; f < fields.FieldCount(); ++f)
                row += (f ? "|" : "") +
                       (fields.IsRecordFieldNull(f, record.data())
                            ? std::string("NULL")
                            : u8(fields.fsdGetFieldByIndexAsVariant(record.data(), f).AsString()));
            rows += (rows.empty() ? "" : ";") + row;
        }
        cursor->Free();
        return rows;
    }
    std::string Count(std::u16string_view aTable) {
        return Query(u"SELECT COUNT(*) FROM " + std::u16string(aTable));
    }
};

TEST_F(RoutineRun, StoredFunctionsComputeInSelectListsAndWhere) {
    Ok(u"CREATE FUNCTION twice(a INTEGER) RETURNS INTEGER RETURN a * 2");
    // The loop multiplies r by 1, 2 and so on up to a. For a = 4 it goes 1, 2, 6, 24; for a = 0
    // the body would not run and the default 1 would come back.
    Ok(u"CREATE FUNCTION fact(a INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER DEFAULT 1; "
       u"DECLARE i INTEGER DEFAULT 1; WHILE i <= a DO SET r = r * i; SET i = i + 1; END WHILE; "
       u"RETURN r; END");
    // strict5 and loose5 have the same body and differ in their null-call clause alone, so a
    // difference between their results comes from that clause.
    Ok(u"CREATE FUNCTION strict5(a VARCHAR(10)) RETURNS INTEGER RETURNS NULL ON NULL INPUT "
       u"RETURN 5");
    Ok(u"CREATE FUNCTION loose5(a VARCHAR(10)) RETURNS INTEGER CALLED ON NULL INPUT RETURN 5");
    // The WHILE body's local starts at its default once per call.
    Ok(u"CREATE FUNCTION passes(a INTEGER) RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 0; "
       u"DECLARE k INTEGER DEFAULT 0; WHILE i < a DO DECLARE x INTEGER DEFAULT 10; "
       u"SET x = x + 1; SET k = x; SET i = i + 1; END WHILE; RETURN k; END");
    Reopen();
    EXPECT_EQ(Query(u"SELECT n, twice(n) FROM t WHERE twice(n) > 4"), "3|6;4|8");
    EXPECT_EQ(Query(u"SELECT fact(n) FROM t"), "1;2;6;24");
    // In row 4 s is NULL: strict5 answers NULL without its RETURN 5 counting, while loose5 runs
    // and gives 5. Row 3 has a value, so both give 5.
    EXPECT_EQ(Query(u"SELECT strict5(s), loose5(s) FROM t WHERE n > 2"), "5|5;NULL|5");
    // x starts at 10 and keeps its value between passes: 11, 12, 13. If the DECLARE set it to 10
    // again on each pass, k would end at 11.
    EXPECT_EQ(Query(u"SELECT passes(3) FROM t WHERE n = 1"), "13");
}

TEST_F(RoutineRun, AnUpdatesStoredFunctionReadsTheTableAsItWasBeforeTheStatement) {
    // MAX over no rows is NULL, so below gives NULL for the smallest n in the table. The function
    // reads t itself, the same table that the UPDATE statements calling it are changing.
    Ok(u"CREATE FUNCTION below(x INTEGER) RETURNS INTEGER READS SQL DATA "
       u"BEGIN RETURN (SELECT MAX(y.n) FROM t AS y WHERE y.n < x); END");
    Ok(u"CREATE FUNCTION twice(a INTEGER) RETURNS INTEGER RETURN a * 2");
    // As SET n = (SELECT MAX(y.n) FROM t AS y WHERE y.n < t.n): every value
    // from the rows before the statement.
    Ok(u"UPDATE t SET n = below(n), s = UPPER(s) WHERE n < 4");
    // From the old rows, 1 becomes NULL, 2 becomes 1 and 3 becomes 2; row 4 fails the WHERE and
    // stays. If the function saw rows already changed, below(2) would find no smaller n once 1 had
    // turned into NULL, and the second row would be NULL as well.
    EXPECT_EQ(Query(u"SELECT n, s FROM t"), "NULL|A;1|B;2|C;4|NULL");
    // Before this statement n holds NULL, 1, 2, 4, so below(4) is 2 for all rows and the results
    // are NULL, 2 + 2, 4 + 2 and 8 + 2. Reading changed rows would show in the last one: with
    // NULL, 4 and 6 already written, nothing below 4 would be left and it would become NULL.
    Ok(u"UPDATE t SET n = twice(n) + below(4)");
    EXPECT_EQ(Query(u"SELECT n FROM t"), "NULL;4;6;10");
}

TEST_F(RoutineRun, TableFunctionsServeAsFromItemsAndRunOncePerGeneration) {
    Ok(u"CREATE FUNCTION above(a INTEGER) RETURNS TABLE READS SQL DATA "
       u"RETURN SELECT n, s FROM t WHERE n > a");
    // Each run of this one leaves a row in log.
    Ok(u"CREATE FUNCTION logged(a INTEGER) RETURNS TABLE MODIFIES SQL DATA BEGIN "
       u"INSERT INTO log (n) VALUES (a); RETURN SELECT n FROM t WHERE n <= a; END");
    Ok(u"CREATE FUNCTION scalar(a INTEGER) RETURNS INTEGER RETURN a");
    Reopen();
    EXPECT_EQ(Query(u"SELECT * FROM TABLE(above(2)) AS x"), "3|c;4|NULL");
    // above(1) gives the rows 2, 3 and 4, and t.n < 4 takes the last away. The function's rows are
    // joined and filtered under the alias x like those of a table.
    EXPECT_EQ(Query(u"SELECT x.n, t.s FROM TABLE(above(1)) AS x, t WHERE x.n = t.n AND t.n < 4"),
              "2|b;3|c");
    EXPECT_EQ(Query(u"SELECT n FROM TABLE(logged(2)) AS y ORDER BY n"), "1;2");
    // logged inserts one row per run, so a count of 1 means that preparing, sorting and reading
    // the result together ran the body once.
    EXPECT_EQ(Count(u"log"), "1");
    EXPECT_TRUE(Fails(u"SELECT * FROM TABLE(nosuch(1)) AS z", "Function \"nosuch\" not found"));
    // scalar exists but does not return a table, so it is refused with another text than the
    // unknown name above.
    EXPECT_TRUE(Fails(u"SELECT * FROM TABLE(scalar(1)) AS z", "Invalid function call"));
    // A query primary that calls a table function.
    EXPECT_EQ(Query(u"TABLE (above(3))"), "4|NULL");
    // log is emptied so that the count at the end covers just the run through the derived table.
    Ok(u"DELETE FROM log");
    EXPECT_EQ(Query(u"SELECT * FROM (TABLE (logged(1))) AS d"), "1");
    EXPECT_EQ(Count(u"log"), "1");
}

TEST_F(RoutineRun, CallPassesValuesAndChecksItsArguments) {
    Ok(u"CREATE TABLE r (n INTEGER, m INTEGER)");
    // The INSERT comes first in the body so that r records what b and c hold on entry, before the
    // SET statements change them. The change to a is there to show that it does not reach the
    // caller.
    Ok(u"CREATE PROCEDURE modes(IN a INTEGER, OUT b INTEGER, INOUT c INTEGER) MODIFIES SQL DATA "
       u"BEGIN INSERT INTO r (n, m) VALUES (b, c); SET a = 100; SET b = a + 1; SET c = c + 1; END");
    Ok(u"CREATE PROCEDURE one(a INTEGER) BEGIN SET a = a; END");
    Ok(u"CREATE PROCEDURE outp(OUT a INTEGER) BEGIN SET a = 7; END");
    Ok(u"CREATE PROCEDURE bytes(a BYTE) BEGIN SET a = a; END");
    Ok(u"CREATE PROCEDURE dates(a DATE) BEGIN SET a = a; END");
    Ok(u"CREATE PROCEDURE ints(a INTEGER) BEGIN SET a = a; END");
    Ok(u"CREATE PROCEDURE doubles(a DOUBLE PRECISION) BEGIN SET a = a; END");
    Ok(u"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a");
    Reopen();
    struct Case {
        const char16_t* script;
        const char* failure; // a part of the failure's text, "" for success
        const char* rows;    // r after the script
    };
    // The first case traces as follows: modes starts with b NULL and c 10 and inserts them, then
    // sets b to 100 + 1 and c to 11. The caller then finds x = 101 and y = 11, while z is still 1.
    // Among the type checks, 255 fits a BYTE and 300 does not, an INTEGER variable is taken for a
    // DOUBLE PRECISION and a BYTE variable is not. In that last text, pos 32 counts from 1 and is
    // where the word doubles starts, not its argument b.
    const Case cases[] = {
        // OUT starts NULL and x gets the final value, INOUT starts with y,
        // IN leaves z.
        {u"DECLARE x INTEGER DEFAULT 5; DECLARE y INTEGER DEFAULT 10; DECLARE z INTEGER DEFAULT "
         u"1; CALL modes(z, x, y); INSERT INTO r (n, m) VALUES (x, y); "
         u"INSERT INTO r (n, m) VALUES (z, z)",
         "", "NULL|10;101|11;1|1"},
        {u"CALL one(1, 2)",
         "Argument count mismatch between declaration (stored procedure: 1) and use (call "
         "statement:2)",
         ""},
        {u"CALL outp(5)", "Unknown column 5", ""},
        {u"CALL bytes(300)", "Type mismatch between formal and actual argument", ""},
        {u"CALL bytes(255)", "", ""},
        {u"CALL dates('2020-01-01')", "Type mismatch between formal and actual argument", ""},
        {u"CALL dates(CURRENT_DATE)", "", ""},
        {u"CALL ints(3.5)", "", ""},
        {u"DECLARE i INTEGER DEFAULT 3; CALL doubles(i)", "", ""},
        {u"DECLARE b BYTE DEFAULT 3; CALL doubles(b)",
         "Type mismatch between formal and actual argument at line 1, pos 32 (expression: \"b\")",
         ""},
        // NULL passes the range test of an integer parameter.
        {u"CALL bytes(NULL)", "", ""},
        {u"CALL f(1)", "Only proper stored procedures may be invoked using the CALL construct",
         ""},
        {u"CALL nosuch(1)", "A stored procedure with the name nosuch does not exist", ""},
        {u"UPPER('a')", "Only functions returning cursors may be called this way", ""},
        {u"nosuch(1)", "Unknown function:\"nosuch\"", ""},
        // A scalar function called as a statement answers its value as
        // the code.
        {u"f(0)", "", ""},
        {u"f(10014)", "Unknown database", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.script));
        // The cases share one r, so it is emptied before each script and the rows compared come
        // from that script alone.
        Ok(u"DELETE FROM r");
        const std::string failure = Run(c.script);
        // An empty failure in the table asks for success, which Run reports as "". Otherwise the
        // given text need only occur somewhere in the failure, since the engine may put more
        // around it.
        if (*c.failure == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        // The rows are compared after refused calls too. Query returns "" just when the SELECT
        // worked and found nothing, so those cases also show that r stayed empty.
        EXPECT_EQ(Query(u"SELECT n, m FROM r"), c.rows);
    }
}

TEST_F(RoutineRun, DataAccessOfTheCallingScopeLimitsCalls) {
    Ok(u"CREATE PROCEDURE writer() MODIFIES SQL DATA BEGIN INSERT INTO log (n) VALUES (1); END");
    // reader declares READS SQL DATA but calls a procedure that modifies. Storing it succeeds; the
    // refusal comes when the call is run.
    Ok(u"CREATE FUNCTION reader() RETURNS INTEGER READS SQL DATA BEGIN CALL writer(); RETURN 1; "
       u"END");
    Reopen();
    EXPECT_TRUE(Fails(u"DECLARE x INTEGER; SET x = reader()",
                      "You only call procedures and functions with SQL Data access lower or equal "
                      "to that of the calling scope"));
    Ok(u"CALL writer()");
    // The one row is from the direct call. A second would mean that writer had run inside reader
    // despite the refusal.
    EXPECT_EQ(Count(u"log"), "1");
}

TEST_F(RoutineRun, ReturnIsRefusedOutsideFunctions) {
    // Both routines are stored without complaint, so the refusals below belong to running them.
    // The RETURN in tried does stand in a function, and there it is the TRY block around it that
    // is refused.
    Ok(u"CREATE PROCEDURE p() BEGIN RETURN 1; END");
    Ok(u"CREATE FUNCTION tried() RETURNS INTEGER BEGIN TRY RETURN 1; CATCH TRUE RETURN 2; END; "
       u"RETURN 3; END");
    Reopen();
    EXPECT_TRUE(Fails(u"CALL p()", "Calling RETURN from a procedure is not allowed"));
    EXPECT_TRUE(Fails(u"DECLARE x INTEGER; SET x = tried()",
                      "Calling RETURN from within a TRY..CATCH..END block is not supported"));
    // Here the RETURN stands in a plain script after a SELECT, outside any routine, and already
    // Prepare fails.
    EXPECT_EQ(Prepare(u"SELECT 1 FROM t; RETURN 1"),
              "Error in statement: Method not implemented:TqxSqlRETURN.Bind");
}

TEST_F(RoutineRun, ACallLeavesTheCallersDefaultDatabaseAndEndlessCallsEndAtTheDepth) {
    // The body calls the function that is just being created, so storing has to accept a call of a
    // name not yet stored. Nothing ends the recursion but the engine's own limit.
    Ok(u"CREATE FUNCTION endless(a INTEGER) RETURNS INTEGER RETURN endless(a) + 1");
    Ok(u"CREATE PROCEDURE filtered() READS SQL DATA BEGIN SELECT n FROM t WHERE endless(n) > 0; "
       u"END");
    Reopen();
    EXPECT_TRUE(Fails(u"DECLARE x INTEGER; SET x = endless(1)",
                      "Stored routine calls nested more than 32 levels deep"));
    // Here the endless calls start from a WHERE inside a procedure, so the error has to come out
    // through the running query and the CALL around it.
    EXPECT_TRUE(Fails(u"CALL filtered()", "Stored routine calls nested more than 32 levels deep"));
    // The engine answers the next statement.
    EXPECT_EQ(Count(u"t"), "4");
}

TqxSqlParamDesc param(TqxParamType aType, int32_t* aValue) {
    TqxSqlParamDesc p;
    p.piParamType = aType;
    p.piDataType = qxtInt32;
    // A null aValue leaves piData empty, which is how an output parameter goes in without a value.
    // Otherwise the value is copied as four raw bytes to fit qxtInt32.
    if (aValue) {
        p.piData.resize(4);
        std::memcpy(p.piData.data(), aValue, 4);
    }
    return p;
}

TEST_F(RoutineRun, APreparedStoredProcedureTakesAndGivesItsParameters) {
    Ok(u"CREATE PROCEDURE sums(IN a INTEGER, OUT b INTEGER, INOUT c INTEGER) MODIFIES SQL DATA "
       u"BEGIN INSERT INTO log (n) VALUES (a); SET b = a + c; SET c = c * 2; END");
    Reopen();
    TqxMemoryStream prepared;
    // For this statement kind the text is the bare name of the procedure, not a CALL.
    ASSERT_EQ(statement->Prepare(stStoredProcedure, u"sums", &prepared), 0u) << Text(prepared);
    int32_t a = 3;
    int32_t c = 4;
    // The entries stand in the order in which sums declares its parameters. With a = 3 and c = 4
    // the body sets b to 7 first and then doubles c to 8; doubling first would have made b 11.
    TqxSqlParamList params = {param(qxptInput, &a), param(qxptOutput, nullptr),
                              param(qxptInputOutput, &c)};
    ASSERT_EQ(statement->SetParams(params, nullptr), 0u);
    TqxMemoryStream reply;
    ASSERT_EQ(Exec(reply), "");
    TqxMemoryStream got;
    // GetParams comes after Exec, as the outputs exist only then. It hands them back twice, in the
    // params list and in the stream got, and both are checked.
    ASSERT_EQ(statement->GetParams(params, &got), 0u);
    int32_t b = 0;
    // The output entry went in with no bytes, so its size is checked before four bytes are copied
    // out of it.
    ASSERT_EQ(params[1].piData.size(), 4u);
    std::memcpy(&b, params[1].piData.data(), 4);
    std::memcpy(&c, params[2].piData.data(), 4);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(c, 8);
    // Reply 5: the count, then per entry its type and for an output kind
    // its bytes.
    got.SetPosition(0);
    TqxReader reader(got);
    EXPECT_EQ(reader.ReadInteger(), 3);
    EXPECT_EQ(reader.ReadInteger(), int32_t(qxtInt32));
    // The input entry carries a 0 and no bytes, and the next entry's type follows at once. The
    // output entry carries its size 4 and then the bytes between list marks. The reads have to
    // keep exactly this order.
    EXPECT_EQ(reader.ReadInteger(), 0);
    EXPECT_EQ(reader.ReadInteger(), int32_t(qxtInt32));
    EXPECT_EQ(reader.ReadInteger(), 4);
    reader.ReadListBegin();
    int32_t value = 0;
    reader.Read(&value, 4);
    EXPECT_EQ(value, 7);
    reader.ReadListEnd();
    EXPECT_EQ(Count(u"log"), "1");

    // An unknown name is refused at Prepare, before any parameters are set. The name of a stored
    // function is refused below as if no such procedure existed.
    EXPECT_NE(statement->Prepare(stStoredProcedure, u"nosuch", &prepared), 0u);
    Ok(u"CREATE FUNCTION f() RETURNS INTEGER RETURN 1");
    TqxMemoryStream refused;
    EXPECT_NE(statement->Prepare(stStoredProcedure, u"f", &refused), 0u);
    EXPECT_NE(Text(refused).find("A stored procedure with the name f does not exist"),
              std::string::npos);
}

// The rows of an all-integer query in SQLite, "a|b" each, sorted.
std::vector<std::string> sqliteRows(sqlite3* aDb, const std::string& aQuery) {
    std::vector<std::string> rows;
    sqlite3_stmt* select = nullptr;
    // This is an EXPECT because gtest's ASSERT macros need a function returning void. If preparing
    // fails, select stays null, the loop gets no row and finalizing a null statement does nothing.
    EXPECT_EQ(sqlite3_prepare_v2(aDb, aQuery.c_str(), -1, &select, nullptr), SQLITE_OK)
        << sqlite3_errmsg(aDb);
    while (sqlite3_step(select) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(select); ++c)
            row += (c ? "|" : "") + (sqlite3_column_type(select, c) == SQLITE_NULL
                                         ? std::string("NULL")
                                         : std::to_string(sqlite3_column_int64(select, c)));
        rows.push_back(row);
    }
    sqlite3_finalize(select);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> split(const std::string& aRows) {
    std::vector<std::string> rows;
    size_t start = 0;
    // An empty string means no rows, so it must give an empty list and not a list with one empty
    // row.
    while (!aRows.empty() && start <= aRows.size()) {
        const size_t end = aRows.find(';', start);
        // For the last row end is npos, and substr cuts the oversized length at the end of the
        // string. "a;b" gives "a" from 0 to 1, then "b" from 2 on.
        rows.push_back(aRows.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The queries compared have no ORDER BY, so both sides are sorted as text. Duplicates stay in
    // the list and have to match in number.
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_F(RoutineRun, StoredFunctionsOverRandomRowsGiveTheRowsOfTheInlineExpressionsInSqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const char* create = "CREATE TABLE m (k INTEGER, v INTEGER)";
    Ok(qxUtf8ToUtf16(create));
    ASSERT_EQ(sqlite3_exec(db, create, nullptr, nullptr, nullptr), SQLITE_OK);
    // The fixed seed gives the same 60 rows on each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    for (int i = 0; i < 60; ++i) {
        const int k = int(random() % 20);
        // About one v in seven is NULL, the others run from -50 to 49. The remainder is cast to
        // int before 50 is taken off, since the generator's unsigned result would wrap around
        // below zero.
        const std::string v = random() % 7 == 0 ? "NULL" : std::to_string(int(random() % 100) - 50);
        const std::string insert =
            "INSERT INTO m (k, v) VALUES (" + std::to_string(k) + ", " + v + ")";
        Ok(qxUtf8ToUtf16(insert));
        ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    Ok(u"CREATE FUNCTION lin(x INTEGER, y INTEGER) RETURNS INTEGER RETURN x * 3 + y");
    Ok(u"CREATE FUNCTION keys(lo INTEGER) RETURNS TABLE READS SQL DATA "
       u"RETURN SELECT k, v FROM m WHERE k >= lo");
    Reopen();
    struct Case {
        const char16_t* ours;
        const char* sqlite;
    };
    // The NULLs in v matter here: in the first query they make lin NULL, so the WHERE drops the
    // row, and in the second lin(v, 1) puts NULL into the result. The third joins the function's
    // rows back to the table it reads, with keys(12) written out as k >= 12 for SQLite.
    const Case cases[] = {
        {u"SELECT k, lin(k, v) FROM m WHERE lin(k, v) > 10", "SELECT k, k * 3 + v FROM m WHERE k * 3 + v > 10"},
        {u"SELECT lin(v, 1), k FROM m WHERE lin(k, 0) < 30", "SELECT v * 3 + 1, k FROM m WHERE k * 3 < 30"},
        {u"SELECT f.k, m.v FROM TABLE(keys(12)) AS f, m WHERE f.k = m.k AND f.v > m.v",
         "SELECT f.k, m.v FROM (SELECT k, v FROM m WHERE k >= 12) AS f, m WHERE f.k = m.k AND "
         "f.v > m.v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlite);
        const std::vector<std::string> expected = sqliteRows(db, c.sqlite);
        // Without this, two empty results would agree and the case would prove nothing.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(split(Query(c.ours)), expected);
    }
    sqlite3_close(db);
}

} // namespace qxsqlRoutineRun_test

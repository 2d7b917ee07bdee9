// TRY ... CATCH, SIGNAL and the cursor statements run in scripts: which
// CATCH phrase runs and what ERROR_MESSAGE gives there, what the failed
// statement leaves, and the rows and fetch statuses of FETCH in every
// orientation, as tables of scripts and the rows they leave.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlTryCatch.h"

namespace qxsqlTryCursorRun_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

class TryCursorRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        ASSERT_EQ(Run(u"CREATE TABLE src (n INTEGER)"), "");
        ASSERT_EQ(Run(u"INSERT INTO src (n) VALUES (1), (2), (3)"), "");
    }
    // The rows of aTable, "a|b" over its first two columns, in storage order.
    std::string Rows(std::u16string_view aTable) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", aTable, u"", somReadOnly, true, u""));
        if (!table)
            return "no table";
        std::string rows;
        for (bool more = table->First(); more && !table->Eof(); more = table->Next()) {
            std::string row;
            for (int32_t i = 0; i < 2; ++i) {
                const TqxVariant value =
                    table->FieldC(i)->GetValue(nullptr, false, qxtBoolean, false);
                row += (i ? "|" : "") + (value.IsNull() || value.IsEmpty() ? std::string("NULL")
                                                                           : u8(value.AsString()));
            }
            rows += (rows.empty() ? "" : ",") + row;
        }
        return rows;
    }
    struct Case {
        std::u16string script;
        const char* error; // a part of the failure's text, "" for success
        const char* rows;
    };
    void RunCases(const std::vector<Case>& aCases, std::u16string_view aTable,
                  std::u16string_view aCreate) {
        for (const Case& c : aCases) {
            SCOPED_TRACE(u8(c.script));
            Run(u"DROP TABLE " + std::u16string(aTable));
            ASSERT_EQ(Run(aCreate), "");
            const std::string failure = Run(c.script);
            if (*c.error == 0)
                EXPECT_EQ(failure, "");
            else
                EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
            EXPECT_EQ(Rows(aTable), c.rows);
        }
    }
};

TEST_F(TryCursorRun, TryHandsAFailureToItsFirstTrueCatchPhrase) {
    const std::vector<Case> cases = {
        // SIGNAL's own text, without decoration, in the phrase.
        {u"TRY SIGNAL 'x'; CATCH TRUE INSERT INTO r (n, s) VALUES (1, ERROR_MESSAGE()); END", "",
         "1|x"},
        // No phrase holds: the failure goes on unchanged.
        {u"TRY SIGNAL 'boom'; CATCH FALSE INSERT INTO r (n) VALUES (1); END", "boom", ""},
        {u"TRY SIGNAL 'x'; CATCH ERROR_MESSAGE() = 'y' INSERT INTO r (n) VALUES (1); END", "x", ""},
        // Of two true phrases only the first runs; a phrase without
        // statements ends the TRY with success.
        {u"TRY SIGNAL 'x'; CATCH TRUE INSERT INTO r (n) VALUES (1); CATCH TRUE "
         u"INSERT INTO r (n) VALUES (2); END",
         "", "1|NULL"},
        {u"TRY SIGNAL 'x'; CATCH TRUE END; INSERT INTO r (n) VALUES (5)", "", "5|NULL"},
        // Without a failure no phrase runs.
        {u"TRY INSERT INTO r (n) VALUES (1); CATCH TRUE INSERT INTO r (n) VALUES (2); END", "",
         "1|NULL"},
        // A failure inside a phrase leaves the TRY.
        {u"TRY SIGNAL 'a'; CATCH TRUE SIGNAL 'b'; END", "b", ""},
        // The statement that failed is undone, those before it stay, those
        // after it do not run.
        {u"TRY INSERT INTO r (n) VALUES (1); BEGIN INSERT INTO r (n) VALUES (2); SIGNAL 'y'; "
         u"END; INSERT INTO r (n) VALUES (3); CATCH TRUE INSERT INTO r (n, s) VALUES (9, "
         u"ERROR_MESSAGE()); END",
         "", "1|NULL,9|y"},
        // An engine error is caught like a SIGNAL, with its message.
        {u"TRY INSERT INTO nosuch (n) VALUES (1); CATCH TRUE INSERT INTO r (n) VALUES (7); END", "",
         "7|NULL"},
        // A CATCH condition must be Boolean.
        {u"TRY SIGNAL 'x'; CATCH 'x' END", "CATCH phrases must be Boolean expressions", ""},
        // Before any failure was caught ERROR_MESSAGE refuses.
        {u"INSERT INTO r (s) VALUES (ERROR_MESSAGE())",
         "The ERROR_MESSAGE function may only be called from within a CATCH phrase", ""},
    };
    RunCases(cases, u"r", u"CREATE TABLE r (n INTEGER, s VARCHAR(40))");
}

// ERROR_MESSAGE gives the engine's plain message of whatever failure was
// caught, which a VARCHAR local and column take.
TEST_F(TryCursorRun, ErrorMessageIsThePlainMessageOfEveryFailure) {
    const std::u16string keep =
        u"CATCH TRUE SET m = ERROR_MESSAGE(); INSERT INTO r (n, s) VALUES (9, m); END";
    const std::vector<Case> cases = {
        // A failure known only by its result code: that code's message.
        {u"DECLARE m VARCHAR(200); TRY DROP ALIAS nosuch; " + keep, "", "9|Unknown database."},
        // A key violation, whose text holds the marker of its code's message.
        {u"DECLARE m VARCHAR(200); INSERT INTO r (n) VALUES (1); TRY INSERT INTO r (n) VALUES "
         u"(1); " + keep,
         "", "1|NULL,9|Key violation.\r\nOperation: Insert\r\nFile: "},
        {u"DECLARE m VARCHAR(200); TRY INSERT INTO nosuch (n) VALUES (1); " + keep, "",
         "9|Error in statement: Unable to open table: \"nosuch\"  at line 1, pos 41"},
        {u"DECLARE m VARCHAR(200); TRY INSERT INTO r (n) VALUES ('x'); " + keep, "",
         "9|Type mismatch: The source value type (CHARACTER) and the target site type (column: "
         "n, [INTEGER]) are not assignment compatible"},
        {u"DECLARE m VARCHAR(200); TRY SIGNAL 'own text'; " + keep, "", "9|own text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.script));
        Run(u"DROP TABLE r");
        ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER PRIMARY KEY, s VARCHAR(200))"), "");
        EXPECT_EQ(Run(c.script), "");
        const std::string rows = Rows(u"r");
        EXPECT_EQ(rows.substr(0, std::string(c.rows).size()), c.rows) << rows;
        EXPECT_EQ(rows.find(u8(qxCodeMessagePlaceholder)), std::string::npos) << rows;
    }
}

// What ERROR_MESSAGE gives names a table's file by its own name, never by
// the machine's folder; writes the numbers of a key with a point whatever
// the locale's decimal separator; and ends with the text, not with a line
// break: a key violation over a real and a decimal key, and a record
// another session holds.
TEST_F(TryCursorRun, ErrorMessageNamesNoFolderWritesNumbersPlainAndEndsWithItsText) {
    ASSERT_EQ(Run(u"CREATE TABLE k (x FLOAT PRIMARY KEY, d DECIMAL(6, 2) UNIQUE)"), "");
    ASSERT_EQ(Run(u"INSERT INTO k VALUES (1.5, 2.25)"), "");
    ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER, s VARCHAR(2000))"), "");
    TqxAbstractSession* otherSession = nullptr;
    TqxAbstractDatabase* otherDatabase = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenOther(u"other", u"Main", otherSession, otherDatabase));
    std::unique_ptr<TqxSqlServerTableProxy> held(
        qxSqlDatabaseProxyFor(otherDatabase, 2048, dmPersistant)
            ->TableByName(nullptr, u"", u"src", u"", somWriteShared, true, u""));
    ASSERT_TRUE(held->First());
    ASSERT_EQ(held->GetRecordByID(held->GetCurrentRecordID(), qxltWriteLock), 0u);
    struct Case {
        const char16_t* statement;
        std::vector<std::string> parts; // of the message, in this order
    };
    const Case cases[] = {
        {u"INSERT INTO k VALUES (1.5, 3)",
         {"Key violation.\r\nOperation: Insert\r\nFile: \"k.qx1\"\r\n", "\r\nKey: 1.5\r\n"}},
        {u"INSERT INTO k VALUES (2.5, 2.25)", {"File: \"k.qx1\"", "\r\nKey: 2.25\r\n"}},
        {u"UPDATE src SET n = 5", {"Record locked by another user.", "Username: other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.statement));
        ASSERT_EQ(Run(u"DELETE FROM r"), "");
        ASSERT_EQ(Run(u"DECLARE m VARCHAR(2000); TRY " + std::u16string(c.statement) +
                      u"; CATCH TRUE SET m = ERROR_MESSAGE(); INSERT INTO r (n, s) VALUES (9, m); "
                      u"END"),
                  "");
        const std::string rows = Rows(u"r");
        ASSERT_EQ(rows.rfind("9|", 0), 0u) << rows;
        const std::string message = rows.substr(2);
        size_t at = 0;
        for (const std::string& part : c.parts) {
            at = message.find(part, at);
            EXPECT_NE(at, std::string::npos) << part << " in " << message;
        }
        EXPECT_EQ(message.find(dir), std::string::npos) << message;
        ASSERT_FALSE(message.empty());
        EXPECT_NE(message.back(), '\r') << message;
        EXPECT_NE(message.back(), '\n') << message;
    }
    held.reset();
    EXPECT_EQ(otherSession->Close(), 0u);
}

TEST_F(TryCursorRun, FetchMovesAsItsOrientationSaysAndSetsTheStatus) {
    const std::u16string open =
        u"DECLARE x, y INTEGER DEFAULT 0; DECLARE c CURSOR FOR SELECT n FROM src; OPEN c; ";
    const auto fetch = [](std::u16string_view aPosition) {
        return u"FETCH " + std::u16string(aPosition) +
               u" FROM c INTO x; INSERT INTO f (x, st) VALUES (x, @@FETCH_STATUS); ";
    };
    const std::vector<Case> cases = {
        // Without an orientation FETCH is CURRENT: no row before the first move.
        {open + fetch(u"") + fetch(u"NEXT"), "", "0|1,1|0"},
        {open + fetch(u"NEXT") + fetch(u"NEXT") + fetch(u"NEXT") + fetch(u"NEXT"), "",
         "1|0,2|0,3|0,3|1"},
        {open + fetch(u"ABSOLUTE -1") + fetch(u"ABSOLUTE 0") + fetch(u"ABSOLUTE 4") +
             fetch(u"ABSOLUTE 2"),
         "", "3|0,3|1,3|1,2|0"},
        {open + fetch(u"RELATIVE 2") + fetch(u"RELATIVE -1") + fetch(u"RELATIVE 0"), "",
         "2|0,1|0,1|0"},
        {open + fetch(u"PRIOR") + fetch(u"RELATIVE -1") + fetch(u"LAST") + fetch(u"PRIOR") +
             fetch(u"FIRST"),
         "", "0|1,0|1,3|0,2|0,1|0"},
        // The status before OPEN, after it and after CLOSE.
        {u"DECLARE c CURSOR FOR SELECT n FROM src; INSERT INTO f (x, st) VALUES (0, "
         u"@@FETCH_STATUS); OPEN c; INSERT INTO f (x, st) VALUES (1, @@FETCH_STATUS); CLOSE c; "
         u"INSERT INTO f (x, st) VALUES (2, @@FETCH_STATUS)",
         "", "0|-1,1|0,2|-1"},
        // A cursor read in a loop until it runs out.
        {open + u"FETCH NEXT FROM c INTO x; WHILE @@FETCH_STATUS = 0 DO SET y = y + x; "
                u"FETCH NEXT FROM c INTO x; END WHILE; CLOSE c; "
                u"INSERT INTO f (x, st) VALUES (y, 0)",
         "", "6|0"},
        // The refusals.
        {open + u"OPEN c", "Cursor variable expected in line 1: c", ""},
        {open + u"CLOSE c; CLOSE c", "Cursor is already closed", ""},
        {u"DECLARE x INTEGER; DECLARE c CURSOR FOR SELECT n FROM src; FETCH FROM c INTO x",
         "Cursor is not open", ""},
        {open + u"FETCH NEXT FROM c INTO x, y",
         "Too many fields specified in FETCH (more than source cursor has)", ""},
        {open + u"FETCH ABSOLUTE 'x' FROM c INTO x",
         "Integer expression as argument to FETCH ABSOLUTE", ""},
        {open + u"FETCH RELATIVE 1.5 FROM c INTO x",
         "Integer expression as argument to FETCH RELATIVE", ""},
        // OPEN names the line of the token before it.
        {u"DECLARE x INTEGER;\nOPEN x", "Cursor variable expected in line 1: x", ""},
        {u"DECLARE x INTEGER\n;\n\nOPEN x", "Cursor variable expected in line 2: x", ""},
        // Further names of a cursor are accepted and name nothing.
        {u"DECLARE x INTEGER; DECLARE c, c2 CURSOR FOR SELECT n FROM src; OPEN c; "
         u"FETCH LAST FROM c INTO x; INSERT INTO f (x, st) VALUES (x, @@FETCH_STATUS)",
         "", "3|0"},
        {u"DECLARE c, c2 CURSOR FOR SELECT n FROM src; OPEN c2", "Cursor c2 is not defined", ""},
        {u"OPEN nosuch", "Cursor nosuch is not defined", ""},
    };
    RunCases(cases, u"f", u"CREATE TABLE f (x INTEGER, st INTEGER)");
}

// A SIGNAL's text comes back as written, through the statement's reply (in
// the code page, as the data-set layer and the shell read it) and through
// ERROR_MESSAGE: the engine's in-band signs in it are not taken for signs,
// characters the code page lacks are kept, and only its length is cut.
TEST_F(TryCursorRun, SignalTextComesBackWholeAndCutToItsLength) {
    // What a reader of the reply makes of the message.
    const auto replied = [this](std::u16string_view aText) -> std::u16string {
        TqxMemoryStream reply;
        EXPECT_EQ(Prepare(u"SIGNAL N'" + std::u16string(aText) + u"'"), "");
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), uint32_t(qxeSignalRaised));
        const EqxBaseException read(qxeSignalRaised,
                                    qxRestoreInBandSigns(qxStringToWideString(Text(reply))));
        return read.GetProcessedErrorString();
    };
    const std::u16string thorn = u"\u00FE";
    const std::u16string cases[] = {
        u"plain",
        u"a " + std::u16string(qxCodeMessagePlaceholder) + u" b",
        u"a <[!?Org?!> b",
        u"x " + qxCustomInfoTag(u"Name", u"v") + u" y",
        u"<[--!?SqlLog=z?!--]>",
        u"not a sign: <[#41]> " + thorn,
        u"za\u017C\u00F3\u0142\u0107 \u4E2D\u6587 \u2713 \U0001F600",
        u"  blanks at both ends\t ",
        u"<",
    };
    for (const std::u16string& text : cases) {
        SCOPED_TRACE(u8(text));
        EXPECT_EQ(u8(replied(text)), u8(text));
        Run(u"DROP TABLE r");
        ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER, s NVARCHAR(100))"), "");
        ASSERT_EQ(Run(u"TRY SIGNAL N'" + text + u"'; CATCH TRUE INSERT INTO r (n, s) VALUES (1, "
                      u"ERROR_MESSAGE()); END"),
                  "");
        EXPECT_EQ(Rows(u"r"), "1|" + u8(text));
    }
    // Cut to its length, a surrogate pair kept whole or left out.
    const std::u16string longText(qxSqlSignalTextLength + 500, u'x');
    EXPECT_EQ(replied(longText), longText.substr(0, qxSqlSignalTextLength));
    const std::u16string pairAtTheCut =
        std::u16string(qxSqlSignalTextLength - 1, u'y') + u"\U0001F600z";
    EXPECT_EQ(replied(pairAtTheCut), pairAtTheCut.substr(0, qxSqlSignalTextLength - 1));
}

} // namespace qxsqlTryCursorRun_test


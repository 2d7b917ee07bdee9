// EXECUTE IMMEDIATE runs a text computed at run time as a script of its
// own, and LOGMESSAGE writes one line to the log of the script that runs
// it, only while that script logs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/front/qxsqlLogList.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace qxsqlDynamicSqlRun_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

class DynamicSqlRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    std::string Rows() {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", u"r", u"", somReadOnly, true, u""));
        std::string rows;
        for (bool more = table && table->First(); more && !table->Eof(); more = table->Next()) {
            const TqxVariant value = table->FieldC(0)->GetValue(nullptr, false, qxtBoolean, false);
            rows += (rows.empty() ? "" : ",") +
                    (value.IsNull() ? std::string("NULL") : u8(value.AsString()));
        }
        return rows;
    }
};

TEST_F(DynamicSqlRun, ADynamicTextRunsAsAScriptOfItsOwn) {
    struct Case {
        const char16_t* script;
        const char* error; // a part of the failure's text, "" for success
        const char* rows;
    };
    const Case cases[] = {
        {u"EXECUTE IMMEDIATE 'INSERT INTO r (n) VALUES (1), (2)'", "", "1,2"},
        // The text's locals are its own: the caller's x stays.
        {u"DECLARE x INTEGER DEFAULT 7; EXECUTE IMMEDIATE 'DECLARE x INTEGER; SET x = 1; "
         u"INSERT INTO r (n) VALUES (x)'; INSERT INTO r (n) VALUES (x)",
         "", "1,7"},
        // One node run with two texts runs each.
        {u"DECLARE i INTEGER DEFAULT 0; DECLARE t VARCHAR(60); WHILE i < 2 DO SET i = i + 1; "
         u"IF i = 1 THEN SET t = 'INSERT INTO r (n) VALUES (10)'; ELSE SET t = 'INSERT INTO r "
         u"(n) VALUES (20)'; END IF; EXECUTE IMMEDIATE t; END WHILE",
         "", "10,20"},
        {u"DECLARE s VARCHAR(5) DEFAULT '   '; EXECUTE IMMEDIATE s",
         "EXECUTE IMMEDIATE: Query argument is empty  at line 1, pos 45", ""},
        {u"EXECUTE IMMEDIATE 1",
         "Expression passed to EXECUTE IMMEDIATE must be of one of the character types", ""},
        // Places count within the dynamic text.
        {u"INSERT INTO r (n) VALUES (5);\n\nEXECUTE IMMEDIATE 'SELEC 1'",
         "Syntax error at line 1 pos 7: ", "5"},
        {u"EXECUTE IMMEDIATE 'SELECT \"a'", "Invalid token: error at line 1 pos", ""},
        // A failure of the dynamic script's own statements passes on.
        {u"EXECUTE IMMEDIATE 'INSERT INTO nosuch (n) VALUES (1)'", "nosuch", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.script));
        Run(u"DROP TABLE r");
        ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER)"), "");
        const std::string failure = Run(c.script);
        if (*c.error == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
        EXPECT_EQ(Rows(), c.rows);
    }
}

// The script's log lines, logging on or off.
TEST_F(DynamicSqlRun, LogMessageWritesALineOnlyWhileTheScriptLogs) {
    const auto logOf = [&](std::u16string_view aScript, std::string& aFailure) {
        TqxQueryScript s = qxTestCompileQuery(aScript);
        EXPECT_EQ(s.error, "");
        std::vector<std::string> lines;
        if (!s.block)
            return lines;
        s.block->BindDatabase(Proxy(), nullptr);
        TqxSqlContext context(Proxy(), qxNow(), nullptr);
        context.DefineLocals(nullptr);
        bool live = false;
        TqxAbstractCursor* cursor = nullptr;
        int32_t affected = 0, read = 0;
        try {
            s.block->Execute(&context, live, cursor, affected, read);
        } catch (const EqxBaseException& e) {
            aFailure = u8(e.GetErrorString());
        }
        for (int32_t i = 0; s.block->FLogList && i < s.block->FLogList->Count(); ++i)
            lines.push_back(u8(s.block->FLogList->Strings(i)));
        return lines;
    };
    std::string failure;
    std::vector<std::string> lines =
        logOf(u"#L+ LOGMESSAGE('a', NULL, 'b'); LOGMESSAGE(); LOGMESSAGE(2, 'x')", failure);
    EXPECT_EQ(failure, "");
    // The first line is the engine's own.
    // Each line carries its stamp, "[nnnnnn] "; the run's own lines stand
    // around LOGMESSAGE's.
    std::vector<std::string> written;
    for (const std::string& line : lines)
        if (line.size() > 9 && line.rfind("Executing", 9) != 9 && line.rfind("Rows read", 9) != 9 &&
            line.rfind("Elapsed", 9) != 9 && line.rfind("Engine", 9) != 9 &&
            line.rfind("=====", 9) != 9)
            written.push_back(line.substr(9));
    EXPECT_EQ(written, (std::vector<std::string>{"a, <null>, b", " ", "2, x"}));
    // Logging off: nothing is written and the arguments are not evaluated
    // (ERROR_MESSAGE would refuse outside a CATCH phrase).
    lines = logOf(u"LOGMESSAGE(ERROR_MESSAGE())", failure);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(lines.empty());
    lines = logOf(u"#L+ LOGMESSAGE(ERROR_MESSAGE())", failure);
    EXPECT_NE(failure.find("ERROR_MESSAGE"), std::string::npos);
}

} // namespace qxsqlDynamicSqlRun_test

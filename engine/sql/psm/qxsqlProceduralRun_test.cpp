// Scripts run the procedural statements: declared locals, SET, IF with
// ELSEIF and ELSE, WHILE, REPEAT, LEAVE, ITERATE and nested blocks with
// their ATOMIC rules, as one table of scripts and the rows they leave.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace qxsqlProceduralRun_test {

class ProceduralRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }

    // The rows of r, "n|s" each in storage order, "NULL" for a null.
    std::string Rows() {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", u"r", u"", somReadOnly, true, u""));
        if (!table)
            return "no table";
        std::string rows;
        for (bool more = table->First(); more && !table->Eof(); more = table->Next()) {
            std::string row;
            for (const char16_t* name : {u"n", u"s"}) {
                const TqxVariant value =
                    table->FieldByNameEx(name)->GetValue(nullptr, false, qxtBoolean, false);
                row += (row.empty() ? "" : "|") + (value.IsNull() || value.IsEmpty()
                                                       ? std::string("NULL")
                                                       : qxUtf16ToUtf8(value.AsString()));
            }
            rows += (rows.empty() ? "" : ",") + row;
        }
        return rows;
    }
};

TEST_F(ProceduralRun, ScriptsRunTheirLoopsBranchesAndLocals) {
    struct Case {
        const char16_t* script;
        const char* error; // a part of the failure's text, "" for success
        const char* rows;
    };
    const Case cases[] = {
        // WHILE over an unknown condition runs nothing; REPEAT until LEAVE.
        {u"DECLARE x INTEGER; WHILE x < 3 DO INSERT INTO r (n) VALUES (1); SET x = x + 1; "
         u"END WHILE",
         "", ""},
        {u"DECLARE x INTEGER DEFAULT 0; REPEAT SET x = x + 1; INSERT INTO r (n) VALUES (x); "
         u"IF x = 3 THEN LEAVE; END IF; UNTIL FALSE END REPEAT",
         "", "1|NULL,2|NULL,3|NULL"},
        // LEAVE inside IF inside WHILE ends the WHILE only.
        {u"DECLARE x INTEGER DEFAULT 0; WHILE TRUE DO SET x = x + 1; IF x = 3 THEN LEAVE; "
         u"END IF; INSERT INTO r (n) VALUES (x); END WHILE; INSERT INTO r (n) VALUES (100)",
         "", "1|NULL,2|NULL,100|NULL"},
        // ITERATE inside REPEAT goes on to UNTIL.
        {u"DECLARE x INTEGER DEFAULT 0; REPEAT SET x = x + 1; IF x = 2 THEN ITERATE; END IF; "
         u"INSERT INTO r (n) VALUES (x); UNTIL x >= 4 END REPEAT",
         "", "1|NULL,3|NULL,4|NULL"},
        // LEAVE and ITERATE outside loops, after the statements before them ran.
        {u"INSERT INTO r (n) VALUES (1); LEAVE; INSERT INTO r (n) VALUES (2)",
         "BREAK may not appear outside loops", "1|NULL"},
        {u"BEGIN INSERT INTO r (n) VALUES (1); ITERATE; END",
         "CONTINUE may not appear outside loops", "1|NULL"},
        // A DECLARE in a loop does not reset its local; EMPTY starts NULL.
        {u"DECLARE i INTEGER DEFAULT 0; WHILE i < 3 DO DECLARE x INTEGER DEFAULT 5; "
         u"SET x = x + 1; SET i = i + 1; INSERT INTO r (n) VALUES (x); END WHILE",
         "", "6|NULL,7|NULL,8|NULL"},
        {u"DECLARE y INTEGER DEFAULT EMPTY; INSERT INTO r (n, s) VALUES (y, 'e')", "", "NULL|e"},
        // IF, ELSEIF, ELSE; no true branch and no ELSE runs nothing.
        {u"DECLARE x INTEGER DEFAULT 2; IF x = 1 THEN INSERT INTO r (n) VALUES (1); "
         u"ELSEIF x = 2 THEN INSERT INTO r (n) VALUES (2); ELSE INSERT INTO r (n) VALUES (3); "
         u"END IF; IF x = 5 THEN INSERT INTO r (n) VALUES (5); END IF",
         "", "2|NULL"},
        {u"DECLARE x INTEGER; IF x = 1 THEN INSERT INTO r (n) VALUES (1); ELSE "
         u"INSERT INTO r (n) VALUES (0); END IF",
         "", "0|NULL"},
        // SET: the text width, trailing blanks aside; TIME into TIMESTAMP;
        // DEFAULT of a local and of a qualified target; NULL.
        {u"DECLARE s VARCHAR(3); SET s = 'abcdef'",
         "Source string data is too wide (6) for the target field (3)", ""},
        {u"DECLARE s VARCHAR(3); SET s = 'abc   '; INSERT INTO r (s) VALUES (s || '|')", "",
         "NULL|abc   |"},
        {u"DECLARE t TIMESTAMP; SET t = CURRENT_TIME",
         "You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP",
         ""},
        {u"DECLARE x INTEGER DEFAULT 4; SET x = 9; SET x = DEFAULT; INSERT INTO r (n) VALUES (x); "
         u"SET x = NULL; INSERT INTO r (n) VALUES (x)",
         "", "4|NULL,NULL|NULL"},
        {u"SET new.x = DEFAULT", "DEFAULT cannot be used in this context", ""},
        {u"SET nosuch = 1", "Could not resolve \"nosuch\"", ""},
        // The internal locals take values like any other.
        {u"SET $SQL$NO_HASH_JOIN = 1; INSERT INTO r (n) VALUES ($SQL$NO_HASH_JOIN)", "", "1|NULL"},
        // ATOMIC blocks: refused inside an explicit transaction; a failure
        // rolls the block back, while a block that is not ATOMIC keeps
        // what ran before the failure.
        {u"START TRANSACTION; BEGIN ATOMIC INSERT INTO r (n) VALUES (1); END; COMMIT",
         "Error on ATOMIC request. Explicit transaction already in progress - nested "
         "transactions are not supported",
         ""},
        {u"BEGIN ATOMIC INSERT INTO r (n) VALUES (1); INSERT INTO nosuch (n) VALUES (2); END",
         "nosuch", ""},
        {u"BEGIN NOT ATOMIC INSERT INTO r (n) VALUES (1); INSERT INTO nosuch (n) VALUES (2); END",
         "nosuch", "1|NULL"},
        {u"BEGIN ATOMIC INSERT INTO r (n) VALUES (1); BEGIN INSERT INTO r (n) VALUES (2); END; "
         u"END",
         "", "1|NULL,2|NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script));
        Run(u"DROP TABLE r");
        ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER, s VARCHAR(20))"), "");
        const std::string failure = Run(c.script);
        if (*c.error == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
        EXPECT_EQ(Rows(), c.rows);
    }
}

// A prepared script's locals are gathered once, yet every run starts them at
// their defaults, and a text prepared anew on the statement has its own.
TEST_F(ProceduralRun, EachRunOfAPreparedScriptStartsItsLocalsAfresh) {
    ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER, s VARCHAR(20))"), "");
    ASSERT_EQ(Prepare(u"DECLARE x INTEGER DEFAULT 1; SET x = x + 1; INSERT INTO r (n) VALUES (x)"),
              "");
    TqxMemoryStream reply;
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(Exec(reply), "");
    ASSERT_EQ(Prepare(u"DECLARE y INTEGER DEFAULT 7; INSERT INTO r (n) VALUES (y)"), "");
    ASSERT_EQ(Exec(reply), "");
    EXPECT_EQ(Rows(), "2|NULL,2|NULL,7|NULL");
}

// A loop runs its statements again within one run of the script, and a
// prepared script runs them again at its next run: each turn reads the
// views after the changes made before it, in a SET, a query's FROM and a
// sub-query, through a view over a view too.
TEST_F(ProceduralRun, EachTurnOfALoopReadsItsViewsAsTheyAreThen) {
    ASSERT_EQ(Run(u"CREATE TABLE r (n INTEGER, s VARCHAR(20))"), "");
    ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER)"), "");
    ASSERT_EQ(Run(u"CREATE VIEW v AS SELECT a FROM t WHERE a > 0"), "");
    ASSERT_EQ(Run(u"CREATE VIEW w AS SELECT a FROM v WHERE a < 100"), "");
    ASSERT_EQ(Prepare(u"DECLARE i INTEGER DEFAULT 0; DECLARE c INTEGER; WHILE i < 3 DO "
                      u"SET i = i + 1; INSERT INTO t VALUES (i); "
                      u"SET c = (SELECT COUNT(*) FROM v); INSERT INTO r (n, s) VALUES (c, 'set'); "
                      u"INSERT INTO r (n, s) SELECT SUM(a), 'from' FROM w; "
                      u"INSERT INTO r (n, s) SELECT COUNT(*), 'in' FROM t "
                      u"WHERE a IN (SELECT a FROM w); END WHILE"),
              "");
    // The rows of r after each run (the second adds to the first's).
    const char* const rows[] = {
        "1|set,1|from,1|in,2|set,3|from,2|in,3|set,6|from,3|in",
        "1|set,1|from,1|in,2|set,3|from,2|in,3|set,6|from,3|in,"
        "4|set,7|from,4|in,5|set,9|from,5|in,6|set,12|from,6|in",
    };
    for (const char* expected : rows) {
        TqxMemoryStream reply;
        ASSERT_EQ(Exec(reply), "");
        EXPECT_EQ(Rows(), expected);
    }
}

} // namespace qxsqlProceduralRun_test

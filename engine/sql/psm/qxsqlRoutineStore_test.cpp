// CREATE FUNCTION and CREATE PROCEDURE run through SQL text: the checks of
// storing refuse with their exact texts, a refused or unwritable routine
// leaves nothing behind, and a stored routine reads back after a restart as
// it was written.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"

namespace qxsqlRoutineStore_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The table t exists so that routine bodies have something to name. It stays empty, since these
// tests store and load routines but do not call them.
class RoutineStore : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, s VARCHAR(10))"), "");
    }
    // The engine restarted, the database opened again with a new statement.
    void Reopen() {
        Restart();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(
            session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared, 0), 0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
    }
    // The stored routine of that name, nullptr when there is none.
    std::unique_ptr<TqxSqlCREATE> Load(std::u16string_view aName) {
        TqxStoredProcsResolver resolver(nullptr);
        // The caller owns the routine that LoadProcedure returns, so it goes straight into a
        // unique_ptr. Tests can compare the result with nullptr to see whether a name is stored.
        return std::unique_ptr<TqxSqlCREATE>(resolver.LoadProcedure(Proxy(), aName, true));
    }
};

TEST_F(RoutineStore, TheChecksOfStoringRefuseWithTheirTexts) {
    struct Case {
        const char16_t* sql;
        const char* error; // "" when the routine is stored
    };
    // The order of the cases matters, as they share one store. The first f is refused and so
    // leaves the name free for the second, which is stored and makes F taken two spellings over:
    // names ignore case. Functions and procedures also share their names, so the stored procedure
    // p blocks a function p. In the cases for h with an IF, the RETURN statements are each
    // checked, inside the IF as well as after it.
    const Case cases[] = {
        {u"CREATE FUNCTION f() RETURNS INTEGER RETURN 0 + (SELECT COUNT(*) FROM t)",
         "Only routines with READS or MODIFIES SQL DATA in their SQL-data access indicator may "
         "invoke SELECT"},
        {u"CREATE FUNCTION f() RETURNS INTEGER READS SQL DATA RETURN 0 + (SELECT COUNT(*) FROM "
         u"t)",
         ""},
        {u"CREATE FUNCTION g() RETURNS INTEGER READS SQL DATA BEGIN INSERT INTO t (a) VALUES (1); "
         u"RETURN 1; END",
         "Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke "
         "INSERT, UPDATE, DELETE or SELECT INTO"},
        {u"CREATE PROCEDURE p() NO SQL SET x = 1",
         "Only CLR routines may specify NO SQL as SQL-data access indication"},
        {u"CREATE PROCEDURE p() RETURNS NULL ON NULL INPUT SET x = 1",
         "Procedures may not specify a Null-call clause"},
        {u"CREATE PROCEDURE p() BEGIN DECLARE x INTEGER; SET x = 1; END", ""},
        {u"CREATE FUNCTION p() RETURNS INTEGER RETURN 1",
         "A procedure with the name p already exists"},
        {u"CREATE PROCEDURE F() SET x = 1", "A function with the name F already exists"},
        {u"CREATE FUNCTION h() RETURNS INTEGER READS SQL DATA BEGIN IF 1 = 1 THEN RETURN 1; "
         u"END IF; RETURN SELECT a FROM t; END",
         "Semantic error on function \"h\" : Type mismatch between RETURNS and RETURN statement"},
        {u"CREATE FUNCTION h() RETURNS TABLE RETURN 1",
         "Semantic error on function \"h\" : Type mismatch between RETURNS and RETURN statement"},
        {u"CREATE FUNCTION h() RETURNS INTEGER BEGIN DECLARE x INTEGER; END",
         "Semantic error: Function \"h\" must return a value"},
        {u"CREATE FUNCTION h() RETURNS INTEGER BEGIN IF 1 = 1 THEN RETURN; END IF; RETURN 1; END",
         "Semantic error: Return of function \"h\" must return a value"},
        {u"CREATE FUNCTION h() RETURNS INTEGER READS SQL DATA BEGIN SELECT a FROM t; RETURN 1; "
         u"END",
         "Semantic error on function \"h\" : Stand-alone table expressions cannot appear in "
         "functions"},
        // The unwritable node: nothing stays, the name stays free.
        {u"CREATE FUNCTION h() RETURNS INTEGER READS SQL DATA BEGIN IF EXISTS (SELECT a FROM t "
         u"WHERE CONTAINS(s, 'x')) THEN RETURN 1; END IF; RETURN 0; END",
         "CONTAINS"},
        {u"CREATE FUNCTION h() RETURNS TABLE READS SQL DATA RETURN SELECT a FROM t", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        const std::string failure = Run(c.sql);
        // A routine with no error text has to be stored without failure. For the others a part of
        // the text is enough; for the node that cannot be written only the word CONTAINS is looked
        // for.
        if (*c.error == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
    }
    EXPECT_NE(Load(u"f"), nullptr);
    EXPECT_NE(Load(u"p"), nullptr);
    // g was only ever refused, so it must not load. h was refused six times before its last case
    // stored it, so loading it shows that none of those attempts kept the name.
    EXPECT_EQ(Load(u"g"), nullptr);
    EXPECT_NE(Load(u"h"), nullptr);
}

TEST_F(RoutineStore, StoredRoutinesReadBackAfterARestartAsWritten) {
    const std::u16string funcText =
        u"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER DETERMINISTIC BEGIN DECLARE x INTEGER "
        u"DEFAULT 1; WHILE x < a DO SET x = x * 2; END WHILE; RETURN x; END";
    const std::u16string procText =
        u"CREATE PROCEDURE p(IN a INTEGER, OUT b VARCHAR(10)) MODIFIES SQL DATA "
        u"BEGIN INSERT INTO t (a) VALUES (a); SET b = 'x'; END";
    ASSERT_EQ(Run(funcText), "");
    ASSERT_EQ(Run(procText), "");
    // The same texts are also compiled directly, without the store, to give the trees that the
    // loaded routines are compared with.
    TqxQueryScript funcScript = qxTestCompileQuery(funcText);
    TqxQueryScript procScript = qxTestCompileQuery(procText);
    // The two errors are joined so that one check covers both; the sum is empty just when each of
    // them is.
    ASSERT_EQ(funcScript.error + procScript.error, "");
    auto* func = static_cast<TqxSqlCREATEFUNC*>(funcScript.block->GetStatement(0));
    auto* proc = static_cast<TqxSqlCREATEPROC*>(procScript.block->GetStatement(0));
    Reopen();

    // The function was stored as f and is asked for as F, so the lookup has to ignore case after
    // the restart too.
    std::unique_ptr<TqxSqlCREATE> readFunc = Load(u"F");
    // A dynamic_cast of a null pointer gives null, so this one check covers both a missing routine
    // and one of the wrong kind. The static_casts below rely on it.
    ASSERT_NE(dynamic_cast<TqxSqlCREATEFUNC*>(readFunc.get()), nullptr);
    EXPECT_TRUE(readFunc->Equals(func));
    EXPECT_EQ(u8(readFunc->ToString()), u8(func->ToString()));
    EXPECT_FALSE(static_cast<TqxSqlCREATEFUNC*>(readFunc.get())->ReturnsTable());
    // FSource has to be the complete CREATE statement, character for character, while the checks
    // before it compare the tree and the text made from the tree.
    EXPECT_EQ(u8(static_cast<TqxSqlCREATEFUNC*>(readFunc.get())->FSource), u8(funcText));

    std::unique_ptr<TqxSqlCREATE> readProc = Load(u"p");
    auto* procBack = dynamic_cast<TqxSqlCREATEPROC*>(readProc.get());
    ASSERT_NE(procBack, nullptr);
    EXPECT_EQ(u8(procBack->ToString()), u8(proc->ToString()));
    // The block's tree is compared on its own, and the parameter modes and the data access clause
    // are left to the two text comparisons around it.
    EXPECT_TRUE(procBack->FBlock->Equals(proc->FBlock));
    EXPECT_EQ(u8(procBack->FSource), u8(procText));

    // Storing twice is refused: the name is taken.
    EXPECT_NE(Run(funcText).find("A function with the name f already exists"), std::string::npos);
}

} // namespace qxsqlRoutineStore_test

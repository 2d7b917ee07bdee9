// Routines and triggers built from SQL text are stored through the
// stored-procedure resolver into a server database's stored-code
// dictionary and read back after the engine restarts; a node that cannot be
// written leaves nothing behind; a function call names a loaded function
// and binds with its checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"

namespace qxsqlStoredRoutines_test {

using namespace qxsql_proxy_test;

// Checks stored routines at two levels. StoredRoutines compiles CREATE texts into nodes, stores
// them through the resolver and compares what is loaded again with the nodes still held by the
// scripts, by text and by written bytes. StoredFunctionCalls stores its routines the same way but
// then runs queries that call them, so that the engine's own lookup and binding are exercised. The
// scripts own the compiled nodes and must outlive the pointers taken from them.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The CREATE statement of one script, of class T.
template <class T>
T* createOf(TqxQueryScript& aScript) {
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // The result is null when the text failed to compile into a block, made more or fewer than one
    // statement, or made one of another class, so callers assert it before use. The pointer is
    // borrowed from aScript.
    EXPECT_EQ(aScript.error, "");
    if (!aScript.block || aScript.block->GetCount() != 1)
        return nullptr;
    return dynamic_cast<T*>(aScript.block->GetStatement(0));
}

// The failure text of a call, empty when it succeeds.
template <class F>
std::string failureOf(F aCall) {
    // Only EqxBaseException becomes text; an exception of another type passes through and fails
    // the test.
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    }
    return {};
}

// Works on a database proxy directly, without running SQL. Dictionary() goes through the current
// proxy on each call, so it follows the new one after Reopen(); a reference kept from before would
// not.
class StoredRoutines : public ProxyTest {
protected:
    void SetUp() override {
        qxTestSetPsmBuilders();
        ProxyTest::SetUp();
        ASSERT_NE(proxy, nullptr);
    }
    // The database and then the proxy made from it are fetched again, because the members still
    // point at those of the engine before the restart. Nodes compiled earlier belong to their
    // scripts and stay usable for comparison.
    void Reopen() {
        Restart();
        database = OpenDatabase(u"Main");
        ASSERT_NE(database, nullptr);
        proxy = qxSqlDatabaseProxyFor(database, 1045, dmPersistant);
        ASSERT_NE(proxy, nullptr);
    }
    TqxSqlPSMDictionary& Dictionary() { return *proxy->FPsmDictionary; }
    bool FunctionExists(std::u16string_view aName) {
        // The lock is a local, so it is held until the lookup has given its answer.
        TqxSqlPSMDictionaryLock lock(Dictionary());
        return Dictionary().FunctionExists(aName);
    }
    bool ProcedureExists(std::u16string_view aName) {
        TqxSqlPSMDictionaryLock lock(Dictionary());
        return Dictionary().ProcedureExists(aName);
    }
    std::unique_ptr<TqxSqlNode> LoadTrigger(std::u16string_view aName) {
        // The lock spans the whole load, from TriggerLoadBegin to TriggerLoadEnd. The stream has
        // to be handed back on both paths, hence the catch that ends the load and rethrows. The
        // reader lives inside the try block and is gone before its stream is ended.
        TqxSqlPSMDictionaryLock lock(Dictionary());
        TStream* stream = Dictionary().TriggerLoadBegin(aName);
        std::unique_ptr<TqxSqlNode> node;
        try {
            TqxSqlPSMReader reader(*stream);
            node.reset(reader.ReadNode(nullptr));
        } catch (...) {
            Dictionary().TriggerLoadEnd(stream);
            throw;
        }
        Dictionary().TriggerLoadEnd(stream);
        return node;
    }

    // One resolver serves before and after a restart, as each call is given the proxy to work on.
    TqxStoredProcsResolver resolver{nullptr};
};

TEST_F(StoredRoutines, RoutinesAndTriggersReadBackAfterARestartAsTheyWereWritten) {
    // The text packs many statement kinds into one body so that a single round trip covers their
    // writing and reading. It also gives NOT DETERMINISTIC and then DETERMINISTIC: the later one
    // wins, which the check of IsDeterministic below relies on.
    TqxQueryScript funcText = qxTestCompileQuery(
        u"CREATE FUNCTION f(a INTEGER, s VARCHAR(5)) RETURNS VARCHAR(20) NOT DETERMINISTIC "
        u"DETERMINISTIC READS SQL DATA RETURNS NULL ON NULL INPUT DESCRIPTION 'opis' "
        u"BEGIN DECLARE x, y INTEGER DEFAULT 5; DECLARE c CURSOR FOR SELECT a FROM t; "
        u"IF a > 1 THEN SET x = a; ELSEIF a < 0 THEN LEAVE; ELSE SET y = NULL; END IF; "
        u"WHILE x < 10 DO SET x = x + 1; ITERATE; END WHILE; "
        u"REPEAT SET y = y - 1; UNTIL y = 0 END REPEAT; OPEN c; FETCH NEXT FROM c INTO x; "
        u"CLOSE c; TRY SIGNAL 'x'; CATCH TRUE SET x = 0; END; RETURN s || 'x'; END");
    // One RETURN is a plain SELECT nested in an IF, the other a UNION in parentheses, so the body
    // has table results of two shapes.
    TqxQueryScript tableFuncText =
        qxTestCompileQuery(u"CREATE FUNCTION g() RETURNS TABLE READS SQL DATA "
                           u"BEGIN IF 1 = 1 THEN RETURN SELECT a FROM t; END IF; "
                           u"RETURN (SELECT a FROM t UNION SELECT a FROM u); END");
    TqxQueryScript procText = qxTestCompileQuery(
        u"CREATE PROCEDURE p(IN a INTEGER, OUT b VARCHAR(10), INOUT c DATE) MODIFIES SQL DATA "
        u"BEGIN ATOMIC INSERT INTO t (a) VALUES (a); SET b = 'x'; LOGMESSAGE('a', a); "
        u"EXECUTE IMMEDIATE 'SELECT 1 FROM t'; END");
    TqxQueryScript triggerText = qxTestCompileQuery(
        u"CREATE TRIGGER tr AFTER INSERT, UPDATE OF a, b ON t REFERENCING NEW ROW AS n "
        u"DESCRIPTION 'wyzwalacz' FOR EACH ROW WHEN (n.a > 0) BEGIN SET n.b = 1; END");
    auto* func = createOf<TqxSqlCREATEFUNC>(funcText);
    auto* tableFunc = createOf<TqxSqlCREATEFUNC>(tableFuncText);
    auto* proc = createOf<TqxSqlCREATEPROC>(procText);
    auto* trigger = createOf<TqxSqlCREATETRIGGER>(triggerText);
    ASSERT_TRUE(func && tableFunc && proc && trigger);
    EXPECT_FALSE(func->ReturnsTable());
    EXPECT_TRUE(tableFunc->ReturnsTable());

    resolver.StoreGlobalFunction(proxy, func->GetFuncNameStr(), func->GetDescriptionStr(),
                                 func->FSource, func);
    resolver.StoreGlobalFunction(proxy, u"g", u"", tableFunc->FSource, tableFunc);
    resolver.StoreProcedure(proxy, proc->GetProcNameStr(), u"", proc->FSource, proc);
    resolver.StoreTrigger(proxy, u"tr", u"t", trigger->GetDescriptionStr(), trigger->FSource,
                          trigger);
    // The bytes are taken from the original nodes before the restart, to be compared with those of
    // the nodes read back.
    const std::vector<uint8_t> funcBytes = qxTestNodeBytes(*func);
    const std::vector<uint8_t> procBytes = qxTestNodeBytes(*proc);
    const std::vector<uint8_t> triggerBytes = qxTestNodeBytes(*trigger);
    Reopen();

    // The name is asked for as F although it was created as f, so the lookup has to ignore case.
    // LoadProcedure returns functions as well as procedures, and the caller owns the node.
    std::unique_ptr<TqxSqlCREATE> loadedFunc(resolver.LoadProcedure(proxy, u"F", false));
    auto* readFunc = dynamic_cast<TqxSqlCREATEFUNC*>(loadedFunc.get());
    ASSERT_NE(readFunc, nullptr);
    // Equality is asked in both directions, since each call runs from a different object and one
    // could hold without the other.
    EXPECT_TRUE(readFunc->Equals(func));
    EXPECT_TRUE(func->Equals(readFunc));
    EXPECT_EQ(u8(readFunc->ToString()), u8(func->ToString()));
    EXPECT_EQ(u8(readFunc->FSource), u8(func->FSource));
    EXPECT_EQ(u8(readFunc->FBlock->ToString()), u8(func->FBlock->ToString()));
    EXPECT_EQ(qxTestNodeBytes(*readFunc), funcBytes);
    EXPECT_EQ(readFunc->StreamVersion, qxSqlRoutineStreamVersion);
    EXPECT_TRUE(readFunc->FCharacteristics.IsDeterministic);
    EXPECT_EQ(readFunc->FCharacteristics.NullBehavior, nbNullOnNull);
    EXPECT_EQ(readFunc->FCharacteristics.SqlAccess, saReadsData);
    EXPECT_EQ(u8(readFunc->GetDescriptionStr()), "opis");
    EXPECT_FALSE(readFunc->ReturnsTable());

    // RETURNS TABLE is not stored; the body still answers.
    std::unique_ptr<TqxSqlCREATE> loadedTable(resolver.LoadProcedure(proxy, u"g", false));
    auto* readTable = dynamic_cast<TqxSqlCREATEFUNC*>(loadedTable.get());
    ASSERT_NE(readTable, nullptr);
    EXPECT_FALSE(readTable->FIsTableFunction);
    EXPECT_TRUE(readTable->ReturnsTable());
    EXPECT_TRUE(readTable->ReturnsTableOrQuery());

    std::unique_ptr<TqxSqlCREATE> loadedProc(resolver.LoadProcedure(proxy, u"p", false));
    auto* readProc = dynamic_cast<TqxSqlCREATEPROC*>(loadedProc.get());
    ASSERT_NE(readProc, nullptr);
    EXPECT_EQ(u8(readProc->ToString()), u8(proc->ToString()));
    // rfind with start 0 can match only at the very beginning, so this is a prefix test. The text
    // runs the parameter names a, b and c together as "abc" and shows no modes or types there,
    // which is why the modes are checked separately below.
    EXPECT_EQ(u8(readProc->ToString()).rfind("CREATE PROCEDURE p(abc) AS ", 0), 0u);
    EXPECT_EQ(qxTestNodeBytes(*readProc), procBytes);
    ASSERT_EQ(readProc->GetProcParmCount(), 3);
    EXPECT_EQ(readProc->GetParm(1)->FMode, pmOut);
    EXPECT_EQ(readProc->GetParm(2)->FMode, pmInOut);
    EXPECT_TRUE(readProc->FBlock->FAtomic);

    std::unique_ptr<TqxSqlNode> readTrigger = LoadTrigger(u"tr");
    ASSERT_NE(dynamic_cast<TqxSqlCREATETRIGGER*>(readTrigger.get()), nullptr);
    EXPECT_EQ(u8(readTrigger->ToString()), u8(trigger->ToString()));
    // The exact text is pinned, doubled spaces included. It shows neither the columns a and b of
    // UPDATE OF, nor REFERENCING, nor the description, so equal text alone would not prove that
    // those came back.
    EXPECT_EQ(u8(trigger->ToString()),
              "CREATE TRIGGER tr AFTER  INSERT  UPDATE  ON t  WHEN ( n.a > 0) SET n.b =  1; ");
    EXPECT_EQ(qxTestNodeBytes(*readTrigger), triggerBytes);
}

// The add-abort keeps a routine whose node cannot be written out of the
// dictionary: no row stays and the name is free for the next CREATE.
TEST_F(StoredRoutines, ARoutineThatCannotBeWrittenLeavesNoRowAndItsNameFree) {
    // CONTAINS is what the two failing routines share: here deep in a subquery of an IF, in the
    // procedure directly in its only statement.
    TqxQueryScript funcText = qxTestCompileQuery(
        u"CREATE FUNCTION f() RETURNS INTEGER READS SQL DATA "
        u"BEGIN IF EXISTS (SELECT a FROM t WHERE CONTAINS(a, 'x')) THEN RETURN 1; END IF; "
        u"RETURN 0; END");
    TqxQueryScript procText = qxTestCompileQuery(
        u"CREATE PROCEDURE p() READS SQL DATA SELECT a FROM t WHERE CONTAINS(a, 'x')");
    auto* func = createOf<TqxSqlCREATEFUNC>(funcText);
    auto* proc = createOf<TqxSqlCREATEPROC>(procText);
    ASSERT_TRUE(func && proc);
    // Only the presence of a failure is checked, not its wording.
    EXPECT_NE(failureOf([&] { resolver.StoreGlobalFunction(proxy, u"f", u"", u"", func); }), "");
    EXPECT_NE(failureOf([&] { resolver.StoreProcedure(proxy, u"p", u"", u"", proc); }), "");
    EXPECT_FALSE(FunctionExists(u"f"));
    EXPECT_FALSE(ProcedureExists(u"p"));
    // With true as the last argument a missing name has to give null; an exception here would fail
    // the test.
    EXPECT_EQ(resolver.LoadProcedure(proxy, u"f", true), nullptr);

    TqxQueryScript goodText =
        qxTestCompileQuery(u"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a + 1");
    auto* good = createOf<TqxSqlCREATEFUNC>(goodText);
    ASSERT_NE(good, nullptr);
    // The new f has another signature than the failed one, and a row left over from that attempt
    // would stand in the way of its name.
    resolver.StoreGlobalFunction(proxy, u"f", u"", good->FSource, good);
    EXPECT_TRUE(FunctionExists(u"f"));
}

// A function call in a query finds the stored function through the
// database's resolvers and is checked as it binds.
class StoredFunctionCalls : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    // Stores straight through the resolver instead of running the CREATE as a statement. The
    // ASSERTs leave only this function, not the test that called it.
    void Store(std::u16string_view aCreate) {
        TqxQueryScript script = qxTestCompileQuery(aCreate);
        ASSERT_EQ(script.error, "");
        TqxSqlPSMDictionary* dictionary = Proxy()->FPsmDictionary;
        ASSERT_NE(dictionary, nullptr);
        TqxStoredProcsResolver resolver(nullptr);
        auto* node = script.block->GetStatement(0);
        // Whatever is not a function is cast to a procedure unchecked, so aCreate must be one of
        // the two. A procedure is stored with an empty source text, a function with its own.
        if (auto* func = dynamic_cast<TqxSqlCREATEFUNC*>(node))
            resolver.StoreGlobalFunction(Proxy(), func->GetFuncNameStr(), u"", func->FSource, func);
        else
            resolver.StoreProcedure(Proxy(), static_cast<TqxSqlCREATEPROC*>(node)->GetProcNameStr(),
                                    u"", u"", static_cast<TqxSqlCREATE*>(node));
    }
};

TEST_F(StoredFunctionCalls, AStoredFunctionBindsWithTheChecksOfItsKind) {
    ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, s VARCHAR(10))"), "");
    // Apart from f, which is valid, each routine is made to break one rule when a query calls it:
    // fm modifies data, ft returns a table, fd wants a DATE, and p is no function.
    Store(u"CREATE FUNCTION f(x INTEGER) RETURNS INTEGER RETURN x + 1");
    Store(u"CREATE FUNCTION fm(x INTEGER) RETURNS INTEGER MODIFIES SQL DATA "
          u"BEGIN INSERT INTO t (a) VALUES (x); RETURN 1; END");
    Store(u"CREATE FUNCTION ft() RETURNS TABLE READS SQL DATA RETURN SELECT a FROM t");
    Store(u"CREATE FUNCTION fd(x DATE) RETURNS INTEGER RETURN 1");
    Store(u"CREATE PROCEDURE p(x INTEGER) SELECT a FROM t");

    // The statements bind as they run: over no rows the function binds and
    // is not called; over a row it is.
    EXPECT_EQ(Run(u"SELECT f(a) FROM t WHERE f(a) > 1"), "");
    ASSERT_EQ(Run(u"INSERT INTO t (a) VALUES (1)"), "");
    // With a = 1, f returns 2, so the row passes the WHERE and f is called again for the select
    // list.
    EXPECT_EQ(Run(u"SELECT f(a) FROM t WHERE f(a) = 2"), "");
    struct Case {
        const char16_t* sql;
        const char* error;
    };
    // Positions count from 1: in "SELECT fm(a)" the call starts at 8. In the fd case position 23
    // is the start of the call, while the expression quoted is its argument 'x'.
    const Case cases[] = {
        {u"SELECT fm(a) FROM t",
         "Functions that modify data may not be called in this context: fm at line 1, pos 8"},
        {u"SELECT ft() FROM t",
         "Functions that return a table as result may not be called in this context: ft at "
         "line 1, pos 8"},
        {u"SELECT a FROM t WHERE fd('x') = 1",
         "Type mismatch between formal and actual argument at line 1, pos 23 (expression: "
         "\"'x'\")"},
        {u"SELECT p(1) FROM t", "Stored procedures can not be called this way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        const std::string failure = Run(c.sql);
        // A part of the text is enough. A query that wrongly succeeds gives an empty failure, in
        // which nothing is found, so it fails here too.
        EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
    }
}

} // namespace qxsqlStoredRoutines_test

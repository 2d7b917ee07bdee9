#include "engine/sd/abstract/qxsrServerStatement.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/server/engine/qxsrScriptedSqlEngineTestSupport.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"

using namespace qxsr_test;

namespace qxsrServerStatement_test {

// A started engine linked to the scripted SQL engine, a real server
// database of the session and two statements of it.
class ServerStatement : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxsrRegisterServerDatabases();
        sql.reset(new TScriptedSqlEngine(nullptr));
        sql->SetName(u"Sql");
        engine->SetSqlEngine(sql.get());
        Start();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                  0u);
        database = opened;
    }
    void TearDown() override {
        TqxSetTickSourceBack();
        ServerSessionTest::TearDown();
    }
    TqxAbstractStatement* Alloc(uint32_t aTimeout = 0) {
        TqxAbstractStatement* statement = nullptr;
        EXPECT_EQ(database->StatementAlloc(statement, aTimeout), 0u);
        return statement;
    }
    static void TqxSetTickSourceBack() { qxSetTickSource(nullptr); }

    TqxOwnedComponent<TScriptedSqlEngine> sql;
    TqxAbstractDatabase* database = nullptr;
};

TEST_F(ServerStatement, TheDatabaseAllocatesTheSqlEnginesStatements) {
    TqxAbstractStatement* statement = Alloc(300);
    ASSERT_NE(dynamic_cast<TScriptedStatement*>(statement), nullptr);
    EXPECT_EQ(statement->Database(), database);
    EXPECT_EQ(statement->Timeout(), 300u);
    TqxAnsiStringStream reply;
    EXPECT_EQ(statement->Prepare(stStoredProcedure, u"Proc", &reply), 0u);
    EXPECT_EQ(sql->prepared, std::vector<std::u16string>{u"Proc"});
    EXPECT_EQ(sql->preparedTypes, std::vector<TqxStatementType>{stStoredProcedure});
    TqxSqlParamList params(2);
    params[1].piParamName = u"b";
    EXPECT_EQ(statement->SetParams(params, &reply), 0u);
    ASSERT_EQ(sql->paramsSet.size(), 1u);
    EXPECT_EQ(sql->paramsSet[0][1].piParamName, u"b");
    statement->Free();
    EXPECT_EQ(sql->alive, 0);
}

// Each step's code is the result; the step's message is in its stream.
TEST_F(ServerStatement, EachOperationAnswersItsStepsCode) {
    sql->script.prepare = {qxeInvalidParameter, "bad text"};
    sql->script.getParams = {qxeTableDoesNotExist, "no such"};
    TqxAbstractStatement* statement = Alloc();
    TqxAnsiStringStream prepare, getParams;
    EXPECT_EQ(statement->Prepare(stQuery, u"x", &prepare), qxeInvalidParameter);
    EXPECT_EQ(prepare.DataString(), std::string("\x08\0\0\0bad text", 12));
    TqxSqlParamList params;
    EXPECT_EQ(statement->GetParams(params, &getParams), qxeTableDoesNotExist);
    EXPECT_EQ(getParams.DataString().substr(4), "no such");
    statement->Free();
}

// The output values come back into the caller's list.
TEST_F(ServerStatement, GetParamsFillsTheOutputEntries) {
    sql->script.outputs[u"out"] = TqxByteArray{1, 2, 3};
    sql->script.outputs[u"nothing"] = std::nullopt;
    TqxAbstractStatement* statement = Alloc();
    TqxSqlParamList params(3);
    params[0] = {u"in", qxptInput, qxtInt32, {9}};
    params[1] = {u"out", qxptOutput, qxtInt32, {}};
    params[2] = {u"nothing", qxptInputOutput, qxtInt32, {7}};
    TqxAnsiStringStream reply;
    EXPECT_EQ(statement->GetParams(params, &reply), 0u);
    EXPECT_EQ(params[0].piData, TqxByteArray{9});
    EXPECT_EQ(params[1].piData, (TqxByteArray{1, 2, 3}));
    EXPECT_TRUE(params[2].piData.empty()) << "a null output";
    statement->Free();
}

// Statements of one session run one at a time: a second thread is refused
// at once, not queued. While one runs the engine counts it executing; the
// executed count grows after it, also for an error code.
TEST_F(ServerStatement, OneSessionExecutesOneStatementAtATime) {
    TqxAbstractStatement* first = Alloc();
    TqxAbstractStatement* second = Alloc();
    const int executedBefore = engine->seExecutedStatements;
    std::promise<void> inside, go;
    std::shared_future<void> goSignal = go.get_future().share();
    int executingInside = -1;
    sql->onExec = [&] {
        executingInside = engine->seExecutingStatements;
        inside.set_value();
        goSignal.wait();
    };
    sql->script.rowsAffected = 4;
    uint32_t firstResult = 1;
    std::thread runner([&] {
        TqxAbstractCursor* cursor = nullptr;
        TqxAnsiStringStream reply;
        firstResult = first->Exec(cursor, omReadOnly, &reply);
    });
    inside.get_future().wait();
    EXPECT_EQ(executingInside, 1);
    uint32_t refused = 0;
    try {
        TqxAbstractCursor* cursor = nullptr;
        TqxAnsiStringStream reply;
        second->Exec(cursor, omReadOnly, &reply);
    } catch (const EqxBaseException& e) {
        refused = e.GetErrorCode();
    }
    EXPECT_EQ(refused, 8455u) << "the session lock refuses the second thread";
    go.set_value();
    runner.join();
    EXPECT_EQ(firstResult, 0u);
    EXPECT_EQ(engine->seExecutingStatements, 0);
    EXPECT_EQ(engine->seExecutedStatements, executedBefore + 1)
        << "the refused statement never ran";

    sql->onExec = nullptr;
    sql->script.exec = {qxeInvalidParameter, "failed"};
    TqxAbstractCursor* cursor = nullptr;
    TqxAnsiStringStream reply;
    EXPECT_EQ(second->Exec(cursor, omReadOnly, &reply), qxeInvalidParameter);
    EXPECT_EQ(engine->seExecutedStatements, executedBefore + 2) << "an error code counts";
    first->Free();
    second->Free();
}

// An exception of ssExec passes on; the counter of executing statements
// and the session lock are released on the way.
TEST_F(ServerStatement, AnExceptionOfTheStepReleasesLockAndCounter) {
    sql->script.exec = {qxeTableDoesNotExist, "gone", true};
    sql->script.log = {"one", "two"};
    TqxAbstractStatement* statement = Alloc();
    TqxAbstractCursor* cursor = nullptr;
    TqxAnsiStringStream reply;
    const int executedBefore = engine->seExecutedStatements;
    try {
        statement->Exec(cursor, omReadOnly, &reply);
        ADD_FAILURE() << "the exception passes on";
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeTableDoesNotExist);
    }
    EXPECT_EQ(engine->seExecutingStatements, 0);
    EXPECT_EQ(engine->seExecutedStatements, executedBefore);
    // Another thread gets the session's lock.
    uint32_t result = 1;
    sql->script.exec = {};
    std::thread([&] {
        TqxAbstractCursor* other = nullptr;
        TqxAnsiStringStream otherReply;
        result = statement->Exec(other, omReadOnly, &otherReply);
    }).join();
    EXPECT_EQ(result, 0u);
    statement->Free();
}

TqxTick fakeNow = 1000000;
TqxTick FakeClock() {
    return fakeNow;
}

// Each operation sets the thread's deadline from the statement's time-out.
// A direct execution keeps its own deadline through every step, and its
// Exec clears the flag the execution set.
TEST_F(ServerStatement, DeadlinesOfStatementsAndDirectExecution) {
    qxSetTickSource(&FakeClock);
    uint32_t remaining = 0;
    sql->onExec = [&] { remaining = TimeoutRemaining(); };
    TqxAbstractStatement* statement = Alloc(700);
    TqxAbstractCursor* cursor = nullptr;
    TqxAnsiStringStream reply;
    fakeNow += 5000;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &reply), 0u);
    EXPECT_EQ(remaining, 700u);
    EXPECT_FALSE(statement->ExecDirect());
    statement->Free();

    // 600 ms pass while preparing; the execute step still sees the run's
    // deadline, not one its own time-out would set anew.
    const TqxTick start = ++fakeNow;
    sql->onPrepare = [&] { fakeNow = start + 600; };
    TqxStatementExecDirectPhase phase = sedAlloc;
    TqxSqlParamList params;
    ASSERT_EQ(database->StatementExecDirect(1000, stQuery, u"x", &reply, params, &reply, cursor,
                                            omReadOnly, &reply, nullptr, phase),
              0u);
    EXPECT_EQ(phase, sedFree);
    EXPECT_EQ(remaining, 400u) << "the steps keep the run's deadline";
    EXPECT_EQ(sql->alive, 0) << "the statement is freed";

    // A later operation sets its own deadline again.
    statement = Alloc(700);
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &reply), 0u);
    EXPECT_EQ(remaining, 700u);
    statement->Free();
}

} // namespace qxsrServerStatement_test

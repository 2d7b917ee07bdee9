/*
 * Runs statements both in one call through StatementExecDirect and step by step through a
 * statement the caller holds, and checks what remains allocated afterwards. TqxTestStatement keeps
 * its failure point and its log of phases in static members, so these are shared between tests and
 * are reset before they are used. The last test leaves statements aside and checks the order in
 * which a running task is cancelled and destroyed.
 */
#include "engine/sd/abstract/qxsdAbstractStatement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdAbstractStatement_test {

class Statements : public TqxServerTest {
protected:
    Statements() {
        // Here sedFree means that no phase fails: with it set, direct execution runs to its end
        // and answers 0.
        TqxTestStatement::failPhase = sedFree;
        TqxTestStatement::phases.clear();
        database = OpenDatabase();
    }
    // The static member outlives the fixture, so a failure chosen by one test would otherwise
    // reach the next user of TqxTestStatement.
    ~Statements() override { TqxTestStatement::failPhase = sedFree; }

    TqxTestDatabase* database = nullptr;
};

TEST_F(Statements, DirectExecutionRunsEveryPhaseAndLeavesOnlyTheResult) {
    struct Case {
        const char* name;
        const char16_t* text;
        bool getParams; // a get-parameters stream given
        std::vector<TqxStatementExecDirectPhase> phases;
        bool cursor;
    };
    const Case cases[] = {
        {"a query",
         u"SELECT * FROM Cards",
         true,
         {sedPrepare, sedSetParams, sedExec, sedGetParams},
         true},
        {"without output parameters",
         u"DELETE FROM Cards",
         false,
         {sedPrepare, sedSetParams, sedExec},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value other than the expected sedFree, so the check below proves that the
        // call set it.
        TqxStatementExecDirectPhase phase = sedAlloc;
        // A non-null marker that must never be dereferenced. It shows that a run without a result
        // resets the cursor to nullptr instead of leaving it alone.
        TqxAbstractCursor* cursor = reinterpret_cast<TqxAbstractCursor*>(1);
        TqxAnsiStringStream prepare, setParams, exec, getParams;
        TqxTestStatement::phases.clear();
        TqxSqlParamList params(1);
        EXPECT_EQ(database->StatementExecDirect(0, stQuery, c.text, &prepare, params,
                                                &setParams, cursor, omReadOnly, &exec,
                                                c.getParams ? &getParams : nullptr, phase),
                  0u);
        EXPECT_EQ(phase, sedFree);
        EXPECT_EQ(TqxTestStatement::phases, c.phases);
        EXPECT_EQ(cursor != nullptr, c.cursor);
        // Each reply carries the number of its phase: 1 for prepare, 3 for exec, 4 for
        // get-parameters. A phase without a stream for output parameters is skipped, hence the
        // empty text in the second row.
        EXPECT_EQ(prepare.DataString(), "phase 1;");
        EXPECT_EQ(exec.DataString(), "phase 3;");
        EXPECT_EQ(getParams.DataString(), c.getParams ? "phase 4;" : "");
        EXPECT_EQ(engine->StatementCount(), 0) << "the statement is freed";
        // A result outlives the statement that made it and is left for the caller to free.
        EXPECT_EQ(engine->CursorCount(), c.cursor ? 1 : 0);
        TqxAbstractServerObject::Free(cursor);
    }
}

// The first failing step ends the run and is named; nothing is left for the
// caller to free.
TEST_F(Statements, DirectExecutionStopsAtTheFailingPhase) {
    const TqxStatementExecDirectPhase failing[] = {sedAlloc, sedPrepare, sedSetParams, sedExec,
                                                   sedGetParams};
    for (const TqxStatementExecDirectPhase fail : failing) {
        SCOPED_TRACE(int(fail));
        TqxTestStatement::failPhase = fail;
        // A failed allocation leaves no statement that could report the failure, so the database
        // is told to fail instead. The other phases fail inside the test statement.
        database->failStatementAlloc = fail == sedAlloc ? qxeInsufficientMemory : 0;
        TqxTestStatement::phases.clear();
        TqxStatementExecDirectPhase phase = sedFree;
        TqxAbstractCursor* cursor = nullptr;
        TqxAnsiStringStream reply;
        TqxSqlParamList params;
        const uint32_t result =
            database->StatementExecDirect(0, stQuery, u"SELECT * FROM Cards", &reply, params, &reply,
                                          cursor, omReadOnly, &reply, &reply, phase);
        EXPECT_EQ(result, fail == sedAlloc ? qxeInsufficientMemory : qxeInvalidParameter);
        EXPECT_EQ(phase, fail);
        EXPECT_EQ(cursor, nullptr);
        // The failing phase is logged too, so the count equals its number: a failure in sedExec
        // (3) logs prepare, set-parameters and exec, and one in sedAlloc (0) logs nothing.
        EXPECT_EQ(TqxTestStatement::phases.size(), size_t(fail));
        EXPECT_EQ(engine->StatementCount(), 0);
        EXPECT_EQ(engine->CursorCount(), 0) << "a result made before the failure is freed";
    }
}

TEST_F(Statements, AStatementBelongsToItsDatabaseAndGoesWithIt) {
    TqxAbstractStatement* statement = nullptr;
    ASSERT_EQ(database->StatementAlloc(statement, 250), 0u);
    EXPECT_EQ(statement->Database(), database);
    EXPECT_FALSE(statement->ExecDirect());
    EXPECT_EQ(statement->Timeout(), 250u);
    EXPECT_EQ(engine->StatementCount(), 1);

    // Prepared once, run again.
    EXPECT_EQ(statement->Prepare(stQuery, u"DELETE FROM Cards", nullptr), 0u);
    // The second pass goes without another Prepare. A DELETE gives no result, so the cursor stays
    // nullptr both times.
    for (int run = 0; run < 2; ++run) {
        TqxAbstractCursor* cursor = nullptr;
        TqxSqlParamList none;
        EXPECT_EQ(statement->SetParams(none, nullptr), 0u);
        EXPECT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u);
        EXPECT_EQ(cursor, nullptr);
    }
    TqxTestDescription description;
    statement->DescribeTo(description);
    EXPECT_EQ(description.values["Database"],
              "TqxTestDatabase #" + std::to_string(database->RemoteID()));

    database->Free();
    EXPECT_EQ(engine->StatementCount(), 0);
}

// Counts as unfinished until it is cancelled, then as finished with qxeTimedOut. It logs to a list
// owned by the test, so the entry made by its destructor can still be read.
class TTask : public TqxAbstractTaskInfo {
    QX_CLASS(TTask, TqxAbstractTaskInfo)
public:
    TTask(TqxAbstractSession* aSession, std::vector<std::string>& aEvents)
        : TqxAbstractTaskInfo(aSession), events(aEvents) {}
    ~TTask() override { events.push_back("destroyed"); }
    uint32_t GetStatus(bool& aCompleted, TqxTaskStatus& aStatus) override {
        aCompleted = cancelled;
        aStatus.tsFinished = cancelled;
        aStatus.tsErrorCode = cancelled ? qxeTimedOut : 0;
        return 0;
    }
    uint32_t Cancel() override {
        events.push_back(cancelled ? "cancelled again" : "cancelled");
        cancelled = true;
        return 0;
    }

    std::vector<std::string>& events;
    bool cancelled = false;
};

TEST_F(Statements, FreeingARunningTaskCancelsItFirst) {
    std::vector<std::string> events;
    auto* task = TqxAbstractServerObject::Create<TTask>(session, events);
    // Starts as true, so the false checked below must come from GetStatus.
    bool completed = true;
    TqxTaskStatus status;
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_FALSE(completed);
    task->Free();
    // The exact list also rules out a second cancel, which would add "cancelled again".
    EXPECT_EQ(events, (std::vector<std::string>{"cancelled", "destroyed"}));
}

} // namespace qxsdAbstractStatement_test

// The frame of background tasks, driven by a test task whose work moves only
// when the test lets it (events, no sleeps).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tasks/qxsrServerTask.h"

using namespace qxsr_test;

namespace qxsrServerTask_test {

// What a test task's work reports to the test and waits for.
struct Gates {
    TqxEvent initGate;   // Init waits for it when initWaits
    TqxEvent working;    // the work has begun
    TqxEvent finishGate; // the work waits for it once it saw the cancel
    std::atomic<bool> initWaits{false};
    std::atomic<bool> untilCancelled{false};
    std::atomic<bool> waitAfterCancel{false};
    std::atomic<bool> noticed{false};
    std::atomic<bool> stopped{false};
    std::atomic<uint32_t> snapshots{0};
};

// A task of aTotal records: its work snapshots one record at a time, either
// once (then ends) or until it is cancelled.
class TestTask final : public TqxServerTaskInfo {
public:
    TestTask(TqxAbstractSession* aSession, uint32_t aTotal, Gates& aGates)
        : TqxServerTaskInfo(aSession, qxtpNormal, aTotal), gates_(aGates) {}

    void Init() override {
        if (gates_.initWaits)
            gates_.initGate.WaitFor(0);
    }

protected:
    void DoWork() override {
        gates_.working.SignalEvent();
        uint32_t read = 0;
        do {
            ++read;
            ++gates_.snapshots;
            if (MakeSnapshot(read, read, 0)) {
                gates_.noticed = true;
                if (gates_.waitAfterCancel)
                    gates_.finishGate.WaitFor(0);
                break;
            }
            std::this_thread::yield();
        } while (gates_.untilCancelled);
        gates_.stopped = true;
    }

private:
    Gates& gates_;
};

class ServerTask : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        Start();
    }
    void TearDown() override {
        qxsrSetTaskStartWait(2000);
        ServerSessionTest::TearDown();
        qxsrWaitForTaskThreads();
    }
    static TqxTaskStatus Status(TqxServerTaskInfo& aTask) {
        bool completed = false;
        TqxTaskStatus status;
        EXPECT_EQ(aTask.GetStatus(completed, status), 0u);
        EXPECT_EQ(completed, status.tsFinished);
        return status;
    }
    // Polls until the task reports finished.
    static TqxTaskStatus Finished(TqxServerTaskInfo& aTask) {
        for (;;) {
            const TqxTaskStatus status = Status(aTask);
            if (status.tsFinished)
                return status;
            std::this_thread::yield();
        }
    }

    Gates gates;
};

TEST(ServerTaskPercent, ReadOfTotalInWholePercentWithin0To100) {
    const struct {
        uint32_t read, total;
        uint8_t percent;
    } cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {1, 3, 33},
        {50, 100, 50},
        {150, 100, 100},
        {16777215, 16777215, 100},
        // From 16,777,216 records read, in units of 128.
        {20000000, 40000000, 50},
        {40000000, 40000000, 100},
        {16777216, 100, 0},
        {4294967295u, 4294967295u, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TqxServerTaskInfo::PercentDone(c.read, c.total), c.percent)
            << c.read << " of " << c.total;
}

TEST_F(ServerTask, SnapshotsCarryProgressAndTheMessageOfTheirOwnCode) {
    auto* task = TqxAbstractServerObject::Create<TestTask>(session, 40000000u, gates);
    TqxTaskStatus status = Status(*task);
    EXPECT_FALSE(status.tsFinished);
    EXPECT_EQ(status.tsTotalRecs, 40000000u);
    EXPECT_FALSE(task->MakeSnapshot(20000000, 10, 0));
    status = Status(*task);
    EXPECT_EQ(status.tsPercentDone, 50);
    EXPECT_EQ(status.tsRecsRead, 20000000u);
    EXPECT_EQ(status.tsRecsWritten, 10u);

    // The message is the thread's last error only when the codes agree.
    EqxBaseException::SetLastConvertedException(qxeKeyViolation, u"duplicate 7");
    EXPECT_FALSE(task->MakeSnapshot(1, 0, qxeKeyViolation));
    EXPECT_EQ(Status(*task).tsErrorMessage, u"duplicate 7");
    EqxBaseException::SetLastConvertedException(qxeKeyViolation, u"duplicate 7");
    EXPECT_FALSE(task->MakeSnapshot(1, 0, qxeIndexDoesNotExist));
    EXPECT_EQ(Status(*task).tsErrorMessage, u"");
    // GetStatus hands an error on through the caller's last-error slot.
    EqxBaseException::SetLastConvertedException(0, u"");
    EqxBaseException::SetLastConvertedException(qxeKeyViolation, u"from the work");
    EXPECT_FALSE(task->MakeSnapshot(1, 0, qxeKeyViolation));
    EqxBaseException::SetLastConvertedException(0, u"");
    Status(*task);
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(code, qxeKeyViolation);
    EXPECT_EQ(text, u"from the work");
    task->Free();
}

TEST_F(ServerTask, CancellingTwiceAnswers0AndFinishesAtOnceWith13062) {
    auto* task = TqxAbstractServerObject::Create<TestTask>(session, 10u, gates);
    EXPECT_FALSE(task->MakeSnapshot(3, 3, 0));
    EXPECT_EQ(task->Cancel(), 0u);
    TqxTaskStatus status = Status(*task);
    EXPECT_TRUE(status.tsFinished);
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);
    EXPECT_EQ(status.tsRecsRead, 3u);
    EXPECT_EQ(task->Cancel(), 0u);
    EXPECT_EQ(Status(*task).tsErrorCode, qxeUpdateAborted);
    // The work learns it at its next snapshot, which changes nothing.
    EXPECT_TRUE(task->MakeSnapshot(9, 9, 0));
    EXPECT_EQ(Status(*task).tsRecsRead, 3u);
    task->Free();
}

TEST_F(ServerTask, CancellingAFinishedTaskKeepsItsOutcome) {
    const struct {
        const char* what;
        uint32_t error;
    } cases[] = {{"succeeded", 0}, {"failed", qxeKeyViolation}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Gates each;
        auto* task = TqxAbstractServerObject::Create<TestTask>(session, 10u, each);
        EXPECT_FALSE(task->MakeSnapshot(10, 10, c.error));
        task->MarkFinished();
        EXPECT_EQ(task->Cancel(), 0u);
        const TqxTaskStatus status = Status(*task);
        EXPECT_TRUE(status.tsFinished);
        EXPECT_EQ(status.tsErrorCode, c.error);
        EXPECT_EQ(status.tsRecsWritten, 10u);
        task->Free();
    }
    // Run on its thread to the end, then cancelled.
    auto* task = TqxAbstractServerObject::Create<TestTask>(session, 1u, gates);
    ASSERT_EQ(qxsrStartServerTask(task), 0u);
    Finished(*task);
    task->WaitForWork();
    EXPECT_EQ(task->Cancel(), 0u);
    EXPECT_EQ(Status(*task).tsErrorCode, 0u);
    EXPECT_EQ(Status(*task).tsRecsRead, 1u);
    task->Free();
}

TEST_F(ServerTask, ATaskRunsOnItsOwnThreadAndEndsFinished) {
    auto* task = TqxAbstractServerObject::Create<TestTask>(session, 1u, gates);
    ASSERT_EQ(qxsrStartServerTask(task), 0u);
    const TqxTaskStatus status = Finished(*task);
    EXPECT_EQ(status.tsErrorCode, 0u);
    EXPECT_EQ(status.tsRecsRead, 1u);
    EXPECT_EQ(status.tsPercentDone, 100);
    task->Free();
    EXPECT_TRUE(gates.stopped);
}

TEST_F(ServerTask, DestroyingARunningTaskReturnsOnlyAfterItsWorkStopped) {
    gates.untilCancelled = true;
    gates.waitAfterCancel = true;
    auto* task = TqxAbstractServerObject::Create<TestTask>(session, 100u, gates);
    ASSERT_EQ(qxsrStartServerTask(task), 0u);
    gates.working.WaitFor(0);
    // Lets the work end only once it has seen the cancel; the destroyer
    // must still be waiting then.
    std::thread releaser([&] {
        while (!gates.noticed)
            std::this_thread::yield();
        gates.finishGate.SignalEvent();
    });
    task->Free();
    EXPECT_TRUE(gates.noticed);
    EXPECT_TRUE(gates.stopped) << "the destroyer did not wait for the work";
    releaser.join();
}

TEST_F(ServerTask, ATaskWhoseThreadStartsLateStillRuns) {
    qxsrSetTaskStartWait(1);
    gates.initWaits = true;
    auto* task = TqxAbstractServerObject::Create<TestTask>(session, 1u, gates);
    // The starter stops waiting while the thread is held in Init.
    ASSERT_EQ(qxsrStartServerTask(task), 0u);
    EXPECT_FALSE(Status(*task).tsFinished);
    EXPECT_TRUE(task->Executing());
    gates.initGate.SignalEvent();
    const TqxTaskStatus status = Finished(*task);
    EXPECT_EQ(status.tsErrorCode, 0u);
    EXPECT_EQ(status.tsRecsRead, 1u);
    task->Free();
    EXPECT_TRUE(gates.stopped);
}

TEST_F(ServerTask, ATaskFreedTheMomentItReportsFinishedIsClean) {
    // A thousand times: the thread must not touch the task after its end
    // (AddressSanitizer and ThreadSanitizer builds tell).
    for (int i = 0; i < 1000; ++i) {
        Gates each;
        auto* task = TqxAbstractServerObject::Create<TestTask>(session, 1u, each);
        ASSERT_EQ(qxsrStartServerTask(task), 0u);
        Finished(*task);
        task->Free();
        ASSERT_TRUE(each.stopped);
    }
    qxsrWaitForTaskThreads();
    EXPECT_EQ(qxsrTaskThreadCount(), 0);
}

TEST_F(ServerTask, ClosingTheSessionOrStoppingTheEngineCancelsARunningTaskAndWaitsForIt) {
    const struct {
        const char* what;
        std::function<void()> end;
    } cases[] = {
        {"the engine stops", [&] { engine->SetState(qxsInactive); }},
        {"the session closes", [&] { EXPECT_EQ(session->Close(), 0u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Started again after the engine stopped.
        if (session == nullptr)
            Start();
        Gates each;
        each.untilCancelled = true;
        auto* task = TqxAbstractServerObject::Create<TestTask>(session, 100u, each);
        ASSERT_EQ(qxsrStartServerTask(task), 0u);
        each.working.WaitFor(0);
        c.end();
        session = nullptr;
        EXPECT_TRUE(each.noticed);
        EXPECT_TRUE(each.stopped);
    }
}

} // namespace qxsrServerTask_test

// The server's background tasks: the frame every task shares and the thread
// that runs one.
//
// A task is made by a database operation (or a cursor) under the session's
// lock and handed out at once; its work runs on a thread of its own
// (TqxServerTaskThread) after the lock is released, and the client polls
// GetStatus, may Cancel, and frees the task. The status is the only thing
// the work and its observers share, under stiPadlock:
//
//   made        not executing; status: start time, total
//   started     executing (set before its thread runs, so that a client
//               freeing the task at once waits for the thread)
//   working     start event signalled; snapshots every few records
//   cancelled   the status says 13062 and finished at once; the work stops
//               at its next snapshot
//   ended       finished; then executing is cleared, the work's last touch
//               of the task: its thread goes on alone and frees itself
//
// Freeing a task cancels it and waits until it is no longer executing, so
// a client may free a task the moment GetStatus reports it finished, and a
// session (or the engine) that closes with a task running waits for the
// work to stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/threads/qxllThread.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"

class TqxServerTaskInfo : public TqxSqlAbstractTaskInfo {
    QX_CLASS(TqxServerTaskInfo, TqxSqlAbstractTaskInfo)
public:
    // aTotal: the records (or blocks) the work expects; start time now.
    TqxServerTaskInfo(TqxAbstractSession* aSession, TqxThreadPriority aThreadPriority,
                      uint32_t aTotal);

    // A copy of the status taken under the padlock; an error it holds goes
    // into the calling thread's last-error slot with its message. 0.
    uint32_t GetStatus(bool& aCompleted, TqxTaskStatus& aStatus) override;
    // 13062 and finished at once; 0, also when already cancelled. A
    // finished task's status stays as it is.
    uint32_t Cancel() override;
    // Called on the task's thread before Execute; nothing here.
    virtual void Init() {}
    // The work in its frame: executing, the start event, the work (an
    // exception becomes the status's error), finished, executing cleared.
    void Execute() final;
    // Records progress: true (and nothing changed) when cancelled. The
    // message is the calling thread's last error text when its code is
    // aErrorCode.
    bool MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode);
    void MarkFinished();
    bool Cancelled() const { return stiCancelled.load(std::memory_order_acquire); }
    bool Executing() const;
    // Waits until the work has stopped (or at once when it never ran).
    void WaitForWork();
    // The status's total.
    uint32_t Total() const;
    TqxThreadPriority ThreadPriority() const { return stiThreadPriority; }
    // Signalled once the work begins.
    TqxEvent& StartEvent() { return stiStartEvt; }
    // Adds "Cancelled" and "Executing".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

    // The percent done of aRead of aTotal (0..100; 0 for a zero divisor).
    static uint8_t PercentDone(uint32_t aRead, uint32_t aTotal);

protected:
    // Cancels, waits until the work has stopped, then the inherited step.
    void PrepareDestroy() override;
    // The task's own work; raises or snapshots its errors.
    virtual void DoWork() {}
    // The status's total, while the task is being prepared.
    void SetTotal(uint32_t aTotal);

private:
    friend uint32_t qxsrStartServerTask(TqxServerTaskInfo* aTask);
    void SetExecuting(bool aValue);

    TqxThreadPriority stiThreadPriority;
    mutable TqxPadlock stiPadlock;
    TqxTaskStatus stiStatus;
    std::atomic<bool> stiCancelled{false};
    // Guarded by stiExecutingMutex; its clearing is the work's last touch.
    bool stiExecuting = false;
    mutable std::mutex stiExecutingMutex;
    std::condition_variable stiExecutingCv;
    TqxEvent stiStartEvt;
};

// The tie between a cursor and the task it started (its record count): the
// task belongs to the client, so either may go first; the one that stays
// learns it under the tie's mutex.
struct TqxServerTaskTie {
    std::mutex mutex;
    // Cleared by whichever goes first.
    TqxServerTaskInfo* task = nullptr;
};
// The cursor's end: the tied task, when there still is one, is cancelled
// and its work waited for; the task stays its client's to free. The tie is
// let go.
void qxsrCutTaskTie(std::shared_ptr<TqxServerTaskTie>& aTie);
// The task's end: when the tie still holds aTask, it is cut.
void qxsrLeaveTaskTie(const std::shared_ptr<TqxServerTaskTie>& aTie, TqxServerTaskInfo* aTask);

// The thread of one task: the task's Init, then its Execute without a
// deadline. It is not parked after the work: nobody owns it and it frees
// itself when it ends.
class TqxServerTaskThread : public TqxInternalWaitThread {
public:
    explicit TqxServerTaskThread(TqxServerTaskInfo* aTaskInfo);
    ~TqxServerTaskThread() override;

protected:
    void InnerExecute() override;
    void DoAfterExecute() override {}

private:
    TqxServerTaskInfo* sttTaskInfo;
};

// Starts aTask's thread and waits for its start event up to the start wait
// (2000 ms); a task whose thread starts later still runs. When no thread can
// be started the task is freed and the failure answered.
uint32_t qxsrStartServerTask(TqxServerTaskInfo* aTask);
// The start wait in ms (tests shorten it); answers the previous one.
uint32_t qxsrSetTaskStartWait(uint32_t aMilliseconds);
// Task threads still alive (their work may be over).
int32_t qxsrTaskThreadCount();
// Waits until no task thread is alive.
void qxsrWaitForTaskThreads();

#include "engine/server/tasks/qxsrServerTask.h"

#include <algorithm>
#include <exception>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/threads/qxllTimeout.h"

namespace {

// Above this many records read the percentage is taken in units of 128, so
// that read * 100 stays within 32 bits.
constexpr uint32_t kPercentScaleFrom = 16777216;

std::atomic<uint32_t> gTaskStartWait{2000};

// The live task threads, for those who must outlast them. Never destroyed: a
// task thread frees itself, and one still leaving when the process exits
// must not meet a mutex or condition already destroyed by the exit.
struct TqxTaskThreadCount {
    std::mutex mutex;
    std::condition_variable cv;
    int32_t count = 0;
};
TqxTaskThreadCount& taskThreadCount() {
    static TqxTaskThreadCount* const count = new TqxTaskThreadCount;
    return *count;
}

uint32_t tickNow() {
    return uint32_t(qxGetTickCount64());
}

} // namespace

// ---- the task ------------------------------------------------------------------------------

TqxServerTaskInfo::TqxServerTaskInfo(TqxAbstractSession* aSession,
                                     TqxThreadPriority aThreadPriority, uint32_t aTotal)
    : TqxSqlAbstractTaskInfo(aSession), stiThreadPriority(aThreadPriority) {
    stiStatus.tsStartTime = tickNow();
    stiStatus.tsTotalRecs = aTotal;
}

uint32_t TqxServerTaskInfo::Total() const {
    TqxPadlockGuard guard(stiPadlock);
    return stiStatus.tsTotalRecs;
}

void TqxServerTaskInfo::SetTotal(uint32_t aTotal) {
    TqxPadlockGuard guard(stiPadlock);
    stiStatus.tsTotalRecs = aTotal;
}

uint32_t TqxServerTaskInfo::GetStatus(bool& aCompleted, TqxTaskStatus& aStatus) {
    {
        TqxPadlockGuard guard(stiPadlock);
        aStatus = stiStatus;
    }
    aCompleted = aStatus.tsFinished;
    if (aStatus.tsErrorCode != 0)
        EqxBaseException::SetLastConvertedException(aStatus.tsErrorCode, aStatus.tsErrorMessage);
    return 0;
}

uint32_t TqxServerTaskInfo::Cancel() {
    TqxPadlockGuard guard(stiPadlock);
    // A task already finished keeps its outcome: its work is done (or
    // failed) and a late cancel cannot undo it.
    if (stiCancelled.load(std::memory_order_acquire) || stiStatus.tsFinished)
        return 0;
    stiCancelled.store(true, std::memory_order_release);
    stiStatus.tsErrorCode = qxeUpdateAborted;
    stiStatus.tsErrorMessage.clear();
    stiStatus.tsSnapshotTime = tickNow();
    stiStatus.tsFinished = true;
    return 0;
}

uint8_t TqxServerTaskInfo::PercentDone(uint32_t aRead, uint32_t aTotal) {
    uint32_t read = aRead;
    uint32_t total = aTotal;
    if (aRead >= kPercentScaleFrom) {
        read = aRead / 128;
        total = aTotal / 128;
    }
    if (total == 0)
        return 0;
    return uint8_t(std::min<uint64_t>(100, uint64_t(read) * 100 / total));
}

bool TqxServerTaskInfo::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten,
                                     uint32_t aErrorCode) {
    uint32_t lastCode = 0;
    std::u16string lastText;
    EqxBaseException::GetLastConvertedException(lastCode, lastText);
    TqxPadlockGuard guard(stiPadlock);
    if (stiCancelled.load(std::memory_order_acquire))
        return true;
    stiStatus.tsRecsRead = aRecordsRead;
    stiStatus.tsRecsWritten = aRecordsWritten;
    stiStatus.tsErrorCode = aErrorCode;
    if (aErrorCode != 0 && lastCode == aErrorCode)
        stiStatus.tsErrorMessage = lastText;
    else
        stiStatus.tsErrorMessage.clear();
    stiStatus.tsSnapshotTime = tickNow();
    stiStatus.tsPercentDone = PercentDone(aRecordsRead, stiStatus.tsTotalRecs);
    return false;
}

void TqxServerTaskInfo::MarkFinished() {
    TqxPadlockGuard guard(stiPadlock);
    stiStatus.tsFinished = true;
}

bool TqxServerTaskInfo::Executing() const {
    std::lock_guard lock(stiExecutingMutex);
    return stiExecuting;
}

void TqxServerTaskInfo::SetExecuting(bool aValue) {
    // Notified under the mutex: a destroyer waiting for the clearing cannot
    // go on (and free the task) before this thread has let go of it.
    std::lock_guard lock(stiExecutingMutex);
    stiExecuting = aValue;
    if (!aValue)
        stiExecutingCv.notify_all();
}

void TqxServerTaskInfo::Execute() {
    SetExecuting(true);
    stiStartEvt.SignalEvent();
    if (!Cancelled()) {
        try {
            DoWork();
        } catch (...) {
            const uint32_t code = asoConvertException(std::current_exception());
            TqxTaskStatus status;
            {
                TqxPadlockGuard guard(stiPadlock);
                status = stiStatus;
            }
            MakeSnapshot(status.tsRecsRead, status.tsRecsWritten, code);
        }
    }
    MarkFinished();
    SetExecuting(false);
}

void TqxServerTaskInfo::WaitForWork() {
    std::unique_lock lock(stiExecutingMutex);
    stiExecutingCv.wait(lock, [this] { return !stiExecuting; });
}

void TqxServerTaskInfo::PrepareDestroy() {
    // The inherited step cancels first.
    Cancel();
    WaitForWork();
    TqxSqlAbstractTaskInfo::PrepareDestroy();
}

// ---- a cursor's tie to its task ---------------------------------------------------------

void qxsrCutTaskTie(std::shared_ptr<TqxServerTaskTie>& aTie) {
    const std::shared_ptr<TqxServerTaskTie> tie = std::move(aTie);
    if (!tie)
        return;
    // Held while the work stops: a client freeing the task meanwhile waits
    // for it in qxsrLeaveTaskTie, so the task stays alive here.
    std::lock_guard lock(tie->mutex);
    if (TqxServerTaskInfo* task = std::exchange(tie->task, nullptr)) {
        task->Cancel();
        task->WaitForWork();
    }
}

void qxsrLeaveTaskTie(const std::shared_ptr<TqxServerTaskTie>& aTie, TqxServerTaskInfo* aTask) {
    if (!aTie)
        return;
    std::lock_guard lock(aTie->mutex);
    if (aTie->task == aTask)
        aTie->task = nullptr;
}

void TqxServerTaskInfo::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxSqlAbstractTaskInfo::DescribeTo(aWriter);
    aWriter.WriteValue(u"Cancelled", Cancelled() ? u"True" : u"False");
    aWriter.WriteValue(u"Executing", Executing() ? u"True" : u"False");
}

// ---- its thread ----------------------------------------------------------------------------

TqxServerTaskThread::TqxServerTaskThread(TqxServerTaskInfo* aTaskInfo)
    : TqxInternalWaitThread(aTaskInfo->ThreadPriority()), sttTaskInfo(aTaskInfo) {
    SetFreeOnTerminate(true);
    TqxTaskThreadCount& live = taskThreadCount();
    std::lock_guard lock(live.mutex);
    ++live.count;
}

TqxServerTaskThread::~TqxServerTaskThread() {
    TqxTaskThreadCount& live = taskThreadCount();
    std::lock_guard lock(live.mutex);
    --live.count;
    live.cv.notify_all();
}

void TqxServerTaskThread::InnerExecute() {
    TqxServerTaskInfo* task = std::exchange(sttTaskInfo, nullptr);
    try {
        task->Init();
    } catch (...) {
        // Execute still runs: it ends the task (cancelled or not).
    }
    // No deadline for the work, whatever its calls set.
    TimeoutSet(0, true);
    TimeoutNestEnter();
    task->Execute();
    // The task may be gone from here on.
    TimeoutNestLeave();
}

uint32_t qxsrSetTaskStartWait(uint32_t aMilliseconds) {
    return gTaskStartWait.exchange(aMilliseconds);
}

uint32_t qxsrStartServerTask(TqxServerTaskInfo* aTask) {
    aTask->SetExecuting(true);
    try {
        // From CreatorDone on the thread is on its own.
        qxNewThread<TqxServerTaskThread>(aTask).release()->CreatorDone();
    } catch (...) {
        aTask->SetExecuting(false);
        const uint32_t code = aTask->asoConvertException(std::current_exception());
        aTask->Free();
        return code;
    }
    aTask->StartEvent().WaitForQuietly(std::max<uint32_t>(gTaskStartWait.load(), 1));
    return 0;
}

int32_t qxsrTaskThreadCount() {
    TqxTaskThreadCount& live = taskThreadCount();
    std::lock_guard lock(live.mutex);
    return live.count;
}

void qxsrWaitForTaskThreads() {
    TqxTaskThreadCount& live = taskThreadCount();
    std::unique_lock lock(live.mutex);
    live.cv.wait(lock, [&] { return live.count == 0; });
}

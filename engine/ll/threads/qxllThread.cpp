#include "engine/ll/threads/qxllThread.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <typeinfo>

#include "engine/ll/components/qxllClasses.h"
#include "platform/threads/qxpThreads.h"

namespace {

constexpr TqxIdentMapEntry kPriorityNames[] = {
    {qxtpIdle, u"IDLE"},
    {qxtpLowest, u"LOWEST"},
    {qxtpBelowNormal, u"BELOW_NORMAL"},
    {qxtpNormal, u"NORMAL"},
    {qxtpAboveNormal, u"ABOVE_NORMAL"},
    {qxtpHighest, u"HIGHEST"},
};

} // namespace

void qxRegisterThreadPriorityNames() {
    qxRegisterIntegerConsts(u"TqxThreadPriority", kPriorityNames);
}

void qxUnregisterThreadPriorityNames() {
    qxUnregisterIntegerConsts(u"TqxThreadPriority");
}

// ---- TqxSemaphore ----------------------------------------------------------

TqxSemaphore::TqxSemaphore(int32_t initialCount, int32_t maximumCount)
    : count_(initialCount), maximum_(maximumCount) {}

bool TqxSemaphore::Release() {
    {
        std::lock_guard lock(mutex_);
        if (count_ >= maximum_)
            return false;
        ++count_;
    }
    cv_.notify_one();
    return true;
}

void TqxSemaphore::Acquire() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool TqxSemaphore::Acquire(int64_t timeoutMs) {
    if (timeoutMs < 0) {
        Acquire();
        return true;
    }
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

// ---- TqxThread -------------------------------------------------------------

TqxThread::TqxThread(bool aCreateSuspended, TqxThreadPriority aThreadPriority)
    : thPriority(aThreadPriority), thCreateSuspended(aCreateSuspended) {}

TqxThread::~TqxThread() {
    // Normally joined by BeforeDestruction; a thread still running here (an
    // object deleted without it) is joined rather than left behind.
    if (thThread.joinable()) {
        Terminate();
        thThread.join();
    }
}

void TqxThread::AfterConstruction() {
    if (qxtName.empty())
        qxtName = qxTypeName(typeid(*this));
    if (!thCreateSuspended)
        Start();
}

void TqxThread::Start() {
    bool expected = false;
    if (!thStarted.compare_exchange_strong(expected, true))
        return;
    // Under the mutex: a thread that frees itself detaches its handle under
    // it too, so never before the handle is stored.
    std::lock_guard lock(thMutex);
    try {
        thThread = std::thread([this] { Run(); });
    } catch (...) {
        // No thread: one that never started, which nobody waits for.
        thStarted.store(false);
        throw;
    }
}

void TqxThread::Run() {
    // The system keeps at most 15 bytes of a thread's name.
    std::string name = qxUtf16ToUtf8(qxtName).substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    // The system may refuse a priority above normal; the thread then runs at
    // the priority it had.
    qxpSetThreadPriority(thPriority);
    try {
        DoExecute();
    } catch (const std::exception&) {
        HandleException(std::current_exception());
    } catch (...) {
        std::lock_guard lock(thMutex);
        thFatalException = std::current_exception();
    }
    EqxBaseException::SetLastConvertedException(0, u"");
    if (thOnTerminate) {
        try {
            thOnTerminate(*this);
        } catch (...) {
            std::lock_guard lock(thMutex);
            if (!thFatalException)
                thFatalException = std::current_exception();
        }
    }
    if (thFreeOnTerminate) {
        // Nobody joins a thread that frees itself: it lets go of its handle,
        // counts as finished for its own destruction's wait, and goes.
        {
            std::unique_lock lock(thMutex);
            thFinishedCv.wait(lock, [this] { return thCreatorDone; });
            thThread.detach();
            thFinished = true;
        }
        TqxObject* self = this;
        qxReleaseAndNil(self);
        return;
    }
    {
        std::lock_guard lock(thMutex);
        thFinished = true;
    }
    thFinishedCv.notify_all();
}

void TqxThread::CreatorDone() {
    // Notified under the mutex: the thread may free the object as soon as
    // it gets the mutex after this call.
    std::lock_guard lock(thMutex);
    thCreatorDone = true;
    thFinishedCv.notify_all();
}

void TqxThread::BeforeDestruction() {
    Terminate();
    WaitFor();
}

void TqxThread::Terminate() {
    thTerminated.store(true, std::memory_order_release);
    TerminatedSet();
}

bool TqxThread::Finished() const {
    std::lock_guard lock(thMutex);
    return thFinished;
}

bool TqxThread::WaitForEx(int64_t aTimeout) {
    if (!thStarted.load())
        return true;
    std::unique_lock lock(thMutex);
    if (aTimeout < 0) {
        thFinishedCv.wait(lock, [this] { return thFinished; });
        return true;
    }
    return thFinishedCv.wait_for(lock, std::chrono::milliseconds(aTimeout),
                                 [this] { return thFinished; });
}

void TqxThread::WaitFor() {
    WaitForEx(-1);
    if (thThread.joinable())
        thThread.join();
}

std::exception_ptr TqxThread::FatalException() const {
    std::lock_guard lock(thMutex);
    return thFatalException;
}

std::exception_ptr TqxThread::LastHandledException() const {
    std::lock_guard lock(thMutex);
    return thHandledException;
}

void TqxThread::RaiseThreadError(uint32_t aCode) {
    throw EqxThread(aCode);
}

void TqxThread::HandleException(std::exception_ptr aException) {
    std::lock_guard lock(thMutex);
    thHandledException = std::move(aException);
}

// ---- TqxInternalInitThread -------------------------------------------------

TqxInternalInitThread::TqxInternalInitThread(TqxThreadPriority aThreadPriority)
    : TqxThread(false, aThreadPriority) {}

void TqxInternalInitThread::AfterConstruction() {
    TqxThread::AfterConstruction();
    itInitSemaphore.Acquire();
    // The semaphore orders the thread's write of the exception before this
    // read.
    if (itInitException)
        std::rethrow_exception(itInitException);
}

void TqxInternalInitThread::RaiseThreadError(uint32_t aCode) {
    throw EqxInternalInitThread(aCode);
}

void TqxInternalInitThread::DoExecute() {
    bool started = false;
    try {
        DoBeforeExecute();
        started = true;
    } catch (...) {
        Terminate();
        itInitException = std::current_exception();
    }
    itInitSemaphore.Release();
    if (!started)
        return;
    try {
        InnerExecute();
    } catch (...) {
        DoAfterExecute();
        throw;
    }
    DoAfterExecute();
}

// ---- TqxInternalWaitThread -------------------------------------------------

void TqxInternalWaitThread::BeforeDestruction() {
    wtWaitSemaphore.Release();
    TqxInternalInitThread::BeforeDestruction();
}

void TqxInternalWaitThread::RaiseThreadError(uint32_t aCode) {
    throw EqxInternalWaitThread(aCode);
}

void TqxInternalWaitThread::DoAfterExecute() {
    wtWaiting.store(true, std::memory_order_release);
    wtWaitSemaphore.Acquire();
}

// ---- TqxInitThread ---------------------------------------------------------

void TqxInitThread::AfterConstruction() {
    TqxInternalWaitThread::AfterConstruction();
    ReleaseWait();
}

void TqxInitThread::RaiseThreadError(uint32_t aCode) {
    throw EqxInitThread(aCode);
}

// ---- Timer threads ---------------------------------------------------------

TqxTimerThread::TqxTimerThread(int32_t aInterval, TqxThreadPriority aThreadPriority)
    : TqxInitThread(aThreadPriority), ttTimerInterval(aInterval) {}

void TqxTimerThread::BeforeDestruction() {
    Terminate();
    ttTimerEvent.SignalEvent();
    TqxInitThread::BeforeDestruction();
}

namespace {

int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TqxTimerThread::Signal() {
    ttRunNow.store(true, std::memory_order_release);
    ttTimerEvent.SignalEvent();
}

void TqxTimerThread::SignalAfter(uint32_t aDelay) {
    // Never 0, which stands for "none".
    ttOneShotDue.store(std::max<int64_t>(steadyNowMs() + aDelay, 1), std::memory_order_release);
    // Wakes the thread so that it waits for the new due time.
    ttTimerEvent.SignalEvent();
}

void TqxTimerThread::InnerExecute() {
    while (!Terminated()) {
        const int64_t due = ttOneShotDue.load(std::memory_order_acquire);
        // The pause: the interval (0 and negative: without limit), shortened
        // to the one-shot's due time.
        int64_t pause = ttTimerInterval > 0 ? ttTimerInterval : -1;
        if (due != 0) {
            const int64_t left = std::max<int64_t>(due - steadyNowMs(), 0);
            pause = pause < 0 ? left : std::min(pause, left);
        }
        bool run = true;
        if (pause != 0) {
            const TqxpWaitResult woken =
                ttTimerEvent.WaitForQuietly(pause < 0 ? 0 : static_cast<uint32_t>(pause));
            // A wake by the event runs the work only when Signal asked for it
            // or the one-shot has come due; else it was SignalAfter moving
            // the due time, and the pause starts again.
            if (woken == qxpwSignalled) {
                const int64_t dueNow = ttOneShotDue.load(std::memory_order_acquire);
                run = ttRunNow.exchange(false, std::memory_order_acq_rel) ||
                      (dueNow != 0 && dueNow <= steadyNowMs());
            }
        }
        if (Terminated())
            break;
        if (!run)
            continue;
        // This run serves the one-shot; one set meanwhile stays.
        const int64_t served = ttOneShotDue.load(std::memory_order_acquire);
        if (served != 0 && served <= steadyNowMs()) {
            int64_t expected = served;
            ttOneShotDue.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
        }
        try {
            DoTimer();
        } catch (const std::exception&) {
            HandleException(std::current_exception());
        }
    }
}

TqxSimpleTimerThread::TqxSimpleTimerThread(int32_t aInterval, TqxThreadPriority aThreadPriority,
                                           TCallback aCallback)
    : TqxTimerThread(aInterval, aThreadPriority), sttCallback(std::move(aCallback)) {}

void TqxSimpleTimerThread::DoTimer() {
    if (sttCallback)
        sttCallback(*this);
}

bool qxIsMainThread() {
    // The initial thread of a Linux process is the one whose thread id is the
    // process id.
    return ::gettid() == ::getpid();
}

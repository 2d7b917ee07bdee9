/*
 * Runs a virtual body on a system thread and carries its start, its exceptions and its end back to
 * other threads. Start launches Run, which calls DoExecute, records what it throws, calls the end
 * handler and marks the thread finished; the waiting calls watch that mark. Derived layers add
 * steps around the body: a start-up whose failure reaches the creator, a pause before the end, and
 * a timer loop. AfterConstruction and BeforeDestruction must bracket the object's life, because
 * they depend on overrides of the complete object.
 */
#include "engine/ll/qxllThread.h"

#include <chrono>
#include <pthread.h>
#include <typeinfo>

#include "engine/ll/qxllClasses.h"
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
        // A full semaphore is left as it is and reported with false.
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
    // A negative timeout waits without limit; 0 only tests the count.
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
    // Only the first call launches the thread; later ones return at once.
    bool expected = false;
    if (!thStarted.compare_exchange_strong(expected, true))
        return;
    thThread = std::thread([this] { Run(); });
}

void TqxThread::Run() {
    // The system keeps at most 15 bytes of a thread's name.
    std::string name = qxUtf16ToUtf8(qxtName).substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    // The system may refuse a priority above normal; the thread then runs at
    // the priority it had.
    qxpSetThreadPriority(thPriority);
    try {
        // A std::exception goes to HandleException; anything else thrown is kept as the fatal
        // exception.
        DoExecute();
    } catch (const std::exception&) {
        HandleException(std::current_exception());
    } catch (...) {
        std::lock_guard lock(thMutex);
        thFatalException = std::current_exception();
    }
    EqxBaseException::SetLastConvertedException(0, u"");
    // The handler runs before the finished mark is set, so waiters also wait for it. A handler
    // that called WaitFor on its own thread would never return.
    if (thOnTerminate) {
        try {
            thOnTerminate(*this);
        } catch (...) {
            std::lock_guard lock(thMutex);
            if (!thFatalException)
                thFatalException = std::current_exception();
        }
    }
    {
        std::lock_guard lock(thMutex);
        thFinished = true;
    }
    thFinishedCv.notify_all();
}

void TqxThread::BeforeDestruction() {
    // The body has to end while the derived parts of the object still exist, which is no longer so
    // in the base destructor.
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
    // A thread never started counts as finished, or a wait without limit would hang.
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
    // This starts the body; the creator is then held until DoBeforeExecute has ended, so a failure
    // there is thrown in the creating thread.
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
    // Released after success and failure alike, or the creator would block for good. A failed
    // start skips both InnerExecute and DoAfterExecute.
    itInitSemaphore.Release();
    if (!started)
        return;
    try {
        InnerExecute();
    } catch (...) {
        // The closing step is owed once the start has succeeded, even when the body throws; the
        // exception then goes on to Run.
        DoAfterExecute();
        throw;
    }
    DoAfterExecute();
}

// ---- TqxInternalWaitThread -------------------------------------------------

void TqxInternalWaitThread::BeforeDestruction() {
    // The body may be parked in DoAfterExecute. Without this release first, the base call would
    // wait for it forever.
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
    // Reached only when the start-up succeeded, since the base call throws otherwise.
    ReleaseWait();
}

void TqxInitThread::RaiseThreadError(uint32_t aCode) {
    throw EqxInitThread(aCode);
}

// ---- Timer threads ---------------------------------------------------------

TqxTimerThread::TqxTimerThread(int32_t aInterval, TqxThreadPriority aThreadPriority)
    : TqxInitThread(aThreadPriority), ttTimerInterval(aInterval) {}

void TqxTimerThread::BeforeDestruction() {
    // The flag goes up before the signal: in the other order, the woken loop could find it unset
    // and go back to waiting.
    Terminate();
    ttTimerEvent.SignalEvent();
    TqxInitThread::BeforeDestruction();
}

void TqxTimerThread::InnerExecute() {
    // The flag is tested again after the wait so that a wake-up meant to end the thread does not
    // call DoTimer. The interval counts from the end of a call: 1000 ms with a DoTimer of 200 ms
    // gives a call about every 1200 ms.
    while (!Terminated()) {
        // 0 (and a negative interval) waits without limit.
        ttTimerEvent.WaitForQuietly(ttTimerInterval > 0 ? static_cast<uint32_t>(ttTimerInterval)
                                                        : 0);
        if (Terminated())
            break;
        try {
            DoTimer();
        } catch (const std::exception&) {
            // Recorded, and the loop goes on; an exception of another type leaves the loop and
            // ends the thread.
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

// Engine threads.
//
// The engine's housekeeping runs on threads of these classes: a named thread
// (TqxThread), a thread that hands the outcome of its start-up back to its
// creator (TqxInternalInitThread), one that stays parked after its work until
// its owner releases it (TqxInternalWaitThread), one that does not
// (TqxInitThread), and timer threads that call their work at a fixed pause.
//
// A thread object is made by qxNewThread<T>(...), which constructs it and
// then starts it (the object is complete before its thread runs any of its
// virtual operations); a start-up-reporting thread raises its start-up's
// exception from qxNewThread in the creating thread. It is destroyed through
// its TqxOwnedThread (or qxReleaseAndNil): BeforeDestruction asks the thread
// to end, wakes it and joins it before any part of the object goes away.
//
// Waits are plain waits: nothing pumps window messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/values/qxllTypes.h"

QX_DECLARE_EXCEPTION(EqxThread, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxInternalInitThread, EqxThread);
QX_DECLARE_EXCEPTION(EqxInternalWaitThread, EqxInternalInitThread);
QX_DECLARE_EXCEPTION(EqxInitThread, EqxInternalWaitThread);

// Registers the thread-priority names ("IDLE" -15, "LOWEST" -2,
// "BELOW_NORMAL" -1, "NORMAL" 0, "ABOVE_NORMAL" 1, "HIGHEST" 2) as the integer
// constants of "TqxThreadPriority". Part of the library's registration.
void qxRegisterThreadPriorityNames();
void qxUnregisterThreadPriorityNames();

// True on the process's initial thread (the program's main thread).
bool qxIsMainThread();

// A semaphore with a maximum count: a release that would exceed it is
// refused, as the operating system's semaphores do.
class TqxSemaphore {
public:
    TqxSemaphore(int32_t initialCount, int32_t maximumCount);
    // False when the count is already at its maximum.
    bool Release();
    void Acquire();
    // False on time-out; a negative time-out waits without limit (ms).
    bool Acquire(int64_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int32_t count_;
    const int32_t maximum_;
};

// Destroys an engine object the engine's way: BeforeDestruction, then delete.
struct TqxObjectDeleter {
    void operator()(TqxObject* object) const noexcept { qxReleaseAndNil(object); }
};

class TqxThread : public TqxObject {
public:
    using TNotifyEvent = std::function<void(TqxThread& aSender)>;

    // The thread does not run until AfterConstruction (qxNewThread); a
    // suspended one runs from Start.
    TqxThread(bool aCreateSuspended, TqxThreadPriority aThreadPriority);
    ~TqxThread() override;

    // Starts the thread unless it was created suspended; names it first.
    virtual void AfterConstruction();
    // Ends the thread: asks it to terminate, wakes it and waits for its end.
    void BeforeDestruction() override;

    // Starts a thread created suspended; does nothing once started.
    void Start();
    // Sets the terminated flag and calls the termination-request hook.
    void Terminate();
    bool Terminated() const { return thTerminated.load(std::memory_order_acquire); }
    bool Finished() const;
    // Waits for the thread's end, at most aTimeout ms (-1: without limit);
    // true when it has ended. A thread never started counts as ended.
    bool WaitForEx(int64_t aTimeout);
    // Waits for the thread's end and joins it.
    void WaitFor();

    // The thread's name: the one given before construction ended, else the
    // class name.
    const std::u16string& Name() const { return qxtName; }
    void SetName(std::u16string_view aName) { qxtName = aName; }
    TqxThreadPriority Priority() const { return thPriority; }
    // Called on the ending thread itself after the thread body.
    void SetOnTerminate(TNotifyEvent aHandler) { thOnTerminate = std::move(aHandler); }
    // Set before the thread starts: the ending thread destroys its own
    // object (nobody owns it or joins it). It waits for its creator's
    // CreatorDone first, after which the creator touches it no more.
    void SetFreeOnTerminate(bool aValue) { thFreeOnTerminate = aValue; }
    void CreatorDone();
    // A thrown object that is no exception of the class library: the thread
    // ended with it (a thread never lets anything escape).
    std::exception_ptr FatalException() const;
    // The last exception HandleException received.
    std::exception_ptr LastHandledException() const;

protected:
    // The exception class of this thread (EqxThread at this level).
    [[noreturn]] virtual void RaiseThreadError(uint32_t aCode);
    // The thread's work.
    virtual void DoExecute() {}
    // Receives an exception of the class library raised by DoExecute (and by
    // the timer threads' work); keeps it as LastHandledException.
    virtual void HandleException(std::exception_ptr aException);
    // The termination-request hook: called by Terminate.
    virtual void TerminatedSet() {}

private:
    void Run();

    std::u16string qxtName;
    TqxThreadPriority thPriority;
    bool thCreateSuspended;
    std::thread thThread;
    std::atomic<bool> thTerminated{false};
    std::atomic<bool> thStarted{false};
    mutable std::mutex thMutex;
    std::condition_variable thFinishedCv;
    bool thFinished = false;
    std::exception_ptr thFatalException;
    std::exception_ptr thHandledException;
    TNotifyEvent thOnTerminate;
    bool thFreeOnTerminate = false;
    bool thCreatorDone = false;
};

template <class T>
using TqxOwnedThread = std::unique_ptr<T, TqxObjectDeleter>;

// Constructs a thread of class T and starts it. A start-up-reporting thread
// raises its start-up's exception here, after the thread has ended.
template <class T, class... Args>
TqxOwnedThread<T> qxNewThread(Args&&... args) {
    TqxOwnedThread<T> thread(new T(std::forward<Args>(args)...));
    thread->AfterConstruction();
    return thread;
}

// A thread whose start-up (DoBeforeExecute) runs before construction returns
// to the creator; a start-up failure is raised in the creator's thread and the
// work (InnerExecute) never runs.
class TqxInternalInitThread : public TqxThread {
public:
    explicit TqxInternalInitThread(TqxThreadPriority aThreadPriority);

    // Starts the thread, waits for its start-up and raises what it raised.
    void AfterConstruction() override;

protected:
    [[noreturn]] void RaiseThreadError(uint32_t aCode) override;
    void DoExecute() override;
    // Start-up work; nothing at this level.
    virtual void DoBeforeExecute() {}
    // Runs after the work, also when the work raises.
    virtual void DoAfterExecute() {}
    // The work; nothing at this level.
    virtual void InnerExecute() {}

private:
    TqxSemaphore itInitSemaphore{0, 1};
    std::exception_ptr itInitException;
};

// A start-up-reporting thread that stays parked after its work until its
// owner destroys it.
class TqxInternalWaitThread : public TqxInternalInitThread {
public:
    using TqxInternalInitThread::TqxInternalInitThread;

    void BeforeDestruction() override;
    // The work is done and the thread is parked.
    bool Waiting() const { return wtWaiting.load(std::memory_order_acquire); }

protected:
    [[noreturn]] void RaiseThreadError(uint32_t aCode) override;
    void DoAfterExecute() override;
    // Lets the parked thread end.
    void ReleaseWait() { wtWaitSemaphore.Release(); }

private:
    std::atomic<bool> wtWaiting{false};
    TqxSemaphore wtWaitSemaphore{0, 1};
};

// A start-up-reporting thread that is not parked after its work.
class TqxInitThread : public TqxInternalWaitThread {
public:
    using TqxInternalWaitThread::TqxInternalWaitThread;

    void AfterConstruction() override;

protected:
    [[noreturn]] void RaiseThreadError(uint32_t aCode) override;
};

// Calls DoTimer every aInterval ms (0: only when signalled), counted from the
// end of one run to the start of the next; Signal runs it at once, SignalAfter
// once after a delay.
class TqxTimerThread : public TqxInitThread {
public:
    TqxTimerThread(int32_t aInterval, TqxThreadPriority aThreadPriority);

    void BeforeDestruction() override;
    // Runs DoTimer at once; one signal causes one early run.
    void Signal();
    // Runs DoTimer once aDelay ms from now, unless a run comes first; a later
    // call replaces a delay that has not run out yet (a one-shot timer).
    void SignalAfter(uint32_t aDelay);
    int32_t Interval() const { return ttTimerInterval; }

protected:
    void InnerExecute() override;
    virtual void DoTimer() {}

private:
    TqxEvent ttTimerEvent;
    int32_t ttTimerInterval;
    // Set by Signal: the next wake runs DoTimer.
    std::atomic<bool> ttRunNow{false};
    // When the one-shot run is due, in steady-clock ms; 0 when none is set.
    std::atomic<int64_t> ttOneShotDue{0};
};

// A timer thread that calls a callback with itself as sender.
class TqxSimpleTimerThread : public TqxTimerThread {
public:
    using TCallback = std::function<void(TqxSimpleTimerThread& aSender)>;

    TqxSimpleTimerThread(int32_t aInterval, TqxThreadPriority aThreadPriority, TCallback aCallback);

protected:
    void DoTimer() override;

private:
    TCallback sttCallback;
};

// Threads and events of the platform: the calling thread's id and priority,
// and the event objects that stand in for the system's auto- and
// manual-reset events.
//
// A thread priority is the engine's number (-15 idle to 15 time-critical,
// 0 normal). Linux lets an unprivileged process lower a thread's scheduling
// priority but not raise it back, so the layer records the priority each
// thread last asked for and answers that: code that lowers a priority and
// later restores it sees the value it restored, whatever the system allowed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The system's id of the calling thread (never 0).
uint32_t qxpCurrentThreadId();

// The priority the calling thread last asked for; 0 for a new thread.
int32_t qxpThreadPriority();
// Records priority for the calling thread and asks the system for the
// matching scheduling priority; true when the system applied it.
bool qxpSetThreadPriority(int32_t priority);
// The nice value that stands for a priority.
int qxpNiceOfPriority(int32_t priority);

// The result of a wait.
enum TqxpWaitResult { qxpwSignalled, qxpwTimeout, qxpwFailed };

inline constexpr uint32_t qxpInfinite = 0xFFFFFFFF;

// An event: signalled or not. Setting a manual-reset event releases every
// waiter and it stays signalled until reset; an auto-reset event releases one
// waiter and resets itself.
class TqxpEvent {
public:
    TqxpEvent(bool manualReset, bool signalled)
        : manualReset_(manualReset), signalled_(signalled) {}
    // A waiter that saw the event set on the fast path may destroy it while
    // the Set that set it still notifies: wait for that Set to let go.
    ~TqxpEvent() { std::lock_guard lock(mutex_); }
    TqxpEvent(const TqxpEvent&) = delete;
    TqxpEvent& operator=(const TqxpEvent&) = delete;

    void Set();
    void Reset();
    // Waits at most timeoutMs milliseconds (qxpInfinite: no limit).
    TqxpWaitResult Wait(uint32_t timeoutMs);
    bool IsSignalled() const { return signalled_.load(std::memory_order_acquire); }

private:
    const bool manualReset_;
    // Read without the mutex on the fast path of a wait.
    std::atomic<bool> signalled_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

#include "platform/threads/qxpThreads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace {
thread_local int32_t tPriority = 0;
}

uint32_t qxpCurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

int32_t qxpThreadPriority() {
    return tPriority;
}

int qxpNiceOfPriority(int32_t priority) {
    if (priority <= -15)
        return 19;
    if (priority >= 15)
        return -20;
    // -2 .. 2 in steps of 5 nice levels; values between are clamped to that band.
    const int32_t p = priority < -2 ? -2 : priority > 2 ? 2 : priority;
    return -5 * p;
}

bool qxpSetThreadPriority(int32_t priority) {
    tPriority = priority;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(qxpCurrentThreadId()),
                       qxpNiceOfPriority(priority)) == 0;
}

void TqxpEvent::Set() {
    // Setting a set event changes nothing; most sets find it so.
    if (signalled_.load(std::memory_order_acquire))
        return;
    // Notified under the mutex: a waiter that wakes may destroy the event at
    // once, and must not do so while this call still uses it.
    std::lock_guard lock(mutex_);
    signalled_.store(true, std::memory_order_release);
    if (manualReset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void TqxpEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_.store(false, std::memory_order_release);
}

TqxpWaitResult TqxpEvent::Wait(uint32_t timeoutMs) {
    if (manualReset_ && signalled_.load(std::memory_order_acquire))
        return qxpwSignalled;
    try {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return signalled_.load(std::memory_order_relaxed); };
        if (timeoutMs == qxpInfinite) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
            return qxpwTimeout;
        }
        if (!manualReset_)
            signalled_.store(false, std::memory_order_relaxed);
        return qxpwSignalled;
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return qxpwFailed;
    }
}

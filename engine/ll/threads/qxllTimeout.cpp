/*
 * Keeps a deadline, a cancel flag and a priority window for each thread in a thread-local record,
 * and turns them into an exception or a count of remaining milliseconds when running code asks.
 * Nothing here interrupts a thread: a passed deadline or a cancel takes effect when the thread
 * itself next asks. TimeoutCheck and TimeoutRemaining also carry out the priority lowering that a
 * long-operation window arms. Nest enter and leave, and window begin and end, must pair up on the
 * same thread.
 */
#include "engine/ll/threads/qxllTimeout.h"

#include <time.h>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/threads/qxllTimeoutHooks.h"
#include "platform/threads/qxpThreads.h"

namespace {

constexpr TqxTick kIdleTurnInterval = 1000; // ms between offers of the idle turn
constexpr TqxTick kMinimumLeft = 10;        // ms a check still needs

// The calling thread's time-out record; zero at thread start.
struct TimeoutRecord {
    TqxTick deadline = 0;
    int32_t deadlineNesting = 0;
    TqxTick lastYield = 0;
    std::atomic<bool> cancel{false};
    int32_t longOperationNesting = 0;
    bool loweringPending = false;
    TqxTick threshold = 0;
    // Anything but qxNoSavedPriority means that the priority was lowered and the outermost end has
    // to put it back.
    int32_t savedPriority = qxNoSavedPriority;
    int32_t loweredPriority = 0;
};

thread_local TimeoutRecord tRecord;
thread_local TqxThreadActivity* tActivity = nullptr;
std::atomic<bool> gActivityTracking{false};

// The coarse monotonic clock: every engine call sets a deadline, and the
// coarse clock is read from memory the kernel keeps, where the fine one
// asks the (virtual) machine's clock each time (~20 ns against ~100 ns per
// call here). Its grain of a few milliseconds is finer than time-outs need.
TqxTick steadyTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return TqxTick(now.tv_sec) * 1000 + TqxTick(now.tv_nsec) / 1000000;
}

constinit std::atomic<TqxTickSource> gTickSource{&steadyTicks};

void lowerPriorityWhenDue(TimeoutRecord& r, TqxTick now) {
    if (r.loweringPending && r.threshold < now) {
        // Clearing the pending mark makes the lowering happen once per window; a second pass would
        // save the lowered priority as the one to restore.
        r.loweringPending = false;
        r.savedPriority = qxpThreadPriority();
        qxpSetThreadPriority(r.loweredPriority);
    }
}

} // namespace

TqxTick qxGetTickCount64() {
    return gTickSource.load(std::memory_order_acquire)();
}

void qxSetTickSource(TqxTickSource source) {
    gTickSource.store(source ? source : &steadyTicks, std::memory_order_release);
}

void TimeoutSet(uint32_t milliseconds, bool force) {
    TimeoutRecord& r = tRecord;
    if (!force && r.deadlineNesting >= 1)
        return;
    r.deadline = milliseconds == 0 ? qxNoDeadline : qxGetTickCount64() + milliseconds;
}

void TimeoutNestEnter() {
    ++tRecord.deadlineNesting;
}

void TimeoutNestLeave() {
    TimeoutRecord& r = tRecord;
    qxAssert(r.deadlineNesting > 0);
    --r.deadlineNesting;
}

void TimeoutCheck() {
    TimeoutRecord& r = tRecord;
    const TqxTick now = qxGetTickCount64();
    if (r.lastYield + kIdleTurnInterval < now) {
        qxThreadIdleTurn();
        // Read again because the callback may have used up time; the interval runs from the end of
        // the turn.
        r.lastYield = qxGetTickCount64();
    } else if (r.lastYield > now) {
        // The clock can step back when the tick source is replaced; without this no turn would
        // come until it had caught up with the old mark.
        r.lastYield = now;
    }
    if (r.cancel.load(std::memory_order_acquire))
        throw EqxServerException(qxeTimedOut, u"Processing cancelled");
    // The first test keeps the unsigned subtraction from wrapping. With the deadline at 1000010, a
    // check at 1000000 passes with 10 ms left and one at 1000001 fails with 9.
    if (r.deadline < now || r.deadline - now < kMinimumLeft)
        throw EqxServerException(qxeTimedOut);
    lowerPriorityWhenDue(r, now);
}

uint32_t TimeoutRemaining() {
    TimeoutRecord& r = tRecord;
    if (r.cancel.load(std::memory_order_acquire))
        return 1;
    if (r.deadline == qxNoDeadline || r.deadline == 0)
        return 0;
    const TqxTick now = qxGetTickCount64();
    if (r.deadline <= now)
        return 1;
    // TimeoutSet adds at most 2^32 - 1 ms, so what is left fits.
    const auto left = static_cast<uint32_t>(r.deadline - now);
    if (left > 1)
        lowerPriorityWhenDue(r, now);
    return left;
}

// The exchange reads and clears the flag in one step, so a cancel from another thread cannot fall
// between the two and get lost.
TqxTimeoutPause::TqxTimeoutPause()
    : deadline_(tRecord.deadline),
      cancelled_(tRecord.cancel.exchange(false, std::memory_order_acq_rel)) {
    tRecord.deadline = qxNoDeadline;
}

TqxTimeoutPause::~TqxTimeoutPause() {
    tRecord.deadline = deadline_;
    // Only true is written back, so a cancel that arrived during the pause stays set.
    if (cancelled_)
        tRecord.cancel.store(true, std::memory_order_release);
}

TqxTick TimeoutDeadline() {
    return tRecord.deadline;
}

std::atomic<bool>* TimeoutCancelFlag() {
    return &tRecord.cancel;
}

void TimeoutLongOperationBegin(uint32_t milliseconds) {
    TimeoutRecord& r = tRecord;
    if (++r.longOperationNesting != 1)
        return;
    r.savedPriority = qxNoSavedPriority;
    if (milliseconds != 0 && milliseconds != 0xFFFFFFFF) {
        r.loweringPending = true;
        r.threshold = qxGetTickCount64() + milliseconds;
    } else {
        r.loweringPending = false;
        r.loweredPriority = 0;
    }
}

void TimeoutLongOperationEnd() {
    TimeoutRecord& r = tRecord;
    if (r.longOperationNesting <= 0)
        return;
    if (--r.longOperationNesting != 0)
        return;
    // A window that ended before its threshold still has loweringPending set, and there is no
    // priority to put back.
    if (!r.loweringPending && r.savedPriority != qxNoSavedPriority)
        qxpSetThreadPriority(r.savedPriority);
    r.loweringPending = false;
    r.threshold = 0;
    r.savedPriority = qxNoSavedPriority;
    r.loweredPriority = 0;
}

void qxTimeoutHandlingStart() {
    qxSetTimeoutHooks(&TimeoutNestEnter, &TimeoutNestLeave, &TimeoutCancelFlag);
}

void qxTimeoutHandlingEnd() {
    qxSetTimeoutHooks(nullptr, nullptr, nullptr);
}

void qxSetThreadActivity(TqxThreadActivity* activity) {
    if (gActivityTracking.load(std::memory_order_relaxed))
        tActivity = activity;
}

TqxThreadActivity* qxGetThreadActivity() {
    return tActivity;
}

void qxSetThreadActivityTracking(bool on) {
    gActivityTracking.store(on, std::memory_order_relaxed);
}

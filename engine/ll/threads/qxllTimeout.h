// Per-thread time-outs and cancellation.
//
// Every public operation of a server object sets the calling thread's
// deadline from the object's time-out (TimeoutSet) before it starts; long
// loops of the storage and SQL layers call TimeoutCheck, which fails the
// operation with qxeTimedOut when the deadline has passed or the thread's cancel
// flag is set, offers the thread's idle callback a turn about once a second,
// and lowers the thread's priority once a long operation has run past its
// threshold. All state is the calling thread's own; nothing is locked.
//
// Ticks are 64-bit monotonic milliseconds (the coarse monotonic clock, a
// few milliseconds of grain): a deadline never wraps, and "no deadline" is
// a value of its own (qxNoDeadline) that no tick count reaches.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/ll/errors/qxllException.h"

QX_DECLARE_EXCEPTION(EqxServerException, EqxBaseException);

// Milliseconds of the monotonic clock.
using TqxTick = uint64_t;
inline constexpr TqxTick qxNoDeadline = UINT64_MAX;
// The smallest 32-bit signed value: no priority saved.
inline constexpr int32_t qxNoSavedPriority = INT32_MIN;

// The tick count now, from the installed tick source.
TqxTick qxGetTickCount64();
// Replaces the tick source process-wide (tests drive time with it); nullptr
// restores the monotonic clock.
using TqxTickSource = TqxTick (*)();
void qxSetTickSource(TqxTickSource source);

// When force is true or the deadline nesting is below 1: 0 ms means no
// deadline, any other value now + milliseconds. Otherwise nothing changes.
void TimeoutSet(uint32_t milliseconds, bool force);
// Deadline nesting + 1: inner TimeoutSet calls keep the outer deadline.
void TimeoutNestEnter();
// Deadline nesting - 1; an unmatched leave fails an assertion and leaves the
// nesting at 0.
void TimeoutNestLeave();
// Raises EqxServerException qxeTimedOut: "Processing cancelled" when the cancel
// flag is set; the code's own message when the deadline has passed or less
// than 10 ms remain (a thread that never set a deadline counts as passed).
void TimeoutCheck();
// 1 when cancelled or the deadline has passed; 0 when there is no deadline
// (none set, or TimeoutSet with 0); otherwise the milliseconds left.
uint32_t TimeoutRemaining();
// The deadline as a tick (qxNoDeadline for none, 0 when never set); filters
// pass it on and compare ticks with it.
TqxTick TimeoutDeadline();
// The calling thread's cancel flag. Another thread that holds the address
// sets it; the owning thread sees it at its next check.
std::atomic<bool>* TimeoutCancelFlag();
// Holds the calling thread's deadline and cancel off while it lives, for a
// step that undoes a failed change and must run to its end (a half-made
// index dropped after its build timed out); both are as before at its end.
class TqxTimeoutPause {
public:
    TqxTimeoutPause();
    ~TqxTimeoutPause();
    TqxTimeoutPause(const TqxTimeoutPause&) = delete;
    TqxTimeoutPause& operator=(const TqxTimeoutPause&) = delete;

private:
    TqxTick deadline_;
    bool cancelled_;
};
// Long-operation window: at the outermost begin with milliseconds other than
// 0 and 4294967295, the thread's priority is lowered to normal once the
// window has run that long (at a check); the outermost end restores it.
void TimeoutLongOperationBegin(uint32_t milliseconds);
void TimeoutLongOperationEnd();

// Installs the routines above into the time-out hooks (qxllTimeoutHooks.h)
// and puts the hooks' defaults back.
void qxTimeoutHandlingStart();
void qxTimeoutHandlingEnd();

// The thread's activity record, kept only while activity tracking is on
// (nothing turns it on, so it reads nullptr).
struct TqxThreadActivity;
void qxSetThreadActivity(TqxThreadActivity* activity);
TqxThreadActivity* qxGetThreadActivity();
void qxSetThreadActivityTracking(bool on);

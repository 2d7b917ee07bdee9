#include "engine/ll/threads/qxllTimeoutHooks.h"

#include "engine/ll/threads/qxllTimeout.h"

namespace {

void noNest() {}
std::atomic<bool>* noCancelFlag() {
    return nullptr;
}

// Constant-initialised with the time-out unit's routines: no code runs to
// install them, so they hold before anything else in the process runs.
constinit std::atomic<TqxTimeoutNestProc> gNestEnter{&TimeoutNestEnter};
constinit std::atomic<TqxTimeoutNestProc> gNestLeave{&TimeoutNestLeave};
constinit std::atomic<TqxTimeoutCancelFlagProc> gCancelFlag{&TimeoutCancelFlag};

} // namespace

void qxTimeoutHookNestEnter() {
    gNestEnter.load(std::memory_order_acquire)();
}

void qxTimeoutHookNestLeave() {
    gNestLeave.load(std::memory_order_acquire)();
}

std::atomic<bool>* qxTimeoutHookCancelFlag() {
    return gCancelFlag.load(std::memory_order_acquire)();
}

void qxSetTimeoutHooks(TqxTimeoutNestProc nestEnter, TqxTimeoutNestProc nestLeave,
                       TqxTimeoutCancelFlagProc cancelFlag) {
    gNestEnter.store(nestEnter ? nestEnter : &noNest, std::memory_order_release);
    gNestLeave.store(nestLeave ? nestLeave : &noNest, std::memory_order_release);
    gCancelFlag.store(cancelFlag ? cancelFlag : &noCancelFlag, std::memory_order_release);
}

// Time-out hooks: entry points through which units reach the calling thread's
// time-out state without depending on the time-out unit (qxllTimeout.h).
//
// The defaults do nothing (nest enter and leave) and answer nullptr (the
// cancel-flag address). The time-out unit's routines are installed from the
// start, by constant initialisation, so no code has to run first;
// qxTimeoutHandlingEnd puts the defaults back and qxTimeoutHandlingStart
// installs the unit's routines again.
#pragma once

#include <atomic>

using TqxTimeoutNestProc = void (*)();
using TqxTimeoutCancelFlagProc = std::atomic<bool>* (*)();

// Call the installed routines.
void qxTimeoutHookNestEnter();
void qxTimeoutHookNestLeave();
// The calling thread's cancel flag, or nullptr.
std::atomic<bool>* qxTimeoutHookCancelFlag();

// Installs the three routines; nullptr installs the default of that hook.
void qxSetTimeoutHooks(TqxTimeoutNestProc nestEnter, TqxTimeoutNestProc nestLeave,
                       TqxTimeoutCancelFlagProc cancelFlag);

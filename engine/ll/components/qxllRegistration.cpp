/*
 * Keeps the thread-priority names registered at most once, with a flag guarded by a mutex.
 */
#include "engine/ll/components/qxllRegistration.h"

#include <mutex>

#include "engine/ll/threads/qxllThread.h"

namespace {
std::mutex gMutex;
bool gRegistered = false;
} // namespace

void qxllRegisterClasses() {
    std::lock_guard lock(gMutex);
    if (gRegistered)
        return;
    qxRegisterThreadPriorityNames();
    // Set last, so a registration that throws can be tried again.
    gRegistered = true;
}

void qxllUnregisterClasses() {
    std::lock_guard lock(gMutex);
    if (!gRegistered)
        return;
    qxUnregisterThreadPriorityNames();
    gRegistered = false;
}

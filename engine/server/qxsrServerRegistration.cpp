/*
 * Enters the server engine, session and database classes so that they can be created, and takes
 * them out again, with a mutex and a flag making repeated calls harmless.
 */
#include "engine/server/qxsrServerRegistration.h"

#include <mutex>

#include "engine/server/qxsrServerDatabase.h"
#include "engine/server/qxsrServerEngine.h"
#include "engine/server/qxsrServerSession.h"
#include "engine/storage/qxsrRegistration.h"

namespace {

std::mutex gMutex;
bool gRegistered = false;

} // namespace

void qxServerRegisterClasses() {
    std::lock_guard lock(gMutex);
    if (gRegistered)
        return;
    qxsrRegisterClasses();
    TqxRegisterableComponent::Register(TqxServerEngine::StaticClass());
    qxsrRegisterServerSessions();
    qxsrRegisterServerDatabases();
    // Set last: if a step above throws, the next call runs them all again.
    gRegistered = true;
}

void qxServerUnregisterClasses() {
    std::lock_guard lock(gMutex);
    if (!gRegistered)
        return;
    qxsrSetServerSessionClass(nullptr);
    qxsrSetServerDatabaseClass(nullptr);
    TqxRegisterableComponent::Unregister(TqxServerEngine::StaticClass());
    qxsrUnregisterClasses();
    gRegistered = false;
}

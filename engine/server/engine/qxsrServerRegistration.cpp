/*
 * Puts the server engine's classes into the component registry at start-up and takes them out
 * again at shut-down. Both functions share one mutex and one flag, so a repeated or concurrent
 * call finds the work done and returns.
 */
#include "engine/server/engine/qxsrServerRegistration.h"

#include <mutex>

#include "engine/server/cursors/qxseRefIntEngine.h"
#include "engine/server/fulltext/qxsrFulltextCursorEngine.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/mappers/qxsrRecordMapperEngine.h"
#include "engine/storage/common/qxsrRegistration.h"

namespace {

std::mutex gMutex;
bool gRegistered = false;

} // namespace

void qxServerRegisterClasses() {
    std::lock_guard lock(gMutex);
    if (gRegistered)
        return;
    // The storage's classes go in first and come out last, so they are registered for as long as
    // the server classes are.
    qxsrRegisterClasses();
    TqxRegisterableComponent::Register(TqxServerEngine::StaticClass());
    qxsrRegisterServerSessions();
    qxsrRegisterServerDatabases();
    qxRegisterFulltextTableEngines();
    qxRegisterFulltextCursorEngines();
    qxRegisterRefIntegrityEngines();
    qxsrRegisterMapperEngines();
    // Set last: if a step above throws, the flag stays false and a later call runs the whole
    // sequence again.
    gRegistered = true;
}

void qxServerUnregisterClasses() {
    std::lock_guard lock(gMutex);
    if (!gRegistered)
        return;
    qxsrUnregisterMapperEngines();
    qxUnregisterRefIntegrityEngines();
    qxUnregisterFulltextCursorEngines();
    qxUnregisterFulltextTableEngines();
    qxsrSetServerSessionClass(nullptr);
    qxsrSetServerDatabaseClass(nullptr);
    TqxRegisterableComponent::Unregister(TqxServerEngine::StaticClass());
    qxsrUnregisterClasses();
    gRegistered = false;
}

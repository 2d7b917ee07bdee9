/*
 * Counts records by walking a cursor from its beginning to the end, on the task's own thread.
 * DoWork reports through snapshots and stops at a cancel, then frees cursor and database before
 * the last snapshot gives the result. The constructor enters the task in the client cursor's tie
 * under the tie's mutex, and PrepareDestroy leaves it once the work has stopped.
 */
#include "engine/server/tasks/qxsrServerRecCountTask.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/tables/qxsrServerDatabase.h"

namespace {

std::mutex gRecCountHookMutex;
TqxServerGetRecCountTaskInfo::TSnapshotHook gRecCountHook;

} // namespace

TqxServerGetRecCountTaskInfo::TqxServerGetRecCountTaskInfo(TqxServerDatabase* aDatabase,
                                                           TqxServerTableCursor* aCursor,
                                                           TqxRecordCountOption aOption,
                                                           uint32_t aTotal,
                                                           std::shared_ptr<TqxServerTaskTie> aTie)
    : TqxServerTaskInfo(aCursor->Session(), qxtpNormal, aTotal), rciDatabase(aDatabase),
      rciCursor(aCursor), rciOption(aOption), rciTie(std::move(aTie)) {
    if (rciTie) {
        std::lock_guard lock(rciTie->mutex);
        rciTie->task = this;
    }
}

uint32_t TqxServerGetRecCountTaskInfo::SnapshotEvery(uint32_t aTotal) {
    // A total of 250 gives 2 and one of 50 gives 0, raised to 1 because DoWork divides by it.
    return std::max<uint32_t>(1, aTotal / 100);
}

TqxServerGetRecCountTaskInfo::TSnapshotHook
TqxServerGetRecCountTaskInfo::SetSnapshotHook(TSnapshotHook aHook) {
    std::lock_guard lock(gRecCountHookMutex);
    return std::exchange(gRecCountHook, std::move(aHook));
}

void TqxServerGetRecCountTaskInfo::DoWork() {
    TSnapshotHook hook;
    {
        std::lock_guard lock(gRecCountHookMutex);
        // A copy, so the hook runs without the mutex and may itself be replaced meanwhile.
        hook = gRecCountHook;
    }
    const uint32_t every = SnapshotEvery(Total());
    TqxServerTableCursor& cursor = *rciCursor;
    // The twin's filters are the count's (the client's stay where they are):
    // no filter time-out, from the beginning.
    cursor.sbcDisableFilterTimeout();
    cursor.sbcSetToBegin();
    uint32_t count = 0;
    uint32_t error = 0;
    while ((error = cursor.sbcRecordGetNext(qxltNoLock, nullptr)) == 0) {
        ++count;
        if (Cancelled()) {
            error = qxeUpdateAborted;
            break;
        }
        if (count % every == 0) {
            if (hook)
                hook(count);
            if (MakeSnapshot(count, 0, 0)) {
                error = qxeUpdateAborted;
                break;
            }
        }
    }
    // Reaching the end is how a full count finishes, so it is no error.
    if (error == qxeAtEndOfTable)
        error = 0;
    // The local reference cursor is dangling from here on.
    FreeWork();
    MakeSnapshot(count, count, error);
}

void TqxServerGetRecCountTaskInfo::FreeWork() {
    // Clearing the members lets PrepareDestroy call this again after DoWork has.
    TqxAbstractServerObject::Free(std::exchange(rciCursor, nullptr));
    TqxAbstractServerObject::Free(std::exchange(rciDatabase, nullptr));
}

void TqxServerGetRecCountTaskInfo::PrepareDestroy() {
    // The work has stopped (or never ran) once the inherited step returns.
    TqxServerTaskInfo::PrepareDestroy();
    qxsrLeaveTaskTie(rciTie, this);
    FreeWork();
}

/*
 * Runs the rebuild of one index as a server task. DoWork hands the rebuild to the cursor and uses
 * its progress callback to count records, take snapshots and pass on a cancel. The result reaches
 * the client in a last snapshot, taken after WorkDone, so the derived task has given up its cursor
 * and database before the final status shows. PrepareDestroy calls WorkDone too, which covers a
 * task whose work never ran.
 */
#include "engine/server/tasks/qxsrServerRebuildIndexTask.h"

#include <algorithm>
#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

namespace {

// The transaction size of the rebuild: a third of the cache, at most 256 MB,
// in blocks of aBlockBytes.
uint32_t rebuildTransBlocks(const TqxServerTableCursor& aCursor, uint32_t aBlockBytes) {
    const auto* database = dynamic_cast<const TqxServerDatabase*>(aCursor.Database());
    int64_t megabytes = 256;
    if (database != nullptr)
        megabytes = std::min<int64_t>(
            database->Folder()->ServerEngine()->BufferManager()->bmMaxRAM / 3, 256);
    // The product is taken in 64 bits: 256 MB in blocks of 4096 bytes gives 268435456 / 4096 =
    // 65536. A table without files passes 0 and gets 0 instead of a division by zero.
    return aBlockBytes == 0 ? 0 : uint32_t(megabytes * 1048576 / aBlockBytes);
}

} // namespace

TqxBaseServerRebuildIndexTaskInfo::TqxBaseServerRebuildIndexTaskInfo(TqxServerTableCursor* aCursor,
                                                                     int32_t aIndexID)
    : TqxServerTaskInfo(aCursor->Session(), qxtpNormal, 0), riiCursor(aCursor),
      riiIndexID(aIndexID) {
    SetTotal(aCursor->Table().sbtRecordEngine->GetRecordCount(nullptr));
}

void TqxBaseServerRebuildIndexTaskInfo::DoWork() {
    riiRecordsRead = 0;
    riiRecordsWritten = 0;
    riiError = 0;
    TqxServerTableCursor& cursor = *riiCursor;
    const auto& files = cursor.Table().sbtBlockAccess;
    riiMaxTransSize =
        rebuildTransBlocks(cursor, files.empty() ? 0 : files[0]->GetfiBlockSizeBytes());
    riiError = cursor.stcRebuildIndex(riiIndexID, [&](uint32_t aRead) -> uint32_t {
        riiRecordsRead = aRead;
        // A cancel is looked for on every call, a snapshot is taken only on every tenth record.
        if (Cancelled() ||
            (aRead % kSnapshotEvery == 0 && MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0)))
            return qxeUpdateAborted;
        return 0;
    });
    // After a failure the written count stays 0, since the level was rolled back.
    if (riiError == 0)
        riiRecordsWritten = riiRecordsRead;
    WorkDone();
    MakeSnapshot(riiRecordsRead, riiRecordsWritten, riiError);
}

TqxServerRebuildIndexTaskInfo::TqxServerRebuildIndexTaskInfo(TqxServerDatabase* aDatabase,
                                                             TqxServerTableCursor* aCursor,
                                                             int32_t aIndexID)
    : TqxBaseServerRebuildIndexTaskInfo(aCursor, aIndexID) {
    riiDatabase = aDatabase;
}

void TqxServerRebuildIndexTaskInfo::WorkDone() {
    // The exchange clears the member first, so a second call cannot free the same cursor again.
    // The cursor goes before the database it is open on.
    TqxAbstractServerObject::Free(std::exchange(riiCursor, nullptr));
    TqxAbstractServerObject::Free(std::exchange(riiDatabase, nullptr));
}

void TqxServerRebuildIndexTaskInfo::PrepareDestroy() {
    // The work has stopped (or never ran) once the inherited step returns.
    TqxBaseServerRebuildIndexTaskInfo::PrepareDestroy();
    WorkDone();
}

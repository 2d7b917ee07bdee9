// The background task that rebuilds one index of a table.
//
// The work runs in one transaction level of the cursor's own database, never
// through a public operation: the task takes no session lock, so the client
// goes on using its session (on other tables) while an index is rebuilt.
// Inside the level the index's keys are deleted and its bulk builder makes
// the new tree from the records in storage order; a refused key (9729), a
// cancel (13062) or any other failure rolls the whole level back, and a
// crash before its commit leaves the index as it was: no committed partial
// index exists at any moment. Blocks the level cannot keep in the cache go
// to temporary storage.
#pragma once

#include <cstdint>

#include "engine/server/tasks/qxsrServerTask.h"

class TqxServerDatabase;
class TqxServerTableCursor;

// Rebuilds index number aIndexID through aCursor (exclusive, read-write),
// which the task does not own. Total: the table's record count.
class TqxBaseServerRebuildIndexTaskInfo : public TqxServerTaskInfo {
    QX_CLASS(TqxBaseServerRebuildIndexTaskInfo, TqxServerTaskInfo)
public:
    TqxBaseServerRebuildIndexTaskInfo(TqxServerTableCursor* aCursor, int32_t aIndexID);

    int32_t IndexID() const { return riiIndexID; }
    // Blocks per transaction a third of the cache (at most 256 MB) holds:
    // the size above which the cache parks the level's blocks.
    uint32_t MaxTransSize() const { return riiMaxTransSize; }
    // Records between two snapshots.
    static constexpr uint32_t kSnapshotEvery = 10;

protected:
    void DoWork() override;
    // After the work, before its last snapshot; nothing here.
    virtual void WorkDone() {}

    TqxServerDatabase* riiDatabase = nullptr;
    TqxServerTableCursor* riiCursor;
    int32_t riiIndexID;
    uint32_t riiError = 0;
    uint32_t riiMaxTransSize = 0;
    uint32_t riiRecordsRead = 0;
    uint32_t riiRecordsWritten = 0;
};

// The task of a database's rebuild: it owns its auxiliary database and the
// cursor on it, and frees both when the work ends (the database at the
// latest when the task goes).
class TqxServerRebuildIndexTaskInfo : public TqxBaseServerRebuildIndexTaskInfo {
    QX_CLASS(TqxServerRebuildIndexTaskInfo, TqxBaseServerRebuildIndexTaskInfo)
public:
    TqxServerRebuildIndexTaskInfo(TqxServerDatabase* aDatabase, TqxServerTableCursor* aCursor,
                                  int32_t aIndexID);

protected:
    void WorkDone() override;
    void PrepareDestroy() override;
};

// The background task that verifies the running checksums of a table's
// files.
//
// A file whose encryption engine keeps a checksum stores it in block 0; the
// engine folds every block after block 0 into it as the block is written.
// Verifying folds the same blocks again, as they lie on disk (raw) or
// through the cookies their reading gives, and compares the result with
// the stored checksum: equal marks the file verified, different clears the
// mark and ends the task with qxeCorruptHeader. Files without a checksum,
// and files verified before when no recheck is forced, are only counted.
//
// The task owns its auxiliary database and the exclusive, read-only cursor
// on it, and frees both when the work ends (the database at the latest when
// the task goes).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/server/tasks/qxsrServerTask.h"

class TqxBaseFile;
class TqxServerDatabase;
class TqxServerRootTable;
class TqxServerTableCursor;

class TqxServerVerifyChecksumTaskInfo : public TqxServerTaskInfo {
    QX_CLASS(TqxServerVerifyChecksumTaskInfo, TqxServerTaskInfo)
public:
    // Total: the used blocks of all files of aCursor's table.
    TqxServerVerifyChecksumTaskInfo(TqxServerDatabase* aDatabase, TqxServerTableCursor* aCursor,
                                    bool aRaw, bool aForceRecheck);

    // The work's deadline: 24 hours.
    static constexpr uint32_t kDeadline = 86400000;

protected:
    void DoWork() override;
    void PrepareDestroy() override;

private:
    // Folds the used blocks of aFile after block 0 and compares; 0, the
    // mismatch (qxeCorruptHeader) or qxeUpdateAborted when cancelled.
    uint32_t VerifyFile(TqxBaseFile& aFile);
    void FreeWork();

    bool vctiRaw;
    bool vctiForceRecheck;
    TqxServerDatabase* vctiDatabase;
    TqxServerTableCursor* vctiCursor;
    TqxServerRootTable* vctiTable;
    // The table's file count and the file being verified.
    int32_t vctiFiles = 0;
    int32_t vctiFile = 0;
    uint32_t vctiError = 0;
    // Blocks counted so far.
    uint32_t vctiCount = 0;
    std::vector<uint8_t> vctiChecksum;
};

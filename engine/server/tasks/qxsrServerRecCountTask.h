// The background task that counts the records of a cursor (its
// asynchronous record count).
//
// The count runs on a read-only twin of the client's cursor: the same
// table, index, range and (when the count keeps them) record and key
// filters, opened on an auxiliary database of the same folder. The task
// owns the twin and its database and frees both when the work ends; it
// never touches the client's cursor or takes the session's lock, so the
// client goes on using its session (and that cursor) while the count runs.
// Each step of the walk holds the table's content lock only for itself, so
// the client's commits go through between two steps.
//
// The client's cursor is tied to the task: closing the cursor cancels the
// count and waits for its work to stop; the task stays the client's to free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/server/tasks/qxsrServerTask.h"

class TqxServerDatabase;
class TqxServerTableCursor;

class TqxServerGetRecCountTaskInfo : public TqxServerTaskInfo {
    QX_CLASS(TqxServerGetRecCountTaskInfo, TqxServerTaskInfo)
public:
    // aCursor: the twin on aDatabase (both owned); aTotal: the quick count;
    // aTie: the client cursor's tie, which the task enters.
    TqxServerGetRecCountTaskInfo(TqxServerDatabase* aDatabase, TqxServerTableCursor* aCursor,
                                 TqxRecordCountOption aOption, uint32_t aTotal,
                                 std::shared_ptr<TqxServerTaskTie> aTie);

    TqxRecordCountOption Option() const { return rciOption; }
    // Records between two snapshots: max(1, total div 100).
    static uint32_t SnapshotEvery(uint32_t aTotal);
    // Tests only: called on the work's thread before each snapshot with the
    // records counted so far; nullptr removes it. Answers the previous one.
    using TSnapshotHook = std::function<void(uint32_t aCounted)>;
    static TSnapshotHook SetSnapshotHook(TSnapshotHook aHook);

protected:
    void DoWork() override;
    void PrepareDestroy() override;

private:
    void FreeWork();

    TqxServerDatabase* rciDatabase;
    TqxServerTableCursor* rciCursor;
    TqxRecordCountOption rciOption;
    std::shared_ptr<TqxServerTaskTie> rciTie;
};

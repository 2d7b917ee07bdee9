// The background task that restructures a table: its records copied into a
// new table of the new layout, which then takes the old table's name.
//
// The database's restructure (sdTableRestructure) prepares the work on an
// auxiliary database: a cursor on the table (exclusive, read-only), a new
// table "_REST<n>" built from the new dictionary and a cursor on it, and
// hands them to the task. The work:
//
//   streams   the table's named streams (but its dictionary and its name)
//             go to the new table
//   copy      per table (the root, then each nested table the mapper
//             pairs): every record mapped into the new layout in one level,
//             keys through the bulk builders; the level commits only when
//             every record went in and both tables hold as many
//   switch    the old table takes a backup name, the new one the old
//             table's name, and the backup goes
//
// A failure anywhere before the switch deletes the new table: the old one
// stays as it was, records, indices and name. A failed switch puts the old
// table back under its name. The task owns the auxiliary database and the
// cursors and frees them when its work ends (or when it goes unrun).
//
// A backup (sdTableBackup) is the same copy into a table of another folder,
// made on a second auxiliary database there: the source is read in one
// snapshot, so that other sessions' commits meanwhile give no copy of two
// states, and the copy is built under a work name that it leaves for the
// source's name, never replacing a table, only once it is whole and
// committed; a failure or a cancel deletes it. The source is not touched.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/server/tasks/qxsrServerTask.h"

class TqxBaseRecordMapperDescriptor;
class TqxBaseTableMapperDescriptor;
class TqxServerDatabase;
class TqxServerRestructureContainer;
class TqxServerRestructureTaskInfo;
class TqxServerTableCursor;

// Frees a server object (a cursor, a database) when its holder goes.
struct TqxServerRestructureFree {
    void operator()(TqxAbstractServerObject* aObject) const;
};
using TqxRestructureCursorPtr = std::unique_ptr<TqxServerTableCursor, TqxServerRestructureFree>;
using TqxRestructureDatabasePtr = std::unique_ptr<TqxServerDatabase, TqxServerRestructureFree>;

// One table of the copy: the root table or a nested one.
class TqxServerRestructureNode : public TqxObject {
public:
    // aMapperDesc (nullptr: nothing is copied) belongs to the container.
    TqxServerRestructureNode(TqxServerRestructureContainer* aOwner, TqxRestructureCursorPtr aSource,
                             TqxRestructureCursorPtr aTarget,
                             const TqxBaseRecordMapperDescriptor* aMapperDesc);
    ~TqxServerRestructureNode() override;

    // The copy of this table: 0, or the failure (its text in the thread's
    // last-error slot).
    uint32_t Work();

    uint32_t RecordCount() const { return srnRecordCount; }
    uint32_t RecordsRead() const { return srnRecordsRead; }
    uint32_t RecordsWritten() const { return srnRecordsWritten; }

private:
    friend class TqxServerRestructureContainer;

    bool Cancelled() const;

    TqxServerRestructureContainer* srnOwner;
    TqxRestructureCursorPtr srnSourceCursor;
    TqxRestructureCursorPtr srnTargetCursor;
    const TqxBaseRecordMapperDescriptor* srnMapperDesc;
    uint32_t srnRecordCount = 0;
    uint32_t srnRecordsRead = 0;
    uint32_t srnRecordsWritten = 0;
};

// The work of one restructure over the nodes of its tables.
class TqxServerRestructureContainer : public TqxObject {
public:
    // Takes over the auxiliary database (source and target alike) and the
    // cursors on the source and target root tables; a failure (a nested
    // table that cannot be opened) raises, with everything taken over freed.
    // A container that goes without its work deletes the target table.
    // A backup gives the target's own auxiliary database (aTargetDatabase)
    // and the name its copy takes once committed (aBackupName).
    TqxServerRestructureContainer(TqxRestructureDatabasePtr aDatabase,
                                  TqxRestructureCursorPtr aSource,
                                  const TqxBaseTableMapperDescriptor& aMapperDesc,
                                  TqxRestructureCursorPtr aTarget,
                                  TqxRestructureDatabasePtr aTargetDatabase = nullptr,
                                  std::u16string_view aBackupName = {});
    ~TqxServerRestructureContainer() override;

    // The records of every node.
    uint32_t TotalRecords() const;
    // Streams, copies and the switch of the names; 0 or the first failure.
    // The cursors and the auxiliary database are freed when it returns.
    uint32_t Work();

    // The counts of the nodes done and of the running one.
    uint32_t RecordsRead() const { return srcBaseRecordsRead + srcCurrentRecordsRead; }
    uint32_t RecordsWritten() const { return srcBaseRecordsWritten + srcCurrentRecordsWritten; }

private:
    friend class TqxServerRestructureNode;

    // A node's progress: true when the task was cancelled.
    bool Progress(uint32_t aRead, uint32_t aWritten);
    // A node for each nested table aMapper pairs, below the path aPath.
    void AddNested(const TqxBaseTableMapperDescriptor& aMapper, const std::u16string& aPath);
    // The source's named streams (but its dictionary and name) into the
    // target.
    void TransferStreams();
    // After the copies: the target deleted (aResult not 0) or put in the
    // source's place; the cursors and the auxiliary database freed. The
    // answer: aResult or the switch's failure.
    uint32_t Switch(uint32_t aResult);
    // The backup's end: the copy (committed) takes its name in the target
    // folder, or is deleted (aResult not 0, or the rename failed); the
    // target folder's idle tables closed; both databases freed.
    uint32_t BackupEnd(uint32_t aResult);
    // The database the target cursors are opened on.
    TqxServerDatabase& TargetDatabase() const {
        return srcTargetDatabase ? *srcTargetDatabase : *srcSourceDatabase;
    }

    TqxServerRestructureTaskInfo* srcOwner = nullptr;
    // Declared first, so freed after the nodes' cursors.
    TqxRestructureDatabasePtr srcSourceDatabase;
    // A backup's second auxiliary database, on the target folder (else
    // nullptr: the source's is the target's too).
    TqxRestructureDatabasePtr srcTargetDatabase;
    std::vector<std::unique_ptr<TqxServerRestructureNode>> srcNodes;
    std::unique_ptr<TqxBaseTableMapperDescriptor> srcMapperDesc;
    std::u16string srcPassword;
    std::u16string srcSourceName;
    std::u16string srcTargetName;
    // A backup's final name (the source's).
    std::u16string srcBackupName;
    uint32_t srcBaseRecordsRead = 0;
    uint32_t srcBaseRecordsWritten = 0;
    uint32_t srcCurrentRecordsRead = 0;
    uint32_t srcCurrentRecordsWritten = 0;

    friend class TqxServerRestructureTaskInfo;
};

class TqxServerRestructureTaskInfo : public TqxServerTaskInfo {
    QX_CLASS(TqxServerRestructureTaskInfo, TqxServerTaskInfo)
public:
    // Total: the records of every node of aContainer.
    TqxServerRestructureTaskInfo(TqxAbstractSession* aSession,
                                 std::unique_ptr<TqxServerRestructureContainer>& aContainer);

    // Records between two snapshots.
    static constexpr uint32_t kSnapshotEvery = 10;

    // Refused (0, nothing changed) once the switch of the names has begun:
    // the status never says 13062 of a table that was restructured.
    uint32_t Cancel() override;
    // The work's point of no return, before the switch: false when the
    // task was cancelled first.
    bool BeginSwitch();

protected:
    void DoWork() override;
    // A task that never ran frees what it was given.
    void PrepareDestroy() override;

private:
    std::unique_ptr<TqxServerRestructureContainer> rtiContainer;
    // Guards rtiSwitching against a cancel at the same moment.
    std::mutex rtiSwitchMutex;
    bool rtiSwitching = false;
};

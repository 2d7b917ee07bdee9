/*
 * Rebuilds a table by copying its streams and records, nested tables included, into a new table
 * that is already open. One node copies one source and target pair; the container runs its nodes
 * in order, adds up their counts and then finishes. Without a target database the new table takes
 * the old one's name; with one, it is renamed to the backup name there. Either finisher, given a
 * nonzero code, deletes the new table instead, and both release the source database, which tells
 * the destructor that nothing is left to undo. The task owns the container, passes on progress and
 * settles whether a cancel still counts.
 */
#include "engine/server/tasks/qxsrServerRestructureTask.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/mappers/qxsdRecordMapperEngineBase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdTableMapperDescriptorBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/storage/common/qxsrStorageTypes.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

namespace {

// The table's own streams, which the new table writes itself.
bool restructureKeepsOwnStream(std::u16string_view aName) {
    return qxSameNameIC(aName, u"DICT") || qxSameNameIC(aName, u"$TableName");
}

// Raises a failed step's code (its text stays in the thread's slot).
void restructureCheck(uint32_t aCode) {
    // Codes become exceptions here, so callers can chain steps without testing each one. Inside
    // the container's Work they are caught and turned back into a code; from the constructor they
    // reach whoever builds the container.
    if (aCode != 0)
        qxRaiseOnError(aCode);
}

// The work table's note goes; one that cannot is no failure of the work
// (the folder's next recovery finds nothing of the table and removes it),
// only logged.
void forgetWork(TqxServerFolder& aFolder, const std::u16string& aWork) {
    try {
        // An exception must not get out, because the callers have already settled their result.
        // Converting it can replace the thread's last error text, one reason both finishers save
        // that text first and restore it at the end.
        aFolder.sfWorkEnd(aWork);
    } catch (...) {
        aFolder.asoConvertException(std::current_exception());
    }
}

} // namespace

// Server objects are released through Free rather than a plain delete, so a smart pointer with
// this deleter can hold them.
void TqxServerRestructureFree::operator()(TqxAbstractServerObject* aObject) const {
    TqxAbstractServerObject::Free(aObject);
}

// ---- node --------------------------------------------------------------------------------

TqxServerRestructureNode::TqxServerRestructureNode(TqxServerRestructureContainer* aOwner,
                                                   TqxRestructureCursorPtr aSource,
                                                   TqxRestructureCursorPtr aTarget,
                                                   const TqxBaseRecordMapperDescriptor* aMapperDesc)
    : srnOwner(aOwner), srnSourceCursor(std::move(aSource)), srnTargetCursor(std::move(aTarget)),
      srnMapperDesc(aMapperDesc) {
    // Counted through the member, since aSource has been moved from by now. The figure is taken
    // once, so the task's total stays fixed while the copy runs.
    srnRecordCount = srnSourceCursor->Table().sbtRecordEngine->GetRecordCount(nullptr);
}

TqxServerRestructureNode::~TqxServerRestructureNode() = default;

// Copies the records of one table pair and returns 0 or an error code. The read count follows the
// copy as it runs; the written count stays 0 unless the whole copy succeeds.
uint32_t TqxServerRestructureNode::Work() {
    srnRecordsRead = 0;
    srnRecordsWritten = 0;
    // Without a record mapper there are no records to carry over, which counts as success with
    // both counts at 0.
    if (srnMapperDesc == nullptr)
        return 0;
    std::unique_ptr<TqxBaseRecordMapperEngine> mapper = TqxBaseRecordMapperEngine::CreateFor(
        srnMapperDesc, srnSourceCursor.get(), srnTargetCursor.get());
    uint32_t result = srnTargetCursor->stcRestructureFrom(
        *srnSourceCursor, *mapper, [&](uint32_t aRead) -> uint32_t {
            srnRecordsRead = aRead;
            // A cancel is looked for at each call, a snapshot is made only when aRead is a
            // multiple of kSnapshotEvery. With an interval of 100, reads 100 and 200 would report
            // and 150 would not. Progress returning true also asks for a stop.
            if (Cancelled() || (aRead % TqxServerRestructureTaskInfo::kSnapshotEvery == 0 &&
                                          srnOwner->Progress(aRead, 0)))
                return qxeUpdateAborted;
            return 0;
        });
    if (result == 0)
        srnRecordsWritten = srnRecordsRead;
    // Progress stands first in the condition so that the last counts are reported after a failure
    // too. The test of result keeps an earlier error from being replaced by the abort code.
    if (srnOwner->Progress(srnRecordsRead, srnRecordsWritten) && result == 0)
        result = qxeUpdateAborted;
    return result;
}

// ---- container ---------------------------------------------------------------------------

TqxServerRestructureContainer::TqxServerRestructureContainer(
    TqxRestructureDatabasePtr aDatabase, TqxRestructureCursorPtr aSource,
    const TqxBaseTableMapperDescriptor& aMapperDesc, TqxRestructureCursorPtr aTarget,
    TqxRestructureDatabasePtr aTargetDatabase, std::u16string_view aBackupName)
    : srcSourceDatabase(std::move(aDatabase)), srcTargetDatabase(std::move(aTargetDatabase)),
      srcBackupName(aBackupName) {
    // These references are taken before the pointers are moved into the node; aSource and aTarget
    // are empty afterwards, while the cursors themselves live on.
    TqxServerTableCursor& source = *aSource;
    TqxServerTableCursor& target = *aTarget;
    // The cursors belong to their node before anything may fail.
    srcNodes.push_back(std::make_unique<TqxServerRestructureNode>(this, std::move(aSource),
                                                                  std::move(aTarget), nullptr));
    // The nodes keep raw pointers to record mappers inside this descriptor, so the container holds
    // its own duplicate for as long as they need it. The first node starts with a null mapper
    // because duplicating may throw.
    srcMapperDesc = aMapperDesc.Duplicate();
    srcNodes.front()->srnMapperDesc = srcMapperDesc->RecordMapper();
    source.Table().sbtRoot->GetExtractPassword(srcPassword);
    srcSourceName = source.Table().FullName();
    srcTargetName = target.Table().FullName();
    // A file on disk commits the copy's large levels write-through.
    TqxServerRootTable& root = *target.Table().sbtRoot;
    if (!root.srtFiles.empty() && !qxfaHas(root.srtFiles[0]->fiAttributes, qxfaTemporary) &&
        !qxfaHas(root.srtFiles[0]->fiAttributes, qxfaMemTable))
        for (const auto& file : root.srtFiles)
            file->fiAttributes |= qxfaSet(qxfaTransWriteThrough);
    // Comes last because the nested opens need the password and both table names set above.
    AddNested(*srcMapperDesc, u"");
}

TqxServerRestructureContainer::~TqxServerRestructureContainer() {
    // A restructure that never ran (its task cancelled or freed before
    // the work began) leaves no new table behind.
    if (srcSourceDatabase)
        srcTargetDatabase ? BackupEnd(qxeUpdateAborted) : Switch(qxeUpdateAborted);
}

// Walks the mapper tree depth first and adds one node per nested table, a parent before its
// children. A failed open throws.
void TqxServerRestructureContainer::AddNested(const TqxBaseTableMapperDescriptor& aMapper,
                                              const std::u16string& aPath) {
    TqxServerDatabase& database = *srcSourceDatabase;
    for (int32_t i = 0; i < aMapper.TableCount(); ++i) {
        const TqxBaseTableMapperDescriptor& nested = *aMapper.TableDescriptor(i);
        // The path grows by one name per level: Lines inside Orders becomes "Orders:Lines", and
        // with source table S the cursor opens "S:Orders:Lines".
        const std::u16string path = aPath.empty() ? nested.Name() : aPath + u":" + nested.Name();
        // An empty map-to counts as ".". With target T and path A, that gives "T:A:.", while a
        // map-to of B gives "T:B", taken from the target's root.
        const std::u16string mapTo = nested.MapTo().empty() ? u"." : nested.MapTo();
        // A map-to name from "." on is taken from the child's own path.
        const std::u16string targetName = mapTo.front() == u'.'
                                              ? srcTargetName + u":" + path + u":" + mapTo
                                              : srcTargetName + u":" + mapTo;
        TqxAbstractCursor* source = nullptr;
        restructureCheck(database.sdCursorOpen(source, srcSourceName + u":" + path, srcPassword,
                                               false, omReadOnly, smExclusive, false,
                                               database.Timeout(), true));
        // Wrapped at once, so the source cursor is released if opening the target throws.
        TqxRestructureCursorPtr sourceCursor(static_cast<TqxServerTableCursor*>(source));
        TqxAbstractCursor* target = nullptr;
        restructureCheck(TargetDatabase().sdCursorOpen(target, targetName, srcPassword, false,
                                                       omReadWrite, smExclusive, false,
                                                       database.Timeout(), true));
        TqxRestructureCursorPtr targetCursor(static_cast<TqxServerTableCursor*>(target));
        srcNodes.push_back(std::make_unique<TqxServerRestructureNode>(
            this, std::move(sourceCursor), std::move(targetCursor), nested.RecordMapper()));
        AddNested(nested, path);
    }
}

// The sum is made in 64 bits and capped: two tables of 3,000,000,000 records give 4,294,967,295,
// where a 32-bit sum would wrap to 1,705,032,704.
uint32_t TqxServerRestructureContainer::TotalRecords() const {
    uint64_t total = 0;
    for (const auto& node : srcNodes)
        total += node->RecordCount();
    return uint32_t(std::min<uint64_t>(total, UINT32_MAX));
}

// Returns true when the copy should stop. Without an owning task nothing is reported and the copy
// goes on.
bool TqxServerRestructureContainer::Progress(uint32_t aRead, uint32_t aWritten) {
    srcCurrentRecordsRead = aRead;
    srcCurrentRecordsWritten = aWritten;
    return srcOwner != nullptr && srcOwner->MakeSnapshot(RecordsRead(), RecordsWritten(), 0);
}

bool TqxServerRestructureNode::Cancelled() const {
    return srnOwner->srcOwner != nullptr && srnOwner->srcOwner->Cancelled();
}

// Works on the first node only, which is the main table. Any failed step throws and ends the
// transfer.
void TqxServerRestructureContainer::TransferStreams() {
    TqxServerTableCursor& source = *srcNodes.front()->srnSourceCursor;
    TqxServerTableCursor& target = *srcNodes.front()->srnTargetCursor;
    TStringList names;
    restructureCheck(source.sbcTableStreamGetList(names, true));
    for (int32_t i = 0; i < names.Count(); ++i) {
        const std::u16string name = names.Strings(i);
        if (restructureKeepsOwnStream(name))
            continue;
        TqxMemoryStream stream;
        restructureCheck(source.sbcTableStreamRead(name, stream, true));
        // Reading leaves the stream positioned after its data, so it is rewound before being
        // written out.
        stream.SetPosition(0);
        restructureCheck(target.sbcTableStreamWrite(name, stream, true));
    }
}

// Needs srcOwner to be set. Exceptions from the copy are turned into a code, so the finisher still
// runs and can remove the new table.
uint32_t TqxServerRestructureContainer::Work() {
    uint32_t result = 0;
    // A backup reads its shared source as one snapshot saw it.
    TqxServerTransContext* snapshot = nullptr;
    try {
        if (srcTargetDatabase) {
            snapshot = static_cast<TqxServerTransContext*>(srcSourceDatabase->TransContext());
            restructureCheck(snapshot->stcTransactionStart(false, true, false, false, false));
        }
        TransferStreams();
        for (const auto& node : srcNodes) {
            srcCurrentRecordsRead = 0;
            srcCurrentRecordsWritten = 0;
            result = node->Work();
            // The counts of a failed node are added too. Clearing the current counts afterwards
            // keeps a finished node from being held in both the base and the current figures.
            srcBaseRecordsRead += node->RecordsRead();
            srcBaseRecordsWritten += node->RecordsWritten();
            srcCurrentRecordsRead = 0;
            srcCurrentRecordsWritten = 0;
            if (result != 0)
                break;
        }
        if (result == 0 && snapshot != nullptr) {
            // The copy is named as the source, in the copy's own level:
            // its next open under that name passes the stored-name check.
            TqxMemoryStream name;
            {
                // The inner scope ends the writer before the stream is rewound and read.
                TqxWriter writer(name);
                writer.WriteString(srcBackupName);
            }
            name.SetPosition(0);
            result = srcNodes.front()->srnTargetCursor->sbcTableStreamWrite(u"$TableName", name,
                                                                             true);
        }
    } catch (...) {
        result = srcOwner->asoConvertException(std::current_exception());
    }
    // The transaction only served reads of the source, so it is rolled back on success as well.
    // This has to come before the finisher, which releases the database the context came from.
    if (snapshot != nullptr && snapshot->stcInTransaction())
        snapshot->stcTransactionRollback();
    // The last point at which a cancel takes effect. It is asked only after a good copy, so an
    // earlier error keeps its own code.
    if (result == 0 && !srcOwner->BeginSwitch())
        result = qxeUpdateAborted;
    return srcTargetDatabase ? BackupEnd(result) : Switch(result);
}

uint32_t TqxServerRestructureContainer::BackupEnd(uint32_t aResult) {
    TqxServerDatabase& target = *srcTargetDatabase;
    TqxServerFolder& folder = *target.Folder();
    uint32_t result = aResult;
    uint32_t keptCode = 0;
    std::u16string keptText;
    EqxBaseException::GetLastConvertedException(keptCode, keptText);
    try {
        // The cursors are closed before the table under them is renamed or deleted.
        srcNodes.clear();
        TqxPadlockGuard tables(folder.sfTablesPadlock());
        if (result == 0) {
            // Never over a table that took the name meanwhile.
            result = target.sdTableRename(srcTargetName, srcBackupName, srcPassword);
            if (result != 0)
                EqxBaseException::GetLastConvertedException(keptCode, keptText);
        }
        // Reached when the copy or the rename failed. The delete's own code is ignored, so the
        // first failure is the one returned.
        if (result != 0)
            target.sdTableDelete(srcTargetName, srcPassword);
        forgetWork(folder, srcTargetName);
    } catch (...) {
        if (result == 0) {
            result = srcOwner ? srcOwner->asoConvertException(std::current_exception())
                              : uint32_t(qxeUpdateAborted);
            EqxBaseException::GetLastConvertedException(keptCode, keptText);
        }
    }
    folder.sfCloseInactiveTables();
    srcNodes.clear();
    srcTargetDatabase.reset();
    srcSourceDatabase.reset();
    // The text goes back only if it belongs to the returned code; otherwise a text left by some
    // earlier error would be paired with this one.
    if (result != 0 && keptCode == result)
        EqxBaseException::SetLastConvertedException(keptCode, keptText);
    return result;
}

// Puts the new table in the old one's place, or deletes it when aResult is nonzero. For a table
// Orders the order is: note the switch, rename Orders to a unique backup name, rename the new
// table to Orders, commit the note, delete the backup, end the note.
uint32_t TqxServerRestructureContainer::Switch(uint32_t aResult) {
    TqxServerDatabase& database = *srcSourceDatabase;
    TqxServerFolder& folder = *database.Folder();
    uint32_t result = aResult;
    // The text of the failure told, kept across the clean-up's own steps.
    uint32_t keptCode = 0;
    std::u16string keptText;
    EqxBaseException::GetLastConvertedException(keptCode, keptText);
    // Has to be called right after the failing step, before any clean-up step can replace the
    // error text.
    const auto fail = [&](uint32_t aCode) {
        result = aCode;
        EqxBaseException::GetLastConvertedException(keptCode, keptText);
    };
    try {
        TqxPadlockGuard tables(folder.sfTablesPadlock());
        // The files of both tables, for the note of the switch.
        TqxDataDictionary sourceDict;
        TqxDataDictionary targetDict;
        if (result == 0 && !srcNodes.empty()) {
            // Copied now because the dictionaries are reached through the cursors, which are
            // closed just below.
            sourceDict.Assign(*srcNodes.front()->srnSourceCursor->Table().sbtRoot->srtDictionary);
            targetDict.Assign(*srcNodes.front()->srnTargetCursor->Table().sbtRoot->srtDictionary);
        }
        srcNodes.clear();
        if (result != 0) {
            database.sdTableDelete(srcTargetName, srcPassword);
        } else {
            // The old table stays whole under a name of its own until the
            // new one has its name: every failure puts it back, and so does
            // the folder's next recovery when the process dies meanwhile.
            const std::u16string backup = folder.sfTableMakeUniqueName(srcSourceName + u"_Backup");
            uint32_t noted = 0;
            try {
                folder.sfSwitchBegin(srcSourceName, backup, srcTargetName, sourceDict, targetDict);
            } catch (...) {
                noted = srcOwner ? srcOwner->asoConvertException(std::current_exception())
                                 : uint32_t(qxeUpdateAborted);
            }
            if (noted != 0) {
                // Nothing has been renamed yet, so removing the new table is enough.
                fail(noted);
                database.sdTableDelete(srcTargetName, srcPassword);
            } else if (const uint32_t code =
                           database.sdTableRename(srcSourceName, backup, srcPassword, false)) {
                fail(code);
                // Moved, but its name not written into it: it goes back.
                if (folder.sfTableExists(srcSourceName) != 0 && folder.sfTableExists(backup) == 0)
                    database.sdTableRename(backup, srcSourceName, srcPassword);
                database.sdTableDelete(srcTargetName, srcPassword);
                // sfTableExists answers 0 for a table that is there. The note is ended only once
                // the old table has its name again; otherwise it stays for the folder's recovery.
                if (folder.sfTableExists(srcSourceName) == 0)
                    folder.sfSwitchEnd(srcSourceName);
            } else if (const uint32_t moved =
                           database.sdTableRename(srcTargetName, srcSourceName, srcPassword)) {
                fail(moved);
                const uint32_t back = database.sdTableRename(backup, srcSourceName, srcPassword);
                database.sdTableDelete(srcTargetName, srcPassword);
                if (back == 0)
                    folder.sfSwitchEnd(srcSourceName);
            } else {
                // The restructure stands, and the note says so before the
                // backup goes: a process dying from here on has the backup
                // deleted at the next open, never put back or left as a
                // table. A note that cannot say so undoes the switch.
                uint32_t committed = 0;
                try {
                    folder.sfSwitchCommit(srcSourceName);
                } catch (...) {
                    committed = srcOwner ? srcOwner->asoConvertException(std::current_exception())
                                         : uint32_t(qxeUpdateAborted);
                }
                if (committed == 0) {
                    // A backup that cannot be deleted does not fail the restructure: the result
                    // stays 0 and the committed note remains.
                    if (database.sdTableDelete(backup, srcPassword) == 0)
                        folder.sfSwitchEnd(srcSourceName);
                } else {
                    fail(committed);
                    // The new table must give up the name before the old one can take it back. If
                    // either rename fails, the new table is not deleted and the note is kept.
                    if (database.sdTableRename(srcSourceName, srcTargetName, srcPassword, false) ==
                            0 &&
                        database.sdTableRename(backup, srcSourceName, srcPassword) == 0) {
                        database.sdTableDelete(srcTargetName, srcPassword);
                        folder.sfSwitchEnd(srcSourceName);
                    }
                }
            }
        }
        forgetWork(folder, srcTargetName);
    } catch (...) {
        if (result == 0)
            fail(srcOwner ? srcOwner->asoConvertException(std::current_exception())
                          : uint32_t(qxeUpdateAborted));
    }
    srcNodes.clear();
    srcSourceDatabase.reset();
    if (result != 0 && keptCode == result)
        EqxBaseException::SetLastConvertedException(keptCode, keptText);
    return result;
}

// ---- task --------------------------------------------------------------------------------

TqxServerRestructureTaskInfo::TqxServerRestructureTaskInfo(
    TqxAbstractSession* aSession, std::unique_ptr<TqxServerRestructureContainer>& aContainer)
    : TqxServerTaskInfo(aSession, qxtpNormal, aContainer->TotalRecords()),
      rtiContainer(std::move(aContainer)) {
    // The base class has already read the total from the container, since bases are initialised
    // before members. From here on the container reports to this task.
    rtiContainer->srcOwner = this;
}

// Shares a mutex with BeginSwitch, so one of the two comes first: an earlier cancel makes
// BeginSwitch refuse, a later one does nothing and returns 0.
uint32_t TqxServerRestructureTaskInfo::Cancel() {
    std::lock_guard lock(rtiSwitchMutex);
    return rtiSwitching ? 0 : TqxServerTaskInfo::Cancel();
}

bool TqxServerRestructureTaskInfo::BeginSwitch() {
    std::lock_guard lock(rtiSwitchMutex);
    if (Cancelled())
        return false;
    rtiSwitching = true;
    return true;
}

void TqxServerRestructureTaskInfo::DoWork() {
    const uint32_t error = rtiContainer->Work();
    const uint32_t read = rtiContainer->RecordsRead();
    const uint32_t written = rtiContainer->RecordsWritten();
    // The counts are read before the container goes, and it goes before the closing snapshot, so
    // cursors and databases are released by the time the end is reported.
    rtiContainer.reset();
    MakeSnapshot(read, written, error);
}

void TqxServerRestructureTaskInfo::PrepareDestroy() {
    // The work has stopped (or never ran) once the inherited step returns.
    TqxServerTaskInfo::PrepareDestroy();
    // If the work never ran, this runs the container's destructor, which removes the new table.
    // After DoWork the pointer is already empty.
    rtiContainer.reset();
}

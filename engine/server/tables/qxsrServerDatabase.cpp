/*
 * Carries out the table, cursor and maintenance operations of one database opened on a server
 * folder. Public table methods check the name and run an sd method under the session lock. Those
 * methods look for a table first in the database's own mapper, which holds its temporary tables,
 * and then in the folder, taking the folder's table padlock before the mapper lock. Long jobs are
 * prepared on an auxiliary database that shares the mapper and start as tasks once the session
 * lock is free. Extenders hear of an action before it, when they can refuse it, and after it.
 */
#include "engine/server/tables/qxsrServerDatabase.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdCatalogChanges.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/abstract/qxsdServerEngine.h"
#include "engine/server/blobs/qxsrBlobLinkHandler.h"
#include "engine/server/cursors/qxsrServerCursorMapping.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tables/qxsrTableMapper.h"
#include "engine/server/tasks/qxsrServerRebuildIndexTask.h"
#include "engine/server/tasks/qxsrServerRecoverTask.h"
#include "engine/server/tasks/qxsrServerRestructureTask.h"
#include "engine/server/tasks/qxsrServerVerifyChecksumTask.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/storage/keys/qxsrTokenKeyEngine.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrStreamEngineBase.h"
#include "platform/files/qxpFiles.h"

namespace {

// The first part of an instance path that CreateInstanceFor passes on to the folder instead of
// handling it as a name of its own.
constexpr std::u16string_view kFolder = u"<Folder>";
// The named stream in which a table file keeps the name it was given.
constexpr std::u16string_view kTableNameStream = u"$TableName";

// A table name cut at its first colon. Both parts are views into the caller's text, so they are
// good only as long as that text lives.
struct TSplitName {
    std::u16string_view root;
    std::u16string_view child;
};

// "Orders:Lines" gives root "Orders" and child "Lines"; in "A:B:C" the child is "B:C". Callers
// that take root tables only compare the root's length with that of the whole name, which also
// catches "Orders:" with its empty child, 6 characters against 7.
TSplitName splitTableName(std::u16string_view aName) {
    const size_t colon = aName.find(u':');
    if (colon == std::u16string_view::npos)
        return {aName, {}};
    return {aName.substr(0, colon), aName.substr(colon + 1)};
}

std::u16string modeText(TqxOpenMode aMode) {
    return aMode == omReadOnly    ? u"omReadOnly"
           : aMode == omWriteOnly ? u"omWriteOnly"
                                  : u"omReadWrite";
}

std::u16string shareText(TqxShareMode aMode) {
    return aMode == smExclusive ? u"smExclusive" : aMode == smShared ? u"smShared" : u"smShareRead";
}

// The LSN of the table's main file as aTrans sees it.
TqxLSN tableCurrentLSN(TqxServerBaseTable& aTable, TqxBaseTransaction* aTrans) {
    TqxServerRootTable& root = *aTable.sbtRoot;
    // The read on the content portal has to end on both ways out. If it stayed open after an
    // exception, it would stay open for good, so the catch block ends it before passing the
    // exception on.
    root.srtContentPortal.BeginRead();
    try {
        // A table without block access has no file to ask, so it gives 0 instead of reaching for
        // element 0.
        const TqxLSN lsn =
            aTable.sbtBlockAccess.empty() ? 0 : aTable.sbtBlockAccess[0]->baGetCurrentLSN(aTrans);
        root.srtContentPortal.EndRead();
        return lsn;
    } catch (...) {
        root.srtContentPortal.EndRead();
        throw;
    }
}

// Whether an index with the key engine aEngine can be made again from the
// records (the class's own answer).
bool keyEngineSupportsReindex(const TqxBaseKeyEngine& aEngine) {
    // SupportsReindex is static, so a call through the reference would not pick the derived
    // class's answer. The type is tested here for that reason; a further key engine with its own
    // answer needs its own test.
    if (dynamic_cast<const TqxMainIndexTokenKeyEngine*>(&aEngine) != nullptr)
        return TqxMainIndexTokenKeyEngine::SupportsReindex();
    return TqxBaseKeyEngine::SupportsReindex();
}

} // namespace

void TqxServerDatabase::SetFailSafe(bool aValue) {
    // The base class takes the value first. The transaction context is then forced to fail-safe
    // only when the value is true and the folder demands it; in the other cases the force is taken
    // off.
    TqxSqlAbstractDatabase::SetFailSafe(aValue);
    if (auto* context = dynamic_cast<TqxServerTransContext*>(TransContext()))
        context->SetForceFailSafe(aValue && sdFolder != nullptr && sdFolder->ForceFailSafe());
}

// ---- creation -----------------------------------------------------------------

TqxServerDatabase::TqxServerDatabase(TqxAbstractSession* aSession, TqxShareMode aShareMode,
                                     TqxOpenMode aOpenMode, uint32_t aTimeout,
                                     TqxServerFolder* aFolder, std::u16string_view aAlias,
                                     TqxServerTransContext* aTransContext)
    : TqxSqlAbstractDatabase(aSession, aTransContext, aTimeout), sdAlias(aAlias), sdFolder(aFolder),
      sdTables(TqxInterfacedObject::Create<TqxTableMapper>()) {
    // The database holds one counted reference to the mapper. PrepareDestroy or the destructor
    // gives it back, and sdOpenAuxiliary may exchange the mapper for another database's.
    sdTables->_AddRef();
    // The starting point for sdGetChangedTables: changes made before this database was opened are
    // not reported by its first call.
    sdLastCheckLSN = aFolder->ServerEngine()->BufferManager()->GetCurrentLSN();
    // Write-only is turned into read-write once and for all. The methods below can then tell
    // whether writing is allowed by comparing with omReadOnly alone.
    sdOpenMode = aOpenMode == omWriteOnly ? omReadWrite : aOpenMode;
    sdShareMode = aShareMode;
    sdFolderStructureGeneration = aFolder->StructureGeneration();
    // The link is a member that tells the folder which database this is and how it is opened. It
    // is filled in before it is handed over, and the same link is needed again to unregister.
    sdFolderLink.sfdDatabase = this;
    sdFolderLink.sfdOpenMode = sdOpenMode;
    sdFolderLink.sfdShareMode = aShareMode;
    try {
        aFolder->sfDatabaseRegister(sdFolderLink, aAlias);
    } catch (...) {
        // No destructor runs for a constructor that fails.
        sdTables->_Release();
        throw;
    }
    // Set only after the folder has accepted the link. PrepareDestroy and the destructor test and
    // clear it, so the folder is asked to unregister once at most.
    sdRegistered = true;
    sdBlobLinkHandler = TqxAbstractServerObject::Create<TqxBlobLinkHandler>(this);
}

// Repeats the last two steps of PrepareDestroy for an object that never went through it. After
// PrepareDestroy the mapper pointer is null and the flag is false, so nothing is left to do.
TqxServerDatabase::~TqxServerDatabase() {
    if (sdTables) {
        sdTables->_Release();
        sdTables = nullptr;
    }
    if (sdRegistered) {
        sdRegistered = false;
        sdFolder->sfDatabaseUnregister(sdFolderLink);
    }
}

// The order counts: first the blob link handler, which was made for this database, then the base
// class, then the mapper, and the folder last. The mapper is released under a padlock that belongs
// to the folder, so the database must still be registered with it at that point.
void TqxServerDatabase::PrepareDestroy() {
    if (sdBlobLinkHandler) {
        sdBlobLinkHandler->Free();
        sdBlobLinkHandler = nullptr;
    }
    TqxSqlAbstractDatabase::PrepareDestroy();
    // The database-scope tables go with the database (unless an auxiliary
    // database still shares the mapper).
    if (sdTables) {
        // Giving back the last reference takes the temporary tables along, so it happens under the
        // padlock that methods hold while they look tables up. sdOpenAuxiliary shares the mapper
        // under the same padlock.
        TqxPadlockGuard guard(sdFolder->sfTablesPadlock());
        sdTables->_Release();
        sdTables = nullptr;
    }
    if (sdRegistered) {
        sdRegistered = false;
        sdFolder->sfDatabaseUnregister(sdFolderLink);
    }
}

TqxAbstractDatabase* qxsrNewServerDatabase(TqxAbstractSession* aSession, TqxShareMode aShareMode,
                                           TqxOpenMode aOpenMode, uint32_t aTimeout,
                                           TqxServerFolder* aFolder, std::u16string_view aAlias,
                                           TqxServerTransContext* aTransContext) {
    return TqxAbstractServerObject::Create<TqxServerDatabase>(
        aSession, aShareMode, aOpenMode, aTimeout, aFolder, aAlias, aTransContext);
}

void qxsrRegisterServerDatabases() {
    // Databases are created through this hook. qxServerUnregisterClasses sets it back to null.
    qxsrSetServerDatabaseClass(&qxsrNewServerDatabase);
    // Live SQL results are mapping cursors over the server's cursors.
    qxSetMappingCursorFactory(&TqxServerMappingCursor::Make);
}

// ---- public table operations: name check, then the locked frame -------------------

uint32_t TqxServerDatabase::TableBuild(bool aOverWrite, std::u16string_view aTableName,
                                       std::u16string_view aPassword,
                                       TqxDataDictionary& aDictionary, TqxTableScope aTableScope,
                                       bool aAllowSystem) {
    // An empty name goes on unchecked. Any other name has to satisfy the rules for root tables,
    // with aAllowSystem deciding about system names.
    if (!aTableName.empty())
        if (const uint32_t code = qxValidateRootTableName(aTableName, true, aAllowSystem))
            return code;
    // The dictionary is checked before the lock is taken, so an invalid one costs no waiting.
    // CheckValid reports by exception, which becomes the return code here.
    try {
        aDictionary.CheckValid(true);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
    return Locked(
        [&] { return sdTableBuild(aOverWrite, aTableName, aTableScope, aDictionary, aPassword); });
}

uint32_t TqxServerDatabase::TableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                                        std::u16string_view aPassword) {
    if (const uint32_t code = qxValidateRootTableName(aOldName, true, false))
        return code;
    // Only a new name that has been given is checked. The old one is always checked.
    if (!aNewName.empty())
        if (const uint32_t code = qxValidateRootTableName(aNewName, false, false))
            return code;
    return Locked([&] { return sdTableRename(aOldName, aNewName, aPassword); });
}

uint32_t TqxServerDatabase::TableDelete(std::u16string_view aTableName,
                                        std::u16string_view aPassword) {
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return Locked([&] { return sdTableDelete(aTableName, aPassword); });
}

uint32_t TqxServerDatabase::TableEmpty(std::u16string_view aTableName,
                                       std::u16string_view aPassword) {
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return Locked([&] { return sdTableEmpty(aTableName, aPassword); });
}

uint32_t TqxServerDatabase::TableExists(std::u16string_view aTableName,
                                        std::u16string_view aPassword, bool& aExists,
                                        bool aAllowSystem) {
    // Set before any return, so a caller that ignores the code sees false and not an old value.
    aExists = false;
    if (aTableName.empty())
        return 0;
    if (const uint32_t code = qxValidateTableName(aTableName, true, aAllowSystem))
        return code;
    return Locked([&]() -> uint32_t {
        const uint32_t code = sdTableExists(aTableName, aPassword, false);
        // A missing table is an answer and not an error: the result is 0 with aExists false. Any
        // other code, such as a failed opening of the root of a nested table, is returned as it
        // is, also with aExists false.
        if (code == qxeObjectNotFound)
            return 0;
        aExists = code == 0;
        return code;
    });
}

uint32_t TqxServerDatabase::TableGetDictionary(std::u16string_view aTableName,
                                               std::u16string_view aPassword,
                                               TqxDataDictionary& aDictionary) {
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return Locked([&] { return sdTableGetDictionary(aTableName, aPassword, aDictionary); });
}

uint32_t TqxServerDatabase::TableGetList(TStringList& aList) {
    // Whether system tables are listed depends on the option set for this database, since the
    // caller passes no flag here.
    return Locked([&] { return sdTableGetList(aList, ExplicitAllowSystem()); });
}

uint32_t TqxServerDatabase::GetChangedTables(TStringList& aTables) {
    return Locked([&] { return sdGetChangedTables(aTables); });
}

uint32_t TqxServerDatabase::GetFreespace(int64_t& aFreeSpace) {
    aFreeSpace = 0;
    return Locked([&]() -> uint32_t {
        struct statvfs info {};
        // A folder held in memory has no directory, so the volume of the process's working
        // directory is measured in its place.
        const std::string path = qxUtf16ToUtf8(sdFolder->InMemOnly() ? u"." : sdFolder->Path());
        // What counts is the space open to ordinary users, f_bavail, in units of f_frsize bytes.
        // With 1000 blocks of 4096 bytes the result is 4000 kilobytes. On failure aFreeSpace stays
        // 0.
        if (::statvfs(path.c_str(), &info) != 0)
            return EqxBaseException::qxSetMessage(qxeOSError, "statvfs(%s): %s", path.c_str(),
                                                  qxpErrnoText(errno).c_str());
        // In kilobytes, without overflow for the largest volumes.
        aFreeSpace = static_cast<int64_t>(static_cast<unsigned __int128>(info.f_bavail) *
                                          info.f_frsize / 1024);
        return 0;
    });
}

uint32_t TqxServerDatabase::GetPath(std::u16string& aPath) {
    return Locked([&] {
        aPath = sdFolder->Path();
        return 0u;
    });
}

uint32_t TqxServerDatabase::StatementAlloc(TqxAbstractStatement*& aStatement, uint32_t aTimeout) {
    aStatement = nullptr;
    return Locked([&] { return sdStatementAlloc(aStatement, aTimeout); });
}

// ---- maintenance tasks ------------------------------------------------------------
// Each runs as a background task, started after the name check.

uint32_t TqxServerDatabase::TablePack(std::u16string_view aTableName,
                                      std::u16string_view aPassword,
                                      TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    // The lambda prepares the task under the session lock and StartTask starts it. The other
    // maintenance methods follow the same pattern and differ in their name check and in the sd
    // method they call.
    return StartTask(
        [&](TqxAbstractTaskInfo*& aTask) { return sdTablePack(aTableName, aPassword, aTask); },
        aTaskInfo);
}

uint32_t TqxServerDatabase::TableBackup(std::u16string_view aTableName,
                                        std::u16string_view aPassword,
                                        TqxAbstractDatabase* aTargetDatabase,
                                        TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return StartTask(
        [&](TqxAbstractTaskInfo*& aTask) {
            return sdTableBackup(aTableName, aPassword, aTargetDatabase, aTask);
        },
        aTaskInfo);
}

uint32_t TqxServerDatabase::TableRebuildIndex(std::u16string_view aTableName,
                                              std::u16string_view aPassword,
                                              std::u16string_view aIndexName, int32_t aIndexID,
                                              TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    // This check also lets through the name of a nested table, as the indexes of a child table can
    // be rebuilt on their own. The maintenance methods that work on whole files use the check for
    // root names.
    if (const uint32_t code = qxValidateTableName(aTableName, true, false))
        return code;
    return StartTask(
        [&](TqxAbstractTaskInfo*& aTask) {
            return sdTableRebuildIndex(aTableName, aPassword, aIndexName, aIndexID, aTask);
        },
        aTaskInfo);
}

// Runs the two halves of a background job: aMake builds the task under the session lock, then the
// thread is started without it. A failure in either half ends the call with its code.
uint32_t TqxServerDatabase::StartTask(const std::function<uint32_t(TqxAbstractTaskInfo*&)>& aMake,
                                      TqxAbstractTaskInfo*& aTaskInfo) {
    // Kept in a local until the start has succeeded. If it fails, the caller's pointer is still
    // null and can't lead to a task that never ran.
    TqxAbstractTaskInfo* task = nullptr;
    if (const uint32_t code = Locked([&] { return aMake(task); }))
        return code;
    // The thread starts outside the session lock: the task never takes it.
    if (const uint32_t code = qxsrStartServerTask(static_cast<TqxServerTaskInfo*>(task)))
        return code;
    aTaskInfo = task;
    return 0;
}

uint32_t TqxServerDatabase::TableRestructure(std::u16string_view aTableName,
                                             std::u16string_view aPassword,
                                             TqxDataDictionary& aDictionary,
                                             TqxBaseTableMapperDescriptor* aMapperDesc,
                                             bool aAllowSystem, TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, aAllowSystem))
        return code;
    return StartTask(
        [&](TqxAbstractTaskInfo*& aTask) {
            return sdTableRestructure(aTableName, aPassword, aDictionary, aMapperDesc, aTask);
        },
        aTaskInfo);
}

uint32_t TqxServerDatabase::TableRecover(std::u16string_view aTableName,
                                         std::u16string_view aPassword,
                                         TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return StartTask(
        [&](TqxAbstractTaskInfo*& aTask) { return sdTableRecover(aTableName, aPassword, aTask); },
        aTaskInfo);
}

uint32_t TqxServerDatabase::TableVerifyChecksum(std::u16string_view aTableName,
                                                std::u16string_view aPassword, bool aRaw,
                                                bool aForceRecheck,
                                                TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return StartTask(
        [&](TqxAbstractTaskInfo*& aTask) {
            return sdTableVerifyChecksum(aTableName, aPassword, aRaw, aForceRecheck, aTask);
        },
        aTaskInfo);
}

uint32_t TqxServerDatabase::sdTableRebuildIndex(std::u16string_view aTableName,
                                                std::u16string_view aPassword,
                                                std::u16string_view aIndexName, int32_t aIndexID,
                                                TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    // The job outlives this call, so it can't work on this database or on a cursor the caller
    // might close. It gets an auxiliary database and an exclusive cursor opened there.
    TqxServerDatabase* auxiliary = nullptr;
    TqxAbstractCursor* opened = nullptr;
    // From here on each step runs only while code is 0. A failure or an exception thus falls
    // through to the one clean-up at the end.
    uint32_t code = sdOpenAuxiliary(auxiliary);
    try {
        if (code == 0)
            code = auxiliary->sdCursorOpen(opened, aTableName, aPassword, false, omReadWrite,
                                           smExclusive, false, Timeout(), false);
        int32_t index = aIndexID;
        if (code == 0) {
            auto& cursor = static_cast<TqxServerTableCursor&>(*opened);
            const TqxBaseIndicesEngine* indices = cursor.Table().sbtIndicesEngine.get();
            const TqxMainIndicesDescriptor* descriptors =
                cursor.Table().sbtTableDescriptor->IndicesDescriptor();
            // A name, when given, overrides the number. A table without index descriptors gives
            // -1, which the range check below turns into qxeIndexDoesNotExist.
            if (!aIndexName.empty())
                index = descriptors ? descriptors->GetIndexFromName(aIndexName) : -1;
            if (indices == nullptr || index < 0 || index >= indices->GetIndexCount())
                code = qxeIndexDoesNotExist;
            else if (!keyEngineSupportsReindex(*indices->biseGetIndex(index)->bieKeyEngine))
                code = EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                                      u"Rebuilding is not supported for this index");
        }
        // Built after the index has been resolved, so extenders see the real number even when the
        // caller gave a name.
        const std::initializer_list<TqxVarRec> args = {aTableName, index};
        if (code == 0)
            code = sdFolder->NotifyExtenders(eaTableRebuildIndex, true, args);
        if (code == 0)
            code = NotifyExtenders(eaTableRebuildIndex, true, args);
        if (code == 0) {
            // The task takes over the auxiliary database and the cursor. The return in this block
            // keeps them from the Free calls below.
            aTaskInfo = TqxAbstractServerObject::Create<TqxServerRebuildIndexTaskInfo>(
                auxiliary, static_cast<TqxServerTableCursor*>(opened), index);
            // The notices afterwards go in the reverse order, database first and folder last, so
            // the folder's extenders enclose those of the database.
            NotifyExtenders(eaTableRebuildIndex, false, args);
            sdFolder->NotifyExtenders(eaTableRebuildIndex, false, args);
            return 0;
        }
    } catch (...) {
        code = asoConvertException(std::current_exception());
    }
    // The cursor is freed before the auxiliary database it was opened on. sdTableVerifyChecksum
    // cleans up in the same order.
    TqxAbstractServerObject::Free(opened);
    TqxAbstractServerObject::Free(auxiliary);
    return code;
}

uint32_t TqxServerDatabase::sdTableVerifyChecksum(std::u16string_view aTableName,
                                                  std::u16string_view aPassword, bool aRaw,
                                                  bool aForceRecheck,
                                                  TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    // Checksums are checked for a whole root table, so a name with a child part is refused.
    if (splitTableName(aTableName).root.size() != aTableName.size())
        return qxeInvalidParameter;
    TqxServerDatabase* auxiliary = nullptr;
    TqxAbstractCursor* opened = nullptr;
    uint32_t code = sdOpenAuxiliary(auxiliary);
    try {
        // The cursor only reads but is exclusive, so no other cursor can change the table while
        // its checksums are compared.
        if (code == 0)
            code = auxiliary->sdCursorOpen(opened, aTableName, aPassword, false, omReadOnly,
                                           smExclusive, false, Timeout(), false);
        if (code == 0) {
            // The first file tells whether checksums are kept: a size of 0 means there is nothing
            // to compare. The caller then gets a clear message instead of a task without work.
            const TqxServerRootTable& root = *static_cast<TqxServerTableCursor&>(*opened).Table().sbtRoot;
            if (root.srtFiles.empty() || root.srtFiles[0]->fiCheckSumSize == 0)
                code = EqxBaseException::qxSetMessage(
                    qxeCapabilityNotSupported,
                    "Table %s is not using an encryption engine that supports file checksums.",
                    aTableName);
        }
        const std::initializer_list<TqxVarRec> args = {aTableName, aRaw, aForceRecheck};
        if (code == 0)
            code = NotifyExtenders(eaTableVerifyChecksum, true, args);
        if (code == 0) {
            aTaskInfo = TqxAbstractServerObject::Create<TqxServerVerifyChecksumTaskInfo>(
                auxiliary, static_cast<TqxServerTableCursor*>(opened), aRaw, aForceRecheck);
            NotifyExtenders(eaTableVerifyChecksum, false, args);
            return 0;
        }
    } catch (...) {
        code = asoConvertException(std::current_exception());
    }
    TqxAbstractServerObject::Free(opened);
    TqxAbstractServerObject::Free(auxiliary);
    return code;
}

// Opens a second database for a task, in the same session and folder and with this database's
// alias and modes. It is returned only once it shares this database's mapper.
uint32_t TqxServerDatabase::sdOpenAuxiliary(TqxServerDatabase*& aDatabase) {
    aDatabase = nullptr;
    // Only a server session can open a database on a folder that is already at hand, so any other
    // kind of session is refused.
    auto* session = dynamic_cast<TqxServerSession*>(Session());
    if (session == nullptr)
        return qxeInvalidParameter;
    TqxAbstractDatabase* opened = nullptr;
    if (const uint32_t code = session->ssDatabaseOpen(opened, sdAlias, nullptr, sdFolder,
                                                      sdOpenMode, sdShareMode, true, Timeout()))
        return code;
    aDatabase = static_cast<TqxServerDatabase*>(opened);
    // The tables of this database are the auxiliary one's too.
    TqxPadlockGuard guard(sdFolder->sfTablesPadlock());
    // The reference is added before the pointer is passed on. The mapper which the auxiliary
    // database made for itself is released in the exchange. Afterwards both databases find the
    // same temporary tables, and the mapper lives until the last of them lets go.
    sdTables->_AddRef();
    std::exchange(aDatabase->sdTables, sdTables)->_Release();
    return 0;
}

uint32_t TqxServerDatabase::sdTableRestructure(std::u16string_view aTableName,
                                               std::u16string_view aPassword,
                                               TqxDataDictionary& aDictionary,
                                               TqxBaseTableMapperDescriptor* aMapperDesc,
                                               TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    // Unlike a pack, a restructure can't work out its own field mapping, so a missing mapper is
    // refused here along with nested names.
    if (splitTableName(aTableName).root.size() != aTableName.size() || aMapperDesc == nullptr)
        return qxeInvalidParameter;
    return sdCopyTask(false, aTableName, aPassword, &aDictionary, aMapperDesc, aTaskInfo);
}

uint32_t TqxServerDatabase::sdTablePack(std::u16string_view aTableName,
                                        std::u16string_view aPassword,
                                        TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (splitTableName(aTableName).root.size() != aTableName.size())
        return qxeInvalidParameter;
    // The dictionary and the mapper are null because sdCopyTask makes both from the table itself
    // when it packs.
    return sdCopyTask(true, aTableName, aPassword, nullptr, nullptr, aTaskInfo);
}

// Prepares a pack or a restructure: open the source, build an empty work table beside it, open
// that too, and hand everything to a task that copies the records. On failure it undoes whatever
// part was already done.
uint32_t TqxServerDatabase::sdCopyTask(bool aPack, std::u16string_view aTableName,
                                       std::u16string_view aPassword,
                                       TqxDataDictionary* aDictionary,
                                       TqxBaseTableMapperDescriptor* aMapperDesc,
                                       TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    const TqxEngineAction action = aPack ? eaTablePack : eaTableRestructure;
    TqxServerDatabase* auxiliary = nullptr;
    TqxAbstractCursor* source = nullptr;
    TqxAbstractCursor* target = nullptr;
    std::u16string targetName;
    std::u16string password;
    // Two flags for the clean-up: noted says the folder has been told of the work name, built says
    // a table of that name exists. A build that fails leaves the first true and the second false.
    bool built = false;
    bool noted = false;
    // A pack copies the table onto a dictionary of its own layout, made
    // again for a build (a version-1 dictionary comes up to date, and the
    // locales of its text keys take the running collation version), every
    // field mapped by name onto itself.
    TqxDataDictionary packDictionary;
    TqxTableMapperDescriptor packMapper;
    uint32_t code = sdOpenAuxiliary(auxiliary);
    try {
        // The auxiliary database is an object with options of its own, so the right to open system
        // tables has to be carried over. This is done for a restructure and not for a pack.
        if (code == 0 && !aPack && ExplicitAllowSystem())
            code = auxiliary->esoOptionSet(qxAllowSystemTableAccessOption, u"1");
        if (code == 0)
            code = auxiliary->sdCursorOpen(source, aTableName, aPassword, false, omReadOnly,
                                           smExclusive, false, Timeout(), false);
        TqxTableScope scope = tsPersistent;
        if (code == 0) {
            TqxServerRootTable& root = *static_cast<TqxServerTableCursor&>(*source).Table().sbtRoot;
            // Blocks kept for snapshots mean that someone still reads an older state, so a
            // restructure is refused as if the table were open. A linked file is refused for both
            // actions.
            if (!aPack && root.srtSnapshotBlockCount.load() > 0)
                code = qxeTableIsOpen;
            else if (root.srtFileIsLink)
                code = qxeTableReadOnly;
            // The table's own password is fetched, because the work table is built and opened with
            // it. The one passed in may differ, as the session can supply passwords too.
            root.GetExtractPassword(password);
            scope = root.srtTableScope;
            if (code == 0 && aPack) {
                // The mapper needs two dictionaries, one for each side. The source is copied as it
                // stands; the target copy goes through CheckValid and may change there. dlaFail is
                // enough, since every field meets its own type.
                TqxDataDictionary sourceDictionary;
                sourceDictionary.Assign(*root.srtDictionary);
                packDictionary.Assign(*root.srtDictionary);
                packDictionary.CheckValid(true);
                packMapper.MapAllTablesAndFieldsByName(sourceDictionary, packDictionary, dlaFail);
                aDictionary = &packDictionary;
                aMapperDesc = &packMapper;
            }
        }
        // Extenders of a pack get the table name alone. Those of a restructure also get the
        // dictionary and the mapper.
        std::vector<TqxVarRec> args = {TqxVarRec(aTableName)};
        if (!aPack) {
            args.push_back(TqxVarRec(static_cast<const void*>(aDictionary)));
            args.push_back(TqxVarRec(static_cast<const void*>(aMapperDesc)));
        }
        if (code == 0)
            code = sdFolder->NotifyExtenders(action, true, args);
        if (code == 0)
            code = NotifyExtenders(action, true, args);
        if (code == 0) {
            // The padlock is held from choosing the free name until the table is built, so no one
            // else can take the name in between.
            TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
            targetName = sdFolder->sfTableMakeUniqueName(aPack ? u"_PACK" : u"_REST");
            // The folder is told of the work before the table exists. The flag follows at once, so
            // that a build that fails or throws also has its note removed.
            sdFolder->sfWorkBegin(targetName);
            noted = true;
            code = auxiliary->sdTableBuild(false, targetName, scope, *aDictionary, password);
            built = code == 0;
        }
        // Opened as internal, which skips the comparison of the file name with the name stored in
        // the file.
        if (code == 0)
            code = auxiliary->sdCursorOpen(target, targetName, password, false, omReadWrite,
                                           smExclusive, false, Timeout(), true);
        if (code == 0) {
            // The container owns the database and both cursors from here
            // on, also when it cannot be made.
            auto container = std::make_unique<TqxServerRestructureContainer>(
                TqxRestructureDatabasePtr(std::exchange(auxiliary, nullptr)),
                TqxRestructureCursorPtr(
                    static_cast<TqxServerTableCursor*>(std::exchange(source, nullptr))),
                *aMapperDesc,
                TqxRestructureCursorPtr(
                    static_cast<TqxServerTableCursor*>(std::exchange(target, nullptr))));
            // The exchange calls above have set the local pointers to null. If making the task
            // throws, the Free calls below don't touch what the container already owns.
            aTaskInfo = TqxAbstractServerObject::Create<TqxServerRestructureTaskInfo>(Session(),
                                                                                    container);
            NotifyExtenders(action, false, args);
            sdFolder->NotifyExtenders(action, false, args);
            return 0;
        }
    } catch (...) {
        code = asoConvertException(std::current_exception());
    }
    TqxAbstractServerObject::Free(target);
    TqxAbstractServerObject::Free(source);
    TqxAbstractServerObject::Free(auxiliary);
    // This comes after the cursors and the auxiliary database are gone, because a table still in
    // use can't be deleted. It runs on this database, which stays open.
    if (noted)
        sdDropFailedWork(targetName, password, built);
    return code;
}

// Removes the work table, if it was built, and then the folder's note of it. Its own failures are
// not reported, since the caller is already on the way out with an earlier error.
void TqxServerDatabase::sdDropFailedWork(std::u16string_view aWork, std::u16string_view aPassword,
                                         bool aBuilt) {
    uint32_t keptCode = 0;
    std::u16string keptText;
    // The text of the last error is kept apart from its code, and the clean-up may overwrite it.
    // It is saved here and put back at the end, so the caller reads why the job failed and not how
    // the clean-up went.
    EqxBaseException::GetLastConvertedException(keptCode, keptText);
    if (aBuilt)
        sdTableDelete(aWork, aPassword);
    // An exception from the folder is caught here, otherwise the saved error would never be put
    // back.
    try {
        sdFolder->sfWorkEnd(aWork);
    } catch (...) {
        asoConvertException(std::current_exception());
    }
    EqxBaseException::SetLastConvertedException(keptCode, keptText);
}

uint32_t TqxServerDatabase::sdTableRecover(std::u16string_view aTableName,
                                           std::u16string_view aPassword,
                                           TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    if (splitTableName(aTableName).root.size() != aTableName.size())
        return qxeInvalidParameter;
    // Recovering "Orders" fills "Orders_Recovered" with the records that can be read and
    // "Orders_Failed" with the others. The original is opened read-only and is not replaced.
    const std::u16string targetName = std::u16string(aTableName) + u"_Recovered";
    const std::u16string failedName = std::u16string(aTableName) + u"_Failed";
    TqxServerDatabase* auxiliary = nullptr;
    TqxAbstractCursor* source = nullptr;
    TqxAbstractCursor* target = nullptr;
    TqxAbstractCursor* failed = nullptr;
    std::u16string password;
    // What this recover built, and only that, goes when it fails: a table of
    // either name left by an earlier recover is the user's until replaced.
    bool builtTarget = false;
    bool builtFailed = false;
    uint32_t code = sdOpenAuxiliary(auxiliary);
    try {
        if (code == 0)
            code = auxiliary->sdCursorOpen(source, aTableName, aPassword, false, omReadOnly,
                                           smExclusive, false, Timeout(), false);
        // Blocks kept for snapshots count as a table in use, as for a restructure.
        if (code == 0 &&
            static_cast<TqxServerTableCursor&>(*source).Table().sbtRoot->srtSnapshotBlockCount.load() > 0)
            code = qxeTableIsOpen;
        const std::initializer_list<TqxVarRec> args = {aTableName};
        if (code == 0)
            code = NotifyExtenders(eaTableRecover, true, args);
        if (code == 0) {
            TqxServerRootTable& root = *static_cast<TqxServerTableCursor&>(*source).Table().sbtRoot;
            root.GetExtractPassword(password);
            TqxDataDictionary dictionary;
            dictionary.Assign(*root.srtDictionary);
            // The table for failed records has the fields alone. Without indexes there is no key
            // that could refuse a damaged record.
            TqxDataDictionary fields;
            fields.AssignOnlyFields(dictionary);
            fields.CheckValid(true);
            // One padlock covers both builds and both openings, so nobody can open or replace one
            // of the new tables before the cursors hold them exclusively.
            TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
            // Built with overwriting on, so a result left by an earlier recover is replaced. The
            // flag is set only when this build has succeeded, as the clean-up must not delete an
            // older table.
            code = auxiliary->sdTableBuild(true, targetName, root.srtTableScope, dictionary,
                                           password);
            builtTarget = code == 0;
            if (code == 0) {
                code = auxiliary->sdTableBuild(true, failedName, root.srtTableScope, fields,
                                               password);
                builtFailed = code == 0;
            }
            if (code == 0)
                code = auxiliary->sdCursorOpen(target, targetName, password, false, omReadWrite,
                                               smExclusive, false, Timeout(), true);
            if (code == 0)
                code = auxiliary->sdCursorOpen(failed, failedName, password, false, omReadWrite,
                                               smExclusive, false, Timeout(), true);
        }
        if (code == 0) {
            auto container = std::make_unique<TqxServerRecoverContainer>(
                TqxRestructureDatabasePtr(std::exchange(auxiliary, nullptr)),
                TqxRestructureCursorPtr(
                    static_cast<TqxServerTableCursor*>(std::exchange(source, nullptr))),
                TqxRestructureCursorPtr(
                    static_cast<TqxServerTableCursor*>(std::exchange(failed, nullptr))),
                TqxRestructureCursorPtr(
                    static_cast<TqxServerTableCursor*>(std::exchange(target, nullptr))));
            // The container already owns the database and the three cursors, so from here the
            // clean-up below finds null pointers, also if making the task throws.
            aTaskInfo =
                TqxAbstractServerObject::Create<TqxServerRecoverTaskInfo>(Session(), container);
            NotifyExtenders(eaTableRecover, false, args);
            return 0;
        }
    } catch (...) {
        code = asoConvertException(std::current_exception());
    }
    TqxAbstractServerObject::Free(failed);
    TqxAbstractServerObject::Free(target);
    TqxAbstractServerObject::Free(source);
    TqxAbstractServerObject::Free(auxiliary);
    // The deletes may fail and leave an error text of their own. The first error is therefore
    // saved before them and put back after, as in sdDropFailedWork.
    if (builtTarget || builtFailed) {
        uint32_t keptCode = 0;
        std::u16string keptText;
        EqxBaseException::GetLastConvertedException(keptCode, keptText);
        if (builtFailed)
            sdTableDelete(failedName, password);
        if (builtTarget)
            sdTableDelete(targetName, password);
        EqxBaseException::SetLastConvertedException(keptCode, keptText);
    }
    return code;
}

uint32_t TqxServerDatabase::sdTableBackup(std::u16string_view aTableName,
                                          std::u16string_view aPassword,
                                          TqxAbstractDatabase* aTargetDatabase,
                                          TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    auto* target = dynamic_cast<TqxServerDatabase*>(aTargetDatabase);
    if (target == nullptr)
        return qxeInvalidParameter;
    // Both databases must belong to the calling session, because the copy task runs for this
    // session alone.
    if (target->Session() != Session())
        return qxeDifferentSessions;
    // The copy keeps the table's name, so within the same folder it would collide with its own
    // source.
    if (target->sdFolder == sdFolder)
        return qxeSameTableCursors;
    if (target->sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    // A backup always takes the whole root table: "Orders:Lines" would be stored as "Orders".
    const std::u16string name(splitTableName(aTableName).root);
    TqxServerDatabase* auxiliary = nullptr;
    // The target folder needs an auxiliary database of its own. The task then depends on neither
    // of the caller's two databases.
    TqxServerDatabase* targetAuxiliary = nullptr;
    TqxAbstractCursor* source = nullptr;
    TqxAbstractCursor* copy = nullptr;
    std::u16string workName;
    std::u16string password;
    bool built = false;
    bool noted = false;
    TqxTableMapperDescriptor mapper;
    uint32_t code = sdOpenAuxiliary(auxiliary);
    try {
        // Opened shared and read-only, unlike the other copy jobs, so others can go on using the
        // table during its backup.
        if (code == 0)
            code = auxiliary->sdCursorOpen(source, aTableName, aPassword, false, omReadOnly,
                                           smShared, false, Timeout(), false);
        const std::initializer_list<TqxVarRec> args = {
            aTableName, static_cast<const void*>(aTargetDatabase)};
        if (code == 0)
            code = NotifyExtenders(eaTableBackup, true, args);
        if (code == 0)
            code = target->sdOpenAuxiliary(targetAuxiliary);
        if (code == 0) {
            TqxServerRootTable& root = *static_cast<TqxServerTableCursor&>(*source).Table().sbtRoot;
            root.GetExtractPassword(password);
            TqxDataDictionary sourceDictionary;
            sourceDictionary.Assign(*root.srtDictionary);
            TqxDataDictionary dictionary;
            // The copy starts from the fields alone, without the indexes of the source. The mapper
            // joins the fields by name, and since their types are the same, dlaFail has no loss to
            // report.
            dictionary.AssignOnlyFields(sourceDictionary);
            dictionary.CheckValid(true);
            mapper.MapAllTablesAndFieldsByName(sourceDictionary, dictionary, dlaFail);
            TqxServerFolder& folder = *target->sdFolder;
            // This is the padlock of the target's folder, since the name is looked up and taken
            // there.
            TqxPadlockGuard tables(folder.sfTablesPadlock());
            // A result of 0 means the table exists. A backup never overwrites, so this ends the
            // job before anything is built.
            if (targetAuxiliary->sdTableExists(name, password, false) == 0) {
                code = qxeTableAlreadyExists;
            } else {
                // The copy takes the name only once it is whole.
                workName = folder.sfTableMakeUniqueName(u"_BACK");
                // The folder is told of the work name together with the final name. An unfinished
                // copy can thus be told apart from a table called by the real name.
                folder.sfWorkBegin(workName, name);
                noted = true;
                code = targetAuxiliary->sdTableBuild(false, workName, root.srtTableScope,
                                                     dictionary, password);
                built = code == 0;
            }
        }
        if (code == 0)
            code = targetAuxiliary->sdCursorOpen(copy, workName, password, false, omReadWrite,
                                                 smExclusive, false, Timeout(), true);
        if (code == 0) {
            auto container = std::make_unique<TqxServerRestructureContainer>(
                TqxRestructureDatabasePtr(std::exchange(auxiliary, nullptr)),
                TqxRestructureCursorPtr(
                    static_cast<TqxServerTableCursor*>(std::exchange(source, nullptr))),
                mapper,
                TqxRestructureCursorPtr(
                    static_cast<TqxServerTableCursor*>(std::exchange(copy, nullptr))),
                TqxRestructureDatabasePtr(std::exchange(targetAuxiliary, nullptr)), name);
            aTaskInfo = TqxAbstractServerObject::Create<TqxServerRestructureTaskInfo>(Session(),
                                                                                    container);
            NotifyExtenders(eaTableBackup, false, args);
            return 0;
        }
    } catch (...) {
        code = asoConvertException(std::current_exception());
    }
    TqxAbstractServerObject::Free(copy);
    TqxAbstractServerObject::Free(source);
    TqxAbstractServerObject::Free(auxiliary);
    // The work table lies in the target's folder, so it is dropped through the target's auxiliary
    // database, which is why that one is freed last. The cursor on the copy is gone by now and no
    // longer keeps the table in use.
    if (noted && targetAuxiliary != nullptr)
        targetAuxiliary->sdDropFailedWork(workName, password, built);
    TqxAbstractServerObject::Free(targetAuxiliary);
    return code;
}

// ---- cursors ------------------------------------------------------------------

void TqxServerDatabaseCursorSourceContainer::Unregister() {
    // This call destroys the container it is made on, since the database's list owns it. Nothing
    // of this object may be used after it.
    cscDatabase.sdUnregisterCursorSource(*this);
}

uint32_t TqxServerDatabase::RegisterCursorSource(IqxDatabaseCursorSource* aSource,
                                                 IqxDatabaseCursorSourceControl*& aControl) {
    aControl = nullptr;
    return Locked([&]() -> uint32_t {
        if (aSource == nullptr)
            return qxeInvalidParameter;
        // The database owns the container but only refers to the source, so the source must live
        // until it is unregistered. The container sits on the heap, so the pointer given to the
        // caller stays good when the list grows.
        sdCursorSources.push_back(
            std::make_unique<TqxServerDatabaseCursorSourceContainer>(*this, *aSource));
        aControl = sdCursorSources.back().get();
        return 0;
    });
}

void TqxServerDatabase::sdUnregisterCursorSource(IqxDatabaseCursorSourceControl& aControl) {
    const IqxSimpleLockRef lock = atoLock;
    lock->Lock();
    // Found by address. A control that is not in the list removes nothing.
    std::erase_if(sdCursorSources, [&](const auto& aSource) { return aSource.get() == &aControl; });
    uint32_t ignored = 0;
    lock->Unlock(ignored);
}

uint32_t TqxServerDatabase::CursorOpen(TqxAbstractCursor*& aCursor, std::u16string_view aTableName,
                                       std::u16string_view aPassword, TqxOpenMode aOpenMode,
                                       TqxShareMode aShareMode, uint32_t aTimeout,
                                       bool aAllowSystem) {
    aCursor = nullptr;
    if (const uint32_t code = qxValidateTableName(aTableName, true, aAllowSystem))
        return code;
    return Locked([&] {
        return sdCursorOpen(aCursor, aTableName, aPassword, false, aOpenMode, aShareMode, false,
                            aTimeout, false);
    });
}

namespace {

// The open table cursor a link of the table's list holds.
TqxServerTableCursor& linkedCursor(const TqxServerTableCursorLink& aLink) {
    return static_cast<TqxServerTableCursor&>(*aLink.stcCursor);
}

// The sharing rules of a new cursor against the table's open cursors, under
// the table's cursor padlock: 0 or qxeExclusiveUseRefused.
uint32_t shareConflict(TqxServerBaseTable& aTable, TqxOpenMode aOpenMode, TqxShareMode aShareMode) {
    TqxPadlockGuard guard(aTable.sbtCursorsPadlock);
    // A table without open cursors accepts any kind of opening.
    if (aTable.sbtCursorsHead == nullptr)
        return 0;
    // Looking at the first cursor is enough: an exclusive cursor is let in only when there is no
    // other, and it keeps all later ones out.
    if (linkedCursor(*aTable.sbtCursorsHead).ShareMode() == smExclusive)
        return qxeExclusiveUseRefused;
    const bool writes = aOpenMode != omReadOnly;
    switch (aShareMode) {
    case smExclusive:
        // The SQL engine's cached results give way.
        while (aTable.sbtCursorsHead && linkedCursor(*aTable.sbtCursorsHead).stcSQLCache)
            linkedCursor(*aTable.sbtCursorsHead).Free();
        return aTable.sbtCursorsHead ? qxeExclusiveUseRefused : 0u;
    case smShared:
        // A shared reader gets along with all cursors that are left, as the exclusive case has
        // been ruled out above.
        if (!writes)
            return 0;
        // A shared writer is refused as soon as one cursor insists on smShareRead, which means
        // that others may read but not write.
        for (TqxServerTableCursorLink* link = aTable.sbtCursorsHead; link; link = link->stcNext) {
            TqxServerTableCursor& cursor = linkedCursor(*link);
            if (cursor.ShareMode() == smShareRead)
                return qxeExclusiveUseRefused;
            // A shared writer already among the cursors passed this same rule when it came in, and
            // none with smShareRead could join after it. The rest of the list needs no look.
            if (cursor.ShareMode() == smShared && cursor.OpenMode() != omReadOnly)
                return 0;
        }
        return 0;
    case smShareRead:
        // No open cursor may write, whatever its share mode. Two smShareRead readers are fine
        // together, but a second one that wants to write is refused by the first.
        for (TqxServerTableCursorLink* link = aTable.sbtCursorsHead; link; link = link->stcNext) {
            TqxServerTableCursor& cursor = linkedCursor(*link);
            if ((cursor.ShareMode() == smShareRead && writes) || cursor.OpenMode() != omReadOnly)
                return qxeExclusiveUseRefused;
        }
        return 0;
    }
    return 0;
}

} // namespace

uint32_t TqxServerDatabase::sdCursorOpen(TqxAbstractCursor*& aCursor,
                                         std::u16string_view aTableName,
                                         std::u16string_view aPassword, bool aForServer,
                                         TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                                         bool aIgnoreExcl, uint32_t aTimeout, bool aInternal) {
    aCursor = nullptr;
    // The same conversion as for the database itself, so the rules below need to know just reading
    // and writing.
    if (aOpenMode == omWriteOnly)
        aOpenMode = omReadWrite;
    if (sdOpenMode == omReadOnly && aOpenMode != omReadOnly)
        return qxeDatabaseReadOnly;
    TqxServerTableCursor* cursor = nullptr;
    try {
        // The folder's padlock comes first and the mapper lock second, the order used throughout
        // these methods; turning it round in one place could deadlock. Both are taken again inside
        // sdGetTable, so they must allow the same thread to enter twice.
        TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
        TqxTableMapperLock mapper(*sdTables);
        TqxServerBaseTable* table = nullptr;
        bool readOnly = false;
        uint32_t code = sdGetTable(table, aTableName, aPassword, aForServer, readOnly, aInternal);
        // A password that opens the table for reading only makes the cursor read-only instead of
        // refusing it. This comes before the sharing rules, so such a cursor is judged as a
        // reader.
        if (readOnly)
            aOpenMode = omReadOnly;
        if (code != 0) {
            // Tables that are no files: the first source that knows the name.
            for (const auto& source : sdCursorSources) {
                if (TqxAbstractCursor* found = source->cscSource.CursorFor(*this, aTableName)) {
                    aCursor = found;
                    return 0;
                }
            }
            return code;
        }
        if (!aIgnoreExcl) {
            code = shareConflict(*table, aOpenMode, aShareMode);
            if (code != 0) {
                // Idle cursors may agree to close; then the rules once more.
                TqxServerRootTable& root = *table->sbtRoot;
                // The counter is raised for the time of the question and must come down on both
                // ways out, which is why the exception is caught and passed on.
                root.sbtLockIsInactive.fetch_add(1);
                try {
                    root.srtIsInactive(true, true, 1);
                } catch (...) {
                    root.sbtLockIsInactive.fetch_sub(1);
                    throw;
                }
                root.sbtLockIsInactive.fetch_sub(1);
                code = shareConflict(*table, aOpenMode, aShareMode);
            }
            if (code != 0)
                return code;
        }
        // The table's files may have been opened read-only although the database allows writing,
        // for instance when they could not be held exclusively.
        if (table->sbtRoot->srtOpenMode == omReadOnly && aOpenMode != omReadOnly)
            return qxeTableReadOnly;
        cursor = Create<TqxServerTableCursor>(this, table, aTimeout, aOpenMode, aShareMode,
                                              Session()->ClientVersion() >= 20000);
        aCursor = cursor;
        return 0;
    } catch (...) {
        // If the error comes after the cursor was made, it is freed and the caller's pointer is
        // cleared, so that no one holds a dead cursor.
        aCursor = nullptr;
        if (cursor)
            cursor->Free();
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerDatabase::TableAddIndex(std::u16string_view aTableName,
                                          std::u16string_view aPassword,
                                          TqxIndexDescriptor& aIndexDesc, bool aNewDefault) {
    if (const uint32_t code = qxValidateTableName(aTableName, true, false))
        return code;
    return Locked([&] {
        // Adding an index changes the table's structure, so the cursor must be exclusive. The
        // extenders are told with eaTableAddIndex.
        return ThroughOwnCursor(aTableName, aPassword, omReadWrite, smExclusive, eaTableAddIndex,
                                [&](TqxServerTableCursor& aCursor) {
                                    return aCursor.stcAddIndex(aIndexDesc, aNewDefault);
                                });
    });
}

uint32_t TqxServerDatabase::TableDropIndex(std::u16string_view aTableName,
                                           std::u16string_view aPassword,
                                           std::u16string_view aIndexName, int32_t aIndexID) {
    if (const uint32_t code = qxValidateTableName(aTableName, true, false))
        return code;
    // An empty name drops the index by its number.
    if (const uint32_t code = qxCheckIdentifier(aIndexName, qxeInvalidIndexName, true, true))
        return code;
    return Locked([&] {
        // The same frame as for adding. The cursor decides between name and number.
        return ThroughOwnCursor(aTableName, aPassword, omReadWrite, smExclusive, eaTableDropIndex,
                                [&](TqxServerTableCursor& aCursor) {
                                    return aCursor.stcDropIndex(aIndexName, aIndexID);
                                });
    });
}

uint32_t TqxServerDatabase::TableAutoIncGet(std::u16string_view aTableName,
                                            std::u16string_view aPassword, uint32_t& aValue) {
    aValue = 0;
    if (const uint32_t code = qxValidateTableName(aTableName, true, false))
        return code;
    return Locked([&]() -> uint32_t {
        TqxAbstractCursor* opened = nullptr;
        if (const uint32_t code = sdCursorOpen(opened, aTableName, aPassword, false, omReadOnly,
                                               smShared, false, Timeout(), false))
            return code;
        auto& cursor = static_cast<TqxServerTableCursor&>(*opened);
        // The counter is read under the content lock, so a transaction that is changing it can't
        // be caught halfway. The lock is given back before the cursor is freed, also when reading
        // throws.
        uint32_t code = cursor.sbcBeginContentLock(false, false);
        if (code == 0) {
            try {
                aValue = cursor.sbcAutoIncGet();
            } catch (...) {
                code = asoConvertException(std::current_exception());
            }
            cursor.sbcEndContentLock();
        }
        cursor.Free();
        return code;
    });
}

uint32_t TqxServerDatabase::TableChangePassword(std::u16string_view aTableName,
                                                std::u16string_view aOldPassword,
                                                std::u16string_view aNewPassword) {
    if (const uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return Locked([&] {
        // No action is passed, so no extender is told of a password change. The cursor is shared,
        // so other open cursors need not be closed for it.
        return ThroughOwnCursor(
            aTableName, aOldPassword, omReadWrite, smShared, std::nullopt,
            [&](TqxServerTableCursor& aCursor) { return aCursor.sbcChangePassword(aNewPassword); });
    });
}

uint32_t
TqxServerDatabase::ThroughOwnCursor(std::u16string_view aTableName, std::u16string_view aPassword,
                                    TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                                    std::optional<TqxEngineAction> aAction,
                                    const std::function<uint32_t(TqxServerTableCursor&)>& aWork) {
    // Both modes of use change the table, so a read-only database is refused before extenders are
    // asked or anything is opened.
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    // The folder's extenders are asked before those of the database, and each can stop the action.
    // No cursor is open yet, so there is nothing to undo.
    if (aAction) {
        if (const uint32_t code = sdFolder->NotifyExtenders(*aAction, true, {aTableName}))
            return code;
        if (const uint32_t code = NotifyExtenders(*aAction, true, {aTableName}))
            return code;
    }
    TqxAbstractCursor* opened = nullptr;
    if (const uint32_t code = sdCursorOpen(opened, aTableName, aPassword, false, aOpenMode,
                                           aShareMode, false, Timeout(), false))
        return code;
    uint32_t code = 0;
    // The work may throw. The exception becomes a code here so that the cursor is freed in either
    // case.
    try {
        code = aWork(static_cast<TqxServerTableCursor&>(*opened));
    } catch (...) {
        code = asoConvertException(std::current_exception());
    }
    opened->Free();
    // Extenders hear of the end only after success and only when there is an action to name. Their
    // answers no longer change the result.
    if (code != 0 || !aAction)
        return code;
    NotifyExtenders(*aAction, false, {aTableName});
    sdFolder->NotifyExtenders(*aAction, false, {aTableName});
    return 0;
}

TqxSqlAbstractCursor* TqxServerDatabase::sadCreateResultSet(TqxDataDictionary& aDictionary,
                                                            uint32_t aTimeout) {
    return TqxServerTableCursor::CreateResultSet(this, aTimeout, aDictionary);
}

std::unique_ptr<TqxDataDictionary> TqxServerDatabase::sadNewResultDictionary() {
    return std::make_unique<TqxServerDataDict>();
}

TqxSqlAbstractCursor*
TqxServerDatabase::sadCreateResultSetFrom(std::unique_ptr<TqxDataDictionary> aDictionary,
                                          uint32_t aTimeout) {
    // Only a dictionary of exactly the table's own kind stands for the copy
    // the table would make of it.
    if (&aDictionary->ClassType() != &TqxServerDataDict::StaticClass())
        return sadCreateResultSet(*aDictionary, aTimeout);
    // The dictionary passes into the result set without a copy. Its exact class was tested above,
    // so the cast is right and release gives up the only ownership.
    return TqxServerTableCursor::CreateResultSet(
        this, aTimeout,
        std::unique_ptr<TqxServerDataDict>(static_cast<TqxServerDataDict*>(aDictionary.release())));
}

int64_t TqxServerDatabase::sadGetAvailableRAM() {
    // Without a folder, an engine or a buffer manager no memory can be promised, so the answer is
    // 0.
    return sdFolder && sdFolder->ServerEngine() && sdFolder->ServerEngine()->BufferManager()
               ? sdFolder->ServerEngine()->BufferManager()->GetScratchRAM()
               : 0;
}

// ---- implementations ----------------------------------------------------------

void TqxServerDatabase::sdBuildPasswords(std::u16string_view aTableName,
                                         std::u16string_view aPassword, TqxPasswordList& aList) {
    // A server session puts the list together from the given password and those it knows for this
    // alias and table.
    if (auto* session = dynamic_cast<TqxServerSession*>(Session())) {
        session->ssBuildPasswordList(sdAlias, aTableName, aList, aPassword);
        return;
    }
    // Any other session has just the given password. The list is cleared first, and with an empty
    // password it stays empty.
    aList.clear();
    if (!aPassword.empty())
        aList.emplace_back(aPassword);
}

uint32_t TqxServerDatabase::Authenticate(TqxServerRootTable& aTable,
                                         const TqxPasswordList& aPasswords, bool* aIsReadOnly) {
    const uint32_t code = aTable.srtAuthenticate(aPasswords);
    // Read access is a success with a condition: the code becomes 0 and the flag is raised if the
    // caller gave one. The flag is not lowered here, so callers set it to false beforehand.
    if (code == qxeTableReadOnly) {
        if (aIsReadOnly)
            *aIsReadOnly = true;
        return 0;
    }
    return code;
}

void TqxServerDatabase::NameInScope(TqxServerRootTable& aTable, std::u16string_view aName) {
    // The name is kept in two places, and both must change together: lookups and messages use the
    // table's, while GetTablesNeedingPack reports the base name of the dictionary.
    aTable.sbtNameInScope = aName;
    aTable.srtDictionary->SetBaseName(aName);
}

// Makes a temporary table that belongs to this database and enters it in the mapper under aName. A
// negative index adds an entry; any other replaces the table at that position. The caller must
// hold the mapper lock, or the index could have moved.
uint32_t TqxServerDatabase::CreateMapped(TStringList& aMappings, int32_t aIndex,
                                         std::u16string_view aName, std::u16string_view aPassword,
                                         const TqxDataDictionary& aDictionary) {
    TqxServerRootTable* table = nullptr;
    // The folder gets an empty name, so it can't be found there by aName. The name exists in the
    // mapper alone, which lets two databases each have a table of the same name.
    if (const uint32_t code =
            sdFolder->sfCreateRootTable(u"", aPassword, table, tsTempDatabase, aDictionary, false))
        return code;
    NameInScope(*table, aName);
    if (aIndex < 0) {
        aMappings.AddObject(aName, table);
        return 0;
    }
    // The old table goes only when nobody uses it; else the new one does.
    if (!TqxServerFolder::sfCloseIdleTable(
            static_cast<TqxServerRootTable*>(aMappings.Objects(aIndex)), true)) {
        table->Free();
        return qxeTableIsOpen;
    }
    aMappings.SetObject(aIndex, table);
    return 0;
}

void TqxServerDatabase::StructureChanged(std::u16string_view aName) {
    // Unnamed temporary tables (their names begin with a blank) change no
    // structure anyone lists.
    if (!aName.empty() && aName.front() == u' ')
        return;
    // The folder's count is taken over together with the own step. Otherwise
    // GetStructureGeneration would see the same change in the folder and count it a second time.
    ++sdStructureGeneration;
    sdFolderStructureGeneration = sdFolder->StructureGeneration();
    qxCatalogChanged();
}

int32_t TqxServerDatabase::GetStructureGeneration() {
    const int32_t folder = sdFolder->StructureGeneration();
    // Changes made through other databases show up in the folder's count. They add one step
    // however many there were: with an own count of 4 and the folder going from 9 to 11, the
    // answer is 5.
    if (folder != sdFolderStructureGeneration) {
        sdFolderStructureGeneration = folder;
        ++sdStructureGeneration;
    }
    return sdStructureGeneration;
}

// Finds or opens the table of a name, checks the passwords against it, and resolves the child part
// at the end. A table opened here stays open in the folder for later callers; closing it is up to
// them.
uint32_t TqxServerDatabase::sdGetTable(TqxServerBaseTable*& aTable, std::u16string_view aTableName,
                                       std::u16string_view aPassword, bool aForServer,
                                       bool& aIsReadOnly, bool aInternal) {
    aTable = nullptr;
    aIsReadOnly = false;
    TqxPasswordList passwords;
    sdBuildPasswords(aTableName, aPassword, passwords);
    TSplitName name = splitTableName(aTableName);
    // "s_kraje.dat" is the table s_kraje: its file 0 is that file.
    name.root = sdFolder->sfTableBaseName(name.root);
    TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
    TqxTableMapperLock mapper(*sdTables);
    // The mapper is asked before the folder, so a temporary table of this database hides a folder
    // table of the same name.
    TqxServerRootTable* root = sdTables->Find(name.root);
    if (!root)
        root = dynamic_cast<TqxServerRootTable*>(sdFolder->sfFindTable(name.root));
    // An open table is no proof that this caller may use it, so the passwords are checked each
    // time.
    if (root) {
        if (const uint32_t code = Authenticate(*root, passwords, &aIsReadOnly))
            return code;
    } else {
        // A folder in memory has no files to open, so a table that is not open does not exist
        // there.
        if (sdFolder->InMemOnly() || sdFolder->sfTableExists(name.root) != 0)
            return qxsrRootTableNotFound(name.root);
        // Makes the table object and opens its files. When that fails the object is freed and root
        // is null again, so the second try below starts afresh.
        auto open = [&](TqxOpenMode aOpenMode, TqxShareMode aShareMode) -> uint32_t {
            root = Create<TqxServerRootTable>(sdFolder, name.root, aOpenMode, aShareMode,
                                              tsPersistent);
            const uint32_t code = root->srtOpenFiles(nullptr, passwords, aIsReadOnly, aForServer);
            if (code != 0) {
                root->Free();
                root = nullptr;
            }
            return code;
        };
        uint32_t code = 0;
        // In a read-only folder there is nothing to write, so the exclusive opening is not even
        // tried.
        if (sdFolder->ReadOnly()) {
            code = open(omReadOnly, smShareRead);
        } else {
            code = open(omReadWrite, smExclusive);
            // Files this engine may not hold exclusively are still readable.
            if (code == qxeTableDoesNotExist)
                code = open(omReadOnly, smShareRead);
        }
        if (code != 0)
            return code;
        // Internal openings skip this check, since a table being built or renamed may not carry
        // its final name yet. A file that has no stored name passes as well.
        if (!aInternal && sdFolder->ServerEngine()->Options().Contains(seoVerifyTableNames)) {
            TqxMemoryStream stream;
            if (root->srtStreamEngine->ReadNamedStream(nullptr, kTableNameStream, stream) == 0) {
                stream.SetPosition(0);
                std::u16string stored;
                {
                    TqxReader reader(stream);
                    stored = reader.ReadString();
                }
                // Case is ignored, so "orders" and "Orders" count as the same. On a mismatch the
                // table is closed first, as a refused file must not stay open.
                if (!qxSameNameIC(stored, name.root)) {
                    root->Free();
                    return EqxBaseException::qxSetMessage(
                        qxeInvalidTableName,
                        "Table file name (\"%s\") does not match actual table name (\"%s\")",
                        name.root, stored);
                }
            }
        }
    }
    return root->GetChild(name.child, aTable);
}

uint32_t TqxServerDatabase::sdTableBuild(bool aOverWrite, std::u16string_view aTableName,
                                         TqxTableScope aTableScope,
                                         const TqxDataDictionary& aDictionary,
                                         std::u16string_view aPassword) {
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    // A persistent table may turn into a temporary one: a folder in memory makes it global, and so
    // does a global temporary name, while a name of the database's own kind makes it private to
    // this database. A scope asked for outright is kept.
    TqxTableScope scope = aTableScope;
    if (scope == tsPersistent) {
        if (sdFolder->InMemOnly() || qxsrIsGlobalTempName(aTableName))
            scope = tsTempGlobal;
        else if (qxsrIsDatabaseTempName(aTableName))
            scope = tsTempDatabase;
    }
    const std::initializer_list<TqxVarRec> args = {
        aOverWrite, aTableName, TqxVarRec(static_cast<const void*>(&aDictionary)),
        static_cast<int64_t>(scope)};
    if (const uint32_t code = NotifyExtenders(eaTableBuild, true, args))
        return code;
    TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
    TqxTableMapperLock mapper(*sdTables);
    TStringList& mappings = mapper.List();
    int32_t index = -1;
    const bool mapped = mappings.Find(aTableName, index);
    if (mapped && !aOverWrite)
        return qxeTableAlreadyExists;
    // A temporary table would hide a folder table of the same name in later lookups, so that is
    // allowed only when overwriting was asked for.
    if ((scope == tsTempGlobal || scope == tsTempDatabase) && !aOverWrite &&
        sdFolder->sfTableExists(aTableName) == 0)
        return qxeTableAlreadyExists;
    uint32_t code = 0;
    if (scope == tsTempDatabase) {
        code = CreateMapped(mappings, mapped ? index : -1, aTableName, aPassword, aDictionary);
        if (code != 0)
            return code;
    } else {
        // A mapped table of this name has to go first, since it would hide the new one. If someone
        // still uses it, it goes back into the mapper and the build is refused with nothing
        // changed.
        if (mapped) {
            auto* old = static_cast<TqxServerRootTable*>(mappings.Objects(index));
            mappings.Delete(index);
            if (!TqxServerFolder::sfCloseIdleTable(old, true)) {
                mappings.AddObject(aTableName, old);
                return qxeTableIsOpen;
            }
        }
        code = sdFolder->sfTableBuild(aOverWrite, aTableName, scope, aDictionary, false, aPassword);
        if (code != 0)
            return code;
    }
    // The generation rises after the table is in place, so a reader that notices the step finds
    // the new table.
    StructureChanged(aTableName);
    return NotifyExtenders(eaTableBuild, false, args);
}

uint32_t TqxServerDatabase::sdTableDelete(std::u16string_view aTableName,
                                          std::u16string_view aPassword) {
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    if (const uint32_t code = NotifyExtenders(eaTableDelete, true, {aTableName}))
        return code;
    // The passwords are gathered before the padlock is taken, as this concerns the session and not
    // the folder.
    TqxPasswordList passwords;
    sdBuildPasswords(aTableName, aPassword, passwords);
    {
        TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
        TqxTableMapperLock mapper(*sdTables);
        TStringList& mappings = mapper.List();
        int32_t index = -1;
        if (mappings.Find(aTableName, index)) {
            auto* table = static_cast<TqxServerRootTable*>(mappings.Objects(index));
            if (const uint32_t code = Authenticate(*table, passwords))
                return code;
            // The entry leaves the mapper before the table is closed, so the mapper never points
            // to a freed table. A table in use is entered again and stays as it was.
            mappings.Delete(index);
            if (!TqxServerFolder::sfCloseIdleTable(table, true)) {
                mappings.AddObject(aTableName, table);
                return qxeTableIsOpen;
            }
        } else if (const uint32_t code = sdFolder->sfTableDelete(aTableName, passwords, false)) {
            return code;
        }
    }
    // Reached only when the table is really gone, and with the padlock already given back.
    StructureChanged(aTableName);
    return NotifyExtenders(eaTableDelete, false, {aTableName});
}

uint32_t TqxServerDatabase::sdTableEmpty(std::u16string_view aTableName,
                                         std::u16string_view aPassword) {
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    if (const uint32_t code = NotifyExtenders(eaTableEmpty, true, {aTableName}))
        return code;
    TqxPasswordList passwords;
    sdBuildPasswords(aTableName, aPassword, passwords);
    TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
    TqxTableMapperLock mapper(*sdTables);
    TStringList& mappings = mapper.List();
    int32_t index = -1;
    // A temporary table is emptied by replacing it with a new, empty one of the same layout. For a
    // folder table the folder does the work.
    if (mappings.Find(aTableName, index)) {
        auto* old = static_cast<TqxServerRootTable*>(mappings.Objects(index));
        if (old->srtFileIsLink)
            return qxeTableReadOnly;
        if (const uint32_t code = Authenticate(*old, passwords))
            return code;
        // The layout is copied before CreateMapped runs, because the old table and its dictionary
        // are freed there.
        TqxDataDictionary dictionary;
        dictionary.Assign(*old->srtDictionary);
        std::u16string password;
        // The new table gets the password the old one had, not the one passed in, which may be one
        // of several that open it.
        old->GetExtractPassword(password);
        if (const uint32_t code = CreateMapped(mappings, index, aTableName, password, dictionary))
            return code;
    } else if (const uint32_t code = sdFolder->sfTableEmpty(aTableName, passwords, false)) {
        return code;
    }
    return NotifyExtenders(eaTableEmpty, false, {aTableName});
}

uint32_t TqxServerDatabase::sdTableExists(std::u16string_view aTableName,
                                          std::u16string_view aPassword, bool aForServer) {
    const TSplitName name = splitTableName(aTableName);
    TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
    TqxTableMapperLock mapper(*sdTables);
    // Note the sense of the folder's answer: 0 means the table exists.
    const bool exists = sdTables->Find(name.root) || sdFolder->sfTableExists(name.root) == 0;
    if (!exists)
        return qxeObjectNotFound;
    // For a plain name the question is settled without opening anything, so no password is needed.
    // Only a nested table has to be looked for inside its root.
    if (aTableName.find(u':') == std::u16string_view::npos)
        return 0;
    // Remembers whether the root was open before, because the look inside may open it. Asking must
    // not leave a table open that was closed.
    const bool wasOpen = sdTables->Find(name.root) || sdFolder->sfFindTable(name.root) != nullptr;
    TqxServerBaseTable* table = nullptr;
    bool readOnly = false;
    uint32_t code = sdGetTable(table, aTableName, aPassword, aForServer, readOnly, false);
    // The root is looked up again instead of going through table, which is null when the child was
    // not found although its root was opened.
    if (!wasOpen)
        if (TqxServerEngineTable* opened = sdFolder->sfFindTable(name.root))
            TqxServerFolder::sfCloseIdleTable(opened, false);
    // A missing child is reported with the same code as a missing root, the one TableExists turns
    // into a plain no.
    if (code == qxeTableDoesNotExist)
        code = qxeObjectNotFound;
    return code;
}

uint32_t TqxServerDatabase::sdTableGetDictionary(std::u16string_view aTableName,
                                                 std::u16string_view aPassword,
                                                 TqxDataDictionary& aDictionary) {
    if (const uint32_t code = NotifyExtenders(eaTableGetDictionary, true, {aTableName}))
        return code;
    TqxPasswordList passwords;
    sdBuildPasswords(aTableName, aPassword, passwords);
    {
        TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
        TqxTableMapperLock mapper(*sdTables);
        // The dictionary of a temporary table is copied, and its base name is set to the name
        // asked for. For other tables the folder reads it; the password and the link flag it also
        // returns are not needed here.
        if (TqxServerRootTable* table = sdTables->Find(aTableName)) {
            if (const uint32_t code = Authenticate(*table, passwords))
                return code;
            aDictionary.Assign(*table->srtDictionary);
            aDictionary.SetBaseName(aTableName);
        } else {
            std::u16string password;
            bool isLink = false;
            if (const uint32_t code = sdFolder->sfTableGetDictionary(
                    aTableName, passwords, password, isLink, aDictionary, false))
                return code;
        }
    }
    return NotifyExtenders(eaTableGetDictionary, false, {aTableName});
}

uint32_t TqxServerDatabase::sdTableGetList(TStringList& aList, bool aAllowSystem) {
    if (const uint32_t code = NotifyExtenders(eaTableGetList, true, {}))
        return code;
    TStringList names;
    // Both sources are merged in a sorted list that ignores case and drops duplicates. A folder
    // table "Orders" hidden by a temporary "ORDERS" appears once.
    names.SetSorted(true);
    names.SetDuplicates(dupIgnore);
    names.SetCaseSensitive(false);
    {
        // Both parts are gathered under the padlock, so a table can't be missed or counted twice
        // while it is being built or deleted.
        TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
        sdFolder->sfTableGetList(names);
        TqxTableMapperLock mapper(*sdTables);
        for (int32_t i = 0; i < mapper.List().Count(); ++i)
            names.Add(mapper.List().Strings(i));
    }
    // Names that break the rules are left out without an error; this also decides about system
    // tables. The caller's list is added to and not cleared.
    for (int32_t i = 0; i < names.Count(); ++i)
        if (qxValidateRootTableName(names.Strings(i), false, aAllowSystem) == 0)
            aList.Add(names.Strings(i));
    return NotifyExtenders(eaTableGetList, false, {});
}

uint32_t TqxServerDatabase::sdTableRename(std::u16string_view aOldName,
                                          std::u16string_view aNewName,
                                          std::u16string_view aPassword, bool aWriteName) {
    if (sdOpenMode == omReadOnly)
        return qxeDatabaseReadOnly;
    TqxPasswordList passwords;
    sdBuildPasswords(aOldName, aPassword, passwords);
    TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
    {
        // The mapper is locked for this block only. For a temporary table the rename happens
        // wholly in memory and ends here.
        TqxTableMapperLock mapper(*sdTables);
        TStringList& mappings = mapper.List();
        int32_t index = -1;
        if (mappings.Find(aOldName, index)) {
            int32_t other = -1;
            // An entry at the same index is the table itself, so changing just the case of its
            // name is no conflict in the mapper. A folder table of the new name still is.
            if ((mappings.Find(aNewName, other) && other != index) ||
                sdFolder->sfTableExists(aNewName) == 0)
                return qxeTableAlreadyExists;
            auto* table = static_cast<TqxServerRootTable*>(mappings.Objects(index));
            if (const uint32_t code = Authenticate(*table, passwords))
                return code;
            NameInScope(*table, aNewName);
            // The list is searched by name, so the entry is taken out and added under the new one.
            // The table object itself stays, and open cursors keep working with it.
            mappings.Delete(index);
            mappings.AddObject(aNewName, table);
            StructureChanged(aNewName);
            return 0;
        }
    }
    if (const uint32_t code = NotifyExtenders(eaTableRename, true, {aOldName, aNewName}))
        return code;
    if (const uint32_t code = sdFolder->sfTableRename(aOldName, aNewName, false, passwords))
        return code;
    // The file keeps the name it now has, for seoVerifyTableNames.
    TqxServerBaseTable* table = nullptr;
    bool readOnly = false;
    // The folder closed the table to move its files, and its padlock keeps
    // it closed: it is opened here for this write only.
    if (aWriteName && sdFolder->sfTableExists(aNewName) == 0 && !qxsrIsGlobalTempName(aNewName) &&
        sdGetTable(table, aNewName, aPassword, false, readOnly, true) == 0 && !readOnly &&
        table->sbtRoot->srtOpenMode == omReadWrite) {
        // The conditions above let through a table that exists under its new name, is no global
        // temporary one, and can be written with this password. In the other cases the file keeps
        // its old stored name and the rename still succeeds.
        TqxServerRootTable& root = *table->sbtRoot;
        TqxMemoryStream stream;
        {
            // The writer lives in a block of its own, so it is finished before the stream is set
            // back to its start and read.
            TqxWriter writer(stream);
            writer.WriteString(aNewName);
        }
        stream.SetPosition(0);
        // Fail-safe where the folder forces it: a power loss must not tear
        // a block of the table for the sake of its name.
        TqxServerTransaction trans(*sdFolder->ServerEngine()->BufferManager(), asoSession, false,
                                   sdFolder->ForceFailSafe(), false);
        // The table was opened just for this write, so it is closed after the commit as well as
        // after the rollback. An exception goes on to the caller, although the files already bear
        // the new name.
        try {
            root.srtStreamEngine->WriteNamedStream(&trans, kTableNameStream, stream);
            trans.Commit();
        } catch (...) {
            trans.Rollback();
            TqxServerFolder::sfCloseIdleTable(&root, false);
            throw;
        }
        TqxServerFolder::sfCloseIdleTable(&root, false);
    }
    // The old name is tested because a table that leaves the unnamed state was never in a list.
    // StructureChanged tests the new one.
    if (!aOldName.empty() && aOldName.front() != u' ')
        StructureChanged(aNewName);
    return NotifyExtenders(eaTableRename, false, {aOldName, aNewName});
}

uint32_t TqxServerDatabase::sdGetChangedTables(TStringList& aTables) {
    if (const uint32_t code = NotifyExtenders(eaGetChangedTables, true, {}))
        return code;
    TqxBaseTransaction* trans = nullptr;
    // Inside a transaction the tables are judged as that transaction sees them, with its own
    // changes included.
    if (auto* context = dynamic_cast<TqxServerTransContext*>(TransContext()))
        trans = context->Transaction();
    // Without a transaction the boundary is the current LSN. Inside one it lies just below the
    // transaction's own: with btLSN 120 it is 119, so tables this transaction changes later are
    // still above it at the next call.
    const TqxLSN boundary =
        trans ? trans->btLSN - 1 : sdFolder->ServerEngine()->BufferManager()->GetCurrentLSN();
    TStringList seen;
    seen.SetSorted(true);
    seen.SetDuplicates(dupIgnore);
    seen.SetCaseSensitive(false);
    // Only tables on which this database has an open cursor are examined; changes to others are
    // not reported.
    for (TqxAbstractCursor* cursor = CursorsHead(); cursor; cursor = cursor->DatabaseNext()) {
        auto* tableCursor = dynamic_cast<TqxServerTableCursor*>(cursor);
        if (!tableCursor)
            continue;
        TqxServerBaseTable* table = &tableCursor->Table();
        const std::u16string name = table->FullName();
        int32_t index = 0;
        // Several cursors may share a table. The list of names seen makes sure that each table is
        // asked and reported once.
        if (seen.Find(name, index))
            continue;
        seen.Add(name);
        if (tableCurrentLSN(*table, trans) > sdLastCheckLSN)
            aTables.Add(name);
    }
    // The boundary was fixed before the walk, so a change that arrives during it is reported by
    // the next call and not lost.
    sdLastCheckLSN = boundary;
    return NotifyExtenders(eaGetChangedTables, false, {});
}

uint32_t TqxServerDatabase::sdStatementAlloc(TqxAbstractStatement*& aStatement, uint32_t aTimeout) {
    return sdFolder->ServerEngine()->seStatementAlloc(this, aStatement, aTimeout);
}

TqxIteratorResult TqxServerDatabase::sdIterateDictionaries(const TqxDictionaryIterator& aIterator,
                                                           bool aAllowSystem, bool aIgnoreError,
                                                           void* aCookie) {
    // Both locks are held for the whole walk, because the iterator is given the live dictionary of
    // an open table. It must neither keep the pointer nor change what it points to.
    TqxPadlockGuard tables(sdFolder->sfTablesPadlock());
    TqxTableMapperLock mapper(*sdTables);
    TStringList names;
    qxRaiseOnError(sdTableGetList(names, aAllowSystem));
    TqxIteratorResult result = irContinue;
    // The walk ends as soon as the iterator answers with anything but irContinue, and that answer
    // is returned.
    for (int32_t i = 0; i < names.Count() && result == irContinue; ++i) {
        const std::u16string& name = names.Strings(i);
        // Open tables are served from memory, which spares reading the file and needs no password.
        TqxServerRootTable* open = sdTables->Find(name);
        if (!open)
            open = dynamic_cast<TqxServerRootTable*>(sdFolder->sfFindTable(name));
        if (open && open->srtDictionary) {
            result = aIterator(open->srtDictionary.get(), aCookie);
            continue;
        }
        TqxDataDictionary dictionary;
        // A closed table is read with an empty password, so one with a password opens only if the
        // session knows it. Otherwise it is skipped or raises an error, as aIgnoreError says.
        const uint32_t code = sdTableGetDictionary(name, u"", dictionary);
        if (code != 0) {
            if (aIgnoreError)
                continue;
            qxRaiseOnError(code);
        }
        result = aIterator(&dictionary, aCookie);
    }
    return result;
}

void TqxServerDatabase::sadLockTables() {
    sdFolder->LockTables();
}

void TqxServerDatabase::sadUnlockTables() {
    sdFolder->UnlockTables();
}

// ---- options and description ------------------------------------------------------

uint32_t TqxServerDatabase::esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) {
    // An option not set on the database is looked for in the folder first and in the base class's
    // parent only after that, so the folder's value wins.
    if (sdFolder->esoOptionGet(aName, aValue) == 0)
        return 0;
    return TqxSqlAbstractDatabase::esoOptionGetParent(aName, aValue);
}

uint32_t TqxServerDatabase::esoOptionListParent(TStringList& aList) {
    uint32_t result = sdFolder->esoOptionList(aList);
    TStringList parent;
    // The parent's options are collected in a list of their own and then merged, also after an
    // earlier failure. The first code that is not 0 is the one returned.
    const uint32_t parentResult = TqxSqlAbstractDatabase::esoOptionListParent(parent);
    if (result == 0)
        result = parentResult;
    const uint32_t merged = esoOptionListMerge(aList, parent);
    return result != 0 ? result : merged;
}

int32_t TqxServerDatabase::QueryInterface(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                                          void** aInterface) {
    if (aClassID != qxAbstractDatabase31000ClassID)
        return TqxSqlAbstractDatabase::QueryInterface(aClassID, aOuter, aInterfaceID, aInterface);
    *aInterface = static_cast<IqxAbstractDatabase31000*>(this);
    return qxS_OK;
}

uint32_t TqxServerDatabase::GetTablesNeedingPack(std::vector<std::u16string>& aTables) {
    aTables.clear();
    return Locked([&] {
        // Errors are ignored, so a table that can't be read without its password is left out of
        // the answer. The names are copied while the dictionaries are still valid.
        sdIterateDictionaries(
            [&](TqxDataDictionary* aDictionary, void*) {
                if (aDictionary->RequiresPack())
                    aTables.push_back(aDictionary->BaseName());
                return irContinue;
            },
            ExplicitAllowSystem(), true, nullptr);
        return 0u;
    });
}

int32_t TqxServerDatabase::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                             void* aOuter, uint32_t aInterfaceID,
                                             void** aInterface) {
    const TqxInstancePath path = qxSplitInstancePath(aName);
    // A path that starts with "<Folder>" is passed on without that part. Other names are left to
    // the base class, whole and unsplit.
    if (path.head == kFolder)
        return sdFolder->CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    return TqxSqlAbstractDatabase::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                     aInterface);
}

void TqxServerDatabase::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxSqlAbstractDatabase::DescribeTo(aWriter);
    aWriter.WriteValue(u"Alias", sdAlias);
    aWriter.WriteValue(u"Folder", sdFolder->Path());
    aWriter.WriteValue(u"OpenMode", modeText(sdOpenMode));
    aWriter.WriteValue(u"ShareMode", shareText(sdShareMode));
}

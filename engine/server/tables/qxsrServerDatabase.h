// Server databases: one open database on a folder, owned by a session.
//
// A database builds, deletes, renames and empties tables, answers table
// lists and dictionaries, and opens tables for its cursors. Tables that
// exist only for this database ("##name", database-scope temporary tables)
// live in its table mapper; every other table is the folder's and shared by
// all databases on it.
//
// Public operations check the table name first (root-name or full-name rules
// of the contract), then run under the session's lock with the database's
// time-out and turn exceptions into codes. The sd operations are the same
// work without that frame, for the SQL engine and maintenance code that
// already hold the lock.
//
// Lock order: the session lock, the folder's table padlock, the mapper's
// padlock, a table's cursor padlock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/storage/common/qxsrStorageTypes.h"

class TqxAbstractCursor;
class TqxBlobLinkHandler;
class TqxServerBaseTable;
class TqxServerRootTable;
class TqxServerTableCursor;
class TqxServerTransContext;
class TqxTableMapper;
class TqxServerDatabase;

// One registered cursor source; Unregister takes it out of its database's
// list and frees it.
class TqxServerDatabaseCursorSourceContainer final : public IqxDatabaseCursorSourceControl {
public:
    TqxServerDatabaseCursorSourceContainer(TqxServerDatabase& aDatabase,
                                           IqxDatabaseCursorSource& aSource)
        : cscDatabase(aDatabase), cscSource(aSource) {}
    void Unregister() override;

    TqxServerDatabase& cscDatabase;
    IqxDatabaseCursorSource& cscSource;
};

class TqxServerDatabase : public TqxSqlAbstractDatabase, public IqxAbstractDatabase31000 {
    QX_CLASS(TqxServerDatabase, TqxSqlAbstractDatabase)
public:
    // Joins aFolder's database list (the folder's journal recovery runs at
    // its first database). Made with Create<TqxServerDatabase> by a session.
    TqxServerDatabase(TqxAbstractSession* aSession, TqxShareMode aShareMode, TqxOpenMode aOpenMode,
                      uint32_t aTimeout, TqxServerFolder* aFolder, std::u16string_view aAlias,
                      TqxServerTransContext* aTransContext);
    ~TqxServerDatabase() override;

    TqxServerFolder* Folder() const { return sdFolder; }
    // Off, the database's transaction context no longer forces fail-safe
    // commits where its folder does; on again, it forces them again.
    void SetFailSafe(bool aValue) override;
    std::u16string Alias() const override { return sdAlias; }
    TqxTableMapper& Tables() const { return *sdTables; }
    // Reads the BLOBs that link to BLOBs of other tables of the database.
    TqxBlobLinkHandler* BlobLinkHandler() const { return sdBlobLinkHandler; }

    // ---- tables ----

    uint32_t TableBuild(bool aOverWrite, std::u16string_view aTableName,
                        std::u16string_view aPassword, TqxDataDictionary& aDictionary,
                        TqxTableScope aTableScope, bool aAllowSystem) override;
    uint32_t TableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                         std::u16string_view aPassword) override;
    uint32_t TableDelete(std::u16string_view aTableName, std::u16string_view aPassword) override;
    uint32_t TableEmpty(std::u16string_view aTableName, std::u16string_view aPassword) override;
    // An empty name answers 0 with aExists false.
    uint32_t TableExists(std::u16string_view aTableName, std::u16string_view aPassword,
                         bool& aExists, bool aAllowSystem) override;
    uint32_t TableGetDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                                TqxDataDictionary& aDictionary) override;
    uint32_t TableGetList(TStringList& aList) override;
    // The tables whose current LSN moved past the last call's boundary.
    uint32_t GetChangedTables(TStringList& aTables) override;
    // Kilobytes free to this user on the folder's volume.
    uint32_t GetFreespace(int64_t& aFreeSpace) override;
    uint32_t GetPath(std::u16string& aPath) override;
    uint32_t StatementAlloc(TqxAbstractStatement*& aStatement, uint32_t aTimeout) override;

    // ---- maintenance tasks, each run as a background task ----

    uint32_t TablePack(std::u16string_view aTableName, std::u16string_view aPassword,
                       TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t TableBackup(std::u16string_view aTableName, std::u16string_view aPassword,
                         TqxAbstractDatabase* aTargetDatabase,
                         TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t TableRebuildIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                               std::u16string_view aIndexName, int32_t aIndexID,
                               TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t TableRestructure(std::u16string_view aTableName, std::u16string_view aPassword,
                              TqxDataDictionary& aDictionary,
                              TqxBaseTableMapperDescriptor* aMapperDesc, bool aAllowSystem,
                              TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t TableRecover(std::u16string_view aTableName, std::u16string_view aPassword,
                          TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t TableVerifyChecksum(std::u16string_view aTableName, std::u16string_view aPassword,
                                 bool aRaw, bool aForceRecheck,
                                 TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t sdTableRebuildIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                 std::u16string_view aIndexName, int32_t aIndexID,
                                 TqxAbstractTaskInfo*& aTaskInfo) override;
    uint32_t sdTableRestructure(std::u16string_view aTableName, std::u16string_view aPassword,
                                TqxDataDictionary& aDictionary,
                                TqxBaseTableMapperDescriptor* aMapperDesc,
                                TqxAbstractTaskInfo*& aTaskInfo) override;
    // The pack's task (not yet started): the table copied onto its own
    // layout made again for a build, every field by name, into "_PACK<n>",
    // which then takes the table's name. A link file is qxeTableReadOnly.
    uint32_t sdTablePack(std::u16string_view aTableName, std::u16string_view aPassword,
                         TqxAbstractTaskInfo*& aTaskInfo);
    // sdTableRecover, the recover's task (not yet started): "<name>_Recovered"
    // (the table's dictionary) and "<name>_Failed" (its fields only) built
    // anew beside the table, which is opened exclusively for reading.
    // sdTableBackup, the backup's task (not yet started): the table copied,
    // fields and records with their BLOBs, into a table of the same name in
    // the folder of aTargetDatabase (another server database of this session,
    // writable, on another folder), built there under a work name "_BACK<n>"
    // that the copy leaves for the name once committed.
    uint32_t sdTableRecover(std::u16string_view aTableName, std::u16string_view aPassword,
                            TqxAbstractTaskInfo*& aTaskInfo);
    uint32_t sdTableBackup(std::u16string_view aTableName, std::u16string_view aPassword,
                           TqxAbstractDatabase* aTargetDatabase, TqxAbstractTaskInfo*& aTaskInfo);
    // The task that verifies the file checksums of a root table (not yet
    // started): a child name is qxeInvalidParameter, a main file without a
    // checksum qxeCapabilityNotSupported.
    uint32_t sdTableVerifyChecksum(std::u16string_view aTableName, std::u16string_view aPassword,
                                   bool aRaw, bool aForceRecheck, TqxAbstractTaskInfo*& aTaskInfo);

    // ---- cursors ----

    // Sources are asked in registration order for tables that are no files.
    uint32_t RegisterCursorSource(IqxDatabaseCursorSource* aSource,
                                  IqxDatabaseCursorSourceControl*& aControl) override;
    uint32_t CursorOpen(TqxAbstractCursor*& aCursor, std::u16string_view aTableName,
                        std::u16string_view aPassword, TqxOpenMode aOpenMode,
                        TqxShareMode aShareMode, uint32_t aTimeout, bool aAllowSystem) override;
    uint32_t TableAddIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                           TqxIndexDescriptor& aIndexDesc, bool aNewDefault) override;
    uint32_t TableDropIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                            std::u16string_view aIndexName, int32_t aIndexID) override;
    uint32_t TableAutoIncGet(std::u16string_view aTableName, std::u16string_view aPassword,
                             uint32_t& aValue) override;
    uint32_t TableChangePassword(std::u16string_view aTableName, std::u16string_view aOldPassword,
                                 std::u16string_view aNewPassword) override;
    // The scratch memory of the server engine's buffer manager
    // (TqxBufferManager::GetScratchRAM): its spare memory within the
    // engine's memory limit.
    int64_t sadGetAvailableRAM() override;
    TqxSqlAbstractCursor* sadCreateResultSet(TqxDataDictionary& aDictionary,
                                             uint32_t aTimeout) override;
    // A server dictionary, which sadCreateResultSetFrom hands to the new
    // table whole.
    std::unique_ptr<TqxDataDictionary> sadNewResultDictionary() override;
    TqxSqlAbstractCursor* sadCreateResultSetFrom(std::unique_ptr<TqxDataDictionary> aDictionary,
                                                 uint32_t aTimeout) override;
    // A cursor on a table of the database (sdGetTable, then the sharing
    // rules against the table's cursors); aIgnoreExcl skips those rules.
    virtual uint32_t sdCursorOpen(TqxAbstractCursor*& aCursor, std::u16string_view aTableName,
                                  std::u16string_view aPassword, bool aForServer,
                                  TqxOpenMode aOpenMode, TqxShareMode aShareMode, bool aIgnoreExcl,
                                  uint32_t aTimeout, bool aInternal);
    // aControl's source leaves the list (under the session lock).
    void sdUnregisterCursorSource(IqxDatabaseCursorSourceControl& aControl);

    // ---- the implementations ----

    // Pack (aPack: the table's own dictionary and a mapper by name, made
    // here) or restructure (aDictionary, aMapperDesc): the copy task with
    // its work table "_PACK<n>" or "_REST<n>"; a failure deletes it.
    uint32_t sdCopyTask(bool aPack, std::u16string_view aTableName, std::u16string_view aPassword,
                        TqxDataDictionary* aDictionary, TqxBaseTableMapperDescriptor* aMapperDesc,
                        TqxAbstractTaskInfo*& aTaskInfo);
    // A second database on the folder for maintenance work (the sharing
    // rules skipped), with this one's modes, time-out and table mapper.
    uint32_t sdOpenAuxiliary(TqxServerDatabase*& aDatabase);
    // A failed start's clean-up in this database's folder: the work table
    // aWork deleted when it was built (aBuilt) and its note ended; the
    // failure's code and text stay the ones told.
    void sdDropFailedWork(std::u16string_view aWork, std::u16string_view aPassword, bool aBuilt);
    // The task aMake prepares under the session lock, its thread started
    // once the lock is released; aTaskInfo is the task when it started.
    uint32_t StartTask(const std::function<uint32_t(TqxAbstractTaskInfo*&)>& aMake,
                       TqxAbstractTaskInfo*& aTaskInfo);
    // The session's passwords with aPassword and what the extenders add.
    void sdBuildPasswords(std::u16string_view aTableName, std::u16string_view aPassword,
                          TqxPasswordList& aList);
    // The open table (root or child by the ":" path) of aTableName: from the
    // mapper, the folder's open tables or its files; aIsReadOnly when the
    // passwords only allow reading. The caller holds the folder's table
    // padlock. aInternal skips the check of the stored name.
    uint32_t sdGetTable(TqxServerBaseTable*& aTable, std::u16string_view aTableName,
                        std::u16string_view aPassword, bool aForServer, bool& aIsReadOnly,
                        bool aInternal);
    uint32_t sdTableBuild(bool aOverWrite, std::u16string_view aTableName,
                          TqxTableScope aTableScope, const TqxDataDictionary& aDictionary,
                          std::u16string_view aPassword);
    uint32_t sdTableDelete(std::u16string_view aTableName, std::u16string_view aPassword);
    uint32_t sdTableEmpty(std::u16string_view aTableName, std::u16string_view aPassword);
    // 0 when the table exists, qxeObjectNotFound when not.
    uint32_t sdTableExists(std::u16string_view aTableName, std::u16string_view aPassword,
                           bool aForServer);
    uint32_t sdTableGetDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                                  TqxDataDictionary& aDictionary);
    uint32_t sdTableGetList(TStringList& aList, bool aAllowSystem);
    // The table's files take the new name; its stored name ("$TableName")
    // follows (unless aWriteName is false), committed as the folder commits.
    uint32_t sdTableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                           std::u16string_view aPassword, bool aWriteName = true);
    uint32_t sdGetChangedTables(TStringList& aTables);
    uint32_t sdStatementAlloc(TqxAbstractStatement*& aStatement, uint32_t aTimeout);
    TqxIteratorResult sdIterateDictionaries(const TqxDictionaryIterator& aIterator,
                                            bool aAllowSystem, bool aIgnoreError,
                                            void* aCookie) override;
    void sadLockTables() override;
    void sadUnlockTables() override;
    // Raised by every build, delete or rename through this database and
    // whenever the folder's counter moved.
    int32_t GetStructureGeneration();

    // The folder's options first, then the database's own parents.
    uint32_t esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) override;
    uint32_t esoOptionListParent(TStringList& aList) override;
    // qxAbstractDatabase31000ClassID: IqxAbstractDatabase31000.
    int32_t QueryInterface(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                           void** aInterface) override;
    // Walks every dictionary the database lists, unreadable ones passed over.
    uint32_t GetTablesNeedingPack(std::vector<std::u16string>& aTables) override;
    // "<Folder>": the folder.
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;
    // Adds "Alias", "Folder", "OpenMode", "ShareMode".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    void PrepareDestroy() override;

private:
    // The frame of a public operation after its name check.
    template <class Work>
    uint32_t Locked(Work&& aWork) {
        return atoRunLocked(static_cast<Work&&>(aWork));
    }
    // A table operation through a cursor of the database's own on the
    // table (10501 on a read-only database): the extenders of the folder and
    // then of the database hear aAction before it, the database's and then
    // the folder's after a success.
    uint32_t ThroughOwnCursor(std::u16string_view aTableName, std::u16string_view aPassword,
                              TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                              std::optional<TqxEngineAction> aAction,
                              const std::function<uint32_t(TqxServerTableCursor&)>& aWork);
    // After a successful build, delete or rename of a named table.
    void StructureChanged(std::u16string_view aName);
    // A table that the caller's passwords open: 0 or the code; a password
    // that only lets the table be read sets *aIsReadOnly and answers 0.
    uint32_t Authenticate(TqxServerRootTable& aTable, const TqxPasswordList& aPasswords,
                          bool* aIsReadOnly = nullptr);
    // A database-scope table's name as the database sees it.
    static void NameInScope(TqxServerRootTable& aTable, std::u16string_view aName);
    // A new database-scope table named aName: added to the mapper, or in
    // place of the table at aIndex when that one is idle (else
    // qxeTableIsOpen and the new table is freed).
    uint32_t CreateMapped(TStringList& aMappings, int32_t aIndex, std::u16string_view aName,
                          std::u16string_view aPassword, const TqxDataDictionary& aDictionary);

    std::u16string sdAlias;
    TqxServerFolder* sdFolder;
    TqxTableMapper* sdTables;
    // Owned; freed before the database's cursors close.
    TqxBlobLinkHandler* sdBlobLinkHandler = nullptr;
    // The folder's link to this database (sdFolderPrev/sdFolderNext).
    TqxServerFolderDatabase sdFolderLink;
    bool sdRegistered = false;
    // Not set by any operation of this build.
    bool sdForceFailSafe = false;
    TqxLSN sdLastCheckLSN = 0;
    // Registered cursor sources, in registration order.
    std::vector<std::unique_ptr<TqxServerDatabaseCursorSourceContainer>> sdCursorSources;
    int32_t sdStructureGeneration = 0;
    int32_t sdFolderStructureGeneration = 0;
};

// The session's database class (qxsrSetServerDatabaseClass).
TqxAbstractDatabase* qxsrNewServerDatabase(TqxAbstractSession* aSession, TqxShareMode aShareMode,
                                           TqxOpenMode aOpenMode, uint32_t aTimeout,
                                           TqxServerFolder* aFolder, std::u16string_view aAlias,
                                           TqxServerTransContext* aTransContext);
// Makes the server sessions open TqxServerDatabase (called once at start-up).
void qxsrRegisterServerDatabases();

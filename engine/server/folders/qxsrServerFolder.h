// Folders: one database directory as the engine sees it.
//
// Every database opened on the same directory shares one folder, and with it
// the folder's open root tables, its transaction manager and its journal
// recovery. A folder whose path is empty or begins with "#" lives only in
// memory.
//
// The folder transaction file "qxTrans.cfg" carries the next log sequence
// number across runs, so that opening a folder need not read every table:
//
//    offset 0: next LSN, signed 64-bit little-endian     (8 bytes, no more)
//
// It is advisory. It is trusted only when it is exactly 8 bytes, holds an
// LSN in 0 < LSN < 2^62, and no table file of the folder is stamped later
// than it (stamps packed as the directory listing packs them, below, with a
// margin of 1000 packed units). Otherwise the next LSN is the largest LSN of
// the table files' block 0 (offset 8) plus 1. The file is written with the
// largest of what was read and what the block cache holds, so it never sends
// the counter backwards.
//
// The transaction file is also the folder's claim against other programs
// (and other engines of this one): a writable folder holds it open with no
// sharing at all, a read-only one (the engine option seoReadOnly) holds it
// for reading and lets others read it too. So two read-only engines may
// share a folder, and an engine that may write has it to itself. An engine
// refused the file because another holds it writes and recovers nothing
// there, and opens no database on it (qxFolderInUseText) until the other
// lets go; a file that cannot be opened for another reason leaves the
// folder read-only.
//
// Journal recovery runs once per folder object, before its first database is
// made and before any table of the folder opens; a recovery that leaves a
// journal behind (or fails) makes the folder read-only, so that nothing is
// written over blocks that a later recovery must still restore.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/server/engine/qxsrIdleObjects.h"
#include "engine/storage/common/qxsrStorageTypes.h"
#include "engine/storage/buffers/qxsrTransaction.h"

class TqxJournalFilePool;

class TqxAbstractDatabase;
class TqxDataDictionary;
class TqxServerRootTable;
class TqxServerDataDict;
class TqxServerEngine;
class TqxServerFolder;
class TqxpFile;

inline constexpr char16_t qxTransFileName[] = u"qxTrans.cfg";
inline constexpr uint64_t qxTransFileSize = 8;
// Packed units a table file may be stamped after the transaction file and
// still leave it trusted: 31 minutes 16 seconds within one hour.
inline constexpr int32_t qxTransFileStampMargin = 1000;

// An LSN read from a file (the transaction file, a block 0) is used only
// when 0 < aLSN < 2^62: anything else is damage, and a huge value would
// overflow the counter.
bool qxsrLSNTrusted(int64_t aLSN);
// aTime as the directory listing packs it, in local time: the date in the
// high 16 bits (years since 1980 in bits 9-15, month 5-8, day 0-4), the time
// in the low 16 bits (hours 11-15, minutes 5-10, seconds / 2 in 0-4).
int32_t qxsrPackFileStamp(std::time_t aTime);
// A table file stamped aTableStamp leaves a transaction file stamped
// aTransStamp trusted (signed comparison of the packed values).
bool qxsrStampTrusted(int32_t aTransStamp, int32_t aTableStamp);
// The largest trusted block-0 LSN of the files in aFolder (on aFiles, the
// folder's file system) with extension aExtension (ignoring case) plus 1; 1
// without any. A file that cannot be
// read, is too short or holds an untrusted LSN counts 0.
TqxLSN qxsrScanTableLSN(const std::u16string& aFolder, std::u16string_view aExtension,
                        TqxpFileSystem& aFiles);

// Tables that live in memory for every database of a folder: names in
// angle brackets or with exactly three leading "#".
bool qxsrIsGlobalTempName(std::u16string_view aName);
// Tables that exist for one database only: exactly two leading "#".
bool qxsrIsDatabaseTempName(std::u16string_view aName);
// qxeTableDoesNotExist with the text "Root table "<name>" not found".
uint32_t qxsrRootTableNotFound(std::u16string_view aName);

// A folder's transaction manager: reads the next LSN when it is made, writes
// it back when it goes, and makes the journals of fail-safe commits.
class TqxServerTransactionMgr : public TqxBaseTransactionMgr {
public:
    // Reads the next LSN into the block cache's counter (raising it only);
    // makes the folder read-only when the file cannot be opened for writing.
    explicit TqxServerTransactionMgr(TqxServerFolder& aFolder);
    // Writes the next LSN and closes the file.
    ~TqxServerTransactionMgr() override;

    // nullptr for an in-memory or read-only folder or without a journal
    // class; else a journal "<LSN>.n$2" in the folder.
    std::unique_ptr<TqxBaseJournalEngine> CreateJournal(TqxLSN aLSN) override;
    // The block cache's next LSN to the file, when it is open for writing;
    // failures are ignored (the file is advisory).
    void WriteNextLSN();
    // What the file held when the folder was opened, when it was trusted; 0
    // when the table scan was used.
    TqxLSN TrustedLSN() const { return stmTrustedLSN; }
    // Another program (or engine) holds the file in a mode that refused
    // ours: nothing was read or written.
    bool HeldElsewhere() const { return stmHeldElsewhere; }

    TqxServerFolder* stmFolder;
    std::unique_ptr<TqxpFile> stmConfigFile;
    // The journal files of the folder's finished commits, taken again by
    // its next ones; deleted when the manager and its last journal go.
    std::shared_ptr<TqxJournalFilePool> stmJournals;

private:
    bool stmWritable = false;
    bool stmHeldElsewhere = false;
    TqxLSN stmTrustedLSN = 0;
};

// What a folder keeps of a database open on it. The server database holds
// one and registers it with its folder (sfDatabaseRegister) when it is made.
struct TqxServerFolderDatabase {
    TqxAbstractDatabase* sfdDatabase = nullptr;
    TqxOpenMode sfdOpenMode = omReadOnly;
    TqxShareMode sfdShareMode = smShared;
    TqxServerFolderDatabase* sfdPrev = nullptr;
    TqxServerFolderDatabase* sfdNext = nullptr;
};

class TqxServerFolder : public TqxLockedOptionsExtendableServerObject,
                        public TqxServerEngineFolder {
    QX_CLASS(TqxServerFolder, TqxLockedOptionsExtendableServerObject)
public:
    // Takes its modes from the engine's options and the path, reads the
    // next LSN (TqxServerTransactionMgr) and joins the engine's folder list
    // under aPath. Made with Create<TqxServerFolder> under seFoldersPadlock.
    TqxServerFolder(TqxServerEngine* aServerEngine, std::u16string_view aPath);
    // Leaves the engine's lists, frees its tables and writes the next LSN.
    ~TqxServerFolder() override;

    TqxServerEngine* ServerEngine() const { return sfServerEngine; }
    const std::u16string& Path() const { return sfPath; }
    bool InMemOnly() const { return sfInMemOnly; }
    bool ReadOnly() const { return sfReadOnly.load(); }
    bool ForceFailSafe() const { return sfForceFailSafe; }
    bool JournalChecked() const { return sfJournalChecked.load(); }
    int32_t StructureGeneration() const { return sfStructureGeneration.load(); }
    TqxServerTransactionMgr& TransManager() { return *stTransManager; }
    TqxBaseServerEngine* asoGetServerEngine() const override;
    // The file system the table files and commit journals are opened in and
    // the table operations move, delete and sync through: this machine's,
    // unless a test puts a recording or failing one in front of it.
    TqxpFileSystem& FileSystem() const { return *sfFileSystem; }
    void SetFileSystem(TqxpFileSystem& aFileSystem) { sfFileSystem = &aFileSystem; }

    // ---- databases ----

    TqxPadlock sfDatabasesPadlock{true};
    TqxServerFolderDatabase* DatabasesHead() const { return sfDatabasesHead; }
    // Runs the journal recovery on the first database (sfCheckJournals),
    // then links aDatabase in and re-evaluates idleness; under
    // sfDatabasesPadlock.
    void sfDatabaseRegister(TqxServerFolderDatabase& aDatabase, std::u16string_view aAlias);
    void sfDatabaseUnregister(TqxServerFolderDatabase& aDatabase);
    // 0 when this engine holds the folder's transaction file; else
    // qxeCannotAccessFile with qxFolderInUseText. While no database or
    // table is open here the file is tried again first (the other program
    // may have let go). Under sfDatabasesPadlock, before sfCheckJournals.
    uint32_t sfCheckInUse();
    // The journal class's recovery, once per folder object, for a folder that
    // is neither in memory nor read-only. A recovery that keeps a journal or
    // fails makes the folder read-only (the failure is logged).
    // Then the switches of restructures that did not end are undone
    // (sfSwitchBegin).
    void sfCheckJournals(std::u16string_view aAlias);

    // ---- tables (the root tables register themselves) ----

    // A table about to open its files: recovery first, whoever opens it.
    void sfBeforeTableOpen() { sfCheckJournals(u""); }
    // aTable joins the open tables under aName (matched without regard to
    // case as table file names are: Unicode simple case folding); false
    // when the name is taken.
    bool sfTableRegister(std::u16string_view aName, TqxServerEngineTable* aTable,
                         TqxTableScope aScope = tsPersistent);
    void sfTableUnregister(TqxServerEngineTable* aTable);
    // The open table of that name, or nullptr; under sfTablesPadlock.
    TqxServerEngineTable* sfFindTable(std::u16string_view aName) const;
    // aTableName without a trailing "." and table extension (any letter
    // case): the name of the table that file holds.
    std::u16string_view sfTableBaseName(std::u16string_view aTableName) const;
    // 0 when a table of that name (a trailing "." and table extension
    // ignored) is open for every database, or is a table file of an on-disk
    // folder and no temporary name; else qxeObjectNotFound.
    uint32_t sfTableExists(std::u16string_view aTableName);
    // The names of the open tables (but those of one database) and of the
    // folder's table files, sorted, each once.
    void sfTableGetList(TStringList& aList);
    // The first of aBaseName, aBaseName + "1", "2", ... that names no table.
    std::u16string sfTableMakeUniqueName(std::u16string_view aBaseName);
    int32_t sfTableCount() const;
    // A name for an unnamed table of this process: " UnnamedTable_<n>" from
    // a counter, so that no two tables ever share one and no user name
    // (never with a leading blank) is one.
    static std::u16string sfUnnamedTableName();
    void sfStructureChanged() { sfStructureGeneration.fetch_add(1); }
    // ---- table operations (each answers a code; the table padlock is taken) ----

    // Makes a table from aDictionary: an open table of that name is closed
    // first when it is idle (else qxeTableIsOpen); an existing one is
    // deleted first with aOverWrite (else qxeTableAlreadyExists). A
    // persistent table's name may not hold any of "*./:<>?\| and the double
    // quote (qxeInvalidTableName).
    uint32_t sfTableBuild(bool aOverWrite, std::u16string_view aTableName,
                          TqxTableScope aTableScope, const TqxDataDictionary& aDictionary,
                          bool aForServer, std::u16string_view aPassword);
    // A new root table of aTableScope with its files (an empty name makes an
    // unnamed table), open exclusively for reading and writing, made in a
    // transaction of its own; aTable is the folder's. aOwn, when given, is
    // aDictionary, which the table then takes over instead of copying.
    uint32_t sfCreateRootTable(std::u16string_view aTableName, std::u16string_view aPassword,
                               TqxServerRootTable*& aTable, TqxTableScope aTableScope,
                               const TqxDataDictionary& aDictionary, bool aForServer,
                               std::unique_ptr<TqxServerDataDict> aOwn = nullptr);
    // Deletes every file of the table (an idle open table is closed first; a
    // temporary one is only freed). A link file is never deleted
    // (qxeTableReadOnly).
    uint32_t sfTableDelete(std::u16string_view aTableName, const TqxPasswordList& aPasswords,
                           bool aForServer);
    // Rebuilds the table empty with its dictionary, scope and cipher.
    uint32_t sfTableEmpty(std::u16string_view aTableName, const TqxPasswordList& aPasswords,
                          bool aForServer);
    // The table's dictionary (a copy), its cipher's password and whether its
    // file is a link: from the open table, else read from its files.
    uint32_t sfTableGetDictionary(std::u16string_view aTableName, const TqxPasswordList& aPasswords,
                                  std::u16string& aPassword, bool& aFileIsLink,
                                  TqxDataDictionary& aDict, bool aForServer);
    // Moves every file of the table to the new name, never over an existing
    // file (qxeTableAlreadyExists); a failed move undoes those before it. An
    // open temporary table is renamed in memory only.
    uint32_t sfTableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                           bool aForServer, const TqxPasswordList& aPasswords);
    // The switch of a restructured table (aSource renamed to aBackup, the
    // new table aTarget renamed to aSource, the backup deleted) is written
    // down, durable, before its first rename and forgotten once the new
    // table has the name (before the backup goes): a process that dies in
    // between leaves the note, and the folder's recovery (sfCheckJournals)
    // undoes the switch from it: every file moved goes back, the new table
    // is deleted and the source table is there again as it was. Nothing in
    // an in-memory folder. Failures raise.
    void sfSwitchBegin(std::u16string_view aSource, std::u16string_view aBackup,
                       std::u16string_view aTarget, const TqxDataDictionary& aSourceDict,
                       const TqxDataDictionary& aTargetDict);
    // The switch has stood (both renames made, the new table's name
    // stored): its note says so, durable, before the backup is deleted; the
    // folder's recovery then deletes what is left of the backup instead of
    // undoing the switch. Failures raise.
    void sfSwitchCommit(std::u16string_view aSource);
    void sfSwitchEnd(std::u16string_view aSource);
    // A work table of a background task (a pack's or a restructure's new
    // table, a backup's copy) is noted, durable, before it is built:
    // "<work>.qxwk" with its name and the name it is to take once whole
    // (aFinalName: a backup's; else empty). sfWorkEnd forgets it once the
    // table is gone or has its name. The folder's recovery deletes every
    // file of a noted work table a killed process left (after the switches
    // are undone), never another table's; a backup's copy whose main file
    // had already taken its name gets its other files moved after it.
    // Nothing in an in-memory folder. Failures raise.
    void sfWorkBegin(std::u16string_view aWork, std::u16string_view aFinalName = {});
    void sfWorkEnd(std::u16string_view aWork);
    // Raises the table's inactivity guard, asks it to close its idle cursors
    // and frees it when it was idle and nobody else asked meanwhile.
    static bool sfCloseIdleTable(TqxServerEngineTable* aTable, bool aIgnoreKeepInMemory);
    // The scope aTable was registered with (tsPersistent when unknown).
    TqxTableScope sfTableScope(const TqxServerEngineTable* aTable) const;
    // A temporary table takes a new name in the list (false when taken).
    bool sfTableRekey(TqxServerEngineTable* aTable, std::u16string_view aNewName);
    // In fail-safe mode a creation, rename or removal in the folder is made
    // durable by a sync of the folder (a failure raises).
    void sfSyncAfterChange();

    // Non-persistent tables open (they keep the folder out of the idle list).
    std::atomic<int32_t> sfInMemoryCount{0};
    void LockTables() { sfTablesPadlock_.Lock(); }
    void UnlockTables() { sfTablesPadlock_.Unlock(); }

    // ---- idleness (TqxServerEngineFolder) ----

    bool sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose) override;
    uint32_t sfCloseInactiveTables() override;
    TqxPadlock& sfTablesPadlock() override { return sfTablesPadlock_; }
    void sfFree() override { Free(); }
    // On the engine's idle list when no database is open (aLeaving: counted
    // databases on their way out), no temporary table lives and every table
    // is idle; else off it.
    void sfUpdateInactive(int32_t aLeaving = 0);

    // "Path", "InMemOnly", "ReadOnly", "OpenDatabases", "OpenTables".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    void AfterConstruction() override;
    void PrepareDestroy() override;

private:
    friend class TqxServerTransactionMgr;

    // Every open table answers inactive; false when the table padlock is busy.
    bool sfTablesInactive(bool aIgnoreKeepInMemory, bool aRequestClose);
    // Undoes the switches whose notes are in the folder (sfSwitchBegin).
    void sfSwitchRecover();
    // Deletes (or, for a backup's copy, completes) the work tables whose
    // notes are in the folder (sfWorkBegin).
    void sfWorkRecover();

    TqxServerEngine* sfServerEngine;
    std::u16string sfPath;
    bool sfInMemOnly;
    std::atomic<bool> sfReadOnly;
    std::atomic<bool> sfJournalChecked{false};
    std::unique_ptr<TqxServerTransactionMgr> stTransManager;
    bool sfForceFailSafe;
    TqxServerFolderDatabase* sfDatabasesHead = nullptr;
    TqxServerFolderDatabase* sfDatabasesTail = nullptr;
    // Length of the database list, read without its padlock.
    std::atomic<int32_t> sfDatabaseCount{0};
    TqxPadlock sfTablesPadlock_{true};
    // Folded root table name -> table; duplicates refused.
    TStringList sfTables;
    struct TableInfo {
        TqxServerEngineTable* table;
        std::u16string name;
        TqxTableScope scope;
    };
    // The open tables' names as given and their scopes.
    std::vector<TableInfo> sfTableInfo;
    bool sfRegistered = false;
    bool sfLockedIncDone = false;
    std::atomic<int32_t> sfStructureGeneration{0};
    TqxpFileSystem* sfFileSystem;
};

// Databases: a session's view of one database folder.
//
// A database owns its cursors, its statements and the transaction context it
// made itself (when it was opened without one). It is itself a transaction
// context: its six transaction operations run in the context it uses, and
// its options inherit from that context (and from there from the session).
//
// The operations declared abstract answer an engine error code (0 is
// success); the server database implements them as public operations. Task
// operations return at once with a task info the caller polls and frees.
// TqxSqlAbstractDatabase adds what the SQL engine needs of a database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/threads/qxllLeafLock.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TStream;
class TStringList;
class TqxAbstractCursor;
class TqxAbstractDatabase;
class TqxAbstractStatement;
class TqxAbstractTaskInfo;
class TqxBaseTableMapperDescriptor;
class TqxDataDictionary;
class TqxIndexDescriptor;
class TqxSqlAbstractCursor;

// The database option that lets a database reach system tables ("1").
inline constexpr std::u16string_view qxAllowSystemTableAccessOption = u"ALLOWSYSTEMTABLEACCESS";

// Cursors on tables that are no files: a database asks its registered
// sources, in order, for a table it does not have.
class IqxDatabaseCursorSource {
public:
    // A cursor of aDatabase on aTableName, or nullptr when the source has no
    // such table.
    virtual TqxAbstractCursor* CursorFor(TqxAbstractDatabase& aDatabase,
                                         std::u16string_view aTableName) = 0;

protected:
    ~IqxDatabaseCursorSource() = default;
};

// A source's registration; Unregister ends it (the control is gone then).
class IqxDatabaseCursorSourceControl {
public:
    virtual void Unregister() = 0;

protected:
    ~IqxDatabaseCursorSourceControl() = default;
};

class TqxAbstractDatabase : public TqxBaseTransContext {
    QX_CLASS(TqxAbstractDatabase, TqxBaseTransContext)
public:
    // Leaves its transaction context and its session, frees its statements,
    // its cursors and the transaction context it made.
    ~TqxAbstractDatabase() override;

    // The transaction context in use.
    TqxAbstractTransContext* TransContext() const { return adTransContext; }
    // Moves whenever the database joins or leaves a transaction context:
    // what was found of its context holds while this stays.
    uint64_t TransContextGeneration() const { return adTransContextGeneration; }
    // The effective option "ALLOWSYSTEMTABLEACCESS" is "1".
    bool ExplicitAllowSystem();
    // Free the database with its last cursor (the SQL engine lets go of a
    // database of its own while result cursors on it are open).
    bool CursorAutoFree() const { return adCursorAutoFree; }
    void SetCursorAutoFree(bool aValue) { adCursorAutoFree = aValue; }
    TqxAbstractCursor* CursorsHead() const { return adCursorsHead; }
    // The transactions the SQL engine starts for this database (its implicit
    // ones and START TRANSACTION) commit fail-safe, as every database does
    // unless its program turns this off; where the folder forces fail-safe
    // commits (the server engine's default), turning it off also lets the
    // database's transaction context commit without waiting for the disk.
    bool FailSafe() const { return adFailSafe; }
    virtual void SetFailSafe(bool aValue) { adFailSafe = aValue; }

    // ---- The transaction operations, run in TransContext ----
    // A database whose context could not be replaced answers qxeInvalidHandle.
    uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
    uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                  std::span<TqxAbstractCursor* const> aCursors) override;
    uint32_t TransactionCommit() override;
    uint32_t TransactionRollback() override;
    uint32_t TransactionCorrupted() override;
    uint32_t TransactionGetLevel(int32_t& aTransLevel) override;

    // qxeCapabilityNotSupported "<class> does not support RegisterCursorSource"
    // here; the server registers a source of tables that are not files.
    virtual uint32_t RegisterCursorSource(IqxDatabaseCursorSource* aSource,
                                          IqxDatabaseCursorSourceControl*& aControl);

    // ---- Tables ----
    // Creates a table from a dictionary (replacing one when aOverWrite); a
    // password enciphers it.
    virtual uint32_t TableBuild(bool aOverWrite, std::u16string_view aTableName,
                                std::u16string_view aPassword, TqxDataDictionary& aDictionary,
                                TqxTableScope aTableScope, bool aAllowSystem) = 0;
    virtual uint32_t TablePack(std::u16string_view aTableName, std::u16string_view aPassword,
                               TqxAbstractTaskInfo*& aTaskInfo) = 0;
    // Copies the table into another database of the same session.
    virtual uint32_t TableBackup(std::u16string_view aTableName, std::u16string_view aPassword,
                                 TqxAbstractDatabase* aTargetDatabase,
                                 TqxAbstractTaskInfo*& aTaskInfo) = 0;
    // One index, by name or (with aIndexID, the name empty) by number.
    virtual uint32_t TableRebuildIndex(std::u16string_view aTableName,
                                       std::u16string_view aPassword,
                                       std::u16string_view aIndexName, int32_t aIndexID,
                                       TqxAbstractTaskInfo*& aTaskInfo) = 0;
    // Converts the table to a new dictionary, the fields mapped by aMapperDesc.
    virtual uint32_t TableRestructure(std::u16string_view aTableName, std::u16string_view aPassword,
                                      TqxDataDictionary& aDictionary,
                                      TqxBaseTableMapperDescriptor* aMapperDesc, bool aAllowSystem,
                                      TqxAbstractTaskInfo*& aTaskInfo) = 0;
    virtual uint32_t TableAddIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                   TqxIndexDescriptor& aIndexDesc, bool aNewDefault) = 0;
    virtual uint32_t TableDropIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                    std::u16string_view aIndexName, int32_t aIndexID) = 0;
    virtual uint32_t TableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                                 std::u16string_view aPassword) = 0;
    // Background recovery of a damaged table.
    virtual uint32_t TableRecover(std::u16string_view aTableName, std::u16string_view aPassword,
                                  TqxAbstractTaskInfo*& aTaskInfo) = 0;
    virtual uint32_t TableVerifyChecksum(std::u16string_view aTableName,
                                         std::u16string_view aPassword, bool aRaw,
                                         bool aForceRecheck, TqxAbstractTaskInfo*& aTaskInfo) = 0;
    // qxeTableDoesNotExist for a missing table.
    virtual uint32_t TableDelete(std::u16string_view aTableName, std::u16string_view aPassword) = 0;
    // Removes every record.
    virtual uint32_t TableEmpty(std::u16string_view aTableName, std::u16string_view aPassword) = 0;
    virtual uint32_t TableChangePassword(std::u16string_view aTableName,
                                         std::u16string_view aOldPassword,
                                         std::u16string_view aNewPassword) = 0;
    virtual uint32_t TableExists(std::u16string_view aTableName, std::u16string_view aPassword,
                                 bool& aExists, bool aAllowSystem) = 0;
    // Fills the caller's dictionary with the table's.
    virtual uint32_t TableGetDictionary(std::u16string_view aTableName,
                                        std::u16string_view aPassword,
                                        TqxDataDictionary& aDictionary) = 0;
    virtual uint32_t TableGetList(TStringList& aList) = 0;
    // The table's last auto-increment value.
    virtual uint32_t TableAutoIncGet(std::u16string_view aTableName, std::u16string_view aPassword,
                                     uint32_t& aValue) = 0;
    // The tables changed since the running transaction started (else since
    // now).
    virtual uint32_t GetChangedTables(TStringList& aTables) = 0;

    // ---- Cursors and statements ----
    virtual uint32_t CursorOpen(TqxAbstractCursor*& aCursor, std::u16string_view aTableName,
                                std::u16string_view aPassword, TqxOpenMode aOpenMode,
                                TqxShareMode aShareMode, uint32_t aTimeout, bool aAllowSystem) = 0;
    virtual uint32_t StatementAlloc(TqxAbstractStatement*& aStatement, uint32_t aTimeout) = 0;
    // Allocates a statement and runs it through Prepare, SetParams, Exec and
    // (with aGetParamsStream) GetParams, then frees it, all under the
    // session lock, with the thread's deadline from aTimeout kept through
    // every step (the steps' own time-outs do not replace it); GetParams
    // fills the output values into aParams. The first failing step ends the run: aPhase names it, and
    // no statement and no cursor are left behind. On success aPhase is
    // sedFree and aCursor the result's cursor (nullptr without a result).
    virtual uint32_t StatementExecDirect(uint32_t aTimeout, TqxStatementType aStatementType,
                                         std::u16string_view aQueryText, TStream* aPrepareStream,
                                         TqxSqlParamList& aParams, TStream* aSetParamsStream,
                                         TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode,
                                         TStream* aExecStream, TStream* aGetParamsStream,
                                         TqxStatementExecDirectPhase& aPhase);

    // Free bytes on the folder's disk; the folder.
    virtual uint32_t GetFreespace(int64_t& aFreeSpace) = 0;
    virtual uint32_t GetPath(std::u16string& aPath) = 0;

    // The options inherit from the transaction context.
    TqxExtendableServerObject* esoGetParent() const override;
    // Also sets the time-out of the transaction context the database made.
    void SetTimeout(uint32_t aTimeout) override;
    // Answers "<Database>" (itself) and hands the rest of a path beginning
    // with "<TransContext>" to its transaction context.
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;
    // Adds "TransContext".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    // Shares the session's lock and joins its list; without aTransContext the
    // session makes one for the database (TransContextCreate), and a failure
    // of that fails the construction with the engine's exception class.
    TqxAbstractDatabase(TqxAbstractSession* aSession, TqxAbstractTransContext* aTransContext,
                        uint32_t aTimeout);
    // The extenders', then the own transaction context's, every cursor's and
    // every statement's.
    void PrepareDestroy() override;
    TqxCountedObject asoCountedAs() const override { return coDatabase; }

private:
    friend class TqxAbstractSession;
    friend class TqxAbstractTransContext;
    friend class TqxAbstractCursor;
    friend class TqxAbstractStatement;

    void adJoin(TqxAbstractTransContext* aTransContext);
    void adLeave();
    // The context is going away: the database makes its own and joins it
    // (none when that fails; the database then answers qxeInvalidHandle to
    // transaction operations).
    void adReplaceTransContext();
    // aCall on the context in use; qxeInvalidHandle without one.
    template <class Call>
    uint32_t adInContext(Call&& aCall) {
        return adTransContext ? aCall(static_cast<TqxBaseTransContext&>(*adTransContext))
                              : qxeInvalidHandle;
    }

    TqxAbstractDatabase* adSessionPrev = nullptr;
    TqxAbstractDatabase* adSessionNext = nullptr;
    TqxAbstractTransContext* adTransContext = nullptr;
    TqxAbstractTransContext* adOwnedTransContext = nullptr;
    uint64_t adTransContextGeneration = 0;
    TqxAbstractDatabase* adTransContextPrev = nullptr;
    TqxAbstractDatabase* adTransContextNext = nullptr;
    // The padlocks of the cursor and statement lists come after the
    // database's extender padlock, never before: an extender may free a
    // cursor (which leaves the list under its padlock), so no object of a
    // list is freed or prepared for destruction while its padlock is held.
    // Nothing else is done under them but a link, an unlink or a walk of the
    // list: leaf locks (a cursor handed out at every run links and unlinks).
    TqxLeafLock adCursorsPadlock;
    TqxAbstractCursor* adCursorsHead = nullptr;
    TqxAbstractCursor* adCursorsTail = nullptr;
    bool adCursorAutoFree = false;
    bool adFailSafe = true;
    TqxLeafLock adStatementsPadlock;
    TqxAbstractStatement* adStatementsHead = nullptr;
    TqxAbstractStatement* adStatementsTail = nullptr;
};

// The class id of the server database's extended interface: the first part
// of its GUID {5C00AAC9-F6CE-4ECB-BE82-FBED01C2CCE6}.
inline constexpr uint32_t qxAbstractDatabase31000ClassID = 0x5C00AAC9;

// What a server database hands out for qxAbstractDatabase31000ClassID.
class IqxAbstractDatabase31000 {
public:
    virtual ~IqxAbstractDatabase31000() = default;
    // The names of the tables whose dictionary requires a pack; tables whose
    // dictionary cannot be read are passed over.
    virtual uint32_t GetTablesNeedingPack(std::vector<std::u16string>& aTables) = 0;
};

// Called with the dictionary of every table of a database until it answers
// irStop.
using TqxDictionaryIterator =
    std::function<TqxIteratorResult(TqxDataDictionary* aDictionary, void* aCookie)>;

// The kind of database the SQL engine works with.
class TqxSqlAbstractDatabase : public TqxAbstractDatabase {
    QX_CLASS(TqxSqlAbstractDatabase, TqxAbstractDatabase)
public:
    // The last auto-increment value an SQL INSERT produced.
    uint32_t LastAutoInc() const { return sadLastAutoInc; }
    void SetLastAutoInc(uint32_t aValue) { sadLastAutoInc = aValue; }
    TqxOpenMode OpenMode() const { return sdOpenMode; }
    TqxShareMode ShareMode() const { return sdShareMode; }

    // The alias the database was opened by; empty here.
    virtual std::u16string Alias() const { return {}; }
    // TableRebuildIndex and the restructure behind ALTER TABLE, without the
    // extenders' notification of the public operations.
    virtual uint32_t sdTableRebuildIndex(std::u16string_view aTableName,
                                         std::u16string_view aPassword,
                                         std::u16string_view aIndexName, int32_t aIndexID,
                                         TqxAbstractTaskInfo*& aTaskInfo) = 0;
    virtual uint32_t sdTableRestructure(std::u16string_view aTableName,
                                        std::u16string_view aPassword,
                                        TqxDataDictionary& aDictionary,
                                        TqxBaseTableMapperDescriptor* aMapperDesc,
                                        TqxAbstractTaskInfo*& aTaskInfo) = 0;
    // A temporary unnamed table with that dictionary and a cursor on it.
    virtual TqxSqlAbstractCursor* sadCreateResultSet(TqxDataDictionary& aDictionary,
                                                     uint32_t aTimeout) = 0;
    // A new empty dictionary for sadCreateResultSetFrom: of the kind the
    // database's tables keep (here a plain one), so that the result set takes
    // it over instead of copying it.
    virtual std::unique_ptr<TqxDataDictionary> sadNewResultDictionary();
    // sadCreateResultSet on aDictionary, which the result set takes over when
    // sadNewResultDictionary made it (here, and for any other, it is copied).
    virtual TqxSqlAbstractCursor*
    sadCreateResultSetFrom(std::unique_ptr<TqxDataDictionary> aDictionary, uint32_t aTimeout);
    // The iterator's last answer.
    virtual TqxIteratorResult sdIterateDictionaries(const TqxDictionaryIterator& aIterator,
                                                    bool aAllowSystem, bool aIgnoreError,
                                                    void* aCookie) = 0;
    // The memory the engine's buffer manager has to spare for a statement's
    // work (a hash join's tables), in bytes; 0 when unknown.
    virtual int64_t sadGetAvailableRAM() { return 0; }
    // The table lock of the database's folder.
    virtual void sadLockTables() = 0;
    virtual void sadUnlockTables() = 0;
    // The database whose stored code this one uses; nullptr for its own.
    TqxSqlAbstractDatabase* MasterDatabase() const { return sadMasterDatabase; }

protected:
    using TqxAbstractDatabase::TqxAbstractDatabase;

    uint32_t sadLastAutoInc = 0;
    TqxOpenMode sdOpenMode = omReadOnly;
    TqxShareMode sdShareMode = smShared;
    TqxSqlAbstractDatabase* sadMasterDatabase = nullptr;
};

// The server engine: the in-process database server that data-set sessions
// connect to.
//
// It owns the block cache of the storage layer (while it is stopped or
// started), the folders opened by its sessions and, through them, their open
// tables; its clean-up thread (while started) closes folders and tables that
// have stayed idle too long, touching nothing that a working thread holds.
// Its configuration: the server name, the cache's memory limit and the
// temporary storage (both derived from the machine when left at -1), the
// process-wide journal engine class, the options and the table file
// extension. It links to an alias handler (its own) and to an SQL engine.
//
//   inactive --DoInitialize--> stopped --DoStart--> started
//            <--DoDeactivate--         <--DoStop---
//   (buffer manager)                   (clean-up thread; DoStop also frees
//                                       the sessions and the folders)
//
// Locks, in the order they may be taken: seFoldersPadlock before a folder's
// padlocks; the inactive-list padlocks last, held only to link or unlink,
// except by the clean-up tick, which takes them first and every further lock
// only by try-lock, giving up the tick when one is busy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/threads/qxllThread.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/server/engine/qxsrIdleObjects.h"

// The answer (with qxeCorruptTransaction) while a committed change could not
// be written (qxEngineFatalError): no new session, and no table file deleted
// or renamed, since the journal kept for recovery names the files.
inline constexpr std::u16string_view qxsrFatalErrorText =
    u"A fatal error has occurred. Server operations are suspended until the server is "
    u"restarted. Check exception log at server for further information";

class TqxBaseAliasHandler;
class TqxBaseSqlEngine;
class TqxBufferManager;
class TqxAbstractDatabase;
class TqxAbstractStatement;

QX_DECLARE_EXCEPTION(EqxServerEngineException, EqxServerException);

// Bit number = ordinal.
enum TqxServerEngineOption : uint8_t {
    seoReadOnly,             // every folder is opened read-only
    seoForceFailSafe,        // every new folder forces fail-safe commits (on by default)
    seoCloseInactiveFolders, // stored and listed only
    seoCloseInactiveTables,  // stored and listed only
    seoInMemOnly,            // every folder is in memory only
    seoIsSecure,             // sessions must authenticate
    seoVerifyTableNames,     // a table file must carry its own name
    seoCloseAllWhenInactive, // close idle tables and folders when the last session leaves
};
using TqxServerEngineOptions = TqxSet<TqxServerEngineOption, 8>;
// "seoReadOnly" ... "seoCloseAllWhenInactive".
std::u16string_view qxServerEngineOptionName(TqxServerEngineOption aOption);

// The memory limit an engine takes when MaxRAM is -1, in MB, for a machine
// of aTotalMB MB: max(half, total - max(2048, a fifth)).
int32_t qxsrDefaultMaxRAM(int64_t aTotalMB);
// The temporary storage an engine takes when TempStoreSize is -1, in MB: 0
// when the free space of aFolder cannot be had, else the least of
// aMaxRAM * 10, a third of the space free to the process and a third of the
// largest file the folder's file system allows.
int32_t qxsrDefaultTempStoreSize(const std::u16string& aFolder, int32_t aMaxRAM);
// The system's temporary folder: $TMPDIR, else "/tmp".
std::u16string qxsrSystemTempPath();

// The session a server engine makes: (engine, user name, client version,
// time-out, connected-from, password).
using TqxServerSessionClass = TqxAbstractSession* (*)(TqxBaseServerEngine* aEngine,
                                                      std::u16string_view aUserName,
                                                      int32_t aClientVersion, uint32_t aTimeout,
                                                      std::u16string_view aConnectedFrom,
                                                      std::u16string_view aPassword);

class TqxServerEngine : public TqxBaseServerEngine {
    QX_CLASS(TqxServerEngine, TqxBaseServerEngine)
public:
    // Makes the alias handler (seCreateAliasHandler).
    explicit TqxServerEngine(TqxComponent_BCB* aOwner);
    ~TqxServerEngine() override;

    // ---- properties ----

    // In MB; -1: derived from the machine at start.
    int32_t MaxRAM() const { return seMaxRAM; }
    void SetMaxRAM(int32_t aValue);
    // Empty: the system's temporary folder.
    const std::u16string& TempStorePath() const { return seTempStorePath; }
    void SetTempStorePath(std::u16string_view aValue);
    // In MB; -1: derived from the free space at start.
    int32_t TempStoreSize() const { return seTempStoreSize; }
    void SetTempStoreSize(int32_t aValue);
    TqxBaseAliasHandler* AliasHandler() const { return seAliasHandler.get(); }
    TqxBaseSqlEngine* SqlEngine() const { return seSqlEngine; }
    TqxBaseSqlEngine* bseSqlEngine() const override { return seSqlEngine; }
    void SetSqlEngine(TqxBaseSqlEngine* aValue);
    void SetServerName(std::u16string_view aValue);
    TqxServerEngineOptions Options() const { return seOptions; }
    void SetOptions(TqxServerEngineOptions aValue);
    // The file extension of table files, a dictionary name ("qx1" unless set).
    const std::u16string& TableExtension() const { return seTableExtension; }
    std::u16string bseTableExtension() const override { return seTableExtension; }
    void SetTableExtension(std::u16string_view aValue);
    // The block cache; nullptr while inactive.
    TqxBufferManager* BufferManager() const { return seBufferManager.get(); }
    // Whether the clean-up thread runs.
    bool CleanupRunning() const { return seCleanupThread != nullptr; }

    // ---- the engine contract ----

    TGUID ServerGuid() const override { return seServerGuid; }
    std::u16string bseGetServerName() const override { return seServerName; }
    TqxExceptionClass bseExceptionClass() const override;
    // "<AliasHandler>": the alias handler's instance creation; "<Registry>":
    // E_NOTIMPL (no registry hook is installed in this system); else the
    // base's.
    int32_t bseCreateInstanceByName(TqxSessionID aSession, std::u16string_view aName,
                                    uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                                    void** aInterface) override;
    // With seoCloseAllWhenInactive: closes idle tables, then idle folders.
    void bseAllSessionsClosed() override;
    // seExecutingStatements up and down, seExecutedStatements up when the
    // run returned.
    void bseStatementRunBegin() override;
    void bseStatementRunEnd(bool aCompleted) override;
    // The engine must be started (raised); then, with the calling thread's
    // deadline set to aTimeout, seSessionCreate, refusing an
    // unauthenticated session of a secure engine (qxeUnknownUserOrPassword);
    // exceptions become codes.
    uint32_t SessionOpenEx(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                           std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                           uint32_t aTimeout, int32_t aClientVersion) override;
    // The alias handler the engine makes at creation.
    virtual TqxOwnedComponent<TqxBaseAliasHandler> seCreateAliasHandler();
    // The class of the engine's sessions; nullptr until the server's
    // sessions are registered (qxsrSetServerSessionClass).
    virtual TqxServerSessionClass seSessionClass() const;
    // After a fatal error of the storage: qxeCorruptTransaction with the fatal-error
    // text and no session. Else a session of seSessionClass.
    virtual uint32_t seSessionCreate(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                                     int32_t aClientVersion, uint32_t aTimeout,
                                     std::u16string_view aConnectedFrom,
                                     std::u16string_view aPassword);

    // A statement of aDatabase from the linked SQL engine;
    // qxeCapabilityNotSupported "An SQL Engine is required" without one.
    uint32_t seStatementAlloc(TqxAbstractDatabase* aDatabase, TqxAbstractStatement*& aStatement,
                              uint32_t aTimeout);

    // ---- folders and tables ----

    // Frees every folder that is inactive (asking its tables' cursors to
    // close), in passes from the last to the first until a pass frees none:
    // 0 or the code of the last failure.
    uint32_t seCloseInactiveFolders();
    // Closes the idle tables of every folder; up to 21 attempts, 50 ms
    // apart, while the folder list or a folder's table padlock is busy; a
    // busy padlock at the end counts as done (0).
    uint32_t seCloseInactiveTables();
    // One run of the clean-up thread (see the unit's head).
    void seCleanupTick();

    // A folder joins (leaves) the folder list under its path.
    void seFolderRegister(std::u16string_view aPath, TqxServerEngineFolder* aFolder);
    void seFolderUnregister(TqxServerEngineFolder* aFolder);
    // The folder registered under aPath (exactly: keys are canonical paths), or nullptr; the
    // caller holds seFoldersPadlock.
    TqxServerEngineFolder* seFindFolder(std::u16string_view aPath) const;
    // The idle lists: a folder or table joins at the tail (idle from now) or
    // leaves; each does nothing when it is already there (already gone).
    void seInactiveFolderAdd(TqxServerEngineFolder* aFolder);
    void seInactiveFolderRemove(TqxServerEngineFolder* aFolder);
    void seInactiveTableAdd(TqxServerEngineTable* aTable);
    void seInactiveTableRemove(TqxServerEngineTable* aTable);
    int32_t seInactiveFoldersCount() const { return seInactiveFoldersCount_.load(); }
    int32_t seInactiveTablesCount() const { return seInactiveTablesCount_.load(); }

    // Counters kept by the folders, tables and statements (interlocked).
    std::atomic<int32_t> seFolderCount{0};
    std::atomic<int32_t> seTableCount{0};
    std::atomic<int32_t> seExecutingStatements{0};
    std::atomic<int32_t> seExecutedStatements{0};
    TqxPadlock seFoldersPadlock{true};

    // ---- component ----

    // The alias handler is named after the engine: Name + "_AliasHandler".
    void SetName(std::u16string_view aName) override;
    // The alias handler or the SQL engine going away: the engine becomes
    // inactive and forgets it.
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;
    bool DependsOn(TqxComponent* aComponent) const override;
    void GetConfigSettings(TqxBaseSettings& aSettings) override;
    void LoadConfig(TqxBaseComponentConfiguration& aConfig) override;
    void SaveConfig(TqxBaseComponentConfiguration& aConfig) override;
    // "ActiveOptions": the build's protective options.
    std::u16string GetDisplayOnlyValue(std::u16string_view aValueName) const override;
    // After the state component's block: integer 1, the server name, MaxRAM,
    // TempStoreSize, TempStorePath, the journal engine class name, a list of
    // the names of the set options.
    void LoadSettingsFromStream(TqxReader& aReader) override;
    void SaveSettingsToStream(TqxWriter& aWriter) override;
    // The base engine's, then statements, folders and tables, then the
    // buffer manager's.
    void GetStatsCaptions(std::vector<std::u16string>& aList) const override;
    void GetStatsValues(std::vector<std::u16string>& aList) const override;

protected:
    void DoInitialize() override;
    void DoDeactivate() override;
    void DoStart() override;
    void DoStop() override;

private:
    void SetAliasHandler(TqxOwnedComponent<TqxBaseAliasHandler> aHandler);
    // The journal engine class named aName when it is registered and is one.
    static void UseJournalEngineClass(std::u16string_view aName, bool aMustExist,
                                      const TqxComponent& aComponent);
    // The clean-up's two halves; false: a lock was busy, the tick ends.
    bool CleanupFolders();
    bool CleanupTables();

    std::unique_ptr<TqxBufferManager> seBufferManager;
    TqxOwnedThread<TqxSimpleTimerThread> seCleanupThread;
    TGUID seServerGuid{};
    int32_t seMaxRAM = -1;
    std::u16string seTempStorePath;
    int32_t seTempStoreSize = -1;
    std::u16string seTableExtension = u"qx1";
    // path -> folder, sorted, case-sensitive, duplicates refused.
    TStringList seFolders;
    TqxPadlock seInactiveTablesPadlock{true};
    TqxServerEngineTable* seInactiveTablesHead = nullptr;
    TqxServerEngineTable* seInactiveTablesTail = nullptr;
    std::atomic<int32_t> seInactiveTablesCount_{0};
    TqxPadlock seInactiveFoldersPadlock{true};
    TqxServerEngineFolder* seInactiveFoldersHead = nullptr;
    TqxServerEngineFolder* seInactiveFoldersTail = nullptr;
    std::atomic<int32_t> seInactiveFoldersCount_{0};
    TqxOwnedComponent<TqxBaseAliasHandler> seAliasHandler;
    TqxBaseSqlEngine* seSqlEngine = nullptr;
    std::u16string seServerName;
    // Every commit the engine reports is on the disk unless the program
    // asks for less: it clears the option, or a database turns FailSafe off.
    TqxServerEngineOptions seOptions{seoForceFailSafe};
};

// The class of the server's sessions, once the server's session unit
// registers it; nullptr restores none.
void qxsrSetServerSessionClass(TqxServerSessionClass aClass);

// The data-set components' database error and their process-wide login
// defaults.
//
// EqxDatabaseError is the exception every data-set component raises. It is
// the layer's database error (EqxDataSetError), so a caller catching that
// catches both, and an engine exception (IqxBaseException, IqxException) with
// the engine's fields: the code, the error string, whether a text was given,
// the custom information, the operating-system error and the exception data.
//
// Building one:
//   1. given only a code, the calling thread's last converted exception
//      (EqxBaseException::GetLastConvertedException) supplies the text when
//      it was left for the same code; otherwise the code's message stands;
//   2. the custom-information tags are cut out of a given text ("OSError"
//      becomes the operating-system error, "$ExceptionData$" the exception
//      data; a value that cannot be decoded leaves the error without data,
//      never another exception in its place);
//   3. "<[!þOrgþ!>" in the text stands where the code's message goes;
//   4. the message is "Orbelle: <subject>: <text> [$<hex>/<code>]", or
//      "... [no error code]", the subject being the component's description:
//      for a data-set field its data set's, then " (FieldName: <name>)"; for
//      another component its name, else "<unnamed <class> instance>"; for none
//      "<nil pointer>". Without a component the message is the engine's plain
//      "Orbelle: <text> [...]";
//   5. every constructor clears the thread's last converted exception.
// The component's description goes in front of the text, so the error string
// of a component's error begins with it, as in the engine's own component
// exceptions.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/db/dataset/qxdsParams.h"
#include "engine/ll/errors/qxllError.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllStateComponent.h"
#include "engine/ll/threads/qxllSessionNotifications.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxComponent_BCB;
class TqxAbstractSession;
class TqxBaseSession;
class TqxDatabase;
class TqxTransContext;
class TqxCursor;
class TqxTable;
class TqxQuery;
class TqxStoredProc;
class TStream;
class TStringList;

class EqxDatabaseError : public EqxDataSetError {
public:
    using EqxDataSetError::EqxDataSetError;

    // ---- Without a component ----
    static EqxDatabaseError qxCreate(uint32_t aErrorCode);
    static EqxDatabaseError qxCreate(uint32_t aErrorCode, std::u16string_view aAltMsg);
    template <class... Args>
    static EqxDatabaseError qxCreate(uint32_t aErrorCode, const char* aAltMsg,
                                     const Args&... aArgs) {
        return qxCreate(aErrorCode, std::u16string_view(qxFormat(aAltMsg, aArgs...)));
    }
    static EqxDatabaseError qxCreate(std::u16string_view aMsg);
    template <class... Args>
    static EqxDatabaseError qxCreate(const char* aMsg, const Args&... aArgs) {
        return qxCreate(std::u16string_view(qxFormat(aMsg, aArgs...)));
    }

    // ---- For a component (nullptr: "<nil pointer>") ----
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, uint32_t aErrorCode);
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, uint32_t aErrorCode,
                                      std::u16string_view aAltMsg);
    template <class... Args>
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, uint32_t aErrorCode,
                                      const char* aAltMsg, const Args&... aArgs) {
        return qxcCreate(aComponent, aErrorCode,
                         std::u16string_view(qxFormat(aAltMsg, aArgs...)));
    }
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, std::u16string_view aMsg);
    template <class... Args>
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, const char* aMsg,
                                      const Args&... aArgs) {
        return qxcCreate(aComponent, std::u16string_view(qxFormat(aMsg, aArgs...)));
    }
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent,
                                      const TqxResString& aMsgRes);
    template <class... Args>
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent,
                                      const TqxResString& aMsgRes, const Args&... aArgs) {
        return qxcCreate(aComponent,
                         std::u16string_view(qxFormat(
                             qxUtf16ToUtf8(qxLoadResString(aMsgRes)).c_str(), aArgs...)));
    }

    // The component as the messages describe it (see above).
    static std::u16string ComponentDescription(const TqxComponent_BCB* aComponent);
};

// The common base of the session, session-owned and cursor components: every
// error operation of the component (qxcCheck, qxcRaiseCode, qxcRaiseMsg, ...)
// raises EqxDatabaseError with the component.
class TqxDataAccessStateComponent : public TqxStateComponent {
    QX_CLASS(TqxDataAccessStateComponent, TqxStateComponent)
public:
    using TqxStateComponent::TqxStateComponent;

    // The class of the component's errors: EqxDatabaseError.
    virtual TqxExceptionClass qxcExceptionClass() const {
        return &qxExceptionOfClass<EqxDatabaseError>;
    }
    // Raises with the code and the text.
    [[noreturn]] void qxcRaiseCodeMsg(uint32_t aErrorCode, std::u16string_view aMessage) const;

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;
};

// The texts of the session and its components.
inline constexpr char16_t qxSDefaultSessionInOtherThread[] =
    u"Default session has been used in another thread";
inline constexpr char16_t qxSNoOwningSession[] = u"No owning session";
inline constexpr char16_t qxSAliasRequired[] = u"AliasName or AliasPath must be specified";
inline constexpr char16_t qxSImplicitAliasChange[] =
    u"AliasName can't be changed for an implicit database";

// The beep a session gives for a refused login (BeepOnLoginError): a
// process-wide routine that does nothing until the program installs one
// (nullptr removes it).
using TqxLoginBeep = void (*)();
void qxSetLoginBeep(TqxLoginBeep aBeep);
void qxLoginErrorBeep();

class TStream;
class TqxAbstractTaskInfo;

// Creates instances of the engine's registered classes for a client.
class IqxClassActivator {
public:
    virtual int32_t ActivateClass(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                                  void** aInterface) = 0;

protected:
    ~IqxClassActivator() = default;
};

// Makes the client's stand-in for a task running in a remote server.
class IqxRemoteTaskInfoCreator {
public:
    virtual TqxAbstractTaskInfo* CreateRemoteTaskInfo(TqxBaseID aTaskID) = 0;

protected:
    ~IqxRemoteTaskInfoCreator() = default;
};

// Requests between a client and a remote server's session. A time-out of 0
// stands for the session's own.
class IqxSessionRequests {
public:
    virtual uint32_t RequestSend(uint32_t aRequest, TStream* aData, uint32_t aTimeout) = 0;
    virtual uint32_t RequestReceive(uint32_t& aRequest, TStream* aData, uint32_t aTimeout) = 0;
    virtual void RequestCancel(uint32_t aTimeout) = 0;

protected:
    ~IqxSessionRequests() = default;
};

// The class ids a server session answers those interfaces under (the first
// part of their GUIDs).
inline constexpr uint32_t qxRemoteTaskInfoCreatorClassID = 0x7D4C21A0;
inline constexpr uint32_t qxSessionRequestsClassID = 0x7D4C21A1;

// What a security extender tells about the logged-in user; no such extender
// exists in this system.
class IqxLoggedInUser;
class IqxLoggedInAdministrator;

// ---- TqxBaseSession ----------------------------------------------------------

// A client's session on a server engine: it opens the server session when it
// starts and frees it when it stops, and offers the session-wide services of
// the engine contract (aliases, table passwords, closing idle folders and
// tables, cancelling, the per-thread default session).
class TqxBaseSession : public TqxDataAccessStateComponent,
                       public IqxClassActivator,
                       public IqxRemoteTaskInfoCreator,
                       public IqxSessionNotifier,
                       public IqxSessionRequests {
    QX_CLASS(TqxBaseSession, TqxDataAccessStateComponent)
public:
    // (sender, var user name, var password, var result)
    using TqxLoginEvent = std::function<void(TqxBaseSession& aSender, std::u16string& aUserName,
                                             std::u16string& aPassword, bool& aResult)>;

    explicit TqxBaseSession(TqxComponent_BCB* aOwner);
    ~TqxBaseSession() override;

    // ---- Properties ----
    virtual TqxBaseServerEngine* ServerEngine() const = 0;
    const std::u16string& UserName() const { return bsUserName; }
    void SetUserName(std::u16string_view aValue);
    const std::u16string& CurrentUserName() const { return bsCurrentUserName; }
    const std::u16string& Password() const { return bsPassword; }
    void SetPassword(std::u16string_view aValue);
    int32_t PasswordRetries() const { return bsPasswordRetries; }
    void SetPasswordRetries(int32_t aValue) { bsPasswordRetries = aValue; }
    bool BeepOnLoginError() const { return bsBeepOnLoginError; }
    void SetBeepOnLoginError(bool aValue) { bsBeepOnLoginError = aValue; }
    // In milliseconds; negative: 10000 applies.
    int32_t Timeout() const { return bsTimeout; }
    void SetTimeout(int32_t aValue);
    void SetOnLogin(TqxLoginEvent aHandler) { bsOnLogin = std::move(aHandler); }
    bool ClientLocaleAsDefault() const { return bsClientLocaleAsDefault; }
    void SetClientLocaleAsDefault(bool aValue);
    // This session is the calling thread's default session; reading it on
    // another thread than the one it was made default on raises 8455.
    bool Default() const;
    void SetDefault(bool aValue);
    // The component's own notifications, made on first read.
    TqxSessionNotifications& SessionNotifications();
    // The server session while started (read atomically).
    TqxAbstractSession* AbstractSession() const {
        return bsAbstractSession.load(std::memory_order_acquire);
    }

    // The calling thread's default session, or nullptr.
    static TqxBaseSession* DefaultSession();
    // A thread's default-session slot.
    struct TDefaultSlot;

    virtual int32_t bsEffectiveTimeout() const;
    // The server engine; 15465 without one.
    virtual TqxBaseServerEngine* bsCheckServerEngine() const;
    virtual void bsTimeoutChanged();

    // ---- Operations ----
    bool IsConnected() const { return Active(); }
    // Fails the server session without making it permanent: whatever it does
    // on another thread stops with 15461. May be called from any thread.
    void CancelProcessing();
    uint32_t AddAliasEx(std::u16string_view aName, std::u16string_view aPath, bool aEnforce);
    void AddAlias(std::u16string_view aName, std::u16string_view aPath, bool aEnforce);
    uint32_t DeleteAliasEx(std::u16string_view aName);
    void DeleteAlias(std::u16string_view aName);
    uint32_t ModifyAliasEx(std::u16string_view aName, std::u16string_view aNewName,
                           std::u16string_view aNewPath, bool aEnforce);
    void ModifyAlias(std::u16string_view aName, std::u16string_view aNewName,
                     std::u16string_view aNewPath, bool aEnforce);
    uint32_t GetAliasNamesEx(TStringList* aList, bool aEmptyList);
    void GetAliasNames(TStringList* aList);
    uint32_t GetAliasPathEx(std::u16string_view aName, std::u16string& aPath);
    void GetAliasPath(std::u16string_view aName, std::u16string& aPath);
    bool IsAlias(std::u16string_view aName);
    void PasswordAdd(std::u16string_view aPassword);
    void PasswordRemove(std::u16string_view aPassword);
    void PasswordRemoveAll();
    void CloseInactiveTables();
    void GetRegisteredClassList(TqxClassListType aClassListType, TStringList* aList);
    int32_t GetServerVersion();

    void CloseInactiveFolders();
    // The implicit database of the alias, made active for the call.
    void GetTableNames(std::u16string_view aAliasName, TStringList* aList);
    void GetChangedTables(std::u16string_view aAliasName, TStringList* aList);
    bool TableExists(std::u16string_view aAliasName, std::u16string_view aTableName,
                     std::u16string_view aPassword);
    // The stored routines of the alias's implicit database, made active for
    // the call.
    void GetStoredProcNames(std::u16string_view aAliasName, TStringList* aList);
    void GetStoredFuncNames(std::u16string_view aAliasName, TStringList* aList);
    void GetStoredProcParams(std::u16string_view aAliasName, std::u16string_view aStoredProcName,
                             TqxSqlParamList& aParams);
    void GetStoredFuncParams(std::u16string_view aAliasName, std::u16string_view aStoredFuncName,
                             TqxSqlParamList& aParams);

    // Implicit databases: the session's own database for an alias name.
    virtual TqxDatabase* OpenDatabase(std::u16string_view aAliasName);
    virtual TqxDatabase* FindDatabase(std::u16string_view aAliasName);
    TqxDatabase* bsFindOrCreateDatabase(std::u16string_view aAliasName, bool aCreate);

    // The security extender's interfaces; nullptr without one.
    IqxLoggedInUser* LoggedInUser();
    IqxLoggedInAdministrator* LoggedInAdministrator();

    // IqxClassActivator: through the server session's "<Registry>";
    // RPC_E_DISCONNECTED without a server session.
    int32_t ActivateClass(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                          void** aInterface) override;
    // IqxRemoteTaskInfoCreator: the server session's, else nullptr.
    TqxAbstractTaskInfo* CreateRemoteTaskInfo(TqxBaseID aTaskID) override;
    // IqxSessionNotifier: the component's notifications hear it.
    void Disconnected() override;
    // IqxSessionRequests: the server session's; without one that offers
    // them 11278 (the cancel does nothing).
    uint32_t RequestSend(uint32_t aRequest, TStream* aData, uint32_t aTimeout) override;
    uint32_t RequestReceive(uint32_t& aRequest, TStream* aData, uint32_t aTimeout) override;
    void RequestCancel(uint32_t aTimeout) override;

    // The dependent components.
    TqxDatabase* DefaultDatabase() const { return bsDefaultDatabase; }
    TqxTransContext* DefaultTransContext() const { return bsDefaultTransContext; }
    TqxDatabase* bsGetDatabase(int32_t aIndex) const { return bsDatabases.at(size_t(aIndex)); }
    int32_t GetDatabaseCount() const { return int32_t(bsDatabases.size()); }
    TqxTransContext* bsGetTransContext(int32_t aIndex) const {
        return bsTransContexts.at(size_t(aIndex));
    }
    int32_t GetTransContextCount() const { return int32_t(bsTransContexts.size()); }

    void BeforeDestruction() override;

protected:
    void DoInitialize() override;
    void DoStart() override;
    void DoStop() override;
    // Asks for new credentials after a refused login.
    virtual bool bsDoLogin(std::u16string& aUserName, std::u16string& aPassword);

private:
    friend class TqxDatabase;
    friend class TqxTransContext;
    void FreeAbstractSession();
    // A dependent database or transaction context comes or goes.
    void bsAddDatabase(TqxDatabase* aDatabase);
    void bsRemoveDatabase(TqxDatabase* aDatabase);
    void bsAddTransContext(TqxTransContext* aTransContext);
    void bsRemoveTransContext(TqxTransContext* aTransContext);
    // A list of the alias's implicit database (aGet), made active for the
    // call, inside aList's update bracket.
    void bsDatabaseList(std::u16string_view aAliasName, TStringList* aList,
                        void (TqxDatabase::*aGet)(TStringList*));
    // The arguments of a stored routine (aGet) of the alias's implicit
    // database; the out list emptied first.
    void bsRoutineParams(std::u16string_view aAliasName, std::u16string_view aName,
                         TqxSqlParamList& aParams,
                         void (TqxDatabase::*aGet)(std::u16string_view, TqxSqlParamList&));
    // Runs aWork on the alias's implicit database made active for the call;
    // its former state comes back afterwards, also on failure.
    void bsWithImplicitDatabase(std::u16string_view aAliasName,
                                const std::function<void(TqxDatabase&)>& aWork);

    std::atomic<TqxAbstractSession*> bsAbstractSession{nullptr};
    // Guarded by the process-wide default-session mutex.
    TDefaultSlot* bsDefaultRef = nullptr;
    std::vector<TqxDatabase*> bsDatabases;
    // Implicit databases by alias name (ignoring case), in the order made.
    std::vector<std::pair<std::u16string, TqxDatabase*>> bsTempDatabases;
    std::vector<TqxTransContext*> bsTransContexts;
    TqxDatabase* bsDefaultDatabase = nullptr;
    TqxTransContext* bsDefaultTransContext = nullptr;
    std::u16string bsUserName;
    std::u16string bsCurrentUserName;
    std::u16string bsPassword;
    int32_t bsPasswordRetries = 3;
    bool bsBeepOnLoginError = true;
    int32_t bsTimeout = -1;
    TqxLoginEvent bsOnLogin;
    std::unique_ptr<TqxSessionNotifications> bsSessionNotifications;
    bool bsClientLocaleAsDefault = false;
    // Held by a cancel while it uses the server session, and by the stop
    // while it takes the server session away.
    mutable std::mutex bsCancelMutex;
};

// A session on the server engine set in ServerEngine.
class TqxSession : public TqxBaseSession {
    QX_CLASS(TqxSession, TqxBaseSession)
public:
    explicit TqxSession(TqxComponent_BCB* aOwner);
    ~TqxSession() override;
    void BeforeDestruction() override;

    TqxBaseServerEngine* ServerEngine() const override { return sesServerEngine; }
    virtual void SetServerEngine(TqxBaseServerEngine* aValue);
    bool DependsOn(TqxComponent* aComponent) const override;
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;

private:
    TqxBaseServerEngine* sesServerEngine = nullptr;
};

// ---- Session-owned components --------------------------------------------------

// The base of the database and transaction-context components: a component
// of one session, with its own time-out.
class TqxSessionOwnedDataAccessStateComponent : public TqxDataAccessStateComponent {
    QX_CLASS(TqxSessionOwnedDataAccessStateComponent, TqxDataAccessStateComponent)
public:
    // Takes the calling thread's default session unless it is being loaded.
    explicit TqxSessionOwnedDataAccessStateComponent(TqxComponent_BCB* aOwner);

    TqxBaseSession* Session() const { return soSession; }
    virtual void SetSession(TqxBaseSession* aValue);
    int32_t Timeout() const { return soTimeout; }
    void SetTimeout(int32_t aValue);
    // Without a session: the calling thread's default session.
    virtual void soBindDefaultSession();
    // Passes the effective time-out to the server object.
    virtual void soTimeoutChanged() = 0;
    // "No owning session" without a session.
    void soCheckSession() const;
    // Timeout when 0 or more; else the session's; without a session 10000.
    int32_t soEffectiveTimeout() const;

    bool DependsOn(TqxComponent* aComponent) const override;
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;
    void Loaded() override;
    void BeforeDestruction() override;

protected:
    // The session goes away.
    virtual void soSessionGoingAway();
    // Joins or leaves the session's lists of dependents.
    virtual void soAttach(TqxBaseSession* aSession) = 0;
    virtual void soDetach(TqxBaseSession* aSession) = 0;

    TqxBaseSession* soSession = nullptr;
    int32_t soTimeout = -1;
};

class TqxAbstractDatabase;
class TqxAbstractTransContext;
class TqxAbstractTaskInfo;
class TqxDataDictionary;
class TqxBaseTableMapperDescriptor;

// A transaction context several databases of one session can share.
class TqxTransContext : public TqxSessionOwnedDataAccessStateComponent {
    QX_CLASS(TqxTransContext, TqxSessionOwnedDataAccessStateComponent)
public:
    explicit TqxTransContext(TqxComponent_BCB* aOwner);

    TqxAbstractTransContext* AbstractTransContext() const { return tcAbstractTransContext; }
    bool FailSafe() const { return tcFailSafe; }
    void SetFailSafe(bool aValue) { tcFailSafe = aValue; }
    bool Default() const;
    void SetDefault(bool aValue);
    int32_t DatabaseCount() const { return int32_t(tcDatabases.size()); }
    TqxDatabase* Databases(int32_t aIndex) const { return tcDatabases.at(size_t(aIndex)); }

    void StartTransaction(bool aSnapShot);
    // A transaction over the tables' engine cursors; every table must be
    // active ("Table %d (%s) must be active").
    uint32_t StartTransactionWithEx(std::span<TqxTable* const> aTables, bool aSnapShot);
    void StartTransactionWith(std::span<TqxTable* const> aTables, bool aSnapShot);
    bool TryStartTransaction(bool aSnapShot);
    void Commit();
    void Rollback();
    void TransactionCorrupted();
    // Needs a started component; 10257 answers false.
    bool InTransaction();

    void soTimeoutChanged() override;
    void Loaded() override;

protected:
    void DoInitialize() override;
    void DoStart() override;
    void DoStop() override;
    void soAttach(TqxBaseSession* aSession) override;
    void soDetach(TqxBaseSession* aSession) override;

private:
    friend class TqxDatabase;

    TqxAbstractTransContext* tcAbstractTransContext = nullptr;
    std::vector<TqxDatabase*> tcDatabases;
    // Fail-safe unless the program asks for less, as every commit is.
    bool tcFailSafe = true;
    bool tcLoadedDefault = false;
};

// A database folder, named by AliasPath or AliasName, opened in a session.
class TqxDatabase : public TqxSessionOwnedDataAccessStateComponent {
    QX_CLASS(TqxDatabase, TqxSessionOwnedDataAccessStateComponent)
public:
    explicit TqxDatabase(TqxComponent_BCB* aOwner);

    // ---- Properties ----
    TqxTransContext* TransContext() const { return dbTransContext; }
    void SetTransContext(TqxTransContext* aValue);
    TqxAbstractDatabase* AbstractDatabase() const { return dbAbstractDatabase; }
    bool Implicit() const { return dbImplicit; }
    const std::u16string& AliasName() const { return dbAliasName; }
    void SetAliasName(std::u16string_view aValue);
    const std::u16string& AliasPath() const { return dbAliasPath; }
    void SetAliasPath(std::u16string_view aValue);
    bool ReadOnly() const { return dbReadOnly; }
    void SetReadOnly(bool aValue);
    bool Exclusive() const { return dbExclusive; }
    void SetExclusive(bool aValue);
    bool FailSafe() const { return dbFailSafe; }
    // Also the setting of the SQL engine's transactions on the database.
    void SetFailSafe(bool aValue);
    bool Default() const;
    void SetDefault(bool aValue);
    // AliasPath, or the session's path of AliasName (needs a started
    // component).
    std::u16string Path();

    void SetSession(TqxBaseSession* aValue) override;
    void soBindDefaultSession() override;
    void soTimeoutChanged() override;
    bool DependsOn(TqxComponent* aComponent) const override;
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;
    void Loaded() override;

    // ---- Tables ----
    uint32_t CreateTableEx(bool aOverWrite, std::u16string_view aTableName,
                           std::u16string_view aPassword, TqxDataDictionary* aDictionary,
                           TqxTableScope aTableScope);
    void CreateTable(bool aOverWrite, std::u16string_view aTableName,
                     std::u16string_view aPassword, TqxDataDictionary* aDictionary,
                     TqxTableScope aTableScope);
    void DeleteTable(std::u16string_view aTableName, std::u16string_view aPassword);
    void EmptyTable(std::u16string_view aTableName, std::u16string_view aPassword);
    void RenameTable(std::u16string_view aOldName, std::u16string_view aNewName,
                     std::u16string_view aPassword);
    uint32_t PackTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                         TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* PackTable(std::u16string_view aTableName, std::u16string_view aPassword);
    uint32_t BackupTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                           TqxDatabase* aTarget, TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* BackupTable(std::u16string_view aTableName,
                                     std::u16string_view aPassword, TqxDatabase* aTarget);
    uint32_t ReIndexTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                            std::u16string_view aIndexName, TqxAbstractTaskInfo*& aTaskInfo);
    uint32_t ReIndexTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                            int32_t aIndexID, TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* ReIndexTable(std::u16string_view aTableName,
                                      std::u16string_view aPassword,
                                      std::u16string_view aIndexName);
    TqxAbstractTaskInfo* ReIndexTable(std::u16string_view aTableName,
                                      std::u16string_view aPassword, int32_t aIndexID);
    uint32_t RestructureTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                TqxDataDictionary* aDictionary,
                                TqxBaseTableMapperDescriptor* aMapperDesc,
                                TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* RestructureTable(std::u16string_view aTableName,
                                          std::u16string_view aPassword,
                                          TqxDataDictionary* aDictionary,
                                          TqxBaseTableMapperDescriptor* aMapperDesc);
    uint32_t RecoverTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                            TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* RecoverTable(std::u16string_view aTableName,
                                      std::u16string_view aPassword);
    uint32_t VerifyChecksumTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                   bool aRaw, bool aForceRecheck, TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* VerifyChecksumTable(std::u16string_view aTableName,
                                             std::u16string_view aPassword, bool aRaw,
                                             bool aForceRecheck);
    uint32_t ChangePasswordEx(std::u16string_view aTableName, std::u16string_view aOldPassword,
                              std::u16string_view aNewPassword);
    void ChangePassword(std::u16string_view aTableName, std::u16string_view aOldPassword,
                        std::u16string_view aNewPassword);
    uint32_t GetDataDictionaryEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                 TqxDataDictionary* aDictionary);
    void GetDataDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                           TqxDataDictionary* aDictionary);
    bool TableExists(std::u16string_view aTableName, std::u16string_view aPassword);
    void GetTableNames(TStringList* aList);
    void GetChangedTables(TStringList* aList);
    void GetTablesNeedingPack(TStringList* aList);
    void GetAutoIncValue(std::u16string_view aTableName, std::u16string_view aPassword,
                         uint32_t& aValue);
    uint32_t GetFreeDiskSpaceEx(int64_t& aFreeSpace);
    int64_t GetFreeDiskSpace();
    std::u16string GetPath();

    // ---- Transactions ----
    void StartTransaction(bool aSnapShot);
    // A transaction over the tables' engine cursors; every table must be
    // active ("Table %d (%s) must be active").
    uint32_t StartTransactionWithEx(std::span<TqxTable* const> aTables, bool aSnapShot);
    void StartTransactionWith(std::span<TqxTable* const> aTables, bool aSnapShot);
    // A new table on this database (no owner: the caller's), opened on
    // aIndexName; freed again when opening fails.
    TqxOwnedComponent<TqxTable> OpenTable(std::u16string_view aTableName,
                                          std::u16string_view aIndexName, int aBlockReadSize);
    bool TryStartTransaction(bool aSnapShot);
    void Commit();
    void Rollback();
    void TransactionCorrupted();
    // Inactive or 10257: false.
    bool InTransaction();
    // Whether the folder can be reached.
    bool Exists();

    // ---- The cursor components that depend on it ----
    int32_t DataSetCount() const { return int32_t(dbDataSets.size()); }
    TqxCursor* DataSets(int32_t aIndex) const { return dbDataSets.at(size_t(aIndex)); }
    int32_t TableCount() const { return int32_t(dbTables.size()); }
    TqxCursor* Tables(int32_t aIndex) const { return dbTables.at(size_t(aIndex)); }
    int32_t QueryCount() const { return int32_t(dbQueries.size()); }

    // Runs SQL text through a query of its own: the values go in order to
    // its input parameters (as TqxParams::SetValues); the result holds the
    // values of its output, input-output and result parameters, in order.
    // The query is freed also when the run fails.
    std::vector<TqxVariant> ExecQuery(std::u16string_view aQuery,
                                      std::span<const TqxParamValue> aParams = {});
    // The same with the SQL text read from a file (through the platform's
    // files) or from the rest of a stream: UTF-8 or UTF-16 after their byte
    // order mark, else ANSI text.
    std::vector<TqxVariant> ExecQueryFromFile(std::u16string_view aFileName,
                                              std::span<const TqxParamValue> aParams = {});
    std::vector<TqxVariant> ExecQueryFromStream(TStream& aStream,
                                                std::span<const TqxParamValue> aParams = {});
    // Runs a stored procedure: its parameters from the engine, the values
    // given as for ExecQuery, the output values back (qxdbStoredProc.cpp).
    std::vector<TqxVariant> ExecStoredProc(std::u16string_view aStoredProcName,
                                           std::span<const TqxParamValue> aParams = {});
    // A new query (stored procedure) on this database, no owner: the
    // caller's; its values as for ExecQuery, the block-read size (and live
    // flag), then opened (a statement without rows leaves it closed); freed
    // again when opening fails.
    TqxOwnedComponent<TqxQuery> OpenQuery(std::u16string_view aQuery,
                                          std::span<const TqxParamValue> aParams,
                                          int aBlockReadSize, bool aRequestLive);
    TqxOwnedComponent<TqxStoredProc> OpenStoredProc(std::u16string_view aStoredProcName,
                                                    std::span<const TqxParamValue> aParams,
                                                    int aBlockReadSize);
    // The SQL engine's stored procedures and functions (its meta tables
    // "#PROCEDURES" and "#FUNCTIONS"), and the arguments of one
    // ("#PROCEDURE_ARGUMENTS", "#FUNCTION_ARGUMENTS").
    void GetStoredProcNames(TStringList* aList);
    void GetStoredFuncNames(TStringList* aList);
    void GetStoredProcParams(std::u16string_view aStoredProcName, TqxSqlParamList& aParams);
    void GetStoredFuncParams(std::u16string_view aStoredFuncName, TqxSqlParamList& aParams);
    TqxCursor* Queries(int32_t aIndex) const { return dbQueries.at(size_t(aIndex)); }
    // A cursor component starts or stops depending on the database; aKind
    // names the list besides dbDataSets (0 none, 1 tables, 2 queries).
    void dbAddCursor(TqxCursor* aCursor, int aKind);
    void dbRemoveCursor(TqxCursor* aCursor);

protected:
    void DoInitialize() override;
    void DoStart() override;
    void DoStop() override;
    void soAttach(TqxBaseSession* aSession) override;
    void soDetach(TqxBaseSession* aSession) override;
    void soSessionGoingAway() override;

private:
    friend class TqxBaseSession;
    // Stores a new name or path after the rules both share.
    bool dbAcceptName(std::u16string& aField, const std::u16string& aValue);
    TqxAbstractDatabase* dbStarted();

    TqxTransContext* dbTransContext = nullptr;
    std::vector<TqxCursor*> dbDataSets;
    std::vector<TqxCursor*> dbTables;
    std::vector<TqxCursor*> dbQueries;
    TqxAbstractDatabase* dbAbstractDatabase = nullptr;
    bool dbImplicit = false;
    std::u16string dbAliasName;
    std::u16string dbAliasPath;
    bool dbReadOnly = false;
    bool dbExclusive = false;
    // Fail-safe unless the program asks for less: off, it also lets the
    // server's folder commit without waiting for the disk.
    bool dbFailSafe = true;
    bool dbLoadedDefault = false;
};

// The process-wide default user name and password a session uses when its
// own are empty. Both start empty; nothing in the system sets them but
// tests, and qxdbFinalize clears them.
std::u16string qxDefaultUserName();
void qxSetDefaultUserName(std::u16string_view aValue);
std::u16string qxDefaultPassword();
void qxSetDefaultPassword(std::u16string_view aValue);

// The library's start-up and shutdown: the conversion registries
// (qxdbConversion.h) are filled and cleared, and the login defaults cleared.
void qxdbInitialize();

// A table's name without its file extension ("osoby.dat" is the table
// "osoby"): the components take file names, the engine table names.
std::u16string_view qxdbTableNameWithoutExtension(std::u16string_view aTableName);
void qxdbFinalize();

// The abstract session: a client's connection to a server engine, the owner
// of the lock that every object of the session shares.
//
//   engine ─ sessions ─┬─ databases ─┬─ cursors
//                      │             ├─ statements
//                      │             └─ the transaction context it made
//                      ├─ transaction contexts (databases may share one)
//                      └─ background tasks
//
// A session sits in its engine's session list from its construction to its
// destruction and owns its databases, transaction contexts and tasks. When its
// lock is failed permanently (the session is closed, freed, or its engine
// stops), the lock runs the session's clean-up once nobody is inside: every
// task, database and transaction context is prepared for destruction and
// freed, and the clean-up reports itself done.
//
// The operations declared abstract here answer an engine error code (0 is
// success); the server session implements them as public operations (the
// thread's time-out, the session lock, exceptions turned into codes).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/threads/qxllSessionNotifications.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxBaseServerEngine;
class TqxAbstractTaskInfo;
class TqxAbstractDatabase;
class TqxAbstractTransContext;
class TqxLocaleDescriptor;
class TqxSimpleLock;
class TStringList;

// The session option whose value describes the client in exception reports.
inline constexpr std::u16string_view qxCurrentClientInfoOption = u"_CurrentClientInfo";

class TqxAbstractSession : public TqxAbstractTimeoutObject {
    QX_CLASS(TqxAbstractSession, TqxAbstractTimeoutObject)
public:
    // Makes the session's lock (with the clean-up), fills its exception-hook
    // information and joins the engine's session list.
    TqxAbstractSession(TqxBaseServerEngine* aServerEngine, uint32_t aTimeout,
                       std::u16string_view aUserName, std::u16string_view aPassword,
                       std::u16string_view aConnectedFrom);
    // Tells the session notifications that the session went away and leaves
    // the engine's session list.
    ~TqxAbstractSession() override;

    TqxBaseServerEngine* ServerEngine() const { return asServerEngine; }
    const std::u16string& UserName() const { return asUserName; }
    const std::u16string& Password() const { return asPassword; }
    const std::u16string& ConnectedFrom() const { return asConnectedFrom; }
    // Set by the server session once the user is authenticated.
    bool Authenticated() const { return asAuthenticated; }
    // When the session was made (local date-time).
    TqxDateTime ConnectedSince() const { return asConnectedSince; }
    // The clean-up after a permanent failure has run.
    bool CleanedUp() const { return asCleanedUp.load(); }
    // The parties told when the session goes away; made on first use.
    IqxSessionNotifications& SessionNotifications();

    // The client's engine version and the server's; qxEngineVersion here.
    virtual int32_t ClientVersion() const;
    virtual int32_t ServerVersion() const;
    // The locale of the client's SQL; nullptr here.
    virtual TqxLocaleDescriptor* ClientDefaultLocale() const { return nullptr; }
    // The smaller of ClientVersion and ServerVersion.
    int32_t MinVersion() const override;
    TqxBaseServerEngine* asoGetServerEngine() const override { return asServerEngine; }
    // Leaves the engine's list under its sessions padlock; the engine hears
    // bseAllSessionsClosed when the list becomes empty.
    virtual void asUnlinkFromEngine();
    // Failed of the session lock.
    virtual void asSetFailed(bool aPermanent, bool aWait);
    // The lock's clean-up: PrepareDestroy on every task, database and
    // transaction context, then each list freed from its tail; CleanedUp set;
    // the lock told the clean-up is done.
    virtual void asCleanupAfterFailure();

    // A session's handle: the session itself is looked up with session id 0.
    static uint32_t LookupByID(TqxSessionID aSessionID, TqxAbstractSession*& aSession);

    // ---- Aliases: names of database folders ----
    virtual uint32_t AliasAdd(std::u16string_view aAlias, std::u16string_view aPath,
                              bool aEnforce) = 0;
    virtual uint32_t AliasDelete(std::u16string_view aAlias) = 0;
    // Renames and/or moves an alias.
    virtual uint32_t AliasModify(std::u16string_view aAlias, std::u16string_view aNewName,
                                 std::u16string_view aNewPath, bool aEnforce) = 0;
    // Appends one descriptor per alias; the list owns them.
    virtual uint32_t AliasGetList(std::vector<std::unique_ptr<TqxAliasDescriptor>>& aList) = 0;
    virtual uint32_t AliasGetPath(std::u16string_view aAlias, std::u16string& aPath) = 0;

    // ---- The passwords tried when encrypted tables are opened ----
    virtual uint32_t PasswordAdd(std::u16string_view aPassword) = 0;
    virtual uint32_t PasswordRemove(std::u16string_view aPassword) = 0;
    virtual uint32_t PasswordRemoveAll() = 0;

    // Let the engine close folders and tables nobody uses.
    virtual uint32_t CloseInactiveFolders() = 0;
    virtual uint32_t CloseInactiveTables() = 0;

    // Opens a database on a folder named by alias (aAliasType "Name") or by
    // directory ("Path"); without aTransContext the database makes its own.
    virtual uint32_t DatabaseOpen(TqxAbstractDatabase*& aDatabase, std::u16string_view aAliasType,
                                  std::u16string_view aAlias,
                                  TqxAbstractTransContext* aTransContext, TqxOpenMode aOpenMode,
                                  TqxShareMode aShareMode, uint32_t aTimeout) = 0;
    // A new transaction context of the session.
    virtual uint32_t TransContextCreate(TqxAbstractTransContext*& aTransContext,
                                        uint32_t aTimeout) = 0;
    // The names of the registered engine or descriptor classes of one kind.
    virtual uint32_t GetRegisteredClassList(TqxClassListType aClassListType,
                                            TStringList& aList) = 0;

    // Appends the session's description, with the custom-information tags
    // "Session.ID", "Session.ConnectedSince", "Session.UserName",
    // "Session.Authenticated" and "Session.ConnectedFrom".
    void GetUserInfo(TStringList& aStrings);

    // Fails the session (asSetFailed without waiting); nothing while it is
    // being destroyed.
    void Failed(bool aPermanent);

    // Also copies the option "_CurrentClientInfo" into the lock's
    // exception-hook information.
    uint32_t OptionSet(std::u16string_view aName, std::u16string_view aValue) override;
    // Adds "ServerEngine", "UserName", "Authenticated", "ConnectedFrom" and
    // "CleanedUp".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    // Fails the session permanently and waits for its clean-up.
    void PrepareDestroy() override;
    TqxCountedObject asoCountedAs() const override { return coSession; }
    // Guards the list of the session's databases; the session's clean-up
    // holds it while its databases leave their folders.
    TqxPadlock& DatabasesPadlock() { return asDatabasesPadlock; }

    bool asAuthenticated = false;

private:
    friend class TqxAbstractTaskInfo;
    friend class TqxAbstractDatabase;
    friend class TqxAbstractTransContext;
    friend class TqxBaseServerEngine;

    TqxSimpleLock* asLock;
    std::once_flag asSessionNotificationsMade;
    std::optional<TqxSessionNotifications> asSessionNotifications;
    std::atomic<bool> asCleanedUp{false};
    TqxBaseServerEngine* asServerEngine;
    TqxAbstractSession* asServerEnginePrev = nullptr;
    TqxAbstractSession* asServerEngineNext = nullptr;
    bool asLinkedToEngine = false;
    TqxPadlock asDatabasesPadlock;
    TqxAbstractDatabase* asDatabasesHead = nullptr;
    TqxAbstractDatabase* asDatabasesTail = nullptr;
    TqxPadlock asTransContextsPadlock;
    TqxAbstractTransContext* asTransContextsHead = nullptr;
    TqxAbstractTransContext* asTransContextsTail = nullptr;
    TqxPadlock asTaskInfosPadlock;
    TqxAbstractTaskInfo* asTaskInfosHead = nullptr;
    TqxAbstractTaskInfo* asTaskInfosTail = nullptr;
    TqxDateTime asConnectedSince;
    std::u16string asUserName;
    std::u16string asPassword;
    std::u16string asConnectedFrom;
};

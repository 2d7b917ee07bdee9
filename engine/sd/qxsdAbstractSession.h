// The abstract session: a client's connection to a server engine, the owner
// of the lock that every object of the session shares.
//
// A session sits in its engine's session list from its construction to its
// destruction and owns its background tasks. When its lock is failed
// permanently (the session is closed, freed, or its engine stops), the lock
// runs the session's clean-up once nobody is inside: the tasks are prepared
// for destruction and freed, and the clean-up reports itself done.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/qxllSync.h"
#include "engine/sd/qxsdServerObject.h"

class TqxBaseServerEngine;
class TqxAbstractTaskInfo;
class TqxSimpleLock;

class TqxAbstractSession : public TqxAbstractTimeoutObject {
    QX_CLASS(TqxAbstractSession, TqxAbstractTimeoutObject)
public:
    // Makes the session's lock (with the clean-up), fills its exception-hook
    // information and joins the engine's session list.
    TqxAbstractSession(TqxBaseServerEngine* aServerEngine, uint32_t aTimeout,
                       std::u16string_view aUserName, std::u16string_view aPassword,
                       std::u16string_view aConnectedFrom);
    // Leaves the engine's session list.
    ~TqxAbstractSession() override;

    TqxBaseServerEngine* ServerEngine() const { return asServerEngine; }
    const std::u16string& UserName() const { return asUserName; }
    const std::u16string& Password() const { return asPassword; }
    const std::u16string& ConnectedFrom() const { return asConnectedFrom; }
    // The clean-up after a permanent failure has run.
    bool CleanedUp() const { return asCleanedUp.load(); }

    // The client's engine version and the server's; qxEngineVersion here.
    virtual int32_t ClientVersion() const;
    virtual int32_t ServerVersion() const;
    // The smaller of ClientVersion and ServerVersion.
    int32_t MinVersion() const override;
    TqxBaseServerEngine* asoGetServerEngine() const override { return asServerEngine; }
    // Leaves the engine's list under its sessions padlock; the engine hears
    // bseAllSessionsClosed when the list becomes empty.
    virtual void asUnlinkFromEngine();
    // Failed of the session lock.
    virtual void asSetFailed(bool aPermanent, bool aWait);
    // The lock's clean-up: PrepareDestroy on every task, then every task
    // freed; CleanedUp set; the lock told the clean-up is done.
    virtual void asCleanupAfterFailure();

    // A session's handle: the session itself is looked up with session id 0.
    static uint32_t LookupByID(TqxSessionID aSessionID, TqxAbstractSession*& aSession);
    // Fails the session (asSetFailed without waiting); nothing while it is
    // being destroyed.
    void Failed(bool aPermanent);

protected:
    // Fails the session permanently and waits for its clean-up.
    void PrepareDestroy() override;
    TqxCountedObject asoCountedAs() const override { return coSession; }

private:
    friend class TqxAbstractTaskInfo;
    friend class TqxBaseServerEngine;

    TqxSimpleLock* asLock;
    std::atomic<bool> asCleanedUp{false};
    TqxBaseServerEngine* asServerEngine;
    TqxAbstractSession* asServerEnginePrev = nullptr;
    TqxAbstractSession* asServerEngineNext = nullptr;
    bool asLinkedToEngine = false;
    TqxPadlock asTaskInfosPadlock;
    TqxAbstractTaskInfo* asTaskInfosHead = nullptr;
    TqxAbstractTaskInfo* asTaskInfosTail = nullptr;
    std::u16string asUserName;
    std::u16string asPassword;
    std::u16string asConnectedFrom;
};

/*
 * Ties a client session to one shared lock, to its engine's session list and to its own tasks, and
 * carries a failure through to the clean-up. Construction gives the lock a callback to
 * asCleanupAfterFailure and then links the session into the engine's list; destruction unlinks it.
 * Failed and PrepareDestroy both reach the lock through asSetFailed, and the lock calls back when
 * the clean-up is due. The code here changes the engine's list under bseSessionsPadlock and walks
 * the task list under asTaskInfosPadlock.
 */
#include "engine/sd/qxsdAbstractSession.h"

#include <algorithm>

#include "engine/ll/qxllComponent.h"
#include "engine/ll/qxllPeerVersions.h"
#include "engine/sd/qxsdBaseServerEngine.h"
#include "engine/sd/qxsdSimpleLock.h"
#include "engine/sd/qxsdTaskInfo.h"

TqxAbstractSession::TqxAbstractSession(TqxBaseServerEngine* aServerEngine, uint32_t aTimeout,
                                       std::u16string_view aUserName, std::u16string_view aPassword,
                                       std::u16string_view aConnectedFrom)
    : TqxAbstractTimeoutObject(nullptr, aTimeout),
      asLock(TqxInterfacedObject::Create<TqxSimpleLock>([this] { asCleanupAfterFailure(); })),
      asServerEngine(aServerEngine), asUserName(aUserName), asPassword(aPassword),
      asConnectedFrom(aConnectedFrom) {
    // The lock starts with no reference; atoLock holds the session's.
    atoLock = IqxSimpleLockRef(asLock);
    TqxThreadActivity& info = asLock->ExceptionHookInfo();
    info.UserName = asUserName;
    info.ConnectedFrom = asConnectedFrom;
    info.Session = RemoteID();
    if (asServerEngine) {
        TqxPadlockGuard guard(asServerEngine->bseSessionsPadlock);
        // The session joins at the tail; in an empty list it becomes head and tail at once.
        asServerEnginePrev = asServerEngine->bseSessionsTail;
        if (asServerEnginePrev)
            asServerEnginePrev->asServerEngineNext = this;
        else
            asServerEngine->bseSessionsHead = this;
        asServerEngine->bseSessionsTail = this;
        asLinkedToEngine = true;
    }
}

TqxAbstractSession::~TqxAbstractSession() {
    asUnlinkFromEngine();
}

int32_t TqxAbstractSession::ClientVersion() const {
    return qxEngineVersion;
}

int32_t TqxAbstractSession::ServerVersion() const {
    return qxEngineVersion;
}

int32_t TqxAbstractSession::MinVersion() const {
    // Both values come from virtual getters, so an override of either one changes the result.
    return std::min(ClientVersion(), ServerVersion());
}

void TqxAbstractSession::asUnlinkFromEngine() {
    if (!asServerEngine)
        return;
    TqxBaseServerEngine& engine = *asServerEngine;
    TqxPadlockGuard guard(engine.bseSessionsPadlock);
    // Tested under the padlock, so a second call does nothing: no neighbour is relinked and the
    // engine is not told twice.
    if (asLinkedToEngine) {
        asLinkedToEngine = false;
        if (asServerEnginePrev)
            asServerEnginePrev->asServerEngineNext = asServerEngineNext;
        else
            engine.bseSessionsHead = asServerEngineNext;
        if (asServerEngineNext)
            asServerEngineNext->asServerEnginePrev = asServerEnginePrev;
        else
            engine.bseSessionsTail = asServerEnginePrev;
        asServerEnginePrev = asServerEngineNext = nullptr;
        // The engine is called while its sessions padlock is still held.
        if (engine.bseSessionsHead == nullptr)
            engine.bseAllSessionsClosed();
    }
}

void TqxAbstractSession::asSetFailed(bool aPermanent, bool aWait) {
    asLock->Failed(aPermanent, aWait);
}

void TqxAbstractSession::asCleanupAfterFailure() {
    {
        TqxPadlockGuard guard(asTaskInfosPadlock);
        for (TqxAbstractTaskInfo* task = asTaskInfosHead; task; task = task->atiSessionNext)
            task->PrepareDestroy();
        // From the tail; a task already being destroyed leaves on its own.
        for (TqxAbstractTaskInfo* task = asTaskInfosTail; task;) {
            // Read before Free, because the task may no longer exist afterwards.
            TqxAbstractTaskInfo* previous = task->atiSessionPrev;
            task->Free();
            task = previous;
        }
    }
    // Set before the lock is told, so that whoever the lock then lets go on finds CleanedUp true.
    asCleanedUp.store(true);
    asLock->SetFailedCleanupDone();
}

uint32_t TqxAbstractSession::LookupByID(TqxSessionID aSessionID, TqxAbstractSession*& aSession) {
    return TqxAbstractServerObject::LookupByID<TqxAbstractSession>(0, aSessionID, aSession);
}

void TqxAbstractSession::Failed(bool aPermanent) {
    if (!Destroying())
        asSetFailed(aPermanent, false);
}

void TqxAbstractSession::PrepareDestroy() {
    // Waits, so the tasks are dealt with before the base class goes on with the destruction.
    asSetFailed(true, true);
    TqxAbstractTimeoutObject::PrepareDestroy();
}

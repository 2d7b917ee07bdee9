/*
 * Ties a client's session to its engine and takes down what the session owns in a fixed order. The
 * constructor makes the lock, gives it the clean-up as a callback and then joins the engine's
 * list; the destructor leaves that list again. Closing runs from PrepareDestroy through
 * asSetFailed to the lock, which calls asCleanupAfterFailure and is told when that has finished.
 * The lists of tasks, databases and transaction contexts each have their own padlock.
 */
#include "engine/sd/abstract/qxsdAbstractSession.h"

#include <algorithm>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/threads/qxllSessionNotifications.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdSimpleLock.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"

namespace {

// PrepareDestroy on every object of a session list, head to tail, then each
// freed from the tail; an object already being destroyed leaves on its own.
template <class T>
void cleanUpList(TqxPadlock& aPadlock, T*& aHead, T*& aTail, T* T::*aPrev, T* T::*aNext) {
    // Held over both passes, so whatever PrepareDestroy and Free call runs with this padlock
    // taken.
    TqxPadlockGuard guard(aPadlock);
    // With A, B, C in the list, all three are prepared before C, B, A are freed. The next link is
    // read after PrepareDestroy, which therefore must not free the object. The call goes through
    // the base class because a derived class may declare PrepareDestroy protected, as the session
    // does.
    for (T* item = aHead; item; item = item->*aNext)
        static_cast<TqxAbstractServerObject*>(item)->PrepareDestroy();
    for (T* item = aTail; item;) {
        // Read before Free, after which the object may no longer exist.
        T* previous = item->*aPrev;
        item->Free();
        item = previous;
    }
}

} // namespace

// The base class is built before asLock exists, so atoLock can only be set in the body. The
// callback captures this and must not be run after the session is gone.
TqxAbstractSession::TqxAbstractSession(TqxBaseServerEngine* aServerEngine, uint32_t aTimeout,
                                       std::u16string_view aUserName, std::u16string_view aPassword,
                                       std::u16string_view aConnectedFrom)
    : TqxAbstractTimeoutObject(nullptr, aTimeout),
      asLock(TqxInterfacedObject::Create<TqxSimpleLock>([this] { asCleanupAfterFailure(); })),
      asServerEngine(aServerEngine), asConnectedSince(qxNow()), asUserName(aUserName),
      asPassword(aPassword), asConnectedFrom(aConnectedFrom) {
    // The lock starts with no reference; atoLock holds the session's.
    atoLock = IqxSimpleLockRef(asLock);
    TqxThreadActivity& info = asLock->ExceptionHookInfo();
    info.UserName = asUserName;
    info.ConnectedFrom = asConnectedFrom;
    info.Session = RemoteID();
    // Joining the list comes last, so that anyone walking it finds the lock and the user data
    // already filled in. Without an engine the session is in no list and asLinkedToEngine stays
    // false.
    if (asServerEngine) {
        TqxPadlockGuard guard(asServerEngine->bseSessionsPadlock);
        qxChainAppend(asServerEngine->bseSessionsHead, asServerEngine->bseSessionsTail, this,
                      &TqxAbstractSession::asServerEnginePrev,
                      &TqxAbstractSession::asServerEngineNext);
        asLinkedToEngine = true;
    }
}

// Notifications that were never asked for are not created just to report the end. In a destructor
// the virtual asUnlinkFromEngine resolves to this class's version, not to an override.
TqxAbstractSession::~TqxAbstractSession() {
    if (asSessionNotifications)
        asSessionNotifications->Disconnected();
    asUnlinkFromEngine();
}

IqxSessionNotifications& TqxAbstractSession::SessionNotifications() {
    // Threads that ask at the same time for the first time still get the same single object.
    std::call_once(asSessionNotificationsMade, [this] { asSessionNotifications.emplace(); });
    return *asSessionNotifications;
}

int32_t TqxAbstractSession::ClientVersion() const {
    return qxEngineVersion;
}

int32_t TqxAbstractSession::ServerVersion() const {
    return qxEngineVersion;
}

int32_t TqxAbstractSession::MinVersion() const {
    // Both versions come from virtual methods, so an override reporting an older client lowers the
    // result.
    return std::min(ClientVersion(), ServerVersion());
}

void TqxAbstractSession::asUnlinkFromEngine() {
    if (!asServerEngine)
        return;
    TqxBaseServerEngine& engine = *asServerEngine;
    TqxPadlockGuard guard(engine.bseSessionsPadlock);
    // The flag is tested and cleared under the padlock, which makes a second call harmless: it
    // neither removes the session twice nor reports the empty list again. bseAllSessionsClosed
    // runs with the padlock still held.
    if (asLinkedToEngine) {
        asLinkedToEngine = false;
        qxChainRemove(engine.bseSessionsHead, engine.bseSessionsTail, this,
                      &TqxAbstractSession::asServerEnginePrev,
                      &TqxAbstractSession::asServerEngineNext);
        if (engine.bseSessionsHead == nullptr)
            engine.bseAllSessionsClosed();
    }
}

void TqxAbstractSession::asSetFailed(bool aPermanent, bool aWait) {
    asLock->Failed(aPermanent, aWait);
}

void TqxAbstractSession::asCleanupAfterFailure() {
    // Tasks first (they work on tables of the databases), then the databases
    // (which free their cursors, statements and own transaction contexts),
    // then the transaction contexts left.
    cleanUpList(asTaskInfosPadlock, asTaskInfosHead, asTaskInfosTail,
                &TqxAbstractTaskInfo::atiSessionPrev, &TqxAbstractTaskInfo::atiSessionNext);
    cleanUpList(asDatabasesPadlock, asDatabasesHead, asDatabasesTail,
                &TqxAbstractDatabase::adSessionPrev, &TqxAbstractDatabase::adSessionNext);
    cleanUpList(asTransContextsPadlock, asTransContextsHead, asTransContextsTail,
                &TqxAbstractTransContext::atcSessionPrev, &TqxAbstractTransContext::atcSessionNext);
    // Set before the lock is told, so whoever was waiting for the clean-up finds CleanedUp() true.
    asCleanedUp.store(true);
    asLock->SetFailedCleanupDone();
}

uint32_t TqxAbstractSession::LookupByID(TqxSessionID aSessionID, TqxAbstractSession*& aSession) {
    return TqxAbstractServerObject::LookupByID<TqxAbstractSession>(0, aSessionID, aSession);
}

// Each line is readable text followed by its tags, for example "Username: Ann [authenticated]" and
// then the two user tags. An anonymous session gets an empty Session.UserName tag and no
// Session.Authenticated tag; with no known origin the last line is left out.
void TqxAbstractSession::GetUserInfo(TStringList& aStrings) {
    const std::u16string since = qxDateTimeToStr(asConnectedSince.days, qxDefaultFormatSettings());
    aStrings.Add(qxCustomInfoTag(u"Session.ID", qxFormat("%u", RemoteID())) + u"Connected since: " +
                 since + qxCustomInfoTag(u"Session.ConnectedSince", since));
    if (!asUserName.empty())
        aStrings.Add(u"Username: " + asUserName + u" [" +
                     (asAuthenticated ? u"authenticated" : u"not authenticated") + u"]" +
                     qxCustomInfoTag(u"Session.UserName", asUserName) +
                     qxCustomInfoTag(u"Session.Authenticated", asAuthenticated ? u"1" : u"0"));
    else
        aStrings.Add(u"anonymous User" + qxCustomInfoTag(u"Session.UserName", u""));
    if (!asConnectedFrom.empty())
        aStrings.Add(u"Connected from: " + asConnectedFrom +
                     qxCustomInfoTag(u"Session.ConnectedFrom", asConnectedFrom));
}

void TqxAbstractSession::Failed(bool aPermanent) {
    // A session being destroyed needs no failing here, since PrepareDestroy fails its lock
    // permanently itself.
    if (!Destroying())
        asSetFailed(aPermanent, false);
}

uint32_t TqxAbstractSession::OptionSet(std::u16string_view aName, std::u16string_view aValue) {
    // Setting the option and copying the client's description happen under one hold of the lock.
    // The description is read back whatever option was set, so aName needs no comparison, and the
    // caller still gets the result of the set itself.
    return atoRunUnderLock([&] {
        const uint32_t result = TqxExtendableServerObject::OptionSet(aName, aValue);
        std::u16string clientInfo;
        esoOptionGet(qxCurrentClientInfoOption, clientInfo);
        asLock->ExceptionHookInfo().ClientDescription = clientInfo;
        return result;
    });
}

void TqxAbstractSession::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxAbstractTimeoutObject::DescribeTo(aWriter);
    aWriter.WriteValue(u"ServerEngine",
                       asServerEngine ? asServerEngine->DisplayName() : std::u16string(u"nil"));
    aWriter.WriteValue(u"UserName", asUserName);
    aWriter.WriteValue(u"Authenticated", asAuthenticated ? u"True" : u"False");
    aWriter.WriteValue(u"ConnectedFrom", asConnectedFrom);
    aWriter.WriteValue(u"CleanedUp", CleanedUp() ? u"True" : u"False");
}

void TqxAbstractSession::PrepareDestroy() {
    // Waiting here means the tasks, databases and contexts are gone before the base class carries
    // on with the destruction.
    asSetFailed(true, true);
    TqxAbstractTimeoutObject::PrepareDestroy();
}

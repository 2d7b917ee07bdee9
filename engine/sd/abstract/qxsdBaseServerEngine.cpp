/*
 * Keeps track of what depends on an engine and what it has alive, and tears its sessions down when
 * it stops. Monitors arrive through AddDependent, which puts them in a locked list and then
 * refreshes an atomic count. Object creation and destruction read that count first and walk the
 * list only when it is not zero. Object counters are separate atomics, changed through
 * bseCountObject and read by the statistics. Sessions hang on a linked list of their own, which
 * DoStop empties from the tail before the base class stops.
 */
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/values/qxllFormat.h"

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"

namespace {

constexpr std::u16string_view kServerEngine = u"<ServerEngine>";

// The order must match the object kinds from coSession to coStatement, because GetStatsValues adds
// its numbers by kind and a reader pairs them with these captions by position.
constexpr TqxResString kStatsCaptions[] = {
    {u"Sessions"}, {u"Databases"}, {u"Transaction Contexts"}, {u"Cursors"}, {u"Statements"},
};

// Walks the monitor list under its read lock.
template <class Visit>
void forEachMonitor(TqxListPortal& aMonitors, Visit&& aVisit) {
    TqxListReadHold hold(aMonitors);
    // The cast is unchecked: it relies on AddDependent putting nothing but monitors into this
    // list. The visitor runs while the read hold lasts.
    for (int32_t i = 0; i < hold.List().Count(); ++i)
        aVisit(static_cast<TqxBaseEngineMonitor*>(hold.List().blGet(i)));
}

} // namespace

void qxRaiseServerError(const TqxBaseServerEngine* aEngine, uint32_t aCode,
                        std::u16string_view aText) {
    // The exception classes take the text the thread left for the code.
    if (!aText.empty())
        EqxBaseException::SetLastConvertedException(aCode, aText);
    // The engine's function returns a ready exception_ptr, so rethrowing it gives handlers the
    // engine's own exception type rather than the base one.
    if (aEngine)
        std::rethrow_exception(aEngine->bseExceptionClass()(aCode));
    throw EqxBaseException(aCode);
}

TqxBaseServerEngine::TqxBaseServerEngine(TqxComponent_BCB* aOwner)
    : TqxStateComponent(aOwner), bseMonitors(std::make_unique<TqxSortedList>()) {}

TqxBaseServerEngine::~TqxBaseServerEngine() = default;

void TqxBaseServerEngine::bseCountObject(TqxCountedObject aKind, int32_t aDelta) {
    // Any kind but coNone is used as an index into bseCounts as it stands, so it must not exceed
    // coStatement.
    if (aKind != coNone)
        bseCounts[aKind].fetch_add(aDelta);
}

uint32_t TqxBaseServerEngine::bseConvertException(std::exception_ptr aException,
                                                  TqxAbstractServerObject* aObject) {
    // A null log keeps the conversion from logging to the engine's event log while logging is off.
    // The dynamic_cast below also yields null, both without an object and for one that offers no
    // exception data.
    TqxBaseLog* log = EventLogEnabled() ? EventLog() : nullptr;
    return qxConvertException(aException, log, dynamic_cast<IqxExceptionData*>(aObject),
                              aObject ? aObject->MinVersion() : qxEngineVersion);
}

void TqxBaseServerEngine::bseExtendableObjectCreated(TqxExtendableServerObject* aObject) {
    // The acquire load pairs with the release store in CountMonitors. With no monitors, this one
    // read is the whole cost of making an object.
    if (bseMonitorCount.load(std::memory_order_acquire) == 0)
        return;
    forEachMonitor(bseMonitors, [&](TqxBaseEngineMonitor* aMonitor) {
        if (aMonitor->bemStarted())
            aMonitor->ExtendableObjectCreated(aObject);
    });
}

void TqxBaseServerEngine::bseExtendableObjectDestroyed(TqxExtendableServerObject* aObject) {
    if (bseMonitorCount.load(std::memory_order_acquire) == 0)
        return;
    forEachMonitor(bseMonitors, [&](TqxBaseEngineMonitor* aMonitor) {
        if (aMonitor->bemStarted())
            aMonitor->ExtendableObjectDestroyed(aObject);
    });
}

int32_t TqxBaseServerEngine::bseCreateInstanceByName(TqxSessionID aSession,
                                                     std::u16string_view aName, uint32_t aClassID,
                                                     void* aOuter, uint32_t aInterfaceID,
                                                     void** aInterface) {
    if (qxSameNameIC(aName, kServerEngine))
        return qxcCreateInstance(aSession, aClassID, aOuter, aInterfaceID, aInterface);
    // Cleared before the search, so the caller finds null when no dependent matches.
    if (aInterface)
        *aInterface = nullptr;
    TqxListReadHold hold(DependentList());
    const TqxWriteableList& list = hold.List();
    for (int32_t i = 0; i < list.Count(); ++i) {
        auto* component = static_cast<TqxComponent*>(list.blGet(i));
        auto* dependent = dynamic_cast<TqxStateComponent*>(component);
        // A dependent that is not a state component cannot be asked whether it depends on this
        // engine, so it is passed over.
        if (dependent == nullptr || !dependent->DependsOn(this))
            continue;
        if (!aName.empty() && !qxSameNameIC(component->Name(), aName))
            continue;
        // Any other answer is dropped and the search goes on. If two dependents share a name and
        // the first refuses, the second is still asked, and a refusal's own code never reaches the
        // caller.
        if (component->qxcCreateInstance(aSession, aClassID, aOuter, aInterfaceID, aInterface) ==
            qxS_OK)
            return qxS_OK;
    }
    return qxE_NOINTERFACE;
}

uint32_t TqxBaseServerEngine::SessionOpen(TqxAbstractSession*& aSession,
                                          std::u16string_view aUserName,
                                          std::u16string_view aPassword,
                                          std::u16string_view aConnectedFrom, uint32_t aTimeout) {
    return SessionOpenEx(aSession, aUserName, aPassword, aConnectedFrom, aTimeout, qxEngineVersion);
}

void TqxBaseServerEngine::AddDependent(TqxComponent* aComponent) {
    // The base link is made first here and dropped last in RemoveDependent, so a monitor in
    // bseMonitors is a registered dependent for as long as it is listed.
    TqxStateComponent::AddDependent(aComponent);
    if (auto* monitor = dynamic_cast<TqxBaseEngineMonitor*>(aComponent)) {
        bseMonitors.Add(monitor);
        CountMonitors();
    }
}

void TqxBaseServerEngine::RemoveDependent(TqxComponent* aComponent) {
    if (auto* monitor = dynamic_cast<TqxBaseEngineMonitor*>(aComponent)) {
        bseMonitors.Remove(monitor);
        CountMonitors();
    }
    TqxStateComponent::RemoveDependent(aComponent);
}

// Call this after each change of bseMonitors. If two monitors join an empty list at once,
// whichever thread counts last sees 2 and stores 2.
void TqxBaseServerEngine::CountMonitors() {
    // Read and stored under the write hold, so that the last change's count
    // is the one that stays.
    TqxListWriteHold hold(bseMonitors);
    bseMonitorCount.store(hold.List().Count(), std::memory_order_release);
}

void TqxBaseServerEngine::GetStatsCaptions(std::vector<std::u16string>& aList) const {
    TqxStateComponent::GetStatsCaptions(aList);
    for (const TqxResString& caption : kStatsCaptions)
        aList.push_back(qxLoadResString(caption));
}

void TqxBaseServerEngine::GetStatsValues(std::vector<std::u16string>& aList) const {
    TqxStateComponent::GetStatsValues(aList);
    for (int kind = coSession; kind <= coStatement; ++kind)
        aList.push_back(qxFormatCount(bseCounts[kind].load()));
}

void TqxBaseServerEngine::DoStop() {
    {
        TqxPadlockGuard guard(bseSessionsPadlock);
        // Last first. A session that another thread is destroying already
        // leaves the list on its own.
        for (TqxAbstractSession* session = bseSessionsTail; session != nullptr;) {
            // Read before Free, since the session and its links may not be touched afterwards.
            TqxAbstractSession* previous = session->asServerEnginePrev;
            session->Free();
            session = previous;
        }
    }
    TqxStateComponent::DoStop();
}

/*
 * Ties extenders to the object they watch and to the monitor that made them, and ensures that only
 * one side frees each. A constructor or Attach links the extender in, and Unlink takes it out of
 * both lists. The claim flag settles who frees it: BeforeDestruction sets it, and FreeExtenders
 * takes only extenders whose flag it turned itself. A monitor's started flag goes up after its
 * start step and down before its extenders are freed.
 */
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/ll/components/qxllComponentInfo.h"

#include <thread>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"

// ---- TqxBaseEngineExtender -------------------------------------------------

TqxBaseEngineExtender::TqxBaseEngineExtender(TqxBaseEngineMonitor* aMonitor,
                                             TqxExtendableServerObject* aExtendableObject,
                                             TqxEngineActions aActions)
    : beeMonitor(aMonitor), beeExtendableObject(aExtendableObject),
      beeActions(aActions.Empty() ? qxAllEngineActions : aActions) {
    // The guard ends with this block, so the monitor's padlock is already released when
    // AttachExtender runs.
    if (aMonitor) {
        TqxPadlockGuard guard(aMonitor->bemExtendersLock);
        beeMonitorPrev = aMonitor->bemExtendersTail;
        if (aMonitor->bemExtendersTail)
            aMonitor->bemExtendersTail->beeMonitorNext = this;
        else
            aMonitor->bemExtendersHead = this;
        aMonitor->bemExtendersTail = this;
    }
    aExtendableObject->AttachExtender(this);
}

// Starting with beeUnlinked true makes Unlink do nothing for an extender destroyed before Attach,
// which its object has never listed.
TqxBaseEngineExtender::TqxBaseEngineExtender(TqxExtendableServerObject* aExtendableObject,
                                             TqxEngineActions aActions, TqxAttachLater)
    : beeMonitor(nullptr), beeExtendableObject(aExtendableObject),
      beeActions(aActions.Empty() ? qxAllEngineActions : aActions), beeUnlinked(true) {}

void TqxBaseEngineExtender::Attach() {
    qxAssert(beeUnlinked && beeMonitor == nullptr);
    // Cleared before the object learns of the extender: from then on another thread may free it,
    // and Unlink must then really detach it.
    beeUnlinked = false;
    beeExtendableObject->AttachExtender(this);
}

TqxBaseEngineExtender::~TqxBaseEngineExtender() {
    // Does nothing after BeforeDestruction. It matters when a derived constructor throws, because
    // then only this destructor runs.
    Unlink();
}

void TqxBaseEngineExtender::BeforeDestruction() {
    // Claimed before unlinking, so a monitor that stops meanwhile passes over this extender while
    // it is still in the list.
    beeClaimed.store(true);
    Unlink();
}

void TqxBaseEngineExtender::Unlink() {
    if (std::exchange(beeUnlinked, true))
        return;
    beeExtendableObject->DetachExtender(this);
    TqxBaseEngineMonitor* monitor = beeMonitor;
    if (!monitor)
        return;
    TqxPadlockGuard guard(monitor->bemExtendersLock);
    // With A, B, C listed, removing B joins A and C. Removing a sole extender sets head and tail
    // to null, and the null head is what lets FreeExtenders finish.
    if (beeMonitorPrev)
        beeMonitorPrev->beeMonitorNext = beeMonitorNext;
    else
        monitor->bemExtendersHead = beeMonitorNext;
    if (beeMonitorNext)
        beeMonitorNext->beeMonitorPrev = beeMonitorPrev;
    else
        monitor->bemExtendersTail = beeMonitorPrev;
    beeMonitorPrev = beeMonitorNext = nullptr;
}

void TqxBaseEngineExtender::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxPersistent::DescribeTo(aWriter);
    aWriter.WriteValue(u"Monitor", beeMonitor ? beeMonitor->DisplayName() : u"nil");
    aWriter.WriteValue(u"ExtendableObject", qxServerObjectText(beeExtendableObject));
}

int32_t TqxBaseEngineExtender::beeCreateInstance(uint32_t, void*, uint32_t, void** aInterface) {
    if (aInterface)
        *aInterface = nullptr;
    return qxE_NOINTERFACE;
}

// ---- TqxBaseEngineMonitor --------------------------------------------------

TqxBaseEngineMonitor::TqxBaseEngineMonitor(TqxComponent_BCB* aOwner) : TqxStateComponent(aOwner) {}

TqxBaseEngineMonitor::~TqxBaseEngineMonitor() {
    FreeExtenders();
}

void TqxBaseEngineMonitor::SetServerEngine(TqxBaseServerEngine* aServerEngine) {
    if (aServerEngine == bemServerEngine)
        return;
    if (bemServerEngine)
        UnlinkComponents(bemServerEngine);
    // The pointer stays null until LinkComponents has returned, so a failure there leaves the
    // monitor without an engine. An engine already being destroyed is not linked at all.
    bemServerEngine = nullptr;
    if (aServerEngine && !aServerEngine->IsDestroying()) {
        LinkComponents(aServerEngine);
        bemServerEngine = aServerEngine;
    }
}

bool TqxBaseEngineMonitor::DependsOn(TqxComponent* aComponent) const {
    // Without the null test, a monitor with no engine would claim to depend on a null component.
    return aComponent != nullptr && aComponent == bemServerEngine;
}

void TqxBaseEngineMonitor::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                               const void* aData) {
    // Cleared before the base step, so DependsOn already answers false for the departing engine
    // there.
    if (aNotification == qxcnGoingAway && aSender == bemServerEngine)
        bemServerEngine = nullptr;
    TqxStateComponent::ProcessNotification(aSender, aNotification, aData);
}

void TqxBaseEngineMonitor::DependentStateChanged(TqxComponent* aComponent, bool aBefore,
                                                 TqxState aNewState, TqxState aOldState) {
    if (aComponent != nullptr && aComponent == bemServerEngine) {
        const TqxStateTransition transition = qxStateTransition(aOldState, aNewState);
        if (aBefore && transition == qxstStopping)
            bemEngineStopping();
        else if (!aBefore && transition == qxstStarting)
            bemEngineStarted();
    }
    TqxStateComponent::DependentStateChanged(aComponent, aBefore, aNewState, aOldState);
}

void TqxBaseEngineMonitor::DoStarted() {
    TqxStateComponent::DoStarted();
    bemStartedFlag.store(true);
}

void TqxBaseEngineMonitor::DoStop() {
    // Lowered first so that the engine stops offering new objects; otherwise an extender could
    // join after FreeExtenders had found the list empty.
    bemStartedFlag.store(false);
    FreeExtenders();
    TqxStateComponent::DoStop();
}

// Each round claims and frees at most one extender, then starts again from the head, as the list
// may have changed. Say A is being freed by its object and B is unclaimed: the first round skips A
// and frees B, later rounds yield, and the loop returns once A has unlinked itself.
void TqxBaseEngineMonitor::FreeExtenders() {
    for (;;) {
        TqxBaseEngineExtender* e;
        bool left;
        {
            TqxPadlockGuard guard(bemExtendersLock);
            e = bemExtendersHead;
            while (e && e->beeClaimed.exchange(true))
                e = e->beeMonitorNext;
            left = bemExtendersHead != nullptr;
        }
        if (e) {
            // Done outside the padlock, because the extender's Unlink takes that same padlock and
            // also calls into the object.
            qxReleaseAndNil(e);
        } else if (left) {
            // Every extender left is being freed with its object, which
            // unlinks it from this list in a moment.
            std::this_thread::yield();
        } else {
            return;
        }
    }
}

// Engine monitors and extenders.
//
// A monitor is a component attached to a server engine. While it is started,
// the engine tells it of every extendable server object it makes, and the
// monitor may attach an extender to the object. The object then tells its
// extenders about the operations they asked for (TqxEngineActions): before an
// operation, where a non-zero answer cancels it with that code, and after it.
// Extenders hear of their object's own creation and may refuse it.
//
// An extender sits in two lists: its object's and its monitor's, each behind
// its own padlock. Whichever of the two goes first (the object is destroyed,
// or the monitor stops) frees the extender; the padlocks are never held
// together, so the two can go at the same time on different threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/ll/components/qxllStateComponent.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/abstract/qxsdServerObject.h"

class TqxBaseEngineMonitor;
class TqxBaseServerEngine;

class TqxBaseEngineExtender : public TqxPersistent {
public:
    using ClassRefType = TqxServerObjectClass;
    QX_CLASS(TqxBaseEngineExtender, TqxPersistent)
public:
    // Unlinks the extender from its object and its monitor.
    void BeforeDestruction() override;
    ~TqxBaseEngineExtender() override;

    TqxBaseEngineMonitor* Monitor() const { return beeMonitor; }
    TqxExtendableServerObject* ExtendableObject() const { return beeExtendableObject; }
    TqxEngineActions Actions() const { return beeActions; }

    // Adds "Monitor" and "ExtendableObject".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;
    // An interface for the object's "<Extenders>" path; E_NOINTERFACE here.
    virtual int32_t beeCreateInstance(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                                      void** aInterface);
    // The object's operation aAction, before or after it, with its
    // arguments; 0 lets it go on.
    virtual uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) = 0;
    // The object is about to be destroyed; nothing here.
    virtual void PrepareDestroy() {}

protected:
    // Attaches the extender to aExtendableObject on behalf of aMonitor, for
    // aActions (empty: every action). Without a monitor the extender lives
    // with its object alone (the object frees it).
    TqxBaseEngineExtender(TqxBaseEngineMonitor* aMonitor,
                          TqxExtendableServerObject* aExtendableObject,
                          TqxEngineActions aActions = {});
    // Without a monitor, not attached yet: an extender that other threads
    // find through its object is attached (Attach) only once it is built,
    // so that nobody meets it half made.
    struct TqxAttachLater {};
    TqxBaseEngineExtender(TqxExtendableServerObject* aExtendableObject, TqxEngineActions aActions,
                          TqxAttachLater);
    // Attaches an extender made with TqxAttachLater (once).
    void Attach();

private:
    friend class TqxExtendableServerObject;
    friend class TqxBaseEngineMonitor;

    void Unlink();

    TqxBaseEngineMonitor* beeMonitor;
    TqxBaseEngineExtender* beeMonitorNext = nullptr;
    TqxBaseEngineExtender* beeMonitorPrev = nullptr;
    TqxExtendableServerObject* beeExtendableObject;
    TqxBaseEngineExtender* beeExtendableObjectNext = nullptr;
    TqxBaseEngineExtender* beeExtendableObjectPrev = nullptr;
    TqxEngineActions beeActions;
    // Set by whichever of object and monitor frees the extender.
    std::atomic<bool> beeClaimed{false};
    bool beeUnlinked = false;
};

class TqxBaseEngineMonitor : public TqxStateComponent {
    QX_CLASS(TqxBaseEngineMonitor, TqxStateComponent)
public:
    explicit TqxBaseEngineMonitor(TqxComponent_BCB* aOwner);
    // Frees the extenders still attached.
    ~TqxBaseEngineMonitor() override;

    TqxBaseServerEngine* ServerEngine() const { return bemServerEngine; }
    // Links the monitor to the engine as a dependent (unlinking the previous
    // one).
    virtual void SetServerEngine(TqxBaseServerEngine* aServerEngine);
    // After the engine has started; before it stops.
    virtual void bemEngineStarted() {}
    virtual void bemEngineStopping() {}
    // An extendable object of the engine was made (while the monitor is
    // started), or is being destroyed.
    virtual void ExtendableObjectCreated(TqxExtendableServerObject*) {}
    virtual void ExtendableObjectDestroyed(TqxExtendableServerObject*) {}

    // Whether the monitor is started, readable from any thread: the engine
    // shows new objects only to started monitors. It turns false as soon as
    // the monitor starts stopping.
    bool bemStarted() const { return bemStartedFlag.load(); }
    // A monitor depends on its engine.
    bool DependsOn(TqxComponent* aComponent) const override;
    // Forgets an engine that goes away.
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;

protected:
    void DependentStateChanged(TqxComponent* aComponent, bool aBefore, TqxState aNewState,
                               TqxState aOldState) override;
    void DoStarted() override;
    // Frees every extender of the monitor.
    void DoStop() override;

private:
    friend class TqxBaseEngineExtender;

    void FreeExtenders();

    TqxBaseServerEngine* bemServerEngine = nullptr;
    TqxPadlock bemExtendersLock;
    TqxBaseEngineExtender* bemExtendersHead = nullptr;
    TqxBaseEngineExtender* bemExtendersTail = nullptr;
    std::atomic<bool> bemStartedFlag{false};
};

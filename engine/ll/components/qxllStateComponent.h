// The engine's state machine: a TqxStateComponent is inactive, unsupported,
// stopped or started, and moves between these states one step at a time,
// running its own initialising, starting, stopping and deactivating work,
// while linked components follow each other's steps (a component that
// something needs starts first and stops last).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/values/qxllVariant.h"

enum TqxState : uint8_t { qxsInactive, qxsUnsupported, qxsStopped, qxsStarted };
enum TqxStateTransition : uint8_t {
    qxstNone,
    qxstInitializing,
    qxstDeactivating,
    qxstStarting,
    qxstStopping,
    qxstInvalid,
};
// "Inactive", "Unsupported", "Stopped", "Started".
std::u16string_view qxStateText(TqxState aState);
// "None", "Initializing", "Deactivating", "Starting", "Stopping", "Invalid".
std::u16string_view qxStateTransitionText(TqxStateTransition aTransition);
// The next state to step to from aCurrent toward aTarget.
TqxState qxNextState(TqxState aCurrent, TqxState aTarget);
// The transition that makes the step from aCurrent to aNext.
TqxStateTransition qxStateTransition(TqxState aCurrent, TqxState aNext);
// qxstInitializing and qxstStarting.
bool qxIsUpwardTransition(TqxStateTransition aTransition);

// The veto of a state change: a dependent raises it on notification 4 to stop
// the step silently.
class EqxAbortStateChange : public EAbort {
public:
    EqxAbortStateChange() : EAbort(qxSOperationAborted) {}
    const char* ClassName() const override { return "EqxAbortStateChange"; }
};

// ---- TqxStateComponent -------------------------------------------------------

class TqxStateComponent : public TqxLoggableComponent {
    QX_CLASS(TqxStateComponent, TqxLoggableComponent)
public:
    using TStateEvent = std::function<void(TqxStateComponent& aSender)>;

    explicit TqxStateComponent(TqxComponent_BCB* aOwner);
    // Closes the component first, then tells the dependents it goes away.
    void BeforeDestruction() override;

    // Open and Connect: Active := true; Close: Active := false.
    void Open() { SetActive(true); }
    void Connect() { SetActive(true); }
    void Close() { SetActive(false); }

    TqxState State() const { return scState; }
    // The state machine: steps one state at a time toward aValue.
    virtual void SetState(TqxState aValue);
    TqxStateTransition StateTransition() const { return scStateTransition; }
    // The date-time of the last start; 0 when not started.
    TqxDateTime StartTime() const { return scStartTime; }
    uint8_t SavedActive() const { return scSavedActive; }
    void SetSavedActive(uint8_t aValue) { scSavedActive = aValue; }

    // True in qxsStopped and qxsStarted; Connected is the same property.
    virtual bool Active() const;
    virtual void SetActive(bool aValue);
    bool Connected() const { return Active(); }
    void SetConnected(bool aValue) { SetActive(aValue); }
    bool Enabled() const { return scEnabled; }
    virtual void SetEnabled(bool aValue);
    bool ActiveRuntime() const { return scActiveRuntime; }
    virtual void SetActiveRuntime(bool aValue);
    bool ActiveDesigntime() const { return scActiveDesigntime; }
    virtual void SetActiveDesigntime(bool aValue);
    void SetOnStateChanged(TStateEvent aHandler) { scOnStateChanged = std::move(aHandler); }
    void SetOnStateTransChanged(TStateEvent aHandler) {
        scOnStateTransChanged = std::move(aHandler);
    }

    // Applies the active state saved from a configuration, then forgets it.
    virtual void SwitchToSavedActive();

    // The first error raised while the component was brought to the
    // inactive state since it was last initialised (or the error was
    // cleared): closing swallows such errors to reach the inactive state, so
    // a caller that must know (for example before archiving a table's files)
    // asks here. Each such error is also logged.
    std::exception_ptr CloseError() const { return closeError_; }
    void ClearCloseError() { closeError_ = nullptr; }

    virtual bool DependsOn(TqxComponent*) const { return false; }
    virtual void CheckInactive();
    virtual void CheckInactiveOrStopped();
    virtual void CheckStarted();
    virtual bool ShowsUptime() const { return false; }
    virtual bool UIStateVisible() const { return true; }

    void Loaded() override;
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;
    void GetStatsCaptions(std::vector<std::u16string>& aList) const override;
    void GetStatsValues(std::vector<std::u16string>& aList) const override;
    void GetConfigSettings(TqxBaseSettings& aSettings) override;
    void LoadConfig(TqxBaseComponentConfiguration& aConfig) override;
    void SaveConfig(TqxBaseComponentConfiguration& aConfig) override;
    void LoadSettingsFromStream(TqxReader& aReader) override;
    void SaveSettingsToStream(TqxWriter& aWriter) override;

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;
    TqxComponentInfo* CreateComponentInfo() override;

    virtual void DependentStateChanged(TqxComponent* aComponent, bool aBefore, TqxState aNewState,
                                       TqxState aOldState);
    virtual bool FollowDependent(TqxComponent* aComponent, bool aBefore, TqxState aNewState,
                                 TqxStateTransition aTransition);
    // The steps: inactive -> stopped, stopped -> inactive, stopped -> started,
    // started -> stopped.
    virtual void DoInitialize() {}
    virtual void DoDeactivate() {}
    virtual void DoStart() {}
    virtual void DoStop() {}
    virtual void DoStarted() {}
    virtual void DoStopped() {}
    // Asks the dependents (notification 4); a veto answers false.
    virtual bool CanChangeState(TqxState aCurrent, TqxState aNext);
    virtual void StateChanged(TqxState aOldState, TqxState aNewState);
    virtual void StateTransitionChanged();

private:
    void RunStep(TqxState aOld, TqxState aNext, TqxStateTransition aTransition);
    void KeepCloseError(std::exception_ptr aError, TqxState aFrom, TqxState aTo);

    TqxDateTime scStartTime{};
    uint8_t scSavedActive = 0;
    bool scEnabled = true;
    bool scActiveRuntime = false;
    bool scActiveDesigntime = false;
    TqxState scState = qxsInactive;
    TqxStateTransition scStateTransition = qxstNone;
    TStateEvent scOnStateChanged;
    TStateEvent scOnStateTransChanged;
    std::exception_ptr closeError_;
};

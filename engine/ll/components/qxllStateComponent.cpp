/*
 * Moves a component between inactive, stopped and started, one table-driven step at a time.
 * SetState asks the dependents, lets RunStep do the work and then publishes the new state; a step
 * that fails closes the component, and closing itself logs errors and goes on. Notifications from
 * other components arrive through ProcessNotification and can start a SetState here, so related
 * components rise and fall in dependency order. Active flags read while loading are only stored
 * and take effect later, in Loaded or SwitchToSavedActive.
 */
#include "engine/ll/components/qxllStateComponent.h"

#include <algorithm>
#include <cmath>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/containers/qxllStreams.h"

namespace {

constexpr TqxResString kMustBeInactive{
    u"This component must be inactive when performing this operation."};
constexpr TqxResString kMustBeInactiveOrStopped{
    u"This component must be inactive or stopped when performing this operation."};
constexpr TqxResString kMustBeStarted{
    u"This component must be started when performing this operation."};
constexpr TqxResString kInvalidTransition{u"Invalid state transition."};
constexpr TqxResString kDisabled{u"The Component is disabled."};
constexpr TqxResString kStateChangeError{u"Error while changing state (%s -> %s): %s: %s"};
constexpr TqxResString kUptime{u"Uptime"};

// The version of the state level's block of the settings stream.
constexpr int32_t kStateBlockVersion = 1;

std::string fmtState(const TqxResString& res) {
    return qxUtf16ToUtf8(qxLoadResString(res));
}

// Indexed by TqxState, so the order must follow the enum; the rows and columns of the tables below
// use the same order.
constexpr const char16_t* kStateTexts[] = {u"Inactive", u"Unsupported", u"Stopped", u"Started"};
constexpr const char16_t* kTransitionTexts[] = {u"None",     u"Initializing", u"Deactivating",
                                                u"Starting", u"Stopping",     u"Invalid"};

// next-state[current][target]
constexpr TqxState kNextState[4][4] = {
    {qxsInactive, qxsUnsupported, qxsStopped, qxsStopped},
    {qxsUnsupported, qxsUnsupported, qxsUnsupported, qxsUnsupported},
    {qxsInactive, qxsInactive, qxsStopped, qxsStarted},
    {qxsStopped, qxsStopped, qxsStopped, qxsStarted},
};

// transition[current][next]
constexpr TqxStateTransition kTransition[4][4] = {
    {qxstNone, qxstNone, qxstInitializing, qxstInvalid},
    {qxstInvalid, qxstNone, qxstInvalid, qxstInvalid},
    {qxstDeactivating, qxstInvalid, qxstNone, qxstStarting},
    {qxstInvalid, qxstInvalid, qxstStopping, qxstNone},
};

} // namespace

// ---- States ------------------------------------------------------------------

std::u16string_view qxStateText(TqxState aState) {
    return kStateTexts[aState];
}

std::u16string_view qxStateTransitionText(TqxStateTransition aTransition) {
    return kTransitionTexts[aTransition];
}

// Gives the next step toward the target, which need not be the target itself: from inactive with
// target started it is stopped, and from started with target inactive it is stopped too.
// Unsupported leads only to itself.
TqxState qxNextState(TqxState aCurrent, TqxState aTarget) {
    return kNextState[aCurrent][aTarget];
}

// Names the step between two states. A jump such as started to inactive is invalid, and inactive
// to unsupported counts as none because it needs no work.
TqxStateTransition qxStateTransition(TqxState aCurrent, TqxState aNext) {
    return kTransition[aCurrent][aNext];
}

bool qxIsUpwardTransition(TqxStateTransition aTransition) {
    return aTransition == qxstInitializing || aTransition == qxstStarting;
}

// ---- TqxStateComponent -----------------------------------------------------------

TqxStateComponent::TqxStateComponent(TqxComponent_BCB* aOwner) : TqxLoggableComponent(aOwner) {}

void TqxStateComponent::BeforeDestruction() {
    Close();
    TqxLoggableComponent::BeforeDestruction();
}

void TqxStateComponent::RaiseException(uint32_t aCode, std::optional<std::u16string> aText) const {
    if (aText)
        throw EqxStateComponentException(this, aCode, *aText);
    throw EqxStateComponentException(this, aCode);
}

TqxComponentInfo* TqxStateComponent::CreateComponentInfo() {
    return TqxInterfacedObject::Create<TqxStateComponentInfo>(this);
}

// Keeps only the first error since the last initialisation, but logs each one.
void TqxStateComponent::KeepCloseError(std::exception_ptr aError, TqxState aFrom, TqxState aTo) {
    if (!closeError_)
        closeError_ = aError;
    std::u16string className, message;
    qxExceptionClassAndMessage(aError, className, message);
    TqxLogEntryInfo info;
    info.Priority = lpError;
    lcLogFmt(info, fmtState(kStateChangeError).c_str(), qxStateText(aFrom), qxStateText(aTo), className,
             message);
}

void TqxStateComponent::RunStep(TqxState aOld, TqxState aNext, TqxStateTransition aTransition) {
    switch (aTransition) {
    case qxstDeactivating:
        DoDeactivate();
        break;
    case qxstStopping:
        DoStop();
        break;
    case qxstInvalid:
        RaiseComponentError(kInvalidTransition);
    case qxstInitializing:
    case qxstStarting: {
        // Checked for upward steps only, so a disabled component can still be stopped and
        // deactivated.
        if (!scEnabled)
            RaiseComponentError(kDisabled);
        const bool initializing = aTransition == qxstInitializing;
        try {
            if (initializing)
                DoInitialize();
            else
                DoStart();
        } catch (...) {
            // Undo the half-done step; the first error is the one reported.
            const std::exception_ptr first = std::current_exception();
            // The undo runs after an incomplete DoInitialize or DoStart, so DoDeactivate and
            // DoStop must cope with a step that got only part of the way.
            try {
                if (initializing)
                    DoDeactivate();
                else
                    DoStop();
            } catch (...) {
                // The states are swapped because the undo goes from aNext back to aOld.
                KeepCloseError(std::current_exception(), aNext, aOld);
            }
            std::rethrow_exception(first);
        }
        break;
    }
    case qxstNone:
        break;
    }
}

// Repeats single steps until the target is reached. Inactive to started takes two rounds:
// DoInitialize, StateChanged and DoStopped, then DoStart, StateChanged and DoStarted. A refusal by
// a dependent ends the walk without an exception at the state reached so far, so callers that need
// a certain state must look at scState afterwards.
void TqxStateComponent::SetState(TqxState aValue) {
    while (scState != aValue) {
        const TqxState old = scState;
        const TqxState next = qxNextState(old, aValue);
        const TqxStateTransition saved = scStateTransition;
        try {
            // Set before the dependents are asked: DependentStateChanged ignores notifications
            // while a transition is under way, which keeps components that notify each other from
            // going in circles.
            scStateTransition = qxStateTransition(old, next);
            StateTransitionChanged();
            // Here next equals old only for an unsupported component, which has no way out.
            if (next == old || !CanChangeState(old, next)) {
                scStateTransition = saved;
                StateTransitionChanged();
                return;
            }
            qxAssert(saved == qxstNone);
            // A new initialisation starts without a kept error; until then the first error of the
            // last closing stays available.
            if (scStateTransition == qxstInitializing)
                closeError_ = nullptr;
            RunStep(old, next, scStateTransition);
            qxAssert(scState == old);
            scState = next;
            StateChanged(old, next);
            if (next == qxsStopped)
                DoStopped();
            else if (next == qxsStarted)
                DoStarted();
            scStateTransition = saved;
            StateTransitionChanged();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            scStateTransition = saved;
            if (aValue == qxsInactive) {
                // Closing always reaches the inactive state; the error is
                // logged and kept for the caller, and the step still counts
                // as taken for the dependents and the handlers.
                KeepCloseError(error, old, next);
                // If scState is already next, the error came after the change and StateChanged has
                // been called; calling it again would repeat the notifications.
                if (scState == old) {
                    scState = next;
                    try {
                        StateChanged(old, next);
                    } catch (...) {
                        KeepCloseError(std::current_exception(), old, next);
                    }
                }
                try {
                    StateTransitionChanged();
                } catch (...) {
                    KeepCloseError(std::current_exception(), old, next);
                }
                // Goes on from the state now reached: when DoStop fails on the way from started to
                // inactive, the component counts as stopped and DoDeactivate is tried next.
                continue;
            }
            const uint32_t code = qxConvertException(error);
            std::u16string className, message;
            qxExceptionClassAndMessage(error, className, message);
            TqxLogEntryInfo info;
            info.MsgNumber = code;
            info.Priority = lpError;
            lcLogFmt(info, fmtState(kStateChangeError).c_str(), qxStateText(old), qxStateText(next),
                     className, message);
            StateTransitionChanged();
            // Falls back to inactive, not to the state before: a failed start from stopped also
            // deactivates. Errors here are swallowed so that the caller gets the original one.
            try {
                SetState(qxsInactive);
            } catch (...) {
            }
            std::rethrow_exception(error);
        }
    }
}

// Passes current and next as two bytes, the layout ProcessNotification reads. Only
// EqxAbortStateChange counts as a refusal; another exception makes SetState treat the step as
// failed.
bool TqxStateComponent::CanChangeState(TqxState aCurrent, TqxState aNext) {
    const uint8_t states[2] = {aCurrent, aNext};
    try {
        NotifyDependents(qxcnStateChanging, states);
    } catch (const EqxAbortStateChange&) {
        return false;
    }
    return true;
}

void TqxStateComponent::StateChanged(TqxState aOldState, TqxState aNewState) {
    if (Designing())
        scActiveDesigntime = aNewState == qxsStarted;
    else
        scActiveRuntime = aNewState == qxsStarted;
    const uint8_t states[2] = {aOldState, aNewState};
    NotifyDependents(qxcnStateChanged, states);
    if (scOnStateChanged)
        scOnStateChanged(*this);
    scStartTime = (aNewState == qxsStarted && aNewState != aOldState) ? qxNow() : TqxDateTime{};
}

void TqxStateComponent::StateTransitionChanged() {
    if (scOnStateTransChanged)
        scOnStateTransChanged(*this);
}

// Stopped counts as active too, so this can be true while SetActive(true) still has a step to do.
bool TqxStateComponent::Active() const {
    return scState == qxsStopped || scState == qxsStarted;
}

// An unsupported component stays as it is in both directions: true ends in SetState without a
// step, false is not passed on.
void TqxStateComponent::SetActive(bool aValue) {
    if (aValue)
        SetState(qxsStarted);
    else if (scState != qxsUnsupported)
        SetState(qxsInactive);
}

// Closes while the flag is still set. Enabling only lifts the ban on upward steps and starts
// nothing.
void TqxStateComponent::SetEnabled(bool aValue) {
    if (!aValue)
        SetActive(false);
    scEnabled = aValue;
}

void TqxStateComponent::SetActiveDesigntime(bool aValue) {
    scActiveDesigntime = aValue;
    // Otherwise the value is only stored; after loading at design time, Loaded applies it.
    if (Designing() && !Loading()) {
        try {
            SetActive(aValue);
        } catch (...) {
            scActiveDesigntime = scState == qxsStarted;
            throw;
        }
        // SetActive can return without reaching the goal, for instance when a dependent refuses,
        // so the flag is taken from the real state on success as well as on failure.
        scActiveDesigntime = scState == qxsStarted;
    }
}

void TqxStateComponent::SetActiveRuntime(bool aValue) {
    scActiveRuntime = aValue;
    if (!Designing() && !Loading()) {
        try {
            SetActive(aValue);
        } catch (...) {
            scActiveRuntime = scState == qxsStarted;
            throw;
        }
        scActiveRuntime = scState == qxsStarted;
    }
}

void TqxStateComponent::Loaded() {
    TqxLoggableComponent::Loaded();
    if (Active())
        return;
    if (Designing()) {
        // At design time a failure is reported, not raised; there is no
        // designer here, so it goes to the event log.
        try {
            SetActive(scActiveDesigntime);
        } catch (...) {
            std::u16string className, message;
            qxExceptionClassAndMessage(std::current_exception(), className, message);
            TqxLogEntryInfo info;
            info.Priority = lpError;
            lcLog(message, info);
        }
    } else {
        SetActive(scActiveRuntime);
    }
}

void TqxStateComponent::SwitchToSavedActive() {
    const uint8_t saved = scSavedActive;
    // Cleared before the switch, so the saved wish is used once, even if SetActive throws.
    scSavedActive = 0;
    if (saved != 0)
        SetActive(true);
}

// At design time and during updates this makes the component inactive itself; otherwise a stopped
// or started component is an error.
void TqxStateComponent::CheckInactive() {
    if (scState == qxsStopped || scState == qxsStarted) {
        if (Designing() || Updating())
            SetActive(false);
        else
            RaiseComponentError(kMustBeInactive);
    }
}

void TqxStateComponent::CheckInactiveOrStopped() {
    if (scState == qxsStarted) {
        if (Designing() || Updating())
            SetState(qxsStopped);
        else
            RaiseComponentError(kMustBeInactiveOrStopped);
    }
}

void TqxStateComponent::CheckStarted() {
    if (scState != qxsStarted && (Designing() || Updating()))
        SetActive(true);
    // Tested again because SetActive may return without having started the component.
    if (scState != qxsStarted)
        RaiseComponentError(kMustBeStarted);
}

void TqxStateComponent::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                            const void* aData) {
    if (aNotification == qxcnStateChanging || aNotification == qxcnStateChanged) {
        const auto* states = static_cast<const uint8_t*>(aData);
        DependentStateChanged(aSender, aNotification == qxcnStateChanging,
                              static_cast<TqxState>(states[1]), static_cast<TqxState>(states[0]));
    }
    TqxLoggableComponent::ProcessNotification(aSender, aNotification, aData);
}

void TqxStateComponent::DependentStateChanged(TqxComponent* aComponent, bool aBefore,
                                              TqxState aNewState, TqxState aOldState) {
    if (scStateTransition != qxstNone)
        return;
    const TqxStateTransition t = qxStateTransition(aOldState, aNewState);
    if (t == qxstNone || t == qxstInvalid)
        return;
    if (FollowDependent(aComponent, aBefore, aNewState, t))
        SetState(aNewState);
}

// Reacts only to the announcement, so this component moves before the other one does. Upward it
// follows a component that depends on it: if that one goes from stopped to started while this one
// is stopped, this one starts first. Downward it follows a component it depends on, and steps down
// before that one does.
bool TqxStateComponent::FollowDependent(TqxComponent* aComponent, bool aBefore, TqxState aNewState,
                                        TqxStateTransition aTransition) {
    if (!aBefore)
        return false;
    // The own step toward the same state may point the other way: when a component this one
    // depends on stops while this one is inactive, the own step would be an initialisation, so
    // nothing is done.
    const TqxStateTransition own = qxStateTransition(scState, qxNextState(scState, aNewState));
    if (qxIsUpwardTransition(aTransition)) {
        auto* other = dynamic_cast<TqxStateComponent*>(aComponent);
        return qxIsUpwardTransition(own) && other != nullptr && other->DependsOn(this);
    }
    return !qxIsUpwardTransition(own) && DependsOn(aComponent);
}

// Must match GetStatsValues: both add the uptime entry under the same condition and before the
// base class's entries.
void TqxStateComponent::GetStatsCaptions(std::vector<std::u16string>& aList) const {
    if (ShowsUptime())
        aList.push_back(qxLoadResString(kUptime));
    TqxLoggableComponent::GetStatsCaptions(aList);
}

void TqxStateComponent::GetStatsValues(std::vector<std::u16string>& aList) const {
    if (ShowsUptime()) {
        if (scState != qxsStarted) {
            // An empty text keeps the place, so later values stay beside their captions.
            aList.emplace_back();
        } else {
            const double elapsed = std::max(0.0, qxNow().days - scStartTime.days);
            const double wholeDays = std::floor(elapsed);
            // 1.25 days gives 1 whole day and 0.25 * 86400 = 21600 seconds, shown as 1.06:00:00.
            // The small addend keeps a product that lands just below a whole second from losing
            // that second.
            const int64_t seconds =
                static_cast<int64_t>(std::floor((elapsed - wholeDays) * 86400.0 + 1e-6));
            aList.push_back(qxFormat("%lld.%02lld:%02lld:%02lld", static_cast<long long>(wholeDays),
                                     static_cast<long long>(seconds / 3600),
                                     static_cast<long long>(seconds / 60 % 60),
                                     static_cast<long long>(seconds % 60)));
        }
    }
    TqxLoggableComponent::GetStatsValues(aList);
}

void TqxStateComponent::GetConfigSettings(TqxBaseSettings& aSettings) {
    TqxLoggableComponent::GetConfigSettings(aSettings);
    aSettings.AddSetting(
        std::make_unique<TqxBaseSetting>(u"Active", TqxVariant(u"false"), qxstBoolean, u"Active"));
    aSettings.AddSetting(std::make_unique<TqxBaseSetting>(u"EventLogEnabled", TqxVariant(u"false"),
                                                          qxstBoolean, u"EventLogEnabled"));
}

// The event log switch takes effect at once, while Active is only noted in scSavedActive until
// SwitchToSavedActive runs.
void TqxStateComponent::LoadConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxLoggableComponent::LoadConfig(aConfig);
    SetEventLogEnabled(aConfig.GetValue(u"EventLogEnabled", EventLogEnabled()).AsBoolean());
    scSavedActive = aConfig.GetValue(u"Active", scSavedActive != 0).AsBoolean() ? 1 : 0;
}

void TqxStateComponent::SaveConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxLoggableComponent::SaveConfig(aConfig);
    aConfig.SetValue(u"EventLogEnabled", EventLogEnabled());
    aConfig.SetValue(u"Active", Active());
}

// ---- Settings stream ---------------------------------------------------------
//
// The state level, after the component's own block:
//   integer 1, Boolean EventLogEnabled, Boolean active

void TqxStateComponent::SaveSettingsToStream(TqxWriter& aWriter) {
    TqxLoggableComponent::SaveSettingsToStream(aWriter);
    aWriter.WriteInteger(kStateBlockVersion);
    aWriter.WriteBoolean(EventLogEnabled());
    aWriter.WriteBoolean(Active());
}

void TqxStateComponent::LoadSettingsFromStream(TqxReader& aReader) {
    TqxLoggableComponent::LoadSettingsFromStream(aReader);
    // Refuses another version before reading further, since the Booleans that follow are laid out
    // for this version only.
    if (aReader.ReadInteger() != kStateBlockVersion)
        RaiseComponentError(qxeIncompatibleStream);
    SetEventLogEnabled(aReader.ReadBoolean());
    scSavedActive = aReader.ReadBoolean() ? 1 : 0;
}

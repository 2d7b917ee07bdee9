// Engine components, their state machine, settings, configuration and logs.
//
// Every engine object that lives as a component (server engine, SQL engine,
// sessions, databases, transaction contexts, cursors, engine monitors, event
// logs) derives from these classes:
//
//   TqxComponent_BCB         our stand-in for the toolkit's component: name,
//                            owner and owned components, free notification,
//                            the designing/loading/updating flags
//   > TqxComponent           display name, dependents, notifications,
//                            statistics, settings stream, information object
//   > TqxRegisterableComponent   component classes registered by name
//     > TqxBaseLog           base of event logs
//     > TqxLoggableComponent writes to an optional event log
//       > TqxStateComponent  inactive / unsupported / stopped / started, moved
//                            one step at a time; linked components follow
//                            each other's steps
//
// Components are destroyed the engine's way (qxReleaseAndNil, or a
// TqxOwnedComponent): BeforeDestruction closes a state component and tells its
// dependents that it goes away while every part of it still exists; only then
// is it deleted.
//
// Notifications between linked components carry a byte code and a data
// pointer:
//   1 the sender goes away (no data)
//   4 the sender's state is about to change (two bytes: current, next state)
//   5 the sender's state has changed (two bytes: old, new state)
//   6 collect dependents (a TqxIterationData)
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/qxllClasses.h"
#include "engine/ll/qxllException.h"
#include "engine/ll/qxllList.h"
#include "engine/ll/qxllMemoryManager.h"
#include "engine/ll/qxllRegisterableEngine.h"
#include "engine/ll/qxllSync.h"
#include "engine/ll/qxllTypes.h"
#include "engine/ll/qxllVariant.h"

class TqxComponent_BCB;
class TqxComponent;
class TqxBaseLog;
class TqxIterationList;
class TqxReader;
class TqxWriter;
class TStream;
class TqxBaseSettings;
class TqxBaseComponentConfiguration;

// ---- Exceptions --------------------------------------------------------------

// The name by which a component appears in its exceptions: its Name, else
// "<unnamed %s instance>" with its class name, else "<nil pointer>".
std::u16string qxComponentErrorName(const TqxComponent_BCB* aComponent);

// An exception raised by or for a component. Its message is
// "Orbelle: <component>: <text> [$<hex>/<code>]", or "... [no error code]";
// without a text it shows the text the calling thread left for that code, else
// the code's message. Constructed without a component it is a plain engine
// exception.
class EqxComponentException : public EqxBaseException {
public:
    using EqxBaseException::EqxBaseException;
    // (component, code)
    EqxComponentException(const TqxComponent_BCB* aComponent, uint32_t aCode);
    // (component, code, text); code 0 for none.
    EqxComponentException(const TqxComponent_BCB* aComponent, uint32_t aCode,
                          std::u16string_view aText);
};
QX_DECLARE_EXCEPTION(EqxRegisterableComponentException, EqxComponentException);
QX_DECLARE_EXCEPTION(EqxBaseLogException, EqxRegisterableComponentException);
QX_DECLARE_EXCEPTION(EqxLoggableComponentException, EqxRegisterableComponentException);
QX_DECLARE_EXCEPTION(EqxStateComponentException, EqxLoggableComponentException);

// The veto of a state change: a dependent raises it on notification 4 to stop
// the step silently.
class EqxAbortStateChange : public EAbort {
public:
    EqxAbortStateChange() : EAbort(qxSOperationAborted) {}
    const char* ClassName() const override { return "EqxAbortStateChange"; }
};

// ---- Engine version ----------------------------------------------------------

// The engine's build description (its version is qxEngineVersion).
inline constexpr char16_t qxEngineBuildDescription[] = u"(Linux x86-64)";

// ---- States ------------------------------------------------------------------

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

// Notification codes between components.
inline constexpr uint8_t qxcnGoingAway = 1;
inline constexpr uint8_t qxcnStateChanging = 4;
inline constexpr uint8_t qxcnStateChanged = 5;
inline constexpr uint8_t qxcnCollectDependents = 6;

// ---- Logs --------------------------------------------------------------------

enum TqxLogPriority : uint8_t { lpDebug, lpInfo, lpWarn, lpError, lpFatal };

// The tail every log entry carries.
struct TqxLogEntryInfo {
    uint32_t MsgNumber = 0;
    TqxLogPriority Priority = lpInfo;
    std::u16string Category = u"default";
    TqxDateTime When{};            // 0: the time of writing
    int32_t WhenBias = 0x0FFFFFFF; // the time bias; 0x0FFFFFFF: the local one
};

// One log entry handed over as a whole.
class IqxLogData {
public:
    virtual std::u16string GetMessage() const = 0;
    virtual TqxLogEntryInfo GetInfo() const = 0;

protected:
    ~IqxLogData() = default;
};

// ---- The toolkit's component -------------------------------------------------

enum TqxComponentStateFlag : uint8_t { csLoading, csDesigning, csUpdating, csDestroying };
using TqxComponentStateFlags = TqxSet<TqxComponentStateFlag, 4>;

enum TqxOperation : uint8_t { opInsert, opRemove };

// Destroys a component or another engine object the engine's way.
struct TqxComponentDeleter {
    void operator()(TqxObject* aObject) const noexcept { qxReleaseAndNil(aObject); }
};
template <class T>
using TqxOwnedComponent = std::unique_ptr<T, TqxComponentDeleter>;

// Our stand-in for the toolkit's component. An owner destroys the components
// it owns when it is destroyed; a component told of another's end with
// FreeNotification gets Notification(that one, opRemove).
class TqxComponent_BCB : public TqxObject {
public:
    using ClassRefType = TqxClassOf<TqxComponent_BCB, TqxComponent_BCB*>;
    static const ClassRefType& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }
    std::u16string_view ClassName() const { return ClassType().ClassName(); }
    bool InheritsFrom(const TqxClass& aClass) const { return ClassType().InheritsFrom(aClass); }

    explicit TqxComponent_BCB(TqxComponent_BCB* aOwner);
    ~TqxComponent_BCB() override;
    void BeforeDestruction() override;

    const std::u16string& Name() const { return cName; }
    virtual void SetName(std::u16string_view aName) { cName = aName; }
    TqxComponent_BCB* Owner() const { return cOwner; }
    int ComponentCount() const { return static_cast<int>(cComponents.size()); }
    TqxComponent_BCB* Components(int aIndex) const { return cComponents.at(aIndex); }
    void InsertComponent(TqxComponent_BCB* aComponent);
    void RemoveComponent(TqxComponent_BCB* aComponent);

    // aComponent gets Notification(this, opRemove) when this one goes away,
    // and the other way round.
    void FreeNotification(TqxComponent_BCB* aComponent);
    void RemoveFreeNotification(TqxComponent_BCB* aComponent);

    TqxComponentStateFlags ComponentState() const { return cState; }
    bool Designing() const { return cState.Contains(csDesigning); }
    bool Loading() const { return cState.Contains(csLoading); }
    bool Updating() const { return cState.Contains(csUpdating); }
    bool Destroying() const { return cState.Contains(csDestroying); }
    void SetDesigning(bool aDesigning);
    // The component is being read from a form: properties are set, then
    // Loaded runs the after-loading work.
    void BeginLoading() { cState.Include(csLoading); }
    virtual void Loaded();
    void BeginUpdate() { cState.Include(csUpdating); }
    void EndUpdate() { cState.Exclude(csUpdating); }

protected:
    virtual void Notification(TqxComponent_BCB* aComponent, TqxOperation aOperation);

private:
    std::u16string cName;
    TqxComponent_BCB* cOwner = nullptr;
    std::vector<TqxComponent_BCB*> cComponents;
    std::vector<TqxComponent_BCB*> cFreeNotifies;
    TqxComponentStateFlags cState;
};

// ---- Information objects -----------------------------------------------------

// What a client may learn about a component. Reference-counted; the
// component clears the link when it goes away (Disconnect).
class IqxComponentInfo31000 {
public:
    virtual std::u16string GetClassName() const = 0;
    virtual std::u16string GetName() const = 0;
    virtual std::u16string GetDisplayName() const = 0;
    virtual std::u16string GetDisplayCategory() const = 0;
    virtual std::vector<std::u16string> GetStatsCaptions() const = 0;
    virtual std::vector<std::u16string> GetStatsValues() const = 0;

protected:
    ~IqxComponentInfo31000() = default;
};

class IqxLoggableComponentInfo31000 {
public:
    virtual bool GetLogEnabled() const = 0;
    // The event log's own information, or nullptr.
    virtual IqxComponentInfo31000* GetEventLogInfo() const = 0;

protected:
    ~IqxLoggableComponentInfo31000() = default;
};

class IqxStateComponentInfo31000 {
public:
    virtual TqxState GetState() const = 0;

protected:
    ~IqxStateComponentInfo31000() = default;
};

class IqxComponentInfoDisconnect {
public:
    virtual void Disconnect() = 0;

protected:
    ~IqxComponentInfoDisconnect() = default;
};

class TqxComponentInfo : public TqxInterfacedObject,
                         public IqxComponentInfo31000,
                         public IqxComponentInfoDisconnect {
public:
    explicit TqxComponentInfo(TqxComponent* aComponent) : ciComponent(aComponent) {}

    std::u16string GetClassName() const override;
    std::u16string GetName() const override;
    std::u16string GetDisplayName() const override;
    std::u16string GetDisplayCategory() const override;
    std::vector<std::u16string> GetStatsCaptions() const override;
    std::vector<std::u16string> GetStatsValues() const override;
    void Disconnect() override;

protected:
    // nullptr once the component has gone away.
    TqxComponent* Component() const { return ciComponent.load(std::memory_order_acquire); }

private:
    std::atomic<TqxComponent*> ciComponent;
};

class TqxLoggableComponentInfo : public TqxComponentInfo, public IqxLoggableComponentInfo31000 {
public:
    using TqxComponentInfo::TqxComponentInfo;
    bool GetLogEnabled() const override;
    IqxComponentInfo31000* GetEventLogInfo() const override;
};

class TqxStateComponentInfo : public TqxLoggableComponentInfo, public IqxStateComponentInfo31000 {
public:
    using TqxLoggableComponentInfo::TqxLoggableComponentInfo;
    TqxState GetState() const override;
};

// The class id under which qxcCreateInstance hands out the information
// object.
inline constexpr uint32_t qxComponentInfoClassID = 0x51784349;
// Interface ids of qxcCreateInstance.
enum TqxComponentInfoInterface : uint8_t {
    qxiiComponentInfo31000,
    qxiiLoggableComponentInfo31000,
    qxiiStateComponentInfo31000,
    qxiiComponentInfoDisconnect,
};
inline constexpr int32_t qxS_OK = 0;
inline constexpr int32_t qxE_NOINTERFACE = static_cast<int32_t>(0x80004002);
inline constexpr int32_t qxE_NOTIMPL = static_cast<int32_t>(0x80004001);

// ---- TqxComponent ------------------------------------------------------------

// Whether DescribeTo includes the statistics, process-wide (off by default).
void qxSetDescribeStatistics(bool aOn);
bool qxDescribeStatistics();

class TqxComponent : public TqxComponent_BCB {
    QX_CLASS(TqxComponent, TqxComponent_BCB)
public:
    using TNotifyEvent = std::function<void(TqxComponent& aSender)>;

    explicit TqxComponent(TqxComponent_BCB* aOwner);
    ~TqxComponent() override;
    // Sends notification 1 to the dependents (once).
    void BeforeDestruction() override;

    // The component's identity: an id from the registry of live engine
    // objects, valid while the component lives.
    TqxBaseID GetComponentID() const;
    // The component of that identity; nullptr for 0; EInvalidCast when the
    // id names no live component.
    static TqxComponent* LookupByComponentID(TqxBaseID aID);

    // The display name, else Name, else the class name.
    std::u16string DisplayName() const;
    void SetDisplayName(std::u16string_view aName) { qxcDisplayName = aName; }
    // Set and different (ignoring case) from both Name and the class name.
    bool DisplayNameStored() const;
    const std::u16string& DisplayCategory() const { return qxcDisplayCategory; }
    void SetDisplayCategory(std::u16string_view aCategory) { qxcDisplayCategory = aCategory; }
    // "4.0005 " and the build description; setting it does nothing.
    std::u16string Version() const;
    void SetVersion(std::u16string_view) {}
    void SetOnSettingsLoaded(TNotifyEvent aHandler) { qxcOnSettingsLoaded = std::move(aHandler); }

    // Writes "ClassName", "DisplayName" when stored, "DisplayCategory" when
    // set and, when switched on, a child "Stats" with one value per caption.
    virtual void DescribeTo(IqxSettingsWriter& aWriter) const;

    // Dependents.
    virtual void AddDependent(TqxComponent* aComponent);
    virtual void RemoveDependent(TqxComponent* aComponent);
    // Each side adds the other, unless one is nil or going away.
    void LinkComponents(TqxComponent* aComponent);
    void UnlinkComponents(TqxComponent* aComponent);
    bool HasDependent(TqxComponent* aComponent) const;
    int DependentCount() const;
    // Calls ProcessNotification on every dependent but aExcept, from the last
    // entry to the first, under the dependents lock.
    virtual void NotifyDependents(uint8_t aNotification, const void* aData,
                                  TqxComponent* aExcept = nullptr);
    virtual void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                     const void* aData);
    // The dependents list behind its (re-entrant) padlock; the padlock also
    // guards what a subclass keeps under it.
    TqxListPadlock& DependentList() const { return qxcDependentList; }
    bool IsDestroying() const { return qxcDestroying.load(std::memory_order_acquire); }

    // A new list (made by aListClass, or a TqxIterationList) holding this
    // component and everything reachable through dependents, each once; the
    // Ex form skips components whose class name is in aIgnoreClasses
    // (ignoring ASCII case).
    std::unique_ptr<TqxIterationList> IterateDependents(const TqxClass* aListClass = nullptr);
    std::unique_ptr<TqxIterationList>
    IterateDependentsEx(std::span<const std::u16string> aIgnoreClasses,
                        const TqxClass* aListClass = nullptr);

    // Errors: raise the component's exception class with the component.
    void CheckError(uint32_t aErrorCode) const;
    [[noreturn]] void RaiseComponentError(uint32_t aErrorCode) const;
    [[noreturn]] void RaiseComponentError(std::u16string_view aMessage) const;
    template <class... Args>
    [[noreturn]] void RaiseComponentError(const char* aFormat, const Args&... aArgs) const {
        RaiseComponentError(std::u16string_view(qxFormat(aFormat, aArgs...)));
    }
    [[noreturn]] void RaiseComponentError(const TqxResString& aMessage) const;
    template <class... Args>
    [[noreturn]] void RaiseComponentError(const TqxResString& aFormat, const Args&... aArgs) const {
        RaiseComponentError(std::u16string_view(
            qxFormat(qxUtf16ToUtf8(qxLoadResString(aFormat)).c_str(), aArgs...)));
    }
    [[noreturn]] void RaiseComponentError(uint32_t aErrorCode, const TqxResString& aMessage) const;
    template <class... Args>
    [[noreturn]] void RaiseComponentError(uint32_t aErrorCode, const TqxResString& aFormat,
                                          const Args&... aArgs) const {
        RaiseCodeText(aErrorCode,
                      qxFormat(qxUtf16ToUtf8(qxLoadResString(aFormat)).c_str(), aArgs...));
    }
    // The names other subsystems know these by.
    void qxcCheck(uint32_t aErrorCode) const { CheckError(aErrorCode); }
    [[noreturn]] void qxcRaiseCode(uint32_t aErrorCode) const { RaiseComponentError(aErrorCode); }
    [[noreturn]] void qxcRaiseMsg(std::u16string_view aMessage) const {
        RaiseComponentError(aMessage);
    }
    template <class... Args>
    [[noreturn]] void qxcRaiseMsgFmt(const char* aFormat, const Args&... aArgs) const {
        RaiseComponentError(aFormat, aArgs...);
    }
    [[noreturn]] void qxcRaiseRes(const TqxResString& aMessage) const {
        RaiseComponentError(aMessage);
    }
    template <class... Args>
    [[noreturn]] void qxcRaiseResFmt(const TqxResString& aFormat, const Args&... aArgs) const {
        RaiseComponentError(aFormat, aArgs...);
    }
    [[noreturn]] void qxcRaiseCodeRes(uint32_t aErrorCode, const TqxResString& aMessage) const {
        RaiseComponentError(aErrorCode, aMessage);
    }
    template <class... Args>
    [[noreturn]] void qxcRaiseCodeResFmt(uint32_t aErrorCode, const TqxResString& aFormat,
                                         const Args&... aArgs) const {
        RaiseComponentError(aErrorCode, aFormat, aArgs...);
    }

    // Configuration.
    void DoLoadConfig(TqxBaseComponentConfiguration& aConfig);
    virtual void LoadConfig(TqxBaseComponentConfiguration&) {}
    virtual void SaveConfig(TqxBaseComponentConfiguration&) {}
    virtual void GetConfigSettings(TqxBaseSettings&) {}
    virtual bool Supported() const { return true; }
    // The class registered with the class library under the name of this
    // component's class, or of the nearest ancestor, followed by aSuffix.
    virtual const TqxClass* FindClassRecursive(std::u16string_view aSuffix) const;
    virtual bool UISettingsVisible() const { return true; }
    virtual bool UIStatsVisible() const;
    // Statistics: one caption and one value per statistic, in the same order.
    virtual void GetStatsCaptions(std::vector<std::u16string>&) const {}
    virtual void GetStatsValues(std::vector<std::u16string>&) const {}
    virtual void ClearStats() {}
    virtual std::u16string GetDisplayOnlyValue(std::u16string_view aValueName) const;

    // The settings stream of this component (each class level writes its
    // block after its parent's); the component must have a name.
    virtual void LoadSettingsFromStream(TqxReader& aReader);
    virtual void SaveSettingsToStream(TqxWriter& aWriter);

    // The information object, made on first use.
    TqxComponentInfo* ComponentInfo() const;
    // With qxComponentInfoClassID and no outer object: the information
    // object's interface aInterfaceID (a new reference); otherwise
    // qxE_NOTIMPL.
    virtual int32_t qxcCreateInstance(TqxSessionID aSession, uint32_t aClassID, void* aOuter,
                                      uint32_t aInterfaceID, void** aInterface);

protected:
    [[noreturn]] void RaiseCodeText(uint32_t aCode, std::u16string aText) const;
    // Raises this component's exception class; aCode 0 for none.
    [[noreturn]] virtual void RaiseException(uint32_t aCode,
                                             std::optional<std::u16string> aText) const;
    virtual TqxComponentInfo* CreateComponentInfo();

private:
    void CollectDependents(const void* aIterationData);

    mutable std::atomic<TqxComponentInfo*> qxcComponentInfo{nullptr};
    TNotifyEvent qxcOnSettingsLoaded;
    // Sorted by address, no duplicates.
    mutable TqxListPadlock qxcDependentList{std::make_unique<TqxSortedList>()};
    std::atomic<bool> qxcDestroying{false};
    std::u16string qxcDisplayName;
    std::u16string qxcDisplayCategory;
    TqxBaseID qxcID = 0;
};

// ---- TqxRegisterableComponent ------------------------------------------------

// A component whose classes register by name in one process-wide registry.
class TqxRegisterableComponent : public TqxComponent {
    QX_CLASS(TqxRegisterableComponent, TqxComponent)
public:
    using TqxComponent::TqxComponent;

    // Adds aClass under its class name; a name already registered raises the
    // class's own component exception class with "The class \"%s\" is
    // already registered".
    static void Register(const TqxClass& aClass);
    // Removes aClass; the registry goes when it becomes empty.
    static void Unregister(const TqxClass& aClass);
    // The class registered under aClassName (ignoring case), or nullptr.
    static const ClassRefType* FindRegisteredClass(std::u16string_view aClassName);
    // Clears aList and adds every registered class derived from aBase.
    static void GetRegisteredClasses(const TqxClass& aBase, TqxClassEntries& aList);
    // Whether the registry exists.
    static bool RegistryExists();

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;
};

// ---- TqxBaseLog --------------------------------------------------------------

// The base of event logs. The writers are provided by concrete logs.
class TqxBaseLog : public TqxRegisterableComponent {
    QX_CLASS(TqxBaseLog, TqxRegisterableComponent)
public:
    using TqxRegisterableComponent::TqxRegisterableComponent;

    // Read and written under the log's dependents lock.
    bool Enabled() const;
    virtual void SetEnabled(bool aEnabled);
    virtual void Clear() {}
    virtual void Flush() {}

    virtual void WriteBlock(std::u16string_view S, const void* Buf, size_t BufLen,
                            const TqxLogEntryInfo& aInfo) = 0;
    virtual void WriteString(std::u16string_view aMsg, const TqxLogEntryInfo& aInfo) = 0;
    template <class... Args>
    void WriteStringFmt(const TqxLogEntryInfo& aInfo, const char* aFormat, const Args&... aArgs) {
        WriteString(qxFormat(aFormat, aArgs...), aInfo);
    }
    virtual void WriteStrings(std::span<const std::u16string> Msgs,
                              const TqxLogEntryInfo& aInfo) = 0;
    virtual void WriteLogData(const IqxLogData& LogData) = 0;

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;

private:
    bool blEnabled = false;
};

// ---- TqxLoggableComponent ----------------------------------------------------

class TqxLoggableComponent : public TqxRegisterableComponent {
    QX_CLASS(TqxLoggableComponent, TqxRegisterableComponent)
public:
    using TqxRegisterableComponent::TqxRegisterableComponent;

    TqxBaseLog* EventLog() const { return lcEventLog; }
    // Unlinks the previous log and links the new one as mutual dependents.
    virtual void SetEventLog(TqxBaseLog* aLog);
    virtual bool EventLogEnabled() const { return lcLogEnabled; }
    virtual void SetEventLogEnabled(bool aEnabled) { lcLogEnabled = aEnabled; }

    // Pass the entry to the event log when logging is enabled and a log is
    // set; otherwise nothing happens.
    void lcLog(std::u16string_view aMsg, const TqxLogEntryInfo& aInfo = {});
    template <class... Args>
    void lcLogFmt(const TqxLogEntryInfo& aInfo, const char* aFormat, const Args&... aArgs) {
        if (lcLogEnabled && lcEventLog)
            lcEventLog->WriteStringFmt(aInfo, aFormat, aArgs...);
    }
    void lcLog(std::u16string_view aMsg, const void* aBuf, size_t aBufLen,
               const TqxLogEntryInfo& aInfo = {});
    void lcLogs(std::span<const std::u16string> aMsgs, const TqxLogEntryInfo& aInfo = {});

    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;
    TqxComponentInfo* CreateComponentInfo() override;

private:
    TqxBaseLog* lcEventLog = nullptr;
    bool lcLogEnabled = false;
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
    std::exception_ptr CloseError() const { return scCloseError; }
    void ClearCloseError() { scCloseError = nullptr; }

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
    std::exception_ptr scCloseError;
};

// ---- Settings ----------------------------------------------------------------

enum TqxSettingType : uint8_t {
    qxstString,
    qxstInteger,
    qxstBoolean,
    qxstStream,
    qxstList,
    qxstThreadPriority,
    qxstSingleOption,
    qxstMultiOption,
    qxstAliases,
    qxstUsers,
    qxstExtended,
    qxstPasswordString,
    qxstCaption,
    qxstMemo,
    qxstPasswordMemo,
};

// The description of one setting a component offers.
class TqxBaseSetting : public TqxObject {
public:
    TqxBaseSetting(std::u16string_view aName, TqxVariant aDefaultValue, TqxSettingType aSettingType,
                   std::u16string_view aPropertyName = {});

    const std::u16string& Name() const { return fName; }
    void SetName(std::u16string_view v) { fName = v; }
    const TqxVariant& DefaultValue() const { return fDefaultValue; }
    void SetDefaultValue(TqxVariant v) { fDefaultValue = std::move(v); }
    TqxSettingType SettingType() const { return fSettingType; }
    void SetSettingType(TqxSettingType v) { fSettingType = v; }
    // Comma-separated values.
    const std::u16string& ValueList() const { return fValueList; }
    void SetValueList(std::u16string_view v) { fValueList = v; }
    // Only values of the value list are allowed.
    bool EnforceValues() const { return fEnforceValues; }
    void SetEnforceValues(bool v) { fEnforceValues = v; }
    // The component property that carries the value.
    const std::u16string& PropertyName() const { return fPropertyName; }
    void SetPropertyName(std::u16string_view v) { fPropertyName = v; }
    const std::u16string& Hint() const { return fHint; }
    void SetHint(std::u16string_view v) { fHint = v; }
    const TqxVariant& Min() const { return fMin; }
    void SetMin(TqxVariant v) { fMin = std::move(v); }
    const TqxVariant& Max() const { return fMax; }
    void SetMax(TqxVariant v) { fMax = std::move(v); }
    // The label when set; otherwise the name with a blank before every
    // capital letter A to Z after the first character.
    std::u16string _Label() const;
    void SetLabel(std::u16string_view v) { fLabel = v; }
    bool HideFromGUI() const { return fHideFromGUI; }
    void SetHideFromGUI(bool v) { fHideFromGUI = v; }

private:
    bool fEnforceValues = false;
    TqxVariant fDefaultValue, fMin, fMax;
    std::u16string fValueList, fPropertyName, fName, fHint;
    TqxSettingType fSettingType;
    std::u16string fLabel;
    bool fHideFromGUI = false;
};

// A list of setting descriptions; provided by subclasses.
class TqxBaseSettings : public TqxObject {
public:
    virtual TqxBaseSetting* GetSetting(int anIndex) const = 0;
    virtual void SetSetting(int anIndex, std::unique_ptr<TqxBaseSetting> Value) = 0;
    virtual int Count() const = 0;
    // Takes ownership; returns the setting.
    virtual TqxBaseSetting* AddSetting(std::unique_ptr<TqxBaseSetting> aSetting) = 0;
    virtual void RemoveSetting(int Index) = 0;
};

class TqxBaseServerConfiguration;

// One component's view of a configuration: named values. At this level every
// operation does nothing and GetValue answers an empty variant.
class TqxBaseComponentConfiguration : public TqxObject {
public:
    explicit TqxBaseComponentConfiguration(TqxBaseServerConfiguration* aConfig)
        : fConfig(aConfig) {}
    TqxBaseServerConfiguration* Config() const { return fConfig; }

    virtual void SetValueStream(std::u16string_view, TStream&) {}
    virtual void GetValueStream(std::u16string_view, TStream&) {}
    virtual void SetValue(std::u16string_view, const TqxVariant&) {}
    virtual TqxVariant GetValue(std::u16string_view, const TqxVariant&) { return {}; }

protected:
    TqxBaseServerConfiguration* fConfig;
};

// A configuration file holder.
class TqxBaseServerConfiguration : public TqxObject {
public:
    explicit TqxBaseServerConfiguration(std::u16string_view aFileName) : fFileName(aFileName) {}

    virtual void EnsureComponentConfiguration(std::u16string_view aComponentName,
                                              TqxBaseSettings& aSettings) = 0;
    virtual TqxBaseComponentConfiguration*
    GetComponentConfiguration(std::u16string_view aComponentName) = 0;
    virtual void Save() = 0;

    bool ReportErrors() const { return fReportErrors; }
    void SetReportErrors(bool v) { fReportErrors = v; }
    const std::u16string& FileName() const { return fFileName; }
    // Warnings collected while the configuration was read.
    const std::u16string& ConfigErrors() const { return fConfigErrors; }
    void AddConfigError(std::u16string_view aText) { fConfigErrors += aText; }

protected:
    bool fReportErrors = false;
    std::u16string fFileName;
    std::u16string fConfigErrors;
};

// ---- Iteration lists ---------------------------------------------------------

// The record handed around with notification 6.
struct TqxIterationData {
    TqxIterationList* IteratonList = nullptr;
    // Class names to skip (ignoring ASCII case), or nullptr.
    std::unique_ptr<TqxFastStringListIC> IgnoreIterateClasses;
};

// Components ordered by display name (ignoring case, by the project locale);
// components of equal display name keep apart, ordered by address, so that
// none of them is taken for another.
class TqxIterationList : public TqxSortedList {
public:
    using ClassRefType = TqxClassOf<TqxIterationList>;
    static const ClassRefType& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }

    TqxIterationList() = default;

    TqxComponent* Items(int32_t aIndex) const { return static_cast<TqxComponent*>(blGet(aIndex)); }
    // Adds a component when AcceptComponent lets it through: its index (the
    // existing one when it is in the list already), or -1 when refused.
    int32_t Add(void* aItem) override;
    int32_t Add(TqxComponent* aComponent) { return Add(static_cast<void*>(aComponent)); }
    // The acceptance test of Add: true at this level.
    virtual bool AcceptComponent(TqxComponent*) { return true; }

    // The settings stream of the whole set (format 2 written; formats 1 and
    // 2 read).
    virtual void LoadSetttingsFromStream(TqxReader& aReader);
    virtual void SaveSettingsToStream(TqxWriter& aWriter);

    int8_t Compare(const void* aItem1, const void* aItem2) const override;
};

// ---- Statistics and formatting -----------------------------------------------

// A count with the project locale's thousands separators, no decimals.
std::u16string qxFormatCount(int64_t aCount);
// The current local date-time.
TqxDateTime qxNow();

// Engine components and their dependents.
//
// Every engine object that lives as a component (server engine, SQL engine,
// sessions, databases, transaction contexts, cursors, engine monitors, event
// logs) derives from these classes:
//
//   TqxComponent_BCB         the toolkit's component (qxllComponentBCB.h)
//   > TqxComponent           display name, dependents, notifications,
//                            statistics, settings stream, information object
//   > TqxRegisterableComponent   component classes registered by name
//     > TqxBaseLog, TqxLoggableComponent     event logs (qxllComponentLog.h)
//       > TqxStateComponent  the state machine (qxllStateComponent.h)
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
//   6 collect dependents (a TqxIterationData, qxllIterationList.h)
//
// Notifications run under one process-wide re-entrant padlock, taken before
// any dependents list; a dependents list is held only to read or change it,
// never while a dependent is called. So the padlocks are always taken in one
// order (the notification padlock, then one dependents list at a time) however
// components notify each other, and a dependent cannot go away (its going-away
// notification waits for the padlock) while a notification may still call it.
// Code must not notify while it holds a dependents list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllList.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/values/qxllVariant.h"

class TqxComponent;
class TqxComponentInfo;
class TqxIterationList;
class TqxReader;
class TqxWriter;
class TqxBaseSettings;
class TqxBaseComponentConfiguration;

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

// The engine's build description (its version is qxEngineVersion).
inline constexpr char16_t qxEngineBuildDescription[] = u"(Linux x86-64)";

// Notification codes between components.
inline constexpr uint8_t qxcnGoingAway = 1;
inline constexpr uint8_t qxcnStateChanging = 4;
inline constexpr uint8_t qxcnStateChanged = 5;
inline constexpr uint8_t qxcnCollectDependents = 6;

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
    // entry to the first, under the notification padlock (see the unit's
    // head); a dependent that is no longer linked when its turn comes is
    // passed over.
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
    TqxBaseID id_ = 0;
};

// The component layer's login prompt: asked by a session for new credentials
// after a refused login, only on the main thread. None is installed unless a
// program installs one (nullptr removes it).
using TqxLoginPrompt = bool (*)(TqxComponent* aSession, std::u16string& aUserName,
                                std::u16string& aPassword);
TqxLoginPrompt qxLoginPrompt();
void qxSetLoginPrompt(TqxLoginPrompt aPrompt);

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

/*
 * Implements the component tree, the links between components, the state machine that starts and
 * stops them, and the saving of their settings. Ownership and links are separate: an owner
 * releases what it owns, while linked components hear of state changes and destruction through
 * NotifyDependents and ProcessNotification. SetState goes one table step at a time, asking the
 * dependents before a step and telling them after it, so one component's change can move others.
 * Errors are thrown by the virtual RaiseException, which picks the exception type for the class.
 * Loading settings merely records the wanted active state; SwitchToSavedActive applies it later.
 */
#include "engine/ll/qxllComponent.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>

#include "engine/ll/qxllAssert.h"
#include "engine/ll/qxllConvertException.h"
#include "engine/ll/qxllLiveObjects.h"
#include "engine/ll/qxllPeerVersions.h"
#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllUtils.h"

namespace {

constexpr TqxResString kUnnamedInstance{u"<unnamed %s instance>"};
constexpr TqxResString kNilPointer{u"<nil pointer>"};
constexpr TqxResString kAlreadyRegistered{u"The class \"%s\" is already registered"};
constexpr TqxResString kNotImplemented{u"(not implemented)"};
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

// The formatting calls here take a narrow format string, so a resource text is converted first.
// The result is a temporary: use its c_str() within the same full expression, as the callers do.
std::string fmt(const TqxResString& res) {
    return qxUtf16ToUtf8(qxLoadResString(res));
}

// The numeric value of the state is the index, so the order must match the enumeration. The rows
// and columns of the two tables below rely on the same order.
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

// Atomic because one thread may switch it while another is describing components.
std::atomic<bool> gDescribeStatistics{false};

// The process-wide registry of component classes.
TqxClassFamily& componentRegistry() {
    // Built at the first call, so a class can register itself during static initialisation
    // whatever the order of the source files.
    static TqxClassFamily registry(u"TqxRegisterableComponent");
    return registry;
}

// The text of a component exception: its own, else the one the calling thread
// left for the code, else the code's message.
std::u16string componentErrorText(uint32_t aCode) {
    uint32_t slotCode = 0;
    std::u16string slotText;
    EqxBaseException::GetLastConvertedException(slotCode, slotText);
    // The slot may still hold the text of an earlier error; it counts only when its code is the
    // one being raised now.
    if (slotCode == aCode && !slotText.empty())
        return slotText;
    return qxErrorCodeMessage(aCode);
}

std::u16string withComponent(const TqxComponent_BCB* aComponent, std::u16string_view aText) {
    std::u16string text = qxComponentErrorName(aComponent);
    text += u": ";
    text += aText;
    return text;
}

bool sameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return qxCompareStringLocaleI(a, b) == 0;
}

} // namespace

// ---- Exceptions --------------------------------------------------------------

std::u16string qxComponentErrorName(const TqxComponent_BCB* aComponent) {
    // A null component is accepted, so an exception can be built where no component is known. One
    // without a name is described by its class name instead.
    if (aComponent == nullptr)
        return qxLoadResString(kNilPointer);
    if (aComponent->Name().empty())
        return qxFormat(fmt(kUnnamedInstance).c_str(), aComponent->ClassName());
    return aComponent->Name();
}

EqxComponentException::EqxComponentException(const TqxComponent_BCB* aComponent, uint32_t aCode)
    : EqxBaseException(aCode, withComponent(aComponent, componentErrorText(aCode))) {}

EqxComponentException::EqxComponentException(const TqxComponent_BCB* aComponent, uint32_t aCode,
                                             std::u16string_view aText)
    : EqxBaseException(aCode, withComponent(aComponent, aText)) {}

// ---- States ------------------------------------------------------------------

std::u16string_view qxStateText(TqxState aState) {
    return kStateTexts[aState];
}

std::u16string_view qxStateTransitionText(TqxStateTransition aTransition) {
    return kTransitionTexts[aTransition];
}

// Gives the next single step on the way to aTarget, not the target itself: from inactive toward
// started it answers stopped, and from started toward inactive stopped as well. The unsupported
// row leads nowhere else. Neither index is checked.
TqxState qxNextState(TqxState aCurrent, TqxState aTarget) {
    return kNextState[aCurrent][aTarget];
}

// Pairs that are not one step, such as inactive to started, give qxstInvalid. Inactive to
// unsupported gives qxstNone, so RunStep has nothing to do for it although the state changes.
TqxStateTransition qxStateTransition(TqxState aCurrent, TqxState aNext) {
    return kTransition[aCurrent][aNext];
}

bool qxIsUpwardTransition(TqxStateTransition aTransition) {
    return aTransition == qxstInitializing || aTransition == qxstStarting;
}

// ---- TqxComponent_BCB ----------------------------------------------------------

const TqxComponent_BCB::ClassRefType& TqxComponent_BCB::StaticClass() {
    static const ClassRefType meta(u"TqxComponent_BCB", nullptr,
                                   ClassRefType::FactoryFor<TqxComponent_BCB>());
    return meta;
}

// The owner's Notification runs while only the base part of this object exists. A handler of
// opInsert therefore cannot use anything that derived classes add.
TqxComponent_BCB::TqxComponent_BCB(TqxComponent_BCB* aOwner) {
    if (aOwner)
        aOwner->InsertComponent(this);
}

TqxComponent_BCB::~TqxComponent_BCB() {
    cState.Include(csDestroying);
    // Both sides of the pair are removed before the call, and the list is read anew on each turn,
    // so a handler may change the free notifications of either component without upsetting the
    // loop.
    while (!cFreeNotifies.empty()) {
        TqxComponent_BCB* other = cFreeNotifies.back();
        cFreeNotifies.pop_back();
        std::erase(other->cFreeNotifies, this);
        other->Notification(this, opRemove);
    }
    // Owned components go from the newest to the oldest. cOwner is cleared first, otherwise the
    // destructor of the owned component would call RemoveComponent on this half-destroyed owner.
    while (!cComponents.empty()) {
        TqxComponent_BCB* owned = cComponents.back();
        cComponents.pop_back();
        owned->cOwner = nullptr;
        qxReleaseAndNil(owned);
    }
    if (cOwner)
        cOwner->RemoveComponent(this);
}

void TqxComponent_BCB::BeforeDestruction() {
    cState.Include(csDestroying);
}

// A component has one owner at most, so it leaves the old one first. The notice comes last, when
// both the list and cOwner already show the new owner.
void TqxComponent_BCB::InsertComponent(TqxComponent_BCB* aComponent) {
    if (aComponent->cOwner)
        aComponent->cOwner->RemoveComponent(aComponent);
    aComponent->cOwner = this;
    cComponents.push_back(aComponent);
    Notification(aComponent, opInsert);
}

// The notice comes first, while the component is still in the list and knows its owner. When the
// component's own destructor is the caller, its derived parts are already gone, so a handler can
// use no more than its base part and its address.
void TqxComponent_BCB::RemoveComponent(TqxComponent_BCB* aComponent) {
    Notification(aComponent, opRemove);
    std::erase(cComponents, aComponent);
    aComponent->cOwner = nullptr;
}

// The relation is kept on both sides, so whichever component dies first can tell the other and
// remove itself there. The searches avoid duplicates, which would bring a second opRemove notice
// from the destructor.
void TqxComponent_BCB::FreeNotification(TqxComponent_BCB* aComponent) {
    if (aComponent == nullptr || aComponent == this)
        return;
    if (std::find(cFreeNotifies.begin(), cFreeNotifies.end(), aComponent) == cFreeNotifies.end())
        cFreeNotifies.push_back(aComponent);
    if (std::find(aComponent->cFreeNotifies.begin(), aComponent->cFreeNotifies.end(), this) ==
        aComponent->cFreeNotifies.end())
        aComponent->cFreeNotifies.push_back(this);
}

void TqxComponent_BCB::RemoveFreeNotification(TqxComponent_BCB* aComponent) {
    if (aComponent == nullptr)
        return;
    std::erase(cFreeNotifies, aComponent);
    std::erase(aComponent->cFreeNotifies, this);
}

void TqxComponent_BCB::SetDesigning(bool aDesigning) {
    if (aDesigning)
        cState.Include(csDesigning);
    else
        cState.Exclude(csDesigning);
    // Passes the mode down the whole tree of components owned at this moment.
    for (TqxComponent_BCB* owned : cComponents)
        owned->SetDesigning(aDesigning);
}

void TqxComponent_BCB::Loaded() {
    cState.Exclude(csLoading);
}

void TqxComponent_BCB::Notification(TqxComponent_BCB*, TqxOperation) {}

// ---- Information objects -------------------------------------------------------

std::u16string TqxComponentInfo::GetClassName() const {
    TqxComponent* c = Component();
    return c ? std::u16string(c->ClassName()) : std::u16string();
}

std::u16string TqxComponentInfo::GetName() const {
    TqxComponent* c = Component();
    return c ? c->Name() : std::u16string();
}

std::u16string TqxComponentInfo::GetDisplayName() const {
    TqxComponent* c = Component();
    return c ? c->DisplayName() : std::u16string();
}

std::u16string TqxComponentInfo::GetDisplayCategory() const {
    TqxComponent* c = Component();
    return c ? c->DisplayCategory() : std::u16string();
}

std::vector<std::u16string> TqxComponentInfo::GetStatsCaptions() const {
    std::vector<std::u16string> list;
    if (TqxComponent* c = Component())
        c->GetStatsCaptions(list);
    return list;
}

std::vector<std::u16string> TqxComponentInfo::GetStatsValues() const {
    std::vector<std::u16string> list;
    if (TqxComponent* c = Component())
        c->GetStatsValues(list);
    return list;
}

// An information object is reference-counted and can outlive its component. From here on the
// getters answer as if there were none: empty texts and lists, logging off, state inactive.
void TqxComponentInfo::Disconnect() {
    ciComponent.store(nullptr, std::memory_order_release);
}

bool TqxLoggableComponentInfo::GetLogEnabled() const {
    // The unchecked cast holds because TqxLoggableComponent::CreateComponentInfo makes this type
    // for its own object. A component outside that branch must not create it.
    auto* c = static_cast<TqxLoggableComponent*>(Component());
    return c && c->EventLogEnabled();
}

IqxComponentInfo31000* TqxLoggableComponentInfo::GetEventLogInfo() const {
    auto* c = static_cast<TqxLoggableComponent*>(Component());
    if (c == nullptr || c->EventLog() == nullptr)
        return nullptr;
    return c->EventLog()->ComponentInfo();
}

TqxState TqxStateComponentInfo::GetState() const {
    auto* c = static_cast<TqxStateComponent*>(Component());
    return c ? c->State() : qxsInactive;
}

// ---- TqxComponent ----------------------------------------------------------------

void qxSetDescribeStatistics(bool aOn) {
    gDescribeStatistics.store(aOn);
}

bool qxDescribeStatistics() {
    return gDescribeStatistics.load();
}

TqxComponent::TqxComponent(TqxComponent_BCB* aOwner) : TqxComponent_BCB(aOwner) {
    // Registered as a TqxObject pointer because LookupByComponentID casts the entry back to that
    // same type; registering a pointer of another type could give a wrong address there.
    qxcID = qxRegisterLiveObject(static_cast<TqxObject*>(this));
}

TqxComponent::~TqxComponent() {
    // Disconnect comes before the release: others may still hold references, and their object must
    // stop pointing here. The reference released is the one ComponentInfo took.
    if (TqxComponentInfo* info = qxcComponentInfo.exchange(nullptr)) {
        info->Disconnect();
        info->_Release();
    }
    qxUnregisterLiveObject(qxcID);
}

// The dependents are told before any destructor runs, while the virtual methods and derived parts
// of this component still work.
void TqxComponent::BeforeDestruction() {
    NotifyDependents(qxcnGoingAway, nullptr);
    TqxComponent_BCB::BeforeDestruction();
}

TqxBaseID TqxComponent::GetComponentID() const {
    return qxcID;
}

// ID 0 means no component and gives nullptr. Any other ID must lead to a component: a null entry
// or an object of another kind makes the dynamic_cast null and ends in EInvalidCast.
TqxComponent* TqxComponent::LookupByComponentID(TqxBaseID aID) {
    if (aID == 0)
        return nullptr;
    auto* object = static_cast<TqxObject*>(qxLookupLiveObject(aID));
    auto* component = dynamic_cast<TqxComponent*>(object);
    if (component == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return component;
}

std::u16string TqxComponent::DisplayName() const {
    if (!qxcDisplayName.empty())
        return qxcDisplayName;
    if (!Name().empty())
        return Name();
    return std::u16string(ClassName());
}

// A display name that differs at most in case from the name or the class name counts as not set,
// and DescribeTo leaves it out.
bool TqxComponent::DisplayNameStored() const {
    return !qxcDisplayName.empty() && !sameTextIgnoringCase(qxcDisplayName, Name()) &&
           !sameTextIgnoringCase(qxcDisplayName, ClassName());
}

std::u16string TqxComponent::Version() const {
    // The number holds major * 10000 + minor, and the minor part keeps its leading zeros: 30905
    // would read "3.0905".
    return qxFormat("%d.%04d %s", qxEngineVersion / 10000, qxEngineVersion % 10000,
                    qxEngineBuildDescription);
}

void TqxComponent::DescribeTo(IqxSettingsWriter& aWriter) const {
    aWriter.WriteValue(u"ClassName", ClassName());
    if (DisplayNameStored())
        aWriter.WriteValue(u"DisplayName", qxcDisplayName);
    if (!qxcDisplayCategory.empty())
        aWriter.WriteValue(u"DisplayCategory", qxcDisplayCategory);
    if (qxDescribeStatistics()) {
        std::vector<std::u16string> captions, values;
        GetStatsCaptions(captions);
        GetStatsValues(values);
        aWriter.BeginChild(u"Stats");
        // Captions and values come from two separate virtual calls and are matched by position. A
        // caption without a value is written with an empty one.
        for (size_t i = 0; i < captions.size(); ++i)
            aWriter.WriteValue(captions[i], i < values.size() ? values[i] : std::u16string());
        aWriter.EndChild();
    }
}

void TqxComponent::AddDependent(TqxComponent* aComponent) {
    if (aComponent == nullptr || aComponent == this)
        return;
    qxcDependentList.Add(aComponent);
}

void TqxComponent::RemoveDependent(TqxComponent* aComponent) {
    qxcDependentList.Remove(aComponent);
}

// Links go both ways, so each side hears of the other's end. A component already being destroyed
// is refused, as its going-away notice may have been sent and the new link would then outlast it.
void TqxComponent::LinkComponents(TqxComponent* aComponent) {
    if (aComponent == nullptr || IsDestroying() || aComponent->IsDestroying())
        return;
    AddDependent(aComponent);
    aComponent->AddDependent(this);
}

// Has no test for destruction, unlike LinkComponents, because ProcessNotification calls it
// precisely when the sender is going away.
void TqxComponent::UnlinkComponents(TqxComponent* aComponent) {
    if (aComponent == nullptr)
        return;
    aComponent->RemoveDependent(this);
    RemoveDependent(aComponent);
}

bool TqxComponent::HasDependent(TqxComponent* aComponent) const {
    TqxListReadHold hold(qxcDependentList);
    return hold.List().IndexOf(aComponent) >= 0;
}

int TqxComponent::DependentCount() const {
    return qxcDependentList.Count();
}

// Calls each dependent except aExcept on the calling thread with the hold in place. Handlers
// change this very list through UnlinkComponents, so the list must allow a removal by the thread
// that holds it.
void TqxComponent::NotifyDependents(uint8_t aNotification, const void* aData,
                                    TqxComponent* aExcept) {
    TqxListReadHold hold(qxcDependentList);
    if (aNotification == qxcnGoingAway) {
        // The going-away notice is sent once; a second request finds the flag set and returns. The
        // flag is raised before the walk, so the dependents already see it.
        if (IsDestroying())
            return;
        qxcDestroying.store(true, std::memory_order_release);
    }
    // From the last entry to the first: a dependent that unlinks itself
    // removes an entry the walk has passed.
    for (int32_t i = hold.List().Count(); i-- > 0;) {
        // A handler may remove more than its own entry. With five entries, if the call for index 4
        // removes three of them, indexes 3 and 2 no longer exist and are passed over, and the walk
        // goes on at 1.
        if (i >= hold.List().Count())
            continue;
        auto* dependent = static_cast<TqxComponent*>(hold.List().blGet(i));
        if (dependent != aExcept)
            dependent->ProcessNotification(this, aNotification, aData);
    }
}

// Overrides must pass on what they receive: the unlinking here is what removes a dying sender from
// this component's list.
void TqxComponent::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                       const void* aData) {
    if (aNotification == qxcnGoingAway)
        UnlinkComponents(aSender);
    else if (aNotification == qxcnCollectDependents)
        CollectDependents(aData);
}

// Walks the links depth first, each component adding itself and then asking its own dependents.
// The list is both the result and the record of visited components; as links go both ways, the
// walk would not end without the first test.
void TqxComponent::CollectDependents(const void* aIterationData) {
    const auto* data = static_cast<const TqxIterationData*>(aIterationData);
    TqxIterationList* list = data->IteratonList;
    if (list->IndexOf(this) >= 0)
        return;
    // An ignored class ends the walk here, so components that can be reached only through this one
    // are not collected either.
    if (data->IgnoreIterateClasses && data->IgnoreIterateClasses->IndexOf(ClassName()) >= 0)
        return;
    // Add gives -1 for a component the list does not accept, and its dependents are then not
    // visited through it.
    if (list->Add(this) >= 0)
        NotifyDependents(qxcnCollectDependents, aIterationData);
}

std::unique_ptr<TqxIterationList> TqxComponent::IterateDependents(const TqxClass* aListClass) {
    return IterateDependentsEx({}, aListClass);
}

// Collects this component and all that can be reached from it through links. The walk starts with
// a notification to itself, so overrides of ProcessNotification take part from the first component
// on.
std::unique_ptr<TqxIterationList>
TqxComponent::IterateDependentsEx(std::span<const std::u16string> aIgnoreClasses,
                                  const TqxClass* aListClass) {
    std::unique_ptr<TqxIterationList> list;
    if (aListClass) {
        // aListClass must describe TqxIterationList or a class derived from it; another kind of
        // class fails the assertion.
        const auto* listClass = dynamic_cast<const TqxIterationList::ClassRefType*>(aListClass);
        qxAssert(listClass != nullptr);
        list = listClass->Create();
    } else {
        list = std::make_unique<TqxIterationList>();
    }
    TqxIterationData data;
    data.IteratonList = list.get();
    if (!aIgnoreClasses.empty()) {
        data.IgnoreIterateClasses = std::make_unique<TqxFastStringListIC>();
        for (const auto& name : aIgnoreClasses)
            data.IgnoreIterateClasses->Add(name);
    }
    ProcessNotification(this, qxcnCollectDependents, &data);
    return list;
}

void TqxComponent::CheckError(uint32_t aErrorCode) const {
    if (aErrorCode != 0)
        RaiseComponentError(aErrorCode);
}

// RaiseException is virtual and has to throw. Should an override return, the assertion behind it
// throws instead, so control does not come back to the caller; RunStep relies on that. The other
// overloads work the same way.
void TqxComponent::RaiseComponentError(uint32_t aErrorCode) const {
    RaiseException(aErrorCode, std::nullopt);
    qxAssertFailed(__FILE__, __LINE__);
}

// A message without a code is raised with code 0.
void TqxComponent::RaiseComponentError(std::u16string_view aMessage) const {
    RaiseException(0, std::u16string(aMessage));
    qxAssertFailed(__FILE__, __LINE__);
}

void TqxComponent::RaiseComponentError(const TqxResString& aMessage) const {
    RaiseException(0, qxLoadResString(aMessage));
    qxAssertFailed(__FILE__, __LINE__);
}

void TqxComponent::RaiseComponentError(uint32_t aErrorCode, const TqxResString& aMessage) const {
    RaiseException(aErrorCode, qxLoadResString(aMessage));
    qxAssertFailed(__FILE__, __LINE__);
}

void TqxComponent::RaiseCodeText(uint32_t aCode, std::u16string aText) const {
    RaiseException(aCode, std::move(aText));
    qxAssertFailed(__FILE__, __LINE__);
}

// With no text, the exception looks one up from the code. A text that is given is used as it
// stands, even when empty.
void TqxComponent::RaiseException(uint32_t aCode, std::optional<std::u16string> aText) const {
    if (aText)
        throw EqxComponentException(this, aCode, *aText);
    throw EqxComponentException(this, aCode);
}

void TqxComponent::DoLoadConfig(TqxBaseComponentConfiguration& aConfig) {
    LoadConfig(aConfig);
    // The handler runs after the settings are in place, and not at all when LoadConfig throws.
    if (qxcOnSettingsLoaded)
        qxcOnSettingsLoaded(*this);
}

// Tries the class's own name with the suffix, then its parents' names. With the suffix "Info", a
// class Foo derived from Bar looks for "FooInfo" and then "BarInfo", so a class without a
// companion of its own gets its nearest ancestor's.
const TqxClass* TqxComponent::FindClassRecursive(std::u16string_view aSuffix) const {
    for (const TqxClass* c = &ClassType(); c != nullptr; c = c->ClassParent()) {
        std::u16string name(c->ClassName());
        name += aSuffix;
        if (const TqxClass* found = qxGetClass(name))
            return found;
    }
    return nullptr;
}

bool TqxComponent::UIStatsVisible() const {
    std::vector<std::u16string> captions;
    GetStatsCaptions(captions);
    return !captions.empty();
}

std::u16string TqxComponent::GetDisplayOnlyValue(std::u16string_view) const {
    return qxLoadResString(kNotImplemented);
}

// Makes the information object at the first request, without a lock. Threads that come together
// may each make one, but only one is published. The returned pointer carries no reference for the
// caller; the component's own lasts until its destructor.
TqxComponentInfo* TqxComponent::ComponentInfo() const {
    TqxComponentInfo* info = qxcComponentInfo.load(std::memory_order_acquire);
    if (info)
        return info;
    TqxComponentInfo* made = const_cast<TqxComponent*>(this)->CreateComponentInfo();
    // The component's reference is taken before the object becomes visible to other threads.
    made->_AddRef();
    TqxComponentInfo* expected = nullptr;
    // When the exchange fails, it writes the object already published into expected, which is then
    // returned.
    if (qxcComponentInfo.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
        return made;
    // Another thread published first: keep its object.
    made->Disconnect();
    made->_Release();
    return expected;
}

TqxComponentInfo* TqxComponent::CreateComponentInfo() {
    return TqxInterfacedObject::Create<TqxComponentInfo>(this);
}

// Hands out the interfaces of the information object. Success adds a reference, which the caller
// has to release; on failure *aInterface is left unwritten.
int32_t TqxComponent::qxcCreateInstance(TqxSessionID, uint32_t aClassID, void* aOuter,
                                        uint32_t aInterfaceID, void** aInterface) {
    if (aClassID != qxComponentInfoClassID || aOuter != nullptr)
        return qxE_NOTIMPL;
    TqxComponentInfo* info = ComponentInfo();
    void* result = nullptr;
    // Each case converts to the exact interface before the pointer becomes a void*. With several
    // base classes their addresses can differ, and the caller reads the void* as the interface it
    // asked for.
    switch (aInterfaceID) {
    case qxiiComponentInfo31000:
        result = static_cast<IqxComponentInfo31000*>(info);
        break;
    case qxiiLoggableComponentInfo31000:
        // The dynamic_cast gives null when this component's information object is not of the
        // loggable kind, and the request then ends in qxE_NOINTERFACE. The state interface below
        // works alike.
        result = static_cast<IqxLoggableComponentInfo31000*>(
            dynamic_cast<TqxLoggableComponentInfo*>(info));
        break;
    case qxiiStateComponentInfo31000:
        result =
            static_cast<IqxStateComponentInfo31000*>(dynamic_cast<TqxStateComponentInfo*>(info));
        break;
    case qxiiComponentInfoDisconnect:
        result = static_cast<IqxComponentInfoDisconnect*>(info);
        break;
    default:
        break;
    }
    if (result == nullptr)
        return qxE_NOINTERFACE;
    info->_AddRef();
    *aInterface = result;
    return qxS_OK;
}

// ---- TqxRegisterableComponent ----------------------------------------------------

void TqxRegisterableComponent::Register(const TqxClass& aClass) {
    if (componentRegistry().Find(aClass.ClassName()) != nullptr) {
        const std::u16string text = qxFormat(fmt(kAlreadyRegistered).c_str(), aClass.ClassName());
        // The most derived class is tested first. A state component is also a loggable one, so in
        // the reverse order it would get the less exact exception.
        if (aClass.InheritsFrom(TqxStateComponent::StaticClass()))
            throw EqxStateComponentException(text);
        if (aClass.InheritsFrom(TqxLoggableComponent::StaticClass()))
            throw EqxLoggableComponentException(text);
        if (aClass.InheritsFrom(TqxBaseLog::StaticClass()))
            throw EqxBaseLogException(text);
        throw EqxRegisterableComponentException(text);
    }
    componentRegistry().Register(aClass);
}

void TqxRegisterableComponent::Unregister(const TqxClass& aClass) {
    componentRegistry().Unregister(aClass);
}

// Gives nullptr for an unknown name and also for a registered class whose reference is not of this
// ClassRefType.
const TqxRegisterableComponent::ClassRefType*
TqxRegisterableComponent::FindRegisteredClass(std::u16string_view aClassName) {
    return dynamic_cast<const ClassRefType*>(componentRegistry().Find(aClassName));
}

void TqxRegisterableComponent::GetRegisteredClasses(const TqxClass& aBase, TqxClassEntries& aList) {
    TqxClassEntries all;
    // The registry returns all its classes; those not derived from aBase are filtered out here.
    componentRegistry().GetRegistered(all, true);
    aList.clear();
    for (auto& entry : all)
        if (entry.cls->InheritsFrom(aBase))
            aList.push_back(std::move(entry));
}

bool TqxRegisterableComponent::RegistryExists() {
    return componentRegistry().Exists();
}

void TqxRegisterableComponent::RaiseException(uint32_t aCode,
                                              std::optional<std::u16string> aText) const {
    if (aText)
        throw EqxRegisterableComponentException(this, aCode, *aText);
    throw EqxRegisterableComponentException(this, aCode);
}

// ---- TqxBaseLog --------------------------------------------------------------------

bool TqxBaseLog::Enabled() const {
    TqxListReadHold hold(DependentList());
    return blEnabled;
}

void TqxBaseLog::SetEnabled(bool aEnabled) {
    TqxListReadHold hold(DependentList());
    blEnabled = aEnabled;
}

void TqxBaseLog::RaiseException(uint32_t aCode, std::optional<std::u16string> aText) const {
    if (aText)
        throw EqxBaseLogException(this, aCode, *aText);
    throw EqxBaseLogException(this, aCode);
}

// ---- TqxLoggableComponent --------------------------------------------------------

void TqxLoggableComponent::SetEventLog(TqxBaseLog* aLog) {
    if (aLog == lcEventLog)
        return;
    if (lcEventLog)
        UnlinkComponents(lcEventLog);
    lcEventLog = nullptr;
    // LinkComponents would quietly refuse a log that is being destroyed. Storing it all the same
    // would leave a pointer that no going-away notice clears.
    if (aLog && !aLog->IsDestroying()) {
        LinkComponents(aLog);
        lcEventLog = aLog;
    }
}

// With logging off or no log set, the message is dropped without an error, so callers need not
// test first.
void TqxLoggableComponent::lcLog(std::u16string_view aMsg, const TqxLogEntryInfo& aInfo) {
    if (lcLogEnabled && lcEventLog)
        lcEventLog->WriteString(aMsg, aInfo);
}

void TqxLoggableComponent::lcLog(std::u16string_view aMsg, const void* aBuf, size_t aBufLen,
                                 const TqxLogEntryInfo& aInfo) {
    if (lcLogEnabled && lcEventLog)
        lcEventLog->WriteBlock(aMsg, aBuf, aBufLen, aInfo);
}

void TqxLoggableComponent::lcLogs(std::span<const std::u16string> aMsgs,
                                  const TqxLogEntryInfo& aInfo) {
    if (lcLogEnabled && lcEventLog)
        lcEventLog->WriteStrings(aMsgs, aInfo);
}

void TqxLoggableComponent::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                               const void* aData) {
    // The base class removes the link but does not know this field. Left standing, it would make
    // the next lcLog write to a destroyed log.
    if (aNotification == qxcnGoingAway && aSender != nullptr && aSender == lcEventLog)
        lcEventLog = nullptr;
    TqxRegisterableComponent::ProcessNotification(aSender, aNotification, aData);
}

void TqxLoggableComponent::RaiseException(uint32_t aCode,
                                          std::optional<std::u16string> aText) const {
    if (aText)
        throw EqxLoggableComponentException(this, aCode, *aText);
    throw EqxLoggableComponentException(this, aCode);
}

TqxComponentInfo* TqxLoggableComponent::CreateComponentInfo() {
    return TqxInterfacedObject::Create<TqxLoggableComponentInfo>(this);
}

// ---- TqxStateComponent -----------------------------------------------------------

TqxStateComponent::TqxStateComponent(TqxComponent_BCB* aOwner) : TqxLoggableComponent(aOwner) {}

// Closing comes first: the overrides of DoStop and DoDeactivate can still run, and the dependents
// are still linked and hear of the state changes. The call of the base method then announces the
// end and breaks those links.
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

// Logs each error of a closing but keeps only the first, which is usually the cause of the later
// ones. SetState clears it at the next initialisation.
void TqxStateComponent::KeepCloseError(std::exception_ptr aError, TqxState aFrom, TqxState aTo) {
    if (!scCloseError)
        scCloseError = aError;
    std::u16string className, message;
    qxExceptionClassAndMessage(aError, className, message);
    TqxLogEntryInfo info;
    info.Priority = lpError;
    lcLogFmt(info, fmt(kStateChangeError).c_str(), qxStateText(aFrom), qxStateText(aTo), className,
             message);
}

// Does the work of one step and leaves scState alone; SetState changes that after this method has
// returned without an error.
void TqxStateComponent::RunStep(TqxState aOld, TqxState aNext, TqxStateTransition aTransition) {
    switch (aTransition) {
    case qxstDeactivating:
        DoDeactivate();
        break;
    case qxstStopping:
        DoStop();
        break;
    case qxstInvalid:
        // Does not fall into the next case, because RaiseComponentError does not return.
        RaiseComponentError(kInvalidTransition);
    case qxstInitializing:
    case qxstStarting: {
        // A disabled component is stopped from going up only; stopping and deactivating do not
        // test the flag, so it can still be closed.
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
            // The undo runs after a step that may have failed at any point. Overrides of
            // DoDeactivate and DoStop must therefore cope with a component that is only partly
            // initialised or started.
            try {
                if (initializing)
                    DoDeactivate();
                else
                    DoStop();
            } catch (...) {
                // The states are given in reverse, since the undo goes from aNext back to aOld.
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

// Moves toward aValue one step per turn: inactive to started takes two, initialising to stopped
// and then starting to started. A turn announces the transition, asks the dependents, does the
// work, sets the state and tells the dependents. It returns without an error when a step is
// vetoed, so a caller that needs the state must test it afterwards, as CheckStarted does.
void TqxStateComponent::SetState(TqxState aValue) {
    while (scState != aValue) {
        const TqxState old = scState;
        const TqxState next = qxNextState(old, aValue);
        const TqxStateTransition saved = scStateTransition;
        try {
            scStateTransition = qxStateTransition(old, next);
            StateTransitionChanged();
            // next equals old where the table has no way on, as from unsupported; without this
            // test the loop would not end. On this path the earlier transition is restored and
            // announced again.
            if (next == old || !CanChangeState(old, next)) {
                scStateTransition = saved;
                StateTransitionChanged();
                return;
            }
            // A transition already under way means that a handler called back into SetState. A
            // real step inside another step is refused.
            qxAssert(saved == qxstNone);
            // A new opening starts with no error kept from the closing before it.
            if (scStateTransition == qxstInitializing)
                scCloseError = nullptr;
            RunStep(old, next, scStateTransition);
            // The Do methods must not move the state themselves, or the step would be counted
            // twice.
            qxAssert(scState == old);
            // The state is set before anyone is told, so dependents and handlers that ask for it
            // see the new one.
            scState = next;
            StateChanged(old, next);
            // On the way from inactive to started DoStopped runs too, in the first turn. The
            // transition is still set during both calls, so DependentStateChanged ignores notices
            // that arrive meanwhile.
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
                // If the error came after the state had been set, the dependents are not told a
                // second time.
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
                // Goes on to the next step, so a failed stop is still followed by the
                // deactivation.
                continue;
            }
            // For any target but inactive, a failure is logged with its code, the component is
            // closed altogether, and the original error goes to the caller. Even a failed step
            // from started to stopped thus leads to inactive.
            const uint32_t code = qxConvertException(error);
            std::u16string className, message;
            qxExceptionClassAndMessage(error, className, message);
            TqxLogEntryInfo info;
            info.MsgNumber = code;
            info.Priority = lpError;
            lcLogFmt(info, fmt(kStateChangeError).c_str(), qxStateText(old), qxStateText(next),
                     className, message);
            StateTransitionChanged();
            try {
                // A second error from this closing must not replace the one about to be rethrown.
                // What the closing steps throw is logged and kept by KeepCloseError.
                SetState(qxsInactive);
            } catch (...) {
            }
            std::rethrow_exception(error);
        }
    }
}

// Asks the dependents by sending them the notice before the change. Only EqxAbortStateChange
// counts as a veto; any other exception passes on to SetState as a failure. Dependents asked
// before the one that refuses may already have followed with a change of their own.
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
    // Keeps the active property of the current mode in step with the real state; the property of
    // the other mode keeps the value it was given.
    if (Designing())
        scActiveDesigntime = aNewState == qxsStarted;
    else
        scActiveRuntime = aNewState == qxsStarted;
    // The old state comes first and the new one second; ProcessNotification reads them in this
    // order, as it does those from CanChangeState.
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

// A stopped component counts as active, because it is initialised. Only inactive and unsupported
// count as not active.
bool TqxStateComponent::Active() const {
    return scState == qxsStopped || scState == qxsStarted;
}

void TqxStateComponent::SetActive(bool aValue) {
    if (aValue)
        SetState(qxsStarted);
    else if (scState != qxsUnsupported)
        SetState(qxsInactive);
}

void TqxStateComponent::SetEnabled(bool aValue) {
    // Closes before the flag is cleared. If the closing throws, the component stays enabled.
    if (!aValue)
        SetActive(false);
    scEnabled = aValue;
}

// While the component is loading, the value is only stored, and Loaded applies it later. Otherwise
// the change is made at once.
void TqxStateComponent::SetActiveDesigntime(bool aValue) {
    scActiveDesigntime = aValue;
    if (Designing() && !Loading()) {
        try {
            SetActive(aValue);
        } catch (...) {
            // The property must tell the truth after a failure, so it is read back from the state.
            // The same is done after a normal return, as a veto ends SetActive without an error.
            scActiveDesigntime = scState == qxsStarted;
            throw;
        }
        scActiveDesigntime = scState == qxsStarted;
    }
}

// The run-time counterpart of SetActiveDesigntime. Each of the two acts in its own mode and merely
// stores the value in the other.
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
    // The base class clears the loading flag first, so code run by the activation below no longer
    // sees the component as loading.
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
        // At run time the error is passed to whoever finished the loading.
        SetActive(scActiveRuntime);
    }
}

void TqxStateComponent::SwitchToSavedActive() {
    const uint8_t saved = scSavedActive;
    // Cleared before the start, so the saved wish is used once: after a failed start, a second
    // call does nothing.
    scSavedActive = 0;
    if (saved != 0)
        SetActive(true);
}

// Guards changes that need an inactive component. In design mode or during an update the component
// closes itself; otherwise the caller gets an error. A stopped component is not enough here,
// whereas CheckInactiveOrStopped accepts it and goes down one step at most.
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
    // Tested again because SetActive can return without an error and without having started, when
    // a dependent vetoed the change.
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

// A notice that arrives during this component's own transition is ignored. Links go both ways, so
// without this the component that follows would send its notices back to the one it follows, and
// the two would drive each other in circles.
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

// Follows only the notice before the change, so the right order comes about by itself. If B
// depends on A, B's start makes A start first, and A's stop makes B stop first.
bool TqxStateComponent::FollowDependent(TqxComponent* aComponent, bool aBefore, TqxState aNewState,
                                        TqxStateTransition aTransition) {
    if (!aBefore)
        return false;
    // The step this component would take toward the same state. If the sender stops while this one
    // is inactive, the step would be an initialising one; that goes upward, so a downward notice
    // does not wake it.
    const TqxStateTransition own = qxStateTransition(scState, qxNextState(scState, aNewState));
    if (qxIsUpwardTransition(aTransition)) {
        auto* other = dynamic_cast<TqxStateComponent*>(aComponent);
        return qxIsUpwardTransition(own) && other != nullptr && other->DependsOn(this);
    }
    return !qxIsUpwardTransition(own) && DependsOn(aComponent);
}

// Captions and values must match in number and order: in both methods the uptime comes first and
// the entries of the parent class follow.
void TqxStateComponent::GetStatsCaptions(std::vector<std::u16string>& aList) const {
    if (ShowsUptime())
        aList.push_back(qxLoadResString(kUptime));
    TqxLoggableComponent::GetStatsCaptions(aList);
}

void TqxStateComponent::GetStatsValues(std::vector<std::u16string>& aList) const {
    if (ShowsUptime()) {
        // While not started there is no uptime, but an empty text keeps the later values beside
        // their captions.
        if (scState != qxsStarted) {
            aList.emplace_back();
        } else {
            // The clock may have been set back since the start; the uptime then shows as zero, not
            // as a negative time.
            const double elapsed = std::max(0.0, qxNow().days - scStartTime.days);
            const double wholeDays = std::floor(elapsed);
            // The fraction of the day becomes seconds. The tiny addition keeps a value just below
            // a whole second, left by floating-point division, from losing that second. An uptime
            // of 1.5 days gives 43,200 seconds and the text "1.12:00:00".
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

void TqxStateComponent::LoadConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxLoggableComponent::LoadConfig(aConfig);
    // The current values serve as defaults, so a setting absent from the configuration changes
    // nothing.
    SetEventLogEnabled(aConfig.GetValue(u"EventLogEnabled", EventLogEnabled()).AsBoolean());
    // Loading does not start the component. The wish is kept until SwitchToSavedActive, when the
    // other components it needs may have been loaded too.
    scSavedActive = aConfig.GetValue(u"Active", scSavedActive != 0).AsBoolean() ? 1 : 0;
}

void TqxStateComponent::SaveConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxLoggableComponent::SaveConfig(aConfig);
    aConfig.SetValue(u"EventLogEnabled", EventLogEnabled());
    aConfig.SetValue(u"Active", Active());
}

// ---- Settings ------------------------------------------------------------------------

TqxBaseSetting::TqxBaseSetting(std::u16string_view aName, TqxVariant aDefaultValue,
                               TqxSettingType aSettingType, std::u16string_view aPropertyName)
    : fDefaultValue(std::move(aDefaultValue)), fPropertyName(aPropertyName), fName(aName),
      fSettingType(aSettingType) {}

// Without a label of its own, the setting gets one from its name, with a space before each capital
// A to Z but the first letter: "EventLogEnabled" becomes "Event Log Enabled". Capitals in a row
// are split as well.
std::u16string TqxBaseSetting::_Label() const {
    if (!fLabel.empty())
        return fLabel;
    std::u16string label;
    for (size_t i = 0; i < fName.size(); ++i) {
        if (i > 0 && fName[i] >= u'A' && fName[i] <= u'Z')
            label += u' ';
        label += fName[i];
    }
    return label;
}

// ---- TqxIterationList ----------------------------------------------------------------

const TqxIterationList::ClassRefType& TqxIterationList::StaticClass() {
    static const ClassRefType meta(u"TqxIterationList", nullptr,
                                   ClassRefType::FactoryFor<TqxIterationList>());
    return meta;
}

// Orders by display name without regard to case, and leaves equal names to the base order. The
// display name of a component must not change while it is in the list, or the list is no longer
// sorted.
int8_t TqxIterationList::Compare(const void* aItem1, const void* aItem2) const {
    const auto* a = static_cast<const TqxComponent*>(aItem1);
    const auto* b = static_cast<const TqxComponent*>(aItem2);
    const int byName = qxCompareStringLocaleI(a->DisplayName(), b->DisplayName());
    if (byName != 0)
        return byName < 0 ? -1 : 1;
    return TqxSortedList::Compare(aItem1, aItem2);
}

// The -1 for a refused component is what CollectDependents tests to end its walk there.
int32_t TqxIterationList::Add(void* aItem) {
    if (!AcceptComponent(static_cast<TqxComponent*>(aItem)))
        return -1;
    return TqxSortedList::Add(aItem);
}

// ---- Statistics and formatting -------------------------------------------------------

std::u16string qxFormatCount(int64_t aCount) {
    const char16_t separator = qxDefaultFormatSettings().ThousandSeparator;
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest 64-bit
    // value, whose negation does not fit in int64_t.
    const uint64_t magnitude =
        aCount < 0 ? uint64_t(0) - static_cast<uint64_t>(aCount) : static_cast<uint64_t>(aCount);
    const std::u16string digits = qxFormat("%llu", static_cast<unsigned long long>(magnitude));
    std::u16string result;
    if (aCount < 0)
        result += u'-';
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator stands where the digits still to come are a multiple of three. For 1234567
        // these are i = 1 (six left) and i = 4 (three left), giving 1,234,567 with a comma. A
        // separator of 0 turns grouping off.
        if (i > 0 && (digits.size() - i) % 3 == 0 && separator != 0)
            result += separator;
        result += digits[i];
    }
    return result;
}

// The local time as a day number with a fraction. Twelve hours after the Unix epoch in a zone one
// hour ahead, it is 25569 + 46,800,000 / 86,400,000, about 25569.54.
TqxDateTime qxNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // Needed only for the zone offset valid at this moment, daylight saving included; the
    // milliseconds come from the clock itself.
    localtime_r(&seconds, &local);
    // Days since 1899-12-30: the Unix epoch is day 25569.
    const double localMs = static_cast<double>(ms) + static_cast<double>(local.tm_gmtoff) * 1000.0;
    return TqxDateTime{25569.0 + localMs / 86400000.0};
}

// ---- Settings streams ----------------------------------------------------------------
//
// A component's own stream, each class level after its parent's:
//   component level    integer 1 (block version), string Name
//   state level        integer 1, Boolean EventLogEnabled, Boolean active
//
// The stream of a set of components (format 2; format 1 is read only):
//   integer 2, vaList,
//   per named component: string Name, 64-bit integer L, L bytes of its own
//   stream,
//   vaNull
// Format 1: integer 1, a string of the component names one per line, then each
// component's own stream in that order, without lengths.

namespace {

constexpr int32_t kBlockVersion = 1;
constexpr int32_t kSetFormat1 = 1;
constexpr int32_t kSetFormat2 = 2;

[[noreturn]] void raiseIncompatibleStream() {
    throw EqxComponentException(qxeIncompatibleStream);
}

// The lines of a text (CR, LF or CR LF); a final line break ends the last line.
std::vector<std::u16string> splitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines.emplace_back(text.substr(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

} // namespace

void TqxComponent::SaveSettingsToStream(TqxWriter& aWriter) {
    // A nameless component cannot be saved, because loading identifies the component by this name.
    qxAssert(!Name().empty());
    aWriter.WriteInteger(kBlockVersion);
    aWriter.WriteString(Name());
}

// Reads in exactly the order of SaveSettingsToStream, as the stream has no marks between its
// fields. Each class level checks its own version number, so one level's format can change without
// the other's.
void TqxComponent::LoadSettingsFromStream(TqxReader& aReader) {
    qxAssert(!Name().empty());
    if (aReader.ReadInteger() != kBlockVersion)
        RaiseComponentError(qxeIncompatibleStream);
    // A stream of another component is refused like any foreign stream.
    if (!qxSameNameIC(aReader.ReadString(), Name()))
        RaiseComponentError(qxeIncompatibleStream);
}

void TqxStateComponent::SaveSettingsToStream(TqxWriter& aWriter) {
    TqxLoggableComponent::SaveSettingsToStream(aWriter);
    aWriter.WriteInteger(kBlockVersion);
    aWriter.WriteBoolean(EventLogEnabled());
    aWriter.WriteBoolean(Active());
}

// The parent's block comes first, as it was written. The active flag is only remembered, as in
// LoadConfig, so reading a stream starts nothing.
void TqxStateComponent::LoadSettingsFromStream(TqxReader& aReader) {
    TqxLoggableComponent::LoadSettingsFromStream(aReader);
    if (aReader.ReadInteger() != kBlockVersion)
        RaiseComponentError(qxeIncompatibleStream);
    SetEventLogEnabled(aReader.ReadBoolean());
    scSavedActive = aReader.ReadBoolean() ? 1 : 0;
}

void TqxIterationList::SaveSettingsToStream(TqxWriter& aWriter) {
    aWriter.WriteInteger(kSetFormat2);
    aWriter.WriteListBegin();
    for (int32_t i = 0; i < Count(); ++i) {
        TqxComponent* component = Items(i);
        // Components without a name are left out, since SaveSettingsToStream asserts that there is
        // one.
        if (component->Name().empty())
            continue;
        // The length must stand before the data, so each component first writes into memory, where
        // its size can be measured.
        TqxMemoryStream own;
        {
            TqxWriter ownWriter(own);
            component->SaveSettingsToStream(ownWriter);
            // The writer buffers its output; without the flush, the size taken below could miss
            // the last bytes.
            ownWriter.FlushBuffer();
        }
        aWriter.WriteString(component->Name());
        aWriter.WriteInteger(static_cast<int64_t>(own.Size()));
        aWriter.Write(own.Memory(), static_cast<int32_t>(own.Size()));
    }
    aWriter.WriteListEnd();
}

// Loads both formats. Components are loaded as they are read, so an error later in the stream
// leaves the earlier ones with their new settings.
void TqxIterationList::LoadSetttingsFromStream(TqxReader& aReader) {
    const int32_t format = aReader.ReadInteger();
    if (format == kSetFormat2) {
        std::vector<std::pair<std::u16string_view, TqxComponent*>> byName;
        for (int32_t i = 0; i < Count(); ++i)
            if (!Items(i)->Name().empty())
                byName.emplace_back(Items(i)->Name(), Items(i));
        // Sorted once, so that each entry can be found by binary search; the search below must use
        // the same comparison.
        std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) {
            return qxCompareNamesIC(a.first, b.first) < 0;
        });
        aReader.ReadListBegin();
        while (!aReader.EndOfList()) {
            const std::u16string name = aReader.ReadString();
            const int32_t length = aReader.ReadInteger();
            // A negative length would skip backwards, a huge one allocate
            // without bound: both are refused before use.
            if (length < 0 || length > aReader.Remaining())
                raiseIncompatibleStream();
            const auto pos = std::lower_bound(byName.begin(), byName.end(), name,
                                              [](const auto& e, std::u16string_view n) {
                                                  return qxCompareNamesIC(e.first, n) < 0;
                                              });
            // lower_bound gives the first name not less than the one wanted, which may be a
            // different name, hence the test for equality.
            if (pos != byName.end() && qxCompareNamesIC(pos->first, name) == 0) {
                // The component reads from its own copy of the block. It cannot run into the next
                // entry, and the outer reader stands at that entry however much the component
                // reads.
                TqxMemoryStream own;
                own.SetSize(length);
                aReader.Read(own.Memory(), length);
                own.SetPosition(0);
                TqxReader ownReader(own);
                pos->second->LoadSettingsFromStream(ownReader);
            } else {
                // An entry whose component is not in this list is skipped by reading its bytes in
                // pieces: 10,000 bytes go as 4,096, 4,096 and 1,808.
                uint8_t scratch[4096];
                for (int32_t left = length; left > 0;) {
                    const int32_t chunk = std::min<int32_t>(left, sizeof scratch);
                    aReader.Read(scratch, chunk);
                    left -= chunk;
                }
            }
        }
        aReader.ReadListEnd();
    } else if (format == kSetFormat1) {
        const std::vector<std::u16string> names = splitLines(aReader.ReadString());
        for (const auto& name : names) {
            TqxComponent* found = nullptr;
            for (int32_t i = 0; i < Count() && !found; ++i)
                if (Items(i)->Name() == name)
                    found = Items(i);
            // Format 1 stores no lengths, so the data of an unknown component cannot be skipped
            // and the whole stream has to be refused.
            if (found == nullptr)
                raiseIncompatibleStream();
            found->LoadSettingsFromStream(aReader);
        }
    } else {
        raiseIncompatibleStream();
    }
}

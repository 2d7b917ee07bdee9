/*
 * Keeps components linked to each other, carries notifications along those links, raises errors in
 * a component's name and registers component classes by name. Linked components stand in each
 * other's lists; NotifyDependents copies the sender's list and calls ProcessNotification on each
 * entry, which may pass the notification on. Destruction needs its order: BeforeDestruction
 * announces the going away while the object is still whole, and the destructor then gives up the
 * information object and the id. The RaiseComponentError overloads end in the virtual
 * RaiseException, so a subclass has only that one method to override for its own exception class.
 */
#include "engine/ll/components/qxllComponent.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/containers/qxllIterationList.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/components/qxllStateComponent.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllSync.h"

namespace {

constexpr TqxResString kUnnamedInstance{u"<unnamed %s instance>"};
constexpr TqxResString kNilPointer{u"<nil pointer>"};
constexpr TqxResString kAlreadyRegistered{u"The class \"%s\" is already registered"};
constexpr TqxResString kNotImplemented{u"(not implemented)"};

// The version of the component level's block of the settings stream.
constexpr int32_t kBlockVersion = 1;

// qxFormat takes a narrow format string, so the resource text is converted first. The result is a
// temporary: its c_str() may be used only within the same expression.
std::string fmt(const TqxResString& res) {
    return qxUtf16ToUtf8(qxLoadResString(res));
}

std::atomic<bool> gDescribeStatistics{false};

// The process-wide registry of component classes.
TqxClassFamily& componentRegistry() {
    // Built on first use, so a registration routine may run at any time. The class is declared
    // with QX_CLASS, not as a family root, so its registry lives here, behind the static methods
    // below.
    static TqxClassFamily registry(u"TqxRegisterableComponent");
    return registry;
}

// The text of a component exception: its own, else the one the calling thread
// left for the code, else the code's message.
std::u16string componentErrorText(uint32_t aCode) {
    uint32_t slotCode = 0;
    std::u16string slotText;
    EqxBaseException::GetLastConvertedException(slotCode, slotText);
    // The thread's text may stem from an earlier, different error, so it counts only when its code
    // matches.
    if (slotCode == aCode && !slotText.empty())
        return slotText;
    return qxErrorCodeMessage(aCode);
}

// For a component named Db1 and the text "Locked" the result is "Db1: Locked"; for a null
// component it is "<nil pointer>: Locked".
std::u16string withComponent(const TqxComponent_BCB* aComponent, std::u16string_view aText) {
    std::u16string text = qxComponentErrorName(aComponent);
    text += u": ";
    text += aText;
    return text;
}

bool sameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return qxCompareStringLocaleI(a, b) == 0;
}

// The padlock every notification between components runs under (see the
// unit's head); re-entrant, since a dependent notifies its own dependents.
TqxPadlock& notificationPadlock() {
    // One padlock for all components: while one thread notifies, every other thread that wants to
    // notify waits, whichever component it notifies for.
    static TqxPadlock padlock;
    return padlock;
}

} // namespace

// ---- Exceptions --------------------------------------------------------------

std::u16string qxComponentErrorName(const TqxComponent_BCB* aComponent) {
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

// ---- TqxComponent ----------------------------------------------------------------

void qxSetDescribeStatistics(bool aOn) {
    gDescribeStatistics.store(aOn);
}

bool qxDescribeStatistics() {
    return gDescribeStatistics.load();
}

TqxComponent::TqxComponent(TqxComponent_BCB* aOwner) : TqxComponent_BCB(aOwner) {
    // LookupByComponentID casts the registered pointer back to TqxObject*, so exactly that type
    // must go in; a pointer to another base can hold a different address.
    id_ = qxRegisterLiveObject(static_cast<TqxObject*>(this));
}

TqxComponent::~TqxComponent() {
    // References handed out by qxcCreateInstance can outlive the component, so the information
    // object is disconnected before the component's own reference is released.
    if (TqxComponentInfo* info = qxcComponentInfo.exchange(nullptr)) {
        info->Disconnect();
        info->_Release();
    }
    qxUnregisterLiveObject(id_);
}

void TqxComponent::BeforeDestruction() {
    // Virtual calls still reach the derived overrides here; in the destructor the derived parts
    // would already be gone. A second call sends nothing, because qxcDestroying is set by then.
    NotifyDependents(qxcnGoingAway, nullptr);
    TqxComponent_BCB::BeforeDestruction();
}

TqxBaseID TqxComponent::GetComponentID() const {
    return id_;
}

TqxComponent* TqxComponent::LookupByComponentID(TqxBaseID aID) {
    if (aID == 0)
        return nullptr;
    auto* object = static_cast<TqxObject*>(qxLookupLiveObject(aID));
    // The cast yields nullptr both for a null pointer and for an object that is not a
    // TqxComponent, so both end in EInvalidCast. Only id 0 is answered with nullptr.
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

bool TqxComponent::DisplayNameStored() const {
    // With Name "Db1", a display name "DB1" is not stored, while "Sales" is.
    return !qxcDisplayName.empty() && !sameTextIgnoringCase(qxcDisplayName, Name()) &&
           !sameTextIgnoringCase(qxcDisplayName, ClassName());
}

std::u16string TqxComponent::Version() const {
    // The number holds the major version times 10000 plus the minor one: 40005 gives 40005 / 10000
    // = 4 and 40005 % 10000 = 5, written "4.0005".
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
        // The captions decide the count: a missing value is written as an empty string, and
        // surplus values are dropped.
        for (size_t i = 0; i < captions.size(); ++i)
            aWriter.WriteValue(captions[i], i < values.size() ? values[i] : std::u16string());
        aWriter.EndChild();
    }
}

void TqxComponent::AddDependent(TqxComponent* aComponent) {
    // A component in its own list would be called back with its own notifications.
    if (aComponent == nullptr || aComponent == this)
        return;
    // The list keeps no duplicates and counts no links: linking twice leaves one entry, and a
    // single unlink ends the link.
    qxcDependentList.Add(aComponent);
}

void TqxComponent::RemoveDependent(TqxComponent* aComponent) {
    qxcDependentList.Remove(aComponent);
}

void TqxComponent::LinkComponents(TqxComponent* aComponent) {
    // The going-away notification is sent once. A link made after it would leave the partner with
    // a pointer that nobody removes.
    if (aComponent == nullptr || IsDestroying() || aComponent->IsDestroying())
        return;
    AddDependent(aComponent);
    aComponent->AddDependent(this);
}

void TqxComponent::UnlinkComponents(TqxComponent* aComponent) {
    if (aComponent == nullptr)
        return;
    // Each call is done with its own list before the other begins, so the two lists' padlocks are
    // not held together.
    aComponent->RemoveDependent(this);
    RemoveDependent(aComponent);
}

bool TqxComponent::HasDependent(TqxComponent* aComponent) const {
    TqxListReadHold hold(qxcDependentList);
    // Only the address is compared and aComponent is never dereferenced, so NotifyDependents may
    // ask about a dependent that has been destroyed meanwhile.
    return hold.List().IndexOf(aComponent) >= 0;
}

int TqxComponent::DependentCount() const {
    return qxcDependentList.Count();
}

void TqxComponent::NotifyDependents(uint8_t aNotification, const void* aData,
                                    TqxComponent* aExcept) {
    TqxPadlockGuard notifying(notificationPadlock());
    std::vector<TqxComponent*> dependents;
    {
        TqxListReadHold hold(qxcDependentList);
        // The flag is set under the list's padlock, together with the copy below. From then on
        // LinkComponents refuses this component, and a repeated going-away call returns at once.
        if (aNotification == qxcnGoingAway) {
            if (IsDestroying())
                return;
            qxcDestroying.store(true, std::memory_order_release);
        }
        // The calls below work on a copy made before the hold ends, since a dependent may change
        // this very list, as UnlinkComponents does. A dependent added during the run is not
        // called.
        dependents.reserve(size_t(hold.List().Count()));
        for (int32_t i = 0; i < hold.List().Count(); ++i)
            dependents.push_back(static_cast<TqxComponent*>(hold.List().blGet(i)));
    }
    // From the last entry to the first, each only while it is still a
    // dependent: one that an earlier one unlinked (or destroyed) is passed
    // over without being touched.
    for (size_t i = dependents.size(); i-- > 0;) {
        TqxComponent* dependent = dependents[i];
        // With A, B and C listed, C is called first. If C destroys A, A's own going-away
        // notification unlinks it on this thread, and only B is called after that.
        if (dependent != aExcept && HasDependent(dependent))
            dependent->ProcessNotification(this, aNotification, aData);
    }
}

void TqxComponent::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                       const void* aData) {
    // Unlinking removes both directions, so the sender's list empties as its dependents answer.
    // The state codes 4 and 5 have no effect at this level.
    if (aNotification == qxcnGoingAway)
        UnlinkComponents(aSender);
    else if (aNotification == qxcnCollectDependents)
        CollectDependents(aData);
}

void TqxComponent::CollectDependents(const void* aIterationData) {
    const auto* data = static_cast<const TqxIterationData*>(aIterationData);
    TqxIterationList* list = data->IteratonList;
    // Links run both ways, so this test ends the recursion. With A linked to B and B to C, a walk
    // from A adds A, B and C; when B notifies A again, A is found and returns.
    if (list->IndexOf(this) >= 0)
        return;
    // An ignored component is not walked through either: whatever is reachable only through it
    // stays out of the list.
    if (data->IgnoreIterateClasses && data->IgnoreIterateClasses->IndexOf(ClassName()) >= 0)
        return;
    // A negative result from Add also stops the walk at this component.
    if (list->Add(this) >= 0)
        NotifyDependents(qxcnCollectDependents, aIterationData);
}

std::unique_ptr<TqxIterationList> TqxComponent::IterateDependents(const TqxClass* aListClass) {
    return IterateDependentsEx({}, aListClass);
}

std::unique_ptr<TqxIterationList>
TqxComponent::IterateDependentsEx(std::span<const std::u16string> aIgnoreClasses,
                                  const TqxClass* aListClass) {
    std::unique_ptr<TqxIterationList> list;
    if (aListClass) {
        // aListClass must be a metaclass of the TqxIterationList kind and concrete, since Create
        // raises EAbstractError for an abstract class.
        const auto* listClass = dynamic_cast<const TqxIterationList::ClassRefType*>(aListClass);
        qxAssert(listClass != nullptr);
        list = listClass->Create();
    } else {
        list = std::make_unique<TqxIterationList>();
    }
    TqxIterationData data;
    // The data only borrows the list. The local unique_ptr keeps ownership, so the list is freed
    // if a notification throws.
    data.IteratonList = list.get();
    if (!aIgnoreClasses.empty()) {
        data.IgnoreIterateClasses = std::make_unique<TqxFastStringListIC>();
        for (const auto& name : aIgnoreClasses)
            data.IgnoreIterateClasses->Add(name);
    }
    // The walk starts with this component as its own sender, so it is subject to the ignore list
    // too: if its class is ignored, the result is empty. An override of ProcessNotification must
    // call the inherited method for this code, or its component drops out of the walk.
    ProcessNotification(this, qxcnCollectDependents, &data);
    return list;
}

void TqxComponent::CheckError(uint32_t aErrorCode) const {
    if (aErrorCode != 0)
        RaiseComponentError(aErrorCode);
}

void TqxComponent::RaiseComponentError(uint32_t aErrorCode) const {
    RaiseException(aErrorCode, std::nullopt);
    // Reached only if an override of RaiseException returns, which would break the promise not to
    // return.
    qxAssertFailed(__FILE__, __LINE__);
}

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

void TqxComponent::RaiseException(uint32_t aCode, std::optional<std::u16string> aText) const {
    // No text and an empty text differ: without one the exception looks up the thread's text or
    // the code's message, while an empty text is used as given.
    if (aText)
        throw EqxComponentException(this, aCode, *aText);
    throw EqxComponentException(this, aCode);
}

void TqxComponent::DoLoadConfig(TqxBaseComponentConfiguration& aConfig) {
    // The handler runs after loading, so it sees the new settings; if LoadConfig throws, it is not
    // called.
    LoadConfig(aConfig);
    if (qxcOnSettingsLoaded)
        qxcOnSettingsLoaded(*this);
}

const TqxClass* TqxComponent::FindClassRecursive(std::u16string_view aSuffix) const {
    // With the suffix "Editor", a TqxRegisterableComponent tries "TqxRegisterableComponentEditor",
    // then "TqxComponentEditor", and so on up to the root. The nearest match wins. The search uses
    // the class library's registry, not the component registry.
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

// Returns a borrowed pointer: the one reference belongs to the component and is released in its
// destructor. Threads that race here may each call CreateComponentInfo, but only one object is
// published.
TqxComponentInfo* TqxComponent::ComponentInfo() const {
    TqxComponentInfo* info = qxcComponentInfo.load(std::memory_order_acquire);
    if (info)
        return info;
    TqxComponentInfo* made = const_cast<TqxComponent*>(this)->CreateComponentInfo();
    // The reference is taken before publishing, because another thread may use the object as soon
    // as the exchange succeeds.
    made->_AddRef();
    TqxComponentInfo* expected = nullptr;
    if (qxcComponentInfo.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
        return made;
    // Another thread published first: keep its object.
    made->Disconnect();
    made->_Release();
    // The failed exchange has stored the winner's pointer in expected. The strong form does not
    // fail spuriously, so it is not null.
    return expected;
}

TqxComponentInfo* TqxComponent::CreateComponentInfo() {
    return TqxInterfacedObject::Create<TqxComponentInfo>(this);
}

int32_t TqxComponent::qxcCreateInstance(TqxSessionID, uint32_t aClassID, void* aOuter,
                                        uint32_t aInterfaceID, void** aInterface) {
    if (aClassID != qxComponentInfoClassID || aOuter != nullptr)
        return qxE_NOTIMPL;
    TqxComponentInfo* info = ComponentInfo();
    void* result = nullptr;
    // Each case casts to the exact interface before the pointer becomes void*, because the caller
    // reads it back as that type and the interfaces of one object can lie at different addresses.
    switch (aInterfaceID) {
    case qxiiComponentInfo31000:
        result = static_cast<IqxComponentInfo31000*>(info);
        break;
    case qxiiLoggableComponentInfo31000:
        // For an information object of another kind dynamic_cast gives nullptr, which stays null
        // through the outer cast and ends in qxE_NOINTERFACE.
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
    // The caller's reference is added only once the interface is found; on failure no reference is
    // taken and *aInterface is left untouched.
    info->_AddRef();
    *aInterface = result;
    return qxS_OK;
}

// ---- TqxRegisterableComponent ----------------------------------------------------

void TqxRegisterableComponent::Register(const TqxClass& aClass) {
    // Looked up first so that a duplicate raises a component exception; the registry itself would
    // raise EStringListError.
    if (componentRegistry().Find(aClass.ClassName()) != nullptr) {
        const std::u16string text = qxFormat(fmt(kAlreadyRegistered).c_str(), aClass.ClassName());
        // There is no instance whose RaiseException could choose the class, so the metaclass
        // decides. State components are tested before loggable ones, from which they derive, or
        // they would get the more general exception.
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

const TqxRegisterableComponent::ClassRefType*
TqxRegisterableComponent::FindRegisteredClass(std::u16string_view aClassName) {
    // Gives nullptr for an unknown name and also for a metaclass that is not of this ClassRefType.
    return dynamic_cast<const ClassRefType*>(componentRegistry().Find(aClassName));
}

void TqxRegisterableComponent::GetRegisteredClasses(const TqxClass& aBase, TqxClassEntries& aList) {
    TqxClassEntries all;
    componentRegistry().GetRegistered(all, true);
    aList.clear();
    // The entries are moved out of a local copy, so the registry is unchanged and the name order
    // is kept. aBase itself is included when registered, since a class inherits from itself.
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

// ---- Settings stream ---------------------------------------------------------
//
// A component's own stream, each class level after its parent's (see
// TqxStateComponent for the state level):
//   component level    integer 1 (block version), string Name

void TqxComponent::SaveSettingsToStream(TqxWriter& aWriter) {
    qxAssert(!Name().empty());
    // The version comes first so that loading can refuse a foreign block before reading further.
    // LoadSettingsFromStream must read in exactly this order, as subclasses continue where this
    // block ends.
    aWriter.WriteInteger(kBlockVersion);
    aWriter.WriteString(Name());
}

void TqxComponent::LoadSettingsFromStream(TqxReader& aReader) {
    // The name identifies the stream's owner: a component named "Db1" accepts a stream saved as
    // "DB1" and refuses one saved as "Db2".
    qxAssert(!Name().empty());
    if (aReader.ReadInteger() != kBlockVersion)
        RaiseComponentError(qxeIncompatibleStream);
    // A stream of another component is refused like any foreign stream.
    if (!qxSameNameIC(aReader.ReadString(), Name()))
        RaiseComponentError(qxeIncompatibleStream);
}

namespace {
std::atomic<TqxLoginPrompt> componentLoginPrompt{nullptr};
} // namespace

TqxLoginPrompt qxLoginPrompt() {
    // May be nullptr, so callers have to test it before calling. The acquire pairs with the
    // release in qxSetLoginPrompt: what the installing thread wrote beforehand is visible to a
    // thread that reads the new prompt.
    return componentLoginPrompt.load(std::memory_order_acquire);
}

void qxSetLoginPrompt(TqxLoginPrompt aPrompt) {
    componentLoginPrompt.store(aPrompt, std::memory_order_release);
}

/*
 * Joins several filters into one that accepts a record only if all of them do. The descriptor hub
 * and the engine hub each own a list, and each can be built from the other, item by item and in
 * the same order. Activation, deactivation and disconnecting are passed down to the members, while
 * the state questions are answered yes as soon as one member says yes. Removing filters can
 * dissolve the engine hub: when one is left, it takes the hub's place in the caller's variable.
 * Both classes are registered and unregistered as a pair under a mutex.
 */
#include "engine/storage/keys/qxsrFilterEngineHub.h"

#include <algorithm>
#include <mutex>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"

namespace {

// Frees the items of a list from the last to the first.
template <class T>
void freeLastFirst(std::vector<std::unique_ptr<T>>& aList) {
    // The destructor of a vector does not promise an order for its elements, so the list is
    // emptied from the back by hand.
    while (!aList.empty())
        aList.pop_back();
}

} // namespace

// ---- TqxFilterDescriptorHub -------------------------------------------------------------

TqxFilterDescriptorHub::TqxFilterDescriptorHub(TStream&) {
    RaiseNoStreamForm(u"TqxFilterDescriptorHub");
}

TqxFilterDescriptorHub::~TqxFilterDescriptorHub() {
    freeLastFirst(fdhList);
}

void TqxFilterDescriptorHub::AddFilter(std::unique_ptr<TqxBaseFilterDescriptor> aFilter) {
    fdhList.push_back(std::move(aFilter));
}

void TqxFilterDescriptorHub::RemoveFilter(int32_t aPosition) {
    // Called only for its range check, which throws before erase could be given an iterator
    // outside the list.
    fdhGetFilter(aPosition);
    fdhList.erase(fdhList.begin() + aPosition);
}

// Unlike removal by position, a filter that is not in the list is ignored. A filter that is found
// gets destroyed, so aFilter must not be used afterwards.
void TqxFilterDescriptorHub::RemoveFilter(const TqxBaseFilterDescriptor* aFilter) {
    const auto it = std::find_if(fdhList.begin(), fdhList.end(),
                                 [&](const auto& f) { return f.get() == aFilter; });
    if (it != fdhList.end())
        fdhList.erase(it);
}

TqxBaseFilterDescriptor& TqxFilterDescriptorHub::fdhGetFilter(int32_t aPosition) const {
    // With three filters the positions 0 to 2 are valid, and both -1 and 3 throw.
    if (aPosition < 0 || aPosition >= FilterCount())
        throw EListError(qxSListIndexError, aPosition);
    return *fdhList[size_t(aPosition)];
}

void TqxFilterDescriptorHub::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseFilterDescriptor::DescribeTo(aWriter);
    for (int32_t i = 0; i < FilterCount(); ++i) {
        aWriter.BeginChild(u"Filters[" + qxIntToStr(i) + u"]");
        fdhList[size_t(i)]->DescribeTo(aWriter);
        aWriter.EndChild();
    }
}

// ---- TqxFilterEngineHub -----------------------------------------------------------------

TqxFilterEngineHub::TqxFilterEngineHub(std::unique_ptr<TqxBaseFilterEngine> aFilter1,
                                       std::unique_ptr<TqxBaseFilterEngine> aFilter2)
    : TqxBaseFilterEngine(aFilter1->FieldsSource()) {
    // The base initializer has already read the fields source from aFilter1, which must happen
    // before the pointer is moved away here. For the same reason aFilter1 must not be null.
    AddFilter(std::move(aFilter1));
    AddFilter(std::move(aFilter2));
}

TqxFilterEngineHub::TqxFilterEngineHub(const TqxBaseFilterDescriptor& aDescriptor,
                                       IqxFieldsSource* aFieldsSource)
    : TqxBaseFilterEngine(aDescriptor, aFieldsSource) {
    // The parameter has the base type, so a descriptor of another kind can arrive here. It is
    // refused before a member is created.
    const auto* hub = dynamic_cast<const TqxFilterDescriptorHub*>(&aDescriptor);
    if (hub == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    for (int32_t i = 0; i < hub->FilterCount(); ++i)
        AddFilter(TqxBaseFilterEngine::CreateFor(hub->fdhGetFilter(i), aFieldsSource));
}

TqxFilterEngineHub::TqxFilterEngineHub(IqxFieldsSource* aFieldsSource)
    : TqxBaseFilterEngine(aFieldsSource) {}

TqxFilterEngineHub::~TqxFilterEngineHub() {
    freeLastFirst(fehList);
}

void TqxFilterEngineHub::AddFilter(std::unique_ptr<TqxBaseFilterEngine> aFilter) {
    fehList.push_back(std::move(aFilter));
}

TqxBaseFilterEngine& TqxFilterEngineHub::fehGetFilter(int32_t aPosition) const {
    if (aPosition < 0 || aPosition >= FilterCount())
        throw EListError(qxSListIndexError, aPosition);
    return *fehList[size_t(aPosition)];
}

std::unique_ptr<TqxBaseFilterEngine>
TqxFilterEngineHub::Duplicate(IqxFieldsSource* aFieldsSource) const {
    // The copies are bound to aFieldsSource and not to the source of this hub. If copying one of
    // them throws, the unfinished hub frees those already added.
    auto hub = std::make_unique<TqxFilterEngineHub>(aFieldsSource);
    for (const auto& filter : fehList)
        hub->AddFilter(filter->Duplicate(aFieldsSource));
    return hub;
}

std::unique_ptr<TqxBaseFilterDescriptor> TqxFilterEngineHub::CreateDescriptor() const {
    auto hub = std::make_unique<TqxFilterDescriptorHub>();
    for (const auto& filter : fehList)
        hub->AddFilter(filter->CreateDescriptor());
    return hub;
}

bool TqxFilterEngineHub::MatchesBuffer(const uint8_t* aBuffer) {
    // Stops at the first filter that rejects the record. A hub without filters accepts every
    // record.
    for (const auto& filter : fehList)
        if (!filter->MatchesBuffer(aBuffer))
            return false;
    return true;
}

// On success aFilterVar may hold another engine or nothing, and this hub may be gone, so a caller
// must go on with aFilterVar and not with an older pointer to the hub.
uint32_t TqxFilterEngineHub::RemoveFilter(TqxFilterID aFilterID,
                                          std::unique_ptr<TqxBaseFilterEngine>& aFilterVar) {
    // The hub's own handle: the hub goes, and with it every filter.
    const uint32_t inherited = TqxBaseFilterEngine::RemoveFilter(aFilterID, aFilterVar);
    // Only an invalid handle means that the base did not recognize it; any other code, success
    // included, is the final answer.
    if (inherited != qxeInvalidFilterHandle)
        return inherited;
    const auto it = std::find_if(fehList.begin(), fehList.end(),
                                 [&](const auto& f) { return f->FilterID() == aFilterID; });
    if (it == fehList.end())
        return qxeInvalidFilterHandle;
    // The steps below may replace or reset this variable to free the hub, which is right only if
    // it is the hub's owner.
    qxAssert(aFilterVar.get() == this);
    fehList.erase(it);
    // Going from three filters to two keeps the hub, and going from two to one dissolves it.
    if (fehList.size() == 1) {
        // The last filter takes the hub's place; this frees the hub.
        std::unique_ptr<TqxBaseFilterEngine> last = std::move(fehList.front());
        fehList.clear();
        // Destroys this object, so the remaining filter had to be moved to a local first and no
        // member may be touched from here on.
        aFilterVar = std::move(last);
    } else if (fehList.empty()) {
        // Reached when the hub held a single filter. This too destroys the object, and only a
        // constant is returned after it.
        aFilterVar.reset();
    }
    return 0;
}

// Offers an operation to the filters in order. A nonzero handle stops at the first filter that
// returns 0; handle 0 goes to every filter, and the code of the last one is returned. An empty hub
// gives qxeInvalidFilterHandle.
template <class F>
uint32_t TqxFilterEngineHub::PassHandle(TqxFilterID aFilterID, F aOperation) {
    uint32_t result = qxeInvalidFilterHandle;
    for (const auto& filter : fehList) {
        result = aOperation(*filter);
        if (aFilterID != 0 && result == 0)
            return 0;
    }
    return result;
}

uint32_t TqxFilterEngineHub::ActivateFilter(TqxFilterID aFilterID) {
    return PassHandle(aFilterID,
                      [&](TqxBaseFilterEngine& f) { return f.ActivateFilter(aFilterID); });
}

uint32_t TqxFilterEngineHub::DeactivateFilter(TqxFilterID aFilterID) {
    return PassHandle(aFilterID,
                      [&](TqxBaseFilterEngine& f) { return f.DeactivateFilter(aFilterID); });
}

void TqxFilterEngineHub::Disconnect() {
    TqxBaseFilterEngine::Disconnect();
    for (const auto& filter : fehList)
        filter->Disconnect();
}

template <class F>
bool TqxFilterEngineHub::Any(F aQuestion) const {
    // An empty hub answers false to each of these questions.
    return std::any_of(fehList.begin(), fehList.end(),
                       [&](const auto& f) { return aQuestion(*f); });
}

bool TqxFilterEngineHub::Active() const {
    return Any([](const TqxBaseFilterEngine& f) { return f.Active(); });
}

bool TqxFilterEngineHub::IsEvalLocal() const {
    return Any([](const TqxBaseFilterEngine& f) { return f.IsEvalLocal(); });
}

// Not the opposite of IsEvalLocal: with one local and one remote member, both are true.
bool TqxFilterEngineHub::IsEvalRemote() const {
    return Any([](const TqxBaseFilterEngine& f) { return f.IsEvalRemote(); });
}

// ---- Registration -----------------------------------------------------------------------

namespace {

// Guards the flag together with the registrations, so two threads cannot both find it false and
// register twice.
std::mutex gHubMutex;
bool gHubRegistered = false;

} // namespace

void qxRegisterFilterHub() {
    std::lock_guard<std::mutex> lock(gHubMutex);
    if (gHubRegistered)
        return;
    TqxRegisterableClasses::Register(TqxFilterDescriptorHub::StaticClass());
    TqxRegisterableClasses::Register(TqxFilterEngineHub::StaticClass());
    // Set only after both calls, so if one throws, the flag does not claim a finished
    // registration.
    gHubRegistered = true;
}

void qxUnregisterFilterHub() {
    std::lock_guard<std::mutex> lock(gHubMutex);
    if (!gHubRegistered)
        return;
    // Undoes the registration in reverse order.
    TqxRegisterableClasses::Unregister(TqxFilterEngineHub::StaticClass());
    TqxRegisterableClasses::Unregister(TqxFilterDescriptorHub::StaticClass());
    gHubRegistered = false;
}

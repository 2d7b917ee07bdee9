/*
 * Carries the life of the engine's objects from registration as a live handle to release, along
 * with their extenders, options and lookup by instance path. Objects form a chain through their
 * parents, which is climbed to find the engine, effective option values and the security setting.
 * Creation tells the engine first, then the parent's extenders, then the object's own, and counts
 * the object last; destruction marks and uncounts it before telling its own extenders and then the
 * parent's. Extenders hang in a linked list under a lock made on first use. Failures in closing
 * and in extender calls are turned into error codes, and the timeout objects run closing and
 * option calls under a shared lock.
 */
#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/ll/components/qxllComponentInfo.h"

#include <thread>

#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/threads/qxllSystem.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"

namespace {

constexpr std::u16string_view kSelf = u"<Self>";
constexpr std::u16string_view kSession = u"<Session>";
constexpr std::u16string_view kExtenders = u"<Extenders>";

std::u16string_view boolText(bool aValue) {
    return aValue ? u"True" : u"False";
}

// Callers may pass no place for the interface; when they do pass one, it is cleared so that a
// failed request leaves no old pointer in it.
void clearInterface(void** aInterface) {
    if (aInterface)
        *aInterface = nullptr;
}

// A conversion without an engine: no event log.
uint32_t convertWithoutEngine(std::exception_ptr aException, TqxAbstractServerObject* aObject) {
    return qxConvertException(aException, nullptr, dynamic_cast<IqxExceptionData*>(aObject),
                              aObject ? aObject->MinVersion() : qxEngineVersion);
}

// A release's failure, converted by the object's engine when there is one.
uint32_t convertReleaseError(TqxBaseServerEngine* aEngine, std::exception_ptr aException) {
    // No object is passed to either conversion, because the object being released may already be
    // gone when its failure is converted.
    return aEngine ? aEngine->bseConvertException(aException, nullptr)
                   : convertWithoutEngine(aException, nullptr);
}

} // namespace

// Splits at the first dot only, so "<Session>.<Self>.x" gives "<Session>" and "<Self>.x". A name
// without a dot, or with nothing after it, gets "<Self>" as its rest. Both parts are views into
// aName or the constant, so the text behind aName must outlive the result.
TqxInstancePath qxSplitInstancePath(std::u16string_view aName) {
    const size_t dot = aName.find(u'.');
    TqxInstancePath path{aName.substr(0, dot), {}};
    if (dot != std::u16string_view::npos)
        path.rest = aName.substr(dot + 1);
    if (path.rest.empty())
        path.rest = kSelf;
    return path;
}

std::u16string qxServerObjectText(const TqxAbstractServerObject* aObject) {
    if (aObject == nullptr)
        return u"nil";
    return qxFormat("%s #%u", aObject->ClassName(), aObject->RemoteID());
}

// ---- TqxAbstractServerObject -----------------------------------------------

TqxAbstractServerObject::TqxAbstractServerObject(TqxAbstractSession* aSession)
    : asoSession(aSession), asoID(qxRegisterLiveObject(static_cast<TqxObject*>(this))) {}

// Both calls do nothing when BeforeDestruction has made them already. They are repeated for an
// object whose derived constructor throws, where C++ runs this destructor alone.
TqxAbstractServerObject::~TqxAbstractServerObject() {
    EndHandle();
    asoCountOut();
}

// The exchange lets exactly one caller unregister the handle, however often and from whichever
// thread this is called.
void TqxAbstractServerObject::EndHandle() {
    if (!asoHandleEnded.exchange(true))
        qxUnregisterLiveObject(asoID);
}

void TqxAbstractServerObject::Free() {
    // The first caller sets the flag and goes on to release; a second call, such as one made from
    // within the destruction, returns at once.
    if (asoDestroying.exchange(true))
        return;
    // The release sets the pointer it is given to null, and "this" cannot be passed for that,
    // hence the local copy.
    TqxAbstractServerObject* self = this;
    qxReleaseAndNil(self);
}

// Marks the object first, so that LookupByID refuses it from here on, and ends the handle before
// PrepareDestroy starts to take things down. The flag is stored again for a release that did not
// come through Free.
void TqxAbstractServerObject::BeforeDestruction() {
    asoDestroying.store(true);
    asoCountOut();
    EndHandle();
    PrepareDestroy();
}

// Counts the object at most once. The engine and the kind are kept, so that asoCountOut takes the
// same count back from the same engine without asking the object or its parents again during
// destruction.
void TqxAbstractServerObject::asoCountIn() {
    const TqxCountedObject kind = asoCountedAs();
    if (kind == coNone || asoCountedIn != nullptr)
        return;
    if (TqxBaseServerEngine* engine = asoGetServerEngine()) {
        engine->bseCountObject(kind, 1);
        asoCountedIn = engine;
        asoCountedKind = kind;
    }
}

void TqxAbstractServerObject::asoCountOut() {
    // Taking the pointer out with the exchange makes later calls harmless: BeforeDestruction and
    // the destructor both come here, yet the count drops by one.
    if (TqxBaseServerEngine* engine = std::exchange(asoCountedIn, nullptr))
        engine->bseCountObject(asoCountedKind, -1);
}

uint32_t TqxAbstractServerObject::Close() {
    if (Destroying())
        return qxeIllegalReentry;
    // Fetched before Free, because afterwards the object can no longer be asked for it, and a
    // failure still has to be converted.
    TqxBaseServerEngine* engine = asoGetServerEngine();
    try {
        Free();
    } catch (...) {
        return convertReleaseError(engine, std::current_exception());
    }
    return 0;
}

bool TqxAbstractServerObject::IsSession() const {
    return ClassType().InheritsFrom(TqxAbstractSession::StaticClass());
}

int32_t TqxAbstractServerObject::MinVersion() const {
    return asoSession ? asoSession->MinVersion() : qxEngineVersion;
}

void TqxAbstractServerObject::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxPersistent::DescribeTo(aWriter);
    aWriter.WriteValue(u"Destroying", boolText(Destroying()));
}

int32_t TqxAbstractServerObject::QueryInterface(uint32_t, void*, uint32_t, void** aInterface) {
    clearInterface(aInterface);
    return qxE_NOINTERFACE;
}

uint32_t TqxAbstractServerObject::asoConvertException(std::exception_ptr aException) {
    if (TqxBaseServerEngine* engine = asoGetServerEngine())
        return engine->bseConvertException(aException, this);
    return convertWithoutEngine(aException, this);
}

// Succeeds only for a live object of the class or one derived from it, not in destruction, and
// owned by the given session. Each failure, an exception included, gives qxeInvalidHandle with
// aBase null, so a caller cannot tell the reasons apart.
uint32_t TqxAbstractServerObject::LookupByID(const TqxClass& aClass, TqxSessionID aSessionID,
                                             TqxBaseID aBaseID, TqxAbstractServerObject*& aBase) {
    aBase = nullptr;
    try {
        TqxObject* object = nullptr;
        if (!qxIsValidObject(aBaseID, object))
            return qxeInvalidHandle;
        auto* found = dynamic_cast<TqxAbstractServerObject*>(object);
        if (found == nullptr || !found->ClassType().InheritsFrom(aClass) || found->Destroying())
            return qxeInvalidHandle;
        // An object without a session counts as owned by session 0. A session itself has none
        // above it, so it is found with aSessionID 0 and not with its own ID.
        const TqxSessionID owner = found->asoSession ? found->asoSession->RemoteID() : 0;
        if (owner != aSessionID)
            return qxeInvalidHandle;
        aBase = found;
        return 0;
    } catch (...) {
        aBase = nullptr;
        return qxeInvalidHandle;
    }
}

// Works through the path one head at a time. On a cursor, "<Session>" splits into "<Session>" and
// "<Self>", so the session is called with "<Self>" and answers through QueryInterface. Other heads
// are names that the engine resolves.
int32_t TqxAbstractServerObject::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                                   void* aOuter, uint32_t aInterfaceID,
                                                   void** aInterface) {
    const auto [head, rest] = qxSplitInstancePath(aName);
    if (head == kSelf) {
        // "<Self>" splits into "<Self>" and "<Self>", so this test is what ends the recursion.
        if (rest == kSelf)
            return QueryInterface(aClassID, aOuter, aInterfaceID, aInterface);
        return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
    }
    if (head == kSession) {
        TqxAbstractServerObject* session =
            IsSession() ? this : static_cast<TqxAbstractServerObject*>(asoSession);
        if (session == nullptr) {
            clearInterface(aInterface);
            return qxE_NOINTERFACE;
        }
        return session->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
    }
    TqxBaseServerEngine* engine = asoGetServerEngine();
    if (engine == nullptr) {
        clearInterface(aInterface);
        return qxE_NOINTERFACE;
    }
    const TqxSessionID session =
        IsSession() ? RemoteID() : (asoSession ? asoSession->RemoteID() : 0);
    // The whole name goes to the engine, not just the rest, since its head has not been used up
    // here.
    return engine->bseCreateInstanceByName(session, aName, aClassID, aOuter, aInterfaceID,
                                           aInterface);
}

// ---- TqxExtendableServerObject ---------------------------------------------

TqxAbstractSession* TqxExtendableServerObject::SessionOf(TqxExtendableServerObject* aParent) {
    if (aParent == nullptr)
        return nullptr;
    // A session has no session above it: a parent that has one is not a
    // session, and its class is not searched (a cursor made at every run).
    if (TqxAbstractSession* session = aParent->Session())
        return session;
    return aParent->IsSession() ? static_cast<TqxAbstractSession*>(aParent) : nullptr;
}

TqxExtendableServerObject::TqxExtendableServerObject(TqxExtendableServerObject* aParent)
    : TqxAbstractServerObject(SessionOf(aParent)), esoParent(aParent) {}

TqxExtendableServerObject::~TqxExtendableServerObject() {
    // The extenders must go before their lock: DetachExtender asks ExtendersLock for it, which
    // would make a new lock if the old one were already deleted.
    FreeExtenders();
    delete esoExtendersLock.exchange(nullptr);
    // Reports to the engine remembered at creation, and only if that engine was told of the object
    // in AfterConstruction.
    if (TqxBaseServerEngine* engine = std::exchange(esoToldEngine, nullptr))
        engine->bseExtendableObjectDestroyed(this);
}

// Climbs parent by parent and gives null when the top of the chain has no engine to offer, so
// callers have to allow for null.
TqxBaseServerEngine* TqxExtendableServerObject::asoGetServerEngine() const {
    const TqxExtendableServerObject* parent = esoParent;
    return parent ? parent->asoGetServerEngine() : nullptr;
}

// A nonzero code from the parent's extenders keeps the object's own from being asked, and either
// refusal is raised as an exception. Counting comes last, so a refused object never enters the
// engine's counts.
void TqxExtendableServerObject::AfterConstruction() {
    TqxAbstractServerObject::AfterConstruction();
    if (TqxBaseServerEngine* engine = asoGetServerEngine()) {
        esoToldEngine = engine;
        engine->bseExtendableObjectCreated(this);
    }
    uint32_t code = 0;
    if (esoParent && esoParent->esoTellsOf(eaChildCreate))
        code = esoParent->NotifyExtenders(eaChildCreate, false, {static_cast<TqxObject*>(this)});
    if (code == 0 && esoTellsOf(eaCreate))
        code = NotifyExtenders(eaCreate, false);
    if (code != 0)
        RaiseRefused(code);
    asoCountIn();
}

void TqxExtendableServerObject::RaiseRefused(uint32_t aCode) {
    qxRaiseServerError(asoGetServerEngine(), aCode);
}

// Extenders are told while the object and its list are still whole, its own first and then the
// parent's, the reverse of creation. Their codes are dropped, since a destruction that has begun
// cannot be refused.
void TqxExtendableServerObject::BeforeDestruction() {
    asoDestroying.store(true);
    asoCountOut();
    if (esoTellsOf(eaDestroy))
        NotifyExtenders(eaDestroy, true);
    if (esoParent && esoParent->esoTellsOf(eaChildDestroy))
        esoParent->NotifyExtenders(eaChildDestroy, true, {static_cast<TqxObject*>(this)});
    TqxAbstractServerObject::BeforeDestruction();
}

void TqxExtendableServerObject::PrepareDestroy() {
    TqxAbstractServerObject::PrepareDestroy();
    TqxPadlock* lock = esoExtendersLock.load(std::memory_order_acquire);
    // The lock is made by the first AttachExtender, so no lock means that no extender has ever
    // been attached.
    if (lock == nullptr)
        return;
    TqxPadlockGuard hold(*lock);
    for (TqxBaseEngineExtender* e = esoExtendersHead; e; e = e->beeExtendableObjectNext) {
        try {
            e->PrepareDestroy();
        } catch (...) {
            // Caught for each extender separately, so that one failing does not keep the rest from
            // being prepared.
            asoConvertException(std::current_exception());
        }
    }
}

// Makes the lock on first use and hands it back unlocked; the caller takes it with a guard. It is
// not replaced before the destructor, so the reference stays valid for the object's life.
TqxPadlock& TqxExtendableServerObject::ExtendersLock() {
    TqxPadlock::CreateAndLock(esoExtendersLock, false);
    TqxPadlock* lock = esoExtendersLock.load(std::memory_order_acquire);
    lock->Unlock();
    return *lock;
}

// Appends at the tail, so extenders are notified in the order they were attached. The extender's
// next pointer is not set here and must already be null, as DetachExtender leaves it.
void TqxExtendableServerObject::AttachExtender(TqxBaseEngineExtender* aExtender) {
    TqxPadlockGuard hold(ExtendersLock());
    aExtender->beeExtendableObjectPrev = esoExtendersTail;
    if (esoExtendersTail)
        esoExtendersTail->beeExtendableObjectNext = aExtender;
    else
        esoExtendersHead = aExtender;
    esoExtendersTail = aExtender;
    // Joins the extender's actions, as they are now, to the union for the whole list.
    // DetachExtender takes no bits out, so the union may name actions that no attached extender
    // wants any more.
    esoExtendersActions.fetch_or(aExtender->beeActions.Bits());
}

void TqxExtendableServerObject::DetachExtender(TqxBaseEngineExtender* aExtender) {
    TqxPadlockGuard hold(ExtendersLock());
    if (aExtender->beeExtendableObjectPrev)
        aExtender->beeExtendableObjectPrev->beeExtendableObjectNext =
            aExtender->beeExtendableObjectNext;
    else
        esoExtendersHead = aExtender->beeExtendableObjectNext;
    if (aExtender->beeExtendableObjectNext)
        aExtender->beeExtendableObjectNext->beeExtendableObjectPrev =
            aExtender->beeExtendableObjectPrev;
    else
        esoExtendersTail = aExtender->beeExtendableObjectPrev;
    // Both links are cleared so that the extender can be attached again and does not point into a
    // list it has left.
    aExtender->beeExtendableObjectPrev = aExtender->beeExtendableObjectNext = nullptr;
}

void TqxExtendableServerObject::FreeExtenders() {
    TqxPadlock* lock = esoExtendersLock.load(std::memory_order_acquire);
    if (lock == nullptr)
        return;
    // Starts from the head on each pass, because the list can change while the lock is free
    // between passes.
    for (;;) {
        TqxBaseEngineExtender* e;
        bool left;
        {
            TqxPadlockGuard hold(*lock);
            e = esoExtendersHead;
            // Setting beeClaimed decides who frees an extender: whoever finds it false owns the
            // release, so this loop and a stopping monitor cannot both free the same one.
            while (e && e->beeClaimed.exchange(true))
                e = e->beeExtendableObjectNext;
            left = esoExtendersHead != nullptr;
        }
        if (e) {
            // Released after the guard has ended, because unlinking an extender from the list
            // needs the same lock.
            qxReleaseAndNil(e);
        } else if (left) {
            // Every extender left is being freed by its stopping monitor,
            // which unlinks it from this list in a moment.
            std::this_thread::yield();
        } else {
            return;
        }
    }
}

// Asks the extenders in list order until one gives a nonzero code, which becomes the result. An
// exception counts as such a code and also ends the round, so the function reports failures by its
// result, which the destruction path relies on.
uint32_t TqxExtendableServerObject::NotifyExtenders(TqxEngineAction aAction, bool aBefore,
                                                    TqxVarRecs aArgs) {
    if (!ExtendersTake(aAction))
        return 0;
    TqxPadlock* lock = esoExtendersLock.load(std::memory_order_acquire);
    if (lock == nullptr)
        return 0;
    uint32_t result = 0;
    try {
        TqxPadlockGuard hold(*lock);
        for (TqxBaseEngineExtender* e = esoExtendersHead; e && result == 0;
             e = e->beeExtendableObjectNext) {
            // Needed besides the test at the top, which speaks for the list as a whole and not for
            // this extender.
            if (!e->beeActions.Contains(aAction))
                continue;
            try {
                result = e->Notify(aAction, aBefore, aArgs);
            } catch (...) {
                result = asoConvertException(std::current_exception());
            }
        }
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    return result;
}

TqxBaseEngineExtender*
TqxExtendableServerObject::GetExtenderOfType(const TqxClass& aExtenderClass) const {
    TqxPadlock* lock = esoExtendersLock.load(std::memory_order_acquire);
    if (lock == nullptr)
        return nullptr;
    // The lock covers the search only. Whoever uses the returned extender must make sure by other
    // means that it is not freed meanwhile.
    TqxPadlockGuard hold(*lock);
    TqxBaseEngineExtender* e = esoExtendersHead;
    while (e && !e->ClassType().InheritsFrom(aExtenderClass))
        e = e->beeExtendableObjectNext;
    return e;
}

// The first extender that answers qxS_OK wins. If none does, the code of the last one asked is
// returned, or qxE_NOINTERFACE when the list is empty.
int32_t TqxExtendableServerObject::esoCreateInstanceFromExtenders(uint32_t aClassID, void* aOuter,
                                                                  uint32_t aInterfaceID,
                                                                  void** aInterface) {
    clearInterface(aInterface);
    TqxPadlock* lock = esoExtendersLock.load(std::memory_order_acquire);
    if (lock == nullptr)
        return qxE_NOINTERFACE;
    int32_t result = qxE_NOINTERFACE;
    TqxPadlockGuard hold(*lock);
    for (TqxBaseEngineExtender* e = esoExtendersHead; e && result != qxS_OK;
         e = e->beeExtendableObjectNext)
        result = e->beeCreateInstance(aClassID, aOuter, aInterfaceID, aInterface);
    return result;
}

int32_t TqxExtendableServerObject::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                                     void* aOuter, uint32_t aInterfaceID,
                                                     void** aInterface) {
    // Compares the whole name, so "<Extenders>" must be the last step of a path:
    // "<Session>.<Extenders>" gets here once the session is called with the rest, while
    // "<Extenders>.x" goes on to the base class.
    if (aName == kExtenders)
        return esoCreateInstanceFromExtenders(aClassID, aOuter, aInterfaceID, aInterface);
    return TqxAbstractServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                      aInterface);
}

// The setting is a counter, on from 1 upwards, and it is inherited: one ancestor with a count of 1
// is enough for the objects below it.
bool TqxExtendableServerObject::IgnoreSecurity() const {
    for (const TqxExtendableServerObject* o = this; o; o = o->esoParent)
        if (o->esoIgnoreSecurity.load() >= 1)
            return true;
    return false;
}

void TqxExtendableServerObject::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxAbstractServerObject::DescribeTo(aWriter);
    aWriter.BeginChild(u"Options");
    if (esoOptions)
        for (int32_t i = 0; i < esoOptions->Count(); ++i)
            aWriter.WriteValue(esoOptions->Names(i), esoOptions->ValueFromIndex(i));
    aWriter.EndChild();
}

uint32_t TqxExtendableServerObject::esoOptionClear(std::u16string_view aName) {
    if (!esoOptions)
        return qxeObjectNotFound;
    const int32_t index = esoOptions->IndexOfName(aName);
    if (index < 0)
        return qxeObjectNotFound;
    esoOptions->Delete(index);
    // The list is dropped with its last option, so an object without options holds none, and the
    // other methods take null to mean that there are none.
    if (esoOptions->Count() == 0)
        esoOptions.reset();
    // The hooks run after the list has changed, the general one before the one for the name.
    // Clearing reports an empty value.
    esoOptionsChanged();
    esoOptionChanged(aName, {});
    return 0;
}

uint32_t TqxExtendableServerObject::esoOptionSet(std::u16string_view aName,
                                                 std::u16string_view aValue) {
    if (!esoOptions)
        esoOptions = std::make_unique<TStringList>();
    esoOptions->SetValue(aName, aValue);
    esoOptionsChanged();
    esoOptionChanged(aName, aValue);
    return 0;
}

uint32_t TqxExtendableServerObject::esoOptionGet(std::u16string_view aName,
                                                 std::u16string& aValue) {
    aValue.clear();
    if (!esoOptions)
        return qxeObjectNotFound;
    const int32_t index = esoOptions->IndexOfName(aName);
    if (index < 0)
        return qxeObjectNotFound;
    aValue = esoOptions->ValueFromIndex(index);
    return 0;
}

uint32_t TqxExtendableServerObject::esoOptionGetParent(std::u16string_view aName,
                                                       std::u16string& aValue) {
    aValue.clear();
    TqxExtendableServerObject* parent = esoGetParent();
    if (parent == nullptr)
        return qxeObjectNotFound;
    return parent->esoOptionGetEffective(aName, aValue);
}

// Only qxeObjectNotFound sends the search on to the parent, which searches in the same way. An
// option set to "1" on the grandparent alone is missed twice and found on the third object; with
// no parent left, qxeObjectNotFound stands.
uint32_t TqxExtendableServerObject::esoOptionGetEffective(std::u16string_view aName,
                                                          std::u16string& aValue) {
    uint32_t result = esoOptionGet(aName, aValue);
    if (result == qxeObjectNotFound)
        result = esoOptionGetParent(aName, aValue);
    return result;
}

uint32_t TqxExtendableServerObject::esoOptionList(TStringList& aList) {
    aList.Clear();
    if (esoOptions)
        aList.AddStrings(*esoOptions);
    return 0;
}

uint32_t TqxExtendableServerObject::esoOptionListParent(TStringList& aList) {
    if (TqxExtendableServerObject* parent = esoGetParent())
        return parent->esoOptionList(aList);
    return 0;
}

// Own options win over the parent's: with A=1 here and A=2, B=3 on the parent, the result is A=1,
// B=3. The later steps run even after a failure, and the first nonzero code is the one returned.
uint32_t TqxExtendableServerObject::esoOptionListEffective(TStringList& aList) {
    aList.Clear();
    uint32_t result = esoOptionList(aList);
    TStringList parentLines;
    const uint32_t parentResult = esoOptionListParent(parentLines);
    if (result == 0)
        result = parentResult;
    const uint32_t mergeResult = esoOptionListMerge(aList, parentLines);
    if (result == 0)
        result = mergeResult;
    return result;
}

uint32_t TqxExtendableServerObject::esoOptionListMerge(TStringList& aTarget,
                                                       const TStringList& aSource) {
    for (int32_t i = 0; i < aSource.Count(); ++i) {
        const std::u16string name = aSource.Names(i);
        // A name already in the target keeps its value, so the order of merging sets the
        // precedence: nearer objects must be merged first.
        if (aTarget.IndexOfName(name) < 0)
            aTarget.SetValue(name, aSource.ValueFromIndex(i));
    }
    return 0;
}

uint32_t TqxExtendableServerObject::OptionClear(std::u16string_view aName) {
    return esoOptionClear(aName);
}

uint32_t TqxExtendableServerObject::OptionSet(std::u16string_view aName,
                                              std::u16string_view aValue) {
    return esoOptionSet(aName, aValue);
}

uint32_t TqxExtendableServerObject::OptionGet(std::u16string_view aName, std::u16string& aValue) {
    return esoOptionGet(aName, aValue);
}

uint32_t TqxExtendableServerObject::OptionGetEffective(std::u16string_view aName,
                                                       std::u16string& aValue) {
    return esoOptionGetEffective(aName, aValue);
}

uint32_t TqxExtendableServerObject::OptionList(TStringList& aList) {
    return esoOptionList(aList);
}

uint32_t TqxExtendableServerObject::OptionListEffective(TStringList& aList) {
    return esoOptionListEffective(aList);
}

// ---- TqxLockedOptionsExtendableServerObject --------------------------------

TqxLockedOptionsExtendableServerObject::~TqxLockedOptionsExtendableServerObject() {
    delete loesoOptionsLock.exchange(nullptr);
}

// Made on first use like the lock of the extenders, and returned unlocked for the caller's guard.
// It is const because DescribeTo has to lock as well.
TqxPadlock& TqxLockedOptionsExtendableServerObject::OptionsLock() const {
    TqxPadlock::CreateAndLock(loesoOptionsLock, false);
    TqxPadlock* lock = loesoOptionsLock.load(std::memory_order_acquire);
    lock->Unlock();
    return *lock;
}

uint32_t TqxLockedOptionsExtendableServerObject::esoOptionClear(std::u16string_view aName) {
    TqxPadlockGuard hold(OptionsLock());
    return TqxExtendableServerObject::esoOptionClear(aName);
}

uint32_t TqxLockedOptionsExtendableServerObject::esoOptionSet(std::u16string_view aName,
                                                              std::u16string_view aValue) {
    // The guard spans the whole base method, so the change hooks it calls run with the options
    // lock held.
    TqxPadlockGuard hold(OptionsLock());
    return TqxExtendableServerObject::esoOptionSet(aName, aValue);
}

uint32_t TqxLockedOptionsExtendableServerObject::esoOptionGet(std::u16string_view aName,
                                                              std::u16string& aValue) {
    TqxPadlockGuard hold(OptionsLock());
    return TqxExtendableServerObject::esoOptionGet(aName, aValue);
}

uint32_t TqxLockedOptionsExtendableServerObject::esoOptionList(TStringList& aList) {
    TqxPadlockGuard hold(OptionsLock());
    return TqxExtendableServerObject::esoOptionList(aList);
}

void TqxLockedOptionsExtendableServerObject::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxPadlockGuard hold(OptionsLock());
    TqxExtendableServerObject::DescribeTo(aWriter);
}

// ---- TqxAbstractTimeoutObject ----------------------------------------------

TqxAbstractTimeoutObject::TqxAbstractTimeoutObject(TqxExtendableServerObject* aParent,
                                                   uint32_t aTimeout)
    : TqxExtendableServerObject(aParent), atoTimeout(aTimeout) {}

void TqxAbstractTimeoutObject::atoSetThreadTimeout() const {
    TimeoutSet(atoTimeout, false);
}

// Closes under the shared lock where that lock is usable. The local reference keeps the lock at
// hand after Free has destroyed the object that also refers to it.
uint32_t TqxAbstractTimeoutObject::Close() {
    if (Destroying())
        return qxeIllegalReentry;
    TqxBaseServerEngine* engine = asoGetServerEngine();
    IqxSimpleLockRef lock = atoLock;
    // A lock that has failed for good is not taken; the object is then freed without it.
    if (lock && lock->IsFailedPermanent())
        lock.Reset();
    if (lock)
        lock->Lock();
    uint32_t result = 0;
    try {
        if (lock && IsSession()) {
            // The session's clean-up frees its children when the lock is
            // left.
            lock->Failed(true, false);
            // The reference is reset once the lock is left, so the unlock at the end is not done a
            // second time. The code from the clean-up is dropped, because Free still has to run
            // and decides the result.
            lock->Unlock(result);
            lock.Reset();
            result = 0;
        }
        Free();
    } catch (...) {
        result = convertReleaseError(engine, std::current_exception());
    }
    // Reached with a lock by objects other than sessions, or after a failure. The unlock gets the
    // code and may change it before it is returned.
    if (lock)
        lock->Unlock(result);
    return result;
}

uint32_t TqxAbstractTimeoutObject::OptionClear(std::u16string_view aName) {
    // The call names the base class so that it does not come back to this override; the other
    // option methods below do the same. The lock is thus taken around the outer call, and the base
    // class does the work inside it.
    return atoRunUnderLock([&] { return TqxExtendableServerObject::OptionClear(aName); });
}

uint32_t TqxAbstractTimeoutObject::OptionSet(std::u16string_view aName,
                                             std::u16string_view aValue) {
    return atoRunUnderLock([&] { return TqxExtendableServerObject::OptionSet(aName, aValue); });
}

uint32_t TqxAbstractTimeoutObject::OptionGet(std::u16string_view aName, std::u16string& aValue) {
    return atoRunUnderLock([&] { return TqxExtendableServerObject::OptionGet(aName, aValue); });
}

uint32_t TqxAbstractTimeoutObject::OptionGetEffective(std::u16string_view aName,
                                                      std::u16string& aValue) {
    return atoRunUnderLock(
        [&] { return TqxExtendableServerObject::OptionGetEffective(aName, aValue); });
}

uint32_t TqxAbstractTimeoutObject::OptionList(TStringList& aList) {
    return atoRunUnderLock([&] { return TqxExtendableServerObject::OptionList(aList); });
}

uint32_t TqxAbstractTimeoutObject::OptionListEffective(TStringList& aList) {
    return atoRunUnderLock([&] { return TqxExtendableServerObject::OptionListEffective(aList); });
}

void TqxAbstractTimeoutObject::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxExtendableServerObject::DescribeTo(aWriter);
    aWriter.WriteValue(u"Timeout", qxFormat("%u", atoTimeout));
}

/*
 * Asks a list of resolvers in order for a function and hands back the first answer, and keeps a
 * link on both sides between a hub and the resolvers it lists. AddResolver writes both sides under
 * the hub's write hold; Detach and the destructor take both away. Lookups, walks and storage calls
 * run down the list under a read hold and enter nested hubs through virtual calls. The
 * process-wide hub lives in an atomic pointer filled on the first request, and a database hub puts
 * it at the head of its own list while being constructed.
 */
#include "engine/sql/front/qxsqlResolverHub.h"

#include <atomic>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/threads/qxllInterlocked.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/front/qxsqlFunctionStorage.h"

namespace {

// Null before the first request and again after qxFreeServerWideResolverHub.
std::atomic<TqxServerWideResolverHub*> gServerWideHub{nullptr};
// Kept apart from the hub, so that a hub made after an earlier one was freed is filled by the same
// routine.
std::atomic<TqxSqlFunctionLibrary> gFunctionLibrary{nullptr};

} // namespace

// ---- TqxBaseResolverHub ------------------------------------------------------

TqxBaseResolverHub::TqxBaseResolverHub(TqxComponent_BCB* aOwner)
    : TqxBaseSqlFunctionResolver(aOwner) {
    SetName(u"TqxBaseResolverHub");
    SetDisplayCategory(u"Sql Engine");
}

TqxBaseResolverHub::~TqxBaseResolverHub() {
    // No walk through another hub reaches this one from now on.
    RemoveFromHubs();
    // Gathered under the hold and freed after it: freeing a nested hub runs this same destructor,
    // which locks further lists.
    std::vector<TqxBaseSqlFunctionResolver*> removed;
    {
        TqxListWriteHold hold(fResolverList);
        TqxWriteableList& list = hold.List();
        for (int32_t i = 0; i < list.Count(); ++i) {
            auto* resolver = static_cast<TqxBaseSqlFunctionResolver*>(list[i]);
            resolver->fHubs.Remove(this);
            removed.push_back(resolver);
        }
        list.Clear();
    }
    // A resolver shared by two hubs has a count of 1 when the first hub goes and survives; when
    // the second goes the count is 0 and it is freed.
    for (TqxBaseSqlFunctionResolver* resolver : removed)
        if (resolver->GetHubCount() == 0 && resolver != gServerWideHub.load())
            qxReleaseAndNil(resolver);
}

// Holds also answers true for the hub it is asked on, so the one check refuses both a hub added to
// itself and a hub that nests this one.
void TqxBaseResolverHub::AddResolver(TqxBaseSqlFunctionResolver* aResolver) {
    qxAssert(aResolver != nullptr);
    // A hub that holds this one would make every walk endless.
    if (auto* hub = dynamic_cast<TqxBaseResolverHub*>(aResolver))
        qxAssert(!hub->Holds(this));
    {
        // The hub's list, then the resolver's list of hubs (the order of
        // the header).
        TqxListWriteHold hold(fResolverList);
        // A second add returns before either list changes, so a resolver has one entry per hub and
        // a single Detach undoes it.
        if (hold.List().IndexOf(aResolver) >= 0)
            return;
        hold.List().Add(aResolver);
        aResolver->fHubs.Add(this);
    }
    // The engine's notification list is no padlock of the hubs: taken with
    // none of theirs held.
    if (!aResolver->fServerEngine && fServerEngine)
        aResolver->SetServerEngine(fServerEngine);
}

void TqxBaseResolverHub::RemoveResolver(TqxBaseSqlFunctionResolver* aResolver) {
    // For an unlisted resolver Detach returns before it touches fHubs, so a failed assertion
    // leaves both lists as they were.
    const bool listed = Detach(aResolver);
    qxAssert(listed);
}

// Unlinks without freeing: what becomes of the resolver is up to the caller.
bool TqxBaseResolverHub::Detach(TqxBaseSqlFunctionResolver* aResolver) {
    TqxListWriteHold hold(fResolverList);
    if (hold.List().Remove(aResolver) < 0)
        return false;
    aResolver->fHubs.Remove(this);
    return true;
}

// Searches depth first, each level keeping its read hold while it looks deeper. The recursion ends
// only because the lists form no cycle, which is what AddResolver checks.
bool TqxBaseResolverHub::Holds(const TqxBaseResolverHub* aHub) {
    if (aHub == this)
        return true;
    TqxListReadHold hold(fResolverList);
    for (int32_t i = 0; i < hold.List().Count(); ++i)
        if (auto* hub = dynamic_cast<TqxBaseResolverHub*>(
                static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i])))
            if (hub->Holds(aHub))
                return true;
    return false;
}

int32_t TqxBaseResolverHub::GetResolverCount() {
    return fResolverList.Count();
}

// The hold ends on return, so the caller must know by other means that the resolver stays alive.
TqxBaseSqlFunctionResolver* TqxBaseResolverHub::GetResolver(int32_t aIndex) {
    TqxListReadHold hold(fResolverList);
    return static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[aIndex]);
}

// The callback runs under the read holds of this list and of the hubs the walk came through, so it
// must not add or remove resolvers there. A resolver reached through two nested hubs is reported
// twice.
void TqxBaseResolverHub::IterateResolvers(const TqxSqlResolverIterator& anIterator) {
    TqxListReadHold hold(fResolverList);
    for (int32_t i = 0; i < hold.List().Count(); ++i) {
        auto* resolver = static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i]);
        anIterator(resolver);
        if (auto* hub = dynamic_cast<TqxBaseResolverHub*>(resolver))
            hub->IterateResolvers(anIterator);
    }
}

TqxSqlCREATE* TqxBaseResolverHub::LookupFunction(std::u16string_view FuncName,
                                                 TqxBaseSqlFunctionResolver*& aStorage) {
    aStorage = nullptr;
    TqxListReadHold hold(fResolverList);
    for (int32_t i = 0; i < hold.List().Count(); ++i) {
        auto* resolver = static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i]);
        // A nested hub passes aStorage on as well, so it ends up naming the resolver that supplied
        // the node and not the hub in between.
        if (TqxSqlCREATE* found = resolver->LookupFunction(FuncName, aStorage))
            return found;
    }
    aStorage = nullptr;
    return nullptr;
}

TqxSqlCREATE* TqxBaseResolverHub::LookupFunctionInMemory(std::u16string_view FuncName,
                                                         TqxBaseSqlFunctionResolver*& aStorage,
                                                         bool& aStopped) {
    aStorage = nullptr;
    aStopped = false;
    TqxListReadHold hold(fResolverList);
    for (int32_t i = 0; i < hold.List().Count(); ++i) {
        auto* resolver = static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i]);
        // Both conditions must hold: a resolver of another kind that reads stored code is still
        // asked.
        if (resolver->ReadsStoredCode() && resolver->fFunctionType == qxsft_Internal) {
            // The result is null as for a miss; aStopped is what tells the caller that the search
            // was cut short.
            aStopped = true;
            break;
        }
        if (TqxSqlCREATE* found = resolver->LookupFunction(FuncName, aStorage))
            return found;
    }
    aStorage = nullptr;
    return nullptr;
}

void TqxBaseResolverHub::IterateFunctions(const TqxSqlFunctionIterator& anIterator) {
    TqxListReadHold hold(fResolverList);
    for (int32_t i = 0; i < hold.List().Count(); ++i)
        static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i])->IterateFunctions(anIterator);
}

void TqxBaseResolverHub::SaveToStorage(TqxSqlDatabaseProxy* aDatabase) {
    TqxBaseSqlFunctionResolver::SaveToStorage(aDatabase);
    TqxListReadHold hold(fResolverList);
    for (int32_t i = 0; i < hold.List().Count(); ++i)
        static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i])->SaveToStorage(aDatabase);
}

void TqxBaseResolverHub::LoadFromStorage(TqxSqlDatabaseProxy* aDatabase) {
    {
        TqxListReadHold hold(fResolverList);
        for (int32_t i = 0; i < hold.List().Count(); ++i)
            static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i])->LoadFromStorage(aDatabase);
    }
    TqxBaseSqlFunctionResolver::LoadFromStorage(aDatabase);
}

void TqxBaseResolverHub::LoadAllFunctions(TqxSqlDatabaseProxy* aDatabase) {
    TqxListReadHold hold(fResolverList);
    if (!fInitialized) {
        Initialize();
        // Set only once Initialize has returned, so an exception there leaves the next call to try
        // again.
        fInitialized = true;
    }
    for (int32_t i = 0; i < hold.List().Count(); ++i)
        static_cast<TqxBaseSqlFunctionResolver*>(hold.List()[i])->LoadAllFunctions(aDatabase);
}

// ---- TqxServerWideResolverHub --------------------------------------------------

TqxServerWideResolverHub::TqxServerWideResolverHub(TqxComponent_BCB* aOwner)
    : TqxBaseResolverHub(aOwner) {
    fSqlName = u"ServerWideResolver";
    // Owns the resolver until it is listed, so that it is freed if AddResolver throws.
    TqxOwnedComponent<TqxInternalSqlFunctionResolver> internal(
        new TqxInternalSqlFunctionResolver(nullptr));
    AddResolver(internal.get());
    fInternalFunctions = internal.release();
    if (TqxSqlFunctionLibrary library = gFunctionLibrary.load())
        library(fInternalFunctions);
}

TqxServerWideResolverHub::~TqxServerWideResolverHub() {
    RemoveFromHubs();
    if (TqxInternalSqlFunctionResolver* internal = fInternalFunctions) {
        fInternalFunctions = nullptr;
        // Taken out of the list before it is freed, so the base destructor does not meet it again.
        Detach(internal);
        qxReleaseAndNil(internal);
    }
}

// ---- TqxDatabaseResolverHub ----------------------------------------------------

TqxDatabaseResolverHub::TqxDatabaseResolverHub(TqxComponent_BCB* aOwner)
    : TqxBaseResolverHub(aOwner) {
    AddResolver(qxServerWideResolverHub());
}

TqxDatabaseResolverHub::~TqxDatabaseResolverHub() {
    RemoveFromHubs();
    // Detach's result is ignored: a process-wide hub made after this hub's own was freed is not in
    // the list.
    if (TqxServerWideResolverHub* global = gServerWideHub.load())
        Detach(global);
}

// ---- The process-wide hub -----------------------------------------------------

TqxServerWideResolverHub* qxServerWideResolverHub() {
    if (TqxServerWideResolverHub* hub = gServerWideHub.load(std::memory_order_acquire))
        return hub;
    // Finished, names included, before it is published, since other threads may use it from that
    // moment.
    TqxOwnedComponent<TqxServerWideResolverHub> own(new TqxServerWideResolverHub(nullptr));
    own->SetDisplayName(u"SQL Function Resolver");
    own->FUIName = u"SQL Function Resolver";
    // The exchange gives back the former pointer. Null means this hub was published and ownership
    // is released below; otherwise the spare is freed on return.
    if (TqxServerWideResolverHub* winner =
            qxLockedCompareExchangeObj(gServerWideHub, own.get(), nullptr))
        return winner;
    return own.release();
}

void qxSetServerWideFunctionLibrary(TqxSqlFunctionLibrary aLibrary) {
    // A null routine is stored too: later hubs then start empty, while the present one keeps its
    // functions.
    gFunctionLibrary.store(aLibrary);
    if (TqxServerWideResolverHub* hub = gServerWideHub.load(std::memory_order_acquire))
        if (aLibrary && hub->GetInternalFunctions()->GetFunctionCount() == 0)
            aLibrary(hub->GetInternalFunctions());
}

void qxFreeServerWideResolverHub() {
    // Cleared before the hub is destroyed, so a new request does not get a hub that is being torn
    // down.
    TqxServerWideResolverHub* hub = gServerWideHub.exchange(nullptr);
    qxReleaseAndNil(hub);
}

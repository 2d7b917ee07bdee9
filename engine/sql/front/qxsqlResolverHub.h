// Resolver hubs: resolvers that ask a list of other resolvers in order.
//
// There is one process-wide hub, made on first use (qxServerWideResolverHub)
// and holding the resolver of the built-in functions; every database gets a
// hub of its own (made by its stored-code dictionary) whose list starts with
// the process-wide hub, so that a built-in is found before a stored routine
// of the same name. A hub's list is locked for each walk; a hub may sit in
// another hub, but never in itself, however deep.
//
// The order of their padlocks, the one order every operation keeps:
//   1. a hub's list before the lists of the hubs it holds (a walk goes from
//      a database hub into the process-wide hub);
//   2. any hub's list before any resolver's list of hubs (fHubs), which is
//      the last padlock taken: nothing else is locked while it is held.
// So a resolver leaving its hubs copies its list of hubs and lets go of it
// before it takes each hub's list, and a hub adds a hub only after it has
// looked into that hub's lists with its own let go.
//
// The hubs own their resolvers together: destroying a hub removes every
// resolver from it and frees those that are then in no hub. The
// process-wide hub is never freed that way: a database hub lets go of it
// first, and qxFreeServerWideResolverHub ends it.
#pragma once

#include <cstdint>

#include "engine/sql/front/qxsqlFunctionResolver.h"

class TqxInternalSqlFunctionResolver;

class TqxBaseResolverHub : public TqxBaseSqlFunctionResolver {
    QX_CLASS(TqxBaseResolverHub, TqxBaseSqlFunctionResolver)
public:
    explicit TqxBaseResolverHub(TqxComponent_BCB* aOwner);
    // Leaves its own hubs, empties its list and frees the resolvers that
    // are then in no hub.
    ~TqxBaseResolverHub() override;

    // Once before the first LoadAllFunctions; nothing here.
    virtual void Initialize() {}
    // aIterator with each resolver in order, and, for a resolver that is a
    // hub, with its resolvers after it.
    virtual void IterateResolvers(const TqxSqlResolverIterator& anIterator);

    // The first resolver in order that knows the name answers (aStorage: the
    // resolver that supplied the node).
    TqxSqlCREATE* LookupFunction(std::u16string_view FuncName,
                                 TqxBaseSqlFunctionResolver*& aStorage) override;
    // LookupFunction up to the first resolver of the internal kind that
    // reads stored code, which is not asked (nor any after it): aStopped
    // tells whether one was met. A nested hub is asked whole.
    TqxSqlCREATE* LookupFunctionInMemory(std::u16string_view FuncName,
                                         TqxBaseSqlFunctionResolver*& aStorage, bool& aStopped);
    void IterateFunctions(const TqxSqlFunctionIterator& anIterator) override;
    // The hub's own part first, then every resolver.
    void SaveToStorage(TqxSqlDatabaseProxy* aDatabase) override;
    // Every resolver, then the hub's own part.
    void LoadFromStorage(TqxSqlDatabaseProxy* aDatabase) override;
    // Initialize once, then every resolver.
    void LoadAllFunctions(TqxSqlDatabaseProxy* aDatabase) override;

    // Appends aResolver (one already listed is ignored), records the hub in
    // its list of hubs and gives it the hub's engine when it has none. The
    // hub itself, or a hub that holds this one, fails an assertion.
    void AddResolver(TqxBaseSqlFunctionResolver* aResolver);
    // Takes aResolver out of the list; it must be listed (an assertion, the
    // engine's EAssertionFailed, in every build).
    void RemoveResolver(TqxBaseSqlFunctionResolver* aResolver);
    int32_t GetResolverCount();
    // The resolver at aIndex of the list (EListError outside it).
    TqxBaseSqlFunctionResolver* GetResolver(int32_t aIndex);

    bool fInitialized = false;

protected:
    // Takes aResolver out of the list; false when it was not listed.
    bool Detach(TqxBaseSqlFunctionResolver* aResolver);

    // The resolvers in order.
    TqxListPadlock fResolverList{std::make_unique<TqxList>()};

private:
    friend class TqxBaseSqlFunctionResolver;
    // Whether aHub is this hub or sits in it, however deep.
    bool Holds(const TqxBaseResolverHub* aHub);
};

class TqxServerWideResolverHub : public TqxBaseResolverHub {
    QX_CLASS(TqxServerWideResolverHub, TqxBaseResolverHub)
public:
    // Makes the resolver of the built-ins and adds it.
    explicit TqxServerWideResolverHub(TqxComponent_BCB* aOwner);
    // Removes the resolver of the built-ins and frees it.
    ~TqxServerWideResolverHub() override;

    TqxInternalSqlFunctionResolver* GetInternalFunctions() const { return fInternalFunctions; }

private:
    // The resolver of the built-ins, owned.
    TqxInternalSqlFunctionResolver* fInternalFunctions = nullptr;
};

class TqxDatabaseResolverHub : public TqxBaseResolverHub {
    QX_CLASS(TqxDatabaseResolverHub, TqxBaseResolverHub)
public:
    // Its list starts with the process-wide hub (made when it is not yet).
    explicit TqxDatabaseResolverHub(TqxComponent_BCB* aOwner);
    // Lets go of the process-wide hub before the others are freed.
    ~TqxDatabaseResolverHub() override;
};

// The process-wide hub: made on the first call, with the display name "SQL
// Function Resolver", and published by an atomic compare-and-swap (a thread
// that loses the race frees its own); every call returns the published hub.
TqxServerWideResolverHub* qxServerWideResolverHub();
// Frees the process-wide hub (it leaves every database hub); the next call
// of qxServerWideResolverHub makes a new one. Nothing when there is none.
void qxFreeServerWideResolverHub();
// The routine that fills the resolver of the built-ins: every process-wide
// hub made from now on is filled by it, and so is the one that exists
// (unless that already holds functions). The expression library sets it.
using TqxSqlFunctionLibrary = void (*)(TqxInternalSqlFunctionResolver* aResolver);
void qxSetServerWideFunctionLibrary(TqxSqlFunctionLibrary aLibrary);

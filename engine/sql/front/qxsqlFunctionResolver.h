// SQL function resolvers: where a name called like a function in SQL is
// looked up.
//
// A resolver knows a set of functions and gives the function node for a
// name; a hub (qxsqlResolverHub.h) is a resolver that asks a list of other
// resolvers in order. The built-in functions live in the internal resolver
// of the process-wide hub, the stored routines of a database in its
// stored-procedure resolver (qxsqlFunctionStorage.h,
// qxsqlStoredProcsResolver.h). A resolver lists the hubs it is in; the hubs
// own their resolvers together: destroying a hub frees those that are then
// in no hub, and a resolver that goes leaves every hub first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/containers/qxllList.h"

class TqxBaseServerEngine;
class TqxBaseResolverHub;
class TqxBaseSqlFunction;
class TqxBaseSqlFunctionResolver;
class TqxSqlCREATE;
class TqxSqlDatabaseProxy;

// The kind of a resolver; every resolver of the system is qxsft_Internal.
enum TqxSqlFunctionType : uint8_t { qxsft_Internal, qxsft_NET, qxsft_Stored, qxsft_Script };

// Called once per function object, once per resolver.
using TqxSqlFunctionIterator = std::function<void(TqxBaseSqlFunction* aFunction)>;
using TqxSqlResolverIterator = std::function<void(TqxBaseSqlFunctionResolver* aResolver)>;

class TqxBaseSqlFunctionResolver : public TqxComponent {
    QX_CLASS(TqxBaseSqlFunctionResolver, TqxComponent)
public:
    explicit TqxBaseSqlFunctionResolver(TqxComponent_BCB* aOwner);
    // Leaves every hub it is in.
    ~TqxBaseSqlFunctionResolver() override;

    // ---- Virtual operations -------------------------------------------------

    // When it changes: joins the process-wide hub (true) or leaves it.
    virtual void SetGlobalResolver(bool Value);
    // Keeps a free notification with the engine, so that its end clears it.
    virtual void SetServerEngine(TqxBaseServerEngine* Value);
    // The function node of that name and the resolver that supplied it;
    // nullptr (and aStorage nullptr) here. Who owns the node is the
    // supplying resolver's rule.
    virtual TqxSqlCREATE* LookupFunction(std::u16string_view FuncName,
                                         TqxBaseSqlFunctionResolver*& aStorage);
    // Whether LookupFunction searches the database's stored code (its
    // dictionary tables) rather than a list in memory.
    virtual bool ReadsStoredCode() const { return false; }
    virtual void SaveToStorage(TqxSqlDatabaseProxy* aDatabase) { (void)aDatabase; }
    virtual void LoadFromStorage(TqxSqlDatabaseProxy* aDatabase) { (void)aDatabase; }
    virtual void LoadAllFunctions(TqxSqlDatabaseProxy* aDatabase) { (void)aDatabase; }
    // Under the database's stored-code dictionary lock: the stored CREATE
    // PROCEDURE node of that name, else the stored CREATE FUNCTION node,
    // read without parent and owned by the caller. Neither (or no
    // dictionary): nullptr when Silent, else EqxInternalSQLException "A
    // stored procedure with the name %s does not exist".
    virtual TqxSqlCREATE* LoadProcedure(TqxSqlDatabaseProxy* aDatabase,
                                        std::u16string_view ProcName, bool Silent);
    virtual void IterateFunctions(const TqxSqlFunctionIterator& anIterator) { (void)anIterator; }

    // ---- Non-virtual operations ---------------------------------------------

    // Leaves every hub that lists it.
    void RemoveFromHubs();
    // The number of hubs that list it.
    int32_t GetHubCount();
    // fSqlName, or FStorageInfo without its file extension when it is empty.
    std::u16string GetSqlName() const;
    // "Internal", ".NET Assembly", "STORED PROCEDURES" or "SCRIPT Assembly".
    std::u16string GetFunctionTypeStr() const;
    void SetDatabase(TqxSqlDatabaseProxy* aValue) { FDatabase = aValue; }
    bool GetGlobalResolver() const { return fGlobalResolver; }

    // ---- Fields -------------------------------------------------------------

    // The engine the resolver belongs to; nullptr once it went.
    TqxBaseServerEngine* fServerEngine = nullptr;
    TqxSqlFunctionType fFunctionType = qxsft_Internal;
    // The name in SQL, where the functions come from, and the name shown.
    std::u16string fSqlName;
    std::u16string FStorageInfo;
    std::u16string FUIName;
    // False for the resolvers of the built-ins and of stored procedures.
    bool fCanRemove = true;
    // The database the resolver works for (per-database resolvers).
    TqxSqlDatabaseProxy* FDatabase = nullptr;
    bool fShowUI = false;

protected:
    // Clears fServerEngine when the engine goes.
    void Notification(TqxComponent_BCB* aComponent, TqxOperation aOperation) override;

private:
    friend class TqxBaseResolverHub;

    // Whether the resolver is in the process-wide hub by SetGlobalResolver.
    bool fGlobalResolver = false;
    // The hubs the resolver is in. Taken after a hub's own list, never
    // before it.
    TqxListPadlock fHubs{std::make_unique<TqxList>()};
};

// The number of resolver objects (hubs included) alive in the process, for
// checks that nothing leaked.
int32_t qxSqlLiveResolverCount();
// How many stored routines the calling thread has read (LoadProcedure found
// one) since it started: a statement that read one while it was prepared or
// run is never kept for reuse, as what the routine does is not known here.
uint64_t qxSqlStoredRoutinesRead();

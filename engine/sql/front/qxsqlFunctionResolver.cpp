/*
 * Gives function resolvers their common ground: membership in hubs, a watched server engine, and
 * the reading of stored routines from a database's dictionary. LoadProcedure locks the dictionary,
 * decides between procedure and function, and passes the matching stream to readStoredNode, which
 * builds the node and hands the stream back. The destructor leaves the hubs first and then stops
 * watching the engine. One counter for the process follows live resolvers, and one per thread
 * counts routines read.
 */
#include "engine/sql/front/qxsqlFunctionResolver.h"

#include <atomic>
#include <memory>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sql/front/qxsqlDDLRoot.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace {

std::atomic<int32_t> gLiveResolvers{0};

// Reads the one node a load-begin's stream holds, giving the stream back
// with aLoadEnd whatever happens.
template <class TLoadEnd>
TqxSqlCREATE* readStoredNode(TStream* aStream, TLoadEnd aLoadEnd) {
    // Owns the node until the stream is back, so an exception from aLoadEnd does not leak it. The
    // caller owns the released result.
    std::unique_ptr<TqxSqlCREATE> node;
    try {
        // A null stream yields nullptr, and aLoadEnd is still called with it.
        if (aStream) {
            TqxSqlPSMReader reader(*aStream);
            node.reset(reader.ReadNodeOf<TqxSqlCREATE>(nullptr));
        }
    } catch (...) {
        aLoadEnd(aStream);
        throw;
    }
    aLoadEnd(aStream);
    return node.release();
}

} // namespace

int32_t qxSqlLiveResolverCount() {
    return gLiveResolvers.load();
}

TqxBaseSqlFunctionResolver::TqxBaseSqlFunctionResolver(TqxComponent_BCB* aOwner)
    : TqxComponent(aOwner) {
    gLiveResolvers.fetch_add(1);
}

TqxBaseSqlFunctionResolver::~TqxBaseSqlFunctionResolver() {
    RemoveFromHubs();
    if (fServerEngine)
        RemoveFreeNotification(fServerEngine);
    gLiveResolvers.fetch_sub(1);
}

void TqxBaseSqlFunctionResolver::SetGlobalResolver(bool Value) {
    if (Value == fGlobalResolver)
        return;
    TqxServerWideResolverHub* hub = qxServerWideResolverHub();
    if (Value)
        hub->AddResolver(this);
    else
        hub->RemoveResolver(this);
    // Set after the hub call, so an exception there leaves the old value in place.
    fGlobalResolver = Value;
}

void TqxBaseSqlFunctionResolver::SetServerEngine(TqxBaseServerEngine* Value) {
    if (Value == fServerEngine)
        return;
    // The old engine's registration goes before the new one is made, so a single engine is watched
    // at a time; nullptr just ends the watching.
    if (fServerEngine)
        RemoveFreeNotification(fServerEngine);
    fServerEngine = Value;
    if (fServerEngine)
        FreeNotification(fServerEngine);
}

void TqxBaseSqlFunctionResolver::Notification(TqxComponent_BCB* aComponent,
                                              TqxOperation aOperation) {
    TqxComponent::Notification(aComponent, aOperation);
    // Clearing the pointer when the engine is removed keeps the destructor and SetServerEngine
    // from calling on a destroyed engine.
    if (aOperation == opRemove && fServerEngine &&
        aComponent == static_cast<TqxComponent_BCB*>(fServerEngine))
        fServerEngine = nullptr;
}

// The base knows no functions. It also clears aStorage, so the caller cannot go on with a stale
// resolver.
TqxSqlCREATE* TqxBaseSqlFunctionResolver::LookupFunction(std::u16string_view,
                                                         TqxBaseSqlFunctionResolver*& aStorage) {
    aStorage = nullptr;
    return nullptr;
}

namespace {
thread_local uint64_t sqfStoredRoutinesRead = 0;
} // namespace

uint64_t qxSqlStoredRoutinesRead() {
    return sqfStoredRoutinesRead;
}

TqxSqlCREATE* TqxBaseSqlFunctionResolver::LoadProcedure(TqxSqlDatabaseProxy* aDatabase,
                                                        std::u16string_view ProcName, bool Silent) {
    if (TqxSqlPSMDictionary* dictionary = aDatabase ? aDatabase->FPsmDictionary : nullptr) {
        // Held until the node is read, so the existence checks and the load work under one lock.
        TqxSqlPSMDictionaryLock lock(*dictionary);
        const bool procedure = dictionary->ProcedureExists(ProcName);
        // A procedure wins over a function of the same name.
        const bool function = !procedure && dictionary->FunctionExists(ProcName);
        // Counted before the load, so a read that then fails is included.
        if (procedure || function)
            ++sqfStoredRoutinesRead;
        if (procedure)
            return readStoredNode(dictionary->ProcedureLoadBegin(ProcName),
                                  [&](TStream* aStream) { dictionary->ProcedureLoadEnd(aStream); });
        if (function)
            return readStoredNode(dictionary->FunctionLoadBegin(ProcName),
                                  [&](TStream* aStream) { dictionary->FunctionLoadEnd(aStream); });
    }
    // Silent covers only a routine that was not found, which includes a null database or one
    // without a dictionary. Errors while reading a stored node are raised regardless.
    if (Silent)
        return nullptr;
    throw EqxInternalSQLException("A stored procedure with the name %s does not exist", ProcName);
}

void TqxBaseSqlFunctionResolver::RemoveFromHubs() {
    // The hubs' own lists come first in the lock order: take a copy, let go
    // of our list, then leave each hub through its list.
    std::vector<TqxBaseResolverHub*> hubs;
    {
        TqxListReadHold hold(fHubs);
        for (int32_t i = 0; i < hold.List().Count(); ++i)
            hubs.push_back(static_cast<TqxBaseResolverHub*>(hold.List()[i]));
    }
    for (TqxBaseResolverHub* hub : hubs)
        hub->Detach(this);
}

int32_t TqxBaseSqlFunctionResolver::GetHubCount() {
    return fHubs.Count();
}

std::u16string TqxBaseSqlFunctionResolver::GetSqlName() const {
    if (!fSqlName.empty())
        return fSqlName;
    // The extension is what follows the last "." after the last folder
    // delimiter or drive colon.
    const size_t dot = FStorageInfo.find_last_of(u".\\/:");
    // The last match decides: "lib.v2.dll" gives "lib.v2", while in "dir.x/lib" it is the slash,
    // so the text is returned whole.
    if (dot != std::u16string::npos && FStorageInfo[dot] == u'.')
        return FStorageInfo.substr(0, dot);
    return FStorageInfo;
}

std::u16string TqxBaseSqlFunctionResolver::GetFunctionTypeStr() const {
    switch (fFunctionType) {
    case qxsft_Internal:
        return u"Internal";
    case qxsft_NET:
        return u".NET Assembly";
    case qxsft_Stored:
        return u"STORED PROCEDURES";
    case qxsft_Script:
        return u"SCRIPT Assembly";
    }
    return u"";
}

/*
 * Implements the function entries and the sorted list that serves them by name. AddFunction wraps
 * a node in a reference-counted entry and the list keeps one reference; LookupFunction hands out
 * the node while the entry is enabled, and DeleteFunction or the destructor gives the list's
 * reference back. An entry can outlive its resolver when someone else holds a reference, so its
 * link to the resolver is cleared before each such release. List access goes through listLock_,
 * and the switching methods all build on IterateFunctions.
 */
#include "engine/sql/front/qxsqlFunctionStorage.h"

#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlSafeCall.h"

// ---- TqxBaseSqlFunction ------------------------------------------------------

TqxBaseSqlFunction::TqxBaseSqlFunction(TqxBaseFunctionStorage* aStorage,
                                       std::u16string_view aFunctionName,
                                       std::u16string_view aDescription,
                                       std::u16string_view aSource,
                                       std::u16string_view aImplementationDetail,
                                       std::u16string_view aSyntax, std::u16string_view aExample,
                                       TqxSqlAbstractFunc* aSqlFunction)
    : FDescription(aDescription), FFunctionName(aFunctionName),
      fImplementationDetail(aImplementationDetail), FExample(aExample), FSyntax(aSyntax),
      FSource(aSource), FStorage(aStorage), fSqlFunction(aSqlFunction) {
    // A null node is allowed: the entry then carries only its texts, and LookupFunction returns
    // nullptr for it.
    if (fSqlFunction) {
        fSqlFunction->SetFuncNameStr(aFunctionName);
        fSqlFunction->SetDescriptionStr(aDescription);
    }
}

// Runs at the last _Release, which may come long after the entry left its resolver; until then the
// node stays alive with it.
TqxBaseSqlFunction::~TqxBaseSqlFunction() {
    // The entry owns the node, a built-in included (whose Release keeps it).
    qxReleaseAndNil(fSqlFunction);
}

// The copy runs inside the safe call, so an exception such as a failed allocation becomes a result
// code and does not reach the caller.
int32_t TqxBaseSqlFunction::GetName(std::u16string& aValue) {
    return qxSqlSafeCall([&] { aValue = FFunctionName; });
}

int32_t TqxBaseSqlFunction::GetDescription(std::u16string& aValue) {
    return qxSqlSafeCall([&] { aValue = FDescription; });
}

int32_t TqxBaseSqlFunction::GetSyntax(std::u16string& aValue) {
    return qxSqlSafeCall([&] { aValue = FSyntax; });
}

int32_t TqxBaseSqlFunction::GetExample(std::u16string& aValue) {
    return qxSqlSafeCall([&] { aValue = FExample; });
}

int32_t TqxBaseSqlFunction::GetImplementationDetail(std::u16string& aValue) {
    return qxSqlSafeCall([&] { aValue = fImplementationDetail; });
}

int32_t TqxBaseSqlFunction::GetSource(std::u16string& aValue) {
    return qxSqlSafeCall([&] { aValue = FSource; });
}

int32_t TqxBaseSqlFunction::GetFunctionType(std::u16string& aValue) {
    return qxSqlSafeCall([&] {
        // The throw stays inside the safe call, so a caller gets a failure code, not an exception.
        if (!FStorage)
            throw EqxInternalSQLException("Function %s belongs to no resolver", FFunctionName);
        aValue = FStorage->GetFunctionTypeStr();
    });
}

// ---- TqxMultiFunctionResolver --------------------------------------------------

TqxMultiFunctionResolver::TqxMultiFunctionResolver(TqxComponent_BCB* aOwner)
    : TqxBaseFunctionStorage(aOwner) {
    // AddFunction looks a name up before adding it, so dupError is only a second guard against two
    // entries of one name.
    fFunctionList.SetSorted(true);
    fFunctionList.SetDuplicates(dupError);
}

TqxMultiFunctionResolver::~TqxMultiFunctionResolver() {
    TqxPadlockGuard guard(listLock_);
    for (int32_t i = 0; i < fFunctionList.Count(); ++i) {
        auto* function = static_cast<TqxBaseSqlFunction*>(fFunctionList.Objects(i));
        // Cleared before the release: an entry still referenced elsewhere must answer
        // GetFunctionType with a failure, not reach into a destroyed resolver.
        function->FStorage = nullptr;
        function->_Release();
    }
    fFunctionList.Clear();
}

// The result is borrowed: no reference is added, so a caller that keeps it beyond a possible
// DeleteFunction needs its own _AddRef.
TqxBaseSqlFunction* TqxMultiFunctionResolver::FindFunction(std::u16string_view aFuncName) {
    TqxPadlockGuard guard(listLock_);
    int32_t index = 0;
    if (!fFunctionList.Find(aFuncName, index))
        return nullptr;
    return static_cast<TqxBaseSqlFunction*>(fFunctionList.Objects(index));
}

int32_t TqxMultiFunctionResolver::GetFunctionCount() {
    TqxPadlockGuard guard(listLock_);
    return fFunctionList.Count();
}

TqxSqlCREATE* TqxMultiFunctionResolver::LookupFunction(std::u16string_view FuncName,
                                                       TqxBaseSqlFunctionResolver*& aStorage) {
    // Set first, so that both an unlisted and a disabled name leave it nullptr.
    aStorage = nullptr;
    TqxPadlockGuard guard(listLock_);
    int32_t index = 0;
    if (!fFunctionList.Find(FuncName, index))
        return nullptr;
    auto* function = static_cast<TqxBaseSqlFunction*>(fFunctionList.Objects(index));
    // A disabled entry answers exactly like a name that is not listed.
    if (!function->GetEnabled())
        return nullptr;
    aStorage = this;
    return function->GetSqlFunction();
}

TqxBaseSqlFunction* TqxMultiFunctionResolver::AddFunction(
    TqxSqlDatabaseProxy*, std::u16string_view aFuncName, std::u16string_view aDescription,
    std::u16string_view aSource, std::u16string_view aReference, std::u16string_view aSyntax,
    std::u16string_view aExample, TqxSqlFunctionType, TqxSqlAbstractFunc* aNewFunc, bool) {
    // The node is ours from here on, whatever happens.
    TqxOwnedComponent<TqxSqlAbstractFunc> node(aNewFunc);
    // Held from the search to the insertion, so two threads cannot both find the name free. Being
    // declared after node, it is released before a rejected node is freed.
    TqxPadlockGuard guard(listLock_);
    int32_t index = 0;
    if (fFunctionList.Find(aFuncName, index)) {
        auto* existing = static_cast<TqxBaseSqlFunction*>(fFunctionList.Objects(index));
        // When the caller passes the node this entry already owns, the guard must let go of it, or
        // the entry would be left with a freed node.
        if (existing->GetSqlFunction() == aNewFunc)
            node.release();
        return existing;
    }
    auto* function = TqxInterfacedObject::Create<TqxBaseSqlFunction>(
        this, aFuncName, aDescription, aSource, aReference, aSyntax, aExample, node.release());
    // The list's reference, taken before the insertion so that the _Release in the handler frees
    // the entry, and its node, if AddObject throws.
    function->_AddRef();
    try {
        fFunctionList.AddObject(aFuncName, function);
    } catch (...) {
        function->_Release();
        throw;
    }
    return function;
}

void TqxMultiFunctionResolver::DeleteFunction(TqxSqlDatabaseProxy* aDatabase,
                                              std::u16string_view FuncName) {
    {
        // This block ends before the dictionary is locked, so the two locks are not held together
        // here. An unlisted name throws inside it, and the stored code then stays untouched.
        TqxPadlockGuard guard(listLock_);
        int32_t index = 0;
        if (!fFunctionList.Find(FuncName, index))
            throw EqxInternalSQLException("Function %s does not exist", FuncName);
        auto* function = static_cast<TqxBaseSqlFunction*>(fFunctionList.Objects(index));
        fFunctionList.Delete(index);
        // As in the destructor: another holder may keep the entry alive after the list's reference
        // is gone.
        function->FStorage = nullptr;
        function->_Release();
    }
    if (TqxSqlPSMDictionary* dictionary = aDatabase ? aDatabase->FPsmDictionary : nullptr) {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        dictionary->FunctionDrop(FuncName);
    }
}

// The callback runs with the list locked and must not add or delete entries, since that would
// shift the positions the loop counts through.
void TqxMultiFunctionResolver::IterateFunctions(const TqxSqlFunctionIterator& anIterator) {
    TqxPadlockGuard guard(listLock_);
    for (int32_t i = 0; i < fFunctionList.Count(); ++i)
        anIterator(static_cast<TqxBaseSqlFunction*>(fFunctionList.Objects(i)));
}

void TqxMultiFunctionResolver::EnableAll() {
    IterateFunctions([](TqxBaseSqlFunction* aFunction) { aFunction->SetEnabled(true); });
}

void TqxMultiFunctionResolver::DisableAll() {
    IterateFunctions([](TqxBaseSqlFunction* aFunction) { aFunction->SetEnabled(false); });
}

// The "name=flag" lines are the form SetEnabledMap reads back through Values, so a saved map can
// restore the same state.
void TqxMultiFunctionResolver::GetEnabledMap(TStringList& alist) {
    alist.Clear();
    IterateFunctions([&](TqxBaseSqlFunction* aFunction) {
        alist.Add(aFunction->FFunctionName + (aFunction->GetEnabled() ? u"=1" : u"=0"));
    });
}

// A name missing from alist has no "1" and is switched off: a list holding only "ABS=1" disables
// everything but ABS. Names this resolver does not list have no effect.
void TqxMultiFunctionResolver::SetEnabledMap(const TStringList& alist) {
    IterateFunctions([&](TqxBaseSqlFunction* aFunction) {
        aFunction->SetEnabled(alist.Values(aFunction->FFunctionName) == u"1");
    });
}

// ---- TqxInternalSqlFunctionResolver -------------------------------------------

TqxInternalSqlFunctionResolver::TqxInternalSqlFunctionResolver(TqxComponent_BCB* aOwner)
    : TqxMultiFunctionResolver(aOwner) {
    FStorageInfo = u"Orbelle Core";
    fSqlName = u"InternalStorage";
    FUIName = u"(Internal)";
    SetDisplayName(u"(Internal)");
    fCanRemove = false;
}

TqxBaseSqlFunction* TqxInternalSqlFunctionResolver::AddFunction(
    TqxSqlDatabaseProxy* aDatabase, std::u16string_view aFuncName, std::u16string_view aDescription,
    std::u16string_view aSource, std::u16string_view aReference, std::u16string_view aSyntax,
    std::u16string_view aExample, TqxSqlFunctionType aType, TqxSqlAbstractFunc* aNewFunc,
    bool aStore) {
    TqxBaseSqlFunction* function = TqxMultiFunctionResolver::AddFunction(
        aDatabase, aFuncName, aDescription, aSource, aReference, aSyntax, aExample, aType, aNewFunc,
        aStore);
    // Applies to a name already listed too: adding it again keeps the old entry but enables it,
    // even after DisableAll.
    function->SetEnabled(true);
    return function;
}

// The returned function captures this, so it must not be called once the resolver is destroyed.
TqxInternalSqlFunctionResolver::TqxInternalFunctionAdder
TqxInternalSqlFunctionResolver::GetInternalFunctionAdder() {
    return [this](TqxSqlDatabaseProxy* aDatabase, std::u16string_view aName,
                  TqxSqlAbstractFunc* aFunction) {
        AddFunction(aDatabase, aName, u"", u"", u"", u"", u"", qxsft_Internal, aFunction, false);
    };
}

// Bound to this resolver like the adder; the exception for an unlisted name passes through to the
// caller.
TqxInternalSqlFunctionResolver::TqxInternalFunctionDeleter
TqxInternalSqlFunctionResolver::GetInternalFunctionDeleter() {
    return [this](TqxSqlDatabaseProxy* aDatabase, std::u16string_view aName) {
        DeleteFunction(aDatabase, aName);
    };
}

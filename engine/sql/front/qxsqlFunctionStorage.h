// Resolvers that keep functions: the storage base, the resolver of a sorted
// list of function entries that can be enabled one by one, and the resolver
// of the built-in functions, through whose adder the function library
// enters each built-in.
//
// An entry (TqxBaseSqlFunction) holds the function node with its name and
// texts and owns the node. It is reference-counted and answers the
// descriptive interface IqxUdfFunction by the safe-call convention.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/sql/front/qxsqlFunctionResolver.h"

class TStringList;
class TqxBaseFunctionStorage;
class TqxSqlAbstractFunc;

// What a function entry tells about itself. Every operation returns 0 with
// the text, or a safe-call failure code (qxsqlSafeCall.h).
class IqxUdfFunction {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    virtual int32_t GetName(std::u16string& aValue) = 0;
    virtual int32_t GetDescription(std::u16string& aValue) = 0;
    virtual int32_t GetSyntax(std::u16string& aValue) = 0;
    virtual int32_t GetExample(std::u16string& aValue) = 0;
    virtual int32_t GetImplementationDetail(std::u16string& aValue) = 0;
    virtual int32_t GetSource(std::u16string& aValue) = 0;
    // The kind of the resolver it belongs to (GetFunctionTypeStr); an entry
    // of no resolver fails.
    virtual int32_t GetFunctionType(std::u16string& aValue) = 0;

protected:
    ~IqxUdfFunction() = default;
};

class TqxBaseSqlFunction : public TqxInterfacedObject, public IqxUdfFunction {
public:
    // Takes aSqlFunction over and gives it aFunctionName and aDescription.
    TqxBaseSqlFunction(TqxBaseFunctionStorage* aStorage, std::u16string_view aFunctionName,
                       std::u16string_view aDescription, std::u16string_view aSource,
                       std::u16string_view aImplementationDetail, std::u16string_view aSyntax,
                       std::u16string_view aExample, TqxSqlAbstractFunc* aSqlFunction);
    // Frees the function node.
    ~TqxBaseSqlFunction() override;

    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
    int32_t GetName(std::u16string& aValue) override;
    int32_t GetDescription(std::u16string& aValue) override;
    int32_t GetSyntax(std::u16string& aValue) override;
    int32_t GetExample(std::u16string& aValue) override;
    int32_t GetImplementationDetail(std::u16string& aValue) override;
    int32_t GetSource(std::u16string& aValue) override;
    int32_t GetFunctionType(std::u16string& aValue) override;

    TqxSqlAbstractFunc* GetSqlFunction() const { return fSqlFunction; }
    bool GetEnabled() const { return fEnabled.load(std::memory_order_acquire); }
    void SetEnabled(bool aValue) { fEnabled.store(aValue, std::memory_order_release); }

    std::u16string FDescription;
    std::u16string FFunctionName;
    std::u16string fImplementationDetail;
    std::u16string FExample;
    std::u16string FSyntax;
    std::u16string FSource;
    // The resolver the entry belongs to; nullptr when it was taken out.
    TqxBaseFunctionStorage* FStorage;

private:
    // The function node, owned.
    TqxSqlAbstractFunc* fSqlFunction;
    std::atomic<bool> fEnabled{false};
};

class TqxBaseFunctionStorage : public TqxBaseSqlFunctionResolver {
    QX_CLASS(TqxBaseFunctionStorage, TqxBaseSqlFunctionResolver)
public:
    using TqxBaseSqlFunctionResolver::TqxBaseSqlFunctionResolver;

    // Enters the function aNewFunc under aFuncName with its texts, and
    // stores it in aDatabase's stored code when aStore; who keeps the node
    // is the storage's rule.
    virtual TqxBaseSqlFunction*
    AddFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view aFuncName,
                std::u16string_view aDescription, std::u16string_view aSource,
                std::u16string_view aReference, std::u16string_view aSyntax,
                std::u16string_view aExample, TqxSqlFunctionType aType,
                TqxSqlAbstractFunc* aNewFunc, bool aStore) = 0;
    virtual void DeleteFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view FuncName) = 0;
};

// A sorted list of function entries by name (compared without regard to
// the case of A to Z), each enabled or not; the list is locked for each
// walk.
class TqxMultiFunctionResolver : public TqxBaseFunctionStorage {
    QX_CLASS(TqxMultiFunctionResolver, TqxBaseFunctionStorage)
public:
    explicit TqxMultiFunctionResolver(TqxComponent_BCB* aOwner);
    // Frees every entry.
    ~TqxMultiFunctionResolver() override;

    // The node of an enabled entry of that name (aStorage: this resolver);
    // the resolver keeps it.
    TqxSqlCREATE* LookupFunction(std::u16string_view FuncName,
                                 TqxBaseSqlFunctionResolver*& aStorage) override;
    // Takes aNewFunc over. A name already listed keeps its entry unchanged
    // and frees aNewFunc (unless it is that entry's node); otherwise a new
    // entry, not enabled. aDatabase, aType and aStore are not used.
    TqxBaseSqlFunction* AddFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view aFuncName,
                                    std::u16string_view aDescription, std::u16string_view aSource,
                                    std::u16string_view aReference, std::u16string_view aSyntax,
                                    std::u16string_view aExample, TqxSqlFunctionType aType,
                                    TqxSqlAbstractFunc* aNewFunc, bool aStore) override;
    // Frees the entry and, with a database, drops the function from its
    // stored code; an unlisted name raises EqxInternalSQLException
    // "Function %s does not exist".
    void DeleteFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view FuncName) override;
    void IterateFunctions(const TqxSqlFunctionIterator& anIterator) override;

    virtual void EnableAll();
    virtual void DisableAll();
    // Clears alist, then one line per function: its name and "=1" when
    // enabled or "=0".
    virtual void GetEnabledMap(TStringList& alist);
    // Each function is enabled exactly when alist's value for its name is
    // "1".
    virtual void SetEnabledMap(const TStringList& alist);

    // The entry of that name, enabled or not; nullptr when none.
    TqxBaseSqlFunction* FindFunction(std::u16string_view aFuncName);
    int32_t GetFunctionCount();

protected:
    // Names with their entries (each holding one reference).
    TqxFastStringListIC fFunctionList;
    // Guards fFunctionList.
    mutable TqxPadlock listLock_;
};

class TqxInternalSqlFunctionResolver : public TqxMultiFunctionResolver {
    QX_CLASS(TqxInternalSqlFunctionResolver, TqxMultiFunctionResolver)
public:
    // The built-in functions under "InternalStorage" from "Orbelle Core",
    // shown as "(Internal)"; it cannot be removed.
    explicit TqxInternalSqlFunctionResolver(TqxComponent_BCB* aOwner);

    // As the base's, then the entry is enabled.
    TqxBaseSqlFunction* AddFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view aFuncName,
                                    std::u16string_view aDescription, std::u16string_view aSource,
                                    std::u16string_view aReference, std::u16string_view aSyntax,
                                    std::u16string_view aExample, TqxSqlFunctionType aType,
                                    TqxSqlAbstractFunc* aNewFunc, bool aStore) override;

    // Through it the function library adds each built-in (taken over) as an
    // internal function without texts, not stored, enabled.
    using TqxInternalFunctionAdder = std::function<void(
        TqxSqlDatabaseProxy* aDatabase, std::u16string_view aName, TqxSqlAbstractFunc* aFunction)>;
    // DeleteFunction (aDatabase, aName).
    using TqxInternalFunctionDeleter =
        std::function<void(TqxSqlDatabaseProxy* aDatabase, std::u16string_view aName)>;
    TqxInternalFunctionAdder GetInternalFunctionAdder();
    TqxInternalFunctionDeleter GetInternalFunctionDeleter();
};

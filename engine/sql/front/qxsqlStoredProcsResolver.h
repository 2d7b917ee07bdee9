// The stored-procedure resolver of a database: it finds stored routines by
// name in the database's stored-code dictionary and writes compiled CREATE
// PROCEDURE, CREATE FUNCTION and CREATE TRIGGER nodes into it, under the
// dictionary's lock. Every lookup reads the node afresh; the caller owns
// the node it gets (a procedure too, which a function call then refuses).
//
// Storing a node: the dictionary's add-begin hands out a stream, a writer
// writes the node into it and the add-end records it. When the writer
// fails, the add-abort discards the begun entry instead (nothing is
// recorded, the name stays free) and the failure passes on: an entry cut
// short could never be read back and would hide the failure behind a
// stored routine.
#pragma once

#include <string_view>

#include "engine/sql/front/qxsqlFunctionStorage.h"

class TqxSqlCREATE;

class TqxStoredProcsResolver : public TqxBaseFunctionStorage {
    QX_CLASS(TqxStoredProcsResolver, TqxBaseFunctionStorage)
public:
    // "StoredProcs" from "Stored Procedure Storage"; it cannot be removed.
    explicit TqxStoredProcsResolver(TqxComponent_BCB* aOwner);

    // LoadProcedure of its database, silent (aStorage: this resolver).
    TqxSqlCREATE* LookupFunction(std::u16string_view FuncName,
                                 TqxBaseSqlFunctionResolver*& aStorage) override;
    bool ReadsStoredCode() const override { return true; }
    // With aStore, stores aNewFunc (a stored SQL function node, which stays
    // the caller's) with StoreGlobalFunction. Returns nullptr.
    TqxBaseSqlFunction* AddFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view aFuncName,
                                    std::u16string_view aDescription, std::u16string_view aSource,
                                    std::u16string_view aReference, std::u16string_view aSyntax,
                                    std::u16string_view aExample, TqxSqlFunctionType aType,
                                    TqxSqlAbstractFunc* aNewFunc, bool aStore) override;
    // Drops the function from aDatabase's stored code; nothing without a
    // database.
    void DeleteFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view FuncName) override;

    // Write the node into aDatabase's stored code (see the unit's head); a
    // database without a stored-code dictionary raises.
    virtual void StoreGlobalFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view FuncName,
                                     std::u16string_view Description, std::u16string_view Source,
                                     const TqxSqlAbstractFunc* NewFunc);
    void StoreProcedure(TqxSqlDatabaseProxy* aDatabase, std::u16string_view ProcName,
                        std::u16string_view ProcDescription, std::u16string_view Source,
                        const TqxSqlCREATE* NewProc);
    void StoreTrigger(TqxSqlDatabaseProxy* aDatabase, std::u16string_view TriggerName,
                      std::u16string_view TargetTableName, std::u16string_view Description,
                      std::u16string_view Source, const TqxSqlCREATE* NewProc);
    // Drop from aDatabase's stored code (nothing without a database).
    void DeleteProcedure(TqxSqlDatabaseProxy* aDatabase, std::u16string_view ProcName);
    void DeleteTrigger(TqxSqlDatabaseProxy* aDatabase, std::u16string_view TriggerName);
};

// The same behaviour: one per database, for its triggers.
class TqxTriggerResolver : public TqxStoredProcsResolver {
    QX_CLASS(TqxTriggerResolver, TqxStoredProcsResolver)
public:
    using TqxStoredProcsResolver::TqxStoredProcsResolver;
};

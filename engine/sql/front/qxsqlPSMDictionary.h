// What the front end uses of a database's stored-code dictionary: the
// operations through which the stored-procedure resolver writes compiled
// CREATE PROCEDURE, CREATE FUNCTION and CREATE TRIGGER nodes and reads them
// back, under the dictionary's lock, and the database's function resolver
// hub that the dictionary owns. The dictionary itself (its system tables,
// its modes) comes with the stored code; this is its abstract face.
//
// Adding is three steps: an add-begin hands out a stream for the compiled
// node (refusing a blank name or one already stored), then either the
// add-end records the entry with the written bytes, or the add-abort
// discards the begun entry: nothing is recorded and the name stays free.
// Exactly one of the two ends every begun add. Loading hands out a stream
// holding the stored node, which the load-end takes back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/memory/qxllMemoryManager.h"

class TStream;
class TqxDatabaseResolverHub;

class TqxSqlPSMDictionary : public TqxObject {
public:
    // The dictionary's lock, re-entrant, held around every add, load and
    // drop of stored code.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // A stream (the dictionary's) to receive the compiled node of aName; a
    // blank name or one already stored raises the dictionary's error
    // ("Procedure name cannot be blank", "Error in ProcedureAddBegin:
    // Procedure already exists: %s" and the like).
    virtual TStream* ProcedureAddBegin(std::u16string_view aName) = 0;
    virtual TStream* FunctionAddBegin(std::u16string_view aName) = 0;
    virtual TStream* TriggerAddBegin(std::u16string_view aName) = 0;
    // Record the entry with the bytes written into aStream (given back) and
    // its source text.
    virtual void ProcedureAddEnd(std::u16string_view aName, std::u16string_view aDescription,
                                 std::u16string_view aSource, TStream* aStream) = 0;
    virtual void FunctionAddEnd(std::u16string_view aName, std::u16string_view aDescription,
                                std::u16string_view aSource, TStream* aStream) = 0;
    virtual void TriggerAddEnd(std::u16string_view aName, std::u16string_view aTargetTableName,
                               std::u16string_view aDescription, std::u16string_view aSource,
                               TStream* aStream) = 0;
    // Discard a begun entry (aStream given back): nothing is recorded.
    virtual void ProcedureAddAbort(std::u16string_view aName, TStream* aStream) = 0;
    virtual void FunctionAddAbort(std::u16string_view aName, TStream* aStream) = 0;
    virtual void TriggerAddAbort(std::u16string_view aName, TStream* aStream) = 0;

    // Remove the entry.
    virtual void ProcedureDrop(std::u16string_view aName) = 0;
    virtual void FunctionDrop(std::u16string_view aName) = 0;
    virtual void TriggerDrop(std::u16string_view aName) = 0;

    // Whether a stored procedure or function of that name is stored.
    virtual bool ProcedureExists(std::u16string_view aName) = 0;
    virtual bool FunctionExists(std::u16string_view aName) = 0;

    // A stream (the dictionary's) holding the stored compiled node, at its
    // start; the load-end takes it back.
    virtual TStream* ProcedureLoadBegin(std::u16string_view aName) = 0;
    virtual void ProcedureLoadEnd(TStream* aStream) = 0;
    virtual TStream* FunctionLoadBegin(std::u16string_view aName) = 0;
    virtual void FunctionLoadEnd(TStream* aStream) = 0;
    virtual TStream* TriggerLoadBegin(std::u16string_view aName) = 0;
    virtual void TriggerLoadEnd(TStream* aStream) = 0;
    // The names of the triggers whose target is aTableName (no regard to
    // case), in name order.
    virtual std::unique_ptr<TqxFastStringListIC> TriggerListByTarget(
        std::u16string_view aTableName) = 0;

    // The database is ending (its extenders are told, under its extender
    // padlock): let go of the database's objects the dictionary holds (its
    // tables). The dictionary itself, with its hub and resolvers, is freed
    // later, with no padlock of the database held: freeing a resolver takes
    // its hubs' lists, which come before the database's padlocks.
    virtual void CloseTables() {}

    // The database's function resolver hub: the process-wide hub, then the
    // database's stored-procedure resolver. Owned by the dictionary.
    TqxDatabaseResolverHub* fFunctionResolverHub = nullptr;
};

// Holds a stored-code dictionary's lock for a scope.
class TqxSqlPSMDictionaryLock {
public:
    explicit TqxSqlPSMDictionaryLock(TqxSqlPSMDictionary& aDictionary) : dictionary_(aDictionary) {
        dictionary_.Lock();
    }
    ~TqxSqlPSMDictionaryLock() { dictionary_.Unlock(); }
    TqxSqlPSMDictionaryLock(const TqxSqlPSMDictionaryLock&) = delete;
    TqxSqlPSMDictionaryLock& operator=(const TqxSqlPSMDictionaryLock&) = delete;

private:
    TqxSqlPSMDictionary& dictionary_;
};

/*
 * Stored routines go into and out of a database's stored-code dictionary through two shared
 * helpers. The Store methods first get the dictionary, then hand storeNode three callbacks that
 * name the dictionary's calls for that kind of routine, so locking and failure handling live in
 * one place. The Delete methods go through dropFrom in the same way. Storing and deleting work on
 * the database passed in, while LookupFunction reads the resolver's own FDatabase, so the two can
 * differ.
 */
#include "engine/sql/front/qxsqlStoredProcsResolver.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// The stored-code dictionary of aDatabase; raises when there is none.
TqxSqlPSMDictionary& dictionaryOf(TqxSqlDatabaseProxy* aDatabase, std::u16string_view aName) {
    // Runs before any lock is taken or entry begun, so a missing database or dictionary leaves
    // nothing to undo.
    if (!aDatabase || !aDatabase->FPsmDictionary)
        throw EqxInternalSQLException("No stored-code dictionary to store %s in", aName);
    return *aDatabase->FPsmDictionary;
}

// Under the dictionary's lock: begin, write, then end; abort instead when
// the writer fails, and pass the failure on.
template <class TBegin, class TEnd, class TAbort>
void storeNode(TqxSqlPSMDictionary& aDictionary, const TqxSqlNode* aNode, TBegin aBegin, TEnd aEnd,
               TAbort aAbort) {
    // Checked ahead of the begin, so a null node never leaves a begun entry behind.
    qxAssert(aNode != nullptr);
    // Held to the end of the function, so the begin, the write and the end or abort form one unit.
    // It is also released when an exception leaves.
    TqxSqlPSMDictionaryLock lock(aDictionary);
    // Stands outside the try: when the begin itself raises, for example for a name already taken,
    // there is no stream to give back and the abort must not run.
    TStream* stream = aBegin();
    try {
        // The writer lives only inside the try block, so it is gone before the end or the abort
        // receives the stream.
        TqxSqlPSMWriter writer(*stream);
        writer.WriteNode(aNode);
    } catch (...) {
        aAbort(stream);
        // Rethrows the same exception object, so callers see the writer's own error type and text.
        throw;
    }
    // Also outside the try, so a stream goes to the end or to the abort but never to both.
    aEnd(stream);
}

// Under the dictionary's lock, when there is a dictionary.
template <class TDrop>
void dropFrom(TqxSqlDatabaseProxy* aDatabase, TDrop aDrop) {
    // A null database and a database without a dictionary are both passed over silently, unlike
    // storing, which raises.
    if (TqxSqlPSMDictionary* dictionary = aDatabase ? aDatabase->FPsmDictionary : nullptr) {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        aDrop(*dictionary);
    }
}

} // namespace

TqxStoredProcsResolver::TqxStoredProcsResolver(TqxComponent_BCB* aOwner)
    : TqxBaseFunctionStorage(aOwner) {
    FStorageInfo = u"Stored Procedure Storage";
    fSqlName = u"StoredProcs";
    FUIName = u"StoredProcs";
    SetDisplayName(u"StoredProcs");
    fCanRemove = false;
}

TqxSqlCREATE* TqxStoredProcsResolver::LookupFunction(std::u16string_view FuncName,
                                                     TqxBaseSqlFunctionResolver*& aStorage) {
    TqxSqlCREATE* node = LoadProcedure(FDatabase, FuncName, true);
    // Set on a miss too, so a value the caller left in it does not survive a failed lookup.
    aStorage = node ? this : nullptr;
    return node;
}

TqxBaseSqlFunction*
TqxStoredProcsResolver::AddFunction(TqxSqlDatabaseProxy* aDatabase, std::u16string_view aFuncName,
                                    std::u16string_view aDescription, std::u16string_view aSource,
                                    std::u16string_view, std::u16string_view, std::u16string_view,
                                    TqxSqlFunctionType, TqxSqlAbstractFunc* aNewFunc, bool aStore) {
    // Without aStore the node is not looked at, so even a null or built-in function is accepted.
    if (aStore) {
        qxAssert(aNewFunc != nullptr && aNewFunc->IsStoredSqlFunction());
        StoreGlobalFunction(aDatabase, aFuncName, aDescription, aSource, aNewFunc);
    }
    return nullptr;
}

void TqxStoredProcsResolver::DeleteFunction(TqxSqlDatabaseProxy* aDatabase,
                                            std::u16string_view FuncName) {
    dropFrom(aDatabase,
             [&](TqxSqlPSMDictionary& aDictionary) { aDictionary.FunctionDrop(FuncName); });
}

void TqxStoredProcsResolver::StoreGlobalFunction(TqxSqlDatabaseProxy* aDatabase,
                                                 std::u16string_view FuncName,
                                                 std::u16string_view Description,
                                                 std::u16string_view Source,
                                                 const TqxSqlAbstractFunc* NewFunc) {
    TqxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase, FuncName);
    // The callbacks capture by reference, which holds because storeNode calls them before it
    // returns and keeps none of them.
    storeNode(
        dictionary, NewFunc, [&] { return dictionary.FunctionAddBegin(FuncName); },
        [&](TStream* aStream) {
            dictionary.FunctionAddEnd(FuncName, Description, Source, aStream);
        },
        [&](TStream* aStream) { dictionary.FunctionAddAbort(FuncName, aStream); });
}

void TqxStoredProcsResolver::StoreProcedure(TqxSqlDatabaseProxy* aDatabase,
                                            std::u16string_view ProcName,
                                            std::u16string_view ProcDescription,
                                            std::u16string_view Source,
                                            const TqxSqlCREATE* NewProc) {
    TqxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase, ProcName);
    storeNode(
        dictionary, NewProc, [&] { return dictionary.ProcedureAddBegin(ProcName); },
        [&](TStream* aStream) {
            dictionary.ProcedureAddEnd(ProcName, ProcDescription, Source, aStream);
        },
        [&](TStream* aStream) { dictionary.ProcedureAddAbort(ProcName, aStream); });
}

void TqxStoredProcsResolver::StoreTrigger(TqxSqlDatabaseProxy* aDatabase,
                                          std::u16string_view TriggerName,
                                          std::u16string_view TargetTableName,
                                          std::u16string_view Description,
                                          std::u16string_view Source, const TqxSqlCREATE* NewProc) {
    TqxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase, TriggerName);
    // The target table is handed over only at the end, so an aborted trigger never gets as far as
    // naming its table.
    storeNode(
        dictionary, NewProc, [&] { return dictionary.TriggerAddBegin(TriggerName); },
        [&](TStream* aStream) {
            dictionary.TriggerAddEnd(TriggerName, TargetTableName, Description, Source, aStream);
        },
        [&](TStream* aStream) { dictionary.TriggerAddAbort(TriggerName, aStream); });
}

void TqxStoredProcsResolver::DeleteProcedure(TqxSqlDatabaseProxy* aDatabase,
                                             std::u16string_view ProcName) {
    dropFrom(aDatabase,
             [&](TqxSqlPSMDictionary& aDictionary) { aDictionary.ProcedureDrop(ProcName); });
}

void TqxStoredProcsResolver::DeleteTrigger(TqxSqlDatabaseProxy* aDatabase,
                                           std::u16string_view TriggerName) {
    dropFrom(aDatabase,
             [&](TqxSqlPSMDictionary& aDictionary) { aDictionary.TriggerDrop(TriggerName); });
}

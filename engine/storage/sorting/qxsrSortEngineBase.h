// Sort engines: record buffers of one table layout put in, handed back in
// the order of one index descriptor's key.
//
// The table cursor's record sorting puts every record of a table into a sort
// engine, lets the record engine rewrite every stored record with the next
// record Get answers, and checks that Get then reports the end. The engine
// used is the class in qxDefaultSortEngineClass (the merge sort engine,
// qxseMergeSortEngine.h, once registered).
//
// An engine keeps what does not fit its memory in runs: unnamed temporary
// tables of the table's layout without an index, which return their records
// in the order they were inserted. The database makes them through the run
// source it hands the engine (the server's result sets); a run disappears
// with its object. A sort engine is used by one thread and takes no locks.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxBaseKeyEngine;
class TqxDataDictionary;
class TqxIndexDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseSortEngineException, EqxServerException);

// One run: a cursor on an unnamed temporary table; destroying it removes the
// table. Operations answer engine error codes.
class IqxSortRun {
public:
    virtual ~IqxSortRun() = default;
    // Appends a record, taking no lock.
    virtual uint32_t RecordInsert(const uint8_t* aRecord) = 0;
    // Before the first record.
    virtual uint32_t SetToBegin() = 0;
    // Onto the next record, copied into aRecord; qxeAtEndOfTable after the
    // last.
    virtual uint32_t RecordGetNext(uint8_t* aRecord) = 0;
    // The current record, taking no lock.
    virtual uint32_t RecordGet(uint8_t* aRecord) = 0;
};

// Where a sort engine makes its runs: the database in whose folder they are
// created.
class IqxSortRunSource {
public:
    virtual ~IqxSortRunSource() = default;
    // A new empty run of aDictionary's layout, made within aTimeout ms (0:
    // no limit); 0, or the code that refused it with aRun left empty.
    virtual uint32_t CreateRun(TqxDataDictionary& aDictionary, uint32_t aTimeout,
                               std::unique_ptr<IqxSortRun>& aRun) = 0;
};

class TqxBaseSortEngine : public TqxObject {
public:
    // Keeps aDB (not owned); makes bsDict (aDict with its indices replaced
    // by a copy of aIndexDesc) and bsDictNoIdx (aDict without indices), the
    // record lengths, and the key engine of the sort index's key.
    TqxBaseSortEngine(IqxSortRunSource* aDB, TqxDataDictionary& aDict,
                      TqxIndexDescriptor& aIndexDesc);
    ~TqxBaseSortEngine() override;

    // 0, or qxeAtEndOfTable when no record is left; aRecord nullptr only
    // advances.
    virtual uint32_t Get(uint8_t* aRecord) = 0;
    // 0, or the code of writing a full buffer as a run. Refused (an
    // assertion failure) once getting has begun.
    virtual uint32_t Put(const uint8_t* aRecord) = 0;
    // aIterator on every remaining record in key order until it answers
    // rirStop (aRefNr always 0). *aData non-null: each record is copied to
    // the buffer it points at; null: it is pointed at the engine's own copy,
    // valid until the next step. aKeyChanged, when given, is set before each
    // call to whether the record's key differs from the record's before it.
    // True when the last call answered rirContinue; false when stopped, when
    // nothing was left, or when the sort failed.
    virtual bool Iterate(uint8_t** aData, bool* aKeyChanged, const TqxRecordIterator& aIterator,
                         void* aCookie) = 0;
    // As Iterate, but only the first remaining record and those after it
    // whose key equals the one before them; the first record with another
    // key stays for the next Get or iteration.
    virtual bool IterateSameKey(uint8_t** aData, const TqxRecordIterator& aIterator,
                                void* aCookie) = 0;

    IqxSortRunSource* bsDB;
    std::unique_ptr<TqxDataDictionary> bsDict;
    std::unique_ptr<TqxDataDictionary> bsDictNoIdx;
    std::unique_ptr<TqxBaseKeyEngine> bsKeyEngine;
    // In bytes: the record buffer, and one slot of the sort buffer (the
    // record length rounded up to 16).
    uint32_t bsRecLen;
    uint32_t bsRecLenBuf;
};

// The sort engine class the cursor uses: its virtual constructor.
struct TqxSortEngineClass {
    const char16_t* className;
    std::unique_ptr<TqxBaseSortEngine> (*Create)(IqxSortRunSource* aDB, TqxDataDictionary& aDict,
                                                 TqxIndexDescriptor& aIndexDesc);
};

// nullptr until a sort engine unit registers its class.
const TqxSortEngineClass* qxDefaultSortEngineClass();
void qxSetDefaultSortEngineClass(const TqxSortEngineClass* aClass);

// The record engine family: the contract through which the server table,
// its cursors and the indices store and find the records of a table.
//
// Every record is named for its whole life by a record reference (RefNr): the
// number of its data block in the high 32 bits and its slot in that block,
// from 1, in the low 32 bits; 0 is no record. Record buffers are
// breRecordLength bytes: the field area and the null bitmap of the table's
// fields descriptor.
//
// Record operations raise on broken files and misuse; RecNoGet and RecNoSet
// answer codes (8706 at the end of the table, 8709 no current record).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/storage/records/qxsrBaseSubEngine.h"

class TqxBaseFilterEngine;
class TqxBaseRecordDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseRecordEngineException, EqxBaseSubEngineException);

// A record reference.
using TqxRefNr = int64_t;
inline constexpr TqxRefNr qxMakeRefNr(TqxBlockNumber aBlock, uint32_t aSlot) {
    return static_cast<TqxRefNr>(uint64_t{aBlock} << 32 | aSlot);
}
inline constexpr TqxBlockNumber qxRefNrBlock(TqxRefNr aRefNr) {
    return static_cast<TqxBlockNumber>(static_cast<uint64_t>(aRefNr) >> 32);
}
inline constexpr uint32_t qxRefNrSlot(TqxRefNr aRefNr) {
    return static_cast<uint32_t>(static_cast<uint64_t>(aRefNr));
}

// Called on every stored record by ReplaceAllRecords, which may change it in
// place; answers 0 or the engine error code that stops the walk.
using TqxGetRecordCallback = std::function<uint32_t(uint8_t* aRecord)>;

class TqxBaseRecordEngine : public TqxBaseSubEngine {
public:
    using ClassRefType = TqxSubEngineClassOf<TqxBaseRecordEngine, const TqxBaseRecordDescriptor*,
                                             TqxBaseTransaction*, const TqxBlockAccessList&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseRecordEngine, TqxBaseSubEngine)

public:
    // The family's word in 15503.
    static constexpr const char* kFamilyWord = "Record";

    // On the file the descriptor names, with the record length of the
    // descriptor's table; a length of 0 or beyond 16 bits is a damaged
    // dictionary (qxeCorruptHeader). aTrans is given when the table is being
    // created.
    TqxBaseRecordEngine(const TqxBaseRecordDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                        const TqxBlockAccessList& aFiles);

    // The engine of the table's record descriptor; nullptr without one;
    // 15503 "Record" for an engine name not registered.
    static std::unique_ptr<TqxBaseRecordEngine>
    CreateEngine(const TqxBaseTableDescriptor& aDataDict, const TqxBlockAccessList& aFiles,
                 TqxBaseTransaction* aTrans);
    static std::unique_ptr<TqxBaseRecordEngine>
    CreateEngine(const TqxBaseRecordDescriptor* aDescriptor, const TqxBlockAccessList& aFiles,
                 TqxBaseTransaction* aTrans);
    // The family's check of a table: its record engine must be registered
    // (15503) and accept the table (the class's CheckValidDescriptor gets the
    // table descriptor).
    static void CheckValid(TqxBaseTableDescriptor& aItem);
    // Raises the block size of the file of aTable's records to the smallest
    // whose usable size is at least the record length + aOverhead bytes;
    // 15495 when no block size is.
    static void RaiseBlockSizeFor(TqxBaseTableDescriptor& aTable, uint32_t aOverhead);

    // Stores a new record; its reference in aRefNr.
    virtual void AddRecord(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, const uint8_t* aData) = 0;
    // Stores records one after another as AddRecord does, for a writer that
    // adds many in one transaction level: the appender may keep the blocks
    // it writes held from one record to the next. While it lives, aTrans
    // must stay at its level (no nested level begun, committed or rolled
    // back) and nothing else may change the table's record storage; what it
    // added stays when it goes. Here: AddRecord each time.
    class Appender {
    public:
        virtual ~Appender() = default;
        virtual void Add(TqxRefNr& aRefNr, const uint8_t* aData) = 0;
    };
    virtual std::unique_ptr<Appender> CreateAppender(TqxBaseTransaction* aTrans);
    virtual void DeleteRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr) = 0;
    // DeleteRecord by a writer that changes on in the same blocks (a run of
    // changes): an engine may keep what it wrote, writable, in aPin for the
    // next read or change. Here: DeleteRecord, keeping nothing.
    virtual void DeleteRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, TqxBlockPin& aPin) {
        (void)aPin;
        DeleteRecord(aTrans, aRefNr);
    }
    // The record copied into aData, then deleted (a DELETE of many rows that
    // reads each record only to delete it): ReadRecordKept and
    // DeleteRecordKept in one, an engine looking at aPin once where it can.
    // A record gone already is refused before any byte is written.
    virtual void TakeRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData,
                                TqxBlockPin& aPin) {
        ReadRecordKept(aTrans, aRefNr, aData, aPin);
        DeleteRecordKept(aTrans, aRefNr, aPin);
    }
    // The record after (before) aFromRefNr in storage order, from the first
    // (last) one when aFromRefNr is 0; aRefNr 0 when there is none. aData
    // may be nullptr.
    virtual void ReadNextRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                                uint8_t* aData) = 0;
    virtual void ReadPrevRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                                uint8_t* aData) = 0;
    // ReadNextRecord (ReadPrevRecord when aBackward) by a reader that reads
    // on in the same blocks (a cursor walking in storage order): an engine
    // may keep the found record's block held in aPin for the next call, as
    // ReadRecordKept does. Here: the plain read, keeping nothing.
    virtual void ReadStepKept(TqxBaseTransaction* aTrans, bool aBackward, TqxRefNr aFromRefNr,
                              TqxRefNr& aRefNr, uint8_t* aData, TqxBlockPin& aPin) {
        aPin.Release();
        aBackward ? ReadPrevRecord(aTrans, aFromRefNr, aRefNr, aData)
                  : ReadNextRecord(aTrans, aFromRefNr, aRefNr, aData);
    }
    // Copies the record into aData; with nullptr only checks that it exists.
    virtual void ReadRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData) = 0;
    // ReadRecord by a reader that reads on in the same blocks (a cursor):
    // an engine may keep the record's block held in aPin for the next call.
    // Here: ReadRecord, keeping nothing.
    virtual void ReadRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData,
                                TqxBlockPin& aPin) {
        (void)aPin;
        ReadRecord(aTrans, aRefNr, aData);
    }
    // The stored record goes into aOldRecord first (when not nullptr), then
    // aNewRecord replaces it in place.
    virtual void UpdateRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                              const uint8_t* aNewRecord, uint8_t* aOldRecord) = 0;
    // UpdateRecord by a writer that changes on in the same blocks (a run of
    // changes): an engine may keep the record's block, writable, in aPin for
    // the next read or change. Here: UpdateRecord, keeping nothing.
    virtual void UpdateRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                  const uint8_t* aNewRecord, TqxBlockPin& aPin) {
        (void)aPin;
        UpdateRecord(aTrans, aRefNr, aNewRecord, nullptr);
    }
    virtual uint32_t GetRecordCount(TqxBaseTransaction* aTrans) = 0;
    // aIterator for each record in storage order (backward: reverse order)
    // that passes aFilter (an inactive filter counts as none). aData, when
    // not nullptr: a buffer at *aData gets a copy of each record; a nullptr
    // at *aData is pointed at each record in the block image. rirStop ends
    // the walk with aRefNr on that record; a finished walk leaves it 0.
    virtual void Iterate(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, uint8_t** aData,
                         const TqxRecordIterator& aIterator, void* aCookie,
                         TqxBaseFilterEngine* aFilter) {
        IterateIn(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, false);
    }
    virtual void IterateBackward(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, uint8_t** aData,
                                 const TqxRecordIterator& aIterator, void* aCookie,
                                 TqxBaseFilterEngine* aFilter) {
        IterateIn(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, true);
    }
    // The 1-based position of a record in storage order (from the last one
    // with aFlipOrder), counting the records aFilter passes.
    virtual uint32_t RecNoGet(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                              TqxBaseFilterEngine* aFilter, uint32_t& aRecNo, bool aFlipOrder) = 0;
    // The record at a position.
    virtual uint32_t RecNoSet(TqxBaseTransaction* aTrans, uint32_t aRecNo, TqxRefNr& aRefNr,
                              TqxBaseFilterEngine* aFilter, bool aFlipOrder) = 0;
    // The owner ID under which recovery finds this engine's blocks.
    virtual int32_t GetRecoverID() const = 0;
    // Recovery's walk over one raw block image: each record with reference 0
    // (one that cannot be decoded as nullptr, and the walk goes on); the
    // iterator's last answer.
    virtual TqxRecordIteratorResult RecoverIterate(uint8_t* aBlock, TqxBlockNumber aBlockNumber,
                                                   uint8_t** aData,
                                                   const TqxRecordIterator& aIterator,
                                                   void* aCookie) = 0;
    // As Iterate for the one record aRefNr (aFilter, when given, active);
    // rirContinue when the record fails the filter.
    virtual TqxRecordIteratorResult ReadRecordForIterate(TqxBaseTransaction* aTrans,
                                                         TqxRefNr aRefNr, uint8_t** aData,
                                                         const TqxRecordIterator& aIterator,
                                                         void* aCookie,
                                                         TqxBaseFilterEngine* aFilter) = 0;
    // aCallback on every stored record in place, in storage order; a code
    // it answers is raised at once.
    virtual void ReplaceAllRecords(TqxBaseTransaction* aTrans,
                                   const TqxGetRecordCallback& aCallback) = 0;
    // Frees every record at once, leaving the file in the state of a new one
    // whose data blocks are all there and empty (records then go into them
    // in the order a new file's would take); false when the engine has no
    // such road (the caller deletes record by record).
    virtual bool EmptyAllRecords(TqxBaseTransaction*) { return false; }
    // Nothing to undo here.
    virtual void Rollback(TqxBaseTransaction*) {}

    // The view of the data file.
    TqxBlockAccess* breDataFile;
    // The record buffer length in bytes.
    uint16_t breRecordLength = 0;
    // A scratch record buffer of breRecordLength bytes.
    std::vector<uint8_t> TempRecBuf;

protected:
    // The walk behind Iterate and IterateBackward.
    virtual void IterateIn(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, uint8_t** aData,
                           const TqxRecordIterator& aIterator, void* aCookie,
                           TqxBaseFilterEngine* aFilter, bool aBackward) = 0;
};

// The merge sort engine: up to 1 MiB of records sorted in memory, full
// buffers spilled as sorted runs, the runs merged five at a time.
//
// The buffer holds records in slots of bsRecLenBuf bytes; sorting moves only
// the 4-byte slot numbers in msBufferRefs, so a record is copied once in and
// once out. When no buffer was ever spilled the sorted buffer is read
// directly; otherwise the last buffer becomes one more run, passes merge the
// first five runs into a new one at the end of the list while more than five
// exist, and Get and the iterations consume the final merge of the rest.
//
// Every run is freed on every way out: when it has been merged, when the
// engine is destroyed, and at once when a sort fails or is cancelled (the
// engine then answers the failure's code). The partition loop checks the
// thread's time-out and cancel flag every 100 passes, the merge every 1000
// records (qxeTimedOut).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/sorting/qxsrSortEngineBase.h"

QX_DECLARE_EXCEPTION(EqxMergeSortEngineException, EqxBaseSortEngineException);

enum TqxSortState : uint8_t { qxspEmpty, qxspPutting, qxspGetting };

class TqxMergeSortEngine : public TqxBaseSortEngine {
public:
    // The sort buffer, in bytes.
    static constexpr uint32_t kBufferBytes = 1048576;
    // Runs merged at once.
    static constexpr uint16_t kMergeWidth = 5;

    TqxMergeSortEngine(IqxSortRunSource* aDB, TqxDataDictionary& aDict,
                       TqxIndexDescriptor& aIndexDesc);
    // Frees every run still held, the last first.
    ~TqxMergeSortEngine() override;

    uint32_t Get(uint8_t* aRecord) override;
    uint32_t Put(const uint8_t* aRecord) override;
    bool Iterate(uint8_t** aData, bool* aKeyChanged, const TqxRecordIterator& aIterator,
                 void* aCookie) override;
    bool IterateSameKey(uint8_t** aData, const TqxRecordIterator& aIterator,
                        void* aCookie) override;

    // The class registered as qxDefaultSortEngineClass.
    static const TqxSortEngineClass& Class();

    std::unique_ptr<uint8_t, void (*)(void*)> msBuffer;
    // Slots in the buffer: kBufferBytes div bsRecLenBuf.
    uint32_t msMaxRecCount;
    // After sorting, entry i is the slot of the i-th record in key order.
    std::vector<uint32_t> msBufferRefs;
    // In bytes: the next free slot.
    uint32_t msBufferOffset = 0;
    uint32_t msRecCount = 0;
    uint32_t msTotalCount = 0;
    std::vector<uint8_t> msRecBuffer;
    // The runs that exist, oldest first.
    std::vector<std::unique_ptr<IqxSortRun>> msCursorList;
    // The runs being merged.
    IqxSortRun* msMergeCursor[kMergeWidth] = {};
    uint16_t msMergeCursorCount = 0;
    // The run an intermediate merge writes.
    IqxSortRun* msOutputCursor = nullptr;
    // Read position in msBufferRefs while no runs exist.
    uint32_t msRunIndex = 0;
    TqxSortState msState = qxspEmpty;

private:
    // Switching to getting on first use: 0, or the failure's code.
    uint32_t StartGetting();
    uint32_t DoStartGetting();
    uint8_t* Slot(uint32_t aSlot) const;
    void SortBuffer();
    // A new run through bsDB: 0 or the code that refused it.
    uint32_t CreateRun(std::unique_ptr<IqxSortRun>& aRun);
    // The buffer as a new run, in key order: 0 or the run's code.
    uint32_t WriteRun();
    // Stands the first (at most 5) runs on their first records.
    void OpenRuns();
    // The merge cursor holding the smallest current record, copied into
    // aRecord; among equal keys the lower position wins.
    uint16_t Smallest(uint8_t* aRecord);
    // Steps merge cursor aIndex on, freeing its run at the end.
    void Advance(uint16_t aIndex);
    // The next record in key order, not yet taken: false when none is left.
    bool Peek(uint8_t*& aRecord);
    void Take();
    // The iterations: aAccept(first, key changed) false leaves the record.
    template <class Accept>
    bool Deliver(uint8_t** aData, bool* aKeyChanged, const TqxRecordIterator& aIterator,
                 void* aCookie, Accept&& aAccept);
    void FreeAllRuns();
    // A failed sort frees every run and answers aCode from then on.
    void Fail(uint32_t aCode);

    uint32_t msFailure = 0;
    // Runs exist: records come from the final merge.
    bool msMerging = false;
    // The smallest record Peek found among the runs, and its merge cursor
    // (-1: none found yet).
    std::vector<uint8_t> msPeeked;
    int32_t msPeekedCursor = -1;
    // Where the iterations point a caller without a buffer.
    std::vector<uint8_t> msOwnCopy;
};

// Sets qxDefaultSortEngineClass to the merge sort engine when it is unset,
// and clears it when it still holds it.
void qxseRegisterMergeSortEngine();
void qxseUnregisterMergeSortEngine();

// The cached heap engine ("ma2uNckohgq"): "QXHD" data blocks laid out by a
// block heap, listed with their free space in a chain of "QXHM" management
// blocks whose first block the owner's header handler keeps.
//
// Management block (U usable bytes):
//
//    0        16     20  22                                 22 + 6E
//    | common | next | E | block (4), free space (2) x E ... |
//
// with at most (U - 22) div 6 entries. A data block is listed in exactly one
// management block while it holds a segment and has at least heCutoffSize
// bytes free; a block without segments is freed. The whole chain is held in
// memory, ordered by free space, so that choosing a block is one look at
// the largest; it is loaded on first need and dropped when the transaction
// that last changed the heap is rolled back.
//
// What the chain says is checked as it is loaded (counts, block numbers, a
// chain longer than the file, a block listed twice), and a listed free
// space is compared with the block itself before a segment goes there;
// only the block a transaction itself changed last is taken on trust, while
// that transaction goes on and nothing else has changed it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/storage/blobs/qxsrHeapEngineBase.h"

QX_DECLARE_EXCEPTION(EqxCachedHeapEngineException, EqxBaseHeapEngineException);

struct TqxHeapDataBlockInfo {
    TqxBlockNumber hdbiBlockNumber;
    // In bytes, as the block heap reported it.
    uint16_t hdbiFreeSpace;
};

struct TqxHeapManagmentBlockInfo {
    TqxBlockNumber hmpiBlockNumber;
    std::vector<TqxHeapDataBlockInfo> hmpiBlockInfos;
};
using TqxHeapManagmentBlockInfos = std::vector<TqxHeapManagmentBlockInfo>;

// Where a listed data block stands: management block index, entry index.
struct TqxHeapBlockKey {
    uint32_t management;
    uint32_t entry;
};
// The listed data blocks by number, and by free space then number (an
// ordered set with its own comparison, so that a search needs no shared
// slot for the value it looks for).
using TqxHeapBlockBlockNumberList = std::map<TqxBlockNumber, TqxHeapBlockKey>;
using TqxHeapBlockFreeSpaceList = std::set<std::pair<uint16_t, TqxBlockNumber>>;

class TqxCachedHeapEngine : public TqxBaseHeapEngine {
    QX_CLASS(TqxCachedHeapEngine, TqxBaseHeapEngine)
public:
    TqxCachedHeapEngine(const TqxBaseHeapDescriptor* aDescriptor, TqxBlockAccess& aDataFile,
                        std::unique_ptr<TqxHeapHeaderHandler> aHeaderHandler);

    void BlockHeapChanged(uint8_t* aBlock, uint16_t aSegmentCount, uint16_t aFreeSpaceSize,
                          uint16_t aRecoverableSpace) override;
    // The sizes add up in 32 bits: pieces beyond one segment give 0.
    TqxHeapRef AllocSegment(TqxBaseTransaction* aTrans, std::span<const void* const> aPointers,
                            std::span<const uint32_t> aSizes,
                            TqxBaseFileHeaderAccess* aHeader = nullptr) override;
    TqxHeapRef AllocSegmentEx(TqxBaseTransaction* aTrans, std::span<const void* const> aPointers,
                              std::span<const uint32_t> aSizes, uint32_t aMinSize, uint32_t& aSize,
                              uint32_t aHeaderSize, uint32_t aItemSize, bool aNoSplit) override;
    TqxHeapRef ReAllocSegmentEx(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                                uint32_t aSegment, std::span<const void* const> aPointers,
                                std::span<const uint32_t> aSizes, uint32_t aMinSize,
                                uint32_t& aSize, uint32_t aHeaderSize, uint32_t aItemSize,
                                bool aNoSplit) override;
    uint8_t* GetSegment(TqxBaseTransaction* aTrans, TqxHeapRef aHeapRef, bool aMarkDirty,
                        uint16_t& aSegmentSize, TqxHeldBlock& aBlock) override;
    TqxHeldBlock ReadBlockHeap(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                               bool aMarkDirty) override;
    size_t GetSegmentRun(TqxBaseTransaction* aTrans, std::span<const TqxHeapRef> aRefs,
                         const TqxSegmentStep& aStep, TqxBlockRun& aRun) override;
    void Rollback(TqxBaseTransaction* aTrans) override;
    uint32_t SigDataBlock() const override;

    // Entries per management block.
    uint16_t heMaxEntries = 0;
    // The least free space, in bytes, of a listed block.
    uint16_t heCutoffSize = 40;
    bool heManagmentBlocksLoaded = false;
    TqxHeapManagmentBlockInfos heManagmentBlocks;
    // The first management block with room; kNone when all are full.
    uint32_t heFirstNonFullIndex = kNone;
    TqxHeapBlockBlockNumberList heByBlockNumber;
    TqxHeapBlockFreeSpaceList heByFreeSpace;
    // The last transaction that changed the heap.
    TqxBaseTransaction* heCurrentTrans = nullptr;

    static constexpr uint32_t kNone = 0xFFFFFFFF;

private:
    class Operation;

    // The header access of the running operation, or a new one.
    TqxBaseFileHeaderAccess& Header(std::unique_ptr<TqxBaseFileHeaderAccess>& aOwn);
    void EnsureLoaded(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans);
    void Unload();
    TqxHeldBlock ManagementBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock, bool aDirty);
    TqxHeldBlock CheckedBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock, bool aDirty,
                              uint32_t aSignature);
    // CheckedBlock's checks: of the number before the block is fetched, and
    // of the block's image after.
    void CheckBlockNumber(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock);
    void CheckBlockImage(const uint8_t* aImage, TqxBlockNumber aBlock, uint32_t aSignature) const;
    // A new zero-filled block of the heap with aSignature.
    TqxHeldBlock NewBlock(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                          uint32_t aSignature);
    TqxHeldBlock NewDataBlock(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans);
    // The listed block with the most free space when it has aWanted bytes
    // (its free space checked against the block), else nothing.
    TqxHeldBlock MostFree(TqxBaseTransaction* aTrans, uint32_t aWanted, uint32_t& aFree);
    void AddEntry(TqxBaseFileHeaderAccess& aHeader, TqxBlockNumber aBlock, uint16_t aFree);
    void RemoveEntry(TqxBaseFileHeaderAccess& aHeader, TqxBlockNumber aBlock);
    void FreeDataBlock(TqxBaseFileHeaderAccess& aHeader, uint8_t* aBlock);
    void FindFirstNonFull();
    // Whether data block aBlock is the block aTrans changed last, as
    // heCheckedFree_ says, so that its layout needs no second check.
    bool CheckedByUs(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock, uint16_t aFree) const;
    void ForgetChecked() { heCheckedBlock_ = 0; }
    [[noreturn]] void Corrupt(const char* aWhat) const;

    // The header access of the operation in progress (borrowed).
    TqxBaseFileHeaderAccess* heHeader_ = nullptr;
    // The data block the last change of a listed block left (0: none), with
    // its free space in bytes and the transaction (and that transaction's
    // LSN, since a later one may live at the same address) that changed it.
    // The block was checked when it was fetched for that change, and the
    // block heap keeps a layout whole, so while the same transaction
    // appends to it nothing need check it again. Forgotten at a rollback,
    // when the chain is dropped and when the block leaves the list; any
    // other change of a block takes its place.
    TqxBlockNumber heCheckedBlock_ = 0;
    uint16_t heCheckedFree_ = 0;
    const TqxBaseTransaction* heCheckedTrans_ = nullptr;
    TqxLSN heCheckedLSN_ = 0;
};

// The block heap and heap engines' registration, with their families.
void qxseRegisterHeapEngines();
void qxseUnregisterHeapEngines();

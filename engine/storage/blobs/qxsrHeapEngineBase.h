// The heap families: variable-sized byte strings (segments) of up to about
// one block, named by 64-bit heap references (data block number x 2^32 +
// segment number, from 1; 0 is no segment).
//
// Two layers. A block heap engine (TqxBaseBlockHeapEngine) lays segments out
// inside one block image it is handed and touches no file. A heap engine
// (TqxBaseHeapEngine) owns the blocks: "QXHD" data blocks holding segments
// and "QXHM" management blocks listing the data blocks with their free
// space. The heap's owner (the segmented BLOB engine, the variable-length
// record engine) gives it a header handler (TqxHeapHeaderHandler) that keeps
// the heap's root in the owner's header section and reserves the first
// bytes of every data block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "engine/ll/containers/qxllCallableRef.h"
#include "engine/storage/records/qxsrBaseSubEngine.h"

class TqxBaseBlockHeapDescriptor;
class TqxBaseHeapDescriptor;
class TqxBaseHeapEngine;

QX_DECLARE_EXCEPTION(EqxBaseBlockHeapEngineException, EqxBaseSubEngineException);
QX_DECLARE_EXCEPTION(EqxBaseHeapEngineException, EqxBaseSubEngineException);

// A heap reference.
using TqxHeapRef = int64_t;
inline constexpr TqxHeapRef qxMakeHeapRef(TqxBlockNumber aBlock, uint32_t aSegment) {
    return static_cast<TqxHeapRef>(uint64_t{aBlock} << 32 | aSegment);
}
inline constexpr TqxBlockNumber qxHeapRefBlock(TqxHeapRef aRef) {
    return static_cast<TqxBlockNumber>(static_cast<uint64_t>(aRef) >> 32);
}
inline constexpr uint32_t qxHeapRefSegment(TqxHeapRef aRef) {
    return static_cast<uint32_t>(static_cast<uint64_t>(aRef));
}

// The block heap's report after every change of a block: its live
// segments, its free area size and its recoverable space, in bytes.
using TqxBlockHeapChangedEvent = std::function<void(
    uint8_t* aBlock, uint16_t aSegmentCount, uint16_t aFreeSpaceSize, uint16_t aRecoverableSpace)>;

class TqxBaseBlockHeapEngine : public TqxBaseSubEngine {
public:
    using ClassRefType =
        TqxSubEngineClassOf<TqxBaseBlockHeapEngine, const TqxBaseBlockHeapDescriptor*, uint32_t,
                            uint16_t, int32_t>;
    QX_CLASS_FAMILY_ROOT(TqxBaseBlockHeapEngine, TqxBaseSubEngine)

public:
    // The family's word in 15503.
    static constexpr const char* kFamilyWord = "BlockHeap";

    // Blocks of aBlockSize usable bytes whose first aHeaderSize bytes belong
    // to the owner.
    TqxBaseBlockHeapEngine(const TqxBaseBlockHeapDescriptor* aDescriptor, uint32_t aBlockSize,
                           uint16_t aHeaderSize, int32_t aTableVersion);

    // nullptr without a descriptor; 15503 "BlockHeap" for a name not
    // registered.
    static std::unique_ptr<TqxBaseBlockHeapEngine>
    CreateEngine(const TqxBaseBlockHeapDescriptor* aDescriptor, uint32_t aBlockSize,
                 uint16_t aHeaderSize, int32_t aTableVersion);
    // The descriptor's engine must be registered (15503) and accept it.
    static void CheckValidBaseFromDescriptor(TqxBaseBlockHeapDescriptor* aDescriptor);

    // Calls bbheOnChanged when set.
    virtual void DoBlockChanged(uint8_t* aBlock, uint16_t aSegmentCount, uint16_t aFreeSpaceSize,
                                uint16_t aRecoverableSpace);
    // An empty block: no segments, the whole area free.
    virtual void InitBlock(uint8_t* aBlock) = 0;
    // A new segment of aSegmentSize bytes: its payload, its number in
    // aSegment; nullptr when it does not fit.
    virtual uint8_t* AllocSegment(uint8_t* aBlock, uint32_t aSegmentSize, uint32_t& aSegment) = 0;
    // Segment aSegment resized (its bytes kept as far as both sizes reach),
    // perhaps moved within the block; nullptr when it does not fit (then
    // nothing changed).
    virtual uint8_t* ReAllocSegment(uint8_t* aBlock, uint32_t aNewSegmentSize,
                                    uint32_t aSegment) = 0;
    // 15492 for a number that names no segment, 15493 for a deleted one.
    virtual void FreeSegment(uint8_t* aBlock, uint32_t aSegment) = 0;
    // The payload of segment aSegment and its size; 15492 / 15493 as above.
    virtual uint8_t* GetSegment(uint8_t* aBlock, uint32_t aSegment, uint16_t& aSegmentSize) = 0;
    // The next (previous) live segment after (before) aSegment, which it
    // sets; nullptr when there is none.
    virtual uint8_t* GetNextSegment(uint8_t* aBlock, uint32_t& aSegment,
                                    uint16_t& aSegmentSize) = 0;
    virtual uint8_t* GetPrevSegment(uint8_t* aBlock, uint32_t& aSegment,
                                    uint16_t& aSegmentSize) = 0;
    // The largest segment the block can take now, compacting if need be.
    virtual uint16_t GetFreespace(uint8_t* aBlock) = 0;
    // A block read from a file is checked before use: qxeCorruptFile when
    // its layout is broken. Nothing here.
    virtual void CheckBlock(const uint8_t*) const {}

    // U, the usable bytes of a block.
    uint32_t bbheBlockSize = 0;
    // Bytes at the block's start that belong to the owner.
    uint16_t bbheHeaderSize = 0;
    // The largest segment an empty block takes, in bytes.
    uint16_t bbheMaxSegmentSize = 0;
    TqxBlockHeapChangedEvent bbheOnChanged;
};

// The heap owner's part: where the heap's root lives and what the owner
// keeps at the start of each data block.
class TqxHeapHeaderHandler : public TqxObject {
public:
    // A new data block (its image, writable) joined the heap.
    virtual void DataBlockAdded(TqxBaseTransaction* aTrans, TqxBaseFileHeaderAccess& aHeaderAccess,
                                uint8_t* aBlock) = 0;
    // A data block (its image, writable) is about to be freed.
    virtual void DataBlockRemoved(TqxBaseTransaction* aTrans,
                                  TqxBaseFileHeaderAccess& aHeaderAccess, uint8_t* aBlock) = 0;
    // Bytes at the start of a data block that belong to the owner.
    virtual uint16_t HeaderSize() const { return 16; }
    virtual TqxBlockNumber GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess) = 0;
    virtual void SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess,
                                         TqxBlockNumber aBlockNumber) = 0;

    // The heap engine this handler serves (borrowed).
    TqxBaseHeapEngine* hhhEngine = nullptr;
};

// What a run of segments (TqxBaseHeapEngine::GetSegmentRun) asks after each
// segment it takes: its payload, its size and the place of its block in the
// run; false ends the run after it. Called under the buffer manager's
// padlock; it may throw. A reference to the caller's callable.
using TqxSegmentStep =
    TqxCallableRef<bool(const uint8_t* aPayload, uint16_t aSize, size_t aIndex)>;

class TqxBaseHeapEngine : public TqxBaseSubEngine {
public:
    using ClassRefType =
        TqxSubEngineClassOf<TqxBaseHeapEngine, const TqxBaseHeapDescriptor*, TqxBlockAccess&,
                            std::unique_ptr<TqxHeapHeaderHandler>>;
    QX_CLASS_FAMILY_ROOT(TqxBaseHeapEngine, TqxBaseSubEngine)

public:
    // The family's word in 15503.
    static constexpr const char* kFamilyWord = "Heap";

    // Takes the descriptor's ID and the file's version, links the handler
    // and makes the block heap of the descriptor's block heap descriptor
    // (15503 "BlockHeap" for an unknown one; 10004 without one), whose
    // changes it hears. A block too small for any segment is refused
    // (qxeCorruptHeader).
    TqxBaseHeapEngine(const TqxBaseHeapDescriptor* aDescriptor, TqxBlockAccess& aDataFile,
                      std::unique_ptr<TqxHeapHeaderHandler> aHeaderHandler);
    ~TqxBaseHeapEngine() override;

    // nullptr without a descriptor; 15503 "Heap" for a name not registered.
    static std::unique_ptr<TqxBaseHeapEngine>
    CreateEngine(const TqxBaseHeapDescriptor* aDescriptor, TqxBlockAccess& aDataFile,
                 std::unique_ptr<TqxHeapHeaderHandler> aHeaderHandler);
    // The descriptor's engine must be registered (15503) and accept it.
    static void CheckValidBaseFromDescriptor(TqxBaseHeapDescriptor* aDescriptor);
    // A block heap descriptor is required (10004) and checked.
    static void CheckValidDescriptor(TqxDictionaryItem& aDescriptor);

    // The block heap's change event.
    virtual void BlockHeapChanged(uint8_t* aBlock, uint16_t aSegmentCount, uint16_t aFreeSpaceSize,
                                  uint16_t aRecoverableSpace) = 0;
    // The header handler's operations.
    virtual void DataBlockAdded(TqxBaseTransaction* aTrans, TqxBaseFileHeaderAccess& aHeaderAccess,
                                uint8_t* aBlock);
    virtual void DataBlockRemoved(TqxBaseTransaction* aTrans,
                                  TqxBaseFileHeaderAccess& aHeaderAccess, uint8_t* aBlock);
    virtual TqxBlockNumber GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess);
    virtual void SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess,
                                         TqxBlockNumber aBlockNumber);

    // A new segment of the pieces one after another (a nullptr piece is left
    // unwritten); 0 when the pieces together do not fit one segment. An
    // owner that holds a writable header access of aTrans on the heap's file
    // lends it in aHeader, so that the heap opens no second one.
    virtual TqxHeapRef AllocSegment(TqxBaseTransaction* aTrans,
                                    std::span<const void* const> aPointers,
                                    std::span<const uint32_t> aSizes,
                                    TqxBaseFileHeaderAccess* aHeader = nullptr) = 0;
    // A segment of aHeaderSize bytes and a whole number of aItemSize items,
    // at least aMinSize bytes, as much of the pieces as fits (all of them
    // with aNoSplit); its size in aSize; 0 when not even aMinSize fits.
    virtual TqxHeapRef AllocSegmentEx(TqxBaseTransaction* aTrans,
                                      std::span<const void* const> aPointers,
                                      std::span<const uint32_t> aSizes, uint32_t aMinSize,
                                      uint32_t& aSize, uint32_t aHeaderSize, uint32_t aItemSize,
                                      bool aNoSplit) = 0;
    // Segment aSegment of block aBlock resized to the pieces, in place when
    // it can be (the reference stays), else moved (a new reference; a
    // nullptr piece takes the old segment's bytes at its position).
    virtual TqxHeapRef ReAllocSegmentEx(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                                        uint32_t aSegment, std::span<const void* const> aPointers,
                                        std::span<const uint32_t> aSizes, uint32_t aMinSize,
                                        uint32_t& aSize, uint32_t aHeaderSize, uint32_t aItemSize,
                                        bool aNoSplit) = 0;
    // The payload of segment aHeapRef and its size; its data block held in
    // aBlock (writable in aTrans when aMarkDirty).
    virtual uint8_t* GetSegment(TqxBaseTransaction* aTrans, TqxHeapRef aHeapRef, bool aMarkDirty,
                                uint16_t& aSegmentSize, TqxHeldBlock& aBlock) = 0;
    // Segments aRefs[0], aRefs[1] and on, read-only, as a run of their
    // blocks added to aRun (TqxBlockRun), each block checked as
    // ReadBlockHeap checks it and each segment as GetSegment finds it, until
    // aStep says stop, aRefs end or aRun is full. Answers how many were taken.
    virtual size_t GetSegmentRun(TqxBaseTransaction* aTrans, std::span<const TqxHeapRef> aRefs,
                                 const TqxSegmentStep& aStep, TqxBlockRun& aRun) = 0;
    // Data block aBlockNumber, checked: within the file (15409), owned by
    // the heap, a data block carrying its own number (15416).
    virtual TqxHeldBlock ReadBlockHeap(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                                       bool aMarkDirty) = 0;
    // aTrans was rolled back: what is cached of it goes.
    virtual void Rollback(TqxBaseTransaction* aTrans) = 0;
    // The data block signature.
    virtual uint32_t SigDataBlock() const = 0;

    std::unique_ptr<TqxBaseBlockHeapEngine> bheBlockHeapEngine;
    TqxBlockAccess* bheDataFile;
    std::unique_ptr<TqxHeapHeaderHandler> bheHeaderHandler;
};

// The two families on the list of dictionary checks.
void qxsrRegisterHeapFamilies();
void qxsrUnregisterHeapFamilies();

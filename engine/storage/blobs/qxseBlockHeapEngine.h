// The non-fragmenting block heap ("ma2uNckohgq"): segments packed upward
// from the owner's header, a slot directory growing downward from the
// block's end, compaction when a request fits only with the space of
// deleted segments. The layout is drawn at the top of
// qxseBlockHeapEngine.cpp.
//
// A block comes from a file and is hostile: every count, directory entry,
// offset and length is checked before it is used, and a block whose layout
// is broken is refused with qxeCorruptFile; nothing is ever read or written
// outside the block's usable bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/blobs/qxsrHeapEngineBase.h"

QX_DECLARE_EXCEPTION(EqxNonfragmentingBlockHeapEngineException, EqxBaseBlockHeapEngineException);

class TqxNonfragmentingBlockHeapEngine : public TqxBaseBlockHeapEngine {
    QX_CLASS(TqxNonfragmentingBlockHeapEngine, TqxBaseBlockHeapEngine)
public:
    // H = (aHeaderSize + 7) and not 3; the largest segment U - H - 12
    // (0 when the block has no room at all).
    TqxNonfragmentingBlockHeapEngine(const TqxBaseBlockHeapDescriptor* aDescriptor,
                                     uint32_t aBlockSize, uint16_t aHeaderSize,
                                     int32_t aTableVersion);

    void InitBlock(uint8_t* aBlock) override;
    uint8_t* AllocSegment(uint8_t* aBlock, uint32_t aSegmentSize, uint32_t& aSegment) override;
    uint8_t* ReAllocSegment(uint8_t* aBlock, uint32_t aNewSegmentSize, uint32_t aSegment) override;
    void FreeSegment(uint8_t* aBlock, uint32_t aSegment) override;
    uint8_t* GetSegment(uint8_t* aBlock, uint32_t aSegment, uint16_t& aSegmentSize) override;
    uint8_t* GetNextSegment(uint8_t* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) override;
    uint8_t* GetPrevSegment(uint8_t* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) override;
    // S + R - min(8, R).
    uint16_t GetFreespace(uint8_t* aBlock) override;

    // Rebuilds the block with its live segments packed from H in slot
    // order, slot aResizeSegment (0: none) given aNewSegmentSize bytes;
    // freed slots go to the free-slot list, lowest first. False, and the
    // block unchanged, when the resized segment does not fit.
    bool CompactBlock(uint8_t* aBlock, uint32_t aResizeSegment, uint32_t aNewSegmentSize);
    // The layout's invariants, all of them (segments in address order
    // included), before (aBefore) or after a change: qxeCorruptFile when one
    // fails.
    void VerifyBlock(const uint8_t* aBlock, bool aBefore) const;
    // The invariants that need no sorting, cheap enough for every read of a
    // block: counts, every directory entry and segment within bounds, the
    // free area, the free-slot list, the live count and R.
    void CheckBlock(const uint8_t* aBlock) const override;

    // H, where the segments start.
    uint16_t bheHeaderSize = 0;

private:
    uint32_t Count(const uint8_t* aBlock) const;
    uint32_t FreeAreaEntry(uint32_t aCount) const { return bbheBlockSize - 8 - 2 * aCount; }
    uint32_t EntryPos(uint32_t aSlot) const { return bbheBlockSize - 6 - 2 * aSlot; }
    // The free area's offset and size S; false when there is none.
    bool FreeArea(const uint8_t* aBlock, uint32_t aCount, uint32_t& aOffset, uint32_t& aSize) const;
    // The offset of live segment aSlot: 15492, 15493 (aFreeing: "already
    // deleted") or qxeCorruptFile.
    uint32_t LiveSegment(const uint8_t* aBlock, uint32_t aSlot, uint32_t aCount,
                         bool aFreeing = false) const;
    void Changed(uint8_t* aBlock);
    [[noreturn]] void Corrupt(const char* aWhat) const;

    // The compaction's scratch block.
    std::vector<uint8_t> bheTempBlock;
};

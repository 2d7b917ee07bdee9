/*
 * Stores segments of varying length in a file's data blocks and records, in a chain of management
 * blocks, the free space of those data blocks that still have room. An operation first loads this
 * chain into two indexes, by block number and by free space, then takes the block with the most
 * free space or makes a new one. When the block heap reports a change, BlockHeapChanged updates
 * the indexes and the management block together, using the transaction and header access the
 * operation has set. Rolling back that transaction drops the indexes, and the next operation loads
 * them again.
 */
#include "engine/storage/blobs/qxseHeapEngine.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blobs/qxseBlockHeapEngine.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace {

// Two signatures let CheckBlockImage refuse a management block where a data block is expected, and
// the reverse.
constexpr uint32_t kDataSignature = qxSignatureValue("QXHD");
constexpr uint32_t kManagementSignature = qxSignatureValue("QXHM");

// A management block after its common header.
struct ManagementHead {
    // Holds the number of the next management block; 0 ends the chain.
    static constexpr uint32_t kNextOffset = 16;
    static constexpr uint32_t kCountOffset = 20;
    static constexpr uint32_t kEntriesOffset = 22;
    // Four bytes of data block number, then two of free space. Entry 3 starts at 22 + 18 = 40.
    static constexpr uint32_t kEntrySize = 6;
    static_assert(kNextOffset + 4 == kCountOffset && kCountOffset + 2 == kEntriesOffset);

    static uint32_t EntryOffset(uint32_t aEntry) { return kEntriesOffset + kEntrySize * aEntry; }
};

// Summed in 64 bits, so that sizes adding up past 32 bits cannot wrap to a small total and pass
// the callers' comparison with the largest segment.
uint64_t sumOf(std::span<const uint32_t> aSizes) {
    uint64_t total = 0;
    for (uint32_t size : aSizes)
        total += size;
    return total;
}

// The pieces one after another into aTarget, aLimit bytes at most; a
// nullptr piece is skipped over (aOld, when given, fills it from the same
// place of the old segment, as far as that reaches).
void copyPieces(uint8_t* aTarget, uint32_t aLimit, std::span<const void* const> aPointers,
                std::span<const uint32_t> aSizes, const uint8_t* aOld = nullptr,
                uint32_t aOldSize = 0) {
    uint32_t at = 0;
    // The last piece is cut at aLimit, which AllocSegmentEx relies on when it stores less than was
    // asked.
    for (size_t i = 0; i < aSizes.size() && at < aLimit; ++i) {
        const uint32_t size = std::min(aSizes[i], aLimit - at);
        // There may be fewer pointers than sizes; a missing one counts as nullptr.
        const void* piece = i < aPointers.size() ? aPointers[i] : nullptr;
        if (piece != nullptr) {
            std::memcpy(aTarget + at, piece, size);
        } else if (aOld != nullptr) {
            // Bytes past the old segment's end become zero: with 10 old bytes, a piece of 6 at
            // offset 8 takes 2 of them and gets 4 zeros. Without aOld, a skipped piece leaves the
            // target as it was.
            const uint32_t old = at < aOldSize ? std::min(size, aOldSize - at) : 0;
            std::memcpy(aTarget + at, aOld + at, old);
            std::memset(aTarget + at + old, 0, size - old);
        }
        at += size;
    }
}

} // namespace

// Makes the operation's header access (the owner's when lent, else one of
// its own) the one the change events use.
class TqxCachedHeapEngine::Operation {
public:
    // Operations nest when ReAllocSegmentEx calls AllocSegmentEx, so the access in force is kept
    // in outer_ and put back by the destructor. The indexes are loaded here, before the operation
    // changes a block, so that its change events find them ready.
    Operation(TqxCachedHeapEngine& aEngine, TqxBaseTransaction* aTrans,
              TqxBaseFileHeaderAccess* aLent = nullptr)
        : engine_(aEngine),
          own_(aLent == nullptr ? aEngine.bheDataFile->HeaderAccess(aTrans, true) : nullptr),
          header_(aLent != nullptr ? aLent : own_.get()), outer_(aEngine.heHeader_) {
        engine_.heCurrentTrans = aTrans;
        engine_.EnsureLoaded(*header_, aTrans);
        // Only now: a constructor that throws runs no destructor.
        engine_.heHeader_ = header_;
    }
    // heCurrentTrans is left set, since Rollback compares with it to decide whether the indexes
    // may hold that transaction's changes.
    ~Operation() { engine_.heHeader_ = outer_; }
    TqxBaseFileHeaderAccess& Header() { return *header_; }

private:
    TqxCachedHeapEngine& engine_;
    // Must stay declared before header_, which the constructor initialises from it.
    std::unique_ptr<TqxBaseFileHeaderAccess> own_;
    TqxBaseFileHeaderAccess* header_;
    TqxBaseFileHeaderAccess* outer_;
};

TqxCachedHeapEngine::TqxCachedHeapEngine(const TqxBaseHeapDescriptor* aDescriptor,
                                         TqxBlockAccess& aDataFile,
                                         std::unique_ptr<TqxHeapHeaderHandler> aHeaderHandler)
    : TqxBaseHeapEngine(aDescriptor, aDataFile, std::move(aHeaderHandler)) {
    // Rounded down to whole entries: a block of 4096 bytes holds (4096 - 22) / 6 = 679.
    heMaxEntries = uint16_t((aDataFile.GetfiBlockSizeBytes() - ManagementHead::kEntriesOffset) /
                            ManagementHead::kEntrySize);
}

uint32_t TqxCachedHeapEngine::SigDataBlock() const {
    return kDataSignature;
}

void TqxCachedHeapEngine::Corrupt(const char* aWhat) const {
    throw EqxCachedHeapEngineException(qxeCorruptFile, "The heap of file \"%s\" is damaged: %s",
                                       bheDataFile->GetfiName(), aWhat);
}

// Within an operation, that operation's access is used. A change event outside one opens its own;
// aOwn belongs to the caller and keeps the access alive for as long as the returned reference is
// needed.
TqxBaseFileHeaderAccess&
TqxCachedHeapEngine::Header(std::unique_ptr<TqxBaseFileHeaderAccess>& aOwn) {
    if (heHeader_ != nullptr)
        return *heHeader_;
    aOwn = bheDataFile->HeaderAccess(heCurrentTrans, true);
    return *aOwn;
}

void TqxCachedHeapEngine::CheckBlockNumber(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) {
    if (!bheDataFile->ValidBlock(aBlock, aTrans))
        throw EqxCachedHeapEngineException(
            qxeInvalidBlockNumber,
            "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
            bheDataFile->GetfiName(), static_cast<int32_t>(aBlock));
}

void TqxCachedHeapEngine::CheckBlockImage(const uint8_t* aImage, TqxBlockNumber aBlock,
                                          uint32_t aSignature) const {
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(aImage);
    // The block must carry its own number as well as the right signature, which catches a block
    // that was stored in or read from the wrong place.
    if (common.bchSignature != aSignature || common.bchThisBlock != aBlock)
        throw EqxCachedHeapEngineException(
            qxeNotAHeapBlock, "Block just read from file is not a valid heap block [%s, block %d]",
            bheDataFile->GetfiName(), static_cast<int32_t>(aBlock));
}

// The number is checked first, then the fetched block's header. The layout behind the header is
// left to the callers: ReadBlockHeap checks the block heap, ManagementBlock the entry count, and
// MostFree goes without for a block it already knows.
TqxHeldBlock TqxCachedHeapEngine::CheckedBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                                               bool aDirty, uint32_t aSignature) {
    CheckBlockNumber(aTrans, aBlock);
    TqxHeldBlock block = qxGetBlock(*bheDataFile, aTrans, aBlock, aDirty, bseID);
    CheckBlockImage(block.Bytes(), aBlock, aSignature);
    return block;
}

TqxHeldBlock TqxCachedHeapEngine::ReadBlockHeap(TqxBaseTransaction* aTrans,
                                                TqxBlockNumber aBlockNumber, bool aMarkDirty) {
    TqxHeldBlock block = CheckedBlock(aTrans, aBlockNumber, aMarkDirty, kDataSignature);
    bheBlockHeapEngine->CheckBlock(block.Bytes());
    return block;
}

// Hands the segments of aRefs to aStep in order, while a single GetBlockRun call fetches the
// blocks and gets each following number from the lambda. The result counts the segments handed
// out, including one at which aStep returned false.
size_t TqxCachedHeapEngine::GetSegmentRun(TqxBaseTransaction* aTrans,
                                          std::span<const TqxHeapRef> aRefs,
                                          const TqxSegmentStep& aStep, TqxBlockRun& aRun) {
    if (aRefs.empty())
        return 0;
    size_t taken = 0;
    // The segment aRefs[taken] in its block, just held: checked as
    // ReadBlockHeap and GetSegment check it; then the next segment's block.
    auto step = [&](const uint8_t* aImage, TqxBlockNumber aNumber, size_t aAt) {
        CheckBlockImage(aImage, aNumber, kDataSignature);
        bheBlockHeapEngine->CheckBlock(aImage);
        uint16_t size = 0;
        // The block heap's GetSegment takes a writable block but only reads it, so casting the
        // const away leads to no write here.
        const uint8_t* payload = bheBlockHeapEngine->GetSegment(
            const_cast<uint8_t*>(aImage), qxHeapRefSegment(aRefs[taken]), size);
        // Raised before the test below, so that aRefs[taken] then names the following segment and
        // the comparison with the size keeps it in range.
        ++taken;
        if (!aStep(payload, size, aAt) || taken == aRefs.size())
            return qxNoBlockNumber;
        const TqxBlockNumber next = qxHeapRefBlock(aRefs[taken]);
        // GetBlockRun receives this number straight from the lambda, so it is checked here.
        CheckBlockNumber(aTrans, next);
        return next;
    };
    const TqxBlockNumber first = qxHeapRefBlock(aRefs[0]);
    CheckBlockNumber(aTrans, first);
    bheDataFile->GetBlockRun(aTrans, first, bseID, TqxRunStep(step), aRun);
    return taken;
}

TqxHeldBlock TqxCachedHeapEngine::ManagementBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                                                  bool aDirty) {
    TqxHeldBlock block = CheckedBlock(aTrans, aBlock, aDirty, kManagementSignature);
    // With the count within heMaxEntries, the listed entries reached through EntryOffset stay
    // inside the block.
    if (qxGetLE16(block.Bytes() + ManagementHead::kCountOffset) > heMaxEntries)
        Corrupt("a management block lists more blocks than it can hold");
    return block;
}

// Drops what was read from the management blocks, so that EnsureLoaded builds it anew. It also
// runs after a failed load, where half-filled indexes would pass for complete ones.
void TqxCachedHeapEngine::Unload() {
    ForgetChecked();
    heManagmentBlocksLoaded = false;
    heManagmentBlocks.clear();
    heByBlockNumber.clear();
    heByFreeSpace.clear();
    heFirstNonFullIndex = kNone;
}

void TqxCachedHeapEngine::FindFirstNonFull() {
    // kNone remains when the management blocks are full or absent, and makes AddEntry chain a new
    // one.
    heFirstNonFullIndex = kNone;
    for (size_t m = 0; m < heManagmentBlocks.size(); ++m)
        if (heManagmentBlocks[m].hmpiBlockInfos.size() < heMaxEntries) {
            heFirstNonFullIndex = uint32_t(m);
            return;
        }
}

void TqxCachedHeapEngine::EnsureLoaded(TqxBaseFileHeaderAccess& aHeader,
                                       TqxBaseTransaction* aTrans) {
    if (heManagmentBlocksLoaded)
        return;
    Unload();
    try {
        std::set<TqxBlockNumber> managementBlocks;
        // The chain cannot have more blocks than the file uses; this bound and the set of visited
        // numbers both end a circular chain.
        uint32_t left = aHeader.GetUsedBlocks();
        for (TqxBlockNumber next = GetFirstManagementBlock(aHeader); next != 0;) {
            TimeoutCheck();
            if (left-- == 0 || !managementBlocks.insert(next).second)
                Corrupt("its chain of management blocks runs in a circle");
            TqxHeldBlock block = ManagementBlock(aTrans, next, false);
            const uint8_t* bytes = block.Bytes();
            const uint32_t m = uint32_t(heManagmentBlocks.size());
            TqxHeapManagmentBlockInfo& info = heManagmentBlocks.emplace_back();
            info.hmpiBlockNumber = next;
            const uint32_t count = qxGetLE16(bytes + ManagementHead::kCountOffset);
            for (uint32_t j = 0; j < count; ++j) {
                const uint8_t* entry = bytes + ManagementHead::EntryOffset(j);
                const TqxHeapDataBlockInfo data{qxGetLE32(entry), qxGetLE16(entry + 4)};
                if (!bheDataFile->ValidBlock(data.hdbiBlockNumber, &aHeader))
                    throw EqxCachedHeapEngineException(
                        qxeInvalidBlockNumber,
                        "Block number is either < 0, or >= number of blocks in file [%s, block "
                        "%d]",
                        bheDataFile->GetfiName(), static_cast<int32_t>(data.hdbiBlockNumber));
                // BlockHeapChanged lists a block only from heCutoffSize upward, and the largest
                // segment of an empty block is the upper limit.
                if (data.hdbiFreeSpace < heCutoffSize ||
                    data.hdbiFreeSpace > bheBlockHeapEngine->bbheMaxSegmentSize)
                    Corrupt("a management entry gives an impossible free space");
                // The key finds the same entry in memory and in the file: management block m of
                // the chain, place j within it.
                if (!heByBlockNumber.emplace(data.hdbiBlockNumber, TqxHeapBlockKey{m, j}).second)
                    Corrupt("a data block is listed twice");
                // Pairs sort by free space, then by block number, so the last pair is the block
                // that MostFree takes.
                heByFreeSpace.emplace(data.hdbiFreeSpace, data.hdbiBlockNumber);
                info.hmpiBlockInfos.push_back(data);
            }
            next = qxGetLE32(bytes + ManagementHead::kNextOffset);
        }
        // Tested after the walk, since a later link of the chain may name a block that an earlier
        // management block listed as data.
        for (TqxBlockNumber block : managementBlocks)
            if (heByBlockNumber.count(block) != 0)
                Corrupt("a management block is listed as a data block");
    } catch (...) {
        Unload();
        throw;
    }
    FindFirstNonFull();
    // Set last, so that an exception during the load leaves the engine unloaded.
    heManagmentBlocksLoaded = true;
}

void TqxCachedHeapEngine::Rollback(TqxBaseTransaction* aTrans) {
    // A rolled-back image may be any of the transaction's, even of a block
    // another transaction changed after it.
    ForgetChecked();
    // The indexes may hold changes that this rollback undoes in the file, so they are dropped. The
    // rollback of another transaction leaves them in place.
    if (aTrans == heCurrentTrans) {
        Unload();
        heCurrentTrans = nullptr;
    }
}

TqxHeldBlock TqxCachedHeapEngine::NewBlock(TqxBaseFileHeaderAccess& aHeader,
                                           TqxBaseTransaction* aTrans, uint32_t aSignature) {
    TqxHeldBlock block = qxNewBlock(aHeader, aTrans, bseID);
    uint8_t* bytes = block.Bytes();
    // The header keeps the LSN the buffer manager stamped.
    qxPutLE32(bytes + TqxBlockCommonHeader::kSignatureOffset, aSignature);
    // Zeros behind the common header make a fresh management block an empty one, with no successor
    // and a count of 0.
    std::memset(bytes + TqxBlockCommonHeader::kSize, 0,
                bheDataFile->GetfiBlockSizeBytes() - TqxBlockCommonHeader::kSize);
    return block;
}

// The new block is not listed here. The first allocation in it reports a change, and
// BlockHeapChanged then lists it if enough space is left.
TqxHeldBlock TqxCachedHeapEngine::NewDataBlock(TqxBaseFileHeaderAccess& aHeader,
                                               TqxBaseTransaction* aTrans) {
    TqxHeldBlock block = NewBlock(aHeader, aTrans, kDataSignature);
    uint8_t* bytes = block.Bytes();
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(bytes);
    bheBlockHeapEngine->InitBlock(bytes);
    try {
        DataBlockAdded(aTrans, aHeader, bytes);
    } catch (...) {
        // The hold is given up before the block is deleted. Its number was decoded earlier,
        // because the bytes must not be read after the release.
        block.Release();
        aHeader.DeleteBlock(aTrans, common.bchThisBlock);
        throw;
    }
    return block;
}

// Tells whether this is the block the transaction changed last. Free space and LSN must still
// match what BlockHeapChanged recorded; with another LSN the transaction has moved on, and
// MostFree checks the block in full again.
bool TqxCachedHeapEngine::CheckedByUs(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                                      uint16_t aFree) const {
    return heCheckedBlock_ != 0 && heCheckedBlock_ == aBlock && heCheckedFree_ == aFree &&
           aTrans != nullptr && heCheckedTrans_ == aTrans && heCheckedLSN_ == aTrans->btLSN;
}

TqxHeldBlock TqxCachedHeapEngine::MostFree(TqxBaseTransaction* aTrans, uint32_t aWanted,
                                           uint32_t& aFree) {
    aFree = 0;
    // If the greatest free space is too small, no listed block will do, and the empty result makes
    // the caller create one. With 200 bytes free in block 7 and 500 in block 9, a request for 300
    // takes block 9.
    if (heByFreeSpace.empty() || heByFreeSpace.rbegin()->first < aWanted)
        return {};
    const auto [free, number] = *heByFreeSpace.rbegin();
    // Appends in a row land in the same block: the block this transaction
    // changed last is as its change left it, so its layout and free space
    // are known.
    if (CheckedByUs(aTrans, number, free)) {
        aFree = free;
        return CheckedBlock(aTrans, number, true, kDataSignature);
    }
    TqxHeldBlock block = ReadBlockHeap(aTrans, number, true);
    // The figure is stored in the management block and also follows from the data block. The
    // allocation relies on it, so a difference is treated as damage.
    if (bheBlockHeapEngine->GetFreespace(block.Bytes()) != free)
        Corrupt("a management entry gives a free space its block does not have");
    aFree = free;
    return block;
}

TqxHeapRef TqxCachedHeapEngine::AllocSegment(TqxBaseTransaction* aTrans,
                                             std::span<const void* const> aPointers,
                                             std::span<const uint32_t> aSizes,
                                             TqxBaseFileHeaderAccess* aHeader) {
    const uint64_t total = sumOf(aSizes);
    // Refused before the operation begins, so nothing is loaded or changed.
    if (total == 0 || total > bheBlockHeapEngine->bbheMaxSegmentSize)
        return 0;
    Operation operation(*this, aTrans, aHeader);
    uint32_t free;
    TqxHeldBlock block = MostFree(aTrans, uint32_t(total), free);
    if (!block)
        block = NewDataBlock(operation.Header(), aTrans);
    uint32_t segment = 0;
    uint8_t* payload = bheBlockHeapEngine->AllocSegment(block.Bytes(), uint32_t(total), segment);
    // MostFree or a fresh block has already established the room, so a refusal means damage rather
    // than lack of space.
    if (payload == nullptr)
        Corrupt("a data block does not take the segment its free space promises");
    copyPieces(payload, uint32_t(total), aPointers, aSizes);
    // The reference consists of block number and slot. Compaction may move the payload, but the
    // slot stays, so the reference keeps its meaning.
    return qxMakeHeapRef(TqxBlockCommonHeader::Decode(block.Bytes()).bchThisBlock, segment);
}

TqxHeapRef TqxCachedHeapEngine::AllocSegmentEx(TqxBaseTransaction* aTrans,
                                               std::span<const void* const> aPointers,
                                               std::span<const uint32_t> aSizes, uint32_t aMinSize,
                                               uint32_t& aSize, uint32_t aHeaderSize,
                                               uint32_t aItemSize, bool aNoSplit) {
    // The minimum must cover the header and one item, so the rounding to whole items below cannot
    // end with none.
    qxAssert(aItemSize > 0 && aMinSize >= uint64_t{aHeaderSize} + aItemSize);
    const uint32_t max = bheBlockHeapEngine->bbheMaxSegmentSize;
    uint64_t total = std::max<uint64_t>(sumOf(aSizes), aMinSize);
    Operation operation(*this, aTrans);
    TqxHeldBlock block;
    if (!heByFreeSpace.empty()) {
        const uint32_t best = heByFreeSpace.rbegin()->first;
        uint32_t free = 0;
        // The whole total goes into a listed block if it fits. Otherwise, with splitting allowed,
        // the block with the most space takes a part of at least aMinSize. For a total of 1000, a
        // minimum of 100 and 600 bytes free, splitting stores up to 600, while aNoSplit leads to a
        // new block.
        if (total <= max && best >= total)
            block = MostFree(aTrans, uint32_t(total), free);
        else if (!aNoSplit && best >= aMinSize) {
            block = MostFree(aTrans, aMinSize, free);
            total = std::min<uint64_t>(total, free);
        }
    }
    if (!block) {
        // Not even an empty block could take the minimum. A longer total is cut to the largest
        // segment below, even with aNoSplit.
        if (aMinSize > max) {
            aSize = 0;
            return 0;
        }
        total = std::min<uint64_t>(total, max);
        block = NewDataBlock(operation.Header(), aTrans);
    }
    // Cut down to whole items behind the header: 600 bytes with a header of 8 and items of 12 give
    // 8 + 12 x 49 = 596. The caller learns from aSize how much was stored.
    aSize = aHeaderSize + aItemSize * uint32_t((total - aHeaderSize) / aItemSize);
    uint32_t segment = 0;
    uint8_t* payload = bheBlockHeapEngine->AllocSegment(block.Bytes(), aSize, segment);
    if (payload == nullptr)
        Corrupt("a data block does not take the segment its free space promises");
    copyPieces(payload, aSize, aPointers, aSizes);
    return qxMakeHeapRef(TqxBlockCommonHeader::Decode(block.Bytes()).bchThisBlock, segment);
}

// Resizes within the block when there is room, else allocates elsewhere and frees the old segment.
// A nullptr piece keeps the old bytes of its place. The caller must go on with the returned
// reference, which differs from the old one after a move.
TqxHeapRef TqxCachedHeapEngine::ReAllocSegmentEx(
    TqxBaseTransaction* aTrans, TqxBlockNumber aBlock, uint32_t aSegment,
    std::span<const void* const> aPointers, std::span<const uint32_t> aSizes, uint32_t aMinSize,
    uint32_t& aSize, uint32_t aHeaderSize, uint32_t aItemSize, bool aNoSplit) {
    qxAssert(aItemSize > 0 && aMinSize >= uint64_t{aHeaderSize} + aItemSize);
    const uint64_t total = std::max<uint64_t>(sumOf(aSizes), aMinSize);
    qxAssert((total - aHeaderSize) % aItemSize == 0);
    const uint32_t max = bheBlockHeapEngine->bbheMaxSegmentSize;
    Operation operation(*this, aTrans);
    std::vector<uint8_t> old;
    {
        // This hold ends with the braces, before AllocSegmentEx looks for a block of its own.
        TqxHeldBlock block = ReadBlockHeap(aTrans, aBlock, true);
        uint16_t oldSize = 0;
        const uint8_t* payload = bheBlockHeapEngine->GetSegment(block.Bytes(), aSegment, oldSize);
        // Copied first, since ReAllocSegment may move the segment or compact the block, and
        // payload would then point at other bytes.
        old.assign(payload, payload + oldSize);
        // A total beyond the largest segment is cut here as well, so aSize can come back smaller
        // than was asked.
        const uint64_t inPlace = std::min<uint64_t>(total, max);
        const uint32_t size =
            aHeaderSize + aItemSize * uint32_t((inPlace - aHeaderSize) / aItemSize);
        if (uint8_t* resized = bheBlockHeapEngine->ReAllocSegment(block.Bytes(), size, aSegment)) {
            aSize = size;
            copyPieces(resized, size, aPointers, aSizes, old.data(), uint32_t(old.size()));
            return qxMakeHeapRef(aBlock, aSegment);
        }
    }
    uint32_t size = 0;
    // The old bytes are kept above, so the new segment may go anywhere.
    std::vector<const void*> pointers(aPointers.begin(), aPointers.end());
    pointers.resize(aSizes.size(), nullptr);
    // Merging the pieces with the old bytes gives AllocSegmentEx one piece without gaps, at most
    // one segment long.
    std::vector<uint8_t> filled(std::min<uint64_t>(total, max), 0);
    copyPieces(filled.data(), uint32_t(filled.size()), pointers, aSizes, old.data(),
               uint32_t(old.size()));
    const void* piece = filled.data();
    const uint32_t length = uint32_t(filled.size());
    const TqxHeapRef ref = AllocSegmentEx(aTrans, std::span<const void* const>(&piece, 1),
                                          std::span<const uint32_t>(&length, 1), aMinSize, size,
                                          aHeaderSize, aItemSize, aNoSplit);
    // The old segment is still in place, so a refusal loses no data.
    if (ref == 0) {
        aSize = 0;
        return 0;
    }
    aSize = size;
    // The old segment is freed only once its replacement exists. The block is read again because
    // AllocSegmentEx may have changed it, even by placing a shorter segment there; the slot number
    // still names the old one.
    TqxHeldBlock block = ReadBlockHeap(aTrans, aBlock, true);
    bheBlockHeapEngine->FreeSegment(block.Bytes(), aSegment);
    return ref;
}

uint8_t* TqxCachedHeapEngine::GetSegment(TqxBaseTransaction* aTrans, TqxHeapRef aHeapRef,
                                         bool aMarkDirty, uint16_t& aSegmentSize,
                                         TqxHeldBlock& aBlock) {
    // A caller that changes the block may cause change events, and these take their transaction
    // from heCurrentTrans.
    if (aMarkDirty)
        heCurrentTrans = aTrans;
    TqxHeldBlock block = ReadBlockHeap(aTrans, qxHeapRefBlock(aHeapRef), aMarkDirty);
    uint8_t* payload =
        bheBlockHeapEngine->GetSegment(block.Bytes(), qxHeapRefSegment(aHeapRef), aSegmentSize);
    // Handed over after the checks have passed, so an exception leaves aBlock as it was. The
    // returned payload points into this block.
    aBlock = std::move(block);
    return payload;
}

void TqxCachedHeapEngine::BlockHeapChanged(uint8_t* aBlock, uint16_t aSegmentCount,
                                           uint16_t aFreeSpaceSize, uint16_t aRecoverableSpace) {
    // Kept again below only once the listing agrees with the block.
    ForgetChecked();
    std::unique_ptr<TqxBaseFileHeaderAccess> own;
    TqxBaseFileHeaderAccess& header = Header(own);
    EnsureLoaded(header, heCurrentTrans);
    // The same sum and limit as in the block heap's GetFreespace, with which MostFree compares the
    // listed figure.
    const uint32_t free = std::min<uint32_t>(0xFFFF, uint32_t{aFreeSpaceSize} + aRecoverableSpace);
    const TqxBlockNumber number = TqxBlockCommonHeader::Decode(aBlock).bchThisBlock;
    // A block belongs in the listing when it has segments and at least heCutoffSize bytes free.
    // The cases below follow from that: a listed block is updated or removed, an unlisted one is
    // added or left out.
    const bool keep = aSegmentCount > 0 && free >= heCutoffSize;
    const auto checked = [&] {
        if (heCurrentTrans == nullptr)
            return;
        heCheckedBlock_ = number;
        heCheckedFree_ = uint16_t(free);
        heCheckedTrans_ = heCurrentTrans;
        // Read when the lambda is called, after the listing has been written, so CheckedByUs
        // compares with the state in which this event left the transaction.
        heCheckedLSN_ = heCurrentTrans->btLSN;
    };
    const auto listed = heByBlockNumber.find(number);
    if (listed != heByBlockNumber.end()) {
        const TqxHeapBlockKey key = listed->second;
        TqxHeapDataBlockInfo& info = heManagmentBlocks[key.management].hmpiBlockInfos[key.entry];
        // An unchanged figure needs no write to the management block.
        if (info.hdbiFreeSpace == free)
            return checked();
        if (keep) {
            // The entry moves to its new place in the order without a new node.
            auto node = heByFreeSpace.extract({info.hdbiFreeSpace, number});
            // Changed only after the extract, whose key is the old figure.
            info.hdbiFreeSpace = uint16_t(free);
            if (node) {
                node.value().first = info.hdbiFreeSpace;
                heByFreeSpace.insert(std::move(node));
            } else {
                heByFreeSpace.emplace(info.hdbiFreeSpace, number);
            }
            TqxHeldBlock management = ManagementBlock(
                heCurrentTrans, heManagmentBlocks[key.management].hmpiBlockNumber, true);
            qxPutLE16(management.Bytes() + ManagementHead::EntryOffset(key.entry) + 4,
                      uint16_t(free));
            return checked();
        }
        // The entry goes before FreeDataBlock runs, so the listing does not name a deleted block.
        RemoveEntry(header, number);
    } else if (keep) {
        AddEntry(header, number, uint16_t(free));
        return checked();
    }
    if (aSegmentCount == 0)
        FreeDataBlock(header, aBlock);
}

void TqxCachedHeapEngine::FreeDataBlock(TqxBaseFileHeaderAccess& aHeader, uint8_t* aBlock) {
    const TqxBlockNumber number = TqxBlockCommonHeader::Decode(aBlock).bchThisBlock;
    // Called while the block still exists, with its bytes at hand; the deletion follows.
    DataBlockRemoved(heCurrentTrans, aHeader, aBlock);
    aHeader.DeleteBlock(heCurrentTrans, number);
}

void TqxCachedHeapEngine::AddEntry(TqxBaseFileHeaderAccess& aHeader, TqxBlockNumber aBlock,
                                   uint16_t aFree) {
    // With no room left, a new management block is linked at the end of the chain: from the header
    // if it is the first, else from the last block. heManagmentBlocks keeps the order of the
    // chain, so back() is that last block.
    if (heFirstNonFullIndex == kNone) {
        TqxHeldBlock fresh = NewBlock(aHeader, heCurrentTrans, kManagementSignature);
        const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(fresh.Bytes());
        if (heManagmentBlocks.empty()) {
            SetFirstManagementBlock(aHeader, common.bchThisBlock);
        } else {
            TqxHeldBlock last =
                ManagementBlock(heCurrentTrans, heManagmentBlocks.back().hmpiBlockNumber, true);
            qxPutLE32(last.Bytes() + ManagementHead::kNextOffset, common.bchThisBlock);
        }
        heManagmentBlocks.push_back({common.bchThisBlock, {}});
        heFirstNonFullIndex = uint32_t(heManagmentBlocks.size() - 1);
    }
    const uint32_t m = heFirstNonFullIndex;
    // Taken after the push_back above, which can move the vector's elements and would leave an
    // earlier reference dangling.
    TqxHeapManagmentBlockInfo& info = heManagmentBlocks[m];
    const uint32_t j = uint32_t(info.hmpiBlockInfos.size());
    TqxHeldBlock management = ManagementBlock(heCurrentTrans, info.hmpiBlockNumber, true);
    uint8_t* entry = management.Bytes() + ManagementHead::EntryOffset(j);
    qxPutLE32(entry, aBlock);
    qxPutLE16(entry + 4, aFree);
    qxPutLE16(management.Bytes() + ManagementHead::kCountOffset, uint16_t(j + 1));
    // Memory and file get the entry at the same place j, because one TqxHeapBlockKey serves for
    // both.
    info.hmpiBlockInfos.push_back({aBlock, aFree});
    heByBlockNumber.emplace(aBlock, TqxHeapBlockKey{m, j});
    heByFreeSpace.emplace(aFree, aBlock);
    if (info.hmpiBlockInfos.size() >= heMaxEntries)
        FindFirstNonFull();
}

void TqxCachedHeapEngine::RemoveEntry(TqxBaseFileHeaderAccess& aHeader, TqxBlockNumber aBlock) {
    const auto listed = heByBlockNumber.find(aBlock);
    // The block must be listed, as BlockHeapChanged has made sure before the call. The key is
    // copied because the erase below invalidates the iterator.
    const TqxHeapBlockKey key = listed->second;
    std::vector<TqxHeapDataBlockInfo>& infos = heManagmentBlocks[key.management].hmpiBlockInfos;
    // The pair is found by the old free space, so it must go before the entry is overwritten.
    heByFreeSpace.erase({infos[key.entry].hdbiFreeSpace, aBlock});
    heByBlockNumber.erase(listed);
    const uint32_t last = uint32_t(infos.size() - 1);
    {
        TqxHeldBlock management = ManagementBlock(
            heCurrentTrans, heManagmentBlocks[key.management].hmpiBlockNumber, true);
        uint8_t* bytes = management.Bytes();
        // Filling the hole from the end means that just one other block needs a new key. Removing
        // entry 1 of 4 puts entry 3 in its place and leaves a count of 3.
        if (key.entry != last) {
            // The last entry fills the hole.
            infos[key.entry] = infos[last];
            heByBlockNumber[infos[key.entry].hdbiBlockNumber] = key;
            std::memcpy(bytes + ManagementHead::EntryOffset(key.entry),
                        bytes + ManagementHead::EntryOffset(last), ManagementHead::kEntrySize);
        }
        std::memset(bytes + ManagementHead::EntryOffset(last), 0, ManagementHead::kEntrySize);
        qxPutLE16(bytes + ManagementHead::kCountOffset, uint16_t(last));
    }
    infos.pop_back();
    // Keeps the index at the first management block with room, so that AddEntry fills the front of
    // the chain before its end.
    if (heFirstNonFullIndex == kNone || key.management < heFirstNonFullIndex)
        heFirstNonFullIndex = key.management;
    // The chain is trimmed at its end only. A block emptied in the middle stays linked, and
    // AddEntry can fill it again.
    if (key.management + 1 != heManagmentBlocks.size() || !infos.empty())
        return;
    // Empty management blocks at the end of the chain go.
    while (!heManagmentBlocks.empty() && heManagmentBlocks.back().hmpiBlockInfos.empty()) {
        // The loop also takes blocks that were emptied earlier and have now become the last.
        const TqxBlockNumber number = heManagmentBlocks.back().hmpiBlockNumber;
        heManagmentBlocks.pop_back();
        aHeader.DeleteBlock(heCurrentTrans, number);
    }
    // Until this link is cleared, the new last block, or the header when none is left, still names
    // a deleted block.
    if (heManagmentBlocks.empty()) {
        SetFirstManagementBlock(aHeader, 0);
    } else {
        TqxHeldBlock management =
            ManagementBlock(heCurrentTrans, heManagmentBlocks.back().hmpiBlockNumber, true);
        qxPutLE32(management.Bytes() + ManagementHead::kNextOffset, 0);
    }
    // The index may point at a management block that was just removed, so it is searched anew.
    FindFirstNonFull();
}

// Both engine classes are registered twice, under qxDefaultStorageEngine and with an empty value.
// The heap families are registered before them.
void qxseRegisterHeapEngines() {
    qxsrRegisterHeapFamilies();
    TqxBaseSubEngine::RegisterEngineClass(TqxNonfragmentingBlockHeapEngine::StaticClass(),
                                          qxDefaultStorageEngine);
    TqxBaseSubEngine::RegisterEngineClass(TqxNonfragmentingBlockHeapEngine::StaticClass(), {});
    TqxBaseSubEngine::RegisterEngineClass(TqxCachedHeapEngine::StaticClass(),
                                          qxDefaultStorageEngine);
    TqxBaseSubEngine::RegisterEngineClass(TqxCachedHeapEngine::StaticClass(), {});
}

// Takes the registrations back in reverse order, the heap families last. One call is made for each
// class, although each was registered twice.
void qxseUnregisterHeapEngines() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxCachedHeapEngine::StaticClass());
    TqxBaseSubEngine::UnregisterEngineClass(TqxNonfragmentingBlockHeapEngine::StaticClass());
    qxsrUnregisterHeapFamilies();
}

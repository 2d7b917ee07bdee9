/*
 * Stores block images in a temporary file and gives out a slot number for each. A write takes a
 * free unit from the first partly used chunk of the image's size, else sets up an emptied chunk,
 * else makes the file one chunk longer. Reads and releases check the slot and then free it, while
 * peeks leave it held. Freeing moves chunks between the lists and may shorten the file or punch a
 * hole in it. These steps share the lists, counts and chunk infos, so calls must not overlap.
 */
#include "engine/storage/files/qxseTemporaryStorageChunked.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllServerOSException.h"
#include "engine/ll/text/qxllText.h"
#include "platform/files/qxpPosixFiles.h"

namespace {

constexpr char16_t kAction[] = u"Temporary Storage Manager";

// Raises the operating-system error of a failed file operation with the
// storage's action text.
[[noreturn]] void raiseOS(const EqxpFileError& aError) {
    // A read that found the end of the file has no errno of its own.
    errno = aError.IsShort() ? EIO : aError.Errno();
    // The file error is not passed on. Its code reaches the exception through errno, so nothing
    // that could change errno may come between the two.
    throw qxCreateOSErrorException<EqxServerOSException>(0, kAction);
}

// Gives 1 for 4 KB, 16 for 64 KB and 1024 for 4 MB.
uint32_t unitsPerImage(TqxBlockSize aBlockSize) {
    return qxBlockSizeBytes(aBlockSize) / TqxChunkedTempStorage::kUnitBytes;
}
// A chunk takes 1024 / 16 = 64 images of 64 KB, but just one of 4 MB.
uint32_t imagesPerChunk(TqxBlockSize aBlockSize) {
    return TqxChunkedTempStorage::kUnitsPerChunk / unitsPerImage(aBlockSize);
}

// Unit 37 is bit 5 of word 1. Units inside an image, past its first, read as clear.
bool unitBit(const TqxChunkInfo& aInfo, uint32_t aUnit) {
    return (aInfo.ciUnitBits[aUnit / 32] >> (aUnit % 32)) & 1;
}
void setUnitBit(TqxChunkInfo& aInfo, uint32_t aUnit, bool aSet) {
    const uint32_t mask = uint32_t{1} << (aUnit % 32);
    aInfo.ciUnitBits[aUnit / 32] =
        aSet ? aInfo.ciUnitBits[aUnit / 32] | mask : aInfo.ciUnitBits[aUnit / 32] & ~mask;
}

// A number unique within the process for each storage made.
std::atomic<uint64_t> gStorageNumber{0};

// The atomic counter keeps names apart when several threads make storages at once, and the process
// id does so between processes that share a folder.
std::u16string storageFileName(const std::u16string& aDir) {
    std::u16string name = aDir;
    if (!name.empty() && name.back() != u'/')
        name += u'/';
    name += qxUtf8ToUtf16("Orbelle_TemporaryStorage_" + std::to_string(::getpid()) + "_" +
                          std::to_string(++gStorageNumber) + ".tmp");
    return name;
}

} // namespace

TqxChunkedTempStorage::TqxChunkedTempStorage(const std::u16string& aDir)
    : TqxChunkedTempStorage(aDir, qxpLocalFileSystem()) {}

TqxChunkedTempStorage::TqxChunkedTempStorage(const std::u16string& aDir,
                                             TqxpFileSystem& aFileSystem)
    : tsFileName(storageFileName(aDir)) {
    // If opening fails the destructor does not run, which leaks nothing because no chunk info
    // block has been allocated yet.
    try {
        tsFile = aFileSystem.OpenTemporary(aDir.empty() ? std::string(".") : qxUtf16ToUtf8(aDir),
                                           qxpNameOf(qxUtf16ToUtf8(tsFileName)));
    } catch (const EqxpFileError& e) {
        raiseOS(e);
    }
}

TqxChunkedTempStorage::~TqxChunkedTempStorage() {
    tsFile.reset();
    // The vector holds bare pointers, so the pool blocks must be given back by hand.
    for (TqxChunkInfoBlock* block : tsChunkBlocks)
        qxBlockPoolDisposeBlock(block);
}

// Relies on every block but the last being full, which holds because chunks are added and dropped
// only at the end. Two blocks, the last with 3 infos in use, give 29 + 3 = 32 chunks.
int32_t TqxChunkedTempStorage::ChunkCount() const {
    if (tsChunkBlocks.empty())
        return 0;
    return TqxChunkInfoBlock::kInfosPerBlock * static_cast<int32_t>(tsChunkBlocks.size() - 1) +
           tsChunkBlocks.back()->cibUsedCount;
}

// Chunk 32 is info 3 of block 1. Infos lie in pool blocks and not in the vector, so a reference
// survives growth of the vector, but not the disposal of its block. The index is not checked here.
TqxChunkInfo& TqxChunkedTempStorage::Info(int32_t aChunk) const {
    return tsChunkBlocks[aChunk / TqxChunkInfoBlock::kInfosPerBlock]
        ->cibChunkInfos[aChunk % TqxChunkInfoBlock::kInfosPerBlock];
}

int64_t TqxChunkedTempStorage::GetSize() const {
    return static_cast<int64_t>(ChunkCount()) * static_cast<int64_t>(kChunkBytes);
}

// Overwrites the chunk's links, so the chunk must be in no list when it comes here: with one pair
// of links it can be in one list at a time.
void TqxChunkedTempStorage::Push(int32_t& aHead, int32_t aChunk) {
    TqxChunkInfo& info = Info(aChunk);
    info.ciPrev = -1;
    info.ciNext = aHead;
    if (aHead != -1)
        Info(aHead).ciPrev = aChunk;
    aHead = aChunk;
}

// aHead must belong to the list the chunk is in, since it is moved on when the chunk has no
// predecessor.
void TqxChunkedTempStorage::Unlink(int32_t& aHead, int32_t aChunk) {
    TqxChunkInfo& info = Info(aChunk);
    if (info.ciPrev != -1)
        Info(info.ciPrev).ciNext = info.ciNext;
    else
        aHead = info.ciNext;
    if (info.ciNext != -1)
        Info(info.ciNext).ciPrev = info.ciPrev;
    info.ciPrev = info.ciNext = -1;
}

void TqxChunkedTempStorage::SetFileSize(int32_t aChunks) {
    try {
        tsFile->Resize(static_cast<uint64_t>(aChunks) * kChunkBytes);
    } catch (const EqxpFileError& e) {
        raiseOS(e);
    }
}

// The chunk returned is in no list yet and has no block size of its own, so SetupChunk must follow
// before an image goes into it.
int32_t TqxChunkedTempStorage::NewChunk() {
    const bool addBlock = tsChunkBlocks.empty() ||
                          tsChunkBlocks.back()->cibUsedCount == TqxChunkInfoBlock::kInfosPerBlock;
    if (addBlock) {
        auto* block = static_cast<TqxChunkInfoBlock*>(qxBlockPoolAllocByIndex(qxbs64k));
        std::memset(static_cast<void*>(block), 0, qxBlockSizeBytes(qxbs64k));
        block->cibUsedCount = 1;
        tsChunkBlocks.push_back(block);
    } else {
        ++tsChunkBlocks.back()->cibUsedCount;
    }
    const int32_t chunk = ChunkCount() - 1;
    try {
        SetFileSize(chunk + 1);
    } catch (...) {
        // The count was raised before the file grew. Without taking it back, ChunkCount would
        // include a chunk the file has no room for.
        if (addBlock) {
            qxBlockPoolDisposeBlock(tsChunkBlocks.back());
            tsChunkBlocks.pop_back();
        } else {
            --tsChunkBlocks.back()->cibUsedCount;
        }
        throw;
    }
    return chunk;
}

void TqxChunkedTempStorage::SetupChunk(int32_t aChunk, TqxBlockSize aBlockSize) {
    TqxChunkInfo& info = Info(aChunk);
    info.ciBlockSize = aBlockSize;
    info.ciUsedCount = 0;
    const uint32_t units = unitsPerImage(aBlockSize);
    // For 8 KB images the stack becomes 0, 2, 4 and so on up to 1022, so a fresh chunk fills from
    // its start.
    for (uint32_t i = 0; i < imagesPerChunk(aBlockSize); ++i)
        info.ciFreeUnits[i] = static_cast<uint16_t>(i * units);
    std::memset(info.ciUnitBits, 0, sizeof info.ciUnitBits);
    Push(tsPartialChunkHeads[aBlockSize], aChunk);
}

TqxBlockTmpNum TqxChunkedTempStorage::WriteBlock(const void* aBlock, TqxBlockSize aBlockSize) {
    qxAssert(aBlockSize < qxBlockSizeCount);
    int32_t chunk = tsPartialChunkHeads[aBlockSize];
    if (chunk == -1) {
        // Emptied chunks are used up before the file is made longer.
        if (tsEmptyChunkHead != -1) {
            chunk = tsEmptyChunkHead;
            Unlink(tsEmptyChunkHead, chunk);
        } else {
            chunk = NewChunk();
        }
        SetupChunk(chunk, aBlockSize);
    }
    TqxChunkInfo& info = Info(chunk);
    // There is a free unit here because a chunk leaves its partial list as soon as it is full.
    const uint32_t unit = info.ciFreeUnits[info.ciUsedCount];
    qxAssert(!unitBit(info, unit));
    // Unit 2 of chunk 1 gives slot 1026, at byte 1026 * 4096 = 4202496 of the file.
    const TqxBlockTmpNum slot = static_cast<TqxBlockTmpNum>(chunk * kUnitsPerChunk + unit);
    const uint32_t bytes = qxBlockSizeBytes(aBlockSize);
    try {
        tsFile->WriteAt(static_cast<uint64_t>(slot) * kUnitBytes, aBlock, bytes);
    } catch (const EqxpFileError& e) {
        raiseOS(e);
    }
    // The unit is taken only once the write has succeeded. After a failure the bit, the count and
    // the stack are as before, and the next write of this size gets the same unit.
    setUnitBit(info, unit, true);
    if (++info.ciUsedCount == imagesPerChunk(aBlockSize))
        Unlink(tsPartialChunkHeads[aBlockSize], chunk);
    tsInUse += bytes;
    tsTotalWrite += bytes;
    return slot;
}

int32_t TqxChunkedTempStorage::Validate(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize) const {
    const int32_t chunk = aBlockNum / static_cast<int32_t>(kUnitsPerChunk);
    const auto unit = static_cast<uint32_t>(aBlockNum % static_cast<int32_t>(kUnitsPerChunk));
    // The order matters: slot -1 would divide to chunk 0, so the sign is tested first, and Info
    // may be asked only for a chunk that exists. The bit refuses slots that are free or lie inside
    // an image.
    if (aBlockNum < 0 || chunk >= ChunkCount() || Info(chunk).ciBlockSize != aBlockSize ||
        !unitBit(Info(chunk), unit))
        throw EqxChunkedTempStorageException(qxeTempInvalidBlockNumber);
    return chunk;
}

void TqxChunkedTempStorage::ReadAt(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize,
                                   void* aBlock) {
    try {
        tsFile->ReadExactAt(static_cast<uint64_t>(aBlockNum) * kUnitBytes, aBlock,
                            qxBlockSizeBytes(aBlockSize));
    } catch (const EqxpFileError& e) {
        raiseOS(e);
    }
}

void TqxChunkedTempStorage::ReadBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize,
                                      void* aBlock) {
    const int32_t chunk = Validate(aBlockNum, aBlockSize);
    // Reading must come before freeing, which may cut off or punch out the chunk that holds the
    // image. A failed read leaves the slot held.
    ReadAt(aBlockNum, aBlockSize, aBlock);
    FreeSlot(chunk, static_cast<uint32_t>(aBlockNum) % kUnitsPerChunk);
    tsTotalRead += qxBlockSizeBytes(aBlockSize);
}

void TqxChunkedTempStorage::PeekBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize,
                                      void* aBlock) {
    Validate(aBlockNum, aBlockSize);
    ReadAt(aBlockNum, aBlockSize, aBlock);
    tsTotalRead += qxBlockSizeBytes(aBlockSize);
}

void TqxChunkedTempStorage::PeekBlocks(const TqxBlockTmpNum* aSlots, uint8_t* const* aBlocks,
                                       size_t aCount, TqxBlockSize aBlockSize) {
    for (size_t i = 0; i < aCount; ++i)
        Validate(aSlots[i], aBlockSize);
    // Images written one after another mostly lie so in the file too (a
    // commit reads back what its transaction pushed out): each run of them
    // is one read instead of one per image.
    const uint32_t bytes = qxBlockSizeBytes(aBlockSize);
    // Neighbouring 8 KB images have slots 2 apart, not 1.
    const auto units = static_cast<TqxBlockTmpNum>(unitsPerImage(aBlockSize));
    for (size_t first = 0; first < aCount;) {
        size_t end = first + 1;
        // Both the slots and the memory must follow on, as one read fills one stretch of memory. A
        // run may cross into the next chunk, since offsets depend on the slot number alone.
        while (end < aCount && aSlots[end] == aSlots[end - 1] + units &&
               aBlocks[end] == aBlocks[end - 1] + bytes)
            ++end;
        try {
            tsFile->ReadExactAt(static_cast<uint64_t>(aSlots[first]) * kUnitBytes, aBlocks[first],
                                (end - first) * bytes);
        } catch (const EqxpFileError& e) {
            raiseOS(e);
        }
        first = end;
    }
    // Counted only after all runs are read, so a failed call adds nothing even if earlier runs
    // filled their memory.
    tsTotalRead += static_cast<int64_t>(aCount) * bytes;
}

void TqxChunkedTempStorage::ReleaseBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize) {
    const int32_t chunk = Validate(aBlockNum, aBlockSize);
    FreeSlot(chunk, static_cast<uint32_t>(aBlockNum) % kUnitsPerChunk);
}

// Expects a slot that Validate has accepted; the unit is not checked again here.
void TqxChunkedTempStorage::FreeSlot(int32_t aChunk, uint32_t aUnit) {
    TqxChunkInfo& info = Info(aChunk);
    const auto blockSize = static_cast<TqxBlockSize>(info.ciBlockSize);
    // Must be worked out before the count goes down, because it tells whether the chunk is in a
    // partial list now.
    const bool wasFull = info.ciUsedCount == imagesPerChunk(blockSize);
    tsInUse -= qxBlockSizeBytes(blockSize);
    setUnitBit(info, aUnit, false);
    --info.ciUsedCount;
    // The freed unit becomes the top of the stack, so the next write into this chunk takes it
    // first.
    info.ciFreeUnits[info.ciUsedCount] = static_cast<uint16_t>(aUnit);
    if (info.ciUsedCount > 0) {
        if (wasFull)
            Push(tsPartialChunkHeads[blockSize], aChunk);
        return;
    }
    // A chunk of one image was full and so in no partial list.
    if (!wasFull) {
        Unlink(tsPartialChunkHeads[blockSize], aChunk);
        qxAssert(tsPartialChunkHeads[blockSize] != aChunk);
    }
    Push(tsEmptyChunkHead, aChunk);

    // Drop the empty chunks at the end of the file.
    const int32_t before = ChunkCount();
    int32_t count = before;
    while (count > 0 && Info(count - 1).ciUsedCount == 0 &&
           (Info(count - 1).ciPrev != -1 || tsEmptyChunkHead == count - 1)) {
        Unlink(tsEmptyChunkHead, count - 1);
        // NewChunk does not clear an info it takes from an existing block, so a dropped one is
        // left as zeros.
        std::memset(&Info(count - 1), 0, sizeof(TqxChunkInfo));
        // An empty last block must not stay, or the blocks before it would no longer add up in
        // ChunkCount.
        if (--tsChunkBlocks.back()->cibUsedCount == 0) {
            qxBlockPoolDisposeBlock(tsChunkBlocks.back());
            tsChunkBlocks.pop_back();
        }
        --count;
    }
    if (count != before)
        SetFileSize(count);
    // A chunk that was cut off with the end of the file needs no hole. When PunchHole answers
    // false, tsSparse stays false and no later chunk is tried.
    if (tsSparse && aChunk < count) {
        try {
            tsSparse = tsFile->PunchHole(static_cast<uint64_t>(aChunk) * kChunkBytes, kChunkBytes);
        } catch (const EqxpFileError& e) {
            raiseOS(e);
        }
    }
}

void TqxChunkedTempStorage::GetStatsCaptions(std::vector<std::u16string>& aList) {
    TqxBaseTempStorage::GetStatsCaptions(aList);
    aList.emplace_back(u"Temporary Storage Total Written");
    aList.emplace_back(u"Temporary Storage Total Read");
}

// The order must match GetStatsCaptions and GetStatsValuesStatic: the base's entries, then
// written, then read.
void TqxChunkedTempStorage::GetStatsValues(std::vector<std::u16string>& aList) const {
    TqxBaseTempStorage::GetStatsValues(aList);
    aList.push_back(qxTempStorageKBytes(tsTotalWrite));
    aList.push_back(qxTempStorageKBytes(tsTotalRead));
}

void TqxChunkedTempStorage::GetStatsValuesStatic(std::vector<std::u16string>& aList) {
    TqxBaseTempStorage::GetStatsValuesStatic(aList);
    aList.emplace_back(u"0 kbyte");
    aList.emplace_back(u"0 kbyte");
}

// The static object lives until the program ends, so its address can be registered and kept.
const TqxTempStorageClass& TqxChunkedTempStorage::Class() {
    static const TqxTempStorageClass chunkedClass{
        u"TqxChunkedTempStorage",
        [](const std::u16string& aDir) -> std::unique_ptr<TqxBaseTempStorage> {
            return std::make_unique<TqxChunkedTempStorage>(aDir);
        },
        &TqxChunkedTempStorage::GetStatsCaptions, &TqxChunkedTempStorage::GetStatsValuesStatic};
    return chunkedClass;
}

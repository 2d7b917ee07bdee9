// Runs of blocks for long reads (a BLOB's blocks): many blocks fetched in one
// hold of the buffer manager's padlock, read-only, and let go together.
#include "engine/ll/errors/qxllAssert.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/files/qxsrBaseFile.h"

void TqxBlockRun::Release() {
    for (size_t i = 0; i < brCount; ++i) {
        void* image = const_cast<uint8_t*>(brImages[i]);
        brBlocks[i]->Release(image);
    }
    brCount = 0;
}

size_t TqxBufferManager::GetBlockRun(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                                     TqxBlockNumber aFirst, const TqxRunStep& aStep,
                                     TqxBlockRun& aRun) {
    const size_t start = aRun.brCount;
    TqxBufferManagerLock lock(*this);
    TqxBlockNumber number = aFirst;
    TqxReadOnlyBlock* block = nullptr;
    try {
        while (number != qxNoBlockNumber && aRun.brCount < TqxBlockRun::kMax) {
            block = FindBlock(aFile, number);
            if (block == nullptr)
                block = CreateBlock(aFile, number, qxfaHas(aFile.fiAttributes, qxfaTemporary));
            else
                qxsrPrefetchBlockHit(*block);
            TqxReleaseMethod release;
            const auto* image = static_cast<const uint8_t*>(block->Block(aTrans, false, release));
            block = nullptr;
            const size_t at = aRun.brCount++;
            aRun.brImages[at] = image;
            aRun.brBlocks[at] = release.rmBlock;
            number = aStep(image, number, at);
            // The blocks of a BLOB written in one go mostly follow one
            // another in the file: what the blocks after the next will need
            // is asked for now, a step at a time (the object of the one two
            // ahead, the image record of the one after the next, whose
            // object was asked for a step ago), so that it is there when
            // they come.
            if (number < qxNoBlockNumber - 2) {
                if (const TqxReadOnlyBlock* ahead = FindBlock(aFile, number + 1))
                    if (const TqxCacheBlock* cache = ahead->boCacheBlock.get())
                        __builtin_prefetch(cache);
                if (const TqxReadOnlyBlock* ahead = FindBlock(aFile, number + 2))
                    for (int line = 0; line < 3; ++line)
                        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64 * line);
            }
        }
    } catch (...) {
        // A block that could not be read leaves nothing behind, as in GetBlock.
        if (block != nullptr && block->robInUse && !block->boCacheBlock &&
            block->robTrans == nullptr && block->robRefCount.load() == 0 && !block->robLoading &&
            block->robWaiting == 0 && block->robSnapShotBlockHead == nullptr &&
            block->robSnapShotLinkHead == nullptr)
            FreeBlock(block);
        while (aRun.brCount > start) {
            --aRun.brCount;
            void* image = const_cast<uint8_t*>(aRun.brImages[aRun.brCount]);
            aRun.brBlocks[aRun.brCount]->Release(image);
        }
        throw;
    }
    // The run's blocks are held now: trimming cannot take them.
    const bool pressure = qxMemoryUnderPressure();
    if (pressure || !WithinTargets())
        RemoveExcessBlocks(pressure, false);
    return aRun.brCount - start;
}

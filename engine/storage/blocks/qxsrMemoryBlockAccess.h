// A view of a table file whose blocks live in memory, for tests and the fuzz
// target: it stands in for the buffer manager, so block 0, its free lists,
// header sections and sub-headers can be driven without a cache. Blocks are
// changed in place (there is no transaction to roll back); every check of
// TqxBlockAccess::GetBlock and of the header accesses still runs.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"

// The blocks of one file, shared by its views.
class TqxMemoryBlocks {
public:
    TqxMemoryBlocks(TqxBufferManager& aManager, TqxBaseFile& aFile)
        : manager_(aManager), file_(aFile) {}

    // A zero block aNumber (replacing any).
    uint8_t* Add(TqxBlockNumber aNumber) {
        auto block = std::make_unique<TqxReadOnlyBlock>(manager_, file_, aNumber, true);
        // Outside the cache a block gets its own image.
        block->boCacheBlock = std::make_unique<TqxCacheBlock>(nullptr, file_.fiBlockSize);
        std::memset(block->Image(), 0, qxBlockSizeBytes(file_.fiBlockSize));
        blocks_[aNumber] = std::move(block);
        return blocks_[aNumber]->Image();
    }
    // nullptr when the block is not there.
    TqxReadOnlyBlock* Find(TqxBlockNumber aNumber) const {
        const auto it = blocks_.find(aNumber);
        return it == blocks_.end() ? nullptr : it->second.get();
    }
    uint8_t* Bytes(TqxBlockNumber aNumber) const { return Find(aNumber)->Image(); }
    // Every block from aBytes, cut into the file's block size.
    void Load(const std::string& aBytes) {
        const uint32_t size = qxBlockSizeBytes(file_.fiBlockSize);
        for (uint32_t n = 0; (n + 1) * uint64_t{size} <= aBytes.size(); ++n)
            std::memcpy(Add(n), aBytes.data() + uint64_t{n} * size, size);
    }
    // The blocks 0 .. count - 1 as file bytes (a missing one as zeros).
    std::string Save(uint32_t aCount) const {
        const uint32_t size = qxBlockSizeBytes(file_.fiBlockSize);
        std::string bytes(uint64_t{aCount} * size, '\0');
        for (const auto& [n, block] : blocks_)
            if (n < aCount)
                std::memcpy(bytes.data() + uint64_t{n} * size, block->Image(), size);
        return bytes;
    }

private:
    TqxBufferManager& manager_;
    TqxBaseFile& file_;
    std::map<TqxBlockNumber, std::unique_ptr<TqxReadOnlyBlock>> blocks_;
};

class TqxMemoryBlockAccess : public TqxBlockAccess {
public:
    TqxMemoryBlockAccess(TqxMemoryBlocks& aBlocks, TqxBaseFile& aFile, int32_t aID = 0,
                         TqxBlockAccess* aMain = nullptr)
        : TqxBlockAccess(aFile, aID, u"test", aMain), blocks_(aBlocks) {}

    // The blocks are written in place: the same image, held again.
    void* GetHeldBlockDirty(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                            const TqxReleaseMethod&, TqxReleaseMethod& aReleaseMethod) override {
        return FetchBlock(aTrans, aBlockNumber, aReleaseMethod, true);
    }
    void DirtyBlock(TqxBlockNumber aBlockNumber, TqxBaseTransaction*,
                    void*& aModifiableBlock) override {
        aModifiableBlock = blocks_.Bytes(aBlockNumber);
    }
    void* AddBlock(TqxBaseTransaction*, TqxReleaseMethod& aReleaseMethod,
                   TqxBlockNumber aBlockNumber) override {
        blocks_.Add(aBlockNumber);
        return blocks_.Find(aBlockNumber)->Block(aReleaseMethod);
    }
    // A table file keeps the freed block's "DEAD" image.
    void DiscardBlock(TqxBlockNumber, TqxBaseTransaction*) override {}

protected:
    void* FetchBlock(TqxBaseTransaction*, TqxBlockNumber aBlockNumber,
                     TqxReleaseMethod& aReleaseMethod, bool) override {
        TqxReadOnlyBlock* block = blocks_.Find(aBlockNumber);
        if (block == nullptr)
            throw EqxFileHeaderAccessException(qxeInvalidBlockNumber);
        return block->Block(aReleaseMethod);
    }

    // The images are written in place by the tests: checked at every visit.
    void* FetchCheckedBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                            TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                            int32_t aID) override {
        return FetchAndVerify(aTrans, aBlockNumber, aReleaseMethod, aMarkDirty, aID);
    }

    // One block at a time, each through FetchBlock.
    size_t FetchBlockRun(TqxBaseTransaction* aTrans, TqxBlockNumber aFirst,
                         const TqxRunStep& aStep, TqxBlockRun& aRun) override {
        const size_t start = aRun.brCount;
        try {
            for (TqxBlockNumber number = aFirst;
                 number != qxNoBlockNumber && aRun.brCount < TqxBlockRun::kMax;) {
                TqxReleaseMethod release;
                const auto* image =
                    static_cast<const uint8_t*>(FetchBlock(aTrans, number, release, false));
                const size_t at = aRun.brCount++;
                aRun.brImages[at] = image;
                aRun.brBlocks[at] = release.rmBlock;
                number = aStep(image, number, at);
            }
        } catch (...) {
            while (aRun.brCount > start) {
                --aRun.brCount;
                void* image = const_cast<uint8_t*>(aRun.brImages[aRun.brCount]);
                aRun.brBlocks[aRun.brCount]->Release(image);
            }
            throw;
        }
        return aRun.brCount - start;
    }

private:
    TqxMemoryBlocks& blocks_;
};

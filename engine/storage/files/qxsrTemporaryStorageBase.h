// Temporary storage: where the buffer manager puts block images that cannot
// simply be dropped (transaction images, kept snapshot images, scratch blocks,
// blocks of in-memory tables) when they must leave memory, and reads them
// back later. An image is stored under a slot number that the storage hands
// out; reading it back (ReadBlock) frees the slot.
//
// TqxNullTempStorage holds nothing: with it no such image ever leaves memory.
// The chunked storage (qxseTemporaryStorageChunked.h) keeps the images in one
// temporary file. Which one a buffer manager uses follows its TempStoreSize
// setting: above 0 the registered class, else the null storage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/storage/common/qxsrStorageTypes.h"

class TqxBaseTempStorage : public TqxObject {
public:
    // Bytes the storage occupies.
    virtual int64_t GetSize() const = 0;
    // Bytes of the images it holds.
    virtual int64_t GetInUse() const = 0;
    virtual bool HasSpaceFor(TqxBlockSize aBlockSize) const = 0;
    // Reads an image back and frees its slot.
    virtual void ReadBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize, void* aBlock) = 0;
    // Reads an image back and keeps its slot.
    virtual void PeekBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize, void* aBlock) = 0;
    // PeekBlock for aCount images of aBlockSize: slot aSlots[i] into
    // aBlocks[i]. Here one after another; a storage in a file reads slots
    // that follow each other into memory that does too in one call.
    virtual void PeekBlocks(const TqxBlockTmpNum* aSlots, uint8_t* const* aBlocks, size_t aCount,
                            TqxBlockSize aBlockSize);
    // Frees a slot without reading it.
    virtual void ReleaseBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize) = 0;
    // Stores an image; answers its slot.
    virtual TqxBlockTmpNum WriteBlock(const void* aBlock, TqxBlockSize aBlockSize) = 0;

    virtual std::u16string_view ClassName() const = 0;

    // Statistics, one line per caption, appended to aList.
    static void GetStatsCaptions(std::vector<std::u16string>& aList);
    virtual void GetStatsValues(std::vector<std::u16string>& aList) const;
    // The values while no storage exists.
    static void GetStatsValuesStatic(std::vector<std::u16string>& aList);
};

// A byte count as the statistics show it: whole kilobytes with thousands
// separators, then " kbyte".
std::u16string qxTempStorageKBytes(int64_t aBytes);

// Holds nothing: every image stays in memory. Reading, peeking, releasing
// and writing are refused with qxeCapabilityNotSupported.
class TqxNullTempStorage : public TqxBaseTempStorage {
public:
    TqxNullTempStorage() = default;
    // The folder is not used.
    explicit TqxNullTempStorage(const std::u16string& aDir);

    int64_t GetSize() const override { return 0; }
    int64_t GetInUse() const override { return 0; }
    bool HasSpaceFor(TqxBlockSize) const override { return false; }
    void ReadBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize, void* aBlock) override;
    void PeekBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize, void* aBlock) override;
    void ReleaseBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize) override;
    TqxBlockTmpNum WriteBlock(const void* aBlock, TqxBlockSize aBlockSize) override;
    std::u16string_view ClassName() const override { return u"TqxNullTempStorage"; }
};

// A temporary storage class as the buffer manager chooses it: its name, its
// constructor in a folder and its class-level statistics.
struct TqxTempStorageClass {
    const char16_t* className;
    std::unique_ptr<TqxBaseTempStorage> (*Create)(const std::u16string& aDir);
    void (*GetStatsCaptions)(std::vector<std::u16string>& aList);
    void (*GetStatsValuesStatic)(std::vector<std::u16string>& aList);
};

// The null storage's class.
const TqxTempStorageClass& qxNullTempStorageClass();

// The registered temporary storage class; nullptr when none is registered.
const TqxTempStorageClass* qxRegisteredTempStorageClass();
void qxSetRegisteredTempStorageClass(const TqxTempStorageClass* aClass);

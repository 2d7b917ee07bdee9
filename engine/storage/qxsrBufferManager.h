// The block cache as far as table files and temporary storage meet it: the
// buffer manager's padlock, its temporary storage and I/O counters, the
// cached image of a file block (TqxReadOnlyBlock) and the release method with
// which an image is handed out.
//
// A block's committed image waits in its file's write list from its commit
// until the file writes it (robUnwritten); the file reads an image into the
// memory the cache gives it. Transactions, the page-weighted lists, eviction
// and the block map's upkeep belong to the cache's own unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/qxllMemoryManager.h"
#include "engine/ll/qxllSync.h"
#include "engine/storage/qxsrStorageTypes.h"
#include "engine/storage/qxsrTemporaryStorageBase.h"

class TqxBaseFile;
class TqxBaseTransaction;
class TqxBufferManager;
class TqxReadOnlyBlock;

// The memory of one block image, taken from the allocator's block pool of
// its size.
class TqxCacheBlock : public TqxObject {
public:
    explicit TqxCacheBlock(TqxBlockSizeAll aSize);
    ~TqxCacheBlock() override;

    TqxBlockSizeAll cbSize;
    // The image while it is in memory, else nullptr.
    uint8_t* cbBlock = nullptr;
};

// The cache's entry for one image.
class TqxBlockObject : public TqxObject {
public:
    explicit TqxBlockObject(TqxBufferManager& aBufferManager) : boBufferManager(&aBufferManager) {}

    TqxBufferManager* boBufferManager;
    std::unique_ptr<TqxCacheBlock> boCacheBlock;
};

// How the holder of a block image gives it back: calling it clears the
// holder's pointer and lowers the block's reference count.
struct TqxReleaseMethod {
    TqxReadOnlyBlock* rmBlock = nullptr;

    void operator()(void*& aImage) const;
    explicit operator bool() const { return rmBlock != nullptr; }
};

// The committed image of one file block.
class TqxReadOnlyBlock : public TqxBlockObject {
public:
    TqxReadOnlyBlock(TqxBufferManager& aBufferManager, TqxBaseFile& aFile, TqxBlockNumber aBlockNum,
                     bool aNew);

    // The image while in memory, else nullptr.
    uint8_t* Image() const { return boCacheBlock ? boCacheBlock->cbBlock : nullptr; }
    // Gives the image with its release method, holding the block.
    void* Block(TqxReleaseMethod& aReleaseMethod);
    // The release method: clears aImage and lowers robRefCount.
    void Release(void*& aImage);
    // A queued write that will not happen: the image no longer waits.
    virtual void RollbackUnwritten();

    TqxBaseFile* robFile;
    TqxBlockNumber robBlockNum;
    // Images handed out and not yet released (changed without the padlock).
    std::atomic<int32_t> robRefCount{0};
    // No committed image on disk yet.
    bool robNew;
    // The committed image waits to be written to the file.
    bool robUnwritten = false;
    TqxEncryptionCookie robEncryptionCookie{};
};

// One level of a file's block map: 256 entries and its place in the file's
// list of containers.
struct TqxBlockContainer {
    TqxBlockContainer* bcNext;
    TqxBlockContainer* bcPrev;
    void* bcBlocks[256];
    uint16_t bcCount;
};

class TqxBufferManager : public TqxObject {
public:
    // The memory limit of a new manager, in MB.
    static constexpr int32_t kInitialMaxRAM = 10;

    // A manager whose temporary storage goes to aTempDir; it starts with the
    // null temporary storage.
    explicit TqxBufferManager(std::u16string aTempDir);
    ~TqxBufferManager() override;

    void Lock() { bmPadlock.Lock(); }
    void Unlock() { bmPadlock.Unlock(); }

    // Replaces the temporary storage (only right after creation, before any
    // file is added; images it holds are lost): above 0 MB an instance of the
    // registered class in bmTempDir, else the null storage. When there is no
    // registered class the null storage is installed; when making one fails,
    // the null storage is installed and the error passes on.
    void SetTempStoreSize(int32_t aMegabytes);
    // The temporary storage's size in whole MB.
    int32_t GetTempStoreSize() const;

    // A block that the header access has just allocated in aFile: a new
    // block (no disk image, zeros) held for aTrans; answers its image.
    void* AddBlock(TqxBaseFile& aFile, TqxBaseTransaction* aTrans, TqxReleaseMethod& aReleaseMethod,
                   TqxBlockNumber aBlockNumber);
    // Drops every cached block of aFile.
    void RemoveFile(TqxBaseFile& aFile);
    // Brings the image of an unwritten block back into memory so that its
    // file can write it.
    void MapForWriting(TqxReadOnlyBlock& aBlock);

    TqxPadlock bmPadlock{true};
    // Memory limit in MB.
    int32_t bmMaxRAM = kInitialMaxRAM;
    std::u16string bmTempDir;
    // Never nullptr.
    std::unique_ptr<TqxBaseTempStorage> bmTempStore;
    // Blocks read from and written to table files.
    std::atomic<uint64_t> bmBlocksRead{0};
    std::atomic<uint64_t> bmBlocksWritten{0};
    bool bmCacheIsCold = true;
};

// The block cache: one per server engine, serving every open table file.
//
// Every cached block has one TqxReadOnlyBlock (its committed image); a
// transaction that changes it hangs one TqxModifiedBlock per level on it, and
// snapshot readers keep older committed images as TqxBlockSnapShot. Each of
// these block objects may own one TqxCacheBlock, the memory of its image,
// which is either in memory (cbsMapped) or pushed out to temporary storage
// (cbsStored, or nowhere at all for a clean file block that is simply read
// again).
//
// Memory is counted in pages of 4 KB. The mapped images stand in two lists
// ordered from least to most recently used: entries seldom used, and entries
// whose hit counter is saturated. Each list has a page target; together they
// make the memory limit (SetMaxRAM). When the lists together exceed their
// targets, entries are evicted from the least recently used end. Objects
// whose image left memory are tracked in a history list of their old state,
// so that their hit counters are kept for a while.
//
//    fiBlockZero -> block 0
//    fiBlocks[b3] -> container[b2] -> container[b1] -> leaf[b0] -> block
//                    (b3..b0: the bytes of the block number, high to low)
//
// One padlock (bmPadlock) guards the lists, the block maps, transactions and
// the snapshot registry; it is released only while a block is read from its
// file. Table files are written outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ll/containers/qxllCallableRef.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/storage/common/qxsrStorageTypes.h"
#include "engine/storage/files/qxsrTemporaryStorageBase.h"

class TqxBaseFile;
class TqxBaseTransaction;
class TqxBaseTransactionLevel;
class TqxBufferManager;
class TqxFlushList;
class TqxModifiedBlock;
class TqxReadOnlyBlock;
class TqxBlockSnapShot;
class TqxBlockSnapShotLink;

enum TqxCacheBlockState : uint8_t { cbsStored, cbsAllocated, cbsMapped };
inline constexpr int qxCacheBlockStateCount = 3;
enum TqxEvictResult : uint8_t { erNone, erThis, erMany };
enum TqxWasBulkLoaded : uint8_t { wblNo, wblYes, wblYesTrigger };

// Pages of 4 KB that a block of aSize weighs in every cache count.
constexpr uint32_t qxBlockPages(TqxBlockSizeAll aSize) {
    return qxBlockSizeBytes(aSize) >> 12;
}

// A read-only image of zeros, 64 KB: what a block without content reads as.
const uint8_t* qxZeroBlock();

// The memory of one block image.
class TqxCacheBlock : public TqxObject {
public:
    // Takes memory of aSize at once (mapped, contents undefined).
    TqxCacheBlock(TqxBaseTempStorage* aTempStore, TqxBlockSizeAll aSize);
    // New memory with a copy of aSource's image (peeked from temporary
    // storage when aSource is stored).
    explicit TqxCacheBlock(const TqxCacheBlock& aSource);
    // Releases the slot of a stored image, or the memory of a mapped one.
    ~TqxCacheBlock() override;
    TqxCacheBlock& operator=(const TqxCacheBlock&) = delete;

    // Moves the image between memory and temporary storage.
    void SetState(TqxCacheBlockState aState);
    // Pushes a mapped image to temporary storage when it has room; false when not.
    bool Evict();

    // What a visit of the image reads comes first, in one line.
    // The pool block while mapped, else nullptr.
    void* cbHandle = nullptr;
    // The image bytes while mapped, else nullptr.
    uint8_t* cbBlock = nullptr;
    TqxCacheBlockState cbState = cbsMapped;
    // Set while the image is a committed clean image or an unlocked scratch block.
    bool cbWriteProtected = false;
    // A committed image found to be the block its reader asked for, owned
    // by cbCheckedID (TqxBufferManager::GetCheckedBlock): nothing writes such
    // an image in place, so it is not checked again for that owner. Cleared
    // whenever the memory takes other bytes.
    bool cbChecked = false;
    int32_t cbCheckedID = 0;
    TqxBlockSizeAll cbSize;
    TqxBaseTempStorage* cbTempStore;
    // The block object the image belongs to (kept, never called).
    const void* cbValidate = nullptr;
    // Slot in temporary storage while stored; -1 none.
    TqxBlockTmpNum cbTempNum = -1;
};

// The cache's entry for one image; it stands in the lists of its state.
class TqxBlockObject : public TqxObject {
public:
    explicit TqxBlockObject(TqxBufferManager& aBufferManager) : boBufferManager(&aBufferManager) {}
    // Leaves every list (under the manager's padlock).
    ~TqxBlockObject() override;

    // Checks that an image carries the expected block number; nothing here.
    virtual void Validate(const uint8_t*) {}
    // Frees memory if it may; what was freed.
    virtual TqxEvictResult CheckedEvict(bool aForce) = 0;
    // Makes sure a cache block exists; nothing here.
    virtual void CacheBlockNeeded() {}

    // Pushes the image to temporary storage: erThis when it moved.
    TqxEvictResult Evict();
    // The image in memory (read back from temporary storage when stored),
    // counted as an access.
    uint8_t* MapImage();
    // Attaches aCacheBlock (taking it over) and counts an access.
    void AttachCacheBlock(std::unique_ptr<TqxCacheBlock> aCacheBlock);
    // Takes the cache block away; the lists follow.
    std::unique_ptr<TqxCacheBlock> DetachCacheBlock();

    TqxBufferManager* boBufferManager;
    std::unique_ptr<TqxCacheBlock> boCacheBlock;
    // boCacheBlock's image bytes while mapped, else nullptr: a hit reads
    // them here, without a visit to the cache block's record (a miss of its
    // own in a large cache). Set wherever the image is attached, detached,
    // pushed out or mapped again.
    uint8_t* boImage = nullptr;
    TqxBlockObject* boBlockNext[qxCacheBlockStateCount] = {};
    TqxBlockObject* boBlockPrev[qxCacheBlockStateCount] = {};
    // Bit s: the object stands in the tracked list of state s.
    uint8_t boBlockTracked = 0;
    // The state of the resident list it stands in (cbsStored: none).
    TqxCacheBlockState boBlockState = cbsStored;
    // Which list of its state: false recently, true frequently used.
    bool boBlockFreqUse = false;
    TqxWasBulkLoaded boWasBulkLoaded = wblNo;
    // The image boImage is a committed clean one found to be the block its
    // reader asked for, owned by boCheckedID (the cache block's cbChecked
    // and cbCheckedID, kept here for a hit): cleared whenever boImage changes.
    bool boChecked = false;
    int32_t boCheckedID = 0;
    TqxBlockSizeAll boBlockSize = qxbs4k;
    // Per state, saturating at 4294967295.
    uint32_t boBlockCacheHit[qxCacheBlockStateCount] = {};
    uint32_t boBlockCacheEvict[qxCacheBlockStateCount] = {};
};

// How the holder of a block image gives it back: calling it clears the
// holder's pointer and lowers the block's reference count.
struct TqxReleaseMethod {
    TqxReadOnlyBlock* rmBlock = nullptr;
    // The image was handed out as the transaction rmWritableFor writes it at
    // its innermost level, that transaction's image epoch then being
    // rmWritableEpoch (none: not known writable). While the epoch stands
    // still, making the held image writable changes nothing but the file's
    // change count (qxMakeHeldBlockDirty).
    TqxBaseTransaction* rmWritableFor = nullptr;
    uint64_t rmWritableEpoch = 0;

    void operator()(void*& aImage) const;
    explicit operator bool() const { return rmBlock != nullptr; }
};

// The committed image of one file block and every image hanging on it.
class TqxReadOnlyBlock : public TqxBlockObject {
public:
    TqxReadOnlyBlock(TqxBufferManager& aBufferManager, TqxBaseFile& aFile, TqxBlockNumber aBlockNum,
                     bool aNew);
    // Frees the modified images and kept snapshot images.
    ~TqxReadOnlyBlock() override;

    // The committed image while in memory, else nullptr.
    uint8_t* Image() const { return boCacheBlock ? boCacheBlock->cbBlock : nullptr; }
    // The image as aTrans must see it, held until the release method runs;
    // with aMarkDirty the block becomes part of aTrans first.
    void* Block(TqxBaseTransaction* aTrans, bool aMarkDirty, TqxReleaseMethod& aReleaseMethod);
    // The committed image, held (for the file layer and tests).
    void* Block(TqxReleaseMethod& aReleaseMethod);
    // The release method: clears aImage and lowers robRefCount.
    void Release(void*& aImage);
    // Makes the block part of aTrans at its innermost level.
    void MakeDirty(TqxBaseTransaction* aTrans);
    // Folds the newest image one level out, or commits it for real (true).
    bool Commit(bool aForce, bool aIsWTCommit);
    // Drops the newest image (of the innermost level).
    void Rollback();
    // Drops the newest image when it is of aTransLevel: what became of the block.
    enum TqxRollbackResult : uint8_t { rbNone, rbRolledBack, rbFreed };
    TqxRollbackResult RollbackTransLevel(TqxBaseTransactionLevel* aTransLevel);
    // A queued write that will not happen.
    virtual void RollbackUnwritten();
    // A flush writes straight from the committed image until EndWriting: the
    // block is held meanwhile, and an image a commit replaces is kept.
    void BeginWriting();
    void EndWriting();
    // Takes the committed image away; while a flush writes from it, its
    // memory stays with the manager until the write is done.
    void RetireImage();
    // A flush has written the committed image from temporary storage: the
    // file holds it now, so its slot there is given back and, when nothing
    // else keeps the block, the block leaves the cache (it is read from the
    // file again when wanted). Nothing happens while the block is held,
    // written or waits to be written, or when its image came back into memory.
    void ReleaseWrittenSpill();
    // Dirty in aTrans at its innermost level.
    bool DirtiedForTrans(TqxBaseTransaction* aTrans) const;
    // Has a transaction image.
    bool GetDirty() const { return robTrans != nullptr; }
    // The holding transaction's LSN, else the LSN of the committed image.
    TqxLSN GetLSN();

    void Validate(const uint8_t* aImage) override;
    TqxEvictResult CheckedEvict(bool aForce) override;
    // Reads the committed image from the file (the padlock is let go meanwhile).
    void CacheBlockNeeded() override;
    // Waits while another thread loads the block.
    void WaitForLoad();

    // What a visit of the block reads comes first, beside the fields of the
    // cache's entry above: the three lines qxsrPrefetchBlockHit asks for.
    // Images handed out and not yet released (changed without the padlock).
    std::atomic<int32_t> robRefCount{0};
    // No committed image on disk.
    bool robNew;
    // The committed image waits to be written to the file.
    bool robUnwritten = false;
    // Set while a thread reads the block; robWaiting threads wait for it.
    IqxManualEventRef robLoading;
    // The transaction that holds it dirty.
    TqxBaseTransaction* robTrans = nullptr;
    // The newest transaction image.
    TqxModifiedBlock* robBlockListTail = nullptr;
    TqxBaseFile* robFile;
    TqxBlockNumber robBlockNum;
    int32_t robWaiting = 0;
    TqxReadOnlyBlock* robFileNext = nullptr;
    TqxReadOnlyBlock* robFilePrev = nullptr;
    TqxReadOnlyBlock* robInUseNext = nullptr;
    TqxReadOnlyBlock* robInUsePrev = nullptr;
    bool robInUse = false;
    TqxReadOnlyBlock* robTransNext = nullptr;
    TqxReadOnlyBlock* robTransPrev = nullptr;
    // By snapshot id.
    std::vector<TqxBlockSnapShotLink*> robSnapShotLinks;
    TqxBlockSnapShotLink* robSnapShotLinkHead = nullptr;
    TqxBlockSnapShotLink* robSnapShotLinkTail = nullptr;
    uint32_t robSnapShotCounter = 0;
    TqxBlockSnapShot* robSnapShotBlockHead = nullptr;
    TqxBlockSnapShot* robSnapShotBlockTail = nullptr;
    TqxEncryptionCookie robEncryptionCookie{};
    // Flushes writing straight from the committed image (under the padlock).
    int32_t robWriting = 0;
    // The committed image may differ from the file: a queued write of it was
    // given up while it was held. Such a block is never written to close a
    // gap between two changed ones (TqxBaseWin32File::WriteRequests).
    bool robMayDifferOnDisk = false;
};

// One level of a file's block map: 256 entries and its place in the file's
// list of containers.
struct TqxBlockContainer {
    TqxBlockContainer* bcNext;
    TqxBlockContainer* bcPrev;
    void* bcBlocks[256];
    uint16_t bcCount;
};

// Blocks of one operation, released together.
class TqxReleaseList : public TqxObject {
public:
    ~TqxReleaseList() override { Release(); }
    void Add(void* aBlock, TqxReleaseMethod aReleaseMethod, void* aOwner);
    // Releases every block and empties the list.
    void Release();
    size_t Count() const { return rlItems.size(); }

private:
    struct Item {
        void* block;
        TqxReleaseMethod release;
        void* owner;
    };
    std::vector<Item> rlItems;
};

// What a run of blocks asks after each block it holds (see
// TqxBufferManager::GetBlockRun): given the block's image as the run's
// transaction sees it, its number and its place in the run (from 0), the
// number of the block that comes next, or qxNoBlockNumber to end the run
// there. It is called under the manager's padlock and may throw. A
// reference to the caller's callable, which must outlive the call.
using TqxRunStep =
    TqxCallableRef<TqxBlockNumber(const uint8_t* aImage, TqxBlockNumber aNumber, size_t aIndex)>;

// Blocks of a long read held together: a run fetched in one hold of the
// manager's padlock, read-only, and let go together (when the holder goes).
class TqxBlockRun {
public:
    static constexpr size_t kMax = 32;

    TqxBlockRun() = default;
    TqxBlockRun(const TqxBlockRun&) = delete;
    TqxBlockRun& operator=(const TqxBlockRun&) = delete;
    ~TqxBlockRun() { Release(); }

    size_t Count() const { return brCount; }
    const uint8_t* Image(size_t aIndex) const { return brImages[aIndex]; }
    // Lets every block go; the run is empty again.
    void Release();

    // Filled by the manager: brCount images, each with its block.
    const uint8_t* brImages[kMax];
    TqxReadOnlyBlock* brBlocks[kMax];
    size_t brCount = 0;
};

// File-less scratch memory.
class TqxScratchBlock : public TqxBlockObject {
public:
    TqxScratchBlock(TqxBufferManager& aBufferManager, TqxBlockSizeAll aSize, uint64_t aID);
    TqxEvictResult CheckedEvict(bool aForce) override;

    // A number of the manager's 64-bit counter, never reused.
    uint64_t sbID;
    int32_t sbRefCount = 0;
};

struct TqxScratchBlockHandle {
    TqxScratchBlock* sbhScratchBlock = nullptr;
    uint64_t sbhID = 0;
};

class TqxBufferManager : public TqxObject {
public:
    // The memory limit of a new manager, in MB.
    static constexpr int32_t kInitialMaxRAM = 10;
    // The most a limit may be, in MB.
    static constexpr int32_t kMaxMaxRAM = 1536;

    // A manager whose temporary storage goes to aTempDir; it starts with the
    // null temporary storage and a limit of 10 MB.
    explicit TqxBufferManager(std::u16string aTempDir);
    // Asserts that no block is left.
    ~TqxBufferManager() override;

    void Lock() {
        bmPadlock.Lock();
        ++bmLockDepth;
    }
    void Unlock() {
        --bmLockDepth;
        bmPadlock.Unlock();
    }
    // How often the thread that holds the padlock has locked it (read only
    // while holding it): above 1, a caller up the stack holds it too.
    int32_t LockDepth() const { return bmLockDepth; }

    // ---- files and blocks ----

    // Opens a table file into the cache: block 0's image as aTrans sees it.
    // Answers 0 or the error code of the header or the cipher; the cipher's
    // qxeTableReadOnly opens the file read-only (aIsReadOnly) and counts as 0.
    uint32_t AddFile(TqxBaseFile& aFile, TqxBaseTransaction* aTrans, bool& aIsReadOnly,
                     void*& aBlock, TqxReleaseMethod& aReleaseMethod, bool aMarkHeaderDirty,
                     const TqxPasswordList& aPasswords);
    // Drops every cached block of aFile.
    void RemoveFile(TqxBaseFile& aFile);
    // The image of a block as aTrans must see it.
    void* GetBlock(TqxBaseFile& aFile, TqxBaseTransaction* aTrans, TqxReleaseMethod& aReleaseMethod,
                   bool aMarkDirty, TqxBlockNumber aBlockNumber);
    // GetBlock, the image checked by aFile's header access factory as the
    // block aBlockNumber of owner aID (VerifyID), under the same hold of the
    // padlock. A committed image is checked once per owner, the first time
    // it is handed out for it, not at every visit; a transaction's or a
    // snapshot's image at every visit. An image that fails is let go before
    // the error passes on.
    void* GetCheckedBlock(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                          TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                          TqxBlockNumber aBlockNumber, int32_t aID);
    // The block aBlock, which the caller holds as GetBlock gave it, made
    // writable in aTrans and held again with aReleaseMethod: what GetBlock
    // with aMarkDirty would give, without finding the block again. The
    // caller's first hold stays until it lets it go.
    void* GetHeldBlockDirty(TqxReadOnlyBlock& aBlock, TqxBaseTransaction* aTrans,
                            TqxReleaseMethod& aReleaseMethod);
    // Blocks of aFile read-only as aTrans sees them, added to aRun under one
    // hold of the padlock: aFirst, then each block aStep names after the
    // last one held, until aStep ends the run or aRun is full. A block not in
    // memory is read from its file as GetBlock reads it. When aStep or a
    // read throws, the blocks this call added are let go first. Answers how
    // many it added.
    size_t GetBlockRun(TqxBaseFile& aFile, TqxBaseTransaction* aTrans, TqxBlockNumber aFirst,
                       const TqxRunStep& aStep, TqxBlockRun& aRun);
    // A block that the header access has just allocated: a new block (zeros,
    // even when an old image of the number is cached) dirty in aTrans;
    // answers the transaction's image. Without a
    // transaction (a new file's header) the committed image itself, zeros.
    void* AddBlock(TqxBaseFile& aFile, TqxBaseTransaction* aTrans, TqxReleaseMethod& aReleaseMethod,
                   TqxBlockNumber aBlockNumber);
    // Only when cached: dirty in aTrans; the image pointer, already released.
    void DirtyBlock(TqxBaseFile& aFile, TqxBlockNumber aBlockNumber, void*& aModifiableBlock,
                    TqxBaseTransaction* aTrans);
    // Only when cached: the block is freed in aTrans (reads as zeros there).
    // A table file's image keeps its bytes and is written at commit; a
    // temporary file's is dropped at once.
    void DiscardBlock(TqxBaseFile& aFile, TqxBlockNumber aBlockNumber, TqxBaseTransaction* aTrans);
    // The cached block object, nullptr when not cached (creates no containers).
    TqxReadOnlyBlock* FindBlock(TqxBaseFile& aFile, TqxBlockNumber aBlockNumber) const;
    // Brings the image of an unwritten block back into memory so that its
    // file can write it.
    void MapForWriting(TqxReadOnlyBlock& aBlock);

    // ---- transactions ----

    // Commits the innermost level of aTrans (or the whole transaction at
    // level 0); aFlushList, when given, takes the files to flush.
    void CommitTransaction(TqxBaseTransaction* aTrans, TqxFlushList* aFlushList, bool aIsWTCommit);
    void RollbackTransaction(TqxBaseTransaction* aTrans);
    void RollbackTransactionLevel(TqxBaseTransactionLevel* aTransLevel);

    // ---- scratch blocks ----

    TqxScratchBlockHandle CreateScratchBlock(TqxBlockSizeAll aSize);
    void* LockScratchBlock(const TqxScratchBlockHandle& aHandle);
    void UnlockScratchBlock(const TqxScratchBlockHandle& aHandle, void* aPointer);
    void FreeScratchBlock(const TqxScratchBlockHandle& aHandle);
    // Scratch blocks not freed yet.
    size_t ScratchBlockCount() const { return bmScratchBlocks.size(); }

    // ---- LSN ----

    TqxLSN GetNextLSN();
    TqxLSN GetCurrentLSN();
    // Raises the counter to aLSN when that is greater; never lowers it.
    void SetNextLSN(TqxLSN aLSN);

    // ---- memory ----

    // The memory limit in MB: capped at 1536 and at 80 % of physical
    // memory; the mapped targets follow it and the address space.
    void SetMaxRAM(int32_t aMegabytes);
    // Replaces the temporary storage (only right after creation, before any
    // file is added): above 0 MB an instance of the registered class in
    // bmTempDir, else the null storage; when making one fails, the null
    // storage is installed and the error passes on.
    void SetTempStoreSize(int32_t aMegabytes);
    // The temporary storage's size in whole MB.
    int32_t GetTempStoreSize() const;
    // Bytes that may still be taken, in address space and physical memory;
    // 0 when the memory status cannot be read.
    int64_t GetAvailableRAM();
    // Bytes one operation may take for its own working memory beside the
    // cache (a hash join's table): GetAvailableRAM, at most the memory limit
    // the engine was given (SetMaxRAM). An engine told to keep within 64 MB
    // does not build a table of gigabytes because the machine has them free.
    int64_t GetScratchRAM();
    // Pages of the mapped resident lists, and of their targets.
    uint32_t MappedPages() const;
    uint32_t MappedTargetPages() const;

    // ---- statistics ----

    static void GetStatsCaptions(std::vector<std::u16string>& aList);
    virtual void GetStatsValues(std::vector<std::u16string>& aList);
    static void GetStatsValuesStatic(std::vector<std::u16string>& aList);

    // ---- the cache's own upkeep (under the padlock) ----

    // Moves an object in the lists after its cache block came, went or was touched.
    void UpdateBlockList(TqxBlockObject& aObject, bool aAccess);
    // Takes an object out of every list.
    void RemoveFromLists(TqxBlockObject& aObject);
    // Trims the lists to their targets.
    void RemoveExcessBlocks(bool aForceMapped, bool aForceAllocated);
    // Trims only under memory pressure.
    void TrimUnderPressure();
    // Frees the kept images of blocks no flush writes from any longer.
    void FreeRetiredImages();
    // Enters a new read-only block into the in-use list and its file's map.
    void LinkBlock(TqxReadOnlyBlock& aBlock);
    // Takes a read-only block out of its file's map, the in-use list and its
    // transaction, and frees it.
    void FreeBlock(TqxReadOnlyBlock* aBlock);
    // The top-level commit.
    void bmCommitTransaction(TqxBaseTransaction* aTrans, TqxFlushList* aFlushList,
                             bool aIsWTCommit);
    void RegisterSnapShot(TqxBaseTransaction& aTrans);
    void UnregisterSnapShot(TqxBaseTransaction& aTrans);

    TqxPadlock bmPadlock{true};
    int32_t bmLockDepth = 0;
    // Memory limit in MB.
    int32_t bmMaxRAM = kInitialMaxRAM;
    std::u16string bmTempDir;
    // Never nullptr.
    std::unique_ptr<TqxBaseTempStorage> bmTempStore;
    TqxReadOnlyBlock* bmInUseListHead = nullptr;
    TqxReadOnlyBlock* bmInUseListTail = nullptr;
    bool bmCacheIsCold = true;
    // Tick counts of the last memory emergency (0: none).
    uint64_t bmChunkEmergency = 0;
    uint64_t bmPhysicalEmergency = 0;
    // [state][flag][kind: 0 tracked, 1 resident]: least recently used first.
    TqxBlockObject* bmBlockListHead[qxCacheBlockStateCount][2][2] = {};
    TqxBlockObject* bmBlockListTail[qxCacheBlockStateCount][2][2] = {};
    // Pages in each list.
    uint32_t bmBlockListCount[qxCacheBlockStateCount][2][2] = {};
    // [state][flag][bulk]
    uint64_t bmBlockCacheHit[qxCacheBlockStateCount][2][2] = {};
    uint64_t bmBlockCacheEvict[qxCacheBlockStateCount][2][2] = {};
    uint64_t bmBulkBlockLoad = 0;
    uint64_t bmTransCommitCount = 0;
    uint64_t bmTransRollbackCount = 0;
    uint64_t bmTransNestedCommitCount = 0;
    uint64_t bmTransNestedRollbackCount = 0;
    uint64_t bmTransDeadlockCount = 0;
    uint64_t bmTransCorruptedCount = 0;
    // Tick count of the last eviction pass that freed nothing, per state.
    uint64_t bmLastCheckFailed[qxCacheBlockStateCount] = {};
    // [state][flag]: page targets of the resident lists.
    uint32_t bmMaxPages[qxCacheBlockStateCount][2] = {};
    bool bmUseAllocated = false;
    TqxLSN bmCurrentLSN = 0;
    std::vector<uint8_t> bmSnapShotFlags;
    std::vector<TqxBaseTransaction*> bmSnapShotTrans;
    int32_t bmActiveSnapShotCount = 0;
    // Blocks read from and written to table files.
    std::atomic<uint64_t> bmBlocksRead{0};
    std::atomic<uint64_t> bmBlocksWritten{0};
    // Never set here.
    void* bmReplicationLog = nullptr;
    // Committed images replaced while a flush was writing from them.
    std::vector<std::pair<TqxReadOnlyBlock*, std::unique_ptr<TqxCacheBlock>>> bmRetiredImages;

    // Under the padlock. A copy of aSource's image for a transaction level
    // to write in: the memory of an image a level gave up when there is one
    // of its size, else new memory.
    std::unique_ptr<TqxCacheBlock> CopyImage(const TqxCacheBlock& aSource);
    // Under the padlock. An image a level gives up (the outer level's
    // before a nested commit, a rolled back level's own): kept for the next
    // CopyImage while few are kept, else freed.
    void KeepSpareImage(std::unique_ptr<TqxCacheBlock> aImage);
    // At most this many images are kept for CopyImage.
    static constexpr size_t kSpareImages = 8;

private:
    std::vector<std::unique_ptr<TqxCacheBlock>> bmSpareImages;
    // No resident list over the targets of its state and no tracked list
    // over the target of the other flag.
    bool WithinTargets() const;
    // UpdateBlockList's general path.
    __attribute__((noinline)) void MoveInLists(TqxBlockObject& aObject, bool aAccess);
    bool NeedTrim(TqxCacheBlockState aState, int aFlag);
    void TrimResident(TqxCacheBlockState aState, bool aForce);
    TqxScratchBlock* LookUpScratch(const TqxScratchBlockHandle& aHandle) const;
    TqxReadOnlyBlock* CreateBlock(TqxBaseFile& aFile, TqxBlockNumber aBlockNumber, bool aNew);
    // GetBlock's work, under the padlock.
    void* GetBlockLocked(TqxBaseFile& aFile, TqxBaseTransaction* aTrans,
                         TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                         TqxBlockNumber aBlockNumber);

    int32_t bmCleanupCountdown = 64;
    uint64_t bmNextScratchID = 0;
    std::unordered_map<uint64_t, TqxScratchBlock*> bmScratchBlocks;
};

// Asks for what a cache hit on aBlock reads: the block object (three cache
// lines), its two neighbours in the list it moves in, and the image itself.
// In a large cache each is likely a miss; asked for together, the misses
// overlap instead of following one another.
inline void qxsrPrefetchBlockHit(const TqxReadOnlyBlock& aBlock) {
    const char* self = reinterpret_cast<const char*>(&aBlock);
    __builtin_prefetch(self);
    __builtin_prefetch(self + 64);
    __builtin_prefetch(self + 128);
    if (const TqxBlockObject* next = aBlock.boBlockNext[cbsMapped])
        __builtin_prefetch(&next->boBlockPrev[cbsMapped], 1);
    if (const TqxBlockObject* prev = aBlock.boBlockPrev[cbsMapped])
        __builtin_prefetch(&prev->boBlockNext[cbsMapped], 1);
    if (const uint8_t* image = aBlock.boImage)
        __builtin_prefetch(image);
}

// Holds the padlock for a scope.
class TqxBufferManagerLock {
public:
    explicit TqxBufferManagerLock(TqxBufferManager& aManager) : manager_(aManager) {
        manager_.Lock();
    }
    ~TqxBufferManagerLock() { manager_.Unlock(); }
    TqxBufferManagerLock(const TqxBufferManagerLock&) = delete;
    TqxBufferManagerLock& operator=(const TqxBufferManagerLock&) = delete;

private:
    TqxBufferManager& manager_;
};

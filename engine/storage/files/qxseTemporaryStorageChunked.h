// Temporary storage in one temporary file, managed in chunks of 4 MB.
//
// Chunk c occupies bytes c * 4 MB up to (c + 1) * 4 MB of the file and is
// divided into 1024 units of 4 KB. A chunk holds images of one block size
// only (1, 2, 4, 8, 16 or 1024 units each), so an image's slot number is
// chunk * 1024 + its first unit, and its file offset slot * 4096.
//
//    file:  | chunk 0 (4 KB images) | chunk 1 (8 KB images) | chunk 2 (empty) | ...
//    chunk: | unit 0 | unit 1 | ... | unit 1023 |
//
// Each chunk has an info record in memory: its size code, how many images it
// holds, a stack of the first units of its free images (entries from the used
// count upwards), a bitmap of the units where an image starts, and its links
// in the list of partly used chunks of its size or in the list of empty
// chunks. 29 records fill one 64 KB block of the allocator's block pool.
//
// The file grows and shrinks in whole chunks at its end; the space of an
// emptied chunk in the middle is given back by punching a hole, when the file
// system can. The file has no name: it is created for this process alone
// (O_TMPFILE, or a new name with O_EXCL|O_NOFOLLOW and mode 0600, unlinked at
// once) and vanishes when it is closed.
//
// The storage has no lock of its own: the buffer manager calls it under its
// padlock.
#pragma once

#include <memory>
#include <vector>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/files/qxsrTemporaryStorageBase.h"
#include "platform/files/qxpFiles.h"

QX_DECLARE_EXCEPTION(EqxChunkedTempStorageException, EqxServerException);

// One chunk's bookkeeping.
struct TqxChunkInfo {
    uint8_t ciBlockSize;        // TqxBlockSizeAll code of its images
    uint16_t ciUsedCount;       // images held
    uint16_t ciFreeUnits[1024]; // from ciUsedCount up: first units of the free images
    uint32_t ciUnitBits[32];    // bit u set: an image starts at unit u
    int32_t ciPrev;             // neighbours in the partial or the empty list, -1 none
    int32_t ciNext;
};

// A 64 KB pool block of chunk infos.
struct TqxChunkInfoBlock {
    static constexpr int32_t kInfosPerBlock = 29;
    int32_t cibUsedCount; // infos in use in this block
    TqxChunkInfo cibChunkInfos[kInfosPerBlock];
};
static_assert(sizeof(TqxChunkInfoBlock) <= 65536);

class TqxChunkedTempStorage : public TqxBaseTempStorage {
public:
    static constexpr uint64_t kChunkBytes = 4194304;
    static constexpr uint32_t kUnitBytes = 4096;
    static constexpr uint32_t kUnitsPerChunk = 1024;

    // Creates the temporary file in aDir (the current folder when empty).
    explicit TqxChunkedTempStorage(const std::u16string& aDir);
    TqxChunkedTempStorage(const std::u16string& aDir, TqxpFileSystem& aFileSystem);
    // Closes the file, which the system then deletes.
    ~TqxChunkedTempStorage() override;

    int64_t GetSize() const override;
    int64_t GetInUse() const override { return tsInUse; }
    bool HasSpaceFor(TqxBlockSize) const override { return true; }
    void ReadBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize, void* aBlock) override;
    void PeekBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize, void* aBlock) override;
    // Every slot is checked before any is read.
    void PeekBlocks(const TqxBlockTmpNum* aSlots, uint8_t* const* aBlocks, size_t aCount,
                    TqxBlockSize aBlockSize) override;
    void ReleaseBlock(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize) override;
    TqxBlockTmpNum WriteBlock(const void* aBlock, TqxBlockSize aBlockSize) override;
    std::u16string_view ClassName() const override { return u"TqxChunkedTempStorage"; }

    static void GetStatsCaptions(std::vector<std::u16string>& aList);
    void GetStatsValues(std::vector<std::u16string>& aList) const override;
    static void GetStatsValuesStatic(std::vector<std::u16string>& aList);

    // The name the file was made under ("<folder>/Orbelle_TemporaryStorage_
    // <process id>_<number>.tmp"); nothing on disk bears it.
    const std::u16string& FileName() const { return tsFileName; }
    // Whether emptied chunks give their space back.
    bool IsSparse() const { return tsSparse; }
    // The bytes the file occupies on disk.
    uint64_t AllocatedBytes() const { return tsFile->AllocatedBytes(); }
    int64_t TotalWritten() const { return tsTotalWrite; }
    int64_t TotalRead() const { return tsTotalRead; }

    static const TqxTempStorageClass& Class();

private:
    int32_t ChunkCount() const;
    TqxChunkInfo& Info(int32_t aChunk) const;
    // The chunk of a valid slot for aBlockSize; else qxeTempInvalidBlockNumber.
    int32_t Validate(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize) const;
    int32_t NewChunk();
    void SetupChunk(int32_t aChunk, TqxBlockSize aBlockSize);
    void FreeSlot(int32_t aChunk, uint32_t aUnit);
    void Push(int32_t& aHead, int32_t aChunk);
    void Unlink(int32_t& aHead, int32_t aChunk);
    void SetFileSize(int32_t aChunks);
    void ReadAt(TqxBlockTmpNum aBlockNum, TqxBlockSize aBlockSize, void* aBlock);

    std::u16string tsFileName;
    std::unique_ptr<TqxpFile> tsFile;
    bool tsSparse = true;
    int64_t tsInUse = 0;
    int64_t tsTotalWrite = 0;
    int64_t tsTotalRead = 0;
    std::vector<TqxChunkInfoBlock*> tsChunkBlocks;
    int32_t tsEmptyChunkHead = -1;
    int32_t tsPartialChunkHeads[qxBlockSizeCount] = {-1, -1, -1, -1, -1, -1};
};

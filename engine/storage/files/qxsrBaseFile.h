// One file of a table as the block cache sees it.
//
// A TqxBaseFile carries the file's name and folder, its identity from block 0
// (filled by the header-access factory), its cipher, its place in the
// transaction it is part of, and its block map; the file operations are
// abstract here and done on the platform's files by TqxBaseWin32File and
// TqxOverlappedWin32File (qxsrFileImplWin32.h).
//
// Life of a file object: Alloc -> OpenFile -> ReadHeader (an existing file)
// or AddHeader (a new one) through the buffer manager -> blocks read, written
// and flushed -> RemoveFile in the buffer manager -> CloseFile -> freed.
//
// Paths use "/" separators; there are no drive letters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllServerOSException.h"
#include "engine/storage/common/qxsrStorageTypes.h"

class TqxBaseEncryptionEngine;
class TqxBaseFileHeaderAccessFactory;
class TqxBaseReplicationLog;
class TqxBaseTempStorage;
class TqxBaseTransaction;
class TqxBaseTransactionLevel;
class TqxBufferManager;
class TqxFileSnapShotLink;
class TqxReadOnlyBlock;
class TqxpFileSystem;
struct TqxBlockContainer;

QX_DECLARE_EXCEPTION(EqxBaseFileException, EqxServerOSException);
// qxeNameNotUnique for a file name that another file of its folder repeats
// in another letter case: a name not to be opened, rather than a file in use
// or a fault of the system.
QX_DECLARE_EXCEPTION(EqxAmbiguousFileNameException, EqxBaseFileException);
// Raises EqxAmbiguousFileNameException for aPath (the name as asked for).
[[noreturn]] void qxRaiseAmbiguousFileName(std::u16string_view aPath);

// Called for each block of a file: its number and its bytes (nullptr when it
// could not be read); the cookie is the caller's.
using TqxBlockIterator = std::function<TqxBlockIteratorResult(
    void* aCookie, TqxBlockNumber aBlockNum, const uint8_t* aBlock)>;
// The same with the cookie the cipher returned for the block.
using TqxBlockCookieIterator = std::function<TqxBlockIteratorResult(
    void* aCookie, TqxBlockNumber aBlockNum, const uint8_t* aBlock,
    const TqxEncryptionCookie* aEncryptionCookie)>;

class TqxBaseFile : public TqxObject {
public:
    // The most that fiMaxID starts with.
    static constexpr int32_t kInitialMaxID = 2147483647;

    // Sets fiMaxID, fiInitialSize and fiGrowSize; the file system is where
    // the file lives.
    explicit TqxBaseFile(TqxpFileSystem& aFileSystem);
    ~TqxBaseFile() override;

    // A file object of the table-file class (aForTable) or of the default
    // file class for aName, with fiPath the name's folder as a full path, on
    // aFileSystem (this machine's when nullptr).
    static std::unique_ptr<TqxBaseFile> Alloc(bool aForTable, std::u16string_view aName,
                                              TqxBufferManager* aBufMgr,
                                              TqxpFileSystem* aFileSystem = nullptr);

    // ---- file operations ----

    // aFileName trimmed of blanks; an absolute name as it is, any other taken
    // relative to fiPath.
    virtual std::u16string ExpandRelativeFileName(std::u16string_view aFileName) const;
    virtual void CloseFile() = 0;
    virtual bool FileIsOpen() const = 0;
    // Orders the waiting writes and grows the file for them.
    virtual void PrepareFlushFile() = 0;
    // Writes the waiting blocks; aFailSafe makes them durable before it returns.
    virtual void FlushFile(bool aFailSafe, TqxBaseReplicationLog* aReplicationLog) = 0;
    virtual void OpenFile(TqxOpenMode aOpenMode, TqxShareMode aShareMode, bool aCreate,
                          bool aWriteThrough) = 0;
    // Moves to the end of the file; answers the position.
    virtual int64_t PositionFileEOF() = 0;
    virtual int64_t FileSize() = 0;
    // Reads at the file's position; answers the bytes read.
    virtual uint32_t ReadFile(uint32_t aToRead, void* aBuffer) = 0;
    virtual void ReadFileExact(uint32_t aToRead, void* aBuffer) = 0;
    virtual uint32_t ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) = 0;
    virtual void ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) = 0;
    virtual void WriteFileExact(uint32_t aToWrite, const void* aBuffer) = 0;
    virtual void WriteFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset) = 0;
    // The largest size a file may reach where this one lives; 0 when unknown.
    virtual uint64_t CalcMaxFileSize() = 0;
    // Reads a block and, with a cipher, checks or deciphers it. A block the
    // file ends inside of or before is damage (RaiseCutShort), not a failure
    // of the read.
    virtual void ReadDecryptFileExactAt(uint32_t aToRead, void* aBuffer,
                                        TqxEncryptionCookie& aCookie, int64_t aOffset) = 0;
    // Writes a block, enciphered when the file has a cipher; a header block
    // (offset 0) gets its checksums in place in aBuffer.
    virtual void WriteEncryptFileExactAt(uint32_t aToWrite, void* aBuffer,
                                         TqxEncryptionCookie& aCookie, int64_t aOffset) = 0;
    // Reads a block's image from the file.
    virtual void ReadBlock(TqxReadOnlyBlock& aBlock) = 0;
    // Queues a committed block for writing.
    virtual void WriteBlock(TqxReadOnlyBlock& aBlock) = 0;
    // Drops the queued writes: each block's image no longer waits.
    virtual void RollbackUnwritten() = 0;

    // ---- header and blocks ----

    // "(memory)" for a temporary file, else fiPath with the bare name of fiName.
    std::u16string FileName() const;
    // The bare name of fiName: what error texts show, since they go to
    // clients and logs, where the machine's folders are none of their business.
    std::u16string OwnName() const;
    // The bytes of a whole block on disk; block n lies at n times this.
    uint32_t DiskBlockBytes() const { return qxBlockSizeBytes(fiBlockSize); }
    // The whole blocks the file holds.
    uint32_t PhysicalBlockCount();
    // Reads block 0: the header-access factory for its signature, the file's
    // identity and its cipher. Answers 0, qxeTableFromNewerVersion for a file of a newer engine,
    // or the cipher's code (qxeTableReadOnly opens the file read-only and counts as 0).
    uint32_t ReadHeader(const TqxPasswordList& aPasswords, bool& aIsReadOnly);
    // Gives a new file its block 0 with the header of aSignature and, when
    // fiEncryptionEngineName is set, a new cipher; answers the cipher's code.
    uint32_t AddHeader(TqxBaseTransaction* aTrans, const TqxPasswordList& aPasswords,
                       uint32_t aSignature);
    // Each block from 0 on, deciphered; an unreadable one as nullptr. Answers
    // the iterator's last answer (birContinue when it was never called).
    TqxBlockIteratorResult IterateBlocks(void* aCookie, const TqxBlockIterator& aIterator);
    // The same, with the cipher's cookie of each block.
    TqxBlockIteratorResult IterateBlockCookies(void* aCookie,
                                               const TqxBlockCookieIterator& aIterator);
    // Each block as it lies on disk.
    TqxBlockIteratorResult IterateBlocksRaw(void* aCookie, const TqxBlockIterator& aIterator);
    // Writes the running table checksum into block 0.
    void fiUpdateTableChecksum(uint8_t* aHeader);
    // A table file that ends before block aBlock does (at byte aEnd) is
    // damaged: qxeCorruptHeader for block 0, qxeCorruptFile for any other,
    // with kCutShortText and the file's size (aReadEnd, where the short read
    // stopped, when the size cannot be had).
    [[noreturn]] void RaiseCutShort(TqxBlockNumber aBlock, int64_t aEnd, int64_t aReadEnd);
    static constexpr char kCutShortText[] =
        "File \"%s\" is shorter than its header says: block %u ends at byte %lld, but the file "
        "holds only %lld bytes";

    // ---- state ----

    // The transaction the file takes part in. Written under the buffer manager's padlock; read
    // without it by a block access of another session asking whether the file is in its own
    // transaction (the answer for that session cannot change under it), hence atomic.
    std::atomic<TqxBaseTransaction*> fiTrans{nullptr};
    TqxBaseTransactionLevel* fiTransLevel = nullptr;
    TqxBaseFile* fiTransNext = nullptr;
    TqxBaseFile* fiTransPrev = nullptr;
    // Snapshot readers of the file: a bit and a link per snapshot id.
    std::vector<uint8_t> fiSnapShotFlags;
    std::vector<TqxFileSnapShotLink*> fiSnapShotLinks;
    TqxFileSnapShotLink* fiSnapShotLinkHead = nullptr;
    TqxFileSnapShotLink* fiSnapShotLinkTail = nullptr;
    uint32_t fiSnapShotCounter = 0;
    // Moves whenever a block of the file is made writable, committed,
    // rolled back or discarded, or its committed image is replaced: a block
    // kept held across calls (TqxBlockPin) is used again only while it
    // stands still.
    std::atomic<uint64_t> fiChanges{0};

    // The full name, and its folder with a trailing "/".
    std::u16string fiName;
    std::u16string fiPath;
    TqxOpenMode fiOpenMode = omReadOnly;
    TqxShareMode fiShareMode = smExclusive;
    bool fiWriteThru = false;
    // The file is a symbolic link.
    bool fiIsLink = false;

    // Identity from block 0.
    uint32_t fiHeaderSignature = 0;
    std::u16string fiEncryptionEngineName;
    std::u16string fiStreamEngineName;
    // The engine version x 10000 that created the file.
    int32_t fiOrbelleVersion = 0;
    uint32_t fiCheckSumSize = 0;
    // The running table checksum.
    std::vector<uint8_t> fiChecksum;
    bool fiCheckSumVerified = false;

    TqxFileAttributes fiAttributes = 0;
    bool fiForServer = false;

    std::unique_ptr<TqxBaseEncryptionEngine> fiEncryptionEngine;
    TqxBaseTempStorage* fiTempStore = nullptr;
    TqxBufferManager* fiBufMgr = nullptr;
    std::unique_ptr<TqxBaseFileHeaderAccessFactory> fiHeaderAccessFactory;

    // The size of a block on disk (its code).
    TqxBlockSize fiBlockSize = qxbs4k;
    // U, the usable bytes of a block from block 0: what every engine sizes
    // its block layouts from. The file layer places and moves whole blocks
    // of DiskBlockBytes() instead.
    uint32_t fiBlockSizeBytes = 4096;
    // The most blocks the file system lets the file hold; 0: no limit known.
    uint32_t fiMaxBlocks = 0;
    // The committed block count from block 0, and as the file's transaction
    // sees it.
    uint32_t fiUsedBlocks = 0;
    uint32_t fiTransUsedBlocks = 0;
    // In blocks, from the table's file descriptor.
    uint32_t fiInitialSize = 1;
    uint32_t fiGrowSize = 1;

    // The block map: cached blocks in file order, block 0, and a four-level
    // radix tree of the others.
    TqxReadOnlyBlock* fiBlockListHead = nullptr;
    TqxReadOnlyBlock* fiBlockListTail = nullptr;
    TqxReadOnlyBlock* fiBlockZero = nullptr;
    TqxBlockContainer* fiBlockContainerList = nullptr;
    TqxBlockContainer* fiBlocks[256] = {};
    // Counts kept snapshot images, when set.
    std::atomic<int32_t>* fiSnapshotBlockCount = nullptr;

    int32_t fiMaxID = kInitialMaxID;
    // Names for a replication log, which this system does not have.
    std::u16string fiLogAlias;
    std::u16string fiLogTable;
    std::u16string fiLogFile;

    // Where the file lives.
    TqxpFileSystem* fiFileSystem;

protected:
    // The blocks cached in the block map (block 0 included).
    uint32_t CachedBlockCount() const;

private:
    TqxBlockIteratorResult Iterate(bool aDecrypt, void* aCookie,
                                   const TqxBlockCookieIterator& aIterator);
};

// The classes Alloc makes: a factory of a file object on a file system.
using TqxFileInfoClass = std::unique_ptr<TqxBaseFile> (*)(TqxpFileSystem& aFileSystem);
TqxFileInfoClass qxTableFileInfoClass();
TqxFileInfoClass qxDefaultFileInfoClass();
// Sets a class only when none is set; false when one was.
bool qxSetTableFileInfoClass(TqxFileInfoClass aClass);
bool qxSetDefaultFileInfoClass(TqxFileInfoClass aClass);
// Clears a class when it is still aClass.
void qxClearTableFileInfoClass(TqxFileInfoClass aClass);
void qxClearDefaultFileInfoClass(TqxFileInfoClass aClass);

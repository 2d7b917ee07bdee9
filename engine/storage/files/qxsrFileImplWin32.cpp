#include "engine/storage/files/qxsrFileImplWin32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/text/qxllText.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "platform/files/qxpFiles.h"

namespace {

// Holds a padlock for a scope.
class PadlockGuard {
public:
    explicit PadlockGuard(TqxPadlock& aPadlock) : padlock_(aPadlock) { padlock_.Lock(); }
    ~PadlockGuard() { padlock_.Unlock(); }
    PadlockGuard(const PadlockGuard&) = delete;
    PadlockGuard& operator=(const PadlockGuard&) = delete;

private:
    TqxPadlock& padlock_;
};

constexpr char kOpenFailed[] = "File could not be opened";
constexpr char kCloseFailed[] = "File could not be closed";
constexpr char kReadFailed[] = "Error when reading from file";
constexpr char kWriteFailed[] = "Error when writing to file";
constexpr char kSetEndFailed[] = "Error when setting end-of-file";
constexpr char kFlushFailed[] = "Error when flushing file";

// Stands for the original platform's error 50: not supported.
constexpr int kNotSupported = EOPNOTSUPP;

} // namespace

// ---- TqxBaseWin32File -------------------------------------------------------

TqxBaseWin32File::TqxBaseWin32File(TqxpFileSystem& aFileSystem) : TqxBaseFile(aFileSystem) {
    dfiWriteRequest.reserve(kInitialWriteRequests);
}

TqxBaseWin32File::~TqxBaseWin32File() {
    qxRemoveFromFlushQueue(*this);
    PadlockGuard guard(dfiFlushingPadlock);
    dfiFlushingEvent.Wait(qxpInfinite);
}

int TqxBaseWin32File::ErrnoOf(const std::exception& aError) {
    if (const auto* e = dynamic_cast<const EqxpFileError*>(&aError))
        return e->IsShort() ? EIO : e->Errno();
    return EIO;
}

void TqxBaseWin32File::RaiseFileError(uint32_t aCode, const std::u16string& aText) const {
    if (aText.empty())
        throw EqxBaseWin32FileException(aCode);
    throw EqxBaseWin32FileException(aCode, std::u16string_view(aText));
}

void TqxBaseWin32File::RaiseOSError(uint32_t aCode, const char* aWhat, int aErrno) const {
    const std::string format = std::string("INTERNAL: ") + aWhat + " [%s, error %d, %s]";
    RaiseFileError(aCode, qxFormat(format.c_str(), OwnName(), aErrno, qxOSErrorText(aErrno)));
    // A virtual call is not known not to return.
    __builtin_unreachable();
}

void TqxBaseWin32File::RaiseSeekError(int64_t aOffset, int aErrno) const {
    RaiseFileError(qxeReadFailure,
                   qxFormat("INTERNAL: Error when seeking to position in file [%s, offset %lld, "
                            "error %d, %s]",
                            OwnName(), static_cast<long long>(aOffset), aErrno,
                            qxOSErrorText(aErrno)));
    __builtin_unreachable();
}

TqxpFile& TqxBaseWin32File::Handle() {
    if (dfiOpenError != 0)
        RaiseOSError(qxeCannotAccessFile, kOpenFailed, dfiOpenError);
    if (dfiFailure)
        std::rethrow_exception(dfiFailure);
    if (!dfiHandle)
        RaiseFileError(qxeInvalidFileData, {});
    return *dfiHandle;
}

void TqxBaseWin32File::MarkFailed() {
    dfiFailure = std::current_exception();
}

bool TqxBaseWin32File::FileIsOpen() const {
    return dfiHandle != nullptr || dfiTemporaryOpen;
}

std::u16string TqxBaseWin32File::ResolveOnDiskName(const std::u16string& aName) {
    const std::string path = qxUtf16ToUtf8(aName);
    TqxpFileSystem& fs = *fiFileSystem;
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    if (parts.empty() || path.back() == '/')
        return aName;
    // The names in aFolder that differ from aPart only in case; none when
    // the folder cannot be read (the open then reports what is wrong).
    auto findNoCase = [&](const std::string& aFolder, const std::string& aPart) {
        try {
            return fs.FindNoCase(aFolder, aPart);
        } catch (const EqxpFileError&) {
            return std::vector<std::string>{};
        }
    };
    auto refuseAmbiguous = [&] {
        dfiOpenError = ENOTUNIQ;
        qxRaiseAmbiguousFileName(fiName);
    };
    const std::string& file = parts.back();
    const size_t lastSlash = path.rfind('/');
    std::string folder = lastSlash == std::string::npos ? std::string()
                         : lastSlash == 0               ? std::string("/")
                                                        : path.substr(0, lastSlash);
    const std::string givenFolder = folder;
    // The folders: as given when they exist, else each part by its exact
    // name first and only a missing one looked for without case.
    if (!folder.empty() && !fs.Exists(folder)) {
        std::string resolved;
        auto join = [&](const std::string& aPart) {
            return resolved.empty() ? (absolute ? "/" + aPart : aPart) : resolved + "/" + aPart;
        };
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            if (fs.Exists(join(parts[i]))) {
                resolved = join(parts[i]);
                continue;
            }
            const std::vector<std::string> found =
                findNoCase(resolved.empty() ? (absolute ? "/" : ".") : resolved, parts[i]);
            // Never pick one of several names that differ only in case.
            if (found.size() > 1)
                refuseAmbiguous();
            if (found.empty()) {
                // Missing: the open reports it.
                for (; i < parts.size(); ++i)
                    resolved = join(parts[i]);
                return qxUtf8ToUtf16(resolved);
            }
            resolved = join(found.front());
        }
        folder = resolved;
    }
    // The file itself is refused whenever another file of its folder
    // differs from it only in case, even when the exact name is there: the
    // server finds tables without regard to case, so each of the two names
    // would reach whichever file was opened first.
    const std::vector<std::string> found = findNoCase(folder.empty() ? "." : folder, file);
    if (found.size() > 1)
        refuseAmbiguous();
    const std::string& name = found.empty() ? file : found.front();
    if (name == file && folder == givenFolder)
        return aName;
    return qxUtf8ToUtf16(folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name);
}

std::unique_ptr<TqxpFile> TqxBaseWin32File::OpenFilePrim(const std::u16string& aName,
                                                         TqxOpenMode aOpenMode,
                                                         uint32_t aExtraFlags, bool aCreate,
                                                         bool aWriteThrough,
                                                         TqxShareMode aShareMode) {
    TqxpOpenOptions options;
    options.access = aOpenMode == omReadOnly    ? TqxpAccess::Read
                     : aOpenMode == omWriteOnly ? TqxpAccess::Write
                                                : TqxpAccess::ReadWrite;
    options.share = aShareMode == smExclusive   ? TqxpShare::None
                    : aShareMode == smShareRead ? TqxpShare::Read
                                                : TqxpShare::ReadWrite;
    options.creation = !aCreate                             ? TqxpCreation::OpenExisting
                       : (aExtraFlags & qxfoCreateNew) != 0 ? TqxpCreation::CreateNew
                                                            : TqxpCreation::CreateAlways;
    options.writeThrough = aWriteThrough && aOpenMode != omReadOnly;
    try {
        return fiFileSystem->Open(qxUtf16ToUtf8(aName), options);
    } catch (const EqxpFileError& e) {
        dfiOpenError = ErrnoOf(e);
        RaiseOSError(qxeCannotAccessFile, kOpenFailed, dfiOpenError);
    }
}

void TqxBaseWin32File::OpenFile(TqxOpenMode aOpenMode, TqxShareMode aShareMode, bool aCreate,
                                bool aWriteThrough) {
    if (FileIsOpen())
        RaiseFileError(qxeInvalidFileData, {});
    dfiOpenError = 0;
    fiIsLink = false;
    dfiFailure = nullptr;
    dfiPosition = 0;
    TqxOpenMode mode = aOpenMode;
    if (qxfaHas(fiAttributes, qxfaTemporary)) {
        dfiTemporaryOpen = true;
    } else {
        if (!aCreate) {
            fiName = ResolveOnDiskName(fiName);
            try {
                fiIsLink = fiFileSystem->IsLink(qxUtf16ToUtf8(fiName));
            } catch (const EqxpFileError&) {
                // The open itself reports a path it cannot reach.
            }
        }
        try {
            dfiHandle =
                OpenFilePrim(fiName, mode, dfiExtraOpenFlags, aCreate, aWriteThrough, aShareMode);
        } catch (const EqxBaseFileException&) {
            // A file nobody may write is opened for reading, whatever was asked.
            if (aCreate || mode == omReadOnly || (dfiOpenError != EACCES && dfiOpenError != EROFS))
                throw;
            dfiOpenError = 0;
            mode = omReadOnly;
            dfiHandle = OpenFilePrim(fiName, mode, 0, aCreate, aWriteThrough, aShareMode);
        }
    }
    fiOpenMode = mode;
    fiShareMode = aShareMode;
    fiWriteThru = aWriteThrough;
    dfiNameUnsynced = aCreate && dfiHandle != nullptr;
}

void TqxBaseWin32File::ReopenFile() {
    if (dfiOpenError != 0)
        RaiseOSError(qxeCannotAccessFile, kOpenFailed, dfiOpenError);
}

void TqxBaseWin32File::CloseFile() {
    qxRemoveFromFlushQueue(*this);
    PadlockGuard guard(dfiFlushingPadlock);
    dfiFlushingEvent.Wait(qxpInfinite);
    if (dfiOpenError != 0) {
        dfiOpenError = 0;
        return;
    }
    if (dfiFailure) {
        // The blocks a failed flush left will not be written by this file.
        RollbackUnwritten();
        dfiFailure = nullptr;
    }
    qxAssert(dfiWriteRequest.empty());
    dfiTemporaryOpen = false;
    if (std::unique_ptr<TqxpFile> handle = std::move(dfiHandle)) {
        try {
            handle->Close();
        } catch (const EqxpFileError& e) {
            RaiseOSError(qxeFileNotClosed, kCloseFailed, ErrnoOf(e));
        }
    }
}

int64_t TqxBaseWin32File::PositionFileEOF() {
    dfiPosition = FileSize();
    return dfiPosition;
}

int64_t TqxBaseWin32File::FileSize() {
    TqxpFile& file = Handle();
    try {
        return static_cast<int64_t>(file.Size());
    } catch (const EqxpFileError& e) {
        RaiseSeekError(0, ErrnoOf(e));
    }
}

uint32_t TqxBaseWin32File::ReadFile(uint32_t aToRead, void* aBuffer) {
    TqxpFile& file = Handle();
    size_t read = 0;
    try {
        read = file.ReadAt(static_cast<uint64_t>(dfiPosition), aBuffer, aToRead);
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeReadFailure, kReadFailed, ErrnoOf(e));
    }
    dfiPosition += static_cast<int64_t>(read);
    return static_cast<uint32_t>(read);
}

void TqxBaseWin32File::ReadFileExact(uint32_t aToRead, void* aBuffer) {
    if (ReadFile(aToRead, aBuffer) != aToRead)
        RaiseFileError(qxeReadFailure,
                       qxFormat("INTERNAL: Could not read exact number of bytes from file [%s, "
                                "%u bytes]",
                                OwnName(), aToRead));
}

uint32_t TqxBaseWin32File::ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) {
    Handle();
    if (aOffset < 0)
        RaiseSeekError(aOffset, EINVAL);
    dfiPosition = aOffset;
    return ReadFile(aToRead, aBuffer);
}

void TqxBaseWin32File::ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) {
    Handle();
    if (aOffset < 0)
        RaiseSeekError(aOffset, EINVAL);
    dfiPosition = aOffset;
    ReadFileExact(aToRead, aBuffer);
}

void TqxBaseWin32File::WriteFileExact(uint32_t aToWrite, const void* aBuffer) {
    TqxpFile& file = Handle();
    try {
        file.WriteAt(static_cast<uint64_t>(dfiPosition), aBuffer, aToWrite);
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeWriteFailure, kWriteFailed, ErrnoOf(e));
    }
    dfiPosition += aToWrite;
}

void TqxBaseWin32File::WriteFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset) {
    Handle();
    if (aOffset < 0)
        RaiseSeekError(aOffset, EINVAL);
    dfiPosition = aOffset;
    WriteFileExact(aToWrite, aBuffer);
}

void TqxBaseWin32File::WriteSlicesAt(int64_t aOffset, const std::vector<TqxpSlice>& aSlices) {
    TqxpFile& file = Handle();
    if (aOffset < 0)
        RaiseSeekError(aOffset, EINVAL);
    try {
        file.WriteVectorAt(static_cast<uint64_t>(aOffset), aSlices.data(), aSlices.size());
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeWriteFailure, kWriteFailed, ErrnoOf(e));
    }
}

void TqxBaseWin32File::SetEndOfFile(int64_t aSize) {
    TqxpFile& file = Handle();
    try {
        file.Resize(static_cast<uint64_t>(aSize));
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeWriteFailure, kSetEndFailed, ErrnoOf(e));
    }
}

void TqxBaseWin32File::FlushOSBuffers() {
    TqxpFile& file = Handle();
    try {
        file.DataSync();
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeWriteFailure, kFlushFailed, ErrnoOf(e));
    }
}

void TqxBaseWin32File::SyncFolder() {
    Handle();
    try {
        fiFileSystem->SyncFolder(qxpFolderOf(qxUtf16ToUtf8(fiName)));
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeWriteFailure, kFlushFailed, ErrnoOf(e));
    }
    dfiNameUnsynced = false;
}

uint64_t TqxBaseWin32File::CalcMaxFileSize() {
    return fiFileSystem->MaxFileSize(qxUtf16ToUtf8(fiPath));
}

void TqxBaseWin32File::ReadDecryptFileExactAt(uint32_t aToRead, void* aBuffer,
                                              TqxEncryptionCookie& aCookie, int64_t aOffset) {
    aCookie.fill(0);
    // A read comes back short only at the end of the file.
    const uint32_t read = ReadFileAt(aToRead, aBuffer, aOffset);
    if (read != aToRead)
        RaiseCutShort(static_cast<TqxBlockNumber>(aOffset / DiskBlockBytes()), aOffset + aToRead,
                      aOffset + read);
    if (!fiEncryptionEngine)
        return;
    auto* block = static_cast<uint8_t*>(aBuffer);
    if (aOffset == 0)
        fiEncryptionEngine->VerifyHeaderChecksum(block, aToRead);
    else
        fiEncryptionEngine->DecodeBlockEx(
            block, aToRead, static_cast<uint32_t>(aOffset / DiskBlockBytes()), aCookie);
}

void TqxBaseWin32File::WriteEncryptFileExactAt(uint32_t aToWrite, void* aBuffer,
                                               TqxEncryptionCookie& aCookie, int64_t aOffset) {
    if (!fiEncryptionEngine) {
        WriteFileExactAt(aToWrite, aBuffer, aOffset);
        return;
    }
    auto* block = static_cast<uint8_t*>(aBuffer);
    if (aOffset == 0) {
        if (!fiChecksum.empty())
            fiUpdateTableChecksum(block);
        fiEncryptionEngine->UpdateHeaderChecksum(block, aToWrite);
        WriteFileExactAt(aToWrite, block, aOffset);
        return;
    }
    qxAssert(aToWrite <= qxBlockSizeBytes(qxbs64k));
    TqxPoolBlock enciphered(qxbs64k);
    fiEncryptionEngine->CodeBlockEx(block, enciphered.Get(), aToWrite,
                                    static_cast<uint32_t>(aOffset / DiskBlockBytes()), aCookie,
                                    fiChecksum.empty() ? nullptr : fiChecksum.data());
    WriteFileExactAt(aToWrite, enciphered.Get(), aOffset);
}

void TqxBaseWin32File::ReadBlock(TqxReadOnlyBlock& aBlock) {
    uint8_t* image = aBlock.Image();
    qxAssert(image != nullptr);
    ReadDecryptFileExactAt(DiskBlockBytes(), image, aBlock.robEncryptionCookie,
                           static_cast<int64_t>(aBlock.robBlockNum) * DiskBlockBytes());
    if (fiBufMgr != nullptr)
        ++fiBufMgr->bmBlocksRead;
}

void TqxBaseWin32File::WriteBlock(TqxReadOnlyBlock& aBlock) {
    aBlock.robUnwritten = true;
    dfiWriteRequest.push_back(&aBlock);
}

void TqxBaseWin32File::RollbackUnwritten() {
    // A block may be queued more than once, and RollbackUnwritten may free it.
    std::sort(dfiWriteRequest.begin(), dfiWriteRequest.end());
    dfiWriteRequest.erase(std::unique(dfiWriteRequest.begin(), dfiWriteRequest.end()),
                          dfiWriteRequest.end());
    for (TqxReadOnlyBlock* block : dfiWriteRequest)
        block->RollbackUnwritten();
    dfiWriteRequest.clear();
}

uint64_t TqxBaseWin32File::GrownBlockCount(uint64_t aHighest, uint32_t aInitialSize,
                                           uint32_t aGrowSize, uint32_t aMaxBlocks) {
    const uint64_t step = std::max<uint64_t>(aGrowSize, aHighest / 10);
    uint64_t blocks =
        step > 1 && aInitialSize < aHighest ? (aHighest / step + 1) * step : aHighest + 1;
    const uint64_t limit = aMaxBlocks != 0 ? aMaxBlocks : qxMaxBlockCount;
    blocks = std::min(blocks, limit);
    // Block aHighest must fit; beyond the limit the system refuses the write.
    return std::max(blocks, aHighest + 1);
}

void TqxBaseWin32File::PrepareFlushFile() {
    if (qxfaHas(fiAttributes, qxfaTemporary) || dfiWriteRequest.empty())
        return;
    const uint64_t blocks = static_cast<uint64_t>(FileSize()) / DiskBlockBytes();
    // New blocks first, then the others in file order, then blocks 1 and 2
    // (the free map's roots), block 0 last: a crash leaves a header that
    // never names a block that is not yet written.
    auto writeClass = [blocks](const TqxReadOnlyBlock* b) {
        if (b->robBlockNum == 0)
            return 3;
        if (b->robBlockNum <= 2)
            return 2;
        return b->robBlockNum >= blocks ? 0 : 1;
    };
    std::stable_sort(dfiWriteRequest.begin(), dfiWriteRequest.end(),
                     [&](const TqxReadOnlyBlock* a, const TqxReadOnlyBlock* b) {
                         const int ca = writeClass(a);
                         const int cb = writeClass(b);
                         return ca != cb ? ca < cb : a->robBlockNum < b->robBlockNum;
                     });
    uint64_t highest = std::max<uint64_t>(3, fiInitialSize);
    for (const TqxReadOnlyBlock* b : dfiWriteRequest)
        if (b->robBlockNum >= blocks)
            highest = std::max<uint64_t>(highest, b->robBlockNum);
    if (highest < blocks)
        return;
    const uint64_t grown = GrownBlockCount(highest, fiInitialSize, fiGrowSize, fiMaxBlocks);
    SetEndOfFile(static_cast<int64_t>(grown * DiskBlockBytes()));
    PadlockGuard guard(dfiFlushingPadlock);
    dfiFlushingEvent.Wait(qxpInfinite);
    ReopenFile();
}

void TqxBaseWin32File::WaitForFlush(IqxManualEvent& aRunning) {
    aRunning.Wait();
}

namespace {

// Blocks aFrom .. aFrom + aCount - 1 are in the cache with a committed image
// in memory that the file holds as it is: read from it or written to it, no
// write of it waiting or given up, none under way, not being read.
bool closeGap(const TqxBufferManager& aManager, TqxBaseFile& aFile, TqxBlockNumber aFrom,
              uint32_t aCount) {
    for (uint32_t i = 0; i < aCount; ++i) {
        const TqxReadOnlyBlock* b = aManager.FindBlock(aFile, aFrom + i);
        if (b == nullptr || b->Image() == nullptr || b->boCacheBlock->cbState != cbsMapped ||
            b->robNew || b->robUnwritten || b->robMayDifferOnDisk || b->robLoading ||
            b->robWriting > 0)
            return false;
    }
    return true;
}

} // namespace

void TqxBaseWin32File::WriteRequests(const std::vector<TqxReadOnlyBlock*>& aRequests,
                                     size_t& aDone) {
    TqxBufferManager& manager = *fiBufMgr;
    // Consecutive blocks go out in one gathered write, straight from their
    // committed images (a cipher's output through a staging copy). The
    // write runs without the cache's padlock: the blocks are held meanwhile,
    // and an image a later commit replaces is kept until the write is done.
    // Such a block stays unwritten: its new image waits for the next flush.
    // An image the cache pushed out to temporary storage (a large
    // transaction's) is read from there into the staging copy and written
    // from it, rather than brought back into the cache only to be written.
    //
    // One write takes at most kWriteRunBytes. The system's page cache keeps
    // a file's pages in pieces as large as the write that first brought them
    // in, and a later write of one block into such a piece walks every block
    // of it: after a bulk load, the scattered blocks of a small change would
    // each cost as much as rewriting the whole piece.
    const uint32_t blockBytes = DiskBlockBytes();
    const uint32_t perRun = std::max<uint32_t>(1, kWriteRunBytes / blockBytes);
    std::unique_ptr<TqxPoolBlock> staging;
    if (fiEncryptionEngine)
        staging = std::make_unique<TqxPoolBlock>(qxbs4M);
    // The blocks written from temporary storage, held until every run is
    // done (a block may stand in the list twice); then their stored images
    // are given back. Not when a write failed: the list the flush keeps for
    // later may still name them.
    struct Spilled {
        TqxBufferManager& manager;
        std::vector<TqxReadOnlyBlock*> blocks;
        const int exceptions = std::uncaught_exceptions();
        ~Spilled() {
            if (blocks.empty())
                return;
            std::sort(blocks.begin(), blocks.end());
            blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
            const bool failed = std::uncaught_exceptions() > exceptions;
            TqxBufferManagerLock lock(manager);
            for (TqxReadOnlyBlock* block : blocks) {
                --block->robRefCount;
                if (!failed)
                    block->ReleaseWrittenSpill();
            }
        }
    } spilled{manager, {}};
    std::vector<TqxpSlice> slices;
    // Images of one temporary storage and size to read back together.
    struct Peeks {
        TqxBaseTempStorage* store = nullptr;
        TqxBlockSize size{};
        std::vector<TqxBlockTmpNum> slots;
        std::vector<uint8_t*> images;
        std::vector<TqxBlockNumber> numbers;

        bool Takes(const TqxCacheBlock& aCache) const {
            return slots.empty() || (aCache.cbTempStore == store && aCache.cbSize == size);
        }
        void Add(const TqxCacheBlock& aCache, uint8_t* aImage, TqxBlockNumber aNumber) {
            store = aCache.cbTempStore;
            size = aCache.cbSize;
            slots.push_back(aCache.cbTempNum);
            images.push_back(aImage);
            numbers.push_back(aNumber);
        }
        // Reads the images and checks each as the block it is written to.
        void Read(TqxBaseFileHeaderAccessFactory& aFactory) {
            if (slots.empty())
                return;
            store->PeekBlocks(slots.data(), images.data(), slots.size(), size);
            for (size_t i = 0; i < images.size(); ++i)
                aFactory.ValidateBlock(images[i], numbers[i]);
            Clear();
        }
        void Clear() {
            slots.clear();
            images.clear();
            numbers.clear();
        }
    } peeks;
    const size_t count = aRequests.size();
    while (aDone < count) {
        size_t end = aDone;
        uint32_t blocks = 0;
        const TqxBlockNumber first = aRequests[aDone]->robBlockNum;
        slices.clear();
        // The blocks of a run, the images they are written from and whether
        // that was read from temporary storage; let go however the run ends.
        struct Written {
            TqxReadOnlyBlock* block;
            const TqxCacheBlock* image;
            bool fromStore;
        };
        struct Held {
            TqxBufferManager& manager;
            std::vector<Written> blocks;
            ~Held() {
                TqxBufferManagerLock lock(manager);
                for (const Written& written : blocks)
                    written.block->EndWriting();
                manager.FreeRetiredImages();
            }
        } held{manager, {}};
        {
            TqxBufferManagerLock lock(manager);
            // The images of the run pushed out to temporary storage, read
            // back together once the run is known (runs of slots in one read)
            // and checked then.
            peeks.Clear();
            while (end < count && blocks < perRun) {
                TqxReadOnlyBlock* block = aRequests[end];
                if (block->robBlockNum == first + blocks - 1 && blocks > 0) {
                    // A block queued twice in one commit is written once.
                    ++end;
                    continue;
                }
                if (block->robBlockNum != first + blocks) {
                    // A short gap before the next changed block is closed
                    // with the unchanged blocks' images when all of them are
                    // in memory and known to be what the file holds: one
                    // write of a few more blocks costs less than another
                    // call. Writing a block's own bytes again changes
                    // nothing on disk, however the write ends.
                    const TqxBlockNumber from = first + blocks;
                    const uint32_t gap = block->robBlockNum - from;
                    if (block->robBlockNum < from || gap > kWriteGapBlocks ||
                        blocks + gap + 1 > perRun || fiEncryptionEngine ||
                        !closeGap(manager, *this, from, gap))
                        break;
                    for (uint32_t i = 0; i < gap; ++i) {
                        TqxReadOnlyBlock* same = manager.FindBlock(*this, from + i);
                        slices.push_back({same->Image(), blockBytes});
                        same->BeginWriting();
                        held.blocks.push_back({same, same->boCacheBlock.get(), false});
                        ++blocks;
                    }
                    continue;
                }
                const TqxCacheBlock* cache = block->boCacheBlock.get();
                const bool fromStore = cache != nullptr && cache->cbState == cbsStored &&
                                       !fiEncryptionEngine && block->robBlockNum != 0;
                uint8_t* image;
                if (fromStore) {
                    if (!staging)
                        staging = std::make_unique<TqxPoolBlock>(qxbs4M);
                    image = staging->Get() + size_t{blocks} * blockBytes;
                    if (!peeks.Takes(*cache))
                        peeks.Read(*fiHeaderAccessFactory);
                    peeks.Add(*cache, image, block->robBlockNum);
                } else {
                    if (block->Image() == nullptr)
                        manager.MapForWriting(*block);
                    image = block->Image();
                    fiHeaderAccessFactory->ValidateBlock(image, block->robBlockNum);
                }
                const uint8_t* out = image;
                if (fiEncryptionEngine && block->robBlockNum == 0) {
                    if (!fiChecksum.empty())
                        fiUpdateTableChecksum(image);
                    fiEncryptionEngine->UpdateHeaderChecksum(image, blockBytes);
                } else if (fiEncryptionEngine) {
                    uint8_t* slot = staging->Get() + size_t{blocks} * blockBytes;
                    fiEncryptionEngine->CodeBlockEx(
                        image, slot, blockBytes, block->robBlockNum, block->robEncryptionCookie,
                        fiChecksum.empty() ? nullptr : fiChecksum.data());
                    out = slot;
                }
                slices.push_back({out, blockBytes});
                block->BeginWriting();
                held.blocks.push_back({block, block->boCacheBlock.get(), fromStore});
                ++manager.bmBlocksWritten;
                ++blocks;
                ++end;
            }
            peeks.Read(*fiHeaderAccessFactory);
        }
        WriteSlicesAt(static_cast<int64_t>(first) * blockBytes, slices);
        {
            TqxBufferManagerLock lock(manager);
            for (const Written& written : held.blocks) {
                if (written.block->boCacheBlock.get() != written.image)
                    continue;
                written.block->robUnwritten = false;
                if (written.fromStore) {
                    ++written.block->robRefCount;
                    spilled.blocks.push_back(written.block);
                }
            }
        }
        aDone = end;
    }
}

void TqxBaseWin32File::FlushFile(bool aFailSafe, TqxBaseReplicationLog*) {
    if (qxfaHas(fiAttributes, qxfaTemporary))
        return;
    qxAssert(fiHeaderAccessFactory != nullptr);
    qxAssert(fiBufMgr != nullptr);
    TqxBufferManager& manager = *fiBufMgr;
    // The flush takes the waiting blocks over: a commit that queues more
    // while it writes queues them for the next flush.
    std::vector<TqxReadOnlyBlock*> requests;
    size_t done = 0;
    // This call is the file's running flush; ending it (under the padlock)
    // lets the flushes waiting for it go.
    bool running = false;
    const auto endFlush = [this] {
        dfiFlushing->Signal();
        dfiFlushing.Reset();
    };
    try {
        {
            TqxBufferManagerLock lock(manager);
            // Two flushes writing at once could land an older image after a
            // newer one, leaving the disk behind the cache: a flush waits
            // for the running one, without the padlock, which the running
            // one needs. No flush runs under a caller's padlock: the
            // write-through commit of an eviction waits for a caller that
            // holds none.
            while (dfiFlushing) {
                qxAssert(manager.LockDepth() == 1);
                const IqxManualEventRef other = dfiFlushing;
                manager.Unlock();
                struct Relock {
                    TqxBufferManager& manager;
                    ~Relock() { manager.Lock(); }
                } relock{manager};
                WaitForFlush(*other.Get());
            }
            Handle();
            dfiFlushing = qxGetManualEvent();
            running = true;
            requests.swap(dfiWriteRequest);
        }
        WriteRequests(requests, done);
        if (aFailSafe) {
            PadlockGuard guard(dfiFlushingPadlock);
            FlushOSBuffers();
            if (dfiNameUnsynced)
                SyncFolder();
            ReopenFile();
        }
    } catch (...) {
        // What was written is out of the list; the rest waits, before what
        // was queued meanwhile. The file is failed until it is opened again.
        TqxBufferManagerLock lock(manager);
        if (!requests.empty()) {
            requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(done));
            requests.insert(requests.end(), dfiWriteRequest.begin(), dfiWriteRequest.end());
            dfiWriteRequest.swap(requests);
        }
        if (!dfiFailure)
            MarkFailed();
        if (running)
            endFlush();
        throw;
    }
    TqxBufferManagerLock lock(manager);
    endFlush();
}

// ---- TqxOverlappedWin32File -------------------------------------------------

void TqxOverlappedWin32File::RaiseFileError(uint32_t aCode, const std::u16string& aText) const {
    if (aText.empty())
        throw EqxOverlappedWin32FileException(aCode);
    throw EqxOverlappedWin32FileException(aCode, std::u16string_view(aText));
}

std::unique_ptr<TqxpFile> TqxOverlappedWin32File::OpenFilePrim(const std::u16string& aName,
                                                               TqxOpenMode aOpenMode,
                                                               uint32_t aExtraFlags, bool aCreate,
                                                               bool aWriteThrough,
                                                               TqxShareMode aShareMode) {
    // Every read and write names its offset: nothing more to ask of the system.
    return TqxBaseWin32File::OpenFilePrim(aName, aOpenMode, aExtraFlags, aCreate, aWriteThrough,
                                          aShareMode);
}

void TqxOverlappedWin32File::FlushFile(bool aFailSafe, TqxBaseReplicationLog* aReplicationLog) {
    // The writes are positional already.
    TqxBaseWin32File::FlushFile(aFailSafe, aReplicationLog);
}

int64_t TqxOverlappedWin32File::PositionFileEOF() {
    RaiseOSError(qxeWriteFailure, kSetEndFailed, kNotSupported);
}

int64_t TqxOverlappedWin32File::FileSize() {
    if (qxfaHas(fiAttributes, qxfaTemporary))
        return static_cast<int64_t>(CachedBlockCount()) * DiskBlockBytes();
    return TqxBaseWin32File::FileSize();
}

uint32_t TqxOverlappedWin32File::ReadFile(uint32_t, void*) {
    RaiseOSError(qxeReadFailure, kReadFailed, kNotSupported);
}

void TqxOverlappedWin32File::ReadFileExact(uint32_t, void*) {
    RaiseOSError(qxeReadFailure, kReadFailed, kNotSupported);
}

void TqxOverlappedWin32File::WriteFileExact(uint32_t, const void*) {
    RaiseOSError(qxeWriteFailure, kWriteFailed, kNotSupported);
}

uint32_t TqxOverlappedWin32File::ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) {
    TqxpFile& file = Handle();
    if (aOffset < 0)
        RaiseOSError(qxeReadFailure, kReadFailed, EINVAL);
    try {
        return static_cast<uint32_t>(file.ReadAt(static_cast<uint64_t>(aOffset), aBuffer, aToRead));
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeReadFailure, kReadFailed, ErrnoOf(e));
    }
}

void TqxOverlappedWin32File::ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) {
    if (ReadFileAt(aToRead, aBuffer, aOffset) != aToRead)
        RaiseFileError(qxeReadFailure,
                       qxFormat("INTERNAL: Could not read exact number of bytes from file [%s, "
                                "%u bytes]",
                                OwnName(), aToRead));
}

void TqxOverlappedWin32File::WriteFileExactAt(uint32_t aToWrite, const void* aBuffer,
                                              int64_t aOffset) {
    TqxpFile& file = Handle();
    if (aOffset < 0)
        RaiseOSError(qxeWriteFailure, kWriteFailed, EINVAL);
    try {
        file.WriteAt(static_cast<uint64_t>(aOffset), aBuffer, aToWrite);
    } catch (const EqxpFileError& e) {
        RaiseOSError(qxeWriteFailure, kWriteFailed, ErrnoOf(e));
    }
}

// ---- the flush thread -------------------------------------------------------

TqxFlushThread::TqxFlushThread() : TqxBackgroundThread(kMaxTimer) {}

void TqxFlushThread::AddFile(TqxBaseWin32File& aFile) {
    if (qxfaHas(aFile.fiAttributes, qxfaTransWriteThrough))
        return;
    {
        PadlockGuard guard(ftFileListPadlock);
        if (aFile.dfiFlushRequestAdded)
            return;
        aFile.dfiFlushRequestAdded = true;
        aFile.dfiFlushRequestPrev = ftFileListTail;
        aFile.dfiFlushRequestNext = nullptr;
        if (ftFileListTail != nullptr)
            ftFileListTail->dfiFlushRequestNext = &aFile;
        else
            ftFileListHead = &aFile;
        ftFileListTail = &aFile;
    }
    ResetMinTimer();
}

void TqxFlushThread::Unlink(TqxBaseWin32File& aFile) {
    if (aFile.dfiFlushRequestPrev != nullptr)
        aFile.dfiFlushRequestPrev->dfiFlushRequestNext = aFile.dfiFlushRequestNext;
    else
        ftFileListHead = aFile.dfiFlushRequestNext;
    if (aFile.dfiFlushRequestNext != nullptr)
        aFile.dfiFlushRequestNext->dfiFlushRequestPrev = aFile.dfiFlushRequestPrev;
    else
        ftFileListTail = aFile.dfiFlushRequestPrev;
    aFile.dfiFlushRequestPrev = aFile.dfiFlushRequestNext = nullptr;
    aFile.dfiFlushRequestAdded = false;
}

void TqxFlushThread::RemoveFile(TqxBaseWin32File& aFile) {
    PadlockGuard guard(ftFileListPadlock);
    if (aFile.dfiFlushRequestAdded)
        Unlink(aFile);
}

void TqxFlushThread::Execute() {
    while (!btTerminated()) {
        TqxBaseWin32File* file;
        {
            PadlockGuard listGuard(ftFileListPadlock);
            file = ftFileListHead;
            if (file == nullptr)
                return;
            PadlockGuard fileGuard(file->dfiFlushingPadlock);
            Unlink(*file);
            // The reset event stands for the flush: closing, growing and
            // destroying the file wait for it.
            file->dfiFlushingEvent.Reset();
        }
        try {
            file->dfiHandle->DataSync();
        } catch (const std::exception&) {
            // The pass ends here; the commit's own flush reports failures.
            file->dfiFlushingEvent.Set();
            throw;
        }
        file->dfiFlushingEvent.Set();
    }
}

namespace {

// The process's flush thread. Files that leave its queue hold the padlock
// shared, so the thread object cannot go away under them; starting and
// stopping hold it alone. Nothing here has a destructor that runs at the
// process's exit: a file closed there by another static object's destructor
// must still find either the thread or nothing (a static owner destroyed
// first left a dangling pointer behind).
struct TFlushThreadState {
    std::shared_mutex padlock;
    TqxFlushThread* thread = nullptr;
};

TFlushThreadState& flushThreadState() {
    static TFlushThreadState* state = new TFlushThreadState;
    return *state;
}

std::atomic<TqxFlushThread*> gFlushThread{nullptr};

} // namespace

TqxFlushThread::~TqxFlushThread() {
    // The thread has ended: files still queued are no longer queued.
    while (ftFileListHead != nullptr)
        Unlink(*ftFileListHead);
}

void qxRemoveFromFlushQueue(TqxBaseWin32File& aFile) {
    TFlushThreadState& state = flushThreadState();
    std::shared_lock lock(state.padlock);
    if (state.thread != nullptr)
        state.thread->RemoveFile(aFile);
}

TqxFlushThread* qxFlushThread() {
    return gFlushThread.load(std::memory_order_acquire);
}

void qxStartFlushThread() {
    TFlushThreadState& state = flushThreadState();
    std::unique_lock lock(state.padlock);
    if (state.thread != nullptr)
        return;
    state.thread = qxNewThread<TqxFlushThread>().release();
    gFlushThread.store(state.thread, std::memory_order_release);
}

void qxStopFlushThread() {
    TFlushThreadState& state = flushThreadState();
    std::unique_lock lock(state.padlock);
    gFlushThread.store(nullptr, std::memory_order_release);
    // Ends the thread, then frees it.
    TqxOwnedThread<TqxFlushThread>(std::exchange(state.thread, nullptr)).reset();
}

uint64_t qxCalcMaxFileSize(const std::u16string& aPath) {
    return qxpLocalFileSystem().MaxFileSize(qxpFolderOf(qxUtf16ToUtf8(aPath)));
}

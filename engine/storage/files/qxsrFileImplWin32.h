// Table files on the platform's files.
//
// TqxBaseWin32File reads and writes at a file position of its own, as a file
// handle of the original platform did; TqxOverlappedWin32File, the class of
// table files, reads and writes only at given offsets, so several threads
// can read one file at once. Both defer block writes: a committed block
// waits in the file's write list until the commit flushes the file, which
// writes the waiting blocks in one sorted pass (new blocks first, block 0
// last) after growing the file for them.
//
// Share modes are the platform's open-file-description locks: two file
// objects in one process exclude each other as two processes do, and the
// locks live as long as the descriptor, which stays open until CloseFile.
//
// A flush that fails leaves the file failed: every later operation raises
// the error of that failure until the file is closed and opened again.
//
// Errors of the system stand in for those of the original platform: an
// operation a file class does not support fails with EOPNOTSUPP (where the
// original gave error 50, "not supported"); a share mode that another opener
// refuses fails with EAGAIN (error 32, a sharing violation there); a file
// name that another file of its folder repeats in another case, or a missing
// folder name that several folders match without case, fails with ENOTUNIQ.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "engine/ll/threads/qxllSync.h"
#include "engine/storage/buffers/qxllBackgroundThread.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "platform/threads/qxpThreads.h"

class TqxpFile;
struct TqxpSlice;

QX_DECLARE_EXCEPTION(EqxBaseWin32FileException, EqxBaseFileException);

// Extra open flag: creating refuses a file that exists (EEXIST) instead of
// emptying it.
inline constexpr uint32_t qxfoCreateNew = 1;
QX_DECLARE_EXCEPTION(EqxOverlappedWin32FileException, EqxBaseFileException);

class TqxBaseWin32File : public TqxBaseFile {
public:
    // Blocks the write list holds before it grows.
    static constexpr size_t kInitialWriteRequests = 512;
    // The most bytes of consecutive blocks a flush writes in one call.
    static constexpr uint32_t kWriteRunBytes = 256 * 1024;
    // The most unchanged blocks a flush writes to join two runs of changed
    // blocks into one write.
    static constexpr uint32_t kWriteGapBlocks = 3;

    explicit TqxBaseWin32File(TqxpFileSystem& aFileSystem);
    // Leaves the flush queue and waits for a running flush; the descriptor
    // is closed by CloseFile (here only when it was not).
    ~TqxBaseWin32File() override;

    void CloseFile() override;
    bool FileIsOpen() const override;
    void PrepareFlushFile() override;
    void FlushFile(bool aFailSafe, TqxBaseReplicationLog* aReplicationLog) override;
    void OpenFile(TqxOpenMode aOpenMode, TqxShareMode aShareMode, bool aCreate,
                  bool aWriteThrough) override;
    int64_t PositionFileEOF() override;
    int64_t FileSize() override;
    uint32_t ReadFile(uint32_t aToRead, void* aBuffer) override;
    void ReadFileExact(uint32_t aToRead, void* aBuffer) override;
    uint32_t ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) override;
    void ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) override;
    void WriteFileExact(uint32_t aToWrite, const void* aBuffer) override;
    void WriteFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset) override;
    uint64_t CalcMaxFileSize() override;
    void ReadDecryptFileExactAt(uint32_t aToRead, void* aBuffer, TqxEncryptionCookie& aCookie,
                                int64_t aOffset) override;
    void WriteEncryptFileExactAt(uint32_t aToWrite, void* aBuffer, TqxEncryptionCookie& aCookie,
                                 int64_t aOffset) override;
    void ReadBlock(TqxReadOnlyBlock& aBlock) override;
    void WriteBlock(TqxReadOnlyBlock& aBlock) override;
    void RollbackUnwritten() override;

    // Opens the file as asked; answers the open file. A failure is kept in
    // dfiOpenError and raised as qxeCannotAccessFile.
    virtual std::unique_ptr<TqxpFile> OpenFilePrim(const std::u16string& aName,
                                                   TqxOpenMode aOpenMode, uint32_t aExtraFlags,
                                                   bool aCreate, bool aWriteThrough,
                                                   TqxShareMode aShareMode);
    // Keeps the descriptor, and with it the share locks: closing and opening
    // again, as the original did after growing or flushing a file, would
    // give the file free to another opener in between. Raises qxeCannotAccessFile when the
    // last open failed.
    virtual void ReopenFile();

    // Makes the file's written blocks durable (fdatasync); qxeWriteFailure on failure.
    void FlushOSBuffers();
    // Makes the file's name durable (fsync of its folder); qxeWriteFailure on failure.
    void SyncFolder();
    // Sets the end of the file at aSize bytes; qxeWriteFailure on failure.
    void SetEndOfFile(int64_t aSize);
    // The block count a file of aBlocks blocks grows to so that block
    // aHighest fits: steps of max(aGrowSize, aHighest / 10) blocks once the
    // file is beyond its initial size, computed in 64 bits and capped at
    // aMaxBlocks (0: at the largest count a table file may hold).
    static uint64_t GrownBlockCount(uint64_t aHighest, uint32_t aInitialSize, uint32_t aGrowSize,
                                    uint32_t aMaxBlocks);
    // Whether a flush failed since the file was opened.
    bool IsFailed() const { return dfiFailure != nullptr; }

    // The open file; nullptr while closed and for a temporary file.
    std::unique_ptr<TqxpFile> dfiHandle;
    // Committed blocks waiting to be written.
    std::vector<TqxReadOnlyBlock*> dfiWriteRequest;
    // The file's place in the flush thread's queue.
    bool dfiFlushRequestAdded = false;
    TqxBaseWin32File* dfiFlushRequestPrev = nullptr;
    TqxBaseWin32File* dfiFlushRequestNext = nullptr;
    // Keep closing, reopening and growing from overlapping a flush of the
    // system's buffers; the event is set while no such flush runs.
    TqxPadlock dfiFlushingPadlock;
    TqxpEvent dfiFlushingEvent{true, true};
    // The errno of the last failed open; 0 when it did not fail.
    int dfiOpenError = 0;
    // Extra flags OpenFile passes to OpenFilePrim (qxfoCreateNew).
    uint32_t dfiExtraOpenFlags = 0;
    // The file was created and its name is not yet durable: the next
    // fail-safe flush syncs its folder too.
    bool dfiNameUnsynced = false;
    // Set while a flush of the file writes (under the cache's padlock):
    // flushes of one file follow one another, so that a newer image never
    // lands before an older one still being written.
    IqxManualEventRef dfiFlushing;

protected:
    // Raises the class's file exception.
    [[noreturn]] virtual void RaiseFileError(uint32_t aCode, const std::u16string& aText) const;
    // Raises qxeCannotAccessFile for a failed open, the error of a failed flush, or
    // qxeInvalidFileData when the file is not open; answers the open file.
    TqxpFile& Handle();
    // Raises aCode with "INTERNAL: <aWhat> [name, error n, text]".
    [[noreturn]] void RaiseOSError(uint32_t aCode, const char* aWhat, int aErrno) const;
    [[noreturn]] void RaiseSeekError(int64_t aOffset, int aErrno) const;
    // Writes the slices one after the other from aOffset in one gathered write.
    void WriteSlicesAt(int64_t aOffset, const std::vector<TqxpSlice>& aSlices);
    // Keeps the error being handled: the file is failed from now on.
    void MarkFailed();
    // Waits for the running flush of the file to end (the cache's padlock
    // let go meanwhile).
    virtual void WaitForFlush(IqxManualEvent& aRunning);

    // The platform failure in flight as its errno.
    static int ErrnoOf(const std::exception& aError);

private:
    std::u16string ResolveOnDiskName(const std::u16string& aName);
    // Writes the taken-over blocks from aDone on, counting what was written.
    void WriteRequests(const std::vector<TqxReadOnlyBlock*>& aRequests, size_t& aDone);

    // The position of ReadFile and WriteFileExact.
    int64_t dfiPosition = 0;
    // Open without a handle: a temporary file.
    bool dfiTemporaryOpen = false;
    // The error of a failed flush.
    std::exception_ptr dfiFailure;
};

class TqxOverlappedWin32File : public TqxBaseWin32File {
public:
    using TqxBaseWin32File::TqxBaseWin32File;

    void FlushFile(bool aFailSafe, TqxBaseReplicationLog* aReplicationLog) override;
    // Not supported: qxeWriteFailure with EOPNOTSUPP.
    int64_t PositionFileEOF() override;
    // A temporary file's size is its cached blocks.
    int64_t FileSize() override;
    // Not supported: qxeReadFailure with EOPNOTSUPP.
    uint32_t ReadFile(uint32_t aToRead, void* aBuffer) override;
    void ReadFileExact(uint32_t aToRead, void* aBuffer) override;
    uint32_t ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) override;
    void ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) override;
    // Not supported: qxeWriteFailure with EOPNOTSUPP.
    void WriteFileExact(uint32_t aToWrite, const void* aBuffer) override;
    void WriteFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset) override;
    std::unique_ptr<TqxpFile> OpenFilePrim(const std::u16string& aName, TqxOpenMode aOpenMode,
                                           uint32_t aExtraFlags, bool aCreate, bool aWriteThrough,
                                           TqxShareMode aShareMode) override;

protected:
    [[noreturn]] void RaiseFileError(uint32_t aCode, const std::u16string& aText) const override;
};

// The process's flush thread: flushes the system's buffers of the files
// queued to it, within 500 ms of the first queueing, and wakes every 5000 ms
// when idle. Commits of this system do not queue files (a commit that is
// not fail-safe leaves flushing to the system), but the thread runs.
class TqxFlushThread : public TqxBackgroundThread {
public:
    static constexpr int32_t kMaxTimer = 5000;
    static constexpr uint32_t kMinTimer = 500;

    TqxFlushThread();
    ~TqxFlushThread() override;

    // Queues a file once; a file written through is never queued.
    void AddFile(TqxBaseWin32File& aFile);
    // Takes a file out of the queue.
    void RemoveFile(TqxBaseWin32File& aFile);
    // The one-shot timer: the queue is served in 500 ms.
    void ResetMinTimer() { SignalAfter(kMinTimer); }

protected:
    // Serves the queue until it is empty.
    void Execute() override;
    std::u16string ThreadName() const override { return u"FlushThread"; }

private:
    void Unlink(TqxBaseWin32File& aFile);

    TqxPadlock ftFileListPadlock;
    TqxBaseWin32File* ftFileListHead = nullptr;
    TqxBaseWin32File* ftFileListTail = nullptr;
};

// The process's flush thread; nullptr before the library's registration.
TqxFlushThread* qxFlushThread();
// Takes a file out of the queue of the process's flush thread, if it runs;
// safe while another thread stops it.
void qxRemoveFromFlushQueue(TqxBaseWin32File& aFile);
// Starts and ends it (the library's registration does).
void qxStartFlushThread();
void qxStopFlushThread();

// The largest size a file in the folder of aPath may reach; 0 when the file
// system does not say.
uint64_t qxCalcMaxFileSize(const std::u16string& aPath);

// Files of the platform: the one small interface through which table files,
// journals, temporary storage and the card archive reach the operating system.
//
// A file system (`TqxpFileSystem`) opens files and changes folders; a file
// (`TqxpFile`) reads and writes at byte offsets and is synced on request.
// Two implementations stand behind it: the POSIX one of this machine
// (qxpPosixFiles.h) and an in-memory double for tests (qxpFaultFiles.h) that
// records every write and sync, fails a chosen operation, and on a simulated
// power loss keeps only what was synced.
//
// Contract of every implementation:
// - Reads and writes at an offset complete or raise: a read returns fewer
//   bytes than asked only at the end of the file, a write never returns short.
// - Every failure raises `EqxpFileError` with the operation, the path, the
//   `errno` and the system's text for it. This layer knows nothing of engine
//   error codes; the engine wraps the error into its own.
// - Share modes follow the original platform: an opener states what it does
//   (read, write) and what it lets others do while it has the file open; an
//   open that conflicts with a holder either way is refused (`IsSharingViolation`).
//   On POSIX they are open-file-description locks, so two opens in one
//   process exclude each other exactly as two processes do.
// - Only files are opened: a folder is refused with EISDIR.
// - Paths are UTF-8 with "/" separators.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The kinds of operation, for errors, for the double's log and for failures
// injected by kind.
enum class TqxpFileOp : uint8_t {
    Open,       // opening or creating a file
    Read,       // reading at an offset
    Write,      // writing at an offset
    Size,       // asking a file's size or allocation
    Resize,     // setting the end of a file (grow or truncate)
    Sync,       // fsync of a file
    DataSync,   // fdatasync of a file
    SyncFolder, // fsync of a folder (makes creations, renames and removals durable)
    Close,      // closing a file
    Rename,     // renaming a file over another
    Remove,     // deleting a file
    Scan,       // reading a folder's names
    PunchHole,  // releasing a range of a file's space
};
inline constexpr size_t qxpFileOpCount = 13;

// The operation's name, for messages and logs ("write", "fsync"...).
const char* qxpFileOpName(TqxpFileOp aOp);

// The system's text for an errno value ("No such file or directory").
std::string qxpErrnoText(int aErrno);

// A failed file operation. `Errno` is the system's error number; 0 for a read
// that found the end of the file before the bytes it needed (`IsShort`).
class EqxpFileError : public std::runtime_error {
public:
    EqxpFileError(TqxpFileOp aOp, std::string aPath, int aErrno);

    TqxpFileOp Op() const { return op_; }
    const std::string& Path() const { return path_; }
    int Errno() const { return errno_; }
    // The system's text for `Errno` (for a short read: "Unexpected end of file").
    const std::string& ErrnoText() const { return text_; }
    bool IsShort() const { return errno_ == 0; }
    // Another opener holds the file in a mode this open conflicts with.
    // A refused share mode carries EAGAIN, as a refused lock does.
    bool IsSharingViolation() const { return op_ == TqxpFileOp::Open && errno_ == EAGAIN; }

private:
    TqxpFileOp op_;
    std::string path_;
    int errno_;
    std::string text_;
};

// What an opener does with the file.
enum class TqxpAccess : uint8_t { Read = 1, Write = 2, ReadWrite = 3 };
// What an opener lets others do with the file while it holds it open.
enum class TqxpShare : uint8_t { None = 0, Read = 1, Write = 2, ReadWrite = 3 };
// Whether an open creates the file.
enum class TqxpCreation : uint8_t {
    OpenExisting, // fails with ENOENT when missing
    CreateAlways, // creates or empties the file
    CreateNew,    // fails with EEXIST when present
};

struct TqxpOpenOptions {
    TqxpAccess access = TqxpAccess::Read;
    TqxpShare share = TqxpShare::ReadWrite;
    TqxpCreation creation = TqxpCreation::OpenExisting;
    // Every write reaches the disk before it returns (O_DSYNC).
    bool writeThrough = false;
    // A symbolic link as the last part of the path is refused (O_NOFOLLOW).
    bool noFollow = false;
    // When set, the path is taken relative to this folder and must stay
    // beneath it: an absolute path or a ".." part is refused with EXDEV, a
    // symbolic link anywhere below the folder with ELOOP. For names that
    // come from stored data.
    std::string beneath{};
};

// One piece of a vectored write: aSize bytes from data.
struct TqxpSlice {
    const void* data;
    size_t size;
};

// One open file. Not shared between threads without the caller's lock, except
// that reads at an offset may run on several threads at once.
class TqxpFile {
public:
    virtual ~TqxpFile() = default;
    TqxpFile(const TqxpFile&) = delete;
    TqxpFile& operator=(const TqxpFile&) = delete;

    // The path the file was opened by (the folder for an unnamed temporary file).
    virtual const std::string& Path() const = 0;

    // Reads up to aCount bytes at aOffset; fewer only at the end of the file.
    virtual size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) = 0;
    // Reads exactly aCount bytes at aOffset; the end of the file raises a
    // short-read error (`IsShort`).
    void ReadExactAt(uint64_t aOffset, void* aBuffer, size_t aCount);
    // Writes all aCount bytes at aOffset, growing the file when needed.
    virtual void WriteAt(uint64_t aOffset, const void* aBuffer, size_t aCount) = 0;
    // Writes the aCount slices one after the other from aOffset, all their
    // bytes, gathered by the system in as few calls as it allows (pwritev).
    virtual void WriteVectorAt(uint64_t aOffset, const TqxpSlice* aSlices, size_t aCount) = 0;

    // The file's size in bytes.
    virtual uint64_t Size() = 0;
    // Sets the file's size: grows it with zeros or truncates it.
    virtual void Resize(uint64_t aSize) = 0;
    // The bytes the file occupies on disk (less than its size when sparse).
    virtual uint64_t AllocatedBytes() = 0;
    // Releases the space of a range, which then reads as zeros; the size
    // stays. False when the file system cannot (nothing changed then).
    virtual bool PunchHole(uint64_t aOffset, uint64_t aLength) = 0;

    // Makes the data and the metadata of the file durable (fsync).
    virtual void Sync() = 0;
    // Makes the data durable, with only the metadata needed to read it (fdatasync).
    virtual void DataSync() = 0;

    // Closes the file and raises what closing reports; later calls are refused.
    // The destructor closes an open file without raising.
    virtual void Close() = 0;

protected:
    TqxpFile() = default;
};

// A file created under a unique name.
struct TqxpCreatedFile {
    std::string path;
    std::unique_ptr<TqxpFile> file;
};

class TqxpFileSystem {
public:
    virtual ~TqxpFileSystem() = default;

    virtual std::unique_ptr<TqxpFile> Open(const std::string& aPath,
                                           const TqxpOpenOptions& aOptions) = 0;
    // Creates a new file in aFolder, readable and writable only by this user
    // (0600), that no name reaches and that vanishes when closed. Where the
    // file system has no unnamed files it is created as aName (a name of
    // random letters when empty), refusing one that exists or is a link, and
    // unlinked at once.
    virtual std::unique_ptr<TqxpFile> OpenTemporary(const std::string& aFolder,
                                                    const std::string& aName = {}) = 0;
    // Creates a new file named aFolder/aPrefix plus random letters, refusing a
    // name that exists or is a link. When aModeFrom names an existing file the
    // new one takes its permissions, else those of any new file.
    virtual TqxpCreatedFile CreateUnique(const std::string& aFolder, const std::string& aPrefix,
                                         const std::string& aModeFrom) = 0;

    // True when the path names an existing entry (a link is followed).
    virtual bool Exists(const std::string& aPath) = 0;
    // True when the last part of the path is a symbolic link.
    virtual bool IsLink(const std::string& aPath) = 0;
    // Renames aFrom to aTo, replacing aTo atomically when it exists.
    virtual void Rename(const std::string& aFrom, const std::string& aTo) = 0;
    // Renames aFrom to aTo, never replacing: EEXIST (a Rename error) when aTo
    // exists.
    virtual void Move(const std::string& aFrom, const std::string& aTo) = 0;
    virtual void Remove(const std::string& aPath) = 0;
    // Makes creations, renames and removals in the folder durable.
    virtual void SyncFolder(const std::string& aFolder) = 0;
    // The names in aFolder equal to aName when case is ignored, in the case
    // stored on disk (several when the folder holds names differing in case).
    virtual std::vector<std::string> FindNoCase(const std::string& aFolder,
                                                const std::string& aName) = 0;
    // The names of the plain files in aFolder (no folders, no links), in
    // the order the folder gives them.
    virtual std::vector<std::string> ListFiles(const std::string& aFolder) = 0;
    // The largest size a file in the folder may reach, in bytes; 0 when the
    // file system does not say (no limit known).
    virtual uint64_t MaxFileSize(const std::string& aFolder) = 0;

protected:
    TqxpFileSystem() = default;
};

// The file system of this machine (the POSIX implementation), for the process.
TqxpFileSystem& qxpLocalFileSystem();

// The folder part of a path: "a/b" for "a/b/c", "." for "c", "/" for "/c".
std::string qxpFolderOf(const std::string& aPath);
// The last part of a path: "c" for "a/b/c".
std::string qxpNameOf(const std::string& aPath);
// True when aPath is relative and has no ".." part: a path that cannot
// leave the folder it is taken in (symbolic links aside).
bool qxpIsBeneathPath(const std::string& aPath);
// True when two names are equal with case ignored (Unicode simple case folding
// of UTF-8; bytes that are not valid UTF-8 compare as they are).
bool qxpSameNameNoCase(const std::string& aLeft, const std::string& aRight);

// Replaces a file's content durably: the new content goes into a file beside
// it, which is synced, renamed over the target and made durable by a sync of
// the folder. After a crash at any step the target holds either its old or
// its new content, whole. An object that is not committed removes its file.
class TqxpDurableReplace {
public:
    // Creates the new file in the target's folder, named aPrefix plus random
    // letters, with the target's permissions when it exists.
    TqxpDurableReplace(TqxpFileSystem& aFileSystem, std::string aTarget,
                       const std::string& aPrefix);
    ~TqxpDurableReplace();
    TqxpDurableReplace(const TqxpDurableReplace&) = delete;
    TqxpDurableReplace& operator=(const TqxpDurableReplace&) = delete;

    TqxpFile& File() { return *file_; }
    const std::string& TempPath() const { return tempPath_; }
    // Syncs and closes the new file, renames it over the target and syncs the
    // folder. Without aSync only the rename is done (the caller gives up
    // durability, not atomicity).
    void Commit(bool aSync = true);

private:
    TqxpFileSystem& fs_;
    std::string target_;
    std::string tempPath_;
    std::unique_ptr<TqxpFile> file_;
    bool committed_ = false;
};

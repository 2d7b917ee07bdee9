// The file system of this machine through POSIX calls.
//
// Share modes are open-file-description locks (F_OFD_SETLK) on four marker
// bytes far beyond any data: each opener holds a read lock on the markers of
// what it does (reads, writes) and of what it denies others (reading,
// writing), then tests the opposite markers for a holder in another open file
// description. A lock of the whole process (classic fcntl) would let the
// engines of one process through each other, and flock cannot let readers
// share while it refuses writers. Taking the own locks before testing makes
// two racing openers see each other: at worst both are refused, never both
// admitted. The locks live as long as the descriptor, so closing it (and only
// that) gives them up.
//
// Descriptors are opened O_CLOEXEC and are never 0, which callers may read as
// "no file".
#pragma once

#include "platform/files/qxpFiles.h"

#include <functional>
#include <sys/types.h>
#include <sys/uio.h>

struct open_how;

// The calls that move data and sync, replaceable so that tests can make them
// short, interrupted or failing.
struct TqxpPosixCalls {
    std::function<ssize_t(int, void*, size_t, off_t)> pread;
    std::function<ssize_t(int, const void*, size_t, off_t)> pwrite;
    std::function<ssize_t(int, const iovec*, int, off_t)> pwritev;
    std::function<int(int)> fsync;
    std::function<int(int)> fdatasync;
    // openat2(2); empty, or failing with ENOSYS, where the kernel has none:
    // then a path beneath a folder is walked part by part instead.
    std::function<long(int, const char*, open_how*, size_t)> openat2;

    // The system's own calls.
    static TqxpPosixCalls System();
};

class TqxpPosixFileSystem final : public TqxpFileSystem {
public:
    TqxpPosixFileSystem() : calls_(TqxpPosixCalls::System()) {}
    explicit TqxpPosixFileSystem(TqxpPosixCalls aCalls) : calls_(std::move(aCalls)) {}

    std::unique_ptr<TqxpFile> Open(const std::string& aPath,
                                   const TqxpOpenOptions& aOptions) override;
    std::unique_ptr<TqxpFile> OpenTemporary(const std::string& aFolder,
                                            const std::string& aName = {}) override;
    TqxpCreatedFile CreateUnique(const std::string& aFolder, const std::string& aPrefix,
                                 const std::string& aModeFrom) override;
    bool Exists(const std::string& aPath) override;
    bool IsLink(const std::string& aPath) override;
    void Rename(const std::string& aFrom, const std::string& aTo) override;
    void Move(const std::string& aFrom, const std::string& aTo) override;
    void Remove(const std::string& aPath) override;
    void SyncFolder(const std::string& aFolder) override;
    std::vector<std::string> FindNoCase(const std::string& aFolder,
                                        const std::string& aName) override;
    std::vector<std::string> ListFiles(const std::string& aFolder) override;
    uint64_t MaxFileSize(const std::string& aFolder) override;

private:
    TqxpPosixCalls calls_;
};

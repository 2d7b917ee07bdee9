#include "platform/files/qxpPosixFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

[[noreturn]] void raise(TqxpFileOp aOp, const std::string& aPath, int aErrno = errno) {
    throw EqxpFileError(aOp, aPath, aErrno);
}

// Marker bytes of the share-mode locks, far beyond any data the engine writes.
constexpr off_t kMarkerBase = 0x7FFFFFFFFFFF0000;
enum Marker : off_t {
    kReaders = 0,   // held by openers that read
    kWriters = 1,   // held by openers that write
    kDenyRead = 2,  // held by openers that let no one else read
    kDenyWrite = 3, // held by openers that let no one else write
};

bool has(TqxpAccess aAccess, TqxpAccess aBit) {
    return (static_cast<uint8_t>(aAccess) & static_cast<uint8_t>(aBit)) != 0;
}
bool denies(TqxpShare aShare, TqxpShare aBit) {
    return (static_cast<uint8_t>(aShare) & static_cast<uint8_t>(aBit)) == 0;
}

// Read-locks one marker for this open file description; false on a failure
// that is not a conflict is raised by the caller through errno.
bool lockMarker(int aFd, Marker aMarker) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + aMarker;
    lock.l_len = 1;
    return ::fcntl(aFd, F_OFD_SETLK, &lock) == 0;
}

// True when another open file description holds the marker.
bool markerHeldByOther(int aFd, Marker aMarker, bool& aFailed) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + aMarker;
    lock.l_len = 1;
    if (::fcntl(aFd, F_OFD_GETLK, &lock) != 0) {
        aFailed = true;
        return false;
    }
    return lock.l_type != F_UNLCK;
}

// Takes the share-mode locks of an opener; raises a sharing violation when
// another opener's mode conflicts.
void takeShareLocks(int aFd, const std::string& aPath, TqxpAccess aAccess, TqxpShare aShare) {
    const bool reads = has(aAccess, TqxpAccess::Read);
    const bool writes = has(aAccess, TqxpAccess::Write);
    const bool deniesRead = denies(aShare, TqxpShare::Read);
    const bool deniesWrite = denies(aShare, TqxpShare::Write);
    const std::pair<bool, Marker> mine[] = {
        {reads, kReaders}, {writes, kWriters}, {deniesRead, kDenyRead}, {deniesWrite, kDenyWrite}};
    for (auto [take, marker] : mine)
        if (take && !lockMarker(aFd, marker)) {
            // A read lock conflicts only with a write lock, which no opener takes.
            raise(TqxpFileOp::Open, aPath);
        }
    const std::pair<bool, Marker> theirs[] = {
        {reads, kDenyRead}, {writes, kDenyWrite}, {deniesRead, kReaders}, {deniesWrite, kWriters}};
    for (auto [test, marker] : theirs) {
        bool failed = false;
        if (test && markerHeldByOther(aFd, marker, failed))
            raise(TqxpFileOp::Open, aPath, EAGAIN);
        if (failed)
            raise(TqxpFileOp::Open, aPath);
    }
}

// Moves a descriptor off 0, which callers may read as "no file".
int notZero(int aFd) {
    if (aFd != 0)
        return aFd;
    const int moved = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
    const int saved = errno;
    ::close(0);
    errno = saved;
    return moved;
}

class TqxpPosixFile final : public TqxpFile {
public:
    TqxpPosixFile(int aFd, std::string aPath, const TqxpPosixCalls& aCalls)
        : fd_(aFd), path_(std::move(aPath)), calls_(aCalls) {}
    ~TqxpPosixFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    const std::string& Path() const override { return path_; }

    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override {
        auto* p = static_cast<uint8_t*>(aBuffer);
        size_t done = 0;
        while (done < aCount) {
            const ssize_t n = calls_.pread(handle(TqxpFileOp::Read), p + done, aCount - done,
                                           offset(TqxpFileOp::Read, aOffset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                raise(TqxpFileOp::Read, path_);
            }
            if (n == 0)
                break; // the end of the file
            done += static_cast<size_t>(n);
        }
        return done;
    }

    void WriteAt(uint64_t aOffset, const void* aBuffer, size_t aCount) override {
        const auto* p = static_cast<const uint8_t*>(aBuffer);
        size_t done = 0;
        while (done < aCount) {
            const ssize_t n = calls_.pwrite(handle(TqxpFileOp::Write), p + done, aCount - done,
                                            offset(TqxpFileOp::Write, aOffset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                raise(TqxpFileOp::Write, path_);
            }
            // A regular file takes no bytes only when it has no room.
            if (n == 0)
                raise(TqxpFileOp::Write, path_, ENOSPC);
            done += static_cast<size_t>(n);
        }
    }

    void WriteVectorAt(uint64_t aOffset, const TqxpSlice* aSlices, size_t aCount) override {
        std::vector<iovec> pieces;
        pieces.reserve(aCount);
        for (size_t i = 0; i < aCount; ++i)
            if (aSlices[i].size != 0)
                pieces.push_back({const_cast<void*>(aSlices[i].data), aSlices[i].size});
        // A short write leaves the rest of one slice and the slices after it.
        size_t first = 0;
        uint64_t at = aOffset;
        while (first < pieces.size()) {
            const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
            const ssize_t n = calls_.pwritev(handle(TqxpFileOp::Write), pieces.data() + first,
                                             count, offset(TqxpFileOp::Write, at));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                raise(TqxpFileOp::Write, path_);
            }
            if (n == 0)
                raise(TqxpFileOp::Write, path_, ENOSPC);
            at += static_cast<uint64_t>(n);
            for (auto done = static_cast<size_t>(n); done != 0;) {
                iovec& piece = pieces[first];
                const size_t taken = std::min(done, piece.iov_len);
                piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + taken;
                piece.iov_len -= taken;
                done -= taken;
                if (piece.iov_len == 0)
                    ++first;
            }
        }
    }

    uint64_t Size() override { return stat().st_size; }
    uint64_t AllocatedBytes() override { return static_cast<uint64_t>(stat().st_blocks) * 512; }

    void Resize(uint64_t aSize) override {
        if (::ftruncate(handle(TqxpFileOp::Resize), offset(TqxpFileOp::Resize, aSize)) != 0)
            raise(TqxpFileOp::Resize, path_);
    }

    bool PunchHole(uint64_t aOffset, uint64_t aLength) override {
        if (::fallocate(handle(TqxpFileOp::PunchHole), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        offset(TqxpFileOp::PunchHole, aOffset),
                        offset(TqxpFileOp::PunchHole, aLength)) == 0)
            return true;
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return false;
        raise(TqxpFileOp::PunchHole, path_);
    }

    void Sync() override {
        if (calls_.fsync(handle(TqxpFileOp::Sync)) != 0)
            raise(TqxpFileOp::Sync, path_);
    }
    void DataSync() override {
        if (calls_.fdatasync(handle(TqxpFileOp::DataSync)) != 0)
            raise(TqxpFileOp::DataSync, path_);
    }

    void Close() override {
        const int fd = handle(TqxpFileOp::Close);
        fd_ = -1;
        // Linux releases the descriptor even when close reports EINTR.
        if (::close(fd) != 0 && errno != EINTR)
            raise(TqxpFileOp::Close, path_);
    }

private:
    int handle(TqxpFileOp aOp) const {
        if (fd_ < 0)
            raise(aOp, path_, EBADF);
        return fd_;
    }
    off_t offset(TqxpFileOp aOp, uint64_t aValue) const {
        if (aValue > static_cast<uint64_t>(LLONG_MAX))
            raise(aOp, path_, EFBIG);
        return static_cast<off_t>(aValue);
    }
    struct stat stat() const {
        struct stat st;
        if (::fstat(handle(TqxpFileOp::Size), &st) != 0)
            raise(TqxpFileOp::Size, path_);
        return st;
    }

    int fd_;
    std::string path_;
    TqxpPosixCalls calls_;
};

std::string join(const std::string& aFolder, const std::string& aName) {
    if (aFolder.empty())
        return aName;
    return aFolder.back() == '/' ? aFolder + aName : aFolder + "/" + aName;
}

} // namespace

namespace {

// Opens aPath beneath the folder aDirFd without any symbolic link on the
// way, one part at a time: what openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS does, for kernels without it. -1 with errno set.
int openBeneathByParts(int aDirFd, const std::string& aPath, int aFlags) {
    if (!qxpIsBeneathPath(aPath)) {
        errno = EXDEV;
        return -1;
    }
    int dir = aDirFd;
    const auto closeDir = [&] {
        if (dir != aDirFd)
            ::close(dir);
    };
    size_t start = 0;
    for (;;) {
        const size_t slash = aPath.find('/', start);
        const std::string part =
            aPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            // O_NOFOLLOW refuses a link as the last part with ELOOP.
            const int fd =
                ::openat(dir, part.empty() ? "." : part.c_str(), aFlags | O_NOFOLLOW, 0666);
            const int saved = errno;
            closeDir();
            errno = saved;
            return fd;
        }
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        closeDir();
        if (next < 0) {
            // A link opened O_PATH | O_NOFOLLOW is no folder: say it was a link.
            struct stat st;
            errno = saved == ENOTDIR &&
                            ::fstatat(aDirFd, aPath.substr(0, slash).c_str(), &st,
                                      AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(st.st_mode)
                        ? ELOOP
                        : saved;
            return -1;
        }
        dir = next;
    }
}

} // namespace

TqxpPosixCalls TqxpPosixCalls::System() {
    return {::pread,
            ::pwrite,
            ::pwritev,
            ::fsync,
            ::fdatasync,
            [](int aDirFd, const char* aPath, open_how* aHow, size_t aSize) {
                return ::syscall(SYS_openat2, aDirFd, aPath, aHow, aSize);
            }};
}

namespace {

// aPath beneath the folder aFolder (see TqxpOpenOptions::beneath); -1 with
// errno set.
int openBeneath(const TqxpPosixCalls& aCalls, const std::string& aFolder, const std::string& aPath,
                int aFlags) {
    const int dir = ::open(aFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    int fd = -1;
    int saved = ENOSYS;
    if (aCalls.openat2) {
        open_how how{};
        how.flags = static_cast<uint64_t>(aFlags);
        how.mode = (aFlags & O_CREAT) != 0 ? 0666 : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        fd = static_cast<int>(aCalls.openat2(dir, aPath.c_str(), &how, sizeof how));
        saved = errno;
    }
    // No openat2 in the kernel, or a filter that forbids it: the walk is as
    // safe, only slower.
    if (fd < 0 && (saved == ENOSYS || saved == EPERM)) {
        fd = openBeneathByParts(dir, aPath, aFlags);
        saved = errno;
    }
    ::close(dir);
    errno = saved;
    return fd;
}

} // namespace

std::unique_ptr<TqxpFile> TqxpPosixFileSystem::Open(const std::string& aPath,
                                                    const TqxpOpenOptions& aOptions) {
    // The share locks are read locks, which need a descriptor open for
    // reading, so a writer reads too.
    int flags = (aOptions.access == TqxpAccess::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    if (aOptions.writeThrough && aOptions.access != TqxpAccess::Read)
        flags |= O_DSYNC;
    if (aOptions.noFollow)
        flags |= O_NOFOLLOW;
    // CreateAlways empties the file only once the share locks are held, so a
    // refused opener never truncates the file of the one holding it.
    if (aOptions.creation == TqxpCreation::CreateAlways)
        flags |= O_CREAT;
    else if (aOptions.creation == TqxpCreation::CreateNew)
        flags |= O_CREAT | O_EXCL;
    const int fd =
        notZero(aOptions.beneath.empty() ? ::open(aPath.c_str(), flags, 0666)
                                         : openBeneath(calls_, aOptions.beneath, aPath, flags));
    if (fd < 0)
        raise(TqxpFileOp::Open, aPath);
    auto file = std::make_unique<TqxpPosixFile>(fd, aPath, calls_);
    // A folder opens for reading, but it is no file.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        raise(TqxpFileOp::Open, aPath, EISDIR);
    takeShareLocks(fd, aPath, aOptions.access, aOptions.share);
    if (aOptions.creation == TqxpCreation::CreateAlways)
        file->Resize(0);
    return file;
}

std::unique_ptr<TqxpFile> TqxpPosixFileSystem::OpenTemporary(const std::string& aFolder,
                                                             const std::string& aName) {
    const std::string folder = aFolder.empty() ? std::string(".") : aFolder;
    int fd = notZero(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The file system has no unnamed files: a new name, removed at once.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string path = join(folder, aName);
            if (aName.empty() || attempt > 0) {
                unsigned char random[8];
                if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
                    raise(TqxpFileOp::Open, folder);
                path += aName.empty() ? "qxtmp" : "_";
                for (unsigned char r : random)
                    path += "0123456789abcdef"[r & 15];
            }
            fd = notZero(
                ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd >= 0 && ::unlink(path.c_str()) != 0) {
                const int saved = errno;
                ::close(fd);
                raise(TqxpFileOp::Remove, path, saved);
            }
            if (fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        raise(TqxpFileOp::Open, folder);
    return std::make_unique<TqxpPosixFile>(fd, folder, calls_);
}

TqxpCreatedFile TqxpPosixFileSystem::CreateUnique(const std::string& aFolder,
                                                  const std::string& aPrefix,
                                                  const std::string& aModeFrom) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            raise(TqxpFileOp::Open, aFolder);
        std::string path = join(aFolder, aPrefix);
        for (unsigned char r : random)
            path += kLetters[r % (sizeof kLetters - 1)];
        const int fd =
            notZero(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            raise(TqxpFileOp::Open, path);
        }
        auto file = std::make_unique<TqxpPosixFile>(fd, path, calls_);
        struct stat st;
        if (!aModeFrom.empty() && ::stat(aModeFrom.c_str(), &st) == 0 &&
            ::fchmod(fd, st.st_mode & 07777) != 0) {
            const int saved = errno;
            file.reset();
            ::unlink(path.c_str());
            raise(TqxpFileOp::Open, path, saved);
        }
        return {std::move(path), std::move(file)};
    }
    raise(TqxpFileOp::Open, join(aFolder, aPrefix), EEXIST);
}

bool TqxpPosixFileSystem::Exists(const std::string& aPath) {
    struct stat st;
    if (::stat(aPath.c_str(), &st) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    raise(TqxpFileOp::Size, aPath);
}

bool TqxpPosixFileSystem::IsLink(const std::string& aPath) {
    struct stat st;
    if (::lstat(aPath.c_str(), &st) == 0)
        return S_ISLNK(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    raise(TqxpFileOp::Size, aPath);
}

void TqxpPosixFileSystem::Rename(const std::string& aFrom, const std::string& aTo) {
    if (::rename(aFrom.c_str(), aTo.c_str()) != 0)
        raise(TqxpFileOp::Rename, aFrom);
}

void TqxpPosixFileSystem::Move(const std::string& aFrom, const std::string& aTo) {
    if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        raise(TqxpFileOp::Rename, aFrom);
    // A file system without the flag: a hard link refuses an existing name
    // just as well, and the old name goes after it.
    if (::link(aFrom.c_str(), aTo.c_str()) != 0)
        raise(TqxpFileOp::Rename, aFrom);
    if (::unlink(aFrom.c_str()) != 0) {
        const int saved = errno;
        ::unlink(aTo.c_str());
        raise(TqxpFileOp::Rename, aFrom, saved);
    }
}

void TqxpPosixFileSystem::Remove(const std::string& aPath) {
    if (::unlink(aPath.c_str()) != 0)
        raise(TqxpFileOp::Remove, aPath);
}

void TqxpPosixFileSystem::SyncFolder(const std::string& aFolder) {
    const std::string folder = aFolder.empty() ? std::string(".") : aFolder;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        raise(TqxpFileOp::SyncFolder, folder);
    const int result = calls_.fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (result != 0)
        raise(TqxpFileOp::SyncFolder, folder, saved);
}

namespace {

// The names in aFolder that aKeep accepts (given the folder's descriptor
// and the name), in the order the folder gives them.
template <class Keep>
std::vector<std::string> scanFolder(const std::string& aFolder, Keep aKeep) {
    const std::string folder = aFolder.empty() ? std::string(".") : aFolder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        raise(TqxpFileOp::Scan, folder);
    std::vector<std::string> found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        if (aKeep(::dirfd(dir), entry->d_name))
            found.emplace_back(entry->d_name);
    }
    const int saved = errno;
    ::closedir(dir);
    if (saved != 0)
        raise(TqxpFileOp::Scan, folder, saved);
    return found;
}

} // namespace

std::vector<std::string> TqxpPosixFileSystem::FindNoCase(const std::string& aFolder,
                                                         const std::string& aName) {
    return scanFolder(aFolder,
                      [&](int, const char* aEntry) { return qxpSameNameNoCase(aEntry, aName); });
}

std::vector<std::string> TqxpPosixFileSystem::ListFiles(const std::string& aFolder) {
    return scanFolder(aFolder, [](int aDir, const char* aEntry) {
        struct stat st {};
        const bool plain =
            ::fstatat(aDir, aEntry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        // A name that vanished meanwhile is not an error of the scan.
        errno = 0;
        return plain;
    });
}

uint64_t TqxpPosixFileSystem::MaxFileSize(const std::string& aFolder) {
    const std::string folder = aFolder.empty() ? std::string(".") : aFolder;
    errno = 0;
    const long bits = ::pathconf(folder.c_str(), _PC_FILESIZEBITS);
    // No answer, or a failed query: no limit known.
    if (bits <= 0)
        return 0;
    if (bits >= 64)
        return static_cast<uint64_t>(LLONG_MAX);
    // Offsets are signed: n bits hold sizes up to 2^(n-1) - 1.
    return (uint64_t{1} << (bits - 1)) - 1;
}

TqxpFileSystem& qxpLocalFileSystem() {
    static TqxpPosixFileSystem local;
    return local;
}

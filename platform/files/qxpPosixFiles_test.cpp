/*
 * Runs the POSIX file system against real files in a scratch folder under /tmp that the fixture
 * makes before each test and removes after it. Where a short, interrupted or failing call is
 * needed, a test takes the system's call table, replaces single entries and builds a file system
 * on it; the other entries stay real. A second file system with the plain calls prepares files or
 * serves as the comparison. Results are checked through the file interface, through the error's
 * operation, path and errno, and through /proc/self/fd for what the interface does not show.
 */
#include "platform/files/qxpPosixFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qxpPosixFiles_test {

class PosixFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qxpposixXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Opens aName for reading and writing, emptying it if it exists. The share locks last as long
    // as the returned file, so a caller that drops the result leaves a closed, empty file that can
    // be opened again at once.
    std::unique_ptr<TqxpFile> create(TqxpFileSystem& aFs, const std::string& aName) {
        TqxpOpenOptions options;
        options.access = TqxpAccess::ReadWrite;
        options.creation = TqxpCreation::CreateAlways;
        return aFs.Open(folder_ + "/" + aName, options);
    }

    // Absolute and without a trailing slash: names are joined with "/", and the /proc scans use it
    // as the prefix that marks a descriptor as the test's own.
    std::string folder_;
};

TEST_F(PosixFiles, ShortAndInterruptedReadsAndWritesAreCompleted) {
    // Every call moves at most 3 bytes, and every other one is interrupted.
    int calls = 0;
    TqxpPosixCalls dribble = TqxpPosixCalls::System();
    // The replacements share one counter: odd calls move data, even ones fail with EINTR. ReadAt
    // has to retry these without moving its offset.
    dribble.pread = [&](int fd, void* buffer, size_t count, off_t offset) -> ssize_t {
        if (++calls % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::pread(fd, buffer, std::min<size_t>(count, 3), offset);
    };
    dribble.pwrite = [&](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
        if (++calls % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::pwrite(fd, buffer, std::min<size_t>(count, 3), offset);
    };
    // A gathered write moves at most 5 bytes, so it stops inside a slice.
    dribble.pwritev = [&](int fd, const iovec* pieces, int count, off_t offset) -> ssize_t {
        if (++calls % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        // Works on a copy, because WriteVectorAt advances its own pieces by the count returned;
        // shortening them here would lose bytes. Only the first piece is passed on, so one call
        // never crosses into the next slice.
        iovec first = pieces[0];
        first.iov_len = std::min<size_t>(first.iov_len, 5);
        return ::pwritev(fd, &first, count > 0 ? 1 : 0, offset);
    };
    TqxpPosixFileSystem fs(dribble);
    auto file = create(fs, "short.dat");
    // The letters repeat every 26 bytes while the calls move 3, so a piece stored or read back at
    // a slightly wrong offset changes the text.
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    // 1000 bytes at 3 a call take 334 calls that succeed, the last moving 1 byte. Starting at 100
    // leaves a gap in front, hence the size of 1100.
    file->WriteAt(100, data.data(), data.size());
    EXPECT_EQ(file->Size(), 1100u);

    std::string back(1000, '\0');
    file->ReadExactAt(100, back.data(), back.size());
    EXPECT_EQ(back, data);

    // Past the end: what there is, then a short-read error for the exact form.
    EXPECT_EQ(file->ReadAt(1050, back.data(), 100), 50u);
    // An offset wholly past the end is no error: the first pread returns 0 and the loop stops with
    // nothing done.
    EXPECT_EQ(file->ReadAt(5000, back.data(), 100), 0u);
    try {
        // Bytes 1050 to 1099 exist, so 50 of the 100 asked for are there; the exact form must
        // raise instead of returning them.
        file->ReadExactAt(1050, back.data(), 100);
        ADD_FAILURE() << "no error";
    } catch (const EqxpFileError& e) {
        EXPECT_TRUE(e.IsShort());
        EXPECT_EQ(e.Op(), TqxpFileOp::Read);
    }

    // Slices of 7, 0 and 12 bytes land one after the other.
    const TqxpSlice slices[] = {{"ABCDEFG", 7}, {"", 0}, {"hijklmnopqrs", 12}};
    // Writes 19 bytes from 1095, over the last 5 old ones and on to 1114. The empty slice is
    // dropped beforehand, and the calls move 5, 2, 5, 5 and 2 bytes. Reading 24 bytes from 1090
    // then gives 5 old letters and the 19 new ones.
    file->WriteVectorAt(1095, slices, 3);
    std::string gathered(24, '\0');
    file->ReadExactAt(1090, gathered.data(), gathered.size());
    EXPECT_EQ(gathered, data.substr(990, 5) + "ABCDEFGhijklmnopqrs");

    // More slices than one call takes.
    TqxpPosixFileSystem plain;
    auto many = create(plain, "many.dat");
    // pwritev refuses more than IOV_MAX pieces, so this needs two batches, the second with the
    // last 100 slices. The real calls are used because the short one above takes a single slice
    // each time.
    const std::vector<TqxpSlice> bytes(IOV_MAX + 100, TqxpSlice{"z", 1});
    many->WriteVectorAt(0, bytes.data(), bytes.size());
    EXPECT_EQ(many->Size(), bytes.size());
}

TEST_F(PosixFiles, FailuresCarryTheOperationThePathAndTheSystemsText) {
    TqxpPosixCalls failing = TqxpPosixCalls::System();
    failing.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    // Returns 0 and sets no errno: the ENOSPC expected below comes from WriteVectorAt itself,
    // which would otherwise loop forever on a call that takes nothing.
    failing.pwritev = [](int, const iovec*, int, off_t) -> ssize_t { return 0; };
    failing.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    failing.fdatasync = failing.fsync;
    TqxpPosixFileSystem fs(failing);
    TqxpPosixFileSystem plain;
    // Made with the real calls and closed at once, so that the cases can open it without meeting
    // its share locks.
    create(plain, "present.dat");
    const std::string missing = folder_ + "/missing.dat";
    const std::string present = folder_ + "/present.dat";

    // One failing action and what its error must report. The actions capture the test's locals by
    // reference, so they may run only while this test's scope lives.
    struct Case {
        const char* what;
        std::function<void()> run;
        TqxpFileOp op;
        std::string path;
        int error;
        const char* text;
    };
    char byte = 0;
    // Not every error here comes from a system call. A folder opens for reading without complaint,
    // and EISDIR is raised by Open's own check of the descriptor.
    const Case cases[] = {
        {"open missing", [&] { fs.Open(missing, {}); }, TqxpFileOp::Open, missing, ENOENT,
         "No such file or directory"},
        {"open a folder", [&] { fs.Open(folder_, {}); }, TqxpFileOp::Open, folder_, EISDIR,
         "Is a directory"},
        {"create new over present",
         [&] {
             TqxpOpenOptions o;
             o.access = TqxpAccess::Write;
             o.creation = TqxpCreation::CreateNew;
             fs.Open(present, o);
         },
         TqxpFileOp::Open, present, EEXIST, "File exists"},
        {"write full", [&] { create(fs, "full.dat")->WriteAt(0, "x", 1); }, TqxpFileOp::Write,
         folder_ + "/full.dat", ENOSPC, "No space left on device"},
        {"write read-only", [&] { plain.Open(present, {})->WriteAt(0, "x", 1); }, TqxpFileOp::Write,
         present, EBADF, "Bad file descriptor"},
        {"gathered write taking nothing",
         [&] {
             const TqxpSlice slice{"x", 1};
             create(fs, "full.dat")->WriteVectorAt(0, &slice, 1);
         },
         TqxpFileOp::Write, folder_ + "/full.dat", ENOSPC, "No space left on device"},
        {"gathered write read-only",
         [&] {
             // Default options open for reading only, so the real pwritev refuses the descriptor
             // with EBADF.
             const TqxpSlice slice{"x", 1};
             plain.Open(present, {})->WriteVectorAt(0, &slice, 1);
         },
         TqxpFileOp::Write, present, EBADF, "Bad file descriptor"},
        {"fsync", [&] { create(fs, "sync.dat")->Sync(); }, TqxpFileOp::Sync, folder_ + "/sync.dat",
         EIO, "Input/output error"},
        {"fdatasync", [&] { create(fs, "sync.dat")->DataSync(); }, TqxpFileOp::DataSync,
         folder_ + "/sync.dat", EIO, "Input/output error"},
        {"read closed",
         [&] {
             auto f = fs.Open(present, {});
             // Close sets the stored descriptor to -1, so the read fails with EBADF before any
             // system call and cannot reach a descriptor that has since been given the same
             // number.
             f->Close();
             f->ReadAt(0, &byte, 1);
         },
         TqxpFileOp::Read, present, EBADF, "Bad file descriptor"},
        {"remove missing", [&] { fs.Remove(missing); }, TqxpFileOp::Remove, missing, ENOENT,
         "No such file or directory"},
        {"rename missing", [&] { fs.Rename(missing, present); }, TqxpFileOp::Rename, missing,
         ENOENT, "No such file or directory"},
        {"scan missing folder", [&] { fs.FindNoCase(missing, "x"); }, TqxpFileOp::Scan, missing,
         ENOENT, "No such file or directory"},
        {"list missing folder", [&] { fs.ListFiles(missing); }, TqxpFileOp::Scan, missing, ENOENT,
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.run();
            // Reached only when the action raised nothing.
            ADD_FAILURE() << "no error";
        } catch (const EqxpFileError& e) {
            EXPECT_EQ(e.Op(), c.op);
            EXPECT_EQ(e.Path(), c.path);
            EXPECT_EQ(e.Errno(), c.error);
            EXPECT_EQ(e.ErrnoText(), c.text);
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
}

TEST_F(PosixFiles, ListFilesNamesPlainFilesOnly) {
    TqxpPosixFileSystem fs;
    create(fs, "a.n$2");
    create(fs, "b");
    ASSERT_EQ(::mkdir((folder_ + "/sub").c_str(), 0700), 0);
    // The link points to a plain file, yet must not be listed: ListFiles examines the entry itself
    // and does not follow it.
    ASSERT_EQ(::symlink((folder_ + "/b").c_str(), (folder_ + "/link").c_str()), 0);
    std::vector<std::string> names = fs.ListFiles(folder_);
    // The folder gives its entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.n$2", "b"}));
}

TEST_F(PosixFiles, AMoveNeverReplacesAnExistingName) {
    TqxpPosixFileSystem fs;
    // The temporary file object closes at the end of the statement, which gives up its share locks
    // before the later opens.
    create(fs, "a")->WriteAt(0, "A", 1);
    create(fs, "b")->WriteAt(0, "B", 1);
    try {
        fs.Move(folder_ + "/a", folder_ + "/b");
        ADD_FAILURE() << "a move replaced b";
    } catch (const EqxpFileError& e) {
        EXPECT_EQ(e.Op(), TqxpFileOp::Rename);
        // The same errno results whether the move goes through renameat2 or through the hard link
        // used where that flag is not supported.
        EXPECT_EQ(e.Errno(), EEXIST);
    }
    // The refused move must also have left the content of b alone.
    char byte = 0;
    EXPECT_EQ(fs.Open(folder_ + "/b", {})->ReadAt(0, &byte, 1), 1u);
    EXPECT_EQ(byte, 'B');
    fs.Move(folder_ + "/a", folder_ + "/c");
    EXPECT_FALSE(fs.Exists(folder_ + "/a"));
    EXPECT_EQ(fs.Open(folder_ + "/c", {})->ReadAt(0, &byte, 1), 1u);
    EXPECT_EQ(byte, 'A');
}

TEST_F(PosixFiles, DescriptorsAreCloseOnExecAndNeverZero) {
    // Keeps standard input aside. With 0 closed, it is the lowest free number and the next open
    // receives it, which forces the move to another descriptor.
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    TqxpPosixFileSystem fs;
    auto file = create(fs, "fd.dat");
    auto temporary = fs.OpenTemporary(folder_);
    // Has to be read before dup2 puts standard input back, since 0 is open again after that.
    const bool zeroOpen = ::fcntl(0, F_GETFD) != -1;
    ::dup2(savedInput, 0);
    ::close(savedInput);
    EXPECT_FALSE(zeroOpen);

    // Every descriptor on our files is close-on-exec.
    int ours = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // Skips descriptors that do not lead into the scratch folder. The unnamed file still
        // counts, as its link target in /proc begins with the folder's path.
        if (error || target.rfind(folder_, 0) != 0)
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        ++ours;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
    }
    // The named and the temporary file, both still open here. A third would mean that a descriptor
    // leaked, for instance while moving one off 0.
    EXPECT_EQ(ours, 2);
}

TEST_F(PosixFiles, ATemporaryFileHasNoNameAndAPunchedHoleFreesItsSpace) {
    TqxpPosixFileSystem fs;
    // The name is used only where the file system has no unnamed files, and is then unlinked at
    // once, so the folder is empty either way.
    auto file = fs.OpenTemporary(folder_, "named.tmp");
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
    // Only this user may read or write it.
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind(folder_, 0) != 0)
            continue;
        // With no name left in the folder, the mode can only be asked through the descriptor.
        struct stat st;
        ASSERT_EQ(::fstat(std::stoi(entry.path().filename().string()), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        found = true;
    }
    EXPECT_TRUE(found);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 4; ++i)
        file->WriteAt(static_cast<uint64_t>(i) << 20, chunk.data(), chunk.size());
    // A file system may allocate blocks only when data is written back, so the count is taken
    // after a sync.
    file->Sync();
    const uint64_t before = file->AllocatedBytes();
    // Frees the second and third of the four 1 MiB chunks. False means that the file system has no
    // such operation, which is no failure of the code.
    if (!file->PunchHole(1 << 20, 2 << 20))
        GTEST_SKIP() << "the file system of " << folder_ << " cannot punch holes";
    EXPECT_EQ(file->Size(), 4u << 20);
    EXPECT_LE(file->AllocatedBytes() + (2u << 20), before);
    char byte = 1;
    // 3 << 19 is 1.5 MiB, inside the hole from 1 to 3 MiB. The byte starts as 1, so the 0 must
    // come from the read.
    file->ReadExactAt(3 << 19, &byte, 1);
    EXPECT_EQ(byte, 0);
}

TEST_F(PosixFiles, MaxFileSizeIsKnownHereAndZeroForAFolderThatCannotBeAsked) {
    TqxpPosixFileSystem fs;
    // 64 bits give LLONG_MAX. A 32-bit answer would give 2^31 - 1 and fail, so at least 33 bits
    // are required.
    EXPECT_GE(fs.MaxFileSize(folder_), uint64_t{1} << 31);
    EXPECT_EQ(fs.MaxFileSize(folder_ + "/missing"), 0u);
}


TEST_F(PosixFiles, AFileOpenedBeneathAFolderCannotLeaveItByDotsOrLinks) {
    // Inside: box/in.txt and box/sub/deep.txt; outside: secret.txt, reached
    // by "..", by an absolute name, by a link to a file and by a link to a
    // folder. Both with openat2 and with the walk part by part.
    namespace fs = std::filesystem;
    fs::create_directories(folder_ + "/box/sub");
    TqxpPosixFileSystem local;
    create(local, "box/in.txt")->WriteAt(0, "in", 2);
    create(local, "box/sub/deep.txt")->WriteAt(0, "deep", 4);
    create(local, "secret.txt")->WriteAt(0, "secret", 6);
    fs::create_symlink(folder_ + "/secret.txt", folder_ + "/box/link.txt");
    fs::create_symlink(folder_, folder_ + "/box/up");
    // This link stays inside the box and is refused all the same: the rule is no links at all, not
    // merely none that lead out.
    fs::create_symlink("in.txt", folder_ + "/box/near.txt");

    TqxpPosixCalls noOpenat2 = TqxpPosixCalls::System();
    // ENOSYS is what a kernel without the call reports, and it sends Open to the walk part by
    // part.
    noOpenat2.openat2 = [](int, const char*, open_how*, size_t) -> long {
        errno = ENOSYS;
        return -1;
    };
    TqxpPosixFileSystem walking(noOpenat2);
    struct Case {
        const char* path;
        // -1 stands for a refusal with either EXDEV or ELOOP, since the two ways need not name the
        // same reason.
        int error; // 0: opens
    };
    // "./sub//deep.txt" checks that the walk skips "." and empty parts, and "missing.txt" that an
    // ordinary error is passed on unchanged.
    const Case cases[] = {
        {"in.txt", 0},           {"sub/deep.txt", 0},          {"./sub//deep.txt", 0},
        {"../secret.txt", -1},   {"sub/../../secret.txt", -1}, {"/etc/passwd", -1},
        {"link.txt", -1},        {"up/secret.txt", -1},        {"near.txt", -1},
        {"missing.txt", ENOENT},
    };
    for (TqxpFileSystem* fileSystem :
         {static_cast<TqxpFileSystem*>(&local), static_cast<TqxpFileSystem*>(&walking)})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (fileSystem == &local ? " openat2" : " walk"));
            TqxpOpenOptions options;
            options.beneath = folder_ + "/box";
            try {
                fileSystem->Open(c.path, options);
                // Reached when the open succeeded, so a path that escapes the box fails here.
                EXPECT_EQ(c.error, 0);
            } catch (const EqxpFileError& e) {
                if (c.error == -1)
                    EXPECT_TRUE(e.Errno() == EXDEV || e.Errno() == ELOOP) << e.what();
                else
                    EXPECT_EQ(e.Errno(), c.error) << e.what();
            }
        }
}

} // namespace qxpPosixFiles_test

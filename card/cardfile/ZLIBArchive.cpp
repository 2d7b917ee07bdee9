/*
 * Keeps many files in one archive file: member data packed from offset 0, then a registry of
 * entries, then a trailer with sizes, count and CRC. OpenArchive checks the file and loads the
 * registry into memory but keeps no handle; a non-empty fArchive is what marks an archive as open,
 * and later work opens the file again by name. Extraction runs through ExtractMember, which feeds
 * a TZLBStream piece by piece. Adding, updating, deleting and renaming all run through Rewrite:
 * its callback fills a Writer with copied and new members, Finish adds registry and trailer, and
 * the result is opened afresh. CreateArchive writes nothing, so a new archive appears on disk with
 * its first change.
 */
#include "card/cardfile/ZLIBArchive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

// Reading trusts nothing in the file: the trailer's numbers are checked
// against the file's size, every registry entry against the data area, and
// member data is inflated only from its own stored bytes into output that
// grows as it arrives. Extraction forms paths of this machine from stored
// folders and names only after refusing anything that could leave the
// target folder. Writing builds the whole new archive beside the old one and
// renames it over the old one only once it is complete and flushed.
namespace {

constexpr uint16_t kCodePage = 1250;
constexpr int32_t kFormatVersion = 1;
constexpr size_t kPiece = 4096;            // member data and registry, per read
constexpr size_t kCrcPiece = 10240;        // trailer CRC at opening
constexpr size_t kLargePiece = 65536;      // compressor buffers, read-ahead, write-behind
// Compared with the original size, not the compressed one: 20971520 bytes are 20 MiB, and a file
// of exactly that size is still compressed in memory.
constexpr int64_t kMemoryLimit = 20971520; // AddFiles: larger files deflate into a file
constexpr int64_t kMaxSize = INT32_MAX;    // sizes and offsets are 32-bit signed
constexpr size_t kMaxShortString = TZLBFileRec::kShortStringSize - 1;
constexpr size_t kEntrySize = TZLBFileRec::kEncodedSize;
constexpr size_t kTrailerSize = TZLBArchiveRec::kEncodedSize;

// The component's texts.
constexpr const char* kNotOpen = "No archive is currently open";
constexpr const char* kNotFound = "Archive file not found";
constexpr const char* kUnableToOpen = "Unable to open file (%s)";
constexpr const char* kCorrupted = "The archive file appears to be corrupted";
constexpr const char* kUnableToReadList = "Unable to read archive file list";
constexpr const char* kIndexOutOfBounds = "Index out of bounds";
constexpr const char* kUnableToCreatePath = "Unable to create destination path";
// The %d here and in the next text is the member's index in the registry, counted from 0.
constexpr const char* kFileCorrupt = "File (%d) is corrupt";
constexpr const char* kFileFailedCrc = "File (%d) failed CRC check";
constexpr const char* kFileNotInArchive = "File not found in archive";
constexpr const char* kFileExists = "File already exists";
constexpr const char* kAlreadyInArchive = "%s already exists in the archive";
constexpr const char* kExtracting = "Extracting %s";
constexpr const char* kUpdating = "Updating %s";
constexpr const char16_t* kExtractingRegistry = u"Extracting archive registry";
constexpr const char16_t* kWritingRegistry = u"Writing archive registry";
// Failures of writing and naming, which the texts above do not cover.
constexpr const char* kUnableToWrite = "Unable to write archive file (%s)";
constexpr const char* kNameNotStorable = "The file name cannot be stored in the archive (%s)";
constexpr const char* kTooLarge = "The file is too large for the archive (%s)";
constexpr const char* kTooManyFiles = "The archive cannot hold more files (%s)";
// Extractions that would take more than there is room for.
constexpr const char* kNoSpace = "Not enough free space to extract into (%s)";
constexpr const char* kStreamTooLarge = "File (%d) is too large to extract into a stream";

template <class... Args>
[[noreturn]] void raise(const char* format, const Args&... args) {
    throw EZLBArchiveError(qxFormat(format, args...));
}

// A new member's data could not be read or compressed (or does not fit): the
// single-file operations raise text, AddFiles logs and skips the file.
struct SourceFailure {
    // Complete text, ready to be shown. Rewrite and the public methods turn this into
    // EZLBArchiveError, so it stays inside the component; AddFiles catches it file by file and
    // goes on with the next.
    std::u16string text;
};

// zlib refused to work (not an input/output failure).
struct ZlibFailure {};

// Changes the encoding and nothing else: a backslash stays a backslash, which on this machine is
// an ordinary character of a name.
std::string localPath(std::u16string_view path) {
    return qxUtf16ToUtf8(path);
}

// Levels without a case of their own get zlib's default. At level 0 the stream comes out longer
// than its input, so AppendMember ends up storing such a member uncompressed.
int zlibLevel(TFileCompressionLevel level) {
    switch (level) {
    case fcNone:
        return 0;
    case fcFastest:
        return 1;
    case fcMaximum:
        return 9;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

// Rounded to the nearest integer, halves to even.
int percentage(int64_t part, int64_t total) {
    // A total of 0, as for an empty member or while the registry is written, would otherwise
    // divide by zero.
    if (total <= 0)
        return 0;
    // 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38; nearbyint does this under the
    // default rounding mode.
    return static_cast<int>(std::nearbyint(double(part) / double(total) * 100.0));
}

// ---- names and keys ------------------------------------------------------

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Program-side names with "\" between folders, as the format has them.
std::u16string withBackslashes(std::u16string_view text) {
    std::u16string result(text);
    std::replace(result.begin(), result.end(), u'/', u'\\');
    return result;
}

// The folder part (up to and including the last separator) and the name.
std::u16string folderPart(std::u16string_view fileName) {
    // Walks back from the end to just behind the last separator of either kind. For
    // "C:/dane/a.txt" i stops at 8 and the result is "C:\dane\"; a bare "a.txt" brings i to 0 and
    // gives an empty folder.
    size_t i = fileName.size();
    while (i > 0 && !isSeparator(fileName[i - 1]))
        --i;
    return withBackslashes(fileName.substr(0, i));
}

std::u16string namePart(std::u16string_view fileName) {
    // The same walk as in folderPart, so folder and name together cover the whole text; a text
    // that ends in a separator has an empty name.
    size_t i = fileName.size();
    while (i > 0 && !isSeparator(fileName[i - 1]))
        --i;
    return std::u16string(fileName.substr(i));
}

// Everything up to and including the first ":" removed.
std::u16string withoutDrive(std::u16string_view folder) {
    // Turns "C:\dane\" into "\dane\". The leading backslash stays, and safeFolders later drops the
    // empty component it makes.
    const size_t colon = folder.find(u':');
    return std::u16string(colon == std::u16string_view::npos ? folder : folder.substr(colon + 1));
}

bool sameKey(std::u16string_view a, std::u16string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    // Full case folding makes "A.TXT" and "a.txt" one key. An ICU error counts as different, so a
    // failed comparison does not pass for a match.
    const int32_t order =
        u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                         static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
    return U_SUCCESS(status) && order == 0;
}

std::u16string memberKey(const TZLBFileRec& rec) {
    // Puts no separator between the two: a path made by NewEntry or RenameFileByName is empty or
    // ends in a backslash already.
    return rec.Path() + rec.Name();
}

// The bytes of text in code page 1250, cut at 255; a text that the code page
// cannot hold is refused, never stored with substitutes.
std::string diskName(std::u16string_view text, std::u16string_view fileName) {
    std::string bytes;
    if (!qxTryWideStringToString(text, kCodePage, bytes))
        throw SourceFailure{qxFormat(kNameNotStorable, fileName)};
    // Code page 1250 uses one byte for a character, so the cut cannot split one.
    if (bytes.size() > kMaxShortString)
        bytes.resize(kMaxShortString);
    return bytes;
}

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A stored name must be one plain component.
bool isSafeName(std::u16string_view name) {
    // An empty name or a dot name would make joinPath denote a folder instead of a file in it.
    if (name.empty() || name == u"." || name == u"..")
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char16_t c) { return isControl(c) || isSeparator(c); });
}

// The folders of a stored path, always below the target: empty and "."
// components are dropped (a leading "\" is a path saved without its drive);
// "..", a drive or a control character refuse the whole path.
bool safeFolders(std::u16string_view path, std::vector<std::u16string>& folders) {
    size_t from = 0;
    // The bound is inclusive so that the part after the last backslash is looked at too. "\dane\"
    // has the parts "", "dane" and "", and folders receives "dane" alone.
    while (from <= path.size()) {
        size_t to = path.find(u'\\', from);
        if (to == std::u16string_view::npos)
            to = path.size();
        const std::u16string_view part = path.substr(from, to - from);
        if (!part.empty() && part != u".") {
            // A slash inside a part would act as a separator on this machine and split one
            // component into two that were not looked at singly. On a refusal folders may already
            // hold earlier parts, so the caller has to drop them.
            if (part == u".." || part.find(u':') != std::u16string_view::npos ||
                std::any_of(part.begin(), part.end(),
                            [](char16_t c) { return isControl(c) || c == u'/'; }))
                return false;
            folders.emplace_back(part);
        }
        from = to + 1;
    }
    return true;
}

std::u16string joinPath(std::u16string_view folder, std::u16string_view name) {
    // An empty folder gives the bare name, a path relative to the current folder: "" and "a" make
    // "a", "/" and "a" make "/a", "x" and "a" make "x/a".
    std::u16string result(folder);
    if (!result.empty() && result.back() != u'/')
        result += u'/';
    result += name;
    return result;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates path and its missing parents (following what exists).
void forceDirectories(const std::string& path) {
    // Parents come first by recursion: "a/b/c" makes "a", then "a/b", then itself. The result of
    // mkdir is ignored, so callers have to look at the folder afterwards.
    if (path.empty() || isDirectory(path))
        return;
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        forceDirectories(path.substr(0, slash));
    ::mkdir(path.c_str(), 0777);
}

// Bytes the caller may still write on the file system that holds path, or
// the nearest folder above it that exists; -1 when that cannot be told.
int64_t freeSpace(const std::string& folder) {
    std::string path = folder.empty() ? std::string(".") : folder;
    struct stat st;
    // Climbs towards the root, since the destination may not exist yet. Trailing slashes go first
    // so that there is a last component to take off; "." and "/" end the climb even if stat fails
    // on them.
    while (::stat(path.c_str(), &st) != 0 && path != "." && path != "/") {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        path = qxpFolderOf(path);
    }
    struct statvfs fs;
    if (::statvfs(path.c_str(), &fs) != 0)
        return -1;
    // statvfs counts free blocks in units of f_frsize; f_bsize stands in where that is 0.
    const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // Tests by division because the product itself could overflow; more space than a signed 64-bit
    // number holds is reported as the largest such number.
    if (unit != 0 && fs.f_bavail > uint64_t(INT64_MAX) / unit)
        return INT64_MAX;
    return static_cast<int64_t>(fs.f_bavail * unit);
}

// A file operation whose failure raises the component's text instead of the
// file layer's error.
template <class F>
decltype(auto) orRaise(const std::u16string& failure, F&& operation) {
    // Hands back exactly what operation returns. Exceptions other than EqxpFileError,
    // EZLBArchiveError among them, pass through unchanged.
    try {
        return operation();
    } catch (const EqxpFileError&) {
        throw EZLBArchiveError(failure);
    }
}

TqxpOpenOptions readOnly() {
    return TqxpOpenOptions{};
}

// A file this component made and alone uses: read and written, shared with
// no one, never reached through a link.
TqxpOpenOptions ownFile() {
    TqxpOpenOptions options;
    options.access = TqxpAccess::ReadWrite;
    options.share = TqxpShare::None;
    options.noFollow = true;
    return options;
}

// A target file as a stream for extraction, written in large pieces.
class FileTarget final : public TZLBStream {
public:
    // Keeps a reference, so the file must outlive the stream. Nothing flushes on destruction:
    // whoever uses this class must call Flush at the end, or the last bytes are lost with the
    // buffer.
    explicit FileTarget(TqxpFile& file) : file_(file) { buffer_.reserve(kLargePiece); }
    size_t Read(void* buffer, size_t count) override {
        // Bytes still buffered must be in the file before it is read.
        Flush();
        const size_t n = file_.ReadAt(static_cast<uint64_t>(position_), buffer, count);
        position_ += static_cast<int64_t>(n);
        return n;
    }
    void Write(const void* buffer, size_t count) override {
        // Sixteen pieces of 4096 bytes fill the buffer to exactly 65536 and stay there; the
        // seventeenth would pass the limit and sends them to the file first.
        if (buffer_.size() + count > kLargePiece)
            Flush();
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        position_ += static_cast<int64_t>(count);
    }
    int64_t Position() const override { return position_; }
    void SetPosition(int64_t position) override {
        Flush();
        position_ = position;
    }
    int64_t Size() const override {
        // The file may be shorter than position_ while bytes wait in the buffer, or longer after a
        // move backwards, hence the larger of the two.
        return std::max(static_cast<int64_t>(file_.Size()), position_);
    }
    void Flush() {
        // The buffered bytes are the ones just before position_, so they start that many bytes
        // back: position 70000 with 4464 bytes buffered writes at 65536. This is why Read and
        // SetPosition flush before they change position_.
        const int64_t at = position_ - static_cast<int64_t>(buffer_.size());
        file_.WriteAt(static_cast<uint64_t>(at), buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    TqxpFile& file_;
    std::vector<uint8_t> buffer_;
    int64_t position_ = 0; // where the next byte goes, buffered bytes included
};

// Reads the archive ahead in large pieces; member data is still handed on
// in pieces of 4096 bytes.
class ArchiveReader {
public:
    explicit ArchiveReader(TqxpFile& file) : file_(file), buffer_(kLargePiece) {}
    void Seek(int64_t position) {
        position_ = static_cast<uint64_t>(position);
        // Equal marks mean an empty buffer, so the following call of Next reads from the new
        // position.
        begin_ = end_ = 0;
    }
    // Between 1 and max bytes; the end of the file raises.
    const uint8_t* Next(size_t max, size_t& count) {
        // Refills once the last byte has been handed out. The pointer returned leads into buffer_
        // and holds until a later call refills it, so callers must use the bytes up before they
        // ask again.
        if (begin_ == end_) {
            begin_ = 0;
            end_ = file_.ReadAt(position_, buffer_.data(), buffer_.size());
            if (end_ == 0)
                throw EqxpFileError(TqxpFileOp::Read, file_.Path(), 0);
            position_ += end_;
        }
        // Can be less than max: with 100 bytes left in the buffer and 4096 asked for, the caller
        // gets 100 and has to call again.
        count = std::min(max, end_ - begin_);
        const uint8_t* data = buffer_.data() + begin_;
        begin_ += count;
        return data;
    }
    void ReadExact(uint8_t* out, size_t count) {
        while (count > 0) {
            size_t n;
            const uint8_t* data = Next(count, n);
            std::memcpy(out, data, n);
            out += n;
            count -= n;
        }
    }

private:
    TqxpFile& file_;
    std::vector<uint8_t> buffer_;
    uint64_t position_ = 0; // of the byte after the buffer
    size_t begin_ = 0, end_ = 0;
};

// The data of a new member, readable twice (compressing, then storing when
// compression did not pay).
class MemberSource {
public:
    virtual ~MemberSource() = default;
    // Returns 0 at the end of the data, which deflateAll takes as the sign to finish the stream; a
    // short count before the end does no harm.
    virtual size_t Read(void* buffer, size_t count) = 0; // raises SourceFailure
    virtual void Rewind() = 0;
    // Serves the early size limit, the choice of a spill file and the progress total; the counts
    // stored in the entry come from the bytes really read.
    virtual int64_t Size() = 0;
};

class FileSource final : public MemberSource {
public:
    FileSource(TqxpFileSystem& files, const std::u16string& fileName)
        : failure_(qxFormat(kUnableToOpen, fileName)) {
        // A failure to open becomes SourceFailure at once, so AddFiles can skip the file before
        // any of it reaches the archive.
        try {
            file_ = files.Open(localPath(fileName), readOnly());
            size_ = static_cast<int64_t>(file_->Size());
        } catch (const EqxpFileError&) {
            throw SourceFailure{failure_};
        }
    }
    size_t Read(void* buffer, size_t count) override {
        try {
            // Reads by explicit offset, so Rewind merely resets position_ and needs no call on the
            // file.
            const size_t n = file_->ReadAt(position_, buffer, count);
            position_ += n;
            return n;
        } catch (const EqxpFileError&) {
            throw SourceFailure{failure_};
        }
    }
    void Rewind() override { position_ = 0; }
    int64_t Size() override { return size_; }

private:
    std::u16string failure_;
    std::unique_ptr<TqxpFile> file_;
    int64_t size_ = 0;
    uint64_t position_ = 0;
};

class StreamSource final : public MemberSource {
public:
    StreamSource(TZLBStream& stream, const std::u16string& fileName)
        : stream_(stream), failure_(qxFormat(kUnableToOpen, fileName)) {
        // Takes the stream from its beginning wherever its position stood, so the whole content
        // becomes the member.
        Rewind();
    }
    size_t Read(void* buffer, size_t count) override {
        // The stream belongs to the caller and may throw anything; whatever it is becomes
        // SourceFailure with the member's name in the text.
        try {
            return stream_.Read(buffer, count);
        } catch (...) {
            throw SourceFailure{failure_};
        }
    }
    void Rewind() override {
        try {
            stream_.SetPosition(0);
        } catch (...) {
            throw SourceFailure{failure_};
        }
    }
    int64_t Size() override {
        try {
            return stream_.Size();
        } catch (...) {
            throw SourceFailure{failure_};
        }
    }

private:
    TZLBStream& stream_;
    std::u16string failure_;
};

struct DeflateResult {
    int64_t in = 0;   // bytes consumed
    int64_t out = 0;  // bytes produced
    uint32_t crc = 0; // of the bytes consumed
};

// Deflates everything read() yields into write(), in the zlib format with
// window bits 15 and memory level 8. progress(bytes consumed) follows each
// full output buffer handed on. Input beyond maxIn stops with tooLarge().
DeflateResult deflateAll(int level, const std::function<size_t(void*, size_t)>& read,
                         const std::function<void(const void*, size_t)>& write,
                         const std::function<void(int64_t)>& progress, int64_t maxIn,
                         const std::function<void()>& tooLarge) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ZlibFailure{};
    // Frees zlib's state also when a callback throws, which is how tooLarge and a failing source
    // leave the loop.
    struct End {
        z_stream& zs;
        ~End() { deflateEnd(&zs); }
    } end{zs};
    // Kept from call to call: fresh buffers would cost page faults each time.
    static thread_local std::vector<uint8_t> in(kLargePiece), out(kLargePiece);
    DeflateResult result;
    // The two buffers belong to the thread, not to the call: a callback that compressed something
    // else on this thread while the loop runs would overwrite the input that zs still points to.
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    bool finished = false;
    while (!finished) {
        const size_t n = read(in.data(), in.size());
        result.crc = static_cast<uint32_t>(crc32(result.crc, in.data(), static_cast<uInt>(n)));
        result.in += static_cast<int64_t>(n);
        // Counts the bytes really read, since a source can deliver more than its Size said.
        // tooLarge has to throw for this to stop the loop; if it returns, compression goes on.
        if (result.in > maxIn)
            tooLarge();
        // An empty read is the end of the input; from then on Z_FINISH must be passed until zlib
        // reports Z_STREAM_END.
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        for (;;) {
            const int rc = deflate(&zs, flush);
            // Z_BUF_ERROR is let through: it says that a call could make no progress, which
            // happens when the output buffer filled up just as the input piece ran out.
            if (rc == Z_STREAM_ERROR)
                throw ZlibFailure{};
            // Looked at before Z_STREAM_END, because a full buffer must be handed on even when the
            // stream has just ended. The further deflate call then adds no bytes and reports
            // Z_STREAM_END again, which leaves rest at 0.
            if (zs.avail_out == 0) {
                write(out.data(), out.size());
                result.out += static_cast<int64_t>(out.size());
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                progress(static_cast<int64_t>(zs.total_in));
                continue;
            }
            if (rc == Z_STREAM_END) {
                finished = true;
                break;
            }
            // The piece is used up and zlib still had room for output, so nothing is pending that
            // could be had without more input.
            if (zs.avail_in == 0 && flush == Z_NO_FLUSH)
                break;
        }
    }
    // The tail that did not fill a buffer: with avail_out at 65000 of 65536, 536 bytes remain to
    // be written.
    const size_t rest = out.size() - zs.avail_out;
    if (rest > 0)
        write(out.data(), rest);
    result.out += static_cast<int64_t>(rest);
    return result;
}

} // namespace

// what_ is made from the member because the parameter has been moved from by then; this needs
// message_ to be declared before what_.
EZLBArchiveError::EZLBArchiveError(std::u16string message)
    : message_(std::move(message)), what_(qxUtf16ToUtf8(message_)) {}

// ---- memory stream ---------------------------------------------------------

size_t TZLBMemoryStream::Read(void* buffer, size_t count) {
    // At or past the end n is 0, which StreamSource passes on as the end of the data.
    const size_t n = position_ < data_.size() ? std::min(count, data_.size() - position_) : 0;
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

void TZLBMemoryStream::Write(const void* buffer, size_t count) {
    // Overwrites inside the data and grows it past the end: 10 bytes held, position 8 and 4
    // written give 12 bytes, while position 20 would give 24.
    if (position_ + count > data_.size())
        data_.resize(position_ + count);
    std::memcpy(data_.data() + position_, buffer, count);
    position_ += count;
}

void TZLBMemoryStream::SetPosition(int64_t position) {
    // A negative position becomes 0; one beyond the end is accepted, and a following Write makes
    // the data reach it.
    position_ = static_cast<size_t>(std::max<int64_t>(position, 0));
}

// ---- the new archive being written ------------------------------------------

// The temporary file of a rewrite: appended to only, with the running CRC of
// everything written, and the registry that goes with it.
class TZLBArchive::Writer {
public:
    // Takes over the open file and writes from offset 0, so the file has to be empty. Both failure
    // texts name the archive, not the temporary file.
    Writer(std::unique_ptr<TqxpFile> file, TZLBArchive& owner)
        : file_(std::move(file)), owner_(owner),
          writeFailure_(qxFormat(kUnableToWrite, owner.fArchive)),
          readFailure_(qxFormat(kUnableToOpen, owner.fArchive)) {}

    // A point to return to. The CRC is saved with the position because it cannot be worked back
    // from the bytes that are cut off.
    struct Mark {
        int64_t position;
        uint32_t crc;
    };

    // In the order of the future registry. Entries go in after their data is in the file, and
    // Finish encodes the list as it stands then, so RenameFileByName can still alter one.
    std::vector<TZLBFileRec> entries;

    int64_t Position() const { return position_; }
    Mark Here() const { return {position_, crc_}; }
    void Rollback(const Mark& mark) {
        // Cuts the file first; if that raises, position_ and crc_ have not been touched.
        orRaise(writeFailure_, [&] { file_->Resize(static_cast<uint64_t>(mark.position)); });
        position_ = mark.position;
        crc_ = mark.crc;
    }

    void Append(const void* data, size_t count) {
        // CRC and position move on after the write has succeeded, so they describe bytes that are
        // in the file. OpenArchive later computes the same CRC over the same bytes.
        orRaise(writeFailure_,
                [&] { file_->WriteAt(static_cast<uint64_t>(position_), data, count); });
        crc_ = ZLBCrc32(crc_, data, count);
        position_ += static_cast<int64_t>(count);
    }

    // length bytes of the old archive from offset on.
    void CopyFrom(TqxpFile& old, int64_t offset, int64_t length) {
        uint8_t buffer[kPiece];
        while (length > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(length, kPiece));
            // A failure to read gets the text for opening the archive, while Append raises the one
            // for writing.
            orRaise(readFailure_,
                    [&] { old.ReadExactAt(static_cast<uint64_t>(offset), buffer, n); });
            Append(buffer, n);
            offset += static_cast<int64_t>(n);
            length -= static_cast<int64_t>(n);
        }
    }

    // Copies a member of the old archive and registers it at its new start.
    void CopyMember(TqxpFile& old, TZLBFileRec rec) {
        const int64_t start = position_;
        // Tested before a byte is copied, so that the new start and the end of the data fit into
        // 32-bit signed numbers.
        CheckFits(start + rec.csize, owner_.fArchive);
        CopyFrom(old, rec.start, rec.csize);
        // Copied members are packed one behind the other, so offsets can shrink: with areas 0 to
        // 99, 100 to 149 and 150 to 179, leaving out the second moves the third to 100.
        rec.start = static_cast<int32_t>(start);
        entries.push_back(std::move(rec));
    }

    // Appends a new member's data and registers rec with its numbers.
    // largeToFile: data above the memory limit deflates into a file.
    void AppendMember(MemberSource& source, TZLBFileRec rec, const std::u16string& fileName,
                      bool largeToFile) {
        // Works in two steps: the source is first compressed completely outside the archive, then
        // either the compressed or the original bytes are appended. A source that fails in the
        // first step thus leaves the archive untouched; in the second the writer is rolled back to
        // mark. The entry is registered last, so a failed member leaves none.
        const std::u16string tooLarge = qxFormat(kTooLarge, fileName);
        const auto refuse = [&] { throw SourceFailure{tooLarge}; };
        if (entries.size() >= size_t(kZLBMaxFileCount))
            throw SourceFailure{qxFormat(kTooManyFiles, fileName)};
        // An early refusal by the stated size; deflateAll applies the same limit to the bytes it
        // really reads.
        const int64_t size = source.Size();
        if (size > kMaxSize)
            refuse();
        const Mark mark = Here();
        const int level = zlibLevel(owner_.fCompressionLevel);

        std::string& memory = memory_;
        memory.clear();
        std::u16string spillName;
        // Holds a reference to spillName because the name is filled in later; while it is empty
        // there is no file to remove.
        struct Remove {
            TqxpFileSystem& files;
            std::u16string& name;
            ~Remove() {
                if (!name.empty())
                    try {
                        files.Remove(localPath(name));
                    } catch (const EqxpFileError&) {
                        // A left-over file under a random name harms nothing.
                    }
            }
        } removeSpill{owner_.files_, spillName};
        std::unique_ptr<TqxpFile> spill; // closed before its name is removed
        uint64_t spilled = 0;
        // Without largeToFile the compressed data stays in memory whatever its size; the
        // operations on a single file work that way.
        if (largeToFile && size > kMemoryLimit) {
            try {
                owner_.GetTempArchiveName(spillName);
            } catch (const EZLBArchiveError& e) {
                // Recast as a failure of this one source, so AddFiles logs it and carries on
                // instead of giving up the whole rewrite.
                throw SourceFailure{e.Message()};
            }
            try {
                spill = owner_.files_.Open(localPath(spillName), ownFile());
            } catch (const EqxpFileError&) {
                throw SourceFailure{qxFormat(kUnableToOpen, fileName)};
            }
        }
        DeflateResult deflated;
        try {
            deflated = deflateAll(
                level, [&](void* b, size_t n) { return source.Read(b, n); },
                [&](const void* b, size_t n) {
                    if (spill) {
                        spill->WriteAt(spilled, b, n);
                        spilled += n;
                    } else {
                        memory.append(static_cast<const char*>(b), n);
                    }
                },
                [&](int64_t consumed) { owner_.DoProgress(consumed); }, kMaxSize, refuse);
        } catch (const EqxpFileError&) {
            // Stems from writing the spill file, as a read error of the source already arrives as
            // SourceFailure.
            throw SourceFailure{qxFormat(kUnableToOpen, fileName)};
        } catch (const ZlibFailure&) {
            throw SourceFailure{qxFormat(kUnableToOpen, fileName)};
        }

        rec.start = static_cast<int32_t>(position_);
        // The count of bytes read, which can differ from source.Size() if the data changed in
        // between.
        rec.osize = static_cast<int32_t>(deflated.in);
        // Compression has to win by at least one byte: 1000 bytes deflated to 999 are kept
        // compressed, deflated to 1000 they are stored. Empty data deflates to a few bytes of
        // framing, so it too is stored, with csize 0.
        if (deflated.out < deflated.in) {
            // Nothing has been appended at this point, here or in the other branch, so a refusal
            // needs no rollback.
            CheckFits(position_ + deflated.out, fileName);
            if (spill) {
                CopyFromSource(*spill, deflated.out, mark, fileName);
            } else {
                Append(memory.data(), memory.size());
            }
            rec.csize = static_cast<int32_t>(deflated.out);
            rec.CRC = deflated.crc;
            rec.Status = fsCompressed;
            rec.CompressionLevel = owner_.fCompressionLevel;
        } else {
            CheckFits(position_ + deflated.in, fileName);
            // Stored as it is: read once more, and what is stored is what the
            // numbers describe even if the file changed meanwhile.
            source.Rewind();
            uint8_t buffer[kPiece];
            uint32_t crc = 0;
            int64_t copied = 0;
            for (;;) {
                size_t n;
                try {
                    n = source.Read(buffer, sizeof buffer);
                } catch (const SourceFailure&) {
                    // Part of the member may already be in the archive file; without the rollback
                    // AddFiles would go on behind those stray bytes.
                    Rollback(mark);
                    throw;
                }
                if (n == 0)
                    break;
                copied += static_cast<int64_t>(n);
                // Tested before the piece is appended, so the room that CheckFits granted is not
                // exceeded. A source that grew is refused here, one that shrank after the loop.
                if (copied > deflated.in) {
                    Rollback(mark);
                    throw SourceFailure{qxFormat(kUnableToOpen, fileName)};
                }
                crc = ZLBCrc32(crc, buffer, n);
                Append(buffer, n);
            }
            if (copied != deflated.in) {
                Rollback(mark);
                throw SourceFailure{qxFormat(kUnableToOpen, fileName)};
            }
            rec.csize = rec.osize;
            rec.CRC = crc;
            rec.Status = fsStored;
            rec.CompressionLevel = fcNone;
        }
        entries.push_back(std::move(rec));
    }

    // Registry (deflated, or raw when zlib fails) and trailer.
    void Finish() {
        CheckFits(position_, owner_.fArchive);
        TZLBArchiveRec trailer;
        // The data area ends here and the registry begins at this very offset; ReadRegistry finds
        // it by ArchiveSize.
        trailer.ArchiveSize = static_cast<int32_t>(position_);
        trailer.FileCount = static_cast<int32_t>(entries.size());
        trailer.Version = kFormatVersion;
        std::string registry(entries.size() * kEntrySize, '\0');
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].Encode(reinterpret_cast<uint8_t*>(&registry[i * kEntrySize]));
        owner_.StartProgress(ifWritingRegistry, kWritingRegistry, 0);
        const Mark mark = Here();
        try {
            size_t at = 0;
            deflateAll(
                zlibLevel(owner_.fCompressionLevel),
                [&](void* b, size_t n) {
                    // Hands out the registry piece by piece; once at has reached its end, n
                    // becomes 0 and deflateAll finishes the stream.
                    n = std::min(n, registry.size() - at);
                    std::memcpy(b, registry.data() + at, n);
                    at += n;
                    return n;
                },
                [&](const void* b, size_t n) { Append(b, n); },
                [&](int64_t) { owner_.DoProgress(); }, kMaxSize, [] {});
            CheckFits(position_, owner_.fArchive);
            trailer.RegistrySize = static_cast<int32_t>(position_ - mark.position);
            trailer.CompressedRegistry = true;
        } catch (const ZlibFailure&) {
            // Compressed bytes that were already appended go again, and with them their share of
            // the CRC, before the raw registry takes their place.
            Rollback(mark);
            Append(registry.data(), registry.size());
        }
        // Taken before the trailer is appended: the CRC covers data area and registry, and
        // OpenArchive ends its own sum at the same place.
        trailer.CRC = crc_;
        uint8_t bytes[kTrailerSize];
        trailer.Encode(bytes);
        Append(bytes, sizeof bytes);
    }

    TqxpFile& File() { return *file_; }

private:
    // Sizes and offsets must stay 32-bit signed numbers.
    static void CheckFits(int64_t end, const std::u16string& name) {
        // end is the offset just after the bytes in question; INT32_MAX itself still fits.
        if (end > kMaxSize)
            throw SourceFailure{qxFormat(kTooLarge, name)};
    }

    // Spilled compressed data into the archive; a read failure is the
    // source's, a write failure the archive's.
    void CopyFromSource(TqxpFile& source, int64_t length, const Mark& mark,
                        const std::u16string& fileName) {
        uint8_t buffer[kPiece];
        uint64_t offset = 0;
        while (length > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(length, kPiece));
            try {
                source.ReadExactAt(offset, buffer, n);
            } catch (const EqxpFileError&) {
                Rollback(mark);
                throw SourceFailure{qxFormat(kUnableToOpen, fileName)};
            }
            Append(buffer, n);
            offset += n;
            length -= static_cast<int64_t>(n);
        }
    }

    std::unique_ptr<TqxpFile> file_;
    TZLBArchive& owner_;
    std::u16string writeFailure_; // the texts of failures of the new and the old archive
    std::u16string readFailure_;
    int64_t position_ = 0;
    uint32_t crc_ = 0;
    std::string memory_; // a member's compressed data, kept for the next member
};

// ---- the component -----------------------------------------------------------

TZLBArchive::TZLBArchive() : files_(qxpLocalFileSystem()) {}

TZLBArchive::TZLBArchive(TqxpFileSystem& aFiles) : files_(aFiles) {}

TZLBArchive::~TZLBArchive() {
    // Set first because CloseArchive reports progress, and DoProgress stays silent once this flag
    // is up.
    fDestroying = true;
    if (!fArchive.empty())
        CloseArchive();
}

void TZLBArchive::CheckOpen() const {
    if (fArchive.empty())
        raise(kNotOpen);
}

// What total counts depends on the task: bytes of the source when adding or updating, original
// bytes when extracting, decoded registry bytes when opening.
void TZLBArchive::StartProgress(TInternalFlags flag, std::u16string text, int64_t total) {
    fProgressFlag = flag;
    fProgressText = std::move(text);
    fProgressTotal = total;
    fProgressIndex = 0;
}

void TZLBArchive::DoProgress(int64_t position) {
    if (fDestroying || !OnProgress)
        return;
    // Adding and updating pass the position in, since the compressor knows it; extracting and
    // opening advance fProgressIndex themselves before they call. Writing the registry has a total
    // of 0 and so reports 0 percent.
    switch (fProgressFlag) {
    case ifClear:
        OnProgress(fArchive, 0);
        break;
    case ifAdding:
    case ifUpdating:
        OnProgress(fProgressText, percentage(position, fProgressTotal));
        break;
    default:
        OnProgress(fProgressText, percentage(fProgressIndex, fProgressTotal));
        break;
    }
}

void TZLBArchive::ReportClear() {
    fProgressFlag = ifClear;
    DoProgress();
}

bool TZLBArchive::OpenArchive(const std::u16string& fileName) {
    // Whatever was open is given up first, even if the new file then turns out to be unusable.
    CloseArchive();
    // An empty name thus merely closes, and this is the one case that returns false; failures
    // raise.
    if (fileName.empty())
        return false;
    const std::string local = localPath(fileName);
    const std::u16string unableToOpen = qxFormat(kUnableToOpen, fileName);
    if (!orRaise(unableToOpen, [&] { return files_.Exists(local); }))
        raise(kNotFound);
    std::unique_ptr<TqxpFile> file =
        orRaise(unableToOpen, [&] { return files_.Open(local, readOnly()); });
    // From here on the object counts as open, so the failures below have to go through
    // CloseArchive before they raise.
    fArchive = fileName;
    const std::u16string corrupted = qxFormat(kCorrupted);
    int64_t size = 0;
    try {
        size = orRaise(corrupted, [&] { return static_cast<int64_t>(file->Size()); });
        // An existing file of 0 bytes skips the trailer and opens with the details that
        // CloseArchive left.
        if (size > 0) {
            // Something that short holds no trailer: it is no archive.
            if (size < static_cast<int64_t>(kTrailerSize))
                raise(kCorrupted);
            const int64_t registryEnd = size - static_cast<int64_t>(kTrailerSize);
            // Sums up everything before the trailer, so a changed byte in member data shows at
            // opening and not first at extraction.
            uint32_t crc = 0;
            uint8_t buffer[kCrcPiece];
            for (int64_t at = 0; at < registryEnd;) {
                const size_t n =
                    static_cast<size_t>(std::min<int64_t>(registryEnd - at, kCrcPiece));
                orRaise(corrupted,
                        [&] { file->ReadExactAt(static_cast<uint64_t>(at), buffer, n); });
                crc = ZLBCrc32(crc, buffer, n);
                at += static_cast<int64_t>(n);
            }
            uint8_t bytes[kTrailerSize];
            orRaise(corrupted, [&] {
                file->ReadExactAt(static_cast<uint64_t>(registryEnd), bytes, sizeof bytes);
            });
            const TZLBArchiveRec trailer = TZLBArchiveRec::Decode(bytes);
            // A matching CRC does not make the numbers plausible, so they are tested as well. The
            // data area must end at or before the trailer; ReadRegistry relies on this for a count
            // of available bytes that is not negative.
            if (trailer.CRC != crc || trailer.ArchiveSize < 0 ||
                trailer.ArchiveSize > registryEnd || trailer.FileCount < 0 ||
                trailer.FileCount > kZLBMaxFileCount)
                raise(kCorrupted);
            fArchiveDetails = trailer;
        }
    } catch (const EZLBArchiveError&) {
        CloseArchive();
        throw;
    }
    try {
        ReadRegistry(*file, size);
        if (OnArchiveOpened)
            OnArchiveOpened(*this);
    } catch (...) {
        // Takes in failures of the OnArchiveOpened handler too: whatever went wrong, the caller is
        // left with a closed archive and this one text.
        CloseArchive();
        raise(kUnableToReadList);
    }
    ReportClear();
    return true;
}

void TZLBArchive::ReadRegistry(TqxpFile& file, int64_t fileSize) {
    const TZLBArchiveRec& trailer = fArchiveDetails;
    if (trailer.FileCount == 0)
        return;
    const int64_t wanted = int64_t(trailer.FileCount) * int64_t(kEntrySize);
    // The bytes between the data area and the trailer. Were the trailer 40 bytes long, a file of
    // 1000 bytes with a data area of 700 would leave 260 for the registry.
    int64_t available = fileSize - int64_t(kTrailerSize) - trailer.ArchiveSize;
    uint64_t at = static_cast<uint64_t>(trailer.ArchiveSize); // the next byte to read
    // Entries are decoded as their bytes arrive, so what the registry holds
    // grows with what the file really has, whatever FileCount claims.
    uint8_t entry[kEntrySize];
    size_t filled = 0;
    // Entries need not line up with the pieces. Were an entry 600 bytes long, a piece of 4096
    // would complete six and leave 496 bytes in entry for the next call to fill up.
    const auto take = [&](const uint8_t* bytes, size_t count) {
        while (count > 0) {
            const size_t n = std::min(count, kEntrySize - filled);
            std::memcpy(entry + filled, bytes, n);
            filled += n;
            bytes += n;
            count -= n;
            if (filled == kEntrySize) {
                AddRegistryEntry(entry);
                filled = 0;
            }
        }
    };
    uint8_t in[kPiece];
    if (!trailer.CompressedRegistry) {
        // The trailer is no part of the registry.
        if (wanted > available)
            raise(kUnableToReadList);
        for (int64_t left = wanted; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, kPiece));
            file.ReadExactAt(at, in, n);
            at += n;
            take(in, n);
            left -= static_cast<int64_t>(n);
        }
    } else {
        StartProgress(ifOpening, kExtractingRegistry, wanted);
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            raise(kUnableToReadList);
        struct End {
            z_stream& zs;
            ~End() { inflateEnd(&zs); }
        } end{zs};
        uint8_t out[kPiece];
        while (fProgressIndex < wanted) {
            // Asks for no more than the entries still due; a stream that would inflate further is
            // found out by the loop after this one.
            const size_t want =
                static_cast<size_t>(std::min<int64_t>(wanted - fProgressIndex, kPiece));
            zs.next_out = out;
            zs.avail_out = static_cast<uInt>(want);
            while (zs.avail_out > 0) {
                if (zs.avail_in == 0) {
                    // Limited by available, so the trailer is never fed to zlib as registry data.
                    // At 0 the bytes are used up while entries are still missing.
                    const size_t n = static_cast<size_t>(std::min<int64_t>(available, kPiece));
                    if (n == 0)
                        raise(kUnableToReadList);
                    file.ReadExactAt(at, in, n);
                    at += n;
                    available -= static_cast<int64_t>(n);
                    zs.next_in = in;
                    zs.avail_in = static_cast<uInt>(n);
                }
                const int rc = inflate(&zs, Z_NO_FLUSH);
                // The stream may end exactly with the last byte wanted, but not before it.
                if (rc == Z_STREAM_END && zs.avail_out > 0)
                    raise(kUnableToReadList);
                // Z_BUF_ERROR counts as damage here, since inflate is called with input at hand
                // and room for output.
                if (rc != Z_OK && rc != Z_STREAM_END)
                    raise(kUnableToReadList);
            }
            take(out, want);
            fProgressIndex += static_cast<int64_t>(want);
            DoProgress();
        }
        // The stream ends with the last entry, and the trailer follows it:
        // nothing more inflates and nothing lies between.
        uint8_t extra;
        // Having the last entry does not mean that zlib has seen the end: the final block mark and
        // the checksum may still be unread. inflate therefore gets room for a single byte, which
        // must stay unused until Z_STREAM_END comes; if the stream had already ended, it says so
        // again.
        for (;;) {
            zs.next_out = &extra;
            zs.avail_out = 1;
            if (zs.avail_in == 0 && available > 0) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(available, kPiece));
                file.ReadExactAt(at, in, n);
                at += n;
                available -= static_cast<int64_t>(n);
                zs.next_in = in;
                zs.avail_in = static_cast<uInt>(n);
            }
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (zs.avail_out == 0 || (rc != Z_OK && rc != Z_STREAM_END))
                raise(kUnableToReadList);
            if (rc == Z_STREAM_END)
                break;
            // No input is left that could bring the end, so the stream is cut short.
            if (zs.avail_in == 0 && available == 0)
                raise(kUnableToReadList);
        }
        if (zs.avail_in > 0 || available > 0)
            raise(kUnableToReadList);
    }
    // No two members share stored bytes: the writer never makes such an
    // archive, and extracting one would inflate the same bytes again and
    // again. Empty members hold no bytes and may sit anywhere.
    std::vector<std::pair<int32_t, int32_t>> areas;
    for (const TZLBFileRec& rec : fArchiveRegistry)
        if (rec.csize > 0)
            areas.emplace_back(rec.start, rec.csize);
    // Once sorted by start, it is enough to compare neighbours: (0, 100) and (100, 20) pass, while
    // (0, 100) and (90, 20) fail because 100 is greater than 90.
    std::sort(areas.begin(), areas.end());
    for (size_t i = 1; i < areas.size(); ++i)
        if (int64_t(areas[i - 1].first) + areas[i - 1].second > areas[i].first)
            raise(kUnableToReadList);
}

void TZLBArchive::AddRegistryEntry(const uint8_t* bytes) {
    TZLBFileRec rec = TZLBFileRec::Decode(bytes);
    // A stored member must have equal sizes because ExtractMember reads osize raw bytes for it,
    // while the area test looks at csize. The end of the area is computed in 64 bits so that start
    // plus csize cannot wrap.
    const bool valid =
        rec.osize >= 0 && rec.csize >= 0 && rec.start >= 0 &&
        int64_t(rec.start) + rec.csize <= fArchiveDetails.ArchiveSize &&
        (rec.Status == fsCompressed || (rec.Status == fsStored && rec.csize == rec.osize));
    if (!valid)
        raise(kUnableToReadList);
    fArchiveRegistry.push_back(std::move(rec));
}

void TZLBArchive::CreateArchive(const std::u16string& fileName) {
    CloseArchive();
    if (fileName.empty())
        return;
    bool exists = true; // unless the file system says otherwise
    try {
        exists = files_.Exists(localPath(fileName));
    } catch (const EqxpFileError&) {
    }
    if (exists)
        raise(kFileExists);
    fArchive = fileName;
    // Nothing is on disk yet. The flag tells KeepDataArea that there is no old file to copy; the
    // first Rewrite makes the file and clears the flag by closing and reopening.
    fNewArchive = true;
    if (OnArchiveOpened)
        OnArchiveOpened(*this);
}

void TZLBArchive::CloseArchive() {
    std::vector<TZLBFileRec>().swap(fArchiveRegistry); // its memory too
    fNewArchive = false;
    fArchiveDetails = TZLBArchiveRec();
    fArchive.clear();
    // Comes after the name is cleared, so the handler is given an empty name and 0.
    ReportClear();
}

int TZLBArchive::FileCount() const {
    CheckOpen();
    return static_cast<int>(fArchiveRegistry.size());
}

TZLBFileRec TZLBArchive::GetFileItem(int index) const {
    // Works without CheckOpen, since a closed archive has an empty registry and any index is out
    // of bounds.
    if (index < 0 || index >= static_cast<int>(fArchiveRegistry.size()))
        raise(kIndexOutOfBounds);
    return fArchiveRegistry[static_cast<size_t>(index)];
}

std::u16string TZLBArchive::FileKey(std::u16string_view fileName, bool dropDrive) const {
    // Makes "C:/dane/a.txt" into "\dane\a.txt" with dropDrive and into "C:\dane\a.txt" without it;
    // the first has the form NewEntry stores when fSavePaths is set.
    const std::u16string folder = folderPart(fileName);
    return (dropDrive ? withoutDrive(folder) : folder) + namePart(fileName);
}

int TZLBArchive::FindKey(std::u16string_view key) const {
    // Callers may write the key with slashes. If several members have the same key, the first in
    // the registry wins.
    const std::u16string wanted = withBackslashes(key);
    for (size_t i = 0; i < fArchiveRegistry.size(); ++i)
        if (sameKey(memberKey(fArchiveRegistry[i]), wanted))
            return static_cast<int>(i);
    return -1;
}

int TZLBArchive::FileInArchive(const std::u16string& fileName) const {
    CheckOpen();
    return FindKey(FileKey(fileName, fSavePaths));
}

// ---- extracting ----------------------------------------------------------------

void TZLBArchive::ExtractMember(TqxpFile& archive, int index, TZLBStream& target, bool all) {
    // Delivers exactly osize bytes to target or raises. The index must be valid, which the callers
    // have seen to. Bytes reach target before the CRC is known, so after a failure the target
    // holds data that must not be used; ExtractToFolder handles this by not committing its file.
    const TZLBFileRec& rec = fArchiveRegistry[static_cast<size_t>(index)];
    StartProgress(ifExtracting, qxFormat(kExtracting, rec.Name()), rec.osize);
    ArchiveReader reader(archive);
    uint32_t crc = 0;
    uint8_t out[kPiece];
    z_stream zs{};
    // Set once inflateInit has succeeded, so that inflateEnd runs for a stream that was set up and
    // for no other; nextPiece also goes by it to tell compressed from stored data.
    bool inflating = false;
    struct End {
        z_stream& zs;
        bool& inflating;
        ~End() {
            if (inflating)
                inflateEnd(&zs);
        }
    } end{zs, inflating};
    int64_t input = rec.csize; // never read past the member's stored data
    // One piece of at most 4096 original bytes into out.
    const auto nextPiece = [&](size_t want) {
        // Stored data needs no bound of its own: AddRegistryEntry made sure that osize and csize
        // are equal.
        if (!inflating) {
            reader.ReadExact(out, want);
            return;
        }
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(want);
        while (zs.avail_out > 0) {
            if (zs.avail_in == 0) {
                // The member's bytes are used up before the piece is full; reading on would feed
                // what follows the member to zlib.
                if (input == 0)
                    throw ZlibFailure{};
                size_t n;
                // Points straight into the reader's buffer, without a copy; this holds because
                // Next is not called again until avail_in is 0.
                const uint8_t* data =
                    reader.Next(static_cast<size_t>(std::min<int64_t>(input, kLargePiece)), n);
                input -= static_cast<int64_t>(n);
                zs.next_in = const_cast<Bytef*>(data);
                zs.avail_in = static_cast<uInt>(n);
            }
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if ((rc == Z_STREAM_END && zs.avail_out > 0) || (rc != Z_OK && rc != Z_STREAM_END))
                throw ZlibFailure{};
        }
    };
    try {
        reader.Seek(rec.start);
        if (rec.Status == fsCompressed) {
            if (inflateInit(&zs) != Z_OK)
                throw ZlibFailure{};
            inflating = true;
        }
    } catch (...) {
        raise(kFileCorrupt, index);
    }
    while (fProgressIndex < rec.osize) {
        // For osize 10000 the pieces are 4096, 4096 and 1808 bytes; an empty member skips the
        // loop.
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(rec.osize - fProgressIndex, kPiece));
        // A target that cannot be written ends here too, so this text can stem from the target as
        // well as from damaged data.
        try {
            nextPiece(want);
            target.Write(out, want);
        } catch (...) {
            raise(kFileCorrupt, index);
        }
        // Computed over the original bytes, as in AppendMember, for stored and compressed members
        // alike.
        if (fCheckCRC)
            crc = ZLBCrc32(crc, out, want);
        fProgressIndex += static_cast<int64_t>(want);
        DoProgress();
    }
    // A compressed member's stream ends where its stated size does, within
    // its stored bytes: a stream that inflates further, is cut short or is
    // followed by more bytes is no member the writer made.
    if (inflating) {
        // The same end test as in ReadRegistry, with input in the place of available.
        try {
            uint8_t extra;
            for (;;) {
                zs.next_out = &extra;
                zs.avail_out = 1;
                if (zs.avail_in == 0 && input > 0) {
                    size_t n;
                    const uint8_t* data =
                        reader.Next(static_cast<size_t>(std::min<int64_t>(input, kLargePiece)), n);
                    input -= static_cast<int64_t>(n);
                    zs.next_in = const_cast<Bytef*>(data);
                    zs.avail_in = static_cast<uInt>(n);
                }
                const int rc = inflate(&zs, Z_NO_FLUSH);
                if (zs.avail_out == 0 || (rc != Z_OK && rc != Z_STREAM_END))
                    throw ZlibFailure{};
                if (rc == Z_STREAM_END)
                    break;
                if (zs.avail_in == 0 && input == 0)
                    throw ZlibFailure{};
            }
            if (zs.avail_in > 0 || input > 0)
                throw ZlibFailure{};
        } catch (...) {
            raise(kFileCorrupt, index);
        }
    }
    // ExtractAll reports a mismatch with the general text, single extractions with the one that
    // names the CRC.
    if (fCheckCRC && crc != rec.CRC)
        raise(all ? kFileCorrupt : kFileFailedCrc, index);
}

// Into a file named as the member below destination, unless the replace
// event keeps an existing one.
void TZLBArchive::ExtractToFolder(TqxpFile& archive, const std::u16string& destination, int index,
                                  bool prepareFolder, bool all) {
    const TZLBFileRec& rec = fArchiveRegistry[static_cast<size_t>(index)];
    const std::u16string name = rec.Name();
    // Tested even when no stored path is used, since the name alone also decides where the file
    // lands.
    if (!isSafeName(name))
        raise(kUnableToCreatePath);
    std::u16string folder = destination;
    // With prepareFolder false the file goes straight into destination, which then has to exist;
    // ExtractFileByIndex asks for this when fExtractWithPath is off.
    if (prepareFolder) {
        std::vector<std::u16string> folders;
        // The whole path is judged before the first folder is made, so a refused member leaves no
        // folders behind.
        if (fExtractWithPath && !safeFolders(rec.Path(), folders))
            raise(kUnableToCreatePath);
        while (folder.size() > 1 && folder.back() == u'/')
            folder.pop_back();
        forceDirectories(localPath(folder));
        // forceDirectories reports nothing, so success is judged by what is there now.
        if (!isDirectory(localPath(folder)))
            raise(kUnableToCreatePath);
        // Folders below the destination are made here, never followed
        // through a symbolic link.
        for (const auto& part : folders) {
            folder = joinPath(folder, part);
            const std::string local = localPath(folder);
            ::mkdir(local.c_str(), 0777);
            // mkdir also fails when the folder exists already, which is fine; what counts is that
            // a folder is there afterwards.
            struct stat st;
            if (::lstat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                raise(kUnableToCreatePath);
        }
    }
    const std::u16string target = joinPath(folder, name);
    const std::string local = localPath(target);
    struct stat existing;
    // lstat also finds a link whose target is missing, which stat would report as absent.
    const bool exists = ::lstat(local.c_str(), &existing) == 0;
    if (exists && OnReplaceFile) {
        // The existing file is kept unless the handler says otherwise; with no handler set, it is
        // replaced without asking. Keeping it is no error, and OnFileExtracted is not called then.
        bool replace = false;
        OnReplaceFile(target, replace);
        if (!replace)
            return;
    }
    // Only a file we may write is replaced; a link is never written through.
    if (exists && (!S_ISREG(existing.st_mode) || ::access(local.c_str(), W_OK) != 0))
        raise(kUnableToOpen, target);
    // The member is written beside the target (with its permissions) and
    // renamed over it once complete: a failed extraction leaves no partial
    // file, and an existing target stays as it was.
    std::optional<TqxpDurableReplace> replacement;
    orRaise(qxFormat(kUnableToOpen, target), [&] { replacement.emplace(files_, local, "ZLB"); });
    FileTarget stream(replacement->File());
    ExtractMember(archive, index, stream, all);
    try {
        // Up to 65536 bytes still wait in the stream's buffer and must reach the file before
        // Commit puts it in place.
        stream.Flush();
        replacement->Commit(fSyncWrites);
    } catch (const EqxpFileError&) {
        raise(kFileCorrupt, index);
    }
    if (OnFileExtracted)
        OnFileExtracted(target);
}

void TZLBArchive::CheckFreeSpace(const std::u16string& destination, int64_t bytes) const {
    // An unknown amount, -1, lets the extraction go ahead; the test is a forecast, and errors in
    // writing are still caught later.
    const int64_t free = freeSpace(localPath(destination));
    if (free >= 0 && bytes > free)
        raise(kNoSpace, destination);
}

void TZLBArchive::ExtractAll(const std::u16string& destination) {
    CheckOpen();
    // Summed in 64 bits, as single sizes may come near INT32_MAX. Files that would be replaced are
    // not deducted.
    int64_t total = 0;
    for (const TZLBFileRec& rec : fArchiveRegistry)
        total += rec.osize;
    CheckFreeSpace(destination, total);
    const std::unique_ptr<TqxpFile> archive = OpenOldArchive();
    // The first failure ends the loop; members extracted before it stay on disk.
    for (size_t i = 0; i < fArchiveRegistry.size(); ++i)
        ExtractToFolder(*archive, destination, static_cast<int>(i), true, true);
    ReportClear();
}

void TZLBArchive::ExtractFileByIndex(const std::u16string& destination, int index) {
    CheckOpen();
    CheckFreeSpace(destination, GetFileItem(index).osize);
    const std::unique_ptr<TqxpFile> archive = OpenOldArchive();
    ExtractToFolder(*archive, destination, index, fExtractWithPath, false);
    ReportClear();
}

void TZLBArchive::ExtractFileByName(const std::u16string& destination, const std::u16string& key) {
    CheckOpen();
    const int index = FindKey(key);
    if (index < 0)
        raise(kFileNotInArchive);
    CheckFreeSpace(destination, fArchiveRegistry[static_cast<size_t>(index)].osize);
    const std::unique_ptr<TqxpFile> archive = OpenOldArchive();
    // Prepares the folder in any case, unlike ExtractFileByIndex; the stored folders are still
    // added only with fExtractWithPath.
    ExtractToFolder(*archive, destination, index, true, false);
    ReportClear();
}

void TZLBArchive::ExtractStreamByIndex(TZLBStream& target, int index) {
    CheckOpen();
    const TZLBFileRec rec = GetFileItem(index);
    // ExtractMember delivers no more than osize, so testing the stated size bounds what target
    // receives.
    if (rec.osize > fMaxStreamSize)
        raise(kStreamTooLarge, index);
    const std::unique_ptr<TqxpFile> archive = OpenOldArchive();
    ExtractMember(*archive, index, target, false);
    if (OnStreamExtracted)
        OnStreamExtracted(rec.Path() + rec.Name());
    ReportClear();
}

void TZLBArchive::ExtractStreamByName(TZLBStream& target, const std::u16string& key) {
    CheckOpen();
    const int index = FindKey(key);
    if (index < 0)
        raise(kFileNotInArchive);
    ExtractStreamByIndex(target, index);
}

// ---- rewriting -------------------------------------------------------------------

void TZLBArchive::GetTempArchiveName(std::u16string& name) {
    // Made in the archive's own folder because a rename replaces a file in one step only within
    // one file system.
    const std::string archive = localPath(fArchive);
    TqxpCreatedFile created = orRaise(qxFormat(kUnableToWrite, fArchive), [&] {
        return files_.CreateUnique(qxpFolderOf(archive), "ZLB", archive);
    });
    // The file stays on disk and reserves the name; the caller opens it again and has to remove it
    // when it is not needed.
    created.file.reset();
    name = qxUtf8ToUtf16(created.path);
}

// The sequence of a durable replacement, made by hand so that the new archive
// is the file GetTempArchiveName names: the new archive is complete and
// synced before it is renamed over the old one, and the folder is synced
// after, so that whenever the power fails the archive is either the old or
// the new one, whole.
void TZLBArchive::Rewrite(const std::function<void(Writer&)>& build) {
    std::u16string tempName;
    GetTempArchiveName(tempName);
    const std::string tempLocal = localPath(tempName);
    const std::string archiveLocal = localPath(fArchive);
    const std::u16string writeFailure = qxFormat(kUnableToWrite, fArchive);
    try {
        Writer writer(orRaise(writeFailure, [&] { return files_.Open(tempLocal, ownFile()); }),
                      *this);
        // While build runs, fArchive still names the old file, so build can copy from it by the
        // offsets in the old registry.
        build(writer);
        writer.Finish();
        orRaise(writeFailure, [&] {
            if (fSyncWrites)
                writer.File().Sync();
            writer.File().Close();
            files_.Rename(tempLocal, archiveLocal);
        });
    } catch (...) {
        // The Writer is gone by now, and with it the handle it owned, so the unfinished file can
        // be removed.
        try {
            files_.Remove(tempLocal);
        } catch (const EqxpFileError&) {
            // A left-over file under a random name harms nothing.
        }
        try {
            // Rethrows the original failure. A SourceFailure becomes the public exception here,
            // anything else goes on as it was.
            throw;
        } catch (const SourceFailure& failure) {
            throw EZLBArchiveError(failure.text);
        }
    }
    // The rename is durable only once the folder is synced.
    bool folderSynced = true;
    if (fSyncWrites) {
        try {
            files_.SyncFolder(qxpFolderOf(archiveLocal));
        } catch (const EqxpFileError&) {
            folderSynced = false;
        }
    }
    // The copy is needed: CloseArchive clears fArchive, and OpenArchive would be left with a
    // reference to an empty name.
    const std::u16string name = fArchive;
    CloseArchive();
    // Loads the new offsets into the registry and checks the CRC of what was written;
    // OnArchiveOpened fires again as well.
    OpenArchive(name);
    // Raised last: the new archive is in place and open, but its rename may not outlast a power
    // failure.
    if (!folderSynced)
        throw EZLBArchiveError(writeFailure);
}

std::unique_ptr<TqxpFile> TZLBArchive::OpenOldArchive() const {
    return orRaise(qxFormat(kUnableToOpen, fArchive),
                   [&] { return files_.Open(localPath(fArchive), readOnly()); });
}

void TZLBArchive::KeepDataArea(Writer& writer) {
    // Has to come before anything else is appended: the data area is copied to offset 0 unchanged,
    // so the starts in the old entries hold and the registry can be taken over as it is. A new
    // archive has neither.
    if (fNewArchive)
        return;
    const std::unique_ptr<TqxpFile> old = OpenOldArchive();
    writer.CopyFrom(*old, 0, fArchiveDetails.ArchiveSize);
    writer.entries = fArchiveRegistry;
}

TZLBFileRec TZLBArchive::NewEntry(const std::u16string& fileName) const {
    TZLBFileRec rec;
    rec.name = diskName(namePart(fileName), fileName);
    // Leaves the drive out: "C:/dane/a.txt" becomes the name "a.txt" and the path "\dane\".
    if (fSavePaths)
        rec.path = diskName(withoutDrive(folderPart(fileName)), fileName);
    return rec;
}

void TZLBArchive::AddFile(const std::u16string& fileName) {
    CheckOpen();
    if (FindKey(FileKey(fileName, fSavePaths)) >= 0)
        raise(kFileExists);
    try {
        // Made before Rewrite, so a name that cannot be stored costs no copy of the archive. The
        // catch below is for this step, as Rewrite converts its own failures.
        TZLBFileRec rec = NewEntry(fileName);
        Rewrite([&](Writer& writer) {
            KeepDataArea(writer);
            FileSource source(files_, fileName);
            StartProgress(ifAdding, qxFormat(kUpdating, fileName), source.Size());
            writer.AppendMember(source, std::move(rec), fileName, false);
        });
    } catch (const SourceFailure& failure) {
        throw EZLBArchiveError(failure.text);
    }
}

void TZLBArchive::AddStream(const std::u16string& fileName, TZLBStream& source) {
    CheckOpen();
    if (FindKey(FileKey(fileName, fSavePaths)) >= 0)
        raise(kFileExists);
    try {
        TZLBFileRec rec = NewEntry(fileName);
        Rewrite([&](Writer& writer) {
            KeepDataArea(writer);
            // Reads the stream from its start and leaves it where the last read ended; the
            // caller's position is not restored.
            StreamSource data(source, fileName);
            StartProgress(ifAdding, qxFormat(kUpdating, fileName), data.Size());
            writer.AppendMember(data, std::move(rec), fileName, false);
        });
    } catch (const SourceFailure& failure) {
        throw EZLBArchiveError(failure.text);
    }
}

void TZLBArchive::ExpandFolders(std::vector<std::u16string>& files) {
    for (size_t i = 0; i < files.size();) {
        if (!isDirectory(localPath(files[i]))) {
            ++i;
            continue;
        }
        const std::u16string folder = files[i];
        // i stays put after the erase, because the next entry has moved into its place.
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
        // Without fRecursePaths a folder is dropped from the list and contributes nothing.
        if (fRecursePaths)
            CollectFolderFiles(folder, files);
    }
}

void TZLBArchive::CollectFolderFiles(const std::u16string& folder,
                                     std::vector<std::u16string>& list) {
    std::u16string base = folder;
    if (base.size() > 1 && isSeparator(base.back()))
        base.pop_back();
    std::vector<std::string> names;
    // A folder that cannot be opened adds nothing and raises no error.
    if (DIR* dir = ::opendir(localPath(base).c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir gives no fixed order; sorting by bytes makes the order of members repeatable.
    std::sort(names.begin(), names.end());
    // Collected apart and appended after the loop, so with fRecursePaths files from subfolders
    // come before the folder's own: d/s/b.txt stands ahead of d/a.txt.
    std::vector<std::u16string> level;
    for (const auto& name : names) {
        const std::u16string path = joinPath(base, qxUtf8ToUtf16(name));
        const std::string local = localPath(path);
        struct stat st;
        if (::lstat(local.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (fRecursePaths)
                CollectFolderFiles(path, list);
            if (fSavePaths)
                level.push_back(path);
        } else if (::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Regular files, also through a link; a link to a folder is not
            // followed, and devices or pipes are never read.
            level.push_back(path);
        }
    }
    list.insert(list.end(), level.begin(), level.end());
}

void TZLBArchive::AddFiles(std::vector<std::u16string>& files) {
    CheckOpen();
    ExpandFolders(files);
    // One rewrite serves the whole list. A file that cannot be read or stored is logged and left
    // out, while a failure in writing the archive ends the whole run and leaves the old archive in
    // place.
    Rewrite([&](Writer& writer) {
        KeepDataArea(writer);
        while (!files.empty()) {
            // Copied before the erase; the caller's list is used up as the work goes on.
            const std::u16string fileName = files.front();
            files.erase(files.begin());
            const std::u16string key = FileKey(fileName, fSavePaths);
            // Looks at writer.entries and not at the old registry, so members added earlier in
            // this run count too.
            const bool duplicate =
                std::any_of(writer.entries.begin(), writer.entries.end(),
                            [&](const TZLBFileRec& rec) { return sameKey(memberKey(rec), key); });
            // The rest of the list still runs through, so that the files left out are logged one
            // by one.
            if (writer.entries.size() >= size_t(kZLBMaxFileCount)) {
                if (OnErrorLogged)
                    OnErrorLogged(qxFormat(kTooManyFiles, fileName));
                continue;
            }
            if (duplicate && OnErrorLogged)
                OnErrorLogged(qxFormat(kAlreadyInArchive, fileName));
            try {
                FileSource source(files_, fileName);
                StartProgress(ifAdding, qxFormat(kUpdating, fileName), source.Size());
                // NewEntry is evaluated before AppendMember starts, so a name that cannot be
                // stored is handled like a file that cannot be read.
                writer.AppendMember(source, NewEntry(fileName), fileName, true);
            } catch (const SourceFailure&) {
                // AppendMember has taken back its bytes, so the next file follows on the last
                // complete member. The text is the same whatever the reason was.
                if (OnErrorLogged)
                    OnErrorLogged(qxFormat(kUnableToOpen, fileName));
            }
        }
    });
}

void TZLBArchive::UpdateFile(const std::u16string& fileName, int index) {
    CheckOpen();
    // Called for its bounds check alone; the result is not used.
    GetFileItem(index);
    if (!sameKey(memberKey(fArchiveRegistry[static_cast<size_t>(index)]),
                 FileKey(fileName, fSavePaths)))
        raise(kFileNotInArchive);
    try {
        Rewrite([&](Writer& writer) {
            const std::unique_ptr<TqxpFile> old = OpenOldArchive();
            // Members keep their places in the registry, so indexes stay the same, while their
            // data is packed anew around the changed size.
            for (size_t i = 0; i < fArchiveRegistry.size(); ++i) {
                if (static_cast<int>(i) != index) {
                    writer.CopyMember(*old, fArchiveRegistry[i]);
                    continue;
                }
                FileSource source(files_, fileName);
                StartProgress(ifUpdating, qxFormat(kUpdating, fileName), source.Size());
                // Passes the old entry, so name and path stay; AppendMember sets start, sizes,
                // CRC, status and level afresh.
                writer.AppendMember(source, fArchiveRegistry[i], fileName, false);
            }
        });
    } catch (const SourceFailure& failure) {
        throw EZLBArchiveError(failure.text);
    }
}

void TZLBArchive::UpdateStream(const std::u16string& fileName, TZLBStream& source) {
    CheckOpen();
    const int index = FindKey(FileKey(fileName, fSavePaths));
    if (index < 0)
        raise(kFileNotInArchive);
    try {
        Rewrite([&](Writer& writer) {
            const std::unique_ptr<TqxpFile> old = OpenOldArchive();
            for (size_t i = 0; i < fArchiveRegistry.size(); ++i) {
                if (static_cast<int>(i) != index) {
                    writer.CopyMember(*old, fArchiveRegistry[i]);
                    continue;
                }
                StreamSource data(source, fileName);
                StartProgress(ifUpdating, qxFormat(kUpdating, fileName), data.Size());
                writer.AppendMember(data, fArchiveRegistry[i], fileName, false);
            }
        });
    } catch (const SourceFailure& failure) {
        throw EZLBArchiveError(failure.text);
    }
}

void TZLBArchive::UpdateFiles(std::vector<std::u16string>& files) {
    CheckOpen();
    ExpandFolders(files);
    try {
        Rewrite([&](Writer& writer) {
            // Also covers an archive just created, which has no file that could be opened as the
            // old one. The rewrite then yields an archive without members.
            if (fArchiveRegistry.empty())
                return;
            const std::unique_ptr<TqxpFile> old = OpenOldArchive();
            for (const TZLBFileRec& rec : fArchiveRegistry) {
                const std::u16string key = memberKey(rec);
                // Driven by the members, not by the list: a member takes the first listed file
                // with its key. After success the names left in files are those that no member
                // took.
                const auto named = std::find_if(files.begin(), files.end(), [&](const auto& f) {
                    return sameKey(FileKey(f, fSavePaths), key);
                });
                if (named == files.end()) {
                    writer.CopyMember(*old, rec);
                    continue;
                }
                // Copied before the erase, which invalidates named.
                const std::u16string fileName = *named;
                files.erase(named);
                // Unlike in AddFiles, one unreadable file ends the whole update, and the old
                // archive stays as it was.
                FileSource source(files_, fileName);
                StartProgress(ifUpdating, qxFormat(kUpdating, fileName), source.Size());
                writer.AppendMember(source, rec, fileName, false);
            }
        });
    } catch (const SourceFailure& failure) {
        throw EZLBArchiveError(failure.text);
    }
}

void TZLBArchive::DeleteFiles(std::vector<std::u16string>& files) {
    CheckOpen();
    // A new archive has no members and no file, so there is nothing to rewrite.
    if (fNewArchive)
        return;
    for (size_t i = 0; i < files.size();) {
        // The drive is dropped here whatever fSavePaths says.
        const std::u16string key = withoutDrive(folderPart(files[i])) + namePart(files[i]);
        // Removes all members of that key, for now from memory only; the file follows in Rewrite.
        // Names that matched leave the list, so the caller can tell from the rest which were not
        // found.
        const auto removed = std::erase_if(
            fArchiveRegistry, [&](const TZLBFileRec& rec) { return sameKey(memberKey(rec), key); });
        if (removed > 0)
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    // Held back, because the registry in memory has already lost its entries and must be reloaded
    // before the error goes out.
    std::exception_ptr failure;
    try {
        Rewrite([&](Writer& writer) {
            const std::unique_ptr<TqxpFile> old = OpenOldArchive();
            // Copies what is left of the registry, which closes the gaps of the removed data.
            for (const TZLBFileRec& rec : fArchiveRegistry)
                writer.CopyMember(*old, rec);
        });
    } catch (const SourceFailure& sourceFailure) {
        failure = std::make_exception_ptr(EZLBArchiveError(sourceFailure.text));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        ReportClear();
        return;
    }
    // Brings the entries back from the file on disk. Should reopening fail as well, that error
    // goes out in the place of the stored one.
    const std::u16string name = fArchive;
    CloseArchive();
    OpenArchive(name);
    ReportClear();
    std::rethrow_exception(failure);
}

void TZLBArchive::RenameFileByName(const std::u16string& originalKey,
                                   const std::u16string& newFileName) {
    CheckOpen();
    const int index = FindKey(originalKey);
    // An unknown key is no error here, unlike in the extracting methods.
    if (index < 0)
        return;
    std::u16string folder = folderPart(newFileName);
    // The stored folder ends in a backslash in any case, so "b.txt" gets the path "\" and thereby
    // the key "\b.txt".
    if (folder.empty() || folder.back() != u'\\')
        folder += u'\\';
    try {
        TZLBFileRec renamed = fArchiveRegistry[static_cast<size_t>(index)];
        // Both conversions come before the rewrite, so a name that cannot be stored changes
        // nothing.
        renamed.name = diskName(namePart(newFileName), newFileName);
        renamed.path = diskName(folder, newFileName);
        Rewrite([&](Writer& writer) {
            KeepDataArea(writer);
            // The index holds for writer.entries because KeepDataArea has copied the registry in
            // its order. The member's data and start stay as they are.
            writer.entries[static_cast<size_t>(index)] = renamed;
        });
    } catch (const SourceFailure& failure) {
        throw EZLBArchiveError(failure.text);
    }
}

// The compressed file archive: card files (".saj") and update packages.
//
// An archive is a run of member files, each deflated on its own when that
// makes it smaller, then a registry of 532-byte entries (one zlib stream as a
// rule) and a 36-byte trailer that locates the registry and carries a CRC-32
// of every byte before it:
//
//   0             ArchiveSize          ArchiveSize+RegistrySize   +36
//   +-------------+--------------------+--------------------------+
//   | member data | registry: N x 532  | trailer (TZLBArchiveRec) |
//   |             | (zlib or raw)      |                          |
//   +-------------+--------------------+--------------------------+
//
// The registry entries and the trailer are the records of
// ZLIBArchiveRecords.h; member names and folders are short strings of code
// page 1250 with "\" between folders. An empty file is an archive without
// members.
//
// TZLBArchive keeps the registry of the open archive in memory. Every change
// writes a complete new archive into a temporary file beside the archive,
// flushes it and renames it over the archive, then opens the result again;
// a change that fails raises and leaves the archive as it was. Files are
// read and written through the platform's file layer (a test double in
// tests); only folders are made and listed directly.
//
// What a file from outside can make the component spend is bounded: at most
// kZLBMaxFileCount members (the registry grows only with the entries actually
// read), no two members sharing stored bytes, extraction to a folder only
// when the members' sizes fit in its free space, extraction into a stream
// only up to MaxStreamSize bytes per member (kZLBDefaultMaxStreamSize unless
// set). A refused or failed extraction leaves no file behind.
//
// Reading is as strict as the format: the registry's stream ends with its
// last entry right before the trailer, and a compressed member's stream
// inflates to exactly its stated size and ends within its stored bytes
// ("File (n) is corrupt" otherwise). Two members may share a key (AddFiles
// adds a second one after logging it); the first is the one found by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card/cardfile/ZLIBArchiveRecords.h"
#include "platform/files/qxpFiles.h"

// The operation a progress report belongs to.
enum TInternalFlags : uint8_t {
    ifOpening,
    ifExtracting,
    ifAdding,
    ifUpdating,
    ifWritingRegistry,
    ifClear,
};

// The most members an archive holds. The writer refuses to go past it and an
// archive that claims more is refused as damaged: no card or update package
// comes near it, and it keeps the registry read at opening below 35 MB.
inline constexpr int32_t kZLBMaxFileCount = 65536;
// The default largest member extracted into a stream (into memory, as a
// rule), in bytes: a card's tables are a few megabytes at most.
inline constexpr int64_t kZLBDefaultMaxStreamSize = int64_t(64) << 20;

// What the component raises: its English texts are part of its interface
// (the application reports its own Polish text).
class EZLBArchiveError : public std::exception {
public:
    explicit EZLBArchiveError(std::u16string message);
    const std::u16string& Message() const { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::u16string message_;
    std::string what_;
};

// A byte stream for the stream forms of adding and extracting.
class TZLBStream {
public:
    virtual ~TZLBStream() = default;
    // Up to count bytes from the position on; 0 at the end.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // All count bytes at the position, or raises.
    virtual void Write(const void* buffer, size_t count) = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t position) = 0;
    virtual int64_t Size() const = 0;
};

// A stream in memory; writing past the end grows it.
class TZLBMemoryStream final : public TZLBStream {
public:
    TZLBMemoryStream() = default;
    explicit TZLBMemoryStream(std::string data) : data_(std::move(data)) {}

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    int64_t Position() const override { return static_cast<int64_t>(position_); }
    void SetPosition(int64_t position) override;
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    size_t position_ = 0;
};

class TZLBArchive {
public:
    using TReplaceFileEvent = std::function<void(const std::u16string& Filename, bool& Replace)>;
    using TFileExtractedEvent = std::function<void(const std::u16string& filename)>;
    using TNotifyEvent = std::function<void(TZLBArchive& sender)>;
    using TErrorLogEvent = std::function<void(const std::u16string& Msg)>;
    using TProgressEvent = std::function<void(const std::u16string& Msg, int Percentage)>;

    // File names given to the component are paths of this machine; member
    // keys are a member's path followed by its name, compared without regard
    // to case, with "\" between folders ("/" is taken as "\").

    // On the files of this machine.
    TZLBArchive();
    // On another file system (a test double); it must outlive the component.
    explicit TZLBArchive(TqxpFileSystem& aFiles);
    virtual ~TZLBArchive();
    TZLBArchive(const TZLBArchive&) = delete;
    TZLBArchive& operator=(const TZLBArchive&) = delete;

    // false (and closed) for an empty name.
    bool OpenArchive(const std::u16string& fileName);
    // No file is written until the first member is added.
    void CreateArchive(const std::u16string& fileName);
    void CloseArchive();

    int FileCount() const;
    TZLBFileRec GetFileItem(int index) const;
    TZLBFileRec Files(int index) const { return GetFileItem(index); }
    // The index of the member with the file name's key, -1 when none.
    int FileInArchive(const std::u16string& fileName) const;

    void ExtractAll(const std::u16string& destination);
    void ExtractFileByIndex(const std::u16string& destination, int index);
    void ExtractFileByName(const std::u16string& destination, const std::u16string& key);
    void ExtractStreamByIndex(TZLBStream& target, int index);
    void ExtractStreamByName(TZLBStream& target, const std::u16string& key);

    void AddFile(const std::u16string& fileName);
    // Files and folders; emptied by the call. A file that cannot be added is
    // logged and skipped.
    void AddFiles(std::vector<std::u16string>& files);
    void AddStream(const std::u16string& fileName, TZLBStream& source);
    void UpdateFile(const std::u16string& fileName, int index);
    // Entries that named a member are removed from the list.
    void UpdateFiles(std::vector<std::u16string>& files);
    void UpdateStream(const std::u16string& fileName, TZLBStream& source);
    // Entries that named a member are removed from the list.
    void DeleteFiles(std::vector<std::u16string>& files);
    void RenameFileByName(const std::u16string& originalKey, const std::u16string& newFileName);

    const std::u16string& ArchiveName() const { return fArchive; }
    TFileCompressionLevel CompressionLevel() const { return fCompressionLevel; }
    void SetCompressionLevel(TFileCompressionLevel level) { fCompressionLevel = level; }
    bool ExtractWithPath() const { return fExtractWithPath; }
    void SetExtractWithPath(bool value) { fExtractWithPath = value; }
    bool RecursePaths() const { return fRecursePaths; }
    void SetRecursePaths(bool value) { fRecursePaths = value; }
    bool SavePaths() const { return fSavePaths; }
    void SetSavePaths(bool value) { fSavePaths = value; }
    bool CheckCRC() const { return fCheckCRC; }
    void SetCheckCRC(bool value) { fCheckCRC = value; }
    // ExtractStreamByIndex and ExtractStreamByName refuse a member larger than
    // this, in bytes, before writing anything to the target.
    int64_t MaxStreamSize() const { return fMaxStreamSize; }
    void SetMaxStreamSize(int64_t value) { fMaxStreamSize = value; }
    // Without it rewritten archives and extracted files are not flushed to
    // the disk (still replaced whole): for files nobody needs after a crash,
    // such as those extracted into a folder thrown away afterwards.
    void SetSyncWrites(bool value) { fSyncWrites = value; }

    TReplaceFileEvent OnReplaceFile;
    TFileExtractedEvent OnFileExtracted;
    TFileExtractedEvent OnStreamExtracted;
    TNotifyEvent OnArchiveOpened;
    TErrorLogEvent OnErrorLogged;
    TProgressEvent OnProgress;

protected:
    // A new empty file with an unpredictable name beginning "ZLB" in the
    // archive's folder.
    virtual void GetTempArchiveName(std::u16string& name);
    // Appends the files of folder to list (see AddFiles).
    virtual void CollectFolderFiles(const std::u16string& folder,
                                    std::vector<std::u16string>& list);

private:
    class Writer;

    void CheckOpen() const;
    void ReportClear();
    std::unique_ptr<TqxpFile> OpenOldArchive() const;
    // The whole data area and registry of the old archive, unless it is new.
    void KeepDataArea(Writer& writer);
    // The entry of a new member from a file name (name, and path when saved).
    TZLBFileRec NewEntry(const std::u16string& fileName) const;
    void ReadRegistry(TqxpFile& file, int64_t fileSize);
    // Adds an entry read from the file, checked against the data area.
    void AddRegistryEntry(const uint8_t* bytes);
    // Raises unless bytes fit in the free space of the file system that
    // holds destination (or the nearest folder of it that exists).
    void CheckFreeSpace(const std::u16string& destination, int64_t bytes) const;
    void DoProgress(int64_t position = 0);
    void StartProgress(TInternalFlags flag, std::u16string text, int64_t total);
    std::u16string FileKey(std::u16string_view fileName, bool withoutDrive) const;
    int FindKey(std::u16string_view key) const;
    void ExtractMember(TqxpFile& archive, int index, TZLBStream& target, bool all);
    void ExtractToFolder(TqxpFile& archive, const std::u16string& destination, int index,
                         bool prepareFolder, bool all);
    void ExpandFolders(std::vector<std::u16string>& files);
    // Writes the archive made of the kept members and the new data, then
    // replaces the archive file by it and opens it again.
    void Rewrite(const std::function<void(Writer&)>& build);

    TqxpFileSystem& files_;
    std::u16string fArchive;
    bool fNewArchive = false;
    TZLBArchiveRec fArchiveDetails;
    std::vector<TZLBFileRec> fArchiveRegistry;
    TFileCompressionLevel fCompressionLevel = fcDefault;
    bool fExtractWithPath = false;
    bool fRecursePaths = false;
    bool fSavePaths = false;
    bool fCheckCRC = false;
    int64_t fMaxStreamSize = kZLBDefaultMaxStreamSize;
    bool fSyncWrites = true;
    bool fDestroying = false;
    TInternalFlags fProgressFlag = ifClear;
    std::u16string fProgressText;
    int64_t fProgressTotal = 0;
    int64_t fProgressIndex = 0;
};

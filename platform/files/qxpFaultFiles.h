// An in-memory file system for tests that records what is done to it, fails
// operations on request and simulates a power loss.
//
// Durability follows what a journaling file system promises and no more:
// - a file's bytes and size survive a power loss only as far as its last
//   Sync or DataSync (or every write of a write-through file);
// - a creation, rename or removal survives only once its folder is synced;
// - the unsynced writes of a file may survive in part: a power loss may keep
//   the first n sectors of them, in the order they were written, so a write
//   spanning several sectors is torn at a sector boundary.
// After a power loss every file open before it is dead (its operations raise
// EIO) and the names are those of the last folder syncs.
//
// Share modes are checked between all files open on one name, as on POSIX.
// The object must outlive the files it opened. All calls are thread-safe.
#pragma once

#include "platform/files/qxpFiles.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

class TqxpFaultFileSystem final : public TqxpFileSystem {
public:
    // One operation, as recorded.
    struct TqxpFileEvent {
        TqxpFileOp op;
        std::string path; // the file's path; for a rename the source
        uint64_t offset;  // of a write, a resize (the new size) or a punched hole
        uint64_t size;    // bytes written or punched
        bool failed;      // an injected failure refused it
    };

    explicit TqxpFaultFileSystem(uint32_t aSectorSize = 512);
    ~TqxpFaultFileSystem() override;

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

    // Fails the aNth operation of the kind from now on (1 = the next one)
    // with aErrno; it changes nothing.
    void FailNth(TqxpFileOp aOp, uint64_t aNth, int aErrno = EIO);
    // Fails every operation of the kind from the aNth on.
    void FailFrom(TqxpFileOp aOp, uint64_t aNth, int aErrno = EIO);
    void ClearFailures();
    // Operations of the kind tried so far, failed ones included.
    uint64_t Count(TqxpFileOp aOp) const;
    // Waits until Count(aOp) reaches aCount, at most aTimeoutMs; false on time-out.
    bool WaitForCount(TqxpFileOp aOp, uint64_t aCount, uint32_t aTimeoutMs) const;

    // Every operation so far, in order.
    std::vector<TqxpFileEvent> Events() const;
    void ClearEvents();

    // Cuts the power: keeps of each file what was synced plus the first
    // aKeepSectors sectors of its later writes, and of each folder the names
    // of its last sync.
    void PowerLoss(uint64_t aKeepSectors = 0);
    // Cuts the power when the aNth operation from now (1 = the next one), of
    // any kind, is tried: that one and all later ones on files opened before
    // fail with EIO, as PowerLoss(aKeepSectors) had been called before it.
    void PowerLossAt(uint64_t aNth, uint64_t aKeepSectors = 0);

    // What reads of the file see now; "" when it does not exist.
    std::string Content(const std::string& aPath) const;
    // Puts a file in place as if written and synced long ago.
    void SetContent(const std::string& aPath, const std::string& aContent);
    // Opening the file for writing fails with EACCES from now on, as for a
    // file nobody may write.
    void SetReadOnly(const std::string& aPath);
    // The names that exist now, sorted.
    std::vector<std::string> Names() const;
    // What MaxFileSize answers; writes and resizes beyond it fail with EFBIG
    // unless it is 0 (no limit).
    void SetMaxFileSize(uint64_t aBytes);

private:
    friend class TqxpFaultFile;
    struct Node;
    struct Failure {
        TqxpFileOp op;
        uint64_t from; // the count of the first operation it fails
        uint64_t to;   // the count of the last (UINT64_MAX: every later one)
        int error;
    };

    // Counts an operation of a kind, records it and raises an injected
    // failure. Called with mutex_ held.
    void tryOp(TqxpFileOp aOp, const std::string& aPath, uint64_t aOffset, uint64_t aSize);
    std::shared_ptr<Node> find(const std::string& aPath) const;
    void powerLoss(uint64_t aKeepSectors);

    const uint32_t sectorSize_;
    mutable std::mutex mutex_;
    // Told of every operation tried.
    mutable std::condition_variable counted_;
    std::set<std::string> readOnly_;
    std::map<std::string, std::shared_ptr<Node>> names_;
    // The names as the last sync of each folder left them.
    std::map<std::string, std::shared_ptr<Node>> durableNames_;
    // Every file ever made, so a power loss reaches unnamed ones too.
    std::vector<std::weak_ptr<Node>> nodes_;
    std::vector<Failure> failures_;
    uint64_t counts_[qxpFileOpCount] = {};
    std::vector<TqxpFileEvent> events_;
    uint64_t maxFileSize_ = 0;
    uint64_t uniqueCounter_ = 0;
    // Operations left before an armed power loss (0: none armed).
    uint64_t opsBeforePowerLoss_ = 0;
    uint64_t powerLossKeep_ = 0;
    uint64_t nextHolder_ = 1;
    // Raised by each power loss; files of an older one are dead.
    uint64_t generation_ = 0;
};

/*
 * Keeps the files of an in-memory file system as shared nodes and lets tests break it in a
 * controlled way. Names map to nodes in two tables, the current one and the durable one, while a
 * node holds its bytes as seen now, as last synced and as a list of changes between. File
 * operations take the file system's mutex and pass through tryOp before they change anything, so
 * an injected failure finds the state untouched. A power loss rebuilds the nodes, puts the durable
 * names back and raises the generation, which kills the handles opened before it.
 */
#include "platform/files/qxpFaultFiles.h"

#include <algorithm>
#include <cstring>

// One file's bytes: what reads see, what a power loss keeps, and the changes
// in between.
struct TqxpFaultFileSystem::Node {
    struct Change {
        bool resize;       // a new size instead of bytes
        uint64_t offset;   // of the bytes, or the new size
        std::string bytes; // written at offset
    };
    struct Holder {
        uint64_t id;
        TqxpAccess access;
        TqxpShare share;
    };

    std::string data;
    // Replaying unsynced on top of this, in order, gives data again; change, sync and powerLoss
    // keep that true.
    std::string synced;
    std::vector<Change> unsynced;
    std::vector<Holder> holders;

    void apply(const Change& aChange, std::string& aData) const {
        if (aChange.resize) {
            aData.resize(aChange.offset, '\0');
            return;
        }
        // std::string::replace throws when the position lies past the end, so the string grows
        // first and the gap fills with zeros: 2 bytes at offset 5 of a 3-byte file make 7 bytes,
        // with 3 and 4 zero.
        if (aData.size() < aChange.offset + aChange.bytes.size())
            aData.resize(aChange.offset + aChange.bytes.size(), '\0');
        aData.replace(aChange.offset, aChange.bytes.size(), aChange.bytes);
    }
    void change(Change aChange) {
        apply(aChange, data);
        unsynced.push_back(std::move(aChange));
    }
    void sync() {
        synced = data;
        unsynced.clear();
    }
    // What survives a power loss that keeps the first aKeep sectors of the
    // unsynced changes (a resize counts as one).
    void powerLoss(uint64_t aKeep, uint32_t aSectorSize) {
        // The replay starts from the synced bytes and adds changes oldest first, so what survives
        // is a prefix of the history. aKeep is a budget for this file alone; a sector written
        // twice costs two.
        std::string kept = synced;
        for (const Change& c : unsynced) {
            if (aKeep == 0)
                break;
            if (c.resize) {
                apply(c, kept);
                --aKeep;
                continue;
            }
            uint64_t at = 0;
            while (at < c.bytes.size() && aKeep > 0) {
                const uint64_t offset = c.offset + at;
                // Pieces end at sector boundaries of the file, not of the write. With 4-byte
                // sectors, 7 bytes at offset 2 split into 2, 4 and 1, and aKeep 2 keeps the first
                // 6.
                const uint64_t toBoundary = aSectorSize - offset % aSectorSize;
                const uint64_t piece = std::min<uint64_t>(toBoundary, c.bytes.size() - at);
                apply({false, offset, c.bytes.substr(at, piece)}, kept);
                at += piece;
                --aKeep;
            }
        }
        // Both copies now agree and nothing is pending, as after a sync. The holders go too, since
        // their handles are dead and would otherwise block opening the file again.
        data = kept;
        synced = std::move(kept);
        unsynced.clear();
        holders.clear();
    }
};

// An open handle on a node. It shares ownership, so the bytes stay reachable after the name is
// removed, renamed or replaced, and Path keeps answering the name it was opened with. The public
// calls that touch the node lock the file system's mutex; the private helpers expect it held.
class TqxpFaultFile final : public TqxpFile {
public:
    // Runs with the mutex already held by Open or OpenTemporary, so it reads generation_ without
    // locking; std::mutex must not be taken twice by one thread.
    TqxpFaultFile(TqxpFaultFileSystem& aFs, std::shared_ptr<TqxpFaultFileSystem::Node> aNode,
                  std::string aPath, const TqxpOpenOptions& aOptions, uint64_t aHolder)
        : fs_(aFs), node_(std::move(aNode)), path_(std::move(aPath)), options_(aOptions),
          holder_(aHolder), generation_(aFs.generation_) {}
    ~TqxpFaultFile() override {
        std::lock_guard lock(fs_.mutex_);
        release();
    }

    const std::string& Path() const override { return path_; }

    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override {
        std::lock_guard lock(fs_.mutex_);
        check(TqxpFileOp::Read, aOffset, aCount, TqxpAccess::Read);
        const std::string& data = node_->data;
        // Tested before the subtraction below, which would wrap for an offset past the end.
        // Reading 5 bytes at 8 of a 10-byte file returns 2.
        if (aOffset >= data.size())
            return 0;
        const size_t n = std::min<uint64_t>(aCount, data.size() - aOffset);
        std::memcpy(aBuffer, data.data() + aOffset, n);
        return n;
    }

    void WriteAt(uint64_t aOffset, const void* aBuffer, size_t aCount) override {
        std::lock_guard lock(fs_.mutex_);
        check(TqxpFileOp::Write, aOffset, aCount, TqxpAccess::Write);
        checkSize(TqxpFileOp::Write, aOffset + aCount);
        node_->change({false, aOffset, std::string(static_cast<const char*>(aBuffer), aCount)});
        if (options_.writeThrough)
            node_->sync();
    }

    // One write of the gathered bytes, as the system makes it.
    void WriteVectorAt(uint64_t aOffset, const TqxpSlice* aSlices, size_t aCount) override {
        std::string bytes;
        for (size_t i = 0; i < aCount; ++i)
            bytes.append(static_cast<const char*>(aSlices[i].data), aSlices[i].size);
        WriteAt(aOffset, bytes.data(), bytes.size());
    }

    uint64_t Size() override {
        std::lock_guard lock(fs_.mutex_);
        check(TqxpFileOp::Size, 0, 0, TqxpAccess::Read);
        return node_->data.size();
    }

    uint64_t AllocatedBytes() override {
        std::lock_guard lock(fs_.mutex_);
        check(TqxpFileOp::Size, 0, 0, TqxpAccess::Read);
        // A sector of zeros stands for one the file system does not keep.
        const std::string& data = node_->data;
        const uint32_t sector = fs_.sectorSize_;
        uint64_t bytes = 0;
        for (size_t at = 0; at < data.size(); at += sector) {
            const size_t n = std::min<size_t>(sector, data.size() - at);
            if (std::any_of(data.begin() + at, data.begin() + at + n, [](char c) { return c; }))
                bytes += sector;
        }
        return bytes;
    }

    void Resize(uint64_t aSize) override {
        std::lock_guard lock(fs_.mutex_);
        check(TqxpFileOp::Resize, aSize, 0, TqxpAccess::Write);
        checkSize(TqxpFileOp::Resize, aSize);
        node_->change({true, aSize, {}});
        if (options_.writeThrough)
            node_->sync();
    }

    bool PunchHole(uint64_t aOffset, uint64_t aLength) override {
        std::lock_guard lock(fs_.mutex_);
        check(TqxpFileOp::PunchHole, aOffset, aLength, TqxpAccess::Write);
        const uint64_t size = node_->data.size();
        if (aOffset < size) {
            // The hole is clipped to the file so it never grows it: 500 bytes at 900 of a
            // 1000-byte file zero 100. To a power loss it is an ordinary change, paid for sector
            // by sector.
            const uint64_t n = std::min(aLength, size - aOffset);
            node_->change({false, aOffset, std::string(n, '\0')});
        }
        return true;
    }

    void Sync() override {
        std::lock_guard lock(fs_.mutex_);
        // An injected failure throws here, which leaves the changes unsynced and still at risk in
        // a power loss.
        check(TqxpFileOp::Sync, 0, 0, TqxpAccess::Read);
        node_->sync();
    }
    void DataSync() override {
        std::lock_guard lock(fs_.mutex_);
        check(TqxpFileOp::DataSync, 0, 0, TqxpAccess::Read);
        node_->sync();
    }

    void Close() override {
        std::lock_guard lock(fs_.mutex_);
        // When an injected failure throws here, the file stays open and keeps its share claim
        // until another Close or the destructor.
        check(TqxpFileOp::Close, 0, 0, TqxpAccess::Read);
        release();
    }

private:
    // Refuses an operation on a closed or dead file, or one its access does
    // not allow, then counts and records it.
    void check(TqxpFileOp aOp, uint64_t aOffset, uint64_t aSize, TqxpAccess aNeeds) {
        // The refusals here come before tryOp, so they are neither counted nor recorded and do not
        // use up an armed failure or power loss.
        if (closed_)
            throw EqxpFileError(aOp, path_, EBADF);
        if (generation_ != fs_.generation_)
            throw EqxpFileError(aOp, path_, EIO);
        if (aNeeds == TqxpAccess::Write && options_.access == TqxpAccess::Read)
            throw EqxpFileError(aOp, path_, EBADF);
        fs_.tryOp(aOp, path_, aOffset, aSize);
    }
    void checkSize(TqxpFileOp aOp, uint64_t aEnd) const {
        if (fs_.maxFileSize_ != 0 && aEnd > fs_.maxFileSize_)
            throw EqxpFileError(aOp, path_, EFBIG);
    }
    void release() {
        // Close followed by the destructor gets here twice. A handle from before a power loss, or
        // a temporary one, finds no entry to erase.
        if (closed_)
            return;
        closed_ = true;
        auto& holders = node_->holders;
        std::erase_if(holders, [&](const auto& h) { return h.id == holder_; });
    }

    TqxpFaultFileSystem& fs_;
    std::shared_ptr<TqxpFaultFileSystem::Node> node_;
    std::string path_;
    TqxpOpenOptions options_;
    uint64_t holder_;
    uint64_t generation_;
    bool closed_ = false;
};

namespace {

bool conflicts(TqxpAccess aAccess, TqxpShare aOthersMay) {
    // Relies on both enums using the same bits: what remains is an access the other side does not
    // share.
    return (static_cast<uint8_t>(aAccess) & ~static_cast<uint8_t>(aOthersMay)) != 0;
}

} // namespace

TqxpFaultFileSystem::TqxpFaultFileSystem(uint32_t aSectorSize) : sectorSize_(aSectorSize) {}

TqxpFaultFileSystem::~TqxpFaultFileSystem() = default;

void TqxpFaultFileSystem::tryOp(TqxpFileOp aOp, const std::string& aPath, uint64_t aOffset,
                                uint64_t aSize) {
    // The first test keeps an unarmed 0 from wrapping. Armed with 1, the next operation brings it
    // to 0 and fires, which also disarms it, so the loss happens once.
    if (opsBeforePowerLoss_ != 0 && --opsBeforePowerLoss_ == 0) {
        powerLoss(powerLossKeep_);
        events_.push_back({aOp, aPath, aOffset, aSize, true});
        throw EqxpFileError(aOp, aPath, EIO);
    }
    // Counted before the failures are matched, so their ranges hold 1-based counts and an
    // operation they refuse moves the count on as well.
    const uint64_t count = ++counts_[static_cast<size_t>(aOp)];
    counted_.notify_all();
    for (const Failure& f : failures_)
        if (f.op == aOp && count >= f.from && count <= f.to) {
            events_.push_back({aOp, aPath, aOffset, aSize, true});
            throw EqxpFileError(aOp, aPath, f.error);
        }
    events_.push_back({aOp, aPath, aOffset, aSize, false});
}

std::shared_ptr<TqxpFaultFileSystem::Node>
TqxpFaultFileSystem::find(const std::string& aPath) const {
    const auto it = names_.find(aPath);
    return it == names_.end() ? nullptr : it->second;
}

std::unique_ptr<TqxpFile> TqxpFaultFileSystem::Open(const std::string& aPath,
                                                    const TqxpOpenOptions& aOptions) {
    // Resolved before locking, because the inner Open locks for itself and does the counting. With
    // beneath /d the path x becomes /d/x, and clearing beneath ends the recursion after one step.
    if (!aOptions.beneath.empty()) {
        // The double has no links: staying beneath is a matter of the name.
        if (!qxpIsBeneathPath(aPath))
            throw EqxpFileError(TqxpFileOp::Open, aPath, EXDEV);
        TqxpOpenOptions plain = aOptions;
        plain.beneath.clear();
        const std::string& folder = aOptions.beneath;
        return Open(folder.back() == '/' ? folder + aPath : folder + "/" + aPath, plain);
    }
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::Open, aPath, 0, 0);
    std::shared_ptr<Node> node = find(aPath);
    if (node == nullptr) {
        if (aOptions.creation == TqxpCreation::OpenExisting)
            throw EqxpFileError(TqxpFileOp::Open, aPath, ENOENT);
        node = std::make_shared<Node>();
        // Only the current names learn of the new node; until SyncFolder a power loss forgets it.
        names_[aPath] = node;
        nodes_.push_back(node);
    } else if (aOptions.creation == TqxpCreation::CreateNew) {
        throw EqxpFileError(TqxpFileOp::Open, aPath, EEXIST);
    }
    if (aOptions.access != TqxpAccess::Read && readOnly_.contains(aPath))
        throw EqxpFileError(TqxpFileOp::Open, aPath, EACCES);
    // Both directions count: the new access against what each holder shares, and each holder's
    // access against what the new one shares. This runs before the truncation, so a refused open
    // leaves the bytes alone.
    for (const Node::Holder& h : node->holders)
        if (conflicts(aOptions.access, h.share) || conflicts(h.access, aOptions.share))
            throw EqxpFileError(TqxpFileOp::Open, aPath, EAGAIN);
    // Truncation is an unsynced change, so a power loss can bring the old bytes back. A file
    // already empty gets no such change, which would cost a sector of the kept budget.
    if (aOptions.creation == TqxpCreation::CreateAlways && !node->data.empty())
        node->change({true, 0, {}});
    const uint64_t holder = nextHolder_++;
    node->holders.push_back({holder, aOptions.access, aOptions.share});
    return std::make_unique<TqxpFaultFile>(*this, node, aPath, aOptions, holder);
}

// The node gets no name and no holder, since nobody else can open it; only the handle keeps it
// alive. nodes_ still lists it for power losses.
std::unique_ptr<TqxpFile> TqxpFaultFileSystem::OpenTemporary(const std::string& aFolder,
                                                             const std::string&) {
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::Open, aFolder, 0, 0);
    auto node = std::make_shared<Node>();
    nodes_.push_back(node);
    TqxpOpenOptions options;
    options.access = TqxpAccess::ReadWrite;
    options.share = TqxpShare::None;
    return std::make_unique<TqxpFaultFile>(*this, node, aFolder, options, nextHolder_++);
}

TqxpCreatedFile TqxpFaultFileSystem::CreateUnique(const std::string& aFolder,
                                                  const std::string& aPrefix, const std::string&) {
    std::string path;
    {
        // The lock ends with this block because Open takes it again. Should another thread create
        // the path in between, CreateNew makes Open throw EEXIST.
        std::lock_guard lock(mutex_);
        do {
            char letters[16];
            snprintf(letters, sizeof letters, "%08llu",
                     static_cast<unsigned long long>(++uniqueCounter_ % 100000000));
            path = (aFolder.empty() || aFolder.back() == '/' ? aFolder : aFolder + "/") + aPrefix +
                   letters;
        } while (names_.contains(path));
    }
    TqxpOpenOptions options;
    options.access = TqxpAccess::ReadWrite;
    options.creation = TqxpCreation::CreateNew;
    auto file = Open(path, options);
    return {std::move(path), std::move(file)};
}

bool TqxpFaultFileSystem::Exists(const std::string& aPath) {
    std::lock_guard lock(mutex_);
    // Counted as Size, so failures asked for that kind strike here too.
    tryOp(TqxpFileOp::Size, aPath, 0, 0);
    if (names_.contains(aPath))
        return true;
    // A folder exists while it holds a file.
    const std::string folder = aPath.empty() || aPath.back() == '/' ? aPath : aPath + "/";
    // Names are sorted, so the first one not below /d/ starts with it if any does. The slash keeps
    // /dx from making /d exist.
    const auto it = names_.lower_bound(folder);
    return it != names_.end() && it->first.compare(0, folder.size(), folder) == 0;
}

bool TqxpFaultFileSystem::IsLink(const std::string&) {
    return false;
}

void TqxpFaultFileSystem::Rename(const std::string& aFrom, const std::string& aTo) {
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::Rename, aFrom, 0, 0);
    // Holding the node here keeps it alive while no name does. An existing aTo is replaced, and
    // durableNames_ does not change until a folder is synced.
    std::shared_ptr<Node> node = find(aFrom);
    if (node == nullptr)
        throw EqxpFileError(TqxpFileOp::Rename, aFrom, ENOENT);
    names_.erase(aFrom);
    names_[aTo] = node;
}

void TqxpFaultFileSystem::Move(const std::string& aFrom, const std::string& aTo) {
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::Rename, aFrom, 0, 0);
    std::shared_ptr<Node> node = find(aFrom);
    if (node == nullptr)
        throw EqxpFileError(TqxpFileOp::Rename, aFrom, ENOENT);
    if (find(aTo) != nullptr)
        throw EqxpFileError(TqxpFileOp::Rename, aFrom, EEXIST);
    names_.erase(aFrom);
    names_[aTo] = node;
}

void TqxpFaultFileSystem::Remove(const std::string& aPath) {
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::Remove, aPath, 0, 0);
    if (names_.erase(aPath) == 0)
        throw EqxpFileError(TqxpFileOp::Remove, aPath, ENOENT);
}

void TqxpFaultFileSystem::SyncFolder(const std::string& aFolder) {
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::SyncFolder, aFolder, 0, 0);
    // Clearing first makes removals durable as well. Only direct children of aFolder are touched,
    // so when a durable file is renamed across folders and just the target is synced, a power loss
    // leaves it under both names.
    std::erase_if(durableNames_, [&](const auto& e) { return qxpFolderOf(e.first) == aFolder; });
    for (const auto& [name, node] : names_)
        if (qxpFolderOf(name) == aFolder)
            durableNames_[name] = node;
}

std::vector<std::string> TqxpFaultFileSystem::FindNoCase(const std::string& aFolder,
                                                         const std::string& aName) {
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::Scan, aFolder, 0, 0);
    std::vector<std::string> found;
    for (const auto& entry : names_)
        if (qxpFolderOf(entry.first) == aFolder && qxpSameNameNoCase(qxpNameOf(entry.first), aName))
            found.push_back(qxpNameOf(entry.first));
    return found;
}

std::vector<std::string> TqxpFaultFileSystem::ListFiles(const std::string& aFolder) {
    std::lock_guard lock(mutex_);
    tryOp(TqxpFileOp::Scan, aFolder, 0, 0);
    std::vector<std::string> found;
    for (const auto& entry : names_)
        if (qxpFolderOf(entry.first) == aFolder)
            found.push_back(qxpNameOf(entry.first));
    return found;
}

uint64_t TqxpFaultFileSystem::MaxFileSize(const std::string&) {
    std::lock_guard lock(mutex_);
    return maxFileSize_;
}

void TqxpFaultFileSystem::FailNth(TqxpFileOp aOp, uint64_t aNth, int aErrno) {
    std::lock_guard lock(mutex_);
    // With 4 writes counted so far, aNth 2 stores 6.
    const uint64_t at = counts_[static_cast<size_t>(aOp)] + aNth;
    failures_.push_back({aOp, at, at, aErrno});
}

void TqxpFaultFileSystem::FailFrom(TqxpFileOp aOp, uint64_t aNth, int aErrno) {
    std::lock_guard lock(mutex_);
    failures_.push_back({aOp, counts_[static_cast<size_t>(aOp)] + aNth, UINT64_MAX, aErrno});
}

void TqxpFaultFileSystem::ClearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

uint64_t TqxpFaultFileSystem::Count(TqxpFileOp aOp) const {
    std::lock_guard lock(mutex_);
    return counts_[static_cast<size_t>(aOp)];
}

bool TqxpFaultFileSystem::WaitForCount(TqxpFileOp aOp, uint64_t aCount, uint32_t aTimeoutMs) const {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex so other threads can get on with their operations, and tests the
    // count under it again at each wake.
    return counted_.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                             [&] { return counts_[static_cast<size_t>(aOp)] >= aCount; });
}

void TqxpFaultFileSystem::SetReadOnly(const std::string& aPath) {
    std::lock_guard lock(mutex_);
    readOnly_.insert(aPath);
}

std::vector<TqxpFaultFileSystem::TqxpFileEvent> TqxpFaultFileSystem::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void TqxpFaultFileSystem::ClearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void TqxpFaultFileSystem::PowerLoss(uint64_t aKeepSectors) {
    std::lock_guard lock(mutex_);
    powerLoss(aKeepSectors);
}

void TqxpFaultFileSystem::PowerLossAt(uint64_t aNth, uint64_t aKeepSectors) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier arming; 0 disarms.
    opsBeforePowerLoss_ = aNth;
    powerLossKeep_ = aKeepSectors;
}

void TqxpFaultFileSystem::powerLoss(uint64_t aKeepSectors) {
    std::erase_if(nodes_, [](const auto& n) { return n.expired(); });
    for (const auto& weak : nodes_)
        if (auto node = weak.lock())
            node->powerLoss(aKeepSectors, sectorSize_);
    // A removed file comes back here if its name was durable, because durableNames_ kept its node
    // alive. Handles compare generation_ with their own, so raising it kills those opened before.
    names_ = durableNames_;
    ++generation_;
}

std::string TqxpFaultFileSystem::Content(const std::string& aPath) const {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<Node> node = find(aPath);
    return node == nullptr ? std::string() : node->data;
}

void TqxpFaultFileSystem::SetContent(const std::string& aPath, const std::string& aContent) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Node> node = find(aPath);
    if (node == nullptr) {
        node = std::make_shared<Node>();
        nodes_.push_back(node);
    }
    // Set directly rather than as a change, since sync copies the whole and drops the pending
    // list. Handles already open on the node see the new bytes.
    node->data = aContent;
    node->sync();
    names_[aPath] = node;
    durableNames_[aPath] = node;
}

std::vector<std::string> TqxpFaultFileSystem::Names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : names_)
        names.push_back(entry.first);
    return names;
}

void TqxpFaultFileSystem::SetMaxFileSize(uint64_t aBytes) {
    std::lock_guard lock(mutex_);
    maxFileSize_ = aBytes;
}

/*
 * Passes file operations on to a target file system and calls Before and After around those that
 * change or sync something. Files from the target are wrapped on the way out, so that writes made
 * later through them also reach the hooks of the file system that opened them. Reads, sizes and
 * closing go straight through. Errors from the target travel to the caller unchanged.
 */
#include "platform/files/qxpForwardFiles.h"

namespace {

// Owns the target's file but only refers to the forwarding file system, which therefore has to
// outlive every file it hands out.
class ForwardingFile final : public TqxpFile {
public:
    ForwardingFile(TqxpForwardingFileSystem& aFs, std::unique_ptr<TqxpFile> aFile)
        : fs_(aFs), file_(std::move(aFile)) {}

    const std::string& Path() const override { return file_->Path(); }
    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override {
        return file_->ReadAt(aOffset, aBuffer, aCount);
    }
    void WriteAt(uint64_t aOffset, const void* aBuffer, size_t aCount) override {
        told(TqxpFileOp::Write, [&] { file_->WriteAt(aOffset, aBuffer, aCount); });
    }
    void WriteVectorAt(uint64_t aOffset, const TqxpSlice* aSlices, size_t aCount) override {
        // A vectored write is told once, whatever the number of slices, so a count of writes
        // counts calls and not pieces.
        told(TqxpFileOp::Write, [&] { file_->WriteVectorAt(aOffset, aSlices, aCount); });
    }
    uint64_t Size() override { return file_->Size(); }
    void Resize(uint64_t aSize) override {
        told(TqxpFileOp::Resize, [&] { file_->Resize(aSize); });
    }
    uint64_t AllocatedBytes() override { return file_->AllocatedBytes(); }
    bool PunchHole(uint64_t aOffset, uint64_t aLength) override {
        return file_->PunchHole(aOffset, aLength);
    }
    void Sync() override {
        told(TqxpFileOp::Sync, [&] { file_->Sync(); });
    }
    void DataSync() override {
        told(TqxpFileOp::DataSync, [&] { file_->DataSync(); });
    }
    void Close() override { file_->Close(); }

private:
    // Nothing is caught here: if Before raises, the operation never starts, and if the operation
    // raises, After is not told. A hook can thus stop the work just before a chosen step.
    template <class F>
    void told(TqxpFileOp aOp, F aCall) {
        fs_.Before(aOp, file_->Path());
        aCall();
        fs_.After(aOp, file_->Path());
    }

    TqxpForwardingFileSystem& fs_;
    std::unique_ptr<TqxpFile> file_;
};

} // namespace

std::unique_ptr<TqxpFile> TqxpForwardingFileSystem::wrap(std::unique_ptr<TqxpFile> aFile) {
    return std::make_unique<ForwardingFile>(*this, std::move(aFile));
}

std::unique_ptr<TqxpFile> TqxpForwardingFileSystem::Open(const std::string& aPath,
                                                         const TqxpOpenOptions& aOptions) {
    return wrap(target_.Open(aPath, aOptions));
}

std::unique_ptr<TqxpFile> TqxpForwardingFileSystem::OpenTemporary(const std::string& aFolder,
                                                                  const std::string& aName) {
    return wrap(target_.OpenTemporary(aFolder, aName));
}

TqxpCreatedFile TqxpForwardingFileSystem::CreateUnique(const std::string& aFolder,
                                                       const std::string& aPrefix,
                                                       const std::string& aModeFrom) {
    TqxpCreatedFile created = target_.CreateUnique(aFolder, aPrefix, aModeFrom);
    // Only the file is replaced by its wrapper; the path stays the target's own, so a later Rename
    // or Remove by that path works unchanged.
    created.file = wrap(std::move(created.file));
    return created;
}

void TqxpForwardingFileSystem::Rename(const std::string& aFrom, const std::string& aTo) {
    Before(TqxpFileOp::Rename, aFrom);
    target_.Rename(aFrom, aTo);
    After(TqxpFileOp::Rename, aFrom);
}

void TqxpForwardingFileSystem::Move(const std::string& aFrom, const std::string& aTo) {
    // Told as a Rename, the same kind that a failed Move raises, so hooks cannot tell the two
    // apart by the operation.
    Before(TqxpFileOp::Rename, aFrom);
    target_.Move(aFrom, aTo);
    After(TqxpFileOp::Rename, aFrom);
}

void TqxpForwardingFileSystem::Remove(const std::string& aPath) {
    Before(TqxpFileOp::Remove, aPath);
    target_.Remove(aPath);
    After(TqxpFileOp::Remove, aPath);
}

void TqxpForwardingFileSystem::SyncFolder(const std::string& aFolder) {
    Before(TqxpFileOp::SyncFolder, aFolder);
    target_.SyncFolder(aFolder);
    After(TqxpFileOp::SyncFolder, aFolder);
}

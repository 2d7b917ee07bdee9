// A file system that passes every call on to another and tells hooks of
// the operations that change files: for counting syncs in benchmarks and
// for stopping a process at a chosen operation in crash tests.
#pragma once

#include "platform/files/qxpFiles.h"

class TqxpForwardingFileSystem : public TqxpFileSystem {
public:
    explicit TqxpForwardingFileSystem(TqxpFileSystem& aTarget) : target_(aTarget) {}

    // Told before and, when it succeeded, after each write, resize, sync,
    // folder sync, rename and removal (aPath: the file or folder; for a
    // rename the source). Opens, reads and scans are not told.
    virtual void Before(TqxpFileOp, const std::string&) {}
    virtual void After(TqxpFileOp, const std::string&) {}

    std::unique_ptr<TqxpFile> Open(const std::string& aPath,
                                   const TqxpOpenOptions& aOptions) override;
    std::unique_ptr<TqxpFile> OpenTemporary(const std::string& aFolder,
                                            const std::string& aName = {}) override;
    TqxpCreatedFile CreateUnique(const std::string& aFolder, const std::string& aPrefix,
                                 const std::string& aModeFrom) override;
    bool Exists(const std::string& aPath) override { return target_.Exists(aPath); }
    bool IsLink(const std::string& aPath) override { return target_.IsLink(aPath); }
    void Rename(const std::string& aFrom, const std::string& aTo) override;
    void Move(const std::string& aFrom, const std::string& aTo) override;
    void Remove(const std::string& aPath) override;
    void SyncFolder(const std::string& aFolder) override;
    std::vector<std::string> FindNoCase(const std::string& aFolder,
                                        const std::string& aName) override {
        return target_.FindNoCase(aFolder, aName);
    }
    std::vector<std::string> ListFiles(const std::string& aFolder) override {
        return target_.ListFiles(aFolder);
    }
    uint64_t MaxFileSize(const std::string& aFolder) override {
        return target_.MaxFileSize(aFolder);
    }

private:
    std::unique_ptr<TqxpFile> wrap(std::unique_ptr<TqxpFile> aFile);
    TqxpFileSystem& target_;
};

// What the sub-engine tests and fuzz targets share: a "QX!2" table file on
// the in-memory file double (or, for the benchmarks, in a folder of a real
// file system) and the block cache, made new or opened from bytes, with the
// root table's view of it and one open transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/storage/records/qxsrBaseSubEngine.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrFileHeaders.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpFaultFiles.h"

inline std::string qxTestTextOf(const std::function<void()>& aRun) {
    try {
        aRun();
    } catch (const EqxBaseException& e) {
        return qxUtf16ToUtf8(e.GetErrorString());
    }
    return "no error";
}

class TqxTestTableFile {
public:
    static constexpr const char* kPath = "/d/t.dat";

    explicit TqxTestTableFile(TqxBufferManager& aManager) : manager_(aManager) {}
    // The file "t.dat" in aFolder (which ends in "/") of aFileSystem; Open
    // and Save need the file double.
    TqxTestTableFile(TqxBufferManager& aManager, TqxpFileSystem& aFileSystem, std::string aFolder)
        : files_(&aFileSystem), folder_(std::move(aFolder)), manager_(aManager) {}
    ~TqxTestTableFile() { Close(); }

    // A new "QX!2" file of aBlockSize blocks whose block 0 names
    // aStreamEngine, its header committed.
    void Create(TqxBlockSize aBlockSize = qxbs4k, std::u16string aStreamEngine = u"ma2uNckohgq") {
        Close();
        if (files_->Exists(folder_ + "t.dat"))
            files_->Remove(folder_ + "t.dat");
        Make();
        file->fiBlockSize = aBlockSize;
        file->fiStreamEngineName = std::move(aStreamEngine);
        file->OpenFile(omReadWrite, smExclusive, true, false);
        TqxTestTransaction trans(manager_, false, false, nullptr);
        qxRaiseOnError(file->AddHeader(&trans, {}, qxHeaderSignature2x));
        trans.Commit();
        view = std::make_unique<TqxBlockAccess>(*file, 0, u"test", nullptr);
    }
    // The file opened from aBytes into the cache: 0, or the code opening
    // answers; errors raised pass on.
    uint32_t Open(const std::string& aBytes) {
        Close();
        fs_.SetContent(kPath, aBytes);
        Make();
        file->OpenFile(omReadWrite, smExclusive, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        const uint32_t code = manager_.AddFile(*file, nullptr, readOnly, image, release, false, {});
        if (image != nullptr)
            release(image);
        if (code == 0)
            view = std::make_unique<TqxBlockAccess>(*file, 0, u"test", nullptr);
        return code;
    }
    // The open transaction, begun when there is none.
    TqxBaseTransaction* Trans() {
        if (!trans_)
            trans_ = std::make_unique<TqxTestTransaction>(manager_, false, false, nullptr);
        return trans_.get();
    }
    void Commit() {
        if (trans_)
            trans_->Commit();
        trans_.reset();
    }
    void Rollback() {
        if (trans_)
            trans_->Rollback();
        trans_.reset();
    }
    // The file's bytes after a commit.
    std::string Save() {
        Commit();
        return fs_.Content(kPath);
    }
    void Close() {
        Rollback();
        view.reset();
        if (file) {
            manager_.RemoveFile(*file);
            file->CloseFile();
            file.reset();
        }
    }
    TqxBlockAccessList Files() const { return {view.get()}; }
    // The file double, for failures put in (the file given by the caller's
    // constructor is the caller's).
    TqxpFaultFileSystem& Faults() { return fs_; }
    // Block aBlock as the open transaction sees it.
    std::vector<uint8_t> Block(TqxBlockNumber aBlock) {
        TqxReleaseMethod release;
        void* image = view->GetBlock(Trans(), aBlock, release, false, 0);
        const auto* bytes = static_cast<const uint8_t*>(image);
        std::vector<uint8_t> copy(bytes, bytes + file->DiskBlockBytes());
        release(image);
        return copy;
    }
    uint32_t UsedBlocks() { return view->HeaderAccess(Trans(), false)->GetUsedBlocks(); }
    uint32_t Usable() const { return file->fiBlockSizeBytes; }

    std::unique_ptr<TqxOverlappedWin32File> file;
    std::unique_ptr<TqxBlockAccess> view;

private:
    void Make() {
        file = std::make_unique<TqxOverlappedWin32File>(*files_);
        file->fiName = qxUtf8ToUtf16(folder_ + "t.dat");
        file->fiPath = qxUtf8ToUtf16(folder_);
        file->fiBufMgr = &manager_;
    }

    TqxpFaultFileSystem fs_;
    TqxpFileSystem* files_ = &fs_;
    std::string folder_ = "/d/";
    TqxBufferManager& manager_;
    std::unique_ptr<TqxTestTransaction> trans_;
};

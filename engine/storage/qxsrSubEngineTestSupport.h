// What the sub-engine tests and fuzz targets share: a "QX!2" table file
// on the in-memory file double, made new or opened from bytes, with the
// root table's view of it.
//
// The view changes blocks in place, so a transaction is only a token here
// (kTestTrans): sub-engines take "a transaction is given" to mean that the
// table is being created or changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/ll/qxllException.h"
#include "engine/storage/qxsrBaseSubEngine.h"
#include "engine/storage/qxsrFileHeaders.h"
#include "engine/storage/qxsrFileImplWin32.h"
#include "engine/storage/qxsrMemoryBlockAccess.h"
#include "platform/files/qxpFaultFiles.h"

inline TqxBaseTransaction* const kTestTrans = reinterpret_cast<TqxBaseTransaction*>(1);

// The code of the engine exception aRun raises; 0 when none.
inline uint32_t qxTestCodeOf(const std::function<void()>& aRun) {
    try {
        aRun();
    } catch (const EqxBaseException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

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
    explicit TqxTestTableFile(TqxBufferManager& aManager) : manager_(aManager) {}

    // A new "QX!2" file of aBlockSize blocks whose block 0 names aStreamEngine.
    void Create(TqxBlockSize aBlockSize = qxbs4k, std::u16string aStreamEngine = u"ma2uNckohgq") {
        Make();
        file->fiBlockSize = aBlockSize;
        file->fiStreamEngineName = std::move(aStreamEngine);
        file->fiHeaderSignature = qxHeaderSignature2x;
        file->fiHeaderAccessFactory = TqxBaseFileHeaderAccessFactory::CreateFactory(
            qxHeaderSignature2x, blocks->Add(0), *file);
    }
    // The file opened from aBytes as the file layer opens it: 0, or the
    // code ReadHeader answers; its errors pass on.
    uint32_t Open(const std::string& aBytes) {
        fs_.SetContent("/d/t.dat", aBytes);
        Make();
        file->OpenFile(omReadWrite, smExclusive, false, false);
        bool readOnly = false;
        const uint32_t code = file->ReadHeader({}, readOnly);
        if (code == 0)
            blocks->Load(aBytes);
        return code;
    }
    // Blocks 0 .. used blocks - 1 as file bytes.
    std::string Save() { return blocks->Save(view->HeaderAccess(nullptr, false)->GetUsedBlocks()); }
    TqxBlockAccessList Files() const { return {view.get()}; }
    uint8_t* Bytes(TqxBlockNumber aBlock) const { return blocks->Bytes(aBlock); }
    uint32_t UsedBlocks() { return view->HeaderAccess(nullptr, false)->GetUsedBlocks(); }
    uint32_t Usable() const { return file->fiBlockSizeBytes; }

    std::unique_ptr<TqxOverlappedWin32File> file;
    std::unique_ptr<TqxMemoryBlocks> blocks;
    std::unique_ptr<TqxMemoryBlockAccess> view;

private:
    void Make() {
        view.reset();
        blocks.reset();
        file = std::make_unique<TqxOverlappedWin32File>(fs_);
        file->fiName = u"/d/t.dat";
        file->fiPath = u"/d/";
        file->fiBufMgr = &manager_;
        blocks = std::make_unique<TqxMemoryBlocks>(manager_, *file);
        view = std::make_unique<TqxMemoryBlockAccess>(*blocks, *file);
    }

    TqxpFaultFileSystem fs_;
    TqxBufferManager& manager_;
};

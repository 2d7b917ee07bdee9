/*
 * Recomputes the checksums of a table's files as a background task and compares them with the ones
 * stored in block 0. The constructor takes the table from the cursor and sets the progress total;
 * DoWork then walks the files, passes those that need checking to VerifyFile and keeps the
 * resulting code in vctiError, which ends the walk when it is not 0. Skipped and folded files both
 * advance vctiCount, so progress is measured in blocks over the whole table. FreeWork runs after
 * the walk and again on destruction.
 */
#include "engine/server/tasks/qxsrServerVerifyChecksumTask.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/files/qxsrBaseFile.h"

namespace {

// Sums in 64 bits and caps the result, so that a sum past 32 bits gives UINT32_MAX instead of
// wrapping round to a small total.
uint32_t usedBlocksOf(const TqxServerRootTable& aTable) {
    uint64_t blocks = 0;
    for (const auto& file : aTable.srtFiles)
        blocks += file->fiUsedBlocks;
    return uint32_t(std::min<uint64_t>(blocks, UINT32_MAX));
}

} // namespace

TqxServerVerifyChecksumTaskInfo::TqxServerVerifyChecksumTaskInfo(TqxServerDatabase* aDatabase,
                                                                 TqxServerTableCursor* aCursor,
                                                                 bool aRaw, bool aForceRecheck)
    : TqxServerTaskInfo(aCursor->Session(), qxtpNormal, 0), vctiRaw(aRaw),
      vctiForceRecheck(aForceRecheck), vctiDatabase(aDatabase), vctiCursor(aCursor),
      vctiTable(aCursor->Table().sbtRoot) {
    vctiFiles = int32_t(vctiTable->srtFiles.size());
    SetTotal(usedBlocksOf(*vctiTable));
}

void TqxServerVerifyChecksumTaskInfo::DoWork() {
    TimeoutSet(kDeadline, true);
    TimeoutNestEnter();
    vctiCount = 0;
    vctiError = 0;
    for (vctiFile = 0; vctiFile < vctiFiles && vctiError == 0; ++vctiFile) {
        TqxBaseFile& file = *vctiTable->srtFiles[size_t(vctiFile)];
        // VerifyFile dereferences the encryption engine, so a file without one has to be sorted
        // out here.
        const bool skip = file.fiCheckSumSize == 0 || file.fiEncryptionEngine == nullptr ||
                          (file.fiCheckSumVerified && !vctiForceRecheck);
        if (skip) {
            // A skipped file counts in full, otherwise the count could not reach the total.
            vctiCount += file.fiUsedBlocks;
        } else {
            // An exception must not leave DoWork, or TimeoutNestLeave and FreeWork below would not
            // run.
            try {
                vctiError = VerifyFile(file);
            } catch (...) {
                vctiError = asoConvertException(std::current_exception());
            }
        }
        if (MakeSnapshot(vctiCount, vctiCount, vctiError))
            vctiError = qxeUpdateAborted;
    }
    TimeoutNestLeave();
    FreeWork();
    MakeSnapshot(vctiCount, vctiCount, vctiError);
}

uint32_t TqxServerVerifyChecksumTaskInfo::VerifyFile(TqxBaseFile& aFile) {
    const TqxEncryptionEngineClass& engine = aFile.fiEncryptionEngine->EngineClass();
    const uint32_t size = aFile.fiCheckSumSize;
    const uint32_t used = aFile.fiUsedBlocks;
    const uint32_t blockBytes = aFile.DiskBlockBytes();
    vctiChecksum.assign(size, 0);
    std::vector<uint8_t> stored;
    // A block that cannot be read cannot be folded: the sum cannot agree.
    bool unreadable = false;
    bool cancelled = false;
    const auto fold = [&](TqxBlockNumber aBlock, const uint8_t* aImage,
                          const TqxEncryptionCookie* aCookie) -> TqxBlockIteratorResult {
        // With used = 8, blocks 0 to 7 are visited and 1 to 7 are folded.
        if (aBlock >= used)
            return birStop;
        if (Cancelled()) {
            cancelled = true;
            return birStop;
        }
        ++vctiCount;
        if (aImage == nullptr) {
            unreadable = true;
        } else if (aBlock == 0) {
            // The stored checksum, as block 0 holds it on disk.
            std::vector<uint8_t> header(aImage, aImage + blockBytes);
            // The bytes are copied out because the place found may lie in header, which ends with
            // this branch.
            if (const uint8_t* place = aFile.fiHeaderAccessFactory->GetTableChecksum(header.data()))
                stored.assign(place, place + size);
        } else if (vctiRaw) {
            engine.beeAddChecksumForBlock(vctiChecksum.data(), aImage, blockBytes);
        } else {
            // The cookie is null in raw mode, which the branch above has already taken.
            engine.beeAddChecksumForCookie(vctiChecksum.data(), *aCookie);
        }
        return birContinue;
    };
    if (vctiRaw)
        aFile.IterateBlocksRaw(nullptr, [&](void*, TqxBlockNumber aBlock, const uint8_t* aImage) {
            return fold(aBlock, aImage, nullptr);
        });
    else
        aFile.IterateBlockCookies(nullptr, [&](void*, TqxBlockNumber aBlock, const uint8_t* aImage,
                                               const TqxEncryptionCookie* aCookie) {
            return fold(aBlock, aImage, aCookie);
        });
    // Tested before the comparison: a partial sum would look like a mismatch. The file keeps the
    // mark it had.
    if (cancelled)
        return qxeUpdateAborted;
    // If block 0 gave no checksum, stored is still empty and the size test fails.
    if (!unreadable && stored.size() == size && stored == vctiChecksum) {
        aFile.fiCheckSumVerified = true;
        return 0;
    }
    aFile.fiCheckSumVerified = false;
    return EqxBaseException::qxSetMessage(
        qxeCorruptHeader, "%s The checksum of file \"%s\" does not match its blocks.",
        qxCodeMessagePlaceholder, aFile.FileName());
}

// The pointers are nulled as they are handed over, so a second call does not free the same objects
// again. The cursor goes before the database it works on.
void TqxServerVerifyChecksumTaskInfo::FreeWork() {
    vctiTable = nullptr;
    TqxAbstractServerObject::Free(std::exchange(vctiCursor, nullptr));
    TqxAbstractServerObject::Free(std::exchange(vctiDatabase, nullptr));
}

void TqxServerVerifyChecksumTaskInfo::PrepareDestroy() {
    // The work has stopped (or never ran) once the inherited step returns.
    TqxServerTaskInfo::PrepareDestroy();
    FreeWork();
}

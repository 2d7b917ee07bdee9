/*
 * Keeps block 0 of a table file in memory and counts its holders. AddBlock creates the block under
 * the padlock, attaches it to the file and returns its image with a release method; calling that
 * method leads back to Release on the same block. RemoveFile deletes the block and with it the
 * pool memory its TqxCacheBlock owns, so images must be given back first.
 */
#include "engine/storage/qxsrBufferManager.h"

#include <cstring>

#include "engine/ll/qxllAssert.h"
#include "engine/storage/qxsrBaseFile.h"

TqxCacheBlock::TqxCacheBlock(TqxBlockSizeAll aSize)
    : cbSize(aSize), cbBlock(static_cast<uint8_t*>(qxBlockPoolAllocByIndex(aSize))) {}

TqxCacheBlock::~TqxCacheBlock() {
    if (cbBlock != nullptr)
        qxBlockPoolDisposeBlock(cbBlock);
}

void TqxReleaseMethod::operator()(void*& aImage) const {
    if (rmBlock != nullptr)
        rmBlock->Release(aImage);
}

TqxReadOnlyBlock::TqxReadOnlyBlock(TqxBufferManager& aBufferManager, TqxBaseFile& aFile,
                                   TqxBlockNumber aBlockNum, bool aNew)
    : TqxBlockObject(aBufferManager), robFile(&aFile), robBlockNum(aBlockNum), robNew(aNew) {
    boCacheBlock = std::make_unique<TqxCacheBlock>(aFile.fiBlockSize);
    if (aNew)
        std::memset(boCacheBlock->cbBlock, 0, qxBlockSizeBytes(aFile.fiBlockSize));
}

void* TqxReadOnlyBlock::Block(TqxReleaseMethod& aReleaseMethod) {
    ++robRefCount;
    aReleaseMethod.rmBlock = this;
    return Image();
}

void TqxReadOnlyBlock::Release(void*& aImage) {
    aImage = nullptr;
    // The old value is tested: the last holder finds 1 here, while a release without a matching
    // Block finds 0 and fails the assertion.
    const int32_t before = robRefCount--;
    qxAssert(before > 0);
}

void TqxReadOnlyBlock::RollbackUnwritten() {
    robUnwritten = false;
}

TqxBufferManager::TqxBufferManager(std::u16string aTempDir)
    : bmTempDir(std::move(aTempDir)), bmTempStore(std::make_unique<TqxNullTempStorage>()) {}

TqxBufferManager::~TqxBufferManager() = default;

void TqxBufferManager::SetTempStoreSize(int32_t aMegabytes) {
    bmTempStore.reset();
    bmTempStore = std::make_unique<TqxNullTempStorage>();
    const TqxTempStorageClass* cls = qxRegisteredTempStorageClass();
    if (aMegabytes <= 0 || cls == nullptr)
        return;
    // A failure leaves the null storage in place and passes on.
    bmTempStore = cls->Create(bmTempDir);
}

int32_t TqxBufferManager::GetTempStoreSize() const {
    // Integer division drops the remainder: 1572864 bytes answer 1.
    return static_cast<int32_t>(bmTempStore->GetSize() / 1048576);
}

void* TqxBufferManager::AddBlock(TqxBaseFile& aFile, TqxBaseTransaction*,
                                 TqxReleaseMethod& aReleaseMethod, TqxBlockNumber aBlockNumber) {
    Lock();
    // Its destructor runs on every way out, so the padlock is released even if the allocation
    // below throws.
    struct Unlocker {
        TqxBufferManager* manager;
        ~Unlocker() { manager->Unlock(); }
    } unlocker{this};
    // The file borrows a raw pointer that bmTempStore still owns; replacing the storage after this
    // would leave the file pointing at a destroyed object.
    if (aFile.fiTempStore == nullptr)
        aFile.fiTempStore = bmTempStore.get();
    // Only block 0 of a new file: the cache's block map comes with its own unit.
    qxAssert(aBlockNumber == 0);
    qxAssert(aFile.fiBlockZero == nullptr);
    aFile.fiBlockZero = new TqxReadOnlyBlock(*this, aFile, aBlockNumber, true);
    return aFile.fiBlockZero->Block(aReleaseMethod);
}

void TqxBufferManager::RemoveFile(TqxBaseFile& aFile) {
    Lock();
    delete aFile.fiBlockZero;
    // Cleared so that AddBlock's assertion holds if the file is given a block 0 again.
    aFile.fiBlockZero = nullptr;
    Unlock();
}

void TqxBufferManager::MapForWriting(TqxReadOnlyBlock& aBlock) {
    // An unwritten image never leaves memory, so there is nothing to bring back.
    qxAssert(aBlock.Image() != nullptr);
}

/*
 * Shared parts of temporary storage: statistics texts, a default for reading many blocks, the null
 * storage's refusals and the process-wide registration of a storage class. A caller takes a
 * TqxTempStorageClass, the null one or the registered one, and makes its storage through the
 * Create pointer in it. Captions and values are matched by position alone, so the three statistics
 * methods must append in the same order.
 */
#include "engine/storage/files/qxsrTemporaryStorageBase.h"

#include <atomic>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/ll/values/qxllFormat.h"

void TqxBaseTempStorage::GetStatsCaptions(std::vector<std::u16string>& aList) {
    aList.emplace_back(u"Temporary Storage Total Size");
    aList.emplace_back(u"Temporary Storage Used Size");
}

void TqxBaseTempStorage::GetStatsValues(std::vector<std::u16string>& aList) const {
    aList.push_back(qxTempStorageKBytes(GetSize()));
    aList.push_back(qxTempStorageKBytes(GetInUse()));
}

void TqxBaseTempStorage::GetStatsValuesStatic(std::vector<std::u16string>& aList) {
    aList.emplace_back(u"0 kbyte");
    aList.emplace_back(u"0 kbyte");
}

// The division drops the remainder: 2047 bytes show as 1 kbyte, 1023 as 0 kbyte.
std::u16string qxTempStorageKBytes(int64_t aBytes) {
    return qxFormatCount(aBytes / 1024) + u" kbyte";
}

namespace {

[[noreturn]] void notSupported(const char* aOperation, std::u16string_view aClassName) {
    throw EqxServerException(qxeCapabilityNotSupported, "%s is not supported by %s", aOperation,
                             aClassName);
}

} // namespace

TqxNullTempStorage::TqxNullTempStorage(const std::u16string&) {}

void TqxNullTempStorage::ReadBlock(TqxBlockTmpNum, TqxBlockSize, void*) {
    notSupported("ReadBlock", ClassName());
}

void TqxBaseTempStorage::PeekBlocks(const TqxBlockTmpNum* aSlots, uint8_t* const* aBlocks,
                                    size_t aCount, TqxBlockSize aBlockSize) {
    // A PeekBlock that raises ends the loop, with the blocks before it already filled.
    for (size_t i = 0; i < aCount; ++i)
        PeekBlock(aSlots[i], aBlockSize, aBlocks[i]);
}

void TqxNullTempStorage::PeekBlock(TqxBlockTmpNum, TqxBlockSize, void*) {
    notSupported("PeekBlock", ClassName());
}

void TqxNullTempStorage::ReleaseBlock(TqxBlockTmpNum, TqxBlockSize) {
    notSupported("ReleaseBlock", ClassName());
}

TqxBlockTmpNum TqxNullTempStorage::WriteBlock(const void*, TqxBlockSize) {
    notSupported("WriteBlock", ClassName());
}

const TqxTempStorageClass& qxNullTempStorageClass() {
    static const TqxTempStorageClass nullClass{
        u"TqxNullTempStorage",
        [](const std::u16string& aDir) -> std::unique_ptr<TqxBaseTempStorage> {
            return std::make_unique<TqxNullTempStorage>(aDir);
        },
        &TqxBaseTempStorage::GetStatsCaptions, &TqxBaseTempStorage::GetStatsValuesStatic};
    return nullClass;
}

namespace {

std::atomic<const TqxTempStorageClass*> gRegisteredTempStorageClass{nullptr};

} // namespace

const TqxTempStorageClass* qxRegisteredTempStorageClass() {
    return gRegisteredTempStorageClass.load(std::memory_order_acquire);
}

// Keeps the pointer alone, so the class must outlive its registration. The release store pairs
// with the acquire load above: a thread that sees the pointer also sees the fields written before
// it.
void qxSetRegisteredTempStorageClass(const TqxTempStorageClass* aClass) {
    gRegisteredTempStorageClass.store(aClass, std::memory_order_release);
}

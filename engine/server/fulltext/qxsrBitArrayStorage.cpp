/*
 * Stores sets of bits in BLOBs, each holding a four-byte little-endian count of the set bits
 * followed by the bits themselves. Bit n lies in byte 4 + n / 8 under the mask 1 << (n % 8).
 * Setting or clearing a bit first reads and checks length, count and byte, and writes only then,
 * so a refused call changes nothing. The count must stay equal to the number of set bits, because
 * it decides when the BLOB is deleted. An array without set bits is never kept.
 */
#include "engine/server/fulltext/qxsrBitArrayStorage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdBitArrayStorageHandlers.h"
#include "engine/server/fulltext/qxsrFulltextEngineSupport.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"

namespace {

constexpr uint32_t kCountSize = 4;

// One error serves for a bit already set, a bit found missing and a BLOB that is damaged or cannot
// be read.
[[noreturn]] void raiseKeyViolation() {
    throw EqxSimpleBitArrayStorageHandlerTableEngineException(qxeKeyViolation);
}

} // namespace

// ---- TqxCountStream, TqxCurrentByteStream -----------------------------------------------

int32_t TqxCountStream::Write(const void* aBuffer, int32_t aCount) {
    // Takes only what is still missing of the four bytes, so the count may arrive in pieces. With
    // three bytes received and four offered, clamp gives 1 and that byte is shifted by 24. The
    // inner max keeps the upper bound from falling below 0, which clamp does not allow.
    const int32_t taken = std::clamp(4 - csReceived, 0, std::max(aCount, 0));
    for (int32_t i = 0; i < taken; ++i)
        csCount |= uint32_t(static_cast<const uint8_t*>(aBuffer)[i]) << (8 * (csReceived + i));
    csReceived += taken;
    return taken;
}

// Keeps the first byte offered and answers 0 to everything after it.
int32_t TqxCurrentByteStream::Write(const void* aBuffer, int32_t aCount) {
    if (cbsReceived || aCount <= 0)
        return 0;
    cbsCurrentByte = *static_cast<const uint8_t*>(aBuffer);
    cbsReceived = true;
    return 1;
}

// ---- TqxBaseBitArrayStorageHandlerTableEngine -------------------------------------------

std::unique_ptr<TqxBaseBitArrayStorageHandlerTableEngine>
TqxBaseBitArrayStorageHandlerTableEngine::CreateFor(
    TqxBitArrayTokenIndexTableEngine* aParent,
    TqxBaseBitArrayStorageHandlerDescriptor* aDescriptor, TqxBaseTransaction* aTrans) {
    // No descriptor means no handler, which is not an error here.
    if (aDescriptor == nullptr)
        return nullptr;
    const auto& cls =
        qx_fulltext_engines::classFor<TqxBaseBitArrayStorageHandlerTableEngine,
                                      EqxBaseBitArrayStorageHandlerTableEngineException>(
            *aDescriptor, u"Descriptor", u"TableEngine");
    return cls.Create(aParent, aTrans, aDescriptor);
}

// ---- TqxSimpleBitArrayStorageHandlerTableEngine -----------------------------------------

namespace {

// Climbs from the token index over its fulltext index to the fulltext table, which owns the BLOB
// engine. The reference is good only as long as that table engine keeps it.
TqxBaseBlobEngine& fulltextBlobEngine(TqxBitArrayTokenIndexTableEngine* aParent) {
    TqxBaseBlobEngine* blobs =
        aParent->btiteParentFulltextIndexTableEngine->fiteParentFulltextTableEngine
            ->ftteBlobEngine.get();
    if (blobs == nullptr)
        throw EqxSimpleBitArrayStorageHandlerTableEngineException(qxeInvalidDescriptor);
    return *blobs;
}

} // namespace

// The BLOB engine is looked up before the other constructor runs, so a missing one throws before
// anything is built.
TqxSimpleBitArrayStorageHandlerTableEngine::TqxSimpleBitArrayStorageHandlerTableEngine(
    TqxBitArrayTokenIndexTableEngine* aParent, TqxBaseTransaction* aTrans,
    TqxBaseBitArrayStorageHandlerDescriptor* aDescriptor)
    : TqxSimpleBitArrayStorageHandlerTableEngine(fulltextBlobEngine(aParent), aTrans,
                                                 aDescriptor) {}

TqxSimpleBitArrayStorageHandlerTableEngine::TqxSimpleBitArrayStorageHandlerTableEngine(
    TqxBaseBlobEngine& aBlobEngine, TqxBaseTransaction*,
    TqxBaseBitArrayStorageHandlerDescriptor* aDescriptor)
    : TqxBaseBitArrayStorageHandlerTableEngine(aDescriptor), sbashBlobEngine(aBlobEngine) {}

// The length includes the four bytes of the count.
uint32_t TqxSimpleBitArrayStorageHandlerTableEngine::ReadLength(TqxBaseTransaction* aTrans,
                                                                TqxBlobNr aRefNr) const {
    uint32_t length = 0;
    if (sbashBlobEngine.GetBlobLength(aTrans, aRefNr, {}, length) != 0)
        raiseKeyViolation();
    return length;
}

// The stored count, which must lie in 1 .. the bits the BLOB holds: a count
// of 0 or one the BLOB cannot hold is a damaged bit array, and counting
// down from it would write a wrong count.
uint32_t TqxSimpleBitArrayStorageHandlerTableEngine::ReadCount(TqxBaseTransaction* aTrans,
                                                               TqxBlobNr aRefNr,
                                                               uint32_t aLength) const {
    // Four bytes or fewer leave no room for a single bit.
    if (aLength <= kCountSize)
        raiseKeyViolation();
    TqxCountStream stream;
    if (sbashBlobEngine.Read(aTrans, aRefNr, 0, kCountSize, {}, stream) != 0 || !stream.Complete())
        raiseKeyViolation();
    // A BLOB of 6 bytes has 2 bytes of bits, so its count must lie in 1 .. 16. The product is
    // formed in 64 bits because eight times a large length does not fit in 32.
    const uint64_t bits = uint64_t(aLength - kCountSize) * 8;
    if (stream.csCount == 0 || stream.csCount > bits)
        raiseKeyViolation();
    return stream.csCount;
}

// aOffset counts from the start of the BLOB, count included. Both callers make sure first that it
// lies below the length.
uint8_t TqxSimpleBitArrayStorageHandlerTableEngine::ReadByte(TqxBaseTransaction* aTrans,
                                                             TqxBlobNr aRefNr,
                                                             uint32_t aOffset) const {
    TqxCurrentByteStream stream;
    if (sbashBlobEngine.Read(aTrans, aRefNr, aOffset, 1, {}, stream) != 0 || !stream.Complete())
        raiseKeyViolation();
    return stream.cbsCurrentByte;
}

TqxBlobNr TqxSimpleBitArrayStorageHandlerTableEngine::CreateNew(TqxBaseTransaction* aTrans,
                                                                uint32_t aBit) {
    TqxBlobNr blobNr = 0;
    // Stands before the try: if it throws, there is no BLOB to delete.
    sbashBlobEngine.AddBlob(aTrans, blobNr);
    try {
        uint8_t count[kCountSize];
        qxPutLE32(count, 1);
        sbashBlobEngine.Write(aTrans, blobNr, 0, kCountSize, count);
        // Whole zero bytes in front of the byte with the bit. For bit 19 they are 2: the count
        // fills bytes 0 to 3, zeros bytes 4 and 5, and byte 6 gets 1 << 3 = 8, which makes 7
        // bytes.
        const uint32_t zeros = aBit / 8;
        if (zeros > 0) {
            const std::vector<uint8_t> zero(zeros, 0);
            sbashBlobEngine.Write(aTrans, blobNr, kCountSize, zeros, zero.data());
        }
        const uint8_t bit = uint8_t(1u << (aBit % 8));
        sbashBlobEngine.Write(aTrans, blobNr, kCountSize + zeros, 1, &bit);
    } catch (...) {
        // The caller never learns the number of a half-written BLOB, so it has to be deleted here.
        sbashBlobEngine.DeleteBlob(aTrans, blobNr);
        throw;
    }
    return blobNr;
}

void TqxSimpleBitArrayStorageHandlerTableEngine::SetBit(TqxBaseTransaction* aTrans,
                                                        TqxBlobNr aRefNr, uint32_t aBit) {
    const uint32_t offset = kCountSize + aBit / 8;
    const uint8_t mask = uint8_t(1u << (aBit % 8));
    const uint32_t length = ReadLength(aTrans, aRefNr);
    const uint32_t count = ReadCount(aTrans, aRefNr, length);
    // A byte past the end counts as 0: the bit is not set yet and the array has to grow.
    const uint8_t byte = offset < length ? ReadByte(aTrans, aRefNr, offset) : 0;
    // Setting a bit twice would raise the count without adding a bit, and the array could then
    // never count down to its deletion.
    if ((byte & mask) != 0)
        raiseKeyViolation();
    // Fills the gap between the old end and the new byte. With length 5 and bit 30 the offset is
    // 7, so bytes 5 and 6 become 0 and byte 7 is written below. At offset == length the byte
    // simply follows the end.
    if (offset > length) {
        const std::vector<uint8_t> zero(offset - length, 0);
        sbashBlobEngine.Write(aTrans, aRefNr, length, offset - length, zero.data());
    }
    const uint8_t changed = byte | mask;
    sbashBlobEngine.Write(aTrans, aRefNr, offset, 1, &changed);
    uint8_t newCount[kCountSize];
    qxPutLE32(newCount, count + 1);
    sbashBlobEngine.Write(aTrans, aRefNr, 0, kCountSize, newCount);
}

// Returns true when the last bit went and the BLOB with it; aRefNr is then no longer valid.
bool TqxSimpleBitArrayStorageHandlerTableEngine::ClearBit(TqxBaseTransaction* aTrans,
                                                          TqxBlobNr aRefNr, uint32_t aBit) {
    const uint32_t offset = kCountSize + aBit / 8;
    const uint8_t mask = uint8_t(1u << (aBit % 8));
    const uint32_t length = ReadLength(aTrans, aRefNr);
    // A bit past the end was never set. SetBit grows the array in this case, here it is an error.
    if (length <= offset)
        raiseKeyViolation();
    const uint32_t count = ReadCount(aTrans, aRefNr, length);
    // The bit is checked before anything changes, also when it is the last:
    // a bit that is not set means the index and its bit arrays are out of
    // step, and deleting the BLOB would drop another record's entry.
    const uint8_t byte = ReadByte(aTrans, aRefNr, offset);
    if ((byte & mask) == 0)
        raiseKeyViolation();
    // The bit is known to be set, so a count of 1 means it is the only one. Writing a count of 0
    // instead would leave an array that ReadCount refuses.
    if (count == 1) {
        sbashBlobEngine.DeleteBlob(aTrans, aRefNr);
        return true;
    }
    uint8_t newCount[kCountSize];
    qxPutLE32(newCount, count - 1);
    sbashBlobEngine.Write(aTrans, aRefNr, 0, kCountSize, newCount);
    // Only the bit goes; the BLOB keeps its length even if its last bytes are now 0.
    const uint8_t changed = uint8_t(byte & ~mask);
    sbashBlobEngine.Write(aTrans, aRefNr, offset, 1, &changed);
    return false;
}

// ---- Registration -----------------------------------------------------------------------

namespace {

// Guards the flag together with the registration, so that two threads cannot both find it false.
std::mutex gHandlersMutex;
bool gHandlersRegistered = false;

} // namespace

void qxRegisterBitArrayStorageHandlers() {
    std::lock_guard<std::mutex> lock(gHandlersMutex);
    if (gHandlersRegistered)
        return;
    // The flag follows the call: if Register throws, a later call tries again.
    TqxRegisterableClasses::Register(TqxSimpleBitArrayStorageHandlerTableEngine::StaticClass());
    gHandlersRegistered = true;
}

// Calls are not counted: one call here undoes the registration however often it was asked for, and
// further calls do nothing.
void qxUnregisterBitArrayStorageHandlers() {
    std::lock_guard<std::mutex> lock(gHandlersMutex);
    if (!gHandlersRegistered)
        return;
    TqxRegisterableClasses::Unregister(TqxSimpleBitArrayStorageHandlerTableEngine::StaticClass());
    gHandlersRegistered = false;
}

/*
 * Stores each BLOB in a chain of whole blocks of its own, and uses the number of the first block
 * as the BLOB's number. The first block carries the length of the whole BLOB, from which the code
 * works out how many blocks the chain must have. Each walk compares the chain with that count and
 * remembers the blocks it met, so a damaged chain ends in an error instead of a loop. A block can
 * also hold a reference, to a file or to a BLOB of another table, in place of data. Calls that
 * change something take the file header for writing before they fetch the first block.
 */
#include "engine/storage/blobs/qxseSimpleBlobEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"

namespace {

constexpr uint32_t kBlobBlockSignature = qxSignatureValue("QXBH");
// Marks the end of a chain, and also an empty slot in the table of Seen. The two uses do not
// collide because the callers test for the end mark before they add a block.
constexpr uint32_t kBlobLastBlock = 0xFFFFFFFF;
// The largest signed 32-bit value, which is also what the length can be shown as in the error
// messages.
constexpr uint32_t kMaxLength = 2147483647;

// The block's fields after the common header.
constexpr uint32_t kBlobKindOffset = 16;
// The fields follow one another without padding: kind at 16, next block at 17 to 20, length at 21
// to 24, used count at 25 and 26. They are therefore not aligned, and are read and written through
// the little-endian helpers.
constexpr uint32_t kBlobNextOffset = 17;
constexpr uint32_t kLengthOffset = 21;
constexpr uint32_t kUsedOffset = 25;
constexpr uint32_t kDataOffset = 27;

constexpr uint8_t kDataBlob = 0;
constexpr uint8_t kFileBlob = 1;
constexpr uint8_t kBlobLink = 2;

uint32_t blobNextOf(const uint8_t* aBlock) {
    return qxGetLE32(aBlock + kBlobNextOffset);
}
// Meaningful in the first block of a BLOB; in the blocks behind it the field stays 0 from
// NewBlock.
uint32_t lengthOf(const uint8_t* aBlock) {
    return qxGetLE32(aBlock + kLengthOffset);
}
// The number of data bytes in this one block, as opposed to the length of the BLOB.
uint32_t usedOf(const uint8_t* aBlock) {
    return qxGetLE16(aBlock + kUsedOffset);
}

} // namespace

TqxSimpleBlobEngine::TqxSimpleBlobEngine(const TqxBaseBlobDescriptor* aDescriptor,
                                         TqxBaseTransaction* aTrans,
                                         const TqxBlockAccessList& aFiles)
    : TqxBaseBlobEngine(aDescriptor, aTrans, aFiles) {
    // Called for its check, so that a file with too small a block is refused when the engine is
    // made.
    Payload();
}

// The data bytes of one block: 4096 - 27 = 4069 for a block of 4096. The result is at least 13,
// which leaves room for the 12 fixed bytes of a link and keeps the subtraction payload - 12 in
// FirstBlock from wrapping.
uint32_t TqxSimpleBlobEngine::Payload() const {
    const uint32_t usable = bbeBlobFile->GetfiBlockSizeBytes();
    if (usable <= kDataOffset + 12)
        throw EqxSimpleBlobEngineException(qxeCorruptHeader);
    return usable - kDataOffset;
}

// A block of 0 stands for the first block, and the message then shows the BLOB's number.
void TqxSimpleBlobEngine::RaiseDamaged(TqxBlobNr aBlobNr, uint64_t aBlock) const {
    throw EqxSimpleBlobEngineException(
        qxeGeneralBlobError, "Block just read from file is not a valid BLOB data block [%s, %d]",
        bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlock != 0 ? aBlock : aBlobNr));
}

void TqxSimpleBlobEngine::RaiseLoop(TqxBlobNr aBlobNr, uint32_t aBlock) const {
    throw EqxSimpleBlobEngineException(
        qxeGeneralBlobError, "The chain of BLOB %d in file \"%s\" comes back to its block %d",
        static_cast<int32_t>(aBlobNr), bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlock));
}

void TqxSimpleBlobEngine::CheckBlockNumber(TqxBaseTransaction* aTrans, uint64_t aBlock) {
    // The 64-bit test comes first because the cast would cut the number: 0x100000001 would become
    // block 1 and pass.
    if (aBlock > 0xFFFFFFFFu ||
        !bbeBlobFile->ValidBlock(static_cast<TqxBlockNumber>(aBlock), aTrans))
        throw EqxSimpleBlobEngineException(
            qxeInvalidBlockNumber,
            "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
            bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlock));
}

// Checks what holds for a block wherever it is in a chain: the signature, its own number, which
// shows that the right block was read, and a used count within the payload. The kind and the
// length are left to FirstBlock.
void TqxSimpleBlobEngine::CheckBlobBlock(TqxBlobNr aBlobNr, const uint8_t* aBytes,
                                         uint64_t aBlock) const {
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(aBytes);
    if (common.bchSignature != kBlobBlockSignature || common.bchThisBlock != aBlock ||
        usedOf(aBytes) > Payload())
        RaiseDamaged(aBlobNr, aBlock);
}

// The single way to fetch one block of a chain: the number is checked before the fetch and the
// contents after it, so callers get a block whose used count is within range.
TqxHeldBlock TqxSimpleBlobEngine::BlobBlock(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                            uint64_t aBlock, bool aMarkDirty) {
    CheckBlockNumber(aTrans, aBlock);
    const auto number = static_cast<TqxBlockNumber>(aBlock);
    TqxHeldBlock block = qxGetBlock(*bbeBlobFile, aTrans, number, aMarkDirty, bseID);
    CheckBlobBlock(aBlobNr, block.Bytes(), aBlock);
    return block;
}

// Fetches the block a BLOB starts with and checks the fields that depend on its kind. The
// functions that take a name out of a block rely on this check, as they use the stored name length
// without testing it again.
TqxHeldBlock TqxSimpleBlobEngine::FirstBlock(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                             bool aMarkDirty) {
    if (aBlobNr == 0)
        throw EqxSimpleBlobEngineException(qxeInvalidBlobHandle,
                                           "Number is not a valid Orbelle BLOB number [%s, (%d)]",
                                           bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlobNr));
    TqxHeldBlock block = BlobBlock(aTrans, aBlobNr, static_cast<uint64_t>(aBlobNr), aMarkDirty);
    const uint8_t* bytes = block.Bytes();
    const uint32_t length = lengthOf(bytes);
    const uint32_t payload = Payload();
    bool sound = false;
    switch (bytes[kBlobKindOffset]) {
    case kDataBlob:
        sound = length <= kMaxLength;
        break;
    case kFileBlob: {
        // A file name has a 2-byte count in front, and the length field is the name plus 1: a name
        // of 7 bytes gives 8. The count has 16 bits, so adding 2 in 32 bits cannot overflow.
        const uint32_t name = qxGetLE16(bytes + kDataOffset);
        sound = name + 2 <= payload && length == name + 1;
        break;
    }
    case kBlobLink: {
        const uint32_t name = qxGetLE32(bytes + kDataOffset);
        // A link holds a 4-byte count, the name and an 8-byte number. The count can be any 32-bit
        // value, so it is compared with payload - 12; adding 12 to it first could wrap to a small
        // number.
        sound = name <= payload - 12 && length == name + 12;
        break;
    }
    default:
        break;
    }
    if (!sound)
        RaiseDamaged(aBlobNr, 0);
    return block;
}

// Rounds up without adding to the length first. With a payload of 4069, a length of 4069 needs 1
// block and 4070 needs 2. An empty BLOB and a reference still have their first block, hence 1.
uint32_t TqxSimpleBlobEngine::ChainBlocks(uint8_t aKind, uint32_t aLength) const {
    if (aKind != kDataBlob || aLength == 0)
        return 1;
    const uint32_t payload = Payload();
    return aLength / payload + (aLength % payload != 0 ? 1 : 0);
}

// Starts with the first block already met, so a chain that leads back to it is found at once.
TqxSimpleBlobEngine::Seen::Seen(uint32_t aFirst) : spans_{{aFirst, aFirst}} {}

// Returns false for a block met before. As long as the numbers rise, a number above the last one
// must be new, and it is enough to keep runs: 5, 6, 7, 10 become 5-7 and 10. The first number that
// does not rise, say 4, moves them all into a hash table, which is used from then on.
bool TqxSimpleBlobEngine::Seen::Add(uint32_t aBlock) {
    if (slots_.empty()) {
        std::pair<uint32_t, uint32_t>& last = spans_.back();
        if (aBlock > last.second) {
            if (aBlock == last.second + 1)
                last.second = aBlock;
            else
                spans_.emplace_back(aBlock, aBlock);
            return true;
        }
        // A step back: every block met goes into the table.
        slots_.assign(64, kBlobLastBlock);
        // The counter has 64 bits so that the loop also ends if a run reaches the largest 32-bit
        // number.
        for (const auto& [first, end] : spans_)
            for (uint64_t block = first; block <= end; ++block)
                Insert(uint32_t(block));
        spans_.clear();
    }
    return Insert(aBlock);
}

// Adds to an open-addressing table and returns false if the number is there. The table is kept at
// most half full, so the search below is bound to meet an empty slot.
bool TqxSimpleBlobEngine::Seen::Insert(uint32_t aBlock) {
    // With 64 slots the 33rd entry doubles the table to 128. The old entries are then put in
    // again, and as they fill a quarter of the new table this does not start another doubling.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<uint32_t> old(slots_.size() * 2, kBlobLastBlock);
        old.swap(slots_);
        count_ = 0;
        for (const uint32_t each : old)
            if (each != kBlobLastBlock)
                Insert(each);
    }
    // The size starts at 64 and doubles, so it is a power of two and the mask can replace a
    // remainder. The multiplier is odd, so neighbouring block numbers get different starting
    // slots.
    const size_t mask = slots_.size() - 1;
    for (size_t at = (aBlock * 0x9E3779B1u) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == aBlock)
            return false;
        if (slots_[at] == kBlobLastBlock) {
            slots_[at] = aBlock;
            ++count_;
            return true;
        }
    }
}

// Follows the link in a block the caller still holds. The index is the place of the block to
// fetch, counted from 0 for the first: with a count of 3, places 1 and 2 are allowed.
TqxHeldBlock TqxSimpleBlobEngine::NextBlock(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                            const uint8_t* aBlock, uint32_t aIndex, uint32_t aCount,
                                            bool aMarkDirty, Seen& aSeen) {
    const uint32_t next = blobNextOf(aBlock);
    // The length says how many blocks there are: a chain that ends early or
    // runs on is damaged, and so is one that comes back into itself, whose
    // blocks would be read (or written) a second time in place of others.
    if (aIndex >= aCount || next == kBlobLastBlock)
        RaiseDamaged(aBlobNr, TqxBlockCommonHeader::Decode(aBlock).bchThisBlock);
    if (!aSeen.Add(next))
        RaiseLoop(aBlobNr, next);
    return BlobBlock(aTrans, aBlobNr, next, aMarkDirty);
}

// Gives back the chain from a given block to the end mark, without touching the blocks before it.
// The caller passes the place of that block and the Seen of its own walk, so a link back into the
// part before is found too.
void TqxSimpleBlobEngine::FreeFrom(TqxBaseTransaction* aTrans, TqxBaseFileHeaderAccess& aHeader,
                                   TqxBlobNr aBlobNr, uint32_t aNext, uint32_t aIndex,
                                   uint32_t aCount, Seen& aSeen) {
    while (aNext != kBlobLastBlock) {
        // With a count of 3 and a start at place 1, two blocks are freed and a third raises the
        // error.
        if (aIndex++ >= aCount)
            RaiseDamaged(aBlobNr, aNext);
        if (!aSeen.Add(aNext))
            RaiseLoop(aBlobNr, aNext);
        TqxHeldBlock block = BlobBlock(aTrans, aBlobNr, aNext, true);
        // The link has to be copied out before the block is released and deleted, since its bytes
        // cannot be relied on after that.
        const uint32_t next = blobNextOf(block.Bytes());
        block.Release();
        aHeader.DeleteBlock(aTrans, aNext);
        aNext = next;
    }
}

// Returns a new block, still held, that is a complete empty BLOB of the given kind: clearing it
// makes its length and used count 0. Callers then add their own fields or link it to a chain.
TqxHeldBlock TqxSimpleBlobEngine::NewBlock(TqxBaseTransaction* aTrans,
                                           TqxBaseFileHeaderAccess& aHeader, uint8_t aKind) {
    TqxHeldBlock block = qxNewBlock(aHeader, aTrans, bseID);
    uint8_t* bytes = block.Bytes();
    std::fill(bytes + TqxBlockCommonHeader::kSize, bytes + bbeBlobFile->GetfiBlockSizeBytes(),
              uint8_t{0});
    // The header keeps the LSN the buffer manager stamped.
    qxPutLE32(bytes + TqxBlockCommonHeader::kSignatureOffset, kBlobBlockSignature);
    bytes[kBlobKindOffset] = aKind;
    // Needs to be set explicitly, because the 0 left by the clearing would be a block number and
    // not the end of the chain.
    qxPutLE32(bytes + kBlobNextOffset, kBlobLastBlock);
    return block;
}

void TqxSimpleBlobEngine::AddBlob(TqxBaseTransaction* aTrans, TqxBlobNr& aBlobNr) {
    auto header = bbeBlobFile->HeaderAccess(aTrans, true);
    TqxHeldBlock block = NewBlock(aTrans, *header, kDataBlob);
    aBlobNr = TqxBlockCommonHeader::Decode(block.Bytes()).bchThisBlock;
}

// Writes a reference into a single block. The size is tested before a block is taken, so a name
// that is too long leaves the file unchanged. The length is passed separately because for a file
// it is one less than the size of the data.
void TqxSimpleBlobEngine::AddReference(TqxBaseTransaction* aTrans, uint8_t aKind,
                                       const std::string& aData, uint32_t aLength,
                                       TqxBlobNr& aBlobNr) {
    if (aData.size() > Payload())
        throw EqxSimpleBlobEngineException(qxeInvalidParameter,
                                           "The name of a BLOB reference does not fit a block");
    auto header = bbeBlobFile->HeaderAccess(aTrans, true);
    TqxHeldBlock block = NewBlock(aTrans, *header, aKind);
    uint8_t* bytes = block.Bytes();
    qxPutLE32(bytes + kLengthOffset, aLength);
    qxPutLE16(bytes + kUsedOffset, static_cast<uint16_t>(aData.size()));
    std::memcpy(bytes + kDataOffset, aData.data(), aData.size());
    aBlobNr = TqxBlockCommonHeader::Decode(bytes).bchThisBlock;
}

void TqxSimpleBlobEngine::AddBlobLink(TqxBaseTransaction* aTrans, std::u16string_view aTableName,
                                      TqxBlobNr aTableBlobNr, TqxBlobNr& aBlobNr) {
    const std::string name = qxWideStringToString(aTableName, 0);
    // A name of 6 bytes gives 18: the count in bytes 0 to 3, the name in 4 to 9 and the number in
    // 10 to 17.
    std::string data(4 + name.size() + 8, '\0');
    auto* p = reinterpret_cast<uint8_t*>(data.data());
    qxPutLE32(p, static_cast<uint32_t>(name.size()));
    std::memcpy(p + 4, name.data(), name.size());
    qxPutLE64(p + 4 + name.size(), static_cast<uint64_t>(aTableBlobNr));
    AddReference(aTrans, kBlobLink, data, static_cast<uint32_t>(name.size() + 12), aBlobNr);
}

void TqxSimpleBlobEngine::AddFileBlob(TqxBaseTransaction* aTrans, std::u16string_view aFileName,
                                      TqxBlobNr& aBlobNr) {
    const std::string name = qxWideStringToString(aFileName, 0);
    // Tested here because the count below has 16 bits: 65536 would be stored as 0 before
    // AddReference could see the size.
    if (name.size() > 0xFFFF)
        throw EqxSimpleBlobEngineException(qxeInvalidParameter,
                                           "The name of a BLOB reference does not fit a block");
    std::string data(2 + name.size(), '\0');
    auto* p = reinterpret_cast<uint8_t*>(data.data());
    qxPutLE16(p, static_cast<uint16_t>(name.size()));
    std::memcpy(p + 2, name.data(), name.size());
    // A name of 7 bytes takes 9 bytes of data but is stored with the length 8, the relation
    // FirstBlock checks.
    AddReference(aTrans, kFileBlob, data, static_cast<uint32_t>(name.size() + 1), aBlobNr);
}

void TqxSimpleBlobEngine::DeleteBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) {
    auto header = bbeBlobFile->HeaderAccess(aTrans, true);
    TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, true);
    // The count and the link are taken while the first block is held, as both are needed after its
    // release. For a reference the count is 1, so a link behind it is reported as damage.
    const uint32_t count = ChainBlocks(first.Bytes()[kBlobKindOffset], lengthOf(first.Bytes()));
    const uint32_t next = blobNextOf(first.Bytes());
    first.Release();
    Seen seen(static_cast<uint32_t>(aBlobNr));
    FreeFrom(aTrans, *header, aBlobNr, next, 1, count, seen);
    // The first block goes last, after the rest of the chain has been checked and freed.
    header->DeleteBlock(aTrans, static_cast<TqxBlockNumber>(aBlobNr));
}

// Deletes the BLOB if its length is 0 and says whether it did. A reference is not deleted this
// way, as its length field is at least 1 even with an empty name.
bool TqxSimpleBlobEngine::FreeBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) {
    {
        // The inner scope ends the hold on the first block before DeleteBlob fetches it again for
        // writing.
        TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, false);
        if (lengthOf(first.Bytes()) != 0)
            return false;
    }
    DeleteBlob(aTrans, aBlobNr);
    return true;
}

namespace {

std::u16string simpleFileNameOf(const uint8_t* aBlock) {
    const uint32_t length = qxGetLE16(aBlock + kDataOffset);
    return qxStringToWideString(
        std::string_view(reinterpret_cast<const char*>(aBlock + kDataOffset + 2), length), 0);
}

// The number lies directly behind the name, so its place depends on the name's length: with 6
// bytes it starts 10 bytes into the data.
std::u16string simpleLinkNameOf(const uint8_t* aBlock, TqxBlobNr& aNumber) {
    const uint32_t length = qxGetLE32(aBlock + kDataOffset);
    aNumber = static_cast<TqxBlobNr>(qxGetLE64(aBlock + kDataOffset + 4 + length));
    return qxStringToWideString(
        std::string_view(reinterpret_cast<const char*>(aBlock + kDataOffset + 4), length), 0);
}

} // namespace

// For a reference the stored length describes the reference and not its target, so the length
// comes from the file or from the caller's method. A link without such a method gives a returned
// code, and the result stays 0.
uint32_t TqxSimpleBlobEngine::GetBlobLength(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                            const TqxBlobLinkGetLength& aLengthMethod,
                                            uint32_t& aLength) {
    aLength = 0;
    TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, false);
    const uint8_t* bytes = first.Bytes();
    switch (bytes[kBlobKindOffset]) {
    case kFileBlob: {
        const std::u16string name = simpleFileNameOf(bytes);
        first.Release();
        return GetFileBlobLength(name, aLength);
    }
    case kBlobLink: {
        if (!aLengthMethod)
            return qxeInvalidParameter;
        TqxBlobNr linked = 0;
        const std::u16string name = simpleLinkNameOf(bytes, linked);
        // The name is a copy by now, so the block need not stay held while the caller's method
        // runs, whatever that method does.
        first.Release();
        return aLengthMethod(name, linked, aLength);
    }
    default:
        // FirstBlock lets three kinds through, so what remains here is a data BLOB.
        aLength = lengthOf(bytes);
        return 0;
    }
}

bool TqxSimpleBlobEngine::IsFileBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                     std::u16string& aFileName) {
    TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, false);
    // For another kind the name is left as the caller passed it.
    if (first.Bytes()[kBlobKindOffset] != kFileBlob)
        return false;
    aFileName = simpleFileNameOf(first.Bytes());
    return true;
}

bool TqxSimpleBlobEngine::IsBlobLink(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                     std::u16string& aSrcTableName, TqxBlobNr& aSrcTableBlobNr) {
    TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, false);
    if (first.Bytes()[kBlobKindOffset] != kBlobLink)
        return false;
    aSrcTableName = simpleLinkNameOf(first.Bytes(), aSrcTableBlobNr);
    return true;
}

// Walks the chain from the first block, as a link leads one block on and there is no index.
// Example with a payload of 4069, a length of 10000, offset 5000 and 8000 bytes asked for: 5000
// bytes remain, the read starts at byte 931 of block 1, takes 3138 bytes there and the last 1862
// from block 2.
uint32_t TqxSimpleBlobEngine::Read(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset,
                                   uint32_t aLen, const TqxBlobLinkRead& aReadMethod,
                                   TStream& aStream) {
    // Nothing is fetched for an empty read, so even the BLOB's number is not checked.
    if (aLen == 0)
        return 0;
    TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, false);
    const uint8_t* bytes = first.Bytes();
    if (bytes[kBlobKindOffset] == kFileBlob) {
        const std::u16string name = simpleFileNameOf(bytes);
        first.Release();
        return ReadFileBlob(name, aOffset, aStream, aLen);
    }
    if (bytes[kBlobKindOffset] == kBlobLink) {
        if (!aReadMethod)
            return qxeInvalidParameter;
        TqxBlobNr linked = 0;
        const std::u16string name = simpleLinkNameOf(bytes, linked);
        first.Release();
        return aReadMethod(name, linked, aOffset, aLen, aStream);
    }
    const uint32_t length = lengthOf(bytes);
    // An offset at or past the end is no error, and it has to be handled before the subtraction
    // below, which would wrap.
    if (aOffset >= length)
        return 0;
    const uint32_t payload = Payload();
    const uint32_t count = ChainBlocks(kDataBlob, length);
    const uint32_t target = aOffset / payload;
    uint32_t pos = aOffset % payload;
    uint32_t left = std::min(aLen, length - aOffset);
    // Every block but the last is full, the last holds the rest.
    auto checkUsed = [&](const uint8_t* aBytes, uint32_t aIndex) {
        const uint32_t used = usedOf(aBytes);
        // The last block may show more than the rest. Truncating to 0 keeps the used count and
        // Write does not lower it: 100 bytes, cut to 0 and followed by 10 new ones, leave a used
        // count of 100 with a length of 10.
        if (aIndex + 1 < count ? used != payload : used < length - aIndex * payload)
            RaiseDamaged(aBlobNr, TqxBlockCommonHeader::Decode(aBytes).bchThisBlock);
    };
    // A read that ends in the first block needs neither the chain nor a run of blocks.
    if (target == 0 && left <= payload - pos) {
        // Within the first block.
        checkUsed(bytes, 0);
        aStream.WriteBuffer(bytes + kDataOffset + pos, static_cast<int32_t>(left));
        return 0;
    }
    // The blocks are taken a run at a time (TqxBlockRun): fetched in one hold
    // of the buffer manager's padlock, each checked as it comes and its
    // successor named from it, then copied into the stream one after
    // another, then let go together. A copy is not followed at once by the
    // atomic release of its block and the fetch of the next, each of which
    // would wait for the copy's stores to drain.
    Seen seen(static_cast<uint32_t>(aBlobNr));
    uint32_t index = 0;
    // The block after the one just checked, the index-th of the chain; 11896
    // when the chain ends early, runs on, or comes back to a block met.
    auto successor = [&](const uint8_t* aBytes, uint64_t aNumber) -> TqxBlockNumber {
        const uint32_t next = blobNextOf(aBytes);
        // take() has already raised the index, so here it is the place of the block that the link
        // leads to, which must lie below the count.
        if (index >= count || next == kBlobLastBlock)
            RaiseDamaged(aBlobNr, aNumber);
        if (!seen.Add(next))
            RaiseLoop(aBlobNr, next);
        CheckBlockNumber(aTrans, next);
        return next;
    };
    // One slot for each block of a run: where its piece starts and how long it is. They are filled
    // while the run is fetched and used when it is copied.
    uint32_t from[TqxBlockRun::kMax];
    uint32_t pieces[TqxBlockRun::kMax];
    // The index-th block of the chain as it comes: its piece, if the read
    // has reached it, in slot aAt; the block after it, or none when the
    // read ends here.
    auto take = [&](const uint8_t* aBytes, uint64_t aNumber, size_t aAt) -> TqxBlockNumber {
        checkUsed(aBytes, index);
        from[aAt] = 0;
        pieces[aAt] = 0;
        // Blocks before the target are checked and followed, but their piece stays empty.
        if (index >= target) {
            const uint32_t n = std::min(payload - pos, left);
            from[aAt] = kDataOffset + pos;
            pieces[aAt] = n;
            left -= n;
            // The offset within a block applies to the first piece; later blocks are read from
            // their start.
            pos = 0;
        }
        ++index;
        // Once the last piece is assigned no successor is asked for, so the chain beyond the end
        // of the read is not followed.
        return left == 0 ? qxNoBlockNumber : successor(aBytes, aNumber);
    };
    TqxStreamFiller out(aStream, left);
    // The first block's piece goes at once: its block is held already.
    TqxBlockNumber next = take(bytes, static_cast<uint64_t>(aBlobNr), 0);
    // Slot 0 is used again by the first run, so this piece has to be written before the loop
    // starts, and before the block is released.
    if (pieces[0] != 0)
        out.Put(bytes + from[0], static_cast<int32_t>(pieces[0]));
    first.Release();
    auto step = [&](const uint8_t* aBytes, TqxBlockNumber aNumber, size_t aAt) -> TqxBlockNumber {
        CheckBlobBlock(aBlobNr, aBytes, aNumber);
        // Also kept outside the lambda: when a run is full before the read is done, the loop goes
        // on from this block.
        next = take(aBytes, aNumber, aAt);
        return next;
    };
    const TqxRunStep runStep(step);
    TqxBlockRun run;
    while (next != qxNoBlockNumber) {
        bbeBlobFile->GetBlockRun(aTrans, next, bseID, runStep, run);
        const size_t held = run.Count();
        for (size_t p = 0; p < held; ++p) {
            // While one piece is copied, the next is asked for ahead of time; in a long read so is
            // the whole of the one after it. The tests against the number held keep both within
            // the run.
            if (p + 1 < held)
                qxPrefetchBlobPiece(run.Image(p + 1) + from[p + 1]);
            if (out.Long() && p + 2 < held)
                qxPrefetchWholeBlobPiece(run.Image(p + 2) + from[p + 2], pieces[p + 2]);
            if (pieces[p] != 0)
                out.Put(run.Image(p) + from[p], static_cast<int32_t>(pieces[p]));
        }
        // Every piece of the run is in the stream by now, and the same run object takes the next
        // blocks.
        run.Release();
    }
    return 0;
}

// Finds the block that holds the last byte to keep, ends the chain there and frees what follows.
// Asking for the present length changes nothing, and a greater length is an error.
void TqxSimpleBlobEngine::Truncate(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aLen) {
    auto header = bbeBlobFile->HeaderAccess(aTrans, true);
    TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, true);
    uint8_t* bytes = first.Bytes();
    const uint32_t length = lengthOf(bytes);
    if (aLen == length)
        return;
    if (bytes[kBlobKindOffset] != kDataBlob)
        throw EqxSimpleBlobEngineException(qxeFieldReadOnly,
                                           "Cannot write to a file BLOB [%s, (%d)]",
                                           bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlobNr));
    if (aLen > length)
        throw EqxSimpleBlobEngineException(
            qxeInvalidBlobLength,
            "Truncate length is greater than length of BLOB [%s, (%d), offset %d, length %d]",
            bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlobNr), static_cast<int32_t>(aLen),
            static_cast<int32_t>(length));
    const uint32_t payload = Payload();
    const uint32_t count = ChainBlocks(kDataBlob, length);
    // The place of the last block to keep. The subtraction of 1 keeps an exact multiple from
    // leaving an empty block: with a payload of 4069, 4069 gives 0 and 4070 gives 1. Length 0 is
    // taken apart because 0 - 1 would wrap.
    const uint32_t end = aLen == 0 ? 0 : (aLen - 1) / payload;
    TqxHeldBlock other;
    uint8_t* last = bytes;
    Seen seen(static_cast<uint32_t>(aBlobNr));
    for (uint32_t index = 0; index < end; ++index) {
        // A block with others behind it has to be full, or the offsets of all later bytes would be
        // wrong.
        if (usedOf(last) != payload)
            RaiseDamaged(aBlobNr, TqxBlockCommonHeader::Decode(last).bchThisBlock);
        // The old block is still held while its link is read; the assignment lets it go after the
        // new one has come.
        other = NextBlock(aTrans, aBlobNr, last, index + 1, count, true, seen);
        last = other.Bytes();
    }
    // The first block keeps its used count when the BLOB becomes empty.
    if (aLen != 0)
        qxPutLE16(last + kUsedOffset, static_cast<uint16_t>(aLen - end * payload));
    // Saved before the end mark replaces it, as it is the way to the blocks to be freed. For a
    // length of 5000 the kept last block was given a used count of 5000 - 4069 = 931.
    const uint32_t next = blobNextOf(last);
    qxPutLE32(last + kBlobNextOffset, kBlobLastBlock);
    qxPutLE32(bytes + kLengthOffset, aLen);
    other.Release();
    first.Release();
    // Takes over the Seen of the walk above, so a tail that links back into the kept blocks raises
    // an error instead of freeing them.
    FreeFrom(aTrans, *header, aBlobNr, next, end + 1, count, seen);
}

// Overwrites from the offset on and lengthens the BLOB where the data goes past its end, adding
// blocks to the chain as needed. The size, kind and offset are checked before a data byte is
// changed, also for an empty write.
void TqxSimpleBlobEngine::Write(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset,
                                uint32_t aLen, const void* aBlob) {
    auto header = bbeBlobFile->HeaderAccess(aTrans, true);
    TqxHeldBlock first = FirstBlock(aTrans, aBlobNr, true);
    uint8_t* firstBytes = first.Bytes();
    const uint32_t length = lengthOf(firstBytes);
    // The sum is made in 64 bits so that it cannot wrap below the limit. The maximum keeps the old
    // length when the write ends inside the BLOB.
    const uint64_t newLength = std::max<uint64_t>(uint64_t{aOffset} + aLen, length);
    if (newLength > kMaxLength)
        throw EqxSimpleBlobEngineException(qxeBlobTooLarge, u"BLOB size exceeds maximum size.");
    if (firstBytes[kBlobKindOffset] != kDataBlob)
        throw EqxSimpleBlobEngineException(qxeFieldReadOnly,
                                           "Cannot write to a file BLOB [%s, (%d)]",
                                           bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlobNr));
    if (aOffset > length)
        throw EqxSimpleBlobEngineException(
            qxeInvalidBlobOffset,
            "Offset value is greater than the length of the BLOB [%s, (%d), offset %d, length %d]",
            bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlobNr), static_cast<int32_t>(aOffset),
            static_cast<int32_t>(length));
    if (aLen == 0)
        return;
    const uint32_t payload = Payload();
    const uint32_t count = ChainBlocks(kDataBlob, length);
    // A write at the end of a full block starts in the next one.
    const uint32_t target = aOffset / payload;
    uint32_t pos = aOffset % payload;
    const auto* source = static_cast<const uint8_t*>(aBlob);
    uint32_t left = aLen;
    uint8_t* bytes = firstBytes;
    TqxHeldBlock other;
    Seen seen(static_cast<uint32_t>(aBlobNr));
    // The next block of the chain, or a new one after the last.
    const auto step = [&](uint32_t aIndex) {
        // A block is added where both the link and the count say that the chain is over. If they
        // disagree, NextBlock raises the error. Added blocks carry the end mark and lie beyond the
        // count, so after the first one the following steps add blocks as well.
        if (blobNextOf(bytes) == kBlobLastBlock && aIndex >= count) {
            TqxHeldBlock added = NewBlock(aTrans, *header, kDataBlob);
            // The link goes into the block before the new one, which is still held at this point;
            // the move below releases it unless it is the first.
            qxPutLE32(bytes + kBlobNextOffset,
                      TqxBlockCommonHeader::Decode(added.Bytes()).bchThisBlock);
            other = std::move(added);
        } else {
            other = NextBlock(aTrans, aBlobNr, bytes, aIndex, count, true, seen);
        }
        bytes = other.Bytes();
    };
    uint32_t index = 0;
    for (; index < target; ++index) {
        // The offset is at most the length, so the blocks in front of the target must be full.
        if (usedOf(bytes) != payload)
            RaiseDamaged(aBlobNr, TqxBlockCommonHeader::Decode(bytes).bchThisBlock);
        step(index + 1);
    }
    for (;;) {
        const uint32_t n = std::min(payload - pos, left);
        std::memcpy(bytes + kDataOffset + pos, source, n);
        // The used count can rise but not fall, so overwriting the start of a block does not lose
        // the bytes behind it: 10 bytes at position 0 of a block with 100 leave 100.
        qxPutLE16(bytes + kUsedOffset, static_cast<uint16_t>(std::max(usedOf(bytes), pos + n)));
        source += n;
        left -= n;
        pos = 0;
        if (left == 0)
            break;
        step(++index);
    }
    // The first block has been held through the whole walk, so its length can be stored after the
    // last piece is in place.
    qxPutLE32(firstBytes + kLengthOffset, static_cast<uint32_t>(newLength));
}

// Makes the engine class known under this name; qxseUnregisterSimpleBlobEngine takes the same
// class out again.
void qxseRegisterSimpleBlobEngine() {
    TqxBaseSubEngine::RegisterEngineClass(TqxSimpleBlobEngine::StaticClass(), u"qx1xSimple");
}

void qxseUnregisterSimpleBlobEngine() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxSimpleBlobEngine::StaticClass());
}

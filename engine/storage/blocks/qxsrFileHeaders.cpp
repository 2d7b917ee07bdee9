/*
 * Lays out and checks block 0 and the per-table sub-header blocks, and keeps the lists from which
 * blocks are handed out and taken back. A factory is built on the raw header: it either writes a
 * new one or checks an existing one, and records the block geometry in the file object. A header
 * access is then fetched for one table; where it has a main header, block counts, allocation and
 * freeing are passed on to that. Changes need a header already marked dirty. In the "QX!2" format,
 * spare numbers sit on a small stack in block 0 that spills into chained map blocks, and named
 * sections share the header area with their directory.
 */
#include "engine/storage/blocks/qxsrFileHeaders.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"

namespace {

using Fixed = TqxFileHeaderFixed;

// Characters from 0x100 up become '?', so a name holding one does not survive the way through
// wideName unchanged. Characters below that come back exactly.
std::string narrowName(const std::u16string& aName) {
    std::string name;
    for (char16_t c : aName)
        name += c < 0x100 ? static_cast<char>(c) : '?';
    return name;
}

// The cast through uint8_t matters where char is signed: byte 0xE9 has to become 0x00E9, not
// 0xFFE9.
std::u16string wideName(const std::string& aName) {
    std::u16string name;
    for (char c : aName)
        name += static_cast<char16_t>(static_cast<uint8_t>(c));
    return name;
}

// Compares without regard to case, but folds just the ASCII letters A to Z and ignores the locale.
// Bytes of 0x80 and above must match exactly. aStored carries no terminating zero, so the length
// decides how far to read.
bool sameSectionName(const uint8_t* aStored, uint32_t aLength, const std::string& aName) {
    if (aLength != aName.size())
        return false;
    for (uint32_t i = 0; i < aLength; ++i) {
        const auto a = static_cast<uint8_t>(aStored[i]);
        const auto b = static_cast<uint8_t>(aName[i]);
        const auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a) != lower(b))
            return false;
    }
    return true;
}

// The block's owner ID in a file of aUsable bytes per block.
int32_t ownerOf(const uint8_t* aBlock, uint32_t aUsable) {
    // The owner ID is a little-endian 32-bit value directly behind the usable bytes, so clearing a
    // block up to aUsable leaves it standing.
    return static_cast<int32_t>(qxGetLE32(aBlock + aUsable));
}

// Must be given the same usable size as ownerOf; another size would put the ID into the data or
// beyond its place.
void setOwner(uint8_t* aBlock, uint32_t aUsable, int32_t aID) {
    qxPutLE32(aBlock + aUsable, static_cast<uint32_t>(aID));
}

// Holds a block image until the end of the scope.
struct HeldBlock {
    // Filled by the call that fetches the image. It has no initial value, so it may be used only
    // once image is set.
    TqxReleaseMethod release;
    void* image = nullptr;
    ~HeldBlock() {
        if (image != nullptr)
            release(image);
    }
    uint8_t* Bytes() const { return static_cast<uint8_t*>(image); }
    // Hands the image over to the caller.
    void* Take(TqxReleaseMethod& aReleaseMethod) {
        aReleaseMethod = release;
        void* taken = image;
        // Clearing the pointer keeps the destructor from releasing an image that now belongs to
        // the caller.
        image = nullptr;
        return taken;
    }
};

// The position of aID in aCount sorted entries from aEntries: found, or
// where it would go.
bool bisect(const uint8_t* aEntries, uint32_t aCount, int32_t aID, uint32_t& aIndex) {
    // The search keeps the answer within low..high, with high exclusive. IDs 2, 5, 9 and a search
    // for 7: mid 1 holds 5, so low becomes 2; mid 2 holds 9, so high becomes 2; the result is
    // false with index 2, the place where 7 belongs. An empty list gives false and index 0.
    uint32_t low = 0;
    uint32_t high = aCount;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const int32_t id = TqxSubHeaderEntry::Decode(aEntries + mid * TqxSubHeaderEntry::kSize).id;
        if (id == aID) {
            aIndex = mid;
            return true;
        }
        if (id < aID)
            low = mid + 1;
        else
            high = mid;
    }
    aIndex = low;
    return false;
}

// Inserts aPair into a sorted list of aCount entries with room for
// aCapacity; a full list pushes out its last entry, which becomes aPair.
// Answers whether a pair is left over.
bool insertPair(uint8_t* aEntries, uint32_t& aCount, uint32_t aCapacity, TqxSubHeaderEntry& aPair) {
    const uint32_t size = TqxSubHeaderEntry::kSize;
    const int32_t last =
        aCount == 0 ? 0 : TqxSubHeaderEntry::Decode(aEntries + (aCount - 1) * size).id;
    // A full list whose last ID is smaller than the new one stays as it is, and aPair goes on
    // unchanged to the next list. A capacity of 0 ends here too, before anything is decoded or
    // moved.
    if (aCount == aCapacity && (aCount == 0 || aPair.id > last))
        return true;
    uint32_t index = 0;
    const bool present = bisect(aEntries, aCount, aPair.id, index);
    // IDs are unique across the lists, so callers look an ID up before they insert it.
    qxAssert(!present);
    TqxSubHeaderEntry out{};
    const bool full = aCount == aCapacity;
    // With room for 3 entries holding 2, 5, 9 and a new 4: 9 is saved and the count drops to 2, 5
    // moves up one place, 4 goes to index 1, and aPair becomes 9. The count has to drop before the
    // move, or the move would write one entry past the end of the list.
    if (full) {
        out = TqxSubHeaderEntry::Decode(aEntries + (aCount - 1) * size);
        --aCount;
    }
    std::memmove(aEntries + (index + 1) * size, aEntries + index * size, (aCount - index) * size);
    aPair.Encode(aEntries + index * size);
    ++aCount;
    if (full)
        aPair = out;
    return full;
}

// "QX!1" files are only read.
uint32_t refuseCreate1x(uint32_t aSignature) {
    // Runs while the arguments for the base constructor are evaluated, so a create request is
    // refused before that constructor can clear the header. The 0 it returns sends the base
    // constructor down the path for existing files.
    if (aSignature != 0)
        throw Eqx1xFileHeaderAccessException(qxeCapabilityNotSupported,
                                             "Can't create new files with v1 header");
    return 0;
}

} // namespace

// ---- factories ----

TqxCommonFileHeaderAccessFactory::TqxCommonFileHeaderAccessFactory(uint32_t aSignature,
                                                                   uint8_t* aHeader,
                                                                   TqxBaseFile& aFile,
                                                                   uint32_t aAdditional)
    : TqxBaseFileHeaderAccessFactory(aSignature, aHeader, aFile) {
    // A signature other than 0 asks for a new header; 0 means that aHeader already holds one to be
    // checked.
    if (aSignature != 0) {
        const uint32_t blockBytes = qxBlockSizeBytes(aFile.fiBlockSize);
        std::memset(aHeader, 0, blockBytes);
        TqxBlockCommonHeader{aSignature, 0, 0}.Encode(aHeader);
        Fixed h;
        h.blockSizeCode = aFile.fiBlockSize;
        // What the cipher reserves in each block and what the format itself adds are both taken
        // off the block size. With 4096-byte blocks, 16 bytes for the cipher and 4 for the format,
        // 4076 bytes stay usable.
        h.usable = blockBytes -
                   TqxBaseEncryptionEngine::ReservedSpacePerBlock(
                       aFile.fiEncryptionEngineName, aFile.fiForServer, aFile.fiBlockSize) -
                   aAdditional;
        h.encryptionName = narrowName(aFile.fiEncryptionEngineName);
        h.streamName = narrowName(aFile.fiStreamEngineName);
        h.usedBlocks = 1;
        h.freeCount = 0;
        h.firstMap = qxNoBlockNumber;
        if (aFile.fiOrbelleVersion == 0)
            aFile.fiOrbelleVersion = kNewFileFormatVersion;
        h.version = aFile.fiOrbelleVersion;
        h.Encode(aHeader);
        cfUsable = h.usable;
        aFile.fiBlockSizeBytes = h.usable;
        // The header is itself block 0, so a new file starts with one used block and the next
        // block gets number 1.
        aFile.fiUsedBlocks = 1;
        aFile.fiTransUsedBlocks = 1;
        return;
    }
    const Fixed h = Fixed::Decode(aHeader);
    // The code has to be checked before it is turned into a size, since the byte limits below are
    // derived from that size.
    if (h.blockSizeCode > qxbs64k)
        CorruptHeader("block size code");
    const auto size = static_cast<TqxBlockSize>(h.blockSizeCode);
    const uint32_t blockBytes = qxBlockSizeBytes(size);
    // Any cipher keeps far less than half a block; the header area needs
    // room for the fixed part and the directory.
    if (h.usable > blockBytes - aAdditional || h.usable < blockBytes / 2)
        CorruptHeader("usable bytes per block");
    if (h.usedBlocks == 0 || h.usedBlocks > qxMaxBlockCount)
        CorruptHeader("used-block count");
    // The file object is filled in only after the checks above, so a header refused by this
    // constructor leaves the file's own values as they were.
    aFile.fiBlockSize = size;
    aFile.fiBlockSizeBytes = h.usable;
    aFile.fiUsedBlocks = h.usedBlocks;
    aFile.fiTransUsedBlocks = h.usedBlocks;
    aFile.fiEncryptionEngineName = wideName(h.encryptionName);
    aFile.fiStreamEngineName = wideName(h.streamName);
    aFile.fiOrbelleVersion = h.version;
    cfUsable = h.usable;
}

// Uses bfhafFile for the message, so the base part must be complete before a check may fail
// through here.
void TqxCommonFileHeaderAccessFactory::CorruptHeader(const char* aWhat) const {
    throw EqxFileHeaderAccessException(qxeCorruptHeader,
                                       "Corrupt table/index header: %s in file \"%s\"", aWhat,
                                       bfhafFile->FileName());
}

// Reads the one field straight from a raw header image, without decoding the names and the free
// stack along with it.
uint32_t TqxCommonFileHeaderAccessFactory::GetUsedBlocks(const uint8_t* aHeader) {
    return qxGetLE32(aHeader + Fixed::kUsedBlocksOffset);
}

Tqx1xFileHeaderAccessFactory::Tqx1xFileHeaderAccessFactory(uint32_t aSignature, uint8_t* aHeader,
                                                           TqxBaseFile& aFile)
    : TqxCommonFileHeaderAccessFactory(refuseCreate1x(aSignature), aHeader, aFile, 0) {}

void Tqx1xFileHeaderAccessFactory::ValidateDictionary(const TqxDataDictionary&, bool aForBuild) {
    if (aForBuild)
        throw Eqx1xFileHeaderAccessException(qxeCapabilityNotSupported,
                                             "Can't create new files with v1 header");
}

TqxHeaderAccessClass Tqx1xFileHeaderAccessFactory::HeaderAccessClass() const {
    return &TqxBaseFileHeaderAccess::New<Tqx1xFileHeaderAccess>;
}

Tqx2xFileHeaderAccessFactory::Tqx2xFileHeaderAccessFactory(uint32_t aSignature, uint8_t* aHeader,
                                                           TqxBaseFile& aFile)
    : TqxCommonFileHeaderAccessFactory(aSignature, aHeader, aFile, GetAdditionalReservedSpace()) {
    // The base constructor has already written or checked the fixed part and set cfUsable, on
    // which the offsets here depend. With U the usable bytes and E the cipher's header space, the
    // cipher area starts at U - E - 1 and ends before U - 1.
    if (aSignature != 0) {
        f2EncryptionSpace = static_cast<uint16_t>(TqxBaseEncryptionEngine::ReservedHeaderSpace(
            aFile.fiEncryptionEngineName, aFile.fiForServer));
        qxPutLE16(aHeader + Fixed::kEncryptionSpaceOffset, f2EncryptionSpace);
        // Sections are placed downwards from this offset, which is also where the cipher area
        // starts. With U = 4076 and E = 64 it is 4011.
        qxPutLE16(aHeader + Fixed::kSectionTopOffset,
                  static_cast<uint16_t>(cfUsable - f2EncryptionSpace - 1));
        // A zero length byte ends the section directory, so this makes it empty.
        aHeader[Fixed::kDirectoryOffset] = 0;
        return;
    }
    const Fixed h = Fixed::Decode(aHeader);
    // The header area runs from the directory to U - E - 1.
    if (h.encryptionSpace >= cfUsable - Fixed::kDirectoryOffset - 1)
        CorruptHeader("cipher header space");
    if (h.sectionTop > cfUsable - h.encryptionSpace - 1 || h.sectionTop <= Fixed::kDirectoryOffset)
        CorruptHeader("section top");
    // The count is used as an index into the free stack, so a larger one would lead reads past its
    // slots.
    if (h.freeCount > Fixed::kFreeStackSlots)
        CorruptHeader("free-block count");
    f2EncryptionSpace = h.encryptionSpace;
}

TqxHeaderAccessClass Tqx2xFileHeaderAccessFactory::HeaderAccessClass() const {
    return &TqxBaseFileHeaderAccess::New<Tqx2xFileHeaderAccess>;
}

void Tqx2xFileHeaderAccessFactory::PrepareChecksum(uint8_t* aHeader, bool aCreating) {
    TqxBaseFile& file = *bfhafFile;
    // Without a cipher there is no checksum, and a size of 0 makes GetTableChecksum answer null.
    if (file.fiEncryptionEngine == nullptr) {
        file.fiCheckSumSize = 0;
        return;
    }
    // The size must be set before GetTableChecksum is called, because that derives both its null
    // answer and the place from it.
    file.fiCheckSumSize = file.fiEncryptionEngine->EngineClass().beeChecksumSize();
    uint8_t* place = GetTableChecksum(aHeader);
    if (place == nullptr)
        return;
    if (aCreating) {
        // A new file keeps its running checksum from its first block on:
        // without the array, the blocks written before the file is opened
        // again would be missing from it.
        std::memset(place, 0, file.fiCheckSumSize);
        file.fiChecksum.assign(file.fiCheckSumSize, 0);
    } else {
        // An existing file carries on from the checksum stored in its header.
        file.fiChecksum.assign(place, place + file.fiCheckSumSize);
    }
}

void Tqx2xFileHeaderAccessFactory::VerifyID(const uint8_t* aBlock, TqxBlockNumber aBlockNum,
                                            int32_t aID) {
    // The general checks come first; the owner ID is read only from a block that passed them. An
    // aID of 0 means the caller has no expectation and accepts any owner.
    TqxBaseFileHeaderAccessFactory::VerifyID(aBlock, aBlockNum, aID);
    const int32_t owner = ownerOf(aBlock, cfUsable);
    if (aID != 0 && aID != owner)
        throw Eqx2xFileHeaderAccessException(
            qxeCorruptFile, "Expected BlockOwnerID %d but found %d in file \"%s\" for block %u",
            aID, owner, bfhafFile->FileName(), aBlockNum);
}

void Tqx2xFileHeaderAccessFactory::ValidateBlock(const uint8_t* aBlock, TqxBlockNumber aBlockNum) {
    TqxBaseFileHeaderAccessFactory::ValidateBlock(aBlock, aBlockNum);
    const uint32_t signature = TqxBlockCommonHeader::Decode(aBlock).bchSignature;
    // Block 0 is judged by its signature alone and its owner ID is not looked at.
    if (aBlockNum == 0) {
        if (signature != qxHeaderSignature2x)
            throw Eqx2xFileHeaderAccessException(qxeCorruptFile,
                                                 "Block 0 has not the correct signature");
        return;
    }
    const int32_t owner = ownerOf(aBlock, cfUsable);
    const std::u16string name = qxSignatureText(signature);
    // The two reserved owner IDs are compared first, each with the signature its blocks must
    // carry. Any other owner has to lie in 0..fiMaxID, where 0 is the mark DeleteBlock and
    // RetireBlock leave on a freed block.
    if (owner == kOwnerChildOverflow) {
        if (signature != qxChildOverflowSignature)
            throw Eqx2xFileHeaderAccessException(
                qxeCorruptFile,
                "Block %u in file \"%s\" has the BlockOwnerID of a child header overflow block but "
                "has a signature of \"%s\"",
                aBlockNum, bfhafFile->FileName(), name);
    } else if (owner == kOwnerFreeBlockMap) {
        if (signature != qxFreeBlockMapSignature)
            throw Eqx2xFileHeaderAccessException(
                qxeCorruptFile,
                "Block %u in file \"%s\" has the BlockOwnerID of the free block map but has a "
                "signature of \"%s\"",
                aBlockNum, bfhafFile->FileName(), name);
    } else if (owner < 0 || owner > bfhafFile->fiMaxID) {
        throw Eqx2xFileHeaderAccessException(
            qxeCorruptFile,
            "Expected BlockOwnerID smaller or equal to %d but found %d in file \"%s\" for block "
            "%u. The header signature is \"%s\"",
            bfhafFile->fiMaxID, owner, bfhafFile->FileName(), aBlockNum, name);
    }
}

int32_t Tqx2xFileHeaderAccessFactory::GetID(const uint8_t* aBlock) {
    return ownerOf(aBlock, cfUsable);
}

uint8_t* Tqx2xFileHeaderAccessFactory::GetEncryptionEngineHeader(uint8_t* aHeader) {
    // Null tells the caller that this file has no cipher area in its header.
    if (f2EncryptionSpace == 0)
        return nullptr;
    // A cipher reads its whole part of the header: it must fit in E.
    if (TqxBaseEncryptionEngine::ReservedHeaderSpace(bfhafFile->fiEncryptionEngineName,
                                                     bfhafFile->fiForServer) > f2EncryptionSpace)
        CorruptHeader("cipher header space");
    return aHeader + cfUsable - f2EncryptionSpace - 1;
}

uint8_t* Tqx2xFileHeaderAccessFactory::GetTableChecksum(uint8_t* aHeader) {
    // The checksum takes the last bytes of the cipher area. With U = 4076, E = 64 and a checksum
    // of 32 bytes it starts at 4043, while the area itself starts at 4011; both end before 4075.
    const uint32_t size = bfhafFile->fiCheckSumSize;
    if (size == 0)
        return nullptr;
    // A file of another cipher may claim less room than this one's checksum.
    if (f2EncryptionSpace < size)
        CorruptHeader("cipher header space");
    return aHeader + cfUsable - size - 1;
}

// ---- header accesses ----

uint32_t TqxCommonFileHeaderAccess::GetUsedBlocks() {
    // The header of a nested table keeps no block counts of its own; the main header's are the
    // ones for the whole file.
    if (bfhaMainHeader)
        return bfhaMainHeader->GetUsedBlocks();
    return qxGetLE32(Header() + Fixed::kUsedBlocksOffset);
}

uint32_t TqxCommonFileHeaderAccess::GetAvailableBlocks() {
    if (bfhaMainHeader)
        return bfhaMainHeader->GetAvailableBlocks();
    return qxGetLE32(Header() + Fixed::kFreeCountOffset);
}

void TqxCommonFileHeaderAccess::CheckDirty() const {
    // Guards each change to the header: the access must have been marked dirty in a transaction
    // beforehand.
    if (!bfhaIsDirty)
        throw EqxFileHeaderAccessException(qxeWriteFailure);
}

// Answers the count after adding one block, or throws when the file is full. Blocks are numbered
// from 0, so the old count is the new block's number: with 10 blocks used, the new one is block 10
// and the count becomes 11.
uint32_t TqxCommonFileHeaderAccess::NextUsedBlocks(uint32_t aUsed) const {
    const uint32_t maxBlocks = bfhaHeaderFile->fiMaxBlocks;
    // 0: the file system gives no limit; a count never reaches "no block".
    if ((maxBlocks != 0 && aUsed >= maxBlocks) || aUsed >= qxMaxBlockCount)
        throw EqxFileHeaderAccessException(qxeTableFull);
    return aUsed + 1;
}

uint32_t TqxCommonFileHeaderAccess::Usable() const {
    // The cast relies on the file having been opened with one of the factories derived from the
    // common one. An access of one format must never be paired with another kind of factory.
    return static_cast<TqxCommonFileHeaderAccessFactory&>(*bfhaHeaderFile->fiHeaderAccessFactory)
        .cfUsable;
}

// ---- "QX!1" ----

void* Tqx1xFileHeaderAccess::GetNewBlock(TqxBaseTransaction* aTrans, int32_t aID,
                                         TqxReleaseMethod& aReleaseMethod) {
    if (bfhaMainHeader)
        return bfhaMainHeader->GetNewBlock(aTrans, aID, aReleaseMethod);
    CheckDirty();
    uint8_t* header = Header();
    Fixed h = Fixed::Decode(header);
    // Freed blocks form a chain here: firstMap names the first, and each one holds the number of
    // the next. With firstMap 7, a count of 2 and block 7 pointing to 4, block 7 is handed out and
    // firstMap 4 with a count of 1 remains.
    if (h.freeCount != 0) {
        const TqxBlockNumber number = h.firstMap;
        if (number == 0 || number >= h.usedBlocks)
            throw Eqx1xFileHeaderAccessException(qxeCorruptHeader,
                                                 "Corrupt table/index header: first freed block "
                                                 "%u of %u in file \"%s\"",
                                                 number, h.usedBlocks, bfhaHeaderFile->FileName());
        HeldBlock block;
        block.image = bfhaBlockAccess->GetBlock(aTrans, number, block.release, true, 0);
        // Only a freed block may be handed out again: a damaged head naming
        // a live block would have it overwritten.
        if (TqxBlockCommonHeader::Decode(block.Bytes()).bchSignature != qxDeadBlockSignature)
            throw Eqx1xFileHeaderAccessException(qxeCorruptHeader,
                                                 "Corrupt table/index header: block 0 of file "
                                                 "\"%s\" lists block %u as free, but it is in use",
                                                 bfhaHeaderFile->FileName(), number);
        // The link has to be read before the block is cleared below. The header is written only
        // now, after both checks, so a damaged list leaves it unchanged.
        h.firstMap = qxGetLE32(block.Bytes() + kFreedBlock1xNextOffset);
        --h.freeCount;
        h.Encode(header);
        // Clears everything behind the common header. That header, with the freed-block signature,
        // stays in place until the caller puts its own there.
        std::memset(block.Bytes() + TqxBlockCommonHeader::kSize, 0,
                    Usable() - TqxBlockCommonHeader::kSize);
        return block.Take(aReleaseMethod);
    }
    // With no freed block left the file grows by one. NextUsedBlocks throws before the header or
    // the file object has been touched.
    const TqxBlockNumber number = h.usedBlocks;
    h.usedBlocks = NextUsedBlocks(h.usedBlocks);
    h.Encode(header);
    bfhaHeaderFile->fiTransUsedBlocks = h.usedBlocks;
    auto* block = static_cast<uint8_t*>(bfhaBlockAccess->AddBlock(aTrans, aReleaseMethod, number));
    qxPutLE32(block + TqxBlockCommonHeader::kThisBlockOffset, number);
    return block;
}

void Tqx1xFileHeaderAccess::DeleteBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) {
    if (bfhaMainHeader)
        return bfhaMainHeader->DeleteBlock(aTrans, aBlock);
    CheckDirty();
    uint8_t* header = Header();
    Fixed h = Fixed::Decode(header);
    // Block 0 is the header and can't be freed, and numbers from usedBlocks up do not exist yet.
    if (aBlock == 0 || aBlock >= h.usedBlocks)
        throw EqxFileHeaderAccessException(qxeInvalidBlockNumber);
    HeldBlock block;
    block.image = bfhaBlockAccess->GetBlock(aTrans, aBlock, block.release, true, 0);
    qxPutLE32(block.Bytes(), qxDeadBlockSignature);
    // The old head must be stored in the block before firstMap is overwritten, or the rest of the
    // chain would be lost. The block freed last is thus the first to be reused.
    qxPutLE32(block.Bytes() + kFreedBlock1xNextOffset, h.firstMap);
    h.firstMap = aBlock;
    ++h.freeCount;
    h.Encode(header);
}

uint16_t Tqx1xFileHeaderAccess::RegisterHeaderSection(const std::string& aName, uint32_t,
                                                      bool aCreate, bool) {
    if (aCreate)
        CheckDirty();
    // The sections of this format lie at fixed offsets, so registering is just a lookup. The
    // requested size is not compared, and asking to create a section that is in the table simply
    // answers its offset.
    for (const TqxFixedSection1x& section : kFixedSections1x)
        if (sameSectionName(reinterpret_cast<const uint8_t*>(section.name),
                            static_cast<uint32_t>(std::strlen(section.name)), aName))
            return section.offset;
    throw Eqx1xFileHeaderAccessException(qxeCapabilityNotSupported,
                                         "Custom HeaderSections are not supported in a v1 header");
}

// ---- "QX!2" ----

struct Tqx2xFileHeaderAccess::Walk {
    // Where the directory ends: the terminator, or the lowest section's start.
    uint32_t end = Fixed::kDirectoryOffset;
    // The lowest section's start (T when there is none).
    uint32_t lowest = 0;
    // The section found, 0 when none, and its implied size.
    uint16_t offset = 0;
    // The distance from this section's start to the start of the section registered before it, or
    // to T for the first one; the directory does not store sizes.
    uint32_t size = 0;
};

Tqx2xFileHeaderAccessFactory& Tqx2xFileHeaderAccess::Factory() const {
    return static_cast<Tqx2xFileHeaderAccessFactory&>(*bfhaHeaderFile->fiHeaderAccessFactory);
}

void Tqx2xFileHeaderAccess::FetchHeader(TqxBaseTransaction* aTrans) {
    TqxBlockAccess& view = *bfhaBlockAccess;
    // A nested table's header block is not known until its first fetch. It has to be found through
    // the main header before the base class fetches the block. With a transaction this may create
    // the sub-header; without one, a missing sub-header is an error.
    if (view.baID != 0 && view.baHeaderBlock == 0)
        view.baHeaderBlock = static_cast<Tqx2xFileHeaderAccess&>(*bfhaMainHeader)
                                 .GetHeaderBlockForID(aTrans, view.baID);
    TqxBaseFileHeaderAccess::FetchHeader(aTrans);
    const uint8_t* header = Header();
    const uint32_t usable = Usable();
    if (TqxBlockCommonHeader::Decode(header).bchSignature != qxHeaderSignature2x)
        CorruptBlock(view.baHeaderBlock, "header block signature");
    sectionTop_ = qxGetLE16(header + Fixed::kSectionTopOffset);
    // Only block 0 holds a cipher area, so in a sub-header block sections may reach up to U - 1,
    // the value GetHeaderBlockForID writes into a new one.
    const uint32_t top =
        view.baHeaderBlock == 0 ? usable - Factory().f2EncryptionSpace - 1 : usable - 1;
    if (sectionTop_ > top || sectionTop_ <= Fixed::kDirectoryOffset)
        CorruptBlock(view.baHeaderBlock, "section top");
    if (view.baHeaderBlock == 0)
        CheckBlockZero();
}

void Tqx2xFileHeaderAccess::CheckBlockZero() const {
    // Every header access makes this check: the fields are read where they
    // stand (a whole Fixed::Decode would copy the two names each time).
    const uint8_t* header = Header();
    if (header[Fixed::kBlockSizeOffset] != bfhaHeaderFile->fiBlockSize ||
        qxGetLE32(header + Fixed::kUsableOffset) != Usable() ||
        qxGetLE16(header + Fixed::kEncryptionSpaceOffset) != Factory().f2EncryptionSpace)
        CorruptBlock(0, "block size, usable bytes or cipher header space");
    const uint32_t usedBlocks = qxGetLE32(header + Fixed::kUsedBlocksOffset);
    if (usedBlocks == 0 || usedBlocks > qxMaxBlockCount)
        CorruptBlock(0, "used-block count");
    // The count is limited before the loop so that the loop stays inside the free stack.
    const uint32_t freeCount = qxGetLE32(header + Fixed::kFreeCountOffset);
    if (freeCount > Fixed::kFreeStackSlots)
        CorruptBlock(0, "free-block count");
    for (uint32_t i = 0; i < freeCount; ++i)
        CheckStoredBlock(qxGetLE32(header + Fixed::kFreeStackOffset + 4 * i), true,
                         "free block number");
    // A file without map blocks holds the "no block" value, which the range check would refuse.
    const uint32_t firstMap = qxGetLE32(header + Fixed::kFirstMapOffset);
    if (firstMap != qxNoBlockNumber)
        CheckStoredBlock(firstMap, true, "first free-block map block");
}

void Tqx2xFileHeaderAccess::CheckStoredBlock(uint32_t aBlock, bool aInHeader,
                                             const char* aWhat) const {
    // The used-block count is taken from the main header because a sub-header block has none.
    // Valid numbers run from 1 to the count less one: with 10 used blocks, 1 to 9. Block 0 can
    // never be listed, being the header.
    const uint32_t used = qxGetLE32((bfhaMainHeader ? bfhaMainHeader->Header() : Header()) +
                                    Fixed::kUsedBlocksOffset);
    if (aBlock == 0 || aBlock >= used)
        CorruptBlock(aInHeader ? 0 : qxNoBlockNumber, aWhat);
}

void Tqx2xFileHeaderAccess::CorruptBlock(TqxBlockNumber aBlock, const char* aWhat) const {
    // Block 0 and sub-header blocks are the header; any other block is not.
    if (aBlock == qxNoBlockNumber)
        throw Eqx2xFileHeaderAccessException(qxeCorruptFile, "Corrupt block: %s in file \"%s\"",
                                             aWhat, bfhaHeaderFile->FileName());
    throw Eqx2xFileHeaderAccessException(qxeCorruptHeader,
                                         "Corrupt table/index header: %s in block %u of file "
                                         "\"%s\"",
                                         aWhat, aBlock, bfhaHeaderFile->FileName());
}

TqxFreeBlockMapHead Tqx2xFileHeaderAccess::CheckMapBlock(const uint8_t* aBlock) const {
    // The signature, capacity and count are checked before the loop reads any numbers, so the
    // reads stay within the block. Callers may then index the map with the head returned here.
    const TqxFreeBlockMapHead head = TqxFreeBlockMapHead::Decode(aBlock);
    if (TqxBlockCommonHeader::Decode(aBlock).bchSignature != qxFreeBlockMapSignature ||
        head.capacity != TqxFreeBlockMapHead::CapacityFor(Usable()) || head.count > head.capacity)
        CorruptBlock(qxNoBlockNumber, "free-block map block");
    if (head.next != qxNoBlockNumber)
        CheckStoredBlock(head.next, false, "next free-block map block");
    for (uint32_t i = 0; i < head.count; ++i)
        CheckStoredBlock(qxGetLE32(aBlock + TqxFreeBlockMapHead::kNumbersOffset + 4 * i), false,
                         "free block number in a map block");
    return head;
}

void Tqx2xFileHeaderAccess::CheckFreeBlock(TqxBaseTransaction* aTrans,
                                           TqxBlockNumber aBlock) const {
    // A temporary file drops a freed block's image at once, so its old bytes
    // may still show; its free list never came from a disk.
    if (qxfaHas(bfhaHeaderFile->fiAttributes, qxfaTemporary))
        return;
    CheckStoredBlock(aBlock, true, "free block number");
    HeldBlock block;
    block.image = bfhaBlockAccess->GetBlock(aTrans, aBlock, block.release, false, 0);
    // A block freed earlier in this transaction reads as zeros.
    const uint32_t signature = TqxBlockCommonHeader::Decode(block.Bytes()).bchSignature;
    if ((signature == qxDeadBlockSignature || signature == 0) &&
        ownerOf(block.Bytes(), Usable()) == 0)
        return;
    throw Eqx2xFileHeaderAccessException(qxeCorruptHeader,
                                         "Corrupt table/index header: block 0 of file \"%s\" "
                                         "lists block %u as free, but it is in use",
                                         bfhaHeaderFile->FileName(), aBlock);
}

// The directory grows upwards from kDirectoryOffset, and the sections it names are stacked
// downwards from the section top. An entry is a length byte, the name and a two-byte offset.
Tqx2xFileHeaderAccess::Walk Tqx2xFileHeaderAccess::WalkDirectory(const std::string& aName) const {
    const uint8_t* header = Header();
    const TqxBlockNumber block = bfhaBlockAccess->baHeaderBlock;
    Walk walk;
    walk.lowest = sectionTop_;
    uint32_t pos = Fixed::kDirectoryOffset;
    // Each entry moves the walk on and the lowest start down: the walk ends.
    while (pos < walk.lowest && header[pos] != 0) {
        const uint32_t length = header[pos];
        // The end is checked before the offset is read, so an entry running into the sections is
        // caught first. A name of 8 characters makes an entry of 1 + 8 + 2 = 11 bytes.
        const uint32_t entryEnd = pos + 1 + length + 2;
        if (entryEnd > walk.lowest)
            CorruptBlock(block, "section directory entry");
        const uint16_t offset = qxGetLE16(header + pos + 1 + length);
        // With the section top at 4011, a first entry with offset 3995 has 16 bytes, and a second
        // with offset 3985 has 10. An offset above the lowest start makes this difference wrap,
        // but the test below refuses that case.
        const uint32_t size = walk.lowest - offset;
        if (offset >= walk.lowest || size > 255 || offset < entryEnd)
            CorruptBlock(block, "section offset");
        // The walk goes on after a match, because RegisterHeaderSection needs the real end and
        // lowest start, and so that every entry is checked. The first entry with the name counts.
        if (walk.offset == 0 && sameSectionName(header + pos + 1, length, aName)) {
            walk.offset = offset;
            walk.size = size;
        }
        walk.lowest = offset;
        pos = entryEnd;
    }
    walk.end = pos;
    return walk;
}

uint16_t Tqx2xFileHeaderAccess::RegisterHeaderSection(const std::string& aName, uint32_t aSize,
                                                      bool aCreate, bool aOverwrite) {
    // Name length and section size are each limited to 255: the first is stored in one byte, and
    // WalkDirectory refuses a larger implied size.
    qxAssert(!aName.empty() && aName.size() <= 255 && aSize >= 1 && aSize <= 255);
    if (aCreate)
        CheckDirty();
    const Walk walk = WalkDirectory(aName);
    // Offset 0 can stand for "not found" because a valid section starts behind the directory. An
    // existing section is an error only when creating without aOverwrite, and its size must match,
    // since the caller will use aSize bytes.
    if (walk.offset != 0) {
        if (aCreate && !aOverwrite)
            throw Eqx2xFileHeaderAccessException(qxeNameNotUnique);
        if (walk.size != aSize)
            CorruptBlock(bfhaBlockAccess->baHeaderBlock, "section size");
        return walk.offset;
    }
    if (!aCreate)
        throw Eqx2xFileHeaderAccessException(qxeObjectNotFound);
    // The entry, the section and the terminator that ends the directory.
    const uint32_t entry = 1 + static_cast<uint32_t>(aName.size()) + 2;
    // An 8-character name with a 16-byte section needs 11 + 16 + 1 = 28 bytes between the end of
    // the directory and the lowest section.
    if (walk.lowest - walk.end < entry + aSize + 1)
        throw Eqx2xFileHeaderAccessException(qxeInsufficientMemory, "File header is full");
    uint8_t* header = Header();
    // The stored section top does not move when a section is added; each walk works out the lowest
    // start again. The section's bytes are not cleared here: they read as zeros because a header
    // block is cleared when it is created.
    const auto offset = static_cast<uint16_t>(walk.lowest - aSize);
    header[walk.end] = static_cast<uint8_t>(aName.size());
    std::memcpy(header + walk.end + 1, aName.data(), aName.size());
    qxPutLE16(header + walk.end + 1 + aName.size(), offset);
    // The old terminator was overwritten by the new length byte, so the directory needs a new one
    // behind the entry.
    header[walk.end + entry] = 0;
    return offset;
}

void* Tqx2xFileHeaderAccess::GetNewBlock(TqxBaseTransaction* aTrans, int32_t aID,
                                         TqxReleaseMethod& aReleaseMethod) {
    if (bfhaMainHeader)
        return bfhaMainHeader->GetNewBlock(aTrans, aID, aReleaseMethod);
    CheckDirty();
    uint8_t* header = Header();
    const uint32_t usable = Usable();
    Fixed h = Fixed::Decode(header);
    HeldBlock taken;
    // An empty stack is refilled from the first map block. One pass is enough: either the block
    // holds 15 or more numbers and the stack reaches 15, or it is emptied and ends the loop.
    if (h.freeCount == 0) {
        while (h.freeCount < 15 && h.firstMap != qxNoBlockNumber && taken.image == nullptr) {
            const TqxBlockNumber number = h.firstMap;
            HeldBlock map;
            map.image =
                bfhaBlockAccess->GetBlock(aTrans, number, map.release, true, kOwnerFreeBlockMap);
            TqxFreeBlockMapHead head = CheckMapBlock(map.Bytes());
            // Numbers are taken from the end of the map's list so that the rest stays in one piece
            // from index 0. Of 40 numbers, those at 25 to 39 move and 25 remain; of 6, all move
            // and the map block is empty.
            const uint32_t move = std::min(15 - h.freeCount, head.count);
            for (uint32_t i = 0; i < move; ++i)
                h.freeStack[h.freeCount + i] =
                    qxGetLE32(map.Bytes() + TqxFreeBlockMapHead::kNumbersOffset +
                              4 * (head.count - move + i));
            head.count -= move;
            h.freeCount += move;
            head.Encode(map.Bytes());
            if (head.count == 0) {
                // An emptied map block leaves the chain and serves as the new block. Nothing else
                // lists it as free, so it would be lost otherwise.
                h.firstMap = head.next;
                taken.release = map.release;
                taken.image = map.image;
                // The image now belongs to taken; left in both, it would be released at the end of
                // this pass while still in use.
                map.image = nullptr;
            }
        }
        if (taken.image != nullptr) {
            h.Encode(header);
            // The emptied map block itself: its numbers are cleared.
            std::memset(taken.Bytes() + TqxBlockCommonHeader::kSize, 0,
                        usable - TqxBlockCommonHeader::kSize);
            // Replaces the free-block map's owner ID, which lies behind the usable bytes and so
            // was not cleared above.
            setOwner(taken.Bytes(), usable, aID);
            return taken.Take(aReleaseMethod);
        }
    }
    TqxBlockNumber number;
    if (h.freeCount > 0) {
        // Takes the number freed last and clears its slot. CheckFreeBlock runs before the header
        // is written back, so a number that names a live block leaves block 0 unchanged.
        number = h.freeStack[--h.freeCount];
        h.freeStack[h.freeCount] = 0;
        CheckFreeBlock(aTrans, number);
    } else {
        number = h.usedBlocks;
        h.usedBlocks = NextUsedBlocks(h.usedBlocks);
        bfhaHeaderFile->fiTransUsedBlocks = h.usedBlocks;
    }
    h.Encode(header);
    auto* block = static_cast<uint8_t*>(bfhaBlockAccess->AddBlock(aTrans, aReleaseMethod, number));
    setOwner(block, usable, aID);
    // The caller learns the block's number from this field; GetHeaderBlockForID, for one, reads it
    // from there.
    qxPutLE32(block + TqxBlockCommonHeader::kThisBlockOffset, number);
    return block;
}

void Tqx2xFileHeaderAccess::DeleteBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) {
    if (bfhaMainHeader)
        return bfhaMainHeader->DeleteBlock(aTrans, aBlock);
    CheckDirty();
    uint8_t* header = Header();
    const uint32_t usable = Usable();
    Fixed h = Fixed::Decode(header);
    if (aBlock == 0 || aBlock >= h.usedBlocks)
        throw EqxFileHeaderAccessException(qxeInvalidBlockNumber);
    HeldBlock freed;
    freed.image = bfhaBlockAccess->GetBlock(aTrans, aBlock, freed.release, true, 0);
    // An owner of 0 marks the block as free, which CheckFreeBlock insists on. Should the block
    // become a map block, spill replaces it with the map's owner ID.
    setOwner(freed.Bytes(), usable, 0);
    bool becameMap = false;
    const uint32_t capacity = TqxFreeBlockMapHead::CapacityFor(usable);
    // Moves numbers from the top of block 0's stack onto a map block's.
    const auto spill = [&](uint8_t* aMap, TqxFreeBlockMapHead& aHead) {
        // Five numbers stay on the stack, or more when the map has little room. The subtraction is
        // unsigned, so spill may be called only with at least 5 numbers there. From 20 numbers and
        // enough room, those at 5 to 19 move.
        const uint32_t move = std::min(h.freeCount - 5, aHead.capacity - aHead.count);
        for (uint32_t i = 0; i < move; ++i)
            qxPutLE32(aMap + TqxFreeBlockMapHead::kNumbersOffset + 4 * (aHead.count + i),
                      h.freeStack[h.freeCount - move + i]);
        for (uint32_t i = 0; i < move; ++i)
            h.freeStack[h.freeCount - move + i] = 0;
        aHead.count += move;
        h.freeCount -= move;
        aHead.Encode(aMap);
        setOwner(aMap, usable, kOwnerFreeBlockMap);
    };
    if (h.freeCount > 19) {
        // The first map block is filled up before another is made. With room for 4, it takes 4 of
        // 20 numbers and 16 are left; the freed block then becomes a map block and takes 11, which
        // leaves 5.
        if (h.firstMap != qxNoBlockNumber) {
            HeldBlock map;
            map.image = bfhaBlockAccess->GetBlock(aTrans, h.firstMap, map.release, true,
                                                  kOwnerFreeBlockMap);
            TqxFreeBlockMapHead head = CheckMapBlock(map.Bytes());
            spill(map.Bytes(), head);
        }
        if (h.freeCount > 5) {
            qxPutLE32(freed.Bytes(), qxFreeBlockMapSignature);
            // The new map block points to the old first one, so firstMap may be replaced only
            // after it has been copied here.
            TqxFreeBlockMapHead head{h.firstMap, capacity, 0};
            h.firstMap = aBlock;
            spill(freed.Bytes(), head);
            becameMap = true;
        }
    }
    // The block is put on the stack only if it did not become a map block. A map block is not
    // listed by number: GetNewBlock hands it out once it is empty. After a spill of 15 from 20,
    // the stack holds 6 with this block.
    if (!becameMap) {
        qxPutLE32(freed.Bytes(), qxDeadBlockSignature);
        h.freeStack[h.freeCount++] = aBlock;
    }
    h.Encode(header);
    if (!becameMap) {
        freed.release(freed.image);
        bfhaBlockAccess->DiscardBlock(aBlock, aTrans);
    }
}

// First half of a deletion in two steps: the block is marked as freed, but block 0 does not list
// it yet, so GetNewBlock can't hand it out. ListRetiredBlock is the second half and has to follow,
// or the block stays unused.
void Tqx2xFileHeaderAccess::RetireBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) {
    if (bfhaMainHeader)
        return bfhaMainHeader->RetireBlock(aTrans, aBlock);
    CheckDirty();
    if (aBlock == 0 || aBlock >= Fixed::Decode(Header()).usedBlocks)
        throw EqxFileHeaderAccessException(qxeInvalidBlockNumber);
    // As DeleteBlock leaves a freed block that stays off the map blocks.
    HeldBlock freed;
    freed.image = bfhaBlockAccess->GetBlock(aTrans, aBlock, freed.release, true, 0);
    setOwner(freed.Bytes(), Usable(), 0);
    qxPutLE32(freed.Bytes(), qxDeadBlockSignature);
    freed.release(freed.image);
    bfhaBlockAccess->DiscardBlock(aBlock, aTrans);
}

// The block must have gone through RetireBlock before. On the plain path nothing is marked here,
// and CheckFreeBlock would later refuse a listed block that still looks live, except in a
// temporary file.
void Tqx2xFileHeaderAccess::ListRetiredBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) {
    if (bfhaMainHeader)
        return bfhaMainHeader->ListRetiredBlock(aTrans, aBlock);
    CheckDirty();
    uint8_t* header = Header();
    Fixed h = Fixed::Decode(header);
    if (aBlock == 0 || aBlock >= h.usedBlocks)
        throw EqxFileHeaderAccessException(qxeInvalidBlockNumber);
    // With block 0's stack full the block goes as DeleteBlock takes it:
    // numbers spill onto a map block, or it becomes one itself. Its image,
    // dropped when it was retired, reads as zeros: it gets its number back.
    if (h.freeCount > 19) {
        HeldBlock freed;
        freed.image = bfhaBlockAccess->GetBlock(aTrans, aBlock, freed.release, true, 0);
        // The number matters if the block becomes a map block: when that is emptied, GetNewBlock
        // hands it out without writing the number again.
        qxPutLE32(freed.Bytes() + TqxBlockCommonHeader::kThisBlockOffset, aBlock);
        freed.release(freed.image);
        return DeleteBlock(aTrans, aBlock);
    }
    h.freeStack[h.freeCount++] = aBlock;
    h.Encode(header);
}

// Finds the sub-header block of a nested table, and with a transaction creates it when missing.
// Pairs of ID and block are kept sorted, first in a section of block 0 and then along a chain of
// overflow blocks, so that each list holds higher IDs than the one before. It works on the main
// header's own access.
TqxBlockNumber Tqx2xFileHeaderAccess::GetHeaderBlockForID(TqxBaseTransaction* aTrans, int32_t aID) {
    if (aTrans != nullptr)
        MarkDirty(aTrans);
    uint16_t offset = 0;
    try {
        offset = RegisterHeaderSection(TqxSubHeaderSection::kName, TqxSubHeaderSection::kSize,
                                       aTrans != nullptr, true);
    } catch (const EqxBaseException& e) {
        // Without a transaction a nested table must have its sub-header.
        if (e.GetErrorCode() != qxeObjectNotFound)
            throw;
        throw Eqx2xFileHeaderAccessException(qxeCorruptHeader);
    }
    uint8_t* section = Header() + offset;
    TqxSubHeaderSection head = TqxSubHeaderSection::Decode(section);
    const uint32_t usable = Usable();
    // Checks aCount entries: ascending IDs above aAbove, blocks in the file.
    const auto checkEntries = [&](const uint8_t* aEntries, uint32_t aCount, int64_t aAbove,
                                  bool aInHeader) {
        // Held in 64 bits so that INT64_MIN can lie below every 32-bit ID and the first entry of
        // the first list passes. An empty list answers aAbove unchanged.
        int64_t previous = aAbove;
        for (uint32_t i = 0; i < aCount; ++i) {
            const TqxSubHeaderEntry e =
                TqxSubHeaderEntry::Decode(aEntries + i * TqxSubHeaderEntry::kSize);
            if (e.id <= previous)
                CorruptBlock(aInHeader ? 0 : qxNoBlockNumber, "sub-header order");
            CheckStoredBlock(e.block, aInHeader, "sub-header block");
            previous = e.id;
        }
        return previous;
    };
    if (head.count > TqxSubHeaderSection::kMaxEntries)
        CorruptBlock(0, "sub-header count");
    if (head.overflow != 0)
        CheckStoredBlock(head.overflow, true, "child header overflow block");
    int64_t last = checkEntries(section, head.count, INT64_MIN, true);
    uint32_t index = 0;
    if (head.count > 0 && aID <= last && bisect(section, head.count, aID, index))
        return TqxSubHeaderEntry::Decode(section + index * TqxSubHeaderEntry::kSize).block;
    // The overflow chain, bounded by the blocks the file holds.
    const uint32_t used = GetUsedBlocks();
    const uint32_t capacity = TqxChildOverflowHead::CapacityFor(usable);
    uint32_t steps = 0;
    // The chain is searched only while the ID may lie beyond the lists already seen. If the
    // section ends at 12, a missing ID 10 can't be further on, while 20 can.
    for (TqxBlockNumber next = head.overflow; next != 0 && aID >= last;) {
        if (++steps > used)
            CorruptBlock(qxNoBlockNumber, "child header overflow chain");
        HeldBlock chof;
        chof.image =
            bfhaBlockAccess->GetBlock(aTrans, next, chof.release, false, kOwnerChildOverflow);
        const TqxChildOverflowHead c = TqxChildOverflowHead::Decode(chof.Bytes());
        if (TqxBlockCommonHeader::Decode(chof.Bytes()).bchSignature != qxChildOverflowSignature ||
            c.capacity != capacity || c.count > c.capacity)
            CorruptBlock(qxNoBlockNumber, "child header overflow block");
        if (c.next != 0)
            CheckStoredBlock(c.next, false, "next child header overflow block");
        const uint8_t* entries = chof.Bytes() + TqxChildOverflowHead::kEntriesOffset;
        const int64_t previous = last;
        last = checkEntries(entries, c.count, last, false);
        // The ID falls within this block's range. If it is not found here it is nowhere, because
        // later blocks hold only higher IDs.
        if (aID > previous && aID <= last) {
            if (bisect(entries, c.count, aID, index))
                return TqxSubHeaderEntry::Decode(entries + index * TqxSubHeaderEntry::kSize).block;
            break;
        }
        next = c.next;
    }
    // Without a transaction nothing may be created, so a missing ID means the header does not fit
    // the table asked for.
    if (aTrans == nullptr)
        throw Eqx2xFileHeaderAccessException(qxeCorruptHeader);

    // A new sub-header block, then its pair in ID order.
    TqxReleaseMethod release;
    // Allocating with aID sets the owner ID, which lies behind the usable bytes and so outlasts
    // the clearing below.
    void* image = GetNewBlock(aTrans, aID, release);
    auto* block = static_cast<uint8_t*>(image);
    const TqxBlockNumber number = TqxBlockCommonHeader::Decode(block).bchThisBlock;
    // The zeros also provide the terminator of an empty section directory, so the first fetch of
    // this sub-header finds no sections.
    std::memset(block + TqxBlockCommonHeader::kSize, 0, usable - TqxBlockCommonHeader::kSize);
    qxPutLE32(block, qxHeaderSignature2x);
    qxPutLE16(block + Fixed::kSectionTopOffset, static_cast<uint16_t>(usable - 1));
    release(image);

    // GetNewBlock changed block 0; the section lies where it was.
    section = Header() + offset;
    head = TqxSubHeaderSection::Decode(section);
    TqxSubHeaderEntry pair{aID, number};
    uint32_t count = head.count;
    // The pair goes to its sorted place, and a full list passes its last pair on to the next. If
    // the section is full and ends with 9, a new ID 4 goes in there and 9 is carried into the
    // first overflow block.
    bool left = insertPair(section, count, TqxSubHeaderSection::kMaxEntries, pair);
    head.count = static_cast<uint8_t>(count);
    head.Encode(section);
    TqxBlockNumber previous = 0;
    steps = 0;
    for (TqxBlockNumber next = head.overflow; left && next != 0;) {
        if (++steps > used)
            CorruptBlock(qxNoBlockNumber, "child header overflow chain");
        HeldBlock chof;
        chof.image =
            bfhaBlockAccess->GetBlock(aTrans, next, chof.release, true, kOwnerChildOverflow);
        TqxChildOverflowHead c = TqxChildOverflowHead::Decode(chof.Bytes());
        if (c.capacity != capacity || c.count > c.capacity)
            CorruptBlock(qxNoBlockNumber, "child header overflow block");
        count = c.count;
        left = insertPair(chof.Bytes() + TqxChildOverflowHead::kEntriesOffset, count, c.capacity,
                          pair);
        c.count = static_cast<uint16_t>(count);
        c.Encode(chof.Bytes());
        // Remembers the last block visited, to which a new overflow block would be linked. It
        // stays 0 when there is no chain.
        previous = next;
        next = c.next;
    }
    // Every list was full, so one pair is still without a place and the chain grows by a block
    // holding just that pair.
    if (left) {
        TqxReleaseMethod chofRelease;
        void* chofImage = GetNewBlock(aTrans, kOwnerChildOverflow, chofRelease);
        auto* chof = static_cast<uint8_t*>(chofImage);
        const TqxBlockNumber chofNumber = TqxBlockCommonHeader::Decode(chof).bchThisBlock;
        std::memset(chof + TqxBlockCommonHeader::kSize, 0, usable - TqxBlockCommonHeader::kSize);
        qxPutLE32(chof, qxChildOverflowSignature);
        // The next number 0 marks the end of the chain, unlike the free-block map, which uses
        // qxNoBlockNumber for that.
        TqxChildOverflowHead{0, static_cast<uint16_t>(capacity), 1}.Encode(chof);
        pair.Encode(chof + TqxChildOverflowHead::kEntriesOffset);
        chofRelease(chofImage);
        if (previous == 0) {
            // Allocating the overflow block changed block 0 again, so the section is read afresh
            // before the link is set.
            section = Header() + offset;
            head = TqxSubHeaderSection::Decode(section);
            head.overflow = chofNumber;
            head.Encode(section);
        } else {
            HeldBlock tail;
            tail.image = bfhaBlockAccess->GetBlock(aTrans, previous, tail.release, true,
                                                   kOwnerChildOverflow);
            TqxChildOverflowHead c = TqxChildOverflowHead::Decode(tail.Bytes());
            c.next = chofNumber;
            c.Encode(tail.Bytes());
        }
    }
    // This is the new sub-header's block, even when the pair left in the carrying variable in the
    // end was that of another table.
    return number;
}

void Tqx2xFileHeaderAccess::ChangePassword(const std::u16string& aNewPassword) {
    if (bfhaHeaderFile->fiEncryptionEngine == nullptr)
        TqxCommonFileHeaderAccess::ChangePassword(aNewPassword);
    // The engine works on its own area within the header image held in memory, and the place is
    // null when the file reserves no such area.
    bfhaHeaderFile->fiEncryptionEngine->ChangePassword(
        Factory().GetEncryptionEngineHeader(Header()), aNewPassword);
}

// The stored layout of block 0 of a table file and of the blocks that extend
// it: free-block map blocks, sub-header blocks of nested tables and their
// overflow blocks.
//
// Every block of a "QX!2" file closes with a 4-byte owner ID at offset U (the
// usable bytes per block, stored in block 0): 0 for block 0 and freed blocks,
// the sub-engine's descriptor ID for its blocks, kOwnerFreeBlockMap for a
// free-block map block and kOwnerChildOverflow for a child header overflow
// block. "QX!1" files have no owner ID.
//
// Block 0 keeps up to 20 free block numbers itself; more spill into a chain
// of map blocks. Sub-engines keep their roots in header sections: named
// areas of at most 255 bytes, allocated downward from the section top T,
// found through a directory that grows upward from offset 258. A table nested
// in the file keeps its sections in a sub-header block of its own, found
// through block 0's section "SubHeaders".
//
// The records here only encode and decode; what a decoded value may be is
// checked by the header accesses (qxsrFileHeaders.h) before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"

inline constexpr uint32_t qxHeaderSignature1x = qxSignatureValue("QX!1");
inline constexpr uint32_t qxHeaderSignature2x = qxSignatureValue("QX!2");
inline constexpr uint32_t qxFreeBlockMapSignature = qxSignatureValue("FBMH");
inline constexpr uint32_t qxChildOverflowSignature = qxSignatureValue("CHOF");
inline constexpr uint32_t qxDeadBlockSignature = qxSignatureValue("DEAD");

// Owner IDs of the blocks this layout owns.
inline constexpr int32_t kOwnerFreeBlockMap = 0x7FFFFFFF;
inline constexpr int32_t kOwnerChildOverflow = 0x7FFFFFFE;
// Bytes of the owner ID after the usable part of every "QX!2" block.
inline constexpr uint32_t kOwnerIDSize = 4;
// The file format version new files record (x 10000).
inline constexpr int32_t kNewFileFormatVersion = 30000;
// Engine names hold at most this many characters after their length byte.
inline constexpr uint32_t kEngineNameMaxLength = 31;

// The fixed part of block 0, shared by both formats up to offset 104; "QX!2"
// adds the free-block stack and the section area.
//
//    0     4      8     16  17  19  20  24        28  32    36      40         72         104
//    | sig | 0    | LSN | s | E | 0 | U | first   | F | used| vers. | enc. name| str. name|
//                                       | map/free|                 (len+31)   (len+31)
//  104                                  184          256  258
//    | free block numbers: 20 x 4 ("QX!2") | zero     | T  | section directory ...
//
// s is the block size code 0..4; E ("QX!2" only, unaligned) the bytes kept
// for the cipher at the end of the header area; in "QX!1" offset 24 is the
// first freed block and 28 the count of freed blocks.
struct TqxFileHeaderFixed {
    static constexpr uint32_t kBlockSizeOffset = 16;
    static constexpr uint32_t kEncryptionSpaceOffset = 17;
    static constexpr uint32_t kPadOffset = 19;
    static constexpr uint32_t kUsableOffset = 20;
    static constexpr uint32_t kFirstMapOffset = 24;
    static constexpr uint32_t kFreeCountOffset = 28;
    static constexpr uint32_t kUsedBlocksOffset = 32;
    static constexpr uint32_t kVersionOffset = 36;
    static constexpr uint32_t kEncryptionNameOffset = 40;
    static constexpr uint32_t kStreamNameOffset = 72;
    static constexpr uint32_t kNameFieldSize = 32;
    static constexpr uint32_t kFreeStackOffset = 104;
    // Free block numbers block 0 holds at most.
    static constexpr uint32_t kFreeStackSlots = 20;
    static constexpr uint32_t kUnusedOffset = 184;
    static constexpr uint32_t kSectionTopOffset = 256;
    static constexpr uint32_t kDirectoryOffset = 258;
    static_assert(kBlockSizeOffset + 1 == kEncryptionSpaceOffset &&
                  kEncryptionSpaceOffset + 2 == kPadOffset && kPadOffset + 1 == kUsableOffset &&
                  kUsableOffset + 4 == kFirstMapOffset && kFirstMapOffset + 4 == kFreeCountOffset &&
                  kFreeCountOffset + 4 == kUsedBlocksOffset &&
                  kUsedBlocksOffset + 4 == kVersionOffset &&
                  kVersionOffset + 4 == kEncryptionNameOffset &&
                  kEncryptionNameOffset + kNameFieldSize == kStreamNameOffset &&
                  kStreamNameOffset + kNameFieldSize == kFreeStackOffset &&
                  kFreeStackOffset + 4 * kFreeStackSlots == kUnusedOffset &&
                  kUnusedOffset + 72 == kSectionTopOffset &&
                  kSectionTopOffset + 2 == kDirectoryOffset);

    uint8_t blockSizeCode = 0;
    // E: bytes kept for the cipher's header and checksum ("QX!2").
    uint16_t encryptionSpace = 0;
    // U: usable bytes per block.
    uint32_t usable = 0;
    // "QX!2": the first free-block map block (qxNoBlockNumber: none);
    // "QX!1": the first freed block.
    uint32_t firstMap = 0;
    // "QX!2": F, the numbers on block 0's stack; "QX!1": freed blocks.
    uint32_t freeCount = 0;
    uint32_t usedBlocks = 0;
    int32_t version = 0;
    // The stored bytes of each name: at most kEngineNameMaxLength, cut when
    // the length byte claims more.
    std::string encryptionName;
    std::string streamName;
    std::array<uint32_t, kFreeStackSlots> freeStack{};
    // T, the section top ("QX!2").
    uint16_t sectionTop = 0;

    static TqxFileHeaderFixed Decode(const uint8_t* aBlock) {
        TqxFileHeaderFixed h;
        h.blockSizeCode = aBlock[kBlockSizeOffset];
        h.encryptionSpace = qxGetLE16(aBlock + kEncryptionSpaceOffset);
        h.usable = qxGetLE32(aBlock + kUsableOffset);
        h.firstMap = qxGetLE32(aBlock + kFirstMapOffset);
        h.freeCount = qxGetLE32(aBlock + kFreeCountOffset);
        h.usedBlocks = qxGetLE32(aBlock + kUsedBlocksOffset);
        h.version = static_cast<int32_t>(qxGetLE32(aBlock + kVersionOffset));
        h.encryptionName = DecodeName(aBlock + kEncryptionNameOffset);
        h.streamName = DecodeName(aBlock + kStreamNameOffset);
        for (uint32_t i = 0; i < kFreeStackSlots; ++i)
            h.freeStack[i] = qxGetLE32(aBlock + kFreeStackOffset + 4 * i);
        h.sectionTop = qxGetLE16(aBlock + kSectionTopOffset);
        return h;
    }
    // Writes every field but the common header; the zero areas are left as
    // they are.
    void Encode(uint8_t* aBlock) const {
        aBlock[kBlockSizeOffset] = blockSizeCode;
        qxPutLE16(aBlock + kEncryptionSpaceOffset, encryptionSpace);
        aBlock[kPadOffset] = 0;
        qxPutLE32(aBlock + kUsableOffset, usable);
        qxPutLE32(aBlock + kFirstMapOffset, firstMap);
        qxPutLE32(aBlock + kFreeCountOffset, freeCount);
        qxPutLE32(aBlock + kUsedBlocksOffset, usedBlocks);
        qxPutLE32(aBlock + kVersionOffset, static_cast<uint32_t>(version));
        EncodeName(aBlock + kEncryptionNameOffset, encryptionName);
        EncodeName(aBlock + kStreamNameOffset, streamName);
        for (uint32_t i = 0; i < kFreeStackSlots; ++i)
            qxPutLE32(aBlock + kFreeStackOffset + 4 * i, freeStack[i]);
        qxPutLE16(aBlock + kSectionTopOffset, sectionTop);
    }

    // A length byte and at most 31 characters; a longer claimed length is cut.
    static std::string DecodeName(const uint8_t* aField) {
        const uint32_t length = aField[0] < kEngineNameMaxLength ? aField[0] : kEngineNameMaxLength;
        return std::string(reinterpret_cast<const char*>(aField + 1), length);
    }
    static void EncodeName(uint8_t* aField, const std::string& aName) {
        const uint32_t length = aName.size() < kEngineNameMaxLength
                                    ? static_cast<uint32_t>(aName.size())
                                    : kEngineNameMaxLength;
        aField[0] = static_cast<uint8_t>(length);
        for (uint32_t i = 0; i < kEngineNameMaxLength; ++i)
            aField[1 + i] = i < length ? static_cast<uint8_t>(aName[i]) : 0;
    }
};

// The head of a free-block map block ("FBMH", owner kOwnerFreeBlockMap).
//
//    0              16     20         24      28
//    | common header | next | capacity | count | free block numbers, 4 each ...
//
// next is qxNoBlockNumber at the end of the chain; the numbers are a stack.
struct TqxFreeBlockMapHead {
    static constexpr uint32_t kNextOffset = 16;
    static constexpr uint32_t kCapacityOffset = 20;
    static constexpr uint32_t kCountOffset = 24;
    static constexpr uint32_t kNumbersOffset = 28;
    static_assert(TqxBlockCommonHeader::kSize == kNextOffset &&
                  kNextOffset + 4 == kCapacityOffset && kCapacityOffset + 4 == kCountOffset &&
                  kCountOffset + 4 == kNumbersOffset);

    uint32_t next = 0;
    uint32_t capacity = 0;
    uint32_t count = 0;

    // The numbers a map block holds in a file of aUsable bytes per block.
    static constexpr uint32_t CapacityFor(uint32_t aUsable) {
        return (aUsable - kNumbersOffset) / 4;
    }
    static TqxFreeBlockMapHead Decode(const uint8_t* aBlock) {
        return {qxGetLE32(aBlock + kNextOffset), qxGetLE32(aBlock + kCapacityOffset),
                qxGetLE32(aBlock + kCountOffset)};
    }
    void Encode(uint8_t* aBlock) const {
        qxPutLE32(aBlock + kNextOffset, next);
        qxPutLE32(aBlock + kCapacityOffset, capacity);
        qxPutLE32(aBlock + kCountOffset, count);
    }
};

// One (owner ID, sub-header block) pair of the sub-header list.
//
//    0          4              8
//    | owner ID | header block |
struct TqxSubHeaderEntry {
    static constexpr uint32_t kIDOffset = 0;
    static constexpr uint32_t kBlockOffset = 4;
    static constexpr uint32_t kSize = 8;
    static_assert(kIDOffset + 4 == kBlockOffset && kBlockOffset + 4 == kSize);

    int32_t id = 0;
    uint32_t block = 0;

    static TqxSubHeaderEntry Decode(const uint8_t* aEntry) {
        return {static_cast<int32_t>(qxGetLE32(aEntry + kIDOffset)),
                qxGetLE32(aEntry + kBlockOffset)};
    }
    void Encode(uint8_t* aEntry) const {
        qxPutLE32(aEntry + kIDOffset, static_cast<uint32_t>(id));
        qxPutLE32(aEntry + kBlockOffset, block);
    }
};

// The header section "SubHeaders" of block 0 (offsets within the section).
//
//    0                           248             252     253
//    | 31 entries, by ID ascending | first overflow | count |
//
// The first overflow block is 0 when there is none.
struct TqxSubHeaderSection {
    static constexpr char kName[] = "SubHeaders";
    static constexpr uint32_t kEntriesOffset = 0;
    static constexpr uint32_t kMaxEntries = 31;
    static constexpr uint32_t kOverflowOffset = 248;
    static constexpr uint32_t kCountOffset = 252;
    static constexpr uint32_t kSize = 253;
    static_assert(kEntriesOffset + kMaxEntries * TqxSubHeaderEntry::kSize == kOverflowOffset &&
                  kOverflowOffset + 4 == kCountOffset && kCountOffset + 1 == kSize);

    uint32_t overflow = 0;
    uint8_t count = 0;

    static TqxSubHeaderSection Decode(const uint8_t* aSection) {
        return {qxGetLE32(aSection + kOverflowOffset), aSection[kCountOffset]};
    }
    void Encode(uint8_t* aSection) const {
        qxPutLE32(aSection + kOverflowOffset, overflow);
        aSection[kCountOffset] = count;
    }
};

// The head of a child header overflow block ("CHOF", owner kOwnerChildOverflow).
//
//    0              16     20         22      24
//    | common header | next | capacity | count | entries, 8 each ...
//
// next is 0 at the end of the chain.
struct TqxChildOverflowHead {
    static constexpr uint32_t kNextOffset = 16;
    static constexpr uint32_t kCapacityOffset = 20;
    static constexpr uint32_t kCountOffset = 22;
    static constexpr uint32_t kEntriesOffset = 24;
    static_assert(TqxBlockCommonHeader::kSize == kNextOffset &&
                  kNextOffset + 4 == kCapacityOffset && kCapacityOffset + 2 == kCountOffset &&
                  kCountOffset + 2 == kEntriesOffset);

    uint32_t next = 0;
    uint16_t capacity = 0;
    uint16_t count = 0;

    static constexpr uint32_t CapacityFor(uint32_t aUsable) {
        return (aUsable - kEntriesOffset) / TqxSubHeaderEntry::kSize;
    }
    static TqxChildOverflowHead Decode(const uint8_t* aBlock) {
        return {qxGetLE32(aBlock + kNextOffset), qxGetLE16(aBlock + kCapacityOffset),
                qxGetLE16(aBlock + kCountOffset)};
    }
    void Encode(uint8_t* aBlock) const {
        qxPutLE32(aBlock + kNextOffset, next);
        qxPutLE16(aBlock + kCapacityOffset, capacity);
        qxPutLE16(aBlock + kCountOffset, count);
    }
};

// "QX!1": a freed block links the next one at offset 16.
//
//    0              16     20
//    | common header | next | the block's old content ...
inline constexpr uint32_t kFreedBlock1xNextOffset = 16;

// "QX!1": header sections have fixed offsets by name.
struct TqxFixedSection1x {
    const char* name;
    uint16_t offset;
};
inline constexpr TqxFixedSection1x kFixedSections1x[] = {
    {"Encryption", 256}, {"Stream", 512}, {"AutoInc", 768},
    {"Record", 1024},    {"Blob", 1280},  {"Indices", 1536},
};
// The last fixed section's end: a "QX!1" block must hold at least this much.
inline constexpr uint32_t kFixedSections1xEnd = 1536 + 256;

// The fixed-size records of the compressed file archive: the 532-byte
// registry entry of each member and the 36-byte trailer at the end of the
// file. All integers are 32-bit little-endian (signed unless said); offsets
// count from the start of the record. Both are written zero-filled before
// their fields are set, so unused bytes are always 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum TFileStatus : uint8_t {
    fsCompressed = 0, // the stored data is a zlib stream
    fsStored = 1,     // the stored data is the original bytes
};

// The zlib levels 0, 1, the library's default and 9.
enum TFileCompressionLevel : uint8_t {
    fcNone = 0,
    fcFastest = 1,
    fcDefault = 2,
    fcMaximum = 3,
};

// One registry entry. name and path are bytes of code page 1250, each stored
// as a short string: a length byte, then at most 255 bytes. path ends in "\"
// and is empty when paths are not saved.
//
//    0          256        512     516     520     524   528 529 530 532
//   +----------+----------+-------+-------+-------+-----+---+---+---+
//   | name     | path     | osize | csize | start | CRC |st |lvl| 0 |
//   +----------+----------+-------+-------+-------+-----+---+---+---+
//     256        256        4       4       4       4    1   1   2
struct TZLBFileRec {
    static constexpr size_t kShortStringSize = 256; // length byte and 255 characters
    static constexpr size_t kNameOffset = 0;
    static constexpr size_t kPathOffset = kNameOffset + kShortStringSize;
    static constexpr size_t kOsizeOffset = kPathOffset + kShortStringSize;
    static constexpr size_t kCsizeOffset = kOsizeOffset + 4;
    static constexpr size_t kStartOffset = kCsizeOffset + 4;
    static constexpr size_t kCrcOffset = kStartOffset + 4;
    static constexpr size_t kStatusOffset = kCrcOffset + 4;
    static constexpr size_t kLevelOffset = kStatusOffset + 1;
    static constexpr size_t kPaddingOffset = kLevelOffset + 1; // two zero bytes
    static constexpr size_t kEncodedSize = 532;

    std::string name;
    std::string path;
    int32_t osize = 0; // original size, in bytes
    int32_t csize = 0; // stored size, in bytes
    int32_t start = 0; // offset of the stored data in the file
    uint32_t CRC = 0;  // CRC-32 of the original bytes
    TFileStatus Status = fsCompressed;
    TFileCompressionLevel CompressionLevel = fcNone;

    std::u16string Name() const;
    std::u16string Path() const;

    // kEncodedSize bytes; name and path are cut at 255 bytes.
    void Encode(uint8_t* aOut) const;
    static TZLBFileRec Decode(const uint8_t* aIn);
};
static_assert(TZLBFileRec::kPaddingOffset + 2 == TZLBFileRec::kEncodedSize);

// The trailer: the last 36 bytes of the file.
//
//    0     4           8         12             16            20  21        36
//   +-----+-----------+---------+--------------+-------------+---+---------+
//   | CRC | FileCount | Version | RegistrySize | ArchiveSize |cr | 15 x 0  |
//   +-----+-----------+---------+--------------+-------------+---+---------+
//   CRC unsigned; cr the Boolean CompressedRegistry (0 or 1)
struct TZLBArchiveRec {
    static constexpr size_t kCrcOffset = 0;
    static constexpr size_t kFileCountOffset = kCrcOffset + 4;
    static constexpr size_t kVersionOffset = kFileCountOffset + 4;
    static constexpr size_t kRegistrySizeOffset = kVersionOffset + 4;
    static constexpr size_t kArchiveSizeOffset = kRegistrySizeOffset + 4;
    static constexpr size_t kCompressedRegistryOffset = kArchiveSizeOffset + 4;
    static constexpr size_t kReservedOffset = kCompressedRegistryOffset + 1;
    static constexpr size_t kReservedSize = 15; // zero bytes
    static constexpr size_t kEncodedSize = 36;

    uint32_t CRC = 0;         // CRC-32 of every byte of the file before the trailer
    int32_t FileCount = 0;    // registry entries
    int32_t Version = 0;      // 1
    int32_t RegistrySize = 0; // compressed registry length, in bytes; 0 when raw
    int32_t ArchiveSize = 0;  // data area length, in bytes = the registry's offset
    bool CompressedRegistry = false;

    void Encode(uint8_t* aOut) const;
    static TZLBArchiveRec Decode(const uint8_t* aIn);
};
static_assert(TZLBArchiveRec::kReservedOffset + TZLBArchiveRec::kReservedSize ==
              TZLBArchiveRec::kEncodedSize);

// The reflected CRC-32 of zlib and ISO-HDLC, continued from aCrc (0 to begin).
uint32_t ZLBCrc32(uint32_t aCrc, const void* aData, size_t aLength);

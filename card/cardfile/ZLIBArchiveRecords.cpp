/*
 * Converts registry entries and trailers between structs and their fixed byte layouts, and
 * computes the CRC-32 kept in both. Encode clears the caller's buffer of kEncodedSize bytes and
 * then puts each field at its offset; Decode reads the same offsets back. Decode judges nothing,
 * so counts, sizes and enum values must be range-checked by whoever uses the result. Names stay
 * code page 1250 bytes in the struct until Name or Path widens them.
 */
#include "card/cardfile/ZLIBArchiveRecords.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

constexpr uint16_t kRecordsCodePage = 1250;

// The cut counts bytes: a 300-byte text gets the length 255 and keeps its first 255 bytes. What
// follows the text is not touched, so the buffer must be zero-filled beforehand.
void putShortString(uint8_t* aOut, const std::string& aText) {
    const size_t length = std::min(aText.size(), TZLBFileRec::kShortStringSize - 1);
    aOut[0] = static_cast<uint8_t>(length);
    std::memcpy(aOut + 1, aText.data(), length);
}

// The length byte alone ends the text, and at 255 it still stays within the 256-byte field. Zero
// bytes inside the length belong to the text.
std::string getShortString(const uint8_t* aIn) {
    return std::string(reinterpret_cast<const char*>(aIn + 1), aIn[0]);
}

} // namespace

std::u16string TZLBFileRec::Name() const {
    return qxStringToWideString(name, kRecordsCodePage);
}

std::u16string TZLBFileRec::Path() const {
    return qxStringToWideString(path, kRecordsCodePage);
}

void TZLBFileRec::Encode(uint8_t* aOut) const {
    std::memset(aOut, 0, kEncodedSize);
    putShortString(aOut + kNameOffset, name);
    putShortString(aOut + kPathOffset, path);
    qxPutLE32(aOut + kOsizeOffset, static_cast<uint32_t>(osize));
    qxPutLE32(aOut + kCsizeOffset, static_cast<uint32_t>(csize));
    qxPutLE32(aOut + kStartOffset, static_cast<uint32_t>(start));
    qxPutLE32(aOut + kCrcOffset, CRC);
    aOut[kStatusOffset] = Status;
    aOut[kLevelOffset] = CompressionLevel;
}

TZLBFileRec TZLBFileRec::Decode(const uint8_t* aIn) {
    TZLBFileRec rec;
    rec.name = getShortString(aIn + kNameOffset);
    rec.path = getShortString(aIn + kPathOffset);
    rec.osize = static_cast<int32_t>(qxGetLE32(aIn + kOsizeOffset));
    rec.csize = static_cast<int32_t>(qxGetLE32(aIn + kCsizeOffset));
    rec.start = static_cast<int32_t>(qxGetLE32(aIn + kStartOffset));
    rec.CRC = qxGetLE32(aIn + kCrcOffset);
    // A byte that is no enumerator, such as 7, passes through unchanged for the caller to refuse.
    rec.Status = static_cast<TFileStatus>(aIn[kStatusOffset]);
    rec.CompressionLevel = static_cast<TFileCompressionLevel>(aIn[kLevelOffset]);
    return rec;
}

void TZLBArchiveRec::Encode(uint8_t* aOut) const {
    std::memset(aOut, 0, kEncodedSize);
    qxPutLE32(aOut + kCrcOffset, CRC);
    qxPutLE32(aOut + kFileCountOffset, static_cast<uint32_t>(FileCount));
    qxPutLE32(aOut + kVersionOffset, static_cast<uint32_t>(Version));
    qxPutLE32(aOut + kRegistrySizeOffset, static_cast<uint32_t>(RegistrySize));
    qxPutLE32(aOut + kArchiveSizeOffset, static_cast<uint32_t>(ArchiveSize));
    aOut[kCompressedRegistryOffset] = CompressedRegistry ? 1 : 0;
}

TZLBArchiveRec TZLBArchiveRec::Decode(const uint8_t* aIn) {
    TZLBArchiveRec rec;
    rec.CRC = qxGetLE32(aIn + kCrcOffset);
    rec.FileCount = static_cast<int32_t>(qxGetLE32(aIn + kFileCountOffset));
    rec.Version = static_cast<int32_t>(qxGetLE32(aIn + kVersionOffset));
    rec.RegistrySize = static_cast<int32_t>(qxGetLE32(aIn + kRegistrySizeOffset));
    rec.ArchiveSize = static_cast<int32_t>(qxGetLE32(aIn + kArchiveSizeOffset));
    rec.CompressedRegistry = aIn[kCompressedRegistryOffset] != 0;
    return rec;
}

// zlib's own CRC-32 instead of a table of ours: the same polynomial, register
// and complement, so the same values.
uint32_t ZLBCrc32(uint32_t aCrc, const void* aData, size_t aLength) {
    const auto* p = static_cast<const Bytef*>(aData);
    while (aLength > 0) {
        // zlib takes lengths as uInt, so a longer buffer goes in pieces of at most 2^30 bytes,
        // each continuing the CRC of the last. Length 0 returns aCrc as it came.
        const uInt n = static_cast<uInt>(std::min<size_t>(aLength, 1u << 30));
        aCrc = static_cast<uint32_t>(crc32(aCrc, p, n));
        p += n;
        aLength -= n;
    }
    return aCrc;
}

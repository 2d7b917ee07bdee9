// The first 16 bytes of every block of a table file.
//
//    0       4            8                      16
//    +-------+------------+----------------------+
//    | sig.  | this block | LSN                  |
//    +-------+------------+----------------------+
//
// The signature is four characters naming the block's kind; "this block" is
// the block's own number, so that a block read from the wrong place is
// recognised; the LSN is the log sequence number of the transaction that last
// committed the block. All little-endian.
#pragma once

#include <cstdint>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/common/qxsrStorageTypes.h"

struct TqxBlockCommonHeader {
    static constexpr uint32_t kSignatureOffset = 0;
    static constexpr uint32_t kThisBlockOffset = 4;
    static constexpr uint32_t kLSNOffset = 8;
    // The encoded length in bytes.
    static constexpr uint32_t kSize = 16;
    static_assert(kSignatureOffset + 4 == kThisBlockOffset && kThisBlockOffset + 4 == kLSNOffset &&
                  kLSNOffset + 8 == kSize);

    uint32_t bchSignature = 0; // four characters, the first in the low byte
    TqxBlockNumber bchThisBlock = 0;
    TqxLSN bchLSN = 0;

    static TqxBlockCommonHeader Decode(const uint8_t* aBlock) {
        TqxBlockCommonHeader h;
        h.bchSignature = qxGetLE32(aBlock + kSignatureOffset);
        h.bchThisBlock = qxGetLE32(aBlock + kThisBlockOffset);
        h.bchLSN = static_cast<TqxLSN>(qxGetLE64(aBlock + kLSNOffset));
        return h;
    }
    void Encode(uint8_t* aBlock) const {
        qxPutLE32(aBlock + kSignatureOffset, bchSignature);
        qxPutLE32(aBlock + kThisBlockOffset, bchThisBlock);
        qxPutLE64(aBlock + kLSNOffset, static_cast<uint64_t>(bchLSN));
    }
};

// A four-character signature as the 32-bit value stored in a block.
constexpr uint32_t qxSignatureValue(const char (&aText)[5]) {
    return uint32_t(uint8_t(aText[0])) | uint32_t(uint8_t(aText[1])) << 8 |
           uint32_t(uint8_t(aText[2])) << 16 | uint32_t(uint8_t(aText[3])) << 24;
}

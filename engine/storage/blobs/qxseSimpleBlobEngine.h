// The simple BLOB engine ("qx1xSimple"): each BLOB is a chain of whole
// blocks of its own, named by its first block's number.
//
//    "QXBH" block
//    0        16     17        21         25     27
//    | common | kind | next    | length   | used | data (U - 27 bytes)
//    | header | (1)  | (-1:    | (first   | (2)  |
//    |        |      |  last)  |  block)  |      |
//
// kind (first block): 0 data BLOB, 1 file BLOB, 2 BLOB link. length: a data
// BLOB's length; a file BLOB's name length + 1; a link's name length + 12.
// used: the data bytes of this block. A file BLOB's data is a 16-bit name
// length and the ANSI name; a link's a 32-bit name length, the ANSI table
// name and the 8-byte linked BLOB number.
//
// Every block of a data BLOB's chain but the last is full, so the chain has
// exactly max(1, ceil(length / (U - 27))) blocks; a chain read from the file
// that says otherwise is damaged (11896), never followed further.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/blobs/qxsrBlobEngineBase.h"

class TqxBaseFileHeaderAccess;

QX_DECLARE_EXCEPTION(EqxSimpleBlobEngineException, EqxBaseBlobEngineException);

class TqxSimpleBlobEngine : public TqxBaseBlobEngine {
    QX_CLASS(TqxSimpleBlobEngine, TqxBaseBlobEngine)
public:
    TqxSimpleBlobEngine(const TqxBaseBlobDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                        const TqxBlockAccessList& aFiles);

    void AddBlob(TqxBaseTransaction* aTrans, TqxBlobNr& aBlobNr) override;
    // The name must fit one block (qxeInvalidParameter otherwise).
    void AddBlobLink(TqxBaseTransaction* aTrans, std::u16string_view aTableName,
                     TqxBlobNr aTableBlobNr, TqxBlobNr& aBlobNr) override;
    void AddFileBlob(TqxBaseTransaction* aTrans, std::u16string_view aFileName,
                     TqxBlobNr& aBlobNr) override;
    void DeleteBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) override;
    bool FreeBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) override;
    // A link without aLengthMethod answers qxeInvalidParameter.
    uint32_t GetBlobLength(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                           const TqxBlobLinkGetLength& aLengthMethod, uint32_t& aLength) override;
    bool IsFileBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                    std::u16string& aFileName) override;
    bool IsBlobLink(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, std::u16string& aSrcTableName,
                    TqxBlobNr& aSrcTableBlobNr) override;
    // A link without aReadMethod answers qxeInvalidParameter.
    uint32_t Read(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset, uint32_t aLen,
                  const TqxBlobLinkRead& aReadMethod, TStream& aStream) override;
    // 10502 for a file BLOB or a link, 10029 beyond the length.
    void Truncate(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aLen) override;
    // 15490 beyond 2,147,483,647 bytes, 10502 for a file BLOB or a link,
    // 9998 at an offset beyond the length.
    void Write(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset, uint32_t aLen,
               const void* aBlob) override;

private:
    // Data bytes per block.
    uint32_t Payload() const;
    // Block aBlock of BLOB aBlobNr, checked: 10030 for 0, 15409 outside the
    // file, 11896 for a block that is no BLOB block or is damaged.
    TqxHeldBlock BlobBlock(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint64_t aBlock,
                           bool aMarkDirty);
    // BlobBlock's checks: of the number before the block is fetched, and of
    // the block's image after.
    void CheckBlockNumber(TqxBaseTransaction* aTrans, uint64_t aBlock);
    void CheckBlobBlock(TqxBlobNr aBlobNr, const uint8_t* aBytes, uint64_t aBlock) const;
    // The first block, its kind and length checked.
    TqxHeldBlock FirstBlock(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, bool aMarkDirty);
    // The blocks of one chain met so far: a chain that comes back to one
    // of them is damaged. While each block's number is above all before it
    // (a chain written in one go), none can have been met: only the spans
    // of consecutive numbers are kept. From the first step back on, one
    // flat table with linear probing, no allocation per block (a chain of a
    // 10 MB BLOB has 2,600 of them).
    class Seen {
    public:
        explicit Seen(uint32_t aFirst);
        // False when aBlock was met before; never 0xFFFFFFFF (a chain's end).
        bool Add(uint32_t aBlock);

    private:
        bool Insert(uint32_t aBlock);

        // Spans [first, last] in rising order, while there is no table.
        std::vector<std::pair<uint32_t, uint32_t>> spans_;
        std::vector<uint32_t> slots_;
        size_t count_ = 0;
    };
    // The block after aBlock in the chain, the aIndex-th (from 0) of a chain
    // of aCount blocks; 11896 when the chain ends early, runs on, or comes
    // back to a block in aSeen.
    TqxHeldBlock NextBlock(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, const uint8_t* aBlock,
                           uint32_t aIndex, uint32_t aCount, bool aMarkDirty, Seen& aSeen);
    // Frees the blocks from aNext on, the aIndex-th of aCount on.
    void FreeFrom(TqxBaseTransaction* aTrans, TqxBaseFileHeaderAccess& aHeader, TqxBlobNr aBlobNr,
                  uint32_t aNext, uint32_t aIndex, uint32_t aCount, Seen& aSeen);
    // The blocks of the chain of a BLOB of kind aKind and length aLength.
    uint32_t ChainBlocks(uint8_t aKind, uint32_t aLength) const;
    TqxHeldBlock NewBlock(TqxBaseTransaction* aTrans, TqxBaseFileHeaderAccess& aHeader,
                          uint8_t aKind);
    [[noreturn]] void RaiseDamaged(TqxBlobNr aBlobNr, uint64_t aBlock) const;
    [[noreturn]] void RaiseLoop(TqxBlobNr aBlobNr, uint32_t aBlock) const;
    void AddReference(TqxBaseTransaction* aTrans, uint8_t aKind, const std::string& aData,
                      uint32_t aLength, TqxBlobNr& aBlobNr);
};

// The simple BLOB engine's registration.
void qxseRegisterSimpleBlobEngine();
void qxseUnregisterSimpleBlobEngine();

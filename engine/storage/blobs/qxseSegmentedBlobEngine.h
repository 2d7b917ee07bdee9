// The segmented BLOB engine ("ma2uNckohgq"): BLOBs as trees of heap
// segments. A BLOB's number is the heap reference of its root segment,
// which never moves: it is only resized in place in its heap block, and is
// never smaller than 13 bytes, so that it can always become a one-link
// index. Every segment starts with a kind byte:
//
//    kind  used as    after the kind byte
//    0     root       nothing (an empty BLOB; the root is 13 bytes)
//    1     root       file name, ANSI, NUL-padded to 12 bytes (tables below 30000)
//    2     root       linked BLOB number (8), table name in ANSI (below 30000)
//    3     root       1 to 11 bytes of data in bytes 1..11, the length in byte 12
//    4     any        data (a root leaf holds at least 12 bytes)
//    5     any        links of 12 bytes: child heap reference (segment,
//                     block, 32 bits each), BLOB offset where the child's
//                     data ends; the last end is the length below the node
//    6     root       file name in UTF-16, NUL-padded to 12 bytes
//    7     root       linked BLOB number (8), table name in UTF-16
//
// Only the rightmost path of a tree grows. A tree read from the file is
// checked as it is walked: kinds, link ends, leaf sizes and the depth
// (qxeCorruptFile, qxeGeneralBlobError for a kind that is no kind).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/blobs/qxsrHeapEngineBase.h"

class TqxStreamFiller;

QX_DECLARE_EXCEPTION(EqxSegmentedBlobEngineException, EqxBaseBlobEngineException);

// The BLOB engine's part of its heap: the heap's first management block in
// the first 4 bytes of the engine's header section; data blocks carry only
// the common header.
class TqxSegmentedBlobHeapHeaderHandler : public TqxHeapHeaderHandler {
public:
    explicit TqxSegmentedBlobHeapHeaderHandler(uint16_t aHeaderSection)
        : bhhhHeaderSection(aHeaderSection) {}
    void DataBlockAdded(TqxBaseTransaction*, TqxBaseFileHeaderAccess&, uint8_t*) override {}
    void DataBlockRemoved(TqxBaseTransaction*, TqxBaseFileHeaderAccess&, uint8_t*) override {}
    TqxBlockNumber GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess) override;
    void SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess,
                                 TqxBlockNumber aBlockNumber) override;

    // Offset of the engine's header section.
    uint16_t bhhhHeaderSection;
};

class TqxSegmentedBlobEngine : public TqxBaseBlobEngine {
    QX_CLASS(TqxSegmentedBlobEngine, TqxBaseBlobEngine)
public:
    // 10004 unless the descriptor is a TqxHeapBlobDescriptor with a heap
    // descriptor. The 4-byte section is added with aTrans (a new table) and
    // set to 0, else looked up.
    TqxSegmentedBlobEngine(const TqxBaseBlobDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                           const TqxBlockAccessList& aFiles);
    ~TqxSegmentedBlobEngine() override;

    static void CheckValidDescriptor(TqxDictionaryItem& aDescriptor);

    virtual const char* GetHeaderHandlerClass() const {
        return "TqxSegmentedBlobHeapHeaderHandler";
    }
    virtual std::unique_ptr<TqxHeapHeaderHandler> CreateHeaderHandler();

    void AddBlob(TqxBaseTransaction* aTrans, TqxBlobNr& aBlobNr) override;
    void AddBlobLink(TqxBaseTransaction* aTrans, std::u16string_view aTableName,
                     TqxBlobNr aTableBlobNr, TqxBlobNr& aBlobNr) override;
    void AddFileBlob(TqxBaseTransaction* aTrans, std::u16string_view aFileName,
                     TqxBlobNr& aBlobNr) override;
    void DeleteBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) override;
    bool FreeBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) override;
    uint32_t GetBlobLength(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                           const TqxBlobLinkGetLength& aLengthMethod, uint32_t& aLength) override;
    bool IsFileBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                    std::u16string& aFileName) override;
    bool IsBlobLink(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, std::u16string& aSrcTableName,
                    TqxBlobNr& aSrcTableBlobNr) override;
    uint32_t Read(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset, uint32_t aLen,
                  const TqxBlobLinkRead& aReadMethod, TStream& aStream) override;
    void Truncate(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aLen) override;
    // 15490 when the BLOB would pass 4,294,967,295 bytes.
    void Write(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset, uint32_t aLen,
               const void* aBlob) override;
    void Rollback(TqxBaseTransaction* aTrans) override;

    // Offset of the 4-byte header section in the header block.
    uint16_t beHeaderSection = 0;
    std::unique_ptr<TqxBaseHeapEngine> beHeapEngine;

    // One link of an index node.
    struct Link {
        TqxHeapRef ref;
        uint32_t end;
    };

private:
    struct Segment {
        TqxHeldBlock block;
        uint8_t* data = nullptr;
        uint16_t size = 0;
    };
    Segment Get(TqxBaseTransaction* aTrans, TqxHeapRef aRef, bool aDirty);
    // The root, its kind's size checked.
    Segment Root(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, bool aDirty);
    // The links of index node aNode covering [aStart, aEnd) (aEnd 0: any),
    // checked.
    std::vector<Link> Links(const Segment& aNode, uint32_t aStart, uint32_t aEnd) const;
    // The largest segment, and the most links an index segment holds.
    uint32_t MaxSegment() const;
    uint32_t MaxLinks() const;
    // Segment aRef resized in place (the root never moves); nullptr when its
    // block has no room.
    uint8_t* ResizeInPlace(TqxBaseTransaction* aTrans, TqxHeapRef aRef, uint32_t aSize);
    void FreeSegment(TqxBaseTransaction* aTrans, TqxHeapRef aRef);
    void FreeTree(TqxBaseTransaction* aTrans, TqxHeapRef aRef, uint32_t aDepth);
    void ReadNode(TqxBaseTransaction* aTrans, TqxHeapRef aRef, uint32_t aStart, uint32_t aEnd,
                  uint32_t aOffset, uint32_t& aLeft, TqxStreamFiller& aOut, uint32_t aDepth);
    void OverwriteNode(TqxBaseTransaction* aTrans, TqxHeapRef aRef, uint32_t aStart, uint32_t aEnd,
                       uint32_t aOffset, const uint8_t* aData, uint32_t aLen, uint32_t aDepth);
    // Appends aLen bytes at aEnd below child aRef covering [aStart, aEnd):
    // the child's new reference and end, and the links of what did not fit.
    void Grow(TqxBaseTransaction* aTrans, Link& aChild, uint32_t aStart, const uint8_t* aData,
              uint32_t aLen, std::vector<Link>& aExtra, uint32_t aDepth);
    // New leaves for the pieces, from BLOB offset aAt.
    void NewLeaves(TqxBaseTransaction* aTrans, const uint8_t* aFirst, uint32_t aFirstLen,
                   const uint8_t* aSecond, uint32_t aSecondLen, uint32_t aAt,
                   std::vector<Link>& aLinks);
    // The links packed into new index segments; their links.
    std::vector<Link> Pack(TqxBaseTransaction* aTrans, const std::vector<Link>& aLinks);
    // The root rewritten as an index of aLinks, packed until it fits in place.
    void SetRootLinks(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, std::vector<Link> aLinks);
    // Cuts the tree below index node aRef covering [aStart, aEnd) at aLen.
    void TruncateNode(TqxBaseTransaction* aTrans, TqxHeapRef aRef, uint32_t aStart, uint32_t aEnd,
                      uint32_t aLen, uint32_t aDepth);
    // The root made small: kind 0, 3 or 4 with aData; false when the root's
    // block has no room (nothing changed then).
    bool SetRootData(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, const uint8_t* aData,
                     uint32_t aLen);
    uint32_t DataLength(const Segment& aRoot) const;
    [[noreturn]] void Corrupt(TqxHeapRef aRef, const char* aWhat) const;
    [[noreturn]] void BadKind() const;
};

// The segmented BLOB engine's registration, with the BLOB family's check.
void qxseRegisterSegmentedBlobEngine();
void qxseUnregisterSegmentedBlobEngine();

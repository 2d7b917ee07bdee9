// The indices engine of every table ("ma2uNckohgq") and its directory of
// indices in the table files.
//
// Each file of the table carries a 4-byte section of block 0 (named by the
// indices descriptor) holding the number of the file's index header block,
// -1 while there is none. The header block keeps, per index number, the
// entries of the index's B*-tree (little-endian):
//
//    0        16        24       36     40            552           1576      2600      3624
//    | common | change  | unused | kind | key lengths | key counts  | roots   | page    |
//    | header | counter |        | 0    | 256 x u16   | 256 x u32   | 256 x   | counts  |
//    |        |         |        |      |             |             | i32     | 256xu32 |
//
// A root of -1 is an empty tree. Every file's block is indexed by the
// table's index number alike; a table has at most 256 indices.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/indices/qxsrIndexEngineBase.h"

QX_DECLARE_EXCEPTION(EqxSimpleIndicesEngineException, EqxBaseIndicesEngineException);

// The arrays of an index header block.
struct TqxSimpleIndicesHeader {
    static constexpr uint32_t kKindOffset = 36;
    static constexpr uint32_t kKeyLenOffset = 40;
    static constexpr uint32_t kKeyCountOffset = 552;
    static constexpr uint32_t kRootOffset = 1576;
    static constexpr uint32_t kPageCountOffset = 2600;
    // The encoded end of the record, in bytes from the block's start.
    static constexpr uint32_t kEnd = 3624;
    static constexpr uint32_t kEntries = 256;
    static_assert(kKeyLenOffset + 2 * kEntries == kKeyCountOffset &&
                  kKeyCountOffset + 4 * kEntries == kRootOffset &&
                  kRootOffset + 4 * kEntries == kPageCountOffset &&
                  kPageCountOffset + 4 * kEntries == kEnd && kEnd - kKeyLenOffset == 3584);
};

class TqxSimpleIndicesEngine : public TqxBaseIndicesEngine {
    QX_CLASS(TqxSimpleIndicesEngine, TqxBaseIndicesEngine)

public:
    // Creating (aTrans given): every file gets the section, every index its
    // entries. Opening: each index's section and header block must be there
    // and record the key engine's key length (8961 otherwise).
    TqxSimpleIndicesEngine(TqxBaseIndicesDescriptor& aDescriptor, bool aAddToExisting,
                           TqxBaseTransaction* aTrans, TqxBaseRecordEngine* aRecordEngine,
                           const TqxBlockAccessList& aFiles);

    std::unique_ptr<TqxBaseIndexHeaderAccess>
    NewHeaderAccess(TqxBaseTransaction* aTrans, int32_t aPartialLen, int32_t aFieldCount,
                    bool aMarkIndexDirty, bool aMarkFileDirty, TqxBaseIndexEngine& aIndex) override;

    // Per index number: the offset of the section in block 0 of the index's
    // file.
    std::vector<uint16_t> ineHeaderSection;
    // Per index number: the header block that section names, kept from
    // when the index was opened or its storage added, so that a search
    // need not read block 0.
    std::vector<TqxBlockNumber> ineHeaderBlock;

    // Whether the record change under way is aTrans's: only then may its
    // header accesses ask for RecordChangeHeader. Any thread may ask; one
    // of another transaction, or of none, is always answered false.
    bool InRecordChange(const TqxBaseTransaction* aTrans) const {
        return aTrans != nullptr && ineChangeTrans.load(std::memory_order_relaxed) == aTrans;
    }
    // Header block aBlock of aFile as the record change holds it. The first
    // access for modification reads it so (qxReadIndexBlock) and the change
    // keeps it; a later one takes the kept image and raises its change
    // counter as that read would have. nullptr for a read before any
    // modification: the caller reads the block itself. The image serves
    // only until the change ends: an access that takes it ends before.
    // aRead, when it holds the block as the caller read it before, is made
    // writable and kept instead of reading the block again.
    uint8_t* RecordChangeHeader(TqxBlockAccess& aFile, TqxBaseTransaction* aTrans,
                                TqxBlockNumber aBlock, bool aDirty, int32_t aID,
                                TqxHeldBlock* aRead = nullptr);
    // A write through aImage, a header block the record change holds
    // writable, as RecordChangeHeader counts it.
    static void RaiseChangeHeader(TqxBlockAccess& aFile, uint8_t* aImage);
    // Moves whenever an image the record changes hold may have gone (let
    // go, or the indices' storage changed): an image taken from them serves
    // while this is unchanged.
    uint64_t ineChangeSerial = 0;

protected:
    void AddIndexStorage(TqxBaseTransaction* aTrans, int32_t aIndex) override;
    void RemoveIndexStorage(TqxBaseTransaction* aTrans, int32_t aIndex) override;
    // A record change touches the header block of every index: it is read
    // for modification once and kept, instead of once per index. Kept from
    // one change to the next of the same transaction while the image held
    // is still the one it writes at its innermost level (no level began or
    // ended and no image of the transaction was committed, rolled back or
    // discarded since: each would give the block another image); let go
    // at the start or end of a change where it is not, and with the engine.
    void BeginRecordChange(TqxBaseTransaction* aTrans) override;
    void EndRecordChange() override;

private:
    uint16_t Section(TqxBaseFileHeaderAccess& aHeader, bool aCreate) const;

    // The header blocks the record change under way holds, and those the
    // last one left that may serve the next.
    struct ChangeHeader {
        TqxBlockAccess* file;
        TqxBlockNumber block;
        TqxHeldBlock image;
    };
    // The transaction of the record change under way; nullptr: none.
    std::atomic<TqxBaseTransaction*> ineChangeTrans{nullptr};
    // Record changes nested in it (a change made while one is under way).
    int32_t ineChangeDepth = 0;
    std::vector<ChangeHeader> ineChangeHeaders;
};

// One index's entries in its file's header block.
class TqxSimpleIndicesHeaderAccess : public TqxBaseIndexHeaderAccess {
public:
    using TqxBaseIndexHeaderAccess::TqxBaseIndexHeaderAccess;

    TqxBlockNumber GetIndexRoot() override;
    void SetIndexRoot(TqxBlockNumber aRoot) override;
    uint32_t GetIndexPageCount() override;
    void SetIndexPageCount(uint32_t aCount) override;
    uint32_t GetIndexKeyCount() override;
    void SetIndexKeyCount(uint32_t aCount) override;
    void GetIndexCounts(TqxBlockNumber& aRoot, uint32_t& aPages, uint32_t& aKeys) override;
    TqxLSN GetIndexLSN() override;
    void Renew(TqxBaseTransaction* aTrans) override;

private:
    // The entry of this index in array aOffset of the header block, the
    // block read for modification with aForChange: where this access holds
    // the block so already (an insert asks four times), at once.
    uint8_t* Entry(uint32_t aOffset, uint32_t aWidth, bool aForChange = false) {
        if (image_ != nullptr && (!aForChange || dirty_))
            return image_ + aOffset + uint32_t(bhaIndex->bieIndexNumber) * aWidth;
        return FetchEntry(aOffset, aWidth, aForChange);
    }
    // Entry where the block is still to be read or made writable.
    uint8_t* FetchEntry(uint32_t aOffset, uint32_t aWidth, bool aForChange);
    // The same for a change, refused unless the access was opened for
    // changes. An access opened for changes reads the block for
    // modification only here, so that an operation refused before its
    // first change (a damaged tree) leaves the block as it was.
    uint8_t* WritableEntry(uint32_t aOffset, uint32_t aWidth) {
        if (!bhaIndexMarkDirty)
            RaiseOpenedForReading();
        if (image_ != nullptr && !dirty_)
            WriteThroughChangeImage();
        return Entry(aOffset, aWidth, true);
    }
    // Where image_ is the record change's image of the block (which it
    // holds writable) and still serves, the first write through it: its
    // counter raised as RecordChangeHeader would, without looking the block
    // up again. False, changing nothing, where it is not.
    bool WriteThroughChangeImage() {
        const auto& owner = static_cast<const TqxSimpleIndicesEngine&>(*bhaIndex->bieIndicesEngine);
        if (block_ || !owner.InRecordChange(bhaTrans) || changeSerial_ != owner.ineChangeSerial)
            return false;
        TqxSimpleIndicesEngine::RaiseChangeHeader(*bhaIndex->bieIndexFile, image_);
        dirty_ = true;
        return true;
    }
    [[noreturn]] void RaiseOpenedForReading() const;

    // The header block: held by this access, or by the record change under
    // way (block_ empty).
    TqxHeldBlock block_;
    uint8_t* image_ = nullptr;
    // image_ was read for modification.
    bool dirty_ = false;
    // The serial under which image_ (block_ empty) was taken from the
    // record changes.
    uint64_t changeSerial_ = 0;
    // That image between changes (Renew without a transaction): taken up
    // again by Renew only while it still serves.
    uint8_t* kept_ = nullptr;
};

// The engine's registration.
void qxseRegisterSimpleIndicesEngine();
void qxseUnregisterSimpleIndicesEngine();

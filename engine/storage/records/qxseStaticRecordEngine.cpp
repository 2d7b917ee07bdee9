// Fixed-length records.
//
// The engine's header section in block 0 (20 bytes, little-endian):
//
//    +0 records  +4 first block  +8 last block  +12 free slots
//    +16 first block with a free slot                (0 = none)
//
// A data block:
//
//    0      16     20     24          28          30       32          F            U
//    | QXDH | next | prev | next with | first free | records | in-use    | slots ...  |
//    | hdr  |      |      | free slot | slot       |         | bitmap    |            |
//
// with F = U - slot length x slots per block. Bit s - 1 of the bitmap is set
// when slot s holds a record; a free slot holds in its first four bytes the
// number of the next free slot of its block (0 ends that chain). All data
// blocks form one list in creation order; those with a free slot form a
// second, singly linked one from the section. Data blocks are never freed.
#include "engine/storage/records/qxseStaticRecordEngine.h"

#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/files/qxsrBaseFile.h"

namespace {

constexpr uint32_t kDataBlockSignature = qxSignatureValue("QXDH");

// A data block after its common header.
struct DataHead {
    static constexpr uint32_t kNextOffset = 16;
    static constexpr uint32_t kPrevOffset = 20;
    static constexpr uint32_t kNextFreeOffset = 24;
    static constexpr uint32_t kFirstFreeOffset = 28;
    static constexpr uint32_t kCountOffset = 30;
    // Where the in-use bitmap starts.
    static constexpr uint32_t kSize = 32;
    static_assert(kNextOffset + 4 == kPrevOffset && kPrevOffset + 4 == kNextFreeOffset &&
                  kNextFreeOffset + 4 == kFirstFreeOffset && kFirstFreeOffset + 2 == kCountOffset &&
                  kCountOffset + 2 == kSize);

    uint32_t next = 0;
    uint32_t prev = 0;
    uint32_t nextFree = 0;
    uint16_t firstFree = 0;
    uint16_t count = 0;

    static DataHead Decode(const uint8_t* aBlock) {
        return {qxGetLE32(aBlock + kNextOffset), qxGetLE32(aBlock + kPrevOffset),
                qxGetLE32(aBlock + kNextFreeOffset), qxGetLE16(aBlock + kFirstFreeOffset),
                qxGetLE16(aBlock + kCountOffset)};
    }
    void Encode(uint8_t* aBlock) const {
        qxPutLE32(aBlock + kNextOffset, next);
        qxPutLE32(aBlock + kPrevOffset, prev);
        qxPutLE32(aBlock + kNextFreeOffset, nextFree);
        qxPutLE16(aBlock + kFirstFreeOffset, firstFree);
        qxPutLE16(aBlock + kCountOffset, count);
    }
};

// The bytes every data block needs besides one record: its head and one
// bitmap byte.
constexpr uint32_t kBlockOverhead = DataHead::kSize + 1;

// Inside a block, long scans look at the clock now and then.
void slotAdvanced(uint32_t aSlot) {
    if (aSlot % 1000 == 2)
        TimeoutCheck();
}

} // namespace

struct TqxStaticRecordEngine::Section {
    static constexpr uint32_t kRecordsOffset = 0;
    static constexpr uint32_t kFirstOffset = 4;
    static constexpr uint32_t kLastOffset = 8;
    static constexpr uint32_t kFreeSlotsOffset = 12;
    static constexpr uint32_t kFirstFreeOffset = 16;
    // The encoded length in bytes.
    static constexpr uint32_t kSize = 20;
    static_assert(kRecordsOffset + 4 == kFirstOffset && kFirstOffset + 4 == kLastOffset &&
                  kLastOffset + 4 == kFreeSlotsOffset && kFreeSlotsOffset + 4 == kFirstFreeOffset &&
                  kFirstFreeOffset + 4 == kSize);

    uint32_t records = 0;
    TqxBlockNumber first = 0;
    TqxBlockNumber last = 0;
    uint32_t freeSlots = 0;
    TqxBlockNumber firstFree = 0;
};

// A walk along the list of data blocks, from the first or the last; it
// refuses to go on longer than the file has blocks.
class TqxStaticRecordEngine::Walk {
public:
    // Without a header access (nullptr), the file's blocks as the
    // transaction sees them bound the walk, as for a read.
    Walk(TqxStaticRecordEngine& aEngine, TqxBaseFileHeaderAccess* aHeader,
         TqxBaseTransaction* aTrans, bool aBackward, bool aDirty, TqxBlockNumber aStart)
        : engine_(aEngine), header_(aHeader), trans_(aTrans), backward_(aBackward), dirty_(aDirty),
          next_(aStart), left_(aHeader != nullptr ? aHeader->GetUsedBlocks()
                                                  : aEngine.breDataFile->UsedBlocks(aTrans)) {}

    // Holds the next block; false at the end of the list.
    bool Next() {
        block.Release();
        if (next_ == 0)
            return false;
        TimeoutCheck();
        if (left_-- == 0)
            engine_.CorruptBlock(next_, "the list of data blocks runs in a circle");
        number = next_;
        block = engine_.DataBlock(header_, trans_, number, dirty_);
        const DataHead head = DataHead::Decode(block.Bytes());
        next_ = backward_ ? head.prev : head.next;
        return true;
    }

    TqxBlockNumber number = 0;
    TqxHeldBlock block;

private:
    TqxStaticRecordEngine& engine_;
    TqxBaseFileHeaderAccess* header_;
    TqxBaseTransaction* trans_;
    bool backward_;
    bool dirty_;
    TqxBlockNumber next_;
    uint32_t left_;
};

TqxStaticRecordGeometry TqxStaticRecordGeometry::Compute(uint32_t aUsable, uint32_t aRecordLength) {
    const auto impossible = [&] {
        return EqxStaticRecordEngineException(
            qxeCorruptHeader, "Records of %u bytes do not fit blocks of %u usable bytes",
            aRecordLength, aUsable);
    };
    if (aRecordLength == 0 || aRecordLength > 0xFFFF || aUsable > 0xFFFF ||
        aUsable < kBlockOverhead + aRecordLength)
        throw impossible();
    TqxStaticRecordGeometry g{};
    const uint32_t recs = ((aUsable - DataHead::kSize) * 8) / (aRecordLength * 8 + 1);
    g.recsPerBlock = uint16_t(recs);
    g.inUseArraySize = uint16_t((recs + 7) / 8);
    uint32_t length = (aUsable - (g.inUseArraySize + DataHead::kSize)) / recs;
    // Slots are aligned as far as the record length lets them.
    for (uint32_t bit = 1; bit <= 0x8000; bit <<= 1) {
        if ((length & bit) == 0)
            continue;
        if ((length & ~bit) < aRecordLength)
            break;
        length &= ~bit;
    }
    g.recordLength = uint16_t(length);
    g.firstRecordOffset = uint16_t(aUsable - length * recs);
    // A free slot keeps a 4-byte link.
    if (recs > 0xFFFF || length < 4 || g.firstRecordOffset < g.inUseArraySize + DataHead::kSize)
        throw impossible();
    return g;
}

TqxStaticRecordEngine::TqxStaticRecordEngine(const TqxBaseRecordDescriptor* aDescriptor,
                                             TqxBaseTransaction* aTrans,
                                             const TqxBlockAccessList& aFiles)
    : TqxBaseRecordEngine(aDescriptor, aTrans, aFiles) {
    const TqxStaticRecordGeometry g =
        TqxStaticRecordGeometry::Compute(breDataFile->GetfiBlockSizeBytes(), breRecordLength);
    reRecsPerBlock = g.recsPerBlock;
    reInUseArraySize = g.inUseArraySize;
    reRecordLength = g.recordLength;
    reFirstRecordOffset = g.firstRecordOffset;
    TqxPersistent* dictionary = nullptr;
    if (aDescriptor->FindParentOfType(TqxDataDictionary::StaticClass(), dictionary))
        reFileIsV1 = static_cast<TqxDataDictionary*>(dictionary)->HeaderSignature() ==
                     TqxBlockSignature{'Q', 'X', '!', '1'};
    auto header = HeaderAccess(aTrans, aTrans != nullptr);
    reHeaderSection = header->RegisterHeaderSection(aDescriptor->HeaderSection(), Section::kSize,
                                                    aTrans != nullptr, false);
    if (aTrans != nullptr)
        WriteSection(*header, Section{});
}

void TqxStaticRecordEngine::CheckValidDescriptor(TqxDictionaryItem& aItem) {
    RaiseBlockSizeFor(static_cast<TqxBaseTableDescriptor&>(aItem), kBlockOverhead);
}

std::unique_ptr<TqxBaseFileHeaderAccess>
TqxStaticRecordEngine::HeaderAccess(TqxBaseTransaction* aTrans, bool aDirty) {
    return breDataFile->HeaderAccess(aTrans, aDirty);
}

TqxStaticRecordEngine::Section
TqxStaticRecordEngine::ReadSection(TqxBaseFileHeaderAccess& aHeader) const {
    const uint8_t* p = aHeader.Header() + reHeaderSection;
    Section s{qxGetLE32(p + Section::kRecordsOffset), qxGetLE32(p + Section::kFirstOffset),
              qxGetLE32(p + Section::kLastOffset), qxGetLE32(p + Section::kFreeSlotsOffset),
              qxGetLE32(p + Section::kFirstFreeOffset)};
    if ((s.freeSlots == 0) != (s.firstFree == 0) || (s.first == 0) != (s.last == 0))
        CorruptSection("its free-slot count and chain disagree");
    return s;
}

void TqxStaticRecordEngine::WriteSection(TqxBaseFileHeaderAccess& aHeader,
                                         const Section& aSection) {
    uint8_t* p = aHeader.Header() + reHeaderSection;
    qxPutLE32(p + Section::kRecordsOffset, aSection.records);
    qxPutLE32(p + Section::kFirstOffset, aSection.first);
    qxPutLE32(p + Section::kLastOffset, aSection.last);
    qxPutLE32(p + Section::kFreeSlotsOffset, aSection.freeSlots);
    qxPutLE32(p + Section::kFirstFreeOffset, aSection.firstFree);
}

void TqxStaticRecordEngine::CorruptBlock(TqxBlockNumber aBlock, const char* aWhat) const {
    throw EqxStaticRecordEngineException(qxeCorruptFile,
                                         "Data block %u of file \"%s\" is damaged: %s", aBlock,
                                         breDataFile->GetfiName(), aWhat);
}

void TqxStaticRecordEngine::CorruptSection(const char* aWhat) const {
    throw EqxStaticRecordEngineException(qxeCorruptHeader,
                                         "The record section of file \"%s\" is damaged: %s",
                                         breDataFile->GetfiName(), aWhat);
}

void TqxStaticRecordEngine::RecordDeleted(TqxRefNr aRefNr) const {
    throw EqxStaticRecordEngineException(
        qxeRecordDeleted, "Record has been deleted, cannot read/delete/update it [%s, ref %lld]",
        breDataFile->GetfiName(), static_cast<long long>(aRefNr));
}

bool TqxStaticRecordEngine::WithinFile(TqxBaseFileHeaderAccess* aHeader,
                                       TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) const {
    return aHeader != nullptr ? breDataFile->ValidBlock(aBlock, aHeader)
                              : breDataFile->ValidBlock(aBlock, aTrans);
}

TqxHeldBlock TqxStaticRecordEngine::DataBlock(TqxBaseFileHeaderAccess* aHeader,
                                              TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                                              bool aDirty, bool aWithinChecked,
                                              uint32_t aReadSlot) {
    if (!aWithinChecked && !WithinFile(aHeader, aTrans, aBlock))
        throw EqxStaticRecordEngineException(
            qxeInvalidBlockNumber,
            "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
            breDataFile->GetfiName(), static_cast<int32_t>(aBlock));
    TqxHeldBlock block = qxGetBlock(*breDataFile, aTrans, aBlock, aDirty, bseID);
    // A block seldom read lies outside the processor's caches: the record's
    // lines are asked for now, so that their wait overlaps that of the head.
    if (aReadSlot != 0) {
        const uint8_t* record = Slot(block.Bytes(), aReadSlot);
        __builtin_prefetch(record);
        __builtin_prefetch(record + reRecordLength - 1);
    }
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(block.Bytes());
    if (common.bchSignature != kDataBlockSignature || common.bchThisBlock != aBlock)
        throw EqxStaticRecordEngineException(
            qxeNotADataBlock, "Block just read from file is not a valid data block [%s, block %d]",
            breDataFile->GetfiName(), static_cast<int32_t>(aBlock));
    const DataHead head = DataHead::Decode(block.Bytes());
    if (head.count > reRecsPerBlock)
        CorruptBlock(aBlock, "it counts more records than it has slots");
    if (head.firstFree > reRecsPerBlock)
        CorruptBlock(aBlock, "its first free slot lies outside its slots");
    return block;
}

void TqxStaticRecordEngine::CheckRef(TqxBaseFileHeaderAccess* aHeader, TqxBaseTransaction* aTrans,
                                     TqxRefNr aRefNr, TqxBlockNumber& aBlock,
                                     uint32_t& aSlot) const {
    aBlock = qxRefNrBlock(aRefNr);
    aSlot = qxRefNrSlot(aRefNr);
    if (!WithinFile(aHeader, aTrans, aBlock))
        throw EqxStaticRecordEngineException(
            qxeInvalidBlockNumber,
            "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
            breDataFile->GetfiName(), static_cast<int32_t>(aBlock));
    if (aSlot < 1 || aSlot > reRecsPerBlock)
        throw EqxStaticRecordEngineException(
            qxeInvalidRecordReference,
            "Number is not a valid Orbelle record reference number [%s, ref %lld]",
            breDataFile->GetfiName(), static_cast<long long>(aRefNr));
}

bool TqxStaticRecordEngine::InUse(const uint8_t* aBlock, uint32_t aSlot) const {
    const uint32_t bit = aSlot - 1;
    return (aBlock[DataHead::kSize + bit / 8] >> (bit % 8)) & 1;
}

void TqxStaticRecordEngine::SetInUse(uint8_t* aBlock, uint32_t aSlot, bool aUsed) {
    const uint32_t bit = aSlot - 1;
    uint8_t& byte = aBlock[DataHead::kSize + bit / 8];
    byte = aUsed ? uint8_t(byte | (1u << (bit % 8))) : uint8_t(byte & ~(1u << (bit % 8)));
}

template <class Visit>
bool TqxStaticRecordEngine::ForUsedSlots(uint8_t* aBlock, TqxBlockNumber aBlockNumber,
                                         bool aBackward, Visit aVisit) {
    const uint32_t count = DataHead::Decode(aBlock).count;
    uint32_t seen = 0;
    uint32_t slot = aBackward ? reRecsPerBlock : 1;
    while (seen < count) {
        if (slot < 1 || slot > reRecsPerBlock)
            CorruptBlock(aBlockNumber, "it has fewer used slots than it counts");
        if (InUse(aBlock, slot)) {
            ++seen;
            if (!aVisit(slot))
                return false;
        }
        slot = aBackward ? slot - 1 : slot + 1;
        slotAdvanced(slot);
    }
    return true;
}

TqxHeldBlock TqxStaticRecordEngine::NewDataBlock(TqxBaseFileHeaderAccess& aHeader,
                                                 TqxBaseTransaction* aTrans, Section& aSection) {
    if (uint64_t{aSection.freeSlots} + reRecsPerBlock > 0xFFFFFFFFu)
        CorruptSection("its free-slot count overflows");
    // The old last block is checked before anything changes.
    TqxHeldBlock last;
    if (aSection.last != 0)
        last = DataBlock(&aHeader, aTrans, aSection.last, true);
    // Zeros after its common header.
    TqxHeldBlock block = qxNewBlock(aHeader, aTrans, bseID);
    uint8_t* bytes = block.Bytes();
    const TqxBlockNumber number = TqxBlockCommonHeader::Decode(bytes).bchThisBlock;
    // The header keeps the LSN the buffer manager stamped.
    qxPutLE32(bytes + TqxBlockCommonHeader::kSignatureOffset, kDataBlockSignature);
    DataHead{0, aSection.last, 0, 1, 0}.Encode(bytes);
    for (uint32_t s = 1; s <= reRecsPerBlock; ++s)
        qxPutLE32(Slot(bytes, s), s < reRecsPerBlock ? s + 1 : 0);
    if (last)
        qxPutLE32(last.Bytes() + DataHead::kNextOffset, number);
    else
        aSection.first = number;
    aSection.last = number;
    aSection.firstFree = number;
    aSection.freeSlots += reRecsPerBlock;
    return block;
}

void TqxStaticRecordEngine::AddRecord(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr,
                                      const uint8_t* aData) {
    // The header access the last add wrote through serves, as the block
    // below, while its image is the one aTrans writes (a view of the main
    // file only: a nested table's view holds the main header too). Writing
    // through it moves the file's change count as fetching it would.
    std::unique_ptr<TqxBaseFileHeaderAccess> header;
    if (addHeader_ && !addHeader_->bfhaMainHeader && addHeader_->bfhaIsDirty &&
        qxHeldWritableIn(addHeader_->Header(), addHeader_->bfhaRelease, aTrans)) {
        header = std::move(addHeader_);
        breDataFile->baFile->fiChanges.fetch_add(1, std::memory_order_acq_rel);
    } else {
        addHeader_.reset();
        header = HeaderAccess(aTrans, true);
    }
    // The block the last add wrote serves while it is the image aTrans
    // writes and still reads as that data block; AddHeld takes it only when
    // it heads the free-slot chain.
    TqxHeldBlock block;
    TqxBlockNumber held = 0;
    if (qxHeldWritableIn(addKept_, aTrans)) {
        const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(addKept_.Bytes());
        if (common.bchSignature == kDataBlockSignature && common.bchThisBlock == addKeptNumber_) {
            block = std::move(addKept_);
            held = addKeptNumber_;
        }
    }
    addKept_.Release();
    AddHeld(*header, aTrans, block, held, aRefNr, aData);
    if (qxHeldWritableIn(block, aTrans)) {
        addKept_ = std::move(block);
        addKeptNumber_ = held;
    }
    if (!header->bfhaMainHeader && qxHeldWritableIn(header->Header(), header->bfhaRelease, aTrans))
        addHeader_ = std::move(header);
}

class TqxStaticRecordEngine::HeldAppender : public TqxBaseRecordEngine::Appender {
public:
    HeldAppender(TqxStaticRecordEngine& aEngine, TqxBaseTransaction* aTrans)
        : engine_(aEngine), trans_(aTrans), header_(aEngine.HeaderAccess(aTrans, true)) {}
    void Add(TqxRefNr& aRefNr, const uint8_t* aData) override {
        engine_.AddHeld(*header_, trans_, block_, held_, aRefNr, aData);
    }

private:
    TqxStaticRecordEngine& engine_;
    TqxBaseTransaction* trans_;
    std::unique_ptr<TqxBaseFileHeaderAccess> header_;
    // Released before the header.
    TqxHeldBlock block_;
    TqxBlockNumber held_ = 0;
};

std::unique_ptr<TqxBaseRecordEngine::Appender>
TqxStaticRecordEngine::CreateAppender(TqxBaseTransaction* aTrans) {
    return std::make_unique<HeldAppender>(*this, aTrans);
}

void TqxStaticRecordEngine::AddHeld(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                                    TqxHeldBlock& aBlock, TqxBlockNumber& aHeld,
                                    TqxRefNr& aRefNr, const uint8_t* aData) {
    TqxBaseFileHeaderAccess* const header = &aHeader;
    Section section = ReadSection(aHeader);
    // The section and the block's head are read again for every record:
    // only the fetch of a block already held is saved.
    if (!aBlock || section.firstFree == 0 || section.firstFree != aHeld) {
        aBlock.Release();
        aHeld = 0;
        aBlock = section.firstFree != 0 ? DataBlock(header, aTrans, section.firstFree, true)
                                        : NewDataBlock(aHeader, aTrans, section);
    }
    uint8_t* bytes = aBlock.Bytes();
    const TqxBlockNumber number = TqxBlockCommonHeader::Decode(bytes).bchThisBlock;
    aHeld = number;
    DataHead head = DataHead::Decode(bytes);
    const uint32_t slot = head.firstFree;
    if (slot == 0 || head.count >= reRecsPerBlock)
        CorruptBlock(number, "it stands in the free-slot chain without a free slot");
    if (InUse(bytes, slot))
        CorruptBlock(number, "its free-slot chain leads to a used slot");
    const uint32_t link = qxGetLE32(Slot(bytes, slot)) & 0xFFFF;
    if (link > reRecsPerBlock)
        CorruptBlock(number, "a free-slot link lies outside its slots");
    if (section.freeSlots == 0 || section.records == 0xFFFFFFFFu)
        CorruptSection("its counts do not match the blocks");
    head.firstFree = uint16_t(link);
    if (link == 0) {
        section.firstFree = head.nextFree;
        head.nextFree = 0;
    }
    std::memcpy(Slot(bytes, slot), aData, breRecordLength);
    SetInUse(bytes, slot, true);
    ++head.count;
    head.Encode(bytes);
    ++section.records;
    --section.freeSlots;
    if ((section.freeSlots == 0) != (section.firstFree == 0))
        CorruptSection("its free-slot count and chain disagree");
    WriteSection(*header, section);
    aRefNr = qxMakeRefNr(number, slot);
}

void TqxStaticRecordEngine::DeleteIn(TqxBaseFileHeaderAccess& aHeader, uint8_t* aBytes,
                                     TqxBlockNumber aNumber, uint32_t aSlot, TqxRefNr aRefNr,
                                     uint8_t* aData) {
    uint8_t* bytes = aBytes;
    // A record taken is read before anything else is looked at; a free slot
    // refuses it as deleted.
    const bool taken = aData != nullptr;
    if (taken) {
        if (!InUse(bytes, aSlot))
            RecordDeleted(aRefNr);
        std::memcpy(aData, Slot(bytes, aSlot), breRecordLength);
    }
    // Only the fields a delete changes are written, where they lie: the
    // section's and the block head's others stay as they are (a delete of
    // many rows frees a slot for each).
    uint8_t* const section = aHeader.Header() + reHeaderSection;
    const uint32_t records = qxGetLE32(section + Section::kRecordsOffset);
    const uint32_t freeSlots = qxGetLE32(section + Section::kFreeSlotsOffset);
    const TqxBlockNumber firstFree = qxGetLE32(section + Section::kFirstFreeOffset);
    if ((freeSlots == 0) != (firstFree == 0) ||
        (qxGetLE32(section + Section::kFirstOffset) == 0) !=
            (qxGetLE32(section + Section::kLastOffset) == 0))
        CorruptSection("its free-slot count and chain disagree");
    if (!taken && !InUse(bytes, aSlot))
        RecordDeleted(aRefNr);
    const uint16_t count = qxGetLE16(bytes + DataHead::kCountOffset);
    if (count == 0)
        CorruptBlock(aNumber, "it counts no record but holds one");
    if (records == 0 || freeSlots == 0xFFFFFFFFu)
        CorruptSection("its counts do not match the blocks");
    const uint16_t blockFirstFree = qxGetLE16(bytes + DataHead::kFirstFreeOffset);
    if (blockFirstFree == 0) {
        // A full block gets a free slot: it goes to the head of the chain.
        qxPutLE32(bytes + DataHead::kNextFreeOffset, firstFree);
        qxPutLE32(section + Section::kFirstFreeOffset, aNumber);
    }
    qxPutLE32(Slot(bytes, aSlot), blockFirstFree);
    qxPutLE16(bytes + DataHead::kFirstFreeOffset, uint16_t(aSlot));
    qxPutLE16(bytes + DataHead::kCountOffset, uint16_t(count - 1));
    SetInUse(bytes, aSlot, false);
    qxPutLE32(section + Section::kFreeSlotsOffset, freeSlots + 1);
    qxPutLE32(section + Section::kRecordsOffset, records - 1);
}

void TqxStaticRecordEngine::DeleteKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                       uint8_t* aData, TqxBlockPin& aPin) {
    // What is kept writable passed every check before and is what a fetch
    // for writing would give now. A record of the block the delete before
    // wrote (a DELETE of many rows) is deleted where the pin keeps it:
    // taking the header and block out of the pin and keeping them again
    // would leave it as it is. The file has not changed since the block was
    // fetched, so the reference's block number is within it: only the slot
    // is checked.
    const TqxBlockNumber number = qxRefNrBlock(aRefNr);
    const uint32_t slot = qxRefNrSlot(aRefNr);
    TqxBaseFileHeaderAccess* header = nullptr;
    uint8_t* const bytes = slot >= 1 && slot <= reRecsPerBlock
                               ? aPin.KeptWritableBytes(*breDataFile, aTrans, number, header)
                               : nullptr;
    if (bytes == nullptr) {
        DeleteFetched(aTrans, aRefNr, aData, aPin);
        return;
    }
    try {
        DeleteIn(*header, bytes, number, slot, aRefNr, aData);
    } catch (...) {
        // As when they were taken out: a refused delete lets them go.
        aPin.Release();
        throw;
    }
    aPin.Wrote(*breDataFile);
}

void TqxStaticRecordEngine::DeleteRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr) {
    auto header = HeaderAccess(aTrans, true);
    TqxBlockNumber number;
    uint32_t slot;
    CheckRef(header.get(), aTrans, aRefNr, number, slot);
    TqxHeldBlock block = DataBlock(header.get(), aTrans, number, true);
    DeleteIn(*header, block.Bytes(), number, slot, aRefNr, nullptr);
}

void TqxStaticRecordEngine::DeleteRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                             TqxBlockPin& aPin) {
    DeleteKept(aTrans, aRefNr, nullptr, aPin);
}

void TqxStaticRecordEngine::TakeRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                           uint8_t* aData, TqxBlockPin& aPin) {
    // Read from the block the delete fetches for writing: the block is
    // looked up (or fetched) once.
    DeleteKept(aTrans, aRefNr, aData, aPin);
}

void TqxStaticRecordEngine::DeleteFetched(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                          uint8_t* aData, TqxBlockPin& aPin) {
    std::unique_ptr<TqxBaseFileHeaderAccess> header = aPin.TakeHeader(*breDataFile, aTrans);
    bool kept = bool(header);
    if (!header)
        header = HeaderAccess(aTrans, true);
    TqxBlockNumber number;
    uint32_t slot;
    CheckRef(header.get(), aTrans, aRefNr, number, slot);
    TqxHeldBlock block = aPin.TakeWritable(*breDataFile, aTrans, number);
    if (block)
        kept = true;
    else
        block = DataBlock(header.get(), aTrans, number, true);
    DeleteIn(*header, block.Bytes(), number, slot, aRefNr, aData);
    aPin.KeepWritable(*breDataFile, aTrans, number, std::move(block), std::move(header));
    if (kept)
        aPin.Wrote(*breDataFile);
}

void TqxStaticRecordEngine::ReadRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                       uint8_t* aData) {
    // A read needs only the file's block count as the transaction sees it,
    // not an access object over the file's header.
    TqxBlockNumber number;
    uint32_t slot;
    CheckRef(nullptr, aTrans, aRefNr, number, slot);
    TqxHeldBlock block = DataBlock(nullptr, aTrans, number, false, true, aData ? slot : 0);
    if (!InUse(block.Bytes(), slot))
        RecordDeleted(aRefNr);
    if (aData != nullptr)
        std::memcpy(aData, Slot(block.Bytes(), slot), breRecordLength);
}

void TqxStaticRecordEngine::ReadRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                           uint8_t* aData, TqxBlockPin& aPin) {
    TqxBlockNumber number = qxRefNrBlock(aRefNr);
    // A kept block passed every check of DataBlock, and the file has not
    // changed since: the reference's block number is within the file. It is
    // read where the pin keeps it: taking it out and keeping it again would
    // leave the pin as it is.
    if (const uint8_t* kept = aPin.KeptBytes(*breDataFile, aTrans, number)) {
        const uint32_t slot = qxRefNrSlot(aRefNr);
        if (slot >= 1 && slot <= reRecsPerBlock) {
            if (!InUse(kept, slot))
                RecordDeleted(aRefNr);
            if (aData != nullptr)
                std::memcpy(aData, Slot(kept, slot), breRecordLength);
            return;
        }
    }
    // Where the pin would not hand its block out, Take would give nothing
    // either: the block kept (another, or stale) goes and this one is
    // fetched. A slot out of range in the kept block is refused here too.
    aPin.Release();
    uint32_t slot;
    CheckRef(nullptr, aTrans, aRefNr, number, slot);
    TqxHeldBlock block = DataBlock(nullptr, aTrans, number, false, true, aData ? slot : 0);
    const bool used = InUse(block.Bytes(), slot);
    if (used && aData != nullptr)
        std::memcpy(aData, Slot(block.Bytes(), slot), breRecordLength);
    aPin.Keep(*breDataFile, aTrans, number, std::move(block));
    if (!used)
        RecordDeleted(aRefNr);
}

void TqxStaticRecordEngine::UpdateRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                         const uint8_t* aNewRecord, uint8_t* aOldRecord) {
    // A record written in its place changes neither the file's blocks nor
    // its section: as for a read, the block count the transaction sees is
    // all it needs, not an access object over the file's header.
    TqxBlockNumber number;
    uint32_t slot;
    CheckRef(nullptr, aTrans, aRefNr, number, slot);
    TqxHeldBlock block = DataBlock(nullptr, aTrans, number, true, true);
    if (!InUse(block.Bytes(), slot))
        RecordDeleted(aRefNr);
    uint8_t* record = Slot(block.Bytes(), slot);
    if (aOldRecord != nullptr)
        std::memcpy(aOldRecord, record, breRecordLength);
    std::memmove(record, aNewRecord, breRecordLength);
}

void TqxStaticRecordEngine::UpdateRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                             const uint8_t* aNewRecord, TqxBlockPin& aPin) {
    TqxBlockNumber number = qxRefNrBlock(aRefNr);
    // A block kept writable passed every check of DataBlock and is the
    // image a fetch for writing would give now.
    TqxHeldBlock block = aPin.TakeWritable(*breDataFile, aTrans, number);
    const bool kept = bool(block);
    uint32_t slot;
    if (kept) {
        slot = qxRefNrSlot(aRefNr);
        if (slot < 1 || slot > reRecsPerBlock)
            CheckRef(nullptr, aTrans, aRefNr, number, slot);
    } else {
        CheckRef(nullptr, aTrans, aRefNr, number, slot);
        block = DataBlock(nullptr, aTrans, number, true, true);
    }
    const bool used = InUse(block.Bytes(), slot);
    if (used)
        std::memmove(Slot(block.Bytes(), slot), aNewRecord, breRecordLength);
    aPin.KeepWritable(*breDataFile, aTrans, number, std::move(block));
    if (!used)
        RecordDeleted(aRefNr);
    if (kept)
        aPin.Wrote(*breDataFile);
}

void TqxStaticRecordEngine::ReadNextRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr,
                                           TqxRefNr& aRefNr, uint8_t* aData) {
    ReadStep(aTrans, false, aFromRefNr, aRefNr, aData, nullptr);
}

void TqxStaticRecordEngine::ReadPrevRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr,
                                           TqxRefNr& aRefNr, uint8_t* aData) {
    ReadStep(aTrans, true, aFromRefNr, aRefNr, aData, nullptr);
}

void TqxStaticRecordEngine::ReadStepKept(TqxBaseTransaction* aTrans, bool aBackward,
                                         TqxRefNr aFromRefNr, TqxRefNr& aRefNr, uint8_t* aData,
                                         TqxBlockPin& aPin) {
    ReadStep(aTrans, aBackward, aFromRefNr, aRefNr, aData, &aPin);
}

void TqxStaticRecordEngine::ReadStep(TqxBaseTransaction* aTrans, bool aBackward,
                                     TqxRefNr aFromRefNr, TqxRefNr& aRefNr, uint8_t* aData,
                                     TqxBlockPin* aPin) {
    // From a record on, the walk needs only the block links and the file's
    // block count as the transaction sees it: no access object over the
    // file's header for every record of a walk.
    std::unique_ptr<TqxBaseFileHeaderAccess> header;
    aRefNr = 0;
    const uint32_t firstSlot = aBackward ? reRecsPerBlock : 1;
    TqxBlockNumber start;
    uint32_t slot = firstSlot;
    // The slots of one block from slot on, in the walk's direction: the
    // first record in use found, its block kept in aPin.
    const auto scan = [&](TqxBlockNumber aNumber, TqxHeldBlock& aBlock) {
        uint8_t* bytes = aBlock.Bytes();
        if (DataHead::Decode(bytes).count != 0)
            for (; slot >= 1 && slot <= reRecsPerBlock; aBackward ? --slot : ++slot) {
                if (InUse(bytes, slot)) {
                    aRefNr = qxMakeRefNr(aNumber, slot);
                    if (aData != nullptr)
                        std::memcpy(aData, Slot(bytes, slot), breRecordLength);
                    if (aPin != nullptr)
                        aPin->Keep(*breDataFile, aTrans, aNumber, std::move(aBlock));
                    return true;
                }
                slotAdvanced(aBackward ? slot - 1 : slot + 1);
            }
        slot = firstSlot;
        return false;
    };
    if (aFromRefNr != 0) {
        const TqxBlockNumber from = qxRefNrBlock(aFromRefNr);
        const uint32_t fromSlot = qxRefNrSlot(aFromRefNr);
        // A kept block passed every check of DataBlock, and the file has not
        // changed since: the walk reads on in it, and on from its link.
        TqxHeldBlock kept =
            aPin != nullptr ? aPin->Take(*breDataFile, aTrans, from) : TqxHeldBlock();
        if (kept && fromSlot >= 1 && fromSlot <= reRecsPerBlock) {
            slot = aBackward ? fromSlot - 1 : fromSlot + 1;
            if (scan(from, kept))
                return;
            const DataHead head = DataHead::Decode(kept.Bytes());
            start = aBackward ? head.prev : head.next;
            kept.Release();
        } else {
            kept.Release();
            CheckRef(nullptr, aTrans, aFromRefNr, start, slot);
            aBackward ? --slot : ++slot;
        }
    } else {
        if (aPin != nullptr)
            aPin->Release();
        header = HeaderAccess(aTrans, false);
        const Section section = ReadSection(*header);
        start = aBackward ? section.last : section.first;
    }
    Walk walk(*this, header.get(), aTrans, aBackward, false, start);
    while (walk.Next())
        if (scan(walk.number, walk.block))
            return;
}

uint32_t TqxStaticRecordEngine::GetRecordCount(TqxBaseTransaction* aTrans) {
    auto header = HeaderAccess(aTrans, false);
    return ReadSection(*header).records;
}

namespace {

// Where a walk hands each record: a copy into the caller's buffer, or the
// caller's pointer set to the record in the block image. Which of the two
// is decided once, by what *aData held when the walk began.
class Delivery {
public:
    Delivery(uint8_t** aData, uint16_t aLength)
        : data_(aData), point_(aData != nullptr && *aData == nullptr), length_(aLength) {}
    void Deliver(uint8_t* aRecord) const {
        if (data_ == nullptr)
            return;
        if (point_)
            *data_ = aRecord;
        else
            std::memcpy(*data_, aRecord, length_);
    }

private:
    uint8_t** data_;
    bool point_;
    uint16_t length_;
};

} // namespace

void TqxStaticRecordEngine::IterateIn(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, uint8_t** aData,
                                      const TqxRecordIterator& aIterator, void* aCookie,
                                      TqxBaseFilterEngine* aFilter, bool aBackward) {
    auto header = HeaderAccess(aTrans, false);
    const Section section = ReadSection(*header);
    const Delivery delivery(aData, breRecordLength);
    aRefNr = 0;
    Walk walk(*this, header.get(), aTrans, aBackward, false, aBackward ? section.last : section.first);
    while (walk.Next()) {
        uint8_t* bytes = walk.block.Bytes();
        const bool goOn = ForUsedSlots(bytes, walk.number, aBackward, [&](uint32_t aSlot) {
            uint8_t* record = Slot(bytes, aSlot);
            if (!qxFilterPasses(aFilter, record))
                return true;
            delivery.Deliver(record);
            const TqxRefNr ref = qxMakeRefNr(walk.number, aSlot);
            if (aIterator(aCookie, ref, record) == rirContinue)
                return true;
            aRefNr = ref;
            return false;
        });
        if (!goOn)
            return;
    }
}

TqxRecordIteratorResult
TqxStaticRecordEngine::ReadRecordForIterate(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                            uint8_t** aData, const TqxRecordIterator& aIterator,
                                            void* aCookie, TqxBaseFilterEngine* aFilter) {
    TqxBlockNumber number;
    uint32_t slot;
    CheckRef(nullptr, aTrans, aRefNr, number, slot);
    TqxHeldBlock block = DataBlock(nullptr, aTrans, number, false, true);
    if (!InUse(block.Bytes(), slot))
        RecordDeleted(aRefNr);
    uint8_t* record = Slot(block.Bytes(), slot);
    if (aFilter != nullptr && !aFilter->MatchesBuffer(record))
        return rirContinue;
    Delivery(aData, breRecordLength).Deliver(record);
    return aIterator(aCookie, aRefNr, record);
}

TqxRecordIteratorResult
TqxStaticRecordEngine::RecoverIterate(uint8_t* aBlock, TqxBlockNumber aBlockNumber, uint8_t** aData,
                                      const TqxRecordIterator& aIterator, void* aCookie) {
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(aBlock);
    if (common.bchSignature != kDataBlockSignature || common.bchThisBlock != aBlockNumber)
        return rirContinue;
    // Recovery takes what a damaged block still holds: at most its slots.
    const uint32_t count = DataHead::Decode(aBlock).count;
    const Delivery delivery(aData, breRecordLength);
    uint32_t seen = 0;
    for (uint32_t slot = 1; slot <= reRecsPerBlock && seen < count; ++slot) {
        if (!InUse(aBlock, slot))
            continue;
        ++seen;
        uint8_t* record = Slot(aBlock, slot);
        delivery.Deliver(record);
        if (aIterator(aCookie, 0, record) == rirStop)
            return rirStop;
    }
    return rirContinue;
}

void TqxStaticRecordEngine::ReplaceAllRecords(TqxBaseTransaction* aTrans,
                                              const TqxGetRecordCallback& aCallback) {
    auto header = HeaderAccess(aTrans, true);
    Walk walk(*this, header.get(), aTrans, false, true, ReadSection(*header).first);
    while (walk.Next()) {
        uint8_t* bytes = walk.block.Bytes();
        ForUsedSlots(bytes, walk.number, false, [&](uint32_t aSlot) {
            if (const uint32_t code = aCallback(Slot(bytes, aSlot)))
                throw EqxStaticRecordEngineException(code);
            return true;
        });
    }
}

bool TqxStaticRecordEngine::EmptyAllRecords(TqxBaseTransaction* aTrans) {
    auto header = HeaderAccess(aTrans, true);
    Section section = ReadSection(*header);
    uint64_t freeSlots = 0;
    Walk walk(*this, header.get(), aTrans, false, true, section.first);
    while (walk.Next()) {
        uint8_t* bytes = walk.block.Bytes();
        DataHead head = DataHead::Decode(bytes);
        // Each block is the free chain's next after the one before it.
        head.nextFree = head.next;
        head.firstFree = 1;
        head.count = 0;
        head.Encode(bytes);
        std::memset(bytes + DataHead::kSize, 0, reInUseArraySize);
        for (uint32_t s = 1; s <= reRecsPerBlock; ++s)
            qxPutLE32(Slot(bytes, s), s < reRecsPerBlock ? s + 1 : 0);
        freeSlots += reRecsPerBlock;
    }
    if (freeSlots > 0xFFFFFFFFu)
        CorruptSection("its free-slot count overflows");
    section.records = 0;
    section.freeSlots = uint32_t(freeSlots);
    section.firstFree = section.first;
    WriteSection(*header, section);
    return true;
}

uint32_t TqxStaticRecordEngine::RecNoGet(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                         TqxBaseFilterEngine* aFilter, uint32_t& aRecNo,
                                         bool aFlipOrder) {
    auto header = HeaderAccess(aTrans, false);
    TqxBlockNumber target;
    uint32_t targetSlot;
    CheckRef(header.get(), aTrans, aRefNr, target, targetSlot);
    const Section section = ReadSection(*header);
    const bool filtered = aFilter != nullptr && aFilter->Active();
    uint32_t position = 0;
    Walk walk(*this, header.get(), aTrans, aFlipOrder, false, aFlipOrder ? section.last : section.first);
    while (walk.Next()) {
        uint8_t* bytes = walk.block.Bytes();
        if (walk.number != target && !filtered) {
            position += DataHead::Decode(bytes).count;
            continue;
        }
        uint32_t answer = 0;
        const bool met = !ForUsedSlots(bytes, walk.number, aFlipOrder, [&](uint32_t aSlot) {
            const bool pass = qxFilterPasses(aFilter, Slot(bytes, aSlot));
            if (pass)
                ++position;
            if (walk.number != target || aSlot != targetSlot)
                return true;
            answer = pass ? 0 : qxeNoCurrentRecord;
            return false;
        });
        if (met) {
            if (answer == 0)
                aRecNo = position;
            return answer;
        }
        // The record's slot is free: forward that is the answer; backward
        // the walk goes on to the end.
        if (walk.number == target && !aFlipOrder)
            return qxeNoCurrentRecord;
    }
    return qxeAtEndOfTable;
}

uint32_t TqxStaticRecordEngine::RecNoSet(TqxBaseTransaction* aTrans, uint32_t aRecNo,
                                         TqxRefNr& aRefNr, TqxBaseFilterEngine* aFilter,
                                         bool aFlipOrder) {
    auto header = HeaderAccess(aTrans, false);
    const Section section = ReadSection(*header);
    const bool filtered = aFilter != nullptr && aFilter->Active();
    aRefNr = 0;
    uint32_t toGo = aRecNo;
    Walk walk(*this, header.get(), aTrans, aFlipOrder, false, aFlipOrder ? section.last : section.first);
    while (toGo != 0 && walk.Next()) {
        uint8_t* bytes = walk.block.Bytes();
        const uint32_t count = DataHead::Decode(bytes).count;
        if (!filtered && count < toGo) {
            toGo -= count;
            continue;
        }
        const bool found = !ForUsedSlots(bytes, walk.number, aFlipOrder, [&](uint32_t aSlot) {
            if (!qxFilterPasses(aFilter, Slot(bytes, aSlot)))
                return true;
            if (toGo > 1) {
                --toGo;
                return true;
            }
            aRefNr = qxMakeRefNr(walk.number, aSlot);
            return false;
        });
        if (found)
            return 0;
    }
    return qxeAtEndOfTable;
}

void qxseRegisterStaticRecordEngine() {
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseRecordEngine::StaticClass(),
                                        &TqxBaseRecordEngine::CheckValid);
    TqxBaseSubEngine::RegisterEngineClass(TqxStaticRecordEngine::StaticClass(),
                                          qxDefaultStorageEngine);
    TqxBaseSubEngine::RegisterEngineClass(TqxStaticRecordEngine::StaticClass(), u"Static");
    TqxBaseSubEngine::RegisterEngineClass(TqxStaticRecordEngine::StaticClass(), {});
}

void qxseUnregisterStaticRecordEngine() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxStaticRecordEngine::StaticClass());
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseRecordEngine::StaticClass());
}

// Variable-length records.
//
// The engine's header section (24 bytes, little-endian):
//
//    +0 records  +4 first data block  +8 last data block
//    +12 first management block of the heap  +16 not used (8)
//
// The record heap's data blocks carry 24 bytes of their owner's: the common
// block header, then the next (+16) and previous (+20) data block, so that
// the blocks form one list in creation order from the section.
//
// A record segment is a flags byte and a payload:
//
//    flags  1 moved body: the payload of a record whose reference is another
//             segment (never a record of its own)
//           2 raw: the record buffer unchanged
//           4 forwarder: the 8-byte heap reference of the moved body (9 bytes)
//           8 padded to 9 bytes; a compressed payload's last byte holds the
//             number of pad bytes
//
// Without flag 2 the payload is compressed by the table's record
// compression engine. Only the combinations the engine writes are read.
#include "engine/storage/records/qxseVariableRecordEngine.h"

#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/records/qxseRecordCompression.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"

namespace {

// A forwarder's flag stands alone. A record's payload has one of four forms, 0, 2, 8 or 10, and a
// moved body adds 1 to its form, so 3 is a moved raw record.
enum : uint8_t { kMovedBody = 1, kRaw = 2, kForwarder = 4, kPadded = 8 };

// The shortest payload; shorter ones are padded.
constexpr uint32_t kMinPayload = 9;
// A forwarder: flags and a heap reference.
constexpr uint32_t kForwarderSize = 1 + 8;

// Offsets count from reHeaderSection within the header block. The fields are read from there at
// each use, so the header handler and the engine see each other's changes.
struct Section {
    static constexpr uint32_t kRecordsOffset = 0;
    static constexpr uint32_t kFirstOffset = 4;
    static constexpr uint32_t kLastOffset = 8;
    static constexpr uint32_t kManagementOffset = 12;
    // The encoded length in bytes, 8 of them unused.
    static constexpr uint32_t kSize = 24;
    static_assert(kRecordsOffset + 4 == kFirstOffset && kFirstOffset + 4 == kLastOffset &&
                  kLastOffset + 4 == kManagementOffset && kManagementOffset + 4 + 8 == kSize);
};

// A heap data block's owner part after the common header.
constexpr uint32_t kVariableNextOffset = 16;
// 0 in either link ends the list on that side, as 0 in the section's first and last fields means
// an empty list.
constexpr uint32_t kVariablePrevOffset = 20;

// The bytes a block needs besides the record's: the heap's owner header and
// segment area start (28), its directory and free-area words (12), the
// flags byte.
constexpr uint32_t kVariableBlockOverhead = 41;

// Used wherever two neighbours are compared, on adding, on removing and on walking: a link is
// followed or changed only if its other end agrees.
[[noreturn]] void damagedLinks(TqxBlockNumber aBlock) {
    throw EqxVariableRecordEngineException(
        qxeCorruptFile, "The links of record heap block %u do not meet it", aBlock);
}

} // namespace

// ---- the heap header handler ----

void TqxVariableRecordHeapHeaderHandler::DataBlockAdded(TqxBaseTransaction* aTrans,
                                                        TqxBaseFileHeaderAccess& aHeaderAccess,
                                                        uint8_t* aBlock) {
    // Appends the block at the end of the list. If the section says first 5, last 5 and block 9
    // comes, block 5 gets next 9, block 9 gets next 0 and previous 5, and last becomes 9. The
    // number is taken from the block's common header, which must therefore be filled in before
    // this call.
    const TqxBlockNumber number = TqxBlockCommonHeader::Decode(aBlock).bchThisBlock;
    uint8_t* section = aHeaderAccess.Header() + rhhhHeaderSection;
    const TqxBlockNumber last = qxGetLE32(section + Section::kLastOffset);
    if (last == number)
        damagedLinks(number);
    if (last != 0) {
        TqxHeldBlock previous = hhhEngine->ReadBlockHeap(aTrans, last, true);
        // The block called last must have no successor; otherwise the new link would cut off
        // whatever follows it.
        if (qxGetLE32(previous.Bytes() + kVariableNextOffset) != 0)
            damagedLinks(last);
        qxPutLE32(previous.Bytes() + kVariableNextOffset, number);
    } else {
        // Without a last block the list is empty, so a first block here means that the two section
        // fields contradict each other.
        if (qxGetLE32(section + Section::kFirstOffset) != 0)
            damagedLinks(number);
        qxPutLE32(section + Section::kFirstOffset, number);
    }
    qxPutLE32(aBlock + kVariableNextOffset, 0);
    qxPutLE32(aBlock + kVariablePrevOffset, last);
    qxPutLE32(section + Section::kLastOffset, number);
}

void TqxVariableRecordHeapHeaderHandler::DataBlockRemoved(TqxBaseTransaction* aTrans,
                                                          TqxBaseFileHeaderAccess& aHeaderAccess,
                                                          uint8_t* aBlock) {
    // Takes the block out by joining its neighbours. In the list 5, 9, 12, removing 9 gives block
    // 5 the next 12 and block 12 the previous 5. At either end the section's field takes the place
    // of the missing neighbour, so removing the only block sets both first and last to 0.
    const TqxBlockNumber number = TqxBlockCommonHeader::Decode(aBlock).bchThisBlock;
    const TqxBlockNumber next = qxGetLE32(aBlock + kVariableNextOffset);
    const TqxBlockNumber prev = qxGetLE32(aBlock + kVariablePrevOffset);
    uint8_t* section = aHeaderAccess.Header() + rhhhHeaderSection;
    // A block linked to itself would be patched as its own neighbour, and the list would still
    // lead to it after its removal.
    if (next == number || prev == number)
        damagedLinks(number);
    if (prev != 0) {
        TqxHeldBlock block = hhhEngine->ReadBlockHeap(aTrans, prev, true);
        // The neighbour must name this block before its link is overwritten; else a block of some
        // other place in the list would be joined in.
        if (qxGetLE32(block.Bytes() + kVariableNextOffset) != number)
            damagedLinks(number);
        qxPutLE32(block.Bytes() + kVariableNextOffset, next);
    } else {
        if (qxGetLE32(section + Section::kFirstOffset) != number)
            damagedLinks(number);
        qxPutLE32(section + Section::kFirstOffset, next);
    }
    if (next != 0) {
        TqxHeldBlock block = hhhEngine->ReadBlockHeap(aTrans, next, true);
        if (qxGetLE32(block.Bytes() + kVariablePrevOffset) != number)
            damagedLinks(number);
        qxPutLE32(block.Bytes() + kVariablePrevOffset, prev);
    } else {
        if (qxGetLE32(section + Section::kLastOffset) != number)
            damagedLinks(number);
        qxPutLE32(section + Section::kLastOffset, prev);
    }
}

TqxBlockNumber
TqxVariableRecordHeapHeaderHandler::GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeader) {
    // The head of the heap's own management blocks is kept in this engine's section, and the heap
    // reaches it only through this pair of methods. On a new table it reads 0, as the section is
    // zeroed.
    return qxGetLE32(aHeader.Header() + rhhhHeaderSection + Section::kManagementOffset);
}

void TqxVariableRecordHeapHeaderHandler::SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeader,
                                                                 TqxBlockNumber aBlockNumber) {
    qxPutLE32(aHeader.Header() + rhhhHeaderSection + Section::kManagementOffset, aBlockNumber);
}

// ---- walks ----

// A walk over the records in storage order: the heap's data blocks along
// their list (checked link by link, and never longer than the file), the
// segments of each in number order, moved bodies left out.
class TqxVariableRecordEngine::Walk {
public:
    // From the first (last) block when aFrom is 0, else after (before)
    // aFrom's segment.
    Walk(TqxVariableRecordEngine& aEngine, TqxBaseTransaction* aTrans, bool aBackward,
         TqxRefNr aFrom)
        : engine_(aEngine), trans_(aTrans), backward_(aBackward) {
        // The header is held only inside the constructor. What the walk needs from it is copied
        // here, since the section pointer ends with it.
        auto header = engine_.HeaderAccess(aTrans, false);
        const uint8_t* section = header->Header() + engine_.reHeaderSection;
        // A list without a circle cannot have more data blocks than the file has used blocks, so
        // this number bounds the walk.
        left_ = header->GetUsedBlocks();
        if (aFrom == 0) {
            next_ = qxGetLE32(section + (aBackward ? Section::kLastOffset : Section::kFirstOffset));
        } else {
            // The walk enters in the middle of the list. No block was left before this one, so
            // there is nothing to compare its back link with, and that check is skipped once.
            next_ = qxRefNrBlock(aFrom);
            startSegment_ = qxRefNrSlot(aFrom);
            checkBack_ = false;
        }
    }

    // The next record's first segment; false at the end.
    bool Next() {
        // Each round either loads the next block or takes one segment from the current one. A
        // block that is used up is released and the loop goes on to the next, so blocks without
        // records of their own are passed over within one call.
        for (;;) {
            if (!block) {
                if (next_ == 0)
                    return false;
                TimeoutCheck();
                // With 10 used blocks ten data blocks can be read; the attempt to read an eleventh
                // ends the walk with an error instead of going round for ever.
                if (left_-- == 0)
                    engine_.Corrupt("its list of data blocks runs in a circle");
                block = engine_.reHeapEngine->ReadBlockHeap(trans_, next_, false);
                const uint8_t* bytes = block.Bytes();
                // The block just entered must point back to the one just left, whose number is
                // still in number. At the start of a full walk that is 0, so the first block must
                // have no previous one, and going backward the last must have no next one.
                if (checkBack_ &&
                    qxGetLE32(bytes + (backward_ ? kVariableNextOffset : kVariablePrevOffset)) != number)
                    damagedLinks(next_);
                checkBack_ = true;
                // Only after the check may number change. The onward link is read now, while the
                // block is held, because the block is released before the link is used.
                number = next_;
                next_ = qxGetLE32(bytes + (backward_ ? kVariablePrevOffset : kVariableNextOffset));
                // The heap looks for the segment after or before this number, so a fresh block
                // starts from 0 going forward and from the largest value going backward. A start
                // segment applies to the first block alone.
                segment_ = startSegment_ != kNoStart ? startSegment_ : backward_ ? 0xFFFFFFFFu : 0;
                startSegment_ = kNoStart;
            }
            TqxBaseBlockHeapEngine& heap = *engine_.reHeapEngine->bheBlockHeapEngine;
            const uint8_t* payload = backward_ ? heap.GetPrevSegment(block.Bytes(), segment_, size)
                                               : heap.GetNextSegment(block.Bytes(), segment_, size);
            // Fires at the lookups 2, 1002, 2002 and so on. Moved bodies and the lookups that end
            // a block count too, so a long stretch without records still reaches the check.
            if (++seen_ % 1000 == 2)
                TimeoutCheck();
            if (payload == nullptr) {
                block.Release();
                continue;
            }
            // Must come before the flags byte is read, as an empty segment has none.
            if (size == 0)
                engine_.Corrupt("a record segment is empty");
            // The record is reported at its forwarder instead. This way it appears once, and under
            // the reference by which callers know it.
            if ((payload[0] & kMovedBody) != 0)
                continue;
            segment = payload;
            ref = qxMakeRefNr(number, segment_);
            return true;
        }
    }

    TqxBlockNumber number = 0;
    // Keeps the current block held. segment points into it, so segment and size are good only
    // until the next call of Next() or the end of the walk.
    TqxHeldBlock block;
    TqxRefNr ref = 0;
    const uint8_t* segment = nullptr;
    uint16_t size = 0;

private:
    // Differs from both 0 and 0xFFFFFFFF, the two starting values of a fresh block, so it cannot
    // be mistaken for either.
    static constexpr uint32_t kNoStart = 0xFFFFFFFE;

    TqxVariableRecordEngine& engine_;
    TqxBaseTransaction* trans_;
    bool backward_;
    TqxBlockNumber next_ = 0;
    uint32_t startSegment_ = kNoStart;
    uint32_t segment_ = 0;
    bool checkBack_ = true;
    uint32_t left_ = 0;
    uint32_t seen_ = 0;
};

// ---- the engine ----

struct TqxVariableRecordEngine::Encoded {
    uint8_t flags;
    // Not owned: it points into reRecordBuffer or, for an unpadded raw record, at the caller's
    // record. It has to be stored before the next Encode and while that record still exists.
    const uint8_t* payload;
    // Without the flags byte, so the segment needs size + 1 bytes.
    uint32_t size;
};

TqxVariableRecordEngine::TqxVariableRecordEngine(const TqxBaseRecordDescriptor* aDescriptor,
                                                 TqxBaseTransaction* aTrans,
                                                 const TqxBlockAccessList& aFiles)
    : TqxBaseRecordEngine(aDescriptor, aTrans, aFiles) {
    const auto* descriptor = dynamic_cast<const TqxHeapRecordDescriptor*>(aDescriptor);
    if (descriptor == nullptr)
        throw EqxVariableRecordEngineException(qxeInvalidDescriptor,
                                               u"TqxHeapRecordDescriptor is required");
    if (descriptor->HeapDescriptor() == nullptr)
        throw EqxVariableRecordEngineException(qxeInvalidDescriptor,
                                               u"A HeapDescriptor is required");
    // The largest record must fit one block even uncompressed, since Encode falls back to raw and
    // a segment is not split. With 4092 usable bytes, records of up to 4051 bytes pass.
    const uint32_t usable = breDataFile->GetfiBlockSizeBytes();
    if (usable < uint32_t{breRecordLength} + kVariableBlockOverhead)
        throw EqxVariableRecordEngineException(
            qxeCorruptHeader, "Records of %u bytes do not fit blocks of %u usable bytes",
            uint32_t{breRecordLength}, usable);
    {
        // A transaction stands for a new table: only then is the header opened for change and the
        // section added. Otherwise the section must already be there.
        auto header = HeaderAccess(aTrans, aTrans != nullptr);
        reHeaderSection = header->RegisterHeaderSection(aDescriptor->HeaderSection(),
                                                        Section::kSize, aTrans != nullptr, false);
        // All zeros is the valid empty state: no records, no first or last data block, no
        // management block.
        if (aTrans != nullptr)
            std::memset(header->Header() + reHeaderSection, 0, Section::kSize);
    }
    // Encode pads in this buffer up to 9 bytes, so it must have that size even for shorter
    // records: one of 3 bytes gives 9 here and not 7.
    reRecordBuffer.assign(std::max<uint32_t>(uint32_t{breRecordLength} + 4, kMinPayload), 0);
    if (breRecordLength < kMinPayload) {
        // A record of 5 bytes gets 4 bytes of padding. From 9 bytes on the size stays 0, by which
        // Encode and DecodePayload tell that raw records of this table are unpadded.
        reRawPaddingSize = uint16_t(kMinPayload - breRecordLength);
        reRawPadding.assign(reRawPaddingSize, 0);
    }
    // One buffer for the whole engine, lent to iterators and used by the filtered counts. A
    // further walk started from inside an iterator may overwrite the record lent to it.
    reWalkRecord.assign(breRecordLength, 0);
    // The header handler is built with reHeaderSection, so the section must be registered before
    // the heap engine is made.
    reHeapEngine = TqxBaseHeapEngine::CreateEngine(descriptor->HeapDescriptor(), *breDataFile,
                                                   CreateHeapHeaderHandler());
    reCompressionEngine = TqxBaseRecordCompressionEngine::CreateEngine(
        descriptor->RecordCompressionDescriptor(), bseTableVersion);
}

TqxVariableRecordEngine::~TqxVariableRecordEngine() = default;

std::unique_ptr<TqxHeapHeaderHandler> TqxVariableRecordEngine::CreateHeapHeaderHandler() {
    return std::make_unique<TqxVariableRecordHeapHeaderHandler>(reHeaderSection);
}

void TqxVariableRecordEngine::CheckValidDescriptor(TqxDictionaryItem& aItem) {
    // The item has to be a table descriptor; the cast does not check it.
    auto& table = static_cast<TqxBaseTableDescriptor&>(aItem);
    auto* record = dynamic_cast<TqxHeapRecordDescriptor*>(table.RecordDescriptor());
    if (record == nullptr)
        throw EqxVariableRecordEngineException(
            qxeInvalidDescriptor,
            u"Record descriptor must be a TqxHeapRecordDescriptor is required");
    if (record->HeapDescriptor() == nullptr)
        throw EqxVariableRecordEngineException(qxeInvalidDescriptor,
                                               u"A HeapDescriptor is required");
    TqxBaseHeapEngine::CheckValidBaseFromDescriptor(record->HeapDescriptor());
    // The same overhead as in the constructor's test, so that the block size settled here leaves
    // room for the longest record.
    RaiseBlockSizeFor(table, kVariableBlockOverhead);
}

std::unique_ptr<TqxBaseFileHeaderAccess>
TqxVariableRecordEngine::HeaderAccess(TqxBaseTransaction* aTrans, bool aDirty) {
    return breDataFile->HeaderAccess(aTrans, aDirty);
}

// For damage in the data blocks and their segments; CorruptSection reports the header section
// under a code of its own.
void TqxVariableRecordEngine::Corrupt(const char* aWhat) const {
    throw EqxVariableRecordEngineException(qxeCorruptFile, "The records of file \"%s\": %s",
                                           breDataFile->GetfiName(), aWhat);
}

void TqxVariableRecordEngine::CorruptSection(const char* aWhat) const {
    throw EqxVariableRecordEngineException(qxeCorruptHeader,
                                           "The record section of file \"%s\" is damaged: %s",
                                           breDataFile->GetfiName(), aWhat);
}

// Tries compression first; a length of 0 means that the record is to be stored raw. Either form is
// brought up to 9 bytes, so together with its flags byte a segment has at least 10 and can later
// shrink to a 9-byte forwarder where it stands.
TqxVariableRecordEngine::Encoded TqxVariableRecordEngine::Encode(const uint8_t* aRecord) {
    uint8_t* buffer = reRecordBuffer.data();
    const uint32_t length = reCompressionEngine->CompressRecord(aRecord, buffer);
    if (length > 0) {
        if (length >= kMinPayload)
            return {0, buffer, length};
        // A compressed length of 6 leaves bytes 6 to 8: they are zeroed, then byte 8 is set to 3,
        // the number of pad bytes. The longest case, 8 bytes, still has room for that one byte.
        std::memset(buffer + length, 0, kMinPayload - length);
        buffer[kMinPayload - 1] = uint8_t(kMinPayload - length);
        return {kPadded, buffer, kMinPayload};
    }
    if (reRawPaddingSize == 0)
        return {kRaw, aRecord, breRecordLength};
    // The pad length is not stored for a raw record, as the reader knows it from the record
    // length.
    std::memcpy(buffer, aRecord, breRecordLength);
    std::memcpy(buffer + breRecordLength, reRawPadding.data(), reRawPaddingSize);
    return {kRaw | kPadded, buffer, kMinPayload};
}

void TqxVariableRecordEngine::DecodePayload(uint8_t aFlags, const uint8_t* aPayload, uint32_t aSize,
                                            uint8_t* aData) {
    // Without a target the record is still decoded, into the engine's scratch record, so that
    // callers can check a segment without wanting its data. aFlags comes without the moved-body
    // bit, and aSize without the flags byte.
    uint8_t* target = aData != nullptr ? aData : TempRecBuf.data();
    switch (aFlags) {
    case kRaw:
        // The copy below takes the full record length from the segment, so any other size would
        // read past it or leave part of it unused.
        if (aSize != breRecordLength)
            Corrupt("a raw record has the wrong length");
        std::memcpy(target, aPayload, breRecordLength);
        return;
    case kRaw | kPadded:
        // A table whose records have 9 bytes or more does not write this form, so meeting it there
        // is damage.
        if (reRawPaddingSize == 0 || aSize != kMinPayload)
            Corrupt("a padded raw record has the wrong length");
        std::memcpy(target, aPayload, breRecordLength);
        return;
    case 0:
        if (aSize < kMinPayload)
            Corrupt("a compressed record is shorter than its padding");
        reCompressionEngine->DecompressRecord(aPayload, aSize, target);
        return;
    case kPadded: {
        // Any size but 9 gives 0 and is refused with the other bad values. A last byte of 3 leaves
        // 6 bytes to decompress; the valid range is 1 to 8, so at least one byte remains.
        const uint32_t pad = aSize == kMinPayload ? aPayload[kMinPayload - 1] : 0;
        if (pad < 1 || pad >= kMinPayload)
            Corrupt("a compressed record has a bad padding");
        reCompressionEngine->DecompressRecord(aPayload, kMinPayload - pad, target);
        return;
    }
    default:
        Corrupt("a record segment has impossible flags");
    }
}

uint8_t* TqxVariableRecordEngine::Body(TqxBaseTransaction* aTrans, const uint8_t* aForwarder,
                                       bool aDirty, uint16_t& aSize, TqxHeldBlock& aBlock,
                                       TqxHeapRef& aBodyRef) {
    // Reads 8 bytes after the flags, so the forwarder's length must have been checked first;
    // DeleteRecord and UpdateRecord get that from their earlier Decode. The pointer returned lies
    // in the block held by aBlock, which the caller must keep as long as it uses the body.
    aBodyRef = static_cast<TqxHeapRef>(qxGetLE64(aForwarder + 1));
    uint8_t* body = reHeapEngine->GetSegment(aTrans, aBodyRef, aDirty, aSize, aBlock);
    // One hop only: a body that is not one (a forwarder's cycle among them)
    // is damage.
    if (aSize < 1 || (body[0] & (kMovedBody | kForwarder)) != kMovedBody)
        Corrupt("a forwarder leads to no moved record");
    return body;
}

// Turns a segment into a record, following a forwarder to its body if there is one. With aData
// nullptr it only checks, which DeleteRecord relies on before it frees anything.
void TqxVariableRecordEngine::Decode(TqxBaseTransaction* aTrans, TqxRefNr aRef,
                                     const uint8_t* aSegment, uint32_t aSize, uint8_t* aData) {
    if (aSize < 1)
        Corrupt("a record segment is empty");
    const uint8_t flags = aSegment[0];
    // A moved body is reachable only through its forwarder. A reference straight to it is reported
    // as an invalid reference and not as a damaged file.
    if ((flags & kMovedBody) != 0)
        throw EqxVariableRecordEngineException(
            qxeInvalidRecordReference,
            "Number is not a valid Orbelle record reference number [%s, ref %lld]",
            breDataFile->GetfiName(), static_cast<long long>(aRef));
    if ((flags & kForwarder) == 0)
        return DecodePayload(flags, aSegment + 1, aSize - 1, aData);
    // Both the flags and the size must be exact before Body reads the 8-byte reference.
    if (flags != kForwarder || aSize != kForwarderSize)
        Corrupt("a forwarder has the wrong form");
    uint16_t size = 0;
    TqxHeldBlock block;
    TqxHeapRef bodyRef = 0;
    const uint8_t* body = Body(aTrans, aSegment, false, size, block, bodyRef);
    // With the moved bit removed, a body has the same four forms as a record in its own place.
    DecodePayload(uint8_t(body[0] & ~kMovedBody), body + 1, size - 1u, aData);
}

void TqxVariableRecordEngine::AddRecord(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr,
                                        const uint8_t* aData) {
    // The header stays open for the whole call and is handed to the heap: a new data block makes
    // the header handler change the same section that holds the record count.
    auto header = HeaderAccess(aTrans, true);
    // Checked before anything is stored, so a full count does not leave behind a segment that is
    // not counted.
    if (qxGetLE32(header->Header() + reHeaderSection + Section::kRecordsOffset) == 0xFFFFFFFFu)
        CorruptSection("its record count overflows");
    const Encoded encoded = Encode(aData);
    const void* pieces[] = {&encoded.flags, encoded.payload};
    const uint32_t sizes[] = {1, encoded.size};
    const TqxHeapRef ref = reHeapEngine->AllocSegment(aTrans, pieces, sizes, header.get());
    // A reference of 0 means that no segment was made; the count has not been touched yet.
    if (ref == 0)
        throw EqxVariableRecordEngineException(qxeRecordTooLarge,
                                               "A record of %u bytes does not fit file \"%s\"",
                                               encoded.size + 1, breDataFile->GetfiName());
    // The position is worked out again after the allocation, and the count goes up only once the
    // record is stored.
    uint8_t* count = header->Header() + reHeaderSection + Section::kRecordsOffset;
    qxPutLE32(count, qxGetLE32(count) + 1);
    aRefNr = ref;
}

void TqxVariableRecordEngine::DeleteRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr) {
    auto header = HeaderAccess(aTrans, true);
    uint16_t size = 0;
    TqxHeldBlock block;
    const uint8_t* segment = reHeapEngine->GetSegment(aTrans, aRefNr, true, size, block);
    // The record is checked whole before anything goes.
    Decode(aTrans, aRefNr, segment, size, nullptr);
    uint8_t* count = header->Header() + reHeaderSection + Section::kRecordsOffset;
    // Stands before the first FreeSegment: going below 0 would wrap the count to its largest
    // value.
    if (qxGetLE32(count) == 0)
        CorruptSection("it counts no record but one is deleted");
    TqxBaseBlockHeapEngine& heap = *reHeapEngine->bheBlockHeapEngine;
    // The body goes first, because its reference is found only in the forwarder. Both segments
    // count as one record, so the count drops by one.
    if (segment[0] == kForwarder) {
        uint16_t bodySize = 0;
        TqxHeldBlock bodyBlock;
        TqxHeapRef bodyRef = 0;
        Body(aTrans, segment, true, bodySize, bodyBlock, bodyRef);
        heap.FreeSegment(bodyBlock.Bytes(), qxHeapRefSegment(bodyRef));
    }
    heap.FreeSegment(block.Bytes(), qxRefNrSlot(aRefNr));
    qxPutLE32(count, qxGetLE32(count) - 1);
}

void TqxVariableRecordEngine::ReadRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                         uint8_t* aData) {
    uint16_t size = 0;
    TqxHeldBlock block;
    // block keeps the segment's block held until Decode has copied the record out.
    const uint8_t* segment = reHeapEngine->GetSegment(aTrans, aRefNr, false, size, block);
    Decode(aTrans, aRefNr, segment, size, aData);
}

void TqxVariableRecordEngine::UpdateRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                           const uint8_t* aNewRecord, uint8_t* aOldRecord) {
    uint16_t size = 0;
    TqxHeldBlock block;
    const uint8_t* segment = reHeapEngine->GetSegment(aTrans, aRefNr, true, size, block);
    // The old record is decoded before anything changes, which also checks it when aOldRecord is
    // nullptr. The two buffers must be different: this line would otherwise overwrite the new
    // record before it is encoded.
    Decode(aTrans, aRefNr, segment, size, aOldRecord);
    TqxBaseBlockHeapEngine& heap = *reHeapEngine->bheBlockHeapEngine;
    // The old body is given up in any case. The new version is first tried in the record's own
    // segment, so a moved record comes home as soon as it fits there again.
    if (segment[0] == kForwarder) {
        uint16_t bodySize = 0;
        TqxHeldBlock bodyBlock;
        TqxHeapRef bodyRef = 0;
        Body(aTrans, segment, true, bodySize, bodyBlock, bodyRef);
        heap.FreeSegment(bodyBlock.Bytes(), qxHeapRefSegment(bodyRef));
    }
    const Encoded encoded = Encode(aNewRecord);
    const uint32_t slot = qxRefNrSlot(aRefNr);
    // The slot stays the same, so the caller's reference remains good. nullptr means that the
    // block cannot hold the new size.
    if (uint8_t* resized = heap.ReAllocSegment(block.Bytes(), encoded.size + 1, slot)) {
        resized[0] = encoded.flags;
        std::memmove(resized + 1, encoded.payload, encoded.size);
        return;
    }
    // The record moves; its first segment becomes its forwarder.
    const uint8_t bodyFlags = encoded.flags | kMovedBody;
    const void* pieces[] = {&bodyFlags, encoded.payload};
    const uint32_t sizes[] = {1, encoded.size};
    // The record count is left alone, as the body belongs to a record already counted.
    const TqxHeapRef bodyRef = reHeapEngine->AllocSegment(aTrans, pieces, sizes);
    if (bodyRef == 0)
        throw EqxVariableRecordEngineException(qxeRecordTooLarge,
                                               "A record of %u bytes does not fit file \"%s\"",
                                               encoded.size + 1, breDataFile->GetfiName());
    // The segment has 9 bytes if it was a forwarder and at least 10 if Encode wrote it, so this
    // request does not need more room than it has. A refusal is therefore treated as damage.
    uint8_t* forwarder = heap.ReAllocSegment(block.Bytes(), kForwarderSize, slot);
    if (forwarder == nullptr)
        Corrupt("a record segment does not shrink");
    forwarder[0] = kForwarder;
    qxPutLE64(forwarder + 1, static_cast<uint64_t>(bodyRef));
}

// Read from the section and not counted by a walk; AddRecord and DeleteRecord keep it up to date.
uint32_t TqxVariableRecordEngine::GetRecordCount(TqxBaseTransaction* aTrans) {
    auto header = HeaderAccess(aTrans, false);
    return qxGetLE32(header->Header() + reHeaderSection + Section::kRecordsOffset);
}

void TqxVariableRecordEngine::ReadAdjacent(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr,
                                           TqxRefNr& aRefNr, uint8_t* aData, bool aBackward) {
    // 0 tells the caller that there is no further record. The start is passed by value, so the
    // same variable may serve as start and result.
    aRefNr = 0;
    Walk walk(*this, aTrans, aBackward, aFromRefNr);
    if (!walk.Next())
        return;
    // The reference is handed out only after the record has been decoded; if that throws, the
    // result stays 0.
    Decode(aTrans, walk.ref, walk.segment, walk.size, aData);
    aRefNr = walk.ref;
}

void TqxVariableRecordEngine::ReadNextRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr,
                                             TqxRefNr& aRefNr, uint8_t* aData) {
    ReadAdjacent(aTrans, aFromRefNr, aRefNr, aData, false);
}

void TqxVariableRecordEngine::ReadPrevRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr,
                                             TqxRefNr& aRefNr, uint8_t* aData) {
    ReadAdjacent(aTrans, aFromRefNr, aRefNr, aData, true);
}

namespace {

// Where a walk decodes each record: the caller's buffer, the engine's lent
// record (the caller's pointer set to it), the engine's record only for the
// filter, or nowhere.
uint8_t* walkTarget(uint8_t** aData, TqxBaseFilterEngine* aFilter, std::vector<uint8_t>& aLent) {
    if (aData != nullptr) {
        // The caller's pointer is set to the lent record, so it may look there after the call,
        // until the next use of that buffer.
        if (*aData == nullptr)
            *aData = aLent.data();
        return *aData;
    }
    return aFilter != nullptr && aFilter->Active() ? aLent.data() : nullptr;
}

} // namespace

// Runs the iterator over the records from one end of the list. aRefNr names the record at which it
// stopped and stays 0 when the walk came to its end.
void TqxVariableRecordEngine::IterateIn(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr,
                                        uint8_t** aData, const TqxRecordIterator& aIterator,
                                        void* aCookie, TqxBaseFilterEngine* aFilter,
                                        bool aBackward) {
    aRefNr = 0;
    uint8_t* target = walkTarget(aData, aFilter, reWalkRecord);
    Walk walk(*this, aTrans, aBackward, 0);
    while (walk.Next()) {
        // With no buffer asked for and no active filter, the records are not decoded at all, and
        // the iterator gets their references with nullptr as data.
        if (target != nullptr) {
            Decode(aTrans, walk.ref, walk.segment, walk.size, target);
            if (!qxFilterPasses(aFilter, target))
                continue;
        }
        if (aIterator(aCookie, walk.ref, target) == rirStop) {
            aRefNr = walk.ref;
            return;
        }
    }
}

TqxRecordIteratorResult
TqxVariableRecordEngine::ReadRecordForIterate(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                              uint8_t** aData, const TqxRecordIterator& aIterator,
                                              void* aCookie, TqxBaseFilterEngine* aFilter) {
    uint16_t size = 0;
    TqxHeldBlock block;
    const uint8_t* segment = reHeapEngine->GetSegment(aTrans, aRefNr, false, size, block);
    uint8_t* target = walkTarget(aData, aFilter, reWalkRecord);
    // Unlike IterateIn, this decodes even without a target, so the reference and the segment are
    // checked in any case. A record the filter rejects gives rirContinue without a call of the
    // iterator.
    Decode(aTrans, aRefNr, segment, size, target);
    if (target != nullptr && !qxFilterPasses(aFilter, target))
        return rirContinue;
    return aIterator(aCookie, aRefNr, target);
}

uint32_t TqxVariableRecordEngine::RecNoGet(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                           TqxBaseFilterEngine* aFilter, uint32_t& aRecNo,
                                           bool aFlipOrder) {
    const bool filtered = aFilter != nullptr && aFilter->Active();
    // Counts the records that pass, starting at 1, up to the one asked for: if the filter rejects
    // the second of three, the third has number 2. With aFlipOrder the count starts from the end
    // of the list.
    uint32_t position = 0;
    Walk walk(*this, aTrans, aFlipOrder, 0);
    while (walk.Next()) {
        bool pass = true;
        if (filtered) {
            Decode(aTrans, walk.ref, walk.segment, walk.size, reWalkRecord.data());
            pass = aFilter->MatchesBuffer(reWalkRecord.data());
        }
        if (pass)
            ++position;
        // The reference is compared after counting, so the number includes the record itself.
        if (walk.ref != aRefNr)
            continue;
        // The record exists but is hidden by the filter and has no number. A reference that the
        // walk does not meet gives qxeAtEndOfTable instead.
        if (!pass)
            return qxeNoCurrentRecord;
        aRecNo = position;
        return 0;
    }
    return qxeAtEndOfTable;
}

uint32_t TqxVariableRecordEngine::RecNoSet(TqxBaseTransaction* aTrans, uint32_t aRecNo,
                                           TqxRefNr& aRefNr, TqxBaseFilterEngine* aFilter,
                                           bool aFlipOrder) {
    const bool filtered = aFilter != nullptr && aFilter->Active();
    aRefNr = 0;
    // The reverse of RecNoGet. With aRecNo 2 and a filter that rejects the second record, the
    // first lowers this to 1 and the third to 0, and the third is the answer. An aRecNo of 0 reads
    // nothing and answers qxeAtEndOfTable.
    uint32_t toGo = aRecNo;
    Walk walk(*this, aTrans, aFlipOrder, 0);
    while (toGo != 0 && walk.Next()) {
        if (filtered) {
            Decode(aTrans, walk.ref, walk.segment, walk.size, reWalkRecord.data());
            if (!aFilter->MatchesBuffer(reWalkRecord.data()))
                continue;
        }
        if (--toGo == 0) {
            aRefNr = walk.ref;
            return 0;
        }
    }
    return qxeAtEndOfTable;
}

TqxRecordIteratorResult TqxVariableRecordEngine::RecoverIterate(uint8_t* aBlock,
                                                                TqxBlockNumber aBlockNumber,
                                                                uint8_t** aData,
                                                                const TqxRecordIterator& aIterator,
                                                                void* aCookie) {
    // Works on one block alone, without the list, the section or the record count, so it needs
    // none of them intact. A block of another kind, or one that carries another number, is passed
    // over.
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(aBlock);
    if (common.bchSignature != reHeapEngine->SigDataBlock() || common.bchThisBlock != aBlockNumber)
        return rirContinue;
    uint8_t* target = walkTarget(aData, nullptr, reWalkRecord);
    TqxBaseBlockHeapEngine& heap = *reHeapEngine->bheBlockHeapEngine;
    uint32_t slot = 0;
    uint16_t size = 0;
    while (const uint8_t* segment = heap.GetNextSegment(aBlock, slot, size)) {
        // A segment needs a flags byte and at least one byte of payload; a shorter one ends the
        // work on this block.
        if (size < 2)
            break;
        // The other way round from a walk: forwarders are left out and moved bodies are taken
        // where they lie. A moved record is still handed over once, and even if the block of its
        // forwarder is lost.
        if ((segment[0] & kForwarder) != 0)
            continue;
        // A record of a damaged block that does not decode is handed as
        // nullptr: the walk goes on with the next.
        uint8_t* record = target;
        if (target != nullptr) {
            try {
                DecodePayload(uint8_t(segment[0] & ~kMovedBody), segment + 1, size - 1u, target);
            } catch (const EqxBaseException&) {
                record = nullptr;
            }
        }
        // The reference is 0 because a moved body's own position is not the record's reference.
        // nullptr as data can also mean that the caller asked for none.
        if (aIterator(aCookie, 0, record) == rirStop)
            return rirStop;
    }
    return rirContinue;
}

void TqxVariableRecordEngine::ReplaceAllRecords(TqxBaseTransaction*, const TqxGetRecordCallback&) {
    throw EqxVariableRecordEngineException(
        qxeCapabilityNotSupported,
        u"ReplaceAllRecords is not supported by TqxVariableRecordEngine");
}

void TqxVariableRecordEngine::Rollback(TqxBaseTransaction* aTrans) {
    // The engine itself reads its section anew at each use and has no copy of it to take back, so
    // the call goes on to the heap engine.
    reHeapEngine->Rollback(aTrans);
}

void qxseRegisterVariableRecordEngine() {
    // The constructor asks for a compression engine, so those classes are registered together with
    // this one; unregistering takes them away again after it.
    qxseRegisterRecordCompressionEngines();
    TqxBaseSubEngine::RegisterEngineClass(TqxVariableRecordEngine::StaticClass(), u"Variable");
    TqxBaseSubEngine::RegisterEngineClass(TqxVariableRecordEngine::StaticClass(), {});
}

void qxseUnregisterVariableRecordEngine() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxVariableRecordEngine::StaticClass());
    qxseUnregisterRecordCompressionEngines();
}

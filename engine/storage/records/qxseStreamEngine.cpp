// Streams of a table file.
//
// A stream is a chain of blocks; its number is the number of its first
// block, which never changes while the stream lives (rewriting keeps it).
// Every block is full but the last; the first block carries the length:
//
//    first block                          further blocks
//    +---------------------------+        +---------------------------+
//    | common header "QXSH"      |        | common header "QXSH"      |
//    | next -----------------------------> | next (0xFFFFFFFF: last)   |
//    | signature ("DICT", ...)   |        | signature                 |
//    | length of the stream      |        | 0                         |
//    | first block (itself)      |        | first block               |
//    | data (U - 32 bytes)       |        | data                      |
//    +---------------------------+        +---------------------------+
//
// Named streams: "DICT" hangs from the header section's first field, every
// other name from the stream map, the stream whose first block is in the
// section's second field (signature "SMAP"):
//
//    count N (32 bits), then N times: length L (8 bits), L ANSI characters
//    of the name, first block (32 bits)
//
// with the names in sorted order, without duplicates (ignoring case) and
// never "DICT".
#include "engine/storage/records/qxseStreamEngine.h"

#include <algorithm>
#include <limits>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"

namespace {

// Goes into the common header of every stream block and is what StreamBlock checks. The three
// below it go into a block's stream head instead; they are written here but not compared when a
// stream is read.
constexpr uint32_t kStreamBlockSignature = qxSignatureValue("QXSH");
constexpr uint32_t kDictSignature = qxSignatureValue("DICT");
constexpr uint32_t kUserSignature = qxSignatureValue("USER");
constexpr uint32_t kMapSignature = qxSignatureValue("SMAP");
// Ends a chain. The header section uses another mark, 0, for "no such stream", which is free
// because block 0 can't belong to a stream.
constexpr uint32_t kLastBlock = 0xFFFFFFFF;
constexpr std::u16string_view kDictName = u"DICT";

// Ignores case, so "dict" reaches the same stream as "DICT". The methods for named streams ask
// this first, because DICT has its own field in the header section and must not enter the map.
bool isDict(std::u16string_view aName) {
    return qxSameNameIC(aName, kDictName);
}

} // namespace

// Without a transaction the constructor only locates the section of an existing file. With one it
// sets the section up for a file that has no streams yet. A missing descriptor selects the default
// section name.
TqxSimpleStreamEngine::TqxSimpleStreamEngine(const TqxBaseStreamDescriptor* aDescriptor,
                                             TqxBaseTransaction* aTrans, TqxBlockAccess& aDataFile)
    : TqxBaseStreamEngine(aDescriptor, aTrans, aDataFile) {
    const std::string name =
        aDescriptor != nullptr ? aDescriptor->HeaderSection() : std::string(qxStreamHeaderSection);
    auto header = bseDataFile->HeaderAccess(aTrans, aTrans != nullptr);
    seHeaderSection =
        header->RegisterHeaderSection(name, TqxStreamSection::kSize, aTrans != nullptr, false);
    // Zero in both fields means no DICT and no map. Passing a transaction for a file that already
    // has streams would therefore cut them off: their blocks would stay in use, but nothing would
    // lead to them any more.
    if (aTrans != nullptr) {
        SetSectionField(*header, TqxStreamSection::kDictOffset, 0);
        SetSectionField(*header, TqxStreamSection::kMapOffset, 0);
    }
}

// Guarantees a block size above the data offset. Callers subtract that offset without a test of
// their own, and FreeChain divides by the result, so a smaller size would wrap around and an equal
// one would divide by zero.
uint32_t TqxSimpleStreamEngine::Usable() const {
    const uint32_t usable = bseDataFile->GetfiBlockSizeBytes();
    if (usable <= TqxStreamBlockHead::kDataOffset)
        throw EqxseStreamEngineExcpetion(qxeCorruptHeader);
    return usable;
}

// The section's place in the header is fixed by the constructor; aOffset counts from the start of
// the section, and the value is stored little-endian.
uint32_t TqxSimpleStreamEngine::SectionField(TqxBaseFileHeaderAccess& aHeader,
                                             uint32_t aOffset) const {
    return qxGetLE32(aHeader.Header() + seHeaderSection + aOffset);
}

// Writes straight into the header's bytes, so the caller must have opened the header access for
// writing.
void TqxSimpleStreamEngine::SetSectionField(TqxBaseFileHeaderAccess& aHeader, uint32_t aOffset,
                                            uint32_t aValue) {
    qxPutLE32(aHeader.Header() + seHeaderSection + aOffset, aValue);
}

// Every block of a chain is fetched through here. The number is tested before the fetch, since it
// may come from a damaged next field. Which stream the block belongs to is not tested: callers
// compare firstBlock themselves. Pass aMarkDirty as true when the block will be changed or
// deleted.
TqxHeldBlock TqxSimpleStreamEngine::StreamBlock(TqxBaseFileHeaderAccess& aHeader,
                                                TqxBaseTransaction* aTrans, uint32_t aBlock,
                                                bool aMarkDirty) {
    if (!bseDataFile->ValidBlock(aBlock, &aHeader))
        throw EqxseStreamEngineExcpetion(
            qxeInvalidBlockNumber,
            "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
            bseDataFile->GetfiName(), static_cast<int32_t>(aBlock));
    TqxHeldBlock block = qxGetBlock(*bseDataFile, aTrans, aBlock, aMarkDirty, bseID);
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(block.Bytes());
    // The block must also carry its own number, so a stream block whose content belongs at another
    // place in the file is refused too.
    if (common.bchSignature != kStreamBlockSignature || common.bchThisBlock != aBlock)
        throw EqxseStreamEngineExcpetion(
            qxeNotAStreamBlock,
            "Block just read from file is not a valid stream block [%s, block %d]",
            bseDataFile->GetfiName(), static_cast<int32_t>(aBlock));
    return block;
}

// Follows the chain for as many bytes as the first block's length says. With blocks of 4096 bytes
// the payload is 4064, so a length of 10000 is read as 4064, 4064 and 1872 bytes. aStream is
// emptied before the first check and filled block by block, so after an exception it may be empty
// or hold only part of the data.
void TqxSimpleStreamEngine::Read(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                                 uint32_t aStreamNr, TStream& aStream) {
    const uint32_t payload = Usable() - TqxStreamBlockHead::kDataOffset;
    aStream.SetSize(0);
    TqxHeldBlock block = StreamBlock(aHeader, aTrans, aStreamNr, false);
    TqxStreamBlockHead head = TqxStreamBlockHead::Decode(block.Bytes());
    // Every block but block 0 could belong to the stream: a longer stream
    // is a damaged length, and reading it would allocate for nothing.
    const uint32_t used = aHeader.GetUsedBlocks();
    // The test for 0 keeps used - 1 from wrapping around, and the 64-bit product can't overflow.
    // With 10 used blocks and a payload of 4064 the limit is 9 * 4064 = 36576 bytes.
    const uint64_t most = uint64_t{used > 0 ? used - 1 : 0} * payload;
    // A first block names itself as firstBlock. This refuses a number that points into the middle
    // of a chain, where the length field is 0 and the stream would look empty.
    if (head.firstBlock != aStreamNr || head.length > most ||
        head.length > uint32_t(std::numeric_limits<int32_t>::max()))
        throw EqxseStreamEngineExcpetion(
            qxeCorruptFile, "Stream %u in file \"%s\" has a damaged first block (length %u)",
            aStreamNr, bseDataFile->GetfiName(), head.length);
    uint32_t remaining = head.length;
    // The length ends this loop, not the chain: each further pass takes a full payload off
    // remaining, so even a circular chain comes to an end. A stream of length 0 makes one pass
    // with n = 0.
    for (;;) {
        const uint32_t n = std::min(payload, remaining);
        aStream.WriteBuffer(block.Bytes() + TqxStreamBlockHead::kDataOffset, int32_t(n));
        remaining -= n;
        if (remaining == 0)
            break;
        const uint32_t next = head.next;
        // The block is given back before the next one is fetched, so a long stream holds one block
        // at a time. The next number was copied out beforehand.
        block.Release();
        if (next == kLastBlock)
            throw EqxseStreamEngineExcpetion(
                qxeCorruptFile, "Stream %u in file \"%s\" ends %u bytes short of its length",
                aStreamNr, bseDataFile->GetfiName(), remaining);
        block = StreamBlock(aHeader, aTrans, next, false);
        head = TqxStreamBlockHead::Decode(block.Bytes());
        if (head.firstBlock != aStreamNr)
            throw EqxseStreamEngineExcpetion(
                qxeCorruptFile, "Block %u in file \"%s\" belongs to stream %u, not to stream %u",
                next, bseDataFile->GetfiName(), head.firstBlock, aStreamNr);
    }
    aStream.SetPosition(0);
}

// Frees the blocks after the first and leaves the first to the caller: Write fills it again,
// Delete frees it last. aNext and aLength must come from the first block's head as it was before
// any change.
void TqxSimpleStreamEngine::FreeChain(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                                      uint32_t aFirstBlock, uint32_t aNext, uint32_t aLength) {
    // The length says how many blocks follow the first: a chain that goes
    // on runs in a circle or into another stream.
    const uint32_t payload = Usable() - TqxStreamBlockHead::kDataOffset;
    // Rounds up the number of further blocks. With a payload of 4064, a length of 10000 gives
    // (5936 + 4063) / 4064 = 2. Lengths that fit into the first block are handled apart, because
    // the subtraction would wrap around for them.
    uint32_t left = aLength <= payload ? 0 : (aLength - payload + payload - 1) / payload;
    while (aNext != kLastBlock) {
        // left is tested before it is lowered: with left = 2 two blocks pass and a third throws. A
        // chain that ends sooner just leaves the loop.
        if (aNext == aFirstBlock || left-- == 0)
            throw EqxseStreamEngineExcpetion(qxeCorruptFile,
                                             "Stream %u in file \"%s\" runs on beyond its length",
                                             aFirstBlock, bseDataFile->GetfiName());
        TqxHeldBlock block = StreamBlock(aHeader, aTrans, aNext, true);
        const TqxStreamBlockHead head = TqxStreamBlockHead::Decode(block.Bytes());
        if (head.firstBlock != aFirstBlock)
            throw EqxseStreamEngineExcpetion(
                qxeCorruptFile, "Block %u in file \"%s\" belongs to stream %u, not to stream %u",
                aNext, bseDataFile->GetfiName(), head.firstBlock, aFirstBlock);
        // The block must not be held while it is deleted. head is a decoded copy, so its next
        // field can still be used afterwards.
        block.Release();
        aHeader.DeleteBlock(aTrans, aNext);
        aNext = head.next;
    }
}

// Replaces the whole content of a stream, or creates one. aStreamNr is an output with aCreateNew;
// otherwise it names the stream to rewrite and stays as it is. aStream is written from its
// beginning, wherever its position was.
void TqxSimpleStreamEngine::Write(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                                  uint32_t& aStreamNr, TStream& aStream, bool aCreateNew,
                                  uint32_t aStreamSig) {
    const uint32_t usable = Usable();
    const uint32_t payload = usable - TqxStreamBlockHead::kDataOffset;
    const int64_t size = aStream.Size();
    // The stream calls take 32-bit signed counts, and Read refuses a longer length, so such a
    // stream could not be read back.
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        throw EqxseStreamEngineExcpetion(qxeInvalidParameter);
    // A new block: zero from its common header to the owner ID, which the
    // header access has set.
    const auto newBlock = [&](uint32_t aFirst) {
        TqxHeldBlock block = qxNewBlock(aHeader, aTrans, bseID);
        uint8_t* bytes = block.Bytes();
        // The number has to be read before the common header is encoded anew, as it goes back into
        // that header.
        const TqxBlockNumber number = TqxBlockCommonHeader::Decode(bytes).bchThisBlock;
        std::fill(bytes + TqxBlockCommonHeader::kSize, bytes + usable, uint8_t{0});
        TqxBlockCommonHeader{kStreamBlockSignature, number, 0}.Encode(bytes);
        TqxStreamBlockHead{kLastBlock, aStreamSig, 0, aFirst == 0 ? number : aFirst}.Encode(bytes);
        return block;
    };
    TqxHeldBlock block;
    if (aCreateNew) {
        block = newBlock(0);
        aStreamNr = TqxBlockCommonHeader::Decode(block.Bytes()).bchThisBlock;
    } else {
        // The first block is kept and only the blocks behind it are freed. That is what keeps the
        // stream's number unchanged, so the number held in the section, the map or by a caller
        // stays valid.
        block = StreamBlock(aHeader, aTrans, aStreamNr, true);
        const TqxStreamBlockHead head = TqxStreamBlockHead::Decode(block.Bytes());
        if (head.firstBlock != aStreamNr)
            throw EqxseStreamEngineExcpetion(
                qxeCorruptFile, "Stream %u in file \"%s\" has a damaged first block (length %u)",
                aStreamNr, bseDataFile->GetfiName(), head.length);
        FreeChain(aHeader, aTrans, aStreamNr, head.next, head.length);
    }
    // Sets next back to the end mark as well. Without that, a stream that now fits into one block
    // would still point to the freed chain. The length goes in before the data because the size is
    // already known.
    TqxStreamBlockHead{kLastBlock, aStreamSig, uint32_t(size), aStreamNr}.Encode(block.Bytes());
    aStream.SetPosition(0);
    auto remaining = uint32_t(size);
    // Stops as soon as nothing remains, so no empty block is added: with a payload of 4064, 8128
    // bytes take exactly two blocks, and an empty stream takes its first block alone. FreeChain
    // counts on this when it derives the number of blocks from the length.
    for (;;) {
        const uint32_t n = std::min(payload, remaining);
        aStream.ReadBuffer(block.Bytes() + TqxStreamBlockHead::kDataOffset, int32_t(n));
        remaining -= n;
        if (remaining == 0)
            break;
        // The new block has to exist before the current one can point to it, so both are held for
        // a moment. The new one already carries the end mark, so the chain is closed after each
        // step.
        TqxHeldBlock next = newBlock(aStreamNr);
        qxPutLE32(block.Bytes() + TqxStreamBlockHead::kNextOffset,
                  TqxBlockCommonHeader::Decode(next.Bytes()).bchThisBlock);
        block = std::move(next);
    }
}

// Frees the further blocks, then the first. The section field or map entry that leads to the
// stream is left alone; the caller has to clear it.
void TqxSimpleStreamEngine::Delete(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                                   uint32_t aStreamNr) {
    TqxHeldBlock block = StreamBlock(aHeader, aTrans, aStreamNr, true);
    const TqxStreamBlockHead head = TqxStreamBlockHead::Decode(block.Bytes());
    if (head.firstBlock != aStreamNr)
        throw EqxseStreamEngineExcpetion(
            qxeCorruptFile, "Stream %u in file \"%s\" has a damaged first block (length %u)",
            aStreamNr, bseDataFile->GetfiName(), head.length);
    block.Release();
    FreeChain(aHeader, aTrans, aStreamNr, head.next, head.length);
    aHeader.DeleteBlock(aTrans, aStreamNr);
}

// Works on the number alone and changes neither the header section nor the map. Use
// DeleteNamedStream for a stream that has a name, or the name would go on leading to a freed
// block.
void TqxSimpleStreamEngine::DeleteStream(TqxBaseTransaction* aTrans, uint32_t aStreamNr) {
    auto header = bseDataFile->HeaderAccess(aTrans, true);
    Delete(*header, aTrans, aStreamNr);
}

// The public methods open the header access and the inner ones take it as a parameter, so an
// operation of several steps, such as WriteNamedStream, runs under one access.
void TqxSimpleStreamEngine::ReadStream(TqxBaseTransaction* aTrans, uint32_t aStreamNr,
                                       TStream& aStream) {
    auto header = bseDataFile->HeaderAccess(aTrans, false);
    Read(*header, aTrans, aStreamNr, aStream);
}

// With aCreateNew the new number comes back in aStreamNr. Nothing here records it, so the caller
// has to keep it to find the stream again.
void TqxSimpleStreamEngine::WriteStream(TqxBaseTransaction* aTrans, uint32_t& aStreamNr,
                                        TStream& aStream, bool aCreateNew, uint32_t aStreamSig) {
    auto header = bseDataFile->HeaderAccess(aTrans, true);
    Write(*header, aTrans, aStreamNr, aStream, aCreateNew, aStreamSig);
}

// Reads and checks the map afresh on each call; no copy is kept between calls. The result is
// sorted and free of duplicates, which WriteNamedStream needs for its binary search. A file
// without a map stream gives an empty map.
TqxSimpleStreamEngine::Map TqxSimpleStreamEngine::LoadMap(TqxBaseFileHeaderAccess& aHeader,
                                                          TqxBaseTransaction* aTrans) {
    Map map;
    const uint32_t mapBlock = SectionField(aHeader, TqxStreamSection::kMapOffset);
    if (mapBlock == 0)
        return map;
    TqxMemoryStream stream;
    Read(aHeader, aTrans, mapBlock, stream);
    const uint8_t* p = stream.Memory();
    const auto size = static_cast<uint64_t>(stream.Size());
    const auto corrupt = [&](const char* aWhat) {
        return EqxseStreamEngineExcpetion(qxeCorruptHeader,
                                          "The stream map of file \"%s\" is damaged (%s)",
                                          bseDataFile->GetfiName(), aWhat);
    };
    if (size < 4)
        throw corrupt("count");
    const uint32_t count = qxGetLE32(p);
    // An entry takes at least a length byte and a block number.
    if (count > (size - 4) / 5)
        throw corrupt("count");
    map.reserve(count);
    uint64_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = p[at];
        if (at + 1 + length + 4 > size)
            throw corrupt("name length");
        std::u16string name = qxStringToWideString(
            std::string_view(reinterpret_cast<const char*>(p + at + 1), length));
        // Such an entry could never be reached, since lookups of DICT go to the section field.
        if (isDict(name))
            throw corrupt("DICT");
        map.push_back({std::move(name), qxGetLE32(p + at + 1 + length)});
        // A name of 3 characters takes 1 + 3 + 4 = 8 bytes, so the entry after the first one
        // starts at 12.
        at += 1 + length + 4;
    }
    // The order in the file is not relied on. Sorting with the comparison that WriteNamedStream
    // searches by keeps the two in step, and it brings equal names side by side for the check
    // below.
    std::sort(map.begin(), map.end(), [](const MapEntry& a, const MapEntry& b) {
        return qxCompareNamesIC(a.name, b.name) < 0;
    });
    for (size_t i = 1; i < map.size(); ++i)
        if (qxSameNameIC(map[i - 1].name, map[i].name))
            throw corrupt("duplicate name");
    return map;
}

// Writes the map back and keeps the section field in step with it. An empty map is not stored: its
// stream is deleted and the field becomes 0, which LoadMap reads as no names. Entries are written
// in the order given, so aMap should already be sorted.
void TqxSimpleStreamEngine::StoreMap(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                                     const Map& aMap) {
    uint32_t mapBlock = SectionField(aHeader, TqxStreamSection::kMapOffset);
    if (aMap.empty()) {
        if (mapBlock != 0) {
            Delete(aHeader, aTrans, mapBlock);
            SetSectionField(aHeader, TqxStreamSection::kMapOffset, 0);
        }
        return;
    }
    TqxMemoryStream stream;
    uint8_t word[4];
    qxPutLE32(word, uint32_t(aMap.size()));
    stream.WriteBuffer(word, 4);
    for (const MapEntry& entry : aMap) {
        const std::string name = qxWideStringToString(entry.name);
        // The cast keeps only the low 8 bits: a name of 256 characters would be stored with length
        // 0. WriteNamedStream refuses such names before they get into the map.
        const auto length = uint8_t(name.size());
        stream.WriteBuffer(&length, 1);
        stream.WriteBuffer(name.data(), length);
        qxPutLE32(word, entry.firstBlock);
        stream.WriteBuffer(word, 4);
    }
    // Write sets mapBlock when it creates the stream and leaves it alone when it rewrites one, so
    // the field can be set the same way in both cases.
    Write(aHeader, aTrans, mapBlock, stream, mapBlock == 0, kMapSignature);
    SetSectionField(aHeader, TqxStreamSection::kMapOffset, mapBlock);
}

// Creates the stream or replaces its content. The result is always 0; failures come as exceptions.
uint32_t TqxSimpleStreamEngine::WriteNamedStream(TqxBaseTransaction* aTrans,
                                                 std::u16string_view aName, TStream& aStream) {
    auto header = bseDataFile->HeaderAccess(aTrans, true);
    if (isDict(aName)) {
        uint32_t dict = SectionField(*header, TqxStreamSection::kDictOffset);
        Write(*header, aTrans, dict, aStream, dict == 0, kDictSignature);
        SetSectionField(*header, TqxStreamSection::kDictOffset, dict);
        return 0;
    }
    // The map keeps a name in a length byte.
    if (qxWideStringToString(aName).size() > 255)
        throw EqxseStreamEngineExcpetion(qxeInvalidParameter,
                                         "A stream name has at most 255 characters");
    Map map = LoadMap(*header, aTrans);
    // Finds the first entry not less than aName: either the name itself or the place where it must
    // be inserted to keep the map sorted.
    auto it = std::lower_bound(map.begin(), map.end(), aName,
                               [](const MapEntry& a, std::u16string_view aKey) {
                                   return qxCompareNamesIC(a.name, aKey) < 0;
                               });
    if (it != map.end() && qxSameNameIC(it->name, aName)) {
        // The entry stays as it is, including the spelling of the name: writing "abc" over an
        // existing "ABC" keeps "ABC" in the map.
        Write(*header, aTrans, it->firstBlock, aStream, false, kUserSignature);
    } else {
        uint32_t first = 0;
        // The stream is written first because the map entry needs its number. The map is not
        // touched in between, so the iterator is still valid for the insert.
        Write(*header, aTrans, first, aStream, true, kUserSignature);
        map.insert(it, {std::u16string(aName), first});
    }
    StoreMap(*header, aTrans, map);
    return 0;
}

// An unknown name is reported by the return value and leaves aStream untouched; damage in the file
// comes as an exception.
uint32_t TqxSimpleStreamEngine::ReadNamedStream(TqxBaseTransaction* aTrans,
                                                std::u16string_view aName, TStream& aStream) {
    auto header = bseDataFile->HeaderAccess(aTrans, false);
    uint32_t first = 0;
    if (isDict(aName)) {
        first = SectionField(*header, TqxStreamSection::kDictOffset);
    } else {
        for (const MapEntry& entry : LoadMap(*header, aTrans))
            if (qxSameNameIC(entry.name, aName))
                first = entry.firstBlock;
    }
    if (first == 0)
        return qxeObjectNotFound;
    Read(*header, aTrans, first, aStream);
    return 0;
}

// Removes both the stream and what leads to it. An unknown name returns qxeObjectNotFound before
// anything is changed.
uint32_t TqxSimpleStreamEngine::DeleteNamedStream(TqxBaseTransaction* aTrans,
                                                  std::u16string_view aName) {
    auto header = bseDataFile->HeaderAccess(aTrans, true);
    if (isDict(aName)) {
        const uint32_t dict = SectionField(*header, TqxStreamSection::kDictOffset);
        if (dict == 0)
            return qxeObjectNotFound;
        Delete(*header, aTrans, dict);
        SetSectionField(*header, TqxStreamSection::kDictOffset, 0);
        return 0;
    }
    Map map = LoadMap(*header, aTrans);
    const auto it = std::find_if(map.begin(), map.end(), [&](const MapEntry& aEntry) {
        return qxSameNameIC(aEntry.name, aName);
    });
    if (it == map.end())
        return qxeObjectNotFound;
    // Must come before the erase, which invalidates the iterator. If this was the last name,
    // StoreMap then deletes the map stream as well.
    Delete(*header, aTrans, it->firstBlock);
    map.erase(it);
    StoreMap(*header, aTrans, map);
    return 0;
}

uint32_t TqxSimpleStreamEngine::GetNamedStreamList(TqxBaseTransaction* aTrans,
                                                   TStringList& aStreams) {
    auto header = bseDataFile->HeaderAccess(aTrans, false);
    // Loaded before the list is touched, so a damaged map throws while aStreams still has its old
    // content.
    const Map map = LoadMap(*header, aTrans);
    aStreams.BeginUpdate();
    try {
        aStreams.Clear();
        for (const MapEntry& entry : map)
            aStreams.Add(entry.name);
        // DICT is not in the map, so it is added here, after the names from the map, if the file
        // has one.
        if (SectionField(*header, TqxStreamSection::kDictOffset) != 0)
            aStreams.Add(kDictName);
    } catch (...) {
        // BeginUpdate needs its EndUpdate even when adding a name fails; otherwise the list would
        // stay in its updating state.
        aStreams.EndUpdate();
        throw;
    }
    aStreams.EndUpdate();
    return 0;
}

// Gives the number of entries in the map. DICT is kept outside the map and is not counted.
uint32_t TqxSimpleStreamEngine::GetNamedStreamCount(TqxBaseTransaction* aTrans, uint32_t& aCount) {
    auto header = bseDataFile->HeaderAccess(aTrans, false);
    aCount = uint32_t(LoadMap(*header, aTrans).size());
    return 0;
}

void qxseRegisterStreamEngine() {
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseStreamEngine::StaticClass(),
                                        &TqxBaseStreamEngine::CheckValid);
    TqxBaseSubEngine::RegisterEngineClass(TqxSimpleStreamEngine::StaticClass(),
                                          qxDefaultStorageEngine);
    TqxBaseSubEngine::RegisterEngineClass(TqxSimpleStreamEngine::StaticClass(), {});
}

// Goes in the reverse order of registration: the engine class first, then the base class it was
// registered under.
void qxseUnregisterStreamEngine() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxSimpleStreamEngine::StaticClass());
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseStreamEngine::StaticClass());
}

/*
 * Finds and maintains the block in each table file that records every index's key length, root
 * block, key count and page count. Block 0 of a file leads to that block through a small section,
 * and the engine caches both positions per index number when storage is added or opened. Header
 * accesses read and write the entries through FetchEntry. During a record change they share one
 * writable image kept by the engine, which BeginRecordChange and EndRecordChange bracket. A raw
 * pointer into such an image is taken up again only while ineChangeSerial stands where it was when
 * the pointer was taken.
 */
#include "engine/storage/indices/qxseSimpleIndicesEngine.h"

#include <cstring>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

namespace {

using H = TqxSimpleIndicesHeader;

// The header block number a section holds.
TqxBlockNumber headerBlockOf(TqxBaseFileHeaderAccess& aHeader, uint16_t aSection) {
    // aSection is a byte offset from the start of the header, as RegisterHeaderSection returned
    // it, and the number there is little-endian whatever the platform.
    return qxGetLE32(aHeader.Header() + aSection);
}

// The index header block aBlock, checked to be one.
TqxHeldBlock readHeaderBlock(TqxBlockAccess& aFile, TqxBaseTransaction* aTrans,
                             TqxBlockNumber aBlock, bool aDirty, int32_t aID) {
    TqxHeldBlock block = qxReadIndexBlock(aFile, aTrans, aBlock, aDirty, aID);
    // Kind 0 marks an index header block. AddIndexStorage gets that value by zeroing the block, so
    // a wrong block number is caught here before its bytes are taken for entries.
    if (block.Bytes()[H::kKindOffset] != 0)
        throw EqxSimpleIndicesEngineException(qxeCorruptHeader,
                                              "Block %d of file \"%s\" is no index header block",
                                              static_cast<int32_t>(aBlock), aFile.GetfiName());
    return block;
}

} // namespace

TqxSimpleIndicesEngine::TqxSimpleIndicesEngine(TqxBaseIndicesDescriptor& aDescriptor,
                                               bool aAddToExisting, TqxBaseTransaction* aTrans,
                                               TqxBaseRecordEngine* aRecordEngine,
                                               const TqxBlockAccessList& aFiles)
    : TqxBaseIndicesEngine(aDescriptor, aAddToExisting, aTrans, aRecordEngine, aFiles) {
    // Section offset 0 and qxNoBlockNumber only hold the places; the loop below fills them for
    // each index, whether created or opened.
    ineHeaderSection.assign(size_t(GetIndexCount()), 0);
    ineHeaderBlock.assign(size_t(GetIndexCount()), qxNoBlockNumber);
    // A new table's files first get the section with -1 in it. AddIndexStorage then makes the
    // header block for the first index it meets in a file, and further indices of that file find
    // it. With aAddToExisting this is skipped, as it would cut off header blocks already recorded.
    if (aTrans != nullptr && !aAddToExisting)
        for (TqxBlockAccess* file : biseFiles) {
            auto header = file->HeaderAccess(aTrans, true);
            const uint16_t section = Section(*header, true);
            qxPutLE32(header->Header() + section, qxNoBlockNumber);
        }
    for (int32_t i = 0; i < GetIndexCount(); ++i) {
        if (aTrans != nullptr) {
            AddIndexStorage(aTrans, i);
            continue;
        }
        // Without a transaction nothing may be created, so a missing section, a missing block or
        // another key length ends the opening with an exception.
        TqxBaseIndexEngine& index = *biseGetIndex(i);
        auto header = index.bieIndexFile->HeaderAccess(nullptr, false);
        ineHeaderSection[size_t(i)] = Section(*header, false);
        const TqxBlockNumber block = headerBlockOf(*header, ineHeaderSection[size_t(i)]);
        if (block == qxNoBlockNumber)
            throw EqxSimpleIndicesEngineException(
                qxeCorruptHeader, "The file \"%s\" has no storage for index \"%s\"",
                index.bieIndexFile->GetfiName(), index.bieIndexName);
        TqxHeldBlock held = readHeaderBlock(*index.bieIndexFile, nullptr, block, false, bseID);
        ineHeaderBlock[size_t(i)] = block;
        // Key lengths are 2 bytes wide: index 3 has its own at 40 + 2 * 3 = 46. Comparing it with
        // the key engine's length keeps keys from being read with the wrong size.
        const uint16_t stored = qxGetLE16(held.Bytes() + H::kKeyLenOffset + 2 * uint32_t(i));
        if (stored != index.bieKeyEngine->KeyLength())
            throw EqxSimpleIndicesEngineException(
                qxeCorruptHeader,
                "Index \"%s\" of file \"%s\" was built for keys of %u bytes, not %u",
                index.bieIndexName, index.bieIndexFile->GetfiName(), unsigned(stored),
                unsigned(index.bieKeyEngine->KeyLength()));
    }
}

uint16_t TqxSimpleIndicesEngine::Section(TqxBaseFileHeaderAccess& aHeader, bool aCreate) const {
    try {
        return aHeader.RegisterHeaderSection(biseDescriptor->HeaderSection(), 4, aCreate, true);
    } catch (const EqxBaseException& e) {
        // Only a section not found while opening becomes the engine's own corrupt header error;
        // other errors, and failures while creating, pass on unchanged.
        if (aCreate || e.GetErrorCode() != qxeObjectNotFound)
            throw;
    }
    throw EqxSimpleIndicesEngineException(qxeCorruptHeader,
                                          "The file has no section \"%s\" for its indices",
                                          biseDescriptor->HeaderSection().c_str());
}

std::unique_ptr<TqxBaseIndexHeaderAccess>
TqxSimpleIndicesEngine::NewHeaderAccess(TqxBaseTransaction* aTrans, int32_t aPartialLen,
                                        int32_t aFieldCount, bool aMarkIndexDirty,
                                        bool aMarkFileDirty, TqxBaseIndexEngine& aIndex) {
    return std::make_unique<TqxSimpleIndicesHeaderAccess>(aTrans, aPartialLen, aFieldCount,
                                                          aMarkIndexDirty, aMarkFileDirty, aIndex);
}

// Gives index aIndex its entry, making what the file lacks on the way: the section, then the
// header block. Where both exist, only the key length and the root are written, and the other
// indices' entries stay as they are.
void TqxSimpleIndicesEngine::AddIndexStorage(TqxBaseTransaction* aTrans, int32_t aIndex) {
    // Header blocks come and go here: nothing kept from a change serves.
    ++ineChangeSerial;
    // Inside a record change the images stay, because header accesses may still hold raw pointers
    // into them; the raised serial alone keeps those from being used for a further first write.
    if (ineChangeDepth == 0)
        ineChangeHeaders.clear();
    TqxBaseIndexEngine& index = *biseGetIndex(aIndex);
    auto header = index.bieIndexFile->HeaderAccess(aTrans, true);
    // An index added after construction lies past the end of both vectors, which were sized for
    // the indices known then.
    if (ineHeaderSection.size() <= size_t(aIndex)) {
        ineHeaderSection.resize(size_t(aIndex) + 1);
        ineHeaderBlock.resize(size_t(aIndex) + 1, qxNoBlockNumber);
    }
    // A section made here holds no header block yet (its bytes are not
    // cleared by the header).
    uint16_t section = 0;
    try {
        // Asked for without creating first, so that a section made just now can be told from an
        // existing one, whose block number must not be overwritten.
        section = header->RegisterHeaderSection(biseDescriptor->HeaderSection(), 4, false, true);
    } catch (const EqxBaseException& e) {
        if (e.GetErrorCode() != qxeObjectNotFound)
            throw;
        section = Section(*header, true);
        qxPutLE32(header->Header() + section, qxNoBlockNumber);
    }
    ineHeaderSection[size_t(aIndex)] = section;
    TqxBlockNumber block = headerBlockOf(*header, section);
    if (block == qxNoBlockNumber) {
        TqxHeldBlock fresh = qxNewBlock(*header, aTrans, bseID);
        uint8_t* p = fresh.Bytes();
        // The new block's common header already holds its own number, which is read before the
        // signature is written over the start of the block.
        block = TqxBlockCommonHeader::Decode(p).bchThisBlock;
        qxPutLE32(p, qxIndexBlockSignature);
        // Clearing starts behind the common header, so the block number in it survives, and runs
        // to byte 3624. This also sets the kind to 0, which readHeaderBlock demands below.
        std::memset(p + qxIndexChangeCounterOffset, 0, H::kEnd - qxIndexChangeCounterOffset);
        // Zero would read as block 0, so empty trees need -1 written into all 256 roots.
        for (uint32_t i = 0; i < H::kEntries; ++i)
            qxPutLE32(p + H::kRootOffset + 4 * i, qxNoBlockNumber);
        qxPutLE32(header->Header() + section, block);
    }
    ineHeaderBlock[size_t(aIndex)] = block;
    // The block is read for modification whether new or old. Key and page counts are not written:
    // a new block has them zero, and RemoveIndexStorage shifts zeros in at the end.
    TqxHeldBlock held = readHeaderBlock(*index.bieIndexFile, aTrans, block, true, bseID);
    qxPutLE16(held.Bytes() + H::kKeyLenOffset + 2 * uint32_t(aIndex),
              index.bieKeyEngine->KeyLength());
    qxPutLE32(held.Bytes() + H::kRootOffset + 4 * uint32_t(aIndex), qxNoBlockNumber);
}

void TqxSimpleIndicesEngine::RemoveIndexStorage(TqxBaseTransaction* aTrans, int32_t aIndex) {
    ++ineChangeSerial;
    if (ineChangeDepth == 0)
        ineChangeHeaders.clear();
    const uint32_t n = uint32_t(aIndex);
    // The last index takes the header block with it: an index added later
    // makes a new one under the identity its new descriptor has.
    const bool last = GetIndexCount() <= 1;
    // Every file is visited, not just the one holding the index, because all header blocks are
    // numbered by the table's index numbers and must close the gap alike.
    for (TqxBlockAccess* file : biseFiles) {
        // Block 0 is written only when the header block goes, so otherwise its header is opened
        // for reading.
        auto header = file->HeaderAccess(aTrans, last);
        const uint16_t section = Section(*header, false);
        const TqxBlockNumber block = headerBlockOf(*header, section);
        if (block == qxNoBlockNumber)
            continue;
        if (last) {
            header->DeleteBlock(aTrans, block);
            qxPutLE32(header->Header() + section, qxNoBlockNumber);
            continue;
        }
        TqxHeldBlock held = readHeaderBlock(*file, aTrans, block, true, bseID);
        uint8_t* p = held.Bytes();
        const struct {
            uint32_t offset, width;
        } arrays[] = {{H::kKeyLenOffset, 2},
                      {H::kKeyCountOffset, 4},
                      {H::kRootOffset, 4},
                      {H::kPageCountOffset, 4}};
        for (const auto& a : arrays) {
            // The entries above n move down one place, and the ranges overlap, hence memmove. For
            // n = 2 the roots move 253 * 4 = 1012 bytes from 1588 to 1584. At n = 255 nothing lies
            // above, and for a larger n the unsigned count would wrap.
            if (n < H::kEntries - 1)
                std::memmove(p + a.offset + n * a.width, p + a.offset + (n + 1) * a.width,
                             (H::kEntries - 1 - n) * a.width);
            std::memset(p + a.offset + (H::kEntries - 1) * a.width, 0, a.width);
        }
        // The zero just shifted in would name block 0, so the freed root is set to -1, an empty
        // tree.
        qxPutLE32(p + H::kRootOffset + 4 * (H::kEntries - 1), qxNoBlockNumber);
    }
    // The cached positions close the same gap, so that the indices renumbered by the removal still
    // find their own section and block.
    if (size_t(aIndex) < ineHeaderSection.size()) {
        ineHeaderSection.erase(ineHeaderSection.begin() + aIndex);
        ineHeaderBlock.erase(ineHeaderBlock.begin() + aIndex);
    }
}

void TqxSimpleIndicesEngine::BeginRecordChange(TqxBaseTransaction* aTrans) {
    // A nested change joins the outer one: only the outermost sets the transaction and sorts out
    // the images.
    if (ineChangeDepth++ != 0)
        return;
    // Relaxed order is enough, since other threads only compare this pointer with their own
    // transaction and read nothing through it.
    ineChangeTrans.store(aTrans, std::memory_order_relaxed);
    // What the last change kept serves while no level of aTrans began or
    // ended and none of its images went since.
    if (std::erase_if(ineChangeHeaders, [&](const ChangeHeader& aHeld) {
            // The serial moves only if an image really went. Otherwise pointers remembered by
            // header accesses from the previous change can be taken up again.
            return !qxHeldWritableIn(aHeld.image, aTrans);
        }) != 0)
        ++ineChangeSerial;
}

void TqxSimpleIndicesEngine::EndRecordChange() {
    if (--ineChangeDepth > 0)
        return;
    // Only the thread of the change writes it: a plain load and store, not
    // a locked exchange (about a fortieth of a DELETE's processor time).
    TqxBaseTransaction* trans = ineChangeTrans.load(std::memory_order_relaxed);
    // Cleared before the images are sorted out, so that InRecordChange answers false from here on;
    // the local copy still serves the test below.
    ineChangeTrans.store(nullptr, std::memory_order_relaxed);
    if (std::erase_if(ineChangeHeaders, [&](const ChangeHeader& aHeld) {
            return !qxHeldWritableIn(aHeld.image, trans);
        }) != 0)
        ++ineChangeSerial;
}

uint8_t* TqxSimpleIndicesEngine::RecordChangeHeader(TqxBlockAccess& aFile,
                                                    TqxBaseTransaction* aTrans,
                                                    TqxBlockNumber aBlock, bool aDirty,
                                                    int32_t aID, TqxHeldBlock* aRead) {
    for (ChangeHeader& held : ineChangeHeaders)
        if (held.file == &aFile && held.block == aBlock) {
            if (aDirty)
                RaiseChangeHeader(aFile, held.image.Bytes());
            return held.image.Bytes();
        }
    if (!aDirty)
        return nullptr;
    TqxHeldBlock image;
    // The caller's block is taken over only if its own header names aBlock; otherwise the block is
    // read and checked anew.
    if (aRead != nullptr && *aRead &&
        TqxBlockCommonHeader::Decode(aRead->Bytes()).bchThisBlock == aBlock) {
        // Read and checked before: made writable where it is held.
        image = std::move(*aRead);
        qxMakeIndexBlockDirty(aFile, aTrans, aBlock, image);
    } else {
        image = readHeaderBlock(aFile, aTrans, aBlock, true, aID);
    }
    // The pointer is taken before the image moves into the list and returned afterwards, so this
    // relies on a moved TqxHeldBlock keeping its bytes at the same address.
    uint8_t* bytes = image.Bytes();
    ineChangeHeaders.push_back({&aFile, aBlock, std::move(image)});
    return bytes;
}

void TqxSimpleIndicesEngine::RaiseChangeHeader(TqxBlockAccess& aFile, uint8_t* aImage) {
    // As making it writable again would: the file's change count moves, the
    // block's change counter rises.
    aFile.baFile->fiChanges.fetch_add(1, std::memory_order_acq_rel);
    uint8_t* counter = aImage + qxIndexChangeCounterOffset;
    qxPutLE64(counter, qxGetLE64(counter) + 1);
}

// Tries the cheapest way first: write through the change's image, make the block held here
// writable, take the image from the engine, and last read the block itself. Entry comes here with
// image_ set only when a first write is wanted.
uint8_t* TqxSimpleIndicesHeaderAccess::FetchEntry(uint32_t aOffset, uint32_t aWidth,
                                                  bool aForChange) {
    auto& owner = static_cast<TqxSimpleIndicesEngine&>(*bhaIndex->bieIndicesEngine);
    if (image_ != nullptr && WriteThroughChangeImage())
        return image_ + aOffset + uint32_t(bhaIndex->bieIndexNumber) * aWidth;
    if (block_ && aForChange && !owner.InRecordChange(bhaTrans)) {
        // Read here before: the block held is made writable, not read
        // again.
        qxMakeIndexBlockDirty(
            *bhaIndex->bieIndexFile, bhaTrans,
            qxGetLE32(block_.Bytes() + TqxBlockCommonHeader::kThisBlockOffset), block_);
        image_ = block_.Bytes();
        dirty_ = true;
        return image_ + aOffset + uint32_t(bhaIndex->bieIndexNumber) * aWidth;
    }
    // What was read here before serves a record change's first write.
    TqxHeldBlock read;
    // This is reached with a block when it was read before the change's first write. Moving it out
    // lets RecordChangeHeader adopt it, after which block_ stays empty and the engine owns the
    // image.
    if (block_) {
        read = std::move(block_);
        block_ = TqxHeldBlock{};
    }
    image_ = nullptr;
    auto& engine = static_cast<TqxSimpleIndicesEngine&>(*bhaIndex->bieIndicesEngine);
    const size_t n = size_t(bhaIndex->bieIndexNumber);
    // A negative index number becomes a huge size_t and is refused here too.
    if (n >= engine.ineHeaderSection.size() || n >= H::kEntries)
        throw EqxSimpleIndicesEngineException(
            qxeIndexNumberOutOfRange, "Index number passed to routine is out of range [%d]",
            bhaIndex->bieIndexNumber);
    // The cached number spares reading block 0; only where none is cached does the section itself
    // get asked.
    TqxBlockNumber block = engine.ineHeaderBlock[n];
    if (block == qxNoBlockNumber)
        block = headerBlockOf(FileHeader(), engine.ineHeaderSection[n]);
    if (block == qxNoBlockNumber)
        throw EqxSimpleIndicesEngineException(
            qxeCorruptHeader, "The file \"%s\" has no storage for index \"%s\"",
            bhaIndex->bieIndexFile->GetfiName(), bhaIndex->bieIndexName);
    // For a read before any modification the engine returns nullptr, and the block is read below
    // and held by this access alone.
    if (engine.InRecordChange(bhaTrans)) {
        image_ = engine.RecordChangeHeader(*bhaIndex->bieIndexFile, bhaTrans, block,
                                           aForChange, bhaID, &read);
        changeSerial_ = engine.ineChangeSerial;
    }
    if (image_ == nullptr) {
        block_ = readHeaderBlock(*bhaIndex->bieIndexFile, bhaTrans, block, aForChange, bhaID);
        image_ = block_.Bytes();
    }
    // A read that took the change's writable image still leaves dirty_ false, so that the first
    // write through this access raises the change counter.
    dirty_ = aForChange;
    return image_ + aOffset + uint32_t(bhaIndex->bieIndexNumber) * aWidth;
}

void TqxSimpleIndicesHeaderAccess::Renew(TqxBaseTransaction* aTrans) {
    // The record change's image (none held here) is taken up again by a
    // change of the same transaction while the changes still hold it, the
    // serial unmoved: a prepared insert's rows then find their index's
    // entries without looking the block up. Between changes it is only
    // remembered, never read.
    uint8_t* kept = kept_;
    // A block held here is let go and leaves an earlier remembered pointer standing, while an
    // image taken from a record change replaces it.
    if (block_)
        block_ = TqxHeldBlock{};
    else if (image_ != nullptr)
        kept = image_;
    image_ = nullptr;
    kept_ = nullptr;
    dirty_ = false;
    TqxBaseIndexHeaderAccess::Renew(aTrans);
    if (kept == nullptr)
        return;
    if (aTrans == nullptr) {
        kept_ = kept;
        return;
    }
    const auto& owner = static_cast<const TqxSimpleIndicesEngine&>(*bhaIndex->bieIndicesEngine);
    // If the image was taken at serial 7 and an index was added since, the serial is 8 and the
    // pointer is dropped; the next access goes through FetchEntry. When it is taken up, dirty_ is
    // still false, so the first write is counted.
    if (owner.InRecordChange(aTrans) && changeSerial_ == owner.ineChangeSerial)
        image_ = kept;
}

TqxBlockNumber TqxSimpleIndicesHeaderAccess::GetIndexRoot() {
    return qxGetLE32(Entry(H::kRootOffset, 4));
}

uint32_t TqxSimpleIndicesHeaderAccess::GetIndexPageCount() {
    return qxGetLE32(Entry(H::kPageCountOffset, 4));
}

uint32_t TqxSimpleIndicesHeaderAccess::GetIndexKeyCount() {
    return qxGetLE32(Entry(H::kKeyCountOffset, 4));
}

void TqxSimpleIndicesHeaderAccess::GetIndexCounts(TqxBlockNumber& aRoot, uint32_t& aPages,
                                                  uint32_t& aKeys) {
    // The block once, then the three arrays at this index's place.
    const uint8_t* block = Entry(0, 0);
    // Width 0 cancels the index number, so the call above gave the start of the block. For index 5
    // the root is at 1576 + 20 = 1596, the page count at 2620 and the key count at 572.
    const uint32_t n = uint32_t(bhaIndex->bieIndexNumber);
    aRoot = qxGetLE32(block + H::kRootOffset + 4 * n);
    aPages = qxGetLE32(block + H::kPageCountOffset + 4 * n);
    aKeys = qxGetLE32(block + H::kKeyCountOffset + 4 * n);
}

TqxLSN TqxSimpleIndicesHeaderAccess::GetIndexLSN() {
    // Called only to have image_ set. The LSN belongs to the whole block, so it is shared by the
    // indices that have their entries there.
    Entry(0, 0);
    return TqxBlockCommonHeader::Decode(image_).bchLSN;
}

void TqxSimpleIndicesHeaderAccess::SetIndexRoot(TqxBlockNumber aRoot) {
    // The first write of an access makes the block writable or raises the counter of the change's
    // image; later ones find dirty_ set and go straight to the bytes.
    qxPutLE32(WritableEntry(H::kRootOffset, 4), aRoot);
}

void TqxSimpleIndicesHeaderAccess::SetIndexPageCount(uint32_t aCount) {
    qxPutLE32(WritableEntry(H::kPageCountOffset, 4), aCount);
}

void TqxSimpleIndicesHeaderAccess::SetIndexKeyCount(uint32_t aCount) {
    qxPutLE32(WritableEntry(H::kKeyCountOffset, 4), aCount);
}

void TqxSimpleIndicesHeaderAccess::RaiseOpenedForReading() const {
    // WritableEntry calls this before it touches the block, so a refused write leaves the entries
    // and the change counter alone.
    throw EqxSimpleIndicesEngineException(qxeInvalidParameter,
                                          "The header of index \"%s\" was opened for reading",
                                          bhaIndex->bieIndexName);
}

void qxseRegisterSimpleIndicesEngine() {
    // The index families are registered before the engine class, and unregistering runs in the
    // reverse order.
    qxRegisterIndexFamilies();
    TqxBaseSubEngine::RegisterEngineClass(TqxSimpleIndicesEngine::StaticClass(),
                                          qxDefaultIndexEngine);
}

void qxseUnregisterSimpleIndicesEngine() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxSimpleIndicesEngine::StaticClass());
    qxUnregisterIndexFamilies();
}

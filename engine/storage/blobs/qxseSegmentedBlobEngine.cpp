/*
 * Keeps each BLOB as a tree of heap segments below a root segment, whose reference is the BLOB's
 * number, so the root is resized in place and not moved. A segment's first byte is its kind: a
 * root holds its data itself, names a file or another table's BLOB, or is an index of links to
 * leaves and further index nodes. A link carries the offset, counted from the BLOB's start, at
 * which its child ends. Reading and overwriting search these ends down the tree; appending grows
 * the rightmost path and hands links that do not fit up to the root; truncating cuts from the
 * right and folds a thin tree back into the root. Links are copied out and a node's block let go
 * before its children are visited.
 */
#include "engine/storage/blobs/qxseSegmentedBlobEngine.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"

namespace {

// The section in the file header holds one block number of 32 bits.
constexpr uint32_t kSegmentSectionSize = 4;
// The kind byte of a segment. A root may be of any kind up to kLinkWide, and the checks kind >
// kLinkWide depend on that one staying the highest; a child must be kSegmentLeaf or kIndex.
constexpr uint8_t kEmpty = 0;
constexpr uint8_t kFileAnsi = 1;
constexpr uint8_t kLinkAnsi = 2;
constexpr uint8_t kSmall = 3;
constexpr uint8_t kSegmentLeaf = 4;
constexpr uint8_t kIndex = 5;
constexpr uint8_t kFileWide = 6;
constexpr uint8_t kLinkWide = 7;
// The root's least size, and the most data a kind-3 root holds.
constexpr uint32_t kRootSize = 13;
// Of the 13 bytes, byte 0 is the kind and byte 12 the length, which leaves bytes 1 to 11 for data.
constexpr uint32_t kSmallMax = 11;
// Eight bytes of reference and four of end offset. With the kind byte one link makes 13 bytes,
// just kRootSize, so the smallest root can become an index of one link without growing.
constexpr uint32_t kLinkSize = 12;
// Tables from this version on store names in UTF-16.
constexpr int32_t kWideVersion = 30000;
// Deeper than any tree the engine builds (a 4 GB BLOB needs 4 levels of
// 4 KB blocks): a deeper one is damaged, or a circle.
constexpr uint32_t kMaxDepth = 24;

// Roots that name data kept elsewhere. They can be read, or truncated to nothing, but not written.
bool isReference(uint8_t aKind) {
    return aKind == kFileAnsi || aKind == kLinkAnsi || aKind == kFileWide || aKind == kLinkWide;
}

// Link 2, for example, starts at byte 1 + 12 * 2 = 25. Nothing is checked here: aIndex must be
// below (size - 1) / kLinkSize.
TqxSegmentedBlobEngine::Link linkAt(const uint8_t* aNode, uint32_t aIndex) {
    const uint8_t* p = aNode + 1 + kLinkSize * aIndex;
    return {static_cast<TqxHeapRef>(qxGetLE64(p)), qxGetLE32(p + 8)};
}

// The buffer must reach to 1 + 12 * (aIndex + 1) bytes; the kind byte is left to the caller.
void putLink(uint8_t* aNode, uint32_t aIndex, const TqxSegmentedBlobEngine::Link& aLink) {
    uint8_t* p = aNode + 1 + kLinkSize * aIndex;
    qxPutLE64(p, static_cast<uint64_t>(aLink.ref));
    qxPutLE32(p + 8, aLink.end);
}

// Builds the whole image of an index node from aCount links beginning at aFrom; three links give
// 37 bytes. As the ends count from the BLOB's start and not from the node's, links can move to
// another node or level unchanged.
std::vector<uint8_t> encodeLinks(const std::vector<TqxSegmentedBlobEngine::Link>& aLinks,
                                 size_t aFrom, size_t aCount) {
    std::vector<uint8_t> bytes(1 + kLinkSize * aCount);
    bytes[0] = kIndex;
    for (size_t i = 0; i < aCount; ++i)
        putLink(bytes.data(), uint32_t(i), aLinks[aFrom + i]);
    return bytes;
}

} // namespace

// The heap engine finds its first management block through this number in the file header, at the
// offset of the section that the BLOB engine registered.
TqxBlockNumber
TqxSegmentedBlobHeapHeaderHandler::GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeader) {
    return qxGetLE32(aHeader.Header() + bhhhHeaderSection);
}

void TqxSegmentedBlobHeapHeaderHandler::SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeader,
                                                                TqxBlockNumber aBlockNumber) {
    qxPutLE32(aHeader.Header() + bhhhHeaderSection, aBlockNumber);
}

// With a transaction the stored number of the first management block is set back to 0; without one
// it is left as it stands in the header.
TqxSegmentedBlobEngine::TqxSegmentedBlobEngine(const TqxBaseBlobDescriptor* aDescriptor,
                                               TqxBaseTransaction* aTrans,
                                               const TqxBlockAccessList& aFiles)
    : TqxBaseBlobEngine(aDescriptor, aTrans, aFiles) {
    const auto* descriptor = dynamic_cast<const TqxHeapBlobDescriptor*>(aDescriptor);
    if (descriptor == nullptr)
        throw EqxSegmentedBlobEngineException(qxeInvalidDescriptor,
                                              u"TqxHeapBlobDescriptor is required");
    if (descriptor->HeapDescriptor() == nullptr)
        throw EqxSegmentedBlobEngineException(qxeInvalidDescriptor,
                                              u"A HeapDescriptor is required");
    {
        // The inner scope ends the header access before the heap engine is created on the same
        // file.
        auto header = bbeBlobFile->HeaderAccess(aTrans, aTrans != nullptr);
        beHeaderSection = header->RegisterHeaderSection(aDescriptor->HeaderSection(), kSegmentSectionSize,
                                                        aTrans != nullptr, false);
        if (aTrans != nullptr)
            qxPutLE32(header->Header() + beHeaderSection, 0);
    }
    // beHeaderSection must be set by now, since CreateHeaderHandler passes it on to the handler.
    beHeapEngine = TqxBaseHeapEngine::CreateEngine(descriptor->HeapDescriptor(), *bbeBlobFile,
                                                   CreateHeaderHandler());
    // A block must take a root and an index of two links.
    if (MaxSegment() < 1 + 2 * kLinkSize)
        throw EqxSegmentedBlobEngineException(qxeCorruptHeader);
}

TqxSegmentedBlobEngine::~TqxSegmentedBlobEngine() = default;

std::unique_ptr<TqxHeapHeaderHandler> TqxSegmentedBlobEngine::CreateHeaderHandler() {
    return std::make_unique<TqxSegmentedBlobHeapHeaderHandler>(beHeaderSection);
}

// Makes the same two demands on the descriptor as the constructor, without opening anything, then
// has the heap descriptor checked by the heap engine's own rules.
void TqxSegmentedBlobEngine::CheckValidDescriptor(TqxDictionaryItem& aDescriptor) {
    auto* descriptor = dynamic_cast<TqxHeapBlobDescriptor*>(&aDescriptor);
    if (descriptor == nullptr)
        throw EqxSegmentedBlobEngineException(
            qxeInvalidDescriptor, u"Blob descriptor must be a TqxHeapBlobDescriptor is required");
    if (descriptor->HeapDescriptor() == nullptr)
        throw EqxSegmentedBlobEngineException(qxeInvalidDescriptor,
                                              u"A HeapDescriptor is required");
    TqxBaseHeapEngine::CheckValidBaseFromDescriptor(descriptor->HeapDescriptor());
}

void TqxSegmentedBlobEngine::Rollback(TqxBaseTransaction* aTrans) {
    beHeapEngine->Rollback(aTrans);
}

// The limit counts the kind byte too, so a leaf holds at most one byte of data less than this.
uint32_t TqxSegmentedBlobEngine::MaxSegment() const {
    return beHeapEngine->bheBlockHeapEngine->bbheMaxSegmentSize;
}

// Rounds down to whole links: a limit of 4000 bytes gives 3999 / 12 = 333 links.
uint32_t TqxSegmentedBlobEngine::MaxLinks() const {
    return (MaxSegment() - 1) / kLinkSize;
}

// Does not return. Callers rely on the throw and go on as if the tested condition held.
void TqxSegmentedBlobEngine::Corrupt(TqxHeapRef aRef, const char* aWhat) const {
    throw EqxSegmentedBlobEngineException(
        qxeCorruptFile, "A BLOB segment of file \"%s\" (block %u, segment %u) is damaged: %s",
        bbeBlobFile->GetfiName(), qxHeapRefBlock(aRef), qxHeapRefSegment(aRef), aWhat);
}

void TqxSegmentedBlobEngine::BadKind() const {
    throw EqxSegmentedBlobEngineException(qxeGeneralBlobError);
}

// The data pointer leads into the block held by s.block, so it must not be used once that is
// released. An empty segment is refused here, which lets callers read the kind at data[0] without
// a test of their own.
TqxSegmentedBlobEngine::Segment TqxSegmentedBlobEngine::Get(TqxBaseTransaction* aTrans,
                                                            TqxHeapRef aRef, bool aDirty) {
    Segment s;
    s.data = beHeapEngine->GetSegment(aTrans, aRef, aDirty, s.size, s.block);
    if (s.size == 0)
        Corrupt(aRef, "it is empty");
    return s;
}

// Get with the checks that hold for roots alone. An unknown kind passes, because callers differ in
// how they answer it: an error code, an exception or no action. An index root that passes has at
// least one link, which DataLength relies on.
TqxSegmentedBlobEngine::Segment TqxSegmentedBlobEngine::Root(TqxBaseTransaction* aTrans,
                                                             TqxBlobNr aBlobNr, bool aDirty) {
    Segment root = Get(aTrans, aBlobNr, aDirty);
    const uint32_t size = root.size;
    bool sound = size >= kRootSize;
    switch (root.data[0]) {
    case kSmall:
        // The size is tested first, so that byte 12 is not read from a shorter segment. A length
        // of 0 is refused, as a root without data is of kind kEmpty.
        sound = sound && root.data[12] >= 1 && root.data[12] <= kSmallMax;
        break;
    case kIndex:
        sound = sound && (size - 1) % kLinkSize == 0;
        break;
    default:
        break;
    }
    if (!sound)
        Corrupt(aBlobNr, "a root of a kind and size that do not fit");
    return root;
}

// Decodes an index node that covers the BLOB from aStart to aEnd; an aEnd of 0 means the end is
// not known and is not compared. Ends must rise strictly: from start 0, the ends 100, 250 and 400
// give children with the bytes 0-99, 100-249 and 250-399. The result is a copy, so the caller may
// release the block afterwards.
std::vector<TqxSegmentedBlobEngine::Link>
TqxSegmentedBlobEngine::Links(const Segment& aNode, uint32_t aStart, uint32_t aEnd) const {
    // The node's own reference is not passed in, so errors about the node as a whole report 0.
    const TqxHeapRef self = 0;
    if (aNode.data[0] != kIndex || aNode.size < 1 + kLinkSize || (aNode.size - 1u) % kLinkSize != 0)
        Corrupt(self, "an index node of a kind or size that does not fit");
    const uint32_t count = (aNode.size - 1u) / kLinkSize;
    std::vector<Link> links(count);
    uint32_t previous = aStart;
    for (uint32_t i = 0; i < count; ++i) {
        links[i] = linkAt(aNode.data, i);
        // Every child holds at least one byte.
        if (links[i].end <= previous || links[i].ref == 0)
            Corrupt(links[i].ref, "the links of an index node are out of order");
        previous = links[i].end;
    }
    if (aEnd != 0 && previous != aEnd)
        Corrupt(self, "an index node ends elsewhere than its link says");
    return links;
}

// Finds the length from the root alone, without a walk down the tree. For a reference root the
// result is the size of its body, not the length of the data it names; GetBlobLength resolves
// those itself.
uint32_t TqxSegmentedBlobEngine::DataLength(const Segment& aRoot) const {
    switch (aRoot.data[0]) {
    case kEmpty:
        return 0;
    case kSmall:
        return aRoot.data[12];
    case kSegmentLeaf:
        return aRoot.size - 1u;
    case kIndex:
        // Ends count from the BLOB's start, so the last link's end is the whole length. A root of
        // 37 bytes has it at index 36 / 12 - 1 = 2.
        return linkAt(aRoot.data, (aRoot.size - 1u) / kLinkSize - 1).end;
    default:
        return aRoot.size - 1u;
    }
}

// Changes a segment's size under the same reference, so that a BLOB number or a parent's link
// stays valid. Gives nullptr when the size exceeds a segment's limit or the block's heap does not
// grant it; callers must either treat that as damage or store the data another way.
uint8_t* TqxSegmentedBlobEngine::ResizeInPlace(TqxBaseTransaction* aTrans, TqxHeapRef aRef,
                                               uint32_t aSize) {
    if (aSize > MaxSegment())
        return nullptr;
    Segment s = Get(aTrans, aRef, true);
    return beHeapEngine->bheBlockHeapEngine->ReAllocSegment(s.block.Bytes(), aSize,
                                                            qxHeapRefSegment(aRef));
}

// Frees this one segment. Children of an index node and the link in the parent are the caller's
// business.
void TqxSegmentedBlobEngine::FreeSegment(TqxBaseTransaction* aTrans, TqxHeapRef aRef) {
    Segment s = Get(aTrans, aRef, true);
    beHeapEngine->bheBlockHeapEngine->FreeSegment(s.block.Bytes(), qxHeapRefSegment(aRef));
}

// Frees the children first, then the node, since the node's links are the way to them. It is meant
// for nodes below a root: a kind that is right for a root, such as kSmall, counts as damage here.
void TqxSegmentedBlobEngine::FreeTree(TqxBaseTransaction* aTrans, TqxHeapRef aRef,
                                      uint32_t aDepth) {
    if (aDepth > kMaxDepth)
        Corrupt(aRef, "the tree is deeper than any BLOB's");
    std::vector<Link> links;
    {
        const Segment s = Get(aTrans, aRef, false);
        // The range this node covers is not passed down, so start and end are 0 and the links are
        // checked for order but not against the parent.
        if (s.data[0] == kIndex)
            links = Links(s, 0, 0);
        else if (s.data[0] != kSegmentLeaf)
            Corrupt(aRef, "a child that is neither leaf nor index");
    }
    for (const Link& link : links)
        FreeTree(aTrans, link.ref, aDepth + 1);
    FreeSegment(aTrans, aRef);
}

// ---- adding and reading ----

void TqxSegmentedBlobEngine::AddBlob(TqxBaseTransaction* aTrans, TqxBlobNr& aBlobNr) {
    // The kind is 0 and so is the rest. The root takes its full 13 bytes even while empty, which
    // leaves room for a small value or one link later without needing more space.
    const uint8_t root[kRootSize] = {kEmpty};
    const void* pieces[] = {root};
    const uint32_t sizes[] = {kRootSize};
    aBlobNr = beHeapEngine->AllocSegment(aTrans, pieces, sizes);
    if (aBlobNr == 0)
        throw EqxSegmentedBlobEngineException(qxeCorruptHeader);
}

namespace {

// A reference root: the kind, then aBody, NUL-padded to 12 bytes.
std::vector<uint8_t> referenceRoot(uint8_t aKind, const std::vector<uint8_t>& aBody) {
    // A name of 5 bytes gives a root of 13, one of 20 bytes a root of 21 with no NUL behind it.
    // Readers must therefore stop at the first NUL or at the segment's end, whichever comes first.
    std::vector<uint8_t> root(1 + std::max<size_t>(aBody.size(), kRootSize - 1), 0);
    root[0] = aKind;
    std::copy(aBody.begin(), aBody.end(), root.begin() + 1);
    return root;
}

// Writes no terminator. In the wide form each UTF-16 unit takes two bytes, low byte first, so a
// surrogate pair is simply two units.
std::vector<uint8_t> nameBytes(std::u16string_view aName, bool aWide) {
    std::vector<uint8_t> bytes;
    if (aWide) {
        bytes.resize(aName.size() * 2);
        for (size_t i = 0; i < aName.size(); ++i)
            qxPutLE16(bytes.data() + 2 * i, aName[i]);
    } else {
        const std::string ansi = qxWideStringToString(aName, 0);
        bytes.assign(ansi.begin(), ansi.end());
    }
    return bytes;
}

} // namespace

// The root is the kind, eight bytes of the other table's BLOB number, then the name from byte 9.
// The table's version picks the kind here, while readers go by the stored kind and need no
// version.
void TqxSegmentedBlobEngine::AddBlobLink(TqxBaseTransaction* aTrans, std::u16string_view aTableName,
                                         TqxBlobNr aTableBlobNr, TqxBlobNr& aBlobNr) {
    const bool wide = bseTableVersion >= kWideVersion;
    std::vector<uint8_t> body(8);
    qxPutLE64(body.data(), static_cast<uint64_t>(aTableBlobNr));
    const std::vector<uint8_t> name = nameBytes(aTableName, wide);
    body.insert(body.end(), name.begin(), name.end());
    // The name's length is the segment's: no padding here.
    std::vector<uint8_t> root(1 + body.size());
    root[0] = wide ? kLinkWide : kLinkAnsi;
    std::copy(body.begin(), body.end(), root.begin() + 1);
    // A name of 2 bytes makes 1 + 8 + 2 = 11, so two zeros are added to reach the least root size;
    // linkNameOf takes the first zero as the end of the name.
    if (root.size() < kRootSize)
        root.resize(kRootSize, 0);
    const void* pieces[] = {root.data()};
    const uint32_t sizes[] = {uint32_t(root.size())};
    // A root too large for a segment is not offered to the heap; the 0 leads it to the same
    // exception as a failed allocation.
    aBlobNr = root.size() <= MaxSegment() ? beHeapEngine->AllocSegment(aTrans, pieces, sizes) : 0;
    if (aBlobNr == 0)
        throw EqxSegmentedBlobEngineException(qxeInvalidParameter,
                                              "The name of a BLOB reference does not fit a block");
}

// Stores the name alone. The file is not touched here, but when the BLOB's length or data is asked
// for.
void TqxSegmentedBlobEngine::AddFileBlob(TqxBaseTransaction* aTrans, std::u16string_view aFileName,
                                         TqxBlobNr& aBlobNr) {
    const bool wide = bseTableVersion >= kWideVersion;
    const std::vector<uint8_t> root =
        referenceRoot(wide ? kFileWide : kFileAnsi, nameBytes(aFileName, wide));
    const void* pieces[] = {root.data()};
    const uint32_t sizes[] = {uint32_t(root.size())};
    aBlobNr = root.size() <= MaxSegment() ? beHeapEngine->AllocSegment(aTrans, pieces, sizes) : 0;
    if (aBlobNr == 0)
        throw EqxSegmentedBlobEngineException(qxeInvalidParameter,
                                              "The name of a BLOB reference does not fit a block");
}

namespace {

// The segment's size bounds the search, as a long name has no NUL after it.
std::u16string fileNameOf(const uint8_t* aRoot, uint32_t aSize) {
    if (aRoot[0] == kFileAnsi) {
        const auto* begin = reinterpret_cast<const char*>(aRoot + 1);
        const auto* end = std::find(begin, begin + (aSize - 1), '\0');
        return qxStringToWideString(std::string_view(begin, size_t(end - begin)), 0);
    }
    std::u16string name;
    // Takes whole units only. A padded root of 13 bytes yields units at 1, 3, up to 11; an odd
    // last byte is ignored.
    for (uint32_t at = 1; at + 1 < aSize; at += 2) {
        const char16_t c = qxGetLE16(aRoot + at);
        if (c == 0)
            break;
        name.push_back(c);
    }
    return name;
}

// The segment must have passed Root: its least size of 13 bytes keeps the eight bytes of the
// number inside the segment and aSize - 9 from wrapping below zero.
std::u16string linkNameOf(const uint8_t* aRoot, uint32_t aSize, TqxBlobNr& aNumber) {
    aNumber = static_cast<TqxBlobNr>(qxGetLE64(aRoot + 1));
    // A short name is padded to the root's size with zeros: it ends at the
    // first one.
    const uint32_t bytes = aSize - 9;
    if (aRoot[0] == kLinkAnsi) {
        const auto* begin = reinterpret_cast<const char*>(aRoot + 9);
        const auto* end = std::find(begin, begin + bytes, '\0');
        return qxStringToWideString(std::string_view(begin, size_t(end - begin)), 0);
    }
    std::u16string name;
    for (uint32_t i = 0; i < bytes / 2; ++i) {
        const char16_t c = qxGetLE16(aRoot + 9 + 2 * i);
        if (c == 0)
            break;
        name.push_back(c);
    }
    return name;
}

} // namespace

// aFileName is set only when the result is true.
bool TqxSegmentedBlobEngine::IsFileBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                        std::u16string& aFileName) {
    const Segment root = Root(aTrans, aBlobNr, false);
    if (root.data[0] != kFileAnsi && root.data[0] != kFileWide)
        return false;
    aFileName = fileNameOf(root.data, root.size);
    return true;
}

// Tells a reference to another table's BLOB from the other kinds and leaves both out parameters
// alone when it is none. The link is not followed.
bool TqxSegmentedBlobEngine::IsBlobLink(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                        std::u16string& aSrcTableName, TqxBlobNr& aSrcTableBlobNr) {
    const Segment root = Root(aTrans, aBlobNr, false);
    if (root.data[0] != kLinkAnsi && root.data[0] != kLinkWide)
        return false;
    aSrcTableName = linkNameOf(root.data, root.size, aSrcTableBlobNr);
    return true;
}

// A reference without a method to follow it and an unknown kind come back as error codes, while a
// damaged segment throws out of Root. aLength is 0 unless a branch sets it.
uint32_t TqxSegmentedBlobEngine::GetBlobLength(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                               const TqxBlobLinkGetLength& aLengthMethod,
                                               uint32_t& aLength) {
    aLength = 0;
    Segment root = Root(aTrans, aBlobNr, false);
    switch (root.data[0]) {
    case kEmpty:
    case kSmall:
    case kSegmentLeaf:
    case kIndex:
        aLength = DataLength(root);
        return 0;
    case kFileAnsi:
    case kFileWide: {
        const std::u16string name = fileNameOf(root.data, root.size);
        // The name is a copy by now, so the block can go before the file is accessed and is not
        // held meanwhile.
        root.block.Release();
        return GetFileBlobLength(name, aLength);
    }
    case kLinkAnsi:
    case kLinkWide: {
        if (!aLengthMethod)
            return qxeInvalidParameter;
        TqxBlobNr linked = 0;
        const std::u16string name = linkNameOf(root.data, root.size, linked);
        root.block.Release();
        return aLengthMethod(name, linked, aLength);
    }
    default:
        return qxeGeneralBlobError;
    }
}

// Puts the bytes from aOffset on into aOut until aLeft is 0 or the node's children are used up.
// aStart and aEnd are the part of the BLOB the node covers. aLeft is shared by the whole
// recursion, so the caller sees what is still missing.
void TqxSegmentedBlobEngine::ReadNode(TqxBaseTransaction* aTrans, TqxHeapRef aRef, uint32_t aStart,
                                      uint32_t aEnd, uint32_t aOffset, uint32_t& aLeft,
                                      TqxStreamFiller& aOut, uint32_t aDepth) {
    if (aDepth > kMaxDepth)
        Corrupt(aRef, "the tree is deeper than any BLOB's");
    std::vector<Link> links;
    {
        const Segment node = Get(aTrans, aRef, false);
        links = Links(node, aStart, aEnd);
    }
    // The first child whose data ends beyond aOffset.
    size_t i =
        size_t(std::upper_bound(links.begin(), links.end(), aOffset,
                                [](uint32_t aAt, const Link& aLink) { return aAt < aLink.end; }) -
               links.begin());
    // Children are taken a run at a time (TqxBlockRun): their blocks fetched
    // in one hold of the buffer manager's padlock, each leaf checked as it
    // comes, then the leaves' bytes copied into the stream one after
    // another, then the blocks let go together. A copy is not followed at
    // once by the atomic release of its block and the fetch of the next,
    // each of which would wait for the copy's stores to drain. A run ends
    // at a child that is an index node, which is read after it.
    std::vector<TqxHeapRef> refs(links.size());
    for (size_t k = 0; k < links.size(); ++k)
        refs[k] = links[k].ref;
    const uint8_t* pieces[TqxBlockRun::kMax];
    uint32_t counts[TqxBlockRun::kMax];
    TqxBlockRun run;
    while (i < links.size() && aLeft != 0) {
        // Counts the children seen in this run, with the index node that may end it, so that i
        // moves past that one too.
        size_t taken = 0;
        bool index = false;
        // Called for each segment of the run as it is fetched; returning false ends the run. It
        // notes where the bytes lie and how many are wanted, and the copying waits until the run
        // is complete.
        auto step = [&](const uint8_t* aData, uint16_t aSize, size_t aAt) {
            const size_t k = i + taken++;
            if (aSize == 0)
                Corrupt(links[k].ref, "it is empty");
            // Zero marks an entry with nothing to copy, and it stays so for an index node, whose
            // entry in pieces is not set.
            counts[aAt] = 0;
            if (aData[0] != kSegmentLeaf) {
                index = true;
                return false;
            }
            const uint32_t start = k == 0 ? aStart : links[k - 1].end;
            const uint32_t end = links[k].end;
            if (aSize - 1u != end - start)
                Corrupt(links[k].ref, "a leaf holds other bytes than its link says");
            // A leaf over 100-250, read from offset 150 with 60 bytes left, gives from = 50 and n
            // = min(60, 100) = 60. Later leaves start beyond aOffset, so their from is 0.
            const uint32_t from = std::max(aOffset, start) - start;
            const uint32_t n = std::min(aLeft, end - start - from);
            pieces[aAt] = aData + 1 + from;
            counts[aAt] = n;
            aLeft -= n;
            return aLeft != 0;
        };
        beHeapEngine->GetSegmentRun(aTrans, std::span<const TqxHeapRef>(refs).subspan(i),
                                    TqxSegmentStep(step), run);
        const size_t held = run.Count();
        for (size_t p = 0; p < held; ++p) {
            // The prefetches are hints and do not change what is written. Entries with a count of
            // 0 are skipped because their pointer may be unset.
            if (p + 1 < held && counts[p + 1] != 0)
                qxPrefetchBlobPiece(pieces[p + 1]);
            if (aOut.Long() && p + 2 < held && counts[p + 2] != 0)
                qxPrefetchWholeBlobPiece(pieces[p + 2], counts[p + 2]);
            if (counts[p] != 0)
                aOut.Put(pieces[p], int32_t(counts[p]));
        }
        // The pieces point into the run's blocks, so this must come after the last Put.
        run.Release();
        i += taken;
        if (index) {
            // The index node was the last child counted, which puts it just before i. A node that
            // starts beyond aOffset is read from its own start.
            const size_t k = i - 1;
            const uint32_t start = k == 0 ? aStart : links[k - 1].end;
            ReadNode(aTrans, links[k].ref, start, links[k].end, std::max(aOffset, start), aLeft,
                     aOut, aDepth + 1);
        }
    }
}

// A range that runs past the end is cut: 50 bytes from offset 90 of a BLOB of 100 give 10.
// Starting at or beyond the end writes nothing and still returns 0.
uint32_t TqxSegmentedBlobEngine::Read(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                      uint32_t aOffset, uint32_t aLen,
                                      const TqxBlobLinkRead& aReadMethod, TStream& aStream) {
    Segment root = Root(aTrans, aBlobNr, false);
    const uint8_t kind = root.data[0];
    if (kind > kLinkWide)
        return qxeGeneralBlobError;
    if (kind == kFileAnsi || kind == kFileWide) {
        const std::u16string name = fileNameOf(root.data, root.size);
        root.block.Release();
        return ReadFileBlob(name, aOffset, aStream, aLen);
    }
    if (kind == kLinkAnsi || kind == kLinkWide) {
        if (!aReadMethod)
            return qxeInvalidParameter;
        TqxBlobNr linked = 0;
        const std::u16string name = linkNameOf(root.data, root.size, linked);
        root.block.Release();
        return aReadMethod(name, linked, aOffset, aLen, aStream);
    }
    const uint32_t length = DataLength(root);
    if (aOffset >= length || aLen == 0)
        return 0;
    uint32_t left = std::min(aLen, length - aOffset);
    if (kind == kIndex) {
        // ReadNode fetches the root again as its first node, so the hold from here is not needed.
        root.block.Release();
        TqxStreamFiller out(aStream, left);
        ReadNode(aTrans, aBlobNr, 0, length, aOffset, left, out, 0);
        if (left != 0)
            Corrupt(aBlobNr, "the tree holds fewer bytes than its links say");
        return 0;
    }
    // Small roots and leaf roots both keep their data from byte 1 on, so one statement serves
    // both. An empty root has returned above, its length being 0.
    aStream.WriteBuffer(root.data + 1 + aOffset, int32_t(left));
    return 0;
}

// ---- writing ----

void TqxSegmentedBlobEngine::OverwriteNode(TqxBaseTransaction* aTrans, TqxHeapRef aRef,
                                           uint32_t aStart, uint32_t aEnd, uint32_t aOffset,
                                           const uint8_t* aData, uint32_t aLen, uint32_t aDepth) {
    if (aDepth > kMaxDepth)
        Corrupt(aRef, "the tree is deeper than any BLOB's");
    std::vector<Link> links;
    {
        const Segment node = Get(aTrans, aRef, false);
        links = Links(node, aStart, aEnd);
    }
    // Finds the first child that ends beyond aOffset. With ends 100, 250 and 400 an offset of 100
    // picks the second child, because the first one's last byte is 99.
    size_t i =
        size_t(std::upper_bound(links.begin(), links.end(), aOffset,
                                [](uint32_t aAt, const Link& aLink) { return aAt < aLink.end; }) -
               links.begin());
    // Bytes are replaced one for one, so no size, end or reference changes and the links need no
    // rewriting. The caller cuts aLen to the data that exists.
    for (; i < links.size() && aLen != 0; ++i) {
        const uint32_t start = i == 0 ? aStart : links[i - 1].end;
        const uint32_t end = links[i].end;
        const uint32_t from = std::max(aOffset, start);
        const uint32_t n = std::min(aLen, end - from);
        Segment child = Get(aTrans, links[i].ref, true);
        if (child.data[0] == kSegmentLeaf) {
            if (child.size - 1u != end - start)
                Corrupt(links[i].ref, "a leaf holds other bytes than its link says");
            std::memcpy(child.data + 1 + (from - start), aData, n);
        } else {
            // The call below fetches this node itself, and its range is already narrowed to what
            // lies in this child.
            child.block.Release();
            OverwriteNode(aTrans, links[i].ref, start, end, from, aData, n, aDepth + 1);
        }
        aData += n;
        aLen -= n;
        // The next child begins where this one ends. If the write stopped inside this child, aLen
        // is 0 and the loop is over.
        aOffset = end;
    }
}

// Takes two buffers as one run of bytes, so that old data and new can go into leaves without being
// joined first. aAt is the BLOB offset where the first new leaf begins, and the new links are
// added behind those in aLinks.
void TqxSegmentedBlobEngine::NewLeaves(TqxBaseTransaction* aTrans, const uint8_t* aFirst,
                                       uint32_t aFirstLen, const uint8_t* aSecond,
                                       uint32_t aSecondLen, uint32_t aAt,
                                       std::vector<Link>& aLinks) {
    const uint8_t kind = kSegmentLeaf;
    while (aFirstLen + aSecondLen != 0) {
        const void* pieces[] = {&kind, aFirst, aSecond};
        const uint32_t sizes[] = {1, aFirstLen, aSecondLen};
        uint32_t size = 0;
        // Each leaf takes as much as the chosen block holds.
        const TqxHeapRef ref =
            beHeapEngine->AllocSegmentEx(aTrans, pieces, sizes, 2, size, 0, 1, false);
        // A leaf of size 1 would hold the kind and no data, and the loop would make no progress.
        if (ref == 0 || size < 2)
            throw EqxSegmentedBlobEngineException(qxeCorruptHeader);
        uint32_t taken = size - 1;
        aAt += taken;
        aLinks.push_back({ref, aAt});
        // With 100 bytes in the first buffer, 500 in the second and a leaf that takes 300, the
        // first is used up, the second moves on by 200 and 300 bytes remain.
        const uint32_t fromFirst = std::min(taken, aFirstLen);
        aFirst += fromFirst;
        aFirstLen -= fromFirst;
        taken -= fromFirst;
        aSecond += taken;
        aSecondLen -= taken;
    }
}

// Puts one level of index nodes above aLinks and returns the links to them. With 333 links to a
// node, 700 links become nodes of 333, 333 and 34. An empty list gives an empty result and
// allocates nothing.
std::vector<TqxSegmentedBlobEngine::Link>
TqxSegmentedBlobEngine::Pack(TqxBaseTransaction* aTrans, const std::vector<Link>& aLinks) {
    std::vector<Link> packed;
    const uint32_t most = MaxLinks();
    for (size_t from = 0; from < aLinks.size();) {
        const size_t count = std::min<size_t>(most, aLinks.size() - from);
        const std::vector<uint8_t> bytes = encodeLinks(aLinks, from, count);
        const void* pieces[] = {bytes.data()};
        const uint32_t sizes[] = {uint32_t(bytes.size())};
        uint32_t size = 0;
        const TqxHeapRef ref = beHeapEngine->AllocSegmentEx(aTrans, pieces, sizes, 1 + kLinkSize,
                                                            size, 1, kLinkSize, true);
        if (ref == 0 || size != bytes.size())
            throw EqxSegmentedBlobEngineException(qxeCorruptHeader);
        // A node ends where its last child ends.
        packed.push_back({ref, aLinks[from + count - 1].end});
        from += count;
    }
    return packed;
}

// Tries to store the links in the root itself, and while they do not fit puts another level
// between them and the root. The tree thus deepens at the top, and the leaves stay at one depth.
// The root may refuse fewer links than MaxLinks, as ResizeInPlace can fail below the limit. aLinks
// must not be empty.
void TqxSegmentedBlobEngine::SetRootLinks(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                          std::vector<Link> aLinks) {
    for (;;) {
        if (uint8_t* root =
                ResizeInPlace(aTrans, aBlobNr, 1 + kLinkSize * uint32_t(aLinks.size()))) {
            const std::vector<uint8_t> bytes = encodeLinks(aLinks, 0, aLinks.size());
            std::memcpy(root, bytes.data(), bytes.size());
            return;
        }
        // One link always fits: the root never shrinks below 13 bytes.
        if (aLinks.size() == 1)
            Corrupt(aBlobNr, "a root that does not take one link");
        aLinks = Pack(aTrans, aLinks);
    }
}

// Appends aLen bytes to the subtree under aChild, which must be the BLOB's last at its level. On
// return aChild has the new end and perhaps another reference, and aExtra has the links of new
// siblings to its right; the caller must store both, or data is lost from the tree.
void TqxSegmentedBlobEngine::Grow(TqxBaseTransaction* aTrans, Link& aChild, uint32_t aStart,
                                  const uint8_t* aData, uint32_t aLen, std::vector<Link>& aExtra,
                                  uint32_t aDepth) {
    if (aDepth > kMaxDepth)
        Corrupt(aChild.ref, "the tree is deeper than any BLOB's");
    uint8_t kind;
    uint32_t size;
    std::vector<Link> links;
    {
        const Segment child = Get(aTrans, aChild.ref, false);
        kind = child.data[0];
        size = child.size;
        if (kind == kSegmentLeaf) {
            if (size - 1u != aChild.end - aStart)
                Corrupt(aChild.ref, "a leaf holds other bytes than its link says");
        } else {
            links = Links(child, aStart, aChild.end);
        }
    }
    if (kind == kSegmentLeaf) {
        // The last leaf takes what its block allows, new leaves the rest.
        const void* pieces[] = {nullptr, aData};
        const uint32_t sizes[] = {size, aLen};
        uint32_t got = 0;
        const TqxHeapRef ref = beHeapEngine->ReAllocSegmentEx(aTrans, qxHeapRefBlock(aChild.ref),
                                                              qxHeapRefSegment(aChild.ref), pieces,
                                                              sizes, size, got, 0, 1, false);
        if (ref == 0 || got < size)
            Corrupt(aChild.ref, "a leaf does not keep its size");
        // got counts the kind byte and the old data as well. A leaf of 101 bytes that becomes 151
        // has taken 50 new ones; its end moves by 50 and the rest goes to NewLeaves.
        const uint32_t taken = got - size;
        aChild = {ref, aChild.end + taken};
        NewLeaves(aTrans, aData + taken, aLen - taken, nullptr, 0, aChild.end, aExtra);
        return;
    }
    // The last child grows; the links of what it could not take join this
    // node, and what this node cannot take goes up packed.
    Link last = links.back();
    // A child starts where its left neighbour ends, and the first one where the node itself
    // starts.
    const uint32_t lastStart = links.size() > 1 ? links[links.size() - 2].end : aStart;
    std::vector<Link> extra;
    Grow(aTrans, last, lastStart, aData, aLen, extra, aDepth + 1);
    links.back() = last;
    // With a limit of 333, 330 links and 5 extra ones, 3 join this node and the other 2 go into a
    // new node beside it.
    const size_t room = links.size() < MaxLinks() ? MaxLinks() - links.size() : 0;
    const size_t taken = std::min(room, extra.size());
    links.insert(links.end(), extra.begin(), extra.begin() + std::ptrdiff_t(taken));
    const std::vector<uint8_t> bytes = encodeLinks(links, 0, links.size());
    const void* pieces[] = {bytes.data()};
    const uint32_t sizes[] = {uint32_t(bytes.size())};
    uint32_t got = 0;
    const TqxHeapRef ref = beHeapEngine->ReAllocSegmentEx(
        aTrans, qxHeapRefBlock(aChild.ref), qxHeapRefSegment(aChild.ref), pieces, sizes,
        uint32_t(bytes.size()), got, 1, kLinkSize, true);
    // An index node has to take its links whole, as a part would cut off the children behind the
    // missing ones.
    if (ref == 0 || got != bytes.size())
        Corrupt(aChild.ref, "an index node does not take its links");
    aChild = {ref, links.back().end};
    const std::vector<Link> rest(extra.begin() + std::ptrdiff_t(taken), extra.end());
    const std::vector<Link> packed = Pack(aTrans, rest);
    aExtra.insert(aExtra.end(), packed.begin(), packed.end());
}

// Stores all of a BLOB's data in the root and picks the kind by length: none is kEmpty, up to 11
// bytes kSmall, more a leaf. For 5 bytes the data is at 1 to 5, zeros at 6 to 11 and the length 5
// at byte 12. Gives false when the root cannot take the size; children of a former index root are
// not freed here.
bool TqxSegmentedBlobEngine::SetRootData(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                         const uint8_t* aData, uint32_t aLen) {
    const uint32_t size = aLen > kSmallMax ? aLen + 1 : kRootSize;
    uint8_t* root = ResizeInPlace(aTrans, aBlobNr, size);
    if (root == nullptr)
        return false;
    if (aLen > kSmallMax) {
        root[0] = kSegmentLeaf;
        std::memmove(root + 1, aData, aLen);
    } else {
        root[0] = aLen == 0 ? kEmpty : kSmall;
        // aData may be null for an empty BLOB, and memmove must not be given a null pointer even
        // for 0 bytes.
        if (aLen != 0)
            std::memmove(root + 1, aData, aLen);
        std::memset(root + 1 + aLen, 0, kSmallMax - aLen);
        root[12] = uint8_t(aLen);
    }
    return true;
}

// A write may begin at the end of the BLOB but not beyond it, so no gaps arise. Data held in the
// root stays there if it can, and otherwise moves into new leaves. With an index root the part
// over existing data is overwritten and what is left is appended.
void TqxSegmentedBlobEngine::Write(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset,
                                   uint32_t aLen, const void* aBlob) {
    Segment root = Root(aTrans, aBlobNr, true);
    const uint8_t kind = root.data[0];
    if (isReference(kind))
        throw EqxSegmentedBlobEngineException(qxeFieldReadOnly);
    if (kind > kLinkWide)
        BadKind();
    const uint32_t length = DataLength(root);
    if (aOffset > length)
        throw EqxSegmentedBlobEngineException(
            qxeInvalidBlobOffset,
            "Offset value is greater than the length of the BLOB [%s, (%d), offset %d, length %d]",
            bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlobNr), static_cast<int32_t>(aOffset),
            static_cast<int32_t>(length));
    if (aLen == 0)
        return;
    // Added in 64 bits, as the sum of two 32-bit numbers could wrap and pass for a short BLOB.
    // Ends in links have 32 bits, which sets the limit.
    const uint64_t newLength = std::max<uint64_t>(uint64_t{aOffset} + aLen, length);
    if (newLength > 0xFFFFFFFFu)
        throw EqxSegmentedBlobEngineException(qxeBlobTooLarge, u"BLOB size exceeds maximum size.");
    const auto* data = static_cast<const uint8_t*>(aBlob);
    const auto total = uint32_t(newLength);
    if (kind != kIndex) {
        // The old data (at most one segment) with the write laid over it.
        std::vector<uint8_t> old(root.data + 1, root.data + 1 + length);
        // The old bytes are a copy by now, because the steps below rewrite the segment they came
        // from.
        root.block.Release();
        // Up to 11 bytes the root keeps its 13 bytes, and with the same length its size does not
        // change either. No new space is needed, so a failure here means damage.
        if (total <= kSmallMax || total == length) {
            old.resize(total);
            std::memcpy(old.data() + aOffset, data, aLen);
            if (!SetRootData(aTrans, aBlobNr, old.data(), total))
                Corrupt(aBlobNr, "a root does not keep its size");
            return;
        }
        // The total exceeds the old length, so the write covers everything from aOffset on, and
        // the old data before it is all that must be kept. Length 20 with 30 bytes written at 15
        // gives 15 old and 30 new bytes in a segment of 46.
        if (uint8_t* grown = ResizeInPlace(aTrans, aBlobNr, total + 1)) {
            grown[0] = kSegmentLeaf;
            if (aOffset != 0)
                std::memcpy(grown + 1, old.data(), aOffset);
            std::memcpy(grown + 1 + aOffset, data, aLen);
            return;
        }
        // The root cannot hold the data, so all of it goes into leaves and the root becomes their
        // index.
        std::vector<Link> links;
        NewLeaves(aTrans, old.data(), aOffset, data, aLen, 0, links);
        SetRootLinks(aTrans, aBlobNr, std::move(links));
        return;
    }
    // These links stay right through OverwriteNode, which changes bytes but no ends or references.
    std::vector<Link> links = Links(root, 0, 0);
    root.block.Release();
    // With a length of 1000, 300 bytes at offset 900 overwrite 100 and leave 200 to append.
    if (aOffset < length) {
        const uint32_t n = std::min(aLen, length - aOffset);
        OverwriteNode(aTrans, aBlobNr, 0, length, aOffset, data, n, 0);
        data += n;
        aLen -= n;
    }
    if (aLen == 0)
        return;
    // Appending: the rightmost path grows.
    Link last = links.back();
    const uint32_t lastStart = links.size() > 1 ? links[links.size() - 2].end : 0;
    std::vector<Link> extra;
    Grow(aTrans, last, lastStart, data, aLen, extra, 1);
    links.back() = last;
    // The list may now be longer than one node allows; SetRootLinks packs it as needed.
    links.insert(links.end(), extra.begin(), extra.end());
    SetRootLinks(aTrans, aBlobNr, std::move(links));
}

// ---- truncating and freeing ----

void TqxSegmentedBlobEngine::TruncateNode(TqxBaseTransaction* aTrans, TqxHeapRef aRef,
                                          uint32_t aStart, uint32_t aEnd, uint32_t aLen,
                                          uint32_t aDepth) {
    if (aDepth > kMaxDepth)
        Corrupt(aRef, "the tree is deeper than any BLOB's");
    std::vector<Link> links;
    {
        const Segment node = Get(aTrans, aRef, false);
        links = Links(node, aStart, aEnd);
    }
    // Children wholly beyond aLen go, from the last backwards.
    while (links.size() > 1 && links[links.size() - 2].end >= aLen) {
        // With ends 100, 250 and 400 and an aLen of 250, the third child goes, as the one before
        // it reaches 250 already; then 100 is below 250 and the loop stops. One child is kept in
        // every case, so aLen must lie beyond aStart.
        FreeTree(aTrans, links.back().ref, aDepth + 1);
        links.pop_back();
    }
    Link& last = links.back();
    const uint32_t start = links.size() > 1 ? links[links.size() - 2].end : aStart;
    if (last.end > aLen) {
        uint8_t kind;
        {
            const Segment child = Get(aTrans, last.ref, false);
            kind = child.data[0];
            if (kind == kSegmentLeaf && child.size - 1u != last.end - start)
                Corrupt(last.ref, "a leaf holds other bytes than its link says");
        }
        if (kind == kSegmentLeaf) {
            // A leaf from 100 to 250 cut at 180 becomes 1 + 180 - 100 = 81 bytes. At least one
            // byte of data stays, as start is below aLen.
            if (ResizeInPlace(aTrans, last.ref, 1 + aLen - start) == nullptr)
                Corrupt(last.ref, "a leaf does not shrink");
        } else {
            TruncateNode(aTrans, last.ref, start, last.end, aLen, aDepth + 1);
        }
        // Links copied from this node must show the new end, as Links checks a child's last end
        // against its parent's.
        last.end = aLen;
    }
    uint8_t* node = ResizeInPlace(aTrans, aRef, 1 + kLinkSize * uint32_t(links.size()));
    if (node == nullptr)
        Corrupt(aRef, "an index node does not shrink");
    const std::vector<uint8_t> bytes = encodeLinks(links, 0, links.size());
    std::memcpy(node, bytes.data(), bytes.size());
}

// A reference can be truncated to 0 alone, which turns it into an empty BLOB; the file or BLOB it
// named is left as it is.
void TqxSegmentedBlobEngine::Truncate(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                      uint32_t aLen) {
    Segment root = Root(aTrans, aBlobNr, true);
    const uint8_t kind = root.data[0];
    if (kind > kLinkWide)
        BadKind();
    if (isReference(kind) && aLen != 0)
        throw EqxSegmentedBlobEngineException(qxeFieldReadOnly);
    const uint32_t length = DataLength(root);
    if (aLen > length)
        throw EqxSegmentedBlobEngineException(
            qxeInvalidBlobLength,
            "Truncate length is greater than length of BLOB [%s, (%d), offset %d, length %d]",
            bbeBlobFile->GetfiName(), static_cast<int32_t>(aBlobNr), static_cast<int32_t>(aLen),
            static_cast<int32_t>(length));
    // For a reference the length is that of its body and says nothing here, so it goes on to be
    // cleared.
    if (aLen == length && !isReference(kind))
        return;
    if (kind != kIndex) {
        // Copied first, because SetRootData rewrites the root. Nothing of a reference's body is
        // kept.
        std::vector<uint8_t> kept(root.data + 1, root.data + 1 + (isReference(kind) ? 0 : aLen));
        root.block.Release();
        if (!SetRootData(aTrans, aBlobNr, kept.data(), uint32_t(kept.size())))
            Corrupt(aBlobNr, "a root does not shrink");
        return;
    }
    root.block.Release();
    if (aLen == 0) {
        // TruncateNode keeps at least one child, so cutting to nothing needs its own path. The
        // links are copied out before the children they lead to are freed.
        std::vector<Link> links;
        {
            const Segment again = Root(aTrans, aBlobNr, false);
            links = Links(again, 0, length);
        }
        for (const Link& link : links)
            FreeTree(aTrans, link.ref, 1);
        // An index root has at least 13 bytes, so the empty one needs no more room than is there.
        SetRootData(aTrans, aBlobNr, nullptr, 0);
        return;
    }
    TruncateNode(aTrans, aBlobNr, 0, length, aLen, 0);
    // A tree left with one child: its data into the root when it fits one
    // segment, else its index's links up into the root while they fit.
    for (uint32_t depth = 0; depth <= kMaxDepth; ++depth) {
        std::vector<Link> links;
        {
            const Segment again = Root(aTrans, aBlobNr, false);
            links = Links(again, 0, aLen);
        }
        // With two or more children the index is needed as it is.
        if (links.size() != 1)
            return;
        if (aLen + 1 <= MaxSegment()) {
            // The data is gathered in memory first, since storing it in the root overwrites the
            // link that leads to it.
            TqxMemoryStream data;
            uint32_t left = aLen;
            {
                TqxStreamFiller out(data, left);
                ReadNode(aTrans, aBlobNr, 0, aLen, 0, left, out, 0);
            }
            // The children are freed only after the root has taken the data. If it does not, the
            // tree stays as it is and remains valid.
            if (!SetRootData(aTrans, aBlobNr, static_cast<const uint8_t*>(data.Memory()), aLen))
                return;
            FreeTree(aTrans, links[0].ref, 1);
            return;
        }
        std::vector<Link> below;
        {
            const Segment child = Get(aTrans, links[0].ref, false);
            if (child.data[0] != kIndex)
                return;
            below = Links(child, 0, aLen);
        }
        // The links move up unchanged, as their ends count from the BLOB's start. If the root has
        // no room for them, the extra level stays.
        uint8_t* root = ResizeInPlace(aTrans, aBlobNr, 1 + kLinkSize * uint32_t(below.size()));
        if (root == nullptr)
            return;
        const std::vector<uint8_t> bytes = encodeLinks(below, 0, below.size());
        std::memcpy(root, bytes.data(), bytes.size());
        // Frees the index node alone: its children now hang from the root. The next round looks
        // whether another single link is left.
        FreeSegment(aTrans, links[0].ref);
    }
}

// Truncating an index root to 0 frees all below it and leaves an empty root, which is then freed
// like any other. For a reference just the root goes. A root of unknown kind is left alone.
void TqxSegmentedBlobEngine::DeleteBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) {
    uint8_t kind;
    {
        const Segment root = Root(aTrans, aBlobNr, false);
        kind = root.data[0];
    }
    if (kind > kLinkWide)
        return;
    if (kind == kIndex)
        Truncate(aTrans, aBlobNr, 0);
    FreeSegment(aTrans, aBlobNr);
}

// Frees a BLOB only if it is empty, and tells whether it did. Without a transaction nothing is
// looked up or changed.
bool TqxSegmentedBlobEngine::FreeBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) {
    if (aTrans == nullptr)
        return false;
    {
        const Segment root = Root(aTrans, aBlobNr, false);
        if (root.data[0] != kEmpty)
            return false;
    }
    FreeSegment(aTrans, aBlobNr);
    return true;
}

void qxseRegisterSegmentedBlobEngine() {
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseBlobEngine::StaticClass(),
                                        &TqxBaseBlobEngine::CheckValid);
    TqxBaseSubEngine::RegisterEngineClass(TqxSegmentedBlobEngine::StaticClass(),
                                          qxDefaultStorageEngine);
}

// Undoes the registration in reverse order, the engine before its base class.
void qxseUnregisterSegmentedBlobEngine() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxSegmentedBlobEngine::StaticClass());
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseBlobEngine::StaticClass());
}

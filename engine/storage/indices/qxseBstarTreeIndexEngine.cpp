// B*-tree index nodes.
//
// A node is an index block ("QXIH") of the index's file (little-endian):
//
//    0        16        24     28     32      34      36   37    40
//    | common | change  | prev | next | first | count | kind | idx | entries ...
//    | header | counter | leaf | leaf | slot  |       | 1/2  | no. |
//
// The change counter grows by 1 whenever the node is read for modification;
// a new node starts with 0 in its low 32 bits, the low 16 bits of the
// creating transaction's LSN above and a random number in the top 16, so
// that a path can tell its leaf changed or was replaced. kind is 1 for an
// internal node, 2 for a leaf; idx is the low byte of the index number.
//
// Internal node (first slot always 0), N = count:
//
//    40     44      44+K  ...
//    | P0 | key 0 | P1 | key 1 | ... | key N-1 | PN |
//
// with K = ieNodeKeyLength (the key, plus the 8-byte record reference when
// references are part of the key). Key i is the largest entry of the subtree
// under Pi: a search entry equal to key i follows Pi, a larger one Pi+1.
//
// Leaf: slots of the key and its 8-byte reference (the reference alone for
// reference keys). The used slots are the window [first, first + count),
// which floats inside the node so that an insert or delete moves the smaller
// part. Leaves are chained in key order through prev and next (-1: none);
// internal nodes hold -1 in both.
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <typeinfo>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/indices/qxseBstarTreeBulkBuilder.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace {

constexpr uint32_t kPrevOffset = 24;
constexpr uint32_t kNextOffset = 28;
constexpr uint32_t kFirstOffset = 32;
constexpr uint32_t kCountOffset = 34;
constexpr uint32_t kKindOffset = 36;
constexpr uint32_t kIndexNumberOffset = 37;
constexpr uint32_t kEntriesOffset = 40;
static_assert(qxIndexChangeCounterOffset + 8 == kPrevOffset && kPrevOffset + 4 == kNextOffset &&
              kNextOffset + 4 == kFirstOffset && kFirstOffset + 2 == kCountOffset &&
              kCountOffset + 2 == kKindOffset && kKindOffset + 1 == kIndexNumberOffset &&
              kIndexNumberOffset + 3 == kEntriesOffset);

constexpr uint8_t kInternal = 1;
constexpr uint8_t kLeaf = 2;
constexpr uint32_t kNone = qxNoBlockNumber;

uint16_t firstOf(const uint8_t* aNode) {
    return qxGetLE16(aNode + kFirstOffset);
}
uint16_t countOf(const uint8_t* aNode) {
    return qxGetLE16(aNode + kCountOffset);
}
void setWindow(uint8_t* aNode, int32_t aFirst, int32_t aCount) {
    qxPutLE16(aNode + kFirstOffset, uint16_t(aFirst));
    qxPutLE16(aNode + kCountOffset, uint16_t(aCount));
}
TqxBlockNumber prevOf(const uint8_t* aNode) {
    return qxGetLE32(aNode + kPrevOffset);
}
TqxBlockNumber nextOf(const uint8_t* aNode) {
    return qxGetLE32(aNode + kNextOffset);
}
uint64_t counterOf(const uint8_t* aNode) {
    return qxGetLE64(aNode + qxIndexChangeCounterOffset);
}
TqxLSN lsnOf(const uint8_t* aNode) {
    return TqxBlockCommonHeader::Decode(aNode).bchLSN;
}

// Whether a sibling of aSibling entries lends some to a node of aCount
// below its least fill rather than the two merging. A leaf a run of deletes
// left may hold far fewer than one below its least fill: a sibling lends to
// it only where the two hold enough to leave both at their least fill, and
// else they fit in one leaf. For a node one below its least fill (an
// internal node always, a leaf after a single delete) that is a sibling
// above its least fill.
bool Lends(bool aLeaf, int32_t aMax, int32_t aCount, int32_t aSibling) {
    const int32_t least = (aMax + 1) / 2;
    return aLeaf ? aSibling + aCount >= 2 * least : aSibling > least;
}

bool goesLeft(TqxSearchKeyAction aAction) {
    return aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaGreater;
}
bool goesRight(TqxSearchKeyAction aAction) {
    return aAction == skaEqualLast || aAction == skaSmallerEqual || aAction == skaSmaller;
}
bool upward(TqxSearchKeyAction aAction) {
    return aAction == skaGreaterEqual || aAction == skaGreater || aAction == skaAnyGreaterEqual ||
           aAction == skaAnyGreater;
}
bool downward(TqxSearchKeyAction aAction) {
    return aAction == skaSmallerEqual || aAction == skaSmaller || aAction == skaAnySmallerEqual ||
           aAction == skaAnySmaller;
}

} // namespace

// A held node.
struct TqxStaticKeyBstarTreeIndexEngine::Node {
    TqxHeldBlock block;
    TqxBlockNumber number = kNone;
    // Read for modification.
    bool dirty = false;
    // Read where a pin of the lookup's path keeps it: block only shows the
    // image and gives nothing back.
    bool kept = false;

    uint8_t* p() const { return block.Bytes(); }
    explicit operator bool() const { return bool(block); }
    bool IsLeaf() const { return p()[kKindOffset] == kLeaf; }
    int32_t First() const { return firstOf(p()); }
    int32_t Count() const { return countOf(p()); }
    int32_t End() const { return First() + Count(); }
};

// What a search in a node compares and how it goes on at equal entries.
struct TqxStaticKeyBstarTreeIndexEngine::Search {
    enum Mode : uint8_t { Exact, Action, Plain };
    const uint8_t* key;
    TqxRefNr refNr;
    int32_t fieldCount;
    int32_t partialLen;
    TqxSearchKeyAction action;
    Mode mode;
};

// One level of a descent: the node and the slot of the pointer taken.
struct TqxStaticKeyBstarTreeIndexEngine::Level {
    TqxBlockNumber block;
    int32_t slot;
};

// What a descent needs of the index header.
struct TqxStaticKeyBstarTreeIndexEngine::Tree {
    TqxBlockNumber root;
    uint32_t pages;
};

// The path of the last descent of a run of sorted deletes (DeleteKeyAlong):
// its levels, the leaf it reached and the root it started from; no leaf
// when it no longer serves.
struct TqxStaticKeyBstarTreeIndexEngine::DescentMemo {
    std::vector<Level> levels;
    TqxBlockNumber leaf = kNone;
    TqxBlockNumber root = kNone;
    // The run's deletes in the changed leaf just left it at its least fill:
    // ChangedLeaf would read it only to refuse it.
    bool changedAtLeast = false;
};

// The bounds a descent's separators give the node it reaches: every entry
// below it lies above the low one and at or below the high one (none: no
// bound on that side). A descent copies nothing: it notes where each bound
// lies (node and key position), and, when it holds them, keeps the nodes
// they lie in held (at most two) with the separators where it read them.
// A lookup does not hold them: it needs them only when it misses, and
// reads them then (Hold).
struct TqxStaticKeyBstarTreeIndexEngine::Bounds {
    explicit Bounds(bool aHold) : hold(aHold) {}

    // Node aNode's separators on both sides of the pointer taken at aSlot
    // of its aCount, at aLow and aHigh (nullptr at the node's edge: the
    // bound from above stays). Holding, it takes aNode when it gives one.
    void Take(Node& aNode, int32_t aSlot, int32_t aCount, const uint8_t* aLow,
              const uint8_t* aHigh) {
        if (aSlot > 0) {
            lowBlock = aNode.number;
            lowSlot = aSlot - 1;
        }
        if (aSlot < aCount) {
            highBlock = aNode.number;
            highSlot = aSlot;
        }
        if (!hold)
            return;
        if (aSlot > 0 && aSlot < aCount) {
            lowNode = std::move(aNode);
            if (highNode)
                highNode = Node{};
            low = aLow;
            high = aHigh;
        } else if (aSlot < aCount) {
            highNode = std::move(aNode);
            high = aHigh;
        } else if (aSlot > 0) {
            // The high bound may lie in the node of the low one.
            if (!highNode)
                highNode = std::move(lowNode);
            lowNode = std::move(aNode);
            low = aLow;
        }
    }
    bool HasLow() const { return lowBlock != kNone; }
    bool HasHigh() const { return highBlock != kNone; }

    bool hold;
    // Where the bounds lie (kNone: no bound).
    TqxBlockNumber lowBlock = kNone;
    TqxBlockNumber highBlock = kNone;
    int32_t lowSlot = 0;
    int32_t highSlot = 0;
    // Held: the separators, in the node of the low bound, and of the high
    // one when it is another node (highNode empty: the high bound, if any,
    // lies in lowNode).
    const uint8_t* low = nullptr;
    const uint8_t* high = nullptr;
    Node lowNode;
    Node highNode;
};

// A path with the leaf it stands in, held while it moves.
class TqxStaticKeyBstarTreeIndexEngine::Walk {
public:
    // Entries the transaction holds back of the index are made first.
    Walk(TqxBaseIndexEngine& aIndex, TqxBaseTransaction* aTrans,
         TqxStaticKeyBstarTreeIndexPath& aPath)
        : trans(aTrans), path(aPath) {
        aIndex.MakeDeferredKeys(aTrans);
    }

    // Whether aNode's keys were found rising by this walk, as the node is
    // now (its image, number and change counter as when checked): a walk
    // of many steps in one leaf checks it once, not at every step.
    bool CheckedRising(const Node& aNode) const {
        return aNode.p() == checkedImage && aNode.number == checkedNumber &&
               counterOf(aNode.p()) == checkedCounter;
    }
    void NoteCheckedRising(const Node& aNode) {
        checkedImage = aNode.p();
        checkedNumber = aNode.number;
        checkedCounter = counterOf(aNode.p());
    }

    TqxBaseTransaction* trans;
    TqxStaticKeyBstarTreeIndexPath& path;
    Node leaf;

private:
    const uint8_t* checkedImage = nullptr;
    TqxBlockNumber checkedNumber = kNone;
    uint64_t checkedCounter = 0;
};

struct TreeCheck {
    uint32_t pages = 0;
    uint32_t keys = 0;
    int32_t leafDepth = -1;
    TqxBlockNumber lastLeaf = kNone;
};

// ---- geometry ----

TqxBstarTreeGeometry TqxBstarTreeGeometry::Compute(uint32_t aUsable, uint32_t aKeyLength,
                                                   bool aDups, bool aKeysAreRefs) {
    TqxBstarTreeGeometry g{};
    uint32_t length = aKeyLength > 32 ? (aKeyLength + 3) / 4 * 4 : aKeyLength;
    if (aKeyLength == 0 || length > 0xFFFF - 16 || aUsable > 0xFFFF)
        throw EqxStaticKeyBstarTreeIndexEngineException(
            qxeCorruptHeader, "Keys of %u bytes do not fit blocks of %u usable bytes", aKeyLength,
            aUsable);
    g.ieDescKeyLength = uint16_t(length);
    g.ieAddKeyRefsToKeys = aDups && !aKeysAreRefs;
    g.ieNodeKeyLength = uint16_t(length + (g.ieAddKeyRefsToKeys ? 8 : 0));
    g.ieSizeOfInternalNodeKeyPair = uint16_t(g.ieNodeKeyLength + 4);
    g.ieSizeOfLeafNodeKeyPair = uint16_t(length + (aKeysAreRefs ? 0 : 8));
    g.ieMaxInternalNodeKeyCount =
        uint16_t(aUsable < 44 ? 0 : (aUsable - 44) / g.ieSizeOfInternalNodeKeyPair);
    g.ieMaxLeafNodeKeyCount =
        uint16_t(aUsable < 40 ? 0 : (aUsable - 40) / g.ieSizeOfLeafNodeKeyPair);
    if (g.ieMaxInternalNodeKeyCount < 4 || g.ieMaxLeafNodeKeyCount < 3)
        throw EqxStaticKeyBstarTreeIndexEngineException(
            qxeCorruptHeader,
            "Keys of %u bytes do not fit blocks of %u usable bytes: %u internal and %u leaf "
            "entries",
            aKeyLength, aUsable, unsigned(g.ieMaxInternalNodeKeyCount),
            unsigned(g.ieMaxLeafNodeKeyCount));
    return g;
}

// ---- path ----

void TqxStaticKeyBstarTreeIndexPath::Assign(const TqxBaseIndexPath& aSource) {
    TqxBaseIndexPath::Assign(aSource);
    // A path of this class itself (every path of this engine) is known
    // without a cast's search.
    const auto* source = typeid(aSource) == typeid(TqxStaticKeyBstarTreeIndexPath)
                             ? static_cast<const TqxStaticKeyBstarTreeIndexPath*>(&aSource)
                             : dynamic_cast<const TqxStaticKeyBstarTreeIndexPath*>(&aSource);
    if (source != nullptr) {
        bpipPage = source->bpipPage;
        bpipItem = source->bpipItem;
        bpipIdentCounter = source->bpipIdentCounter;
        bpipLSN = source->bpipLSN;
    }
}

void TqxStaticKeyBstarTreeIndexPath::Clear() {
    TqxBaseIndexPath::Clear();
    // The leaf stood in serves the next lookup that falls inside it.
    if (bipKeptLeaf.Holds()) {
        bipLastLeaf.TakeOver(bipKeptLeaf);
        bpipLastLeaf = bpipPage;
    }
    bpipPage = 0;
    bpipItem = 0;
    bpipIdentCounter = 0;
    bpipLSN = 0;
}

// ---- engine ----

TqxStaticKeyBstarTreeIndexEngine::TqxStaticKeyBstarTreeIndexEngine(
    TqxBaseIndicesEngine& aIndicesEngine, TqxIndexDescriptor& aDescriptor,
    std::unique_ptr<TqxBaseKeyEngine> aKeyEngine)
    : TqxBaseIndexEngine(aIndicesEngine, aDescriptor, std::move(aKeyEngine)),
      ieRecordEngine(aIndicesEngine.biseRecordEngine),
      geometry_(TqxBstarTreeGeometry::Compute(bieIndexFile->GetfiBlockSizeBytes(),
                                              bieKeyEngine->KeyLength(), bieDups, bieKeysAreRefs)) {
    // With at least 2 children per internal node below the root, no tree of
    // a file of 2^32 blocks is deeper than this.
    maxDepth_ = 34;
    scratch_.resize(
        size_t(geometry_.ieMaxInternalNodeKeyCount + 2) * geometry_.ieSizeOfInternalNodeKeyPair +
        size_t(geometry_.ieMaxLeafNodeKeyCount) * geometry_.ieSizeOfLeafNodeKeyPair + 64);
    separator_.resize(geometry_.ieNodeKeyLength);
    integerKeys_ = TqxIntegerKeyCompare::For(*bieKeyEngine);
    if (!integerKeys_)
        numberKeys_ = TqxNumberKeyCompare::For(*bieKeyEngine);
    if (ieRecordEngine != nullptr)
        record_.resize(ieRecordEngine->breRecordLength);
}

TqxStaticKeyBstarTreeIndexEngine::~TqxStaticKeyBstarTreeIndexEngine() = default;

void TqxStaticKeyBstarTreeIndexEngine::CheckValidDescriptor(TqxDictionaryItem& aIndexDescriptor) {
    auto& index = static_cast<TqxIndexDescriptor&>(aIndexDescriptor);
    TqxBaseIndexEngine::CheckValidDescriptor(index);
    TqxBaseKeyDescriptor& key = *index.KeyDescriptor();
    const bool refs = dynamic_cast<TqxRefKeyDescriptor*>(&key) != nullptr;
    const bool dups =
        !refs && (index.Dups() == idAll || (index.Dups() == idNull && key.CanContainNulls()));
    uint32_t length = uint32_t(key.KeyLength());
    if (length > 32)
        length = (length + 3) / 4 * 4;
    const uint32_t internal = 32 * (dups ? 1 : 0) + 4 * length + 60;
    const uint32_t leaf = 3 * (length + (refs ? 0 : 8)) + 40;
    const uint32_t needed = internal > leaf ? internal : leaf;
    TqxDataDictionary* dictionary = index.FindParent<TqxDataDictionary>();
    TqxFileDescriptor* file = index.IndexFile();
    if (dictionary == nullptr || file == nullptr)
        return;
    int code = file->BlockSize();
    while (code <= qxbs64k && dictionary->UsableBlockSize(TqxBlockSize(code)) < needed)
        ++code;
    if (code > qxbs64k)
        throw EqxStaticKeyBstarTreeIndexEngineException(
            qxeKeyTooLarge, "Maximum key size has been exceeded. Index: #%d %s", index.Number(),
            index.Name());
    if (code != file->BlockSize())
        file->SetBlockSize(TqxBlockSize(code));
}

std::unique_ptr<TqxBaseIndexPath> TqxStaticKeyBstarTreeIndexEngine::CreateIndexPath() {
    return std::make_unique<TqxStaticKeyBstarTreeIndexPath>(this);
}

TqxStaticKeyBstarTreeIndexPath&
TqxStaticKeyBstarTreeIndexEngine::PathOf(TqxBaseIndexPath& aPath) const {
    if (aPath.bipIndexEngine != this || typeid(aPath) != typeid(TqxStaticKeyBstarTreeIndexPath))
        throw EqxStaticKeyBstarTreeIndexEngineException(
            qxeInvalidParameter, "The index path does not belong to index \"%s\"", bieIndexName);
    return static_cast<TqxStaticKeyBstarTreeIndexPath&>(aPath);
}

void TqxStaticKeyBstarTreeIndexEngine::Corrupt(TqxBlockNumber aBlock, const char* aWhat) const {
    throw EqxStaticKeyBstarTreeIndexEngineException(
        qxeCorruptFile, "Index \"%s\" of file \"%s\" is damaged at block %d: %s", bieIndexName,
        bieIndexFile->GetfiName(), static_cast<int32_t>(aBlock), aWhat);
}

void TqxStaticKeyBstarTreeIndexEngine::CorruptAt(TqxBlockNumber aBlock, int32_t aSlot,
                                                 const char* aWhat) const {
    char what[200];
    std::snprintf(what, sizeof what, "%s (key position %d)", aWhat, static_cast<int>(aSlot));
    Corrupt(aBlock, what);
}

TqxStaticKeyBstarTreeIndexEngine::Node
TqxStaticKeyBstarTreeIndexEngine::Fetch(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                                        bool aDirty) const {
    Node node;
    node.block = qxReadIndexBlock(*bieIndexFile, aTrans, aBlock, aDirty, bieIndicesEngine->bseID);
    node.number = aBlock;
    node.dirty = aDirty;
    CheckNode(node);
    return node;
}

void TqxStaticKeyBstarTreeIndexEngine::CheckNode(const Node& aNode) const {
    const uint8_t* p = aNode.p();
    const uint32_t first = firstOf(p);
    const uint32_t count = countOf(p);
    switch (p[kKindOffset]) {
    case kInternal:
        if (first != 0 || count > geometry_.ieMaxInternalNodeKeyCount)
            Corrupt(aNode.number, "the keys of an internal node lie outside it");
        break;
    case kLeaf:
        if (first + count > geometry_.ieMaxLeafNodeKeyCount)
            Corrupt(aNode.number, "the key window of a leaf lies outside it");
        break;
    default:
        Corrupt(aNode.number, "it is no node of a tree");
    }
}

TqxStaticKeyBstarTreeIndexEngine::Node
TqxStaticKeyBstarTreeIndexEngine::NewNode(TqxBaseIndexHeaderAccess& aHeader, uint8_t aKind) {
    static thread_local std::minstd_rand random{std::random_device{}()};
    Node node;
    node.block = qxNewBlock(aHeader.FileHeader(true), aHeader.bhaTrans, bieIndicesEngine->bseID);
    uint8_t* p = node.p();
    node.number = TqxBlockCommonHeader::Decode(p).bchThisBlock;
    qxPutLE32(p, qxIndexBlockSignature);
    // Zeros after the common header already (qxNewBlock).
    static_assert(qxIndexChangeCounterOffset == TqxBlockCommonHeader::kSize);
    const uint64_t seed =
        uint64_t(random() % 65535) << 48 | (uint64_t(aHeader.bhaTrans->btLSN) & 0xFFFF) << 32;
    qxPutLE64(p + qxIndexChangeCounterOffset, seed);
    qxPutLE32(p + kPrevOffset, kNone);
    qxPutLE32(p + kNextOffset, kNone);
    p[kKindOffset] = aKind;
    p[kIndexNumberOffset] = uint8_t(bieIndexNumber);
    aHeader.SetIndexPageCount(aHeader.GetIndexPageCount() + 1);
    return node;
}

void TqxStaticKeyBstarTreeIndexEngine::FreeNode(TqxBaseIndexHeaderAccess& aHeader,
                                                TqxBlockNumber aBlock) {
    const uint32_t pages = aHeader.GetIndexPageCount();
    if (pages == 0)
        Corrupt(aBlock, "the index header counts fewer nodes than the tree has");
    TqxBaseFileHeaderAccess& file = aHeader.FileHeader(true);
    if (holdFreed_) {
        freed_.reserve(freed_.size() + 1);
        file.RetireBlock(aHeader.bhaTrans, aBlock);
        freed_.push_back(aBlock);
    } else {
        file.DeleteBlock(aHeader.bhaTrans, aBlock);
    }
    aHeader.SetIndexPageCount(pages - 1);
}

void TqxStaticKeyBstarTreeIndexEngine::ListFreedNodes(TqxBaseTransaction* aTrans) {
    holdFreed_ = false;
    if (freed_.empty())
        return;
    std::vector<TqxBlockNumber> blocks = std::move(freed_);
    freed_.clear();
    std::sort(blocks.begin(), blocks.end(), std::greater<>());
    auto header = CreateHeaderAccess(aTrans, false, 0, 0, false);
    TqxBaseFileHeaderAccess& file = header->FileHeader(true);
    for (const TqxBlockNumber block : blocks)
        file.ListRetiredBlock(aTrans, block);
}

// ---- keys in nodes ----

TqxRefNr TqxStaticKeyBstarTreeIndexEngine::LeafRef(const uint8_t* aNode, int32_t aSlot) const {
    const uint8_t* entry =
        aNode + kEntriesOffset + uint32_t(aSlot) * geometry_.ieSizeOfLeafNodeKeyPair;
    return static_cast<TqxRefNr>(
        qxGetLE64(bieKeysAreRefs ? entry : entry + geometry_.ieDescKeyLength));
}

void TqxStaticKeyBstarTreeIndexEngine::PutLeafEntry(uint8_t* aNode, int32_t aSlot,
                                                    const uint8_t* aKey, TqxRefNr aRefNr) const {
    uint8_t* entry = aNode + kEntriesOffset + uint32_t(aSlot) * geometry_.ieSizeOfLeafNodeKeyPair;
    const uint32_t length = bieKeyEngine->KeyLength();
    std::memcpy(entry, aKey, length);
    // A key as long as the entry's key part has no tail to clear.
    if (geometry_.ieDescKeyLength > length)
        std::memset(entry + length, 0, geometry_.ieDescKeyLength - length);
    if (!bieKeysAreRefs)
        qxPutLE64(entry + geometry_.ieDescKeyLength, static_cast<uint64_t>(aRefNr));
}

int TqxStaticKeyBstarTreeIndexEngine::CompareEntries(const uint8_t* aKey1, TqxRefNr aRef1,
                                                     const uint8_t* aKey2, TqxRefNr aRef2) const {
    const int c = bieKeyEngine->CompareKey(aKey1, aKey2);
    if (c != 0 || bieKeysAreRefs)
        return c;
    return aRef1 < aRef2 ? -1 : aRef1 > aRef2 ? 1 : 0;
}

int TqxStaticKeyBstarTreeIndexEngine::CompareSeparators(const uint8_t* aFirst,
                                                        const uint8_t* aSecond) const {
    const int c = bieKeyEngine->CompareKey(aFirst, aSecond);
    if (c != 0 || !geometry_.ieAddKeyRefsToKeys)
        return c;
    const uint64_t a = qxGetLE64(aFirst + geometry_.ieDescKeyLength);
    const uint64_t b = qxGetLE64(aSecond + geometry_.ieDescKeyLength);
    return static_cast<TqxRefNr>(a) < static_cast<TqxRefNr>(b)   ? -1
           : static_cast<TqxRefNr>(a) > static_cast<TqxRefNr>(b) ? 1
                                                                 : 0;
}

TqxStaticKeyBstarTreeIndexEngine::Search
TqxStaticKeyBstarTreeIndexEngine::ExactSearch(const uint8_t* aKey, TqxRefNr aRefNr) const {
    return {aKey, aRefNr,        0,
            0,    skaEqualFirst, geometry_.ieAddKeyRefsToKeys ? Search::Exact : Search::Plain};
}

namespace {

// The bytes of a node's remaining search window that SearchNode asks for
// in one go: 16 lines.
constexpr uint32_t kSearchWindowBytes = 1024;

} // namespace

int32_t TqxStaticKeyBstarTreeIndexEngine::SearchNode(const uint8_t* aNode, const Search& aSearch,
                                                     bool& aFound) const {
    const bool leaf = aNode[kKindOffset] == kLeaf;
    const uint32_t pair =
        leaf ? geometry_.ieSizeOfLeafNodeKeyPair : geometry_.ieSizeOfInternalNodeKeyPair;
    const uint8_t* keys = aNode + (leaf ? kEntriesOffset : kEntriesOffset + 4);
    const TqxBaseKeyEngine& engine = *bieKeyEngine;
    int32_t low = leaf ? firstOf(aNode) : 0;
    int32_t high = low + countOf(aNode) - 1;
    int32_t result = -1;
    aFound = false;
    // A search on the whole key takes the key engine's whole-key walk, the
    // cheaper one.
    const bool whole = aSearch.partialLen == 0 &&
                       (aSearch.fieldCount == 0 || aSearch.fieldCount == bieMaxFieldCount);
    // The node is most often not in the processor's cache, and each probe
    // waits for the key it reads: the keys of the first three probes, known
    // before any is read, are asked for at once.
    if (high - low >= 14) {
        const auto ask = [keys, pair](int32_t aSlot) {
            __builtin_prefetch(keys + uint32_t(aSlot) * pair);
        };
        // The middle, the middles of its two halves and of their halves.
        const int32_t m = (low + high) / 2;
        const int32_t ml = (low + m - 1) / 2;
        const int32_t mh = (m + 1 + high) / 2;
        ask(m);
        ask(ml);
        ask(mh);
        ask((low + ml - 1) / 2);
        ask((ml + m) / 2);
        ask((m + mh) / 2);
        ask((mh + 1 + high) / 2);
    }
    // One integer field: the key sought is read once, not at every probe.
    const bool integer = integerKeys_ && (aSearch.mode == Search::Exact || whole);
    const TqxIntegerKeyCompare::TSought sought =
        integer ? integerKeys_->Sought(aSearch.key) : TqxIntegerKeyCompare::TSought{};
    // A plain search for a value stops at the first key equal to it: the
    // integer comparison's own loop, read as the part's type throughout.
    if (integer && aSearch.mode == Search::Plain && !sought.null)
        return integerKeys_->Find(sought, keys, pair, low, high, kSearchWindowBytes, aFound);
    // Once the keys left to probe lie within a few lines, all of them are
    // asked for at once: the probes after that wait for none.
    bool windowAsked = false;
    while (low <= high) {
        if (!windowAsked && uint32_t(high - low + 1) * pair <= kSearchWindowBytes) {
            const uint8_t* end = keys + uint32_t(high + 1) * pair;
            for (const uint8_t* line = keys + uint32_t(low) * pair; line < end; line += 64)
                __builtin_prefetch(line);
            __builtin_prefetch(end - 1);
            windowAsked = true;
        }
        const int32_t middle = (low + high) / 2;
        const uint8_t* stored = keys + uint32_t(middle) * pair;
        int c;
        if (integer)
            c = integerKeys_->Compare(sought, stored);
        else if (aSearch.mode == Search::Exact || whole)
            c = engine.CompareKey(aSearch.key, stored);
        else
            c = engine.CompareKey(aSearch.key, stored, aSearch.fieldCount, aSearch.partialLen);
        if (c == 0 && aSearch.mode == Search::Exact) {
            const auto ref = static_cast<TqxRefNr>(
                qxGetLE64(bieKeysAreRefs ? stored : stored + geometry_.ieDescKeyLength));
            c = aSearch.refNr < ref ? -1 : aSearch.refNr > ref ? 1 : 0;
        }
        if (c == 0) {
            aFound = true;
            if (aSearch.mode != Search::Action)
                return middle;
            result = middle;
            if (goesLeft(aSearch.action))
                high = middle - 1;
            else if (goesRight(aSearch.action))
                low = middle + 1;
            else
                return middle;
        } else if (c < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return aFound ? result : low;
}

void TqxStaticKeyBstarTreeIndexEngine::CorruptHeader(const char* aWhat) const {
    throw EqxStaticKeyBstarTreeIndexEngineException(
        qxeCorruptFile, "Index \"%s\" of file \"%s\" is damaged in its header: %s", bieIndexName,
        bieIndexFile->GetfiName(), aWhat);
}

TqxStaticKeyBstarTreeIndexEngine::Tree
TqxStaticKeyBstarTreeIndexEngine::TreeOf(TqxBaseIndexHeaderAccess& aHeader,
                                         uint32_t* aKeys) const {
    TqxBlockNumber root;
    uint32_t pages;
    uint32_t keys;
    aHeader.GetIndexCounts(root, pages, keys);
    const Tree tree{root, pages};
    if (tree.root == kNone && (tree.pages != 0 || keys != 0))
        CorruptHeader("it has no root but counts keys or nodes");
    if (tree.root != kNone && tree.pages == 0)
        CorruptHeader("it has a root but counts no nodes");
    if (aKeys != nullptr)
        *aKeys = keys;
    return tree;
}

namespace {

// The height cache's tag of a root image.
uint64_t rootTag(TqxBlockNumber aRoot, uint64_t aCounter, TqxLSN aLSN) {
    uint64_t mixed = aCounter * 0x9E3779B97F4A7C15ull ^ uint64_t(aLSN) * 0xC2B2AE3D27D4EB4Full;
    mixed ^= mixed >> 29;
    return uint64_t(aRoot) << 32 | (mixed & 0xFFFFFF) << 8;
}

} // namespace

int32_t TqxStaticKeyBstarTreeIndexEngine::CachedHeight(const Node& aRoot) const {
    const uint64_t kept = height_.load(std::memory_order_relaxed);
    const uint64_t tag = rootTag(aRoot.number, counterOf(aRoot.p()), lsnOf(aRoot.p()));
    return (kept & ~uint64_t(0xFF)) == tag ? int32_t(kept & 0xFF) : 0;
}

int32_t TqxStaticKeyBstarTreeIndexEngine::MeasureHeight(TqxBaseTransaction* aTrans,
                                                        const Node& aRoot,
                                                        uint32_t aPages) const {
    int32_t height = 1;
    if (aRoot.IsLeaf()) {
        if (aPages != 1)
            Corrupt(aRoot.number, "the root is a leaf, but the index header counts more nodes");
        if (prevOf(aRoot.p()) != kNone || nextOf(aRoot.p()) != kNone)
            Corrupt(aRoot.number, "the root is a leaf with neighbouring leaves");
    } else {
        // Both outer edges: the first leaf has no previous leaf, the last
        // no next one, and both lie at the same depth.
        int32_t depths[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const bool first = side == 0;
            const uint8_t* p = aRoot.p();
            Node node;
            for (int32_t depth = 1;; ++depth) {
                const uint32_t at = first ? 0 : uint32_t(countOf(p));
                const TqxBlockNumber block =
                    qxGetLE32(p + kEntriesOffset + at * geometry_.ieSizeOfInternalNodeKeyPair);
                if (depth > maxDepth_)
                    Corrupt(block, "the tree is deeper than any tree of the file can be");
                node = Fetch(aTrans, block, false);
                p = node.p();
                if (!node.IsLeaf())
                    continue;
                if (first ? prevOf(p) != kNone : nextOf(p) != kNone)
                    Corrupt(block, first ? "the first leaf has a previous leaf"
                                         : "the last leaf has a next leaf");
                depths[side] = depth + 1;
                break;
            }
        }
        if (depths[0] != depths[1])
            Corrupt(aRoot.number, "the leaves of the tree lie at different depths");
        height = depths[0];
        if (aPages < uint32_t(height))
            Corrupt(aRoot.number, "the index header counts fewer nodes than the tree has");
    }
    const uint64_t tag = rootTag(aRoot.number, counterOf(aRoot.p()), lsnOf(aRoot.p()));
    height_.store(tag | uint64_t(height), std::memory_order_relaxed);
    return height;
}

TqxStaticKeyBstarTreeIndexEngine::Node
TqxStaticKeyBstarTreeIndexEngine::Descend(TqxBaseTransaction* aTrans, const Tree& aTree,
                                          const Search* aSearch, bool aForward,
                                          std::vector<Level>* aLevels, Bounds* aBounds,
                                          Node* aRoot, bool aWrite, TqxBlockPins* aKept) const {
    if (aBounds == nullptr) {
        // Its outer keys inside the bounds, so that a key of the range the
        // separators named cannot lie in another leaf. A caller that takes
        // the bounds checks them itself where a leaf can mislead it: a
        // lookup that misses, a write.
        Bounds bounds(true);
        Node leaf = Descend(aTrans, aTree, aSearch, aForward, aLevels, &bounds, aRoot, aWrite);
        CheckLeafBounds(leaf, bounds, -1, false);
        return leaf;
    }
    Bounds& bounds = *aBounds;
    SizeRisingNodes(4 * size_t(aTree.pages));
    TqxBlockNumber block = aTree.root;
    Node node = aRoot != nullptr && *aRoot ? std::move(*aRoot) : Fetch(aTrans, block, false);
    int32_t height = CachedHeight(node);
    bool measured = height == 0;
    if (measured)
        height = MeasureHeight(aTrans, node, aTree.pages);
    // A descent that only ever took the first (last) pointer ends in the
    // first (last) leaf.
    bool leftmost = true;
    bool rightmost = true;
    // The node and slot whose pointer led here, for the messages.
    TqxBlockNumber parent = kNone;
    int32_t parentSlot = -1;
    for (int32_t depth = 0;; ++depth) {
        if (depth > maxDepth_)
            Corrupt(block, "the tree is deeper than any tree of the file can be");
        if (node.IsLeaf() != (depth == height - 1)) {
            // The height kept may be of an earlier tree: measure once.
            if (!measured) {
                Node root = Fetch(aTrans, aTree.root, false);
                height = MeasureHeight(aTrans, root, aTree.pages);
                measured = true;
            }
            if (node.IsLeaf() != (depth == height - 1)) {
                char what[160];
                std::snprintf(what, sizeof what, "%s (reached by key position %d of block %d)",
                              node.IsLeaf() ? "a leaf stands where an internal node belongs"
                                            : "an internal node stands where a leaf belongs",
                              static_cast<int>(parentSlot), static_cast<int>(parent));
                Corrupt(block, what);
            }
        }
        if (node.IsLeaf()) {
            // Only a height kept from an earlier tree takes a leaf for an
            // inner node: the leaf goes back held.
            if (node.kept)
                node = Fetch(aTrans, block, false);
            if (leftmost && prevOf(node.p()) != kNone)
                Corrupt(block, "the first leaf has a previous leaf");
            if (rightmost && nextOf(node.p()) != kNone)
                Corrupt(block, "the last leaf has a next leaf");
            // Keys out of order send a search in the leaf past the key it
            // looks for: checked once per change of the leaf (noted rising).
            CheckKeysRise(node);
            return node;
        }
        // A write goes by every separator of the nodes it passes: a split
        // or a merge moves them, and one out of order would route the keys
        // it writes, and later lookups, into the wrong subtree. One outside
        // the bounds above is the high bound of some leaf, whose last entry
        // the write finds differs from it, or misroutes the write to a leaf
        // whose own bounds refuse it.
        if (aWrite)
            CheckKeysRise(node);
        int32_t slot;
        if (aSearch != nullptr) {
            bool found;
            slot = SearchNode(node.p(), *aSearch, found);
        } else {
            slot = aForward ? 0 : node.Count();
        }
        const int32_t count = node.Count();
        leftmost = leftmost && slot == 0;
        rightmost = rightmost && slot == count;
        if (aLevels != nullptr)
            aLevels->push_back({block, slot});
        parent = block;
        parentSlot = slot;
        const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
        const uint8_t* at = node.p() + kEntriesOffset + uint32_t(slot) * ipair;
        block = qxGetLE32(at);
        // The separators on both sides of the pointer taken bound the
        // subtree below. They are not compared here: a search probes them
        // already (a key above the one before and at or below the one
        // after), the leaf reached is checked against them, and a search
        // that misses at the leaf's edge checks the neighbouring leaf
        // against them (CheckMissAtEdge), which finds a separator out of
        // order or outside its parent's bounds wherever it would hide a key.
        bounds.Take(node, slot, count, slot > 0 ? at + 4 - ipair : nullptr, at + 4);
        if (node && depth == 0 && aRoot != nullptr)
            *aRoot = std::move(node);
        else if (node && aKept != nullptr && !node.kept)
            aKept->Keep(*bieIndexFile, aTrans, node.number, std::move(node.block));
        node = Node{};
        // An inner node kept by an earlier lookup of the unchanged file is
        // read where it is kept: it passed Fetch's checks then.
        if (aKept != nullptr && depth + 2 < height) {
            if (const uint8_t* image = aKept->KeptBytes(*bieIndexFile, aTrans, block)) {
                node.block = TqxHeldBlock(const_cast<uint8_t*>(image), {});
                node.number = block;
                node.kept = true;
                continue;
            }
        }
        node = Fetch(aTrans, block, false);
    }
}

namespace {

// The tag of a node's image for the nodes found rising: never 0.
uint64_t risingTag(TqxBlockNumber aBlock, uint64_t aCounter) {
    uint64_t mixed = (aCounter ^ uint64_t(aBlock) << 40) * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 31;
    return mixed | 1;
}

} // namespace

TqxStaticKeyBstarTreeIndexEngine::RisingTable::RisingTable(size_t aSize)
    : size(aSize), entries(new RisingEntry[aSize]) {}

void TqxStaticKeyBstarTreeIndexEngine::GrowRisingNodes(size_t aPlaces) const {
    std::lock_guard<std::mutex> guard(risingLock_);
    const RisingTable* current = risingNodes_.load(std::memory_order_acquire);
    if (RisingNodesHold(current, aPlaces))
        return;
    size_t size = current != nullptr ? current->size : kqxMinRisingNodes;
    while (size < kqxMaxRisingNodes && size < aPlaces)
        size *= 2;
    auto table = std::make_unique<RisingTable>(size);
    // The notes so far move along; one noted meanwhile in the old table is
    // only checked again.
    if (current != nullptr)
        for (size_t i = 0; i < current->size; ++i) {
            const RisingEntry& each = current->entries[i];
            const uint64_t block = each.block.load(std::memory_order_relaxed);
            if (block != 0)
                table->Place(block, each.tag.load(std::memory_order_relaxed));
        }
    risingTables_.push_back(std::move(table));
    risingNodes_.store(risingTables_.back().get(), std::memory_order_release);
}

void TqxStaticKeyBstarTreeIndexEngine::RisingTable::Place(uint64_t aBlock, uint64_t aTag) {
    RisingEntry* pair = Pair(TqxBlockNumber(aBlock - 1));
    // The entry of this block, else an empty one, else one of the two by
    // the tag's bit.
    RisingEntry* at = &pair[(aTag >> 1) & 1];
    for (RisingEntry* each : {pair, pair + 1})
        if (each->block.load(std::memory_order_relaxed) == aBlock) {
            at = each;
            break;
        }
    if (at->block.load(std::memory_order_relaxed) != aBlock)
        for (RisingEntry* each : {pair, pair + 1})
            if (each->block.load(std::memory_order_relaxed) == 0) {
                at = each;
                break;
            }
    at->block.store(aBlock, std::memory_order_relaxed);
    at->tag.store(aTag, std::memory_order_relaxed);
}

void TqxStaticKeyBstarTreeIndexEngine::NoteKeysRise(const Node& aNode) const {
    RisingTable* table = risingNodes_.load(std::memory_order_acquire);
    if (table == nullptr)
        return;
    // A place of its own for every block up to this one: a tree whose
    // nodes lie among many other blocks of the file (the file's other
    // indices) met three of its nodes on one place often enough, and
    // checked their keys again at every visit.
    if (aNode.number >= table->size && table->size < kqxMaxRisingNodes) {
        SizeRisingNodes(size_t(aNode.number) + 1);
        table = risingNodes_.load(std::memory_order_acquire);
    }
    table->Place(uint64_t(aNode.number) + 1, risingTag(aNode.number, counterOf(aNode.p())));
}

bool TqxStaticKeyBstarTreeIndexEngine::NotedRising(const Node& aNode) const {
    const RisingTable* table = risingNodes_.load(std::memory_order_acquire);
    if (table == nullptr)
        return false;
    const uint64_t tag = risingTag(aNode.number, counterOf(aNode.p()));
    const RisingEntry* pair = table->Pair(aNode.number);
    return pair[0].tag.load(std::memory_order_relaxed) == tag ||
           pair[1].tag.load(std::memory_order_relaxed) == tag;
}

void TqxStaticKeyBstarTreeIndexEngine::CheckKeysRise(const Node& aNode) const {
    const uint8_t* p = aNode.p();
    if (NotedRising(aNode))
        return;
    const int32_t first = aNode.First();
    const int32_t end = aNode.End();
    if (aNode.IsLeaf()) {
        const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
        const uint8_t* entries = p + kEntriesOffset;
        for (int32_t i = first + 1; i < end; ++i) {
            // Integer keys are read once each up to the first that does not
            // rise; only that one is compared in full (by its reference
            // where the keys are equal).
            if (integerKeys_) {
                i = i - 1 +
                    integerKeys_->FirstNotRising(entries + uint32_t(i - 1) * pair, pair, end - i + 1);
                if (i >= end)
                    break;
            }
            const uint8_t* entry = entries + uint32_t(i - 1) * pair;
            const uint8_t* next = entry + pair;
            int c = CompareNodeKeys(entry, next);
            if (c == 0 && !bieKeysAreRefs) {
                const auto a = static_cast<TqxRefNr>(qxGetLE64(entry + geometry_.ieDescKeyLength));
                const auto b = static_cast<TqxRefNr>(qxGetLE64(next + geometry_.ieDescKeyLength));
                c = a < b ? -1 : a > b ? 1 : 0;
            }
            if (c >= 0)
                CorruptAt(aNode.number, i, "a key of a leaf does not lie above the one before it");
        }
    } else {
        const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
        const uint8_t* key = p + kEntriesOffset + 4 + uint32_t(first) * ipair;
        for (int32_t i = first + 1; i < end; ++i, key += ipair) {
            const uint8_t* next = key + ipair;
            int c = CompareNodeKeys(key, next);
            if (c == 0 && geometry_.ieAddKeyRefsToKeys)
                c = CompareSeparators(key, next);
            if (c >= 0)
                CorruptAt(aNode.number, i,
                          "a separator of an internal node does not lie above the one before it");
        }
    }
    NoteKeysRise(aNode);
}

void TqxStaticKeyBstarTreeIndexEngine::CheckInternalBounds(const Node& aNode, const uint8_t* aLow,
                                                           const uint8_t* aHigh) const {
    const int32_t count = aNode.Count();
    if (count == 0)
        Corrupt(aNode.number, "an internal node has no keys");
    const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
    const uint8_t* first = aNode.p() + kEntriesOffset + 4;
    if (aLow != nullptr && CompareSeparators(first, aLow) <= 0)
        CorruptAt(aNode.number, 0,
                  "a separator of an internal node lies at or below the separator before it");
    const uint8_t* last = first + uint32_t(count - 1) * ipair;
    if (aHigh != nullptr && CompareSeparators(last, aHigh) > 0)
        CorruptAt(aNode.number, count - 1,
                  "a separator of an internal node lies above the separator after it");
}

void TqxStaticKeyBstarTreeIndexEngine::CheckRebalanceSiblings(TqxBaseTransaction* aTrans,
                                                              const std::vector<Level>& aLevels,
                                                              int32_t aLeft) const {
    const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
    // The node at each level is read again only for its count.
    int32_t count = aLeft;
    bool leaf = true;
    for (size_t i = aLevels.size(); i-- > 0;) {
        const int32_t max = leaf ? geometry_.ieMaxLeafNodeKeyCount : geometry_.ieMaxInternalNodeKeyCount;
        if (count >= (max + 1) / 2)
            return;
        const Node parent = Fetch(aTrans, aLevels[i].block, false);
        const int32_t pcount = parent.Count();
        if (pcount == 0 || aLevels[i].slot > pcount)
            Corrupt(parent.number, "an internal node has no keys");
        const int32_t siblingSlot = aLevels[i].slot == 0 ? 1 : aLevels[i].slot - 1;
        const auto separator = [&](const Node& aNode, int32_t aSlot) {
            return aNode.p() + kEntriesOffset + 4 + uint32_t(aSlot) * ipair;
        };
        // The sibling's bounds: the parent's separators on both sides of
        // its pointer, or where the parent has none on a side, the nearest
        // one above on that side of the path.
        Node lowNode;
        Node highNode;
        const uint8_t* low = nullptr;
        const uint8_t* high = nullptr;
        if (siblingSlot > 0) {
            low = separator(parent, siblingSlot - 1);
        } else {
            for (size_t j = i; j-- > 0;)
                if (aLevels[j].slot > 0) {
                    lowNode = Fetch(aTrans, aLevels[j].block, false);
                    low = separator(lowNode, aLevels[j].slot - 1);
                    break;
                }
        }
        if (siblingSlot < pcount) {
            high = separator(parent, siblingSlot);
        } else {
            for (size_t j = i; j-- > 0;) {
                highNode = Fetch(aTrans, aLevels[j].block, false);
                if (aLevels[j].slot < highNode.Count()) {
                    high = separator(highNode, aLevels[j].slot);
                    break;
                }
                highNode = Node{};
            }
        }
        const Node sibling =
            Fetch(aTrans, qxGetLE32(parent.p() + kEntriesOffset + uint32_t(siblingSlot) * ipair), false);
        if (sibling.IsLeaf() != leaf)
            Corrupt(sibling.number, "the leaves of the tree lie at different depths");
        CheckKeysRise(sibling);
        if (leaf) {
            Bounds bounds(true);
            bounds.low = low;
            bounds.high = high;
            CheckLeafBounds(sibling, bounds, -1, false, true);
        } else {
            CheckInternalBounds(sibling, low, high);
        }
        // A sibling that lends keys, or a pair too full to merge, ends the
        // rebalancing at this level.
        const int32_t scount = sibling.Count();
        if (Lends(leaf, max, count, scount) || scount + count + (leaf ? 0 : 1) > max)
            return;
        count = pcount - 1;
        leaf = false;
    }
}

void TqxStaticKeyBstarTreeIndexEngine::Hold(TqxBaseTransaction* aTrans, Bounds& aBounds) const {
    if (aBounds.hold)
        return;
    aBounds.hold = true;
    const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
    const auto separator = [&](const Node& aNode, int32_t aSlot) {
        if (aNode.IsLeaf() || aSlot >= aNode.Count())
            Corrupt(aNode.number, "a node a descent passed changed under it");
        return aNode.p() + kEntriesOffset + 4 + uint32_t(aSlot) * ipair;
    };
    if (aBounds.HasLow()) {
        aBounds.lowNode = Fetch(aTrans, aBounds.lowBlock, false);
        aBounds.low = separator(aBounds.lowNode, aBounds.lowSlot);
    }
    if (aBounds.HasHigh()) {
        if (aBounds.highBlock != aBounds.lowBlock)
            aBounds.highNode = Fetch(aTrans, aBounds.highBlock, false);
        aBounds.high = separator(aBounds.highNode ? aBounds.highNode : aBounds.lowNode,
                                 aBounds.highSlot);
    }
}

void TqxStaticKeyBstarTreeIndexEngine::CheckLeafBounds(const Node& aLeaf, const Bounds& aBounds,
                                                       int32_t aSlot, bool aFound,
                                                       bool aExact) const {
    if (aLeaf.Count() == 0)
        return;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const uint8_t* first = aLeaf.p() + kEntriesOffset + uint32_t(aLeaf.First()) * pair;
    // The search compared the leaf's keys on both sides of aSlot with its
    // key, which lies within the bounds: an outer key among them is within
    // its bound already.
    const bool firstProven = aSlot == aLeaf.First();
    const bool lastProven = aFound ? aSlot == aLeaf.End() - 1 : aSlot == aLeaf.End();
    if (aBounds.low != nullptr && !firstProven && CompareSeparators(first, aBounds.low) <= 0)
        CorruptAt(aLeaf.number, aLeaf.First(),
                  "a key of a leaf lies at or below the separator before it");
    const uint8_t* last = first + uint32_t(aLeaf.Count() - 1) * pair;
    if (aBounds.high == nullptr)
        return;
    if (aExact) {
        // Every change keeps the separator after a leaf a copy of its last
        // entry's bytes: a delete of that entry finds the separator by that
        // equality and writes the new last entry over it.
        if (std::memcmp(last, aBounds.high, geometry_.ieNodeKeyLength) != 0)
            CorruptAt(aLeaf.number, aLeaf.End() - 1,
                      "the last key of a leaf differs from the separator after it");
    } else if (!lastProven && CompareSeparators(last, aBounds.high) > 0) {
        CorruptAt(aLeaf.number, aLeaf.End() - 1,
                  "a key of a leaf lies above the separator after it");
    }
}

void TqxStaticKeyBstarTreeIndexEngine::CheckMissAtEdge(TqxBaseTransaction* aTrans,
                                                       const Node& aLeaf, int32_t aSlot,
                                                       const Bounds& aBounds) const {
    if (aLeaf.Count() == 0)
        return;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const bool before = aSlot <= aLeaf.First();
    if ((before ? aBounds.low : aBounds.high) == nullptr)
        return;
    if (!before && aSlot < aLeaf.End())
        return;
    const TqxBlockNumber other = before ? prevOf(aLeaf.p()) : nextOf(aLeaf.p());
    if (other == kNone)
        Corrupt(aLeaf.number, before ? "a leaf after the first has no previous leaf"
                                     : "a leaf before the last has no next leaf");
    const Node neighbour = Fetch(aTrans, other, false);
    if (!neighbour.IsLeaf() || neighbour.Count() == 0)
        Corrupt(other, "the chain of leaves is broken");
    const int32_t at = before ? neighbour.End() - 1 : neighbour.First();
    const uint8_t* entry = neighbour.p() + kEntriesOffset + uint32_t(at) * pair;
    if (before ? CompareSeparators(entry, aBounds.low) > 0
               : CompareSeparators(entry, aBounds.high) <= 0)
        CorruptAt(other, at,
                  before ? "a key of the leaf before lies above the separator a descent "
                           "met, which sent the search past it"
                         : "a key of the leaf after lies at or below the separator a descent "
                           "met, which sent the search past it");
}

void TqxStaticKeyBstarTreeIndexEngine::SetOnSlot(TqxStaticKeyBstarTreeIndexPath& aPath,
                                                 const Node& aLeaf, int32_t aSlot,
                                                 TqxIndexPathPosition aPosition) const {
    SetOnSlot(aPath, aLeaf.p(), aLeaf.number, aSlot, aPosition);
}

void TqxStaticKeyBstarTreeIndexEngine::SetOnSlot(TqxStaticKeyBstarTreeIndexPath& aPath,
                                                 const uint8_t* p, TqxBlockNumber aNumber,
                                                 int32_t aSlot,
                                                 TqxIndexPathPosition aPosition) const {
    aPath.bpipPage = aNumber;
    aPath.bpipItem = uint32_t(aSlot);
    aPath.bpipIdentCounter = counterOf(p);
    aPath.bpipLSN = lsnOf(p);
    std::memcpy(aPath.Key.data(),
                p + kEntriesOffset + uint32_t(aSlot) * geometry_.ieSizeOfLeafNodeKeyPair,
                aPath.Key.size());
    aPath.KeyValid = true;
    aPath.RefNr = LeafRef(p, aSlot);
    aPath.Position = aPosition;
    aPath.Deleted = false;
}

// ---- finding and stepping ----

uint32_t TqxStaticKeyBstarTreeIndexEngine::GetKeyCount(TqxBaseTransaction* aTrans) {
    return CreateHeaderAccess(aTrans, false, 0, 0, false)->GetIndexKeyCount();
}

bool TqxStaticKeyBstarTreeIndexEngine::FindKey(TqxBaseTransaction* aTrans, const uint8_t* aKey,
                                               int32_t aFieldCount, int32_t aPartialLen,
                                               TqxRefNr aRefNr, TqxBaseIndexPath& aPath,
                                               TqxSearchKeyAction aAction,
                                               TqxBaseFilterEngine* aKeyFilter) {
    TqxStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
    try {
        // Keys held back are made first: they change the file.
        MakeDeferredKeys(aTrans);
        path.Clear();
        const bool partial =
            aPartialLen != 0 || (aFieldCount != 0 && aFieldCount != bieMaxFieldCount);
        // A whole key of a unique index sought inside the leaf the path
        // last stood in (keys of a run of lookups near each other): that
        // leaf is where a descent would end, read as it was checked then.
        // After a run of lookups it did not answer (keys far apart, as a
        // shuffled run's), it is asked at every 16th lookup only: a run of
        // lookups near each other again finds it within 16 descents.
        if (!partial && !bieDups && !(geometry_.ieAddKeyRefsToKeys && aRefNr != 0) &&
            aAction != skaGreater && aAction != skaSmaller) {
            constexpr uint32_t kMissesBeforeSkips = 8;
            uint32_t& misses = path.bpipLastLeafMisses;
            if (misses < kMissesBeforeSkips || misses % 16 == 0) {
                if (std::optional<bool> answer =
                        FindInLastLeaf(aTrans, aKey, aRefNr, path, aAction, aKeyFilter)) {
                    misses = 0;
                    return *answer;
                }
            }
            misses = misses < UINT32_MAX - 16 ? misses + 1 : kMissesBeforeSkips;
        }
        // The root kept by the last lookup of an unchanged file comes with
        // the header's numbers of that time: the header is not read again.
        // It is read where it is kept, and stays kept as it is.
        Node root;
        Tree tree;
        if (const uint8_t* kept =
                path.bipKeptRoot.KeptBytes(*bieIndexFile, aTrans, path.bpipKeptRoot)) {
            root.block = TqxHeldBlock(const_cast<uint8_t*>(kept), {});
            root.number = path.bpipKeptRoot;
            root.kept = true;
            tree = {path.bpipKeptRoot, path.bpipKeptPages};
        } else {
            tree = TreeOf(*CreateHeaderAccess(aTrans, false, aPartialLen, aFieldCount, false));
        }
        if (tree.root == kNone) {
            if (upward(aAction)) {
                path.SetToEof();
                return true;
            }
            if (downward(aAction)) {
                path.SetToBof();
                return true;
            }
            path.SetToEof();
            return false;
        }
        Search search{aKey, aRefNr, aFieldCount, aPartialLen, aAction, Search::Plain};
        if (geometry_.ieAddKeyRefsToKeys && aRefNr != 0 && !partial)
            search.mode = Search::Exact;
        else if (bieDups || partial)
            search.mode = Search::Action;
        Walk walk(*this, aTrans, path);
        Bounds bounds(false);
        walk.leaf = Descend(aTrans, tree, &search, true, nullptr, &bounds, &root, false,
                            &path.bipKeptNodes);
        if (root && !root.kept) {
            path.bipKeptRoot.Keep(*bieIndexFile, aTrans, tree.root, std::move(root.block));
            path.bpipKeptRoot = tree.root;
            path.bpipKeptPages = tree.pages;
        }
        bool found;
        const int32_t slot = SearchNode(walk.leaf.p(), search, found);
        // A key found is the answer whatever the nodes above hold; a miss
        // is one only when the leaf and its neighbour agree with the
        // separators that led to it.
        if (!found) {
            Hold(aTrans, bounds);
            CheckLeafBounds(walk.leaf, bounds, -1, false);
            CheckMissAtEdge(aTrans, walk.leaf, slot, bounds);
        }
        if (found) {
            SetOnSlot(path, walk.leaf, slot, ippOnKey);
            const bool stepOver = (aAction == skaGreater || aAction == skaSmaller ||
                                   (bieDups && search.mode != Search::Exact) || partial) &&
                                  aAction != skaAnyEqual && aAction != skaAnyGreaterEqual &&
                                  aAction != skaAnySmallerEqual;
            if (stepOver) {
                const bool back =
                    aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaSmaller;
                while (Step(walk, !back, aKeyFilter) &&
                       bieKeyEngine->CompareKey(aKey, path.Key.data(), aFieldCount, aPartialLen) ==
                           0) {
                }
                if (aAction == skaEqualFirst || aAction == skaGreaterEqual)
                    Step(walk, true, aKeyFilter);
                else if (aAction == skaEqualLast || aAction == skaSmallerEqual)
                    Step(walk, false, aKeyFilter);
            }
            // The cursor's next step starts in this leaf: kept, it is not
            // fetched and checked again (a point lookup reads its record by
            // that step).
            KeepLeaf(walk);
            return true;
        }
        if (slot < walk.leaf.End())
            SetOnSlot(path, walk.leaf, slot, ippOnCrackBefore);
        else
            SetOnSlot(path, walk.leaf, walk.leaf.End() - 1, ippOnCrackAfter);
        if (upward(aAction))
            Step(walk, true, aKeyFilter);
        else if (downward(aAction))
            Step(walk, false, aKeyFilter);
        KeepLeaf(walk);
        return !path.IsOnCrack();
    } catch (...) {
        const bool atEnd = aAction == skaGreaterEqual || aAction == skaGreater ||
                           aAction == skaEqualLast || aAction == skaAnyGreaterEqual ||
                           aAction == skaAnyGreater;
        if (atEnd)
            path.SetToEof();
        else
            path.SetToBof();
        throw;
    }
}

std::optional<bool> TqxStaticKeyBstarTreeIndexEngine::FindInLastLeaf(
    TqxBaseTransaction* aTrans, const uint8_t* aKey, TqxRefNr aRefNr,
    TqxStaticKeyBstarTreeIndexPath& aPath, TqxSearchKeyAction aAction,
    TqxBaseFilterEngine* aKeyFilter) {
    if (aPath.bpipLastLeaf == 0)
        return std::nullopt;
    // Looked at where it is kept first: a key outside the leaf's first and
    // last keys (a lookup far from the one before) is told by two
    // comparisons, without taking the leaf or searching it.
    const uint8_t* bytes =
        aPath.bipLastLeaf.KeptBytes(*bieIndexFile, aTrans, aPath.bpipLastLeaf);
    if (bytes == nullptr || bytes[kKindOffset] != kLeaf || countOf(bytes) == 0)
        return std::nullopt;
    const uint8_t* keys = bytes + kEntriesOffset;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const uint8_t* first = keys + uint32_t(firstOf(bytes)) * pair;
    const uint8_t* last = keys + uint32_t(firstOf(bytes) + countOf(bytes) - 1) * pair;
    if (integerKeys_) {
        const TqxIntegerKeyCompare::TSought sought = integerKeys_->Sought(aKey);
        if (integerKeys_->Compare(sought, first) < 0 || integerKeys_->Compare(sought, last) > 0)
            return std::nullopt;
    } else if (bieKeyEngine->CompareKey(aKey, first) < 0 ||
               bieKeyEngine->CompareKey(aKey, last) > 0) {
        return std::nullopt;
    }
    Node leaf;
    leaf.block = aPath.bipLastLeaf.Take(*bieIndexFile, aTrans, aPath.bpipLastLeaf);
    if (!leaf)
        return std::nullopt;
    leaf.number = aPath.bpipLastLeaf;
    const Search search{aKey, aRefNr, 0, 0, aAction, Search::Plain};
    bool found;
    const int32_t slot = SearchNode(leaf.p(), search, found);
    // A key found is the answer; a miss is one only between two keys of
    // the leaf (at its edge the key may belong to a neighbour).
    if (!found && (slot <= leaf.First() || slot >= leaf.End())) {
        aPath.bipLastLeaf.Keep(*bieIndexFile, aTrans, leaf.number, std::move(leaf.block));
        return std::nullopt;
    }
    Walk walk(*this, aTrans, aPath);
    walk.leaf = std::move(leaf);
    if (found) {
        SetOnSlot(aPath, walk.leaf, slot, ippOnKey);
        KeepLeaf(walk);
        return true;
    }
    SetOnSlot(aPath, walk.leaf, slot, ippOnCrackBefore);
    if (upward(aAction))
        Step(walk, true, aKeyFilter);
    else if (downward(aAction))
        Step(walk, false, aKeyFilter);
    KeepLeaf(walk);
    return !aPath.IsOnCrack();
}

bool TqxStaticKeyBstarTreeIndexEngine::Step(Walk& aWalk, bool aForward,
                                            TqxBaseFilterEngine* aKeyFilter) {
    TqxStaticKeyBstarTreeIndexPath& path = aWalk.path;
    try {
        int32_t slot = int32_t(path.bpipItem);
        bool take = false;
        if (path.Position == ippEof || path.Position == ippBof || path.Position == ippUnknown) {
            if (path.Position == (aForward ? ippEof : ippBof))
                return false;
            // From the beginning forward, from the end backward: the outer
            // leaf, on the crack before (after) its outer key.
            const Tree tree = TreeOf(*CreateHeaderAccess(aWalk.trans, false, 0, 0, false));
            if (tree.root == kNone) {
                if (aForward)
                    path.SetToEof();
                else
                    path.SetToBof();
                return false;
            }
            aWalk.leaf = Node{};
            aWalk.leaf = Descend(aWalk.trans, tree, nullptr, aForward, nullptr);
            if (aWalk.leaf.Count() == 0) {
                if (aForward)
                    path.SetToEof();
                else
                    path.SetToBof();
                return false;
            }
            slot = aForward ? aWalk.leaf.First() : aWalk.leaf.End() - 1;
            take = true;
        } else {
            if (!aWalk.leaf)
                aWalk.leaf = Fetch(aWalk.trans, path.bpipPage, false);
            if (!aWalk.leaf.IsLeaf())
                Corrupt(path.bpipPage, "a path stands in an internal node");
            if (!aWalk.CheckedRising(aWalk.leaf)) {
                CheckKeysRise(aWalk.leaf);
                aWalk.NoteCheckedRising(aWalk.leaf);
            }
            take =
                (aForward ? path.Position == ippOnCrackBefore : path.Position == ippOnCrackAfter) &&
                slot >= aWalk.leaf.First() && slot < aWalk.leaf.End();
        }
        for (;;) {
            if (!take) {
                slot += aForward ? 1 : -1;
                if (slot < aWalk.leaf.First() || slot >= aWalk.leaf.End()) {
                    // Into the neighbouring leaf: its links must point back
                    // and its outer entry must lie beyond ours, so that a
                    // damaged chain cannot send a walk round in a circle.
                    TimeoutCheck();
                    const uint8_t* from = aWalk.leaf.p();
                    const TqxBlockNumber next = aForward ? nextOf(from) : prevOf(from);
                    if (next == kNone) {
                        if (aForward)
                            path.SetToEof();
                        else
                            path.SetToBof();
                        return false;
                    }
                    const int32_t outer = aForward ? aWalk.leaf.End() - 1 : aWalk.leaf.First();
                    Node neighbour = Fetch(aWalk.trans, next, false);
                    const uint8_t* to = neighbour.p();
                    if (!neighbour.IsLeaf() || neighbour.Count() == 0 ||
                        (aForward ? prevOf(to) : nextOf(to)) != aWalk.leaf.number)
                        Corrupt(next, "the chain of leaves is broken");
                    if (aWalk.leaf.Count() > 0) {
                        const int32_t inner = aForward ? neighbour.First() : neighbour.End() - 1;
                        const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
                        const int c = CompareEntries(
                            to + kEntriesOffset + uint32_t(inner) * pair, LeafRef(to, inner),
                            from + kEntriesOffset + uint32_t(outer) * pair, LeafRef(from, outer));
                        if (aForward ? c <= 0 : c >= 0)
                            Corrupt(next, "the chain of leaves runs against the key order");
                    }
                    CheckKeysRise(neighbour);
                    aWalk.leaf = std::move(neighbour);
                    aWalk.NoteCheckedRising(aWalk.leaf);
                    slot = aForward ? aWalk.leaf.First() : aWalk.leaf.End() - 1;
                }
            }
            take = false;
            SetOnSlot(path, aWalk.leaf, slot, ippOnKey);
            if (qxFilterPasses(aKeyFilter, path.Key.data()))
                return true;
        }
    } catch (...) {
        if (aForward)
            path.SetToEof();
        else
            path.SetToBof();
        throw;
    }
}

bool TqxStaticKeyBstarTreeIndexEngine::StepInKeptLeaf(TqxBaseTransaction* aTrans,
                                                      TqxStaticKeyBstarTreeIndexPath& aPath,
                                                      bool aForward,
                                                      TqxBaseFilterEngine* aKeyFilter) {
    if (!aPath.bpipKeptRising || aPath.Position != ippOnKey || aPath.Deleted || !aPath.KeyValid)
        return false;
    // Keys held back are made first: they change the file, and the kept
    // leaf then no longer serves.
    MakeDeferredKeys(aTrans);
    // What Validate takes from the pin and accepts as it is: the leaf the
    // path stood in, the file unchanged since, the leaf's counter and LSN
    // those the path noted.
    const uint8_t* leaf = aPath.bipKeptLeaf.KeptBytes(*bieIndexFile, aTrans, aPath.bpipPage);
    if (leaf == nullptr || counterOf(leaf) != aPath.bpipIdentCounter ||
        lsnOf(leaf) != aPath.bpipLSN)
        return false;
    const int32_t first = firstOf(leaf);
    const int32_t end = first + countOf(leaf);
    int32_t slot = int32_t(aPath.bpipItem);
    for (;;) {
        slot += aForward ? 1 : -1;
        if (slot < first || slot >= end)
            return false;
        SetOnSlot(aPath, leaf, aPath.bpipPage, slot, ippOnKey);
        if (qxFilterPasses(aKeyFilter, aPath.Key.data()))
            return true;
    }
}

bool TqxStaticKeyBstarTreeIndexEngine::NextKey(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                                               TqxBaseFilterEngine* aKeyFilter) {
    if (StepInKeptLeaf(aTrans, PathOf(aPath), true, aKeyFilter))
        return true;
    Walk walk(*this, aTrans, PathOf(aPath));
    Validate(walk);
    const bool moved = Step(walk, true, aKeyFilter);
    KeepLeaf(walk);
    return moved;
}

bool TqxStaticKeyBstarTreeIndexEngine::PrevKey(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                                               TqxBaseFilterEngine* aKeyFilter) {
    if (StepInKeptLeaf(aTrans, PathOf(aPath), false, aKeyFilter))
        return true;
    Walk walk(*this, aTrans, PathOf(aPath));
    Validate(walk);
    const bool moved = Step(walk, false, aKeyFilter);
    KeepLeaf(walk);
    return moved;
}

void TqxStaticKeyBstarTreeIndexEngine::KeepLeaf(Walk& aWalk) {
    TqxStaticKeyBstarTreeIndexPath& path = aWalk.path;
    if (aWalk.leaf && aWalk.leaf.number == path.bpipPage && aWalk.leaf.IsLeaf() &&
        (path.IsOnKey() || path.IsOnCrack())) {
        path.bpipKeptRising = aWalk.CheckedRising(aWalk.leaf);
        path.bipKeptLeaf.Keep(*bieIndexFile, aWalk.trans, path.bpipPage,
                              std::move(aWalk.leaf.block));
    } else {
        path.bpipKeptRising = false;
        path.bipKeptLeaf.Release();
    }
}

void TqxStaticKeyBstarTreeIndexEngine::ValidateIndexPath(TqxBaseTransaction* aTrans,
                                                         TqxBaseIndexPath& aPath) {
    Walk walk(*this, aTrans, PathOf(aPath));
    Validate(walk);
}

void TqxStaticKeyBstarTreeIndexEngine::Validate(Walk& aWalk, bool aChanged) {
    TqxStaticKeyBstarTreeIndexPath& path = aWalk.path;
    aWalk.leaf = Node{};
    if (!path.IsOnCrack() && !path.IsOnKey())
        return;
    if (!path.KeyValid && ieRecordEngine != nullptr && path.RefNr != 0) {
        ieRecordEngine->ReadRecord(aWalk.trans, path.RefNr, record_.data());
        const uint32_t code =
            bieKeyEngine->BuildKey(record_.data(), path.Key.data(), path.RefNr, true);
        if (code != 0)
            throw EqxBaseException(code);
        path.KeyValid = true;
    }
    // The leaf the path stood in, when it still is a leaf of this tree; a
    // block the path cannot read (freed, or given to another owner) is
    // searched for from the root.
    Node leaf;
    // A leaf kept since the last step passed the checks below, and the file
    // has not changed since.
    if (TqxHeldBlock kept = path.bipKeptLeaf.Take(*bieIndexFile, aWalk.trans, path.bpipPage)) {
        leaf.block = std::move(kept);
        leaf.number = path.bpipPage;
    } else if (bieIndexFile->ValidBlock(path.bpipPage, aWalk.trans)) {
        try {
            leaf.block = qxGetBlock(*bieIndexFile, aWalk.trans, path.bpipPage, false,
                                    bieIndicesEngine->bseID);
        } catch (const EqxBaseException&) {
        }
        if (leaf) {
            const uint8_t* p = leaf.p();
            const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(p);
            if (common.bchSignature == qxIndexBlockSignature &&
                common.bchThisBlock == path.bpipPage && p[kKindOffset] == kLeaf) {
                leaf.number = path.bpipPage;
                CheckNode(leaf);
            } else {
                leaf = Node{};
            }
        }
    }
    if (leaf) {
        const uint64_t counter = counterOf(leaf.p());
        if (!aChanged && counter == path.bpipIdentCounter && lsnOf(leaf.p()) == path.bpipLSN) {
            aWalk.leaf = std::move(leaf);
            return;
        }
        if (path.KeyValid && (aChanged || (counter >> 32 == path.bpipIdentCounter >> 32 &&
                                           uint32_t(counter) > uint32_t(path.bpipIdentCounter)))) {
            // The same leaf, changed since: look for the key in it alone.
            bool found;
            const int32_t slot =
                SearchNode(leaf.p(), ExactSearch(path.Key.data(), path.RefNr), found);
            if (found && !geometry_.ieAddKeyRefsToKeys && LeafRef(leaf.p(), slot) != path.RefNr)
                found = false;
            if (found || (slot > leaf.First() && slot < leaf.End())) {
                const TqxIndexPathPosition position = path.Position;
                const TqxRefNr ref = path.RefNr;
                const std::vector<uint8_t> key = path.Key;
                if (found) {
                    SetOnSlot(path, leaf, slot, position);
                } else {
                    const bool after = position == ippOnCrackAfter;
                    SetOnSlot(path, leaf, after ? slot - 1 : slot,
                              after ? ippOnCrackAfter : ippOnCrackBefore);
                    path.RefNr = ref;
                    path.Key = key;
                    path.Deleted = true;
                }
                aWalk.leaf = std::move(leaf);
                return;
            }
        }
    }
    leaf = Node{};
    // Anything else: search the key and its reference from the root.
    const Tree tree = TreeOf(*CreateHeaderAccess(aWalk.trans, false, 0, 0, false));
    if (tree.root == kNone) {
        path.SetToBof();
        return;
    }
    if (!path.KeyValid) {
        path.Clear();
        return;
    }
    const TqxIndexPathPosition position = path.Position;
    const TqxRefNr ref = path.RefNr;
    const std::vector<uint8_t> key = path.Key;
    const Search search = ExactSearch(key.data(), ref);
    aWalk.leaf = Descend(aWalk.trans, tree, &search, true, nullptr);
    bool found;
    int32_t slot = SearchNode(aWalk.leaf.p(), search, found);
    if (found && !geometry_.ieAddKeyRefsToKeys && LeafRef(aWalk.leaf.p(), slot) != ref) {
        found = false;
        // A unique index: the same key now names another record.
        slot += ref > LeafRef(aWalk.leaf.p(), slot) ? 1 : 0;
    }
    if (found) {
        SetOnSlot(path, aWalk.leaf, slot, position);
        return;
    }
    const bool crackAfter = position == ippOnCrackAfter;
    if (aWalk.leaf.Count() == 0) {
        path.SetToBof();
        return;
    }
    if (slot < aWalk.leaf.End())
        SetOnSlot(path, aWalk.leaf, slot, ippOnCrackBefore);
    else
        SetOnSlot(path, aWalk.leaf, aWalk.leaf.End() - 1, ippOnCrackAfter);
    if (!crackAfter && path.Position == ippOnCrackAfter) {
        if (Step(aWalk, true, nullptr))
            path.Position = ippOnCrackBefore;
    } else if (crackAfter && path.Position == ippOnCrackBefore) {
        if (Step(aWalk, false, nullptr))
            path.Position = ippOnCrackAfter;
    }
    if (path.IsOnCrack()) {
        path.RefNr = ref;
        path.Key = key;
        path.Deleted = true;
    }
}

// ---- inserting ----

void TqxStaticKeyBstarTreeIndexEngine::MakeRoom(uint8_t* aNode, int32_t aBefore, int32_t aAfter) {
    const int32_t first = firstOf(aNode);
    const int32_t count = countOf(aNode);
    const int32_t max = geometry_.ieMaxLeafNodeKeyCount;
    if (first >= aBefore && first + count + aAfter <= max)
        return;
    const int32_t spare = max - count - aBefore - aAfter;
    const int32_t newFirst = aBefore + spare / 2;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    std::memmove(aNode + kEntriesOffset + uint32_t(newFirst) * pair,
                 aNode + kEntriesOffset + uint32_t(first) * pair, uint32_t(count) * pair);
    setWindow(aNode, newFirst, count);
}

int32_t TqxStaticKeyBstarTreeIndexEngine::LeafInsert(uint8_t* aNode, int32_t aSlot,
                                                     const uint8_t* aKey, TqxRefNr aRefNr) {
    int32_t first = firstOf(aNode);
    const int32_t count = countOf(aNode);
    const int32_t max = geometry_.ieMaxLeafNodeKeyCount;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    uint8_t* slots = aNode + kEntriesOffset;
    int32_t target;
    const bool lower = aSlot <= first + count / 2;
    // A key before the first entry or after the last (keys arriving in
    // falling or rising order) moves no entry.
    if (lower && first > 0) {
        if (aSlot > first)
            std::memmove(slots + uint32_t(first - 1) * pair, slots + uint32_t(first) * pair,
                         uint32_t(aSlot - first) * pair);
        --first;
        target = aSlot - 1;
    } else if (!lower && first + count < max) {
        if (first + count > aSlot)
            std::memmove(slots + uint32_t(aSlot + 1) * pair, slots + uint32_t(aSlot) * pair,
                         uint32_t(first + count - aSlot) * pair);
        target = aSlot;
    } else {
        // The window touches the node's edge on that side: centre it anew.
        const int32_t newFirst = (max - count - 1) / 2;
        const uint32_t below = uint32_t(aSlot - first) * pair;
        const uint32_t above = uint32_t(first + count - aSlot) * pair;
        std::memcpy(scratch_.data(), slots + uint32_t(first) * pair, below + above);
        std::memcpy(slots + uint32_t(newFirst) * pair, scratch_.data(), below);
        std::memcpy(slots + uint32_t(newFirst) * pair + below + pair, scratch_.data() + below,
                    above);
        target = newFirst + (aSlot - first);
        first = newFirst;
    }
    PutLeafEntry(aNode, target, aKey, aRefNr);
    setWindow(aNode, first, count + 1);
    return target;
}

void TqxStaticKeyBstarTreeIndexEngine::InternalInsert(uint8_t* aNode, int32_t aSlot,
                                                      const uint8_t* aSeparator,
                                                      TqxBlockNumber aRight) const {
    const uint32_t pair = geometry_.ieSizeOfInternalNodeKeyPair;
    const int32_t count = countOf(aNode);
    uint8_t* at = aNode + kEntriesOffset + 4 + uint32_t(aSlot) * pair;
    std::memmove(at + pair, at, uint32_t(count - aSlot) * pair);
    std::memcpy(at, aSeparator, geometry_.ieNodeKeyLength);
    qxPutLE32(at + geometry_.ieNodeKeyLength, aRight);
    setWindow(aNode, 0, count + 1);
}

void TqxStaticKeyBstarTreeIndexEngine::InternalRemove(uint8_t* aNode, int32_t aSlot) const {
    const uint32_t pair = geometry_.ieSizeOfInternalNodeKeyPair;
    const int32_t count = countOf(aNode);
    uint8_t* at = aNode + kEntriesOffset + 4 + uint32_t(aSlot) * pair;
    std::memmove(at, at + pair, uint32_t(count - 1 - aSlot) * pair);
    setWindow(aNode, 0, count - 1);
}

bool TqxStaticKeyBstarTreeIndexEngine::DupNullRejects(TqxBaseTransaction* aTrans, const Node& aLeaf,
                                                      int32_t aSlot, const uint8_t* aKey) {
    if (bieKeyEngine->KeyContainsNulls(aKey))
        return false;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const auto equalAt = [&](const uint8_t* aNode, int32_t aAt) {
        return bieKeyEngine->CompareKey(aKey, aNode + kEntriesOffset + uint32_t(aAt) * pair) == 0;
    };
    if (aSlot > aLeaf.First() && equalAt(aLeaf.p(), aSlot - 1))
        return true;
    if (aSlot < aLeaf.End() && equalAt(aLeaf.p(), aSlot))
        return true;
    if (aSlot == aLeaf.First() && prevOf(aLeaf.p()) != kNone) {
        Node prev = Fetch(aTrans, prevOf(aLeaf.p()), false);
        if (prev.IsLeaf() && prev.Count() > 0 && equalAt(prev.p(), prev.End() - 1))
            return true;
    }
    if (aSlot == aLeaf.End() && nextOf(aLeaf.p()) != kNone) {
        Node next = Fetch(aTrans, nextOf(aLeaf.p()), false);
        if (next.IsLeaf() && next.Count() > 0 && equalAt(next.p(), next.First()))
            return true;
    }
    return false;
}

namespace {

// Copies a leaf entry of aPair bytes into aCopy, sized once.
void copyEntry(std::vector<uint8_t>& aCopy, const uint8_t* aEntry, uint32_t aPair) {
    if (aCopy.size() != aPair)
        aCopy.resize(aPair);
    std::memcpy(aCopy.data(), aEntry, aPair);
}

} // namespace

TqxStaticKeyBstarTreeIndexEngine::Node
TqxStaticKeyBstarTreeIndexEngine::RisingLeaf(TqxBaseTransaction* aTrans, const Search& aSearch) {
    const RisingHint hint = rising_;
    if (hint.block == kNone)
        return {};
    // The copy of the leaf's last entry first: an entry that does not go
    // after it reads no block (when the leaf changed since, the hint fails
    // below anyway).
    if (CompareToLastEntry(aSearch, risingLast_.data()) <= 0)
        return {};
    if (!bieIndexFile->ValidBlock(hint.block, aTrans))
        return {};
    // The block may have become anything since (freed, new again, another
    // owner's): what does not read as a block of its number is no hint, and
    // the descent reads whatever it needs with every check.
    Node leaf;
    leaf.block = HintedLeaf(aTrans, rising_);
    if (!leaf.block)
        return {};
    leaf.number = hint.block;
    const uint8_t* p = leaf.p();
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(p);
    const int32_t max = geometry_.ieMaxLeafNodeKeyCount;
    if (common.bchSignature != qxIndexBlockSignature || common.bchThisBlock != hint.block ||
        common.bchLSN != hint.lsn || counterOf(p) != hint.counter || p[kKindOffset] != kLeaf ||
        p[kIndexNumberOffset] != uint8_t(bieIndexNumber) || nextOf(p) != kNone ||
        leaf.Count() == 0 || leaf.Count() >= max || leaf.End() > max)
        return {};
    // The entry must go after the last one, as an exact search would have it.
    const uint8_t* last =
        p + kEntriesOffset + uint32_t(leaf.End() - 1) * geometry_.ieSizeOfLeafNodeKeyPair;
    if (CompareToLastEntry(aSearch, last) <= 0)
        return {};
    return leaf;
}

int TqxStaticKeyBstarTreeIndexEngine::CompareToLastEntry(const Search& aSearch,
                                                        const uint8_t* aEntry) const {
    int c;
    if (integerKeys_) {
        c = integerKeys_->Compare(aSearch.key, aEntry);
    } else {
        const TqxBaseKeyEngine& keys = *bieKeyEngine;
        const uint32_t length =
            std::min<uint32_t>(keys.ComparedLength(aSearch.key), keys.KeyLength());
        if (length == std::min<uint32_t>(keys.ComparedLength(aEntry), keys.KeyLength()) &&
            std::memcmp(aSearch.key, aEntry, length) == 0)
            c = 0;
        else
            c = keys.CompareKey(aSearch.key, aEntry);
    }
    if (c == 0 && aSearch.mode == Search::Exact) {
        const auto ref = static_cast<TqxRefNr>(
            qxGetLE64(bieKeysAreRefs ? aEntry : aEntry + geometry_.ieDescKeyLength));
        c = aSearch.refNr < ref ? -1 : aSearch.refNr > ref ? 1 : 0;
    }
    return c;
}

void TqxStaticKeyBstarTreeIndexEngine::NoteRisingLeaf(const Node& aLeaf) {
    const uint8_t* p = aLeaf.p();
    if (nextOf(p) != kNone || aLeaf.Count() == 0) {
        rising_ = RisingHint{kNone, 0, 0};
        return;
    }
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const uint8_t* last = p + kEntriesOffset + uint32_t(aLeaf.End() - 1) * pair;
    copyEntry(risingLast_, last, pair);
    rising_ = RisingHint{aLeaf.number, counterOf(p), lsnOf(p)};
}

int TqxStaticKeyBstarTreeIndexEngine::CompareToEntry(const Search& aSearch,
                                                    const uint8_t* aEntry) const {
    int c = integerKeys_ ? integerKeys_->Compare(aSearch.key, aEntry)
                         : bieKeyEngine->CompareKey(aSearch.key, aEntry);
    if (c == 0 && aSearch.mode == Search::Exact) {
        const auto ref = static_cast<TqxRefNr>(
            qxGetLE64(bieKeysAreRefs ? aEntry : aEntry + geometry_.ieDescKeyLength));
        c = aSearch.refNr < ref ? -1 : aSearch.refNr > ref ? 1 : 0;
    }
    return c;
}

namespace {

// Whether aLength bytes at aA and aB are the same, by loads of fixed width
// (two overlapping ones for the last 4 to 8 bytes) rather than a call for a
// length known only here (an integer's key of 5 bytes).
bool sameBytes(const uint8_t* aA, const uint8_t* aB, uint32_t aLength) {
    const auto word = [](const uint8_t* aAt) {
        uint64_t w;
        std::memcpy(&w, aAt, 8);
        return w;
    };
    const auto half = [](const uint8_t* aAt) {
        uint32_t w;
        std::memcpy(&w, aAt, 4);
        return w;
    };
    if (aLength >= 8) {
        for (uint32_t at = 0; at + 8 < aLength; at += 8)
            if (word(aA + at) != word(aB + at))
                return false;
        return word(aA + aLength - 8) == word(aB + aLength - 8);
    }
    if (aLength >= 4)
        return half(aA) == half(aB) && half(aA + aLength - 4) == half(aB + aLength - 4);
    for (uint32_t at = 0; at < aLength; ++at)
        if (aA[at] != aB[at])
            return false;
    return true;
}

} // namespace

int32_t TqxStaticKeyBstarTreeIndexEngine::EntriesOf(const uint8_t* aEntry,
                                                    const uint8_t* const* aKeys,
                                                    const TqxRefNr* aRefNrs, int32_t aMost) const {
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const uint32_t refAt = bieKeysAreRefs ? 0 : geometry_.ieDescKeyLength;
    const uint32_t keyLength = bieKeyEngine->KeyLength();
    int32_t n = 0;
    for (; n < aMost; ++n, aEntry += pair)
        if (static_cast<TqxRefNr>(qxGetLE64(aEntry + refAt)) != aRefNrs[n] ||
            (!sameBytes(aKeys[n], aEntry, keyLength) &&
             CompareToEntry(ExactSearch(aKeys[n], aRefNrs[n]), aEntry) != 0))
            break;
    return n;
}

TqxStaticKeyBstarTreeIndexEngine::Node
TqxStaticKeyBstarTreeIndexEngine::ChangedLeaf(TqxBaseTransaction* aTrans, const Search& aSearch,
                                              bool aDelete, int32_t* aBelowSlot,
                                              bool aAfterRebalance) {
    if (aBelowSlot != nullptr)
        *aBelowSlot = -1;
    const RisingHint hint = changed_;
    if (hint.block == kNone || (changedByRebalance_ && !aAfterRebalance))
        return {};
    // Nothing lies before the first leaf: a key inserted below its first
    // entry goes there (keys arriving in falling order, as the record
    // numbers of the sequential index do when freed slots are taken again).
    const bool below = !aDelete && changedIsFirst_;
    // The copies of the leaf's outer entries first: a change elsewhere reads
    // no block.
    const int low = CompareToEntry(aSearch, changedFirst_.data());
    if (!below && (aDelete ? low < 0 : low <= 0))
        return {};
    // Below the first copy is below the last one too.
    if (low >= 0 && CompareToEntry(aSearch, changedLast_.data()) >= 0)
        return {};
    if (!bieIndexFile->ValidBlock(hint.block, aTrans))
        return {};
    // As for RisingLeaf: what does not read as the leaf the change left is
    // no hint.
    Node leaf;
    leaf.block = HintedLeaf(aTrans, changed_);
    if (!leaf.block)
        return {};
    leaf.number = hint.block;
    const uint8_t* p = leaf.p();
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(p);
    const int32_t max = geometry_.ieMaxLeafNodeKeyCount;
    if (common.bchSignature != qxIndexBlockSignature || common.bchThisBlock != hint.block ||
        common.bchLSN != hint.lsn || counterOf(p) != hint.counter || p[kKindOffset] != kLeaf ||
        p[kIndexNumberOffset] != uint8_t(bieIndexNumber) || leaf.Count() < 2 || leaf.End() > max ||
        (aDelete ? leaf.Count() <= (max + 1) / 2 : leaf.Count() >= max) ||
        (below && prevOf(p) != kNone))
        return {};
    // The leaf's own outer entries decide: a level rolled back and changed
    // again may show the same counter over other entries than the copies.
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const int first = CompareToEntry(aSearch, p + kEntriesOffset + uint32_t(leaf.First()) * pair);
    if ((!below && (aDelete ? first < 0 : first <= 0)) ||
        CompareToEntry(aSearch, p + kEntriesOffset + uint32_t(leaf.End() - 1) * pair) >= 0)
        return {};
    if (aBelowSlot != nullptr && below && first < 0)
        *aBelowSlot = leaf.First();
    return leaf;
}

TqxHeldBlock TqxStaticKeyBstarTreeIndexEngine::HintedLeaf(TqxBaseTransaction* aTrans,
                                                         RisingHint& aHint) {
    TqxHeldBlock block = TakeKeptLeaf(aTrans, aHint.block);
    if (!block)
        try {
            block = qxGetBlock(*bieIndexFile, aTrans, aHint.block, false, bieIndicesEngine->bseID);
        } catch (const EqxBaseException&) {
            aHint.block = kNone;
        }
    return block;
}

TqxHeldBlock TqxStaticKeyBstarTreeIndexEngine::TakeKeptLeaf(TqxBaseTransaction* aTrans,
                                                           TqxBlockNumber aBlock) {
    if (!keptLeaf_ || keptLeafNumber_ != aBlock)
        return {};
    if (qxHeldWritableIn(keptLeaf_, aTrans))
        return std::move(keptLeaf_);
    keptLeaf_.Release();
    return {};
}

void TqxStaticKeyBstarTreeIndexEngine::KeepLeaf(TqxBaseTransaction* aTrans, Node& aLeaf) {
    if (!qxHeldWritableIn(aLeaf.block, aTrans)) {
        keptLeaf_.Release();
        return;
    }
    keptLeaf_ = std::move(aLeaf.block);
    keptLeafNumber_ = aLeaf.number;
}

void TqxStaticKeyBstarTreeIndexEngine::NoteRebalancedLeaf(const Node& aLeaf) {
    NoteChangedLeaf(aLeaf);
    changedByRebalance_ = changed_.block != kNone;
}

void TqxStaticKeyBstarTreeIndexEngine::NoteChangedLeaf(const Node& aLeaf) {
    const uint8_t* p = aLeaf.p();
    if (aLeaf.Count() == 0) {
        changed_ = RisingHint{kNone, 0, 0};
        return;
    }
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const uint8_t* first = p + kEntriesOffset + uint32_t(aLeaf.First()) * pair;
    const uint8_t* last = p + kEntriesOffset + uint32_t(aLeaf.End() - 1) * pair;
    copyEntry(changedFirst_, first, pair);
    copyEntry(changedLast_, last, pair);
    changedIsFirst_ = prevOf(p) == kNone;
    changedByRebalance_ = false;
    changed_ = RisingHint{aLeaf.number, counterOf(p), lsnOf(p)};
}

bool TqxStaticKeyBstarTreeIndexEngine::InsertKey(TqxBaseTransaction* aTrans, const uint8_t* aKey,
                                                 TqxRefNr aRefNr, TqxBaseIndexPath* aPath) {
    TqxStaticKeyBstarTreeIndexPath* path = aPath != nullptr ? &PathOf(*aPath) : nullptr;
    const ChangeHeader header(*this, aTrans);
    uint32_t keys;
    const Tree tree = TreeOf(*header, &keys);
    const TqxBlockNumber root = tree.root;
    if (root == kNone) {
        Node leaf = NewNode(*header, kLeaf);
        const int32_t slot = geometry_.ieMaxLeafNodeKeyCount / 2;
        PutLeafEntry(leaf.p(), slot, aKey, aRefNr);
        setWindow(leaf.p(), slot, 1);
        header->SetIndexRoot(leaf.number);
        header->SetIndexKeyCount(1);
        if (path != nullptr)
            SetOnSlot(*path, leaf, slot, ippOnKey);
        return true;
    }
    if (keys == 0xFFFFFFFFu)
        Corrupt(root, "the index header counts more keys than an index can hold");
    SizeRisingNodes(4 * size_t(tree.pages));
    const Search search = ExactSearch(aKey, aRefNr);
    // The path and the held nodes reuse the engine's vectors (inserts of a
    // table never overlap), emptied whenever an insert ends.
    std::vector<Level>& levels = insertLevels_;
    levels.clear();
    TqxBlockNumber leafNumber;
    int32_t slot;
    // Every node changed is held until the insert ends. The leaf is read
    // for modification only once the descent's checks passed and the key
    // is not there: a refused insert changes no block.
    std::vector<Node>& held = insertHeld_;
    struct LetGo {
        std::vector<Node>& nodes;
        ~LetGo() { nodes.clear(); }
    } letGo{held};
    // The leaf stays out of the held nodes unless it splits: an insert into
    // a leaf with room changes no other node.
    Node leaf;
    {
        // Keys arriving in rising order go after the last leaf's last key.
        leaf = RisingLeaf(aTrans, search);
        if (leaf) {
            slot = leaf.End();
        } else if ((leaf = ChangedLeaf(aTrans, search, false, &slot))) {
            // Below the first leaf's first entry (keys arriving in falling
            // order) the slot is known without a search.
            bool found = false;
            if (slot < 0)
                slot = SearchNode(leaf.p(), search, found);
            if (found)
                return false;
        } else {
            Bounds bounds(true);
            leaf = Descend(aTrans, tree, &search, true, &levels, &bounds, nullptr, true);
            bool found;
            slot = SearchNode(leaf.p(), search, found);
            if (found)
                return false;
            CheckLeafBounds(leaf, bounds, slot, false, true);
            CheckMissAtEdge(aTrans, leaf, slot, bounds);
        }
        if (bieDupsNullOnly && DupNullRejects(aTrans, leaf, slot, aKey))
            return false;
        leafNumber = leaf.number;
    }
    // Read as it is, checked, and now made writable where it is held.
    if (!leaf.dirty) {
        qxMakeIndexBlockDirty(*bieIndexFile, aTrans, leafNumber, leaf.block);
        leaf.dirty = true;
    }
    header->SetIndexKeyCount(keys + 1);
    const int32_t max = geometry_.ieMaxLeafNodeKeyCount;
    if (leaf.Count() < max) {
        const int32_t at = LeafInsert(leaf.p(), slot, aKey, aRefNr);
        if (path != nullptr)
            SetOnSlot(*path, leaf, at, ippOnKey);
        NoteRisingLeaf(leaf);
        NoteChangedLeaf(leaf);
        NoteKeysRise(leaf);
        KeepLeaf(aTrans, leaf);
        return true;
    }
    held.reserve(2 * levels.size() + 8);
    held.push_back(std::move(leaf));
    // A full leaf (its window starts at 0) splits in the middle, unless the
    // new key goes after its last one: keys that arrive in rising order then
    // leave the leaf full, and the new leaf starts with the new key alone at
    // its first slot, where the keys after it are appended without moves.
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    changed_ = RisingHint{kNone, 0, 0};
    const bool appended = slot == max;
    int32_t split = appended ? max : max / 2;
    if (!appended && max % 2 == 1 && slot > split)
        ++split;
    held.push_back(NewNode(*header, kLeaf));
    Node* right = &held.back();
    Node* full = &held.front();
    const int32_t rightFirst = appended ? 0 : split / 2;
    std::memcpy(right->p() + kEntriesOffset + uint32_t(rightFirst) * pair,
                full->p() + kEntriesOffset + uint32_t(split) * pair, uint32_t(max - split) * pair);
    setWindow(right->p(), rightFirst, max - split);
    setWindow(full->p(), 0, split);
    const TqxBlockNumber oldNext = nextOf(full->p());
    qxPutLE32(right->p() + kNextOffset, oldNext);
    qxPutLE32(right->p() + kPrevOffset, full->number);
    qxPutLE32(full->p() + kNextOffset, right->number);
    if (oldNext != kNone) {
        // The next leaf's entries stay as they are: one noted rising before
        // its link is written is noted again after (as a merge does).
        const bool rising = NotedRising(Fetch(aTrans, oldNext, false));
        Node next = Fetch(aTrans, oldNext, true);
        if (!next.IsLeaf() || prevOf(next.p()) != full->number)
            Corrupt(oldNext, "the chain of leaves is broken");
        qxPutLE32(next.p() + kPrevOffset, right->number);
        if (rising)
            NoteKeysRise(next);
        held.push_back(std::move(next));
        full = &held[0];
        right = &held[1];
    }
    Node* target;
    int32_t at;
    if (appended) {
        target = right;
        at = 0;
        PutLeafEntry(right->p(), at, aKey, aRefNr);
        setWindow(right->p(), at, 1);
    } else {
        if (slot > split || (slot == split && split >= max - split)) {
            target = right;
            at = slot + rightFirst - split;
        } else {
            target = full;
            at = slot;
        }
        at = LeafInsert(target->p(), at, aKey, aRefNr);
    }
    if (path != nullptr)
        SetOnSlot(*path, *target, at, ippOnKey);
    NoteRisingLeaf(*target);
    NoteKeysRise(*full);
    NoteKeysRise(*right);
    std::memcpy(separator_.data(), full->p() + kEntriesOffset + uint32_t(full->End() - 1) * pair,
                geometry_.ieNodeKeyLength);
    TqxBlockNumber left = full->number;
    TqxBlockNumber newRight = right->number;
    // Going up: the separator and the new right node go into the parent.
    const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
    const int32_t imax = geometry_.ieMaxInternalNodeKeyCount;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        held.push_back(Fetch(aTrans, level->block, true));
        uint8_t* parent = held.back().p();
        const int32_t count = countOf(parent);
        if (count < imax) {
            InternalInsert(parent, level->slot, separator_.data(), newRight);
            // Checked by the descent, and changed in order.
            NoteKeysRise(held.back());
            return true;
        }
        // A full parent splits: all its entries and the new one in order,
        // the first half stays, the middle key goes up, the rest moves over.
        // A key added after the parent's last one (keys arriving in rising
        // order) leaves all but one key where they are, and the new sibling
        // starts with the last key and the new pointer.
        uint8_t* all = scratch_.data();
        std::memcpy(all, parent + kEntriesOffset, uint32_t(count) * ipair + 4);
        uint8_t* at2 = all + 4 + uint32_t(level->slot) * ipair;
        std::memmove(at2 + ipair, at2, uint32_t(count - level->slot) * ipair);
        std::memcpy(at2, separator_.data(), geometry_.ieNodeKeyLength);
        qxPutLE32(at2 + geometry_.ieNodeKeyLength, newRight);
        const int32_t keep = level->slot == count ? count - 1 : imax / 2;
        Node sibling = NewNode(*header, kInternal);
        std::memcpy(parent + kEntriesOffset, all, uint32_t(keep) * ipair + 4);
        setWindow(parent, 0, keep);
        std::memcpy(separator_.data(), all + 4 + uint32_t(keep) * ipair, geometry_.ieNodeKeyLength);
        std::memcpy(sibling.p() + kEntriesOffset, all + uint32_t(keep + 1) * ipair,
                    uint32_t(count - keep) * ipair + 4);
        setWindow(sibling.p(), 0, count - keep);
        NoteKeysRise(held.back());
        NoteKeysRise(sibling);
        left = level->block;
        newRight = sibling.number;
        held.push_back(std::move(sibling));
    }
    // The root itself split: a new root above the two halves.
    Node newRoot = NewNode(*header, kInternal);
    qxPutLE32(newRoot.p() + kEntriesOffset, left);
    std::memcpy(newRoot.p() + kEntriesOffset + 4, separator_.data(), geometry_.ieNodeKeyLength);
    qxPutLE32(newRoot.p() + kEntriesOffset + 4 + geometry_.ieNodeKeyLength, newRight);
    setWindow(newRoot.p(), 0, 1);
    NoteKeysRise(newRoot);
    header->SetIndexRoot(newRoot.number);
    return true;
}

// ---- deleting ----

void TqxStaticKeyBstarTreeIndexEngine::RemoveLeafSlot(uint8_t* aNode, int32_t aSlot) const {
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    int32_t first = firstOf(aNode);
    const int32_t count = countOf(aNode);
    if (aSlot < first + count / 2) {
        std::memmove(aNode + kEntriesOffset + uint32_t(first + 1) * pair,
                     aNode + kEntriesOffset + uint32_t(first) * pair,
                     uint32_t(aSlot - first) * pair);
        ++first;
    } else {
        std::memmove(aNode + kEntriesOffset + uint32_t(aSlot) * pair,
                     aNode + kEntriesOffset + uint32_t(aSlot + 1) * pair,
                     uint32_t(first + count - 1 - aSlot) * pair);
    }
    setWindow(aNode, first, count - 1);
}

void TqxStaticKeyBstarTreeIndexEngine::RemoveLeafRun(uint8_t* aNode, int32_t aSlot,
                                                     int32_t aRun) const {
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const auto at = [&](int32_t aAt) { return aNode + kEntriesOffset + uint32_t(aAt) * pair; };
    int32_t first = firstOf(aNode);
    int32_t count = countOf(aNode);
    // Every removal leaves the next entry of the run as far from the
    // window's first slot as the one removed: the part before it moves while
    // it is the smaller one, the part after it from then on. It is while
    // before < (count - up) / 2, that is for up to count - 2 * before - 1
    // removals.
    const int32_t before = aSlot - first;
    const int32_t up = std::clamp(count - 2 * before - 1, 0, aRun);
    if (up > 0) {
        // The part before moves up by up slots; the slots it leaves hold
        // copies of its first entry (each move leaves the entry it started
        // from behind), or, with no part before, the removed entries.
        if (before > 0) {
            std::memmove(at(first + up), at(first), uint32_t(before) * pair);
            for (int32_t i = 1; i < up; ++i)
                std::memcpy(at(first + i), at(first), pair);
        }
        first += up;
        count -= up;
    }
    const int32_t down = aRun - up;
    if (down > 0) {
        // The part after moves down by down slots; the slots it leaves at
        // the end hold copies of the window's last entry.
        const int32_t slot = first + before;
        const int32_t end = first + count;
        std::memmove(at(slot), at(slot + down), uint32_t(end - slot - down) * pair);
        for (int32_t i = end - down; i < end - 1; ++i)
            std::memcpy(at(i), at(end - 1), pair);
        count -= down;
    }
    setWindow(aNode, first, count);
}

size_t TqxStaticKeyBstarTreeIndexEngine::InsertSortedKeys(TqxBaseTransaction* aTrans,
                                                          const uint8_t* const* aKeys,
                                                          const TqxRefNr* aRefNrs, size_t aCount) {
    size_t done = 0;
    // A run is tried first and after each insert that left a last leaf with
    // room, not after one elsewhere in the tree, where it would only read
    // the last leaf to find the next entry does not go there either.
    bool rising = true;
    while (done < aCount) {
        if (rising)
            done += InsertInRisingLeaf(aTrans, aKeys + done, aRefNrs + done, aCount - done);
        if (done == aCount)
            break;
        const RisingHint before = rising_;
        if (!InsertKey(aTrans, aKeys[done], aRefNrs[done], nullptr))
            return done;
        ++done;
        rising = rising_.block != kNone &&
                 (rising_.block != before.block || rising_.counter != before.counter ||
                  rising_.lsn != before.lsn);
    }
    return done;
}

size_t TqxStaticKeyBstarTreeIndexEngine::InsertInRisingLeaf(TqxBaseTransaction* aTrans,
                                                            const uint8_t* const* aKeys,
                                                            const TqxRefNr* aRefNrs,
                                                            size_t aCount) {
    // An index that refuses equal keys but null ones looks at the leaf's
    // neighbours too: InsertKey.
    if (rising_.block == kNone || aCount == 0 || bieDupsNullOnly)
        return 0;
    auto header = CreateHeaderAccess(aTrans, false, 0, 0, true);
    const Tree tree = TreeOf(*header);
    uint32_t keys = header->GetIndexKeyCount();
    // A count that cannot grow is InsertKey's to report.
    if (tree.root == kNone || keys == 0xFFFFFFFFu)
        return 0;
    SizeRisingNodes(4 * size_t(tree.pages));
    Node leaf = RisingLeaf(aTrans, ExactSearch(aKeys[0], aRefNrs[0]));
    if (!leaf)
        return 0;
    qxMakeIndexBlockDirty(*bieIndexFile, aTrans, leaf.number, leaf.block);
    leaf.dirty = true;
    uint8_t* p = leaf.p();
    const int32_t max = geometry_.ieMaxLeafNodeKeyCount;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    size_t n = 0;
    // Each entry after the one before it, now the leaf's last.
    do {
        LeafInsert(p, leaf.End(), aKeys[n], aRefNrs[n]);
        ++keys;
        ++n;
    } while (n < aCount && leaf.Count() < max && keys != 0xFFFFFFFFu &&
             CompareToLastEntry(ExactSearch(aKeys[n], aRefNrs[n]),
                                p + kEntriesOffset + uint32_t(leaf.End() - 1) * pair) > 0);
    header->SetIndexKeyCount(keys);
    NoteRisingLeaf(leaf);
    NoteChangedLeaf(leaf);
    NoteKeysRise(leaf);
    return n;
}

size_t TqxStaticKeyBstarTreeIndexEngine::DeleteSortedKeys(TqxBaseTransaction* aTrans,
                                                          const uint8_t* const* aKeys,
                                                          const TqxRefNr* aRefNrs, size_t aCount) {
    size_t done = 0;
    // The entries of a leaf at its least fill, or of one the changed leaf
    // does not serve, go together along the path of the run's last descent
    // (or a new one), the leaf rebalanced once for all of them.
    DescentMemo memo;
    while (done < aCount) {
        done += DeleteInChangedLeaf(aTrans, aKeys + done, aRefNrs + done, aCount - done,
                                    memo.changedAtLeast);
        if (done == aCount)
            break;
        const size_t taken =
            DeleteKeyAlong(aTrans, aKeys + done, aRefNrs + done, aCount - done, nullptr, &memo);
        if (taken == 0)
            return done;
        done += taken;
    }
    return done;
}

size_t TqxStaticKeyBstarTreeIndexEngine::DeleteInChangedLeaf(TqxBaseTransaction* aTrans,
                                                             const uint8_t* const* aKeys,
                                                             const TqxRefNr* aRefNrs,
                                                             size_t aCount, bool& aAtLeast) {
    aAtLeast = false;
    if (changed_.block == kNone || aCount == 0)
        return 0;
    auto header = CreateHeaderAccess(aTrans, false, 0, 0, true);
    if (TreeOf(*header).root == kNone)
        return 0;
    Search search = ExactSearch(aKeys[0], aRefNrs[0]);
    // After a rebalancing the first entry goes alone, as the delete that
    // followed the rebalancing went (along the run's path or from the root,
    // its own header access and its own write of the leaf): the leaf's and
    // the header's change counters rise as they rose then.
    const bool alone = changedByRebalance_;
    Node leaf = ChangedLeaf(aTrans, search, true, nullptr, true);
    if (!leaf)
        return 0;
    bool found;
    int32_t slot = SearchNode(leaf.p(), search, found);
    // A miss is left to DeleteKey and its checks; nothing is written.
    if (!found || LeafRef(leaf.p(), slot) != aRefNrs[0])
        return 0;
    uint32_t keys = header->GetIndexKeyCount();
    const auto countsTooFew = [&] {
        Corrupt(header->GetIndexRoot(), "the index header counts fewer keys than the tree has");
    };
    if (keys == 0)
        countsTooFew();
    qxMakeIndexBlockDirty(*bieIndexFile, aTrans, leaf.number, leaf.block);
    leaf.dirty = true;
    uint8_t* p = leaf.p();
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const int32_t minLeaf = (geometry_.ieMaxLeafNodeKeyCount + 1) / 2;
    size_t n = 0;
    for (;;) {
        // The entries of the next keys that stand right after the slot,
        // before the leaf's last one, go with it in one move, as far as the
        // count and the leaf's least fill let them.
        const int32_t most =
            alone && n == 0 ? 1
                            : int32_t(std::min<size_t>(aCount - n, size_t(leaf.Count() - minLeaf)));
        const int32_t run =
            1 + EntriesOf(p + kEntriesOffset + uint32_t(slot + 1) * pair, aKeys + n + 1,
                          aRefNrs + n + 1, std::min(most, leaf.End() - 1 - slot) - 1);
        if (keys < uint32_t(run))
            countsTooFew();
        keys -= uint32_t(run);
        // The entry after the run, where it stands once the smaller part of
        // the leaf has moved over each slot.
        const int32_t before = slot - leaf.First();
        RemoveLeafRun(p, slot, run);
        const int32_t after = leaf.First() + before;
        n += size_t(run);
        if (n == aCount || leaf.Count() <= minLeaf)
            break;
        // The next entry, as ChangedLeaf would take it: one the leaf holds
        // before its last (the last one stays, and with it the separator).
        // Keys deleted in a row mostly stand side by side: the entry after
        // the one just removed is tried before a search of the leaf; an
        // entry found in the leaf lies within its outer ones.
        if (after < leaf.End() && EntriesOf(p + kEntriesOffset + uint32_t(after) * pair, aKeys + n,
                                            aRefNrs + n, 1) == 1) {
            slot = after;
        } else {
            slot = SearchNode(p, ExactSearch(aKeys[n], aRefNrs[n]), found);
            if (!found || LeafRef(p, slot) != aRefNrs[n])
                break;
        }
        if (slot == leaf.End() - 1)
            break;
        if (alone && n == 1) {
            // The rest as the call after that delete made it.
            header->SetIndexKeyCount(keys);
            header = CreateHeaderAccess(aTrans, false, 0, 0, true);
            qxMakeIndexBlockDirty(*bieIndexFile, aTrans, leaf.number, leaf.block);
            p = leaf.p();
        }
    }
    header->SetIndexKeyCount(keys);
    NoteChangedLeaf(leaf);
    // Entries taken out of a leaf whose keys rose leave them rising, as
    // DeleteKey notes for the same leaf: a later descent need not check
    // the leaf again.
    NoteKeysRise(leaf);
    aAtLeast = leaf.Count() <= minLeaf;
    // Held for the next change of the leaf (ChangedLeaf takes it without
    // asking the buffer manager).
    KeepLeaf(aTrans, leaf);
    return n;
}

bool TqxStaticKeyBstarTreeIndexEngine::DeleteKey(TqxBaseTransaction* aTrans, const uint8_t* aKey,
                                                 TqxRefNr aRefNr, TqxBaseIndexPath* aPath) {
    return DeleteKeyAlong(aTrans, &aKey, &aRefNr, 1, aPath, nullptr) != 0;
}

size_t TqxStaticKeyBstarTreeIndexEngine::DeleteKeyAlong(TqxBaseTransaction* aTrans,
                                                        const uint8_t* const* aKeys,
                                                        const TqxRefNr* aRefNrs, size_t aCount,
                                                        TqxBaseIndexPath* aPath,
                                                        DescentMemo* aMemo) {
    const uint8_t* const key = aKeys[0];
    const TqxRefNr refNr = aRefNrs[0];
    TqxStaticKeyBstarTreeIndexPath* path = aPath != nullptr ? &PathOf(*aPath) : nullptr;
    auto header = CreateHeaderAccess(aTrans, false, 0, 0, true);
    const Tree tree = TreeOf(*header);
    const TqxBlockNumber root = tree.root;
    if (root == kNone)
        return 0;
    SizeRisingNodes(4 * size_t(tree.pages));
    const Search search = ExactSearch(key, refNr);
    std::vector<Level> levels;
    TqxBlockNumber leafNumber;
    int32_t slot = 0;
    Node leaf;
    bool hinted = false;
    if ((aMemo == nullptr || !aMemo->changedAtLeast) && (leaf = ChangedLeaf(aTrans, search, true))) {
        bool found;
        slot = SearchNode(leaf.p(), search, found);
        // A miss there is left to the descent and its checks.
        hinted = found && LeafRef(leaf.p(), slot) == refNr;
        if (!hinted)
            leaf = Node{};
    }
    // The entry found in the leaf the run's last descent reached: a descent
    // would take the same path to it, the nodes on it unchanged since but
    // for that leaf and separators written in place.
    bool remembered = false;
    if (!hinted && aMemo != nullptr && aMemo->leaf != kNone && aMemo->root == root) {
        Node known = Fetch(aTrans, aMemo->leaf, false);
        if (known.IsLeaf() && known.Count() > 0) {
            CheckKeysRise(known);
            bool found;
            slot = SearchNode(known.p(), search, found);
            if (found && LeafRef(known.p(), slot) == refNr) {
                leaf = std::move(known);
                levels = aMemo->levels;
                remembered = true;
            }
        }
    }
    if (!hinted && !remembered) {
        Bounds bounds(true);
        leaf = Descend(aTrans, tree, &search, true, &levels, &bounds, nullptr, true);
        bool found;
        slot = SearchNode(leaf.p(), search, found);
        CheckLeafBounds(leaf, bounds, slot, found, true);
        if (!found)
            CheckMissAtEdge(aTrans, leaf, slot, bounds);
        if (!found || LeafRef(leaf.p(), slot) != refNr)
            return 0;
    }
    leafNumber = leaf.number;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    uint8_t* p = leaf.p();
    int32_t first = leaf.First();
    const int32_t count = leaf.Count();
    // The entries of the next keys that stand right after the slot go with
    // it, the last one among them (a leaf ChangedLeaf found takes one entry
    // and stays above its least fill).
    int32_t run = 1;
    if (!hinted)
        run += EntriesOf(p + kEntriesOffset + uint32_t(slot + 1) * pair, aKeys + 1, aRefNrs + 1,
                         int32_t(std::min<size_t>(aCount, size_t(first + count - slot))) - 1);
    const uint32_t keys = header->GetIndexKeyCount();
    if (keys < uint32_t(run))
        Corrupt(root, "the index header counts fewer keys than the tree has");
    const int32_t minLeaf = (geometry_.ieMaxLeafNodeKeyCount + 1) / 2;
    const int32_t left = count - run;
    // A leaf found by ChangedLeaf lies above the least fill and keeps its
    // last entry, which its separator names: no other node changes.
    const bool rebalance = !hinted && (levels.empty() ? left == 0 : left < minLeaf);
    if (rebalance)
        CheckRebalanceSiblings(aTrans, levels, left);
    const bool wasLast = slot + run == first + count;
    // A leaf emptied whole gets the last entry of the sibling before it as
    // its largest: that sibling either takes it in or lends it its last
    // entries. (The first leaf under its parent takes in or borrows from
    // the one after it, and the separator between the two is removed or
    // written over.)
    std::vector<uint8_t> emptied;
    if (wasLast && left == 0 && !levels.empty() && levels.back().slot > 0) {
        const Node parent = Fetch(aTrans, levels.back().block, false);
        const Node sibling = Fetch(
            aTrans,
            qxGetLE32(parent.p() + kEntriesOffset +
                      uint32_t(levels.back().slot - 1) * geometry_.ieSizeOfInternalNodeKeyPair),
            false);
        if (!sibling.IsLeaf() || sibling.Count() == 0)
            Corrupt(sibling.number, "a leaf's sibling is no leaf or holds no keys");
        const uint8_t* last = sibling.p() + kEntriesOffset + uint32_t(sibling.End() - 1) * pair;
        emptied.assign(last, last + geometry_.ieNodeKeyLength);
    }
    // The leaf read and checked, made writable where it is held.
    qxMakeIndexBlockDirty(*bieIndexFile, aTrans, leafNumber, leaf.block);
    leaf.dirty = true;
    p = leaf.p();
    header->SetIndexKeyCount(keys - uint32_t(run));
    std::memcpy(separator_.data(), p + kEntriesOffset + uint32_t(slot + run - 1) * pair,
                geometry_.ieNodeKeyLength);
    // The entries below the slot move up when they are the smaller part.
    const int32_t following = slot < first + count / 2 ? slot + 1 : slot;
    if (run == 1)
        RemoveLeafSlot(p, slot);
    else
        RemoveLeafRun(p, slot, run);
    first = firstOf(p);
    // The separator that named the removed key as its subtree's largest now
    // names the leaf's new last key.
    const uint8_t* largest = left > 0 ? p + kEntriesOffset + uint32_t(first + left - 1) * pair
                                      : emptied.empty() ? nullptr : emptied.data();
    if (!levels.empty() && wasLast && largest != nullptr) {
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            Node node = Fetch(aTrans, level->block, false);
            if (level->slot >= node.Count())
                continue;
            const uint32_t at =
                kEntriesOffset + 4 + uint32_t(level->slot) * geometry_.ieSizeOfInternalNodeKeyPair;
            if (std::memcmp(node.p() + at, separator_.data(), geometry_.ieNodeKeyLength) == 0) {
                // The leaf's new last key lies between the separators on
                // both sides of the old one: the node's separators, checked
                // to rise (once per change of the node), still rise after
                // the write and are noted so, and the next descent through
                // the node does not compare them all again.
                CheckKeysRise(node);
                node = Node{};
                node = Fetch(aTrans, level->block, true);
                std::memcpy(node.p() + at, largest, geometry_.ieNodeKeyLength);
                NoteKeysRise(node);
            }
            break;
        }
    }
    // The path serves the next delete of the run while the tree keeps its
    // nodes: a rebalancing that only moved entries between the leaf and its
    // sibling (their separator written in place) keeps it too.
    const auto remember = [&] {
        if (aMemo == nullptr || hinted)
            return;
        aMemo->levels = levels;
        aMemo->leaf = leafNumber;
        aMemo->root = root;
    };
    if (!rebalance) {
        remember();
        NoteChangedLeaf(leaf);
        NoteKeysRise(leaf);
        if (path != nullptr) {
            if (wasLast)
                SetOnSlot(*path, leaf, first + count - 2, ippOnCrackAfter);
            else
                SetOnSlot(*path, leaf, following, ippOnCrackBefore);
            path->RefNr = refNr;
            std::memcpy(path->Key.data(), key, path->Key.size());
            path->Deleted = true;
        }
        KeepLeaf(aTrans, leaf);
        return size_t(run);
    }
    changed_ = RisingHint{kNone, 0, 0};
    remember();
    const uint32_t pages = header->GetIndexPageCount();
    Rebalance(aTrans, *header, levels, leaf);
    if (aMemo != nullptr &&
        (header->GetIndexPageCount() != pages || header->GetIndexRoot() != root))
        aMemo->leaf = kNone;
    if (path != nullptr) {
        // The path finds its crack again: in its leaf when the crack lies
        // inside what the leaf holds now, else from the root.
        path->Clear();
        std::memcpy(path->Key.data(), key, path->Key.size());
        path->KeyValid = true;
        path->RefNr = refNr;
        path->Position = ippOnKey;
        path->bpipPage = leafNumber;
        Walk walk(*this, aTrans, *path);
        Validate(walk, true);
    }
    return size_t(run);
}

void TqxStaticKeyBstarTreeIndexEngine::Rebalance(TqxBaseTransaction* aTrans,
                                                 TqxBaseIndexHeaderAccess& aHeader,
                                                 std::vector<Level>& aLevels, Node& aNode) {
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
    const uint32_t keyLength = geometry_.ieNodeKeyLength;
    const auto leafSlot = [&](uint8_t* aLeaf, int32_t aSlot) {
        return aLeaf + kEntriesOffset + uint32_t(aSlot) * pair;
    };
    const auto ikey = [&](uint8_t* aInternal, int32_t aSlot) {
        return aInternal + kEntriesOffset + 4 + uint32_t(aSlot) * ipair;
    };
    const auto iptr = [&](uint8_t* aInternal, int32_t aSlot) {
        return aInternal + kEntriesOffset + uint32_t(aSlot) * ipair;
    };
    // The nodes changed here held rising keys (the path's by the descent,
    // the siblings by CheckRebalanceSiblings), and keys moved between two
    // neighbours within their bounds, or a separator taken out, leave them
    // rising: they are noted so, and the next descent does not compare all
    // their keys again.
    Node node = std::move(aNode);
    while (!aLevels.empty()) {
        const bool leaf = node.IsLeaf();
        const int32_t max =
            leaf ? geometry_.ieMaxLeafNodeKeyCount : geometry_.ieMaxInternalNodeKeyCount;
        const int32_t count = node.Count();
        if (count >= (max + 1) / 2) {
            NoteKeysRise(node);
            return;
        }
        const Level level = aLevels.back();
        aLevels.pop_back();
        Node parent = Fetch(aTrans, level.block, true);
        const int32_t pcount = parent.Count();
        if (pcount == 0)
            Corrupt(level.block, "an internal node has no keys");
        const bool siblingRight = level.slot == 0;
        const int32_t siblingSlot = siblingRight ? 1 : level.slot - 1;
        Node sibling = Fetch(aTrans, qxGetLE32(iptr(parent.p(), siblingSlot)), true);
        if (sibling.IsLeaf() != leaf)
            Corrupt(sibling.number, "the leaves of the tree lie at different depths");
        const int32_t scount = sibling.Count();
        // The pair in key order and the separator between them.
        Node& left = siblingRight ? node : sibling;
        Node& right = siblingRight ? sibling : node;
        const int32_t separator = siblingRight ? level.slot : level.slot - 1;
        uint8_t* l = left.p();
        uint8_t* r = right.p();
        const auto noteAll = [&] {
            NoteKeysRise(left);
            NoteKeysRise(right);
            NoteKeysRise(parent);
        };
        if (leaf) {
            if (Lends(true, max, count, scount)) {
                const int32_t moved = (scount + count) / 2 - count;
                if (siblingRight) {
                    MakeRoom(l, 0, moved);
                    std::memcpy(leafSlot(l, left.End()), leafSlot(r, right.First()),
                                uint32_t(moved) * pair);
                    setWindow(l, left.First(), left.Count() + moved);
                    setWindow(r, right.First() + moved, right.Count() - moved);
                } else {
                    MakeRoom(r, moved, 0);
                    std::memcpy(leafSlot(r, right.First() - moved), leafSlot(l, left.End() - moved),
                                uint32_t(moved) * pair);
                    setWindow(r, right.First() - moved, right.Count() + moved);
                    setWindow(l, left.First(), left.Count() - moved);
                }
                std::memcpy(ikey(parent.p(), separator), leafSlot(l, left.End() - 1), keyLength);
                noteAll();
                NoteRebalancedLeaf(node);
                return;
            }
            if (scount + count > max) {
                noteAll();
                return;
            }
            const int32_t rcount = right.Count();
            MakeRoom(l, 0, rcount);
            std::memcpy(leafSlot(l, left.End()), leafSlot(r, right.First()),
                        uint32_t(rcount) * pair);
            setWindow(l, left.First(), left.Count() + rcount);
            const TqxBlockNumber next = nextOf(r);
            qxPutLE32(l + kNextOffset, next);
            if (next != kNone) {
                // The next leaf's entries stay as they are: one noted rising
                // before its link is written is noted again after, and the
                // next descent to it does not compare all its keys again.
                const bool rising = NotedRising(Fetch(aTrans, next, false));
                Node after = Fetch(aTrans, next, true);
                if (prevOf(after.p()) != right.number)
                    Corrupt(next, "the chain of leaves is broken");
                qxPutLE32(after.p() + kPrevOffset, left.number);
                if (rising)
                    NoteKeysRise(after);
            }
            NoteRebalancedLeaf(left);
        } else {
            if (Lends(false, max, count, scount)) {
                // Rotate one entry through the parent.
                if (siblingRight) {
                    std::memcpy(ikey(l, count), ikey(parent.p(), separator), keyLength);
                    std::memcpy(iptr(l, count + 1), iptr(r, 0), 4);
                    setWindow(l, 0, count + 1);
                    std::memcpy(ikey(parent.p(), separator), ikey(r, 0), keyLength);
                    std::memmove(iptr(r, 0), iptr(r, 1), uint32_t(scount - 1) * ipair + 4);
                    setWindow(r, 0, scount - 1);
                } else {
                    std::memmove(iptr(r, 1), iptr(r, 0), uint32_t(count) * ipair + 4);
                    std::memcpy(iptr(r, 0), iptr(l, scount), 4);
                    std::memcpy(ikey(r, 0), ikey(parent.p(), separator), keyLength);
                    setWindow(r, 0, count + 1);
                    std::memcpy(ikey(parent.p(), separator), ikey(l, scount - 1), keyLength);
                    setWindow(l, 0, scount - 1);
                }
                noteAll();
                return;
            }
            if (scount + count + 1 > max) {
                noteAll();
                return;
            }
            const int32_t lcount = left.Count();
            const int32_t rcount = right.Count();
            std::memcpy(ikey(l, lcount), ikey(parent.p(), separator), keyLength);
            std::memcpy(iptr(l, lcount + 1), iptr(r, 0), uint32_t(rcount) * ipair + 4);
            setWindow(l, 0, lcount + 1 + rcount);
        }
        // The right node went into the left one.
        const TqxBlockNumber gone = right.number;
        NoteKeysRise(left);
        InternalRemove(parent.p(), separator);
        node = Node{};
        sibling = Node{};
        FreeNode(aHeader, gone);
        node = std::move(parent);
    }
    // node is the root.
    if (node.Count() > 0) {
        NoteKeysRise(node);
        return;
    }
    const TqxBlockNumber root = node.number;
    if (node.IsLeaf()) {
        if (aHeader.GetIndexPageCount() != 1)
            Corrupt(root, "the index header counts nodes beyond its only leaf");
        node = Node{};
        FreeNode(aHeader, root);
        aHeader.SetIndexRoot(kNone);
        return;
    }
    const TqxBlockNumber child = qxGetLE32(node.p() + kEntriesOffset);
    node = Node{};
    FreeNode(aHeader, root);
    Node newRoot = Fetch(aTrans, child, true);
    qxPutLE32(newRoot.p() + kPrevOffset, kNone);
    qxPutLE32(newRoot.p() + kNextOffset, kNone);
    aHeader.SetIndexRoot(child);
}

void TqxStaticKeyBstarTreeIndexEngine::DeleteAllKeys(TqxBaseTransaction* aTrans) {
    changed_ = RisingHint{kNone, 0, 0};
    auto header = CreateHeaderAccess(aTrans, false, 0, 0, true);
    const TqxBlockNumber root = header->GetIndexRoot();
    header->SetIndexRoot(kNone);
    header->SetIndexPageCount(0);
    header->SetIndexKeyCount(0);
    if (root == kNone)
        return;
    // Children before their node; a freed block is no index block any more,
    // so a pointer met twice fails instead of freeing twice.
    struct Pending {
        TqxBlockNumber block;
        int32_t depth;
    };
    std::vector<Pending> stack{{root, 0}};
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        TimeoutCheck();
        if (item.depth > maxDepth_)
            Corrupt(item.block, "the tree is deeper than any tree of the file can be");
        {
            Node node = Fetch(aTrans, item.block, false);
            if (!node.IsLeaf())
                for (int32_t i = 0; i <= node.Count(); ++i)
                    stack.push_back({qxGetLE32(node.p() + kEntriesOffset +
                                               uint32_t(i) * geometry_.ieSizeOfInternalNodeKeyPair),
                                     item.depth + 1});
        }
        header->FileHeader(true).DeleteBlock(aTrans, item.block);
    }
}

// ---- the checker ----

void TqxStaticKeyBstarTreeIndexEngine::CheckTree(TqxBaseTransaction* aTrans) {
    auto header = CreateHeaderAccess(aTrans, false, 0, 0, false);
    const TqxBlockNumber root = header->GetIndexRoot();
    TreeCheck check;
    if (root != kNone) {
        CheckSubtree(aTrans, root, 0, nullptr, nullptr, check);
        Node last = Fetch(aTrans, check.lastLeaf, false);
        if (nextOf(last.p()) != kNone)
            Corrupt(check.lastLeaf, "the last leaf has a next leaf");
    }
    if (check.pages != header->GetIndexPageCount())
        Corrupt(root, "the index header's page count differs from the tree's nodes");
    if (check.keys != header->GetIndexKeyCount())
        Corrupt(root, "the index header's key count differs from the tree's keys");
}

void TqxStaticKeyBstarTreeIndexEngine::CheckSubtree(TqxBaseTransaction* aTrans,
                                                    TqxBlockNumber aBlock, int32_t aDepth,
                                                    const uint8_t* aLow, const uint8_t* aHigh,
                                                    TreeCheck& aCheck) {
    if (aDepth > maxDepth_)
        Corrupt(aBlock, "the tree is deeper than any tree of the file can be");
    Node node = Fetch(aTrans, aBlock, false);
    ++aCheck.pages;
    const uint8_t* p = node.p();
    // Compares an entry (key, and reference when stored) with a separator.
    const auto compare = [&](const uint8_t* aEntry, const uint8_t* aSeparator) {
        const int c = bieKeyEngine->CompareKey(aEntry, aSeparator);
        if (c != 0 || !geometry_.ieAddKeyRefsToKeys)
            return c;
        const auto a = static_cast<TqxRefNr>(qxGetLE64(aEntry + geometry_.ieDescKeyLength));
        const auto b = static_cast<TqxRefNr>(qxGetLE64(aSeparator + geometry_.ieDescKeyLength));
        return a < b ? -1 : a > b ? 1 : 0;
    };
    const auto inBounds = [&](const uint8_t* aEntry) {
        return (aLow == nullptr || compare(aEntry, aLow) > 0) &&
               (aHigh == nullptr || compare(aEntry, aHigh) <= 0);
    };
    if (node.Count() == 0)
        Corrupt(aBlock, "a node of the tree has no keys");
    if (node.IsLeaf()) {
        if (aCheck.leafDepth == -1)
            aCheck.leafDepth = aDepth;
        else if (aCheck.leafDepth != aDepth)
            Corrupt(aBlock, "the leaves of the tree lie at different depths");
        if (prevOf(p) != aCheck.lastLeaf)
            Corrupt(aBlock, "a leaf's previous leaf is not the leaf before it");
        if (aCheck.lastLeaf != kNone) {
            Node before = Fetch(aTrans, aCheck.lastLeaf, false);
            if (nextOf(before.p()) != aBlock)
                Corrupt(aCheck.lastLeaf, "a leaf's next leaf is not the leaf after it");
        }
        aCheck.lastLeaf = aBlock;
        const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
        for (int32_t i = node.First(); i < node.End(); ++i) {
            const uint8_t* entry = p + kEntriesOffset + uint32_t(i) * pair;
            if (!inBounds(entry))
                Corrupt(aBlock, "a key lies outside its separators");
            if (i > node.First() &&
                CompareEntries(entry - pair, LeafRef(p, i - 1), entry, LeafRef(p, i)) >= 0)
                Corrupt(aBlock, "the keys of a leaf do not rise");
        }
        aCheck.keys += uint32_t(node.Count());
        return;
    }
    if (prevOf(p) != kNone || nextOf(p) != kNone)
        Corrupt(aBlock, "an internal node is linked like a leaf");
    const uint32_t ipair = geometry_.ieSizeOfInternalNodeKeyPair;
    const int32_t count = node.Count();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* key = p + kEntriesOffset + 4 + uint32_t(i) * ipair;
        if (!inBounds(key) || (i > 0 && compare(key - ipair, key) >= 0))
            Corrupt(aBlock, "the keys of an internal node are out of order");
    }
    // The node stays held: its keys are the bounds below.
    for (int32_t i = 0; i <= count; ++i) {
        const uint8_t* low = i == 0 ? aLow : p + kEntriesOffset + 4 + uint32_t(i - 1) * ipair;
        const uint8_t* high = i == count ? aHigh : p + kEntriesOffset + 4 + uint32_t(i) * ipair;
        CheckSubtree(aTrans, qxGetLE32(p + kEntriesOffset + uint32_t(i) * ipair), aDepth + 1, low,
                     high, aCheck);
    }
}

void qxseRegisterBstarTreeIndexEngine() {
    TqxBaseSubEngine::RegisterEngineClass(TqxStaticKeyBstarTreeIndexEngine::StaticClass(),
                                          qxDefaultIndexEngine);
}

void qxseUnregisterBstarTreeIndexEngine() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxStaticKeyBstarTreeIndexEngine::StaticClass());
}

// ---- range estimates ----

double TqxBstarTreeEstimate::LeafFill(int32_t aLeafLevel, double aPages, double aKeys,
                                      double aRootCount, double aMaxLeaf, double aMaxInternal) {
    // Counts from a damaged or stale header must not turn into a division by
    // zero, a root of a negative number or a fill that is no number.
    const auto ratio = [](double aNumerator, double aDenominator) {
        if (!(aDenominator > 0))
            return 1.0;
        const double fill = aNumerator / aDenominator;
        return std::isfinite(fill) && fill >= 0 ? fill : 1.0;
    };
    const double a = aRootCount + 1;
    switch (aLeafLevel) {
    case 0:
        return ratio(aKeys, aMaxLeaf);
    case 1:
        return ratio(aKeys, (aPages - 1) * aMaxLeaf);
    case 2:
        return ratio(aKeys, aMaxLeaf * (aPages - a - 1));
    default:
        break;
    }
    if (aLeafLevel < 0 || !(a > 0) || !(aMaxInternal > 0))
        return 1.0;
    double c = 0.5;
    double l = c, f = 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        double e = a + 1;
        f = a + 1;
        for (int32_t i = 0; i < aLeafLevel - 2; ++i) {
            f = c * (aMaxInternal + 1) * f;
            e += f;
        }
        const double base = (aPages - e) / a;
        if (!(base > 0))
            break; // no real root: keep the last value
        l = std::pow(base, 1.0 / (aLeafLevel - 1)) / (aMaxInternal + 1);
        if (!std::isfinite(l))
            break;
        if (std::fabs(c - l) < 0.0001)
            break;
        c = l;
    }
    return ratio(aKeys, l * f * aMaxLeaf * (aMaxInternal + 1));
}

int64_t TqxBstarTreeEstimate::Count(const std::vector<TqxBstarTreeEstimateLevel>& aFirst,
                                    const std::vector<TqxBstarTreeEstimateLevel>& aSecond,
                                    double aKeys, double aLeafFill, double aMaxLeaf,
                                    double aMaxInternal) {
    if (aFirst.empty() || aFirst.size() != aSecond.size() || !(aKeys > 0))
        return 0;
    double w = 1, inside = 2, outside = 0;
    const size_t leaf = aFirst.size() - 1;
    for (size_t i = aFirst.size(); i-- > 0;) {
        const TqxBstarTreeEstimateLevel& p1 = aFirst[i];
        const TqxBstarTreeEstimateLevel& p2 = aSecond[i];
        const double e = i == leaf ? 0 : 1;
        if (p1.node != p2.node)
            inside += w * (p1.first + p1.count - p1.slot) + w * (p2.slot - p2.first + e);
        else if (p2.slot > p1.slot)
            inside += w * (p2.slot - p1.slot);
        outside += w * (p1.slot - p1.first + e) + w * (p2.first + p2.count - p2.slot);
        w = i == leaf ? aMaxLeaf * aLeafFill : w * aMaxInternal * aLeafFill;
    }
    const double total = inside + outside;
    if (!(total > 0))
        return 0;
    const double count = inside * aKeys / total;
    if (!std::isfinite(count) || count <= 0)
        return 0;
    return count >= aKeys ? int64_t(aKeys) : int64_t(count);
}

std::vector<TqxBstarTreeEstimateLevel>
TqxStaticKeyBstarTreeIndexEngine::LevelsTo(TqxBaseTransaction* aTrans, const Tree& aTree,
                                           const TqxStaticKeyBstarTreeIndexPath& aPath) {
    std::vector<Level> levels;
    const Search search = ExactSearch(aPath.Key.data(), aPath.RefNr);
    const Node leaf = Descend(aTrans, aTree, &search, true, &levels);
    std::vector<TqxBstarTreeEstimateLevel> result;
    result.reserve(levels.size() + 1);
    for (const Level& level : levels) {
        const Node node = Fetch(aTrans, level.block, false);
        result.push_back({level.block, node.First(), node.Count(), level.slot});
    }
    int32_t slot = int32_t(aPath.bpipItem);
    if (leaf.number != aPath.bpipPage) {
        bool found;
        slot = SearchNode(leaf.p(), ExactSearch(aPath.Key.data(), aPath.RefNr), found);
    }
    result.push_back({leaf.number, leaf.First(), leaf.Count(), slot});
    return result;
}

uint32_t TqxStaticKeyBstarTreeIndexEngine::EstimateRecordCount(TqxBaseTransaction* aTrans,
                                                               const TqxRangeInfo& aRangeStart,
                                                               const TqxRangeInfo& aRangeEnd,
                                                               uint32_t& aRecordCount,
                                                               bool aFlipOrder) {
    aRecordCount = 0;
    const TqxRangeInfo& start = aFlipOrder ? aRangeEnd : aRangeStart;
    const TqxRangeInfo& end = aFlipOrder ? aRangeStart : aRangeEnd;
    // The first key in the range, then the last.
    TqxStaticKeyBstarTreeIndexPath first(this), last(this);
    if (!RangeFirst(aTrans, first, start, true) || !RangeFirst(aTrans, last, end, false))
        return 0;
    if (first.bpipPage == last.bpipPage) {
        const int64_t count = int64_t(last.bpipItem) - int64_t(first.bpipItem) + 1;
        aRecordCount = count > 0 ? uint32_t(count) : 0;
        return 0;
    }
    if (CompareEntries(first.Key.data(), first.RefNr, last.Key.data(), last.RefNr) > 0)
        return 0;
    const auto header = CreateHeaderAccess(aTrans, false, 0, 0, false);
    const Tree tree = TreeOf(*header);
    if (tree.root == kNone)
        return 0;
    const double pages = header->GetIndexPageCount();
    const double keys = header->GetIndexKeyCount();
    const std::vector<TqxBstarTreeEstimateLevel> levels1 = LevelsTo(aTrans, tree, first);
    const std::vector<TqxBstarTreeEstimateLevel> levels2 = LevelsTo(aTrans, tree, last);
    const double maxLeaf = geometry_.ieMaxLeafNodeKeyCount;
    const double maxInternal = geometry_.ieMaxInternalNodeKeyCount;
    const double fill = TqxBstarTreeEstimate::LeafFill(int32_t(levels1.size()) - 1, pages, keys,
                                                       levels1.front().count, maxLeaf, maxInternal);
    aRecordCount =
        uint32_t(TqxBstarTreeEstimate::Count(levels1, levels2, keys, fill, maxLeaf, maxInternal));
    return 0;
}

// ---- range walks and record numbers ----

namespace {

bool active(TqxBaseFilterEngine* aFilter) {
    return aFilter != nullptr && aFilter->Active();
}

// Holds the transaction locked while a walk and its callbacks run.
class TransLock {
public:
    explicit TransLock(TqxBaseTransaction* aTrans) : trans_(aTrans) {
        if (trans_ != nullptr)
            trans_->Lock();
    }
    ~TransLock() {
        if (trans_ != nullptr)
            trans_->Unlock();
    }
    TransLock(const TransLock&) = delete;
    TransLock& operator=(const TransLock&) = delete;

private:
    TqxBaseTransaction* trans_;
};

} // namespace

bool TqxStaticKeyBstarTreeIndexEngine::RangeFirst(TqxBaseTransaction* aTrans,
                                                  TqxStaticKeyBstarTreeIndexPath& aPath,
                                                  const TqxRangeInfo& aLimit, bool aForward) {
    if (aLimit.riValid) {
        // The search ends on the first (last) key it accepts.
        const TqxSearchKeyAction action = aForward
                                              ? (aLimit.riExclusive ? skaGreater : skaGreaterEqual)
                                              : (aLimit.riExclusive ? skaSmaller : skaSmallerEqual);
        FindKey(aTrans, aLimit.riKey, aLimit.riFieldCount, aLimit.riPartitial, 0, aPath, action,
                nullptr);
        return aPath.IsOnKey();
    }
    if (aForward) {
        aPath.SetToBof();
        return NextKey(aTrans, aPath, nullptr);
    }
    aPath.SetToEof();
    return PrevKey(aTrans, aPath, nullptr);
}

bool TqxStaticKeyBstarTreeIndexEngine::PassesBoth(Walk& aWalk, TqxBaseFilterEngine* aFilter,
                                                  TqxBaseFilterEngine* aKeyFilter) {
    if (!qxFilterPasses(aKeyFilter, aWalk.path.Key.data()))
        return false;
    if (!active(aFilter))
        return true;
    ieRecordEngine->ReadRecord(aWalk.trans, aWalk.path.RefNr, record_.data());
    return aFilter->MatchesBuffer(record_.data());
}

void TqxStaticKeyBstarTreeIndexEngine::Iterate(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                                               uint8_t** aData, const TqxKeyIterator& aKeyIterator,
                                               const TqxRecordIterator& aRecIterator, void* aCookie,
                                               const TqxRangeInfo& aRangeStart,
                                               const TqxRangeInfo& aRangeEnd,
                                               TqxBaseFilterEngine* aFilter,
                                               TqxBaseFilterEngine* aKeyFilter) {
    IterateRange(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeStart, aRangeEnd,
                 aFilter, aKeyFilter, true);
}

void TqxStaticKeyBstarTreeIndexEngine::IterateBackward(
    TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath, uint8_t** aData,
    const TqxKeyIterator& aKeyIterator, const TqxRecordIterator& aRecIterator, void* aCookie,
    const TqxRangeInfo& aRangeStart, const TqxRangeInfo& aRangeEnd, TqxBaseFilterEngine* aFilter,
    TqxBaseFilterEngine* aKeyFilter) {
    IterateRange(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeEnd, aRangeStart,
                 aFilter, aKeyFilter, false);
}

void TqxStaticKeyBstarTreeIndexEngine::IterateRange(
    TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath, uint8_t** aData,
    const TqxKeyIterator& aKeyIterator, const TqxRecordIterator& aRecIterator, void* aCookie,
    const TqxRangeInfo& aFrom, const TqxRangeInfo& aTo, TqxBaseFilterEngine* aFilter,
    TqxBaseFilterEngine* aKeyFilter, bool aForward, const NumbersTaker* aNumbers) {
    if (ieRecordEngine == nullptr)
        throw EqxStaticKeyBstarTreeIndexEngineException(qxeCapabilityNotSupported,
                                                        "%s requires a RecordEngine", "Iterate");
    TqxStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
    const TransLock lock(aTrans);
    const auto finish = [&] {
        if (aForward)
            path.SetToEof();
        else
            path.SetToBof();
    };
    // A range of one key value (an equality lookup, one per value of an
    // IN list) ends at the first key of another value: one descent finds
    // its start, and the keys stepped over are compared with it, instead of
    // a second descent to its last key.
    // Two ends of the same bytes (an equality's, made once) are one value
    // without a comparison.
    const bool oneValue =
        aFrom.riValid && aTo.riValid && !aFrom.riExclusive && !aTo.riExclusive &&
        aFrom.riFieldCount == aTo.riFieldCount && aFrom.riPartitial == aTo.riPartitial &&
        (std::memcmp(aFrom.riKey, aTo.riKey, bieKeyEngine->KeyLength()) == 0 ||
         bieKeyEngine->CompareKey(aFrom.riKey, aTo.riKey, aFrom.riFieldCount,
                                  aFrom.riPartitial) == 0);
    // A whole key of one integer is compared as a search compares it, not
    // by the key engine's walk of its fields.
    const bool wholeInteger =
        integerKeys_ && aFrom.riPartitial == 0 &&
        (aFrom.riFieldCount == 0 || aFrom.riFieldCount == bieMaxFieldCount);
    const auto ofTheValue = [&] {
        if (wholeInteger)
            return integerKeys_->Compare(aFrom.riKey, path.Key.data()) == 0;
        return bieKeyEngine->CompareKey(aFrom.riKey, path.Key.data(), aFrom.riFieldCount,
                                        aFrom.riPartitial) == 0;
    };
    // Of a whole key's value an index without duplicates holds one key at
    // most: the walk takes it where the search found it and ends there,
    // without stepping on to it (the leaf fetched again) or past it.
    const bool singleKey =
        oneValue && !bieDups && aFrom.riPartitial == 0 &&
        (aFrom.riFieldCount == 0 || aFrom.riFieldCount == bieMaxFieldCount);
    // The last key of the walk; none, or none in the range: nothing to walk.
    // A walk of one value ends by the value and makes no path for it (its
    // key buffer is made and freed at every equality lookup).
    std::optional<TqxStaticKeyBstarTreeIndexPath> stop;
    if (!oneValue) {
        stop.emplace(this);
        if (!RangeFirst(aTrans, *stop, aTo, !aForward))
            return finish();
    }
    if (aFrom.riValid) {
        if (!RangeFirst(aTrans, path, aFrom, aForward))
            return finish();
        if (oneValue) {
            if (!ofTheValue())
                return finish();
        } else {
            const int c =
                CompareEntries(path.Key.data(), path.RefNr, stop->Key.data(), stop->RefNr);
            if (aForward ? c > 0 : c < 0)
                return finish();
        }
        // Stepping takes the key after the crack first (a single key is
        // taken where the search left the path).
        if (!singleKey) {
            if (aForward)
                path.SetToCrackBefore();
            else
                path.SetToCrackAfter();
        }
    } else if (aForward) {
        path.SetToBof();
    } else {
        path.SetToEof();
    }
    TqxBaseFilterEngine* recordFilter = active(aFilter) ? aFilter : nullptr;
    // Without a buffer of the caller's, *aData points into the record
    // engine's copy of each record in turn, never a place to read into.
    const bool callerBuffer = aData != nullptr && *aData != nullptr;
    // Records next to each other in the index often share a data block: it
    // stays held from one to the next while the file is unchanged (a
    // snapshot's too: the pin lives in this call only).
    TqxBlockPin records(true, true);
    // The key the path stands on to the iterators; false: they stopped.
    const auto visit = [&] {
        if (!qxFilterPasses(aKeyFilter, path.Key.data()))
            return true;
        if (aNumbers != nullptr) {
            const int64_t refNr = int64_t(path.RefNr);
            return aNumbers->take(aNumbers->taker, &refNr, 1);
        }
        TqxKeyIteratorResult keyResult = kirContinue;
        if (aKeyIterator)
            keyResult = aKeyIterator(aCookie, int64_t(path.RefNr), path.Key.data());
        if (keyResult == kirStop)
            return false;
        if (keyResult != kirSkipKey && aRecIterator) {
            TqxRecordIteratorResult recordResult = rirContinue;
            if (callerBuffer) {
                ieRecordEngine->ReadRecordKept(aTrans, path.RefNr, *aData, records);
                if (qxFilterPasses(aFilter, *aData))
                    recordResult = aRecIterator(aCookie, int64_t(path.RefNr), *aData);
            } else {
                if (aData != nullptr)
                    *aData = nullptr;
                recordResult = ieRecordEngine->ReadRecordForIterate(
                    aTrans, path.RefNr, aData, aRecIterator, aCookie, recordFilter);
            }
            if (recordResult == rirStop)
                return false;
        }
        return true;
    };
    // The one key of a whole value in an index without duplicates: the
    // search left the path on it, and the leaf's keys were checked then.
    if (singleKey) {
        if (visit())
            finish();
        return;
    }
    Walk walk(*this, aTrans, path);
    if (aNumbers != nullptr && !oneValue && !active(aKeyFilter))
        return TakeLeafRuns(walk, *stop, aForward, *aNumbers);
    while (Step(walk, aForward, nullptr)) {
        if (oneValue && !ofTheValue())
            return finish();
        const bool last =
            !oneValue && path.bpipPage == stop->bpipPage && path.bpipItem == stop->bpipItem;
        if (!visit())
            return;
        if (last)
            return finish();
    }
}

void TqxStaticKeyBstarTreeIndexEngine::TakeLeafRuns(Walk& aWalk,
                                                    const TqxStaticKeyBstarTreeIndexPath& aStop,
                                                    bool aForward, const NumbersTaker& aNumbers) {
    TqxStaticKeyBstarTreeIndexPath& path = aWalk.path;
    // Handed in runs of at most this many, from a buffer on the stack.
    constexpr int32_t kRun = 256;
    int64_t numbers[kRun];
    const int32_t step = aForward ? 1 : -1;
    const uint32_t pair = geometry_.ieSizeOfLeafNodeKeyPair;
    const uint32_t refAt = kEntriesOffset + (bieKeysAreRefs ? 0 : geometry_.ieDescKeyLength);
    // Each leaf's first key in the range by a step: the step checks the
    // leaf (and the chain to it) as every walk's step does.
    while (Step(aWalk, aForward, nullptr)) {
        const Node& leaf = aWalk.leaf;
        const bool lastLeaf = leaf.number == aStop.bpipPage;
        const int32_t from = int32_t(path.bpipItem);
        const int32_t to = lastLeaf ? int32_t(aStop.bpipItem)
                                    : (aForward ? leaf.End() - 1 : leaf.First());
        if (to < leaf.First() || to >= leaf.End() || (aForward ? to < from : to > from))
            Corrupt(leaf.number, "the range's last key lies outside its leaf");
        const uint8_t* p = leaf.p();
        for (int32_t slot = from; slot != to + step;) {
            const int32_t run = std::min(kRun, (aForward ? to - slot : slot - to) + 1);
            for (int32_t i = 0; i < run; ++i, slot += step)
                numbers[i] = int64_t(qxGetLE64(p + refAt + uint32_t(slot) * pair));
            if (!aNumbers.take(aNumbers.taker, numbers, size_t(run))) {
                SetOnSlot(path, leaf, slot - step, ippOnKey);
                return;
            }
        }
        if (lastLeaf)
            break;
        // The next step leaves the leaf from its outer key.
        SetOnSlot(path, leaf, to, ippOnKey);
    }
    if (aForward)
        path.SetToEof();
    else
        path.SetToBof();
}

bool TqxStaticKeyBstarTreeIndexEngine::TakeRecordNumbers(
    TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath, TqxRecordNumbersTaker aTake, void* aTaker,
    const TqxRangeInfo& aRangeStart, const TqxRangeInfo& aRangeEnd,
    TqxBaseFilterEngine* aKeyFilter, bool aBackward) {
    if (active(aKeyFilter))
        return false;
    const NumbersTaker numbers{aTake, aTaker};
    if (aBackward)
        IterateRange(aTrans, aPath, nullptr, TqxKeyIterator(), TqxRecordIterator(), nullptr,
                     aRangeEnd, aRangeStart, nullptr, nullptr, false, &numbers);
    else
        IterateRange(aTrans, aPath, nullptr, TqxKeyIterator(), TqxRecordIterator(), nullptr,
                     aRangeStart, aRangeEnd, nullptr, nullptr, true, &numbers);
    return true;
}

uint32_t TqxStaticKeyBstarTreeIndexEngine::RecNoGet(
    TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath, const TqxRangeInfo& aRangeStart,
    const TqxRangeInfo& aRangeEnd, TqxBaseFilterEngine* aFilter, TqxBaseFilterEngine* aKeyFilter,
    uint32_t& aRecNo, bool aFlipOrder) {
    if (active(aFilter) && ieRecordEngine == nullptr)
        throw EqxStaticKeyBstarTreeIndexEngineException(
            qxeCapabilityNotSupported, "%s requires a RecordEngine if a filter is active",
            "RecNoGet");
    TqxStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
    Walk target(*this, aTrans, path);
    Validate(target);
    if (const uint32_t code = path.CheckCurrentState(); code != 0)
        return code;
    if (!path.KeyValid)
        return qxeNoCurrentRecord;
    // Before the range's first key in the walk's direction, or after its last.
    const auto outside = [&](const TqxRangeInfo& aLimit, int aSide) {
        if (!aLimit.riValid)
            return false;
        const int c = bieKeyEngine->CompareKey(aLimit.riKey, path.Key.data(), aLimit.riFieldCount,
                                               aLimit.riPartitial);
        return c * aSide > 0 || (c == 0 && aLimit.riExclusive);
    };
    const bool forward = !aFlipOrder;
    const TqxRangeInfo& from = forward ? aRangeStart : aRangeEnd;
    const TqxRangeInfo& to = forward ? aRangeEnd : aRangeStart;
    if (outside(from, forward ? 1 : -1))
        return qxeAtBeginningOfTable;
    if (outside(to, forward ? -1 : 1))
        return qxeAtEndOfTable;
    TqxStaticKeyBstarTreeIndexPath work(this);
    if (!RangeFirst(aTrans, work, from, forward))
        return qxeAtEndOfTable;
    Walk walk(*this, aTrans, work);
    walk.leaf = Fetch(aTrans, work.bpipPage, false);
    const bool filtered = active(aFilter) || active(aKeyFilter);
    uint32_t count = 0;
    for (;;) {
        const int32_t slot = int32_t(work.bpipItem);
        if (filtered) {
            const bool passed = PassesBoth(walk, aFilter, aKeyFilter);
            if (work.bpipPage == path.bpipPage && work.bpipItem == path.bpipItem) {
                if (!passed)
                    return qxeNoCurrentRecord;
                aRecNo = count + 1;
                return 0;
            }
            count += passed ? 1 : 0;
        } else if (walk.leaf.number == path.bpipPage) {
            // The rest of the count is inside this leaf.
            const int64_t before =
                forward ? int64_t(path.bpipItem) - slot : slot - int64_t(path.bpipItem);
            if (before < 0)
                return qxeAtBeginningOfTable;
            aRecNo = count + uint32_t(before) + 1;
            return 0;
        } else {
            // The whole leaf from here on, then the next.
            const int32_t outer = forward ? walk.leaf.End() - 1 : walk.leaf.First();
            count += uint32_t(forward ? outer - slot + 1 : slot - outer + 1);
            SetOnSlot(work, walk.leaf, outer, ippOnKey);
        }
        if (!Step(walk, forward, nullptr))
            return qxeAtEndOfTable;
    }
}

uint32_t TqxStaticKeyBstarTreeIndexEngine::RecNoSet(
    TqxBaseTransaction* aTrans, uint32_t aRecNo, TqxBaseIndexPath& aPath,
    const TqxRangeInfo& aRangeStart, const TqxRangeInfo& aRangeEnd, TqxBaseFilterEngine* aFilter,
    TqxBaseFilterEngine* aKeyFilter, bool aFlipOrder) {
    if (active(aFilter) && ieRecordEngine == nullptr)
        throw EqxStaticKeyBstarTreeIndexEngineException(
            qxeCapabilityNotSupported, "%s requires a RecordEngine if a filter is active",
            "RecNoSet");
    if (aRecNo == 0)
        return 0;
    TqxStaticKeyBstarTreeIndexPath& path = PathOf(aPath);
    const bool forward = !aFlipOrder;
    const TqxRangeInfo& from = forward ? aRangeStart : aRangeEnd;
    const TqxRangeInfo& to = forward ? aRangeEnd : aRangeStart;
    // The range's last key in the walk's direction, then its first.
    TqxStaticKeyBstarTreeIndexPath stop(this), work(this);
    if (!RangeFirst(aTrans, stop, to, !forward) || !RangeFirst(aTrans, work, from, forward))
        return qxeAtEndOfTable;
    const int c = CompareEntries(work.Key.data(), work.RefNr, stop.Key.data(), stop.RefNr);
    if (forward ? c > 0 : c < 0)
        return qxeAtEndOfTable;
    Walk walk(*this, aTrans, work);
    walk.leaf = Fetch(aTrans, work.bpipPage, false);
    const bool filtered = active(aFilter) || active(aKeyFilter);
    uint32_t left = aRecNo;
    for (;;) {
        const bool lastLeaf = walk.leaf.number == stop.bpipPage;
        if (filtered) {
            if (PassesBoth(walk, aFilter, aKeyFilter) && --left == 0)
                break;
            if (lastLeaf && work.bpipItem == stop.bpipItem)
                return qxeAtEndOfTable;
        } else {
            // The keys from here to the leaf's edge, or to the last key.
            const int32_t slot = int32_t(work.bpipItem);
            const int32_t outer = lastLeaf  ? int32_t(stop.bpipItem)
                                  : forward ? walk.leaf.End() - 1
                                            : walk.leaf.First();
            const int64_t here = forward ? int64_t(outer) - slot + 1 : int64_t(slot) - outer + 1;
            if (here <= 0)
                return qxeAtEndOfTable;
            if (left <= here) {
                const int32_t target =
                    forward ? slot + int32_t(left) - 1 : slot - int32_t(left) + 1;
                SetOnSlot(work, walk.leaf, target, ippOnKey);
                break;
            }
            left -= uint32_t(here);
            if (lastLeaf)
                return qxeAtEndOfTable;
            SetOnSlot(work, walk.leaf, outer, ippOnKey);
        }
        if (!Step(walk, forward, nullptr))
            return qxeAtEndOfTable;
    }
    path.Assign(work);
    return 0;
}

// ---- node writing for the bulk builder ----

std::unique_ptr<TqxBaseBulkBuilder>
TqxStaticKeyBstarTreeIndexEngine::CreateBulkBuilder(TqxBaseTransaction* aTrans) {
    return std::make_unique<TqxStaticKeyBstarTreeIndexBulkBuilder>(aTrans, *this);
}

TqxHeldBlock TqxStaticKeyBstarTreeIndexEngine::BulkNewNode(TqxBaseIndexHeaderAccess& aHeader,
                                                           bool aLeaf, TqxBlockNumber& aNumber) {
    Node node = NewNode(aHeader, aLeaf ? kLeaf : kInternal);
    aNumber = node.number;
    return std::move(node.block);
}

const uint8_t* TqxStaticKeyBstarTreeIndexEngine::BulkPutLeafEntry(uint8_t* aNode, int32_t aSlot,
                                                                  const uint8_t* aKey,
                                                                  TqxRefNr aRefNr) const {
    PutLeafEntry(aNode, aSlot, aKey, aRefNr);
    return aNode + kEntriesOffset + uint32_t(aSlot) * geometry_.ieSizeOfLeafNodeKeyPair;
}

void TqxStaticKeyBstarTreeIndexEngine::BulkPutChild(uint8_t* aNode, int32_t aSlot,
                                                    const uint8_t* aSeparator,
                                                    TqxBlockNumber aChild) const {
    uint8_t* at = aNode + kEntriesOffset + uint32_t(aSlot) * geometry_.ieSizeOfInternalNodeKeyPair;
    if (aSlot > 0)
        std::memcpy(at - geometry_.ieNodeKeyLength, aSeparator, geometry_.ieNodeKeyLength);
    qxPutLE32(at, aChild);
}

void TqxStaticKeyBstarTreeIndexEngine::BulkSetWindow(uint8_t* aNode, int32_t aFirst,
                                                     int32_t aCount) {
    setWindow(aNode, aFirst, aCount);
}

void TqxStaticKeyBstarTreeIndexEngine::BulkLinkLeaves(uint8_t* aLeft, TqxBlockNumber aLeftNumber,
                                                      uint8_t* aRight,
                                                      TqxBlockNumber aRightNumber) {
    qxPutLE32(aLeft + kNextOffset, aRightNumber);
    qxPutLE32(aRight + kPrevOffset, aLeftNumber);
}

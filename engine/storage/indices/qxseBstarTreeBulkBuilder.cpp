/*
 * Builds a B*-tree index bottom-up from records that may come in any order. InsertKey packs keys
 * and references into fixed-length entries in scratch containers, each sorted when it is closed.
 * Finalize closes the last one; Build then joins containers that do not overlap into chains,
 * merges these down to two and streams the final merge into TqxTreeBuilder, which writes leaves
 * and their parents from left to right. The tree is planned from the key count, so collecting must
 * be over before writing starts. Entries are ordered strictly, and a tie the index does not allow
 * raises in the comparison that meets it.
 */
#include "engine/storage/indices/qxseBstarTreeBulkBuilder.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/buffers/qxsrTransaction.h"

// ---- key containers ----

namespace {

// Sorts aCount entries of aLength bytes at aBase in place by aLess: a
// quicksort with the median of three (its pivot kept at the end of the range
// while the range is split, so that no entry is compared with a copy of
// itself), the smaller side continued and the larger one stacked, and
// ranges of fewer than 16 entries finished by insertion.
// kLength, when not 0, is aLength known when compiled: the moves of an
// entry are then a few register copies instead of a call each.
template <uint32_t kLength, class Less>
void sortEntriesOf(uint8_t* aBase, uint32_t aCount, uint32_t aRuntimeLength, Less&& aLess) {
    if (aCount < 2)
        return;
    const size_t aLength = kLength != 0 ? kLength : aRuntimeLength;
    std::vector<uint8_t> held(aLength);
    const auto at = [&](int64_t aIndex) { return aBase + size_t(aIndex) * aLength; };
    const auto swap = [&](int64_t aA, int64_t aB) {
        if (aA == aB)
            return;
        std::memcpy(held.data(), at(aA), aLength);
        std::memcpy(at(aA), at(aB), aLength);
        std::memcpy(at(aB), held.data(), aLength);
    };
    // The ranges still to sort. As the larger side is stacked and the smaller one continued, the
    // range in hand at least halves with each push, so a 32-bit count stays well within 64 places.
    int64_t lower[64];
    int64_t upper[64];
    int depth = 0;
    lower[depth] = 0;
    upper[depth] = int64_t(aCount) - 1;
    ++depth;
    while (depth > 0) {
        --depth;
        int64_t lo = lower[depth];
        int64_t hi = upper[depth];
        while (hi - lo >= 16) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (aLess(at(mid), at(lo)))
                swap(mid, lo);
            if (aLess(at(hi), at(lo)))
                swap(hi, lo);
            if (aLess(at(hi), at(mid)))
                swap(hi, mid);
            // lo <= mid <= hi: the pivot waits at hi - 1, lo and hi bound
            // the scans.
            swap(mid, hi - 1);
            const uint8_t* pivot = at(hi - 1);
            int64_t i = lo;
            int64_t j = hi - 1;
            for (;;) {
                // The scans need no bounds checks: the pivot at hi - 1 stops i, and the entry at
                // lo, which is not above the pivot, stops j. Since i may reach the pivot itself,
                // aLess must answer false for an entry against itself.
                while (aLess(at(++i), pivot)) {
                }
                while (aLess(pivot, at(--j))) {
                }
                if (i >= j)
                    break;
                swap(i, j);
            }
            // Here i is the first entry not below the pivot, so the pivot gets its final place and
            // both remaining sides leave it out.
            swap(i, hi - 1);
            if (i - lo < hi - i) {
                lower[depth] = i + 1;
                upper[depth] = hi;
                ++depth;
                hi = i - 1;
            } else {
                lower[depth] = lo;
                upper[depth] = i - 1;
                ++depth;
                lo = i + 1;
            }
        }
        for (int64_t k = lo + 1; k <= hi; ++k) {
            if (!aLess(at(k), at(k - 1)))
                continue;
            // The entry is lifted out and larger ones move up until its place opens: with 3 5 8
            // sorted and 4 next, 8 and 5 move and 4 lands behind 3. The first move needs no new
            // comparison, as the test above has made it.
            std::memcpy(held.data(), at(k), aLength);
            int64_t m = k;
            do {
                std::memcpy(at(m), at(m - 1), aLength);
                --m;
            } while (m > lo && aLess(held.data(), at(m - 1)));
            std::memcpy(at(m), held.data(), aLength);
        }
    }
}

template <class Less>
void sortEntries(uint8_t* aBase, uint32_t aCount, uint32_t aLength, Less&& aLess) {
    // Entries are whole multiples of 16 bytes (key, padding, reference).
    switch (aLength) {
    case 16:
        return sortEntriesOf<16>(aBase, aCount, aLength, aLess);
    case 32:
        return sortEntriesOf<32>(aBase, aCount, aLength, aLess);
    case 48:
        return sortEntriesOf<48>(aBase, aCount, aLength, aLess);
    case 64:
        return sortEntriesOf<64>(aBase, aCount, aLength, aLess);
    default:
        return sortEntriesOf<0>(aBase, aCount, aLength, aLess);
    }
}

} // namespace

TqxKeyContainer::TqxKeyContainer(TqxStaticKeyBstarTreeIndexBulkBuilder& aBulkIndexer)
    : kcBulkIndexer(&aBulkIndexer),
      kcScratchHandle(aBulkIndexer.bsibbBufferManager->CreateScratchBlock(qxbs4M)) {
    Lock();
}

TqxKeyContainer::~TqxKeyContainer() {
    // Does nothing on a container that Close has already unlocked, so the block is unlocked in
    // either case before it is freed.
    Unlock();
    kcBulkIndexer->bsibbBufferManager->FreeScratchBlock(kcScratchHandle);
}

void TqxKeyContainer::Lock() {
    if (kcScratchPointer != nullptr)
        return;
    kcScratchPointer =
        static_cast<uint8_t*>(kcBulkIndexer->bsibbBufferManager->LockScratchBlock(kcScratchHandle));
    // The write position follows from the count, so a container locked again continues behind its
    // last entry: 3 entries of 32 bytes put it at offset 96.
    kcCurrentPointer = kcScratchPointer + size_t(kcKeyCount) * kcBulkIndexer->bsibbKeyLength;
}

void TqxKeyContainer::Unlock() {
    if (kcScratchPointer == nullptr)
        return;
    kcBulkIndexer->bsibbBufferManager->UnlockScratchBlock(kcScratchHandle, kcScratchPointer);
    kcScratchPointer = nullptr;
    kcCurrentPointer = nullptr;
}

bool TqxKeyContainer::IsFull() const {
    return kcKeyCount >= kcBulkIndexer->bsibbKeysPerContainer;
}

// An entry is the key, zero padding and the reference in the last 8 bytes. A 20-byte key gives (20
// + 23) & ~15 = 32 bytes: the key in 0 to 19, zeros in 20 to 23, the reference in 24 to 31. Room
// is not tested here; the caller asks IsFull first.
uint32_t TqxKeyContainer::InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord) {
    const uint32_t length = kcBulkIndexer->bsibbKeyLength;
    const uint32_t keyLength = kcBulkIndexer->bibbKeyEngine->KeyLength();
    const uint32_t code =
        kcBulkIndexer->bibbKeyEngine->BuildKey(aRecord, kcCurrentPointer, aRefNr, false);
    // Neither the pointer nor the count has moved, so the next key overwrites whatever was built
    // here.
    if (code != 0)
        return code;
    std::memset(kcCurrentPointer + keyLength, 0, length - 8 - keyLength);
    qxPutLE64(kcCurrentPointer + length - 8, static_cast<uint64_t>(aRefNr));
    kcCurrentPointer += length;
    ++kcKeyCount;
    return 0;
}

// Takes a finished entry, reference included, as it stands in another container. Build asks IsFull
// before and hands the entries over in ascending order.
void TqxKeyContainer::InsertMergedKey(const uint8_t* aKey) {
    const uint32_t length = kcBulkIndexer->bsibbKeyLength;
    std::memcpy(kcCurrentPointer, aKey, length);
    kcCurrentPointer += length;
    ++kcKeyCount;
}

const uint8_t* TqxKeyContainer::kcGetKey(uint32_t aIndex) const {
    return kcScratchPointer + size_t(aIndex) * kcBulkIndexer->bsibbKeyLength;
}

TqxRefNr TqxKeyContainer::kcGetRefNr(uint32_t aIndex) const {
    return kcBulkIndexer->EntryRefNr(kcGetKey(aIndex));
}

// The first and last entries are copied out of the block because Build orders and chains the
// containers while they are unlocked. Whole entries are kept, so that ties between containers can
// be settled by reference. An empty container gets neither.
void TqxKeyContainer::Close() {
    if (kcKeyCount > 0) {
        Sort();
        const uint32_t length = kcBulkIndexer->bsibbKeyLength;
        kcFirstKey.assign(kcGetKey(0), kcGetKey(0) + length);
        kcLastKey.assign(kcGetKey(kcKeyCount - 1), kcGetKey(kcKeyCount - 1) + length);
    }
    Unlock();
}

// Tries the cheap cases first: entries already in order cost one walk, falling runs are turned
// round in place, and the rest goes to the quicksort. The block must still be locked, so Close
// sorts before it unlocks.
void TqxKeyContainer::Sort() {
    const uint32_t length = kcBulkIndexer->bsibbKeyLength;
    uint8_t* base = kcScratchPointer;
    const TqxStaticKeyBstarTreeIndexBulkBuilder& builder = *kcBulkIndexer;
    // Entries that came in order (records copied in key order) stay where
    // they are; the walk stops at the first one out of order. Two equal
    // entries raise here as they would in the sort.
    uint32_t inOrder = 1;
    while (inOrder < kcKeyCount &&
           builder.CompareEntries(base + size_t(inOrder - 1) * length,
                                  base + size_t(inOrder) * length) < 0)
        ++inOrder;
    if (inOrder >= kcKeyCount)
        return;
    // Entries that came in falling runs, each above the one before
    // (records written into the slots a deletion freed, which the record
    // engine hands out last freed first, block after block: the keys of a
    // reference index, say), are sorted by turning each run round. Keys
    // that tie fall only by their references where the index takes ties
    // at all; any other tie goes to the sort, which orders or refuses it as
    // before.
    {
        const TqxBaseIndexEngine& index = *builder.bibbIndexEngine;
        const bool tiesByReference =
            index.bieKeysAreRefs || (index.bieDups && !index.bieDupsNullOnly);
        const auto at = [&](uint32_t aIndex) { return base + size_t(aIndex) * length; };
        // True when aBefore belongs strictly behind aEntry. It compares keys rather than entries,
        // so a tie that is not allowed ends the run here instead of raising.
        const auto falls = [&](const uint8_t* aBefore, const uint8_t* aEntry) {
            const int c = builder.CompareKeys(aBefore, aEntry);
            if (c != 0)
                return c > 0;
            return tiesByReference && builder.EntryRefNr(aBefore) > builder.EntryRefNr(aEntry);
        };
        // The runs' starts; each run's highest is its first entry, its
        // lowest its last.
        std::vector<uint32_t> starts;
        bool runs = true;
        for (uint32_t start = 0; runs && start < kcKeyCount;) {
            uint32_t end = start + 1;
            while (end < kcKeyCount && falls(at(end - 1), at(end)))
                ++end;
            // This run's lowest must be above the highest of the one before. In 3 2 1 6 5 4, 4 is
            // above 3, and turning both runs gives 1 to 6. In 3 2 1 5 4 2, 2 is not above 3, and
            // the sort takes over with nothing moved yet.
            runs = starts.empty() || falls(at(end - 1), at(starts.back()));
            starts.push_back(start);
            start = end;
        }
        if (runs) {
            // The count ends the last run, so that run r spans starts[r] to starts[r + 1] - 1.
            starts.push_back(kcKeyCount);
            std::vector<uint8_t> held(length);
            for (size_t r = 0; r + 1 < starts.size(); ++r)
                for (uint32_t i = starts[r], j = starts[r + 1] - 1; i < j; ++i, --j) {
                    std::memcpy(held.data(), at(i), length);
                    std::memcpy(at(i), at(j), length);
                    std::memcpy(at(j), held.data(), length);
                }
            return;
        }
    }
    // The entries themselves are moved, so that a partition reads and
    // writes its range in order: numbers to entries spread over the block
    // made every comparison a reach into another part of it.
    sortEntries(base, kcKeyCount, length, [&](const uint8_t* aA, const uint8_t* aB) {
        // A scan can reach the pivot itself, and an entry compared with itself would tie on its
        // own reference and raise as a duplicate.
        return aA != aB && builder.CompareEntries(aA, aB) < 0;
    });
}

// ---- the tree builder ----

void TqxTreeBuilder::Plan::Set(uint32_t aNodes, uint32_t aKeys) {
    nodesPlanned = aNodes;
    keysPlanned = aKeys;
    keysPerNode = aNodes == 0 ? 0 : double(aKeys) / aNodes;
}

// Spreads the keys evenly, so that the last node is not left with a small rest. With 10 keys for 3
// nodes and a fill of 4, the first node closes at 4 keys, the second once 7 are placed (7 * 3 >=
// 10 * 2), and the third takes the last 3.
bool TqxTreeBuilder::Plan::Closes(int32_t aCount, int32_t aFill) const {
    // The averages compared exactly: placed / made >= planned keys / nodes.
    return aCount == aFill ||
           (aCount > 0 && uint64_t(keysPlaced) * nodesPlanned >= uint64_t(keysPlanned) * nodesMade);
}

void TqxTreeBuilder::Plan::CountNode() {
    ++nodesMade;
    runningAverage = double(keysPlaced) / nodesMade;
}

// The node is counted before the keys in it, so nodesMade is above 0 here.
void TqxTreeBuilder::Plan::CountKey() {
    ++keysPlaced;
    runningAverage = double(keysPlaced) / nodesMade;
}

// Plans the number of nodes and keys of each level before the first key arrives. InsertKey and
// AddChild close nodes by these plans, and Finalize checks that they were met.
TqxTreeBuilder::TqxTreeBuilder(TqxStaticKeyBstarTreeIndexBulkBuilder& aBulkIndexer,
                               TqxBaseTransaction* aTrans)
    : tbBulkIndexer(aBulkIndexer), tbIndex(*aBulkIndexer.bsibbIndexEngine),
      tbHeader(tbIndex.CreateHeaderAccess(aTrans, false, 0, 0, true)) {
    const TqxBstarTreeGeometry& g = tbIndex.Geometry();
    const int32_t maxLeaf = g.ieMaxLeafNodeKeyCount;
    const int32_t maxInternal = g.ieMaxInternalNodeKeyCount;
    tbLeafNodeKeyCount = std::min(int32_t(0.8 * maxLeaf), maxLeaf - 1);
    if (tbLeafNodeKeyCount < maxLeaf / 2)
        tbLeafNodeKeyCount = maxLeaf / 2 + 1;
    tbInternalNodeKeyCount = std::min(int32_t(0.8 * maxInternal), maxInternal - 1);
    if (tbInternalNodeKeyCount <= maxInternal / 2)
        tbInternalNodeKeyCount = maxInternal / 2 + 1;
    // A leaf keeps free places at both ends: a capacity of 100 gives a fill of 80 and a first key
    // at 10, with 10 places free on either side.
    tbLeafNodeFirstKey = (maxLeaf - tbLeafNodeKeyCount) / 2;
    tbInternalNodeFirstKey = 0;

    const uint32_t keys = aBulkIndexer.bsibbTotalKeyCount;
    const uint32_t fill = uint32_t(tbLeafNodeKeyCount);
    // A remainder takes one more leaf: 10 keys at a fill of 4 make 3 leaves. Without keys no leaf
    // is planned and the loop below adds no level.
    tbLeaves.Set(keys / fill + (keys % fill != 0 ? 1 : 0), keys);
    // Above n nodes, n - m keys in m = ceil(n / (k + 1)) nodes of at most k.
    const uint32_t k = uint32_t(tbInternalNodeKeyCount);
    // Each round plans the level above n nodes until one node, the root, is left. A node with c
    // children holds c - 1 keys, hence n - m in all. With k = 4, 10 leaves get 2 nodes with 8 keys
    // together, then 1 node with 1 key. A single leaf gets no level above it and is itself the
    // root.
    for (uint32_t n = tbLeaves.nodesPlanned; n >= 2;) {
        Level level;
        const uint32_t m = (n + k) / (k + 1);
        level.plan.Set(m, n - m);
        tbCurrentInternal.push_back(std::move(level));
        n = m;
    }
    tbLastEntry.resize(g.ieNodeKeyLength);
}

TqxTreeBuilder::~TqxTreeBuilder() = default;

// Keys must come in ascending order, as they are laid one behind the other without being compared.
// A leaf is closed when the next key comes, so the last leaf is still open when Finalize runs.
void TqxTreeBuilder::InsertKey(const uint8_t* aKey) {
    if (tbCurrentLeafNode && !tbLeafClosed &&
        tbLeaves.Closes(tbCurrentLeafCount, tbLeafNodeKeyCount))
        CloseLeaf();
    if (!tbCurrentLeafNode || tbLeafClosed) {
        if (tbLeaves.nodesMade == tbLeaves.nodesPlanned ||
            tbLeaves.keysPlaced == tbLeaves.keysPlanned)
            throw EqxBaseIndexBulkBuilder(
                qxeCorruptFile, "The bulk build of index \"%s\" got more keys than it planned for",
                tbIndex.bieIndexName);
        TqxBlockNumber number;
        TqxHeldBlock leaf = tbIndex.BulkNewNode(*tbHeader, true, number);
        // A closed leaf stays held until its right neighbour exists, because linking takes the
        // bytes of both.
        if (tbCurrentLeafNode)
            TqxStaticKeyBstarTreeIndexEngine::BulkLinkLeaves(
                tbCurrentLeafNode.Bytes(), tbCurrentLeafNumber, leaf.Bytes(), number);
        tbCurrentLeafNode = std::move(leaf);
        tbCurrentLeafNumber = number;
        tbCurrentLeafCount = 0;
        tbLeafClosed = false;
        tbLeaves.CountNode();
    }
    // Remembers where the entry was stored, since CloseLeaf copies the separator for the parent
    // from there.
    tbLastStored =
        tbIndex.BulkPutLeafEntry(tbCurrentLeafNode.Bytes(), tbLeafNodeFirstKey + tbCurrentLeafCount,
                                 aKey, tbBulkIndexer.EntryRefNr(aKey));
    ++tbCurrentLeafCount;
    tbLeaves.CountKey();
}

void TqxTreeBuilder::CloseLeaf() {
    TqxStaticKeyBstarTreeIndexEngine::BulkSetWindow(tbCurrentLeafNode.Bytes(), tbLeafNodeFirstKey,
                                                    tbCurrentLeafCount);
    std::memcpy(tbLastEntry.data(), tbLastStored, tbLastEntry.size());
    tbLeafClosed = true;
    // With no internal level planned the leaf is the root and has no parent to be entered in.
    if (!tbCurrentInternal.empty())
        AddChild(0, tbCurrentLeafNumber, tbLastEntry.data());
}

// Enters a finished child in the open node of aLevel. A node's first child comes without a key;
// each later one is stored with the last entry of the child to its left, so a node of count keys
// has count + 1 children.
void TqxTreeBuilder::AddChild(size_t aLevel, TqxBlockNumber aChild, const uint8_t* aLast) {
    if (aLevel >= tbCurrentInternal.size())
        throw EqxBaseIndexBulkBuilder(
            qxeCorruptFile, "The bulk build of index \"%s\" made more nodes than it planned for",
            tbIndex.bieIndexName);
    Level& level = tbCurrentInternal[aLevel];
    if (level.node && level.plan.Closes(level.count, tbInternalNodeKeyCount)) {
        TqxStaticKeyBstarTreeIndexEngine::BulkSetWindow(level.node.Bytes(), 0, level.count);
        level.node.Release();
        // Must come before the new node is made and level.last is assigned: number and last still
        // describe the closed node here. The call may in turn close nodes further up.
        AddChild(aLevel + 1, level.number, level.last.data());
    }
    if (!level.node) {
        level.node = tbIndex.BulkNewNode(*tbHeader, false, level.number);
        level.plan.CountNode();
        level.count = 0;
        tbIndex.BulkPutChild(level.node.Bytes(), 0, nullptr, aChild);
    } else {
        ++level.count;
        level.plan.CountKey();
        tbIndex.BulkPutChild(level.node.Bytes(), level.count, level.last.data(), aChild);
    }
    // Kept until the next child arrives, when it becomes the key between the two, or until this
    // node closes, when it goes up as the node's own last entry.
    level.last.assign(aLast, aLast + tbLastEntry.size());
}

void TqxTreeBuilder::Finalize() {
    const auto planned = [this](const Plan& aPlan, int32_t aLevel) {
        if (aPlan.nodesMade != aPlan.nodesPlanned || aPlan.keysPlaced != aPlan.keysPlanned)
            throw EqxBaseIndexBulkBuilder(
                qxeCorruptFile,
                "The bulk build of index \"%s\" made %u nodes of %u keys on level %d, not %u of "
                "%u",
                tbIndex.bieIndexName, aPlan.nodesMade, aPlan.keysPlaced, aLevel, aPlan.nodesPlanned,
                aPlan.keysPlanned);
    };
    // Level -1 stands for the leaves in the message; internal levels count from 0.
    planned(tbLeaves, -1);
    if (tbLeaves.keysPlanned == 0)
        return;
    // Hands the last leaf, which InsertKey left open, to level 0.
    CloseLeaf();
    TqxBlockNumber root = tbCurrentLeafNumber;
    tbCurrentLeafNode.Release();
    // Goes from the bottom up, as closing a level's last node gives the level above its last
    // child. Each level thus has all its children by the time its plan is checked, and the last
    // number taken is the root's.
    for (size_t i = 0; i < tbCurrentInternal.size(); ++i) {
        Level& level = tbCurrentInternal[i];
        planned(level.plan, int32_t(i));
        TqxStaticKeyBstarTreeIndexEngine::BulkSetWindow(level.node.Bytes(), 0, level.count);
        level.node.Release();
        root = level.number;
        if (i + 1 < tbCurrentInternal.size())
            AddChild(i + 1, level.number, level.last.data());
    }
    // The header gets its root and key count after each level has matched its plan, so a mismatch
    // raises before they are set.
    tbHeader->SetIndexRoot(root);
    tbHeader->SetIndexKeyCount(tbLeaves.keysPlanned);
}

// ---- the builder ----

TqxStaticKeyBstarTreeIndexBulkBuilder::TqxStaticKeyBstarTreeIndexBulkBuilder(
    TqxBaseTransaction* aTrans, TqxStaticKeyBstarTreeIndexEngine& aIndexEngine)
    : TqxBaseIndexBulkBuilder(aTrans, aIndexEngine), bsibbBufferManager(aTrans->btBufferManager),
      bsibbIndexEngine(&aIndexEngine),
      bsibbKeyLength((uint32_t(bibbKeyEngine->KeyLength()) + 23) & ~uint32_t(15)),
      bsibbKeysPerContainer(kContainerBytes / bsibbKeyLength),
      bsibbNumberKeys(TqxNumberKeyCompare::For(*bibbKeyEngine)) {}

TqxStaticKeyBstarTreeIndexBulkBuilder::~TqxStaticKeyBstarTreeIndexBulkBuilder() {
    // Containers give their blocks back through this builder's buffer manager, so they are freed
    // here, while its members still exist.
    FreeAll();
}

TqxRefNr TqxStaticKeyBstarTreeIndexBulkBuilder::EntryRefNr(const uint8_t* aEntry) const {
    return static_cast<TqxRefNr>(qxGetLE64(aEntry + bsibbKeyLength - 8));
}

int TqxStaticKeyBstarTreeIndexBulkBuilder::CompareKeysByEngine(const uint8_t* aA,
                                                               const uint8_t* aB) const {
    // Keys of the same bytes compare equal under any key engine: the many
    // entries of one value (a grouping's, say) reach the tie at once.
    if (std::memcmp(aA, aB, bibbKeyEngine->KeyLength()) == 0)
        return 0;
    return bibbKeyEngine->CompareKey(aA, aB);
}

// Orders entries of equal keys by reference: 12 goes before 15. Ties are allowed where
// bieKeysAreRefs is set or duplicates are taken; with bieDupsNullOnly one of the two keys must
// contain a null. Equal references are refused in each case, as the entries could not be put in a
// strict order.
int TqxStaticKeyBstarTreeIndexBulkBuilder::CompareTiedEntries(const uint8_t* aA,
                                                              const uint8_t* aB) const {
    const TqxBaseIndexEngine& index = *bibbIndexEngine;
    const bool allowed =
        index.bieKeysAreRefs ||
        (index.bieDups && (!index.bieDupsNullOnly || bibbKeyEngine->KeyContainsNulls(aA) ||
                           bibbKeyEngine->KeyContainsNulls(aB)));
    const TqxRefNr a = EntryRefNr(aA);
    const TqxRefNr b = EntryRefNr(aB);
    if (!allowed || a == b)
        throw EqxBaseIndexBulkBuilder(index.GetKeyError(etBulkCreate, aA, b));
    return a < b ? -1 : 1;
}

uint32_t TqxStaticKeyBstarTreeIndexBulkBuilder::InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord,
                                                          TqxBaseTransaction*) {
    // A full container is sorted and unlocked when another key comes, so no more than one is open
    // while keys are collected.
    if (bsibbCurrentContainer != nullptr && bsibbCurrentContainer->IsFull())
        CloseCurrent();
    if (bsibbCurrentContainer == nullptr) {
        bsibbContainers.push_back(std::make_unique<TqxKeyContainer>(*this));
        bsibbCurrentContainer = bsibbContainers.back().get();
    }
    const uint32_t code = bsibbCurrentContainer->InsertKey(aRefNr, aRecord);
    // Code 1 counts as success for the caller, but no entry was stored. It must stay out of the
    // total, because the tree is planned for exactly that many entries.
    if (code == 1)
        return 0;
    if (code == 0)
        ++bsibbTotalKeyCount;
    return code;
}

void TqxStaticKeyBstarTreeIndexBulkBuilder::CloseCurrent() {
    // Cleared before closing, so that a Close that raises leaves no current container behind;
    // bsibbContainers still owns it.
    TqxKeyContainer* container = std::exchange(bsibbCurrentContainer, nullptr);
    if (container == nullptr)
        return;
    container->Close();
    // An empty container has no first entry for Build to order it by, and ChainReader expects at
    // least one entry in each container.
    if (container->kcKeyCount == 0)
        Free(container);
}

// Erasing moves the owners and not the containers, so the plain pointers that the chains hold to
// the others stay valid.
void TqxStaticKeyBstarTreeIndexBulkBuilder::Free(TqxKeyContainer* aContainer) {
    const auto at = std::find_if(bsibbContainers.begin(), bsibbContainers.end(),
                                 [&](const auto& aOwned) { return aOwned.get() == aContainer; });
    if (at != bsibbContainers.end())
        bsibbContainers.erase(at);
}

// Can run again without effect, as it does when the destructor follows Finalize.
void TqxStaticKeyBstarTreeIndexBulkBuilder::FreeAll() {
    bsibbCurrentContainer = nullptr;
    bsibbTreeBuilder.reset();
    while (!bsibbContainers.empty())
        bsibbContainers.pop_back();
}

uint32_t TqxStaticKeyBstarTreeIndexBulkBuilder::Finalize(TqxBaseTransaction* aTrans) {
    try {
        CloseCurrent();
        Build(aTrans);
    } catch (...) {
        FreeAll();
        // writing_ is set just before the tree builder is made. A duplicate found while containers
        // are sorted or merged into others leaves the transaction unmarked; a failure after that
        // point may leave nodes half built.
        if (writing_)
            aTrans->MarkCorrupted();
        throw;
    }
    FreeAll();
    return 0;
}

namespace {

// Reads a chain's entries in order, one locked container at a time, freeing
// each container once it is read.
class ChainReader {
public:
    // Both arguments are kept by reference and must outlive the reader. The chain's pointers are
    // set to null as their containers are freed.
    ChainReader(std::vector<TqxKeyContainer*>& aChain,
                const std::function<void(TqxKeyContainer*)>& aFree)
        : chain_(aChain), free_(aFree) {
        Enter();
    }
    const uint8_t* Current() const { return current_; }
    // Leaving a container frees it, and the entry Current answered before goes with it, so that
    // entry must be used or copied first.
    void Advance() {
        if (++index_ < chain_[at_]->kcKeyCount) {
            current_ = chain_[at_]->kcGetKey(index_);
            return;
        }
        TqxKeyContainer* done = chain_[at_];
        done->Unlock();
        chain_[at_] = nullptr;
        free_(done);
        ++at_;
        Enter();
    }

private:
    // At the end of the chain, and for an empty chain from the start, current_ stays null, which
    // is how Merge sees that nothing is left.
    void Enter() {
        index_ = 0;
        current_ = nullptr;
        if (at_ < chain_.size()) {
            chain_[at_]->Lock();
            current_ = chain_[at_]->kcGetKey(0);
        }
    }

    std::vector<TqxKeyContainer*>& chain_;
    const std::function<void(TqxKeyContainer*)>& free_;
    size_t at_ = 0;
    uint32_t index_ = 0;
    const uint8_t* current_ = nullptr;
};

uint64_t chainLength(const std::vector<TqxKeyContainer*>& aChain) {
    uint64_t length = 0;
    for (const TqxKeyContainer* container : aChain)
        length += container->kcKeyCount;
    return length;
}

} // namespace

// Hands the entries of both chains to aSink in ascending order and uses the chains up. From 1 4
// and 2 3 it passes on 1, 2, 3 and then 4, which is left over. The readers hold one locked
// container of each chain at a time, however long the chains are.
template <class Sink>
void TqxStaticKeyBstarTreeIndexBulkBuilder::Merge(Chain& aA, Chain& aB, Sink&& aSink) {
    // Declared as a std::function because the readers keep a reference to it: a bare lambda would
    // be converted to a temporary that is gone once their constructors return.
    const std::function<void(TqxKeyContainer*)> free = [this](TqxKeyContainer* aContainer) {
        Free(aContainer);
    };
    ChainReader a(aA, free);
    ChainReader b(aB, free);
    while (a.Current() != nullptr || b.Current() != nullptr) {
        ChainReader& next = b.Current() == nullptr || (a.Current() != nullptr &&
                                                       CompareEntries(a.Current(), b.Current()) < 0)
                                ? a
                                : b;
        aSink(next.Current());
        next.Advance();
    }
}

void TqxStaticKeyBstarTreeIndexBulkBuilder::Build(TqxBaseTransaction* aTrans) {
    if (bsibbTotalKeyCount == 0)
        return;
    // The runs by first entry, joined into chains of runs that follow one
    // another without overlapping.
    std::vector<TqxKeyContainer*> runs;
    for (const auto& container : bsibbContainers)
        runs.push_back(container.get());
    const auto firstBefore = [this](const TqxKeyContainer* aA, const TqxKeyContainer* aB) {
        // A sort may compare an element with itself, which would otherwise tie on the reference
        // and raise.
        return aA != aB && CompareEntries(aA->kcFirstKey.data(), aB->kcFirstKey.data()) < 0;
    };
    std::sort(runs.begin(), runs.end(), firstBefore);
    std::vector<Chain> chains;
    std::vector<bool> taken(runs.size(), false);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (taken[i])
            continue;
        // Runs of 1-5, 3-8, 6-9 and 10-12 give the chain 1-5, 6-9, 10-12 and the chain 3-8.
        // Records that came nearly in order thus make few chains and little merging.
        Chain chain{runs[i]};
        for (size_t j = i + 1; j < runs.size(); ++j)
            if (!taken[j] &&
                CompareEntries(runs[j]->kcFirstKey.data(), chain.back()->kcLastKey.data()) > 0) {
                chain.push_back(runs[j]);
                taken[j] = true;
            }
        chains.push_back(std::move(chain));
    }
    // Longest first (ties by first entry); the two shortest are merged
    // until at most two chains are left.
    const auto longer = [&](const Chain& aA, const Chain& aB) {
        const uint64_t a = chainLength(aA);
        const uint64_t b = chainLength(aB);
        if (a != b)
            return a > b;
        return firstBefore(aA.front(), aB.front());
    };
    std::sort(chains.begin(), chains.end(), longer);
    // Lengths 9, 5, 3 and 2: 3 and 2 become 5, then 5 and 5 become 10, which leaves 10 and 9.
    // Merging the shortest first keeps down the number of entries copied.
    while (chains.size() > 2) {
        // Both chains leave the vector before they are merged: Merge sets their pointers to null,
        // and longer would follow those when the merged chain is inserted.
        Chain b = std::move(chains.back());
        chains.pop_back();
        Chain a = std::move(chains.back());
        chains.pop_back();
        Chain merged;
        TqxKeyContainer* out = nullptr;
        const auto closeOut = [&] {
            if (out != nullptr)
                out->Close();
            out = nullptr;
        };
        Merge(a, b, [&](const uint8_t* aEntry) {
            if (out != nullptr && out->IsFull())
                closeOut();
            if (out == nullptr) {
                bsibbContainers.push_back(std::make_unique<TqxPreSortedKeyContainer>(*this));
                out = bsibbContainers.back().get();
                merged.push_back(out);
            }
            out->InsertMergedKey(aEntry);
            ++bsibbMergedKeyCount;
        });
        // Must come before the insertion, where longer may read the first entry that Close
        // records.
        closeOut();
        chains.insert(std::upper_bound(chains.begin(), chains.end(), merged, longer),
                      std::move(merged));
    }
    writing_ = true;
    bsibbTreeBuilder = std::make_unique<TqxTreeBuilder>(*this, aTrans);
    // The last two chains go straight into the tree without being copied into containers again;
    // the empty chain lets the same call serve when there is just one.
    Chain none;
    Merge(chains[0], chains.size() > 1 ? chains[1] : none,
          [&](const uint8_t* aEntry) { bsibbTreeBuilder->InsertKey(aEntry); });
    bsibbTreeBuilder->Finalize();
}

// A nonzero code stops the scan at that record and is answered without running Finalize. Otherwise
// Finalize runs once the scan is over, and its code is the answer.
uint32_t qxBulkFillIndex(TqxBaseTransaction* aTrans, TqxBaseRecordEngine& aRecords,
                         TqxBaseIndexEngine& aIndex) {
    std::unique_ptr<TqxBaseBulkBuilder> builder = aIndex.CreateBulkBuilder(aTrans);
    uint32_t code = 0;
    uint8_t* record = nullptr;
    TqxRefNr stoppedAt = 0;
    aRecords.Iterate(
        aTrans, stoppedAt, &record,
        [&](void*, int64_t aRefNr, uint8_t* aRecord) {
            code = builder->InsertKey(aRefNr, aRecord, aTrans);
            return code == 0 ? rirContinue : rirStop;
        },
        nullptr, nullptr);
    return code != 0 ? code : builder->Finalize(aTrans);
}

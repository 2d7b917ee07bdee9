// The B*-tree index engine ("ma2uNckohgq"): the fixed-length keys of one
// index, each with its record reference, in a balanced tree of "QXIH" blocks.
// The node layout and the rules of the tree are at the top of
// qxseBstarTreeIndexEngine.cpp.
//
// Everything read from a node is checked before it is used: a block outside
// the file is 15409, a block that is not an index block 15424; a kind byte
// other than the one expected, a key window outside its node, a descent
// deeper than any tree of the file, a leaf chain whose links disagree or
// whose keys do not rise (a cycle), a separator met by a descent out of
// order or outside the bounds its parent gives, a leaf reached whose keys
// leave those bounds, or a page or key count that would go below 0 is a
// corrupt file (8962), raised by lookups and by writes before they change a
// block. A write checks more of what it reads, since what it writes on a
// damaged node stays: every key of each node it reads must rise and lie
// within the bounds its parents give it. A geometry that cannot hold 4 internal
// or 3 leaf entries is refused with 8961 when the table opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/keys/qxsrIntegerKeyCompare.h"
#include "engine/storage/keys/qxsrNumberKeyCompare.h"
// Complete for the factory, which takes the key engine by value.
#include "engine/storage/keys/qxsrKeyEngine.h"

QX_DECLARE_EXCEPTION(EqxStaticKeyBstarTreeIndexEngineException, EqxBaseIndexEngineException);

// How keys of one index fill a node of U usable bytes.
struct TqxBstarTreeGeometry {
    // The stored key length (rounded up to a multiple of 4 above 32), in bytes.
    uint16_t ieDescKeyLength;
    // Internal keys (and separators) carry the record reference.
    bool ieAddKeyRefsToKeys;
    // In bytes: a key of an internal node, a key and its child pointer, a
    // leaf slot.
    uint16_t ieNodeKeyLength;
    uint16_t ieSizeOfInternalNodeKeyPair;
    uint16_t ieSizeOfLeafNodeKeyPair;
    uint16_t ieMaxInternalNodeKeyCount;
    uint16_t ieMaxLeafNodeKeyCount;

    static TqxBstarTreeGeometry Compute(uint32_t aUsable, uint32_t aKeyLength, bool aDups,
                                        bool aKeysAreRefs);
};

// One level of a path from the root, as the estimate of a range's key count
// reads it: the node, its window start and count, and the slot taken.
struct TqxBstarTreeEstimateLevel {
    TqxBlockNumber node;
    int32_t first;
    int32_t count;
    int32_t slot;
};

// The parts of a range estimate that read no node, for two paths in
// different leaves.
struct TqxBstarTreeEstimate {
    // The average fill of a leaf from the header's counts, for a tree of
    // aLeafLevel levels below the root: aPages pages, aKeys keys and aRootCount
    // entries in the root; aMaxLeaf and aMaxInternal the node maxima. Header
    // counts that would divide by zero or a negative number, or give no
    // finite fill, assume full leaves (1); trees of three or more levels below
    // the root take the last value after kMaxRounds rounds.
    static double LeafFill(int32_t aLeafLevel, double aPages, double aKeys, double aRootCount,
                           double aMaxLeaf, double aMaxInternal);
    // The keys between the two paths (root first, leaf last), weighted by
    // what the levels below each slot hold; 0 for paths of different depths,
    // never below 0 or above aKeys.
    static int64_t Count(const std::vector<TqxBstarTreeEstimateLevel>& aFirst,
                         const std::vector<TqxBstarTreeEstimateLevel>& aSecond, double aKeys,
                         double aLeafFill, double aMaxLeaf, double aMaxInternal);
    static constexpr int kMaxRounds = 100;
};

class TqxStaticKeyBstarTreeIndexPath : public TqxBaseIndexPath {
public:
    using TqxBaseIndexPath::TqxBaseIndexPath;

    void Assign(const TqxBaseIndexPath& aSource) override;
    void Clear() override;

    // The leaf, the slot in it, and the leaf's change counter and LSN when
    // the position was taken.
    TqxBlockNumber bpipPage = 0;
    uint32_t bpipItem = 0;
    uint64_t bpipIdentCounter = 0;
    TqxLSN bpipLSN = 0;
    // The header's root and node count read with the root kept in
    // bipKeptRoot (valid while it holds it).
    TqxBlockNumber bpipKeptRoot = 0;
    uint32_t bpipKeptPages = 0;
    // The block number of the leaf in bipLastLeaf.
    TqxBlockNumber bpipLastLeaf = 0;
    // The lookups in a row that bipLastLeaf did not answer (FindKey).
    uint32_t bpipLastLeafMisses = 0;
    // The image bipKeptLeaf keeps had its keys found rising when it was
    // kept (set at every keep; the pin is not copied, nor is this).
    bool bpipKeptRising = false;
};

class TqxStaticKeyBstarTreeIndexEngine : public TqxBaseIndexEngine {
    QX_CLASS(TqxStaticKeyBstarTreeIndexEngine, TqxBaseIndexEngine)

public:
    // The geometry from the index file's usable block size; 8961 when it
    // holds fewer than 4 internal or 3 leaf entries.
    TqxStaticKeyBstarTreeIndexEngine(TqxBaseIndicesEngine& aIndicesEngine,
                                     TqxIndexDescriptor& aDescriptor,
                                     std::unique_ptr<TqxBaseKeyEngine> aKeyEngine);
    ~TqxStaticKeyBstarTreeIndexEngine() override;

    // The key descriptor, then the index file's block size: raised until 4
    // internal and 3 leaf entries fit, 15494 when no block size does.
    static void CheckValidDescriptor(TqxDictionaryItem& aIndexDescriptor);

    std::unique_ptr<TqxBaseIndexPath> CreateIndexPath() override;
    void ValidateIndexPath(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath) override;
    void DeleteAllKeys(TqxBaseTransaction* aTrans) override;
    bool DeleteKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, TqxRefNr aRefNr,
                   TqxBaseIndexPath* aPath) override;
    bool InsertKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, TqxRefNr aRefNr,
                   TqxBaseIndexPath* aPath) override;
    // The entries that lie in the leaf the last change left (ChangedLeaf)
    // go out of it under one header access, the leaf made writable once;
    // the first elsewhere takes DeleteKey, whose leaf the next go into.
    size_t DeleteSortedKeys(TqxBaseTransaction* aTrans, const uint8_t* const* aKeys,
                            const TqxRefNr* aRefNrs, size_t aCount) override;
    // A held node is freed at once (it reads as freed) and listed later,
    // from the highest block number down: the free list hands the lowest
    // out first. A run of deletes frees its leaves in key order, in blocks
    // that lie anywhere; listed so, the leaves a later run of inserts makes
    // stand in file order as their keys do, and a change of a key range
    // writes them in fewer pieces.
    void HoldFreedNodes() override { holdFreed_ = true; }
    void ListFreedNodes(TqxBaseTransaction* aTrans) override;
    // The entries that go after the last leaf's last one are appended to it
    // under one header access, the leaf made writable once, until it is
    // full; the one that fills it (splitting it) and any that go elsewhere
    // take InsertKey.
    size_t InsertSortedKeys(TqxBaseTransaction* aTrans, const uint8_t* const* aKeys,
                            const TqxRefNr* aRefNrs, size_t aCount) override;
    bool FindKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, int32_t aFieldCount,
                 int32_t aPartialLen, TqxRefNr aRefNr, TqxBaseIndexPath& aPath,
                 TqxSearchKeyAction aAction, TqxBaseFilterEngine* aKeyFilter) override;
    bool NextKey(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                 TqxBaseFilterEngine* aKeyFilter) override;
    bool PrevKey(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                 TqxBaseFilterEngine* aKeyFilter) override;
    uint32_t GetKeyCount(TqxBaseTransaction* aTrans) override;

    // Walks the keys between the two limits forward (backward), calling
    // aKeyIterator with each key the key filter passes and, unless it
    // answers kirSkipKey, aRecIterator with the key's record when that
    // passes aFilter (a buffer at *aData gets a copy). Either iterator may be
    // empty. kirStop or rirStop ends the walk with the path on that key; a
    // finished walk leaves it at end (at beginning). 12289 without a record
    // engine. The transaction stays locked for the whole walk.
    void Iterate(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath, uint8_t** aData,
                 const TqxKeyIterator& aKeyIterator, const TqxRecordIterator& aRecIterator,
                 void* aCookie, const TqxRangeInfo& aRangeStart, const TqxRangeInfo& aRangeEnd,
                 TqxBaseFilterEngine* aFilter, TqxBaseFilterEngine* aKeyFilter);
    void IterateBackward(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath, uint8_t** aData,
                         const TqxKeyIterator& aKeyIterator, const TqxRecordIterator& aRecIterator,
                         void* aCookie, const TqxRangeInfo& aRangeStart,
                         const TqxRangeInfo& aRangeEnd, TqxBaseFilterEngine* aFilter,
                         TqxBaseFilterEngine* aKeyFilter);
    // Walks the keys between the two limits as Iterate does with a key
    // iterator alone, handing their records' numbers to aTake(aTaker, ...)
    // a run of a leaf's keys at a time, read where they lie in the leaf;
    // each leaf is reached and checked as a step reaches it. False ends the
    // walk with the path on the run's last key. Answers false, walking
    // nothing, while a key filter is active (Iterate then).
    bool TakeRecordNumbers(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                           TqxRecordNumbersTaker aTake, void* aTaker,
                           const TqxRangeInfo& aRangeStart, const TqxRangeInfo& aRangeEnd,
                           TqxBaseFilterEngine* aKeyFilter, bool aBackward);
    // The 1-based number of the path's key among the range's keys that pass
    // both filters, counted from the range start (the range end with
    // aFlipOrder). 8708 deleted, 8705 at beginning or before the range,
    // 8706 at end or after it, 8709 on a crack or on a key the filters
    // reject. A record filter needs a record engine (12289).
    uint32_t RecNoGet(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                      const TqxRangeInfo& aRangeStart, const TqxRangeInfo& aRangeEnd,
                      TqxBaseFilterEngine* aFilter, TqxBaseFilterEngine* aKeyFilter,
                      uint32_t& aRecNo, bool aFlipOrder);
    // Puts the path on the range's key number aRecNo, counted as RecNoGet
    // counts; 8706 (the path unchanged) when the range has fewer keys, 0 and
    // nothing changed for aRecNo 0.
    uint32_t RecNoSet(TqxBaseTransaction* aTrans, uint32_t aRecNo, TqxBaseIndexPath& aPath,
                      const TqxRangeInfo& aRangeStart, const TqxRangeInfo& aRangeEnd,
                      TqxBaseFilterEngine* aFilter, TqxBaseFilterEngine* aKeyFilter,
                      bool aFlipOrder);

    // The number of keys between the two limits, estimated from the nodes on
    // the paths to its first and last key alone: exact when both are in one
    // leaf, 0 for an empty range. With aFlipOrder the limits are exchanged.
    uint32_t EstimateRecordCount(TqxBaseTransaction* aTrans, const TqxRangeInfo& aRangeStart,
                                 const TqxRangeInfo& aRangeEnd, uint32_t& aRecordCount,
                                 bool aFlipOrder);

    // Walks the whole tree and raises 8962 with what it found at the first
    // broken rule: node kinds and windows, all leaves at one depth, keys
    // rising within their separators' bounds, the leaf chain in key order
    // with matching links, and the header's page and key counts.
    void CheckTree(TqxBaseTransaction* aTrans);

    const TqxBstarTreeGeometry& Geometry() const { return geometry_; }

    // Sorts the keys and writes the tree bottom-up (qxseBstarTreeBulkBuilder.h).
    std::unique_ptr<TqxBaseBulkBuilder> CreateBulkBuilder(TqxBaseTransaction* aTrans) override;
    // Node writing for the bulk builder, which makes each node once, in key
    // order. A new node of that kind, counted in the header.
    TqxHeldBlock BulkNewNode(TqxBaseIndexHeaderAccess& aHeader, bool aLeaf,
                             TqxBlockNumber& aNumber);
    // Key and reference into leaf slot aSlot; the stored entry, whose first
    // ieNodeKeyLength bytes are the separator of the leaf it ends.
    const uint8_t* BulkPutLeafEntry(uint8_t* aNode, int32_t aSlot, const uint8_t* aKey,
                                    TqxRefNr aRefNr) const;
    // Child pointer aSlot of an internal node, from slot 1 on with the
    // separator before it.
    void BulkPutChild(uint8_t* aNode, int32_t aSlot, const uint8_t* aSeparator,
                      TqxBlockNumber aChild) const;
    static void BulkSetWindow(uint8_t* aNode, int32_t aFirst, int32_t aCount);
    static void BulkLinkLeaves(uint8_t* aLeft, TqxBlockNumber aLeftNumber, uint8_t* aRight,
                               TqxBlockNumber aRightNumber);

    // The table's record engine, for paths whose key must be rebuilt.
    TqxBaseRecordEngine* ieRecordEngine;

private:
    struct Node;
    struct Search;
    struct Level;
    struct Tree;
    struct Bounds;
    class Walk;
    struct DescentMemo;

    Node Fetch(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock, bool aDirty) const;
    // The kind byte and the key window (8962).
    void CheckNode(const Node& aNode) const;
    Node NewNode(TqxBaseIndexHeaderAccess& aHeader, uint8_t aKind);
    void FreeNode(TqxBaseIndexHeaderAccess& aHeader, TqxBlockNumber aBlock);
    int32_t SearchNode(const uint8_t* aNode, const Search& aSearch, bool& aFound) const;
    Search ExactSearch(const uint8_t* aKey, TqxRefNr aRefNr) const;
    // The root and node count of the index header, and its key count in
    // aKeys when given: no root while the header counts keys or nodes is
    // damage (8962).
    Tree TreeOf(TqxBaseIndexHeaderAccess& aHeader, uint32_t* aKeys = nullptr) const;
    // Descends from the root to a leaf by aSearch, or along the outer edge
    // (the first leaf when aForward, else the last) without one, remembering
    // each level's node and slot. A node of the wrong kind for its depth,
    // or an outer leaf with a neighbour outside, is damage (8962); so is a
    // separator on the way that does not lie above the one before it and
    // within the bounds the levels above gave its node, or a leaf whose
    // keys leave those bounds. aBounds, when given, gets the leaf's bounds
    // (and holds the nodes they lie in), and the caller checks the leaf
    // against them (CheckLeafBounds). Every node is read as it is: a write
    // makes the leaf writable only after the descent and its checks
    // (qxMakeIndexBlockDirty on the leaf held), so that damage refuses it
    // before a block changes. aRoot, when given, is the root held already
    // (read and checked since the file last changed) or empty, and gets the
    // root back held when the descent went below it.
    // The leaf reached has its keys checked (CheckKeysRise), so that a
    // lookup or a walk meeting a leaf whose keys are out of order answers
    // the damaged-index error instead of missing a key. With aWrite, every
    // node passed has its keys checked too, as a write needs them. aKept,
    // for a lookup that holds no bounds, keeps the inner nodes below the
    // root it passes, and those it kept before serve where they are while
    // the file is unchanged.
    Node Descend(TqxBaseTransaction* aTrans, const Tree& aTree, const Search* aSearch,
                 bool aForward, std::vector<Level>* aLevels, Bounds* aBounds = nullptr,
                 Node* aRoot = nullptr, bool aWrite = false,
                 TqxBlockPins* aKept = nullptr) const;
    // Every key of the node above the one before it (8962 naming the first
    // that is not). A node found rising is noted with its change counter and
    // not walked again until it changes; a write notes the leaves it leaves,
    // whose order it kept.
    void CheckKeysRise(const Node& aNode) const;
    void NoteKeysRise(const Node& aNode) const;
    // Whether the node is noted rising at its change counter.
    bool NotedRising(const Node& aNode) const;
    // Makes aPlaces entries at least in the table of nodes found rising
    // (four times a tree's nodes, or a block number past the table's end);
    // lookups and walks of several threads may call it at once. The check
    // inline: nearly every call finds the table large enough.
    void SizeRisingNodes(size_t aPlaces) const {
        if (!RisingNodesHold(risingNodes_.load(std::memory_order_acquire), aPlaces))
            GrowRisingNodes(aPlaces);
    }
    // An internal node's first separator above the low bound and its last at
    // or below the high one (8962).
    void CheckInternalBounds(const Node& aNode, const uint8_t* aLow, const uint8_t* aHigh) const;
    // Before a delete that leaves its leaf below the least fill changes a
    // block: the siblings Rebalance will read, level by level while the
    // nodes would merge, checked as the descent checked the path. aLeft:
    // the entries the leaf keeps after the delete.
    void CheckRebalanceSiblings(TqxBaseTransaction* aTrans, const std::vector<Level>& aLevels,
                                int32_t aLeft) const;
    // Bounds a descent noted without holding them, read and held (the
    // nodes they lie in fetched again).
    void Hold(TqxBaseTransaction* aTrans, Bounds& aBounds) const;
    // The leaf's outer keys within the bounds of its descent (8962), which
    // holds them. aSlot
    // and aFound: what an exact search of the descent's key (key and
    // reference) answered in the leaf, whose probes proved an outer key
    // next to aSlot within its bound already; aSlot -1 for another search.
    // With aExact (a write), the leaf's last entry must be the separator
    // after it.
    void CheckLeafBounds(const Node& aLeaf, const Bounds& aBounds, int32_t aSlot, bool aFound,
                         bool aExact = false) const;
    // A search that found no key at the outer edge of its leaf: the
    // neighbouring leaf on that side must lie outside the leaf's bounds, or
    // the key might be there and a separator above is damaged (8962).
    void CheckMissAtEdge(TqxBaseTransaction* aTrans, const Node& aLeaf, int32_t aSlot,
                         const Bounds& aBounds) const;
    // Orders two entries in the separators' form (the key, and the
    // reference when internal keys carry it).
    int CompareSeparators(const uint8_t* aFirst, const uint8_t* aSecond) const;
    // Two keys of a node as the key engine orders them, inline where the
    // keys are numbers.
    int CompareNodeKeys(const uint8_t* aA, const uint8_t* aB) const {
        return integerKeys_  ? integerKeys_->Compare(aA, aB)
               : numberKeys_ ? numberKeys_->Compare(aA, aB)
                             : bieKeyEngine->CompareKey(aA, aB);
    }
    // The number of levels of the tree under aRoot (1: a root leaf): kept
    // for the root's image, else measured along both outer edges.
    int32_t CachedHeight(const Node& aRoot) const;
    int32_t MeasureHeight(TqxBaseTransaction* aTrans, const Node& aRoot, uint32_t aPages) const;
    int CompareEntries(const uint8_t* aKey1, TqxRefNr aRef1, const uint8_t* aKey2,
                       TqxRefNr aRef2) const;
    // Writes key and reference into leaf slot aSlot.
    void PutLeafEntry(uint8_t* aNode, int32_t aSlot, const uint8_t* aKey, TqxRefNr aRefNr) const;
    TqxRefNr LeafRef(const uint8_t* aNode, int32_t aSlot) const;
    // Inserts into a leaf with room; the slot the entry went to.
    int32_t LeafInsert(uint8_t* aNode, int32_t aSlot, const uint8_t* aKey, TqxRefNr aRefNr);
    // Moves the window so that aBefore slots before and aAfter after it are
    // free, keeping it centred.
    void MakeRoom(uint8_t* aNode, int32_t aBefore, int32_t aAfter);
    void InternalInsert(uint8_t* aNode, int32_t aSlot, const uint8_t* aSeparator,
                        TqxBlockNumber aRight) const;
    void InternalRemove(uint8_t* aNode, int32_t aSlot) const;
    bool DupNullRejects(TqxBaseTransaction* aTrans, const Node& aLeaf, int32_t aSlot,
                        const uint8_t* aKey);
    // The last leaf an insert left, when nothing has changed it since (its
    // change counter and LSN as that insert left them), it is still the last
    // leaf of the tree, it has room, and aSearch's entry goes after its last
    // one; else nothing, and the insert descends from the root.
    Node RisingLeaf(TqxBaseTransaction* aTrans, const Search& aSearch);
    // Keeps aLeaf, just changed by an insert, for RisingLeaf when it is the
    // last leaf.
    void NoteRisingLeaf(const Node& aLeaf);
    // InsertSortedKeys' entries from the first on, as long as each goes
    // after the last entry of RisingLeaf's leaf and the leaf has room; how
    // many.
    size_t InsertInRisingLeaf(TqxBaseTransaction* aTrans, const uint8_t* const* aKeys,
                              const TqxRefNr* aRefNrs, size_t aCount);
    // Orders aSearch's entry against a stored leaf entry as CompareToEntry
    // does, a key whose compared bytes are those of the entry's key taken as
    // equal to it without the key engine's comparison (a collation for a
    // text key): keys inserted in their order mostly repeat the one before.
    int CompareToLastEntry(const Search& aSearch, const uint8_t* aEntry) const;
    // The leaf the last insert or delete wrote, when nothing has changed it
    // since (its change counter and LSN as that change left them) and
    // aSearch's entry lies inside it: after its first entry (at or after it
    // for aDelete) and before its last, where a descent from the root would
    // find the entry's place too. An insert needs room there and a delete a
    // leaf that stays above the least fill, so that neither changes another
    // node. Else nothing, and the change descends from the root. Keys
    // changed in their order (a sorted batch, a range of rows in key order)
    // thus meet most of their leaves once. aBelowSlot, when given, gets the
    // leaf's first slot where the entry goes below the first leaf's first
    // entry (no search of the leaf needed), else -1.
    // A leaf noted by a rebalancing serves DeleteInChangedLeaf alone
    // (aAfterRebalance).
    Node ChangedLeaf(TqxBaseTransaction* aTrans, const Search& aSearch, bool aDelete,
                     int32_t* aBelowSlot = nullptr, bool aAfterRebalance = false);
    // Keeps aLeaf, just changed by an insert or a delete that changed no
    // other node, for ChangedLeaf; nothing for an empty leaf.
    void NoteChangedLeaf(const Node& aLeaf);
    // The same for a leaf a rebalancing left (keys borrowed, or a neighbour
    // merged in), for the next delete of a sorted run alone.
    void NoteRebalancedLeaf(const Node& aLeaf);
    // The hold of leaf aBlock that KeepLeaf kept, when it is still the image
    // aTrans writes at its innermost level (no level of aTrans began or
    // ended and none of its images was committed, rolled back or discarded
    // since): RisingLeaf and ChangedLeaf then ask the buffer manager nothing
    // and check it as any image they read. Else nothing; a stale hold is let
    // go.
    TqxHeldBlock TakeKeptLeaf(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock);
    // Keeps aLeaf's hold, just written by an insert, when it is the image
    // aTrans writes at its innermost level; else lets the kept one go.
    void KeepLeaf(TqxBaseTransaction* aTrans, Node& aLeaf);
    // DeleteKey; with aMemo (a run of sorted deletes) an entry in the leaf
    // the last descent of the run reached takes that descent's path instead
    // of descending again, while no node but that leaf and the nodes of a
    // rebalancing that merged none changed since. The entries after the
    // first that stand next to it in its leaf, in the order given (aCount
    // of them at most), go with it, and the leaf is rebalanced once for all
    // of them; how many went (0: the first is not there).
    size_t DeleteKeyAlong(TqxBaseTransaction* aTrans, const uint8_t* const* aKeys,
                          const TqxRefNr* aRefNrs, size_t aCount, TqxBaseIndexPath* aPath,
                          DescentMemo* aMemo);
    // DeleteSortedKeys' entries from the first on, as long as each lies in
    // the changed leaf and the leaf stays above its least fill; how many.
    // aAtLeast tells that entries were taken and left the leaf at its least
    // fill.
    size_t DeleteInChangedLeaf(TqxBaseTransaction* aTrans, const uint8_t* const* aKeys,
                               const TqxRefNr* aRefNrs, size_t aCount, bool& aAtLeast);
    // Takes slot aSlot out of leaf aNode's window, moving the smaller part.
    void RemoveLeafSlot(uint8_t* aNode, int32_t aSlot) const;
    // Takes the aRun entries from slot aSlot on out of leaf aNode's window,
    // leaving the bytes aRun calls of RemoveLeafSlot leave, each at the slot
    // the next of those entries then stands in, inside the window that stays
    // (what lies outside it is no entry).
    void RemoveLeafRun(uint8_t* aNode, int32_t aSlot, int32_t aRun) const;
    // Orders aSearch's entry against a stored leaf entry as an exact search
    // does.
    int CompareToEntry(const Search& aSearch, const uint8_t* aEntry) const;
    // How many of the aMost stored leaf entries from aEntry on are, one
    // after the other, the entries of aKeys and aRefNrs as an exact search
    // takes them. Key bytes the same as an entry's are its key without the
    // key engine's comparison (a key held back was built by the engine
    // that built the stored one); the comparison decides where the bytes
    // differ, as a collation may take other bytes as equal.
    int32_t EntriesOf(const uint8_t* aEntry, const uint8_t* const* aKeys, const TqxRefNr* aRefNrs,
                      int32_t aMost) const;
    void Rebalance(TqxBaseTransaction* aTrans, TqxBaseIndexHeaderAccess& aHeader,
                   std::vector<Level>& aLevels, Node& aNode);
    // FindKey's answer from the leaf kept in aPath's bipLastLeaf alone, for
    // a plain search of a whole key: when the key is found there or lies
    // between two of its keys. Else nothing (the leaf kept again if it
    // still serves), and the lookup descends from the root.
    std::optional<bool> FindInLastLeaf(TqxBaseTransaction* aTrans, const uint8_t* aKey,
                                       TqxRefNr aRefNr, TqxStaticKeyBstarTreeIndexPath& aPath,
                                       TqxSearchKeyAction aAction,
                                       TqxBaseFilterEngine* aKeyFilter);
    // Stepping; the path's leaf is held in aWalk.
    bool Step(Walk& aWalk, bool aForward, TqxBaseFilterEngine* aKeyFilter);
    // A step from a key to a neighbour in the same leaf, where the path
    // keeps that leaf as the step before left it (the file unchanged since,
    // its keys found rising): nothing to fetch, validate or check again.
    // False (the path on a key of that leaf still) when the step needs a
    // walk: another leaf, a changed file, or a path not on a key.
    bool StepInKeptLeaf(TqxBaseTransaction* aTrans, TqxStaticKeyBstarTreeIndexPath& aPath,
                        bool aForward, TqxBaseFilterEngine* aKeyFilter);
    // The leaf a valid path stands in, or nothing. With aChanged the path's
    // leaf counts as changed since, whatever its counter: its key is looked
    // for in that leaf alone first.
    void Validate(Walk& aWalk, bool aChanged = false);
    // Keeps the leaf of the walk in its path for the next step, when the path
    // stands in it.
    void KeepLeaf(Walk& aWalk);
    void SetOnSlot(TqxStaticKeyBstarTreeIndexPath& aPath, const Node& aLeaf, int32_t aSlot,
                   TqxIndexPathPosition aPosition) const;
    // The same for leaf aNumber, whose image is aLeaf.
    void SetOnSlot(TqxStaticKeyBstarTreeIndexPath& aPath, const uint8_t* aLeaf,
                   TqxBlockNumber aNumber, int32_t aSlot, TqxIndexPathPosition aPosition) const;
    TqxStaticKeyBstarTreeIndexPath& PathOf(TqxBaseIndexPath& aPath) const;
    // Puts aPath on the range's first key in the walk's direction: the
    // first at or after aLimit forward, the last at or before it backward;
    // an invalid limit: the first (last) key. False when there is none.
    bool RangeFirst(TqxBaseTransaction* aTrans, TqxStaticKeyBstarTreeIndexPath& aPath,
                    const TqxRangeInfo& aLimit, bool aForward);
    // A taker of record numbers (TakeRecordNumbers).
    struct NumbersTaker {
        TqxRecordNumbersTaker take;
        void* taker;
    };
    // Iterate's and TakeRecordNumbers' walk: with aNumbers, each key's
    // record number goes to its taker instead of the iterators.
    void IterateRange(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath, uint8_t** aData,
                      const TqxKeyIterator& aKeyIterator, const TqxRecordIterator& aRecIterator,
                      void* aCookie, const TqxRangeInfo& aFrom, const TqxRangeInfo& aTo,
                      TqxBaseFilterEngine* aFilter, TqxBaseFilterEngine* aKeyFilter, bool aForward,
                      const NumbersTaker* aNumbers = nullptr);
    // The walk of TakeRecordNumbers from the path before the range's first
    // key to aStop, its last (no key filter): the runs of each leaf's keys
    // to the taker, the leaves reached by Step.
    void TakeLeafRuns(Walk& aWalk, const TqxStaticKeyBstarTreeIndexPath& aStop, bool aForward,
                      const NumbersTaker& aNumbers);
    // Whether the key at aWalk passes the key filter and its record aFilter.
    bool PassesBoth(Walk& aWalk, TqxBaseFilterEngine* aFilter, TqxBaseFilterEngine* aKeyFilter);
    // The nodes, windows and slots from the root to a path's key.
    std::vector<TqxBstarTreeEstimateLevel> LevelsTo(TqxBaseTransaction* aTrans,
                                                    const Tree& aTree,
                                                    const TqxStaticKeyBstarTreeIndexPath& aPath);
    [[noreturn]] void Corrupt(TqxBlockNumber aBlock, const char* aWhat) const;
    // The same, naming the key position aSlot of the node.
    [[noreturn]] void CorruptAt(TqxBlockNumber aBlock, int32_t aSlot, const char* aWhat) const;
    [[noreturn]] void CorruptHeader(const char* aWhat) const;
    void CheckSubtree(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock, int32_t aDepth,
                      const uint8_t* aLow, const uint8_t* aHigh, struct TreeCheck& aCheck);

    TqxBstarTreeGeometry geometry_;
    // The most levels a tree of this file can have.
    int32_t maxDepth_;
    // The height last measured: the root's block number in the top 32 bits,
    // a digest of its change counter and LSN in the next 24, the height in
    // the low 8. Only a hint: a walk that disagrees measures again.
    mutable std::atomic<uint64_t> height_{0};
    // A window's worth of leaf slots, for re-centring, and the internal
    // entries of a split.
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> separator_;
    // Keys of one integer field compare inline (SearchNode's probes, the
    // checks of the leaf hints).
    std::optional<TqxIntegerKeyCompare> integerKeys_;
    // Other keys whose parts are all numbers compare inline in the check of
    // a node's keys (a walk checks each leaf it enters): the keys of a
    // sorted result, say.
    std::optional<TqxNumberKeyCompare> numberKeys_;
    std::vector<uint8_t> record_;
    // An insert's path from the root and the nodes it holds, kept between
    // inserts only for their room.
    std::vector<Level> insertLevels_;
    std::vector<Node> insertHeld_;
    // RisingLeaf's leaf: its block number (none: no leaf), change counter
    // and LSN. Only a hint, checked against the leaf before each use.
    struct RisingHint {
        TqxBlockNumber block;
        uint64_t counter;
        TqxLSN lsn;
    } rising_{qxNoBlockNumber, 0, 0};
    // The hold of the block aHint names (that of TakeKeptLeaf, else read):
    // what may have become anything since. A block that does not read drops
    // the hint and gives nothing.
    TqxHeldBlock HintedLeaf(TqxBaseTransaction* aTrans, RisingHint& aHint);
    // A copy of that leaf's last entry as the insert left it, which tells an
    // entry that does not go after it without reading the leaf.
    std::vector<uint8_t> risingLast_;
    // The leaf the last insert wrote, held from one insert to the next
    // (TakeKeptLeaf), and its block number. The hold keeps the image in
    // memory; it is let go when it no longer serves, and with the engine,
    // which goes before the table's files close.
    TqxHeldBlock keptLeaf_;
    TqxBlockNumber keptLeafNumber_ = qxNoBlockNumber;
    // ChangedLeaf's leaf as the last change left it: block number (none: no
    // leaf), change counter and LSN, and copies of its first and last
    // entries, which tell a change elsewhere without reading the leaf. Only
    // a hint, checked against the leaf before each use.
    RisingHint changed_{qxNoBlockNumber, 0, 0};
    // The leaf was the tree's first: an insert below its first entry goes
    // there too.
    bool changedIsFirst_ = false;
    // The leaf was noted by a rebalancing (a borrow or a merge) rather than
    // by a change of it alone: the delete after such a rebalancing went on
    // its own, from the root or the run's path, and so makes its own writes
    // (see DeleteInChangedLeaf).
    bool changedByRebalance_ = false;
    // Nodes freed while held (HoldFreedNodes), not yet on the free list.
    bool holdFreed_ = false;
    std::vector<TqxBlockNumber> freed_;
    std::vector<uint8_t> changedFirst_;
    std::vector<uint8_t> changedLast_;
    // The nodes whose keys were found rising, as tags of block and change
    // counter, placed by block number in a table of a power of two entries,
    // four times the tree's nodes and past the highest block noted
    // (kqxMinRisingNodes to kqxMaxRisingNodes), made by the first descent
    // and grown with its notes copied. A block's place is a pair of entries, each
    // with the block it was noted for, so that two nodes whose numbers fall
    // on one place do not put each other out (random lookups over a tree
    // whose nodes lie among the file's other blocks met such a pair for a
    // third of the leaves, and checked their keys again at every visit).
    // Lookups of several threads read and note tags at once (each word
    // atomic; the tag names its block, so a note torn by another only costs
    // a check again); a larger table replaces the current one under
    // risingLock_, and the tables replaced stay until the engine goes, as a
    // lookup may still hold one.
    static constexpr size_t kqxMinRisingNodes = 256;
    static constexpr size_t kqxMaxRisingNodes = size_t{1} << 18;
    struct RisingEntry {
        std::atomic<uint64_t> block{0}; // the block number + 1; 0: none
        std::atomic<uint64_t> tag{0};
    };
    struct RisingTable {
        explicit RisingTable(size_t aSize);
        size_t size;
        std::unique_ptr<RisingEntry[]> entries;
        // The first entry of aBlock's pair.
        RisingEntry* Pair(TqxBlockNumber aBlock) const {
            return &entries[size_t(aBlock) & (size - 2)];
        }
        // Notes aTag for the block number + 1 aBlock.
        void Place(uint64_t aBlock, uint64_t aTag);
    };
    // Whether aTable has aPlaces entries, or the most it may have.
    static bool RisingNodesHold(const RisingTable* aTable, size_t aPlaces) {
        return aTable != nullptr && (aTable->size >= kqxMaxRisingNodes || aTable->size >= aPlaces);
    }
    void GrowRisingNodes(size_t aPlaces) const;
    mutable std::atomic<RisingTable*> risingNodes_{nullptr};
    mutable std::vector<std::unique_ptr<RisingTable>> risingTables_;
    mutable std::mutex risingLock_;
};

// The engine's registration.
void qxseRegisterBstarTreeIndexEngine();
void qxseUnregisterBstarTreeIndexEngine();

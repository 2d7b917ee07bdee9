// The B*-tree bulk builder: every key of an empty index made at once.
//
// Keys are collected in sorted runs of 4 MB scratch blocks of the buffer
// manager (key containers), the runs that do not overlap are joined into
// chains without merging, the shortest chains are merged until at most two
// are left, and the tree builder writes the tree bottom-up from the merged
// entries, each node once, filled to about 80 % with the leaves' keys
// centred in their windows so that later inserts find room on both sides.
//
// An entry of a container is the key, zero-padded, with the 8-byte record
// reference (little-endian) in its last 8 bytes; its length is the key length
// plus 8 rounded up to a multiple of 16:
//
//    | key ... | padding | RefNr |
//    0                   len-8   len
//
// The tree builder works inside the caller's transaction, so the new tree
// becomes visible on commit like any other change. A refused duplicate
// raises the key violation of "BulkCreate" (qxeKeyViolation) as
// EqxBaseIndexBulkBuilder from Finalize; the transaction is then marked
// corrupted when nodes were already written, so that no half-built index
// can be committed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/keys/qxsrNumberKeyCompare.h"

class TqxStaticKeyBstarTreeIndexEngine;
class TqxStaticKeyBstarTreeIndexBulkBuilder;

// One sorted run of entries in a 4 MB scratch block.
class TqxKeyContainer : public TqxObject {
public:
    // Owned by the builder's list; its block locked.
    explicit TqxKeyContainer(TqxStaticKeyBstarTreeIndexBulkBuilder& aBulkIndexer);
    ~TqxKeyContainer() override;

    // Builds the record's key into the next entry: 0 stored, 1 not indexed
    // (nothing stored), else the key engine's code.
    uint32_t InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord);
    // Appends a whole entry.
    void InsertMergedKey(const uint8_t* aKey);
    bool IsFull() const;
    // Sorts the entries (the pre-sorted container does not), copies the
    // first and last entry and unlocks the block.
    void Close();
    // Entry aIndex and its reference; only while locked.
    const uint8_t* kcGetKey(uint32_t aIndex) const;
    TqxRefNr kcGetRefNr(uint32_t aIndex) const;
    void Lock();
    void Unlock();

    TqxStaticKeyBstarTreeIndexBulkBuilder* kcBulkIndexer;
    TqxScratchBlockHandle kcScratchHandle;
    // Set while locked.
    uint8_t* kcScratchPointer = nullptr;
    uint8_t* kcCurrentPointer = nullptr;
    uint32_t kcKeyCount = 0;
    std::vector<uint8_t> kcFirstKey;
    std::vector<uint8_t> kcLastKey;

protected:
    virtual void Sort();
};

// A container for entries that arrive in order: closing it does not sort.
class TqxPreSortedKeyContainer : public TqxKeyContainer {
public:
    using TqxKeyContainer::TqxKeyContainer;

protected:
    void Sort() override {}
};

// Writes the tree bottom-up from entries in order. The plan is made from
// the total key count: ceil(total / leaf fill) leaves, and above every level
// of n nodes (n + k) div (k + 1) internal nodes (k the internal fill) until a
// level has one node, the root. A node is closed when it holds its fill or
// when the running average of keys per node of its level has reached the
// level's target average, so that the keys spread evenly over the plan.
class TqxTreeBuilder : public TqxObject {
public:
    TqxTreeBuilder(TqxStaticKeyBstarTreeIndexBulkBuilder& aBulkIndexer, TqxBaseTransaction* aTrans);
    ~TqxTreeBuilder() override;

    // The next entry in order.
    void InsertKey(const uint8_t* aKey);
    // Closes the open nodes and sets the root; the leaves and keys made must
    // match the plan (else qxeCorruptFile).
    void Finalize();

    // How the nodes of one level fill: planned, and made so far.
    struct Plan {
        uint32_t nodesPlanned = 0;
        uint32_t nodesMade = 0;
        uint32_t keysPlanned = 0;
        uint32_t keysPlaced = 0;
        // The target average of keys per node, and the average so far.
        double keysPerNode = 0;
        double runningAverage = 0;

        void Set(uint32_t aNodes, uint32_t aKeys);
        // Whether an open node of aCount keys is closed before the next key:
        // it holds aFill, or the running average has reached the target.
        bool Closes(int32_t aCount, int32_t aFill) const;
        void CountNode();
        void CountKey();
    };

    int32_t tbInternalNodeKeyCount = 0;
    int32_t tbLeafNodeKeyCount = 0;
    int32_t tbInternalNodeFirstKey = 0;
    int32_t tbLeafNodeFirstKey = 0;
    TqxHeldBlock tbCurrentLeafNode;
    TqxBlockNumber tbCurrentLeafNumber = qxNoBlockNumber;
    int32_t tbCurrentLeafCount = 0;
    // The leaves: all the keys over ceil(keys / leaf fill) leaves.
    Plan tbLeaves;

    // One internal level: its open node and its plan.
    struct Level {
        TqxHeldBlock node;
        TqxBlockNumber number = qxNoBlockNumber;
        int32_t count = 0;
        // The largest entry under the node so far: its separator upward.
        std::vector<uint8_t> last;
        Plan plan;
    };
    std::vector<Level> tbCurrentInternal;

private:
    void CloseLeaf();
    // A finished child with its largest entry, to level aLevel.
    void AddChild(size_t aLevel, TqxBlockNumber aChild, const uint8_t* aLast);

    TqxStaticKeyBstarTreeIndexBulkBuilder& tbBulkIndexer;
    TqxStaticKeyBstarTreeIndexEngine& tbIndex;
    std::unique_ptr<TqxBaseIndexHeaderAccess> tbHeader;
    // The open leaf is full or has its share; it stays held until the next
    // leaf is linked to it.
    bool tbLeafClosed = false;
    // The last entry stored in the open leaf, and its separator once closed.
    const uint8_t* tbLastStored = nullptr;
    std::vector<uint8_t> tbLastEntry;
};

class TqxStaticKeyBstarTreeIndexBulkBuilder : public TqxBaseIndexBulkBuilder {
public:
    // Entries per 4 MB container.
    static constexpr uint32_t kContainerBytes = 4194304;

    // The index must be empty (qxeIndexNotEmpty).
    TqxStaticKeyBstarTreeIndexBulkBuilder(TqxBaseTransaction* aTrans,
                                          TqxStaticKeyBstarTreeIndexEngine& aIndexEngine);
    // Frees every container still held.
    ~TqxStaticKeyBstarTreeIndexBulkBuilder() override;

    // 0 stored or not indexed; a key engine's error code.
    uint32_t InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord,
                       TqxBaseTransaction* aTrans) override;
    // Builds the tree; 0. Errors are raised, every container freed.
    uint32_t Finalize(TqxBaseTransaction* aTrans) override;

    // Entry order: keys by the full key comparison, then (where the index
    // allows the duplicate) the references, signed. A duplicate the index
    // does not allow, or two equal entries, raise the key violation of
    // "BulkCreate".
    int CompareEntries(const uint8_t* aA, const uint8_t* aB) const {
        const int c = CompareKeys(aA, aB);
        return c != 0 ? c : CompareTiedEntries(aA, aB);
    }
    // The keys of two entries alone, as the key engine compares them.
    int CompareKeys(const uint8_t* aA, const uint8_t* aB) const {
        return bsibbNumberKeys ? bsibbNumberKeys->Compare(aA, aB) : CompareKeysByEngine(aA, aB);
    }
    // The reference in an entry's last 8 bytes.
    TqxRefNr EntryRefNr(const uint8_t* aEntry) const;

    TqxBufferManager* bsibbBufferManager;
    TqxStaticKeyBstarTreeIndexEngine* bsibbIndexEngine;
    // The container being filled; the list owns it.
    TqxKeyContainer* bsibbCurrentContainer = nullptr;
    std::vector<std::unique_ptr<TqxKeyContainer>> bsibbContainers;
    // In bytes: key and reference rounded up to 16.
    uint32_t bsibbKeyLength;
    uint32_t bsibbKeysPerContainer;
    uint32_t bsibbTotalKeyCount = 0;
    std::unique_ptr<TqxTreeBuilder> bsibbTreeBuilder;
    // Entries copied by merges before the last one (none when the runs
    // joined into at most two chains).
    uint64_t bsibbMergedKeyCount = 0;

private:
    friend class TqxKeyContainer;
    int CompareKeysByEngine(const uint8_t* aA, const uint8_t* aB) const;
    // The order of two entries whose keys compare equal: by their references
    // where the index takes the duplicate, else the key violation.
    int CompareTiedEntries(const uint8_t* aA, const uint8_t* aB) const;
    // The keys' comparison inline where they are all numbers.
    std::optional<TqxNumberKeyCompare> bsibbNumberKeys;
    using Chain = std::vector<TqxKeyContainer*>;

    void CloseCurrent();
    void Build(TqxBaseTransaction* aTrans);
    // The entries of aA and aB (aB may be empty) in order, to aSink.
    template <class Sink>
    void Merge(Chain& aA, Chain& aB, Sink&& aSink);
    // Removes the container from the list, freeing its block.
    void Free(TqxKeyContainer* aContainer);
    void FreeAll();

    // Nodes were written: a failure leaves the transaction corrupted.
    bool writing_ = false;
};

// Fills a new, empty index of a filled table from every stored record, in
// storage order, through the index engine's bulk builder (the table's
// operation that adds an index calls it in its transaction). 0, or the
// first code a key build answers; errors of the build are raised.
uint32_t qxBulkFillIndex(TqxBaseTransaction* aTrans, TqxBaseRecordEngine& aRecords,
                         TqxBaseIndexEngine& aIndex);

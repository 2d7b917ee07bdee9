// The containers a row build keeps while it produces rows: sets of record
// reference numbers (the CONTAINS search), the page pool behind them, the
// item pool of the hash join on a reserved address range, and the hash of
// record-ID tuples that drops repeated row combinations and remembers the
// outer join's matched rows. Each lives within one run of one statement, on
// its thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"

class TqxSqlServerTableProxy;

// ---- Reference-number sets -------------------------------------------------------------------

// One member of a reference-number set: the number and the next entry of
// its bucket (nullptr at the end of the chain).
struct TRefPoolEntry {
    int64_t Ref;
    TRefPoolEntry* Next;
};
using PRefPoolEntry = TRefPoolEntry*;

inline constexpr int32_t qxRefPoolPageEntries = 1024;

// A page of entries; Next is the page allocated before it.
struct TRefPoolPage {
    TRefPoolPage* Next;
    TRefPoolEntry Entries[qxRefPoolPageEntries];
};
using PRefPoolPage = TRefPoolPage*;

// Hands out entries page by page from the general heap; entries are never
// given back singly, the pages go with the pool.
class TqxSqlRefNrPool {
public:
    TqxSqlRefNrPool() = default;
    ~TqxSqlRefNrPool();
    TqxSqlRefNrPool(const TqxSqlRefNrPool&) = delete;
    TqxSqlRefNrPool& operator=(const TqxSqlRefNrPool&) = delete;

    // An entry whose fields the caller fills.
    PRefPoolEntry Alloc();

    // The newest page, head of the page list.
    PRefPoolPage FirstPage = nullptr;
    // The page entries are taken from (always the newest).
    PRefPoolPage CurPage = nullptr;
    // The next free entry of CurPage; a full page (also before the first)
    // reads qxRefPoolPageEntries.
    int32_t SlotPtr = qxRefPoolPageEntries;
};

inline constexpr int32_t qxRefNrBucketCount = 16381;
using TqxSqlRefNrHashTable = std::array<PRefPoolEntry, qxRefNrBucketCount>;
// Called once for every member with the caller's data.
using TqxSqlRefNrSetIterator = std::function<void(int64_t RefNr, void* UserData)>;

// A set of record reference numbers (0 and above) in 16,381 buckets that
// never resize; bucket chains hold the newest member first.
class TqxSqlRefNrSet {
public:
    TqxSqlRefNrSet();
    ~TqxSqlRefNrSet() = default;
    TqxSqlRefNrSet(const TqxSqlRefNrSet&) = delete;
    TqxSqlRefNrSet& operator=(const TqxSqlRefNrSet&) = delete;

    // Adds the number unless present; a negative number fails an assertion.
    void Add(int64_t RefNr);
    // Adds every member of Source.
    void Add(const TqxSqlRefNrSet& Source);
    bool Exists(int64_t RefNr) const;
    // Keeps only the members Source holds too, or with Negative removes
    // them. Unlinked entries stay in the pool until Clear.
    void Intersect(const TqxSqlRefNrSet& Source, bool Negative);
    // Buckets in ascending order, each chain from its head.
    void Iterate(const TqxSqlRefNrSetIterator& Iterator, void* UserData) const;
    // Empties the set and gives back its pages.
    void Clear();

    TqxSqlRefNrHashTable EntryHash;
    std::unique_ptr<TqxSqlRefNrPool> EntryPool;
};

// ---- Pool manager -----------------------------------------------------------------------------

// Equal-sized items on an address range reserved at once for the worst
// case and committed a page at a time as items are handed out; the items go
// all together with the manager. It never raises: a reservation that fails
// (or whose size does not fit the address space) leaves Root nullptr, and
// Alloc then answers nullptr, as it does when the range is used up or a
// page cannot be committed. The range goes back to a small process-wide
// cache with its pages still committed, and a later manager whose range
// fits takes it instead of a new reservation (the items it hands out then
// hold what the earlier one's held, not zeroes).
class TqxSqlPoolManager : public TqxObject {
public:
    TqxSqlPoolManager(uint32_t ItemSize, uint32_t MaxItemCount);
    ~TqxSqlPoolManager() override;

    void* Alloc();
    // Every item given back at once; the pages committed so far serve the
    // next items without being committed again.
    void Reuse() { Next = Root; }

    // The distance between items: the item size raised to a divisor of
    // PageSize.
    uint32_t InternalItemSize = 0;
    // The commit step: the smallest multiple of 4,096 not below the item
    // size.
    uint32_t PageSize = 0;
    uint8_t* Root = nullptr;
    uint8_t* NextPage = nullptr;
    uint8_t* Next = nullptr;
    uint8_t* Top = nullptr;
    // The whole range's length, and the end of the pages an earlier
    // manager of the range left committed (Root for a new range).
    uint64_t Reserved = 0;
    uint8_t* CommittedTop = nullptr;

    // The committed bytes of the ranges the cache keeps.
    static uint64_t CachedBytes();
    // Releases every range the cache keeps.
    static void ReleaseCachedRanges();
};

// ---- Record hash ------------------------------------------------------------------------------

// One stored tuple: the key (EntrySlots record IDs, engine memory, owned),
// the next node of its bucket and the key's length in bytes.
class TqxNRecordHashNode : public TqxObject {
public:
    ~TqxNRecordHashNode() override;

    int64_t* hnKey = nullptr;
    TqxNRecordHashNode* hnNext = nullptr;
    intptr_t hnValue = 0;
};

// The bucket counts the record hash grows through.
inline constexpr std::array<int32_t, 16> qxRecordHashSizes = {
    59, 127, 257, 521, 1049, 2099, 4201, 8419, 16843, 33703, 67409, 134837, 269683, 539389,
    1078787, 2157587};

// A set of tuples of current record IDs, one for each of its source tables;
// it grows when it holds more than four keys a bucket and never shrinks.
class TqxNRecordHash {
public:
    TqxNRecordHash();
    ~TqxNRecordHash();
    TqxNRecordHash(const TqxNRecordHash&) = delete;
    TqxNRecordHash& operator=(const TqxNRecordHash&) = delete;

    // Every table comes before the first Add or Exists.
    void AddTable(TqxSqlServerTableProxy* SourceTable);
    // Stores the tables' current record IDs unless stored.
    void Add();
    bool Exists();
    // The same for a tuple given (EntrySlots IDs in table order).
    void AddIDs(const int64_t* aIDs);
    bool ExistsIDs(const int64_t* aIDs) const;

    // The bucket of a key of EntrySlots IDs under the current size.
    uint32_t BucketOf(const int64_t* aKey) const;
    int32_t BucketCount() const { return int32_t(bhtTable.size()); }

    std::vector<TqxSqlServerTableProxy*> FSourceTables;
    int32_t EntrySlots = 0;
    bool bhtAtMin = false;
    int32_t bhtCount = 0;
    int32_t bhtHashSizeIndex = 8;
    int32_t bhtMinSizeIndex = 8;
    std::vector<TqxNRecordHashNode*> bhtTable;

private:
    std::vector<int64_t> CurrentIDs() const;
    TqxNRecordHashNode* Find(const int64_t* aKey) const;
    void Grow();
};

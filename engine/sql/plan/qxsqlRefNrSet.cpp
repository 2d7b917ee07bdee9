#include "engine/sql/plan/qxsqlRefNrSet.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

// ---- TqxSqlRefNrPool --------------------------------------------------------------------------

TqxSqlRefNrPool::~TqxSqlRefNrPool() {
    for (PRefPoolPage page = CurPage; page != nullptr;) {
        PRefPoolPage next = page->Next;
        delete page;
        page = next;
    }
}

PRefPoolEntry TqxSqlRefNrPool::Alloc() {
    if (SlotPtr == qxRefPoolPageEntries) {
        auto* page = new TRefPoolPage;
        page->Next = FirstPage;
        FirstPage = page;
        CurPage = page;
        SlotPtr = 0;
    }
    return &CurPage->Entries[SlotPtr++];
}

// ---- TqxSqlRefNrSet ---------------------------------------------------------------------------

TqxSqlRefNrSet::TqxSqlRefNrSet() : EntryPool(std::make_unique<TqxSqlRefNrPool>()) {
    EntryHash.fill(nullptr);
}

bool TqxSqlRefNrSet::Exists(int64_t RefNr) const {
    if (RefNr < 0)
        return false;
    for (PRefPoolEntry entry = EntryHash[size_t(RefNr % qxRefNrBucketCount)]; entry != nullptr;
         entry = entry->Next)
        if (entry->Ref == RefNr)
            return true;
    return false;
}

void TqxSqlRefNrSet::Add(int64_t RefNr) {
    qxAssert(RefNr >= 0);
    if (Exists(RefNr))
        return;
    PRefPoolEntry& head = EntryHash[size_t(RefNr % qxRefNrBucketCount)];
    PRefPoolEntry entry = EntryPool->Alloc();
    entry->Ref = RefNr;
    entry->Next = head;
    head = entry;
}

void TqxSqlRefNrSet::Add(const TqxSqlRefNrSet& Source) {
    Source.Iterate([this](int64_t aRefNr, void*) { Add(aRefNr); }, nullptr);
}

void TqxSqlRefNrSet::Intersect(const TqxSqlRefNrSet& Source, bool Negative) {
    for (PRefPoolEntry& head : EntryHash) {
        PRefPoolEntry kept = nullptr;
        for (PRefPoolEntry entry = head; entry != nullptr; entry = entry->Next) {
            if (Source.Exists(entry->Ref) == Negative)
                (kept ? kept->Next : head) = entry->Next;
            else
                kept = entry;
        }
    }
}

void TqxSqlRefNrSet::Iterate(const TqxSqlRefNrSetIterator& Iterator, void* UserData) const {
    for (PRefPoolEntry head : EntryHash)
        for (PRefPoolEntry entry = head; entry != nullptr; entry = entry->Next)
            Iterator(entry->Ref, UserData);
}

void TqxSqlRefNrSet::Clear() {
    EntryPool = std::make_unique<TqxSqlRefNrPool>();
    EntryHash.fill(nullptr);
}

// ---- TqxSqlPoolManager ------------------------------------------------------------------------

namespace {

// The address ranges pool managers gave up, with the pages they had
// committed still committed (read-write), for the next pool manager: a hash
// join run again (each run of a prepared join, or the same join prepared
// anew) writes its entries into memory that is already mapped, instead of
// taking a page fault for each fresh page and a commit call for each step
// (a fresh page costs more than the entries written into it, and unmapping
// a range makes the other threads of the process drop their address
// translations). At most kPoolCacheEntries ranges with kPoolCacheAllMax
// committed bytes in all are kept (three joins' pools, or one join's over
// some 250,000 driving records of 100 bytes), a range with more than
// kPoolCacheOneMax committed bytes never; what does not fit is released.
// An idle engine therefore holds at most kPoolCacheAllMax bytes of them.
constexpr int kPoolCacheEntries = 9;
constexpr uint64_t kPoolCacheOneMax = uint64_t{48} << 20;
constexpr uint64_t kPoolCacheAllMax = uint64_t{64} << 20;

class TqxPoolRangeCache {
public:
    struct TEntry {
        uint8_t* base;
        uint64_t reserved;
        uint64_t committed;
    };

    // The kept range of at least aLength bytes with the fewest, taken out
    // of the cache; false when none is kept.
    bool Take(uint64_t aLength, TEntry& aEntry) {
        std::lock_guard<std::mutex> lock(pcLock);
        int best = -1;
        for (int i = 0; i < pcCount; ++i)
            if (pcEntries[i].reserved >= aLength &&
                (best < 0 || pcEntries[i].reserved < pcEntries[best].reserved))
                best = i;
        if (best < 0)
            return false;
        aEntry = pcEntries[best];
        pcEntries[best] = pcEntries[--pcCount];
        pcCommitted -= aEntry.committed;
        return true;
    }

    // Keeps the range when it fits; else releases it.
    void Give(const TEntry& aEntry) noexcept {
        if (aEntry.committed <= kPoolCacheOneMax) {
            std::lock_guard<std::mutex> lock(pcLock);
            if (pcCount < kPoolCacheEntries && pcCommitted + aEntry.committed <= kPoolCacheAllMax) {
                pcEntries[pcCount++] = aEntry;
                pcCommitted += aEntry.committed;
                return;
            }
        }
        munmap(aEntry.base, size_t(aEntry.reserved));
    }

    uint64_t Committed() {
        std::lock_guard<std::mutex> lock(pcLock);
        return pcCommitted;
    }

    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(pcLock);
        for (int i = 0; i < pcCount; ++i)
            munmap(pcEntries[i].base, size_t(pcEntries[i].reserved));
        pcCount = 0;
        pcCommitted = 0;
    }

private:
    std::mutex pcLock;
    int pcCount = 0;
    uint64_t pcCommitted = 0;
    TEntry pcEntries[kPoolCacheEntries] = {};
};

// Constant-initialised and never destroyed (its destructor is trivial), so
// a pool manager that goes in a static destructor still finds it.
constinit TqxPoolRangeCache gPoolRanges;

} // namespace

TqxSqlPoolManager::TqxSqlPoolManager(uint32_t ItemSize, uint32_t MaxItemCount) {
    if (MaxItemCount == 0)
        return;
    // In 64 bits throughout: a size the address space cannot hold reserves
    // nothing.
    const uint64_t page = std::max<uint64_t>(4096, (uint64_t(ItemSize) + 4095) / 4096 * 4096);
    if (page > std::numeric_limits<uint32_t>::max())
        return;
    PageSize = uint32_t(page);
    InternalItemSize = std::max<uint32_t>(ItemSize, 1);
    while (PageSize % InternalItemSize != 0)
        ++InternalItemSize;
    // Rounded up to whole commit steps.
    const uint64_t length = uint64_t(MaxItemCount) * InternalItemSize;
    const uint64_t reserved = (length + PageSize - 1) / PageSize * PageSize;
    if (reserved > uint64_t(std::numeric_limits<ptrdiff_t>::max()))
        return;
    // A range another pool gave up, else a new reservation without access.
    TqxPoolRangeCache::TEntry kept{};
    if (gPoolRanges.Take(reserved, kept)) {
        Root = kept.base;
        Reserved = kept.reserved;
        CommittedTop = kept.base + kept.committed;
    } else {
        void* range = mmap(nullptr, size_t(reserved), PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED)
            return;
        Root = static_cast<uint8_t*>(range);
        Reserved = reserved;
        CommittedTop = Root;
    }
    NextPage = Next = Root;
    Top = Root + length;
}

TqxSqlPoolManager::~TqxSqlPoolManager() {
    if (Root != nullptr)
        gPoolRanges.Give({Root, Reserved, uint64_t(std::max(NextPage, CommittedTop) - Root)});
}

void* TqxSqlPoolManager::Alloc() {
    if (Root == nullptr)
        return nullptr;
    for (;;) {
        if (Next < NextPage) {
            void* item = Next;
            Next += InternalItemSize;
            return item;
        }
        // A step a pool before this one committed needs no commit.
        if (NextPage >= Top ||
            (NextPage + PageSize > CommittedTop &&
             mprotect(NextPage, PageSize, PROT_READ | PROT_WRITE) != 0))
            return nullptr;
        NextPage += PageSize;
    }
}

uint64_t TqxSqlPoolManager::CachedBytes() {
    return gPoolRanges.Committed();
}

void TqxSqlPoolManager::ReleaseCachedRanges() {
    gPoolRanges.ReleaseAll();
}

// ---- TqxNRecordHash ---------------------------------------------------------------------------

TqxNRecordHashNode::~TqxNRecordHashNode() {
    qxFreeMem(hnKey);
}

namespace {

uint32_t recordHashFold(int64_t aValue) {
    const auto bits = uint64_t(aValue);
    return uint32_t(bits) ^ uint32_t(bits >> 32);
}

// Every bit of the value reaches every bit of the result.
uint64_t recordHashMix(uint64_t aValue) {
    aValue = (aValue ^ (aValue >> 30)) * 0xBF58476D1CE4E5B9ull;
    aValue = (aValue ^ (aValue >> 27)) * 0x94D049BB133111EBull;
    return aValue ^ (aValue >> 31);
}

} // namespace

TqxNRecordHash::TqxNRecordHash()
    : bhtTable(size_t(qxRecordHashSizes[size_t(bhtMinSizeIndex)]), nullptr) {}

TqxNRecordHash::~TqxNRecordHash() {
    for (TqxNRecordHashNode* node : bhtTable)
        while (node != nullptr) {
            TqxNRecordHashNode* next = node->hnNext;
            qxAssert(node->hnValue != 0 && node->hnKey != nullptr);
            delete node;
            node = next;
        }
}

void TqxNRecordHash::AddTable(TqxSqlServerTableProxy* SourceTable) {
    FSourceTables.push_back(SourceTable);
    EntrySlots = int32_t(FSourceTables.size());
}

std::vector<int64_t> TqxNRecordHash::CurrentIDs() const {
    std::vector<int64_t> ids;
    ids.reserve(FSourceTables.size());
    for (TqxSqlServerTableProxy* table : FSourceTables)
        ids.push_back(table->GetCurrentRecordID());
    return ids;
}

uint32_t TqxNRecordHash::BucketOf(const int64_t* aKey) const {
    if (EntrySlots <= 1)
        return recordHashFold(aKey[0]) % uint32_t(bhtTable.size());
    // A tuple's IDs are mixed in whole: the records of a small table have
    // IDs that differ in a few low bits only, and a combination that keeps
    // those bits apart (a shift and XOR) gave the tuples of a join of
    // several such tables a few hundred buckets among them.
    uint64_t h = 0;
    for (int32_t slot = 0; slot < EntrySlots; ++slot)
        h = recordHashMix(h ^ uint64_t(aKey[slot]));
    return uint32_t(h % uint64_t(bhtTable.size()));
}

TqxNRecordHashNode* TqxNRecordHash::Find(const int64_t* aKey) const {
    for (TqxNRecordHashNode* node = bhtTable[BucketOf(aKey)]; node != nullptr; node = node->hnNext)
        if (std::memcmp(node->hnKey, aKey, size_t(EntrySlots) * sizeof(int64_t)) == 0)
            return node;
    return nullptr;
}

void TqxNRecordHash::Add() {
    AddIDs(CurrentIDs().data());
}

bool TqxNRecordHash::Exists() {
    return ExistsIDs(CurrentIDs().data());
}

bool TqxNRecordHash::ExistsIDs(const int64_t* aIDs) const {
    qxAssert(EntrySlots > 0);
    return Find(aIDs) != nullptr;
}

void TqxNRecordHash::AddIDs(const int64_t* aIDs) {
    qxAssert(EntrySlots > 0);
    if (Find(aIDs) != nullptr)
        return;
    const size_t length = size_t(EntrySlots) * sizeof(int64_t);
    auto* node = new TqxNRecordHashNode;
    node->hnKey = static_cast<int64_t*>(qxAllocMem(length));
    std::memcpy(node->hnKey, aIDs, length);
    node->hnValue = intptr_t(length);
    TqxNRecordHashNode*& head = bhtTable[BucketOf(aIDs)];
    node->hnNext = head;
    head = node;
    if (++bhtCount > 4 * BucketCount())
        Grow();
}

void TqxNRecordHash::Grow() {
    bhtAtMin = false;
    int64_t count;
    if (bhtHashSizeIndex < int32_t(qxRecordHashSizes.size()) - 1) {
        count = qxRecordHashSizes[size_t(++bhtHashSizeIndex)];
    } else {
        count = 2 * int64_t(BucketCount()) + 1;
        if (count % 3 == 0)
            count += 2;
    }
    std::vector<TqxNRecordHashNode*> old(size_t(count), nullptr);
    old.swap(bhtTable);
    for (TqxNRecordHashNode* head : old)
        while (head != nullptr) {
            TqxNRecordHashNode* node = head;
            head = node->hnNext;
            TqxNRecordHashNode*& bucket = bhtTable[BucketOf(node->hnKey)];
            node->hnNext = bucket;
            bucket = node;
        }
}

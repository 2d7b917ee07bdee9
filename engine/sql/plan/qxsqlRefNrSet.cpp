#include "engine/sql/plan/qxsqlRefNrSet.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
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
    void* range = mmap(nullptr, size_t(reserved), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED)
        return;
    Root = static_cast<uint8_t*>(range);
    NextPage = Next = Root;
    Top = Root + length;
}

TqxSqlPoolManager::~TqxSqlPoolManager() {
    if (Root != nullptr)
        munmap(Root, size_t((Top - Root + PageSize - 1) / PageSize * PageSize));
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
        if (NextPage >= Top || mprotect(NextPage, PageSize, PROT_READ | PROT_WRITE) != 0)
            return nullptr;
        NextPage += PageSize;
    }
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
    uint32_t h = recordHashFold(aKey[0]);
    for (int32_t slot = 1; slot < EntrySlots; ++slot)
        h = recordHashFold(aKey[slot]) ^ ((h << 1) | (h >> 31));
    return h % uint32_t(bhtTable.size());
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

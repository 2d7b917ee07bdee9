/*
 * Implements lists of untyped pointers held in one growable array, with an optional second array
 * of data pointers kept in step with it. The plain and the sorted list choose a position, then
 * InsertEntry and RemoveEntry shift both arrays and advance the generation. Owned data objects are
 * destroyed through FreeData, after their slot has been cleared or closed. The synchronised
 * wrappers run each operation inside a scoped hold that calls the virtual Begin and End methods,
 * so the derived class decides which lock is taken. The string lists at the end only supply the
 * comparison that TStringList orders by.
 */
#include "engine/ll/containers/qxllList.h"

#include <cstring>

#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/threads/qxllSyncPortal.h"

// ---- TqxBaseList ----------------------------------------------------------------

TqxBaseList::TqxBaseList(bool aUseData, bool aFreeDataObjects)
    : blUseData(aUseData), blFreeDataObjects(aUseData && aFreeDataObjects) {}

// Only the two arrays go here. Owned data objects must be gone already, which the TqxWriteableList
// destructor sees to because it runs first.
TqxBaseList::~TqxBaseList() {
    qxFreeMem(blList);
    qxFreeMem(blData);
}

void TqxBaseList::Error(const char* aFormat, int32_t aValue) {
    throw EListError(aFormat, aValue);
}

void TqxBaseList::CheckIndex(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= blCount)
        Error(qxSListIndexError, aIndex);
}

void* TqxBaseList::blGet(int32_t aIndex) const {
    CheckIndex(aIndex);
    return blList[aIndex];
}

// The index is checked even when the list keeps no data, so a bad index raises in either case. A
// nullptr result can also be a stored null.
void* TqxBaseList::GetData(int32_t aIndex) const {
    CheckIndex(aIndex);
    return blUseData ? blData[aIndex] : nullptr;
}

void* TqxBaseList::First() const {
    return blCount > 0 ? blList[0] : nullptr;
}

void* TqxBaseList::Last() const {
    return blCount > 0 ? blList[blCount - 1] : nullptr;
}

void TqxBaseList::SetCapacity(int32_t aNewCapacity) {
    if (aNewCapacity < blCount || aNewCapacity > qxMaxListSize)
        Error(qxSListCapacityError, aNewCapacity);
    if (aNewCapacity == blCapacity)
        return;
    const size_t bytes = size_t(aNewCapacity) * sizeof(void*);
    void* items = blList;
    qxReallocMem(items, bytes);
    blList = static_cast<PqxPointerArray>(items);
    if (blUseData) {
        void* data = blData;
        // The item array already has its new size when this second reallocation can fail. Growing
        // from 8 to 12 then leaves the capacity at 8, while shrinking from 12 to 8 must lower it
        // to 8, because the item array no longer has slots 8 to 11.
        try {
            qxReallocMem(data, bytes);
        } catch (...) {
            // The capacity stays what both arrays hold.
            if (aNewCapacity < blCapacity)
                blCapacity = aNewCapacity;
            throw;
        }
        blData = static_cast<PqxPointerArray>(data);
    }
    blCapacity = aNewCapacity;
}

void TqxBaseList::Grow() {
    int32_t delta;
    if (blCapacity > 64)
        delta = blCapacity / 4;
    else if (blCapacity > 8)
        delta = 16;
    else
        delta = 4;
    // A step past the limit is not clipped to it: the limit plus one is passed on, so that
    // SetCapacity raises its error. Below the limit a capacity of 60 grows by 16 to 76, and 76
    // grows by a quarter, 19, to 95.
    const int64_t wanted = int64_t(blCapacity) + delta;
    SetCapacity(static_cast<int32_t>(wanted > qxMaxListSize ? qxMaxListSize + int64_t(1) : wanted));
}

// The pointer is taken as a TqxObject, so an owning list must be given nothing else as data. Only
// the local copy is set to nil, so callers clear or close the slot themselves.
void TqxBaseList::FreeData(void* aData) {
    if (blFreeDataObjects && aData) {
        TqxObject* object = static_cast<TqxObject*>(aData);
        qxReleaseAndNil(object);
    }
}

void TqxBaseList::InsertEntry(int32_t aIndex, void* aItem, void* aData) {
    if (aIndex < 0 || aIndex > blCount)
        Error(qxSListIndexError, aIndex);
    // Growing comes before any entry moves, so a failed allocation leaves items, count and
    // generation as they were.
    if (blCount == blCapacity)
        Grow();
    // With 5 entries and an insert at 2, the 3 entries from 2 up move one place. The ranges
    // overlap, hence memmove; an append moves nothing.
    const size_t moved = size_t(blCount - aIndex) * sizeof(void*);
    if (moved) {
        std::memmove(blList + aIndex + 1, blList + aIndex, moved);
        if (blUseData)
            std::memmove(blData + aIndex + 1, blData + aIndex, moved);
    }
    blList[aIndex] = aItem;
    if (blUseData)
        blData[aIndex] = aData;
    ++blCount;
    ++blGeneration;
}

// Does no range check, so callers check the index first. The count drops before the size is
// computed: removing index 1 of 5 gives 4 - 1 = 3 entries to move down.
void TqxBaseList::RemoveEntry(int32_t aIndex) {
    --blCount;
    const size_t moved = size_t(blCount - aIndex) * sizeof(void*);
    if (moved) {
        std::memmove(blList + aIndex, blList + aIndex + 1, moved);
        if (blUseData)
            std::memmove(blData + aIndex, blData + aIndex + 1, moved);
    }
    ++blGeneration;
}

// ---- TqxWriteableList ----------------------------------------------------------------

TqxWriteableList::TqxWriteableList(int32_t aInitCapacity, bool aUseData, bool aFreeDataObjects)
    : TqxBaseList(aUseData, aFreeDataObjects),
      wlInitCapacity(aInitCapacity < 0 ? 0 : aInitCapacity) {
    if (wlInitCapacity > 0)
        SetCapacity(wlInitCapacity);
}

TqxWriteableList::~TqxWriteableList() {
    // With an initial capacity of 0, Clear shrinks the storage to nothing instead of back to its
    // starting size. An exception must not leave a destructor, as that would terminate the
    // program, so it is swallowed below.
    wlInitCapacity = 0;
    try {
        Clear();
    } catch (...) {
    }
}

void TqxWriteableList::AddList(const TqxBaseList& aList) {
    // Data of an owning source is left behind, since both lists would otherwise refer to objects
    // that the source destroys.
    const bool withData = blUseData && aList.UseData() && !aList.FreeDataObjects();
    for (int32_t i = 0; i < aList.Count(); ++i) {
        if (withData)
            AddData(aList.blGet(i), aList.GetData(i));
        else
            Add(aList.blGet(i));
    }
}

void TqxWriteableList::Delete(int32_t aIndex) {
    CheckIndex(aIndex);
    // The data pointer is read before RemoveEntry overwrites the slot, and the object is destroyed
    // only after the entry is gone, so its destructor never runs while the list still holds it.
    void* data = blUseData ? blData[aIndex] : nullptr;
    RemoveEntry(aIndex);
    FreeData(data);
}

// IndexOf is virtual: a linear search in TqxList, a binary one in TqxSortedList, where it raises
// while sorting is suspended.
int32_t TqxWriteableList::Remove(const void* aItem) {
    const int32_t index = IndexOf(aItem);
    if (index >= 0)
        Delete(index);
    return index;
}

void* TqxWriteableList::Release(int32_t aIndex) {
    CheckIndex(aIndex);
    void* data = blUseData ? blData[aIndex] : nullptr;
    RemoveEntry(aIndex);
    return data;
}

void* TqxWriteableList::ReleaseItem(const void* aItem) {
    const int32_t index = IndexOf(aItem);
    return index < 0 ? nullptr : Release(index);
}

void TqxWriteableList::Clear() {
    if (blFreeDataObjects)
        for (int32_t i = 0; i < blCount; ++i) {
            void* data = blData[i];
            blData[i] = nullptr;
            FreeData(data);
        }
    if (blCount != 0) {
        blCount = 0;
        ++blGeneration;
    }
    // The count has to be 0 by now, because SetCapacity rejects a capacity below the count.
    SetCapacity(wlInitCapacity);
}

// ---- TqxList ---------------------------------------------------------------------------

int32_t TqxList::Add(void* aItem) {
    InsertEntry(blCount, aItem, nullptr);
    return blCount - 1;
}

int32_t TqxList::AddData(void* aItem, void* aData) {
    InsertEntry(blCount, aItem, aData);
    return blCount - 1;
}

void TqxList::Insert(int32_t aIndex, void* aItem) {
    InsertEntry(aIndex, aItem, nullptr);
}

void TqxList::InsertData(int32_t aIndex, void* aItem, void* aData) {
    InsertEntry(aIndex, aItem, aData);
}

int32_t TqxList::IndexOf(const void* aItem) const {
    for (int32_t i = 0; i < blCount; ++i)
        if (blList[i] == aItem)
            return i;
    return -1;
}

int32_t TqxList::IndexOfData(const void* aData) const {
    if (!blUseData)
        return -1;
    for (int32_t i = 0; i < blCount; ++i)
        if (blData[i] == aData)
            return i;
    return -1;
}

// The data pointer at this position stays, and now belongs to the new item.
void TqxList::liPut(int32_t aIndex, void* aItem) {
    CheckIndex(aIndex);
    if (blList[aIndex] != aItem) {
        blList[aIndex] = aItem;
        ++blGeneration;
    }
}

bool TqxList::Exchange(int32_t aIndex1, int32_t aIndex2) {
    CheckIndex(aIndex1);
    CheckIndex(aIndex2);
    if (aIndex1 == aIndex2)
        return false;
    bool changed = false;
    // Items and data are compared separately, so two entries with equal items but different data
    // still count as a change.
    if (blList[aIndex1] != blList[aIndex2]) {
        std::swap(blList[aIndex1], blList[aIndex2]);
        changed = true;
    }
    if (blUseData && blData[aIndex1] != blData[aIndex2]) {
        std::swap(blData[aIndex1], blData[aIndex2]);
        changed = true;
    }
    if (changed)
        ++blGeneration;
    return changed;
}

void TqxList::Move(int32_t aCurIndex, int32_t aNewIndex) {
    if (aCurIndex == aNewIndex)
        return;
    CheckIndex(aCurIndex);
    CheckIndex(aNewIndex);
    // The item is saved before Release closes its slot, and Release keeps an owned data object
    // alive for the insert. The target index counts positions after the removal: moving 0 to 5 in
    // a list of 6 appends. The removal frees a slot, so the insert needs no growth, and the
    // generation advances twice.
    void* item = blList[aCurIndex];
    void* data = Release(aCurIndex);
    InsertEntry(aNewIndex, item, data);
}

void TqxList::SetCount(int32_t aNewCount) {
    if (aNewCount < 0 || aNewCount > qxMaxListSize)
        Error(qxSListCountError, aNewCount);
    if (aNewCount == blCount)
        return;
    // Grows to exactly the requested count, not by the steps of Grow. Shrinking keeps the
    // capacity.
    if (aNewCount > blCapacity)
        SetCapacity(aNewCount);
    if (aNewCount > blCount) {
        const size_t added = size_t(aNewCount - blCount) * sizeof(void*);
        std::memset(blList + blCount, 0, added);
        if (blUseData)
            std::memset(blData + blCount, 0, added);
    } else if (blFreeDataObjects) {
        for (int32_t i = aNewCount; i < blCount; ++i) {
            void* data = blData[i];
            blData[i] = nullptr;
            FreeData(data);
        }
    }
    blCount = aNewCount;
    ++blGeneration;
}

// Compacts in one pass, with kept as the next slot to fill. For items A, null, B, null, C, B goes
// to slot 1 after the data there is freed, and C goes to slot 2, whose data was cleared when B
// left. Slots 3 and 4 remain for the closing loop, which frees the data of the second null.
// Clearing each source slot keeps a moved object from being freed twice.
void TqxList::Pack() {
    int32_t kept = 0;
    for (int32_t i = 0; i < blCount; ++i) {
        if (blList[i] == nullptr)
            continue;
        if (kept != i) {
            // The removed item's data object in the slot being reused goes.
            if (blUseData)
                FreeData(blData[kept]);
            blList[kept] = blList[i];
            if (blUseData) {
                blData[kept] = blData[i];
                blData[i] = nullptr;
            }
        }
        ++kept;
    }
    // Owned data objects of removed items beyond the new count go too.
    if (blFreeDataObjects)
        for (int32_t i = kept; i < blCount; ++i) {
            void* data = blData[i];
            blData[i] = nullptr;
            FreeData(data);
        }
    if (kept != blCount) {
        blCount = kept;
        ++blGeneration;
    }
}

void TqxList::Sort(TListSortCompare aCompare) {
    // The sort reads its first element without a check, so an empty range must not reach it.
    if (blCount == 0)
        return;
    qxListQuickSort(blList, blUseData ? blData : nullptr, 0, blCount - 1, aCompare);
    ++blGeneration;
}

// ---- TqxSortedList ------------------------------------------------------------------------

bool TqxSortedList::Find(const void* aItem, int32_t& aIndex) const {
    if (slSuspendCount > 0)
        throw EqxSortedListException(u"Find is not supported while sorting is suspended.");
    int32_t lo = 0, hi = blCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        // Only exactly -1 and 1 steer the search; any other answer counts as equal, so an
        // overriding Compare must keep to -1, 0 and 1.
        switch (Compare(blList[mid], aItem)) {
        case -1:
            lo = mid + 1;
            break;
        case 1:
            hi = mid - 1;
            break;
        default:
            aIndex = mid;
            return true;
        }
    }
    // In 10, 20, 30, 40, 50 a search for 35 tests 30, then 40, and ends with lo at 3, the place
    // where 35 belongs.
    aIndex = lo;
    return false;
}

int32_t TqxSortedList::Add(void* aItem) {
    return AddData(aItem, nullptr);
}

int32_t TqxSortedList::AddData(void* aItem, void* aData) {
    if (slSuspendCount > 0) {
        InsertEntry(blCount, aItem, aData);
        slModified = true;
        return blCount - 1;
    }
    int32_t index;
    // For an item already present aData is not stored, so it stays with the caller.
    if (Find(aItem, index))
        return index;
    InsertEntry(index, aItem, aData);
    return index;
}

int32_t TqxSortedList::IndexOf(const void* aItem) const {
    int32_t index;
    return Find(aItem, index) ? index : -1;
}

void TqxSortedList::SuspendSorting() {
    ++slSuspendCount;
}

void TqxSortedList::ResumeSorting() {
    if (slSuspendCount <= 0)
        return;
    // Only the outermost resume sorts, and only if something was appended. Equal items added
    // meanwhile all stay, as sorting removes none.
    if (--slSuspendCount == 0 && slModified) {
        slModified = false;
        if (blCount > 0) {
            qxListQuickSort(blList, blUseData ? blData : nullptr, 0, blCount - 1,
                            [this](void* a, void* b) { return int(Compare(a, b)); });
            ++blGeneration;
        }
    }
}

int8_t TqxSortedList::Compare(const void* aItem1, const void* aItem2) const {
    const auto a = reinterpret_cast<uintptr_t>(aItem1);
    const auto b = reinterpret_cast<uintptr_t>(aItem2);
    return a > b ? 1 : (a == b ? 0 : -1);
}

// ---- Wrappers --------------------------------------------------------------------------------

TqxListSyncAccess::TqxListSyncAccess(std::unique_ptr<TqxWriteableList> aList)
    : lsaList(std::move(aList)) {}

TqxListSyncAccess::~TqxListSyncAccess() = default;

// Default for wrappers with a single exclusive lock: reading takes the write lock. TqxListPortal
// overrides it to let readers in together.
const TqxWriteableList& TqxListSyncAccess::BeginRead() {
    return BeginWrite();
}

void TqxListSyncAccess::EndRead() {
    EndWrite();
}

int32_t TqxListSyncAccess::Add(void* aItem) {
    TqxListWriteHold w(*this);
    return w.List().Add(aItem);
}

int32_t TqxListSyncAccess::AddData(void* aItem, void* aData) {
    TqxListWriteHold w(*this);
    return w.List().AddData(aItem, aData);
}

void TqxListSyncAccess::AddList(const TqxBaseList& aList) {
    TqxListWriteHold w(*this);
    w.List().AddList(aList);
}

void TqxListSyncAccess::AddList(TqxListSyncAccess& aList) {
    // The source is locked first and released last, since the holds are destroyed in reverse
    // order.
    TqxListReadHold r(aList);
    TqxListWriteHold w(*this);
    w.List().AddList(r.List());
}

bool TqxListSyncAccess::Remove(const void* aItem) {
    TqxListWriteHold w(*this);
    return w.List().Remove(aItem) >= 0;
}

void* TqxListSyncAccess::Release(const void* aItem) {
    TqxListWriteHold w(*this);
    return w.List().ReleaseItem(aItem);
}

void TqxListSyncAccess::Clear() {
    TqxListWriteHold w(*this);
    w.List().Clear();
}

int32_t TqxListSyncAccess::Count() {
    TqxListReadHold r(*this);
    return r.List().Count();
}

TqxListPortal::TqxListPortal(std::unique_ptr<TqxWriteableList> aList)
    : TqxListSyncAccess(std::move(aList)),
      lptPortal(std::make_unique<TqxInternalReadWritePortal>()) {}

// Defined here, where the portal type is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
TqxListPortal::~TqxListPortal() = default;

const TqxWriteableList& TqxListPortal::BeginRead() {
    lptPortal->BeginRead();
    return *lsaList;
}

void TqxListPortal::EndRead() {
    lptPortal->EndRead();
}

TqxWriteableList& TqxListPortal::BeginWrite() {
    lptPortal->BeginWrite();
    return *lsaList;
}

void TqxListPortal::EndWrite() {
    lptPortal->EndWrite();
}

TqxListPadlock::TqxListPadlock(std::unique_ptr<TqxWriteableList> aList)
    : TqxListSyncAccess(std::move(aList)), lplPadlock(std::make_unique<TqxPadlock>(false)) {}

TqxListPadlock::~TqxListPadlock() = default;

TqxWriteableList& TqxListPadlock::BeginWrite() {
    lplPadlock->Lock();
    return *lsaList;
}

void TqxListPadlock::EndWrite() {
    lplPadlock->Unlock();
}

// ---- Fast string lists
// ---------------------------------------------------------------------------

namespace {

// Folding turns lower case into upper case, so "n" (110) compares as "N" (78). The direction
// matters for characters between the two ranges: "_" (95) sorts after a folded "a" (65) but before
// an unfolded one (97).
int compareCodeUnits(std::u16string_view a, std::u16string_view b, bool foldAscii) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (foldAscii) {
            if (x >= u'a' && x <= u'z')
                x -= 32;
            if (y >= u'a' && y <= u'z')
                y -= 32;
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one string is a prefix of the other, the shorter sorts first.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

std::unique_ptr<TqxFastStringList> TqxFastStringList::CreateSorted(TDuplicates aDups) {
    auto list = std::make_unique<TqxFastStringList>();
    list->SetDuplicates(aDups);
    list->SetSorted(true);
    return list;
}

void TqxFastStringList::Clear(bool aFreeObjects) {
    if (aFreeObjects)
        for (int32_t i = 0; i < Count(); ++i) {
            TqxObject* object = static_cast<TqxObject*>(Objects(i));
            // The string lets go of the object before it is destroyed, so no entry points at a
            // dead object.
            SetObject(i, nullptr);
            qxReleaseAndNil(object);
        }
    TStringList::Clear();
}

int TqxFastStringList::CompareStrings(std::u16string_view a, std::u16string_view b) const {
    return compareCodeUnits(a, b, !CaseSensitive());
}

// Ignores the CaseSensitive property, so changing it later does not alter this comparison.
int TqxFastStringListCS::CompareStrings(std::u16string_view a, std::u16string_view b) const {
    return compareCodeUnits(a, b, false);
}

int TqxFastStringListIC::CompareStrings(std::u16string_view a, std::u16string_view b) const {
    return compareCodeUnits(a, b, true);
}

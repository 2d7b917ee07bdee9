// Engine lists.
//
// TqxList and TqxSortedList keep item pointers in one flat array and, when
// asked, data pointers in a parallel one; a list may own the objects in its
// data array (engine objects, destroyed when their entries go). Every change
// of items, data, order or count increments the list's generation, so a
// holder of an index or an iteration can tell that the list changed under
// it. A sorted list orders by its virtual Compare and keeps no duplicates.
//
// The wrappers TqxListPadlock and TqxListPortal own a list and put a padlock
// or a read/write portal in front of it. The fast string lists compare by
// code unit (ASCII letters folded when case-insensitive), never by locale.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"

class TqxPadlock;
class TqxInternalReadWritePortal;

QX_DECLARE_EXCEPTION(EqxBaseListException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxWriteableListException, EqxBaseListException);
QX_DECLARE_EXCEPTION(EqxSortedListException, EqxWriteableListException);

using PqxPointerArray = void**;

// The largest capacity and count of a list.
inline constexpr int32_t qxMaxListSize = 134217727;

// The class library's list sort compare: negative, 0 or positive.
using TListSortCompare = int (*)(void* item1, void* item2);

class TqxBaseList : public TqxObject {
public:
    ~TqxBaseList() override;

    // The item at aIndex (the Items accessor); EListError outside the list.
    void* blGet(int32_t aIndex) const;
    void* operator[](int32_t aIndex) const { return blGet(aIndex); }
    // The data pointer at aIndex; nullptr when the list keeps no data.
    void* GetData(int32_t aIndex) const;
    // nullptr when the list is empty.
    void* First() const;
    void* Last() const;
    // The position of aItem, or -1.
    virtual int32_t IndexOf(const void* aItem) const = 0;

    int32_t Count() const { return blCount; }
    int32_t Capacity() const { return blCapacity; }
    uint32_t Generation() const { return blGeneration; }
    bool UseData() const { return blUseData; }
    bool FreeDataObjects() const { return blFreeDataObjects; }

    // The list's error raiser: EListError with the format and the value.
    [[noreturn]] static void Error(const char* aFormat, int32_t aValue);

protected:
    TqxBaseList(bool aUseData, bool aFreeDataObjects);
    // Capacity below the count or above qxMaxListSize raises EListError.
    void SetCapacity(int32_t aNewCapacity);
    // Room for one more entry: the growth sequence.
    void Grow();
    // Destroys an owned data object.
    void FreeData(void* aData);
    void CheckIndex(int32_t aIndex) const;
    // Opens a gap at aIndex (0..count) and fills it.
    void InsertEntry(int32_t aIndex, void* aItem, void* aData);
    // Closes the entry at aIndex without touching its data object.
    void RemoveEntry(int32_t aIndex);

    PqxPointerArray blList = nullptr;
    bool blUseData;
    bool blFreeDataObjects;
    PqxPointerArray blData = nullptr;
    int32_t blCount = 0;
    int32_t blCapacity = 0;
    uint32_t blGeneration = 0;
};

class TqxWriteableList : public TqxBaseList {
public:
    // aInitCapacity (0 when negative) is what the list returns to when it is
    // cleared; a positive one is allocated at once. A list owns its data
    // objects only when it keeps data.
    TqxWriteableList(int32_t aInitCapacity, bool aUseData, bool aFreeDataObjects);
    // Returns all storage and destroys owned data objects.
    ~TqxWriteableList() override;

    virtual int32_t Add(void* aItem) = 0;
    virtual int32_t AddData(void* aItem, void* aData) = 0;

    // Appends every item of aList in order, with its data when both lists
    // keep data and aList does not own its data objects.
    void AddList(const TqxBaseList& aList);
    // Removes the entry, destroying an owned data object.
    void Delete(int32_t aIndex);
    // IndexOf, then Delete; the former index or -1.
    int32_t Remove(const void* aItem);
    // Removes the entry and returns its data pointer (nullptr without data),
    // never destroying the data object.
    void* Release(int32_t aIndex);
    // As Release(index) after IndexOf; nullptr when the item is absent.
    void* ReleaseItem(const void* aItem);
    // Destroys owned data objects, empties the list and returns to the
    // initial capacity.
    void Clear();

protected:
    int32_t wlInitCapacity;
};

// Sorts count items (and their data, when data is not nullptr) between l and
// r with a compare that answers negative, 0 or positive for two positions'
// items; true when at least one swap step ran.
template <class TCompare>
bool qxListQuickSort(PqxPointerArray items, PqxPointerArray data, int32_t l, int32_t r,
                     TCompare compare);

class TqxList : public TqxWriteableList {
public:
    explicit TqxList(int32_t aInitCapacity = 0, bool aUseData = false,
                     bool aFreeDataObjects = false)
        : TqxWriteableList(aInitCapacity, aUseData, aFreeDataObjects) {}

    int32_t Add(void* aItem) override;
    int32_t AddData(void* aItem, void* aData) override;
    // aIndex 0..count; later entries move up.
    void Insert(int32_t aIndex, void* aItem);
    void InsertData(int32_t aIndex, void* aItem, void* aData);
    // Linear search from the front by pointer value.
    int32_t IndexOf(const void* aItem) const override;
    // -1 when the list keeps no data.
    int32_t IndexOfData(const void* aData) const;
    // Replaces an item (the Items writer); the generation changes only when
    // the new item differs.
    void liPut(int32_t aIndex, void* aItem);
    // Swaps items and data; true (and a new generation) only when something
    // changed.
    bool Exchange(int32_t aIndex1, int32_t aIndex2);
    // Takes the entry out and inserts it at aNewIndex (0..count-1).
    void Move(int32_t aCurIndex, int32_t aNewIndex);
    // Growing fills with nullptr; shrinking destroys owned data objects.
    void SetCount(int32_t aNewCount);
    // Removes every nullptr item, keeping the others in order with their data.
    void Pack();
    // Sorts with qxListQuickSort; a new generation whenever the list is not
    // empty.
    void Sort(TListSortCompare aCompare);
};

class TqxSortedList : public TqxWriteableList {
public:
    explicit TqxSortedList(int32_t aInitCapacity = 0, bool aUseData = false,
                           bool aFreeDataObjects = false)
        : TqxWriteableList(aInitCapacity, aUseData, aFreeDataObjects) {}

    // Binary search (list item first, aItem second): true and its position,
    // or false and the position where aItem belongs. Not while sorting is
    // suspended (EqxSortedListException).
    bool Find(const void* aItem, int32_t& aIndex) const;
    // An item equal to one in the list is not added again: its index comes
    // back and nothing changes. While sorting is suspended items are
    // appended.
    int32_t Add(void* aItem) override;
    int32_t AddData(void* aItem, void* aData) override;
    int32_t IndexOf(const void* aItem) const override;
    // Nested; the outermost ResumeSorting re-sorts when items were appended.
    void SuspendSorting();
    void ResumeSorting();
    bool SortingSuspended() const { return slSuspendCount > 0; }

    // -1, 0 or 1: here the two pointers as unsigned addresses.
    virtual int8_t Compare(const void* aItem1, const void* aItem2) const;

protected:
    int32_t slSuspendCount = 0;
    bool slModified = false;
};

// A list behind a lock; the wrapper owns the list and the lock.
class TqxListSyncAccess : public TqxObject {
public:
    explicit TqxListSyncAccess(std::unique_ptr<TqxWriteableList> aList);
    ~TqxListSyncAccess() override;

    // The list for reading / for changes; each Begin is matched by its End.
    virtual const TqxWriteableList& BeginRead();
    virtual void EndRead();
    virtual TqxWriteableList& BeginWrite() = 0;
    virtual void EndWrite() = 0;

    int32_t Add(void* aItem);
    int32_t AddData(void* aItem, void* aData);
    void AddList(const TqxBaseList& aList);
    // Reads the other wrapper under its read lock, adds under this one's.
    void AddList(TqxListSyncAccess& aList);
    // Whether the item was there.
    bool Remove(const void* aItem);
    // The data pointer of the removed item.
    void* Release(const void* aItem);
    void Clear();
    int32_t Count();

protected:
    std::unique_ptr<TqxWriteableList> lsaList;
};

// Holds a list for reading for a scope (the End also when it is left by an
// exception).
class TqxListReadHold {
public:
    explicit TqxListReadHold(TqxListSyncAccess& aAccess)
        : access_(aAccess), list_(aAccess.BeginRead()) {}
    ~TqxListReadHold() { access_.EndRead(); }
    TqxListReadHold(const TqxListReadHold&) = delete;
    TqxListReadHold& operator=(const TqxListReadHold&) = delete;
    const TqxWriteableList& List() const { return list_; }

private:
    TqxListSyncAccess& access_;
    const TqxWriteableList& list_;
};

// Holds a list for changes for a scope.
class TqxListWriteHold {
public:
    explicit TqxListWriteHold(TqxListSyncAccess& aAccess)
        : access_(aAccess), list_(aAccess.BeginWrite()) {}
    ~TqxListWriteHold() { access_.EndWrite(); }
    TqxListWriteHold(const TqxListWriteHold&) = delete;
    TqxListWriteHold& operator=(const TqxListWriteHold&) = delete;
    TqxWriteableList& List() const { return list_; }

private:
    TqxListSyncAccess& access_;
    TqxWriteableList& list_;
};

// Reads enter the portal for reading (together), writes for writing.
class TqxListPortal : public TqxListSyncAccess {
public:
    explicit TqxListPortal(std::unique_ptr<TqxWriteableList> aList);
    ~TqxListPortal() override;
    const TqxWriteableList& BeginRead() override;
    void EndRead() override;
    TqxWriteableList& BeginWrite() override;
    void EndWrite() override;

private:
    std::unique_ptr<TqxInternalReadWritePortal> lptPortal;
};

// Reads and writes take the one padlock.
class TqxListPadlock : public TqxListSyncAccess {
public:
    explicit TqxListPadlock(std::unique_ptr<TqxWriteableList> aList);
    ~TqxListPadlock() override;
    TqxWriteableList& BeginWrite() override;
    void EndWrite() override;

private:
    std::unique_ptr<TqxPadlock> lplPadlock;
};

// A sorted string list that compares by code unit: exactly when case-sensitive,
// else with the 26 ASCII letters folded.
class TqxFastStringList : public TStringList {
public:
    TqxFastStringList() = default;
    // A sorted list with the duplicates rule aDups.
    static std::unique_ptr<TqxFastStringList> CreateSorted(TDuplicates aDups);
    // Destroys the engine object of every string first when asked.
    void Clear(bool aFreeObjects);
    using TStringList::Clear;
    int CompareStrings(std::u16string_view a, std::u16string_view b) const override;
};

// Always case-sensitive.
class TqxFastStringListCS : public TqxFastStringList {
public:
    TqxFastStringListCS() { SetCaseSensitive(true); }
    int CompareStrings(std::u16string_view a, std::u16string_view b) const override;
};

// Always case-insensitive (ASCII letters only).
class TqxFastStringListIC : public TqxFastStringList {
public:
    int CompareStrings(std::u16string_view a, std::u16string_view b) const override;
};

// ---- qxListQuickSort ------------------------------------------------------------

template <class TCompare>
bool qxListQuickSort(PqxPointerArray items, PqxPointerArray data, int32_t l, int32_t r,
                     TCompare compare) {
    bool swapped = false;
    do {
        int32_t i = l, j = r;
        int32_t p = l + (r - l) / 2;
        do {
            while (compare(items[i], items[p]) < 0)
                ++i;
            while (compare(items[j], items[p]) > 0)
                --j;
            if (i <= j) {
                std::swap(items[i], items[j]);
                if (data)
                    std::swap(data[i], data[j]);
                swapped = true;
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        // The smaller part recursively, the larger in this loop: the depth
        // stays logarithmic whatever the order.
        if (j - l < r - i) {
            if (l < j)
                qxListQuickSort(items, data, l, j, compare);
            l = i;
        } else {
            if (i < r)
                qxListQuickSort(items, data, i, r, compare);
            r = j;
        }
    } while (l < r);
    return swapped;
}

// Locked operations and lock-free singly linked list heads.
//
// The allocator's pools, the thread-safe stack, the manual-event cache and the
// read/write portal are built on these. Every operation is one locked
// instruction or a compare-exchange retry loop; none blocks.
//
// List heads pair the first entry with a sequence number that every push and
// pop increments, both changed by one compare-exchange, so that a pop whose
// head entry was popped and pushed back in between fails its exchange instead
// of installing a stale link (the ABA case). Two layouts exist:
//
// TqxListHead, 16 bytes, 16-byte aligned (exchanged with cmpxchg16b):
//
//     byte  0         8            12          16
//           +---------+------------+-----------+
//           | lhFirst | lhSequence | lhReserved|
//           +---------+------------+-----------+
//           pointer    32 bits      0
//
// TqxOffsetListHead, 8 bytes, 8-byte aligned (exchanged with an 8-byte
// compare-exchange); for lists whose entries all lie inside one block
// addressed by its base (a 64 KB allocator segment, an arena). An entry is
// named by its byte offset from the base, 0 meaning none, and links through a
// 32-bit offset in its first 4 bytes:
//
//     byte  0         4            8
//           +---------+------------+
//           | lhFirst | lhSequence |
//           +---------+------------+
//           offset     32 bits
//
// The counted forms use the same layouts; their 32-bit sequence word holds
// the number of entries in its high 16 bits and a 16-bit sequence in its low
// 16 bits.
//
// A popped entry may still have its link read by a pop that lost the race;
// that read only makes the loser's exchange fail, but the memory must stay
// mapped: entries are never freed while a list may hold them.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------
// Locked operations (sequentially consistent; 32- or 64-bit integers,
// pointers and object references alike).

// The previous value; target becomes newValue only when it equalled comparand.
template <std::integral T>
T qxLockedCompareExchange(std::atomic<T>& target, std::type_identity_t<T> newValue,
                          std::type_identity_t<T> comparand) {
    target.compare_exchange_strong(comparand, newValue);
    return comparand;
}

template <class T>
T* qxLockedCompareExchangePtr(std::atomic<T*>& target, std::type_identity_t<T*> newValue,
                              std::type_identity_t<T*> comparand) {
    target.compare_exchange_strong(comparand, newValue);
    return comparand;
}

// For publishing a lazily created object exactly once: the winner sees
// nullptr returned, a loser sees the object that won and disposes of its own.
template <class T>
T* qxLockedCompareExchangeObj(std::atomic<T*>& target, std::type_identity_t<T*> newObject,
                              std::type_identity_t<T*> comparand) {
    return qxLockedCompareExchangePtr(target, newObject, comparand);
}

// The previous value.
template <std::integral T>
T qxLockedExchange(std::atomic<T>& target, std::type_identity_t<T> value) {
    return target.exchange(value);
}

template <class T>
T* qxLockedExchangePtr(std::atomic<T*>& target, std::type_identity_t<T*> value) {
    return target.exchange(value);
}

// The new value.
template <std::integral T>
T qxLockedInc(std::atomic<T>& target) {
    return static_cast<T>(target.fetch_add(1) + 1);
}

template <std::integral T>
T qxLockedDec(std::atomic<T>& target) {
    return static_cast<T>(target.fetch_sub(1) - 1);
}

template <std::integral T>
T qxLockedAdd(std::atomic<T>& target, std::type_identity_t<T> n) {
    return static_cast<T>(target.fetch_add(n) + n);
}

template <std::integral T>
T qxLockedSub(std::atomic<T>& target, std::type_identity_t<T> n) {
    return static_cast<T>(target.fetch_sub(n) - n);
}

// Advances the pointer by n elements of T (bytes for a byte pointer); the new
// value.
template <class T>
T* qxLockedAddPtr(std::atomic<T*>& target, std::ptrdiff_t n) {
    return target.fetch_add(n) + n;
}

// The previous value.
template <std::integral T>
T qxLockedExchangeAdd(std::atomic<T>& target, std::type_identity_t<T> n) {
    return target.fetch_add(n);
}

// ---------------------------------------------------------------------------
// Pointer lists.

// Any structure whose first word is free for the link can be an entry.
struct TqxListEntry {
    TqxListEntry* leNext;
};

struct alignas(16) TqxListHead {
    TqxListEntry* lhFirst; // nullptr when empty
    uint32_t lhSequence;   // counted form: count << 16 | 16-bit sequence
    uint32_t lhReserved;   // always 0
};
static_assert(sizeof(TqxListHead) == 16 && alignof(TqxListHead) == 16);

// first = nullptr, sequence = 0.
void qxListHeadInit(TqxListHead& head);
// nullptr when empty; otherwise (first, seq) becomes (first.leNext, seq + 1)
// and the old first is returned.
TqxListEntry* qxListPop(TqxListHead& head);
// entry.leNext = first; (first, seq) becomes (entry, seq + 1).
void qxListPush(TqxListHead& head, TqxListEntry* entry);
// As push, but the current first goes into link (the last link of a chain
// that starts at entry, so a whole chain is pushed at once); returns the
// previous first.
TqxListEntry* qxListPushLinked(TqxListHead& head, TqxListEntry* entry, TqxListEntry*& link);
// (first, seq) becomes (nullptr, seq); returns the old chain, last pushed
// first.
TqxListEntry* qxListDetachAll(TqxListHead& head);
// nullptr when empty or when count - 1 would fall below minimum; otherwise
// pops with count - 1 and a 16-bit sequence + 1.
TqxListEntry* qxCountedListPop(TqxListHead& head, uint32_t minimum);
// 0 without change when count + 1 would exceed maximum (or 65535, the most
// the 16-bit count holds); otherwise pushes with count + 1 and a 16-bit
// sequence + 1 and returns the new count.
uint32_t qxCountedListPush(TqxListHead& head, TqxListEntry* entry, uint32_t maximum);

// The number of entries of a counted head.
inline uint32_t qxCountedListCount(const TqxListHead& head) {
    return __atomic_load_n(&head.lhSequence, __ATOMIC_ACQUIRE) >> 16;
}

// ---------------------------------------------------------------------------
// Offset lists: entries inside one block, named by their offset from its base.

struct alignas(8) TqxOffsetListHead {
    uint32_t lhFirst;    // offset of the first entry from the base; 0 when empty
    uint32_t lhSequence; // counted form: count << 16 | 16-bit sequence
};
static_assert(sizeof(TqxOffsetListHead) == 8 && alignof(TqxOffsetListHead) == 8);

// The link of the entry at offset: its first 4 bytes.
inline uint32_t* qxOffsetListLink(void* base, uint32_t offset) {
    return reinterpret_cast<uint32_t*>(static_cast<char*>(base) + offset);
}

// The same operations as for pointer lists; an offset of 0 stands for nullptr.
void qxOffsetListHeadInit(TqxOffsetListHead& head);
uint32_t qxOffsetListPop(TqxOffsetListHead& head, void* base);
void qxOffsetListPush(TqxOffsetListHead& head, void* base, uint32_t entry);
uint32_t qxOffsetListPushLinked(TqxOffsetListHead& head, uint32_t entry, uint32_t& link);
uint32_t qxOffsetListDetachAll(TqxOffsetListHead& head);
uint32_t qxOffsetCountedListPop(TqxOffsetListHead& head, void* base, uint32_t minimum);
uint32_t qxOffsetCountedListPush(TqxOffsetListHead& head, void* base, uint32_t entry,
                                 uint32_t maximum);

inline uint32_t qxOffsetCountedListCount(const TqxOffsetListHead& head) {
    return __atomic_load_n(&head.lhSequence, __ATOMIC_ACQUIRE) >> 16;
}

/*
 * Implements lock-free pop, push and detach for pointer lists and offset lists, with counted
 * variants of pop and push. The public functions at the end choose a policy and run a shared
 * template. Each template loads the head, works out the state it wants and tries to exchange the
 * whole head at once. A failed exchange hands back the state it found, and the loop decides again
 * from that without a new load.
 */
#include "engine/ll/threads/qxllInterlocked.h"

namespace {

// One list algorithm for both layouts. A policy names an entry (Ref), reads a
// head as a (first, sequence word) state with atomic loads, exchanges a whole
// state, and reads and writes entry links atomically (a losing pop may read a
// link while its new owner rewrites it).
template <class Ref>
struct State {
    Ref first;
    uint32_t sequence;
};

class PointerPolicy {
public:
    using Ref = TqxListEntry*;
    using Head = TqxListHead;

    static State<Ref> Load(const Head& head) {
        // The sequence first: a state read in this order whose exchange
        // succeeds has an up-to-date first and link.
        const uint32_t sequence = __atomic_load_n(&head.lhSequence, __ATOMIC_ACQUIRE);
        // The two halves come from separate loads and may not belong together. An exchange that
        // expects a pair the head does not hold fails and returns a consistent one.
        return {__atomic_load_n(&head.lhFirst, __ATOMIC_ACQUIRE), sequence};
    }
    // True when head held expected; otherwise expected receives what it held.
    static bool Exchange(Head& head, State<Ref>& expected, State<Ref> desired) {
        const Word want = Pack(expected);
        const Word seen =
            __sync_val_compare_and_swap(reinterpret_cast<Word*>(&head), want, Pack(desired));
        // The builtin returns the old value rather than a success flag, so equality with want is
        // what tells that the exchange happened.
        if (seen == want)
            return true;
        expected = Unpack(seen);
        return false;
    }
    Ref Next(Ref entry) const { return __atomic_load_n(&entry->leNext, __ATOMIC_RELAXED); }
    // Relaxed order is enough, because the exchange that follows is a full barrier and publishes
    // the link together with the entry.
    static void SetLink(Ref& link, Ref value) { __atomic_store_n(&link, value, __ATOMIC_RELAXED); }
    Ref& LinkOf(Ref entry) const { return entry->leNext; }

private:
    // lhFirst in the low half, then lhSequence, then lhReserved (always 0).
    using Word = unsigned __int128;
    // The sequence lands in bits 64 to 95 and the top 32 bits stay 0. If lhReserved were ever
    // nonzero, no exchange could match and the retry loops would not end.
    static Word Pack(State<Ref> s) {
        return static_cast<Word>(s.sequence) << 64 | reinterpret_cast<uintptr_t>(s.first);
    }
    static State<Ref> Unpack(Word w) {
        return {reinterpret_cast<Ref>(static_cast<uintptr_t>(w)), static_cast<uint32_t>(w >> 64)};
    }
};

class OffsetPolicy {
public:
    using Ref = uint32_t;
    using Head = TqxOffsetListHead;

    explicit OffsetPolicy(void* base) : base_(base) {}

    static State<Ref> Load(const Head& head) {
        // One 8-byte load covers both fields, so first and sequence always belong together here.
        const uint64_t w =
            __atomic_load_n(reinterpret_cast<const uint64_t*>(&head), __ATOMIC_ACQUIRE);
        return Unpack(w);
    }
    static bool Exchange(Head& head, State<Ref>& expected, State<Ref> desired) {
        // On failure the builtin overwrites want with the head's current value, which becomes the
        // caller's next expected state.
        uint64_t want = Pack(expected);
        if (__atomic_compare_exchange_n(reinterpret_cast<uint64_t*>(&head), &want, Pack(desired),
                                        false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
            return true;
        expected = Unpack(want);
        return false;
    }
    Ref Next(Ref entry) const {
        return __atomic_load_n(qxOffsetListLink(base_, entry), __ATOMIC_RELAXED);
    }
    static void SetLink(Ref& link, Ref value) { __atomic_store_n(&link, value, __ATOMIC_RELAXED); }
    Ref& LinkOf(Ref entry) const { return *qxOffsetListLink(base_, entry); }

private:
    // Little-endian: lhFirst in the low half, lhSequence in the high half.
    static uint64_t Pack(State<Ref> s) { return static_cast<uint64_t>(s.sequence) << 32 | s.first; }
    static State<Ref> Unpack(uint64_t w) {
        return {static_cast<uint32_t>(w), static_cast<uint32_t>(w >> 32)};
    }

    void* base_;
};

constexpr uint32_t kCountShift = 16;
constexpr uint32_t kMaxCount = 0xFFFF;

// The mask keeps a sequence overflow out of the count: count 2 with sequence 0x20000 gives
// 0x00020000.
uint32_t countedSequence(uint32_t count, uint32_t sequence) {
    return count << kCountShift | (sequence & 0xFFFF);
}

template <class P>
typename P::Ref pop(const P& p, typename P::Head& head) {
    State<typename P::Ref> cur = P::Load(head);
    for (;;) {
        if (!cur.first)
            return {};
        // The link may be stale by the time it is used, but it reaches the head only if first and
        // sequence are both still as loaded.
        if (P::Exchange(head, cur, {p.Next(cur.first), cur.sequence + 1}))
            return cur.first;
    }
}

template <class P>
typename P::Ref pushLinked(typename P::Head& head, typename P::Ref entry, typename P::Ref& link) {
    State<typename P::Ref> cur = P::Load(head);
    for (;;) {
        // The link is written before the exchange, since another thread may pop the entry as soon
        // as it is visible. It is written again on each retry because first may have changed.
        P::SetLink(link, cur.first);
        if (P::Exchange(head, cur, {entry, cur.sequence + 1}))
            return cur.first;
    }
}

template <class P>
typename P::Ref detachAll(typename P::Head& head) {
    State<typename P::Ref> cur = P::Load(head);
    for (;;) {
        if (!cur.first)
            return {};
        // The sequence can stay as it is, because an entry gets back onto the head only through a
        // push, which advances it. In a counted head the count would stay too.
        if (P::Exchange(head, cur, {typename P::Ref{}, cur.sequence}))
            return cur.first;
    }
}

template <class P>
typename P::Ref countedPop(const P& p, typename P::Head& head, uint32_t minimum) {
    State<typename P::Ref> cur = P::Load(head);
    for (;;) {
        const uint32_t count = cur.sequence >> kCountShift;
        // The 64-bit signed arithmetic lets a count of 0 become -1, which is below a minimum of 0,
        // instead of wrapping to a huge number.
        if (!cur.first || static_cast<int64_t>(count) - 1 < static_cast<int64_t>(minimum))
            return {};
        if (P::Exchange(head, cur,
                        {p.Next(cur.first), countedSequence(count - 1, cur.sequence + 1)}))
            return cur.first;
    }
}

template <class P>
uint32_t countedPush(const P& p, typename P::Head& head, typename P::Ref entry, uint32_t maximum) {
    // The bounds are tested anew on each retry, so a refusal can come after the entry's link was
    // already written. The head is unchanged in that case.
    State<typename P::Ref> cur = P::Load(head);
    for (;;) {
        const uint32_t count = (cur.sequence >> kCountShift) + 1;
        // The 16-bit count must not wrap to 0 whatever maximum is asked for.
        if (count > maximum || count > kMaxCount)
            return 0;
        P::SetLink(p.LinkOf(entry), cur.first);
        if (P::Exchange(head, cur, {entry, countedSequence(count, cur.sequence + 1)}))
            return count;
    }
}

} // namespace

// The fields are cleared by three separate stores, so the head must not be in use by other threads
// yet.
void qxListHeadInit(TqxListHead& head) {
    __atomic_store_n(&head.lhFirst, nullptr, __ATOMIC_RELAXED);
    __atomic_store_n(&head.lhSequence, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&head.lhReserved, 0u, __ATOMIC_RELEASE);
}

TqxListEntry* qxListPop(TqxListHead& head) {
    return pop(PointerPolicy(), head);
}

void qxListPush(TqxListHead& head, TqxListEntry* entry) {
    // A single entry is a chain whose last link is its own.
    pushLinked<PointerPolicy>(head, entry, entry->leNext);
}

TqxListEntry* qxListPushLinked(TqxListHead& head, TqxListEntry* entry, TqxListEntry*& link) {
    return pushLinked<PointerPolicy>(head, entry, link);
}

TqxListEntry* qxListDetachAll(TqxListHead& head) {
    return detachAll<PointerPolicy>(head);
}

TqxListEntry* qxCountedListPop(TqxListHead& head, uint32_t minimum) {
    return countedPop(PointerPolicy(), head, minimum);
}

uint32_t qxCountedListPush(TqxListHead& head, TqxListEntry* entry, uint32_t maximum) {
    return countedPush(PointerPolicy(), head, entry, maximum);
}

void qxOffsetListHeadInit(TqxOffsetListHead& head) {
    __atomic_store_n(reinterpret_cast<uint64_t*>(&head), uint64_t{0}, __ATOMIC_RELEASE);
}

uint32_t qxOffsetListPop(TqxOffsetListHead& head, void* base) {
    return pop(OffsetPolicy(base), head);
}

void qxOffsetListPush(TqxOffsetListHead& head, void* base, uint32_t entry) {
    // The link is resolved here, so the shared push needs no base.
    pushLinked<OffsetPolicy>(head, entry, *qxOffsetListLink(base, entry));
}

uint32_t qxOffsetListPushLinked(TqxOffsetListHead& head, uint32_t entry, uint32_t& link) {
    return pushLinked<OffsetPolicy>(head, entry, link);
}

uint32_t qxOffsetListDetachAll(TqxOffsetListHead& head) {
    return detachAll<OffsetPolicy>(head);
}

uint32_t qxOffsetCountedListPop(TqxOffsetListHead& head, void* base, uint32_t minimum) {
    return countedPop(OffsetPolicy(base), head, minimum);
}

uint32_t qxOffsetCountedListPush(TqxOffsetListHead& head, void* base, uint32_t entry,
                                 uint32_t maximum) {
    return countedPush(OffsetPolicy(base), head, entry, maximum);
}

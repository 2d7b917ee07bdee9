/*
 * Tests the locked operations and then both kinds of list head. PointerForm and OffsetForm wrap
 * the two layouts in the same set of methods, so each typed test is written once and runs on both.
 * The single-threaded tests check exact sequence and count values, including wraparound and
 * refusals. The stress tests then let eight threads compete for 64 entries and check that each
 * entry has one holder at a time and that all are back at the end.
 */
#include "engine/ll/threads/qxllInterlocked.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace qxllInterlocked_test {

TEST(LockedOperations, ReturnPreviousOrNewValueAsEachIsDefined) {
    std::atomic<int32_t> v{10};
    // The new value comes before the comparand, so this asks to store 20 if v is 11.
    EXPECT_EQ(qxLockedCompareExchange(v, 20, 11), 10); // comparand differs: unchanged
    EXPECT_EQ(v, 10);
    EXPECT_EQ(qxLockedCompareExchange(v, 20, 10), 10);
    EXPECT_EQ(v, 20);
    EXPECT_EQ(qxLockedExchange(v, 5), 20);
    EXPECT_EQ(qxLockedInc(v), 6);
    EXPECT_EQ(qxLockedDec(v), 5);
    EXPECT_EQ(qxLockedAdd(v, 7), 12);
    EXPECT_EQ(qxLockedSub(v, 2), 10);
    // This form returns the value before the addition, whereas qxLockedAdd returns the one after
    // it.
    EXPECT_EQ(qxLockedExchangeAdd(v, -65535), 10);
    EXPECT_EQ(v, 10 - 65535);

    // Unsigned 32-bit wraps; 64-bit keeps the high word.
    std::atomic<uint32_t> u{0};
    EXPECT_EQ(qxLockedDec(u), 0xFFFFFFFFu);
    std::atomic<int64_t> big{0xFFFFFFFFLL};
    EXPECT_EQ(qxLockedInc(big), 0x100000000LL);
}

TEST(LockedOperations, PointerFormsKeepAllSixtyFourBits) {
    int a = 0, b = 0;
    std::atomic<int*> p{&a};
    EXPECT_EQ(qxLockedCompareExchangePtr(p, &b, nullptr), &a);
    EXPECT_EQ(p, &a);
    EXPECT_EQ(qxLockedCompareExchangePtr(p, &b, &a), &a);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(qxLockedExchangePtr(p, &a), &b);

    alignas(8) std::byte area[64];
    std::atomic<std::byte*> cursor{area};
    EXPECT_EQ(qxLockedAddPtr(cursor, 16), area + 16);
    // The step is signed and counted in elements, here bytes: 16 - 8 leaves the cursor at 8.
    EXPECT_EQ(qxLockedAddPtr(cursor, -8), area + 8);

    // A pointer above 4 GB survives the exchange (never truncated to 32 bits).
    auto high = reinterpret_cast<int*>(uintptr_t{0x7FFF12345678} & ~uintptr_t{7});
    // The made-up address is only stored and compared, never dereferenced.
    EXPECT_EQ(qxLockedExchangePtr(p, high), &a);
    EXPECT_EQ(p.load(), high);
}

TEST(LockedOperations, ObjectIsPublishedExactlyOnce) {
    struct Obj {
        int n;
    };
    std::atomic<Obj*> slot{nullptr};
    std::atomic<int> winners{0};
    std::vector<std::unique_ptr<Obj>> losers(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto mine = std::make_unique<Obj>(Obj{i});
            if (qxLockedCompareExchangeObj(slot, mine.get(), nullptr) == nullptr) {
                // The slot now refers to the object, so the unique_ptr must let go or it would
                // delete what was just published.
                mine.release();
                ++winners;
            } else {
                // Each thread writes only its own element, so the vector needs no lock.
                losers[i] = std::move(mine);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(winners, 1);
    // After the joins this takes over the published object and frees it at the end of the test.
    std::unique_ptr<Obj> published(slot.load());
    for (auto& l : losers)
        EXPECT_NE(l.get(), published.get());
}

// Both head layouts behind one interface, so every list test runs on both.
struct PointerForm {
    // The link must stay the first member, because Id casts a link pointer back to its Node.
    struct Node {
        TqxListEntry link;
        int id;
    };
    using Ref = TqxListEntry*;

    // The vector gets its full size here and does not grow, so pointers to its links stay valid
    // while they are on the list.
    explicit PointerForm(int n) : nodes(n) {
        for (int i = 0; i < n; ++i)
            nodes[i].id = i;
        qxListHeadInit(head);
    }
    Ref Entry(int i) { return &nodes[i].link; }
    int Id(Ref r) const { return reinterpret_cast<const Node*>(r)->id; }
    Ref Next(Ref r) const { return r->leNext; }
    Ref Pop() { return qxListPop(head); }
    void Push(Ref r) { qxListPush(head, r); }
    Ref PushLinked(Ref r, Ref& link) { return qxListPushLinked(head, r, link); }
    Ref& Link(Ref r) { return r->leNext; }
    Ref DetachAll() { return qxListDetachAll(head); }
    Ref CountedPop(uint32_t minimum) { return qxCountedListPop(head, minimum); }
    uint32_t CountedPush(Ref r, uint32_t maximum) { return qxCountedListPush(head, r, maximum); }
    Ref First() const { return head.lhFirst; }
    // Returned by reference so that a test can plant a sequence just before a wrap.
    uint32_t& Sequence() { return head.lhSequence; }
    uint32_t Count() const { return qxCountedListCount(head); }

    std::vector<Node> nodes;
    TqxListHead head;
};

struct OffsetForm {
    using Ref = uint32_t;
    static constexpr uint32_t kStride = 16; // entry i at offset 16 * (i + 1)

    // The extra stride keeps offset 0 free, since 0 means no entry. For n = 2 this is 6 words or
    // 48 bytes, with entries at offsets 16 and 32.
    explicit OffsetForm(int n) : block(new uint64_t[(n + 1) * kStride / 8]()) {
        qxOffsetListHeadInit(head);
    }
    void* Base() { return block.get(); }
    Ref Entry(int i) { return kStride * (i + 1); }
    // The inverse of Entry: offset 32 gives 32 / 16 - 1 = 1.
    int Id(Ref r) const { return static_cast<int>(r / kStride) - 1; }
    Ref Next(Ref r) { return *qxOffsetListLink(Base(), r); }
    Ref Pop() { return qxOffsetListPop(head, Base()); }
    void Push(Ref r) { qxOffsetListPush(head, Base(), r); }
    Ref PushLinked(Ref r, Ref& link) { return qxOffsetListPushLinked(head, r, link); }
    Ref& Link(Ref r) { return *qxOffsetListLink(Base(), r); }
    Ref DetachAll() { return qxOffsetListDetachAll(head); }
    Ref CountedPop(uint32_t minimum) { return qxOffsetCountedListPop(head, Base(), minimum); }
    uint32_t CountedPush(Ref r, uint32_t maximum) {
        return qxOffsetCountedListPush(head, Base(), r, maximum);
    }
    Ref First() const { return head.lhFirst; }
    uint32_t& Sequence() { return head.lhSequence; }
    uint32_t Count() const { return qxOffsetCountedListCount(head); }

    std::unique_ptr<uint64_t[]> block;
    TqxOffsetListHead head;
};

template <class F>
class ListHead : public ::testing::Test {};
using Forms = ::testing::Types<PointerForm, OffsetForm>;
TYPED_TEST_SUITE(ListHead, Forms);

TYPED_TEST(ListHead, PopFromEmptyGivesNothingAndKeepsSequence) {
    TypeParam f(1);
    f.Sequence() = 41;
    // EXPECT_FALSE fits both forms, as an empty result is nullptr in one and offset 0 in the
    // other.
    EXPECT_FALSE(f.Pop());
    EXPECT_FALSE(f.DetachAll());
    EXPECT_EQ(f.Sequence(), 41u);
}

TYPED_TEST(ListHead, PushThenPopGivesSameEntryAndAdvancesSequenceByTwo) {
    TypeParam f(2);
    f.Push(f.Entry(0));
    EXPECT_EQ(f.Sequence(), 1u);
    EXPECT_EQ(f.Pop(), f.Entry(0));
    EXPECT_EQ(f.Sequence(), 2u);
    EXPECT_FALSE(f.First());

    // The 32-bit sequence wraps without disturbing the list.
    f.Sequence() = 0xFFFFFFFF;
    f.Push(f.Entry(1));
    EXPECT_EQ(f.Sequence(), 0u);
    EXPECT_EQ(f.Pop(), f.Entry(1));
}

TYPED_TEST(ListHead, DetachAllReturnsWholeChainLastInFirstOutAndKeepsSequence) {
    TypeParam f(3);
    for (int i = 0; i < 3; ++i)
        f.Push(f.Entry(i));
    const uint32_t seq = f.Sequence();
    auto chain = f.DetachAll();
    EXPECT_EQ(f.Sequence(), seq);
    EXPECT_FALSE(f.First());
    std::vector<int> ids;
    // The detached chain is still joined by the entries' own links, so it can be walked without
    // the head.
    for (auto r = chain; r; r = f.Next(r))
        ids.push_back(f.Id(r));
    EXPECT_EQ(ids, (std::vector<int>{2, 1, 0}));
}

TYPED_TEST(ListHead, PushLinkedPushesAChainInOneStep) {
    TypeParam f(4);
    f.Push(f.Entry(3));
    // Chain 0 -> 1 -> 2, whose last link receives the old first.
    f.Link(f.Entry(0)) = f.Entry(1);
    f.Link(f.Entry(1)) = f.Entry(2);
    // The old first is both returned and stored in entry 2's link. The sequence is 2 because the
    // whole chain counts as one push after that of entry 3.
    EXPECT_EQ(f.PushLinked(f.Entry(0), f.Link(f.Entry(2))), f.Entry(3));
    EXPECT_EQ(f.Sequence(), 2u);
    std::vector<int> ids;
    while (auto r = f.Pop())
        ids.push_back(f.Id(r));
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
}

TYPED_TEST(ListHead, CountedFormsRefuseAtTheirBounds) {
    TypeParam f(4);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(f.CountedPush(f.Entry(i), 3), i + 1);
    // The high half is the count and the low half the sequence; three pushes bring both to 3.
    EXPECT_EQ(f.Sequence(), (3u << 16) | 3u);
    // Maximum 3 with 3 held: 0 and nothing changes.
    EXPECT_EQ(f.CountedPush(f.Entry(3), 3), 0u);
    EXPECT_EQ(f.Sequence(), (3u << 16) | 3u);
    EXPECT_EQ(f.First(), f.Entry(2));

    // Popping leaves 3 - 1 = 2 entries, which is not below the minimum. The next attempt would
    // leave 1 and is refused.
    EXPECT_EQ(f.CountedPop(2), f.Entry(2));
    EXPECT_EQ(f.Count(), 2u);
    // Minimum 2 with 2 held: nothing.
    EXPECT_FALSE(f.CountedPop(2));
    EXPECT_EQ(f.Count(), 2u);
    EXPECT_EQ(f.CountedPop(0), f.Entry(1));
    EXPECT_EQ(f.CountedPop(0), f.Entry(0));
    EXPECT_FALSE(f.CountedPop(0));
    EXPECT_EQ(f.Sequence(), 6u); // count 0, six changes
}

TYPED_TEST(ListHead, CountedSequenceWrapsInSixteenBitsAndCountNeverWraps) {
    TypeParam f(2);
    f.Sequence() = (1u << 16) | 0xFFFF; // one entry claimed, sequence about to wrap
    // The push reads only the sequence word and first, so the claimed entry need not exist. The
    // low half goes from 0xFFFF to 0 without carrying into the count, which becomes 2.
    EXPECT_EQ(f.CountedPush(f.Entry(0), 10), 2u);
    EXPECT_EQ(f.Sequence(), 2u << 16);

    TypeParam g(1);
    g.Sequence() = 0xFFFFu << 16;
    // The new count would be 65536, which the 16 bits cannot hold, so the push is refused although
    // the maximum allows it.
    EXPECT_EQ(g.CountedPush(g.Entry(0), 0xFFFFFFFF), 0u);
    EXPECT_EQ(g.Count(), 0xFFFFu);
}

// Eight threads pop, push back and detach-and-restore a small set of entries
// as fast as they can; every entry is held by at most one thread at a time
// (an ABA pop would hand one entry to two threads or lose entries) and all
// are back on the list at the end.
template <class F>
void stress(bool counted) {
    constexpr int kEntries = 64;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    F f(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        if (counted) {
            // The limit of 1000 is far above the 64 entries, so no counted push in this test
            // should be refused.
            ASSERT_EQ(f.CountedPush(f.Entry(i), 1000), uint32_t(i + 1));
        } else {
            f.Push(f.Entry(i));
        }
    }

    // 0 means that nobody holds the entry. A holder is stored as thread number + 1, so that thread
    // 0 differs from a free entry.
    std::vector<std::atomic<int>> holder(kEntries);
    std::atomic<int> faults{0};
    // The exchange returns the previous holder, and anything but 0 means that two threads got the
    // same entry.
    auto take = [&](typename F::Ref r, int who) {
        if (holder[f.Id(r)].exchange(who + 1) != 0)
            ++faults;
    };
    auto give = [&](typename F::Ref r, int who) {
        if (holder[f.Id(r)].exchange(0) != who + 1)
            ++faults;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<typename F::Ref> mine;
            for (int round = 0; round < kRounds; ++round) {
                // Detaching is left out of the counted run because it does not reset the count
                // kept in the sequence word.
                if (round % 97 == 0 && !counted) {
                    // Detach everything, claim it, and push it back one by one.
                    std::vector<typename F::Ref> chain;
                    // The walk stops at 65 entries, one more than exist, so a cycle in the links
                    // ends the loop and is reported. The entries are gathered before any is
                    // pushed, as a push rewrites the link that the walk follows.
                    for (auto r = f.DetachAll(); r && chain.size() <= kEntries; r = f.Next(r))
                        chain.push_back(r);
                    if (chain.size() > kEntries) // a cycle: the list is corrupt
                        return void(++faults);
                    for (auto r : chain)
                        take(r, t);
                    for (auto r : chain) {
                        give(r, t);
                        f.Push(r);
                    }
                    continue;
                }
                for (int k = 0; k < 3; ++k)
                    if (auto r = counted ? f.CountedPop(0) : f.Pop()) {
                        take(r, t);
                        mine.push_back(r);
                    }
                // The entry popped last goes back first, which restores the order when no other
                // thread interferes and keeps the same few entries contended at the head.
                while (!mine.empty()) {
                    auto r = mine.back();
                    mine.pop_back();
                    // The holder is cleared before the push. Afterwards another thread could pop
                    // and claim the entry at once, and its claim would be counted as a fault.
                    give(r, t);
                    if (counted) {
                        ASSERT_NE(f.CountedPush(r, 1000), 0u);
                    } else {
                        f.Push(r);
                    }
                }
            }
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(faults, 0);
    if (counted) {
        EXPECT_EQ(f.Count(), uint32_t(kEntries));
    }
    std::set<int> seen;
    int n = 0;
    // The drain gives up after 65 pops, so a cyclic list cannot hang the test.
    while (auto r = counted ? f.CountedPop(0) : f.Pop()) {
        if (n > kEntries)
            break;
        seen.insert(f.Id(r));
        ++n;
    }
    // The number of pops shows that no entry was lost or added, and the size of the set shows that
    // none came twice.
    EXPECT_EQ(n, kEntries);
    EXPECT_EQ(seen.size(), size_t(kEntries));
}

TYPED_TEST(ListHead, EightThreadsNeitherLoseNorDuplicateEntries) {
    stress<TypeParam>(false);
}

TYPED_TEST(ListHead, EightThreadsKeepTheCountedFormExact) {
    stress<TypeParam>(true);
}

} // namespace qxllInterlocked_test

/*
 * Tests the pointer lists, their synchronised wrappers and the code unit string lists through
 * their public methods. Small integers cast to pointers serve as items, which works because the
 * lists compare item pointers without following them. Ownership is checked with an object that
 * counts its destructions, and error cases by comparing message texts. Many tests build on one
 * list step by step, so later expectations depend on the earlier calls.
 */
#include "engine/ll/containers/qxllList.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace qxllList_test {

void* P(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

// An engine object that counts its destructions.
class TCounted : public TqxObject {
public:
    explicit TCounted(int& destroyed) : destroyed_(destroyed) {}
    ~TCounted() override { ++destroyed_; }

private:
    // Refers to the test's own counter, which must outlive every list that owns such an object;
    // the tests therefore declare the counter first.
    int& destroyed_;
};

// Orders items as numbers.
class TNumberList : public TqxSortedList {
public:
    using TqxSortedList::TqxSortedList;
    int8_t Compare(const void* a, const void* b) const override {
        const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
};

// Catches EListError alone, so an exception of another type escapes and fails the test. The text
// "no error" shows that nothing was raised.
std::string listError(auto f) {
    try {
        f();
    } catch (const EListError& e) {
        return qxUtf16ToUtf8(e.Message());
    }
    return "no error";
}


TEST(qxllList, GrowthSequence) {
    TqxList list;
    std::vector<int32_t> capacities;
    // The 77th item is the first that does not fit 76 slots, which brings in the growth by a
    // quarter: 76 + 19 = 95.
    for (int i = 0; i < 77; ++i) {
        list.Add(P(i + 1));
        if (capacities.empty() || capacities.back() != list.Capacity())
            capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95}));
    list.Clear();
    EXPECT_EQ(list.Capacity(), 0);
    TqxList withInit(10);
    EXPECT_EQ(withInit.Capacity(), 10);
    withInit.Add(P(1));
    withInit.Clear();
    EXPECT_EQ(withInit.Capacity(), 10);
}

TEST(qxllList, ErrorTexts) {
    TqxList list;
    list.Add(P(1));
    EXPECT_EQ(listError([&] { list.blGet(1); }), "List index out of bounds (1)");
    // With one item, 0 and 1 are valid insert positions, so 2 is the first bad one.
    EXPECT_EQ(listError([&] { list.Insert(2, P(2)); }), "List index out of bounds (2)");
    EXPECT_EQ(listError([&] { list.Exchange(0, -3); }), "List index out of bounds (-3)");
    // Both indexes are bad here; the message names the first because it is checked first.
    EXPECT_EQ(listError([&] { list.Exchange(5, -3); }), "List index out of bounds (5)");
    EXPECT_EQ(listError([&] { list.SetCount(-1); }), "List count out of bounds (-1)");
    // One above qxMaxListSize, so the call is refused before any allocation.
    EXPECT_EQ(listError([&] { list.SetCount(134217728); }), "List count out of bounds (134217728)");
    EXPECT_EQ(listError([&] { list.Delete(7); }), "List index out of bounds (7)");
    EXPECT_EQ(list.First(), P(1));
    TqxList empty;
    EXPECT_EQ(empty.First(), nullptr);
    EXPECT_EQ(empty.Last(), nullptr);
}

TEST(qxllList, GenerationCountsRealChangesOnly) {
    TqxList list(0, true);
    list.AddData(P(1), P(10));
    list.AddData(P(1), P(10));
    const uint32_t g = list.Generation();
    EXPECT_FALSE(list.Exchange(0, 1)); // same item and data
    EXPECT_FALSE(list.Exchange(0, 0));
    list.liPut(0, P(1));
    EXPECT_EQ(list.Generation(), g);
    // The items are now 2 and 1 while both data pointers are still 10, so the exchange below swaps
    // the items only and advances the generation once.
    list.liPut(0, P(2));
    EXPECT_EQ(list.Generation(), g + 1);
    EXPECT_TRUE(list.Exchange(0, 1));
    EXPECT_EQ(list.blGet(0), P(1));
    EXPECT_EQ(list.Generation(), g + 2);

    TqxList one;
    one.Add(P(1));
    const uint32_t g1 = one.Generation();
    // A single item cannot change place, yet Sort still advances the generation; an empty list
    // returns early and stays at 0.
    one.Sort([](void*, void*) { return 0; });
    EXPECT_EQ(one.Generation(), g1 + 1);
    TqxList none;
    none.Sort([](void*, void*) { return 0; });
    EXPECT_EQ(none.Generation(), 0u);
}

TEST(qxllList, InsertMovePackAndCount) {
    TqxList list(0, true);
    for (uintptr_t i = 1; i <= 5; ++i)
        list.AddData(P(i), P(i * 10));
    list.Insert(0, P(9));
    EXPECT_EQ(list.blGet(0), P(9));
    EXPECT_EQ(list.GetData(0), nullptr);
    // Takes 9 from the front to the end, giving 1, 2, 3, 4, 5, 9 with the data 10 to 50 and a null
    // last.
    list.Move(0, 5);
    EXPECT_EQ(list.blGet(5), P(9));
    EXPECT_EQ(list.GetData(4), P(50));
    EXPECT_EQ(list.IndexOfData(P(30)), 2);
    list.liPut(1, nullptr);
    list.liPut(3, nullptr);
    // The items 1, null, 3, null, 5, 9 become 1, 3, 5, 9, and 30 moves to index 1 along with its
    // item.
    list.Pack();
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.blGet(1), P(3));
    EXPECT_EQ(list.GetData(1), P(30));
    list.SetCount(6);
    EXPECT_EQ(list.blGet(5), nullptr);
    EXPECT_EQ(list.Remove(P(3)), 1);
    EXPECT_EQ(list.Remove(P(77)), -1);
    // The list holds 1, 5, 9 and two nulls at this point. Nulls sort as 0 and come first, which
    // puts 1 at index 2 and 9 at index 4. The values are small, so their difference fits an int.
    list.Sort([](void* a, void* b) {
        return int(reinterpret_cast<intptr_t>(a) - reinterpret_cast<intptr_t>(b));
    });
    EXPECT_EQ(list.blGet(2), P(1));
    EXPECT_EQ(list.GetData(2), P(10));
    EXPECT_EQ(list.blGet(4), P(9));
}

TEST(qxllList, OwnedDataObjects) {
    int destroyed = 0;
    {
        TqxList list(0, true, true);
        for (int i = 0; i < 4; ++i)
            list.AddData(P(i + 1), new TCounted(destroyed));
        list.Delete(0);
        EXPECT_EQ(destroyed, 1);
        // Release hands the data object over, alive.
        void* released = list.Release(list.Count() - 1);
        EXPECT_EQ(destroyed, 1);
        TqxObject* object = static_cast<TqxObject*>(released);
        qxReleaseAndNil(object);
        EXPECT_EQ(destroyed, 2);
        // Two entries are left after Delete and Release, so shrinking to one destroys one object.
        // The last object goes with the list at the end of the scope.
        list.SetCount(1);
        EXPECT_EQ(destroyed, 3);
    }
    EXPECT_EQ(destroyed, 4);
    // A list that keeps no data never owns data objects.
    TqxList noData(0, false, true);
    EXPECT_FALSE(noData.FreeDataObjects());
}

TEST(qxllList, SortedListInsertsInOrderWithoutDuplicates) {
    TNumberList list;
    for (uintptr_t v : {50, 10, 40, 20, 30})
        list.Add(P(v));
    ASSERT_EQ(list.Count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.blGet(i), P((i + 1) * 10));
    const uint32_t g = list.Generation();
    // Adding 30 again returns its existing index, and the unchanged generation shows that nothing
    // was inserted.
    EXPECT_EQ(list.Add(P(30)), 2);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Generation(), g);
    int32_t at;
    EXPECT_FALSE(list.Find(P(35), at));
    EXPECT_EQ(at, 3);
    EXPECT_EQ(list.IndexOf(P(40)), 3);
    EXPECT_EQ(list.IndexOf(P(41)), -1);
}

TEST(qxllList, SuspendedSortingSortsAtTheOutermostResume) {
    TNumberList list;
    list.SuspendSorting();
    list.SuspendSorting();
    list.Add(P(3));
    list.Add(P(1));
    list.Add(P(2));
    list.Add(P(1)); // appended even though equal
    EXPECT_EQ(list.blGet(0), P(3));
    int32_t at;
    try {
        list.Find(P(1), at);
        FAIL();
    } catch (const EqxSortedListException& e) {
        EXPECT_EQ(e.GetErrorCode(), 0u);
        EXPECT_EQ(e.GetErrorString(), u"Find is not supported while sorting is suspended.");
    }
    // One suspension is still open after this call, so the order must not have changed yet.
    list.ResumeSorting();
    EXPECT_EQ(list.blGet(0), P(3));
    list.ResumeSorting();
    ASSERT_EQ(list.Count(), 4);
    // Both items equal to 1 survive the sort, next to each other.
    EXPECT_EQ(list.blGet(0), P(1));
    EXPECT_EQ(list.blGet(1), P(1));
    EXPECT_EQ(list.blGet(3), P(3));
}

TEST(qxllList, BaseCompareUsesFullAddresses) {
    TqxSortedList list;
    // The high addresses differ from small ones only above bit 31. Cut to 32 bits, high + 1 would
    // equal 1 and high would sort before 2, so these checks fail if a comparison narrows the
    // pointers.
    const uintptr_t high = uintptr_t(1) << 40;
    list.Add(P(high + 1));
    list.Add(P(2));
    list.Add(P(high));
    EXPECT_EQ(list.blGet(0), P(2));
    EXPECT_EQ(list.blGet(1), P(high));
    EXPECT_EQ(list.Compare(P(high + 1), P(1)), 1);
}

TEST(qxllList, QuickSortHandlesLargeAdversarialOrders) {
    TqxList list;
    // Even positions rise from 0 and odd positions fall from 199999, so two opposite runs
    // interleave and each value from 0 to 199999 occurs once.
    for (uintptr_t i = 0; i < 200000; ++i)
        list.Add(P(i % 2 ? 200000 - i : i));
    list.Sort([](void* a, void* b) {
        const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    });
    for (int32_t i = 1; i < list.Count(); ++i)
        ASSERT_LE(reinterpret_cast<uintptr_t>(list.blGet(i - 1)),
                  reinterpret_cast<uintptr_t>(list.blGet(i)));
}

TEST(qxllList, AddListCarriesDataOnlyFromNonOwningLists) {
    TqxList source(0, true);
    source.AddData(P(1), P(100));
    TqxList target(0, true);
    target.AddList(source);
    EXPECT_EQ(target.GetData(0), P(100));
    int destroyed = 0;
    TqxList owning(0, true, true);
    owning.AddData(P(2), new TCounted(destroyed));
    // The object stays with its owner, and the target gets item 2 with null data. A copied pointer
    // would dangle once the owning list is destroyed.
    target.AddList(owning);
    EXPECT_EQ(target.GetData(1), nullptr);
}

TEST(qxllList, WrappersSerialiseAccess) {
    TqxListPadlock padlocked(std::make_unique<TqxList>());
    TqxListPortal portal(std::make_unique<TqxList>());
    std::vector<std::thread> threads;
    // Each thread adds its own 1000 values, together 1 to 4000 without repeats, so a lost insert
    // shows up in the counts. The thread number is captured by value because the loop goes on
    // changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uintptr_t i = 0; i < 1000; ++i) {
                padlocked.Add(P(t * 1000 + i + 1));
                portal.Add(P(t * 1000 + i + 1));
                (void)portal.Count();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(padlocked.Count(), 4000);
    EXPECT_EQ(portal.Count(), 4000);
    EXPECT_TRUE(portal.Remove(P(1)));
    EXPECT_FALSE(portal.Remove(P(1)));
    padlocked.AddList(portal);
    // The 4000 items already there plus the 3999 left in the portal after one removal; TqxList
    // keeps duplicates.
    EXPECT_EQ(padlocked.Count(), 7999);
    padlocked.Clear();
    EXPECT_EQ(padlocked.Count(), 0);
}

TEST(qxllList, FastStringListsCompareByCodeUnit) {
    auto sorted = TqxFastStringList::CreateSorted(dupIgnore);
    sorted->Add(u"Name");
    // Both spellings fold to "NAME", so the second is treated as a duplicate and the index of the
    // first comes back.
    EXPECT_EQ(sorted->Add(u"NAME"), 0);
    EXPECT_EQ(sorted->Count(), 1);
    // Letters outside A-Z keep their code unit order: "Ż" (U+017B) after "z".
    sorted->Add(u"Ż");
    sorted->Add(u"z");
    sorted->Add(u"ą");
    EXPECT_EQ(sorted->Strings(1), u"z");
    EXPECT_EQ(sorted->Strings(2), u"ą");
    EXPECT_EQ(sorted->Strings(3), u"Ż");

    TqxFastStringListCS cs;
    cs.SetSorted(true);
    cs.Add(u"b");
    cs.Add(u"B");
    EXPECT_EQ(cs.Count(), 2);
    // Without folding, "B" (66) and "b" (98) are different strings, and the upper case one comes
    // first.
    EXPECT_EQ(cs.Strings(0), u"B");
    TqxFastStringListIC ic;
    ic.SetSorted(true);
    ic.Add(u"b");
    ic.Add(u"B");
    EXPECT_EQ(ic.Count(), 1);

    int destroyed = 0;
    TqxFastStringList owning;
    owning.AddObject(u"x", new TCounted(destroyed));
    owning.Clear(true);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(owning.Count(), 0);
}

} // namespace qxllList_test

/*
 * Runs qxSortRefs on an array of 32-bit references into a vector of items, with one callback that
 * turns a reference into an item pointer, one that orders two items and a check that takes no
 * arguments. Both tests start from the references 0, 1, 2 and so on, and judge the result through
 * the references. The first goes through input shapes and sizes, the second throws from the check
 * while the sort runs.
 */
#include "engine/storage/sorting/qxsrSortRefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace qxsrSortRefs_test {

TEST(SortRefs, EveryShapeOfInputEndsSortedAndWhole) {
    struct Shape {
        const char* what;
        std::function<int32_t(uint32_t aIndex, uint32_t aCount)> value;
    };
    // One fixed seed feeds both random shapes, so each run sees the same values, but adding or
    // reordering shapes or counts changes what the later ones get.
    std::mt19937 random(11);
    const Shape shapes[] = {
        {"random", [&](uint32_t, uint32_t) { return int32_t(random() % 1000000); }},
        {"rising", [](uint32_t i, uint32_t) { return int32_t(i); }},
        {"falling", [](uint32_t i, uint32_t n) { return int32_t(n - i); }},
        {"all equal", [](uint32_t, uint32_t) { return 7; }},
        {"organ pipe", [](uint32_t i, uint32_t n) { return int32_t(std::min(i, n - i)); }},
        {"few distinct", [&](uint32_t, uint32_t) { return int32_t(random() % 3); }},
        {"sawtooth", [](uint32_t i, uint32_t) { return int32_t(i % 17); }},
    };
    for (const Shape& shape : shapes)
        for (uint32_t count : {0u, 1u, 2u, 15u, 16u, 17u, 1000u, 65536u}) {
            SCOPED_TRACE(testing::Message() << shape.what << " " << count);
            std::vector<int32_t> items(count);
            for (uint32_t i = 0; i < count; ++i)
                items[i] = shape.value(i, count);
            std::vector<uint32_t> refs(count);
            std::iota(refs.begin(), refs.end(), 0u);
            uint64_t checks = 0;
            qxSortRefs(
                refs.data(), count, [&](uint32_t aRef) { return &items[aRef]; },
                [](const int32_t* aA, const int32_t* aB) { return *aA < *aB; }, [&] { ++checks; });
            for (uint32_t i = 1; i < count; ++i)
                ASSERT_LE(items[refs[i - 1]], items[refs[i]]) << i;
            // Sorted references must read 0, 1, 2 and so on, so one lost or doubled, which the
            // order check alone could let through, shows up here.
            std::vector<uint32_t> seen = refs;
            std::sort(seen.begin(), seen.end());
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(seen[i], i);
            // The check runs, about once per 100 partition passes.
            if (count == 65536) {
                EXPECT_GT(checks, 0u);
            }
        }
}

TEST(SortRefs, WhatTheCheckRaisesLeavesAPermutation) {
    std::vector<int32_t> items(5000);
    std::mt19937 random(3);
    for (int32_t& item : items)
        item = int32_t(random() % 100);
    std::vector<uint32_t> refs(items.size());
    std::iota(refs.begin(), refs.end(), 0u);
    int calls = 0;
    EXPECT_THROW(qxSortRefs(
                     refs.data(), uint32_t(refs.size()),
                     [&](uint32_t aRef) { return &items[aRef]; },
                     [](const int32_t* aA, const int32_t* aB) { return *aA < *aB; },
                     [&] {
                         // The sort must reach a third check within 5000 items, or nothing is
                         // thrown and the test fails.
                         if (++calls == 3)
                             throw std::runtime_error("cancelled");
                     }),
                 std::runtime_error);
    // The order after the throw is left open; only the set of references is tested.
    std::sort(refs.begin(), refs.end());
    for (uint32_t i = 0; i < refs.size(); ++i)
        ASSERT_EQ(refs[i], i);
}

} // namespace qxsrSortRefs_test

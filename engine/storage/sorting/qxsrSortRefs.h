// The quicksort of the sort engines: it orders an array
// of 32-bit item numbers, never the items, which stay where they are.
//
// Ranges are kept on explicit stacks of 32 bounds: the larger side of every
// partition is pushed and the smaller one continued, so a stack never holds
// more ranges than log2 of the count (32 covers every 32-bit count). A range
// of more than 15 items takes the median of three as its pivot, which is held
// by its item's address, so swapping numbers never changes it.
#pragma once

#include <cstdint>
#include <utility>

// Sorts aRefs[0 .. aCount) so that aLess(aItem(aRefs[i]), aItem(aRefs[j])) is
// false for every i > j. aItem maps a number to its item's address; aLess
// may see an item compared with itself (the pivot). aCheck runs after every
// 100th partition pass (the thread's time-out and cancel check); whatever it
// or aLess raises leaves aRefs a permutation of what it was.
template <class TItem, class TLess, class TCheck>
void qxSortRefs(uint32_t* aRefs, uint32_t aCount, TItem&& aItem, TLess&& aLess, TCheck&& aCheck) {
    if (aCount < 2)
        return;
    const auto less = [&](uint32_t aA, uint32_t aB) { return aLess(aItem(aA), aItem(aB)); };
    int64_t lower[32];
    int64_t upper[32];
    int depth = 0;
    lower[0] = 0;
    upper[0] = int64_t(aCount) - 1;
    depth = 1;
    uint32_t passes = 0;
    while (depth > 0) {
        --depth;
        int64_t l = lower[depth];
        int64_t r = upper[depth];
        while (l < r) {
            int64_t i = l;
            int64_t j = r;
            const int64_t n = j - i + 1;
            int64_t mid = i + n / 2;
            if (n > 15) {
                if (less(aRefs[mid], aRefs[i]))
                    std::swap(aRefs[mid], aRefs[i]);
                if (less(aRefs[j], aRefs[i]))
                    std::swap(aRefs[j], aRefs[i]);
                if (less(aRefs[j], aRefs[mid]))
                    std::swap(aRefs[j], aRefs[mid]);
                std::swap(aRefs[mid], aRefs[j - 1]);
                mid = j - 1;
                ++i;
                j -= 2;
            }
            const auto* pivot = aItem(aRefs[mid]);
            while (i <= j) {
                while (aLess(aItem(aRefs[i]), pivot))
                    ++i;
                while (aLess(pivot, aItem(aRefs[j])))
                    --j;
                if (i <= j) {
                    if (i < j)
                        std::swap(aRefs[i], aRefs[j]);
                    ++i;
                    --j;
                }
                if (++passes % 100 == 0)
                    aCheck();
            }
            if (j - l < r - i) {
                if (i < r) {
                    lower[depth] = i;
                    upper[depth] = r;
                    ++depth;
                }
                r = j;
            } else {
                if (l < j) {
                    lower[depth] = l;
                    upper[depth] = j;
                    ++depth;
                }
                l = i;
            }
        }
    }
}

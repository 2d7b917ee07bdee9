#include "engine/sql/front/qxsqlPtrList.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qxsqlPtrList_test {

using TList = TqxSqlPtrList<int*>;

int gItems[8];

// The list's items as a vector, to compare with what a vector would hold.
std::vector<int*> items(const TList& aList) {
    return std::vector<int*>(aList.begin(), aList.end());
}

TList listOf(size_t aCount) {
    TList list;
    for (size_t i = 0; i < aCount; ++i)
        list.push_back(&gItems[i]);
    return list;
}

// Each step done on the list and on a vector alike, for lists held inside
// (one item) and in a block (several), across the growth from one to the
// other.
TEST(SqlPtrList, EditsGiveWhatAVectorGives) {
    for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(5)}) {
        SCOPED_TRACE(count);
        TList list = listOf(count);
        std::vector<int*> expected = items(list);
        ASSERT_EQ(expected.size(), count);

        list.insert(list.begin(), &gItems[7]);
        expected.insert(expected.begin(), &gItems[7]);
        EXPECT_EQ(items(list), expected);

        list.push_back(&gItems[6]);
        expected.push_back(&gItems[6]);
        list.erase(list.begin() + 1);
        expected.erase(expected.begin() + 1);
        EXPECT_EQ(items(list), expected);

        list.insert(list.end(), &gItems[5]);
        expected.insert(expected.end(), &gItems[5]);
        list.erase(list.begin(), list.begin() + 2);
        expected.erase(expected.begin(), expected.begin() + 2);
        EXPECT_EQ(items(list), expected);
        EXPECT_EQ(list.size(), expected.size());
        EXPECT_THROW(list.at(list.size()), std::out_of_range);
    }
}

// A swap or move between a list that holds its item inside and one whose
// items lie in a block leaves each pointing at its own items, and a copy is
// a list of its own.
TEST(SqlPtrList, SwapMoveAndCopyKeepEachListsItems) {
    const std::pair<size_t, size_t> cases[] = {{1, 1}, {1, 4}, {4, 1}, {0, 3}, {3, 6}};
    for (const auto& [left, right] : cases) {
        SCOPED_TRACE(testing::Message() << left << " " << right);
        TList a = listOf(left);
        TList b;
        for (size_t i = 0; i < right; ++i)
            b.push_back(&gItems[7 - i]);
        const std::vector<int*> itemsA = items(a);
        const std::vector<int*> itemsB = items(b);

        a.swap(b);
        EXPECT_EQ(items(a), itemsB);
        EXPECT_EQ(items(b), itemsA);
        a.push_back(&gItems[0]);
        b.push_back(&gItems[1]);
        EXPECT_EQ(a.back(), &gItems[0]);
        EXPECT_EQ(b.back(), &gItems[1]);

        TList moved(std::move(a));
        a = listOf(2);
        EXPECT_EQ(moved.size(), itemsB.size() + 1);
        EXPECT_EQ(items(a), items(listOf(2)));

        TList copy(moved);
        copy[0] = nullptr;
        EXPECT_NE(moved[0], nullptr);
        EXPECT_FALSE(copy == moved);
    }
}

} // namespace qxsqlPtrList_test

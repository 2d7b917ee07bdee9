// Reference-number sets, their page pool, the pool manager on reserved
// address space, and the record hash with its growth.
#include "engine/sql/plan/qxsqlRefNrSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlRefNrSet_test {

using namespace qxsql_proxy_test;

// Passes the result vector's own address through Iterate as the caller's data, so each visit also
// checks that the pointer reaches the callback unchanged.
std::vector<int64_t> members(const TqxSqlRefNrSet& aSet) {
    std::vector<int64_t> result;
    aSet.Iterate([&](int64_t aRefNr, void* aData) {
        EXPECT_EQ(aData, &result);
        result.push_back(aRefNr);
    }, &result);
    return result;
}

// 16382 mod 16381 is 1, so 16382 shares bucket 1 with the number 1 and, added later, stands before
// it; 2 follows in bucket 2. The second Add(1) neither repeats the member nor moves it to the
// head.
TEST(RefNrSet, BucketOrderNewestFirstAndNoRepeats) {
    TqxSqlRefNrSet set;
    set.Add(1);
    set.Add(16382);
    set.Add(2);
    set.Add(1);
    EXPECT_EQ(members(set), (std::vector<int64_t>{16382, 1, 2}));
    EXPECT_TRUE(set.Exists(16382));
    EXPECT_FALSE(set.Exists(3));
    // Asking for a negative number answers false, while adding one asserts.
    EXPECT_FALSE(set.Exists(-1));
    // Negative numbers would index before the buckets.
    EXPECT_THROW(set.Add(-1), EAssertionFailed);
    set.Clear();
    EXPECT_TRUE(members(set).empty());
    EXPECT_FALSE(set.Exists(1));
    set.Add(5);
    EXPECT_EQ(members(set), (std::vector<int64_t>{5}));
}

// 16383 mod 16381 is 2, so 2 and 16383 share a chain, and the cases unlink both of its entries or
// keep both. 7 is only in the other set and must not enter by an intersection.
TEST(RefNrSet, UnionIntersectionAndDifference) {
    auto make = [](std::initializer_list<int64_t> aRefs) {
        auto set = std::make_unique<TqxSqlRefNrSet>();
        for (int64_t ref : aRefs)
            set->Add(ref);
        return set;
    };
    const auto empty = make({});
    const auto other = make({2, 16383, 7});
    struct Case {
        const TqxSqlRefNrSet* source;
        bool negative;
        std::vector<int64_t> expected;
    };
    // The set {1, 2, 16383 (bucket 2, after 2), 40000}.
    for (const Case& c : {Case{empty.get(), false, {}},
                          Case{empty.get(), true, {1, 16383, 2, 40000}},
                          Case{other.get(), false, {16383, 2}},
                          Case{other.get(), true, {1, 40000}}}) {
        auto set = make({1, 2, 16383, 40000});
        set->Intersect(*c.source, c.negative);
        EXPECT_EQ(members(*set), c.expected) << c.negative;
    }
    // Source and target are the same set here, so the chain being pruned is also the one searched;
    // nothing may drop out.
    auto self = make({1, 2, 16383});
    self->Intersect(*self, false);
    EXPECT_EQ(members(*self), (std::vector<int64_t>{1, 16383, 2}));

    // 2 is in both and stays single; 16383 joins it in bucket 2 as the newer entry and so comes
    // first.
    auto united = make({2, 9});
    united->Add(*other);
    EXPECT_EQ(members(*united), (std::vector<int64_t>{16383, 2, 7, 9}));
}

// The first entry and the 1,023 of the loop fill the page of 1,024 exactly. A full page alone
// allocates nothing; the 1,025th request does, and the new page becomes the head with the full one
// behind it.
TEST(RefNrPool, TheEntryAfterAFullPageTakesANewPage) {
    TqxSqlRefNrPool pool;
    EXPECT_EQ(pool.FirstPage, nullptr);
    PRefPoolEntry first = pool.Alloc();
    PRefPoolPage page1 = pool.FirstPage;
    ASSERT_NE(page1, nullptr);
    EXPECT_EQ(first, &page1->Entries[0]);
    for (int i = 1; i < 1024; ++i)
        pool.Alloc();
    EXPECT_EQ(pool.FirstPage, page1);
    PRefPoolEntry entry1025 = pool.Alloc();
    ASSERT_NE(pool.FirstPage, page1);
    EXPECT_EQ(pool.CurPage, pool.FirstPage);
    EXPECT_EQ(pool.FirstPage->Next, page1);
    EXPECT_EQ(entry1025, &pool.FirstPage->Entries[0]);
    EXPECT_EQ(pool.SlotPtr, 1);
}

// The expected distance is the item size raised to a power of two, at least 1, and the page is the
// size rounded up to a multiple of 4,096: 100 gives 128 and 4,096, 5,000 gives 8,192 for both.
TEST(PoolManager, ItemSizesAndPages) {
    struct Case {
        uint32_t itemSize, internal, page;
    };
    for (const Case& c : {Case{12, 16, 4096}, Case{100, 128, 4096}, Case{4096, 4096, 4096},
                          Case{5000, 8192, 8192}, Case{1, 1, 4096},
                          Case{0, 1, 4096}}) {
        TqxSqlPoolManager pool(c.itemSize, 10);
        EXPECT_EQ(pool.InternalItemSize, c.internal) << c.itemSize;
        EXPECT_EQ(pool.PageSize, c.page) << c.itemSize;
        auto* first = static_cast<uint8_t*>(pool.Alloc());
        auto* second = static_cast<uint8_t*>(pool.Alloc());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second - first, ptrdiff_t(c.internal));
        // Committed read-write.
        first[c.internal - 1] = 1;
    }
}

// Three items of 12 bytes need 3 * 16 = 48 bytes, but a range is whole pages: one page of 4,096
// bytes holds 256 items, and the 257th request is the first to answer nullptr. A maximum of 0
// reserves nothing.
TEST(PoolManager, HandsOutWholePagesThenNil) {
    TqxSqlPoolManager none(12, 0);
    EXPECT_EQ(none.Root, nullptr);
    EXPECT_EQ(none.Alloc(), nullptr);
    EXPECT_EQ(none.Alloc(), nullptr);

    TqxSqlPoolManager pool(12, 3);
    auto* previous = static_cast<uint8_t*>(pool.Alloc());
    ASSERT_EQ(previous, pool.Root);
    for (int i = 1; i < 256; ++i) {
        auto* item = static_cast<uint8_t*>(pool.Alloc());
        ASSERT_EQ(item, previous + 16) << i;
        *item = uint8_t(i);
        previous = item;
    }
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.Alloc(), nullptr);

    // Sizes no address range holds reserve nothing.
    TqxSqlPoolManager huge(std::numeric_limits<uint32_t>::max(),
                           std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(huge.Root, nullptr);
    EXPECT_EQ(huge.Alloc(), nullptr);
}

TEST(PoolManager, ARangeGivenUpServesTheNextPoolThatFitsWithItsPagesCommitted) {
    // 3,000 items of 1,000 bytes: 1,024 apart, four a page, 750 pages.
    TqxSqlPoolManager::ReleaseCachedRanges();
    // The cache is process-wide, so ranges left by earlier tests are released first; one of them
    // could otherwise serve the pool below and change the byte counts.
    const uint64_t cachedBefore = TqxSqlPoolManager::CachedBytes();
    ASSERT_EQ(cachedBefore, 0u);
    uint8_t* root = nullptr;
    {
        // The pool's scope ends before the next count, since its destructor is what hands the
        // range to the cache.
        TqxSqlPoolManager pool(1000, 3000);
        root = pool.Root;
        ASSERT_NE(root, nullptr);
        for (int i = 0; i < 2000; ++i) {
            auto* item = static_cast<uint8_t*>(pool.Alloc());
            ASSERT_EQ(item, root + 1024 * i);
            std::memset(item, 0x5A, 1000);
        }
    }
    // Its 500 committed pages are kept.
    EXPECT_EQ(TqxSqlPoolManager::CachedBytes(), cachedBefore + 500 * 4096);
    {
        TqxSqlPoolManager pool(1000, 3000);
        // A second manager alive beside it gets a range of its own.
        TqxSqlPoolManager other(1000, 3000);
        EXPECT_EQ(pool.Root, root);
        EXPECT_NE(other.Root, root);
        // A range in use is not in the cache, so the count is back at its start while the pools
        // live.
        EXPECT_EQ(TqxSqlPoolManager::CachedBytes(), cachedBefore);
        // Items in the pages committed before hold what was written there;
        // past them pages are committed afresh, to the end of its items.
        auto* first = static_cast<uint8_t*>(pool.Alloc());
        ASSERT_EQ(first, root);
        EXPECT_EQ(first[999], 0x5A);
        // Items 0 to 1,999 lie in the 500 pages committed before; item 2,000 is the first that
        // needs a new one. 3,000 items at four a page fill 750 pages exactly, so the next request
        // fails.
        for (int i = 1; i < 3000; ++i) {
            auto* item = static_cast<uint8_t*>(pool.Alloc());
            ASSERT_EQ(item, root + 1024 * i);
            item[999] = 1;
        }
        EXPECT_EQ(pool.Alloc(), nullptr);
        // No item is taken from this one, so its range goes back with no page committed and adds
        // nothing to the count.
        TqxSqlPoolManager smaller(12, 3);
        EXPECT_NE(smaller.Root, nullptr);
    }
    // The three ranges go back: 750 committed pages and none.
    EXPECT_EQ(TqxSqlPoolManager::CachedBytes(), cachedBefore + 750 * 4096);
    // The smallest range that fits serves a pool: the one page of the 12-byte
    // pool before, committed now.
    TqxSqlPoolManager again(12, 3);
    for (int i = 0; i < 256; ++i)
        ASSERT_NE(again.Alloc(), nullptr);
    EXPECT_EQ(again.Alloc(), nullptr);
    // The 750 pages still lie in the cache, which shows that the small pool did not take the large
    // range.
    EXPECT_EQ(TqxSqlPoolManager::CachedBytes(), cachedBefore + 750 * 4096);
    TqxSqlPoolManager::ReleaseCachedRanges();
    EXPECT_EQ(TqxSqlPoolManager::CachedBytes(), 0u);
}

// 16,843 buckets hold four keys each at 67,372 keys; the 67,373rd makes the table grow to 33,703.
// The folding shows in -2: its halves 0xFFFFFFFE and 0xFFFFFFFF give 1, hence bucket 1.
TEST(RecordHash, OneTableHashesTheFoldedIdAndGrowsPastFourKeysABucket) {
    TqxNRecordHash hash;
    hash.AddTable(nullptr);
    EXPECT_EQ(hash.BucketCount(), 16843);
    for (int64_t id : {int64_t(5), int64_t(0x123456789A), int64_t(-2)}) {
        const uint64_t bits = uint64_t(id);
        EXPECT_EQ(hash.BucketOf(&id), (uint32_t(bits) ^ uint32_t(bits >> 32)) % 16843u) << id;
    }
    const int64_t keys = 67373;
    for (int64_t id = 0; id < keys - 1; ++id)
        hash.AddIDs(&id);
    const int64_t again = 3;
    // A repeated key is not counted, so it does not bring on the growth that one more key would.
    hash.AddIDs(&again);
    EXPECT_EQ(hash.bhtCount, keys - 1);
    EXPECT_EQ(hash.BucketCount(), 16843);
    const int64_t last = 1'000'000'000'000;
    hash.AddIDs(&last);
    EXPECT_EQ(hash.bhtCount, keys);
    EXPECT_EQ(hash.BucketCount(), 33703);
    EXPECT_EQ(hash.bhtHashSizeIndex, 9);
    EXPECT_FALSE(hash.bhtAtMin);
    // Growth changes the divisor and with it the buckets; each key must still be found in the
    // larger table.
    for (int64_t id = 0; id < keys - 1; ++id)
        ASSERT_TRUE(hash.ExistsIDs(&id)) << id;
    EXPECT_TRUE(hash.ExistsIDs(&last));
    const int64_t absent = keys;
    EXPECT_FALSE(hash.ExistsIDs(&absent));
}

TEST(RecordHash, TuplesOfSmallTablesSpreadAndTheLargestSizeDoublesOddly) {
    TqxNRecordHash hash;
    hash.AddTable(nullptr);
    hash.AddTable(nullptr);
    const int64_t key[2] = {0x100000001, 7};
    const int64_t key2[2] = {3, 0};
    // The tuples of three tables of 30 records (IDs apart in their low bits
    // only) fall into most of the buckets, not into a few hundred of them.
    TqxNRecordHash triples;
    for (int i = 0; i < 3; ++i)
        triples.AddTable(nullptr);
    std::set<uint32_t> buckets;
    for (int64_t a = 1; a <= 30; ++a)
        for (int64_t b = 1; b <= 30; ++b)
            for (int64_t c = 1; c <= 30; ++c) {
                // The high half is 1 in each ID, so only the low bits tell the 27,000 tuples
                // apart.
                const int64_t ids[3] = {0x100000000 + a, 0x100000000 + b, 0x100000000 + c};
                buckets.insert(triples.BucketOf(ids));
            }
    EXPECT_GT(buckets.size(), 12000u);
    hash.AddIDs(key);
    EXPECT_TRUE(hash.ExistsIDs(key));
    EXPECT_FALSE(hash.ExistsIDs(key2));

    // Past the last size: 2n + 1, or 2n + 3 when that is divisible by 3.
    TqxNRecordHash big;
    big.AddTable(nullptr);
    // Placing the table at the last listed size with only 5 buckets reaches the growth beyond the
    // list with few keys: 5 * 4 = 20 keys fit, and the 21st gives 2 * 5 + 1 = 11.
    big.bhtHashSizeIndex = 15;
    big.bhtTable.assign(5, nullptr);
    for (int64_t id = 0; id <= 20; ++id)
        big.AddIDs(&id);
    EXPECT_EQ(big.BucketCount(), 11);
    // 11 buckets take 44 keys, and ID 44 is the 45th; in the same way 23 buckets take 92, and ID
    // 92 is the 93rd.
    for (int64_t id = 21; id <= 44; ++id)
        big.AddIDs(&id);
    // 2 * 11 + 1 = 23.
    EXPECT_EQ(big.BucketCount(), 23);
    for (int64_t id = 45; id <= 92; ++id)
        big.AddIDs(&id);
    // 2 * 23 + 1 = 47.
    EXPECT_EQ(big.BucketCount(), 47);
    TqxNRecordHash third;
    third.AddTable(nullptr);
    third.bhtHashSizeIndex = 15;
    third.bhtTable.assign(4, nullptr);
    // 4 buckets take 16 keys, and ID 16 is the 17th.
    for (int64_t id = 0; id <= 16; ++id)
        third.AddIDs(&id);
    // 2 * 4 + 1 = 9 is divisible by 3: 11.
    EXPECT_EQ(third.BucketCount(), 11);
    for (int64_t id = 0; id <= 16; ++id)
        EXPECT_TRUE(third.ExistsIDs(&id));
}

class RecordHashTables : public ProxyTest {};

// Two proxies are opened on one table, each with a position of its own, so the tuple is the pair
// of their current records: moving b alone makes a new tuple.
TEST_F(RecordHashTables, TuplesOfTheTablesCurrentRecords) {
    Build(u"a", [](TqxDataDictionary& d) { AddIdABCNazwa(d); });
    std::unique_ptr<TqxSqlServerTableProxy> a(Open(u"a")), b(Open(u"a"));
    for (int i = 0; i < 3; ++i) {
        a->Insert();
        a->Post(false);
    }
    TqxNRecordHash hash;
    hash.AddTable(a.get());
    hash.AddTable(b.get());
    ASSERT_TRUE(a->First());
    ASSERT_TRUE(b->First());
    EXPECT_FALSE(hash.Exists());
    hash.Add();
    hash.Add();
    EXPECT_EQ(hash.bhtCount, 1);
    EXPECT_TRUE(hash.Exists());
    ASSERT_TRUE(b->Next());
    EXPECT_FALSE(hash.Exists());
    hash.Add();
    EXPECT_EQ(hash.bhtCount, 2);
    // The IDs stand in the order of the AddTable calls.
    const int64_t pair[2] = {a->GetCurrentRecordID(), b->GetCurrentRecordID()};
    EXPECT_TRUE(hash.ExistsIDs(pair));
}

} // namespace qxsqlRefNrSet_test

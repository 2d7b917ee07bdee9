#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/indices/qxseSimpleIndicesEngine.h"
#include "engine/storage/keys/qxsrBookmarks.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseBstarTreeIndexEngine_test {

using TBytes = std::vector<uint8_t>;
using H = TqxSimpleIndicesHeader;

TEST(BstarTreeGeometry, NodeCapacitiesFollowTheKeyAndTheBlock) {
    struct Case {
        uint32_t usable, key;
        bool dups, refs;
        uint16_t desc, nodeKey, internal, leaf;
    };
    const Case cases[] = {
        {4092, 10, false, false, 10, 10, 289, 225}, // the format's own example
        {4092, 10, true, false, 10, 18, 184, 225},  // duplicates: references in internal keys
        {4092, 8, true, true, 8, 8, 337, 506},      // reference keys are unique already
        {4092, 33, false, false, 36, 36, 101, 92},  // above 32 bytes rounded to 4
        {65532, 5, true, false, 5, 13, 3852, 5037},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.usable << "/" << c.key);
        const TqxBstarTreeGeometry g =
            TqxBstarTreeGeometry::Compute(c.usable, c.key, c.dups, c.refs);
        EXPECT_EQ(g.ieDescKeyLength, c.desc);
        EXPECT_EQ(g.ieNodeKeyLength, c.nodeKey);
        EXPECT_EQ(g.ieMaxInternalNodeKeyCount, c.internal);
        EXPECT_EQ(g.ieMaxLeafNodeKeyCount, c.leaf);
    }
}

TEST(BstarTreeGeometry, FewerThanFourInternalOrThreeLeafEntriesAreRefused) {
    // 4 internal entries of a unique 100-byte key need 44 + 4 x 104 bytes;
    // 3 leaf entries 40 + 3 x 108.
    EXPECT_NO_THROW(TqxBstarTreeGeometry::Compute(460, 100, false, false));
    EXPECT_EQ(codeOf([] { TqxBstarTreeGeometry::Compute(459, 100, false, false); }),
              qxeCorruptHeader);
    EXPECT_EQ(codeOf([] { TqxBstarTreeGeometry::Compute(4092, 1400, false, false); }),
              qxeCorruptHeader);
    EXPECT_EQ(codeOf([] { TqxBstarTreeGeometry::Compute(4092, 0, false, false); }),
              qxeCorruptHeader);
}

// ---- range estimates ----

TEST(BstarTreeEstimate, LeafFillFromTheHeaderCounts) {
    using E = TqxBstarTreeEstimate;
    // Root leaf, one and two internal levels: the closed forms.
    EXPECT_DOUBLE_EQ(E::LeafFill(0, 1, 50, 50, 100, 80), 0.5);
    EXPECT_DOUBLE_EQ(E::LeafFill(1, 11, 600, 9, 100, 80), 0.6);
    EXPECT_DOUBLE_EQ(E::LeafFill(2, 200, 9000, 9, 100, 80), 9000.0 / (100 * (200 - 10 - 1)));
    // A consistent deep tree converges (in four rounds) to about half-full
    // leaves.
    EXPECT_NEAR(E::LeafFill(3, 2000, 100000, 9, 100, 80), 0.4942, 0.0005);
    EXPECT_NEAR(E::LeafFill(4, 200000, 10000000, 9, 100, 80), 0.4740, 0.0005);
    // Damaged counts: zero or negative denominators, roots of negative
    // numbers, absurd depths. Each gives a finite fill, never a hang.
    struct Case {
        int32_t level;
        double pages, keys, root, maxLeaf, maxInternal;
    };
    const Case cases[] = {
        {0, 1, 50, 0, 0, 80},         {1, 1, 50, 0, 100, 80},     {1, 0, 50, 0, 100, 80},
        {2, 5, 50, 9, 100, 80},       {2, 11, 50, 9, 100, 80},    {3, 1, 50, 9, 100, 80},
        {3, 2000, 50, -1, 100, 80},   {3, 2000, 50, -7, 100, 80}, {4, 1e9, 1e9, 0, 100, 0},
        {60, 1e9, 1e9, 3, 100, 4000}, {-2, 5, 5, 5, 5, 5},        {5, 1e6, -5, 3, 100, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.pages << " " << c.root);
        const double fill = E::LeafFill(c.level, c.pages, c.keys, c.root, c.maxLeaf, c.maxInternal);
        EXPECT_TRUE(std::isfinite(fill));
        EXPECT_GE(fill, 0);
    }
}

TEST(BstarTreeEstimate, KeysBetweenTwoPathsWeightedByLevel) {
    using E = TqxBstarTreeEstimate;
    using L = TqxBstarTreeEstimateLevel;
    // Root 1 (3 keys), slots 0 and 1; leaves 2 (window 10..29, slot 15) and
    // 3 (window 5..24, slot 9). Leaf: inside 2 + 15 + 4, outside 5 + 16;
    // root with w = 100 x 0.5: inside + 50, outside + 50 + 100.
    const std::vector<L> first = {{1, 0, 3, 0}, {2, 10, 20, 15}};
    const std::vector<L> second = {{1, 0, 3, 1}, {3, 5, 20, 9}};
    EXPECT_EQ(E::Count(first, second, 1000, 0.5, 100, 80), 71 * 1000 / 242);
    // Never above the key count, 0 for what cannot be compared.
    EXPECT_EQ(E::Count(first, second, 10, 0.5, 100, 80), 71 * 10 / 242);
    EXPECT_EQ(E::Count(first, {{3, 5, 20, 9}}, 1000, 0.5, 100, 80), 0);
    EXPECT_EQ(E::Count(first, second, 0, 0.5, 100, 80), 0);
    EXPECT_EQ(E::Count(first, second, -4, 0.5, 100, 80), 0);
    EXPECT_EQ(E::Count({}, {}, 1000, 0.5, 100, 80), 0);
    EXPECT_EQ(E::Count(first, second, 1000, std::nan(""), 100, 80), 0);
    // Slots outside their windows (a damaged node) make no negative count.
    const std::vector<L> bad = {{1, 0, 3, 0}, {2, 10, -400, 15}};
    EXPECT_GE(E::Count(bad, second, 1000, 0.5, 100, 80), 0);
    EXPECT_LE(E::Count(second, bad, 1000, 0.5, 100, 80), 1000);
}

// A table of records (N Int32, S ShortString) with indices over them, on the
// in-memory file double and the block cache.
class BstarTree : public testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        fields_.AddField(u"N", u"", qxtInt32, 0, 0, false);
        fields_.AddField(u"S", u"", qxtShortString, 200, 0, false);
        // Without the sequential-access index every new dictionary has.
        dictionary_.IndicesDescriptor()->RemoveIndex(0);
    }
    void TearDown() override {
        indices_.reset();
        records_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // An index over the fields aFields (0 N, 1 S).
    TqxIndexDescriptor* AddIndex(std::u16string aName, TqxIndexDups aDups,
                                 std::vector<int32_t> aFields) {
        TqxIndexDescriptor* index = dictionary_.EnsureIndicesDescriptor()->AddIndex(
            aName, 0, aDups, u"", &TqxCompKeyDescriptor::StaticClass());
        auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
        for (int32_t field : aFields)
            key.Add(field);
        return index;
    }
    void Create(TqxBlockSize aBlockSize = qxbs4k) {
        table_.Create(aBlockSize);
        Open(table_.Trans());
    }
    void Open(TqxBaseTransaction* aTrans) {
        indices_.reset();
        if (withRecords_) {
            records_.reset();
            records_ = TqxBaseRecordEngine::CreateEngine(dictionary_, table_.Files(), aTrans);
        }
        indices_ =
            TqxBaseIndicesEngine::CreateEngine(dictionary_, table_.Files(), records_.get(), aTrans);
    }
    void Reopen() { Reopen(table_.Save()); }
    // The table as aBytes hold it (one saved before).
    void Reopen(const std::string& aBytes) {
        indices_.reset();
        ASSERT_EQ(table_.Open(aBytes), 0u);
        Open(nullptr);
    }
    TqxStaticKeyBstarTreeIndexEngine& Index(int32_t aIndex) {
        return static_cast<TqxStaticKeyBstarTreeIndexEngine&>(*indices_->biseGetIndex(aIndex));
    }
    TqxSimpleIndicesEngine& Indices() { return static_cast<TqxSimpleIndicesEngine&>(*indices_); }
    // N, and S as N in six digits (so that both order alike); a null N
    // when aNull.
    TBytes Record(int32_t aN, bool aNull = false) {
        TBytes record(size_t(fields_.GetRecordLength()));
        fields_.InitRecord(record.data());
        if (!aNull) {
            fields_.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(aN));
            char text[16];
            std::snprintf(text, sizeof text, "%06d", aN + 500000);
            fields_.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(qxUtf8ToUtf16(text)));
        }
        return record;
    }
    TBytes Key(int32_t aIndex, const TBytes& aRecord, TqxRefNr aRefNr = 0) {
        TBytes key(Index(aIndex).bieKeyEngine->KeyLength());
        EXPECT_EQ(Index(aIndex).bieKeyEngine->BuildKey(aRecord.data(), key.data(), aRefNr, true),
                  0u);
        return key;
    }
    bool Insert(int32_t aIndex, int32_t aN, TqxRefNr aRefNr, TqxBaseIndexPath* aPath = nullptr) {
        return Index(aIndex).InsertKey(trans(), Key(aIndex, Record(aN), aRefNr).data(), aRefNr,
                                       aPath);
    }
    bool Delete(int32_t aIndex, int32_t aN, TqxRefNr aRefNr, TqxBaseIndexPath* aPath = nullptr) {
        return Index(aIndex).DeleteKey(trans(), Key(aIndex, Record(aN), aRefNr).data(), aRefNr,
                                       aPath);
    }
    std::unique_ptr<TqxBaseIndexPath> Path(int32_t aIndex) {
        return Index(aIndex).CreateIndexPath();
    }
    // The references in index order, walked forward (backward with
    // aBackward) from the start.
    std::vector<TqxRefNr> Walk(int32_t aIndex, bool aBackward = false) {
        auto path = Path(aIndex);
        std::vector<TqxRefNr> refs;
        if (aBackward) {
            path->SetToEof();
            while (Index(aIndex).PrevKey(trans(), *path, nullptr))
                refs.push_back(path->RefNr);
            std::reverse(refs.begin(), refs.end());
        } else {
            path->SetToBof();
            while (Index(aIndex).NextKey(trans(), *path, nullptr))
                refs.push_back(path->RefNr);
        }
        return refs;
    }
    bool Find(int32_t aIndex, int32_t aN, TqxSearchKeyAction aAction, TqxBaseIndexPath& aPath,
              TqxRefNr aRefNr = 0) {
        return Index(aIndex).FindKey(trans(), Key(aIndex, Record(aN)).data(), 0, 0, aRefNr, aPath,
                                     aAction, nullptr);
    }
    // A path of index 0 standing where aKey is or was: NextKey takes it to
    // the first of aKeys after aKey and PrevKey a copy of it to the last
    // before aKey, each failing where there is none.
    void ExpectBetween(TqxBaseIndexPath& aPath, const std::set<std::pair<int32_t, TqxRefNr>>& aKeys,
                       const std::pair<int32_t, TqxRefNr>& aKey) {
        auto back = aPath.Duplicate();
        const auto after = aKeys.upper_bound(aKey);
        if (after == aKeys.end()) {
            EXPECT_FALSE(Index(0).NextKey(trans(), aPath, nullptr));
        } else {
            ASSERT_TRUE(Index(0).NextKey(trans(), aPath, nullptr));
            EXPECT_EQ(aPath.RefNr, after->second);
        }
        const auto before = aKeys.lower_bound(aKey);
        if (before == aKeys.begin()) {
            EXPECT_FALSE(Index(0).PrevKey(trans(), *back, nullptr));
        } else {
            ASSERT_TRUE(Index(0).PrevKey(trans(), *back, nullptr));
            EXPECT_EQ(back->RefNr, std::prev(before)->second);
        }
    }
    // Header block entries of file 0.
    TqxBlockNumber HeaderBlock() {
        return qxGetLE32(table_.Block(0).data() + Indices().ineHeaderSection[0]);
    }
    TBytes HeaderEntries() {
        const TBytes block = table_.Block(HeaderBlock());
        return TBytes(block.begin() + H::kKeyLenOffset, block.begin() + H::kEnd);
    }
    uint32_t Entry(uint32_t aOffset, uint32_t aWidth, uint32_t aIndex) {
        const TBytes block = table_.Block(HeaderBlock());
        return aWidth == 2 ? qxGetLE16(block.data() + aOffset + 2 * aIndex)
                           : qxGetLE32(block.data() + aOffset + 4 * aIndex);
    }
    TqxBaseTransaction* trans() { return table_.Trans(); }

    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxServerDataDict dictionary_;
    TqxFieldsDescriptor& fields_ = *dictionary_.FieldsDescriptor();
    std::unique_ptr<TqxBaseIndicesEngine> indices_;
    // Set before Create for a table whose records are stored too.
    bool withRecords_ = false;
    std::unique_ptr<TqxBaseRecordEngine> records_;
};

// ---- the index header block ----

TEST_F(BstarTree, ANewTableHasOneHeaderBlockWithAnEntryPerIndex) {
    AddIndex(u"A", idAll, {0});
    AddIndex(u"B", idNone, {1});
    Create();
    const TqxBlockNumber block = HeaderBlock();
    ASSERT_NE(block, qxNoBlockNumber);
    const TBytes raw = table_.Block(block);
    EXPECT_EQ(qxGetLE32(raw.data()), qxIndexBlockSignature);
    EXPECT_EQ(raw[36], 0);
    EXPECT_EQ(Entry(H::kKeyLenOffset, 2, 0), 5u);   // a flag byte and the integer
    EXPECT_EQ(Entry(H::kKeyLenOffset, 2, 1), 202u); // flags, length byte and 200 units
    for (uint32_t i = 0; i < H::kEntries; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Entry(H::kRootOffset, 4, i), qxNoBlockNumber);
        EXPECT_EQ(Entry(H::kKeyCountOffset, 4, i), 0u);
        EXPECT_EQ(Entry(H::kPageCountOffset, 4, i), 0u);
        if (i >= 2) {
            EXPECT_EQ(Entry(H::kKeyLenOffset, 2, i), 0u);
        }
    }
    // A third index later fills entry 2 of the same block.
    AddIndex(u"C", idAll, {1, 0});
    indices_->AddIndex(trans(), 2);
    EXPECT_EQ(HeaderBlock(), block);
    EXPECT_EQ(Entry(H::kKeyLenOffset, 2, 2), 206u);
    EXPECT_EQ(Entry(H::kRootOffset, 4, 2), qxNoBlockNumber);
    Reopen();
    EXPECT_EQ(indices_->GetIndexCount(), 3);
}

TEST_F(BstarTree, RemovingAnIndexMovesTheLaterEntriesDownAndRenumbersTheirEngines) {
    AddIndex(u"A", idAll, {0});
    AddIndex(u"B", idAll, {1});
    AddIndex(u"C", idAll, {1, 0});
    Create();
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t n = 0; n < 40 * (i + 1); ++n)
            ASSERT_TRUE(Insert(i, n, n + 1));
    const TBytes before = HeaderEntries();
    const auto entry = [&](const TBytes& aEntries, uint32_t aOffset, uint32_t aWidth,
                           uint32_t aIndex) {
        const uint8_t* p = aEntries.data() + aOffset - H::kKeyLenOffset + aWidth * aIndex;
        return aWidth == 2 ? uint32_t(qxGetLE16(p)) : qxGetLE32(p);
    };
    dictionary_.IndicesDescriptor()->RemoveIndex(0);
    indices_->RemoveIndex(trans(), 0);
    const TBytes after = HeaderEntries();
    for (const auto& [offset, width] : {std::pair{H::kKeyLenOffset, 2u},
                                        {H::kKeyCountOffset, 4u},
                                        {H::kRootOffset, 4u},
                                        {H::kPageCountOffset, 4u}}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(entry(after, offset, width, 0), entry(before, offset, width, 1));
        EXPECT_EQ(entry(after, offset, width, 1), entry(before, offset, width, 2));
        EXPECT_EQ(entry(after, offset, width, 2), offset == H::kRootOffset ? qxNoBlockNumber : 0u);
    }
    EXPECT_EQ(entry(after, H::kKeyCountOffset, 4, 1), 120u);
    ASSERT_EQ(indices_->GetIndexCount(), 2);
    EXPECT_EQ(Index(1).bieIndexNumber, 1);
    EXPECT_EQ(Index(1).bieBookmarkHandler->IndexID(), 1);
    EXPECT_EQ(Index(1).bieIndexName, u"C");
    EXPECT_EQ(Walk(1).size(), 120u);
    Index(0).CheckTree(trans());
    Index(1).CheckTree(trans());
    Reopen();
    EXPECT_EQ(Walk(1).size(), 120u);
}

TEST_F(BstarTree, AddingOrRemovingOutOfStepWithTheDictionaryIsRefused) {
    AddIndex(u"A", idAll, {0});
    Create();
    EXPECT_EQ(codeOf([&] { indices_->AddIndex(trans(), 0); }), qxeIndexNumberOutOfRange);
    EXPECT_EQ(codeOf([&] { indices_->AddIndex(trans(), 1); }), qxeIndexNumberOutOfRange);
    EXPECT_EQ(codeOf([&] { indices_->RemoveIndex(trans(), 0); }), qxeIndexNumberOutOfRange);
    dictionary_.IndicesDescriptor()->RemoveIndex(0);
    EXPECT_EQ(codeOf([&] { indices_->RemoveIndex(trans(), 1); }), qxeIndexNumberOutOfRange);
    EXPECT_EQ(codeOf([&] { indices_->RemoveIndex(trans(), 0); }), 0u);
    EXPECT_EQ(indices_->CreateBulkBuilder(trans()), nullptr);
}

TEST_F(BstarTree, ATableWhoseIndexNoLongerMatchesItsFileIsRefused) {
    TqxIndexDescriptor* index = AddIndex(u"A", idAll, {0});
    Create();
    const std::string bytes = table_.Save();
    indices_.reset();
    // Another key length than the one stored.
    static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()).Add(1);
    ASSERT_EQ(table_.Open(bytes), 0u);
    EXPECT_EQ(codeOf([&] { Open(nullptr); }), qxeCorruptHeader);
    // No header block at all.
    static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()).Delete(1);
    std::string damaged = bytes;
    ASSERT_EQ(table_.Open(bytes), 0u);
    Open(nullptr);
    const uint16_t section = Indices().ineHeaderSection[0];
    indices_.reset();
    qxPutLE32(reinterpret_cast<uint8_t*>(damaged.data()) + section, qxNoBlockNumber);
    ASSERT_EQ(table_.Open(damaged), 0u);
    EXPECT_EQ(codeOf([&] { Open(nullptr); }), qxeCorruptHeader);
}

TEST_F(BstarTree, AGeometryTheBlockCannotHoldIsRefusedWhenTheTableOpens) {
    // A unique key of 1 + 2 x 255 + ... bytes: 4 internal entries do not fit
    // a 4 KB block.
    fields_.AddField(u"T", u"", qxtShortString, 255, 0, false);
    fields_.AddField(u"U", u"", qxtShortString, 255, 0, false);
    fields_.AddField(u"V", u"", qxtShortString, 255, 0, false);
    fields_.AddField(u"W", u"", qxtShortString, 255, 0, false);
    AddIndex(u"Wide", idNone, {2, 3, 4, 5});
    table_.Create(qxbs4k);
    EXPECT_EQ(codeOf([&] { Open(trans()); }), qxeCorruptHeader);
    // The dictionary's check raises the index file's block size instead.
    TqxFileDescriptor* file = dictionary_.FilesDescriptor()->File(0);
    file->SetBlockSize(qxbs4k);
    TqxBaseSubEngine::CheckValidAll(dictionary_);
    EXPECT_EQ(file->BlockSize(), qxbs8k);
}

TEST_F(BstarTree, AKeyNoBlockSizeCanHoldIsRefusedByTheDictionaryCheck) {
    std::vector<int32_t> wide;
    for (int32_t i = 0; i < 70; ++i) {
        fields_.AddField(u"T" + qxIntToStr(i), u"", qxtShortString, 255, 0, false);
        wide.push_back(2 + i);
    }
    AddIndex(u"Huge", idAll, wide);
    EXPECT_EQ(qxTestTextOf([&] { TqxBaseSubEngine::CheckValidAll(dictionary_); }),
              "Maximum key size has been exceeded. Index: #0 Huge");
}

TEST_F(BstarTree, UnknownEngineNamesAreRefusedWithTheirFamily) {
    TqxIndexDescriptor* index = AddIndex(u"A", idAll, {0});
    index->SetIndexEngine(u"Nope");
    EXPECT_EQ(qxTestTextOf([&] { TqxBaseSubEngine::CheckValidAll(dictionary_); }),
              "Unknown Index engine: \"Nope\"");
    table_.Create();
    EXPECT_EQ(codeOf([&] { Open(trans()); }), qxeSubEngineNotSupported);
    index->SetIndexEngine(qxDefaultIndexEngine);
    dictionary_.IndicesDescriptor()->SetIndicesEngine(u"Nix");
    EXPECT_EQ(qxTestTextOf([&] { Open(trans()); }), "Unknown Indices engine: \"Nix\"");
}

// ---- inserting, finding, stepping ----

TEST_F(BstarTree, TheFirstKeyGoesToTheMiddleSlotOfTheRootLeaf) {
    AddIndex(u"A", idAll, {0});
    Create();
    auto path = Path(0);
    ASSERT_TRUE(Insert(0, 7, 70, path.get()));
    EXPECT_EQ(Index(0).GetKeyCount(trans()), 1u);
    const auto& bp = static_cast<TqxStaticKeyBstarTreeIndexPath&>(*path);
    const TBytes leaf = table_.Block(bp.bpipPage);
    const uint16_t middle = Index(0).Geometry().ieMaxLeafNodeKeyCount / 2;
    EXPECT_EQ(qxGetLE16(leaf.data() + 32), middle);
    EXPECT_EQ(qxGetLE16(leaf.data() + 34), 1);
    EXPECT_EQ(leaf[36], 2);
    EXPECT_EQ(bp.bpipItem, middle);
    EXPECT_TRUE(path->IsOnKey());
    EXPECT_EQ(path->RefNr, 70);
    EXPECT_EQ(Entry(H::kPageCountOffset, 4, 0), 1u);
}

TEST_F(BstarTree, AFullLeafSplitsAtHalfItsCapacity) {
    AddIndex(u"S", idNone, {1}); // 19 keys to a leaf
    Create();
    const int32_t max = Index(0).Geometry().ieMaxLeafNodeKeyCount;
    ASSERT_EQ(max, 19);
    for (int32_t n = 0; n < max; ++n)
        ASSERT_TRUE(Insert(0, 2 * n, n + 1));
    auto path = Path(0);
    ASSERT_TRUE(Insert(0, 2 * max - 3, max + 1, path.get()));
    const auto& bp = static_cast<TqxStaticKeyBstarTreeIndexPath&>(*path);
    // 19 is odd and the new key goes right, before the last one: the old
    // leaf keeps 10 keys, the new one starts at slot 5 with the other 9 and
    // the new key.
    const TBytes right = table_.Block(bp.bpipPage);
    EXPECT_EQ(qxGetLE16(right.data() + 32), 5);
    EXPECT_EQ(qxGetLE16(right.data() + 34), 10);
    const TBytes left = table_.Block(qxGetLE32(right.data() + 24));
    EXPECT_EQ(qxGetLE16(left.data() + 32), 0);
    EXPECT_EQ(qxGetLE16(left.data() + 34), 10);
    EXPECT_EQ(qxGetLE32(left.data() + 28), bp.bpipPage);
    EXPECT_EQ(Entry(H::kPageCountOffset, 4, 0), 3u);
    Index(0).CheckTree(trans());
}

// Keys arriving in rising order go straight to the last leaf the insert
// before left; whatever happened to that leaf since (rolled back, emptied,
// freed, no longer last, the next key not after its last one) sends the
// insert down from the root instead, and the tree stays whole.
TEST_F(BstarTree, RisingKeysAfterTheLastLeafChangedUnderThem) {
    struct Case {
        const char* name;
        // Between a committed rising run of keys 0..199 and one of 400..599.
        std::function<void(std::set<int32_t>&)> between;
    };
    const auto insert = [this](std::set<int32_t>& aKeys, int32_t aN) {
        ASSERT_TRUE(Insert(0, aN, aN + 1));
        aKeys.insert(aN);
    };
    const auto erase = [this](std::set<int32_t>& aKeys, int32_t aN) {
        ASSERT_TRUE(Delete(0, aN, aN + 1));
        aKeys.erase(aN);
    };
    const std::vector<Case> cases = {
        {"a rising run rolled back",
         [&](std::set<int32_t>& aKeys) {
             std::set<int32_t> lost = aKeys;
             for (int32_t n = 200; n < 300; ++n)
                 insert(lost, n);
             table_.Rollback();
         }},
        {"the last keys deleted, then smaller ones added",
         [&](std::set<int32_t>& aKeys) {
             for (int32_t n = 199; n >= 150; --n)
                 erase(aKeys, n);
             for (int32_t n = 120; n < 130; ++n)
                 erase(aKeys, n);
             for (int32_t n = 120; n < 130; ++n)
                 insert(aKeys, n);
         }},
        {"every key deleted",
         [&](std::set<int32_t>& aKeys) {
             Index(0).DeleteAllKeys(trans());
             aKeys.clear();
         }},
        {"a key before the last leaf",
         [&](std::set<int32_t>& aKeys) { insert(aKeys, -5); }},
        {"a key equal to the last one",
         [&](std::set<int32_t>& aKeys) {
             EXPECT_FALSE(Insert(0, 199, 9999));
             (void)aKeys;
         }},
    };
    AddIndex(u"S", idNone, {1}); // 19 keys to a leaf
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        indices_.reset();
        Create();
        std::set<int32_t> keys;
        for (int32_t n = 0; n < 200; ++n)
            ASSERT_NO_FATAL_FAILURE(insert(keys, n));
        table_.Commit();
        ASSERT_NO_FATAL_FAILURE(c.between(keys));
        for (int32_t n = 400; n < 600; ++n)
            ASSERT_NO_FATAL_FAILURE(insert(keys, n));
        Index(0).CheckTree(trans());
        std::vector<TqxRefNr> want;
        for (const int32_t n : keys)
            want.push_back(n + 1);
        EXPECT_EQ(Walk(0), want);
        EXPECT_EQ(Index(0).GetKeyCount(trans()), keys.size());
        table_.Commit();
    }
}

// Keys arriving in falling order (the record numbers of freed slots taken
// again) go before the first leaf's first key, also after the first leaf
// changed under them.
TEST_F(BstarTree, FallingKeysBeforeTheFirstLeafChangedUnderThem) {
    struct Case {
        const char* name;
        // Between a committed falling run of keys 999..800 and one of
        // 599..400.
        std::function<void(std::set<int32_t>&)> between;
    };
    const auto insert = [this](std::set<int32_t>& aKeys, int32_t aN) {
        ASSERT_TRUE(Insert(0, aN, aN + 1));
        aKeys.insert(aN);
    };
    const auto erase = [this](std::set<int32_t>& aKeys, int32_t aN) {
        ASSERT_TRUE(Delete(0, aN, aN + 1));
        aKeys.erase(aN);
    };
    const std::vector<Case> cases = {
        {"nothing", [](std::set<int32_t>&) {}},
        {"a falling run rolled back",
         [&](std::set<int32_t>& aKeys) {
             std::set<int32_t> lost = aKeys;
             for (int32_t n = 799; n >= 700; --n)
                 insert(lost, n);
             table_.Rollback();
         }},
        {"the first keys deleted, then larger ones added",
         [&](std::set<int32_t>& aKeys) {
             for (int32_t n = 800; n < 850; ++n)
                 erase(aKeys, n);
             for (int32_t n = 870; n < 880; ++n)
                 erase(aKeys, n);
             for (int32_t n = 879; n >= 870; --n)
                 insert(aKeys, n);
         }},
        {"every key deleted",
         [&](std::set<int32_t>& aKeys) {
             Index(0).DeleteAllKeys(trans());
             aKeys.clear();
         }},
        {"a key after the last leaf",
         [&](std::set<int32_t>& aKeys) { insert(aKeys, 5000); }},
        {"a key equal to the first one",
         [&](std::set<int32_t>& aKeys) {
             EXPECT_FALSE(Insert(0, 800, 9999));
             (void)aKeys;
         }},
    };
    AddIndex(u"S", idNone, {1}); // 19 keys to a leaf
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        indices_.reset();
        Create();
        std::set<int32_t> keys;
        for (int32_t n = 999; n >= 800; --n)
            ASSERT_NO_FATAL_FAILURE(insert(keys, n));
        table_.Commit();
        ASSERT_NO_FATAL_FAILURE(c.between(keys));
        for (int32_t n = 599; n >= 400; --n) {
            ASSERT_NO_FATAL_FAILURE(insert(keys, n));
            // The first key again is refused wherever it stands.
            if (n % 50 == 0) {
                EXPECT_FALSE(Insert(0, n, 9999));
            }
        }
        Index(0).CheckTree(trans());
        std::vector<TqxRefNr> want;
        for (const int32_t n : keys)
            want.push_back(n + 1);
        EXPECT_EQ(Walk(0), want);
        EXPECT_EQ(Index(0).GetKeyCount(trans()), keys.size());
        table_.Commit();
    }
}

TEST_F(BstarTree, KeysArrivingInRisingOrderLeaveTheirNodesFull) {
    // Unique keys; keys with their references (duplicates), whose references
    // rise too.
    AddIndex(u"S", idNone, {1});
    AddIndex(u"Dups", idAll, {1});
    Create();
    for (int32_t index : {0, 1}) {
        SCOPED_TRACE(index);
        const int32_t max = Index(index).Geometry().ieMaxLeafNodeKeyCount;
        const int32_t imax = Index(index).Geometry().ieMaxInternalNodeKeyCount;
        // Enough leaves that the internal nodes split too.
        const int32_t keys = max * imax * 3 + 5;
        for (int32_t n = 0; n < keys; ++n)
            ASSERT_TRUE(Insert(index, n, n + 1));
        // Every leaf but the last is full; every internal node but the last
        // of its level has imax children, the last up to imax + 1.
        const uint32_t leaves = uint32_t((keys + max - 1) / max);
        uint32_t internal = 0;
        for (uint32_t level = leaves; level > 1;) {
            level = (level - 1 + uint32_t(imax) - 1) / uint32_t(imax);
            internal += level;
        }
        EXPECT_EQ(Entry(H::kPageCountOffset, 4, uint32_t(index)), leaves + internal);
        Index(index).CheckTree(trans());
        const std::vector<TqxRefNr> refs = Walk(index);
        ASSERT_EQ(refs.size(), size_t(keys));
        for (int32_t n = 0; n < keys; ++n)
            ASSERT_EQ(refs[size_t(n)], n + 1);
    }
}

TEST_F(BstarTree, DuplicateRulesOfTheThreeKindsOfIndex) {
    AddIndex(u"Unique", idNone, {0});
    AddIndex(u"Dups", idAll, {0});
    AddIndex(u"NullDups", idNull, {0});
    Create();
    EXPECT_TRUE(Insert(0, 5, 1));
    EXPECT_FALSE(Insert(0, 5, 2));
    EXPECT_TRUE(Insert(1, 5, 1));
    EXPECT_TRUE(Insert(1, 5, 2));
    EXPECT_FALSE(Insert(1, 5, 2));
    EXPECT_TRUE(Insert(2, 5, 1));
    EXPECT_FALSE(Insert(2, 5, 2));
    // Null keys may repeat where only nulls may.
    TqxStaticKeyBstarTreeIndexEngine& nullDups = Index(2);
    const TBytes null = Key(2, Record(0, true));
    EXPECT_TRUE(nullDups.InsertKey(trans(), null.data(), 3, nullptr));
    EXPECT_TRUE(nullDups.InsertKey(trans(), null.data(), 4, nullptr));
    EXPECT_FALSE(nullDups.InsertKey(trans(), null.data(), 4, nullptr));
    // Across leaves too: fill several leaves, then try each neighbour.
    for (int32_t n = 100; n < 2000; ++n)
        ASSERT_TRUE(Insert(2, n, n));
    for (int32_t n = 100; n < 2000; n += 37)
        EXPECT_FALSE(Insert(2, n, n % 2 == 1 ? n + 100000 : 1));
    nullDups.CheckTree(trans());
}

TEST_F(BstarTree, FindKeyActions) {
    AddIndex(u"Dups", idAll, {0});
    Create();
    auto path = Path(0);
    // Empty: upward actions end at the end, downward at the beginning.
    EXPECT_TRUE(Find(0, 5, skaGreaterEqual, *path));
    EXPECT_TRUE(path->IsEof());
    EXPECT_TRUE(Find(0, 5, skaSmaller, *path));
    EXPECT_TRUE(path->IsBof());
    EXPECT_FALSE(Find(0, 5, skaEqualFirst, *path));
    // Keys 10 x3 (refs 1..3), 20 x3 (refs 4..6), 30 x3 (refs 7..9), over
    // several leaves when padded with many 20s.
    TqxRefNr ref = 0;
    for (int32_t n : {10, 20, 30})
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(Insert(0, n, ++ref));
    for (TqxRefNr r = 100; r < 1000; ++r)
        ASSERT_TRUE(Insert(0, 20, r));
    struct Case {
        int32_t n;
        TqxSearchKeyAction action;
        bool result;
        TqxRefNr ref; // 0: at end, -1: at beginning, -2: on a crack
    };
    const Case cases[] = {
        {20, skaEqualFirst, true, 4},   {20, skaEqualLast, true, 999},
        {20, skaGreater, true, 7},      {20, skaSmaller, true, 3},
        {20, skaGreaterEqual, true, 4}, {20, skaSmallerEqual, true, 999},
        {15, skaEqualFirst, false, -2}, {15, skaGreaterEqual, true, 4},
        {15, skaSmallerEqual, true, 3}, {30, skaGreater, true, 0},
        {10, skaSmaller, true, -1},     {35, skaGreaterEqual, true, 0},
        {5, skaSmaller, true, -1},      {10, skaAnyEqual, true, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << int(c.action));
        EXPECT_EQ(Find(0, c.n, c.action, *path), c.result);
        if (c.ref == 0)
            EXPECT_TRUE(path->IsEof());
        else if (c.ref == -1)
            EXPECT_TRUE(path->IsBof());
        else if (c.ref == -2)
            EXPECT_TRUE(path->IsOnCrack());
        else if (c.ref == -3)
            EXPECT_TRUE(path->IsOnKey() && path->RefNr >= 1 && path->RefNr <= 3);
        else
            EXPECT_EQ(path->RefNr, c.ref);
    }
    // With a reference the search is exact.
    EXPECT_TRUE(Find(0, 20, skaEqualFirst, *path, 500));
    EXPECT_EQ(path->RefNr, 500);
}

TEST_F(BstarTree, FindKeyOnAPrefixComparesOnlyThePrefix) {
    AddIndex(u"S", idAll, {1});      // S is N + 500000 in six digits
    AddIndex(u"NS", idNone, {0, 1}); // over several leaves
    Create();
    for (int32_t n = 0; n < 400; ++n) {
        ASSERT_TRUE(Insert(0, n, n + 1));
        ASSERT_TRUE(Insert(1, n, n + 1));
    }
    // Keys of no record that match on a prefix: N 150 with another S, and
    // an S that starts as those of N 100..199.
    TBytes other = Record(150);
    fields_.fsdSetFieldByIndexAsVariant(other.data(), 1, TqxVariant(std::u16string(u"zzz")));
    const TBytes n150 = Key(1, other);
    fields_.fsdSetFieldByIndexAsVariant(other.data(), 1, TqxVariant(std::u16string(u"5001zz")));
    const TBytes s1zz = Key(0, other);
    const TBytes s150 = Key(0, Record(150));
    struct Case {
        int32_t index;
        const TBytes& key;
        int32_t fieldCount, partialLen;
        TqxSearchKeyAction action;
        bool result;
        TqxRefNr ref; // 0: on a crack
    };
    const Case cases[] = {
        {0, s150, 0, 4, skaEqualFirst, true, 101}, // "5001": N 100..199
        {0, s150, 0, 4, skaEqualLast, true, 200},    {0, s150, 0, 4, skaGreater, true, 201},
        {0, s150, 0, 4, skaSmaller, true, 100},      {0, s1zz, 0, 4, skaEqualFirst, true, 101},
        {0, s1zz, 0, 4, skaGreater, true, 201},      {0, s1zz, 0, 0, skaEqualFirst, false, 0},
        {0, s150, 0, 0, skaEqualFirst, true, 151},   {0, s150, 1, 0, skaEqualLast, true, 151},
        {1, n150, 1, 0, skaEqualFirst, true, 151},   {1, n150, 1, 0, skaGreater, true, 152},
        {1, n150, 2, 0, skaEqualFirst, false, 0},    {1, n150, 0, 0, skaEqualFirst, false, 0},
        {1, n150, 0, 0, skaGreaterEqual, true, 152},
    };
    auto path = Path(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.fieldCount << "/" << c.partialLen
                                        << " " << int(c.action));
        path = Path(c.index);
        EXPECT_EQ(Index(c.index).FindKey(trans(), c.key.data(), c.fieldCount, c.partialLen, 0,
                                         *path, c.action, nullptr),
                  c.result);
        if (c.ref == 0)
            EXPECT_TRUE(path->IsOnCrack());
        else
            EXPECT_EQ(path->RefNr, c.ref);
    }
}

TEST_F(BstarTree, APathOnAKeyAnotherPathDeletedResumesAtTheNextKey) {
    AddIndex(u"S", idAll, {1});
    Create();
    for (int32_t n = 0; n < 300; ++n)
        ASSERT_TRUE(Insert(0, n, n + 1));
    struct Case {
        int32_t deleted;
        int32_t churn; // more keys deleted around it, forcing merges
    };
    for (const Case& c : {Case{150, 0}, Case{151, 30}, Case{18, 0}, Case{200, 40}}) {
        SCOPED_TRACE(c.deleted);
        auto path = Path(0);
        ASSERT_TRUE(Find(0, c.deleted, skaEqualFirst, *path));
        ASSERT_TRUE(Delete(0, c.deleted, c.deleted + 1));
        for (int32_t i = 1; i <= c.churn; ++i)
            if (i % 2 == 0) {
                ASSERT_TRUE(Delete(0, c.deleted - i, c.deleted - i + 1));
            }
        Index(0).ValidateIndexPath(trans(), *path);
        EXPECT_TRUE(path->IsDeleted());
        EXPECT_EQ(path->CheckCurrentState(), qxeRecordDeleted);
        ASSERT_TRUE(Index(0).NextKey(trans(), *path, nullptr));
        EXPECT_EQ(path->RefNr, c.deleted + 2);
        Index(0).CheckTree(trans());
    }
    // A path kept across splits made by inserts elsewhere stays on its key.
    auto path = Path(0);
    ASSERT_TRUE(Find(0, 100, skaEqualFirst, *path));
    for (int32_t n = 1000; n < 1400; ++n)
        ASSERT_TRUE(Insert(0, 99, n));
    ASSERT_TRUE(Index(0).NextKey(trans(), *path, nullptr));
    EXPECT_EQ(path->RefNr, 102);
    ASSERT_TRUE(Index(0).PrevKey(trans(), *path, nullptr));
    ASSERT_TRUE(Index(0).PrevKey(trans(), *path, nullptr));
    EXPECT_EQ(path->RefNr, 1399);
}

// A path that keeps its leaf from one step to the next (as a cursor's
// does) sees every change made to that leaf between two steps: keys put in
// beside it or taken out, its own key deleted, the leaf split under it.
TEST_F(BstarTree, AWalkKeepingItsLeafSeesChangesMadeBetweenTwoSteps) {
    AddIndex(u"S", idAll, {1});
    Create();
    // Even numbers 0..598, each with reference number + 1.
    std::set<std::pair<int32_t, TqxRefNr>> keys;
    for (int32_t n = 0; n < 600; n += 2) {
        ASSERT_TRUE(Insert(0, n, n + 1));
        keys.emplace(n, n + 1);
    }
    TqxRefNr nextRef = 10000;
    struct Case {
        const char* what;
        int32_t from;  // the key the walk stands on after its first step
        bool forward;
        std::vector<int32_t> inserted;
        std::vector<int32_t> deleted;
    };
    const std::vector<Case> cases = {
        {"nothing changed", 60, true, {}, {}},
        {"a key put in just ahead", 100, true, {101}, {}},
        {"a key put in just behind", 140, false, {139}, {}},
        {"the key ahead taken out", 180, true, {}, {182}},
        {"the key behind taken out", 220, false, {}, {218}},
        {"its own key taken out", 260, true, {}, {260}},
        {"its own key taken out, walking back", 300, false, {}, {300}},
        {"its leaf split by keys put in ahead", 340, true,
         std::vector<int32_t>(300, 341), {}},
        {"its leaf split by keys put in behind", 480, false,
         std::vector<int32_t>(300, 479), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = Path(0);
        path->bipKeptLeaf.Allow();
        // One step onto c.from, so that the path keeps its leaf.
        const int32_t start = c.forward ? c.from - 2 : c.from + 2;
        ASSERT_TRUE(Find(0, start, skaEqualFirst, *path));
        ASSERT_TRUE(c.forward ? Index(0).NextKey(trans(), *path, nullptr)
                              : Index(0).PrevKey(trans(), *path, nullptr));
        ASSERT_EQ(path->RefNr, c.from + 1);
        for (int32_t n : c.inserted) {
            ASSERT_TRUE(Insert(0, n, nextRef));
            keys.emplace(n, nextRef++);
        }
        for (int32_t n : c.deleted) {
            ASSERT_TRUE(Delete(0, n, n + 1));
            keys.erase({n, n + 1});
        }
        // The next five keys in the walk's direction, as the model has them.
        std::vector<TqxRefNr> expected;
        if (c.forward) {
            for (auto it = keys.upper_bound({c.from, c.from + 1});
                 it != keys.end() && expected.size() < 5; ++it)
                expected.push_back(it->second);
        } else {
            for (auto it = std::make_reverse_iterator(keys.lower_bound({c.from, c.from + 1}));
                 it != keys.rend() && expected.size() < 5; ++it)
                expected.push_back(it->second);
        }
        std::vector<TqxRefNr> walked;
        while (walked.size() < 5 && (c.forward ? Index(0).NextKey(trans(), *path, nullptr)
                                               : Index(0).PrevKey(trans(), *path, nullptr)))
            walked.push_back(path->RefNr);
        EXPECT_EQ(walked, expected);
        Index(0).CheckTree(trans());
    }
}

// A path takes its leaf's LSN, that of the transaction that last committed
// the leaf: leaves a commit created carry its LSN on disk, a leaf a later
// commit changed carries the later one, and a path kept across commits
// passes the quick check while its leaf is unchanged and follows the leaf
// when it changed.
TEST_F(BstarTree, PathsSeeTheLSNOfTheCommitThatLastWroteTheirLeaf) {
    AddIndex(u"N", idNone, {0});
    Create();
    const TqxLSN first = trans()->btLSN;
    for (int32_t n = 0; n < 1000; ++n)
        ASSERT_TRUE(Insert(0, n * 2, n + 1));
    const auto leafOf = [&](int32_t aN) {
        auto path = Path(0);
        EXPECT_TRUE(Find(0, aN, skaEqualFirst, *path));
        return std::unique_ptr<TqxStaticKeyBstarTreeIndexPath>(
            static_cast<TqxStaticKeyBstarTreeIndexPath*>(path.release()));
    };
    // Inside the transaction its new leaves carry its LSN already.
    EXPECT_EQ(leafOf(0)->bpipLSN, first);
    Reopen();
    ASSERT_GT(first, 0);
    std::set<TqxBlockNumber> leaves;
    for (int32_t n = 0; n < 1000; n += 7) {
        SCOPED_TRACE(n);
        const auto path = leafOf(n * 2);
        EXPECT_EQ(path->bpipLSN, first);
        leaves.insert(path->bpipPage);
    }
    ASSERT_GE(leaves.size(), 3u) << "the keys should fill several leaves";
    auto low = leafOf(0);
    auto high = leafOf(1998);
    ASSERT_NE(low->bpipPage, high->bpipPage);
    const TqxBlockNumber lowPage = low->bpipPage;
    const uint64_t lowCounter = low->bpipIdentCounter;
    // A later commit splits the first leaf: the last leaf stays as it was.
    const TqxLSN second = trans()->btLSN;
    ASSERT_GT(second, first);
    ASSERT_TRUE(Insert(0, 1, 9001));
    table_.Commit();
    Index(0).ValidateIndexPath(nullptr, *high);
    EXPECT_EQ(high->bpipLSN, first);
    Index(0).ValidateIndexPath(nullptr, *low);
    EXPECT_EQ(low->bpipPage, lowPage);
    EXPECT_EQ(low->bpipLSN, second);
    EXPECT_GT(uint32_t(low->bpipIdentCounter), uint32_t(lowCounter));
    EXPECT_EQ(low->RefNr, 1);
    // As the file holds them.
    low.reset();
    high.reset();
    Reopen();
    EXPECT_EQ(leafOf(2)->bpipLSN, second);
    EXPECT_EQ(leafOf(1998)->bpipLSN, first);
}

TEST_F(BstarTree, DeletingTheLastKeyEmptiesTheTreeAndPutsThePathAtTheBeginning) {
    AddIndex(u"A", idAll, {0});
    Create();
    ASSERT_TRUE(Insert(0, 1, 1));
    auto path = Path(0);
    EXPECT_FALSE(Delete(0, 1, 2, path.get()));
    ASSERT_TRUE(Delete(0, 1, 1, path.get()));
    EXPECT_TRUE(path->IsBof());
    EXPECT_EQ(Entry(H::kRootOffset, 4, 0), qxNoBlockNumber);
    EXPECT_EQ(Entry(H::kPageCountOffset, 4, 0), 0u);
    EXPECT_EQ(Index(0).GetKeyCount(trans()), 0u);
    EXPECT_FALSE(Delete(0, 1, 1));
}

TEST_F(BstarTree, DeleteAllKeysFreesEveryNode) {
    AddIndex(u"S", idAll, {1});
    Create();
    const uint32_t used = table_.UsedBlocks();
    for (int32_t n = 0; n < 2000; ++n)
        ASSERT_TRUE(Insert(0, n % 300, n + 1));
    Index(0).DeleteAllKeys(trans());
    EXPECT_EQ(Index(0).GetKeyCount(trans()), 0u);
    EXPECT_EQ(Entry(H::kPageCountOffset, 4, 0), 0u);
    EXPECT_TRUE(Walk(0).empty());
    // The freed blocks are used again.
    for (int32_t n = 0; n < 2000; ++n)
        ASSERT_TRUE(Insert(0, n % 300, n + 1));
    EXPECT_LE(table_.UsedBlocks(), used + 2 * Entry(H::kPageCountOffset, 4, 0));
    Index(0).CheckTree(trans());
}

TEST_F(BstarTree, PathStatesAndTheirCodes) {
    AddIndex(u"N", idAll, {0});
    Create();
    auto path = Path(0);
    struct Case {
        void (*set)(TqxBaseIndexPath&);
        uint32_t code;
    };
    const Case cases[] = {
        {[](TqxBaseIndexPath& p) { p.Clear(); }, qxeNoCurrentRecord},
        {[](TqxBaseIndexPath& p) { p.SetToBof(); }, qxeAtBeginningOfTable},
        {[](TqxBaseIndexPath& p) { p.SetToEof(); }, qxeAtEndOfTable},
        {[](TqxBaseIndexPath& p) { p.Position = ippOnKey; }, 0},
        {[](TqxBaseIndexPath& p) { p.SetToDeleted(); }, qxeRecordDeleted},
        {[](TqxBaseIndexPath& p) { p.SetToCrackAfter(); }, qxeNoCurrentRecord},
    };
    for (const Case& c : cases) {
        c.set(*path);
        EXPECT_EQ(path->CheckCurrentState(), c.code);
    }
    // A key the key engine cannot build (no record) still places the path.
    EXPECT_EQ(path->SetToRecord(nullptr, 42), 0u);
    EXPECT_TRUE(path->IsOnKey());
    EXPECT_FALSE(path->KeyValid);
    EXPECT_EQ(path->RefNr, 42);
    EXPECT_EQ(path->SetToRecord(Record(3).data(), 43), 0u);
    EXPECT_TRUE(path->KeyValid);
    const auto copy = path->Duplicate();
    EXPECT_EQ(copy->RefNr, 43);
    EXPECT_EQ(copy->Key, path->Key);
    struct Writer : IqxSettingsWriter {
        void WriteValue(std::u16string_view aName, std::u16string_view aValue) override {
            text += qxUtf16ToUtf8(aName) + "=" + qxUtf16ToUtf8(aValue) + ";";
        }
        void BeginChild(std::u16string_view) override {}
        void EndChild() override {}
        std::string text;
    } writer;
    copy->DescribeTo(writer);
    EXPECT_EQ(writer.text,
              "IndexEngine=N;RefNr=43;KeyValid=True;Key=3;Position=ippOnKey;Deleted=False;");
}

// ---- bookmarks ----

TEST_F(BstarTree, ABookmarkSetsAnotherPathBackOnItsKeyAndRecord) {
    AddIndex(u"N", idAll, {0});
    AddIndex(u"S", idAll, {1});
    Create();
    for (int32_t n = 0; n < 400; ++n) {
        ASSERT_TRUE(Insert(0, n / 2, n + 1)); // two records per key
        ASSERT_TRUE(Insert(1, n, n + 1));
    }
    auto path = Path(0);
    ASSERT_TRUE(Find(0, 150, skaEqualLast, *path));
    const TqxRefNr ref = path->RefNr;
    const uint32_t size = path->GetBookmarkSize();
    ASSERT_EQ(size, TqxBookmarkLayout::kHeaderLength + Index(0).bieKeyEngine->KeyLength());
    TBytes bookmark(size);
    // One byte short: refused, nothing written.
    TBytes untouched(size, 0xAB);
    EXPECT_EQ(path->GetBookmark(untouched.data(), size - 1), qxeInvalidParameter);
    EXPECT_EQ(untouched, TBytes(size, 0xAB));
    ASSERT_EQ(path->GetBookmark(bookmark.data(), size), 0u);

    auto other = Path(0);
    other->SetToBof();
    ASSERT_EQ(other->SetToBookmark(bookmark.data(), size), 0u);
    Index(0).ValidateIndexPath(trans(), *other);
    EXPECT_TRUE(other->IsOnKey());
    EXPECT_EQ(other->RefNr, ref);
    EXPECT_EQ(other->Key, path->Key);
    // Both walk on alike from there.
    ASSERT_TRUE(Index(0).NextKey(trans(), *path, nullptr));
    ASSERT_TRUE(Index(0).NextKey(trans(), *other, nullptr));
    EXPECT_EQ(other->RefNr, path->RefNr);
    int comp = 2;
    EXPECT_EQ(other->CompareBookmarks(bookmark.data(), bookmark.data(), size, comp), 0u);
    EXPECT_EQ(comp, 0);
    TqxKeyValue value;
    EXPECT_EQ(other->BookmarkAsVariant(bookmark.data(), size, value), 0u);

    // Refused bookmarks leave the path where it is: another index's, a
    // changed reference, a changed check value.
    auto before = other->Duplicate();
    auto ofS = Path(1);
    ASSERT_TRUE(Find(1, 150, skaEqualFirst, *ofS));
    TBytes bookmarkOfS(ofS->GetBookmarkSize());
    ASSERT_EQ(ofS->GetBookmark(bookmarkOfS.data(), uint32_t(bookmarkOfS.size())), 0u);
    EXPECT_EQ(other->SetToBookmark(bookmarkOfS.data(), uint32_t(bookmarkOfS.size())),
              qxeBookmarksDoNotMatch);
    for (size_t offset : {TqxBookmarkLayout::kRefNr, TqxBookmarkLayout::kCheck,
                          TqxBookmarkLayout::kKey + 1, size_t(size - 1)}) {
        SCOPED_TRACE(offset);
        TBytes tampered = bookmark;
        tampered[offset] ^= 0x01;
        EXPECT_EQ(other->CheckBookmark(tampered.data(), size), qxeBookmarksDoNotMatch);
        EXPECT_EQ(other->SetToBookmark(tampered.data(), size), qxeBookmarksDoNotMatch);
        EXPECT_EQ(other->RefNr, before->RefNr);
        EXPECT_EQ(other->Key, before->Key);
        EXPECT_EQ(other->Position, before->Position);
    }
    EXPECT_EQ(other->SetToBookmark(bookmark.data(), size - 1), qxeBookmarksDoNotMatch);

    // Positions without a key: the beginning and a deleted key come back.
    path->SetToBof();
    ASSERT_EQ(path->GetBookmark(bookmark.data(), size), 0u);
    ASSERT_EQ(other->SetToBookmark(bookmark.data(), size), 0u);
    EXPECT_TRUE(other->IsBof());
    EXPECT_FALSE(other->KeyValid);
    ASSERT_TRUE(Find(0, 20, skaEqualFirst, *path));
    path->SetToDeleted();
    ASSERT_EQ(path->GetBookmark(bookmark.data(), size), 0u);
    ASSERT_EQ(other->SetToBookmark(bookmark.data(), size), 0u);
    EXPECT_TRUE(other->IsDeleted());
    EXPECT_EQ(other->Position, ippOnCrackBefore);
    EXPECT_EQ(other->RefNr, path->RefNr);
    EXPECT_EQ(other->Key, path->Key);
}

TEST(IndexPathBookmarks, APathWithoutIndexEngineHasA24ByteBookmarkOfItsReference) {
    TqxBaseIndexPath path(nullptr), other(nullptr);
    path.Position = ippOnKey;
    path.RefNr = 77;
    ASSERT_EQ(path.GetBookmarkSize(), 24u);
    TBytes bookmark(24);
    ASSERT_EQ(path.GetBookmark(bookmark.data(), 24), 0u);
    EXPECT_EQ(int32_t(qxGetLE32(bookmark.data() + TqxBookmarkLayout::kIndexID)), -1);
    ASSERT_EQ(other.SetToBookmark(bookmark.data(), 24), 0u);
    EXPECT_TRUE(other.IsOnKey());
    EXPECT_EQ(other.RefNr, 77);
    TqxKeyValue value;
    ASSERT_EQ(other.BookmarkAsVariant(bookmark.data(), 24, value), 0u);
    EXPECT_EQ(value.value, TqxVariant(int64_t(77)));
    bookmark[TqxBookmarkLayout::kRefNr] ^= 1;
    EXPECT_EQ(other.SetToBookmark(bookmark.data(), 24), qxeBookmarksDoNotMatch);
    EXPECT_EQ(other.RefNr, 77);
}

TEST_F(BstarTree, EstimatesAreExactInsideALeafAndCloseAcrossLeaves) {
    AddIndex(u"N", idNone, {0}); // short keys: a low tree
    AddIndex(u"S", idAll, {1});  // long keys: a tree of several levels
    Create();
    for (int32_t n = 0; n < 6000; n += 2) {
        ASSERT_TRUE(Insert(0, n, n + 1));
        ASSERT_TRUE(Insert(1, n, n + 1));
    }
    const auto limit = [this](int32_t aIndex, int32_t aN, bool aExclusive, TBytes& aKey) {
        aKey = Key(aIndex, Record(aN));
        TqxRangeInfo info;
        info.riKey = aKey.data();
        info.riExclusive = aExclusive;
        info.riValid = aN >= 0;
        return info;
    };
    struct Case {
        int32_t low, high; // -1: open
        bool lowExclusive, highExclusive;
        uint32_t keys;
    };
    const Case cases[] = {
        {10, 20, false, false, 6},    {10, 20, true, true, 4},          {11, 11, false, false, 0},
        {20, 20, true, false, 0},     {20, 20, false, true, 0},         {20, 20, false, false, 1},
        {-1, 7, false, false, 4},     {5990, -1, false, false, 5},      {7000, -1, false, false, 0},
        {-1, -1, false, false, 3000}, {1000, 5000, false, false, 2001},
    };
    for (int32_t index : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << index << ": " << c.low << " " << c.high);
            TBytes lowKey, highKey;
            const TqxRangeInfo low = limit(index, c.low, c.lowExclusive, lowKey);
            const TqxRangeInfo high = limit(index, c.high, c.highExclusive, highKey);
            uint32_t count = 99, flipped = 99;
            ASSERT_EQ(Index(index).EstimateRecordCount(trans(), low, high, count, false), 0u);
            ASSERT_EQ(Index(index).EstimateRecordCount(trans(), high, low, flipped, true), 0u);
            EXPECT_EQ(count, flipped);
            // Inside one leaf the count is exact; across leaves a large range
            // within a quarter of the truth, a small one (weighted as if a
            // whole leaf lay between) by at most a leaf over.
            auto first = Path(index), last = Path(index);
            if (c.low >= 0)
                Find(index, c.low, c.lowExclusive ? skaGreater : skaGreaterEqual, *first);
            else
                Index(index).NextKey(trans(), *first, nullptr);
            if (c.high >= 0)
                Find(index, c.high, c.highExclusive ? skaSmaller : skaSmallerEqual, *last);
            else
                Index(index).PrevKey(trans(), *last, nullptr);
            const auto page = [](TqxBaseIndexPath& p) {
                return static_cast<TqxStaticKeyBstarTreeIndexPath&>(p).bpipPage;
            };
            if (c.keys == 0 || page(*first) == page(*last)) {
                EXPECT_EQ(count, c.keys);
            } else if (c.keys >= 1000) {
                EXPECT_GE(count, c.keys * 3 / 4);
                EXPECT_LE(count, c.keys * 5 / 4);
            } else {
                EXPECT_GE(count, c.keys / 2);
                EXPECT_LE(count, c.keys + Index(index).Geometry().ieMaxLeafNodeKeyCount);
            }
        }
    }
}

// ---- range walks and record numbers ----

// A filter that asks a function.
class PredicateFilter : public TqxBaseFilterEngine {
public:
    explicit PredicateFilter(std::function<bool(const uint8_t*)> aTest)
        : TqxBaseFilterEngine(nullptr), test_(std::move(aTest)) {
        SetActive(true);
    }
    std::unique_ptr<TqxBaseFilterDescriptor> CreateDescriptor() const override { return nullptr; }
    bool MatchesBuffer(const uint8_t* aBuffer) override { return test_(aBuffer); }

private:
    std::function<bool(const uint8_t*)> test_;
};

class BstarTreeRanges : public BstarTree {
protected:
    // Records with N from aValues, through the record engine and every index.
    void Fill(const std::vector<int32_t>& aValues) {
        withRecords_ = true;
        Create();
        for (int32_t n : aValues) {
            TqxRefNr ref = 0;
            records_->AddRecord(trans(), ref, Record(n).data());
            ASSERT_EQ(indices_->InsertKeys(trans(), ref, Record(n).data(), nullptr), 0u);
            model_.emplace_back(n, ref);
        }
        std::sort(model_.begin(), model_.end());
    }
    TqxRangeInfo Limit(int32_t aIndex, int32_t aN, bool aExclusive, TBytes& aKey) {
        aKey = Key(aIndex, Record(aN));
        TqxRangeInfo info;
        info.riKey = aKey.data();
        info.riExclusive = aExclusive;
        info.riValid = aN != kOpen;
        return info;
    }
    int32_t N(const uint8_t* aRecord) {
        return int32_t(fields_.fsdGetFieldByIndexAsVariant(aRecord, 0).AsInteger());
    }
    // The references the key iterator and the record iterator saw, each
    // record checked against its key's N; the path's final position.
    struct Seen {
        std::vector<TqxRefNr> keys, records;
        TqxIndexPathPosition end;
    };
    Seen Iterate(int32_t aIndex, const TqxRangeInfo& aLow, const TqxRangeInfo& aHigh,
                 bool aBackward, bool aBuffer, TqxBaseFilterEngine* aFilter = nullptr,
                 TqxBaseFilterEngine* aKeyFilter = nullptr) {
        Seen seen;
        std::map<TqxRefNr, int32_t> byRef;
        for (const auto& [n, ref] : model_)
            byRef[ref] = n;
        TBytes buffer(fields_.GetRecordLength());
        uint8_t* data = aBuffer ? buffer.data() : nullptr;
        const TqxKeyIterator keys = [&](void*, int64_t aRef, uint8_t*) {
            seen.keys.push_back(TqxRefNr(aRef));
            return kirContinue;
        };
        const TqxRecordIterator records = [&](void*, int64_t aRef, uint8_t* aRecord) {
            EXPECT_EQ(N(aRecord), byRef[TqxRefNr(aRef)]);
            if (aBuffer) {
                EXPECT_EQ(aRecord, buffer.data());
            }
            seen.records.push_back(TqxRefNr(aRef));
            return rirContinue;
        };
        auto path = Path(aIndex);
        if (aBackward)
            Index(aIndex).IterateBackward(trans(), *path, &data, keys, records, nullptr, aLow,
                                          aHigh, aFilter, aKeyFilter);
        else
            Index(aIndex).Iterate(trans(), *path, &data, keys, records, nullptr, aLow, aHigh,
                                  aFilter, aKeyFilter);
        seen.end = path->Position;
        return seen;
    }
    // The record numbers TakeRecordNumbers hands, in its order, until at
    // least aStopAfter came (then the taker stops the walk); the path's
    // final position and reference.
    struct Taken {
        std::vector<TqxRefNr> numbers;
        TqxIndexPathPosition end;
        TqxRefNr at;
    };
    Taken Take(int32_t aIndex, const TqxRangeInfo& aLow, const TqxRangeInfo& aHigh,
               bool aBackward, size_t aStopAfter = SIZE_MAX) {
        struct Taker {
            Taken taken;
            size_t stopAfter;
        } taker{{}, aStopAfter};
        const TqxRecordNumbersTaker take = [](void* aTaker, const int64_t* aRefNrs,
                                              size_t aCount) {
            auto& t = *static_cast<Taker*>(aTaker);
            EXPECT_GT(aCount, 0u);
            t.taken.numbers.insert(t.taken.numbers.end(), aRefNrs, aRefNrs + aCount);
            return t.taken.numbers.size() < t.stopAfter;
        };
        auto path = Path(aIndex);
        EXPECT_TRUE(Index(aIndex).TakeRecordNumbers(trans(), *path, take, &taker, aLow, aHigh,
                                                    nullptr, aBackward));
        taker.taken.end = path->Position;
        taker.taken.at = path->RefNr;
        return taker.taken;
    }
    static constexpr int32_t kOpen = INT32_MIN;
    // (N, reference) in index order.
    std::vector<std::pair<int32_t, TqxRefNr>> model_;
};

TEST_F(BstarTreeRanges, WalksAndRecordNumbersAgreeWithTheModelBothWays) {
    AddIndex(u"N", idAll, {0}); // many duplicates, a low tree
    AddIndex(u"S", idAll, {1}); // a tree of several levels
    std::mt19937 random(4147);
    std::vector<int32_t> values;
    for (int i = 0; i < 2500; ++i)
        values.push_back(int32_t(random() % 400));
    ASSERT_NO_FATAL_FAILURE(Fill(values));
    struct Case {
        int32_t low, high;
        bool lowExclusive, highExclusive;
    };
    const Case cases[] = {
        {kOpen, kOpen, false, false}, {100, 200, false, false},   {100, 200, true, true},
        {100, 100, false, false},     {100, 100, false, true},    {100, 100, true, false},
        {kOpen, 37, false, true},     {390, kOpen, true, false},  {-5, 3, false, false},
        {399, 1000, false, false},    {500, kOpen, false, false}, {200, 100, false, false},
    };
    // Every third N rejected by the key filter, every fifth record by the
    // record filter.
    std::set<TBytes> rejected;
    for (int32_t n = 0; n < 400; n += 3)
        rejected.insert(Key(0, Record(n)));
    const size_t keyLength = Index(0).bieKeyEngine->KeyLength();
    PredicateFilter keyFilter(
        [&](const uint8_t* aKey) { return rejected.count(TBytes(aKey, aKey + keyLength)) == 0; });
    PredicateFilter recordFilter([this](const uint8_t* aRecord) { return N(aRecord) % 5 != 0; });
    for (int32_t index : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << index << ": " << c.low << (c.lowExclusive ? "x " : " ") << c.high
                         << (c.highExclusive ? "x" : ""));
            TBytes lowKey, highKey;
            const TqxRangeInfo low = Limit(index, c.low, c.lowExclusive, lowKey);
            const TqxRangeInfo high = Limit(index, c.high, c.highExclusive, highKey);
            const auto inRange = [&](int32_t n) {
                return (c.low == kOpen || n > c.low || (n == c.low && !c.lowExclusive)) &&
                       (c.high == kOpen || n < c.high || (n == c.high && !c.highExclusive));
            };
            std::vector<TqxRefNr> want, wantFiltered;
            for (const auto& [n, ref] : model_)
                if (inRange(n)) {
                    want.push_back(ref);
                    if (n % 3 != 0 && n % 5 != 0)
                        wantFiltered.push_back(ref);
                }
            for (bool buffer : {false, true}) {
                const Seen forward = Iterate(index, low, high, false, buffer);
                EXPECT_EQ(forward.keys, want);
                EXPECT_EQ(forward.records, want);
                EXPECT_EQ(forward.end, ippEof);
                Seen backward = Iterate(index, low, high, true, buffer);
                std::reverse(backward.keys.begin(), backward.keys.end());
                EXPECT_EQ(backward.keys, want);
                EXPECT_EQ(backward.end, ippBof);
            }
            // The record numbers taken a leaf's run at a time, both ways,
            // whole and stopped by the taker.
            for (bool backward : {false, true}) {
                Taken taken = Take(index, low, high, backward);
                if (backward)
                    std::reverse(taken.numbers.begin(), taken.numbers.end());
                EXPECT_EQ(taken.numbers, want);
                EXPECT_EQ(taken.end, backward ? ippBof : ippEof);
                if (want.size() < 2)
                    continue;
                const Taken stopped = Take(index, low, high, backward, want.size() / 2);
                ASSERT_GE(stopped.numbers.size(), want.size() / 2);
                const size_t count = stopped.numbers.size();
                const std::vector<TqxRefNr> first =
                    backward ? std::vector<TqxRefNr>(want.rbegin(), want.rbegin() + long(count))
                             : std::vector<TqxRefNr>(want.begin(), want.begin() + long(count));
                EXPECT_EQ(stopped.numbers, first);
                if (count < want.size()) {
                    EXPECT_EQ(stopped.end, ippOnKey);
                    EXPECT_EQ(stopped.at, stopped.numbers.back());
                }
            }
            if (index == 0) {
                auto path = Path(0);
                EXPECT_FALSE(Index(0).TakeRecordNumbers(
                    trans(), *path, [](void*, const int64_t*, size_t) { return true; }, nullptr,
                    low, high, &keyFilter, false));
            }
            if (index == 0) {
                const Seen filtered =
                    Iterate(index, low, high, false, true, &recordFilter, &keyFilter);
                EXPECT_EQ(filtered.records, wantFiltered);
                Seen back = Iterate(index, low, high, true, false, &recordFilter, &keyFilter);
                std::reverse(back.records.begin(), back.records.end());
                EXPECT_EQ(back.records, wantFiltered);
            }
            // Record numbers both ways, whole leaves counted and key by key.
            for (bool filters : {false, true}) {
                if (filters && index != 0)
                    continue;
                TqxBaseFilterEngine* rf = filters ? &recordFilter : nullptr;
                TqxBaseFilterEngine* kf = filters ? &keyFilter : nullptr;
                const std::vector<TqxRefNr>& refs = filters ? wantFiltered : want;
                const uint32_t size = uint32_t(refs.size());
                auto path = Path(index);
                for (uint32_t i = 0; i < size; i += filters ? 7 : 1) {
                    for (bool flip : {false, true}) {
                        ASSERT_EQ(
                            Index(index).RecNoSet(trans(), i + 1, *path, low, high, rf, kf, flip),
                            0u);
                        ASSERT_TRUE(path->IsOnKey());
                        ASSERT_EQ(path->RefNr, flip ? refs[size - 1 - i] : refs[i]) << i;
                        uint32_t recNo = 0;
                        ASSERT_EQ(
                            Index(index).RecNoGet(trans(), *path, low, high, rf, kf, recNo, flip),
                            0u);
                        ASSERT_EQ(recNo, i + 1);
                    }
                }
                path->SetToBof();
                EXPECT_EQ(Index(index).RecNoSet(trans(), size + 1, *path, low, high, rf, kf, false),
                          qxeAtEndOfTable);
                EXPECT_EQ(Index(index).RecNoSet(trans(), size + 1, *path, low, high, rf, kf, true),
                          qxeAtEndOfTable);
                EXPECT_EQ(Index(index).RecNoSet(trans(), 0, *path, low, high, rf, kf, false), 0u);
                EXPECT_TRUE(path->IsBof());
            }
        }
    }
}

// A range of one value (an equality lookup) ends at the first key of another
// value: its keys in one leaf, spread over several, at either end of the
// tree, or none.
TEST_F(BstarTreeRanges, ARangeOfOneValueWalksExactlyItsKeys) {
    AddIndex(u"N", idAll, {0});
    std::vector<int32_t> values;
    for (int32_t n = 0; n < 100; ++n)
        values.push_back(n);
    values.insert(values.end(), 1500, 50);
    values.insert(values.end(), 3, 99);
    ASSERT_NO_FATAL_FAILURE(Fill(values));
    for (int32_t n : {50, 0, 99, 7, -1, 100}) {
        SCOPED_TRACE(n);
        TBytes lowKey, highKey;
        const TqxRangeInfo low = Limit(0, n, false, lowKey);
        const TqxRangeInfo high = Limit(0, n, false, highKey);
        std::vector<TqxRefNr> want;
        for (const auto& [value, ref] : model_)
            if (value == n)
                want.push_back(ref);
        const Seen forward = Iterate(0, low, high, false, false);
        EXPECT_EQ(forward.records, want);
        EXPECT_EQ(forward.end, ippEof);
        Seen backward = Iterate(0, low, high, true, true);
        std::reverse(backward.records.begin(), backward.records.end());
        EXPECT_EQ(backward.records, want);
        EXPECT_EQ(backward.end, ippBof);
    }
}

// Of an index without duplicates, a range of one whole key's value ends with
// that key: every key of a tree of several leaves (each leaf's first and last
// among them) found alone both ways, the path at the end; a value between
// keys or beyond them finds none.
TEST_F(BstarTreeRanges, ARangeOfOneValueOfAUniqueIndexGivesItsOneKey) {
    AddIndex(u"N", idNone, {0});
    std::vector<int32_t> values;
    for (int32_t n = 0; n < 3000; n += 3)
        values.push_back(n);
    ASSERT_NO_FATAL_FAILURE(Fill(values));
    std::map<int32_t, TqxRefNr> refs(model_.begin(), model_.end());
    auto path = Path(0);
    TBytes buffer(fields_.GetRecordLength());
    for (int32_t n = -1; n <= 3000; ++n) {
        SCOPED_TRACE(n);
        TBytes lowKey, highKey;
        const TqxRangeInfo low = Limit(0, n, false, lowKey);
        const TqxRangeInfo high = Limit(0, n, false, highKey);
        const std::vector<TqxRefNr> want =
            refs.count(n) ? std::vector<TqxRefNr>{refs[n]} : std::vector<TqxRefNr>{};
        for (bool backward : {false, true}) {
            std::vector<TqxRefNr> keys, records;
            const TqxKeyIterator onKey = [&](void*, int64_t aRef, uint8_t*) {
                keys.push_back(TqxRefNr(aRef));
                return kirContinue;
            };
            const TqxRecordIterator onRecord = [&](void*, int64_t aRef, uint8_t* aRecord) {
                EXPECT_EQ(N(aRecord), n);
                records.push_back(TqxRefNr(aRef));
                return rirContinue;
            };
            uint8_t* data = backward ? buffer.data() : nullptr;
            if (backward)
                Index(0).IterateBackward(trans(), *path, &data, onKey, onRecord, nullptr, low, high,
                                         nullptr, nullptr);
            else
                Index(0).Iterate(trans(), *path, &data, onKey, onRecord, nullptr, low, high,
                                 nullptr, nullptr);
            ASSERT_EQ(keys, want) << backward;
            ASSERT_EQ(records, want) << backward;
            ASSERT_EQ(path->Position, backward ? ippBof : ippEof);
        }
    }
    // A key iterator that stops leaves the path on the key; one that skips
    // it reads no record and the walk ends.
    TBytes key;
    const TqxRangeInfo at300 = Limit(0, 300, false, key);
    const TqxRecordIterator never = [&](void*, int64_t, uint8_t*) {
        ADD_FAILURE();
        return rirStop;
    };
    for (const TqxKeyIteratorResult answer : {kirStop, kirSkipKey}) {
        SCOPED_TRACE(int(answer));
        const TqxKeyIterator onKey = [&](void*, int64_t aRef, uint8_t*) {
            EXPECT_EQ(TqxRefNr(aRef), refs[300]);
            return answer;
        };
        uint8_t* data = nullptr;
        Index(0).Iterate(trans(), *path, &data, onKey, never, nullptr, at300, at300, nullptr,
                         nullptr);
        if (answer == kirStop) {
            EXPECT_TRUE(path->IsOnKey());
            EXPECT_EQ(path->RefNr, refs[300]);
        } else {
            EXPECT_EQ(path->Position, ippEof);
        }
    }
}

TEST_F(BstarTreeRanges, EdgesOfWalksAndRecordNumbers) {
    AddIndex(u"N", idNone, {0});
    std::vector<int32_t> values;
    for (int32_t n = 0; n < 2000; n += 2)
        values.push_back(n);
    ASSERT_NO_FATAL_FAILURE(Fill(values));
    TBytes k10, k20, k11;
    const TqxRangeInfo from10 = Limit(0, 10, false, k10);
    const TqxRangeInfo to10x = Limit(0, 10, true, k11);
    const TqxRangeInfo to20 = Limit(0, 20, false, k20);
    const TqxRangeInfo open;
    auto path = Path(0);
    // An exclusive end equal to the start: nothing, the path at end.
    int calls = 0;
    const TqxKeyIterator skip = [&](void*, int64_t, uint8_t*) {
        ++calls;
        return kirSkipKey;
    };
    const TqxRecordIterator never = [&](void*, int64_t, uint8_t*) {
        ADD_FAILURE();
        return rirStop;
    };
    Index(0).Iterate(trans(), *path, nullptr, skip, never, nullptr, from10, to10x, nullptr,
                     nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(path->IsEof());
    // Every key skipped: no record calls, the walk still ends at end.
    Index(0).Iterate(trans(), *path, nullptr, skip, never, nullptr, from10, to20, nullptr, nullptr);
    EXPECT_EQ(calls, 6);
    EXPECT_TRUE(path->IsEof());
    // A stop leaves the path on that key, either way.
    const TqxKeyIterator none;
    const TqxRecordIterator stopAt14 = [&](void*, int64_t, uint8_t* aRecord) {
        return N(aRecord) == 14 ? rirStop : rirContinue;
    };
    Index(0).Iterate(trans(), *path, nullptr, none, stopAt14, nullptr, open, open, nullptr,
                     nullptr);
    EXPECT_TRUE(path->IsOnKey());
    EXPECT_EQ(path->RefNr, model_[7].second);
    Index(0).IterateBackward(trans(), *path, nullptr, none, stopAt14, nullptr, from10, to20,
                             nullptr, nullptr);
    EXPECT_EQ(path->RefNr, model_[7].second);
    // Record numbers of paths outside the range or not on a key.
    uint32_t recNo = 99;
    ASSERT_TRUE(Find(0, 8, skaEqualFirst, *path));
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, from10, to20, nullptr, nullptr, recNo, false),
              qxeAtBeginningOfTable);
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, from10, to20, nullptr, nullptr, recNo, true),
              qxeAtEndOfTable);
    ASSERT_TRUE(Find(0, 10, skaEqualFirst, *path));
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, to10x, to20, nullptr, nullptr, recNo, false),
              qxeAtBeginningOfTable);
    ASSERT_TRUE(Find(0, 22, skaEqualFirst, *path));
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, from10, to20, nullptr, nullptr, recNo, false),
              qxeAtEndOfTable);
    EXPECT_EQ(recNo, 99u);
    path->SetToCrackBefore();
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, open, open, nullptr, nullptr, recNo, false),
              qxeNoCurrentRecord);
    ASSERT_TRUE(Find(0, 12, skaEqualFirst, *path));
    ASSERT_TRUE(Delete(0, 12, model_[6].second));
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, open, open, nullptr, nullptr, recNo, false),
              qxeRecordDeleted);
    path->SetToBof();
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, open, open, nullptr, nullptr, recNo, false),
              qxeAtBeginningOfTable);
    path->SetToEof();
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, open, open, nullptr, nullptr, recNo, false),
              qxeAtEndOfTable);
    // An empty range has no first key; 0 changes nothing.
    ASSERT_TRUE(Find(0, 14, skaEqualFirst, *path));
    EXPECT_EQ(Index(0).RecNoSet(trans(), 1, *path, from10, to10x, nullptr, nullptr, false),
              qxeAtEndOfTable);
    EXPECT_EQ(Index(0).RecNoSet(trans(), 0, *path, from10, to10x, nullptr, nullptr, false), 0u);
    EXPECT_EQ(path->RefNr, model_[7].second);
}

TEST_F(BstarTree, WalksAndFilteredRecordNumbersNeedARecordEngine) {
    AddIndex(u"N", idNone, {0});
    Create();
    ASSERT_TRUE(Insert(0, 1, 1));
    auto path = Path(0);
    const TqxRangeInfo open;
    PredicateFilter filter([](const uint8_t*) { return true; });
    uint32_t recNo = 0;
    const auto code = [](auto aCall) {
        try {
            aCall();
        } catch (const EqxBaseException& e) {
            return e.GetErrorCode();
        }
        return 0u;
    };
    EXPECT_EQ(code([&] {
                  Index(0).Iterate(trans(), *path, nullptr, {}, {}, nullptr, open, open, nullptr,
                                   nullptr);
              }),
              qxeCapabilityNotSupported);
    EXPECT_FALSE(trans()->IsLocked());
    EXPECT_EQ(
        code([&] { Index(0).RecNoSet(trans(), 1, *path, open, open, &filter, nullptr, false); }),
        qxeCapabilityNotSupported);
    ASSERT_EQ(Index(0).RecNoSet(trans(), 1, *path, open, open, nullptr, &filter, false), 0u);
    EXPECT_EQ(code([&] {
                  Index(0).RecNoGet(trans(), *path, open, open, &filter, nullptr, recNo, false);
              }),
              qxeCapabilityNotSupported);
    EXPECT_EQ(Index(0).RecNoGet(trans(), *path, open, open, nullptr, &filter, recNo, false), 0u);
    EXPECT_EQ(recNo, 1u);
}

// ---- the model ----

// 100,000 random inserts, updates and deletes through the indices engine
// against a multimap, the trees checked after every batch and after the
// file is opened again. The four indices (on N, about 300 keys to a leaf;
// on S, 19 keys to a leaf and 18 to an internal node; on S and N; by
// reference) take the same changes in two tables of two, so that each
// test stays short under the sanitizers.
class BstarTreeModel : public BstarTree {
protected:
    enum class Kind {
        N,   // walked in the model's order
        S,   // walked in the model's order, forward and backward
        SN,  // checked and counted
        Seq, // walked in reference order
    };
    void Run(std::vector<Kind> aKinds) {
        for (const Kind kind : aKinds)
            switch (kind) {
            case Kind::N:
                AddIndex(u"N", idAll, {0});
                break;
            case Kind::S:
                AddIndex(u"S", idAll, {1});
                break;
            case Kind::SN:
                AddIndex(u"SN", idAll, {1, 0});
                break;
            case Kind::Seq:
                dictionary_.IndicesDescriptor()->AddIndex(u"Seq", 0, idNone, u"",
                                                          &TqxRefKeyDescriptor::StaticClass());
                break;
            }
        Create();
        const auto count = int32_t(aKinds.size());
        std::mt19937 random(20261212);
        std::multimap<int32_t, TqxRefNr> model;
        std::map<TqxRefNr, int32_t> records;
        TqxRefNr nextRef = 1;
        const auto expected = [&] {
            std::vector<std::pair<int32_t, TqxRefNr>> sorted(model.begin(), model.end());
            std::sort(sorted.begin(), sorted.end());
            std::vector<TqxRefNr> refs;
            for (const auto& entry : sorted)
                refs.push_back(entry.second);
            return refs;
        };
        const auto check = [&] {
            const std::vector<TqxRefNr> want = expected();
            std::vector<TqxRefNr> refs;
            for (const auto& record : records)
                refs.push_back(record.first);
            for (int32_t i = 0; i < count; ++i) {
                SCOPED_TRACE(i);
                const Kind kind = aKinds[size_t(i)];
                if (kind == Kind::Seq) {
                    ASSERT_EQ(Walk(i), refs);
                }
                Index(i).CheckTree(trans());
                ASSERT_EQ(Index(i).GetKeyCount(trans()), model.size());
                if (kind == Kind::N || kind == Kind::S) {
                    ASSERT_EQ(Walk(i), want);
                }
            }
        };
        const auto remove = [&](TqxRefNr aRef) {
            const int32_t n = records[aRef];
            for (auto it = model.lower_bound(n); it != model.end(); ++it)
                if (it->second == aRef) {
                    model.erase(it);
                    break;
                }
            records.erase(aRef);
        };
        for (int batch = 0; batch < 50; ++batch) {
            // Batches grow the table, then shrink it, then churn.
            const int phase = batch / 17;
            for (int op = 0; op < 2000; ++op) {
                const uint32_t roll = random() % 100;
                const bool grow = phase == 0 ? roll < 70 : phase == 1 ? roll < 25 : roll < 45;
                const bool shrink = !grow && (phase == 1 ? roll < 80 : roll < 75);
                const int32_t n = int32_t(random() % 4000) - 2000;
                if (grow || records.empty()) {
                    const TqxRefNr ref = nextRef++;
                    ASSERT_EQ(indices_->InsertKeys(trans(), ref, Record(n).data(), nullptr), 0u);
                    model.emplace(n, ref);
                    records[ref] = n;
                    continue;
                }
                auto victim = records.lower_bound(TqxRefNr(random() % uint32_t(nextRef)));
                if (victim == records.end())
                    victim = records.begin();
                const TqxRefNr ref = victim->first;
                const int32_t old = victim->second;
                if (shrink) {
                    ASSERT_EQ(indices_->DeleteKeys(trans(), ref, Record(old).data(), nullptr), 0u);
                    remove(ref);
                } else {
                    ASSERT_EQ(indices_->UpdateKeys(trans(), ref, Record(old).data(), ref,
                                                   Record(n).data(), nullptr),
                              0u);
                    remove(ref);
                    model.emplace(n, ref);
                    records[ref] = n;
                }
            }
            SCOPED_TRACE(batch);
            ASSERT_NO_FATAL_FAILURE(check());
            if (batch % 10 == 9)
                table_.Commit();
        }
        ASSERT_NO_FATAL_FAILURE(Reopen());
        ASSERT_NO_FATAL_FAILURE(check());
        for (int32_t i = 0; i < count; ++i)
            if (aKinds[size_t(i)] == Kind::S) {
                EXPECT_EQ(Walk(i, true), expected());
            }
        // Emptied again, down to a root leaf and no tree at all.
        int32_t done = 0;
        while (!records.empty()) {
            const auto [ref, n] = *records.begin();
            ASSERT_EQ(indices_->DeleteKeys(trans(), ref, Record(n).data(), nullptr), 0u);
            remove(ref);
            if (++done % 3000 == 0) {
                ASSERT_NO_FATAL_FAILURE(check());
            }
        }
        ASSERT_NO_FATAL_FAILURE(check());
        for (uint32_t i = 0; i < uint32_t(count); ++i) {
            EXPECT_EQ(Entry(H::kRootOffset, 4, i), qxNoBlockNumber);
            EXPECT_EQ(Entry(H::kPageCountOffset, 4, i), 0u);
        }
    }
};

TEST_F(BstarTreeModel, RandomChangesAgreeWithAModelOnNAndSN) {
    Run({Kind::N, Kind::SN});
}

TEST_F(BstarTreeModel, RandomChangesAgreeWithAModelOnSAndByReference) {
    Run({Kind::S, Kind::Seq});
}

// Paths held on keys while other changes split, merge and free their
// leaves step to the keys next to where they stood.
TEST_F(BstarTree, HeldPathsSurviveChurn) {
    AddIndex(u"S", idAll, {1});
    Create();
    std::mt19937 random(4711);
    std::set<std::pair<int32_t, TqxRefNr>> keys;
    TqxRefNr nextRef = 1;
    const auto insert = [&] {
        const int32_t n = int32_t(random() % 3000);
        ASSERT_TRUE(Insert(0, n, nextRef));
        keys.emplace(n, nextRef++);
    };
    for (int i = 0; i < 3000; ++i)
        insert();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Paths on 60 keys, forward and backward copies.
        std::vector<std::pair<int32_t, TqxRefNr>> held;
        std::vector<std::unique_ptr<TqxBaseIndexPath>> paths;
        for (int i = 0; i < 60; ++i) {
            auto it = keys.lower_bound({int32_t(random() % 3000), 0});
            if (it == keys.end())
                continue;
            auto path = Path(0);
            ASSERT_TRUE(Find(0, it->first, skaEqualFirst, *path, it->second));
            ASSERT_EQ(path->RefNr, it->second);
            held.push_back(*it);
            paths.push_back(std::move(path));
        }
        // Half the rounds shrink the index, half grow it.
        for (int i = 0; i < 1500; ++i) {
            if ((round % 2 == 0) == (random() % 4 != 0) && !keys.empty()) {
                auto it = keys.lower_bound({int32_t(random() % 3000), 0});
                if (it == keys.end())
                    it = keys.begin();
                ASSERT_TRUE(Delete(0, it->first, it->second));
                keys.erase(it);
            } else {
                insert();
            }
        }
        for (size_t i = 0; i < held.size(); ++i) {
            SCOPED_TRACE(held[i].first);
            ASSERT_NO_FATAL_FAILURE(ExpectBetween(*paths[i], keys, held[i]));
        }
        Index(0).CheckTree(trans());
    }
}

// Paths on every key while most keys go, so that leaves merge and are
// freed under them.
TEST_F(BstarTree, PathsInFreedLeavesFindTheirWayBack) {
    AddIndex(u"S", idAll, {1});
    Create();
    std::vector<std::unique_ptr<TqxBaseIndexPath>> paths;
    for (int32_t n = 0; n < 200; ++n) {
        ASSERT_TRUE(Insert(0, n, n + 1));
        paths.push_back(Path(0));
    }
    table_.Commit();
    for (int32_t n = 0; n < 200; ++n)
        ASSERT_TRUE(Find(0, n, skaEqualFirst, *paths[size_t(n)]));
    for (int32_t n = 0; n < 200; ++n)
        if (n % 10 != 9) {
            ASSERT_TRUE(Delete(0, n, n + 1));
        }
    table_.Commit();
    Index(0).CheckTree(trans());
    for (int32_t n = 0; n < 199; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(Index(0).NextKey(trans(), *paths[size_t(n)], nullptr));
        EXPECT_EQ(paths[size_t(n)]->RefNr, (n + 1) / 10 * 10 + 10);
    }
}

// A path given to each delete, while leaves borrow keys from their
// neighbours, merge and are freed: it stays on the crack where its key was,
// between that key's neighbours.
TEST_F(BstarTree, APathGivenToADeleteStandsWhereItsKeyWasThroughMergesAndBorrowing) {
    AddIndex(u"S", idAll, {1});
    Create();
    std::set<std::pair<int32_t, TqxRefNr>> keys;
    for (int32_t n = 0; n < 600; ++n) {
        ASSERT_TRUE(Insert(0, n, n + 1));
        keys.emplace(n, n + 1);
    }
    const uint32_t nodes = Entry(H::kPageCountOffset, 4, 0);
    std::mt19937 random(66);
    auto path = Path(0);
    while (keys.size() > 1) {
        auto it = keys.lower_bound({int32_t(random() % 600), 0});
        if (it == keys.end())
            it = keys.begin();
        const auto gone = *it;
        SCOPED_TRACE(gone.first);
        ASSERT_TRUE(Delete(0, gone.first, gone.second, path.get()));
        keys.erase(it);
        EXPECT_TRUE(path->Deleted);
        EXPECT_EQ(path->RefNr, gone.second);
        ASSERT_NO_FATAL_FAILURE(ExpectBetween(*path, keys, gone));
    }
    Index(0).CheckTree(trans());
    EXPECT_LT(Entry(H::kPageCountOffset, 4, 0), nodes / 4);
}

// ---- key maintenance ----

// Runs of deletes in key order (DeleteSortedKeys), most of them inside the
// leaf the delete before changed, while leaves fall below their least fill,
// borrow and merge: in an index that orders equal keys by reference and in
// a unique one, exactly the entries asked for go, the header counts the
// rest and the tree stays whole. A run that meets an entry the index does
// not hold stops there, the entries before it deleted, the rest kept.
TEST_F(BstarTree, SortedRunsOfDeletesTakeExactlyTheirEntries) {
    AddIndex(u"S", idAll, {1});
    AddIndex(u"N", idNone, {0});
    Create();
    std::vector<int32_t> order(3000);
    for (int32_t n = 0; n < 3000; ++n)
        order[size_t(n)] = n;
    std::mt19937 random(147);
    std::shuffle(order.begin(), order.end(), random);
    std::set<int32_t> present;
    for (const int32_t n : order) {
        ASSERT_TRUE(Insert(0, n, n + 1));
        ASSERT_TRUE(Insert(1, n, n + 1));
        present.insert(n);
    }
    const auto run = [&](int32_t aIndex, const std::vector<int32_t>& aRun) {
        std::vector<TBytes> keys;
        std::vector<const uint8_t*> at;
        std::vector<TqxRefNr> refs;
        for (const int32_t n : aRun) {
            keys.push_back(Key(aIndex, Record(n), n + 1));
            refs.push_back(n + 1);
        }
        for (const TBytes& key : keys)
            at.push_back(key.data());
        return Index(aIndex).DeleteSortedKeys(trans(), at.data(), refs.data(), at.size());
    };
    const auto expectIndices = [&] {
        std::vector<TqxRefNr> want;
        for (const int32_t n : present)
            want.push_back(n + 1);
        for (int32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Walk(i), want);
            EXPECT_EQ(Index(i).GetKeyCount(trans()), uint32_t(present.size()));
            EXPECT_NO_THROW(Index(i).CheckTree(trans()));
        }
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Two of every three entries of a stretch, then a few single ones.
        std::vector<int32_t> chosen;
        const int32_t from = int32_t(random() % 1500);
        for (const int32_t n : present)
            if ((n >= from && n < from + 900 && n % 3 != 0) || random() % 50 == 0)
                chosen.push_back(n);
        for (int32_t i = 0; i < 2; ++i)
            ASSERT_EQ(run(i, chosen), chosen.size());
        for (const int32_t n : chosen)
            present.erase(n);
        expectIndices();
    }
    // An entry gone already in the middle of a run.
    std::vector<int32_t> chosen(present.begin(), present.end());
    chosen.resize(std::min<size_t>(chosen.size(), 120));
    const int32_t gone = chosen[40];
    ASSERT_TRUE(Delete(0, gone, gone + 1));
    ASSERT_TRUE(Delete(1, gone, gone + 1));
    present.erase(gone);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(run(i, chosen), 40u);
    for (size_t k = 0; k < 40; ++k)
        present.erase(chosen[k]);
    expectIndices();
}

// A run of deletes in key order goes on through the entries that stand
// next to each other in a leaf as long as each is the one asked for, by
// its key and its reference alike: equal keys told apart by reference, a
// key of the same reference that differs from the one asked for in its
// last byte only (an integer's top byte, the last character of a long
// text), in rising and in falling key order, stops the run there; keys
// whose bytes differ but compare equal (text ignoring case) are the
// entries asked for. Exactly the entries before the stop go, the tree
// stays whole and counts the rest.
TEST_F(BstarTree, SortedRunsOfDeletesTellEntriesApartByKeyAndReference) {
    AddIndex(u"N", idAll, {0});
    static_cast<TqxCompKeyDescriptor&>(*AddIndex(u"D", idAll, {0})->KeyDescriptor())
        .ckdGetKeyField(0)
        ->SetAscending(false);
    {
        TqxIndexDescriptor* text = AddIndex(u"S", idAll, {});
        auto& key = static_cast<TqxCompKeyDescriptor&>(*text->KeyDescriptor());
        static_cast<TqxTextKeyFieldDescriptor*>(
            key.Add(1, &TqxTextKeyFieldDescriptor::StaticClass()))
            ->SetIgnoreCase(true);
    }
    AddIndex(u"U", idNone, {0});
    Create();
    struct Item {
        int32_t n;
        std::u16string s;
        TqxRefNr ref;
    };
    const auto key = [&](int32_t aIndex, const Item& aItem) {
        TBytes record = Record(aItem.n);
        fields_.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(aItem.s));
        return Key(aIndex, record, aItem.ref);
    };
    // A text of 200 characters (the field's whole length) ending in aN's
    // six digits, in the case of aFirst.
    const auto longText = [](int32_t aN, char16_t aFirst) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06d", aN);
        std::u16string text(194, aFirst);
        text += qxUtf8ToUtf16(digits);
        return text;
    };
    struct Case {
        const char* name;
        int32_t index;
        // Entries in index order.
        std::vector<Item> stored;
        std::vector<Item> run;
        size_t taken;
    };
    std::vector<Case> cases;
    {
        Case c{"equal keys told apart by reference", 0, {}, {}, 0};
        for (int32_t n = 0; n < 200; ++n)
            for (int32_t r = 1; r <= 3; ++r) {
                c.stored.push_back({n, u"", 3 * n + r});
                if (r != 2)
                    c.run.push_back({n, u"", 3 * n + r});
            }
        c.taken = c.run.size();
        cases.push_back(c);
    }
    {
        Case c{"an equal key of a reference the index does not hold", 0, {}, {}, 0};
        for (int32_t n = 0; n < 200; ++n)
            for (const int32_t r : {1, 2, 4})
                c.stored.push_back({n, u"", 4 * n + r});
        for (int32_t n = 0; n < 150; ++n)
            for (int32_t r = 1; r <= (n == 149 ? 3 : 2); ++r)
                c.run.push_back({n, u"", 4 * n + r});
        c.taken = c.run.size() - 1;
        cases.push_back(c);
    }
    for (const bool falling : {false, true}) {
        Case c{falling ? "an integer key of the same reference, other in its top byte, falling"
                       : "an integer key of the same reference, other in its top byte",
               falling ? 1 : 0,
               {},
               {},
               0};
        for (int32_t k = 0; k <= 120; ++k) {
            const int32_t n = falling ? 60 - k : k - 60;
            c.stored.push_back({n * (1 << 25), u"", k + 1});
            c.run.push_back({n * (1 << 25) + (k == 70 ? 1 << 24 : 0), u"", k + 1});
        }
        c.taken = 70;
        cases.push_back(c);
    }
    {
        Case c{"a long text key of the same reference, other in its last character", 2, {}, {}, 0};
        for (int32_t n = 0; n < 200; ++n) {
            c.stored.push_back({0, longText(2 * n, u'x'), n + 1});
            c.run.push_back({0, longText(2 * n + (n == 150 ? 1 : 0), u'x'), n + 1});
        }
        c.taken = 150;
        cases.push_back(c);
    }
    {
        Case c{"text keys equal but for their case", 2, {}, {}, 0};
        for (int32_t n = 0; n < 200; ++n) {
            c.stored.push_back({0, longText(n, n % 2 ? u'x' : u'X'), n + 1});
            c.run.push_back({0, longText(n, n % 3 ? u'X' : u'x'), n + 1});
        }
        c.taken = 200;
        cases.push_back(c);
    }
    {
        Case c{"a unique key of another reference", 3, {}, {}, 0};
        for (int32_t n = 0; n < 400; ++n) {
            c.stored.push_back({n, u"", n + 1});
            c.run.push_back({n, u"", n == 300 ? 7777 : n + 1});
        }
        c.taken = 300;
        cases.push_back(c);
    }
    const std::string start = table_.Save();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Reopen(start));
        for (const Item& item : c.stored)
            ASSERT_TRUE(
                Index(c.index).InsertKey(trans(), key(c.index, item).data(), item.ref, nullptr));
        std::vector<TBytes> keys;
        std::vector<const uint8_t*> at;
        std::vector<TqxRefNr> refs;
        for (const Item& item : c.run) {
            keys.push_back(key(c.index, item));
            refs.push_back(item.ref);
        }
        for (const TBytes& k : keys)
            at.push_back(k.data());
        EXPECT_EQ(Index(c.index).DeleteSortedKeys(trans(), at.data(), refs.data(), at.size()),
                  c.taken);
        std::set<TqxRefNr> gone;
        for (size_t k = 0; k < c.taken; ++k)
            gone.insert(c.run[k].ref);
        std::vector<TqxRefNr> want;
        for (const Item& item : c.stored)
            if (!gone.count(item.ref))
                want.push_back(item.ref);
        EXPECT_EQ(Walk(c.index), want);
        EXPECT_EQ(Index(c.index).GetKeyCount(trans()), uint32_t(want.size()));
        EXPECT_NO_THROW(Index(c.index).CheckTree(trans()));
    }
}

// Runs of deletes in key order leave the entries the same deletes one by
// one leave, in a whole tree of no more nodes (a run takes the entries of a
// leaf together and rebalances the leaf once, where deletes one by one
// rebalance it at each entry below its least fill, so the nodes may split
// the entries differently): long stretches empty leaves, borrow from
// neighbours, merge leaves and internal nodes, short ones take a few
// entries from anywhere in a leaf, in a deep tree of long keys that orders
// equal keys by reference and in a unique one.
TEST_F(BstarTree, SortedRunsOfDeletesLeaveTheEntriesDeletesOneByOneLeave) {
    AddIndex(u"S", idAll, {1});
    AddIndex(u"N", idNone, {0});
    Create();
    std::vector<int32_t> order(4000);
    for (int32_t n = 0; n < 4000; ++n)
        order[size_t(n)] = n;
    std::mt19937 random(167);
    std::shuffle(order.begin(), order.end(), random);
    for (const int32_t n : order)
        for (int32_t i = 0; i < 2; ++i)
            ASSERT_TRUE(Insert(i, n, n + 1));
    std::vector<std::vector<int32_t>> runs(4);
    for (int32_t n = 0; n < 4000; ++n) {
        if (n >= 100 && n < 1700)
            runs[0].push_back(n);
        if (n >= 2000 && n < 3600 && n % 4 != 1)
            runs[1].push_back(n);
        if (n < 60 || (n >= 3600 && n % 7 != 0))
            runs[2].push_back(n);
        // Short stretches that begin and end at every place of a leaf.
        if (n >= 1700 && n < 2000 && n % 23 < 6)
            runs[3].push_back(n);
    }
    const std::string start = table_.Save();
    const uint32_t pagesBefore = Entry(H::kPageCountOffset, 4, 0);
    // Each index's entries both ways, its key count and node count.
    struct Left {
        std::vector<TqxRefNr> forward, backward;
        uint32_t keys, pages;
    };
    const auto left = [&] {
        std::vector<Left> all;
        for (int32_t i = 0; i < 2; ++i)
            all.push_back({Walk(i), Walk(i, true), Index(i).GetKeyCount(trans()),
                           Entry(H::kPageCountOffset, 4, uint32_t(i))});
        return all;
    };
    std::vector<Left> oneByOne;
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted);
        ASSERT_NO_FATAL_FAILURE(Reopen(start));
        for (const std::vector<int32_t>& run : runs)
            for (int32_t i = 0; i < 2; ++i) {
                std::vector<TBytes> keys;
                std::vector<const uint8_t*> at;
                std::vector<TqxRefNr> refs;
                for (const int32_t n : run) {
                    keys.push_back(Key(i, Record(n), n + 1));
                    refs.push_back(n + 1);
                }
                for (const TBytes& key : keys)
                    at.push_back(key.data());
                if (sorted) {
                    ASSERT_EQ(Index(i).DeleteSortedKeys(trans(), at.data(), refs.data(), at.size()),
                              at.size());
                } else {
                    for (size_t k = 0; k < at.size(); ++k)
                        ASSERT_TRUE(Index(i).DeleteKey(trans(), at[k], refs[k], nullptr));
                }
                EXPECT_NO_THROW(Index(i).CheckTree(trans()));
            }
        // The stretches merged nodes away.
        EXPECT_LT(Entry(H::kPageCountOffset, 4, 0), pagesBefore / 2);
        if (!sorted) {
            oneByOne = left();
            continue;
        }
        const std::vector<Left> now = left();
        for (int32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(now[size_t(i)].forward, oneByOne[size_t(i)].forward);
            EXPECT_EQ(now[size_t(i)].backward, oneByOne[size_t(i)].forward);
            EXPECT_EQ(now[size_t(i)].keys, oneByOne[size_t(i)].keys);
            EXPECT_LE(now[size_t(i)].pages, oneByOne[size_t(i)].pages);
        }
    }
}

// Runs of deletes in key order that take stretches of whole leaves (each
// leaf's entries of the run taken together, the leaf then rebalanced once,
// an emptied leaf merged away): at the start, in the middle and at the end
// of the tree, exactly the keys of a few leaves, a leaf's keys but its
// outer ones, short runs everywhere, every other key, every key. The tree
// stays whole (the checker), the entries left walk both ways and the key
// count follows, every leaf but a root holds at least its least fill; the
// deletes rolled back leave the tree as it was, and made again after the
// rollback (what the engine noted of the leaves it changed then is stale)
// leave it as the first time; keys inserted again into the emptied stretch
// are found in their places, and the rest deleted one by one (each leaf
// reached checked to end in the separator after it) empties the tree.
TEST_F(BstarTree, SortedRunsOfDeletesTakeWholeStretchesOfLeaves) {
    AddIndex(u"S", idAll, {1}); // long keys: a deep tree of small leaves
    AddIndex(u"N", idNone, {0});
    Create();
    constexpr int32_t kKeys = 3000;
    std::vector<int32_t> order(kKeys);
    for (int32_t n = 0; n < kKeys; ++n)
        order[size_t(n)] = n;
    std::mt19937 random(160);
    std::shuffle(order.begin(), order.end(), random);
    for (const int32_t n : order)
        for (int32_t i = 0; i < 2; ++i)
            ASSERT_TRUE(Insert(i, n, n + 1));
    // The leaves of an index in key order, each as the keys it holds.
    const auto leavesOf = [&](int32_t aIndex) {
        std::vector<std::vector<int32_t>> leaves;
        auto path = Path(aIndex);
        path->SetToBof();
        TqxBlockNumber last = qxNoBlockNumber;
        while (Index(aIndex).NextKey(trans(), *path, nullptr)) {
            const TqxBlockNumber page = static_cast<TqxStaticKeyBstarTreeIndexPath&>(*path).bpipPage;
            if (page != last)
                leaves.emplace_back();
            last = page;
            leaves.back().push_back(int32_t(path->RefNr - 1));
        }
        return leaves;
    };
    const std::vector<std::vector<int32_t>> leaves = leavesOf(0);
    ASSERT_GT(leaves.size(), 40u);
    const auto inLeaves = [&](size_t aFrom, size_t aTo, bool aOuter) {
        std::set<int32_t> keys;
        for (size_t l = aFrom; l < aTo; ++l)
            for (size_t k = aOuter ? 0 : 1; k < leaves[l].size() - (aOuter ? 0 : 1); ++k)
                keys.insert(leaves[l][k]);
        return keys;
    };
    const auto where = [&](const std::function<bool(int32_t)>& aTakes) {
        std::set<int32_t> keys;
        for (int32_t n = 0; n < kKeys; ++n)
            if (aTakes(n))
                keys.insert(n);
        return keys;
    };
    const struct {
        const char* name;
        std::set<int32_t> taken;
    } cases[] = {
        {"the first keys", where([](int32_t n) { return n < 700; })},
        {"keys in the middle", where([](int32_t n) { return n >= 1000 && n < 2100; })},
        {"the last keys", where([](int32_t n) { return n >= 2300; })},
        {"the keys of a few whole leaves", inLeaves(10, 14, true)},
        {"a leaf's keys but its outer ones", inLeaves(20, 21, false)},
        {"the first and the last leaf whole", [&] {
             std::set<int32_t> keys = inLeaves(0, 1, true);
             keys.merge(inLeaves(leaves.size() - 1, leaves.size(), true));
             return keys;
         }()},
        {"short runs everywhere", where([](int32_t n) { return n % 41 < 9; })},
        {"every other key of a stretch", where([](int32_t n) { return n >= 500 && n < 2500 && n % 2 == 0; })},
        {"every key", where([](int32_t) { return true; })},
    };
    const std::string start = table_.Save();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Reopen(start));
        std::set<int32_t> rest;
        for (int32_t n = 0; n < kKeys; ++n)
            if (!c.taken.count(n))
                rest.insert(n);
        // aFill: the leaves as deletes leave them (the last leaf that
        // inserts in rising order split may hold fewer).
        const auto expect = [&](const std::set<int32_t>& aKeys, bool aFill) {
            std::vector<TqxRefNr> want;
            for (const int32_t n : aKeys)
                want.push_back(n + 1);
            for (int32_t i = 0; i < 2; ++i) {
                SCOPED_TRACE(i);
                EXPECT_NO_THROW(Index(i).CheckTree(trans()));
                EXPECT_EQ(Walk(i), want);
                EXPECT_EQ(Walk(i, true), want);
                EXPECT_EQ(Index(i).GetKeyCount(trans()), uint32_t(aKeys.size()));
                const size_t least = (Index(i).Geometry().ieMaxLeafNodeKeyCount + 1) / 2;
                const auto now = leavesOf(i);
                for (size_t l = 0; aFill && now.size() > 1 && l < now.size(); ++l)
                    EXPECT_GE(now[l].size(), least) << "leaf " << l << " of " << now.size();
            }
        };
        for (const bool rolledBack : {true, false}) {
            SCOPED_TRACE(rolledBack ? "rolled back" : "kept");
            for (int32_t i = 0; i < 2; ++i) {
                std::vector<TBytes> keys;
                std::vector<const uint8_t*> at;
                std::vector<TqxRefNr> refs;
                for (const int32_t n : c.taken) {
                    keys.push_back(Key(i, Record(n), n + 1));
                    refs.push_back(n + 1);
                }
                for (const TBytes& key : keys)
                    at.push_back(key.data());
                ASSERT_EQ(Index(i).DeleteSortedKeys(trans(), at.data(), refs.data(), at.size()),
                          at.size());
            }
            ASSERT_NO_FATAL_FAILURE(expect(rest, true));
            if (rolledBack) {
                table_.Rollback();
                ASSERT_NO_FATAL_FAILURE(expect(where([](int32_t) { return true; }), false));
            }
        }
        // Every third key taken put back.
        int32_t k = 0;
        for (const int32_t n : c.taken)
            if (k++ % 3 == 0) {
                for (int32_t i = 0; i < 2; ++i)
                    ASSERT_TRUE(Insert(i, n, n + 1));
                rest.insert(n);
            }
        ASSERT_NO_FATAL_FAILURE(expect(rest, false));
        for (const int32_t n : rest)
            for (int32_t i = 0; i < 2; ++i)
                ASSERT_TRUE(Delete(i, n, n + 1)) << n;
        ASSERT_NO_FATAL_FAILURE(expect({}, true));
    }
}

// Runs of inserts in key order (InsertSortedKeys): into an empty tree and
// past its last key, where they are appended to the last leaf, among the
// keys already there, with an entry the index holds already, one twice in
// the run, and null keys. Each index answers as its twin inserted into key
// by key (the same count inserted before the first refusal), and holds the
// same entries in a tree of as many nodes, whether it takes equal keys,
// refuses them, or refuses them but for null ones.
TEST_F(BstarTree, SortedRunsOfInsertsLeaveWhatInsertsOneByOneLeave) {
    struct Kind {
        const char16_t* name;
        TqxIndexDups dups;
        std::vector<int32_t> fields;
    };
    const Kind kinds[] = {{u"S", idAll, {1}}, {u"N", idNone, {0}}, {u"NullN", idNull, {0}}};
    // Index 2k takes the runs, 2k + 1 the same entries one by one.
    for (const Kind& kind : kinds) {
        AddIndex(kind.name, kind.dups, kind.fields);
        AddIndex(std::u16string(kind.name) + u"1", kind.dups, kind.fields);
    }
    Create();
    // (N, reference); N below 0 makes a record with N null.
    using Run = std::vector<std::pair<int32_t, TqxRefNr>>;
    const auto rising = [](int32_t aFrom, int32_t aTo, int32_t aTimes, TqxRefNr aRefBase) {
        Run run;
        for (int32_t n = aFrom; n < aTo; ++n)
            for (int32_t t = 0; t < aTimes; ++t)
                run.emplace_back(n, aRefBase + n * aTimes + t);
        return run;
    };
    Run among = rising(200, 1400, 1, 1000000);
    std::erase_if(among, [](const auto& aEntry) { return aEntry.first % 3 != 0; });
    const Run pastTheEnd = rising(3000, 3400, 1, 2000000);
    among.insert(among.end(), pastTheEnd.begin(), pastTheEnd.end());
    Run twice = rising(4000, 4100, 1, 1);
    twice.insert(twice.begin() + 60, twice[59]);
    Run nulls;
    for (TqxRefNr ref = 1; ref <= 40; ++ref)
        nulls.emplace_back(-1, 5000000 + ref);
    const struct {
        const char* what;
        Run run;
    } rounds[] = {
        {"into an empty tree", rising(0, 1500, 1, 1)},
        {"equal keys past the end", rising(1500, 2500, 3, 1)},
        {"among the keys and past the end", among},
        {"an entry held already", Run{{2499, 1 + 3 * 2499 + 2}, {2700, 1}, {2800, 1}}},
        {"an entry twice", twice},
        {"null keys", nulls},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.what);
        for (int32_t k = 0; k < int32_t(std::size(kinds)); ++k) {
            SCOPED_TRACE(qxUtf16ToUtf8(kinds[k].name));
            const int32_t runs = 2 * k, single = 2 * k + 1;
            std::vector<TBytes> keys;
            std::vector<const uint8_t*> at;
            std::vector<TqxRefNr> refs;
            for (const auto& [n, ref] : round.run) {
                keys.push_back(Key(runs, Record(n, n < 0), ref));
                refs.push_back(ref);
            }
            for (const TBytes& key : keys)
                at.push_back(key.data());
            size_t oneByOne = 0;
            while (oneByOne < keys.size() &&
                   Index(single).InsertKey(trans(), at[oneByOne], refs[oneByOne], nullptr))
                ++oneByOne;
            EXPECT_EQ(Index(runs).InsertSortedKeys(trans(), at.data(), refs.data(), at.size()),
                      oneByOne);
            EXPECT_EQ(Walk(runs), Walk(single));
            EXPECT_EQ(Index(runs).GetKeyCount(trans()), Index(single).GetKeyCount(trans()));
            EXPECT_EQ(Entry(H::kPageCountOffset, 4, uint32_t(runs)),
                      Entry(H::kPageCountOffset, 4, uint32_t(single)));
            EXPECT_NO_THROW(Index(runs).CheckTree(trans()));
        }
    }
    // The rounds reached the cases they name: taking equal keys, all but
    // the entry held and the second of the two alike; refusing equal keys
    // but null ones, the second entry of equal keys and the run among the
    // keys held (its first is held).
    EXPECT_EQ(Index(0).GetKeyCount(trans()), 1500u + 3000u + 800u + 0u + 60u + 40u);
    EXPECT_EQ(Index(4).GetKeyCount(trans()), 1500u + 1u + 0u + 3u + 60u + 40u);
}

// A transaction's held-back changes of an index (DeferKey) that span many
// leaves and several of the batch's runs: inserts of equal keys and deletes
// of held entries, mixed and in no order, made at the next read leave the
// entries that the same changes made one by one leave in a twin index; a
// delete of an entry the index does not hold is refused with its own key.
TEST_F(BstarTree, HeldBackChangesAcrossManyLeavesLeaveWhatChangesOneByOneLeave) {
    AddIndex(u"S", idAll, {1});
    AddIndex(u"S1", idAll, {1});
    Create();
    std::mt19937 random(160);
    std::set<std::pair<int32_t, TqxRefNr>> held;
    for (int32_t n = 0; n < 2000; n += 2)
        for (int32_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(Insert(i, n, n + 1));
            held.emplace(n, n + 1);
        }
    // (insert, N, reference): new entries of keys held and not held, and
    // deletes of every third entry held.
    std::vector<std::tuple<bool, int32_t, TqxRefNr>> changes;
    for (int32_t n = 0; n < 2400; ++n)
        for (int32_t t = 0; t < 2; ++t)
            changes.emplace_back(true, n, 10000 + 2 * n + t);
    int32_t third = 0;
    for (const auto& [n, ref] : held)
        if (third++ % 3 == 0)
            changes.emplace_back(false, n, ref);
    std::shuffle(changes.begin(), changes.end(), random);
    trans()->btDefersWork = true;
    for (const auto& [insert, n, ref] : changes) {
        ASSERT_TRUE(Index(0).DeferKey(trans(), Key(0, Record(n), ref).data(), ref, insert));
        ASSERT_TRUE(insert ? Insert(1, n, ref) : Delete(1, n, ref));
    }
    EXPECT_EQ(Walk(0), Walk(1));
    EXPECT_EQ(Index(0).GetKeyCount(trans()), Index(1).GetKeyCount(trans()));
    EXPECT_EQ(Index(0).GetKeyCount(trans()), uint32_t(held.size() + 4800 - (held.size() + 2) / 3));
    EXPECT_NO_THROW(Index(0).CheckTree(trans()));
    EXPECT_EQ(trans()->CheckState(), 0u);
    // Deletes in a run past many inserts, one of an entry not held.
    for (int32_t n = 0; n < 1500; ++n)
        ASSERT_TRUE(Index(0).DeferKey(trans(), Key(0, Record(n), 10000 + 2 * n).data(),
                                      10000 + 2 * n, false));
    ASSERT_TRUE(Index(0).DeferKey(trans(), Key(0, Record(700), 7).data(), 7, false));
    std::string text;
    try {
        Index(0).GetKeyCount(trans());
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeKeyViolation);
        text = qxUtf16ToUtf8(e.GetProcessedErrorString());
    }
    EXPECT_NE(text.find("Operation: Delete"), std::string::npos) << text;
    EXPECT_NE(text.find("RefNr: 7"), std::string::npos) << text;
    EXPECT_EQ(trans()->CheckState(), qxeCorruptTransaction);
}

// A large transaction's held-back inserts (more than 2^17, given in
// falling order, each key twice) are all made, in key order and equal keys
// by reference.
TEST_F(BstarTree, AHeldBackBatchOfManyEntriesIsMadeWhole) {
    AddIndex(u"N", idAll, {0});
    Create();
    constexpr int32_t kEntries = 140000;
    trans()->btDefersWork = true;
    for (int32_t i = kEntries - 1; i >= 0; --i)
        ASSERT_TRUE(Index(0).DeferKey(trans(), Key(0, Record(i / 2), i + 1).data(), i + 1, true));
    std::vector<TqxRefNr> want(kEntries);
    for (int32_t i = 0; i < kEntries; ++i)
        want[size_t(i)] = i + 1;
    EXPECT_EQ(Walk(0), want);
    EXPECT_EQ(Index(0).GetKeyCount(trans()), uint32_t(kEntries));
    EXPECT_NO_THROW(Index(0).CheckTree(trans()));
}

// Held-back entries given in falling order are made in key order; where
// one entry comes twice among them, its delete and then its insert again,
// the two keep their order and the entry stays.
TEST_F(BstarTree, HeldBackEntriesInFallingOrderAndOneEntryGivenTwice) {
    AddIndex(u"N", idAll, {0});
    Create();
    ASSERT_TRUE(Insert(0, 1000, 1001));
    trans()->btDefersWork = true;
    const auto defer = [&](int32_t aN, TqxRefNr aRef, bool aInsert) {
        return Index(0).DeferKey(trans(), Key(0, Record(aN), aRef).data(), aRef, aInsert);
    };
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice);
        for (int32_t i = 999; i >= 0; --i) {
            const TqxRefNr ref = twice ? 2001 + i : 1 + i;
            ASSERT_TRUE(defer(i, ref, true));
            if (twice && i == 500) {
                ASSERT_TRUE(defer(500, 501, false));
                ASSERT_TRUE(defer(500, 501, true));
            }
        }
        std::vector<TqxRefNr> want;
        for (int32_t i = 0; i < 1000; ++i) {
            want.push_back(1 + i);
            if (twice)
                want.push_back(2001 + i);
        }
        want.push_back(1001);
        EXPECT_EQ(Walk(0), want);
        EXPECT_NO_THROW(Index(0).CheckTree(trans()));
    }
}

// Held-back entries that come almost in key order, or almost in falling
// key order (one pair swapped at the start, in the middle, at the end;
// equal keys whose references do not follow that order; nulls among the
// values), are made in key order, equal keys by reference: in a rising
// and in a falling index.
TEST_F(BstarTree, HeldBackEntriesAlmostInOrderAreMadeInKeyOrder) {
    AddIndex(u"N", idAll, {0});
    static_cast<TqxCompKeyDescriptor&>(*AddIndex(u"D", idAll, {0})->KeyDescriptor())
        .ckdGetKeyField(0)
        ->SetAscending(false);
    Create();
    // (N, reference) in the order given; N = kNull: a record with N null.
    constexpr int32_t kNull = INT32_MIN;
    using Items = std::vector<std::pair<int32_t, TqxRefNr>>;
    const auto rising = [](int32_t aCount) {
        Items items;
        for (int32_t n = 0; n < aCount; ++n)
            items.emplace_back(n, n + 1);
        return items;
    };
    const auto swapped = [](Items aItems, size_t aAt) {
        std::swap(aItems[aAt], aItems[aAt + 1]);
        return aItems;
    };
    const auto reversed = [](Items aItems) {
        std::reverse(aItems.begin(), aItems.end());
        return aItems;
    };
    const Items equalFalling = [&] {
        Items items = rising(300);
        items[151].first = 150;
        return swapped(items, 150);
    }();
    const Items withNulls = [&] {
        Items items = {{kNull, 1001}, {kNull, 1002}};
        for (const auto& item : rising(300))
            items.push_back(item);
        return items;
    }();
    const struct {
        const char* name;
        Items items;
    } cases[] = {
        {"rising", rising(300)},
        {"rising, the first two swapped", swapped(rising(300), 0)},
        {"rising, two swapped in the middle", swapped(rising(300), 150)},
        {"rising, the last two swapped", swapped(rising(300), 298)},
        {"rising, equal keys by falling reference", equalFalling},
        {"falling, equal keys by rising reference", reversed(equalFalling)},
        {"falling", reversed(rising(300))},
        {"falling, the first two swapped", swapped(reversed(rising(300)), 0)},
        {"falling, the last two swapped", swapped(reversed(rising(300)), 298)},
        {"nulls first, then rising", withNulls},
        {"rising, then nulls", reversed(reversed(withNulls))},
        {"a null after values", swapped(withNulls, 1)},
        {"falling to nulls", reversed(withNulls)},
        {"one key, references rising", Items{{7, 1}, {7, 2}, {7, 3}, {7, 4}}},
        {"one key, references falling", Items{{7, 4}, {7, 3}, {7, 2}, {7, 1}}},
        {"one key, references rising but the last", Items{{7, 1}, {7, 2}, {7, 4}, {7, 3}}},
    };
    const std::string start = table_.Save();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Reopen(start));
        trans()->btDefersWork = true;
        for (int32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            std::vector<std::pair<TBytes, TqxRefNr>> entries;
            for (const auto& [n, ref] : c.items) {
                entries.emplace_back(Key(i, Record(n, n == kNull), ref), ref);
                ASSERT_TRUE(Index(i).DeferKey(trans(), entries.back().first.data(), ref, true));
            }
            std::stable_sort(entries.begin(), entries.end(), [&](const auto& aA, const auto& aB) {
                const int c = Index(i).bieKeyEngine->CompareKey(aA.first.data(), aB.first.data());
                return c != 0 ? c < 0 : aA.second < aB.second;
            });
            std::vector<TqxRefNr> want;
            for (const auto& entry : entries)
                want.push_back(entry.second);
            EXPECT_EQ(Walk(i), want);
            EXPECT_NO_THROW(Index(i).CheckTree(trans()));
        }
    }
}

// Held-back deletes of an index by record numbers, given rising, falling
// or in no order, record numbers past 32 bits among them, take out just
// their entries.
TEST_F(BstarTree, HeldBackDeletesByRecordNumberInAnyOrder) {
    dictionary_.IndicesDescriptor()->AddIndex(u"Seq", 0, idNone, u"",
                                              &TqxRefKeyDescriptor::StaticClass());
    Create();
    std::set<TqxRefNr> held;
    for (TqxRefNr i = 1; i <= 1500; ++i) {
        held.insert(i);
        held.insert((TqxRefNr{1} << 33) + i);
    }
    for (const TqxRefNr ref : held)
        ASSERT_TRUE(Insert(0, 0, ref));
    trans()->btDefersWork = true;
    std::mt19937 random(160);
    enum class Order { Rising, Falling, Shuffled };
    for (const Order order : {Order::Rising, Order::Falling, Order::Shuffled}) {
        SCOPED_TRACE(int(order));
        // Every third entry still held.
        std::vector<TqxRefNr> gone;
        int32_t third = 0;
        for (const TqxRefNr ref : held)
            if (third++ % 3 == 0)
                gone.push_back(ref);
        if (order == Order::Falling)
            std::reverse(gone.begin(), gone.end());
        if (order == Order::Shuffled)
            std::shuffle(gone.begin(), gone.end(), random);
        for (const TqxRefNr ref : gone) {
            ASSERT_TRUE(Index(0).DeferKey(trans(), Key(0, Record(0), ref).data(), ref, false));
            held.erase(ref);
        }
        EXPECT_EQ(Walk(0), std::vector<TqxRefNr>(held.begin(), held.end()));
        EXPECT_EQ(Index(0).GetKeyCount(trans()), uint32_t(held.size()));
        EXPECT_NO_THROW(Index(0).CheckTree(trans()));
    }
}

// The leaves a held-back run of deletes frees go onto the free list
// together, the lowest block on top: a run of inserts in the same batch
// takes them before the file grows, and blocks taken later come in file
// order, whatever order the keys had left them in.
TEST_F(BstarTree, LeavesFreedByHeldBackDeletesAreTakenAgainLowestFirst) {
    AddIndex(u"N", idAll, {0});
    AddIndex(u"N1", idAll, {0});
    Create();
    // The two indices' leaves made in turns lie spread over the file.
    for (int32_t n = 0; n < 6000; ++n)
        for (int32_t i = 0; i < 2; ++i)
            ASSERT_TRUE(Insert(i, n, n + 1));
    table_.Commit();
    const uint32_t used = table_.UsedBlocks();
    trans()->btDefersWork = true;
    // One batch: the first 4,000 keys go, 4,000 new ones come after the last.
    std::vector<TqxRefNr> want;
    for (int32_t n = 0; n < 4000; ++n)
        ASSERT_TRUE(Index(0).DeferKey(trans(), Key(0, Record(n), n + 1).data(), n + 1, false));
    for (int32_t n = 0; n < 4000; ++n)
        ASSERT_TRUE(
            Index(0).DeferKey(trans(), Key(0, Record(10000 + n), 20000 + n).data(), 20000 + n, true));
    for (int32_t n = 4000; n < 6000; ++n)
        want.push_back(n + 1);
    for (int32_t n = 0; n < 4000; ++n)
        want.push_back(20000 + n);
    EXPECT_EQ(Walk(0), want);
    // The inserts took the freed leaves: the file grew by no more than the
    // node or two the new keys need beyond them (listed only at the end,
    // the leaves would have grown it by 13).
    EXPECT_LE(table_.UsedBlocks(), used + 2);
    // Another batch deletes all but the last keys: its leaves are handed
    // out again from the lowest block up.
    const uint32_t nodes = Entry(H::kPageCountOffset, 4, 0);
    for (int32_t n = 4000; n < 6000; ++n)
        ASSERT_TRUE(Index(0).DeferKey(trans(), Key(0, Record(n), n + 1).data(), n + 1, false));
    for (int32_t n = 0; n < 3900; ++n)
        ASSERT_TRUE(
            Index(0).DeferKey(trans(), Key(0, Record(10000 + n), 20000 + n).data(), 20000 + n, false));
    EXPECT_EQ(Walk(0).size(), 100u);
    EXPECT_NO_THROW(Index(0).CheckTree(trans()));
    const uint32_t freed = nodes - Entry(H::kPageCountOffset, 4, 0);
    ASSERT_GE(freed, 20u);
    auto header = Index(0).CreateHeaderAccess(trans(), false, 0, 0, false);
    std::vector<TqxBlockNumber> taken;
    for (uint32_t i = 0; i < freed; ++i) {
        TqxReleaseMethod release;
        void* block = header->FileHeader(true).GetNewBlock(trans(), 1, release);
        taken.push_back(qxGetLE32(static_cast<uint8_t*>(block) + TqxBlockCommonHeader::kThisBlockOffset));
        release(block);
    }
    // In file order, but for the few numbers block 0 keeps below those it
    // spilled onto a map block: they come first.
    const auto rest = std::is_sorted_until(taken.begin(), taken.end());
    EXPECT_TRUE(rest == taken.end() || (rest - taken.begin() <= 5 && std::is_sorted(rest, taken.end())))
        << testing::PrintToString(taken);
    EXPECT_LT(taken.back(), used);
    EXPECT_EQ(Walk(1).size(), 6000u);
    EXPECT_NO_THROW(Index(1).CheckTree(trans()));
}

TEST_F(BstarTree, AKeyViolationTakesBackTheKeysAlreadyWritten) {
    AddIndex(u"N", idAll, {0});
    AddIndex(u"S", idAll, {1});
    AddIndex(u"Unique", idNone, {0});
    Create();
    ASSERT_EQ(indices_->InsertKeys(trans(), 1, Record(5).data(), nullptr), 0u);
    ASSERT_EQ(indices_->InsertKeys(trans(), 2, Record(6).data(), nullptr), 0u);
    ASSERT_EQ(indices_->InsertKeys(trans(), 3, Record(5).data(), nullptr), qxeKeyViolation);
    const EqxBaseException insert(qxeKeyViolation);
    EXPECT_EQ(qxUtf16ToUtf8(insert.GetProcessedErrorString()),
              "Key violation.\r\nOperation: Insert\r\nFile: \"t.dat\"\r\nIndex: "
              "\"Unique\"\r\nKey: 5\r\nRefNr: 3");
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Walk(i), (std::vector<TqxRefNr>{1, 2}));
    EXPECT_EQ(trans()->CheckState(), 0u);
    // An update that the third index refuses puts every index back.
    ASSERT_EQ(indices_->UpdateKeys(trans(), 2, Record(6).data(), 2, Record(5).data(), nullptr),
              qxeKeyViolation);
    const EqxBaseException update(qxeKeyViolation);
    EXPECT_NE(qxUtf16ToUtf8(update.GetProcessedErrorString()).find("Operation: Modify/Insert"),
              std::string::npos);
    for (int32_t i = 0; i < 3; ++i) {
        auto path = Path(i);
        ASSERT_TRUE(Find(i, 6, skaEqualFirst, *path));
        EXPECT_EQ(path->RefNr, 2);
        Index(i).CheckTree(trans());
    }
    EXPECT_EQ(trans()->CheckState(), 0u);
    // An update that changes nothing touches nothing; one that changes only
    // the reference moves the key.
    EXPECT_EQ(indices_->UpdateKeys(trans(), 2, Record(6).data(), 2, Record(6).data(), nullptr), 0u);
    EXPECT_EQ(indices_->UpdateKeys(trans(), 2, Record(6).data(), 9, Record(6).data(), nullptr), 0u);
    EXPECT_EQ(Walk(0), (std::vector<TqxRefNr>{1, 9}));
    // A delete the index refuses marks the transaction corrupted.
    EXPECT_EQ(indices_->DeleteKeys(trans(), 2, Record(6).data(), nullptr), qxeKeyViolation);
    EXPECT_EQ(trans()->CheckState(), qxeCorruptTransaction);
}

// A record change reads the shared header block once and keeps it for its
// indices, and for the changes after it while it is still the image the
// transaction writes; kept into a nested level, a change there would write
// its counts into the outer level's image.
TEST_F(BstarTree, RecordChangesKeepTheHeaderBlockOnlyWithinTheirLevel) {
    AddIndex(u"N", idAll, {0});
    AddIndex(u"S", idNone, {1});
    Create();
    const auto counter = [this] {
        return qxGetLE64(table_.Block(HeaderBlock()).data() + qxIndexChangeCounterOffset);
    };
    const uint64_t before = counter();
    ASSERT_EQ(indices_->InsertKeys(trans(), 1, Record(1).data(), nullptr), 0u);
    // Each index's read for modification still counts.
    EXPECT_EQ(counter(), before + 2);
    trans()->StartNested(true);
    ASSERT_EQ(indices_->InsertKeys(trans(), 2, Record(2).data(), nullptr), 0u);
    ASSERT_EQ(indices_->UpdateKeys(trans(), 2, Record(2).data(), 3, Record(3).data(), nullptr),
              0u);
    EXPECT_EQ(Index(1).GetKeyCount(trans()), 2u);
    trans()->Rollback();
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Index(i).GetKeyCount(trans()), 1u);
        EXPECT_EQ(Walk(i), (std::vector<TqxRefNr>{1}));
        Index(i).CheckTree(trans());
    }
    EXPECT_EQ(counter(), before + 2);
    table_.Commit();
    // The next transaction's changes go to its own image.
    ASSERT_EQ(indices_->InsertKeys(trans(), 4, Record(4).data(), nullptr), 0u);
    ASSERT_EQ(indices_->DeleteKeys(trans(), 1, Record(1).data(), nullptr), 0u);
    Reopen();
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Index(i).GetKeyCount(trans()), 1u);
        EXPECT_EQ(Walk(i), (std::vector<TqxRefNr>{4}));
        Index(i).CheckTree(trans());
    }
    // Every record change counts one write of the header per index that
    // writes it, whatever it writes there (a split's node count too), the
    // block kept or not: a run that splits leaves, then an insert the unique
    // index refuses after it read the header (the first index's key taken
    // back: two writes).
    const uint64_t kept = counter();
    for (int32_t n = 10; n < 70; ++n)
        ASSERT_EQ(indices_->InsertKeys(trans(), n + 1, Record(n).data(), nullptr), 0u);
    EXPECT_EQ(counter(), kept + 2 * 60);
    ASSERT_EQ(indices_->InsertKeys(trans(), 99, Record(10).data(), nullptr), qxeKeyViolation);
    EXPECT_EQ(counter(), kept + 2 * 60 + 2);
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Index(i).GetKeyCount(trans()), 61u);
        Index(i).CheckTree(trans());
    }
}

// Record changes in one transaction keep the header block and the leaf
// they last wrote held from one change to the next: each serves only while
// it is still the image the transaction writes, never across a level begun,
// rolled back or committed, nor into the next transaction.
TEST_F(BstarTree, HeldHeaderAndLeafServeOnlyTheImageTheTransactionWrites) {
    struct Case {
        const char* name;
        // Between two rising runs of record changes in one transaction.
        std::function<void(std::set<int32_t>&)> between;
    };
    const auto insert = [this](std::set<int32_t>& aKeys, int32_t aN) {
        ASSERT_EQ(indices_->InsertKeys(trans(), aN + 1, Record(aN).data(), nullptr), 0u);
        aKeys.insert(aN);
    };
    const std::vector<Case> cases = {
        {"a level rolled back",
         [&](std::set<int32_t>& aKeys) {
             std::set<int32_t> lost = aKeys;
             trans()->StartNested(true);
             for (int32_t n = 300; n < 340; ++n)
                 insert(lost, n);
             trans()->Rollback();
         }},
        {"a level committed",
         [&](std::set<int32_t>& aKeys) {
             trans()->StartNested(true);
             for (int32_t n = 300; n < 340; ++n)
                 insert(aKeys, n);
             trans()->Commit();
         }},
        {"a level rolled back after a change at its start",
         [&](std::set<int32_t>& aKeys) {
             std::set<int32_t> lost = aKeys;
             trans()->StartNested(true);
             insert(lost, 300);
             trans()->Rollback();
             insert(aKeys, 301);
         }},
        {"the transaction committed",
         [&](std::set<int32_t>& aKeys) {
             table_.Commit();
             insert(aKeys, 300);
         }},
        {"the transaction rolled back",
         [&](std::set<int32_t>& aKeys) {
             table_.Commit();
             std::set<int32_t> lost = aKeys;
             for (int32_t n = 300; n < 340; ++n)
                 insert(lost, n);
             table_.Rollback();
         }},
        {"the held leaf's last keys deleted",
         [&](std::set<int32_t>& aKeys) {
             for (int32_t n = 199; n >= 190; --n) {
                 ASSERT_EQ(indices_->DeleteKeys(trans(), n + 1, Record(n).data(), nullptr), 0u);
                 aKeys.erase(n);
             }
         }},
    };
    AddIndex(u"N", idAll, {0});
    AddIndex(u"S", idNone, {1}); // 19 keys to a leaf: the runs split leaves
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        indices_.reset();
        Create();
        std::set<int32_t> keys;
        for (int32_t n = 0; n < 200; ++n)
            ASSERT_NO_FATAL_FAILURE(insert(keys, n));
        ASSERT_NO_FATAL_FAILURE(c.between(keys));
        for (int32_t n = 400; n < 600; ++n)
            ASSERT_NO_FATAL_FAILURE(insert(keys, n));
        // A key already there is still refused by the unique index.
        EXPECT_NE(indices_->InsertKeys(trans(), 9999, Record(599).data(), nullptr), 0u);
        std::vector<TqxRefNr> want;
        for (const int32_t n : keys)
            want.push_back(n + 1);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "in the transaction" : "stored");
            for (int32_t i = 0; i < 2; ++i) {
                SCOPED_TRACE(i);
                Index(i).CheckTree(trans());
                EXPECT_EQ(Walk(i), want);
                EXPECT_EQ(Index(i).GetKeyCount(trans()), keys.size());
            }
            if (pass == 0)
                Reopen();
        }
    }
}

// The header a record change found serves the next ones of the transaction
// only while the indices' storage stays: removing an index renumbers the
// entries, removing the last one and adding another makes a new block.
TEST_F(BstarTree, RecordChangesFindTheHeaderAgainWhenTheIndicesStorageChanges) {
    AddIndex(u"N", idAll, {0});
    AddIndex(u"S", idNone, {1});
    Create();
    const auto insertRows = [this](int32_t aFrom, int32_t aTo) {
        for (int32_t n = aFrom; n < aTo; ++n)
            ASSERT_EQ(indices_->InsertKeys(trans(), n + 1, Record(n).data(), nullptr), 0u);
    };
    const auto refs = [](int32_t aFrom, int32_t aTo) {
        std::vector<TqxRefNr> want;
        for (int32_t n = aFrom; n < aTo; ++n)
            want.push_back(n + 1);
        return want;
    };
    const auto expectIndex = [this](const std::vector<TqxRefNr>& aWant) {
        ASSERT_EQ(indices_->GetIndexCount(), 1);
        EXPECT_EQ(Walk(0), aWant);
        EXPECT_EQ(Index(0).GetKeyCount(trans()), aWant.size());
        Index(0).CheckTree(trans());
    };
    ASSERT_NO_FATAL_FAILURE(insertRows(0, 30));
    const TqxBlockNumber block = HeaderBlock();
    dictionary_.IndicesDescriptor()->RemoveIndex(0);
    indices_->RemoveIndex(trans(), 0);
    ASSERT_NO_FATAL_FAILURE(insertRows(30, 60));
    EXPECT_EQ(HeaderBlock(), block);
    EXPECT_EQ(Entry(H::kKeyCountOffset, 4, 0), 60u);
    EXPECT_EQ(Entry(H::kKeyCountOffset, 4, 1), 0u);
    expectIndex(refs(0, 60));
    dictionary_.IndicesDescriptor()->RemoveIndex(0);
    indices_->RemoveIndex(trans(), 0);
    AddIndex(u"M", idAll, {0});
    indices_->AddIndex(trans(), 0);
    ASSERT_NO_FATAL_FAILURE(insertRows(60, 90));
    expectIndex(refs(60, 90));
    table_.Commit();
    Reopen();
    expectIndex(refs(60, 90));
}

TEST_F(BstarTree, ACursorsPathEndsOnTheChangedKeyOfItsOwnIndex) {
    AddIndex(u"N", idAll, {0});
    AddIndex(u"S", idAll, {1});
    Create();
    for (int32_t n = 0; n < 50; ++n)
        ASSERT_EQ(indices_->InsertKeys(trans(), n + 1, Record(n).data(), nullptr), 0u);
    auto path = Path(1);
    ASSERT_EQ(indices_->InsertKeys(trans(), 100, Record(25).data(), path.get()), 0u);
    EXPECT_TRUE(path->IsOnKey());
    EXPECT_EQ(path->RefNr, 100);
    ASSERT_EQ(
        indices_->UpdateKeys(trans(), 100, Record(25).data(), 100, Record(70).data(), path.get()),
        0u);
    EXPECT_EQ(path->RefNr, 100);
    EXPECT_FALSE(Index(1).NextKey(trans(), *path, nullptr));
    ASSERT_TRUE(Index(1).FindKey(trans(), Key(1, Record(10)).data(), 0, 0, 0, *path, skaEqualFirst,
                                 nullptr));
    ASSERT_EQ(indices_->DeleteKeys(trans(), 11, Record(10).data(), path.get()), 0u);
    EXPECT_TRUE(path->IsDeleted());
    ASSERT_TRUE(Index(1).NextKey(trans(), *path, nullptr));
    EXPECT_EQ(path->RefNr, 12);
}

TEST_F(BstarTree, ABulkBuildNeedsAnEmptyIndex) {
    AddIndex(u"N", idAll, {0});
    AddIndex(u"U", idNone, {0});
    Create();
    // The tree's own builder finds the duplicate when it builds.
    auto builder = indices_->CreateBulkBuilder(trans());
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(builder->InsertKey(1, Record(1).data(), trans()), 0u);
    EXPECT_EQ(builder->InsertKey(2, Record(1).data(), trans()), 0u);
    EXPECT_EQ(codeOf([&] { builder->Finalize(trans()); }), qxeKeyViolation);
    // The default builder inserts key by key and refuses it at once.
    TqxDefaultIndexBulkBuilder byInserts(trans(), Index(1));
    EXPECT_EQ(byInserts.InsertKey(1, Record(1).data(), trans()), 0u);
    EXPECT_EQ(byInserts.InsertKey(2, Record(1).data(), trans()), qxeKeyViolation);
    EXPECT_EQ(byInserts.Finalize(trans()), 0u);
    EXPECT_EQ(trans()->CheckState(), qxeCorruptTransaction);
    EXPECT_EQ(codeOf([&] { indices_->CreateBulkBuilder(trans()); }), qxeIndexNotEmpty);
}

// ---- damaged files ----

class DamagedBstarTree : public BstarTree {
protected:
    // A committed tree of 400 keys over several leaves and two levels, its
    // keys inserted in falling order (leaves split in the middle).
    void SetUp() override {
        BstarTree::SetUp();
        AddIndex(u"S", idAll, {1});
        Create();
        for (int32_t n = 400; n-- > 0;)
            ASSERT_TRUE(Insert(0, n, n + 1));
        auto path = Path(0);
        path->SetToBof();
        ASSERT_TRUE(Index(0).NextKey(trans(), *path, nullptr));
        firstLeaf_ = static_cast<TqxStaticKeyBstarTreeIndexPath&>(*path).bpipPage;
        root_ = Entry(H::kRootOffset, 4, 0);
        header_ = HeaderBlock();
        bytes_ = table_.Save();
    }
    uint8_t* BlockOf(std::string& aBytes, TqxBlockNumber aBlock) {
        return reinterpret_cast<uint8_t*>(aBytes.data()) + size_t(aBlock) * 4096;
    }
    // Opens the damaged bytes and answers the code of walking the whole
    // index forward and backward and of finding and changing keys; a walk
    // longer than the tree fails the test.
    uint32_t Use(const std::string& aBytes) {
        indices_.reset();
        EXPECT_EQ(table_.Open(aBytes), 0u);
        try {
            Open(nullptr);
            for (bool backward : {false, true}) {
                auto path = Path(0);
                if (backward)
                    path->SetToEof();
                int32_t steps = 0;
                while (backward ? Index(0).PrevKey(trans(), *path, nullptr)
                                : Index(0).NextKey(trans(), *path, nullptr))
                    if (++steps > 400) {
                        ADD_FAILURE() << "the walk goes round";
                        return 0;
                    }
            }
            for (int32_t n = 0; n < 400; n += 7) {
                auto path = Path(0);
                Find(0, n, skaGreaterEqual, *path);
                Delete(0, n, n + 1);
                Insert(0, n, n + 1000);
            }
            Index(0).CheckTree(trans());
        } catch (const EqxBaseException& e) {
            return e.GetErrorCode();
        }
        return 0;
    }

    TqxBlockNumber firstLeaf_ = 0;
    TqxBlockNumber root_ = 0;
    TqxBlockNumber header_ = 0;
    std::string bytes_;
};

TEST_F(DamagedBstarTree, EveryDamageIsReportedNeverAHang) {
    ASSERT_EQ(Use(bytes_), 0u);
    TqxBlockNumber secondLeaf = qxGetLE32(BlockOf(bytes_, firstLeaf_) + 28);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        uint32_t code;
    };
    const Case cases[] = {
        {"leaf chain in a circle",
         [&](std::string& b) {
             qxPutLE32(BlockOf(b, secondLeaf) + 28, firstLeaf_);
             qxPutLE32(BlockOf(b, firstLeaf_) + 24, secondLeaf);
         },
         qxeCorruptFile},
        {"next link back to itself",
         [&](std::string& b) { qxPutLE32(BlockOf(b, firstLeaf_) + 28, firstLeaf_); },
         qxeCorruptFile},
        {"window outside its node",
         [&](std::string& b) { qxPutLE16(BlockOf(b, secondLeaf) + 32, 15); }, qxeCorruptFile},
        {"count beyond the node", [&](std::string& b) { qxPutLE16(BlockOf(b, root_) + 34, 900); },
         qxeCorruptFile},
        {"unknown kind", [&](std::string& b) { BlockOf(b, secondLeaf)[36] = 7; }, qxeCorruptFile},
        {"internal node pointing at itself",
         [&](std::string& b) { qxPutLE32(BlockOf(b, root_) + 40, root_); }, qxeCorruptFile},
        {"root is the header block",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kRootOffset, header_); },
         qxeCorruptFile},
        {"root outside the file",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kRootOffset, 99999); },
         qxeInvalidBlockNumber},
        {"leaf signature", [&](std::string& b) { std::memcpy(BlockOf(b, secondLeaf), "QXDH", 4); },
         qxeNotAnIndexBlock},
        // The block cache itself refuses a block that names another number.
        {"leaf number",
         [&](std::string& b) { qxPutLE32(BlockOf(b, secondLeaf) + 4, secondLeaf + 1); },
         qxeCorruptFile},
        {"page count 0",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kPageCountOffset, 0); },
         qxeCorruptFile},
        {"key count off by one",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kKeyCountOffset, 5); },
         qxeCorruptFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes_;
        c.damage(damaged);
        EXPECT_EQ(Use(damaged), c.code);
    }
}


// The damage of one node's place in the tree: a pointer to a node of another
// level, a root that is a leaf or an inner node, a root of -1 over keys. The
// tree keeps no level in its nodes, but every leaf lies at the same depth and
// the outer leaves have no neighbour outside: a walk (without the full check)
// that meets a node of the wrong kind for its depth names index, file and
// block; a walk that never meets the damage reads the keys as they are.
TEST_F(DamagedBstarTree, AWalkMeetingANodeOfTheWrongLevelNamesIndexFileAndBlock) {
    const uint32_t ipair = Index(0).Geometry().ieSizeOfInternalNodeKeyPair;
    const auto pointer = [&](std::string& aBytes, TqxBlockNumber aNode, int32_t aSlot) {
        return BlockOf(aBytes, aNode) + 40 + uint32_t(aSlot) * ipair;
    };
    const auto count = [&](std::string& aBytes, TqxBlockNumber aNode) {
        return int32_t(qxGetLE16(BlockOf(aBytes, aNode) + 34));
    };
    // Three levels: the root, inner nodes, leaves.
    ASSERT_EQ(BlockOf(bytes_, root_)[36], 1);
    const TqxBlockNumber inner0 = qxGetLE32(pointer(bytes_, root_, 0));
    const TqxBlockNumber inner1 = qxGetLE32(pointer(bytes_, root_, 1));
    ASSERT_EQ(BlockOf(bytes_, inner0)[36], 1) << "the tree has three levels";
    ASSERT_GE(count(bytes_, inner0), 2);
    const TqxBlockNumber middleLeaf = qxGetLE32(pointer(bytes_, inner0, 1));
    const TqxBlockNumber laterLeaf = qxGetLE32(pointer(bytes_, inner1, 1));
    ASSERT_EQ(BlockOf(bytes_, middleLeaf)[36], 2);

    // Walks the index as a cursor does, without the full check: forward,
    // backward, and a search for every tenth key. The first engine error is
    // answered with its message; a read that ends is compared with the keys.
    struct Outcome {
        uint32_t code = 0;
        std::string message;
    };
    const auto walk = [&](const std::string& aBytes) {
        Outcome outcome;
        indices_.reset();
        EXPECT_EQ(table_.Open(aBytes), 0u);
        try {
            Open(nullptr);
            std::vector<TqxRefNr> expected;
            for (int32_t n = 0; n < 400; ++n)
                expected.push_back(n + 1);
            EXPECT_EQ(Walk(0), expected);
            EXPECT_EQ(Walk(0, true), expected);
            for (int32_t n = 0; n < 400; n += 10) {
                auto path = Path(0);
                EXPECT_TRUE(Find(0, n, skaEqualFirst, *path)) << n;
                EXPECT_EQ(path->RefNr, n + 1);
            }
        } catch (const EqxBaseException& e) {
            outcome.code = e.GetErrorCode();
            outcome.message = e.what();
        }
        return outcome;
    };
    ASSERT_EQ(walk(bytes_).code, 0u);

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        // The block the message names; -1 for the index header.
        int64_t block;
        const char* text;
    };
    const Case cases[] = {
        {"an inner pointer to an inner node where a leaf belongs",
         [&](std::string& b) { qxPutLE32(pointer(b, inner0, 1), inner1); }, inner1,
         "an internal node stands where a leaf belongs"},
        {"a root pointer to a leaf where an inner node belongs",
         [&](std::string& b) { qxPutLE32(pointer(b, root_, 1), laterLeaf); }, laterLeaf,
         "a leaf stands where an internal node belongs"},
        {"the root's first pointer to a leaf in the middle",
         [&](std::string& b) { qxPutLE32(pointer(b, root_, 0), middleLeaf); }, middleLeaf,
         "the first leaf has a previous leaf"},
        {"the root's last pointer to the last leaf",
         [&](std::string& b) {
             const TqxBlockNumber lastInner = qxGetLE32(pointer(b, root_, count(b, root_)));
             qxPutLE32(pointer(b, root_, count(b, root_)),
                       qxGetLE32(pointer(b, lastInner, count(b, lastInner))));
         },
         root_, "the leaves of the tree lie at different depths"},
        {"the header's root at a leaf",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kRootOffset, middleLeaf); },
         middleLeaf, "the root is a leaf, but the index header counts more nodes"},
        {"the header's root at the first leaf",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kRootOffset, firstLeaf_); },
         firstLeaf_, "the root is a leaf, but the index header counts more nodes"},
        {"the header's root at an inner node",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kRootOffset, inner0); }, -2,
         "the last leaf has a next leaf"},
        {"the header's root at -1 over keys",
         [&](std::string& b) { qxPutLE32(BlockOf(b, header_) + H::kRootOffset, 0xFFFFFFFF); },
         -1, "is damaged in its header: it has no root but counts keys or nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes_;
        c.damage(damaged);
        const Outcome outcome = walk(damaged);
        EXPECT_EQ(outcome.code, qxeCorruptFile);
        EXPECT_NE(outcome.message.find("Index \"S\" of file \"t.dat\""), std::string::npos)
            << outcome.message;
        EXPECT_NE(outcome.message.find(c.text), std::string::npos) << outcome.message;
        if (c.block >= 0) {
            EXPECT_NE(outcome.message.find("at block " + std::to_string(c.block) + ":"),
                      std::string::npos)
                << outcome.message;
        }
    }
}

// The keys of a leaf of an index whose parts are all numbers (here N twice,
// as a sorted result's keys of a number and an identity) are checked as
// those of any other index: a leaf out of order fails every walk through
// it with the damaged-index error, and one in order gives every key.
TEST_F(BstarTree, ALeafOfNumberKeysOutOfOrderFailsAWalk) {
    AddIndex(u"NN", idAll, {0, 0});
    Create();
    for (int32_t n = 0; n < 400; ++n)
        ASSERT_TRUE(Insert(0, n, n + 1));
    auto path = Path(0);
    path->SetToBof();
    ASSERT_TRUE(Index(0).NextKey(trans(), *path, nullptr));
    const TqxBlockNumber leaf = static_cast<TqxStaticKeyBstarTreeIndexPath&>(*path).bpipPage;
    const uint32_t pair = Index(0).Geometry().ieSizeOfLeafNodeKeyPair;
    const uint32_t keyLength = Index(0).Geometry().ieDescKeyLength;
    const std::string bytes = table_.Save();
    const auto entry = [&](std::string& aBytes, int32_t aSlot) {
        uint8_t* block = reinterpret_cast<uint8_t*>(aBytes.data()) + size_t(leaf) * 4096;
        return block + 40 + uint32_t(qxGetLE16(block + 32) + aSlot) * pair;
    };
    struct Case {
        const char* what;
        int32_t from; // the key bytes of this slot of the leaf...
        int32_t to;   // ...copied over those of this one
        bool damaged;
    };
    for (const Case& c : {Case{"in order", 0, 0, false}, Case{"a key above the next", 5, 1, true},
                          Case{"a key below the one before", 0, 6, true},
                          Case{"a key equal to the one before, apart by reference", 2, 3,
                               false}}) {
        SCOPED_TRACE(c.what);
        std::string changed = bytes;
        std::memcpy(entry(changed, c.to), entry(changed, c.from), keyLength);
        Reopen(changed);
        for (bool backward : {false, true}) {
            SCOPED_TRACE(backward ? "backward" : "forward");
            auto walk = Path(0);
            walk->bipKeptLeaf.Allow();
            if (backward)
                walk->SetToEof();
            int32_t keys = 0;
            const uint32_t code = codeOf([&] {
                while (backward ? Index(0).PrevKey(trans(), *walk, nullptr)
                                : Index(0).NextKey(trans(), *walk, nullptr))
                    ++keys;
            });
            EXPECT_EQ(code, c.damaged ? qxeCorruptFile : 0u);
            EXPECT_EQ(keys == 400, !c.damaged) << keys << " keys";
        }
    }
}

} // namespace qxseBstarTreeIndexEngine_test

namespace qxseBstarTreeIndexEngine_test {

// One damaged separator or pointer of an internal node, in a tree whose leaf
// chain is sound (so walks read every key right): every lookup of a present
// key finds it or answers the damaged-index error naming index, node and key
// position, never "not found"; a delete of a key the damage hides is refused
// with that error before it changes a block (the file, committed after it,
// is the damaged file byte for byte).
TEST_F(DamagedBstarTree, ADamagedInternalNodeFailsLookupsAndDeletesNeverMissesAKey) {
    // A copy: every case below opens the table again, and the engine goes.
    const TqxBstarTreeGeometry g = Index(0).Geometry();
    const uint32_t ipair = g.ieSizeOfInternalNodeKeyPair;
    const auto pointer = [&](std::string& aBytes, TqxBlockNumber aNode, int32_t aSlot) {
        return BlockOf(aBytes, aNode) + 40 + uint32_t(aSlot) * ipair;
    };
    const auto separator = [&](std::string& aBytes, TqxBlockNumber aNode, int32_t aSlot) {
        return pointer(aBytes, aNode, aSlot) + 4;
    };
    // The separator form of the entry of key aN (reference aN + 1).
    const auto entryOf = [&](int32_t aN) {
        TBytes entry(g.ieNodeKeyLength, 0);
        const TBytes key = Key(0, Record(aN), aN + 1);
        std::memcpy(entry.data(), key.data(), key.size());
        qxPutLE64(entry.data() + g.ieDescKeyLength, uint64_t(aN + 1));
        return entry;
    };
    // The key number a separator names (its reference less 1).
    const auto named = [&](std::string& aBytes, TqxBlockNumber aNode, int32_t aSlot) {
        return int32_t(qxGetLE64(separator(aBytes, aNode, aSlot) + g.ieDescKeyLength)) - 1;
    };
    const TqxBlockNumber inner0 = qxGetLE32(pointer(bytes_, root_, 0));
    const TqxBlockNumber inner1 = qxGetLE32(pointer(bytes_, root_, 1));
    ASSERT_EQ(BlockOf(bytes_, inner0)[36], 1) << "the tree has three levels";
    ASSERT_GE(qxGetLE16(BlockOf(bytes_, inner0) + 34), 4);
    ASSERT_GE(qxGetLE16(BlockOf(bytes_, inner1) + 34), 2);
    const auto put = [&](std::string& aBytes, TqxBlockNumber aNode, int32_t aSlot, int32_t aN) {
        const TBytes entry = entryOf(aN);
        std::memcpy(separator(aBytes, aNode, aSlot), entry.data(), entry.size());
    };

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"a separator above the one after it",
         [&](std::string& b) { put(b, inner0, 1, named(b, inner0, 3)); }},
        {"a separator below the one before it",
         [&](std::string& b) { put(b, inner0, 2, named(b, inner0, 0)); }},
        {"a separator lowered, still between its neighbours",
         [&](std::string& b) {
             put(b, inner0, 1, (named(b, inner0, 0) + named(b, inner0, 1)) / 2);
         }},
        {"a separator raised, still between its neighbours",
         [&](std::string& b) {
             put(b, inner0, 1, (named(b, inner0, 1) + named(b, inner0, 2)) / 2);
         }},
        {"a separator below the bound its parent gives",
         [&](std::string& b) { put(b, inner1, 0, 0); }},
        {"a separator above the bound its parent gives",
         [&](std::string& b) { put(b, inner0, 1, 399); }},
        {"a root separator above the keys under the next pointer",
         [&](std::string& b) { put(b, root_, 0, named(b, inner1, 1)); }},
        {"a pointer to a node of the level above",
         [&](std::string& b) { qxPutLE32(pointer(b, inner0, 1), inner1); }},
        {"a pointer to another leaf of the same level",
         [&](std::string& b) {
             qxPutLE32(pointer(b, inner0, 1), qxGetLE32(pointer(b, inner0, 2)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes_;
        c.damage(damaged);
        indices_.reset();
        ASSERT_EQ(table_.Open(damaged), 0u);
        Open(nullptr);
        std::vector<int32_t> refused;
        for (int32_t n = 0; n < 400; ++n) {
            auto path = Path(0);
            try {
                EXPECT_TRUE(Find(0, n, skaEqualFirst, *path)) << "key " << n << " missed";
                EXPECT_EQ(path->RefNr, n + 1);
            } catch (const EqxBaseException& e) {
                EXPECT_EQ(e.GetErrorCode(), qxeCorruptFile) << e.what();
                const std::string message = e.what();
                EXPECT_NE(message.find("Index \"S\" of file \"t.dat\" is damaged at block "),
                          std::string::npos)
                    << message;
                EXPECT_NE(message.find("key position"), std::string::npos) << message;
                refused.push_back(n);
            }
        }
        ASSERT_FALSE(refused.empty()) << "no lookup noticed the damage";
        // A delete whose path crosses the damage changes nothing.
        EXPECT_EQ(codeOf([&] { Delete(0, refused.front(), refused.front() + 1); }),
                  qxeCorruptFile);
        // The same entry again: refused as there already, or for the damage.
        const uint32_t insert = codeOf([&] {
            EXPECT_FALSE(Insert(0, refused.front(), refused.front() + 1));
        });
        EXPECT_TRUE(insert == 0 || insert == qxeCorruptFile) << insert;
        EXPECT_TRUE(table_.Save() == damaged) << "a refused write changed the file";
    }
}

} // namespace qxseBstarTreeIndexEngine_test

namespace qxseBstarTreeIndexEngine_test {

// Bytes flipped in one node, as a damaged disk leaves them: three in a
// separator of an internal node (case 5390 of the damaged tables), two of
// one key in a leaf (case 2142). Lookups on the
// first open may read right; the writes that follow (each key's entry taken
// out and put back under another reference, each write committed) either
// succeed or answer the damaged-index error having changed no block: a write
// checks the order and bounds of every node it reads before it changes one.
// Reopened, every key that read right at first and was not changed since,
// and every key a write put back, is found or answers the damaged-index
// error, never "not found".
TEST_F(DamagedBstarTree, WritesThroughADamagedNodeChangeNothingAndLoseNoKey) {
    const TqxBstarTreeGeometry g = Index(0).Geometry();
    const uint32_t ipair = g.ieSizeOfInternalNodeKeyPair;
    const uint32_t lpair = g.ieSizeOfLeafNodeKeyPair;
    const auto pointer = [&](std::string& aBytes, TqxBlockNumber aNode, int32_t aSlot) {
        return BlockOf(aBytes, aNode) + 40 + uint32_t(aSlot) * ipair;
    };
    const auto count = [&](std::string& aBytes, TqxBlockNumber aNode) {
        return int32_t(qxGetLE16(BlockOf(aBytes, aNode) + 34));
    };
    const TqxBlockNumber inner0 = qxGetLE32(pointer(bytes_, root_, 0));
    const TqxBlockNumber inner1 = qxGetLE32(pointer(bytes_, root_, 1));
    const TqxBlockNumber leaf = qxGetLE32(pointer(bytes_, inner0, 2));
    ASSERT_EQ(BlockOf(bytes_, inner0)[36], 1) << "the tree has three levels";
    ASSERT_EQ(BlockOf(bytes_, leaf)[36], 2);
    struct Case {
        std::string what;
        std::function<void(std::string&)> damage;
    };
    std::vector<Case> cases;
    // Three bytes of a separator: in the key's text ("5000nn" from its
    // byte 1), across the key's end and its reference, and across the
    // reference's end and the next child pointer; each with one bit or
    // four bits of each byte flipped.
    const uint32_t spots[] = {3u, g.ieDescKeyLength - 1u, g.ieNodeKeyLength - 2u};
    for (const TqxBlockNumber node : {root_, inner0, inner1}) {
        const int32_t n = count(bytes_, node);
        for (int32_t slot : {0, 1, n / 2, n - 1}) {
            for (uint32_t at : spots) {
                for (uint8_t mask : {uint8_t(0x01), uint8_t(0x0F)}) {
                    cases.push_back({"internal node " + std::to_string(node) + ", separator " +
                                         std::to_string(slot) + ", bytes from " +
                                         std::to_string(at) + ", mask " + std::to_string(mask),
                                     [=, &pointer](std::string& b) {
                                         uint8_t* key = pointer(b, node, slot) + 4;
                                         for (uint32_t i = at; i < at + 3; ++i)
                                             key[i] ^= mask;
                                     }});
                }
            }
        }
    }
    // Two bytes of one key of a leaf, in its text.
    const int32_t first = qxGetLE16(BlockOf(bytes_, leaf) + 32);
    for (int32_t slot = first; slot < first + count(bytes_, leaf); ++slot) {
        for (uint32_t at : {3u, 5u}) {
            cases.push_back({"leaf " + std::to_string(leaf) + ", slot " + std::to_string(slot) +
                                 ", bytes from " + std::to_string(at),
                             [=, this](std::string& b) {
                                 uint8_t* key = BlockOf(b, leaf) + 40 + uint32_t(slot) * lpair;
                                 key[at] ^= 0x0F;
                                 key[at + 1] ^= 0x0F;
                             }});
        }
    }
    // The damaged-index errors: a node out of order or outside its bounds, a
    // pointer outside the file, a block that is no index block.
    const auto damage = [](uint32_t aCode) {
        return aCode == qxeCorruptFile || aCode == qxeInvalidBlockNumber ||
               aCode == qxeNotAnIndexBlock;
    };
    int32_t refusedWrites = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes_;
        c.damage(damaged);
        indices_.reset();
        ASSERT_EQ(table_.Open(damaged), 0u);
        Open(nullptr);
        // What reads right on the first open: key number -> reference.
        std::map<int32_t, TqxRefNr> present;
        for (int32_t n = 0; n < 400; ++n) {
            auto path = Path(0);
            try {
                if (Find(0, n, skaEqualFirst, *path) && path->RefNr == n + 1)
                    present[n] = n + 1;
            } catch (const EqxBaseException& e) {
                EXPECT_TRUE(damage(e.GetErrorCode())) << e.what();
            }
        }
        std::string before = table_.Save();
        // Runs one write, committed; a refused one must have changed no block.
        const auto write = [&](const std::function<bool()>& aWrite) {
            bool done = false;
            try {
                done = aWrite();
            } catch (const EqxBaseException& e) {
                EXPECT_TRUE(damage(e.GetErrorCode())) << e.what();
                ++refusedWrites;
                EXPECT_TRUE(table_.Save() == before) << "a refused write changed the file";
                return false;
            }
            before = table_.Save();
            return done;
        };
        for (int32_t n = 0; n < 400; n += 3) {
            const auto old = present.find(n);
            if (old == present.end())
                continue;
            if (!write([&] { return Delete(0, n, old->second); }))
                continue;
            present.erase(old);
            if (write([&] { return Insert(0, n, n + 1001); }))
                present[n] = n + 1001;
        }
        Reopen();
        for (const auto& [n, ref] : present) {
            auto path = Path(0);
            try {
                EXPECT_TRUE(Find(0, n, skaEqualFirst, *path)) << "key " << n << " missed";
                EXPECT_EQ(path->RefNr, ref) << "key " << n;
            } catch (const EqxBaseException& e) {
                EXPECT_TRUE(damage(e.GetErrorCode())) << e.what();
            }
        }
    }
    EXPECT_GT(refusedWrites, 0);
}

} // namespace qxseBstarTreeIndexEngine_test

namespace qxseBstarTreeIndexEngine_test {

// A leaf whose keys are out of order, as a damaged disk leaves it (a key of
// another slot over one, or two key bytes flipped as in case 2142 of the
// damaged tables), on reads alone: every lookup of a key the damage did not
// touch finds it or answers the damaged-index error, never "not found";
// where the keys are out of order, walks forward and backward that reach
// the leaf answer the error too, rather than reading past a key.
TEST_F(DamagedBstarTree, ReadsOfALeafWithKeysOutOfOrderAnswerTheDamageNeverAMiss) {
    const TqxBstarTreeGeometry g = Index(0).Geometry();
    const uint32_t ipair = g.ieSizeOfInternalNodeKeyPair;
    const uint32_t lpair = g.ieSizeOfLeafNodeKeyPair;
    const TqxBlockNumber inner0 = qxGetLE32(BlockOf(bytes_, root_) + 40);
    const TqxBlockNumber leaf = qxGetLE32(BlockOf(bytes_, inner0) + 40 + 2 * ipair);
    ASSERT_EQ(BlockOf(bytes_, leaf)[36], 2);
    const int32_t first = qxGetLE16(BlockOf(bytes_, leaf) + 32);
    const int32_t count = qxGetLE16(BlockOf(bytes_, leaf) + 34);
    ASSERT_GE(count, 8);
    const auto entry = [&](std::string& aBytes, int32_t aSlot) {
        return BlockOf(aBytes, leaf) + 40 + uint32_t(aSlot) * lpair;
    };
    // The key number of a slot (its reference less 1).
    const auto keyAt = [&](int32_t aSlot) {
        return int32_t(qxGetLE64(entry(bytes_, aSlot) + g.ieDescKeyLength)) - 1;
    };
    // Slot aTo takes the key bytes of slot aFrom, keeping its reference.
    const auto copyKey = [&](std::string& aBytes, int32_t aFrom, int32_t aTo) {
        std::memcpy(entry(aBytes, aTo), entry(aBytes, aFrom), g.ieDescKeyLength);
    };
    struct Case {
        std::string what;
        int32_t slot; // the slot damaged
        std::function<void(std::string&)> damage;
        bool outOfOrder;
    };
    std::vector<Case> cases = {
        {"a key above the one after it", first + 1,
         [&](std::string& b) { copyKey(b, first + 4, first + 1); }, true},
        {"a key below the one before it", first + 5,
         [&](std::string& b) { copyKey(b, first, first + 5); }, true},
    };
    for (int32_t slot = first; slot < first + count; ++slot)
        cases.push_back({"two bytes of slot " + std::to_string(slot), slot,
                         [&, slot](std::string& b) {
                             uint8_t* key = entry(b, slot);
                             key[3] ^= 0x0F;
                             key[4] ^= 0x0F;
                         },
                         false});
    int32_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes_;
        c.damage(damaged);
        indices_.reset();
        ASSERT_EQ(table_.Open(damaged), 0u);
        Open(nullptr);
        const int32_t touched = keyAt(c.slot);
        for (int32_t n = 0; n < 400; ++n) {
            auto path = Path(0);
            try {
                const bool found = Find(0, n, skaEqualFirst, *path);
                if (n != touched) {
                    EXPECT_TRUE(found) << "key " << n << " missed";
                    EXPECT_EQ(path->RefNr, n + 1) << "key " << n;
                }
            } catch (const EqxBaseException& e) {
                EXPECT_EQ(e.GetErrorCode(), qxeCorruptFile) << e.what();
                ++refused;
            }
        }
        if (!c.outOfOrder)
            continue;
        for (bool backward : {false, true}) {
            auto path = Path(0);
            if (backward)
                path->SetToEof();
            const uint32_t code = codeOf([&] {
                while (backward ? Index(0).PrevKey(trans(), *path, nullptr)
                                : Index(0).NextKey(trans(), *path, nullptr)) {
                }
            });
            EXPECT_EQ(code, qxeCorruptFile) << (backward ? "backward" : "forward");
        }
    }
    EXPECT_GT(refused, 0);
}

} // namespace qxseBstarTreeIndexEngine_test

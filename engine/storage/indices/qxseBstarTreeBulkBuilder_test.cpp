/*
 * Checks trees built in bulk against trees that ordinary inserts made from the same records. A
 * table fixture stores the records and keeps index 0 as it goes, then adds index 1 empty; a test
 * fills index 1 either through the production entry point or through a builder whose run size and
 * feeding order it picks. Keys, references, search results and header counts of the two indices
 * can then be compared directly. Failure tests look at the scratch blocks still held and at the
 * state of the transaction. The table must be filled before index 1 is added, and a builder must
 * be finalized or destroyed while its table still lives.
 */
#include "engine/storage/indices/qxseBstarTreeBulkBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/indices/qxseSimpleIndicesEngine.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseBstarTreeBulkBuilder_test {

using TBytes = std::vector<uint8_t>;

// A stored table of records (N Int32, T ShortString 8 holding N in eight
// digits, so that both order alike); index 0 is kept by inserts, index 1 is
// added later and built in bulk over the same field. A key over T is 10
// bytes: 225 of its leaf entries fit a 4 KB node, filled in bulk to 180.
class TBulkTable {
public:
    using TValues = std::vector<std::optional<int32_t>>;

    // Index 0 (aDups) over aField holding a record for each value (nullopt:
    // a null), in that order; then index 1 (aBulkDups) added like it, empty.
    // Both treat nulls as aNulls says.
    TBulkTable(TqxIndexDups aDups, int32_t aField, const TValues& aValues, TqxIndexDups aBulkDups,
               TqxNullBehaviour aNulls = nbTop)
        : nulls_(aNulls) {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        fields_.AddField(u"N", u"", qxtInt32, 0, 0, false);
        fields_.AddField(u"T", u"", qxtShortString, 8, 0, false);
        // Clears position 0, so that the descriptor added next is index 0, the one the tests
        // compare against.
        dictionary_.IndicesDescriptor()->RemoveIndex(0);
        AddIndexDescriptor(u"Inserted", aDups, aField);
        table_.Create(qxbs4k);
        records_ = TqxBaseRecordEngine::CreateEngine(dictionary_, table_.Files(), trans());
        // The engine is made while the dictionary describes only "Inserted", so the InsertKeys
        // calls below keep that index alone.
        indices_ = TqxBaseIndicesEngine::CreateEngine(dictionary_, table_.Files(), records_.get(),
                                                      trans());
        for (const auto& value : aValues) {
            const TBytes record = Record(value);
            TqxRefNr ref = 0;
            records_->AddRecord(trans(), ref, record.data());
            EXPECT_EQ(indices_->InsertKeys(trans(), ref, record.data(), nullptr), 0u);
        }
        // Added only once the records are stored: index 1 must be empty when the bulk builder is
        // constructed, else it raises qxeIndexNotEmpty. The 1 passed to AddIndex is the position
        // this descriptor has just taken.
        AddIndexDescriptor(u"Bulk", aBulkDups, aField);
        indices_->AddIndex(trans(), 1);
    }
    TBulkTable(TqxIndexDups aDups, int32_t aField, const TValues& aValues,
               TqxNullBehaviour aNulls = nbTop)
        : TBulkTable(aDups, aField, aValues, aDups, aNulls) {}
    ~TBulkTable() {
        // The engines work on the table's files, so they go before the table is closed; the class
        // registration they were created under is undone last.
        indices_.reset();
        records_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }

    // Without a value the record stays as InitRecord leaves it, with both fields null. With one, N
    // and T are set together, so a test can index either field and expect the same order.
    TBytes Record(std::optional<int32_t> aN) {
        TBytes record(size_t(fields_.GetRecordLength()));
        fields_.InitRecord(record.data());
        if (aN) {
            fields_.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(*aN));
            char text[16];
            // Zero-padding makes text order equal number order: 9 and 10 become 00000009 and
            // 00000010. This holds for values from 0 to 99999999, the range that fits the eight
            // characters of T.
            std::snprintf(text, sizeof text, "%08d", *aN);
            fields_.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(qxUtf8ToUtf16(text)));
        }
        return record;
    }
    TqxStaticKeyBstarTreeIndexEngine& Index(int32_t aIndex) {
        return static_cast<TqxStaticKeyBstarTreeIndexEngine&>(*indices_->biseGetIndex(aIndex));
    }
    // Every stored record through a bulk builder of index 1 whose
    // containers hold aPerContainer entries (0: as made); the first
    // aLastFirst records (-1: all) go first, last first, then the others.
    std::unique_ptr<TqxStaticKeyBstarTreeIndexBulkBuilder> Feed(uint32_t aPerContainer,
                                                                int32_t aLastFirst = 0) {
        auto builder = std::make_unique<TqxStaticKeyBstarTreeIndexBulkBuilder>(trans(), Index(1));
        // Set before the first key is fed, so that every run is cut at the same size. With 37, for
        // example, 3000 keys make 81 full runs and one of 3.
        if (aPerContainer != 0)
            builder->bsibbKeysPerContainer = aPerContainer;
        TqxRefNr stopped = 0;
        uint8_t* record = nullptr;
        std::vector<std::pair<TqxRefNr, TBytes>> held;
        records_->Iterate(
            trans(), stopped, &record,
            [&](void*, int64_t aRefNr, uint8_t* aRecord) {
                // Reordering needs all records at hand, so their bytes are copied out here and
                // inserted after the iteration. In storage order each record goes straight to the
                // builder and held stays empty, which leaves both loops below with nothing to do.
                if (aLastFirst != 0)
                    held.emplace_back(aRefNr, TBytes(aRecord, aRecord + fields_.GetRecordLength()));
                else
                    EXPECT_EQ(builder->InsertKey(aRefNr, aRecord, trans()), 0u);
                return rirContinue;
            },
            nullptr, nullptr);
        // With 3000 records and aLastFirst 2000, first is 2000: records 1999 down to 0 are
        // inserted, then 2000 up to 2999. A negative value takes them all, so the second loop does
        // not run.
        const size_t first =
            aLastFirst < 0 ? held.size() : std::min(held.size(), size_t(aLastFirst));
        // The test comes before the decrement, so the unsigned index ends after 0 and a first of 0
        // inserts nothing.
        for (size_t i = first; i-- > 0;)
            EXPECT_EQ(builder->InsertKey(held[i].first, held[i].second.data(), trans()), 0u);
        for (size_t i = first; i < held.size(); ++i)
            EXPECT_EQ(builder->InsertKey(held[i].first, held[i].second.data(), trans()), 0u);
        return builder;
    }
    uint32_t FillInBulk() { return qxBulkFillIndex(trans(), *records_, Index(1)); }
    // (reference, key) of every key of an index in order.
    std::vector<std::pair<TqxRefNr, TBytes>> Keys(int32_t aIndex) {
        std::vector<std::pair<TqxRefNr, TBytes>> keys;
        // Starting before the first key, each NextKey moves one entry on, so the result has the
        // tree's own order, with equal keys in the order of their references. Comparing two such
        // lists checks keys, references and order at once.
        auto path = Index(aIndex).CreateIndexPath();
        path->SetToBof();
        while (Index(aIndex).NextKey(trans(), *path, nullptr))
            keys.emplace_back(path->RefNr, path->Key);
        return keys;
    }
    // The leaves from the first, as (window start, count).
    std::vector<std::pair<int32_t, int32_t>> Leaves(int32_t aIndex) {
        std::vector<std::pair<int32_t, int32_t>> leaves;
        auto path = Index(aIndex).CreateIndexPath();
        path->SetToBof();
        if (!Index(aIndex).NextKey(trans(), *path, nullptr))
            return leaves;
        // Having stepped onto the first key, the path stands in the leftmost leaf; from there the
        // walk needs only the links between leaves.
        TqxBlockNumber leaf = static_cast<TqxStaticKeyBstarTreeIndexPath&>(*path).bpipPage;
        // The bound ends the walk even if damaged links form a circle.
        while (leaf != qxNoBlockNumber && leaves.size() < 100000) {
            const TBytes block = table_.Block(leaf);
            // Read straight from the raw block: the window start at byte 32, the key count at 34,
            // and the number of the next leaf at 28.
            leaves.emplace_back(qxGetLE16(block.data() + 32), qxGetLE16(block.data() + 34));
            leaf = qxGetLE32(block.data() + 28);
        }
        return leaves;
    }
    std::unique_ptr<TqxBaseIndexHeaderAccess> Header(int32_t aIndex) {
        return Index(aIndex).CreateHeaderAccess(trans(), false, 0, 0, false);
    }
    TqxBaseTransaction* trans() { return table_.Trans(); }

    // Declared before table_, which is constructed on it, and so destroyed after it. Public
    // because tests read its count of scratch blocks.
    TqxBufferManager manager_{u"/tmp"};

private:
    void AddIndexDescriptor(const std::u16string& aName, TqxIndexDups aDups, int32_t aField) {
        TqxIndexDescriptor* index = dictionary_.EnsureIndicesDescriptor()->AddIndex(
            aName, 0, aDups, u"", &TqxCompKeyDescriptor::StaticClass());
        static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor())
            .Add(aField)
            ->SetNullBehaviour(nulls_);
    }

    TqxNullBehaviour nulls_;

    TqxTestTableFile table_{manager_};
    TqxServerDataDict dictionary_;
    // Bound to a part of dictionary_, so it has to be declared after it.
    TqxFieldsDescriptor& fields_ = *dictionary_.FieldsDescriptor();
    std::unique_ptr<TqxBaseRecordEngine> records_;
    std::unique_ptr<TqxBaseIndicesEngine> indices_;
};

// Each of 0 to aCount - 1 once, in an order fixed by the seed, so that a failing run can be
// repeated.
TBulkTable::TValues shuffled(int32_t aCount, uint32_t aSeed) {
    TBulkTable::TValues values;
    for (int32_t n = 0; n < aCount; ++n)
        values.emplace_back(n);
    std::shuffle(values.begin(), values.end(), std::mt19937(aSeed));
    return values;
}

TEST(BstarTreeBulk, ThousandKeysAtAFillOf180MakeSixEvenLeavesCentredInTheirWindows) {
    TBulkTable t(idNone, 1, shuffled(1000, 1));
    // The numbers below rest on this capacity: 80 % of 225 is the fill of 180, and 1000 / 180
    // rounded up gives 6 leaves.
    ASSERT_EQ(t.Index(1).Geometry().ieMaxLeafNodeKeyCount, 225);
    ASSERT_EQ(t.FillInBulk(), 0u);
    t.Index(1).CheckTree(t.trans());
    // 6 leaves of 166.7 on average: each closes once the running average
    // reaches that, never at the fill of 180. Windows start at (225 - 180) / 2.
    const auto leaves = t.Leaves(1);
    ASSERT_EQ(leaves.size(), 6u);
    int32_t total = 0;
    for (const auto& [first, count] : leaves) {
        // The start follows from the planned fill, not from the leaf's own count: 22.5 cut to 22,
        // where centring 166 keys would give 29.
        EXPECT_EQ(first, 22);
        // Four leaves of 167 and two of 166 make up the 1000 keys.
        EXPECT_TRUE(count == 166 || count == 167) << count;
        total += count;
    }
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(t.Header(1)->GetIndexPageCount(), 7u); // and one root
    EXPECT_EQ(t.Header(1)->GetIndexKeyCount(), 1000u);
    EXPECT_EQ(t.Keys(1), t.Keys(0));
}

TEST(BstarTreeBulk, ABulkTreeAnswersLikeOneBuiltByInserts) {
    struct Case {
        const char* what;
        TqxIndexDups dups;
        int32_t field;  // 0 N (5-byte key), 1 T (10 bytes)
        int32_t count;  // records
        int32_t modulo; // values repeat after this many (0: all differ)
        // Every record whose position divides by this is null, starting with position 0; 0 means
        // no nulls.
        int32_t nullEvery;
        bool sorted;
        // Entries per run, handed to Feed; 0 keeps the builder's own size, which takes all the
        // keys of such a case in one run.
        uint32_t perContainer;
        TqxNullBehaviour nulls = nbTop;
        // Rising values, the first this many (-1: all) fed last first.
        int32_t lastFirst = 0;
    };
    const Case cases[] = {
        {"one key, the root a leaf", idNone, 0, 1, 0, 0, false, 0},
        {"one leaf's share", idNone, 1, 180, 0, 0, false, 0},
        {"shuffled over small runs, merged", idNone, 1, 3000, 0, 0, false, 37},
        {"sorted runs join into one chain", idNone, 0, 3000, 0, 0, true, 37},
        {"one run that came in order", idAll, 0, 3000, 0, 0, true, 0},
        {"duplicates ordered by reference", idAll, 0, 2500, 70, 0, false, 29},
        {"nulls repeat where only nulls may", idNull, 1, 2000, 0, 3, false, 41},
        {"records with nulls left out", idNone, 1, 2000, 0, 3, false, 41, nbFilterNull},
        {"two levels of internal nodes", idAll, 0, 60000, 0, 0, false, 5000},
        {"one run that came in falling order", idNone, 1, 3000, 0, 0, false, 0, nbTop, -1},
        {"falling runs merged", idNone, 0, 3000, 0, 0, false, 37, nbTop, -1},
        {"falling with ties, their references falling", idAll, 0, 2500, 70, 0, false, 0, nbTop,
         -1},
        {"falling, then rising above them", idNone, 1, 3000, 0, 0, false, 0, nbTop, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBulkTable::TValues values = shuffled(c.count, uint32_t(c.count));
        if (c.sorted)
            std::sort(values.begin(), values.end());
        for (size_t i = 0; i < values.size(); ++i) {
            // The modulo comes before the nulls because it dereferences the value. With 2500
            // records and modulo 70, each value occurs 35 or 36 times.
            if (c.modulo != 0)
                values[i] = *values[i] % c.modulo;
            if (c.nullEvery != 0 && i % size_t(c.nullEvery) == 0)
                values[i] = std::nullopt;
        }
        // Sorted after the modulo, so that equal values are stored side by side and feeding them
        // last first also reverses the references within a tie.
        if (c.lastFirst != 0)
            std::sort(values.begin(), values.end());
        TBulkTable t(c.dups, c.field, values, c.nulls);
        auto builder = t.Feed(c.perContainer, c.lastFirst);
        EXPECT_EQ(builder->Finalize(t.trans()), 0u);
        // Checked while the builder still exists: Finalize itself has to give the blocks back, not
        // the destructor.
        EXPECT_EQ(t.manager_.ScratchBlockCount(), 0u);
        // Runs of keys that came in order or in falling order do not
        // overlap: they join without a merge.
        if (c.sorted || c.lastFirst != 0) {
            EXPECT_EQ(builder->bsibbMergedKeyCount, 0u);
        } else if (c.perContainer != 0) {
            // Shuffled runs overlap, so they cannot be joined down to two chains. Even the case
            // with the fewest runs, 60000 keys in runs of 5000, has 12 of them.
            EXPECT_GT(builder->bsibbMergedKeyCount, 0u);
        }
        t.Index(1).CheckTree(t.trans());
        const auto keys = t.Keys(1);
        EXPECT_EQ(keys, t.Keys(0));
        if (c.nulls == nbFilterNull) {
            // Rounds a third up, since position 0 is null too: of 2000 records 667 are null and
            // 1333 keys remain.
            EXPECT_EQ(keys.size(), values.size() - (values.size() + 2) / 3);
        }
        EXPECT_EQ(t.Index(1).GetKeyCount(t.trans()), uint32_t(keys.size()));
        // Every key is found where inserts put it, and the tree takes
        // further changes.
        for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 50) {
            auto path0 = t.Index(0).CreateIndexPath();
            auto path1 = t.Index(1).CreateIndexPath();
            for (auto action : {skaGreaterEqual, skaEqualLast}) {
                EXPECT_EQ(t.Index(0).FindKey(t.trans(), keys[i].second.data(), 0, 0, 0, *path0,
                                             action, nullptr),
                          t.Index(1).FindKey(t.trans(), keys[i].second.data(), 0, 0, 0, *path1,
                                             action, nullptr));
                // Compared with the other index and not with keys[i].first, because among
                // duplicates a search by key alone may rightly stop at another reference.
                EXPECT_EQ(path0->RefNr, path1->RefNr);
            }
            // Deleted from both indices, so that they still hold the same entries when the next
            // key is looked up. The reference picks the one entry among equal keys.
            for (int32_t index : {0, 1})
                EXPECT_TRUE(t.Index(index).DeleteKey(t.trans(), keys[i].second.data(),
                                                     keys[i].first, nullptr));
        }
        // Values from c.count on are larger than any stored one, so even an index without
        // duplicates accepts them. Being 300 neighbours, they cannot all fit one leaf of 225 keys
        // over T. They go to index 1 alone, so from here on only its structure is checked.
        for (int32_t n = 0; n < 300; ++n) {
            const TBytes record = t.Record(c.count + n);
            TBytes key(t.Index(1).bieKeyEngine->KeyLength());
            ASSERT_EQ(t.Index(1).bieKeyEngine->BuildKey(record.data(), key.data(), 0, true), 0u);
            EXPECT_TRUE(t.Index(1).InsertKey(t.trans(), key.data(), 1000000 + n, nullptr));
        }
        t.Index(1).CheckTree(t.trans());
    }
}

TEST(BstarTreeBulk, AnEmptyBuildLeavesTheIndexUntouched) {
    TBulkTable t(idNone, 0, {});
    EXPECT_EQ(t.FillInBulk(), 0u);
    // Without a key no node is made at all, not even an empty leaf as root, and the transaction
    // can still commit.
    EXPECT_EQ(t.Header(1)->GetIndexRoot(), qxNoBlockNumber);
    EXPECT_EQ(t.Header(1)->GetIndexPageCount(), 0u);
    EXPECT_EQ(t.Header(1)->GetIndexKeyCount(), 0u);
    EXPECT_EQ(t.trans()->CheckState(), 0u);
}

TEST(BstarTreeBulk, AForbiddenDuplicateFailsTheBuildAsBulkCreateAndFreesEveryRun) {
    struct Case {
        const char* what;
        TqxIndexDups dups;
        TBulkTable::TValues values;
        uint32_t perContainer;
        // Found while the tree is written, so that the transaction may not
        // commit the half-built index; nullopt: where the merges meet it.
        std::optional<bool> whileWriting;
    };
    // The second 399 is fed last. In runs of 13 the 401 values make 30 full runs and one of 11,
    // and it lies in that last one.
    TBulkTable::TValues apart = shuffled(400, 7);
    apart.push_back(399);
    // Where the equal keys lie decides when they meet. Runs {0, 1, 2} and {2, 3, 4} meet when the
    // end of one is compared with the start of the next, before any node exists. Runs {0, 2, 4, 6}
    // and {1, 3, 4, 7} overlap but are only two chains, so their one merge feeds the tree builder
    // directly, and the two 4s meet after 0 to 3 were handed on.
    const Case cases[] = {
        {"in one run", idNone, {1, 2, 3, 2}, 0, false},
        {"in one run that came in order", idNone, {1, 2, 3, 3, 4}, 0, false},
        {"in one run that came in falling order", idNone, {4, 3, 3, 2, 1}, 0, false},
        {"in runs merged", idNone, apart, 13, std::nullopt},
        {"where one run joins the next", idNone, {0, 1, 2, 2, 3, 4}, 3, false},
        {"between the last two chains", idNone, {0, 2, 4, 6, 1, 3, 4, 7}, 4, true},
        {"an equal key without nulls where only nulls may repeat",
         idNull,
         {5, std::nullopt, 5},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Index 0 allows every duplicate, so that the table takes them.
        TBulkTable t(idAll, 1, c.values, c.dups);
        // Stands outside the try because feeding must succeed: no case has both equal keys in a
        // run that fills up here, so the violation is left for Finalize.
        auto builder = t.Feed(c.perContainer);
        try {
            builder->Finalize(t.trans());
            ADD_FAILURE() << "no key violation";
        } catch (const EqxBaseIndexBulkBuilder& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeKeyViolation);
            EXPECT_NE(qxUtf16ToUtf8(e.GetErrorString()).find("Operation: BulkCreate"),
                      std::string::npos)
                << qxUtf16ToUtf8(e.GetErrorString());
        }
        EXPECT_EQ(t.manager_.ScratchBlockCount(), 0u);
        if (c.whileWriting) {
            EXPECT_EQ(t.trans()->CheckState(), *c.whileWriting ? qxeCorruptTransaction : 0u);
        }
        // Destroying the builder after the failed build must find nothing left to free.
        builder.reset();
        EXPECT_EQ(t.manager_.ScratchBlockCount(), 0u);
    }
}

TEST(BstarTreeBulk, ABuilderDestroyedBeforeFinalizeFreesItsRuns) {
    TBulkTable t(idNone, 0, shuffled(500, 3));
    auto builder = t.Feed(100);
    // 500 keys fill exactly five runs of 100. Closed runs keep their blocks until they are freed,
    // and no sixth is opened before another key arrives.
    EXPECT_EQ(t.manager_.ScratchBlockCount(), 5u);
    builder.reset();
    EXPECT_EQ(t.manager_.ScratchBlockCount(), 0u);
}

} // namespace qxseBstarTreeBulkBuilder_test

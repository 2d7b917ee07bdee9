/*
 * Runs the merge sort engine through its public calls and checks the order of what comes back, how
 * many runs it makes and when it frees them. A sorter helper builds a small layout keyed on its
 * first field, puts numbered records and reads them back. The engine spills into a run source
 * given to it, either byte vectors with failures on request or tables on a file double. The first
 * Get ends putting, so run counts are looked at on both sides of it. Deadlines depend on a tick
 * counter the tests move themselves.
 */
#include "engine/storage/sorting/qxseMergeSortEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseMergeSortEngine_test {

using TBytes = std::vector<uint8_t>;

// Runs kept in memory, each with its number in the order they were made;
// the source counts the live ones and fails on request.
class TMemoryRunSource : public IqxSortRunSource {
public:
    // Records lie back to back in one byte vector, and at_ is the index of the current one, -1
    // standing before the first. The run refers to its source, so the source must outlive it.
    class Run : public IqxSortRun {
    public:
        Run(TMemoryRunSource& aSource, uint32_t aLength)
            : source_(aSource), length_(aLength), number_(++aSource.made) {
            ++source_.live;
        }
        ~Run() override {
            --source_.live;
            // Written only here, so sizes has no entry for a run that is still alive.
            source_.sizes[number_] = records_.size() / length_;
        }
        uint32_t RecordInsert(const uint8_t* aRecord) override {
            // A countdown of 0 is disarmed. Armed with 2, the first call takes it to 1 and passes,
            // the second reaches 0 and fails, and the third finds 0 and passes again, which is
            // what lets a refused Put succeed when repeated. The refused record is not stored.
            if (source_.insertFailsIn != 0 && --source_.insertFailsIn == 0)
                return qxeWriteFailure;
            if (source_.onInsert)
                source_.onInsert();
            records_.insert(records_.end(), aRecord, aRecord + length_);
            return 0;
        }
        uint32_t SetToBegin() override {
            at_ = -1;
            return 0;
        }
        uint32_t RecordGetNext(uint8_t* aRecord) override {
            if (source_.readFailsIn != 0 && --source_.readFailsIn == 0)
                return qxeReadFailure;
            // At the end the position stays on the last record, so a further call answers the end
            // again. With three records of 8 bytes, at_ 2 gives 24 >= 24.
            if (size_t(at_ + 1) * length_ >= records_.size())
                return qxeAtEndOfTable;
            ++at_;
            return RecordGet(aRecord);
        }
        uint32_t RecordGet(uint8_t* aRecord) override {
            if (at_ < 0)
                return qxeAtBeginningOfTable;
            std::memcpy(aRecord, records_.data() + size_t(at_) * length_, length_);
            return 0;
        }

    private:
        TMemoryRunSource& source_;
        uint32_t length_;
        uint32_t number_;
        TBytes records_;
        int64_t at_ = -1;
    };

    uint32_t CreateRun(TqxDataDictionary& aDictionary, uint32_t,
                       std::unique_ptr<IqxSortRun>& aRun) override {
        if (createFailsIn != 0 && --createFailsIn == 0)
            return qxeWriteFailure;
        aRun = std::make_unique<Run>(*this,
                                     uint32_t(aDictionary.FieldsDescriptor()->GetRecordLength()));
        peak = std::max(peak, live);
        return 0;
    }

    int32_t live = 0;
    int32_t peak = 0;
    uint32_t made = 0;
    // Records in each run when it was freed, by number.
    std::map<uint32_t, size_t> sizes;
    // Counted down by each call; the call that reaches 0 fails.
    uint32_t createFailsIn = 0;
    // Counted over the inserts of all runs together, not per run: with 4681 records to a run, 4781
    // fails at the 100th record of the second. readFailsIn counts RecordGetNext calls in the same
    // way.
    uint32_t insertFailsIn = 0;
    uint32_t readFailsIn = 0;
    std::function<void()> onInsert;
};

// Runs stored as tables: each a table file of the run layout on the
// in-memory file double, its records kept by the layout's record engine.
class TTableRunSource : public IqxSortRunSource {
public:
    class Run : public IqxSortRun {
    public:
        Run(TTableRunSource& aSource, TqxDataDictionary& aDictionary)
            : source_(aSource), table_(aSource.manager) {
            table_.Create();
            records_ =
                TqxBaseRecordEngine::CreateEngine(aDictionary, table_.Files(), table_.Trans());
            ++source_.live;
        }
        ~Run() override {
            // The destructor body runs before the members are destroyed, so the record engine has
            // to be dropped by hand to be gone before its table is closed.
            records_.reset();
            table_.Close();
            --source_.live;
        }
        uint32_t RecordInsert(const uint8_t* aRecord) override {
            TqxRefNr ref = 0;
            records_->AddRecord(table_.Trans(), ref, aRecord);
            return 0;
        }
        uint32_t SetToBegin() override {
            at_ = 0;
            return 0;
        }
        uint32_t RecordGetNext(uint8_t* aRecord) override {
            TqxRefNr next = 0;
            // Reference 0 stands both for the position before the first record and for no further
            // record; at the end at_ keeps the last one.
            records_->ReadNextRecord(table_.Trans(), at_, next, aRecord);
            if (next == 0)
                return qxeAtEndOfTable;
            at_ = next;
            return 0;
        }
        uint32_t RecordGet(uint8_t* aRecord) override {
            records_->ReadRecord(table_.Trans(), at_, aRecord);
            return 0;
        }

    private:
        TTableRunSource& source_;
        TqxTestTableFile table_;
        std::unique_ptr<TqxBaseRecordEngine> records_;
        TqxRefNr at_ = 0;
    };

    uint32_t CreateRun(TqxDataDictionary& aDictionary, uint32_t,
                       std::unique_ptr<IqxSortRun>& aRun) override {
        aRun = std::make_unique<Run>(*this, aDictionary);
        ++made;
        return 0;
    }

    TqxBufferManager manager{u"/tmp"};
    int32_t live = 0;
    uint32_t made = 0;
};

// Records (K Int32, V Int32, and a text of aPad units when aPad > 0)
// sorted by K with duplicates allowed; V numbers the records as they were
// put. The engine's runs live in the source.
class TSorter {
public:
    explicit TSorter(int32_t aPad = 0) {
        fields_.AddField(u"K", u"", qxtInt32, 0, 0, false);
        fields_.AddField(u"V", u"", qxtInt32, 0, 0, false);
        if (aPad > 0)
            fields_.AddField(u"P", u"", qxtShortString, aPad, 0, false);
        // The index already there is taken out first, so that ByK becomes index 0, the one Index()
        // returns.
        dictionary_.IndicesDescriptor()->RemoveIndex(0);
        TqxIndexDescriptor* index = dictionary_.EnsureIndicesDescriptor()->AddIndex(
            u"ByK", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
        // Only field 0, K, is in the key, so records with equal K may come back in any order of V.
        static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()).Add(0);
        // The layout has to be complete here: the base constructor fixes the record lengths from
        // the dictionary, so a field added later would not count.
        engine = std::make_unique<TqxMergeSortEngine>(&source, dictionary_, *index);
        record_.assign(size_t(fields_.GetRecordLength()), 0);
    }
    ~TSorter() {
        engine.reset();
        EXPECT_EQ(source.live, 0);
    }
    uint32_t Put(int32_t aK, int32_t aV) {
        // One buffer serves every Put, so this counts on the engine having copied the record
        // before Put returns.
        fields_.InitRecord(record_.data());
        fields_.fsdSetFieldByIndexAsVariant(record_.data(), 0, TqxVariant(aK));
        fields_.fsdSetFieldByIndexAsVariant(record_.data(), 1, TqxVariant(aV));
        return engine->Put(record_.data());
    }
    // Puts the keys, V numbering them.
    void PutAll(const std::vector<int32_t>& aKeys) {
        for (size_t i = 0; i < aKeys.size(); ++i)
            ASSERT_EQ(Put(aKeys[i], int32_t(i)), 0u);
    }
    int32_t K(const uint8_t* aRecord) {
        return fields_.fsdGetFieldByIndexAsVariant(aRecord, 0).AsInteger();
    }
    int32_t V(const uint8_t* aRecord) {
        return fields_.fsdGetFieldByIndexAsVariant(aRecord, 1).AsInteger();
    }
    TBytes Buffer() const { return TBytes(record_.size()); }
    // Every record Get answers, as (K, V), until the end.
    std::vector<std::pair<int32_t, int32_t>> GetAll() {
        std::vector<std::pair<int32_t, int32_t>> out;
        TBytes record = Buffer();
        uint32_t code;
        while ((code = engine->Get(record.data())) == 0)
            out.emplace_back(K(record.data()), V(record.data()));
        EXPECT_EQ(code, qxeAtEndOfTable);
        return out;
    }
    TqxIndexDescriptor& Index() { return *dictionary_.IndicesDescriptor()->Index(0); }

    TMemoryRunSource source;
    TqxServerDataDict dictionary_;
    std::unique_ptr<TqxMergeSortEngine> engine;

private:
    TqxFieldsDescriptor& fields_ = *dictionary_.FieldsDescriptor();
    TBytes record_;
};

// The sorted answer must hold the keys in stable_sort's order, and the
// records put, each once.
void expectSorted(const std::vector<int32_t>& aKeys,
                  std::vector<std::pair<int32_t, int32_t>> aOut) {
    // The order among equal keys is left open, so keys are compared by position and the pairs
    // afterwards as sorted lists. For keys 5, 3, 5 the answer (3,1), (5,2), (5,0) passes: its keys
    // run 3, 5, 5, and once sorted it equals (3,1), (5,0), (5,2). V is unique, so a lost or
    // doubled record is noticed.
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (size_t i = 0; i < aKeys.size(); ++i)
        expected.emplace_back(aKeys[i], int32_t(i));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& aA, const auto& aB) { return aA.first < aB.first; });
    ASSERT_EQ(aOut.size(), expected.size());
    for (size_t i = 0; i < aOut.size(); ++i)
        if (aOut[i].first != expected[i].first) {
            ADD_FAILURE() << "key " << i << ": " << aOut[i].first << " not " << expected[i].first;
            return;
        }
    std::sort(aOut.begin(), aOut.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(aOut, expected);
}

// aRange must be positive; 1000 gives keys from -500 to 499. The C++ standard fixes the
// generator's sequence, so a seed yields the same keys each time.
std::vector<int32_t> randomKeys(size_t aCount, int32_t aRange, uint32_t aSeed) {
    std::mt19937 random(aSeed);
    std::vector<int32_t> keys(aCount);
    for (int32_t& key : keys)
        key = int32_t(random() % uint32_t(aRange)) - aRange / 2;
    return keys;
}

// Ticks driven by the tests: a deadline passes when a test says so.
std::atomic<TqxTick> gNow{1000000};

class MergeSort : public testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        qxSetTickSource([] { return gNow.load(); });
        TimeoutSet(0, true);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion has left a test early, so a cancel or
        // deadline set there does not reach the next test.
        TimeoutCancelFlag()->store(false);
        qxSetTickSource(nullptr);
        TimeoutSet(0, true);
        qxsrUnregisterClasses();
    }
};

TEST_F(MergeSort, AMillionRecordsSortedInRunsMatchStableSort) {
    TSorter t;
    ASSERT_EQ(t.engine->msMaxRecCount, 65536u); // records of 16-byte slots
    // A million keys from 300000 values must repeat. At 65536 to a buffer they make 15 full runs
    // and one of 16960 records; passes of five then take the 16 runs to 12, 8 and 4, few enough to
    // merge while reading.
    const std::vector<int32_t> keys = randomKeys(1000000, 300000, 40);
    t.PutAll(keys);
    expectSorted(keys, t.GetAll());
    // 16 runs, merged five at a time into 3 more before the final merge.
    EXPECT_EQ(t.source.made, 19u);
    // The engine is still alive here: reaching the end is enough to free the runs.
    EXPECT_EQ(t.source.live, 0);
}

TEST_F(MergeSort, BufferAndRunBoundaries) {
    struct Case {
        const char* what;
        uint32_t buffers; // full buffers of records, and extra records
        uint32_t extra;
        uint32_t runs;   // made in all
        uint16_t merged; // runs in the final merge
    };
    // While more than five runs are left, a pass replaces five by one, so 26 goes to 22, 18, 14,
    // 10, 6 and 2: six passes, 26 + 6 = 32 runs made, and two for the final merge. Five runs need
    // no pass.
    const Case cases[] = {
        {"no record", 0, 0, 0, 0},
        {"one record", 0, 1, 0, 0},
        {"exactly a full buffer: sorted in memory", 1, 0, 0, 0},
        {"a full buffer and one: two runs", 1, 1, 2, 2},
        {"five full buffers: merged while read", 5, 0, 5, 5},
        {"26 full buffers: six passes of five", 26, 0, 32, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Records of 224-byte slots: 4681 to a buffer.
        TSorter t(200);
        const uint32_t max = t.engine->msMaxRecCount;
        ASSERT_EQ(max, 1048576u / 224);
        const std::vector<int32_t> keys = randomKeys(c.buffers * max + c.extra, 1000, c.buffers);
        t.PutAll(keys);
        TBytes record = t.Buffer();
        // Leaves before the count below, where keys.size() - 1 would wrap around for an empty
        // vector.
        if (keys.empty()) {
            EXPECT_EQ(t.engine->Get(record.data()), qxeAtEndOfTable);
            EXPECT_EQ(t.engine->Get(nullptr), qxeAtEndOfTable);
            continue;
        }
        // Nothing spills until a record finds the buffer full.
        EXPECT_EQ(t.source.made, (keys.size() - 1) / max);
        // Once something has spilled, the first Get writes the rest of the buffer as the last run
        // and does the merge passes, so made reaches its final value here. With 4682 keys, Put has
        // made one run and Get makes the second.
        ASSERT_EQ(t.engine->Get(record.data()), 0u);
        EXPECT_EQ(t.source.made, c.runs);
        EXPECT_EQ(t.engine->msMergeCursorCount, c.merged);
        std::vector<std::pair<int32_t, int32_t>> out{{t.K(record.data()), t.V(record.data())}};
        for (const auto& next : t.GetAll())
            out.push_back(next);
        expectSorted(keys, out);
        if (c.buffers == 26) {
            // The first pass merged runs 1-5 into run 27 at the list's end.
            EXPECT_EQ(t.source.sizes[27], 5 * size_t(max));
        }
    }
}

TEST_F(MergeSort, EqualKeysAndTheIterations) {
    for (bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "from runs" : "from the buffer");
        TSorter t(200);
        // Groups of 7 equal keys; with runs, over three buffers.
        std::vector<int32_t> keys;
        // 2000 groups give 14000 records, two full buffers of 4681 and 4638 in a third; 300 groups
        // give 2100 and stay in memory.
        const int32_t groups = runs ? 2000 : 300;
        // 7919 has no common factor with 300 or 2000, so the expression takes each value below
        // groups once, out of order: for 300 it starts 0, 119, 238, 57.
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t i = 0; i < 7; ++i)
                keys.push_back((g * 7919) % groups);
        t.PutAll(keys);
        // Get takes two of the first group; IterateSameKey gives its rest.
        TBytes record = t.Buffer();
        ASSERT_EQ(t.engine->Get(record.data()), 0u);
        ASSERT_EQ(t.engine->Get(nullptr), 0u);
        EXPECT_EQ(runs, t.source.made > 0);
        std::vector<int32_t> group;
        // Null asks the engine to point this at its own copy; the callback captures it by
        // reference and so sees the address set before the call.
        uint8_t* data = nullptr;
        const auto collect = [&](void*, int64_t aRefNr, uint8_t* aRecord) {
            EXPECT_EQ(aRefNr, 0);
            EXPECT_EQ(aRecord, data); // the engine's own copy
            group.push_back(t.K(aRecord));
            return rirContinue;
        };
        EXPECT_TRUE(t.engine->IterateSameKey(&data, collect, nullptr));
        EXPECT_EQ(group, std::vector<int32_t>(5, 0));
        // One group per call, the next record left in place.
        for (int32_t g = 1; g < 4; ++g) {
            group.clear();
            EXPECT_TRUE(t.engine->IterateSameKey(&data, collect, nullptr));
            EXPECT_EQ(group, std::vector<int32_t>(7, g));
        }
        // Iterate into the caller's buffer, flagging each new key. A group
        // partly read by Get continues when read from the buffer; from runs
        // the first record of each call counts as new.
        ASSERT_EQ(t.engine->Get(record.data()), 0u);
        EXPECT_EQ(t.K(record.data()), 4);
        std::vector<std::pair<int32_t, bool>> flagged;
        uint8_t* mine = record.data();
        bool changed = false;
        int32_t stopAfter = 20;
        EXPECT_FALSE(t.engine->Iterate(
            &mine, &changed,
            [&](void*, int64_t, uint8_t* aRecord) {
                EXPECT_EQ(aRecord, record.data());
                flagged.emplace_back(t.K(aRecord), changed);
                return --stopAfter == 0 ? rirStop : rirContinue;
            },
            nullptr));
        ASSERT_EQ(flagged.size(), 20u);
        EXPECT_EQ(flagged[0], std::make_pair(4, runs));
        for (size_t i = 1; i < flagged.size(); ++i)
            EXPECT_EQ(flagged[i].second, flagged[i].first != flagged[i - 1].first) << i;
        // The rest, and then nothing.
        size_t rest = 0;
        EXPECT_TRUE(t.engine->Iterate(
            &data, nullptr,
            [&](void*, int64_t, uint8_t*) {
                ++rest;
                return rirContinue;
            },
            nullptr));
        // The 49 records taken so far are groups 0 to 6: 2 by Get, 5 and 21 by IterateSameKey, 1
        // by Get and 20 by Iterate.
        EXPECT_EQ(rest, keys.size() - 2 - 5 - 21 - 1 - 20);
        const auto any = [](void*, int64_t, uint8_t*) { return rirContinue; };
        EXPECT_FALSE(t.engine->Iterate(&data, nullptr, any, nullptr));
        EXPECT_FALSE(t.engine->IterateSameKey(&data, any, nullptr));
        EXPECT_EQ(t.engine->Get(nullptr), qxeAtEndOfTable);
        // Nothing may be put once getting began.
        EXPECT_THROW(t.Put(1, 1), EAssertionFailed);
    }
}

TEST_F(MergeSort, RunsStoredAsTablesOfTheLayoutWithoutIndex) {
    TSorter t(200);
    TTableRunSource tables;
    tables.manager.SetMaxRAM(64);
    t.engine = std::make_unique<TqxMergeSortEngine>(&tables, t.dictionary_, t.Index());
    const std::vector<int32_t> keys = randomKeys(6 * t.engine->msMaxRecCount + 10, 3000, 2);
    t.PutAll(keys);
    expectSorted(keys, t.GetAll());
    // Seven runs: one pass of five, then a final merge of three.
    EXPECT_EQ(tables.made, 8u);
    // tables was declared after t and is destroyed before it, so the engine is dropped here rather
    // than outliving its run source.
    t.engine.reset();
    EXPECT_EQ(tables.live, 0);
}

TEST_F(MergeSort, NothingPutGivesTheEndAtOnce) {
    TSorter t;
    EXPECT_FALSE(t.engine->Iterate(
        nullptr, nullptr, [](void*, int64_t, uint8_t*) { return rirContinue; }, nullptr));
    EXPECT_EQ(t.engine->Get(nullptr), qxeAtEndOfTable);
}

TEST_F(MergeSort, RunsAreFreedOnEveryWayOut) {
    enum When { AtPut, AtGet };
    struct Case {
        const char* what;
        std::function<void(TMemoryRunSource&)> arm;
        When when;
        uint32_t code; // answered, or raised when 'raised'
        bool raised;
        bool retried; // a later Put writes the full buffer after all
    };
    // The deadline 60 s ahead passes at the aInserts-th record written to a
    // run; aCancel: the thread is cancelled there instead.
    const auto passAt = [](uint32_t aInserts, bool aCancel) {
        return [aInserts, aCancel](TMemoryRunSource& aSource) {
            TimeoutSet(60000, true);
            // The counter belongs to the lambda made when a case is armed, so it starts at 0 each
            // time, and the hook acts on one insert only. Moving the clock by 120000 overshoots
            // the 60000 deadline.
            aSource.onInsert = [aInserts, aCancel, n = uint32_t(0)]() mutable {
                if (++n != aInserts)
                    return;
                if (aCancel)
                    TimeoutCancelFlag()->store(true);
                else
                    gNow += 120000;
            };
        };
    };
    const auto fail = [](uint32_t TMemoryRunSource::*aCountdown, uint32_t aAt) {
        return [aCountdown, aAt](TMemoryRunSource& aSource) { aSource.*aCountdown = aAt; };
    };
    // Records of 224-byte slots: 4681 to a buffer.
    constexpr uint32_t kBuffer = 1048576 / 224;
    // Putting and the first Get write 7 * 4681 + 500 = 33267 records to runs, so insert 8 * 4681 +
    // 100 = 37548 is the 4281st of the merged run. That pass reads five full runs, 23405 records,
    // so read 5000 falls inside it and read 9 * 4681 = 42129 in the final merge. Create 8 is for
    // the 500 records left to the first Get.
    const Case cases[] = {
        {"a run cannot be made while putting", fail(&TMemoryRunSource::createFailsIn, 2), AtPut,
         qxeWriteFailure, false, true},
        {"a run cannot be filled while putting",
         fail(&TMemoryRunSource::insertFailsIn, kBuffer + 100), AtPut, qxeWriteFailure, false,
         true},
        {"the last run cannot be made", fail(&TMemoryRunSource::createFailsIn, 8), AtGet,
         qxeWriteFailure, false, false},
        {"an intermediate run cannot be filled",
         fail(&TMemoryRunSource::insertFailsIn, 8 * kBuffer + 100), AtGet, qxeWriteFailure, true,
         false},
        {"a run cannot be read on", fail(&TMemoryRunSource::readFailsIn, 5000), AtGet,
         qxeReadFailure, true, false},
        {"a run fails while the final merge is read",
         fail(&TMemoryRunSource::readFailsIn, 9 * kBuffer), AtGet, qxeReadFailure, true, false},
        {"the deadline passes while a full buffer is sorted", passAt(3, false), AtPut, qxeTimedOut,
         true, false},
        {"the deadline passes while runs are merged", passAt(8 * kBuffer + 2, false), AtGet,
         qxeTimedOut, true, false},
        {"the sort is cancelled while runs are merged", passAt(8 * kBuffer + 2, true), AtGet,
         qxeTimedOut, true, false},
    };
    // Eight runs: one merge pass of five, then a final merge of four.
    const std::vector<int32_t> keys = randomKeys(7 * kBuffer + 500, 5000, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSorter t(200);
        ASSERT_EQ(t.engine->msMaxRecCount, kBuffer);
        c.arm(t.source);
        uint32_t answered = 0;
        uint32_t raised = 0;
        // Keeps a returned code apart from a raised one, as a case expects one or the other. The
        // end of the table counts as success. Both variables keep their value, so once the answer
        // is false it stays false.
        const auto attempt = [&](const std::function<uint32_t()>& aStep) {
            try {
                if (const uint32_t code = aStep(); code != 0 && code != qxeAtEndOfTable)
                    answered = code;
            } catch (const EqxBaseException& e) {
                raised = e.GetErrorCode();
            }
            return answered == 0 && raised == 0;
        };
        size_t put = 0;
        // On a refusal put stays at the refused record, which is where the retry below starts.
        while (put < keys.size() && attempt([&] { return t.Put(keys[put], int32_t(put)); }))
            ++put;
        if (c.when == AtPut) {
            EXPECT_EQ(c.raised ? raised : answered, c.code);
            // The first run may stay, but the one being written when Put failed must be gone.
            EXPECT_LE(t.source.live, 1);
            if (c.retried) {
                // The buffer kept its records; the refused one is put again.
                for (; put < keys.size(); ++put)
                    ASSERT_EQ(t.Put(keys[put], int32_t(put)), 0u);
                expectSorted(keys, t.GetAll());
            }
            TimeoutCancelFlag()->store(false);
            TimeoutSet(0, true);
            continue;
        }
        ASSERT_EQ(put, keys.size());
        TBytes record = t.Buffer();
        // One step more than there are records, so the loop also ends if the expected failure
        // never comes.
        for (size_t got = 0; got <= keys.size(); ++got)
            if (!attempt([&] { return t.engine->Get(record.data()); }))
                break;
        EXPECT_EQ(c.raised ? raised : answered, c.code);
        // Every run is gone at once, and the failure is answered from then on.
        EXPECT_EQ(t.source.live, 0);
        // Cleared before asking again, so that the code answered below comes from the failure the
        // engine kept and not from a deadline still passed. It is answered even where the failure
        // was first raised.
        TimeoutCancelFlag()->store(false);
        TimeoutSet(0, true);
        EXPECT_EQ(t.engine->Get(record.data()), c.code);
        EXPECT_FALSE(t.engine->Iterate(
            nullptr, nullptr, [](void*, int64_t, uint8_t*) { return rirContinue; }, nullptr));
    }
}

TEST_F(MergeSort, AnEngineDestroyedWhileMergingFreesItsRuns) {
    TSorter t(200);
    // Eight runs need one pass, which leaves four for the final merge, so the single Get below
    // stops with runs alive.
    t.PutAll(randomKeys(8 * t.engine->msMaxRecCount, 100, 5));
    ASSERT_EQ(t.engine->Get(nullptr), 0u);
    EXPECT_GT(t.source.live, 0);
    t.engine.reset();
    EXPECT_EQ(t.source.live, 0);
}

TEST_F(MergeSort, TheMergeSortEngineIsTheDefaultClass) {
    ASSERT_EQ(qxDefaultSortEngineClass(), &TqxMergeSortEngine::Class());
    TSorter t;
    // Create hands back the base class, hence the cast below to see which engine was made.
    auto engine = qxDefaultSortEngineClass()->Create(&t.source, t.dictionary_, t.Index());
    ASSERT_NE(dynamic_cast<TqxMergeSortEngine*>(engine.get()), nullptr);
    EXPECT_EQ(engine->bsRecLenBuf, 16u);
    ASSERT_NE(engine->bsDict->IndicesDescriptor(), nullptr);
    EXPECT_EQ(engine->bsDict->IndicesDescriptor()->IndexCount(), 1);
    EXPECT_EQ(engine->bsDict->IndicesDescriptor()->Index(0)->Name(), u"ByK");
    if (engine->bsDictNoIdx->IndicesDescriptor() != nullptr) {
        EXPECT_EQ(engine->bsDictNoIdx->IndicesDescriptor()->IndexCount(), 0);
    }
    engine.reset();
    qxsrUnregisterClasses();
    EXPECT_EQ(qxDefaultSortEngineClass(), nullptr);
    // Registered again because TearDown unregisters once more.
    qxsrRegisterClasses();
}

} // namespace qxseMergeSortEngine_test

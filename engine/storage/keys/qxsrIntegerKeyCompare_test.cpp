#include "engine/storage/keys/qxsrIntegerKeyCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

namespace qxsrIntegerKeyCompare_test {

using TBytes = std::vector<uint8_t>;

// One integer key of every kind: each integer type, with and without null
// flags, in both directions and each place for nulls.
struct TIntegerKey {
    const TqxBaseKeyEngine& engine;
    const TqxIntegerKeyCompare& fast;
    // The keys of the type's values, in their ascending order, then of null
    // where the field may be null.
    std::vector<TBytes> keys;
    size_t values; // the keys of values, before the null one
    bool ascending;
};

// The bytes after each key of a node (its record's number).
constexpr uint32_t kTail = 9;

// Sorts aKey's keys in its engine's order; answers the stride of a node of
// them (each key followed by kTail bytes).
uint32_t SortForNode(TIntegerKey& aKey) {
    std::sort(aKey.keys.begin(), aKey.keys.end(), [&](const TBytes& aA, const TBytes& aB) {
        return aKey.engine.CompareKey(aA.data(), aB.data()) < 0;
    });
    return aKey.engine.KeyLength() + kTail;
}

class IntegerKeys : public TqxDictionaryTest {
protected:
    void SetUp() override {
        TqxDictionaryTest::SetUp();
        qxRegisterKeyEngines();
    }
    TqxCompKeyDescriptor& NewKey(bool aNoNull) {
        const TqxClass* cls = aNoNull ? &TqxNoNullCompKeyDescriptor::StaticClass() : nullptr;
        return static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"I" + qxIntToStr(indices.IndexCount()), 0, idAll, u"", cls)
                 ->KeyDescriptor());
    }
    // The key of a record whose field aField holds aValue (none: null).
    TBytes Key(const TqxBaseKeyEngine& aEngine, int32_t aField, const TqxVariant* aValue) {
        TBytes record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        if (aValue != nullptr)
            fields.fsdSetFieldByIndexAsVariant(record.data(), aField, *aValue);
        TBytes key(aEngine.KeyLength(), 0xCC);
        EXPECT_EQ(aEngine.BuildKey(record.data(), key.data(), 0, false), 0u);
        return key;
    }

    // Calls aCheck for each integer key of every kind, under a trace naming it.
    template <class Check>
    void ForEachKey(Check&& aCheck) {
        const int64_t min64 = std::numeric_limits<int64_t>::min();
        const int64_t max64 = std::numeric_limits<int64_t>::max();
        const struct {
            TqxFieldType type;
            std::vector<int64_t> values;
        } types[] = {
            {qxtInt8, {-128, -127, -1, 0, 1, 126, 127}},
            {qxtByte, {0, 1, 127, 128, 254, 255}},
            {qxtInt16, {-32768, -32767, -256, -1, 0, 1, 255, 256, 32767}},
            {qxtWord16, {0, 1, 255, 256, 32767, 32768, 65535}},
            {qxtInt32, {-2147483647 - 1, -2147483647, -65536, -1, 0, 1, 65536, 2147483647}},
            {qxtWord32, {0, 1, 65535, 65536, 2147483647, 2147483648, 4294967295}},
            {qxtInt64,
             {min64, min64 + 1, -4294967296, -2147483649, -1, 0, 1, 2147483648, 4294967296,
              max64 - 1, max64}},
        };
        for (const auto& t : types) {
            // A field that may be null, and a required one for the no-null keys.
            const int32_t nullable = fields.FieldCount();
            fields.AddField(u"F" + qxIntToStr(nullable), u"", t.type, 0, 0, false);
            fields.AddField(u"R" + qxIntToStr(nullable), u"", t.type, 0, 0, true);
            for (const bool noNull : {false, true})
                for (const bool ascending : {true, false})
                    for (const TqxNullBehaviour nulls : {nbTop, nbBottom, nbAsAscend}) {
                        SCOPED_TRACE(std::string("type ") + std::to_string(int(t.type)) +
                                     (noNull ? " no-null" : " nulls ") +
                                     u8(qxNullBehaviourIdent(nulls)) +
                                     (ascending ? " ascending" : " descending"));
                        const int32_t field = noNull ? nullable + 1 : nullable;
                        TqxCompKeyDescriptor& key = NewKey(noNull);
                        key.Add(field)->SetAscending(ascending);
                        key.ckdGetKeyField(0)->SetNullBehaviour(nulls);
                        const auto engine = TqxBaseKeyEngine::CreateFor(key);
                        const auto fast = TqxIntegerKeyCompare::For(*engine);
                        ASSERT_TRUE(fast.has_value());
                        TIntegerKey each{*engine, *fast, {}, t.values.size(), ascending};
                        for (const int64_t v : t.values) {
                            const TqxVariant value(v);
                            each.keys.push_back(Key(*engine, field, &value));
                        }
                        if (!noNull)
                            each.keys.push_back(Key(*engine, field, nullptr));
                        aCheck(each);
                    }
        }
    }

    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
};

// The inline comparison, of the key's bytes or of the key a search read
// once, answers as the engine's whole-key comparison for every pair of keys.
TEST_F(IntegerKeys, AnswerAsTheEnginesComparisonForEveryPair) {
    ForEachKey([](const TIntegerKey& aKey) {
        const std::vector<TBytes>& keys = aKey.keys;
        for (size_t a = 0; a < keys.size(); ++a)
            for (size_t b = 0; b < keys.size(); ++b) {
                SCOPED_TRACE(std::to_string(a) + " against " + std::to_string(b));
                const int want = aKey.engine.CompareKey(keys[a].data(), keys[b].data());
                EXPECT_EQ(aKey.fast.Compare(keys[a].data(), keys[b].data()), want);
                // A search reads its key once for all its probes.
                EXPECT_EQ(aKey.fast.Compare(aKey.fast.Sought(keys[a].data()), keys[b].data()),
                          want);
                // The values were listed in ascending order.
                if (a < aKey.values && b < aKey.values) {
                    EXPECT_EQ(want, (a < b ? -1 : a > b ? 1 : 0) * (aKey.ascending ? 1 : -1));
                }
            }
    });
}

// A search of a node's keys, laid out as a node lays them (a stride longer
// than the key), for every value of every key: a key present is found at
// its slot; a key taken out is missed, and the slot given is where it would
// go; a search of part of the slots answers within that part. The window
// asked for at once changes no answer.
TEST_F(IntegerKeys, FindAnswersAsASearchInTheEnginesOrder) {
    ForEachKey([](TIntegerKey& aKey) {
        const uint32_t stride = SortForNode(aKey);
        std::vector<TBytes>& keys = aKey.keys;
        // The keys but slot aLeftOut (-1: none), stride bytes apart.
        const auto node = [&](int aLeftOut) {
            TBytes bytes;
            for (int i = 0; i < int(keys.size()); ++i)
                if (i != aLeftOut) {
                    bytes.insert(bytes.end(), keys[size_t(i)].begin(), keys[size_t(i)].end());
                    bytes.resize(bytes.size() + kTail, 0xAB);
                }
            return bytes;
        };
        const TBytes all = node(-1);
        const auto last = int32_t(keys.size()) - 1;
        for (int32_t i = 0; i <= last; ++i) {
            const TBytes& sought = keys[size_t(i)];
            // A null sought takes the engine's comparison.
            if (aKey.fast.Sought(sought.data()).null)
                continue;
            SCOPED_TRACE("slot " + std::to_string(i));
            const TqxIntegerKeyCompare::TSought value = aKey.fast.Sought(sought.data());
            const TBytes without = node(i);
            for (const uint32_t window : {0u, 16u, 1024u}) {
                SCOPED_TRACE("window " + std::to_string(window));
                bool equal = false;
                EXPECT_EQ(aKey.fast.Find(value, all.data(), stride, 0, last, window, equal), i);
                EXPECT_TRUE(equal);
                EXPECT_EQ(aKey.fast.Find(value, without.data(), stride, 0, last - 1, window, equal),
                          i);
                EXPECT_FALSE(equal);
                // Only the slots from 1 to last - 1.
                EXPECT_EQ(aKey.fast.Find(value, all.data(), stride, 1, last - 1, window, equal),
                          std::clamp(i, 1, last));
                EXPECT_EQ(equal, i >= 1 && i <= last - 1);
            }
        }
    });
}

// The first key of a node's run that does not come after the one before
// it is the one the engine's comparison finds: none in keys that rise, and
// a key given twice or two keys swapped at every place, nulls included.
// The same for the first key that does not come before the one before it,
// in those runs turned round.
TEST_F(IntegerKeys, FirstNotRisingAnswersAsTheEnginesComparisonOfNeighbours) {
    ForEachKey([](TIntegerKey& aKey) {
        const uint32_t stride = SortForNode(aKey);
        std::vector<TBytes>& keys = aKey.keys;
        const auto check = [&](std::vector<TBytes> aRun) {
            for (const bool falling : {false, true}) {
                SCOPED_TRACE(falling ? "falling" : "rising");
                if (falling)
                    std::reverse(aRun.begin(), aRun.end());
                TBytes bytes;
                for (const TBytes& key : aRun) {
                    bytes.insert(bytes.end(), key.begin(), key.end());
                    bytes.resize(bytes.size() + kTail, 0xAB);
                }
                const auto count = int32_t(aRun.size());
                int32_t want = count;
                for (int32_t i = 1; i < count && want == count; ++i) {
                    const int c =
                        aKey.engine.CompareKey(aRun[size_t(i - 1)].data(), aRun[size_t(i)].data());
                    if (falling ? c <= 0 : c >= 0)
                        want = i;
                }
                EXPECT_EQ(falling ? aKey.fast.FirstNotFalling(bytes.data(), stride, count)
                                  : aKey.fast.FirstNotRising(bytes.data(), stride, count),
                          want);
            }
        };
        check(keys);
        for (size_t i = 1; i < keys.size(); ++i) {
            SCOPED_TRACE("slot " + std::to_string(i));
            std::vector<TBytes> twice = keys;
            twice[i] = twice[i - 1];
            check(twice);
            std::vector<TBytes> swapped = keys;
            std::swap(swapped[i - 1], swapped[i]);
            check(swapped);
        }
    });
}

// Keys of anything but one integer field or a record number take the
// engine's comparison.
TEST_F(IntegerKeys, OnlyKeysOfOneIntegerFieldQualify) {
    fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"D", u"", qxtDouble, 0, 0, false);
    fields.AddField(u"S", u"", qxtShortString, 20, 0, false);
    fields.AddField(u"M", u"", qxtInt32, 0, 0, false);
    const std::vector<std::vector<int32_t>> cases = {{1}, {2}, {0, 3}, {3, 0}};
    for (const auto& parts : cases) {
        SCOPED_TRACE(std::to_string(parts.size()) + " parts from field " +
                     std::to_string(parts[0]));
        TqxCompKeyDescriptor& key = NewKey(false);
        for (const int32_t part : parts)
            key.Add(part);
        EXPECT_FALSE(TqxIntegerKeyCompare::For(*TqxBaseKeyEngine::CreateFor(key)).has_value());
    }
}

// The record numbers of a record-number key (the sequential index) compare
// inline too, as that engine compares them: signed, whatever the refNr of
// the comparison.
TEST_F(IntegerKeys, RecordNumberKeysAnswerAsTheirEngine) {
    TqxRefKeyDescriptor ref(nullptr);
    const auto engine = TqxBaseKeyEngine::CreateFor(ref);
    const auto fast = TqxIntegerKeyCompare::For(*engine);
    ASSERT_TRUE(fast.has_value());
    const int64_t refs[] = {std::numeric_limits<int64_t>::min(), -4294967296, -1, 0, 1, 255, 256,
                            65536, 4294967295, 4294967296, std::numeric_limits<int64_t>::max()};
    std::vector<TBytes> keys;
    for (const int64_t r : refs) {
        keys.emplace_back(engine->KeyLength(), 0xCC);
        ASSERT_EQ(engine->BuildKey(nullptr, keys.back().data(), r, false), 0u);
    }
    for (size_t a = 0; a < keys.size(); ++a)
        for (size_t b = 0; b < keys.size(); ++b) {
            SCOPED_TRACE(std::to_string(refs[a]) + " against " + std::to_string(refs[b]));
            const int want = engine->CompareKey(keys[a].data(), keys[b].data());
            EXPECT_EQ(want, a < b ? -1 : a > b ? 1 : 0);
            EXPECT_EQ(fast->Compare(keys[a].data(), keys[b].data()), want);
            EXPECT_EQ(fast->Compare(fast->Sought(keys[a].data()), keys[b].data()), want);
        }
}

} // namespace qxsrIntegerKeyCompare_test

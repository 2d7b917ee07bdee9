/*
 * Checks the inline number comparison against the composite engine itself, which serves as the
 * reference. The fixture adds fields to a test dictionary, makes key descriptors over them and
 * lets the engine build real key bytes from records. The first test compares every pair of built
 * keys both ways and expects the same sign; the second expects no inline comparison once one part
 * is not a plain number.
 */
#include "engine/storage/keys/qxsrNumberKeyCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

namespace qxsrNumberKeyCompare_test {

using TBytes = std::vector<uint8_t>;
using TValue = std::optional<TqxVariant>; // none: null

// The engine's answer is held to its sign alone, while Compare must give exactly -1, 0 or 1.
int sign(int aValue) {
    return aValue < 0 ? -1 : aValue > 0 ? 1 : 0;
}

class NumberKeys : public TqxDictionaryTest {
protected:
    // The key engines have to be registered before a test calls CreateFor.
    void SetUp() override {
        TqxDictionaryTest::SetUp();
        qxRegisterKeyEngines();
    }
    // The number returned is the field count before the addition, which is the new field's index;
    // keys and records refer to the field by it. Only the short string gets a size, 10, the others
    // 0.
    int32_t Field(TqxFieldType aType, bool aRequired) {
        const int32_t number = fields.FieldCount();
        fields.AddField(u"F" + qxIntToStr(number), u"", aType, aType == qxtShortString ? 10 : 0, 0,
                        aRequired);
        return number;
    }
    // Naming by the current count gives I0, I1 and so on, so the many keys of one test do not
    // clash.
    TqxCompKeyDescriptor& NewKey(bool aNoNull) {
        const TqxClass* cls = aNoNull ? &TqxNoNullCompKeyDescriptor::StaticClass() : nullptr;
        return static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"I" + qxIntToStr(indices.IndexCount()), 0, idAll, u"", cls)
                 ->KeyDescriptor());
    }
    // The key of a record whose fields aFields hold aValues.
    TBytes Key(const TqxBaseKeyEngine& aEngine, const std::vector<int32_t>& aFields,
               const std::vector<TValue>& aValues) {
        // A none value is skipped below, so that field stays as InitRecord left it, which the
        // tests count on being null.
        TBytes record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        for (size_t i = 0; i < aFields.size(); ++i)
            if (aValues[i])
                fields.fsdSetFieldByIndexAsVariant(record.data(), aFields[i], *aValues[i]);
        // Filling with 0xCC instead of zeros keeps a byte that BuildKey fails to write from
        // passing for a clear null flag or a zero value.
        TBytes key(aEngine.KeyLength(), 0xCC);
        EXPECT_EQ(aEngine.BuildKey(record.data(), key.data(), 0, false), 0u);
        return key;
    }

    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
};

// Keys of two and three number parts, floating point among them, answer as
// the engine's whole-key comparison for every pair: each direction, each
// place for nulls, with and without null flags, the values that compare
// oddly (both zeros, the infinities, not-a-number) among them.
TEST_F(NumberKeys, AnswerAsTheEnginesComparisonForEveryPair) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // -0.0 and 0.0 differ in their bytes but must tie, and not-a-number ties with every number;
    // both cases pass the decision on to the next part.
    const std::vector<TValue> doubles = {-inf, -1e300, -1.5, -0.0, 0.0, 1e-300, 2.5, inf, nan,
                                         std::nullopt};
    const std::vector<TValue> floats = {-inf, -1.5f, 0.0f, -0.0f, 3.25f, inf, nan, std::nullopt};
    const std::vector<TValue> integers = {int64_t(-2147483647 - 1), int64_t(-1), int64_t(0),
                                          int64_t(7), int64_t(2147483647), std::nullopt};
    const std::vector<TValue> bigs = {std::numeric_limits<int64_t>::min(), int64_t(-1),
                                      int64_t(1), std::numeric_limits<int64_t>::max(),
                                      std::nullopt};
    // 4294967295 would read as -1 and sort before 0 if the part were taken as signed.
    const std::vector<TValue> words = {int64_t(0), int64_t(65535), int64_t(4294967295),
                                       std::nullopt};
    const struct {
        std::vector<TqxFieldType> types;
        std::vector<const std::vector<TValue>*> values;
    } shapes[] = {
        {{qxtDouble, qxtInt32}, {&doubles, &integers}},
        {{qxtInt32, qxtDouble}, {&integers, &doubles}},
        {{qxtSingle, qxtInt64, qxtWord32}, {&floats, &bigs, &words}},
    };
    for (const auto& shape : shapes) {
        // Fields are added anew for each round because being required is a property of the field.
        // They pile up in one record layout, and Key sets just those of the current shape.
        for (const bool noNull : {false, true}) {
            std::vector<int32_t> parts;
            for (const TqxFieldType type : shape.types)
                parts.push_back(Field(type, noNull));
            for (const bool firstAscending : {true, false})
                for (const TqxNullBehaviour nulls : {nbTop, nbBottom, nbAsAscend}) {
                    // Two shapes have two parts, so the type of the first part is needed as well
                    // to tell them apart in a failure.
                    SCOPED_TRACE(std::string("shape of ") + std::to_string(shape.types.size()) +
                                 " first " + std::to_string(int(shape.types[0])) +
                                 (noNull ? " no-null" : " nulls ") +
                                 u8(qxNullBehaviourIdent(nulls)) +
                                 (firstAscending ? " ascending" : " descending"));
                    TqxCompKeyDescriptor& key = NewKey(noNull);
                    for (size_t i = 0; i < parts.size(); ++i) {
                        // The parts after the first in the other direction.
                        key.Add(parts[i])->SetAscending(i == 0 ? firstAscending : !firstAscending);
                        key.ckdGetKeyField(int32_t(i))->SetNullBehaviour(nulls);
                    }
                    const auto engine = TqxBaseKeyEngine::CreateFor(key);
                    const auto fast = TqxNumberKeyCompare::For(*engine);
                    // An assertion that stops the test, since the value is dereferenced for every
                    // pair below.
                    ASSERT_TRUE(fast.has_value());
                    // Every value of the first part against a few of the
                    // others, so that ties of the first reach the next.
                    std::vector<TBytes> keys;
                    for (const TValue& first : *shape.values[0])
                        for (size_t pick = 0; pick < 3; ++pick) {
                            std::vector<TValue> values = {first};
                            for (size_t i = 1; i < parts.size(); ++i) {
                                const auto& list = *shape.values[i];
                                // The step differs by part so that the parts do not move together:
                                // part 1 takes entries 0, 2, 4 and part 2 entries 0, 3, 6, each
                                // modulo the list's size. For the four words that is 0, 3, 2, so
                                // null and the largest value both occur.
                                values.push_back(list[(pick * (i + 1)) % list.size()]);
                            }
                            // The fields of a no-null key are required and its keys have no place
                            // to mark a null, so combinations holding one are left out.
                            if (noNull) {
                                bool anyNull = false;
                                for (const TValue& v : values)
                                    anyNull = anyNull || !v;
                                if (anyNull)
                                    continue;
                            }
                            keys.push_back(Key(*engine, parts, values));
                        }
                    // Both loops run over all keys, so each pair is met in both orders and each
                    // key also meets itself. The first shape with nulls gives 10 * 3 = 30 keys and
                    // 900 comparisons.
                    for (size_t a = 0; a < keys.size(); ++a)
                        for (size_t b = 0; b < keys.size(); ++b) {
                            SCOPED_TRACE(std::to_string(a) + " against " + std::to_string(b));
                            EXPECT_EQ(fast->Compare(keys[a].data(), keys[b].data()),
                                      sign(engine->CompareKey(keys[a].data(), keys[b].data())));
                        }
                }
        }
    }
}

// A part that does not compare as a plain number (a text, a number that
// compares otherwise) leaves the key to the engine.
TEST_F(NumberKeys, AKeyWithAnyOtherPartHasNone) {
    // The double goes first in both keys, so part 0 alone is acceptable and the refusal has to
    // come from part 1.
    const int32_t number = Field(qxtDouble, false);
    const int32_t text = Field(qxtShortString, false);
    const int32_t extended = Field(qxtExtended, false);
    for (const int32_t other : {text, extended}) {
        TqxCompKeyDescriptor& key = NewKey(false);
        key.Add(number);
        key.Add(other);
        const auto engine = TqxBaseKeyEngine::CreateFor(key);
        EXPECT_FALSE(TqxNumberKeyCompare::For(*engine).has_value());
    }
}

} // namespace qxsrNumberKeyCompare_test

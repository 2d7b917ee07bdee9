/*
 * Checks the key engines against real field, index and key descriptors: which engine a descriptor
 * gets, the bytes it builds, the order it gives keys and records, and how a key reads back as
 * values, text and filter fields. A test adds fields to the fixture's dictionary, adds a key
 * descriptor to its indices and only then creates the engine. Records are encoded through the same
 * fields descriptor and turned into keys by the engine under test. Two tests take a composite key
 * layout built from the same descriptor as the reference for the engine's bytes.
 */
#include "engine/storage/keys/qxsrKeyEngine.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/text/qxsdTokenKeys.h"

namespace qxsrKeyEngine_test {

using TBytes = std::vector<uint8_t>;

// A key descriptor no engine is registered for.
class TqxOrphanKeyDescriptor : public TqxRefKeyDescriptor {
    // The class name is the point of this type. With "Descriptor" replaced by "Engine" it becomes
    // TqxOrphanKeyEngine, which the registry does not hold, while the inherited behaviour is that
    // of an ordinary reference key.
    QX_CLASS(TqxOrphanKeyDescriptor, TqxRefKeyDescriptor)

public:
    using TqxRefKeyDescriptor::TqxRefKeyDescriptor;
};

// Owns the indices that keep the key descriptors alive. Engines hold references to those
// descriptors, so an engine made in a test must not outlive the fixture.
class KeyEngines : public TqxDictionaryTest {
protected:
    // Registration has to come before the first CreateFor. Repeating it for each test is harmless,
    // because it does nothing while the engines are already registered.
    void SetUp() override {
        TqxDictionaryTest::SetUp();
        qxRegisterKeyEngines();
    }
    // The index name comes from the current count, so several keys can be made in one test without
    // a name clash. Without a class the index gets its default key descriptor, which the tests use
    // as a composite one.
    TqxBaseKeyDescriptor& NewKey(const TqxClass* aKeyClass = nullptr) {
        return *indices.AddIndex(u"I" + qxIntToStr(indices.IndexCount()), 0, idAll, u"", aKeyClass)
                    ->KeyDescriptor();
    }
    // The cast is unchecked, so aKeyClass must be null or a class derived from
    // TqxCompKeyDescriptor.
    TqxCompKeyDescriptor& NewCompKey(const TqxClass* aKeyClass = nullptr) {
        return static_cast<TqxCompKeyDescriptor&>(NewKey(aKeyClass));
    }
    // Values go to fields 0, 1, 2 and so on; fields beyond the list stay as InitRecord leaves
    // them, which the tests read as NULL. The length is taken from the fields at the time of the
    // call, so add all fields first.
    TBytes Record(std::initializer_list<TqxVariant> aValues) {
        TBytes record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        int32_t i = 0;
        for (const TqxVariant& v : aValues)
            fields.fsdSetFieldByIndexAsVariant(record.data(), i++, v);
        return record;
    }
    // The buffer starts as 0xCC instead of zeros, so a byte that BuildKey fails to write shows up
    // when keys are compared byte for byte. It is meant for records the index accepts: a result of
    // 1 fails the test.
    TBytes Key(const TqxBaseKeyEngine& aEngine, const TBytes& aRecord, int64_t aRefNr = 0) {
        TBytes key(aEngine.KeyLength(), 0xCC);
        EXPECT_EQ(aEngine.BuildKey(aRecord.data(), key.data(), aRefNr, false), 0u);
        return key;
    }

    // Fields added through this reference are seen by the indices below, as both belong to the
    // same dictionary.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
};

TEST_F(KeyEngines, EnginesAreFoundByTheDescriptorsClass) {
    fields.AddField(u"N", u"", qxtInt32, 0, 0, true);
    TqxCompKeyDescriptor& comp = NewCompKey();
    comp.Add(0);
    TqxCompKeyDescriptor& noNull = NewCompKey(&TqxNoNullCompKeyDescriptor::StaticClass());
    noNull.Add(0);
    // A reference key needs no table fields, so its descriptor works without an owning index.
    TqxRefKeyDescriptor ref(nullptr);
    EXPECT_EQ(TqxBaseKeyEngine::CreateFor(comp)->ClassName(), u"TqxCompKeyEngine");
    EXPECT_EQ(TqxBaseKeyEngine::CreateFor(noNull)->ClassName(), u"TqxNoNullCompKeyEngine");
    EXPECT_EQ(TqxBaseKeyEngine::CreateFor(ref)->ClassName(), u"TqxRefKeyEngine");
    EXPECT_EQ(TqxBaseKeyEngine::CreateFor(ref)->KeyLength(), 8);
    EXPECT_NO_THROW(TqxBaseKeyEngine::CheckValidBaseFromDescriptor(comp));

    // A key descriptor without a registered engine.
    TqxOrphanKeyDescriptor token(nullptr);
    // The text names the engine class that was looked for, not the descriptor's class, which shows
    // how the lookup name is derived.
    const auto [code, text] = engineError([&] { TqxBaseKeyEngine::CreateFor(token); });
    EXPECT_EQ(code, qxeSubEngineNotSupported);
    EXPECT_EQ(text, "Unknown Key engine: \"TqxOrphanKeyEngine\"");
    EXPECT_EQ(engineError([&] { TqxBaseKeyEngine::CheckValidBaseFromDescriptor(token); }).first,
              qxeSubEngineNotSupported);
    // The variable holds an engine before the failing call, so the null check afterwards proves
    // that TryCreateFor clears it and does not leave the old engine behind.
    std::unique_ptr<TqxBaseKeyEngine> engine = TqxBaseKeyEngine::CreateFor(ref);
    EXPECT_EQ(TqxBaseKeyEngine::TryCreateFor(token, engine), qxeSubEngineNotSupported);
    EXPECT_EQ(engine, nullptr);
    // The text waits in the last-error slot for the code's exception.
    EXPECT_EQ(u8(EqxBaseException(qxeSubEngineNotSupported).GetErrorString()), text);
    // A descriptor of another class is refused by the class's check.
    EXPECT_THROW(TqxRefKeyEngine::CheckValidDescriptor(comp), EInvalidCast);
    EXPECT_THROW(TqxCompKeyEngine::CheckValidDescriptor(ref), EInvalidCast);
}

// Each case gives the expected sign of NULL compared with 5. Top and bottom keep NULL at the same
// end in both directions, while nbAsAscend turns with the direction: -1 ascending, 1 descending.
TEST_F(KeyEngines, NullsSortFirstOrLastInBothDirections) {
    fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    const TBytes five = Record({int32_t(5)}), three = Record({int32_t(3)}), none = Record({});
    const struct {
        bool ascending;
        TqxNullBehaviour nulls;
        int nullVersusFive;
    } cases[] = {
        {true, nbTop, -1},    {false, nbTop, -1},     {true, nbBottom, 1},
        {false, nbBottom, 1}, {true, nbAsAscend, -1}, {false, nbAsAscend, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ascending ? "ascending " : "descending ") +
                     u8(qxNullBehaviourIdent(c.nulls)));
        TqxCompKeyDescriptor& key = NewCompKey();
        key.Add(0)->SetAscending(c.ascending);
        key.ckdGetKeyField(0)->SetNullBehaviour(c.nulls);
        const auto engine = TqxBaseKeyEngine::CreateFor(key);
        const TBytes k5 = Key(*engine, five), k3 = Key(*engine, three), kn = Key(*engine, none);
        // This shows that the direction does reach the values: 5 against 3 is 1 ascending and -1
        // descending, whatever the null rule.
        EXPECT_EQ(engine->CompareKey(k5.data(), k3.data()), c.ascending ? 1 : -1);
        EXPECT_EQ(engine->CompareKey(kn.data(), k5.data()), c.nullVersusFive);
        // Swapping the operands must flip the sign, and two NULLs must be equal; otherwise the
        // keys would have no consistent order.
        EXPECT_EQ(engine->CompareKey(k5.data(), kn.data()), -c.nullVersusFive);
        EXPECT_EQ(engine->CompareKey(kn.data(), kn.data()), 0);
        // Comparing records reads their own null bitmaps, not the flags of a key, so the null
        // rules are checked again on that path.
        EXPECT_EQ(engine->CompareRecord(none.data(), five.data()), c.nullVersusFive);
        EXPECT_EQ(engine->CompareRecord(five.data(), none.data()), -c.nullVersusFive);
        EXPECT_EQ(engine->CompareRecord(none.data(), none.data()), 0);
        EXPECT_TRUE(engine->KeyContainsNulls(kn.data()));
        EXPECT_FALSE(engine->KeyContainsNulls(k5.data()));
    }
}

TEST_F(KeyEngines, FilteredNullsGetNoKeyUnlessTheFilterIsIgnored) {
    fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& key = NewCompKey();
    key.Add(0)->SetNullBehaviour(nbFilterNull);
    // One byte of null flags, (1 + 7) div 8, and the four bytes of an Int32.
    TBytes k(5);
    {
        const auto engine = TqxBaseKeyEngine::CreateFor(key);
        EXPECT_EQ(engine->BuildKey(Record({}).data(), k.data(), 0, false), 1u);
        EXPECT_EQ(engine->BuildKey(Record({}).data(), k.data(), 0, true), 0u);
        // The flag byte is 0xFF and not 0x01: an empty key has every flag bit set, including bits
        // that belong to no field. The part of a NULL field stays zero.
        EXPECT_EQ(k, TBytes({0xFF, 0, 0, 0, 0}));
        EXPECT_EQ(engine->BuildKey(nullptr, k.data(), 0, true), qxeInvalidParameter);
    }
    // The index filter: only records with N < 10 get a key.
    key.ckdGetKeyField(0)->SetNullBehaviour(nbTop);
    TqxCANExprBuilder b;
    key.SetFilter(std::make_unique<TqxSimpleExpressionFilterDescriptor>(
        b.Build(b.Compare(qxcoLess, false, 0, b.Field(1, "N"), b.Int32Constant(10))), -1));
    // The engine makes its filter engine in its constructor, so the filter must be on the
    // descriptor before this line.
    const auto engine = TqxBaseKeyEngine::CreateFor(key);
    ASSERT_NE(engine->Filter(), nullptr);
    EXPECT_EQ(engine->BuildKey(Record({int32_t(9)}).data(), k.data(), 0, false), 0u);
    // 10 is the first value the filter N < 10 rejects, so the result is 1, "not in this index",
    // and not an error code.
    EXPECT_EQ(engine->BuildKey(Record({int32_t(10)}).data(), k.data(), 0, false), 1u);
    EXPECT_EQ(engine->BuildKey(Record({int32_t(10)}).data(), k.data(), 0, true), 0u);
}

// Random records of nullable and required fields in both directions: the
// engine builds the layout's keys byte for byte and orders keys and records
// as the layout orders keys.
TEST_F(KeyEngines, EngineAndLayoutAgreeOnRandomRecords) {
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    fields.AddField(u"G", u"", qxtInt16, 0, 0, false);
    fields.AddField(u"Name", u"", qxtShortString, 12, 0, false);
    fields.AddField(u"Value", u"", qxtDouble, 0, 0, false);
    fields.AddField(u"Note", u"", qxtNullString, 8, 0, false);
    TqxCompKeyDescriptor& key = NewCompKey();
    // The four key fields differ in null rule, direction, engine and length, so the flags and part
    // offsets of a mixed key are exercised together. The last one is limited to 4 characters,
    // while the notes below have up to 7.
    key.Add(0)->SetNullBehaviour(nbBottom);
    key.Add(1, &TqxTextKeyFieldDescriptor::StaticClass())->SetAscending(false);
    key.Add(2)->SetNullBehaviour(nbAsAscend);
    key.Add(3)->SetOverrideLengthChars(4);
    const auto engine = TqxBaseKeyEngine::CreateFor(key);
    const TqxCompositeKeyLayout layout(key, fields);
    ASSERT_EQ(engine->KeyLength(), layout.KeyLength());

    const std::u16string names[] = {u"łza", u"Łza", u"lza", u"żaba", u"zaba", u"źrebię", u""};
    // A fixed seed makes a failure repeatable. The values are drawn inside a braced list, which
    // C++ evaluates from left to right, so the sequence of draws does not depend on the compiler.
    std::mt19937 random(22);
    // About one value in four becomes NULL.
    auto maybe = [&](TqxVariant aValue) { return random() % 4 == 0 ? TqxVariant() : aValue; };
    std::vector<TBytes> records, keys;
    for (int i = 0; i < 120; ++i) {
        // The values come from very small sets (three integers, three doubles, seven names), so
        // many pairs tie on the first fields and the comparison has to go on to the later ones.
        TBytes record = Record({maybe(int16_t(random() % 3)), maybe(names[random() % 7]),
                                maybe(double(random() % 3) / 2), maybe(u"n" + names[i % 7])});
        TBytes expected(size_t(layout.KeyLength()));
        layout.BuildKey(record.data(), expected.data());
        const TBytes built = Key(*engine, record);
        EXPECT_EQ(built, expected) << "record " << i;
        records.push_back(std::move(record));
        keys.push_back(built);
    }
    // All 14,400 ordered pairs are compared, including each key with itself, so equality and both
    // operand orders are covered. The asserts stop at the first mismatch.
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j) {
            const int byLayout = layout.CompareKeys(keys[i].data(), keys[j].data());
            ASSERT_EQ(engine->CompareKey(keys[i].data(), keys[j].data()), byLayout)
                << i << " " << j;
            ASSERT_EQ(engine->CompareRecord(records[i].data(), records[j].data()), byLayout);
            // The base form builds both keys first.
            ASSERT_EQ(engine->TqxBaseKeyEngine::CompareRecord(records[i].data(), 0,
                                                              records[j].data(), 0, 0, 0),
                      byLayout);
            // With 1, the key is compared on G whole and the first unit of Name; with 3, on three
            // whole fields and the first unit of Note.
            for (int32_t fieldCount = 1; fieldCount < 4; ++fieldCount) {
                const int prefix =
                    layout.PartialCompareKeys(keys[i].data(), keys[j].data(), fieldCount, 1);
                ASSERT_EQ(engine->CompareKey(keys[i].data(), keys[j].data(), fieldCount, 1),
                          prefix);
                ASSERT_EQ(engine->CompareRecord(records[i].data(), 0, records[j].data(), 0,
                                                fieldCount, 1),
                          prefix);
            }
        }
    }
}

// Keys of one field, the numbers' among them built by a copy of fixed width:
// every type, null rule and direction, with and without null flags, builds
// the layout's bytes (over a key buffer holding other bytes), and a filtered
// null or non-null gets no key unless the filter is ignored.
TEST_F(KeyEngines, OneFieldKeysAreTheLayoutsKeys) {
    const struct {
        TqxFieldType type;
        int32_t size;
        TqxVariant value;
    } types[] = {
        {qxtBoolean, 0, true},           {qxtByte, 0, uint8_t(200)},
        {qxtInt16, 0, int16_t(-300)},    {qxtInt32, 0, int32_t(-70000)},
        {qxtInt64, 0, int64_t(1) << 40}, {qxtAutoInc, 0, int32_t(12)},
        {qxtDouble, 0, -2.5},            {qxtShortString, 6, TqxVariant(u"abc")},
    };
    const TqxNullBehaviour rules[] = {nbTop, nbBottom, nbAsAscend, nbFilterNull,
                                      nbFilterNonNull};
    // Fields are added in table order, so field number f has the type and value of types[f]. The
    // loops below rely on that.
    for (const auto& t : types)
        fields.AddField(u"F" + qxIntToStr(fields.FieldCount()), u"", t.type, t.size, 0, false);
    for (int32_t f = 0; f < int32_t(std::size(types)); ++f)
        for (const TqxNullBehaviour rule : rules)
            for (const bool ascending : {true, false})
                for (const bool noNull : {false, true}) {
                    // A key without flags has no way to mark a NULL, so the null rules are tried
                    // only on keys with flags. That leaves 12 keys per type: five rules and one
                    // no-null form, each in two directions.
                    if (noNull && rule != nbTop)
                        continue;
                    SCOPED_TRACE(testing::Message()
                                 << "field " << f << " " << u8(qxNullBehaviourIdent(rule))
                                 << (ascending ? " ascending" : " descending")
                                 << (noNull ? " no null flags" : ""));
                    TqxCompKeyDescriptor& key =
                        NewCompKey(noNull ? &TqxNoNullCompKeyDescriptor::StaticClass() : nullptr);
                    key.Add(f)->SetAscending(ascending);
                    key.ckdGetKeyField(0)->SetNullBehaviour(rule);
                    const auto engine = TqxBaseKeyEngine::CreateFor(key);
                    const TqxCompositeKeyLayout layout(key, fields);
                    ASSERT_EQ(engine->KeyLength(), layout.KeyLength());
                    // Only field f is set and the others stay as initialised, which the Record
                    // helper cannot do for a field in the middle.
                    TBytes record(size_t(fields.GetRecordLength()));
                    fields.InitRecord(record.data());
                    fields.fsdSetFieldByIndexAsVariant(record.data(), f, types[f].value);
                    TBytes empty(size_t(fields.GetRecordLength()));
                    fields.InitRecord(empty.data());
                    for (const TBytes* r : {&record, &empty}) {
                        if (noNull && r == &empty)
                            continue;
                        const bool null = r == &empty;
                        TBytes expected(size_t(layout.KeyLength()));
                        layout.BuildKey(r->data(), expected.data(), true);
                        TBytes built(size_t(engine->KeyLength()), 0xCC);
                        // nbFilterNull drops the empty record and nbFilterNonNull the one with a
                        // value. Under the other three rules both records get a key.
                        const bool filtered = (null && rule == nbFilterNull) ||
                                              (!null && rule == nbFilterNonNull);
                        EXPECT_EQ(engine->BuildKey(r->data(), built.data(), 0, false),
                                  filtered ? 1u : 0u);
                        // The bytes are compared only after this second build. The first may have
                        // returned 1 for a filtered record, and then its buffer says nothing about
                        // the key.
                        ASSERT_EQ(engine->BuildKey(r->data(), built.data(), 0, true), 0u);
                        EXPECT_EQ(built, expected) << (null ? "null" : "value");
                    }
                }
}

TEST_F(KeyEngines, PrefixLimitsOfTheComparisons) {
    for (const char16_t* name : {u"A", u"B", u"C"})
        fields.AddField(name, u"", qxtShortString, 10, 0, false);
    TqxCompKeyDescriptor& key = NewCompKey();
    for (int32_t i = 0; i < 3; ++i)
        key.Add(i);
    const auto engine = TqxBaseKeyEngine::CreateFor(key);
    // x and y differ only in the fourth letter of C, while x and z already differ in B. The cases
    // can thus tell how far a comparison has read.
    const TBytes x = Key(*engine, Record({u"a", u"b", u"cdeX"}));
    const TBytes y = Key(*engine, Record({u"a", u"b", u"cdeY"}));
    const TBytes z = Key(*engine, Record({u"a", u"c", u"cdeY"}));
    // A count beyond the key's three fields is cut back: {5, 0} compares all three. With a partial
    // length one field is kept for the prefix, so {3, 1} compares A and B whole and is decided by
    // "b" against "c".
    const struct {
        int32_t fieldCount, partialLen;
        const TBytes& other;
        int expected;
    } cases[] = {
        {2, 3, y, 0},  // fields 0 and 1 whole, field 2 on "cde"
        {2, 4, y, -1}, // ... on "cdeX" / "cdeY"
        {5, 0, y, -1}, // all three
        {0, 0, y, -1}, // all three
        {0, 1, z, 0},  // field 0 on its first letter only
        {1, 0, z, 0},  // field 0 whole
        {3, 1, z, -1}, // count - 1 fields whole, then field 2 on a prefix
        {2, 0, z, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fieldCount << ", " << c.partialLen);
        EXPECT_EQ(engine->CompareKey(x.data(), c.other.data(), c.fieldCount, c.partialLen),
                  c.expected);
    }
    // A negative count raises and is not treated like 0, which would mean all fields.
    EXPECT_EQ(engineError([&] { engine->CompareKey(x.data(), y.data(), -1, 0); }).first,
              qxeInvalidParameter);
}

TEST_F(KeyEngines, KeysAsValuesAndText) {
    fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"S", u"", qxtShortString, 10, 0, false);
    TqxCompKeyDescriptor& one = NewCompKey();
    one.Add(0);
    TqxCompKeyDescriptor& two = NewCompKey();
    two.Add(0);
    two.Add(1, &TqxTextKeyFieldDescriptor::StaticClass());
    const auto single = TqxBaseKeyEngine::CreateFor(one);
    const auto pair = TqxBaseKeyEngine::CreateFor(two);
    const TBytes record = Record({int32_t(7), u"it's"});

    // Asking for the whole key (-1) gives a plain value when the key has one field; the array form
    // starts at two fields.
    const TqxKeyValue plain = single->KeyAsVariant(Key(*single, record).data(), -1);
    EXPECT_FALSE(plain.isArray);
    EXPECT_EQ(plain.value, TqxVariant(int32_t(7)));
    const TBytes key = Key(*pair, record);
    const TqxKeyValue array = pair->KeyAsVariant(key.data(), -1);
    ASSERT_TRUE(array.isArray);
    ASSERT_EQ(array.elements.size(), 2u);
    EXPECT_EQ(array.elements[1].AsString(), u"it's");
    EXPECT_EQ(pair->KeyAsVariant(key.data(), 0).value, TqxVariant(int32_t(7)));
    EXPECT_EQ(engineError([&] { pair->KeyAsVariant(key.data(), 2); }).first,
              qxeInvalidDescriptorNumber);
    // Only -1 stands for the whole key; other negative numbers are refused just like a number past
    // the last field.
    EXPECT_EQ(engineError([&] { pair->KeyAsVariant(key.data(), -2); }).first,
              qxeInvalidDescriptorNumber);

    // A quote inside a text is doubled, so it's appears as 'it''s' and the end of the value stays
    // clear.
    EXPECT_EQ(pair->KeyAsString(key.data()), u"7, 'it''s'");
    EXPECT_EQ(pair->KeyAsString(Key(*pair, Record({})).data()), u"NULL, NULL");
    EXPECT_EQ(single->KeyAsString(Key(*single, record).data()), u"7");

    // Named after the key fields.
    const IqxExceptionDataContainerPtr data = qxNewExceptionDataContainer(u"Key");
    pair->KeyAsExceptionData(key.data(), *data);
    ASSERT_EQ(data->GetCount(), 2);
    EXPECT_EQ(data->GetValue(0)->GetName(), u"N");
    EXPECT_EQ(data->GetValue(0)->GetAsInt64(), 7);
    EXPECT_EQ(data->GetValue(1)->GetName(), u"S");
    // A key of one field yields a plain value, not an array, yet its entry must still carry the
    // field's name.
    const IqxExceptionDataContainerPtr oneData = qxNewExceptionDataContainer(u"Key");
    single->KeyAsExceptionData(Key(*single, record).data(), *oneData);
    ASSERT_EQ(oneData->GetCount(), 1);
    EXPECT_EQ(oneData->GetValue(0)->GetName(), u"N");
}

TEST_F(KeyEngines, TheReferenceEngineOrdersSignedReferences) {
    TqxRefKeyDescriptor descriptor(nullptr);
    const auto engine = TqxBaseKeyEngine::CreateFor(descriptor);
    TBytes minus(8), plus(8), big(8);
    // A null record is accepted because this descriptor has no filter; the key is made from the
    // reference alone.
    ASSERT_EQ(engine->BuildKey(nullptr, minus.data(), -5, false), 0u);
    ASSERT_EQ(engine->BuildKey(nullptr, plus.data(), 3, false), 0u);
    ASSERT_EQ(engine->BuildKey(nullptr, big.data(), int64_t(1) << 40, false), 0u);
    // -5 in two's complement, lowest byte first. Compared as unsigned numbers or byte by byte it
    // would sort after 3, so the -1 expected below needs a signed comparison.
    EXPECT_EQ(minus, TBytes({0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(engine->CompareKey(minus.data(), plus.data()), -1);
    // The low four bytes of 1 << 40 are zero, so a comparison that looked at 32 bits only would
    // see 0 against 3 and answer -1.
    EXPECT_EQ(engine->CompareKey(big.data(), plus.data()), 1);
    EXPECT_EQ(engine->CompareRecord(nullptr, -1, nullptr, 1), -1);
    // Without references both count as 0.
    EXPECT_EQ(engine->CompareRecord(nullptr, nullptr), 0);
    EXPECT_EQ(engine->KeyAsVariant(minus.data(), -1).value, TqxVariant(int64_t(-5)));
    EXPECT_EQ(engineError([&] { engine->KeyAsVariant(minus.data(), 1); }).first,
              qxeInvalidDescriptorNumber);

    TqxFieldType type;
    int32_t size;
    bool isNull;
    const uint8_t* data;
    // Starts at 99 so that the later check for 0 proves the call writes the code page even for a
    // number.
    uint16_t codePage = 99;
    // The name decides, regardless of letter case: field number 5 does not exist, yet the
    // reference is found.
    EXPECT_TRUE(
        engine->GetFieldForFilter(5, u"refnr", plus.data(), type, size, isNull, data, codePage));
    EXPECT_EQ(type, qxtInt64);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(data, plus.data());
    EXPECT_EQ(codePage, 0);
    // A name that does not match fails, although number 0 is this engine's one field; there is no
    // fallback to the number.
    EXPECT_FALSE(
        engine->GetFieldForFilter(0, u"Other", plus.data(), type, size, isNull, data, codePage));
    EXPECT_FALSE(
        engine->GetFieldForFilter(1, u"", plus.data(), type, size, isNull, data, codePage));
    EXPECT_EQ(engine->GetFieldDescriptor(0)->GetFieldName(), u"RefNr");
}

// Key filters read a key as a record: the fields by name, the text of a
// ShortString part whole, the code page its bytes are in, and the parts of a
// no-null key from offset 0.
TEST_F(KeyEngines, AKeyIsAFieldsSource) {
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    fields.AddField(u"N", u"", qxtInt32, 0, 0, true);
    fields.AddField(u"S", u"", qxtShortString, 10, 0, true);
    fields.AddField(u"P", u"", qxtShortString, 10, 0, true);
    TqxCompKeyDescriptor& key = NewCompKey();
    key.Add(0);
    key.Add(1);
    key.Add(2, &TqxExtTextKeyFieldDescriptor::StaticClass())
        ->AddLocaleDescriptor()
        ->SetLocale(0x0407);
    // Set before the engine is created, because key-field engines are bound when they are made. It
    // also changes the name under which the key field is found, to S_NumbersOnly.
    key.ckdGetKeyField(1)->SetKeyFieldEngine(u"NumbersOnly");
    TqxCompKeyDescriptor& noNull = NewCompKey(&TqxNoNullCompKeyDescriptor::StaticClass());
    noNull.Add(0);
    noNull.Add(1, &TqxTextKeyFieldDescriptor::StaticClass());
    noNull.Add(2, &TqxExtTextKeyFieldDescriptor::StaticClass())
        ->AddLocaleDescriptor()
        ->SetLocale(0x0407);
    const TBytes record = Record({int32_t(4), u"żółw", u"żółw"});
    for (TqxCompKeyDescriptor* descriptor : {&key, &noNull}) {
        const bool flags = descriptor == &key;
        SCOPED_TRACE(flags ? "composite" : "no-null");
        const auto engine = TqxBaseKeyEngine::CreateFor(*descriptor);
        // Three fields need (3 + 7) div 8 = 1 byte of flags; the no-null key starts directly with
        // N.
        EXPECT_EQ(engine->GetFirstFieldOffset(), flags ? 1 : 0);
        EXPECT_EQ(engine->GetFieldCount(), 3);
        const TBytes k = Key(*engine, record);
        TqxFieldType type;
        int32_t size;
        bool isNull;
        const uint8_t* data;
        uint16_t codePage;
        ASSERT_TRUE(
            engine->GetFieldForFilter(0, u"", k.data(), type, size, isNull, data, codePage));
        EXPECT_EQ(data, k.data() + engine->GetFirstFieldOffset());
        EXPECT_EQ(qxGetLE32(data), 4u);
        // Captures by reference, so it decodes whatever the latest GetFieldForFilter call
        // returned; use it only after a successful one. The data pointer is already past the
        // length byte, and size is the stored length.
        auto text = [&] {
            return qxStringToWideString(
                std::string_view(reinterpret_cast<const char*>(data), size_t(size)), codePage);
        };
        // The composite key keeps only the digits of S (none).
        const std::u16string second = flags ? u"s_numbersonly" : u"s";
        ASSERT_TRUE(
            engine->GetFieldForFilter(-1, second, k.data(), type, size, isNull, data, codePage));
        EXPECT_EQ(type, qxtShortString);
        EXPECT_FALSE(isNull);
        EXPECT_EQ(codePage, 1250);
        EXPECT_EQ(text(), flags ? u"" : u"żółw");
        // The third part is kept in 1252, the code page it is compared in.
        ASSERT_TRUE(
            engine->GetFieldForFilter(-1, u"P", k.data(), type, size, isNull, data, codePage));
        EXPECT_EQ(codePage, 1252);
        // Code page 1252 has ó (U+00F3) but neither ż nor ł, so those two become question marks
        // when the key is built. A filter on the key sees this text and not the record's.
        EXPECT_EQ(text(), u"?\u00F3?w");
        // In the composite key S uses the NumbersOnly engine and answers only to the longer name,
        // since its part is not the field's real value. In the no-null key the plain name works.
        EXPECT_EQ(engine->GetFieldFromName(u"S"), flags ? -1 : 1);
        EXPECT_EQ(engine->GetFieldFromName(u"Q"), -1);
        EXPECT_FALSE(
            engine->GetFieldForFilter(3, u"", k.data(), type, size, isNull, data, codePage));
        // The variant form returns decoded text, so the caller needs no code page here.
        EXPECT_EQ(engine->GetFieldByIndexAsVariant(k.data(), 2).AsString(), u"?\u00F3?w");
    }
}

} // namespace qxsrKeyEngine_test
